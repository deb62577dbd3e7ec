// The program as a user runs it: exit codes and exactly what it prints.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "support/tempdir.hpp"

namespace {

// Every output of the program begins with this banner; its trailing newline lets the help and
// usage expectations be joined straight onto it.
const std::string kBanner = "VaqClient-console (Linux-amd64) revision 7312\n";

// Builds the exact standard output of a usage error: with a detail such as "Invalid time" the
// error line reads "ERROR: wrong command or flags or parameters: Invalid time", and with an empty
// detail the ": " is left out and the line ends after "parameters".
std::string UsageBlock(const std::string& detail) {
  return kBanner + "ERROR: wrong command or flags or parameters" +
         (detail.empty() ? "" : ": " + detail) +
         "\nCommand line format:\n  VaqClientConsole [flags ...] [command [parameters ...]]\n"
         "Use \"help\" command for full help\n";
}

}  // namespace

TEST(Program, HelpPrintsBannerAndHelpText) {
  // The help body is compared against a file in the source tree; the emptiness assert stops an
  // unreadable file from turning the check into a header-only comparison.
  const std::string help = ReadFile(std::string(VAQ_SOURCE_DIR) + "/tests/vaq/data/help_unix.txt");
  ASSERT_FALSE(help.empty());
  const std::string expected = kBanner +
                               "Site: www.example.org/\n"
                               "Origin: Vaq console builders\n"
                               "E-Mail: vaqconsole@example.org\n" +
                               help;
  // Each spelling of help, including "-h" followed by a command and "-u" before "help", must exit
  // 0, print the same text and write nothing to standard error; argv[0] labels a failing row.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"help"}, {"-h"}, {"-h", "run"}, {"--help"}, {"-u", "help"}}) {
    const ProgramRun r = RunVaq(argv);
    EXPECT_EQ(r.code, 0) << argv[0];
    EXPECT_EQ(r.out, expected) << argv[0];
    EXPECT_EQ(r.err, "");
  }
}

TEST(Program, UsageErrors) {
  struct Row {
    std::vector<std::string> argv;
    std::string detail;
  } rows[] = {
      {{}, ""},
      {{"nosuchword"}, ""},
      {{"-u", "-u", "run"}, "Multiple charset definitions"},
      {{"-w", "0", "run"}, "Invalid width value"},
      {{"-c", "x.cfg", "run", "y.cfg"}, "Ambiguous config file name"},
      {{"mutetemp", "xyz", "1"}, "Invalid time"},
      {{"serverid"}, ""},
      {{"-x"}, ""},
      {{"-o", "run"}, ""},  // no charset options -a/-o in the unix build
      {{"charsets"}, ""},   // nor charset commands
  };
  // Each row must exit with code 1 and print only the usage block; an empty argv is labelled "".
  for (const auto& r : rows) {
    const ProgramRun run = RunVaq(r.argv);
    EXPECT_EQ(run.code, 1) << (r.argv.empty() ? "" : r.argv[0]);
    EXPECT_EQ(run.out, UsageBlock(r.detail)) << (r.argv.empty() ? "" : r.argv[0]);
  }
}

TEST(Program, ServerIdPrintsOnlyTheId) {
  // First 22 characters: printf '%s' a@b.c | openssl md5 -binary | base64 | cut -c1-22
  const ProgramRun r = RunVaq({"serverid", "a@b.c"});
  EXPECT_EQ(r.code, 0);
  // The size is asserted first so that a short output fails here instead of reaching the substring
  // comparison; 22 characters are compared and the last is checked to be a newline.
  ASSERT_EQ(r.out.size(), 25u) << r.out;
  EXPECT_EQ(r.out.substr(0, 22), "XWDU4oBm3yVNVFL5LJEAkg");
  EXPECT_EQ(r.out.back(), '\n');
}

// Code 3, unlike code 1 for usage errors, marks a command that is accepted but not implemented;
// its message only has to appear somewhere in standard output.
TEST(Program, CommandsNotBuiltYetEndWithCode3) {
  testsupport::TempDir dir;
  // The written file's path is the parameter that "list" receives.
  const std::string cfg = dir.Write("vaq.cfg", "[Command]\nCommandEnabled=1\n");
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"audio"}, {"checkrate", "dev"}, {"list", cfg}}) {
    const ProgramRun r = RunVaq(argv);
    EXPECT_EQ(r.code, 3) << argv[0];
    EXPECT_NE(r.out.find("is not available yet"), std::string::npos) << r.out;
  }
}
