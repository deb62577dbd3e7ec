/*
 * Converts between UTF-16 and UTF-8 by hand, turning unpaired surrogates and malformed byte
 * sequences into U+FFFD, and gives exceptions their report text: EKwaBase keeps a 16-bit message
 * plus its UTF-8 copy for what().
 */
#include "base/types.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <utility>

std::string UToUtf8(UView s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A high surrogate followed by a low one is one code point: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, and both units are consumed.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

UStr Utf8ToU(std::string_view s) {
  UStr out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t c;
    size_t n;
    if (b < 0x80) { c = b; n = 1; }
    else if (b >= 0xC2 && b < 0xE0) { c = b & 0x1F; n = 2; }
    else if (b >= 0xE0 && b < 0xF0) { c = b & 0x0F; n = 3; }
    else if (b >= 0xF0 && b < 0xF5) { c = b & 0x07; n = 4; }
    else { out += UChar(0xFFFD); ++i; continue; }
    // A sequence cut off at the end gives U+FFFD for each of its bytes: E2 82 at the end yields
    // two.
    if (i + n > s.size()) { out += UChar(0xFFFD); ++i; continue; }
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    if (!ok || (n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      out += UChar(0xFFFD);
      // Moving on by one byte rereads what follows the bad lead: C3 41 gives U+FFFD, then 'A'.
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += UChar(0xD800 + (c >> 10));
      out += UChar(0xDC00 + (c & 0x3FF));
    } else {
      out += UChar(c);
    }
    i += n;
  }
  return out;
}

// fWhat is built from the moved-in fMessage, which works only because fMessage is declared first.
EKwaBase::EKwaBase(UStr message) : fMessage(std::move(message)), fWhat(UToUtf8(fMessage)) {}

UStr ExceptionText(const std::exception& aError) {
  if (const auto* kwa = dynamic_cast<const EKwaBase*>(&aError)) return kwa->Message();
  return Utf8ToU(aError.what());
}

UStr ExceptionClassName(const std::exception& aError) {
  // The compiler's own name when it cannot be demangled: still names the class.
  const char* mangled = typeid(aError).name();
  int status = 0;
  char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  UStr result = Utf8ToU(status == 0 && name != nullptr ? name : mangled);
  std::free(name);
  return result;
}
