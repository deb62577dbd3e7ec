// Settings of the manager with their ranges, the radio mode and the DTMF commands.
#include "client/manager.hpp"

#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

#include "base/text.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/cfgwords.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/paths.hpp"
#include "vaq/scan.hpp"
#include "vaq/servers.hpp"

namespace {

// The parts of aText between the separators (an empty text gives one empty part).
std::vector<UStr> SplitW(UView aText, UChar aSeparator) {
  // Each separator closes one part, so n separators give n+1 parts and empty parts are kept:
  // "a;;b" split at ';' gives "a", "" and "b", and a trailing ';' adds a final empty part.
  std::vector<UStr> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = aText.find(aSeparator, start);
    if (end == UView::npos) {
      parts.emplace_back(aText.substr(start));
      return parts;
    }
    parts.emplace_back(aText.substr(start, end - start));
    // The search resumes just past the separator. A separator at the very end leaves start equal
    // to the size, and substr(start) then yields the empty last part instead of throwing.
    start = end + 1;
  }
}

// Returns the trimmed field at aIndex, or an empty text when the entry has fewer fields, so
// callers treat a missing field and a blank one alike.
UStr Field(const std::vector<UStr>& aFields, size_t aIndex) {
  return aIndex < aFields.size() ? TrimUnicodeSpaces(aFields[aIndex]) : UStr();
}

// The keys of a DTMF keypad: 0-9, *, # and A-D.
bool IsDtmfKey(UChar c) {
  // Only the uppercase letters A-D pass. ParseDtmfCommands uppercases the keys before calling
  // this, so "a" in the text is accepted as "A".
  return (c >= u'0' && c <= u'9') || c == u'*' || c == u'#' || (c >= u'A' && c <= u'D');
}

// A fixed-point number in the C locale's form, whatever locale the program runs in.
std::string Fixed(double aValue, int aDigits) {
  char buffer[64];
  // std::to_chars does not consult the locale, so the decimal separator is always '.'. For
  // example, 1.5 with 2 digits gives "1.50".
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), aValue, std::chars_format::fixed, aDigits);
  // If the conversion reports an error, the text "0" takes the number's place instead of an empty
  // field.
  if (result.ec != std::errc()) return "0";
  return std::string(buffer, result.ptr);
}

}  // namespace

// ---- Public operations ---------------------------------------------------------------------------

// The radio lines belong to the manager thread while it runs (the signaler takes no locks): a call
// made meanwhile is handed to it; before it runs and after it ended the caller's thread does it.
void TVaqManager::SetRadioModeWithoutThread(bool aRadioMode) {
  RunInManagerThread([&] { ApplyRadioMode(aRadioMode); });
}

void TVaqManager::SetInternetParams(const TVaqInternetParameters& aInternet) {
  // Without a connection maker the proxy and time-out settings are dropped and kept nowhere.
  if (!f_Maker) return;
  f_Maker->SetProxyType(aInternet.int_ProxyType);
  f_Maker->SetProxyAddress(aInternet.int_ProxyAddress);
  f_Maker->SetProxyPort(aInternet.int_ProxyPort);
  f_Maker->SetProxyCharsetName(aInternet.int_ProxyCharsetName);
  f_Maker->SetProxyUsername(aInternet.ProxyUsername);
  f_Maker->SetProxyPassword(aInternet.ProxyPassword);
  // The time-outs arrive in seconds and are normalised first, then multiplied by 1000 into ticks,
  // so 15 s becomes 15000 ticks. The cast to the tick type comes before the multiplication, so the
  // product is computed in that type.
  f_Maker->SetProxyConnectTimeoutTicks(
      static_cast<TKwaTick32>(NormalizeProxyConnectTimeout(aInternet.int_ProxyConnectTimeout)) *
      1000u);
  f_Maker->SetServerConnectTimeoutTicks(
      static_cast<TKwaTick32>(NormalizeServerConnectTimeout(aInternet.int_ServerConnectTimeout)) *
      1000u);
  // The activity time-out is handed over as given, without normalising or conversion to ticks.
  f_Maker->SetServerActivityTimeout(aInternet.int_ServerActivityTimeout);
  f_Maker->SetPreferIPv4(aInternet.PreferIPv4);
}

void TVaqManager::CaptParams(const TVaqAudioParams& pParams) {
  // SetCaptAGCEnabled takes f_SettingsLock itself, so it is called before the locked block rather
  // than inside it.
  SetCaptAGCEnabled(NormalizeAgcEnabled(pParams.CaptAGC.agcpcfg_Enabled));
  {
    std::lock_guard lock(f_SettingsLock);
    TVaqAGCParams& p = f_Audio_CaptAGC.agcpw_AGCParams;
    const int32_t level = NormalizeAgcLevel(pParams.CaptAGC.agcpcfg_Level);
    const float maxGain = NormalizeAgcMaxGain(pParams.CaptAGC.agcpcfg_MaxGain);
    // The gain control is restarted only when the level or the maximum gain actually changes.
    // Resending the same values leaves the running gain control alone.
    if (level != p.agcp_Level || maxGain != p.agcp_MaxGain) {
      p.agcp_Level = level;
      p.agcp_MaxGain = maxGain;
      RequestFilterRestart(kFilterRestartCaptAgc);
    }
  }
  // Each HPF setter takes the lock on its own and requests a capture filter restart only on a real
  // change. The restart itself is done later by the manager thread, not here.
  SetCaptHPFEnabled(pParams.aud_CaptHpfEnabled);
  SetCaptHPFOrder(pParams.aud_CaptHpfOrder);
  SetCaptHPFGain(pParams.aud_CaptHpfGain);
  // The whole parameter set is also passed to the audio engine, if one exists, after the manager's
  // own copies are updated.
  if (f_Audio) f_Audio->CaptParams(pParams);
}

void TVaqManager::PlayParams(const TVaqAudioParams& pParams) {
  // Follows the same sequence as CaptParams for the playback direction, reading the PlayAGC_c
  // group. Playback sets no HPF gain here.
  SetPlayAGCEnabled(NormalizeAgcEnabled(pParams.PlayAGC_c.agcpcfg_Enabled));
  {
    std::lock_guard lock(f_SettingsLock);
    TVaqAGCParams& p = f_Audio_PlayAGC.agcpw_AGCParams;
    const int32_t level = NormalizeAgcLevel(pParams.PlayAGC_c.agcpcfg_Level);
    const float maxGain = NormalizeAgcMaxGain(pParams.PlayAGC_c.agcpcfg_MaxGain);
    if (level != p.agcp_Level || maxGain != p.agcp_MaxGain) {
      p.agcp_Level = level;
      p.agcp_MaxGain = maxGain;
      RequestFilterRestart(kFilterRestartPlayAgc);
    }
  }
  SetPlayHPFEnabled(pParams.aud_PlayHpfEnabled);
  SetPlayHPFOrder(pParams.aud_PlayHpfOrder);
  if (f_Audio) f_Audio->PlayParams(pParams);
}

void TVaqManager::StopAudio() {
  // Any thread: the gain controls are initialised anew by the manager thread at their next use.
  {
    std::lock_guard lock(f_SettingsLock);
    // Both gain-control bits go out in one request, under the same lock the setters hold.
    RequestFilterRestart(kFilterRestartCaptAgc | kFilterRestartPlayAgc);
  }
  // The restart request is made before AudioStop, so it is already pending when the engine stops.
  AudioStop();
}

void TVaqManager::PutDtmfChar(char aDtmf) {
  // The record the audio engine's DTMF event posts.
  auto record = std::make_unique<TVaqCLIManagerQueueRecord>(mqc_Audio_DtmfChar);
  // Going through unsigned char keeps bytes above 127 positive in mqr_Int1 instead of
  // sign-extending them.
  record->mqr_Int1 = static_cast<unsigned char>(aDtmf);
  PostRecord(std::move(record));
}

void TVaqManager::AudioDevicesNamesRefresh() {
  if (f_Audio) f_Audio->RefreshDevicesNamesList();
}

void TVaqManager::AudioDevicesNamesListIn(TDeviceNamesList& rList) {
  // The list is emptied first, so without an audio engine the caller gets an empty list rather
  // than stale names.
  rList.clear();
  if (f_Audio) f_Audio->GetDevicesNamesListIn(rList);
}

void TVaqManager::AudioDevicesNamesListOut(TDeviceNamesList& rList) {
  rList.clear();
  if (f_Audio) f_Audio->GetDevicesNamesListOut(rList);
}

UStr TVaqManager::FormatAudioTimingStats(uint32_t aTicks, uint32_t aSoundTicks, int32_t aLoops,
                                         int32_t aWaits) {
  // Ticks are milliseconds here, since this file turns seconds into ticks by multiplying by 1000.
  // So pt and st are seconds.
  const double pt = aTicks / 1000.0;
  const double st = aSoundTicks / 1000.0;  // unsigned: already the absolute value
  std::string text;
  // pt is a multiple of 0.001, so this branch is taken only when aTicks is 0. It avoids dividing
  // by zero and prints both rates as INF.
  if (pt < 0.001) {
    text = "LP=INF; WT=INF; PT=" + Fixed(pt, 3) + "; ST=" + Fixed(st, 2);
  } else {
    // Loops and waits are shown per second. For example, aTicks 2000, aLoops 100 and aWaits 30
    // give pt 2.0 and "LP=50.0; WT=15.0; PT=2.000", followed by ST.
    text = "LP=" + Fixed(aLoops / pt, 1) + "; WT=" + Fixed(aWaits / pt, 1) + "; PT=" +
           Fixed(pt, 3) + "; ST=" + Fixed(st, 2);
  }
  return Utf8ToU(text);
}

// ---- Properties ----------------------------------------------------------------------------------

TVaqBackupMode TVaqManager::FactBackupMode() const {
  std::lock_guard lock(f_SettingsLock);
  // Without a server, or while the server's backup flag is clear, the result is main whatever
  // f_BackupServerMode holds. Only when the flag is set does the configured mode choose between
  // backup and forced.
  if (!e_Server || !e_Server->BackupMode.load()) return bm_MAIN;
  switch (f_BackupServerMode) {
    case bsm_YES:
      return bm_BACKUP;
    case bsm_FORCED:
      return bm_FORCED;
    // Any other configured value reports the main server.
    default:
      return bm_MAIN;
  }
}

void TVaqManager::SetVisibleStatus(TVaqVisibleStatus aStatus) {
  // Without a protocol port the status change is dropped.
  if (!f_ProtoPort) return;
  auto record = std::make_unique<TVaqCLIManagerQueueRecord>(mqc_VisibleStatus);
  record->mqr_Int1 = static_cast<int32_t>(aStatus);
  f_ProtoPort->Post(std::move(record));
}

// The protocol speaks one client version of its own and sends no silence gap at the start of a
// transmission: these two settings have nothing to set in this build.
void TVaqManager::SetClientVersion(int32_t) {}
void TVaqManager::SetTxStartGap(int32_t) {}

void TVaqManager::SetNetworkName(UView aName) {
  std::lock_guard lock(f_SettingsLock);
  // The configured name is stored even while connected, so NetworkName falls back to it once no
  // protocol object exists.
  f_ConfigNetworkName = UStr(aName);
  if (f_Attr) f_Attr->Set_attr_NetworkName(aName);
}

UStr TVaqManager::NetworkName() const {
  // The network actually joined while connected, else the configured one.
  if (f_Proto) return f_Proto->NetworkName();
  std::lock_guard lock(f_SettingsLock);
  return f_ConfigNetworkName;
}

void TVaqManager::SetServer(TVaqServer* aServer) {
  std::lock_guard lock(f_SettingsLock);
  // Only the pointer is stored, and the same pointer goes to the attribute object, so both read
  // one server object.
  e_Server = aServer;
  if (f_Attr) f_Attr->SetServer(aServer);
}

void TVaqManager::SetLoginInfo(TVaqLoginInfo* aLoginInfo) {
  std::lock_guard lock(f_SettingsLock);
  e_LoginInfo = aLoginInfo;
  if (f_Attr) f_Attr->SetLoginInfo(aLoginInfo);
}

void TVaqManager::SetServerReconnectCount(int32_t aCount) {
  std::lock_guard lock(f_SettingsLock);
  // The count passes through NormalizeServerReconnectCount, so the getter returns the adjusted
  // value, which need not equal the one set.
  f_ReconnectMaxCount = NormalizeServerReconnectCount(aCount);
}

int32_t TVaqManager::ServerReconnectCount() const {
  std::lock_guard lock(f_SettingsLock);
  return f_ReconnectMaxCount;
}

void TVaqManager::SetServerReconnectInterval(int32_t aMs) {
  std::lock_guard lock(f_SettingsLock);
  // The normalised milliseconds are kept as an unsigned tick count, and the getter casts them back
  // to signed.
  f_Reconnect_Interval = static_cast<uint32_t>(NormalizeServerReconnectInterval(aMs));
}

int32_t TVaqManager::ServerReconnectInterval() const {
  std::lock_guard lock(f_SettingsLock);
  return static_cast<int32_t>(f_Reconnect_Interval);
}

void TVaqManager::SetInvalidStaticPasswordGuardTime(int32_t aMinutes) {
  std::lock_guard lock(f_SettingsLock);
  f_InvalidStaticPasswordGuardTime = NormalizeInvalidStaticPasswordGuardTime(aMinutes);
}

int32_t TVaqManager::InvalidStaticPasswordGuardTime() const {
  std::lock_guard lock(f_SettingsLock);
  return f_InvalidStaticPasswordGuardTime;
}

void TVaqManager::SetPttEnabled(bool aOn) { f_PttEnabled.store(aOn); }

void TVaqManager::SetDtmfCommandsText(UView aText) {
  // Parsing runs before the lock is taken, so the lock is held only for the swap. If parsing
  // throws, the previous commands stay in place.
  TVaqCLIDtmfCommands commands = ParseDtmfCommands(aText, f_ProgramDir);
  std::lock_guard lock(f_SettingsLock);
  f_DtmfCommands = std::move(commands);
}

void TVaqManager::SetDtmfCommandTimeout(int32_t aSeconds) {
  std::lock_guard lock(f_SettingsLock);
  f_DtmfCommandTimeout = NormalizeDtmfCommandTimeout(aSeconds);
  // The tick form is kept beside the seconds for OnDtmfChar's time-out test. For example, 5 s
  // gives 5000 ticks.
  f_DtmfCommandTimeoutTicks = static_cast<uint32_t>(f_DtmfCommandTimeout) * 1000u;
}

int32_t TVaqManager::DtmfCommandTimeout() const {
  std::lock_guard lock(f_SettingsLock);
  return f_DtmfCommandTimeout;
}

void TVaqManager::SetDtmfCommandReconnectInterval(int32_t aMs) {
  std::lock_guard lock(f_SettingsLock);
  // The interval is stored in milliseconds, which serve directly as ticks.
  f_DtmfDefferedReconnectInterval =
      static_cast<uint32_t>(NormalizeDtmfCommandReconnectInterval(aMs));
}

int32_t TVaqManager::DtmfCommandReconnectInterval() const {
  std::lock_guard lock(f_SettingsLock);
  return static_cast<int32_t>(f_DtmfDefferedReconnectInterval);
}

void TVaqManager::SetResetCosDetectorOnTxRejectEnabled(bool aOn) {
  std::lock_guard lock(f_SettingsLock);
  f_ResetCosDetectorOnTxRejectEnabled = aOn;
}

void TVaqManager::SetResetCosDetectorOnTxRejectDelay(int32_t aMs) {
  std::lock_guard lock(f_SettingsLock);
  // The delay is stored as given, without a normaliser.
  f_ResetCosDetectorOnTxRejectDelay = aMs;
}

void TVaqManager::SetCourtesyDelay(int32_t aMs) {
  std::lock_guard lock(f_SettingsLock);
  f_CourtesyDelay = NormalizeCourtesyDelay(aMs);
}

int32_t TVaqManager::CourtesyDelay() const {
  std::lock_guard lock(f_SettingsLock);
  return f_CourtesyDelay;
}

void TVaqManager::SetSquelchSettlingTime(int32_t aMs) {
  std::lock_guard lock(f_SettingsLock);
  // The milliseconds are stored directly as ticks, since a tick is a millisecond in this code.
  f_SquelchSettlingTicks = static_cast<uint32_t>(NormalizeSquelchSettlingTime(aMs));
}

int32_t TVaqManager::SquelchSettlingTime() const {
  std::lock_guard lock(f_SettingsLock);
  return static_cast<int32_t>(f_SquelchSettlingTicks);
}

void TVaqManager::SetCTCSSWakeTime(int32_t aMs) {
  std::lock_guard lock(f_SettingsLock);
  f_CTCSS_WakeTime = static_cast<uint32_t>(NormalizeCtcssWakeTime(aMs));
}

int32_t TVaqManager::CTCSSWakeTime() const {
  std::lock_guard lock(f_SettingsLock);
  return static_cast<int32_t>(f_CTCSS_WakeTime);
}

void TVaqManager::SetCarrierCatchTime(int32_t aMs) {
  std::lock_guard lock(f_SettingsLock);
  // Catch and lost times share one normaliser, so both are held to the same range.
  f_CarrierCatchTime = NormalizeCarrierTime(aMs);
}

int32_t TVaqManager::CarrierCatchTime() const {
  std::lock_guard lock(f_SettingsLock);
  return f_CarrierCatchTime;
}

void TVaqManager::SetCarrierLostTime(int32_t aMs) {
  std::lock_guard lock(f_SettingsLock);
  f_CarrierLostTime = NormalizeCarrierTime(aMs);
}

int32_t TVaqManager::CarrierLostTime() const {
  std::lock_guard lock(f_SettingsLock);
  return f_CarrierLostTime;
}

void TVaqManager::SetSkipShortTime(int32_t aMs) {
  std::lock_guard lock(f_SettingsLock);
  f_SkipShortTime = NormalizeSkipShortTime(aMs);
  // Integer division drops the remainder: 100 gives 2 blocks and 39 gives 0. The block count is
  // recomputed on every set, so the two values stay in step.
  f_SkipShortBlocks = f_SkipShortTime / 40;
}

int32_t TVaqManager::SkipShortTime() const {
  std::lock_guard lock(f_SettingsLock);
  return f_SkipShortTime;
}

int32_t TVaqManager::SkipShortBlocks() const {
  std::lock_guard lock(f_SettingsLock);
  return f_SkipShortBlocks;
}

void TVaqManager::SetDynamicPasswordMode(TVaqDynamicPasswordMode aMode) {
  std::lock_guard lock(f_SettingsLock);
  f_DynamicPasswordMode = aMode;
}

TVaqDynamicPasswordMode TVaqManager::DynamicPasswordMode() const {
  std::lock_guard lock(f_SettingsLock);
  return f_DynamicPasswordMode;
}

void TVaqManager::SetDynamicPasswordInterval(int32_t aValue) {
  std::lock_guard lock(f_SettingsLock);
  // The interval is stored as given, without a normaliser.
  f_DynamicPasswordInterval = aValue;
}

void TVaqManager::SetManagerAddress(UView aAddress) {
  std::lock_guard lock(f_SettingsLock);
  f_ManagerAddress = UStr(aAddress);
}

UStr TVaqManager::ManagerAddress() const {
  std::lock_guard lock(f_SettingsLock);
  return f_ManagerAddress;
}

void TVaqManager::SetManagerPort(int32_t aPort) {
  std::lock_guard lock(f_SettingsLock);
  f_ManagerPort = aPort;
}

int32_t TVaqManager::ManagerPort() const {
  std::lock_guard lock(f_SettingsLock);
  return f_ManagerPort;
}

void TVaqManager::SetManagerLatency(int32_t aMs) {
  std::lock_guard lock(f_SettingsLock);
  // The latency is held in f_DynamicPasswordLatency, and ManagerLatency reads it back from there.
  f_DynamicPasswordLatency = aMs;
}

int32_t TVaqManager::ManagerLatency() const {
  std::lock_guard lock(f_SettingsLock);
  return f_DynamicPasswordLatency;
}

void TVaqManager::SetAudioDeadTimeout(int32_t aSeconds) {
  std::lock_guard lock(f_SettingsLock);
  f_AudioDeadTimeout = NormalizeAudioDeadTimeout(aSeconds);
  // The tick copy is derived at the same time: 30 s gives 30000 ticks.
  f_Audio_DeadTimeoutTicks = static_cast<uint32_t>(f_AudioDeadTimeout) * 1000u;
}

int32_t TVaqManager::AudioDeadTimeout() const {
  std::lock_guard lock(f_SettingsLock);
  return f_AudioDeadTimeout;
}

void TVaqManager::SetAudioDeadInterval(int32_t aSeconds) {
  std::lock_guard lock(f_SettingsLock);
  f_AudioDeadInterval = NormalizeAudioDeadInterval(aSeconds);
  f_Audio_DeadIntervalTicks = static_cast<uint32_t>(f_AudioDeadInterval) * 1000u;
}

int32_t TVaqManager::AudioDeadInterval() const {
  std::lock_guard lock(f_SettingsLock);
  return f_AudioDeadInterval;
}

// The filter and gain switches. The configuration in memory is the owner's and read-only here;
// the manager keeps the value it works with. A change makes the manager thread design the
// direction's filter (or initialise its gain control) anew at the next block.
void TVaqManager::SetCaptAGCEnabled(bool aOn) {
  std::lock_guard lock(f_SettingsLock);
  // The MGRF_NO_AGC flag overrides the request. With it set, the control stays off even when asked
  // on, and no restart follows.
  const bool on = aOn && (f_MngrFlags & MGRF_NO_AGC) == 0;
  // Returning early on an unchanged value keeps a repeated set from restarting the gain control.
  if (on == f_Audio_CaptAGC.agcpw_Enabled) return;
  f_Audio_CaptAGC.agcpw_Enabled = on;
  RequestFilterRestart(kFilterRestartCaptAgc);
}

bool TVaqManager::CaptAGCEnabled() const {
  std::lock_guard lock(f_SettingsLock);
  return f_Audio_CaptAGC.agcpw_Enabled;
}

void TVaqManager::SetPlayAGCEnabled(bool aOn) {
  std::lock_guard lock(f_SettingsLock);
  const bool on = aOn && (f_MngrFlags & MGRF_NO_AGC) == 0;
  if (on == f_Audio_PlayAGC.agcpw_Enabled) return;
  f_Audio_PlayAGC.agcpw_Enabled = on;
  RequestFilterRestart(kFilterRestartPlayAgc);
}

bool TVaqManager::PlayAGCEnabled() const {
  std::lock_guard lock(f_SettingsLock);
  return f_Audio_PlayAGC.agcpw_Enabled;
}

void TVaqManager::SetCaptHPFEnabled(bool aOn) {
  std::lock_guard lock(f_SettingsLock);
  // In the same way, MGRF_NO_HPF keeps the filter off whatever is asked.
  const bool on = aOn && (f_MngrFlags & MGRF_NO_HPF) == 0;
  if (on == f_Audio_CaptHPF_Enabled) return;
  f_Audio_CaptHPF_Enabled = on;
  RequestFilterRestart(kFilterRestartCaptHpf);
}

bool TVaqManager::CaptHPFEnabled() const {
  std::lock_guard lock(f_SettingsLock);
  return f_Audio_CaptHPF_Enabled;
}

void TVaqManager::SetPlayHPFEnabled(bool aOn) {
  std::lock_guard lock(f_SettingsLock);
  const bool on = aOn && (f_MngrFlags & MGRF_NO_HPF) == 0;
  if (on == f_Audio_PlayHPF_Enabled) return;
  f_Audio_PlayHPF_Enabled = on;
  RequestFilterRestart(kFilterRestartPlayHpf);
}

bool TVaqManager::PlayHPFEnabled() const {
  std::lock_guard lock(f_SettingsLock);
  return f_Audio_PlayHPF_Enabled;
}

void TVaqManager::SetCaptHPFOrder(int32_t aOrder) {
  std::lock_guard lock(f_SettingsLock);
  // The order is compared after normalising, so an out-of-range request that maps to the current
  // order causes no restart.
  const int32_t order = NormalizeHpfOrder(aOrder);
  if (order == f_Audio_CaptHPFOrder) return;
  f_Audio_CaptHPFOrder = order;
  RequestFilterRestart(kFilterRestartCaptHpf);
}

int32_t TVaqManager::CaptHPFOrder() const {
  std::lock_guard lock(f_SettingsLock);
  return f_Audio_CaptHPFOrder;
}

void TVaqManager::SetPlayHPFOrder(int32_t aOrder) {
  std::lock_guard lock(f_SettingsLock);
  const int32_t order = NormalizeHpfOrder(aOrder);
  if (order == f_Audio_PlayHPFOrder) return;
  f_Audio_PlayHPFOrder = order;
  RequestFilterRestart(kFilterRestartPlayHpf);
}

int32_t TVaqManager::PlayHPFOrder() const {
  std::lock_guard lock(f_SettingsLock);
  return f_Audio_PlayHPFOrder;
}

void TVaqManager::SetCaptHPFGain(float aGain) {
  std::lock_guard lock(f_SettingsLock);
  const float gain = NormalizeHpfGain(aGain);
  // The float comparison is exact, so only a value that normalises to the very same gain skips the
  // restart.
  if (gain == f_Audio_CaptHPFGain) return;
  f_Audio_CaptHPFGain = gain;
  RequestFilterRestart(kFilterRestartCaptHpf);
}

float TVaqManager::CaptHPFGain() const {
  std::lock_guard lock(f_SettingsLock);
  return f_Audio_CaptHPFGain;
}

void TVaqManager::SetInputAudioMeterMode(TVaqCLIManagerInputMeterMode aMode) {
  std::lock_guard lock(f_SettingsLock);
  f_InputAudioMeterMode = aMode;
}

int32_t TVaqManager::CaptDtmfSilenceThreshold() const {
  // Returns -1 when no audio engine exists; the matching setters then do nothing.
  return f_Audio ? f_Audio->CaptDtmfSilenceThreshold() : -1;
}

void TVaqManager::SetCaptDtmfSilenceThreshold(int32_t aValue) {
  if (f_Audio) f_Audio->SetCaptDtmfSilenceThreshold(aValue);
}

int32_t TVaqManager::CaptDtmfQualityThreshold() const {
  return f_Audio ? f_Audio->CaptDtmfQualityThreshold() : -1;
}

void TVaqManager::SetCaptDtmfQualityThreshold(int32_t aValue) {
  if (f_Audio) f_Audio->SetCaptDtmfQualityThreshold(aValue);
}

int32_t TVaqManager::CaptDtmfFactor() const { return f_Audio ? f_Audio->CaptDtmfFactor() : -1; }

void TVaqManager::SetCaptDtmfFactor(int32_t aValue) {
  if (f_Audio) f_Audio->SetCaptDtmfFactor(aValue);
}

// ---- Radio mode ----------------------------------------------------------------------------------

void TVaqManager::ApplyRadioMode(bool aRadioMode) {
  // Setting the current mode again does nothing, so the signaler lines are not reopened.
  if (aRadioMode == f_RadioMode) return;
  const TKwaTick32 tick = Now();
  // Leaving radio mode drops all signals before the lines are reopened in the new mode. Entering
  // it skips this step.
  if (!aRadioMode) f_Signaler->DownAll(tick);
  f_Signaler->OpenAll(aRadioMode, tick);
  if (aRadioMode) {
    f_Signaler->StaticSignalSetValue(true, tick);
    // PTT is raised only when PTT is enabled and its line status is set. The light and connect
    // lines get their current statuses.
    f_Signaler->SignalSetValue(ist_PTT, f_PttEnabled.load() && f_PttLineStatus.load(), tick);
    f_Signaler->SignalSetValue(ist_LIGHT, f_LightLineStatus.load(), tick);
    f_Signaler->SignalSetValue(ist_CONNECT, f_ConnectLineStatus.load(), tick);
    // The three push times start from the same tick as the values just sent.
    f_LastPushStaticTick = tick;
    f_LastPushPttTick = tick;
    f_LastPushLightTick = tick;
  }
  f_RadioMode = aRadioMode;
  // f_RadioMode is the manager's own copy. The atomic copy is updated last, so other threads see
  // the new mode only after the lines are set.
  f_RadioModeShared.store(aRadioMode);
}

// ---- DTMF commands -------------------------------------------------------------------------------

TVaqCLIDtmfCommands TVaqManager::ParseDtmfCommands(UView aText, UView aProgramDir) {
  TVaqCLIDtmfCommands commands;
  // Entries are separated by ';' and their fields by ':'. The fields are keys, command, then the
  // command's arguments, and blank entries are skipped.
  for (const UStr& rawEntry : SplitW(aText, u';')) {
    const UStr entry = TrimUnicodeSpaces(rawEntry);
    if (entry.empty()) continue;
    const std::vector<UStr> fields = SplitW(entry, u':');
    const UStr keys = AsciiUpperCaseW(Field(fields, 0));
    // An entry without keys, or with any character outside the DTMF keypad, is dropped without a
    // message.
    if (keys.empty()) continue;
    bool valid = true;
    for (const UChar c : keys) valid = valid && IsDtmfKey(c);
    if (!valid) continue;
    const std::string digits = UnicodeToAsciiA(keys);
    // No entry may be a part of another: the shorter one would always match first.
    bool overlaps = false;
    // Each new key sequence is compared both ways with every accepted one. After "12", both "123"
    // and "312" are dropped, and so is a second "12"; the first entry in the text wins.
    for (const TVaqCLIDtmfCommand& earlier : commands) {
      if (digits.find(earlier.dc_DtmfText) != std::string::npos ||
          earlier.dc_DtmfText.find(digits) != std::string::npos) {
        overlaps = true;
        break;
      }
    }
    if (overlaps) continue;
    TVaqCLIDtmfCommand command;
    // An entry whose command text DtmfCommandCodeFromText does not accept is skipped.
    if (!DtmfCommandCodeFromText(Field(fields, 1), command.dc_CmdCode)) continue;
    command.dc_DtmfText = digits;
    switch (command.dc_CmdCode) {
      case fcdc_Reset:
      case fcdc_Status:
        break;
      case fcdc_Network:
        command.dc_NetworkName = Field(fields, 2);
        // A network command needs its name in the third field.
        if (command.dc_NetworkName.empty()) continue;
        break;
      case fcdc_Exec: {
        const UStr script = Field(fields, 2);
        if (script.empty()) continue;
        // The script text is passed through ResolveRelativePath together with the program
        // directory before it is stored.
        command.dc_Script = ResolveRelativePath(script, aProgramDir);
        break;
      }
      case fcdc_Connect: {
        // Connect reads server, port and network from fields 2, 3 and 4, as in
        // "12#:<command>:host:5000:net". All three must be present and the port must parse, or the
        // entry is skipped.
        command.dc_Server = Field(fields, 2);
        command.dc_NetworkName = Field(fields, 4);
        if (command.dc_Server.empty() || command.dc_NetworkName.empty()) continue;
        if (!ParsePort(Field(fields, 3), command.dc_Port)) continue;
        break;
      }
      default:
        // A code that DtmfCommandCodeFromText returns but this switch does not list ends the whole
        // parse with an exception instead of skipping the entry.
        throw EKwaBase(std::string_view("Unknown DTMF command"));
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

void TVaqManager::OnDtmfChar(char aDigit) {
  // The log switches are read once per digit. Without a configuration nothing is logged.
  const bool logTones = p_Cfg && p_Cfg->System.LogDtmfTones;
  const bool logCommands = p_Cfg && p_Cfg->System.LogDtmfCommands;
  if (logTones) InfoNow(u"DTMF tone: " + UStr(1, static_cast<UChar>(aDigit)));
  const TKwaTick32 now = Now();
  TVaqCLIDtmfCommand command;
  bool matched = false;
  {
    std::lock_guard lock(f_SettingsLock);
    // The pass ends a collection after its time-out too; a digit can come before that pass.
    if (f_Dtmf_Flag && TickDiff(f_Dtmf_Start_Tick, now) >= f_DtmfCommandTimeoutTicks)
      f_Dtmf_Flag = false;
    // A new collection starts with an empty buffer and this digit's time, so the time-out counts
    // from the first digit of a sequence, not the last.
    if (!f_Dtmf_Flag) {
      f_Dtmf_Flag = true;
      f_Dtmf_Start_Tick = now;
      f_Dtmf_Cmd.clear();
    }
    f_Dtmf_Cmd.push_back(aDigit);
    // The collected digits are matched by their end: with "12#" configured, "9912#" matches. Since
    // ParseDtmfCommands rejects any entry that is part of another, at most one entry can end the
    // buffer.
    for (const TVaqCLIDtmfCommand& entry : f_DtmfCommands) {
      const std::string& keys = entry.dc_DtmfText;
      if (keys.size() <= f_Dtmf_Cmd.size() &&
          f_Dtmf_Cmd.compare(f_Dtmf_Cmd.size() - keys.size(), keys.size(), keys) == 0) {
        // The entry is copied out so the lock can be released before the command is logged and
        // acted on.
        command = entry;
        matched = true;
        break;
      }
    }
    // A match ends the collection, so the next digit starts a new one.
    if (matched) f_Dtmf_Flag = false;
  }
  if (!matched) return;
  const UStr text = VaqDtmfCommandToText(command);
  if (logCommands) InfoNow(u"Detected DTMF command: " + text);
  switch (command.dc_CmdCode) {
    case fcdc_Network:
    case fcdc_Status:
    case fcdc_Connect: {
      // Network, status and connect are not run here. Reception is disabled at once and the
      // command is stored for ExecuteDeferredDtmf. A later deferred command overwrites one still
      // pending.
      PostProto(mqc_RxDisable);
      if (logCommands) InfoNow(u"Deffered DTMF command: " + text);
      f_DtmfDeffered = true;
      f_DtmfDefferedText = text;
      f_DtmfDefferedCmd = command.dc_CmdCode;
      f_DtmfDefferedServer.clear();
      f_DtmfDefferedPort = 0;
      f_DtmfDefferedNetwork = command.dc_NetworkName;
      if (command.dc_CmdCode == fcdc_Network) {
        // For a network switch, the main server's address and port are read under f_SettingsLock.
        // Without a server they stay empty and 0.
        std::lock_guard lock(f_SettingsLock);
        if (e_Server) {
          f_DtmfDefferedServer = e_Server->MainServerAddress();
          f_DtmfDefferedPort = e_Server->MainServerPort();
        }
      } else if (command.dc_CmdCode == fcdc_Connect) {
        f_DtmfDefferedServer = command.dc_Server;
        f_DtmfDefferedPort = command.dc_Port;
      }
      break;
    }
    case fcdc_Exec:
      // No program runner exists in this build: the script is never started.
      if (f_LogExec) InfoNow(u"ERROR: EXEC: DTMF command scripts are not available in this build");
      break;
    default:
      break;  // RESET ends the collection only
  }
}

bool TVaqManager::ExecuteDeferredDtmf() {
  // Returns false when nothing is pending; otherwise it runs the stored command and returns true.
  if (!f_DtmfDeffered) return false;
  if (p_Cfg && p_Cfg->System.LogDtmfCommands)
    InfoNow(u"Execute deffered DTMF command: " + f_DtmfDefferedText);
  // The flag is cleared before acting, so the next call finds nothing pending and does not run the
  // command a second time.
  f_DtmfDeffered = false;
  if (f_DtmfDefferedCmd == fcdc_Status) {
    // A status command names no server: it only switches reception back on.
    PostProto(mqc_RxEnable);
  } else {
    // Network and connect commands both reconnect. A network command uses the main server address
    // and port saved when it was detected.
    ChangeServerAndReconnect(f_DtmfDefferedServer, f_DtmfDefferedPort, f_DtmfDefferedNetwork);
  }
  return true;
}
