// The process's PortAudio library behind IVaqAudioLibrary, and the flat record copies through
// which every record of the library is read or filled.
#include <portaudio.h>

#include <mutex>

#include "audio/pa_kwa.hpp"
#include "audio/palib.hpp"

// ---- Flat record copies -------------------------------------------------------------------------

extern "C" {

// Copies every field of a device record into the matching out-parameter; aInfo and each
// out-pointer must be non-null. rName receives the library's own pointer, not a copy, so the text
// has to be copied before the record can change, as DeviceInfo does through TextOrEmpty.
void Pa_kwa_ExtractDeviceInfo(const PaDeviceInfo* aInfo, int* rStructVersion, const char** rName,
                              int* rHostApi, int* rMaxInputChannels, int* rMaxOutputChannels,
                              double* rDefaultLowInputLatency, double* rDefaultLowOutputLatency,
                              double* rDefaultHighInputLatency, double* rDefaultHighOutputLatency,
                              double* rDefaultSampleRate) {
  *rStructVersion = aInfo->structVersion;
  *rName = aInfo->name;
  *rHostApi = aInfo->hostApi;
  *rMaxInputChannels = aInfo->maxInputChannels;
  *rMaxOutputChannels = aInfo->maxOutputChannels;
  *rDefaultLowInputLatency = aInfo->defaultLowInputLatency;
  *rDefaultLowOutputLatency = aInfo->defaultLowOutputLatency;
  *rDefaultHighInputLatency = aInfo->defaultHighInputLatency;
  *rDefaultHighOutputLatency = aInfo->defaultHighOutputLatency;
  *rDefaultSampleRate = aInfo->defaultSampleRate;
}

// Fills all five fields of a stream parameter record from flat values. The host-API-specific
// pointer is stored as given, so what it points to must stay valid while the parameters are used
// to open a stream.
void Pa_kwa_PopulateStreamParameters(PaStreamParameters* aParams, int aDevice, int aChannelCount,
                                     unsigned long aSampleFormat, double aSuggestedLatency,
                                     void* aHostApiSpecificStreamInfo) {
  aParams->device = aDevice;
  aParams->channelCount = aChannelCount;
  aParams->sampleFormat = aSampleFormat;
  aParams->suggestedLatency = aSuggestedLatency;
  aParams->hostApiSpecificStreamInfo = aHostApiSpecificStreamInfo;
}

// Copies the version, both latencies and the sample rate of an open stream's record; every pointer
// is dereferenced, so none may be null.
void Pa_kwa_ExtractStreamInfo(const PaStreamInfo* aInfo, int* rStructVersion,
                              double* rInputLatency, double* rOutputLatency, double* rSampleRate) {
  *rStructVersion = aInfo->structVersion;
  *rInputLatency = aInfo->inputLatency;
  *rOutputLatency = aInfo->outputLatency;
  *rSampleRate = aInfo->sampleRate;
}

// rErrorText receives the library's pointer; LastHostErrorInfo turns it into its own string while
// it still holds the lock.
void Pa_kwa_ExtractHostErrorInfo(const PaHostErrorInfo* aInfo, int* rHostApiType,
                                 long* rErrorCode, const char** rErrorText) {
  *rHostApiType = aInfo->hostApiType;
  *rErrorCode = aInfo->errorCode;
  *rErrorText = aInfo->errorText;
}

// As with the device record, rName points into the library's record rather than into a copy.
void Pa_kwa_ExtractHostApiInfo(const PaHostApiInfo* aInfo, int* rStructVersion, int* rType,
                               const char** rName, int* rDeviceCount, int* rDefaultInputDevice,
                               int* rDefaultOutputDevice) {
  *rStructVersion = aInfo->structVersion;
  *rType = aInfo->type;
  *rName = aInfo->name;
  *rDeviceCount = aInfo->deviceCount;
  *rDefaultInputDevice = aInfo->defaultInputDevice;
  *rDefaultOutputDevice = aInfo->defaultOutputDevice;
}

void Pa_kwa_ExtractStreamCallbackTimeInfo(const PaStreamCallbackTimeInfo* aInfo,
                                          double* rInputBufferAdcTime, double* rCurrentTime,
                                          double* rOutputBufferDacTime) {
  *rInputBufferAdcTime = aInfo->inputBufferAdcTime;
  *rCurrentTime = aInfo->currentTime;
  *rOutputBufferDacTime = aInfo->outputBufferDacTime;
}

// Does nothing. The library object's constructor calls it, and VaqPortAudioLibrary builds that
// object only once, so it runs once per process.
void Pa_kwa_Revision_1002() {}

}  // extern "C"

// ---- The library object -------------------------------------------------------------------------

namespace {

// Building a std::string from a null pointer is undefined, so null becomes an empty string; any
// other pointer is copied up to its terminating zero.
std::string TextOrEmpty(const char* aText) { return aText == nullptr ? std::string() : aText; }

// Each method forwards to one PortAudio call and converts the record it gets into the program's
// own record type. Every call except ReadStream and WriteStream is serialized through f_Lock, and
// returned records are copied before the lock is released.
class TVaqPortAudioLibrary final : public IVaqAudioLibrary {
 public:
  // The revision of the record copies is asked for once, when the process first uses the library.
  TVaqPortAudioLibrary() { Pa_kwa_Revision_1002(); }

  int32_t Initialize() override {
    std::lock_guard<std::mutex> lock(f_Lock);
    return Pa_Initialize();
  }

  int32_t Terminate() override {
    std::lock_guard<std::mutex> lock(f_Lock);
    return Pa_Terminate();
  }

  int32_t HostApiCount() override {
    std::lock_guard<std::mutex> lock(f_Lock);
    return Pa_GetHostApiCount();
  }

  // Returns false and leaves rInfo untouched when the library has no record for aHostApi.
  // Otherwise every field is copied, the integers through local ints because the extract helper
  // writes through int pointers.
  bool HostApiInfo(int32_t aHostApi, TPaHostApiRec& rInfo) override {
    std::lock_guard<std::mutex> lock(f_Lock);
    const PaHostApiInfo* info = Pa_GetHostApiInfo(aHostApi);
    if (info == nullptr) return false;
    int version = 0, type = 0, count = 0, defIn = 0, defOut = 0;
    const char* name = nullptr;
    Pa_kwa_ExtractHostApiInfo(info, &version, &type, &name, &count, &defIn, &defOut);
    rInfo.hai_StructVersion = version;
    rInfo.hai_Type = type;
    rInfo.hai_Name = TextOrEmpty(name);
    rInfo.hai_DeviceCount = count;
    rInfo.hai_DefaultInputDevice = defIn;
    rInfo.hai_DefaultOutputDevice = defOut;
    return true;
  }

  int32_t HostApiDeviceIndexToDeviceIndex(int32_t aHostApi, int32_t aHostApiDevice) override {
    std::lock_guard<std::mutex> lock(f_Lock);
    return Pa_HostApiDeviceIndexToDeviceIndex(aHostApi, aHostApiDevice);
  }

  // The four latencies and the sample rate are written straight into rInfo by the helper, while
  // the integers and the name go through locals first. Without a record for aDevice, nothing is
  // written and the result is false.
  bool DeviceInfo(int32_t aDevice, TPaDeviceRec& rInfo) override {
    std::lock_guard<std::mutex> lock(f_Lock);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(aDevice);
    if (info == nullptr) return false;
    int version = 0, hostApi = 0, maxIn = 0, maxOut = 0;
    const char* name = nullptr;
    Pa_kwa_ExtractDeviceInfo(info, &version, &name, &hostApi, &maxIn, &maxOut,
                             &rInfo.di_DefaultLowInputLatency, &rInfo.di_DefaultLowOutputLatency,
                             &rInfo.di_DefaultHighInputLatency, &rInfo.di_DefaultHighOutputLatency,
                             &rInfo.di_DefaultSampleRate);
    rInfo.di_StructVersion = version;
    rInfo.di_Name = TextOrEmpty(name);
    rInfo.di_HostApi = hostApi;
    rInfo.di_MaxInputChannels = maxIn;
    rInfo.di_MaxOutputChannels = maxOut;
    return true;
  }

  std::string ErrorText(int32_t aCode) override {
    std::lock_guard<std::mutex> lock(f_Lock);
    return TextOrEmpty(Pa_GetErrorText(aCode));
  }

  // A default-built record is what the caller gets when the library offers no host error.
  // he_ErrorCode is filled directly because the helper writes a long.
  TPaHostErrorRec LastHostErrorInfo() override {
    std::lock_guard<std::mutex> lock(f_Lock);
    TPaHostErrorRec result;
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info == nullptr) return result;
    int type = 0;
    const char* text = nullptr;
    Pa_kwa_ExtractHostErrorInfo(info, &type, &result.he_ErrorCode, &text);
    result.he_HostApiType = type;
    result.he_ErrorText = TextOrEmpty(text);  // copied: the library reuses its buffer
    return result;
  }

  int32_t OpenStream(TPaStreamHandle& rStream, const TPaStreamParamsRec* aInput,
                     const TPaStreamParamsRec* aOutput, double aSampleRate,
                     uint32_t aFramesPerBuffer, uint32_t aStreamFlags) override {
    // Both parameter records are built before the lock is taken, since Populate touches only these
    // locals. A null aInput or aOutput leaves its record zeroed and passes null instead, giving a
    // stream in one direction only.
    PaStreamParameters in{}, out{};
    if (aInput != nullptr) Populate(in, *aInput);
    if (aOutput != nullptr) Populate(out, *aOutput);
    std::lock_guard<std::mutex> lock(f_Lock);
    PaStream* stream = nullptr;
    // No callback and no user data are passed, so the stream is driven only through ReadStream and
    // WriteStream.
    const PaError result = Pa_OpenStream(&stream, aInput != nullptr ? &in : nullptr,
                                         aOutput != nullptr ? &out : nullptr, aSampleRate,
                                         aFramesPerBuffer, aStreamFlags, nullptr, nullptr);
    // On failure the handle is set to null, so the caller never keeps a pointer from a failed
    // open; the code is returned either way.
    rStream = result == paNoError ? stream : nullptr;
    return result;
  }

  int32_t StartStream(TPaStreamHandle aStream) override {
    std::lock_guard<std::mutex> lock(f_Lock);
    return Pa_StartStream(aStream);
  }

  // Outside the lock: a blocking read or write waits for the card and touches only its stream,
  // which only the engine thread uses.
  int32_t ReadStream(TPaStreamHandle aStream, void* aBuffer, uint32_t aFrames) override {
    return Pa_ReadStream(aStream, aBuffer, aFrames);
  }

  int32_t WriteStream(TPaStreamHandle aStream, const void* aBuffer, uint32_t aFrames) override {
    return Pa_WriteStream(aStream, aBuffer, aFrames);
  }

  int32_t StopStream(TPaStreamHandle aStream) override {
    std::lock_guard<std::mutex> lock(f_Lock);
    return Pa_StopStream(aStream);
  }

  int32_t AbortStream(TPaStreamHandle aStream) override {
    std::lock_guard<std::mutex> lock(f_Lock);
    return Pa_AbortStream(aStream);
  }

  int32_t CloseStream(TPaStreamHandle aStream) override {
    std::lock_guard<std::mutex> lock(f_Lock);
    return Pa_CloseStream(aStream);
  }

  // Returns false when the library has no record for the stream. Only the struct version goes
  // through a local; the three doubles are written straight into rInfo.
  bool StreamInfo(TPaStreamHandle aStream, TPaStreamInfoRec& rInfo) override {
    std::lock_guard<std::mutex> lock(f_Lock);
    const PaStreamInfo* info = Pa_GetStreamInfo(aStream);
    if (info == nullptr) return false;
    int version = 0;
    Pa_kwa_ExtractStreamInfo(info, &version, &rInfo.si_InputLatency, &rInfo.si_OutputLatency,
                             &rInfo.si_SampleRate);
    rInfo.si_StructVersion = version;
    return true;
  }

 private:
  // Needs no lock: it fills only the caller's record, which OpenStream does before locking.
  static void Populate(PaStreamParameters& rParams, const TPaStreamParamsRec& aRec) {
    Pa_kwa_PopulateStreamParameters(&rParams, aRec.sp_Device, aRec.sp_ChannelCount,
                                    aRec.sp_SampleFormat, aRec.sp_SuggestedLatency,
                                    aRec.sp_HostApiSpecificStreamInfo);
  }

  // PortAudio is not made for calls from several threads at once: every call but the blocking
  // read and write of the open stream holds this lock.
  std::mutex f_Lock;
};

}  // namespace

// The function-local static is built on the first call, and C++ guarantees that initialization
// runs once even across threads. Every later call returns the same object, so all users share one
// f_Lock.
std::shared_ptr<IVaqAudioLibrary> VaqPortAudioLibrary() {
  static const std::shared_ptr<IVaqAudioLibrary> library =
      std::make_shared<TVaqPortAudioLibrary>();
  return library;
}
