// Stand-ins for a sound card, for the tests that run the real audio library (PortAudio on ALSA):
//  - TAlsaFileCard: an ALSA PCM of the "file" plugin in a temporary home: capture reads a raw
//    file, playback writes one; nothing is paced in real time;
//  - TPulseCard: a private PulseAudio server with two null sinks (vaqin, vaqout) and ALSA PCMs
//    over them (vaqcap captures what is played into vaqin, vaqplay plays into vaqout): paced in
//    real time like a card;
//  - sample helpers: raw 16-bit files, tones made with sox, and the frequency, level and length
//    of a tone in a buffer of samples;
//  - RunTestInChild: ALSA reads its configuration once per process, when the library first
//    starts, so a test that needs a stand-in runs its audio part in a child process (the same
//    test of the same test program) with the stand-in's environment.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "support/tempdir.hpp"

namespace testsupport {

// ---- Samples -------------------------------------------------------------------------------------

// Raw signed 16-bit little-endian mono samples of a file (empty when it cannot be read; an odd
// last byte is dropped).
std::vector<int16_t> ReadRawSamples(const std::string& aPath);
// Writes the samples as raw 16-bit little-endian mono; false when the file cannot be written.
bool WriteRawSamples(const std::string& aPath, const std::vector<int16_t>& aSamples);

// A sine tone made with sox as a raw 16-bit mono file at the rate: aSeconds of aFrequency Hz at
// aLevel (0..1 of full scale), followed by aSilenceSeconds of digital silence (no dither). The
// empty string on success, else why it failed (sox missing or failing).
std::string MakeToneFile(const std::string& aPath, int aRate, double aFrequency, double aSeconds,
                         double aLevel, double aSilenceSeconds = 1.0);

// Amplitude of one frequency in the samples (Goertzel), on the 16-bit scale.
double ToneAmplitude(const int16_t* aSamples, std::size_t aCount, int aRate, double aFrequency);
// RMS level of the samples.
double RmsLevel(const int16_t* aSamples, std::size_t aCount);
// Frequency of a single tone from its zero crossings (interpolated between samples); 0 with
// fewer than two crossings.
double ZeroCrossingFrequency(const int16_t* aSamples, std::size_t aCount, int aRate);

// Where a tone lies in a buffer: the run from the first to the last 5 ms window whose RMS reaches
// half of the loudest window's (and at least aMinRms), with the frequency (the median of its
// 50 ms pieces, by zero crossings) and RMS level measured inside it (its first and last 10 ms
// left out).
struct TToneSpan {
  bool found = false;
  std::size_t start = 0;   // first sample of the tone
  std::size_t length = 0;  // samples from the first to the last loud window
  std::size_t voiced = 0;  // samples in loud windows: the length without gaps in the tone
  double frequency = 0;    // Hz
  double rms = 0;
  double Seconds(int aRate) const { return static_cast<double>(length) / aRate; }
  // A sound server that ran late inserts silence into a tone played in real time (a gap in the
  // span); the voiced length leaves that out.
  double VoicedSeconds(int aRate) const { return static_cast<double>(voiced) / aRate; }
};
TToneSpan FindTone(const std::vector<int16_t>& aSamples, int aRate, double aMinRms = 100.0);

// ---- Child processes -----------------------------------------------------------------------------

// The name of the running test as --gtest_filter takes it ("Suite.Name").
std::string CurrentTestName();

// Runs the test aTest ("Suite.Name") of this test program in a child process with the environment
// changes (as TRunOptions::env) and VAQ_TEST_CHILD=1; its exit code is 0 when the test passed
// (or was skipped) and its outputs tell what failed. Under the sanitizers the child leaves out
// what ALSA's plugin modules keep and the races inside libpulse (tests/support/*_audio.supp).
ProgramRun RunTestInChild(const std::string& aTest, const std::vector<std::string>& aEnv,
                          int aTimeoutMs = 120000);
// RunTestInChild for the running test when its child uses the ALSA PCMs of a TPulseCard. The
// server runs in real time; on a loaded machine the plugin may fail a read or write of the
// child's stream with a host error (the engine reopens its stream then); the test is then run once
// more. aBefore runs before each try.
ProgramRun RunPulseChild(const std::vector<std::string>& aEnv,
                         const std::function<void()>& aBefore = nullptr);
// True in the child of RunTestInChild: the test then does the audio part only.
bool InTestChild();
// A variable of the child's environment (empty when not set).
std::string ChildSetting(const char* aName);

// ---- ALSA file card ------------------------------------------------------------------------------

// An ALSA PCM of the file plugin over the null PCM, defined in the .asoundrc of a temporary
// home: a capture stream reads InFile() as raw samples of the stream's format and rate (after its
// end the plugin repeats its last period: pad the data with a second of silence); a playback
// stream writes OutFile() (a capture stream writes what it read there too). Neither is paced in
// real time. The stream format must be 16-bit mono for the helpers to read the files.
class TAlsaFileCard {
 public:
  explicit TAlsaFileCard(const std::string& aName = "vaqfile");
  TAlsaFileCard(const TAlsaFileCard&) = delete;
  TAlsaFileCard& operator=(const TAlsaFileCard&) = delete;

  const std::string& Name() const { return fName; }
  std::string Home() const { return fDir / "home"; }
  std::string InFile() const { return fDir / "in.raw"; }
  std::string OutFile() const { return fDir / "out.raw"; }
  // HOME, for a child process.
  std::vector<std::string> Environment() const;

  // The capture data: a tone made with sox (see MakeToneFile), or samples as they are.
  std::string SetInputTone(int aRate, double aFrequency, double aSeconds, double aLevel,
                           double aSilenceSeconds = 1.0);
  bool SetInputSamples(const std::vector<int16_t>& aSamples);
  // What playback wrote.
  std::vector<int16_t> OutputSamples() const { return ReadRawSamples(OutFile()); }

 private:
  std::string fName;
  TempDir fDir;
};

// ---- PulseAudio card -----------------------------------------------------------------------------

// A private PulseAudio server (Debian's pulseaudio, as a child of the test) with two mono null
// sinks "vaqin" and "vaqout" at a rate, its runtime directory, home and socket in a temporary
// directory, and an .asoundrc there with the PCMs "vaqcap" (type pulse, device "vaqin.monitor")
// and "vaqplay" (type pulse, device "vaqout"). The server is stopped by its pid (SIGTERM, then
// SIGKILL after two seconds) when the object goes.
//
// The sinks do not rewind (a rewind takes back what the monitor already delivered, and a
// recording would lose the start of a stream). A playback stream that is stopped right after its
// last write may still lose its last tenth of a second or so: a test that measures the length of
// what was played follows it with silence.
class TPulseCard {
 public:
  explicit TPulseCard(int aRate = 48000);
  ~TPulseCard();
  TPulseCard(const TPulseCard&) = delete;
  TPulseCard& operator=(const TPulseCard&) = delete;

  // The server answers `pactl info`. When not, Error() tells why (with the server's log).
  bool Started() const { return fStarted; }
  const std::string& Error() const { return fError; }
  // The server's process id (kept after it has stopped); -1 when it was never started.
  pid_t Pid() const { return fServerPid; }
  int Rate() const { return fRate; }
  // Stops the server now; Started() is false afterwards.
  void Stop();

  // HOME, XDG_RUNTIME_DIR, PULSE_RUNTIME_PATH, PULSE_SERVER and PULSE_CLIENTCONFIG (no
  // autospawn of another server), for a child process or a PulseAudio tool.
  std::vector<std::string> Environment() const;
  std::string Home() const { return fDir / "home"; }
  std::string ServerLog() const { return ReadFile(fDir / "pulseaudio.log"); }

  // Plays a raw 16-bit mono file at aRate (or a .wav file, which names its own format; aRate is
  // then unused) into the sink (default "vaqin") and returns when it has been played out.
  ProgramRun Play(const std::string& aFile, int aRate, const std::string& aSink = "vaqin");
  // Records a source (e.g. "vaqout.monitor") as raw 16-bit mono at aRate into a file from
  // StartRecording until FinishRecording, which returns the samples. A null sink delivers nothing
  // to its monitor while nothing plays into it, so a recording holds only what was played.
  bool StartRecording(const std::string& aSource, int aRate);
  std::vector<int16_t> FinishRecording();
  // Runs a PulseAudio tool (pactl, pacat, ...) against the server.
  ProgramRun Tool(const std::vector<std::string>& aArgv, int aTimeoutMs = 30000) const;

 private:
  int fRate;
  TempDir fDir;
  std::unique_ptr<TProcess> fServer;
  pid_t fServerPid = -1;
  std::unique_ptr<TProcess> fRecorder;
  std::string fRecordFile;
  bool fStarted = false;
  std::string fError;
};

}  // namespace testsupport
