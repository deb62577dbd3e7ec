// Helpers of the file tests: a temporary directory per test and a file-operation table that makes
// one chosen call fail (and can watch the file system before every rename, link and unlink).
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/textfile.hpp"
#include "base/types.hpp"

namespace filetest {

namespace fs = std::filesystem;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Names in a directory (not recursive).
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class TempDir {
 public:
  explicit TempDir(const char* base = "/tmp") {
    std::string tmpl = std::string(base) + "/kwa_ft_XXXXXX";
    char* p = ::mkdtemp(tmpl.data());
    EXPECT_NE(p, nullptr);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& str() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  UStr u() const { return Utf8ToU(path_); }
  UStr u(const std::string& name) const { return Utf8ToU(path_ + "/" + name); }

 private:
  std::string path_;
};

enum OpKind { kOpOpen, kOpClose, kOpRead, kOpWrite, kOpFsync, kOpFchmod, kOpFchown, kOpRename, kOpLink,
              kOpUnlink, kOpMkdir, kOpRmdir, kOpChmod, kOpCount };

inline const char* OpName(int k) {
  static const char* names[] = {"open",  "close",  "read",   "write", "fsync", "fchmod", "fchown",
                                "rename", "link", "unlink", "mkdir", "rmdir", "chmod"};
  return names[k];
}

// Fails the failAt-th call of failKind with errno err (0: fail nothing). Counts every call.
struct FaultState {
  int failKind = -1;
  int failAt = 0;
  int err = EIO;
  int seen = 0;
  bool fired = false;
  int calls[kOpCount] = {};
  std::function<void(int kind)> observer;  // before every rename, link and unlink
  std::vector<size_t> readSizes, writeSizes;
  bool shortWrites = false;  // writes report 0 bytes written instead of failing
};

inline FaultState& State() {
  static FaultState s;
  return s;
}

inline bool Hit(int kind) {
  FaultState& s = State();
  ++s.calls[kind];
  if ((kind == kOpRename || kind == kOpLink || kind == kOpUnlink) && s.observer) s.observer(kind);
  if (kind != s.failKind || s.fired) return false;
  if (++s.seen != s.failAt) return false;
  s.fired = true;
  errno = s.err;
  return true;
}

inline const TFileOps& FaultOps() {
  static const TFileOps ops = {
      [](const char* p, int f, mode_t m) { return Hit(kOpOpen) ? -1 : DefaultFileOps().open(p, f, m); },
      [](int fd) {
        if (Hit(kOpClose)) {
          DefaultFileOps().close(fd);  // the descriptor is gone either way, as with a real close error
          errno = State().err;
          return -1;
        }
        return DefaultFileOps().close(fd);
      },
      [](int fd, void* b, size_t n) -> ssize_t {
        if (Hit(kOpRead)) return -1;
        ssize_t r = DefaultFileOps().read(fd, b, n);
        if (r > 0) State().readSizes.push_back(size_t(r));
        return r;
      },
      [](int fd, const void* b, size_t n) -> ssize_t {
        if (Hit(kOpWrite)) {
          if (State().shortWrites) return 0;
          return -1;
        }
        ssize_t r = DefaultFileOps().write(fd, b, n);
        if (r > 0) State().writeSizes.push_back(size_t(r));
        return r;
      },
      [](int fd) { return Hit(kOpFsync) ? -1 : DefaultFileOps().fsync(fd); },
      [](int fd, mode_t m) { return Hit(kOpFchmod) ? -1 : DefaultFileOps().fchmod(fd, m); },
      [](int fd, uid_t u, gid_t g) { return Hit(kOpFchown) ? -1 : DefaultFileOps().fchown(fd, u, g); },
      [](const char* a, const char* b) { return Hit(kOpRename) ? -1 : DefaultFileOps().rename(a, b); },
      [](const char* a, const char* b) { return Hit(kOpLink) ? -1 : DefaultFileOps().link(a, b); },
      [](const char* p) { return Hit(kOpUnlink) ? -1 : DefaultFileOps().unlink(p); },
      [](const char* p, mode_t m) { return Hit(kOpMkdir) ? -1 : DefaultFileOps().mkdir(p, m); },
      [](const char* p) { return Hit(kOpRmdir) ? -1 : DefaultFileOps().rmdir(p); },
      [](const char* p, mode_t m) { return Hit(kOpChmod) ? -1 : DefaultFileOps().chmod(p, m); },
  };
  return ops;
}

// Installs the fault table for its lifetime.
class ScopedFaults {
 public:
  ScopedFaults(int failKind = -1, int failAt = 0, int err = EIO) {
    State() = FaultState();
    State().failKind = failKind;
    State().failAt = failAt;
    State().err = err;
    old_ = SetFileOps(&FaultOps());
  }
  ~ScopedFaults() {
    SetFileOps(old_);
    State().observer = nullptr;
  }
  bool Fired() const { return State().fired; }

 private:
  const TFileOps* old_;
};

}  // namespace filetest
