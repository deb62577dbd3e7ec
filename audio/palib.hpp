// The audio I/O library as the audio runtime and the engine see it.
//
// Every call of the audio library (PortAudio) that the client makes goes through IVaqAudioLibrary:
// starting and stopping the library, walking its host APIs and devices, and one blocking stream
// (open, start, read, write, stop, abort, close, stream information). The library's records come
// back as plain records of our own (copied field by field, see audio/pa_kwa.hpp), its error codes
// as the library's numbers.
//
// VaqPortAudioLibrary() is the one real library of the process. Tests hand the runtime and the
// engine a library of their own (a paced fake stream, named fake devices) through the same
// interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Error codes of the audio library that the client names.
inline constexpr int32_t kPaNoError = 0;
inline constexpr int32_t kPaNotInitialized = -10000;
inline constexpr int32_t kPaUnanticipatedHostError = -9999;
inline constexpr int32_t kPaInvalidSampleRate = -9997;
inline constexpr int32_t kPaInvalidDevice = -9996;
inline constexpr int32_t kPaBadStreamPtr = -9988;
inline constexpr int32_t kPaOutputUnderflowed = -9980;
inline constexpr int32_t kPaInputOverflowed = -9981;

// Sample format 16-bit integer and the stream flags "no clipping" | "no dithering".
inline constexpr uint32_t kPaInt16 = 0x00000008;
inline constexpr uint32_t kPaClipOffDitherOff = 0x00000003;

// One host API (copied from the library's host-API record).
struct TPaHostApiRec {
  int32_t hai_StructVersion = 0;
  int32_t hai_Type = 0;
  std::string hai_Name;  // in the system's 8-bit charset
  int32_t hai_DeviceCount = 0;
  int32_t hai_DefaultInputDevice = -1;
  int32_t hai_DefaultOutputDevice = -1;
};

// One device (copied from the library's device-information record).
struct TPaDeviceRec {
  int32_t di_StructVersion = 0;
  std::string di_Name;  // UTF-8
  int32_t di_HostApi = 0;
  int32_t di_MaxInputChannels = 0;
  int32_t di_MaxOutputChannels = 0;
  double di_DefaultLowInputLatency = 0;
  double di_DefaultLowOutputLatency = 0;
  double di_DefaultHighInputLatency = 0;
  double di_DefaultHighOutputLatency = 0;
  double di_DefaultSampleRate = 0;
};

// Parameters of one direction of a stream.
struct TPaStreamParamsRec {
  int32_t sp_Device = -1;
  int32_t sp_ChannelCount = 0;
  uint32_t sp_SampleFormat = 0;
  double sp_SuggestedLatency = 0;
  void* sp_HostApiSpecificStreamInfo = nullptr;
};

// Information about an open stream.
struct TPaStreamInfoRec {
  int32_t si_StructVersion = 0;
  double si_InputLatency = 0;
  double si_OutputLatency = 0;
  double si_SampleRate = 0;
};

// The last error a host API reported.
struct TPaHostErrorRec {
  int32_t he_HostApiType = 0;
  long he_ErrorCode = 0;
  std::string he_ErrorText;  // in the system's 8-bit charset
};

// An open stream of the library; nullptr for none.
using TPaStreamHandle = void*;

class IVaqAudioLibrary {
 public:
  virtual ~IVaqAudioLibrary() = default;

  // Library start and stop (counted by the library: each successful Initialize is matched by one
  // Terminate). Results are the library's error codes.
  virtual int32_t Initialize() = 0;
  virtual int32_t Terminate() = 0;

  virtual int32_t HostApiCount() = 0;
  // False when the library gives no information for the index.
  virtual bool HostApiInfo(int32_t aHostApi, TPaHostApiRec& rInfo) = 0;
  // The global device index of device aHostApiDevice of aHostApi, or a negative error code.
  virtual int32_t HostApiDeviceIndexToDeviceIndex(int32_t aHostApi, int32_t aHostApiDevice) = 0;
  // False when the library gives no information for the index.
  virtual bool DeviceInfo(int32_t aDevice, TPaDeviceRec& rInfo) = 0;
  // The library's text of an error code (system 8-bit charset).
  virtual std::string ErrorText(int32_t aCode) = 0;
  virtual TPaHostErrorRec LastHostErrorInfo() = 0;

  // Opens a blocking stream (no callback) with one of aInput and aOutput given. On an error the
  // handle is nullptr.
  virtual int32_t OpenStream(TPaStreamHandle& rStream, const TPaStreamParamsRec* aInput,
                             const TPaStreamParamsRec* aOutput, double aSampleRate,
                             uint32_t aFramesPerBuffer, uint32_t aStreamFlags) = 0;
  virtual int32_t StartStream(TPaStreamHandle aStream) = 0;
  // Blocking read and write of aFrames 16-bit mono frames.
  virtual int32_t ReadStream(TPaStreamHandle aStream, void* aBuffer, uint32_t aFrames) = 0;
  virtual int32_t WriteStream(TPaStreamHandle aStream, const void* aBuffer, uint32_t aFrames) = 0;
  virtual int32_t StopStream(TPaStreamHandle aStream) = 0;
  virtual int32_t AbortStream(TPaStreamHandle aStream) = 0;
  virtual int32_t CloseStream(TPaStreamHandle aStream) = 0;
  // False when the library gives no information (not a stream).
  virtual bool StreamInfo(TPaStreamHandle aStream, TPaStreamInfoRec& rInfo) = 0;
};

// The process's PortAudio library. The library is not made for use from several threads at once:
// this object serialises every call under one lock, except the blocking read and write of an open
// stream, which touch only that stream and would otherwise hold the lock for a whole card block.
// The lock is never held while a stream blocks, so a lookup of devices in the controlling thread
// never waits on an engine thread that hangs in the sound driver.
std::shared_ptr<IVaqAudioLibrary> VaqPortAudioLibrary();
