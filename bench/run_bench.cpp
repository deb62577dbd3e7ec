// The running program, measured from outside: its `run` command against the fake server of
// tools/ in serving mode, with a private PulseAudio server as the sound card at 48000 Hz (the
// stand-ins of tests/support/runrig.hpp and soundcard.hpp).
//
// Program rows (one iteration each; the numbers are counters):
//  - Program/Receive: the server speaks a tone without a break; the program decodes and plays it.
//  - Program/Transmit: the carrier (a FILE control line) is on while a tone plays into the
//    capture side; the program captures, encodes and sends it.
//    Both give cpu_per_audio_s: the program's own CPU time (user + system, all its threads, from
//    /proc/<pid>/stat) over a window of audio, divided by the seconds of audio in the window.
//  - Program/Idle: logged in, nothing heard or sent: wakeups_per_s, the voluntary and involuntary
//    context switches of all its threads (/proc/<pid>/task/*/status) per second, and rss_mb, its
//    resident memory (VmRSS).
// Kernel rows: the work of one second of audio done alone in this process, one iteration each:
// the converter 48000 -> 8000 Hz and 8000 -> 48000 Hz (the windowed sinc of the SUPER quality,
// the configuration's default), GSM encoding and decoding of 25 blocks, the filter chain, the peak.
//
// The summary sets each program row against all the kernels of both directions (a running client
// keeps both streams open: it captures while it receives, and plays while it sends), with the
// goals: CPU at most 1.7 times its kernels, at most 40 wake-ups per second and 16 MB resident when
// idle.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.hpp"
#include "audio/gsm.hpp"
#include "audio/hpf_agc.hpp"
#include "audio/srcbind.hpp"
#include "resample/resample.hpp"
#include "filter_chain.hpp"
#include "support/runrig.hpp"
#include "support/soundcard.hpp"
#include "support/tempdir.hpp"
#include "support/tools.hpp"
#include "vaq/setup.hpp"
#include "vaq/voiceblocks.hpp"

using namespace testsupport;

namespace {

constexpr int32_t kCardRate = 48000;
constexpr int32_t kBlocksPerSecond = 25;
constexpr int32_t kCardBlockSamples = kCardRate / kBlocksPerSecond;  // 1920
constexpr double kMeasureSeconds = 8.0;
constexpr double kIdleSeconds = 10.0;

void Sleep(int aMs) { std::this_thread::sleep_for(std::chrono::milliseconds(aMs)); }

// ---- The program's own counters -----------------------------------------------------------------

// CPU seconds (user + system, all threads) of a process; negative when it cannot be read.
double ProcessCpuSeconds(pid_t aPid) {
  std::ifstream in("/proc/" + std::to_string(aPid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  // after the name: state (3), ..., utime (14), stime (15)
  unsigned long long utime = 0, stime = 0;
  for (int k = 3; k <= 15 && rest >> field; ++k) {
    if (k == 14) utime = std::stoull(field);
    if (k == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A number after "aKey:" in a /proc status file; -1 when absent.
long long StatusValue(const std::string& aPath, const std::string& aKey) {
  std::ifstream in(aPath);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, aKey.size() + 1, aKey + ":") == 0)
      return std::stoll(line.substr(aKey.size() + 1));
  }
  return -1;
}

// Context switches of all threads of a process, and the number of threads.
long long ContextSwitches(pid_t aPid, int& rThreads) {
  long long sum = 0;
  rThreads = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(aPid) + "/task", ec)) {
    const std::string status = task.path().string() + "/status";
    const long long voluntary = StatusValue(status, "voluntary_ctxt_switches");
    const long long involuntary = StatusValue(status, "nonvoluntary_ctxt_switches");
    if (voluntary < 0 || involuntary < 0) continue;  // a thread that just ended
    sum += voluntary + involuntary;
    ++rThreads;
  }
  return sum;
}

// One thread of a process: its name, CPU seconds and context switches so far.
struct TThreadSample {
  std::string name;
  double cpu = 0;
  long long switches = 0;
};

std::map<std::string, TThreadSample> ThreadSamples(pid_t aPid) {
  std::map<std::string, TThreadSample> out;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(aPid) + "/task", ec)) {
    const std::string dir = task.path().string();
    TThreadSample sample;
    std::ifstream comm(dir + "/comm");
    std::getline(comm, sample.name);
    std::ifstream in(dir + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int k = 3; k <= 15 && rest >> field; ++k) {
      if (k == 14 || k == 15)
        sample.cpu += std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    const long long voluntary = StatusValue(dir + "/status", "voluntary_ctxt_switches");
    const long long involuntary = StatusValue(dir + "/status", "nonvoluntary_ctxt_switches");
    if (voluntary < 0 || involuntary < 0) continue;
    sample.switches = voluntary + involuntary;
    out[task.path().filename().string()] = sample;
  }
  return out;
}

// Per thread: the CPU seconds and wake-ups per second between two samples, as text lines.
std::string ThreadReport(const std::map<std::string, TThreadSample>& aBefore,
                         const std::map<std::string, TThreadSample>& aAfter, double aSeconds) {
  std::string out;
  for (const auto& [tid, after] : aAfter) {
    const auto it = aBefore.find(tid);
    const TThreadSample before = it == aBefore.end() ? TThreadSample{} : it->second;
    char line[160];
    std::snprintf(line, sizeof line, "    thread %-8s %-16s CPU %.4f s/s, %6.1f wake-ups/s\n",
                  tid.c_str(), after.name.c_str(), (after.cpu - before.cpu) / aSeconds,
                  static_cast<double>(after.switches - before.switches) / aSeconds);
    out += line;
  }
  return out;
}

// The per-thread lines of the program rows, for the summary.
std::map<std::string, std::string> gThreadReports;

// ---- The program at work ------------------------------------------------------------------------

// The card, a serving fake server and the program logged in with `run`.
class TProgramRig {
 public:
  explicit TProgramRig(const std::vector<std::string>& aServerArgs) {
    for (const char* tool : {"python3", "sox", "pulseaudio", "pactl"}) {
      if (FindTool(tool).empty()) {
        fError = MissingToolText(tool);
        return;
      }
    }
    fCard = std::make_unique<TPulseCard>(kCardRate);
    if (!fCard->Started()) {
      fError = fCard->Error();
      return;
    }
    fServer = std::make_unique<TServingServer>(fDir.str(), "server", aServerArgs);
    if (!fServer->Started()) {
      fError = fServer->Error();
      return;
    }
    TIniText ini;
    ini.Set("Auth", "Callsign", "N0CALL")
        .Set("Auth", "EMailAddress", "bench@example.org")
        .Set("Auth", "Password", "bench-password")
        .Set("Auth", "City", "Benchtown")
        .Set("Auth", "Country", "Benchland")
        .Set("Auth", "BandChannel", "PMR446 CH1")
        .Set("Server", "ServerAddress", "127.0.0.1")
        .Set("Server", "ServerPort", std::to_string(fServer->Port()))
        .Set("Server", "Network", "TEST")
        .Set("Server", "ProtoListFormat", "VAQ")
        .Set("Manager", "DynamicPasswordMode", "NO")
        .Set("Audio", "InDevice", "ALSA:vaqcap")
        .Set("Audio", "InSampleRate", std::to_string(kCardRate))
        .Set("Audio", "OutDevice", "ALSA:vaqplay")
        .Set("Audio", "OutSampleRate", std::to_string(kCardRate))
        .Set("Radio", "COS", FileLineSpec(Cos()))
        .Set("Radio", "PTT", FileLineSpec(fDir / "ptt.flag"))
        .Set("System", "LogFile", fDir / "vaqclient.log");
    const std::string cfg = fDir.Write("bench.cfg", ini.Text());
    fProgram = std::make_unique<TRunProgram>(fDir.str());
    if (!fProgram->Start({"run", cfg}, fCard->Environment())) {
      fError = "the program did not start";
      return;
    }
    const int64_t end = SteadyMs() + 20000;
    while (!WaitForText(fDir / "vaqclient.log", "Vaq protocol is initiated", 100)) {
      if (SteadyMs() >= end || fProgram->Exited()) {
        fError =
            "the program did not log in: " + ReadFile(fDir / "vaqclient.log") + fProgram->Output();
        return;
      }
    }
  }
  ~TProgramRig() {
    if (fProgram) {
      fProgram->Signal(SIGTERM);
      (void)fProgram->Wait(10000);  // a program that hangs is killed by Stop
    }
  }

  const std::string& Error() const { return fError; }
  pid_t Pid() const { return fProgram->Pid(); }
  bool Running() { return !fProgram->Exited(); }
  std::string Cos() const { return fDir / "cos.flag"; }
  TPulseCard& Card() { return *fCard; }
  TServingServer& Server() { return *fServer; }
  const TempDir& Dir() const { return fDir; }

 private:
  TempDir fDir;
  std::unique_ptr<TPulseCard> fCard;
  std::unique_ptr<TServingServer> fServer;
  std::unique_ptr<TRunProgram> fProgram;
  std::string fError;
};

// The program's CPU over aSeconds of wall time: CPU seconds per second of wall time. With aRow,
// the threads' shares are kept for the summary.
double CpuPerSecond(TProgramRig& aRig, double aSeconds, const char* aRow = nullptr) {
  const auto threads0 = ThreadSamples(aRig.Pid());
  const double cpu0 = ProcessCpuSeconds(aRig.Pid());
  const int64_t t0 = SteadyMs();
  Sleep(static_cast<int>(aSeconds * 1000));
  const double cpu1 = ProcessCpuSeconds(aRig.Pid());
  const double wall = static_cast<double>(SteadyMs() - t0) / 1000.0;
  if (aRow != nullptr)
    gThreadReports[aRow] = ThreadReport(threads0, ThreadSamples(aRig.Pid()), wall);
  return cpu0 < 0 || cpu1 < 0 ? NAN : (cpu1 - cpu0) / wall;
}

void BM_ProgramReceive(benchmark::State& state) {
  // one tone longer than the window, starting at once after the login
  TProgramRig rig({"--tone-every", "30", "--tone-first", "0.2", "--tone-seconds", "25"});
  if (!rig.Error().empty()) {
    state.SkipWithError(rig.Error().c_str());
    return;
  }
  if (!rig.Server().WaitEvents("tone_start", 1, 5000)) {
    state.SkipWithError("the server spoke no tone");
    return;
  }
  Sleep(1500);  // playback settled
  for (auto _ : state) {
    const double perSecond = CpuPerSecond(rig, kMeasureSeconds, "Receive");
    state.SetIterationTime(kMeasureSeconds);
    state.counters["cpu_per_audio_s"] = perSecond;
    state.counters["audio_s"] = kMeasureSeconds;
  }
  if (!rig.Running() || !rig.Server().Events("tone_end").empty())
    state.SkipWithError("the tone did not last through the window");
}

void BM_ProgramTransmit(benchmark::State& state) {
  TProgramRig rig({});
  if (!rig.Error().empty()) {
    state.SkipWithError(rig.Error().c_str());
    return;
  }
  const std::string tone = rig.Dir() / "tone.raw";
  const std::string made = MakeToneFile(tone, kCardRate, 800, kMeasureSeconds + 5, 0.3, 0.2);
  if (!made.empty()) {
    state.SkipWithError(made.c_str());
    return;
  }
  std::ofstream(rig.Cos()).close();
  std::thread player([&] { (void)rig.Card().Play(tone, kCardRate); });
  const bool approved = rig.Server().WaitEvents("tx_request", 1, 5000);
  Sleep(1500);
  for (auto _ : state) {
    const std::size_t before = rig.Server().Events("voice").size();
    const double perSecond = CpuPerSecond(rig, kMeasureSeconds, "Transmit");
    const std::size_t lines = rig.Server().Events("voice").size() - before;
    const double audio = static_cast<double>(lines) * 0.2;  // five 40 ms blocks a line
    state.SetIterationTime(kMeasureSeconds);
    state.counters["cpu_per_audio_s"] = audio > 0 ? perSecond * kMeasureSeconds / audio : NAN;
    state.counters["audio_s"] = audio;
  }
  player.join();
  ::unlink(rig.Cos().c_str());
  if (!approved) state.SkipWithError("no transmission");
}

void BM_ProgramIdle(benchmark::State& state) {
  TProgramRig rig({});
  if (!rig.Error().empty()) {
    state.SkipWithError(rig.Error().c_str());
    return;
  }
  Sleep(3000);  // settled after the login
  for (auto _ : state) {
    int threads = 0;
    const auto threads0 = ThreadSamples(rig.Pid());
    const long long switches0 = ContextSwitches(rig.Pid(), threads);
    const int64_t t0 = SteadyMs();
    Sleep(static_cast<int>(kIdleSeconds * 1000));
    const long long switches1 = ContextSwitches(rig.Pid(), threads);
    const double wall = static_cast<double>(SteadyMs() - t0) / 1000.0;
    gThreadReports["Idle"] = ThreadReport(threads0, ThreadSamples(rig.Pid()), wall);
    state.SetIterationTime(wall);
    state.counters["wakeups_per_s"] = static_cast<double>(switches1 - switches0) / wall;
    state.counters["threads"] = threads;
    const std::string status = "/proc/" + std::to_string(rig.Pid()) + "/status";
    state.counters["rss_mb"] = static_cast<double>(StatusValue(status, "VmRSS")) / 1024.0;
    state.counters["rss_anon_mb"] = static_cast<double>(StatusValue(status, "RssAnon")) / 1024.0;
    state.counters["rss_file_mb"] = static_cast<double>(StatusValue(status, "RssFile")) / 1024.0;
    state.counters["rss_shmem_mb"] = static_cast<double>(StatusValue(status, "RssShmem")) / 1024.0;
    state.counters["cpu_per_s"] = CpuPerSecond(rig, 2.0);
  }
}

// ---- The kernels alone --------------------------------------------------------------------------

// One second of a voice-like sound at aRate: three tones in the voice band under a syllable
// envelope, peaks near a quarter of full scale.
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

// The windowed-sinc converter in high quality for 40 ms blocks, as the engine opens it for SUPER.
class TSincBlocks {
 public:
  TSincBlocks(int32_t aInCount, int32_t aOutCount)
      : f_Ratio(static_cast<double>(aOutCount) / aInCount),
        f_InCount(aInCount),
        f_OutCount(aOutCount),
        f_In(static_cast<std::size_t>(aInCount)),
        f_Out(static_cast<std::size_t>(aOutCount)) {
    if (kwa_resample_open(1, f_Ratio, f_Ratio, &f_Handle) != KWA_RESAMPLE_OK) f_Handle = nullptr;
  }
  ~TSincBlocks() {
    if (f_Handle != nullptr) kwa_resample_close(&f_Handle);
  }
  TSincBlocks(const TSincBlocks&) = delete;
  TSincBlocks& operator=(const TSincBlocks&) = delete;
  bool Ok() const { return f_Handle != nullptr; }
  [[nodiscard]] bool Convert(const int16_t* aIn, int16_t* aOut) {
    PcmToFloat(aIn, f_In.data(), f_InCount);
    int used = 0, status = 0;
    const int produced = kwa_resample_process(f_Handle, f_Ratio, f_In.data(), f_InCount, 0, &used,
                                              f_Out.data(), f_OutCount, &status);
    if (status != KWA_RESAMPLE_OK || used != f_InCount || produced > f_OutCount) return false;
    std::fill_n(aOut, f_OutCount - produced, int16_t{0});
    FloatToPcmRound(f_Out.data(), aOut + f_OutCount - produced, produced);
    return true;
  }

 private:
  double f_Ratio;
  int32_t f_InCount;
  int32_t f_OutCount;
  std::vector<float> f_In;
  std::vector<float> f_Out;
  void* f_Handle = nullptr;
};

// Runs aBlock on the 25 blocks of one second of aSound per iteration.
template <class F>
void RunSecond(benchmark::State& state, const std::vector<int16_t>& aSound, int32_t aBlockSamples,
               F aBlock) {
  std::vector<int16_t> block(static_cast<std::size_t>(aBlockSamples));
  for (auto _ : state) {
    for (int32_t i = 0; i < kBlocksPerSecond; ++i) {
      std::memcpy(block.data(), aSound.data() + static_cast<std::size_t>(i) * aBlockSamples,
                  sizeof(int16_t) * static_cast<std::size_t>(aBlockSamples));
      if (!aBlock(block.data())) {
        state.SkipWithError("kernel failed");
        return;
      }
    }
    benchmark::ClobberMemory();
  }
}

void BM_KernelDown(benchmark::State& state) {
  TSincBlocks conv(kCardBlockSamples, kAudioBlockSamples8K);
  std::array<int16_t, kAudioBlockSamples8K> out{};
  RunSecond(state, SoundTable(kCardRate), kCardBlockSamples,
            [&](int16_t* aBlock) { return conv.Ok() && conv.Convert(aBlock, out.data()); });
}

void BM_KernelUp(benchmark::State& state) {
  TSincBlocks conv(kAudioBlockSamples8K, kCardBlockSamples);
  std::vector<int16_t> out(static_cast<std::size_t>(kCardBlockSamples));
  RunSecond(state, SoundTable(8000), kAudioBlockSamples8K,
            [&](int16_t* aBlock) { return conv.Ok() && conv.Convert(aBlock, out.data()); });
}

void BM_KernelGsmEncode(benchmark::State& state) {
  TGSM49Processor gsm;
  TVaqPCMBlock pcm{};
  TVaqGSMBlock out{};
  RunSecond(state, SoundTable(8000), kAudioBlockSamples8K, [&](int16_t* aBlock) {
    std::memcpy(pcm.data(), aBlock, sizeof pcm);
    gsm.EncodeBlock49(pcm, out);
    return true;
  });
}

void BM_KernelGsmDecode(benchmark::State& state) {
  // the blocks of one second of the sound, encoded once
  const std::vector<int16_t> sound = SoundTable(8000);
  std::vector<TVaqGSMBlock> blocks(kBlocksPerSecond);
  {
    TGSM49Processor encoder;
    TVaqPCMBlock pcm{};
    for (int32_t i = 0; i < kBlocksPerSecond; ++i) {
      std::memcpy(pcm.data(), sound.data() + static_cast<std::size_t>(i) * kAudioBlockSamples8K,
                  sizeof pcm);
      encoder.EncodeBlock49(pcm, blocks[static_cast<std::size_t>(i)]);
    }
  }
  TGSM49Processor gsm;
  TVaqPCMBlock out{};
  for (auto _ : state) {
    for (const TVaqGSMBlock& block : blocks) {
      if (gsm.DecodeBlock49(block, out) != 0) {
        state.SkipWithError("decode failed");
        return;
      }
    }
    benchmark::ClobberMemory();
  }
}

void BM_KernelFilterChain(benchmark::State& state) {
  TFilterChain chain;
  RunSecond(state, SoundTable(8000), kAudioBlockSamples8K, [&](int16_t* aBlock) {
    chain.Run(aBlock);
    return true;
  });
}

void BM_KernelPeak(benchmark::State& state) {
  RunSecond(state, SoundTable(8000), kAudioBlockSamples8K, [](int16_t* aBlock) {
    benchmark::DoNotOptimize(VaqPeakAmplitude(aBlock, kAudioBlockSamples8K));
    return true;
  });
}

// ---- The summary --------------------------------------------------------------------------------

class TSummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    for (const Run& r : aRuns) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      const std::string name = r.run_name.function_name;
      for (const auto& [key, counter] : r.counters) fValues[name + "." + key] = counter.value;
      // a kernel row: one second of audio per iteration
      fValues[name + ".cpu_per_audio_s"] = r.counters.count("cpu_per_audio_s")
                                               ? r.counters.at("cpu_per_audio_s").value
                                               : r.cpu_accumulated_time / r.iterations;
    }
    ConsoleReporter::ReportRuns(aRuns);
  }
  double Get(const std::string& aKey) const {
    const auto it = fValues.find(aKey);
    return it == fValues.end() ? NAN : it->second;
  }

 private:
  std::map<std::string, double> fValues;
};

constexpr double kGoalRatio = 1.7;
constexpr double kGoalWakeups = 40;
constexpr double kGoalRssMb = 16;

const char* Verdict(double aValue, double aGoal) {
  return std::isnan(aValue) ? "not measured" : aValue <= aGoal ? "GOAL MET" : "goal not met";
}

void PrintSummary(const TSummaryReporter& aReport) {
  const auto cpu = [&](const char* aRow) {
    return aReport.Get(std::string(aRow) + ".cpu_per_audio_s");
  };
  const double down = cpu("Kernel/Down48000to8000"), up = cpu("Kernel/Up8000to48000");
  const double enc = cpu("Kernel/GsmEncode"), dec = cpu("Kernel/GsmDecode");
  const double filter = cpu("Kernel/FilterChain"), peak = cpu("Kernel/Peak");
  // both directions: down, filter, peak and encode for the capture side; decode, filter, peak and
  // up for the play side
  const double kernels = down + up + enc + dec + 2 * filter + 2 * peak;
  std::printf(
      "\nThe running program at %d Hz on a PulseAudio null sink, CPU seconds per second "
      "of audio\n",
      kCardRate);
  std::printf(
      "Kernels alone: 48000->8000 %.6f, 8000->48000 %.6f, GSM encode %.6f, GSM decode "
      "%.6f, filter chain %.6f, peak %.6f; both directions %.6f\n",
      down, up, enc, dec, filter, peak, kernels);
  std::printf("%-10s %12s %12s %10s  %s\n", "row", "program", "kernels", "ratio", "goal <= 1.7");
  for (const char* row : {"Program/Receive", "Program/Transmit"}) {
    const double program = cpu(row);
    std::printf("%-10s %12.6f %12.6f %10.2f  %s\n", row + 8, program, kernels, program / kernels,
                Verdict(program / kernels, kGoalRatio));
  }
  const double wakeups = aReport.Get("Program/Idle.wakeups_per_s");
  const double rss = aReport.Get("Program/Idle.rss_mb");
  std::printf(
      "Idle, logged in: %.1f wake-ups per second of its %.0f threads (goal <= %.0f: %s), "
      "resident %.1f MB (goal <= %.0f: %s; anonymous %.1f, files %.1f, shared %.1f), "
      "CPU %.4f s/s\n",
      wakeups, aReport.Get("Program/Idle.threads"), kGoalWakeups, Verdict(wakeups, kGoalWakeups),
      rss, kGoalRssMb, Verdict(rss, kGoalRssMb), aReport.Get("Program/Idle.rss_anon_mb"),
      aReport.Get("Program/Idle.rss_file_mb"), aReport.Get("Program/Idle.rss_shmem_mb"),
      aReport.Get("Program/Idle.cpu_per_s"));
  // The program's threads include those of the sound library's PulseAudio plugin (its main
  // loop), which a real card would not have.
  for (const char* row : {"Receive", "Transmit", "Idle"}) {
    const auto it = gThreadReports.find(row);
    if (it != gThreadReports.end()) std::printf("  %s, by thread:\n%s", row, it->second.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const struct {
    const char* name;
    void (*fn)(benchmark::State&);
  } programRows[] = {{"Program/Receive", BM_ProgramReceive},
                     {"Program/Transmit", BM_ProgramTransmit},
                     {"Program/Idle", BM_ProgramIdle}};
  for (const auto& row : programRows) {
    benchmark::RegisterBenchmark(row.name, row.fn)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  benchmark::RegisterBenchmark("Kernel/Down48000to8000", BM_KernelDown)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Kernel/Up8000to48000", BM_KernelUp)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Kernel/GsmEncode", BM_KernelGsmEncode)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Kernel/GsmDecode", BM_KernelGsmDecode)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Kernel/FilterChain", BM_KernelFilterChain)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Kernel/Peak", BM_KernelPeak)->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
