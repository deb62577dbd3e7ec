/*
 * Parses a one-character setting from text. The result is the plain first character, or a
 * backslash escape for tab, backslash, or a hexadecimal or decimal character code.
 */
#include "vaq/kwa_vaq_tagcodec.hpp"

#include "base/kwa_strings.hpp"
#include "base/kwa_text.hpp"

namespace {
bool IsLetter(UChar c, char upper) { return c == UChar(upper) || c == UChar(upper + 32); }
}  // namespace

UChar ParseCharEscape(UView aText, UChar aDefault) {
  if (aText.empty()) return aDefault;
  if (aText[0] != u'\\') return aText[0];
  if (aText.size() >= 2 && aText[1] == u't') return u'\t';
  if (aText.size() >= 2 && aText[1] == u'\\') return u'\\';
  size_t hexStart = 0;
  // Both cases of X and U are accepted. For example, "\x41", "\UX41" and "\65" all give 'A'. An
  // unparsable code, or one above 0xFFFF, returns aDefault.
  if (aText.size() >= 3 && IsLetter(aText[1], 'U') && IsLetter(aText[2], 'X')) hexStart = 3;
  else if (aText.size() >= 2 && IsLetter(aText[1], 'X')) hexStart = 2;
  if (hexStart) {
    uint32_t v = 0;
    if (!TryHexToUInt32(aText.substr(hexStart), v) || v > 0xFFFF) return aDefault;
    return UChar(v);
  }
  int32_t v = 0;
  if (!TryStrToIntW(aText.substr(1), v) || v < 0 || v > 0xFFFF) return aDefault;
  return UChar(v);
}
