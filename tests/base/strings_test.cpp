/*
 * Tests the string helpers. They include a growable UTF-16 builder and a zero-terminated byte
 * buffer whose capacities follow rounded growth rules, plus tag and length-coded field appenders.
 * They also cover delimited and escaped field extraction, text wrapping into bounded pieces, blank
 * and character-set scans, and hexadecimal parsing into integers and byte streams. Most tests are
 * tables of inputs and expected results, with each row named by SCOPED_TRACE; the randomised tests
 * use fixed seeds and check invariants such as bounds and round trips. The hex stream tests use
 * sizes on and around 16384 bytes and long free-form text, so data spanning internal chunks must
 * be joined correctly.
 */
#include "base/strings.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- String builder -------------------------------------------------------------------------

TEST(StringsBuilder, GrowthRule) {
  // A fresh builder has no buffer; capacity is allocated only on the first append.
  TStringBldU b;
  EXPECT_EQ(b.Cap, 0);
  EXPECT_EQ(StrBldToString(b), u"");
  StrBldAppendChar(b, u'x');
  // The growth rule is need + need/2 + 63, rounded down to a multiple of 64: for one character
  // that is 1 + 0 + 63 = 64.
  EXPECT_EQ(b.Cap, 64);
  EXPECT_EQ(b.Text.size(), 64u);  // the buffer's length is the capacity
  for (int i = 1; i < 64; ++i) StrBldAppendChar(b, u'x');
  EXPECT_EQ(b.Cap, 64);
  StrBldAppendChar(b, u'y');  // the 65th: 65 + 32 + 63 = 160, down to 128
  EXPECT_EQ(b.Cap, 128);
  EXPECT_EQ(b.Len, 65);
  EXPECT_EQ(StrBldToString(b), UStr(64, u'x') + u"y");

  // One large append: need 1000 -> (1000 + 500 + 63) = 1563, down to 1536.
  TStringBldU c;
  StrBldAppend(c, UStr(1000, u'a'));
  EXPECT_EQ(c.Cap, 1536);
  StrBldAppend(c, UStr(536, u'b'));  // exactly full: no growth
  EXPECT_EQ(c.Cap, 1536);
  EXPECT_EQ(c.Len, 1536);
}

TEST(StringsBuilder, Appenders) {
  TStringBldU b;
  StrBldAppend(b, u"");
  EXPECT_EQ(b.Cap, 0);  // nothing appended, nothing grown
  StrBldAppend(b, u"id");
  StrBldAppendColonSpace(b);
  StrBldAppendInt(b, -42);
  StrBldAppendSpace(b);
  // INT32_MIN and INT64_MIN check the minimum values, whose magnitude is one past the largest
  // positive value of their type.
  StrBldAppendInt(b, INT32_MIN);
  // The space is written even for an empty string, which yields the double space before z in the
  // expected text.
  StrBldAppendSpaceStr(b, u"");
  StrBldAppendSpaceStr(b, u"z\u00e9");
  StrBldAppendChar(b, u'|');
  StrBldAppendInt64(b, INT64_MIN);
  StrBldAppendChar(b, u'|');
  StrBldAppendInt64(b, INT64_MAX);
  StrBldAppendChar(b, u'|');
  StrBldAppendInt(b, 0);
  EXPECT_EQ(StrBldToString(b),
            u"id: -42 -2147483648  z\u00e9|-9223372036854775808|9223372036854775807|0");
}

// ---- Fast strings ---------------------------------------------------------------------------

// The byte after the used part is zero and the view matches.
void ExpectTerminated(const FastStringA& s) {
  // fs_Len must stay below fs_All, so the terminating zero has room inside the allocation.
  ASSERT_TRUE(s.fs_Str != nullptr);
  ASSERT_LT(s.fs_Len, s.fs_All);
  EXPECT_EQ(s.fs_Str[s.fs_Len], '\0');
}

TEST(StringsFast, GrowthRuleAndTermination) {
  // A default record has no allocation yet, but View and CStr still yield an empty string.
  FastStringA s;
  EXPECT_EQ(s.View(), "");
  EXPECT_STREQ(s.CStr(), "");
  // Empty record: the first append allocates; "<></>" is 5 bytes: (5 + 1 + 31) = 37 -> 32.
  FastAppendTag(s, "", "");
  EXPECT_EQ(s.fs_All, 32);
  ExpectTerminated(s);
  EXPECT_EQ(s.View(), "<></>");

  // An explicit size of 272 is used as given, without rounding, and is already terminated while
  // empty.
  FastStringA t(272);
  EXPECT_EQ(t.fs_All, 272);
  EXPECT_EQ(t.fs_Len, 0);
  ExpectTerminated(t);
  const std::string v270(270, 'v');
  FastAppendTag(t, "", v270.substr(0, 266));  // 271 bytes + zero = 272: fits
  EXPECT_EQ(t.fs_All, 272);
  EXPECT_EQ(t.fs_Len, 271);
  ExpectTerminated(t);
  FastAppendHexByte(t, 0xAB);  // 273: (273 + 68 + 31) = 372, down to 368
  EXPECT_EQ(t.fs_All, 368);
  EXPECT_EQ(t.View().substr(0, 5), "<>vvv");
  EXPECT_EQ(t.View().substr(266), "vv</>AB");
  ExpectTerminated(t);

  FastStringA z(0);  // asked for nothing: still room for the zero
  EXPECT_EQ(z.fs_All, 1);
  ExpectTerminated(z);
}

// Thousands of appends from a small start check three things: each reallocation keeps the old
// content, the terminator stays in place, and the capacity stays a multiple of 16.
TEST(StringsFast, GrowthKeepsContentAcrossManyAppends) {
  FastStringA s(16);
  std::string expect;
  for (int i = 0; i < 5000; ++i) {
    FastAppendInt(s, i * 7919 - 100000);
    expect += std::to_string(i * 7919 - 100000);
    ASSERT_LT(s.fs_Len, s.fs_All);
    ASSERT_EQ(s.fs_Str[s.fs_Len], '\0');
  }
  EXPECT_EQ(s.View(), expect);
  EXPECT_EQ(s.fs_All % 16, 0);
}

TEST(StringsFast, Appenders) {
  FastStringA s(8);
  // Each byte becomes two upper-case digits, zero-padded, so 0x00 gives "00" and 0x0f gives "0F".
  FastAppendHexByte(s, 0x00);
  FastAppendHexByte(s, 0x0f);
  FastAppendHexByte(s, 0xa5);
  FastAppendInt(s, INT32_MIN);
  FastAppendInt(s, INT32_MAX);
  EXPECT_EQ(s.View(), "000FA5-21474836482147483647");

  const std::pair<std::string, std::string> tags[] = {{"abc", "<ON>abc</ON>"}, {"", "<ON></ON>"}};
  for (const auto& [value, out] : tags) {
    FastStringA t;
    FastAppendTag(t, "ON", value);
    EXPECT_EQ(t.View(), out);
    FastStringA t2;
    // The two-character tag is packed low byte first, so 'O' | ('N' << 8) writes "ON", the same as
    // the string form.
    FastAppendTag2(t2, static_cast<uint16_t>('O' | ('N' << 8)), value);
    EXPECT_EQ(t2.View(), out);
  }
  FastStringA t3;
  // Three tag characters are packed low byte first; the fourth byte, 0x7F here, is not written.
  // The zero byte inside the value is copied, so the value is not treated as a C string.
  FastAppendTag3(t3, 'P' | ('W' << 8) | ('D' << 16) | (0x7Fu << 24), std::string("a\0b", 3));
  EXPECT_EQ(t3.View(), std::string("<PWD>a\0b</PWD>", 14));
  ExpectTerminated(t3);
}

TEST(StringsFast, CodedFieldLengthForm) {
  struct Row {
    size_t length;
    std::string head;
  };
  // The head is the field letter followed by the length. Below 128 the length is two hex digits.
  // From 128 on, the head has '8' plus the count of length bytes, then those bytes in big-endian
  // hex: 300 gives "8", "2", "012C", so "282012C".
  const Row rows[] = {
      {0, "200"},          {5, "205"},          {127, "27F"},
      {128, "28180"},      {200, "281C8"},      {255, "281FF"},
      {256, "2820100"},    {300, "282012C"},    {65535, "282FFFF"},
      {65536, "283010000"}, {16777215, "283FFFFFF"}, {16777216, "28401000000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.length);
    std::string value(r.length, '\0');
    // A letter is written at every 4093rd position, so the long values are not entirely zero bytes
    // when compared.
    for (size_t i = 0; i < value.size(); i += 4093) value[i] = static_cast<char>('a' + i % 26);
    FastStringA s;
    FastAppendCodedField(s, '2', value);
    ASSERT_EQ(static_cast<size_t>(s.fs_Len), r.head.size() + r.length);
    EXPECT_EQ(s.View().substr(0, r.head.size()), r.head);
    EXPECT_TRUE(s.View().substr(r.head.size()) == value);
    ExpectTerminated(s);
  }
  // Fields follow one another.
  FastStringA s;
  FastAppendCodedField(s, 'A', "xy");
  FastAppendCodedField(s, 'B', "");
  EXPECT_EQ(s.View(), "A02xyB00");
}

// ---- Fields ---------------------------------------------------------------------------------

TEST(StringsFields, ExtractAndCountTable) {
  struct Row {
    std::string text;
    int n;
    bool found;
    std::string field;
  };
  const Row rows[] = {
      {"a|b||c", 1, true, "a"}, {"a|b||c", 2, true, "b"}, {"a|b||c", 3, true, ""},
      {"a|b||c", 4, true, "c"}, {"a|b||c", 5, false, ""}, {"a|b||c", 0, false, ""},
      {"a|b||c", -1, false, ""}, {"", 1, false, ""},     {"a|", 2, true, ""},
      {"|", 1, true, ""},       {"|", 2, true, ""},       {"|", 3, false, ""},
      {"abc", 1, true, "abc"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text + " #" + std::to_string(r.n));
    // The outputs start as "stale" so each row also checks that a miss clears them to empty.
    std::string fa = "stale";
    EXPECT_EQ(ExtractFieldA(r.text, '|', r.n, fa), r.found);
    EXPECT_EQ(fa, r.field);
    UStr fw = u"stale";
    // The wide text is widened byte by byte, which is exact for these ASCII rows.
    const UStr wtext(r.text.begin(), r.text.end());
    EXPECT_EQ(ExtractFieldW(wtext, u'|', r.n, fw), r.found);
    EXPECT_EQ(fw, UStr(r.field.begin(), r.field.end()));
  }
  EXPECT_EQ(FieldCountA("a|b||c", '|'), 4);
  EXPECT_EQ(FieldCountW(u"a|b||c", u'|'), 4);
  // Empty text has zero fields, while a trailing delimiter adds an empty last field, so "a|" has
  // two.
  EXPECT_EQ(FieldCountA("", '|'), 0);
  EXPECT_EQ(FieldCountW(u"", u'|'), 0);
  EXPECT_EQ(FieldCountA("a|", '|'), 2);
  EXPECT_EQ(FieldCountW(u"x", u'|'), 1);
}

TEST(StringsFields, EscapedTable) {
  struct Row {
    UStr text;
    int count;
    bool loneEscape;
    std::vector<UStr> fields;  // with their escapes
  };
  const Row rows[] = {
      {u"a\\:b:c", 2, false, {u"a\\:b", u"c"}},
      {u"a\\\\:b", 2, false, {u"a\\\\", u"b"}},  // an escaped escape does not escape the ":"
      {u"a:b\\", 2, true, {u"a", u"b\\"}},
      {u"a:b\\\\", 2, false, {u"a", u"b\\\\"}},
      {u"\\", 1, true, {u"\\"}},
      {u"::", 3, false, {u"", u"", u""}},
      {u"\\::", 2, false, {u"\\:", u""}},
      {u"", 0, false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(UToUtf8(r.text));
    // lone starts at the opposite of its expected value, so the check proves FieldCountEscapedW
    // writes it.
    bool lone = !r.loneEscape;
    EXPECT_EQ(FieldCountEscapedW(r.text, u':', u'\\', lone), r.count);
    EXPECT_EQ(lone, r.loneEscape);
    // The loop runs one index past the last field, to check that this field reports not found and
    // empties the output.
    for (size_t i = 0; i <= r.fields.size(); ++i) {
      UStr f = u"stale";
      const bool found = ExtractFieldEscapedW(r.text, u':', u'\\', f, static_cast<int>(i + 1));
      EXPECT_EQ(found, i < r.fields.size()) << "field " << i + 1;
      EXPECT_EQ(f, i < r.fields.size() ? r.fields[i] : UStr()) << "field " << i + 1;
    }
  }
  UStr f;
  ASSERT_TRUE(ExtractFieldEscapedW(u"a\\:b:c", u':', u'\\', f, 1));
  // RemoveEscapesW drops each escape and keeps the character after it, so a doubled escape leaves
  // one; a lone trailing escape is dropped.
  EXPECT_EQ(RemoveEscapesW(f, u'\\'), u"a:b");
  EXPECT_EQ(RemoveEscapesW(u"x\\\\y", u'\\'), u"x\\y");
  EXPECT_EQ(RemoveEscapesW(u"\\\\\\\\", u'\\'), u"\\\\");
  EXPECT_EQ(RemoveEscapesW(u"ab\\", u'\\'), u"ab");
  EXPECT_EQ(RemoveEscapesW(u"\\a\\;", u'\\'), u"a;");
}

TEST(StringsFields, RightAndCopyFrom) {
  // RightStrA clamps the count to the text length and gives empty for zero or a negative count.
  // CopyFromA counts positions from 1, treats any position at or below 1 as the start, and gives
  // empty past the end.
  EXPECT_EQ(RightStrA("abcdef", 2), "ef");
  EXPECT_EQ(RightStrA("abc", 10), "abc");
  EXPECT_EQ(RightStrA("abc", 0), "");
  EXPECT_EQ(RightStrA("abc", -3), "");
  EXPECT_EQ(RightStrA("", 1), "");
  EXPECT_EQ(CopyFromA("abcdef", 3), "cdef");
  EXPECT_EQ(CopyFromA("abcdef", 6), "f");
  EXPECT_EQ(CopyFromA("abcdef", 7), "");
  EXPECT_EQ(CopyFromA("abcdef", INT_MAX), "");
  EXPECT_EQ(CopyFromA("abcdef", 1), "abcdef");
  EXPECT_EQ(CopyFromA("abcdef", 0), "abcdef");
  EXPECT_EQ(CopyFromA("abcdef", INT_MIN), "abcdef");
  EXPECT_EQ(CopyFromW(u"abc", 2), u"bc");
  EXPECT_EQ(CopyFromW(u"abc", 4), u"");
  EXPECT_EQ(CopyFromW(u"abc", -1), u"abc");
}

// ---- Text wrapping --------------------------------------------------------------------------

TEST(StringsSplit, PiecesTable) {
  struct Row {
    UStr text, undeleted, deleted;
    int maxLen;
    std::vector<UStr> pieces;
  };
  const Row rows[] = {
      // The window ends right before a blank: the window is the piece.
      {u"hello world", u"", u" ", 5, {u"hello", u"world"}},
      // Break backwards at a deleted blank; the blank is dropped.
      {u"ab cdef gh", u"", u" ", 6, {u"ab", u"cdef", u"gh"}},
      // Deleted characters directly in front of the break go too; leading ones are skipped.
      {u"   ab   cd", u"", u" ", 6, {u"ab", u"cd"}},
      // An undeleted break stays at the end of its piece.
      {u"ab-cdef", u"-", u" ", 5, {u"ab-", u"cdef"}},
      // A word longer than the window is cut hard.
      {u"abcdefghij", u"", u" ", 4, {u"abcd", u"efgh", u"ij"}},
      // The rest that fits still ends at its last break.
      {u"one two", u"", u" ", 80, {u"one", u"two"}},
      {u"a-b", u"-", u"", 80, {u"a-", u"b"}},
      {u"word  ", u"", u" ", 80, {u"word"}},
      // The nearest break from the end of the window decides.
      {u"a b-cd", u"-", u" ", 5, {u"a b-", u"cd"}},
      {u"a-b cd", u"-", u" ", 5, {u"a-b", u"cd"}},
      // A character in both sets counts as deleted.
      {u"ab;cd", u";", u";", 80, {u"ab", u"cd"}},
      // Nothing but deleted characters, or nothing at all: no piece.
      {u"    ", u"", u" ", 3, {}},
      {u"", u"", u" ", 3, {}},
      // Without a positive maximum there is no piece.
      {u"abc", u"", u" ", 0, {}},
      {u"abc", u"", u" ", -1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(UToUtf8(r.text) + " max " + std::to_string(r.maxLen));
    // The index one past the last piece must give an empty result, which marks the end of the
    // pieces.
    for (size_t i = 0; i <= r.pieces.size(); ++i) {
      const int n = static_cast<int>(i + 1);
      const UStr expect = i < r.pieces.size() ? r.pieces[i] : UStr();
      EXPECT_EQ(SplitStringPartW(r.text, r.undeleted, r.deleted, n, r.maxLen), expect)
          << "piece " << n;
      // The same piece is fetched through the record interface, which returns the length and
      // points ResPtr into the source text instead of copying.
      TSplitStringInfoW info;
      info.SrcPtr = r.text.data();
      info.SrcLen = static_cast<int32_t>(r.text.size());
      info.UndeletedTerminators = r.undeleted;
      info.DeletedTerminators = r.deleted;
      info.MaxLen = r.maxLen;
      info.Index = n;
      EXPECT_EQ(SplitStringW(info), static_cast<int32_t>(expect.size())) << "piece " << n;
      EXPECT_EQ(UStr(info.ResPtr, static_cast<size_t>(info.ResLen)), expect) << "piece " << n;
    }
  }
  // Index 0 gives no piece.
  EXPECT_EQ(SplitStringPartW(u"abc", u"", u" ", 0, 5), u"");
}

// Every piece is non-empty, within the maximum and inside the text, for arbitrary input.
TEST(StringsSplit, RandomTextsStayWithinBounds) {
  std::mt19937 rng(7);
  const UStr alphabet = u"ab -,\t";
  for (int round = 0; round < 300; ++round) {
    UStr text(rng() % 40, u'a');
    for (UChar& c : text) c = alphabet[rng() % alphabet.size()];
    const int maxLen = 1 + static_cast<int>(rng() % 8);
    int n = 1;
    for (;; ++n) {
      TSplitStringInfoW info;
      info.SrcPtr = text.data();
      info.SrcLen = static_cast<int32_t>(text.size());
      info.UndeletedTerminators = u"-,";
      info.DeletedTerminators = u" \t";
      info.MaxLen = maxLen;
      info.Index = n;
      const int32_t len = SplitStringW(info);
      // The first empty piece ends the scan for this text.
      if (len == 0) break;
      ASSERT_LE(len, maxLen);
      ASSERT_GE(info.ResPtr, text.data());
      ASSERT_LE(info.ResPtr + len, text.data() + text.size());
      // No piece starts or ends with a deleted terminator.
      ASSERT_FALSE(CharInSetW(info.ResPtr[0], u" \t"));
      ASSERT_FALSE(CharInSetW(info.ResPtr[len - 1], u" \t"));
    }
    // Every piece holds at least one character of the text, so there can be no more pieces than
    // characters.
    ASSERT_LE(n - 1, static_cast<int>(text.size()));
  }
}

// ---- Blanks and sets ------------------------------------------------------------------------

TEST(StringsBlanks, BlankSetAndSkips) {
  for (UChar c : UStr(u"\r\n\t\f ")) EXPECT_TRUE(IsBlankChar(c)) << int(c);
  // The explicit length 5 keeps the embedded NUL in the set; vertical tab, NUL, letters and
  // Unicode spaces such as U+00A0 and U+3000 are not blanks.
  for (UChar c : UStr(u"\v\0a\u00a0\u3000", 5)) EXPECT_FALSE(IsBlankChar(c)) << int(c);
  const UStr s = u" \t word\r\n";
  // The skip functions return the first pointer that does not match, or the end of the range when
  // every character matches.
  EXPECT_EQ(SkipBlanksW(s.data(), static_cast<ptrdiff_t>(s.size())), s.data() + 3);
  EXPECT_EQ(SkipNonBlanksW(s.data() + 3, static_cast<ptrdiff_t>(s.size()) - 3), s.data() + 7);
  EXPECT_EQ(SkipBlanksW(s.data(), 2), s.data() + 2);  // all blank: the end of the range
  EXPECT_EQ(SkipNonBlanksW(s.data() + 3, 4), s.data() + 7);
  EXPECT_EQ(SkipBlanksW(s.data(), 0), s.data());
  EXPECT_TRUE(CharInSetW(u'b', u"abc"));
  EXPECT_FALSE(CharInSetW(u'd', u"abc"));
  EXPECT_FALSE(CharInSetW(u'a', u""));
  EXPECT_EQ(ReverseW(u"ab\u00e9"), u"\u00e9ba");
  EXPECT_EQ(ReverseW(u""), u"");
}

// ---- Hexadecimal text -----------------------------------------------------------------------

TEST(StringsHex, ByteToHex) {
  EXPECT_EQ(ByteToHexW(0), u"00");
  EXPECT_EQ(ByteToHexW(0x0a), u"0A");
  EXPECT_EQ(ByteToHexW(0xff), u"FF");
}

TEST(StringsHex, TryHexToUInt32Table) {
  struct Row {
    UStr text;
    bool ok;
    uint32_t value;
  };
  // Leading blanks are skipped, but trailing ones fail. A prefix, a sign, empty or all-blank text,
  // non-ASCII digits and values above 0xFFFFFFFF also fail, while leading zeros of any count do
  // not.
  const Row rows[] = {
      {u"ffffffff", true, 0xFFFFFFFFu}, {u"FfFf", true, 0xFFFF},  {u" 1A", true, 0x1A},
      {u"\t\r\n 0", true, 0},           {u"000000001", true, 1},  // leading zeros do not overflow
      {u"100000000", false, 0},         {u"12 ", false, 0},       {u"0x10", false, 0},
      {u"", false, 0},                  {u"   ", false, 0},       {u"-1", false, 0},
      {u"g", false, 0},                 {u"1\u0660", false, 0},   {u"+1", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(UToUtf8(r.text));
    uint32_t v = 12345;
    EXPECT_EQ(TryHexToUInt32(r.text, v), r.ok);
    EXPECT_EQ(v, r.ok ? r.value : 12345u);  // untouched on failure
  }
}

TEST(StringsHex, BytesFromHexAndErrors) {
  EXPECT_EQ(HexStrToBytesA(u"00fFa5"), std::string("\x00\xff\xa5", 3));
  EXPECT_EQ(HexStrToBytesA(u""), "");
  EXPECT_THROW(HexStrToBytesA(u"0A1"), EInvalidHexLengthError);
  EXPECT_THROW(HexStrToBytesA(u"0G"), EInvalidHexCharacterError);
  EXPECT_THROW(HexStrToBytesA(u"0G1"), EInvalidHexLengthError);  // length is tested first
  EXPECT_THROW(HexStrToBytesA(u"0 "), EInvalidHexCharacterError);
  // The length error is caught as EConvertError and the character error as EInvalidHexError, so
  // both must derive from these types.
  try {
    HexStrToBytesA(u"0A1");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid HEX length");
  }
  try {
    HexStrToBytesA(u"0G");
    FAIL();
  } catch (const EInvalidHexError& e) {
    EXPECT_EQ(e.Message(), u"Invalid HEX character");
  }
  const UStr hex = u"4142zz";
  char buf[4] = {0, 0, 0, 0};
  // Only the given count of digits is decoded, 4 giving 2 bytes, and the result points just past
  // the last byte written; the "zz" beyond the count is not decoded.
  EXPECT_EQ(HexToBytesBuf(buf, hex.data(), 4), buf + 2);
  EXPECT_EQ(std::string(buf, 2), "AB");
  EXPECT_EQ(HexToBytesBuf(buf, hex.data(), 0), buf);
  EXPECT_EQ(HexToBytesA(hex.data(), 4), "AB");
  // A negative digit count gives an empty string, not an error.
  EXPECT_EQ(HexToBytesA(hex.data(), -2), "");
}

TEST(StringsHex, NormalizeAndCopyNonSpaces) {
  const UStr src = u" 0a\tB c\r\n";
  UChar dst[16];
  // NormalizeHexW drops blanks, upper-cases the digits and returns the count written; any other
  // character, including U+00A0, raises.
  const ptrdiff_t n = NormalizeHexW(dst, src.data(), static_cast<ptrdiff_t>(src.size()));
  EXPECT_EQ(UStr(dst, static_cast<size_t>(n)), u"0ABC");
  const UStr bad = u"0a-";
  EXPECT_THROW(NormalizeHexW(dst, bad.data(), 3), EInvalidHexCharacterError);
  const UStr nbsp = u"0\u00a0";
  EXPECT_THROW(NormalizeHexW(dst, nbsp.data(), 2), EInvalidHexCharacterError);

  const UStr spaced = UStr(u"a b\u00a0c\u3000d\u0085e\u2003f") + UStr(1, u'\0') + u"g";
  // CopyNonSpacesW drops the space, U+00A0, U+3000, U+0085 and the NUL unit.
  const ptrdiff_t m = CopyNonSpacesW(dst, spaced.data(), static_cast<ptrdiff_t>(spaced.size()));
  EXPECT_EQ(UStr(dst, static_cast<size_t>(m)), u"abcde\u2003fg");  // U+2003 is not in the set
}

std::string RandomBytes(size_t n, uint32_t seed) {
  // A fixed seed per call makes the random bytes reproducible for each size.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// ToHexW builds the reference upper-case encoding one byte at a time with ByteToHexW.
UStr ToHexW(std::string_view bytes) {
  UStr s;
  for (unsigned char c : bytes) s += ByteToHexW(c);
  return s;
}

TEST(StringsHex, HexToStreamAcrossChunks) {
  // The sizes cover empty and one-byte input and data ending just before, at and just after 16384
  // bytes, plus a length spanning several such blocks.
  for (size_t n : {0, 1, 16383, 16384, 16385, 50000}) {
    const std::string bytes = RandomBytes(n, static_cast<uint32_t>(n));
    const UStr hex = ToHexW(bytes);
    // out starts with "pre" to check that HexToStream appends rather than overwrites.
    std::string out = "pre";
    HexToStream(hex.data(), static_cast<ptrdiff_t>(hex.size()), out);
    EXPECT_TRUE(out == "pre" + bytes) << n;
  }
  const UStr odd = u"ABC";
  std::string out;
  EXPECT_THROW(HexToStream(odd.data(), 3, out), EInvalidHexLengthError);
}

TEST(StringsHex, HexTextToStreamCarriesDigitPairsAcrossChunks) {
  // Free-form text: lower case, blanks inside digit pairs and line breaks, long enough that many
  // normalising chunks end with an odd number of digits.
  const std::string bytes = RandomBytes(20000, 99);
  const UStr plain = ToHexW(bytes);
  UStr text;
  for (size_t i = 0; i < plain.size(); ++i) {
    UChar c = plain[i];
    // Every third digit that is a letter is lower-cased by adding 32, its ASCII offset.
    if (i % 3 == 0 && c >= u'A') c = static_cast<UChar>(c + 32);
    text += c;
    // Blanks every seventh digit and line breaks every 61st split many digit pairs across blanks.
    if (i % 7 == 0) text += u' ';
    if (i % 61 == 0) text += u"\r\n";
  }
  std::string out;
  HexTextToStream(text.data(), static_cast<ptrdiff_t>(text.size()), out);
  EXPECT_TRUE(out == bytes);

  // A single blank right before a chunk boundary splits a pair: "A" | "B..." still decodes.
  UStr shifted = u" " + UStr(8191, u'A') + u"B";  // 8192 units: 8191 digits, then one more
  std::string out2;
  HexTextToStream(shifted.data(), static_cast<ptrdiff_t>(shifted.size()), out2);
  // 8191 'A' digits and one 'B' make 8192 digits: 4095 pairs of "AA" and a final "AB", although
  // the leading blank pushes the last digit into the next chunk.
  EXPECT_EQ(out2, std::string(4095, '\xAA') + "\xAB");

  const UStr oddText = u"a b c";
  std::string out3;
  EXPECT_THROW(HexTextToStream(oddText.data(), 5, out3), EInvalidHexLengthError);
  const UStr badText = u"ab cx";
  EXPECT_THROW(HexTextToStream(badText.data(), 5, out3), EInvalidHexCharacterError);
  std::string out4 = "keep";
  // A zero length decodes nothing and leaves the existing output untouched.
  HexTextToStream(oddText.data(), 0, out4);
  EXPECT_EQ(out4, "keep");
}

}  // namespace
