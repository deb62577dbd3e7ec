#include "audio/cm108.hpp"

#ifndef _WIN32

#include <cerrno>
#include <cstring>

#include "base/files.hpp"
#include "base/text.hpp"

namespace {

// One wire: its name, whether a line reads or writes it, and its bit (in input byte 0 for the
// buttons, in the GPIO data and mask bytes of the output report for the pins).
struct TCm108WireRec {
  const char16_t* N;
  TVaqWireAccessMode Access;
  uint8_t Bit;
};

constexpr std::array<TCm108WireRec, kVaqCm108WireCount> kCm108Wires{{
    {u"VOLUP", wam_READ, 0x01},
    {u"VOLDN", wam_READ, 0x02},
    {u"GPIO1", wam_WRITE, 0x01},
    {u"GPIO2", wam_WRITE, 0x02},
    {u"GPIO3", wam_WRITE, 0x04},
    {u"GPIO4", wam_WRITE, 0x08},
}};

bool Cm108IndexValid(int32_t aWireIndex) {
  return aWireIndex >= 0 && aWireIndex < kVaqCm108WireCount;
}

const TCm108WireRec& Wire(int32_t aWireIndex) {
  return kCm108Wires[static_cast<size_t>(aWireIndex)];
}

// Output report bytes 2 and 3.
constexpr size_t kOutDataByte = 2;
constexpr size_t kOutMaskByte = 3;

}  // namespace

TVaqRadioIfcCm108::TVaqRadioIfcCm108(TVaqManager* aManager, UView aDeviceNameCfg,
                                     UView aDeviceName)
    : TVaqRadioIfc(aManager, aDeviceNameCfg, aDeviceName, aDeviceName), f_FD(kHidDeviceClosed) {
  f_IfcType = rit_CM108;
  f_IfcTypeName = u"CM108";
}

TVaqRadioIfcCm108::~TVaqRadioIfcCm108() {
  CloseBeforeDestroy();
  // A node left open by a device that is not in the opened state is not kept either.
  if (f_FD != kHidDeviceClosed) (void)DeviceClose();  // always 0
}

int32_t TVaqRadioIfcCm108::DeviceOpen() {
  THidDevice node = kHidDeviceClosed;
  const int32_t rc = HidOpen(f_DeviceNameOpen, node);
  if (rc != 0) return rc;
  f_FD = node;
  return 0;
}

int32_t TVaqRadioIfcCm108::DeviceClose() {
  if (f_FD == kHidDeviceClosed) return 0;
  const int32_t rc = HidClose(f_FD);
  f_FD = kHidDeviceClosed;
  return rc;
}

int32_t TVaqRadioIfcCm108::DevicePing() {
  if (f_FD == kHidDeviceClosed) return EBADF;
  if (f_LastOutputLen == 0) return 0;
  size_t written = 0;
  const int32_t rc = HidWrite(f_FD, f_LastOutput.data(), f_LastOutputLen, written);
  if (rc != 0) return rc;
  return written == f_LastOutputLen ? 0 : EIO;
}

void TVaqRadioIfcCm108::GetWiresList(TVaqIfcWires& aWiresList) {
  aWiresList.clear();
  for (const TCm108WireRec& rec : kCm108Wires)
    aWiresList.push_back(TVaqIfcWireRecord{
        TVaqWireName(rec.N), rec.Access == wam_WRITE ? kVaqWireWritable : kVaqWireReadable});
}

void TVaqRadioIfcCm108::GetWiresListShow(TVaqIfcWires& aWiresList) { GetWiresList(aWiresList); }

UStr TVaqRadioIfcCm108::GetErrorText(int32_t aErrorCode) {
  if (aErrorCode == 0) return UStr();
  // The system has no text for the end of the node (the device was unplugged).
  if (aErrorCode == kVaqCm108EndOfFile) return u"Device is gone (end of file)";
  return SysErrorText(aErrorCode);
}

// An index that is not a wire of the table, or a wire of the other direction, gives EINVAL
// (lines only use registered indices).
int32_t TVaqRadioIfcCm108::SetWireValue(int32_t aWireIndex, bool aValue) {
  if (!Cm108IndexValid(aWireIndex) || Wire(aWireIndex).Access != wam_WRITE) return EINVAL;
  const uint8_t bit = Wire(aWireIndex).Bit;
  const bool high = aValue != f_InvertedModes[static_cast<size_t>(aWireIndex)];
  std::array<uint8_t, kVaqCm108OutputReportSize> report{};
  report[kOutDataByte] = high ? bit : 0;
  report[kOutMaskByte] = bit;
  size_t written = 0;
  const int32_t rc = HidWrite(f_FD, report.data(), report.size(), written);
  if (rc != 0) return rc;
  if (written != report.size()) return EIO;
  f_LastOutput = report;
  f_LastOutputLen = report.size();
  return 0;
}

int32_t TVaqRadioIfcCm108::GetWireValue(int32_t aWireIndex, int32_t /*aLevel*/, bool& aValue) {
  if (!Cm108IndexValid(aWireIndex) || Wire(aWireIndex).Access != wam_READ) return EINVAL;
  const int32_t rc = ReadInput();
  if (rc != 0) return rc;
  aValue = ((f_LastInput & Wire(aWireIndex).Bit) != 0) !=
           f_InvertedModes[static_cast<size_t>(aWireIndex)];
  return 0;
}

void TVaqRadioIfcCm108::TakeInputReports() {
  if (f_InCount < kVaqCm108InputReportSize) return;
  const size_t whole = f_InCount / kVaqCm108InputReportSize * kVaqCm108InputReportSize;
  f_LastInput = f_InBuf[whole - kVaqCm108InputReportSize];
  f_InCount -= whole;
  std::memmove(f_InBuf.data(), f_InBuf.data() + whole, f_InCount);
}

int32_t TVaqRadioIfcCm108::ReadInput() {
  for (int32_t reads = 0;; ++reads) {
    TakeInputReports();
    if (reads == kVaqCm108MaxReadsPerReading) return 0;
    size_t got = 0;
    const int32_t rc =
        HidRead(f_FD, f_InBuf.data() + f_InCount, f_InBuf.size() - f_InCount, got);
    if (rc != 0) return HidNoData(rc) ? 0 : rc;
    if (got == 0) return kVaqCm108EndOfFile;
    f_InCount += got;
    // One report into an empty buffer is what a real node gives per read; it is taken by the
    // next reading, so the value follows the buttons one reading late.
    if (f_InCount == kVaqCm108InputReportSize) return 0;
  }
}

TVaqWireInvertedMode TVaqRadioIfcCm108::GetWireInvertedMode(int32_t aWireIndex) {
  if (!Cm108IndexValid(aWireIndex)) return wim_NORMAL;
  return f_InvertedModes[static_cast<size_t>(aWireIndex)] ? wim_INVERTED : wim_NORMAL;
}

TVaqWireAccessMode TVaqRadioIfcCm108::GetWireAccessMode(int32_t aWireIndex) {
  if (!Cm108IndexValid(aWireIndex)) return wam_READ;
  return Wire(aWireIndex).Access;
}

TVaqWireName TVaqRadioIfcCm108::GetWireActualName(int32_t aWireIndex) {
  if (!Cm108IndexValid(aWireIndex)) return TVaqWireName();
  return TVaqWireName(Wire(aWireIndex).N);
}

TVaqIfcWireRegisterError TVaqRadioIfcCm108::RegisterWire(TVaqWireAccessMode aAccessMode,
                                                         const TVaqWireName& aWireName,
                                                         TVaqWireInvertedMode aWireInvertedMode,
                                                         const UStr& /*aWireOption1*/,
                                                         const UStr& /*aWireOption2*/,
                                                         int32_t& aIndex) {
  const UStr name = AsciiUpperCaseW(aWireName);
  for (size_t i = 0; i < kCm108Wires.size(); ++i) {
    if (name != kCm108Wires[i].N) continue;
    if (f_Used[i]) return iwre_WireAlreadyUsed;
    if (aAccessMode != kCm108Wires[i].Access) return iwre_WireAccessInvalid;
    f_InvertedModes[i] = aWireInvertedMode == wim_INVERTED;
    f_Used[i] = true;
    aIndex = static_cast<int32_t>(i);
    return iwre_OK;
  }
  return iwre_WireNotFound;
}

#endif
