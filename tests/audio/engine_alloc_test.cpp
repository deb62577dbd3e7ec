// The engine allocates nothing per card block once it runs: capture and playback in steady state
// are checked with a counting allocator (every operator new of the process is counted while the
// window is open).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "audio/engine.hpp"
#include "fake_palib.hpp"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<int64_t> gAllocations{0};
}  // namespace

// The replacement pair allocates with malloc and frees with free; GCC cannot see that they pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t aSize) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
  if (void* p = std::malloc(aSize == 0 ? 1 : aSize)) return p;
  throw std::bad_alloc();
}
void operator delete(void* aPtr) noexcept { std::free(aPtr); }
void operator delete(void* aPtr, std::size_t) noexcept { std::free(aPtr); }
#pragma GCC diagnostic pop

namespace {

// Counts the allocations of the whole process over aMs milliseconds, while aTick runs in the test
// thread every millisecond.
template <class F>
int64_t CountFor(int32_t aMs, F aTick) {
  gAllocations.store(0);
  gCounting.store(true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
  while (std::chrono::steady_clock::now() < end) {
    aTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  gCounting.store(false);
  return gAllocations.load();
}

struct Rig {
  explicit Rig(int32_t aRate, TVaqAudioConvertQuality aQuality) {
    lib->Devices = {TFakeDevice{"ALSA", "card", 1, 1}};
    lib->RecordWrites = false;
    lib->Source = [](int64_t aFrame, int16_t* aBuf, uint32_t aFrames) {
      for (uint32_t i = 0; i < aFrames; ++i)
        aBuf[i] = static_cast<int16_t>(((aFrame + i) % 48) * 500 - 12000);
    };
    params.CaptDeviceName = u"ALSA:card";
    params.PlayDeviceName = u"ALSA:card";
    params.CaptSampleRate = aRate;
    params.PlaySampleRate = aRate;
    params.CaptQuality = aQuality;
    params.PlayQuality = aQuality;
    params.aud_CaptDTMFEnabled = true;
    params.aud_PlayBufferLimitTime = 3000;
    engine = TVaqAudioPA::Create(0, u"", &pool, params, [this](TVaqAudioPA& e) {
      e.Events().OnCaptMax = [this](uint32_t, TVaqAudioMode) { ++levels; };
      e.Events().OnPlayMax = [this](uint32_t, TVaqAudioMode) { ++levels; };
      e.Events().OnError = [this](const UStr&) { ++errors; };
    }, lib);
  }
  ~Rig() { engine.reset(); }

  TKwaPoolBuffers pool{640, 750};
  std::shared_ptr<TFakeAudioLibrary> lib = std::make_shared<TFakeAudioLibrary>();
  TVaqAudioParams params;
  TVaqAudioPA::TPtr engine;
  std::atomic<int64_t> levels{0};
  std::atomic<int32_t> errors{0};
};

class EngineAllocation : public ::testing::TestWithParam<std::tuple<int32_t, int>> {};

TEST_P(EngineAllocation, NoAllocationPerBlockInSteadyState) {
  const auto [rate, quality] = GetParam();
  Rig rig(rate, static_cast<TVaqAudioConvertQuality>(quality));
  void* blocks[64];

  // Capture, the caller pulling what arrives.
  rig.engine->CaptStart();
  ASSERT_TRUE(rig.lib->WaitUntil([&] { return rig.lib->Reads >= 20; }, 5000));
  auto drain = [&] {
    TKwaPoolBufferPtr b[16];
    while (rig.engine->Ptrs().PullDataArray(b, 16) > 0) {
      for (auto& p : b) p.reset();
    }
  };
  drain();
  const int64_t levelsBefore = rig.levels.load();
  EXPECT_EQ(CountFor(300, drain), 0);
  EXPECT_GT(rig.levels.load() - levelsBefore, 20);  // it did run meanwhile
  rig.engine->CaptStop();

  // Playback, the caller keeping the queue fed.
  rig.engine->PlayStart(0, 3000, false);
  auto feed = [&] {
    const int32_t want = 8 - rig.engine->CanGetBlocks();
    if (want <= 0) return;
    const int32_t n = rig.pool.GetBufferArrayFromPool(blocks, want);
    for (int32_t i = 0; i < n; ++i) std::memset(blocks[i], 0x11, 640);
    rig.engine->PlayPCMArray(blocks, n);
  };
  for (int i = 0; i < 50; ++i) feed();
  ASSERT_TRUE(rig.lib->WaitUntil([&] { return rig.lib->Writes >= 20; }, 5000));
  const int64_t writesBefore = [&] { auto l = rig.lib->Lock(); return int64_t{rig.lib->Writes}; }();
  EXPECT_EQ(CountFor(300, feed), 0);
  const int64_t writesAfter = [&] { auto l = rig.lib->Lock(); return int64_t{rig.lib->Writes}; }();
  EXPECT_GT(writesAfter - writesBefore, 20);
  rig.engine->PlayStop();
  EXPECT_EQ(rig.errors.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(RatesAndConverters, EngineAllocation,
                         ::testing::Values(std::make_tuple(8000, int{acq_SUPER}),
                                           std::make_tuple(48000, int{acq_SUPER}),
                                           std::make_tuple(48000, int{acq_MEDIUM}),
                                           std::make_tuple(48000, int{acq_HIGH}),
                                           std::make_tuple(44100, int{acq_LOW})));

}  // namespace
