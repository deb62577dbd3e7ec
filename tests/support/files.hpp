// Helpers of the file tests: small file readers and writers, the shared temporary directory, and
// a file-operation table that makes one chosen call fail (and can watch the file system before
// every rename, link and unlink).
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
#include <vector>

#include "base/textfile.hpp"
#include "base/types.hpp"
#include "support/tempdir.hpp"

namespace filetest {

namespace fs = std::filesystem;

using testsupport::TempDir;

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

// Names in a directory (not recursive), sorted.
std::vector<std::string> Entries(const std::string& dir);

enum OpKind { kOpOpen, kOpClose, kOpRead, kOpWrite, kOpFsync, kOpFchmod, kOpFchown, kOpRename, kOpLink,
              kOpUnlink, kOpMkdir, kOpRmdir, kOpChmod, kOpCount };

const char* OpName(int k);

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

FaultState& State();

// The table that counts and fails calls as State() says.
const TFileOps& FaultOps();

// Installs the fault table for its lifetime.
class ScopedFaults {
 public:
  ScopedFaults(int failKind = -1, int failAt = 0, int err = EIO);
  ~ScopedFaults();
  bool Fired() const { return State().fired; }
  // Calls that change the file system (write, fsync, fchmod, fchown, rename, link, unlink, mkdir,
  // rmdir, chmod) and opens, counted since the table went in.
  int Changes() const;

 private:
  const TFileOps* old_;
};

// The message of the exception that f raises: E's own; "wrong class: " and the message for another
// standard exception; "no exception" when f returns.
template <class E = EKwaBase, class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong class: ") + e.what();
  }
  return "no exception";
}

}  // namespace filetest
