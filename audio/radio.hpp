// Radio interfaces: the abstract device through which the client reads the carrier (COS) of a
// radio set and keys its transmitter (PTT) and other outputs, and the line that binds one signal
// of the client to one wire of such a device.
//
// A device (TVaqRadioIfc) owns its state (closed, opened, closed for reopening), its names, the
// result of its last open attempt, the automatic reopening every 3000 ms after a failure, and the
// list of the lines bound to it (which it does not own). A device offers numbered wires, each
// readable, writable or both. Device errors are integer codes that only the same device turns into
// text; they never raise: they are reported through the device's OnError event, after which the
// device is closed for reopening. Only a device without an OnError handler raises its error text.
//
// A line (TVaqRadioIfcLine) binds PTT, COS, LIGHT, CONNECT or a static output to one wire of one
// device, remembers the last value asked for, and writes it again when the device has been
// reopened. Several lines may share one device.
//
// No locks: a device and its lines are used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/tick.hpp"
#include "base/types.hpp"
#include "vaq/cfgnames.hpp"

class TVaqManager;
class TVaqRadioIfcLine;

// TVaqRadioIfcType, TVaqRadioIfcStatus, TVaqIfcSignalType, TVaqWireAccessMode and
// TVaqWireInvertedMode, with the display names of the signals (VaqIfcSignalTypeNames) and of the
// inverted modes (VaqWireInvertedModeNames), come from vaq/cfgnames.hpp.

// Result of reserving a wire of a device for a line.
enum TVaqIfcWireRegisterError : uint8_t {
  iwre_OK,
  iwre_DeviceNotFound,
  iwre_NotImplemented,
  iwre_WireNotFound,
  iwre_WireAlreadyUsed,
  iwre_WireAccessInvalid,
};

using TVaqRadioIfcTypeName = UStr;
using TVaqWireName = UStr;

// RWFlag bits of a wire.
inline constexpr uint8_t kVaqWireReadable = 0x01;
inline constexpr uint8_t kVaqWireWritable = 0x02;

// One wire of a device: its name and what it allows (bit 0 read, bit 1 write).
struct TVaqIfcWireRecord {
  TVaqWireName WireName;
  uint8_t RWFlag = 0;
};
// The wires of a device in wire-index order.
using TVaqIfcWires = std::vector<TVaqIfcWireRecord>;

// Description of one radio signal line as shown to the user.
struct TVaqSignalInfo {
  TVaqRadioIfcType IfcType = rit_UNKNOWN;
  UStr DeviceNameCfg;
  UStr DeviceNameOpen;
  UStr DeviceNameShow;
  TVaqWireName WireName;
  TVaqWireInvertedMode WireInvertedMode = wim_NORMAL;
  bool Opened = false;
};

// Text events of a device: an error to report, an information to report.
using TVaqEventError = std::function<void(const UStr& aText)>;
using TVaqEventInfo = std::function<void(const UStr& aText)>;
// A saved output value was written again to the wire of a line.
using TVaqEventSignal = std::function<void(TVaqIfcSignalType aSignal, bool aValue)>;

// Raised by a device without an OnError handler (with the error text), and by
// WireRegisterErrorText for a value outside the enumeration.
class EVaqRadioIfcError : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// Minimum time between a failure of the device and the next attempt to open it again.
inline constexpr uint32_t kVaqRadioIfcReopenTicks = 3000;

class TVaqRadioIfc {
 public:
  // Empty line list, status ris_CLOSED, the three names stored, and the last failure tick put
  // 3000 ms into the past so that a reopen may be tried at once. Descendants set f_IfcType and
  // f_IfcTypeName after it.
  TVaqRadioIfc(TVaqManager* aManager, UView aDeviceNameCfg, UView aDeviceNameOpen,
               UView aDeviceNameShow);
  // Frees the line list, not the lines: every line bound to the device must be freed before it.
  //
  // A device that is still opened when it is freed is closed; that needs the descendant's
  // DeviceClose, which a base destructor can no longer reach, so every concrete device calls
  // CloseBeforeDestroy() first thing in its own destructor.
  virtual ~TVaqRadioIfc();
  TVaqRadioIfc(const TVaqRadioIfc&) = delete;
  TVaqRadioIfc& operator=(const TVaqRadioIfc&) = delete;

  // ---- Virtual operations. A code is 0 for success; any other value is understood only by the
  // same device's GetErrorText.

  [[nodiscard]] virtual int32_t DeviceOpen() = 0;
  [[nodiscard]] virtual int32_t DeviceClose() = 0;
  // Checks that an opened device still answers.
  [[nodiscard]] virtual int32_t DevicePing() = 0;
  // The device's wires; the base gives an empty array.
  virtual void GetWiresList(TVaqIfcWires& aWiresList);
  // The wires as listed to the user; the base gives an empty array.
  virtual void GetWiresListShow(TVaqIfcWires& aWiresList);
  virtual UStr GetErrorText(int32_t aErrorCode) = 0;
  [[nodiscard]] virtual int32_t SetWireValue(int32_t aWireIndex, bool aValue) = 0;
  // aLevel is the current capture level (used only by the voice-operated device).
  [[nodiscard]] virtual int32_t GetWireValue(int32_t aWireIndex, int32_t aLevel, bool& aValue) = 0;
  // Puts an emulated input back to "off"; the base does nothing.
  virtual void ResetEmulatedSignal(int32_t aWireIdx);
  virtual TVaqWireInvertedMode GetWireInvertedMode(int32_t aWireIndex) = 0;
  virtual TVaqWireAccessMode GetWireAccessMode(int32_t aWireIndex) = 0;
  virtual TVaqWireName GetWireActualName(int32_t aWireIndex) = 0;
  // Reserves a wire for one line and fixes its inverted mode.
  virtual TVaqIfcWireRegisterError RegisterWire(TVaqWireAccessMode aAccessMode,
                                                const TVaqWireName& aWireName,
                                                TVaqWireInvertedMode aWireInvertedMode,
                                                const UStr& aWireOption1,
                                                const UStr& aWireOption2, int32_t& aIndex) = 0;

  // ---- State.

  // When not opened: f_LastErrorCode := DeviceOpen; a failure remembers aTick, closes for
  // reopening and reports OpenDeviceErrorText through call_Error; success opens.
  void Open(TKwaTick32 aTick);
  // DeviceClose only when opened (a failure is reported through OnError; nothing raises);
  // ris_CLOSED in every case.
  void Close();
  // DeviceClose whatever the status, aTick remembered, ris_CLOSED_FOR_REOPEN.
  void CloseForReopen(TKwaTick32 aTick);
  // Opens a closed device, or reopens a device closed for reopening once more than 2999 ms have
  // passed since its failure; then tells whether it is opened.
  bool CheckOpen(TKwaTick32 aTick);
  // Pings an opened device (a failure is reported and closes it for reopening), then lets a
  // device closed for reopening try to reopen. A device in ris_CLOSED is not opened by a ping.
  void PingDeviceOK(TKwaTick32 aTick);

  // "OPEN DEVICE: " + open name + ": " + the text of the last open result.
  UStr OpenDeviceErrorText();
  // Text of a wire registration result; a value outside the enumeration raises
  // EVaqRadioIfcError "unknown error code".
  static UStr WireRegisterErrorText(TVaqIfcWireRegisterError aWireError);

  // Appends the line unless it is null or already listed.
  void RegisterLine(TVaqRadioIfcLine* aLine);
  // Removes the line when listed; when no line is left and the device is opened, the device is
  // closed (ris_CLOSED).
  void UnRegisterLine(TVaqRadioIfcLine* aLine);

  // OnError when assigned; otherwise raises EVaqRadioIfcError with the text.
  void call_Error(const UStr& aError);
  // OnInfo when assigned; otherwise nothing.
  void call_Info(const UStr& aInfo);
  void SendInfo(const UStr& aInfo);

  // ---- Properties.

  int32_t LinesCount() const { return static_cast<int32_t>(f_LinesList.size()); }
  const TVaqRadioIfcTypeName& IfcTypeName() const { return f_IfcTypeName; }
  bool IsActive() const { return f_Status == ris_OPENED; }
  TVaqRadioIfcType IfcType() const { return f_IfcType; }
  const UStr& DeviceNameOpen() const { return f_DeviceNameOpen; }
  const UStr& DeviceNameShow() const { return f_DeviceNameShow; }
  const UStr& DeviceNameCfg() const { return f_DeviceNameCfg; }
  const TVaqEventError& OnError() const { return f_OnError; }
  void SetOnError(TVaqEventError aEvent) { f_OnError = std::move(aEvent); }
  const TVaqEventInfo& OnInfo() const { return f_OnInfo; }
  void SetOnInfo(TVaqEventInfo aEvent) { f_OnInfo = std::move(aEvent); }
  int32_t LastErrorCode() const { return f_LastErrorCode; }

 protected:
  // When opened: DeviceClose and ris_CLOSED. Each concrete device calls it in its destructor.
  void CloseBeforeDestroy();

  TVaqManager* e_Manager;  // borrowed: the manager that created the device, may be null
  TVaqRadioIfcType f_IfcType = rit_UNKNOWN;
  TVaqRadioIfcTypeName f_IfcTypeName;
  UStr f_DeviceNameCfg;
  UStr f_DeviceNameOpen;
  UStr f_DeviceNameShow;
  TVaqRadioIfcStatus f_Status = ris_CLOSED;
  int32_t f_LastErrorCode = 0;  // result of the last open attempt
  TVaqEventError f_OnError;
  TVaqEventInfo f_OnInfo;
  TKwaTick32 f_LastOpenTryTick;       // tick of the last failure
  std::vector<TVaqRadioIfcLine*> f_LinesList;  // not owned

 private:
  // Nothing when opened; Open when closed; when closed for reopening, Open once more than
  // 2999 ms have passed, and after a successful reopen the info "Device is successfully
  // reopened: " + open name and the saved values of every line written again, in list order.
  void OpenOrReopen(TKwaTick32 aTick);
};

class TVaqRadioIfcLineBase {
 public:
  explicit TVaqRadioIfcLineBase(TVaqIfcSignalType aSignal) : f_Signal(aSignal) {}
  virtual ~TVaqRadioIfcLineBase() = default;
  TVaqRadioIfcLineBase(const TVaqRadioIfcLineBase&) = delete;
  TVaqRadioIfcLineBase& operator=(const TVaqRadioIfcLineBase&) = delete;

  // Writes the saved value of an output line again.
  virtual void DoSetSavedSignal() = 0;

  // Fires OnSetSavedSignal with both values when the event is assigned.
  void call_SetSavedSignal(TVaqIfcSignalType aSignal, bool aValue);

  TVaqIfcSignalType Signal() const { return f_Signal; }
  const TVaqEventSignal& OnSetSavedSignal() const { return f_OnSetSavedSignal; }
  void SetOnSetSavedSignal(TVaqEventSignal aEvent) { f_OnSetSavedSignal = std::move(aEvent); }

 protected:
  TVaqIfcSignalType f_Signal;
  TVaqEventSignal f_OnSetSavedSignal;
};

class TVaqRadioIfcLine : public TVaqRadioIfcLineBase {
 public:
  // Stores signal, device (borrowed, may be null) and wire index and registers itself with the
  // device. The device must outlive the line.
  TVaqRadioIfcLine(TVaqIfcSignalType aSignal, TVaqRadioIfc* aDevice, int32_t aWireIdx);
  // Unregisters itself from its device, which closes the device when it was the last line.
  ~TVaqRadioIfcLine() override;

  // Remembers the value (also when nothing is written). Without a device, or when the device
  // cannot be opened, the result is 0 and nothing is written. A write error is reported as
  // "Setting value for wire <wire>: <text>" after the device was closed for reopening, and its
  // code is returned.
  [[nodiscard]] int32_t SetLineValue(bool aValue, TKwaTick32 aTick);
  // Without a device, or when the device cannot be opened, aValue := false and the result is 0.
  // A read error is reported as "Getting value for wire <wire>: <text>" after the device was
  // closed for reopening, and its code is returned.
  [[nodiscard]] int32_t GetLineValue(int32_t aLevel, bool& aValue, TKwaTick32 aTick);
  void ResetEmulatedSignal();
  // 0 without a device or when the device is (or gets) opened, else its LastErrorCode.
  [[nodiscard]] int32_t OpenLine(TKwaTick32 aTick);
  // Closes the device, for every line that shares it; 0.
  int32_t CloseLine(TKwaTick32 aTick);
  void PingLine(TKwaTick32 aTick);
  // The device is opened (false without a device).
  bool IsActive() const;
  void GetSignalInfo(TVaqSignalInfo& aInfo);
  // An output line that has been set writes its saved value to the wire whatever the device
  // status, without looking at the result, then fires OnSetSavedSignal. Input lines and lines
  // never set do nothing.
  void DoSetSavedSignal() override;

  bool OutValue() const { return f_OutValue; }
  TVaqWireInvertedMode WireInvertedMode() const;
  bool DeviceAssigned() const { return e_Device != nullptr; }
  TVaqRadioIfcType IfcType() const;
  UStr DeviceNameOpen() const;
  UStr DeviceNameShow() const;
  UStr DeviceNameCfg() const;
  TVaqWireName WireName() const;

 private:
  // A wire access that failed with aCode: the device is closed for reopening and reports
  // "<aAction> value for wire <wire>: <text>".
  void ReportWireFailure(UView aAction, int32_t aCode, TKwaTick32 aTick);

  TVaqRadioIfc* e_Device;  // borrowed: the pool owns the devices
  int32_t f_WireIdx;
  bool f_OutValue = false;  // last value asked for
  bool f_Set = false;       // a value has been asked for at least once
};
