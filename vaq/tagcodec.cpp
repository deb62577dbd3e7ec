#include "vaq/tagcodec.hpp"

#include <cstring>

#include "base/charset.hpp"
#include "base/filemover.hpp"
#include "base/files.hpp"
#include "base/ini.hpp"
#include "base/iptext.hpp"
#include "base/listener.hpp"
#include "base/strings.hpp"
#include "base/text.hpp"
#include "vaq/scan.hpp"

namespace {

bool IsLetter(UChar c, char upper) { return c == UChar(upper) || c == UChar(upper + 32); }

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// A byte that must not reach the wire inside an item value: it could end the line (CR, LF) or
// disturb the reader. TAB is kept: outgoing message texts keep it on purpose.
bool IsDroppedControlByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 32 && b != '\t';
}

}  // namespace

// ---- Tag codec ---------------------------------------------------------------------------------

std::string VaqMakeTag(std::string_view name, std::string_view value) {
  if (name.empty()) return std::string();
  std::string closing;
  closing.reserve(name.size() + 3);
  closing.append("</").append(name).append(">");

  std::string out;
  out.reserve(2 * name.size() + value.size() + 5);
  out.append("<").append(name).append(">");
  const size_t valueStart = out.size();
  for (char c : value) {
    if (IsDroppedControlByte(c)) continue;
    out.push_back(c);
    // A closing tag of our own name that has just formed is taken out again. Since the value
    // written so far never holds one, removing it leaves a value that holds none either.
    if (out.size() - valueStart >= closing.size() &&
        std::string_view(out).substr(out.size() - closing.size()) == closing)
      out.resize(out.size() - closing.size());
  }
  out.append(closing);
  return out;
}

std::string VaqMakeCharTag(std::string_view name, char value) {
  if (name.empty()) return std::string();
  std::string out;
  out.reserve(2 * name.size() + 6);
  out.append("<").append(name).append(">");
  if (!IsDroppedControlByte(value)) out.push_back(value);
  out.append("</").append(name).append(">");
  return out;
}

int32_t TagScanParse(TTagScanCtlRecord& ctl, const char* source, int32_t length) {
  ctl.tscr_SrcPtr = source;
  ctl.tscr_SrcLen = length;
  ctl.tscr_FactElements = 0;
  if (length <= 0 || source == nullptr) return 0;

  const char* const end = source + length;
  const char* p = source;
  int32_t stored = 0;
  for (;;) {
    while (p < end && IsBlankOrTab(*p)) ++p;
    if (p == end) return stored;

    // The shortest item is a one-letter tag with an empty value: 7 bytes.
    if (end - p < 7 || p[0] != '<' || p[1] == '/') return -1;

    const char* const name = p + 1;
    const char* gt = static_cast<const char*>(std::memchr(name, '>', size_t(end - name)));
    if (gt == nullptr || gt == name || end - gt < 2) return -1;
    const ptrdiff_t nameLen = gt - name;
    for (const char* q = name; q < gt; ++q)
      if (IsBlankOrTab(*q)) return -1;

    // The value runs up to the first "</" name ">"; other "<" belong to the value, so a value may
    // hold whole items of other tags. A closing tag needs "/", the name and ">" after its "<":
    // when fewer bytes remain, the line is malformed (and nothing beyond the end is read).
    const char* const value = gt + 1;
    const char* search = value;
    const char* closing = nullptr;
    while (closing == nullptr) {
      const char* lt = static_cast<const char*>(std::memchr(search, '<', size_t(end - search)));
      if (lt == nullptr) return -1;
      if (end - (lt + 1) < nameLen + 2) return -1;
      if (lt[1] == '/' && std::memcmp(lt + 2, name, size_t(nameLen)) == 0 && lt[2 + nameLen] == '>')
        closing = lt;
      else
        search = lt + 1;
    }

    if (stored < ctl.tscr_MaxElements && ctl.tscr_Array != nullptr) {
      TTagScanDataRecord& item = ctl.tscr_Array[stored];
      item.tsdr_TagPtr = name;
      item.tsdr_TagLen = int32_t(nameLen);
      item.tsdr_ValPtr = value;
      item.tsdr_ValLen = int32_t(closing - value);
      ++stored;
      ctl.tscr_FactElements = stored;
    }
    p = closing + nameLen + 3;
  }
}

const TTagScanDataRecord* TagScanFind(const TTagScanCtlRecord& ctl, const char* tag,
                                      int32_t tagLength) {
  if (tag == nullptr || tagLength <= 0 || ctl.tscr_Array == nullptr) return nullptr;
  int32_t count = ctl.tscr_FactElements;
  if (count > ctl.tscr_MaxElements) count = ctl.tscr_MaxElements;
  for (int32_t i = 0; i < count; ++i) {
    const TTagScanDataRecord& item = ctl.tscr_Array[i];
    if (item.tsdr_TagLen == tagLength && item.tsdr_TagPtr[0] == tag[0] &&
        std::memcmp(item.tsdr_TagPtr, tag, size_t(tagLength)) == 0)
      return &item;
  }
  return nullptr;
}

void AsciiUpperCaseBuf(char* buffer, ptrdiff_t length) {
  if (buffer == nullptr) return;
  for (ptrdiff_t i = 0; i < length; ++i)
    if (buffer[i] >= 'a' && buffer[i] <= 'z') buffer[i] = char(buffer[i] - 32);
}

// ---- Protocol-extension flag word --------------------------------------------------------------

UStr ExtProtoFlagsToText(uint32_t flags) {
  UStr text;
  auto add = [&text](UView name) {
    if (!text.empty()) text += u", ";
    text += name;
  };
  if ((flags & VAQ_EXT_LIST_FORMAT_MASK) != 0)
    add(VaqProtoListFormatNames[flags & VAQ_EXT_LIST_FORMAT_MASK]);
  for (const TVaqExtProtoName& feature : VaqExtProtoNames)
    if ((flags & feature.epn_Bit) != 0) add(feature.epn_Name);
  return text;
}

uint32_t NormalizeExtProtoFlags(uint32_t flags) {
  constexpr uint32_t kListAndUtf8 = VAQ_EXT_LIST_FORMAT_MASK | VAQ_EXT_UTF8;  // 0xB
  constexpr uint32_t kNeedUtf8 =
      VAQ_EXT_SPEAKER_INFO | VAQ_EXT_NET_CHANGE_INFO | VAQ_EXT_CACHE_LIST;  // 0xA80
  if ((flags & VAQ_EXT_LIST_FORMAT_MASK) == fplf_VAQ)
    flags &= VAQ_EXT_LIST_FORMAT_MASK | VAQ_EXT_NO_MESSAGES_FROM_SERVER;
  if ((flags & kListAndUtf8) == fplf_NOLIST) flags &= ~kNeedUtf8;
  if ((flags & kListAndUtf8) == fplf_COUNT) flags &= ~kNeedUtf8;
  if ((flags & kListAndUtf8) == fplf_DIFF)
    flags = (flags & ~(kNeedUtf8 | VAQ_EXT_LIST_FORMAT_MASK)) | fplf_NOLIST;
  return flags;
}

// ---- Configuration value parsers ---------------------------------------------------------------

UChar ParseCharEscape(UView aText, UChar aDefault) {
  if (aText.empty()) return aDefault;
  if (aText[0] != u'\\') return aText[0];
  if (aText.size() >= 2 && aText[1] == u't') return u'\t';
  if (aText.size() >= 2 && aText[1] == u'\\') return u'\\';
  size_t hexStart = 0;
  if (aText.size() >= 3 && IsLetter(aText[1], 'U') && IsLetter(aText[2], 'X')) hexStart = 3;
  else if (aText.size() >= 2 && IsLetter(aText[1], 'X')) hexStart = 2;
  if (hexStart) {
    uint32_t v = 0;
    if (!TryHexToUInt32(aText.substr(hexStart), v) || v > 0xFFFF) return aDefault;
    return UChar(v);
  }
  int32_t v = 0;
  if (!TryStrToIntW(aText.substr(1), v) || v < 0 || v > 0xFFFF) return aDefault;
  return UChar(v);
}

bool ClientTypeFromText(UView text, TVaqClientType& clientType) {
  static constexpr struct {
    UView keyword;
    TVaqClientType type;
  } kWords[] = {{u"CROSSLINK", clt_CROSSLINK},
                {u"CL", clt_CROSSLINK},
                {u"PCONLY", clt_PC},
                {u"GATEWAY", clt_GATEWAY},
                {u"GW", clt_GATEWAY}};
  const UStr up = AsciiUpperCaseW(text);
  for (const auto& w : kWords)
    if (MatchAbbreviation(w.keyword, up, 1)) {
      clientType = w.type;
      return true;
    }
  return false;
}

TVaqClientType ClientTypeFromBufA(const char* buffer, ptrdiff_t length) {
  if (buffer == nullptr || length <= 0) return clt_GATEWAY;
  const std::string_view s(buffer, size_t(length));
  if (s == "PC Only" || s == "Parrot") return clt_PC;
  if (s == "Crosslink") return clt_CROSSLINK;
  return clt_GATEWAY;
}

bool ProxyTypeFromText(UView text, TVaqProxyType& proxyType) {
  static constexpr struct {
    UView keyword;
    int32_t minimum;
    TVaqProxyType type;
  } kWords[] = {{u"NONE", 1, VAQ_PROXY_TYPE_NONE},     {u"SYSTEM", 2, VAQ_PROXY_TYPE_SYSTEM},
                {u"HTTP", 1, VAQ_PROXY_TYPE_HTTP},     {u"SOCKS4", 6, VAQ_PROXY_TYPE_SOCKS4},
                {u"S4", 2, VAQ_PROXY_TYPE_SOCKS4},     {u"SOCKS5", 6, VAQ_PROXY_TYPE_SOCKS5},
                {u"S5", 2, VAQ_PROXY_TYPE_SOCKS5}};
  const UStr up = AsciiUpperCaseW(TrimUnicodeSpaces(UStr(text)));
  for (const auto& w : kWords)
    if (MatchAbbreviation(w.keyword, up, w.minimum)) {
      proxyType = w.type;
      return true;
    }
  return false;
}

bool ListenerIPVersionFromText(UView text, TSockListenerIPVersions& versions) {
  const UStr t = TrimUnicodeSpaces(UStr(text));
  if (t == u"46" || t == u"64") versions = ipver_46;
  else if (t == u"4") versions = ipver_4;
  else if (t == u"6") versions = ipver_6;
  else return false;
  return true;
}

bool IsValidPort(int32_t port) { return port >= 1 && port <= 65535; }

bool ParsePort(UView text, int32_t& port) {
  int32_t v = 0;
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

UStr ResolveRelativePath(UView path, UView baseDir) {
  switch (FilePathKind(path)) {
    case 2:
      return UStr(path);
    case 1:
      return ExpandFileName(path);
    default:
      return ExpandFileName(AddTrailingBackslash(baseDir) + UStr(path));
  }
}

// ---- Clamps of the connection settings ---------------------------------------------------------

int32_t NormalizeServerReconnectCount(int32_t count) {
  return count < 2 ? 2 : count > 10 ? 10 : count;
}

int32_t NormalizeDynPassLatency(int32_t ms) { return ms < 0 ? 0 : ms > 60000 ? 60000 : ms; }

int32_t NormalizeCourtesyDelay(int32_t ms) { return ms < 0 ? 0 : ms > 2000 ? 2000 : ms; }

int32_t NormalizeServerConnectTimeout(int32_t seconds) {
  return seconds <= 0 ? 10 : seconds > 30 ? 30 : seconds;
}

int32_t NormalizeProxyConnectTimeout(int32_t seconds) {
  return seconds <= 0 ? 5 : seconds > 20 ? 20 : seconds;
}

// ---- Other routines ----------------------------------------------------------------------------

// What counts as a control character depends on the charset: a character goes when its form is
// one byte below 32 other than TAB. A form of several bytes (a multi-byte character), the "?" of a
// character the charset cannot represent and an empty form are kept: only the one-byte forms can
// be the line and field controls of the protocol.
UStr FilterControlChars(UView text, TAnsiUnicodeConverter& converter) {
  UStr out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t n = 1;
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      n = 2;
    const UView ch = text.substr(i, n);
    const std::string form = converter.UnicodeToAnsi(ch);
    if (!(form.size() == 1 && IsDroppedControlByte(form[0]))) out.append(ch);
    i += n;
  }
  return out;
}

void VaqClientRecClear(TVaqClientRec& rec) {
  rec.cr_ClientIdU.clear();
  rec.cr_CallsignOpname.clear();
  rec.cr_Country.clear();
  rec.cr_CityCityPart.clear();
  rec.cr_BandChannel.clear();
  rec.cr_Description.clear();
  rec.cr_Status = vs_Available;
  rec.cr_Muted = false;
  rec.cr_ListenOnly = false;
  rec.cr_ClientType = clt_PC;
  rec.cr_Unicode = false;
}

// ---- Status texts for the log ------------------------------------------------------------------

UStr TextBackupServerMode(bool on) { return UStr(u"Backup server mode: ") + (on ? u"ON" : u"OFF"); }

UStr TextConnectingToVaqServerAt(UView host, int32_t port) {
  return TextConnectingToVaqServer() + u": " + FormatHostPort(host, port) + u" ...";
}

UStr TextConnectingToProxyServerAt(TVaqProxyType proxyType, UView host, int32_t port) {
  // A value outside the enumeration (only a bad cast makes one) shows no name.
  const UView typeName = size_t(proxyType) < VaqProxyTypeNames.size()
                             ? VaqProxyTypeNames[size_t(proxyType)]
                             : UView();
  return TextConnectingToProxyServer() + u": " + UStr(typeName) + u":" +
         FormatHostPort(host, port) + u" ...";
}

UStr TextDynamicPasswordIsRequested(bool withDetail, UView detail) {
  UStr text = u"Dynamic password is requested";
  if (withDetail) text.append(u": ").append(detail);
  return text;
}

UStr TextStaticPasswordIsRequested(bool withDetail, UView detail) {
  UStr text = u"Static password is requested";
  if (withDetail) text.append(u": ").append(detail);
  return text;
}
