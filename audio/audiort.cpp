#include "audio/audiort.hpp"

#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "base/files.hpp"
#include "base/text.hpp"

namespace {

#ifdef _WIN32
constexpr std::array<UView, 2> kAllowedHostApiNames{u"MME", u"Windows DirectSound"};
#else
constexpr std::array<UView, 2> kAllowedHostApiNames{u"OSS", u"ALSA"};
#endif

// Texts of the library (host API names, error texts) come in the system's 8-bit charset; this
// system's is UTF-8, and so are the device names on every platform.
UStr FromLibraryText(const std::string& aText) { return Utf8ToU(aText); }


// The shortest decimal form that reads back as the same value: 44100 stays "44100", a fractional
// rate keeps its fraction ("8000.5").
UStr RateText(double aRate) {
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), aRate);
  return Utf8ToU(std::string_view(buf.data(), static_cast<size_t>(res.ptr - buf.data())));
}

// Descriptor 2 pointed at the capture file (the null device for an empty name) for the lifetime
// of the object, restored whatever happens meanwhile.
class TStderrCapture {
 public:
  explicit TStderrCapture(UView aFileName)
      : f_Saved(aFileName.empty() ? StderrToNull() : StderrToFile(aFileName)) {}
  ~TStderrCapture() { StderrRestore(f_Saved); }
  TStderrCapture(const TStderrCapture&) = delete;
  TStderrCapture& operator=(const TStderrCapture&) = delete;

 private:
  int f_Saved;
};

constexpr std::string_view kInitExceptionText =
    "Here could be PulseAudio problem: you have to disable PulseAudio in "
    "/usr/share/alsa/alsa.conf.d";

using TNameOf = const UStr& (*)(const TPaRTNameRec&);
const UStr& VisualName(const TPaRTNameRec& aRec) { return aRec.nr_VisualName; }
const UStr& ApiDevName(const TPaRTNameRec& aRec) { return aRec.nr_ApiDevName; }
const UStr& ApiDevNameTrimmed(const TPaRTNameRec& aRec) { return aRec.nr_ApiDevNameTrimmed; }

// nr_DeviceIndex of the first record whose name (through aPrepare) equals aName, or -1.
template <typename TPrepare>
int32_t FindDevice(const TPaRTNamesArr& aList, const UStr& aName, TNameOf aNameOf,
                   TPrepare aPrepare) {
  for (const TPaRTNameRec& rec : aList)
    if (aPrepare(aNameOf(rec)) == aName) return rec.nr_DeviceIndex;
  return -1;
}

const UStr& AsIs(const UStr& aText) { return aText; }
UStr Collapsed(const UStr& aText) { return CollapseDoubleSpaces(aText); }

int32_t FindExact(const TPaRTNamesArr& aList, UView aName, TNameOf aNameOf) {
  return FindDevice(aList, UStr(aName), aNameOf, AsIs);
}
int32_t FindDupl(const TPaRTNamesArr& aList, UView aName) {
  return FindDevice(aList, CollapseDoubleSpaces(UStr(aName)), VisualName, Collapsed);
}
int32_t FindTrimmedDupl(const TPaRTNamesArr& aList, UView aName) {
  return FindDevice(aList, CollapseDoubleSpaces(TrimUnicodeSpaces(UStr(aName))),
                    ApiDevNameTrimmed, Collapsed);
}
int32_t FindDash(const TPaRTNamesArr& aList, UView aName) {
  return FindDevice(aList, ReplaceStrW(UStr(aName), u"  ", u" - ", kReplaceAll), ApiDevName,
                    AsIs);
}

void ShownNames(const TPaRTNamesArr& aList, TDeviceNamesList& rNames) {
  rNames.clear();
  rNames.reserve(aList.size());
  for (const TPaRTNameRec& rec : aList) rNames.push_back(rec.nr_VisualName);
}

void NumberList(TPaRTNamesArr& rList) {
  std::vector<UStr> names;
  names.reserve(rList.size());
  for (const TPaRTNameRec& rec : rList) names.push_back(rec.nr_ApiDevName);
  NumberDuplicateNames(names);
  for (size_t i = 0; i < rList.size(); ++i) rList[i].nr_VisualName = std::move(names[i]);
}

}  // namespace

bool IsAllowedHostApiName(UView aApiName) {
  for (UView allowed : kAllowedHostApiNames)
    if (aApiName == allowed) return true;
  return false;
}

bool IsNumberedName(UView aName) {
  // Any "{" followed by a run of digits with a digit other than 0 in it: the value is at least 1
  // whatever the run's length, so no number is ever built.
  for (size_t i = 0; i < aName.size(); ++i) {
    if (aName[i] != u'{') continue;
    for (size_t j = i + 1; j < aName.size() && aName[j] >= u'0' && aName[j] <= u'9'; ++j)
      if (aName[j] != u'0') return true;
  }
  return false;
}

void NumberDuplicateNames(std::vector<UStr>& rNames) {
  for (size_t i = 0; i < rNames.size(); ++i) {
    if (IsNumberedName(rNames[i])) continue;
    const UStr name = rNames[i];
    size_t same = 0;
    for (size_t j = i; j < rNames.size(); ++j)
      if (rNames[j] == name && !IsNumberedName(rNames[j])) ++same;
    if (same < 2) continue;
    int k = 0;
    for (size_t j = i; j < rNames.size(); ++j) {
      if (rNames[j] != name || IsNumberedName(rNames[j])) continue;
      rNames[j] = name + u" {" + IntToStrW(++k) + u"}";
    }
  }
}

// ---- TVaqAudioRT --------------------------------------------------------------------------------

TVaqAudioRT::TVaqAudioRT(std::shared_ptr<IVaqAudioLibrary> aLibrary, UView aCatchStderrFileName)
    : f_Lib(std::move(aLibrary)) {
  f_PaInitResult = kPaNotInitialized;
  {
    // What the library and its drivers write while they start (ALSA's complaints about the
    // configuration among it) goes to the capture file, not to the console of the program.
    TStderrCapture capture(aCatchStderrFileName);
    // The library itself raises nothing; an exception out of its start is most likely one of a
    // sound-server plug-in. It keeps its class where the class can carry a message; any other
    // exception passes on as it is.
    try {
      f_PaInitResult = f_Lib->Initialize();
    } catch (const EPortAudioException&) {
      throw EPortAudioException(kInitExceptionText);
    } catch (const EKwaBase&) {
      throw EKwaBase(kInitExceptionText);
    }
  }
  if (f_PaInitResult != kPaNoError) {
    // Not started: nothing to stop (the destructor does not run for a constructor that raises).
    const int32_t result = f_PaInitResult;
    f_PaInitResult = kPaNotInitialized;
    throw EPortAudioException(PaErrorText(result));
  }
  try {
    RefreshDevicesNamesList();
  } catch (...) {
    // The library was started by this object, which the raise leaves unmade: stop it here.
    (void)f_Lib->Terminate();  // its result changes nothing: the first error is reported
    throw;
  }
}

TVaqAudioRT::~TVaqAudioRT() {
  f_In.clear();
  f_Out.clear();
  if (f_PaInitResult == kPaNoError)
    (void)f_Lib->Terminate();  // nobody is left to tell of a failed stop
  f_PaInitResult = kPaNotInitialized;
}

void TVaqAudioRT::RefreshDevicesNamesList() {
  f_In.clear();
  f_Out.clear();
  const int32_t apiCount = f_Lib->HostApiCount();  // negative when the library is not started
  for (int32_t a = 0; a < apiCount; ++a) {
    TPaHostApiRec api;
    // An index the library gives no information for is skipped, like an API that is not allowed:
    // the lists hold only what can be opened.
    if (!f_Lib->HostApiInfo(a, api)) continue;
    const UStr apiName = FromLibraryText(api.hai_Name);
    if (!IsAllowedHostApiName(apiName)) continue;
    for (int32_t j = 0; j < api.hai_DeviceCount; ++j) {
      const int32_t g = f_Lib->HostApiDeviceIndexToDeviceIndex(a, j);
      TPaDeviceRec dev;
      if (g < 0 || !f_Lib->DeviceInfo(g, dev)) continue;  // skipped as above
      TPaRTNameRec rec;
      rec.nr_HostApiIndex = a;
      rec.nr_HostApiDeviceIndex = j;
      rec.nr_DeviceIndex = g;
      rec.nr_ApiName = apiName;
      rec.nr_DevName = Utf8ToU(dev.di_Name);
      rec.nr_DevNameTrimmed = TrimUnicodeSpaces(rec.nr_DevName);
      rec.nr_ApiDevName = apiName + u":" + rec.nr_DevName;
      rec.nr_ApiDevNameTrimmed = apiName + u":" + rec.nr_DevNameTrimmed;
      rec.nr_VisualName = rec.nr_ApiDevName;
      if (dev.di_MaxInputChannels > 0) f_In.push_back(rec);
      if (dev.di_MaxOutputChannels > 0) f_Out.push_back(std::move(rec));
    }
  }
  NumberList(f_In);
  NumberList(f_Out);
}

void TVaqAudioRT::DevicesNamesListIn(TDeviceNamesList& rInDevices) const {
  ShownNames(f_In, rInDevices);
}

void TVaqAudioRT::DevicesNamesListOut(TDeviceNamesList& rOutDevices) const {
  ShownNames(f_Out, rOutDevices);
}

int32_t TVaqAudioRT::DeviceIndexIn(UView aName) const {
  return FindExact(f_In, aName, VisualName);
}
int32_t TVaqAudioRT::DeviceIndexOut(UView aName) const {
  return FindExact(f_Out, aName, VisualName);
}
int32_t TVaqAudioRT::DeviceIndexInTrimmed(UView aName) const {
  return FindExact(f_In, aName, ApiDevNameTrimmed);
}
int32_t TVaqAudioRT::DeviceIndexOutTrimmed(UView aName) const {
  return FindExact(f_Out, aName, ApiDevNameTrimmed);
}
int32_t TVaqAudioRT::DeviceIndexInDupl(UView aName) const { return FindDupl(f_In, aName); }
int32_t TVaqAudioRT::DeviceIndexOutDupl(UView aName) const { return FindDupl(f_Out, aName); }
int32_t TVaqAudioRT::DeviceIndexInTrimmedDupl(UView aName) const {
  return FindTrimmedDupl(f_In, aName);
}
int32_t TVaqAudioRT::DeviceIndexOutTrimmedDupl(UView aName) const {
  return FindTrimmedDupl(f_Out, aName);
}
int32_t TVaqAudioRT::DeviceIndexInDash(UView aName) const { return FindDash(f_In, aName); }
int32_t TVaqAudioRT::DeviceIndexOutDash(UView aName) const { return FindDash(f_Out, aName); }

// ---- Checked calls ------------------------------------------------------------------------------

UStr TVaqAudioRT::PaErrorText(int32_t aCode) { return FromLibraryText(f_Lib->ErrorText(aCode)); }

TPaDeviceRec TVaqAudioRT::PaGetDeviceInfoChecked(int32_t aDevice) {
  TPaDeviceRec info;
  if (!f_Lib->DeviceInfo(aDevice, info)) throw EPortAudioException("invalid device index");
  return info;
}

void TVaqAudioRT::PaOpenStreamChecked(TPaStreamHandle& rStream, const TPaStreamParamsRec* aInput,
                                      const TPaStreamParamsRec* aOutput, double aSampleRate,
                                      uint32_t aFramesPerBuffer, uint32_t aStreamFlags) {
  rStream = nullptr;
  const int32_t result =
      f_Lib->OpenStream(rStream, aInput, aOutput, aSampleRate, aFramesPerBuffer, aStreamFlags);
  if (result == kPaNoError) return;
  rStream = nullptr;
  UStr msg = PaErrorText(result);
  if (result == kPaUnanticipatedHostError) {
    // Read before any other call of the library can replace it.
    const TPaHostErrorRec host = f_Lib->LastHostErrorInfo();
    // The record names the host API by its type; its name is that of the API with that type. A
    // type that no API of the library has (the library would not report one) shows as
    // "host API <type>", so the text still says where the error came from.
    UStr apiName = u"host API " + IntToStrW(host.he_HostApiType);
    const int32_t apiCount = f_Lib->HostApiCount();
    for (int32_t a = 0; a < apiCount; ++a) {
      TPaHostApiRec api;
      if (f_Lib->HostApiInfo(a, api) && api.hai_Type == host.he_HostApiType) {
        apiName = FromLibraryText(api.hai_Name);
        break;
      }
    }
    msg += u"; ";
    msg += apiName;
    msg += u": error ";
    msg += IntToStrW(host.he_ErrorCode);
    if (!host.he_ErrorText.empty()) {
      msg += u": ";
      msg += FromLibraryText(host.he_ErrorText);
    }
  } else if (result == kPaInvalidSampleRate) {
    msg += u": ";
    msg += RateText(aSampleRate);
  }
  throw EPortAudioException(std::move(msg));
}

void TVaqAudioRT::PaStartStreamChecked(TPaStreamHandle aStream) {
  const int32_t result = f_Lib->StartStream(aStream);
  if (result != kPaNoError) throw EPortAudioException(PaErrorText(result));
}

TPaStreamInfoRec TVaqAudioRT::PaGetStreamInfoChecked(TPaStreamHandle aStream) {
  TPaStreamInfoRec info;
  if (!f_Lib->StreamInfo(aStream, info)) throw EPortAudioException("Invalid PA stream");
  return info;
}
