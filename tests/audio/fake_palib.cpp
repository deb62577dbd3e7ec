/*
 * Implements the test double of the audio library: every method that touches shared state takes
 * f_Lock, so the test thread and the engine's audio thread can share one object. Enumeration calls
 * answer from Apis and Devices. Stream calls accept only the single handle &f_StreamTag and count
 * each call. Reads fill from Source (or zeros) and writes append to Written; both go through
 * PaceAndHang, which may block on Hang until ReleaseHang and may sleep to mimic a real card.
 * Scripted results are taken one per call, and a stream must be closed before another can be
 * opened.
 */
#include "fake_palib.hpp"

#include <chrono>
#include <cstring>
#include <thread>

void TFakeAudioLibrary::ReleaseHang() {
  {
    // Hang is cleared under the lock so that the wait predicate in PaceAndHang sees the change;
    // the notify comes after the unlock so the woken thread can take the lock at once.
    std::lock_guard<std::mutex> lock(f_Lock);
    Hang = false;
  }
  f_Cond.notify_all();
}

bool TFakeAudioLibrary::WaitUntil(const std::function<bool()>& aPredicate, int32_t aMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      // The predicate runs under the lock, so it may read the observed fields consistently. It is
      // tested before the deadline check, so an aMs of 0 still evaluates it once; afterwards it is
      // polled every 2 ms.
      if (aPredicate()) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<int16_t> TFakeAudioLibrary::WrittenCopy() {
  std::lock_guard<std::mutex> lock(f_Lock);
  return Written;
}

int32_t TFakeAudioLibrary::Initialize() {
  std::lock_guard<std::mutex> lock(f_Lock);
  // Only a successful Initialize counts, while Terminate always decrements.
  if (InitResult == kPaNoError) ++Initialized;
  return InitResult;
}

int32_t TFakeAudioLibrary::Terminate() {
  std::lock_guard<std::mutex> lock(f_Lock);
  --Initialized;
  return kPaNoError;
}

int32_t TFakeAudioLibrary::HostApiCount() {
  std::lock_guard<std::mutex> lock(f_Lock);
  return static_cast<int32_t>(Apis.size());
}

std::vector<int32_t> TFakeAudioLibrary::DevicesOfApi(int32_t aHostApi) const {
  std::vector<int32_t> result;
  // Callers must already hold f_Lock. Gives the global indexes of the devices whose Api equals
  // this API's name, in Devices order: with Apis {"ALSA","JACK"} and devices on ALSA, JACK, ALSA,
  // API 0 gives {0,2} and API 1 gives {1}.
  if (aHostApi < 0 || aHostApi >= static_cast<int32_t>(Apis.size())) return result;
  for (size_t i = 0; i < Devices.size(); ++i)
    if (Devices[i].Api == Apis[aHostApi]) result.push_back(static_cast<int32_t>(i));
  return result;
}

bool TFakeAudioLibrary::HostApiInfo(int32_t aHostApi, TPaHostApiRec& rInfo) {
  std::lock_guard<std::mutex> lock(f_Lock);
  if (aHostApi < 0 || aHostApi >= static_cast<int32_t>(Apis.size())) return false;
  rInfo = TPaHostApiRec{};
  rInfo.hai_StructVersion = 1;
  rInfo.hai_Type = 8;
  rInfo.hai_Name = Apis[aHostApi];
  rInfo.hai_DeviceCount = static_cast<int32_t>(DevicesOfApi(aHostApi).size());
  return true;
}

int32_t TFakeAudioLibrary::HostApiDeviceIndexToDeviceIndex(int32_t aHostApi,
                                                           int32_t aHostApiDevice) {
  std::lock_guard<std::mutex> lock(f_Lock);
  // An out-of-range API index yields an empty list, so every device index is then rejected.
  const std::vector<int32_t> devs = DevicesOfApi(aHostApi);
  if (aHostApiDevice < 0 || aHostApiDevice >= static_cast<int32_t>(devs.size()))
    return kPaInvalidDevice;
  return devs[aHostApiDevice];
}

bool TFakeAudioLibrary::DeviceInfo(int32_t aDevice, TPaDeviceRec& rInfo) {
  std::lock_guard<std::mutex> lock(f_Lock);
  if (aDevice < 0 || aDevice >= static_cast<int32_t>(Devices.size())) return false;
  const TFakeDevice& d = Devices[aDevice];
  rInfo = TPaDeviceRec{};
  rInfo.di_StructVersion = 2;
  rInfo.di_Name = d.Name;
  // If the name occurs more than once in Apis, the last match wins; if it occurs nowhere, the
  // field keeps its value from TPaDeviceRec{}.
  for (size_t a = 0; a < Apis.size(); ++a)
    if (Apis[a] == d.Api) rInfo.di_HostApi = static_cast<int32_t>(a);
  rInfo.di_MaxInputChannels = d.InChannels;
  rInfo.di_MaxOutputChannels = d.OutChannels;
  rInfo.di_DefaultLowInputLatency = d.LowInputLatency;
  // The other two latencies are derived from the stored ones. With the defaults 0.010 and 0.035
  // this gives: low input 0.010, high input 0.040, low output 0.00875, high output 0.035.
  rInfo.di_DefaultLowOutputLatency = d.HighOutputLatency / 4;
  rInfo.di_DefaultHighInputLatency = d.LowInputLatency * 4;
  rInfo.di_DefaultHighOutputLatency = d.HighOutputLatency;
  rInfo.di_DefaultSampleRate = 44100;
  return true;
}

std::string TFakeAudioLibrary::ErrorText(int32_t aCode) {
  switch (aCode) {
    case kPaNoError: return "Success";
    case kPaNotInitialized: return "PortAudio not initialized";
    case kPaUnanticipatedHostError: return "Unanticipated host error";
    case kPaInvalidSampleRate: return "Invalid sample rate";
    case kPaInvalidDevice: return "Invalid device";
    case kPaBadStreamPtr: return "Invalid stream pointer";
    case kPaInputOverflowed: return "Input overflowed";
    case kPaOutputUnderflowed: return "Output underflowed";
    default: return "Illegal error number";
  }
}

TPaHostErrorRec TFakeAudioLibrary::LastHostErrorInfo() {
  std::lock_guard<std::mutex> lock(f_Lock);
  return HostError;
}

int32_t TFakeAudioLibrary::OpenStream(TPaStreamHandle& rStream, const TPaStreamParamsRec* aInput,
                                      const TPaStreamParamsRec* aOutput, double aSampleRate,
                                      uint32_t aFramesPerBuffer, uint32_t aStreamFlags) {
  std::lock_guard<std::mutex> lock(f_Lock);
  // The handle is cleared first, so every failure leaves a null handle; Opens counts failed
  // attempts as well.
  rStream = nullptr;
  ++Opens;
  if (OpenResult != kPaNoError) return OpenResult;
  if (f_Open) return kPaInvalidDevice;  // one stream at a time, as the engine uses it
  LastCapture = aInput != nullptr;
  // When both sides are given, the input parameters are the ones kept.
  LastParams = aInput != nullptr ? *aInput : *aOutput;
  LastRate = aSampleRate;
  LastFrames = aFramesPerBuffer;
  LastFlags = aStreamFlags;
  f_Open = true;
  f_Aborted = false;
  rStream = &f_StreamTag;
  return kPaNoError;
}

int32_t TFakeAudioLibrary::StartStream(TPaStreamHandle aStream) {
  std::lock_guard<std::mutex> lock(f_Lock);
  // After CloseStream, the same pointer is refused with kPaBadStreamPtr.
  if (aStream != &f_StreamTag || !f_Open) return kPaBadStreamPtr;
  ++Starts;
  return kPaNoError;
}

void TFakeAudioLibrary::PaceAndHang(std::unique_lock<std::mutex>& aLock, uint32_t aFrames) {
  // The wait releases the lock while Hang is set. AbortStream also notifies, but the predicate
  // watches only Hang, so an abort leaves the call blocked. The pacing sleep is 160 frames at 8000
  // Hz → 160·1e6/8000 = 20000 µs, with the lock released so that other calls can proceed
  // meanwhile.
  f_Cond.wait(aLock, [this] { return !Hang; });
  if (Paced && LastRate > 0) {
    const auto us = static_cast<int64_t>(aFrames * 1e6 / LastRate);
    aLock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(us));
    aLock.lock();
  }
}

int32_t TFakeAudioLibrary::ReadStream(TPaStreamHandle aStream, void* aBuffer, uint32_t aFrames) {
  std::unique_lock<std::mutex> lock(f_Lock);
  if (aStream != &f_StreamTag || !f_Open) return kPaBadStreamPtr;
  // The counter rises before any hang, so a test can WaitUntil Reads > 0 to know that a read is
  // blocked.
  ++Reads;
  PaceAndHang(lock, aFrames);
  auto* out = static_cast<int16_t*>(aBuffer);
  // Source receives the running FramesRead, so consecutive reads continue one signal; the zero
  // fill counts one int16_t per frame.
  if (Source)
    Source(FramesRead, out, aFrames);
  else
    std::memset(out, 0, aFrames * sizeof(int16_t));
  FramesRead += aFrames;
  int32_t result = kPaNoError;
  // The scripted result is taken after the buffer is filled and FramesRead has advanced, so those
  // happen even when an error is returned.
  if (!ReadResults.empty()) {
    result = ReadResults.front();
    ReadResults.pop_front();
  }
  return result;
}

int32_t TFakeAudioLibrary::WriteStream(TPaStreamHandle aStream, const void* aBuffer,
                                       uint32_t aFrames) {
  std::unique_lock<std::mutex> lock(f_Lock);
  if (aStream != &f_StreamTag || !f_Open) return kPaBadStreamPtr;
  ++Writes;
  PaceAndHang(lock, aFrames);
  int32_t result = kPaNoError;
  if (!WriteResults.empty()) {
    result = WriteResults.front();
    WriteResults.pop_front();
  }
  // Only success or underflow records anything: with WriteResults {kPaOutputUnderflowed,
  // kPaInvalidDevice}, the first write is kept, the second is not, and the third is kept again.
  if (RecordWrites && (result == kPaNoError || result == kPaOutputUnderflowed)) {
    const auto* in = static_cast<const int16_t*>(aBuffer);
    Written.insert(Written.end(), in, in + aFrames);
  }
  return result;
}

int32_t TFakeAudioLibrary::StopStream(TPaStreamHandle aStream) {
  std::lock_guard<std::mutex> lock(f_Lock);
  if (aStream != &f_StreamTag || !f_Open) return kPaBadStreamPtr;
  ++Stops;
  return kPaNoError;
}

int32_t TFakeAudioLibrary::AbortStream(TPaStreamHandle aStream) {
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    if (aStream != &f_StreamTag || !f_Open) return kPaBadStreamPtr;
    ++Aborts;
    // The stream stays open after an abort; only CloseStream clears f_Open.
    f_Aborted = true;
  }
  f_Cond.notify_all();
  return kPaNoError;
}

int32_t TFakeAudioLibrary::CloseStream(TPaStreamHandle aStream) {
  std::lock_guard<std::mutex> lock(f_Lock);
  if (aStream != &f_StreamTag || !f_Open) return kPaBadStreamPtr;
  ++Closes;
  // Counters and the Last* fields survive the close so that tests can inspect them.
  f_Open = false;
  return kPaNoError;
}

bool TFakeAudioLibrary::StreamInfo(TPaStreamHandle aStream, TPaStreamInfoRec& rInfo) {
  std::lock_guard<std::mutex> lock(f_Lock);
  if (aStream != &f_StreamTag || !f_Open) return false;
  rInfo = TPaStreamInfoRec{};
  rInfo.si_StructVersion = 1;
  // Latency is reported only for the direction of the last open; the other direction reports 0.
  rInfo.si_InputLatency = LastCapture ? StreamInputLatency : 0;
  rInfo.si_OutputLatency = LastCapture ? 0 : StreamOutputLatency;
  rInfo.si_SampleRate = LastRate;
  return true;
}
