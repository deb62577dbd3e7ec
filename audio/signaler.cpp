/*
 * Implements the signaler on top of the line factory and its own pool. There are four fixed slots,
 * indexed by signal and sized by ist_STATIC, and an ordered list of static lines. The value, state
 * and ping calls reach a line through Line, which returns nullptr for an empty slot or a value
 * outside the slots, so those calls quietly do nothing. The query calls go through AssignedLine or
 * StaticLine, which raise instead. The bulk calls each walk the slots in a fixed order and then
 * the static list.
 */
#include "audio/signaler.hpp"

#include <utility>

#include "base/strings.hpp"
#include "base/text.hpp"

namespace {

// Entries of the static list are separated by ';'.
constexpr UChar kStaticSeparator = u';';
// A backslash escapes a ';' inside an entry.
constexpr UChar kStaticEscape = u'\\';

// Builds the error text from the signal's name, falling back to "?" when the value lies past the
// name table. This keeps an unknown value from reading outside the table.
[[noreturn]] void RaiseNotAssigned(TVaqIfcSignalType aSignal) {
  const UView name = static_cast<size_t>(aSignal) < VaqIfcSignalTypeNames.size()
                         ? VaqIfcSignalTypeNames[aSignal]
                         : UView(u"?");
  throw EVaqRadioIfcError(u"signal \"" + UStr(name) + u"\" not assigned");
}

}  // namespace

// The pool exists from construction until the destructor, so IfcPoolForTest and the registration
// calls may dereference f_IfcPool without a check.
TVaqSignaler::TVaqSignaler() : f_IfcPool(std::make_unique<TVaqRadioIfcPool>()) {}

// The lines are freed before the pool because they borrow its devices. Freeing the pool here, in
// the body, closes the devices while every member of the signaler still exists.
TVaqSignaler::~TVaqSignaler() {
  UnregisterAll();
  f_IfcPool.reset();
}

// ---------------------------------------------------------------------------------------------
// Lines

TVaqRadioIfcLine* TVaqSignaler::Line(TVaqIfcSignalType aSignal) const {
  // Casting to size_t turns a negative value into a huge one, so it fails this test too.
  // ist_STATIC equals the array size, so it always gets nullptr.
  if (static_cast<size_t>(aSignal) >= f_SignalLines.size()) return nullptr;
  return f_SignalLines[aSignal].get();
}

// AssignedSignalExc raises unless the signal has a line with a device, so the dereference below
// never meets nullptr.
TVaqRadioIfcLine& TVaqSignaler::AssignedLine(TVaqIfcSignalType aSignal) const {
  AssignedSignalExc(aSignal);
  return *Line(aSignal);
}

// The negative test must come before the cast; otherwise -1 would pass as a huge size_t.
TVaqRadioIfcLine& TVaqSignaler::StaticLine(int32_t aIndex) const {
  if (aIndex < 0 || static_cast<size_t>(aIndex) >= f_StaticSignals.size())
    RaiseNotAssigned(ist_STATIC);
  return *f_StaticSignals[static_cast<size_t>(aIndex)];
}

// ---------------------------------------------------------------------------------------------
// Registration

bool TVaqSignaler::RegisterSignalInterface(TVaqManager* aManager,
                                           TVaqChannelCarrierSource* aCarrier,
                                           TVaqIfcSignalType aSignal, UView aConfigStr,
                                           UStr& aError) {
  // Rejects ist_STATIC and every value past the slots before anything is parsed. Only ist_STATIC
  // gets its own name in the text; any other value shows as "?".
  if (static_cast<size_t>(aSignal) >= f_SignalLines.size())
    throw EVaqRadioIfcError(u"signal \"" +
                            UStr(aSignal == ist_STATIC ? VaqIfcSignalTypeNames[ist_STATIC]
                                                       : UView(u"?")) +
                            u"\" has no line of its own");
  // A line-text error throws out of here before the slot is touched.
  std::unique_ptr<TVaqRadioIfcLine> line =
      CreateRadioIfcLine(aManager, aCarrier, aSignal, aConfigStr, aError, f_OnDeviceError,
                         f_OnDeviceInfo, *f_IfcPool);
  // aError already holds the factory's text, and the old line stays in its slot.
  if (!line) return false;
  // Only slot lines get the saved-signal event; static lines are created without it.
  line->SetOnSetSavedSignal(f_OnSetSavedSignal);
  // The previous line goes first, and may close a device that no other line uses.
  f_SignalLines[aSignal].reset();
  // Moving into the emptied slot leaves the new line as the sole owner.
  f_SignalLines[aSignal] = std::move(line);
  return true;
}

void TVaqSignaler::UnRegisterSignalInterface(TVaqIfcSignalType aSignal) {
  // A value outside the slots, ist_STATIC included, is ignored.
  if (static_cast<size_t>(aSignal) < f_SignalLines.size()) f_SignalLines[aSignal].reset();
}

void TVaqSignaler::RegisterStaticInterfaces(TVaqManager* aManager,
                                            TVaqChannelCarrierSource* aCarrier,
                                            UView aConfigStr, TVaqIfcErrorList& aErrors) {
  // Only the error list is cleared. The new lines are appended after any static lines already
  // registered.
  aErrors.clear();
  bool endsWithLoneEscape = false;
  // Fields are numbered from 1. For example, "COM:/dev/ttyS0:DTR; ;VOX:300" yields three fields,
  // and the blank middle one is skipped.
  const int count =
      FieldCountEscapedW(aConfigStr, kStaticSeparator, kStaticEscape, endsWithLoneEscape);
  for (int n = 1; n <= count; ++n) {
    UStr field;
    (void)ExtractFieldEscapedW(aConfigStr, kStaticSeparator, kStaticEscape, field, n);
    // The escapes stay: the line parser removes them once.
    field = TrimUnicodeSpaces(std::move(field));
    // A blank entry gets no record in aErrors, so aErrors can be shorter than the field count.
    if (field.empty()) continue;
    UStr error;
    std::unique_ptr<TVaqRadioIfcLine> line =
        CreateRadioIfcLine(aManager, aCarrier, ist_STATIC, field, error, f_OnDeviceError,
                           f_OnDeviceInfo, *f_IfcPool);
    // The record is added before the line is moved away, since the test on line must still see it.
    // A successful entry gets an empty error.
    aErrors.push_back(TVaqIfcErrorRec{field, line ? UStr() : error});
    if (line) f_StaticSignals.push_back(std::move(line));
  }
}

void TVaqSignaler::UnregisterStaticInterfaces() {
  // One by one from the front, in configuration order, each leaving the list before it is freed.
  while (!f_StaticSignals.empty()) {
    std::unique_ptr<TVaqRadioIfcLine> line = std::move(f_StaticSignals.front());
    f_StaticSignals.erase(f_StaticSignals.begin());
    line.reset();
  }
}

void TVaqSignaler::UnregisterAll() {
  // ist_STATIC is left out here because it has no slot; the static list is freed separately below.
  for (TVaqIfcSignalType signal : {ist_PTT, ist_COS, ist_CONNECT, ist_LIGHT})
    UnRegisterSignalInterface(signal);
  UnregisterStaticInterfaces();
}

// ---------------------------------------------------------------------------------------------
// Values

bool TVaqSignaler::GetSignal(TVaqIfcSignalType aSignal, int32_t aLevel, TKwaTick32 aTick) {
  TVaqRadioIfcLine* line = Line(aSignal);
  if (line == nullptr) return false;
  bool value = false;
  // Any nonzero result from the read counts as a failure and gives false, the same as having no
  // line.
  if (line->GetLineValue(aLevel, value, aTick) != 0) return false;
  return value;
}

void TVaqSignaler::SignalSetValue(TVaqIfcSignalType aSignal, bool aOn, TKwaTick32 aTick) {
  // Not examined: the device has reported the failure and is closed for reopening.
  if (TVaqRadioIfcLine* line = Line(aSignal)) (void)line->SetLineValue(aOn, aTick);
}

void TVaqSignaler::StaticSignalSetValue(bool aValue, TKwaTick32 aTick) {
  // As SignalSetValue: a failure is the device's to report.
  for (const auto& line : f_StaticSignals) (void)line->SetLineValue(aValue, aTick);
}

void TVaqSignaler::ResetEmulatedSignal(TVaqIfcSignalType aSignal) {
  if (TVaqRadioIfcLine* line = Line(aSignal)) line->ResetEmulatedSignal();
}

void TVaqSignaler::PushSignalValue(TVaqIfcSignalType aSignal) {
  if (TVaqRadioIfcLine* line = Line(aSignal)) line->DoSetSavedSignal();
}

void TVaqSignaler::PushStaticLines() {
  for (const auto& line : f_StaticSignals) line->DoSetSavedSignal();
}

void TVaqSignaler::DownAll(TKwaTick32 aTick) {
  // COS is not in the list because it is the carrier input.
  StaticSignalSetValue(false, aTick);
  for (TVaqIfcSignalType signal : {ist_PTT, ist_LIGHT, ist_CONNECT})
    SignalSetValue(signal, false, aTick);
}

// ---------------------------------------------------------------------------------------------
// Device state

void TVaqSignaler::SignalOpen(TVaqIfcSignalType aSignal, bool aOpen, TKwaTick32 aTick) {
  // With no line there is no device to open or close.
  TVaqRadioIfcLine* line = Line(aSignal);
  if (line == nullptr) return;
  // A device that does not open has reported why and is retried by its reopen rule.
  if (aOpen)
    (void)line->OpenLine(aTick);
  else
    (void)line->CloseLine(aTick);  // always 0
}

void TVaqSignaler::StaticSignalOpen(bool aOpen, TKwaTick32 aTick) {
  for (const auto& line : f_StaticSignals) {
    // As SignalOpen.
    if (aOpen)
      (void)line->OpenLine(aTick);
    else
      (void)line->CloseLine(aTick);
  }
}

void TVaqSignaler::OpenAll(bool aOpen, TKwaTick32 aTick) {
  // Each slot is opened or closed in turn. A device shared by several lines sees one call per
  // line.
  for (TVaqIfcSignalType signal : {ist_LIGHT, ist_PTT, ist_CONNECT, ist_COS})
    SignalOpen(signal, aOpen, aTick);
  StaticSignalOpen(aOpen, aTick);
}

void TVaqSignaler::PingSignal(TVaqIfcSignalType aSignal, TKwaTick32 aTick) {
  if (TVaqRadioIfcLine* line = Line(aSignal)) line->PingLine(aTick);
}

void TVaqSignaler::PingStaticInterfaces(TKwaTick32 aTick) {
  for (const auto& line : f_StaticSignals) line->PingLine(aTick);
}

void TVaqSignaler::PingAll(TKwaTick32 aTick) {
  // A signal without a line is skipped by PingSignal.
  for (TVaqIfcSignalType signal : {ist_PTT, ist_COS, ist_LIGHT, ist_CONNECT})
    PingSignal(signal, aTick);
  PingStaticInterfaces(aTick);
}

// ---------------------------------------------------------------------------------------------
// Queries

bool TVaqSignaler::AssignedSignal(TVaqIfcSignalType aSignal) const {
  const TVaqRadioIfcLine* line = Line(aSignal);
  // A line whose device is not assigned counts as unassigned, just like an empty slot.
  return line != nullptr && line->DeviceAssigned();
}

void TVaqSignaler::AssignedSignalExc(TVaqIfcSignalType aSignal) const {
  if (!AssignedSignal(aSignal)) RaiseNotAssigned(aSignal);
}

// This accessor, and each one below, raises through AssignedLine for a signal without a line
// rather than returning an empty value.
UStr TVaqSignaler::SignalDeviceNameOpen(TVaqIfcSignalType aSignal) const {
  return AssignedLine(aSignal).DeviceNameOpen();
}
UStr TVaqSignaler::SignalDeviceNameShow(TVaqIfcSignalType aSignal) const {
  return AssignedLine(aSignal).DeviceNameShow();
}
UStr TVaqSignaler::SignalDeviceNameCfg(TVaqIfcSignalType aSignal) const {
  return AssignedLine(aSignal).DeviceNameCfg();
}
TVaqWireName TVaqSignaler::SignalWireName(TVaqIfcSignalType aSignal) const {
  return AssignedLine(aSignal).WireName();
}
TVaqRadioIfcType TVaqSignaler::SignalInterfaceType(TVaqIfcSignalType aSignal) const {
  return AssignedLine(aSignal).IfcType();
}
TVaqWireInvertedMode TVaqSignaler::SignalInvertedMode(TVaqIfcSignalType aSignal) const {
  return AssignedLine(aSignal).WireInvertedMode();
}
bool TVaqSignaler::SignalIsOpened(TVaqIfcSignalType aSignal) const {
  return AssignedLine(aSignal).IsActive();
}
// A line always has a device here, but the caller is not trusted to have asked AssignedSignal:
// a signal without a line raises instead of reading through nothing.
void TVaqSignaler::SignalInfo(TVaqIfcSignalType aSignal, TVaqSignalInfo& aInfo) const {
  AssignedLine(aSignal).GetSignalInfo(aInfo);
}

int32_t TVaqSignaler::GetStaticSignalsCount() const {
  return static_cast<int32_t>(f_StaticSignals.size());
}
UStr TVaqSignaler::StaticSignalDeviceNameCfg(int32_t aIndex) const {
  // The static accessors index the list in configuration order, starting at 0, and raise through
  // StaticLine.
  return StaticLine(aIndex).DeviceNameCfg();
}
TVaqWireName TVaqSignaler::StaticSignalWireName(int32_t aIndex) const {
  return StaticLine(aIndex).WireName();
}
TVaqRadioIfcType TVaqSignaler::StaticSignalInterfaceType(int32_t aIndex) const {
  return StaticLine(aIndex).IfcType();
}
TVaqWireInvertedMode TVaqSignaler::StaticSignalInvertedMode(int32_t aIndex) const {
  return StaticLine(aIndex).WireInvertedMode();
}
bool TVaqSignaler::StaticSignalIsOpened(int32_t aIndex) const {
  return StaticLine(aIndex).IsActive();
}
void TVaqSignaler::StaticSignalInfo(int32_t aIndex, TVaqSignalInfo& aInfo) const {
  StaticLine(aIndex).GetSignalInfo(aInfo);
}
