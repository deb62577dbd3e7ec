// The audio engine: the thread that owns the sound card.
//
// It captures from one input device or plays to one output device, never both at once, and
// exchanges audio with the rest of the client in 40 ms blocks of 320 16-bit samples at 8000 Hz
// (pool buffers of the client's pool). The card may run at another rate; the engine converts.
//
// Two sides:
//  - the public side (engine.cpp) runs in the controlling thread (the manager's): it changes the
//    mode, checks that a change is allowed, hands hardware work to the engine thread through five
//    request flags and waits for the answer with a time-out;
//  - the engine thread (engine_thread.cpp) serves the requests, opens and closes the one stream,
//    and while a stream is open runs the blocking read or write loop; without a stream it sleeps
//    in an idle wait that keeps the level events and the playback queue moving in real time.
// Blocks travel in one queue of pool buffers (f_Ptrs) that serves capture (engine to caller) and
// playback (caller to engine).
//
// Sharing. The mode, the request flags and the flags both sides read are atomics. The settings the
// thread uses to open a stream are written by the controlling thread under f_SetLock and read by
// the thread under it; the capture gain is an atomic; the DTMF decoder is used under f_DtmfLock.
// The audio runtime (device lists, library calls) is used under f_ARTLock; the blocking read and
// write of the open stream run outside every lock. Events are assigned before the thread starts
// (in the before-start callback) and are not changed afterwards.
//
// Lifetime. An engine is made by Create and released by its deleter. When the thread does not
// stop in time, the engine is never freed under it: OnDead fires, the thread is left running with
// the whole engine (the audio library included) and frees it itself should it ever end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/audiort.hpp"
#include "audio/dtmf.hpp"
#include "audio/palib.hpp"
#include "audio/srcbind.hpp"
#include "base/fifo.hpp"
#include "base/pool.hpp"
#include "base/tick.hpp"
#include "base/types.hpp"
#include "base/waiter.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/setup.hpp"

// ---- Geometry ------------------------------------------------------------------------------------

inline constexpr int32_t kAudioBlockSamples8K = 320;  // one 40 ms block at 8000 Hz
inline constexpr int32_t kAudioBlockBytes8K = 640;
inline constexpr int32_t kAudioBlockTicks = 40;
inline constexpr int32_t kAudioMaxFactor = 5;
inline constexpr int32_t kAudioMaxRate = 192000;
inline constexpr int32_t kAudioMaxBlockSamples = kAudioMaxRate / 25;  // 7680
// Blocks kept queued while capturing (one second of history).
inline constexpr int32_t kAudioCaptKeepBlocks = 25;
// Block capacity of the engine's queue.
inline constexpr int32_t kAudioQueueBlockCapacity = 250;
// Request waits.
inline constexpr TKwaTick32 kAudioStartWaitTicks = 1500;
inline constexpr TKwaTick32 kAudioStopWaitExtraTicks = 1500;
// Destruction: poll period and limit of the wait for the thread.
inline constexpr TKwaTick32 kAudioDestroyPollTicks = 30;
inline constexpr TKwaTick32 kAudioDestroyWaitTicks = 2000;
// Idle period in STOP.
inline constexpr TKwaTick32 kAudioStopIdleTicks = 150;

// The card rates a stream may open with.
inline constexpr std::array<int32_t, 14> kAudioCardRates = {
    8000, 11025, 12000, 16000, 22050, 24000, 32000, 36000, 44100, 48000, 88200, 96000, 176400,
    192000};
bool IsAcceptedCardRate(int32_t aRate);

// ---- Level values --------------------------------------------------------------------------------
// Bits 0..23 of a level value carry the peak; the bits above are markers.
inline constexpr uint32_t kAudioLevelMask = 0x00FFFFFF;
inline constexpr uint32_t kAudioMaxQueued = 0x1000000;        // capt: queued; play: restart/dry
inline constexpr uint32_t kAudioMaxSilenceOrStop = 0x4000000; // start silence, stop, reopen
inline constexpr uint32_t kAudioMaxReopenFailed = 0x5000000;  // reopen after a write error failed
inline constexpr uint32_t kAudioMaxEmpty = 0x20000000;        // queue empty: silence written
inline constexpr uint32_t kAudioMaxEmptyOver = 0x21000000;    // ... and the detector time passed

// The largest absolute sample among aCount samples, at most 32767; 0 for a count <= 0.
int32_t VaqPeakAmplitude(const int16_t* aSamples, int32_t aCount);

// ---- Requests ------------------------------------------------------------------------------------

enum TVaqAudioWakeFlagTypes : uint8_t {
  awf_StartCapt,
  awf_StartCaptBack,
  awf_StartPlay,
  awf_StopCapt,
  awf_StopPlay,
};
inline constexpr int32_t kAudioWakeFlagCount = 5;

struct TVaqAudioPASkippedBlocksInfo {
  int32_t SkippedWithLimit = 0;
  int32_t SkippedWithOverflow = 0;
};

// ---- Events --------------------------------------------------------------------------------------

class TVaqAudioPA;

using TVaqEventAudioError = std::function<void(const UStr& aText)>;
using TVaqEventWarningText = std::function<void(const UStr& aText)>;
using TVaqEventAudioInfo = std::function<void(const UStr& aText)>;
using TVaqEventDebug = std::function<void(const UStr& aText)>;
using TVaqEventNotify = std::function<void()>;
using TVaqEventDtmfTone = std::function<void(char aDtmf)>;
using TVaqEventAudioSoundMax = std::function<void(uint32_t aMaxFlags, TVaqAudioMode aMode)>;
using TVaqEventSoundStarted = std::function<void(bool aCapt, TVaqAudioMode aMode)>;
using TVaqEventSoundStopped = std::function<void(TVaqAudioMode aMode)>;
using TVaqEventBufferPoolUnderflow = std::function<void(int32_t aAsked, int32_t aGot)>;
using TVaqEventAudioReinitAudioLibrary = std::function<void()>;
// Called once by the constructor, before the thread runs, to wire the events.
using TVaqEventAudioBeforeStartThread = std::function<void(TVaqAudioPA& aEngine)>;

// The engine's events. Each is called only when assigned, except OnAudioAlive, OnCaptMax and
// OnPlayMax, which the owner always assigns (an unassigned one is skipped all the same).
struct TVaqAudioPAEvents {
  TVaqEventAudioError OnError;  // unassigned: the engine raises EVaqAudioError with the text
  TVaqEventWarningText OnWarning;
  TVaqEventNotify OnAudioAlive;
  TVaqEventAudioInfo OnInfo;
  TVaqEventDebug OnDebug;
  TVaqEventDtmfTone OnDtmfTone;
  TVaqEventAudioSoundMax OnPlayMax;
  TVaqEventAudioSoundMax OnCaptMax;
  TVaqEventSoundStarted OnStreamStarted;
  TVaqEventSoundStopped OnStreamStopped;
  TVaqEventNotify OnPlayFactorChanged;
  TVaqEventBufferPoolUnderflow OnBufferPoolUnderflow;
  TVaqEventNotify OnDead;
  TVaqEventAudioReinitAudioLibrary OnReinitAudioLibrary;
};

// An error the engine reports with no OnError assigned.
class EVaqAudioError : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// ---- The engine ------------------------------------------------------------------------------------

class TVaqAudioPA {
 public:
  // Releases an engine (see Lifetime above).
  struct TDeleter {
    void operator()(TVaqAudioPA* aEngine) const noexcept;
  };
  using TPtr = std::unique_ptr<TVaqAudioPA, TDeleter>;

  // Builds the engine and starts its thread last. aAudioFlags bit 0 switches DTMF decoding off.
  // The audio runtime starts the library (its errors propagate as EPortAudioException). aPool is
  // borrowed and outlives the engine. aLibrary: the audio library (the process's PortAudio unless
  // a test hands its own).
  static TPtr Create(uint32_t aAudioFlags, UView aCatchStderrFileName, TKwaPoolBuffers* aPool,
                     const TVaqAudioParams& pParams,
                     const TVaqEventAudioBeforeStartThread& aOnBeforeStartThread,
                     std::shared_ptr<IVaqAudioLibrary> aLibrary = VaqPortAudioLibrary());

  TVaqAudioPA(const TVaqAudioPA&) = delete;
  TVaqAudioPA& operator=(const TVaqAudioPA&) = delete;

  // ---- Events (assign in the before-start callback only) -----------------------------------------
  TVaqAudioPAEvents& Events() { return f_Ev; }
  // Replaces the clock every decision of the engine reads (tests). Before-start callback only.
  void SetGetTickForTest(std::function<TKwaTick32()> aGetTick) { f_GetTick = std::move(aGetTick); }

  // ---- Operations (one controlling thread) -----------------------------------------------------
  void CaptStart();
  void CaptStartBack();
  void CaptStop();
  void PlayStart(int32_t aSilenceTime, int32_t aPlayBuffer_LimitTime, bool aMuted);
  void PlayStop();
  void Stop_Audio();
  void ClearBuf();
  // Hands aCount block pointers (pool buffers of 640 bytes) to playback; the engine owns them in
  // every case (dropped ones go back to the pool).
  void PlayPCMArray(void* const* aPointers, int32_t aCount);
  void SkipExtraBlocks();
  int32_t CanGetBlocks() const { return f_Ptrs->Count(); }
  int32_t CanPutBlocks() const { return INT32_MAX; }
  TVaqAudioPASkippedBlocksInfo GetSkippedBlocksInfo();
  void CaptParams(const TVaqAudioParams& pParams);
  void PlayParams(const TVaqAudioParams& pParams);
  void RefreshDevicesNamesList();
  void GetDevicesNamesListIn(TDeviceNamesList& rList);
  void GetDevicesNamesListOut(TDeviceNamesList& rList);
  void ForceAbortThread();
  void PutDtmfTone(char aDtmf);

  bool IsCapt() const;
  bool IsCaptBack() const;
  bool IsStop() const;
  bool IsCaptOrCaptBack() const;
  bool IsOpened() const { return f_Handle.load() != nullptr; }
  bool IsPlay() const { return Mode() == AMODE_PLAY; }
  bool IsPlayingSound() const;

  int32_t BlocksFactorCapt(int32_t aTicks) const;
  int32_t BlocksFactorPlaySCBlocks(int32_t aTicks) const;
  int32_t BlocksFactorPlaySCTime(int32_t aTicks) const;
  int32_t BlocksTimeFactorPlaySC(int32_t aSCBlocks) const;
  int32_t BlocksTimeFactorCaptSC(int32_t aSCBlocks) const;

  // ---- Properties ------------------------------------------------------------------------------
  TVaqAudioMode Mode() const { return static_cast<TVaqAudioMode>(f_Mode.load()); }
  TPaStreamHandle Handle() const { return f_Handle.load(); }
  TKwaPoolFifo& Ptrs() { return *f_Ptrs; }
  bool AudioThreadIsStopped() const { return f_AudioThreadIsStopped.load(); }
  bool AudioThreadIsRunning() const { return f_AudioThreadIsRunning.load(); }
  int32_t DeviceIdx() const { return f_DeviceIdx.load(); }

  bool Muted() const { return f_Muted.load(); }
  void SetMuted(bool aValue) { f_Muted.store(aValue); }
  float CaptGainK() const { return f_CaptGainK.load(); }
  void SetCaptGainK(float aValue) { f_CaptGainK.store(aValue); }
  float PlayGainK() const { return f_PlayGainK.load(); }
  void SetPlayGainK(float aValue) { f_PlayGainK.store(aValue); }

  void SetPlayBufferLimitTime(int32_t aMs);  // kept as (ms + 20) div 40 blocks
  int32_t PreCaptureBlocks() const { return f_PreCapturedBlocks.load(); }
  int32_t PreCapturedTime() const { return f_PreCapturedBlocks.load() * kAudioBlockTicks; }
  void SetPreCapturedTime(int32_t aMs);       // NormalizePreCapturedTime, then blocks
  int32_t CaptMaxTime() const { return f_CaptMaxTime_Blocks * kAudioBlockTicks; }
  void SetCaptMaxTime(int32_t aMs);           // 0..3000 ms, (ms + 20) div 40 blocks
  int32_t ThreadPriority() const { return f_ThreadPriority; }
  void SetThreadPriority(int32_t aValue);     // NormalizeAudioThreadPriority; 0..3

  bool CaptDTMFEnabled() const { return f_CaptDtmfEnabled.load(); }
  void SetCaptDTMFEnabled(bool aValue);  // forced false by audio flag bit 0; a change resets
  int32_t CaptDtmfSilenceThreshold();
  void SetCaptDtmfSilenceThreshold(int32_t aValue);
  int32_t CaptDtmfQualityThreshold();
  void SetCaptDtmfQualityThreshold(int32_t aValue);
  int32_t CaptDtmfFactor();
  void SetCaptDtmfFactor(int32_t aValue);

  bool Dead() const { return f_Dead.load(); }
  void SetDead(bool aValue);  // true: empties the queue and aborts an open stream

  // The restart family: an unchanged value does nothing; a change while the stream runs restarts.
  TVaqAudioConvertQuality CaptQuality() const;
  void SetCaptQuality(TVaqAudioConvertQuality aValue);
  TVaqAudioConvertQuality PlayQuality() const;
  void SetPlayQuality(TVaqAudioConvertQuality aValue);
  int32_t CaptFactor() const;
  void SetCaptFactor(int32_t aValue);
  int32_t PlayFactor() const;
  void SetPlayFactor(int32_t aValue);
  int32_t CaptSampleRate() const;
  void SetCaptSampleRate(int32_t aValue);
  int32_t PlaySampleRate() const;
  void SetPlaySampleRate(int32_t aValue);
  UStr CaptDeviceName() const;
  void SetCaptDeviceName(UView aValue);
  UStr PlayDeviceName() const;
  void SetPlayDeviceName(UView aValue);

 private:
  TVaqAudioPA(uint32_t aAudioFlags, UView aCatchStderrFileName, TKwaPoolBuffers* aPool,
              const TVaqAudioParams& pParams,
              const TVaqEventAudioBeforeStartThread& aOnBeforeStartThread,
              std::shared_ptr<IVaqAudioLibrary> aLibrary);
  ~TVaqAudioPA();
  // The deleter's work: stop the thread, then free or leave the engine to its thread.
  void Release() noexcept;
  // The body of the thread: Execute, then the end of the thread's share in the engine's lifetime.
  void ThreadBody();
  // True once the engine was released while its thread still ran: the owner is gone, so no event
  // may reach it any more.
  bool Silenced() const { return f_EndState.load() == 1; }

  // ---- Shared helpers (engine.cpp) -------------------------------------------------------------
  TKwaTick32 Now() const { return f_GetTick ? f_GetTick() : GetTick(); }
  // Reports an error text: OnError, or EVaqAudioError when none is assigned.
  void ReportError(const UStr& aText);
  void ReportWarning(const UStr& aText);
  // Sets the flag, interrupts the thread and waits for the answer; a time-out sets Dead, empties
  // the queue and reports "<name>: timeout: <ms>". True when answered in time.
  bool Request(TVaqAudioWakeFlagTypes aFlag);
  // The answer of the thread to a served request.
  void Answer() { f_WRet->SetInterrupt(); }
  // Device lookups: set f_DeviceIdx (re-creating the runtime first when ReinitAudioEngine is set
  // and no stream is open); true when a device was found.
  bool LookupCaptDevice();
  bool LookupPlayDevice();
  // Report the missing device by its case.
  void ReportNoCaptDevice();
  void ReportNoPlayDevice();
  void ApplyCaptFields(const TVaqAudioParams& pParams);
  void ApplyPlayFields(const TVaqAudioParams& pParams);
  void RestartCapt(const std::function<void()>& aStore);
  void RestartPlay(const std::function<void()>& aStore, bool aPlayMaxBeforeStore);
  // Every event goes out through these (nothing reaches an owner that released the engine).
  void FirePlayMax(uint32_t aMaxFlags, TVaqAudioMode aMode);
  void FireCaptMax(uint32_t aMaxFlags, TVaqAudioMode aMode);
  void FireAudioAlive();
  void FireStreamStarted(bool aCapt, TVaqAudioMode aMode);
  void FireStreamStopped(TVaqAudioMode aMode);
  void FireBufferPoolUnderflow(int32_t aAsked, int32_t aGot);
  // Re-creates the audio runtime when ReinitAudioEngine is set and no stream is open (f_ARTLock
  // held). A runtime that cannot start again is reported and left absent (f_ART nullptr) until the
  // next lookup tries again; no device is found meanwhile.
  void ReinitRuntimeLocked();
  // The device index of a name by the lookups in their order; -1 when none matches.
  int32_t FindDeviceLocked(bool aCapt, const UStr& aName);
  void EmptyQueue() { f_Ptrs->Clear(); }

  // ---- The thread (engine_thread.cpp) ------------------------------------------------------------
  void Execute();
  void ServeRequests();
  void StreamOpen(bool aCapt, TVaqAudioMode aMode, bool aMuted);
  void StreamStop();
  void StreamAbort();
  void ResamplerClose();
  void CaptureStep();
  void PlaybackStep();
  // Writes one card block of silence (through the converter when it runs); the write result.
  int32_t WriteSilence(bool aFirst);
  int32_t WriteCardBlock(const int16_t* aSamples);
  void IdleWait();
  void PlayWriteFailed(int32_t aCode);
  // Aborts and closes the open stream; aEmptyQueue false keeps the queued blocks (a reopen after a
  // read or write error loses nothing).
  void StreamClose(bool aEmptyQueue);
  // Opens the converter of the quality for the stream's ratio (8000 Hz: none).
  void ResamplerOpen(TVaqAudioConvertQuality aQuality, double aRatio);
  // One libsamplerate call over f_SR_Carry + aNewCount samples of f_SR_In into aOut (room aRoom);
  // the library's error code, rGenerated the samples produced. Keeps the unused input.
  [[nodiscard]] int32_t SrcConvert(int32_t aNewCount, float* aOut, int32_t aRoom,
                                   int32_t& rGenerated);
  // The library's text of an error code (under f_ARTLock).
  UStr PaText(int32_t aCode);
  // Counts a read overflow or write underflow; every second one warns.
  void OverflowCheck(int32_t aResult);
  bool StopPlayPending() const { return f_Flags[awf_StopPlay].load(); }
  bool AnyRequestPending() const;
  bool Terminated() const { return f_Terminated.load(); }

  // ---- Borrowed and owned parts ----------------------------------------------------------------
  TKwaPoolBuffers* e_Pool;
  std::unique_ptr<TVaqAudioRT> f_ART;  // under f_ARTLock; nullptr while a restart failed
  std::mutex f_ARTLock;
  std::shared_ptr<IVaqAudioLibrary> f_Lib;
  UStr f_CatchStderrFileName;
  std::unique_ptr<TKwaPoolFifo> f_Ptrs;
  std::unique_ptr<TWaiter2Base> f_WWake;  // the thread sleeps on it
  std::unique_ptr<TWaiter2Base> f_WRet;   // the caller waits on it for an answer
  std::unique_ptr<unaDspDTMFDecoder> f_Dtmf;  // under f_DtmfLock
  std::mutex f_DtmfLock;
  TVaqAudioPAEvents f_Ev;
  std::function<TKwaTick32()> f_GetTick;

  // ---- Conversion buffers and converter (engine thread only) ---------------------------------------
  std::array<float, kAudioMaxFactor * kAudioBlockSamples8K> f_SR_8K{};
  std::array<float, kAudioMaxFactor * kAudioMaxBlockSamples> f_SR_48K{};
  std::array<int16_t, kAudioMaxFactor * kAudioBlockSamples8K> f_SCBuf8K{};
  std::array<int16_t, kAudioMaxFactor * kAudioMaxBlockSamples> f_SCBuf{};
  std::array<int16_t, kAudioMaxFactor * kAudioMaxBlockSamples> f_SCZero{};
  std::array<void*, kAudioMaxFactor> f_SCPtrs{};
  void* f_SR_State = nullptr;
  TSrcDataRoom f_SR_Data{};
  void* f_RS_Handle = nullptr;
  double f_SR_K = 1.0;
  int32_t f_SR_Q = 0;
  TVaqResampleAlgorithm f_SR_A = resa_NONE;
  // libsamplerate input: what the last call left unused (f_SR_Carry samples), then the new ones.
  // Its converters may leave a few input samples of a call unused; they are offered again with the
  // next call, so no sample is dropped and the output keeps its full length.
  static constexpr int32_t kSrcCarryRoom = 64;
  std::array<float, kAudioMaxFactor * kAudioMaxBlockSamples + kSrcCarryRoom> f_SR_In{};
  int32_t f_SR_Carry = 0;

  // ---- Stream geometry (engine thread only) ----------------------------------------------------
  TKwaTick32 f_SCTicks = 0;
  int32_t f_SCSamplesPerBlock = 0;
  int32_t f_SCBlocks = 0;
  int32_t f_SCBytes = 0;
  int32_t f_SCSamples = 0;
  int32_t f_SCSamples8K = 0;
  int32_t f_SCBytes8K = 0;
  int32_t f_StreamRate = 0;           // card rate of the open stream
  bool f_StreamCapt = false;          // the open stream captures
  TVaqAudioConvertQuality f_StreamQuality = acq_SUPER;
  uint32_t f_SoundMax1 = 0;
  int32_t f_WorkStartSilentSCBlocks = 0;
  TKwaTick32 f_LastPlayBlock = 0;
  TKwaTick32 f_DetectorTicks = 0;
  TKwaTick32 f_AudioStartCommandTick = 0;
  int32_t f_AudioIdleBlockCount = 0;
  int32_t f_OverflowedCounter = 0;
  TPaStreamParamsRec f_Params;

  // ---- Shared between the two sides ------------------------------------------------------------
  std::atomic<TPaStreamHandle> f_Handle{nullptr};
  std::atomic<int32_t> f_DeviceIdx{-1};
  std::atomic<uint8_t> f_Mode{AMODE_STOP};
  std::array<std::atomic<bool>, kAudioWakeFlagCount> f_Flags{};
  std::atomic<bool> f_PlayBufferEmpty{true};
  std::atomic<bool> f_Muted{false};
  std::atomic<bool> f_StartPlay_Muted{false};
  std::atomic<bool> f_Dead{false};
  std::atomic<bool> f_Terminated{false};
  std::atomic<bool> f_AudioThreadIsStopped{false};
  std::atomic<bool> f_AudioThreadIsRunning{false};
  std::atomic<TKwaTick32> f_LatencyTicks{0};
  std::atomic<float> f_CaptGainK{1.0f};
  std::atomic<float> f_PlayGainK{1.0f};
  std::atomic<bool> f_CaptDtmfEnabled{false};
  std::atomic<int32_t> f_PreCapturedBlocks{0};
  std::atomic<int32_t> f_StartSilentSCBlocks{0};

  // ---- Settings (written by the controlling thread under f_SetLock, read by both) ----------------
  mutable std::mutex f_SetLock;
  UStr f_CaptDeviceName;
  UStr f_PlayDeviceName;
  int32_t f_CaptSampleRate = 44100;
  int32_t f_PlaySampleRate = 44100;
  TVaqAudioConvertQuality f_CaptQuality = acq_SUPER;
  TVaqAudioConvertQuality f_PlayQuality = acq_SUPER;
  int32_t f_CaptFactor = 2;
  int32_t f_PlayFactor = 2;
  bool f_OutDelayLatency = true;
  int32_t f_OutDelayConst = 1;

  // ---- Controlling thread only -------------------------------------------------------------------
  uint32_t f_AudioFlags = 0;
  bool f_ReinitAudioEngine = false;
  int32_t f_CaptMaxTime_Blocks = 0;
  int32_t f_ThreadPriority = 3;
  int32_t f_PlayBufferLimitCorrectionBlocks = 0;
  int32_t f_PlayBufferLimitBlocks = 0;
  int32_t f_SkipBlocksCounter = 0;
  std::mutex f_SkipLock;  // the two skip counters: reset by the thread, read by the caller
  int32_t f_SkippedBlocksWithLimit = 0;
  int32_t f_SkippedBlocksWithOverflow = 0;

  // ---- Thread and lifetime -----------------------------------------------------------------------
  std::thread f_Thread;
  // 0 owned; 1 released while the thread still ran (the thread frees the engine); 2 thread ended.
  std::atomic<int32_t> f_EndState{0};
};
