// Outside tools of the tests (python3, sox, the proxies, ...) and conditions a test needs. Under
// CI (CI=true in the environment) a test whose tool or condition is missing fails, so that a
// machine without it cannot pass by skipping; elsewhere it is skipped with a message naming what
// is missing.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// True when the environment says CI=true.
bool InCi();

// The full path of an executable: a name with a "/" as it stands, else searched in PATH and then
// in /usr/sbin and /sbin (daemons live there). Empty when not found.
std::string FindTool(const std::string& name);

// "sox is not installed (Debian package sox)" and the like.
std::string MissingToolText(const std::string& name);

}  // namespace testsupport

// Ends the test unless `condition` holds: a failure under CI, a skip elsewhere. Only in a test
// body or a fixture's SetUp (it returns from the function it stands in).
#define VAQ_REQUIRE(condition, why)                                         \
  do {                                                                      \
    if (!(condition)) {                                                     \
      if (::testsupport::InCi()) {                                          \
        FAIL() << (why) << " (required under CI=true)";                     \
      } else {                                                              \
        GTEST_SKIP() << (why);                                              \
      }                                                                     \
    }                                                                       \
  } while (0)

// Ends the test unless the outside tool is there (see VAQ_REQUIRE).
#define VAQ_REQUIRE_TOOL(name) \
  VAQ_REQUIRE(!::testsupport::FindTool(name).empty(), ::testsupport::MissingToolText(name))
