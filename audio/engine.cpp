// Stub: built by the engine public-side work.
#include "audio/engine.hpp"

int32_t VaqPeakAmplitude(const int16_t*, int32_t) { return 0; }

void TVaqAudioPA::TDeleter::operator()(TVaqAudioPA* aEngine) const noexcept { aEngine->Release(); }

TVaqAudioPA::TPtr TVaqAudioPA::Create(uint32_t aAudioFlags, UView aCatchStderrFileName,
                                      TKwaPoolBuffers* aPool, const TVaqAudioParams& pParams,
                                      const TVaqEventAudioBeforeStartThread& aOnBeforeStartThread,
                                      std::shared_ptr<IVaqAudioLibrary> aLibrary) {
  return TPtr(new TVaqAudioPA(aAudioFlags, aCatchStderrFileName, aPool, pParams,
                              aOnBeforeStartThread, std::move(aLibrary)));
}

TVaqAudioPA::TVaqAudioPA(uint32_t, UView, TKwaPoolBuffers* aPool, const TVaqAudioParams&,
                         const TVaqEventAudioBeforeStartThread&,
                         std::shared_ptr<IVaqAudioLibrary> aLibrary)
    : e_Pool(aPool), f_Lib(std::move(aLibrary)) {}
TVaqAudioPA::~TVaqAudioPA() = default;
void TVaqAudioPA::Release() noexcept { delete this; }

void TVaqAudioPA::CaptStart() {}
void TVaqAudioPA::CaptStartBack() {}
void TVaqAudioPA::CaptStop() {}
void TVaqAudioPA::PlayStart(int32_t /*aSilenceTime*/, int32_t /*aPlayBuffer_LimitTime*/, bool /*aMuted*/) {}
void TVaqAudioPA::PlayStop() {}
void TVaqAudioPA::Stop_Audio() {}
void TVaqAudioPA::ClearBuf() {}
void TVaqAudioPA::PlayPCMArray(void* const* /*aPointers*/, int32_t /*aCount*/) {}
void TVaqAudioPA::SkipExtraBlocks() {}
TVaqAudioPASkippedBlocksInfo TVaqAudioPA::GetSkippedBlocksInfo() { return {}; }
void TVaqAudioPA::CaptParams(const TVaqAudioParams& /*pParams*/) {}
void TVaqAudioPA::PlayParams(const TVaqAudioParams& /*pParams*/) {}
void TVaqAudioPA::RefreshDevicesNamesList() {}
void TVaqAudioPA::GetDevicesNamesListIn(TDeviceNamesList& /*rList*/) {}
void TVaqAudioPA::GetDevicesNamesListOut(TDeviceNamesList& /*rList*/) {}
void TVaqAudioPA::ForceAbortThread() {}
void TVaqAudioPA::PutDtmfTone(char /*aDtmf*/) {}
bool TVaqAudioPA::IsCapt() const { return false; }
bool TVaqAudioPA::IsCaptBack() const { return false; }
bool TVaqAudioPA::IsStop() const { return false; }
bool TVaqAudioPA::IsCaptOrCaptBack() const { return false; }
bool TVaqAudioPA::IsPlayingSound() const { return false; }
int32_t TVaqAudioPA::BlocksFactorCapt(int32_t /*aTicks*/) const { return 0; }
int32_t TVaqAudioPA::BlocksFactorPlaySCBlocks(int32_t /*aTicks*/) const { return 0; }
int32_t TVaqAudioPA::BlocksFactorPlaySCTime(int32_t /*aTicks*/) const { return 0; }
int32_t TVaqAudioPA::BlocksTimeFactorPlaySC(int32_t /*aSCBlocks*/) const { return 0; }
int32_t TVaqAudioPA::BlocksTimeFactorCaptSC(int32_t /*aSCBlocks*/) const { return 0; }
void TVaqAudioPA::SetPlayBufferLimitTime(int32_t /*aMs*/) {}
void TVaqAudioPA::SetPreCapturedTime(int32_t /*aMs*/) {}
void TVaqAudioPA::SetCaptMaxTime(int32_t /*aMs*/) {}
void TVaqAudioPA::SetThreadPriority(int32_t /*aValue*/) {}
void TVaqAudioPA::SetCaptDTMFEnabled(bool /*aValue*/) {}
int32_t TVaqAudioPA::CaptDtmfSilenceThreshold() { return 0; }
void TVaqAudioPA::SetCaptDtmfSilenceThreshold(int32_t /*aValue*/) {}
int32_t TVaqAudioPA::CaptDtmfQualityThreshold() { return 0; }
void TVaqAudioPA::SetCaptDtmfQualityThreshold(int32_t /*aValue*/) {}
int32_t TVaqAudioPA::CaptDtmfFactor() { return 0; }
void TVaqAudioPA::SetCaptDtmfFactor(int32_t /*aValue*/) {}
void TVaqAudioPA::SetDead(bool /*aValue*/) {}
TVaqAudioConvertQuality TVaqAudioPA::CaptQuality() const { return {}; }
void TVaqAudioPA::SetCaptQuality(TVaqAudioConvertQuality /*aValue*/) {}
TVaqAudioConvertQuality TVaqAudioPA::PlayQuality() const { return {}; }
void TVaqAudioPA::SetPlayQuality(TVaqAudioConvertQuality /*aValue*/) {}
int32_t TVaqAudioPA::CaptFactor() const { return 0; }
void TVaqAudioPA::SetCaptFactor(int32_t /*aValue*/) {}
int32_t TVaqAudioPA::PlayFactor() const { return 0; }
void TVaqAudioPA::SetPlayFactor(int32_t /*aValue*/) {}
int32_t TVaqAudioPA::CaptSampleRate() const { return 0; }
void TVaqAudioPA::SetCaptSampleRate(int32_t /*aValue*/) {}
int32_t TVaqAudioPA::PlaySampleRate() const { return 0; }
void TVaqAudioPA::SetPlaySampleRate(int32_t /*aValue*/) {}
UStr TVaqAudioPA::CaptDeviceName() const { return {}; }
void TVaqAudioPA::SetCaptDeviceName(UView /*aValue*/) {}
UStr TVaqAudioPA::PlayDeviceName() const { return {}; }
void TVaqAudioPA::SetPlayDeviceName(UView /*aValue*/) {}
void TVaqAudioPA::ReportError(const UStr& /*aText*/) {}
void TVaqAudioPA::ReportWarning(const UStr& /*aText*/) {}
bool TVaqAudioPA::Request(TVaqAudioWakeFlagTypes /*aFlag*/) { return false; }
bool TVaqAudioPA::LookupCaptDevice() { return false; }
bool TVaqAudioPA::LookupPlayDevice() { return false; }
void TVaqAudioPA::ReportNoCaptDevice() {}
void TVaqAudioPA::ReportNoPlayDevice() {}
void TVaqAudioPA::ApplyCaptFields(const TVaqAudioParams& /*pParams*/) {}
void TVaqAudioPA::ApplyPlayFields(const TVaqAudioParams& /*pParams*/) {}
void TVaqAudioPA::RestartCapt(const std::function<void()>& /*aStore*/) {}
void TVaqAudioPA::RestartPlay(const std::function<void()>& /*aStore*/, bool /*aPlayMaxBeforeStore*/) {}
void TVaqAudioPA::FirePlayMax(uint32_t /*aMaxFlags*/, TVaqAudioMode /*aMode*/) {}
void TVaqAudioPA::FireCaptMax(uint32_t /*aMaxFlags*/, TVaqAudioMode /*aMode*/) {}
