// Everything the server sends after login but voice: the client list (whole, as a count or as
// changes), the networks, the admin, access, block and mute lists, the access modes, notices, text
// messages, the identity of the speaker and messenger (directly or through the client cache), a
// network change and the keep-alives.
//
// Every list is built anew and replaces the old one whole under f_SharedLock, so that the readers
// of other threads always copy a complete list. Counts sent by the server are bounded
// (VaqMaxListCount) before anything is sized by them.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/charset.hpp"
#include "base/text.hpp"
#include "client/protocol.hpp"
#include "vaq/clientlist.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/errors.hpp"
#include "vaq/extflags.hpp"
#include "vaq/scan.hpp"
#include "vaq/servers.hpp"
#include "vaq/linkattr.hpp"

namespace {

constexpr UView kListOfClient = u"list of client";
constexpr UView kListOfBans = u"list of bans";
constexpr UView kListOfAdmins = u"list of admins";
constexpr UView kAccessList = u"access list";
constexpr UView kAccessMode = u"access mode";


// A count that is negative or larger than any list the protocol can address: nothing may be sized
// by it.
[[noreturn]] void RaiseCountOutOfRange(UView aWhat, int64_t aCount) {
  UStr m = u"number of lines out of range at ";
  m += aWhat;
  m += u": ";
  m += IntToStrW(aCount);
  throw EVaqErrorInvalidServerResponse(std::move(m));
}

[[noreturn]] void RaiseInvalidCount(UView aWhat) {
  UStr m = u"invalid number of lines at ";
  m += aWhat;
  throw EVaqErrorInvalidServerResponse(std::move(m));
}

std::string_view LineOf(const FastStringA& aLine) { return aLine.View(); }

// An empty list for count lines to come. Room grows with the lines actually read, so a count
// the server does not back with lines costs no memory.
template <class TList>
TList ListToFill(int32_t aCount) {
  TList list;
  list.reserve(static_cast<size_t>(std::min(aCount, 256)));
  return list;
}

// A TLV client line into a cleared record: nothing of an earlier client stays.
void ParseClientLineTlv(std::string_view aLine, TVaqClientRec& aRec,
                        TAnsiUnicodeConverter* aConverter) {
  VaqClientRecClear(aRec);
  VaqParseClientLineV1(aLine.data(), static_cast<int32_t>(aLine.size()), aRec, aConverter);
}

// The visible status that the Zadrot setting flips to after a tag-format client list.
TVaqVisibleStatus FlippedStatus(TVaqVisibleStatus aStatus) {
  return aStatus == vs_NotAvailable ? vs_Available : vs_NotAvailable;
}

}  // namespace

// ---- Dispatch -----------------------------------------------------------------------------------

void TVaqProtocol::HandleMarker(uint8_t aMarker) {
  if (!VaqMarkerIsKnown(aMarker, f_Values.f_ExtProtoFlagsWork)) {
    if (Events.OnUnknownMarker) Events.OnUnknownMarker(aMarker);
    VaqRaiseUnknownMarker(aMarker);
  }
  switch (aMarker) {
    case vsm_KeepAlive: MarkerKeepAlive(); break;
    case vsm_OwnIndex: MarkerOwnIndex(); break;
    case vsm_Sound: MarkerSound(false); break;
    case vsm_SoundShort: MarkerSound(true); break;
    case vsm_ClientListTag: MarkerClientListTag(); break;
    case vsm_ClientListTlv: MarkerClientListTlv(); break;
    case vsm_ClientCount: MarkerClientCount(); break;
    case vsm_ClientListDelta: MarkerClientListDelta(); break;
    case vsm_Message: MarkerMessage(false); break;
    case vsm_MessageUtf8: MarkerMessage(true); break;
    case vsm_Networks: MarkerNetworks(); break;
    case vsm_AdminsTag: MarkerAdmins(false); break;
    case vsm_AdminsTlv: MarkerAdmins(true); break;
    case vsm_AccessTag: MarkerAccess(false); break;
    case vsm_AccessTlv: MarkerAccess(true); break;
    case vsm_BlocksTag:
    case vsm_MutesTag:
    case vsm_BlocksTlv:
    case vsm_MutesTlv: MarkerBlocksMutes(aMarker); break;
    case vsm_AccessModes: MarkerAccessModes(); break;
    case vsm_Notices: MarkerNotices(false); break;
    case vsm_NoticesUtf8: MarkerNotices(true); break;
    case vsm_KeepAlive2:
      if (Events.OnKeepalive) Events.OnKeepalive();
      break;
    case vsm_SpeakerInfo: MarkerSpeakerMessengerInfo(true); break;
    case vsm_MessengerInfo: MarkerSpeakerMessengerInfo(false); break;
    case vsm_NetChange: MarkerNetChange(); break;
    case vsm_CacheSet:
    case vsm_CacheSpeaker:
    case vsm_CacheMessenger: MarkerCache(aMarker); break;
    default:
      // Known for the work flags but handled nowhere: a table out of step with this switch.
      if (Events.OnUnknownMarker) Events.OnUnknownMarker(aMarker);
      VaqRaiseUnknownMarker(aMarker);
  }
}

void TVaqProtocol::MarkerKeepAlive() {
  switch (f_Values.f_State) {
    case PROTO_STATE_LOGIN_SEQ:
    case PROTO_STATE_IDLE:
      if (Events.OnKeepalive) Events.OnKeepalive();
      break;
    case PROTO_STATE_RX: RxEnd(); break;
    case PROTO_STATE_TX_REQ_WAITS_APPROVE: TxNotApproved(); break;
    case PROTO_STATE_TX: TxAbortedByServer(); break;
    default: break;  // DISCONNECTED, DISCONNECTING and the connect and login steps
  }
}

void TVaqProtocol::MarkerOwnIndex() {
  uint8_t value[2];
  ReadFixed(value, 2);
  const int32_t index = static_cast<int32_t>(VaqGetBE16(value)) - 1;
  // Published with the rest of the marker's values (ReadMarker).
  if (f_Values.f_FactClientIDFromServerU.empty() && index >= 0 &&
      index < static_cast<int32_t>(f_ClientsArray.size()))
    f_Values.f_FactClientIDFromServerU = f_ClientsArray[static_cast<size_t>(index)].cr_ClientIdU;
  if (e_Writer) e_Writer->SetClientIdU(f_Values.f_FactClientIDFromServerU);
  switch (f_Values.f_State) {
    case PROTO_STATE_RX:
    case PROTO_STATE_IDLE: SendRxReady(); break;
    case PROTO_STATE_TX_REQ_WAITS_APPROVE: TxApprove(); break;
    default: break;
  }
}

// ---- Counts -------------------------------------------------------------------------------------

int32_t TVaqProtocol::ReadListCount(UView aWhat) {
  ReadLnFast();
  int32_t count = 0;
  if (!VaqParseCountLine(LineOf(f_Fast), count)) RaiseInvalidCount(aWhat);
  if (count < 0 || count > VaqMaxListCount) RaiseCountOutOfRange(aWhat, count);
  return count;
}

template <class TRec>
std::vector<TRec> TVaqProtocol::ReadParsedList(
    UView aWhat, void (*aParse)(std::string_view, TRec&, TAnsiUnicodeConverter*)) {
  const int32_t count = ReadListCount(aWhat);
  auto list = ListToFill<std::vector<TRec>>(count);
  for (int32_t i = 0; i < count; ++i) {
    TRec& rec = list.emplace_back();
    ReadLnFast();
    aParse(LineOf(f_Fast), rec, f_Auth.get());
  }
  return list;
}

template <class TList>
void TVaqProtocol::ReplaceShared(TList& aList, TList&& aNew) {
  std::lock_guard<std::mutex> g(f_SharedLock);
  aList = std::move(aNew);
}

// ---- Client list --------------------------------------------------------------------------------

void TVaqProtocol::PublishClients() {
  // The manager gets its own snapshot through the ring; a full ring loses only this snapshot (the
  // next list marker brings a fresh one), never the connection.
  const TVaqClientsArrayRef snapshot = std::make_shared<const TVaqClientsArray>(f_ClientsArray);
  (void)e_Flat.AddClients(snapshot);
  if (Events.OnClientsArray) Events.OnClientsArray();
}

void TVaqProtocol::MarkerClientListTag() {
  uint8_t unused[2];
  ReadFixed(unused, 2);
  ReplaceShared(f_ClientsArray, ReadParsedList(kListOfClient, VaqParseClientLine));
  PublishClients();
  if (f_Settings.Zadrot) {
    f_Values.f_VisibleStatus = FlippedStatus(f_Values.f_VisibleStatus);
    SendVisibleStatus();
  }
}

void TVaqProtocol::MarkerClientListTlv() {
  uint8_t unused[2];
  ReadFixed(unused, 2);
  ReplaceShared(f_ClientsArray, ReadParsedList(kListOfClient, ParseClientLineTlv));
  PublishClients();
}

void TVaqProtocol::MarkerClientCount() {
  const int32_t count = ReadListCount(kListOfClient);
  TVaqClientsArray list(static_cast<size_t>(count));
  for (TVaqClientRec& rec : list) VaqClientRecClear(rec);
  ReplaceShared(f_ClientsArray, std::move(list));
  PublishClients();
}

void TVaqProtocol::MarkerClientListDelta() {
  uint8_t unused[2];
  ReadFixed(unused, 2);
  ReadLnFast();
  int32_t count = 0;
  if (!VaqParseCountLine(LineOf(f_Fast), count)) RaiseInvalidCount(kListOfClient);
  if (count > VaqMaxListCount) RaiseCountOutOfRange(kListOfClient, count);
  // A negative count is a delta without lines.

  TVaqClientsArray list = f_ClientsArray;
  for (int32_t i = 0; i < count; ++i) {
    ReadLnFast();
    const std::string_view line = LineOf(f_Fast);
    if (line.size() < 5) VaqRaiseUnknownClientListFormat(u"Wrong length", line);
    uint32_t value = 0;
    if (!ParseHexBuf(line.data(), 4, value)) VaqRaiseUnknownClientListFormat(u"Wrong index", line);
    const auto index = static_cast<int32_t>(value);  // four hex digits: 0..65535
    const bool inside = index < static_cast<int32_t>(list.size());
    const char* rest = line.data() + 5;
    const auto restLen = static_cast<int32_t>(line.size() - 5);
    switch (line[4]) {
      case '*': {
        if (!inside) VaqRaiseUnknownClientListFormat(u"Wrong index", line);
        if (line.size() < 7) VaqRaiseUnknownClientListFormat(u"Wrong length", line);
        // Digits that do not decode leave the entry as it was.
        (void)VaqParseClientStatusV1(rest, list[static_cast<size_t>(index)]);
        break;
      }
      case '+': {
        TVaqClientRec rec;
        ParseClientLineTlv(std::string_view(rest, static_cast<size_t>(restLen)), rec,
                           f_Auth.get());
        ClientsArrayInsert(list, rec, index);
        break;
      }
      case '-': {
        int32_t deleted = 0;
        if (!TryBufToIntA(rest, restLen, deleted))
          VaqRaiseUnknownClientListFormat(u"Wrong delete count", line);
        ClientsArrayDelete(list, index, deleted);
        break;
      }
      case '=': {
        if (!inside) VaqRaiseUnknownClientListFormat(u"Wrong index", line);
        ParseClientLineTlv(std::string_view(rest, static_cast<size_t>(restLen)),
                           list[static_cast<size_t>(index)], f_Auth.get());
        break;
      }
      default:
        VaqRaiseUnknownClientListFormat(u"Wrong command", line);
    }
  }
  ReplaceShared(f_ClientsArray, std::move(list));
  PublishClients();
}

// ---- Networks -----------------------------------------------------------------------------------

void TVaqProtocol::MarkerNetworks() {
  const std::string countLine = ReadLnAnsi();
  int32_t count = 0;
  if (!VaqParseCountLine(countLine, count))
    RaiseInvalidServerResponse(u"networks", countLine);
  if (count <= 0) RaiseInvalidServerResponse(u"networks", "empty network list");
  if (count > VaqMaxListCount) RaiseCountOutOfRange(u"list of networks", count);

  const bool utf8 = (f_Values.f_ExtProtoFlagsWork & VAQ_EXT_UTF8) != 0;
  TVaqNetworksArray networks = ListToFill<TVaqNetworksArray>(count);
  for (int32_t i = 0; i < count; ++i) {
    TVaqNetworkRec& net = networks.emplace_back();
    const std::string name = ReadLnAnsi();
    net.nr_NetworkName = utf8 ? Utf8ToU(name) : f_Auth->AnsiToUnicode(name);
  }
  ReplaceShared(f_NetworksArray, std::move(networks));
  if (Events.OnNetworksArray) Events.OnNetworksArray(f_LastLoopTick);

  if (f_Values.f_State == PROTO_STATE_LOGIN_SEQ) {
    // The network list completes the login.
    if (Events.OnLogged3) Events.OnLogged3();
    if (f_Values.f_FactNetworkName.empty()) {
      const int32_t found = FindNetworkIndex(f_NetworksArray, f_Values.f_NetworkNameToConnect);
      const size_t actual = found >= 0 ? static_cast<size_t>(found) : 0;
      f_Values.f_FactNetworkName = f_NetworksArray[actual].nr_NetworkName;
    }
    // Voice stays refused until the owner enables it again for this login (mqc_RxEnable). The
    // owner's handlers of the events below read the network and id of this login.
    SetState(PROTO_STATE_IDLE);
    PublishShared();
    if (TVaqServer* server = e_Attr.Server()) {
      UStr protocolName;
      {
        std::lock_guard<std::mutex> g(f_SharedLock);
        protocolName = f_ProtocolName;
      }
      server->SetProtocolName(protocolName);
      server->ConnectedSuccessfully(f_Values.f_FactNetworkName);
    }
    if (Events.OnProtocolInitiated) Events.OnProtocolInitiated();
  } else if (VaqProtocolStateLoggedIn(f_Values.f_State) && f_MovingFromNetToNet) {
    f_MovingFromNetToNet = false;
    if (Events.OnNetChanged) Events.OnNetChanged();
  }
}

// ---- Admin, access, block and mute lists --------------------------------------------------------

void TVaqProtocol::MarkerAdmins(bool aTlv) {
  // The tag-format admin list shares its count text with the block and mute lists.
  ReplaceShared(f_AdminsArray, aTlv ? ReadParsedList(kListOfAdmins, VaqParseAdminLineV1)
                                    : ReadParsedList(kListOfBans, VaqParseAdminLine));
  if (Events.OnAdminsArray) Events.OnAdminsArray(f_LastLoopTick);
}

void TVaqProtocol::MarkerAccess(bool aTlv) {
  ReplaceShared(f_RightsArray,
                ReadParsedList(kAccessList, aTlv ? VaqParseRightLineV1 : VaqParseRightLine));
  if (Events.OnRightsArray) Events.OnRightsArray(f_LastLoopTick);
}

void TVaqProtocol::MarkerBlocksMutes(uint8_t aMarker) {
  const bool tlv = aMarker == vsm_BlocksTlv || aMarker == vsm_MutesTlv;
  const bool blocks = aMarker == vsm_BlocksTag || aMarker == vsm_BlocksTlv;
  ReplaceShared(blocks ? f_BlocksArray : f_MutesArray,
                ReadParsedList(kListOfBans, tlv ? VaqParseBlockMuteLineV1 : VaqParseBlockMuteLine));
  if (blocks) {
    if (Events.OnBlocksArray) Events.OnBlocksArray(f_LastLoopTick);
  } else if (Events.OnMutesArray) {
    Events.OnMutesArray(f_LastLoopTick);
  }
}

void TVaqProtocol::MarkerAccessModes() {
  const int32_t count = ReadListCount(kAccessMode);
  TVaqModesArray modes = ListToFill<TVaqModesArray>(count);
  for (int32_t i = 0; i < count; ++i) {
    int32_t& mode = modes.emplace_back();
    ReadLnFast();
    if (!VaqParseCountLine(LineOf(f_Fast), mode))
      throw EVaqErrorInvalidServerResponse(u"invalid access mode(s)");
  }
  if (modes.size() >= 2) {
    f_ModeConnOnlyMarked = modes[0] != 0;
    f_ModeTalkOnlyMarked = modes[1] != 0;
  }
  ReplaceShared(f_ModesArray, std::move(modes));
  if (Events.OnModesArray) Events.OnModesArray(f_LastLoopTick);
}

// ---- Notices ------------------------------------------------------------------------------------

void TVaqProtocol::MarkerNotices(bool aUtf8) {
  const std::string countLine = ReadLnAnsi();
  int32_t count = 0;
  if (!VaqParseCountLine(countLine, count)) RaiseInvalidServerResponse(u"notices", countLine);
  if (count < 0 || count > VaqMaxListCount) RaiseCountOutOfRange(u"list of notices", count);
  TVaqNoticesArray notices = ListToFill<TVaqNoticesArray>(count);
  for (int32_t i = 0; i < count; ++i) {
    UStr& notice = notices.emplace_back();
    const std::string line = ReadLnAnsi();
    notice = aUtf8 ? Utf8ToU(line) : f_Auth->AnsiToUnicode(line);
  }
  ReplaceShared(f_NoticesArray, std::move(notices));
  if (Events.OnNoticesArray) Events.OnNoticesArray(f_LastLoopTick);
}

// ---- Text messages ------------------------------------------------------------------------------

void TVaqProtocol::MarkerMessage(bool aUtf8) {
  // Errors while reading the count line are errors of the marker.
  ReadLnFast();
  int32_t count = 0;
  if (!VaqParseCountLine(LineOf(f_Fast), count) || count < 2) return;
  // Sender and flag line included, no message can have more lines than a list; a larger count
  // would read the stream that follows as message text.
  if (count > VaqMaxListCount) RaiseCountOutOfRange(u"text message", count);

  // From here a failure (a time-out, the connection, a bad flag line) only loses this message.
  try {
    auto message = std::make_unique<TVaqMessage>(fms_In);
    const uint32_t flags = f_Values.f_ExtProtoFlagsWork;
    ReadLnFast();
    const UStr senderId = (flags & VAQ_EXT_UTF8) != 0 ? Utf8ToU(LineOf(f_Fast))
                                                      : f_Auth->AnsiToUnicode(LineOf(f_Fast));

    const auto listFormat = static_cast<TVaqProtoListFormat>(flags & VAQ_EXT_LIST_FORMAT_MASK);
    const TVaqClientRec* sender = nullptr;
    if (listFormat == fplf_NOLIST || listFormat == fplf_COUNT) {
      if (f_MessengerInfoSet) sender = &f_MessengerInfoRec;
    } else {
      for (const TVaqClientRec& rec : f_ClientsArray) {
        if (rec.cr_ClientIdU == senderId) {
          sender = &rec;
          break;
        }
      }
    }
    if (sender != nullptr)
      message->ClientFromRec = *sender;
    else
      message->ClientFromRec.cr_ClientIdU = senderId;

    for (int32_t i = 0; i < count - 2; ++i) {
      ReadLnFast();
      const std::string_view raw = LineOf(f_Fast);
      message->AddOriginal(raw);
      message->AddLine(aUtf8 ? Utf8ToU(raw) : f_Auth->AnsiToUnicode(raw));
    }

    ReadLnFast();
    const std::string_view flag = LineOf(f_Fast);
    if (flag != "A" && flag != "P") throw EVaqErrorVaqProtocol(u"Invalid message's private flag");
    message->PrivateMessage = flag == "P";
    if (message->PrivateMessage && f_AutoReplyLoopLockerEnabled && f_Locker)
      message->AutoReplyEnabled = f_Locker->Check(senderId, message->OriginalRaw(), f_LastLoopTick);

    f_MessageRxQueue.PutMessage(std::move(message));
  } catch (const std::exception&) {
    return;
  }
  if (Events.OnMessageFromServer) Events.OnMessageFromServer();
}

// ---- Speaker and messenger ----------------------------------------------------------------------

void TVaqProtocol::MarkerSpeakerMessengerInfo(bool aSpeaker) {
  // The record describes the client now speaking (or writing): nothing of the one before stays.
  TVaqClientRec rec;
  ParseClientLineTlv(ReadLnFast(), rec, f_Auth.get());
  (aSpeaker ? f_SpeakerInfoRec : f_MessengerInfoRec) = rec;
  (aSpeaker ? f_SpeakerInfoSet : f_MessengerInfoSet) = true;
  if (!LogCache()) return;
  rec.cr_CacheCounter = ++f_CacheLogCounter;
  if (aSpeaker) {
    if (Events.OnSpeakerInfo) Events.OnSpeakerInfo(rec);
  } else if (Events.OnMessengerInfo) {
    Events.OnMessengerInfo(rec);
  }
}

// ---- Network change -----------------------------------------------------------------------------

void TVaqProtocol::MarkerNetChange() {
  ReadLnFast();
  // The scan points into the answer buffer, which holds the line until the items are read.
  f_Fast2.assign(LineOf(f_Fast));
  f_Ctrl.tscr_Array = f_ScanItems.data();
  f_Ctrl.tscr_MaxElements = static_cast<int32_t>(f_ScanItems.size());
  f_Ctrl.tscr_FactElements = 0;
  // A malformed rest leaves the items scanned before it, as for the login answer.
  (void)TagScanParse(f_Ctrl, f_Fast2.data(), static_cast<int32_t>(f_Fast2.size()));
  f_Login->ReadAnswerItems(f_Ctrl, f_Fast2);
  // The network list that follows ends the move.
  f_MovingFromNetToNet = true;
}

// ---- Client cache -------------------------------------------------------------------------------

void TVaqProtocol::CreateClientCache(int32_t aEntries) {
  std::lock_guard<std::mutex> g(f_SharedLock);
  f_Cache.assign(static_cast<size_t>(aEntries > 0 ? aEntries : 0), TVaqCLIClientCacheRec{});
  f_CacheLastSpeakerIdx = -1;
  f_CacheLastMessengerIdx = -1;
}

void TVaqProtocol::MarkerCache(uint8_t aMarker) {
  ReadLnFast();
  const char* cursor = f_Fast.CStr();
  int32_t remaining = f_Fast.fs_Len;
  uint32_t value = 0;
  if (!HexLenDecodeUnchecked(cursor, remaining, value) || value >= f_Cache.size() ||
      value >= static_cast<uint32_t>(VaqClientCacheEntries))
    throw EVaqErrorVaqProtocol(u"Cache index is out of cache range");
  const auto index = static_cast<int32_t>(value);
  TVaqCLIClientCacheRec& entry = f_Cache[value];
  const bool logCache = LogCache();

  if (aMarker == vsm_CacheSet) {
    // The line refills the entry: fields without an item keep what the entry held.
    TVaqClientRec rec = entry.ccr_Rec;
    VaqParseClientLineV1(cursor, remaining, rec, f_Auth.get());
    entry.ccr_Rec = std::move(rec);
    entry.ccr_IsSet = true;
    if (index == f_CacheLastSpeakerIdx) f_SpeakerInfoRec = entry.ccr_Rec;
    if (index == f_CacheLastMessengerIdx) f_MessengerInfoRec = entry.ccr_Rec;
    if (logCache && Events.OnCacheSet) {
      TVaqClientRec copy = entry.ccr_Rec;
      copy.cr_CacheCounter = ++f_CacheLogCounter;
      Events.OnCacheSet(index, copy);
    }
    return;
  }

  if (!entry.ccr_IsSet) throw EVaqErrorVaqProtocol(u"Cache value is not set");
  const bool speaker = aMarker == vsm_CacheSpeaker;
  (speaker ? f_SpeakerInfoRec : f_MessengerInfoRec) = entry.ccr_Rec;
  (speaker ? f_SpeakerInfoSet : f_MessengerInfoSet) = true;
  (speaker ? f_CacheLastSpeakerIdx : f_CacheLastMessengerIdx) = index;
  if (!logCache) return;
  TVaqClientRec copy = entry.ccr_Rec;
  copy.cr_CacheCounter = ++f_CacheLogCounter;
  if (speaker) {
    if (Events.OnCacheSpeaker) Events.OnCacheSpeaker(index, copy);
  } else if (Events.OnCacheMessenger) {
    Events.OnCacheMessenger(index, copy);
  }
}
