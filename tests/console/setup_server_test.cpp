// The configuration reader from section Server on: every key with its default, clamps, negative
// and invalid values; one full file per section; the helpers that turn settings into working
// values.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/charset.hpp"
#include "base/ini.hpp"
#include "base/text.hpp"
#include "console/setup.hpp"
#include "console/setup_server.hpp"
#include "support/tempdir.hpp"
#include "vaq/setup.hpp"

namespace {

using testsupport::TempDir;

// Each Str overload turns one field type into text, so a single table row type can describe every
// field, and one comparison works for numbers, switches, characters and strings alike; enum fields
// come out as their numeric value, which is why modes and statuses appear as digits in the table.
std::string Str(int32_t v) { return std::to_string(v); }
std::string Str(int64_t v) { return std::to_string(v); }
// Unsigned fields such as the reconnect and dynamic password intervals print in plain decimal, so
// an expected value like 4294967295 is written exactly as the file value that produced it.
std::string Str(uint32_t v) { return std::to_string(v); }
// Switches print as the words true and false, which lets the table state a switch's default and
// its flipped value in the same form as every other field.
std::string Str(bool v) { return v ? "true" : "false"; }
// A char16_t prints as "char " plus its code number, so delimiter rows compare numbers rather than
// raw characters: a tab read from the escape "\t" gives "char 9", and a comma gives "char 44".
std::string Str(char16_t v) { return "char " + std::to_string(int(v)); }
// Strings are compared after UToUtf8, so the expected texts in the table can stay ordinary narrow
// literals while the fields themselves hold UStr.
std::string Str(const UStr& v) { return UToUtf8(v); }

// Fixed values passed to the reader as its current, configuration and program directories;
// SystemSection expects them back unchanged in the System parameters, which shows they come from
// the arguments and not from keys.
constexpr UView kCurDir = u"/start";
constexpr UView kConfigDir = u"/conf";
constexpr UView kExeDir = u"/opt/vaq";

// Reads the file content through the second half of the reader. A reader warning fails the test:
// this half gives none.
TVaqSetupData ReadSetup(const TempDir& dir, const std::string& content, uint32_t flags = 0) {
  // The file content is exactly the given string, so a case whose content is only a section header
  // checks the default of an existing but empty section.
  const std::string path = dir.Write("vaqclient.cfg", content);
  TIniFileUTF8 ini(Utf8ToU(path), true);
  TVaqSetupData setup;
  TSetupWarningsArray warnings;
  // Runs only the part of the reader that starts at section Server; the flags are passed through
  // so a caller can ask for a charset to be kept unchecked, and the three directories are the
  // fixed values declared above.
  VaqSetupReadServerToCommand(ini, setup, warnings, flags, nullptr, kCurDir, kConfigDir, kExeDir);
  // EXPECT rather than ASSERT: a warning is reported against the case, but the setup is still
  // returned, so the field comparison for the same row runs as well.
  EXPECT_TRUE(warnings.empty());
  // Each call starts from a freshly constructed TVaqSetupData, so a value seen for a missing key
  // comes only from the struct's own defaults and from what the reader sets.
  return setup;
}

using TGetter = std::function<std::string(const TVaqSetupData&)>;
// Builds a lambda without captures that reads one member path and passes it through Str; the
// expression is pasted as written, so nested members and array elements such as
// Sounds.ServiceSoundFileNames[0] work unchanged.
#define FIELD(expr) [](const TVaqSetupData& d) { return Str(d.expr); }

// One case: the section and key written into the file, the raw text after '=', the getter for the
// field that key fills, and the text that field must have afterwards.
struct TKeyCase {
  const char* Section;
  const char* Key;
  // Only the null pointer means the key is left out; an empty string still writes "Key=" with
  // nothing after it, and the table uses that for keys such as BackupServersFileName and Hours
  // GuardTime, whose empty value behaves differently from a missing one.
  const char* Value;  // nullptr: the key is missing
  TGetter Field;
  const char* Expected;
};

// Named null, so a row reads as "missing" instead of a bare nullptr; such a row produces a file
// holding only the section header.
constexpr const char* kMissing = nullptr;

}  // namespace

// One row per case: the key alone in its section (or missing), and what the field holds then.
TEST(SetupServerReader, EveryKey) {
  // For numeric keys the rows tell two behaviours apart: text that is not a whole number keeps the
  // default, while a number outside the range is usually clamped. For example, RxAlignTime 399
  // gives 400 and 1001 gives 1000, but "7a" gives 600. Trailing letters such as "80a", "1x" or
  // "5s" make the whole value invalid rather than being read as their leading digits. Port keys do
  // not clamp: 0, 65536 and negatives all fall back to the default.
  const std::vector<TKeyCase> cases = {
      // ---- Server, working keys
      {"Server", "ServerAddress", kMissing, FIELD(Server.Work.spw_ServerAddress), ""},
      {"Server", "ServerAddress", " Vaq.Example.org ", FIELD(Server.Work.spw_ServerAddress),
       "Vaq.Example.org"},
      {"Server", "ServerAddress", "2001:DB8:0:0:0:0:0:1", FIELD(Server.Work.spw_ServerAddress),
       "2001:db8::1"},
      {"Server", "ServerPort", kMissing, FIELD(Server.Work.spw_ServerPort), "-1"},
      {"Server", "ServerPort", "0", FIELD(Server.Work.spw_ServerPort), "-1"},
      {"Server", "ServerPort", "1", FIELD(Server.Work.spw_ServerPort), "1"},
      {"Server", "ServerPort", "65535", FIELD(Server.Work.spw_ServerPort), "65535"},
      {"Server", "ServerPort", "65536", FIELD(Server.Work.spw_ServerPort), "-1"},
      {"Server", "ServerPort", "-80", FIELD(Server.Work.spw_ServerPort), "-1"},
      {"Server", "ServerPort", "80a", FIELD(Server.Work.spw_ServerPort), "-1"},
      {"Server", "Network", kMissing, FIELD(Server.Work.spw_ServerNetwork), ""},
      {"Server", "Network", "  Test Net  ", FIELD(Server.Work.spw_ServerNetwork), "Test Net"},
      {"Server", "TxStartGap", kMissing, FIELD(Server.Work.TxStartGap), "0"},
      {"Server", "TxStartGap", "150", FIELD(Server.Work.TxStartGap), "150"},
      {"Server", "TxStartGap", "2000", FIELD(Server.Work.TxStartGap), "2000"},
      {"Server", "TxStartGap", "2001", FIELD(Server.Work.TxStartGap), "2000"},
      {"Server", "TxStartGap", "-5", FIELD(Server.Work.TxStartGap), "0"},
      {"Server", "TxStartGap", "1x", FIELD(Server.Work.TxStartGap), "0"},
      {"Server", "RxAlignEnabled", kMissing, FIELD(Server.Work.RxAlignEnabled), "false"},
      {"Server", "RxAlignEnabled", "yes", FIELD(Server.Work.RxAlignEnabled), "true"},
      {"Server", "RxAlignEnabled", "maybe", FIELD(Server.Work.RxAlignEnabled), "false"},
      {"Server", "RxAlignTime", kMissing, FIELD(Server.Work.RxAlignTime), "600"},
      {"Server", "RxAlignTime", "399", FIELD(Server.Work.RxAlignTime), "400"},
      {"Server", "RxAlignTime", "400", FIELD(Server.Work.RxAlignTime), "400"},
      {"Server", "RxAlignTime", "1000", FIELD(Server.Work.RxAlignTime), "1000"},
      {"Server", "RxAlignTime", "1001", FIELD(Server.Work.RxAlignTime), "1000"},
      {"Server", "RxAlignTime", "-1", FIELD(Server.Work.RxAlignTime), "400"},
      {"Server", "RxAlignTime", "7a", FIELD(Server.Work.RxAlignTime), "600"},
      {"Server", "RxTxHookScript", kMissing, FIELD(Server.Work.spw_RxTxHookScript), ""},
      {"Server", "RxTxHookScript", "/usr/local/bin/hook.sh", FIELD(Server.Work.spw_RxTxHookScript),
       "/usr/local/bin/hook.sh"},
      {"Server", "ConnectOnStart", kMissing, FIELD(Server.Work.spw_ConnectOnStart), "true"},
      {"Server", "ConnectOnStart", "off", FIELD(Server.Work.spw_ConnectOnStart), "false"},
      {"Server", "ConnectOnStart", "later", FIELD(Server.Work.spw_ConnectOnStart), "true"},
      // ---- Server, connection keys
      {"Server", "ServerReconnectCount", kMissing, FIELD(Server.Conn.ReconnectCount), "3"},
      {"Server", "ServerReconnectCount", "1", FIELD(Server.Conn.ReconnectCount), "2"},
      {"Server", "ServerReconnectCount", "5", FIELD(Server.Conn.ReconnectCount), "5"},
      {"Server", "ServerReconnectCount", "11", FIELD(Server.Conn.ReconnectCount), "10"},
      {"Server", "ServerReconnectCount", "-4", FIELD(Server.Conn.ReconnectCount), "2"},
      {"Server", "ServerReconnectCount", "three", FIELD(Server.Conn.ReconnectCount), "3"},
      {"Server", "ServerReconnectInterval", kMissing, FIELD(Server.Conn.ReconnectInterval), "5000"},
      {"Server", "ServerReconnectInterval", "2999", FIELD(Server.Conn.ReconnectInterval), "3000"},
      {"Server", "ServerReconnectInterval", "300000", FIELD(Server.Conn.ReconnectInterval),
       "300000"},
      {"Server", "ServerReconnectInterval", "300001", FIELD(Server.Conn.ReconnectInterval),
       "300000"},
      {"Server", "ServerReconnectInterval", "4294967295", FIELD(Server.Conn.ReconnectInterval),
       "300000"},
      // Beyond 32 bits, and negative: not an unsigned 32-bit value, so the default.
      {"Server", "ServerReconnectInterval", "4294967296", FIELD(Server.Conn.ReconnectInterval),
       "5000"},
      {"Server", "ServerReconnectInterval", "-1", FIELD(Server.Conn.ReconnectInterval), "5000"},
      {"Server", "ServerReconnectInterval", "5s", FIELD(Server.Conn.ReconnectInterval), "5000"},
      {"Server", "PretendAsVersion", kMissing, FIELD(Server.Conn.PretendAsVersion), "2014004"},
      {"Server", "PretendAsVersion", "2020001", FIELD(Server.Conn.PretendAsVersion), "2020001"},
      {"Server", "PretendAsVersion", "v2", FIELD(Server.Conn.PretendAsVersion), "2014004"},
      {"Server", "VisibleStatus", kMissing, FIELD(Server.Conn.VisibleStatus), "0"},
      {"Server", "VisibleStatus", "na", FIELD(Server.Conn.VisibleStatus), "1"},
      {"Server", "VisibleStatus", "NotAvailable", FIELD(Server.Conn.VisibleStatus), "1"},
      {"Server", "VisibleStatus", "as", FIELD(Server.Conn.VisibleStatus), "2"},
      {"Server", "VisibleStatus", "Absent", FIELD(Server.Conn.VisibleStatus), "2"},
      {"Server", "VisibleStatus", "2", FIELD(Server.Conn.VisibleStatus), "2"},
      {"Server", "VisibleStatus", "7", FIELD(Server.Conn.VisibleStatus), "0"},
      {"Server", "VisibleStatus", "-1", FIELD(Server.Conn.VisibleStatus), "0"},
      {"Server", "VisibleStatus", "abs", FIELD(Server.Conn.VisibleStatus), "0"},  // exact words
      {"Server", "MainServerUseProxy", kMissing, FIELD(Server.Conn.MainServerUseProxyFlag), "0"},
      {"Server", "MainServerUseProxy", "0", FIELD(Server.Conn.MainServerUseProxyFlag), "1"},
      {"Server", "MainServerUseProxy", "1", FIELD(Server.Conn.MainServerUseProxyFlag), "2"},
      {"Server", "MainServerUseProxy", "yes", FIELD(Server.Conn.MainServerUseProxyFlag), "2"},
      {"Server", "MainServerUseProxy", "auto", FIELD(Server.Conn.MainServerUseProxyFlag), "0"},
      {"Server", "MainServerUseProxy", "-1", FIELD(Server.Conn.MainServerUseProxyFlag), "0"},
      {"Server", "MainServerUseProxy", " yes", FIELD(Server.Conn.MainServerUseProxyFlag), "0"},
      {"Server", "BackupServerUseProxy", kMissing, FIELD(Server.Conn.BackupServerUseProxyFlag),
       "0"},
      {"Server", "BackupServerUseProxy", "no", FIELD(Server.Conn.BackupServerUseProxyFlag), "1"},
      {"Server", "BackupServerMode", kMissing, FIELD(Server.Conn.BackupServerMode), "0"},
      {"Server", "BackupServerMode", "no", FIELD(Server.Conn.BackupServerMode), "1"},
      {"Server", "BackupServerMode", "None", FIELD(Server.Conn.BackupServerMode), "1"},
      {"Server", "BackupServerMode", "f", FIELD(Server.Conn.BackupServerMode), "2"},
      {"Server", "BackupServerMode", "sometimes", FIELD(Server.Conn.BackupServerMode), "0"},
      {"Server", "ForcedBackupServerAddress", kMissing,
       FIELD(Server.Conn.ForcedBackupServerAddress), ""},
      {"Server", "ForcedBackupServerAddress", "::ffff:10.0.0.1",
       FIELD(Server.Conn.ForcedBackupServerAddress), "10.0.0.1"},
      {"Server", "ForcedBackupServerPort", kMissing, FIELD(Server.Conn.ForcedBackupServerPort),
       "-1"},
      {"Server", "ForcedBackupServerPort", "8080", FIELD(Server.Conn.ForcedBackupServerPort),
       "8080"},
      {"Server", "ForcedBackupServerPort", "70000", FIELD(Server.Conn.ForcedBackupServerPort),
       "-1"},
      {"Server", "ForcedBackupServerNetwork", kMissing,
       FIELD(Server.Conn.ForcedBackupServerNetwork), ""},
      {"Server", "ForcedBackupServerNetwork", "Spare", FIELD(Server.Conn.ForcedBackupServerNetwork),
       "Spare"},
      {"Server", "ForcedBackupServerUseProxy", kMissing,
       FIELD(Server.Conn.ForcedBackupServerProxyUseFlag), "0"},
      {"Server", "ForcedBackupServerUseProxy", "true",
       FIELD(Server.Conn.ForcedBackupServerProxyUseFlag), "2"},
      {"Server", "ProtoListFormat", kMissing, FIELD(Server.Conn.ser_ProtoListFormat), "1"},
      {"Server", "ProtoListFormat", "vaq", FIELD(Server.Conn.ser_ProtoListFormat), "0"},
      {"Server", "ProtoListFormat", "Counter", FIELD(Server.Conn.ser_ProtoListFormat), "2"},
      {"Server", "ProtoListFormat", "d", FIELD(Server.Conn.ser_ProtoListFormat), "3"},
      {"Server", "ProtoListFormat", "3", FIELD(Server.Conn.ser_ProtoListFormat), "3"},
      {"Server", "ProtoListFormat", "9", FIELD(Server.Conn.ser_ProtoListFormat), "1"},
      {"Server", "ProtoListFormat", "xml", FIELD(Server.Conn.ser_ProtoListFormat), "1"},
      {"Server", "ProtoSpeakerInfo", kMissing, FIELD(Server.Conn.ser_ProtoSpeakerInfo), "false"},
      {"Server", "ProtoSpeakerInfo", "1", FIELD(Server.Conn.ser_ProtoSpeakerInfo), "true"},
      {"Server", "ProtoMessagesFromServer", kMissing,
       FIELD(Server.Conn.ser_ProtoMessagesFromServer), "false"},
      {"Server", "ProtoMessagesFromServer", "y", FIELD(Server.Conn.ser_ProtoMessagesFromServer),
       "true"},
      {"Server", "ProtoShortFrames", kMissing, FIELD(Server.Conn.ser_ProtoShortFrames), "false"},
      {"Server", "ProtoShortFrames", "on", FIELD(Server.Conn.ser_ProtoShortFrames), "true"},
      {"Server", "CheckServerInterval", kMissing, FIELD(Server.Conn.ser_CheckServerInterval), "-1"},
      {"Server", "CheckServerInterval", "-7", FIELD(Server.Conn.ser_CheckServerInterval), "-7"},
      {"Server", "CheckServerInterval", "300", FIELD(Server.Conn.ser_CheckServerInterval), "300"},
      {"Server", "InvalidStaticPasswordScript", kMissing,
       FIELD(Server.Conn.ser_InvalidStaticPasswordScript), ""},
      {"Server", "InvalidStaticPasswordScript", "badpass.sh",
       FIELD(Server.Conn.ser_InvalidStaticPasswordScript), "badpass.sh"},
      {"Server", "InvalidStaticPasswordGuardTime", kMissing,
       FIELD(Server.Conn.ser_InvalidStaticPasswordGuardTime), "20"},
      {"Server", "InvalidStaticPasswordGuardTime", "0",
       FIELD(Server.Conn.ser_InvalidStaticPasswordGuardTime), "20"},
      {"Server", "InvalidStaticPasswordGuardTime", "-3",
       FIELD(Server.Conn.ser_InvalidStaticPasswordGuardTime), "20"},
      {"Server", "InvalidStaticPasswordGuardTime", "1",
       FIELD(Server.Conn.ser_InvalidStaticPasswordGuardTime), "2"},
      {"Server", "InvalidStaticPasswordGuardTime", "120",
       FIELD(Server.Conn.ser_InvalidStaticPasswordGuardTime), "120"},
      {"Server", "InvalidStaticPasswordGuardTime", "121",
       FIELD(Server.Conn.ser_InvalidStaticPasswordGuardTime), "120"},
      {"Server", "InvalidStaticPasswordGuardTime", "1h",
       FIELD(Server.Conn.ser_InvalidStaticPasswordGuardTime), "20"},
      {"Server", "Zadrot", kMissing, FIELD(Server.Conn.ser_Zadrot), "false"},
      {"Server", "Zadrot", "1", FIELD(Server.Conn.ser_Zadrot), "true"},
      {"Server", "SessionMaxTime", kMissing, FIELD(Server.Conn.ser_SessionMaxTime), "0"},
      {"Server", "SessionMaxTime", "1h", FIELD(Server.Conn.ser_SessionMaxTime), "3600"},
      {"Server", "SessionMaxTime", "1d 12h", FIELD(Server.Conn.ser_SessionMaxTime), "129600"},
      {"Server", "SessionMaxTime", "90", FIELD(Server.Conn.ser_SessionMaxTime), "90"},
      {"Server", "SessionMaxTime", "abc", FIELD(Server.Conn.ser_SessionMaxTime), "0"},
      {"Server", "SessionMaxTime", "-5", FIELD(Server.Conn.ser_SessionMaxTime), "0"},
      {"Server", "SessionMaxTime", "68y", FIELD(Server.Conn.ser_SessionMaxTime), "2145858048"},
      {"Server", "SessionMaxTime", "69y", FIELD(Server.Conn.ser_SessionMaxTime), "2147483647"},
      // ---- Manager
      {"Manager", "ManagerAddress", kMissing, FIELD(Manager.mng_ManagerAddress), ""},
      {"Manager", "ManagerAddress", " sm.example.net ", FIELD(Manager.mng_ManagerAddress),
       "sm.example.net"},
      {"Manager", "ManagerPort", kMissing, FIELD(Manager.mng_ManagerPort), "10025"},
      {"Manager", "ManagerPort", "0", FIELD(Manager.mng_ManagerPort), "10025"},
      {"Manager", "ManagerPort", "65535", FIELD(Manager.mng_ManagerPort), "65535"},
      {"Manager", "ManagerPort", "65536", FIELD(Manager.mng_ManagerPort), "10025"},
      {"Manager", "ManagerPort", "-1", FIELD(Manager.mng_ManagerPort), "10025"},
      {"Manager", "DynamicPasswordMode", kMissing, FIELD(Manager.DynPassMode), "2"},
      {"Manager", "DynamicPasswordMode", "no", FIELD(Manager.DynPassMode), "0"},
      {"Manager", "DynamicPasswordMode", "Soft", FIELD(Manager.DynPassMode), "1"},
      {"Manager", "DynamicPasswordMode", "nothing", FIELD(Manager.DynPassMode), "0"},  // "NO..."
      {"Manager", "DynamicPasswordMode", "x", FIELD(Manager.DynPassMode), "2"},
      {"Manager", "Interval", kMissing, FIELD(Manager.DynPassInterval), "1000"},
      {"Manager", "Interval", "0", FIELD(Manager.DynPassInterval), "0"},
      {"Manager", "Interval", "4294967295", FIELD(Manager.DynPassInterval), "4294967295"},
      {"Manager", "Interval", "4294967296", FIELD(Manager.DynPassInterval), "1000"},
      {"Manager", "Interval", "-1", FIELD(Manager.DynPassInterval), "1000"},
      {"Manager", "Interval", "1s", FIELD(Manager.DynPassInterval), "1000"},
      {"Manager", "Latency", kMissing, FIELD(Manager.DynPassLatency), "-1"},
      {"Manager", "Latency", "500", FIELD(Manager.DynPassLatency), "500"},
      {"Manager", "Latency", "99999", FIELD(Manager.DynPassLatency), "99999"},  // clamped later
      {"Manager", "Latency", "soon", FIELD(Manager.DynPassLatency), "-1"},
      // ---- Message
      {"Message", "PrivateAutoResponse", kMissing, FIELD(Msg.msg_AutoReply), ""},
      {"Message", "PrivateAutoResponse", " Unattended gateway ", FIELD(Msg.msg_AutoReply),
       "Unattended gateway"},
      {"Message", "MessageHookScript", kMissing, FIELD(Msg.msg_HookScript), ""},
      {"Message", "MessageHookScript", "msg.sh", FIELD(Msg.msg_HookScript), "msg.sh"},
      {"Message", "LoopProtection", kMissing, FIELD(Msg.msg_LoopProtection), "true"},
      {"Message", "LoopProtection", "off", FIELD(Msg.msg_LoopProtection), "false"},
      {"Message", "LoopProtectionTime", kMissing, FIELD(Msg.msg_LoopProtectionTime), "60"},
      {"Message", "LoopProtectionTime", kMissing, FIELD(Msg.msg_LoopProtectionTime_OnlySeconds),
       "true"},
      {"Message", "LoopProtectionTime", "5", FIELD(Msg.msg_LoopProtectionTime), "10"},
      {"Message", "LoopProtectionTime", "90", FIELD(Msg.msg_LoopProtectionTime), "90"},
      {"Message", "LoopProtectionTime", "90", FIELD(Msg.msg_LoopProtectionTime_OnlySeconds),
       "true"},
      {"Message", "LoopProtectionTime", "2d", FIELD(Msg.msg_LoopProtectionTime), "86400"},
      {"Message", "LoopProtectionTime", "2m", FIELD(Msg.msg_LoopProtectionTime), "120"},
      {"Message", "LoopProtectionTime", "2m", FIELD(Msg.msg_LoopProtectionTime_OnlySeconds),
       "false"},
      {"Message", "LoopProtectionTime", "-5", FIELD(Msg.msg_LoopProtectionTime), "60"},
      {"Message", "LoopProtectionTime", "abc", FIELD(Msg.msg_LoopProtectionTime), "60"},
      {"Message", "LoopProtectionTime", "abc", FIELD(Msg.msg_LoopProtectionTime_OnlySeconds),
       "false"},
      {"Message", "LoopDetectionTime", kMissing, FIELD(Msg.msg_LoopDetectionTime), "6"},
      {"Message", "LoopDetectionTime", "10", FIELD(Msg.msg_LoopDetectionTime), "10"},
      {"Message", "LoopDetectionTime", "2m", FIELD(Msg.msg_LoopDetectionTime), "120"},
      {"Message", "LoopDetectionTime", "3m", FIELD(Msg.msg_LoopDetectionTime), "120"},
      {"Message", "LoopDetectionTime", "-1", FIELD(Msg.msg_LoopDetectionTime), "6"},
      {"Message", "LoopDetectionTime", "x", FIELD(Msg.msg_LoopDetectionTime), "6"},
      {"Message", "LoopDetectionCount", kMissing, FIELD(Msg.msg_LoopDetectionCount), "3"},
      {"Message", "LoopDetectionCount", "0", FIELD(Msg.msg_LoopDetectionCount), "2"},
      {"Message", "LoopDetectionCount", "1", FIELD(Msg.msg_LoopDetectionCount), "2"},
      {"Message", "LoopDetectionCount", "7", FIELD(Msg.msg_LoopDetectionCount), "7"},
      {"Message", "LoopDetectionCount", "121", FIELD(Msg.msg_LoopDetectionCount), "120"},
      {"Message", "LoopDetectionCount", "-1", FIELD(Msg.msg_LoopDetectionCount), "3"},
      {"Message", "LoopDetectionCount", "many", FIELD(Msg.msg_LoopDetectionCount), "3"},
      // ---- System
      {"System", "CharsetName", "utf-8", FIELD(System.SystemCharsetName), "UTF-8"},
      {"System", "WriteDir", kMissing, FIELD(System.WriteDir), ""},
      {"System", "WriteDir", " /var/lib/vaq ", FIELD(System.WriteDir), "/var/lib/vaq"},
      {"System", "TempDir", kMissing, FIELD(System.TempDir), ""},
      {"System", "TempDir", "/tmp/vaq", FIELD(System.TempDir), "/tmp/vaq"},
      {"System", "LogFile", kMissing, FIELD(System.LogFile), ""},
      {"System", "LogFile", "gw.log", FIELD(System.LogFile), "gw.log"},
      {"System", "PidFile", kMissing, FIELD(System.PidFile), ""},
      {"System", "PidFile", "/run/vaq.pid", FIELD(System.PidFile), "/run/vaq.pid"},
      {"System", "LogKeepalive", kMissing, FIELD(System.LogKeepAlive), "false"},
      {"System", "LogKeepalive", "1", FIELD(System.LogKeepAlive), "true"},
      {"System", "LogGotEmptyBuffer", kMissing, FIELD(System.LogGotEmptyBuffer), "false"},
      {"System", "LogGotEmptyBuffer", "yes", FIELD(System.LogGotEmptyBuffer), "true"},
      {"System", "LogControlSound", kMissing, FIELD(System.sys_LogServiceSound), "true"},
      {"System", "LogControlSound", "no", FIELD(System.sys_LogServiceSound), "false"},
      {"System", "LogExternalSound", kMissing, FIELD(System.LogExternalSound), "true"},
      {"System", "LogExternalSound", "0", FIELD(System.LogExternalSound), "false"},
      {"System", "LogClientList", kMissing, FIELD(System.sys_LogClientListMode), "1"},
      {"System", "LogClientList", "off", FIELD(System.sys_LogClientListMode), "0"},
      {"System", "LogClientList", "NONE", FIELD(System.sys_LogClientListMode), "0"},
      {"System", "LogClientList", "on", FIELD(System.sys_LogClientListMode), "1"},
      {"System", "LogClientList", "full", FIELD(System.sys_LogClientListMode), "2"},
      {"System", "LogClientList", "id", FIELD(System.sys_LogClientListMode), "3"},
      {"System", "LogClientList", "all", FIELD(System.sys_LogClientListMode), "1"},
      {"System", "LogClientListDelimiter", kMissing, FIELD(System.sys_LogClientListDelimiter),
       "char 59"},
      {"System", "LogClientListDelimiter", ",", FIELD(System.sys_LogClientListDelimiter),
       "char 44"},
      {"System", "LogClientListDelimiter", "\\t", FIELD(System.sys_LogClientListDelimiter),
       "char 9"},
      {"System", "LogClientListDelimiter", "\\x7C", FIELD(System.sys_LogClientListDelimiter),
       "char 124"},
      {"System", "LogClientListDelimiter", "\\99999", FIELD(System.sys_LogClientListDelimiter),
       "char 59"},
      {"System", "LogRxDelimiter", kMissing, FIELD(System.LogRxDelimiter), "char 59"},
      {"System", "LogRxDelimiter", "|", FIELD(System.LogRxDelimiter), "char 124"},
      {"System", "LogRxDelimiter", "\\44", FIELD(System.LogRxDelimiter), "char 44"},
      {"System", "LogRxLong", kMissing, FIELD(System.LogRxLong), "true"},
      {"System", "LogRxLong", "f", FIELD(System.LogRxLong), "false"},
      {"System", "LogCarrier", kMissing, FIELD(System.LogCarrier), "true"},
      {"System", "LogCarrier", "n", FIELD(System.LogCarrier), "false"},
      {"System", "LogRx", kMissing, FIELD(System.LogRx), "true"},
      {"System", "LogRx", "false", FIELD(System.LogRx), "false"},
      {"System", "LogTx", kMissing, FIELD(System.LogTx), "true"},
      {"System", "LogTx", "OFF", FIELD(System.LogTx), "false"},
      {"System", "LogTx", "sometimes", FIELD(System.LogTx), "true"},
      {"System", "LogTxWaitsDataEnded", kMissing, FIELD(System.LogTxStartedWaitDataEnded), "false"},
      {"System", "LogTxWaitsDataEnded", "on", FIELD(System.LogTxStartedWaitDataEnded), "true"},
      {"System", "LogTxDataEnded", kMissing, FIELD(System.LogTxDataEnded), "false"},
      {"System", "LogTxDataEnded", "t", FIELD(System.LogTxDataEnded), "true"},
      {"System", "LogTiming", kMissing, FIELD(System.LogTiming), "false"},
      {"System", "LogTiming", "-3", FIELD(System.LogTiming), "true"},
      {"System", "LogBackupServerMode", kMissing, FIELD(System.LogBackupServerMode), "true"},
      {"System", "LogBackupServerMode", "no", FIELD(System.LogBackupServerMode), "false"},
      {"System", "LogCheckServer", kMissing, FIELD(System.LogCheckMainServer), "true"},
      {"System", "LogCheckServer", "no", FIELD(System.LogCheckMainServer), "false"},
      {"System", "LogRecorder", kMissing, FIELD(System.sys_LogRecorder), "true"},
      {"System", "LogRecorder", "no", FIELD(System.sys_LogRecorder), "false"},
      {"System", "LogDtmfTones", kMissing, FIELD(System.LogDtmfTones), "true"},
      {"System", "LogDtmfTones", "no", FIELD(System.LogDtmfTones), "false"},
      {"System", "LogDtmfCommands", kMissing, FIELD(System.LogDtmfCommands), "true"},
      {"System", "LogDtmfCommands", "no", FIELD(System.LogDtmfCommands), "false"},
      {"System", "LogAudioErrors", kMissing, FIELD(System.LogAudioErrors), "true"},
      {"System", "LogAudioErrors", "no", FIELD(System.LogAudioErrors), "false"},
      {"System", "AudioFilesConvert", kMissing, FIELD(System.AudioFilesConvert), "true"},
      {"System", "AudioFilesConvert", "no", FIELD(System.AudioFilesConvert), "false"},
      {"System", "BackupServersFileName", kMissing, FIELD(System.sys_BackupServersFileName),
       "backupserver1.dat"},
      {"System", "BackupServersFileName", "", FIELD(System.sys_BackupServersFileName),
       "backupserver1.dat"},
      {"System", "BackupServersFileName", "bs2.dat", FIELD(System.sys_BackupServersFileName),
       "bs2.dat"},
      {"System", "DynamicPasswordFileName", kMissing, FIELD(System.sys_DynamicPasswordFileName),
       "dynpass1.dat"},
      {"System", "DynamicPasswordFileName", "dp2.dat", FIELD(System.sys_DynamicPasswordFileName),
       "dp2.dat"},
      {"System", "LogPtt", kMissing, FIELD(System.sys_LogPtt), "false"},
      {"System", "LogPtt", "yes", FIELD(System.sys_LogPtt), "true"},
      {"System", "LogExec", kMissing, FIELD(System.sys_LogExec), "true"},
      {"System", "LogExec", "no", FIELD(System.sys_LogExec), "false"},
      {"System", "LogReopenLog", kMissing, FIELD(System.sys_LogReopenLog), "true"},
      {"System", "LogReopenLog", "no", FIELD(System.sys_LogReopenLog), "false"},
      {"System", "ReopenLogSignal", kMissing, FIELD(System.sys_ReopenLogSignal), "0"},
      {"System", "ReopenLogSignal", "usr2", FIELD(System.sys_ReopenLogSignal), "1"},
      {"System", "ReopenLogSignal", "1", FIELD(System.sys_ReopenLogSignal), "1"},
      {"System", "ReopenLogSignal", "SIGUSR1", FIELD(System.sys_ReopenLogSignal), "0"},
      {"System", "ReopenLogSignal", "SIGHUP", FIELD(System.sys_ReopenLogSignal), "0"},
      {"System", "ReopenLogSignal", "2", FIELD(System.sys_ReopenLogSignal), "0"},
      {"System", "GuardTimeFileName", kMissing, FIELD(System.sys_GuardTimeFileName),
       "guardtime.dat"},
      {"System", "GuardTimeFileName", "gt.dat", FIELD(System.sys_GuardTimeFileName), "gt.dat"},
      {"System", "LogCache", kMissing, FIELD(System.sys_LogCache), "false"},
      {"System", "LogCache", "yes", FIELD(System.sys_LogCache), "true"},
      {"System", "LogListener", kMissing, FIELD(System.sys_LogListener), "true"},
      {"System", "LogListener", "no", FIELD(System.sys_LogListener), "false"},
      {"System", "LogChannelCommands", kMissing, FIELD(System.sys_LogChannelCommands), "false"},
      {"System", "LogChannelCommands", "yes", FIELD(System.sys_LogChannelCommands), "true"},
      {"System", "LogReconnectPause", kMissing, FIELD(System.sys_LogReconnectPause), "true"},
      {"System", "LogReconnectPause", "no", FIELD(System.sys_LogReconnectPause), "false"},
      {"System", "LogReinitAudioEngine", kMissing, FIELD(System.sys_LogReinitAudioEngine),
       "false"},
      {"System", "LogReinitAudioEngine", "yes", FIELD(System.sys_LogReinitAudioEngine), "true"},
      {"System", "LogAudioStreamStartStop", kMissing, FIELD(System.sys_LogAudioStreamStartStop),
       "false"},
      {"System", "LogAudioStreamStartStop", "yes", FIELD(System.sys_LogAudioStreamStartStop),
       "true"},
      // ---- Sounds (the service-sound table: file keys, then enable keys)
      {"Sounds", "SoundsDir", kMissing, FIELD(Sounds.SoundsDir), ""},
      {"Sounds", "SoundsDir", "snd", FIELD(Sounds.SoundsDir), "snd"},
      {"Sounds", "SoundCourtesy", "c.wav", FIELD(Sounds.ServiceSoundFileNames[0]), "c.wav"},
      {"Sounds", "SoundCourtesyEmptyNet", "ce.wav", FIELD(Sounds.ServiceSoundFileNames[1]),
       "ce.wav"},
      {"Sounds", "SoundRoger", "r.wav", FIELD(Sounds.ServiceSoundFileNames[2]), "r.wav"},
      {"Sounds", "SoundNoConnection", "nc.wav", FIELD(Sounds.ServiceSoundFileNames[3]), "nc.wav"},
      {"Sounds", "SoundReject", "rj.wav", FIELD(Sounds.ServiceSoundFileNames[4]), "rj.wav"},
      {"Sounds", "SoundConnect", "cn.wav", FIELD(Sounds.ServiceSoundFileNames[5]), "cn.wav"},
      {"Sounds", "SoundError", "e.wav", FIELD(Sounds.ServiceSoundFileNames[6]), "e.wav"},
      {"Sounds", "SoundRadioBOT", "rb.wav", FIELD(Sounds.ServiceSoundFileNames[7]), "rb.wav"},
      {"Sounds", "SoundServerBOT", "sb.wav", FIELD(Sounds.ServiceSoundFileNames[8]), "sb.wav"},
      {"Sounds", "SoundServerEOT", "se.wav", FIELD(Sounds.ServiceSoundFileNames[9]), "se.wav"},
      {"Sounds", "SoundDisconnect", "d.wav", FIELD(Sounds.ServiceSoundFileNames[10]), "d.wav"},
      {"Sounds", "SoundDisconnect", kMissing, FIELD(Sounds.ServiceSoundFileNames[10]), ""},
      {"Sounds", "EnableCourtesy", kMissing, FIELD(Sounds.ServiceSoundEnables[0]), "true"},
      {"Sounds", "EnableCourtesy", "no", FIELD(Sounds.ServiceSoundEnables[0]), "false"},
      {"Sounds", "EnableCourtesyEmptyNet", kMissing, FIELD(Sounds.ServiceSoundEnables[1]), "false"},
      {"Sounds", "EnableCourtesyEmptyNet", "yes", FIELD(Sounds.ServiceSoundEnables[1]), "true"},
      {"Sounds", "EnableRoger", kMissing, FIELD(Sounds.ServiceSoundEnables[2]), "true"},
      {"Sounds", "EnableRoger", "no", FIELD(Sounds.ServiceSoundEnables[2]), "false"},
      {"Sounds", "EnableNoConnection", kMissing, FIELD(Sounds.ServiceSoundEnables[3]), "true"},
      {"Sounds", "EnableNoConnection", "no", FIELD(Sounds.ServiceSoundEnables[3]), "false"},
      {"Sounds", "EnableReject", kMissing, FIELD(Sounds.ServiceSoundEnables[4]), "true"},
      {"Sounds", "EnableReject", "no", FIELD(Sounds.ServiceSoundEnables[4]), "false"},
      {"Sounds", "EnableConnect", kMissing, FIELD(Sounds.ServiceSoundEnables[5]), "false"},
      {"Sounds", "EnableConnect", "yes", FIELD(Sounds.ServiceSoundEnables[5]), "true"},
      {"Sounds", "EnableError", kMissing, FIELD(Sounds.ServiceSoundEnables[6]), "true"},
      {"Sounds", "EnableError", "no", FIELD(Sounds.ServiceSoundEnables[6]), "false"},
      {"Sounds", "EnableRadioBOT", kMissing, FIELD(Sounds.ServiceSoundEnables[7]), "false"},
      {"Sounds", "EnableRadioBOT", "yes", FIELD(Sounds.ServiceSoundEnables[7]), "true"},
      {"Sounds", "EnableServerBOT", kMissing, FIELD(Sounds.ServiceSoundEnables[8]), "false"},
      {"Sounds", "EnableServerBOT", "yes", FIELD(Sounds.ServiceSoundEnables[8]), "true"},
      {"Sounds", "EnableServerEOT", kMissing, FIELD(Sounds.ServiceSoundEnables[9]), "false"},
      {"Sounds", "EnableServerEOT", "yes", FIELD(Sounds.ServiceSoundEnables[9]), "true"},
      {"Sounds", "EnableDisconnect", kMissing, FIELD(Sounds.ServiceSoundEnables[10]), "false"},
      {"Sounds", "EnableDisconnect", "yes", FIELD(Sounds.ServiceSoundEnables[10]), "true"},
      {"Sounds", "EnableDisconnect", "perhaps", FIELD(Sounds.ServiceSoundEnables[10]), "false"},
      {"Sounds", "ConnectSoundCfgEnabled", kMissing, FIELD(Sounds.snd_ConnectSoundCfgEnabled),
       "false"},
      {"Sounds", "ConnectSoundCfgEnabled", "1", FIELD(Sounds.snd_ConnectSoundCfgEnabled), "true"},
      {"Sounds", "ConnectSoundCfgFileName", kMissing, FIELD(Sounds.ConnectSoundCfgFileName),
       "connsounds.cfg"},
      {"Sounds", "ConnectSoundCfgFileName", "  ", FIELD(Sounds.ConnectSoundCfgFileName),
       "connsounds.cfg"},
      {"Sounds", "ConnectSoundCfgFileName", "cs.cfg", FIELD(Sounds.ConnectSoundCfgFileName),
       "cs.cfg"},
      {"Sounds", "ConnectSoundSupremacy", kMissing, FIELD(Sounds.ConnectSoundSupremacy), "true"},
      {"Sounds", "ConnectSoundSupremacy", "0", FIELD(Sounds.ConnectSoundSupremacy), "false"},
      {"Sounds", "ConnectSoundExtEnabled", kMissing, FIELD(Sounds.ConnectSoundExtEnabled),
       "false"},
      {"Sounds", "ConnectSoundExtEnabled", "1", FIELD(Sounds.ConnectSoundExtEnabled), "true"},
      {"Sounds", "ConnectSoundExtScript", kMissing, FIELD(Sounds.snd_ConnectSoundExtScript), ""},
      {"Sounds", "ConnectSoundExtScript", "cs.sh", FIELD(Sounds.snd_ConnectSoundExtScript),
       "cs.sh"},
      {"Sounds", "ConnectSoundExtDir", kMissing, FIELD(Sounds.ConnectSoundExtDir), ""},
      {"Sounds", "ConnectSoundExtDir", "csx", FIELD(Sounds.ConnectSoundExtDir), "csx"},
      {"Sounds", "RogerSoundCfgEnabled", kMissing, FIELD(Sounds.snd_RogerSoundCfgEnabled), "false"},
      {"Sounds", "RogerSoundCfgEnabled", "1", FIELD(Sounds.snd_RogerSoundCfgEnabled), "true"},
      {"Sounds", "RogerSoundCfgFileName", kMissing, FIELD(Sounds.snd_RogerSoundCfgFileName),
       "rogersounds.cfg"},
      {"Sounds", "RogerSoundCfgFileName", "rs.cfg", FIELD(Sounds.snd_RogerSoundCfgFileName),
       "rs.cfg"},
      // ---- Hours
      {"Hours", "Dir", kMissing, FIELD(Hours.HoursDir), ""},
      {"Hours", "Dir", "hours", FIELD(Hours.HoursDir), "hours"},
      {"Hours", "Enabled", kMissing, FIELD(Hours.hrs_Enabled), "false"},
      {"Hours", "Enabled", "yes", FIELD(Hours.hrs_Enabled), "true"},
      {"Hours", "Correction", kMissing, FIELD(Hours.Correction), "0"},
      {"Hours", "Correction", "-250", FIELD(Hours.Correction), "-250"},
      {"Hours", "Correction", "x", FIELD(Hours.Correction), "0"},
      {"Hours", "Interval", kMissing, FIELD(Hours.hrs_IntervalStr), "60"},
      {"Hours", "Interval", "", FIELD(Hours.hrs_IntervalStr), "60"},
      {"Hours", "Interval", " 30 ", FIELD(Hours.hrs_IntervalStr), "30"},
      {"Hours", "GuardTime", kMissing, FIELD(Hours.GuardTime), "-1"},
      {"Hours", "GuardTime", "", FIELD(Hours.GuardTime), "-2"},
      {"Hours", "GuardTime", "2m", FIELD(Hours.GuardTime), "-2"},
      {"Hours", "GuardTime", "90", FIELD(Hours.GuardTime), "90"},
      {"Hours", "GuardTime", "9999", FIELD(Hours.GuardTime), "9999"},  // normalised by the manager
      {"Hours", "Debug", kMissing, FIELD(Hours.Debug), "false"},
      {"Hours", "Debug", "yes", FIELD(Hours.Debug), "true"},
      {"Hours", "ExtEnabled", kMissing, FIELD(Hours.ExtEnabled), "false"},
      {"Hours", "ExtEnabled", "yes", FIELD(Hours.ExtEnabled), "true"},
      {"Hours", "ExtScript", kMissing, FIELD(Hours.ExtScript), ""},
      {"Hours", "ExtScript", "h.sh", FIELD(Hours.ExtScript), "h.sh"},
      {"Hours", "ExtDir", kMissing, FIELD(Hours.ExtHoursDir), ""},
      {"Hours", "ExtDir", "hx", FIELD(Hours.ExtHoursDir), "hx"},
      {"Hours", "ExtTempDir", kMissing, FIELD(Hours.ExtTempDir), ""},
      {"Hours", "ExtTempDir", "ht", FIELD(Hours.ExtTempDir), "ht"},
      {"Hours", "ExtKeepEnabled", kMissing, FIELD(Hours.ExtKeepEnabled), "-1"},
      {"Hours", "ExtKeepEnabled", "0", FIELD(Hours.ExtKeepEnabled), "0"},
      {"Hours", "ExtKeepEnabled", "5", FIELD(Hours.ExtKeepEnabled), "1"},
      {"Hours", "ExtKeepEnabled", "yes", FIELD(Hours.ExtKeepEnabled), "1"},
      {"Hours", "ExtKeepEnabled", "off", FIELD(Hours.ExtKeepEnabled), "0"},
      {"Hours", "ExtKeepEnabled", "maybe", FIELD(Hours.ExtKeepEnabled), "-1"},
      {"Hours", "ExtKeepEnabled", "-1", FIELD(Hours.ExtKeepEnabled), "-1"},
      {"Hours", "ExtKeepTime", kMissing, FIELD(Hours.ExtKeepTime), "-1"},
      {"Hours", "ExtKeepTime", "30", FIELD(Hours.ExtKeepTime), "30"},
      {"Hours", "TimeRange", kMissing, FIELD(Hours.hrs_TimeRange.rng_Enabled), "false"},
      {"Hours", "TimeRange", "07:30-21:00", FIELD(Hours.hrs_TimeRange.rng_Max), "2100"},
      // ---- Informer
      {"Informer", "Enabled", kMissing, FIELD(Informer.InformerEnabled), "-1"},
      {"Informer", "Enabled", "1", FIELD(Informer.InformerEnabled), "1"},
      {"Informer", "Enabled", "no", FIELD(Informer.InformerEnabled), "0"},
      {"Informer", "Enabled", "x", FIELD(Informer.InformerEnabled), "-1"},
      {"Informer", "Interval", kMissing, FIELD(Informer.InformerInterval), "-1"},
      {"Informer", "Interval", "600", FIELD(Informer.InformerInterval), "600"},
      {"Informer", "Interval", "10m", FIELD(Informer.InformerInterval), "-1"},
      {"Informer", "Dir", kMissing, FIELD(Informer.Directory), "informer"},
      {"Informer", "Dir", "", FIELD(Informer.Directory), "informer"},
      {"Informer", "Dir", "ann", FIELD(Informer.Directory), "ann"},
      {"Informer", "Mode", kMissing, FIELD(Informer.inf_Mode), "0"},
      {"Informer", "Mode", "r", FIELD(Informer.inf_Mode), "1"},
      {"Informer", "Mode", "Sequence", FIELD(Informer.inf_Mode), "0"},
      {"Informer", "Mode", "shuffle", FIELD(Informer.inf_Mode), "0"},
      {"Informer", "SilenceEnabled", kMissing, FIELD(Informer.SilenceEnabled), "-1"},
      {"Informer", "SilenceEnabled", "true", FIELD(Informer.SilenceEnabled), "1"},
      {"Informer", "SilenceInterval", kMissing, FIELD(Informer.SilenceInterval), "-1"},
      {"Informer", "SilenceInterval", "120", FIELD(Informer.SilenceInterval), "120"},
      {"Informer", "SilenceTime", kMissing, FIELD(Informer.SilenceTime), "-1"},
      {"Informer", "SilenceTime", "3000", FIELD(Informer.SilenceTime), "3000"},
      {"Informer", "ExtEnabled", kMissing, FIELD(Informer.ExtEnabled), "-1"},
      {"Informer", "ExtEnabled", "0", FIELD(Informer.ExtEnabled), "0"},
      {"Informer", "ExtScript", kMissing, FIELD(Informer.ExtScript), ""},
      {"Informer", "ExtScript", "i.sh", FIELD(Informer.ExtScript), "i.sh"},
      {"Informer", "ExtDir", kMissing, FIELD(Informer.ExtDir), ""},
      {"Informer", "ExtDir", "ix", FIELD(Informer.ExtDir), "ix"},
      {"Informer", "ExtTempDir", kMissing, FIELD(Informer.ExtTempDir), ""},
      {"Informer", "ExtTempDir", "it", FIELD(Informer.ExtTempDir), "it"},
      {"Informer", "TimeRange", kMissing, FIELD(Informer.inf_TimeRange.rng_Enabled), "false"},
      {"Informer", "TimeRange", "8:00-20:00", FIELD(Informer.inf_TimeRange.rng_Min), "800"},
      // ---- Recorder
      {"Recorder", "Enabled", kMissing, FIELD(stp_Recorder.wrc_Enabled), "false"},
      {"Recorder", "Enabled", "yes", FIELD(stp_Recorder.wrc_Enabled), "true"},
      {"Recorder", "Dir", kMissing, FIELD(stp_Recorder.wrc_Directory), "recorder"},
      {"Recorder", "Dir", "", FIELD(stp_Recorder.wrc_Directory), "recorder"},
      {"Recorder", "Dir", "/srv/rec", FIELD(stp_Recorder.wrc_Directory), "/srv/rec"},
      {"Recorder", "Direction", kMissing, FIELD(stp_Recorder.wrc_Direction), "0"},
      {"Recorder", "Direction", "server", FIELD(stp_Recorder.wrc_Direction), "1"},
      {"Recorder", "Direction", "r", FIELD(stp_Recorder.wrc_Direction), "2"},
      {"Recorder", "Direction", "b", FIELD(stp_Recorder.wrc_Direction), "0"},
      {"Recorder", "Direction", "up", FIELD(stp_Recorder.wrc_Direction), "0"},
      {"Recorder", "FileNameFormat", kMissing, FIELD(stp_Recorder.wrc_FileNameFormat), "0"},
      {"Recorder", "FileNameFormat", "short", FIELD(stp_Recorder.wrc_FileNameFormat), "1"},
      {"Recorder", "FileNameFormat", "tiny", FIELD(stp_Recorder.wrc_FileNameFormat), "0"},
      {"Recorder", "SubdirMode", kMissing, FIELD(stp_Recorder.wrc_SubdirMode), "1"},
      {"Recorder", "SubdirMode", "no", FIELD(stp_Recorder.wrc_SubdirMode), "0"},
      {"Recorder", "SubdirMode", "YMD", FIELD(stp_Recorder.wrc_SubdirMode), "3"},
      {"Recorder", "SubdirMode", "y/md", FIELD(stp_Recorder.wrc_SubdirMode), "4"},
      {"Recorder", "SubdirMode", "weekly", FIELD(stp_Recorder.wrc_SubdirMode), "1"},
      {"Recorder", "Script", kMissing, FIELD(stp_Recorder.wrc_RecorderScript), ""},
      {"Recorder", "Script", "rec.sh", FIELD(stp_Recorder.wrc_RecorderScript), "rec.sh"},
      {"Recorder", "MaxRecordTime", kMissing, FIELD(stp_Recorder.wrc_MaxRecordTime), "3600"},
      {"Recorder", "MaxRecordTime", "0", FIELD(stp_Recorder.wrc_MaxRecordTime), "3600"},
      {"Recorder", "MaxRecordTime", "-1", FIELD(stp_Recorder.wrc_MaxRecordTime), "3600"},
      {"Recorder", "MaxRecordTime", "59", FIELD(stp_Recorder.wrc_MaxRecordTime), "60"},
      {"Recorder", "MaxRecordTime", "86400", FIELD(stp_Recorder.wrc_MaxRecordTime), "86400"},
      {"Recorder", "MaxRecordTime", "86401", FIELD(stp_Recorder.wrc_MaxRecordTime), "86400"},
      {"Recorder", "MaxRecordTime", "1h", FIELD(stp_Recorder.wrc_MaxRecordTime), "3600"},
      // ---- Command
      {"Command", "CommandEnabled", kMissing, FIELD(stp_Channel.cfg_CmdEnabled), "false"},
      {"Command", "CommandEnabled", "yes", FIELD(stp_Channel.cfg_CmdEnabled), "true"},
      {"Command", "CommandIPVersion", kMissing, FIELD(stp_Channel.cfg_CmdIPVersion), "0"},
      {"Command", "CommandIPVersion", "64", FIELD(stp_Channel.cfg_CmdIPVersion), "0"},
      {"Command", "CommandIPVersion", "4", FIELD(stp_Channel.cfg_CmdIPVersion), "1"},
      {"Command", "CommandIPVersion", "6", FIELD(stp_Channel.cfg_CmdIPVersion), "2"},
      {"Command", "CommandIPVersion", "5", FIELD(stp_Channel.cfg_CmdIPVersion), "0"},
      {"Command", "CommandPort", kMissing, FIELD(stp_Channel.cfg_CmdPort), "10022"},
      {"Command", "CommandPort", "0", FIELD(stp_Channel.cfg_CmdPort), "10022"},
      {"Command", "CommandPort", "65535", FIELD(stp_Channel.cfg_CmdPort), "65535"},
      {"Command", "CommandPort", "65536", FIELD(stp_Channel.cfg_CmdPort), "10022"},
      {"Command", "CommandPreferIPv4", kMissing, FIELD(stp_Channel.cfg_CmdPreferIPV4), "true"},
      {"Command", "CommandPreferIPv4", "no", FIELD(stp_Channel.cfg_CmdPreferIPV4), "false"},
      {"Command", "CommandLogLevel", kMissing, FIELD(stp_Channel.cfg_CmdLogLevel), "0"},
      {"Command", "CommandLogLevel", "3", FIELD(stp_Channel.cfg_CmdLogLevel), "3"},
      {"Command", "CommandLogLevel", "-3", FIELD(stp_Channel.cfg_CmdLogLevel), "0"},
      {"Command", "CommandTimeout1", kMissing, FIELD(stp_Channel.cfg_CmdTimeout1), "1"},
      {"Command", "CommandTimeout1", "0", FIELD(stp_Channel.cfg_CmdTimeout1), "1"},
      {"Command", "CommandTimeout1", "9", FIELD(stp_Channel.cfg_CmdTimeout1), "5"},
      {"Command", "CommandTimeout1", "-1", FIELD(stp_Channel.cfg_CmdTimeout1), "1"},
      {"Command", "CommandTimeout2", kMissing, FIELD(stp_Channel.cfg_CmdTimeout2), "2"},
      {"Command", "CommandTimeout2", "4", FIELD(stp_Channel.cfg_CmdTimeout2), "4"},
      {"Command", "CommandTimeout2", "-1", FIELD(stp_Channel.cfg_CmdTimeout2), "2"},
      {"Command", "CommandTimeout2", "x", FIELD(stp_Channel.cfg_CmdTimeout2), "2"},
      {"Command", "AmplitudeEnabled", kMissing, FIELD(stp_Channel.cfg_AmpEnabled), "false"},
      {"Command", "AmplitudeEnabled", "1", FIELD(stp_Channel.cfg_AmpEnabled), "true"},
      {"Command", "AmplitudePort", kMissing, FIELD(stp_Channel.cfg_AmpPort), "10020"},
      {"Command", "AmplitudePort", "10030", FIELD(stp_Channel.cfg_AmpPort), "10030"},
      {"Command", "AmplitudePort", "-1", FIELD(stp_Channel.cfg_AmpPort), "10020"},
  };
  // One directory serves every row. Each row writes its own file content under the same name
  // before reading.
  TempDir dir;
  for (const TKeyCase& c : cases) {
    // The header is written even when the key is missing, so every default asserted here is that
    // of an empty section. Files with no section at all are checked separately, in
    // ManagerAddressHasNoBuiltInHost and SystemCharsetDefaultsToTheConsoleCharset.
    std::string content = std::string("[") + c.Section + "]\n";
    // The value goes in exactly as written after '=', including spaces. That lets rows such as "
    // Vaq.Example.org " check trimming of text keys. It is also why " yes" for MainServerUseProxy
    // expects 0, the unrecognised value, rather than 2.
    if (c.Value != nullptr) content += std::string(c.Key) + "=" + c.Value + "\n";
    // Each row gets a fresh setup, so the expected value depends only on that row's key and never
    // on an earlier row.
    const TVaqSetupData setup = ReadSetup(dir, content);
    // The failure message names the section, the key and the value, or "(missing)". A single test
    // body covers many rows, and without this a failing row could not be identified.
    EXPECT_EQ(c.Field(setup), c.Expected)
        << "[" << c.Section << "] " << c.Key << "=" << (c.Value ? c.Value : "(missing)");
  }
}

// ---- One full file per section -----------------------------------------------------------------

TEST(SetupServerReader, ServerSection) {
  // One file sets every Server key away from its default, so each field is shown to come from its
  // own key.
  TempDir dir;
  // The file has a ';' comment line, spaces around '=' and the key written as "serverport" in
  // lower case. The port is still expected to be read, so key lookup does not depend on case, and
  // spaces around the separator are accepted.
  const TVaqSetupData d = ReadSetup(dir,
                                    "; the main server\n"
                                    "[Server]\n"
                                    "ServerAddress = 192.0.2.10\n"
                                    "serverport=5200\n"
                                    "Network=Gateways  \n"
                                    "TxStartGap=200\n"
                                    "RxAlignEnabled=yes\n"
                                    "RxAlignTime=800\n"
                                    "RxTxHookScript=/etc/vaq/hook.sh\n"
                                    "ConnectOnStart=no\n"
                                    "ServerReconnectCount=4\n"
                                    "ServerReconnectInterval=10000\n"
                                    "PretendAsVersion=2015001\n"
                                    "VisibleStatus=NA\n"
                                    "MainServerUseProxy=1\n"
                                    "BackupServerUseProxy=0\n"
                                    "BackupServerMode=FORCED\n"
                                    "ForcedBackupServerAddress=backup.example.net\n"
                                    "ForcedBackupServerPort=5300\n"
                                    "ForcedBackupServerNetwork=Spare\n"
                                    "ForcedBackupServerUseProxy=yes\n"
                                    "ProtoListFormat=COUNT\n"
                                    "ProtoSpeakerInfo=1\n"
                                    "ProtoMessagesFromServer=1\n"
                                    "ProtoShortFrames=1\n"
                                    "CheckServerInterval=120\n"
                                    "InvalidStaticPasswordScript=/etc/vaq/badpass.sh\n"
                                    "InvalidStaticPasswordGuardTime=30\n"
                                    "Zadrot=1\n"
                                    "SessionMaxTime=2h30m\n");
  const TVaqServerParametersWork& w = d.Server.Work;
  EXPECT_EQ(w.spw_ServerAddress, u"192.0.2.10");
  // Valid ports run from 1 to 65535, and both ends are kept. The values 0, 65536, -80 and "80a"
  // all give -1, the same value a missing key gives.
  EXPECT_EQ(w.spw_ServerPort, 5200);
  // The trailing spaces in "Gateways  " are dropped. The table's "  Test Net  " shows that leading
  // spaces go as well, while the space inside the name stays.
  EXPECT_EQ(w.spw_ServerNetwork, u"Gateways");
  // TxStartGap defaults to 0 and is capped at 2000, so 2001 gives 2000. The negative -5 and the
  // invalid "1x" both end at 0. These rows therefore cannot tell a clamp at the low end from a
  // fall back to the default.
  EXPECT_EQ(w.TxStartGap, 200);
  // Switches accept words such as yes, on, true, y, t and 1. An unrecognised word such as "maybe"
  // leaves the default, which for RxAlignEnabled is false.
  EXPECT_TRUE(w.RxAlignEnabled);
  // RxAlignTime defaults to 600 and is clamped to 400..1000. Both 399 and -1 give 400, and 1001
  // gives 1000. "7a" is not a number, so it keeps 600 rather than being clamped.
  EXPECT_EQ(w.RxAlignTime, 800);
  EXPECT_EQ(w.spw_RxTxHookScript, u"/etc/vaq/hook.sh");
  // ConnectOnStart defaults to true. "no" and "off" clear it, but the unrecognised "later" keeps
  // true, so a mistyped word leaves this option on.
  EXPECT_FALSE(w.spw_ConnectOnStart);
  const TVaqServerParametersConn& c = d.Server.Conn;
  // ReconnectCount defaults to 3 and is clamped to 2..10. Both 1 and -4 give 2, and 11 gives 10.
  // The non-number "three" keeps 3.
  EXPECT_EQ(c.ReconnectCount, 4);
  // The interval is read as an unsigned 32-bit number and then clamped to 3000..300000, with 5000
  // as the default. 4294967295 still parses and clamps to 300000, and 2999 becomes 3000.
  // 4294967296, -1 and "5s" do not parse and give 5000.
  EXPECT_EQ(c.ReconnectInterval, 10000u);
  // Any whole number is kept as written. Non-numeric text such as "v2" keeps the built-in default
  // given in the table.
  EXPECT_EQ(c.PretendAsVersion, 2015001);
  // VisibleStatus takes whole words in any case (na, NotAvailable, as, Absent) or a digit that
  // names a status, such as 2. The number 7, the value -1 and the partial word "abs" all give 0,
  // the value a missing key gives.
  EXPECT_EQ(c.VisibleStatus, vs_NotAvailable);
  // The proxy keys are three-state. Missing or unrecognised gives 0, a false word such as 0 or no
  // gives 1, and a true word such as 1, yes or true gives 2. Here those are fupf_NOPROXY and
  // fupf_PROXY. "auto", "-1" and " yes" with a leading space all give 0.
  EXPECT_EQ(c.MainServerUseProxyFlag, fupf_PROXY);
  EXPECT_EQ(c.BackupServerUseProxyFlag, fupf_NOPROXY);
  // BackupServerMode turns "no" and "None" into 1, and "FORCED", or just its first letter "f",
  // into bsm_FORCED, which the table shows as 2. An unrecognised word such as "sometimes" gives 0.
  EXPECT_EQ(c.BackupServerMode, bsm_FORCED);
  EXPECT_EQ(c.ForcedBackupServerAddress, u"backup.example.net");
  // The forced backup port uses the same port rule as ServerPort: 70000 is outside 1..65535 and
  // gives -1, as a missing key does.
  EXPECT_EQ(c.ForcedBackupServerPort, 5300);
  EXPECT_EQ(c.ForcedBackupServerNetwork, u"Spare");
  // The key ForcedBackupServerUseProxy fills the field named ForcedBackupServerProxyUseFlag and
  // uses the same three-state mapping, so "yes" gives fupf_PROXY.
  EXPECT_EQ(c.ForcedBackupServerProxyUseFlag, fupf_PROXY);
  // "COUNT" selects fplf_COUNT, as the table's "Counter" does, so shortened format words are
  // accepted. In the table "d" and the digit "3" both give 3. "9" and "xml" fall back to the
  // missing-key value 1.
  EXPECT_EQ(c.ser_ProtoListFormat, fplf_COUNT);
  // The speaker info request survives here only because the chosen format is COUNT;
  // ProtoFlagsFollowTheListFormat shows that the other formats clear it.
  EXPECT_TRUE(c.ser_ProtoSpeakerInfo);
  EXPECT_TRUE(c.ser_ProtoMessagesFromServer);
  // Short frames stay on for COUNT; among the formats tried, only the VAQ format drops them.
  EXPECT_TRUE(c.ser_ProtoShortFrames);
  // No range check is applied to this key. The table expects -7 to stay -7, and a missing key
  // gives -1.
  EXPECT_EQ(c.ser_CheckServerInterval, 120);
  EXPECT_EQ(c.ser_InvalidStaticPasswordScript, u"/etc/vaq/badpass.sh");
  // The guard time defaults to 20, and 0 or a negative value also gives 20. Positive values are
  // clamped to 2..120, so 1 gives 2 and 121 gives 120. "1h" is not read as a duration for this key
  // and gives 20.
  EXPECT_EQ(c.ser_InvalidStaticPasswordGuardTime, 30);
  EXPECT_TRUE(c.ser_Zadrot);
  // SessionMaxTime reads durations with unit letters. "2h30m" is 2×3600 + 30×60 = 9000 seconds,
  // "1d 12h" is 86400 + 43200 = 129600, and a bare "90" is 90 seconds. Negative or unparsable text
  // gives 0. A total above 2147483647 saturates at that value, as the table's "69y" row shows.
  EXPECT_EQ(c.ser_SessionMaxTime, 9000);
  // Not keys: always asked for.
  EXPECT_TRUE(c.ser_ProtoSoundAck && c.ser_ProtoUnicode && c.ser_ProtoTempMuteBlock &&
              c.ser_ProtoNetChangeInfo && c.ser_ProtoMoveClient);
}

// The speaker info goes with the no-list and count formats only, the short frames with every
// format but the full list.
TEST(SetupServerReader, ProtoFlagsFollowTheListFormat) {
  // Each row holds a format word, the enum it must select, and whether the speaker info and short
  // frames requests survive with that format.
  struct Row {
    const char* Format;
    TVaqProtoListFormat Expected;
    bool SpeakerInfo;
    bool ShortFrames;
  } rows[] = {
      {"NONE", fplf_NOLIST, true, true},
      {"COUNTER", fplf_COUNT, true, true},
      {"DIFFERENCIAL", fplf_DIFF, false, true},
      {"VAQ", fplf_VAQ, false, false},
      {"ORIGINAL", fplf_VAQ, false, false},
  };
  TempDir dir;
  for (const Row& r : rows) {
    // Every file asks for both flags with 1, so any false result comes from the format cancelling
    // the request, not from the keys themselves.
    const TVaqSetupData d = ReadSetup(dir, std::string("[Server]\nProtoListFormat=") + r.Format +
                                               "\nProtoSpeakerInfo=1\nProtoShortFrames=1\n");
    // "DIFFERENCIAL" is accepted as spelled, and "ORIGINAL" selects the same format as "VAQ".
    EXPECT_EQ(d.Server.Conn.ser_ProtoListFormat, r.Expected) << r.Format;
    // Of the formats tried, the speaker info request survives only with fplf_NOLIST and
    // fplf_COUNT.
    EXPECT_EQ(d.Server.Conn.ser_ProtoSpeakerInfo, r.SpeakerInfo) << r.Format;
    // Of the formats tried, short frames are dropped only with fplf_VAQ, whether it was chosen as
    // "VAQ" or as "ORIGINAL".
    EXPECT_EQ(d.Server.Conn.ser_ProtoShortFrames, r.ShortFrames) << r.Format;
  }
}

// All five Manager keys are set away from their defaults in one file.
TEST(SetupServerReader, ManagerSection) {
  TempDir dir;
  const TVaqSetupData d = ReadSetup(dir,
                                    "[Manager]\n"
                                    "ManagerAddress=sm.example.net\n"
                                    "ManagerPort=10030\n"
                                    "DynamicPasswordMode=SOFT\n"
                                    "Interval=2500\n"
                                    "Latency=300\n");
  // The address keeps its text. The table shows that the spaces around " sm.example.net " are
  // trimmed.
  EXPECT_EQ(d.Manager.mng_ManagerAddress, u"sm.example.net");
  // ManagerPort defaults to 10025. The values 0, 65536 and -1 fall back to it instead of being
  // clamped, following the same rule as the Server port.
  EXPECT_EQ(d.Manager.mng_ManagerPort, 10030);
  // DynamicPasswordMode matches words without regard to case, so "Soft" and "SOFT" both give
  // dpm_SOFT, which is 1. "no" gives 0, and so does "nothing", because it begins with NO. A
  // missing key or an unknown word such as "x" gives 2.
  EXPECT_EQ(d.Manager.DynPassMode, dpm_SOFT);
  // The interval is an unsigned 32-bit value with no range: 0 and 4294967295 are kept. 4294967296,
  // -1 and "1s" do not parse and give 1000.
  EXPECT_EQ(d.Manager.DynPassInterval, 2500u);
  // The latency is stored as read, so 99999 survives the reader unchanged. The non-number "soon"
  // gives -1, the missing-key value.
  EXPECT_EQ(d.Manager.DynPassLatency, 300);
}

// No System Manager host is made up: without the key the address stays empty.
TEST(SetupServerReader, ManagerAddressHasNoBuiltInHost) {
  // Three sources are checked: a file with no Manager section at all, the key present with nothing
  // after '=', and a default-constructed TSection_Manager.
  TempDir dir;
  EXPECT_EQ(ReadSetup(dir, "").Manager.mng_ManagerAddress, u"");
  EXPECT_EQ(ReadSetup(dir, "[Manager]\nManagerAddress=\n").Manager.mng_ManagerAddress, u"");
  // The struct's own default is checked directly, so a host built into the type cannot slip in
  // behind the reader's defaults.
  EXPECT_EQ(TSection_Manager{}.mng_ManagerAddress, u"");
}

// All six Message keys are set away from their defaults in one file.
TEST(SetupServerReader, MessageSection) {
  TempDir dir;
  const TVaqSetupData d = ReadSetup(dir,
                                    "[Message]\n"
                                    "PrivateAutoResponse=This is an unattended gateway.\n"
                                    "MessageHookScript=/etc/vaq/msg.sh\n"
                                    "LoopProtection=no\n"
                                    "LoopProtectionTime=1h\n"
                                    "LoopDetectionTime=30\n"
                                    "LoopDetectionCount=5\n");
  // Only the ends of the text are trimmed; the spaces and the full stop inside the sentence are
  // kept.
  EXPECT_EQ(d.Msg.msg_AutoReply, u"This is an unattended gateway.");
  EXPECT_EQ(d.Msg.msg_HookScript, u"/etc/vaq/msg.sh");
  // LoopProtection defaults to true; "no" and "off" clear it.
  EXPECT_FALSE(d.Msg.msg_LoopProtection);
  // LoopProtectionTime takes durations, so "1h" is 3600 seconds. The table shows a range of
  // 10..86400: 5 gives 10, and "2d" (172800 seconds) gives 86400. Negative or unparsable values
  // give the default 60.
  EXPECT_EQ(d.Msg.msg_LoopProtectionTime, 3600);
  // The OnlySeconds flag records whether the value was given as plain seconds. It is true for a
  // missing key and for "90", false for "1h" and "2m", and also false for the unparsable "abc",
  // even though the time itself falls back to 60.
  EXPECT_FALSE(d.Msg.msg_LoopProtectionTime_OnlySeconds);
  // LoopDetectionTime defaults to 6, takes durations and is capped at 120. "2m" is 120, and "3m"
  // (180 seconds) is clamped to 120. Both -1 and "x" give 6.
  EXPECT_EQ(d.Msg.msg_LoopDetectionTime, 30);
  // LoopDetectionCount defaults to 3. Non-negative numbers are clamped to 2..120, so 0 and 1 give
  // 2 and 121 gives 120. The values -1 and "many" give 3 instead.
  EXPECT_EQ(d.Msg.msg_LoopDetectionCount, 5);
}

// Every System key is set away from its default in one file, so no field can pass just by keeping
// its default.
TEST(SetupServerReader, SystemSection) {
  TempDir dir;
  const TVaqSetupData d = ReadSetup(dir,
                                    "[System]\n"
                                    "CharsetName=utf-8\n"
                                    "WriteDir=/var/lib/vaq\n"
                                    "TempDir=/var/tmp\n"
                                    "LogFile=/var/log/vaq/gw.log\n"
                                    "PidFile=/run/vaq/gw.pid\n"
                                    "LogKeepalive=1\n"
                                    "LogGotEmptyBuffer=1\n"
                                    "LogControlSound=0\n"
                                    "LogExternalSound=0\n"
                                    "LogClientList=FULL\n"
                                    "LogClientListDelimiter=\\t\n"
                                    "LogRxDelimiter=,\n"
                                    "LogRxLong=0\n"
                                    "LogCarrier=0\n"
                                    "LogRx=0\n"
                                    "LogTx=0\n"
                                    "LogTxWaitsDataEnded=1\n"
                                    "LogTxDataEnded=1\n"
                                    "LogTiming=1\n"
                                    "LogBackupServerMode=0\n"
                                    "LogCheckServer=0\n"
                                    "LogRecorder=0\n"
                                    "LogDtmfTones=0\n"
                                    "LogDtmfCommands=0\n"
                                    "LogAudioErrors=0\n"
                                    "AudioFilesConvert=0\n"
                                    "BackupServersFileName=bs.dat\n"
                                    "DynamicPasswordFileName=dp.dat\n"
                                    "LogPtt=1\n"
                                    "LogExec=0\n"
                                    "LogReopenLog=0\n"
                                    "ReopenLogSignal=SIGUSR2\n"
                                    "GuardTimeFileName=gt.dat\n"
                                    "LogCache=1\n"
                                    "LogListener=0\n"
                                    "LogChannelCommands=1\n"
                                    "LogReconnectPause=0\n"
                                    "LogReinitAudioEngine=1\n"
                                    "LogAudioStreamStartStop=1\n");
  const TVaqSystemParameters& y = d.System;
  // The three directories come from the reader's arguments, not from keys.
  EXPECT_EQ(y.StartDir, kCurDir);
  EXPECT_EQ(y.ExeDir, kExeDir);
  EXPECT_EQ(y.ConfigDir, kConfigDir);
  // The charset name is stored in upper case: "utf-8" becomes "UTF-8". An unknown name is
  // rejected, as UnknownSystemCharsetRaises shows.
  EXPECT_EQ(y.SystemCharsetName, u"UTF-8");
  // Path values are trimmed, as the table's " /var/lib/vaq " row shows, and otherwise kept as
  // written, whether relative or absolute.
  EXPECT_EQ(y.WriteDir, u"/var/lib/vaq");
  EXPECT_EQ(y.TempDir, u"/var/tmp");
  EXPECT_EQ(y.LogFile, u"/var/log/vaq/gw.log");
  EXPECT_EQ(y.PidFile, u"/run/vaq/gw.pid");
  EXPECT_TRUE(y.LogKeepAlive);
  EXPECT_TRUE(y.LogGotEmptyBuffer);
  // The key LogControlSound fills sys_LogServiceSound. Several other keys and fields differ in
  // name too: LogKeepalive fills LogKeepAlive, LogCheckServer fills LogCheckMainServer, and
  // LogTxWaitsDataEnded fills LogTxStartedWaitDataEnded.
  EXPECT_FALSE(y.sys_LogServiceSound);
  EXPECT_FALSE(y.LogExternalSound);
  // LogClientList maps "off" and "NONE" to 0, "on" to 1, "full" to 2 and "id" to 3. An
  // unrecognised word such as "all" keeps the default 1.
  EXPECT_EQ(y.sys_LogClientListMode, clsm_FULL);
  // A delimiter is a single character or an escape. "\t" gives 9, the hex form "\x7C" gives 124,
  // and the decimal form "\44" gives 44. "\99999" is too large for a character and keeps the
  // default, char 59.
  EXPECT_EQ(y.sys_LogClientListDelimiter, u'\t');
  EXPECT_EQ(y.LogRxDelimiter, u',');
  EXPECT_FALSE(y.LogRxLong);
  EXPECT_FALSE(y.LogCarrier);
  EXPECT_FALSE(y.LogRx);
  EXPECT_FALSE(y.LogTx);
  EXPECT_TRUE(y.LogTxStartedWaitDataEnded);
  EXPECT_TRUE(y.LogTxDataEnded);
  // The table shows "-3" giving true, so a negative number also switches a boolean key on.
  EXPECT_TRUE(y.LogTiming);
  EXPECT_FALSE(y.LogBackupServerMode);
  EXPECT_FALSE(y.LogCheckMainServer);
  EXPECT_FALSE(y.sys_LogRecorder);
  EXPECT_FALSE(y.LogDtmfTones);
  EXPECT_FALSE(y.LogDtmfCommands);
  EXPECT_FALSE(y.LogAudioErrors);
  EXPECT_FALSE(y.AudioFilesConvert);
  // An empty value counts as missing for this key: "" keeps the default file name
  // backupserver1.dat.
  EXPECT_EQ(y.sys_BackupServersFileName, u"bs.dat");
  EXPECT_EQ(y.sys_DynamicPasswordFileName, u"dp.dat");
  EXPECT_TRUE(y.sys_LogPtt);
  EXPECT_FALSE(y.sys_LogExec);
  EXPECT_FALSE(y.sys_LogReopenLog);
  // "SIGUSR2", "usr2" and "1" all select rls_SIGUSR2, which the table shows as 1. "SIGUSR1",
  // "SIGHUP" and "2" all give 0, the missing-key value.
  EXPECT_EQ(y.sys_ReopenLogSignal, rls_SIGUSR2);
  EXPECT_EQ(y.sys_GuardTimeFileName, u"gt.dat");
  EXPECT_TRUE(y.sys_LogCache);
  EXPECT_FALSE(y.sys_LogListener);
  EXPECT_TRUE(y.sys_LogChannelCommands);
  EXPECT_FALSE(y.sys_LogReconnectPause);
  EXPECT_TRUE(y.sys_LogReinitAudioEngine);
  EXPECT_TRUE(y.sys_LogAudioStreamStartStop);
}

// The System charset has no replacement: an unknown name ends the reading, naming the key,
// unless the caller keeps the charset unchecked.
TEST(SetupServerReader, UnknownSystemCharsetRaises) {
  // The reader is called directly, not through ReadSetup, so the call can sit inside a try block
  // and the warnings can be checked after the exception.
  TempDir dir;
  const std::string path = dir.Write("vaqclient.cfg", "[System]\nCharsetName=nosuch\n");
  TIniFileUTF8 ini(Utf8ToU(path), true);
  TVaqSetupData setup;
  TSetupWarningsArray warnings;
  try {
    VaqSetupReadServerToCommand(ini, setup, warnings, 0, nullptr, kCurDir, kConfigDir, kExeDir);
    // Reached only if the reader returns normally, so a missing exception fails the test instead
    // of passing unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const EAnsiUnicodeConverterError& e) {
    // The message names the parameter as [Section].Key and shows the charset name in upper case,
    // as it would have been stored.
    EXPECT_EQ(UToUtf8(e.Message()),
              "parameter [System].CharsetName: Invalid or unknown charset name: NOSUCH");
  }
  // The unknown charset is raised as an exception and not recorded as a warning.
  EXPECT_TRUE(warnings.empty());

  // With VaqSetupKeepSystemCharset the unknown name is stored, upper-cased, and ReadSetup confirms
  // that no warning is added either.
  const TVaqSetupData kept = ReadSetup(dir, "[System]\nCharsetName=nosuch\n",
                                       VaqSetupKeepSystemCharset);
  EXPECT_EQ(kept.System.SystemCharsetName, u"NOSUCH");
  // The Auth flag does not cover the System charset.
  EXPECT_THROW(ReadSetup(dir, "[System]\nCharsetName=nosuch\n", VaqSetupKeepAuthCharset),
               EAnsiUnicodeConverterError);
}

// Without the key the console's charset is taken (and passes the check).
TEST(SetupServerReader, SystemCharsetDefaultsToTheConsoleCharset) {
  TempDir dir;
  // The expected name is upper-cased the same way the reader stores charset names, so this holds
  // whatever case the console reports.
  const UStr console = AsciiUpperCaseW(Utf8ToU(ConsoleCharsetName()));
  EXPECT_EQ(ReadSetup(dir, "").System.SystemCharsetName, console);
  // A value made only of spaces is treated like a missing key and also takes the console charset.
  EXPECT_EQ(ReadSetup(dir, "[System]\nCharsetName=  \n").System.SystemCharsetName, console);
}

// All eleven Sound keys, all eleven Enable keys and the connect and roger sound keys are set in
// one file.
TEST(SetupServerReader, SoundsSection) {
  TempDir dir;
  const TVaqSetupData d = ReadSetup(dir,
                                    "[Sounds]\n"
                                    "SoundsDir=/usr/share/vaq/sounds\n"
                                    "SoundCourtesy=courtesy.wav\n"
                                    "SoundCourtesyEmptyNet=empty.wav\n"
                                    "SoundRoger=roger.wav\n"
                                    "SoundNoConnection=noconn.wav\n"
                                    "SoundReject=reject.wav\n"
                                    "SoundConnect=connect.wav\n"
                                    "SoundError=error.wav\n"
                                    "SoundRadioBOT=rbot.wav\n"
                                    "SoundServerBOT=sbot.wav\n"
                                    "SoundServerEOT=seot.wav\n"
                                    "SoundDisconnect=disc.wav\n"
                                    "EnableCourtesy=0\n"
                                    "EnableCourtesyEmptyNet=1\n"
                                    "EnableRoger=0\n"
                                    "EnableNoConnection=0\n"
                                    "EnableReject=0\n"
                                    "EnableConnect=1\n"
                                    "EnableError=0\n"
                                    "EnableRadioBOT=1\n"
                                    "EnableServerBOT=1\n"
                                    "EnableServerEOT=1\n"
                                    "EnableDisconnect=1\n"
                                    "ConnectSoundCfgEnabled=1\n"
                                    "ConnectSoundCfgFileName=conn.cfg\n"
                                    "ConnectSoundSupremacy=0\n"
                                    "ConnectSoundExtEnabled=1\n"
                                    "ConnectSoundExtScript=conn.sh\n"
                                    "ConnectSoundExtDir=connx\n"
                                    "RogerSoundCfgEnabled=1\n"
                                    "RogerSoundCfgFileName=roger.cfg\n");
  const TVaqSoundParameters& s = d.Sounds;
  EXPECT_EQ(s.SoundsDir, u"/usr/share/vaq/sounds");
  // The array order is Courtesy, CourtesyEmptyNet, Roger, NoConnection, Reject, Connect, Error,
  // RadioBOT, ServerBOT, ServerEOT, Disconnect. The arrays are compared whole, so a key filling
  // the wrong slot fails here.
  const std::array<UStr, kVaqServiceSoundCount> files = {
      u"courtesy.wav", u"empty.wav", u"roger.wav", u"noconn.wav", u"reject.wav", u"connect.wav",
      u"error.wav",    u"rbot.wav",  u"sbot.wav",  u"seot.wav",   u"disc.wav"};
  EXPECT_EQ(s.ServiceSoundFileNames, files);
  // The table's defaults are on for Courtesy, Roger, NoConnection, Reject and Error, and off for
  // the other six. This file flips every one of them.
  const std::array<bool, kVaqServiceSoundCount> enables = {false, true,  false, false, false, true,
                                                           false, true, true,  true,  true};
  EXPECT_EQ(s.ServiceSoundEnables, enables);
  EXPECT_TRUE(s.snd_ConnectSoundCfgEnabled);
  // The table shows the default "connsounds.cfg" also replacing a value made only of spaces.
  EXPECT_EQ(s.ConnectSoundCfgFileName, u"conn.cfg");
  // ConnectSoundSupremacy defaults to true, so the file clears it with 0.
  EXPECT_FALSE(s.ConnectSoundSupremacy);
  EXPECT_TRUE(s.ConnectSoundExtEnabled);
  EXPECT_EQ(s.snd_ConnectSoundExtScript, u"conn.sh");
  EXPECT_EQ(s.ConnectSoundExtDir, u"connx");
  EXPECT_TRUE(s.snd_RogerSoundCfgEnabled);
  // The table gives "rogersounds.cfg" as this key's missing-key default.
  EXPECT_EQ(s.snd_RogerSoundCfgFileName, u"roger.cfg");
}

// The empty-network courtesy sound borrows the courtesy file only when it has none of its own and
// both courtesy sounds are on.
TEST(SetupServerReader, EmptyNetCourtesyTakesTheCourtesyFile) {
  // Each row holds the keys written under [Sounds] and the file the empty-net courtesy sound must
  // end up with.
  struct Row {
    const char* Keys;
    const char* Expected;
  } rows[] = {
      {"SoundCourtesy=c.wav\nEnableCourtesyEmptyNet=1\n", "c.wav"},
      {"SoundCourtesy=c.wav\nEnableCourtesyEmptyNet=1\nSoundCourtesyEmptyNet=e.wav\n", "e.wav"},
      {"SoundCourtesy=c.wav\n", ""},                                        // empty-net off
      {"SoundCourtesy=c.wav\nEnableCourtesyEmptyNet=1\nEnableCourtesy=0\n", ""},  // courtesy off
      {"EnableCourtesyEmptyNet=1\n", ""},                                   // nothing to borrow
  };
  TempDir dir;
  for (const Row& r : rows) {
    const TVaqSetupData d = ReadSetup(dir, std::string("[Sounds]\n") + r.Keys);
    // The slots are indexed with the csnd_ enum values, the same positions the Sound keys fill.
    EXPECT_EQ(UToUtf8(d.Sounds.ServiceSoundFileNames[csnd_CourtesyEmptyNet]), r.Expected)
        << r.Keys;
    // In every row the courtesy file is c.wav exactly when the row sets it, including the row with
    // EnableCourtesy=0. Borrowing therefore copies the courtesy file and never clears it.
    EXPECT_EQ(UToUtf8(d.Sounds.ServiceSoundFileNames[csnd_Courtesy]),
              std::string(r.Keys).find("SoundCourtesy=c.wav") != std::string::npos ? "c.wav" : "")
        << r.Keys;
  }
}

// Every Hours key is set in one file, including a time range with spaces around the dash.
TEST(SetupServerReader, HoursSection) {
  TempDir dir;
  const TVaqSetupData d = ReadSetup(dir,
                                    "[Hours]\n"
                                    "Dir=hours\n"
                                    "Enabled=1\n"
                                    "Correction=-500\n"
                                    "Interval=30\n"
                                    "GuardTime=90\n"
                                    "Debug=1\n"
                                    "ExtEnabled=1\n"
                                    "ExtScript=hours.sh\n"
                                    "ExtDir=hoursx\n"
                                    "ExtTempDir=hourst\n"
                                    "ExtKeepEnabled=1\n"
                                    "ExtKeepTime=60\n"
                                    "TimeRange=07:00 - 22:00\n");
  const TVaqHoursParameters& h = d.Hours;
  EXPECT_EQ(h.HoursDir, u"hours");
  EXPECT_TRUE(h.hrs_Enabled);
  // Negative corrections are kept as written. The table shows that the non-number "x" gives 0.
  EXPECT_EQ(h.Correction, -500);
  // Interval is kept as trimmed text, not as a number. The table shows that a missing or empty
  // value gives "60".
  EXPECT_EQ(h.hrs_IntervalStr, u"30");
  // Plain numbers are kept without clamping, so the table's 9999 stays. A missing key gives -1,
  // and an empty or non-numeric value such as "2m" gives -2. NormalizeHoursGuardTime turns these
  // values into the working guard time.
  EXPECT_EQ(h.GuardTime, 90);
  EXPECT_TRUE(h.Debug);
  EXPECT_TRUE(h.ExtEnabled);
  EXPECT_EQ(h.ExtScript, u"hours.sh");
  EXPECT_EQ(h.ExtHoursDir, u"hoursx");
  EXPECT_EQ(h.ExtTempDir, u"hourst");
  // ExtKeepEnabled is three-state. It is -1 for a missing key, an unknown word such as "maybe", or
  // -1. It is 0 for 0 or "off", and 1 for a true word or a positive number such as 5.
  EXPECT_EQ(h.ExtKeepEnabled, 1);
  // ExtKeepTime is copied as a plain number; a missing key gives -1.
  EXPECT_EQ(h.ExtKeepTime, 60);
  // The range is stored as HHMM integers, so 07:00 becomes 700 and 22:00 becomes 2200.
  EXPECT_TRUE(h.hrs_TimeRange.rng_Enabled);
  EXPECT_EQ(h.hrs_TimeRange.rng_Min, 700);
  EXPECT_EQ(h.hrs_TimeRange.rng_Max, 2200);
}

// Every Informer key is set in one file, including a time range that crosses midnight.
TEST(SetupServerReader, InformerSection) {
  TempDir dir;
  const TVaqSetupData d = ReadSetup(dir,
                                    "[Informer]\n"
                                    "Enabled=1\n"
                                    "Interval=1800\n"
                                    "Dir=announce\n"
                                    "Mode=RANDOM\n"
                                    "SilenceEnabled=0\n"
                                    "SilenceInterval=600\n"
                                    "SilenceTime=1500\n"
                                    "ExtEnabled=1\n"
                                    "ExtScript=inf.sh\n"
                                    "ExtDir=infx\n"
                                    "ExtTempDir=inft\n"
                                    "TimeRange=22:00-06:00\n");
  const TVaqInformerCfgParams& f = d.Informer;
  // Enabled is three-state: 1, 0, or -1 when missing or unrecognised, as with "x".
  // VaqSetupInformerWorkParams later turns on only positive values.
  EXPECT_EQ(f.InformerEnabled, 1);
  // Interval is a bare number of seconds. "10m" is not parsed and gives -1. The range is applied
  // later, in VaqSetupInformerWorkParams.
  EXPECT_EQ(f.InformerInterval, 1800);
  // Dir defaults to "informer", and the table shows an empty value falling back to it as well.
  EXPECT_EQ(f.Directory, u"announce");
  // "RANDOM", or just "r", selects infm_Random. "Sequence" and the unknown word "shuffle" both
  // give 0, the missing-key value.
  EXPECT_EQ(f.inf_Mode, infm_Random);
  EXPECT_EQ(f.SilenceEnabled, 0);
  EXPECT_EQ(f.SilenceInterval, 600);
  EXPECT_EQ(f.SilenceTime, 1500);
  EXPECT_EQ(f.ExtEnabled, 1);
  EXPECT_EQ(f.ExtScript, u"inf.sh");
  EXPECT_EQ(f.ExtDir, u"infx");
  EXPECT_EQ(f.ExtTempDir, u"inft");
  EXPECT_TRUE(f.inf_TimeRange.rng_Enabled);
  // A range that crosses midnight is stored as written, with Min greater than Max; nothing swaps
  // the two ends.
  EXPECT_EQ(f.inf_TimeRange.rng_Min, 2200);
  EXPECT_EQ(f.inf_TimeRange.rng_Max, 600);
}

// Every Recorder key is set in one file.
TEST(SetupServerReader, RecorderSection) {
  TempDir dir;
  const TVaqSetupData d = ReadSetup(dir,
                                    "[Recorder]\n"
                                    "Enabled=1\n"
                                    "Dir=/srv/vaq/rec\n"
                                    "Direction=RADIO\n"
                                    "FileNameFormat=SHORT\n"
                                    "SubdirMode=YM/D\n"
                                    "Script=rec.sh\n"
                                    "MaxRecordTime=600\n");
  const TVaqWriterCfgParams& r = d.stp_Recorder;
  EXPECT_TRUE(r.wrc_Enabled);
  // Dir defaults to "recorder", and an empty value also gives that default.
  EXPECT_EQ(r.wrc_Directory, u"/srv/vaq/rec");
  // "RADIO", or just "r", gives frd_RADIO, shown in the table as 2, and "server" gives 1. The
  // values "b" and "up" both give 0, as a missing key does.
  EXPECT_EQ(r.wrc_Direction, frd_RADIO);
  EXPECT_EQ(r.wrc_FileNameFormat, fwff_SHORT);
  // "YM/D" selects fwsm_YYYYMM_DD. In the table "no" is 0, "YMD" is 3 and "y/md" is 4, so the
  // position of the slash decides the mode. The unknown "weekly" keeps the default 1.
  EXPECT_EQ(r.wrc_SubdirMode, fwsm_YYYYMM_DD);
  EXPECT_EQ(r.wrc_RecorderScript, u"rec.sh");
  // MaxRecordTime is clamped to 60..86400, so 59 gives 60 and 86401 gives 86400. A missing key, 0,
  // -1 and "1h" all give 3600.
  EXPECT_EQ(r.wrc_MaxRecordTime, 600);
}

// Every Command key is set in one file.
TEST(SetupServerReader, CommandSection) {
  TempDir dir;
  const TVaqSetupData d = ReadSetup(dir,
                                    "[Command]\n"
                                    "CommandEnabled=1\n"
                                    "CommandIPVersion=4\n"
                                    "CommandPort=10122\n"
                                    "CommandPreferIPv4=0\n"
                                    "CommandLogLevel=2\n"
                                    "CommandTimeout1=3\n"
                                    "CommandTimeout2=4\n"
                                    "AmplitudeEnabled=1\n"
                                    "AmplitudePort=10120\n");
  const TVaqCommandChannelParams& c = d.stp_Channel;
  // cfg_SystemSupportsIPv6 is not read from any key. It is expected to be true after reading.
  EXPECT_TRUE(c.cfg_SystemSupportsIPv6);
  EXPECT_TRUE(c.cfg_CmdEnabled);
  // The value 4 gives ipver_4, which the table shows as 1, and 6 gives 2. Any other number,
  // including 64 and 5, gives 0.
  EXPECT_EQ(c.cfg_CmdIPVersion, ipver_4);
  // CommandPort defaults to 10022 and follows the port rule: 0 and 65536 fall back to the default
  // instead of being clamped.
  EXPECT_EQ(c.cfg_CmdPort, 10122);
  EXPECT_FALSE(c.cfg_CmdPreferIPV4);
  // The log level is stored as read. A negative value such as -3 gives 0, as a missing key does.
  EXPECT_EQ(c.cfg_CmdLogLevel, 2);
  // CommandTimeout1 defaults to 1. Both 0 and -1 give 1, and 9 gives 5, so larger values are
  // capped at 5.
  EXPECT_EQ(c.cfg_CmdTimeout1, 3);
  // CommandTimeout2 defaults to 2. The table shows that -1 and "x" both fall back to it, while 4
  // is kept.
  EXPECT_EQ(c.cfg_CmdTimeout2, 4);
  EXPECT_TRUE(c.cfg_AmpEnabled);
  // AmplitudePort defaults to 10020, and the table shows -1 falling back to that default.
  EXPECT_EQ(c.cfg_AmpPort, 10120);
}

// A whole file through the loader: the directories reach section System, and the sections of
// this half read from a file with a byte-order mark and CR LF line ends.
TEST(SetupServerReader, ThroughTheLoader) {
  TempDir dir;
  // The file begins with the UTF-8 byte-order mark and uses CR LF line ends. The section header
  // must still be found right after the mark, and no value may keep a trailing CR.
  const std::string path = dir.Write("gw.cfg",
                                     "\xEF\xBB\xBF[Server]\r\n"
                                     "ServerAddress=vaq.example.org\r\n"
                                     "ServerPort=5200\r\n"
                                     "[Informer]\r\n"
                                     "TimeRange=08:00-20:30\r\n"
                                     "[Recorder]\r\n"
                                     "Direction=server\r\n");
  TVaqSetupData setup;
  TSetupWarningsArray warnings;
  // Unlike ReadSetup, the loader is given the file path rather than an open INI object. Here the
  // current directory comes before the warnings, and the program directory comes last.
  VaqSetupLoad(Utf8ToU(path), setup, kCurDir, warnings, 0, nullptr, kExeDir);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(setup.Server.Work.spw_ServerAddress, u"vaq.example.org");
  EXPECT_EQ(setup.Server.Work.spw_ServerPort, 5200);
  EXPECT_EQ(setup.Informer.inf_TimeRange.rng_Min, 800);
  EXPECT_EQ(setup.Informer.inf_TimeRange.rng_Max, 2030);
  EXPECT_EQ(setup.stp_Recorder.wrc_Direction, frd_SERVER);
  EXPECT_EQ(setup.System.StartDir, kCurDir);
  EXPECT_EQ(setup.System.ExeDir, kExeDir);
  // ConfigDir becomes the directory that holds the loaded file, not the fixed kConfigDir used by
  // ReadSetup.
  EXPECT_EQ(setup.System.ConfigDir, dir.u());
}

// ---- Helpers -----------------------------------------------------------------------------------

TEST(SetupServerHelpers, ReadTimeRange) {
  // Each row holds one TimeRange value and the range expected after reading. An unreadable value
  // is expected to give a disabled range of 0 to 0.
  struct Row {
    const char* Value;  // nullptr: missing
    bool Enabled;
    int32_t Min;
    int32_t Max;
  } rows[] = {
      {nullptr, false, 0, 0},
      {"", false, 0, 0},
      {"08:00 - 20:30", true, 800, 2030},
      {"0800-2030", true, 800, 2030},
      {"22:00-06:00", true, 2200, 600},  // across midnight, as written
      {"00:00-23:59", true, 0, 2359},
      {"24:00-01:00", false, 0, 0},
      {"08:60-09:00", false, 0, 0},
      {"08:00-24:00", false, 0, 0},
      {"8h-9h", false, 0, 0},
      {"08.00-09.00", false, 0, 0},
      {"08:00", false, 0, 0},
      {"-09:00", false, 0, 0},
      {"08:00-", false, 0, 0},
      {"08:00--09:00", false, 0, 0},
      {"08:00-09:00-10:00", false, 0, 0},
      {"99999999999-1", false, 0, 0},
      {"\t8 : 0 0-9:00", true, 800, 900},
  };
  // The rows show which values are accepted. The colon is optional, and spaces and tabs are
  // ignored anywhere, even between digits. The value needs exactly two times joined by one dash.
  // Hour 24, minute 60, other separators, unit letters and numbers too large to parse are all
  // rejected.
  TempDir dir;
  for (const Row& r : rows) {
    std::string content = "[Hours]\n";
    if (r.Value) content += std::string("TimeRange=") + r.Value + "\n";
    TIniFileUTF8 ini(Utf8ToU(dir.Write("t.cfg", content)), true);
    // The range starts out enabled and non-zero. That way the rows show that a missing, empty or
    // rejected value resets it to disabled, 0 to 0, rather than leaving the old contents.
    TVaqTimeRange range{true, 1, 2};  // whatever it held is replaced
    // The section and key are passed explicitly, so the same helper serves both [Hours] and
    // [Informer].
    ReadTimeRange(ini, u"Hours", u"TimeRange", range);
    const char* v = r.Value ? r.Value : "(missing)";
    EXPECT_EQ(range.rng_Enabled, r.Enabled) << v;
    EXPECT_EQ(range.rng_Min, r.Min) << v;
    EXPECT_EQ(range.rng_Max, r.Max) << v;
  }
}

// Times are HHMM integers. A value is valid when the hour part is 0..23 and the minute part is
// 0..59: 60 fails on its minutes, 2360 on its minutes and 2400 on its hour.
TEST(SetupServerHelpers, IsValidHourMinute) {
  EXPECT_FALSE(IsValidHourMinute(-1));
  EXPECT_TRUE(IsValidHourMinute(0));
  EXPECT_TRUE(IsValidHourMinute(59));
  EXPECT_FALSE(IsValidHourMinute(60));
  EXPECT_TRUE(IsValidHourMinute(2359));
  EXPECT_FALSE(IsValidHourMinute(2360));
  EXPECT_FALSE(IsValidHourMinute(2400));
}

TEST(SetupServerHelpers, NormalizeHoursGuardTime) {
  // The reader's -1 for a missing key and -2 for an invalid value both become 120. Any other value
  // is clamped to 60..300, so 0 and 59 give 60 and 301 gives 300.
  const std::pair<int32_t, int32_t> rows[] = {{-2, 120}, {-1, 120}, {0, 60},   {59, 60},
                                              {60, 60},  {200, 200}, {300, 300}, {301, 300}};
  // Structured bindings copy each pair, and the input is added to the failure message to name the
  // failing row.
  for (auto [in, out] : rows) EXPECT_EQ(NormalizeHoursGuardTime(in), out) << in;
}

// Interval seconds become millisecond ticks: 600 gives 600000. Both intervals are clamped to
// 20..7200 seconds, so 10 gives 20000 and 8000 gives 7200000. For -1, the interval falls back to
// 900000 and the silence interval to 300000.
TEST(SetupServerHelpers, InformerWorkParams) {
  struct Row {
    int32_t Interval;
    uint32_t IntervalTicks;
    int32_t SilenceInterval;
    uint32_t SilenceIntervalTicks;
  } rows[] = {
      {-1, 900000, -1, 300000}, {0, 20000, 0, 20000},         {10, 20000, 19, 20000},
      {20, 20000, 20, 20000},   {600, 600000, 120, 120000},   {7200, 7200000, 7200, 7200000},
      {7201, 7200000, 8000, 7200000},
  };
  for (const Row& r : rows) {
    // A fresh config for each row means only the two intervals differ from the struct's defaults.
    TVaqInformerCfgParams cfg;
    cfg.InformerInterval = r.Interval;
    cfg.SilenceInterval = r.SilenceInterval;
    TVaqInformerWorkParams work;
    VaqSetupInformerWorkParams(cfg, work);
    EXPECT_EQ(work.winf_IntervalTicks, r.IntervalTicks) << r.Interval;
    EXPECT_EQ(work.SilenceIntervalTicks, r.SilenceIntervalTicks) << r.SilenceInterval;
  }
  // SilenceTime is not multiplied by 1000. It is clamped to 100..5000, so 0 and 99 give 100 and
  // 5001 gives 5000, while -1 gives 2000.
  const std::pair<int32_t, int32_t> silence[] = {{-1, 2000}, {0, 100},     {99, 100},
                                                 {100, 100}, {2500, 2500}, {5000, 5000},
                                                 {5001, 5000}};
  for (auto [in, out] : silence) {
    TVaqInformerCfgParams cfg;
    cfg.SilenceTime = in;
    TVaqInformerWorkParams work;
    VaqSetupInformerWorkParams(cfg, work);
    EXPECT_EQ(work.SilenceTime, out) << in;
  }
  // The same input goes to all three switches. Only positive values turn them on, so both the -1
  // for unset and the -2 give false.
  const std::pair<int32_t, bool> enabled[] = {{-2, false}, {-1, false}, {0, false}, {1, true},
                                              {5, true}};
  for (auto [in, out] : enabled) {
    TVaqInformerCfgParams cfg;
    cfg.InformerEnabled = in;
    cfg.SilenceEnabled = in;
    cfg.ExtEnabled = in;
    TVaqInformerWorkParams work;
    VaqSetupInformerWorkParams(cfg, work);
    EXPECT_EQ(work.winf_Enabled, out) << in;
    EXPECT_EQ(work.SilenceEnabled, out) << in;
    EXPECT_EQ(work.ExtEnabled, out) << in;
  }
}

// Texts are trimmed at both ends, including tabs, when copied into the work params. The mode and
// the range, even one crossing midnight, are copied as they are.
TEST(SetupServerHelpers, InformerWorkParamsCopyTextsTrimmedAndTheRange) {
  TVaqInformerCfgParams cfg;
  cfg.Directory = u"  ann ";
  cfg.inf_Mode = infm_Random;
  cfg.ExtScript = u"\tinf.sh ";
  cfg.ExtDir = u" infx";
  cfg.ExtTempDir = u"inft  ";
  cfg.inf_TimeRange = TVaqTimeRange{true, 2200, 600};
  TVaqInformerWorkParams work;
  VaqSetupInformerWorkParams(cfg, work);
  EXPECT_EQ(work.winf_Directory, u"ann");
  EXPECT_EQ(work.winf_Mode, infm_Random);
  EXPECT_EQ(work.ExtScript, u"inf.sh");
  EXPECT_EQ(work.ExtDir, u"infx");
  EXPECT_EQ(work.ExtTempDir, u"inft");
  EXPECT_TRUE(work.winf_TimeRange.rng_Enabled);
  EXPECT_EQ(work.winf_TimeRange.rng_Min, 2200);
  EXPECT_EQ(work.winf_TimeRange.rng_Max, 600);
}

TEST(SetupServerHelpers, Defaults) {
  // Fields are filled with non-default values first, so each later check shows that the defaults
  // function resets that field.
  TVaqInformerCfgParams inf;
  inf.InformerEnabled = 1;
  inf.Directory = u"x";
  inf.ExtDir = u"";
  inf.ExtScript = u"s";
  inf.inf_Mode = infm_Random;
  inf.inf_TimeRange.rng_Enabled = true;
  VaqSetupInformerDefaults(inf);
  EXPECT_EQ(inf.InformerEnabled, -1);
  EXPECT_EQ(inf.InformerInterval, -1);
  EXPECT_EQ(inf.SilenceEnabled, -1);
  EXPECT_EQ(inf.SilenceInterval, -1);
  EXPECT_EQ(inf.SilenceTime, -1);
  EXPECT_EQ(inf.ExtEnabled, -1);
  EXPECT_EQ(inf.Directory, u"informer");
  // The defaults function sets ExtDir to "informer", the same default as Directory, while
  // ExtScript and ExtTempDir stay empty.
  EXPECT_EQ(inf.ExtDir, u"informer");
  EXPECT_EQ(inf.inf_Mode, infm_Sequence);
  EXPECT_EQ(inf.ExtScript, u"");
  EXPECT_EQ(inf.ExtTempDir, u"");
  EXPECT_FALSE(inf.inf_TimeRange.rng_Enabled);

  // The recorder settings are likewise set away from their defaults first, including fwsm_NONE, so
  // the reset to fwsm_YYYY_MM_DD is visible.
  TVaqWriterCfgParams rec;
  rec.wrc_Enabled = true;
  rec.wrc_Directory = u"x";
  rec.wrc_Direction = frd_RADIO;
  rec.wrc_FileNameFormat = fwff_SHORT;
  rec.wrc_SubdirMode = fwsm_NONE;
  rec.wrc_RecorderScript = u"s";
  rec.wrc_MaxRecordTime = 60;
  VaqSetupRecorderDefaults(rec);
  EXPECT_FALSE(rec.wrc_Enabled);
  EXPECT_EQ(rec.wrc_Directory, u"recorder");
  EXPECT_EQ(rec.wrc_Direction, frd_BOTH);
  EXPECT_EQ(rec.wrc_FileNameFormat, fwff_LONG);
  EXPECT_EQ(rec.wrc_SubdirMode, fwsm_YYYY_MM_DD);
  EXPECT_EQ(rec.wrc_RecorderScript, u"");
  // 3600 matches the reader's fallback for a missing, zero or invalid MaxRecordTime.
  EXPECT_EQ(rec.wrc_MaxRecordTime, 3600);
}

TEST(SetupServerHelpers, LogFileName) {
  TVaqSystemParameters y;
  y.ExeDir = u"/opt/vaq";
  // WriteDir is set only to show that it has no effect on the log file name.
  y.WriteDir = u"/var/lib/vaq";  // the log file goes by the program directory, not WriteDir
  // With LogFile empty, the name is vaqclient.log inside ExeDir.
  EXPECT_EQ(VaqLogFileName(y), u"/opt/vaq/vaqclient.log");
  y.LogFile = u"logs/gw.log";
  // A relative LogFile is joined to ExeDir with one slash between them.
  EXPECT_EQ(VaqLogFileName(y), u"/opt/vaq/logs/gw.log");
  y.LogFile = u"/var/log/gw.log";
  // An absolute LogFile is used as it is, and ExeDir is ignored.
  EXPECT_EQ(VaqLogFileName(y), u"/var/log/gw.log");
}

TEST(SetupServerHelpers, VisibleStatusAndRecordDirectionWords) {
  // Status words are trimmed and matched without regard to case. Both "ab" and "as" mean absent,
  // while "NOTAVAIL", the number 3 and a number too large to parse all fall back to available, as
  // an empty text does.
  const std::pair<UView, TVaqVisibleStatus> status[] = {
      {u"", vs_Available},          {u" av ", vs_Available},     {u"available", vs_Available},
      {u"NA", vs_NotAvailable},     {u"1", vs_NotAvailable},     {u"ab", vs_Absent},
      {u"AS", vs_Absent},           {u"0", vs_Available},        {u"3", vs_Available},
      {u"NOTAVAIL", vs_Available},  {u"99999999999", vs_Available}};
  for (auto [text, expected] : status)
    EXPECT_EQ(VisibleStatusFromText(text), expected) << UToUtf8(text);
  // Direction words may be shortened to their first letter, as "s" is. The whole word "radios"
  // still gives frd_RADIO. Empty text and unknown words give frd_BOTH.
  const std::pair<UView, TVaqRecorderDirection> dir[] = {
      {u"SERVER", frd_SERVER}, {u"s", frd_SERVER},       {u"both", frd_BOTH},
      {u"Radio", frd_RADIO},   {u"radios", frd_RADIO},   {u"", frd_BOTH},
      {u"x", frd_BOTH}};
  for (auto [text, expected] : dir)
    EXPECT_EQ(VaqRecordDirectionFromText(text), expected) << UToUtf8(text);
}
