// Charset converter and the system's text conversions.
//
// `TAnsiUnicodeConverter` converts between 16-bit text (UStr) and the bytes of one charset chosen
// by name: the charset of a Vaq server's text, of the command channel, of the log file or of the
// console. Besides real charsets it knows the pseudo-charset "BIN": raw bytes, one byte per unit.
//
// The real conversion is done by the platform layer: on unix the C library's iconv (two
// descriptors per converter, kept open from the choice of a charset until Close), on Windows the
// system's multi-byte/wide-character conversion with a code page taken from a charset code list.
//
// The free functions at the end are the system's fixed conversions (console, locale charset,
// UTF-8); they are declared here and implemented by the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.hpp"

// ---- Errors ------------------------------------------------------------------------------------

class EAnsiUnicodeConverterError : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// "Invalid or unknown charset name: %s" (the name as the caller passed it).
class EAnsiUnicodeConverterInvalidCharsetName : public EAnsiUnicodeConverterError {
 public:
  using EAnsiUnicodeConverterError::EAnsiUnicodeConverterError;
  // Builds the standard message for aName.
  static EAnsiUnicodeConverterInvalidCharsetName ForName(UView aName);
};

// "Empty charset list".
class EAnsiUnicodeConverterEmptyCharsetList : public EAnsiUnicodeConverterError {
 public:
  using EAnsiUnicodeConverterError::EAnsiUnicodeConverterError;
  EAnsiUnicodeConverterEmptyCharsetList();
};

// ---- Charset code list (Windows) ---------------------------------------------------------------

// One charset name with its code page. The list built by the Windows layer starts with an empty
// name with code page -1. The unix build has no list: converters take charset names as they are.
struct TCharsetCodeEntry {
  UStr Name;
  int32_t CodePage = -1;
};
using TCharsetsCodeList = std::vector<TCharsetCodeEntry>;

// A new list of the charset names known to the system with their code pages; the caller owns it.
// Returns nullptr where the platform has no list (unix).
std::unique_ptr<TCharsetsCodeList> CreateCharsetsCodeList();

// ---- Converter ---------------------------------------------------------------------------------

class TAnsiUnicodeConverter {
 public:
  TAnsiUnicodeConverter();
  ~TAnsiUnicodeConverter();
  TAnsiUnicodeConverter(const TAnsiUnicodeConverter&) = delete;
  TAnsiUnicodeConverter& operator=(const TAnsiUnicodeConverter&) = delete;

  // The selected charset name: trimmed and upper-case ("BIN" in raw mode); empty when none.
  const UStr& CharsetName() const noexcept { return f_CharsetNameU; }
  const std::string& CharsetNameA() const noexcept { return f_CharsetNameA; }
  // Selects a charset: blanks around the name are ignored and case does not matter; "BIN" selects
  // raw mode. An unknown name raises EAnsiUnicodeConverterInvalidCharsetName and leaves the
  // converter without a selection (conversions then use the platform default).
  void SetCharsetName(UView aName);

  // Installs the charset code list (borrowed: the caller keeps it alive as long as the converter).
  // Windows: a missing or empty list raises EAnsiUnicodeConverterEmptyCharsetList. The unix build
  // accepts and ignores the list.
  void SetCharsetsCodeList(const TCharsetsCodeList* aList);

  bool IsBin() const noexcept { return f_Bin; }
  int32_t CodePage() const noexcept { return f_CodePage; }

  // Bytes of the selected charset to 16-bit text. Never raises. Without a selection the locale
  // charset is used (AnsiToUnicodeDefault). On unix, bytes that are not valid in the charset give
  // the plain conversion instead (every byte one unit 0..255), as the system routines do.
  UStr AnsiToUnicode(std::string_view aAnsiString);
  UStr AnsiBufToUnicode(const char* aBuf, std::ptrdiff_t aLen);
  // 16-bit text to bytes of the selected charset. Never raises. Without a selection the locale
  // charset is used (UnicodeToAnsiDefault). A character that the charset cannot represent becomes
  // "?" (one per UTF-16 unit); a failure of the platform gives an empty result.
  std::string UnicodeToAnsi(UView aUnicodeString);

  // Releases the platform resources of the selection (unix: the iconv descriptors).
  void Close() noexcept;

 private:
  void ClearSelection() noexcept;
  // Platform part of a selection of a real charset (f_CharsetNameA is set). Returns false when the
  // platform does not know the charset.
  [[nodiscard]] bool PlatformSelect();
  UStr PlatformToUnicode(const char* aBuf, std::size_t aLen);
  std::string PlatformToAnsi(UView aText);

  const TCharsetsCodeList* e_CharsetsCodeList = nullptr;
  int32_t f_CodePage = -1;
  bool f_Bin = false;
  std::string f_CharsetNameA;
  UStr f_CharsetNameU;
#ifndef _WIN32
  // iconv descriptors (iconv_t), (void*)-1 when closed.
  void* f_IconvToUnicode;
  void* f_IconvFromUnicode;
  bool f_IconvOpen = false;
#endif
};

// Validates a configured charset name: a temporary converter with aList selects aName. Errors of
// the converter are raised again; with a non-empty aParamName their message is prefixed by
// aParamName and ": ".
void CheckCharsetName(UView aName, UView aParamName, const TCharsetsCodeList* aList);

// ---- System conversions (implemented by the platform layer) ------------------------------------

// Charset of the locale and of the console (unix: both the C library's codeset of the locale in
// effect, e.g. "UTF-8" or "ANSI_X3.4-1968"; a name the converter always accepts). Read once at
// start; InitLocaleCharset reads them again.
const std::string& LocaleCharsetName();
const std::string& ConsoleCharsetName();
void InitLocaleCharset();

// Text to console bytes.
std::string UnicodeToOemA(UView aText);
// Text to / from the locale charset (file names and other texts handed to the system).
std::string UnicodeToAnsiDefault(UView aText);
UStr AnsiToUnicodeDefault(std::string_view aBytes);
// UTF-8 conversions of the platform.
UStr Utf8AToStr(std::string_view aUtf8);
UStr Utf8BufToStr(const char* aBuf, std::ptrdiff_t aCount);
std::string UnicodeToUtf8A(UView aText);
