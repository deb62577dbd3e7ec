// The system calls behind the file helpers: the open flags of the default file-operation table,
// the status of an entry, directory listings, masks and the current directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/textfile.hpp"
#include "support/files.hpp"

namespace {

using filetest::ReadAll;
using filetest::TempDir;
using filetest::WriteAll;

// Opens with the default table and closes again; the descriptor's flags or -1 with the errno.
struct TOpened {
  // The descriptor stays -1 when the open fails; only then is err filled, and only on success are
  // the two fcntl results filled.
  int fd = -1;
  int err = 0;
  int statusFlags = 0;
  int descriptorFlags = 0;
};
// Reads errno right after a failing open, before any other call can change it. The flags are read
// while the descriptor is still open, so the caller must close it with CloseIt.
TOpened OpenWith(const std::string& path, int flags, TFileMode mode = 0600) {
  TOpened o;
  o.fd = DefaultFileOps().open(path.c_str(), flags, mode);
  if (o.fd < 0) {
    o.err = errno;
    return o;
  }
  o.statusFlags = ::fcntl(o.fd, F_GETFL);
  o.descriptorFlags = ::fcntl(o.fd, F_GETFD);
  return o;
}
// Resets fd to -1, so a second call, or a call after a failed open, closes nothing.
void CloseIt(TOpened& o) {
  if (o.fd >= 0) DefaultFileOps().close(o.fd);
  o.fd = -1;
}

TEST(UnixFileOps, OpenFlagsBecomeTheSystemFlags) {
  TempDir dir;
  const std::string path = dir / "f";
  WriteAll(path, "x");
  struct Case {
    int flags;
    int access;    // expected O_ACCMODE part
    int required;  // status flags that must be set
  };
  // Each row pairs one helper flag with the access mode and the status bits it must turn into;
  // rows with a zero required part check that no extra bit appears.
  const Case cases[] = {
      {kFileOpenRead, O_RDONLY, 0},
      {kFileOpenWrite, O_WRONLY, 0},
      {kFileOpenReadWrite, O_RDWR, 0},
      {kFileOpenWrite | kFileOpenAppend, O_WRONLY, O_APPEND},
      {kFileOpenRead | kFileOpenNonBlock, O_RDONLY, O_NONBLOCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    TOpened o = OpenWith(path, c.flags);
    ASSERT_GE(o.fd, 0) << o.err;
    EXPECT_EQ(o.statusFlags & O_ACCMODE, c.access);
    EXPECT_EQ(o.statusFlags & c.required, c.required);
    // Any append or non-blocking bit beyond the row's required ones is an error, so a row such as
    // plain read fails if O_APPEND leaks in.
    EXPECT_EQ(o.statusFlags & (O_APPEND | O_NONBLOCK) & ~c.required, 0);
    EXPECT_TRUE(o.descriptorFlags & FD_CLOEXEC) << "never inherited by a started program";
    CloseIt(o);
  }
}

TEST(UnixFileOps, CreateTruncateExclusiveAndNoFollow) {
  TempDir dir;
  const std::string path = dir / "f";

  // A missing file: only a creating open makes it, with the mode given.
  TOpened o = OpenWith(path, kFileOpenWrite);
  // Without the create flag a missing file is an error, and the create flag alone is what makes
  // the next open succeed.
  EXPECT_EQ(o.err, ENOENT);
  o = OpenWith(path, kFileOpenWrite | kFileOpenCreate, 0600);
  ASSERT_GE(o.fd, 0) << o.err;
  CloseIt(o);
  EXPECT_EQ(filetest::ModeOf(path), 0600u);

  // Truncation only when asked for.
  WriteAll(path, "content");
  // Create on an existing file neither fails nor empties it; only the truncate flag does.
  o = OpenWith(path, kFileOpenWrite | kFileOpenCreate);
  CloseIt(o);
  EXPECT_EQ(ReadAll(path), "content");
  o = OpenWith(path, kFileOpenWrite | kFileOpenTruncate);
  CloseIt(o);
  EXPECT_EQ(ReadAll(path), "");

  // Exclusive creation refuses any entry, a dangling link included (nothing is created through it).
  o = OpenWith(path, kFileOpenWrite | kFileOpenCreate | kFileOpenExclusive);
  EXPECT_EQ(o.err, EEXIST);
  const std::string dangling = dir / "dangling";
  ASSERT_EQ(::symlink((dir / "target").c_str(), dangling.c_str()), 0);
  // The link's target does not exist, yet exclusive creation still reports EEXIST, because the
  // name itself is taken by the link.
  o = OpenWith(dangling, kFileOpenWrite | kFileOpenCreate | kFileOpenExclusive);
  EXPECT_EQ(o.err, EEXIST);
  EXPECT_FALSE(filetest::Exists(dir / "target"));

  // Not following: a link at the name fails instead of opening its target.
  const std::string link = dir / "link";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  o = OpenWith(link, kFileOpenRead | kFileOpenNoFollow);
  // With no-follow a link at the last part of the name gives ELOOP; the same open without the flag
  // reaches the regular file.
  EXPECT_EQ(o.err, ELOOP);
  o = OpenWith(link, kFileOpenRead);
  EXPECT_GE(o.fd, 0);
  CloseIt(o);
}

TEST(UnixFileOps, StatusTellsKindModeOwnerAndIdentity) {
  TempDir dir;
  const std::string file = dir / "file";
  WriteAll(file, "x");
  ASSERT_EQ(::chmod(file.c_str(), 04751), 0);
  const std::string sub = dir / "sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  const std::string link = dir / "link";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string hard = dir / "hard";
  ASSERT_EQ(::link(file.c_str(), hard.c_str()), 0);

  struct Case {
    std::string path;
    bool follow;
    TFileKind kind;
  };
  // The link appears twice: not followed it is its own kind, and followed it is the regular file
  // it points to. The fifo falls into the catch-all kind.
  const Case cases[] = {
      {file, false, fk_Regular},  {sub, false, fk_Directory}, {link, false, fk_SymLink},
      {link, true, fk_Regular},   {fifo, false, fk_Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.follow ? " followed" : ""));
    TFileStatus st;
    ASSERT_EQ(FileStatusOfName(c.path, c.follow, st), 0);
    EXPECT_EQ(st.Kind, c.kind);
  }

  TFileStatus st, viaLink, viaHard, viaFd;
  ASSERT_EQ(FileStatusOfName(file, false, st), 0);
  EXPECT_EQ(st.Mode, 04751u);  // the set-id bit included, the kind bits not
  EXPECT_EQ(st.Uid, static_cast<TFileOwnerId>(::geteuid()));
  EXPECT_EQ(st.Gid, static_cast<TFileOwnerId>(::getegid()));
  ASSERT_EQ(FileStatusOfName(link, true, viaLink), 0);
  ASSERT_EQ(FileStatusOfName(hard, false, viaHard), 0);
  EXPECT_EQ(viaLink.Mode, st.Mode);
  // The followed link and the hard link must report the same device and node as the file, which is
  // how identity is told apart from the name.
  for (const TFileStatus* other : {&viaLink, &viaHard}) {
    EXPECT_EQ(other->Device, st.Device);
    EXPECT_EQ(other->Node, st.Node);
  }
  TFileStatus dirSt;
  ASSERT_EQ(FileStatusOfName(sub, false, dirSt), 0);
  EXPECT_NE(dirSt.Node, st.Node);

  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(FileStatusOfDescriptor(fd, viaFd), 0);
  ::close(fd);
  EXPECT_EQ(viaFd.Kind, fk_Regular);
  EXPECT_EQ(viaFd.Mode, st.Mode);
  EXPECT_EQ(viaFd.Node, st.Node);
  // The descriptor was closed just above, so the status call must give EBADF instead of stale
  // data.
  EXPECT_EQ(FileStatusOfDescriptor(fd, viaFd), EBADF);

  EXPECT_EQ(FileStatusOfName(dir / "missing", false, st), ENOENT);
  // A name below a regular file fails with ENOTDIR, not ENOENT.
  EXPECT_EQ(FileStatusOfName(file + "/below", true, st), ENOTDIR);
}

TEST(UnixFileOps, ListingLeavesOutDotAndDotDot) {
  TempDir dir;
  WriteAll(dir / "a", "");
  WriteAll(dir / ".hidden", "");
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
  // The vector starts with "kept" to show that listing appends to what is there and never clears
  // it.
  std::vector<std::string> names{"kept"};
  ASSERT_EQ(ListDirectoryNames(dir.str(), names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "kept", "sub"}));  // appended

  names.clear();
  EXPECT_EQ(ListDirectoryNames(dir / "missing", names), ENOENT);
  // A failing listing returns the error and adds nothing to the vector.
  EXPECT_EQ(ListDirectoryNames(dir / "a", names), ENOTDIR);
  EXPECT_TRUE(names.empty());
}

TEST(UnixFileOps, MasksAreShellPatterns) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  };
  // The rows show that "*" matches a leading dot, "?" takes exactly one character, brackets pick
  // from a set, and letters are compared with case.
  const Case cases[] = {
      {"*.txt", "a.txt", true},     {"*.txt", "a.txt.bak", false}, {"*", ".hidden", true},
      {"?.log", "x.log", true},     {"?.log", "xy.log", false},    {"[ab]*", "bcd", true},
      {"[ab]*", "cd", false},       {"A*", "abc", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesFileMask(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

TEST(UnixFileOps, CurrentDirectory) {
  // The helper's result is compared with the standard library's view of the process directory.
  EXPECT_EQ(UToUtf8(GetCurrentDir()), std::filesystem::current_path().string());
}

}  // namespace
