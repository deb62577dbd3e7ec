// The audio engine's thread: stream geometry, conversion both ways at every quality, the level
// values and markers, overflow warnings, read and write failures, the idle wait without a device
// and the stop that comes while a block is on its way. The engine runs its real thread over the
// fake audio library (no card); where a decision depends on time its clock is injected.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.hpp"
#include "fake_palib.hpp"
#include "support/soundcard.hpp"

namespace {

constexpr int32_t kPoolCount = 750;
constexpr double kPi = 3.14159265358979323846;
constexpr double kToneHz = 1000.0;
constexpr double kToneAmp = 10000.0;

// A 1 kHz tone at aRate; the phase offset keeps samples off zero, so that every crossing is a
// change of sign.
int16_t ToneSample(int64_t aFrame, int32_t aRate) {
  return static_cast<int16_t>(
      std::lround(kToneAmp * std::sin(2 * kPi * kToneHz * double(aFrame) / aRate + 0.3)));
}

// The longest run of zero samples: a tone has none (its samples never sit on zero), so a run
// inside it is a gap, such as a block the converter did not fill.
size_t LongestZeroRun(const std::vector<int16_t>& aSamples, size_t aFrom, size_t aTo) {
  size_t longest = 0, run = 0;
  for (size_t i = aFrom; i < aTo; ++i) {
    run = aSamples[i] == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// The frequency and the RMS level of the samples aFrom..aTo.
double ToneFrequency(const std::vector<int16_t>& aSamples, size_t aFrom, size_t aTo,
                     int32_t aRate) {
  return testsupport::ZeroCrossingFrequency(aSamples.data() + aFrom, aTo - aFrom, aRate);
}
double Rms(const std::vector<int16_t>& aSamples, size_t aFrom, size_t aTo) {
  return testsupport::RmsLevel(aSamples.data() + aFrom, aTo - aFrom);
}

// Waits up to aMs for aPredicate.
bool Eventually(const std::function<bool()>& aPredicate, int32_t aMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
  while (!aPredicate()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void SleepMs(int32_t aMs) { std::this_thread::sleep_for(std::chrono::milliseconds(aMs)); }

bool IsLevel(uint32_t aMax) { return aMax <= kAudioLevelMask; }

// An engine over a fake library with one device "ALSA:card" for both directions, and what it
// reported. Hooks run in the engine thread.
class EngineThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NewLibrary();
    params.CaptDeviceName = u"ALSA:card";
    params.PlayDeviceName = u"ALSA:card";
    params.CaptSampleRate = 8000;
    params.PlaySampleRate = 8000;
    params.aud_CaptFactor = 2;
    params.aud_PlayFactor = 2;
  }
  void TearDown() override {
    lib->ReleaseHang();
    engine.reset();
    EXPECT_EQ(pool.CanGetBuffersFromPool(), kPoolCount) << "every block is back in the pool";
  }

  void NewLibrary() {
    lib = std::make_shared<TFakeAudioLibrary>();
    lib->Devices = {TFakeDevice{"ALSA", "card", 1, 1}};
  }

  void Make(bool aInjectedClock = false) {
    engine = TVaqAudioPA::Create(0, u"", &pool, params, [this, aInjectedClock](TVaqAudioPA& e) {
      if (aInjectedClock) {
        e.SetGetTickForTest([this] {
          ++clockReads;
          return tick.load();
        });
      }
      e.Events().OnAudioAlive = [this] { ++alive; };
      e.Events().OnDtmfTone = [this](char aKey) {
        std::lock_guard<std::mutex> lock(evLock);
        dtmf += aKey;
      };
      e.Events().OnError = [this](const UStr& aText) {
        std::lock_guard<std::mutex> lock(evLock);
        errors.push_back(UToUtf8(aText));
      };
      e.Events().OnWarning = [this](const UStr& aText) {
        std::lock_guard<std::mutex> lock(evLock);
        warnings.push_back(UToUtf8(aText));
      };
      e.Events().OnCaptMax = [this](uint32_t aMax, TVaqAudioMode aMode) {
        {
          std::lock_guard<std::mutex> lock(evLock);
          captMax.push_back(aMax);
        }
        if (onCaptMax) onCaptMax(aMax, aMode);
      };
      e.Events().OnPlayMax = [this](uint32_t aMax, TVaqAudioMode aMode) {
        {
          std::lock_guard<std::mutex> lock(evLock);
          playMax.push_back(aMax);
        }
        if (onPlayMax) onPlayMax(aMax, aMode);
      };
      e.Events().OnStreamStarted = [this](bool, TVaqAudioMode) {
        ++started;
        if (onStarted) onStarted();
      };
      e.Events().OnStreamStopped = [this](TVaqAudioMode) {
        ++stopped;
        if (onStopped) onStopped();
      };
    }, lib);
  }

  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(evLock);
    return errors;
  }
  std::vector<std::string> Warnings() {
    std::lock_guard<std::mutex> lock(evLock);
    return warnings;
  }
  std::vector<uint32_t> PlayMax() {
    std::lock_guard<std::mutex> lock(evLock);
    return playMax;
  }
  size_t CaptEvents() {
    std::lock_guard<std::mutex> lock(evLock);
    return captMax.size();
  }
  int32_t Count(int32_t TFakeAudioLibrary::*aField) {
    auto lock = lib->Lock();
    return (*lib).*aField;
  }
  int64_t FramesRead() {
    auto lock = lib->Lock();
    return lib->FramesRead;
  }
  size_t Occurrences(const std::vector<uint32_t>& aList, uint32_t aValue) {
    return static_cast<size_t>(std::count(aList.begin(), aList.end(), aValue));
  }

  // Pool blocks of 320 samples, each filled with aValue (the default: a 1 kHz tone at 8000 Hz).
  std::vector<void*> Blocks(int32_t aCount, int64_t aFirstFrame = 0, int aValue = -1) {
    std::vector<void*> blocks(aCount);
    EXPECT_EQ(pool.GetBufferArrayFromPool(blocks.data(), aCount), aCount);
    for (int32_t b = 0; b < aCount; ++b) {
      auto* s = static_cast<int16_t*>(blocks[b]);
      for (int32_t i = 0; i < kAudioBlockSamples8K; ++i)
        s[i] = aValue >= 0 ? static_cast<int16_t>(aValue)
                           : ToneSample(aFirstFrame + b * kAudioBlockSamples8K + i, 8000);
    }
    return blocks;
  }

  // Pulls every queued capture block into aSamples (engine thread or test thread).
  int32_t PullAll(std::vector<int16_t>& aSamples) {
    TKwaPoolBufferPtr b[16];
    int32_t total = 0;
    for (;;) {
      const int32_t n = engine->Ptrs().PullDataArray(b, 16);
      if (n == 0) return total;
      for (int32_t i = 0; i < n; ++i) {
        const auto* s = static_cast<const int16_t*>(b[i].get());
        aSamples.insert(aSamples.end(), s, s + kAudioBlockSamples8K);
        b[i].reset();
      }
      total += n;
    }
  }

  TKwaPoolBuffers pool{640, kPoolCount};
  std::shared_ptr<TFakeAudioLibrary> lib;
  TVaqAudioParams params;
  TVaqAudioPA::TPtr engine;
  std::atomic<TKwaTick32> tick{1000000};
  std::function<void(uint32_t, TVaqAudioMode)> onCaptMax;
  std::function<void(uint32_t, TVaqAudioMode)> onPlayMax;
  std::function<void()> onStarted;
  std::function<void()> onStopped;
  std::mutex evLock;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<uint32_t> captMax;
  std::vector<uint32_t> playMax;
  std::string dtmf;
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  std::atomic<int> alive{0};
  std::atomic<int64_t> clockReads{0};
};

// ---- Geometry ------------------------------------------------------------------------------------

TEST_F(EngineThreadTest, A44100CardBlockOfFactorTwoGivesTwoBlocksAndTheFilterDelayAsZeros) {
  params.CaptSampleRate = 44100;
  params.CaptQuality = acq_MEDIUM;
  lib->Source = [](int64_t, int16_t* aBuf, uint32_t aFrames) {
    std::fill_n(aBuf, aFrames, int16_t{8000});
  };
  std::mutex lock;
  std::vector<int32_t> queuedAtEvent;
  onCaptMax = [&](uint32_t, TVaqAudioMode) {
    std::lock_guard<std::mutex> l(lock);
    queuedAtEvent.push_back(engine->CanGetBlocks());
  };
  lib->Paced = true;  // the test reads the queue before the one-second history is trimmed
  Make();
  engine->CaptStart();
  ASSERT_TRUE(Eventually([&] { return Count(&TFakeAudioLibrary::Reads) >= 3; }));
  std::vector<int16_t> samples;
  PullAll(samples);
  engine->CaptStop();

  EXPECT_EQ(lib->LastFrames, 3528u);
  EXPECT_EQ(FramesRead(), int64_t{Count(&TFakeAudioLibrary::Reads)} * 3528);
  {
    std::lock_guard<std::mutex> l(lock);
    ASSERT_GE(queuedAtEvent.size(), 2u);
    EXPECT_EQ(queuedAtEvent[0], 2);
    EXPECT_EQ(queuedAtEvent[1], 4);
  }
  // The converter's first call gives 633 of 640 samples: they come last, behind 7 zeros.
  ASSERT_GE(samples.size(), 640u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(samples[i], 0) << i;
  EXPECT_NE(samples[7], 0);
  EXPECT_NEAR(samples[600], 8000, 80);
  EXPECT_TRUE(Errors().empty());
}

// ---- Conversion both ways ------------------------------------------------------------------------

struct ConvertCase {
  int32_t rate;
  TVaqAudioConvertQuality quality;
  int32_t factor;
};

std::string ConvertCaseName(const ::testing::TestParamInfo<ConvertCase>& aInfo) {
  static const char* const kNames[] = {"NO", "LOW", "MEDIUM", "HIGH", "SUPER"};
  return std::to_string(aInfo.param.rate) + "_" + kNames[aInfo.param.quality] + "_x" +
         std::to_string(aInfo.param.factor);
}

class EngineThreadConversion : public EngineThreadTest,
                               public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(EngineThreadConversion, CaptureKeepsTheToneAndDeliversFactorBlocksPerRead) {
  const ConvertCase c = GetParam();
  params.CaptSampleRate = c.rate;
  params.CaptQuality = c.quality;
  params.aud_CaptFactor = c.factor;
  const int32_t rate = c.rate;
  lib->Source = [rate](int64_t aFrame, int16_t* aBuf, uint32_t aFrames) {
    for (uint32_t i = 0; i < aFrames; ++i) aBuf[i] = ToneSample(aFrame + i, rate);
  };
  std::mutex lock;
  std::vector<int16_t> samples;
  int32_t events = 0, blocks = 0;
  onCaptMax = [&](uint32_t, TVaqAudioMode) {
    std::lock_guard<std::mutex> l(lock);
    ++events;
    blocks += PullAll(samples);
  };
  Make();
  engine->CaptStart();
  constexpr int32_t kWanted = 100;  // four seconds
  int32_t eventsSeen = 0, blocksSeen = 0;  // taken together, before the stop empties the queue
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> l(lock);
    eventsSeen = events;
    blocksSeen = blocks;
    return blocks >= kWanted;
  }));
  engine->CaptStop();

  EXPECT_TRUE(Errors().empty()) << Errors().front();
  EXPECT_EQ(lib->LastFrames, uint32_t(c.rate / 25 * c.factor));
  EXPECT_EQ(FramesRead(), int64_t{Count(&TFakeAudioLibrary::Reads)} * (c.rate / 25 * c.factor));
  EXPECT_EQ(blocksSeen, eventsSeen * c.factor);
  std::lock_guard<std::mutex> l(lock);
  // The first card block holds the converter's delay; the rest is the tone.
  const size_t from = size_t(c.factor) * kAudioBlockSamples8K;
  EXPECT_NEAR(ToneFrequency(samples, from, samples.size(), 8000), kToneHz, 2.0);
  EXPECT_NEAR(Rms(samples, from, samples.size()), kToneAmp / std::sqrt(2.0), kToneAmp * 0.1);
  EXPECT_LE(LongestZeroRun(samples, from, samples.size()), 1u);
}

TEST_P(EngineThreadConversion, PlaybackKeepsTheToneAndWritesWholeCardBlocks) {
  const ConvertCase c = GetParam();
  params.PlaySampleRate = c.rate;
  params.PlayQuality = c.quality;
  params.aud_PlayFactor = c.factor;
  // Once the blocks are played, the silence that follows is written in real time.
  std::atomic<int32_t> levels{0};
  onPlayMax = [&](uint32_t aMax, TVaqAudioMode) {
    if (IsLevel(aMax)) {
      ++levels;
    } else if (levels > 0) {
      auto l = lib->Lock();
      lib->Paced = true;
    }
  };
  Make();
  lib->Hang = true;  // the first write waits until every block is queued
  engine->PlayStart(0, 0, false);
  constexpr int32_t kBlocks = 100;
  std::vector<void*> blocks = Blocks(kBlocks);
  engine->PlayPCMArray(blocks.data(), kBlocks);
  lib->ReleaseHang();
  const int32_t cardBlocks = (kBlocks + c.factor - 1) / c.factor;
  ASSERT_TRUE(Eventually([&] { return levels.load() >= cardBlocks; }));
  engine->PlayStop();

  EXPECT_TRUE(Errors().empty()) << Errors().front();
  EXPECT_EQ(levels.load(), cardBlocks);
  const std::vector<int16_t> written = lib->WrittenCopy();
  const int32_t cardSamples = c.rate / 25 * c.factor;
  EXPECT_EQ(lib->LastFrames, uint32_t(cardSamples));
  EXPECT_EQ(written.size(), size_t(Count(&TFakeAudioLibrary::Writes)) * cardSamples);
  // The tone lies between silences: take its middle.
  size_t first = 0, last = written.size();
  while (first < last && std::abs(written[first]) < 1000) ++first;
  while (last > first && std::abs(written[last - 1]) < 1000) --last;
  const size_t margin = (last - first) / 10;
  ASSERT_GT(last - first, size_t(3) * c.rate) << "about four seconds of tone";
  EXPECT_NEAR(ToneFrequency(written, first + margin, last - margin, c.rate), kToneHz, 2.0);
  EXPECT_NEAR(Rms(written, first + margin, last - margin), kToneAmp / std::sqrt(2.0),
              kToneAmp * 0.1);
  EXPECT_LE(LongestZeroRun(written, first, last), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    RatesQualitiesFactors, EngineThreadConversion,
    ::testing::Values(ConvertCase{8000, acq_SUPER, 2}, ConvertCase{8000, acq_NO, 1},
                      ConvertCase{11025, acq_NO, 5}, ConvertCase{11025, acq_MEDIUM, 1},
                      ConvertCase{44100, acq_LOW, 2}, ConvertCase{44100, acq_SUPER, 2},
                      ConvertCase{44100, acq_HIGH, 5}, ConvertCase{48000, acq_MEDIUM, 2},
                      ConvertCase{48000, acq_HIGH, 1}, ConvertCase{48000, acq_NO, 2},
                      ConvertCase{48000, acq_LOW, 5}, ConvertCase{192000, acq_SUPER, 5},
                      ConvertCase{192000, acq_LOW, 1}, ConvertCase{192000, acq_HIGH, 2}),
    ConvertCaseName);

// The gain is read for every card block, on every path.
TEST_F(EngineThreadTest, CaptureGainAppliesOnEveryPath) {
  struct Case {
    int32_t rate;
    TVaqAudioConvertQuality quality;
  };
  for (const Case c : {Case{8000, acq_SUPER}, Case{44100, acq_SUPER}, Case{44100, acq_LOW}}) {
    SCOPED_TRACE(c.rate);
    params.CaptSampleRate = c.rate;
    params.CaptQuality = c.quality;
    params.aud_CaptGainK = 0.5f;
    lib->Source = [](int64_t, int16_t* aBuf, uint32_t aFrames) {
      std::fill_n(aBuf, aFrames, int16_t{8000});
    };
    std::mutex lock;
    std::vector<int16_t> samples;
    onCaptMax = [&](uint32_t, TVaqAudioMode) {
      std::lock_guard<std::mutex> l(lock);
      PullAll(samples);
    };
    Make();
    engine->CaptStart();
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard<std::mutex> l(lock);
      return samples.size() >= 20 * 640;
    }));
    size_t changedAt = 0;  // what came before the change has the old gain
    {
      std::lock_guard<std::mutex> l(lock);
      changedAt = samples.size();
    }
    engine->SetCaptGainK(2.0f);
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard<std::mutex> l(lock);
      return samples.size() >= changedAt + 20 * 640;
    }));
    engine->CaptStop();
    std::lock_guard<std::mutex> l(lock);
    EXPECT_NEAR(samples[changedAt - 1], 4000, 40);
    EXPECT_NEAR(samples.back(), 16000, 160);
    engine.reset();
    onCaptMax = nullptr;
  }
}

// The captured audio reaches the DTMF decoder at 8000 Hz, after the conversion.
TEST_F(EngineThreadTest, ADtmfKeyOnTheCardIsDecoded) {
  params.CaptSampleRate = 44100;
  params.CaptQuality = acq_SUPER;
  params.aud_CaptDTMFEnabled = true;
  lib->Source = [](int64_t aFrame, int16_t* aBuf, uint32_t aFrames) {
    for (uint32_t i = 0; i < aFrames; ++i) {
      const double t = double(aFrame + i) / 44100;
      const bool key = t >= 0.2 && t < 0.4;  // key "5" for 200 ms between silences
      aBuf[i] = key ? static_cast<int16_t>(std::lround(
                          6000 * std::sin(2 * kPi * kDtmfLowFreqs[1] * t) +
                          6000 * std::sin(2 * kPi * kDtmfHighFreqs[1] * t)))
                    : int16_t{0};
    }
  };
  Make();
  engine->CaptStartBack();
  ASSERT_TRUE(Eventually([&] { return FramesRead() >= 44100; }));
  engine->CaptStop();
  std::lock_guard<std::mutex> l(evLock);
  EXPECT_EQ(dtmf, "5");
  EXPECT_TRUE(warnings.empty()) << "whole blocks only: no odd sample count";
}

// ---- Capture queue and overflow ------------------------------------------------------------------

TEST_F(EngineThreadTest, BackgroundCaptureWithNobodyPullingKeepsAtMostOneSecond) {
  params.aud_CaptFactor = 5;
  std::atomic<int32_t> most{0};
  onCaptMax = [&](uint32_t aMax, TVaqAudioMode aMode) {
    EXPECT_EQ(aMode, AMODE_CAPT_BACK);
    EXPECT_EQ(aMax & ~kAudioLevelMask, 0u) << "no queued marker in the background";
    most = std::max(most.load(), engine->CanGetBlocks());
  };
  Make();
  engine->CaptStartBack();
  ASSERT_TRUE(Eventually([&] { return Count(&TFakeAudioLibrary::Reads) >= 40; }));
  engine->CaptStop();
  EXPECT_EQ(most.load(), kAudioCaptKeepBlocks);
}

TEST_F(EngineThreadTest, CaptureMarksQueuedBlocksAndTrimsBeforeEachRead) {
  std::atomic<int32_t> most{0};
  std::atomic<int32_t> unmarked{0};
  onCaptMax = [&](uint32_t aMax, TVaqAudioMode) {
    if ((aMax & kAudioMaxQueued) == 0) ++unmarked;
    most = std::max(most.load(), engine->CanGetBlocks());
  };
  Make();
  engine->CaptStart();
  ASSERT_TRUE(Eventually([&] { return Count(&TFakeAudioLibrary::Reads) >= 40; }));
  engine->CaptStop();
  EXPECT_EQ(unmarked.load(), 0);
  EXPECT_EQ(most.load(), kAudioCaptKeepBlocks + 2);
}

struct OverflowCase {
  const char* name;
  std::vector<int32_t> results;
  size_t warnings;
};

TEST_F(EngineThreadTest, EverySecondReadOverflowOfAStreamWarnsOnce) {
  const OverflowCase cases[] = {
      {"two", {kPaInputOverflowed, kPaInputOverflowed}, 1},
      {"two with good reads between", {kPaInputOverflowed, 0, 0, kPaInputOverflowed}, 1},
      {"one", {kPaInputOverflowed}, 0},
      {"four", {kPaInputOverflowed, kPaInputOverflowed, 0, kPaInputOverflowed,
                kPaInputOverflowed}, 2},
      {"three", {kPaInputOverflowed, kPaInputOverflowed, kPaInputOverflowed}, 1},
      // A failed read reopens the stream, and the new stream counts from 0.
      {"reopened between", {kPaInputOverflowed, kPaUnanticipatedHostError, kPaInputOverflowed}, 0},
  };
  for (const OverflowCase& c : cases) {
    SCOPED_TRACE(c.name);
    warnings.clear();
    NewLibrary();
    lib->ReadResults.assign(c.results.begin(), c.results.end());
    Make();
    engine->CaptStart();
    ASSERT_TRUE(Eventually([&] {
      return Count(&TFakeAudioLibrary::Reads) >= int32_t(c.results.size()) + 3;
    }));
    engine->CaptStop();
    EXPECT_EQ(Warnings().size(), c.warnings);
    for (const std::string& w : Warnings()) EXPECT_EQ(w, "read overflowed (system too slow?)");
    engine.reset();
  }
}

TEST_F(EngineThreadTest, EverySecondWriteUnderflowWarnsOnce) {
  lib->WriteResults = {kPaOutputUnderflowed, 0, kPaOutputUnderflowed, kPaOutputUnderflowed};
  lib->Paced = true;
  Make();
  engine->PlayStart(0, 0, false);
  ASSERT_TRUE(Eventually([&] { return Count(&TFakeAudioLibrary::Writes) >= 6; }));
  engine->PlayStop();
  EXPECT_EQ(Warnings(), std::vector<std::string>{"write underflowed (system too slow?)"});
}

// ---- Read and write failures ---------------------------------------------------------------------

TEST_F(EngineThreadTest, AFailedReadIsReportedAndTheStreamReopensKeepingTheQueue) {
  lib->ReadResults = {0, kPaUnanticipatedHostError};
  lib->Paced = true;
  std::atomic<int32_t> queuedAtReopen{-1};
  onStarted = [&] {
    if (started == 2) queuedAtReopen = engine->CanGetBlocks();
  };
  Make();
  engine->CaptStart();
  ASSERT_TRUE(Eventually([&] { return Count(&TFakeAudioLibrary::Reads) >= 4; }));
  EXPECT_EQ(engine->Mode(), AMODE_CAPT);
  EXPECT_TRUE(engine->IsOpened());
  engine->CaptStop();
  EXPECT_EQ(Errors(), std::vector<std::string>{"Pa_ReadStream: Unanticipated host error"});
  EXPECT_EQ(Count(&TFakeAudioLibrary::Opens), 2);
  EXPECT_EQ(Count(&TFakeAudioLibrary::Aborts), 1);
  EXPECT_EQ(queuedAtReopen.load(), 2) << "the blocks of the good read are still there";
}

// A failed read closes the stream and opens it again; the caller may stop or restart capture just
// then, when no stream is open for a moment. The thread is held in that moment (in the stream-
// stopped event of the failed stream) while the caller acts; its reopen must not outlive the stop.
TEST_F(EngineThreadTest, AStopOrRestartWhileAFailedReadReopensLeavesOnlyTheNewStream) {
  struct Case {
    const char* name;
    std::function<void(TVaqAudioPA&)> act;
    bool capture;     // the stream open at the end captures
    uint32_t frames;  // its frames per buffer
  };
  const Case cases[] = {
      {"stop, then play",
       [](TVaqAudioPA& e) {
         e.CaptStop();
         e.PlayStart(0, 0, false);
       },
       false, 640},
      {"restart with another factor", [](TVaqAudioPA& e) { e.SetCaptFactor(3); }, true, 960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewLibrary();
    errors.clear();
    stopped = 0;
    lib->ReadResults = {kPaUnanticipatedHostError};
    lib->Paced = true;
    std::mutex holdLock;
    std::condition_variable holdCond;
    bool held = false;
    bool release = false;
    onStopped = [&] {
      if (stopped != 1) return;
      std::unique_lock<std::mutex> lock(holdLock);
      held = true;
      holdCond.notify_all();
      holdCond.wait_for(lock, std::chrono::seconds(3), [&] { return release; });
    };
    Make();
    engine->CaptStart();
    {
      std::unique_lock<std::mutex> lock(holdLock);
      ASSERT_TRUE(holdCond.wait_for(lock, std::chrono::seconds(5), [&] { return held; }));
    }
    // Let the thread go on once the caller is at work (a caller that waits for the thread is
    // answered after it).
    std::thread releaser([&] {
      SleepMs(200);
      std::lock_guard<std::mutex> lock(holdLock);
      release = true;
      holdCond.notify_all();
    });
    c.act(*engine);
    releaser.join();
    SleepMs(100);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Pa_ReadStream: Unanticipated host error"});
    EXPECT_TRUE(engine->IsOpened());
    EXPECT_FALSE(engine->Dead());
    {
      auto lock = lib->Lock();
      EXPECT_EQ(lib->LastCapture, c.capture);
      EXPECT_EQ(lib->LastFrames, c.frames);
      EXPECT_EQ(lib->Opens - lib->Closes, 1) << "one stream open";
    }
    engine.reset();
    onStopped = nullptr;
  }
}

TEST_F(EngineThreadTest, AFailedWriteReopensAndPlaysTheBlocksStillQueued) {
  // The first write (silence, held until the blocks are queued) succeeds, the second fails.
  lib->WriteResults = {0, kPaUnanticipatedHostError};
  Make();
  lib->Hang = true;
  engine->PlayStart(0, 0, false);
  ASSERT_TRUE(Eventually([&] { return Count(&TFakeAudioLibrary::Writes) == 1; }));
  // Six blocks, each of its own value: blocks 1 and 2 go to the failing write.
  std::vector<void*> blocks;
  for (int v = 1; v <= 6; ++v) blocks.push_back(Blocks(1, 0, 100 * v)[0]);
  engine->PlayPCMArray(blocks.data(), 6);
  lib->ReleaseHang();
  ASSERT_TRUE(Eventually([&] {
    const std::vector<uint32_t> p = PlayMax();
    return std::count_if(p.begin(), p.end(), IsLevel) >= 2;
  }));
  engine->PlayStop();

  EXPECT_EQ(Errors(), std::vector<std::string>{"Pa_WriteStream: Unanticipated host error"});
  EXPECT_EQ(Count(&TFakeAudioLibrary::Opens), 2);
  // The reopen: 0x4000000 before it and as its outcome, then the levels of blocks 3..6.
  const std::vector<uint32_t> p = PlayMax();
  const auto reopen = std::find(p.begin(), p.end(), kAudioMaxSilenceOrStop);
  ASSERT_LE(reopen + 4, p.end());
  EXPECT_EQ(std::vector<uint32_t>(reopen, reopen + 4),
            (std::vector<uint32_t>{kAudioMaxSilenceOrStop, kAudioMaxSilenceOrStop, 400, 600}));
  const std::vector<int16_t> written = lib->WrittenCopy();
  for (int v = 1; v <= 6; ++v) {
    const bool played = std::find(written.begin(), written.end(), int16_t(100 * v)) != written.end();
    EXPECT_EQ(played, v >= 3) << v;
  }
}

TEST_F(EngineThreadTest, AWriteFailureWhoseReopenFailsEmptiesTheQueue) {
  lib->WriteResults = {kPaUnanticipatedHostError};
  Make();
  lib->Hang = true;
  engine->PlayStart(0, 0, false);
  ASSERT_TRUE(Eventually([&] { return Count(&TFakeAudioLibrary::Writes) == 1; }));
  {
    auto l = lib->Lock();
    lib->OpenResult = kPaInvalidDevice;  // from now on no stream opens
  }
  std::vector<void*> blocks = Blocks(10);
  engine->PlayPCMArray(blocks.data(), 10);
  lib->ReleaseHang();
  ASSERT_TRUE(Eventually([&] {
    return Occurrences(PlayMax(), kAudioMaxReopenFailed) == 1;
  }));
  EXPECT_EQ(engine->CanGetBlocks(), 0);
  EXPECT_FALSE(engine->IsOpened());
  EXPECT_FALSE(engine->IsPlayingSound());
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Pa_WriteStream: Unanticipated host error",
                                                "PLAY: Invalid device"}));
  engine->PlayStop();
}

TEST_F(EngineThreadTest, AStreamThatCannotOpenIsReportedAndLeavesNothingOpen) {
  struct Case {
    bool capt;
    int32_t rate;
    int quality;
    const char* error;
    int32_t opens;  // a converter that cannot open closes the stream opened before it
  };
  const Case cases[] = {
      {true, 12345, acq_SUPER, "CAPT: Invalid sample rate: 12345", 0},
      {false, 7999, acq_NO, "PLAY: Invalid sample rate: 7999", 0},
      {true, 44100, 9, "CAPT: Resample mode {3}", 1},
      {false, 48000, 5, "PLAY: Resample mode {3}", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    NewLibrary();
    errors.clear();
    params.CaptSampleRate = params.PlaySampleRate = c.rate;
    params.CaptQuality = params.PlayQuality = static_cast<TVaqAudioConvertQuality>(c.quality);
    Make();
    if (c.capt)
      engine->CaptStart();
    else
      engine->PlayStart(0, 0, false);
    EXPECT_EQ(Errors(), std::vector<std::string>{c.error});
    EXPECT_EQ(Count(&TFakeAudioLibrary::Opens), c.opens);
    EXPECT_EQ(Count(&TFakeAudioLibrary::Closes), c.opens);
    EXPECT_FALSE(engine->IsOpened());
    EXPECT_TRUE(engine->IsStop()) << "the device counts as not found";
    EXPECT_FALSE(engine->Dead());
    EXPECT_EQ(started.load(), 0);
    engine.reset();
  }
}

TEST(EngineThreadRates, TheFourteenCardRates) {
  for (int32_t r : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 36000, 44100, 48000, 88200,
                    96000, 176400, 192000})
    EXPECT_TRUE(IsAcceptedCardRate(r)) << r;
  for (int32_t r : {0, -8000, 7999, 12345, 44101, 384000}) EXPECT_FALSE(IsAcceptedCardRate(r)) << r;
}

// ---- libsamplerate: no stale samples -------------------------------------------------------------

TEST_F(EngineThreadTest, TheFirstBlockOfANewStreamHoldsNothingOfTheLastOne) {
  params.CaptSampleRate = 44100;
  params.CaptQuality = acq_HIGH;  // its first call gives 621 of 640 samples
  std::atomic<bool> loud{true};
  lib->Source = [&loud](int64_t aFrame, int16_t* aBuf, uint32_t aFrames) {
    for (uint32_t i = 0; i < aFrames; ++i)
      aBuf[i] = loud ? ToneSample(aFrame + i, 44100) : int16_t{0};
  };
  std::mutex lock;
  std::vector<int16_t> samples;
  onCaptMax = [&](uint32_t, TVaqAudioMode) {
    std::lock_guard<std::mutex> l(lock);
    PullAll(samples);
  };
  Make();
  const auto capture = [&](size_t aSamples) {
    {
      std::lock_guard<std::mutex> l(lock);
      samples.clear();
    }
    engine->CaptStart();
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard<std::mutex> l(lock);
      return samples.size() >= aSamples;
    }));
    engine->CaptStop();
    std::lock_guard<std::mutex> l(lock);
    return samples;
  };
  const std::vector<int16_t> tone = capture(4 * 640);
  EXPECT_GT(Rms(tone, 640, tone.size()), 5000);
  // The converter of the first stream is gone; the new one starts with its delay, as zeros.
  loud = false;
  const std::vector<int16_t> silence = capture(2 * 640);
  EXPECT_EQ(std::count(silence.begin(), silence.end(), int16_t{0}), std::ptrdiff_t(silence.size()));
  loud = true;
  const std::vector<int16_t> again = capture(640);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(again[i], 0) << i;
  EXPECT_GT(Rms(again, 320, 640), 5000);
  EXPECT_TRUE(Errors().empty());
}

// ---- Playback markers ----------------------------------------------------------------------------

TEST_F(EngineThreadTest, ADryQueueIsStillPlayingUntilTheDetectorTimeHasPassed) {
  params.aud_OutDelayConst = 500;  // detector: 45 ms stream latency + 500 ms
  lib->Paced = true;
  Make(true);
  engine->PlayStart(0, 0, false);
  std::vector<void*> blocks = Blocks(2);
  engine->PlayPCMArray(blocks.data(), 2);
  // The markers after the card block was written.
  const auto afterLevel = [&] {
    const std::vector<uint32_t> p = PlayMax();
    const auto level = std::find_if(p.begin(), p.end(), IsLevel);
    return level == p.end() ? std::vector<uint32_t>{} : std::vector<uint32_t>(level + 1, p.end());
  };
  ASSERT_TRUE(Eventually([&] { return Occurrences(afterLevel(), kAudioMaxEmpty) >= 2; }));
  EXPECT_TRUE(engine->IsPlayingSound());
  tick += 544;
  SleepMs(200);
  EXPECT_EQ(Occurrences(afterLevel(), kAudioMaxEmptyOver), 0u);
  EXPECT_TRUE(engine->IsPlayingSound());
  tick += 1;
  ASSERT_TRUE(Eventually([&] { return Occurrences(afterLevel(), kAudioMaxEmptyOver) >= 3; }));
  EXPECT_FALSE(engine->IsPlayingSound());
  // Once over, every dry card block says so.
  const std::vector<uint32_t> p = afterLevel();
  const auto over = std::find(p.begin(), p.end(), kAudioMaxEmptyOver);
  EXPECT_EQ(std::count(over, p.end(), kAudioMaxEmpty), 0);
  EXPECT_EQ(std::count_if(p.begin(), p.end(), [](uint32_t v) {
              return v != kAudioMaxEmpty && v != kAudioMaxEmptyOver;
            }),
            0);
  engine->PlayStop();
}

TEST_F(EngineThreadTest, StartSilenceIsWrittenFirstAndMarked) {
  params.PlaySampleRate = 48000;
  params.PlayQuality = acq_SUPER;
  lib->Paced = true;
  Make();
  engine->PlayStart(240, 0, false);  // three card blocks of factor 2
  std::vector<void*> blocks = Blocks(2);
  engine->PlayPCMArray(blocks.data(), 2);
  ASSERT_TRUE(Eventually([&] {
    const std::vector<uint32_t> p = PlayMax();
    return std::any_of(p.begin(), p.end(), IsLevel);
  }));
  engine->PlayStop();
  const std::vector<uint32_t> p = PlayMax();
  ASSERT_GE(p.size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(p.begin(), p.begin() + 4),
            (std::vector<uint32_t>{kAudioMaxSilenceOrStop, kAudioMaxSilenceOrStop,
                                   kAudioMaxSilenceOrStop, p[3]}));
  EXPECT_TRUE(IsLevel(p[3]));
  EXPECT_GT(p[3], 5000u);
}

TEST_F(EngineThreadTest, MutedPlaybackWritesZerosButReportsTheLevel) {
  params.PlaySampleRate = 44100;
  params.PlayQuality = acq_LOW;
  Make();
  lib->Hang = true;
  engine->PlayStart(0, 0, true);
  ASSERT_TRUE(Eventually([&] { return Count(&TFakeAudioLibrary::Writes) == 1; }));
  std::vector<void*> blocks = Blocks(4);
  engine->PlayPCMArray(blocks.data(), 4);
  lib->ReleaseHang();
  ASSERT_TRUE(Eventually([&] {
    const std::vector<uint32_t> p = PlayMax();
    return std::count_if(p.begin(), p.end(), IsLevel) >= 2;
  }));
  {
    auto l = lib->Lock();
    lib->Paced = true;
  }
  engine->PlayStop();
  const std::vector<int16_t> written = lib->WrittenCopy();
  EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](int16_t s) { return s == 0; }));
  const std::vector<uint32_t> p = PlayMax();
  EXPECT_GT(*std::find_if(p.begin(), p.end(), IsLevel), 9000u);
}

// ---- A stop while a block is on its way ----------------------------------------------------------

// The pool's low-water warning fires in the thread that takes the buffer: the engine takes one
// when it completes a card block from a single queued block. There, between taking the block and
// writing it, the test lets a stop request arrive.
TEST_F(EngineThreadTest, AStopThatArrivesWhileABlockIsPreparedKeepsItFromTheCard) {
  for (int32_t rate : {8000, 48000}) {
    SCOPED_TRACE(rate);
    params.PlaySampleRate = rate;
    params.PlayQuality = acq_SUPER;
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    pool.SetOnUnderflowWarning([&] {
      if (!armed.exchange(false)) return;
      entered = true;
      SleepMs(300);  // the stop request is set meanwhile
    });
    lib->Paced = true;
    Make();
    engine->PlayStart(0, 0, false);
    // Leave 189 buffers free: the engine's padding buffer is the 188th.
    std::vector<void*> held(kPoolCount - 189);
    ASSERT_EQ(pool.GetBufferArrayFromPool(held.data(), int32_t(held.size())),
              int32_t(held.size()));
    auto* block = static_cast<int16_t*>(held.back());
    std::fill_n(block, kAudioBlockSamples8K, int16_t{12345});
    armed = true;
    engine->PlayPCMArray(&held.back(), 1);
    held.pop_back();
    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
    engine->PlayStop();
    EXPECT_FALSE(engine->Dead());
    EXPECT_FALSE(engine->IsOpened());
    const std::vector<int16_t> written = lib->WrittenCopy();
    const int16_t peak = written.empty() ? 0 : *std::max_element(written.begin(), written.end());
    EXPECT_LT(peak, 1000) << "the block never reached the card";
    EXPECT_EQ(Occurrences(PlayMax(), 12345u), 0u);
    EXPECT_TRUE(Errors().empty());
    (void)pool.ReturnBufferArrayToPool(held.data(), int32_t(held.size()));
    engine.reset();
    pool.SetOnUnderflowWarning(nullptr);
    NewLibrary();
    std::lock_guard<std::mutex> l(evLock);
    playMax.clear();
  }
}

// ---- Without a device ----------------------------------------------------------------------------

TEST_F(EngineThreadTest, PlayingWithoutADeviceDrainsQueuedBlocksAtFortyMillisecondsEach) {
  params.PlayDeviceName = u"ALSA:missing";
  Make(true);
  engine->PlayStart(0, 0, false);
  ASSERT_EQ(Errors().size(), 1u) << "the missing device";
  EXPECT_FALSE(engine->Dead());
  std::vector<void*> blocks = Blocks(10);
  engine->PlayPCMArray(blocks.data(), 10);
  SleepMs(150);
  EXPECT_EQ(engine->CanGetBlocks(), 10) << "no time has passed";

  tick += 80;  // one period of factor 2: two blocks, one level event
  ASSERT_TRUE(Eventually([&] { return engine->CanGetBlocks() == 8; }));
  SleepMs(150);
  EXPECT_EQ(engine->CanGetBlocks(), 8);
  EXPECT_EQ(PlayMax(), std::vector<uint32_t>{0});

  tick += 320;
  ASSERT_TRUE(Eventually([&] { return Occurrences(PlayMax(), 0) == 5; }));
  EXPECT_EQ(engine->CanGetBlocks(), 0);
  EXPECT_TRUE(engine->IsPlayingSound()) << "the last blocks count as playing for this period";

  tick += 80;  // an empty period: playback is over
  ASSERT_TRUE(Eventually([&] { return Occurrences(PlayMax(), kAudioMaxQueued) == 1; }));
  SleepMs(150);
  EXPECT_EQ(Occurrences(PlayMax(), kAudioMaxQueued), 1u) << "once per period";
  EXPECT_FALSE(engine->IsPlayingSound());

  // A long silence is not banked: blocks that arrive after it drain at 40 ms each as well.
  tick += 2000;
  ASSERT_TRUE(Eventually([&] { return Occurrences(PlayMax(), kAudioMaxQueued) == 2; }));
  blocks = Blocks(10);
  engine->PlayPCMArray(blocks.data(), 10);
  SleepMs(100);
  tick += 80;
  ASSERT_TRUE(Eventually([&] { return engine->CanGetBlocks() == 8; }));
  SleepMs(150);
  EXPECT_EQ(engine->CanGetBlocks(), 8);
  engine->PlayStop();
  EXPECT_EQ(Count(&TFakeAudioLibrary::Opens), 0);
}

TEST_F(EngineThreadTest, WithoutADeviceTheIdleWaitReportsPerPeriodAndSleeps) {
  params.CaptDeviceName = u"ALSA:missing";
  params.aud_CaptFactor = 3;
  Make(true);
  ASSERT_TRUE(Eventually([&] { return engine->AudioThreadIsRunning(); }));
  tick += 150;
  ASSERT_TRUE(Eventually([&] { return alive.load() == 1; }));

  engine->CaptStart();  // no device: the mode changes without a request
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(engine->Mode(), AMODE_CAPT);
  SleepMs(300);
  const int64_t reads = clockReads.load();
  SleepMs(300);
  // A frozen clock leaves one wait of a whole period (120 ms) per round: a few reads, no spin.
  EXPECT_LE(clockReads.load() - reads, 20);
  for (int i = 1; i <= 3; ++i) {
    tick += 120;
    ASSERT_TRUE(Eventually([&] { return CaptEvents() == size_t(i); })) << i;
  }
  {
    std::lock_guard<std::mutex> l(evLock);
    EXPECT_EQ(captMax, std::vector<uint32_t>(3, 0));
  }
  EXPECT_EQ(alive.load(), 1) << "not in capture";
  engine->CaptStop();
}

}  // namespace
