// The engine thread: requests, the one stream, the capture and playback steps and the idle wait.
// See audio/engine.hpp for the two sides and what they share.
//
// Nothing on the per-block path allocates: the buffers live in the engine object, pool buffers
// travel in fixed local arrays, and texts are built only when something is reported.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "audio/engine.hpp"
#include "base/text.hpp"
#include "resample/resample.hpp"

namespace {

inline constexpr int32_t kCardRate8K = 8000;
// Most blocks one pull of the idle drain takes.
inline constexpr int32_t kIdleDrainPull = TKwaPoolFifo::kPullChunk;


TKwaTick32 RoundedMs(double aSeconds) {
  if (!(aSeconds > 0)) return 0;  // negative or not a number
  return static_cast<TKwaTick32>(std::lround(aSeconds * 1000.0));
}

// Converted samples put at the end of aRoom samples, zeros in front of them: a converter that
// produced fewer samples than a block holds (its filter delay at the start of a stream) delays
// the sound rather than leaving old samples in the block.
void RightAlignRound(const float* aIn, int32_t aCount, int16_t* rOut, int32_t aRoom) {
  const int32_t lead = aRoom - aCount;
  std::fill_n(rOut, lead, int16_t{0});
  FloatToPcmRound(aIn, rOut + lead, aCount);
}

void RightAlignScaled(const float* aIn, int32_t aCount, int16_t* rOut, int32_t aRoom) {
  const int32_t lead = aRoom - aCount;
  std::fill_n(rOut, lead, int16_t{0});
  FloatToPcmScaled(aIn, rOut + lead, aCount);
}

}  // namespace

bool IsAcceptedCardRate(int32_t aRate) {
  return std::find(kAudioCardRates.begin(), kAudioCardRates.end(), aRate) !=
         kAudioCardRates.end();
}

// ---- The loop --------------------------------------------------------------------------------------

void TVaqAudioPA::Execute() {
  f_AudioStartCommandTick = Now();
  // Nothing escapes the thread: an error of a pass is reported and the loop goes on. Reporting
  // itself raises when no OnError is assigned; that error has nowhere to go and is dropped.
  const auto loopError = [this](const UStr& aText) {
    try {
      ReportError(u"thread loop: " + aText);
    } catch (...) {
    }
  };
  bool first = true;
  while (!Terminated()) {
    try {
      if (first) {
        first = false;
        IdleWait();
        continue;
      }
      ServeRequests();
      if (f_Handle.load() != nullptr) {
        switch (Mode()) {
          case AMODE_STOP: StreamAbort(); break;
          case AMODE_CAPT_BACK:
          case AMODE_CAPT: CaptureStep(); break;
          case AMODE_PLAY: PlaybackStep(); break;
        }
      } else if (!AnyRequestPending()) {
        IdleWait();
      }
    } catch (const std::exception& e) {
      loopError(ExceptionText(e));
    } catch (...) {
      loopError(u"unknown error");
    }
  }
  try {
    StreamAbort();
  } catch (const std::exception& e) {
    loopError(ExceptionText(e));
  } catch (...) {
    loopError(u"unknown error");
  }
}

bool TVaqAudioPA::AnyRequestPending() const {
  return std::any_of(f_Flags.begin(), f_Flags.end(),
                     [](const std::atomic<bool>& aFlag) { return aFlag.load(); });
}

void TVaqAudioPA::ServeRequests() {
  // Each served request is answered exactly once, also when serving it raised: a second answer
  // would stay pending in f_WRet and end the caller's next wait before that request was served.
  // StreamOpen therefore reports its errors but leaves the answer to this place.
  const auto serve = [this](TVaqAudioWakeFlagTypes aFlag, auto&& aAction) {
    if (!f_Flags[aFlag].exchange(false)) return;
    try {
      aAction();
    } catch (...) {
      Answer();
      throw;
    }
    Answer();
  };
  serve(awf_StopPlay, [this] {
    FirePlayMax(kAudioMaxSilenceOrStop, Mode());
    StreamAbort();
  });
  serve(awf_StopCapt, [this] { StreamStop(); });
  serve(awf_StartCapt, [this] { StreamOpen(true, AMODE_CAPT, false); });
  serve(awf_StartCaptBack, [this] { StreamOpen(true, AMODE_CAPT_BACK, false); });
  serve(awf_StartPlay, [this] { StreamOpen(false, AMODE_PLAY, f_StartPlay_Muted.load()); });
}

// ---- Opening and closing ---------------------------------------------------------------------------

UStr TVaqAudioPA::PaText(int32_t aCode) {
  std::lock_guard<std::mutex> lock(f_ARTLock);
  // Without a runtime (a restart of the library failed) the library's text is taken as it is:
  // its error texts are ASCII.
  return f_ART ? f_ART->PaErrorText(aCode) : Utf8ToU(f_Lib->ErrorText(aCode));
}

void TVaqAudioPA::StreamOpen(bool aCapt, TVaqAudioMode aMode, bool aMuted) {
  f_AudioStartCommandTick = Now();
  f_AudioIdleBlockCount = 0;
  f_Mode.store(aMode);
  const int32_t device = f_DeviceIdx.load();
  if (device < 0) return;
  // The runtime is absent only while a restart of the library failed (f_ARTLock held).
  const auto runtime = [this]() -> TVaqAudioRT& {
    if (!f_ART) throw EPortAudioException(Utf8ToU(f_Lib->ErrorText(kPaNotInitialized)));
    return *f_ART;
  };
  try {
    {
      std::lock_guard<std::mutex> lock(f_SkipLock);
      f_SkippedBlocksWithLimit = 0;
      f_SkippedBlocksWithOverflow = 0;
    }
    f_OverflowedCounter = 0;
    f_Muted.store(aMuted);
    {
      std::lock_guard<std::mutex> lock(f_DtmfLock);
      f_Dtmf->ResetDTMF();
    }
    // One consistent set of settings for this stream: the controlling thread may change them
    // at any time (a change while the stream runs restarts it).
    int32_t rate = 0;
    int32_t factor = 0;
    TVaqAudioConvertQuality quality = acq_SUPER;
    bool outDelayLatency = false;
    int32_t outDelayConst = 0;
    {
      std::lock_guard<std::mutex> lock(f_SetLock);
      rate = aCapt ? f_CaptSampleRate : f_PlaySampleRate;
      factor = aCapt ? f_CaptFactor : f_PlayFactor;
      quality = aCapt ? f_CaptQuality : f_PlayQuality;
      outDelayLatency = f_OutDelayLatency;
      outDelayConst = f_OutDelayConst;
    }
    // The factor is normalised by its setter; a value outside 1..5 would overrun the buffers.
    factor = std::clamp(factor, 1, kAudioMaxFactor);

    TPaDeviceRec info;
    {
      std::lock_guard<std::mutex> lock(f_ARTLock);
      info = runtime().PaGetDeviceInfoChecked(device);
    }
    double latency = aCapt ? info.di_DefaultLowInputLatency : info.di_DefaultHighOutputLatency;
    if (!(latency > 0)) latency = 0;
    f_LatencyTicks.store(RoundedMs(latency));
    f_Params = TPaStreamParamsRec{device, 1, kPaInt16, latency, nullptr};

    f_SCBlocks = factor;
    if (!IsAcceptedCardRate(rate))
      throw EPortAudioException(PaText(kPaInvalidSampleRate) + u": " + IntToStrW(rate));
    f_SCSamplesPerBlock = rate / 25;
    f_SCSamples8K = factor * kAudioBlockSamples8K;
    f_SCBytes8K = factor * kAudioBlockBytes8K;
    f_SCSamples = rate / 25 * factor;
    f_SCBytes = 2 * f_SCSamples;
    f_SCTicks = static_cast<TKwaTick32>(factor * kAudioBlockTicks);

    TPaStreamHandle stream = nullptr;
    {
      std::lock_guard<std::mutex> lock(f_ARTLock);
      runtime().PaOpenStreamChecked(stream, aCapt ? &f_Params : nullptr,
                                    aCapt ? nullptr : &f_Params, rate,
                                    static_cast<uint32_t>(f_SCSamples), kPaClipOffDitherOff);
      // Published under the lock of the open: a lookup that restarts the library (under the same
      // lock) sees the new stream and leaves the library running.
      f_Handle.store(stream);
    }
    f_StreamRate = rate;
    f_StreamCapt = aCapt;
    f_StreamQuality = quality;
    try {
      TPaStreamInfoRec streamInfo;
      {
        std::lock_guard<std::mutex> lock(f_ARTLock);
        streamInfo = runtime().PaGetStreamInfoChecked(stream);
      }
      const TKwaTick32 latencyTicks =
          RoundedMs(aCapt ? streamInfo.si_InputLatency : streamInfo.si_OutputLatency);
      f_LatencyTicks.store(latencyTicks);
      f_DetectorTicks = 0;
      if (!aCapt) {
        if (outDelayLatency) f_DetectorTicks += latencyTicks;
        if (outDelayConst > 1) f_DetectorTicks += static_cast<TKwaTick32>(outDelayConst);
      }
      ResamplerClose();
      if (rate != kCardRate8K)
        ResamplerOpen(quality, aCapt ? double(kCardRate8K) / rate : double(rate) / kCardRate8K);
      {
        std::lock_guard<std::mutex> lock(f_ARTLock);
        runtime().PaStartStreamChecked(stream);
      }
      if (aCapt) {
        f_WorkStartSilentSCBlocks = 0;
      } else {
        f_WorkStartSilentSCBlocks = f_StartSilentSCBlocks.load();
        f_PlayBufferEmpty.store(f_WorkStartSilentSCBlocks < 1);
      }
      FireStreamStarted(aCapt, aMode);
    } catch (...) {
      ResamplerClose();
      {
        std::lock_guard<std::mutex> lock(f_ARTLock);
        f_Handle.store(nullptr);
        // The error that brought us here is the one to report; a failing close adds nothing.
        (void)f_Lib->CloseStream(stream);
      }
      throw;
    }
  } catch (const std::exception& e) {
    f_DeviceIdx.store(-1);
    ReportError(UStr(aCapt ? u"CAPT: " : u"PLAY: ") + ExceptionText(e));
  }
}

void TVaqAudioPA::ResamplerOpen(TVaqAudioConvertQuality aQuality, double aRatio) {
  int32_t srcType = -1;
  int highQuality = -1;
  switch (aQuality) {
    case acq_NO: srcType = kSrcZeroOrderHold; break;
    case acq_LOW: srcType = kSrcLinear; break;
    case acq_MEDIUM: highQuality = 0; break;
    case acq_HIGH: srcType = kSrcSincFastest; break;
    case acq_SUPER: highQuality = 1; break;
    default: throw EVaqAudioError(UStr(u"Resample mode {3}"));
  }
  if (highQuality >= 0) {
    void* handle = nullptr;
    const int status = kwa_resample_open(highQuality, aRatio, aRatio, &handle);
    if (status != KWA_RESAMPLE_OK)
      throw EVaqAudioError(u"resample_open: " + ResampleErrorText(status));
    f_RS_Handle = handle;
    f_SR_Q = highQuality;
    f_SR_A = resa_RESAMPLE;
  } else {
    int32_t error = 0;
    void* state = SrcNew(srcType, 1, error);
    if (state == nullptr) throw EVaqAudioError(u"SRC_new: " + SrcErrorText(error));
    f_SR_State = state;
    f_SR_Q = srcType;
    f_SR_A = resa_SAMPLERATE;
  }
  f_SR_K = aRatio;
  f_SR_Carry = 0;
}

void TVaqAudioPA::ResamplerClose() {
  // Whichever is set is closed, so no converter outlives its stream whatever f_SR_A says.
  if (f_RS_Handle != nullptr) (void)kwa_resample_close(&f_RS_Handle);  // 0: a valid handle
  SrcFree(f_SR_State);
  f_SR_A = resa_NONE;
  f_SR_Carry = 0;
}

void TVaqAudioPA::StreamStop() {
  const TVaqAudioMode mode = Mode();
  f_PlayBufferEmpty.store(true);
  f_AudioStartCommandTick = Now();
  f_AudioIdleBlockCount = 0;
  ResamplerClose();
  if (f_Handle.load() == nullptr) return;
  int32_t stopResult = kPaNoError;
  int32_t closeResult = kPaNoError;
  {
    std::lock_guard<std::mutex> lock(f_ARTLock);
    const TPaStreamHandle stream = f_Handle.exchange(nullptr);
    stopResult = f_Lib->StopStream(stream);
    closeResult = f_Lib->CloseStream(stream);
  }
  if (stopResult != kPaNoError) ReportError(u"Pa_StopStream: " + PaText(stopResult));
  if (closeResult != kPaNoError) ReportError(u"Pa_CloseStream: " + PaText(closeResult));
  FireStreamStopped(mode);
}

void TVaqAudioPA::StreamAbort() { StreamClose(true); }

void TVaqAudioPA::StreamClose(bool aEmptyQueue) {
  const TVaqAudioMode mode = Mode();
  if (aEmptyQueue) EmptyQueue();
  f_PlayBufferEmpty.store(true);
  ResamplerClose();
  if (f_Handle.load() == nullptr) return;
  {
    // The handle is cleared under the runtime's lock before the stream goes: whoever reads it
    // under that lock never reaches a closed stream.
    std::lock_guard<std::mutex> lock(f_ARTLock);
    const TPaStreamHandle stream = f_Handle.exchange(nullptr);
    // The stream is dropped whatever the library answers: results are not looked at.
    (void)f_Lib->AbortStream(stream);
    (void)f_Lib->CloseStream(stream);
  }
  FireStreamStopped(mode);
}

// ---- Conversion ------------------------------------------------------------------------------------

int32_t TVaqAudioPA::SrcConvert(int32_t aNewCount, float* aOut, int32_t aRoom,
                                int32_t& rGenerated) {
  rGenerated = 0;
  const int32_t total = f_SR_Carry + aNewCount;
  // The record is ours and never nil: setting it cannot fail.
  (void)src_set_data(&f_SR_Data, f_SR_K, f_SR_In.data(), aOut, total, aRoom, 0);
  const int32_t error = SrcProcess(f_SR_State, f_SR_Data);
  if (error != 0) {
    f_SR_Carry = 0;
    return error;
  }
  int used = 0;
  int generated = 0;
  (void)src_get_data(&f_SR_Data, &used, &generated);  // never nil, as above
  used = std::clamp(used, 0, total);
  // The unused input is offered again first. More than the carry room is never left by the
  // library's converters (a few samples at most); should it be, the oldest of it is dropped.
  int32_t left = total - used;
  if (left > kSrcCarryRoom) {
    used = total - kSrcCarryRoom;
    left = kSrcCarryRoom;
  }
  if (left > 0) std::memmove(f_SR_In.data(), f_SR_In.data() + used, sizeof(float) * left);
  f_SR_Carry = left;
  rGenerated = std::clamp(generated, 0, aRoom);
  return 0;
}

// ---- Capture ---------------------------------------------------------------------------------------

void TVaqAudioPA::CaptureStep() {
  f_Ptrs->KeepLast(kAudioCaptKeepBlocks);
  const TPaStreamHandle stream = f_Handle.load();
  const float gain = f_CaptGainK.load();
  int32_t result = kPaNoError;
  if (f_StreamRate == kCardRate8K) {
    if (gain == 1.0f) {
      result = f_Lib->ReadStream(stream, f_SCBuf8K.data(), static_cast<uint32_t>(f_SCSamples8K));
    } else {
      result = f_Lib->ReadStream(stream, f_SCBuf.data(), static_cast<uint32_t>(f_SCSamples8K));
      PcmToFloat(f_SCBuf.data(), f_SR_8K.data(), f_SCSamples8K);
      ScaleFloats(f_SR_8K.data(), f_SCSamples8K, gain);
      FloatToPcmRound(f_SR_8K.data(), f_SCBuf8K.data(), f_SCSamples8K);
    }
  } else {
    result = f_Lib->ReadStream(stream, f_SCBuf.data(), static_cast<uint32_t>(f_SCSamples));
    if (result == kPaNoError || result == kPaInputOverflowed) {
      if (f_SR_A == resa_RESAMPLE) {
        PcmToFloat(f_SCBuf.data(), f_SR_48K.data(), f_SCSamples);
        int used = 0;
        int status = 0;
        const int produced =
            kwa_resample_process(f_RS_Handle, f_SR_K, f_SR_48K.data(), f_SCSamples, 0, &used,
                                 f_SR_8K.data(), f_SCSamples8K, &status);
        if (status != KWA_RESAMPLE_OK) {
          std::fill_n(f_SCBuf8K.data(), f_SCSamples8K, int16_t{0});
          ReportError(u"CAPT: resample_process: " + ResampleErrorText(status));
        } else {
          if (produced > f_SCSamples8K)
            throw EVaqAudioError(UStr(u"CAPT: resample_process: wrong output frames count"));
          if (used != f_SCSamples)
            throw EVaqAudioError(UStr(u"CAPT: resample_process: wrong input frames count"));
          if (gain != 1.0f) ScaleFloats(f_SR_8K.data(), produced, gain);
          RightAlignRound(f_SR_8K.data(), produced, f_SCBuf8K.data(), f_SCSamples8K);
        }
      } else if (f_SR_A == resa_SAMPLERATE) {
        SrcShortToFloat(f_SCBuf.data(), f_SR_In.data() + f_SR_Carry, f_SCSamples);
        int32_t produced = 0;
        const int32_t error = SrcConvert(f_SCSamples, f_SR_8K.data(), f_SCSamples8K, produced);
        if (error != 0) {
          std::fill_n(f_SCBuf8K.data(), f_SCSamples8K, int16_t{0});
          ReportError(u"CAPT: SRC_process2: " + SrcErrorText(error));
        } else {
          if (gain != 1.0f) ScaleFloats(f_SR_8K.data(), produced, gain);
          RightAlignScaled(f_SR_8K.data(), produced, f_SCBuf8K.data(), f_SCSamples8K);
        }
      } else {
        throw EVaqAudioError(UStr(u"Resample Mode{1}"));
      }
    }
  }

  if (result == kPaInputOverflowed) {
    OverflowCheck(result);
  } else if (result != kPaNoError) {
    ReportError(u"Pa_ReadStream: " + PaText(result));
    // The blocks already queued are good audio: the caller still gets them.
    StreamClose(false);
    if (!LookupCaptDevice()) ReportNoCaptDevice();
    // The mode of now, not of the step's start: the caller may have switched between the two
    // capture modes while the read blocked.
    StreamOpen(true, Mode(), false);
    return;
  }

  f_SoundMax1 = static_cast<uint32_t>(VaqPeakAmplitude(f_SCBuf8K.data(), f_SCSamples8K));

  if (f_CaptDtmfEnabled.load()) {
    int32_t fed = 0;
    {
      std::lock_guard<std::mutex> lock(f_DtmfLock);
      for (; fed + kAudioBlockSamples8K <= f_SCSamples8K; fed += kAudioBlockSamples8K)
        f_Dtmf->WriteI(f_SCBuf8K.data() + fed, kAudioBlockSamples8K);
    }
    if (fed != f_SCSamples8K)
      ReportWarning(u"dtmf samples count: " + IntToStrW(f_SCSamples8K - fed));
  }

  // Owned at once, so that the buffers go back to the pool whatever raises below.
  TKwaPoolBufferPtr taken[kAudioMaxFactor];
  const int32_t got = e_Pool->GetBufferArrayFromPool(f_SCPtrs.data(), f_SCBlocks);
  for (int32_t i = 0; i < got; ++i) taken[i] = f_Ptrs->Own(f_SCPtrs[i]);
  if (got < f_SCBlocks) FireBufferPoolUnderflow(f_SCBlocks, got);
  for (int32_t i = 0; i < got; ++i) {
    std::memcpy(taken[i].get(), f_SCBuf8K.data() + i * kAudioBlockSamples8K, kAudioBlockBytes8K);
    f_Ptrs->PushData(std::move(taken[i]));
  }
  const TVaqAudioMode mode = Mode();
  if (mode == AMODE_CAPT)
    f_SoundMax1 |= kAudioMaxQueued;
  else
    f_Ptrs->KeepLast(kAudioCaptKeepBlocks);
  FireCaptMax(f_SoundMax1, mode);
}

// ---- Playback --------------------------------------------------------------------------------------

int32_t TVaqAudioPA::WriteCardBlock(const int16_t* aSamples) {
  // Outside every lock: a write blocks for a whole card block.
  return f_Lib->WriteStream(f_Handle.load(), aSamples, static_cast<uint32_t>(f_SCSamples));
}

int32_t TVaqAudioPA::WriteSilence(bool aFirst) {
  if (aFirst) f_LastPlayBlock = Now();
  if (f_StreamRate == kCardRate8K) return WriteCardBlock(f_SCZero.data());
  // Zeros run through the converter, so that its filter keeps flowing and the tail of the sound
  // before them is played out.
  if (f_SR_A == resa_RESAMPLE) {
    std::fill_n(f_SR_8K.data(), f_SCSamples8K, 0.0f);
    int used = 0;
    int status = 0;
    const int produced = kwa_resample_process(f_RS_Handle, f_SR_K, f_SR_8K.data(), f_SCSamples8K,
                                              0, &used, f_SR_48K.data(), f_SCSamples, &status);
    if (StopPlayPending()) return kPaNoError;
    if (status != KWA_RESAMPLE_OK) {
      ReportError(u"resample_process1: " + ResampleErrorText(status));
      return WriteCardBlock(f_SCZero.data());
    }
    if (produced > f_SCSamples)
      throw EVaqAudioError(UStr(u"resample_process: wrong var frames count"));
    RightAlignRound(f_SR_48K.data(), produced, f_SCBuf.data(), f_SCSamples);
  } else if (f_SR_A == resa_SAMPLERATE) {
    std::fill_n(f_SR_In.data() + f_SR_Carry, f_SCSamples8K, 0.0f);
    int32_t produced = 0;
    const int32_t error = SrcConvert(f_SCSamples8K, f_SR_48K.data(), f_SCSamples, produced);
    if (StopPlayPending()) return kPaNoError;
    if (error != 0) {
      ReportError(u"SRC_process1: " + SrcErrorText(error));
      std::fill_n(f_SCBuf.data(), f_SCSamples, int16_t{0});
      return WriteCardBlock(f_SCBuf.data());
    }
    RightAlignScaled(f_SR_48K.data(), produced, f_SCBuf.data(), f_SCSamples);
  } else {
    throw EVaqAudioError(UStr(u"Resample Mode{1}"));
  }
  return WriteCardBlock(f_Muted.load() ? f_SCZero.data() : f_SCBuf.data());
}

void TVaqAudioPA::PlaybackStep() {
  if (f_WorkStartSilentSCBlocks >= 1) {
    const int32_t result = WriteSilence(true);
    if (Terminated() || StopPlayPending()) return;
    if (result != kPaNoError && result != kPaOutputUnderflowed) {
      f_WorkStartSilentSCBlocks = 0;
      PlayWriteFailed(result);
      return;
    }
    OverflowCheck(result);
    --f_WorkStartSilentSCBlocks;
    FirePlayMax(kAudioMaxSilenceOrStop, AMODE_PLAY);
    return;
  }

  TKwaPoolBufferPtr blocks[kAudioMaxFactor];
  int32_t got = 0;
  while (got < f_SCBlocks) {
    // A pull takes from one block of the queue's chain only: go on until nothing comes.
    const int32_t n = f_Ptrs->PullDataArray(blocks + got, f_SCBlocks - got);
    if (n == 0) break;
    got += n;
  }

  if (got == 0) {
    const int32_t result = WriteSilence(false);
    if (Terminated() || StopPlayPending()) return;
    if (result != kPaNoError && result != kPaOutputUnderflowed) {
      PlayWriteFailed(result);
      return;
    }
    OverflowCheck(result);
    if (f_Ptrs->Count() < f_SCBlocks) {
      if (TickDiff(f_LastPlayBlock, Now()) < f_DetectorTicks) {
        FirePlayMax(kAudioMaxEmpty, AMODE_PLAY);
      } else {
        f_PlayBufferEmpty.store(true);
        FirePlayMax(kAudioMaxEmptyOver, AMODE_PLAY);
      }
    } else {
      FirePlayMax(kAudioMaxEmpty, AMODE_PLAY);
    }
    return;
  }

  if (got < f_SCBlocks) {
    // The card block is made whole with silent blocks.
    const int32_t want = f_SCBlocks - got;
    const int32_t extra = e_Pool->GetBufferArrayFromPool(f_SCPtrs.data(), want);
    for (int32_t i = 0; i < extra; ++i) {
      blocks[got + i] = f_Ptrs->Own(f_SCPtrs[i]);
      std::memset(f_SCPtrs[i], 0, kAudioBlockBytes8K);
    }
    if (extra < want) throw EVaqAudioError(UStr(u"Buffer pool underflow"));
  }
  for (int32_t i = 0; i < f_SCBlocks; ++i) {
    std::memcpy(f_SCBuf8K.data() + i * kAudioBlockSamples8K, blocks[i].get(), kAudioBlockBytes8K);
    blocks[i].reset();
  }
  f_SoundMax1 = static_cast<uint32_t>(VaqPeakAmplitude(f_SCBuf8K.data(), f_SCSamples8K));
  if (StopPlayPending()) return;

  const int16_t* source = nullptr;
  if (f_StreamRate == kCardRate8K) {
    source = f_SCBuf8K.data();
  } else if (f_SR_A == resa_RESAMPLE) {
    PcmToFloat(f_SCBuf8K.data(), f_SR_8K.data(), f_SCSamples8K);
    if (StopPlayPending()) return;
    int used = 0;
    int status = 0;
    const int produced = kwa_resample_process(f_RS_Handle, f_SR_K, f_SR_8K.data(), f_SCSamples8K,
                                              0, &used, f_SR_48K.data(), f_SCSamples, &status);
    if (StopPlayPending()) return;
    if (status != KWA_RESAMPLE_OK) {
      ReportError(u"PLAY: resample_process: " + ResampleErrorText(status));
      source = f_SCZero.data();
    } else {
      if (produced > f_SCSamples)
        throw EVaqAudioError(UStr(u"PLAY: resample_process: wrong output frames count"));
      // Input left unused would be lost from the sound: as on the capture side it is an error.
      if (used != f_SCSamples8K)
        throw EVaqAudioError(UStr(u"PLAY: resample_process: wrong input frames count"));
      RightAlignRound(f_SR_48K.data(), produced, f_SCBuf.data(), f_SCSamples);
      source = f_SCBuf.data();
    }
  } else if (f_SR_A == resa_SAMPLERATE) {
    SrcShortToFloat(f_SCBuf8K.data(), f_SR_In.data() + f_SR_Carry, f_SCSamples8K);
    if (StopPlayPending()) return;
    int32_t produced = 0;
    const int32_t error = SrcConvert(f_SCSamples8K, f_SR_48K.data(), f_SCSamples, produced);
    if (StopPlayPending()) return;
    if (error != 0) {
      ReportError(u"PLAY: SRC_process3: " + SrcErrorText(error));
      source = f_SCZero.data();
    } else {
      RightAlignScaled(f_SR_48K.data(), produced, f_SCBuf.data(), f_SCSamples);
      source = f_SCBuf.data();
    }
  } else {
    throw EVaqAudioError(UStr(u"Resample Mode{1}"));
  }
  if (f_Muted.load()) source = f_SCZero.data();
  f_LastPlayBlock = Now();
  const int32_t result = WriteCardBlock(source);
  if (result != kPaNoError && result != kPaOutputUnderflowed) {
    PlayWriteFailed(result);
    return;
  }
  OverflowCheck(result);
  FirePlayMax(f_SoundMax1, AMODE_PLAY);
}

void TVaqAudioPA::PlayWriteFailed(int32_t aCode) {
  ReportError(u"Pa_WriteStream: " + PaText(aCode));
  const bool muted = f_Muted.load();
  const TVaqAudioMode mode = Mode();
  // The queued blocks are kept for the reopened stream; they go only when none can be opened.
  StreamClose(false);
  FirePlayMax(kAudioMaxSilenceOrStop, mode);
  if (!LookupPlayDevice()) ReportNoPlayDevice();
  StreamOpen(false, AMODE_PLAY, muted);
  f_SoundMax1 = kAudioMaxSilenceOrStop;
  if (f_Handle.load() == nullptr) {
    EmptyQueue();
    f_PlayBufferEmpty.store(true);
    f_SoundMax1 |= kAudioMaxQueued;
  }
  FirePlayMax(f_SoundMax1, mode);
}

void TVaqAudioPA::OverflowCheck(int32_t aResult) {
  if (aResult != kPaInputOverflowed && aResult != kPaOutputUnderflowed) return;
  if (++f_OverflowedCounter < 2) return;
  f_OverflowedCounter = 0;
  ReportWarning(UStr(aResult == kPaInputOverflowed ? u"read overflowed (system too slow?)"
                                                   : u"write underflowed (system too slow?)"));
}

// ---- Without a stream ------------------------------------------------------------------------------

void TVaqAudioPA::IdleWait() {
  const TVaqAudioMode mode = Mode();
  int32_t factor = 1;
  {
    std::lock_guard<std::mutex> lock(f_SetLock);
    if (mode == AMODE_CAPT || mode == AMODE_CAPT_BACK) factor = f_CaptFactor;
    if (mode == AMODE_PLAY) factor = f_PlayFactor;
  }
  factor = std::clamp(factor, 1, kAudioMaxFactor);
  const TKwaTick32 period = mode == AMODE_STOP
                                ? kAudioStopIdleTicks
                                : static_cast<TKwaTick32>(factor * kAudioBlockTicks);
  while (!Terminated()) {
    const TKwaTick32 phase = TickDiff(f_AudioStartCommandTick, Now()) % period;
    if (f_WWake->WaitFor(period - phase) != wr_Timeout) return;
    // Our choice: a mode changed without a request (a start that found no device) ends the wait,
    // so that the next one runs with the period and the events of the new mode. An open stream
    // ends it too: the loop serves it.
    if (Mode() != mode || f_Handle.load() != nullptr) return;
    const TKwaTick32 elapsed = TickDiff(f_AudioStartCommandTick, Now());
    if (elapsed < period) continue;
    if (mode != AMODE_PLAY) {
      if (mode == AMODE_STOP) {
        FireAudioAlive();
      } else {
        FireCaptMax(0, mode);
      }
      f_AudioStartCommandTick += period * (elapsed / period);
      continue;
    }
    // Playing without a device: the queued blocks are drained at 40 ms each, as a card would
    // play them. Our choice: the clock advances over the whole stretch, drained or not. Time in
    // which the queue was empty is not banked, so blocks that arrive after a silence are drained
    // at real time, not all at once.
    const TKwaTick32 due = elapsed / kAudioBlockTicks;
    TKwaPoolBufferPtr pulled[kIdleDrainPull];
    TKwaTick32 drained = 0;
    while (drained < due) {
      const int32_t ask =
          static_cast<int32_t>(std::min<TKwaTick32>(due - drained, kIdleDrainPull));
      const int32_t got = f_Ptrs->PullDataArray(pulled, ask);
      if (got == 0) break;
      for (int32_t i = 0; i < got; ++i) pulled[i].reset();
      drained += static_cast<TKwaTick32>(got);
      f_AudioIdleBlockCount += got;
      while (f_AudioIdleBlockCount >= factor) {
        f_AudioIdleBlockCount -= factor;
        FirePlayMax(0, AMODE_PLAY);
      }
    }
    f_AudioStartCommandTick += due * kAudioBlockTicks;
    if (drained == 0 && f_Ptrs->Count() == 0) {
      f_PlayBufferEmpty.store(true);
      FirePlayMax(kAudioMaxQueued, AMODE_PLAY);
    }
  }
}
