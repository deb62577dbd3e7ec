// The runtime over the real PortAudio library, with ALSA devices of the test's own.
//
// ALSA reads ~/.asoundrc once, when a process first starts the library, and keeps what it read
// for the life of the process. So each look at the real library runs in a fresh child: the test
// starts this test program again with HOME pointing at a temporary home that holds the test's
// .asoundrc and with VAQ_PA_PROBE set. The child sees the variable while the program is loaded
// (a static initialiser below), does the probe, prints what it found on standard output and ends
// before the test framework starts. No test of this program in the parent starts the library
// with the test's home, so the order of the tests does not matter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audiort.hpp"
#include "audio/palib.hpp"
#include "support/program.hpp"
#include "support/tempdir.hpp"
#include "support/tools.hpp"

namespace {

constexpr const char* kAfterStartMarker = "vaq-probe-after-start";
constexpr uint32_t kProbeFrames = 800;

// A sample of the capture file for frame i: a ramp that no silence or noise produces.
int16_t PatternSample(uint32_t i) { return static_cast<int16_t>((i * 37) % 20000 - 10000); }

// ---- The child ----------------------------------------------------------------------------------

void Line(const char* aKind, const UStr& aText) {
  std::printf("%s\t%s\n", aKind, UToUtf8(aText).c_str());
}

// Reads kProbeFrames frames from the capture device and plays as many to the playback device of
// the same name, 8000 Hz mono 16-bit, as the audio engine opens its streams.
void ProbeStreams(TVaqAudioRT& rt, UView aDevice) {
  for (const bool capture : {true, false}) {
    const int32_t device = capture ? rt.DeviceIndexIn(aDevice) : rt.DeviceIndexOut(aDevice);
    if (device < 0) throw EKwaBase("no device " + UToUtf8(aDevice));
    const TPaDeviceRec info = rt.PaGetDeviceInfoChecked(device);
    TPaStreamParamsRec params;
    params.sp_Device = device;
    params.sp_ChannelCount = 1;
    params.sp_SampleFormat = kPaInt16;
    params.sp_SuggestedLatency =
        capture ? info.di_DefaultHighInputLatency : info.di_DefaultHighOutputLatency;
    TPaStreamHandle stream = nullptr;
    rt.PaOpenStreamChecked(stream, capture ? &params : nullptr, capture ? nullptr : &params, 8000,
                           160, kPaClipOffDitherOff);
    const TPaStreamInfoRec si = rt.PaGetStreamInfoChecked(stream);
    rt.PaStartStreamChecked(stream);
    std::vector<int16_t> buf(kProbeFrames);
    if (!capture)
      for (uint32_t i = 0; i < kProbeFrames; ++i) buf[i] = PatternSample(i);
    const int32_t rw = capture ? rt.Library().ReadStream(stream, buf.data(), kProbeFrames)
                               : rt.Library().WriteStream(stream, buf.data(), kProbeFrames);
    const int32_t stop = rt.Library().StopStream(stream);
    const int32_t close = rt.Library().CloseStream(stream);
    uint32_t same = 0;
    for (uint32_t i = 0; i < kProbeFrames; ++i) same += buf[i] == PatternSample(i) ? 1 : 0;
    std::printf("%s\trate %g rw %d stop %d close %d pattern %u\n", capture ? "READ" : "WRITE",
                si.si_SampleRate, rw, stop, close, same);
  }
}

int Probe() {
  try {
    const char* capture = std::getenv("VAQ_PA_PROBE_CAPTURE");
    TVaqAudioRT rt(VaqPortAudioLibrary(), Utf8ToU(capture != nullptr ? capture : ""));
    std::fprintf(stderr, "%s\n", kAfterStartMarker);
    std::fflush(stderr);
    IVaqAudioLibrary& lib = rt.Library();
    for (int32_t a = 0; a < lib.HostApiCount(); ++a) {
      TPaHostApiRec api;
      if (lib.HostApiInfo(a, api)) Line("API", Utf8ToU(api.hai_Name));
    }
    TDeviceNamesList names;
    rt.DevicesNamesListIn(names);
    for (const UStr& n : names) Line("IN", n);
    rt.DevicesNamesListOut(names);
    for (const UStr& n : names) Line("OUT", n);
    if (const char* device = std::getenv("VAQ_PA_PROBE_STREAMS")) ProbeStreams(rt, Utf8ToU(device));
    return 0;
  } catch (const std::exception& e) {
    Line("ERROR", ExceptionClassName(e) + u": " + ExceptionText(e));
    return 1;
  }
}

// Runs the probe instead of the tests when this program was started as the child. _Exit: the
// library and ALSA keep their caches until the process ends, which a leak check would report.
[[maybe_unused]] const int kProbeMode = [] {
  if (std::getenv("VAQ_PA_PROBE") == nullptr) return 0;
  const int code = Probe();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}();

// ---- The tests ----------------------------------------------------------------------------------

struct TProbeResult {
  ProgramRun run;
  std::map<std::string, std::vector<std::string>> lines;  // by kind, in order
  bool Has(const std::string& aKind, const std::string& aText) const {
    const auto it = lines.find(aKind);
    if (it == lines.end()) return false;
    for (const std::string& t : it->second)
      if (t == aText) return true;
    return false;
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class PortAudioReal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern;
    for (uint32_t i = 0; i < 4 * kProbeFrames; ++i) {
      const int16_t v = PatternSample(i % kProbeFrames);
      pattern.append(reinterpret_cast<const char*>(&v), sizeof v);  // the machine's byte order
    }
    f_Dir.Write("in.raw", pattern);
    f_Dir.Write(".asoundrc",
                "pcm.vaqcap { type file; slave.pcm \"null\"; infile \"" + (f_Dir / "in.raw") +
                    "\"; file \"" + (f_Dir / "out.raw") + "\"; format \"raw\" }\n"
                    "pcm.vaqnull { type null }\n"
                    // Opening it fails with ALSA's complaint on standard error while the
                    // library looks for devices.
                    "pcm.vaqbroken { type plug; slave.pcm \"vaqnosuchpcm\" }\n");
  }

  TProbeResult RunProbe(const std::vector<std::string>& aEnv) {
    TProbeResult result;
    testsupport::TRunOptions options;
    options.env = {"VAQ_PA_PROBE=1", "HOME=" + f_Dir.str(), "ALSA_CONFIG_PATH"};
    options.env.insert(options.env.end(), aEnv.begin(), aEnv.end());
    options.timeoutMs = 60000;
    result.run = RunProgram({std::filesystem::read_symlink("/proc/self/exe").string()}, options);
    std::istringstream out(result.run.out);
    std::string line;
    while (std::getline(out, line)) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      result.lines[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
    return result;
  }

  testsupport::TempDir f_Dir;
};

// The library must have its ALSA host API: the devices of the test are ALSA's.
#define REQUIRE_ALSA(probe)                                                                  \
  VAQ_REQUIRE((probe).Has("API", "ALSA"),                                                    \
              "PortAudio has no ALSA host API (Debian packages libportaudio2, libasound2); " \
              "output: " + (probe).run.out + (probe).run.err)

TEST_F(PortAudioReal, ListsTheDevicesOfTheAsoundrcInBothLists) {
  const TProbeResult probe = RunProbe({});
  ASSERT_EQ(probe.run.code, 0) << probe.run.out << probe.run.err;
  REQUIRE_ALSA(probe);
  // Without a capture file what the start writes is dropped; standard error is back afterwards.
  EXPECT_EQ(probe.run.err.find("vaqnosuchpcm"), std::string::npos) << probe.run.err;
  EXPECT_NE(probe.run.err.find(kAfterStartMarker), std::string::npos) << probe.run.err;
  for (const char* kind : {"IN", "OUT"}) {
    EXPECT_TRUE(probe.Has(kind, "ALSA:vaqcap")) << kind << "\n" << probe.run.out;
    EXPECT_TRUE(probe.Has(kind, "ALSA:vaqnull")) << kind << "\n" << probe.run.out;
    EXPECT_FALSE(probe.Has(kind, "ALSA:vaqbroken")) << kind << "\n" << probe.run.out;
  }
}

TEST_F(PortAudioReal, StreamsReadAndWriteThroughTheBinding) {
  const TProbeResult probe = RunProbe({"VAQ_PA_PROBE_STREAMS=ALSA:vaqcap"});
  ASSERT_EQ(probe.run.code, 0) << probe.run.out << probe.run.err;
  REQUIRE_ALSA(probe);
  const std::string expected = "rate 8000 rw 0 stop 0 close 0 pattern " +
                               std::to_string(kProbeFrames);
  EXPECT_TRUE(probe.Has("READ", expected)) << probe.run.out;
  EXPECT_TRUE(probe.Has("WRITE", expected)) << probe.run.out;
  // What was played is in the file, sample for sample.
  const std::string played = ReadFile(f_Dir / "out.raw");
  ASSERT_GE(played.size(), kProbeFrames * sizeof(int16_t));
  EXPECT_EQ(std::memcmp(played.data(), ReadFile(f_Dir / "in.raw").data(),
                        kProbeFrames * sizeof(int16_t)),
            0);
}

TEST_F(PortAudioReal, StartOutputGoesToTheCaptureFileAndStderrComesBack) {
  const std::string capture = f_Dir / "pa-stderr.txt";
  const TProbeResult probe = RunProbe({"VAQ_PA_PROBE_CAPTURE=" + capture});
  ASSERT_EQ(probe.run.code, 0) << probe.run.out << probe.run.err;
  REQUIRE_ALSA(probe);
  const std::string caught = ReadFile(capture);
  EXPECT_NE(caught.find("vaqnosuchpcm"), std::string::npos) << caught;
  EXPECT_EQ(caught.find(kAfterStartMarker), std::string::npos) << caught;
  EXPECT_NE(probe.run.err.find(kAfterStartMarker), std::string::npos) << probe.run.err;
  EXPECT_EQ(probe.run.err.find("vaqnosuchpcm"), std::string::npos) << probe.run.err;
}

TEST(PortAudioLibrary, OneSharedLibraryObject) {
  EXPECT_EQ(VaqPortAudioLibrary().get(), VaqPortAudioLibrary().get());
  EXPECT_NE(VaqPortAudioLibrary(), nullptr);
  // Texts need no start of the library.
  EXPECT_EQ(VaqPortAudioLibrary()->ErrorText(kPaInvalidSampleRate), "Invalid sample rate");
}

}  // namespace
