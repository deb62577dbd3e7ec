// The manager's connection and transmit state machine, driven record by record.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "mngr_state_rig.hpp"

namespace {

using Rig = TMngrStateRig;
using Step = std::function<void(Rig&)>;

// Sets the state directly, so the row starts from it without the records, calls or line changes
// that would normally lead there. Rows that need those lines set use LoggedIn, Requested or
// Transmitting instead.
Step InState(TVaqManagerState aState) {
  return [aState](Rig& r) { r.M->SetStateForTest(aState); };
}
// Posts one queue record through the rig. aFill may set the record's fields first; an empty aFill
// leaves the record as constructed.
Step Record(TVaqCLIManagerQueueCommand aCode,
            std::function<void(TVaqCLIManagerQueueRecord&)> aFill = {}) {
  return [aCode, aFill](Rig& r) { r.Post(aCode, aFill); };
}
// Logs in through the rig. Rows built on it expect an idle logged-in manager, which is
// MGR_STATE_CONNECTED.
Step LoggedIn() {
  return [](Rig& r) { r.LogIn(); };
}
Step Requested() {  // logged in, carrier up: the request is out
  return [](Rig& r) {
    r.LogIn();
    r.CarrierUp();
  };
}
// Reaches TX by real steps, so the light line is on as after a real approval.
// InState(MGR_STATE_TX) sets only the state, and rows that check only the state use that.
Step Transmitting() {  // the request approved
  return [](Rig& r) {
    r.LogIn();
    r.CarrierUp();
    r.Post(mqc_ProtoOut_TxApproved);
  };
}
// Runs aFirst, then aSecond. The order matters: Both(Requested(), InState(MGR_STATE_CONNECTED))
// keeps what the request left behind but puts the state back, so a later approval finds an idle
// manager.
Step Both(Step aFirst, Step aSecond) {
  return [aFirst, aSecond](Rig& r) {
    aFirst(r);
    aSecond(r);
  };
}

// One transition case. Given builds the start and Act is the step under test. Because the test
// calls Take between them, the expectations are matched against what Act produced.
struct Row {
  const char* Name;
  Step Given;
  Step Act;
  std::vector<std::string> Calls;   // in this order; others of other parts may come between
  bool ExactCalls;                  // no other calls at all
  std::vector<std::string> Absent;  // calls that must not come (prefixes)
  std::vector<std::string> Events;  // in this order
  // The state expected right after Act. When it equals the starting state, the record must leave
  // the state unchanged.
  TVaqManagerState Next;
  std::function<void(Rig&)> Check;  // more conditions after the step
};

// Googletest finds this overload by argument lookup and uses it to print a parameter. Printing
// only Name keeps the std::function members out of failure messages.
void PrintTo(const Row& aRow, std::ostream* aOut) { *aOut << aRow.Name; }

class MngrStateTable : public ::testing::TestWithParam<Row> {};

// The order Start, Given, Take, Act is needed so that Given's calls and events are not mistaken
// for Act's.
TEST_P(MngrStateTable, Transition) {
  const Row& row = GetParam();
  Rig r;
  r.Start();
  if (row.Given) row.Given(r);
  r.Take();
  row.Act(r);
  std::vector<std::string> events;
  for (const std::string& e : r.Events)
    if (e != "OnInfo") events.push_back(e);
  SCOPED_TRACE(std::string("calls: ") + Joined(r.Log.Calls) + "\nevents: " + Joined(events));
  // With ExactCalls, the joined strings are compared whole, so an extra, missing or reordered call
  // fails. Otherwise InOrder lets other calls come between the listed ones.
  if (row.ExactCalls)
    EXPECT_EQ(Joined(r.Log.Calls), Joined(row.Calls));
  else
    EXPECT_TRUE(InOrder(r.Log.Calls, row.Calls)) << "expected in order: " << Joined(row.Calls);
  // Each entry is checked as a prefix. Listing "P:TxRequest" therefore also rules out
  // "P:TxRequest(0)".
  for (const std::string& absent : row.Absent) EXPECT_FALSE(r.Log.Has(absent)) << absent;
  EXPECT_TRUE(InOrder(events, row.Events)) << "expected events: " << Joined(row.Events);
  EXPECT_EQ(r.M->State(), row.Next) << VaqManagerStateNames[r.M->State()].size();
  if (row.Check) row.Check(r);
}

// The reconnect pause must start after a drop. ReadTimeOutWhileDisconnectedIsIgnored checks the
// opposite: a record that changes nothing starts no pause.
auto PauseRuns = [](Rig& r) { EXPECT_TRUE(r.M->ReconnectPauseForTest()); };
auto LinesDown = [](Rig& r) {
  EXPECT_FALSE(r.M->PttLineStatus());
  EXPECT_FALSE(r.M->LightLineStatus());
};
// A drop after login: the pause runs and all three lines are down. This includes the connect line,
// which LinesDown does not check.
auto Gone = [](Rig& r) {
  EXPECT_TRUE(r.M->ReconnectPauseForTest());
  EXPECT_FALSE(r.M->PttLineStatus());
  EXPECT_FALSE(r.M->LightLineStatus());
  EXPECT_FALSE(r.M->ConnectLineStatus());
};

// These three fields appear in the event text in this order: Int1, Int2, Uni1, giving
// "OnHandshaked(2014004,2014005,answer)".
auto Handshaked = [](TVaqCLIManagerQueueRecord& rec) {
  rec.mqr_Int1 = 2014004;
  rec.mqr_Int2 = 2014005;
  rec.mqr_Uni1 = u"answer";
};

// Each row names its case. Rows whose Given uses only InState check the record's handling in that
// state alone; rows built from LoggedIn, Requested or Transmitting also carry the lines and calls
// of the real way in.
const Row kRows[] = {
    {"HandshakeWhileConnecting", InState(MGR_STATE_CONNECTING),
     Record(mqc_ProtoOut_Handshaked, Handshaked), {}, true, {},
     {"OnHandshaked(2014004,2014005,answer)"}, MGR_STATE_CONNECTING, {}},
    {"HandshakeAfterTheAttemptIsIgnored", InState(MGR_STATE_DISCONNECTED),
     Record(mqc_ProtoOut_Handshaked, Handshaked), {}, true, {}, {}, MGR_STATE_DISCONNECTED,
     [](Rig& r) { EXPECT_EQ(r.Count(r.Events, "OnHandshaked"), 0); }},
    {"CarrierWhileLoggedInRequests", LoggedIn(), [](Rig& r) { r.CarrierUp(); },
     {"A:CaptStart", "P:TxRequest(0)"}, false, {}, {"OnCarrierOn", "OnTxRequested"},
     MGR_STATE_TX_REQUESTED, {}},
    {"FastCarrierWhileConnectedCancels", LoggedIn(), Record(mqc_Emu_FastCarrier),
     {"P:TxRequest(0)", "P:TxStop", "A:CaptStartBack"}, false, {},
     {"OnCarrierOn", "OnTxRequested", "OnCarrierOff", "OnTxRequestDiscarded"},
     MGR_STATE_CONNECTED, {}},
    {"FastCarrierWhileReceivingOnlyListens", InState(MGR_STATE_RX), Record(mqc_Emu_FastCarrier),
     {"A:CaptStartBack"}, false, {"P:TxRequest"}, {"OnCarrierOn", "OnCarrierOff"},
     MGR_STATE_RX, {}},
    {"FastCarrierWhilePlayingKeepsThePlayback",
     Both(InState(MGR_STATE_RX), [](Rig& r) { r.Audio->ModeValue = AMODE_PLAY; }),
     Record(mqc_Emu_FastCarrier), {}, false, {"P:TxRequest", "A:CaptStartBack"},
     {"OnCarrierOn", "OnCarrierOff"}, MGR_STATE_RX, {}},
    {"ApprovalWithCarrierTransmits", Requested(), Record(mqc_ProtoOut_TxApproved),
     {"A:CaptStart"}, true, {}, {"OnLightStatusChanged", "OnTxApproved"}, MGR_STATE_TX,
     [](Rig& r) {
       // After approval only the light line rises; the PTT line stays down in TX.
       EXPECT_FALSE(r.M->PttLineStatus());
       EXPECT_TRUE(r.M->LightLineStatus());
     }},
    {"ApprovalWhileIdleIsDiscarded", Both(Requested(), InState(MGR_STATE_CONNECTED)),
     Record(mqc_ProtoOut_TxApproved), {"P:TxStop"}, true, {}, {"OnTxRequestDiscarded"},
     MGR_STATE_CONNECTED, [](Rig& r) { EXPECT_FALSE(r.M->LightLineStatus()); }},
    {"ApprovalWithoutCarrierIsDiscarded", InState(MGR_STATE_TX_REQUESTED),
     Record(mqc_ProtoOut_TxApproved), {"P:TxStop", "A:CaptStartBack"}, true, {},
     {"OnTxRequestDiscarded"}, MGR_STATE_TX_REQUESTED, {}},
    {"RejectionEndsTheRequest", Requested(), Record(mqc_ProtoOut_TxRejected),
     {"A:CaptStartBack"}, true, {}, {"OnTxRejected"}, MGR_STATE_CONNECTED, {}},
    {"RejectionWhileTransmittingChangesNothing", InState(MGR_STATE_TX),
     Record(mqc_ProtoOut_TxRejected), {}, true, {}, {}, MGR_STATE_TX,
     [](Rig& r) { EXPECT_TRUE(r.Events.empty()) << Joined(r.Events); }},
    {"CarrierDropWhileTransmittingWaitsForTheData", Transmitting(),
     [](Rig& r) { r.CarrierDown(); }, {"P:TxWaitsEndTxData", "A:CaptStartBack"}, false,
     {"P:TxStop"}, {"OnCarrierOff"}, MGR_STATE_TX_WAITS_END_DATA,
     [](Rig& r) { EXPECT_TRUE(r.M->LightLineStatus()); }},
    {"DataEndedFinishesTheTransmission", Both(Transmitting(), [](Rig& r) { r.CarrierDown(); }),
     Record(mqc_ProtoOut_TxDataEnded), {"P:TxStop", "A:CaptStartBack"}, true, {},
     {"OnLightStatusChanged", "OnTxStopped(0,0,0,0)"}, MGR_STATE_CONNECTED, LinesDown},
    {"DataEndedOutsideTheEndIsOnlyReported", InState(MGR_STATE_TX),
     Record(mqc_ProtoOut_TxDataEnded), {}, true, {}, {}, MGR_STATE_TX, {}},
    {"NotApprovedWithoutCarrierKeepsWaiting", InState(MGR_STATE_TX_REQUESTED),
     Record(mqc_ProtoOut_TxNotApproved), {"A:SkipExtraBlocks"}, false, {"P:TxStop"}, {},
     MGR_STATE_TX_REQUESTED, {}},
    {"NotApprovedThenCarrierDropSendsTheStop",
     Both(Requested(), Record(mqc_ProtoOut_TxNotApproved)), [](Rig& r) { r.CarrierDown(); },
     {"P:TxStop", "A:CaptStartBack"}, false, {}, {"OnCarrierOff"}, MGR_STATE_CONNECTED,
     [](Rig& r) { EXPECT_EQ(r.Count(r.Events, "OnTxRequestDiscarded"), 0); }},
    {"AbortByServerWhileTransmitting", Transmitting(), Record(mqc_ProtoOut_TxAbortedByServer),
     {}, false, {"P:TxRequest"}, {"OnTxAbortedByServer(0,0,0,0)"}, MGR_STATE_CONNECTED,
     LinesDown},
    {"AbortByServerWhileIdleKeepsTheState", LoggedIn(), Record(mqc_ProtoOut_TxAbortedByServer),
     {}, false, {}, {"OnTxAbortedByServer(0,0,0,0)"}, MGR_STATE_CONNECTED, {}},
    {"PlayStartCancelsTheRequest", Requested(),
     [](Rig& r) {
       // A started receive is written into the ring, and Pass lets the manager read it. The
       // pending request is then withdrawn with P:TxStop and the state becomes RX.
       TVaqClientRec speaker;
       speaker.cr_ClientIdU = u"7";
       // An ASSERT failure here returns only from this lambda. The Transition checks that follow
       // still run and report their own failures.
       ASSERT_TRUE(r.M->RingForTest().AddRxStarted(speaker));
       r.Pass();
     },
     {"P:TxStop"}, false, {}, {}, MGR_STATE_RX, {}},
    {"DisconnectWhileDisconnectingDoesNothing", InState(MGR_STATE_DISCONNECTING),
     Record(mqc_Disconnect), {}, true, {}, {}, MGR_STATE_DISCONNECTING,
     [](Rig& r) { EXPECT_TRUE(r.Events.empty()) << Joined(r.Events); }},
    {"PeerDisconnectWhileDisconnecting", InState(MGR_STATE_DISCONNECTING),
     Record(mqc_ProtoOut_PeerDisconnected), {}, false, {}, {"OnDisconnected"},
     MGR_STATE_DISCONNECTED,
     [](Rig& r) { EXPECT_EQ(r.Count(r.Events, "OnPeerDisconnected"), 0); }},
    {"PeerDisconnectWhileConnected", LoggedIn(), Record(mqc_ProtoOut_PeerDisconnected), {},
     false, {}, {"OnConnectStatusChanged", "OnPeerDisconnected"}, MGR_STATE_DISCONNECTED,
     Gone},
    {"PeerDisconnectWhileTransmitting", Transmitting(), Record(mqc_ProtoOut_PeerDisconnected),
     {}, false, {}, {"OnPeerDisconnected"}, MGR_STATE_DISCONNECTED,
     Gone},
    {"ChannelDisconnectWhileTransmitting", Transmitting(), Record(mqc_Disconnect),
     {"P:Disconnect"}, false, {},
     {"OnConnectStatusChanged", "OnDisconnecting", "OnDisconnected"}, MGR_STATE_DISCONNECTED,
     [](Rig& r) {
       // The channel disconnect passes through DISCONNECTING (OnDisconnecting, then
       // OnDisconnected), yet P:Disconnect must be posted exactly once.
       LinesDown(r);
       EXPECT_FALSE(r.M->ConnectLineStatus());
       EXPECT_EQ(r.Count(r.Log.Calls, "P:Disconnect"), 1);
     }},
    {"ProtocolErrorBeforeLoginIsAConnectError", InState(MGR_STATE_CONNECTING),
     Record(mqc_ProtoOut_ProtocolError,
            [](TVaqCLIManagerQueueRecord& rec) {
              // Before login, the event carries only the Uni1 text, as in OnConnectError(bad
              // answer); the code -1 is not shown.
              rec.mqr_Int1 = -1;
              rec.mqr_Uni1 = u"bad answer";
            }),
     {}, true, {}, {"OnConnectError(bad answer)"}, MGR_STATE_DISCONNECTED,
     [](Rig& r) {
       // Before login, a protocol error counts as a connect error. It starts the reconnect pause
       // and raises no OnServerProtocolError.
       PauseRuns(r);
       EXPECT_EQ(r.Count(r.Events, "OnServerProtocolError"), 0);
     }},
    {"ProtocolErrorAfterLogin", Transmitting(),
     Record(mqc_ProtoOut_ProtocolError,
            [](TVaqCLIManagerQueueRecord& rec) {
              // After login, the event carries Int1, Uni1 and Uni2 in that order:
              // OnServerProtocolError(17,list,dbg).
              rec.mqr_Int1 = 17;
              rec.mqr_Uni1 = u"list";
              rec.mqr_Uni2 = u"dbg";
            }),
     {}, false, {}, {"OnConnectStatusChanged", "OnServerProtocolError(17,list,dbg)"},
     MGR_STATE_DISCONNECTED,
     Gone},
    {"ReadTimeOutBeforeLoginCountsAsConnectError", InState(MGR_STATE_CONNECTING),
     Record(mqc_ProtoOut_ServerTimedout), {"P:Disconnect"}, false, {}, {"OnServerTimeout"},
     MGR_STATE_DISCONNECTED, PauseRuns},
    {"ReadTimeOutWhileTransmitting", Transmitting(), Record(mqc_ProtoOut_ServerTimedout),
     {"P:Disconnect"}, false, {}, {"OnServerTimeout"}, MGR_STATE_DISCONNECTED,
     Gone},
    {"ReadTimeOutWhileDisconnectedIsIgnored", InState(MGR_STATE_DISCONNECTED),
     Record(mqc_ProtoOut_ServerTimedout), {}, true, {}, {}, MGR_STATE_DISCONNECTED,
     [](Rig& r) { EXPECT_FALSE(r.M->ReconnectPauseForTest()); }},
    {"LinkLostByTheProtocolWaitsAPause", LoggedIn(), Record(mqc_ProtoOut_Disconnected), {},
     false, {"P:Disconnect"}, {"OnConnectStatusChanged", "OnDisconnected"},
     MGR_STATE_DISCONNECTED, PauseRuns},
    {"LoginCompletes", InState(MGR_STATE_CONNECTING), Record(mqc_ProtoOut_VaqProtocolInitiated),
     {"P:RxEnable"}, true, {}, {"OnConnectStatusChanged", "OnProtocolInitiated"},
     MGR_STATE_CONNECTED, [](Rig& r) { EXPECT_TRUE(r.M->ConnectLineStatus()); }},
    {"StaleLoginCompleteIsIgnored", InState(MGR_STATE_DISCONNECTED),
     Record(mqc_ProtoOut_VaqProtocolInitiated), {}, true, {}, {}, MGR_STATE_DISCONNECTED,
     [](Rig& r) {
       // A stale login-complete record in DISCONNECTED raises no event and leaves the connect line
       // down.
       EXPECT_FALSE(r.M->ConnectLineStatus());
       EXPECT_TRUE(r.Events.empty()) << Joined(r.Events);
     }},
    {"LoginWithTheCarrierUpRequestsAtOnce",
     Both(InState(MGR_STATE_CONNECTING), [](Rig& r) { r.CarrierUp(); }),
     Record(mqc_ProtoOut_VaqProtocolInitiated), {"P:RxEnable", "P:TxRequest(0)"}, false, {},
     {"OnProtocolInitiated", "OnTxRequested"}, MGR_STATE_TX_REQUESTED, {}},
    {"ServerConnected", InState(MGR_STATE_CONNECTING), Record(mqc_ProtoOut_ServerConnected), {},
     true, {}, {"OnConnected"}, MGR_STATE_CONNECTING, {}},
};

// Googletest takes the test names from Row::Name. Each name must be unique and made only of
// letters, digits and underscores, or the instantiation fails.
INSTANTIATE_TEST_SUITE_P(Rows, MngrStateTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.Name);
                         });

// With LogTx off, the full cycle still ends in CONNECTED, but none of the three transmit events is
// raised.
TEST(MngrState, TransmitEventsFollowLogTx) {
  Rig r([](TVaqSetupData& c) { c.System.LogTx = false; });
  r.Start();
  r.LogIn();
  r.CarrierUp();
  r.Post(mqc_ProtoOut_TxApproved);
  r.CarrierDown();
  r.Post(mqc_ProtoOut_TxDataEnded);
  EXPECT_EQ(r.M->State(), MGR_STATE_CONNECTED);
  for (const char* name : {"OnTxRequested", "OnTxApproved", "OnTxStopped"})
    EXPECT_EQ(r.Count(r.Events, name), 0) << name;
}

// The info line is written once, when the carrier drops after approval and the manager starts
// waiting for the end of the data.
TEST(MngrState, WaitForTheEndOfDataWritesItsLineWhenAsked) {
  Rig r([](TVaqSetupData& c) { c.System.LogTxStartedWaitDataEnded = true; });
  r.Start();
  r.LogIn();
  r.CarrierUp();
  r.Post(mqc_ProtoOut_TxApproved);
  r.CarrierDown();
  EXPECT_EQ(r.Count(r.Infos, "TX started wait end of TX data"), 1) << Joined(r.Infos);
}

// With the default setup, DataEndedOutsideTheEndIsOnlyReported raises nothing. With LogTxDataEnded
// set, the same record raises OnTxDataEnded even in CONNECTED, and the state stays unchanged.
TEST(MngrState, DataEndedIsReportedInEveryStateWhenAsked) {
  Rig r([](TVaqSetupData& c) { c.System.LogTxDataEnded = true; });
  r.Start();
  r.M->SetStateForTest(MGR_STATE_CONNECTED);
  r.Post(mqc_ProtoOut_TxDataEnded);
  EXPECT_EQ(r.Count(r.Events, "OnTxDataEnded"), 1);
  EXPECT_EQ(r.M->State(), MGR_STATE_CONNECTED);
}

// A rejected request is repeated when the carrier still stands after the configured delay.
TEST(MngrState, RejectedRequestRepeatsAfterTheDelay) {
  Rig r;
  r.M->SetResetCosDetectorOnTxRejectEnabled(true);
  r.M->SetResetCosDetectorOnTxRejectDelay(500);
  r.Start();
  r.LogIn();
  r.CarrierUp();
  r.Post(mqc_ProtoOut_TxRejected);
  ASSERT_EQ(r.M->State(), MGR_STATE_CONNECTED);
  // Take drops the request made by CarrierUp, so the Has checks below see only a repeated request.
  r.Take();
  // 499 ticks after the rejection is one short of the 500 delay, so this level record must not
  // bring a request. After 1 more tick, at exactly 500, it does, so the delay is met when it is
  // reached.
  r.Clock.Now += 499;
  r.Level(1000);
  EXPECT_FALSE(r.Log.Has("P:TxRequest")) << Joined(r.Log.Calls);
  r.Clock.Now += 1;
  r.Level(1000);
  EXPECT_TRUE(r.Log.Has("P:TxRequest")) << Joined(r.Log.Calls);
  EXPECT_EQ(r.M->State(), MGR_STATE_TX_REQUESTED);
}

// The session limit ends a login; the count starts at the login.
TEST(MngrState, SessionLimitStartsAtLogin) {
  // A limit of 2 is set. After 1000 ticks the session still stands; after 2000 it has expired, the
  // session ends with one OnSessionExpired and the reconnect pause runs.
  Rig r([](TVaqSetupData& c) { c.Server.Conn.ser_SessionMaxTime = 2; });
  r.Start();
  r.LogIn();
  r.Clock.Now += 1000;
  r.Pass();
  EXPECT_EQ(r.M->State(), MGR_STATE_CONNECTED);
  r.Clock.Now += 1000;
  r.Pass();
  EXPECT_EQ(r.M->State(), MGR_STATE_DISCONNECTED);
  EXPECT_EQ(r.Count(r.Events, "OnSessionExpired"), 1);
  EXPECT_TRUE(r.M->ReconnectPauseForTest());
}

// ---- Random sequences ------------------------------------------------------------------------------

// Watches what the manager posts: a transmit request goes out only from a logged-in idle manager,
// which has just entered TX_REQUESTED.
class TxRequestWatch final : public IVaqMngrProtocol {
 public:
  // Wraps TFakeMngrProtocol and forwards every call to it, so the call log is the same as with the
  // plain fake. The read-only answers below are fixed values.
  explicit TxRequestWatch(TMngrCallLog& aLog) : f_Fake(aLog) {}
  // Left null until the manager exists; while it is null, no check is made.
  TVaqManager* Manager = nullptr;
  std::string Fault;
  // Checks the state at the moment of posting. A TxRequest must come after the state is already
  // TX_REQUESTED and while the connect line is up. Only the first violation is kept, because Fault
  // is written only while empty.
  void Post(TVaqCLIManagerQueueRecordPtr aRecord) override {
    if (aRecord && aRecord->mqr_Cmd == mqc_TxRequest && Manager && Fault.empty()) {
      if (Manager->State() != MGR_STATE_TX_REQUESTED || !Manager->ConnectLineStatus())
        Fault = std::string("TxRequest posted in state ") +
                UToUtf8(VaqManagerStateNames[Manager->State()]);
    }
    f_Fake.Post(std::move(aRecord));
  }
  void ForceDisconnect() override { f_Fake.ForceDisconnect(); }
  void ForgetErrors() override {}
  void TxData() override { f_Fake.TxData(); }
  void SetServerAddress(UView a, int32_t p, TVaqUseProxyFlag u) override {
    f_Fake.SetServerAddress(a, p, u);
  }
  void SetNetworkNameToConnect(UView n) override { f_Fake.SetNetworkNameToConnect(n); }
  UStr ServerAddress() const override { return f_Fake.ServerAddress(); }
  int32_t ServerPort() const override { return f_Fake.ServerPort(); }
  bool Connected() const override { return false; }
  TVaqProtocolStatistic GetStatistic() const override { return {}; }
  UStr FactClientIdU() const override { return u"42"; }
  TVaqClientPrivilege Privilege() const override { return clpr_USER; }
  UStr AccessInfo() const override { return {}; }
  int32_t ClientVersion() const override { return 2014004; }
  std::unique_ptr<TVaqMessage> GetMessage() override { return nullptr; }

 private:
  TFakeMngrProtocol f_Fake;
};

// 25 seeds of 300 steps each. After every step, the state range, the lines and the watch's Fault
// are checked.
TEST(MngrState, RandomSequencesKeepTheInvariants) {
  const TVaqCLIManagerQueueCommand kCodes[] = {
      mqc_ProtoOut_Handshaked,      mqc_ProtoOut_ServerConnected,  mqc_ProtoOut_ServerConnectError,
      mqc_ProtoOut_ProtocolError,   mqc_ProtoOut_Disconnecting,    mqc_ProtoOut_Disconnected,
      mqc_ProtoOut_PeerDisconnected, mqc_ProtoOut_ServerTimedout,  mqc_ProtoOut_TxRejected,
      mqc_ProtoOut_TxApproved,      mqc_ProtoOut_VaqProtocolInitiated, mqc_ProtoOut_TxAbortedByServer,
      mqc_ProtoOut_TxDataEnded,     mqc_ProtoOut_TxNotApproved,    mqc_Emu_FastCarrier,
      mqc_Disconnect,               mqc_TxRequest,                 mqc_ProtoOut_ProxyConnectError};
  // kCodes holds 18 codes.
  constexpr int32_t kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);
  for (uint32_t seed = 1; seed <= 25; ++seed) {
    TMngrCallLog log;
    TFakeClock clock;
    TVaqSetupData cfg;
    // The pool is handed only to the fake audio part below.
    TKwaPoolBuffers audioPool(1281, 8);
    TVaqManagerCreateParams params;
    params.Cfg = &cfg;
    params.GetTick = clock.Fn();
    TVaqManagerTestParts parts;
    auto watch = std::make_unique<TxRequestWatch>(log);
    TxRequestWatch* w = watch.get();
    parts.Protocol = std::move(watch);
    parts.Audio = std::make_unique<TFakeMngrAudio>(log, audioPool);
    auto m = TVaqManager::CreateForTest(params, std::move(parts));
    // Set before BeforeLoopForTest, so that a TxRequest posted at the very start is also checked.
    w->Manager = m.get();
    m->BeforeLoopForTest();
    // Seeding with the loop's seed makes every failing sequence repeatable; the trail in the
    // message shows the steps that led to it.
    std::mt19937 rng(seed);
    std::string trail;
    for (int32_t step = 0; step < 300; ++step) {
      // The draw covers 23 values. With 18 codes, 0..17 post a code, 18 is an attempt, 19 and 20
      // turn the carrier on and off, and 21 and 22 write a receive start or stop.
      const uint32_t pick = rng() % (kCodeCount + 5);
      std::string op;
      if (pick < static_cast<uint32_t>(kCodeCount)) {
        auto record = std::make_unique<TVaqCLIManagerQueueRecord>(kCodes[pick]);
        op = "code" + std::to_string(kCodes[pick]);
        m->QueueForTest().PushData(std::move(record));
      } else if (pick == kCodeCount) {
        // An attempt begins (as the connection cycle does from DISCONNECTED).
        if (m->State() == MGR_STATE_DISCONNECTED) m->SetStateForTest(MGR_STATE_CONNECTING);
        op = "attempt";
      } else if (pick == kCodeCount + 1 || pick == kCodeCount + 2) {
        const bool on = pick == kCodeCount + 1;
        // Each carrier change also posts a capture-level record, 1000 for on and 0 for off.
        if (on)
          m->CarrierOn();
        else
          m->CarrierOff();
        auto record = std::make_unique<TVaqCLIManagerQueueRecord>(mqc_Audio_CaptMax);
        record->mqr_Int1 = on ? 1000 : 0;
        m->QueueForTest().PushData(std::move(record));
        op = on ? "carrier+" : "carrier-";
      } else if (!VaqStateHas(m->State(), msf_Connected)) {
        // The protocol writes received voice only while logged in.
        op = "-";
      } else if (pick == kCodeCount + 3) {
        TVaqClientRec speaker;
        speaker.cr_ClientIdU = u"7";
        (void)m->RingForTest().AddRxStarted(speaker);
        op = "rx-start";
      } else {
        (void)m->RingForTest().AddRxStop(100, 80, 1, 1);
        op = "rx-stop";
      }
      trail += op + " ";
      // Time moves 0 to 299 ticks per step, so the delays and timers inside the manager are also
      // hit at random.
      clock.Now += rng() % 300;
      m->RunPassForTest(rng() % 2 == 0);
      const TVaqManagerState state = m->State();
      const std::string where =
          "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + trail;
      // The enum order is relied on: DISCONNECTED and RX bound every valid state.
      ASSERT_GE(state, MGR_STATE_DISCONNECTED) << where;
      ASSERT_LE(state, MGR_STATE_RX) << where;
      // Once disconnected, all three lines must be down, whatever sequence led there.
      if (state == MGR_STATE_DISCONNECTED) {
        ASSERT_FALSE(m->LightLineStatus()) << where;
        ASSERT_FALSE(m->PttLineStatus()) << where;
        ASSERT_FALSE(m->ConnectLineStatus()) << where;
      }
      // The light line may be on only in states that have the msf_TxSide flag.
      if (!VaqStateHas(state, msf_TxSide)) {
        ASSERT_FALSE(m->LightLineStatus()) << where;
      }
      ASSERT_TRUE(w->Fault.empty()) << w->Fault << " at " << where;
      // Keeps the last 400 characters of the trail, so messages stay short but still show the
      // latest steps.
      if (trail.size() > 400) trail.erase(0, trail.size() - 400);
    }
  }
}

}  // namespace
