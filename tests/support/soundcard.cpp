/*
 * Provides sound support for the tests. It reads and writes raw 16-bit little-endian sample files,
 * makes tones with sox, and analyses samples (Goertzel amplitude, RMS, zero-crossing frequency,
 * FindTone). It also reruns the current gtest test in a child process with a changed environment,
 * and offers two fake sound cards. TAlsaFileCard points an ALSA PCM under a private HOME at files,
 * while TPulseCard runs a private PulseAudio server with two null sinks and routes ALSA through
 * it. Each card hands out the environment a child needs through Environment(), so only programs
 * given it see the card.
 */
#include "support/soundcard.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

#include "support/tools.hpp"

namespace testsupport {

namespace {

std::string FormatNumber(double aValue) {
  std::ostringstream s;
  // Default stream formatting with six significant digits; for example, 0.25 gives "0.25".
  s << aValue;
  return s.str();
}

bool WriteText(const std::string& aPath, const std::string& aText) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out << aText;
  // False when the file cannot be opened or not every byte reached it.
  return static_cast<bool>(out.flush());
}

void Sleep(int aMs) { std::this_thread::sleep_for(std::chrono::milliseconds(aMs)); }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "NAME=value" changes as the arguments of env(1), followed by the program's own argv: the
// program runs with the changed environment under the process id that env had.
std::vector<std::string> WithEnv(const std::vector<std::string>& aEnv,
                                 const std::vector<std::string>& aArgv) {
  // env(1) applies the NAME=value words and then runs the rest as the program.
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), aEnv.begin(), aEnv.end());
  argv.insert(argv.end(), aArgv.begin(), aArgv.end());
  return argv;
}

}  // namespace

// ---- Samples ---------------------------------------------------------------------------------------

std::vector<int16_t> ReadRawSamples(const std::string& aPath) {
  const std::string bytes = ReadFile(aPath);
  // An odd last byte is ignored: 5 bytes give 2 samples.
  std::vector<int16_t> v(bytes.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto lo = static_cast<uint8_t>(bytes[2 * i]);
    const auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
    // Little-endian: bytes 0x34 0x12 give 0x1234 = 4660, and 0xFF 0xFF gives -1.
    v[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
  }
  return v;
}

bool WriteRawSamples(const std::string& aPath, const std::vector<int16_t>& aSamples) {
  std::string bytes(aSamples.size() * 2, '\0');
  for (std::size_t i = 0; i < aSamples.size(); ++i) {
    const auto u = static_cast<uint16_t>(aSamples[i]);
    bytes[2 * i] = static_cast<char>(u & 0xFF);
    // Low byte first, the same order ReadRawSamples expects.
    bytes[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return WriteText(aPath, bytes);
}

std::string MakeToneFile(const std::string& aPath, int aRate, double aFrequency, double aSeconds,
                         double aLevel, double aSilenceSeconds) {
  // Every failure comes back as text; the empty string means the file was written.
  if (FindTool("sox").empty()) return MissingToolText("sox");
  // -D: no dither, so that the silence is digital silence.
  const ProgramRun run = RunProgram(
      {"sox", "-D", "-n", "-r", std::to_string(aRate), "-c", "1", "-b", "16", "-e",
       "signed-integer", "-t", "raw", aPath, "synth", FormatNumber(aSeconds), "sine",
       FormatNumber(aFrequency), "vol", FormatNumber(aLevel), "pad", "0",
       FormatNumber(aSilenceSeconds)});
  if (run.code != 0) return "sox failed (" + std::to_string(run.code) + "): " + run.err;
  return {};
}

double ToneAmplitude(const int16_t* aSamples, std::size_t aCount, int aRate, double aFrequency) {
  if (aCount == 0) return 0;
  // Goertzel coefficient 2cos(2πf/rate); for example, 1000 Hz at 8000 Hz gives 2cos(π/4) ≈ 1.414.
  const double c = 2.0 * std::cos(2.0 * std::numbers::pi * aFrequency / aRate);
  double q1 = 0, q2 = 0;
  for (std::size_t k = 0; k < aCount; ++k) {
    // The second-order recurrence; the power at the frequency comes only from the last two values.
    const double q0 = c * q1 - q2 + aSamples[k];
    q2 = q1;
    q1 = q0;
  }
  // The magnitude scaled by 2/N gives the peak amplitude of a sine at that frequency, about 1000
  // for a sine of peak 1000 over whole periods. max keeps rounding from giving a tiny negative
  // under the root.
  return 2.0 * std::sqrt(std::max(0.0, q1 * q1 + q2 * q2 - c * q1 * q2)) /
         static_cast<double>(aCount);
}

double RmsLevel(const int16_t* aSamples, std::size_t aCount) {
  if (aCount == 0) return 0;
  double sum = 0;
  for (std::size_t k = 0; k < aCount; ++k) sum += static_cast<double>(aSamples[k]) * aSamples[k];
  // Root mean square: a sine of peak 1000 gives about 707.
  return std::sqrt(sum / static_cast<double>(aCount));
}

double ZeroCrossingFrequency(const int16_t* aSamples, std::size_t aCount, int aRate) {
  // Rising crossings only, each placed between its two samples by linear interpolation.
  double first = -1, last = -1;
  std::size_t crossings = 0;
  for (std::size_t k = 1; k < aCount; ++k) {
    const double a = aSamples[k - 1], b = aSamples[k];
    if (a < 0 && b >= 0) {
      // Crossing position in samples: a=-100 and b=300 at k=5 give 4 + 100/400 = 4.25.
      const double at = static_cast<double>(k - 1) + (-a) / (b - a);
      if (crossings == 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2 || last <= first) return 0;
  // Whole periods between the first and last crossing, divided by their distance. For example, 11
  // crossings with 80 samples between first and last at 8000 Hz give 10 × 8000 / 80 = 1000 Hz;
  // fewer than two crossings give 0.
  return static_cast<double>(crossings - 1) * aRate / (last - first);
}

TToneSpan FindTone(const std::vector<int16_t>& aSamples, int aRate, double aMinRms) {
  TToneSpan span;
  // Windows of 5 ms, 40 samples at 8000 Hz; a trailing part shorter than a window is left out.
  const std::size_t window = std::max<std::size_t>(1, static_cast<std::size_t>(aRate) / 200);
  std::vector<double> levels;
  for (std::size_t pos = 0; pos + window <= aSamples.size(); pos += window)
    levels.push_back(RmsLevel(aSamples.data() + pos, window));
  if (levels.empty()) return span;
  const double loudest = *std::max_element(levels.begin(), levels.end());
  // Loud means at least half the loudest window and at least aMinRms, so the next check leaves
  // found false only when even the loudest window is below aMinRms.
  const double threshold = std::max(loudest / 2, aMinRms);
  if (loudest < threshold) return span;
  // Quiet windows between the first and last loud one count in length but not in voiced, so voiced
  // below length shows a gap.
  std::size_t firstWin = levels.size(), lastWin = 0, loud = 0;
  for (std::size_t w = 0; w < levels.size(); ++w) {
    if (levels[w] >= threshold) {
      firstWin = std::min(firstWin, w);
      lastWin = w;
      ++loud;
    }
  }
  span.found = true;
  span.start = firstWin * window;
  span.length = (lastWin + 1 - firstWin) * window;
  span.voiced = loud * window;
  // edge is 10 ms. Spans longer than 40 ms lose 10 ms at each end before frequency and rms are
  // measured; for example, at 8000 Hz a span of 4000 samples is measured from start+80 over 3840.
  const std::size_t edge = static_cast<std::size_t>(aRate) / 100;
  std::size_t from = span.start, count = span.length;
  if (count > 4 * edge) {
    from += edge;
    count -= 2 * edge;
  }
  // The median of the frequencies of 50 ms pieces: a short gap in a tone played in real time
  // (the sound server ran late) changes a piece or two, not the result.
  const std::size_t piece = static_cast<std::size_t>(aRate) / 20;
  std::vector<double> freqs;
  // Pieces of 50 ms, 400 samples at 8000 Hz; a remainder shorter than a piece is left out. A span
  // shorter than one piece is measured whole below.
  for (std::size_t pos = from; pos + piece <= from + count; pos += piece)
    freqs.push_back(ZeroCrossingFrequency(aSamples.data() + pos, piece, aRate));
  if (freqs.empty()) {
    span.frequency = ZeroCrossingFrequency(aSamples.data() + from, count, aRate);
  } else {
    std::nth_element(freqs.begin(), freqs.begin() + freqs.size() / 2, freqs.end());
    // nth_element places the middle value without a full sort; with an even count the upper of the
    // two middle values is taken.
    span.frequency = freqs[freqs.size() / 2];
  }
  span.rms = RmsLevel(aSamples.data() + from, count);
  return span;
}

// ---- Child processes -------------------------------------------------------------------------------

std::string CurrentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Empty outside a running test.
  if (info == nullptr) return {};
  return std::string(info->test_suite_name()) + "." + info->name();
}

ProgramRun RunTestInChild(const std::string& aTest, const std::vector<std::string>& aEnv,
                          int aTimeoutMs) {
  // readlink writes no terminating zero, so the length it returns cuts the string to the path.
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0) {
    ProgramRun run;
    run.code = 127;
    run.err = "cannot tell the test program's own path";
    return run;
  }
  self.resize(static_cast<std::size_t>(n));
  TRunOptions options;
  options.env = aEnv;
  // Marks the child for InTestChild, which needs only a non-empty value.
  options.env.push_back("VAQ_TEST_CHILD=1");
  options.timeoutMs = aTimeoutMs;
  // Only the one test runs in the child, with the changes in aEnv.
  return RunProgram({self, "--gtest_filter=" + aTest}, options);
}

ProgramRun RunPulseChild(const std::vector<std::string>& aEnv,
                         const std::function<void()>& aBefore) {
  ProgramRun run;
  // At most two runs: the second only when the first failed and its output names the host error.
  // aBefore runs before each run, so it can prepare again for the retry.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (aBefore) aBefore();
    run = RunTestInChild(CurrentTestName(), aEnv);
    if (run.code == 0 || run.out.find("Unanticipated host error") == std::string::npos) break;
    std::fprintf(stderr, "repeated after a host error of the stream:\n%s\n", run.out.c_str());
  }
  return run;
}

bool InTestChild() { return !ChildSetting("VAQ_TEST_CHILD").empty(); }

std::string ChildSetting(const char* aName) {
  const char* value = std::getenv(aName);
  return value != nullptr ? value : "";
}

// ---- ALSA file card --------------------------------------------------------------------------------

TAlsaFileCard::TAlsaFileCard(const std::string& aName) : fName(aName) {
  ::mkdir(Home().c_str(), 0700);
  // The input file exists and is empty from the start; SetInputTone or SetInputSamples fill it.
  WriteText(InFile(), "");
  // The PCM named fName reads capture data from InFile and writes what is played to OutFile, with
  // the null PCM as slave. Only programs whose HOME is Home(), as Environment() sets it, find this
  // definition.
  const std::string rc = "pcm." + fName + " {\n  type file\n  slave.pcm \"null\"\n  infile \"" +
                         InFile() + "\"\n  file \"" + OutFile() + "\"\n  format \"raw\"\n}\n";
  if (!WriteText(Home() + "/.asoundrc", rc))
    ADD_FAILURE() << "cannot write " << Home() << "/.asoundrc";
}

std::vector<std::string> TAlsaFileCard::Environment() const { return {"HOME=" + Home()}; }

std::string TAlsaFileCard::SetInputTone(int aRate, double aFrequency, double aSeconds,
                                        double aLevel, double aSilenceSeconds) {
  return MakeToneFile(InFile(), aRate, aFrequency, aSeconds, aLevel, aSilenceSeconds);
}

bool TAlsaFileCard::SetInputSamples(const std::vector<int16_t>& aSamples) {
  return WriteRawSamples(InFile(), aSamples);
}

// ---- PulseAudio card -------------------------------------------------------------------------------

TPulseCard::TPulseCard(int aRate) : fRate(aRate) {
  // A missing tool leaves fError set and fStarted false, and no server is started.
  for (const char* tool : {"pulseaudio", "pactl"}) {
    if (FindTool(tool).empty()) {
      fError = MissingToolText(tool);
      return;
    }
  }
  const std::string run = fDir / "run";
  ::mkdir(Home().c_str(), 0700);
  ::mkdir(run.c_str(), 0700);
  const std::string rate = std::to_string(fRate);
  // Both sinks are mono, 16-bit little-endian, at the card's rate.
  const std::string sinkArgs = " format=s16le channels=1 rate=" + rate + " norewinds=1\n";
  // Only what the tests need: the socket (any client of the private directory may connect)
  // and the two sinks.
  const std::string script =
      "load-module module-native-protocol-unix auth-anonymous=1 socket=" + run + "/native\n" +
      "load-module module-null-sink sink_name=vaqin" + sinkArgs +
      "load-module module-null-sink sink_name=vaqout" + sinkArgs + "set-default-sink vaqout\n" +
      "set-default-source vaqin.monitor\n";
  // ALSA's vaqcap captures what is played into vaqin, and vaqplay plays into vaqout, whose monitor
  // a test can record.
  const std::string asoundrc = "pcm.vaqcap {\n  type pulse\n  device \"vaqin.monitor\"\n}\n"
                               "pcm.vaqplay {\n  type pulse\n  device \"vaqout\"\n}\n";
  // autospawn = no: clients with this environment do not start a server of their own when this one
  // is absent.
  if (!WriteText(fDir / "default.pa", script) ||
      !WriteText(fDir / "client.conf", "autospawn = no\n") ||
      !WriteText(Home() + "/.asoundrc", asoundrc)) {
    fError = "cannot write the configuration files in " + fDir.str();
    return;
  }
  TProcessOptions options;
  options.logFile = fDir / "pulseaudio.log";
  // Through env the server gets the same HOME and runtime directories as its clients, so its files
  // stay in fDir.
  fServer = std::make_unique<TProcess>(
      WithEnv(Environment(),
              {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
               "-F", fDir / "default.pa", "--use-pid-file=no", "--realtime=no",
               "--high-priority=no", "--log-target=stderr"}),
      options);
  if (!fServer->Started()) {
    fError = "pulseaudio could not be started";
    return;
  }
  fServerPid = fServer->Pid();
  // Ready once pactl info succeeds over the private socket; polled every 50 ms for up to 20 s,
  // each pactl limited to 5 s.
  const int64_t end = NowMs() + 20000;
  for (;;) {
    if (fServer->Exited()) {
      fError = "pulseaudio ended with code " + std::to_string(fServer->ExitCode()) + ":\n" +
               ServerLog();
      return;
    }
    if (Tool({"pactl", "info"}, 5000).code == 0) break;
    if (NowMs() > end) {
      fError = "pulseaudio did not answer within 20 s:\n" + ServerLog();
      // The server still runs here, so it is ended before the error is returned.
      Stop();
      return;
    }
    Sleep(50);
  }
  fStarted = true;
}

TPulseCard::~TPulseCard() {
  // The recorder is stopped first, while the server it records from still runs.
  if (fRecorder) fRecorder->Stop();
  Stop();
}

void TPulseCard::Stop() {
  if (fServer) fServer->Stop();  // SIGTERM, SIGKILL after two seconds, and reaped
  fStarted = false;
}

std::vector<std::string> TPulseCard::Environment() const {
  const std::string run = fDir / "run";
  // PULSE_SERVER points every client straight at the private socket.
  return {"HOME=" + Home(), "XDG_RUNTIME_DIR=" + run, "PULSE_RUNTIME_PATH=" + run,
          "PULSE_SERVER=unix:" + run + "/native", "PULSE_CLIENTCONFIG=" + (fDir / "client.conf")};
}

ProgramRun TPulseCard::Tool(const std::vector<std::string>& aArgv, int aTimeoutMs) const {
  TRunOptions options;
  options.env = Environment();
  options.timeoutMs = aTimeoutMs;
  return RunProgram(aArgv, options);
}

ProgramRun TPulseCard::Play(const std::string& aFile, int aRate, const std::string& aSink) {
  // A latency well below the default of two seconds: a stream that ends is then played out
  // soon, and a late server still has some in hand.
  const bool wav = aFile.size() > 4 && aFile.compare(aFile.size() - 4, 4, ".wav") == 0;
  std::vector<std::string> argv = {"pacat", "--playback", "--device=" + aSink,
                                   "--latency-msec=200"};
  if (wav) {
    argv.push_back("--file-format=wav");
  } else {
    argv.insert(argv.end(), {"--raw", "--format=s16le", "--channels=1",
                             "--rate=" + std::to_string(aRate)});
  }
  argv.push_back(aFile);
  // Up to two minutes, for long files.
  return Tool(argv, 120000);
}

bool TPulseCard::StartRecording(const std::string& aSource, int aRate) {
  if (fRecorder) fRecorder->Stop();
  fRecordFile = fDir / "recording.raw";
  // Removed first, so that no samples of an earlier recording remain.
  std::remove(fRecordFile.c_str());
  TProcessOptions options;
  options.logFile = fDir / "parecord.log";
  fRecorder = std::make_unique<TProcess>(
      WithEnv(Environment(), {"pacat", "--record", "--device=" + aSource, "--latency-msec=40",
                              "--raw", "--format=s16le", "--channels=1",
                              "--rate=" + std::to_string(aRate), fRecordFile}),
      options);
  if (!fRecorder->Started()) return false;
  // Ready once the server lists the record stream.
  const int64_t end = NowMs() + 10000;
  while (NowMs() < end) {
    if (fRecorder->Exited()) return false;
    const ProgramRun list = Tool({"pactl", "list", "short", "source-outputs"}, 5000);
    // Ready at the first non-empty list of source outputs; a recorder that exits first gives
    // false.
    if (list.code == 0 && !list.out.empty()) return true;
    Sleep(20);
  }
  return false;
}

std::vector<int16_t> TPulseCard::FinishRecording() {
  // Empty when no recording was started.
  if (!fRecorder) return {};
  fRecorder->Stop();  // pacat ends on SIGTERM after writing what it has
  fRecorder.reset();
  // Read only after the recorder has ended, so the file holds everything it wrote.
  return ReadRawSamples(fRecordFile);
}

}  // namespace testsupport
