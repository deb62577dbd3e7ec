// Charset converter: selection of a charset by name, raw mode and the dispatch to the platform.
#include "base/charset.hpp"

namespace {

// The Unicode space set that a charset name is trimmed of.
bool IsTrimSpace(UChar c) {
  // Counts every code up to 0x20 (controls and space), plus the NEL, no-break and ideographic
  // spaces, so " utf-8\t" trims to "utf-8".
  return c <= 0x20 || c == 0x85 || c == 0xA0 || c == 0x3000;
}

// Trims both ends by IsTrimSpace, then upper-cases only a-z while other letters keep their case,
// so " iso-8859-1 " becomes "ISO-8859-1" and an all-blank name becomes empty.
UStr TrimUpperAscii(UView s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && IsTrimSpace(s[b])) ++b;
  while (e > b && IsTrimSpace(s[e - 1])) --e;
  UStr r(s.substr(b, e - b));
  for (UChar& c : r) {
    if (c >= u'a' && c <= u'z') c = static_cast<UChar>(c - (u'a' - u'A'));
  }
  return r;
}

#ifdef _WIN32
// Ignores case for ASCII letters only; units outside a-z and A-Z must match exactly, and names of
// different lengths never match.
bool SameTextAscii(UView a, UView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    UChar x = a[i];
    UChar y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<UChar>(x - (u'a' - u'A'));
    if (y >= u'a' && y <= u'z') y = static_cast<UChar>(y - (u'a' - u'A'));
    if (x != y) return false;
  }
  return true;
}

// A linear scan that returns the first matching entry, so among duplicate names the earlier one
// wins; nullptr when none matches.
const TCharsetCodeEntry* FindInList(const TCharsetsCodeList& list, UView name) {
  for (const TCharsetCodeEntry& e : list) {
    if (SameTextAscii(e.Name, name)) return &e;
  }
  return nullptr;
}
#endif

}  // namespace

// The message holds aName as the caller passed it, with its blanks and case, not the trimmed form.
EAnsiUnicodeConverterInvalidCharsetName EAnsiUnicodeConverterInvalidCharsetName::ForName(UView aName) {
  UStr msg = u"Invalid or unknown charset name: ";
  msg.append(aName);
  return EAnsiUnicodeConverterInvalidCharsetName(std::move(msg));
}

EAnsiUnicodeConverterEmptyCharsetList::EAnsiUnicodeConverterEmptyCharsetList()
    : EAnsiUnicodeConverterError(UStr(u"Empty charset list")) {}

TAnsiUnicodeConverter::TAnsiUnicodeConverter()
#ifndef _WIN32
    : f_IconvToUnicode(reinterpret_cast<void*>(static_cast<intptr_t>(-1))),
      f_IconvFromUnicode(reinterpret_cast<void*>(static_cast<intptr_t>(-1)))
#endif
{
}

TAnsiUnicodeConverter::~TAnsiUnicodeConverter() { Close(); }

// Close runs first so the platform resources go with the selection. The empty f_CharsetNameA is
// what both conversions test before falling back to the platform default.
void TAnsiUnicodeConverter::ClearSelection() noexcept {
  Close();
  f_CharsetNameA.clear();
  f_CharsetNameU.clear();
  f_CodePage = -1;
  f_Bin = false;
}

void TAnsiUnicodeConverter::SetCharsetName(UView aName) {
  // A new selection replaces the old one completely, also when it fails.
  ClearSelection();
  UStr name = TrimUpperAscii(aName);
  // Compared after trimming and upper-casing, so " bin " also selects raw mode; the code page
  // stays -1 and nothing is opened.
  if (name == u"BIN") {
    f_CharsetNameU = name;
    f_CharsetNameA = "BIN";
    f_Bin = true;
    return;
  }
#ifdef _WIN32
  if (name.empty()) throw EAnsiUnicodeConverterInvalidCharsetName::ForName(aName);
  // On Windows a name is resolved only through an installed list, so without one no name except
  // BIN can be chosen.
  if (e_CharsetsCodeList == nullptr) throw EAnsiUnicodeConverterEmptyCharsetList();
  const TCharsetCodeEntry* entry = FindInList(*e_CharsetsCodeList, name);
  // The selection was already cleared at the start, so a failed name leaves the converter
  // unselected.
  if (entry == nullptr) throw EAnsiUnicodeConverterInvalidCharsetName::ForName(aName);
  f_CodePage = entry->CodePage;
  f_CharsetNameU = name;
  f_CharsetNameA = UToUtf8(name);
#else
  if (name.empty()) throw EAnsiUnicodeConverterInvalidCharsetName::ForName(aName);
  // Set before PlatformSelect, which works from f_CharsetNameA.
  f_CharsetNameA = UToUtf8(name);
  if (!PlatformSelect()) {
    // Empties f_CharsetNameA again so the conversions do not take the rejected name as a
    // selection.
    ClearSelection();
    throw EAnsiUnicodeConverterInvalidCharsetName::ForName(aName);
  }
  f_CharsetNameU = name;
  // There is no code page on unix; the descriptors stand for the selection.
#endif
}

void TAnsiUnicodeConverter::SetCharsetsCodeList(const TCharsetsCodeList* aList) {
#ifdef _WIN32
  if (aList == nullptr || aList->empty()) throw EAnsiUnicodeConverterEmptyCharsetList();
  // The current real selection is resolved against the new list before the list is installed; if
  // its name is missing there, the raise keeps the old list and the old code page.
  if (!f_Bin && !f_CharsetNameU.empty()) {
    const TCharsetCodeEntry* entry = FindInList(*aList, f_CharsetNameU);
    if (entry == nullptr) throw EAnsiUnicodeConverterInvalidCharsetName::ForName(f_CharsetNameU);
    f_CodePage = entry->CodePage;
  }
  e_CharsetsCodeList = aList;
#else
  (void)aList;  // unix has no code list: charset names are taken as they are
#endif
}

UStr TAnsiUnicodeConverter::AnsiToUnicode(std::string_view aAnsiString) {
  return AnsiBufToUnicode(aAnsiString.data(), static_cast<std::ptrdiff_t>(aAnsiString.size()));
}

UStr TAnsiUnicodeConverter::AnsiBufToUnicode(const char* aBuf, std::ptrdiff_t aLen) {
  // A null buffer or a length of 0 or below gives empty text, whatever the selection.
  if (aBuf == nullptr || aLen <= 0) return UStr();
  const std::size_t len = static_cast<std::size_t>(aLen);
  if (f_Bin) {
    UStr r(len, u'\0');
    // Each byte is widened through unsigned char so bytes above 0x7F are not sign-extended: byte
    // 0xE9 becomes unit 0x00E9.
    for (std::size_t i = 0; i < len; ++i) r[i] = static_cast<UChar>(static_cast<unsigned char>(aBuf[i]));
    return r;
  }
  // Without a selection the platform's default conversion applies: on unix that is the locale
  // charset (with its own fallback to the plain conversion), on Windows the system ANSI code page.
  if (f_CharsetNameA.empty()) return AnsiToUnicodeDefault(std::string_view(aBuf, len));
  return PlatformToUnicode(aBuf, len);
}

std::string TAnsiUnicodeConverter::UnicodeToAnsi(UView aUnicodeString) {
  // Empty text gives no bytes before any mode or platform call.
  if (aUnicodeString.empty()) return std::string();
  if (f_Bin) {
    std::string r(aUnicodeString.size(), '\0');
    for (std::size_t i = 0; i < aUnicodeString.size(); ++i) {
      // Raw mode keeps only the low 8 bits of each unit, so U+20AC becomes byte 0xAC; a round trip
      // is exact only for units 0..255.
      r[i] = static_cast<char>(static_cast<unsigned char>(aUnicodeString[i] & 0xFF));
    }
    return r;
  }
  if (f_CharsetNameA.empty()) return UnicodeToAnsiDefault(aUnicodeString);
  return PlatformToAnsi(aUnicodeString);
}

void CheckCharsetName(UView aName, UView aParamName, const TCharsetsCodeList* aList) {
  auto prefixed = [&](const EKwaBase& e) {
    UStr msg(aParamName);
    msg += u": ";
    msg += e.Message();
    return msg;
  };
  TAnsiUnicodeConverter conv;
  try {
    // The list is installed first because on Windows SetCharsetName resolves names through it; on
    // unix the call ignores it.
    conv.SetCharsetsCodeList(aList);
    conv.SetCharsetName(aName);
  } catch (const EAnsiUnicodeConverterInvalidCharsetName& e) {
    if (aParamName.empty()) throw;
    // A new object of the same class carrying the prefixed text, e.g. aParamName "Charset" gives
    // "Charset: Invalid or unknown charset name: xyz".
    throw EAnsiUnicodeConverterInvalidCharsetName(prefixed(e));
  } catch (const EAnsiUnicodeConverterEmptyCharsetList& e) {
    if (aParamName.empty()) throw;
    throw EAnsiUnicodeConverterEmptyCharsetList(prefixed(e));
  } catch (const EAnsiUnicodeConverterError& e) {
    if (aParamName.empty()) throw;
    throw EAnsiUnicodeConverterError(prefixed(e));
  } catch (const EKwaBase& e) {
    if (aParamName.empty()) throw;
    throw EKwaBase(prefixed(e));
  }
}
