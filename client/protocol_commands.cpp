// Commands and text messages to the server, and the commands of the local command channel.
//
// Two ways lead here. The owner's own operations (ProtoQueue_AdminAdd and the rest) check the
// client's rights before anything is queued and raise on refusal; the thread later drops such a
// command without a line when the login has ended meanwhile. Channel commands arrive as records
// that the owner passes on unchanged; the thread checks the rights itself and answers the
// command thread through the owner, with the request's (mqr_Obj2, mqr_Int2) pair.
//
// Record fields, the same for both ways:
//   mqr_Uni1  client id, e-mail address, notice text
//   mqr_Uni2  target network (move client)
//   mqr_Int1  time in seconds (mute, block, move), the status (visible status), the requested
//             action of the mode commands (-1 query, 0 off, 1 on)
//   mqr_Bool1 add / mute / block / mark / on (false: delete / unmute / unblock / unmark / off)
//   mqr_Obj1  the message of mqc_MessageToServerFromChannel
//   mqr_Obj2, mqr_Int2  the asking command thread and its request number (channel records)
//
// No value may end a server line early: every text is cleared of control characters before it
// goes into a line. The tagged items drop such bytes themselves, but the length-prefixed forms
// ("TME:", "AIU:", "MVU:") carry their bytes as they are.
#include <optional>
#include <string>
#include <utility>

#include "base/charset.hpp"
#include "base/text.hpp"
#include "client/protocol.hpp"
#include "vaq/clientlist.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/errors.hpp"
#include "vaq/extflags.hpp"
#include "vaq/scan.hpp"

namespace {

constexpr std::string_view kCRLF = "\r\n";

// The first `chars` characters (code points: a surrogate pair counts as one and is never split).
UStr CutChars(UStr text, size_t chars) {
  size_t i = 0;
  for (size_t n = 0; i < text.size() && n < chars; ++n) {
    const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                      text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    i += pair ? 2 : 1;
  }
  if (i < text.size()) text.resize(i);
  return text;
}

TVaqCLIManagerQueueRecordPtr NewRecord(TVaqCLIManagerQueueCommand aCode) {
  return std::make_unique<TVaqCLIManagerQueueRecord>(aCode);
}

}  // namespace

// ---- Calls of the owner (any thread) ------------------------------------------------------------

void TVaqProtocol::CheckCanQueue(uint8_t aRight) const {
  if (!Connected()) RaiseNotConnected();
  if ((VaqRightsOfPrivilege(f_PrivilegeShared.load()) & aRight) != aRight) RaiseNoRights();
}

// Our choice: the status is queued in every state (never refused), so that a status set before
// the login is the one the login and the first "RX0" carry; it goes to the server as a line only
// while logged in.
void TVaqProtocol::SetVisibleStatus(TVaqVisibleStatus aStatus) {
  auto rec = NewRecord(mqc_VisibleStatus);
  rec->mqr_Int1 = static_cast<int32_t>(aStatus);
  Queue(std::move(rec));
}

// Our choice: refused with "Not connected to server" when not logged in (the message is freed),
// like the other operations; a message queued while logged in waits on the message queue.
void TVaqProtocol::ProtoQueue_SendMessageFromGUI(std::unique_ptr<TVaqMessage> aMessage) {
  CheckCanQueue(0);
  f_MessageTxQueue.PutMessage(std::move(aMessage));
  QueueCode(mqc_SendMessageFromGUI);
}

// A channel request: never refused here; the thread answers it (also "not connected").
void TVaqProtocol::ProtoQueue_GetClientsList(TVaqCLICommandThread* aThread, int32_t aUniq) {
  auto rec = NewRecord(mqc_GetListOfClientsToChannel);
  rec->mqr_Obj2 = aThread;
  rec->mqr_Int2 = aUniq;
  Queue(std::move(rec));
}

void TVaqProtocol::QueueChecked(uint8_t aRight, TVaqCLIManagerQueueCommand aCode, UView aText,
                                bool aOn, int32_t aValue) {
  CheckCanQueue(aRight);
  auto rec = NewRecord(aCode);
  rec->mqr_Uni1 = UStr(aText);
  rec->mqr_Bool1 = aOn;
  rec->mqr_Int1 = aValue;
  Queue(std::move(rec));
}

void TVaqProtocol::ProtoQueue_AdminAdd(UView aClientId) {
  QueueChecked(VaqRightAdmins, mqc_AdminAddDel, aClientId, true);
}

void TVaqProtocol::ProtoQueue_AdminDelete(UView aClientId) {
  QueueChecked(VaqRightAdmins, mqc_AdminAddDel, aClientId, false);
}

void TVaqProtocol::ProtoQueue_ClientMute(UView aClientId, int32_t aSeconds) {
  QueueChecked(VaqRightMuteBlock, mqc_ClientMuteUnmute, aClientId, true, aSeconds);
}

void TVaqProtocol::ProtoQueue_ClientUnmute(UView aClientId) {
  QueueChecked(VaqRightMuteBlock, mqc_ClientMuteUnmute, aClientId, false);
}

void TVaqProtocol::ProtoQueue_ClientBlock(UView aClientId, int32_t aSeconds) {
  QueueChecked(VaqRightMuteBlock, mqc_ClientBlockUnblock, aClientId, true, aSeconds);
}

void TVaqProtocol::ProtoQueue_ClientUnblock(UView aClientId) {
  QueueChecked(VaqRightMuteBlock, mqc_ClientBlockUnblock, aClientId, false);
}

void TVaqProtocol::ProtoQueue_NoticeSet(UView aText) {
  QueueChecked(VaqRightOwner, mqc_NoticeSet, aText, false);
}

void TVaqProtocol::ProtoQueue_RightsConnectMarkedOnly(bool aOn) {
  QueueChecked(VaqRightOwner, mqc_RightsConnectMarkedOnly, u"", aOn);
}

void TVaqProtocol::ProtoQueue_RightsTalkMarkedOnly(bool aOn) {
  QueueChecked(VaqRightOwner, mqc_RightsTalkMarkedOnly, u"", aOn);
}

void TVaqProtocol::ProtoQueue_AccessAddEMail(UView aEMail) {
  QueueChecked(VaqRightOwner, mqc_RightsEmailAddDel, aEMail, true);
}

void TVaqProtocol::ProtoQueue_AccessDeleteEMail(UView aEMail) {
  QueueChecked(VaqRightOwner, mqc_RightsEmailAddDel, aEMail, false);
}

void TVaqProtocol::ProtoQueue_AccessEMailMark(UView aEMail) {
  QueueChecked(VaqRightOwner, mqc_RightsEmailMarkUnmark, aEMail, true);
}

void TVaqProtocol::ProtoQueue_AccessEMailUnmark(UView aEMail) {
  QueueChecked(VaqRightOwner, mqc_RightsEmailMarkUnmark, aEMail, false);
}

// Moving a client depends on the server's MoveClient feature, not on the privilege: without it
// the operation is refused as one without rights.
void TVaqProtocol::ProtoQueue_MoveClient(UView aClientId, UView aNetwork, int32_t aSeconds) {
  CheckCanQueue(0);
  if ((f_WorkFlagsShared.load() & VAQ_EXT_MOVE_CLIENT) == 0) RaiseNoRights();
  auto rec = NewRecord(mqc_MoveClient);
  rec->mqr_Uni1 = UStr(aClientId);
  rec->mqr_Uni2 = UStr(aNetwork);
  rec->mqr_Int1 = aSeconds;
  Queue(std::move(rec));
}

// ---- Commands of the owner (protocol thread) ----------------------------------------------------

bool TVaqProtocol::LinkAlive() {
  return VaqProtocolStateLoggedIn(f_Values.f_State) && f_Comm->Connected();
}

void TVaqProtocol::CmdAdmin(TVaqCLIManagerQueueRecord& aRecord) {
  if (!LinkAlive()) return;
  const bool utf8 = (f_Values.f_ExtProtoFlagsWork & VAQ_EXT_UTF8) != 0;
  WriteLine(VaqLineAdmin(aRecord.mqr_Bool1, FilterControlChars(aRecord.mqr_Uni1, *f_Auth), utf8,
                         *f_Auth));
}

void TVaqProtocol::CmdMuteUnmute(TVaqCLIManagerQueueRecord& aRecord) {
  if (!LinkAlive()) return;
  const bool utf8 = (f_Values.f_ExtProtoFlagsWork & VAQ_EXT_UTF8) != 0;
  const UStr id = FilterControlChars(aRecord.mqr_Uni1, *f_Auth);
  if (!aRecord.mqr_Bool1) {
    WriteLine(VaqLineUnmute(id, utf8, *f_Auth));
    return;
  }
  std::optional<int32_t> time;
  if (aRecord.mqr_Int1 > 0) time = aRecord.mqr_Int1;
  WriteLine(VaqLineMute(id, time, utf8, *f_Auth));
}

void TVaqProtocol::CmdBlockUnblock(TVaqCLIManagerQueueRecord& aRecord) {
  if (!LinkAlive()) return;
  const bool utf8 = (f_Values.f_ExtProtoFlagsWork & VAQ_EXT_UTF8) != 0;
  const UStr id = FilterControlChars(aRecord.mqr_Uni1, *f_Auth);
  if (!aRecord.mqr_Bool1) {
    WriteLine(VaqLineUnblock(id, utf8, *f_Auth));
    return;
  }
  std::optional<int32_t> time;
  if (aRecord.mqr_Int1 > 0) time = aRecord.mqr_Int1;
  WriteLine(VaqLineBlock(id, time, utf8, *f_Auth));
}

void TVaqProtocol::CmdNotice(TVaqCLIManagerQueueRecord& aRecord) {
  if (!LinkAlive()) return;
  const bool utf8 = (f_Values.f_ExtProtoFlagsWork & VAQ_EXT_UTF8) != 0;
  WriteLine(VaqLineNotice(FilterControlChars(aRecord.mqr_Uni1, *f_Auth), utf8, *f_Auth));
}

void TVaqProtocol::CmdMarkedOnly(TVaqCLIManagerQueueRecord& aRecord) {
  if (!LinkAlive()) return;
  WriteLine(aRecord.mqr_Cmd == mqc_RightsConnectMarkedOnly
                ? VaqLineConnectMarkedOnly(aRecord.mqr_Bool1)
                : VaqLineTalkMarkedOnly(aRecord.mqr_Bool1));
}

void TVaqProtocol::CmdAccess(TVaqCLIManagerQueueRecord& aRecord) {
  if (!LinkAlive()) return;
  const bool utf8 = (f_Values.f_ExtProtoFlagsWork & VAQ_EXT_UTF8) != 0;
  TVaqAccessLineKind kind;
  if (aRecord.mqr_Cmd == mqc_RightsEmailAddDel)
    kind = aRecord.mqr_Bool1 ? val_Add : val_Delete;
  else
    kind = aRecord.mqr_Bool1 ? val_Mark : val_Unmark;
  WriteLine(VaqLineAccess(kind, FilterControlChars(aRecord.mqr_Uni1, *f_Auth), utf8, *f_Auth));
}

void TVaqProtocol::CmdMoveClient(TVaqCLIManagerQueueRecord& aRecord) {
  if (!LinkAlive()) return;
  const bool utf8 = (f_Values.f_ExtProtoFlagsWork & VAQ_EXT_UTF8) != 0;
  WriteLine(VaqLineMoveClient(FilterControlChars(aRecord.mqr_Uni1, *f_Auth),
                              FilterControlChars(aRecord.mqr_Uni2, *f_Auth), aRecord.mqr_Int1,
                              utf8, *f_Auth));
}

void TVaqProtocol::SendVisibleStatus() { WriteLine(VaqLineStatus(f_Values.f_VisibleStatus)); }

// ---- Text messages ------------------------------------------------------------------------------

// Every message waiting, oldest first. Without a login they are dropped: a message must not go
// out to whatever network a later login reaches.
void TVaqProtocol::CmdSendMessagesFromGUI() {
  const bool alive = LinkAlive();
  while (std::unique_ptr<TVaqMessage> message = f_MessageTxQueue.GetMessage()) {
    if (alive) SendTextMessage(std::move(message));
  }
}

void TVaqProtocol::SendTextMessage(std::unique_ptr<TVaqMessage> aMessage) {
  // The pointer hands the message over: it is freed once sent. A sender that keeps its message
  // (DoNofFreeAfterSendOut) sends it through WriteTextMessage.
  (void)WriteTextMessage(aMessage.get());
}

bool TVaqProtocol::WriteTextMessage(const TVaqMessage* aMessage) {
  if (aMessage == nullptr) {
    if (Events.OnError) Events.OnError(u"not assigned message object");
    return false;
  }
  const UStr receiver =
      TrimUnicodeSpaces(FilterControlChars(aMessage->ClientIdToU, *f_Auth));
  if (aMessage->PrivateMessage && receiver.empty()) {
    if (Events.OnError) Events.OnError(u"Private message without recevier id");
    return false;
  }
  if (!aMessage->PrivateMessage && !receiver.empty()) {
    if (Events.OnError) Events.OnError(u"Public message with receiver id");
    return false;
  }
  UStr text;
  if (aMessage->Count() > 0) text = FilterControlChars(aMessage->getLine(0), *f_Auth);
  text = TrimRightUnicodeSpaces(CutChars(TrimRightUnicodeSpaces(std::move(text)),
                                         static_cast<size_t>(TVaqMessage::kTextMaxChars)));
  const bool utf8 = (f_Values.f_ExtProtoFlagsWork & VAQ_EXT_UTF8) != 0;
  WriteLine(VaqLineTextMessage(receiver, text, utf8, *f_Auth));
  return true;
}

// ---- Command channel ----------------------------------------------------------------------------

void TVaqProtocol::AnswerChannel(TVaqCLIManagerQueueRecord& aRecord,
                                 TVaqChannelCommandAnswer aCode) {
  if (e_Owner) e_Owner->AnswerToChannelWithCode(aCode, aRecord.mqr_Obj2, aRecord.mqr_Int2);
}

void TVaqProtocol::WriteChannelLine(TVaqCLIManagerQueueRecord& aRecord, std::string_view aLine) {
  try {
    WriteLine(aLine);
  } catch (...) {
    AnswerChannel(aRecord, fsca_NotConnectedToServer);
    throw;
  }
  // A line cut short or a failed flush does not raise but ends the connection: the command did
  // not reach the server, and the answer must not say it did.
  AnswerChannel(aRecord, f_Values.f_State == PROTO_STATE_DISCONNECTING
                             ? fsca_NotConnectedToServer
                             : fsca_OK);
}

void TVaqProtocol::CmdChannel(TVaqCLIManagerQueueRecord& aRecord) {
  if (!LinkAlive()) {
    AnswerChannel(aRecord, fsca_NotConnectedToServer);
    return;
  }
  const uint8_t rights = Rights();
  const uint32_t flags = f_Values.f_ExtProtoFlagsWork;
  const bool utf8 = (flags & VAQ_EXT_UTF8) != 0;
  const bool tempMuteBlock = (flags & VAQ_EXT_TEMP_MUTE_BLOCK) != 0;
  const UStr text = FilterControlChars(aRecord.mqr_Uni1, *f_Auth);
  const int32_t value = aRecord.mqr_Int1;
  std::string line;
  switch (aRecord.mqr_Cmd) {
    case mqc_ChannelClientMuteUnmute:
      if ((rights & VaqRightMuteBlock) == 0) return AnswerChannel(aRecord, fsca_NotAdmin);
      if (!aRecord.mqr_Bool1) {
        line = VaqLineUnmute(text, utf8, *f_Auth);
      } else if (value <= 0) {
        line = VaqLineMute(text, std::nullopt, utf8, *f_Auth);
      } else {
        if (!tempMuteBlock) return AnswerChannel(aRecord, fsca_NotSupported);
        line = VaqLineMute(text, value, utf8, *f_Auth);
      }
      break;
    case mqc_ChannelClientBlockUnblock:
      // Unlike a mute, only a time of exactly 0 is a plain block: every other value (a negative
      // one too) goes to the server as the time of a temporary block.
      if ((rights & VaqRightMuteBlock) == 0) return AnswerChannel(aRecord, fsca_NotAdmin);
      if (!aRecord.mqr_Bool1) {
        line = VaqLineUnblock(text, utf8, *f_Auth);
      } else if (value == 0) {
        line = VaqLineBlock(text, std::nullopt, utf8, *f_Auth);
      } else {
        if (!tempMuteBlock) return AnswerChannel(aRecord, fsca_NotSupported);
        line = VaqLineBlock(text, value, utf8, *f_Auth);
      }
      break;
    case mqc_ChannelAdminAddDel:
      if ((rights & VaqRightAdmins) == 0) return AnswerChannel(aRecord, fsca_NotOwner);
      line = VaqLineAdmin(aRecord.mqr_Bool1, text, utf8, *f_Auth);
      break;
    case mqc_ChannelRightAddDel:
      if ((rights & VaqRightOwner) == 0) return AnswerChannel(aRecord, fsca_NotOwner);
      line = VaqLineAccess(aRecord.mqr_Bool1 ? val_Add : val_Delete, text, utf8, *f_Auth);
      break;
    case mqc_ChannelRightMarkUnmark:
      if ((rights & VaqRightOwner) == 0) return AnswerChannel(aRecord, fsca_NotOwner);
      line = VaqLineAccess(aRecord.mqr_Bool1 ? val_Mark : val_Unmark, text, utf8, *f_Auth);
      break;
    case mqc_ChannelModeConn:
    case mqc_ChannelModeTalk: {
      if ((rights & VaqRightOwner) == 0) return AnswerChannel(aRecord, fsca_NotOwner);
      const bool conn = aRecord.mqr_Cmd == mqc_ChannelModeConn;
      if (value == -1) {
        const bool on = conn ? f_ModeConnOnlyMarked : f_ModeTalkOnlyMarked;
        if (e_Owner)
          e_Owner->AnswerToChannelWithText(on ? "+1\r\n1\r\n" : "+1\r\n0\r\n", aRecord.mqr_Obj2,
                                           aRecord.mqr_Int2);
        return;
      }
      if (value != 0 && value != 1) return AnswerChannel(aRecord, fsca_NotSupported);
      line = conn ? VaqLineConnectMarkedOnly(value == 1) : VaqLineTalkMarkedOnly(value == 1);
      break;
    }
    case mqc_ChannelMoveClient:
      if ((rights & VaqRightOwner) == 0) return AnswerChannel(aRecord, fsca_NotOwner);
      if ((flags & VAQ_EXT_MOVE_CLIENT) == 0) return AnswerChannel(aRecord, fsca_NotSupported);
      line = VaqLineMoveClient(text, FilterControlChars(aRecord.mqr_Uni2, *f_Auth), value, utf8,
                               *f_Auth);
      break;
    case mqc_ChannelNotice:
      if ((rights & VaqRightOwner) == 0) return AnswerChannel(aRecord, fsca_NotOwner);
      line = VaqLineNotice(text, utf8, *f_Auth);
      break;
    default:
      return;
  }
  WriteChannelLine(aRecord, line);
}

void TVaqProtocol::CmdMessageFromChannel(TVaqCLIManagerQueueRecord& aRecord) {
  std::unique_ptr<TVaqMessage> message = std::move(aRecord.mqr_Obj1);
  if (!LinkAlive()) {
    message.reset();
    AnswerChannel(aRecord, fsca_NotConnectedToServer);
    return;
  }
  const bool fromChannel = message && message->Source() == fms_OutChannel;
  if (fromChannel) {
    message->DoNofFreeAfterSendOut = true;
    if (message->PrivateMessage) {
      // The receiver's record travels back with the message for the owner's display.
      const UStr receiver =
          TrimUnicodeSpaces(FilterControlChars(message->ClientIdToU, *f_Auth));
      const uint32_t flags = f_Values.f_ExtProtoFlagsWork;
      const auto format = static_cast<TVaqProtoListFormat>(flags & VAQ_EXT_LIST_FORMAT_MASK);
      const TVaqClientRec* found = nullptr;
      if ((flags & VAQ_EXT_SPEAKER_INFO) != 0) {
        if (f_MessengerInfoSet && f_MessengerInfoRec.cr_ClientIdU == receiver)
          found = &f_MessengerInfoRec;
        else if (f_SpeakerInfoSet && f_SpeakerInfoRec.cr_ClientIdU == receiver)
          found = &f_SpeakerInfoRec;
      }
      if (found == nullptr && (flags & VAQ_EXT_CACHE_LIST) != 0) {
        for (const TVaqCLIClientCacheRec& entry : f_Cache) {
          if (entry.ccr_IsSet && entry.ccr_Rec.cr_ClientIdU == receiver) {
            found = &entry.ccr_Rec;
            break;
          }
        }
      }
      if (found == nullptr && (format == fplf_VAQ || format == fplf_DIFF)) {
        for (const TVaqClientRec& client : f_ClientsArray) {
          if (client.cr_ClientIdU == receiver) {
            found = &client;
            break;
          }
        }
      }
      if (found != nullptr) message->ClientFromRec = *found;
    }
  }
  bool sent = false;
  try {
    sent = WriteTextMessage(message.get());
  } catch (...) {
    AnswerChannel(aRecord, fsca_NotConnectedToServer);
    throw;
  }
  // A refused message (reported by OnError) went nowhere: the sender is told so rather than OK.
  if (!sent) {
    AnswerChannel(aRecord, fsca_WrongText);
    return;
  }
  if (f_Values.f_State == PROTO_STATE_DISCONNECTING) {
    AnswerChannel(aRecord, fsca_NotConnectedToServer);
    return;
  }
  if (fromChannel && Events.OnChannelMessageBack)
    Events.OnChannelMessageBack(std::move(message));
  message.reset();
  AnswerChannel(aRecord, fsca_OK);
}

void TVaqProtocol::CmdClientsToChannel(TVaqCLIManagerQueueRecord& aRecord) {
  if (!LinkAlive()) {
    AnswerChannel(aRecord, fsca_NotConnectedToServer);
    return;
  }
  const auto format =
      static_cast<TVaqProtoListFormat>(f_Values.f_ExtProtoFlagsWork & VAQ_EXT_LIST_FORMAT_MASK);
  if (format == fplf_NOLIST || format == fplf_COUNT) {
    AnswerChannel(aRecord, fsca_NoListMode);
    return;
  }
  std::string answer = "+" + std::to_string(f_ClientsArray.size());
  answer.append(kCRLF);
  for (const TVaqClientRec& client : f_ClientsArray) {
    answer += VaqMakeClientLineV1Utf8(client);
    answer.append(kCRLF);
  }
  if (e_Owner) e_Owner->AnswerToChannelWithText(std::move(answer), aRecord.mqr_Obj2,
                                                aRecord.mqr_Int2);
}
