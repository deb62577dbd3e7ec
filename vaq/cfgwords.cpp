/*
 * Turns configuration texts into typed values: character escapes, client-type and proxy-type
 * words, listener IP versions and ports. The word parsers upper-case the text and pass it, with a
 * static table of words and minimum lengths, to MatchAbbrevWords. All port parsers end in
 * IsValidPort. ReadIniPort reads the key as text and routes it through ParsePort, so a file value
 * and a command-line value follow the same rules.
 */
#include "vaq/cfgwords.hpp"

#include <string>

#include "base/ini.hpp"
#include "base/listener.hpp"
#include "base/strings.hpp"
#include "base/text.hpp"
#include "vaq/scan.hpp"

namespace {

// True for the given ASCII upper-case letter or its lower-case form, which lies 32 code units
// above it; for example, 'X' matches both 0x58 and 0x78.
bool IsLetter(UChar c, char upper) { return c == UChar(upper) || c == UChar(upper + 32); }

}  // namespace

UChar ParseCharEscape(UView aText, UChar aDefault) {
  if (aText.empty()) return aDefault;
  if (aText[0] != u'\\') return aText[0];
  if (aText.size() >= 2 && aText[1] == u't') return u'\t';
  if (aText.size() >= 2 && aText[1] == u'\\') return u'\\';
  size_t hexStart = 0;
  // Hex digits start after "\UX" (index 3) or "\X" (index 2); for example, "\x1F" starts at index
  // 2 and gives 0x1F.
  if (aText.size() >= 3 && IsLetter(aText[1], 'U') && IsLetter(aText[2], 'X')) hexStart = 3;
  else if (aText.size() >= 2 && IsLetter(aText[1], 'X')) hexStart = 2;
  if (hexStart) {
    uint32_t v = 0;
    if (!TryHexToUInt32(aText.substr(hexStart), v) || v > 0xFFFF) return aDefault;
    return UChar(v);
  }
  int32_t v = 0;
  // Otherwise everything after the backslash must be decimal; for example, "\9" gives code 9, and
  // "\65536" exceeds 0xFFFF and gives aDefault.
  if (!TryStrToIntW(aText.substr(1), v) || v < 0 || v > 0xFFFF) return aDefault;
  return UChar(v);
}

bool ClientTypeFromText(UView text, TVaqClientType& clientType) {
  static constexpr TVaqAbbrevWord<TVaqClientType> kWords[] = {{u"CROSSLINK", 1, clt_CROSSLINK},
                                                              {u"CL", 1, clt_CROSSLINK},
                                                              {u"PCONLY", 1, clt_PC},
                                                              {u"GATEWAY", 1, clt_GATEWAY},
                                                              {u"GW", 1, clt_GATEWAY}};
  // Upper-cased but not trimmed, unlike ProxyTypeFromText, so a text with a leading blank does not
  // match.
  return MatchAbbrevWords<TVaqClientType>(AsciiUpperCaseW(text), kWords, clientType);
}

TVaqClientType ClientTypeFromBufA(const char* buffer, ptrdiff_t length) {
  // A null or empty buffer counts as a gateway, the same as any unrecognised text.
  if (buffer == nullptr || length <= 0) return clt_GATEWAY;
  const std::string_view s(buffer, size_t(length));
  if (s == "PC Only" || s == "Parrot") return clt_PC;
  if (s == "Crosslink") return clt_CROSSLINK;
  return clt_GATEWAY;
}

bool ProxyTypeFromText(UView text, TVaqProxyType& proxyType) {
  static constexpr TVaqAbbrevWord<TVaqProxyType> kWords[] = {
      {u"NONE", 1, VAQ_PROXY_TYPE_NONE},     {u"SYSTEM", 2, VAQ_PROXY_TYPE_SYSTEM},
      {u"HTTP", 1, VAQ_PROXY_TYPE_HTTP},     {u"SOCKS4", 6, VAQ_PROXY_TYPE_SOCKS4},
      {u"S4", 2, VAQ_PROXY_TYPE_SOCKS4},     {u"SOCKS5", 6, VAQ_PROXY_TYPE_SOCKS5},
      {u"S5", 2, VAQ_PROXY_TYPE_SOCKS5}};
  // Trimmed first, so " socks5 " is accepted; the minimum length of 6 keeps "SOCKS" from matching
  // either SOCKS word.
  return MatchAbbrevWords<TVaqProxyType>(AsciiUpperCaseW(TrimUnicodeSpaces(UStr(text))), kWords,
                                         proxyType);
}

bool ListenerIPVersionFromText(UView text, TSockListenerIPVersions& versions) {
  const UStr t = TrimUnicodeSpaces(UStr(text));
  // Both digit orders mean dual-stack; any other text, including an empty one, returns false and
  // leaves versions as it was.
  if (t == u"46" || t == u"64") versions = ipver_46;
  else if (t == u"4") versions = ipver_4;
  else if (t == u"6") versions = ipver_6;
  else return false;
  return true;
}

bool IsValidPort(int32_t port) { return port >= 1 && port <= 65535; }

bool ParsePort(UView text, int32_t& port) {
  int32_t v = 0;
  // Out-of-range numbers such as 0 or 70000 fail like non-numbers, and port is only written on
  // success.
  if (!TryStrToIntW(TrimUnicodeSpaces(UStr(text)), v) || !IsValidPort(v)) return false;
  port = v;
  return true;
}

bool ParsePortA(std::string_view text, int32_t& port) {
  const std::string trimmed = TrimA(std::string(text));
  int32_t v = 0;
  if (!TryStrToIntA2(trimmed.c_str(), v) || !IsValidPort(v)) return false;
  port = v;
  return true;
}

bool ParsePortBufA(const char* start, ptrdiff_t length, int32_t& port) {
  int32_t v = 0;
  // A null start is refused before the buffer is read.
  if (start == nullptr || !TryBufToIntA(start, length, v) || !IsValidPort(v)) return false;
  port = v;
  return true;
}

int32_t ReadIniPort(const TIniFileUTF8& ini, UView section, UView key, int32_t aDefault) {
  const UStr text =
      TrimUnicodeSpaces(ini.ReadString(section, key, Utf8ToU(std::to_string(aDefault))));
  int32_t port = 0;
  return ParsePort(text, port) ? port : aDefault;
}
