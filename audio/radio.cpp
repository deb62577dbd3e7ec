/*
 * Implements the three-state life cycle of a radio device and the lines that drive its wires. A
 * line calls CheckOpen before every wire access: a closed device is opened at once, while one
 * closed for reopening is tried again only after kVaqRadioIfcReopenTicks ticks since its last
 * failure. A failed open, ping or wire access closes the device for reopening and reports through
 * call_Error, which raises only when no OnError handler is set. After a successful reopen, each
 * registered line writes its saved output back. Lines list themselves on construction and leave on
 * destruction, and the last one leaving closes an opened device.
 */
#include "audio/radio.hpp"

#include <algorithm>
#include <utility>

// ---------------------------------------------------------------------------------------------
// TVaqRadioIfc

TVaqRadioIfc::TVaqRadioIfc(TVaqManager* aManager, UView aDeviceNameCfg, UView aDeviceNameOpen,
                           UView aDeviceNameShow)
    : e_Manager(aManager),
      f_DeviceNameCfg(aDeviceNameCfg),
      f_DeviceNameOpen(aDeviceNameOpen),
      f_DeviceNameShow(aDeviceNameShow),
      // Unsigned arithmetic: wraps like the tick itself.
      f_LastOpenTryTick(GetTick() - kVaqRadioIfcReopenTicks) {}

TVaqRadioIfc::~TVaqRadioIfc() {
  // The descendant's destructor has already closed an opened device (CloseBeforeDestroy); the
  // lines are not ours to free.
  f_LinesList.clear();
}

void TVaqRadioIfc::CloseBeforeDestroy() {
  if (f_Status == ris_OPENED) {
    (void)DeviceClose();  // nothing can be reported from a destructor
    f_Status = ris_CLOSED;
  }
}

void TVaqRadioIfc::GetWiresList(TVaqIfcWires& aWiresList) { aWiresList.clear(); }

void TVaqRadioIfc::GetWiresListShow(TVaqIfcWires& aWiresList) { aWiresList.clear(); }

void TVaqRadioIfc::ResetEmulatedSignal(int32_t /*aWireIdx*/) {}

// Status and tick are set before call_Error, so if call_Error raises for want of an OnError
// handler, the device is already closed for reopening with the failure time remembered.
void TVaqRadioIfc::Open(TKwaTick32 aTick) {
  if (f_Status == ris_OPENED) return;
  f_LastErrorCode = DeviceOpen();
  if (f_LastErrorCode != 0) {
    f_LastOpenTryTick = aTick;
    f_Status = ris_CLOSED_FOR_REOPEN;
    call_Error(OpenDeviceErrorText());
  } else {
    f_Status = ris_OPENED;
  }
}

// The status becomes ris_CLOSED even from ris_CLOSED_FOR_REOPEN, which ends the timed retries: the
// next CheckOpen calls Open at once instead of waiting.
void TVaqRadioIfc::Close() {
  if (f_Status == ris_OPENED) {
    // A device that does not close as asked (a FILE output whose file stays) is reported like a
    // failed ping; it counts as closed all the same. Nothing raises from here.
    const int32_t code = DeviceClose();
    if (code != 0 && f_OnError) f_OnError(GetErrorText(code));
  }
  f_Status = ris_CLOSED;
}

void TVaqRadioIfc::CloseForReopen(TKwaTick32 aTick) {
  // The failure that leads here is reported already, and the reopen starts from scratch.
  (void)DeviceClose();
  f_LastOpenTryTick = aTick;
  f_Status = ris_CLOSED_FOR_REOPEN;
}

void TVaqRadioIfc::OpenOrReopen(TKwaTick32 aTick) {
  switch (f_Status) {
    case ris_OPENED:
      return;
    case ris_CLOSED:
      Open(aTick);
      return;
    case ris_CLOSED_FOR_REOPEN:
      // Example: with a failure remembered at tick 10000, a call at 12999 gives a difference of
      // 2999 and returns; at 13000 the difference reaches 3000 and Open is tried. A failed try
      // stores the new tick and restarts the wait.
      if (TickDiff(f_LastOpenTryTick, aTick) < kVaqRadioIfcReopenTicks) return;
      Open(aTick);
      // Saved values are written back only after a reopen, never when a device is opened from
      // ris_CLOSED.
      if (f_Status == ris_OPENED) {
        SendInfo(u"Device is successfully reopened: " + f_DeviceNameOpen);
        // By index: an event handler reached from here may register or free lines.
        for (size_t i = 0; i < f_LinesList.size(); ++i) f_LinesList[i]->DoSetSavedSignal();
      }
      return;
  }
}

bool TVaqRadioIfc::CheckOpen(TKwaTick32 aTick) {
  OpenOrReopen(aTick);
  return IsActive();
}

// After a failed ping, CloseForReopen has just stored aTick, so the OpenOrReopen below sees a
// difference of 0 and does not retry at once. It only retries a device whose earlier failure is at
// least 3000 ticks old.
void TVaqRadioIfc::PingDeviceOK(TKwaTick32 aTick) {
  if (f_Status == ris_OPENED) {
    const int32_t code = DevicePing();
    if (code != 0) {
      call_Error(GetErrorText(code));
      CloseForReopen(aTick);
    }
  }
  if (f_Status == ris_CLOSED_FOR_REOPEN) OpenOrReopen(aTick);
}

UStr TVaqRadioIfc::OpenDeviceErrorText() {
  return u"OPEN DEVICE: " + f_DeviceNameOpen + u": " + GetErrorText(f_LastErrorCode);
}

UStr TVaqRadioIfc::WireRegisterErrorText(TVaqIfcWireRegisterError aWireError) {
  // Each enumerator returns inside the switch; only a value outside the enumeration reaches the
  // throw.
  switch (aWireError) {
    case iwre_OK:
      return u"ok";
    case iwre_DeviceNotFound:
      return u"Device not found";
    case iwre_NotImplemented:
      return u"Not implemented";
    case iwre_WireNotFound:
      return u"Wire not found on the device";
    case iwre_WireAlreadyUsed:
      return u"Wire already used on the device";
    case iwre_WireAccessInvalid:
      return u"Invalid access to wire on the device";
  }
  throw EVaqRadioIfcError(UStr(u"unknown error code"));
}

void TVaqRadioIfc::RegisterLine(TVaqRadioIfcLine* aLine) {
  if (aLine == nullptr) return;
  // Duplicates are ignored, so a line is listed once and written back once per reopen.
  if (std::find(f_LinesList.begin(), f_LinesList.end(), aLine) != f_LinesList.end()) return;
  f_LinesList.push_back(aLine);
}

void TVaqRadioIfc::UnRegisterLine(TVaqRadioIfcLine* aLine) {
  const auto it = std::find(f_LinesList.begin(), f_LinesList.end(), aLine);
  if (it == f_LinesList.end()) return;
  f_LinesList.erase(it);
  // Only removing the last line closes the device, and only when it is opened; a device waiting to
  // reopen keeps its status.
  if (f_LinesList.empty() && f_Status == ris_OPENED) {
    // The last line may leave from its destructor: nothing is reported from here.
    (void)DeviceClose();
    f_Status = ris_CLOSED;
  }
}

void TVaqRadioIfc::call_Error(const UStr& aError) {
  if (f_OnError) {
    f_OnError(aError);
    return;
  }
  throw EVaqRadioIfcError(aError);
}

void TVaqRadioIfc::call_Info(const UStr& aInfo) {
  if (f_OnInfo) f_OnInfo(aInfo);
}

void TVaqRadioIfc::SendInfo(const UStr& aInfo) { call_Info(aInfo); }

// ---------------------------------------------------------------------------------------------
// TVaqRadioIfcLineBase

void TVaqRadioIfcLineBase::call_SetSavedSignal(TVaqIfcSignalType aSignal, bool aValue) {
  if (f_OnSetSavedSignal) f_OnSetSavedSignal(aSignal, aValue);
}

// ---------------------------------------------------------------------------------------------
// TVaqRadioIfcLine

TVaqRadioIfcLine::TVaqRadioIfcLine(TVaqIfcSignalType aSignal, TVaqRadioIfc* aDevice,
                                   int32_t aWireIdx)
    : TVaqRadioIfcLineBase(aSignal), e_Device(aDevice), f_WireIdx(aWireIdx) {
  if (e_Device != nullptr) e_Device->RegisterLine(this);
}

TVaqRadioIfcLine::~TVaqRadioIfcLine() {
  if (e_Device != nullptr) e_Device->UnRegisterLine(this);
}

int32_t TVaqRadioIfcLine::SetLineValue(bool aValue, TKwaTick32 aTick) {
  // The value is stored before the device is checked, so a write asked for while the device is
  // unavailable is kept. DoSetSavedSignal writes it after a reopen, and the caller gets 0 until
  // then.
  f_OutValue = aValue;
  f_Set = true;
  if (e_Device == nullptr || !e_Device->CheckOpen(aTick)) return 0;
  const int32_t code = e_Device->SetWireValue(f_WireIdx, aValue);
  if (code != 0) ReportWireFailure(u"Setting", code, aTick);
  return code;
}

int32_t TVaqRadioIfcLine::GetLineValue(int32_t aLevel, bool& aValue, TKwaTick32 aTick) {
  if (e_Device == nullptr || !e_Device->CheckOpen(aTick)) {
    aValue = false;
    return 0;
  }
  const int32_t code = e_Device->GetWireValue(f_WireIdx, aLevel, aValue);
  if (code != 0) ReportWireFailure(u"Getting", code, aTick);
  return code;
}

void TVaqRadioIfcLine::ReportWireFailure(UView aAction, int32_t aCode, TKwaTick32 aTick) {
  // Text and wire name are taken before the device is closed: closing may change what the
  // device would say about the code.
  const UStr errorText = e_Device->GetErrorText(aCode);
  const TVaqWireName wireName = WireName();
  e_Device->CloseForReopen(aTick);
  // call_Error comes after CloseForReopen, so even when it raises, the device is already closed
  // for reopening.
  e_Device->call_Error(UStr(aAction) + u" value for wire " + wireName + u": " + errorText);
}

void TVaqRadioIfcLine::ResetEmulatedSignal() {
  if (e_Device != nullptr) e_Device->ResetEmulatedSignal(f_WireIdx);
}

int32_t TVaqRadioIfcLine::OpenLine(TKwaTick32 aTick) {
  if (e_Device == nullptr || e_Device->CheckOpen(aTick)) return 0;
  return e_Device->LastErrorCode();
}

int32_t TVaqRadioIfcLine::CloseLine(TKwaTick32 /*aTick*/) {
  // Close puts the shared device in ris_CLOSED, so the next CheckOpen from any of its lines opens
  // it again without the reopen delay.
  if (e_Device != nullptr) e_Device->Close();
  return 0;
}

void TVaqRadioIfcLine::PingLine(TKwaTick32 aTick) {
  if (e_Device != nullptr) e_Device->PingDeviceOK(aTick);
}

bool TVaqRadioIfcLine::IsActive() const { return e_Device != nullptr && e_Device->IsActive(); }

void TVaqRadioIfcLine::GetSignalInfo(TVaqSignalInfo& aInfo) {
  aInfo.IfcType = IfcType();
  aInfo.DeviceNameOpen = DeviceNameOpen();
  aInfo.DeviceNameCfg = DeviceNameCfg();
  aInfo.DeviceNameShow = DeviceNameShow();
  aInfo.WireName = WireName();
  aInfo.WireInvertedMode = WireInvertedMode();
  aInfo.Opened = IsActive();
}

void TVaqRadioIfcLine::DoSetSavedSignal() {
  if (e_Device == nullptr || !f_Set) return;
  // A line never set is skipped because f_Set stays false, and so is any wire whose access mode is
  // not wam_WRITE.
  if (e_Device->GetWireAccessMode(f_WireIdx) != wam_WRITE) return;
  // Not examined: the line's next SetLineValue finds and reports a device that still fails.
  (void)e_Device->SetWireValue(f_WireIdx, f_OutValue);
  call_SetSavedSignal(Signal(), f_OutValue);
}

// Without a device, these getters fall back to neutral values: wim_NORMAL, rit_UNKNOWN or an empty
// name.
TVaqWireInvertedMode TVaqRadioIfcLine::WireInvertedMode() const {
  return e_Device != nullptr ? e_Device->GetWireInvertedMode(f_WireIdx) : wim_NORMAL;
}

TVaqRadioIfcType TVaqRadioIfcLine::IfcType() const {
  return e_Device != nullptr ? e_Device->IfcType() : rit_UNKNOWN;
}

UStr TVaqRadioIfcLine::DeviceNameOpen() const {
  return e_Device != nullptr ? e_Device->DeviceNameOpen() : UStr();
}

UStr TVaqRadioIfcLine::DeviceNameShow() const {
  return e_Device != nullptr ? e_Device->DeviceNameShow() : UStr();
}

UStr TVaqRadioIfcLine::DeviceNameCfg() const {
  return e_Device != nullptr ? e_Device->DeviceNameCfg() : UStr();
}

TVaqWireName TVaqRadioIfcLine::WireName() const {
  return e_Device != nullptr ? e_Device->GetWireActualName(f_WireIdx) : TVaqWireName();
}
