// The sound-card stand-ins of the test support: the tone measurements, the private PulseAudio
// server, and both stand-ins as the audio library sees them (PortAudio on ALSA, in a child
// process that reads the stand-in's configuration).
#include "support/soundcard.hpp"

#include <gtest/gtest.h>

#include <portaudio.h>
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "support/tools.hpp"

namespace {

using namespace testsupport;

// Builds aCount samples of a sine. aOffset shifts the phase as if aOffset samples had come before,
// so a second call with aOffset equal to the first call's count continues the wave without a jump.
// For example, Tone(8000, 900, 8000, 3200, 3200) picks up exactly where the first 3200 samples
// stopped.
std::vector<int16_t> Tone(int aRate, double aFreq, double aAmplitude, std::size_t aCount,
                          std::size_t aOffset = 0) {
  std::vector<int16_t> v(aCount);
  for (std::size_t k = 0; k < aCount; ++k) {
    // lround rounds to the nearest integer. The amplitudes used here go up to 20000, so every
    // value fits in int16_t without clipping.
    v[k] = static_cast<int16_t>(std::lround(
        aAmplitude * std::sin(2.0 * std::numbers::pi * aFreq * static_cast<double>(k + aOffset) /
                              aRate)));
  }
  return v;
}

// ---- Tone measurements -----------------------------------------------------------------------------

TEST(SoundcardTones, FrequencyLevelAndLengthOfATone) {
  struct Case {
    int rate;
    double freq;
    double amplitude;
  };
  // Three rates, each with a frequency well below half its rate; for example, 3100 Hz at 44100 Hz
  // still has more than 14 samples per period.
  const Case cases[] = {{8000, 1234.0, 10000.0}, {48000, 440.0, 3000.0}, {44100, 3100.0, 20000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // 0.3 s of silence, 0.5 s of the tone, 0.2 s of silence.
    const auto lead = static_cast<std::size_t>(c.rate * 3 / 10);
    // Half a second of tone: 4000 samples at 8000 Hz, or 24000 at 48000 Hz.
    const auto length = static_cast<std::size_t>(c.rate / 2);
    std::vector<int16_t> v(lead, 0);
    const auto tone = Tone(c.rate, c.freq, c.amplitude, length);
    v.insert(v.end(), tone.begin(), tone.end());
    // Adds trailing silence of rate/5 samples, which is 1600 samples or 0.2 s at 8000 Hz.
    v.resize(v.size() + static_cast<std::size_t>(c.rate / 5), 0);

    const TToneSpan span = FindTone(v, c.rate);
    ASSERT_TRUE(span.found);
    // At 8000 Hz the window is 40 samples. The length gets twice the window because both of its
    // ends can be off.
    const double window = c.rate / 200.0;  // the span is found to 5 ms
    EXPECT_NEAR(static_cast<double>(span.start), static_cast<double>(lead), window);
    EXPECT_NEAR(static_cast<double>(span.length), static_cast<double>(length), 2 * window);
    // The tone has no gap, so all of its span counts as voiced.
    EXPECT_EQ(span.voiced, span.length);
    EXPECT_NEAR(span.frequency, c.freq, c.freq * 1e-3);
    // The RMS of a sine is its amplitude divided by sqrt(2); for amplitude 10000 that is about
    // 7071.
    EXPECT_NEAR(span.rms, c.amplitude / std::numbers::sqrt2, c.amplitude * 0.01);
    EXPECT_NEAR(ToneAmplitude(tone.data(), tone.size(), c.rate, c.freq), c.amplitude,
                c.amplitude * 0.01);
    // Measured at 1.5 times the tone's frequency, almost nothing should show; this checks that
    // ToneAmplitude responds to one frequency only.
    EXPECT_LT(ToneAmplitude(tone.data(), tone.size(), c.rate, c.freq * 1.5), c.amplitude * 0.02);
  }
}

// At 8000 Hz the tone is 3200 + 3200 samples and the gap is 480 samples. The span is 6880 samples
// (0.86 s), but only 6400 of them (0.8 s) are voiced. The offset of 3200 keeps the second part in
// phase with the first.
TEST(SoundcardTones, AGapInTheToneCountsInTheSpanButNotInTheVoicedLength) {
  // 0.4 s of a tone, 60 ms of silence (a late sound server), 0.4 s more of the same tone.
  std::vector<int16_t> v = Tone(8000, 900.0, 8000.0, 3200);
  v.resize(v.size() + 480, 0);
  const auto rest = Tone(8000, 900.0, 8000.0, 3200, 3200);
  v.insert(v.end(), rest.begin(), rest.end());
  const TToneSpan span = FindTone(v, 8000);
  ASSERT_TRUE(span.found);
  EXPECT_NEAR(span.Seconds(8000), 0.86, 0.011);
  EXPECT_NEAR(span.VoicedSeconds(8000), 0.8, 0.011);
  EXPECT_NEAR(span.frequency, 900.0, 0.9);
}

TEST(SoundcardTones, SilenceOrNoiseBelowTheLevelIsNoTone) {
  EXPECT_FALSE(FindTone(std::vector<int16_t>(8000, 0), 8000).found);
  EXPECT_FALSE(FindTone(Tone(8000, 500.0, 50.0, 8000), 8000).found);  // RMS 35 < 100
  EXPECT_FALSE(FindTone({}, 8000).found);
  // A null buffer of zero samples gives frequency 0 rather than failing.
  EXPECT_EQ(ZeroCrossingFrequency(nullptr, 0, 8000), 0.0);
}

// Seven samples make 14 bytes, two per sample with no header. The list includes both int16
// extremes, so the round trip must keep the full range.
TEST(SoundcardTones, RawFilesAndSoxTones) {
  VAQ_REQUIRE_TOOL("sox");
  TempDir dir;
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 258, -258};
  ASSERT_TRUE(WriteRawSamples(dir / "s.raw", samples));
  EXPECT_EQ(ReadFile(dir / "s.raw").size(), 14u);
  EXPECT_EQ(ReadRawSamples(dir / "s.raw"), samples);

  // 16000 * 5 / 4 = 20000 samples, which is 1.25 s. That matches 0.25 s of tone (4000 samples)
  // followed by 1.0 s of padding.
  ASSERT_EQ(MakeToneFile(dir / "t.raw", 16000, 800.0, 0.25, 0.5, 1.0), "");
  const auto tone = ReadRawSamples(dir / "t.raw");
  ASSERT_EQ(tone.size(), 16000u * 5 / 4);
  const TToneSpan span = FindTone(tone, 16000);
  ASSERT_TRUE(span.found);
  EXPECT_NEAR(span.Seconds(16000), 0.25, 0.006);
  EXPECT_NEAR(span.frequency, 800.0, 1.0);
  // Half of full scale: 0.5 * 32767 / sqrt(2) is about 11585.
  EXPECT_NEAR(span.rms, 0.5 * 32767 / std::numbers::sqrt2, 200.0);
  // The padding is digital silence (no dither).
  for (std::size_t i = 4000 + 80; i < tone.size(); ++i) ASSERT_EQ(tone[i], 0) << i;
}

// ---- PortAudio in the child ------------------------------------------------------------------------

// The library's text of an error, with the host's own code and text for a host error.
std::string PaErrorText(PaError aError) {
  std::string text = Pa_GetErrorText(aError);
  // Only for an unanticipated host error does the library keep the host's own code and text, so
  // only then are they appended.
  if (aError == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host != nullptr) {
      text += " (" + std::to_string(host->errorCode) + ": " +
              (host->errorText != nullptr ? host->errorText : "") + ")";
    }
  }
  return text;
}

// Opens a blocking 16-bit mono stream on the named device. The empty string or why not.
std::string OpenPaStream(const std::string& aDevice, bool aCapture, int aRate, int aFrames,
                         PaStream*& rStream) {
  rStream = nullptr;
  // Each open starts the library anew. ClosePaStream pairs this with Pa_Terminate, so every open
  // has to be followed by a close.
  if (Pa_Initialize() != paNoError) return "Pa_Initialize failed";
  int device = -1;
  std::string names;
  // All device names are collected for the error message. If two devices share a name, the later
  // index wins.
  for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    names += std::string(" '") + info->name + "'";
    if (aDevice == info->name) device = i;
  }
  if (device < 0) return "no device " + aDevice + " among" + names;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  PaStreamParameters p{};
  p.device = device;
  p.channelCount = 1;
  p.sampleFormat = paInt16;
  // Capture asks for the device's low input latency, while playback asks for its high output
  // latency.
  p.suggestedLatency = aCapture ? info->defaultLowInputLatency : info->defaultHighOutputLatency;
  // With no callback the stream is blocking, so data moves only through Pa_ReadStream and
  // Pa_WriteStream.
  const PaError e = Pa_OpenStream(&rStream, aCapture ? &p : nullptr, aCapture ? nullptr : &p,
                                  aRate, static_cast<unsigned long>(aFrames),
                                  paClipOff | paDitherOff, nullptr, nullptr);
  if (e != paNoError) return "Pa_OpenStream: " + PaErrorText(e);
  // If starting fails, rStream stays set, so ClosePaStream still closes the opened stream.
  if (Pa_StartStream(rStream) != paNoError) return "Pa_StartStream failed";
  return {};
}

// Ends whatever OpenPaStream began, whether or not it succeeded; stop and close are skipped only
// when no stream was made.
void ClosePaStream(PaStream* aStream) {
  if (aStream != nullptr) {
    Pa_StopStream(aStream);
    Pa_CloseStream(aStream);
  }
  Pa_Terminate();
}

// Reads aBlocks blocks; aAfterStart runs once the stream runs (in a thread of its own).
std::string PaCapture(const std::string& aDevice, int aRate, int aFrames, int aBlocks,
                      std::vector<int16_t>& rSamples, const std::function<void()>& aAfterStart) {
  PaStream* stream = nullptr;
  std::string error = OpenPaStream(aDevice, true, aRate, aFrames, stream);
  std::thread side;
  // The side thread starts only once the stream runs, so a sound it triggers cannot come before
  // capture begins. It is joined before the stream closes.
  if (error.empty() && aAfterStart) side = std::thread(aAfterStart);
  std::vector<int16_t> block(static_cast<std::size_t>(aFrames));
  for (int b = 0; error.empty() && b < aBlocks; ++b) {
    const PaError e = Pa_ReadStream(stream, block.data(), static_cast<unsigned long>(aFrames));
    // An input overflow only means samples were dropped, so reading goes on instead of failing.
    if (e != paNoError && e != paInputOverflowed) error = "read: " + PaErrorText(e);
    rSamples.insert(rSamples.end(), block.begin(), block.end());
  }
  if (side.joinable()) side.join();
  ClosePaStream(stream);
  return error;
}

std::string PaPlay(const std::string& aDevice, int aRate, int aFrames,
                   const std::vector<int16_t>& aSamples) {
  PaStream* stream = nullptr;
  std::string error = OpenPaStream(aDevice, false, aRate, aFrames, stream);
  // Only whole blocks are written, and a tail shorter than aFrames is dropped. For example, 25 *
  // 320 = 8000 samples make exactly 25 blocks.
  for (std::size_t pos = 0; error.empty() && pos + static_cast<std::size_t>(aFrames) <=
                                                  aSamples.size();
       pos += static_cast<std::size_t>(aFrames)) {
    const PaError e =
        Pa_WriteStream(stream, aSamples.data() + pos, static_cast<unsigned long>(aFrames));
    // An output underflow counts as a gap in playback, not as an error.
    if (e != paNoError && e != paOutputUnderflowed)
      error = "write: " + PaErrorText(e);
  }
  ClosePaStream(stream);
  return error;
}

// ---- ALSA file card --------------------------------------------------------------------------------

TEST(SoundcardAlsaFile, CaptureReadsTheInputFileAndPlaybackWritesTheOutputFile) {
  // The same test body runs in two roles. The parent sets up the card and starts itself as a child
  // with settings, and the child does the PortAudio work and writes what it read.
  if (InTestChild()) {
    const std::string device = ChildSetting("VAQ_CARD_DEVICE");
    if (ChildSetting("VAQ_CARD_MODE") == "capture") {
      std::vector<int16_t> got;
      // 40 blocks of 320 frames give 12800 samples, 1.6 s at 8000 Hz.
      ASSERT_EQ(PaCapture(device, 8000, 320, 40, got, nullptr), "");
      ASSERT_TRUE(WriteRawSamples(ChildSetting("VAQ_CARD_SAVE"), got));
    } else {
      ASSERT_EQ(PaPlay(device, 8000, 320, Tone(8000, 500.0, 10000.0, 25 * 320)), "");
    }
    return;
  }
  TAlsaFileCard card;
  ASSERT_EQ(card.SetInputTone(8000, 1000.0, 0.5, 0.5), "");  // then one second of silence
  TempDir dir;
  std::vector<std::string> env = card.Environment();
  env.insert(env.end(), {"VAQ_CARD_DEVICE=" + card.Name(), "VAQ_CARD_MODE=capture",
                         "VAQ_CARD_SAVE=" + (dir / "captured.raw")});
  ProgramRun run = RunTestInChild(CurrentTestName(), env);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  // 40 blocks of 40 ms, not paced: the 0.5 s tone from the start, then silence.
  const auto captured = ReadRawSamples(dir / "captured.raw");
  ASSERT_EQ(captured.size(), 40u * 320);
  const TToneSpan span = FindTone(captured, 8000);
  ASSERT_TRUE(span.found);
  // The input file starts with the tone, so it is found at the very first sample.
  EXPECT_EQ(span.start, 0u);
  EXPECT_NEAR(span.Seconds(8000), 0.5, 0.006);
  EXPECT_NEAR(span.frequency, 1000.0, 1.0);

  // Only the mode setting changes for the second child; the device and the save path stay as they
  // were.
  env[2] = "VAQ_CARD_MODE=playback";
  run = RunTestInChild(CurrentTestName(), env);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const auto played = card.OutputSamples();
  // Playback writes exactly the 25 whole blocks, so the output file must equal the tone sample for
  // sample.
  EXPECT_EQ(played, Tone(8000, 500.0, 10000.0, 25 * 320));
}

// ---- PulseAudio card -------------------------------------------------------------------------------

#define REQUIRE_PULSE_TOOLS()      \
  VAQ_REQUIRE_TOOL("pulseaudio");  \
  VAQ_REQUIRE_TOOL("pactl");       \
  VAQ_REQUIRE_TOOL("pacat");       \
  VAQ_REQUIRE_TOOL("sox")

// kill with signal 0 sends nothing and only checks that the process exists. After the scope ends,
// ESRCH shows the server is gone.
TEST(SoundcardPulse, ServerStartsWithTheTwoSinksAndStopsByItsPid) {
  REQUIRE_PULSE_TOOLS();
  pid_t pid = -1;
  {
    TPulseCard card(16000);
    ASSERT_TRUE(card.Started()) << card.Error();
    pid = card.Pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0);
    const ProgramRun sinks = card.Tool({"pactl", "list", "short", "sinks"});
    ASSERT_EQ(sinks.code, 0) << sinks.err;
    for (const char* sink : {"vaqin", "vaqout"}) {
      const auto at = sinks.out.find(std::string(sink) + "\t");
      ASSERT_NE(at, std::string::npos) << sinks.out;
      // The format is searched for after the sink's name, so each sink must report 16-bit mono at
      // the card's rate.
      EXPECT_NE(sinks.out.find("s16le 1ch 16000Hz", at), std::string::npos) << sinks.out;
    }
  }
  // Gone (and reaped): no such process any more.
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(SoundcardPulse, ToneIntoVaqinIsRecordedFromItsMonitor) {
  REQUIRE_PULSE_TOOLS();
  TPulseCard card(48000);
  ASSERT_TRUE(card.Started()) << card.Error();
  TempDir dir;
  // One second of tone at half scale, with no padding.
  ASSERT_EQ(MakeToneFile(dir / "tone.raw", 48000, 1000.0, 1.0, 0.5, 0.0), "");
  ASSERT_TRUE(card.StartRecording("vaqin.monitor", 48000));
  const ProgramRun play = card.Play(dir / "tone.raw", 48000);
  ASSERT_EQ(play.code, 0) << play.err;
  const auto recorded = card.FinishRecording();
  const TToneSpan span = FindTone(recorded, 48000);
  ASSERT_TRUE(span.found) << recorded.size() << " samples\n" << card.ServerLog();
  EXPECT_NEAR(span.frequency, 1000.0, 2.0);
  EXPECT_NEAR(span.VoicedSeconds(48000), 1.0, 0.05);
  EXPECT_NEAR(span.rms, 0.5 * 32767 / std::numbers::sqrt2, 300.0);

  // A .wav file names its own format (here 16000 Hz, played into the 48000 Hz sink).
  const ProgramRun wav = RunProgram({"sox", "-D", "-n", "-r", "16000", "-c", "1", "-b", "16",
                                     dir / "tone.wav", "synth", "0.5", "sine", "600", "vol", "0.5"});
  ASSERT_EQ(wav.code, 0) << wav.err;
  ASSERT_TRUE(card.StartRecording("vaqin.monitor", 48000));
  const ProgramRun playWav = card.Play(dir / "tone.wav", 0);
  ASSERT_EQ(playWav.code, 0) << playWav.err;
  const TToneSpan wavSpan = FindTone(card.FinishRecording(), 48000);
  ASSERT_TRUE(wavSpan.found);
  EXPECT_NEAR(wavSpan.frequency, 600.0, 2.0);
  EXPECT_NEAR(wavSpan.VoicedSeconds(48000), 0.5, 0.05);
}

TEST(SoundcardPulse, AlsaPcmsCaptureVaqinAndPlayIntoVaqout) {
  if (InTestChild()) {
    if (ChildSetting("VAQ_CARD_MODE") == "capture") {
      // The tone is played into vaqin once the capture stream runs; 2.5 s are read (paced).
      const std::string tone = ChildSetting("VAQ_CARD_TONE");
      std::vector<int16_t> got;
      // 62 blocks of 1920 frames (40 ms each at 48000 Hz) make 119040 samples, about 2.48 s. pacat
      // plays the tone into vaqin from the side thread.
      ASSERT_EQ(PaCapture("vaqcap", 48000, 1920, 62, got, [&] {
                  RunProgram({"pacat", "--playback", "--device=vaqin", "--latency-msec=200",
                              "--raw", "--format=s16le", "--channels=1", "--rate=48000", tone});
                }),
                "");
      ASSERT_TRUE(WriteRawSamples(ChildSetting("VAQ_CARD_SAVE"), got));
    } else {
      // 0.8 s of the tone, then silence: the end of a stopped stream may not reach the monitor.
      auto samples = Tone(48000, 700.0, 12000.0, 20 * 1920);
      samples.resize(samples.size() + 15 * 1920, 0);
      ASSERT_EQ(PaPlay("vaqplay", 48000, 1920, samples), "");
    }
    return;
  }
  REQUIRE_PULSE_TOOLS();
  TPulseCard card(48000);
  ASSERT_TRUE(card.Started()) << card.Error();
  TempDir dir;
  ASSERT_EQ(MakeToneFile(dir / "tone.raw", 48000, 1500.0, 0.8, 0.4, 0.0), "");
  std::vector<std::string> env = card.Environment();
  env.insert(env.end(), {"VAQ_CARD_MODE=capture", "VAQ_CARD_TONE=" + (dir / "tone.raw"),
                         "VAQ_CARD_SAVE=" + (dir / "captured.raw")});
  ProgramRun run = RunPulseChild(env);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const TToneSpan captured = FindTone(ReadRawSamples(dir / "captured.raw"), 48000);
  ASSERT_TRUE(captured.found);
  EXPECT_NEAR(captured.frequency, 1500.0, 3.0);
  EXPECT_NEAR(captured.VoicedSeconds(48000), 0.8, 0.05);

  // The mode setting is the first of the three entries appended after the card's environment, so
  // it sits three from the end whatever Environment() returned.
  env[env.size() - 3] = "VAQ_CARD_MODE=playback";
  bool recording = false;
  // Recording of vaqout.monitor is started through the callback that RunPulseChild takes. Whether
  // it started is checked before the child's result.
  run = RunPulseChild(env, [&] { recording = card.StartRecording("vaqout.monitor", 48000); });
  ASSERT_TRUE(recording);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const TToneSpan played = FindTone(card.FinishRecording(), 48000);
  ASSERT_TRUE(played.found);
  EXPECT_NEAR(played.frequency, 700.0, 2.0);
  // The tolerance is slightly wider than in the capture check above.
  EXPECT_NEAR(played.VoicedSeconds(48000), 0.8, 0.06);
}

}  // namespace
