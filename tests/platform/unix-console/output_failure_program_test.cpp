// A standard output that cannot take the program's output: the run never ends with 0, and standard
// error says why.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/program.hpp"

namespace {

using filetest::TempDir;

const std::string kFullMessage =
    "Error: error [28] of writing file \"standard output\": No space left on device\n";

// Standard output is /dev/full; env changes the environment ("NAME=value").
testsupport::TRunOptions ToDevFull(std::vector<std::string> env = {}) {
  testsupport::TRunOptions options;
  options.env = std::move(env);
  options.stdoutPath = "/dev/full";
  return options;
}

}  // namespace

TEST(OutputFailure, FullStandardOutputEndsWithCode3) {
  TempDir dir;
  const std::string cfg = dir / "vaq.cfg";
  filetest::WriteAll(cfg, "[Auth]\nCallsign=AB1CD\n");
  const std::vector<std::vector<std::string>> commands = {
      {"help"},
      {"-u", "help"},
      {"getparameter", "Auth", "Callsign", cfg},
      {"serverid", "a@b.c"},
      {"audio"},  // its error line cannot be written either
  };
  for (const auto& argv : commands) {
    const ProgramRun r = RunVaq(argv, ToDevFull());
    EXPECT_EQ(r.code, 3) << argv[0] << " " << argv.back();
    EXPECT_EQ(r.err, kFullMessage) << argv[0];
  }
  // Under the C locale too (the help used to fail there for another reason).
  const ProgramRun r = RunVaq({"help"}, ToDevFull({"LANG=C"}));
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, kFullMessage);
}

// A command that already failed keeps its own code; the lost output is still reported.
TEST(OutputFailure, FailedCommandKeepsItsCode) {
  TempDir dir;
  const ProgramRun missing = RunVaq({"getparameter", "Auth", "Callsign", dir / "none.cfg"}, ToDevFull());
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, kFullMessage);
  const ProgramRun usage = RunVaq({"nosuchword"}, ToDevFull());
  EXPECT_EQ(usage.code, 1);
  EXPECT_EQ(usage.err, kFullMessage);
}

// Commands that print nothing lose nothing on a full output.
TEST(OutputFailure, NothingToWriteIsNoFailure) {
  TempDir dir;
  const std::string cfg = dir / "vaq.cfg";
  filetest::WriteAll(cfg, "[Auth]\nCallsign=\n");
  ProgramRun r = RunVaq({"getparameter", "Auth", "Callsign", cfg}, ToDevFull());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  r = RunVaq({"setparameter", "Auth", "Callsign", "AB1CD", cfg}, ToDevFull());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(filetest::ReadAll(cfg), "[Auth]\nCallsign=AB1CD\n");
}
