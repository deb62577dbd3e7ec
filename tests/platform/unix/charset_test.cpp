// Unix text conversions: environment lookup, locale charset, the iconv layer and its fallbacks.
#include <gtest/gtest.h>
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

TEST(UnixEnv, LocaleCharsetFromEnvironment) {
  struct Case {
    std::optional<std::string> lang, language, mmCharset;
    std::string expected;
  };
  const std::optional<std::string> unset;
  const Case cases[] = {
      {unset, unset, unset, "UTF-8"},
      {"de_DE.ISO8859-1", unset, unset, "ISO8859-1"},
      {"en_US.UTF-8", "xx.KOI8-R", "CP1251", "UTF-8"},
      {"C", unset, unset, "C"},
      {"", "en_US:en", unset, "en_US:en"},
      {unset, unset, "KOI8-R", "KOI8-R"},
      {"", "", "ru_RU.CP1251", "CP1251"},
      {"de_DE.UTF-8@euro", unset, unset, "UTF-8@euro"},
      {"a.b.c", unset, unset, "b.c"},
      {"en_US.", unset, unset, "UTF-8"},
  };
  for (const Case& k : cases) {
    EnvGuard guard({"LANG", "LANGUAGE", "MM_CHARSET"});
    guard.Set("LANG", k.lang);
    guard.Set("LANGUAGE", k.language);
    guard.Set("MM_CHARSET", k.mmCharset);
    EXPECT_EQ(DetectLocaleCharsetName(), k.expected) << k.lang.value_or("(unset)");
    InitLocaleCharset();
    EXPECT_EQ(LocaleCharsetName(), k.expected);
    EXPECT_EQ(ConsoleCharsetName(), k.expected);
  }
}

TEST(UnixCharset, RoutinesFollowTheLocaleCharset) {
  EnvGuard guard({"LANG", "LANGUAGE", "MM_CHARSET"});
  const UStr text = u"a\u00E9\u0416\u20AC";
  guard.Set("LANG", "ru_RU.KOI8-R");
  InitLocaleCharset();
  EXPECT_EQ(UnicodeToAnsiDefault(text), "a?\xF6?");
  EXPECT_EQ(UnicodeToOemA(text), "a?\xF6?");
  EXPECT_EQ(AnsiToUnicodeDefault("a\xF6"), u"a\u0416");
  guard.Set("LANG", "de_DE.ISO-8859-15");
  InitLocaleCharset();
  EXPECT_EQ(UnicodeToAnsiDefault(text), "a\xE9?\xA4");
  // LANG=C: iconv does not know the name, so the plain conversion is used.
  guard.Set("LANG", "C");
  InitLocaleCharset();
  EXPECT_EQ(UnicodeToOemA(text), "a\xE9??");
  EXPECT_EQ(AnsiToUnicodeDefault("a\xE9\xF6"), u"a\u00E9\u00F6");
  guard.Set("LANG", std::nullopt);
  InitLocaleCharset();
  EXPECT_EQ(UnicodeToOemA(text), "a\xC3\xA9\xD0\x96\xE2\x82\xAC");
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
