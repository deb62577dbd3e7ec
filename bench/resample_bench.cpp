// Converter throughput for the block sizes the audio engine uses: 40 ms at the card rate to
// 8000 Hz (capture) and back (playback); and the cost of opening, copying and closing a stream.

#include "resample/resample.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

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

}  // namespace

BENCHMARK(BM_Capture48kTo8k)->Arg(0)->Arg(1);
BENCHMARK(BM_Capture44kTo8k)->Arg(0)->Arg(1);
BENCHMARK(BM_Play8kTo48k)->Arg(0)->Arg(1);
BENCHMARK(BM_Play8kTo44k)->Arg(0)->Arg(1);
BENCHMARK(BM_OpenClose)->Arg(0)->Arg(1);
BENCHMARK(BM_DupClose)->Arg(0)->Arg(1);
