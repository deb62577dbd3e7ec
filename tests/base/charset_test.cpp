// Charset converter: selection, raw mode, errors and agreement with the iconv command.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/charset.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"

namespace {

// Runs the iconv command on aInput; returns its exit status and leaves its output in aOutput.
int RunIconvCommand(const std::string& aFrom, const std::string& aTo, const std::string& aInput,
                    std::string& aOutput, bool aOmitInvalid = false) {
  std::vector<std::string> argv = {"iconv", "-f", aFrom, "-t", aTo};
  if (aOmitInvalid) argv.insert(argv.begin() + 1, "-c");
  testsupport::TRunOptions options;
  options.input = aInput;
  const ProgramRun run = testsupport::RunProgram(argv, options);
  aOutput = run.out;
  return run.code;
}

UStr FromLe(const std::string& b) {
  UStr r;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    r.push_back(static_cast<UChar>(static_cast<unsigned char>(b[i]) |
                                   (static_cast<unsigned char>(b[i + 1]) << 8)));
  }
  return r;
}

UStr Widen(std::string_view b) {
  UStr r;
  for (char c : b) r.push_back(static_cast<UChar>(static_cast<unsigned char>(c)));
  return r;
}

std::string Message(const std::exception& e) { return e.what(); }

}  // namespace

TEST(CharsetConverter, NewConverterHasNoSelection) {
  TAnsiUnicodeConverter c;
  EXPECT_TRUE(c.CharsetName().empty());
  EXPECT_TRUE(c.CharsetNameA().empty());
  EXPECT_EQ(c.CodePage(), -1);
  EXPECT_FALSE(c.IsBin());
}

TEST(CharsetConverter, SelectionTrimsAndUpperCases) {
  struct Case {
    UStr input;
    UStr name;
    bool bin;
  };
  const Case cases[] = {
      {u" bin ", u"BIN", true},
      {u"\tBiN\u3000", u"BIN", true},
      {u"utf-8 ", u"UTF-8", false},
      {u"koi8-r", u"KOI8-R", false},
      {u"\u00A0cp1251\u0085", u"CP1251", false},
      {UStr(u"\u0000iso-8859-2\u0020", 12), u"ISO-8859-2", false},
  };
  for (const Case& k : cases) {
    TAnsiUnicodeConverter c;
    c.SetCharsetName(k.input);
    EXPECT_EQ(c.CharsetName(), k.name) << UToUtf8(k.input);
    EXPECT_EQ(c.CharsetNameA(), UToUtf8(k.name));
    EXPECT_EQ(c.IsBin(), k.bin);
  }
}

TEST(CharsetConverter, RawModeRoundTripsAllBytes) {
  TAnsiUnicodeConverter c;
  c.SetCharsetName(u"BIN");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const UStr text = c.AnsiToUnicode(all);
  ASSERT_EQ(text.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(text[static_cast<std::size_t>(i)], static_cast<UChar>(i));
  EXPECT_EQ(c.UnicodeToAnsi(text), all);
  // Units above 0xFF keep their low eight bits.
  EXPECT_EQ(c.UnicodeToAnsi(u"\u0141\uFFFF\u0100"), std::string("\x41\xFF\x00", 3));
}

TEST(CharsetConverter, RealCharsetAfterBinSwitchesRawModeOff) {
  TAnsiUnicodeConverter c;
  c.SetCharsetName(u"bin");
  ASSERT_TRUE(c.IsBin());
  c.SetCharsetName(u"UTF-8");
  EXPECT_FALSE(c.IsBin());
  EXPECT_EQ(c.CharsetName(), u"UTF-8");
  EXPECT_EQ(c.AnsiToUnicode("\xC3\xA9"), u"\u00E9");
  EXPECT_EQ(c.UnicodeToAnsi(u"\u0416"), "\xD0\x96");
}

TEST(CharsetConverter, UnknownNameRaisesWithNameAsPassedAndClearsSelection) {
  const UStr bad[] = {u" nosuch-charset ", u"", u"   ", u"C", UStr(u"UTF-8\u0000X", 7)};
  for (const UStr& name : bad) {
    TAnsiUnicodeConverter c;
    c.SetCharsetName(u"KOI8-R");
    try {
      c.SetCharsetName(name);
      ADD_FAILURE() << "accepted " << UToUtf8(name);
    } catch (const EAnsiUnicodeConverterInvalidCharsetName& e) {
      EXPECT_EQ(e.Message(), u"Invalid or unknown charset name: " + name);
    }
    EXPECT_TRUE(c.CharsetName().empty());
    EXPECT_FALSE(c.IsBin());
    EXPECT_EQ(c.CodePage(), -1);
    // Without a selection the converter uses the system default.
    EXPECT_EQ(c.AnsiToUnicode("a\xD0\x96"), AnsiToUnicodeDefault("a\xD0\x96"));
    EXPECT_EQ(c.UnicodeToAnsi(u"a\u0416"), UnicodeToAnsiDefault(u"a\u0416"));
  }
}

TEST(CharsetConverter, ExceptionMessageIsUtf8InWhat) {
  TAnsiUnicodeConverter c;
  try {
    c.SetCharsetName(u"\u0416x");
    FAIL();
  } catch (const EAnsiUnicodeConverterError& e) {
    EXPECT_EQ(Message(e), "Invalid or unknown charset name: \xD0\x96x");
  }
}

TEST(CharsetConverter, DefaultConversionWithoutSelection) {
  TAnsiUnicodeConverter c;
  const UStr text = u"abc \u00E9\u0416";
  EXPECT_EQ(c.UnicodeToAnsi(text), UnicodeToAnsiDefault(text));
  EXPECT_EQ(c.AnsiToUnicode(UnicodeToAnsiDefault(text)), AnsiToUnicodeDefault(UnicodeToAnsiDefault(text)));
}

TEST(CharsetConverter, EmptyInputGivesEmptyOutput) {
  for (const char16_t* name : {u"BIN", u"UTF-8", u"CP1251"}) {
    TAnsiUnicodeConverter c;
    c.SetCharsetName(name);
    EXPECT_TRUE(c.AnsiToUnicode("").empty());
    EXPECT_TRUE(c.AnsiBufToUnicode("abc", 0).empty());
    EXPECT_TRUE(c.AnsiBufToUnicode("abc", -5).empty());
    EXPECT_TRUE(c.UnicodeToAnsi(u"").empty());
  }
  TAnsiUnicodeConverter c;
  EXPECT_EQ(c.AnsiBufToUnicode("abc", 2), u"ab");
}

TEST(CharsetConverter, CodeListIsIgnoredOnUnix) {
  EXPECT_EQ(CreateCharsetsCodeList(), nullptr);
  TAnsiUnicodeConverter c;
  c.SetCharsetsCodeList(nullptr);
  const TCharsetsCodeList empty;
  c.SetCharsetsCodeList(&empty);
  c.SetCharsetName(u"koi8-r");
  EXPECT_EQ(c.CharsetName(), u"KOI8-R");
}

TEST(CharsetConverter, CheckCharsetNamePrefixesParameterName) {
  EXPECT_NO_THROW(CheckCharsetName(u" utf-8", u"Charset", nullptr));
  EXPECT_NO_THROW(CheckCharsetName(u"bin", u"Charset", nullptr));
  try {
    CheckCharsetName(u"nosuch ", u"Charset", nullptr);
    FAIL();
  } catch (const EAnsiUnicodeConverterInvalidCharsetName& e) {
    EXPECT_EQ(e.Message(), u"Charset: Invalid or unknown charset name: nosuch ");
  }
  try {
    CheckCharsetName(u"nosuch", u"", nullptr);
    FAIL();
  } catch (const EAnsiUnicodeConverterInvalidCharsetName& e) {
    EXPECT_EQ(e.Message(), u"Invalid or unknown charset name: nosuch");
  }
}

// Characters that the charset cannot represent become "?", one per UTF-16 unit; a lone high
// surrogate at the end too.
TEST(CharsetConverter, UnrepresentableCharactersBecomeQuestionMarks) {
  TAnsiUnicodeConverter c;
  c.SetCharsetName(u"CP1251");
  EXPECT_EQ(c.UnicodeToAnsi(u"a\u4E2Db"), "a?b");
  EXPECT_EQ(c.UnicodeToAnsi(u"\U0001F600!"), "?" "?!");
  EXPECT_EQ(c.UnicodeToAnsi(UStr(u"x") + UChar(0xD83D)), "x?");
  EXPECT_EQ(c.UnicodeToAnsi(UStr(u"x") + UChar(0xDE00) + u"y"), "x?y");
  c.SetCharsetName(u"us-ascii");
  EXPECT_EQ(c.UnicodeToAnsi(u"a\u00DFb"), "a?b");
}

TEST(CharsetConverter, Utf8KeepsCharactersOutsideTheBasicPlane) {
  TAnsiUnicodeConverter c;
  c.SetCharsetName(u"UTF-8");
  const UStr text = u"\uFEFFa\U0001F600\u3000z";
  const std::string bytes = "\xEF\xBB\xBF" "a\xF0\x9F\x98\x80\xE3\x80\x80z";
  EXPECT_EQ(c.UnicodeToAnsi(text), bytes);
  EXPECT_EQ(c.AnsiToUnicode(bytes), text);
}

// Bytes that are not valid in the charset: the conversion falls back to the plain conversion
// (every byte one unit), as the system's charset routines do.
TEST(CharsetConverter, InvalidBytesFallBackToPlainConversion) {
  TAnsiUnicodeConverter c;
  c.SetCharsetName(u"UTF-8");
  EXPECT_EQ(c.AnsiToUnicode("a\xC3\xA9\xFF"), Widen("a\xC3\xA9\xFF"));
  EXPECT_EQ(c.AnsiToUnicode("a\xC3"), Widen("a\xC3"));  // cut short
  // The descriptor is usable again afterwards.
  EXPECT_EQ(c.AnsiToUnicode("a\xC3\xA9"), u"a\u00E9");
}

// A stateful charset: each conversion starts in the initial state and ends with the closing shift
// sequence, also when the descriptors are reused.
TEST(CharsetConverter, StatefulCharsetIsResetBetweenConversions) {
  VAQ_REQUIRE_TOOL("iconv");
  TAnsiUnicodeConverter c;
  c.SetCharsetName(u"ISO-2022-JP");
  const UStr text = u"a\u65E5\u672Cb\u65E5";
  std::string expected;
  ASSERT_EQ(RunIconvCommand("UTF-8", "ISO-2022-JP", UToUtf8(text), expected), 0);
  EXPECT_EQ(c.UnicodeToAnsi(text), expected);
  EXPECT_EQ(c.UnicodeToAnsi(text), expected);
  EXPECT_EQ(c.AnsiToUnicode(expected), text);
  // A failed conversion in the middle of a shift leaves no state behind.
  EXPECT_EQ(c.AnsiToUnicode(std::string("\x1B$B\x46", 4)), Widen(std::string("\x1B$B\x46", 4)));
  EXPECT_EQ(c.AnsiToUnicode("ab"), u"ab");
}

// Agreement with the iconv command, both ways, for every byte of the charset.
TEST(CharsetConverter, AgreesWithIconvCommand) {
  VAQ_REQUIRE_TOOL("iconv");
  const UStr sample =
      u"Съешь же ещё этих мягких французских булок, да выпей чаю. Ёё № "
      u"Příliš žluťoučký kůň úpěl ďábelské ódy. Łódź ŚŻŹ ąę \u00A0\u2116\u20AC";
  for (const char* cs : {"CP1251", "KOI8-R", "ISO-8859-2"}) {
    SCOPED_TRACE(cs);
    TAnsiUnicodeConverter c;
    c.SetCharsetName(Utf8ToU(cs));

    // Every single byte except LF, one per line: the command leaves a line empty when the byte
    // is not valid in the charset.
    std::string lines;
    for (int b = 0; b < 256; ++b) {
      if (b == '\n') continue;
      lines.push_back(static_cast<char>(b));
      lines.push_back('\n');
    }
    std::string out;
    RunIconvCommand(cs, "UTF-16LE", lines, out, true);
    const UStr decoded = FromLe(out);
    std::string validBytes;
    UStr expectedText;
    std::size_t pos = 0;
    for (int b = 0; b < 256; ++b) {
      if (b == '\n') continue;
      const std::size_t nl = decoded.find(u'\n', pos);
      ASSERT_NE(nl, UStr::npos);
      const UStr one = decoded.substr(pos, nl - pos);
      pos = nl + 1;
      if (one.empty()) {
        // Not valid in the charset.
        EXPECT_EQ(c.AnsiToUnicode(std::string(1, static_cast<char>(b))), Widen(std::string(1, static_cast<char>(b))));
        continue;
      }
      validBytes.push_back(static_cast<char>(b));
      expectedText += one;
    }
    EXPECT_GE(validBytes.size(), 250u);
    // Bytes to text.
    EXPECT_EQ(c.AnsiToUnicode(validBytes), expectedText);
    // Text to bytes, against the command.
    std::string back;
    ASSERT_EQ(RunIconvCommand("UTF-8", cs, UToUtf8(expectedText), back), 0);
    EXPECT_EQ(back, validBytes);
    EXPECT_EQ(c.UnicodeToAnsi(expectedText), validBytes);

    // A mixed sample: the command with -c drops what the charset lacks; the converter writes "?"
    // there, so compare the representable part of the sample.
    UStr representable;
    for (UChar ch : sample) {
      if (expectedText.find(ch) != UStr::npos || ch < 0x80) representable.push_back(ch);
    }
    std::string sampleBytes;
    ASSERT_EQ(RunIconvCommand("UTF-8", cs, UToUtf8(representable), sampleBytes), 0);
    EXPECT_EQ(c.UnicodeToAnsi(representable), sampleBytes);
    EXPECT_EQ(c.AnsiToUnicode(sampleBytes), representable);
    std::string sampleBack;
    ASSERT_EQ(RunIconvCommand(cs, "UTF-8", sampleBytes, sampleBack), 0);
    EXPECT_EQ(Utf8ToU(sampleBack), representable);
  }
}

TEST(CharsetConverter, LargeTextRoundTrip) {
  TAnsiUnicodeConverter c;
  c.SetCharsetName(u"KOI8-R");
  UStr text;
  for (int i = 0; i < 100 * 1024; ++i) text.push_back(static_cast<UChar>(i % 3 == 0 ? u'a' + i % 26 : 0x0410 + i % 64));
  const std::string bytes = c.UnicodeToAnsi(text);
  EXPECT_EQ(bytes.size(), text.size());
  EXPECT_EQ(c.AnsiToUnicode(bytes), text);
}
