// The radio device of the unix build for USB sound cards built on the CM108 chip: the two
// volume buttons serve as input wires and the four GPIO pins as output wires. The device is the
// chip's HID interface, a raw HID node such as "/dev/hidraw0", read and written in whole reports:
// 4-byte input reports whose byte 0 holds the button bits, and 5-byte output reports
// 00 00 <data> <mask> 00 that drive one pin each (only the pin in the mask changes).
//
// Codes are the system's error numbers, kVaqCm108EndOfFile when the node reports end of file,
// EIO for a short write and EBADF for a ping on a closed node; their texts are the system's.
#pragma once

#ifndef _WIN32

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/radio.hpp"
#include "base/hiddev.hpp"
#include "base/types.hpp"

inline constexpr int32_t kVaqCm108WireCount = 6;
inline constexpr size_t kVaqCm108InputReportSize = 4;
inline constexpr size_t kVaqCm108OutputReportSize = 5;
inline constexpr size_t kVaqCm108InputBufferSize = 300;
// The code of a read that found the end of the node.
inline constexpr int32_t kVaqCm108EndOfFile = -1;
// Reads that one reading makes at most. A node that always has data (a misconfigured name such as
// "/dev/zero") would otherwise keep the reading, and with it the thread that drives the radio
// lines, going for ever; a real CM108 node delivers one report per read and needs a few.
inline constexpr int32_t kVaqCm108MaxReadsPerReading = 16;

class TVaqRadioIfcCm108 : public TVaqRadioIfc {
 public:
  TVaqRadioIfcCm108(TVaqManager* aManager, UView aDeviceNameCfg, UView aDeviceName);
  ~TVaqRadioIfcCm108() override;

  // Opens the open name read-write and non-blocking; 0 or errno.
  [[nodiscard]] int32_t DeviceOpen() override;
  [[nodiscard]] int32_t DeviceClose() override;
  // EBADF when the node is closed; 0 when no output report was written yet; otherwise the
  // result of writing the last output report again, so that a node that has gone is noticed.
  [[nodiscard]] int32_t DevicePing() override;
  void GetWiresList(TVaqIfcWires& aWiresList) override;
  void GetWiresListShow(TVaqIfcWires& aWiresList) override;
  // Empty for 0, else the system's text for the code.
  UStr GetErrorText(int32_t aErrorCode) override;
  // Writes the report of the GPIO wire: its bit as data when value XOR inverted is on.
  [[nodiscard]] int32_t SetWireValue(int32_t aWireIndex, bool aValue) override;
  // Reads what the node has, then the button bit of the last input report XOR inverted.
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

  bool NodeOpened() const { return f_FD != kHidDeviceClosed; }

 private:
  // Takes the complete reports in the buffer and reads what the node has: 0 when the node has no
  // more data (or right after a read that left exactly one report in an empty buffer: that report
  // is taken by the next reading), errno on a failed read, kVaqCm108EndOfFile at end of file.
  [[nodiscard]] int32_t ReadInput();
  // Takes every complete report of the buffer, keeping byte 0 of the last one.
  void TakeInputReports();

  THidDevice f_FD;  // closed: kHidDeviceClosed
  // Input not yet taken, the last input byte and the last output report survive a reopen.
  std::array<uint8_t, kVaqCm108InputBufferSize> f_InBuf{};
  size_t f_InCount = 0;
  uint8_t f_LastInput = 0;  // byte 0 of the last complete input report taken
  std::array<uint8_t, kVaqCm108OutputReportSize> f_LastOutput{};
  size_t f_LastOutputLen = 0;  // 0 until the first complete write
  std::array<bool, kVaqCm108WireCount> f_InvertedModes{};
  std::array<bool, kVaqCm108WireCount> f_Used{};
};

#endif
