// The configuration reader, second half: the sections Server, Manager, Message, System, Sounds,
// Hours, Informer, Recorder and Command. Unknown or invalid values take the key's default or its
// clamp, silently; only an unknown System charset ends the reading with an exception.
#include "console/setup_server.hpp"

#include <cstdint>

#include "base/charset.hpp"
#include "base/datetime.hpp"
#include "base/ini.hpp"
#include "base/text.hpp"
#include "console/setup.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/cfgwords.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/scan.hpp"

namespace {

// The section name for the command channel, which ReadCommandChannelParams reads last.
constexpr UView kSectionCommand = u"Command";

// Clamp(2500, 0, 2000) gives 2000 and Clamp(300, 400, 1000) gives 400; lo must not exceed hi.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// A duration key in seconds; false when the text is not a duration.
bool ReadDuration(const TIniFileUTF8& ini, UView section, UView key, UView def, int64_t& seconds,
                  bool& onlySeconds) {
  TKwaDuration d;
  // seconds and onlySeconds are written only on success; on failure they keep what the caller
  // passed in.
  if (!VaqReadIniDuration(ini, section, key, def, d)) return false;
  seconds = DurationToSeconds(d);
  onlySeconds = DurationIsSecondsOnly(d);
  return true;
}

// ---- Sections ----------------------------------------------------------------------------------

void ReadServerWork(const TIniFileUTF8& ini, TVaqServerParametersWork& w) {
  // The record is not reset here; fields not read below keep what the caller had.
  const UView s = VaqSectionServer;
  w.spw_ServerAddress = VaqReadIniAddress(ini, s, u"ServerAddress");
  w.spw_ServerPort = ReadIniPort(ini, s, u"ServerPort", -1);
  w.spw_ServerNetwork = ini.ReadString(s, u"Network", u"");
  // TxStartGap is clamped to 0..2000, and RxAlignTime below to 400..1000, so 300 becomes 400.
  w.TxStartGap = Clamp(ini.ReadInteger(s, u"TxStartGap", 0), 0, 2000);
  w.RxAlignEnabled = ini.ReadLogical(s, u"RxAlignEnabled", false);
  w.RxAlignTime = Clamp(ini.ReadInteger(s, u"RxAlignTime", 600), 400, 1000);
  w.spw_RxTxHookScript = ini.ReadString(s, u"RxTxHookScript", u"");
  w.spw_ConnectOnStart = ini.ReadLogical(s, u"ConnectOnStart", true);
}

void ReadServerConn(const TIniFileUTF8& ini, TVaqServerParametersConn& c) {
  const UView s = VaqSectionServer;
  c.ReconnectCount = NormalizeServerReconnectCount(ini.ReadInteger(s, u"ServerReconnectCount", 3));
  // The normaliser compares as unsigned, so a value above 2^31 - 1 still gives its upper bound.
  c.ReconnectInterval = uint32_t(NormalizeServerReconnectInterval(
      int32_t(VaqReadIniUInt32(ini, s, u"ServerReconnectInterval", 5000))));
  c.PretendAsVersion = ini.ReadInteger(s, u"PretendAsVersion", 2014004);
  c.VisibleStatus = VisibleStatusFromText(ini.ReadString(s, u"VisibleStatus", u"AVAILABLE"));
  c.MainServerUseProxyFlag = ReadUseProxyFlag(ini, s, u"MainServerUseProxy");
  c.BackupServerUseProxyFlag = ReadUseProxyFlag(ini, s, u"BackupServerUseProxy");
  // An unknown text gives bsm_YES, the same as a missing key.
  c.BackupServerMode =
      BackupServerModeFromTextDef(ini.ReadString(s, u"BackupServerMode", u"YES"), bsm_YES);
  c.ForcedBackupServerAddress = VaqReadIniAddress(ini, s, u"ForcedBackupServerAddress");
  c.ForcedBackupServerPort = ReadIniPort(ini, s, u"ForcedBackupServerPort", -1);
  c.ForcedBackupServerNetwork = ini.ReadString(s, u"ForcedBackupServerNetwork", u"");
  c.ForcedBackupServerProxyUseFlag = ReadUseProxyFlag(ini, s, u"ForcedBackupServerUseProxy");

  // Starting from fplf_NOLIST and resetting on failure gives NOLIST for an unknown format.
  TVaqProtoListFormat format = fplf_NOLIST;
  if (!ProtoListFormatFromText(ini.ReadString(s, u"ProtoListFormat", u"NOLIST"), format))
    format = fplf_NOLIST;
  c.ser_ProtoListFormat = format;
  // The speaker info rides on the count list only; the full list carries it already.
  c.ser_ProtoSpeakerInfo = (format == fplf_NOLIST || format == fplf_COUNT) &&
                           ini.ReadLogical(s, u"ProtoSpeakerInfo", false);
  c.ser_ProtoMessagesFromServer = ini.ReadLogical(s, u"ProtoMessagesFromServer", false);
  // Short frames are allowed with NOLIST, COUNT or DIFF; any other format forces false without
  // reading the key.
  c.ser_ProtoShortFrames =
      (format == fplf_NOLIST || format == fplf_COUNT || format == fplf_DIFF) &&
      ini.ReadLogical(s, u"ProtoShortFrames", false);
  c.ser_CheckServerInterval = ini.ReadInteger(s, u"CheckServerInterval", -1);
  c.ser_InvalidStaticPasswordScript = ini.ReadString(s, u"InvalidStaticPasswordScript", u"");
  c.ser_InvalidStaticPasswordGuardTime = NormalizeInvalidStaticPasswordGuardTime(
      ini.ReadInteger(s, u"InvalidStaticPasswordGuardTime", 20));
  c.ser_Zadrot = ini.ReadLogical(s, u"Zadrot", false);

  int64_t seconds = 0;
  bool onlySeconds = false;
  // Set to 0 first, so a missing, unparsable or rejected duration leaves 0; the empty default text
  // goes through ParseDuration like any written value.
  c.ser_SessionMaxTime = 0;
  // The seconds are stored only when LimitInt64ToMaxInt accepts them.
  if (ReadDuration(ini, s, u"SessionMaxTime", u"", seconds, onlySeconds) &&
      LimitInt64ToMaxInt(seconds))
    c.ser_SessionMaxTime = seconds;
}

void ReadManager(const TIniFileUTF8& ini, TSection_Manager& m) {
  const UView s = VaqSectionManager;
  m.mng_ManagerAddress = ini.ReadString(s, VaqKeyManagerAddress, u"");
  m.mng_ManagerPort = ReadIniPort(ini, s, VaqKeyManagerPort, 10025);
  TVaqDynamicPasswordMode mode = dpm_YES;
  if (!DynamicPasswordModeFromText(ini.ReadString(s, u"DynamicPasswordMode", u"YES"), mode))
    mode = dpm_YES;
  m.DynPassMode = mode;
  // Read as unsigned, so a negative or over-32-bit Interval gives 1000.
  m.DynPassInterval = VaqReadIniUInt32(ini, s, u"Interval", 1000);
  // Latency stays -1 when missing, and no bound is applied here.
  m.DynPassLatency = ini.ReadInteger(s, u"Latency", -1);
}

void ReadMessage(const TIniFileUTF8& ini, TSection_Message& m) {
  const UView s = VaqSectionMessage;
  m.msg_AutoReply = ini.ReadString(s, u"PrivateAutoResponse", u"");
  m.msg_HookScript = ini.ReadString(s, u"MessageHookScript", u"");
  m.msg_LoopProtection = ini.ReadLogical(s, u"LoopProtection", true);

  int64_t seconds = 0;
  bool onlySeconds = false;
  // The default text "60" is parsed like a written value; an unparsable text gives 60 seconds with
  // onlySeconds false, not the flag of any earlier parse.
  if (ReadDuration(ini, s, u"LoopProtectionTime", u"60", seconds, onlySeconds)) {
    m.msg_LoopProtectionTime = NormalizeLoopProtectionTime(seconds);
    m.msg_LoopProtectionTime_OnlySeconds = onlySeconds;
  } else {
    m.msg_LoopProtectionTime = 60;
    m.msg_LoopProtectionTime_OnlySeconds = false;
  }
  // seconds and onlySeconds are reused from the read above, and the flag of this read is not
  // stored; an unparsable text gives 6, matching the default text "6".
  m.msg_LoopDetectionTime =
      ReadDuration(ini, s, u"LoopDetectionTime", u"6", seconds, onlySeconds)
          ? NormalizeLoopDetectionTime(seconds)
          : 6;
  m.msg_LoopDetectionCount =
      NormalizeLoopDetectionCount(ini.ReadInteger(s, u"LoopDetectionCount", 3));
}

void ReadSystem(const TIniFileUTF8& ini, TVaqSystemParameters& y, uint32_t readFlags,
                const TCharsetsCodeList* charsetList, UView curDir, UView configDir,
                UView exeDir) {
  const UView s = VaqSectionSystem;
  // The start, program and configuration-file directories are copied from the caller unchanged.
  y.StartDir = UStr(curDir);
  y.ExeDir = UStr(exeDir);
  y.ConfigDir = UStr(configDir);

  // This charset has no replacement: the console and the file names depend on it.
  y.SystemCharsetName = VaqReadIniUpper(ini, s, u"CharsetName", u"");
  UView shownAs = u"parameter [System].CharsetName";
  // An empty or missing CharsetName falls back to the upper-cased console charset, and any charset
  // error then names LANG instead of the key.
  if (y.SystemCharsetName.empty()) {
    y.SystemCharsetName = AsciiUpperCaseW(Utf8ToU(ConsoleCharsetName()));
    shownAs = u"environment variable LANG";
  }
  // VaqSetupKeepSystemCharset skips the check and stores the name as it stands; otherwise an
  // unknown name raises out of the whole load.
  if ((readFlags & VaqSetupKeepSystemCharset) == 0)
    CheckCharsetName(y.SystemCharsetName, shownAs, charsetList);

  y.WriteDir = ini.ReadString(s, u"WriteDir", u"");
  y.TempDir = ini.ReadString(s, u"TempDir", u"");
  y.LogFile = ini.ReadString(s, u"LogFile", u"");
  y.PidFile = ini.ReadString(s, u"PidFile", u"");
  y.LogKeepAlive = ini.ReadLogical(s, u"LogKeepalive", false);
  y.LogGotEmptyBuffer = ini.ReadLogical(s, u"LogGotEmptyBuffer", false);
  y.sys_LogServiceSound = ini.ReadLogical(s, u"LogControlSound", true);
  y.LogExternalSound = ini.ReadLogical(s, u"LogExternalSound", true);
  TVaqClientListShowMode listMode = clsm_NUMBER;
  // An unknown LogClientList text gives clsm_NUMBER, the same as a missing key.
  if (!ClientListShowModeFromText(ini.ReadString(s, u"LogClientList", u"NUMBER"), listMode))
    listMode = clsm_NUMBER;
  y.sys_LogClientListMode = listMode;
  y.sys_LogClientListDelimiter =
      ParseCharEscape(ini.ReadString(s, u"LogClientListDelimiter", u";"), u';');
  y.LogRxDelimiter = ParseCharEscape(ini.ReadString(s, u"LogRxDelimiter", u";"), u';');
  y.LogRxLong = ini.ReadLogical(s, u"LogRxLong", true);
  y.LogCarrier = ini.ReadLogical(s, u"LogCarrier", true);
  y.LogRx = ini.ReadLogical(s, u"LogRx", true);
  y.LogTx = ini.ReadLogical(s, u"LogTx", true);
  y.LogTxStartedWaitDataEnded = ini.ReadLogical(s, u"LogTxWaitsDataEnded", false);
  y.LogTxDataEnded = ini.ReadLogical(s, u"LogTxDataEnded", false);
  y.LogTiming = ini.ReadLogical(s, u"LogTiming", false);
  y.LogBackupServerMode = ini.ReadLogical(s, u"LogBackupServerMode", true);
  y.LogCheckMainServer = ini.ReadLogical(s, u"LogCheckServer", true);
  y.sys_LogRecorder = ini.ReadLogical(s, u"LogRecorder", true);
  y.LogDtmfTones = ini.ReadLogical(s, u"LogDtmfTones", true);
  y.LogDtmfCommands = ini.ReadLogical(s, u"LogDtmfCommands", true);
  y.LogAudioErrors = ini.ReadLogical(s, u"LogAudioErrors", true);
  y.AudioFilesConvert = ini.ReadLogical(s, u"AudioFilesConvert", true);
  y.sys_BackupServersFileName =
      ini.ReadString(s, u"BackupServersFileName", u"backupserver1.dat");
  y.sys_DynamicPasswordFileName = ini.ReadString(s, u"DynamicPasswordFileName", u"dynpass1.dat");
  y.sys_LogPtt = ini.ReadLogical(s, u"LogPtt", false);
  y.sys_LogExec = ini.ReadLogical(s, u"LogExec", true);
  y.sys_LogReopenLog = ini.ReadLogical(s, VaqKeyLogReopenLog, true);
  y.sys_ReopenLogSignal =
      ReopenLogSignalFromTextDef(ini.ReadString(s, VaqKeyReopenLogSignal, u"SIGUSR1"));
  y.sys_GuardTimeFileName = ini.ReadString(s, u"GuardTimeFileName", u"guardtime.dat");
  y.sys_LogCache = ini.ReadLogical(s, u"LogCache", false);
  y.sys_LogListener = ini.ReadLogical(s, u"LogListener", true);
  y.sys_LogChannelCommands = ini.ReadLogical(s, VaqKeyLogChannelCommands, false);
  y.sys_LogReconnectPause = ini.ReadLogical(s, u"LogReconnectPause", true);
  y.sys_LogReinitAudioEngine = ini.ReadLogical(s, u"LogReinitAudioEngine", false);
  y.sys_LogAudioStreamStartStop = ini.ReadLogical(s, u"LogAudioStreamStartStop", false);
}

// The keys of the service sounds, indexed by TVaqServiceSound.
struct SoundCfgRec {
  // FileKey is the file-name key, EnableKey the on/off key, and EnableDefault that key's value
  // when it is missing.
  UView FileKey;
  UView EnableKey;
  bool EnableDefault;
};
// Rows are read by position, so their order must follow the TVaqServiceSound values; courtesy,
// roger, no-connection, reject and error are on by default.
constexpr SoundCfgRec kServiceSoundKeys[kVaqServiceSoundCount] = {
    {u"SoundCourtesy", u"EnableCourtesy", true},
    {u"SoundCourtesyEmptyNet", u"EnableCourtesyEmptyNet", false},
    {u"SoundRoger", u"EnableRoger", true},
    {u"SoundNoConnection", u"EnableNoConnection", true},
    {u"SoundReject", u"EnableReject", true},
    {u"SoundConnect", u"EnableConnect", false},
    {u"SoundError", u"EnableError", true},
    {u"SoundRadioBOT", u"EnableRadioBOT", false},
    {u"SoundServerBOT", u"EnableServerBOT", false},
    {u"SoundServerEOT", u"EnableServerEOT", false},
    {u"SoundDisconnect", u"EnableDisconnect", false},
};

void ReadSounds(const TIniFileUTF8& ini, TVaqSoundParameters& d) {
  const UView s = VaqSectionSounds;
  d.SoundsDir = ini.ReadString(s, u"SoundsDir", u"");
  // Every slot gets a file name, empty when its key is missing, and an enable flag.
  for (size_t i = 0; i < kVaqServiceSoundCount; ++i) {
    const SoundCfgRec& row = kServiceSoundKeys[i];
    d.ServiceSoundFileNames[i] = ini.ReadString(s, row.FileKey, u"");
    d.ServiceSoundEnables[i] = ini.ReadLogical(s, row.EnableKey, row.EnableDefault);
  }
  // Both courtesy sounds on and no own file for the empty network: the courtesy file serves both.
  if (d.ServiceSoundFileNames[csnd_CourtesyEmptyNet].empty() &&
      d.ServiceSoundEnables[csnd_Courtesy] && d.ServiceSoundEnables[csnd_CourtesyEmptyNet])
    d.ServiceSoundFileNames[csnd_CourtesyEmptyNet] = d.ServiceSoundFileNames[csnd_Courtesy];
  d.snd_ConnectSoundCfgEnabled = ini.ReadLogical(s, u"ConnectSoundCfgEnabled", false);
  d.ConnectSoundCfgFileName = ini.ReadString(s, u"ConnectSoundCfgFileName", u"connsounds.cfg");
  d.ConnectSoundSupremacy = ini.ReadLogical(s, u"ConnectSoundSupremacy", true);
  d.ConnectSoundExtEnabled = ini.ReadLogical(s, u"ConnectSoundExtEnabled", false);
  d.snd_ConnectSoundExtScript = ini.ReadString(s, u"ConnectSoundExtScript", u"");
  d.ConnectSoundExtDir = ini.ReadString(s, u"ConnectSoundExtDir", u"");
  d.snd_RogerSoundCfgEnabled = ini.ReadLogical(s, u"RogerSoundCfgEnabled", false);
  d.snd_RogerSoundCfgFileName = ini.ReadString(s, u"RogerSoundCfgFileName", u"rogersounds.cfg");
}

void ReadHours(const TIniFileUTF8& ini, TVaqHoursParameters& h) {
  const UView s = VaqSectionHours;
  h.HoursDir = ini.ReadString(s, u"Dir", u"");
  h.hrs_Enabled = ini.ReadLogical(s, u"Enabled", false);
  h.Correction = ini.ReadInteger(s, u"Correction", 0);
  h.hrs_IntervalStr = ini.ReadString(s, u"Interval", u"60");
  h.GuardTime = ini.ReadIntegerDef3(s, u"GuardTime", -2, -2, -1);
  h.Debug = ini.ReadLogical(s, u"Debug", false);
  h.ExtEnabled = ini.ReadLogical(s, u"ExtEnabled", false);
  h.ExtScript = ini.ReadString(s, u"ExtScript", u"");
  h.ExtHoursDir = ini.ReadString(s, u"ExtDir", u"");
  h.ExtTempDir = ini.ReadString(s, u"ExtTempDir", u"");
  // A tri-state gives -1 when it is missing, written as a negative number or unreadable.
  h.ExtKeepEnabled = VaqReadIniTriState(ini, s, u"ExtKeepEnabled");
  h.ExtKeepTime = ini.ReadInteger(s, u"ExtKeepTime", -1);
  // A TimeRange that fails any check is stored disabled.
  ReadTimeRange(ini, s, u"TimeRange", h.hrs_TimeRange);
}

void ReadInformer(const TIniFileUTF8& ini, TVaqInformerCfgParams& f) {
  const UView s = VaqSectionInformer;
  f.InformerEnabled = VaqReadIniTriState(ini, s, u"Enabled");
  f.InformerInterval = ini.ReadInteger(s, u"Interval", -1);
  f.Directory = ini.ReadString(s, u"Dir", u"informer");
  TVaqCLIInformerMode mode = infm_Sequence;
  // An unknown Mode text gives infm_Sequence, the same as the default "SEQUENCE".
  if (!InformerModeFromText(ini.ReadString(s, u"Mode", u"SEQUENCE"), mode)) mode = infm_Sequence;
  f.inf_Mode = mode;
  f.SilenceEnabled = VaqReadIniTriState(ini, s, u"SilenceEnabled");
  f.SilenceInterval = ini.ReadInteger(s, u"SilenceInterval", -1);
  f.SilenceTime = ini.ReadInteger(s, u"SilenceTime", -1);
  f.ExtEnabled = VaqReadIniTriState(ini, s, u"ExtEnabled");
  f.ExtScript = ini.ReadString(s, u"ExtScript", u"");
  // Unlike VaqSetupInformerDefaults, a missing ExtDir stays empty here.
  f.ExtDir = ini.ReadString(s, u"ExtDir", u"");
  f.ExtTempDir = ini.ReadString(s, u"ExtTempDir", u"");
  ReadTimeRange(ini, s, u"TimeRange", f.inf_TimeRange);
}

void ReadRecorder(const TIniFileUTF8& ini, TVaqWriterCfgParams& r) {
  const UView s = VaqSectionRecorder;
  // Defaults come first, because Enabled, Dir, RecorderScript and MaxRecordTime take their current
  // field as the default.
  VaqSetupRecorderDefaults(r);
  r.wrc_Enabled = ini.ReadLogical(s, VaqKeyRecorderEnabled, r.wrc_Enabled);
  r.wrc_Directory = ini.ReadString(s, VaqKeyRecorderDir, r.wrc_Directory);
  // Direction, file-name format and subdirectory mode use fixed texts as their defaults, not the
  // record.
  r.wrc_Direction = VaqRecordDirectionFromText(ini.ReadString(s, VaqKeyRecorderDirection, u"BOTH"));
  r.wrc_FileNameFormat =
      WriterFileNameFormatFromTextDef(ini.ReadString(s, VaqKeyRecorderFileNameFormat, u"LONG"));
  r.wrc_SubdirMode =
      WriterSubdirModeFromTextDef(ini.ReadString(s, VaqKeyRecorderSubdirMode, u"Y/M/D"));
  r.wrc_RecorderScript = ini.ReadString(s, VaqKeyRecorderScript, r.wrc_RecorderScript);
  // The maximum record time always passes NormalizeMaxRecordTime, the default included.
  r.wrc_MaxRecordTime =
      NormalizeMaxRecordTime(ini.ReadInteger(s, VaqKeyRecorderMaxRecordTime, r.wrc_MaxRecordTime));
}

}  // namespace

TVaqUseProxyFlag ReadUseProxyFlag(const TIniFileUTF8& aIni, UView aSection, UView aKey) {
  // A value that is missing, negative or unreadable gives -1 and therefore fupf_DEFAULT; "2"
  // counts as 1 and gives fupf_PROXY.
  switch (VaqReadIniTriState(aIni, aSection, aKey)) {
    case 0:
      return fupf_NOPROXY;
    case 1:
      return fupf_PROXY;
    default:
      return fupf_DEFAULT;
  }
}

void ReadTimeRange(const TIniFileUTF8& aIni, UView aSection, UView aKey, TVaqTimeRange& aRange) {
  // The reset comes first, so every early return leaves a disabled range.
  aRange = TVaqTimeRange{};
  const UStr value = aIni.ReadString(aSection, aKey, u"");
  UStr kept;
  for (UChar c : value) {
    // Blanks, control characters and ':' are dropped, so "08:00 - 17:30" becomes "0800-1730".
    if (c <= 32 || c == u':') continue;
    // Any character other than a digit or '-' rejects the whole value.
    if ((c < u'0' || c > u'9') && c != u'-') return;
    kept += c;
  }
  // The split is at the first '-': in "0800-1730" the left part is "0800" and the right "1730",
  // which give 800 and 1730.
  const size_t dash = kept.find(u'-');
  if (dash == UStr::npos) return;
  const UView left = UView(kept).substr(0, dash);
  const UView right = UView(kept).substr(dash + 1);
  int32_t lo = 0, hi = 0;
  // A "-" in the right half makes it negative or no number, both refused.
  if (!TryStrToIntW(left, lo) || !TryStrToIntW(right, hi)) return;
  // Each end must pass IsValidHourMinute; the two ends are not compared with each other here.
  if (!IsValidHourMinute(lo) || !IsValidHourMinute(hi)) return;
  aRange.rng_Enabled = true;
  aRange.rng_Min = lo;
  aRange.rng_Max = hi;
}

void VaqSetupReadServerToCommand(TIniFileUTF8& aIni, TVaqSetupData& aSetup,
                                 TSetupWarningsArray& /*aWarnings*/, uint32_t aReadFlags,
                                 const TCharsetsCodeList* aCharsetList, UView aCurDir,
                                 UView aConfigDir, UView aExeDir) {
  // Sections are read in this fixed order; ReadSystem can raise on its charset, and the sections
  // after it then stay as the caller left them.
  ReadServerWork(aIni, aSetup.Server.Work);
  ReadServerConn(aIni, aSetup.Server.Conn);
  ReadManager(aIni, aSetup.Manager);
  ReadMessage(aIni, aSetup.Msg);
  ReadSystem(aIni, aSetup.System, aReadFlags, aCharsetList, aCurDir, aConfigDir, aExeDir);
  ReadSounds(aIni, aSetup.Sounds);
  ReadHours(aIni, aSetup.Hours);
  ReadInformer(aIni, aSetup.Informer);
  ReadRecorder(aIni, aSetup.stp_Recorder);
  // Both builds target systems with IPv6 sockets.
  ReadCommandChannelParams(aIni, kSectionCommand, true, aSetup.stp_Channel,
                           TVaqCommandChannelDefaults{});
}
