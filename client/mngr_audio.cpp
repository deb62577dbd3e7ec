// Received and transmitted audio in the manager: ring, playback, capture feed, carrier detector.
#include "client/manager.hpp"


void TVaqManager::AudioCaptStart() {
  if (f_AudioPort) f_AudioPort->CaptStart();
}

void TVaqManager::AudioCaptStartBack() {
  if (f_AudioPort) f_AudioPort->CaptStartBack();
}

void TVaqManager::AudioClearBuf() {
  if (f_AudioPort) f_AudioPort->ClearBuf();
}

void TVaqManager::AudioStop() {
  if (f_AudioPort) f_AudioPort->StopAudio();
}

void TVaqManager::AgcOffBoth() {
  f_Audio_CaptAGC.agcpw_Working = false;
  f_Audio_PlayAGC.agcpw_Working = false;
}

void TVaqManager::ResetCarrierDetector() {
  f_ResetCosDetectorOnTxRejectDelayStarted = false;
  f_CarrierDetected = false;
  f_CarrierDetectedShared.store(false);
  f_CarrierPrev = false;
  f_CarrierCatchFlag = false;
  f_CarrierLostFlag = false;
  f_TxRequestError = tre_OK;
}

void TVaqManager::RestartSquelchSettling() {
  std::lock_guard lock(f_SettingsLock);
  f_SqlSettlingTime_WorkTicks = f_SquelchSettlingTicks;
  f_SqlSettlingTime_StartTick = Now();
}

// STUB: the rest is replaced by the real code.
void TVaqManager::DrainReceivedVoiceRing() {}
void TVaqManager::DrainClientLists() {}
bool TVaqManager::StepReceivedVoiceRing() { return {}; }
void TVaqManager::OnRingPlayStart() {}
void TVaqManager::StartPlayback(bool, bool, bool) {}
void TVaqManager::OnRingPlayData() {}
void TVaqManager::OnRingPlayStop() {}
void TVaqManager::tr_PlayStop() {}
void TVaqManager::NotifyRxStopped() {}
void TVaqManager::ResetAudioToListen() {}
void TVaqManager::OnRxAborted() {}
void TVaqManager::OnPlayLevel(int32_t) {}
void TVaqManager::OnCaptureLevel(int32_t) {}
void TVaqManager::FeedCapturedBlocks() {}
void TVaqManager::MeterCapturedBlocks() {}
void TVaqManager::_CheckCos(int32_t) {}
bool TVaqManager::IsLocallyMuted() const { return {}; }
void TVaqManager::ApplyLocalMute(TVaqLocalMuteMode) {}
void TVaqManager::AdvanceSoundMode() {}
