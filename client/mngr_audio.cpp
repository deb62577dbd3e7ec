// Received and transmitted audio in the manager: ring, playback, capture feed, carrier detector.
#include "client/manager.hpp"

// STUB: replaced by the real code.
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
void TVaqManager::ResetCarrierDetector() {}
void TVaqManager::_CheckCos(int32_t) {}
void TVaqManager::RestartSquelchSettling() {}
bool TVaqManager::IsLocallyMuted() const { return {}; }
void TVaqManager::ApplyLocalMute(TVaqLocalMuteMode) {}
void TVaqManager::AgcOffBoth() {}
void TVaqManager::AudioCaptStart() {}
void TVaqManager::AudioCaptStartBack() {}
void TVaqManager::AudioClearBuf() {}
void TVaqManager::AudioStop() {}
void TVaqManager::AdvanceSoundMode() {}
