/*
 * Makes a uniquely named directory with mkdtemp under a given base, $TMPDIR or /tmp, and on
 * destruction gives back owner permissions throughout the tree before removing it whole, so a test
 * that locked parts of it leaves nothing behind.
 */
#include "support/tempdir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace testsupport {

TempDir::TempDir(const char* base) {
  std::string root;
  if (base != nullptr) {
    root = base;
  } else {
    const char* env = std::getenv("TMPDIR");
    root = env != nullptr && *env != '\0' ? env : "/tmp";
  }
  // mkdtemp fills in the six X's in place, so the path is read from tmpl only after it succeeds.
  std::string tmpl = root + "/vaq-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary directory in " + root + ": " +
                             std::strerror(errno));
  fPath = tmpl;
}

TempDir::~TempDir() {
  // A test may have taken the write or search permission away: give it back first.
  std::error_code ec;
  ::chmod(fPath.c_str(), 0700);
  // Errors land in ec instead of being thrown; unreadable directories are skipped, and any failed
  // step ends the walk, though remove_all still runs.
  for (auto it = std::filesystem::recursive_directory_iterator(
           fPath, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are left alone so that chmod never reaches a target outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(fPath, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::string path = *this / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return path;
}

}  // namespace testsupport
