/*
 * Tests temp-directory lookup, temp-name and hidden group-folder creation, the file rewrite
 * protector and the file mover transaction, all on real temporary directories. Failures are
 * injected through the file-operation layer, either by ScopedFaults or by installing a hand-made
 * operation table with SetFileOps. The tests then check exception texts, file contents, modes and
 * which entries are left behind. The mover tests follow the call order the API enforces: create,
 * add a syncro, set its master file, write the temporary file, CopyUp, MoveUp, then Commit or
 * Rollback, and finally Free.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

#include "base/filemover.hpp"
#include "support/files.hpp"

using namespace filetest;

namespace {

std::string U8(const UStr& s) { return UToUtf8(s); }

// Hidden group folders ("." + prefix + "$" + ten characters) left in a directory.
std::vector<std::string> GroupDirs(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& n : Entries(dir))
    if (n.size() > 11 && n[0] == '.' && n.find('$') != std::string::npos) out.push_back(n);
  return out;
}

void WriteNew(const UStr& path, const std::string& content) {
  // Through the file layer, so that injected faults reach the caller's write as well.
  TTextFile f;
  f.Assign(U8(path));
  // A failing write throws like any other failing step, so the fault-injection test's catch block
  // also sees faults injected into the caller's own write.
  if (f.Rewrite() != 0) throw EFileException(std::string_view("rewrite failed"));
  if (f.Write(content) != 0 || f.Close() != 0) throw EFileException(std::string_view("write failed"));
}

// Saves and unsets the four temp-directory variables on construction; on destruction, puts back
// each one that existed and unsets the rest.
class EnvGuard {
 public:
  EnvGuard() {
    for (const char* v : kVars) {
      const char* s = std::getenv(v);
      // The flag tells an unset variable from one set to an empty value, so the destructor
      // restores the exact earlier state.
      saved_.emplace_back(s != nullptr, s ? s : "");
      ::unsetenv(v);
    }
  }
  ~EnvGuard() {
    // The count 4 matches kVars, and saved_ holds one entry per variable in the same order.
    for (size_t i = 0; i < 4; ++i)
      if (saved_[i].first) ::setenv(kVars[i], saved_[i].second.c_str(), 1);
      else ::unsetenv(kVars[i]);
  }

 private:
  static constexpr const char* kVars[4] = {"TEMP", "TMP", "TMPDIR", "TEMPDIR"};
  std::vector<std::pair<bool, std::string>> saved_;
};

}  // namespace

TEST(TempNames, TempDirectoryTakesTheFirstExistingDirectory) {
  EnvGuard env;
  TempDir a, b;
  // With none of the variables set, the lookup falls back to the program directory with a trailing
  // slash.
  EXPECT_EQ(GetTempDirectory(), GetProgramDirSlash());
  ::setenv("TEMP", "/nonexistent/dir", 1);
  ::setenv("TMPDIR", (b.str() + "///").c_str(), 1);
  // TEMP names no existing directory and is passed over; the three trailing slashes in TMPDIR come
  // back as one.
  EXPECT_EQ(U8(GetTempDirectory()), b.str() + "/");
  ::setenv("TMP", a.str().c_str(), 1);
  // TMP is tried before TMPDIR, so TMP wins once both name existing directories.
  EXPECT_EQ(U8(GetTempDirectory()), a.str() + "/");
  ::setenv("TEMP", "", 1);
  ::setenv("TMP", (a / "../" + fs::path(b.str()).filename().string()).c_str(), 1);
  // An empty TEMP is passed over, and the ".." in TMP is resolved, giving b with a single slash.
  EXPECT_EQ(U8(GetTempDirectory()), b.str() + "/");
  ::unsetenv("TMP");
  ::unsetenv("TMPDIR");
  ::setenv("TEMPDIR", (a / "file").c_str(), 1);
  WriteAll(a / "file", "");  // not a directory
  // A variable naming a regular file is not accepted, so the program-directory fallback returns.
  EXPECT_EQ(GetTempDirectory(), GetProgramDirSlash());
}

TEST(TempNames, TempNameIsTenBase36Characters) {
  const std::regex shape("[0-9A-Z]{10}");
  UStr a = MakeTempName(1, 1, u"/tmp", u"x");
  UStr b = MakeTempName(1, 2, u"/tmp", u"x");
  EXPECT_TRUE(std::regex_match(U8(a), shape)) << U8(a);
  EXPECT_TRUE(std::regex_match(U8(b), shape));
  // Calls that differ only in their second argument give different names.
  EXPECT_NE(a, b);
}

TEST(TempNames, TempSubdirIsHiddenOwnerOnlyAndRetriedWhenTaken) {
  TempDir d;
  uint32_t counter = 0;
  UStr name;
  ASSERT_EQ(TryCreateTempSubdir(d.u(), u"CCD", counter, nullptr, name), 0);
  EXPECT_TRUE(std::regex_match(U8(name), std::regex("\\.CCD\\$[0-9A-Z]{10}")));
  EXPECT_EQ(ModeOf(d / U8(name)), 0700u);
  // The counter advances with each attempt, and here the first attempt succeeded.
  EXPECT_EQ(counter, 1u);
  ASSERT_EQ(TryCreateTempSubdir(d.u(), u"", counter, nullptr, name), 0);
  // An empty prefix becomes "TMP".
  EXPECT_TRUE(std::regex_match(U8(name), std::regex("\\.TMP\\$[0-9A-Z]{10}")));
  ASSERT_EQ(TryCreateTempSubdir(d.u(), u".x", counter, nullptr, name), 0);
  // A prefix that already starts with a dot does not get a second one.
  EXPECT_TRUE(std::regex_match(U8(name), std::regex("\\.x\\$[0-9A-Z]{10}"))) << U8(name);
  {
    // Two names taken, then one free.
    ScopedFaults faults(kOpMkdir, 1, EEXIST);
    uint32_t c = 10;
    EXPECT_EQ(TryCreateTempSubdir(d.u(), u"A", c, nullptr, name), 0);
    EXPECT_EQ(c, 12u);
  }
  {
    // Every name taken: busy after 128 attempts.
    ScopedFaults faults;
    // The copy of the fault layer's table differs only in mkdir, which always reports EEXIST.
    // Being static, it stays valid for as long as it is installed.
    static const TFileOps* base = &FaultOps();
    static TFileOps taken = *base;
    taken.mkdir = [](const char*, mode_t) { errno = EEXIST; return -1; };
    const TFileOps* prev = SetFileOps(&taken);
    uint32_t c = 0;
    // After 128 refused attempts, the call gives up with EBUSY.
    EXPECT_EQ(TryCreateTempSubdir(d.u(), u"A", c, nullptr, name), EBUSY);
    EXPECT_EQ(c, 128u);
    // The raising variant turns the same exhaustion into an exception that names the directory.
    EXPECT_EQ(MessageOf([&] { CreateTempSubdirOrRaise(d.u(), u"A", c, name); }),
              "Unable create temporary subdirectory at directory \"" + d.str() + "\"");
    // The previous table is restored before ScopedFaults goes out of scope.
    SetFileOps(prev);
  }
  uint32_t c = 0;
  // A missing parent directory surfaces as ENOENT, and the raising variant reports it as error 2
  // with the system's text.
  EXPECT_EQ(TryCreateTempSubdir(d.u("missing"), u"A", c, nullptr, name), ENOENT);
  EXPECT_EQ(MessageOf([&] { CreateTempSubdirOrRaise(d.u("missing"), u"A", c, name); }),
            "error [2] of creating directory \"" + (d / "missing") + "\": No such file or directory");
}

TEST(TempNames, PathKindAndSiblingName) {
  const std::pair<const char16_t*, int> kinds[] = {{u"/etc/x", 2}, {u"etc/x", 0}, {u"", 0}, {u"C:\\x", 0}};
  // Only the absolute POSIX path is kind 2; relative, empty and drive-letter paths are kind 0.
  for (auto [p, k] : kinds) EXPECT_EQ(FilePathKind(p), k) << U8(p);
  // The sibling name goes in the same directory, with the given name and a dot placed before the
  // file name.
  EXPECT_EQ(MakeSiblingName(u"/etc/x/file.ini", u".tmp$ABC"), u"/etc/x/.tmp$ABC.file.ini");
}

TEST(FileMover, ProtectorReplacesTheFileKeepingItsMode) {
  TempDir d;
  WriteAll(d / "cache", "old");
  ::chmod((d / "cache").c_str(), 0600);
  {
    TFileRewriteProtector p(d.u("cache"), d.u());
    // The temporary file sits in an M subfolder of a hidden .tmp$ group folder in the given temp
    // directory.
    EXPECT_TRUE(std::regex_match(U8(p.TmpFileName()),
                                 std::regex(d.str() + "/\\.tmp\\$[0-9A-Z]{10}/M/cache")));
    WriteNew(p.TmpFileName(), "new content");
    p.Update();
  }
  EXPECT_EQ(ReadAll(d / "cache"), "new content");
  // Update keeps the replaced file's mode, and leaving the scope removes the group folder.
  EXPECT_EQ(ModeOf(d / "cache"), 0600u);
  EXPECT_EQ(Entries(d.str()), (std::vector<std::string>{"cache"}));
}

TEST(FileMover, ProtectorWithoutUpdateLeavesTheFile) {
  TempDir d;
  WriteAll(d / "cache", "old");
  {
    TFileRewriteProtector p(d.u("cache"), d.u());
    WriteNew(p.TmpFileName(), "new");
  }
  // Without Update, the protector discards the temporary file and the live file stays untouched.
  EXPECT_EQ(ReadAll(d / "cache"), "old");
  EXPECT_EQ(Entries(d.str()), (std::vector<std::string>{"cache"}));
}

TEST(FileMover, ProtectorCreatesAMissingFile) {
  TempDir d;
  {
    TFileRewriteProtector p(d.u("fresh"), d.u());
    WriteNew(p.TmpFileName(), "x");
    p.Update();
  }
  EXPECT_EQ(ReadAll(d / "fresh"), "x");
  EXPECT_EQ(Entries(d.str()), (std::vector<std::string>{"fresh"}));
}

TEST(FileMover, StateRulesAndTexts) {
  TempDir d;
  // A temp directory made only of spaces counts as unspecified.
  EXPECT_EQ(MessageOf([&] { (void)FileMoverCreate(u"VAQ", nullptr, u"  "); }), "Temp directory must be specified");
  // A ".." component is refused even inside an absolute path, and the message quotes the path as
  // given.
  EXPECT_EQ(MessageOf([&] { (void)FileMoverCreate(u"VAQ", nullptr, d.u("a/../b")); }),
            "Relative path is not allowed: \"" + (d / "a/../b") + "\"");
  EXPECT_EQ(MessageOf([&] { (void)FileMoverCreate(u"VAQ", nullptr, u"../x"); }),
            "Relative path is not allowed: \"../x\"");
  EXPECT_EQ(MessageOf([&] { FileMoverCopyUp(nullptr); }), "Mover=NIL");
  EXPECT_EQ(MessageOf([&] { FileMoverSetMasterFile(nullptr, u"x"); }), "Syncro=NIL");
  TFileMoverData bogus;
  bogus.MSign = 1;
  // A hand-built context whose MSign the API did not set is refused.
  EXPECT_EQ(MessageOf([&] { FileMoverCommit(&bogus); }), "Invalid mover context");
  TFileMoverSync bogusSync;
  bogusSync.SSing = 2;
  EXPECT_EQ(MessageOf([&] { FileMoverSetMasterFile(&bogusSync, u"x"); }), "Invalid syncro context");

  WriteAll(d / "f", "old");
  TFileMoverData* m = FileMoverCreate(u"VAQ", nullptr, d.u());
  EXPECT_EQ(MessageOf([&] { FileMoverAddSyncro(m, d.u("./x")); }), "Relative path is not allowed: \"" + d.str() + "/./x\"");
  TFileMoverSync* s = FileMoverAddSyncro(m, d.u());
  EXPECT_TRUE(std::regex_match(U8(s->Identity), std::regex("\\.VAQ\\$[0-9A-Z]{10}")));
  // Adding a syncro creates its group folder together with the four subfolders M, S, OM and OS.
  for (const char* sub : {"M", "S", "OM", "OS"}) EXPECT_TRUE(fs::is_directory(d / U8(s->Identity) + "/" + sub));
  UStr tmp = FileMoverSetMasterFile(s, u"f");
  // Each syncro takes only one master file.
  EXPECT_EQ(MessageOf([&] { FileMoverSetMasterFile(s, u"g"); }),
            "Master file is already set for Syncro=\"" + d.str() + "\"");
  // The order is enforced: Commit needs MoveUp, and MoveUp needs CopyUp.
  EXPECT_EQ(MessageOf([&] { FileMoverCommit(m); }), "Unable perform Commit without MoveUp");
  EXPECT_EQ(MessageOf([&] { FileMoverMoveUp(m); }), "Unable fullfil MoveUp without previous CopyUp");
  WriteNew(tmp, "new");
  FileMoverCopyUp(m);
  // After CopyUp, no syncro can be added and CopyUp cannot run again.
  EXPECT_EQ(MessageOf([&] { FileMoverAddSyncro(m, d.u()); }), "Unable add synchro");
  EXPECT_EQ(MessageOf([&] { FileMoverCopyUp(m); }), "Unable do CopyUp procedure");
  FileMoverMoveUp(m);
  EXPECT_EQ(ReadAll(d / "f"), "new");
  FileMoverCommit(m);
  EXPECT_NO_THROW(FileMoverCommit(m));  // twice is harmless
  EXPECT_EQ(MessageOf([&] { FileMoverRollback(m); }), "File mover data are already commited");
  FileMoverFree(m);
  // Free clears the caller's pointer, so the argument must be passed by reference.
  EXPECT_EQ(m, nullptr);
  // Commit and Free leave no group folder behind.
  EXPECT_EQ(Entries(d.str()), (std::vector<std::string>{"f"}));

  m = FileMoverCreate(u"VAQ", nullptr, d.u());
  s = FileMoverAddSyncro(m, d.u());
  FileMoverRollback(m);
  EXPECT_EQ(MessageOf([&] { FileMoverCommit(m); }), "Unable perform Commit after Rollback");
  // After Rollback, both Commit and adding a file are refused.
  EXPECT_EQ(MessageOf([&] { FileMoverSetMasterFile(s, u"x"); }), "Unable add file");
  FileMoverFree(m);
  EXPECT_EQ(Entries(d.str()), (std::vector<std::string>{"f"}));
}

TEST(FileMover, CopyUpAcrossFileSystemsCopiesTheGroup) {
  struct stat a {}, b {};
  ASSERT_EQ(::stat("/tmp", &a), 0);
  // This test runs only when /dev/shm and /tmp are on different devices.
  if (::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) GTEST_SKIP() << "no second file system";
  TempDir base("/dev/shm"), dst;
  WriteAll(dst / "cfg", "old");
  ::chmod((dst / "cfg").c_str(), 0640);
  TFileMoverData* m = FileMoverCreate(u"VAQ", nullptr, base.u());
  TFileMoverSync* s = FileMoverAddSyncro(m, dst.u());
  WriteNew(FileMoverSetMasterFile(s, u"cfg"), "new");
  FileMoverExecute(m);
  FileMoverFree(m);
  EXPECT_EQ(ReadAll(dst / "cfg"), "new");
  // The new file crosses file systems and still keeps the replaced file's mode 0640.
  EXPECT_EQ(ModeOf(dst / "cfg"), 0640u);
  EXPECT_TRUE(Entries(base.str()).empty());
  EXPECT_EQ(Entries(dst.str()), (std::vector<std::string>{"cfg"}));
}

// A failure at every step of a transaction leaves the file old or new, whole; while the
// transaction runs, the live name never lacks a whole file.
TEST(FileMover, AFailureAtAnyStepLeavesTheOldOrTheNewFile) {
  // Distinct lengths and letters mean a truncated or mixed file matches neither text.
  const std::string oldText(5000, 'o'), newText(7000, 'n');
  int failures = 0;
  for (int kind = 0; kind < kOpCount; ++kind) {
    // Fails the 1st, then the 2nd, and so on, call of this operation kind, until a run in which no
    // fault fires, so every call of that kind is tried once.
    for (int at = 1;; ++at) {
      TempDir d;
      const std::string live = d / "cfg";
      WriteAll(live, oldText);
      ::chmod(live.c_str(), 0600);
      bool fired;
      bool ok = true;
      {
        ScopedFaults faults(kind, at);
        // The observer rereads the live file each time the fault layer invokes it, so the check
        // also holds mid-transaction.
        State().observer = [&](int) {
          const std::string now = ReadAll(live);
          EXPECT_TRUE(now == oldText || now == newText) << OpName(kind) << " #" << at;
        };
        try {
          TFileRewriteProtector p(Utf8ToU(live), d.u());
          WriteNew(p.TmpFileName(), newText);
          p.Update();
        } catch (const std::exception&) {
          ok = false;
        }
        fired = faults.Fired();
      }
      const std::string now = ReadAll(live);
      EXPECT_TRUE(now == oldText || now == newText) << OpName(kind) << " #" << at;
      if (ok) {
        // A transaction that reported no failure must have installed the new file.
        EXPECT_EQ(now, newText) << OpName(kind) << " #" << at;
      }
      if (now == newText) {
        EXPECT_EQ(ModeOf(live), 0600u) << OpName(kind) << " #" << at;
      }
      // Clean-up can only be incomplete when a deletion itself failed.
      if (kind != kOpUnlink && kind != kOpRmdir) {
        EXPECT_EQ(Entries(d.str()), (std::vector<std::string>{"cfg"})) << OpName(kind) << " #" << at;
      }
      // No fault fired, so "at" has passed the number of calls of this kind.
      if (!fired) break;
      ++failures;
    }
  }
  // Guards against the loop passing without ever injecting a failure.
  EXPECT_GT(failures, 10);
}

// A rollback that cannot put an old file back keeps it in its group folder.
TEST(FileMover, RollbackNeverDeletesAnOldFileItCouldNotRestore) {
  TempDir d;
  fs::create_directories(d / "one");
  fs::create_directories(d / "two");
  WriteAll(d / "one/a", "old a");
  WriteAll(d / "two/b", "old b");
  TFileMoverData* m = FileMoverCreate(u"VAQ", nullptr, d.u());
  TFileMoverSync* s1 = FileMoverAddSyncro(m, d.u("one"));
  TFileMoverSync* s2 = FileMoverAddSyncro(m, d.u("two"));
  WriteNew(FileMoverSetMasterFile(s1, u"a"), "new a");
  WriteNew(FileMoverSetMasterFile(s2, u"b"), "new b");
  FileMoverCopyUp(m);
  {
    // Renames in MoveUp: a placed (1), then b placed (2) fails; the rollback's rename of a's old
    // file back (3) fails as well.
    ScopedFaults faults(kOpRename, 2);
    static const TFileOps* base = &FaultOps();
    static TFileOps ops = *base;
    ops.rename = [](const char* x, const char* y) {
      // The lambda captures nothing, so the count lives in a static; only the first rename after
      // installation succeeds.
      static int n = 0;
      ++n;
      if (n >= 2) {
        errno = EIO;
        return -1;
      }
      return DefaultFileOps().rename(x, y);
    };
    const TFileOps* prev = SetFileOps(&ops);
    EXPECT_THROW(FileMoverMoveUp(m), EFileException);
    SetFileOps(prev);
  }
  // The rollback could not rename a's old file back, so the new one stays live.
  EXPECT_EQ(ReadAll(d / "one/a"), "new a");
  EXPECT_EQ(ReadAll(d / "two/b"), "old b");
  // a's old file is still there, in its group folder.
  const std::string kept = d / "one/" + U8(s1->Identity) + "/OM/a";
  EXPECT_EQ(ReadAll(kept), "old a");
  EXPECT_TRUE(GroupDirs(d / "two").empty());
  FileMoverFree(m);
  // Even Free leaves the kept old file in place.
  EXPECT_EQ(ReadAll(kept), "old a");
}
