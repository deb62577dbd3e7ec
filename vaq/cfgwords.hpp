// Parsers of configuration values: character escapes, the client-type and proxy-type words, the
// IP version of the command channel, and ports (from texts, from byte ranges and from the
// configuration file). Each returns success and leaves its output unchanged on failure, unless a
// default is named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/types.hpp"
#include "vaq/enums.hpp"

class TIniFileUTF8;
enum TSockListenerIPVersions : int32_t;  // base/listener.hpp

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
[[nodiscard]] bool ClientTypeFromText(UView text, TVaqClientType& clientType);
// The client-type text of a server list line, case-sensitive: exactly "PC Only" or "Parrot" ->
// clt_PC, exactly "Crosslink" -> clt_CROSSLINK, anything else -> clt_GATEWAY.
TVaqClientType ClientTypeFromBufA(const char* buffer, ptrdiff_t length);
// Trimmed, upper-cased, matched by abbreviation in this order (minimum lengths in brackets):
// NONE (1), SYSTEM (2), HTTP (1), SOCKS4 (6) or S4 (2), SOCKS5 (6) or S5 (2).
[[nodiscard]] bool ProxyTypeFromText(UView text, TVaqProxyType& proxyType);

// Trimmed: "46" or "64" -> ipver_46, "4" -> ipver_4, "6" -> ipver_6.
[[nodiscard]] bool ListenerIPVersionFromText(UView text, TSockListenerIPVersions& versions);

// Ports are 1..65535.
bool IsValidPort(int32_t port);
// Trimmed at both ends, then a decimal number (leading blanks and one sign allowed by the number
// grammar, nothing after the digits).
[[nodiscard]] bool ParsePort(UView text, int32_t& port);
[[nodiscard]] bool ParsePortA(std::string_view text, int32_t& port);
// The range as it is (not trimmed).
[[nodiscard]] bool ParsePortBufA(const char* start, ptrdiff_t length, int32_t& port);
// The key read as text (default: aDefault in decimal), trimmed and parsed as a port; aDefault
// when the key is missing or not a valid port.
int32_t ReadIniPort(const TIniFileUTF8& ini, UView section, UView key, int32_t aDefault);
