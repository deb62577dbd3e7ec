// Byte format of the conversation with a Vaq server over one TCP connection.
//
// The client sends 8-bit text lines ended by CR LF (and raw GSM blocks behind a voice line); the
// server answers the login with two text lines and afterwards starts every message with one
// marker byte whose payload follows at once. This unit holds the protocol states, the marker
// bytes and which of them the confirmed extension word allows, the fixed payload sizes, the
// keep-alive rule, the count lines of the lists and the builders of every client line.
//
// Charsets of the client lines: texts travel in the account's charset (the converter handed to a
// builder) unless the server confirmed the UTF8 extension (the "work flags"); then the forms named
// below carry UTF-8. 16-bit values on the wire are unsigned and big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/tick.hpp"
#include "base/types.hpp"
#include "vaq/enums.hpp"
#include "vaq/voiceblocks.hpp"
#include "vaq/wirewords.hpp"

class TAnsiUnicodeConverter;

// ---- Protocol states ------------------------------------------------------------------------

enum TVaqProtocolState : uint8_t {
  PROTO_STATE_DISCONNECTED,
  PROTO_STATE_DISCONNECTING,
  PROTO_STATE_CONNECTING,
  PROTO_STATE_CONNECTING_IN_PROGRESS,
  PROTO_STATE_HANDSHAKING,
  PROTO_STATE_LOGIN_P1,
  PROTO_STATE_LOGIN_P2,
  PROTO_STATE_LOGIN_SEQ,
  PROTO_STATE_RX,
  PROTO_STATE_TX_REQ_WAITS_APPROVE,
  PROTO_STATE_TX,
  PROTO_STATE_IDLE
};

// The state names for the log, indexed by the state.
inline constexpr std::array<UView, 12> VaqProtocolStateNames = {
    u"PROTO_STATE_DISCONNECTED",     u"PROTO_STATE_DISCONNECTING",
    u"PROTO_STATE_CONNECTING",       u"PROTO_STATE_CONNECTING_IN_PROGRESS",
    u"PROTO_STATE_HANDSHAKING",      u"PROTO_STATE_LOGIN_P1",
    u"PROTO_STATE_LOGIN_P2",         u"PROTO_STATE_LOGIN_SEQ",
    u"PROTO_STATE_RX",               u"PROTO_STATE_TX_REQ_WAITS_APPROVE",
    u"PROTO_STATE_TX",               u"PROTO_STATE_IDLE"};
static_assert(VaqProtocolStateNames.size() == PROTO_STATE_IDLE + 1);

// The name of a state; "" for a value outside the enumeration.
UView VaqProtocolStateName(TVaqProtocolState state);
// Logged in: RX, TX_REQ_WAITS_APPROVE, TX or IDLE.
bool VaqProtocolStateLoggedIn(TVaqProtocolState state);
// TX_REQ_WAITS_APPROVE or TX.
bool VaqProtocolStateTransmitting(TVaqProtocolState state);

// ---- Limits and fixed lines -----------------------------------------------------------------

// The client keeps at most this many bytes of a server line; the rest of a longer one is lost.
inline constexpr int32_t VaqServerLineMax = 2300;
// The protocol version this client announces in the login line.
inline constexpr int32_t VaqClientProtocolVersion = 2014004;
// A keep-alive line is due when the client has written nothing for more than this.
inline constexpr TKwaTick32 VaqKeepAlivePeriod = 450;

inline constexpr std::string_view VaqLineRxReady = "RX0\r\n";
inline constexpr std::string_view VaqLineVoiceFull = "TX1\r\n";   // five GSM blocks follow
inline constexpr std::string_view VaqLineVoiceShort = "TX8\r\n";  // one GSM block follows
inline constexpr std::size_t VaqVoiceLineFullSize = 5 + 5 * 65;   // 330
inline constexpr std::size_t VaqVoiceLineShortSize = 5 + 65;      // 70

// The list of clients, and with it every speaker index, is addressed by 16-bit values (index + 1),
// so no list the server sends can meaningfully hold more entries. Count lines above this are
// refused before anything is sized by them.
inline constexpr int32_t VaqMaxListCount = 65535;

// ---- Markers --------------------------------------------------------------------------------

enum TVaqServerMarker : uint8_t {
  vsm_KeepAlive = 0x00,
  vsm_OwnIndex = 0x01,
  vsm_Sound = 0x02,
  vsm_ClientListTag = 0x03,
  vsm_Message = 0x04,
  vsm_Networks = 0x05,
  vsm_AdminsTag = 0x06,
  vsm_AccessTag = 0x07,
  vsm_BlocksTag = 0x08,
  vsm_MutesTag = 0x09,
  vsm_AccessModes = 0x0A,
  vsm_Notices = 0x0B,
  vsm_SoundShort = 0x81,
  vsm_ClientCount = 0x82,
  vsm_ClientListTlv = 0x83,
  vsm_ClientListDelta = 0x84,
  vsm_MessageUtf8 = 0x85,
  vsm_BlocksTlv = 0x86,
  vsm_MutesTlv = 0x87,
  vsm_AdminsTlv = 0x88,       // UTF8 work flag
  vsm_KeepAlive2 = 0x89,      // SoundAck work flag
  vsm_NoticesUtf8 = 0x8A,     // UTF8 work flag
  vsm_AccessTlv = 0x8B,
  vsm_SpeakerInfo = 0x8E,     // SpeakerInfo or CacheList work flag
  vsm_MessengerInfo = 0x8F,   // SpeakerInfo or CacheList work flag
  vsm_NetChange = 0x90,       // NetChangeInfo work flag
  vsm_CacheSet = 0x91,        // CacheList work flag
  vsm_CacheSpeaker = 0x92,    // CacheList work flag
  vsm_CacheMessenger = 0x93   // CacheList work flag
};

// True for a marker of the table whose condition the work flags fulfil; any other byte, and a
// conditional marker without its work flag, is an unknown marker.
bool VaqMarkerIsKnown(uint8_t marker, uint32_t workFlags);

// The bytes that follow the marker byte at once as a fixed block (read with one Read): own index
// 2, sound 327 (speaker index and five 65-byte blocks), short sound 67, the three client lists
// with a leading 16-bit value 2; 0 for markers whose payload is made of lines only.
int32_t VaqMarkerFixedPayloadSize(uint8_t marker);

// Raises EVaqErrorVaqProtocol "Unknown marker: <decimal byte value>".
[[noreturn]] void VaqRaiseUnknownMarker(uint8_t marker);

// 16-bit big-endian value at p (two bytes).
uint16_t VaqGetBE16(const void* p);
void VaqPutBE16(void* p, uint16_t value);

// ---- Keep-alive -----------------------------------------------------------------------------

// After a handled marker: true when "P\r\n" is due, i.e. the state is not a transmitting one and
// more than VaqKeepAlivePeriod ms lie between the client's last write and now.
bool VaqKeepAliveDue(TVaqProtocolState state, TKwaTick32 lastWriteTick, TKwaTick32 nowTick);

// ---- Count lines ----------------------------------------------------------------------------

// A decimal count line (the integer grammar of the text parsers: leading blanks and one sign
// allowed). Never raises; the count is written only on success.
[[nodiscard]] bool VaqParseCountLine(std::string_view line, int32_t& count);

// The count line of a client-list marker: decimal, not negative and at most VaqMaxListCount,
// else EVaqErrorInvalidServerResponse "invalid number of lines at list of client".
int32_t VaqClientListCount(std::string_view line);

// ---- Client lines ---------------------------------------------------------------------------
// Every builder returns the whole line with its CR LF. `utf8` is the UTF8 bit of the work flags;
// the converter converts to the account charset. Tagged values are cleaned by the tag builder
// (no control byte, no closing tag of the item's own kind can end an item early).

// "ST:" + digit + CR LF (digit = "0" + status).
std::string VaqLineStatus(TVaqVisibleStatus status);
// "RX0\r\n", with the status line in front when the status is not available.
std::string VaqLineReady(TVaqVisibleStatus status);
// A voice line: "TX1\r\n" and five blocks, or "TX8\r\n" and one block (count is 5 or 1; any
// other count raises ERangeError).
std::string VaqLineVoice(const TVaqGSMBlock* blocks, int count);
// A text message: with utf8 "TME:" hexlen(receiver in UTF-8) hexlen(text in the account charset)
// hexlen(text in UTF-8); else "TM:" <ID>receiver</ID><MS>text</MS>, both in the account charset.
std::string VaqLineTextMessage(UView receiverId, UView text, bool utf8,
                               TAnsiUnicodeConverter& converter);
// "AA:" (add) or "DA:" (delete) and the IP item.
std::string VaqLineAdmin(bool add, UView clientId, bool utf8, TAnsiUnicodeConverter& converter);
// "MC:" with the IP item and, when a time is given, a TI item with it in decimal.
std::string VaqLineMute(UView clientId, std::optional<int32_t> seconds, bool utf8,
                        TAnsiUnicodeConverter& converter);
// "UM:" with the IP item.
std::string VaqLineUnmute(UView clientId, bool utf8, TAnsiUnicodeConverter& converter);
// "BC:" with the IP item and, when a time is given, a TI item.
std::string VaqLineBlock(UView clientId, std::optional<int32_t> seconds, bool utf8,
                         TAnsiUnicodeConverter& converter);
// "UC:" with the IP item.
std::string VaqLineUnblock(UView clientId, bool utf8, TAnsiUnicodeConverter& converter);
// "ENA:1\r\n" / "ENA:0\r\n".
std::string VaqLineConnectMarkedOnly(bool on);
// "TXR:1\r\n" / "TXR:0\r\n".
std::string VaqLineTalkMarkedOnly(bool on);

enum TVaqAccessLineKind : uint8_t { val_Add, val_Delete, val_Mark, val_Unmark };
// "AT:", "DT:", "ETX:" or "RTX:", the EA item (account charset) and with utf8 the EAU item
// (UTF-8).
std::string VaqLineAccess(TVaqAccessLineKind kind, UView email, bool utf8,
                          TAnsiUnicodeConverter& converter);
// With utf8 "AIU:" hexlen(text in the account charset) hexlen(text in UTF-8); else "AI:" and the
// SMS item in the account charset.
std::string VaqLineNotice(UView text, bool utf8, TAnsiUnicodeConverter& converter);
// "MVU:" hexlen(client id) hexlen(network) hexnum(seconds); id and network in UTF-8 with utf8,
// else in the account charset. A negative time is written as 0 (a hex number has no sign).
std::string VaqLineMoveClient(UView clientId, UView networkName, int32_t seconds, bool utf8,
                              TAnsiUnicodeConverter& converter);
