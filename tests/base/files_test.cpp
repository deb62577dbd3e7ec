/*
 * Tests the file helpers against real files in per-test temporary directories. Faults are injected
 * through ScopedFaults, and State() records the read and write sizes and call counts seen while
 * the scope is open. The tests cover several areas: the exact wording of raised and formatted
 * errors, path string routines, buffered copying and its cleanup on failure, move-or-copy,
 * recursive delete and copy, file search, attributes, text and untyped files, event order, and
 * mode carry-over. The last group checks that TFileLock makes a second holder wait, even inside
 * one process and across a rename of the locked file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/files.hpp"
#include "support/files.hpp"

using namespace filetest;

namespace {
// Converts a UStr to UTF-8 so results compare and print against the plain std::string
// expectations.
std::string U8(const UStr& s) { return UToUtf8(s); }
}  // namespace

TEST(FileHelpers, RaisingFormsNameOperationCodeFileAndSystemText) {
  TempDir d;
  const std::string missingDir = d / "no/such";
  const std::string enoent = "No such file or directory";
  TTextFile f;
  // openClass marks calls that must also be catchable as EFileExceptionOpenError, not only as the
  // base EFileException.
  struct Case {
    std::function<void()> call;
    std::string expected;
    bool openClass;
  };
  // Expected texts are verbatim: creating and deleting messages start with a capital "Error", all
  // others with lowercase, and each carries the errno in brackets and the system text last.
  const Case cases[] = {
      {[&] { TextOpenReadOrRaise(f, Utf8ToU(missingDir)); },
       "error [2] of opening file \"" + missingDir + "\": " + enoent, true},
      {[&] { TextCreateOrRaise(f, Utf8ToU(missingDir)); },
       "Error [2] of creating file \"" + missingDir + "\": " + enoent, false},
      {[&] { TextOpenAppendOrRaise(f, Utf8ToU(missingDir)); },
       "error [2] of opening or creating file \"" + missingDir + "\": " + enoent, false},
      {[&] { RaiseFileDeleteError(DeleteFileNotify(Utf8ToU(missingDir)), Utf8ToU(missingDir)); },
       "Error [2] of deleting file \"" + missingDir + "\": " + enoent, false},
      {[&] { RenameOrRaise(Utf8ToU(missingDir), d.u("x")); },
       "error [2] of renaming file/dir \"" + missingDir + "\" to \"" + (d / "x") + "\": " + enoent, false},
      {[&] { CreateDirOrRaise(Utf8ToU(missingDir)); },
       "error [2] of creating directory \"" + missingDir + "\": " + enoent, false},
      {[&] { FileGetAttrOrRaise(Utf8ToU(missingDir)); },
       "error [2] of getting attributes of file \"" + missingDir + "\": " + enoent, false},
      {[&] { MoveFileOrCopyOrRaise(Utf8ToU(missingDir), d.u("x")); },
       "error [2] of moving of file \"" + missingDir + "\" into \"" + (d / "x") + "\": " + enoent, false},
      {[&] { RaiseFileGeneralError(ENOENT, u"cfg.ini"); },
       "error [2]: file \"cfg.ini\": " + enoent, false},
      {[&] { RaiseFileSeekError(EBADF, u"a"); },
       "error [9] of seeking on the file \"a\": Bad file descriptor", false},
  };
  // Each call runs once per checked class, so a call must raise the same text every time it is
  // invoked.
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf<EFileException>(c.call), c.expected);
    if (c.openClass) {
      EXPECT_EQ(MessageOf<EFileExceptionOpenError>(c.call), c.expected);
    }
  }
  // A code of 0 means no error, so the raising helper must return quietly.
  EXPECT_NO_THROW(RaiseFileWriteError(0, u"x"));
  // The Format helpers build the same text as the raising ones but return it instead of throwing.
  EXPECT_EQ(U8(FormatFileOpenError(2, u"f")), "error [2] of opening file \"f\": " + enoent);
  EXPECT_EQ(U8(FormatFileWriteError(ENOSPC, u"standard output")),
            "error [28] of writing file \"standard output\": No space left on device");
}

TEST(FileHelpers, PathRoutines) {
  // Every trailing separator is dropped, so an all-slash path and the root "/" both become empty.
  const std::pair<const char16_t*, const char16_t*> exclude[] = {
      {u"a///", u"a"}, {u"///", u""}, {u"/a/b", u"/a/b"}, {u"", u""}, {u"/", u""}};
  for (auto [in, out] : exclude) {
    EXPECT_EQ(ExcludeTrailingBackslash(in), out);
    EXPECT_EQ(ExcludeTrailingBackslash2(in), out);
  }
  EXPECT_EQ(AddTrailingBackslash(u"a"), u"a/");
  EXPECT_EQ(AddTrailingBackslash(u"a/"), u"a/");
  // An empty path stays empty instead of becoming "/".
  EXPECT_EQ(AddTrailingBackslash(u""), u"");
  // Only "." or ".." components after a separator count as dots; leading "./" and "../" pass, and
  // names like "..b" or ".b" are ordinary.
  const std::pair<const char16_t*, bool> dots[] = {
      {u"/a/b", true},   {u"/a/./b", false}, {u"/a/../b", false}, {u"/a/..", false}, {u"/a/.", false},
      {u"/a/..b/c", true}, {u"/a/.b", true},  {u"../a", true},     {u"./a", true}};  // leading: not seen
  for (auto [in, ok] : dots) EXPECT_EQ(IsPathWithoutDots(in), ok) << U8(in);
  EXPECT_TRUE(IsDotOrDotDot(u"."));
  EXPECT_TRUE(IsDotOrDotDot(u".."));
  EXPECT_FALSE(IsDotOrDotDot(u"..."));
  EXPECT_TRUE(IsDirectoryAttr(0x10));
  EXPECT_TRUE(IsNotDirectory(0x20));
  EXPECT_EQ(ExtractFilePath(u"/a/b.ini"), u"/a/");
  EXPECT_EQ(ExtractFileName(u"/a/b.ini"), u"b.ini");
  // Dot components are resolved and a trailing slash is kept; ".." at the root stays at the root.
  EXPECT_EQ(ExpandFileName(u"/a/./b/../c/"), u"/a/c/");
  EXPECT_EQ(ExpandFileName(u"/.."), u"/");
}

TEST(FileHelpers, ProgramLocation) {
  char buf[4096];
  // readlink does not terminate the buffer, so the string is built from the returned length n.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  const std::string exe(buf, size_t(n));
  EXPECT_EQ(U8(GetProgramFileName()), exe);
  // The "Slash" variant keeps the final separator, and the plain variant drops it.
  EXPECT_EQ(U8(GetProgramDirSlash()), exe.substr(0, exe.rfind('/') + 1));
  EXPECT_EQ(U8(GetProgramDir()), exe.substr(0, exe.rfind('/')));
}

TEST(FileHelpers, CopyBufferedCopiesInChunksOf128K) {
  TempDir d;
  // 300 KiB is 307200 bytes, which is two full 131072-byte chunks plus a 45056-byte remainder, as
  // the recorded sizes expect.
  std::string data(300 * 1024, '\0');
  // A varying byte pattern makes a misplaced or repeated chunk show up in the final comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 7919) >> 3);
  WriteAll(d / "src", data);
  {
    // With no arguments no fault is injected; the scope only records the size of each read and
    // write.
    ScopedFaults faults;
    CopyFileBuffered(d.u("src"), d.u("dst"));
    EXPECT_EQ(State().readSizes, (std::vector<size_t>{131072, 131072, 45056}));
    EXPECT_EQ(State().writeSizes, (std::vector<size_t>{131072, 131072, 45056}));
  }
  EXPECT_EQ(ReadAll(d / "dst"), data);
}

TEST(FileHelpers, FailedCopyDeletesTheDestinationAndNamesTheFailingSide) {
  TempDir d;
  WriteAll(d / "src", std::string(1000, 'x'));
  {
    // The first write fails with ENOSPC, and the message must name the destination, not the
    // source.
    ScopedFaults faults(kOpWrite, 1, ENOSPC);
    EXPECT_EQ(MessageOf<EFileException>([&] { CopyFileBuffered(d.u("src"), d.u("dst")); }),
              "error [28] of writing file \"" + (d / "dst") + "\": No space left on device");
  }
  // The partly written destination must be removed after a failed copy.
  EXPECT_FALSE(Exists(d / "dst"));
  {
    // A read fault must instead name the source file.
    ScopedFaults faults(kOpRead, 1, EIO);
    EXPECT_EQ(MessageOf<EFileException>([&] { CopyFileBuffered(d.u("src"), d.u("dst")); }),
              "error [5] of reading file \"" + (d / "src") + "\": Input/output error");
  }
  EXPECT_FALSE(Exists(d / "dst"));
  {
    // A write that stores less than it was given is a write fault.
    ScopedFaults faults(kOpWrite, 1);
    // With short writes, a write that stores fewer bytes than requested is reported as EIO by the
    // non-raising variant.
    State().shortWrites = true;
    std::vector<char> buf(64);
    EXPECT_EQ(CopyFileWithBuffer(d.u("src"), d.u("dst"), buf.data(), nullptr, 64), EIO);
  }
  EXPECT_FALSE(Exists(d / "dst"));
  // A missing source raises the open-error class before any destination is made.
  EXPECT_EQ(MessageOf<EFileExceptionOpenError>([&] { CopyFileBuffered(d.u("none"), d.u("dst")); }),
            "error [2] of opening file \"" + (d / "none") + "\": No such file or directory");
  char b[4];
  // A zero buffer size and a null buffer are rejected with fixed texts, and the non-raising form
  // returns EINVAL for the null buffer.
  EXPECT_EQ(MessageOf<EFileException>([&] { CopyFileWithBufferOrRaise(d.u("src"), d.u("dst"), b, nullptr, 0); }),
            "invalid buffer size");
  EXPECT_EQ(MessageOf<EFileException>([&] { CopyFileWithBufferOrRaise(d.u("src"), d.u("dst"), nullptr, nullptr, 4); }),
            "invalid buffer address");
  EXPECT_EQ(CopyFileWithBuffer(d.u("src"), d.u("dst"), nullptr, nullptr, 4), EINVAL);
}

TEST(FileHelpers, MoveFileOrCopyFallsBackToCopyAcrossFileSystems) {
  struct stat a {}, b {};
  ASSERT_EQ(::stat("/tmp", &a), 0);
  // A cross-device fallback needs /dev/shm on a different device from /tmp; otherwise the test is
  // skipped.
  if (::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) GTEST_SKIP() << "no second file system";
  TempDir src("/dev/shm"), dst;
  WriteAll(src / "f", "payload");
  {
    ScopedFaults faults;
    EXPECT_EQ(MoveFileOrCopy(src.u("f"), dst.u("g")), 0);
    // Exactly one rename is attempted before the copy fallback takes over.
    EXPECT_EQ(State().calls[kOpRename], 1);  // the rename was tried and failed (EXDEV)
  }
  EXPECT_EQ(ReadAll(dst / "g"), "payload");
  EXPECT_FALSE(Exists(src / "f"));
  // A failing copy leaves no partial destination and keeps the source.
  WriteAll(src / "f", "payload");
  {
    ScopedFaults faults(kOpWrite, 1);
    // When the fallback copy fails, the result is EIO, no destination remains, and the source is
    // kept intact.
    EXPECT_EQ(MoveFileOrCopy(src.u("f"), dst.u("h")), EIO);
  }
  EXPECT_FALSE(Exists(dst / "h"));
  EXPECT_EQ(ReadAll(src / "f"), "payload");
}

TEST(FileHelpers, DeleteDirTreeRemovesNestedTreeButNeverFollowsLinks) {
  TempDir d, outside;
  WriteAll(outside / "keep", "k");
  fs::create_directories(d / "t/a/b/c");
  WriteAll(d / "t/a/b/c/f", "1");
  WriteAll(d / "t/a/.hidden", "2");
  WriteAll(d / "t/M", "3");
  // The directory symlink inside the tree must be removed as a link without descending into
  // outside.
  fs::create_directory_symlink(outside.str(), d / "t/a/link");
  EXPECT_EQ(DeleteDirTree(d.u("t")), 0);
  EXPECT_FALSE(Exists(d / "t"));
  EXPECT_EQ(ReadAll(outside / "keep"), "k");
  // A tree that no longer exists gives ENOENT from both the tree and contents variants.
  EXPECT_EQ(DeleteDirTree(d.u("t")), ENOENT);
  EXPECT_EQ(DeleteDirContents(d.u("t")), ENOENT);
  // A path ending with a separator keeps the directory itself.
  fs::create_directories(d / "r/x");
  WriteAll(d / "r/y", "");
  // A trailing separator empties the directory but keeps it.
  EXPECT_EQ(DeleteDirTree(d.u("r/")), 0);
  EXPECT_TRUE(Exists(d / "r"));
  EXPECT_TRUE(Entries(d / "r").empty());
  // The root and an empty path are refused with EINVAL.
  EXPECT_EQ(DeleteDirTree(u"/"), EINVAL);
  EXPECT_EQ(DeleteDirContents(u""), EINVAL);
}

TEST(FileHelpers, CopyDirTreeCopiesEveryEntryWithItsMode) {
  TempDir d;
  fs::create_directories(d / "src/M");
  fs::create_directories(d / "src/OM/sub");
  WriteAll(d / "src/M/config", "c");
  WriteAll(d / "src/OM/sub/.dot", "d");
  WriteAll(d / "src/plain.txt", "p");
  ::chmod((d / "src/M/config").c_str(), 0640);
  fs::create_directories(d / "dst");
  // The source directory itself is recreated under dst, so files land at dst/src/..., dot files
  // included.
  ASSERT_EQ(CopyDirTree(d.u("src"), d.u("dst")), 0);
  EXPECT_EQ(ReadAll(d / "dst/src/M/config"), "c");
  EXPECT_EQ(ReadAll(d / "dst/src/OM/sub/.dot"), "d");
  EXPECT_EQ(ReadAll(d / "dst/src/plain.txt"), "p");
  // Permission bits are copied per entry, so 0640 survives.
  EXPECT_EQ(ModeOf(d / "dst/src/M/config"), 0640u);
  EXPECT_NE(CopyDirTree(d.u("missing"), d.u("dst")), 0);
}

TEST(FileHelpers, FindFilesListsEveryFileForStarDotStar) {
  TempDir d;
  fs::create_directories(d / "dir");
  for (const char* n : {"M", "b.ini", ".hidden", "a.txt"}) WriteAll(d / n, "");
  std::vector<UStr> all, ini;
  // "*.*" matches names without a dot ("M") and dot files, but not the subdirectory "dir".
  EXPECT_EQ(FindFilesToList(d.u(), u"*.*", 0, all), 0);
  std::vector<std::string> names;
  for (const auto& p : all) names.push_back(U8(p));
  // Results come sorted by byte value: '.' sorts before 'M', which sorts before lowercase names.
  EXPECT_EQ(names, (std::vector<std::string>{d / ".hidden", d / "M", d / "a.txt", d / "b.ini"}));
  EXPECT_EQ(FindFilesToList(d.u(), u"*.ini", 0, ini), 0);
  ASSERT_EQ(ini.size(), 1u);
  EXPECT_EQ(U8(ini[0]), d / "b.ini");
  std::vector<UStr> none;
  // A missing directory gives ENOENT.
  EXPECT_EQ(FindFilesToList(d.u("nope"), u"*.*", 0, none), ENOENT);
}

TEST(FileHelpers, DirectoriesAndAttributes) {
  TempDir d;
  // Repeated trailing slashes are tolerated, and an existing chain returns 0 again.
  EXPECT_EQ(ForceDirectoriesNotify(d.u("a/b/c//")), 0);
  EXPECT_TRUE(fs::is_directory(d / "a/b/c"));
  EXPECT_EQ(ForceDirectoriesNotify(d.u("a/b/c")), 0);
  // This helper signals failure with -1, for an empty path or a regular file in the way, while
  // CreateDirNotify returns errno values such as EEXIST.
  EXPECT_EQ(ForceDirectoriesNotify(u""), -1);
  WriteAll(d / "file", "");
  EXPECT_EQ(ForceDirectoriesNotify(d.u("file/sub")), -1);  // a file in the way
  EXPECT_EQ(ForceDirectoriesNotify(d.u("file")), -1);
  EXPECT_EQ(CreateDirNotify(d.u("n///")), 0);
  EXPECT_EQ(CreateDirNotify(d.u("n")), EEXIST);

  ::chmod((d / "file").c_str(), 0604);
  int32_t attr = FileGetAttrOrRaise(d.u("file"));
  EXPECT_FALSE(IsDirectoryAttr(attr));
  // The Unix permission bits travel in the upper 16 bits of the attribute value: 0604 << 16.
  EXPECT_EQ((attr >> 16) & 07777, 0604);
  EXPECT_TRUE(IsDirectoryAttr(FileGetAttrOrRaise(d.u("n"))));
  // kFileAttrUnixMode makes the upper 16 bits the new mode, here 0600.
  FileSetAttrOrRaise(d.u("file"), kFileAttrUnixMode | (0600 << 16));
  EXPECT_EQ(ModeOf(d / "file"), 0600u);
  // The read-only flag alone clears the write bits: 0600 becomes 0400.
  FileSetAttrOrRaise(d.u("file"), kFileAttrReadOnly);
  EXPECT_EQ(ModeOf(d / "file"), 0400u);
  EXPECT_TRUE(FileGetAttrOrRaise(d.u("file")) & kFileAttrReadOnly);
  // An attribute of 0 restores the owner write bit: 0400 becomes 0600.
  FileSetAttrOrRaise(d.u("file"), 0);
  EXPECT_EQ(ModeOf(d / "file"), 0600u);
  // A trailing slash must not change the attributes read for a directory.
  EXPECT_TRUE(FileGetAttrOrRaise(d.u("n")) == FileGetAttrOrRaise(d.u("n/")));
}

TEST(FileHelpers, TextFilesOpenAppendCreateAndReadLines) {
  TempDir d;
  TTextFile f;
  // Append-open creates the missing file; the second append keeps "one\n" and adds after it.
  TextOpenAppendOrRaise(f, d.u("log"));  // missing: created
  TextWriteBufferOrRaise(f, "one\n", 4);
  EXPECT_EQ(TextCloseNotify(f), 0);
  TextOpenAppendOrRaise(f, d.u("log"));
  TextWriteBufferOrRaise(f, "two\r\n", 5);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(ReadAll(d / "log"), "one\ntwo\r\n");
  // A 3-byte buffer is shorter than any line, so line reading must work across refills; both "\n"
  // and "\r\n" endings are stripped.
  TextOpenReadBufOrRaise(f, d.u("log"), 3);
  std::string line;
  std::vector<std::string> lines;
  while (TextReadLineOrRaise(f, line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(f.Close(), 0);
  f.Assign(d / "missing");
  // Appending to a missing file raises the open-error class, while a rewrite creates the file.
  EXPECT_THROW(TextAppendOrRaise(f), EFileExceptionOpenError);
  TextRewriteOrRaise(f);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_TRUE(Exists(d / "missing"));

  TUntypedFile u;
  EXPECT_EQ(FileOpenWithMode(u, d.u("log"), fmOpenRead), 0);
  char buf[16];
  size_t got = 0;
  EXPECT_EQ(u.Read(buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "one\ntwo\r\n");
  size_t put = 0;
  // A descriptor opened read-only refuses writes with a nonzero code.
  EXPECT_NE(u.Write("x", 1, put), 0);  // opened for reading only
  EXPECT_EQ(FileCloseNotify(u), 0);
  // The test expects mode 3 to be refused with EINVAL.
  EXPECT_EQ(FileOpenWithMode(u, d.u("log"), 3), EINVAL);
  EXPECT_THROW(FileOpenWithModeOrRaise(u, d.u("none"), fmOpenReadWrite), EFileExceptionOpenError);
}

TEST(FileHelpers, EventerIsNotifiedBeforeEachOperation) {
  TempDir d;
  WriteAll(d / "src", "abc");
  TFileEventer ev;
  std::vector<std::pair<int, std::string>> seen;
  ev.SetOnFileEvent([&](TFileEventer* sender, const TFileEventerEventData& data) {
    EXPECT_EQ(sender, &ev);
    // Each event is encoded as "Str1>Str2#Int", with the parts omitted when Str2 is empty or Int
    // is 0.
    seen.emplace_back(data.EventType, U8(data.Str1) + (data.Str2.empty() ? "" : ">" + U8(data.Str2)) +
                                          (data.Int ? "#" + std::to_string(data.Int) : ""));
  });
  std::vector<char> buf(16);
  EXPECT_EQ(CopyFileWithBuffer(d.u("src"), d.u("dst"), buf.data(), &ev, 16), 0);
  RenameOrRaise(d.u("dst"), d.u("dst2"), &ev);
  const std::string s = d / "src", t = d / "dst";
  // The expected order is both opens first, then a read and a write that each carry the 3-byte
  // count, then the closes in open order, then a rename with the target in Str2.
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{feet_FileOpen, s},
                                                             {feet_FileOpen, t},
                                                             {feet_Read, s + "#3"},
                                                             {feet_Write, t + "#3"},
                                                             {feet_FileClose, s},
                                                             {feet_FileClose, t},
                                                             {feet_Rename, t + ">" + (d / "dst2")}}));
  TFileEventer silent;  // without a handler nothing happens
  EXPECT_NO_THROW(silent.EventWrite(u"x", 1));
  // This pins the numeric value of feet_Flush, so a reordered enumeration is caught.
  EXPECT_EQ(int(feet_Flush), 13);
}

TEST(FileHelpers, ModeAndOwnerAreCarriedOver) {
  TempDir d;
  WriteAll(d / "old", "o");
  ::chmod((d / "old").c_str(), 0640);
  TFileModeOwner info;
  ASSERT_EQ(GetFileModeOwner(d.u("old"), info), 0);
  EXPECT_TRUE(info.Exists);
  EXPECT_EQ(info.Mode, 0640u);
  TFileModeOwner none;
  // A missing file is not an error: the call returns 0 and reports Exists as false.
  EXPECT_EQ(GetFileModeOwner(d.u("none"), none), 0);
  EXPECT_FALSE(none.Exists);
  TTextFile f;
  f.Assign(d / "new");
  ASSERT_EQ(f.CreateExclusive(0600), 0);
  // The mode of the old file is applied through the open descriptor, so the new file goes from
  // 0600 to 0640.
  EXPECT_EQ(ApplyFileModeOwner(f.Descriptor(), info), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(ModeOf(d / "new"), 0640u);
  // The exclusive creation refuses an existing name, a planted link included.
  ::symlink((d / "old").c_str(), (d / "planted").c_str());
  f.Assign(d / "planted");
  // EEXIST for a symlink shows that exclusive creation does not follow it into "old".
  EXPECT_EQ(f.CreateExclusive(0600), EEXIST);
  EXPECT_EQ(ReadAll(d / "old"), "o");
}

// ---- Exclusive change of a file ------------------------------------------------------------------------

namespace {
using namespace std::chrono_literals;

// Waits up to ten seconds for the flag.
bool WaitFor(const std::atomic<bool>& flag) {
  // 1000 polls of 10 ms give the ten-second limit.
  for (int i = 0; i < 1000 && !flag.load(); ++i) std::this_thread::sleep_for(10ms);
  return flag.load();
}
}  // namespace

// Every Lock opens the file on its own, so a second lock waits for the first also inside one
// process.
TEST(FileLock, SecondLockWaitsUntilTheFirstIsReleased) {
  TempDir d;
  WriteAll(d / "f", "x");
  TFileLock first;
  ASSERT_EQ(first.Lock(d.u("f")), 0);
  EXPECT_TRUE(first.Locked());
  std::atomic<bool> got{false};
  std::thread t([&] {
    TFileLock second;
    EXPECT_EQ(second.Lock(d.u("f")), 0);
    got = true;
  });
  // After 200 ms the thread should still be blocked in Lock, which shows that the lock excludes
  // within one process.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(got.load());
  first.Unlock();
  EXPECT_FALSE(first.Locked());
  EXPECT_TRUE(WaitFor(got));
  t.join();
  // The end of the object releases it too.
  { TFileLock scoped; ASSERT_EQ(scoped.Lock(d.u("f")), 0); }
  // This only succeeds at once if the scoped lock was released when its object ended.
  TFileLock again;
  EXPECT_EQ(again.Lock(d.u("f")), 0);
}

// A waiter whose file was replaced by a rename while it waited locks the new file: so the next
// one waits for it instead of locking the new file beside it.
TEST(FileLock, WaiterLocksTheFileThatReplacedTheOneItWaitedFor) {
  TempDir d;
  WriteAll(d / "f", "old");
  TFileLock first;
  ASSERT_EQ(first.Lock(d.u("f")), 0);
  std::atomic<bool> secondHolds{false}, releaseSecond{false}, thirdHolds{false};
  std::thread second([&] {
    TFileLock lock;
    EXPECT_EQ(lock.Lock(d.u("f")), 0);
    secondHolds = true;
    WaitFor(releaseSecond);
  });
  // By now the second thread is blocked on the original file.
  std::this_thread::sleep_for(100ms);  // the second waits on the old file
  WriteAll(d / "f.new", "new");
  // The rename swaps in a new file under the same name while the second thread is still waiting.
  ASSERT_EQ(::rename((d / "f.new").c_str(), (d / "f").c_str()), 0);
  first.Unlock();
  ASSERT_TRUE(WaitFor(secondHolds));
  std::thread third([&] {
    TFileLock lock;
    EXPECT_EQ(lock.Lock(d.u("f")), 0);
    thirdHolds = true;
  });
  // The third thread must block behind the second on the new file rather than lock it alongside.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(thirdHolds.load());
  releaseSecond = true;
  second.join();
  EXPECT_TRUE(WaitFor(thirdHolds));
  third.join();
}

TEST(FileLock, MissingFileIsNotLocked) {
  TempDir d;
  TFileLock lock;
  // No lock is held after a failed Lock; ENOTDIR is reported for a path that runs through a
  // regular file.
  EXPECT_EQ(lock.Lock(d.u("missing")), ENOENT);
  EXPECT_FALSE(lock.Locked());
  WriteAll(d / "plain", "x");
  EXPECT_EQ(lock.Lock(d.u("plain/sub")), ENOTDIR);
  EXPECT_FALSE(lock.Locked());
}

// Decided by the permission bits also for a caller whom the system lets write anything (root):
// a file without any write bit counts as read-only for everybody.
TEST(FileLock, WritableCodeFollowsThePermissionBits) {
  TempDir d;
  // Mode 0460 gives write only to the group, so a root caller passes and any other caller gets
  // EACCES.
  const bool root = ::geteuid() == 0;
  struct Case {
    mode_t mode;
    int code;
  } cases[] = {
      {0644, 0}, {0600, 0}, {0444, EACCES}, {0400, EACCES}, {0555, EACCES},
      {0460, root ? 0 : EACCES},  // only the group may write: the owner may not
  };
  for (const auto& c : cases) {
    WriteAll(d / "f", "x");
    ASSERT_EQ(::chmod((d / "f").c_str(), c.mode), 0);
    // Printing in octal makes a failing case show its mode as in the table.
    EXPECT_EQ(FileWritableCode(d.u("f")), c.code) << std::oct << c.mode;
  }
  EXPECT_EQ(FileWritableCode(d.u("missing")), ENOENT);
}
