// Radio-line texts, the device pool and the factory that turns a line text into a line.
//
// A radio line is configured by one text, the radio-line text:
//   TYPE:device[:wire[:inverted[:option1[:option2]]]]
// e.g. COM:/dev/ttyS0:DTR, COM:/dev/ttyS0:CTS:INVERTED, VOX:300, FILE:/run/radio/cos.flag,
// CTRL:-, CM108:/dev/hidraw0:GPIO3. A backslash takes the next character literally ("\:" is a
// colon inside a field, "\\" a backslash). An empty field that ends the text counts as missing;
// fields after the sixth are ignored.
//
// The pool keeps the devices, so that several lines naming the same device share one device
// object (one handle, one reopen timer, one set of reserved wires). The factory finds or creates
// the device in a pool and reserves the wire for a new line.
#pragma once

#include <map>
#include <memory>

#include "audio/radio.hpp"
#include "audio/radioifc.hpp"
#include "base/types.hpp"

// ---- Line texts ------------------------------------------------------------------------------

// Parses a line text. Raises EVaqRadioIfcError:
//  - "Invalid radio interface configuration: \"<whole text>\"" for fewer than two fields or a
//    missing device;
//  - "Invalid radio interface type: \"<field>\"" for a type that is not offered ("UNKNOWN"
//    included);
//  - "Invalid wire mode: \"<field>\"" for an inverted mode that is neither a number nor a prefix
//    of "INVERTED" or "NORMAL".
// Fields come back unescaped and trimmed; the missing ones empty (the inverted mode wim_NORMAL).
void ParseRadioIfcSpec(UView aText, TVaqRadioIfcType& aType, UStr& aDeviceName,
                       TVaqWireName& aWireName, TVaqWireInvertedMode& aInverted,
                       UStr& aOption1, UStr& aOption2);

// The names as shown: unchanged, or "-" for both with rit_UNKNOWN.
void GetRadioIfcShowNames(TVaqRadioIfcType aType, UView aDeviceName, UView aWireName,
                          UStr& aDeviceShow, TVaqWireName& aWireShow);

// The name of a type ("COM", ...), or its number for a value outside the table.
UStr RadioIfcTypeName(TVaqRadioIfcType aType);

// A new device of the type, named aDeviceNameCfg as configured and aDeviceName to open and show;
// nullptr for rit_UNKNOWN. aCarrier (borrowed, may be null) is what a CTRL device reads. A value
// outside the types of this build raises EVaqRadioIfcError
// "Radio interface type \"<name>\" is not implemented".
std::unique_ptr<TVaqRadioIfc> CreateRadioIfc(TVaqManager* aManager,
                                             TVaqChannelCarrierSource* aCarrier,
                                             TVaqRadioIfcType aType, UView aDeviceNameCfg,
                                             UView aDeviceName);

// ---- Pool -------------------------------------------------------------------------------------

// Owns devices under the key "<TYPE>|<device name>". Type names compare without regard to case.
// Device names of the types that name a file (COM, FILE, CM108) compare as the file system
// compares paths, so two files never share one device: exactly on unix, without regard to
// (ASCII) case on Windows. The other device names (a VOX threshold, "CTRL") compare without
// regard to case.
class TVaqRadioIfcPool {
 public:
  TVaqRadioIfcPool() = default;
  // Clear.
  ~TVaqRadioIfcPool();
  TVaqRadioIfcPool(const TVaqRadioIfcPool&) = delete;
  TVaqRadioIfcPool& operator=(const TVaqRadioIfcPool&) = delete;

  // The key of a type and a device name, in the form in which keys are compared.
  static UStr PrepKey(TVaqRadioIfcType aRadioIfcType, UView aDeviceName);
  // The device stored under the key, or nullptr.
  TVaqRadioIfc* FindInterface(TVaqRadioIfcType aRadioIfcType, UView aWorkDeviceName) const;
  // Takes the device under the key of its own type and open name and returns it. A key already
  // present raises EKwaObjectDuplicateString ("Duplicate string"); the device is then freed.
  TVaqRadioIfc* RegisterInterface(std::unique_ptr<TVaqRadioIfc> aRadioIfc);
  // Frees every device (an opened one closes itself) and empties the pool. Every line bound to a
  // device of the pool must be freed before.
  void Clear();

  int32_t Count() const { return static_cast<int32_t>(f_DeviceList.size()); }

 private:
  std::map<UStr, std::unique_ptr<TVaqRadioIfc>> f_DeviceList;
};

// ---- Factory ------------------------------------------------------------------------------------

// A new line for the signal from the line text, its device taken from the pool or created there
// (with aOnDeviceError and aOnDeviceInfo as its events; a new device stays in the pool also when
// its wire cannot be reserved). A line-text error raises (see ParseRadioIfcSpec). When the wire
// cannot be reserved the result is nullptr and aError is
//   <READ|WRITE>: wire "<TYPE>:<device>:<wire>:<NORMAL|INVERTED>": <registration error text>
// On success aError is emptied.
std::unique_ptr<TVaqRadioIfcLine> CreateRadioIfcLine(
    TVaqManager* aManager, TVaqChannelCarrierSource* aCarrier, TVaqIfcSignalType aSignal,
    UView aConfigStr, UStr& aError, const TVaqEventError& aOnDeviceError,
    const TVaqEventInfo& aOnDeviceInfo, TVaqRadioIfcPool& aPool);
