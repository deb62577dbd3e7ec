// The manager's pass: uptime, radio-line re-sending, the watchdogs, the session count-down, the
// queue dispatch and its error line, the records that only raise an event, and the closing steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mngr_core_access.hpp"
#include "support/tempdir.hpp"
#include "vaq/logininfo.hpp"

namespace fs = std::filesystem;
using A = TMngrCoreTestAccess;
using testsupport::TempDir;

namespace {

// Uptime adds whole seconds and carries the remainder into the next pass. 999 ms gives 0. 2500 ms
// gives 2 with 500 left over. 500 + 499 = 999 is still short of a second, and one more ms
// completes the third.
TEST(MngrLoop, UptimeCountsWholeSecondsAndCarriesTheRest) {
  TMngrCoreRig rig;
  rig.Make();
  rig.M->BeforeLoopForTest();
  rig.PassAfter(999);
  EXPECT_EQ(rig.M->ClientUptime(), 0u);
  rig.PassAfter(1501);  // 2500 ms since the start
  EXPECT_EQ(rig.M->ClientUptime(), 2u);
  rig.PassAfter(499);  // 500 ms were left over: 999 now
  EXPECT_EQ(rig.M->ClientUptime(), 2u);
  rig.PassAfter(1);
  EXPECT_EQ(rig.M->ClientUptime(), 3u);
}

// Tick differences are taken modulo 2^32, so crossing the wrap counts as 512 ms, not as a huge or
// negative span. At 5000 ms only the 5 s audio watchdog is due; the 10 s session and the DTMF
// time-out are not.
TEST(MngrLoop, TicksThatWrapFireNothingEarly) {
  TMngrCoreRig rig;
  rig.Make();
  // This start is 256 ms below 2^32, so the next step crosses the wrap.
  rig.Clock.Now = 0xFFFFFF00u;
  rig.M->BeforeLoopForTest();
  A::StartSession(*rig.M, 10, rig.Clock.Now);
  A::StartDtmf(*rig.M, rig.Clock.Now);
  rig.M->SetStateForTest(MGR_STATE_CONNECTED);
  A::SetWorkMode(*rig.M, true);
  // The written-data record stamps the last transmit tick, which the silent-server watchdog counts
  // from.
  rig.Post(mqc_ProtoOut_TxDataWritten);
  rig.PassAfter(0);
  // This drops the calls made by the first pass, so the next Take shows only what happened across
  // the wrap.
  rig.Log.Take();
  rig.PassAfter(0x200);  // across the wrap: 512 ms later
  EXPECT_EQ(rig.M->ClientUptime(), 0u);
  EXPECT_EQ(A::SessionLeft(*rig.M), 10);
  EXPECT_TRUE(A::DtmfCollecting(*rig.M));
  EXPECT_EQ(rig.Log.Take(), "");  // no watchdog: neither dead audio nor a silent server
  rig.PassAfter(4488);            // 5000 ms after the start
  EXPECT_EQ(rig.M->ClientUptime(), 5u);
  // The audio watchdog fired exactly once, at 5000 ms counted across the wrap.
  EXPECT_EQ(rig.Log.Take(), "A:SetDead(1)");
}

// Radio lines on files: a keyed line is a file, so a line written again re-creates a file that
// the test removed.
struct LinesRig : TMngrCoreRig {
  // Each test gets its own directory, so the line files of one test never meet those of another.
  TempDir Dir;
  std::string Ptt = Dir / "ptt", Light = Dir / "light", Connect = Dir / "connect",
              Static = Dir / "static";
  // The lines are keyed and the static line set before the loop starts, and then the files are
  // removed. From then on, any file that exists was written again by a pass.
  void Setup() {
    Make();
    UStr error;
    ASSERT_TRUE(M->RegisterSignalInterface(ist_PTT, Utf8ToU("FILE:" + Ptt), error));
    ASSERT_TRUE(M->RegisterSignalInterface(ist_LIGHT, Utf8ToU("FILE:" + Light), error));
    ASSERT_TRUE(M->RegisterSignalInterface(ist_CONNECT, Utf8ToU("FILE:" + Connect), error));
    TVaqIfcErrorList errors;
    M->RegisterStaticInterfaces(Utf8ToU("FILE:" + Static), errors);
    ASSERT_EQ(M->Signaler().GetStaticSignalsCount(), 1);
    TVaqSignaler& sig = M->Signaler();
    // The lines must be opened before SignalSetValue can write their files.
    sig.OpenAll(true, Clock.Now);
    sig.SignalSetValue(ist_PTT, true, Clock.Now);
    sig.SignalSetValue(ist_LIGHT, true, Clock.Now);
    sig.SignalSetValue(ist_CONNECT, true, Clock.Now);
    sig.StaticSignalSetValue(true, Clock.Now);
    M->BeforeLoopForTest();
    RemoveAll();
  }
  void RemoveAll() {
    // A file already gone is not an error here, so RemoveAll can run after any mix of writes.
    for (const std::string& f : {Ptt, Light, Connect, Static}) fs::remove(f);
  }
  // Which line files were written again since the last look ("SPLC" order), then removed.
  std::string Written() {
    std::string s;
    // The letters always come in S, P, L, C order, whatever order the pass wrote the files in.
    if (fs::exists(Static)) s += 'S';
    if (fs::exists(Ptt)) s += 'P';
    if (fs::exists(Light)) s += 'L';
    if (fs::exists(Connect)) s += 'C';
    RemoveAll();
    return s;
  }
};

// The re-send falls due 500 ms after the previous due time. A pass woken by the queue skips it
// even when due, and the next timed-out pass does it. The next due time stays on the grid, at 1000
// ms.
TEST(MngrLoop, LinesAreWrittenAgainEvery500MsAfterAQuietWait) {
  LinesRig rig;
  rig.Setup();
  rig.PassAfter(499);
  EXPECT_EQ(rig.Written(), "");
  rig.PassAfter(1, /*timedOut*/ false);  // due, but the wait was woken: not now
  EXPECT_EQ(rig.Written(), "");
  rig.PassAfter(0);
  EXPECT_EQ(rig.Written(), "SPLC");
  rig.PassAfter(499);
  EXPECT_EQ(rig.Written(), "");
  rig.PassAfter(1);
  EXPECT_EQ(rig.Written(), "SPLC");
}

// Every pass here is woken by a record, which would normally skip the re-send. These level records
// still let the lines go out when due: at 500 ms (i=1) and 1000 ms (i=3), never at 250 or 750.
TEST(MngrLoop, LevelRecordsWriteTheLinesWhileTheQueueNeverEmpties) {
  LinesRig rig;
  rig.Setup();
  for (int i = 0; i < 4; ++i) {
    auto r = std::make_unique<TVaqCLIManagerQueueRecord>(i % 2 ? mqc_Audio_CaptMax : mqc_Audio_PlayMax);
    r->mqr_Int1 = 100;
    rig.Post(std::move(r));
    rig.PassAfter(250, /*timedOut*/ false);
    EXPECT_EQ(rig.Written(), i % 2 ? "SPLC" : "") << i;
  }
}

// After a 3000 ms stall the pass does not write six times at once, nor jump ahead to now. Each
// pass catches up one 500 ms period, so six writes are spread over six passes.
TEST(MngrLoop, AfterAStallTheLinesCatchUpOnePeriodPerPass) {
  LinesRig rig;
  rig.Setup();
  rig.PassAfter(3000);
  // The first pass after the stall does only the first period's write.
  int writes = rig.Written() == "SPLC" ? 1 : 0;
  for (int i = 0; i < 10; ++i) {
    rig.PassAfter(0);
    if (rig.Written() == "SPLC") ++writes;
  }
  EXPECT_EQ(writes, 6);  // the grid of 500 ms is kept: 500, 1000, ..., 3000
  // Once caught up, the next write is due at 3500 ms on the same grid.
  rig.PassAfter(499);
  EXPECT_EQ(rig.Written(), "");
  rig.PassAfter(1);
  EXPECT_EQ(rig.Written(), "SPLC");
}

// With a timeout of 8 s, a connected manager in work mode drops the server 8000 ms after the last
// written data, not 7999. It then raises the hard time-out event and enters the 5000 ms reconnect
// pause.
TEST(MngrLoop, ASilentServerIsDroppedAfterTheActivityTimeOut) {
  TMngrCoreRig rig;
  rig.Cfg.Internet.int_ServerActivityTimeout = 8;
  rig.Make(0, /*withAudio*/ false);
  rig.M->Events().OnServerTimeoutHard = [&] { rig.Events.push_back("OnServerTimeoutHard"); };
  rig.M->BeforeLoopForTest();
  rig.M->SetStateForTest(MGR_STATE_CONNECTED);
  A::SetWorkMode(*rig.M, true);
  rig.Post(mqc_ProtoOut_TxDataWritten);
  rig.PassAfter(0);
  // The stamp is the tick of the pass that handled the record.
  EXPECT_EQ(A::TxLastTick(*rig.M), rig.Clock.Now);
  rig.Log.Take();
  rig.PassAfter(7999);
  EXPECT_FALSE(rig.Log.Has("P:ForceDisconnect"));
  rig.PassAfter(1);
  EXPECT_EQ(rig.Log.Take(), "P:ForceDisconnect");
  EXPECT_EQ(rig.CountEvent("OnServerTimeoutHard"), 1);
  EXPECT_TRUE(rig.M->ReconnectPauseForTest());
  EXPECT_TRUE(rig.HasLine("Reconnect pause (ms): 5000"));
  // Counted anew from the time-out.
  rig.PassAfter(7999);
  // 7999 ms after the drop there is still only one event, since the silent time counts again from
  // the drop.
  EXPECT_EQ(rig.CountEvent("OnServerTimeoutHard"), 1);
}

// Either condition alone is not enough: not in work mode while connected, or in work mode while
// only connecting. In neither case does 60 s of silence drop anything.
TEST(MngrLoop, NoActivityTimeOutWithoutAConnectionOrTheWorkMode) {
  for (bool work : {false, true}) {
    TMngrCoreRig rig;
    rig.Make();
    rig.M->BeforeLoopForTest();
    A::SetWorkMode(*rig.M, work);
    rig.M->SetStateForTest(work ? MGR_STATE_CONNECTING : MGR_STATE_CONNECTED);
    rig.PassAfter(60000);
    EXPECT_FALSE(rig.Log.Has("P:ForceDisconnect")) << work;
  }
}

// The watchdog counts 5000 ms from the last Alive record, here posted at 4000 ms, so it fires at
// 9000 ms. It stays quiet until 25 s after that Alive, then counts a fresh 5 s, so the second
// report comes 30 s after it.
TEST(MngrLoop, DeadAudioIsReportedAfter5sAndTheWatchdogReArmsAfter25s) {
  TMngrCoreRig rig;
  rig.Make();
  rig.M->Events().OnAudioHardwareTimeout = [&] { rig.Events.push_back("OnAudioHardwareTimeout"); };
  rig.M->BeforeLoopForTest();
  // This drops the calls made by BeforeLoopForTest, so the next Take holds only the watchdog's
  // call.
  rig.Log.Take();
  rig.PassAfter(4000);
  rig.Post(mqc_Audio_Alive);  // alive: counted from here
  rig.PassAfter(0);
  rig.PassAfter(4999);
  EXPECT_EQ(rig.CountEvent("OnAudioHardwareTimeout"), 0);
  rig.PassAfter(1);
  EXPECT_EQ(rig.CountEvent("OnAudioHardwareTimeout"), 1);
  EXPECT_EQ(rig.Log.Take(), "A:SetDead(1)");
  // The dead interval counts from the last sign of life: 25 s after it the watchdog is armed
  // again, from then on.
  rig.PassAfter(19999);
  EXPECT_EQ(rig.CountEvent("OnAudioHardwareTimeout"), 1);
  rig.PassAfter(1);
  rig.PassAfter(4999);
  EXPECT_EQ(rig.CountEvent("OnAudioHardwareTimeout"), 1);
  rig.PassAfter(1);
  EXPECT_EQ(rig.CountEvent("OnAudioHardwareTimeout"), 2);
}

TEST(MngrLoop, DeadAudioReleasesTheTransmitter) {
  LinesRig rig;
  rig.Setup();
  A::SetRadioModeField(*rig.M, true);
  rig.M->Signaler().SignalSetValue(ist_PTT, true, rig.Clock.Now);
  ASSERT_TRUE(fs::exists(rig.Ptt));
  rig.M->BeforeLoopForTest();
  // The pass is woken, so the periodic re-send cannot rewrite the file. A missing PTT file then
  // shows the watchdog released the transmitter.
  rig.PassAfter(5000, /*timedOut*/ false);
  EXPECT_FALSE(fs::exists(rig.Ptt));
  EXPECT_FALSE(rig.M->PttLineStatus());
}

// Neither the no-audio flag nor the mere absence of an engine may arm the watchdog. Both cases are
// checked over 60 s.
TEST(MngrLoop, NoAudioWatchdogWithoutAnEngine) {
  for (bool flag : {false, true}) {
    TMngrCoreRig rig;
    rig.Make(flag ? MGRF_NO_AUDIO : 0, /*withAudio*/ false);
    rig.M->Events().OnAudioHardwareTimeout = [&] { rig.Events.push_back("dead"); };
    rig.M->BeforeLoopForTest();
    rig.PassAfter(60000);
    EXPECT_TRUE(rig.Events.empty()) << flag;
  }
}

// The count-down drops one per whole second since the session start: 2500 ms leaves 1 of 3 and
// 2999 ms still 1. At 3000 ms it reaches 0, and that ends the connection with the 5000 ms
// reconnect pause.
TEST(MngrLoop, SessionTimeCountsDownInWholeSecondsThenEndsTheConnection) {
  TMngrCoreRig rig;
  rig.Make();
  rig.M->BeforeLoopForTest();
  A::StartSession(*rig.M, 3, rig.Clock.Now);
  rig.PassAfter(2500);
  EXPECT_EQ(A::SessionLeft(*rig.M), 1);
  EXPECT_FALSE(rig.M->ReconnectPauseForTest());
  rig.PassAfter(499);
  EXPECT_EQ(A::SessionLeft(*rig.M), 1);
  rig.PassAfter(1);
  EXPECT_EQ(A::SessionLeft(*rig.M), 0);
  EXPECT_TRUE(rig.M->ReconnectPauseForTest());
  EXPECT_TRUE(rig.HasLine("Reconnect pause (ms): 5000"));
}

// DTMF collection lasts 15000 ms from its start. 14999 ms keeps it and the next millisecond clears
// it.
TEST(MngrLoop, DtmfDigitsAreForgottenAfterTheCommandTimeOut) {
  TMngrCoreRig rig;
  rig.Make();
  rig.M->BeforeLoopForTest();
  A::StartDtmf(*rig.M, rig.Clock.Now);
  rig.PassAfter(14999);
  EXPECT_TRUE(A::DtmfCollecting(*rig.M));
  rig.PassAfter(1);
  EXPECT_FALSE(A::DtmfCollecting(*rig.M));
}

// A disconnected manager in work mode runs its reconnect step on the first pass. That step copies
// the static or the dynamic password into the login info, depending on the mode.
TEST(MngrLoop, TheReconnectStepChoosesThePasswordByTheDynamicMode) {
  TVaqAccount account;
  account.acc_PasswordStatic = u"static-secret";
  account.acc_PasswordDynamic = u"dyn-secret";
  for (TVaqDynamicPasswordMode mode : {dpm_NO, dpm_YES}) {
    TMngrCoreRig rig;
    rig.Make();
    TVaqLoginInfo info(account);
    A::SetLoginInfo(*rig.M, &info);
    A::SetDynamicPasswordMode(*rig.M, mode);
    A::SetWorkMode(*rig.M, true);
    rig.M->SetStateForTest(MGR_STATE_DISCONNECTED);
    rig.M->BeforeLoopForTest();
    rig.PassAfter(10);
    EXPECT_EQ(UToUtf8(info.li_PasswordToConnect), mode == dpm_NO ? "static-secret" : "dyn-secret");
    // info is destroyed before rig at the end of each iteration, so the manager's pointer to it is
    // cleared first.
    A::SetLoginInfo(*rig.M, nullptr);
  }
}

// A refused code raises inside the dispatcher. The pass turns that into one error line and drops
// what is left of its batch. Pass 1 handles the first KeepAlive, then fails and drops the other
// two records. Pass 2 fails on its one record. Pass 3 handles its KeepAlive.
TEST(MngrLoop, ARaisingHandlerGivesOneLinePerPassAndTheLoopGoesOn) {
  TMngrCoreRig rig;
  rig.Make();
  int keepalives = 0;
  rig.M->Events().OnKeepalive = [&] { ++keepalives; };
  rig.M->BeforeLoopForTest();
  // Code 52 is never posted to the manager: the dispatcher refuses it and drops the batch.
  rig.Post(mqc_ProtoOut_KeepAlive);
  rig.Post(mqc_Audio_PlayBufferIsEmpty);
  rig.Post(mqc_ProtoOut_KeepAlive);
  rig.Post(mqc_Audio_PlayBufferIsEmpty);
  rig.PassAfter(10);
  rig.Post(mqc_Audio_PlayBufferIsEmpty);
  rig.PassAfter(10);
  rig.Post(mqc_ProtoOut_KeepAlive);
  rig.PassAfter(10);
  // The error line is the raised message with this fixed prefix, once per failing pass.
  const std::string line = "ERROR: Vaq main loop: Unknown manager queue command: 52";
  ASSERT_EQ(rig.Lines.size(), 2u);
  EXPECT_EQ(rig.Lines[0], line);
  EXPECT_EQ(rig.Lines[1], line);
  EXPECT_EQ(keepalives, 2);  // the first of the batch and the one after
  // Dropped records are discarded, not left waiting in the queue.
  EXPECT_EQ(rig.M->QueueForTest().Count(), 0);
}

// Of 40 waiting records the first pass handles 32 and the second the remaining 8.
TEST(MngrLoop, ABatchTakesAtMost32Records) {
  TMngrCoreRig rig;
  rig.Make();
  int keepalives = 0;
  rig.M->Events().OnKeepalive = [&] { ++keepalives; };
  rig.M->BeforeLoopForTest();
  for (int i = 0; i < 40; ++i) rig.Post(mqc_ProtoOut_KeepAlive);
  rig.PassAfter(10);
  EXPECT_EQ(keepalives, 32);
  rig.PassAfter(10);
  EXPECT_EQ(keepalives, 40);
}

// The closing steps write "Aborting ..." unless the manager was made with MGRF_NO_ABORTING_LINE.
TEST(MngrLoop, TheClosingStepsSayAbortingUnlessFlag4) {
  for (bool quiet : {false, true}) {
    TMngrCoreRig rig;
    rig.Make(quiet ? MGRF_NO_ABORTING_LINE : 0);
    rig.M->BeforeLoopForTest();
    rig.M->AfterLoopForTest();
    EXPECT_EQ(rig.HasLine("Aborting ..."), !quiet);
  }
}

// After the closing steps no line file exists, although PTT, LIGHT and the static line were keyed.
// Every line was released, then unregistered.
TEST(MngrLoop, TheClosingStepsReleaseAndUnregisterEveryLine) {
  LinesRig rig;
  rig.Setup();
  A::SetRadioModeField(*rig.M, true);
  TVaqSignaler& sig = rig.M->Signaler();
  sig.SignalSetValue(ist_PTT, true, rig.Clock.Now);
  sig.SignalSetValue(ist_LIGHT, true, rig.Clock.Now);
  sig.StaticSignalSetValue(true, rig.Clock.Now);
  rig.M->AfterLoopForTest();
  EXPECT_EQ(rig.Written(), "");
  EXPECT_FALSE(sig.AssignedSignal(ist_PTT));
  EXPECT_FALSE(sig.AssignedSignal(ist_LIGHT));
  EXPECT_EQ(sig.GetStaticSignalsCount(), 0);
}

// DtmfReset only asks for the work, and the manager's next pass does it. In this setup that pass
// posts Disconnect and sets the link's network name back to the configured one.
TEST(MngrLoop, TxStopAndDtmfResetRunInTheManagersPass) {
  TMngrCoreRig rig;
  rig.Make();
  A::SetConfigNetwork(*rig.M, u"HOME");
  A::Attr(*rig.M).Set_attr_NetworkName(u"AWAY");
  rig.M->BeforeLoopForTest();
  rig.Log.Take();
  rig.M->DtmfReset();
  EXPECT_EQ(rig.Log.Take(), "");  // nothing until the manager's pass
  rig.PassAfter(10, false);
  EXPECT_EQ(rig.Log.Take(), "P:Disconnect");
  EXPECT_EQ(UToUtf8(A::Attr(*rig.M).attr_NetworkName()), "HOME");
  // The request is cleared when done, so a second pass does nothing.
  rig.PassAfter(10, false);
  EXPECT_EQ(rig.Log.Take(), "");  // a request runs once
}

// ---- Records that raise an event, or nothing ----------------------------------------------------

struct EventRow {
  TVaqCLIManagerQueueCommand Code;
  int32_t Int1, Int2;
  const char16_t* Uni1;
  const char16_t* Uni2;
  bool Bool1;
  std::string Expected;  // events as "Name(args)", joined by ';'
};

// Most codes map straight to one event with the record's values as arguments. mqr_Int1 -2 reaches
// a tick-typed handler as 4294967294. The pool-underflow record clears the audio buffer before its
// event. Reopen-log writes an info line first. The last rows raise nothing.
TEST(MngrLoop, RecordsThatRaiseTheirEventDirectly) {
  const std::vector<EventRow> rows = {
      {mqc_ProtoOut_Handshaking, 5, 0, u"dbg", u"", false, "OnHandshaking(5,dbg)"},
      {mqc_ProtoOut_ServerConnecting, 7001, 0, u"host", u"", false, "OnConnecting(host,7001)"},
      {mqc_ProtoOut_KeepAlive, 0, 0, u"", u"", false, "OnKeepalive"},
      {mqc_ProtoOut_MessageFromServer, 0, 0, u"", u"", false, "OnReceivedMessage"},
      {mqc_ProtoOut_BlocksArray, 11, 0, u"", u"", false, "OnBlocksArray(11)"},
      {mqc_ProtoOut_MutesArray, 12, 0, u"", u"", false, "OnMutesArray(12)"},
      {mqc_ProtoOut_AdminsArray, 13, 0, u"", u"", false, "OnAdminsArray(13)"},
      {mqc_ProtoOut_RightsArray, 14, 0, u"", u"", false, "OnRightsArray(14)"},
      {mqc_ProtoOut_ModesArray, 15, 0, u"", u"", false, "OnModesArray(15)"},
      {mqc_ProtoOut_NoticesArray, 16, 0, u"", u"", false, "OnNoticesArray(16)"},
      {mqc_ProtoOut_NetworksArray, -2, 0, u"", u"", false, "OnNetworksArray(4294967294)"},
      {mqc_ProtoOut_LoggingIn1, 0, 0, u"", u"", false, "OnLoggingIn1"},
      {mqc_ProtoOut_LoggingIn2, 0, 0, u"", u"", false, "OnLogin2"},
      {mqc_ProtoOut_LoggedIn2, 0, 0, u"", u"", false, "OnLogged2"},
      {mqc_ProtoOut_LoggingIn3, 0, 0, u"", u"", false, "OnLogin3"},
      {mqc_ProtoOut_LoggedIn3, 0, 0, u"", u"", false, "OnLogged3"},
      {mqc_ProtoOut_UnknownMarker, 0x7F, 0, u"", u"", false, "OnUnknownMarker(127)"},
      {mqc_ProtoOut_RxSkipTime, 480, 0, u"", u"", false, "OnProtoRxSkipTime(480)"},
      {mqc_ProtoOut_BufferPoolUnderflow, 0, 0, u"", u"", false, "OnRxBufferPoolUnderflow"},
      {mqc_Audio_PoolUnderflow, 0, 0, u"", u"", false, "A:ClearBuf;OnAudioBufferPoolUnderflow"},
      {mqc_Audio_ReinitAudioLibrary, 0, 0, u"", u"", false, "OnReinitAudioLibrary"},
      {mqc_Checker_Verify, fcst_BACKUP, 7002, u"bk", u"why", true,
       "OnServerVerify(1,bk,7002,1,why)"},
      {mqc_ProtoOut_ProxyConnecting, VAQ_PROXY_TYPE_SOCKS5, 1080, u"px", u"", false,
       "OnProxyConnecting(" + std::to_string(VAQ_PROXY_TYPE_SOCKS5) + ",px,1080)"},
      {mqc_ProtoOut_ProxyConnected, 0, 0, u"", u"", false, "OnProxyConnected"},
      {mqc_ReopenLog, 0, 0, u"", u"", false, "line(Reopen log file);OnReopenLog"},
      // Parts this build does not have: disposed of without a word.
      {mqc_ChannelThreadError, 0, 0, u"x", u"", false, ""},
      {mqc_ChannelCarrier, 0, 0, u"", u"", true, ""},
      {mqc_ChannelWorkStatus, 0, 0, u"", u"", false, ""},
      {mqc_Cmd_PlayExternalFiles, 0, 0, u"", u"", false, ""},
      {mqc_Cmd_Hour, 0, 0, u"12_00", u"", false, ""},
      {mqc_Reader_Error, 0, 0, u"bad", u"", false, ""},
  };
  // A fresh rig per row keeps one row's events out of the next row's log.
  for (const EventRow& row : rows) {
    TMngrCoreRig rig;
    rig.Make();
    std::vector<std::string> seen;
    TVaqManagerEvents& e = rig.M->Events();
    // Info lines go into the same call log as events, so a row can check their order, as in
    // "line(Reopen log file);OnReopenLog".
    e.OnInfo = [&] {
      UStr l;
      while (rig.M->GetInfo(l)) rig.Log.Add("line(" + UToUtf8(l) + ")");
    };
    e.OnHandshaking = [&](int32_t v, const UStr& d) {
      rig.Log.Add("OnHandshaking(" + std::to_string(v) + "," + UToUtf8(d) + ")");
    };
    e.OnConnecting = [&](const UStr& a, int32_t p) {
      rig.Log.Add("OnConnecting(" + UToUtf8(a) + "," + std::to_string(p) + ")");
    };
    e.OnKeepalive = [&] { rig.Log.Add("OnKeepalive"); };
    e.OnReceivedMessage = [&] { rig.Log.Add("OnReceivedMessage"); };
    // This builds a handler per name for the events that take a tick. name points to a string
    // literal, so it outlives the handler.
    const auto tickEvent = [&](const char* name) {
      return [&rig, name](TKwaTick32 t) {
        rig.Log.Add(std::string(name) + "(" + std::to_string(t) + ")");
      };
    };
    e.OnBlocksArray = tickEvent("OnBlocksArray");
    e.OnMutesArray = tickEvent("OnMutesArray");
    e.OnAdminsArray = tickEvent("OnAdminsArray");
    e.OnRightsArray = tickEvent("OnRightsArray");
    e.OnModesArray = tickEvent("OnModesArray");
    e.OnNoticesArray = tickEvent("OnNoticesArray");
    e.OnNetworksArray = tickEvent("OnNetworksArray");
    e.OnLoggingIn1 = [&] { rig.Log.Add("OnLoggingIn1"); };
    e.OnLogin2 = [&] { rig.Log.Add("OnLogin2"); };
    e.OnLogged2 = [&] { rig.Log.Add("OnLogged2"); };
    e.OnLogin3 = [&] { rig.Log.Add("OnLogin3"); };
    e.OnLogged3 = [&] { rig.Log.Add("OnLogged3"); };
    e.OnUnknownMarker = [&](int32_t m) { rig.Log.Add("OnUnknownMarker(" + std::to_string(m) + ")"); };
    e.OnProtoRxSkipTime = [&](int32_t t) {
      rig.Log.Add("OnProtoRxSkipTime(" + std::to_string(t) + ")");
    };
    e.OnRxBufferPoolUnderflow = [&] { rig.Log.Add("OnRxBufferPoolUnderflow"); };
    e.OnAudioBufferPoolUnderflow = [&] { rig.Log.Add("OnAudioBufferPoolUnderflow"); };
    e.OnReinitAudioLibrary = [&] { rig.Log.Add("OnReinitAudioLibrary"); };
    e.OnServerVerify = [&](TVaqCheckedServerType t, const UStr& a, int32_t p, bool ok,
                           const UStr& d) {
      rig.Log.Add("OnServerVerify(" + std::to_string(t) + "," + UToUtf8(a) + "," +
                  std::to_string(p) + "," + (ok ? "1" : "0") + "," + UToUtf8(d) + ")");
    };
    e.OnProxyConnecting = [&](TVaqProxyType t, const UStr& a, int32_t p) {
      rig.Log.Add("OnProxyConnecting(" + std::to_string(t) + "," + UToUtf8(a) + "," +
                  std::to_string(p) + ")");
    };
    e.OnProxyConnected = [&] { rig.Log.Add("OnProxyConnected"); };
    e.OnReopenLog = [&] { rig.Log.Add("OnReopenLog"); };
    rig.M->BeforeLoopForTest();
    // This drops the calls made by BeforeLoopForTest, so only the record's effect is compared.
    rig.Log.Take();
    auto r = std::make_unique<TVaqCLIManagerQueueRecord>(row.Code);
    r->mqr_Int1 = row.Int1;
    r->mqr_Int2 = row.Int2;
    r->mqr_Uni1 = row.Uni1;
    r->mqr_Uni2 = row.Uni2;
    r->mqr_Bool1 = row.Bool1;
    rig.Post(std::move(r));
    // One woken pass after 1 ms leaves no timer due and handles just this record.
    rig.PassAfter(1, false);
    EXPECT_EQ(rig.Log.Take(), row.Expected) << "code " << static_cast<int>(row.Code);
  }
}

// Stream start and stop lines appear only with sys_LogAudioStreamStartStop set, and name the mode
// carried in mqr_Int2.
TEST(MngrLoop, AudioStreamLinesOnlyWhenSwitchedOn) {
  for (bool on : {false, true}) {
    TMngrCoreRig rig;
    rig.Cfg.System.sys_LogAudioStreamStartStop = on;
    rig.Make();
    rig.M->BeforeLoopForTest();
    auto started = std::make_unique<TVaqCLIManagerQueueRecord>(mqc_Audio_StreamStarted);
    started->mqr_Int2 = AMODE_CAPT_BACK;
    rig.Post(std::move(started));
    auto stopped = std::make_unique<TVaqCLIManagerQueueRecord>(mqc_Audio_StreamStopped);
    stopped->mqr_Int2 = AMODE_PLAY;
    rig.Post(std::move(stopped));
    rig.PassAfter(1, false);
    if (on) {
      EXPECT_EQ(rig.Lines,
                (std::vector<std::string>{"Audio stream started: CAPT_BACK",
                                          "Audio stream stopped: PLAY"}));
    } else {
      EXPECT_TRUE(rig.Lines.empty());
    }
  }
}

// With a handler, ownership of the message moves to it. Without one, the record still owns the
// message and frees it.
TEST(MngrLoop, AChannelMessageBackGoesToItsHandlerOrIsFreed) {
  for (bool handler : {false, true}) {
    TMngrCoreRig rig;
    rig.Make();
    std::unique_ptr<TVaqMessage> got;
    if (handler)
      rig.M->Events().OnBackMessageFromChannelToGUI = [&](std::unique_ptr<TVaqMessage> m) {
        got = std::move(m);
      };
    auto r = std::make_unique<TVaqCLIManagerQueueRecord>(mqc_BackMessageFromChannelToGUI);
    r->mqr_Obj1 = TVaqMessage::CreateTextMessage(fms_OutChannel, u"", u"hello");
    rig.Post(std::move(r));
    rig.PassAfter(1, false);  // without a handler ASan sees a leak if the record kept it
    ASSERT_EQ(got != nullptr, handler);
    if (handler) {
      EXPECT_EQ(UToUtf8(got->getLine(0)), "hello");
    }
  }
}

// A CoS record with mqr_Bool1 false disables CoS. The written-data record stamps the tick current
// at the pass, here the start plus 77 ms.
TEST(MngrLoop, SmallRecords) {
  TMngrCoreRig rig;
  rig.Make();
  rig.M->BeforeLoopForTest();
  auto cos = std::make_unique<TVaqCLIManagerQueueRecord>(mqc_Cmd_CosEnableDisable);
  cos->mqr_Bool1 = false;
  rig.Post(std::move(cos));
  rig.Clock.Now += 77;
  rig.Post(mqc_ProtoOut_TxDataWritten);
  rig.PassAfter(0, false);
  EXPECT_TRUE(A::CosDisabled(*rig.M));
  EXPECT_EQ(A::TxLastTick(*rig.M), rig.Clock.Now);
}

// These calls post records instead of acting, one record per call, in call order. Each entry is
// code/mqr_Int1/mqr_Bool1; the mute mode rides in mqr_Int1 and the two mode switches in mqr_Bool1.
TEST(MngrLoop, QueuedOperationsPostTheirRecords) {
  TMngrCoreRig rig;
  rig.Make();
  rig.M->SetRadioMode(true);
  rig.M->SetWorkMode(true);
  rig.M->SetLocalMuteMode(flmm_MuteAll);
  rig.M->TxRequest();
  rig.M->Emu_FastCarrier();
  rig.M->SignalToReopenLog();
  rig.M->PutInfo(u"x");
  std::vector<std::string> got;
  while (TVaqCLIManagerQueueRecordPtr r = rig.M->QueueForTest().PullData())
    got.push_back(std::to_string(r->mqr_Cmd) + "/" + std::to_string(r->mqr_Int1) + "/" +
                  (r->mqr_Bool1 ? "1" : "0"));
  EXPECT_EQ(got, (std::vector<std::string>{"70/0/1", "71/0/1",
                                           "69/" + std::to_string(flmm_MuteAll) + "/0", "3/0/0",
                                           "67/0/0", "40/0/0", "126/0/0"}));
}

// While only connecting, the message is not posted at all. In the receiving state it goes to the
// protocol at once, so the receiving state counts as connected.
TEST(MngrLoop, AMessageGoesToTheProtocolOnlyWhileConnected) {
  TMngrCoreRig rig;
  rig.Make();
  rig.M->SetStateForTest(MGR_STATE_CONNECTING);
  rig.M->SendMessageSimpleFromGUI(u"ID1", u"hi");
  EXPECT_EQ(rig.Log.Take(), "");
  rig.M->SetStateForTest(MGR_STATE_RX);
  rig.M->SendMessageSimpleFromGUI(u"ID1", u"hi");
  EXPECT_EQ(rig.Log.Take(), "P:SendMessageFromGUI");
}

}  // namespace
