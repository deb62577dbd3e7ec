/*
 * Checks the text helpers in groups: integer parsers, decimal writers, UTF-8 decoding and lengths,
 * 16-bit trims and searches, ASCII and byte helpers, raw memory routines and two math functions.
 * Most tests run one table of cases through several functions at once, so the variants for byte
 * text, 16-bit text, zero-ended text and counted ranges are held to one behaviour. Outputs are
 * filled beforehand with sentinels or '#', so a test can see exactly which elements a call wrote
 * and that a failure left them alone. Some memory tests rely on the address sanitizer, or on a
 * page mapped with no access, to catch reads outside a range.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// ----- integer parsers -------------------------------------------------------------------------

struct ParseCase {
  std::string text;  // byte text; the 16-bit parsers get its Latin-1 widening
  // ok32 and v32 give the expected result of the four 32-bit parsers; v32 is compared only when
  // ok32 is true.
  bool ok32;
  int32_t v32;
  // ok64 and v64 do the same for the two 64-bit parsers, which accept values such as 2147483648
  // that the 32-bit ones refuse.
  bool ok64;
  int64_t v64;
};

// These rows fix the grammar. Any bytes up to 32 may lead, then at most one sign, then one or more
// ASCII digits and nothing after them. Leading zeros never cause overflow, and each width is
// checked exactly at its limits, so -2147483648 fits 32 bits but 2147483648 does not.
const ParseCase kParseCases[] = {
    {"0", true, 0, true, 0},
    {"-0", true, 0, true, 0},
    {"+12", true, 12, true, 12},
    {" +12", true, 12, true, 12},
    {"\t\r\n\x01 -7", true, -7, true, -7},  // every byte up to 32 is a blank
    {"2147483647", true, INT32_MAX, true, INT32_MAX},
    {"-2147483648", true, INT32_MIN, true, INT32_MIN},
    {"00000000002147483647", true, INT32_MAX, true, INT32_MAX},
    {"2147483648", false, 0, true, 2147483648LL},
    {"-2147483649", false, 0, true, -2147483649LL},
    {"2147483650", false, 0, true, 2147483650LL},
    {"21474836470", false, 0, true, 21474836470LL},
    {"9223372036854775807", false, 0, true, INT64_MAX},
    {"-9223372036854775808", false, 0, true, INT64_MIN},
    {"9223372036854775808", false, 0, false, 0},
    {"-9223372036854775809", false, 0, false, 0},
    {"99999999999999999999", false, 0, false, 0},
    {"12 ", false, 0, false, 0},
    {"1 2", false, 0, false, 0},
    {"+", false, 0, false, 0},
    {"-", false, 0, false, 0},
    {" -", false, 0, false, 0},
    {"", false, 0, false, 0},
    {"   ", false, 0, false, 0},
    {"--1", false, 0, false, 0},
    {"+-1", false, 0, false, 0},
    {"- 1", false, 0, false, 0},
    {"0x10", false, 0, false, 0},
    {"1e3", false, 0, false, 0},
    {"\xA0" "12", false, 0, false, 0},  // no-break space is not a blank here
};

TEST(TextParseTest, AllSixParsersShareOneGrammar) {
  // No case expects these sentinels, so a parser that writes its output on failure shows up when
  // the output is compared with them.
  constexpr int32_t kSentinel32 = 0x5A5A5A5A;
  constexpr int64_t kSentinel64 = 0x5A5A5A5A5A5A5A5ALL;
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    // Widening each byte to one 16-bit unit lets the same case drive the W parsers, so byte 0xA0
    // becomes U+00A0, which they must refuse as well.
    const UStr w = AnsiToUnicodeLatin1(c.text);
    const auto len = static_cast<ptrdiff_t>(c.text.size());
    // A range with no terminator right after it, so the buffer forms cannot lean on one.
    std::unique_ptr<char[]> exact(new char[c.text.size() + 1]);
    std::memcpy(exact.get(), c.text.data(), c.text.size());
    // The byte after the range is a digit. A parser that read past len would take "12" as "129",
    // or would turn "+" into the valid "+9".
    exact[c.text.size()] = '9';

    const int32_t expect32 = c.ok32 ? c.v32 : kSentinel32;
    const int64_t expect64 = c.ok64 ? c.v64 : kSentinel64;
    int32_t v = kSentinel32;
    EXPECT_EQ(TryStrToIntA(c.text, v), c.ok32);
    EXPECT_EQ(v, expect32);
    // The output is reset to the sentinel before each form, so a value left by the form before
    // cannot hide a failure to write or a wrong write.
    v = kSentinel32;
    EXPECT_EQ(TryStrToIntA2(c.text.c_str(), v), c.ok32);
    EXPECT_EQ(v, expect32);
    v = kSentinel32;
    EXPECT_EQ(TryStrToIntW(w, v), c.ok32);
    EXPECT_EQ(v, expect32);
    v = kSentinel32;
    EXPECT_EQ(TryBufToIntA(exact.get(), len, v), c.ok32);
    EXPECT_EQ(v, expect32);
    int64_t v64 = kSentinel64;
    EXPECT_EQ(TryStrToInt64W(w, v64), c.ok64);
    EXPECT_EQ(v64, expect64);
    v64 = kSentinel64;
    EXPECT_EQ(TryBufToInt64A(exact.get(), len, v64), c.ok64);
    EXPECT_EQ(v64, expect64);
  }
}

// The string and zero-ended forms stop at the first zero unit, so "12\0x" parses as 12. The
// counted form reads all 4 bytes and rejects the zero. Null pointers and lengths of zero or below
// count as failures, not as empty text.
TEST(TextParseTest, TextFormsEndAtAZeroButRangesDoNot) {
  const std::string withZero = "12\0x"s;
  int32_t v = 0;
  EXPECT_TRUE(TryStrToIntA(withZero, v));
  EXPECT_EQ(v, 12);
  EXPECT_TRUE(TryStrToIntW(u"34\0x"s, v));
  EXPECT_EQ(v, 34);
  EXPECT_FALSE(TryBufToIntA(withZero.data(), 4, v));
  EXPECT_TRUE(TryBufToIntA(withZero.data(), 2, v));
  EXPECT_EQ(v, 12);
  EXPECT_FALSE(TryStrToIntA2(nullptr, v));
  EXPECT_FALSE(TryBufToIntA(nullptr, 3, v));
  EXPECT_FALSE(TryBufToIntA("12", 0, v));
  EXPECT_FALSE(TryBufToIntA("12", -1, v));
}

// Only ASCII '0' to '9' count as digits, and only units up to 32 count as blanks, whatever the
// Unicode category of a unit.
TEST(TextParseTest, WideDigitsAreNotDigits) {
  int32_t v = 0;
  EXPECT_FALSE(TryStrToIntW(u"\uFF11\uFF12", v));  // fullwidth 1 2
  EXPECT_FALSE(TryStrToIntW(u"1\u0660", v));       // Arabic-Indic zero
  EXPECT_FALSE(TryStrToIntW(u"\u30001", v));       // ideographic space is not a blank here
}

// DigitsToInt reads a bare run of digits with no sign, no blanks and no range check, and returns
// the end of the range it read. Its arithmetic wraps, so "4294967295" gives -1 and "4294967296"
// gives 0.
TEST(TextParseTest, DigitsToInt) {
  struct Case {
    std::string text;
    int32_t value;
  };
  const Case cases[] = {{"0", 0}, {"0123", 123}, {"2147483647", INT32_MAX},
                        {"4294967295", -1},     // no overflow test: wraps modulo 2^32
                        {"4294967296", 0}};
  for (const Case& c : cases) {
    int32_t v = 99;
    const char* end = DigitsToInt(c.text.data(), static_cast<ptrdiff_t>(c.text.size()), v);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(end, c.text.data() + c.text.size());
  }
  int32_t v = 99;
  const char* five = "5";
  // An empty range writes 0 to the output and returns the range start.
  EXPECT_EQ(DigitsToInt(five, 0, v), five);  // an empty range
  EXPECT_EQ(v, 0);
  // A sign, a blank or any byte above 127 throws EConvertError before the output is written, so w
  // keeps its 99.
  for (const char* bad : {"12a", "-1", " 1", "+1", "1\xB9"}) {
    int32_t w = 99;
    try {
      DigitsToInt(bad, static_cast<ptrdiff_t>(std::strlen(bad)), w);
      ADD_FAILURE() << "no exception for " << bad;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Not digit character");
    }
    EXPECT_EQ(w, 99);
  }
}

// TryStrToLogical accepts true/yes/on and false/no/off and the single letters t, y, f and n, in
// any letter case. Any other text goes to the integer parser, where zero means false and any other
// value true. Words are not trimmed, so " yes" fails while " +0" passes through the number form.
TEST(TextParseTest, TryStrToLogical) {
  struct Case {
    UStr text;
    bool ok;
    bool value;
  };
  const Case cases[] = {
      {u"on", true, true},    {u"0", true, false},      {u"2", true, true},
      {u"-1", true, true},    {u" +0", true, false},     // the number form skips blanks
      {u"TRUE", true, true},  {u"tRuE", true, true},     {u"yes", true, true},
      {u"Y", true, true},     {u"t", true, true},        {u"false", true, false},
      {u"N", true, false},    {u"off", true, false},     {u"No", true, false},
      {u"f", true, false},    {u" yes", false, false},   // no trimming
      {u"yes ", false, false}, {u"", false, false},      {u"maybe", false, false},
      {u"ONE", false, false}, {u"99999999999999999999", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UToUtf8(c.text));
    // Both starting values are tried. This shows that a failed call leaves v as it was and that a
    // success sets v even when it already held the answer.
    for (bool initial : {false, true}) {
      bool v = initial;
      EXPECT_EQ(TryStrToLogical(c.text, v), c.ok);
      EXPECT_EQ(v, c.ok ? c.value : initial);
    }
  }
}

// ----- decimal writers -------------------------------------------------------------------------

template <typename Ch>
std::string Narrow(const Ch* p, int n) {
  // Each unit is cut to one byte, which is enough because every expected text here is ASCII.
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(p[i]));
  return s;
}

// The writers work from the end of the buffer. They put a zero in the last element, write the
// digits backward before it, return the first digit and set size to the digit count. With 16 bytes
// and 123, size becomes 3 and p is a + 12.
TEST(TextWriteTest, DecimalWritersAreRightAligned) {
  const std::pair<int32_t, std::string> cases[] = {
      {0, "0"},           {1, "1"},          {-1, "-1"},          {123, "123"},
      {-123, "-123"},     {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}, {1000000, "1000000"}};
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    char a[16];
    std::memset(a, '#', sizeof a);
    int size = 16;
    char* p = IntToDecBufA(value, a, size);
    EXPECT_EQ(size, static_cast<int>(text.size()));
    EXPECT_EQ(p, a + 15 - size);
    EXPECT_EQ(Narrow(p, size), text);
    EXPECT_EQ(a[15], '\0');
    EXPECT_EQ(a[0], '#');  // nothing in front of the number

    // Twelve units hold INT32_MIN: a sign, ten digits and the zero.
    UChar w[12];  // exactly the minimum room
    size = 12;
    UChar* q = IntToDecBufW(value, w, size);
    EXPECT_EQ(q, w + 11 - size);
    EXPECT_EQ(Narrow(q, size), text);
    EXPECT_EQ(w[11], 0);
  }
}

TEST(TextWriteTest, Int64Writer) {
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0"},
      {-5, "-5"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
      {int64_t{INT32_MIN} - 1, "-2147483649"}};
  for (const auto& [value, text] : cases) {
    // Twenty-one units hold the sign and nineteen digits of INT64_MIN plus the zero.
    UChar w[21];
    int size = 21;
    UChar* q = Int64ToDecBufW(value, w, size);
    EXPECT_EQ(Narrow(q, size), text);
    EXPECT_EQ(q, w + 20 - size);
    EXPECT_EQ(w[20], 0);
  }
}

// IntToDecBufChecked first tests whether size has room for the digits, a minus sign and a zero. If
// it does not, it throws "Buffer too small" and leaves both the buffer and size unchanged. As with
// the other writers, the number ends just before the last element.
TEST(TextWriteTest, CheckedWriterTestsTheRoom) {
  struct Case {
    int32_t value;
    int size;
    const char* text;  // nullptr: "Buffer too small"
  };
  // The room needed is the digit count plus one for the zero plus one for a minus: 123 needs 4,
  // -123 needs 5, INT32_MIN needs 12, and 0 needs 2 because it still writes one digit.
  const Case cases[] = {
      {0, 1, nullptr},        {0, 2, "0"},           {7, 0, nullptr},
      {7, -5, nullptr},       {123, 4, "123"},       {123, 3, nullptr},
      {-123, 4, nullptr},     {-123, 5, "-123"},     {INT32_MIN, 12, "-2147483648"},
      {INT32_MIN, 11, nullptr}, {INT32_MAX, 11, "2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " into " + std::to_string(c.size));
    // The vector always has at least one byte, so data() can be passed even for sizes of zero or
    // below.
    std::vector<char> buf(static_cast<size_t>(c.size > 0 ? c.size : 1), '#');
    int size = c.size;
    if (c.text == nullptr) {
      try {
        IntToDecBufChecked(buf.data(), c.value, size);
        ADD_FAILURE() << "no exception";
      } catch (const EKwaBase& e) {
        EXPECT_STREQ(e.what(), "Buffer too small");
      }
      EXPECT_EQ(size, c.size);
      EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(buf.size(), '#'));
    } else {
      char* p = IntToDecBufChecked(buf.data(), c.value, size);
      EXPECT_EQ(Narrow(p, size), c.text);
      EXPECT_EQ(p + size, buf.data() + c.size - 1);
      EXPECT_EQ(buf.back(), '\0');
    }
  }
  // 123 into 4 starts at the first byte.
  char b4[4];
  int size = 4;
  EXPECT_EQ(IntToDecBufChecked(b4, 123, size), b4);
  // size comes back as the 3 digits written, not the 4 bytes of room given.
  EXPECT_EQ(size, 3);
}

// The zero-pad writers emit exactly width digits of the value's magnitude. They keep the low
// digits when the number is longer and drop any minus, so -42 at width 4 gives "0042" and 12345 at
// width 3 gives "345". INT32_MIN gives 2147483648 with no overflow. A width of zero or below
// writes nothing, and no terminator is added.
TEST(TextWriteTest, ZeroPaddedNumbers) {
  struct Case {
    int32_t value;
    int width;
    std::string text;
  };
  const Case cases[] = {
      {5, 3, "005"},           {12345, 3, "345"},          {-42, 4, "0042"},
      {0, 2, "00"},            {INT32_MIN, 10, "2147483648"}, {INT32_MIN, 12, "002147483648"},
      {INT32_MAX, 1, "7"},     {7, 0, ""},                 {7, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char a[16];
    std::memset(a, '#', sizeof a);
    char* ea = IntToZeroPadA(a, c.value, c.width);
    EXPECT_EQ(std::string(a, ea), c.text);
    // The '#' still at the returned end shows that nothing was written past the digits.
    EXPECT_EQ(*ea, '#');
    UChar w[16];
    UChar* ew = IntToZeroPadW(w, c.value, c.width);
    EXPECT_EQ(Narrow(w, static_cast<int>(ew - w)), c.text);
    UChar w2[16];
    // IntToZeroPadW2 takes its arguments in a different order but must give the same digits.
    UChar* ew2 = IntToZeroPadW2(c.value, c.width, w2);
    EXPECT_EQ(Narrow(w2, static_cast<int>(ew2 - w2)), c.text);
    EXPECT_EQ(UToUtf8(IntToZeroPadStr(c.value, c.width)), c.text);
  }
}

// ----- UTF-8 -----------------------------------------------------------------------------------

TEST(TextUtf8Test, LenientDecoder) {
  // The lenient decoder stops at the first cut-off sequence, bad continuation byte or invalid lead
  // byte, and returns only the text before it. It accepts overlong forms and keeps the low 16 bits
  // of code points above U+FFFF instead of making surrogate pairs.
  struct Case {
    std::string bytes;
    UStr text;
  };
  const Case cases[] = {
      {"\xC3\xA9\x41", u"\u00E9A"},
      {"\xC3\x41", u""},              // missing continuation: stops before the lead byte
      {"\x41\xC3", u"A"},             // cut off by the end
      {"\x41\xE2\x82", u"A"},
      {"\xE2\x82\xAC!", u"\u20AC!"},
      {"\xF0\x9F\x98\x80", u"\uF600"},  // U+1F600 keeps only its low 16 bits
      {"\xC0\xAF", u"/"},             // overlong forms are accepted
      {"\x80\x41", u""},              // a stray continuation byte is no lead byte
      {"a\xFF" "b", u"a"},
      {"a\xF8\x80\x80\x80\x80", u"a"},
      {"x\0y"s, u"x\0y"s},            // zero is plain ASCII
      {"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The counted form and the string form must agree, including across an embedded zero.
    EXPECT_EQ(Utf8BufToUnicode(c.bytes.data(), static_cast<ptrdiff_t>(c.bytes.size())), c.text);
    EXPECT_EQ(Utf8ToUnicode(c.bytes), c.text);
  }
  // A null pointer or a negative length gives empty text.
  EXPECT_EQ(Utf8BufToUnicode(nullptr, 5), u"");
  EXPECT_EQ(Utf8BufToUnicode("abc", -1), u"");
}

TEST(TextUtf8Test, DecoderNeverReadsPastTheRange) {
  // Every proper prefix of multi-byte sequences, each in a heap block of exactly its size, so
  // the address sanitizer reports any read beyond it.
  for (const std::string& full : {"\xC3\xA9"s, "\xE2\x82\xAC"s, "\xF0\x9F\x98\x80"s}) {
    for (size_t n = 1; n < full.size(); ++n) {
      std::unique_ptr<char[]> block(new char[n]);
      std::memcpy(block.get(), full.data(), n);
      // Each proper prefix is a sequence cut off by the end, so it decodes to nothing.
      EXPECT_EQ(Utf8BufToUnicode(block.get(), static_cast<ptrdiff_t>(n)), u"");
    }
  }
}

// Unlike the lenient decoder, Utf8ToStr makes a surrogate pair for U+1F600 and puts U+FFFD for a
// bad byte instead of stopping.
TEST(TextUtf8Test, StandardDecoder) {
  EXPECT_EQ(Utf8ToStr("\xC3\xA9\xF0\x9F\x98\x80"), u"\u00E9\U0001F600");
  EXPECT_EQ(Utf8ToStr("a\xFF"), u"a\uFFFD");
}

// Utf8ByteLength charges 1, 2 or 3 bytes per 16-bit unit by its value and treats each surrogate on
// its own, so one emoji of two units costs 6 bytes.
TEST(TextUtf8Test, ByteLengths) {
  EXPECT_EQ(Utf8ByteLength(u""), 0);
  EXPECT_EQ(Utf8ByteLength(u"A\u007F"), 2);
  EXPECT_EQ(Utf8ByteLength(u"\u0080\u07FF"), 4);
  EXPECT_EQ(Utf8ByteLength(u"\u0800\u20AC\uFFFF"), 9);
  EXPECT_EQ(Utf8ByteLength(u"\U0001F600"), 6);  // each surrogate unit counts 3

  const std::string s = "a\xC3\xA9\xE2\x82\xACx";  // a, e-acute, euro, x
  const auto len = static_cast<ptrdiff_t>(s.size());
  // Each pair maps a character count to the bytes those characters span in s. For example, 2
  // characters cover 'a' and the two bytes of e-acute, which is 3 bytes. Counts past the end give
  // the full 7, and negative counts give 0.
  const std::pair<ptrdiff_t, ptrdiff_t> byN[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 3},
                                                 {3, 6},  {4, 7}, {5, 7}};
  for (const auto& [n, bytes] : byN) EXPECT_EQ(Utf8CharsByteLength(s.data(), len, n), bytes) << n;
  // Leading continuation bytes belong to the first character.
  EXPECT_EQ(Utf8CharsByteLength("\x80\x80" "A", 3, 1), 2);
  EXPECT_EQ(Utf8CharsByteLength("\x80\x80" "A", 3, 2), 3);
  // A sequence cut by the end counts as a character.
  EXPECT_EQ(Utf8CharsByteLength("A\xE2\x82", 3, 2), 3);
  // A length of zero spans nothing, whatever count is asked for.
  EXPECT_EQ(Utf8CharsByteLength("abc", 0, 2), 0);
}

// ----- 16-bit text -----------------------------------------------------------------------------

TEST(TextUnicodeTest, SpaceSetAndTrims) {
  // IsUnicodeSpace is true for every unit up to 32 and for others such as U+0085, U+00A0 and
  // U+3000, but not for U+2000 or U+FEFF.
  for (UChar c : {u'\0', u'\t', u' ', u'\u0085', u'\u00A0', u'\u3000', u'\x1F'})
    EXPECT_TRUE(IsUnicodeSpace(c)) << int(c);
  for (UChar c : {u'!', u'\u0084', u'\u2000', u'\uFEFF', u'a'}) EXPECT_FALSE(IsUnicodeSpace(c)) << int(c);

  // TrimUnicodeSpaces cuts that set, zero units included, from both ends and keeps spaces inside
  // the text.
  const std::pair<UStr, UStr> both[] = {
      {u"\u3000 a b\u00A0\u0085", u"a b"}, {u"\0x\0"s, u"x"}, {u"abc", u"abc"},
      {u" \t ", u""}, {u"", u""}, {u"\u2000x\u2000", u"\u2000x\u2000"}};
  for (const auto& [in, out] : both) EXPECT_EQ(TrimUnicodeSpaces(in), out);
  EXPECT_EQ(TrimRightUnicodeSpaces(u" a \u3000"), u" a");
  EXPECT_EQ(TrimRightUnicodeSpaces(u"   "), u"");
  // TrimLeftW cuts only from the left and uses the narrower rule.
  EXPECT_EQ(TrimLeftW(u" \x01x "), u"x ");
  EXPECT_EQ(TrimLeftW(u"\u00A0x"), u"\u00A0x");  // only units below 33
}

TEST(TextUnicodeTest, TrimsHandBackTheSameStringWhenNothingIsCut) {
  // The string is long enough to be held on the heap, so an unchanged buffer pointer after each
  // trim proves that the moved-in string was handed back rather than copied.
  UStr s(100, u'x');
  const UChar* data = s.data();
  UStr r = TrimUnicodeSpaces(std::move(s));
  EXPECT_EQ(r.data(), data);
  UStr r2 = TrimRightUnicodeSpaces(std::move(r));
  EXPECT_EQ(r2.data(), data);
  std::string a(100, 'y');
  const char* adata = a.data();
  std::string ra = TrimA(std::move(a));
  EXPECT_EQ(ra.data(), adata);
}

TEST(TextUnicodeTest, CollapseSearchReplace) {
  // Only runs of plain U+0020 are folded into one space; tabs and no-break spaces stay.
  EXPECT_EQ(CollapseDoubleSpaces(u"a  b   c "), u"a b c ");
  EXPECT_EQ(CollapseDoubleSpaces(u"a\t\tb \u00A0 c"), u"a\t\tb \u00A0 c");
  EXPECT_EQ(CollapseDoubleSpaces(u"   "), u" ");

  // CharPosW and PosW give 1-based positions, with 0 for no match, for an empty pattern and for
  // empty text.
  EXPECT_EQ(CharPosW(u'b', u"abcb"), 2);
  EXPECT_EQ(CharPosW(u'z', u"abc"), 0);
  EXPECT_EQ(CharPosW(u'a', u""), 0);
  EXPECT_EQ(PosW(u"cb", u"abcb"), 3);
  EXPECT_EQ(PosW(u"B", u"abc"), 0);  // case-sensitive
  EXPECT_EQ(PosW(u"", u"abc"), 0);
  EXPECT_EQ(PosW(u"a", u""), 0);

  struct Case {
    UStr source, pattern, replacement;
    unsigned flags;
    UStr result;
  };
  // ReplaceStrW replaces the first match, or every match left to right when kReplaceAll is set.
  // Scanning resumes after each inserted replacement, so "aaaa" with "aa" to "a" gives "aa", not
  // "a". An empty pattern changes nothing, and matching is case-sensitive.
  const Case cases[] = {
      {u"aaaa", u"aa", u"a", kReplaceAll, u"aa"},
      {u"aaaa", u"aa", u"a", 0, u"aaa"},
      {u"a.b.c", u".", u"..", kReplaceAll, u"a..b..c"},  // replacements are not rescanned
      {u"abab", u"ab", u"ba", kReplaceAll, u"baba"},
      {u"xyz", u"xyz", u"", kReplaceAll, u""},
      {u"abc", u"", u"x", kReplaceAll, u"abc"},
      {u"abc", u"d", u"x", kReplaceAll, u"abc"},
      {u"abc", u"C", u"x", kReplaceAll, u"abc"},
      {u"a-b-c", u"-", u"+", 2, u"a+b-c"},  // only bit 0 counts
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplaceStrW(c.source, c.pattern, c.replacement, c.flags), c.result)
        << UToUtf8(c.source) << " / " << UToUtf8(c.pattern);
}

// CountWordChars counts ASCII letters and digits, Cyrillic units from U+0402 up, and the
// ideographs tested here. Latin-1 letters, punctuation and ideographic space count 0. The Cyrillic
// sample has 6 plus 3 letters, which gives 9.
TEST(TextUnicodeTest, CountWordChars) {
  const std::pair<UStr, ptrdiff_t> cases[] = {
      {u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440!", 9},  // Cyrillic
      {u"\u3000\u3000", 0},
      {u"abc XYZ 019", 9},
      {u"_-.,;:@", 0},
      {u"\u0401\u0402", 1},  // U+0401 lies below the word range
      {u"\u00E9\u00C0", 0},
      {u"\u65E5\u672C", 2},
      {u"", 0},
  };
  for (const auto& [text, n] : cases) EXPECT_EQ(CountWordChars(text), n) << UToUtf8(text);
}

TEST(TextUnicodeTest, EscapeControlChars) {
  // Each unit below 32, and the backslash, becomes \x followed by four uppercase hex digits, so CR
  // LF turns into \x000D\x000A. DEL and units above 127 pass through unchanged.
  const std::pair<UStr, UStr> cases[] = {
      {u"\t", u"\\x0009"},
      {u"\\", u"\\x005C"},
      {u"a\r\nb", u"a\\x000D\\x000Ab"},
      {u"\x1F\x7F", u"\\x001F\x7F"},
      {u"\0"s, u"\\x0000"},
      {u" ~\u00E9\u3000", u" ~\u00E9\u3000"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapeControlCharsW(in), out);
}

// ----- ASCII and byte text ---------------------------------------------------------------------

TEST(TextAsciiTest, TestsCaseMapsAndWidths) {
  // The ASCII tests are true only when no byte exceeds 127, so empty text and a zero-length range
  // count as ASCII.
  EXPECT_TRUE(IsAsciiStr(""));
  EXPECT_TRUE(IsAsciiStr("abc\x7F"));
  EXPECT_FALSE(IsAsciiStr("ab\x80"));
  EXPECT_FALSE(IsAsciiRaw("\xFF"));
  EXPECT_TRUE(IsAsciiBuf("\x80", 0));
  EXPECT_FALSE(IsAsciiBuf("a\xC3", 2));

  // The case maps change only a to z and A to Z, leaving U+00C0, U+00E0 and byte 0xE9 as they are.
  EXPECT_EQ(AsciiLowerCaseW(u"\u00C0BCz"), u"\u00C0bcz");
  EXPECT_EQ(AsciiUpperCaseW(u"\u00E0bcZ"), u"\u00E0BCZ");
  EXPECT_EQ(AsciiUpperCaseA("abc\xE9z@["), "ABC\xE9Z@[");

  // Each unit keeps only its low byte, so U+0141 becomes 'A' and, below, U+0162 becomes 'b'.
  EXPECT_EQ(UnicodeToAsciiA(u"A\u0141\u00FF"), "AA\xFF");
  EXPECT_EQ(AnsiToUnicodeLatin1("\xE9\xFF" "a"), u"\u00E9\u00FFa");
  EXPECT_EQ(RawToUnicodeLatin1("\x80"), u"\u0080");
  // Exactly the given count is widened; a negative count gives empty text.
  EXPECT_EQ(AnsiBufToUnicode("xyz", 2), u"xy");
  EXPECT_EQ(AnsiBufToUnicode("xyz", -2), u"");

  char bytes[4] = {'#', '#', '#', '#'};
  const UChar units[] = {u'a', u'\u0162'};
  // The buffer converters write n elements, leave the rest as '#', and return the end of what they
  // wrote.
  EXPECT_EQ(UnicodeBufToAsciiBuf(bytes, units, 2), bytes + 2);
  EXPECT_EQ(std::string(bytes, 4), "ab##");
  UChar wide[3] = {u'#', u'#', u'#'};
  EXPECT_EQ(AsciiBufToUnicodeBuf(wide, "\xE9z", 2), wide + 2);
  EXPECT_EQ(UStr(wide, 3), u"\u00E9z#");
}

TEST(TextAsciiTest, ByteTrimsAndControlChars) {
  // TrimA cuts bytes up to 32 from both ends but keeps 0x7F and 0xA0.
  EXPECT_EQ(TrimA(" \t\x01" "a b\x7F \n"), "a b\x7F");
  EXPECT_EQ(TrimA("\xA0x\xA0"), "\xA0x\xA0");
  EXPECT_EQ(TrimA2("  "), "");

  struct Case {
    std::string text;
    std::string both, left;
  };
  const Case cases[] = {{"  ab c\t ", "ab c", "ab c\t "}, {"x", "x", "x"}, {" \r\n", "", ""}, {"", "", ""}};
  for (const Case& c : cases) {
    const char* p = c.text.data();
    ptrdiff_t n = static_cast<ptrdiff_t>(c.text.size());
    // The range trims move p forward and shrink n in place and return the new length; TrimLeftBufA
    // only trims the front.
    EXPECT_EQ(TrimBufA(p, n), static_cast<ptrdiff_t>(c.both.size()));
    EXPECT_EQ(std::string(p, static_cast<size_t>(n)), c.both);
    p = c.text.data();
    n = static_cast<ptrdiff_t>(c.text.size());
    EXPECT_EQ(TrimLeftBufA(p, n), static_cast<ptrdiff_t>(c.left.size()));
    EXPECT_EQ(std::string(p, static_cast<size_t>(n)), c.left);
  }
  const char* p = "abc";
  ptrdiff_t n = -4;
  // A negative length is taken as empty and set to 0.
  EXPECT_EQ(TrimBufA(p, n), 0);
  EXPECT_EQ(n, 0);

  // Any byte below 32 except tab counts as a control char; DEL and bytes above 127 do not.
  const std::pair<std::string, bool> controls[] = {
      {"abc", false},  {"a\tb", false}, {"\x7F\xFF", false}, {"a\nb", true},
      {"\x08", true},  {"\x1F", true},  {"\0"s, true},       {"\r", true}};
  for (const auto& [text, has] : controls)
    EXPECT_EQ(HasControlCharsA(text.data(), static_cast<ptrdiff_t>(text.size())), has);
  EXPECT_FALSE(HasControlCharsA("\n", 0));

  EXPECT_EQ(PAnsiCharToStr("ab"), "ab");
  // A null pointer gives empty text.
  EXPECT_EQ(PAnsiCharToStr(nullptr), "");
  EXPECT_TRUE(AlwaysTrue());
}

// ----- memory ----------------------------------------------------------------------------------

TEST(TextMemoryTest, FindByteAtEveryPositionAndAlignment) {
  // The searched byte at every position of every range start and length, next to bytes that
  // differ from it only in bit 7 or that are 0x00/0xFF.
  for (uint8_t target : {uint8_t{'\n'}, uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xFF}}) {
    // The filler differs from the target only in bit 7, so a search that ignored the high bit
    // would stop on it.
    const uint8_t filler = static_cast<uint8_t>(target ^ 0x80);
    std::vector<char> buf(40, static_cast<char>(filler));
    // Range starts of 0 to 3 with every length up to 24 give each start alignment both short and
    // longer lengths.
    for (size_t start = 0; start < 4; ++start) {
      for (size_t len = 0; len + start <= 24; ++len) {
        const char* s = buf.data() + start;
        EXPECT_EQ(FindByte(static_cast<char>(target), s, static_cast<ptrdiff_t>(len)), nullptr);
        for (size_t at = 0; at < len; ++at) {
          buf[start + at] = static_cast<char>(target);
          buf[start + len] = static_cast<char>(target);  // just outside: must not be found
          EXPECT_EQ(FindByte(static_cast<char>(target), s, static_cast<ptrdiff_t>(len)), s + at);
          if (target == '\n') {
            EXPECT_EQ(FindLineFeed(s, static_cast<ptrdiff_t>(len)), s + at);
          }
          // Both bytes are set back so the next position starts from a buffer of filler only.
          buf[start + at] = static_cast<char>(filler);
          buf[start + len] = static_cast<char>(filler);
        }
      }
    }
  }
  char text[] = "ab\ncd\n";
  EXPECT_EQ(FindLineFeed(text, 6), text + 2);
  EXPECT_EQ(FindByte('d', text, 6), text + 4);
  // A negative length finds nothing, and FindLineFeed gives null for a null pointer.
  EXPECT_EQ(FindByte('a', text, -1), nullptr);
  EXPECT_EQ(FindLineFeed(static_cast<const char*>(nullptr), 3), nullptr);
}

TEST(TextMemoryTest, UnitSearchesAndCounts) {
  const UChar t[] = u"abcab";
  // FindCharW and FindCharW2 search a counted range with their arguments in different orders.
  // FindCharInPWideChar stops at the first zero unit and takes null as empty.
  EXPECT_EQ(FindCharW(u'c', t, 5), t + 2);
  EXPECT_EQ(FindCharW(u'c', t, 2), nullptr);
  EXPECT_EQ(FindCharW2(t, 5, u'b'), t + 1);
  EXPECT_EQ(FindCharW2(t, 0, u'a'), nullptr);
  EXPECT_EQ(FindCharInPWideChar(u'b', t), t + 1);
  EXPECT_EQ(FindCharInPWideChar(u'z', t), nullptr);
  EXPECT_EQ(FindCharInPWideChar(u'a', nullptr), nullptr);

  // The counters give 0 for null or for lengths of zero or below.
  EXPECT_EQ(CountCharW(u'a', t, 5), 2);
  EXPECT_EQ(CountCharW(u'a', t, 0), 0);
  EXPECT_EQ(CountCharW(u'a', nullptr, 5), 0);
  EXPECT_EQ(CountByte(';', "a;b;;", 5), 3);
  EXPECT_EQ(CountByte(';', "a;b;;", -1), 0);
  EXPECT_EQ(CountByte(';', nullptr, 5), 0);
}

TEST(TextMemoryTest, CompareBytes) {
  struct Case {
    std::string a, b;
    int result;
  };
  // Bytes compare as unsigned, a prefix sorts before the longer range, and results are exactly -1,
  // 0 or 1.
  const Case cases[] = {
      {"abc", "abd", -1}, {"abd", "abc", 1},   {"ab", "abc", -1}, {"abc", "ab", 1},
      {"", "", 0},        {"", "a", -1},       {"abc", "abc", 0}, {"\x80", "\x7F", 1},  // unsigned
      {"\xFF" "a", "\x01" "z", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareBytes(c.a.data(), c.b.data(), static_cast<ptrdiff_t>(c.a.size()),
                           static_cast<ptrdiff_t>(c.b.size())),
              c.result)
        << c.a << " vs " << c.b;
  }
  // Only the first n bytes are compared, so the differing third byte matters only with n of 3.
  EXPECT_EQ(CompareBytesSameLength("abX", "abY", 2), 0);
  EXPECT_EQ(CompareBytesSameLength("abX", "abY", 3), -1);
}

TEST(TextMemoryTest, SameRangeIsEqualWithoutReading) {
  const long page = sysconf(_SC_PAGESIZE);
  void* guard = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(guard, MAP_FAILED);
  // Equal pointers and lengths return 0 without reading, which this page with no access proves:
  // any read would fault.
  EXPECT_EQ(CompareBytes(guard, guard, 64, 64), 0);  // any read would fault
  EXPECT_EQ(CompareBytesSameLength(guard, guard, 64), 0);
  munmap(guard, static_cast<size_t>(page));
}

TEST(TextMemoryTest, CopyReverseAndNonZero) {
  char dst[8] = "-------";
  // CopyBytesNext returns the end of the copy and copies nothing for counts of zero or below, so
  // the '-' bytes after "abc" stay.
  EXPECT_EQ(CopyBytesNext(dst, "abc", 3), dst + 3);
  EXPECT_EQ(CopyBytesNext(dst + 3, "xyz", 0), dst + 3);
  EXPECT_EQ(CopyBytesNext(dst + 3, "xyz", -2), dst + 3);
  EXPECT_EQ(std::string(dst), "abc----");

  for (const UStr& text : {UStr(u"abcde"), UStr(u"abcd"), UStr(u"a"), UStr()}) {
    UStr expected(text.rbegin(), text.rend());
    UStr out(text.size(), u'#');
    ReverseCopyW(out.data(), text.data(), static_cast<ptrdiff_t>(text.size()));
    EXPECT_EQ(out, expected);
    UStr inPlace = text;
    // Reversing in place, with source and destination the same buffer, must match a reverse into a
    // separate buffer for odd, even, one and zero lengths.
    ReverseCopyW(inPlace.data(), inPlace.data(), static_cast<ptrdiff_t>(inPlace.size()));
    EXPECT_EQ(inPlace, expected);
  }

  const char zeros[7] = {0, 0, 0, 0, 0, 0, 0};
  const char last[7] = {0, 0, 0, 0, 0, 0, 1};
  // Exactly n bytes are checked, so the 1 in the seventh byte is missed with n of 6; a null
  // pointer gives false.
  EXPECT_FALSE(MemHasNonZero(zeros, 7));
  EXPECT_TRUE(MemHasNonZero(last, 7));
  EXPECT_FALSE(MemHasNonZero(last, 6));
  EXPECT_FALSE(MemHasNonZero(nullptr, 7));
}

TEST(TextMathTest, PowerAndDecibels) {
  // PowerExp raises a base to a real exponent. DecibelToGain gives 10 to the power of dB divided
  // by 20, so 20 dB is 10 and -6 dB is about 0.501.
  EXPECT_NEAR(PowerExp(2.0, 10.0), 1024.0, 1e-9);
  EXPECT_NEAR(PowerExp(10.0, 0.5), 3.16227766016838, 1e-12);
  EXPECT_NEAR(DecibelToGain(0.0), 1.0, 1e-12);
  EXPECT_NEAR(DecibelToGain(20.0), 10.0, 1e-12);
  EXPECT_NEAR(DecibelToGain(-6.0), 0.501187233627272, 1e-12);
}

}  // namespace
