/*
 * Builds the client's outgoing protocol lines and answers the small questions the reader of server
 * messages asks: which states count as logged in or transmitting, whether a marker byte is allowed
 * under the confirmed work flags, and how many fixed payload bytes follow it. Builders choose a
 * charset per item: the UTF8 work flag switches IP items and most hex-length fields to UTF-8,
 * while some lines always carry the account-charset form and add the UTF-8 form beside it. Tagged
 * lines are finished by TaggedLine, which appends the start word, the already encoded items and CR
 * LF.
 */
#include "client/wire.hpp"

#include <string>

#include "base/charset.hpp"
#include "base/text.hpp"
#include "vaq/errors.hpp"
#include "vaq/extflags.hpp"
#include "vaq/scan.hpp"
#include "vaq/tagcodec.hpp"

namespace {

// Terminator appended to every text line built in this file.
constexpr std::string_view kCRLF = "\r\n";

// The bytes of a text for the IP item and the other forms that follow the UTF8 work flag.
std::string FlagForm(UView text, bool utf8, TAnsiUnicodeConverter& converter) {
  // The converter is consulted only when utf8 is false; the UTF-8 form needs no account charset.
  return utf8 ? UToUtf8(text) : converter.UnicodeToAnsi(text);
}

// Reserves start + items + 2 so the three appends need no reallocation; items must already be
// encoded by VaqMakeTag, nothing here escapes them.
std::string TaggedLine(std::string_view start, std::string_view items) {
  std::string line;
  line.reserve(start.size() + items.size() + 2);
  line.append(start).append(items).append(kCRLF);
  return line;
}

// Shared by mute, unmute, block and unblock: the IP item always, then a TI item only when seconds
// holds a value, so a time of 0 still writes TI "0", while unmute and unblock pass nullopt and
// never carry TI.
std::string IdWithTime(std::string_view start, UView clientId, std::optional<int32_t> seconds,
                       bool utf8, TAnsiUnicodeConverter& converter) {
  std::string items = VaqMakeTag("IP", FlagForm(clientId, utf8, converter));
  if (seconds) items += VaqMakeTag("TI", std::to_string(*seconds));
  return TaggedLine(start, items);
}

}  // namespace

UView VaqProtocolStateName(TVaqProtocolState state) {
  const auto index = static_cast<std::size_t>(state);
  // The bounds check makes a byte outside the enumeration yield an empty view instead of indexing
  // past the name table.
  return index < VaqProtocolStateNames.size() ? VaqProtocolStateNames[index] : UView();
}

bool VaqProtocolStateLoggedIn(TVaqProtocolState state) {
  // Relies on the enumerator order: every state after LOGIN_SEQ up to IDLE counts, so reordering
  // the enum changes this test.
  return state > PROTO_STATE_LOGIN_SEQ && state <= PROTO_STATE_IDLE;
}

bool VaqProtocolStateTransmitting(TVaqProtocolState state) {
  return state == PROTO_STATE_TX_REQ_WAITS_APPROVE || state == PROTO_STATE_TX;
}

bool VaqMarkerIsKnown(uint8_t marker, uint32_t workFlags) {
  // The first group is accepted whatever the work flags; the others need extension bits, and
  // SpeakerInfo and MessengerInfo accept either of two bits, so a server that confirmed only
  // CacheList may send them. Gaps such as 0x8C and 0x8D reach default and are unknown.
  switch (marker) {
    case vsm_KeepAlive:
    case vsm_OwnIndex:
    case vsm_Sound:
    case vsm_ClientListTag:
    case vsm_Message:
    case vsm_Networks:
    case vsm_AdminsTag:
    case vsm_AccessTag:
    case vsm_BlocksTag:
    case vsm_MutesTag:
    case vsm_AccessModes:
    case vsm_Notices:
    case vsm_SoundShort:
    case vsm_ClientCount:
    case vsm_ClientListTlv:
    case vsm_ClientListDelta:
    case vsm_MessageUtf8:
    case vsm_BlocksTlv:
    case vsm_MutesTlv:
    case vsm_AccessTlv:
      return true;
    case vsm_AdminsTlv:
    case vsm_NoticesUtf8:
      return (workFlags & VAQ_EXT_UTF8) != 0;
    case vsm_KeepAlive2:
      return (workFlags & VAQ_EXT_SOUND_ACK) != 0;
    case vsm_SpeakerInfo:
    case vsm_MessengerInfo:
      return (workFlags & (VAQ_EXT_SPEAKER_INFO | VAQ_EXT_CACHE_LIST)) != 0;
    case vsm_NetChange:
      return (workFlags & VAQ_EXT_NET_CHANGE_INFO) != 0;
    case vsm_CacheSet:
    case vsm_CacheSpeaker:
    case vsm_CacheMessenger:
      return (workFlags & VAQ_EXT_CACHE_LIST) != 0;
    default:
      return false;
  }
}

int32_t VaqMarkerFixedPayloadSize(uint8_t marker) {
  // The 65-byte block size here matches VaqVoiceLineFullSize and VaqVoiceLineShortSize, where a
  // 5-byte prefix takes the place of the 2-byte speaker index.
  switch (marker) {
    case vsm_OwnIndex:
    case vsm_ClientListTag:
    case vsm_ClientListTlv:
    case vsm_ClientListDelta:
      return 2;
    case vsm_Sound:
      return 2 + 5 * 65;
    case vsm_SoundShort:
      return 2 + 65;
    default:
      return 0;
  }
}

void VaqRaiseUnknownMarker(uint8_t marker) {
  // The byte goes through std::to_string first, so marker 0x8C appears as "Unknown marker: 140".
  throw EVaqErrorVaqProtocol(u"Unknown marker: " + Utf8ToU(std::to_string(marker)));
}

uint16_t VaqGetBE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // High byte first; promoting to unsigned keeps the shift clear of sign bits, e.g. bytes 0x01
  // 0x02 give 258.
  return static_cast<uint16_t>((unsigned(b[0]) << 8) | b[1]);
}

// Inverse of VaqGetBE16; writes exactly two bytes at p, so p must point at two writable bytes.
void VaqPutBE16(void* p, uint16_t value) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(value >> 8);
  b[1] = static_cast<uint8_t>(value & 0xFF);
}

bool VaqKeepAliveDue(TVaqProtocolState state, TKwaTick32 lastWriteTick, TKwaTick32 nowTick) {
  // Only a difference greater than the period is due: with last write at 1000 and period 450, now
  // 1450 is not due yet and now 1451 is.
  return !VaqProtocolStateTransmitting(state) &&
         TickDiff(lastWriteTick, nowTick) > VaqKeepAlivePeriod;
}

bool VaqParseCountLine(std::string_view line, int32_t& count) {
  // Pointer and length are passed, so the view need not be NUL-terminated.
  return TryBufToIntA(line.data(), static_cast<ptrdiff_t>(line.size()), count);
}

int32_t VaqClientListCount(std::string_view line) {
  int32_t count = 0;
  // The range check runs only after a successful parse; "70000" parses but exceeds VaqMaxListCount
  // and raises, "-1" raises too, and "0" is accepted as an empty list.
  if (!VaqParseCountLine(line, count) || count < 0 || count > VaqMaxListCount)
    throw EVaqErrorInvalidServerResponse(u"invalid number of lines at list of client");
  return count;
}

std::string VaqLineStatus(TVaqVisibleStatus status) {
  std::string line = "ST:";
  // The status value is added to '0', so a status with value 2 gives "ST:2\r\n".
  line += static_cast<char>('0' + static_cast<int>(status));
  line.append(kCRLF);
  return line;
}

std::string VaqLineReady(TVaqVisibleStatus status) {
  if (status == vs_Available) return std::string(VaqLineRxReady);
  // A non-available status puts its ST line first in the same returned string, ahead of "RX0\r\n".
  return VaqLineStatus(status) + std::string(VaqLineRxReady);
}

std::string VaqLineVoice(const TVaqGSMBlock* blocks, int count) {
  if (count != 5 && count != 1) throw ERangeError(u"voice line takes 5 or 1 blocks");
  // count picks both the prefix and how many blocks are copied; each block adds its own size()
  // bytes, and the reserve assumes 65 each, so five blocks give 5 + 325 = 330 bytes, matching
  // VaqVoiceLineFullSize. blocks must point at count blocks.
  std::string line(count == 5 ? VaqLineVoiceFull : VaqLineVoiceShort);
  line.reserve(line.size() + static_cast<std::size_t>(count) * 65);
  for (int i = 0; i < count; ++i)
    line.append(reinterpret_cast<const char*>(blocks[i].data()), blocks[i].size());
  return line;
}

std::string VaqLineTextMessage(UView receiverId, UView text, bool utf8,
                               TAnsiUnicodeConverter& converter) {
  // The UTF-8 form sends the receiver once in UTF-8 but the text twice, account charset first and
  // UTF-8 second, each as its own hex-length field.
  if (utf8) {
    std::string line = "TME:";
    line += HexLenEncode(UToUtf8(receiverId));
    line += HexLenEncode(converter.UnicodeToAnsi(text));
    line += HexLenEncode(UToUtf8(text));
    line.append(kCRLF);
    return line;
  }
  return TaggedLine("TM:", VaqMakeTag("ID", converter.UnicodeToAnsi(receiverId)) +
                               VaqMakeTag("MS", converter.UnicodeToAnsi(text)));
}

std::string VaqLineAdmin(bool add, UView clientId, bool utf8, TAnsiUnicodeConverter& converter) {
  // The IP item follows the UTF8 flag through FlagForm, unlike the ID item of the plain text
  // message, which is always in the account charset.
  return TaggedLine(add ? "AA:" : "DA:", VaqMakeTag("IP", FlagForm(clientId, utf8, converter)));
}

std::string VaqLineMute(UView clientId, std::optional<int32_t> seconds, bool utf8,
                        TAnsiUnicodeConverter& converter) {
  return IdWithTime("MC:", clientId, seconds, utf8, converter);
}

std::string VaqLineUnmute(UView clientId, bool utf8, TAnsiUnicodeConverter& converter) {
  return IdWithTime("UM:", clientId, std::nullopt, utf8, converter);
}

std::string VaqLineBlock(UView clientId, std::optional<int32_t> seconds, bool utf8,
                         TAnsiUnicodeConverter& converter) {
  return IdWithTime("BC:", clientId, seconds, utf8, converter);
}

std::string VaqLineUnblock(UView clientId, bool utf8, TAnsiUnicodeConverter& converter) {
  return IdWithTime("UC:", clientId, std::nullopt, utf8, converter);
}

std::string VaqLineConnectMarkedOnly(bool on) {
  return std::string(on ? VaqLineEnableMarkedOn : VaqLineEnableMarkedOff);
}

std::string VaqLineTalkMarkedOnly(bool on) {
  return std::string(on ? VaqLineTxMarkedOn : VaqLineTxMarkedOff);
}

std::string VaqLineAccess(TVaqAccessLineKind kind, UView email, bool utf8,
                          TAnsiUnicodeConverter& converter) {
  std::string_view start;
  // An unknown kind raises ERangeError before any text is converted.
  switch (kind) {
    case val_Add: start = VaqLineStartAccessAdd; break;
    case val_Delete: start = VaqLineStartAccessDelete; break;
    case val_Mark: start = VaqLineStartAccessMark; break;
    case val_Unmark: start = VaqLineStartAccessUnmark; break;
    default: throw ERangeError(u"unknown access line kind");
  }
  std::string items = VaqMakeTag("EA", converter.UnicodeToAnsi(email));
  if (utf8) items += VaqMakeTag("EAU", UToUtf8(email));
  return TaggedLine(start, items);
}

std::string VaqLineNotice(UView text, bool utf8, TAnsiUnicodeConverter& converter) {
  // Like the text message, the UTF-8 form carries the account-charset text ahead of the UTF-8
  // text.
  if (utf8) {
    std::string line = "AIU:";
    line += HexLenEncode(converter.UnicodeToAnsi(text));
    line += HexLenEncode(UToUtf8(text));
    line.append(kCRLF);
    return line;
  }
  return TaggedLine("AI:", VaqMakeTag("SMS", converter.UnicodeToAnsi(text)));
}

std::string VaqLineMoveClient(UView clientId, UView networkName, int32_t seconds, bool utf8,
                              TAnsiUnicodeConverter& converter) {
  // This line has only the hex-length form; utf8 changes just the charset of id and network, and
  // the time is written by HexLenPrefixInt.
  std::string line = "MVU:";
  line += HexLenEncode(FlagForm(clientId, utf8, converter));
  line += HexLenEncode(FlagForm(networkName, utf8, converter));
  line += HexLenPrefixInt(seconds);
  line.append(kCRLF);
  return line;
}
