// Text assembly without repeated allocation and the small text splitters of the library:
//  - TStringBldU builds 16-bit text with amortised growth;
//  - FastStringA is the growable byte string that the protocol uses for its reads and for
//    assembling the tagged lines it sends;
//  - field splitting on one separator (with or without an escape character) and text wrapping;
//  - conversions between bytes and hexadecimal text (uppercase on output, either case on input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/types.hpp"

// ---- String builder -------------------------------------------------------------------------

// Text is the buffer (its length is the capacity, Cap); Len characters of it are used. A
// default-constructed record is an empty builder. Every append grows first when needed: with
// need = Len + the units to append, when Cap < need the capacity becomes
// (need + need div 2 + 63) rounded down to a multiple of 64.
struct TStringBldU {
  UStr Text;
  int32_t Len = 0;
  int32_t Cap = 0;
};

void StrBldAppendChar(TStringBldU& builder, UChar c);
void StrBldAppendSpace(TStringBldU& builder);
void StrBldAppendColonSpace(TStringBldU& builder);  // ": "
void StrBldAppendInt(TStringBldU& builder, int32_t value);
void StrBldAppendInt64(TStringBldU& builder, int64_t value);
void StrBldAppend(TStringBldU& builder, UView text);
// A blank, then the text (the blank also for an empty text).
void StrBldAppendSpaceStr(TStringBldU& builder, UView text);
// The first Len units as a new string.
UStr StrBldToString(const TStringBldU& builder);

// ---- Fast byte string -----------------------------------------------------------------------

// fs_Str is the owned buffer of fs_All bytes, fs_Len of them used; the byte after the used part
// is always zero. The owner allocates the first buffer (constructor with a size) and the buffer
// is freed with the record. A record without a buffer is empty; the first append allocates.
struct FastStringA {
  std::unique_ptr<char[]> fs_Str;
  int32_t fs_All = 0;
  int32_t fs_Len = 0;

  FastStringA() = default;
  // Allocates the first buffer of allocated bytes (at least 1) holding the empty text.
  explicit FastStringA(int32_t allocated);

  std::string_view View() const {
    return {fs_Str ? fs_Str.get() : "", static_cast<size_t>(fs_Len)};
  }
  // The zero-terminated text ("" without a buffer).
  const char* CStr() const { return fs_Str ? fs_Str.get() : ""; }
};

// Makes room for a text of newLen bytes and its terminating zero: when fs_All < newLen + 1 a new
// buffer of (newLen + newLen div 4 + 31) rounded down to a multiple of 16 bytes replaces the old
// one, keeping the used bytes. Raises std::length_error beyond 32-bit sizes.
void FastStringGrow(FastStringA& s, int64_t newLen);

// Appenders; each keeps the zero after the used part.
void FastAppendHexByte(FastStringA& s, uint8_t byte);  // two uppercase hex digits
void FastAppendInt(FastStringA& s, int32_t value);     // signed decimal
// "<" tag ">" value "</" tag ">".
void FastAppendTag(FastStringA& s, std::string_view tag, std::string_view value);
// The same with a two-byte tag given as one 16-bit code, low byte first.
void FastAppendTag2(FastStringA& s, uint16_t code, std::string_view value);
// The same with a three-byte tag: the three low bytes of a 32-bit code, lowest first.
void FastAppendTag3(FastStringA& s, uint32_t code, std::string_view value);
// One code byte, the value's length in the hex length form, then the value bytes. The length form:
// up to 127 two hex digits; longer: "8", the digit n of length bytes that follow (1 up to 255,
// 2 up to 65535, 3 up to 16777215, else 4) and the n bytes of the length, most significant first,
// each as two hex digits. All hex digits uppercase.
void FastAppendCodedField(FastStringA& s, char code, std::string_view value);

// ---- Fields ---------------------------------------------------------------------------------
// Fields are numbered from 1; an empty text has no fields.

// True when the text has an n-th field; the field is the text between the (n-1)-th and the n-th
// separator (the last one runs to the end). An empty field, or none, gives an empty result.
[[nodiscard]] bool ExtractFieldA(std::string_view text, char separator, int n, std::string& field);
[[nodiscard]] bool ExtractFieldW(UView text, UChar separator, int n, UStr& field);
// Separators + 1; 0 for an empty text.
int FieldCountA(std::string_view text, char separator);
int FieldCountW(UView text, UChar separator);

// Escaped fields. The escape character takes the unit after it literally, whatever that unit is:
// an escaped separator does not split, and an escaped escape does not escape what follows it
// (so in a\\:b, with "\" as escape, the ":" splits).
// As ExtractFieldW; the field comes back with its escape characters still in it.
[[nodiscard]]
bool ExtractFieldEscapedW(UView text, UChar separator, UChar escape, UStr& field, int n);
// Unescaped separators + 1 (0 for an empty text); endsWithLoneEscape tells that the last unit is
// an escape character that escapes nothing.
int FieldCountEscapedW(UView text, UChar separator, UChar escape, bool& endsWithLoneEscape);
// Every escape character removed and the unit after it taken literally (an escape before an
// escape gives one escape). A lone escape at the end is removed.
UStr RemoveEscapesW(UView text, UChar escape);

// The last n bytes (the whole text when shorter; empty for n <= 0).
std::string RightStrA(std::string_view text, int n);
// From a 1-based position to the end; empty past the end; the whole text for a position <= 0.
std::string CopyFromA(std::string_view text, int position);
UStr CopyFromW(UView text, int position);

// ---- Text wrapping --------------------------------------------------------------------------

// SrcPtr/SrcLen: the text; UndeletedTerminators: break characters that stay at the end of a
// piece; DeletedTerminators: break characters that are dropped; MaxLen: the longest piece;
// Index: which piece to find, counted from 1. ResPtr/ResLen describe the piece found.
struct TSplitStringInfoW {
  const UChar* SrcPtr = nullptr;
  int32_t SrcLen = 0;
  UStr UndeletedTerminators;
  UStr DeletedTerminators;
  int32_t MaxLen = 0;
  int32_t Index = 0;
  const UChar* ResPtr = nullptr;
  int32_t ResLen = 0;
};

// Cuts the text into pieces of at most MaxLen characters, one after another from the start:
//  - deleted-set characters in front of a piece are skipped; when nothing is left there is no
//    piece;
//  - a rest longer than MaxLen gives a window of its next MaxLen characters; when the
//    character right after the window is a deleted one, the piece is the window; otherwise the
//    window is searched backwards for a break: an undeleted-set character ends the piece just
//    after itself, a deleted-set character ends it before itself (and before the deleted
//    characters directly in front of it); without a break the piece is the whole window;
//  - a rest that fits into MaxLen is searched backwards the same way, so the last piece too
//    ends at its last break; without a break the piece is the whole rest;
//  - deleted-set characters at the end of a piece are not part of it.
// Returns the length of the Index-th piece (ResPtr/ResLen describe it), or 0 (ResLen 0) when
// there is no such piece. A character in both sets counts as deleted. Index <= 0 and
// MaxLen <= 0 find no piece (a zero-length window could never advance).
int32_t SplitStringW(TSplitStringInfoW& info);
// The n-th piece (from 1) as a new string; empty when there is none.
UStr SplitStringPartW(UView text, UView undeletedSet, UView deletedSet, int n, int maximum);

// ---- Blanks and sets ------------------------------------------------------------------------

// CR, LF, tab, form feed and space.
bool IsBlankChar(UChar c);
// The first non-blank / first blank unit of (start, count); start + count when there is none.
const UChar* SkipBlanksW(const UChar* start, ptrdiff_t count);
const UChar* SkipNonBlanksW(const UChar* start, ptrdiff_t count);
// Membership of a unit in a set text.
bool CharInSetW(UChar c, UView set);
// The text reversed (unit by unit).
UStr ReverseW(UView text);

// ---- Hexadecimal text -----------------------------------------------------------------------

// Conversion errors of the hex routines.
class EInvalidHexError : public EConvertError {
 public:
  using EConvertError::EConvertError;
};
class EInvalidHexCharacterError : public EInvalidHexError {
 public:
  EInvalidHexCharacterError() : EInvalidHexError(std::string_view("Invalid HEX character")) {}
};
class EInvalidHexLengthError : public EInvalidHexError {
 public:
  EInvalidHexLengthError() : EInvalidHexError(std::string_view("Invalid HEX length")) {}
};

// Two uppercase digits.
UStr ByteToHexW(uint8_t byte);
// Leading units below 33 skipped, then hex digits and nothing else. Fails on an empty or blank
// text, on any other unit (a trailing blank, "0x"), and when a digit would overflow 32 bits;
// leading zeros do not count towards the 8 digits ("000000001" is 1). The value is written only
// on success.
[[nodiscard]] bool TryHexToUInt32(UView text, uint32_t& value);
// Decodes count digits into count / 2 bytes; returns the position after the last byte. An odd
// count raises EInvalidHexLengthError (before any digit is looked at), a non-digit
// EInvalidHexCharacterError. A count <= 0 decodes nothing.
char* HexToBytesBuf(char* destination, const UChar* hex, ptrdiff_t count);
std::string HexToBytesA(const UChar* hex, ptrdiff_t count);
std::string HexStrToBytesA(UView text);
// Copies the digits of a range, skipping units up to 32 and turning a..f into A..F; any other
// unit raises EInvalidHexCharacterError. Returns the number of units copied.
ptrdiff_t NormalizeHexW(UChar* destination, const UChar* source, ptrdiff_t count);
// Decode straight into a byte sink (appending), in chunks of at most 32768 digits.
void HexToStream(const UChar* hex, ptrdiff_t count, std::string& stream);
// The same for free-form hex text: the text is first normalised (NormalizeHexW) in chunks of
// 8192 units. A digit pair may be split by blanks or by a chunk boundary; the odd digit is carried
// to the next chunk, and only an odd number of digits in the whole text raises
// EInvalidHexLengthError.
void HexTextToStream(const UChar* hex, ptrdiff_t count, std::string& stream);
// Copies the units that are not in the Unicode space set (U+0000..U+0020, U+0085, U+00A0,
// U+3000); returns the number copied.
ptrdiff_t CopyNonSpacesW(UChar* destination, const UChar* source, ptrdiff_t count);
