// Command line of the console program: the options record, the command flags, the command table
// and the two steps that turn the argument list into one command.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/getopt.hpp"
#include "base/types.hpp"
#include "client/mngr_flags.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/command_line.hpp"
#include "vaq/enums.hpp"

struct TVaqCLICommandLineOptions {
  int32_t cclo_Width = 66;
  TVaqAudioScaleMode cclo_MeterMode = fasm_Human;
  int64_t cclo_TimeInterval = 0;
  UChar cclo_ListDelimiter = 0;
  bool cclo_Set_ListDelimiter = false;
  UStr cclo_CatchAudioInit_FileName;
  TVaqConsoleCharset cclo_Charset = ccs_UNKNOWN;
  UStr cclo_Par1;
  UStr cclo_Par1Tail;
  UStr cclo_Par2;
  UStr cclo_Par3;
  UStr cclo_Par4;
  UStr cclo_Par5;
  UStr cclo_OptConfig;
  int32_t cclo_ConfigIdx = 0;
  UStr cclo_ErrorText;
#ifndef _WIN32
  bool cclo_NoPidFile = false;  // -p, --nopidfile
#endif

  // The parameter numbered 2..5 (cclo_Par2..cclo_Par5); empty for other numbers.
  const UStr& Par(int n) const;
};

// Command flags: bits of a 64-bit set (bit 0 and bits 21..25 are not used).
using TVaqCommandFlags = uint64_t;
inline constexpr TVaqCommandFlags CMDF_NEED_CONFIG = 1ull << 1;
inline constexpr TVaqCommandFlags CMDF_LIGHT_RUN = 1ull << 2;
inline constexpr TVaqCommandFlags CMDF_NO_AUDIO_ENGINE = 1ull << 3;
inline constexpr TVaqCommandFlags CMDF_LOG_TO_FILE = 1ull << 4;
inline constexpr TVaqCommandFlags CMDF_PAR2_REQUIRED = 1ull << 5;
inline constexpr TVaqCommandFlags CMDF_NO_MANAGER = 1ull << 6;
inline constexpr TVaqCommandFlags CMDF_NO_ABORT_INFO = 1ull << 7;
inline constexpr TVaqCommandFlags CMDF_NO_HOURS_INFORMER = 1ull << 8;
inline constexpr TVaqCommandFlags CMDF_SKIP_SERVER_CHECK = 1ull << 9;
inline constexpr TVaqCommandFlags CMDF_PAR3_REQUIRED = 1ull << 10;
inline constexpr TVaqCommandFlags CMDF_ARGS_0 = 1ull << 11;
inline constexpr TVaqCommandFlags CMDF_ARGS_1 = 1ull << 12;
inline constexpr TVaqCommandFlags CMDF_SKIP_MANAGER_CHECK = 1ull << 13;
inline constexpr TVaqCommandFlags CMDF_SKIP_PROXY_CHECK = 1ull << 14;
inline constexpr TVaqCommandFlags CMDF_SKIP_WRITE_CHECK = 1ull << 15;
inline constexpr TVaqCommandFlags CMDF_NEED_SYSTEM_MANAGER = 1ull << 16;
inline constexpr TVaqCommandFlags CMDF_ARGS_2 = 1ull << 17;
inline constexpr TVaqCommandFlags CMDF_NO_DTMF = 1ull << 18;
inline constexpr TVaqCommandFlags CMDF_NO_AGC = 1ull << 19;
inline constexpr TVaqCommandFlags CMDF_NO_HPF = 1ull << 20;
inline constexpr TVaqCommandFlags CMDF_CHECK_AUTH = 1ull << 26;
inline constexpr TVaqCommandFlags CMDF_KEEP_AUTH_CHARSET = 1ull << 27;
inline constexpr TVaqCommandFlags CMDF_KEEP_SYSTEM_CHARSET = 1ull << 28;
inline constexpr TVaqCommandFlags CMDF_CHECK_PORTS = 1ull << 29;
inline constexpr TVaqCommandFlags CMDF_NEED_CHANNEL = 1ull << 30;
inline constexpr TVaqCommandFlags CMDF_NO_CHANNELS = 1ull << 31;
inline constexpr TVaqCommandFlags CMDF_BANNER = 1ull << 32;
inline constexpr TVaqCommandFlags CMDF_CHECK_RADIO = 1ull << 33;
inline constexpr TVaqCommandFlags CMDF_SETUP_REPORT = 1ull << 34;
inline constexpr TVaqCommandFlags CMDF_ARGS_3 = 1ull << 35;
inline constexpr TVaqCommandFlags CMDF_PAR4_REQUIRED = 1ull << 36;
inline constexpr TVaqCommandFlags CMDF_LISTENER_QUIET = 1ull << 37;
inline constexpr TVaqCommandFlags CMDF_ARGS_MIN2 = 1ull << 38;
inline constexpr TVaqCommandFlags CMDF_PAR2_TIME = 1ull << 39;
inline constexpr TVaqCommandFlags CMDF_CHECK_NOSOUND_LIST = 1ull << 40;

// Named groups of the command table.
inline constexpr TVaqCommandFlags CMDF_GROUP_NO_CHECKS =
    CMDF_SKIP_SERVER_CHECK | CMDF_SKIP_MANAGER_CHECK | CMDF_SKIP_PROXY_CHECK | CMDF_SKIP_WRITE_CHECK;
inline constexpr TVaqCommandFlags CMDF_GROUP_DAEMON =
    CMDF_NEED_CONFIG | CMDF_LIGHT_RUN | CMDF_NO_AUDIO_ENGINE | CMDF_NO_MANAGER | CMDF_NO_ABORT_INFO |
    CMDF_GROUP_NO_CHECKS | CMDF_CHECK_PORTS | CMDF_NEED_CHANNEL;

// Manager flags handed to the run driver and on to the manager.

uint32_t VaqManagerFlagsFromCommandFlags(TVaqCommandFlags flags);

struct TCommandRecord {
  TVaqCommandLineCommand Cmd;
  const char16_t* N;
  TVaqCommandFlags Flags;
};

// The command table, in table order (not code order).
std::span<const TCommandRecord> VaqCommandTable();

// Reads the options. args[0] is the program path, args[1..] the words of the command line as the
// system passed them. Returns false on an option error (cclo_ErrorText holds the detail or stays
// empty).
[[nodiscard]]
bool ParseCommandLineOptions(const std::vector<TGetoptText>& args, int& remainCount,
                             TVaqCLICommandLineOptions& opts);

// Checks the command word and its parameters. On success with an empty command word it returns
// true with rrc_UNKNOWN and CMDF_LIGHT_RUN alone.
[[nodiscard]]
bool CheckCommandLineCommand(int remainCount, TVaqCLICommandLineOptions& opts,
                             TVaqCommandLineCommand& cmd, TVaqCommandFlags& flags, UStr& name);
