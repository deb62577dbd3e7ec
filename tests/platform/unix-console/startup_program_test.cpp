// The start-up of the program as a user meets it: the configuration file is read, the commands
// that print a resolved value print it, and every start-up check ends the run with its exit code
// and its text. Secrets of the configuration never appear in any output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/program.hpp"

namespace {

using filetest::TempDir;

// The directory of the program, as the program itself finds it.
std::string ProgramDir() {
  return std::filesystem::canonical(VAQ_TEST_PROGRAM).parent_path().string();
}

// A configuration: sections in order, each with its keys in order; a key with the value
// kRemove is left out.
const std::string kRemove = "\x01remove";
using TKeys = std::vector<std::pair<std::string, std::string>>;
using TConfig = std::vector<std::pair<std::string, TKeys>>;

std::string ConfigText(const TConfig& config) {
  std::string text;
  for (const auto& [section, keys] : config) {
    text += "[" + section + "]\n";
    for (const auto& [key, value] : keys) {
      if (value != kRemove) text += key + "=" + value + "\n";
    }
    text += "\n";
  }
  return text;
}

// Sets (or adds) one key of a configuration.
void SetKey(TConfig& config, const std::string& section, const std::string& key,
            const std::string& value) {
  for (auto& [name, keys] : config) {
    if (name != section) continue;
    for (auto& kv : keys) {
      if (kv.first == key) {
        kv.second = value;
        return;
      }
    }
    keys.emplace_back(key, value);
    return;
  }
  config.push_back({section, {{key, value}}});
}

// A row that passes every start-up check: the client run that follows them is stopped by a radio
// line that cannot be made (the radio check comes right after the start-up checks), so that the
// run ends at once with code 2 after the banner.
constexpr int kPassesStartup = -1;
const std::string kBadRadioLine = "XYZ";

// A run that passes every start-up check, with everything it writes inside `dir`. The
// passwords are the secrets that no output may show.
TConfig GoodConfig(const std::string& dir) {
  return {
      {"Auth",
       {{"Callsign", "TE5T"},
        {"OperatorName", "Tester"},
        {"EMailAddress", "tester@example.org"},
        {"City", "Testtown"},
        {"Country", "Testland"},
        {"Password", "Sekr1tStatic"},
        {"DynamicPassword", "Sekr1tDynamic"},
        {"BandChannel", "PMR446 CH1"},
        {"CharsetName", "UTF-8"}}},
      {"Internet", {{"ProxyUsername", "proxyuser"}, {"ProxyPassword", "Sekr1tProxy"}}},
      {"Server", {{"ServerAddress", "127.0.0.1"}, {"ServerPort", "47001"}}},
      {"Manager", {{"DynamicPasswordMode", "NO"}}},
      {"System",
       {{"CharsetName", "UTF-8"}, {"WriteDir", dir + "/work"}, {"LogFile", dir + "/vaq.log"}}},
      {"Command", {{"CommandEnabled", "0"}}},
  };
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(work_); }

  std::string Write(const TConfig& config) const {
    filetest::WriteAll(cfg_, ConfigText(config));
    return cfg_;
  }
  ProgramRun Run(std::vector<std::string> words, const TConfig& config) const {
    words.push_back(Write(config));
    return RunVaq(words);
  }

  TempDir temp_;
  const std::string dir_ = temp_.str();
  const std::string work_ = dir_ + "/work";
  const std::string cfg_ = dir_ + "/vaq.cfg";
};

void ExpectNoSecret(const ProgramRun& r, const std::string& what) {
  for (const std::string& out : {r.out, r.err}) {
    EXPECT_EQ(out.find("Sekr1t"), std::string::npos) << what << ": " << out;
  }
}

}  // namespace

TEST_F(Startup, MissingConfigurationFileEndsWithCode2) {
  // A name on the command line, with -c, and a relative one (taken from the program directory).
  const std::string missing = dir_ + "/nosuch.cfg";
  struct Row {
    std::vector<std::string> argv;
    std::string path;
  } rows[] = {
      {{"run", missing}, missing},
      {{"-c", missing, "commandport"}, missing},
      {{"logfilename", missing}, missing},
      {{"list", missing}, missing},
      {{"commandport", "surely-missing-vaq.cfg"}, ProgramDir() + "/surely-missing-vaq.cfg"},
  };
  for (const Row& row : rows) {
    const ProgramRun r = RunVaq(row.argv);
    EXPECT_EQ(r.code, 2) << row.argv[0];
    EXPECT_EQ(r.out, "ERROR: Configuration file \"" + row.path + "\" not found\n") << row.argv[0];
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Startup, UnreadableConfigurationFileEndsWithCode2) {
  filetest::WriteAll(cfg_, "[Auth]\nCallsign=TE5T\n[ ]\nPassword=Sekr1tStatic\n");
  ProgramRun r = RunVaq({"commandport", cfg_});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "ERROR: Wrong format on text line 3\n");
  // An unknown system charset is an error of the reader too; the file-name commands do not
  // check it.
  filetest::WriteAll(cfg_, "[System]\nCharsetName=nosuch\n");
  r = RunVaq({"commandport", cfg_});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "ERROR: parameter [System].CharsetName: Invalid or unknown charset name: NOSUCH\n");
  r = RunVaq({"logfilename", cfg_});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, ProgramDir() + "/vaqclient.log\n");
}

TEST_F(Startup, CommandsPrintWhatTheConfigurationResolvesTo) {
  const std::string exeDir = ProgramDir();
  struct Row {
    std::string what;
    std::map<std::string, std::string> system;   // keys of [System]
    std::map<std::string, std::string> command;  // keys of [Command]
    std::map<std::string, std::string> want;     // command word -> printed line
  } rows[] = {
      // An [Auth] without any value is fine: these commands run none of the checks.
      {"defaults",
       {{"WriteDir", work_}},
       {},
       {{"logfilename", exeDir + "/vaqclient.log"},
        {"dynpassfilename", work_ + "/dynpass1.dat"},
        {"backupfilename", work_ + "/backupserver1.dat"},
        {"commandport", "10022"},
        {"amplitudeport", "10020"}}},
      // The log file is taken from the program directory, the data files from the working
      // directory.
      {"relative names",
       {{"WriteDir", work_},
        {"LogFile", "logs/a.log"},
        {"DynamicPasswordFileName", "sub/d.dat"},
        {"BackupServersFileName", "b.dat"}},
       {{"CommandPort", "47022"}, {"AmplitudePort", "47020"}},
       {{"logfilename", exeDir + "/logs/a.log"},
        {"dynpassfilename", work_ + "/sub/d.dat"},
        {"backupfilename", work_ + "/b.dat"},
        {"commandport", "47022"},
        {"amplitudeport", "47020"}}},
      {"absolute names",
       {{"WriteDir", work_},
        {"LogFile", dir_ + "/x.log"},
        {"DynamicPasswordFileName", dir_ + "/d.dat"},
        {"BackupServersFileName", dir_ + "/b.dat"}},
       {{"CommandPort", "0"}, {"AmplitudePort", "70000"}},  // invalid: the defaults
       {{"logfilename", dir_ + "/x.log"},
        {"dynpassfilename", dir_ + "/d.dat"},
        {"backupfilename", dir_ + "/b.dat"},
        {"commandport", "10022"},
        {"amplitudeport", "10020"}}},
      // Without WriteDir the program directory is the working directory.
      {"no working directory",
       {},
       {},
       {{"dynpassfilename", exeDir + "/dynpass1.dat"},
        {"backupfilename", exeDir + "/backupserver1.dat"}}},
  };
  const std::map<std::string, std::vector<std::string>> aliases = {
      {"commandport", {"cmdport", "portcommand", "portcmd"}},
      {"amplitudeport", {"portamplitude", "portamp", "ampport"}},
      {"backupfilename", {"backupserverfilename"}},
      {"dynpassfilename",
       {"dynpasswordfilename", "dynamicpassfilename", "dynamicpasswordfilename"}},
  };
  for (const Row& row : rows) {
    TConfig config = {{"Auth", {}}, {"System", {{"CharsetName", "UTF-8"}}}, {"Command", {}}};
    for (const auto& [k, v] : row.system) SetKey(config, "System", k, v);
    for (const auto& [k, v] : row.command) SetKey(config, "Command", k, v);
    Write(config);
    for (const auto& [word, line] : row.want) {
      std::vector<std::string> words = {word};
      if (auto it = aliases.find(word); it != aliases.end()) {
        words.insert(words.end(), it->second.begin(), it->second.end());
      }
      for (const std::string& w : words) {
        const ProgramRun r = RunVaq({w, cfg_});
        EXPECT_EQ(r.code, 0) << row.what << ", " << w << ": " << r.out;
        EXPECT_EQ(r.out, line + "\n") << row.what << ", " << w;
        EXPECT_EQ(r.err, "");
      }
    }
    // -c names the file as well.
    const ProgramRun r = RunVaq({"-c", cfg_, "commandport"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, row.want.count("commandport") ? row.want.at("commandport") + "\n"
                                                  : "10022\n");
  }
  // The file-name commands write nothing: the working directory stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(work_));
}

TEST_F(Startup, EachStartupCheckEndsWithItsCodeAndText) {
  const std::string noDir = dir_ + "/no/such/dir";
  struct Row {
    std::string what;
    std::vector<std::string> words;
    std::vector<std::tuple<std::string, std::string, std::string>> keys;  // section, key, value
    int code;
    std::string out;  // the whole output, or its start when `prefix`
    bool prefix = false;
  } rows[] = {
      // Account values: each effective value needs a word character.
      {"no callsign", {"debug"}, {{"Auth", "Callsign", kRemove}, {"Auth", "OperatorName", " "}},
       2,
       "ERROR: Config: Effective [Auth].Callsign & [Auth].OperatorName: Callsign and operator "
       "name are empty or wrong: \"\"\n"},
      {"callsign without word characters", {"run"},
       {{"Auth", "Callsign", "!!"}, {"Auth", "OperatorName", "--"}}, 2,
       "ERROR: Config: Effective [Auth].Callsign & [Auth].OperatorName: Callsign and operator "
       "name are empty or wrong: \"!!, --\"\n"},
      {"operator name alone is enough", {"debug"}, {{"Auth", "Callsign", kRemove}}, kPassesStartup,
       "VaqClient-console", true},
      {"no city", {"debug"}, {{"Auth", "City", kRemove}}, 2,
       "ERROR: Config: Effective [Auth].City & [Auth].CityPart: City and city part are empty or "
       "wrong: \"\"\n"},
      {"city part alone is enough", {"debug"},
       {{"Auth", "City", kRemove}, {"Auth", "CityPart", "Old Town"}}, kPassesStartup,
       "VaqClient-console", true},
      {"no country", {"debug"}, {{"Auth", "Country", "</NN>"}}, 2,
       "ERROR: Config: Effective [Auth].Country: Country is empty or wrong: \"\"\n"},
      {"no e-mail address", {"debug"}, {{"Auth", "EMailAddress", kRemove}}, 2,
       "ERROR: Config: Effective [Auth].EMailAddress: E-mail address is empty or wrong: \"\"\n"},
      {"no password", {"debug"}, {{"Auth", "Password", kRemove}}, 2,
       "ERROR: Config: Effective [Auth].Password: static password is empty or wrong: \"\"\n"},
      // A password that fails is not shown.
      {"password with a word character", {"debug"}, {{"Auth", "Password", "Sekr1t!"}}, kPassesStartup,
       "VaqClient-console", true},
      {"password of marks only", {"debug"}, {{"Auth", "Password", "#!?"}}, 2,
       "ERROR: Config: Effective [Auth].Password: static password is empty or wrong: "
       "(not shown)\n"},
      {"no band and channel", {"debug"}, {{"Auth", "BandChannel", kRemove}}, 2,
       "ERROR: Config: Effective [Auth].BandChannel: Band & Channel is empty or wrong: \"\"\n"},
      {"a crosslink needs no band", {"debug"},
       {{"Auth", "BandChannel", kRemove}, {"Auth", "ClientType", "CROSSLINK"}}, kPassesStartup,
       "VaqClient-console", true},
      // Server.
      {"no server address", {"debug"}, {{"Server", "ServerAddress", kRemove}}, 2,
       "ERROR: Config: [Server].ServerAddress: Vaq server address is not defined\n"},
      {"no server port", {"run"}, {{"Server", "ServerPort", "0"}}, 2,
       "ERROR: Config: [Server].ServerPort: Vaq server port is not defined\n"},
      {"forced backup server without address", {"debug"},
       {{"Server", "BackupServerMode", "FORCED"}}, 2,
       "ERROR: Config: [Server].ForcedBackupServerAddress: Forced backup server address is not "
       "defined\n"},
      {"forced backup server without port", {"debug"},
       {{"Server", "BackupServerMode", "FORCED"},
        {"Server", "ForcedBackupServerAddress", "backup.example.org"}},
       2,
       "ERROR: Config: [Server].ForcedBackupServerPort: Forced backup server port is not "
       "defined\n"},
      // System Manager: no built-in host.
      {"dynamic passwords without manager", {"debug"},
       {{"Manager", "DynamicPasswordMode", "YES"}}, 2,
       "ERROR: Config: [Manager].ManagerAddress: VaqSystemManager address is not defined\n"},
      {"dynamic passwords by default", {"run"}, {{"Manager", "DynamicPasswordMode", kRemove}}, 2,
       "ERROR: Config: [Manager].ManagerAddress: VaqSystemManager address is not defined\n"},
      {"soft dynamic passwords", {"debug"}, {{"Manager", "DynamicPasswordMode", "SOFT"}}, 2,
       "ERROR: Config: [Manager].ManagerAddress: VaqSystemManager address is not defined\n"},
      {"dynamic passwords with manager", {"debug"},
       {{"Manager", "DynamicPasswordMode", "YES"},
        {"Manager", "ManagerAddress", "manager.example.org"}},
       kPassesStartup, "VaqClient-console", true},
      {"register needs the manager always", {"register"}, {}, 2,
       "ERROR: Config: [Manager].ManagerAddress: VaqSystemManager address is not defined\n"},
      // Proxy: only when Quenlar lets the proxy type count.
      {"proxy without address", {"debug"},
       {{"Internet", "Quenlar", "1"}, {"Internet", "ProxyType", "HTTP"}}, 2,
       "ERROR: Config: [Internet]: Proxy server address is not defined\n"},
      {"socks proxy without port", {"debug"},
       {{"Internet", "Quenlar", "1"},
        {"Internet", "ProxyType", "SOCKS5"},
        {"Internet", "ProxyAddress", "proxy.example.org"}},
       2, "ERROR: Config: [Internet]: Proxy server port is not defined\n"},
      {"proxy ignored without Quenlar", {"debug"}, {{"Internet", "ProxyType", "SOCKS4"}}, kPassesStartup,
       "VaqClient-console", true},
      // Working directory.
      {"working directory missing", {"debug"}, {{"System", "WriteDir", noDir}}, 18,
       "ERROR: Checking write permissions for working directory \"" + noDir +
           "\": No such file or directory\n"},
      {"write check skipped", {"register"},
       {{"System", "WriteDir", noDir}, {"Manager", "ManagerAddress", "m.example.org"}}, 3,
       "Error: Command \"register\" is not available yet", true},
      // Command channel.
      {"daemon command with the channel off", {"list"}, {}, 35,
       "ERROR: Command channel is disabled in section [Command] of configuration file"},
      {"equal ports", {"run"},
       {{"Command", "CommandEnabled", "1"},
        {"Command", "AmplitudeEnabled", "1"},
        {"Command", "CommandPort", "47022"},
        {"Command", "AmplitudePort", "47022"}},
       35, "ERROR: Command port and amplitude port are equal in section [Command]\n"},
      {"equal ports of a channel that is off", {"debug"},
       {{"Command", "CommandEnabled", "1"},
        {"Command", "CommandPort", "47022"},
        {"Command", "AmplitudePort", "47022"}},
       kPassesStartup, "VaqClient-console", true},
      // Log file (only for the commands that log to it).
      {"log directory missing", {"run"}, {{"System", "LogFile", noDir + "/vaq.log"}}, 6,
       "ERROR: Checking write permissions for LOG directory: " + noDir +
           ": No such file or directory\n"},
      {"debug does not log", {"debug"}, {{"System", "LogFile", noDir + "/vaq.log"}}, kPassesStartup,
       "VaqClient-console", true},
  };
  for (Row& row : rows) {
    if (row.out.ends_with("of configuration file")) row.out += " \"" + cfg_ + "\"\n";
    TConfig config = GoodConfig(dir_);
    for (const auto& [section, key, value] : row.keys) SetKey(config, section, key, value);
    const bool passes = row.code == kPassesStartup;
    if (passes) SetKey(config, "Radio", "PTT", kBadRadioLine);
    const ProgramRun r = Run(row.words, config);
    EXPECT_EQ(r.code, passes ? 2 : row.code) << row.what << ": " << r.out;
    if (passes) {
      EXPECT_NE(r.out.find("\nERROR: PTT: "), std::string::npos) << row.what << ": " << r.out;
    }
    if (row.prefix) {
      EXPECT_EQ(r.out.substr(0, row.out.size()), row.out) << row.what << ": " << r.out;
    } else {
      EXPECT_EQ(r.out, row.out) << row.what;
    }
    EXPECT_EQ(r.err, "") << row.what;
    ExpectNoSecret(r, row.what);
  }
}

TEST_F(Startup, ChecksThatPassLeaveNothingBehind) {
  // The write probes are removed again; the log file is created (empty) for a run that logs.
  TConfig config = GoodConfig(dir_);
  SetKey(config, "Radio", "PTT", kBadRadioLine);
  const ProgramRun r = Run({"run"}, config);
  EXPECT_EQ(r.code, 2) << r.out;
  ExpectNoSecret(r, "run");
  ExpectNoSecret({0, filetest::ReadAll(dir_ + "/vaq.log"), ""}, "run log");
  EXPECT_EQ(filetest::Entries(work_), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/vaq.log"));
}

TEST_F(Startup, LegacyBackupServerFileIsMovedIntoTheBackupServersFile) {
  const std::string legacy = work_ + "/backupserver.dat";
  const std::string current = work_ + "/backupserver1.dat";
  // The runs stop at the radio check, after the backup server was looked up.
  TConfig config = GoodConfig(dir_);
  SetKey(config, "Radio", "PTT", kBadRadioLine);
  // A file of another server stays where it is.
  filetest::WriteAll(legacy, "10.0.0.1:47001\nbackup.example.org\n47002\n");
  ProgramRun r = Run({"debug"}, config);
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_TRUE(std::filesystem::exists(legacy));
  EXPECT_FALSE(std::filesystem::exists(current));
  // An invalid port: the same.
  filetest::WriteAll(legacy, "127.0.0.1:47001\nbackup.example.org\n0\n");
  r = Run({"debug"}, config);
  EXPECT_TRUE(std::filesystem::exists(legacy));
  EXPECT_FALSE(std::filesystem::exists(current));
  // The configured server (blanks around the lines and CR LF line ends do not matter).
  filetest::WriteAll(legacy, " 127.0.0.1:47001 \r\n backup.example.org\r\n47002\r\n");
  r = Run({"debug"}, config);
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_FALSE(std::filesystem::exists(legacy));
  const std::string moved = filetest::ReadAll(current);
  EXPECT_NE(moved.find("\n127.0.0.1|47001|backup.example.org|47002|"), std::string::npos) << moved;
  // The next start finds it in the backup-servers file and leaves that file as it is.
  r = Run({"debug"}, config);
  EXPECT_EQ(filetest::ReadAll(current), moved);
}
