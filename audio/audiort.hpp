// The audio runtime: starts and stops the audio library and keeps the lists of usable capture and
// playback devices under names that a user can put in the configuration file; beside it the
// checked library calls that turn error codes into EPortAudioException errors with readable texts.
//
// Names. A device is shown as "<host API>:<device name>" (nr_ApiDevName); when two devices of one
// list carry the same name, each gets " {k}" appended (k = 1, 2, ...) in nr_VisualName. A name
// that already holds "{" followed by digits worth at least 1 counts as numbered and is kept.
//
// Not thread-safe: the owner calls it from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/palib.hpp"
#include "base/types.hpp"

class EPortAudioException : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// One device of one host API.
struct TPaRTNameRec {
  int32_t nr_HostApiIndex = 0;
  int32_t nr_HostApiDeviceIndex = 0;
  int32_t nr_DeviceIndex = 0;
  UStr nr_ApiName;
  UStr nr_DevName;
  UStr nr_DevNameTrimmed;     // nr_DevName through TrimUnicodeSpaces
  UStr nr_ApiDevName;         // nr_ApiName + ":" + nr_DevName
  UStr nr_ApiDevNameTrimmed;  // nr_ApiName + ":" + nr_DevNameTrimmed
  UStr nr_VisualName;         // nr_ApiDevName, numbered when not unique in its list
};
using TPaRTNamesArr = std::vector<TPaRTNameRec>;
using TDeviceNamesList = std::vector<UStr>;

// The host APIs whose devices the lists take. The design names "OSS" for unix; Linux lists its
// cards under "ALSA" (its OSS host API finds no devices without /dev/dsp), so this build takes
// both. Windows: "MME" and "Windows DirectSound".
bool IsAllowedHostApiName(UView aApiName);

// Numbers the duplicates of a list of names in place (see the top of this file).
void NumberDuplicateNames(std::vector<UStr>& rNames);
// True when the name holds "{" directly followed by decimal digits worth at least 1.
bool IsNumberedName(UView aName);

class TVaqAudioRT {
 public:
  // Starts the library with descriptor 2 pointed at aCatchStderrFileName (the null device when
  // empty) and restored afterwards, then builds the lists. A start result other than 0 raises
  // EPortAudioException with the library's text. aLibrary is shared with the caller.
  TVaqAudioRT(std::shared_ptr<IVaqAudioLibrary> aLibrary, UView aCatchStderrFileName);
  // Empties the lists and stops the library when this object started it.
  ~TVaqAudioRT();

  TVaqAudioRT(const TVaqAudioRT&) = delete;
  TVaqAudioRT& operator=(const TVaqAudioRT&) = delete;

  IVaqAudioLibrary& Library() { return *f_Lib; }
  const std::shared_ptr<IVaqAudioLibrary>& LibraryPtr() const { return f_Lib; }

  void RefreshDevicesNamesList();
  void DevicesNamesListIn(TDeviceNamesList& rInDevices) const;
  void DevicesNamesListOut(TDeviceNamesList& rOutDevices) const;
  int32_t InDevicesCount() const { return static_cast<int32_t>(f_In.size()); }
  int32_t OutDevicesCount() const { return static_cast<int32_t>(f_Out.size()); }
  const TPaRTNamesArr& InDevices() const { return f_In; }
  const TPaRTNamesArr& OutDevices() const { return f_Out; }

  // Lookups: the library's device index of the first record that matches, or -1.
  int32_t DeviceIndexIn(UView aName) const;               // nr_VisualName exactly
  int32_t DeviceIndexOut(UView aName) const;
  int32_t DeviceIndexInTrimmed(UView aName) const;        // nr_ApiDevNameTrimmed exactly
  int32_t DeviceIndexOutTrimmed(UView aName) const;
  int32_t DeviceIndexInDupl(UView aName) const;           // nr_VisualName, blank runs cut to one
  int32_t DeviceIndexOutDupl(UView aName) const;
  int32_t DeviceIndexInTrimmedDupl(UView aName) const;    // nr_ApiDevNameTrimmed, the same
  int32_t DeviceIndexOutTrimmedDupl(UView aName) const;
  int32_t DeviceIndexInDash(UView aName) const;           // nr_ApiDevName, "  " read as " - "
  int32_t DeviceIndexOutDash(UView aName) const;

  // ---- Checked calls ---------------------------------------------------------------------------
  // The library's text of an error code.
  UStr PaErrorText(int32_t aCode);
  // Raises "invalid device index" when the library has no information.
  TPaDeviceRec PaGetDeviceInfoChecked(int32_t aDevice);
  // Opens a blocking stream; on failure rStream is nullptr and EPortAudioException carries the
  // library's text, for -9999 followed by "; <host API name>: error <code>" and ": <host text>"
  // when that is not empty, for -9997 by ": <rate>".
  void PaOpenStreamChecked(TPaStreamHandle& rStream, const TPaStreamParamsRec* aInput,
                           const TPaStreamParamsRec* aOutput, double aSampleRate,
                           uint32_t aFramesPerBuffer, uint32_t aStreamFlags);
  void PaStartStreamChecked(TPaStreamHandle aStream);
  // Raises "Invalid PA stream" when the library has no information.
  TPaStreamInfoRec PaGetStreamInfoChecked(TPaStreamHandle aStream);

 private:
  std::shared_ptr<IVaqAudioLibrary> f_Lib;
  int32_t f_PaInitResult = kPaNotInitialized;
  TPaRTNamesArr f_In;
  TPaRTNamesArr f_Out;
};
