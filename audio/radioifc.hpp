// The four radio devices of both builds, each a TVaqRadioIfc:
//  - TVaqRadioIfcCom drives and reads the modem-control lines of a serial port;
//  - TVaqRadioIfcVOX turns the capture level into a carrier by comparing it with a threshold;
//  - TVaqRadioIfcFILE maps one signal to the existence of a file, so that another program can
//    raise or read it;
//  - TVaqRadioIfcCTRL reads the carrier that a second program switches through the command
//    channel (the manager's channel carrier), from the carrier source it was created with.
// Every concrete device closes itself first thing in its destructor (CloseBeforeDestroy).
#pragma once

#include <array>
#include <cstdint>

#include "audio/radio.hpp"
#include "base/serial.hpp"
#include "base/types.hpp"

// ---- Serial port handle and wire procedures --------------------------------------------------

using TVaqSerialPort = TSerialPort;  // kSerialPortClosed when closed

// A reader leaves aValue unchanged on failure; both return 0 or the platform's error code.
using TVaqSerialGetProc = int32_t (*)(TVaqSerialPort aPort, bool& aValue);
using TVaqSerialSetProc = int32_t (*)(TVaqSerialPort aPort, bool aValue);

// One wire of the COM device: readable when GetProc is set, writable when SetProc is set.
struct TVaqIfcWireCmdRec {
  const char16_t* N;
  TVaqSerialGetProc GetProc;
  TVaqSerialSetProc SetProc;
};

// Wires of the COM device in this build (their table is in radioifc.cpp).
#ifdef _WIN32
inline constexpr int32_t kVaqComWireCount = 6;
#else
inline constexpr int32_t kVaqComWireCount = 9;
#endif

// ---- The channel carrier -----------------------------------------------------------------------
// The carrier that a second program switches through the command channel. The manager holds it;
// it lives in a higher layer than the radio devices, so it hands itself to the control device as
// this interface when the device is created. The device borrows the source, which must outlive
// it, and calls it from the thread that drives the radio lines.
class TVaqChannelCarrierSource {
 public:
  // The channel carrier as the command channel last switched it.
  virtual bool ChannelCarrier() const = 0;
  // Puts the channel carrier back to off.
  virtual void ClearChannelCarrier() = 0;

 protected:
  ~TVaqChannelCarrierSource() = default;  // the devices only borrow a source
};

// ---- COM ---------------------------------------------------------------------------------------

class TVaqRadioIfcCom : public TVaqRadioIfc {
 public:
  TVaqRadioIfcCom(TVaqManager* aManager, UView aDeviceNameCfg, UView aDeviceName);
  ~TVaqRadioIfcCom() override;

  // Unix: opens the configured name read-write, non-blocking, without becoming the controlling
  // terminal, makes it raw at 9600 with HUPCL and CLOCAL; any failing step closes the port and
  // gives its errno.
  [[nodiscard]] int32_t DeviceOpen() override;
  [[nodiscard]] int32_t DeviceClose() override;
  // Reads the "CTS" wire.
  [[nodiscard]] int32_t DevicePing() override;
  void GetWiresList(TVaqIfcWires& aWiresList) override;
  void GetWiresListShow(TVaqIfcWires& aWiresList) override;
  // Empty for 0, else "Serial port error [%d]: %s".
  UStr GetErrorText(int32_t aErrorCode) override;
  [[nodiscard]] int32_t SetWireValue(int32_t aWireIndex, bool aValue) override;
  [[nodiscard]] int32_t GetWireValue(int32_t aWireIndex, int32_t aLevel, bool& aValue) override;
  TVaqWireInvertedMode GetWireInvertedMode(int32_t aWireIndex) override;
  TVaqWireAccessMode GetWireAccessMode(int32_t aWireIndex) override;
  TVaqWireName GetWireActualName(int32_t aWireIndex) override;
  // The name is matched in ASCII upper case; a wire stays reserved while the device exists.
  TVaqIfcWireRegisterError RegisterWire(TVaqWireAccessMode aAccessMode,
                                        const TVaqWireName& aWireName,
                                        TVaqWireInvertedMode aWireInvertedMode,
                                        const UStr& aWireOption1, const UStr& aWireOption2,
                                        int32_t& aIndex) override;

  bool PortOpened() const;

 private:
  TVaqSerialPort f_FD;  // closed: kSerialPortClosed
  std::array<bool, kVaqComWireCount> f_InvertedModes{};
  std::array<bool, kVaqComWireCount> f_Used{};
};

// ---- VOX ---------------------------------------------------------------------------------------

class TVaqRadioIfcVOX : public TVaqRadioIfc {
 public:
  // The device name is the threshold: a signed 32-bit decimal number (leading blanks and control
  // characters skipped, optional sign, nothing after it). A number below 0 or a text that is not
  // a number leaves the device invalid: every open fails with code 2.
  TVaqRadioIfcVOX(TVaqManager* aManager, UView aDeviceNameCfg, UView aDeviceName);
  ~TVaqRadioIfcVOX() override;

  [[nodiscard]] int32_t DeviceOpen() override;
  [[nodiscard]] int32_t DeviceClose() override;
  [[nodiscard]] int32_t DevicePing() override;
  void GetWiresList(TVaqIfcWires& aWiresList) override;
  void GetWiresListShow(TVaqIfcWires& aWiresList) override;
  // The platform's system message for the code.
  UStr GetErrorText(int32_t aErrorCode) override;
  // 5: the device has no writable wire.
  [[nodiscard]] int32_t SetWireValue(int32_t aWireIndex, bool aValue) override;
  // On when the device is valid and aLevel >= the threshold.
  [[nodiscard]] int32_t GetWireValue(int32_t aWireIndex, int32_t aLevel, bool& aValue) override;
  TVaqWireInvertedMode GetWireInvertedMode(int32_t aWireIndex) override;
  TVaqWireAccessMode GetWireAccessMode(int32_t aWireIndex) override;
  TVaqWireName GetWireActualName(int32_t aWireIndex) override;
  // Any number of input lines; an output gives iwre_WireAccessInvalid.
  TVaqIfcWireRegisterError RegisterWire(TVaqWireAccessMode aAccessMode,
                                        const TVaqWireName& aWireName,
                                        TVaqWireInvertedMode aWireInvertedMode,
                                        const UStr& aWireOption1, const UStr& aWireOption2,
                                        int32_t& aIndex) override;

  bool Valid() const { return f_Valid; }
  int32_t Level() const { return f_Level; }

 private:
  bool f_Valid = false;
  int32_t f_Level = 0;
};

// ---- FILE --------------------------------------------------------------------------------------

class TVaqRadioIfcFILE : public TVaqRadioIfc {
 public:
  TVaqRadioIfcFILE(TVaqManager* aManager, UView aDeviceNameCfg, UView aDeviceName);
  ~TVaqRadioIfcFILE() override;

  // An output in inverted mode creates the file (its "off" state).
  [[nodiscard]] int32_t DeviceOpen() override;
  // An output is left released: in normal mode the file is deleted, in inverted mode it is
  // created. 0, or -1 with the error text kept.
  [[nodiscard]] int32_t DeviceClose() override;
  // Reads wire 0.
  [[nodiscard]] int32_t DevicePing() override;
  void GetWiresList(TVaqIfcWires& aWiresList) override;
  void GetWiresListShow(TVaqIfcWires& aWiresList) override;
  // The text of the last failure for a non-zero code, else empty.
  UStr GetErrorText(int32_t aErrorCode) override;
  // On = the file exists XOR inverted: the file is deleted when aValue equals the inverted mode,
  // otherwise created empty.
  [[nodiscard]] int32_t SetWireValue(int32_t aWireIndex, bool aValue) override;
  // The file exists XOR inverted.
  [[nodiscard]] int32_t GetWireValue(int32_t aWireIndex, int32_t aLevel, bool& aValue) override;
  // Input only: puts the input to off (inverted: creates the file; normal: deletes it).
  void ResetEmulatedSignal(int32_t aWireIdx) override;
  TVaqWireInvertedMode GetWireInvertedMode(int32_t aWireIndex) override;
  TVaqWireAccessMode GetWireAccessMode(int32_t aWireIndex) override;
  TVaqWireName GetWireActualName(int32_t aWireIndex) override;
  // One line per device.
  TVaqIfcWireRegisterError RegisterWire(TVaqWireAccessMode aAccessMode,
                                        const TVaqWireName& aWireName,
                                        TVaqWireInvertedMode aWireInvertedMode,
                                        const UStr& aWireOption1, const UStr& aWireOption2,
                                        int32_t& aIndex) override;

 private:
  // 0, or -1 with the create error text kept.
  [[nodiscard]] int32_t CreateEmptyFile();

  UStr f_FILE_NameS;
  UStr f_FILE_LastErrorText;
  TVaqWireAccessMode f_FILE_ModeAccess = wam_READ;
  bool f_FILE_ModeInverted = false;
  bool f_FILE_Used = false;
};

// ---- CTRL --------------------------------------------------------------------------------------

class TVaqRadioIfcCTRL : public TVaqRadioIfc {
 public:
  // The device names are ignored: "CTRL" is used for all three. aCarrier (borrowed, may be null)
  // is the channel carrier that the wire reads; without one the wire reads off.
  TVaqRadioIfcCTRL(TVaqManager* aManager, UView aDeviceNameCfg, UView aDeviceName,
                   TVaqChannelCarrierSource* aCarrier);
  ~TVaqRadioIfcCTRL() override;

  [[nodiscard]] int32_t DeviceOpen() override;
  [[nodiscard]] int32_t DeviceClose() override;
  [[nodiscard]] int32_t DevicePing() override;
  void GetWiresList(TVaqIfcWires& aWiresList) override;
  void GetWiresListShow(TVaqIfcWires& aWiresList) override;
  UStr GetErrorText(int32_t aErrorCode) override;
  // 0, no effect.
  [[nodiscard]] int32_t SetWireValue(int32_t aWireIndex, bool aValue) override;
  // The channel carrier of the carrier source (off without one).
  [[nodiscard]] int32_t GetWireValue(int32_t aWireIndex, int32_t aLevel, bool& aValue) override;
  // Clears the channel carrier of the carrier source (nothing without one).
  void ResetEmulatedSignal(int32_t aWireIdx) override;
  TVaqWireInvertedMode GetWireInvertedMode(int32_t aWireIndex) override;
  TVaqWireAccessMode GetWireAccessMode(int32_t aWireIndex) override;
  TVaqWireName GetWireActualName(int32_t aWireIndex) override;
  // One input line per device.
  TVaqIfcWireRegisterError RegisterWire(TVaqWireAccessMode aAccessMode,
                                        const TVaqWireName& aWireName,
                                        TVaqWireInvertedMode aWireInvertedMode,
                                        const UStr& aWireOption1, const UStr& aWireOption2,
                                        int32_t& aIndex) override;

 private:
  TVaqChannelCarrierSource* e_Carrier;  // borrowed, may be null
  bool f_Used = false;
};
