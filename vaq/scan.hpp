// Number scanners and text helpers of the Vaq layer: the hex length prefix and TLV items that the
// command channel, the TLV list lines and the login items are built from, a hex number scanner,
// abbreviation matching of configuration words, charset-limited cutting of texts, write-permission
// probes, the reopen-log signal word, a filter for message texts and a few setting normalizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/types.hpp"
#include "vaq/enums.hpp"

class TAnsiUnicodeConverter;

// Raised by ParseHexBuf when the value does not fit into 32 bits.
class EIntOverflow : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// ---- Hex length prefix -------------------------------------------------------------------------
//
// A length of 0..127 is two hex digits ("00".."7F"); a larger one is "8" followed by the count n
// of length bytes (1..4) and those n bytes, most significant first, two hex digits each
// (128 -> "8180", 300 -> "82012C"). Written in upper case; read in either case.

std::string HexLenPrefix(uint32_t length);
// Negative lengths give the prefix of 0.
std::string HexLenPrefixInt(int32_t length);
// The prefix of the length of `bytes`, then the bytes.
std::string HexLenEncode(std::string_view bytes);
// Tag character, prefix of the length, bytes; an empty value gives an empty result (no item).
std::string TlvItem(char tag, std::string_view bytes);
// TlvItem of the UTF-8 form of the text.
std::string TlvItemText(char tag, UView text);

// The three decoders accept at most four length bytes (first byte 0x81..0x84); a first byte above
// 0x84 announces a length that cannot be represented and is rejected rather than truncated. On
// failure neither the cursor nor the remaining count nor the value changes.
//
// Reads the prefix at cursor, never reading at or beyond `end`: the first byte b up to 0x80 is the
// value itself ("80" gives 128); above 0x80 the next b - 0x80 bytes form the value.
[[nodiscard]] bool HexLenDecode(const char*& cursor, const char* end, uint32_t& value);
// Reads the prefix from the `remaining` characters at cursor and checks that the announced length
// fits into what remains after the prefix; "80" is refused. On success the cursor is advanced and
// `remaining` reduced by the prefix length.
[[nodiscard]] bool HexLenDecodeChecked(const char*& cursor, int32_t& remaining, uint32_t& value);
// As HexLenDecodeChecked, but the value is not compared with what remains and "80" gives 128.
[[nodiscard]] bool HexLenDecodeUnchecked(const char*& cursor, int32_t& remaining, uint32_t& value);

// Hex digits (either case) to an unsigned 32-bit value. Leading zeros are allowed; a ninth
// significant digit raises EIntOverflow "Integer overflow". False (value untouched) on any other
// character, and for an empty range.
[[nodiscard]] bool ParseHexBuf(const char* start, size_t length, uint32_t& value);

// ---- Text helpers ------------------------------------------------------------------------------

// With n the shorter of the two lengths: true when n >= max(minimum, 1) and the first n units of
// both agree (case matters; callers pass upper-case text).
bool MatchAbbreviation(UView keyword, UView input, int32_t minimum);

// One word of a keyword table: the word (upper case), the fewest of its leading characters that
// still name it, and the value it stands for.
template <class T>
struct TVaqAbbrevWord {
  UView aw_Word;
  int32_t aw_Minimum;
  T aw_Value;
};

// The value of the first word of the table, in table order, that the input abbreviates
// (MatchAbbreviation: callers pass the input upper-cased); false, rValue untouched, when none does.
template <class T>
bool MatchAbbrevWords(UView aInput, std::span<const TVaqAbbrevWord<T>> aWords, T& rValue) {
  for (const TVaqAbbrevWord<T>& w : aWords) {
    if (MatchAbbreviation(w.aw_Word, aInput, w.aw_Minimum)) {
      rValue = w.aw_Value;
      return true;
    }
  }
  return false;
}
template <class T>
bool MatchAbbrevWords(UView aInput, std::initializer_list<TVaqAbbrevWord<T>> aWords, T& rValue) {
  return MatchAbbrevWords<T>(aInput, std::span<const TVaqAbbrevWord<T>>(aWords), rValue);
}

// The text in the converter's charset; while the result is longer than `byteLimit` bytes, the last
// character is dropped and the text converted again. A character outside the basic plane (a
// surrogate pair) is dropped whole.
std::string TextToCharsetLimited(TAnsiUnicodeConverter& converter, int32_t byteLimit, UView text);

// Trims the Unicode space set (U+0000..U+0020, U+0085, U+00A0, U+3000) at both ends, cuts to `n`
// characters and trims again. Characters are code points: a surrogate pair counts as one and is
// never split.
UStr TrimCutTextW(UView text, int32_t n);

// Keeps TAB and all characters from U+0020 upwards, drops the others, and stops after 500 kept
// characters (code points; a surrogate pair counts as one).
constexpr int32_t kMessageTextMaxChars = 500;
UStr FilterMessageText(UView text);

// Trimmed and upper-cased: a number 0 or 1 is taken directly (other numbers fail); "SIGUSR1" (at
// least 7 characters), "USR1" (at least 4) or "U1" (at least 2) give rls_SIGUSR1, the "2" forms
// rls_SIGUSR2 (abbreviation matching, so a longer text with such a start matches too).
[[nodiscard]] bool ReopenLogSignalFromText(UView text, TVaqReopenLogSignal& signal);
TVaqReopenLogSignal ReopenLogSignalFromTextDef(UView text);  // rls_SIGUSR1 when nothing matches

// The trimmed text, or `defaultName` when it is empty, made absolute against `baseDir`.
UStr ResolveRelativePathDef(UView text, UView defaultName, UView baseDir);

// ---- Write probes ------------------------------------------------------------------------------

// Creates a uniquely named hidden subdirectory (extension "CCD") in `dir` and removes it again.
// On failure `errorText` is the system's message for the error.
[[nodiscard]] bool CheckDirWritable(UView dir, UStr& errorText);
// Creates "<path>.$tmp$", writes one byte, closes and deletes it; on failure `errorText` is the
// system's message for the error. Whatever already stands under that name (a probe left by an
// interrupted run, a planted link) is deleted first, a link as itself and never its target; the
// probe is then created exclusively, owner-only and without following a symbolic link, so nothing
// is ever written through a link.
[[nodiscard]] bool CheckFileWritable(UView path, UStr& errorText);

// ---- Normalizers -------------------------------------------------------------------------------

// False for a negative value; a value above 2147483647 becomes 2147483647.
[[nodiscard]] bool LimitInt64ToMaxInt(int64_t& value);
// Minutes: 0 or less -> 20; 1 -> 2; above 120 -> 120.
int32_t NormalizeInvalidStaticPasswordGuardTime(int32_t minutes);
