// Unix text conversions: environment lookup, locale charset, the iconv layer and its fallbacks.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/unix/charset.hpp"

namespace {

// Sets or removes environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::string> names) : fNames(std::move(names)) {
    for (const std::string& n : fNames) {
      const char* v = getenv(n.c_str());
      fSaved.push_back(v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (std::size_t i = 0; i < fNames.size(); ++i) {
      if (fSaved[i]) {
        setenv(fNames[i].c_str(), fSaved[i]->c_str(), 1);
      } else {
        unsetenv(fNames[i].c_str());
      }
    }
    InitLocaleCharset();
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::string> fNames;
  std::vector<std::optional<std::string>> fSaved;
};

// Replaces the whole process environment for one test.
class EnvironSwap {
 public:
  explicit EnvironSwap(std::vector<std::string> entries) : fEntries(std::move(entries)) {
    for (std::string& e : fEntries) fPtrs.push_back(e.data());
    fPtrs.push_back(nullptr);
    fOld = environ;
    environ = fPtrs.data();
  }
  ~EnvironSwap() { environ = fOld; }

 private:
  std::vector<std::string> fEntries;
  std::vector<char*> fPtrs;
  char** fOld;
};

UStr Widen(std::string_view b) {
  UStr r;
  for (char c : b) r.push_back(static_cast<UChar>(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

TEST(UnixEnv, GetEnvVarIgnoresCaseAndKeepsEnvironmentOrder) {
  const std::string longValue(300, 'v');
  EnvironSwap env({"NOEQUALSIGN", "lang=x", "LANG=y", "Empty=", "A=b=c", "LONG=" + longValue,
                   std::string(260, 'N') + "=z"});
  EXPECT_EQ(GetEnvVar("LANG"), "x");
  EXPECT_EQ(GetEnvVar("Lang"), "x");
  EXPECT_EQ(GetEnvVar("NOEQUALSIGN"), "");
  EXPECT_EQ(GetEnvVar("EMPTY"), "");
  EXPECT_EQ(GetEnvVar("a"), "b=c");
  EXPECT_EQ(GetEnvVar("MISSING"), "");
  // Only the first 255 bytes of an entry are read: "LONG=" and 250 bytes of the value.
  EXPECT_EQ(GetEnvVar("LONG"), std::string(250, 'v'));
  // A name longer than that has no "=" within the bytes read.
  EXPECT_EQ(GetEnvVar(std::string(260, 'N')), "");
}

// The codeset that the C library gives the C and POSIX locales.
const std::string kCCodeset = "ANSI_X3.4-1968";

// Whether the C library has a locale (a fresh system has only C, C.UTF-8 and POSIX).
bool LocaleInstalled(const char* name) {
  locale_t loc = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  freelocale(loc);
  return true;
}

const std::vector<std::string> kLocaleVars = {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE",
                                              "MM_CHARSET"};

TEST(UnixEnv, LocaleCharsetIsTheCodesetOfTheLocaleInEffect) {
  struct Case {
    std::optional<std::string> lcAll, lcCtype, lang, language, mmCharset;
    std::string expected;
  };
  const std::optional<std::string> unset;
  const std::string enUS = LocaleInstalled("en_US") ? "ISO-8859-1" : kCCodeset;
  const std::string enUSUtf8 = LocaleInstalled("en_US.UTF-8") ? "UTF-8" : kCCodeset;
  const Case cases[] = {
      {unset, unset, unset, unset, unset, kCCodeset},
      {unset, unset, "C", unset, unset, kCCodeset},
      {unset, unset, "POSIX", unset, unset, kCCodeset},
      {unset, unset, "", unset, unset, kCCodeset},
      {unset, unset, "en_US", unset, unset, enUS},
      {unset, unset, "en_US.UTF-8", unset, unset, enUSUtf8},
      {unset, unset, "C.UTF-8", unset, unset, "UTF-8"},
      {unset, unset, "C.utf8", unset, unset, "UTF-8"},
      // A locale that is not installed: the C library takes the C locale.
      {unset, unset, "xx_YY.KOI8-R", unset, unset, kCCodeset},
      {unset, "xx_YY.UTF-8", "C.UTF-8", unset, unset, kCCodeset},
      // LC_ALL before LC_CTYPE before LANG; an empty one counts as unset.
      {"C", unset, "C.UTF-8", unset, unset, kCCodeset},
      {"C.UTF-8", "C", "C", unset, unset, "UTF-8"},
      {unset, "C.UTF-8", "C", unset, unset, "UTF-8"},
      {"", "C.UTF-8", "C", unset, unset, "UTF-8"},
      {"POSIX", unset, unset, unset, unset, kCCodeset},
      // LANGUAGE lists message languages; it names no charset.
      {unset, unset, unset, "C.UTF-8", unset, kCCodeset},
      {unset, unset, "", "en_US:en", unset, kCCodeset},
      // MM_CHARSET names the charset when no locale variable selects a locale.
      {unset, unset, unset, unset, "KOI8-R", "KOI8-R"},
      {unset, unset, "", "de:en", "ru_RU.CP1251", "CP1251"},
      {unset, unset, "C.UTF-8", unset, "KOI8-R", "UTF-8"},
      {unset, unset, "C", unset, "KOI8-R", kCCodeset},
      {unset, unset, "xx_YY.UTF-8", unset, "KOI8-R", kCCodeset},
      {unset, unset, unset, unset, "NO-SUCH-CHARSET", kCCodeset},
      {unset, unset, unset, unset, "en_US.", kCCodeset},
  };
  for (const Case& k : cases) {
    EnvGuard guard(kLocaleVars);
    guard.Set("LC_ALL", k.lcAll);
    guard.Set("LC_CTYPE", k.lcCtype);
    guard.Set("LANG", k.lang);
    guard.Set("LANGUAGE", k.language);
    guard.Set("MM_CHARSET", k.mmCharset);
    const std::string where = "LC_ALL=" + k.lcAll.value_or("(unset)") +
                              " LC_CTYPE=" + k.lcCtype.value_or("(unset)") +
                              " LANG=" + k.lang.value_or("(unset)") +
                              " LANGUAGE=" + k.language.value_or("(unset)") +
                              " MM_CHARSET=" + k.mmCharset.value_or("(unset)");
    EXPECT_EQ(DetectLocaleCharsetName(), k.expected) << where;
    InitLocaleCharset();
    EXPECT_EQ(LocaleCharsetName(), k.expected) << where;
    EXPECT_EQ(ConsoleCharsetName(), k.expected) << where;
    // Whatever the name, the converter takes it and writes with it.
    TAnsiUnicodeConverter conv;
    EXPECT_NO_THROW(conv.SetCharsetName(Utf8ToU(ConsoleCharsetName()))) << where;
    EXPECT_EQ(conv.UnicodeToAnsi(u"help"), "help") << where;
  }
}

// Detection asks the C library without touching the process-wide locale.
TEST(UnixEnv, LocaleCharsetLeavesTheProcessLocale) {
  EnvGuard guard(kLocaleVars);
  guard.Set("LC_ALL", std::nullopt);
  guard.Set("LC_CTYPE", std::nullopt);
  guard.Set("LANG", "C.UTF-8");
  const std::string before = setlocale(LC_ALL, nullptr);
  EXPECT_EQ(DetectLocaleCharsetName(), "UTF-8");
  EXPECT_EQ(setlocale(LC_ALL, nullptr), before);
  EXPECT_EQ(std::string(nl_langinfo(CODESET)), kCCodeset);
}

TEST(UnixCharset, RoutinesFollowTheLocaleCharset) {
  EnvGuard guard(kLocaleVars);
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"}) guard.Set(name, std::nullopt);
  const UStr text = u"a\u00E9\u0416\u20AC";
  guard.Set("MM_CHARSET", "KOI8-R");
  InitLocaleCharset();
  EXPECT_EQ(UnicodeToAnsiDefault(text), "a?\xF6?");
  EXPECT_EQ(UnicodeToOemA(text), "a?\xF6?");
  EXPECT_EQ(AnsiToUnicodeDefault("a\xF6"), u"a\u0416");
  guard.Set("MM_CHARSET", "ISO-8859-15");
  InitLocaleCharset();
  EXPECT_EQ(UnicodeToAnsiDefault(text), "a\xE9?\xA4");
  guard.Set("MM_CHARSET", std::nullopt);
  guard.Set("LANG", "C.UTF-8");
  InitLocaleCharset();
  EXPECT_EQ(UnicodeToOemA(text), "a\xC3\xA9\xD0\x96\xE2\x82\xAC");
}

// In the C and POSIX locales the C library gives bytes above 0x7F no meaning. Names that come
// from the system (arguments, directories, environment) pass through the locale routines byte for
// byte, so they reach the system again unchanged; every byte is one unit 0..255.
TEST(UnixCharset, CLocaleRoutinesPassBytesThrough) {
  for (const char* lang : {"C", "POSIX", "", "xx_YY.UTF-8"}) {
    EnvGuard guard(kLocaleVars);
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANGUAGE", "MM_CHARSET"}) {
      guard.Set(name, std::nullopt);
    }
    guard.Set("LANG", std::string(lang));
    InitLocaleCharset();
    const std::string name = "/tmp/Z\xC3\xBCrich-\xFF\x80.cfg";
    const UStr text = AnsiToUnicodeDefault(name);
    EXPECT_EQ(text, Widen(name)) << lang;
    EXPECT_EQ(UnicodeToAnsiDefault(text), name) << lang;
    EXPECT_EQ(UnicodeToOemA(text), name) << lang;
    EXPECT_EQ(UnicodeToAnsiDefault(u"a\u0416"), "a?") << lang;
  }
}

TEST(UnixCharset, UnrepresentableCharacterBecomesQuestionMark) {
  std::string out;
  EXPECT_EQ(UnicodeToCharset(u"a\u00DFb", out, "US-ASCII"), 0);
  EXPECT_EQ(out, "a?b");
}

TEST(UnixCharset, InvalidBytesReturnErrorAndRoutinesFallBack) {
  UStr text;
  EXPECT_EQ(CharsetToUnicode("a\xFF", text, "UTF-8"), EILSEQ);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(CharsetToUnicode("a\xE2\x82", text, "UTF-8"), EINVAL);
  EXPECT_EQ(Utf8AToStr("a\xFF"), u"a\u00FF");
  EXPECT_EQ(Utf8BufToStr("a\xC3\xA9\xFF", 4), Widen("a\xC3\xA9\xFF"));
  EXPECT_EQ(Utf8BufToStr("a\xC3\xA9\xFF", 3), u"a\u00E9");
  EXPECT_EQ(Utf8BufToStr("abc", -1), u"");
}

TEST(UnixCharset, UnknownCharsetGivesPlainConversionAndErrorCode) {
  std::string bytes;
  EXPECT_NE(UnicodeToCharset(u"a\u00E9\u0416", bytes, "NO-SUCH-CHARSET"), 0);
  EXPECT_EQ(bytes, "a\xE9?");
  UStr text;
  EXPECT_NE(CharsetToUnicode("a\xE9", text, "NO-SUCH-CHARSET"), 0);
  EXPECT_EQ(text, u"a\u00E9");
}

TEST(UnixCharset, EmptyInputGivesEmptyResultAndZero) {
  std::string bytes = "old";
  EXPECT_EQ(UnicodeToCharset(u"", bytes, "NO-SUCH-CHARSET"), 0);
  EXPECT_TRUE(bytes.empty());
  UStr text = u"old";
  EXPECT_EQ(CharsetToUnicode("", text, "NO-SUCH-CHARSET"), 0);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(BufCharsetToUnicode("x", 0, text, "UTF-8"), 0);
  EXPECT_TRUE(text.empty());
}

TEST(UnixCharset, Utf8RoundTripAcrossPlanes) {
  const UStr text = u"\uFEFFa\u00E9\u0416\u65E5\U0001F600\U0010FFFDz";
  const std::string utf8 = UnicodeToUtf8A(text);
  EXPECT_EQ(utf8, UToUtf8(text));
  EXPECT_EQ(Utf8AToStr(utf8), text);
  // An unpaired surrogate cannot be written as UTF-8.
  EXPECT_EQ(UnicodeToUtf8A(UStr(u"a") + UChar(0xDC00) + u"b"), "a?b");
}

TEST(UnixCharset, NoHandleMakesThePlainConversion) {
  std::string bytes;
  EXPECT_EQ(IconvUnicodeToBytes(IconvNoHandle(), u"a\u00FF\u0100", bytes), 0);
  EXPECT_EQ(bytes, "a\xFF?");
  UStr text;
  EXPECT_EQ(IconvBytesToUnicode(IconvNoHandle(), "a\xFF", text), 0);
  EXPECT_EQ(text, u"a\u00FF");
}

// The output buffers are sized for the worst case; when a smaller one is given, the buffer grows
// and the result is the same as in one pass, the closing shift sequence included.
TEST(UnixCharset, OutputBufferGrowth) {
  const UStr text = u"ab\u65E5\u672C\u00E9\u4E2D\U0001F600x\u65E5";
  {
    iconv_t cd = iconv_open("ISO-2022-JP", kIconvTextCharset);
    ASSERT_NE(cd, IconvNoHandle());
    std::string once;
    ASSERT_EQ(IconvUnicodeToBytes(cd, text, once), 0);
    EXPECT_EQ(once.substr(once.size() - 3), "\x1B(B");  // back to ASCII at the end
    for (std::size_t cap = 1; cap <= once.size() + 2; ++cap) {
      std::string bytes;
      EXPECT_EQ(IconvUnicodeToBytesCap(cd, text, bytes, cap), 0);
      EXPECT_EQ(bytes, once) << cap;
    }
    iconv_close(cd);
  }
  {
    iconv_t cd = iconv_open(kIconvTextCharset, "UTF-8");
    ASSERT_NE(cd, IconvNoHandle());
    const std::string utf8 = UToUtf8(text);
    for (std::size_t cap = 1; cap <= text.size() + 2; ++cap) {
      UStr out;
      EXPECT_EQ(IconvBufToUnicodeCap(cd, utf8.data(), utf8.size(), out, cap), 0);
      EXPECT_EQ(out, text) << cap;
    }
    iconv_close(cd);
  }
}

TEST(UnixCharset, LargeInput) {
  std::string utf8;
  while (utf8.size() < 100 * 1024) utf8 += "abc \xD0\x96\xE6\x97\xA5\xF0\x9F\x98\x80 ";
  const UStr text = Utf8AToStr(utf8);
  EXPECT_EQ(text, Utf8ToU(utf8));
  EXPECT_EQ(UnicodeToUtf8A(text), utf8);
}

// In a stateful charset the "?" for an unrepresentable character is written in the initial
// (ASCII) state, so the bytes read back as that "?".
TEST(UnixCharset, QuestionMarkInStatefulCharsetIsAscii) {
  std::string bytes;
  ASSERT_EQ(UnicodeToCharset(u"\u65E5\u00E9\u672C", bytes, "ISO-2022-JP"), 0);
  EXPECT_EQ(bytes, "\x1B$BF|\x1B(B?\x1B$BK\\\x1B(B");
  UStr back;
  EXPECT_EQ(CharsetToUnicode(bytes, back, "ISO-2022-JP"), 0);
  EXPECT_EQ(back, u"\u65E5?\u672C");
}
