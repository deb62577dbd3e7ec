/*
 * Tests the signaler that owns the lines for the PTT, COS, LIGHT and CONNECT signals plus a list
 * of static output lines, checking the order of the device operations each whole-radio call makes,
 * the saved-signal event, the wait before a failed device is retried, line replacement, the static
 * list parser and the raising queries. TLogIfc writes every device operation into one log shared
 * by several devices, so a single string list shows the order across devices. SignalerBench puts
 * nine of them into the signaler's pool before any line text is registered, so that texts like
 * "COM:d1:OUT" find these devices. Each test registers its lines, empties the log with TakeLog,
 * makes the call under test, then compares the log and the recorded events.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/signaler.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;
using Strings = std::vector<std::string>;

// A COM device of the tests, put into the signaler's pool under its name so that the line texts
// "COM:<name>:<wire>" find it. Wires: 0 "IN" (read), 1 "OUT" and 2 "AUX" (write), each for one
// line. Every device operation is written to a log that several devices share, with the name.
class TLogIfc : public TVaqRadioIfc {
 public:
  // The type and type name are set after the base constructor so that the pool files the device
  // under COM, and line texts of type COM with this name find it.
  TLogIfc(Strings& aLog, UView aName)
      : TVaqRadioIfc(nullptr, aName, aName, aName), log(aLog), name(UToUtf8(aName)) {
    f_IfcType = rit_COM;
    f_IfcTypeName = u"COM";
  }
  // Closing here, in the derived destructor, lets the logging DeviceClose override still run; a
  // virtual call made from the base destructor would not reach it.
  ~TLogIfc() override { CloseBeforeDestroy(); }

  // A non-zero openCode or pingCode makes open or ping fail with that code; the reopen test sets
  // both to 6.
  int32_t DeviceOpen() override { return Log("open", openCode); }
  int32_t DeviceClose() override { return Log("close", 0); }
  int32_t DevicePing() override { return Log("ping", pingCode); }
  // The text carries the device name and the code: code 6 on d1 gives "d1 code 6", which is what
  // the error events show.
  UStr GetErrorText(int32_t aErrorCode) override {
    return Utf8ToU(name + " code " + std::to_string(aErrorCode));
  }
  int32_t SetWireValue(int32_t aWireIndex, bool aValue) override {
    return Log("set " + Wire(aWireIndex) + "=" + (aValue ? "1" : "0"), 0);
  }
  // The value is written only when the read succeeds, so a failing read leaves the caller's
  // variable as it was.
  int32_t GetWireValue(int32_t aWireIndex, int32_t aLevel, bool& aValue) override {
    if (getCode == 0) aValue = input;
    return Log("get " + Wire(aWireIndex) + " level " + std::to_string(aLevel), getCode);
  }
  void ResetEmulatedSignal(int32_t aWireIdx) override { (void)Log("reset " + Wire(aWireIdx), 0); }
  // Reads the flag that RegisterWire stored for this index.
  TVaqWireInvertedMode GetWireInvertedMode(int32_t aWireIndex) override {
    return inverted[static_cast<size_t>(aWireIndex)] ? wim_INVERTED : wim_NORMAL;
  }
  TVaqWireAccessMode GetWireAccessMode(int32_t aWireIndex) override {
    // Index 0 ("IN") is the only input; 1 and 2 are outputs.
    return aWireIndex == 0 ? wam_READ : wam_WRITE;
  }
  TVaqWireName GetWireActualName(int32_t aWireIndex) override {
    return Utf8ToU(Wire(aWireIndex));
  }
  // Looks for an exact match of the wire name, case included. A taken wire is reported before a
  // wrong direction is: for example "COM:d2:IN" asked for as PTT on a fresh bench gives
  // iwre_WireAccessInvalid, but the same text after a COS line has taken IN gives
  // iwre_WireAlreadyUsed. Any name other than IN, OUT or AUX gives iwre_WireNotFound. The two
  // option strings are ignored.
  TVaqIfcWireRegisterError RegisterWire(TVaqWireAccessMode aAccessMode,
                                        const TVaqWireName& aWireName,
                                        TVaqWireInvertedMode aWireInvertedMode, const UStr&,
                                        const UStr&, int32_t& aIndex) override {
    for (int32_t i = 0; i < 3; ++i) {
      if (Utf8ToU(Wire(i)) != aWireName) continue;
      if (used[static_cast<size_t>(i)]) return iwre_WireAlreadyUsed;
      if (aAccessMode != GetWireAccessMode(i)) return iwre_WireAccessInvalid;
      used[static_cast<size_t>(i)] = true;
      inverted[static_cast<size_t>(i)] = aWireInvertedMode == wim_INVERTED;
      aIndex = i;
      return iwre_OK;
    }
    return iwre_WireNotFound;
  }

  Strings& log;
  std::string name;
  int32_t openCode = 0;
  int32_t pingCode = 0;
  int32_t getCode = 0;
  bool input = false;
  // Set by RegisterWire for each wire it hands out; nothing in this class clears a flag.
  bool used[3] = {};
  bool inverted[3] = {};

 private:
  // Maps indices 0, 1 and 2 to the wire names used in the log and in the line texts.
  static std::string Wire(int32_t aIndex) {
    static const char* const names[] = {"IN", "OUT", "AUX"};
    return names[aIndex];
  }
  // Records "<name> <what>" and returns the given code, so each override logs and answers in a
  // single expression.
  int32_t Log(const std::string& aWhat, int32_t aCode) {
    log.push_back(name + " " + aWhat);
    return aCode;
  }
};

// A signaler with test devices d1..d9 in its pool and its events recorded.
struct SignalerBench {
  // One log for all nine devices, so the order of calls across devices shows in a single list.
  Strings log;
  Strings events;
  std::unique_ptr<TVaqSignaler> sig = std::make_unique<TVaqSignaler>();
  // Raw pointers into devices owned by the signaler's pool; they stay valid only while sig lives.
  std::vector<TLogIfc*> devs;  // d1 at [0]

  SignalerBench() {
    // The devices are registered before any line text, so the factory finds them under "COM|d1" to
    // "COM|d9" instead of creating real serial devices.
    for (int i = 1; i <= 9; ++i)
      devs.push_back(static_cast<TLogIfc*>(sig->IfcPoolForTest().RegisterInterface(
          std::make_unique<TLogIfc>(log, Utf8ToU("d" + std::to_string(i))))));
    for (TLogIfc* d : devs) {
      // The devices exist before the signaler sees them, so their error and info events are set on
      // each one directly.
      d->SetOnError([this](const UStr& t) { events.push_back("error: " + UToUtf8(t)); });
      d->SetOnInfo([this](const UStr& t) { events.push_back("info: " + UToUtf8(t)); });
    }
    // Records each saved-signal event as, for example, "saved PTT=1".
    sig->SetOnSetSavedSignal([this](TVaqIfcSignalType s, bool v) {
      events.push_back("saved " + UToUtf8(VaqIfcSignalTypeNames[s]) + "=" + (v ? "1" : "0"));
    });
  }
  // Takes a 1-based number: Dev(1) is d1.
  TLogIfc& Dev(int aNumber) { return *devs[static_cast<size_t>(aNumber - 1)]; }
  // An ASSERT in a void helper ends only the helper, not the calling test, so a failed
  // registration also shows up in the checks that follow.
  void Register(TVaqIfcSignalType aSignal, const char16_t* aSpec) {
    UStr error;
    ASSERT_TRUE(sig->RegisterSignalInterface(nullptr, nullptr, aSignal, aSpec, error))
        << UToUtf8(error);
  }
  // Every record in the list must carry an empty error, so any refused entry fails the test.
  void RegisterStatic(const char16_t* aList) {
    TVaqIfcErrorList errors;
    sig->RegisterStaticInterfaces(nullptr, nullptr, aList, errors);
    for (const TVaqIfcErrorRec& e : errors) ASSERT_TRUE(e.Error.empty()) << UToUtf8(e.Error);
  }
  // PTT d1, COS d2, LIGHT d3, CONNECT d4, STATIC d5 and d6: one device per line, so that the
  // order of the calls shows in the log.
  void RegisterOnePerDevice() {
    Register(ist_PTT, u"COM:d1:OUT");
    Register(ist_COS, u"COM:d2:IN");
    Register(ist_LIGHT, u"COM:d3:OUT");
    Register(ist_CONNECT, u"COM:d4:OUT");
    RegisterStatic(u"COM:d5:OUT;COM:d6:OUT");
  }
  // Returns the log and leaves it empty, so each check sees only the calls made since the last
  // take.
  Strings TakeLog() { return std::exchange(log, {}); }
  Strings TakeEvents() { return std::exchange(events, {}); }
};

// Gives the message of an EKwaBase raised by the call, or "(nothing raised)" when it returns;
// other exceptions pass through.
template <typename F>
std::string RaisedText(F&& aCall) {
  try {
    aCall();
  } catch (const EKwaBase& e) {
    return UToUtf8(e.Message());
  }
  return "(nothing raised)";
}

// A fixed tick handed to every timed call; the reopen test counts its 3000 ms wait from it.
constexpr TKwaTick32 T = 700000;

}  // namespace

TEST(Signaler, OrdersOfTheWholeRadio) {
  struct TCase {
    const char* what;
    bool openedBefore;
    std::function<void(TVaqSignaler&)> call;
    Strings log;
  };
  // The expected orders as the table fixes them: opening goes LIGHT, PTT, CONNECT, COS, then the
  // static lines; DownAll writes the static lines first, then PTT, LIGHT and CONNECT; pinging
  // follows PTT, COS, LIGHT, CONNECT; unregistering closes PTT, COS, CONNECT, LIGHT.
  const TCase cases[] = {
      {"OpenAll(true)", false, [](TVaqSignaler& s) { s.OpenAll(true, T); },
       {"d3 open", "d1 open", "d4 open", "d2 open", "d5 open", "d6 open"}},
      {"OpenAll(false)", true, [](TVaqSignaler& s) { s.OpenAll(false, T); },
       {"d3 close", "d1 close", "d4 close", "d2 close", "d5 close", "d6 close"}},
      // COS is never written.
      {"DownAll", true, [](TVaqSignaler& s) { s.DownAll(T); },
       {"d5 set OUT=0", "d6 set OUT=0", "d1 set OUT=0", "d3 set OUT=0", "d4 set OUT=0"}},
      {"PingAll", true, [](TVaqSignaler& s) { s.PingAll(T); },
       {"d1 ping", "d2 ping", "d3 ping", "d4 ping", "d5 ping", "d6 ping"}},
      // Each device closes when its last line goes.
      {"UnregisterAll", true, [](TVaqSignaler& s) { s.UnregisterAll(); },
       {"d1 close", "d2 close", "d4 close", "d3 close", "d5 close", "d6 close"}},
      {"StaticSignalSetValue", true, [](TVaqSignaler& s) { s.StaticSignalSetValue(true, T); },
       {"d5 set OUT=1", "d6 set OUT=1"}},
      {"StaticSignalOpen(false)", true, [](TVaqSignaler& s) { s.StaticSignalOpen(false, T); },
       {"d5 close", "d6 close"}},
      {"PingStaticInterfaces", true, [](TVaqSignaler& s) { s.PingStaticInterfaces(T); },
       {"d5 ping", "d6 ping"}},
      // Lines never set write nothing again.
      {"PushSignalValue and PushStaticLines unset", true,
       [](TVaqSignaler& s) {
         // None of these signals was ever given a value, so no push writes anything, and COS,
         // being an input, is never written.
         for (TVaqIfcSignalType sig : {ist_PTT, ist_COS, ist_LIGHT, ist_CONNECT})
           s.PushSignalValue(sig);
         s.PushStaticLines();
       },
       {}},
      {"ResetEmulatedSignal(COS)", true, [](TVaqSignaler& s) { s.ResetEmulatedSignal(ist_COS); },
       {"d2 reset IN"}},
      {"GetSignal(COS)", true,
       [](TVaqSignaler& s) { EXPECT_FALSE(s.GetSignal(ist_COS, 77, T)); },
       {"d2 get IN level 77"}},
      {"signals without a line", true,
       [](TVaqSignaler& s) {
         // Once PTT has no line, every PTT call below does nothing, and STATIC is never reached
         // through the single-signal calls; both reads give false.
         s.UnRegisterSignalInterface(ist_PTT);  // closes d1
         s.SignalSetValue(ist_PTT, true, T);
         s.SignalSetValue(ist_STATIC, true, T);
         s.PingSignal(ist_PTT, T);
         s.SignalOpen(ist_PTT, true, T);
         s.PushSignalValue(ist_PTT);
         s.ResetEmulatedSignal(ist_PTT);
         EXPECT_FALSE(s.GetSignal(ist_PTT, 0, T));
         EXPECT_FALSE(s.GetSignal(ist_STATIC, 0, T));
       },
       {"d1 close"}},
  };
  // Each case runs on a fresh bench, so the logs and the wire flags of the cases never mix.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    SignalerBench b;
    b.RegisterOnePerDevice();
    if (c.openedBefore) b.sig->OpenAll(true, T);
    // Drops the log of the registration and of the opening, leaving only what the call under test
    // did.
    b.TakeLog();
    c.call(*b.sig);
    EXPECT_EQ(b.TakeLog(), c.log);
    // All codes are zero, so no case may raise an error or info event.
    EXPECT_TRUE(b.events.empty());
  }
}

TEST(Signaler, ValuesPushesAndTheSavedSignalEvent) {
  SignalerBench b;
  b.RegisterOnePerDevice();
  b.sig->SignalSetValue(ist_PTT, true, T);
  b.sig->SignalSetValue(ist_LIGHT, false, T);
  b.sig->StaticSignalSetValue(true, T);
  // Drops whatever the settings themselves wrote; only the read and the pushes below are compared.
  b.TakeLog();
  b.Dev(2).input = true;
  // Nothing opened d2 before, so this first read opens it first, as the log below shows with "d2
  // open" ahead of "d2 get IN level 5".
  EXPECT_TRUE(b.sig->GetSignal(ist_COS, 5, T));
  b.sig->PushSignalValue(ist_PTT);
  b.sig->PushSignalValue(ist_LIGHT);
  b.sig->PushSignalValue(ist_CONNECT);  // never set
  b.sig->PushSignalValue(ist_COS);      // an input
  b.sig->PushStaticLines();
  EXPECT_EQ(b.TakeLog(), (Strings{"d2 open", "d2 get IN level 5", "d1 set OUT=1",
                                  "d3 set OUT=0", "d5 set OUT=1", "d6 set OUT=1"}));
  // The event is the signaler's for its four signals; static lines have none.
  EXPECT_EQ(b.TakeEvents(), (Strings{"saved PTT=1", "saved LIGHT=0"}));
}

TEST(Signaler, SharedDeviceIsPingedOncePerLine) {
  SignalerBench b;
  b.Register(ist_PTT, u"COM:d1:OUT");
  b.Register(ist_LIGHT, u"COM:d1:AUX");
  b.Register(ist_COS, u"COM:d1:IN");
  b.sig->OpenAll(true, T);
  // Three lines on d1 open the device only once.
  EXPECT_EQ(b.TakeLog(), Strings{"d1 open"});
  b.sig->PingAll(T);
  // The ping goes once per line, so a device that carries three lines is pinged three times.
  EXPECT_EQ(b.TakeLog(), (Strings{"d1 ping", "d1 ping", "d1 ping"}));
  // Freeing lines leaves the device opened until the last one goes.
  b.sig->UnRegisterSignalInterface(ist_PTT);
  b.sig->UnRegisterSignalInterface(ist_LIGHT);
  EXPECT_TRUE(b.log.empty());
  b.sig->UnRegisterSignalInterface(ist_COS);
  EXPECT_EQ(b.TakeLog(), Strings{"d1 close"});
}

TEST(Signaler, DeviceThatFailsWaitsForItsReopen) {
  // A device that stops answering is closed for reopening; until 3000 ms have passed no line
  // operation or ping touches it, however often the manager calls.
  SignalerBench b;
  b.Register(ist_PTT, u"COM:d1:OUT");
  b.Register(ist_COS, u"COM:d1:IN");
  b.sig->OpenAll(true, T);
  b.TakeLog();
  // A failing ping closes d1 for reopening; openCode makes the later reopen attempt fail as well.
  b.Dev(1).pingCode = 6;
  b.Dev(1).openCode = 6;
  b.sig->PingAll(T);
  EXPECT_EQ(b.TakeLog(), (Strings{"d1 ping", "d1 close"}));
  EXPECT_EQ(b.TakeEvents(), Strings{"error: d1 code 6"});
  // Ticks from T to T + 2900 in steps of 100, thirty rounds, all still inside the 3000 ms wait, so
  // nothing may be logged or reported.
  for (TKwaTick32 tick = T; tick < T + 3000; tick += 100) {
    b.sig->PingAll(tick);
    EXPECT_FALSE(b.sig->GetSignal(ist_COS, 0, tick));
    b.sig->SignalSetValue(ist_PTT, true, tick);
    b.sig->OpenAll(true, tick);
  }
  EXPECT_TRUE(b.log.empty());
  EXPECT_TRUE(b.events.empty());
  // One try after the wait (the first line operation that comes), then the wait again.
  b.sig->PingAll(T + 3000);
  b.sig->PingAll(T + 3000);
  EXPECT_EQ(b.TakeLog(), Strings{"d1 open"});
  EXPECT_EQ(b.TakeEvents(), Strings{"error: OPEN DEVICE: d1: d1 code 6"});
  // Back: reopened, the saved PTT value written again.
  b.Dev(1).openCode = 0;
  b.Dev(1).pingCode = 0;
  // T + 6000 is 3000 ms after the failed try. The PTT value asked for during the wait is written
  // once the device reopens, and only then does the saved-signal event report it.
  b.sig->PingAll(T + 6000);
  EXPECT_EQ(b.TakeLog(), (Strings{"d1 open", "d1 set OUT=1", "d1 ping"}));
  EXPECT_EQ(b.TakeEvents(),
            (Strings{"info: Device is successfully reopened: d1", "saved PTT=1"}));
}

TEST(Signaler, ReRegisteringReplacesTheLineAndClosesItsDevice) {
  SignalerBench b;
  b.Register(ist_COS, u"COM:d1:IN");
  b.Register(ist_PTT, u"COM:d2:OUT");
  b.sig->OpenAll(true, T);
  b.TakeLog();
  // d1 has no other line: it closes.
  b.Register(ist_COS, u"COM:d3:IN");
  EXPECT_EQ(b.TakeLog(), Strings{"d1 close"});
  EXPECT_EQ(b.sig->SignalDeviceNameOpen(ist_COS), u"d3");
  // Registering a line does not open its device, so the new COS line on d3 reads as not opened.
  EXPECT_FALSE(b.sig->SignalIsOpened(ist_COS));
  // A new line on the device of the old one: the device stays opened.
  b.Register(ist_PTT, u"COM:d2:AUX");
  EXPECT_TRUE(b.log.empty());
  // The replacing PTT line takes AUX on d2, which the earlier OpenAll had already opened.
  EXPECT_EQ(b.sig->SignalWireName(ist_PTT), u"AUX");
  EXPECT_TRUE(b.sig->SignalIsOpened(ist_PTT));
}

TEST(Signaler, FailingRegistrationKeepsTheOldLine) {
  SignalerBench b;
  b.Register(ist_PTT, u"COM:d1:OUT");
  const int devices = b.sig->IfcPoolForTest().Count();
  // A wire error: false, the text, the old line kept, the new device left in the pool.
  UStr error;
  // VOX offers no output, so the line is refused with the text, yet the VOX device created for it
  // stays in the pool.
  EXPECT_FALSE(b.sig->RegisterSignalInterface(nullptr, nullptr, ist_PTT, u"VOX:300", error));
  EXPECT_EQ(UToUtf8(error),
            "WRITE: wire \"VOX:300::NORMAL\": Invalid access to wire on the device");
  EXPECT_EQ(b.sig->SignalDeviceNameOpen(ist_PTT), u"d1");
  EXPECT_EQ(b.sig->IfcPoolForTest().Count(), devices + 1);
  EXPECT_NE(b.sig->IfcPoolForTest().FindInterface(rit_VOX, u"300"), nullptr);
  // A line-text error raises and changes nothing.
  error = u"before";
  // The line text fails to parse before any lookup, so the error argument and the pool stay as
  // they were.
  EXPECT_EQ(RaisedText([&] {
              (void)b.sig->RegisterSignalInterface(nullptr, nullptr, ist_PTT, u"XYZ:1", error);
            }),
            "Invalid radio interface type: \"XYZ\"");
  EXPECT_EQ(error, u"before");
  EXPECT_EQ(b.sig->SignalDeviceNameOpen(ist_PTT), u"d1");
  EXPECT_EQ(b.sig->IfcPoolForTest().Count(), devices + 1);
  // STATIC has no line of its own.
  EXPECT_EQ(RaisedText([&] {
              (void)b.sig->RegisterSignalInterface(nullptr, nullptr, ist_STATIC, u"COM:d2:OUT",
                                                   error);
            }),
            "signal \"STATIC\" has no line of its own");
  EXPECT_EQ(b.sig->GetStaticSignalsCount(), 0);
  // d1 was never opened in this test, and nothing here opened or closed it.
  EXPECT_TRUE(b.log.empty());
}

TEST(Signaler, CtrlLineRegisteredTwice) {
  // The second "CTRL" line text finds the device of the first: no second device, no duplicate
  // error; its one wire is taken.
  SignalerBench b;
  UStr error;
  ASSERT_TRUE(b.sig->RegisterSignalInterface(nullptr, nullptr, ist_COS, u"CTRL:-", error));
  const int devices = b.sig->IfcPoolForTest().Count();
  // The same text finds the device of the first line under the CTRL key, so the pool does not
  // grow; the one wire is refused as already used.
  EXPECT_FALSE(b.sig->RegisterSignalInterface(nullptr, nullptr, ist_COS, u"CTRL:-", error));
  EXPECT_EQ(UToUtf8(error), "READ: wire \"CTRL:-::NORMAL\": Wire already used on the device");
  EXPECT_EQ(b.sig->IfcPoolForTest().Count(), devices);
  EXPECT_EQ(b.sig->SignalInterfaceType(ist_COS), rit_CTRL);
}

TEST(Signaler, StaticList) {
  SignalerBench b;
  TVaqIfcErrorList errors{{u"stale", u"stale"}};
  // Entries split on ';'; blank entries such as " " and "  " and the empty one are skipped; "\;"
  // keeps a semicolon inside the device name.
  b.sig->RegisterStaticInterfaces(nullptr, nullptr,
                                  u"COM:COM1:DTR; ;FILE:/tmp/x\\;y;COM:COM1:CTS;;  ", errors);
  ASSERT_EQ(b.sig->GetStaticSignalsCount(), 2);
  EXPECT_EQ(b.sig->StaticSignalDeviceNameCfg(0), u"COM1");
  EXPECT_EQ(b.sig->StaticSignalWireName(0), u"DTR");
  EXPECT_EQ(b.sig->StaticSignalInterfaceType(0), rit_COM);
  EXPECT_EQ(b.sig->StaticSignalDeviceNameCfg(1), u"/tmp/x;y");
  EXPECT_EQ(b.sig->StaticSignalInterfaceType(1), rit_FILE);
  EXPECT_EQ(b.sig->StaticSignalInvertedMode(1), wim_NORMAL);
  EXPECT_FALSE(b.sig->StaticSignalIsOpened(1));
  // One record per entry that is not blank, as configured; an input wire gets no line.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].Cfg, u"COM:COM1:DTR");
  EXPECT_EQ(errors[0].Error, u"");
  EXPECT_EQ(errors[1].Cfg, u"FILE:/tmp/x\\;y");
  EXPECT_EQ(errors[1].Error, u"");
  EXPECT_EQ(errors[2].Cfg, u"COM:COM1:CTS");
  EXPECT_EQ(UToUtf8(errors[2].Error),
            "WRITE: wire \"COM:COM1:CTS:NORMAL\": Invalid access to wire on the device");

  // A further list is appended to the lines there are; a line-text error in its third entry stops
  // it there, the entries before it registered.
  EXPECT_EQ(RaisedText([&] {
              b.sig->RegisterStaticInterfaces(nullptr, nullptr,
                                              u"COM:d1:OUT;COM:d2:OUT;XYZ:1;COM:d3:OUT", errors);
            }),
            "Invalid radio interface type: \"XYZ\"");
  // Two lines from the first list plus d1 and d2 from this one; the entry after "XYZ:1" never
  // reaches the device, so d3 has no line.
  EXPECT_EQ(b.sig->GetStaticSignalsCount(), 4);
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(b.sig->StaticSignalDeviceNameCfg(3), u"d2");
  EXPECT_EQ(b.Dev(3).LinesCount(), 0);
  b.sig->UnregisterStaticInterfaces();
  EXPECT_EQ(b.sig->GetStaticSignalsCount(), 0);
}

TEST(Signaler, QueriesOnSignalsWithoutALineRaise) {
  SignalerBench b;
  b.Register(ist_PTT, u"COM:d1:OUT");
  TVaqSignalInfo info;
  const std::vector<std::pair<const char*, std::function<void()>>> cos = {
      {"AssignedSignalExc", [&] { b.sig->AssignedSignalExc(ist_COS); }},
      {"SignalDeviceNameOpen", [&] { (void)b.sig->SignalDeviceNameOpen(ist_COS); }},
      {"SignalDeviceNameShow", [&] { (void)b.sig->SignalDeviceNameShow(ist_COS); }},
      {"SignalDeviceNameCfg", [&] { (void)b.sig->SignalDeviceNameCfg(ist_COS); }},
      {"SignalWireName", [&] { (void)b.sig->SignalWireName(ist_COS); }},
      {"SignalInterfaceType", [&] { (void)b.sig->SignalInterfaceType(ist_COS); }},
      {"SignalInvertedMode", [&] { (void)b.sig->SignalInvertedMode(ist_COS); }},
      {"SignalIsOpened", [&] { (void)b.sig->SignalIsOpened(ist_COS); }},
      {"SignalInfo", [&] { b.sig->SignalInfo(ist_COS, info); }},
  };
  for (const auto& [what, call] : cos)
    EXPECT_EQ(RaisedText(call), "signal \"COS\" not assigned") << what;
  EXPECT_EQ(RaisedText([&] { b.sig->SignalInfo(ist_STATIC, info); }),
            "signal \"STATIC\" not assigned");
  // No static line exists, so index 0 raises just as the out-of-range indices -1 and 1 do.
  for (int32_t index : {0, -1, 1}) {
    const std::vector<std::function<void()>> statics = {
        [&] { (void)b.sig->StaticSignalDeviceNameCfg(index); },
        [&] { (void)b.sig->StaticSignalWireName(index); },
        [&] { (void)b.sig->StaticSignalInterfaceType(index); },
        [&] { (void)b.sig->StaticSignalInvertedMode(index); },
        [&] { (void)b.sig->StaticSignalIsOpened(index); },
        [&] { b.sig->StaticSignalInfo(index, info); },
    };
    for (const auto& call : statics)
      EXPECT_EQ(RaisedText(call), "signal \"STATIC\" not assigned") << index;
  }
  // An assigned signal answers.
  EXPECT_TRUE(b.sig->AssignedSignal(ist_PTT));
  EXPECT_FALSE(b.sig->AssignedSignal(ist_COS));
  EXPECT_FALSE(b.sig->AssignedSignal(ist_STATIC));
  b.sig->SignalInfo(ist_PTT, info);
  EXPECT_EQ(info.IfcType, rit_COM);
  EXPECT_EQ(info.DeviceNameOpen, u"d1");
  EXPECT_EQ(info.WireName, u"OUT");
  EXPECT_EQ(info.WireInvertedMode, wim_NORMAL);
  // Registration alone leaves the device closed.
  EXPECT_FALSE(info.Opened);
}

TEST(Signaler, DeviceEventsReachTheDevicesItCreates) {
  TVaqSignaler sig;
  Strings events;
  sig.SetOnDeviceError([&](const UStr& t) { events.push_back("error: " + UToUtf8(t)); });
  sig.SetOnDeviceInfo([&](const UStr& t) { events.push_back("info: " + UToUtf8(t)); });
  UStr error;
  // The device events set on the signaler before registration reach the VOX device it creates; the
  // threshold "-5" fails on open.
  ASSERT_TRUE(sig.RegisterSignalInterface(nullptr, nullptr, ist_COS, u"VOX:-5", error));
  sig.OpenAll(true, T);
  ASSERT_EQ(events.size(), 1u);
  // Only the prefix is checked, since the rest is the device's own error text.
  EXPECT_EQ(events[0].rfind("error: OPEN DEVICE: -5: ", 0), 0u) << events[0];
}

TEST(Signaler, FileLinesOnRealFiles) {
  TempDir dir;
  const std::string ptt = dir / "ptt", light = dir / "light", st1 = dir / "st1",
                    st2 = dir / "st2", cos = dir / "cos";
  auto sig = std::make_unique<TVaqSignaler>();
  UStr error;
  ASSERT_TRUE(sig->RegisterSignalInterface(nullptr, nullptr, ist_PTT, Utf8ToU("FILE:" + ptt),
                                           error));
  ASSERT_TRUE(sig->RegisterSignalInterface(nullptr, nullptr, ist_LIGHT,
                                           Utf8ToU("FILE:" + light + "::INVERTED"), error));
  ASSERT_TRUE(sig->RegisterSignalInterface(nullptr, nullptr, ist_COS, Utf8ToU("FILE:" + cos),
                                           error));
  TVaqIfcErrorList errors;
  sig->RegisterStaticInterfaces(nullptr, nullptr,
                                Utf8ToU("FILE:" + st1 + "; FILE:" + st2 + "::inv"), errors);
  ASSERT_EQ(sig->GetStaticSignalsCount(), 2);
  // Registering creates no file, even for an inverted output.
  EXPECT_FALSE(fs::exists(light));

  // Opening: the inverted outputs are created (their "off").
  sig->OpenAll(true, T);
  EXPECT_FALSE(fs::exists(ptt));
  EXPECT_TRUE(fs::exists(light));
  EXPECT_FALSE(fs::exists(st1));
  EXPECT_TRUE(fs::exists(st2));
  EXPECT_TRUE(sig->SignalIsOpened(ist_LIGHT));

  // The radio mode on: everything keyed.
  sig->SignalSetValue(ist_PTT, true, T);
  sig->SignalSetValue(ist_LIGHT, true, T);
  sig->StaticSignalSetValue(true, T);
  EXPECT_TRUE(fs::exists(ptt));
  EXPECT_FALSE(fs::exists(light));
  EXPECT_TRUE(fs::exists(st1));
  EXPECT_FALSE(fs::exists(st2));

  // The carrier is the existence of its file.
  EXPECT_FALSE(sig->GetSignal(ist_COS, 0, T));
  { std::ofstream(cos) << ""; }
  EXPECT_TRUE(sig->GetSignal(ist_COS, 0, T));

  // Down: every output released, the COS file untouched.
  sig->DownAll(T);
  EXPECT_FALSE(fs::exists(ptt));
  EXPECT_TRUE(fs::exists(light));
  EXPECT_FALSE(fs::exists(st1));
  EXPECT_TRUE(fs::exists(st2));
  EXPECT_TRUE(fs::exists(cos));

  // Keyed again, then the signaler goes: closing leaves every output released too.
  sig->SignalSetValue(ist_PTT, true, T);
  sig->SignalSetValue(ist_LIGHT, true, T);
  sig->StaticSignalSetValue(true, T);
  // Destroying the signaler closes every device, which leaves each output in its released state:
  // the normal files are removed and the inverted ones stay.
  sig.reset();
  EXPECT_FALSE(fs::exists(ptt));
  EXPECT_TRUE(fs::exists(light));
  EXPECT_FALSE(fs::exists(st1));
  EXPECT_TRUE(fs::exists(st2));
  EXPECT_TRUE(fs::exists(cos));
}
