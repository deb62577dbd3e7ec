/*
 * Converts between address texts and address bytes, canonicalizes address texts through the system
 * parsers, encodes and decodes host names with punycode, and formats host:port text. Each text
 * routine is a template over the character type, and the exported wrappers instantiate it for
 * 16-bit and byte views, so both forms share one implementation. SplitAt feeds the IPv4, IPv6 and
 * IDNA routines. IPv6 text reaches bytes by first expanding its "::" to zero groups in
 * ExpandIPv6TextT and then parsing exactly eight groups with ParseHexGroup. Punycode encoding and
 * decoding share the digit mapping, the threshold clamp and PunycodeAdapt, and IdnToAscii and
 * IdnToUnicode apply them label by label.
 */
#include "base/iptext.hpp"

#include <vector>

namespace {

template <class C>
using TView = std::basic_string_view<C>;

// Returns one more part than there are separators, and keeps empty parts: "a..b" gives "a", "",
// "b", and an empty text gives one empty part. The views point into text, so they are valid only
// while that storage lives.
template <class C>
std::vector<TView<C>> SplitAt(TView<C> text, C separator) {
  std::vector<TView<C>> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t p = text.find(separator, start);
    if (p == TView<C>::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, p - start));
    start = p + 1;
  }
}

template <class C>
bool IsDecDigit(C c) {
  return c >= C('0') && c <= C('9');
}

// Returns -1 for anything that is not a hexadecimal digit, so callers can reject with a single
// sign test.
template <class C>
int HexValue(C c) {
  if (c >= C('0') && c <= C('9')) return static_cast<int>(c - C('0'));
  if (c >= C('a') && c <= C('f')) return static_cast<int>(c - C('a')) + 10;
  if (c >= C('A') && c <= C('F')) return static_cast<int>(c - C('A')) + 10;
  return -1;
}

// A non-empty run of hexadecimal digits with a value 0..FFFF.
template <class C>
bool ParseHexGroup(TView<C> part, uint32_t& value) {
  if (part.empty()) return false;
  uint32_t v = 0;
  for (C c : part) {
    const int h = HexValue(c);
    if (h < 0) return false;
    v = v * 16 + static_cast<uint32_t>(h);
    // The check runs after each digit, so a long group is rejected before v can wrap. Leading
    // zeros never raise the value, so "00001" is accepted as 1.
    if (v > 0xFFFF) return false;
  }
  value = v;
  return true;
}

template <class C>
bool IsIPv4TextT(TView<C> text) {
  const std::vector<TView<C>> parts = SplitAt(text, C('.'));
  if (parts.size() != 4) return false;
  for (TView<C> part : parts) {
    if (part.empty()) return false;
    uint32_t v = 0;
    for (C c : part) {
      if (!IsDecDigit(c)) return false;
      v = v * 10 + static_cast<uint32_t>(c - C('0'));
      // Checked per digit for the same reason: "2560" stops at 256 without overflowing, while
      // "001" passes as 1.
      if (v > 255) return false;
    }
  }
  return true;
}

template <class C>
bool EndsWithDoubleColon(TView<C> text) {
  return text.size() >= 2 && text[text.size() - 1] == C(':') && text[text.size() - 2] == C(':');
}

template <class C>
bool StartsWithDoubleColon(TView<C> text) {
  return text.size() >= 2 && text[0] == C(':') && text[1] == C(':');
}

template <class C>
bool IsIPv6TextT(TView<C> text) {
  // A lone "::" is the all-zero address and has no groups to check.
  if (text.size() == 2 && StartsWithDoubleColon(text)) return true;
  const std::vector<TView<C>> parts = SplitAt(text, C(':'));
  // A single part means the text has no colon at all.
  if (parts.size() == 1) return false;
  // A "::" at an edge splits into two empty parts where it stands for one gap; the outer one is
  // not a group of its own (an address ending in "::" is as valid as one starting with it).
  const bool leadingGap = StartsWithDoubleColon(text);
  const bool trailingGap = EndsWithDoubleColon(text);
  const std::size_t edgeParts = (leadingGap ? 1 : 0) + (trailingGap ? 1 : 0);
  // For example, "1:2:3:4:5:6:7::" splits into seven groups and two empty parts. That is nine
  // parts, and with one edge part it stays within the limit.
  if (parts.size() > 8 + edgeParts) return false;
  int empties = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    TView<C> part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part.empty()) {
      if (i == 0) continue;            // the first part of a leading ":" or "::"
      if (last && trailingGap) continue;  // the outer part of a trailing "::"
      if (++empties > 1) return false;
      continue;
    }
    uint32_t v = 0;
    if (last) {
      // Only the last part may carry a zone. The text after "%" must itself be a hexadecimal group
      // 0..FFFF; its value is discarded when v is overwritten by the group before it.
      const std::size_t pct = part.find(C('%'));
      if (pct != TView<C>::npos) {
        if (!ParseHexGroup(part.substr(pct + 1), v)) return false;
        part = part.substr(0, pct);
      }
    }
    if (!ParseHexGroup(part, v)) return false;
  }
  return true;
}

template <class C>
std::string IPv4TextToBytesT(TView<C> text) {
  std::string bytes(4, '\0');
  const std::vector<TView<C>> parts = SplitAt(text, C('.'));
  for (std::size_t i = 0; i < 4 && i < parts.size(); ++i) {
    TView<C> part = parts[i];
    if (part.empty()) continue;
    // The low 8 bits of the decimal value, computed modulo 256 so that long numbers cannot
    // overflow.
    uint32_t v = 0;
    bool number = true;
    for (C c : part) {
      if (!IsDecDigit(c)) {
        number = false;
        break;
      }
      // Masking at every step keeps the same remainder as reducing the whole number: "300" goes 3,
      // 30, 300 & 0xFF = 44, which is 300 mod 256.
      v = (v * 10 + static_cast<uint32_t>(c - C('0'))) & 0xFF;
    }
    // A part with any non-digit gives 0 rather than the digits read before it; parts after the
    // fourth are ignored.
    bytes[i] = number ? static_cast<char>(v) : '\0';
  }
  return bytes;
}

template <class C>
std::basic_string<C> ExpandIPv6TextT(TView<C> text) {
  using S = std::basic_string<C>;
  std::size_t colons = 0;
  for (C c : text) colons += c == C(':') ? 1 : 0;
  const S zero(1, C('0'));
  const S colon(1, C(':'));
  if (colons == 8) {
    // Eight colons are only an address when a "::" at one edge stands for a single group; it is
    // then that group, so the "::" becomes "0:" at the start or ":0" at the end. (Counting it like
    // an inner "::" would find no group missing and give up.)
    const bool lead = StartsWithDoubleColon(text);
    const bool trail = EndsWithDoubleColon(text);
    // Eight colons with "::" at both edges, or at neither, cannot be eight groups.
    if (lead == trail) return {};
    const TView<C> rest = lead ? text.substr(2) : text.substr(0, text.size() - 2);
    // The rest must be exactly seven groups with no further gap, so a doubled or edge colon left
    // over rejects the text.
    if (rest.empty() || rest.front() == C(':') || rest.back() == C(':') ||
        rest.find(TView<C>(colon + colon)) != TView<C>::npos)
      return {};
    return lead ? zero + colon + S(rest) : S(rest) + colon + zero;
  }
  // Nine or more colons exceed the seven separators of eight groups.
  if (colons > 7) return {};
  S s(text);
  // The padding gives an edge "::" a group on its outer side: "::1" becomes "0::1" and "1::"
  // becomes "1::0". This lets the gap count below treat every "::" as inner.
  if (!s.empty() && s.front() == C(':')) s = zero + s;
  if (!s.empty() && s.back() == C(':')) s += zero;
  const std::size_t gap = s.find(S(2, C(':')));
  if (gap != S::npos) {
    // Example "1::2": there are two colons, so groups is 1 + 2 - 1 = 2. Six ":0" plus ":" then
    // replace the "::", giving "1:0:0:0:0:0:0:2". Only the first "::" is expanded.
    std::size_t groups = 1;
    for (C c : s) groups += c == C(':') ? 1 : 0;
    groups -= 1;  // the empty part inside the "::"
    S fill;
    for (std::size_t g = groups; g < 8; ++g) fill += colon + zero;
    fill += colon;
    s.replace(gap, 2, fill);
  }
  return s;
}

template <class C>
std::string IPv6TextToBytesT(TView<C> text) {
  std::string bytes(16, '\0');
  // A zone suffix names an interface, not a part of the address.
  const std::size_t pct = text.find(C('%'));
  // The zone is cut before expanding so its digits are not read as part of the last group.
  if (pct != TView<C>::npos) text = text.substr(0, pct);
  const std::basic_string<C> expanded = ExpandIPv6TextT(text);
  const std::vector<TView<C>> groups = SplitAt(TView<C>(expanded), C(':'));
  // Any failure returns the sixteen zero bytes rather than a partial result.
  if (expanded.empty() || groups.size() != 8) return bytes;
  std::string out(16, '\0');
  for (std::size_t i = 0; i < 8; ++i) {
    uint32_t v = 0;
    // An empty group is taken as 0, and a group that does not parse aborts with all zeros.
    if (!groups[i].empty() && !ParseHexGroup(groups[i], v)) return bytes;
    out[2 * i] = static_cast<char>(v >> 8);
    out[2 * i + 1] = static_cast<char>(v & 0xFF);
  }
  return out;
}

// Writes one group in lower-case hexadecimal without leading zeros: 0x00a0 gives "a0". The shift
// == 0 case makes 0 give "0" rather than an empty text.
UStr HexGroupText(uint32_t v) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  UStr s;
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const uint32_t d = (v >> shift) & 0xF;
    if (d != 0 || started || shift == 0) {
      s += kDigits[d];
      started = true;
    }
  }
  return s;
}

}  // namespace

bool IsIPv4Text(UView text) { return IsIPv4TextT(text); }
bool IsIPv4Text(std::string_view text) { return IsIPv4TextT(text); }
bool IsIPv6Text(UView text) { return IsIPv6TextT(text); }
bool IsIPv6Text(std::string_view text) { return IsIPv6TextT(text); }
std::string IPv4TextToBytes(UView text) { return IPv4TextToBytesT(text); }
std::string IPv4TextToBytes(std::string_view text) { return IPv4TextToBytesT(text); }
UStr ExpandIPv6Text(UView text) { return ExpandIPv6TextT(text); }
std::string ExpandIPv6Text(std::string_view text) { return ExpandIPv6TextT(text); }
std::string IPv6TextToBytes(UView text) { return IPv6TextToBytesT(text); }
std::string IPv6TextToBytes(std::string_view text) { return IPv6TextToBytesT(text); }

// Bytes beyond the input count as 0, so a short input reads as if padded with zero bytes at the
// end.
UStr IPv6BytesToText(std::string_view bytes) {
  uint32_t groups[8];
  for (int i = 0; i < 8; ++i) {
    const std::size_t hi = static_cast<std::size_t>(2 * i);
    const uint32_t h = hi < bytes.size() ? static_cast<uint8_t>(bytes[hi]) : 0;
    const uint32_t l = hi + 1 < bytes.size() ? static_cast<uint8_t>(bytes[hi + 1]) : 0;
    groups[i] = (h << 8) | l;
  }
  int bestStart = -1;
  int bestLength = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Only a strictly longer run replaces the best one, so the first of equal runs wins. A run of
    // one zero group is compressed as well.
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  if (bestLength == 8) return u"::0";
  UStr s;
  for (int i = 0; i < 8; ++i) {
    // Example groups 1,0,0,2,0,0,0,3: the best run starts at 4 with length 3, so the output is
    // "1:0:0:2::3". The loop index then jumps past the run.
    if (i == bestStart) {
      s += u"::";
      i += bestLength - 1;
      continue;
    }
    // No separator is added right after "::", which already ends with a colon.
    if (!s.empty() && s.back() != u':') s += u':';
    s += HexGroupText(groups[i]);
  }
  return s;
}

namespace {

// The first 12 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
constexpr std::string_view kMappedPrefix("\0\0\0\0\0\0\0\0\0\0\xFF\xFF", 12);

bool IsMappedIPv4(std::string_view bytes) {
  // Only a full 16-byte address can be mapped; a 4-byte IPv4 address never matches.
  return bytes.size() == 16 && bytes.substr(0, 12) == kMappedPrefix;
}

}  // namespace

std::string SinAddrBytes(const TVarSin& addr, bool keepIPv6) {
  std::string bytes = SinIPBytes(addr);
  // Dropping the 12-byte prefix leaves the four IPv4 bytes of the mapped address.
  if (!keepIPv6 && IsMappedIPv4(bytes)) bytes.erase(0, 12);
  return bytes;
}

UStr NormalizeIPText(UView text, bool keepIPv6, int& version) {
  // version is reset first so every early return reports 0 unless a parse succeeded.
  version = 0;
  if (text.empty()) return {};
  // The system parsers take byte text; a text with units beyond ASCII is no address.
  std::string bytes;
  for (UChar c : text) {
    // A NUL or non-ASCII unit returns the text unchanged, since narrowing it would change the
    // text.
    if (c == 0 || c >= 128) return UStr(text);
    bytes += static_cast<char>(c);
  }
  std::string a6;
  std::string out;
  // IPv6 is tried first so that a mapped address can be reported as version 4 when keepIPv6 is
  // false; a failed print keeps the text and version 0.
  if (SockInetPton(saf_IPv6, bytes, a6)) {
    if (!keepIPv6 && IsMappedIPv4(a6)) {
      if (!SockInetNtop(std::string_view(a6).substr(12), out)) return UStr(text);
      version = 4;
      return Utf8ToU(out);
    }
    if (!SockInetNtop(a6, out)) return UStr(text);
    version = 6;
    return Utf8ToU(out);
  }
  std::string a4;
  if (SockInetPton(saf_IPv4, bytes, a4)) {
    if (!SockInetNtop(a4, out)) return UStr(text);
    version = 4;
    return Utf8ToU(out);
  }
  return UStr(text);
}

// ---- Punycode -------------------------------------------------------------------------------

namespace {

constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 128;
constexpr char kDelimiter = '-';
// Every code point and running delta is held within 16 bits, matching the UTF-16 units of UView.
constexpr uint32_t kMaxValue = 0xFFFF;

char EncodeDigit(uint32_t d) {
  // Digit values 0..25 map to "a".."z" and 26..35 map to "0".."9".
  return d < 26 ? static_cast<char>('a' + d) : static_cast<char>('0' + (d - 26));
}

// The digit value of a character, or kBase when it is none.
uint32_t DecodeDigit(unsigned char c) {
  // Upper- and lower-case letters decode alike, so encoded text with either case decodes.
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0') + 26;
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a');
  return kBase;
}

// Clamps k - bias to the range kTMin..kTMax: with bias 72, k = 36 gives 1, and k = 108 gives 26.
uint32_t Threshold(uint32_t k, uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

}  // namespace

// The first adaptation damps by 700 and later ones halve; then delta/numPoints is added, with a
// zero count treated as 1. Each loop step divides by 35 while delta exceeds 35 * 26 / 2 = 455,
// adding 36 to k.
uint32_t PunycodeAdapt(uint32_t delta, uint32_t numPoints, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / (numPoints == 0 ? 1 : numPoints);
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

int PunycodeEncode(UView input, std::string& output, std::size_t outputSize) {
  output.clear();
  // 64-bit arithmetic throughout: the limit checks below are exact, nothing can wrap.
  uint64_t basic = 0;
  for (UChar c : input) {
    if (c < 128) {
      // Every append is preceded by a size check, so output never grows beyond outputSize bytes.
      if (output.size() >= outputSize) return kPunycodeBigOutput;
      output += static_cast<char>(c);
      ++basic;
    }
  }
  if (basic > 0) {
    if (output.size() >= outputSize) return kPunycodeBigOutput;
    output += kDelimiter;
  }
  uint64_t n = kInitialN;
  uint64_t delta = 0;
  uint32_t bias = kInitialBias;
  uint64_t h = basic;
  const uint64_t length = input.size();
  while (h < length) {
    // Starting at 65536 ensures any unit at or above n is smaller; one always exists while h <
    // length.
    uint64_t m = kMaxValue + 1;
    for (UChar c : input) {
      if (c >= n && c < m) m = c;
    }
    // This guarantees delta + (m - n) * (h + 1) stays at most kMaxValue before it is computed.
    if (delta > kMaxValue || (m - n) > (kMaxValue - delta) / (h + 1)) return kPunycodeOverflow;
    delta += (m - n) * (h + 1);
    n = m;
    for (UChar c : input) {
      if (c < n) {
        if (++delta > kMaxValue) return kPunycodeOverflow;
      }
      if (c == n) {
        uint64_t q = delta;
        // Writes delta as a variable-length number, lowest digit first. Example: a label of only
        // U+00E9 has n = 233 and delta = 105. With t = 1, the digits are 35 ("9") and 2 ("c"),
        // then 0 ("a") with t = 26, giving "9ca".
        for (uint32_t k = kBase;; k += kBase) {
          const uint32_t t = Threshold(k, bias);
          if (q < t) break;
          if (output.size() >= outputSize) return kPunycodeBigOutput;
          output += EncodeDigit(static_cast<uint32_t>(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        if (output.size() >= outputSize) return kPunycodeBigOutput;
        output += EncodeDigit(static_cast<uint32_t>(q));
        // bias adapts after each written unit, damping heavily only for the first non-basic unit.
        bias = PunycodeAdapt(static_cast<uint32_t>(delta), static_cast<uint32_t>(h + 1), h == basic);
        delta = 0;
        ++h;
      }
    }
    // The increments move past the units just handled, so the next round looks for code points
    // above n.
    ++delta;
    ++n;
  }
  return kPunycodeSuccess;
}

int PunycodeDecode(std::string_view input, UStr& output, std::size_t outputSize) {
  output.clear();
  std::size_t b = 0;
  for (std::size_t j = 0; j < input.size(); ++j) {
    // The last delimiter separates basic units from digits; basic text may itself contain "-".
    if (input[j] == kDelimiter) b = j;
  }
  for (std::size_t j = 0; j < b; ++j) {
    const unsigned char c = static_cast<unsigned char>(input[j]);
    if (c >= 128) return kPunycodeBadInput;
    if (output.size() >= outputSize) return kPunycodeBigOutput;
    output += static_cast<UChar>(c);
  }
  uint64_t n = kInitialN;
  uint64_t i = 0;
  uint32_t bias = kInitialBias;
  // Digits start after the delimiter. With no delimiter, or one at position 0, decoding starts at
  // the beginning of the input.
  for (std::size_t in = b > 0 ? b + 1 : 0; in < input.size();) {
    const uint64_t oldi = i;
    // The weight is kept at most kMaxValue + 1: any non-zero digit at that weight overflows, and
    // a zero digit (which ends an integer) adds nothing, so nothing larger is ever needed.
    uint64_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return kPunycodeBadInput;
      const uint32_t digit = DecodeDigit(static_cast<unsigned char>(input[in++]));
      if (digit >= kBase) return kPunycodeBadInput;
      // The check precedes the addition, so i never exceeds kMaxValue.
      if (digit > 0 && (w > kMaxValue || digit * w > kMaxValue - i)) return kPunycodeOverflow;
      i += digit * w;
      const uint32_t t = Threshold(k, bias);
      if (digit < t) break;
      w *= kBase - t;
      if (w > kMaxValue + 1) w = kMaxValue + 1;
    }
    const uint64_t points = output.size() + 1;
    bias = PunycodeAdapt(static_cast<uint32_t>(i - oldi), static_cast<uint32_t>(points), oldi == 0);
    if (i / points > kMaxValue - n) return kPunycodeOverflow;
    // i encodes both the code point step (i / points) and the insert position (i % points).
    // Decoding "9ca" gives i = 35 + 2 * 35 = 105 and points = 1, so U+00E9 is inserted at 0.
    n += i / points;
    i %= points;
    if (output.size() >= outputSize) return kPunycodeBigOutput;
    output.insert(output.begin() + static_cast<std::ptrdiff_t>(i), static_cast<UChar>(n));
    ++i;
  }
  return kPunycodeSuccess;
}

// ---- IDNA -----------------------------------------------------------------------------------

bool IdnToAscii(UView host, std::string& ascii) {
  // Cleared first, so a false return leaves ascii empty, and result is moved in only on success.
  ascii.clear();
  std::string result;
  const std::vector<UView> labels = SplitAt(host, u'.');
  for (std::size_t l = 0; l < labels.size(); ++l) {
    if (l > 0) result += '.';
    const UView label = labels[l];
    bool basicOnly = true;
    // Empty labels, such as the one after a trailing dot, count as ASCII and are kept empty.
    for (UChar c : label) basicOnly = basicOnly && c < 128;
    if (basicOnly) {
      for (UChar c : label) result += static_cast<char>(c);
      continue;
    }
    std::string encoded;
    // The 59-byte limit makes an overlong label fail with kPunycodeBigOutput, which fails the
    // whole host.
    if (PunycodeEncode(label, encoded, kIdnMaxLabelPunycode) != kPunycodeSuccess) return false;
    result += kIdnAcePrefix;
    result += encoded;
  }
  ascii = std::move(result);
  return true;
}

UStr IdnToUnicode(std::string_view host) {
  UStr result;
  const std::vector<std::string_view> labels = SplitAt(host, '.');
  for (std::size_t l = 0; l < labels.size(); ++l) {
    if (l > 0) result += u'.';
    const std::string_view label = labels[l];
    // The prefix comparison is case-sensitive, and a label of just "xn--" is not decoded.
    if (label.size() > kIdnAcePrefix.size() && label.substr(0, kIdnAcePrefix.size()) == kIdnAcePrefix) {
      UStr decoded;
      // Decoding never gives more units than the label has bytes, so its length is the limit.
      if (PunycodeDecode(label.substr(kIdnAcePrefix.size()), decoded, label.size()) ==
          kPunycodeSuccess) {
        result += decoded;
        continue;
      }
    }
    // Each byte is widened as an unsigned value, so bytes above 127 become units 128..255.
    for (char c : label) result += static_cast<UChar>(static_cast<unsigned char>(c));
  }
  return result;
}

// ---- Host and port text ---------------------------------------------------------------------

UStr DisplayHost(UView host) {
  if (host == u"::0") return u"::";
  if (host == u"[::0]") return u"[::]";
  return UStr(host);
}

UStr FormatHostPort(UView host, int32_t port) {
  UStr s;
  // Only a host with a colon but no "[" is bracketed: ("::0", 80) gives "[::]:80", while ("a.b",
  // 80) gives "a.b:80".
  if (host.find(u':') == UView::npos) {
    s = host;
  } else if (host.find(u'[') != UView::npos) {
    s = DisplayHost(host);
  } else {
    s = u"[" + DisplayHost(host) + u"]";
  }
  s += u':';
  // The port is written in decimal as given, including a minus sign for negative values.
  s += Utf8ToU(std::to_string(port));
  return s;
}

void StrBldAppendHostPort(TStringBldU& builder, UView host, int32_t port) {
  StrBldAppend(builder, FormatHostPort(host, port));
}
