/*
 * Wraps each file operation of the code under test so that it first passes through Hit, which
 * counts the call in the one static FaultState, tells the observer about renames, links and
 * unlinks, and decides whether this call is the one to fail; calls that are not failed go on to
 * the default table. ScopedFaults resets that state, sets the fault, installs the table and puts
 * the previous table back when it ends. Since the state is shared, a second ScopedFaults wipes the
 * counts and fault of the first.
 */
#include "support/files.hpp"

#include <algorithm>

namespace filetest {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The names follow OpKind in order (13 of each), so k must lie in 0..kOpCount-1; nothing checks
// the range.
const char* OpName(int k) {
  static const char* names[] = {"open",  "close",  "read",   "write", "fsync", "fchmod", "fchown",
                                "rename", "link", "unlink", "mkdir", "rmdir", "chmod"};
  return names[k];
}

FaultState& State() {
  static FaultState s;
  return s;
}

namespace {

// The observer runs before the real operation, so it sees the file system as it was. Only calls of
// failKind advance seen: with failKind kOpWrite and failAt 3, the third write fails and every
// later one goes through because fired is set. With failAt 0 nothing fails, since seen is at least
// 1 once it is compared.
bool Hit(int kind) {
  FaultState& s = State();
  ++s.calls[kind];
  if ((kind == kOpRename || kind == kOpLink || kind == kOpUnlink) && s.observer) s.observer(kind);
  if (kind != s.failKind || s.fired) return false;
  if (++s.seen != s.failAt) return false;
  s.fired = true;
  // Set here so that every lambda that returns -1 leaves err in errno for the caller.
  errno = s.err;
  return true;
}

}  // namespace

const TFileOps& FaultOps() {
  static const TFileOps ops = {
      [](const char* p, int f, mode_t m) { return Hit(kOpOpen) ? -1 : DefaultFileOps().open(p, f, m); },
      [](int fd) {
        if (Hit(kOpClose)) {
          DefaultFileOps().close(fd);  // the descriptor is gone either way, as with a real close error
          // The real close may change errno, so the chosen error is set again after it.
          errno = State().err;
          return -1;
        }
        return DefaultFileOps().close(fd);
      },
      [](int fd, void* b, size_t n) -> ssize_t {
        if (Hit(kOpRead)) return -1;
        ssize_t r = DefaultFileOps().read(fd, b, n);
        // Only reads that returned bytes are recorded; end of file and errors add nothing.
        if (r > 0) State().readSizes.push_back(size_t(r));
        return r;
      },
      [](int fd, const void* b, size_t n) -> ssize_t {
        if (Hit(kOpWrite)) {
          // The failed write still sets errno to err, but reports 0 bytes instead of -1.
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

ScopedFaults::ScopedFaults(int failKind, int failAt, int err) {
  // Clears the counts, seen, fired, the observer and the recorded sizes left by an earlier use.
  State() = FaultState();
  State().failKind = failKind;
  State().failAt = failAt;
  State().err = err;
  old_ = SetFileOps(&FaultOps());
}

ScopedFaults::~ScopedFaults() {
  SetFileOps(old_);
  // Clearing the observer releases whatever it captured, because the static state outlives this
  // object.
  State().observer = nullptr;
}

// Counts every kind except close and read.
int ScopedFaults::Changes() const {
  int n = 0;
  for (int k : {kOpOpen, kOpWrite, kOpFsync, kOpFchmod, kOpFchown, kOpRename, kOpLink, kOpUnlink,
                kOpMkdir, kOpRmdir, kOpChmod})
    n += State().calls[k];
  return n;
}

}  // namespace filetest
