// Stub: built by the engine-thread work.
#include "audio/engine.hpp"

bool IsAcceptedCardRate(int32_t) { return false; }

void TVaqAudioPA::Execute() {}
void TVaqAudioPA::ServeRequests() {}
void TVaqAudioPA::StreamOpen(bool /*aCapt*/, TVaqAudioMode /*aMode*/, bool /*aMuted*/) {}
void TVaqAudioPA::StreamStop() {}
void TVaqAudioPA::StreamAbort() {}
void TVaqAudioPA::ResamplerClose() {}
void TVaqAudioPA::CaptureStep() {}
void TVaqAudioPA::PlaybackStep() {}
int32_t TVaqAudioPA::WriteSilence(bool /*aFirst*/) { return 0; }
int32_t TVaqAudioPA::WriteCardBlock(const int16_t* /*aSamples*/) { return 0; }
void TVaqAudioPA::IdleWait() {}
void TVaqAudioPA::PlayWriteFailed(int32_t /*aCode*/) {}
void TVaqAudioPA::OverflowCheck(int32_t /*aResult*/) {}
bool TVaqAudioPA::AnyRequestPending() const { return false; }
