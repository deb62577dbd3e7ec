// Small routines of the socket library that the rest of the program uses as well: splitting and
// trimming byte texts at delimiters, big-endian number coding for wire formats, finding a line
// end, Base64 (RFC 4648 alphabet) and the MD5 digest (RFC 1321).
//
// All texts here are byte texts (std::string). Positions count from 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- Text splitting -------------------------------------------------------------------------

// The part before the first delimiter, or the whole text when there is none (or the delimiter is
// empty).
std::string TextBeforeDelimiter(std::string_view text, std::string_view delimiter);
// The part after the first delimiter, or the whole text when there is none (or the delimiter is
// empty).
std::string TextAfterDelimiter(std::string_view text, std::string_view delimiter);
// Returns the part before the first delimiter; text keeps the part after it, or becomes empty
// when there is no delimiter.
std::string TakeField(std::string& text, std::string_view delimiter);
// TakeField, then both the result and the rest trimmed of blanks (TrimBlanks).
std::string TakeTrimmedField(std::string& text, std::string_view delimiter);

// Remove leading, trailing or both blanks; a blank here is character 32 only (tabs stay).
std::string TrimBlanksLeft(std::string_view text);
std::string TrimBlanksRight(std::string_view text);
std::string TrimBlanks(std::string_view text);

// Every occurrence of search replaced, left to right (replacements are not rescanned); an empty
// search returns the input.
std::string ReplaceAllBytes(std::string_view bytes, std::string_view search,
                            std::string_view replacement);
// The number of occurrences of a byte.
int CountChar(std::string_view text, char c);

// Scans for the first CR or LF. Returns the 1-based position of the first byte after the whole
// line end (so the line and its end take position - 1 bytes), or -1 when there is none. lineEnd
// becomes "\r", "\n", or the pair "\r\n" / "\n\r" when the next byte completes it (empty when
// there is no line end).
int FindLineEnd(std::string_view bytes, std::string& lineEnd);

// ---- Number coding --------------------------------------------------------------------------

// Two bytes, high byte first.
std::string Word16ToBytesBE(uint16_t value);
// The value of the bytes at 1-based position and position + 1, high byte first; a byte outside
// the string counts as 0.
uint16_t BytesBEToWord16(std::string_view bytes, int position);
// Four bytes, most significant first.
std::string Word32ToBytesBE(uint32_t value);
// The value with its byte order reversed.
uint32_t SwapByteOrder32(uint32_t value);
// Writes all bytes to the byte sink (appends them).
void WriteBytesToStream(std::string& stream, std::string_view bytes);

// ---- Base64 ---------------------------------------------------------------------------------

// Every 3 input bytes become 4 indices of 6 bits; a missing second or third byte gives index 64
// (the padding position); each index selects a character of the table, and an index beyond the
// table's length writes nothing.
std::string EncodeTriplets(std::string_view bytes, std::string_view table);
// The 64 characters of RFC 4648 followed by the padding character.
inline constexpr std::string_view kBase64Table =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
// Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);

// ---- MD5 ------------------------------------------------------------------------------------

using TMd5Digest = std::array<uint8_t, 16>;

struct TMd5Context {
  uint32_t State[4];
  uint64_t Count;       // bytes hashed so far (the bit count is taken modulo 2^64)
  uint8_t Buffer[64];   // the incomplete block
};

void Md5Init(TMd5Context& context);
// Adds bytes; any length, in any number of calls.
void Md5Update(TMd5Context& context, const void* data, size_t length);
void Md5Update(TMd5Context& context, std::string_view bytes);
// Pads, finishes and returns the digest. The context must be initialised again before reuse.
TMd5Digest Md5Final(TMd5Context& context);
// The digest as a 16-byte string.
std::string DigestToString(const TMd5Digest& digest);
