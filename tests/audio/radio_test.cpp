#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/radio.hpp"

namespace {

// A small device with three wires: 0 "IN" (read), 1 "OUT" (write), 2 "AUX" (write). Every call
// of a device operation is written to a shared log; the result codes are set by the test. Its
// error text depends on a state that DeviceClose clears (as a device that keeps the text of its
// last failure would), so the order "text first, then close" shows in the reports.
class TTestRadioIfc : public TVaqRadioIfc {
 public:
  TTestRadioIfc(std::vector<std::string>& aLog, UView aName = u"dev0")
      : TVaqRadioIfc(nullptr, u"cfg:" + UStr(aName), aName, u"show:" + UStr(aName)), log(aLog) {
    f_IfcType = rit_FILE;
    f_IfcTypeName = u"TEST";
  }
  ~TTestRadioIfc() override { CloseBeforeDestroy(); }

  int32_t DeviceOpen() override {
    log.push_back("open");
    return openCode;
  }
  int32_t DeviceClose() override {
    log.push_back("close");
    lastFailure.clear();
    return closeCode;
  }
  int32_t DevicePing() override {
    log.push_back("ping");
    if (pingCode != 0) lastFailure = "ping failed";
    return pingCode;
  }
  UStr GetErrorText(int32_t aErrorCode) override {
    std::string t = "code " + std::to_string(aErrorCode);
    if (!lastFailure.empty()) t += " (" + lastFailure + ")";
    return Utf8ToU(t);
  }
  int32_t SetWireValue(int32_t aWireIndex, bool aValue) override {
    log.push_back("set " + std::to_string(aWireIndex) + "=" + (aValue ? "1" : "0"));
    if (setCode != 0) lastFailure = "write failed";
    return setCode;
  }
  int32_t GetWireValue(int32_t aWireIndex, int32_t aLevel, bool& aValue) override {
    log.push_back("get " + std::to_string(aWireIndex) + " level " + std::to_string(aLevel));
    if (getCode != 0) {
      lastFailure = "read failed";
      return getCode;
    }
    aValue = inputValue;
    return 0;
  }
  void ResetEmulatedSignal(int32_t aWireIdx) override {
    log.push_back("reset " + std::to_string(aWireIdx));
  }
  TVaqWireInvertedMode GetWireInvertedMode(int32_t aWireIndex) override {
    return aWireIndex == 2 ? wim_INVERTED : wim_NORMAL;
  }
  TVaqWireAccessMode GetWireAccessMode(int32_t aWireIndex) override {
    return aWireIndex == 0 ? wam_READ : wam_WRITE;
  }
  TVaqWireName GetWireActualName(int32_t aWireIndex) override {
    static const char16_t* const names[] = {u"IN", u"OUT", u"AUX"};
    return names[aWireIndex];
  }
  TVaqIfcWireRegisterError RegisterWire(TVaqWireAccessMode, const TVaqWireName&,
                                        TVaqWireInvertedMode, const UStr&, const UStr&,
                                        int32_t& aIndex) override {
    aIndex = 0;
    return iwre_NotImplemented;
  }

  TVaqRadioIfcStatus Status() const { return f_Status; }

  std::vector<std::string>& log;
  int32_t openCode = 0;
  int32_t closeCode = 0;
  int32_t pingCode = 0;
  int32_t setCode = 0;
  int32_t getCode = 0;
  bool inputValue = false;
  std::string lastFailure;
};

// A device with its events recorded (errors and infos in one list, in order).
struct Bench {
  std::vector<std::string> log;
  std::vector<std::string> events;
  std::unique_ptr<TTestRadioIfc> dev;

  explicit Bench(int32_t openCode = 0) : dev(std::make_unique<TTestRadioIfc>(log)) {
    dev->openCode = openCode;
    dev->SetOnError([this](const UStr& t) { events.push_back("error: " + UToUtf8(t)); });
    dev->SetOnInfo([this](const UStr& t) { events.push_back("info: " + UToUtf8(t)); });
  }
  std::vector<std::string> TakeLog() { return std::exchange(log, {}); }
  std::vector<std::string> TakeEvents() { return std::exchange(events, {}); }
};

using Strings = std::vector<std::string>;

constexpr TKwaTick32 T = 1000000;

}  // namespace

TEST(RadioIfc, CreatedClosedWithItsNames) {
  Bench b;
  EXPECT_EQ(b.dev->Status(), ris_CLOSED);
  EXPECT_FALSE(b.dev->IsActive());
  EXPECT_EQ(b.dev->LinesCount(), 0);
  EXPECT_EQ(b.dev->LastErrorCode(), 0);
  EXPECT_EQ(b.dev->DeviceNameCfg(), u"cfg:dev0");
  EXPECT_EQ(b.dev->DeviceNameOpen(), u"dev0");
  EXPECT_EQ(b.dev->DeviceNameShow(), u"show:dev0");
  EXPECT_EQ(b.dev->IfcType(), rit_FILE);
  EXPECT_EQ(b.dev->IfcTypeName(), u"TEST");
  EXPECT_TRUE(b.log.empty());
}

TEST(RadioIfc, BaseGivesNoWires) {
  Bench b;
  TVaqIfcWires wires = {{u"X", kVaqWireReadable}};
  b.dev->GetWiresList(wires);
  EXPECT_TRUE(wires.empty());
  wires = {{u"X", kVaqWireWritable}};
  b.dev->GetWiresListShow(wires);
  EXPECT_TRUE(wires.empty());
}

TEST(RadioIfc, ClosedDeviceOpensAtOnceWhateverTheTick) {
  // A device that was never opened does not wait for anything, also with a tick far from the
  // one it was created at (both directions of the 32-bit circle).
  for (TKwaTick32 tick : {TKwaTick32{0}, GetTick(), GetTick() + 1, GetTick() - 1, 0xFFFFFFFFu}) {
    Bench b;
    EXPECT_TRUE(b.dev->CheckOpen(tick));
    EXPECT_EQ(b.dev->Status(), ris_OPENED);
    EXPECT_EQ(b.TakeLog(), Strings{"open"});
    EXPECT_TRUE(b.dev->CheckOpen(tick));  // opened: nothing more
    EXPECT_TRUE(b.log.empty());
    EXPECT_TRUE(b.events.empty());
  }
}

TEST(RadioIfc, FailedOpenIsRetriedOnlyAfter3000Ms) {
  // Also across the wrap of the tick.
  for (TKwaTick32 t0 : {T, 0xFFFFF000u, 0xFFFFFFFFu}) {
    Bench b(5);
    EXPECT_FALSE(b.dev->CheckOpen(t0));
    EXPECT_EQ(b.dev->Status(), ris_CLOSED_FOR_REOPEN);
    EXPECT_EQ(b.dev->LastErrorCode(), 5);
    EXPECT_EQ(b.TakeLog(), Strings{"open"});
    EXPECT_EQ(b.TakeEvents(), Strings{"error: OPEN DEVICE: dev0: code 5"});

    b.dev->openCode = 0;
    for (uint32_t dt : {0u, 1u, 1500u, 2999u}) {
      EXPECT_FALSE(b.dev->CheckOpen(t0 + dt)) << dt;
      b.dev->PingDeviceOK(t0 + dt);
    }
    EXPECT_TRUE(b.log.empty());
    EXPECT_EQ(b.dev->Status(), ris_CLOSED_FOR_REOPEN);

    EXPECT_TRUE(b.dev->CheckOpen(t0 + 3000));
    EXPECT_EQ(b.TakeLog(), Strings{"open"});
    EXPECT_EQ(b.dev->LastErrorCode(), 0);
    EXPECT_EQ(b.TakeEvents(), Strings{"info: Device is successfully reopened: dev0"});
  }
}

TEST(RadioIfc, EachFailedReopenRestartsTheWait) {
  Bench b(7);
  b.dev->CheckOpen(T);
  b.dev->PingDeviceOK(T + 3000);  // a ping retries a device closed for reopening
  EXPECT_EQ(b.TakeLog(), (Strings{"open", "open"}));
  EXPECT_EQ(b.TakeEvents(),
            (Strings{"error: OPEN DEVICE: dev0: code 7", "error: OPEN DEVICE: dev0: code 7"}));
  b.dev->openCode = 0;
  b.dev->PingDeviceOK(T + 5999);
  EXPECT_TRUE(b.log.empty());
  b.dev->PingDeviceOK(T + 6000);
  // Reopened by the ping, and the ping itself is not sent in the same call.
  EXPECT_EQ(b.TakeLog(), Strings{"open"});
  EXPECT_TRUE(b.dev->IsActive());
}

TEST(RadioIfc, ReopenWritesTheSavedOutputsAgain) {
  Bench b(3);
  std::vector<std::string> saved;
  auto onSaved = [&saved](TVaqIfcSignalType s, bool v) {
    saved.push_back(UToUtf8(VaqIfcSignalTypeNames[s]) + (v ? "=1" : "=0"));
  };
  TVaqRadioIfcLine cos(ist_COS, b.dev.get(), 0);       // input: never written again
  TVaqRadioIfcLine light(ist_LIGHT, b.dev.get(), 2);   // output, never set
  TVaqRadioIfcLine ptt(ist_PTT, b.dev.get(), 1);       // output, set on
  TVaqRadioIfcLine stat(ist_STATIC, b.dev.get(), 2);   // output, set off
  for (auto* l : {&cos, &light, &ptt, &stat}) l->SetOnSetSavedSignal(onSaved);
  EXPECT_EQ(b.dev->LinesCount(), 4);

  // The device cannot be opened: the values are remembered, nothing is written, the result is 0.
  EXPECT_EQ(ptt.SetLineValue(true, T), 0);
  EXPECT_EQ(stat.SetLineValue(false, T + 10), 0);
  bool v = true;
  EXPECT_EQ(cos.GetLineValue(100, v, T + 20), 0);
  EXPECT_FALSE(v);
  EXPECT_TRUE(ptt.OutValue());
  EXPECT_FALSE(stat.OutValue());
  EXPECT_EQ(b.TakeLog(), Strings{"open"});  // the first failure at T starts the wait
  EXPECT_EQ(b.TakeEvents(), Strings{"error: OPEN DEVICE: dev0: code 3"});

  b.dev->openCode = 0;
  b.dev->PingDeviceOK(T + 2999);
  EXPECT_TRUE(b.log.empty());
  cos.PingLine(T + 3000);
  EXPECT_EQ(b.TakeLog(), (Strings{"open", "set 1=1", "set 2=0"}));
  EXPECT_EQ(b.TakeEvents(), Strings{"info: Device is successfully reopened: dev0"});
  EXPECT_EQ(saved, (Strings{"PTT=1", "STATIC=0"}));
}

TEST(RadioIfc, SavedValueIsWrittenWhateverTheDeviceStatus) {
  Bench b(9);
  std::vector<std::string> saved;
  TVaqRadioIfcLine ptt(ist_PTT, b.dev.get(), 1);
  TVaqRadioIfcLine cos(ist_COS, b.dev.get(), 0);
  ptt.SetOnSetSavedSignal([&saved](TVaqIfcSignalType s, bool v) {
    saved.push_back(UToUtf8(VaqIfcSignalTypeNames[s]) + (v ? "=1" : "=0"));
  });

  // Never set: nothing.
  ptt.DoSetSavedSignal();
  EXPECT_TRUE(b.log.empty());
  EXPECT_TRUE(saved.empty());

  EXPECT_EQ(ptt.SetLineValue(true, T), 0);  // open fails: closed for reopening, nothing written
  b.TakeLog();
  b.TakeEvents();
  ASSERT_EQ(b.dev->Status(), ris_CLOSED_FOR_REOPEN);

  // A failing write is not examined: no report, no change of state.
  b.dev->setCode = 4;
  ptt.DoSetSavedSignal();
  EXPECT_EQ(b.TakeLog(), Strings{"set 1=1"});
  EXPECT_TRUE(b.events.empty());
  EXPECT_EQ(saved, Strings{"PTT=1"});
  EXPECT_EQ(b.dev->Status(), ris_CLOSED_FOR_REOPEN);

  // An input line never writes, also after a read.
  bool v = false;
  EXPECT_EQ(cos.GetLineValue(0, v, T + 1), 0);
  cos.DoSetSavedSignal();
  EXPECT_TRUE(b.log.empty());
}

TEST(RadioIfc, WriteErrorClosesForReopenAndReports) {
  Bench b;
  TVaqRadioIfcLine ptt(ist_PTT, b.dev.get(), 1);
  EXPECT_EQ(ptt.SetLineValue(true, T), 0);
  EXPECT_EQ(b.TakeLog(), (Strings{"open", "set 1=1"}));

  b.dev->setCode = 12;
  EXPECT_EQ(ptt.SetLineValue(false, T + 100), 12);
  EXPECT_FALSE(ptt.OutValue());
  EXPECT_EQ(b.TakeLog(), (Strings{"set 1=0", "close"}));
  // The text was taken before the device was closed.
  EXPECT_EQ(b.TakeEvents(), Strings{"error: Setting value for wire OUT: code 12 (write failed)"});
  EXPECT_EQ(b.dev->Status(), ris_CLOSED_FOR_REOPEN);
  EXPECT_EQ(b.dev->LastErrorCode(), 0);  // the open result, untouched by a write error

  // The failure time is that of the write: nothing until T + 3100.
  b.dev->setCode = 0;
  EXPECT_EQ(ptt.SetLineValue(true, T + 3099), 0);
  EXPECT_TRUE(b.log.empty());
  EXPECT_TRUE(ptt.OutValue());
  EXPECT_EQ(ptt.OpenLine(T + 3100), 0);
  // The reopen writes the saved value; the line's own value follows on its next write.
  EXPECT_EQ(b.TakeLog(), (Strings{"open", "set 1=1"}));
}

TEST(RadioIfc, ReadValuesAndReadErrors) {
  Bench b;
  TVaqRadioIfcLine cos(ist_COS, b.dev.get(), 0);
  b.dev->inputValue = true;
  bool v = false;
  EXPECT_EQ(cos.GetLineValue(1234, v, T), 0);
  EXPECT_TRUE(v);
  EXPECT_EQ(b.TakeLog(), (Strings{"open", "get 0 level 1234"}));

  b.dev->getCode = -1;
  EXPECT_EQ(cos.GetLineValue(5, v, T + 1), -1);
  EXPECT_EQ(b.TakeLog(), (Strings{"get 0 level 5", "close"}));
  EXPECT_EQ(b.TakeEvents(), Strings{"error: Getting value for wire IN: code -1 (read failed)"});
  EXPECT_FALSE(cos.IsActive());

  // Closed for reopening: reads give off with result 0 until the wait is over.
  b.dev->getCode = 0;
  v = true;
  EXPECT_EQ(cos.GetLineValue(5, v, T + 3000), 0);
  EXPECT_FALSE(v);
  EXPECT_TRUE(b.log.empty());
  EXPECT_EQ(cos.GetLineValue(5, v, T + 3001), 0);
  EXPECT_TRUE(v);
  EXPECT_EQ(b.TakeLog(), (Strings{"open", "get 0 level 5"}));
}

TEST(RadioIfc, PingFailureReportsAndClosesForReopen) {
  Bench b;
  b.dev->Open(T);
  b.dev->PingDeviceOK(T + 1);
  EXPECT_EQ(b.TakeLog(), (Strings{"open", "ping"}));
  EXPECT_TRUE(b.events.empty());

  b.dev->pingCode = 8;
  b.dev->PingDeviceOK(T + 2);
  EXPECT_EQ(b.TakeLog(), (Strings{"ping", "close"}));
  EXPECT_EQ(b.TakeEvents(), Strings{"error: code 8 (ping failed)"});
  EXPECT_EQ(b.dev->Status(), ris_CLOSED_FOR_REOPEN);

  b.dev->pingCode = 0;
  b.dev->PingDeviceOK(T + 3001);
  EXPECT_TRUE(b.log.empty());
  b.dev->PingDeviceOK(T + 3002);
  EXPECT_EQ(b.TakeLog(), Strings{"open"});
  EXPECT_EQ(b.TakeEvents(), Strings{"info: Device is successfully reopened: dev0"});
}

TEST(RadioIfc, PingDoesNotOpenAClosedDevice) {
  Bench b;
  b.dev->PingDeviceOK(T);
  EXPECT_TRUE(b.log.empty());
  b.dev->Open(T);
  b.dev->Close();
  b.TakeLog();
  b.dev->PingDeviceOK(T + 10000);
  EXPECT_TRUE(b.log.empty());
  EXPECT_EQ(b.dev->Status(), ris_CLOSED);
}

TEST(RadioIfc, CloseAndCloseForReopen) {
  Bench b;
  b.dev->Close();  // not opened: DeviceClose not called
  EXPECT_TRUE(b.log.empty());
  b.dev->CloseForReopen(T);  // whatever the status
  EXPECT_EQ(b.TakeLog(), Strings{"close"});
  EXPECT_EQ(b.dev->Status(), ris_CLOSED_FOR_REOPEN);
  b.dev->Close();  // from closed-for-reopen: status closed, no DeviceClose
  EXPECT_TRUE(b.log.empty());
  EXPECT_EQ(b.dev->Status(), ris_CLOSED);
  // Closed (not for reopening): the next use opens at once, without the reopen info.
  EXPECT_TRUE(b.dev->CheckOpen(T + 1));
  b.dev->Close();
  EXPECT_EQ(b.TakeLog(), (Strings{"open", "close"}));
  EXPECT_TRUE(b.events.empty());
  // Open on an opened device does nothing.
  b.dev->Open(T);
  b.dev->Open(T);
  EXPECT_EQ(b.TakeLog(), Strings{"open"});
}

TEST(RadioIfc, FreeingTheLastLineClosesTheDevice) {
  Bench b;
  auto ptt = std::make_unique<TVaqRadioIfcLine>(ist_PTT, b.dev.get(), 1);
  auto cos = std::make_unique<TVaqRadioIfcLine>(ist_COS, b.dev.get(), 0);
  EXPECT_EQ(ptt->OpenLine(T), 0);
  EXPECT_TRUE(cos->IsActive());
  ptt.reset();
  EXPECT_EQ(b.dev->LinesCount(), 1);
  EXPECT_TRUE(b.dev->IsActive());
  cos.reset();
  EXPECT_EQ(b.dev->LinesCount(), 0);
  EXPECT_EQ(b.dev->Status(), ris_CLOSED);
  EXPECT_EQ(b.TakeLog(), (Strings{"open", "close"}));

  // A device that is not opened is left as it is by its last line.
  b.dev->openCode = 1;
  {
    TVaqRadioIfcLine l(ist_PTT, b.dev.get(), 1);
    EXPECT_EQ(l.OpenLine(T), 1);
  }
  EXPECT_EQ(b.dev->Status(), ris_CLOSED_FOR_REOPEN);
  EXPECT_EQ(b.TakeLog(), Strings{"open"});
}

TEST(RadioIfc, LineListIgnoresNullDuplicatesAndStrangers) {
  Bench b;
  TVaqRadioIfcLine a(ist_PTT, b.dev.get(), 1);
  TVaqRadioIfcLine stranger(ist_LIGHT, nullptr, 2);
  b.dev->RegisterLine(nullptr);
  b.dev->RegisterLine(&a);
  EXPECT_EQ(b.dev->LinesCount(), 1);
  b.dev->Open(T);
  b.dev->UnRegisterLine(&stranger);
  b.dev->UnRegisterLine(nullptr);
  EXPECT_EQ(b.dev->LinesCount(), 1);
  EXPECT_TRUE(b.dev->IsActive());
}

TEST(RadioIfc, FreeingAnOpenedDeviceClosesIt) {
  std::vector<std::string> log;
  {
    TTestRadioIfc dev(log);
    dev.Open(T);
  }
  EXPECT_EQ(log, (Strings{"open", "close"}));
  log.clear();
  {
    TTestRadioIfc dev(log);
    dev.CloseForReopen(T);
  }
  EXPECT_EQ(log, Strings{"close"});  // only the explicit one
}

TEST(RadioIfc, FailedCloseIsReportedAndTheDeviceCountsAsClosed) {
  Bench b;
  ASSERT_TRUE(b.dev->CheckOpen(T));
  b.dev->closeCode = 5;
  b.dev->Close();
  EXPECT_EQ(b.dev->Status(), ris_CLOSED);
  EXPECT_EQ(b.TakeLog(), (Strings{"open", "close"}));
  EXPECT_EQ(b.TakeEvents(), Strings{"error: code 5"});
  b.dev->Close();  // closed already: nothing is closed or reported
  EXPECT_TRUE(b.TakeLog().empty());
  EXPECT_TRUE(b.events.empty());

  // Without an error handler nothing raises.
  std::vector<std::string> log;
  TTestRadioIfc quiet(log);
  ASSERT_TRUE(quiet.CheckOpen(T));
  quiet.closeCode = 5;
  EXPECT_NO_THROW(quiet.Close());
  EXPECT_EQ(quiet.Status(), ris_CLOSED);
}

TEST(RadioIfc, FailedCloseAfterTheLastLineIsNotReported) {
  // The last line leaves from its destructor, where nothing is reported.
  Bench b;
  {
    TVaqRadioIfcLine ptt(ist_PTT, b.dev.get(), 1);
    EXPECT_EQ(ptt.OpenLine(T), 0);
    b.dev->closeCode = 5;
  }
  EXPECT_EQ(b.dev->Status(), ris_CLOSED);
  EXPECT_EQ(b.TakeLog(), (Strings{"open", "close"}));
  EXPECT_TRUE(b.events.empty());
  b.dev->closeCode = 0;
}

TEST(RadioIfc, CloseLineClosesTheDeviceForEveryLine) {
  Bench b;
  TVaqRadioIfcLine ptt(ist_PTT, b.dev.get(), 1);
  TVaqRadioIfcLine cos(ist_COS, b.dev.get(), 0);
  EXPECT_EQ(ptt.OpenLine(T), 0);
  EXPECT_EQ(cos.CloseLine(T), 0);
  EXPECT_FALSE(ptt.IsActive());
  EXPECT_EQ(b.dev->Status(), ris_CLOSED);
  EXPECT_EQ(b.TakeLog(), (Strings{"open", "close"}));
}

TEST(RadioIfc, OpenLineGivesTheOpenResult) {
  Bench b(42);
  TVaqRadioIfcLine ptt(ist_PTT, b.dev.get(), 1);
  EXPECT_EQ(ptt.OpenLine(T), 42);
  EXPECT_EQ(ptt.OpenLine(T + 100), 42);  // still waiting: the last open result
  EXPECT_EQ(b.TakeLog(), Strings{"open"});
  b.dev->openCode = 0;
  EXPECT_EQ(ptt.OpenLine(T + 3000), 0);
  EXPECT_TRUE(ptt.IsActive());
}

TEST(RadioIfc, WithoutOnErrorTheErrorIsRaised) {
  std::vector<std::string> log;
  TTestRadioIfc dev(log);
  dev.openCode = 2;
  try {
    dev.Open(T);
    FAIL() << "no exception";
  } catch (const EVaqRadioIfcError& e) {
    EXPECT_EQ(e.Message(), u"OPEN DEVICE: dev0: code 2");
  }
  // The state was settled before the error was raised.
  EXPECT_EQ(dev.Status(), ris_CLOSED_FOR_REOPEN);
  EXPECT_EQ(dev.LastErrorCode(), 2);
  EXPECT_EQ(dev.OpenDeviceErrorText(), u"OPEN DEVICE: dev0: code 2");

  // A line's write error: raised after the device was closed for reopening.
  dev.openCode = 0;
  TVaqRadioIfcLine ptt(ist_PTT, &dev, 1);
  ASSERT_TRUE(dev.CheckOpen(T + 3000));
  dev.setCode = 6;
  log.clear();
  try {
    (void)ptt.SetLineValue(true, T + 3001);
    FAIL() << "no exception";
  } catch (const EVaqRadioIfcError& e) {
    EXPECT_EQ(e.Message(), u"Setting value for wire OUT: code 6 (write failed)");
  }
  EXPECT_EQ(log, (Strings{"set 1=1", "close"}));
  EXPECT_EQ(dev.Status(), ris_CLOSED_FOR_REOPEN);

  // No OnInfo: infos are dropped, the reopen goes on.
  dev.setCode = 0;
  log.clear();
  EXPECT_TRUE(dev.CheckOpen(T + 6001));
  EXPECT_EQ(log, (Strings{"open", "set 1=1"}));
  EXPECT_NO_THROW(dev.call_Info(u"x"));
  EXPECT_NO_THROW(dev.SendInfo(u"x"));
}

TEST(RadioIfc, WireRegisterErrorTexts) {
  struct Case {
    TVaqIfcWireRegisterError e;
    const char16_t* text;
  };
  const Case cases[] = {
      {iwre_OK, u"ok"},
      {iwre_DeviceNotFound, u"Device not found"},
      {iwre_NotImplemented, u"Not implemented"},
      {iwre_WireNotFound, u"Wire not found on the device"},
      {iwre_WireAlreadyUsed, u"Wire already used on the device"},
      {iwre_WireAccessInvalid, u"Invalid access to wire on the device"},
  };
  for (const auto& c : cases) EXPECT_EQ(TVaqRadioIfc::WireRegisterErrorText(c.e), c.text);
  for (int bad : {6, 7, 255}) {
    try {
      TVaqRadioIfc::WireRegisterErrorText(static_cast<TVaqIfcWireRegisterError>(bad));
      FAIL() << bad;
    } catch (const EVaqRadioIfcError& e) {
      EXPECT_STREQ(e.what(), "unknown error code");
    }
  }
}

TEST(RadioIfcLine, WithoutDevice) {
  TVaqRadioIfcLine l(ist_CONNECT, nullptr, 3);
  int fired = 0;
  l.SetOnSetSavedSignal([&fired](TVaqIfcSignalType, bool) { ++fired; });
  EXPECT_FALSE(l.DeviceAssigned());
  EXPECT_FALSE(l.IsActive());
  EXPECT_EQ(l.Signal(), ist_CONNECT);
  EXPECT_EQ(l.IfcType(), rit_UNKNOWN);
  EXPECT_EQ(l.WireInvertedMode(), wim_NORMAL);
  EXPECT_EQ(l.DeviceNameOpen(), u"");
  EXPECT_EQ(l.DeviceNameShow(), u"");
  EXPECT_EQ(l.DeviceNameCfg(), u"");
  EXPECT_EQ(l.WireName(), u"");

  EXPECT_EQ(l.SetLineValue(true, T), 0);
  EXPECT_TRUE(l.OutValue());
  bool v = true;
  EXPECT_EQ(l.GetLineValue(10, v, T), 0);
  EXPECT_FALSE(v);
  EXPECT_EQ(l.OpenLine(T), 0);
  EXPECT_EQ(l.CloseLine(T), 0);
  l.PingLine(T);
  l.ResetEmulatedSignal();
  l.DoSetSavedSignal();
  EXPECT_EQ(fired, 0);

  TVaqSignalInfo info;
  info.IfcType = rit_COM;
  info.DeviceNameOpen = u"x";
  info.WireInvertedMode = wim_INVERTED;
  info.Opened = true;
  l.GetSignalInfo(info);
  EXPECT_EQ(info.IfcType, rit_UNKNOWN);
  EXPECT_EQ(info.DeviceNameOpen, u"");
  EXPECT_EQ(info.WireName, u"");
  EXPECT_EQ(info.WireInvertedMode, wim_NORMAL);
  EXPECT_FALSE(info.Opened);
}

TEST(RadioIfcLine, PropertiesComeFromTheDevice) {
  Bench b;
  TVaqRadioIfcLine aux(ist_STATIC, b.dev.get(), 2);
  EXPECT_TRUE(aux.DeviceAssigned());
  EXPECT_EQ(aux.WireName(), u"AUX");
  EXPECT_EQ(aux.WireInvertedMode(), wim_INVERTED);
  EXPECT_EQ(aux.IfcType(), rit_FILE);

  TVaqSignalInfo info;
  aux.GetSignalInfo(info);
  EXPECT_EQ(info.IfcType, rit_FILE);
  EXPECT_EQ(info.DeviceNameCfg, u"cfg:dev0");
  EXPECT_EQ(info.DeviceNameOpen, u"dev0");
  EXPECT_EQ(info.DeviceNameShow, u"show:dev0");
  EXPECT_EQ(info.WireName, u"AUX");
  EXPECT_EQ(info.WireInvertedMode, wim_INVERTED);
  EXPECT_FALSE(info.Opened);
  EXPECT_EQ(aux.OpenLine(T), 0);
  aux.GetSignalInfo(info);
  EXPECT_TRUE(info.Opened);

  aux.ResetEmulatedSignal();
  EXPECT_EQ(b.TakeLog(), (Strings{"open", "reset 2"}));
}

TEST(RadioIfcLine, SharedDeviceReopensOnceForAllItsLines) {
  // Two devices: a failure on one leaves the other's lines alone.
  std::vector<std::string> logA, logB, events;
  TTestRadioIfc devA(logA, u"A"), devB(logB, u"B");
  for (auto* d : {&devA, &devB}) {
    d->SetOnError([&events](const UStr& t) { events.push_back("error: " + UToUtf8(t)); });
    d->SetOnInfo([&events](const UStr& t) { events.push_back("info: " + UToUtf8(t)); });
  }
  TVaqRadioIfcLine ptt(ist_PTT, &devA, 1), light(ist_LIGHT, &devA, 2), conn(ist_CONNECT, &devB, 1);
  EXPECT_EQ(ptt.SetLineValue(true, T), 0);
  EXPECT_EQ(light.SetLineValue(true, T), 0);
  EXPECT_EQ(conn.SetLineValue(true, T), 0);
  devA.setCode = 3;
  EXPECT_EQ(ptt.SetLineValue(false, T + 10), 3);
  EXPECT_FALSE(light.IsActive());
  EXPECT_TRUE(conn.IsActive());
  devA.setCode = 0;
  logA.clear();
  events.clear();
  light.PingLine(T + 3010);
  ptt.PingLine(T + 3011);
  EXPECT_EQ(logA, (Strings{"open", "set 1=0", "set 2=1", "ping"}));
  EXPECT_EQ(events, Strings{"info: Device is successfully reopened: A"});
  EXPECT_EQ(logB, (Strings{"open", "set 1=1"}));
}
