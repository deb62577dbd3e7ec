// The temporary directory of a test: made under $TMPDIR (or /tmp, or a given base) and removed
// with everything in it when the object goes.
#pragma once

#include <string>

#include "base/types.hpp"

namespace testsupport {

class TempDir {
 public:
  // Throws std::runtime_error when no directory can be made (a test must not go on without it).
  explicit TempDir(const char* base = nullptr);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& str() const { return fPath; }
  std::string operator/(const std::string& name) const { return fPath + "/" + name; }
  UStr u() const { return Utf8ToU(fPath); }
  UStr u(const std::string& name) const { return Utf8ToU(fPath + "/" + name); }
  // Writes the bytes into the file `name` (replacing it) and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string fPath;
};

}  // namespace testsupport
