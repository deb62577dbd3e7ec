// Parsers of the client-list lines (TLV format and tag format).
#include "vaq/clientlist.hpp"

#include <climits>
#include <cstddef>
#include <utility>

#include "base/charset.hpp"
#include "base/text.hpp"
#include "vaq/cfgwords.hpp"
#include "vaq/scan.hpp"
#include "vaq/tagcodec.hpp"
#include "vaq/wirewords.hpp"

namespace {

// ---- Shared helpers ----------------------------------------------------------------------------

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Text of a value: UTF-8, the account charset of the converter, or (without a converter) every
// byte widened to one character.
UStr DecodeText(const char* p, int32_t n, bool utf8, TAnsiUnicodeConverter* converter) {
  if (n <= 0) return UStr();
  if (utf8) return Utf8ToStr(std::string_view(p, static_cast<size_t>(n)));
  if (converter != nullptr) return converter->AnsiBufToUnicode(p, n);
  return AnsiBufToUnicode(p, n);
}

UStr Widen(std::string_view bytes) { return RawToUnicodeLatin1(bytes); }

// A signed 64-bit decimal; 0 when the value does not parse.
int64_t EpochOf(const char* p, int32_t n) {
  int64_t v = 0;
  if (!TryBufToInt64A(p, n, v)) return 0;
  return v;
}

[[noreturn]] void Raise(UStr message) { throw EKwaBase(std::move(message)); }

// One TLV item: tag byte and value range inside the line.
struct TlvValue {
  char tag;
  const char* ptr;
  int32_t len;
};

// Walks the items of a TLV list line. Each call to Next yields the next item; false
// at the end of the line. A length prefix that cannot be read or a value that would run past the
// end of the line sets `bad` (with the tag of the failing item in badTag).
class TlvListReader {
 public:
  // Items of `line` from byte 3 on (the caller has checked that the line has 4 bytes or more).
  // Lines longer than a signed 32-bit count cannot come from the protocol's line reader (which
  // stops at 2300 bytes); such a line is refused as if its first item could not be read.
  explicit TlvListReader(std::string_view line) : fCur(line.data() + 2) {
    if (line.size() <= static_cast<size_t>(INT32_MAX)) {
      fRemaining = static_cast<int32_t>(line.size()) - 2;
    } else {
      bad = true;
      badTag = line[2];
    }
  }
  bool Next(TlvValue& item) {
    if (fRemaining <= 0) return false;
    item.tag = *fCur;
    ++fCur;
    --fRemaining;
    uint32_t len = 0;
    // The checked decoder refuses a value longer than what follows the prefix.
    if (!HexLenDecodeChecked(fCur, fRemaining, len)) {
      bad = true;
      badTag = item.tag;
      return false;
    }
    item.ptr = fCur;
    item.len = static_cast<int32_t>(len);
    fCur += len;
    fRemaining -= static_cast<int32_t>(len);
    return true;
  }
  bool bad = false;
  char badTag = 0;

 private:
  const char* fCur;
  int32_t fRemaining = 0;
};

// The tag scanner counts in signed 32 bits; a longer line is taken as malformed.
bool FitsInt32(std::string_view line) { return line.size() <= static_cast<size_t>(INT32_MAX); }

bool ClientTypeDigit(char c, TVaqClientType& type) {
  if (c < '0' || c > '2') return false;
  type = static_cast<TVaqClientType>(c - '0');
  return true;
}

// ---- Tag format --------------------------------------------------------------------------------

// One scan of a tag-format line with the trimmed values of its items.
class TagLine {
 public:
  template <size_t N>
  TagLine(std::string_view line, TTagScanDataRecord (&items)[N], TAnsiUnicodeConverter* converter)
      : fConverter(converter) {
    fCtl.tscr_Array = items;
    fCtl.tscr_MaxElements = static_cast<int32_t>(N);
    fOk = FitsInt32(line) &&
          TagScanParse(fCtl, line.data(), static_cast<int32_t>(line.size())) > 0;
  }
  bool Ok() const { return fOk; }

  // The trimmed raw bytes of the first item with this tag; false when absent.
  bool Raw(std::string_view tag, const char*& p, ptrdiff_t& n) const {
    const TTagScanDataRecord* r =
        TagScanFind(fCtl, tag.data(), static_cast<int32_t>(tag.size()));
    if (r == nullptr) return false;
    p = r->tsdr_ValPtr;
    n = r->tsdr_ValLen;
    TrimBufA(p, n);
    return true;
  }
  std::string RawStr(std::string_view tag) const {
    const char* p = nullptr;
    ptrdiff_t n = 0;
    if (!Raw(tag, p, n) || n <= 0) return std::string();
    return std::string(p, static_cast<size_t>(n));
  }
  UStr Text(std::string_view tag) const {
    const char* p = nullptr;
    ptrdiff_t n = 0;
    if (!Raw(tag, p, n)) return UStr();
    return DecodeText(p, static_cast<int32_t>(n), false, fConverter);
  }
  // Client type of BC (PC without BC) and its band text.
  TVaqClientType BandChannel(UStr& text) const {
    const char* p = nullptr;
    ptrdiff_t n = 0;
    if (!Raw(VaqTagBC, p, n)) {
      text.clear();
      return clt_PC;
    }
    text = DecodeText(p, static_cast<int32_t>(n), false, fConverter);
    return ClientTypeFromBufA(p, n);
  }
  // CM: a decimal 0..2 overrides the client type.
  void ClientTypeNumber(std::string_view tag, TVaqClientType& type) const {
    const char* p = nullptr;
    ptrdiff_t n = 0;
    int32_t v = 0;
    if (Raw(tag, p, n) && TryBufToIntA(p, n, v) && v >= 0 && v <= 2)
      type = static_cast<TVaqClientType>(v);
  }

 private:
  TTagScanCtlRecord fCtl;
  TAnsiUnicodeConverter* fConverter;
  bool fOk = false;
};

constexpr size_t kClientLineItems = 30;
constexpr size_t kListLineItems = 20;

}  // namespace

// ---- Status byte -------------------------------------------------------------------------------

bool VaqParseClientStatusV1(const char* twoBytes, TVaqClientRec& rec) {
  const int hi = HexDigit(twoBytes[0]);
  const int lo = HexDigit(twoBytes[1]);
  if (hi < 0 || lo < 0) return false;
  const unsigned b = static_cast<unsigned>(hi << 4 | lo);
  const unsigned status = b & 0x3u;
  const unsigned type = (b >> 4) & 0x3u;
  if (status == 3 || type == 3) return false;
  rec.cr_Status = static_cast<TVaqVisibleStatus>(status);
  rec.cr_ListenOnly = (b & 0x04u) != 0;
  rec.cr_Muted = (b & 0x08u) != 0;
  rec.cr_ClientType = static_cast<TVaqClientType>(type);
  rec.cr_Unicode = (b & 0x80u) != 0;
  return true;
}

// ---- TLV format --------------------------------------------------------------------------------

void VaqParseClientLineV1(const char* bytes, int32_t length, TVaqClientRec& rec,
                          TAnsiUnicodeConverter* converter) {
  if (bytes == nullptr || length < 2) Raise(u"Data is too short");
  if (!VaqParseClientStatusV1(bytes, rec)) Raise(u"Invalid status");
  const bool utf8 = rec.cr_Unicode;
  const char* cur = bytes + 2;
  int32_t remaining = length - 2;
  while (remaining > 0) {
    const char tag = *cur;
    ++cur;
    --remaining;
    uint32_t len = 0;
    // The prefix is read on its own first: a prefix that cannot be read is "Invalid TLV", a
    // readable one announcing more than is left is a malformed line.
    if (!HexLenDecodeUnchecked(cur, remaining, len)) Raise(u"Invalid TLV");
    if (len > static_cast<uint32_t>(remaining)) Raise(u"Invalid format client line");
    const int32_t n = static_cast<int32_t>(len);
    switch (tag) {
      case '2': rec.cr_CallsignOpname = DecodeText(cur, n, utf8, converter); break;
      case '3': rec.cr_BandChannel = DecodeText(cur, n, utf8, converter); break;
      case '4': rec.cr_Description = DecodeText(cur, n, utf8, converter); break;
      case '5': rec.cr_Country = DecodeText(cur, n, utf8, converter); break;
      case '6': rec.cr_CityCityPart = DecodeText(cur, n, utf8, converter); break;
      case '8': rec.cr_ClientIdU = DecodeText(cur, n, utf8, converter); break;
      default: break;
    }
    cur += n;
    remaining -= n;
  }
}

void VaqParseBlockMuteLineV1(std::string_view line, TVaqBlockMuteRec& rec,
                             TAnsiUnicodeConverter* converter) {
  rec.bmr_RegisterEpoch = 0;
  rec.bmr_ReleaseEpoch = 0;
  if (line.size() < 4) Raise(u"wrong length");
  if (line[0] != '0' && line[0] != '1') Raise(u"wrong charset flag");
  TVaqClientType type;
  if (!ClientTypeDigit(line[1], type)) Raise(u"wrong client type");
  rec.bmr_ClientType = type;
  const bool utf8 = line[0] == '1';
  // "A" (UTF-8) wins over "9" (account charset) when present and not empty, in either order.
  bool haveAdminUtf8 = false;
  TlvListReader reader(line);
  TlvValue it;
  while (reader.Next(it)) {
    switch (it.tag) {
      case '2': rec.bmr_CallsignOpname = DecodeText(it.ptr, it.len, utf8, converter); break;
      case '3': rec.bmr_BandChannel = DecodeText(it.ptr, it.len, utf8, converter); break;
      case '5': rec.bmr_Country = DecodeText(it.ptr, it.len, utf8, converter); break;
      case '6': rec.bmr_CityCityPart = DecodeText(it.ptr, it.len, utf8, converter); break;
      case '8': rec.bmr_ClientID.assign(it.ptr, static_cast<size_t>(it.len)); break;
      case '9':
        if (!haveAdminUtf8) rec.bmr_ByAdmin = DecodeText(it.ptr, it.len, false, converter);
        break;
      case 'A':
        if (it.len > 0) {
          rec.bmr_ByAdmin = DecodeText(it.ptr, it.len, true, converter);
          haveAdminUtf8 = true;
        }
        break;
      case 'B': rec.bmr_ReleaseEpoch = EpochOf(it.ptr, it.len); break;
      case 'C': rec.bmr_RegisterEpoch = EpochOf(it.ptr, it.len); break;
      default: break;
    }
  }
  if (reader.bad) {
    UStr m = u"Invalid TLV for tag \"";
    m += static_cast<UChar>(static_cast<unsigned char>(reader.badTag));
    m += u'"';
    Raise(std::move(m));
  }
}

void VaqParseAdminLineV1(std::string_view line, TVaqAdminRec& rec,
                         TAnsiUnicodeConverter* converter) {
  rec = TVaqAdminRec{};
  static constexpr UView kPrefix = u"Unknown blocks/mutes list format: ";
  if (line.size() < 4) Raise(UStr(kPrefix) + u"wrong length");
  if (line[0] != '0' && line[0] != '1') Raise(UStr(kPrefix) + u"wrong charset flag");
  TVaqClientType type;
  if (!ClientTypeDigit(line[1], type)) Raise(UStr(kPrefix) + u"wrong client type");
  rec.ar_ClientType = type;
  const bool utf8 = line[0] == '1';
  TlvListReader reader(line);
  TlvValue it;
  while (reader.Next(it)) {
    switch (it.tag) {
      case '2': rec.ar_CallsignOpname = DecodeText(it.ptr, it.len, utf8, converter); break;
      case '3': rec.ar_BandChannel = DecodeText(it.ptr, it.len, utf8, converter); break;
      case '5': rec.ar_Country = DecodeText(it.ptr, it.len, utf8, converter); break;
      case '6': rec.ar_CityCityPart = DecodeText(it.ptr, it.len, utf8, converter); break;
      case '8': rec.ar_ClientIdU = DecodeText(it.ptr, it.len, utf8, converter); break;
      case 'C': rec.ar_RegisterEpoch = EpochOf(it.ptr, it.len); break;
      default: break;
    }
  }
  if (reader.bad) Raise(UStr(kPrefix) + u"Invalid TLV: \"" + Widen(line) + u"\"");
}

void VaqParseRightLineV1(std::string_view line, TVaqRightRec& rec,
                         TAnsiUnicodeConverter* converter) {
  rec = TVaqRightRec{};
  static constexpr UView kUnknown = u"Unknown access list format";
  if (line.size() < 4) Raise(UStr(kUnknown));
  if (line[0] != '0' && line[0] != '1') Raise(UStr(kUnknown));
  if (line[1] != '0' && line[1] != '1')
    Raise(u"Unknown blocks/mutes list format: wrong client type");
  rec.rr_Mark = line[1] == '0';
  const bool utf8 = line[0] == '1';
  TlvListReader reader(line);
  TlvValue it;
  while (reader.Next(it)) {
    switch (it.tag) {
      case '0': rec.rr_EMailA.assign(it.ptr, static_cast<size_t>(it.len)); break;
      case '2': rec.rr_CallsignOpname = DecodeText(it.ptr, it.len, utf8, converter); break;
      case '3': rec.rr_BandChannel = DecodeText(it.ptr, it.len, utf8, converter); break;
      case '5': rec.rr_Country = DecodeText(it.ptr, it.len, utf8, converter); break;
      case '6': rec.rr_CityCityPart = DecodeText(it.ptr, it.len, utf8, converter); break;
      case 'C': rec.rr_RegisterEpoch = EpochOf(it.ptr, it.len); break;
      default: break;
    }
  }
  if (reader.bad) Raise(UStr(kUnknown));
}

// ---- Tag format --------------------------------------------------------------------------------

void VaqParseClientLine(std::string_view line, TVaqClientRec& rec,
                        TAnsiUnicodeConverter* converter) {
  VaqClientRecClear(rec);
  TTagScanDataRecord items[kClientLineItems];
  const TagLine t(line, items, converter);
  if (!t.Ok()) return;

  const char* p = nullptr;
  ptrdiff_t n = 0;
  if (t.Raw("S", p, n)) {
    // An empty S has no first character to match, so it falls under "anything else".
    switch (n > 0 ? p[0] : '\0') {
      case '0': rec.cr_Status = vs_Available; break;
      case '1': rec.cr_Status = vs_NotAvailable; break;
      case '2': rec.cr_Status = vs_Absent; break;
      case '5': rec.cr_Status = vs_Available; rec.cr_ListenOnly = true; break;
      case '6': rec.cr_Status = vs_NotAvailable; rec.cr_ListenOnly = true; break;
      default: rec.cr_Status = vs_Absent; rec.cr_ListenOnly = true; break;
    }
  }
  if (t.Raw("M", p, n)) rec.cr_Muted = n > 0 && p[0] != '0';
  rec.cr_Country = t.Text(VaqTagNN);
  rec.cr_CityCityPart = t.Text(VaqTagCT);
  rec.cr_ClientType = t.BandChannel(rec.cr_BandChannel);
  TVaqClientType type;
  if (t.Raw(VaqTagCL, p, n) && n == 1 && ClientTypeDigit(p[0], type)) rec.cr_ClientType = type;
  rec.cr_CallsignOpname = t.Text(VaqTagON);
  rec.cr_ClientIdU = t.Text(VaqTagID);
  rec.cr_Description = t.Text(VaqTagDS);
}

void VaqParseBlockMuteLine(std::string_view line, TVaqBlockMuteRec& rec,
                           TAnsiUnicodeConverter* converter) {
  rec = TVaqBlockMuteRec{};
  TTagScanDataRecord items[kListLineItems];
  const TagLine t(line, items, converter);
  if (!t.Ok()) return;
  rec.bmr_ByAdmin = t.Text(VaqTagAI);
  rec.bmr_Country = t.Text(VaqTagNN);
  rec.bmr_CityCityPart = t.Text(VaqTagCT);
  rec.bmr_ClientType = t.BandChannel(rec.bmr_BandChannel);
  t.ClientTypeNumber(VaqTagCM, rec.bmr_ClientType);
  rec.bmr_CallsignOpname = t.Text(VaqTagON);
  rec.bmr_ClientID = t.RawStr(VaqTagID);
  const char* p = nullptr;
  ptrdiff_t n = 0;
  if (t.Raw(VaqTagRT, p, n)) rec.bmr_ReleaseEpoch = EpochOf(p, static_cast<int32_t>(n));
}

void VaqParseAdminLine(std::string_view line, TVaqAdminRec& rec,
                       TAnsiUnicodeConverter* converter) {
  rec = TVaqAdminRec{};
  TTagScanDataRecord items[kListLineItems];
  const TagLine t(line, items, converter);
  if (!t.Ok()) return;
  rec.ar_Country = t.Text(VaqTagNN);
  rec.ar_CityCityPart = t.Text(VaqTagCT);
  rec.ar_ClientType = t.BandChannel(rec.ar_BandChannel);
  t.ClientTypeNumber(VaqTagCM, rec.ar_ClientType);
  rec.ar_CallsignOpname = t.Text(VaqTagON);
  rec.ar_ClientIdU = t.Text(VaqTagID);
}

void VaqParseRightLine(std::string_view line, TVaqRightRec& rec,
                       TAnsiUnicodeConverter* converter) {
  rec = TVaqRightRec{};
  TTagScanDataRecord items[kListLineItems];
  const TagLine t(line, items, converter);
  if (!t.Ok()) return;
  const char* p = nullptr;
  ptrdiff_t n = 0;
  int64_t mark = 0;
  // Missing or not a number: marked.
  rec.rr_Mark = !(t.Raw(VaqTagAI, p, n) && TryBufToInt64A(p, n, mark)) || mark == 0;
  rec.rr_Country = t.Text(VaqTagNN);
  rec.rr_CityCityPart = t.Text(VaqTagCT);
  rec.rr_ClientType = t.BandChannel(rec.rr_BandChannel);
  rec.rr_CallsignOpname = t.Text(VaqTagON);
  rec.rr_EMailA = t.RawStr(VaqTagID);
}

// ---- Errors of the delta list ------------------------------------------------------------------

void VaqRaiseUnknownClientListFormat(UView detail, std::string_view line) {
  UStr m = u"Unknown client list format: ";
  m += detail;
  m += u": ";
  m += Widen(line);
  Raise(std::move(m));
}

std::string VaqMakeClientLineV1Utf8(const TVaqClientRec& rec) {
  unsigned status = 0x80u | (static_cast<unsigned>(rec.cr_Status) & 0x3u) |
                    ((static_cast<unsigned>(rec.cr_ClientType) & 0x3u) << 4);
  if (rec.cr_Muted) status |= 0x08u;
  if (rec.cr_ListenOnly) status |= 0x04u;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line{kHex[status >> 4], kHex[status & 0xFu]};
  line += TlvItemText('5', rec.cr_Country);
  line += TlvItemText('6', rec.cr_CityCityPart);
  line += TlvItemText('3', rec.cr_BandChannel);
  line += TlvItemText('2', rec.cr_CallsignOpname);
  line += TlvItemText('8', rec.cr_ClientIdU);
  line += TlvItemText('4', rec.cr_Description);
  return line;
}
