// The signaler owns the radio lines of a running client and is the only way the manager reads and
// drives the radio: one line each for PTT (transmitter key, output), COS (carrier from the radio,
// input), LIGHT (indicator output) and CONNECT (connection indicator output), and a list of
// STATIC output lines held on while the radio mode is on. It builds the lines from radio-line
// texts through the factory, keeps their devices in its own pool and hands its device events to
// every device it creates.
//
// No locks: every call comes from the thread that owns the signaler.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "audio/radio.hpp"
#include "audio/radioifc.hpp"
#include "audio/radiopool.hpp"
#include "base/tick.hpp"
#include "base/types.hpp"

// One entry of the static list: as configured, and its registration error (empty when none).
struct TVaqIfcErrorRec {
  UStr Cfg;
  UStr Error;
};
using TVaqIfcErrorList = std::vector<TVaqIfcErrorRec>;

class TVaqSignaler {
 public:
  TVaqSignaler();
  // UnregisterAll, then the pool, which frees and closes every device.
  ~TVaqSignaler();
  TVaqSignaler(const TVaqSignaler&) = delete;
  TVaqSignaler& operator=(const TVaqSignaler&) = delete;

  // ---- Registration. aManager and aCarrier (borrowed, may be null) go to the devices created.

  // A new line for PTT, COS, LIGHT or CONNECT from its line text. A line-text error raises and
  // changes nothing. A wire that cannot be reserved gives false with the text in aError and keeps
  // the previous line (a device created for it stays in the pool). On success the previous line
  // is freed (which closes its device when no other line uses it) and the new one takes its place.
  // ist_STATIC has no place of its own (see RegisterStaticInterfaces) and raises.
  [[nodiscard]] bool RegisterSignalInterface(TVaqManager* aManager,
                                             TVaqChannelCarrierSource* aCarrier,
                                             TVaqIfcSignalType aSignal, UView aConfigStr,
                                             UStr& aError);
  // Frees the line of the signal.
  void UnRegisterSignalInterface(TVaqIfcSignalType aSignal);
  // Appends a static line for every entry of the ";" list ("\;" is a ";" inside an entry; the
  // entry keeps its escapes for the line parser); blank entries are skipped. aErrors gets one
  // record per entry, with the registration error of an entry that got no line. A line-text error
  // raises and ends the list, the entries before it staying registered.
  void RegisterStaticInterfaces(TVaqManager* aManager, TVaqChannelCarrierSource* aCarrier,
                                UView aConfigStr, TVaqIfcErrorList& aErrors);
  void UnregisterStaticInterfaces();
  // PTT, COS, CONNECT and LIGHT, in this order, then the static lines.
  void UnregisterAll();

  // ---- Values. A signal without a line is skipped.

  // The line's value; false without a line or when the read failed (the device reports that).
  bool GetSignal(TVaqIfcSignalType aSignal, int32_t aLevel, TKwaTick32 aTick);
  void SignalSetValue(TVaqIfcSignalType aSignal, bool aOn, TKwaTick32 aTick);
  // The same value on every static line, in list order.
  void StaticSignalSetValue(bool aValue, TKwaTick32 aTick);
  void ResetEmulatedSignal(TVaqIfcSignalType aSignal);
  // Writes the saved value of an output line again.
  void PushSignalValue(TVaqIfcSignalType aSignal);
  void PushStaticLines();
  // Static lines off, then PTT, LIGHT and CONNECT; COS is never written.
  void DownAll(TKwaTick32 aTick);

  // ---- Device state.

  // Opens (aOpen) or closes the line's device; closing closes it for every line that shares it.
  void SignalOpen(TVaqIfcSignalType aSignal, bool aOpen, TKwaTick32 aTick);
  void StaticSignalOpen(bool aOpen, TKwaTick32 aTick);
  // LIGHT, PTT, CONNECT, COS, then the static lines.
  void OpenAll(bool aOpen, TKwaTick32 aTick);
  // Pings the device of each line concerned (a shared device once per line).
  void PingSignal(TVaqIfcSignalType aSignal, TKwaTick32 aTick);
  void PingStaticInterfaces(TKwaTick32 aTick);
  // PTT, COS, LIGHT, CONNECT, then the static lines.
  void PingAll(TKwaTick32 aTick);

  // ---- Queries.

  // The signal has a line with a device.
  bool AssignedSignal(TVaqIfcSignalType aSignal) const;
  // Raises EVaqRadioIfcError "signal \"<name>\" not assigned" unless AssignedSignal.
  void AssignedSignalExc(TVaqIfcSignalType aSignal) const;
  // Each raises as AssignedSignalExc for a signal without a line.
  UStr SignalDeviceNameOpen(TVaqIfcSignalType aSignal) const;
  UStr SignalDeviceNameShow(TVaqIfcSignalType aSignal) const;
  UStr SignalDeviceNameCfg(TVaqIfcSignalType aSignal) const;
  TVaqWireName SignalWireName(TVaqIfcSignalType aSignal) const;
  TVaqRadioIfcType SignalInterfaceType(TVaqIfcSignalType aSignal) const;
  TVaqWireInvertedMode SignalInvertedMode(TVaqIfcSignalType aSignal) const;
  bool SignalIsOpened(TVaqIfcSignalType aSignal) const;
  void SignalInfo(TVaqIfcSignalType aSignal, TVaqSignalInfo& aInfo) const;

  int32_t GetStaticSignalsCount() const;
  // aIndex from 0; an index without a static line raises "signal \"STATIC\" not assigned".
  UStr StaticSignalDeviceNameCfg(int32_t aIndex) const;
  TVaqWireName StaticSignalWireName(int32_t aIndex) const;
  TVaqRadioIfcType StaticSignalInterfaceType(int32_t aIndex) const;
  TVaqWireInvertedMode StaticSignalInvertedMode(int32_t aIndex) const;
  bool StaticSignalIsOpened(int32_t aIndex) const;
  void StaticSignalInfo(int32_t aIndex, TVaqSignalInfo& aInfo) const;

  // ---- Events, given to what is created after they are set: the device events to every device
  // the signaler creates, the saved-signal event to every PTT, COS, LIGHT and CONNECT line.

  const TVaqEventInfo& OnDeviceInfo() const { return f_OnDeviceInfo; }
  void SetOnDeviceInfo(TVaqEventInfo aEvent) { f_OnDeviceInfo = std::move(aEvent); }
  const TVaqEventError& OnDeviceError() const { return f_OnDeviceError; }
  void SetOnDeviceError(TVaqEventError aEvent) { f_OnDeviceError = std::move(aEvent); }
  const TVaqEventSignal& OnSetSavedSignal() const { return f_OnSetSavedSignal; }
  void SetOnSetSavedSignal(TVaqEventSignal aEvent) { f_OnSetSavedSignal = std::move(aEvent); }

  // The pool, for tests that put devices of their own into it.
  TVaqRadioIfcPool& IfcPoolForTest() { return *f_IfcPool; }

 private:
  // The line of a signal, nullptr for none (and for ist_STATIC or a value outside the signals).
  TVaqRadioIfcLine* Line(TVaqIfcSignalType aSignal) const;
  // The line of an assigned signal; raises as AssignedSignalExc otherwise.
  TVaqRadioIfcLine& AssignedLine(TVaqIfcSignalType aSignal) const;
  // The static line at aIndex; raises "signal \"STATIC\" not assigned" otherwise.
  TVaqRadioIfcLine& StaticLine(int32_t aIndex) const;

  // Declared first, so freed last: the lines below borrow its devices.
  std::unique_ptr<TVaqRadioIfcPool> f_IfcPool;
  // One place per signal PTT, COS, LIGHT and CONNECT (owned).
  std::array<std::unique_ptr<TVaqRadioIfcLine>, ist_STATIC> f_SignalLines;
  // The static lines in configuration order (owned).
  std::vector<std::unique_ptr<TVaqRadioIfcLine>> f_StaticSignals;
  TVaqEventInfo f_OnDeviceInfo;
  TVaqEventError f_OnDeviceError;
  TVaqEventSignal f_OnSetSavedSignal;
};
