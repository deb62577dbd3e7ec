// Converter throughput for the block sizes the audio engine uses: 40 ms at the card rate to
// 8000 Hz (capture) and back (playback); and the cost of opening, copying and closing a stream.
//
// The comparison: our windowed-sinc converter (MEDIUM = normal quality, SUPER = high quality)
// against libsamplerate's SINC_FASTEST (the engine's HIGH) and SINC_MEDIUM_QUALITY, 48000 to
// 8000 Hz and back, in 40 ms blocks through one open stream. Beside each speed stands the worst
// stop-band attenuation of that converter, measured once with swept tones (see StopBandDb). The
// summary at the end gives each converter's time per block as a ratio to SINC_FASTEST of the
// same run, and whether ours meets the goal: at least as fast as SINC_FASTEST at no less
// attenuation.

#include "audio/srcbind.hpp"
#include "resample/resample.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

namespace {

// ---- The converters ----------------------------------------------------------------------------

// libsamplerate's converter type of its medium-quality sinc (the engine itself does not use it).
constexpr int32_t kSrcSincMediumQuality = 1;

enum TConverterKind { ckOursMedium, ckOursSuper, ckSrcFastest, ckSrcMedium, ckCount };

const char* KindName(TConverterKind aKind) {
  switch (aKind) {
    case ckOursMedium: return "ours MEDIUM";
    case ckOursSuper: return "ours SUPER";
    case ckSrcFastest: return "SRC_SINC_FASTEST";
    default: return "SRC_SINC_MEDIUM_QUALITY";
  }
}

// One open conversion stream at a fixed ratio, fed one block at a time.
class TConverter {
 public:
  virtual ~TConverter() = default;
  // Converts the whole input block; returns the output count, -1 on an error.
  virtual int Process(const float* aIn, int aCount, float* aOut, int aRoom) = 0;
};

class TOursConverter : public TConverter {
 public:
  TOursConverter(bool aHighQuality, double aRatio) : fRatio(aRatio) {
    if (kwa_resample_open(aHighQuality ? 1 : 0, aRatio, aRatio, &fHandle) != KWA_RESAMPLE_OK)
      fHandle = nullptr;
  }
  ~TOursConverter() override {
    if (fHandle != nullptr) kwa_resample_close(&fHandle);
  }
  bool Ok() const { return fHandle != nullptr; }
  int Process(const float* aIn, int aCount, float* aOut, int aRoom) override {
    int used = 0, status = 0;
    const int n =
        kwa_resample_process(fHandle, fRatio, aIn, aCount, 0, &used, aOut, aRoom, &status);
    return status == KWA_RESAMPLE_OK && used == aCount ? n : -1;
  }

 private:
  void* fHandle = nullptr;
  double fRatio;
};

class TSrcConverter : public TConverter {
 public:
  TSrcConverter(int32_t aType, double aRatio) : fRatio(aRatio) {
    int32_t error = 0;
    fState = SrcNew(aType, 1, error);
  }
  ~TSrcConverter() override { SrcFree(fState); }
  bool Ok() const { return fState != nullptr; }
  int Process(const float* aIn, int aCount, float* aOut, int aRoom) override {
    src_set_data(&fData, fRatio, aIn, aOut, aCount, aRoom, 0);
    if (SrcProcess(fState, fData) != 0) return -1;
    int used = 0, generated = 0;
    src_get_data(&fData, &used, &generated);
    return used == aCount ? generated : -1;
  }

 private:
  void* fState = nullptr;
  TSrcDataRoom fData{};
  double fRatio;
};

std::unique_ptr<TConverter> MakeConverter(TConverterKind aKind, double aRatio) {
  switch (aKind) {
    case ckOursMedium:
    case ckOursSuper: {
      auto c = std::make_unique<TOursConverter>(aKind == ckOursSuper, aRatio);
      if (!c->Ok()) return nullptr;
      return c;
    }
    default: {
      auto c = std::make_unique<TSrcConverter>(
          aKind == ckSrcFastest ? kSrcSincFastest : kSrcSincMediumQuality, aRatio);
      if (!c->Ok()) return nullptr;
      return c;
    }
  }
}

// ---- Stop-band attenuation ---------------------------------------------------------------------

// The voice band of the 8000 Hz side ends at 3400 Hz. Down conversion: a tone at or above
// 8000 - 3400 = 4600 Hz of the card side would alias into it, so the stop band is 4600 Hz up to
// the card side's Nyquist frequency. Up conversion: the images of the voice band lie at 4600 Hz
// and above on the card side.
constexpr double kVoiceBandTop = 3400.0;
constexpr double kStopBandStart = 8000.0 - kVoiceBandTop;
constexpr double kTestAmplitude = 0.5;

struct TSineFit {
  double amplitude = 0;
  double residualRms = 0;
};

// Least-squares fit of a sine of the frequency (cycles per sample) to v: its amplitude and the
// RMS of what the fit leaves.
TSineFit FitSine(const std::vector<float>& v, double aCycles) {
  const double w = 2.0 * std::numbers::pi * aCycles;
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (std::size_t k = 0; k < v.size(); ++k) {
    const double s = std::sin(w * k), c = std::cos(w * k);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += v[k] * s;
    yc += v[k] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double sum = 0;
  for (std::size_t k = 0; k < v.size(); ++k) {
    const double r = v[k] - a * std::sin(w * k) - b * std::cos(w * k);
    sum += r * r;
  }
  return {std::hypot(a, b), std::sqrt(sum / static_cast<double>(v.size()))};
}

double Rms(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(v.size()));
}

// A tone of one second and a fifth through a fresh converter in 40 ms blocks; the output after
// the first fifth of a second (the filter's start) is returned. Empty on a converter error.
std::vector<float> ConvertTone(TConverterKind aKind, int aInRate, int aOutRate, double aFreq) {
  const double ratio = static_cast<double>(aOutRate) / aInRate;
  auto conv = MakeConverter(aKind, ratio);
  if (!conv) return {};
  const int inBlock = aInRate / 25, outRoom = aOutRate / 25 + 64;
  std::vector<float> in(static_cast<std::size_t>(inBlock)), out(static_cast<std::size_t>(outRoom));
  std::vector<float> result;
  const int blocks = 30;
  for (int b = 0; b < blocks; ++b) {
    for (int k = 0; k < inBlock; ++k) {
      const double t = static_cast<double>(b * inBlock + k) / aInRate;
      in[static_cast<std::size_t>(k)] =
          static_cast<float>(kTestAmplitude * std::sin(2.0 * std::numbers::pi * aFreq * t));
    }
    const int n = conv->Process(in.data(), inBlock, out.data(), outRoom);
    if (n < 0) return {};
    if (b >= 5) result.insert(result.end(), out.begin(), out.begin() + n);
  }
  return result;
}

// The worst (smallest) stop-band attenuation in dB, relative to the converter's own gain in the
// voice band. Down conversion: tones from 4600 Hz to the input's Nyquist frequency in 100 Hz
// steps; the whole output of such a tone is alias. Up conversion: tones from 100 to 3400 Hz in
// 100 Hz steps; what the output holds besides the tone is image. NaN on a converter error.
double StopBandDb(TConverterKind aKind, int aInRate, int aOutRate) {
  double worst = INFINITY;
  if (aOutRate < aInRate) {
    const std::vector<float> ref = ConvertTone(aKind, aInRate, aOutRate, 1000.0);
    if (ref.empty()) return NAN;
    const double passRms = FitSine(ref, 1000.0 / aOutRate).amplitude / std::numbers::sqrt2;
    for (double f = kStopBandStart; f < aInRate / 2.0; f += 100.0) {
      const std::vector<float> out = ConvertTone(aKind, aInRate, aOutRate, f);
      if (out.empty()) return NAN;
      worst = std::min(worst, 20.0 * std::log10(passRms / std::max(Rms(out), 1e-30)));
    }
  } else {
    for (double f = 100.0; f <= kVoiceBandTop; f += 100.0) {
      const std::vector<float> out = ConvertTone(aKind, aInRate, aOutRate, f);
      if (out.empty()) return NAN;
      const TSineFit fit = FitSine(out, f / aOutRate);
      worst = std::min(worst, 20.0 * std::log10(fit.amplitude / std::numbers::sqrt2 /
                                                std::max(fit.residualRms, 1e-30)));
    }
  }
  return worst;
}

// Measured once per converter and direction.
double CachedStopBandDb(TConverterKind aKind, int aInRate, int aOutRate) {
  static std::map<std::tuple<int, int, int>, double> cache;
  const auto key = std::make_tuple(static_cast<int>(aKind), aInRate, aOutRate);
  const auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  return cache[key] = StopBandDb(aKind, aInRate, aOutRate);
}

// ---- The compared benchmarks -------------------------------------------------------------------

// Steady state: one stream, one 40 ms block per iteration.
void ConvertBlocks(benchmark::State& state, TConverterKind aKind, int aInRate, int aOutRate) {
  const double ratio = static_cast<double>(aOutRate) / aInRate;
  auto conv = MakeConverter(aKind, ratio);
  if (!conv) {
    state.SkipWithError("open failed");
    return;
  }
  const int inBlock = aInRate / 25, outRoom = aOutRate / 25 + 64;
  std::vector<float> in(static_cast<std::size_t>(inBlock));
  for (int i = 0; i < inBlock; ++i) in[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  std::vector<float> out(static_cast<std::size_t>(outRoom));
  // The filter's start is not steady state.
  for (int b = 0; b < 10; ++b) conv->Process(in.data(), inBlock, out.data(), outRoom);
  for (auto _ : state) {
    const int n = conv->Process(in.data(), inBlock, out.data(), outRoom);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());  // blocks
  state.counters["stop_dB"] = CachedStopBandDb(aKind, aInRate, aOutRate);
}

struct TDirection {
  int inRate;
  int outRate;
};
constexpr TDirection kDirections[] = {{48000, 8000}, {8000, 48000}};

std::string CompareName(TConverterKind aKind, const TDirection& aDir) {
  std::string kind = KindName(aKind);
  std::replace(kind.begin(), kind.end(), ' ', '_');
  return "Compare/" + std::to_string(aDir.inRate) + "to" + std::to_string(aDir.outRate) + "/" +
         kind;
}

// ---- The engine's other rates, and stream handling ---------------------------------------------

void Convert(benchmark::State& state, int inRate, int outRate) {
  const bool hq = state.range(0) != 0;
  const double factor = static_cast<double>(outRate) / inRate;
  void* h = nullptr;
  if (kwa_resample_open(hq ? 1 : 0, factor, factor, &h) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  const int inCount = inRate / 25;
  std::vector<float> in(static_cast<std::size_t>(inCount));
  for (int i = 0; i < inCount; ++i) in[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  std::vector<float> out(static_cast<std::size_t>(outRate / 25 + 64));
  for (auto _ : state) {
    int used = 0, status = 0;
    const int n = kwa_resample_process(h, factor, in.data(), inCount, 0, &used, out.data(),
                                       static_cast<int>(out.size()), &status);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * inCount);
  kwa_resample_close(&h);
}

void BM_Capture48kTo8k(benchmark::State& state) { Convert(state, 48000, 8000); }
void BM_Capture44kTo8k(benchmark::State& state) { Convert(state, 44100, 8000); }
void BM_Play8kTo48k(benchmark::State& state) { Convert(state, 8000, 48000); }
void BM_Play8kTo44k(benchmark::State& state) { Convert(state, 8000, 44100); }

// Opening and closing a stream, as the audio engine does whenever a device is opened.
void BM_OpenClose(benchmark::State& state) {
  const int hq = static_cast<int>(state.range(0));
  const double factor = 8000.0 / 48000.0;
  for (auto _ : state) {
    void* h = nullptr;
    if (kwa_resample_open(hq, factor, factor, &h) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(h);
    kwa_resample_close(&h);
  }
}

// Copying a running stream and closing the copy.
void BM_DupClose(benchmark::State& state) {
  const int hq = static_cast<int>(state.range(0));
  const double factor = 8000.0 / 48000.0;
  void* h = nullptr;
  if (kwa_resample_open(hq, factor, factor, &h) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    void* copy = nullptr;
    if (kwa_resample_dup(h, &copy) != 0) {
      state.SkipWithError("dup failed");
      break;
    }
    benchmark::DoNotOptimize(copy);
    kwa_resample_close(&copy);
  }
  kwa_resample_close(&h);
}

// ---- The summary -------------------------------------------------------------------------------

// The console report, keeping the processor time per iteration of every run for the summary.
// Processor time, not wall time: the converters run single-threaded, and the ratio must not
// depend on what else the machine does meanwhile.
class TSummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    for (const Run& r : aRuns) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      fSeconds[r.benchmark_name()] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
    }
    ConsoleReporter::ReportRuns(aRuns);
  }
  // Seconds per iteration; 0 when the benchmark did not run.
  double Seconds(const std::string& aName) const {
    const auto it = fSeconds.find(aName);
    return it == fSeconds.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> fSeconds;
};

void PrintSummary(const TSummaryReporter& aReport) {
  std::printf("\nResampling in 40 ms blocks through one open stream (steady state)\n");
  std::printf("stop band: down, tones from %.0f Hz to the input's Nyquist frequency (they alias\n"
              "into the 0..%.0f Hz voice band); up, the images of 100..%.0f Hz tones. The worst\n"
              "tone counts, in dB below the voice-band level.\n\n",
              kStopBandStart, kVoiceBandTop, kVoiceBandTop);
  std::printf("%-14s %-24s %12s %14s %14s\n", "direction", "converter", "CPU us/block",
              "x FASTEST", "stop band dB");
  bool anyRun = false;
  for (const TDirection& dir : kDirections) {
    const double peer = aReport.Seconds(CompareName(ckSrcFastest, dir));
    for (int k = 0; k < ckCount; ++k) {
      const auto kind = static_cast<TConverterKind>(k);
      const double s = aReport.Seconds(CompareName(kind, dir));
      if (s <= 0) continue;
      anyRun = true;
      const std::string direction =
          std::to_string(dir.inRate) + "->" + std::to_string(dir.outRate);
      std::printf("%-14s %-24s %12.2f %14.2f %14.1f\n", direction.c_str(), KindName(kind),
                  s * 1e6, peer > 0 ? s / peer : NAN,
                  CachedStopBandDb(kind, dir.inRate, dir.outRate));
    }
  }
  if (!anyRun) return;
  std::printf("\nGoal: ours at least as fast as SRC_SINC_FASTEST at no less stop-band "
              "attenuation.\n");
  for (const TDirection& dir : kDirections) {
    const double peer = aReport.Seconds(CompareName(ckSrcFastest, dir));
    const double peerDb = CachedStopBandDb(ckSrcFastest, dir.inRate, dir.outRate);
    for (TConverterKind kind : {ckOursMedium, ckOursSuper}) {
      const double s = aReport.Seconds(CompareName(kind, dir));
      if (s <= 0 || peer <= 0) continue;
      const double db = CachedStopBandDb(kind, dir.inRate, dir.outRate);
      const bool fast = s <= peer, deep = db >= peerDb;
      std::printf("  %d->%d %-11s: time %.2fx (%s), attenuation %.1f dB against %.1f dB (%s): "
                  "%s\n",
                  dir.inRate, dir.outRate, KindName(kind), s / peer, fast ? "met" : "not met", db,
                  peerDb, deep ? "met" : "not met", fast && deep ? "GOAL MET" : "goal not met");
    }
  }
}

}  // namespace

BENCHMARK(BM_Capture48kTo8k)->Arg(0)->Arg(1);
BENCHMARK(BM_Capture44kTo8k)->Arg(0)->Arg(1);
BENCHMARK(BM_Play8kTo48k)->Arg(0)->Arg(1);
BENCHMARK(BM_Play8kTo44k)->Arg(0)->Arg(1);
BENCHMARK(BM_OpenClose)->Arg(0)->Arg(1);
BENCHMARK(BM_DupClose)->Arg(0)->Arg(1);

int main(int argc, char** argv) {
  for (const TDirection& dir : kDirections) {
    for (int k = 0; k < ckCount; ++k) {
      const auto kind = static_cast<TConverterKind>(k);
      benchmark::RegisterBenchmark(CompareName(kind, dir).c_str(), ConvertBlocks, kind,
                                   dir.inRate, dir.outRate);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
