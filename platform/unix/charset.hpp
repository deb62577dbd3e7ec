// Unix text conversions: the locale charset taken from the environment and the conversions
// between 16-bit text and 8-bit strings in any named charset through the C library's iconv.
//
// The charset routines declared in base/charset.hpp (UnicodeToOemA, UnicodeToAnsiDefault,
// AnsiToUnicodeDefault, Utf8AToStr, Utf8BufToStr, UnicodeToUtf8A) are implemented here: each tries
// iconv first and, when that fails, uses the plain conversion below.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/charset.hpp"

// iconv name of the 16-bit text side. UTF-16 (not UCS-2), so that characters outside the Basic
// Multilingual Plane convert as surrogate pairs.
inline constexpr const char* kIconvTextCharset = "UTF-16LE";

// The descriptor value that means "no handle".
inline iconv_t IconvNoHandle() { return reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1)); }

// Value of the first entry of the process environment, in environment order, whose name (the text
// before its first "=") equals aName when both are compared in ASCII upper case; empty when there
// is none. Entries without "=" are skipped. Only the first 255 bytes of an entry are looked at, so
// a longer entry is cut there.
std::string GetEnvVar(std::string_view aName);

// The locale charset as the environment gives it now: the C library's codeset of the LC_CTYPE
// locale that LC_ALL, LC_CTYPE or LANG selects ("UTF-8", "ISO-8859-1", ...); the C locale's
// codeset when that locale is not available. When none of the three is set, MM_CHARSET names the
// charset (the text after its first "." when there is one). The result is always a name that iconv
// converts with; the C locale's codeset stands in for one that it does not know.
std::string DetectLocaleCharsetName();
// The codeset of the C (POSIX) locale, "ANSI_X3.4-1968" with this C library.
std::string CLocaleCharsetName();

// The plain conversion used when iconv cannot do the work: bytes widen to the units 0..255
// (ISO-8859-1), units up to 0xFF narrow to one byte and every other unit becomes "?".
UStr PlainBytesToUnicode(const char* aBuf, std::size_t aLen);
std::string PlainUnicodeToBytes(UView aText);

// iconv layer. Each opens a descriptor for the direction, converts, closes it and returns the
// result: 0 on success. Empty input gives an empty result and 0; a descriptor that cannot be
// opened gives the plain conversion and the system error code (errno).
[[nodiscard]]
int UnicodeToCharset(UView aText, std::string& aBytes, const std::string& aCharsetName);
[[nodiscard]]
int CharsetToUnicode(std::string_view aBytes, UStr& aText, const std::string& aCharsetName);
[[nodiscard]]
int BufCharsetToUnicode(const char* aBuf, std::ptrdiff_t aLen, UStr& aText,
                        const std::string& aCharsetName);

// Conversion with an open descriptor (text -> charset). A character that the charset cannot
// represent becomes "?"; returns 0, or -1 (and no output) on any other error. With the handle
// IconvNoHandle() the plain conversion is made and 0 returned.
[[nodiscard]] int IconvUnicodeToBytes(iconv_t aHandle, UView aText, std::string& aBytes);
// Conversion with an open descriptor (charset -> text). Returns 0, or the error code (errno) of
// the first failure, an invalid or incomplete sequence included; on failure aText is empty. With
// the handle IconvNoHandle() the plain conversion is made and 0 returned.
[[nodiscard]] int IconvBytesToUnicode(iconv_t aHandle, std::string_view aBytes, UStr& aText);
[[nodiscard]]
int IconvBufToUnicode(iconv_t aHandle, const char* aBuf, std::ptrdiff_t aLen, UStr& aText);

// The same with a given first output capacity (bytes or units; 0 means the normal worst-case
// sizing), so that the growth of the output buffer can be exercised.
[[nodiscard]]
int IconvUnicodeToBytesCap(iconv_t aHandle, UView aText, std::string& aBytes,
                           std::size_t aFirstCapacity);
[[nodiscard]]
int IconvBufToUnicodeCap(iconv_t aHandle, const char* aBuf, std::size_t aLen, UStr& aText,
                         std::size_t aFirstCapacity);
