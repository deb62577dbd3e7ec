/*
 * Implements four radio devices behind the TVaqRadioIfc interface, each exposing named wires that
 * lines register once and then read or write by the index handed back. The COM device maps wire
 * indices to a per-build table of serial-port line procedures and keeps, per wire, an inversion
 * flag and a reserved flag that RegisterWire sets; wire reads and writes XOR the value with that
 * flag. The VOX device compares the level passed to each read with a threshold parsed from its
 * name, the FILE device maps its one wire to whether a file exists, and the CTRL device reads a
 * borrowed carrier source. RegisterWire must run before a line's values are used, since it fixes
 * the index and, for COM and FILE, the inversion.
 */
#include "audio/radioifc.hpp"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/files.hpp"
#include "base/serial.hpp"
#include "base/text.hpp"
#include "base/textfile.hpp"

// ---------------------------------------------------------------------------------------------
// Wire table

namespace {

// Value of f_FD while no port is open; PortOpened and DeviceClose test against it.
constexpr TVaqSerialPort kNoPort = kSerialPortClosed;

#ifdef _WIN32
// Table order fixes the wire indices that RegisterWire hands out and GetWiresList lists: here the
// first four entries only read and the last two only write, so reordering moves every index,
// including kCtsWireIndex.
constexpr std::array<TVaqIfcWireCmdRec, kVaqComWireCount> kComWires{{
    {u"CTS", &SerialGetCTS, nullptr},
    {u"DSR", &SerialGetDSR, nullptr},
    {u"RING", &SerialGetRING, nullptr},
    {u"DCD", &SerialGetDCD, nullptr},
    {u"DTR", nullptr, &SerialSetDTR},
    {u"RTS", nullptr, &SerialSetRTS},
}};
// Must stay the position of "CTS" in the table above, because DevicePing reads this index.
constexpr int32_t kCtsWireIndex = 0;
#else
// Same role for this build: six read-only lines followed by three write-only lines.
constexpr std::array<TVaqIfcWireCmdRec, kVaqComWireCount> kComWires{{
    {u"ST", &SerialGetST, nullptr},
    {u"SR", &SerialGetSR, nullptr},
    {u"CTS", &SerialGetCTS, nullptr},
    {u"DCD", &SerialGetDCD, nullptr},
    {u"RING", &SerialGetRING, nullptr},
    {u"DSR", &SerialGetDSR, nullptr},
    {u"LE", nullptr, &SerialSetLE},
    {u"DTR", nullptr, &SerialSetDTR},
    {u"RTS", nullptr, &SerialSetRTS},
}};
// "CTS" is the third entry of this table.
constexpr int32_t kCtsWireIndex = 2;
#endif

// Guards every table lookup; for example index 6 is past the end on Windows (count 6) but names
// "LE" on other builds.
bool ComIndexValid(int32_t aWireIndex) {
  return aWireIndex >= 0 && aWireIndex < kVaqComWireCount;
}

// Flags come only from which procedures are present, so the list shows each wire as exactly
// readable or writable from its table entry.
uint8_t ComRWFlag(const TVaqIfcWireCmdRec& aRec) {
  uint8_t flag = 0;
  if (aRec.GetProc) flag |= kVaqWireReadable;
  if (aRec.SetProc) flag |= kVaqWireWritable;
  return flag;
}

// Replaces whatever the list held with one record; the single-wire devices share it.
void SingleWire(TVaqIfcWires& aWiresList, const char16_t* aName, uint8_t aFlag) {
  aWiresList.clear();
  aWiresList.push_back(TVaqIfcWireRecord{TVaqWireName(aName), aFlag});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TVaqRadioIfcCom

TVaqRadioIfcCom::TVaqRadioIfcCom(TVaqManager* aManager, UView aDeviceNameCfg, UView aDeviceName)
    : TVaqRadioIfc(aManager, aDeviceNameCfg, aDeviceName, aDeviceName), f_FD(kNoPort) {
  f_IfcType = rit_COM;
  f_IfcTypeName = u"COM";
}

// Closing here while the object is whole: from the base destructor a virtual call would no longer
// reach this class's overrides.
TVaqRadioIfcCom::~TVaqRadioIfcCom() { CloseBeforeDestroy(); }

bool TVaqRadioIfcCom::PortOpened() const { return f_FD != kNoPort; }

// Opens into a local handle so a failed open leaves f_FD closed; the non-zero code of
// SerialOpenCom is returned unchanged. The configured device name is the one opened.
int32_t TVaqRadioIfcCom::DeviceOpen() {
  TVaqSerialPort port = kNoPort;
  const int32_t rc = SerialOpenCom(f_DeviceNameCfg, port);
  if (rc != 0) return rc;
  f_FD = port;
  return 0;
}

// A second close sees kNoPort and returns 0. f_FD is reset even when SerialClose fails, so the
// same handle is never closed twice.
int32_t TVaqRadioIfcCom::DeviceClose() {
  if (f_FD == kNoPort) return 0;
  const int32_t rc = SerialClose(f_FD);
  f_FD = kNoPort;
  return rc;
}

// Only the return code matters: the CTS value read is dropped, so the ping succeeds whenever the
// line can be queried, inverted or not.
int32_t TVaqRadioIfcCom::DevicePing() {
  bool value = false;
  return GetWireValue(kCtsWireIndex, 0, value);
}

// Lists every table wire, registered or not, in table order, so a position in the list equals the
// wire index.
void TVaqRadioIfcCom::GetWiresList(TVaqIfcWires& aWiresList) {
  aWiresList.clear();
  for (const TVaqIfcWireCmdRec& rec : kComWires)
    aWiresList.push_back(TVaqIfcWireRecord{TVaqWireName(rec.N), ComRWFlag(rec)});
}

void TVaqRadioIfcCom::GetWiresListShow(TVaqIfcWires& aWiresList) { GetWiresList(aWiresList); }

// Any non-zero code, including EINVAL from the wire methods, is passed to the serial layer's text.
UStr TVaqRadioIfcCom::GetErrorText(int32_t aErrorCode) {
  if (aErrorCode == 0) return UStr();
  return SerialErrorText(aErrorCode);
}

// An index that is not a wire of the table, or a wire without the procedure asked for, gives
// EINVAL instead of calling through a missing procedure (lines only use registered indices).
int32_t TVaqRadioIfcCom::SetWireValue(int32_t aWireIndex, bool aValue) {
  if (!ComIndexValid(aWireIndex)) return EINVAL;
  const TVaqIfcWireCmdRec& rec = kComWires[static_cast<size_t>(aWireIndex)];
  if (!rec.SetProc) return EINVAL;
  // The inversion is applied by XOR: on an inverted wire aValue true drives the line false. A wire
  // never registered keeps the flag false and is driven as asked.
  return rec.SetProc(f_FD, aValue != f_InvertedModes[static_cast<size_t>(aWireIndex)]);
}

int32_t TVaqRadioIfcCom::GetWireValue(int32_t aWireIndex, int32_t /*aLevel*/, bool& aValue) {
  if (!ComIndexValid(aWireIndex)) return EINVAL;
  const TVaqIfcWireCmdRec& rec = kComWires[static_cast<size_t>(aWireIndex)];
  if (!rec.GetProc) return EINVAL;
  // Starts from the caller's value, which a reader leaves as it was when it fails.
  bool value = aValue;
  const int32_t rc = rec.GetProc(f_FD, value);
  // aValue changes only on success; on failure the caller keeps what it passed in. Example: an
  // inverted wire whose line reads true comes back false.
  if (rc == 0) aValue = value != f_InvertedModes[static_cast<size_t>(aWireIndex)];
  return rc;
}

TVaqWireInvertedMode TVaqRadioIfcCom::GetWireInvertedMode(int32_t aWireIndex) {
  // An index outside the table reports normal instead of failing.
  if (!ComIndexValid(aWireIndex)) return wim_NORMAL;
  return f_InvertedModes[static_cast<size_t>(aWireIndex)] ? wim_INVERTED : wim_NORMAL;
}

TVaqWireAccessMode TVaqRadioIfcCom::GetWireAccessMode(int32_t aWireIndex) {
  // Write when the wire has a set procedure, read otherwise; an index outside the table reads as
  // read.
  if (!ComIndexValid(aWireIndex)) return wam_READ;
  return kComWires[static_cast<size_t>(aWireIndex)].SetProc ? wam_WRITE : wam_READ;
}

TVaqWireName TVaqRadioIfcCom::GetWireActualName(int32_t aWireIndex) {
  if (!ComIndexValid(aWireIndex)) return TVaqWireName();
  return TVaqWireName(kComWires[static_cast<size_t>(aWireIndex)].N);
}

TVaqIfcWireRegisterError TVaqRadioIfcCom::RegisterWire(TVaqWireAccessMode aAccessMode,
                                                       const TVaqWireName& aWireName,
                                                       TVaqWireInvertedMode aWireInvertedMode,
                                                       const UStr& /*aWireOption1*/,
                                                       const UStr& /*aWireOption2*/,
                                                       int32_t& aIndex) {
  // Upper-casing lets "cts" or "Cts" match the table's "CTS".
  const UStr name = AsciiUpperCaseW(aWireName);
  for (size_t i = 0; i < kComWires.size(); ++i) {
    const TVaqIfcWireCmdRec& rec = kComWires[i];
    if (name != rec.N) continue;
    // Checked before the access mode, so a second request for a reserved wire reports it as used
    // even when its mode would also be refused.
    if (f_Used[i]) return iwre_WireAlreadyUsed;
    if (aAccessMode == wam_WRITE && !rec.SetProc) return iwre_WireAccessInvalid;
    if (aAccessMode == wam_READ && !rec.GetProc) return iwre_WireAccessInvalid;
    // Inversion and reservation are stored only after every check passed, so a refused request
    // changes nothing.
    f_InvertedModes[i] = aWireInvertedMode == wim_INVERTED;
    f_Used[i] = true;
    aIndex = static_cast<int32_t>(i);
    return iwre_OK;
  }
  // Reached when no table name equals the upper-cased name, e.g. "LE" on Windows.
  return iwre_WireNotFound;
}

// ---------------------------------------------------------------------------------------------
// TVaqRadioIfcVOX

TVaqRadioIfcVOX::TVaqRadioIfcVOX(TVaqManager* aManager, UView aDeviceNameCfg, UView aDeviceName)
    : TVaqRadioIfc(aManager, aDeviceNameCfg, aDeviceName, aDeviceName) {
  f_IfcType = rit_VOX;
  f_IfcTypeName = u"VOX";
  // Example: "40" gives a valid device with threshold 40; "-5" parses but is negative, so the
  // device is invalid and keeps -5; "abc" fails to parse and leaves 0.
  int32_t level = 0;
  const bool parsed = TryStrToIntW(aDeviceName, level);
  f_Valid = parsed && level >= 0;
  f_Level = parsed ? level : 0;
}

TVaqRadioIfcVOX::~TVaqRadioIfcVOX() { CloseBeforeDestroy(); }

// Code 2 marks an invalid threshold; its text is the system message for 2.
int32_t TVaqRadioIfcVOX::DeviceOpen() { return f_Valid ? 0 : 2; }
// The device holds no handle, so there is nothing to release or probe.
int32_t TVaqRadioIfcVOX::DeviceClose() { return 0; }
int32_t TVaqRadioIfcVOX::DevicePing() { return 0; }

void TVaqRadioIfcVOX::GetWiresList(TVaqIfcWires& aWiresList) {
  SingleWire(aWiresList, u"VOX", kVaqWireReadable);
}
void TVaqRadioIfcVOX::GetWiresListShow(TVaqIfcWires& aWiresList) { GetWiresList(aWiresList); }

UStr TVaqRadioIfcVOX::GetErrorText(int32_t aErrorCode) { return SysErrorText(aErrorCode); }

int32_t TVaqRadioIfcVOX::SetWireValue(int32_t /*aWireIndex*/, bool /*aValue*/) { return 5; }

// The wire index is ignored since there is one wire. With threshold 40, level 39 reads off and 40
// or 41 read on. The code returned is 0 in every case, so an invalid device reads off instead of
// failing.
int32_t TVaqRadioIfcVOX::GetWireValue(int32_t /*aWireIndex*/, int32_t aLevel, bool& aValue) {
  aValue = f_Valid && aLevel >= f_Level;
  return 0;
}

TVaqWireInvertedMode TVaqRadioIfcVOX::GetWireInvertedMode(int32_t) { return wim_NORMAL; }
TVaqWireAccessMode TVaqRadioIfcVOX::GetWireAccessMode(int32_t) { return wam_READ; }
TVaqWireName TVaqRadioIfcVOX::GetWireActualName(int32_t) { return TVaqWireName(u"VOX"); }

TVaqIfcWireRegisterError TVaqRadioIfcVOX::RegisterWire(TVaqWireAccessMode aAccessMode,
                                                       const TVaqWireName& /*aWireName*/,
                                                       TVaqWireInvertedMode /*aWireInvertedMode*/,
                                                       const UStr& /*aWireOption1*/,
                                                       const UStr& /*aWireOption2*/,
                                                       int32_t& aIndex) {
  // The name and inversion are ignored and nothing is reserved: every accepted line gets index 0,
  // the single wire.
  if (aAccessMode == wam_WRITE) return iwre_WireAccessInvalid;
  aIndex = 0;
  return iwre_OK;
}

// ---------------------------------------------------------------------------------------------
// TVaqRadioIfcFILE

namespace {

// Any file system entry of that name counts, a symbolic link included even when its target is
// missing (the link itself is the entry). A lookup that fails for another reason (no permission
// on a directory of the path) counts as no entry.
bool EntryExists(UView aName) {
  std::error_code ec;
  const std::filesystem::path path(FileNameToSys(aName));
  const std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
  return std::filesystem::exists(st);
}

}  // namespace

TVaqRadioIfcFILE::TVaqRadioIfcFILE(TVaqManager* aManager, UView aDeviceNameCfg, UView aDeviceName)
    : TVaqRadioIfc(aManager, aDeviceNameCfg, aDeviceName, aDeviceName), f_FILE_NameS(aDeviceName) {
  // The file watched or driven is the shown device name given to the constructor, not the
  // configured name.
  f_IfcType = rit_FILE;
  f_IfcTypeName = u"FILE";
}

TVaqRadioIfcFILE::~TVaqRadioIfcFILE() { CloseBeforeDestroy(); }

// Exceptions from the file layer are caught so none leaves a device method; the text kept in
// f_FILE_LastErrorText is what GetErrorText returns for the -1.
int32_t TVaqRadioIfcFILE::CreateEmptyFile() {
  try {
    TUntypedFile file;
    const int rc = FileCreate(file, f_FILE_NameS);
    if (rc != 0) {
      f_FILE_LastErrorText = FormatFileCreateError(rc, f_FILE_NameS);
      return -1;
    }
    (void)file.Close();  // empty: the file's existence is the signal, and it exists
    return 0;
  } catch (const std::exception& e) {
    f_FILE_LastErrorText = ExceptionText(e);
    return -1;
  }
}

int32_t TVaqRadioIfcFILE::DeviceOpen() {
  // Reads the mode stored by RegisterWire, so the file is only prepared when the line was
  // registered before the open; until then the default read mode does nothing.
  if (f_FILE_ModeAccess == wam_WRITE && f_FILE_ModeInverted) return CreateEmptyFile();
  return 0;
}

int32_t TVaqRadioIfcFILE::DeviceClose() {
  // Inputs leave the file as it is.
  if (f_FILE_ModeAccess != wam_WRITE) return 0;
  // A closed output reads released, whatever state it had: an inverted output is released while
  // its file exists, so closing creates the file (deleting it would leave the output keyed).
  if (f_FILE_ModeInverted) return CreateEmptyFile();
  try {
    // A file that stays would keep the output set after the close.
    const int rc = DeleteFileNotify(f_FILE_NameS);
    // ENOENT counts as success: a file already gone is the released state sought.
    if (rc != 0 && rc != ENOENT) {
      f_FILE_LastErrorText = FormatFileDeleteError(rc, f_FILE_NameS);
      return -1;
    }
    return 0;
  } catch (const std::exception& e) {
    f_FILE_LastErrorText = ExceptionText(e);
    return -1;
  }
}

int32_t TVaqRadioIfcFILE::DevicePing() {
  // Only the code matters; it fails only when the existence check throws.
  bool value = false;
  return GetWireValue(0, 0, value);
}

void TVaqRadioIfcFILE::GetWiresList(TVaqIfcWires& aWiresList) {
  SingleWire(aWiresList, u"FILE", kVaqWireReadable | kVaqWireWritable);
}
void TVaqRadioIfcFILE::GetWiresListShow(TVaqIfcWires& aWiresList) { GetWiresList(aWiresList); }

UStr TVaqRadioIfcFILE::GetErrorText(int32_t aErrorCode) {
  // Every non-zero code maps to the last kept text, so the text is that of the most recent
  // failure, whichever code is passed.
  return aErrorCode != 0 ? f_FILE_LastErrorText : UStr();
}

int32_t TVaqRadioIfcFILE::SetWireValue(int32_t /*aWireIndex*/, bool aValue) {
  // Example: normal mode, aValue true differs from false, so the file is created; inverted mode,
  // aValue true equals the mode, so the file is deleted.
  if (aValue != f_FILE_ModeInverted) return CreateEmptyFile();
  try {
    const int rc = DeleteFileNotify(f_FILE_NameS);
    if (rc != 0 && rc != ENOENT) {
      f_FILE_LastErrorText = FormatFileDeleteError(rc, f_FILE_NameS);
      return -1;
    }
    return 0;
  } catch (const std::exception& e) {
    f_FILE_LastErrorText = ExceptionText(e);
    return -1;
  }
}

int32_t TVaqRadioIfcFILE::GetWireValue(int32_t /*aWireIndex*/, int32_t /*aLevel*/, bool& aValue) {
  // Cleared first so a throwing check leaves the value off.
  aValue = false;
  try {
    // Example: inverted mode with the file present gives true XOR true, so the wire reads off.
    aValue = EntryExists(f_FILE_NameS) != f_FILE_ModeInverted;
    return 0;
  } catch (const std::exception& e) {
    f_FILE_LastErrorText = ExceptionText(e);
    return -1;
  }
}

void TVaqRadioIfcFILE::ResetEmulatedSignal(int32_t /*aWireIdx*/) {
  // An output's file is left alone; only an input is put back to off here.
  if (f_FILE_ModeAccess == wam_WRITE) return;
  int rc = 0;
  UStr text;
  if (f_FILE_ModeInverted) {
    // Off is "the file exists": created without truncating what another program may have put
    // into an existing one.
    TTextFile file;
    file.Assign(FileNameToSys(f_FILE_NameS));
    // An existing file makes this fail with EEXIST, which is turned into success just below.
    rc = file.CreateExclusive(0666);
    if (rc == 0) (void)file.Close();  // empty: its existence is the signal
    if (rc == EEXIST) rc = 0;
    if (rc != 0) text = FormatFileCreateError(rc, f_FILE_NameS);
  } else {
    rc = DeleteFileNotify(f_FILE_NameS);
    if (rc == ENOENT) rc = 0;
    if (rc != 0) text = FormatFileDeleteError(rc, f_FILE_NameS);
  }
  // Stored on every call, so a success clears the code of an earlier failure; only a failure is
  // reported through call_Error.
  f_LastErrorCode = rc;
  if (rc != 0) {
    f_FILE_LastErrorText = text;
    call_Error(text);
  }
}

TVaqWireInvertedMode TVaqRadioIfcFILE::GetWireInvertedMode(int32_t) {
  return f_FILE_ModeInverted ? wim_INVERTED : wim_NORMAL;
}
TVaqWireAccessMode TVaqRadioIfcFILE::GetWireAccessMode(int32_t) { return f_FILE_ModeAccess; }
TVaqWireName TVaqRadioIfcFILE::GetWireActualName(int32_t) { return f_DeviceNameOpen; }

TVaqIfcWireRegisterError TVaqRadioIfcFILE::RegisterWire(TVaqWireAccessMode aAccessMode,
                                                        const TVaqWireName& /*aWireName*/,
                                                        TVaqWireInvertedMode aWireInvertedMode,
                                                        const UStr& /*aWireOption1*/,
                                                        const UStr& /*aWireOption2*/,
                                                        int32_t& aIndex) {
  // Only the first registration sets the mode and inversion; any later line on the same device,
  // read or write, is refused.
  if (f_FILE_Used) return iwre_WireAlreadyUsed;
  f_FILE_ModeAccess = aAccessMode;
  f_FILE_ModeInverted = aWireInvertedMode == wim_INVERTED;
  aIndex = 0;
  f_FILE_Used = true;
  return iwre_OK;
}

// ---------------------------------------------------------------------------------------------
// TVaqRadioIfcCTRL

TVaqRadioIfcCTRL::TVaqRadioIfcCTRL(TVaqManager* aManager, UView /*aDeviceNameCfg*/,
                                   UView /*aDeviceName*/, TVaqChannelCarrierSource* aCarrier)
    : TVaqRadioIfc(aManager, u"CTRL", u"CTRL", u"CTRL"), e_Carrier(aCarrier) {
  // With all three names fixed to "CTRL", every CTRL line text leads to the same device whatever
  // device name it gives.
  f_IfcType = rit_CTRL;
  f_IfcTypeName = u"CTRL";
}

TVaqRadioIfcCTRL::~TVaqRadioIfcCTRL() { CloseBeforeDestroy(); }

int32_t TVaqRadioIfcCTRL::DeviceOpen() { return 0; }
int32_t TVaqRadioIfcCTRL::DeviceClose() { return 0; }
int32_t TVaqRadioIfcCTRL::DevicePing() { return 0; }

void TVaqRadioIfcCTRL::GetWiresList(TVaqIfcWires& aWiresList) {
  SingleWire(aWiresList, u"CTRL", kVaqWireReadable);
}
void TVaqRadioIfcCTRL::GetWiresListShow(TVaqIfcWires& aWiresList) { GetWiresList(aWiresList); }

UStr TVaqRadioIfcCTRL::GetErrorText(int32_t) { return UStr(); }

// The value is dropped and success returned.
int32_t TVaqRadioIfcCTRL::SetWireValue(int32_t, bool) { return 0; }

int32_t TVaqRadioIfcCTRL::GetWireValue(int32_t /*aWireIndex*/, int32_t /*aLevel*/, bool& aValue) {
  // A null source reads off without being dereferenced.
  aValue = e_Carrier != nullptr && e_Carrier->ChannelCarrier();
  return 0;
}

void TVaqRadioIfcCTRL::ResetEmulatedSignal(int32_t /*aWireIdx*/) {
  if (e_Carrier != nullptr) e_Carrier->ClearChannelCarrier();
}

TVaqWireInvertedMode TVaqRadioIfcCTRL::GetWireInvertedMode(int32_t) { return wim_NORMAL; }
TVaqWireAccessMode TVaqRadioIfcCTRL::GetWireAccessMode(int32_t) { return wam_READ; }
TVaqWireName TVaqRadioIfcCTRL::GetWireActualName(int32_t) { return TVaqWireName(u"CTRL"); }

TVaqIfcWireRegisterError TVaqRadioIfcCTRL::RegisterWire(TVaqWireAccessMode aAccessMode,
                                                        const TVaqWireName& /*aWireName*/,
                                                        TVaqWireInvertedMode /*aWireInvertedMode*/,
                                                        const UStr& /*aWireOption1*/,
                                                        const UStr& /*aWireOption2*/,
                                                        int32_t& aIndex) {
  // A write request is refused before the reservation check, so a refused output leaves the wire
  // free for an input line.
  if (aAccessMode == wam_WRITE) return iwre_WireAccessInvalid;
  if (f_Used) return iwre_WireAlreadyUsed;
  f_Used = true;
  aIndex = 0;
  return iwre_OK;
}
