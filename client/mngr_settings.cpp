// Settings of the manager with their ranges, the radio mode and the DTMF commands.
#include "client/manager.hpp"

// STUB: replaced by the real code.
void TVaqManager::SetRadioModeWithoutThread(bool) {}
void TVaqManager::SetInternetParams(const TVaqInternetParameters&) {}
void TVaqManager::CaptParams(const TVaqAudioParams&) {}
void TVaqManager::PlayParams(const TVaqAudioParams&) {}
void TVaqManager::StopAudio() {}
void TVaqManager::PutDtmfChar(char) {}
void TVaqManager::AudioDevicesNamesRefresh() {}
void TVaqManager::AudioDevicesNamesListIn(TDeviceNamesList&) {}
void TVaqManager::AudioDevicesNamesListOut(TDeviceNamesList&) {}
UStr TVaqManager::FormatAudioTimingStats(uint32_t, uint32_t, int32_t, int32_t) { return {}; }
TVaqBackupMode TVaqManager::FactBackupMode() const { return {}; }
void TVaqManager::SetVisibleStatus(TVaqVisibleStatus) {}
void TVaqManager::SetClientVersion(int32_t) {}
void TVaqManager::SetNetworkName(UView) {}
UStr TVaqManager::NetworkName() const { return {}; }
void TVaqManager::SetServer(TVaqServer*) {}
void TVaqManager::SetLoginInfo(TVaqLoginInfo*) {}
void TVaqManager::SetServerReconnectCount(int32_t) {}
int32_t TVaqManager::ServerReconnectCount() const { return {}; }
void TVaqManager::SetServerReconnectInterval(int32_t) {}
int32_t TVaqManager::ServerReconnectInterval() const { return {}; }
void TVaqManager::SetInvalidStaticPasswordGuardTime(int32_t) {}
int32_t TVaqManager::InvalidStaticPasswordGuardTime() const { return {}; }
void TVaqManager::SetTxStartGap(int32_t) {}
void TVaqManager::SetPttEnabled(bool) {}
void TVaqManager::SetDtmfCommandsText(UView) {}
void TVaqManager::SetDtmfCommandTimeout(int32_t) {}
int32_t TVaqManager::DtmfCommandTimeout() const { return {}; }
void TVaqManager::SetDtmfCommandReconnectInterval(int32_t) {}
int32_t TVaqManager::DtmfCommandReconnectInterval() const { return {}; }
void TVaqManager::SetResetCosDetectorOnTxRejectEnabled(bool) {}
void TVaqManager::SetResetCosDetectorOnTxRejectDelay(int32_t) {}
void TVaqManager::SetCourtesyDelay(int32_t) {}
int32_t TVaqManager::CourtesyDelay() const { return {}; }
void TVaqManager::SetSquelchSettlingTime(int32_t) {}
int32_t TVaqManager::SquelchSettlingTime() const { return {}; }
void TVaqManager::SetCTCSSWakeTime(int32_t) {}
int32_t TVaqManager::CTCSSWakeTime() const { return {}; }
void TVaqManager::SetCarrierCatchTime(int32_t) {}
int32_t TVaqManager::CarrierCatchTime() const { return {}; }
void TVaqManager::SetCarrierLostTime(int32_t) {}
int32_t TVaqManager::CarrierLostTime() const { return {}; }
void TVaqManager::SetSkipShortTime(int32_t) {}
int32_t TVaqManager::SkipShortTime() const { return {}; }
int32_t TVaqManager::SkipShortBlocks() const { return {}; }
void TVaqManager::SetDynamicPasswordMode(TVaqDynamicPasswordMode) {}
TVaqDynamicPasswordMode TVaqManager::DynamicPasswordMode() const { return {}; }
void TVaqManager::SetDynamicPasswordInterval(int32_t) {}
void TVaqManager::SetManagerAddress(UView) {}
UStr TVaqManager::ManagerAddress() const { return {}; }
void TVaqManager::SetManagerPort(int32_t) {}
int32_t TVaqManager::ManagerPort() const { return {}; }
void TVaqManager::SetManagerLatency(int32_t) {}
int32_t TVaqManager::ManagerLatency() const { return {}; }
void TVaqManager::SetAudioDeadTimeout(int32_t) {}
int32_t TVaqManager::AudioDeadTimeout() const { return {}; }
void TVaqManager::SetAudioDeadInterval(int32_t) {}
int32_t TVaqManager::AudioDeadInterval() const { return {}; }
void TVaqManager::SetCaptAGCEnabled(bool) {}
bool TVaqManager::CaptAGCEnabled() const { return {}; }
void TVaqManager::SetPlayAGCEnabled(bool) {}
bool TVaqManager::PlayAGCEnabled() const { return {}; }
void TVaqManager::SetCaptHPFEnabled(bool) {}
bool TVaqManager::CaptHPFEnabled() const { return {}; }
void TVaqManager::SetPlayHPFEnabled(bool) {}
bool TVaqManager::PlayHPFEnabled() const { return {}; }
void TVaqManager::SetCaptHPFOrder(int32_t) {}
int32_t TVaqManager::CaptHPFOrder() const { return {}; }
void TVaqManager::SetPlayHPFOrder(int32_t) {}
int32_t TVaqManager::PlayHPFOrder() const { return {}; }
void TVaqManager::SetCaptHPFGain(float) {}
float TVaqManager::CaptHPFGain() const { return {}; }
void TVaqManager::SetInputAudioMeterMode(TVaqCLIManagerInputMeterMode) {}
void TVaqManager::ApplyRadioMode(bool) {}
void TVaqManager::OnDtmfChar(char) {}
bool TVaqManager::ExecuteDeferredDtmf() { return {}; }
