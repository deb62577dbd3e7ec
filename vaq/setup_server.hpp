// The setup records of the sections Server, Manager, Message, System, Sounds, Hours, Informer and
// Recorder (see vaq/setup.hpp), and the small helpers that turn some of their settings into
// working values. The helpers live here, below the manager, because the manager applies them
// (informer and hour settings); the reader of the sections is the console front end's.
//
// A record as constructed holds the built-in defaults of its keys (what an empty configuration
// file gives), except where a field's comment says otherwise.
#pragma once

#include <array>
#include <cstdint>

#include "base/types.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/enums.hpp"

// ---- Server ------------------------------------------------------------------------------------

// The keys of the server the client works with.
struct TVaqServerParametersWork {
  UStr spw_ServerAddress;  // canonical form of an address text, a host name as written
  int32_t spw_ServerPort = -1;
  UStr spw_ServerNetwork;
  int32_t TxStartGap = 0;  // ms, 0..2000
  bool RxAlignEnabled = false;
  int32_t RxAlignTime = 600;  // ms, 400..1000
  UStr spw_RxTxHookScript;
  bool spw_ConnectOnStart = true;
};

// The keys of the connection cycle and of the protocol.
struct TVaqServerParametersConn {
  int32_t ReconnectCount = 3;       // 2..10
  uint32_t ReconnectInterval = 5000;  // ms, 3000..300000
  int32_t PretendAsVersion = 2014004;
  TVaqVisibleStatus VisibleStatus = vs_Available;
  TVaqUseProxyFlag MainServerUseProxyFlag = fupf_DEFAULT;
  TVaqUseProxyFlag BackupServerUseProxyFlag = fupf_DEFAULT;
  TVaqBackupServerMode BackupServerMode = bsm_YES;
  UStr ForcedBackupServerAddress;
  int32_t ForcedBackupServerPort = -1;
  UStr ForcedBackupServerNetwork;
  TVaqUseProxyFlag ForcedBackupServerProxyUseFlag = fupf_DEFAULT;
  TVaqProtoListFormat ser_ProtoListFormat = fplf_NOLIST;
  bool ser_ProtoSpeakerInfo = false;  // only with fplf_NOLIST or fplf_COUNT
  bool ser_ProtoMessagesFromServer = false;
  bool ser_ProtoShortFrames = false;  // only with fplf_NOLIST, fplf_COUNT or fplf_DIFF
  // Protocol features that are always asked for (no keys).
  bool ser_ProtoSoundAck = true;
  bool ser_ProtoUnicode = true;
  bool ser_ProtoTempMuteBlock = true;
  bool ser_ProtoNetChangeInfo = true;
  bool ser_ProtoMoveClient = true;
  int32_t ser_CheckServerInterval = -1;  // the main-server checker normalises it
  UStr ser_InvalidStaticPasswordScript;
  int32_t ser_InvalidStaticPasswordGuardTime = 20;  // min, 2..120
  bool ser_Zadrot = false;
  int64_t ser_SessionMaxTime = 0;  // s, 0 (no limit) .. 2147483647
};

struct TVaqServerParameters {
  TVaqServerParametersConn Conn;
  TVaqServerParametersWork Work;
};

// ---- Manager -----------------------------------------------------------------------------------

// The System Manager that hands out dynamic passwords.
struct TSection_Manager {
  // No built-in host: a configuration that needs the System Manager must name it.
  UStr mng_ManagerAddress;
  int32_t mng_ManagerPort = 10025;
  TVaqDynamicPasswordMode DynPassMode = dpm_YES;
  uint32_t DynPassInterval = 1000;  // ms
  int32_t DynPassLatency = -1;      // ms, normalised where it is applied
};

// ---- Message -----------------------------------------------------------------------------------

struct TSection_Message {
  UStr msg_AutoReply;
  UStr msg_HookScript;
  bool msg_LoopProtection = true;
  int64_t msg_LoopProtectionTime = 60;  // s, 10..86400
  // Whether LoopProtectionTime was written in seconds alone (as the built-in "60").
  bool msg_LoopProtectionTime_OnlySeconds = true;
  int64_t msg_LoopDetectionTime = 6;  // s, 1..120
  int32_t msg_LoopDetectionCount = 3;  // 2..120
};

// ---- System ------------------------------------------------------------------------------------

struct TVaqSystemParameters {
  // Not keys: the current directory at start, the program directory and the directory of the
  // configuration file.
  UStr StartDir;
  UStr ExeDir;
  UStr ConfigDir;
  // The charset of the console and of the texts handed to the system. Empty as constructed; the
  // reader puts in the system's console charset when the key is empty.
  UStr SystemCharsetName;
  UStr WriteDir;  // empty: the program directory is the working directory
  UStr TempDir;
  UStr LogFile;  // empty: "vaqclient.log" (VaqLogFileName)
  UStr PidFile;
  bool LogKeepAlive = false;
  bool LogGotEmptyBuffer = false;
  bool sys_LogServiceSound = true;
  bool LogExternalSound = true;
  TVaqClientListShowMode sys_LogClientListMode = clsm_NUMBER;
  UChar sys_LogClientListDelimiter = u';';
  UChar LogRxDelimiter = u';';
  bool LogRxLong = true;
  bool LogCarrier = true;
  bool LogRx = true;
  bool LogTx = true;
  bool LogTxStartedWaitDataEnded = false;
  bool LogTxDataEnded = false;
  bool LogTiming = false;
  bool LogBackupServerMode = true;
  bool LogCheckMainServer = true;
  bool sys_LogRecorder = true;
  bool LogDtmfTones = true;
  bool LogDtmfCommands = true;
  bool LogAudioErrors = true;
  bool AudioFilesConvert = true;
  UStr sys_BackupServersFileName = u"backupserver1.dat";
  UStr sys_DynamicPasswordFileName = u"dynpass1.dat";
  bool sys_LogPtt = false;
  bool sys_LogExec = true;
  bool sys_LogReopenLog = true;
  TVaqReopenLogSignal sys_ReopenLogSignal = rls_SIGUSR1;
  UStr sys_GuardTimeFileName = u"guardtime.dat";
  bool sys_LogCache = false;
  bool sys_LogListener = true;
  bool sys_LogChannelCommands = false;
  bool sys_LogReconnectPause = true;
  bool sys_LogReinitAudioEngine = false;
  bool sys_LogAudioStreamStartStop = false;
};

// The log file: LogFile, or "vaqclient.log" when it is empty, made absolute against ExeDir.
UStr VaqLogFileName(const TVaqSystemParameters& aSystem);

// ---- Sounds ------------------------------------------------------------------------------------

inline constexpr size_t kVaqServiceSoundCount = csnd_Disconnect + 1;

struct TVaqSoundParameters {
  UStr SoundsDir;
  // Indexed by TVaqServiceSound.
  std::array<UStr, kVaqServiceSoundCount> ServiceSoundFileNames;
  std::array<bool, kVaqServiceSoundCount> ServiceSoundEnables = {
      true, false, true, true, true, false, true, false, false, false, false};
  bool snd_ConnectSoundCfgEnabled = false;
  UStr ConnectSoundCfgFileName = u"connsounds.cfg";
  bool ConnectSoundSupremacy = true;
  bool ConnectSoundExtEnabled = false;
  UStr snd_ConnectSoundExtScript;
  UStr ConnectSoundExtDir;
  bool snd_RogerSoundCfgEnabled = false;
  UStr snd_RogerSoundCfgFileName = u"rogersounds.cfg";
};

// ---- Hours -------------------------------------------------------------------------------------

// Hour announcements as configured; the manager applies the clamps.
struct TVaqHoursParameters {
  UStr HoursDir;
  bool hrs_Enabled = false;
  int32_t Correction = 0;
  UStr hrs_IntervalStr = u"60";  // minutes, HourIntervalFromText
  // s; -1 when the key is missing, -2 when it is empty or not a number (NormalizeHoursGuardTime).
  int32_t GuardTime = -1;
  bool Debug = false;
  bool ExtEnabled = false;
  UStr ExtScript;
  UStr ExtHoursDir;
  UStr ExtTempDir;
  int32_t ExtKeepEnabled = -1;  // -1 not set, 0 off, 1 on
  int32_t ExtKeepTime = -1;
  TVaqTimeRange hrs_TimeRange;
};

// Guard time of the hour announcements (s): negative -> 120; below 60 -> 60; at most 300.
int32_t NormalizeHoursGuardTime(int32_t seconds);

// True when hhmm is not negative, hhmm div 100 is at most 23 and hhmm mod 100 at most 59.
bool IsValidHourMinute(int32_t hhmm);

// ---- Informer ----------------------------------------------------------------------------------

// The informer as configured. The tri-state fields are -1 (not set), 0 (off) or 1 (on). A record
// as constructed holds VaqSetupInformerDefaults.
struct TVaqInformerCfgParams {
  int32_t InformerEnabled = -1;
  int32_t InformerInterval = -1;  // s
  UStr Directory = u"informer";
  TVaqCLIInformerMode inf_Mode = infm_Sequence;
  int32_t SilenceEnabled = -1;
  int32_t SilenceInterval = -1;  // s
  int32_t SilenceTime = -1;      // ms
  int32_t ExtEnabled = -1;
  UStr ExtScript;
  UStr ExtDir = u"informer";
  UStr ExtTempDir;
  TVaqTimeRange inf_TimeRange;
};

// The informer in working form.
struct TVaqInformerWorkParams {
  bool winf_Enabled = false;
  UStr winf_Directory;
  TVaqCLIInformerMode winf_Mode = infm_Sequence;
  uint32_t winf_IntervalTicks = 0;  // ms
  bool SilenceEnabled = false;
  uint32_t SilenceIntervalTicks = 0;  // ms
  int32_t SilenceTime = 0;            // ms
  bool ExtEnabled = false;
  UStr ExtScript;
  UStr ExtDir;
  UStr ExtTempDir;
  TVaqTimeRange winf_TimeRange;
};

void VaqSetupInformerDefaults(TVaqInformerCfgParams& aParams);
// Enabled flags: false for a negative value, else true when not 0. Intervals (s) to ms:
// negative -> the default (900 s for the informer, 300 s for the silence informer), below 20 ->
// 20 s, at most 7200 s. SilenceTime (ms): negative -> 2000, below 100 -> 100, at most 5000.
// Texts trimmed; the time range copied.
void VaqSetupInformerWorkParams(const TVaqInformerCfgParams& aCfg, TVaqInformerWorkParams& aWork);

// ---- Recorder ----------------------------------------------------------------------------------

// A record as constructed holds VaqSetupRecorderDefaults.
struct TVaqWriterCfgParams {
  bool wrc_Enabled = false;
  UStr wrc_Directory = UStr(VaqRecorderDefaultDir);
  TVaqRecorderDirection wrc_Direction = frd_BOTH;
  TVaqWriterFileNameFormat wrc_FileNameFormat = fwff_LONG;
  TVaqWriterSubdirMode wrc_SubdirMode = fwsm_YYYY_MM_DD;
  UStr wrc_RecorderScript = UStr(VaqRecorderDefaultScript);
  int32_t wrc_MaxRecordTime = 3600;  // s, 60..86400
};

void VaqSetupRecorderDefaults(TVaqWriterCfgParams& aParams);

// The recorder direction word, ASCII upper-cased and matched as an abbreviation (at least one
// character) of "SERVER", then "BOTH", then "RADIO"; anything else gives frd_BOTH.
TVaqRecorderDirection VaqRecordDirectionFromText(UView aText);

// ---- Words -------------------------------------------------------------------------------------

// Trimmed and upper-cased: a decimal number 0..2 gives that status, any other number
// vs_Available; else exactly "AVAILABLE" or "AV", "NOTAVAILABLE" or "NA", "ABSENT", "AB" or "AS";
// anything else vs_Available.
TVaqVisibleStatus VisibleStatusFromText(UView aText);
