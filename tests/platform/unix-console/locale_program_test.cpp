// The program in the locales a daemon, a cron job or a fresh system gives it: every command works,
// whatever the locale, and prints in the charset of the locale in effect.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/program.hpp"

namespace {

using filetest::TempDir;

std::string ExpectedHelp() {
  return "VaqClient-console (Linux-amd64) revision 7312\n"
         "Site: www.example.org/\n"
         "Origin: Vaq console builders\n"
         "E-Mail: vaqconsole@example.org\n" +
         ReadFile(std::string(VAQ_SOURCE_DIR) + "/tests/vaq/data/help_unix.txt");
}

// Options that change the program's environment: "NAME=value" sets, "NAME" removes.
testsupport::TRunOptions WithEnv(std::vector<std::string> env) {
  testsupport::TRunOptions options;
  options.env = std::move(env);
  return options;
}

struct LocaleRow {
  const char* what;
  testsupport::TRunOptions setup;
};

// Locales whose codeset is the C locale's (ASCII): C and POSIX however they are named, a locale
// name without a codeset that a fresh system does not have, one that is not installed at all, and
// none.
const std::vector<LocaleRow> kCLocales = {
    {"LANG=C", WithEnv({"LANG=C"})},
    {"LANG=POSIX", WithEnv({"LANG=POSIX"})},
    {"LC_ALL=C over LANG=C.UTF-8", WithEnv({"LC_ALL=C"})},
    {"LC_CTYPE=POSIX", WithEnv({"LANG", "LC_CTYPE=POSIX"})},
    {"LANG=xx_YY.UTF-8 (not installed)", WithEnv({"LANG=xx_YY.UTF-8"})},
    {"no locale variable", WithEnv({"LANG"})},
    {"LANG empty", WithEnv({"LANG="})},
};

const std::string kConfig = "[Auth]\nCallsign=  AB1CD \nCity=Z\xC3\xBCrich\n";

}  // namespace

TEST(LocaleProgram, HelpWorksInEveryLocale) {
  const std::string expected = ExpectedHelp();
  ASSERT_GT(expected.size(), 200u);
  std::vector<LocaleRow> rows = kCLocales;
  rows.push_back({"LANG=en_US", WithEnv({"LANG=en_US"})});
  rows.push_back({"LANG=C.UTF-8", {}});
  for (const LocaleRow& row : rows) {
    const ProgramRun r = RunVaq({"help"}, row.setup);
    EXPECT_EQ(r.code, 0) << row.what;
    EXPECT_EQ(r.out, expected) << row.what;
    EXPECT_EQ(r.err, "") << row.what;
  }
}

TEST(LocaleProgram, GetParameterWorksInEveryLocale) {
  TempDir dir;
  const std::string cfg = dir / "vaq.cfg";
  filetest::WriteAll(cfg, kConfig);
  std::vector<LocaleRow> rows = kCLocales;
  rows.push_back({"LANG=en_US", WithEnv({"LANG=en_US"})});
  for (const LocaleRow& row : rows) {
    const ProgramRun r = RunVaq({"getparameter", "Auth", "Callsign", cfg}, row.setup);
    EXPECT_EQ(r.code, 0) << row.what;
    EXPECT_EQ(r.out, "AB1CD\n") << row.what;
    EXPECT_EQ(r.err, "") << row.what;
  }
  // A character that the locale's charset lacks is shown as "?"; -u writes UTF-8 in any locale.
  for (const LocaleRow& row : kCLocales) {
    ProgramRun r = RunVaq({"getparameter", "Auth", "City", cfg}, row.setup);
    EXPECT_EQ(r.code, 0) << row.what;
    EXPECT_EQ(r.out, "Z?rich\n") << row.what;
    r = RunVaq({"-u", "getparameter", "Auth", "City", cfg}, row.setup);
    EXPECT_EQ(r.code, 0) << row.what;
    EXPECT_EQ(r.out, "Z\xC3\xBCrich\n") << row.what;
  }
  const ProgramRun utf8 = RunVaq({"getparameter", "Auth", "City", cfg});
  EXPECT_EQ(utf8.code, 0);
  EXPECT_EQ(utf8.out, "Z\xC3\xBCrich\n");
  EXPECT_EQ(filetest::ReadAll(cfg), kConfig);
}

// In the C locale a file name reaches the system byte for byte as the command line gave it.
TEST(LocaleProgram, NonAsciiFileNamesInTheCLocale) {
  TempDir dir;
  const std::string cfg = dir / "Z\xC3\xBCrich \xFF.cfg";
  for (const LocaleRow& row : kCLocales) {
    filetest::WriteAll(cfg, kConfig);
    ProgramRun r = RunVaq({"getparameter", "Auth", "Callsign", cfg}, row.setup);
    EXPECT_EQ(r.code, 0) << row.what << ": " << r.out;
    EXPECT_EQ(r.out, "AB1CD\n") << row.what;
    r = RunVaq({"setparameter", "Auth", "Password", "p", cfg}, row.setup);
    EXPECT_EQ(r.code, 0) << row.what << ": " << r.out;
    EXPECT_EQ(filetest::ReadAll(cfg), kConfig + "Password=p\n") << row.what;
    EXPECT_EQ(filetest::Entries(dir.str()), std::vector<std::string>{"Z\xC3\xBCrich \xFF.cfg"});
  }
}
