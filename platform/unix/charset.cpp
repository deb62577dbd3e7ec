// Unix text conversions through the C library's iconv, the locale charset and the unix body of
// the charset converter.
#include "platform/unix/charset.hpp"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

static_assert(std::is_same_v<iconv_t, void*>, "the converter keeps its descriptors as void*");

namespace {

constexpr std::size_t kEnvEntryBuffer = 255;

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

bool SameUpperAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// UTF-16LE bytes of a text.
std::string TextToLeBytes(UView s) {
  std::string r(s.size() * 2, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) {
    r[2 * i] = static_cast<char>(s[i] & 0xFF);
    r[2 * i + 1] = static_cast<char>((s[i] >> 8) & 0xFF);
  }
  return r;
}

UStr LeBytesToText(const char* p, std::size_t nBytes) {
  UStr r(nBytes / 2, u'\0');
  for (std::size_t i = 0; i < r.size(); ++i) {
    r[i] = static_cast<UChar>(static_cast<unsigned char>(p[2 * i]) |
                              (static_cast<unsigned>(static_cast<unsigned char>(p[2 * i + 1])) << 8));
  }
  return r;
}

const size_t kIconvFailed = static_cast<size_t>(-1);

// Resets the shift state of a descriptor, so that a descriptor kept open across conversions (the
// converter object's) starts every conversion from the initial state, also after a failed one.
void IconvReset(iconv_t cd) { iconv(cd, nullptr, nullptr, nullptr, nullptr); }

// One iconv call that writes into aOut from aProduced on (with aIn null: the sequence that returns
// a stateful charset to its initial state); aProduced moves past what it wrote. False when the
// call failed, with its errno in aErr.
bool IconvStep(iconv_t aHandle, char** aIn, size_t* aInLeft, std::string& aOut,
               std::size_t& aProduced, int& aErr) {
  char* outp = aOut.data() + aProduced;
  size_t outLeft = aOut.size() - aProduced;
  const size_t r = iconv(aHandle, aIn, aInLeft, &outp, &outLeft);
  aErr = errno;
  aProduced = static_cast<std::size_t>(outp - aOut.data());
  return r != kIconvFailed;
}

struct TLocaleNames {
  std::string Locale;
  std::string Console;
  // The locale charset is the C locale's: the locale routines pass bytes through (see below).
  bool PassBytes = false;
  TLocaleNames() { Set(); }
  void Set() {
    Locale = DetectLocaleCharsetName();
    Console = Locale;
    PassBytes = Locale == CLocaleCharsetName();
  }
};

TLocaleNames& LocaleNames() {
  static TLocaleNames names;
  return names;
}

// The names are read at program start (and not first on demand), as the unit start of the text
// conversions does.
[[maybe_unused]] const bool gLocaleNamesRead = (LocaleNames(), true);

}  // namespace

// ---- Environment and locale charset ------------------------------------------------------------

std::string GetEnvVar(std::string_view aName) {
  for (char** env = environ; env != nullptr && *env != nullptr; ++env) {
    // The entry is read through a 255-byte buffer: the first 255 bytes of "NAME=value" count.
    const std::string_view entry(*env, strnlen(*env, kEnvEntryBuffer));
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    if (SameUpperAscii(entry.substr(0, eq), aName)) return std::string(entry.substr(eq + 1));
  }
  return std::string();
}

namespace {

// The codeset of the C library's LC_CTYPE locale of that name ("" selects it from the environment
// as setlocale would: LC_ALL, LC_CTYPE, LANG); empty when the locale is not available. A locale
// object of its own leaves the process-wide locale alone.
std::string CodesetOfLocale(const char* aName) {
  locale_t loc = newlocale(LC_CTYPE_MASK, aName, static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return std::string();
  const char* codeset = nl_langinfo_l(CODESET, loc);
  std::string r = codeset != nullptr ? codeset : "";
  freelocale(loc);
  return r;
}

bool EnvNotEmpty(const char* aName) {
  const char* v = std::getenv(aName);
  return v != nullptr && *v != '\0';
}

// iconv converts between the text and the charset in both directions, as a converter needs.
bool IconvKnows(const std::string& aName) {
  if (aName.empty() || aName.find('\0') != std::string::npos) return false;
  iconv_t to = iconv_open(aName.c_str(), kIconvTextCharset);
  if (to == IconvNoHandle()) return false;
  iconv_close(to);
  iconv_t from = iconv_open(kIconvTextCharset, aName.c_str());
  if (from == IconvNoHandle()) return false;
  iconv_close(from);
  return true;
}

}  // namespace

std::string CLocaleCharsetName() {
  std::string r = CodesetOfLocale("C");
  // Only a failed allocation leaves the C locale without an object.
  return r.empty() ? std::string("US-ASCII") : r;
}

std::string DetectLocaleCharsetName() {
  // The charset is the codeset of the locale in effect, as the C library gives it to every program
  // started in this environment (a daemon under an init system or cron included): the locale that
  // LC_ALL, LC_CTYPE or LANG selects, the C locale when that one is not available. A locale name
  // is no charset name ("C", "POSIX", "en_US"), and the text after its "." may name the charset
  // of a locale that the system does not have; only the C library knows the codeset in effect.
  //
  // LANGUAGE is not looked at: it lists the languages of messages ("de:en"), the C library never
  // takes the character set from it.
  //
  // MM_CHARSET keeps its place as the last resort: when no locale variable selects a locale it
  // names the charset (a locale name with a "." gives the text after it), so a daemon without a
  // locale can still be given one. A name that iconv cannot convert with is ignored, as is the
  // codeset of a locale whose charmap iconv lacks: the C locale's codeset is used, so that every
  // command works in any environment.
  if (EnvNotEmpty("LC_ALL") || EnvNotEmpty("LC_CTYPE") || EnvNotEmpty("LANG")) {
    const std::string codeset = CodesetOfLocale("");
    if (IconvKnows(codeset)) return codeset;
    return CLocaleCharsetName();
  }
  std::string name = GetEnvVar("MM_CHARSET");
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(0, dot + 1);
  if (IconvKnows(name)) return name;
  return CLocaleCharsetName();
}

const std::string& LocaleCharsetName() { return LocaleNames().Locale; }
const std::string& ConsoleCharsetName() { return LocaleNames().Console; }
void InitLocaleCharset() { LocaleNames().Set(); }

std::unique_ptr<TCharsetsCodeList> CreateCharsetsCodeList() { return nullptr; }

// ---- Plain conversion --------------------------------------------------------------------------

UStr PlainBytesToUnicode(const char* aBuf, std::size_t aLen) {
  UStr r(aLen, u'\0');
  for (std::size_t i = 0; i < aLen; ++i) r[i] = static_cast<UChar>(static_cast<unsigned char>(aBuf[i]));
  return r;
}

std::string PlainUnicodeToBytes(UView aText) {
  std::string r(aText.size(), '?');
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] <= 0xFF) r[i] = static_cast<char>(static_cast<unsigned char>(aText[i]));
  }
  return r;
}

// ---- iconv layer -------------------------------------------------------------------------------

int IconvUnicodeToBytesCap(iconv_t aHandle, UView aText, std::string& aBytes,
                           std::size_t aFirstCapacity) {
  if (aHandle == IconvNoHandle()) {
    aBytes = PlainUnicodeToBytes(aText);
    return 0;
  }
  aBytes.clear();
  std::string in = TextToLeBytes(aText);
  // Worst case at once: 6 output bytes per input byte.
  std::string out(aFirstCapacity != 0 ? aFirstCapacity : 6 * in.size() + 6, '\0');
  char* inp = in.data();
  size_t inLeft = in.size();
  std::size_t produced = 0;
  auto grow = [&](std::size_t newSize) { out.resize(newSize); };
  // Writes the sequence that returns a stateful charset to its initial state; a full buffer grows.
  auto flush = [&]() -> bool {
    for (;;) {
      int err = 0;
      if (IconvStep(aHandle, nullptr, nullptr, out, produced, err)) return true;
      if (err != E2BIG) return false;
      grow(6 * inLeft + out.size() + 6);
    }
  };
  IconvReset(aHandle);
  while (inLeft > 0) {
    int err = 0;
    if (IconvStep(aHandle, &inp, &inLeft, out, produced, err)) break;
    if (err == E2BIG) {
      grow(6 * inLeft + out.size() + 6);
    } else if (err == EILSEQ || err == EINVAL) {
      // A character that the charset cannot represent becomes "?" and one unit of input is
      // skipped. A lone high surrogate at the very end (EINVAL: incomplete input) is treated the
      // same way, rather than failing the whole text for one broken character. In a stateful
      // charset (ISO-2022-*) the "?" must be an ASCII byte, so the output returns to the initial
      // state first.
      if (!flush()) return -1;
      if (produced >= out.size()) grow(6 * inLeft + out.size() + 6);
      out[produced++] = '?';
      const size_t skip = inLeft < 2 ? inLeft : 2;
      inp += skip;
      inLeft -= skip;
    } else {
      return -1;
    }
  }
  // At the end of the input: the closing shift sequence of stateful charsets.
  if (!flush()) return -1;
  out.resize(produced);
  aBytes = std::move(out);
  return 0;
}

int IconvBufToUnicodeCap(iconv_t aHandle, const char* aBuf, std::size_t aLen, UStr& aText,
                         std::size_t aFirstCapacity) {
  if (aHandle == IconvNoHandle()) {
    aText = PlainBytesToUnicode(aBuf, aLen);
    return 0;
  }
  aText.clear();
  if (aLen == 0) return 0;
  // Output capacity in units; worst case at once: 3 units per input byte.
  std::size_t capUnits = aFirstCapacity != 0 ? aFirstCapacity : 3 * aLen + 5;
  std::string out(2 * capUnits, '\0');
  // iconv takes a non-const input pointer but does not write through it.
  char* inp = const_cast<char*>(aBuf);
  size_t inLeft = aLen;
  std::size_t produced = 0;
  IconvReset(aHandle);
  while (inLeft > 0) {
    int err = 0;
    if (IconvStep(aHandle, &inp, &inLeft, out, produced, err)) break;
    if (err != E2BIG) return err != 0 ? err : EILSEQ;
    capUnits = 3 * inLeft + capUnits + 5;
    out.resize(2 * capUnits);
  }
  for (;;) {
    int err = 0;
    if (IconvStep(aHandle, nullptr, nullptr, out, produced, err)) break;
    if (err != E2BIG) return err != 0 ? err : EILSEQ;
    capUnits += 5;
    out.resize(2 * capUnits);
  }
  aText = LeBytesToText(out.data(), produced);
  return 0;
}

int IconvUnicodeToBytes(iconv_t aHandle, UView aText, std::string& aBytes) {
  return IconvUnicodeToBytesCap(aHandle, aText, aBytes, 0);
}

int IconvBufToUnicode(iconv_t aHandle, const char* aBuf, std::ptrdiff_t aLen, UStr& aText) {
  if (aBuf == nullptr || aLen <= 0) {
    aText.clear();
    return 0;
  }
  return IconvBufToUnicodeCap(aHandle, aBuf, static_cast<std::size_t>(aLen), aText, 0);
}

int IconvBytesToUnicode(iconv_t aHandle, std::string_view aBytes, UStr& aText) {
  return IconvBufToUnicode(aHandle, aBytes.data(), static_cast<std::ptrdiff_t>(aBytes.size()), aText);
}

int UnicodeToCharset(UView aText, std::string& aBytes, const std::string& aCharsetName) {
  aBytes.clear();
  if (aText.empty()) return 0;
  iconv_t cd = iconv_open(aCharsetName.c_str(), kIconvTextCharset);
  if (cd == IconvNoHandle()) {
    const int err = errno;
    aBytes = PlainUnicodeToBytes(aText);
    return err != 0 ? err : EINVAL;
  }
  const int r = IconvUnicodeToBytes(cd, aText, aBytes);
  iconv_close(cd);
  return r;
}

int BufCharsetToUnicode(const char* aBuf, std::ptrdiff_t aLen, UStr& aText,
                        const std::string& aCharsetName) {
  aText.clear();
  if (aBuf == nullptr || aLen <= 0) return 0;
  iconv_t cd = iconv_open(kIconvTextCharset, aCharsetName.c_str());
  if (cd == IconvNoHandle()) {
    const int err = errno;
    aText = PlainBytesToUnicode(aBuf, static_cast<std::size_t>(aLen));
    return err != 0 ? err : EINVAL;
  }
  const int r = IconvBufToUnicode(cd, aBuf, aLen, aText);
  iconv_close(cd);
  return r;
}

int CharsetToUnicode(std::string_view aBytes, UStr& aText, const std::string& aCharsetName) {
  return BufCharsetToUnicode(aBytes.data(), static_cast<std::ptrdiff_t>(aBytes.size()), aText,
                             aCharsetName);
}

// ---- Charset routines --------------------------------------------------------------------------

namespace {

std::string ToCharsetOrPlain(UView aText, const std::string& aCharset) {
  std::string r;
  if (UnicodeToCharset(aText, r, aCharset) != 0) r = PlainUnicodeToBytes(aText);
  return r;
}

UStr FromCharsetOrPlain(const char* aBuf, std::ptrdiff_t aLen, const std::string& aCharset) {
  if (aBuf == nullptr || aLen <= 0) return UStr();
  UStr r;
  if (BufCharsetToUnicode(aBuf, aLen, r, aCharset) != 0) {
    r = PlainBytesToUnicode(aBuf, static_cast<std::size_t>(aLen));
  }
  return r;
}

}  // namespace

// In the C locale the C library gives the bytes above 0x7F no meaning, and programs pass them on
// unchanged. The locale routines do the same there (the plain conversion, every byte one unit
// 0..255): a file name, an argument or a directory taken from the system goes back to it byte for
// byte, and a message that quotes it shows it as it was given. ASCII through iconv would turn
// those bytes into "?" on the way back and name another file.
std::string UnicodeToOemA(UView aText) {
  if (LocaleNames().PassBytes) return PlainUnicodeToBytes(aText);
  return ToCharsetOrPlain(aText, ConsoleCharsetName());
}

std::string UnicodeToAnsiDefault(UView aText) {
  if (LocaleNames().PassBytes) return PlainUnicodeToBytes(aText);
  return ToCharsetOrPlain(aText, LocaleCharsetName());
}

UStr AnsiToUnicodeDefault(std::string_view aBytes) {
  if (LocaleNames().PassBytes) return PlainBytesToUnicode(aBytes.data(), aBytes.size());
  return FromCharsetOrPlain(aBytes.data(), static_cast<std::ptrdiff_t>(aBytes.size()),
                            LocaleCharsetName());
}

UStr Utf8AToStr(std::string_view aUtf8) {
  return FromCharsetOrPlain(aUtf8.data(), static_cast<std::ptrdiff_t>(aUtf8.size()), "UTF-8");
}

UStr Utf8BufToStr(const char* aBuf, std::ptrdiff_t aCount) {
  return FromCharsetOrPlain(aBuf, aCount, "UTF-8");
}

std::string UnicodeToUtf8A(UView aText) { return ToCharsetOrPlain(aText, "UTF-8"); }

// ---- Unix body of the charset converter --------------------------------------------------------

bool TAnsiUnicodeConverter::PlatformSelect() {
  // A name with a NUL inside cannot be handed to iconv whole; it is no charset name.
  if (f_CharsetNameA.find('\0') != std::string::npos) return false;
  f_IconvToUnicode = iconv_open(kIconvTextCharset, f_CharsetNameA.c_str());
  f_IconvFromUnicode = iconv_open(f_CharsetNameA.c_str(), kIconvTextCharset);
  if (f_IconvToUnicode == IconvNoHandle() || f_IconvFromUnicode == IconvNoHandle()) {
    Close();
    return false;
  }
  f_IconvOpen = true;
  return true;
}

void TAnsiUnicodeConverter::Close() noexcept {
  if (f_IconvToUnicode != IconvNoHandle()) {
    iconv_close(f_IconvToUnicode);
    f_IconvToUnicode = IconvNoHandle();
  }
  if (f_IconvFromUnicode != IconvNoHandle()) {
    iconv_close(f_IconvFromUnicode);
    f_IconvFromUnicode = IconvNoHandle();
  }
  f_IconvOpen = false;
}

UStr TAnsiUnicodeConverter::PlatformToUnicode(const char* aBuf, std::size_t aLen) {
  // A failed conversion (invalid or incomplete bytes) falls back to the plain conversion, as the
  // system's charset routines do.
  UStr r;
  if (!f_IconvOpen ||
      IconvBufToUnicode(f_IconvToUnicode, aBuf, static_cast<std::ptrdiff_t>(aLen), r) != 0) {
    r = PlainBytesToUnicode(aBuf, aLen);
  }
  return r;
}

std::string TAnsiUnicodeConverter::PlatformToAnsi(UView aText) {
  std::string r;
  if (!f_IconvOpen || IconvUnicodeToBytes(f_IconvFromUnicode, aText, r) != 0) r.clear();
  return r;
}
