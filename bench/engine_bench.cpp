// The audio engine's full-duplex path at a 48000 Hz card rate: CPU time per second of audio of the
// engine, against the sum of its kernels timed alone in the same run.
//
// Engine rows: the engine runs on the fake audio library of the audio tests, unpaced (reads and
// writes return at once), factor 2, DTMF decoding on.
//  - capture (CAPT): the bench thread takes the 8000 Hz blocks from the engine's queue, runs the
//    capture filter chain on each (high-pass filter and gain control, as the manager does) and
//    gives them back to the pool;
//  - playback (PLAY): the bench thread takes blocks of 8000 Hz audio from the pool, runs the play
//    filter chain on each and hands them to the engine, which converts and writes them.
// One iteration is one second of audio (25 blocks); the time is the process's CPU time, engine
// thread and bench thread together, so the CPU column of these rows reads as CPU time per second
// of audio. The summary divides by the audio the bench thread actually took or gave.
//
// Unpaced, the engine would run as fast as it can whether or not the bench thread keeps up: in
// capture it would drop what the bench thread has not yet taken, in playback it would write
// silence while the queue is empty, and either would be CPU time for no audio. So the two threads
// hand over through a gate: the engine waits (in its level event, after a card block) while the
// queue holds enough, and the bench thread waits while there is nothing to take or no room to
// give. Waiting costs no CPU; the hand-overs themselves (a few per card block at most) are part of
// what the engine costs. The rows report the deepest capture queue (at most the 25 blocks the
// engine keeps, or blocks were lost) and the card blocks of silence written for want of blocks
// while timed (0): a row that breaks either does not count.
//
// Kernel rows: per 40 ms block the same work without the engine: the converter 48000 -> 8000 Hz
// (the one the quality opens, with the 16-bit to float conversions around it as the engine does
// them: sample formats are the converter's work, not the engine's), the peak, the DTMF decoder's
// WriteI, the filter chain, the converter 8000 -> 48000 Hz. One iteration is again 25 blocks.
//
// The summary sums the kernels of each direction (capture: down, peak, DTMF, filter chain;
// playback: filter chain, peak, up) and gives engine / kernels per direction and for full duplex,
// against the goal: the engine adds no more than half again to its kernels (ratio <= 1.5).

#include "audio/dtmf.hpp"
#include "audio/engine.hpp"
#include "audio/hpf_agc.hpp"
#include "audio/srcbind.hpp"
#include "filter_chain.hpp"
#include "resample/resample.hpp"
#include "tests/audio/fake_palib.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/setup.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int32_t kCardRate = 48000;
constexpr int32_t kFactor = 2;
constexpr int32_t kBlocksPerSecond = 1000 / kAudioBlockTicks;         // 25
constexpr int32_t kCardBlockSamples = kCardRate / kBlocksPerSecond;  // 1920
constexpr int32_t kPullMax = TKwaPoolFifo::kPullChunk;

// ---- The sound -------------------------------------------------------------------------------

// One second of a voice-like sound at aRate: three tones in the voice band under a syllable
// envelope of 3 Hz, peaks near a quarter of full scale. Whole numbers of periods in a second, so
// the table repeats without a seam and the card side and the 8000 Hz side hold the same sound.
std::vector<int16_t> SoundTable(int32_t aRate) {
  std::vector<int16_t> table(static_cast<std::size_t>(aRate));
  const double pi = std::numbers::pi;
  for (int32_t k = 0; k < aRate; ++k) {
    const double t = static_cast<double>(k) / aRate;
    const double envelope = 0.25 + 0.75 * std::fabs(std::sin(3.0 * pi * t));
    const double v = 4000.0 * std::sin(2 * pi * 310 * t) + 2500.0 * std::sin(2 * pi * 1120 * t) +
                     1500.0 * std::sin(2 * pi * 2270 * t);
    table[static_cast<std::size_t>(k)] = static_cast<int16_t>(std::lround(envelope * v));
  }
  return table;
}

const std::vector<int16_t>& CardSound() {
  static const std::vector<int16_t> table = SoundTable(kCardRate);
  return table;
}
const std::vector<int16_t>& VoiceSound() {
  static const std::vector<int16_t> table = SoundTable(8000);
  return table;
}

// aCount samples of the table from position aFrom on, wrapping at its end.
void CopyFromTable(const std::vector<int16_t>& aTable, int64_t aFrom, int16_t* aOut,
                   int32_t aCount) {
  const auto size = static_cast<int64_t>(aTable.size());
  int64_t at = aFrom % size;
  while (aCount > 0) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(aCount, size - at));
    std::memcpy(aOut, aTable.data() + at, sizeof(int16_t) * static_cast<std::size_t>(n));
    aOut += n;
    aCount -= n;
    at = 0;
  }
}

// ---- The engine on the unpaced fake library ----------------------------------------------------

// The hand-over between the engine thread and the bench thread (see the header comment). While
// open, nobody waits. It is opened before the stream stops, so that the stop request never waits
// for an engine thread that waits at the gate.
class TGate {
 public:
  // Wakes the waiters after the queue changed. Taking the lock first means a waiter is either
  // still before its check (and sees the change) or already waiting (and is woken).
  void Notify() {
    { std::lock_guard<std::mutex> lock(f_Lock); }
    f_Cond.notify_all();
  }
  // Waits until aReady holds or the gate is open.
  template <class F>
  void Wait(F aReady) {
    std::unique_lock<std::mutex> lock(f_Lock);
    f_Cond.wait(lock, [&] { return f_Open || aReady(); });
  }
  // For good: every wait returns at once from now on.
  void Open() {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      f_Open = true;
    }
    f_Cond.notify_all();
  }

 private:
  std::mutex f_Lock;
  std::condition_variable f_Cond;
  bool f_Open = false;
};

// Capture: the bench thread is woken once this many blocks wait, and the engine waits while the
// queue holds kCaptFull (well below the 25 blocks it keeps, so that none is ever dropped).
constexpr int32_t kCaptWake = 8;
constexpr int32_t kCaptFull = 16;
// Playback: the bench thread tops the queue up to kPlayFull once it has fallen to kPlayLow (below
// the play buffer limit, so that none is cut); the engine waits while less than a card block is
// queued.
constexpr int32_t kPlayLow = 16;
constexpr int32_t kPlayFull = 32;
// Blocks the engine runs before the timing starts (the converter's start is not steady state).
constexpr int32_t kWarmUpBlocks = 2 * kBlocksPerSecond;

class TEngineRig {
 public:
  TEngineRig(bool aCapt, TVaqAudioConvertQuality aQuality) {
    lib->Devices = {TFakeDevice{"ALSA", "card", 1, 1}};
    lib->RecordWrites = false;  // long runs: nothing kept, nothing allocated
    lib->Source = [](int64_t aFrame, int16_t* aBuf, uint32_t aFrames) {
      CopyFromTable(CardSound(), aFrame, aBuf, static_cast<int32_t>(aFrames));
    };
    TVaqAudioParams params;
    params.CaptDeviceName = u"ALSA:card";
    params.PlayDeviceName = u"ALSA:card";
    params.CaptSampleRate = kCardRate;
    params.PlaySampleRate = kCardRate;
    params.aud_CaptFactor = kFactor;
    params.aud_PlayFactor = kFactor;
    params.CaptQuality = aQuality;
    params.PlayQuality = aQuality;
    params.aud_CaptDTMFEnabled = true;
    params.aud_PlayBufferLimitTime = 3000;
    engine = TVaqAudioPA::Create(0, u"", &pool, params, [this](TVaqAudioPA& e) {
      e.Events().OnCaptMax = [this](uint32_t, TVaqAudioMode) {
        const int32_t queued = Queued();
        if (queued > maxQueued.load()) maxQueued.store(queued);
        if (queued >= kCaptWake) gate.Notify();
        gate.Wait([this] { return Queued() < kCaptFull; });
      };
      e.Events().OnPlayMax = [this](uint32_t aMax, TVaqAudioMode) {
        const uint32_t marker = aMax & ~kAudioLevelMask;
        if (marker == kAudioMaxEmpty || marker == kAudioMaxEmptyOver) dry.fetch_add(1);
        if (Queued() <= kPlayLow) gate.Notify();
        gate.Wait([this] { return Queued() >= kFactor; });
      };
      // An error or a warning spoils the row; the gate opens so that nobody waits for audio that
      // may not come.
      e.Events().OnError = [this](const UStr&) {
        errors.fetch_add(1);
        gate.Open();
      };
      e.Events().OnWarning = [this](const UStr&) {
        errors.fetch_add(1);
        gate.Open();
      };
    }, lib);
    if (aCapt)
      engine->CaptStart();
    else
      engine->PlayStart(0, 3000, false);
  }
  ~TEngineRig() {
    gate.Open();
    if (engine->IsCapt()) engine->CaptStop();
    if (engine->IsPlay()) engine->PlayStop();
    engine.reset();
  }

  int32_t Queued() const { return engine->CanGetBlocks(); }
  // The stream runs at the card rate in card blocks of kFactor blocks: the row measures that.
  bool RunsAsMeant() {
    auto lock = lib->Lock();
    return engine->IsOpened() && lib->LastRate == kCardRate &&
           lib->LastFrames == static_cast<uint32_t>(kFactor * kCardBlockSamples);
  }

  // Takes aBlocks captured blocks (or a few more: what is there is taken at once), runs the
  // filter chain on each and gives them back; the count taken.
  [[nodiscard]] int64_t TakeCaptured(int64_t aBlocks) {
    int64_t taken = 0;
    while (taken < aBlocks && errors.load() == 0) {
      gate.Wait([this] { return Queued() >= kCaptWake; });
      TKwaPoolBufferPtr blocks[kPullMax];
      const int32_t n = engine->Ptrs().PullDataArray(blocks, kPullMax);
      if (n > 0) gate.Notify();
      void* raw[kPullMax];
      for (int32_t i = 0; i < n; ++i) {
        chain.Run(static_cast<int16_t*>(blocks[i].get()));
        raw[i] = blocks[i].release();
      }
      if (n > 0) (void)pool.ReturnBufferArrayToPool(raw, n);
      taken += n;
    }
    return taken;
  }

  // Gives aBlocks blocks of the sound, each through the filter chain, to playback; the count
  // given.
  [[nodiscard]] int64_t GivePlayed(int64_t aBlocks) {
    int64_t given = 0;
    while (given < aBlocks && errors.load() == 0) {
      gate.Wait([this] { return Queued() <= kPlayLow; });
      const auto want =
          static_cast<int32_t>(std::min<int64_t>(kPlayFull - Queued(), aBlocks - given));
      if (want <= 0) continue;
      void* raw[kPlayFull];
      const int32_t n = pool.GetBufferArrayFromPool(raw, want);
      for (int32_t i = 0; i < n; ++i) {
        auto* block = static_cast<int16_t*>(raw[i]);
        CopyFromTable(VoiceSound(), f_VoiceAt, block, kAudioBlockSamples8K);
        f_VoiceAt += kAudioBlockSamples8K;
        chain.Run(block);
      }
      engine->PlayPCMArray(raw, n);
      gate.Notify();
      given += n;
      if (n == 0) break;  // the pool is empty (it holds many more than ever travel)
    }
    return given;
  }

  TKwaPoolBuffers pool{kAudioBlockBytes8K, 750};
  std::shared_ptr<TFakeAudioLibrary> lib = std::make_shared<TFakeAudioLibrary>();
  TGate gate;
  TFilterChain chain;
  // The most blocks queued after a capture step (written by the engine thread alone, reset by
  // the bench thread when the timing starts). The engine keeps kAudioCaptKeepBlocks and drops
  // older ones at its next step; at or below that nothing was lost.
  std::atomic<int32_t> maxQueued{0};
  std::atomic<int64_t> dry{0};       // card blocks of silence written for want of blocks
  std::atomic<int32_t> errors{0};
  TVaqAudioPA::TPtr engine;

 private:
  int64_t f_VoiceAt = 0;
};

void BM_EngineCapture(benchmark::State& state, TVaqAudioConvertQuality aQuality) {
  TEngineRig rig(true, aQuality);
  if (!rig.RunsAsMeant()) {
    state.SkipWithError("the stream did not open as meant");
    return;
  }
  int64_t taken = rig.TakeCaptured(kWarmUpBlocks);
  const int64_t takenBefore = taken;
  rig.maxQueued.store(0);  // the row is about the timed blocks
  int64_t due = taken;
  for (auto _ : state) {
    due += kBlocksPerSecond;
    if (taken < due) taken += rig.TakeCaptured(due - taken);
    if (rig.errors.load() != 0) {
      state.SkipWithError("the engine reported an error");
      break;
    }
  }
  state.counters["audio_s"] = static_cast<double>(taken - takenBefore) / kBlocksPerSecond;
  state.counters["max_queued"] = rig.maxQueued.load();
}

void BM_EnginePlay(benchmark::State& state, TVaqAudioConvertQuality aQuality) {
  TEngineRig rig(false, aQuality);
  if (!rig.RunsAsMeant()) {
    state.SkipWithError("the stream did not open as meant");
    return;
  }
  (void)rig.GivePlayed(kWarmUpBlocks);
  const int64_t dryBefore = rig.dry.load();
  int64_t given = 0;
  for (auto _ : state) {
    given += rig.GivePlayed(kBlocksPerSecond);
    if (rig.errors.load() != 0) {
      state.SkipWithError("the engine reported an error");
      break;
    }
  }
  const int64_t dry = rig.dry.load() - dryBefore;
  state.counters["audio_s"] = static_cast<double>(given) / kBlocksPerSecond;
  state.counters["dry"] = static_cast<double>(dry);
}

// ---- The kernels alone -------------------------------------------------------------------------

// Converted samples at the end of the block, zeros in front (the converter's start), as the engine
// places them.
void RightAlign(const float* aIn, int32_t aCount, int16_t* rOut, int32_t aRoom, bool aScaled) {
  std::fill_n(rOut, aRoom - aCount, int16_t{0});
  if (aScaled)
    FloatToPcmScaled(aIn, rOut + aRoom - aCount, aCount);
  else
    FloatToPcmRound(aIn, rOut + aRoom - aCount, aCount);
}

// One converter direction for 40 ms blocks of 16-bit samples, opened as the engine opens it for the
// quality: SUPER the windowed-sinc converter in high quality, HIGH libsamplerate's SINC_FASTEST
// (whose unused input is offered again with the next block, as the engine does).
class TBlockConverter {
 public:
  TBlockConverter(TVaqAudioConvertQuality aQuality, int32_t aInCount, int32_t aOutCount)
      : f_Ratio(static_cast<double>(aOutCount) / aInCount), f_InCount(aInCount),
        f_OutCount(aOutCount), f_In(static_cast<std::size_t>(aInCount + kCarryRoom)),
        f_Out(static_cast<std::size_t>(aOutCount)) {
    if (aQuality == acq_SUPER) {
      if (kwa_resample_open(1, f_Ratio, f_Ratio, &f_Handle) != KWA_RESAMPLE_OK) f_Handle = nullptr;
    } else {
      int32_t error = 0;
      f_State = SrcNew(kSrcSincFastest, 1, error);
    }
  }
  ~TBlockConverter() {
    if (f_Handle != nullptr) kwa_resample_close(&f_Handle);
    SrcFree(f_State);
  }
  TBlockConverter(const TBlockConverter&) = delete;
  TBlockConverter& operator=(const TBlockConverter&) = delete;

  bool Ok() const { return f_Handle != nullptr || f_State != nullptr; }

  // One block in, one block out; false on a converter error.
  [[nodiscard]] bool Convert(const int16_t* aIn, int16_t* aOut) {
    if (f_Handle != nullptr) {
      PcmToFloat(aIn, f_In.data(), f_InCount);
      int used = 0, status = 0;
      const int produced = kwa_resample_process(f_Handle, f_Ratio, f_In.data(), f_InCount, 0,
                                                &used, f_Out.data(), f_OutCount, &status);
      if (status != KWA_RESAMPLE_OK || used != f_InCount || produced > f_OutCount) return false;
      RightAlign(f_Out.data(), produced, aOut, f_OutCount, false);
      return true;
    }
    SrcShortToFloat(aIn, f_In.data() + f_Carry, f_InCount);
    const int32_t total = f_Carry + f_InCount;
    (void)src_set_data(&f_Data, f_Ratio, f_In.data(), f_Out.data(), total, f_OutCount, 0);
    if (SrcProcess(f_State, f_Data) != 0) return false;
    int used = 0, produced = 0;
    (void)src_get_data(&f_Data, &used, &produced);
    const int32_t left = total - used;
    if (left < 0 || left > kCarryRoom || produced > f_OutCount) return false;
    if (left > 0)
      std::memmove(f_In.data(), f_In.data() + used, sizeof(float) * static_cast<std::size_t>(left));
    f_Carry = left;
    RightAlign(f_Out.data(), produced, aOut, f_OutCount, true);
    return true;
  }

 private:
  static constexpr int32_t kCarryRoom = 64;
  double f_Ratio;
  int32_t f_InCount;
  int32_t f_OutCount;
  std::vector<float> f_In;
  std::vector<float> f_Out;
  void* f_Handle = nullptr;
  void* f_State = nullptr;
  TSrcDataRoom f_Data{};
  int32_t f_Carry = 0;
};

// Runs aBlock on 40 ms blocks cut from aSound, kBlocksPerSecond per iteration, after a warm-up.
// aBlock gets the block to work on (its own copy: it may change it) and says whether it worked.
template <class F>
void RunBlocks(benchmark::State& state, const std::vector<int16_t>& aSound, int32_t aBlockSamples,
               F aBlock) {
  std::vector<int16_t> block(static_cast<std::size_t>(aBlockSamples));
  int64_t at = 0;
  auto one = [&] {
    CopyFromTable(aSound, at, block.data(), aBlockSamples);
    at += aBlockSamples;
    return aBlock(block.data());
  };
  for (int32_t i = 0; i < kWarmUpBlocks; ++i) {
    if (!one()) {
      state.SkipWithError("kernel failed");
      return;
    }
  }
  for (auto _ : state) {
    for (int32_t i = 0; i < kBlocksPerSecond; ++i) {
      if (!one()) {
        state.SkipWithError("kernel failed");
        return;
      }
    }
    benchmark::ClobberMemory();
  }
}

// The copy of the block out of the sound table is part of every kernel row; it costs a few
// hundred bytes of memcpy against thousands of multiply-adds, and the engine rows copy their
// blocks too (the fake card's source, the bench thread's blocks).
void BM_KernelDown(benchmark::State& state, TVaqAudioConvertQuality aQuality) {
  TBlockConverter conv(aQuality, kCardBlockSamples, kAudioBlockSamples8K);
  if (!conv.Ok()) {
    state.SkipWithError("converter open failed");
    return;
  }
  std::array<int16_t, kAudioBlockSamples8K> out{};
  RunBlocks(state, CardSound(), kCardBlockSamples,
            [&](int16_t* aBlock) { return conv.Convert(aBlock, out.data()); });
}

void BM_KernelUp(benchmark::State& state, TVaqAudioConvertQuality aQuality) {
  TBlockConverter conv(aQuality, kAudioBlockSamples8K, kCardBlockSamples);
  if (!conv.Ok()) {
    state.SkipWithError("converter open failed");
    return;
  }
  std::vector<int16_t> out(static_cast<std::size_t>(kCardBlockSamples));
  RunBlocks(state, VoiceSound(), kAudioBlockSamples8K,
            [&](int16_t* aBlock) { return conv.Convert(aBlock, out.data()); });
}

void BM_KernelPeak(benchmark::State& state) {
  RunBlocks(state, VoiceSound(), kAudioBlockSamples8K, [](int16_t* aBlock) {
    benchmark::DoNotOptimize(VaqPeakAmplitude(aBlock, kAudioBlockSamples8K));
    return true;
  });
}

void BM_KernelDtmf(benchmark::State& state) {
  // The engine's decoder settings with the configuration's defaults.
  const TVaqAudioParams defaults;
  unaDspDTMFDecoder decoder;
  decoder.SetSilenceThreshold(NormalizeDtmfSilenceThreshold(defaults.CaptDTMFSilenceThreshold));
  decoder.SetQualityThreshold(NormalizeDtmfQualityThreshold(defaults.CaptDTMFQualityThreshold));
  decoder.SetFactor(NormalizeDtmfFactor(defaults.CaptDTMFFactor));
  RunBlocks(state, VoiceSound(), kAudioBlockSamples8K, [&](int16_t* aBlock) {
    decoder.WriteI(aBlock, kAudioBlockSamples8K);
    return true;
  });
}

void BM_KernelFilterChain(benchmark::State& state) {
  TFilterChain chain;
  RunBlocks(state, VoiceSound(), kAudioBlockSamples8K, [&](int16_t* aBlock) {
    chain.Run(aBlock);
    return true;
  });
}

// ---- Names -------------------------------------------------------------------------------------

struct TQualityRow {
  TVaqAudioConvertQuality quality;
  const char* name;
  const char* converter;
};
constexpr TQualityRow kQualities[] = {
    {acq_SUPER, "SUPER", "windowed sinc, high quality"},
    {acq_HIGH, "HIGH", "libsamplerate SINC_FASTEST"},
};

std::string EngineName(const char* aDirection, const TQualityRow& aRow) {
  return std::string("Engine/") + aDirection + "/" + aRow.name;
}
std::string KernelName(const char* aKernel, const char* aQuality = nullptr) {
  return std::string("Kernel/") + aKernel + (aQuality ? std::string("/") + aQuality : "");
}

// ---- The summary -------------------------------------------------------------------------------

// The console report, keeping for the summary each run's CPU seconds per second of audio.
class TSummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    for (const Run& r : aRuns) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      // An engine row: its own count of audio; a kernel row: one second per iteration.
      double audioSeconds = static_cast<double>(r.iterations);
      const auto it = r.counters.find("audio_s");
      if (it != r.counters.end()) audioSeconds = it->second.value;
      const auto queued = r.counters.find("max_queued");
      const auto dry = r.counters.find("dry");
      const bool clean =
          (queued == r.counters.end() || queued->second.value <= kAudioCaptKeepBlocks) &&
          (dry == r.counters.end() || dry->second.value == 0);
      if (audioSeconds > 0 && clean)
        fPerAudioSecond[r.run_name.function_name] = r.cpu_accumulated_time / audioSeconds;
    }
    ConsoleReporter::ReportRuns(aRuns);
  }
  // CPU seconds per second of audio; NaN when the row did not run or did not count.
  double Get(const std::string& aName) const {
    const auto it = fPerAudioSecond.find(aName);
    return it == fPerAudioSecond.end() ? NAN : it->second;
  }

 private:
  std::map<std::string, double> fPerAudioSecond;
};

constexpr double kGoalRatio = 1.5;

void PrintSummary(const TSummaryReporter& aReport) {
  std::printf("\nAudio engine, full duplex at %d Hz, factor %d, DTMF on, filter chain on both "
              "directions\n",
              kCardRate, kFactor);
  std::printf("CPU seconds per second of audio (engine rows: process CPU, engine thread and "
              "bench thread)\n\n");
  std::printf("%-8s %-12s %12s %12s %16s\n", "quality", "direction", "engine", "kernels",
              "engine/kernels");
  const double peak = aReport.Get(KernelName("Peak"));
  const double dtmf = aReport.Get(KernelName("DtmfWriteI"));
  const double filter = aReport.Get(KernelName("FilterChain"));
  std::vector<std::string> verdicts;
  for (const TQualityRow& q : kQualities) {
    const double captEngine = aReport.Get(EngineName("Capture", q));
    const double playEngine = aReport.Get(EngineName("Play", q));
    const double captKernels = aReport.Get(KernelName("Down", q.name)) + peak + dtmf + filter;
    const double playKernels = filter + peak + aReport.Get(KernelName("Up", q.name));
    const struct {
      const char* direction;
      double engine;
      double kernels;
    } rows[] = {{"capture", captEngine, captKernels},
                {"playback", playEngine, playKernels},
                {"full duplex", captEngine + playEngine, captKernels + playKernels}};
    for (const auto& row : rows)
      std::printf("%-8s %-12s %12.6f %12.6f %16.2f\n", q.name, row.direction, row.engine,
                  row.kernels, row.engine / row.kernels);
    const double ratio = rows[2].engine / rows[2].kernels;
    char line[200];
    std::snprintf(line, sizeof line, "  %-5s (%s): full duplex %.2f: %s", q.name, q.converter,
                  ratio,
                  std::isnan(ratio)        ? "not measured (a row failed, lost blocks or ran dry)"
                  : ratio <= kGoalRatio    ? "GOAL MET"
                                           : "goal not met");
    verdicts.emplace_back(line);
  }
  std::printf("\nKernels alone, CPU seconds per second of audio: peak %.6f, DTMF WriteI %.6f, "
              "filter chain %.6f\n",
              peak, dtmf, filter);
  for (const TQualityRow& q : kQualities)
    std::printf("  %-5s 48000->8000 %.6f, 8000->48000 %.6f\n", q.name,
                aReport.Get(KernelName("Down", q.name)), aReport.Get(KernelName("Up", q.name)));
  std::printf("\nGoal: the engine adds no more than half again to its kernels "
              "(engine / kernels <= %.1f)\n",
              kGoalRatio);
  for (const std::string& v : verdicts) std::printf("%s\n", v.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  for (const TQualityRow& q : kQualities) {
    benchmark::RegisterBenchmark(EngineName("Capture", q).c_str(), BM_EngineCapture, q.quality)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->MinTime(1.0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(EngineName("Play", q).c_str(), BM_EnginePlay, q.quality)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->MinTime(1.0)
        ->Unit(benchmark::kMillisecond);
  }
  for (const TQualityRow& q : kQualities) {
    benchmark::RegisterBenchmark(KernelName("Down", q.name).c_str(), BM_KernelDown, q.quality)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(KernelName("Up", q.name).c_str(), BM_KernelUp, q.quality)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark(KernelName("Peak").c_str(), BM_KernelPeak)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(KernelName("DtmfWriteI").c_str(), BM_KernelDtmf)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(KernelName("FilterChain").c_str(), BM_KernelFilterChain)
      ->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
