// The system calls behind the file helpers: the default file-operation table (base/textfile.hpp),
// the entry status, directory listing, shell masks, the current directory, the program's path and
// the message text of an error number (base/files.hpp).
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/files.hpp"
#include "base/textfile.hpp"

// The permission bits are handed to the system as they are.
static_assert(kFileModeOwnerRead == S_IRUSR && kFileModeOwnerWrite == S_IWUSR &&
              kFileModeOwnerAll == S_IRWXU && kFileModeGroupOther == (S_IRWXG | S_IRWXO) &&
              kFileModeWriteAll == (S_IWUSR | S_IWGRP | S_IWOTH) &&
              kFileModePermissions == (S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO));

namespace {

// ---- File-operation layer -----------------------------------------------------------------------

int SysOpenFlags(int flags) {
  // Maps the base open flags to the system's, always adding O_CLOEXEC. Any access value other than
  // write or read-write opens read-only; for example kFileOpenWrite | kFileOpenCreate |
  // kFileOpenTruncate gives O_CLOEXEC | O_WRONLY | O_CREAT | O_TRUNC.
  int sys = O_CLOEXEC;  // no descriptor of ours is inherited by a program we start
  switch (flags & kFileOpenAccessMask) {
    case kFileOpenWrite: sys |= O_WRONLY; break;
    case kFileOpenReadWrite: sys |= O_RDWR; break;
    default: sys |= O_RDONLY; break;
  }
  if (flags & kFileOpenCreate) sys |= O_CREAT;
  if (flags & kFileOpenTruncate) sys |= O_TRUNC;
  if (flags & kFileOpenAppend) sys |= O_APPEND;
  if (flags & kFileOpenExclusive) sys |= O_EXCL;
  if (flags & kFileOpenNoFollow) sys |= O_NOFOLLOW;
  if (flags & kFileOpenNonBlock) sys |= O_NONBLOCK;
  return sys;
}

// The mode is used by open only when the file is created.
int SysOpen(const char* path, int flags, TFileMode mode) {
  return ::open(path, SysOpenFlags(flags), static_cast<mode_t>(mode));
}
int SysClose(int fd) { return ::close(fd); }
// Each wrapper returns the system call's result unchanged: -1 with errno set on failure, and a
// partial read or write count is handed back without retrying.
ptrdiff_t SysRead(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ptrdiff_t SysWrite(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
int SysFsync(int fd) { return ::fsync(fd); }
int SysFchmod(int fd, TFileMode mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }
int SysFchown(int fd, TFileOwnerId owner, TFileOwnerId group) {
  return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}
int SysRename(const char* from, const char* to) { return ::rename(from, to); }
int SysLink(const char* from, const char* to) { return ::link(from, to); }
int SysUnlink(const char* path) { return ::unlink(path); }
int SysMkdir(const char* path, TFileMode mode) { return ::mkdir(path, static_cast<mode_t>(mode)); }
int SysRmdir(const char* path) { return ::rmdir(path); }
int SysChmod(const char* path, TFileMode mode) { return ::chmod(path, static_cast<mode_t>(mode)); }

// Aggregate initialisation, so the order of the entries must follow the order of the function
// members of TFileOps.
const TFileOps kDefaultFileOps = {SysOpen,   SysClose,  SysRead,   SysWrite, SysFsync,
                                  SysFchmod, SysFchown, SysRename, SysLink,  SysUnlink,
                                  SysMkdir,  SysRmdir,  SysChmod};

// ---- Status -------------------------------------------------------------------------------------

void FillStatus(const struct stat& st, TFileStatus& status) {
  // A symbolic link is only reported when the status came from lstat; through stat a link reports
  // its target's kind.
  if (S_ISREG(st.st_mode))
    status.Kind = fk_Regular;
  else if (S_ISDIR(st.st_mode))
    status.Kind = fk_Directory;
  else if (S_ISLNK(st.st_mode))
    status.Kind = fk_SymLink;
  else
    status.Kind = fk_Other;
  // Only the permission, setuid, setgid and sticky bits are kept; the file-type bits are dropped.
  status.Mode = static_cast<TFileMode>(st.st_mode) & kFileModePermissions;
  status.Uid = static_cast<TFileOwnerId>(st.st_uid);
  status.Gid = static_cast<TFileOwnerId>(st.st_gid);
  status.Device = static_cast<uint64_t>(st.st_dev);
  status.Node = static_cast<uint64_t>(st.st_ino);
}

// ---- Messages -----------------------------------------------------------------------------------

// strerror_r comes in two flavours; both end up here.
[[maybe_unused]] const char* StrErrorResult(int rc, const char* buf, int code, char* tmp,
                                            size_t tmpSize) {
  // Integer flavour: 0 means the text was written to buf; any other result gives "Unknown error
  // <code>" in tmp.
  if (rc == 0) return buf;
  std::snprintf(tmp, tmpSize, "Unknown error %d", code);
  return tmp;
}
// Pointer flavour: the returned pointer is the text itself, and it need not point into buf.
[[maybe_unused]] const char* StrErrorResult(const char* rc, const char*, int, char*, size_t) {
  return rc;
}

}  // namespace

const TFileOps& DefaultFileOps() { return kDefaultFileOps; }

// Returns 0 or errno; on failure status is left untouched.
int FileStatusOfName(const std::string& sysName, bool followLink, TFileStatus& status) {
  struct stat st;
  const int rc = followLink ? ::stat(sysName.c_str(), &st) : ::lstat(sysName.c_str(), &st);
  if (rc != 0) return errno;
  FillStatus(st, status);
  return 0;
}

int FileStatusOfDescriptor(int fd, TFileStatus& status) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  FillStatus(st, status);
  return 0;
}

// Appends to names without clearing it and skips "." and "..", in the order readdir gives; on a
// read error the names gathered so far stay.
int ListDirectoryNames(const std::string& sysDir, std::vector<std::string>& names) {
  DIR* d = ::opendir(sysDir.c_str());
  if (!d) return errno;
  for (;;) {
    // errno is reset so that the null at the end of the listing (errno 0) can be told from a read
    // error (errno set).
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  // Taken before closedir, which may change errno.
  int rc = errno;
  ::closedir(d);
  return rc;
}

bool MatchesFileMask(const std::string& sysMask, const std::string& sysName) {
  // With flags 0, wildcards also match "/" and a leading "."; a fnmatch error counts as no match.
  return ::fnmatch(sysMask.c_str(), sysName.c_str(), 0) == 0;
}

UStr GetCurrentDir() {
  char buf[PATH_MAX + 1];
  // An empty result when the directory cannot be read, for example when its path is too long.
  if (!::getcwd(buf, sizeof buf)) return UStr();
  return FileNameFromSys(buf);
}

UStr GetProgramFileName() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the result is built from the returned length; this reads
  // the Linux /proc entry of the running program.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return UStr();
  return FileNameFromSys(std::string_view(buf, size_t(n)));
}

UStr SysErrorText(int code) {
  char buf[256];
  char tmp[64];
  // Overload resolution on strerror_r's return type picks the matching StrErrorResult.
  const char* text = StrErrorResult(strerror_r(code, buf, sizeof buf), buf, code, tmp, sizeof tmp);
  return Utf8ToU(text ? text : "");
}
