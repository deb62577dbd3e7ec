/*
 * Implements the text, memory and number routines as free functions over caller ranges and
 * strings, with shared helpers in an anonymous namespace. Every integer parser goes through
 * ParseIntRange, every decimal writer through WriteDecimal or WriteZeroPad, and both byte searches
 * through FindByteImpl, so grammar and layout are decided in one place. Code maps char and 16-bit
 * units to unsigned values, so the byte and unit forms of each template compare the same numbers.
 * No routine keeps state between calls.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// The unsigned value of a byte or a unit (char may be signed).
inline uint32_t Code(char c) { return static_cast<unsigned char>(c); }
inline uint32_t Code(UChar c) { return c; }

// Blank test for the byte trims: any byte up to 32, so tab, CR, LF and space count, while bytes
// 128..255 do not because Code reads them unsigned.
inline bool IsBlankByte(char c) { return Code(c) <= 32; }

// ----- integer parsing -----------------------------------------------------------------------

// The end of zero-terminated text held in a view: the first zero or the end of the view.
template <typename Ch>
const Ch* ZeroEnd(const Ch* p, const Ch* end) {
  // Lets the view-taking parsers stop at a terminator inside the view; e.g. a view of "12\0x"
  // parses as "12".
  const Ch* q = p;
  while (q < end && *q != 0) ++q;
  return q;
}

// One grammar for every parser: blanks, an optional sign, then only digits up to the end.
// Overflow is decided before each digit is added, on the magnitude in unsigned arithmetic:
// above max/10 fails; at exactly max/10 the digit may be at most the last digit of max (or one
// more for a negative number).
template <typename T, typename Ch>
bool ParseIntRange(const Ch* p, const Ch* end, T& value) {
  using U = std::make_unsigned_t<T>;
  // For int32_t: kMax 2147483647, kLimit 214748364, kLastDigit 7; a negative number may end in 8
  // after 214748364, reaching kMax + 1 = 2147483648.
  constexpr U kMax = static_cast<U>(std::numeric_limits<T>::max());
  constexpr U kLimit = kMax / 10;
  constexpr uint32_t kLastDigit = static_cast<uint32_t>(kMax % 10);
  if (p == nullptr) return false;
  while (p < end && Code(*p) <= 32) ++p;
  // Nothing but blanks is not a number.
  if (p >= end) return false;
  bool negative = false;
  if (Code(*p) == '+' || Code(*p) == '-') {
    negative = Code(*p) == '-';
    ++p;
    // A lone sign fails, because at least one digit must follow.
    if (p >= end) return false;
  }
  U magnitude = 0;
  for (; p < end; ++p) {
    const uint32_t c = Code(*p);
    if (c < '0' || c > '9') return false;
    const uint32_t digit = c - '0';
    // Tested before the multiply, so magnitude * 10 + digit never exceeds kMax + 1; e.g.
    // "2147483648" reaches 214748364 with digit 8 > 7 and fails, while "-2147483648" allows the 8.
    if (magnitude > kLimit) return false;
    if (magnitude == kLimit && digit > kLastDigit + (negative ? 1u : 0u)) return false;
    magnitude = static_cast<U>(magnitude * 10 + digit);
  }
  if (negative) {
    // -magnitude computed without signed overflow: the minimum has magnitude max + 1.
    value = magnitude == kMax + 1 ? std::numeric_limits<T>::min()
                                  : static_cast<T>(-static_cast<T>(magnitude));
  } else {
    value = static_cast<T>(magnitude);
  }
  return true;
}

// ----- decimal writing -----------------------------------------------------------------------

inline uint64_t Magnitude(int64_t v) {
  // Negating in unsigned arithmetic avoids signed overflow for the minimum: INT64_MIN gives
  // 9223372036854775808.
  return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// The number of characters WriteDecimal produces, sign included; the do-while makes zero count as
// one digit. E.g. -2147483648 gives 11.
inline int DecimalChars(int64_t v) {
  uint64_t m = Magnitude(v);
  int n = v < 0 ? 1 : 0;
  do {
    ++n;
    m /= 10;
  } while (m != 0);
  return n;
}

// Zero in the last unit, digits and sign right to left in front of it.
template <typename Ch>
Ch* WriteDecimal(int64_t v, Ch* buffer, int& size) {
  // size must be at least 1 for the zero. E.g. -45 with size 12 puts the zero at [11], '5' at
  // [10], '4' at [9] and '-' at [8], sets size to 3 and returns buffer + 8.
  Ch* const end = buffer + size - 1;
  *end = 0;
  Ch* p = end;
  uint64_t m = Magnitude(v);
  do {
    *--p = static_cast<Ch>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  if (v < 0) *--p = static_cast<Ch>('-');
  size = static_cast<int>(end - p);
  return p;
}

template <typename Ch>
Ch* WriteZeroPad(Ch* buffer, int32_t value, int width) {
  if (width <= 0) return buffer;
  // Fills exactly width units from the right with the magnitude's digits, then zeros once it runs
  // out, and never writes a sign; e.g. -7 with width 3 gives "007", and 12345 with width 3 gives
  // "345".
  uint64_t m = Magnitude(value);
  Ch* const end = buffer + width;
  for (Ch* p = end; p > buffer;) {
    *--p = static_cast<Ch>('0' + m % 10);
    m /= 10;
  }
  return end;
}

// ----- word-at-a-time byte search ------------------------------------------------------------

inline bool WordHasByte(uint32_t word, uint8_t byte) {
  // XOR turns each matching byte into 0. Subtracting 1 from every byte then sets bit 7 in a zero
  // byte, and ~x masks out bytes that already had bit 7 set, so the result is non-zero exactly
  // when some byte matched.
  const uint32_t x = word ^ (0x01010101u * byte);
  return ((x - 0x01010101u) & ~x & 0x80808080u) != 0;
}

const char* FindByteImpl(char byte, const char* p, ptrdiff_t n) {
  if (p == nullptr || n <= 0) return nullptr;
  const auto b = static_cast<uint8_t>(byte);
  // Four bytes per step; a step that holds the byte is then resolved singly.
  while (n >= 4) {
    uint32_t w;
    // memcpy reads four bytes with no alignment demand on p; byte order is irrelevant because only
    // presence is tested.
    std::memcpy(&w, p, 4);
    if (WordHasByte(w, b)) break;
    p += 4;
    n -= 4;
  }
  // Covers the 0..3 tail bytes and the word that signalled a match, giving the exact position.
  for (; n > 0; ++p, --n)
    if (static_cast<uint8_t>(*p) == b) return p;
  return nullptr;
}

template <typename S>
S TrimBoth(S s, bool (*isSpace)(uint32_t)) {
  // Serves std::string and UStr alike; the predicate sees unsigned values through Code.
  size_t b = 0, e = s.size();
  while (b < e && isSpace(Code(s[b]))) ++b;
  while (e > b && isSpace(Code(s[e - 1]))) --e;
  if (b == 0 && e == s.size()) return s;
  return s.substr(b, e - b);
}

bool IsUpTo32(uint32_t c) { return c <= 32; }
bool IsUSpace(uint32_t c) { return IsUnicodeSpace(static_cast<UChar>(c)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// ASCII

bool IsAsciiBuf(const void* start, ptrdiff_t length) {
  // A missing or empty range holds no byte with bit 7 set, so it counts as ASCII.
  if (start == nullptr || length <= 0) return true;
  const auto* p = static_cast<const uint8_t*>(start);
  for (ptrdiff_t i = 0; i < length; ++i)
    if (p[i] & 0x80u) return false;
  return true;
}

bool IsAsciiStr(std::string_view s) { return IsAsciiBuf(s.data(), static_cast<ptrdiff_t>(s.size())); }
bool IsAsciiRaw(std::string_view s) { return IsAsciiStr(s); }

UStr AsciiLowerCaseW(UView s) {
  UStr r(s);
  for (UChar& c : r)
    if (c >= u'A' && c <= u'Z') c = static_cast<UChar>(c + 32);
  return r;
}

std::string AsciiUpperCaseA(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

UStr AsciiUpperCaseW(UView s) {
  UStr r(s);
  for (UChar& c : r)
    if (c >= u'a' && c <= u'z') c = static_cast<UChar>(c - 32);
  return r;
}

std::string UnicodeToAsciiA(UView s) {
  // Sized up front and filled in place, one byte per unit; e.g. U+00E9 gives byte 0xE9, and U+20AC
  // gives 0xAC.
  std::string r(s.size(), '\0');
  UnicodeBufToAsciiBuf(r.data(), s.data(), static_cast<ptrdiff_t>(s.size()));
  return r;
}

char* UnicodeBufToAsciiBuf(char* destination, const UChar* source, ptrdiff_t count) {
  for (ptrdiff_t i = 0; i < count; ++i) *destination++ = static_cast<char>(source[i] & 0xFFu);
  return destination;
}

UStr AnsiBufToUnicode(const char* start, ptrdiff_t length) {
  if (start == nullptr || length <= 0) return UStr();
  UStr r(static_cast<size_t>(length), u'\0');
  AsciiBufToUnicodeBuf(r.data(), start, length);
  return r;
}

UStr AnsiToUnicodeLatin1(std::string_view s) {
  return AnsiBufToUnicode(s.data(), static_cast<ptrdiff_t>(s.size()));
}
UStr RawToUnicodeLatin1(std::string_view s) { return AnsiToUnicodeLatin1(s); }

UChar* AsciiBufToUnicodeBuf(UChar* destination, const char* source, ptrdiff_t count) {
  // Code widens through unsigned char, so byte 0xE9 becomes U+00E9 rather than a sign-extended
  // value.
  for (ptrdiff_t i = 0; i < count; ++i) *destination++ = static_cast<UChar>(Code(source[i]));
  return destination;
}

// ---------------------------------------------------------------------------------------------
// Memory

const char* FindByte(char byte, const char* start, ptrdiff_t length) {
  return FindByteImpl(byte, start, length);
}
char* FindByte(char byte, char* start, ptrdiff_t length) {
  // FindByteImpl only reads, and its result points into the caller's own non-const range.
  return const_cast<char*>(FindByteImpl(byte, start, length));
}
const char* FindLineFeed(const char* start, ptrdiff_t length) {
  return FindByteImpl('\n', start, length);
}
char* FindLineFeed(char* start, ptrdiff_t length) {
  return const_cast<char*>(FindByteImpl('\n', start, length));
}

const UChar* FindCharW(UChar c, const UChar* start, ptrdiff_t count) {
  // A negative count runs no iteration and returns nullptr.
  if (start == nullptr) return nullptr;
  for (ptrdiff_t i = 0; i < count; ++i)
    if (start[i] == c) return start + i;
  return nullptr;
}

const UChar* FindCharW2(const UChar* start, ptrdiff_t count, UChar c) {
  return FindCharW(c, start, count);
}

const UChar* FindCharInPWideChar(UChar c, const UChar* text) {
  if (text == nullptr) return nullptr;
  for (; *text != 0; ++text)
    if (*text == c) return text;
  return nullptr;
}

ptrdiff_t CountByte(char byte, const char* start, ptrdiff_t length) {
  if (start == nullptr || length <= 0) return 0;
  return std::count(start, start + length, byte);
}

ptrdiff_t CountCharW(UChar c, const UChar* start, ptrdiff_t count) {
  if (start == nullptr || count <= 0) return 0;
  return std::count(start, start + count, c);
}

int CompareBytes(const void* a, const void* b, ptrdiff_t lengthA, ptrdiff_t lengthB) {
  if (lengthA < 0) lengthA = 0;
  if (lengthB < 0) lengthB = 0;
  // Same pointer and same length compare equal without touching memory.
  if (a == b && lengthA == lengthB) return 0;
  const ptrdiff_t common = std::min(lengthA, lengthB);
  if (common > 0) {
    const int r = std::memcmp(a, b, static_cast<size_t>(common));  // unsigned byte order
    if (r != 0) return r < 0 ? -1 : 1;
  }
  // The common part is equal, so the shorter range sorts first; e.g. "ab" against "abc" gives -1.
  if (lengthA == lengthB) return 0;
  return lengthA < lengthB ? -1 : 1;
}

int CompareBytesSameLength(const void* a, const void* b, ptrdiff_t length) {
  return CompareBytes(a, b, length, length);
}

char* CopyBytesNext(char* destination, const char* source, ptrdiff_t length) {
  if (length <= 0) return destination;
  // memmove, so the two ranges may overlap.
  std::memmove(destination, source, static_cast<size_t>(length));
  return destination + length;
}

void ReverseCopyW(UChar* destination, const UChar* source, ptrdiff_t count) {
  if (count <= 0) return;
  // Move first, then reverse in place: right for the same buffer and for any overlap.
  if (destination != source)
    std::memmove(destination, source, static_cast<size_t>(count) * sizeof(UChar));
  std::reverse(destination, destination + count);
}

bool MemHasNonZero(const void* start, ptrdiff_t length) {
  if (start == nullptr || length <= 0) return false;
  const auto* p = static_cast<const uint8_t*>(start);
  for (ptrdiff_t i = 0; i < length; ++i)
    if (p[i] != 0) return true;
  return false;
}

char* IntToDecBufA(int32_t value, char* buffer, int& size) { return WriteDecimal(value, buffer, size); }
UChar* IntToDecBufW(int32_t value, UChar* buffer, int& size) {
  return WriteDecimal(value, buffer, size);
}
UChar* Int64ToDecBufW(int64_t value, UChar* buffer, int& size) {
  return WriteDecimal(value, buffer, size);
}

// ---------------------------------------------------------------------------------------------
// 16-bit text

bool IsUnicodeSpace(UChar c) { return c <= 0x20 || c == 0x85 || c == 0xA0 || c == 0x3000; }

UStr TrimUnicodeSpaces(UStr s) { return TrimBoth(std::move(s), IsUSpace); }

UStr TrimRightUnicodeSpaces(UStr s) {
  size_t e = s.size();
  while (e > 0 && IsUnicodeSpace(s[e - 1])) --e;
  if (e != s.size()) s.resize(e);
  return s;
}

UStr CollapseDoubleSpaces(UStr s) {
  // Without a double space nothing changes, and s is returned as it is.
  if (s.find(u"  ") == UStr::npos) return s;
  UStr r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == u' ' && i > 0 && s[i - 1] == u' ')) r.push_back(s[i]);
  return r;
}

ptrdiff_t CharPosW(UChar c, UView text) {
  const size_t i = text.find(c);
  // The 0-based index from find becomes 1-based, so that 0 can mean absent; e.g. 'c' in "abc"
  // gives 3.
  return i == UView::npos ? 0 : static_cast<ptrdiff_t>(i) + 1;
}

ptrdiff_t PosW(UView pattern, UView text) {
  if (pattern.empty() || text.empty()) return 0;
  const size_t i = text.find(pattern);
  return i == UView::npos ? 0 : static_cast<ptrdiff_t>(i) + 1;
}

UStr ReplaceStrW(UStr source, UView pattern, UView replacement, unsigned flags) {
  // An empty pattern would match at every position and never advance.
  if (pattern.empty()) return source;
  size_t at = source.find(pattern);
  if (at == UStr::npos) return source;
  UStr r;
  r.reserve(source.size());
  size_t from = 0;
  do {
    // Copies the text between the previous match's end and this match; e.g. "aXbX" with "X"
    // replaced by "YY" under kReplaceAll gives "aYYbYY".
    r.append(source, from, at - from);
    r.append(replacement);
    from = at + pattern.size();
    // Without kReplaceAll only the first match is replaced; the rest of the source is appended
    // after the loop.
    if (!(flags & kReplaceAll)) break;
    at = source.find(pattern, from);
  } while (at != UStr::npos);
  r.append(source, from, UStr::npos);
  return r;
}

ptrdiff_t CountWordChars(UView text) {
  ptrdiff_t n = 0;
  for (UChar c : text) {
    // Every unit from U+0402 up counts, punctuation in those blocks included, except U+3000.
    if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
        (c >= 0x0402 && c != 0x3000))
      ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// Byte text, numbers and UTF-8

bool HasControlCharsA(const char* start, ptrdiff_t length) {
  if (start == nullptr) return false;
  for (ptrdiff_t i = 0; i < length; ++i) {
    const uint32_t c = Code(start[i]);
    // Tab (9) passes, while LF and CR (10, 13) count as control bytes.
    if (c < 9 || (c >= 10 && c <= 31)) return true;
  }
  return false;
}

std::string TrimA(std::string s) { return TrimBoth(std::move(s), IsUpTo32); }
std::string TrimA2(std::string s) { return TrimA(std::move(s)); }

UStr TrimLeftW(UStr s) {
  size_t b = 0;
  while (b < s.size() && s[b] < 33) ++b;
  if (b != 0) s.erase(0, b);
  return s;
}

ptrdiff_t TrimLeftBufA(const char*& start, ptrdiff_t& length) {
  // The start pointer is left as given; only the length is zeroed.
  if (start == nullptr || length <= 0) {
    length = 0;
    return 0;
  }
  while (length > 0 && IsBlankByte(*start)) {
    ++start;
    --length;
  }
  return length;
}

ptrdiff_t TrimBufA(const char*& start, ptrdiff_t& length) {
  // The tail is trimmed after the left trim; an all-blank range already ends with length 0 after
  // the left trim.
  TrimLeftBufA(start, length);
  while (length > 0 && IsBlankByte(start[length - 1])) --length;
  return length;
}

bool TryStrToIntA(std::string_view text, int32_t& value) {
  const char* p = text.data();
  // ZeroEnd stops at an embedded zero, so "7\0junk" parses as 7.
  return ParseIntRange(p, ZeroEnd(p, p + text.size()), value);
}

bool TryStrToIntA2(const char* text, int32_t& value) {
  if (text == nullptr) return false;
  return ParseIntRange(text, text + std::strlen(text), value);
}

bool TryStrToIntW(UView text, int32_t& value) {
  const UChar* p = text.data();
  return ParseIntRange(p, ZeroEnd(p, p + text.size()), value);
}

bool TryBufToIntA(const char* start, ptrdiff_t length, int32_t& value) {
  // A zero byte inside the range is rejected as a non-digit.
  if (start == nullptr || length <= 0) return false;
  return ParseIntRange(start, start + length, value);
}

bool TryStrToInt64W(UView text, int64_t& value) {
  const UChar* p = text.data();
  return ParseIntRange(p, ZeroEnd(p, p + text.size()), value);
}

bool TryBufToInt64A(const char* start, ptrdiff_t length, int64_t& value) {
  if (start == nullptr || length <= 0) return false;
  return ParseIntRange(start, start + length, value);
}

const char* DigitsToInt(const char* start, ptrdiff_t length, int32_t& value) {
  uint32_t v = 0;  // wraps modulo 2^32 instead of overflowing
  if (length <= 0) {
    value = 0;
    return start;
  }
  for (ptrdiff_t i = 0; i < length; ++i) {
    const uint32_t c = Code(start[i]);
    // value is written only after the loop, so a throw leaves it untouched.
    if (c < '0' || c > '9') throw EConvertError("Not digit character");
    // E.g. "4294967297" wraps to 1.
    v = v * 10u + (c - '0');
  }
  value = static_cast<int32_t>(v);
  return start + length;
}

char* IntToDecBufChecked(char* buffer, int32_t value, int& size) {
  // DecimalChars counts the sign and digits, plus one for the zero; e.g. -2147483648 needs size
  // 12, and 100 needs 4.
  if (size < 2 || DecimalChars(value) + 1 > size) throw EKwaBase("Buffer too small");
  return WriteDecimal(value, buffer, size);
}

char* IntToZeroPadA(char* buffer, int32_t value, int width) { return WriteZeroPad(buffer, value, width); }
UChar* IntToZeroPadW(UChar* buffer, int32_t value, int width) {
  return WriteZeroPad(buffer, value, width);
}
UChar* IntToZeroPadW2(int32_t value, int width, UChar* buffer) {
  return WriteZeroPad(buffer, value, width);
}

UStr IntToStrW(int64_t value) { return Utf8ToU(std::to_string(value)); }

UStr IntToZeroPadStr(int32_t value, int width) {
  if (width <= 0) return UStr();
  // Pre-filled and then fully overwritten, since WriteZeroPad writes exactly width units.
  UStr r(static_cast<size_t>(width), u'0');
  WriteZeroPad(r.data(), value, width);
  return r;
}

bool TryStrToLogical(UView text, bool& value) {
  int64_t n;
  // Integers are tried first, so " 42" and "-1" give true and "0" gives false.
  if (TryStrToInt64W(text, n)) {
    value = n != 0;
    return true;
  }
  // Words match without regard to case on the untrimmed text, so "yes" matches but " yes" does
  // not.
  const UStr up = AsciiUpperCaseW(text);
  for (const char16_t* t : {u"TRUE", u"YES", u"ON", u"T", u"Y"})
    if (up == t) {
      value = true;
      return true;
    }
  for (const char16_t* f : {u"FALSE", u"NO", u"OFF", u"F", u"N"})
    if (up == f) {
      value = false;
      return true;
    }
  return false;
}

UStr Utf8BufToUnicode(const char* start, ptrdiff_t length) {
  UStr r;
  if (start == nullptr || length <= 0) return r;
  const auto* p = reinterpret_cast<const uint8_t*>(start);
  ptrdiff_t i = 0;
  while (i < length) {
    const uint32_t b = p[i];
    if (b < 0x80) {
      r.push_back(static_cast<UChar>(b));
      ++i;
      continue;
    }
    int extra;
    uint32_t v;
    // The mask keeps the lead byte's payload bits; e.g. C3 A9 starts with v = 0x03 and becomes
    // (0x03 << 6) | 0x29 = 0xE9.
    if ((b & 0xE0) == 0xC0) {
      extra = 1;
      v = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      v = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      v = b & 0x07;
    } else {
      break;  // neither ASCII nor a lead byte
    }
    if (length - i - 1 < extra) break;  // cut off by the end of the range
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const uint32_t cb = p[i + k];
      // Any byte that is not 10xxxxxx ends the decoding at this sequence.
      if ((cb & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      v = (v << 6) | (cb & 0x3F);
    }
    if (!ok) break;
    // Four-byte values above 0xFFFF keep only their low 16 bits.
    r.push_back(static_cast<UChar>(v & 0xFFFF));
    i += 1 + extra;
  }
  return r;
}

UStr Utf8ToUnicode(std::string_view bytes) {
  return Utf8BufToUnicode(bytes.data(), static_cast<ptrdiff_t>(bytes.size()));
}

UStr Utf8ToStr(std::string_view bytes) { return Utf8ToU(bytes); }

ptrdiff_t Utf8ByteLength(UView text) {
  ptrdiff_t n = 0;
  for (UChar c : text) n += c < 0x80 ? 1 : (c < 0x800 ? 2 : 3);
  return n;
}

// Continuation bytes at the very start of the range (before any lead byte) are taken as part of
// the first character: byte 0 always starts a character.
ptrdiff_t Utf8CharsByteLength(const char* start, ptrdiff_t length, ptrdiff_t n) {
  if (n <= 0 || start == nullptr || length <= 0) return 0;
  ptrdiff_t chars = 0;
  for (ptrdiff_t i = 0; i < length; ++i) {
    const uint32_t b = Code(start[i]);
    // A character starts at byte 0 and at every byte outside 0x80..0xBF; reaching the (n+1)-th
    // start gives the answer. E.g. 61 C3 A9 62 with n = 2 returns 3.
    if (i == 0 || b < 0x80 || b >= 0xC0) {
      if (chars == n) return i;
      ++chars;
    }
  }
  // With no (n+1)-th start, the whole range belongs to the first n characters.
  return length;
}

std::string PAnsiCharToStr(const char* text) { return text == nullptr ? std::string() : std::string(text); }

UStr EscapeControlCharsW(UView text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  UStr r;
  r.reserve(text.size());
  for (UChar c : text) {
    // The backslash is escaped as well, so an escape cannot be confused with literal text; tab
    // becomes "\x0009" and the backslash becomes "\x005C".
    if (c < 32 || c == u'\\') {
      r += u"\\x";
      r.push_back(kHex[(c >> 12) & 0xF]);
      r.push_back(kHex[(c >> 8) & 0xF]);
      r.push_back(kHex[(c >> 4) & 0xF]);
      r.push_back(kHex[c & 0xF]);
    } else {
      r.push_back(c);
    }
  }
  return r;
}

bool AlwaysTrue() { return true; }

// ---------------------------------------------------------------------------------------------
// Power

double PowerExp(double base, double exponent) { return std::exp(std::log(base) * exponent); }
// E.g. 20 dB gives 10, and -6 dB gives about 0.501.
double DecibelToGain(double dB) { return PowerExp(10.0, dB / 20.0); }
