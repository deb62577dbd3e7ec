// Small text and memory routines that work on caller buffers, (pointer, length) ranges or
// strings: ASCII tests and case maps, narrowing and widening, searches and comparisons, trims on
// 16-bit and byte text, integer parsers, decimal writers, UTF-8 helpers, escapes and power.
//
// Conventions:
//  - A range is a start pointer and a signed length (bytes for byte routines, 16-bit units for
//    16-bit routines); a length <= 0 is an empty range. "Not found" is nullptr.
//  - "Blank" is any unit or byte with a value up to 32, unless a routine says otherwise.
//  - 16-bit routines treat every unit on its own (a surrogate pair is two independent units).
//  - Parsers never raise; writers into caller buffers, range trims, searches and parsers
//    allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/types.hpp"

// ---------------------------------------------------------------------------------------------
// ASCII tests, case maps, narrowing and widening. ASCII means no byte with bit 7 set.

bool IsAsciiStr(std::string_view s);               // empty counts as ASCII
bool IsAsciiRaw(std::string_view s);               // same as IsAsciiStr
bool IsAsciiBuf(const void* start, ptrdiff_t length);

UStr AsciiLowerCaseW(UView s);          // only A..Z -> a..z
std::string AsciiUpperCaseA(std::string_view s);  // only a..z -> A..Z
UStr AsciiUpperCaseW(UView s);          // only a..z -> A..Z

// The low byte of every unit.
std::string UnicodeToAsciiA(UView s);
// The same into a caller buffer for count units; returns the position after the last byte written.
char* UnicodeBufToAsciiBuf(char* destination, const UChar* source, ptrdiff_t count);

// Every byte widened to one unit (values 0..255 kept).
UStr AnsiToUnicodeLatin1(std::string_view s);
UStr RawToUnicodeLatin1(std::string_view s);
UStr AnsiBufToUnicode(const char* start, ptrdiff_t length);
// The same into a caller buffer; returns the position after the last unit written.
UChar* AsciiBufToUnicodeBuf(UChar* destination, const char* source, ptrdiff_t count);

// ---------------------------------------------------------------------------------------------
// Memory.

// Position of the first occurrence, or nullptr. Four bytes per step.
const char* FindByte(char byte, const char* start, ptrdiff_t length);
char* FindByte(char byte, char* start, ptrdiff_t length);
// Position of the first LF byte, or nullptr. Four bytes per step.
const char* FindLineFeed(const char* start, ptrdiff_t length);
char* FindLineFeed(char* start, ptrdiff_t length);

// Position of the first occurrence of a unit in (start, count), or nullptr.
const UChar* FindCharW(UChar c, const UChar* start, ptrdiff_t count);
const UChar* FindCharW2(const UChar* start, ptrdiff_t count, UChar c);
// The same in zero-terminated 16-bit text (nullptr text: not found; the terminator is not found).
const UChar* FindCharInPWideChar(UChar c, const UChar* text);

// Occurrences of a byte or a unit; 0 for an empty or missing range.
ptrdiff_t CountByte(char byte, const char* start, ptrdiff_t length);
ptrdiff_t CountCharW(UChar c, const UChar* start, ptrdiff_t count);

// -1, 0 or 1: unsigned byte-wise comparison of the common part, then the shorter range is the
// smaller. The same start with the same length is equal without reading.
int CompareBytes(const void* a, const void* b, ptrdiff_t lengthA, ptrdiff_t lengthB);
int CompareBytesSameLength(const void* a, const void* b, ptrdiff_t length);

// Copies and returns the destination position after the copied bytes (unchanged for length <= 0).
char* CopyBytesNext(char* destination, const char* source, ptrdiff_t length);
// Copies count units in reverse order; destination may be the source itself.
void ReverseCopyW(UChar* destination, const UChar* source, ptrdiff_t count);
// True when any byte of the range is non-zero.
bool MemHasNonZero(const void* start, ptrdiff_t length);

// Decimal writers. On entry size is the buffer size in units; a terminating zero goes into the
// last unit and the digits (with a leading '-' for a negative value) are written right to left in
// front of it. Returns the position of the first character; size becomes the number of
// characters written (without the zero). The caller supplies at least 12 units (21 for the 64-bit
// form); these writers do not test the room (IntToDecBufChecked does).
char* IntToDecBufA(int32_t value, char* buffer, int& size);
UChar* IntToDecBufW(int32_t value, UChar* buffer, int& size);
UChar* Int64ToDecBufW(int64_t value, UChar* buffer, int& size);

// ---------------------------------------------------------------------------------------------
// 16-bit text. The Unicode space set: U+0000..U+0020, U+0085, U+00A0, U+3000.

bool IsUnicodeSpace(UChar c);
// Remove the Unicode space set at both ends / at the end only. The string is taken by value and
// handed back itself (moved, not copied) when nothing is cut.
UStr TrimUnicodeSpaces(UStr s);
UStr TrimRightUnicodeSpaces(UStr s);
// Every run of U+0020 cut to one U+0020 (other blanks untouched).
UStr CollapseDoubleSpaces(UStr s);
// 1-based position of the first occurrence; 0 when absent or the text (or pattern) is empty.
ptrdiff_t CharPosW(UChar c, UView text);
ptrdiff_t PosW(UView pattern, UView text);
// Replaces the first occurrence, or every one when bit 0 of flags is set. Scanning resumes after
// the replaced text, so replacements are never rescanned. No occurrence or an empty pattern
// returns the source.
inline constexpr unsigned kReplaceAll = 1;
UStr ReplaceStrW(UStr source, UView pattern, UView replacement, unsigned flags);
// Units that are 0-9, A-Z, a-z, or at or above U+0402 except U+3000.
ptrdiff_t CountWordChars(UView text);

// ---------------------------------------------------------------------------------------------
// Byte text, numbers and UTF-8.

// True when a byte below 9 or in 10..31 occurs (tab, 127 and above allowed).
bool HasControlCharsA(const char* start, ptrdiff_t length);
// Remove blanks at both ends; the string itself (moved) when nothing is cut.
std::string TrimA(std::string s);
std::string TrimA2(std::string s);
// Remove leading units below 33.
UStr TrimLeftW(UStr s);
// Narrow a byte range in place by its leading and trailing blanks (TrimLeftBufA: leading only);
// returns the new length (0, with length set to 0, for length <= 0).
ptrdiff_t TrimBufA(const char*& start, ptrdiff_t& length);
ptrdiff_t TrimLeftBufA(const char*& start, ptrdiff_t& length);

// Integer parsers, one grammar: leading blanks (<= 32) skipped, one optional sign, then at least
// one digit and nothing else up to the end. Overflow is decided exactly before each digit is
// added (limits 2147483647 and -2147483648, or the 64-bit limits). The value is written only on
// success; they never raise.
// The text forms end at the end of the view or at the first zero unit/byte, whichever comes
// first (they parse zero-terminated text); the buffer forms parse the whole range, where a zero
// byte is just another invalid character.
[[nodiscard]] bool TryStrToIntA(std::string_view text, int32_t& value);
[[nodiscard]]
bool TryStrToIntA2(const char* text, int32_t& value);  // zero-terminated; nullptr fails
[[nodiscard]] bool TryStrToIntW(UView text, int32_t& value);
[[nodiscard]] bool TryBufToIntA(const char* start, ptrdiff_t length, int32_t& value);
[[nodiscard]] bool TryStrToInt64W(UView text, int64_t& value);
[[nodiscard]] bool TryBufToInt64A(const char* start, ptrdiff_t length, int64_t& value);

// Value of a range made only of digits; any other byte raises EConvertError "Not digit
// character". No overflow test: the value wraps modulo 2^32. An empty range gives 0.
// Returns the position after the range.
const char* DigitsToInt(const char* start, ptrdiff_t length, int32_t& value);

// Byte decimal writer with a room test: the characters and the terminating zero must fit into
// size bytes (size below 2 never fits), else EKwaBase "Buffer too small" is raised before
// anything is written. Layout, result and out size as IntToDecBufA.
char* IntToDecBufChecked(char* buffer, int32_t value, int& size);

// The absolute value as exactly width digits (leading zeros; higher digits beyond the width are
// dropped); returns the position after them. Width <= 0 writes nothing.
char* IntToZeroPadA(char* buffer, int32_t value, int width);
UChar* IntToZeroPadW(UChar* buffer, int32_t value, int width);
UChar* IntToZeroPadW2(int32_t value, int width, UChar* buffer);
UStr IntToZeroPadStr(int32_t value, int width);  // empty for width <= 0
// The value in decimal, with a "-" when negative.
UStr IntToStrW(int64_t value);

// Logical value of a text: a 64-bit integer gives true when non-zero; otherwise the whole text,
// ASCII upper-cased but not trimmed, must be TRUE/YES/ON/T/Y or FALSE/NO/OFF/F/N. On failure
// returns false and leaves the value alone.
[[nodiscard]] bool TryStrToLogical(UView text, bool& value);

// Lenient UTF-8 decoder: ASCII bytes become one unit; lead bytes 110xxxxx, 1110xxxx, 11110xxx take
// 1, 2 or 3 continuation bytes and the low 16 bits of the value become one unit (overlong forms
// are accepted, a four-byte sequence yields one truncated unit). Decoding stops at the first byte
// that is neither ASCII nor a lead byte, at a missing continuation byte, or at a sequence cut off by
// the end; the result is the text decoded up to there. Never reads outside the range.
// Not meant for any check on decoded text.
UStr Utf8BufToUnicode(const char* start, ptrdiff_t length);
UStr Utf8ToUnicode(std::string_view bytes);
// UTF-8 to 16-bit text through the standard decoder (invalid bytes become U+FFFD).
UStr Utf8ToStr(std::string_view bytes);
// Bytes the text takes in UTF-8, counting 1 below U+0080, 2 below U+0800, 3 otherwise (each
// surrogate unit counts 3).
ptrdiff_t Utf8ByteLength(UView text);
// Bytes taken by the first n UTF-8 characters of a range (continuation bytes of the n-th
// included); the whole length when the range holds fewer; 0 for n <= 0.
ptrdiff_t Utf8CharsByteLength(const char* start, ptrdiff_t length, ptrdiff_t n);

// Copy of zero-terminated byte text (nullptr gives an empty string).
std::string PAnsiCharToStr(const char* text);
// Every unit below 32 and every backslash becomes "\x" and four uppercase hex digits.
UStr EscapeControlCharsW(UView text);
// Default predicate for callers that take one.
bool AlwaysTrue();

// ---------------------------------------------------------------------------------------------
// Power.

// e^(ln(base) * exponent); base must be positive.
double PowerExp(double base, double exponent);
// The amplitude ratio of a decibel value: PowerExp(10, dB / 20).
double DecibelToGain(double dB);
