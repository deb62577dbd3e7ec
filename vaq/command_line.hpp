// Command words of the console and the source id.
//
// The console takes one command per run; the word the user types (or one of its aliases) maps to a
// command code of TVaqCommandLineCommand. The command table with the flags of each code belongs to
// the console front end.
//
// The source id is a 24-character identifier computed from a text (an e-mail address): the Base64
// form of its MD5 digest without padding (22 characters) followed by two check characters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/types.hpp"

// Command codes. The Windows build has the three charset commands as 25..27; the unix build has
// instead its six PID-file and daemon commands as 25..30. All later codes move accordingly.
enum TVaqCommandLineCommand : uint8_t {
  rrc_UNKNOWN,
  rrc_CHECKRATE,
  rrc_CHECKRATECFG,
  rrc_CHECKINPUT,
  rrc_AUDIOLVL,
  rrc_AUDIOLVLGAIN,
  rrc_AUDIOSPEEDCFG,
  rrc_SETAUTHPASS,
  rrc_SETMANAGER,
  rrc_REGISTER,
  rrc_DYNPASS,
  rrc_RADIO,
  rrc_DOWN,
  rrc_AUDIO,
  rrc_AUDIOCFG,
  rrc_PUBLIC,
  rrc_PRIVATE,
  rrc_CARRIER_ON,
  rrc_CARRIER_OFF,
  rrc_PORT_AMPLITUDE,
  rrc_INPUT_AUDIO,
  rrc_OUTPUT_AUDIO,
  rrc_DYNPASSFILENAME,
  rrc_BACKUPFILENAME,
  rrc_SERVERLEVEL,
#ifdef _WIN32
  rrc_CHARSETS,
  rrc_ANSI,
  rrc_OEM,
#else
  rrc_UNIX_DAEMON,
  rrc_UNIX_PIDFILENAME,
  rrc_UNIX_STOP,
  rrc_UNIX_DELETEPIDFILE,
  rrc_UNIX_REOPENLOG,
  rrc_UNIX_PID,
#endif
  rrc_DAEMON_PTT_ON,
  rrc_DAEMON_PTT_OFF,
  rrc_DAEMON_PTT_STATUS,
  rrc_DAEMON_COS_ON,
  rrc_DAEMON_COS_OFF,
  rrc_DAEMON_COS_STATUS,
  rrc_DAEMON_RADIO_ON,
  rrc_DAEMON_RADIO_OFF,
  rrc_DAEMON_RADIO_STATUS,
  rrc_DAEMON_BUFFERS,
  rrc_DAEMON_DISCONNECT_ALL,
  rrc_DAEMON_WORK_START,
  rrc_DAEMON_WORK_STOP,
  rrc_DAEMON_WORK_STATUS,
  rrc_DAEMON_MODE_CONN_ENABLE,
  rrc_DAEMON_MODE_CONN_DISABLE,
  rrc_DAEMON_MODE_CONN_STATUS,
  rrc_DAEMON_MODE_TALK_ENABLE,
  rrc_DAEMON_MODE_TALK_DISABLE,
  rrc_DAEMON_MODE_TALK_STATUS,
  rrc_DAEMON_MOVE_CLIENT,
  rrc_DAEMON_MOVE_CLIENT_TEMP,
  rrc_DAEMON_RIGHT_ADD,
  rrc_DAEMON_RIGHT_DEL,
  rrc_DAEMON_RIGHT_MARK,
  rrc_DAEMON_RIGHT_UNMARK,
  rrc_DAEMON_ADMIN_ADD,
  rrc_DAEMON_ADMIN_DEL,
  rrc_DAEMON_MUTE,
  rrc_DAEMON_MUTE_TEMP,
  rrc_DAEMON_UNMUTE,
  rrc_DAEMON_BLOCK,
  rrc_DAEMON_BLOCK_TEMP,
  rrc_DAEMON_UNBLOCK,
  rrc_DAEMON_NOTICE_SET,
  rrc_DAEMON_NOTICE_CLEAR,
  rrc_DAEMON_LISTALL,
  rrc_DAEMON_REOPENLOG,
  rrc_DAEMON_STOP,
  rrc_DAEMON_UPTIME,
  rrc_DAEMON_LOGTEXT,
  rrc_DAEMON_PID,
  rrc_DAEMON_NETWORKS,
  rrc_DAEMON_NETWORK,
  rrc_PORT_COMMAND,
  rrc_PARAM_GET,
  rrc_PARAM_SET,
  rrc_PARAM_DEL,
  rrc_PARAM_CLEAR,
  rrc_RUN,
  rrc_DEBUG,
  rrc_HELP,
  rrc_SERVERID,
  rrc_LOGFILENAME,
};

// Number of values of TVaqCommandLineCommand, rrc_UNKNOWN included (unix 85, Windows 82).
inline constexpr int kVaqCommandLineCommandCount = rrc_LOGFILENAME + 1;

// One command word and its code.
struct TVaqCommandLineCommandDetectRec {
  std::string_view T;
  TVaqCommandLineCommand C;
};

// The word table, in lookup order.
std::span<const TVaqCommandLineCommandDetectRec> VaqCommandWordTable();

// The code of the first word that equals the given word exactly (case-sensitive, no trimming);
// rrc_UNKNOWN when none does, also for an empty word.
TVaqCommandLineCommand VaqFindCommandWord(std::string_view word);
TVaqCommandLineCommand VaqFindCommandWord(UView word);

// Start value of the CRC-16 over the 22 digest characters that gives the two check characters of
// a source id. It is a constant of the scheme: everything that makes or checks source ids must use
// the same value. We chose 0, which makes the check value the plain CRC-16/ARC of the 22
// characters, so any common CRC tool can reproduce and verify it.
inline constexpr uint16_t kVaqSourceIdCrcStart = 0x0000;

// The 24-character source id of the bytes of text: 22 characters of the Base64 form of the text's
// MD5 digest, then the alphabet characters at (crc >> 8) & 63 and crc & 63. Raises EKwaBase
// "Invalid source id length" if the encoded digest is shorter than 22 characters (which an MD5
// digest never is).
std::string VaqMakeSourceId(std::string_view text);
