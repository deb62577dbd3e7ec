// The public side of the audio engine: construction and release, the mode changes, the requests to
// the engine thread, device lookups, the playback queue limit and the settings.
#include "audio/engine.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "base/threadprio.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/clienttext.hpp"

namespace {

// Capture names are trimmed of the units up to the blank (0..32) at both ends.
UStr TrimBlanks(UView aText) {
  size_t b = 0, e = aText.size();
  while (b < e && aText[b] <= u' ') ++b;
  while (e > b && aText[e - 1] <= u' ') --e;
  return UStr(aText.substr(b, e - b));
}


UStr ModeError(UView aOperation, TVaqAudioMode aMode, UView aMust) {
  return UStr(aOperation) + u": mode is " + UStr(AudioModeText(aMode)) + u"; must be " +
         UStr(aMust);
}

}  // namespace

int32_t VaqPeakAmplitude(const int16_t* aSamples, int32_t aCount) {
  if (aSamples == nullptr || aCount <= 0) return 0;
  int32_t peak = 0;
  for (int32_t i = 0; i < aCount; ++i) {
    const int32_t v = aSamples[i] < 0 ? -static_cast<int32_t>(aSamples[i]) : aSamples[i];
    if (v > peak) peak = v;
  }
  return peak > 32767 ? 32767 : peak;
}

// ---- Construction and release ------------------------------------------------------------------

void TVaqAudioPA::TDeleter::operator()(TVaqAudioPA* aEngine) const noexcept {
  if (aEngine != nullptr) aEngine->Release();
}

TVaqAudioPA::TPtr TVaqAudioPA::Create(uint32_t aAudioFlags, UView aCatchStderrFileName,
                                      TKwaPoolBuffers* aPool, const TVaqAudioParams& pParams,
                                      const TVaqEventAudioBeforeStartThread& aOnBeforeStartThread,
                                      std::shared_ptr<IVaqAudioLibrary> aLibrary) {
  return TPtr(new TVaqAudioPA(aAudioFlags, aCatchStderrFileName, aPool, pParams,
                              aOnBeforeStartThread, std::move(aLibrary)));
}

TVaqAudioPA::TVaqAudioPA(uint32_t aAudioFlags, UView aCatchStderrFileName, TKwaPoolBuffers* aPool,
                         const TVaqAudioParams& pParams,
                         const TVaqEventAudioBeforeStartThread& aOnBeforeStartThread,
                         std::shared_ptr<IVaqAudioLibrary> aLibrary)
    : e_Pool(aPool), f_Lib(std::move(aLibrary)), f_CatchStderrFileName(aCatchStderrFileName) {
  // The library starts here; its errors reach the caller (nothing else exists yet).
  f_ART = std::make_unique<TVaqAudioRT>(f_Lib, f_CatchStderrFileName);
  f_AudioFlags = aAudioFlags;
  f_ThreadPriority = NormalizeAudioThreadPriority(pParams.aud_ThreadPriority);
  f_Ptrs = std::make_unique<TKwaPoolFifo>(e_Pool, kAudioQueueBlockCapacity);
  f_WWake = CreateWaiter2Socket(0);
  f_WRet = CreateWaiter2Socket(0);
  f_Dtmf = std::make_unique<unaDspDTMFDecoder>();
  f_Dtmf->SetOnDTMFCodeDetected([this](char aCode, double) { PutDtmfTone(aCode); });
  f_Dtmf->SetOnDebug([this](UView aText) {
    if (f_Ev.OnDebug && !Silenced()) f_Ev.OnDebug(u"DTMF debug: " + UStr(aText));
  });
  ApplyCaptFields(pParams);
  SetCaptMaxTime(pParams.CaptMaxTime);
  ApplyPlayFields(pParams);
  SetPlayBufferLimitTime(NormalizePlayBufferLimitTime(pParams.aud_PlayBufferLimitTime));
  f_OutDelayLatency = pParams.aud_OutDelayLatency;
  f_OutDelayConst = pParams.aud_OutDelayConst;
  f_ReinitAudioEngine = pParams.aud_ReinitAudioEngine;
  if (aOnBeforeStartThread) aOnBeforeStartThread(*this);
  // The thread starts last, once every event is wired.
  f_Thread = std::thread([this] { ThreadBody(); });
  // Without the privilege for real-time scheduling the thread keeps its normal priority.
  (void)SetThreadPriorityLevel(f_Thread, f_ThreadPriority);
}

TVaqAudioPA::~TVaqAudioPA() {
  // The thread has ended here (joined, or it frees the engine itself): its converter and buffers
  // are free to go. The queue gives its blocks back to the pool; the runtime goes last.
  ResamplerClose();
  if (f_Ptrs) f_Ptrs->Clear();
}

void TVaqAudioPA::ThreadBody() {
  f_AudioThreadIsRunning.store(true);
  try {
    Execute();
  } catch (...) {
    // Execute reports what its passes raise; nothing may leave the thread function.
  }
  f_AudioThreadIsStopped.store(true);
  // Released while this thread still ran: the owner is gone and the engine is this thread's.
  if (f_EndState.exchange(2) == 1) delete this;
}

// The thread gets up to 2000 ms to stop, polled every 30 ms. A thread that stops is joined and the
// engine freed. A thread that does not (stuck in the sound driver) is never freed under: OnDead
// fires, the thread is detached with the whole engine, and it frees the engine should it end.
// OnDead also fires when Dead was set, as the owner's audio-dead path expects; the wait for the
// thread is made all the same, since a thread that answers late may still stop.
void TVaqAudioPA::Release() noexcept {
  f_Terminated.store(true);
  f_WWake->SetInterrupt();
  const TKwaTick32 start = GetTick();
  while (!f_AudioThreadIsStopped.load() && TickDiff(start, GetTick()) < kAudioDestroyWaitTicks)
    std::this_thread::sleep_for(std::chrono::milliseconds(kAudioDestroyPollTicks));
  const bool stopped = f_AudioThreadIsStopped.load();
  if ((!stopped || f_Dead.load()) && f_Ev.OnDead) {
    try {
      f_Ev.OnDead();
    } catch (...) {
      // The owner's handler must not keep the engine from being released.
    }
  }
  if (stopped) {
    if (f_Thread.joinable()) f_Thread.join();
    delete this;
    return;
  }
  f_Thread.detach();
  if (f_EndState.exchange(1) == 2) delete this;  // it ended after all, just now
}

// ---- Reports and events --------------------------------------------------------------------------

void TVaqAudioPA::ReportError(const UStr& aText) {
  if (Silenced()) return;
  if (f_Ev.OnError)
    f_Ev.OnError(aText);
  else
    throw EVaqAudioError(aText);
}

void TVaqAudioPA::ReportWarning(const UStr& aText) {
  if (f_Ev.OnWarning && !Silenced()) f_Ev.OnWarning(aText);
}

void TVaqAudioPA::FirePlayMax(uint32_t aMaxFlags, TVaqAudioMode aMode) {
  if (f_Ev.OnPlayMax && !Silenced()) f_Ev.OnPlayMax(aMaxFlags, aMode);
}

void TVaqAudioPA::FireCaptMax(uint32_t aMaxFlags, TVaqAudioMode aMode) {
  if (f_Ev.OnCaptMax && !Silenced()) f_Ev.OnCaptMax(aMaxFlags, aMode);
}

void TVaqAudioPA::FireAudioAlive() {
  if (f_Ev.OnAudioAlive && !Silenced()) f_Ev.OnAudioAlive();
}

void TVaqAudioPA::FireStreamStarted(bool aCapt, TVaqAudioMode aMode) {
  if (f_Ev.OnStreamStarted && !Silenced()) f_Ev.OnStreamStarted(aCapt, aMode);
}

void TVaqAudioPA::FireStreamStopped(TVaqAudioMode aMode) {
  if (f_Ev.OnStreamStopped && !Silenced()) f_Ev.OnStreamStopped(aMode);
}

void TVaqAudioPA::FireBufferPoolUnderflow(int32_t aAsked, int32_t aGot) {
  if (f_Ev.OnBufferPoolUnderflow && !Silenced()) f_Ev.OnBufferPoolUnderflow(aAsked, aGot);
}

void TVaqAudioPA::PutDtmfTone(char aDtmf) {
  if (f_Ev.OnDtmfTone && !Silenced()) f_Ev.OnDtmfTone(aDtmf);
}

// ---- Requests ------------------------------------------------------------------------------------

bool TVaqAudioPA::Request(TVaqAudioWakeFlagTypes aFlag) {
  TKwaTick32 wait = kAudioStartWaitTicks;
  UView name;
  switch (aFlag) {
    case awf_StartCapt: name = u"HW_START_CAPT"; break;
    case awf_StartCaptBack: name = u"HW_START_CAPT_BACK"; break;
    case awf_StartPlay: name = u"HW_START_PLAY"; break;
    case awf_StopCapt: name = u"HW_STOP_CAPT"; break;
    case awf_StopPlay: name = u"HW_STOP_PLAY"; break;
  }
  if (aFlag == awf_StopCapt || aFlag == awf_StopPlay) {
    const int32_t factor = aFlag == awf_StopCapt ? CaptFactor() : PlayFactor();
    wait = static_cast<TKwaTick32>(3 * factor * kAudioBlockTicks) + f_LatencyTicks.load() +
           kAudioStopWaitExtraTicks;
  }
  // An answer left over from a request that timed out must not answer this one.
  f_WRet->Reset();
  f_Flags[aFlag].store(true);
  f_WWake->SetInterrupt();
  if (f_WRet->WaitFor(wait) == wr_Interrupt) {
    f_Dead.store(false);
    return true;
  }
  f_Dead.store(true);
  EmptyQueue();
  ReportError(UStr(name) + u": timeout: " + IntToStrW(wait));
  return false;
}

// ---- Devices -------------------------------------------------------------------------------------

void TVaqAudioPA::ReinitRuntimeLocked() {
  if (!f_ReinitAudioEngine && f_ART) return;
  if (f_Handle.load() != nullptr) return;  // never restart the library under an open stream
  f_ART.reset();
  try {
    f_ART = std::make_unique<TVaqAudioRT>(f_Lib, f_CatchStderrFileName);
  } catch (const std::exception& e) {
    ReportError(ExceptionText(e));
    return;
  }
  if (f_Ev.OnReinitAudioLibrary && !Silenced()) f_Ev.OnReinitAudioLibrary();
}

int32_t TVaqAudioPA::FindDeviceLocked(bool aCapt, const UStr& aName) {
  if (!f_ART) return -1;
  f_ART->RefreshDevicesNamesList();
  const TVaqAudioRT& rt = *f_ART;
  const UStr trimmed = aCapt ? TrimBlanks(aName) : TrimUnicodeSpaces(aName);
  int32_t idx = aCapt ? rt.DeviceIndexIn(aName) : rt.DeviceIndexOut(aName);
  if (idx < 0) idx = aCapt ? rt.DeviceIndexInTrimmed(trimmed) : rt.DeviceIndexOutTrimmed(trimmed);
  if (idx < 0) idx = aCapt ? rt.DeviceIndexInDupl(aName) : rt.DeviceIndexOutDupl(aName);
  if (idx < 0)
    idx = aCapt ? rt.DeviceIndexInTrimmedDupl(trimmed) : rt.DeviceIndexOutTrimmedDupl(trimmed);
  if (idx < 0) idx = aCapt ? rt.DeviceIndexInDash(aName) : rt.DeviceIndexOutDash(aName);
  return idx;
}

bool TVaqAudioPA::LookupCaptDevice() {
  const UStr name = CaptDeviceName();
  std::lock_guard<std::mutex> lock(f_ARTLock);
  ReinitRuntimeLocked();
  const int32_t idx = FindDeviceLocked(true, name);
  f_DeviceIdx.store(idx);
  return idx >= 0;
}

bool TVaqAudioPA::LookupPlayDevice() {
  const UStr name = PlayDeviceName();
  std::lock_guard<std::mutex> lock(f_ARTLock);
  ReinitRuntimeLocked();
  const int32_t idx = FindDeviceLocked(false, name);
  f_DeviceIdx.store(idx);
  return idx >= 0;
}

void TVaqAudioPA::ReportNoCaptDevice() {
  const UStr name = CaptDeviceName();
  int32_t count = 0;
  {
    std::lock_guard<std::mutex> lock(f_ARTLock);
    count = f_ART ? f_ART->InDevicesCount() : 0;
  }
  if (count == 0)
    ReportError(u"No any available input (capture) audio devices");
  else if (!name.empty())
    ReportError(u"Input (capture) audio device not found: " + QuoteConfigValue(name));
  else
    ReportError(u"No audio input (capture) device specified.");
}

void TVaqAudioPA::ReportNoPlayDevice() {
  const UStr name = PlayDeviceName();
  int32_t count = 0;
  {
    std::lock_guard<std::mutex> lock(f_ARTLock);
    count = f_ART ? f_ART->OutDevicesCount() : 0;
  }
  if (count == 0)
    ReportError(u"No any available output (playback) audio devices");
  else if (!name.empty())
    ReportError(u"Output (playback) audio device not found: " + QuoteConfigValue(name));
  else
    ReportError(u"No audio output (playback) device specified");
}

void TVaqAudioPA::RefreshDevicesNamesList() {
  std::lock_guard<std::mutex> lock(f_ARTLock);
  if (f_ART) f_ART->RefreshDevicesNamesList();
}

void TVaqAudioPA::GetDevicesNamesListIn(TDeviceNamesList& rList) {
  rList.clear();
  std::lock_guard<std::mutex> lock(f_ARTLock);
  if (f_ART) f_ART->DevicesNamesListIn(rList);
}

void TVaqAudioPA::GetDevicesNamesListOut(TDeviceNamesList& rList) {
  rList.clear();
  std::lock_guard<std::mutex> lock(f_ARTLock);
  if (f_ART) f_ART->DevicesNamesListOut(rList);
}

// ---- Mode changes --------------------------------------------------------------------------------

void TVaqAudioPA::CaptStart() {
  switch (Mode()) {
    case AMODE_STOP: {
      const bool found = LookupCaptDevice();
      f_Mode.store(AMODE_CAPT);
      if (!found)
        ReportNoCaptDevice();
      else
        (void)Request(awf_StartCapt);  // a time-out is reported and sets Dead
      break;
    }
    case AMODE_CAPT_BACK:
      f_Mode.store(AMODE_CAPT);  // the queued history stays
      f_WWake->SetInterrupt();
      break;
    case AMODE_CAPT: break;
    case AMODE_PLAY: ReportError(ModeError(u"CaptStart", AMODE_PLAY, u"STOP or CAPT_BACK")); break;
  }
}

void TVaqAudioPA::CaptStartBack() {
  switch (Mode()) {
    case AMODE_STOP: {
      EmptyQueue();
      f_PlayBufferEmpty.store(true);
      const bool found = LookupCaptDevice();
      f_Mode.store(AMODE_CAPT_BACK);
      if (!found)
        ReportNoCaptDevice();
      else
        (void)Request(awf_StartCaptBack);
      break;
    }
    case AMODE_CAPT_BACK: break;
    case AMODE_CAPT:
      EmptyQueue();
      f_Mode.store(AMODE_CAPT_BACK);
      break;
    case AMODE_PLAY:
      EmptyQueue();
      ReportError(ModeError(u"CaptStartBack", AMODE_PLAY, u"STOP or CAPT"));
      break;
  }
}

void TVaqAudioPA::CaptStop() {
  const TVaqAudioMode mode = Mode();
  EmptyQueue();
  f_PlayBufferEmpty.store(true);
  switch (mode) {
    case AMODE_STOP: break;
    case AMODE_CAPT_BACK:
    case AMODE_CAPT:
      // Asked also when no stream is open now: after a failed read the thread closes the stream
      // and opens it again (or finds no device) in the mode it reads, and a stop that skipped the
      // request would leave that stream, or that mode, behind. Without a stream the thread only
      // answers.
      (void)Request(awf_StopCapt);
      f_Mode.store(AMODE_STOP);
      EmptyQueue();
      break;
    case AMODE_PLAY: ReportError(ModeError(u"CaptStop", AMODE_PLAY, u"CAPT or CAPT_BACK")); break;
  }
}

void TVaqAudioPA::PlayStart(int32_t aSilenceTime, int32_t aPlayBuffer_LimitTime, bool aMuted) {
  f_PlayBufferEmpty.store(true);
  const TVaqAudioMode mode = Mode();
  if (mode != AMODE_STOP) {
    ReportError(ModeError(u"PlayStart", mode, u"STOP"));
    return;
  }
  f_SkipBlocksCounter = 0;
  const bool found = LookupPlayDevice();
  f_Mode.store(AMODE_PLAY);
  const int32_t silentBlocks = BlocksFactorPlaySCBlocks(aSilenceTime);
  f_StartSilentSCBlocks.store(silentBlocks);
  if (!found) ReportNoPlayDevice();
  f_PlayBufferLimitCorrectionBlocks = silentBlocks * PlayFactor();
  SetPlayBufferLimitTime(aPlayBuffer_LimitTime);
  // Also without a device: the thread opens nothing but answers, and drains the queue in time.
  f_StartPlay_Muted.store(aMuted);
  (void)Request(awf_StartPlay);
  f_WWake->SetInterrupt();
}

void TVaqAudioPA::PlayStop() {
  const TVaqAudioMode mode = Mode();
  f_PlayBufferEmpty.store(true);
  switch (mode) {
    case AMODE_STOP: EmptyQueue(); break;
    case AMODE_CAPT_BACK:
    case AMODE_CAPT: ReportError(ModeError(u"PlayStop", mode, u"PLAY")); break;
    case AMODE_PLAY:
      (void)Request(awf_StopPlay);
      f_Mode.store(AMODE_STOP);
      EmptyQueue();
      break;
  }
}

void TVaqAudioPA::Stop_Audio() {
  switch (Mode()) {
    case AMODE_STOP: break;
    case AMODE_CAPT_BACK:
    case AMODE_CAPT: CaptStop(); break;
    case AMODE_PLAY: PlayStop(); break;
  }
}

void TVaqAudioPA::ClearBuf() {
  EmptyQueue();
  f_PlayBufferEmpty.store(true);
}

void TVaqAudioPA::ForceAbortThread() {
  f_Terminated.store(true);
  f_WWake->SetInterrupt();
}

void TVaqAudioPA::SetDead(bool aValue) {
  f_Dead.store(aValue);
  if (!aValue) return;
  EmptyQueue();
  // An abort (not a close) is what may free a thread that blocks in the driver; the thread
  // closes the stream when it comes back.
  // Under the runtime's lock, where the thread clears the handle before it closes a stream: the
  // abort never reaches a stream that is already closed.
  std::lock_guard<std::mutex> lock(f_ARTLock);
  const TPaStreamHandle handle = f_Handle.load();
  if (handle != nullptr) (void)f_Lib->AbortStream(handle);  // the thread sees the result
}

// ---- Playback queue ------------------------------------------------------------------------------

void TVaqAudioPA::PlayPCMArray(void* const* aPointers, int32_t aCount) {
  if (aCount < 1 || aPointers == nullptr) return;
  auto giveBack = [this](void* const* aFirst, int32_t aN) {
    if (aN > 0) (void)e_Pool->ReturnBufferArrayToPool(aFirst, aN);  // all of them fit: pool-owned
  };
  if (f_Dead.load()) {
    giveBack(aPointers, aCount);
    return;
  }
  const TVaqAudioMode mode = Mode();
  if (mode != AMODE_PLAY) {
    giveBack(aPointers, aCount);
    ReportError(ModeError(u"PlayPCMArray", mode, u"PLAY"));
    return;
  }
  int32_t first = 0;
  int32_t droppedByLimit = 0;
  if (f_PlayBufferLimitBlocks > 0) {
    // Blocks owed to an earlier cut go first.
    const int32_t owed = std::min(f_SkipBlocksCounter, aCount);
    giveBack(aPointers, owed);
    f_SkipBlocksCounter -= owed;
    droppedByLimit += owed;
    first = owed;
    const int32_t rest = aCount - first;
    if (rest > 0) {
      const int32_t limit = f_PlayBufferLimitBlocks + f_PlayBufferLimitCorrectionBlocks + 2;
      const int32_t total = rest + f_Ptrs->Count();
      if (total > limit) {
        // Cut in whole steps of five blocks: the oldest arriving ones first, the excess is owed.
        const int32_t cut = ((total - limit + 4) / 5) * 5;
        const int32_t drop = std::min(cut, rest);
        giveBack(aPointers + first, drop);
        first += drop;
        droppedByLimit += drop;
        f_SkipBlocksCounter = cut - drop;
      }
    }
  }
  int32_t pushed = 0;
  int32_t overflow = 0;
  for (int32_t i = first; i < aCount; ++i) {
    try {
      f_Ptrs->PushData(f_Ptrs->Own(aPointers[i]));
      ++pushed;
    } catch (const std::bad_alloc&) {
      ++overflow;  // the queue gave the block back to the pool
    }
  }
  {
    std::lock_guard<std::mutex> lock(f_SkipLock);
    f_SkippedBlocksWithLimit += droppedByLimit;
    f_SkippedBlocksWithOverflow += overflow;
  }
  if (pushed > 0) {
    f_PlayBufferEmpty.store(false);
    f_WWake->SetInterrupt();
  }
}

void TVaqAudioPA::SkipExtraBlocks() { f_Ptrs->KeepLast(f_PreCapturedBlocks.load()); }

TVaqAudioPASkippedBlocksInfo TVaqAudioPA::GetSkippedBlocksInfo() {
  std::lock_guard<std::mutex> lock(f_SkipLock);
  TVaqAudioPASkippedBlocksInfo info{f_SkippedBlocksWithLimit, f_SkippedBlocksWithOverflow};
  f_SkippedBlocksWithLimit = 0;
  f_SkippedBlocksWithOverflow = 0;
  return info;
}

// ---- State queries and conversions -------------------------------------------------------------

bool TVaqAudioPA::IsCapt() const { return Mode() == AMODE_CAPT && f_DeviceIdx.load() >= 0; }
bool TVaqAudioPA::IsCaptBack() const {
  return Mode() == AMODE_CAPT_BACK && f_DeviceIdx.load() >= 0;
}
bool TVaqAudioPA::IsStop() const { return Mode() == AMODE_STOP || f_DeviceIdx.load() < 0; }
bool TVaqAudioPA::IsCaptOrCaptBack() const {
  const TVaqAudioMode mode = Mode();
  return mode == AMODE_CAPT || mode == AMODE_CAPT_BACK;
}
bool TVaqAudioPA::IsPlayingSound() const {
  return Mode() == AMODE_PLAY && (f_Ptrs->Count() > 0 || !f_PlayBufferEmpty.load());
}

int32_t TVaqAudioPA::BlocksFactorCapt(int32_t aTicks) const {
  const int32_t f = CaptFactor();
  return (aTicks + f * 20) / (f * kAudioBlockTicks);
}
int32_t TVaqAudioPA::BlocksFactorPlaySCBlocks(int32_t aTicks) const {
  const int32_t f = PlayFactor();
  return (aTicks + f * 20) / (f * kAudioBlockTicks);
}
int32_t TVaqAudioPA::BlocksFactorPlaySCTime(int32_t aTicks) const {
  return BlocksTimeFactorPlaySC(BlocksFactorPlaySCBlocks(aTicks));
}
int32_t TVaqAudioPA::BlocksTimeFactorPlaySC(int32_t aSCBlocks) const {
  return aSCBlocks * PlayFactor() * kAudioBlockTicks;
}
int32_t TVaqAudioPA::BlocksTimeFactorCaptSC(int32_t aSCBlocks) const {
  return aSCBlocks * CaptFactor() * kAudioBlockTicks;
}

// ---- Plain settings ------------------------------------------------------------------------------

void TVaqAudioPA::SetPlayBufferLimitTime(int32_t aMs) {
  f_PlayBufferLimitBlocks = (aMs + 20) / kAudioBlockTicks;
}

void TVaqAudioPA::SetPreCapturedTime(int32_t aMs) {
  f_PreCapturedBlocks.store((NormalizePreCapturedTime(aMs) + 20) / kAudioBlockTicks);
}

void TVaqAudioPA::SetCaptMaxTime(int32_t aMs) {
  const int32_t ms = std::clamp(aMs, 0, 3000);
  f_CaptMaxTime_Blocks = ms == 0 ? 0 : (ms + 20) / kAudioBlockTicks;
}

// The level is kept as asked: the system may refuse real-time scheduling without privileges.
void TVaqAudioPA::SetThreadPriority(int32_t aValue) {
  f_ThreadPriority = NormalizeAudioThreadPriority(aValue);
  (void)SetThreadPriorityLevel(f_Thread, f_ThreadPriority);
}

void TVaqAudioPA::SetCaptDTMFEnabled(bool aValue) {
  if ((f_AudioFlags & 1u) != 0) aValue = false;
  if (f_CaptDtmfEnabled.exchange(aValue) == aValue) return;
  std::lock_guard<std::mutex> lock(f_DtmfLock);
  f_Dtmf->ResetDTMF();
}

int32_t TVaqAudioPA::CaptDtmfSilenceThreshold() {
  std::lock_guard<std::mutex> lock(f_DtmfLock);
  return NormalizeDtmfSilenceThreshold(f_Dtmf->SilenceThreshold());
}
void TVaqAudioPA::SetCaptDtmfSilenceThreshold(int32_t aValue) {
  std::lock_guard<std::mutex> lock(f_DtmfLock);
  f_Dtmf->SetSilenceThreshold(NormalizeDtmfSilenceThreshold(aValue));
}
int32_t TVaqAudioPA::CaptDtmfQualityThreshold() {
  std::lock_guard<std::mutex> lock(f_DtmfLock);
  return NormalizeDtmfQualityThreshold(f_Dtmf->QualityThreshold());
}
void TVaqAudioPA::SetCaptDtmfQualityThreshold(int32_t aValue) {
  std::lock_guard<std::mutex> lock(f_DtmfLock);
  f_Dtmf->SetQualityThreshold(NormalizeDtmfQualityThreshold(aValue));
}
int32_t TVaqAudioPA::CaptDtmfFactor() {
  std::lock_guard<std::mutex> lock(f_DtmfLock);
  return NormalizeDtmfFactor(f_Dtmf->Factor());
}
void TVaqAudioPA::SetCaptDtmfFactor(int32_t aValue) {
  std::lock_guard<std::mutex> lock(f_DtmfLock);
  f_Dtmf->SetFactor(NormalizeDtmfFactor(aValue));
}

void TVaqAudioPA::ApplyCaptFields(const TVaqAudioParams& pParams) {
  {
    std::lock_guard<std::mutex> lock(f_SetLock);
    f_CaptDeviceName = pParams.CaptDeviceName;
    f_CaptSampleRate = pParams.CaptSampleRate;
    f_CaptQuality = pParams.CaptQuality;
    f_CaptFactor = NormalizeAudioFactor(pParams.aud_CaptFactor);
  }
  f_CaptGainK.store(pParams.aud_CaptGainK);
  SetCaptDTMFEnabled(pParams.aud_CaptDTMFEnabled);
  SetCaptDtmfSilenceThreshold(pParams.CaptDTMFSilenceThreshold);
  SetCaptDtmfQualityThreshold(pParams.CaptDTMFQualityThreshold);
  SetCaptDtmfFactor(pParams.CaptDTMFFactor);
  SetPreCapturedTime(pParams.aud_CaptPreCapturedTime);
}

void TVaqAudioPA::ApplyPlayFields(const TVaqAudioParams& pParams) {
  {
    std::lock_guard<std::mutex> lock(f_SetLock);
    f_PlayDeviceName = pParams.PlayDeviceName;
    f_PlaySampleRate = pParams.PlaySampleRate;
    f_PlayQuality = pParams.PlayQuality;
    f_PlayFactor = NormalizeAudioFactor(pParams.aud_PlayFactor);
  }
  f_PlayGainK.store(pParams.aud_PlayGainK);
}

// ---- Settings that restart a running stream ------------------------------------------------------

TVaqAudioConvertQuality TVaqAudioPA::CaptQuality() const {
  std::lock_guard<std::mutex> lock(f_SetLock);
  return f_CaptQuality;
}
TVaqAudioConvertQuality TVaqAudioPA::PlayQuality() const {
  std::lock_guard<std::mutex> lock(f_SetLock);
  return f_PlayQuality;
}
int32_t TVaqAudioPA::CaptFactor() const {
  std::lock_guard<std::mutex> lock(f_SetLock);
  return f_CaptFactor;
}
int32_t TVaqAudioPA::PlayFactor() const {
  std::lock_guard<std::mutex> lock(f_SetLock);
  return f_PlayFactor;
}
int32_t TVaqAudioPA::CaptSampleRate() const {
  std::lock_guard<std::mutex> lock(f_SetLock);
  return f_CaptSampleRate;
}
int32_t TVaqAudioPA::PlaySampleRate() const {
  std::lock_guard<std::mutex> lock(f_SetLock);
  return f_PlaySampleRate;
}
UStr TVaqAudioPA::CaptDeviceName() const {
  std::lock_guard<std::mutex> lock(f_SetLock);
  return f_CaptDeviceName;
}
UStr TVaqAudioPA::PlayDeviceName() const {
  std::lock_guard<std::mutex> lock(f_SetLock);
  return f_PlayDeviceName;
}

// While capturing: the open stream stops, the value is stored, the device is looked up again and
// the stream starts again in the mode it had.
void TVaqAudioPA::RestartCapt(const std::function<void()>& aStore) {
  const TVaqAudioMode mode = Mode();
  // Asked whether or not a stream is open now, as in CaptStop: a reopen after a failed read may
  // be under way.
  (void)Request(awf_StopCapt);
  aStore();
  const bool found = LookupCaptDevice();
  f_Mode.store(mode);
  if (!found) {
    EmptyQueue();
    f_PlayBufferEmpty.store(true);
    ReportNoCaptDevice();
    f_WWake->SetInterrupt();
    return;
  }
  (void)Request(mode == AMODE_CAPT_BACK ? awf_StartCaptBack : awf_StartCapt);
}

// In PLAY: the stream stops, the value is stored, the device is looked up again and playback starts
// again with the muted flag it had. Our choice: a device that is gone is reported as PlayStart
// reports it, so that a restart into silence is never silent.
void TVaqAudioPA::RestartPlay(const std::function<void()>& aStore, bool aPlayMaxBeforeStore) {
  const bool muted = f_Muted.load();
  (void)Request(awf_StopPlay);
  if (aPlayMaxBeforeStore) FirePlayMax(kAudioMaxQueued, AMODE_PLAY);
  aStore();
  const bool found = LookupPlayDevice();
  f_Mode.store(AMODE_PLAY);
  if (!aPlayMaxBeforeStore) FirePlayMax(kAudioMaxQueued, AMODE_PLAY);
  if (!found) ReportNoPlayDevice();
  f_StartPlay_Muted.store(muted);
  (void)Request(awf_StartPlay);
  f_WWake->SetInterrupt();
}

void TVaqAudioPA::SetCaptDeviceName(UView aValue) {
  if (CaptDeviceName() == aValue) return;
  auto store = [this, value = UStr(aValue)] {
    std::lock_guard<std::mutex> lock(f_SetLock);
    f_CaptDeviceName = value;
  };
  if (IsCaptOrCaptBack())
    RestartCapt(store);
  else
    store();
}

void TVaqAudioPA::SetCaptSampleRate(int32_t aValue) {
  if (CaptSampleRate() == aValue) return;
  auto store = [this, aValue] {
    std::lock_guard<std::mutex> lock(f_SetLock);
    f_CaptSampleRate = aValue;
  };
  if (IsCaptOrCaptBack())
    RestartCapt(store);
  else
    store();
}

void TVaqAudioPA::SetCaptQuality(TVaqAudioConvertQuality aValue) {
  if (CaptQuality() == aValue) return;
  auto store = [this, aValue] {
    std::lock_guard<std::mutex> lock(f_SetLock);
    f_CaptQuality = aValue;
  };
  // At 8000 Hz no converter runs: the quality only matters from the next rate change on.
  if (IsCaptOrCaptBack() && CaptSampleRate() != 8000)
    RestartCapt(store);
  else
    store();
}

void TVaqAudioPA::SetCaptFactor(int32_t aValue) {
  aValue = NormalizeAudioFactor(aValue);
  if (CaptFactor() == aValue) return;
  auto store = [this, aValue] {
    std::lock_guard<std::mutex> lock(f_SetLock);
    f_CaptFactor = aValue;
  };
  if (IsCaptOrCaptBack())
    RestartCapt(store);
  else
    store();
}

void TVaqAudioPA::CaptParams(const TVaqAudioParams& pParams) {
  {
    std::lock_guard<std::mutex> lock(f_SetLock);
    if (f_CaptDeviceName == pParams.CaptDeviceName && f_CaptSampleRate == pParams.CaptSampleRate &&
        f_CaptQuality == pParams.CaptQuality &&
        f_CaptFactor == NormalizeAudioFactor(pParams.aud_CaptFactor) &&
        f_CaptGainK.load() == pParams.aud_CaptGainK)
      return;
  }
  auto store = [this, &pParams] { ApplyCaptFields(pParams); };
  if (IsCaptOrCaptBack())
    RestartCapt(store);
  else
    store();
}

void TVaqAudioPA::SetPlayDeviceName(UView aValue) {
  if (PlayDeviceName() == aValue) return;
  auto store = [this, value = UStr(aValue)] {
    std::lock_guard<std::mutex> lock(f_SetLock);
    f_PlayDeviceName = value;
  };
  if (IsPlay())
    RestartPlay(store, false);
  else
    store();
}

void TVaqAudioPA::SetPlaySampleRate(int32_t aValue) {
  if (PlaySampleRate() == aValue) return;
  auto store = [this, aValue] {
    std::lock_guard<std::mutex> lock(f_SetLock);
    f_PlaySampleRate = aValue;
  };
  if (IsPlay())
    RestartPlay(store, false);
  else
    store();
}

void TVaqAudioPA::SetPlayQuality(TVaqAudioConvertQuality aValue) {
  if (PlayQuality() == aValue) return;
  auto store = [this, aValue] {
    std::lock_guard<std::mutex> lock(f_SetLock);
    f_PlayQuality = aValue;
  };
  if (IsPlay() && IsOpened() && PlaySampleRate() != 8000)
    RestartPlay(store, false);
  else
    store();
}

void TVaqAudioPA::SetPlayFactor(int32_t aValue) {
  aValue = NormalizeAudioFactor(aValue);
  if (PlayFactor() == aValue) return;
  auto store = [this, aValue] {
    {
      std::lock_guard<std::mutex> lock(f_SetLock);
      f_PlayFactor = aValue;
    }
    if (f_Ev.OnPlayFactorChanged) f_Ev.OnPlayFactorChanged();
  };
  if (IsPlay() && IsOpened())
    RestartPlay(store, false);
  else
    store();
}

void TVaqAudioPA::PlayParams(const TVaqAudioParams& pParams) {
  const int32_t factor = NormalizeAudioFactor(pParams.aud_PlayFactor);
  bool factorChanged = false;
  {
    std::lock_guard<std::mutex> lock(f_SetLock);
    if (f_PlayDeviceName == pParams.PlayDeviceName && f_PlaySampleRate == pParams.PlaySampleRate &&
        f_PlayQuality == pParams.PlayQuality && f_PlayFactor == factor &&
        f_PlayGainK.load() == pParams.aud_PlayGainK)
      return;
    factorChanged = f_PlayFactor != factor;
  }
  auto store = [this, &pParams, factorChanged] {
    ApplyPlayFields(pParams);
    if (factorChanged && f_Ev.OnPlayFactorChanged) f_Ev.OnPlayFactorChanged();
  };
  if (IsPlay())
    RestartPlay(store, true);
  else
    store();
}
