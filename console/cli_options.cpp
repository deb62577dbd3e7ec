/*
 * Maps command words to behaviour flags and parses the console command line.
 * ParseCommandLineOptions runs the getopt parser over the arguments, fills the option fields and
 * copies the first five remaining arguments into Par1 to Par5. CheckCommandLineCommand then
 * resolves Par1 to a command, takes its flags from the table, checks argument counts and required
 * parameters, and decides whether one trailing argument names the config file.
 * VaqManagerFlagsFromCommandFlags turns the command bits that have a manager counterpart into
 * manager bits. The table and option letters differ per platform: some words exist only on
 * Windows, the PID-file words only elsewhere.
 */
#include "console/cli_options.hpp"

#include "base/charset.hpp"
#include "base/datetime.hpp"
#include "base/getopt.hpp"
#include "base/text.hpp"
#include "vaq/cfgwords.hpp"

namespace {

// Aliases for the group bits so the flag sets below read shorter.
constexpr TVaqCommandFlags kNoChecks = CMDF_GROUP_NO_CHECKS;
constexpr TVaqCommandFlags kDaemon = CMDF_GROUP_DAEMON;

// No ARGS bit here, so CheckCommandLineCommand applies no argument count and sets no trailing
// config index; only Par2 is required.
constexpr TVaqCommandFlags kCheckRate = CMDF_PAR2_REQUIRED | CMDF_NO_MANAGER | CMDF_NO_ABORT_INFO |
                                        kNoChecks | CMDF_NO_CHANNELS;
constexpr TVaqCommandFlags kCheckRateCfg = CMDF_NEED_CONFIG | CMDF_NO_MANAGER | CMDF_NO_ABORT_INFO |
                                           kNoChecks | CMDF_ARGS_0 | CMDF_KEEP_AUTH_CHARSET |
                                           CMDF_NO_CHANNELS;
// The only set here that names CMDF_LISTENER_QUIET, which reaches the manager as
// MGRF_LISTENER_QUIET.
constexpr TVaqCommandFlags kCheckInput =
    CMDF_NEED_CONFIG | CMDF_PAR2_REQUIRED | CMDF_NO_ABORT_INFO | CMDF_NO_HOURS_INFORMER | kNoChecks |
    CMDF_ARGS_1 | CMDF_NO_DTMF | CMDF_NO_AGC | CMDF_NO_HPF | CMDF_KEEP_AUTH_CHARSET |
    CMDF_NO_CHANNELS | CMDF_LISTENER_QUIET;
constexpr TVaqCommandFlags kAudioLevel = CMDF_NEED_CONFIG | CMDF_NO_ABORT_INFO |
                                         CMDF_NO_HOURS_INFORMER | kNoChecks | CMDF_ARGS_0 |
                                         CMDF_NO_DTMF | CMDF_NO_AGC | CMDF_NO_HPF |
                                         CMDF_KEEP_AUTH_CHARSET | CMDF_NO_CHANNELS;
// The bits of kAudioLevel plus light run, no audio engine and no manager.
constexpr TVaqCommandFlags kAudioSpeed =
    CMDF_NEED_CONFIG | CMDF_LIGHT_RUN | CMDF_NO_AUDIO_ENGINE | CMDF_NO_MANAGER | CMDF_NO_ABORT_INFO |
    CMDF_NO_HOURS_INFORMER | kNoChecks | CMDF_ARGS_0 | CMDF_NO_DTMF | CMDF_NO_AGC | CMDF_NO_HPF |
    CMDF_KEEP_AUTH_CHARSET | CMDF_NO_CHANNELS;
// Clearing the two bits means serverlevel does not pass MGRF_NO_AGC or MGRF_NO_HPF to the manager,
// unlike audiolevel.
constexpr TVaqCommandFlags kServerLevel = kAudioLevel & ~(CMDF_NO_AGC | CMDF_NO_HPF);
// Shared by run and daemon; debug uses it without CMDF_LOG_TO_FILE.
constexpr TVaqCommandFlags kRun = CMDF_NEED_CONFIG | CMDF_LOG_TO_FILE | CMDF_ARGS_0 |
                                  CMDF_CHECK_AUTH | CMDF_CHECK_PORTS | CMDF_BANNER |
                                  CMDF_CHECK_RADIO | CMDF_SETUP_REPORT | CMDF_CHECK_NOSOUND_LIST;
constexpr TVaqCommandFlags kSetAuthPass = CMDF_LIGHT_RUN | CMDF_NO_AUDIO_ENGINE |
                                          CMDF_PAR2_REQUIRED | CMDF_NO_MANAGER |
                                          CMDF_NO_ABORT_INFO | kNoChecks | CMDF_ARGS_1 |
                                          CMDF_NO_CHANNELS;
// ARGS_1 must be cleared, not just ARGS_2 added: CheckCommandLineCommand tests every ARGS bit
// present, so with both set and three arguments, ARGS_1 would take the third as a config file
// index.
constexpr TVaqCommandFlags kSetManager =
    (kSetAuthPass & ~CMDF_ARGS_1) | CMDF_ARGS_2 | CMDF_PAR3_REQUIRED;
// The bits of kDynPass plus the server and write check skips.
constexpr TVaqCommandFlags kRegister = CMDF_NEED_CONFIG | CMDF_NO_AUDIO_ENGINE |
                                       CMDF_NO_ABORT_INFO | CMDF_SKIP_SERVER_CHECK | CMDF_ARGS_0 |
                                       CMDF_SKIP_WRITE_CHECK | CMDF_NEED_SYSTEM_MANAGER |
                                       CMDF_CHECK_AUTH | CMDF_NO_CHANNELS;
constexpr TVaqCommandFlags kDynPass = CMDF_NEED_CONFIG | CMDF_NO_AUDIO_ENGINE | CMDF_NO_ABORT_INFO |
                                      CMDF_ARGS_0 | CMDF_NEED_SYSTEM_MANAGER | CMDF_CHECK_AUTH |
                                      CMDF_NO_CHANNELS;
constexpr TVaqCommandFlags kDown = CMDF_NEED_CONFIG | CMDF_LIGHT_RUN | kNoChecks | CMDF_ARGS_0 |
                                   CMDF_NO_CHANNELS | CMDF_CHECK_RADIO;
constexpr TVaqCommandFlags kAudio = CMDF_LIGHT_RUN | CMDF_NO_MANAGER | CMDF_NO_CHANNELS;
constexpr TVaqCommandFlags kFileName = CMDF_NEED_CONFIG | CMDF_LIGHT_RUN | CMDF_NO_AUDIO_ENGINE |
                                       CMDF_NO_MANAGER | CMDF_NO_ABORT_INFO | kNoChecks |
                                       CMDF_ARGS_0 | CMDF_KEEP_AUTH_CHARSET |
                                       CMDF_KEEP_SYSTEM_CHARSET | CMDF_NO_CHANNELS;
// Daemon words taking one required argument in Par2.
constexpr TVaqCommandFlags kClientArg = kDaemon | CMDF_ARGS_1 | CMDF_PAR2_REQUIRED;
// Par2 must be a duration, which CheckCommandLineCommand converts into cclo_TimeInterval; Par3 is
// the second argument.
constexpr TVaqCommandFlags kTimeClientArg =
    kDaemon | CMDF_ARGS_2 | CMDF_PAR2_REQUIRED | CMDF_PAR3_REQUIRED | CMDF_PAR2_TIME;
constexpr TVaqCommandFlags kPort = CMDF_NEED_CONFIG | kNoChecks | CMDF_ARGS_0;
// Shared by getparameter, delparameter and clearparameter; setparameter uses kParamSet with one
// argument more.
constexpr TVaqCommandFlags kParamGet = CMDF_PAR2_REQUIRED | CMDF_PAR3_REQUIRED | kNoChecks |
                                       CMDF_ARGS_2;
constexpr TVaqCommandFlags kParamSet = CMDF_PAR2_REQUIRED | CMDF_PAR3_REQUIRED | kNoChecks |
                                       CMDF_ARGS_3;
#ifndef _WIN32
// The words that work on the PID file of a running client.
constexpr TVaqCommandFlags kPidFile = CMDF_NEED_CONFIG | CMDF_LIGHT_RUN | CMDF_NO_AUDIO_ENGINE |
                                      CMDF_NO_MANAGER | CMDF_NO_ABORT_INFO |
                                      CMDF_SKIP_SERVER_CHECK | CMDF_ARGS_0 |
                                      CMDF_SKIP_MANAGER_CHECK | CMDF_SKIP_PROXY_CHECK |
                                      CMDF_SKIP_WRITE_CHECK | CMDF_KEEP_AUTH_CHARSET |
                                      CMDF_KEEP_SYSTEM_CHARSET | CMDF_NO_CHANNELS;
#endif

// Each row pairs a command value, its word and its flags. CheckCommandLineCommand takes the flags
// and name of the first row with a matching command, so a second row for the same command is never
// reached. Rows with flags 0 carry no ARGS bit and so get no count check.
constexpr TCommandRecord kCommandTable[] = {
#ifdef _WIN32
    {rrc_CHARSETS, u"charsets", 0},
    {rrc_ANSI, u"ansi", 0},
    {rrc_OEM, u"oem", 0},
#endif
    {rrc_DAEMON_DISCONNECT_ALL, u"disconnect", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_WORK_START, u"workstart", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_WORK_STOP, u"workstop", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_WORK_STATUS, u"workstatus", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_BUFFERS, u"buffers", kDaemon | CMDF_ARGS_0},
    {rrc_CHECKRATE, u"checkrate", kCheckRate},
    {rrc_CHECKRATECFG, u"checkrateconfig", kCheckRateCfg},
    {rrc_CHECKINPUT, u"checkinput", kCheckInput},
    {rrc_AUDIOLVL, u"audiolevel", kAudioLevel},
    {rrc_AUDIOLVLGAIN, u"audiolevelgain", kAudioLevel},
    {rrc_AUDIOSPEEDCFG, u"audiospeedcfg", kAudioSpeed},
    {rrc_SERVERLEVEL, u"serverlevel", kServerLevel},
    {rrc_RUN, u"run", kRun},
    {rrc_SETAUTHPASS, u"setauthpass", kSetAuthPass},
    {rrc_SETMANAGER, u"setmanager", kSetManager},
    {rrc_REGISTER, u"register", kRegister},
    {rrc_DYNPASS, u"dynpass", kDynPass},
    {rrc_RADIO, u"radio", CMDF_LIGHT_RUN | CMDF_NO_CHANNELS},
    {rrc_DOWN, u"down", kDown},
    {rrc_AUDIO, u"audio", kAudio},
    {rrc_INPUT_AUDIO, u"inaudio", kAudio},
    {rrc_OUTPUT_AUDIO, u"outaudio", kAudio},
    {rrc_AUDIOCFG, u"audioconfig", kAudio},
    {rrc_LOGFILENAME, u"logfilename", kFileName},
    {rrc_BACKUPFILENAME, u"backupfilename", kFileName},
    {rrc_DYNPASSFILENAME, u"dynpassfilename", kFileName},
    {rrc_HELP, u"help", CMDF_LIGHT_RUN | CMDF_BANNER},
    {rrc_SERVERID, u"serverid", CMDF_LIGHT_RUN | CMDF_PAR2_REQUIRED | CMDF_NO_CHANNELS |
                                    CMDF_ARGS_MIN2},
    {rrc_PUBLIC, u"public", kDaemon | CMDF_ARGS_1 | CMDF_PAR2_REQUIRED},
    {rrc_PRIVATE, u"private", kDaemon | CMDF_ARGS_2 | CMDF_PAR2_REQUIRED | CMDF_PAR3_REQUIRED},
    {rrc_DAEMON_UPTIME, u"uptime", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_PID, u"dpid", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_MUTE, u"mute", kClientArg},
    {rrc_DAEMON_MUTE_TEMP, u"mutetemp", kTimeClientArg},
    {rrc_DAEMON_UNMUTE, u"unmute", kClientArg},
    {rrc_DAEMON_BLOCK, u"block", kClientArg},
    {rrc_DAEMON_BLOCK_TEMP, u"blocktemp", kTimeClientArg},
    {rrc_DAEMON_UNBLOCK, u"unblock", kClientArg},
    {rrc_DAEMON_ADMIN_ADD, u"adminadd", kClientArg},
    {rrc_DAEMON_ADMIN_DEL, u"admindel", kClientArg},
    {rrc_DAEMON_RIGHT_ADD, u"rightadd", kClientArg},
    {rrc_DAEMON_RIGHT_DEL, u"rightdel", kClientArg},
    {rrc_DAEMON_RIGHT_MARK, u"rightmark", kClientArg},
    {rrc_DAEMON_RIGHT_UNMARK, u"rightunmark", kClientArg},
    {rrc_DAEMON_MODE_CONN_ENABLE, u"connenable", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_MODE_CONN_DISABLE, u"conndisable", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_MODE_CONN_STATUS, u"connstatus", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_MODE_TALK_ENABLE, u"talkenable", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_MODE_TALK_DISABLE, u"talkdisable", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_MODE_TALK_STATUS, u"talkstatus", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_MOVE_CLIENT, u"move", kDaemon | CMDF_ARGS_2 | CMDF_PAR2_REQUIRED |
                                          CMDF_PAR3_REQUIRED},
    {rrc_DAEMON_MOVE_CLIENT_TEMP, u"movetemp", kDaemon | CMDF_ARGS_3 | CMDF_PAR2_REQUIRED |
                                                   CMDF_PAR3_REQUIRED | CMDF_PAR4_REQUIRED |
                                                   CMDF_PAR2_TIME},
    {rrc_CARRIER_ON, u"carrieron", kDaemon | CMDF_ARGS_0},
    {rrc_CARRIER_OFF, u"carrieroff", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_NOTICE_SET, u"noticeset", kDaemon | CMDF_ARGS_1},
    {rrc_DAEMON_NOTICE_CLEAR, u"noticeclear", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_REOPENLOG, u"dreopenlog", kDaemon | CMDF_ARGS_0},
    {rrc_PORT_COMMAND, u"commandport", kPort},
    {rrc_PORT_AMPLITUDE, u"amplitudeport", kPort},
    {rrc_PARAM_GET, u"getparameter", kParamGet},
    {rrc_PARAM_SET, u"setparameter", kParamSet},
    {rrc_PARAM_DEL, u"delparameter", kParamGet},
    {rrc_PARAM_CLEAR, u"clearparameter", kParamGet},
    {rrc_DAEMON_PTT_ON, u"ptton", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_PTT_OFF, u"pttoff", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_PTT_STATUS, u"pttstatus", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_COS_ON, u"coson", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_COS_OFF, u"cosoff", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_COS_STATUS, u"cosstatus", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_RADIO_ON, u"radioon", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_RADIO_OFF, u"radiooff", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_RADIO_STATUS, u"radiostatus", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_NETWORKS, u"networks", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_NETWORK, u"network", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_STOP, u"dstop", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_LISTALL, u"list", kDaemon | CMDF_ARGS_0},
    {rrc_DAEMON_LOGTEXT, u"logtext", kDaemon | CMDF_ARGS_1},
    {rrc_DEBUG, u"debug", kRun & ~CMDF_LOG_TO_FILE},
#ifndef _WIN32
    {rrc_UNIX_DAEMON, u"daemon", kRun},
    {rrc_UNIX_PIDFILENAME, u"pidfilename", kPidFile},
    {rrc_UNIX_STOP, u"stop", kPidFile},
    {rrc_UNIX_DELETEPIDFILE, u"deletepidfile", kPidFile},
    {rrc_UNIX_REOPENLOG, u"reopenlog", kPidFile},
    {rrc_UNIX_PID, u"pid", kPidFile},
#endif
};

// Command bits without a row here never reach the manager flags.
constexpr struct {
  TVaqCommandFlags cmdf;
  uint32_t mgrf;
} kManagerFlagMap[] = {
    {CMDF_NO_AUDIO_ENGINE, MGRF_NO_AUDIO_ENGINE}, {CMDF_NO_MANAGER, MGRF_NO_MANAGER},
    {CMDF_NO_ABORT_INFO, MGRF_NO_ABORT_INFO},     {CMDF_NO_HOURS_INFORMER, MGRF_NO_HOURS_INFORMER},
    {CMDF_NO_DTMF, MGRF_NO_DTMF},                 {CMDF_NO_AGC, MGRF_NO_AGC},
    {CMDF_NO_HPF, MGRF_NO_HPF},                   {CMDF_LISTENER_QUIET, MGRF_LISTENER_QUIET},
};

// The option characters and long names of this build.
#ifdef _WIN32
constexpr char kOptionString[] = "r:c:w:m:9:huoa";
#else
// In the getopt convention a colon marks a letter that takes an argument (r, c, w, m, 9); the
// other letters are plain switches.
constexpr char kOptionString[] = "r:c:w:m:9:hup";
#endif

}  // namespace

// Returns a reference, so any n outside 2 to 5, including 1, gets a function-static empty string
// rather than a temporary.
const UStr& TVaqCLICommandLineOptions::Par(int n) const {
  static const UStr kEmpty;
  switch (n) {
    case 2: return cclo_Par2;
    case 3: return cclo_Par3;
    case 4: return cclo_Par4;
    case 5: return cclo_Par5;
    default: return kEmpty;
  }
}

uint32_t VaqManagerFlagsFromCommandFlags(TVaqCommandFlags flags) {
  // ORs in the manager bit of every map row whose command bit is set in flags; zero flags give 0.
  uint32_t m = 0;
  for (const auto& e : kManagerFlagMap)
    if (flags & e.cmdf) m |= e.mgrf;
  return m;
}

// The span covers exactly the rows compiled for this platform.
std::span<const TCommandRecord> VaqCommandTable() { return kCommandTable; }

namespace {

// The platform's conversion of one argument into text.
UStr ArgToText(const TGetoptText& arg) {
#ifdef _WIN32
  return arg;
#else
  // Outside Windows the argument bytes are converted from the default multibyte charset.
  return AnsiToUnicodeDefault(arg);
#endif
}

// Builds the parser's text type from an ASCII literal by its length; used for the option string
// and the long names.
TGetoptText OptText(const char* ascii) { return TGetoptText(ascii, ascii + std::char_traits<char>::length(ascii)); }

}  // namespace

bool ParseCommandLineOptions(const std::vector<TGetoptText>& args, int& remainCount,
                             TVaqCLICommandLineOptions& opts) {
  // opts and remainCount are reset first, so a false return leaves defaults plus any fields set
  // before the failure.
  opts = TVaqCLICommandLineOptions();
  remainCount = 0;
  std::vector<TGetoptText> all = args;
  // An empty argument list gets one empty entry, so the parser always has at least one element.
  if (all.empty()) all.emplace_back();
  TGetopt g(std::move(all), OptText(kOptionString));
  struct {
    const char* name;
    char letter;
  } constexpr kLongNames[] = {
#ifdef _WIN32
      {"oem", 'o'},     {"ansi", 'a'},
#else
      {"nopidfile", 'p'},
#endif
      {"deli", 'r'},    {"delimiter", 'r'}, {"utf", 'u'},   {"utf8", 'u'},
      {"cfg", 'c'},     {"config", 'c'},    {"width", 'w'}, {"meter", 'm'},
      {"audio-init-catch-std", '9'},        {"help", 'h'},
  };
  // Several long names share a letter (deli and delimiter, utf and utf8, cfg and config), so they
  // behave the same.
  for (const auto& l : kLongNames) g.AddLongOption(OptText(l.name), TGetoptChar(l.letter));

  try {
    while (g.getopt()) {
      // Every option's argument is converted, even for switches; only the cases below that need it
      // read arg.
      const UStr arg = ArgToText(g.Argument());
      switch (char(g.Option())) {
        case '9':
          opts.cclo_CatchAudioInit_FileName = arg;
          break;
        case 'm':
          // The meter mode option is accepted for compatibility and changes nothing: the level
          // meters always use the human-scaled mode.
          break;
        case 'u':
        case 'a':
        case 'o':
          // Once a charset is set, any further charset option fails, even a repeat of the same one
          // such as -u -u.
          if (opts.cclo_Charset != ccs_UNKNOWN) {
            opts.cclo_ErrorText = u"Multiple charset definitions";
            return false;
          }
          opts.cclo_Charset = g.Option() == 'u' ? ccs_UTF8 : g.Option() == 'a' ? ccs_ANSI : ccs_OEM;
          break;
        case 'c':
          opts.cclo_OptConfig = TrimUnicodeSpaces(arg);
          break;
        case 'h':
          // Help ends parsing at once: later options and arguments are ignored, and the result
          // looks as if the single word help had been given.
          opts.cclo_Par1 = u"help";
          remainCount = 1;
          return true;
        case 'r':
          // The flag records that the option was given at all, apart from the parsed value.
          opts.cclo_Set_ListDelimiter = true;
          opts.cclo_ListDelimiter = ParseCharEscape(arg, u';');
          break;
        case 'w': {
          int32_t w = 0;
          // The width must parse and be positive, so both "0" and "-5" fail with "Invalid width
          // value".
          if (!TryStrToIntW(arg, w) || w <= 0) {
            opts.cclo_ErrorText = u"Invalid width value";
            return false;
          }
          opts.cclo_Width = w;
          break;
        }
#ifndef _WIN32
        case 'p':
          opts.cclo_NoPidFile = true;
          break;
#endif
        default:
          break;
      }
    }
  } catch (const EGetoptException&) {
    // The parser's own message is not shown: the usage error has no detail then.
    return false;
  }
  // remainCount counts every leftover argument, while the loop below copies only indexes 0 to 4
  // into Par1 to Par5.
  remainCount = int(g.RemainingArguments().size());
  UStr* pars[] = {&opts.cclo_Par1, &opts.cclo_Par2, &opts.cclo_Par3, &opts.cclo_Par4,
                  &opts.cclo_Par5};
  for (int i = 0; i < 5; ++i) *pars[i] = ArgToText(g.GetRemain(i));
  return true;
}

bool CheckCommandLineCommand(int remainCount, TVaqCLICommandLineOptions& opts,
                             TVaqCommandLineCommand& cmd, TVaqCommandFlags& flags, UStr& name) {
  // The outputs are reset first; an empty Par1 means no command word and returns true with
  // rrc_UNKNOWN and CMDF_LIGHT_RUN.
  opts.cclo_ConfigIdx = 0;
  cmd = rrc_UNKNOWN;
  flags = CMDF_LIGHT_RUN;
  name.clear();
  if (opts.cclo_Par1.empty()) return true;

  // name stays "help" until a table row matches, and an unknown word returns false with that name
  // and rrc_UNKNOWN.
  name = u"help";
  cmd = VaqFindCommandWord(UView(opts.cclo_Par1));
  if (cmd == rrc_UNKNOWN) return false;
  for (const auto& row : VaqCommandTable()) {
    if (row.Cmd == cmd) {
      flags = row.Flags;
      name = row.N;
      break;
    }
  }

  const int n = remainCount;
  struct {
    TVaqCommandFlags flag;
    int minCount;
  } constexpr kArgs[] = {{CMDF_ARGS_0, 1}, {CMDF_ARGS_1, 2}, {CMDF_ARGS_2, 3}, {CMDF_ARGS_3, 4}};
  // Each ARGS bit sets how many remaining arguments the word needs, counting the word itself; any
  // more makes cclo_ConfigIdx the 1-based position after them. E.g. "run myconf" gives n 2 against
  // ARGS_0's minimum 1, so cclo_ConfigIdx is 2, the position of "myconf"; further arguments still
  // give index 2.
  for (const auto& a : kArgs) {
    if (!(flags & a.flag)) continue;
    if (n < a.minCount) return false;
    if (n > a.minCount) opts.cclo_ConfigIdx = a.minCount + 1;
  }
  // A config file named both by a trailing argument and by the -c option is refused.
  if (opts.cclo_ConfigIdx > 0 && !opts.cclo_OptConfig.empty()) {
    opts.cclo_ErrorText = u"Ambiguous config file name";
    return false;
  }
  if ((flags & CMDF_PAR2_REQUIRED) && opts.cclo_Par2.empty()) return false;
  if ((flags & CMDF_PAR3_REQUIRED) && opts.cclo_Par3.empty()) return false;
  if ((flags & CMDF_PAR4_REQUIRED) && opts.cclo_Par4.empty()) return false;
  // ARGS_MIN2 needs the word and at least one more argument; without an ARGS bit no trailing
  // config index applies.
  if ((flags & CMDF_ARGS_MIN2) && n <= 1) return false;
  // Par2 must parse as a duration of 0 to 2147483647 seconds; a failed parse leaves seconds at -1,
  // so it fails the same range check with "Invalid time".
  if (flags & CMDF_PAR2_TIME) {
    TKwaDuration d;
    int64_t seconds = -1;
    if (ParseDuration(opts.cclo_Par2, d)) seconds = DurationToSeconds(d);
    if (seconds < 0 || seconds > 2147483647) {
      opts.cclo_ErrorText = u"Invalid time";
      return false;
    }
    opts.cclo_TimeInterval = seconds;
  }
  return true;
}
