/*
 * Tests TVaqAudioRT, the audio runtime, against TFakeAudioLibrary: how duplicate device names are
 * numbered, which host APIs are taken, how the input and output lists are built from the fake's
 * Apis and Devices, the name lookups, start and stop counting, standard error capture while
 * starting, and the error texts of the checked calls. Fixtures fill the fake before the runtime is
 * constructed, because the lists are built then and only RefreshDevicesNamesList rebuilds them.
 * The fake's Initialized counter is raised by each start and lowered by each stop, so tests can
 * see that the two are paired.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "audio/audiort.hpp"
#include "fake_palib.hpp"
#include "support/tempdir.hpp"

namespace {

// Reads the file as raw bytes, so the captured standard error text is compared exactly, newlines
// included.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Lets the cases below write name lists inline as u"" literals.
std::vector<UStr> Names(std::initializer_list<const char16_t*> names) {
  return std::vector<UStr>(names.begin(), names.end());
}

// ---- Names --------------------------------------------------------------------------------------

TEST(AudioRTNames, NumberDuplicates) {
  struct TCase {
    std::vector<UStr> in, out;
  };
  // Plain duplicates are numbered in order of appearance from {1}, while an already numbered name
  // keeps its number: in the fourth case the two plain "A:USB" become {1} and {2} around the kept
  // {3}.
  const std::vector<TCase> cases = {
      {Names({u"A:Line", u"A:Mic", u"A:Line"}), Names({u"A:Line {1}", u"A:Mic", u"A:Line {2}"})},
      {Names({u"A:X", u"A:X", u"A:X"}), Names({u"A:X {1}", u"A:X {2}", u"A:X {3}"})},
      // Already numbered names are kept, also when they repeat.
      {Names({u"A:USB {3}", u"A:USB {3}"}), Names({u"A:USB {3}", u"A:USB {3}"})},
      {Names({u"A:USB", u"A:USB {3}", u"A:USB"}),
       Names({u"A:USB {1}", u"A:USB {3}", u"A:USB {2}"})},
      // "{0}" is no number of ours: such names are numbered like any other.
      {Names({u"A:X {0}", u"A:X {0}"}), Names({u"A:X {0} {1}", u"A:X {0} {2}"})},
      {Names({u"A:Line", u"B:Line"}), Names({u"A:Line", u"B:Line"})},
      {{}, {}},
  };
  for (const TCase& c : cases) {
    std::vector<UStr> names = c.in;
    NumberDuplicateNames(names);
    // The first input name marks which case failed; the empty case prints an empty name.
    EXPECT_EQ(names, c.out) << UToUtf8(c.in.empty() ? u"" : c.in[0]);
  }
}

TEST(AudioRTNames, NumberedName) {
  // Each name is paired with whether IsNumberedName must accept it; the twenty-digit row checks
  // that a number too large for any integer type still counts as numbered.
  const std::vector<std::pair<UView, bool>> cases = {
      {u"X {3}", true},   {u"X {0}", false}, {u"X {01}", true}, {u"X{12", true},
      {u"X {}", false},   {u"X 3}", false},  {u"X {a1}", false}, {u"{0} {2}", true},
      {u"X {99999999999999999999}", true},  {u"", false},
  };
  for (const auto& [name, numbered] : cases)
    EXPECT_EQ(IsNumberedName(name), numbered) << UToUtf8(name);
}

// "alsa" is rejected where "ALSA" is taken, so the comparison is case-sensitive.
TEST(AudioRTNames, AllowedHostApis) {
  EXPECT_TRUE(IsAllowedHostApiName(u"ALSA"));
  EXPECT_TRUE(IsAllowedHostApiName(u"OSS"));
  EXPECT_FALSE(IsAllowedHostApiName(u"JACK Audio Connection Kit"));
  EXPECT_FALSE(IsAllowedHostApiName(u"alsa"));
  EXPECT_FALSE(IsAllowedHostApiName(u"MME"));
}

// ---- Lists and lookups --------------------------------------------------------------------------

class AudioRT : public ::testing::Test {
 protected:
  // Each test gets a fresh fake; the test keeps its own shared reference so it can change and
  // inspect the fake after handing it to the runtime.
  std::shared_ptr<TFakeAudioLibrary> f_Lib = std::make_shared<TFakeAudioLibrary>();
};

TEST_F(AudioRT, ListsTakeOnlyAllowedApisAndEachDirectionOfADevice) {
  f_Lib->Apis = {"JACK Audio Connection Kit", "ALSA", "OSS"};
  // Each device row is API name, device name, input channels, output channels; a device appears in
  // a direction's list only when it has channels for it.
  f_Lib->Devices = {
      {"JACK Audio Connection Kit", "system", 2, 2},
      {"ALSA", "both", 1, 1},
      {"ALSA", "capture only", 1, 0},
      {"OSS", "/dev/dsp", 1, 1},
      {"ALSA", "playback only", 0, 2},
  };
  // The second argument is the file for standard error while starting; an empty one is passed
  // where nothing is captured.
  TVaqAudioRT rt(f_Lib, u"");
  TDeviceNamesList in, out;
  rt.DevicesNamesListIn(in);
  rt.DevicesNamesListOut(out);
  // API by API, each in the order of its devices.
  EXPECT_EQ(in, Names({u"ALSA:both", u"ALSA:capture only", u"OSS:/dev/dsp"}));
  EXPECT_EQ(out, Names({u"ALSA:both", u"ALSA:playback only", u"OSS:/dev/dsp"}));
  EXPECT_EQ(rt.InDevicesCount(), 3);
  EXPECT_EQ(rt.OutDevicesCount(), 3);
  // The second output entry is "ALSA:playback only": host API index 1 (ALSA is second in Apis),
  // index 2 within ALSA (after "both" and "capture only"), library device index 4; list positions
  // differ from library indexes because devices are skipped.
  const TPaRTNameRec& r = rt.OutDevices()[1];
  EXPECT_EQ(r.nr_HostApiIndex, 1);
  EXPECT_EQ(r.nr_HostApiDeviceIndex, 2);
  EXPECT_EQ(r.nr_DeviceIndex, 4);
  EXPECT_EQ(r.nr_ApiName, u"ALSA");
  EXPECT_EQ(r.nr_DevName, u"playback only");
}

TEST_F(AudioRT, NoAllowedApiGivesEmptyLists) {
  f_Lib->Apis = {"JACK Audio Connection Kit"};
  f_Lib->Devices = {{"JACK Audio Connection Kit", "system", 2, 2}};
  TVaqAudioRT rt(f_Lib, u"");
  EXPECT_EQ(rt.InDevicesCount(), 0);
  EXPECT_EQ(rt.OutDevicesCount(), 0);
  // A device of an API that is not taken cannot be found by name either.
  EXPECT_EQ(rt.DeviceIndexIn(u"JACK Audio Connection Kit:system"), -1);
}

// A library that has no information for some indexes below its counts.
class TGappyLibrary : public TFakeAudioLibrary {
 public:
  // -1 leaves every index answered; any other value makes the information call for that index
  // fail.
  int32_t NoApi = -1, NoDevice = -1;
  bool HostApiInfo(int32_t aHostApi, TPaHostApiRec& rInfo) override {
    return aHostApi != NoApi && TFakeAudioLibrary::HostApiInfo(aHostApi, rInfo);
  }
  bool DeviceInfo(int32_t aDevice, TPaDeviceRec& rInfo) override {
    return aDevice != NoDevice && TFakeAudioLibrary::DeviceInfo(aDevice, rInfo);
  }
};

// NoApi 0 hides OSS, so "dsp" is not listed at all; NoDevice 2 hides "ALSA:b". The lookup for
// "ALSA:c" returns its library index 3, not its list position 1.
TEST_F(AudioRT, IndexesWithoutInformationAreSkipped) {
  auto lib = std::make_shared<TGappyLibrary>();
  lib->Apis = {"OSS", "ALSA"};
  lib->Devices = {{"OSS", "dsp"}, {"ALSA", "a"}, {"ALSA", "b"}, {"ALSA", "c"}};
  lib->NoApi = 0;
  lib->NoDevice = 2;
  TVaqAudioRT rt(lib, u"");
  TDeviceNamesList in;
  rt.DevicesNamesListIn(in);
  EXPECT_EQ(in, Names({u"ALSA:a", u"ALSA:c"}));
  EXPECT_EQ(rt.DeviceIndexIn(u"ALSA:c"), 3);
}

// Devices of one API (after one device of an API that is not taken, so that list positions and
// the library's indexes differ). Every device has both directions.
class AudioRTLookup : public AudioRT {
 protected:
  void SetUp() override {
    f_Lib->Apis = {"JACK Audio Connection Kit", "ALSA"};
    f_Lib->Devices = {
        {"JACK Audio Connection Kit", "system"},  // 0
        {"ALSA", "USB Audio"},                    // 1: ALSA:USB Audio {1}
        {"ALSA", "USB Audio"},                    // 2: ALSA:USB Audio {2}
        {"ALSA", "Mic\xC2\xA0\xE3\x80\x80"},       // 3: trailing no-break space and U+3000
        {"ALSA", "Line - Rear"},                  // 4
        {"ALSA", "Two  Blanks"},                  // 5
        {"ALSA", "Card {3}"},                     // 6
    };
  }
};

TEST_F(AudioRTLookup, NamesAsShown) {
  TVaqAudioRT rt(f_Lib, u"");
  TDeviceNamesList in;
  rt.DevicesNamesListIn(in);
  EXPECT_EQ(in, Names({u"ALSA:USB Audio {1}", u"ALSA:USB Audio {2}", u"ALSA:Mic\u00A0\u3000",
                       u"ALSA:Line - Rear", u"ALSA:Two  Blanks", u"ALSA:Card {3}"}));
  // The Mic entry: the trimmed names drop the trailing no-break space and U+3000, while
  // nr_ApiDevName keeps them as the library gave them.
  const TPaRTNameRec& mic = rt.InDevices()[2];
  EXPECT_EQ(mic.nr_DevNameTrimmed, u"Mic");
  EXPECT_EQ(mic.nr_ApiDevNameTrimmed, u"ALSA:Mic");
  EXPECT_EQ(mic.nr_ApiDevName, u"ALSA:Mic\u00A0\u3000");
  // The second USB entry: nr_ApiDevName stays unnumbered and only nr_VisualName carries the {2}
  // given by duplicate numbering.
  const TPaRTNameRec& usb = rt.InDevices()[1];
  EXPECT_EQ(usb.nr_ApiDevName, u"ALSA:USB Audio");
  EXPECT_EQ(usb.nr_VisualName, u"ALSA:USB Audio {2}");
}

TEST_F(AudioRTLookup, EachLookupInBothDirections) {
  using TLookup = int32_t (TVaqAudioRT::*)(UView) const;
  struct TCase {
    const char* what;
    TLookup in, out;
    UView name;
    int32_t index;
  };
  // Each lookup kind is held as an in/out pair of member pointers; every fixture device has both
  // directions, so both must give the same library index.
  const TLookup exact[2] = {&TVaqAudioRT::DeviceIndexIn, &TVaqAudioRT::DeviceIndexOut};
  const TLookup trimmed[2] = {&TVaqAudioRT::DeviceIndexInTrimmed,
                              &TVaqAudioRT::DeviceIndexOutTrimmed};
  const TLookup dupl[2] = {&TVaqAudioRT::DeviceIndexInDupl, &TVaqAudioRT::DeviceIndexOutDupl};
  const TLookup trimmedDupl[2] = {&TVaqAudioRT::DeviceIndexInTrimmedDupl,
                                  &TVaqAudioRT::DeviceIndexOutTrimmedDupl};
  const TLookup dash[2] = {&TVaqAudioRT::DeviceIndexInDash, &TVaqAudioRT::DeviceIndexOutDash};
  // Expected values are library device indexes, -1 a miss. Dupl lookups collapse runs of blanks
  // ("USB  Audio {2}" finds 2, "Two Blanks" finds 5); trimmed dupl also ignores leading and
  // trailing blanks. Dash lookups accept "Line - Rear" with its dash removed and both blanks left,
  // but not with a single blank.
  const std::vector<TCase> cases = {
      {"exact, numbered", exact[0], exact[1], u"ALSA:USB Audio {2}", 2},
      {"exact, first", exact[0], exact[1], u"ALSA:USB Audio {1}", 1},
      {"exact, unnumbered form of a duplicate", exact[0], exact[1], u"ALSA:USB Audio", -1},
      {"exact, kept number", exact[0], exact[1], u"ALSA:Card {3}", 6},
      {"exact, trimmed form", exact[0], exact[1], u"ALSA:Mic", -1},
      {"exact, miss", exact[0], exact[1], u"ALSA:Nothing", -1},
      {"trimmed", trimmed[0], trimmed[1], u"ALSA:Mic", 3},
      {"trimmed, untrimmed name", trimmed[0], trimmed[1], u"ALSA:Mic\u00A0\u3000", -1},
      {"trimmed, duplicate (not the shown name)", trimmed[0], trimmed[1], u"ALSA:USB Audio", 1},
      {"dupl, two blanks for one", dupl[0], dupl[1], u"ALSA:USB  Audio {2}", 2},
      {"dupl, one blank for two", dupl[0], dupl[1], u"ALSA:Two Blanks", 5},
      {"dupl, miss", dupl[0], dupl[1], u"ALSA:USB   Radio", -1},
      {"trimmed dupl", trimmedDupl[0], trimmedDupl[1], u" ALSA:Mic\u3000", 3},
      {"trimmed dupl, blanks", trimmedDupl[0], trimmedDupl[1], u"ALSA:Two Blanks\u00A0", 5},
      {"trimmed dupl, miss", trimmedDupl[0], trimmedDupl[1], u"ALSA:Mac", -1},
      {"dash", dash[0], dash[1], u"ALSA:Line  Rear", 4},
      {"dash, name as it is", dash[0], dash[1], u"ALSA:Line - Rear", 4},
      {"dash, miss", dash[0], dash[1], u"ALSA:Line Rear", -1},
  };
  // One runtime serves every case, since the lookups are const and change nothing.
  TVaqAudioRT rt(f_Lib, u"");
  for (const TCase& c : cases) {
    EXPECT_EQ((rt.*c.in)(c.name), c.index) << "in: " << c.what;
    EXPECT_EQ((rt.*c.out)(c.name), c.index) << "out: " << c.what;
  }
}

TEST_F(AudioRTLookup, RefreshSeesNewDevices) {
  TVaqAudioRT rt(f_Lib, u"");
  EXPECT_EQ(rt.DeviceIndexIn(u"ALSA:Late"), -1);
  {
    auto lock = f_Lib->Lock();
    f_Lib->Devices.push_back({"ALSA", "Late"});
  }
  // The device added after construction is invisible until the refresh rebuilds the lists.
  rt.RefreshDevicesNamesList();
  EXPECT_EQ(rt.DeviceIndexIn(u"ALSA:Late"), 7);
  // Six ALSA devices plus "Late" give 7; appending to the old list would have given 13.
  EXPECT_EQ(rt.InDevicesCount(), 7);  // rebuilt, not appended
}

// ---- Start and stop -----------------------------------------------------------------------------

TEST_F(AudioRT, StartedOnceAndStoppedOnce) {
  {
    // Each runtime starts the library once on construction and stops it once on destruction, so
    // nesting two shows the counter rising to 2 and falling back.
    TVaqAudioRT a(f_Lib, u"");
    EXPECT_EQ(f_Lib->Initialized, 1);
    {
      TVaqAudioRT b(f_Lib, u"");
      EXPECT_EQ(f_Lib->Initialized, 2);
    }
    EXPECT_EQ(f_Lib->Initialized, 1);
  }
  EXPECT_EQ(f_Lib->Initialized, 0);
}

TEST_F(AudioRT, FailedStartRaisesTheLibrarysTextAndIsNotStopped) {
  // The fake's Initialize returns this error; the raised exception carries the library's text for
  // it, here "Invalid device".
  f_Lib->InitResult = kPaInvalidDevice;
  try {
    TVaqAudioRT rt(f_Lib, u"");
    FAIL() << "no exception";
  } catch (const EPortAudioException& e) {
    EXPECT_EQ(e.Message(), u"Invalid device");
  }
  EXPECT_EQ(f_Lib->Initialized, 0);  // a Terminate would have made it -1
}

// A library whose start writes to the standard error stream, then raises when told to.
class TNoisyLibrary : public TFakeAudioLibrary {
 public:
  // Optional; when set it throws after the noise is written and before the fake's Initialize
  // counts a start.
  std::function<void()> Raise;
  int32_t Initialize() override {
    std::fputs("vaq-noise-while-starting\n", stderr);
    std::fflush(stderr);
    if (Raise) Raise();
    return TFakeAudioLibrary::Initialize();
  }
};

TEST_F(AudioRT, StderrIsCapturedWhileStartingAndRestoredAfterwards) {
  testsupport::TempDir dir;
  // The capture file lies in a temporary directory that goes with dir.
  const std::string capture = dir / "stderr.txt";
  auto lib = std::make_shared<TNoisyLibrary>();
  {
    TVaqAudioRT rt(lib, Utf8ToU(capture));
    // Written after the start, so it must not reach the capture file: standard error was given
    // back.
    std::fputs("vaq-after-start\n", stderr);
    std::fflush(stderr);
    EXPECT_EQ(ReadFile(capture), "vaq-noise-while-starting\n");
  }
  // Created and truncated: a second start leaves only its own output.
  TVaqAudioRT rt(lib, Utf8ToU(capture));
  EXPECT_EQ(ReadFile(capture), "vaq-noise-while-starting\n");
}

TEST_F(AudioRT, ExceptionOutOfTheStartKeepsItsClassWithTheHint) {
  // Exceptions of the runtime's own classes leave the start with this hint as their message, and
  // typeid shows their class is kept.
  const UView hint =
      u"Here could be PulseAudio problem: you have to disable PulseAudio in "
      u"/usr/share/alsa/alsa.conf.d";
  testsupport::TempDir dir;
  const std::string capture = dir / "stderr.txt";
  auto lib = std::make_shared<TNoisyLibrary>();

  lib->Raise = [] { throw EPortAudioException("plug-in failed"); };
  try {
    TVaqAudioRT rt(lib, Utf8ToU(capture));
    FAIL() << "no exception";
  } catch (const EKwaBase& e) {
    EXPECT_EQ(typeid(e), typeid(EPortAudioException));
    EXPECT_EQ(e.Message(), hint);
  }

  lib->Raise = [] { throw EKwaBase("plug-in failed"); };
  try {
    TVaqAudioRT rt(lib, Utf8ToU(capture));
    FAIL() << "no exception";
  } catch (const EKwaBase& e) {
    EXPECT_EQ(typeid(e), typeid(EKwaBase));
    EXPECT_EQ(e.Message(), hint);
  }

  // A class that carries no message of ours passes on unchanged.
  lib->Raise = [] { throw std::runtime_error("plug-in failed"); };
  // A class outside the runtime's own ones is passed on unchanged, with no hint.
  EXPECT_THROW({ TVaqAudioRT rt(lib, Utf8ToU(capture)); }, std::runtime_error);
  // Raise fires before the fake counts a start, and no stop follows a failed start, so the counter
  // stays 0.
  EXPECT_EQ(lib->Initialized, 0);

  // Standard error was given back on every way out.
  std::fputs("vaq-after-raise\n", stderr);
  std::fflush(stderr);
  // Each start truncates the file, so after three failed starts it holds only the last start's
  // noise, and nothing written after the raise.
  EXPECT_EQ(ReadFile(capture), "vaq-noise-while-starting\n");
}

// ---- Checked calls ------------------------------------------------------------------------------

class AudioRTChecked : public AudioRT {
 protected:
  void SetUp() override {
    f_Lib->Apis = {"ALSA"};  // of type 8 (ALSA's), as the fake gives every API
    f_Lib->Devices = {{"ALSA", "card"}};
  }
  // One Int16 channel on device 0, passed as input parameters, so the fake records a capture
  // stream.
  TPaStreamParamsRec Params() const {
    TPaStreamParamsRec p;
    p.sp_Device = 0;
    p.sp_ChannelCount = 1;
    p.sp_SampleFormat = kPaInt16;
    return p;
  }
};

TEST_F(AudioRTChecked, OpenStreamFailureTexts) {
  struct TCase {
    int32_t result;
    TPaHostErrorRec host;
    double rate;
    UView text;
  };
  // A host error record is API type, error code, text. A type that matches an API is named by that
  // API; an empty text drops the trailing ": text"; the rate is printed as given, with no fixed
  // decimals.
  const std::vector<TCase> cases = {
      {kPaUnanticipatedHostError, {8, -16, "Device or resource busy"}, 8000,
       u"Unanticipated host error; ALSA: error -16: Device or resource busy"},
      {kPaUnanticipatedHostError, {8, -5, ""}, 8000, u"Unanticipated host error; ALSA: error -5"},
      // A type that no API of the library has still tells where the error came from.
      {kPaUnanticipatedHostError, {99, 7, ""}, 8000,
       u"Unanticipated host error; host API 99: error 7"},
      {kPaInvalidSampleRate, {}, 44100, u"Invalid sample rate: 44100"},
      {kPaInvalidSampleRate, {}, 8000.5, u"Invalid sample rate: 8000.5"},
      {kPaInvalidDevice, {}, 8000, u"Invalid device"},
  };
  TVaqAudioRT rt(f_Lib, u"");
  const TPaStreamParamsRec params = Params();
  for (const TCase& c : cases) {
    f_Lib->OpenResult = c.result;
    f_Lib->HostError = c.host;
    // Preset to a non-null value so the test can see that a failed open leaves the stream at
    // nullptr.
    TPaStreamHandle stream = &f_Lib;  // anything but nullptr
    try {
      rt.PaOpenStreamChecked(stream, &params, nullptr, c.rate, 160, kPaClipOffDitherOff);
      ADD_FAILURE() << "no exception for " << c.result;
    } catch (const EPortAudioException& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
    EXPECT_EQ(stream, nullptr);
  }
}

TEST_F(AudioRTChecked, StreamCallsAndDeviceInformation) {
  TVaqAudioRT rt(f_Lib, u"");
  EXPECT_EQ(rt.PaGetDeviceInfoChecked(0).di_Name, "card");
  try {
    (void)rt.PaGetDeviceInfoChecked(5);
    FAIL() << "no exception";
  } catch (const EPortAudioException& e) {
    EXPECT_EQ(e.Message(), u"invalid device index");
  }
  try {
    (void)rt.PaGetStreamInfoChecked(nullptr);
    FAIL() << "no exception";
  } catch (const EPortAudioException& e) {
    EXPECT_EQ(e.Message(), u"Invalid PA stream");
  }
  try {
    rt.PaStartStreamChecked(nullptr);
    FAIL() << "no exception";
  } catch (const EPortAudioException& e) {
    EXPECT_EQ(e.Message(), u"Invalid stream pointer");
  }

  TPaStreamHandle stream = nullptr;
  const TPaStreamParamsRec params = Params();
  // Successful open: the fake records the rate, frames per buffer and capture direction checked
  // below.
  rt.PaOpenStreamChecked(stream, &params, nullptr, 8000, 160, kPaClipOffDitherOff);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(f_Lib->LastRate, 8000);
  EXPECT_EQ(f_Lib->LastFrames, 160u);
  EXPECT_TRUE(f_Lib->LastCapture);
  rt.PaStartStreamChecked(stream);
  EXPECT_EQ(f_Lib->Starts, 1);
  const TPaStreamInfoRec info = rt.PaGetStreamInfoChecked(stream);
  EXPECT_EQ(info.si_SampleRate, 8000);
  // The stream information is the fake's own values passed through unchanged.
  EXPECT_EQ(info.si_InputLatency, f_Lib->StreamInputLatency);
  EXPECT_EQ(rt.PaErrorText(kPaInvalidSampleRate), u"Invalid sample rate");
  // Library() gives the wrapped library; closing the stream opened above through it must return
  // kPaNoError.
  EXPECT_EQ(rt.Library().CloseStream(stream), kPaNoError);
}

}  // namespace
