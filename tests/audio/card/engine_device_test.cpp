// The audio engine on the real audio library (PortAudio on ALSA) against two stand-ins for a
// sound card: the ALSA file plugin (unpaced: what is captured comes from a file, what is played
// goes into one) and a private PulseAudio server (paced in real time). A tone goes through the
// engine's conversion between the card rate and the 8000 Hz blocks and comes out with its
// frequency, level and length; at 8000 Hz nothing is converted and the samples come out as they
// went in. The audio part of each test runs in a child process with the stand-in's environment
// (ALSA reads its configuration once per process).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.hpp"
#include "support/soundcard.hpp"
#include "support/tempdir.hpp"
#include "support/tools.hpp"

namespace {

using namespace testsupport;

constexpr int kRate8K = 8000;
constexpr int32_t kFactor = 2;
// The tone of every check: 1 kHz, 1.0 s at -6 dBFS.
constexpr double kToneHz = 1000.0;
constexpr double kToneSeconds = 1.0;
constexpr double kToneLevel = 0.5;
const double kToneRms = kToneLevel * 32767 / std::numbers::sqrt2;
// Playback starts with 200 ms of silence: at factor 2 that is three card blocks of 80 ms.
constexpr int32_t kStartSilenceMs = 200;
constexpr int kStartSilenceCardBlocks = 3;
// A queue limit that keeps every block the tests hand over.
constexpr int32_t kPlayLimitMs = 3000;

double Db(double aRatio) { return 20.0 * std::log10(aRatio); }

int ChildInt(const char* aName) { return std::atoi(ChildSetting(aName).c_str()); }

// A sample pattern at 8000 Hz that no silence, tone or converter produces by chance.
std::vector<int16_t> Pattern8K(std::size_t aCount) {
  std::vector<int16_t> v(aCount);
  for (std::size_t i = 0; i < aCount; ++i)
    v[i] = static_cast<int16_t>(static_cast<int>((i * 37) % 20000) - 10000);
  return v;
}

std::vector<int16_t> Tone8K(double aSeconds) {
  std::vector<int16_t> v(static_cast<std::size_t>(aSeconds * kRate8K));
  for (std::size_t k = 0; k < v.size(); ++k) {
    v[k] = static_cast<int16_t>(std::lround(
        kToneLevel * 32767 *
        std::sin(2.0 * std::numbers::pi * kToneHz * static_cast<double>(k) / kRate8K)));
  }
  return v;
}

// ---- The engine in the child ---------------------------------------------------------------------

// The engine on the real library with what its events told. Captured blocks are taken from the
// queue in the capture event itself (the engine thread): the file card delivers as fast as the
// engine reads, and a queue trimmed to one second before every read would lose blocks that
// another thread had not pulled yet. Blocks handed over with QueueAtStart are queued when the
// playback stream has started, before its first write: on the unpaced card a queue that ran dry
// between two blocks would put silence between them. Once the sound has been written, the level
// events slow the unpaced card down so that it does not spin until the test stops it.
class TDeviceEngine {
 public:
  explicit TDeviceEngine(const TVaqAudioParams& aParams) {
    f_Engine = TVaqAudioPA::Create(0, u"", &f_Pool, aParams,
                                   [this](TVaqAudioPA& aEngine) { Wire(aEngine); });
  }
  ~TDeviceEngine() { Close(); }

  TVaqAudioPA* operator->() { return f_Engine.get(); }

  // Releases the engine; true when its thread stopped in time (OnDead did not fire).
  bool Close() {
    f_Engine.reset();
    std::lock_guard<std::mutex> lock(f_Lock);
    return !f_DeadFired;
  }

  // Pool buffers holding the samples in 320-sample blocks, the last one filled up with zeros.
  std::vector<void*> Blocks(std::vector<int16_t> aSamples) {
    aSamples.resize((aSamples.size() + kAudioBlockSamples8K - 1) / kAudioBlockSamples8K *
                        kAudioBlockSamples8K,
                    0);
    std::vector<void*> blocks(aSamples.size() / kAudioBlockSamples8K);
    const int32_t count = static_cast<int32_t>(blocks.size());
    EXPECT_EQ(f_Pool.GetBufferArrayFromPool(blocks.data(), count), count);
    for (std::size_t b = 0; b < blocks.size(); ++b)
      std::memcpy(blocks[b], aSamples.data() + b * kAudioBlockSamples8K, kAudioBlockBytes8K);
    return blocks;
  }
  void QueueAtStart(const std::vector<int16_t>& aSamples) {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_AtStart = Blocks(aSamples);
  }
  void Play(const std::vector<int16_t>& aSamples) {
    std::vector<void*> blocks = Blocks(aSamples);
    f_Engine->PlayPCMArray(blocks.data(), static_cast<int32_t>(blocks.size()));
  }
  void WantCaptured(std::size_t aSamples) {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Wanted = aSamples;
  }

  // Waits until the condition holds (checked under the lock) or an error was reported.
  bool WaitFor(const std::function<bool()>& aDone, int aTimeoutMs) {
    std::unique_lock<std::mutex> lock(f_Lock);
    return f_Changed.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                              [&] { return aDone() || !f_Errors.empty(); }) &&
           f_Errors.empty();
  }
  bool CapturedEnough() const { return f_Captured.size() >= f_Wanted; }
  bool PlayedOut(int aCardBlocks) const {
    return f_PlayedCardBlocks >= aCardBlocks && f_EmptyAfterSound >= 3;
  }

  std::vector<int16_t> Captured() {
    std::lock_guard<std::mutex> lock(f_Lock);
    std::vector<int16_t> v = f_Captured;
    if (v.size() > f_Wanted) v.resize(f_Wanted);
    return v;
  }
  std::string Errors() {
    std::lock_guard<std::mutex> lock(f_Lock);
    std::string text;
    for (const std::string& e : f_Errors) text += e + "\n";
    return text;
  }
  int IdleCaptEvents() {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_IdleCaptEvents;
  }

 private:
  void Wire(TVaqAudioPA& aEngine) {
    TVaqAudioPAEvents& ev = aEngine.Events();
    ev.OnError = [this](const UStr& aText) {
      std::lock_guard<std::mutex> lock(f_Lock);
      f_Errors.push_back(UToUtf8(aText));
      f_Changed.notify_all();
    };
    ev.OnAudioAlive = [] {};
    ev.OnDead = [this] {
      std::lock_guard<std::mutex> lock(f_Lock);
      f_DeadFired = true;
    };
    ev.OnCaptMax = [this, &aEngine](uint32_t aMax, TVaqAudioMode) {
      bool done = false;
      {
        std::lock_guard<std::mutex> lock(f_Lock);
        if (aMax == 0) ++f_IdleCaptEvents;
        done = CapturedEnough();
        if ((aMax & kAudioMaxQueued) != 0 && !done) {
          TKwaPoolBufferPtr blocks[16];
          int32_t n = 0;
          while ((n = aEngine.Ptrs().PullDataArray(blocks, 16)) > 0) {
            for (int32_t i = 0; i < n; ++i) {
              const auto* samples = static_cast<const int16_t*>(blocks[i].get());
              f_Captured.insert(f_Captured.end(), samples, samples + kAudioBlockSamples8K);
              blocks[i].reset();
            }
          }
        }
        f_Changed.notify_all();
      }
      if (done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    ev.OnPlayMax = [this](uint32_t aMax, TVaqAudioMode) {
      bool pace = false;
      {
        std::lock_guard<std::mutex> lock(f_Lock);
        const uint32_t markers = aMax & ~kAudioLevelMask;
        if (markers == 0) {
          ++f_PlayedCardBlocks;
        } else if ((markers == kAudioMaxEmpty || markers == kAudioMaxEmptyOver) &&
                   f_PlayedCardBlocks > 0) {
          ++f_EmptyAfterSound;
          pace = true;
        }
        f_Changed.notify_all();
      }
      if (pace) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    ev.OnStreamStarted = [this, &aEngine](bool aCapt, TVaqAudioMode) {
      std::vector<void*> blocks;
      {
        std::lock_guard<std::mutex> lock(f_Lock);
        blocks.swap(f_AtStart);
      }
      // The controlling thread waits in PlayStart for this start: the call stands in for it.
      if (!aCapt && !blocks.empty())
        aEngine.PlayPCMArray(blocks.data(), static_cast<int32_t>(blocks.size()));
    };
  }

  TKwaPoolBuffers f_Pool{kAudioBlockBytes8K, 750};
  std::mutex f_Lock;
  std::condition_variable f_Changed;
  std::vector<std::string> f_Errors;
  bool f_DeadFired = false;
  std::vector<int16_t> f_Captured;
  std::size_t f_Wanted = 0;
  int f_IdleCaptEvents = 0;
  int f_PlayedCardBlocks = 0;
  int f_EmptyAfterSound = 0;
  std::vector<void*> f_AtStart;
  TVaqAudioPA::TPtr f_Engine;  // last: it goes first, while what its events use is still there
};

TVaqAudioParams CaptParams(const std::string& aDevice, int aRate, int aQuality) {
  TVaqAudioParams p;
  p.CaptDeviceName = Utf8ToU(aDevice);
  p.CaptSampleRate = aRate;
  p.CaptQuality = static_cast<TVaqAudioConvertQuality>(aQuality);
  p.aud_CaptFactor = kFactor;
  return p;
}

TVaqAudioParams PlayParams(const std::string& aDevice, int aRate, int aQuality) {
  TVaqAudioParams p;
  p.PlayDeviceName = Utf8ToU(aDevice);
  p.PlaySampleRate = aRate;
  p.PlayQuality = static_cast<TVaqAudioConvertQuality>(aQuality);
  p.aud_PlayFactor = kFactor;
  return p;
}

// Child: captures from the device until aSeconds of 8000 Hz samples are in, while aWhileRunning
// runs (in the test thread), and saves them to VAQ_CARD_SAVE.
void ChildCapture(const std::string& aDevice, int aRate, int aQuality, double aSeconds,
                  const std::function<void()>& aWhileRunning = nullptr) {
  TDeviceEngine engine(CaptParams(aDevice, aRate, aQuality));
  engine.WantCaptured(static_cast<std::size_t>(aSeconds * kRate8K));
  engine->CaptStart();
  ASSERT_TRUE(engine->IsCapt()) << engine.Errors();
  if (aWhileRunning) aWhileRunning();
  EXPECT_TRUE(engine.WaitFor([&] { return engine.CapturedEnough(); }, 30000)) << engine.Errors();
  engine->CaptStop();
  EXPECT_EQ(engine->Mode(), AMODE_STOP);
  EXPECT_FALSE(engine->Dead());
  EXPECT_EQ(engine.Errors(), "");
  const std::vector<int16_t> captured = engine.Captured();
  EXPECT_TRUE(engine.Close()) << "the engine thread did not stop";
  ASSERT_TRUE(WriteRawSamples(ChildSetting("VAQ_CARD_SAVE"), captured));
}

// Child: plays the samples (queued at the stream's start, or handed over once PlayStart has
// returned) and stops once they have been written and the queue ran dry.
void ChildPlay(const std::string& aDevice, int aRate, int aQuality,
               const std::vector<int16_t>& aSamples, bool aQueueAtStart, int32_t aSilenceMs) {
  TDeviceEngine engine(PlayParams(aDevice, aRate, aQuality));
  if (aQueueAtStart) engine.QueueAtStart(aSamples);
  engine->PlayStart(aSilenceMs, kPlayLimitMs, false);
  ASSERT_TRUE(engine->IsOpened()) << engine.Errors();
  if (!aQueueAtStart) engine.Play(aSamples);
  const int cardBlocks =
      static_cast<int>((aSamples.size() / kAudioBlockSamples8K + kFactor - 1) / kFactor);
  EXPECT_TRUE(engine.WaitFor([&] { return engine.PlayedOut(cardBlocks); }, 30000))
      << engine.Errors();
  engine->PlayStop();
  EXPECT_EQ(engine->Mode(), AMODE_STOP);
  EXPECT_FALSE(engine->Dead());
  EXPECT_EQ(engine.Errors(), "");
  EXPECT_TRUE(engine.Close()) << "the engine thread did not stop";
}

// The tone as found in the samples: frequency, level against aRms, length.
void ExpectTone(const std::vector<int16_t>& aSamples, int aRate, double aRms, double aLevelDb,
                double aLengthSeconds) {
  const TToneSpan span = FindTone(aSamples, aRate);
  ASSERT_TRUE(span.found) << aSamples.size() << " samples";
  EXPECT_NEAR(span.frequency, kToneHz, 5.0);
  EXPECT_NEAR(Db(span.rms / aRms), 0.0, aLevelDb) << span.rms << " against " << aRms;
  EXPECT_NEAR(span.Seconds(aRate), kToneSeconds, aLengthSeconds);
  // The whole tone is inside: it ends before the samples do.
  EXPECT_LT(span.start + span.length, aSamples.size());
}

std::string QualityName(int aQuality) {
  return aQuality == acq_SUPER ? "SUPER" : aQuality == acq_HIGH ? "HIGH" : std::to_string(aQuality);
}

// ---- ALSA file card ------------------------------------------------------------------------------

struct TFileCase {
  int rate;
  int quality;
};

TEST(EngineOnAlsaFileCard, CaptureDeliversTheToneInBlocksOf8000Hz) {
  if (InTestChild()) {
    ChildCapture(ChildSetting("VAQ_CARD_DEVICE"), ChildInt("VAQ_CARD_RATE"),
                 ChildInt("VAQ_CARD_QUALITY"), 2.0);
    return;
  }
  VAQ_REQUIRE_TOOL("sox");
  TAlsaFileCard card;
  const TFileCase cases[] = {{8000, acq_SUPER},
                             {44100, acq_SUPER},
                             {44100, acq_HIGH},
                             {48000, acq_SUPER},
                             {48000, acq_HIGH}};
  for (const TFileCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + QualityName(c.quality));
    // The tone, then a second of silence (the plugin repeats its last period after the end).
    ASSERT_EQ(card.SetInputTone(c.rate, kToneHz, kToneSeconds, kToneLevel, 1.0), "");
    TempDir dir;
    std::vector<std::string> env = card.Environment();
    env.insert(env.end(), {"VAQ_CARD_DEVICE=ALSA:" + card.Name(),
                           "VAQ_CARD_RATE=" + std::to_string(c.rate),
                           "VAQ_CARD_QUALITY=" + std::to_string(c.quality),
                           "VAQ_CARD_SAVE=" + (dir / "captured.raw")});
    const ProgramRun run = RunTestInChild(CurrentTestName(), env);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::vector<int16_t> input = ReadRawSamples(card.InFile());
    const std::vector<int16_t> captured = ReadRawSamples(dir / "captured.raw");
    ASSERT_EQ(captured.size(), 2u * kRate8K);
    if (c.rate == kRate8K) {
      // Nothing to convert: the blocks hold the file, sample for sample.
      EXPECT_EQ(captured, input);
      continue;
    }
    const TToneSpan in = FindTone(input, c.rate);
    ASSERT_TRUE(in.found);
    // Unpaced and taken in the event: nothing is lost, so a lost or repeated block (40 ms) shows.
    ExpectTone(captured, kRate8K, in.rms, 1.0, 0.02);
  }
}

TEST(EngineOnAlsaFileCard, PlaybackWritesTheStartSilenceThenTheBlocks) {
  // 25 blocks: the last card block is made whole with a silent block.
  const std::vector<int16_t> pattern = Pattern8K(25 * kAudioBlockSamples8K);
  if (InTestChild()) {
    const int rate = ChildInt("VAQ_CARD_RATE");
    ChildPlay(ChildSetting("VAQ_CARD_DEVICE"), rate, acq_SUPER,
              rate == kRate8K ? pattern : Tone8K(kToneSeconds), true, kStartSilenceMs);
    return;
  }
  TAlsaFileCard card;
  for (const int rate : {8000, 44100, 48000}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    std::vector<std::string> env = card.Environment();
    env.insert(env.end(), {"VAQ_CARD_DEVICE=ALSA:" + card.Name(),
                           "VAQ_CARD_RATE=" + std::to_string(rate)});
    const ProgramRun run = RunTestInChild(CurrentTestName(), env);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::vector<int16_t> out = card.OutputSamples();
    const std::size_t silence =
        static_cast<std::size_t>(kStartSilenceCardBlocks * rate / 25 * kFactor);
    if (rate == kRate8K) {
      // The start silence, the samples byte for byte, then silence only.
      ASSERT_GE(out.size(), silence + pattern.size() + kAudioBlockSamples8K);
      std::vector<int16_t> expected(silence, 0);
      expected.insert(expected.end(), pattern.begin(), pattern.end());
      expected.resize(out.size(), 0);
      EXPECT_EQ(out, expected);
      continue;
    }
    ExpectTone(out, rate, kToneRms, 1.0, 0.02);
    // The tone comes after the start silence (and the converter's short delay).
    EXPECT_NEAR(static_cast<double>(FindTone(out, rate).start) / rate,
                static_cast<double>(silence) / rate, 0.02);
  }
}

// ---- PulseAudio card -----------------------------------------------------------------------------

#define REQUIRE_PULSE_TOOLS()     \
  VAQ_REQUIRE_TOOL("pulseaudio"); \
  VAQ_REQUIRE_TOOL("pactl");      \
  VAQ_REQUIRE_TOOL("pacat");      \
  VAQ_REQUIRE_TOOL("sox")

TEST(EngineOnPulseCard, CaptureAndPlaybackInRealTime) {
  if (InTestChild()) {
    const int rate = ChildInt("VAQ_CARD_RATE");
    if (ChildSetting("VAQ_CARD_MODE") == "capture") {
      // The tone is played into vaqin once the capture runs; three seconds are captured.
      ChildCapture("ALSA:vaqcap", rate, acq_SUPER, 3.0, [&] {
        const ProgramRun play = RunProgram(
            {"pacat", "--playback", "--device=vaqin", "--latency-msec=200", "--raw",
             "--format=s16le", "--channels=1", "--rate=" + std::to_string(rate),
             ChildSetting("VAQ_CARD_TONE")});
        EXPECT_EQ(play.code, 0) << play.err;
      });
    } else {
      // The tone and half a second of silence: the end of a stopped stream may not reach the
      // monitor.
      std::vector<int16_t> samples = Tone8K(kToneSeconds);
      samples.resize(samples.size() + kRate8K / 2, 0);
      ChildPlay("ALSA:vaqplay", rate, acq_SUPER, samples, false, 0);
    }
    return;
  }
  REQUIRE_PULSE_TOOLS();
  for (const int rate : {44100, 48000}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    TPulseCard card(rate);
    ASSERT_TRUE(card.Started()) << card.Error();
    TempDir dir;
    ASSERT_EQ(MakeToneFile(dir / "tone.raw", rate, kToneHz, kToneSeconds, kToneLevel, 0.0), "");
    std::vector<std::string> env = card.Environment();
    env.insert(env.end(), {"VAQ_CARD_RATE=" + std::to_string(rate), "VAQ_CARD_MODE=capture",
                           "VAQ_CARD_TONE=" + (dir / "tone.raw"),
                           "VAQ_CARD_SAVE=" + (dir / "captured.raw")});
    ProgramRun run = RunPulseChild(env);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    ExpectTone(ReadRawSamples(dir / "captured.raw"), kRate8K, kToneRms, 1.5, 0.1);

    env[env.size() - 3] = "VAQ_CARD_MODE=playback";
    bool recording = false;
    run = RunPulseChild(env, [&] { recording = card.StartRecording("vaqout.monitor", rate); });
    ASSERT_TRUE(recording);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    ExpectTone(card.FinishRecording(), rate, kToneRms, 1.5, 0.1);
  }
}

// ---- No device -----------------------------------------------------------------------------------

// Where no device of the name exists the start is reported and the engine waits without a
// stream: a level event every 80 ms (factor 2) and hardly any processor time.
TEST(EngineWithoutDevice, CaptStartReportsTheMissingDeviceAndTheEngineIdles) {
  if (InTestChild()) {
    TDeviceEngine engine(CaptParams("ALSA:vaqnosuchcard", 48000, acq_SUPER));
    engine->CaptStart();
    EXPECT_EQ(engine.Errors(), ChildSetting("VAQ_CARD_ERROR") + "\n");
    EXPECT_EQ(engine->Mode(), AMODE_CAPT);
    EXPECT_FALSE(engine->IsOpened());
    const int before = engine.IdleCaptEvents();
    const std::clock_t cpu = std::clock();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double cpuSeconds = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int events = engine.IdleCaptEvents() - before;
    EXPECT_NEAR(events, seconds / 0.080, 4.0);
    EXPECT_LT(cpuSeconds, 0.2);
    engine->CaptStop();
    EXPECT_EQ(engine->Mode(), AMODE_STOP);
    EXPECT_TRUE(engine.Close()) << "the engine thread did not stop";
    return;
  }
  // A home without an .asoundrc: the system defines no capture device at all. A home with the
  // file card: capture devices exist, but none of the name.
  TempDir bare;
  TAlsaFileCard card;
  const struct {
    std::string home;
    std::string error;
  } cases[] = {
      {bare.str(), "No any available input (capture) audio devices"},
      {card.Home(), "Input (capture) audio device not found: ALSA:vaqnosuchcard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const ProgramRun run = RunTestInChild(
        CurrentTestName(), {"HOME=" + c.home, "ALSA_CONFIG_PATH", "VAQ_CARD_ERROR=" + c.error});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
  }
}

}  // namespace
