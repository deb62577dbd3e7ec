// The parameter commands as a user runs them: what they print, their exit codes and the
// configuration file they leave, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program.hpp"
#include "support/tempdir.hpp"
#include "support/tools.hpp"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Returns only the permission bits (07777 keeps setuid, setgid and sticky too), so a regular file
// stat reports as 0100600 compares as 0600; a failed stat gives 0, which no expected mode in these
// tests equals.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A temporary directory holding one configuration file "vaq.cfg".
class ConfigDir {
 public:
  // The members temp_, dir_ and file_ are ready before this body runs, and chmod comes after the
  // write, so the file ends with exactly the requested mode whatever the umask; 0600 unless a test
  // asks for another.
  explicit ConfigDir(const std::string& content, mode_t mode = 0600) {
    WriteFile(file_, content);
    ::chmod(file_.c_str(), mode);
  }
  const std::string& file() const { return file_; }
  const std::string& dir() const { return dir_; }
  // Every name in the directory (hidden ones included).
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // The directory iterator's order is unspecified; sorting lets the listing be compared with a
    // fixed vector.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  // Must stay declared before dir_ and file_: their initializers read temp_, and members are
  // initialized in declaration order.
  testsupport::TempDir temp_;
  std::string dir_ = temp_.str();
  std::string file_ = temp_ / "vaq.cfg";
};

// Callsign's value carries two leading spaces and one trailing space, so reads show trimming while
// changes must keep them; the file ends without a blank line after the last section.
const std::string kConfig =
    "# station settings\n"
    "[Auth]\n"
    "Callsign=  AB1CD \n"
    "Password=old\n"
    "\n"
    "[Manager]\n"
    "ManagerAddress=m.example.org\n"
    "ManagerPort=5100\n"
    "\n"
    "[Radio]\n"
    "Mode=VOX\n";

// Any leftover lock, backup or temporary entry beside the file makes a Names() comparison with
// this fail.
const std::vector<std::string> kOnlyConfig = {"vaq.cfg"};

}  // namespace

// Section and key names match regardless of case, getparam is accepted as another spelling, and a
// missing key or section still exits with 0.
TEST(ParamsProgram, GetParameterPrintsTheTrimmedValue) {
  ConfigDir cfg(kConfig);
  struct Row {
    std::vector<std::string> argv;
    std::string out;
  } rows[] = {
      {{"getparameter", "Auth", "Callsign"}, "AB1CD\n"},
      {{"getparam", "manager", "managerport"}, "5100\n"},
      {{"getparameter", "Auth", "NoSuchKey"}, ""},  // a missing key prints nothing
      {{"getparameter", "NoSection", "Callsign"}, ""},
  };
  for (auto& r : rows) {
    // The file name goes last as a positional argument; argv[2], the key, labels failures.
    r.argv.push_back(cfg.file());
    const ProgramRun run = RunVaq(r.argv);
    EXPECT_EQ(run.code, 0) << r.argv[2];
    EXPECT_EQ(run.out, r.out) << r.argv[2];
    EXPECT_EQ(run.err, "");
  }
  // The same file name given by the option.
  const ProgramRun run = RunVaq({"-c", cfg.file(), "getparameter", "Radio", "Mode"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "VOX\n");
  EXPECT_EQ(ReadFile(cfg.file()), kConfig);
  EXPECT_EQ(cfg.Names(), kOnlyConfig);
}

// The City row shows a new key landing after its section's last key and before the blank line; the
// Hours row shows a new section appended after one blank line.
TEST(ParamsProgram, ChangesGiveExactFiles) {
  // A change touches its own line only: the comment, the blank lines and every other line stay
  // byte for byte; a replaced value keeps its line's text up to the "=".
  const std::string head = "# station settings\n[Auth]\n";
  const std::string rest = "\n[Manager]\nManagerAddress=m.example.org\nManagerPort=5100\n\n[Radio]\nMode=VOX\n";
  struct Row {
    std::vector<std::string> argv;
    std::string expected;
  } rows[] = {
      {{"setparameter", "Auth", "Password", "n e w"},
       head + "Callsign=  AB1CD \nPassword=n e w\n" + rest},
      {{"setparameter", "auth", "City", "Łódź"},
       head + "Callsign=  AB1CD \nPassword=old\nCity=Łódź\n" + rest},
      {{"setparameter", "Hours", "Enabled", "yes"}, kConfig + "\n[Hours]\nEnabled=yes\n"},
      {{"setparameter", "Auth", "Password", ""}, head + "Callsign=  AB1CD \nPassword=\n" + rest},
      {{"clearparameter", "Auth", "Callsign"}, head + "Callsign=\nPassword=old\n" + rest},
      {{"delparameter", "Auth", "Password"}, head + "Callsign=  AB1CD \n" + rest},
      // The only key of a section: the empty section stays.
      {{"deleteparameter", "Radio", "Mode"},
       head + "Callsign=  AB1CD \nPassword=old\n\n[Manager]\nManagerAddress=m.example.org\n"
       "ManagerPort=5100\n\n[Radio]\n"},
      {{"setauthpass", "s3cret"}, head + "Callsign=  AB1CD \nPassword=s3cret\n" + rest},
      {{"setmanager", "sm.example.net", "4000"},
       head + "Callsign=  AB1CD \nPassword=old\n\n[Manager]\nManagerAddress=sm.example.net\n"
       "ManagerPort=4000\n\n[Radio]\nMode=VOX\n"},
  };
  for (auto& r : rows) {
    // A fresh directory per row, so every change starts from kConfig and rows cannot affect each
    // other.
    ConfigDir cfg(kConfig, 0600);
    r.argv.push_back(cfg.file());
    const ProgramRun run = RunVaq(r.argv);
    SCOPED_TRACE(r.argv[0] + " " + r.argv[1]);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(cfg.file()), r.expected);
    EXPECT_EQ(ModeOf(cfg.file()), 0600u);
    EXPECT_EQ(cfg.Names(), kOnlyConfig);  // no temporary file or folder left
  }
}

TEST(ParamsProgram, SetThenGetRoundTrip) {
  // The file's CR LF line ends are kept, and the new line gets them too.
  ConfigDir cfg("[Auth]\r\nPassword=x\r\n", 0640);
  // A tab and non-ASCII letters in a value are written and read back unchanged, and the file's
  // 0640 mode survives the rewrite.
  ASSERT_EQ(RunVaq({"setparameter", "Auth", "Description", "Żółw\tpod mostem", cfg.file()}).code, 0);
  const ProgramRun run = RunVaq({"getparameter", "Auth", "Description", cfg.file()});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "Żółw\tpod mostem\n");
  EXPECT_EQ(ReadFile(cfg.file()), "[Auth]\r\nPassword=x\r\nDescription=Żółw\tpod mostem\r\n");
  EXPECT_EQ(ModeOf(cfg.file()), 0640u);
}

// Ten separate processes each add a different key; if two of them read the same old file and the
// later write dropped the other's key, one getparameter below would print nothing.
TEST(ParamsProgram, TenParallelSetparametersLoseNothing) {
  ConfigDir cfg(kConfig);
  std::vector<ProgramRun> runs(10);
  {
    std::vector<std::thread> started;
    for (int i = 0; i < 10; ++i) {
      // i is captured by value and each thread writes only its own slot of runs, so the threads
      // share no written element; the joins end before runs is read.
      started.emplace_back([&, i] {
        runs[i] = RunVaq({"setparameter", "Radio", "Key" + std::to_string(i),
                          "v" + std::to_string(i), cfg.file()});
      });
    }
    for (std::thread& t : started) t.join();
  }
  for (const ProgramRun& run : runs) {
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "");
  }
  const std::string content = ReadFile(cfg.file());
  // rfind with position 0 is a starts-with test: the original text stays an unchanged prefix.
  EXPECT_EQ(content.rfind(kConfig, 0), 0u) << content;  // the new keys follow the last one
  for (int i = 0; i < 10; ++i) {
    const ProgramRun run = RunVaq({"getparameter", "Radio", "Key" + std::to_string(i), cfg.file()});
    EXPECT_EQ(run.out, "v" + std::to_string(i) + "\n") << content;
  }
  EXPECT_EQ(cfg.Names(), kOnlyConfig);
}

TEST(ParamsProgram, BrokenConfigurationGivesItsLineAndCode2) {
  struct Row {
    std::string content;
    std::string out;
  } rows[] = {
      {"[Auth]\nCallsign=A\nPassword=a\x01z\n", "ERROR: Invalid characters on text line 3\n"},
      {"\xEF\xBB\xBF[Auth]\r\n\r\nCallsign=\x1B[1m\r\n", "ERROR: Invalid characters on text line 3\n"},
      {"[Auth]\nCallsign=A\n[]\n", "ERROR: Wrong format on text line 3\n"},
      {"; head\n[ \t ]\n", "ERROR: Wrong format on text line 2\n"},
  };
  for (const auto& r : rows) {
    ConfigDir cfg(r.content);
    const ProgramRun run = RunVaq({"getparameter", "Auth", "Callsign", cfg.file()});
    EXPECT_EQ(run.code, 2) << r.out;
    EXPECT_EQ(run.out, r.out);
    // A change of the same file fails the same way and leaves it as it was.
    const ProgramRun set = RunVaq({"setparameter", "Auth", "Callsign", "B", cfg.file()});
    EXPECT_EQ(set.code, 2);
    EXPECT_EQ(set.out, r.out);
    // The change is refused before anything is written: the content and the directory listing are
    // as before.
    EXPECT_EQ(ReadFile(cfg.file()), r.content);
    EXPECT_EQ(cfg.Names(), kOnlyConfig);
  }
}

// Change commands report a missing file with code 3 and an "Error:" line, while getparameter uses
// code 2 and "ERROR: ... of opening file"; errno 2 appears in both.
TEST(ParamsProgram, MissingFile) {
  ConfigDir cfg(kConfig);
  const std::string missing = cfg.dir() + "/missing.cfg";
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"setparameter", "Auth", "Password", "x", missing},
           {"clearparameter", "Auth", "Password", missing},
           {"delparameter", "Auth", "Password", missing},
           {"setauthpass", "x", missing},
           {"setmanager", "h", "1", missing}}) {
    const ProgramRun run = RunVaq(argv);
    EXPECT_EQ(run.code, 3) << argv[0];
    EXPECT_EQ(run.out, "Error: error [2]: file \"" + missing + "\": No such file or directory\n") << argv[0];
  }
  const ProgramRun get = RunVaq({"getparameter", "Auth", "Password", missing});
  EXPECT_EQ(get.code, 2);
  EXPECT_EQ(get.out, "ERROR: error [2] of opening file \"" + missing + "\": No such file or directory\n");
  EXPECT_EQ(cfg.Names(), kOnlyConfig);  // nothing was created
}

TEST(ParamsProgram, ValueThatCouldNotBeReadBackIsRefused) {
  // Each value holds a line break or an escape byte, so written as is it would not read back as
  // the same single value; the last would read back as extra lines, one of them a new [Auth]
  // header.
  for (const std::string value : {"a\nb", "a\rb", "x\x1B[2J", "1\n[Auth]\nPassword=evil"}) {
    ConfigDir cfg(kConfig);
    const ProgramRun run = RunVaq({"setparameter", "Manager", "ManagerPort", value, cfg.file()});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "ERROR: Invalid characters in parameter \"ManagerPort\" of section \"Manager\"\n");
    EXPECT_EQ(ReadFile(cfg.file()), kConfig);
    EXPECT_EQ(cfg.Names(), kOnlyConfig);
  }
  // setmanager: a refused port leaves the address unchanged too (both go in one change).
  ConfigDir cfg(kConfig);
  // The port "1\n2" is refused, and the address given with it is not written either.
  const ProgramRun run = RunVaq({"setmanager", "new.example", "1\n2", cfg.file()});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(ReadFile(cfg.file()), kConfig);
  EXPECT_EQ(cfg.Names(), kOnlyConfig);
}

TEST(ParamsProgram, NameThatCouldNotBeReadBackIsRefused) {
  struct Row {
    std::vector<std::string> argv;
    std::string out;
  } rows[] = {
      {{"setparameter", "Auth", "Callsign=X", "v"},
       "ERROR: Invalid characters in parameter \"Callsign=X\" of section \"Auth\"\n"},
      {{"setparameter", "Auth]", "Callsign", "v"},
       "ERROR: Invalid characters in parameter \"Callsign\" of section \"Auth]\"\n"},
      {{"clearparameter", "Auth", ";Callsign"},
       "ERROR: Invalid characters in parameter \";Callsign\" of section \"Auth\"\n"},
      {{"setparameter", "Auth", "#Callsign", "v"},
       "ERROR: Invalid characters in parameter \"#Callsign\" of section \"Auth\"\n"},
  };
  for (auto& r : rows) {
    ConfigDir cfg(kConfig);
    r.argv.push_back(cfg.file());
    const ProgramRun run = RunVaq(r.argv);
    EXPECT_EQ(run.code, 2) << r.out;
    EXPECT_EQ(run.out, r.out);
    EXPECT_EQ(ReadFile(cfg.file()), kConfig);
    EXPECT_EQ(cfg.Names(), kOnlyConfig);
  }
}

// Meaningful for root too: a file without any write permission is refused for every caller.
TEST(ParamsProgram, ReadOnlyFileIsRefusedWithCode2AndKept) {
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"setparameter", "Auth", "Password", "x"},
           {"clearparameter", "Auth", "Password"},
           {"delparameter", "Auth", "Password"},
           {"setauthpass", "x"},
           {"setmanager", "h", "1"}}) {
    // Mode 0444 gives no write bit to anyone; errno 13 is the access error, reported with code 2,
    // and the mode stays 0444 afterwards.
    ConfigDir cfg(kConfig, 0444);
    std::vector<std::string> words = argv;
    words.push_back(cfg.file());
    const ProgramRun run = RunVaq(words);
    EXPECT_EQ(run.code, 2) << argv[0];
    EXPECT_EQ(run.out, "ERROR: error [13]: file \"" + cfg.file() + "\": Permission denied\n") << argv[0];
    EXPECT_EQ(ReadFile(cfg.file()), kConfig);
    EXPECT_EQ(ModeOf(cfg.file()), 0444u);
    EXPECT_EQ(cfg.Names(), kOnlyConfig);
  }
}

TEST(ParamsProgram, ReadOnlyDirectoryFailsWithCode2AndKeepsTheFile) {
  // Root may write into any directory: under root the program runs as the unprivileged account,
  // which owns the directory and the file.
  const std::optional<testsupport::TUser> user = testsupport::UnprivilegedUser();
  // The test is skipped only when running as root with no unprivileged account to run the program
  // as.
  VAQ_REQUIRE(::geteuid() != 0 || user,
              "root without the account \"nobody\" to run the program as");
  ConfigDir cfg(kConfig);
  testsupport::TRunOptions options;
  if (user) {
    // The account owns both the directory and the file, so only the 0500 directory mode can stop
    // it; options.user points into the optional, which outlives the run.
    ASSERT_EQ(::chown(cfg.dir().c_str(), user->uid, user->gid), 0);
    ASSERT_EQ(::chown(cfg.file().c_str(), user->uid, user->gid), 0);
    options.user = &*user;
  }
  ASSERT_EQ(::chmod(cfg.dir().c_str(), 0500), 0);
  // The file itself stays writable (0600); the directory gets 0700 back right after the run,
  // before any check, so the temporary directory can still be removed.
  const ProgramRun run = RunVaq({"setparameter", "Auth", "Password", "x", cfg.file()}, options);
  ::chmod(cfg.dir().c_str(), 0700);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out.rfind("ERROR: ", 0), 0u) << run.out;
  EXPECT_EQ(ReadFile(cfg.file()), kConfig);
  EXPECT_EQ(cfg.Names(), kOnlyConfig);
}

// Both a change and a deletion give code 2 with an "ERROR: " line, and the directory must stay
// empty with no new entry beside it.
TEST(ParamsProgram, FileThatCannotBeCopiedFailsWithCode2) {
  // A directory under the configuration's name: it exists, but is no file to copy.
  ConfigDir cfg(kConfig);
  const std::string folder = cfg.dir() + "/folder.cfg";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"setparameter", "Auth", "Password", "x", folder}, {"delparameter", "Auth", "Password", folder}}) {
    const ProgramRun run = RunVaq(argv);
    EXPECT_EQ(run.code, 2) << argv[0];
    EXPECT_EQ(run.out.rfind("ERROR: ", 0), 0u) << run.out;
  }
  EXPECT_EQ(cfg.Names(), (std::vector<std::string>{"folder.cfg", "vaq.cfg"}));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}
