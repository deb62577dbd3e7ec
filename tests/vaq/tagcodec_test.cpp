/*
 * Unit tests for the vaq tag codec helpers. They cover character escapes, the scanner that splits
 * a line of <NAME>value</NAME> items, item lookup and item building. They also cover the parsers,
 * clamps and message texts for client, proxy, listener, port and connection settings. Scanner
 * tests go through ScanText, which copies each input into an exactly sized heap block and checks
 * that every slice the scanner stores lies inside it. The random tests use fixed seeds, so a
 * failing line repeats on every run, and the bool-returning parsers must leave their output
 * untouched when they fail.
 */
#include <gtest/gtest.h>

#include "vaq/tagcodec.hpp"

// Each row gives an escape text and the expected character, with ';' as the fallback. Rows
// expecting ';' are failures: an empty text, an upper-case "\T", a value above 0xFFFF, a negative
// number, a lone backslash or bad hex digits. Text with no backslash yields its first character,
// so "abc" gives 'a'. "\65535" shows the top UTF-16 value is still accepted.
TEST(ParseCharEscape, Table) {
  struct Row {
    const char16_t* text;
    UChar expected;
  } rows[] = {
      {u"", u';'},          {u"\\t", u'\t'},        {u"\\T", u';'},   {u"\\UX41", u'A'},
      {u"\\ux41", u'A'},    {u"\\X2c", u','},       {u"\\x7C", u'|'}, {u"\\\\", u'\\'},
      {u"\\9", u'\t'},      {u"\\59", u';'},        {u"abc", u'a'},   {u"\\X110000", u';'},
      {u"\\-1", u';'},      {u"\\65536", u';'},     {u"\\", u';'},    {u"\\xZZ", u';'},
      {u"\\65535", UChar(0xFFFF)},
  };
  // The text is printed as UTF-8 on failure so the failing row can be told apart.
  for (const auto& r : rows)
    EXPECT_EQ(ParseCharEscape(r.text, u';'), r.expected) << UToUtf8(r.text);
}

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/charset.hpp"
#include "base/ini.hpp"
#include "base/listener.hpp"
#include "support/tempdir.hpp"

namespace {

// The input copied into a heap block of exactly its size, so that AddressSanitizer reports any
// read past its end.
class ExactBuffer {
 public:
  // new char[0] is a valid zero-length block, and memcpy is skipped for empty input so an empty
  // view's data pointer never reaches it.
  explicit ExactBuffer(std::string_view s) : fSize(s.size()), fData(new char[s.size()]) {
    if (!s.empty()) std::memcpy(fData.get(), s.data(), s.size());
  }
  const char* data() const { return fData.get(); }
  // Narrowed to int32_t because the scanner and the buffer parsers take int32_t lengths; inputs
  // here stay far below that limit.
  int32_t size() const { return int32_t(fSize); }

 private:
  size_t fSize;
  std::unique_ptr<char[]> fData;
};

// Holds the scanner's return value and owned copies of each stored tag and value, which stay valid
// after ScanText frees its buffer.
struct Scan {
  int32_t result = 0;
  std::vector<std::pair<std::string, std::string>> items;
};

// Scans the text from an exactly sized buffer and checks that every stored slice lies inside it.
Scan ScanText(std::string_view text, int32_t capacity) {
  ExactBuffer buffer(text);
  // A non-positive capacity gives an empty array, and a null array pointer is then passed, so
  // capacity 0 also checks that the scanner stores nothing when it has no room.
  std::vector<TTagScanDataRecord> array(size_t(capacity > 0 ? capacity : 0));
  TTagScanCtlRecord ctl;
  ctl.tscr_Array = array.empty() ? nullptr : array.data();
  ctl.tscr_MaxElements = capacity;
  Scan scan;
  scan.result = TagScanParse(ctl, buffer.data(), buffer.size());
  // The control record must keep the source pointer and length it was given, whatever the result.
  EXPECT_EQ(ctl.tscr_SrcPtr, buffer.data());
  EXPECT_EQ(ctl.tscr_SrcLen, buffer.size());
  // On failure the element count holds what was stored before the error, so it is compared with
  // the result only on success.
  if (scan.result >= 0) {
    EXPECT_EQ(ctl.tscr_FactElements, scan.result);
  }
  const char* begin = buffer.data();
  const char* end = begin + buffer.size();
  // The capacity bound keeps the loop inside the array even if the count exceeded it; slices
  // stored by failed scans are checked too.
  for (int32_t i = 0; i < ctl.tscr_FactElements && i < capacity; ++i) {
    const TTagScanDataRecord& r = array[size_t(i)];
    EXPECT_GE(r.tsdr_TagPtr, begin);
    EXPECT_LE(r.tsdr_TagPtr + r.tsdr_TagLen, end);
    EXPECT_GE(r.tsdr_ValPtr, begin);
    EXPECT_LE(r.tsdr_ValPtr + r.tsdr_ValLen, end);
    scan.items.emplace_back(std::string(r.tsdr_TagPtr, size_t(r.tsdr_TagLen)),
                            std::string(r.tsdr_ValPtr, size_t(r.tsdr_ValLen)));
  }
  return scan;
}

// Builds n items with counting values, e.g. Items(2) gives "<ID>0</ID><ID>1</ID>", so item i holds
// the decimal i.
std::string Items(int n, const char* tag = "ID") {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string("<") + tag + ">" + std::to_string(i) + "</" + tag + ">";
  return s;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// The rows pin the grammar: items may be separated and surrounded only by blanks and TABs. A name
// is one or more bytes with no blank, TAB or '>', and its closing tag must match it
// case-sensitively. A value runs to the first closing tag of its own name, so other tags, a stray
// '<' or a partial closing tag stay in the value. Any other byte, or a line cut inside an item,
// gives -1.
TEST(TagScanParse, Table) {
  struct Row {
    std::string text;
    int32_t capacity;
    int32_t result;
    Pairs items;
  } rows[] = {
      {"<SV>2.5.1</SV><AL>1</AL>", 64, 2, {{"SV", "2.5.1"}, {"AL", "1"}}},
      {" \t <SV>x</SV> \t\t ", 64, 1, {{"SV", "x"}}},
      {"<SV>a b</SV>\t<AL>c</AL> <NT>d</NT>", 64, 3, {{"SV", "a b"}, {"AL", "c"}, {"NT", "d"}}},
      {"", 64, 0, {}},
      {"   \t ", 64, 0, {}},
      {"<A></A>", 64, 1, {{"A", ""}}},
      {"<A>x</A>y", 64, -1, {}},          // a stray byte after an item
      {"<A>x</A>      y", 64, -1, {}},    // ... also after blanks
      {"<A>x</A>junk<B>y</B>", 64, -1, {}},
      {"<A>x</B>", 64, -1, {}},           // closing tag of another name
      {"<a>x</A>", 64, -1, {}},           // names are case-sensitive
      {"<A B>x</A B>", 64, -1, {}},       // blank in the name
      {"<A\tB>x</A\tB>", 64, -1, {}},     // TAB in the name
      {"</A><A>x</A>", 64, -1, {}},       // line starts with a closing tag
      {"<>x</>", 64, -1, {}},             // empty name, short
      {"<>xxxxx</>", 64, -1, {}},         // empty name
      {"<A>x</A", 64, -1, {}},            // closing tag without its ">"
      {"<AB>x</AB", 64, -1, {}},
      {"<A>xyz</", 64, -1, {}},
      {"<A>x<", 64, -1, {}},
      {"<A>xyz<", 64, -1, {}},
      {"<A>xyzw", 64, -1, {}},            // no "<" after the value
      {"<ABCDEFG", 64, -1, {}},           // no ">" at all
      {"<ABCDEF>", 64, -1, {}},           // ">" is the last byte
      {"<A>x</A><B></B", 64, -1, {}},     // 6 bytes left after a valid item
      {"<A>x<</A>", 64, 1, {{"A", "x<"}}},
      {"<A><B>y</B></A>", 64, 1, {{"A", "<B>y</B>"}}},
      {"<AB>x</A></AB>", 64, 1, {{"AB", "x</A>"}}},
      {"<A>x</AB></A>", 64, 1, {{"A", "x</AB>"}}},
      {"<A>x</A</A>", 64, 1, {{"A", "x</A"}}},
      {"<A>\r\n</A>", 64, 1, {{"A", "\r\n"}}},
      {"<A<B>x</A<B>", 64, 1, {{"A<B", "x"}}},  // "<" is an ordinary byte of a name
      {"<A>1</A><A>2</A>", 64, 2, {{"A", "1"}, {"A", "2"}}},
      {"<A>1</A><B>2</B><C>3</C>", 2, 2, {{"A", "1"}, {"B", "2"}}},  // the third is only checked
      {"<A>1</A><B>2</B><C>3</C", 2, -1, {}},
      {"<A>1</A><B>2</B>", 0, 0, {}},
  };
  for (const Row& r : rows) {
    const Scan s = ScanText(r.text, r.capacity);
    // Items are compared only on success, since a failed scan may already have stored some.
    EXPECT_EQ(s.result, r.result) << r.text;
    if (r.result >= 0) {
      EXPECT_EQ(s.items, r.items) << r.text;
    }
  }
}

// With seventy items and capacity 64 the result is the stored count, 64. The whole line is still
// checked, so a bad 71st item fails the scan while a good one still gives 64.
TEST(TagScanParse, CapacityLimitsStoredItemsButNotValidation) {
  const Scan s = ScanText(Items(70), 64);
  EXPECT_EQ(s.result, 64);
  ASSERT_EQ(s.items.size(), 64u);
  EXPECT_EQ(s.items[63], (std::pair<std::string, std::string>("ID", "63")));
  EXPECT_EQ(ScanText(Items(70) + "<ID>70</I>", 64).result, -1);
  EXPECT_EQ(ScanText(Items(70) + "<ID>70</ID>", 64).result, 64);
}

// The count starts at 3 so that its reset to 0 on an empty length is visible. A zero length, a
// negative length and a null source each give 0.
TEST(TagScanParse, NonPositiveLengthGivesZero) {
  TTagScanDataRecord array[4];
  TTagScanCtlRecord ctl;
  ctl.tscr_Array = array;
  ctl.tscr_MaxElements = 4;
  ctl.tscr_FactElements = 3;
  const char text[] = "<A>x</A>";
  EXPECT_EQ(TagScanParse(ctl, text, 0), 0);
  EXPECT_EQ(ctl.tscr_FactElements, 0);
  EXPECT_EQ(TagScanParse(ctl, text, -5), 0);
  EXPECT_EQ(TagScanParse(ctl, nullptr, 8), 0);
  // A scan that fails after storing items reports what it stored before the error.
  EXPECT_EQ(TagScanParse(ctl, "<A>x</A>?", 9), -1);
  EXPECT_EQ(ctl.tscr_FactElements, 1);
}

// Every prefix of a real answer line, each in a buffer of exactly its size: prefixes that end at
// an item boundary (or inside the trailing blanks) scan, all others are malformed.
TEST(TagScanParse, TruncatedLines) {
  const std::string line =
      "<SV>2.5.1</SV><SEF>2059</SEF><MT>Hello <b>all</b></MT> <AL>1</AL>\t<NT>NET</NT>  ";
  // Each pair is a valid cut length and its item count. "<SV>2.5.1</SV>" is 14 bytes and
  // "<SEF>2059</SEF>" brings it to 29. The MT item ends at 54 and its blank at 55, the AL item at
  // 65 and its TAB at 66. The NT item ends at 78, and the two trailing blanks give 79 and 80.
  const std::vector<std::pair<size_t, int32_t>> good = {
      {0, 0}, {14, 1}, {29, 2}, {54, 3}, {55, 3}, {65, 4}, {66, 4}, {78, 5}, {79, 5}, {80, 5}};
  ASSERT_EQ(line.size(), 80u);
  // n runs to the full length inclusive, so the empty prefix and the whole line are both covered;
  // any length not listed must give -1.
  for (size_t n = 0; n <= line.size(); ++n) {
    int32_t expected = -1;
    for (auto [len, count] : good)
      if (len == n) expected = count;
    EXPECT_EQ(ScanText(line.substr(0, n), 64).result, expected) << n;
  }
}

// Hostile input: random lines over the bytes that steer the scanner. The scan must stay inside
// its buffer (AddressSanitizer) and every stored item must be a well-formed item of the line.
TEST(TagScanParse, RandomHostileLines) {
  // Only the bytes that steer the scanner, filler and line breaks; the fixed seed makes each run
  // repeat the same 20000 lines.
  const std::string alphabet = "<>/AB \tx\r\n";
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const size_t n = rng() % 40;
    for (size_t i = 0; i < n; ++i) line += alphabet[rng() % alphabet.size()];
    // About a quarter of the lines get up to two valid items in front, so scans that store items
    // before failing also occur.
    if (rng() % 4 == 0) line = Items(int(rng() % 3), "A") + line;
    const Scan s = ScanText(line, 8);
    // The result must lie between -1 and the capacity of 8.
    ASSERT_GE(s.result, -1) << line;
    ASSERT_LE(s.result, 8) << line;
    for (const auto& [tag, value] : s.items) {
      EXPECT_FALSE(tag.empty());
      // A stored name never holds a blank, TAB or '>', and its value never contains the closing
      // tag that would have ended it earlier.
      EXPECT_EQ(tag.find_first_of(" \t>"), std::string::npos);
      EXPECT_EQ(value.find("</" + tag + ">"), std::string::npos);
    }
    if (s.result >= 0) {
      // A line that scans is exactly its items, separated by blanks and TABs.
      std::string rebuilt;
      for (const auto& [tag, value] : s.items) rebuilt += VaqMakeTag(tag, value);
      std::string stripped;
      for (char c : line)
        if (c != ' ' && c != '\t') stripped += c;
      std::string rebuiltStripped;
      for (char c : rebuilt)
        if (c != ' ' && c != '\t') rebuiltStripped += c;
      // The rebuild check is skipped when the result equals the capacity, since later items may
      // not be stored. It is also skipped when the line has CR or LF, since VaqMakeTag drops those
      // from values.
      if (s.result < 8 && line.find_first_of("\r\n") == std::string::npos) {
        EXPECT_EQ(rebuiltStripped, stripped) << line;
      }
    }
  }
}

TEST(TagScanFind, FirstMatchByExactBytes) {
  // Near-miss names: "I" and "IDX" share bytes with "ID", "id" differs only in case, and "ID"
  // appears twice.
  const std::string line = "<ID>1</ID><I>2</I><IDX>3</IDX><ID>4</ID><id>5</id><MT></MT>";
  TTagScanDataRecord array[8];
  TTagScanCtlRecord ctl;
  ctl.tscr_Array = array;
  ctl.tscr_MaxElements = 8;
  // Six items fit in a capacity of 8, so every name is stored.
  ASSERT_EQ(TagScanParse(ctl, line.data(), int32_t(line.size())), 6);
  struct Row {
    const char* tag;
    const char* value;  // nullptr: not found
  } rows[] = {{"ID", "1"}, {"I", "2"}, {"IDX", "3"}, {"id", "5"},
              {"MT", ""},  {"Id", nullptr}, {"IDY", nullptr}, {"M", nullptr}};
  // "ID" must return the first value, "1", not "4". "Id", "IDY" and "M" find nothing because the
  // name must match in full and in case.
  for (const Row& r : rows) {
    const TTagScanDataRecord* item = TagScanFind(ctl, r.tag, int32_t(std::strlen(r.tag)));
    if (r.value == nullptr) {
      EXPECT_EQ(item, nullptr) << r.tag;
    } else {
      ASSERT_NE(item, nullptr) << r.tag;
      EXPECT_EQ(std::string(item->tsdr_ValPtr, size_t(item->tsdr_ValLen)), r.value) << r.tag;
    }
  }
  // An empty name or a null pointer finds nothing, even with a nonzero length.
  EXPECT_EQ(TagScanFind(ctl, "", 0), nullptr);
  EXPECT_EQ(TagScanFind(ctl, nullptr, 2), nullptr);
  // Items beyond the capacity are not stored and so not found.
  ctl.tscr_MaxElements = 2;
  // With capacity 2 only the "ID" and "I" items are stored.
  ASSERT_EQ(TagScanParse(ctl, line.data(), int32_t(line.size())), 2);
  EXPECT_EQ(TagScanFind(ctl, "IDX", 3), nullptr);
}

// An empty name gives an empty string. From the value, control bytes other than TAB are dropped,
// NUL included, while DEL and bytes above 0x7F stay. The item's own closing tag is removed until
// none is left, including ones that appear only after a removal or after a control byte is
// dropped.
TEST(VaqMakeTag, Table) {
  struct Row {
    std::string name, value, expected;
  } rows[] = {
      {"ON", "", "<ON></ON>"},
      {"", "value", ""},
      {"", "", ""},
      {"SV", "2.5.1", "<SV>2.5.1</SV>"},
      {"DS", "a\tb", "<DS>a\tb</DS>"},                        // TAB stays
      {"DS", "a\r\nb\x01\x1f" "c", "<DS>abc</DS>"},            // line and other controls go
      {"DS", std::string("a\0b", 3), "<DS>ab</DS>"},
      {"DS", "\x7f\xc3\xa4", "<DS>\x7f\xc3\xa4</DS>"},         // DEL and UTF-8 bytes stay
      {"DS", "a</DS>b", "<DS>ab</DS>"},                       // own closing tag cannot end the item
      {"DS", "<</DS>/DS>x", "<DS>x</DS>"},                    // nor one formed by removing another
      {"DS", "a</D\nS>b", "<DS>ab</DS>"},                     // nor one formed by dropping a control
      {"DS", "a</ON>b<DS>", "<DS>a</ON>b<DS></DS>"},          // other tags and opening tags stay
      {"DS", "x</DS", "<DS>x</DS</DS>"},
  };
  for (const Row& r : rows) EXPECT_EQ(VaqMakeTag(r.name, r.value), r.expected) << r.value;
  // The size is twice the name length plus 5 bytes of brackets and slash plus the value: 2*2+5 = 9
  // for "<ON></ON>", and 2*4+5+5 = 18 for NAME with "12345".
  EXPECT_EQ(VaqMakeTag("ON", "").size(), 9u);
  EXPECT_EQ(VaqMakeTag("NAME", "12345").size(), 2 * 4 + 5 + 5u);
}

// The same value fills two items in a row, so a value that kept its own closing tag or a line
// break would change the count or the names the scanner finds.
TEST(VaqMakeTag, HostileValuesStayOneItem) {
  const std::string alphabet = "</DS>\r\nx";
  std::mt19937 rng(777);
  for (int round = 0; round < 5000; ++round) {
    std::string value;
    const size_t n = rng() % 24;
    for (size_t i = 0; i < n; ++i) value += alphabet[rng() % alphabet.size()];
    const std::string line = VaqMakeTag("DS", value) + VaqMakeTag("ON", value);
    // Filtering must remove every CR and LF from the built line.
    ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos);
    const Scan s = ScanText(line, 4);
    ASSERT_EQ(s.result, 2) << value;
    EXPECT_EQ(s.items[0].first, "DS");
    EXPECT_EQ(s.items[1].first, "ON");
  }
}

TEST(VaqMakeCharTag, Table) {
  EXPECT_EQ(VaqMakeCharTag("CL", '1'), "<CL>1</CL>");
  // "<CL>1</CL>" is 2*2 name bytes plus 6 for the brackets, the slash and the single character.
  EXPECT_EQ(VaqMakeCharTag("CL", '1').size(), 2 * 2 + 6u);
  EXPECT_EQ(VaqMakeCharTag("", '1'), "");
  // A newline character is dropped, leaving an empty value, while a TAB is kept.
  EXPECT_EQ(VaqMakeCharTag("CL", '\n'), "<CL></CL>");
  EXPECT_EQ(VaqMakeCharTag("CL", '\t'), "<CL>\t</CL>");
}

// Only 'a'..'z' change; '{' and '`', next to the lower-case range, '@' and the bytes above 0x7F
// stay. The length leaves out the last byte, so its 'x' stays lower case. A null buffer or a
// negative length changes nothing.
TEST(AsciiUpperCaseBuf, OnlyLatinLetters) {
  std::string s = "abz{`@AZ09\xe4\xc3\xa4-x";
  AsciiUpperCaseBuf(s.data(), ptrdiff_t(s.size()) - 1);  // the last byte is outside the range
  EXPECT_EQ(s, "ABZ{`@AZ09\xe4\xc3\xa4-x");
  AsciiUpperCaseBuf(nullptr, 5);
  AsciiUpperCaseBuf(s.data(), -1);
  EXPECT_EQ(s, "ABZ{`@AZ09\xe4\xc3\xa4-x");
}

// Each row pairs a flag mask with its expected names, joined by ", " in a fixed order; some masks,
// including 0 and one of only high bits, give empty text.
TEST(ExtProtoFlags, Text) {
  struct Row {
    uint32_t flags;
    const char* text;
  } rows[] = {
      {0x1FFF,
       "DIFF, UTF8, SoundAck, ShortFrames, NoMessagesFromServer, SpeakerInfo, TempMuteBlock, "
       "NetChangeInfo, MoveClient, CacheList, Extender1"},
      {0x20, ""},
      {0, ""},
      {0x1, "NOLIST"},
      {0x6, "COUNT, SoundAck"},
      {0x48, "UTF8, NoMessagesFromServer"},
      {0xFFFFE000, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(UToUtf8(ExtProtoFlagsToText(r.flags)), r.text) << r.flags;
}

// Each row pins the exact normalized value for one input mask, including all-ones and
// near-all-ones inputs; the input is printed in hex on failure.
TEST(ExtProtoFlags, Normalize) {
  struct Row {
    uint32_t in, out;
  } rows[] = {
      {0x8B, 0x8B},   {0x883, 0x1},   {0x7FC, 0x40},  {0xA81, 0x1},   {0xA82, 0x2},
      {0x1FFF, 0x1FFF}, {0x8, 0x0},   {0x43, 0x41},   {0x0, 0x0},     {0x1A89, 0x1A89},
      {0xFFFFFFFC, 0x40}, {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFF7, 0xFFFFF575}, {0xFFFFFFF5, 0xFFFFF575},
  };
  for (const Row& r : rows) EXPECT_EQ(NormalizeExtProtoFlags(r.in), r.out) << std::hex << r.in;
}

// Text after a complete escape is ignored, so "\tab" is a TAB and "\\x" is a backslash; "\0"
// returns 0, distinct from the fallback.
TEST(ParseCharEscape, MoreForms) {
  EXPECT_EQ(ParseCharEscape(u"\\UX41", u';'), u'A');
  EXPECT_EQ(ParseCharEscape(u"\\x1F", u';'), UChar(31));
  EXPECT_EQ(ParseCharEscape(u"\\tab", u';'), u'\t');
  EXPECT_EQ(ParseCharEscape(u"\\\\x", u';'), u'\\');
  EXPECT_EQ(ParseCharEscape(u"\\0", u';'), UChar(0));
}

// Short and long spellings of each type are accepted in any case. A leading blank, an empty text
// or unknown text such as "X", "CX" or "PCX" fails.
TEST(ClientTypeFromText, Table) {
  struct Row {
    const char16_t* text;
    bool ok;
    TVaqClientType type;
  } rows[] = {
      {u"c", true, clt_CROSSLINK},       {u"CL", true, clt_CROSSLINK},
      {u"crosslink", true, clt_CROSSLINK}, {u"CROSSLINKS", true, clt_CROSSLINK},
      {u"p", true, clt_PC},              {u"pc", true, clt_PC},
      {u"PcOnly", true, clt_PC},         {u"g", true, clt_GATEWAY},
      {u"gw", true, clt_GATEWAY},        {u"Gateway", true, clt_GATEWAY},
      {u"", false, clt_PC},              {u" GW", false, clt_PC},
      {u"X", false, clt_PC},             {u"CX", false, clt_PC},
      {u"PCX", false, clt_PC},
  };
  for (const Row& r : rows) {
    TVaqClientType t = clt_PC;
    if (!r.ok) t = TVaqClientType(0x55);  // must stay untouched
    EXPECT_EQ(ClientTypeFromText(r.text, t), r.ok) << UToUtf8(r.text);
    EXPECT_EQ(t, r.ok ? r.type : TVaqClientType(0x55)) << UToUtf8(r.text);
  }
}

// Matching is exact and case-sensitive over a buffer of exact length. Only "PC Only", "Parrot" and
// "Crosslink" give their own types, and any other text, empty included, gives clt_GATEWAY.
TEST(ClientTypeFromBufA, Table) {
  struct Row {
    std::string text;
    TVaqClientType type;
  } rows[] = {
      {"PC Only", clt_PC},       {"Parrot", clt_PC},          {"Crosslink", clt_CROSSLINK},
      {"crosslink", clt_GATEWAY}, {"PC only", clt_GATEWAY},   {"Parrots", clt_GATEWAY},
      {"Crosslin", clt_GATEWAY}, {"", clt_GATEWAY},           {"145.500FM", clt_GATEWAY},
  };
  for (const Row& r : rows) {
    ExactBuffer b(r.text);
    EXPECT_EQ(ClientTypeFromBufA(b.data(), b.size()), r.type) << r.text;
  }
}

// Blanks and TABs around the text are trimmed and case is ignored. "S" and "SOCKS" fail while
// "SY", "S4" and "SOCKS4A" each pick one type; failing rows must leave the output at 0x55.
TEST(ProxyTypeFromText, Table) {
  struct Row {
    const char16_t* text;
    bool ok;
    TVaqProxyType type;
  } rows[] = {
      {u" socks5 ", true, VAQ_PROXY_TYPE_SOCKS5}, {u"SOCKS", false, VAQ_PROXY_TYPE_NONE},
      {u"h", true, VAQ_PROXY_TYPE_HTTP},          {u"S", false, VAQ_PROXY_TYPE_NONE},
      {u"SY", true, VAQ_PROXY_TYPE_SYSTEM},       {u"system", true, VAQ_PROXY_TYPE_SYSTEM},
      {u"s4", true, VAQ_PROXY_TYPE_SOCKS4},       {u"\tS5\t", true, VAQ_PROXY_TYPE_SOCKS5},
      {u"Socks4", true, VAQ_PROXY_TYPE_SOCKS4},   {u"SOCKS4A", true, VAQ_PROXY_TYPE_SOCKS4},
      {u"HTTPS", true, VAQ_PROXY_TYPE_HTTP},      {u"n", true, VAQ_PROXY_TYPE_NONE},
      {u"None", true, VAQ_PROXY_TYPE_NONE},       {u"", false, VAQ_PROXY_TYPE_NONE},
      {u"   ", false, VAQ_PROXY_TYPE_NONE},       {u"X", false, VAQ_PROXY_TYPE_NONE},
      {u"S6", false, VAQ_PROXY_TYPE_NONE},        {u"SOCKS6", false, VAQ_PROXY_TYPE_NONE},
  };
  for (const Row& r : rows) {
    TVaqProxyType t = TVaqProxyType(0x55);
    EXPECT_EQ(ProxyTypeFromText(r.text, t), r.ok) << UToUtf8(r.text);
    EXPECT_EQ(t, r.ok ? r.type : TVaqProxyType(0x55)) << UToUtf8(r.text);
  }
}

// "46" and "64" both select both versions, and blanks around the digits are trimmed. Other digits,
// a sign, a leading zero or words fail and leave the output at 77.
TEST(ListenerIPVersionFromText, Table) {
  struct Row {
    const char16_t* text;
    bool ok;
    TSockListenerIPVersions versions;
  } rows[] = {
      {u"46", true, ipver_46}, {u"64", true, ipver_46}, {u" 4 ", true, ipver_4},
      {u"6", true, ipver_6},   {u"\t64\t", true, ipver_46}, {u"", false, ipver_46},
      {u"466", false, ipver_46}, {u"IPv4", false, ipver_46}, {u"+4", false, ipver_46},
      {u"04", false, ipver_46},
  };
  for (const Row& r : rows) {
    TSockListenerIPVersions v = TSockListenerIPVersions(77);
    EXPECT_EQ(ListenerIPVersionFromText(r.text, v), r.ok) << UToUtf8(r.text);
    EXPECT_EQ(v, r.ok ? r.versions : TSockListenerIPVersions(77)) << UToUtf8(r.text);
  }
}

// The text parsers trim blanks and TABs, accept a leading '+' and take only decimal 1..65535. 0,
// 65536, a minus, hex, inner blanks and an overflowing number fail and leave the output at -7.
TEST(Ports, Parsers) {
  struct Row {
    const char* text;
    int32_t port;  // 0: fails
  } rows[] = {
      {" 80 ", 80}, {"+80", 80},  {"0", 0},        {"65536", 0}, {"65535", 65535},
      {"1", 1},     {"80x", 0},   {"", 0},         {"-1", 0},    {"\t443\t", 443},
      {"8 0", 0},   {"0x50", 0},  {"99999999999", 0},
  };
  for (const Row& r : rows) {
    int32_t p = -7, pa = -7;
    EXPECT_EQ(ParsePort(Utf8ToU(r.text), p), r.port != 0) << r.text;
    EXPECT_EQ(ParsePortA(r.text, pa), r.port != 0) << r.text;
    EXPECT_EQ(p, r.port ? r.port : -7) << r.text;
    EXPECT_EQ(pa, r.port ? r.port : -7) << r.text;
  }
  // The buffer parser accepts a leading blank but fails on a trailing blank, TAB or NUL inside the
  // given length.
  struct BufRow {
    std::string text;
    int32_t port;
  } bufRows[] = {{"80", 80}, {" 80", 80}, {"80 ", 0}, {"80\t", 0}, {"", 0},
                 {"65535", 65535}, {"65536", 0}, {std::string("80\0", 3), 0}};
  for (const BufRow& r : bufRows) {
    ExactBuffer b(r.text);
    int32_t p = -7;
    EXPECT_EQ(ParsePortBufA(b.data(), b.size(), p), r.port != 0) << r.text;
    EXPECT_EQ(p, r.port ? r.port : -7) << r.text;
  }
  // IsValidPort accepts exactly 1..65535, checked at both ends and at the int32_t extremes.
  for (int32_t v : {1, 80, 65535}) EXPECT_TRUE(IsValidPort(v));
  for (int32_t v : {INT32_MIN, -1, 0, 65536, INT32_MAX}) EXPECT_FALSE(IsValidPort(v));
}

// Zero, empty, non-numeric and above-65535 values, a missing key and a missing section all yield
// the default; blanks around a number are accepted.
TEST(Ports, ReadIniPort) {
  const testsupport::TempDir dir;
  const std::string path = dir / "vaq.ini";
  {
    // Binary mode keeps "\n" as LF, and the inner scope closes the stream so the file is complete
    // before it is read.
    std::ofstream out(path, std::ios::binary);
    out << "[Net]\nGood=8080\nBlank=  443  \nBad=abc\nZero=0\nEmpty=\nHigh=70000\n";
  }
  {
    // The ini object is destroyed at the end of its scope, before the temporary directory that was
    // declared first.
    TIniFileUTF8 ini(Utf8ToU(path), true);
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"Good", 5000), 8080);
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"Blank", 5000), 443);
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"Bad", 5000), 5000);
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"Zero", 5000), 5000);
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"Empty", 5000), 5000);
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"High", 5000), 5000);
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"Missing", 5000), 5000);
    EXPECT_EQ(ReadIniPort(ini, u"Other", u"Good", 10022), 10022);
  }
}

// An absolute path is returned unchanged. A relative one is joined to the base with one separator,
// whether or not the base ends in '/', and "." and ".." segments are resolved.
TEST(ResolveRelativePath, Unix) {
  struct Row {
    const char16_t* path;
    const char16_t* base;
    const char16_t* expected;
  } rows[] = {
      {u"/etc/vaq/x.ini", u"/opt/vaq", u"/etc/vaq/x.ini"},
      {u"sounds/a.wav", u"/opt/vaq", u"/opt/vaq/sounds/a.wav"},
      {u"sounds/a.wav", u"/opt/vaq/", u"/opt/vaq/sounds/a.wav"},
      {u"../x", u"/opt/vaq/", u"/opt/x"},
      {u"./a", u"/opt/vaq", u"/opt/vaq/a"},
      {u"C:x", u"/opt/vaq", u"/opt/vaq/C:x"},  // drive letters mean nothing on unix
  };
  for (const Row& r : rows)
    EXPECT_EQ(UToUtf8(ResolveRelativePath(r.path, r.base)), UToUtf8(r.expected))
        << UToUtf8(r.path);
}

// Each row gives a clamp, its input and its output. The reconnect count lands in 2..10, the
// dynamic password latency in 0..60000 and the courtesy delay in 0..2000. The connect timeouts
// keep 1..30 and 1..20, but map zero and negative inputs to 10 and 5 rather than to the lower
// bound.
TEST(ConnectionClamps, Table) {
  struct Row {
    int32_t (*fn)(int32_t);
    int32_t in, out;
  } rows[] = {
      {NormalizeServerReconnectCount, INT32_MIN, 2}, {NormalizeServerReconnectCount, 1, 2},
      {NormalizeServerReconnectCount, 2, 2},         {NormalizeServerReconnectCount, 7, 7},
      {NormalizeServerReconnectCount, 10, 10},       {NormalizeServerReconnectCount, 11, 10},
      {NormalizeDynPassLatency, -1, 0},              {NormalizeDynPassLatency, 0, 0},
      {NormalizeDynPassLatency, 60000, 60000},       {NormalizeDynPassLatency, 60001, 60000},
      {NormalizeDynPassLatency, INT32_MAX, 60000},   {NormalizeCourtesyDelay, INT32_MIN, 0},
      {NormalizeCourtesyDelay, -1, 0},               {NormalizeCourtesyDelay, 1, 1},
      {NormalizeCourtesyDelay, 2000, 2000},          {NormalizeCourtesyDelay, 2001, 2000},
      {NormalizeServerConnectTimeout, -1, 10},       {NormalizeServerConnectTimeout, 0, 10},
      {NormalizeServerConnectTimeout, 1, 1},         {NormalizeServerConnectTimeout, 30, 30},
      {NormalizeServerConnectTimeout, 31, 30},       {NormalizeProxyConnectTimeout, INT32_MIN, 5},
      {NormalizeProxyConnectTimeout, 0, 5},          {NormalizeProxyConnectTimeout, 1, 1},
      {NormalizeProxyConnectTimeout, 20, 20},        {NormalizeProxyConnectTimeout, 21, 20},
  };
  for (const Row& r : rows) EXPECT_EQ(r.fn(r.in), r.out) << r.in;
}

// CR, LF, 0x1F and NUL are removed; TAB, DEL and non-ASCII text are kept, including a character
// outside the BMP that needs a surrogate pair.
TEST(FilterControlChars, ByCharsetForm) {
  const UStr text = UStr(u"a\tb\rc\nd\x1F" u"e\x7F" u"\u0416\u20AC\U0001F600") + UChar(0) + u"f";
  TAnsiUnicodeConverter utf8;
  utf8.SetCharsetName(u"UTF-8");
  EXPECT_EQ(FilterControlChars(text, utf8), u"a\tbcde\x7F\u0416\u20AC\U0001F600f");
  TAnsiUnicodeConverter cp1251;
  cp1251.SetCharsetName(u"CP1251");
  // The emoji has no CP1251 form ("?"), so it is kept like any other printable character.
  EXPECT_EQ(FilterControlChars(text, cp1251), u"a\tbcde\x7F\u0416\u20AC\U0001F600f");
  // In raw mode a character's form is its low byte: U+010A and U+0109 count as LF and TAB.
  TAnsiUnicodeConverter bin;
  bin.SetCharsetName(u"BIN");
  EXPECT_EQ(FilterControlChars(u"x\u010Ay\u0109z", bin), u"xy\u0109z");
  EXPECT_EQ(FilterControlChars(u"", utf8), u"");
}

// Every field is first set away from its cleared value so each check below shows a reset; only
// cr_CacheCounter must keep 42.
TEST(VaqClientRecClear, ResetsAllButCacheCounter) {
  TVaqClientRec rec;
  rec.cr_ClientIdU = u"id";
  rec.cr_CallsignOpname = u"N0CALL, Op";
  rec.cr_Country = u"X";
  rec.cr_CityCityPart = u"C";
  rec.cr_BandChannel = u"145.500FM";
  rec.cr_Description = u"d";
  rec.cr_CacheCounter = 42;
  rec.cr_Status = vs_Absent;
  rec.cr_Muted = true;
  rec.cr_ListenOnly = true;
  rec.cr_ClientType = clt_GATEWAY;
  rec.cr_Unicode = true;
  VaqClientRecClear(rec);
  EXPECT_TRUE(rec.cr_ClientIdU.empty() && rec.cr_CallsignOpname.empty() && rec.cr_Country.empty() &&
              rec.cr_CityCityPart.empty() && rec.cr_BandChannel.empty() &&
              rec.cr_Description.empty());
  EXPECT_EQ(rec.cr_CacheCounter, 42u);
  EXPECT_EQ(rec.cr_Status, vs_Available);
  EXPECT_FALSE(rec.cr_Muted);
  EXPECT_FALSE(rec.cr_ListenOnly);
  EXPECT_EQ(rec.cr_ClientType, clt_PC);
  EXPECT_FALSE(rec.cr_Unicode);
}

// IPv6 addresses are bracketed before ":port". The detail text is appended after ": " only when
// the flag is true and is ignored otherwise.
TEST(StatusTexts, Table) {
  EXPECT_EQ(TextBackupServerMode(true), u"Backup server mode: ON");
  EXPECT_EQ(TextBackupServerMode(false), u"Backup server mode: OFF");
  EXPECT_EQ(TextConnectingToVaqServerAt(u"127.0.0.1", 5000),
            u"Connecting to Vaq Server: 127.0.0.1:5000 ...");
  EXPECT_EQ(TextConnectingToVaqServerAt(u"::1", 5000), u"Connecting to Vaq Server: [::1]:5000 ...");
  EXPECT_EQ(TextConnectingToProxyServerAt(VAQ_PROXY_TYPE_HTTP, u"127.0.0.1", 8888),
            u"Connecting to proxy-server: HTTP:127.0.0.1:8888 ...");
  EXPECT_EQ(TextConnectingToProxyServerAt(VAQ_PROXY_TYPE_SOCKS5, u"::1", 1080),
            u"Connecting to proxy-server: SOCKS5:[::1]:1080 ...");
  EXPECT_EQ(TextDynamicPasswordIsRequested(false, u"x"), u"Dynamic password is requested");
  EXPECT_EQ(TextDynamicPasswordIsRequested(true, u"by e-mail"),
            u"Dynamic password is requested: by e-mail");
  EXPECT_EQ(TextStaticPasswordIsRequested(false, u"x"), u"Static password is requested");
  EXPECT_EQ(TextStaticPasswordIsRequested(true, u"d"), u"Static password is requested: d");
}
