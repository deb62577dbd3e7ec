#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "exact_buffer.hpp"
#include "vaq/tagcodec.hpp"

namespace {

using vaqtest::ExactBuffer;

struct Scan {
  int32_t result = 0;
  std::vector<std::pair<std::string, std::string>> items;
};

// Scans the text from an exactly sized buffer and checks that every stored slice lies inside it.
Scan ScanText(std::string_view text, int32_t capacity) {
  ExactBuffer buffer(text);
  std::vector<TTagScanDataRecord> array(size_t(capacity > 0 ? capacity : 0));
  TTagScanCtlRecord ctl;
  ctl.tscr_Array = array.empty() ? nullptr : array.data();
  ctl.tscr_MaxElements = capacity;
  Scan scan;
  scan.result = TagScanParse(ctl, buffer.data(), buffer.size());
  EXPECT_EQ(ctl.tscr_SrcPtr, buffer.data());
  EXPECT_EQ(ctl.tscr_SrcLen, buffer.size());
  if (scan.result >= 0) {
    EXPECT_EQ(ctl.tscr_FactElements, scan.result);
  }
  const char* begin = buffer.data();
  const char* end = begin + buffer.size();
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

std::string Items(int n, const char* tag = "ID") {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string("<") + tag + ">" + std::to_string(i) + "</" + tag + ">";
  return s;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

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
    EXPECT_EQ(s.result, r.result) << r.text;
    if (r.result >= 0) {
      EXPECT_EQ(s.items, r.items) << r.text;
    }
  }
}

TEST(TagScanParse, CapacityLimitsStoredItemsButNotValidation) {
  const Scan s = ScanText(Items(70), 64);
  EXPECT_EQ(s.result, 64);
  ASSERT_EQ(s.items.size(), 64u);
  EXPECT_EQ(s.items[63], (std::pair<std::string, std::string>("ID", "63")));
  EXPECT_EQ(ScanText(Items(70) + "<ID>70</I>", 64).result, -1);
  EXPECT_EQ(ScanText(Items(70) + "<ID>70</ID>", 64).result, 64);
}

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

TEST(TagScanParse, TruncatedLines) {
  const std::string line =
      "<SV>2.5.1</SV><SEF>2059</SEF><MT>Hello <b>all</b></MT> <AL>1</AL>\t<NT>NET</NT>  ";
  const std::vector<std::pair<size_t, int32_t>> good = {
      {0, 0}, {14, 1}, {29, 2}, {54, 3}, {55, 3}, {65, 4}, {66, 4}, {78, 5}, {79, 5}, {80, 5}};
  ASSERT_EQ(line.size(), 80u);
  for (size_t n = 0; n <= line.size(); ++n) {
    int32_t expected = -1;
    for (auto [len, count] : good)
      if (len == n) expected = count;
    EXPECT_EQ(ScanText(line.substr(0, n), 64).result, expected) << n;
  }
}

TEST(TagScanParse, RandomHostileLines) {
  const std::string alphabet = "<>/AB \tx\r\n";
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const size_t n = rng() % 40;
    for (size_t i = 0; i < n; ++i) line += alphabet[rng() % alphabet.size()];
    if (rng() % 4 == 0) line = Items(int(rng() % 3), "A") + line;
    const Scan s = ScanText(line, 8);
    ASSERT_GE(s.result, -1) << line;
    ASSERT_LE(s.result, 8) << line;
    for (const auto& [tag, value] : s.items) {
      EXPECT_FALSE(tag.empty());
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
      if (s.result < 8 && line.find_first_of("\r\n") == std::string::npos) {
        EXPECT_EQ(rebuiltStripped, stripped) << line;
      }
    }
  }
}

TEST(TagScanFind, FirstMatchByExactBytes) {
  const std::string line = "<ID>1</ID><I>2</I><IDX>3</IDX><ID>4</ID><id>5</id><MT></MT>";
  TTagScanDataRecord array[8];
  TTagScanCtlRecord ctl;
  ctl.tscr_Array = array;
  ctl.tscr_MaxElements = 8;
  ASSERT_EQ(TagScanParse(ctl, line.data(), int32_t(line.size())), 6);
  struct Row {
    const char* tag;
    const char* value;  // nullptr: not found
  } rows[] = {{"ID", "1"}, {"I", "2"}, {"IDX", "3"}, {"id", "5"},
              {"MT", ""},  {"Id", nullptr}, {"IDY", nullptr}, {"M", nullptr}};
  for (const Row& r : rows) {
    const TTagScanDataRecord* item = TagScanFind(ctl, r.tag, int32_t(std::strlen(r.tag)));
    if (r.value == nullptr) {
      EXPECT_EQ(item, nullptr) << r.tag;
    } else {
      ASSERT_NE(item, nullptr) << r.tag;
      EXPECT_EQ(std::string(item->tsdr_ValPtr, size_t(item->tsdr_ValLen)), r.value) << r.tag;
    }
  }
  EXPECT_EQ(TagScanFind(ctl, "", 0), nullptr);
  EXPECT_EQ(TagScanFind(ctl, nullptr, 2), nullptr);
  // Items beyond the capacity are not stored and so not found.
  ctl.tscr_MaxElements = 2;
  ASSERT_EQ(TagScanParse(ctl, line.data(), int32_t(line.size())), 2);
  EXPECT_EQ(TagScanFind(ctl, "IDX", 3), nullptr);
}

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
  EXPECT_EQ(VaqMakeTag("ON", "").size(), 9u);
  EXPECT_EQ(VaqMakeTag("NAME", "12345").size(), 2 * 4 + 5 + 5u);
}

TEST(VaqMakeTag, HostileValuesStayOneItem) {
  const std::string alphabet = "</DS>\r\nx";
  std::mt19937 rng(777);
  for (int round = 0; round < 5000; ++round) {
    std::string value;
    const size_t n = rng() % 24;
    for (size_t i = 0; i < n; ++i) value += alphabet[rng() % alphabet.size()];
    const std::string line = VaqMakeTag("DS", value) + VaqMakeTag("ON", value);
    ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos);
    const Scan s = ScanText(line, 4);
    ASSERT_EQ(s.result, 2) << value;
    EXPECT_EQ(s.items[0].first, "DS");
    EXPECT_EQ(s.items[1].first, "ON");
  }
}

TEST(VaqMakeCharTag, Table) {
  EXPECT_EQ(VaqMakeCharTag("CL", '1'), "<CL>1</CL>");
  EXPECT_EQ(VaqMakeCharTag("CL", '1').size(), 2 * 2 + 6u);
  EXPECT_EQ(VaqMakeCharTag("", '1'), "");
  EXPECT_EQ(VaqMakeCharTag("CL", '\n'), "<CL></CL>");
  EXPECT_EQ(VaqMakeCharTag("CL", '\t'), "<CL>\t</CL>");
}

TEST(AsciiUpperCaseBuf, OnlyLatinLetters) {
  std::string s = "abz{`@AZ09\xe4\xc3\xa4-x";
  AsciiUpperCaseBuf(s.data(), ptrdiff_t(s.size()) - 1);  // the last byte is outside the range
  EXPECT_EQ(s, "ABZ{`@AZ09\xe4\xc3\xa4-x");
  AsciiUpperCaseBuf(nullptr, 5);
  AsciiUpperCaseBuf(s.data(), -1);
  EXPECT_EQ(s, "ABZ{`@AZ09\xe4\xc3\xa4-x");
}
