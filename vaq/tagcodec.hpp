// Tag codec of the Vaq text protocol and the small routines every Vaq-speaking unit shares.
//
// The Vaq server, the System Manager and the main-server checker exchange CR LF text lines whose
// fields are tagged items "<TAG>value</TAG>". The codec builds such items, scans a line of items
// into a table of (tag, value) slices without copying and finds an item by its tag. All tag work
// is on byte text (the bytes of the wire, already in the connection's charset); tag names are
// compared byte for byte and case-sensitively.
//
// Besides the codec: the text and the normalisation of the protocol-extension flag word, parsers
// of configuration words and ports, the clamps of the connection settings, the control-character
// filter of outgoing texts, the reset of a client record and the status texts of the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/types.hpp"
#include "vaq/types.hpp"

class TAnsiUnicodeConverter;
class TIniFileUTF8;
enum TSockListenerIPVersions : int32_t;  // base/listener.hpp

// ---- Tag codec ---------------------------------------------------------------------------------

// One scanned item: slices of the scanned buffer (valid while the buffer is unchanged).
struct TTagScanDataRecord {
  const char* tsdr_TagPtr = nullptr;
  const char* tsdr_ValPtr = nullptr;
  int32_t tsdr_TagLen = 0;
  int32_t tsdr_ValLen = 0;
};

// One scan. The caller owns the record and the item array (callers use 64 items for server
// answer lines, 30 for a client line of the tag list format, 20 for block, mute, admin and access
// lines).
struct TTagScanCtlRecord {
  TTagScanDataRecord* tscr_Array = nullptr;
  const char* tscr_SrcPtr = nullptr;  // set by the scan
  int32_t tscr_SrcLen = 0;            // set by the scan
  int32_t tscr_Flags = 0;             // not used by the scan
  int32_t tscr_MaxElements = 0;       // capacity of tscr_Array
  int32_t tscr_FactElements = 0;      // items stored by the last scan
  int32_t tscr_InvalidIndex = 0;      // not used by the scan
};

// "<" name ">" value "</" name ">"; an empty name gives an empty result.
// Values come from outside (client ids, addresses, notices, account texts), so the value is
// cleaned first and can never end the item or the line early: bytes below 32 other than TAB are
// dropped (no CR or LF reaches the wire), and every closing tag of the item's own name is
// removed (also one that only forms once an inner one is removed). A clean value gives exactly
// 2 x name + value + 5 bytes.
std::string VaqMakeTag(std::string_view name, std::string_view value);
// The same with a one-byte value (2 x name + 6 bytes); a byte below 32 other than TAB is dropped
// like in VaqMakeTag.
std::string VaqMakeCharTag(std::string_view name, char value);

// Scans a line of items into ctl.tscr_Array. Returns the number of items stored (items beyond
// tscr_MaxElements are validated but not stored), or -1 when the text is malformed. Only blanks
// and TABs may stand between items. Never reads outside [source, source + length).
int32_t TagScanParse(TTagScanCtlRecord& ctl, const char* source, int32_t length);
// The first stored item whose tag is exactly these bytes, or nullptr.
const TTagScanDataRecord* TagScanFind(const TTagScanCtlRecord& ctl, const char* tag,
                                      int32_t tagLength);
// Maps a..z to A..Z in place; every other byte stays.
void AsciiUpperCaseBuf(char* buffer, ptrdiff_t length);

// ---- Protocol-extension flag word --------------------------------------------------------------

// The names of the set features joined by ", ": the list-format name (when bits 0-1 are not 0),
// then UTF8, SoundAck, ShortFrames, NoMessagesFromServer, SpeakerInfo, TempMuteBlock,
// NetChangeInfo, MoveClient, CacheList, Extender1. Empty when none is set.
UStr ExtProtoFlagsToText(uint32_t flags);
// The word that the handshake announces for a configured word:
//  1. list format VAQ: only the list-format bits and NoMessagesFromServer (0x43) are kept;
//  2./3. NOLIST or COUNT without UTF8: SpeakerInfo, NetChangeInfo and CacheList (0xA80) cleared;
//  4. DIFF without UTF8: 0xA83 cleared and the list format set to NOLIST.
uint32_t NormalizeExtProtoFlags(uint32_t flags);

// ---- Configuration value parsers ---------------------------------------------------------------
// Each returns success and leaves its output unchanged on failure, unless a default is named.

// The character that a configuration text denotes (delimiters and the like):
//   ""            -> aDefault
//   "\t..."       -> TAB
//   "\UX<hex>"    -> the hexadecimal code (U and X in any case)
//   "\X<hex>"     -> the hexadecimal code (X in any case)
//   "\\..."       -> the backslash
//   "\<decimal>"  -> the decimal code
//   anything else -> its first character
// A number that does not parse or lies outside 0..65535 gives aDefault.
UChar ParseCharEscape(UView aText, UChar aDefault);

// Upper-cased (not trimmed) and matched by abbreviation (at least one character): "CROSSLINK" or
// "CL" -> clt_CROSSLINK, "PCONLY" -> clt_PC, "GATEWAY" or "GW" -> clt_GATEWAY, in this order.
bool ClientTypeFromText(UView text, TVaqClientType& clientType);
// The client-type text of a server list line, case-sensitive: exactly "PC Only" or "Parrot" ->
// clt_PC, exactly "Crosslink" -> clt_CROSSLINK, anything else -> clt_GATEWAY.
TVaqClientType ClientTypeFromBufA(const char* buffer, ptrdiff_t length);
// Trimmed, upper-cased, matched by abbreviation in this order (minimum lengths in brackets):
// NONE (1), SYSTEM (2), HTTP (1), SOCKS4 (6) or S4 (2), SOCKS5 (6) or S5 (2).
bool ProxyTypeFromText(UView text, TVaqProxyType& proxyType);

// Trimmed: "46" or "64" -> ipver_46, "4" -> ipver_4, "6" -> ipver_6.
bool ListenerIPVersionFromText(UView text, TSockListenerIPVersions& versions);

// Ports are 1..65535.
bool IsValidPort(int32_t port);
// Trimmed at both ends, then a decimal number (leading blanks and one sign allowed by the number
// grammar, nothing after the digits).
bool ParsePort(UView text, int32_t& port);
bool ParsePortA(std::string_view text, int32_t& port);
// The range as it is (not trimmed).
bool ParsePortBufA(const char* start, ptrdiff_t length, int32_t& port);
// The key read as text (default: aDefault in decimal), trimmed and parsed as a port; aDefault
// when the key is missing or not a valid port.
int32_t ReadIniPort(const TIniFileUTF8& ini, UView section, UView key, int32_t aDefault);

// A full path: an absolute path is returned unchanged; a drive-relative path (Windows) is
// expanded; any other path (a bare drive letter with colon too) is appended to the base directory
// and expanded.
UStr ResolveRelativePath(UView path, UView baseDir);

// ---- Clamps of the connection settings ---------------------------------------------------------

int32_t NormalizeServerReconnectCount(int32_t count);    // 2..10
int32_t NormalizeDynPassLatency(int32_t ms);             // 0..60000
int32_t NormalizeCourtesyDelay(int32_t ms);              // 0..2000
int32_t NormalizeServerConnectTimeout(int32_t seconds);  // <= 0 -> 10; above 30 -> 30
int32_t NormalizeProxyConnectTimeout(int32_t seconds);   // <= 0 -> 5; above 20 -> 20

// ---- Other routines ----------------------------------------------------------------------------

// The text without the characters whose form in the converter's charset is a single byte below
// 32 other than TAB. Tested character by character (a surrogate pair is one character).
UStr FilterControlChars(UView text, TAnsiUnicodeConverter& converter);

// Empties the six texts; status available, not muted, not listen-only, type PC, not Unicode.
// cr_CacheCounter is left as it is.
void VaqClientRecClear(TVaqClientRec& rec);

// ---- Status texts for the log ------------------------------------------------------------------

// "Backup server mode: ON" / "... OFF".
UStr TextBackupServerMode(bool on);
// "Connecting to Vaq Server: <host:port> ..." (an IPv6 host in brackets).
UStr TextConnectingToVaqServerAt(UView host, int32_t port);
// "Connecting to proxy-server: <type>:<host:port> ...".
UStr TextConnectingToProxyServerAt(TVaqProxyType proxyType, UView host, int32_t port);
// "Dynamic password is requested", with ": " and the detail when the flag is set.
UStr TextDynamicPasswordIsRequested(bool withDetail, UView detail);
// "Static password is requested", with ": " and the detail when the flag is set.
UStr TextStaticPasswordIsRequested(bool withDetail, UView detail);
