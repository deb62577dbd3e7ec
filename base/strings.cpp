/*
 * Implements the append helpers for the 16-bit builder and the byte string, field and escape
 * splitting, text wrapping and hex conversion. In each builder, appends go through one private put
 * routine that grows the buffer first, so the capacity rules live only in StrBldGrow and
 * FastStringGrow. The hex decoders are layered: HexToBytesBuf decodes digit pairs, HexToBytesA and
 * HexToStream allocate or chunk around it, and HexTextToStream normalises free-form text first and
 * carries an odd digit between chunks. SplitStringW walks the pieces from the start of the text on
 * every call, so finding piece k scans all earlier pieces again.
 */
#include "base/strings.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "base/text.hpp"

// ---- String builder -------------------------------------------------------------------------

// Grows the builder so that count more units fit.
static void StrBldGrow(TStringBldU& b, int64_t count) {
  // The sum is taken in 64 bits so that Len + count cannot overflow before the size check below.
  const int64_t need = static_cast<int64_t>(b.Len) + count;
  if (b.Cap >= need) return;
  if (need > INT32_MAX) throw std::length_error("string builder too long");
  // Rounding down drops at most 63 units, so the result stays at least need + need / 2. For
  // example, need 10 gives 78 and then 64, and need 100 gives 213 and then 192.
  const int64_t cap = std::min<int64_t>((need + need / 2 + 63) & ~int64_t{63}, INT32_MAX);
  // Text's length is the capacity; resize keeps the first Len units and fills the new tail with
  // zero units.
  b.Text.resize(static_cast<size_t>(cap));
  b.Cap = static_cast<int32_t>(cap);
}

// The early return for n == 0 keeps empty appends from ever growing or allocating.
static void StrBldPut(TStringBldU& b, const UChar* p, size_t n) {
  if (n == 0) return;
  StrBldGrow(b, static_cast<int64_t>(n));
  // Text is already sized to the capacity, so the units are copied in place at Len rather than
  // appended.
  std::copy(p, p + n, b.Text.begin() + b.Len);
  b.Len += static_cast<int32_t>(n);
}

void StrBldAppendChar(TStringBldU& builder, UChar c) { StrBldPut(builder, &c, 1); }

void StrBldAppendSpace(TStringBldU& builder) { StrBldAppendChar(builder, u' '); }

void StrBldAppendColonSpace(TStringBldU& builder) { StrBldAppend(builder, u": "); }

void StrBldAppendInt(TStringBldU& builder, int32_t value) {
  // 12 units are enough for the longest 32-bit value, -2147483648, which has 11. The text written
  // is taken as size units at p.
  UChar buf[12];
  int size = 12;
  const UChar* p = IntToDecBufW(value, buf, size);
  StrBldPut(builder, p, static_cast<size_t>(size));
}

void StrBldAppendInt64(TStringBldU& builder, int64_t value) {
  // 21 units are enough for the longest 64-bit value, -9223372036854775808, which has 20.
  UChar buf[21];
  int size = 21;
  const UChar* p = Int64ToDecBufW(value, buf, size);
  StrBldPut(builder, p, static_cast<size_t>(size));
}

void StrBldAppend(TStringBldU& builder, UView text) {
  StrBldPut(builder, text.data(), text.size());
}

void StrBldAppendSpaceStr(TStringBldU& builder, UView text) {
  // One growth covers both the blank and the text, so the two appends below never reallocate.
  StrBldGrow(builder, 1 + static_cast<int64_t>(text.size()));
  StrBldAppendChar(builder, u' ');
  StrBldAppend(builder, text);
}

UStr StrBldToString(const TStringBldU& builder) {
  // Text also holds unused capacity beyond Len, and substr cuts it off.
  return builder.Text.substr(0, static_cast<size_t>(builder.Len));
}

// ---- Fast byte string -----------------------------------------------------------------------

FastStringA::FastStringA(int32_t allocated) {
  // At least one byte, so the terminating zero always has room.
  fs_All = std::max<int32_t>(allocated, 1);
  fs_Str = std::make_unique<char[]>(static_cast<size_t>(fs_All));
  fs_Str[0] = '\0';
}

void FastStringGrow(FastStringA& s, int64_t newLen) {
  // The + 1 is for the terminating zero. A record without a buffer always allocates, even for
  // newLen 0.
  if (s.fs_Str && static_cast<int64_t>(s.fs_All) >= newLen + 1) return;
  if (newLen < 0 || newLen >= INT32_MAX) throw std::length_error("fast string too long");
  // The result is at least newLen + 16, so the zero always fits. For example, newLen 10 gives 43
  // and then 32, and newLen 100 gives 156 and then 144. The cap cannot fall below newLen + 1
  // because newLen < INT32_MAX.
  const int64_t all = std::min<int64_t>((newLen + newLen / 4 + 31) & ~int64_t{15}, INT32_MAX);
  auto buf = std::make_unique<char[]>(static_cast<size_t>(all));
  if (s.fs_Str) std::memcpy(buf.get(), s.fs_Str.get(), static_cast<size_t>(s.fs_Len));
  // Only the used bytes are copied, so the zero is written again after them.
  buf[s.fs_Len] = '\0';
  s.fs_Str = std::move(buf);
  s.fs_All = static_cast<int32_t>(all);
}

// Appends raw bytes and re-terminates.
static void FastPut(FastStringA& s, const char* p, size_t n) {
  // The growth runs even for n == 0, so a buffer exists before the terminator is written below.
  FastStringGrow(s, static_cast<int64_t>(s.fs_Len) + static_cast<int64_t>(n));
  if (n > 0) std::memcpy(s.fs_Str.get() + s.fs_Len, p, n);
  s.fs_Len += static_cast<int32_t>(n);
  s.fs_Str[s.fs_Len] = '\0';
}

static void FastPut(FastStringA& s, std::string_view v) { FastPut(s, v.data(), v.size()); }

static constexpr char kHexDigits[] = "0123456789ABCDEF";

void FastAppendHexByte(FastStringA& s, uint8_t byte) {
  // The high nibble comes first: 0x3C gives "3C".
  const char two[2] = {kHexDigits[byte >> 4], kHexDigits[byte & 15]};
  FastPut(s, two, 2);
}

void FastAppendInt(FastStringA& s, int32_t value) {
  char buf[12];
  int size = 12;
  const char* p = IntToDecBufA(value, buf, size);
  FastPut(s, p, static_cast<size_t>(size));
}

void FastAppendTag(FastStringA& s, std::string_view tag, std::string_view value) {
  // One growth for the whole item.
  FastStringGrow(s, static_cast<int64_t>(s.fs_Len) + 5 + 2 * static_cast<int64_t>(tag.size()) +
                        static_cast<int64_t>(value.size()));
  // The 5 in the growth above counts the marker bytes "<", ">", "</" and ">". With it, each put
  // below finds room already.
  FastPut(s, "<");
  FastPut(s, tag);
  FastPut(s, ">");
  FastPut(s, value);
  FastPut(s, "</");
  FastPut(s, tag);
  FastPut(s, ">");
}

void FastAppendTag2(FastStringA& s, uint16_t code, std::string_view value) {
  // The low byte comes first: code 0x3231 gives the tag "12".
  const char tag[2] = {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
  FastAppendTag(s, std::string_view(tag, 2), value);
}

void FastAppendTag3(FastStringA& s, uint32_t code, std::string_view value) {
  const char tag[3] = {static_cast<char>(code & 0xFF), static_cast<char>((code >> 8) & 0xFF),
                       static_cast<char>((code >> 16) & 0xFF)};
  FastAppendTag(s, std::string_view(tag, 3), value);
}

void FastAppendCodedField(FastStringA& s, char code, std::string_view value) {
  const uint64_t len = value.size();
  FastPut(s, &code, 1);
  // Examples: length 5 gives "05", 200 gives "81C8", and 300 gives "82012C".
  if (len <= 127) {
    FastAppendHexByte(s, static_cast<uint8_t>(len));
  } else {
    const int n = len <= 0xFF ? 1 : len <= 0xFFFF ? 2 : len <= 0xFFFFFF ? 3 : 4;
    const char head[2] = {'8', static_cast<char>('0' + n)};
    FastPut(s, head, 2);
    // The cast keeps only the low byte of each shift, so the bytes come out most significant
    // first.
    for (int i = n - 1; i >= 0; --i) FastAppendHexByte(s, static_cast<uint8_t>(len >> (8 * i)));
  }
  FastPut(s, value);
}

// ---- Fields ---------------------------------------------------------------------------------

template <typename Ch>
static bool ExtractFieldT(std::basic_string_view<Ch> text, Ch separator, int n,
                          std::basic_string<Ch>& field) {
  // The field is cleared first, so every false return leaves it empty.
  field.clear();
  if (text.empty() || n < 1) return false;
  size_t start = 0;
  // The loop skips n-1 separators. In "a,b,c" with n 2 it starts at 2 and returns "b"; with n 4
  // the third find fails and the result is false.
  for (int i = 1; i < n; ++i) {
    size_t p = text.find(separator, start);
    if (p == std::basic_string_view<Ch>::npos) return false;
    start = p + 1;
  }
  size_t end = text.find(separator, start);
  if (end == std::basic_string_view<Ch>::npos) end = text.size();
  field.assign(text.substr(start, end - start));
  return true;
}

template <typename Ch>
static int FieldCountT(std::basic_string_view<Ch> text, Ch separator) {
  if (text.empty()) return 0;
  // Every separator counts, also adjacent or trailing ones: "a,,b" gives 3 and "," gives 2.
  return static_cast<int>(std::count(text.begin(), text.end(), separator)) + 1;
}

bool ExtractFieldA(std::string_view text, char separator, int n, std::string& field) {
  return ExtractFieldT<char>(text, separator, n, field);
}

bool ExtractFieldW(UView text, UChar separator, int n, UStr& field) {
  return ExtractFieldT<UChar>(text, separator, n, field);
}

int FieldCountA(std::string_view text, char separator) {
  return FieldCountT<char>(text, separator);
}

int FieldCountW(UView text, UChar separator) { return FieldCountT<UChar>(text, separator); }

bool ExtractFieldEscapedW(UView text, UChar separator, UChar escape, UStr& field, int n) {
  field.clear();
  if (text.empty() || n < 1) return false;
  int index = 1;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const UChar c = text[i];
    if (c == escape) {
      i += 2;  // the escaped unit never splits
      continue;
    }
    if (c == separator) {
      // The break leaves i at the n-th separator, which then ends the field.
      if (index == n) break;
      ++index;
      start = i + 1;
    }
    ++i;
  }
  // index reaches n only after n-1 unescaped separators. With escape "\", "a\:b:c" and n 2 give
  // "c".
  if (index != n) return false;
  const size_t end = std::min(i, text.size());
  field.assign(text.substr(start, end - start));
  return true;
}

int FieldCountEscapedW(UView text, UChar separator, UChar escape, bool& endsWithLoneEscape) {
  endsWithLoneEscape = false;
  if (text.empty()) return 0;
  int count = 1;
  size_t i = 0;
  while (i < text.size()) {
    const UChar c = text[i];
    if (c == escape) {
      // The escape is the last unit, so the skip of two runs past the end.
      if (i + 1 == text.size()) endsWithLoneEscape = true;
      i += 2;
      continue;
    }
    if (c == separator) ++count;
    ++i;
  }
  return count;
}

UStr RemoveEscapesW(UView text, UChar escape) {
  UStr out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == escape) {
      // A lone escape at the end stops the loop without being copied. Otherwise the unit after an
      // escape is copied whatever it is.
      if (++i == text.size()) break;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string RightStrA(std::string_view text, int n) {
  if (n <= 0) return {};
  // n is clamped to the text length, so substr starts at 0 when the text is shorter.
  const size_t k = std::min(text.size(), static_cast<size_t>(n));
  return std::string(text.substr(text.size() - k));
}

template <typename Ch>
static std::basic_string<Ch> CopyFromT(std::basic_string_view<Ch> text, int position) {
  if (position <= 0) return std::basic_string<Ch>(text);
  // Positions are 1-based, so position 1 is index 0.
  const size_t from = static_cast<size_t>(position) - 1;
  if (from >= text.size()) return {};
  return std::basic_string<Ch>(text.substr(from));
}

std::string CopyFromA(std::string_view text, int position) {
  return CopyFromT<char>(text, position);
}

UStr CopyFromW(UView text, int position) { return CopyFromT<UChar>(text, position); }

// ---- Text wrapping --------------------------------------------------------------------------

int32_t SplitStringW(TSplitStringInfoW& info) {
  // The result is reset first, so every return of 0 also leaves ResLen 0.
  info.ResPtr = info.SrcPtr;
  info.ResLen = 0;
  if (info.Index < 1 || info.MaxLen < 1 || info.SrcPtr == nullptr || info.SrcLen <= 0) return 0;
  const UView deleted = info.DeletedTerminators;
  const UView undeleted = info.UndeletedTerminators;
  const UChar* p = info.SrcPtr;
  const UChar* const end = info.SrcPtr + info.SrcLen;
  for (int32_t piece = 1;; ++piece) {
    // Skip the deleted-set characters in front of the piece.
    while (p < end && CharInSetW(*p, deleted)) ++p;
    if (p == end) {
      info.ResPtr = p;
      return 0;
    }
    const ptrdiff_t rest = end - p;
    ptrdiff_t len;
    // p[MaxLen] exists because rest > MaxLen. With MaxLen 5, deleted " " and "hello world", p[5]
    // is a blank, so the piece is "hello"; the next call skips the blank and finds "world".
    if (rest > info.MaxLen && CharInSetW(p[info.MaxLen], deleted)) {
      len = info.MaxLen;  // the window ends right at a deleted character
    } else {
      // Search the window (or the rest that fits into it) backwards for a break.
      const ptrdiff_t window = std::min<ptrdiff_t>(rest, info.MaxLen);
      len = window;
      for (ptrdiff_t i = window - 1; i >= 0; --i) {
        // The deleted test comes before the undeleted one, so a character in both sets counts as
        // deleted.
        if (CharInSetW(p[i], deleted)) {
          len = i;
          break;
        }
        if (CharInSetW(p[i], undeleted)) {
          len = i + 1;
          break;
        }
      }
    }
    // Deleted characters at the end are not part of the piece. The first character is never
    // a deleted one, so the piece keeps at least one character and the loop advances.
    ptrdiff_t kept = len;
    while (kept > 0 && CharInSetW(p[kept - 1], deleted)) --kept;
    // The piece is reported as kept units, while p below advances by len; the dropped deleted
    // characters are then skipped at the top of the loop.
    if (piece == info.Index) {
      info.ResPtr = p;
      info.ResLen = static_cast<int32_t>(kept);
      return info.ResLen;
    }
    p += len;
  }
}

UStr SplitStringPartW(UView text, UView undeletedSet, UView deletedSet, int n, int maximum) {
  TSplitStringInfoW info;
  info.SrcPtr = text.data();
  // Texts longer than INT32_MAX units are searched only within their first INT32_MAX units.
  info.SrcLen = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  info.UndeletedTerminators = UStr(undeletedSet);
  info.DeletedTerminators = UStr(deletedSet);
  info.MaxLen = maximum;
  info.Index = n;
  // A result of 0 covers every case without a piece.
  if (SplitStringW(info) == 0) return {};
  return UStr(info.ResPtr, static_cast<size_t>(info.ResLen));
}

// ---- Blanks and sets ------------------------------------------------------------------------

bool IsBlankChar(UChar c) {
  // Vertical tab is not in the set.
  return c == u'\r' || c == u'\n' || c == u'\t' || c == u'\f' || c == u' ';
}

const UChar* SkipBlanksW(const UChar* start, ptrdiff_t count) {
  // A non-positive count returns start unchanged.
  if (count <= 0) return start;
  const UChar* end = start + count;
  while (start < end && IsBlankChar(*start)) ++start;
  return start;
}

const UChar* SkipNonBlanksW(const UChar* start, ptrdiff_t count) {
  if (count <= 0) return start;
  const UChar* end = start + count;
  while (start < end && !IsBlankChar(*start)) ++start;
  return start;
}

bool CharInSetW(UChar c, UView set) { return set.find(c) != UView::npos; }

UStr ReverseW(UView text) { return UStr(text.rbegin(), text.rend()); }

// ---- Hexadecimal text -----------------------------------------------------------------------

// The value of a hex digit in either case, or -1.
static int HexValue(UChar c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

UStr ByteToHexW(uint8_t byte) {
  return UStr{static_cast<UChar>(kHexDigits[byte >> 4]), static_cast<UChar>(kHexDigits[byte & 15])};
}

bool TryHexToUInt32(UView text, uint32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] < 33) ++i;
  if (i == text.size()) return false;
  uint32_t v = 0;
  for (; i < text.size(); ++i) {
    const int d = HexValue(text[i]);
    if (d < 0) return false;
    // Above 0x0FFFFFFF the top nibble is set, and the shift would drop it. "FFFFFFFF" passes, but
    // "100000000" fails at its ninth digit; leading zeros keep v at 0 and are accepted.
    if (v > 0x0FFFFFFFu) return false;  // one more digit would overflow 32 bits
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  value = v;
  return true;
}

char* HexToBytesBuf(char* destination, const UChar* hex, ptrdiff_t count) {
  if (count <= 0) return destination;
  if (count % 2 != 0) throw EInvalidHexLengthError();
  // Digits are checked pair by pair, so a bad pair throws after the earlier bytes are already
  // written to destination.
  for (ptrdiff_t i = 0; i < count; i += 2) {
    const int hi = HexValue(hex[i]);
    const int lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) throw EInvalidHexCharacterError();
    *destination++ = static_cast<char>((hi << 4) | lo);
  }
  return destination;
}

std::string HexToBytesA(const UChar* hex, ptrdiff_t count) {
  if (count <= 0) return {};
  if (count % 2 != 0) throw EInvalidHexLengthError();
  // The string has exactly count / 2 bytes, so the decoder fills it in place and its returned end
  // is not needed.
  std::string out(static_cast<size_t>(count / 2), '\0');
  HexToBytesBuf(out.data(), hex, count);
  return out;
}

std::string HexStrToBytesA(UView text) {
  return HexToBytesA(text.data(), static_cast<ptrdiff_t>(text.size()));
}

ptrdiff_t NormalizeHexW(UChar* destination, const UChar* source, ptrdiff_t count) {
  ptrdiff_t n = 0;
  for (ptrdiff_t i = 0; i < count; ++i) {
    UChar c = source[i];
    // Units up to 32, the space and the controls, are dropped.
    if (c <= 32) continue;
    if (c >= u'a' && c <= u'f') c = static_cast<UChar>(c - (u'a' - u'A'));
    // A bad unit throws after the earlier digits are already in destination.
    if (HexValue(c) < 0) throw EInvalidHexCharacterError();
    destination[n++] = c;
  }
  return n;
}

static constexpr ptrdiff_t kHexStreamChunk = 32768;   // digits decoded per step
static constexpr ptrdiff_t kHexNormalizeChunk = 8192;  // units normalised per step

void HexToStream(const UChar* hex, ptrdiff_t count, std::string& stream) {
  if (count <= 0) return;
  // 16384 bytes on the stack hold one full chunk of 32768 digits.
  char buf[kHexStreamChunk / 2];
  for (ptrdiff_t done = 0; done < count;) {
    // The chunk size is even, so pairs are never split. Only a final odd chunk throws, and the
    // earlier chunks have already been appended by then.
    const ptrdiff_t n = std::min(kHexStreamChunk, count - done);
    const char* e = HexToBytesBuf(buf, hex + done, n);
    stream.append(buf, static_cast<size_t>(e - buf));
    done += n;
  }
}

// Blanks may stand anywhere, also between the two digits of a byte, and a chunk of the text can
// hold an odd number of digits; decoding each normalised chunk on its own would then fail on
// valid text or shift every later byte. The odd digit is carried over to the next chunk instead.
void HexTextToStream(const UChar* hex, ptrdiff_t count, std::string& stream) {
  if (count <= 0) return;
  // The buffer holds the carried digit plus up to 8192 normalised ones.
  UChar digits[1 + kHexNormalizeChunk];
  ptrdiff_t carried = 0;  // 0 or 1 digit left from the previous chunk, at digits[0]
  for (ptrdiff_t done = 0; done < count;) {
    const ptrdiff_t n = std::min(kHexNormalizeChunk, count - done);
    const ptrdiff_t have = carried + NormalizeHexW(digits + carried, hex + done, n);
    done += n;
    // For example, 5 digits decode 4 bytes' worth and carry 1; a next chunk of 3 digits then makes
    // 4, and all of them decode.
    const ptrdiff_t even = have & ~ptrdiff_t{1};
    HexToStream(digits, even, stream);
    carried = have - even;
    // The odd digit moves to the front, where the next chunk's digits are placed after it.
    if (carried != 0) digits[0] = digits[even];
  }
  if (carried != 0) throw EInvalidHexLengthError();
}

ptrdiff_t CopyNonSpacesW(UChar* destination, const UChar* source, ptrdiff_t count) {
  ptrdiff_t n = 0;
  for (ptrdiff_t i = 0; i < count; ++i) {
    // The space test is IsUnicodeSpace; every other unit is copied in order.
    if (!IsUnicodeSpace(source[i])) destination[n++] = source[i];
  }
  return n;
}
