// Commands and text messages to the server, and the command channel's commands, on a protocol
// object whose connection goes to a loopback socket that the test holds as the server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/charset.hpp"
#include "protocol_rig.hpp"
#include "vaq/clientlist.hpp"
#include "vaq/errors.hpp"
#include "vaq/extflags.hpp"
#include "vaq/scan.hpp"

using namespace protorig;

namespace {

// Short names for the feature and list flags used in the tables below.
constexpr uint32_t kUtf8 = VAQ_EXT_UTF8;
constexpr uint32_t kTmb = VAQ_EXT_TEMP_MUTE_BLOCK;
constexpr uint32_t kMove = VAQ_EXT_MOVE_CLIENT;
constexpr uint32_t kNoList = fplf_NOLIST;
constexpr uint32_t kCount = fplf_COUNT;

// Answer codes reach Owner.Answers as "code:" plus the number. The text answers in the tables
// begin with "text:" instead.
std::string Code(TVaqChannelCommandAnswer aCode) {
  return "code:" + std::to_string(static_cast<int>(aCode));
}

// One queue record as the owner would post it.
struct TRecordCase {
  const char* name;
  TVaqProtocolState state;
  TVaqClientPrivilege privilege;
  uint32_t flags;
  TVaqCLIManagerQueueCommand cmd;
  const char16_t* uni1;
  const char16_t* uni2;
  int32_t int1;
  bool bool1;
  std::string line;    // exactly what reaches the server ("" nothing)
  std::string answer;  // the channel answer ("" none)
};

// A logged-in idle protocol state; PROTO_STATE_RX and PROTO_STATE_TX count as logged in too.
const TVaqProtocolState IDLE = PROTO_STATE_IDLE;
const TVaqProtocolState SEQ = PROTO_STATE_LOGIN_SEQ;  // not logged in (yet / any more)

// clang-format off
const std::vector<TRecordCase> kRecordCases = {
  // ---- The owner's commands: no rights checked here (the operations did), dropped without a
  // ---- login, times in TI only when above 0.
  {"admin add", IDLE, clpr_USER, 0, mqc_AdminAddDel, u"ab", u"", 0, true, "AA:<IP>ab</IP>\r\n", ""},
  {"admin del", IDLE, clpr_USER, 0, mqc_AdminAddDel, u"ab", u"", 0, false, "DA:<IP>ab</IP>\r\n", ""},
  {"admin utf8", IDLE, clpr_USER, kUtf8, mqc_AdminAddDel, u"ж", u"", 0, true,
   "AA:<IP>\xD0\xB6</IP>\r\n", ""},
  {"mute", IDLE, clpr_USER, 0, mqc_ClientMuteUnmute, u"ab", u"", 0, true, "MC:<IP>ab</IP>\r\n", ""},
  {"mute negative", IDLE, clpr_USER, 0, mqc_ClientMuteUnmute, u"ab", u"", -1, true,
   "MC:<IP>ab</IP>\r\n", ""},
  {"mute time without TempMuteBlock", IDLE, clpr_USER, 0, mqc_ClientMuteUnmute, u"ab", u"", 10,
   true, "MC:<IP>ab</IP><TI>10</TI>\r\n", ""},
  {"unmute", IDLE, clpr_USER, 0, mqc_ClientMuteUnmute, u"ab", u"", 10, false, "UM:<IP>ab</IP>\r\n", ""},
  {"block", IDLE, clpr_USER, 0, mqc_ClientBlockUnblock, u"ab", u"", 0, true, "BC:<IP>ab</IP>\r\n", ""},
  {"block negative", IDLE, clpr_USER, kTmb, mqc_ClientBlockUnblock, u"ab", u"", -1, true,
   "BC:<IP>ab</IP>\r\n", ""},
  {"block time", IDLE, clpr_USER, 0, mqc_ClientBlockUnblock, u"ab", u"", 300, true,
   "BC:<IP>ab</IP><TI>300</TI>\r\n", ""},
  {"unblock", IDLE, clpr_USER, 0, mqc_ClientBlockUnblock, u"ab", u"", 0, false, "UC:<IP>ab</IP>\r\n", ""},
  {"notice", IDLE, clpr_USER, 0, mqc_NoticeSet, u"hi", u"", 0, false, "AI:<SMS>hi</SMS>\r\n", ""},
  {"notice utf8", IDLE, clpr_USER, kUtf8, mqc_NoticeSet, u"hi", u"", 0, false, "AIU:02hi02hi\r\n", ""},
  {"connect marked on", IDLE, clpr_USER, 0, mqc_RightsConnectMarkedOnly, u"", u"", 0, true,
   "ENA:1\r\n", ""},
  {"connect marked off", IDLE, clpr_USER, 0, mqc_RightsConnectMarkedOnly, u"", u"", 0, false,
   "ENA:0\r\n", ""},
  {"talk marked on", IDLE, clpr_USER, 0, mqc_RightsTalkMarkedOnly, u"", u"", 0, true, "TXR:1\r\n", ""},
  {"talk marked off", IDLE, clpr_USER, 0, mqc_RightsTalkMarkedOnly, u"", u"", 0, false, "TXR:0\r\n", ""},
  {"access add", IDLE, clpr_USER, 0, mqc_RightsEmailAddDel, u"a@b", u"", 0, true,
   "AT:<EA>a@b</EA>\r\n", ""},
  {"access del utf8", IDLE, clpr_USER, kUtf8, mqc_RightsEmailAddDel, u"a@b", u"", 0, false,
   "DT:<EA>a@b</EA><EAU>a@b</EAU>\r\n", ""},
  {"access mark", IDLE, clpr_USER, 0, mqc_RightsEmailMarkUnmark, u"a@b", u"", 0, true,
   "ETX:<EA>a@b</EA>\r\n", ""},
  {"access unmark", IDLE, clpr_USER, 0, mqc_RightsEmailMarkUnmark, u"a@b", u"", 0, false,
   "RTX:<EA>a@b</EA>\r\n", ""},
  {"move", IDLE, clpr_USER, kMove, mqc_MoveClient, u"ab", u"net", 60, false, "MVU:02ab03net3C\r\n", ""},
  {"move utf8", IDLE, clpr_USER, kMove | kUtf8, mqc_MoveClient, u"ж", u"n", 0, false,
   "MVU:02\xD0\xB6" "01n00\r\n", ""},
  {"visible status", IDLE, clpr_USER, 0, mqc_VisibleStatus, u"", u"", vs_Absent, false, "ST:2\r\n", ""},
  {"visible status before login", SEQ, clpr_USER, 0, mqc_VisibleStatus, u"", u"", vs_Absent, false,
   "", ""},
  {"no messages waiting", IDLE, clpr_USER, 0, mqc_SendMessageFromGUI, u"", u"", 0, false, "", ""},
  {"admin after the login ended", SEQ, clpr_SERVOWNER, 0, mqc_AdminAddDel, u"ab", u"", 0, true, "", ""},
  {"mute after the login ended", SEQ, clpr_SERVOWNER, 0, mqc_ClientMuteUnmute, u"ab", u"", 0, true,
   "", ""},
  {"notice after the login ended", SEQ, clpr_SERVOWNER, 0, mqc_NoticeSet, u"x", u"", 0, true, "", ""},
  {"move after the login ended", SEQ, clpr_SERVOWNER, kMove, mqc_MoveClient, u"ab", u"n", 0, true,
   "", ""},

  // ---- Channel commands: rights, features and answers checked by the thread.
  {"ch mute by a user", IDLE, clpr_USER, kTmb, mqc_ChannelClientMuteUnmute, u"ab", u"", 0, true, "",
   Code(fsca_NotAdmin)},
  {"ch mute", IDLE, clpr_ADMIN, 0, mqc_ChannelClientMuteUnmute, u"ab", u"", 0, true,
   "MC:<IP>ab</IP>\r\n", Code(fsca_OK)},
  {"ch mute negative time", IDLE, clpr_ADMIN, 0, mqc_ChannelClientMuteUnmute, u"ab", u"", -5, true,
   "MC:<IP>ab</IP>\r\n", Code(fsca_OK)},
  {"ch mute 10 without TempMuteBlock", IDLE, clpr_ADMIN, 0, mqc_ChannelClientMuteUnmute, u"ab", u"",
   10, true, "", Code(fsca_NotSupported)},
  {"ch mute 10 with TempMuteBlock", IDLE, clpr_ADMIN, kTmb, mqc_ChannelClientMuteUnmute, u"ab", u"",
   10, true, "MC:<IP>ab</IP><TI>10</TI>\r\n", Code(fsca_OK)},
  {"ch unmute", IDLE, clpr_NETOWNER, 0, mqc_ChannelClientMuteUnmute, u"ab", u"", 10, false,
   "UM:<IP>ab</IP>\r\n", Code(fsca_OK)},
  {"ch block by a user", IDLE, clpr_USER, 0, mqc_ChannelClientBlockUnblock, u"ab", u"", 0, true, "",
   Code(fsca_NotAdmin)},
  {"ch block", IDLE, clpr_ADMIN, 0, mqc_ChannelClientBlockUnblock, u"ab", u"", 0, true,
   "BC:<IP>ab</IP>\r\n", Code(fsca_OK)},
  {"ch block -1 without TempMuteBlock", IDLE, clpr_ADMIN, 0, mqc_ChannelClientBlockUnblock, u"ab",
   u"", -1, true, "", Code(fsca_NotSupported)},
  {"ch block -1 with TempMuteBlock", IDLE, clpr_ADMIN, kTmb, mqc_ChannelClientBlockUnblock, u"ab",
   u"", -1, true, "BC:<IP>ab</IP><TI>-1</TI>\r\n", Code(fsca_OK)},
  {"ch unblock", IDLE, clpr_ADMIN, 0, mqc_ChannelClientBlockUnblock, u"ab", u"", -1, false,
   "UC:<IP>ab</IP>\r\n", Code(fsca_OK)},
  {"ch admin add by an admin", IDLE, clpr_ADMIN, 0, mqc_ChannelAdminAddDel, u"ab", u"", 0, true, "",
   Code(fsca_NotOwner)},
  {"ch admin add", IDLE, clpr_NETOWNER, 0, mqc_ChannelAdminAddDel, u"ab", u"", 0, true,
   "AA:<IP>ab</IP>\r\n", Code(fsca_OK)},
  {"ch admin del", IDLE, clpr_SERVOWNER, kUtf8, mqc_ChannelAdminAddDel, u"ab", u"", 0, false,
   "DA:<IP>ab</IP>\r\n", Code(fsca_OK)},
  {"ch right add by an admin", IDLE, clpr_ADMIN, 0, mqc_ChannelRightAddDel, u"a@b", u"", 0, true, "",
   Code(fsca_NotOwner)},
  {"ch right add", IDLE, clpr_NETOWNER, 0, mqc_ChannelRightAddDel, u"a@b", u"", 0, true,
   "AT:<EA>a@b</EA>\r\n", Code(fsca_OK)},
  {"ch right del", IDLE, clpr_NETOWNER, kUtf8, mqc_ChannelRightAddDel, u"a@b", u"", 0, false,
   "DT:<EA>a@b</EA><EAU>a@b</EAU>\r\n", Code(fsca_OK)},
  {"ch right mark by a user", IDLE, clpr_USER, 0, mqc_ChannelRightMarkUnmark, u"a@b", u"", 0, true,
   "", Code(fsca_NotOwner)},
  {"ch right mark", IDLE, clpr_SERVOWNER, 0, mqc_ChannelRightMarkUnmark, u"a@b", u"", 0, true,
   "ETX:<EA>a@b</EA>\r\n", Code(fsca_OK)},
  {"ch right unmark", IDLE, clpr_SERVOWNER, 0, mqc_ChannelRightMarkUnmark, u"a@b", u"", 0, false,
   "RTX:<EA>a@b</EA>\r\n", Code(fsca_OK)},
  {"ch conn mode query by a user", IDLE, clpr_USER, 0, mqc_ChannelModeConn, u"", u"", -1, false, "",
   Code(fsca_NotOwner)},
  {"ch conn mode query, mode off", IDLE, clpr_NETOWNER, 0, mqc_ChannelModeConn, u"", u"", -1, false,
   "", "text:+1\r\n0\r\n"},
  {"ch conn mode on", IDLE, clpr_NETOWNER, 0, mqc_ChannelModeConn, u"", u"", 1, false, "ENA:1\r\n",
   Code(fsca_OK)},
  {"ch conn mode off", IDLE, clpr_NETOWNER, 0, mqc_ChannelModeConn, u"", u"", 0, false, "ENA:0\r\n",
   Code(fsca_OK)},
  {"ch conn mode 2", IDLE, clpr_NETOWNER, 0, mqc_ChannelModeConn, u"", u"", 2, false, "",
   Code(fsca_NotSupported)},
  {"ch talk mode query by an admin", IDLE, clpr_ADMIN, 0, mqc_ChannelModeTalk, u"", u"", -1, false,
   "", Code(fsca_NotOwner)},
  {"ch talk mode query, mode off", IDLE, clpr_SERVOWNER, 0, mqc_ChannelModeTalk, u"", u"", -1, false,
   "", "text:+1\r\n0\r\n"},
  {"ch talk mode on", IDLE, clpr_SERVOWNER, 0, mqc_ChannelModeTalk, u"", u"", 1, false, "TXR:1\r\n",
   Code(fsca_OK)},
  {"ch talk mode off", IDLE, clpr_SERVOWNER, 0, mqc_ChannelModeTalk, u"", u"", 0, false, "TXR:0\r\n",
   Code(fsca_OK)},
  {"ch talk mode -2", IDLE, clpr_SERVOWNER, 0, mqc_ChannelModeTalk, u"", u"", -2, false, "",
   Code(fsca_NotSupported)},
  {"ch move by an admin", IDLE, clpr_ADMIN, kMove, mqc_ChannelMoveClient, u"ab", u"net", 0, false,
   "", Code(fsca_NotOwner)},
  {"ch move without MoveClient", IDLE, clpr_NETOWNER, 0, mqc_ChannelMoveClient, u"ab", u"net", 0,
   false, "", Code(fsca_NotSupported)},
  {"ch move", IDLE, clpr_NETOWNER, kMove, mqc_ChannelMoveClient, u"ab", u"net", 300, false,
   "MVU:02ab03net82012C\r\n", Code(fsca_OK)},
  {"ch notice by an admin", IDLE, clpr_ADMIN, 0, mqc_ChannelNotice, u"hi", u"", 0, false, "",
   Code(fsca_NotOwner)},
  {"ch notice", IDLE, clpr_NETOWNER, 0, mqc_ChannelNotice, u"hi", u"", 0, false,
   "AI:<SMS>hi</SMS>\r\n", Code(fsca_OK)},
  {"ch notice utf8", IDLE, clpr_NETOWNER, kUtf8, mqc_ChannelNotice, u"hi", u"", 0, false,
   "AIU:02hi02hi\r\n", Code(fsca_OK)},
  {"ch notice clear", IDLE, clpr_NETOWNER, 0, mqc_ChannelNotice, u"", u"", 0, false,
   "AI:<SMS></SMS>\r\n", Code(fsca_OK)},
  {"ch notice clear utf8", IDLE, clpr_NETOWNER, kUtf8, mqc_ChannelNotice, u"", u"", 0, false,
   "AIU:0000\r\n", Code(fsca_OK)},
  {"ch mute while receiving", PROTO_STATE_RX, clpr_ADMIN, 0, mqc_ChannelClientMuteUnmute, u"ab", u"",
   0, true, "MC:<IP>ab</IP>\r\n", Code(fsca_OK)},
  {"ch mute not logged in", SEQ, clpr_SERVOWNER, 0, mqc_ChannelClientMuteUnmute, u"ab", u"", 0, true,
   "", Code(fsca_NotConnectedToServer)},
  {"ch notice not logged in", SEQ, clpr_SERVOWNER, 0, mqc_ChannelNotice, u"x", u"", 0, false, "",
   Code(fsca_NotConnectedToServer)},
  {"ch mode query not logged in", SEQ, clpr_SERVOWNER, 0, mqc_ChannelModeConn, u"", u"", -1, false,
   "", Code(fsca_NotConnectedToServer)},
  {"ch list in NOLIST format", IDLE, clpr_USER, kNoList, mqc_GetListOfClientsToChannel, u"", u"", 0,
   false, "", Code(fsca_NoListMode)},
  {"ch list in COUNT format", IDLE, clpr_USER, kCount | kUtf8, mqc_GetListOfClientsToChannel, u"",
   u"", 0, false, "", Code(fsca_NoListMode)},
  {"ch list, no clients", IDLE, clpr_USER, fplf_VAQ, mqc_GetListOfClientsToChannel, u"", u"", 0,
   false, "", "text:+0\r\n"},
  {"ch list not logged in", SEQ, clpr_USER, fplf_VAQ, mqc_GetListOfClientsToChannel, u"", u"", 0,
   false, "", Code(fsca_NotConnectedToServer)},
  {"ch message not logged in", SEQ, clpr_USER, 0, mqc_MessageToServerFromChannel, u"", u"", 0, false,
   "", Code(fsca_NotConnectedToServer)},
};
// clang-format on

TVaqCLIManagerQueueRecordPtr MakeRecord(const TRecordCase& c) {
  // In the table, the owner's records put the time in TI when it is above 0, even without
  // TempMuteBlock: "mute time without TempMuteBlock" gives TI 10. The channel versions refuse that
  // same case with fsca_NotSupported and send -1 only with TempMuteBlock. MVU writes the time as
  // hex: 60 as 3C and 300 as 82 followed by 012C.
  auto rec = std::make_unique<TVaqCLIManagerQueueRecord>(c.cmd);
  rec->mqr_Uni1 = c.uni1;
  rec->mqr_Uni2 = c.uni2;
  rec->mqr_Int1 = c.int1;
  rec->mqr_Bool1 = c.bool1;
  // 77 is the request number. For every case with an answer, it must come back in Owner.Uniqs.
  rec->mqr_Int2 = 77;
  // A channel message record carries its message in mqr_Obj1. The one table case using it is
  // refused before sending, so the message's content does not matter.
  if (c.cmd == mqc_MessageToServerFromChannel)
    rec->mqr_Obj1 = TVaqMessage::CreateTextMessage(fms_OutChannel, u"", u"hello");
  return rec;
}

// Joins with " | ". An empty list gives "", which is what rows without an answer expect.
std::string Joined(const std::vector<std::string>& aList) {
  std::string out;
  for (const std::string& s : aList) out += (out.empty() ? "" : " | ") + s;
  return out;
}

// The received lines with CR and LF visible, for failure messages.
std::string Shown(const std::string& aBytes) {
  std::string out;
  for (char c : aBytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

// Each case gets a fresh rig, so no state, queue or received bytes carry over.
TEST(ProtocolCommands, RecordTable) {
  for (const TRecordCase& c : kRecordCases) {
    SCOPED_TRACE(c.name);
    TProtocolRig rig;
    rig.LogIn(c.state, c.flags, c.privilege);
    rig.Proto->ProtoQueuePush(MakeRecord(c));
    // The loop tick is moved 5 ahead of the login's tick. A written line then sets f_Last_P_Answer
    // to Tick + 5, while nothing written leaves it at Tick.
    rig.Proto->SetLoopTick(rig.Tick + 5);
    // A record is counted as handled even when it is dropped or refused, so the count is 1 in
    // every case.
    EXPECT_EQ(rig.Proto->HandleQueue(), 1);
    EXPECT_EQ(Shown(rig.Received(c.line.empty() ? 60 : 100)), Shown(c.line));
    EXPECT_EQ(Joined(rig.Owner.Answers), c.answer);
    // The request number is checked only for cases that answer. Records without an answer must
    // leave Answers empty.
    if (!c.answer.empty()) {
      ASSERT_EQ(rig.Owner.Uniqs.size(), 1u);
      EXPECT_EQ(rig.Owner.Uniqs[0], 77);  // the request number goes back with the answer
    }
    // No case raises OnError: refusals of channel commands go back only as answer codes.
    EXPECT_FALSE(rig.HasEvent("OnError"));
    // A written line restarts the keep-alive period.
    EXPECT_EQ(rig.Proto->Values().f_Last_P_Answer, c.line.empty() ? rig.Tick : rig.Tick + 5);
  }
}

// ---- The owner's operations: refused before anything is queued ---------------------------------

namespace {

struct TOperationCase {
  const char* name;
  TVaqProtocolState state;
  TVaqClientPrivilege privilege;
  uint32_t flags;
  std::function<void(TVaqProtocol&)> call;
  const char* refusal;  // "connected", "rights" or nullptr (queued)
  std::string line;     // the line once the queue is handled
};

// The cases are built once, on the first call, and the same vector is returned afterwards.
const std::vector<TOperationCase>& OperationCases() {
  static const std::vector<TOperationCase> cases = {
      {"admin add by an admin", IDLE, clpr_ADMIN, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_AdminAdd(u"ab"); }, "rights", ""},
      {"admin add by an owner", IDLE, clpr_NETOWNER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_AdminAdd(u"ab"); }, nullptr, "AA:<IP>ab</IP>\r\n"},
      {"admin delete not logged in", SEQ, clpr_SERVOWNER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_AdminDelete(u"ab"); }, "connected", ""},
      {"admin delete", PROTO_STATE_TX, clpr_SERVOWNER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_AdminDelete(u"ab"); }, nullptr, "DA:<IP>ab</IP>\r\n"},
      {"mute by a user", IDLE, clpr_USER, kTmb,
       [](TVaqProtocol& p) { p.ProtoQueue_ClientMute(u"ab", 10); }, "rights", ""},
      // The operation sends the time even without TempMuteBlock.
      {"mute with time by an admin", IDLE, clpr_ADMIN, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_ClientMute(u"ab", 10); }, nullptr,
       "MC:<IP>ab</IP><TI>10</TI>\r\n"},
      {"unmute by a user", IDLE, clpr_USER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_ClientUnmute(u"ab"); }, "rights", ""},
      {"unmute", IDLE, clpr_ADMIN, 0, [](TVaqProtocol& p) { p.ProtoQueue_ClientUnmute(u"ab"); },
       nullptr, "UM:<IP>ab</IP>\r\n"},
      {"block not logged in", PROTO_STATE_DISCONNECTED, clpr_ADMIN, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_ClientBlock(u"ab", 0); }, "connected", ""},
      {"block", IDLE, clpr_ADMIN, 0, [](TVaqProtocol& p) { p.ProtoQueue_ClientBlock(u"ab", 0); },
       nullptr, "BC:<IP>ab</IP>\r\n"},
      {"block with time", IDLE, clpr_ADMIN, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_ClientBlock(u"ab", 60); }, nullptr,
       "BC:<IP>ab</IP><TI>60</TI>\r\n"},
      {"unblock by a user", IDLE, clpr_USER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_ClientUnblock(u"ab"); }, "rights", ""},
      {"unblock", IDLE, clpr_SERVOWNER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_ClientUnblock(u"ab"); }, nullptr, "UC:<IP>ab</IP>\r\n"},
      {"notice by an admin", IDLE, clpr_ADMIN, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_NoticeSet(u"hi"); }, "rights", ""},
      {"notice", IDLE, clpr_NETOWNER, kUtf8, [](TVaqProtocol& p) { p.ProtoQueue_NoticeSet(u"hi"); },
       nullptr, "AIU:02hi02hi\r\n"},
      {"connect marked by an admin", IDLE, clpr_ADMIN, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_RightsConnectMarkedOnly(true); }, "rights", ""},
      {"connect marked", IDLE, clpr_NETOWNER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_RightsConnectMarkedOnly(true); }, nullptr, "ENA:1\r\n"},
      {"talk marked by a user", IDLE, clpr_USER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_RightsTalkMarkedOnly(false); }, "rights", ""},
      {"talk marked", IDLE, clpr_SERVOWNER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_RightsTalkMarkedOnly(false); }, nullptr, "TXR:0\r\n"},
      {"access add by an admin", IDLE, clpr_ADMIN, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_AccessAddEMail(u"a@b"); }, "rights", ""},
      {"access add", IDLE, clpr_NETOWNER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_AccessAddEMail(u"a@b"); }, nullptr, "AT:<EA>a@b</EA>\r\n"},
      {"access delete", IDLE, clpr_NETOWNER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_AccessDeleteEMail(u"a@b"); }, nullptr,
       "DT:<EA>a@b</EA>\r\n"},
      {"access mark not logged in", SEQ, clpr_NETOWNER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_AccessEMailMark(u"a@b"); }, "connected", ""},
      {"access mark", IDLE, clpr_NETOWNER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_AccessEMailMark(u"a@b"); }, nullptr,
       "ETX:<EA>a@b</EA>\r\n"},
      {"access unmark by an admin", IDLE, clpr_ADMIN, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_AccessEMailUnmark(u"a@b"); }, "rights", ""},
      {"access unmark", IDLE, clpr_NETOWNER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_AccessEMailUnmark(u"a@b"); }, nullptr,
       "RTX:<EA>a@b</EA>\r\n"},
      {"move without MoveClient", IDLE, clpr_SERVOWNER, 0,
       [](TVaqProtocol& p) { p.ProtoQueue_MoveClient(u"ab", u"net", 0); }, "rights", ""},
      {"move not logged in", SEQ, clpr_SERVOWNER, kMove,
       [](TVaqProtocol& p) { p.ProtoQueue_MoveClient(u"ab", u"net", 0); }, "connected", ""},
      {"move", IDLE, clpr_USER, kMove,
       [](TVaqProtocol& p) { p.ProtoQueue_MoveClient(u"ab", u"net", -5); }, nullptr,
       "MVU:02ab03net00\r\n"},
      {"message not logged in", SEQ, clpr_USER, 0,
       [](TVaqProtocol& p) {
         // A message before login is refused with EVaqErrorNotConnected, like the other
         // operations, and nothing is queued.
         p.ProtoQueue_SendMessageFromGUI(TVaqMessage::CreateTextMessage(fms_OutGUI, u"", u"x"));
       },
       "connected", ""},
      {"visible status before the login", SEQ, clpr_USER, 0,
       [](TVaqProtocol& p) { p.SetVisibleStatus(vs_NotAvailable); }, nullptr, ""},
      {"visible status", IDLE, clpr_USER, 0,
       [](TVaqProtocol& p) { p.SetVisibleStatus(vs_NotAvailable); }, nullptr, "ST:1\r\n"},
  };
  return cases;
}

}  // namespace

// Unlike the record table, these operations check login and rights in the calling thread and throw
// before queueing. Any other exception is reported by googletest as a failure of this test.
TEST(ProtocolCommands, OperationsCheckBeforeQueueing) {
  for (const TOperationCase& c : OperationCases()) {
    SCOPED_TRACE(c.name);
    TProtocolRig rig;
    rig.LogIn(c.state, c.flags, c.privilege);
    std::string refusal;
    try {
      c.call(*rig.Proto);
    } catch (const EVaqErrorNotConnected& e) {
      EXPECT_STREQ(e.what(), "Not connected to server");
      refusal = "connected";
    } catch (const EVaqErrorNoRights& e) {
      EXPECT_STREQ(e.what(), "No rights to perform operation");
      refusal = "rights";
    }
    // A null refusal means the operation must have queued its record without throwing.
    EXPECT_EQ(refusal, c.refusal ? c.refusal : "");
    // A refused operation queued nothing.
    EXPECT_EQ(rig.Proto->HandleQueue(), c.refusal ? 0 : 1);
    // For queued operations this is the line written when the queue is handled, checked as in the
    // record table.
    EXPECT_EQ(Shown(rig.Received(c.line.empty() ? 60 : 100)), Shown(c.line));
  }
}

// The status set before the login is kept for the login's own lines.
TEST(ProtocolCommands, VisibleStatusIsStoredWithoutLogin) {
  // The status record is handled in LOGIN_SEQ. It writes nothing, but leaves the value in
  // f_VisibleStatus.
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_LOGIN_SEQ);
  rig.Proto->SetVisibleStatus(vs_Absent);
  EXPECT_EQ(rig.Proto->HandleQueue(), 1);
  EXPECT_EQ(rig.Proto->Values().f_VisibleStatus, vs_Absent);
  EXPECT_EQ(rig.Received(60), "");
}

// ---- Text messages -------------------------------------------------------------------------------

namespace {

// One line of the message is added for each entry of aLines; an empty list gives a message without
// lines.
std::unique_ptr<TVaqMessage> Message(UView aReceiver, bool aPrivate,
                                     const std::vector<UStr>& aLines) {
  auto m = std::make_unique<TVaqMessage>(fms_OutGUI);
  m->ClientIdToU = UStr(aReceiver);
  m->PrivateMessage = aPrivate;
  for (const UStr& l : aLines) m->AddLine(l);
  return m;
}

struct TMessageCase {
  const char* name;
  uint32_t flags;
  const char16_t* charset;
  UStr receiver;
  bool isPrivate;
  std::vector<UStr> lines;
  std::string line;   // "" nothing sent
  std::string error;  // OnError text, "" none
};

}  // namespace

TEST(ProtocolCommands, MessageTable) {
  // Both texts are longer than the 500-character cut.
  const UStr x600(600, u'x');
  const UStr cyr600(600, u'ж');
  // This is the 600-character Cyrillic text after the cut to 500, in the CP1251 form of the
  // message.
  const std::string cp1251Zh(500, '\xE6');  // "ж" in CP1251
  std::string utf8Zh;
  // The same 500 characters in UTF-8 take two bytes each, so 1000 bytes.
  for (int i = 0; i < 500; ++i) utf8Zh += "\xD0\xB6";
  // Only the first line is sent. The receiver is trimmed, so "  ab  " gives ab. The text is
  // trimmed at the end only, U+3000 included. In "cut, then trimmed again", 499 y plus "   z" is
  // 503 characters, the cut leaves 499 y and a space, and trimming leaves 499 y. The UTF8 forms
  // give the receiver, then the text in the set charset, then the text in UTF-8, each after a hex
  // length: 2 CP1251 bytes give 02 and 4 UTF-8 bytes give 04, while 500 and 1000 bytes take the
  // long forms 8201F4 and 8203E8.
  const std::vector<TMessageCase> cases = {
      {"three lines: the first only", 0, u"UTF-8", u"", false, {u"one", u"two", u"three"},
       "TM:<ID></ID><MS>one</MS>\r\n", ""},
      {"private", 0, u"UTF-8", u"  ab  ", true, {u"hi"}, "TM:<ID>ab</ID><MS>hi</MS>\r\n", ""},
      {"600 characters cut to 500", 0, u"UTF-8", u"", false, {x600},
       "TM:<ID></ID><MS>" + std::string(500, 'x') + "</MS>\r\n", ""},
      {"trimmed at the end only", 0, u"UTF-8", u"", false, {u"  a b \u3000 "},
       "TM:<ID></ID><MS>  a b</MS>\r\n", ""},
      {"cut, then trimmed again", 0, u"UTF-8", u"", false, {UStr(499, u'y') + u"   z"},
       "TM:<ID></ID><MS>" + std::string(499, 'y') + "</MS>\r\n", ""},
      {"no line: empty text", 0, u"UTF-8", u"", false, {}, "TM:<ID></ID><MS></MS>\r\n", ""},
      {"closing tag in the text", 0, u"UTF-8", u"", false, {u"a</MS>b"},
       "TM:<ID></ID><MS>ab</MS>\r\n", ""},
      {"UTF8: three hexlen fields", kUtf8, u"CP1251", u"ab", true, {u"жж"},
       "TME:02ab02\xE6\xE6" "04\xD0\xB6\xD0\xB6\r\n", ""},
      {"UTF8: long forms of the length", kUtf8, u"CP1251", u"ab", true, {cyr600},
       "TME:02ab" "8201F4" + cp1251Zh + "8203E8" + utf8Zh + "\r\n", ""},
      {"UTF8: public", kUtf8, u"UTF-8", u"", false, {u"hi"}, "TME:0002hi02hi\r\n", ""},
      {"private without receiver", 0, u"UTF-8", u"  ", true, {u"hi"}, "",
       "OnError:Private message without recevier id"},
      {"public with receiver", kUtf8, u"UTF-8", u"ab", false, {u"hi"}, "",
       "OnError:Public message with receiver id"},
  };
  for (const TMessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TProtocolRig rig;
    // The charset chooses the middle, converted form of TME; in the UTF-8 cases it equals the
    // third form, as in "TME:0002hi02hi".
    rig.Proto->Converter().SetCharsetName(c.charset);
    rig.LogIn(PROTO_STATE_IDLE, c.flags);
    rig.Proto->ProtoQueue_SendMessageFromGUI(Message(c.receiver, c.isPrivate, c.lines));
    EXPECT_EQ(rig.Proto->HandleQueue(), 1);
    EXPECT_EQ(Shown(rig.Received(c.line.empty() ? 60 : 100)), Shown(c.line));
    std::string error;
    // rfind at position 0 tests whether the event starts with "OnError". The last such event is
    // kept.
    for (const std::string& e : rig.Events())
      if (e.rfind("OnError", 0) == 0) error = e;
    EXPECT_EQ(error, c.error);
  }
}

// Every waiting message goes out with one record, oldest first; the records that follow find
// nothing left.
TEST(ProtocolCommands, WaitingMessagesGoOutOldestFirst) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE);
  // The second message is private to b, so the three lines differ in their ID as well as their
  // text.
  rig.Proto->ProtoQueue_SendMessageFromGUI(Message(u"", false, {u"first"}));
  rig.Proto->ProtoQueue_SendMessageFromGUI(Message(u"b", true, {u"second"}));
  rig.Proto->ProtoQueue_SendMessageFromGUI(Message(u"", false, {u"third"}));
  // Each send queued its own record, so 3 are handled. All three lines must reach the server in
  // the order they were queued.
  EXPECT_EQ(rig.Proto->HandleQueue(), 3);
  EXPECT_EQ(rig.Received(), "TM:<ID></ID><MS>first</MS>\r\nTM:<ID>b</ID><MS>second</MS>\r\n"
                            "TM:<ID></ID><MS>third</MS>\r\n");
}

// Messages whose login ended before they were handled are dropped, and do not go out with the
// next login's first message.
TEST(ProtocolCommands, WaitingMessagesAreDroppedWithTheLogin) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE);
  rig.Proto->ProtoQueue_SendMessageFromGUI(Message(u"", false, {u"old"}));
  // The login ends between the queueing and the handling. The handled record must write nothing.
  rig.Proto->SetStateForTest(PROTO_STATE_LOGIN_SEQ);
  EXPECT_EQ(rig.Proto->HandleQueue(), 1);
  EXPECT_EQ(rig.Received(60), "");
  // A new login: only the message queued in it goes out, with none of the earlier login's.
  rig.Proto->SetStateForTest(PROTO_STATE_IDLE);
  rig.Proto->ProtoQueue_SendMessageFromGUI(Message(u"", false, {u"new"}));
  EXPECT_EQ(rig.Proto->HandleQueue(), 1);
  EXPECT_EQ(rig.Received(), "TM:<ID></ID><MS>new</MS>\r\n");
}

// ---- Messages from the command channel -----------------------------------------------------------

namespace {

// The handler captures this, so a rig must stay where it was built and must not be copied or moved
// once constructed.
struct TChannelMessageRig {
  TProtocolRig rig;
  std::vector<std::unique_ptr<TVaqMessage>> back;
  TChannelMessageRig(uint32_t aFlags, bool aBackHandler) {
    rig.LogIn(PROTO_STATE_IDLE, aFlags);
    if (aBackHandler)
      rig.Proto->Events.OnChannelMessageBack = [this](std::unique_ptr<TVaqMessage> m) {
        back.push_back(std::move(m));
      };
    else
      rig.Proto->Events.OnChannelMessageBack = nullptr;
  }
  // 5 is the request number for the answer. The message moves into the record, and Push gives up
  // its ownership.
  void Push(std::unique_ptr<TVaqMessage> aMessage) {
    auto rec = std::make_unique<TVaqCLIManagerQueueRecord>(mqc_MessageToServerFromChannel);
    rec->mqr_Obj1 = std::move(aMessage);
    rec->mqr_Int2 = 5;
    rig.Proto->ProtoQueuePush(std::move(rec));
  }
};

}  // namespace

// The message comes back to the owner after it is sent, with DoNofFreeAfterSendOut set and its
// text intact.
TEST(ProtocolCommands, ChannelMessageComesBackToTheOwner) {
  TChannelMessageRig r(0, true);
  r.Push(TVaqMessage::CreateTextMessage(fms_OutChannel, u"zz", u"hello"));
  EXPECT_EQ(r.rig.Proto->HandleQueue(), 1);
  EXPECT_EQ(r.rig.Received(), "TM:<ID>zz</ID><MS>hello</MS>\r\n");
  EXPECT_EQ(Joined(r.rig.Owner.Answers), Code(fsca_OK));
  ASSERT_EQ(r.back.size(), 1u);
  EXPECT_EQ(r.back[0]->getLine(0), u"hello");
  EXPECT_TRUE(r.back[0]->DoNofFreeAfterSendOut);
  // No client of that id is known: the receiver's record stays empty.
  EXPECT_EQ(r.back[0]->ClientFromRec.cr_ClientIdU, u"");
}

// Without a handler, the message is still sent in the UTF8 form and answered OK.
TEST(ProtocolCommands, ChannelMessageWithoutHandlerAndOtherSources) {
  {
    TChannelMessageRig r(kUtf8, false);
    r.Push(TVaqMessage::CreateTextMessage(fms_OutChannel, u"", u"hi"));
    EXPECT_EQ(r.rig.Proto->HandleQueue(), 1);
    EXPECT_EQ(r.rig.Received(), "TME:0002hi02hi\r\n");
    EXPECT_EQ(Joined(r.rig.Owner.Answers), Code(fsca_OK));
  }
  {
    // Other sources are only sent.
    TChannelMessageRig r(0, true);
    // An auto-reply through the channel is sent and answered OK but never handed back, even with a
    // handler set.
    r.Push(TVaqMessage::CreateTextMessage(fms_OutAutoReply, u"ab", u"away"));
    EXPECT_EQ(r.rig.Proto->HandleQueue(), 1);
    EXPECT_EQ(r.rig.Received(), "TM:<ID>ab</ID><MS>away</MS>\r\n");
    EXPECT_EQ(Joined(r.rig.Owner.Answers), Code(fsca_OK));
    EXPECT_TRUE(r.back.empty());
  }
}

// A message that cannot be sent is not answered OK.
TEST(ProtocolCommands, RefusedChannelMessageIsNotAnsweredOk) {
  TChannelMessageRig r(0, true);
  auto m = TVaqMessage::CreateTextMessage(fms_OutChannel, u"x", u"hi");
  // The receiver holds only CR and LF. Once cleaned, nothing is left, so the private message is
  // refused with fsca_WrongText and an OnError.
  m->ClientIdToU = u"\r\n";  // nothing left of the receiver once cleaned
  r.Push(std::move(m));
  EXPECT_EQ(r.rig.Proto->HandleQueue(), 1);
  EXPECT_EQ(r.rig.Received(60), "");
  EXPECT_EQ(Joined(r.rig.Owner.Answers), Code(fsca_WrongText));
  EXPECT_TRUE(r.rig.HasEvent("OnError:Private message without recevier id"));
  EXPECT_TRUE(r.back.empty());
}

// ---- Clients known to the thread (filled through the client-list marker) ---------------------------

namespace {

// Every field but the id and the callsign is fixed. The encoded list lines of two clients
// therefore differ only in those two fields.
TVaqClientRec Client(UView aId, UView aCallsign) {
  TVaqClientRec r;
  r.cr_ClientIdU = UStr(aId);
  r.cr_CallsignOpname = UStr(aCallsign);
  r.cr_Country = u"Земля";
  r.cr_Status = vs_NotAvailable;
  r.cr_ClientType = clt_GATEWAY;
  r.cr_ListenOnly = true;
  return r;
}

// Sends a TLV client list of the two clients; false when the thread does not take client lists.
void SendClientList(TProtocolRig& aRig, const std::vector<TVaqClientRec>& aClients) {
  std::string marker = "\x83" + BE16(0) + std::to_string(aClients.size()) + "\n";
  for (const TVaqClientRec& c : aClients) marker += VaqMakeClientLineV1Utf8(c) + "\n";
  aRig.Marker(marker);
  // A fatal failure here returns only from this helper. Callers wrap it in ASSERT_NO_FATAL_FAILURE
  // so that they stop too.
  ASSERT_TRUE(aRig.HasEvent("OnClientsArray"));
}

}  // namespace

// The list is answered from the clients that the thread took from the marker.
TEST(ProtocolCommands, ChannelClientListInVaqFormat) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE, fplf_VAQ | kUtf8);
  const std::vector<TVaqClientRec> clients = {Client(u"ab", u"N0CALL Op"), Client(u"cd", u"X")};
  ASSERT_NO_FATAL_FAILURE(SendClientList(rig, clients));
  // Reads and drops whatever reached the server so far. The last check then sees only what the
  // list request wrote, which must be nothing.
  rig.Received(60);
  // 9 is the request number; Uniqs must hold only 9 afterwards.
  rig.Proto->ProtoQueue_GetClientsList(nullptr, 9);
  EXPECT_EQ(rig.Proto->HandleQueue(), 1);
  // 0x80 | not available 1 | listen-only 0x04 | gateway 1 << 4 = 0x95; items 5, 6, 3, 2, 8, 4.
  const std::string land = "50A\xD0\x97\xD0\xB5\xD0\xBC\xD0\xBB\xD1\x8F";
  EXPECT_EQ(Joined(rig.Owner.Answers), "text:+2\r\n"
                                       "95" + land + "209N0CALL Op" "802ab\r\n"
                                       "95" + land + "201X" "802cd\r\n");
  EXPECT_EQ(rig.Owner.Uniqs, std::vector<int32_t>{9});
  EXPECT_EQ(rig.Received(60), "");
}

TEST(ProtocolCommands, ChannelMessageCarriesTheReceiversRecord) {
  TChannelMessageRig r(fplf_VAQ, true);
  // Two clients are known, so the lookup must pick the one whose id matches the receiver, not just
  // the first.
  ASSERT_NO_FATAL_FAILURE(SendClientList(r.rig, {Client(u"ab", u"N0CALL Op"), Client(u"cd", u"X")}));
  r.rig.Received(60);
  r.Push(TVaqMessage::CreateTextMessage(fms_OutChannel, u"cd", u"hello"));
  EXPECT_EQ(r.rig.Proto->HandleQueue(), 1);
  EXPECT_EQ(r.rig.Received(), "TM:<ID>cd</ID><MS>hello</MS>\r\n");
  ASSERT_EQ(r.back.size(), 1u);
  // The handed-back message carries the receiver's record found by id: here cd with the callsign
  // X.
  EXPECT_EQ(r.back[0]->ClientFromRec.cr_ClientIdU, u"cd");
  EXPECT_EQ(r.back[0]->ClientFromRec.cr_CallsignOpname, u"X");
}

// ---- Failures of the write -----------------------------------------------------------------------

// The server closed the connection: the command is answered "not connected" and the write's
// exception goes on to the thread loop, which drops the connection.
TEST(ProtocolCommands, ChannelCommandWriteFailure) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE, kTmb, clpr_ADMIN);
  // A reset rather than an orderly close, so that the client's next send fails at once.
  linger l{1, 0};
  ASSERT_EQ(::setsockopt(rig.ServerFd, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
  rig.CloseServerSide();
  ::usleep(50000);
  auto rec = std::make_unique<TVaqCLIManagerQueueRecord>(mqc_ChannelClientMuteUnmute);
  rec->mqr_Uni1 = u"ab";
  rec->mqr_Bool1 = true;
  rec->mqr_Int2 = 3;
  rig.Proto->ProtoQueuePush(std::move(rec));
  // The answer and the request number 3 go back before the exception leaves HandleQueue, and the
  // state is already DISCONNECTING.
  EXPECT_THROW(rig.Proto->HandleQueue(), EKwaBase);
  EXPECT_EQ(Joined(rig.Owner.Answers), Code(fsca_NotConnectedToServer));
  EXPECT_EQ(rig.Owner.Uniqs, std::vector<int32_t>{3});
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_DISCONNECTING);
}

// A write that ends short (the connection was stopped) does not raise but ends the connection:
// the command did not reach the server and is not answered OK.
TEST(ProtocolCommands, ChannelCommandCutShort) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE, 0, clpr_NETOWNER);
  // Stopping the connection makes the next write end short without throwing. HandleQueue then
  // returns normally with 1 record handled.
  rig.Proto->Connection().Terminate();
  auto rec = std::make_unique<TVaqCLIManagerQueueRecord>(mqc_ChannelAdminAddDel);
  rec->mqr_Uni1 = u"ab";
  rig.Proto->ProtoQueuePush(std::move(rec));
  EXPECT_EQ(rig.Proto->HandleQueue(), 1);
  EXPECT_EQ(Joined(rig.Owner.Answers), Code(fsca_NotConnectedToServer));
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_DISCONNECTING);
}

TEST(ProtocolCommands, ChannelMessageWriteFailure) {
  TChannelMessageRig r(0, true);
  linger l{1, 0};
  ASSERT_EQ(::setsockopt(r.rig.ServerFd, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
  r.rig.CloseServerSide();
  ::usleep(50000);
  // The same reset as in ChannelCommandWriteFailure. The message is answered
  // fsca_NotConnectedToServer and, not having been sent, never comes back to the handler.
  r.Push(TVaqMessage::CreateTextMessage(fms_OutChannel, u"", u"hello"));
  EXPECT_THROW(r.rig.Proto->HandleQueue(), EKwaBase);
  EXPECT_EQ(Joined(r.rig.Owner.Answers), Code(fsca_NotConnectedToServer));
  EXPECT_TRUE(r.back.empty());
}

// ---- No value can split a line ---------------------------------------------------------------------

// Ids, e-mail addresses, networks and texts holding CR and LF (and other control characters)
// give exactly one line, in the tagged and in the length-prefixed forms alike.
TEST(ProtocolCommands, LineBreaksInValuesNeverSplitTheLine) {
  // Holds CR LF, a whole fake AA command line and the control character 0x01, in both the id and
  // text fields.
  const UStr evil = u"ev\r\nAA:<IP>x</IP>\r\n\x01il";
  struct TInject {
    TVaqCLIManagerQueueCommand cmd;
    int32_t int1;
    bool bool1;
  };
  const std::vector<TInject> records = {
      {mqc_AdminAddDel, 0, true},           {mqc_ClientMuteUnmute, 10, true},
      {mqc_ClientMuteUnmute, 0, false},     {mqc_ClientBlockUnblock, 10, true},
      {mqc_ClientBlockUnblock, 0, false},   {mqc_NoticeSet, 0, false},
      {mqc_RightsEmailAddDel, 0, true},     {mqc_RightsEmailMarkUnmark, 0, true},
      {mqc_MoveClient, 5, false},           {mqc_ChannelClientMuteUnmute, 10, true},
      {mqc_ChannelClientBlockUnblock, 10, true}, {mqc_ChannelAdminAddDel, 0, true},
      {mqc_ChannelRightAddDel, 0, true},    {mqc_ChannelRightMarkUnmark, 0, false},
      {mqc_ChannelMoveClient, 5, false},    {mqc_ChannelNotice, 0, false},
  };
  // Both the tagged and the length-prefixed forms are covered. TempMuteBlock and MoveClient are
  // set, and the privilege is SERVOWNER, so that no timed mute, block or move is refused before
  // its line is written.
  for (uint32_t flags : {0u, kUtf8}) {
    TProtocolRig rig;
    rig.LogIn(PROTO_STATE_IDLE, flags | kTmb | kMove, clpr_SERVOWNER);
    for (const TInject& i : records) {
      auto rec = std::make_unique<TVaqCLIManagerQueueRecord>(i.cmd);
      rec->mqr_Uni1 = evil;
      rec->mqr_Uni2 = evil;
      rec->mqr_Int1 = i.int1;
      rec->mqr_Bool1 = i.bool1;
      rig.Proto->ProtoQueuePush(std::move(rec));
    }
    // A message with the same in its receiver and its text.
    rig.Proto->ProtoQueue_SendMessageFromGUI(Message(evil, true, {evil}));
    // 16 records and the message: 17 records handled.
    EXPECT_EQ(rig.Proto->HandleQueue(), static_cast<int32_t>(records.size()) + 1);
    const std::string got = rig.Received(150);
    SCOPED_TRACE(Shown(got));
    size_t lines = 0;
    // Every LF must follow a CR, every CR must precede an LF, and no other byte may be below 0x20.
    // The cast keeps UTF-8 bytes such as 0xD0 from reading as negative chars.
    for (size_t p = 0; p < got.size(); ++p) {
      const char c = got[p];
      if (c == '\n') {
        ++lines;
        EXPECT_TRUE(p > 0 && got[p - 1] == '\r');
      } else if (c == '\r') {
        EXPECT_TRUE(p + 1 < got.size() && got[p + 1] == '\n');
      } else {
        EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
      }
    }
    // Exactly one line per record: 17.
    EXPECT_EQ(lines, records.size() + 1);
    EXPECT_NE(got.find("evAA:"), std::string::npos);  // the text itself stays, without the breaks
    // Every channel command in the list is answered OK, so none was refused for its contents.
    for (const std::string& a : rig.Owner.Answers) EXPECT_EQ(a, Code(fsca_OK));
  }
}

// The owner's operations run in other threads while the protocol thread logs in and out and its
// privilege changes: the checks read only what the thread published.
TEST(ProtocolCommands, OperationsCheckFromAnotherThread) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE, 0, clpr_USER);
  std::atomic<bool> stop{false};
  std::atomic<int> queued{0};
  // Runs the operation without pause; each refused call throws EVaqError and counts nothing.
  std::thread owner([&] {
    while (!stop.load()) {
      try {
        rig.Proto->ProtoQueue_AdminAdd(u"ab");
        queued.fetch_add(1);
      } catch (const EVaqError&) {
      }
    }
  });
  // Privilege flips every step and state every second step. i = 0 gives USER IDLE, 1 NETOWNER
  // IDLE, 2 USER LOGIN_SEQ and 3 NETOWNER LOGIN_SEQ, so only i % 4 == 1 permits the operation.
  for (int i = 0; i < 20000; ++i) {
    rig.Proto->Values().f_Privilege = (i % 2) ? clpr_NETOWNER : clpr_USER;
    rig.Proto->SetStateForTest((i % 4) < 2 ? PROTO_STATE_IDLE : PROTO_STATE_LOGIN_SEQ);
  }
  stop.store(true);
  owner.join();
  int handled = 0;
  // Handles the queue until a pass finds nothing. Each counted call must have queued exactly one
  // record and each refused call none, so the totals match.
  for (int n; (n = rig.Proto->HandleQueue()) > 0;) handled += n;
  EXPECT_EQ(handled, queued.load());
}
