/*
 * Finds the outside programs the tests run and words the message for a missing one; InCi reads CI
 * anew at each call.
 */
#include "support/tools.hpp"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>

namespace testsupport {

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::string FindTool(const std::string& name) {
  if (name.empty()) return {};
  // A name with a slash is only checked for execute permission, never searched for.
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  // With no PATH a default list is used; /usr/sbin and /sbin are always appended, so PATH
  // "/usr/bin" is searched as "/usr/bin", "/usr/sbin", "/sbin".
  std::istringstream dirs(std::string(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin") +
                          ":/usr/sbin:/sbin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty entry, as from "::", is skipped rather than taken as the current directory.
    if (dir.empty()) continue;
    const std::string full = dir + "/" + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

std::string MissingToolText(const std::string& name) {
  // The Debian packages that bring the tools (the Makefile's test packages).
  static const std::map<std::string, std::string> packages = {
      {"python3", "python3"},        {"sox", "sox"},         {"microsocks", "microsocks"},
      {"danted", "dante-server"},    {"tinyproxy", "tinyproxy"}, {"openssl", "openssl"},
      {"md5sum", "coreutils"},       {"base64", "coreutils"}, {"cmp", "diffutils"},
      {"iconv", "libc-bin"},         {"pulseaudio", "pulseaudio"},
      {"pactl", "pulseaudio-utils"}, {"pacat", "pulseaudio-utils"},
      {"parecord", "pulseaudio-utils"}, {"paplay", "pulseaudio-utils"},
  };
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name stays;
  // "/usr/bin/sox" gives "sox".
  const std::string base = name.substr(name.rfind('/') + 1);
  std::string text = base + " is not installed";
  const auto it = packages.find(base);
  if (it != packages.end()) text += " (Debian package " + it->second + ")";
  return text;
}

}  // namespace testsupport
