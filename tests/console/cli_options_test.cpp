/*
 * Drives command-line handling end to end. The Parse helper prepends a program path, runs
 * ParseCommandLineOptions, and only if that succeeds runs CheckCommandLineCommand from the index
 * of the first unconsumed word, collecting the outcome in one struct. A table then checks success,
 * the chosen command, which parameter holds the config file name and the error text for many
 * argument lists, followed by checks of single option values. The remaining tests check the
 * command table itself: one row per command code, rules between flags, flag sets that specific
 * behaviour relies on, and the mapping to manager flags.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "console/cli_options.hpp"

namespace {

// Gathers everything both parsing steps produce; cmd starts at rrc_UNKNOWN, so it stays there when
// the first step fails and the second is skipped.
struct Parsed {
  bool ok = false;
  TVaqCommandLineCommand cmd = rrc_UNKNOWN;
  TVaqCommandFlags flags = 0;
  UStr name;
  TVaqCLICommandLineOptions opts;
};

Parsed Parse(std::vector<std::string> words) {
  // The program path goes first so the test words sit where a real argument vector has them.
  words.insert(words.begin(), "/opt/vaq/VaqClientConsole");
  Parsed p;
  int remain = 0;
  p.ok = ParseCommandLineOptions(words, remain, p.opts);
  // remain is set by the first step to the index of the first word not consumed as an option, and
  // the check step starts from there.
  if (p.ok) p.ok = CheckCommandLineCommand(remain, p.opts, p.cmd, p.flags, p.name);
  return p;
}

}  // namespace

// configIdx is the parameter number holding the config file name, counting the command word as
// parameter 1: run my.cfg gives 2, and mutetemp 10m 1 x.cfg gives 4. A value of 0 means the name
// came from -c or was not given. Rows show that -h before the command wins, options after the
// command word become parameters, command words are case-sensitive, and a missing required
// parameter fails without detail text.
TEST(CommandLine, ParseAndCheckTable) {
  struct Row {
    std::vector<std::string> argv;
    bool ok;
    TVaqCommandLineCommand cmd;
    int configIdx;
    const char16_t* error;
  } rows[] = {
      {{}, true, rrc_UNKNOWN, 0, u""},  // no command word: the caller reports the usage error
      {{"-u", "-u", "run"}, false, rrc_UNKNOWN, 0, u"Multiple charset definitions"},
      {{"-w", "0", "run"}, false, rrc_UNKNOWN, 0, u"Invalid width value"},
      {{"-w", "x", "run"}, false, rrc_UNKNOWN, 0, u"Invalid width value"},
      {{"-w", "80", "nosuchword"}, false, rrc_UNKNOWN, 0, u""},
      {{"-h"}, true, rrc_HELP, 0, u""},
      {{"-h", "run"}, true, rrc_HELP, 0, u""},
      {{"--help"}, true, rrc_HELP, 0, u""},
      {{"---help"}, true, rrc_HELP, 0, u""},
      {{"help"}, true, rrc_HELP, 0, u""},
      {{"run", "my.cfg"}, true, rrc_RUN, 2, u""},
      {{"run", "a", "b"}, true, rrc_RUN, 2, u""},
      {{"-c", "my.cfg", "run"}, true, rrc_RUN, 0, u""},
      {{"--config=a.cfg", "run"}, true, rrc_RUN, 0, u""},
      {{"-c", "x.cfg", "run", "y.cfg"}, false, rrc_RUN, 2, u"Ambiguous config file name"},
      {{"run", "-h"}, true, rrc_RUN, 2, u""},  // options after the word are parameters
      {{"mute"}, false, rrc_DAEMON_MUTE, 0, u""},
      {{"mute", "123"}, true, rrc_DAEMON_MUTE, 0, u""},
      {{"noticeset", ""}, true, rrc_DAEMON_NOTICE_SET, 0, u""},
      {{"public", ""}, false, rrc_PUBLIC, 0, u""},
      {{"mutetemp", "xyz", "1"}, false, rrc_DAEMON_MUTE_TEMP, 0, u"Invalid time"},
      {{"mutetemp", "24856d", "1"}, false, rrc_DAEMON_MUTE_TEMP, 0, u"Invalid time"},
      {{"mutetemp", "10m", "1", "x.cfg"}, true, rrc_DAEMON_MUTE_TEMP, 4, u""},
      {{"checkrate"}, false, rrc_CHECKRATE, 0, u""},
      {{"checkrate", "dev", "extra", "more"}, true, rrc_CHECKRATE, 0, u""},
      {{"serverid"}, false, rrc_SERVERID, 0, u""},
      {{"serverid", "a@b.c"}, true, rrc_SERVERID, 0, u""},
      {{"setparameter", "Auth", "Password", "", "x.cfg"}, true, rrc_PARAM_SET, 5, u""},
      {{"movetemp", "1h", "12", "net"}, true, rrc_DAEMON_MOVE_CLIENT_TEMP, 0, u""},
      {{"-c"}, false, rrc_UNKNOWN, 0, u""},        // option error: no detail
      {{"-x", "run"}, false, rrc_UNKNOWN, 0, u""},  // unknown option: no detail
      {{"-a", "run"}, false, rrc_UNKNOWN, 0, u""},  // no -a in this build
      {{"-m"}, false, rrc_UNKNOWN, 0, u""},
      {{"-m", "1", "run"}, true, rrc_RUN, 0, u""},
      {{"-p", "run"}, true, rrc_RUN, 0, u""},
      {{"Run"}, false, rrc_UNKNOWN, 0, u""},
      {{"deamon"}, true, rrc_UNIX_DAEMON, 0, u""},
  };
  for (const auto& r : rows) {
    std::string argv;
    for (const auto& w : r.argv) argv += "[" + w + "]";
    const Parsed p = Parse(r.argv);
    EXPECT_EQ(p.ok, r.ok) << argv;
    // A failed row expected as rrc_UNKNOWN skips the command check, since that failure can come
    // before any command is chosen.
    if (r.ok || r.cmd != rrc_UNKNOWN) {
      EXPECT_EQ(p.cmd, r.cmd) << argv;
    }
    EXPECT_EQ(p.opts.cclo_ConfigIdx, r.configIdx) << argv;
    EXPECT_EQ(UToUtf8(p.opts.cclo_ErrorText), UToUtf8(r.error)) << argv;
  }
}

TEST(CommandLine, OptionValues) {
  // 1h30m is 3600 + 1800 = 5400 seconds and 10m is 600, so units combine within one time text.
  Parsed p = Parse({"mutetemp", "1h30m", "123"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.opts.cclo_TimeInterval, 5400);
  EXPECT_EQ(Parse({"blocktemp", "10m", "123"}).opts.cclo_TimeInterval, 600);

  // The two-character text \t is read as an escape and yields a tab character.
  p = Parse({"-r", "\\t", "list"});
  EXPECT_TRUE(p.opts.cclo_Set_ListDelimiter);
  EXPECT_EQ(p.opts.cclo_ListDelimiter, u'\t');
  // An invalid delimiter text gives ";"; an empty one is a missing argument of the option parser.
  EXPECT_EQ(Parse({"-r", "\\T", "list"}).opts.cclo_ListDelimiter, u';');
  EXPECT_FALSE(Parse({"-r", "", "list"}).ok);
  EXPECT_EQ(Parse({"--delimiter=|", "list"}).opts.cclo_ListDelimiter, u'|');

  // One list mixes short and long options: the --cfg value loses its surrounding spaces, -u
  // selects UTF-8, -9 takes a file name, -p takes no value, and name is the command word as given.
  p = Parse({"-w", "120", "-u", "--cfg", "  my.cfg ", "-9", "catch.txt", "-p", "run"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.opts.cclo_Width, 120);
  EXPECT_EQ(p.opts.cclo_Charset, ccs_UTF8);
  EXPECT_EQ(p.opts.cclo_OptConfig, u"my.cfg");
  EXPECT_EQ(p.opts.cclo_CatchAudioInit_FileName, u"catch.txt");
  EXPECT_TRUE(p.opts.cclo_NoPidFile);
  EXPECT_EQ(p.name, u"run");

  // The meter option is accepted and leaves the human-scaled mode in place.
  EXPECT_EQ(Parse({"-m", "0", "audiolevel"}).opts.cclo_MeterMode, fasm_Human);

  // -h ends parsing at once: later options are not read.
  p = Parse({"-h", "-w", "0"});
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.cmd, rrc_HELP);

  // Words after the command are converted and trimmed.
  p = Parse({"private", " 12 ", "hello  "});
  EXPECT_EQ(p.opts.cclo_Par2, u"12");
  EXPECT_EQ(p.opts.cclo_Par3, u"hello");
}

// Walks the whole command table to check several rules. Each row's name maps back to its code,
// CMDF_LIGHT_RUN and CMDF_LOG_TO_FILE never share a row, CMDF_NEED_CHANNEL implies
// CMDF_NEED_CONFIG, and bit 0 and bits 21 to 25 stay unset.
TEST(CommandTable, IsConsistent) {
  std::map<int, int> rowsPerCode;
  constexpr TVaqCommandFlags kArgsFlags = CMDF_ARGS_0 | CMDF_ARGS_1 | CMDF_ARGS_2 | CMDF_ARGS_3;
  for (const auto& row : VaqCommandTable()) {
    ++rowsPerCode[row.Cmd];
    // The shown name is a word that maps back to the row's code.
    EXPECT_EQ(VaqFindCommandWord(UView(row.N)), row.Cmd) << UToUtf8(row.N);
    EXPECT_FALSE((row.Flags & CMDF_LIGHT_RUN) && (row.Flags & CMDF_LOG_TO_FILE)) << UToUtf8(row.N);
    if (row.Flags & CMDF_NEED_CHANNEL) {
      EXPECT_TRUE(row.Flags & CMDF_NEED_CONFIG) << UToUtf8(row.N);
    }
    const TVaqCommandFlags args = row.Flags & kArgsFlags;
    // args & (args - 1) clears the lowest set bit, so the result is zero only when at most one
    // CMDF_ARGS flag is set; two such flags leave the higher one and fail.
    EXPECT_TRUE(args == 0 || (args & (args - 1)) == 0) << UToUtf8(row.N);
    EXPECT_EQ(row.Flags & ((1ull << 21) | (1ull << 22) | (1ull << 23) | (1ull << 24) |
                           (1ull << 25) | 1ull),
              0u);
  }
  // Every code has exactly one row.
  for (int code = 1; code < kVaqCommandLineCommandCount; ++code)
    EXPECT_EQ(rowsPerCode[code], 1) << "code " << code;
  // Code 0 gets no row, so the table has one row fewer than kVaqCommandLineCommandCount.
  EXPECT_EQ(int(VaqCommandTable().size()), kVaqCommandLineCommandCount - 1);
  // Every word of the word table reaches a code that has a row.
  for (const auto& w : VaqCommandWordTable()) EXPECT_EQ(rowsPerCode[w.C], 1) << w.T;
}

TEST(CommandTable, FlagsThatBehaviourDependsOn) {
  // flagsOf gives 0 for a code without a row, which would make the checks below fail.
  auto flagsOf = [](TVaqCommandLineCommand c) {
    for (const auto& row : VaqCommandTable())
      if (row.Cmd == c) return row.Flags;
    return TVaqCommandFlags(0);
  };
  const TVaqCommandFlags run = flagsOf(rrc_RUN);
  EXPECT_TRUE(run & CMDF_LOG_TO_FILE);
  EXPECT_TRUE(run & CMDF_CHECK_AUTH);
  // Pins relations other code relies on: debug has run's flags minus file logging, the Unix daemon
  // shares run's flags exactly, and listall has only the daemon group and CMDF_ARGS_0.
  EXPECT_EQ(flagsOf(rrc_DEBUG), run & ~CMDF_LOG_TO_FILE);
  EXPECT_EQ(flagsOf(rrc_UNIX_DAEMON), run);
  EXPECT_TRUE(flagsOf(rrc_REGISTER) & CMDF_NEED_SYSTEM_MANAGER);
  EXPECT_TRUE(flagsOf(rrc_REGISTER) & CMDF_SKIP_SERVER_CHECK);
  EXPECT_EQ(flagsOf(rrc_PORT_COMMAND) & CMDF_GROUP_NO_CHECKS, CMDF_GROUP_NO_CHECKS);
  EXPECT_TRUE(flagsOf(rrc_PORT_COMMAND) & CMDF_NEED_CONFIG);
  EXPECT_FALSE(flagsOf(rrc_PARAM_GET) & CMDF_NEED_CONFIG);
  EXPECT_EQ(flagsOf(rrc_DAEMON_LISTALL), CMDF_GROUP_DAEMON | CMDF_ARGS_0);
  EXPECT_EQ(flagsOf(rrc_SERVERLEVEL) & (CMDF_NO_AGC | CMDF_NO_HPF), 0u);
  EXPECT_TRUE(flagsOf(rrc_AUDIOLVL) & CMDF_NO_AGC);
  // setmanager must carry CMDF_ARGS_2 and CMDF_PAR3_REQUIRED but not CMDF_ARGS_1.
  EXPECT_EQ(flagsOf(rrc_SETMANAGER) & (CMDF_ARGS_1 | CMDF_ARGS_2 | CMDF_PAR3_REQUIRED),
            CMDF_ARGS_2 | CMDF_PAR3_REQUIRED);
}

// The eight listed command flags together map to all eight low manager bits, 0xFF. CMDF_NO_DTMF
// and CMDF_LISTENER_QUIET each map alone to their own manager flag, and the complement of the
// eight maps to 0.
TEST(CommandTable, ManagerFlags) {
  const TVaqCommandFlags all = CMDF_NO_AUDIO_ENGINE | CMDF_NO_MANAGER | CMDF_NO_ABORT_INFO |
                               CMDF_NO_HOURS_INFORMER | CMDF_NO_DTMF | CMDF_NO_AGC | CMDF_NO_HPF |
                               CMDF_LISTENER_QUIET;
  EXPECT_EQ(VaqManagerFlagsFromCommandFlags(all), 0xFFu);
  EXPECT_EQ(VaqManagerFlagsFromCommandFlags(CMDF_NO_DTMF), MGRF_NO_DTMF);
  EXPECT_EQ(VaqManagerFlagsFromCommandFlags(CMDF_LISTENER_QUIET), MGRF_LISTENER_QUIET);
  EXPECT_EQ(VaqManagerFlagsFromCommandFlags(~all), 0u);
}
