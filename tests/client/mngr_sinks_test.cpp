// The parts' events as the manager wires them: each one posts exactly one record with its fields,
// or pushes one info line and posts mqc_Info.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mngr_core_access.hpp"

using A = TMngrCoreTestAccess;

namespace {

// One record as text: "code i1 i2 'u1' 'u2' b1", plus " msg" when it carries a message.
std::string Describe(const TVaqCLIManagerQueueRecord& r) {
  // Strings are quoted so an empty one still shows as ''. The bool prints as 1 or 0.
  std::string s = std::to_string(r.mqr_Cmd) + " " + std::to_string(r.mqr_Int1) + " " +
                  std::to_string(r.mqr_Int2) + " '" + UToUtf8(r.mqr_Uni1) + "' '" +
                  UToUtf8(r.mqr_Uni2) + "' " + (r.mqr_Bool1 ? "1" : "0");
  // Only the presence of an attached object is shown, not its content.
  if (r.mqr_Obj1) s += " msg";
  return s;
}

// What one event left behind: every record, and the info lines.
std::string Drain(TVaqManager& m) {
  // All records come first, joined by " | ", then every pending info line. An expected string
  // therefore lists records before lines, whatever order they were produced in.
  std::string s;
  // Pulling until empty also clears the queue, so the next row starts from nothing.
  while (TVaqCLIManagerQueueRecordPtr r = m.QueueForTest().PullData()) {
    if (!s.empty()) s += " | ";
    s += Describe(*r);
  }
  UStr line;
  while (m.GetInfo(line)) s += " | line: " + UToUtf8(line);
  return s;
}

// One event to fire and the Drain text it must leave behind.
struct Row {
  const char* Name;
  std::function<void()> Fire;
  std::string Expected;
};

// The first assertion catches anything left by building or wiring, so it is not charged to the
// first row.
void Check(TVaqManager& m, const std::vector<Row>& aRows) {
  ASSERT_EQ(Drain(m), "");
  for (const Row& row : aRows) {
    row.Fire();
    EXPECT_EQ(Drain(m), row.Expected) << row.Name;
  }
}

// Only the id and callsign are filled. All other fields keep their defaults and print as empty
// fields.
TVaqClientRec Client(const char* aId, const char* aCallsign) {
  TVaqClientRec c;
  c.cr_ClientIdU = Utf8ToU(aId);
  c.cr_CallsignOpname = Utf8ToU(aCallsign);
  return c;
}

// Each row fires one callback of a protocol event table wired to the manager. Code 126 with empty
// fields is the mqc_Info record that comes with each line.
TEST(MngrSinks, EveryProtocolEventPostsItsRecordOrLine) {
  TMngrCoreRig rig;
  // Set before Make so the manager reads it. With '|', the client prints as CALL, four empty
  // fields, then ID7.
  rig.Cfg.System.sys_LogClientListDelimiter = u'|';
  rig.Make();
  TVaqProtocolEvents ev;
  // WireProtocol fills ev's callbacks, so calling them below acts as the protocol raising each
  // event.
  A::WireProtocol(*rig.M, ev);
  TVaqLoginEvents& lg = ev.Login;
  const TVaqClientRec client = Client("ID7", "CALL");
  const std::string info = " | line: ";
  const std::string i126 = "126 0 0 '' '' 0";
  // Event arguments land in mqr_Int1, mqr_Int2, mqr_Uni1 or mqr_Uni2 per event:
  // OnProtocolAnswerBlock, Dupl and Error put their text in mqr_Uni2. OnNetworksArray(0xFFFFFFF0u)
  // reads back as -16 from the signed mqr_Int1. OnRxStart, OnRxData, OnRxStop and OnClientsArray
  // all post code 114.
  const std::vector<Row> rows = {
      {"OnHandshaking", [&] { lg.OnHandshaking(2014004, u"LOGIN ***"); },
       "83 2014004 0 'LOGIN ***' '' 0"},
      {"OnHandshaked", [&] { lg.OnHandshaked(3, 4, u"text"); }, "84 3 4 'text' '' 0"},
      {"OnLoggingIn1", [&] { lg.OnLoggingIn1(); }, "103 0 0 '' '' 0"},
      {"OnLoggedIn1", [&] { lg.OnLoggedIn1(clpr_NETOWNER); },
       "104 " + std::to_string(clpr_NETOWNER) + " 0 '' '' 0"},
      {"OnLogin2", [&] { lg.OnLogin2(); }, "105 0 0 '' '' 0"},
      {"OnLogged2", [&] { lg.OnLogged2(); }, "106 0 0 '' '' 0"},
      {"OnLogin3", [&] { lg.OnLogin3(); }, "107 0 0 '' '' 0"},
      {"OnLogged3", [&] { ev.OnLogged3(); }, "108 0 0 '' '' 0"},
      {"OnProtocolAnswerWrong", [&] { lg.OnProtocolAnswerWrong(u"pw", u"no"); },
       "89 0 0 'pw' 'no' 0"},
      {"OnProtocolAnswerBlock", [&] { lg.OnProtocolAnswerBlock(u"blk"); }, "90 0 0 '' 'blk' 0"},
      {"OnProtocolAnswerDupl", [&] { lg.OnProtocolAnswerDupl(u"dup"); }, "91 0 0 '' 'dup' 0"},
      {"OnProtocolAnswerError", [&] { lg.OnProtocolAnswerError(u"err"); }, "92 0 0 '' 'err' 0"},
      {"OnProtocolError", [&] { lg.OnProtocolError(21, u"bad", u"dbg"); },
       "79 21 0 'bad' 'dbg' 0"},
      {"ProtoOnConnectError", [&] { lg.ProtoOnConnectError(u"refused"); },
       "88 0 0 'refused' '' 0"},
      {"OnError", [&] { ev.OnError(u"e"); }, i126 + info + "ERROR: PROTO: e"},
      {"OnWarning", [&] { ev.OnWarning(u"w"); }, i126 + info + "WARNING: PROTO: w"},
      {"OnInfo", [&] { ev.OnInfo(u"i"); }, i126 + info + "PROTO: i"},
      {"OnProxyConnecting", [&] { ev.OnProxyConnecting(VAQ_PROXY_TYPE_HTTP, u"px", 3128); },
       "76 " + std::to_string(VAQ_PROXY_TYPE_HTTP) + " 3128 'px' '' 0"},
      {"OnProxyConnected", [&] { ev.OnProxyConnected(); }, "78 0 0 '' '' 0"},
      {"OnProxyConnectError", [&] { ev.OnProxyConnectError(VAQ_PROXY_TYPE_SOCKS4, u"x"); },
       "77 " + std::to_string(VAQ_PROXY_TYPE_SOCKS4) + " 0 'x' '' 0"},
      {"OnConnecting", [&] { ev.OnConnecting(u"srv", 7001); }, "85 7001 0 'srv' '' 0"},
      {"OnConnected", [&] { ev.OnConnected(); }, "86 0 0 '' '' 0"},
      {"OnPeerDisconnected", [&] { ev.OnPeerDisconnected(); }, "82 0 0 '' '' 0"},
      {"OnDisconnecting", [&] { ev.OnDisconnecting(); }, "80 0 0 '' '' 0"},
      {"OnDisconnected", [&] { ev.OnDisconnected(); }, "81 0 0 '' '' 0"},
      {"OnServerTimeout", [&] { ev.OnServerTimeout(); }, "87 0 0 '' '' 0"},
      {"OnNetChanged", [&] { ev.OnNetChanged(); }, "113 0 0 '' '' 0"},
      {"OnProtocolInitiated", [&] { ev.OnProtocolInitiated(); }, "109 0 0 '' '' 0"},
      {"OnUnknownMarker", [&] { ev.OnUnknownMarker(0xEE); }, "111 238 0 '' '' 0"},
      {"OnKeepalive", [&] { ev.OnKeepalive(); }, "93 0 0 '' '' 0"},
      {"OnClientsArray", [&] { ev.OnClientsArray(); }, "114 0 0 '' '' 0"},
      {"OnNetworksArray", [&] { ev.OnNetworksArray(0xFFFFFFF0u); }, "110 -16 0 '' '' 0"},
      {"OnAdminsArray", [&] { ev.OnAdminsArray(1); }, "99 1 0 '' '' 0"},
      {"OnRightsArray", [&] { ev.OnRightsArray(2); }, "100 2 0 '' '' 0"},
      {"OnBlocksArray", [&] { ev.OnBlocksArray(3); }, "97 3 0 '' '' 0"},
      {"OnMutesArray", [&] { ev.OnMutesArray(4); }, "98 4 0 '' '' 0"},
      {"OnModesArray", [&] { ev.OnModesArray(5); }, "101 5 0 '' '' 0"},
      {"OnNoticesArray", [&] { ev.OnNoticesArray(6); }, "102 6 0 '' '' 0"},
      {"OnMessageFromServer", [&] { ev.OnMessageFromServer(); }, "96 0 0 '' '' 0"},
      {"OnChannelMessageBack",
       [&] { ev.OnChannelMessageBack(TVaqMessage::CreateTextMessage(fms_OutChannel, u"", u"m")); },
       "28 0 0 '' '' 0 msg"},
      {"OnSpeakerInfo", [&] { ev.OnSpeakerInfo(client); },
       i126 + info + "PROTO: speaker: CALL|||||ID7"},
      {"OnMessengerInfo", [&] { ev.OnMessengerInfo(client); },
       i126 + info + "PROTO: messenger: CALL|||||ID7"},
      {"OnCacheSet", [&] { ev.OnCacheSet(4, client); },
       i126 + info + "PROTO: got cache element [4]: CALL|||||ID7"},
      {"OnCacheSpeaker", [&] { ev.OnCacheSpeaker(5, client); },
       i126 + info + "PROTO: speaker is cache element [5]: CALL|||||ID7"},
      {"OnCacheMessenger", [&] { ev.OnCacheMessenger(6, client); },
       i126 + info + "PROTO: messenger is cache element [6]: CALL|||||ID7"},
      {"OnRxStart", [&] { ev.OnRxStart(client); }, "114 0 0 '' '' 0"},
      {"OnRxData", [&] { ev.OnRxData(); }, "114 0 0 '' '' 0"},
      {"OnRxStop", [&] { ev.OnRxStop(TVaqProtocolStatistic{}); }, "114 0 0 '' '' 0"},
      {"OnRxAborted", [&] { ev.OnRxAborted(); }, "112 0 0 '' '' 0"},
      {"OnRxSkipTime", [&] { ev.OnRxSkipTime(440); }, "115 440 0 '' '' 0"},
      {"OnBufferPoolUnderflow", [&] { ev.OnBufferPoolUnderflow(); }, "75 0 0 '' '' 0"},
      {"OnTxDataWritten", [&] { ev.OnTxDataWritten(); }, "116 0 0 '' '' 0"},
      {"OnTxDataEnded", [&] { ev.OnTxDataEnded(); }, "118 0 0 '' '' 0"},
      {"OnTxNotApproved", [&] { ev.OnTxNotApproved(); }, "119 0 0 '' '' 0"},
      {"OnTxRejected", [&] { ev.OnTxRejected(); }, "94 0 0 '' '' 0"},
      {"OnTxApproved", [&] { ev.OnTxApproved(); }, "95 0 0 '' '' 0"},
      {"OnTxAbortedByServer", [&] { ev.OnTxAbortedByServer(); }, "117 0 0 '' '' 0"},
  };
  Check(*rig.M, rows);
}

// Audio messages become lines with an AUDIO prefix, and the other events post one record each.
// OnDead posts nothing and calls the manager's OnAudioDead handler at once.
TEST(MngrSinks, EveryAudioEventPostsItsRecordOrLine) {
  TMngrCoreRig rig;
  rig.Make();
  int dead = 0;
  // Counts OnAudioDead calls; the count is checked once all rows have run.
  rig.M->Events().OnAudioDead = [&] { ++dead; };
  TVaqAudioPAEvents ev;
  A::WireAudio(*rig.M, ev);
  // Here the prefix already ends with the line separator, unlike in the protocol test.
  const std::string i126 = "126 0 0 '' '' 0 | line: ";
  // OnCaptMax keeps 0x1000123 whole in mqr_Int1. OnStreamStarted's bool is not carried, so
  // mqr_Bool1 stays 0. OnBufferPoolUnderflow drops both counts, and OnDtmfTone('#') carries 35,
  // the character's code.
  const std::vector<Row> rows = {
      {"OnError", [&] { ev.OnError(u"e"); }, i126 + "ERROR: AUDIO: e"},
      {"OnWarning", [&] { ev.OnWarning(u"w"); }, i126 + "WARNING: AUDIO: w"},
      {"OnInfo", [&] { ev.OnInfo(u"i"); }, i126 + "AUDIO: i"},
      {"OnDebug", [&] { ev.OnDebug(u"d"); }, i126 + "DEBUG: AUDIO: d"},
      {"OnAudioAlive", [&] { ev.OnAudioAlive(); }, "55 0 0 '' '' 0"},
      {"OnCaptMax", [&] { ev.OnCaptMax(0x1000123u, AMODE_CAPT); },
       std::to_string(mqc_Audio_CaptMax) + " " + std::to_string(0x1000123) + " " +
           std::to_string(AMODE_CAPT) + " '' '' 0"},
      {"OnPlayMax", [&] { ev.OnPlayMax(77u, AMODE_PLAY); },
       "49 77 " + std::to_string(AMODE_PLAY) + " '' '' 0"},
      {"OnStreamStarted", [&] { ev.OnStreamStarted(true, AMODE_CAPT_BACK); },
       "50 0 " + std::to_string(AMODE_CAPT_BACK) + " '' '' 0"},
      {"OnStreamStopped", [&] { ev.OnStreamStopped(AMODE_PLAY); },
       "51 0 " + std::to_string(AMODE_PLAY) + " '' '' 0"},
      {"OnBufferPoolUnderflow", [&] { ev.OnBufferPoolUnderflow(5, 2); }, "53 0 0 '' '' 0"},
      {"OnDtmfTone", [&] { ev.OnDtmfTone('#'); }, "54 35 0 '' '' 0"},
      {"OnReinitAudioLibrary", [&] { ev.OnReinitAudioLibrary(); }, "56 0 0 '' '' 0"},
      {"OnDead", [&] { ev.OnDead(); }, ""},
  };
  Check(*rig.M, rows);
  EXPECT_EQ(dead, 1);  // directly, without the queue
}

// With LogAudioErrors off, an audio error leaves neither a record nor a line.
TEST(MngrSinks, AudioErrorsOnlyWhenTheirLogIsOn) {
  TMngrCoreRig rig;
  rig.Cfg.System.LogAudioErrors = false;
  rig.Make();
  TVaqAudioPAEvents ev;
  A::WireAudio(*rig.M, ev);
  ASSERT_TRUE(ev.OnError);  // set all the same: an engine without it raises in its thread
  ev.OnError(u"e");
  EXPECT_EQ(Drain(*rig.M), "");
}

// Signaler messages become RADIO lines, with an ERROR prefix for errors. The saved-signal callback
// is set but posts nothing.
TEST(MngrSinks, SignalerLinesAndASavedSignalThatDoesNothing) {
  TMngrCoreRig rig;
  rig.Make();
  // Wired after Make, then the callbacks are fetched from the manager's own signaler.
  A::WireSignaler(*rig.M);
  TVaqSignaler& sig = rig.M->Signaler();
  sig.OnDeviceInfo()(u"opened");
  EXPECT_EQ(Drain(*rig.M), "126 0 0 '' '' 0 | line: RADIO: opened");
  sig.OnDeviceError()(u"gone");
  EXPECT_EQ(Drain(*rig.M), "126 0 0 '' '' 0 | line: ERROR: RADIO: gone");
  ASSERT_TRUE(sig.OnSetSavedSignal());
  sig.OnSetSavedSignal()(ist_PTT, true);
  EXPECT_EQ(Drain(*rig.M), "");
}

// A line from a part stays on the info list when no OnInfo handler is set, until the loop ends.
TEST(MngrSinks, PartLinesWaitWithoutOnInfoWhileTheManagersOwnAreDropped) {
  TMngrCoreRig rig;
  rig.Make();
  // Clearing OnInfo leaves the mqc_Info record with no handler to deliver the line to.
  rig.M->Events().OnInfo = nullptr;
  TVaqProtocolEvents ev;
  A::WireProtocol(*rig.M, ev);
  ev.OnInfo(u"kept");
  rig.M->BeforeLoopForTest();
  rig.PassAfter(1, false);  // mqc_Info without a handler: the line stays
  EXPECT_TRUE(rig.M->HasInfo());
  rig.M->AfterLoopForTest();  // "Aborting ..." is the manager's own: dropped with the FIFO
  EXPECT_FALSE(rig.M->HasInfo());
}

}  // namespace
