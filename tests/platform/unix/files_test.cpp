// Unix file helpers: configured names, the PID file, the work directory, unique hidden names,
// standard error redirection and the HTTP proxy of the environment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/filemover.hpp"
#include "base/files.hpp"
#include "base/sysproxy.hpp"
#include "base/text.hpp"
#include "base/textfile.hpp"
#include "platform/unix/files.hpp"
#include "support/files.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;

// Short converters between UTF-8 strings and the UStr/UView text of the helpers, used to compare
// results with plain literals.
std::string U8(UView s) { return UToUtf8(s); }
UStr U(std::string_view s) { return Utf8ToU(s); }

using testsupport::TempDir;

using filetest::Entries;
using filetest::ReadAll;
using filetest::WriteAll;

// umask can only be read by setting it, so the old mask is put back at once. For the moment
// between the two calls the mask is 022.
mode_t CurrentUmask() {
  const mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

// Sets or removes environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  // Each named variable is remembered, including whether it was absent, and then removed, so every
  // test starts with none of them set.
  explicit EnvGuard(std::vector<std::string> names) : fNames(std::move(names)) {
    for (const std::string& n : fNames) {
      const char* v = getenv(n.c_str());
      fSaved.push_back(v != nullptr ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n.c_str());
    }
  }
  // Restores in the same order as saved: a remembered value is set again and an absent one is
  // removed, undoing whatever the test set.
  ~EnvGuard() {
    for (std::size_t i = 0; i < fNames.size(); ++i) {
      if (fSaved[i])
        setenv(fNames[i].c_str(), fSaved[i]->c_str(), 1);
      else
        unsetenv(fNames[i].c_str());
    }
  }

 private:
  std::vector<std::string> fNames;
  std::vector<std::optional<std::string>> fSaved;
};

// ---- Configured names --------------------------------------------------------------------------

TEST(UnixFilesResolve, ConfiguredFilePathTable) {
  struct Case {
    const char* configured;
    const char* expected;
  };
  // Blank or whitespace-only settings fall back to the default name in the bare directory;
  // surrounding blanks are trimmed. A name with a slash is joined to the base, for example
  // "run/x.pid" becomes "/base/" plus "run/x.pid". An absolute path stays as it is.
  const Case cases[] = {
      {"", "/bare/def.pid"},
      {" \t ", "/bare/def.pid"},
      {"x.pid", "/bare/x.pid"},
      {"  x.pid  ", "/bare/x.pid"},
      {"run/x.pid", "/base/run/x.pid"},
      {"./x.pid", "/base/./x.pid"},
      {"/tmp/x.pid", "/tmp/x.pid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(U8(ResolveConfiguredFilePath(U(c.configured), u"def.pid", u"/bare", u"/base/")),
              c.expected)
        << c.configured;
  }
  // The directory gets exactly one "/" in front of the name; an empty directory adds nothing.
  EXPECT_EQ(U8(ResolveConfiguredFilePath(u"a/b", u"d", u"/x/", u"/base")), "/base/a/b");
  // With an empty bare directory a plain name stays relative, exactly as given.
  EXPECT_EQ(U8(ResolveConfiguredFilePath(u"n", u"d", u"", u"/base")), "n");
}

TEST(UnixFilesResolve, PidFileName) {
  // An empty setting gives the built-in name in /var/run, and a plain name with no slash also goes
  // to /var/run rather than the program directory.
  EXPECT_EQ(U8(ResolvePidFileName(u"", u"/opt/vaq")), "/var/run/vaqclient.pid");
  EXPECT_EQ(U8(ResolvePidFileName(u"run/x.pid", u"/opt/vaq")), "/opt/vaq/run/x.pid");
  EXPECT_EQ(U8(ResolvePidFileName(u"run/x.pid", u"/opt/vaq/")), "/opt/vaq/run/x.pid");
  EXPECT_EQ(U8(ResolvePidFileName(u"/tmp/x.pid", u"/opt/vaq")), "/tmp/x.pid");
  EXPECT_EQ(U8(ResolvePidFileName(u"other.pid", u"/opt/vaq")), "/var/run/other.pid");
}

// ---- PID file: reading ---------------------------------------------------------------------------

TEST(UnixFilesPid, ReadTable) {
  struct Case {
    std::string content;
    bool ok;
    int32_t pid;
  };
  // Only the first line counts, and a NUL ends the number just as a newline does. A valid value
  // must be a positive number that fits in int32_t; zero, a sign other than "+", trailing letters
  // or a leading empty line fail.
  const Case cases[] = {
      {"1234\n", true, 1234},
      {"1234", true, 1234},
      {"  42  \r\n", true, 42},
      {"\t7\t\n", true, 7},
      {std::string("42\0x", 4), true, 42},
      {"2147483647\n", true, 2147483647},
      {"+9\n", true, 9},
      {"0\n", false, 0},
      {"-5\n", false, 0},
      {"\n1234\n", false, 0},
      {"", false, 0},
      {"abc\n", false, 0},
      {"12a\n", false, 0},
      {"2147483648\n", false, 0},
      {"1234567890123456789012345\n", false, 0},  // cut to 20 digits, too large
      // Only the first 20 bytes count: 18 blanks and then "12" of "12345".
      {std::string(18, ' ') + "12345\n", true, 12},
      {"77\n88\n", true, 77},
  };
  TempDir dir;
  const std::string path = dir / "p.pid";
  for (const Case& c : cases) {
    WriteAll(path, c.content);
    int32_t pid = -1;
    EXPECT_EQ(ReadPidFile(U(path), pid), c.ok) << '"' << c.content << '"';
    if (c.ok) {
      EXPECT_EQ(pid, c.pid) << '"' << c.content << '"';
    } else {
      EXPECT_EQ(pid, -1) << "untouched on failure";
    }
  }
}

TEST(UnixFilesPid, ReadErrorsRaiseSystemText) {
  TempDir dir;
  int32_t pid = 0;
  // A missing file is not a false result but an exception whose message is the system text for the
  // error.
  try {
    (void)ReadPidFile(U(dir / "missing.pid"), pid);
    FAIL() << "no exception";
  } catch (const EKwaBase& e) {
    EXPECT_EQ(U8(e.Message()), std::strerror(ENOENT));
  }
  // A directory opens but cannot be read.
  try {
    (void)ReadPidFile(U(dir.str()), pid);
    FAIL() << "no exception";
  } catch (const EKwaBase& e) {
    EXPECT_EQ(U8(e.Message()), std::strerror(EISDIR));
  }
}

// ---- PID file: writing ---------------------------------------------------------------------------

TEST(UnixFilesPid, WriteGivesContentModeAndNoLeftovers) {
  TempDir dir;
  const std::string path = dir / "vaq.pid";
  const mode_t before = CurrentUmask();
  // The same write is repeated with three umask values; every pass must give mode 0644, leave a
  // single entry and put the process umask back as it was.
  for (int32_t umaskValue : {0, 077, -1}) {
    WritePidFile(U(path), 4321, umaskValue);
    EXPECT_EQ(ReadAll(path), "4321\n");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Never world- or group-writable, whatever the umask (0 is what the daemon passes).
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "umask " << umaskValue;
    // The temporary file used for the write must be gone once the rename is done.
    EXPECT_EQ(Entries(dir.str()), std::vector<std::string>{"vaq.pid"});
    EXPECT_EQ(CurrentUmask(), before) << "umask restored";
  }
  // A second write replaces the content; a negative value is written as it is.
  WritePidFile(U(path), -17, -1);
  EXPECT_EQ(ReadAll(path), "-17\n");
  int32_t pid = 0;
  // Writing accepts a negative value, but reading rejects it, so such a file reads as invalid.
  EXPECT_FALSE(ReadPidFile(U(path), pid));

  WritePidFile(U(path), static_cast<int32_t>(::getpid()), 0);
  ASSERT_TRUE(ReadPidFile(U(path), pid));
  EXPECT_EQ(pid, ::getpid());
}

// The symlink at the PID path is replaced by a regular file, while the file it pointed to keeps
// its content.
TEST(UnixFilesPid, WriteReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  const std::string victim = dir / "victim";
  WriteAll(victim, "precious");
  const std::string path = dir / "vaq.pid";
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  WritePidFile(U(path), 99, -1);
  EXPECT_EQ(ReadAll(victim), "precious");
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadAll(path), "99\n");
}

TEST(UnixFilesPid, CreateErrorInMissingDirectory) {
  TempDir dir;
  const mode_t before = CurrentUmask();
  try {
    WritePidFile(U(dir / "no/such/dir/x.pid"), 1, 0);
    FAIL() << "no exception";
  } catch (const EKwaBase& e) {
    // Creation errors carry the step, the errno number in brackets and the system text.
    EXPECT_EQ(U8(e.Message()),
              std::string("Creating temporary file error [") + std::to_string(ENOENT) +
                  "]: " + std::strerror(ENOENT));
  }
  EXPECT_EQ(CurrentUmask(), before);
}

// Renaming onto a directory fails with EISDIR. Unlike a write error, this leaves the temporary
// file behind, named after the target plus a dash, six letters or digits and ".tmp", and it
// already holds the content.
TEST(UnixFilesPid, RenameErrorLeavesTemporaryFile) {
  TempDir dir;
  const std::string target = dir / "isdir";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  const mode_t before = CurrentUmask();
  try {
    WritePidFile(U(target), 5, 0);
    FAIL() << "no exception";
  } catch (const EKwaBase& e) {
    EXPECT_EQ(U8(e.Message()),
              std::string("Renaming temporary file error [") + std::to_string(EISDIR) +
                  "]: " + std::strerror(EISDIR));
  }
  EXPECT_EQ(CurrentUmask(), before);
  const std::vector<std::string> names = Entries(dir.str());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "isdir");
  EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(isdir-[A-Za-z0-9]{6}\.tmp)"))) << names[1];
  EXPECT_EQ(ReadAll(dir / names[1]), "5\n");
}

// A file-operation table whose write fails with ENOSPC.
ssize_t FailingWrite(int, const void*, size_t) {
  // Fails every call with ENOSPC and writes nothing.
  errno = ENOSPC;
  return -1;
}
// Writes only one byte.
ssize_t ShortWrite(int fd, const void* buf, size_t count) {
  // Passes at most one byte to the real write, so a five-byte PID line is never written whole;
  // WritePidFile reports that as EIO.
  return DefaultFileOps().write(fd, buf, count > 0 ? 1 : 0);
}

// Installs a file-operation table for one scope and puts back the table SetFileOps reports as the
// previous one. The table must outlive the scope, since only its address is stored.
class FileOpsScope {
 public:
  explicit FileOpsScope(const TFileOps& ops) : fPrevious(SetFileOps(&ops)) {}
  ~FileOpsScope() { SetFileOps(fPrevious); }

 private:
  const TFileOps* fPrevious;
};

TEST(UnixFilesPid, WriteErrorRemovesTemporaryFile) {
  struct Case {
    ssize_t (*write)(int, const void*, size_t);
    int code;
  };
  // Each case swaps only the write entry of a copy of the default table and names the errno the
  // error message must carry.
  for (const Case& c : {Case{FailingWrite, ENOSPC}, Case{ShortWrite, EIO}}) {
    TempDir dir;
    const std::string path = dir / "vaq.pid";
    WriteAll(path, "111\n");
    TFileOps ops = DefaultFileOps();
    ops.write = c.write;
    {
      FileOpsScope scope(ops);
      try {
        WritePidFile(U(path), 222, -1);
        ADD_FAILURE() << "no exception";
      } catch (const EKwaBase& e) {
        EXPECT_EQ(U8(e.Message()), std::string("Writing temporary file error [") +
                                       std::to_string(c.code) + "]: " + std::strerror(c.code));
      }
    }
    // After a failed write the temporary file is removed and the existing PID file keeps its old
    // content.
    EXPECT_EQ(Entries(dir.str()), std::vector<std::string>{"vaq.pid"});
    EXPECT_EQ(ReadAll(path), "111\n") << "old file kept";
  }
}

// ---- Work directory ------------------------------------------------------------------------------

TEST(UnixFilesWorkDir, FromSetting) {
  // Trailing slashes are dropped, but "/" stays "/". A relative setting is joined to the program
  // directory with a single slash.
  EXPECT_EQ(U8(FileDirOrTempDir(u"/var/tmp", u"/opt/vaq")), "/var/tmp");
  EXPECT_EQ(U8(FileDirOrTempDir(u"/var/tmp///", u"/opt/vaq")), "/var/tmp");
  EXPECT_EQ(U8(FileDirOrTempDir(u"work/", u"/opt/vaq")), "/opt/vaq/work");
  EXPECT_EQ(U8(FileDirOrTempDir(u"work", u"/opt/vaq/")), "/opt/vaq/work");
  EXPECT_EQ(U8(FileDirOrTempDir(u"/", u"/opt/vaq")), "/");
}

TEST(UnixFilesWorkDir, EmptySettingUsesEnvironmentWithoutTrailingSlash) {
  // All four temporary-directory variables are cleared first, so only TMPDIR, set next, can be
  // picked up.
  EnvGuard env({"TEMP", "TMP", "TMPDIR", "TEMPDIR"});
  TempDir dir;
  // The trailing slash given in TMPDIR is removed from the result.
  setenv("TMPDIR", (dir.str() + "/").c_str(), 1);
  EXPECT_EQ(U8(FileDirOrTempDir(u"", u"/opt/vaq")), dir.str());
  unsetenv("TMPDIR");
  // Nothing set: the program's directory.
  EXPECT_EQ(U8(FileDirOrTempDir(u"", u"/opt/vaq")), U8(ExcludeTrailingBackslash(GetProgramDirSlash())));
}

// ---- Unique names --------------------------------------------------------------------------------

TEST(UnixFilesUniqueName, RealDirectoryGivesFreeHiddenName) {
  TempDir dir;
  // Expected shape: a dot, the prefix, then ten characters from digits and upper-case letters.
  const std::regex shape(R"(\.fi[0-9A-Z]{10})");
  std::vector<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    UStr name;
    ASSERT_EQ(MakeUniqueTempFileName(U(dir.str()), u"fi", name), 0);
    const std::string n = U8(name);
    EXPECT_TRUE(std::regex_match(n, shape)) << n;
    EXPECT_FALSE(fs::exists(dir / n)) << "nothing is created";
    seen.push_back(n);
    // The name is created after the check, so later calls must find it taken and choose another.
    WriteAll(dir / n, "");  // taken from now on
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  // A file in place of the directory: the lookup error is returned.
  const std::string file = dir / "plain";
  WriteAll(file, "");
  UStr name = u"unchanged";
  // The lookup error is returned as it is, and the output name is left untouched.
  EXPECT_EQ(MakeUniqueTempFileName(U(file), u"fo", name), ENOTDIR);
  EXPECT_EQ(U8(name), "unchanged");
}

TEST(UnixFilesUniqueName, AttemptsCountersAndResults) {
  struct Case {
    int takenBefore;  // lookups answering "exists" before the final answer
    int finalAnswer;  // ENOENT (free) or an error code
    int expected;
    int lookups;
  };
  // A lookup result of 0 means taken and ENOENT means free. For example, three taken answers and
  // then ENOENT give four lookups, four draws and result 0. The attempts stop at 127 with -1, and
  // any other error ends the search at once and is returned.
  const Case cases[] = {
      {0, ENOENT, 0, 1},
      {3, ENOENT, 0, 4},
      {126, ENOENT, 0, 127},
      {127, ENOENT, -1, 127},  // every attempt taken
      {2, EACCES, EACCES, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    uint32_t draws = 0;
    // Counts each draw, so the test can check that each attempt draws exactly one random value.
    auto random = [&draws]() -> uint32_t {
      ++draws;
      return 0xFFFFFFFFu - draws;
    };
    // Records every full path asked about and answers "taken" for the first takenBefore calls.
    auto lookup = [&](UView path) -> int {
      paths.push_back(U8(path));
      return static_cast<int>(paths.size()) <= c.takenBefore ? 0 : c.finalAnswer;
    };
    UStr name;
    EXPECT_EQ(MakeUniqueTempFileNameWith(u"/w/d", u"fo", name, random, lookup), c.expected);
    EXPECT_EQ(static_cast<int>(paths.size()), c.lookups);
    EXPECT_EQ(static_cast<int>(draws), c.lookups);
    for (const std::string& p : paths)
      EXPECT_TRUE(std::regex_match(p, std::regex(R"(/w/d/\.fo[0-9A-Z]{10})"))) << p;
    if (c.expected == 0) {
      // The returned name is only the last part of the path whose lookup said free.
      EXPECT_EQ("/w/d/" + U8(name), paths.back());
    }
  }
}

// ---- Standard error ------------------------------------------------------------------------------

struct FdId {
  // Device and inode together identify what a descriptor or path refers to, so two FdId values
  // compare equal exactly when both name the same file.
  dev_t dev;
  ino_t ino;
  bool operator==(const FdId&) const = default;
};
FdId IdOf(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return {st.st_dev, st.st_ino};
}
FdId IdOfPath(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return {st.st_dev, st.st_ino};
}

TEST(UnixFilesStderr, ToFileAndBack) {
  TempDir dir;
  const std::string path = dir / "err.txt";
  WriteAll(path, "old content that must go");
  const FdId original = IdOf(2);
  // Returns a saved copy of the old standard error, which StderrRestore needs later; the file is
  // truncated, as the final content check shows.
  const int saved = StderrToFile(U(path));
  ASSERT_GE(saved, 0);
  EXPECT_EQ(IdOf(2), IdOfPath(path));
  // Programs started meanwhile get the file as their standard error, not the saved one.
  EXPECT_EQ(::fcntl(2, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(saved, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(::write(2, "captured\n", 9), 9);
  StderrRestore(saved);
  EXPECT_EQ(IdOf(2), original);
  EXPECT_EQ(::fcntl(2, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(ReadAll(path), "captured\n");
  // Restoring closes the saved descriptor, so it cannot be used twice.
  EXPECT_EQ(::fcntl(saved, F_GETFD), -1) << "saved descriptor closed";
}

TEST(UnixFilesStderr, ToNullAndBack) {
  const FdId original = IdOf(2);
  const int saved = StderrToNull();
  ASSERT_GE(saved, 0);
  EXPECT_EQ(IdOf(2), IdOfPath("/dev/null"));
  StderrRestore(saved);
  EXPECT_EQ(IdOf(2), original);
  // A negative saved value is ignored and leaves standard error as it is.
  StderrRestore(-1);  // nothing
  EXPECT_EQ(IdOf(2), original);
}

TEST(UnixFilesStderr, FailureChangesNothing) {
  TempDir dir;
  const FdId original = IdOf(2);
  // A failed open returns -1 and leaves descriptor 2 where it was.
  EXPECT_EQ(StderrToFile(U(dir / "no/such/err.txt")), -1);
  EXPECT_EQ(IdOf(2), original);
}

// ---- Proxy of the environment --------------------------------------------------------------------

TEST(UnixFilesProxy, ReadFromEnvironment) {
  // All three spellings are cleared, since the lookup matches names without regard to case.
  EnvGuard env({"HTTP_PROXY", "http_proxy", "Http_Proxy"});
  EXPECT_EQ(U8(ReadSystemProxyString()), "");
  setenv("http_proxy", "host:3128", 1);
  EXPECT_EQ(U8(ReadSystemProxyString()), "host:3128");
  unsetenv("http_proxy");
  setenv("HTTP_PROXY", "upper:8080", 1);
  EXPECT_EQ(U8(ReadSystemProxyString()), "upper:8080");
  // Names are compared without case: with both set the one earlier in the environment wins
  // (setenv appends a new variable at the end).
  setenv("http_proxy", "lower:3128", 1);
  EXPECT_EQ(U8(ReadSystemProxyString()), "upper:8080");
}

TEST(UnixFilesProxy, SystemProxyFromEnvironment) {
  EnvGuard env({"HTTP_PROXY", "http_proxy"});
  UStr host;
  int32_t port = 0;
  UStr problem;
  // With no proxy set, the result is false with an empty problem text, so no proxy is not an
  // error.
  EXPECT_FALSE(GetSystemHttpProxy(host, port, problem));
  EXPECT_EQ(U8(problem), "");
  // The scheme and trailing slash are stripped, leaving host and port.
  setenv("http_proxy", "http://127.0.0.1:3128/", 1);
  ASSERT_TRUE(GetSystemHttpProxy(host, port));
  EXPECT_EQ(U8(host), "127.0.0.1");
  EXPECT_EQ(port, 3128);
  setenv("http_proxy", "127.0.0.1", 1);
  EXPECT_FALSE(GetSystemHttpProxy(host, port, problem));
  // A host without a port is rejected, and the problem text quotes the setting.
  EXPECT_EQ(U8(problem), "System proxy \"127.0.0.1\" is not usable: no port");
}

}  // namespace
