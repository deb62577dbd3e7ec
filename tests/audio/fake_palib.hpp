// A fake audio library for the engine and runtime tests: named host APIs and devices, and one
// blocking stream whose reads come from a sample source and whose writes are recorded. Reads and
// writes may be paced in real time (a card) or not (as fast as the engine asks), may return
// scripted results, and may hang until released (a driver that never returns).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/palib.hpp"

struct TFakeDevice {
  std::string Api = "ALSA";
  std::string Name;
  int32_t InChannels = 1;
  int32_t OutChannels = 1;
  double LowInputLatency = 0.010;
  double HighOutputLatency = 0.035;
};

class TFakeAudioLibrary : public IVaqAudioLibrary {
 public:
  // ---- Set up by the test (before the engine runs, or under Lock()) ---------------------------
  std::vector<std::string> Apis{"ALSA"};  // host API names in index order
  std::vector<TFakeDevice> Devices;        // devices; each belongs to the API named in Api
  int32_t InitResult = kPaNoError;
  int32_t OpenResult = kPaNoError;         // result of the next opens (not 0: no stream)
  TPaHostErrorRec HostError;
  double StreamInputLatency = 0.020;
  double StreamOutputLatency = 0.045;
  // Real-time pacing of reads and writes: each call sleeps for its frames at the stream's rate.
  bool Paced = false;
  // Capture source: called with the frame index of the first frame and the room; default zeros.
  std::function<void(int64_t aFrame, int16_t* aBuf, uint32_t aFrames)> Source;
  // Results of the coming reads / writes, taken one per call (0 when the list is empty).
  std::deque<int32_t> ReadResults;
  std::deque<int32_t> WriteResults;
  // Keep every written sample in Written (off for long runs that must not allocate).
  bool RecordWrites = true;
  // While set, a read or write blocks until ReleaseHang (an abort does not release it: a driver
  // that hangs).
  bool Hang = false;

  // ---- Observed ------------------------------------------------------------------------------
  int32_t Initialized = 0;  // Initialize calls minus Terminate calls
  int32_t Opens = 0, Starts = 0, Stops = 0, Aborts = 0, Closes = 0, Reads = 0, Writes = 0;
  TPaStreamParamsRec LastParams;
  double LastRate = 0;
  uint32_t LastFrames = 0;
  uint32_t LastFlags = 0;
  bool LastCapture = false;
  std::vector<int16_t> Written;  // every written sample, in order
  int64_t FramesRead = 0;

  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(f_Lock); }
  void ReleaseHang();
  // Waits (up to aMs) until aPredicate holds under the lock; false on time-out.
  bool WaitUntil(const std::function<bool()>& aPredicate, int32_t aMs);
  // The written samples so far (a copy taken under the lock).
  std::vector<int16_t> WrittenCopy();

  // ---- IVaqAudioLibrary ----------------------------------------------------------------------
  int32_t Initialize() override;
  int32_t Terminate() override;
  int32_t HostApiCount() override;
  bool HostApiInfo(int32_t aHostApi, TPaHostApiRec& rInfo) override;
  int32_t HostApiDeviceIndexToDeviceIndex(int32_t aHostApi, int32_t aHostApiDevice) override;
  bool DeviceInfo(int32_t aDevice, TPaDeviceRec& rInfo) override;
  std::string ErrorText(int32_t aCode) override;
  TPaHostErrorRec LastHostErrorInfo() override;
  int32_t OpenStream(TPaStreamHandle& rStream, const TPaStreamParamsRec* aInput,
                     const TPaStreamParamsRec* aOutput, double aSampleRate,
                     uint32_t aFramesPerBuffer, uint32_t aStreamFlags) override;
  int32_t StartStream(TPaStreamHandle aStream) override;
  int32_t ReadStream(TPaStreamHandle aStream, void* aBuffer, uint32_t aFrames) override;
  int32_t WriteStream(TPaStreamHandle aStream, const void* aBuffer, uint32_t aFrames) override;
  int32_t StopStream(TPaStreamHandle aStream) override;
  int32_t AbortStream(TPaStreamHandle aStream) override;
  int32_t CloseStream(TPaStreamHandle aStream) override;
  bool StreamInfo(TPaStreamHandle aStream, TPaStreamInfoRec& rInfo) override;

 private:
  // Global index of the devices of each API in order: the devices are numbered API by API.
  std::vector<int32_t> DevicesOfApi(int32_t aHostApi) const;
  void PaceAndHang(std::unique_lock<std::mutex>& aLock, uint32_t aFrames);

  std::mutex f_Lock;
  std::condition_variable f_Cond;
  int f_StreamTag = 0;       // the handle is &f_StreamTag while a stream is open
  bool f_Open = false;
  bool f_Aborted = false;
};
