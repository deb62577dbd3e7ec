// Unix file helpers, standard error redirection and the HTTP proxy of the environment.
#include "platform/unix/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

#include "base/charset.hpp"
#include "base/filemover.hpp"
#include "base/files.hpp"
#include "base/sysproxy.hpp"
#include "base/text.hpp"
#include "base/textfile.hpp"
#include "platform/unix/charset.hpp"

namespace {

UStr DecimalW(int64_t value) { return Utf8ToU(std::to_string(value)); }

// "<what> error [<code>]: <system text>"
[[noreturn]] void RaiseTempFileError(std::string_view what, int code) {
  UStr msg = Utf8ToU(what);
  msg += u" error [";
  msg += DecimalW(code);
  msg += u"]: ";
  msg += SysErrorText(code);
  throw EKwaBase(std::move(msg));
}

// Sets the process umask for its lifetime when a value >= 0 is given.
class TUmaskScope {
 public:
  explicit TUmaskScope(int32_t value) : fActive(value >= 0) {
    if (fActive) fPrevious = ::umask(static_cast<mode_t>(value) & 0777);
  }
  ~TUmaskScope() {
    if (fActive) ::umask(fPrevious);
  }
  TUmaskScope(const TUmaskScope&) = delete;
  TUmaskScope& operator=(const TUmaskScope&) = delete;

 private:
  bool fActive;
  mode_t fPrevious = 0;
};

// The directory with a "/" added when it lacks one, then the name; an empty directory adds
// nothing.
UStr PlaceInDir(UView dir, UView name) {
  UStr out(dir);
  if (!out.empty() && out.back() != u'/') out += u'/';
  out += name;
  return out;
}

// Trailing "/" removed, but a text made only of "/" stays "/".
UStr WithoutTrailingSlashes(UView dir) {
  size_t n = dir.size();
  while (n > 1 && dir[n - 1] == u'/') --n;
  return UStr(dir.substr(0, n));
}

// Opens fileName for stderr and moves it onto descriptor 2; returns the saved old descriptor 2
// or -1 (nothing changed). The saved copy is closed on exec: a library that starts a program
// meanwhile (a sound server started on demand) must not hand the real standard error on to it,
// where it would stay open for that program's life.
int StderrRedirect(const std::string& sysName, int flags, mode_t mode) {
  const int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 0);
  if (saved < 0) return -1;
  const int fd = ::open(sysName.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) {
    ::close(saved);
    return -1;
  }
  if (::dup2(fd, 2) < 0) {
    ::close(fd);
    ::close(saved);
    return -1;
  }
  ::close(fd);
  return saved;
}

}  // namespace

// ---- Configured file names ---------------------------------------------------------------------

UStr ResolveConfiguredFilePath(UView configured, UView defaultName, UView bareNameDir,
                               UView baseDir) {
  UStr name = TrimUnicodeSpaces(UStr(configured));
  if (name.empty()) name = UStr(defaultName);
  if (name.find(u'/') == UStr::npos) return PlaceInDir(bareNameDir, name);
  if (FilePathKind(name) == 2) return name;
  return PlaceInDir(baseDir, name);
}

UStr ResolvePidFileName(UView pidFileSetting, UView programDir) {
  return ResolveConfiguredFilePath(pidFileSetting, kPidFileDefaultName, kPidFileDefaultDir,
                                   programDir);
}

// ---- PID file ------------------------------------------------------------------------------------

void WritePidFile(UView fileName, int32_t value, int32_t umaskValue) {
  const std::string content = std::to_string(value) + "\n";
  const std::string target = FileNameToSys(fileName);
  std::string tmpl = target + "-XXXXXX.tmp";
  const TFileOps& ops = FileOps();

  TUmaskScope umaskScope(umaskValue);

  // mkostemps creates the file with O_EXCL (mode 0600): an existing entry, a planted symbolic
  // link included, is never opened.
  const int fd = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
  if (fd < 0) RaiseTempFileError("Creating temporary file", errno);

  const ptrdiff_t written = ops.write(fd, content.data(), content.size());
  if (written != static_cast<ptrdiff_t>(content.size())) {
    const int code = written < 0 ? errno : EIO;  // a short write counts as an I/O error
    ops.close(fd);
    ops.unlink(tmpl.c_str());
    RaiseTempFileError("Writing temporary file", code);
  }
  // Readable by everyone (so `stop` and `pid` work for other users), writable by the owner only.
  // Set on the descriptor, so no path (and no link) is followed, and independent of the umask.
  ops.fchmod(fd, 0644);
  ops.fsync(fd);
  ops.close(fd);
  // No deletion of the old file first: rename replaces it atomically, and deleting it would open
  // a moment in which no PID file exists.
  if (ops.rename(tmpl.c_str(), target.c_str()) != 0) RaiseTempFileError("Renaming temporary file", errno);
}

bool ReadPidFile(UView fileName, int32_t& pid) {
  const TFileOps& ops = FileOps();
  const std::string sysName = FileNameToSys(fileName);
  const int fd = ops.open(sysName.c_str(), kFileOpenRead, 0);
  if (fd < 0) throw EKwaBase(SysErrorText(errno));
  char buf[128];
  const ptrdiff_t got = ops.read(fd, buf, sizeof buf);
  const int readError = got < 0 ? errno : 0;
  ops.close(fd);
  if (got < 0) throw EKwaBase(SysErrorText(readError));

  ptrdiff_t len = got < 20 ? got : 20;
  for (ptrdiff_t i = 0; i < len; ++i) {
    if (buf[i] == '\0' || buf[i] == '\n' || buf[i] == '\r') {
      len = i;
      break;
    }
  }
  const char* start = buf;
  TrimBufA(start, len);
  int32_t v = 0;
  if (!TryBufToIntA(start, len, v) || v <= 0) return false;
  pid = v;
  return true;
}

// ---- Work directory and unique names ------------------------------------------------------------

UStr FileDirOrTempDir(UView tempDirSetting, UView programDir) {
  if (tempDirSetting.empty()) return WithoutTrailingSlashes(GetTempDirectory());
  UStr dir = WithoutTrailingSlashes(tempDirSetting);
  if (FilePathKind(dir) != 2) dir = PlaceInDir(programDir, dir);
  return dir;
}

int MakeUniqueTempFileNameWith(UView directory, UView prefix, UStr& name,
                               const TUniqueNameRandom& random, const TUniqueNameLookup& lookup) {
  const UStr dirSlash = PlaceInDir(directory, u"");
  for (uint32_t counter = 2; counter <= 128; ++counter) {
    const uint32_t number = random() % 2147483646u;
    const UStr randomText = DecimalW(number) + DecimalW(counter);
    UStr candidate = u".";
    candidate += prefix;
    candidate += MakeTempName(number, counter, directory, randomText);
    const int found = lookup(dirSlash + candidate);
    if (found == 0) continue;  // taken: next attempt
    if (found == ENOENT) {
      name = std::move(candidate);
      return 0;
    }
    return found;
  }
  return -1;
}

int MakeUniqueTempFileName(UView directory, UView prefix, UStr& name) {
  std::random_device device;
  auto random = [&device]() -> uint32_t { return device(); };
  auto lookup = [](UView path) -> int {
    struct stat st {};
    // lstat: a dangling link is an entry too.
    if (::lstat(FileNameToSys(path).c_str(), &st) == 0) return 0;
    return errno;
  };
  return MakeUniqueTempFileNameWith(directory, prefix, name, random, lookup);
}

// ---- Exclusive change of a file ------------------------------------------------------------------

// flock: the lock belongs to the open file description, so it is released by the close of the one
// descriptor (no child inherits it: O_CLOEXEC), and other opens of the same file, in this process
// or another, wait for it. Unlike fcntl locks it is not dropped when this process closes another
// descriptor of the same file (the copy of the file opens and closes one).
int TFileLock::Lock(UView name) {
  Unlock();
  const std::string sysName = FileNameToSys(name);
  const TFileOps& ops = FileOps();
  for (;;) {
    const int fd = ops.open(sysName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) return errno;
    int code = 0;
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        code = errno;
        break;
      }
    }
    struct stat held {}, named {};
    if (code == 0 && ::fstat(fd, &held) != 0) code = errno;
    if (code == 0) {
      if (::stat(sysName.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
          named.st_ino == held.st_ino) {
        fFd = fd;
        return 0;
      }
      // The holder before us replaced (or removed) the file: lock what the name names now.
      ops.close(fd);
      continue;
    }
    ops.close(fd);
    return code;
  }
}

void TFileLock::Unlock() {
  if (fFd < 0) return;
  FileOps().close(fFd);  // releases the lock
  fFd = -1;
}

TFileLock::~TFileLock() { Unlock(); }

int FileWritableCode(UView name) {
  const std::string sysName = FileNameToSys(name);
  struct stat st {};
  if (::stat(sysName.c_str(), &st) != 0) return errno;
  if (::faccessat(AT_FDCWD, sysName.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
  return 0;
}

// ---- Standard error stream ---------------------------------------------------------------------

int StderrToNull() { return StderrRedirect("/dev/null", O_WRONLY, 0); }

int StderrToFile(UView fileName) {
  return StderrRedirect(FileNameToSys(fileName), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, 0666);
}

void StderrRestore(int saved) {
  if (saved < 0) return;
  ::dup2(saved, 2);
  ::close(saved);
}

// ---- HTTP proxy of the system -------------------------------------------------------------------

UStr ReadSystemProxyString() {
  std::string value = GetEnvVar("HTTP_PROXY");
  if (value.empty()) value = GetEnvVar("http_proxy");
  return AnsiToUnicodeDefault(value);
}
