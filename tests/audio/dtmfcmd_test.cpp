/*
 * Tests the DTMF command table in three parts: DtmfCommandCodeFromText turns a keyword into its
 * code, VaqDtmfCommandToText turns a command record into colon-separated text, and an exception is
 * raised for a code outside the enumeration. The parse tests seed the output with a different
 * code. A success must then overwrite it, and a refusal must leave it as it was. The text tests
 * compare whole strings, so they fix the field order and which fields each code writes.
 */
#include <gtest/gtest.h>

#include <string>

#include "audio/dtmfcmd.hpp"

// The accepted short forms are a fixed set of spellings, not any prefix: "Res" and "sta" pass
// here, while "RESETS", "STAT" and "NETW" are refused in the next test.
TEST(DtmfCommandTable, KeywordsInAnyCase) {
  struct Case {
    const char16_t* word;
    TVaqCLIDtmfCommandCode code;
  };
  const Case cases[] = {
      {u"RESET", fcdc_Reset},     {u"r", fcdc_Reset},      {u"Res", fcdc_Reset},
      {u"net", fcdc_Network},     {u"N", fcdc_Network},    {u"Network", fcdc_Network},
      {u"STATUS", fcdc_Status},   {u"sta", fcdc_Status},   {u"s", fcdc_Status},
      {u"connect", fcdc_Connect}, {u"C", fcdc_Connect},    {u"cOnN", fcdc_Connect},
      {u"Exec", fcdc_Exec},       {u"execute", fcdc_Exec}, {u"e", fcdc_Exec},
  };
  for (const auto& c : cases) {
    // Seeds a code other than the expected one (Exec for the Reset rows, Reset for all others), so
    // a call that returned true without writing would fail the following check.
    TVaqCLIDtmfCommandCode code = c.code == fcdc_Reset ? fcdc_Exec : fcdc_Reset;
    EXPECT_TRUE(DtmfCommandCodeFromText(c.word, code)) << UToUtf8(c.word);
    EXPECT_EQ(code, c.code) << UToUtf8(c.word);
  }
}

TEST(DtmfCommandTable, OtherWordsAreRefused) {
  // Compared exactly after ASCII upper-casing: no prefixes, no trimming, and non-ASCII letters
  // are not folded (U+0131, dotless i, would upper-case to I in Unicode rules).
  for (const char16_t* w :
       {u"NETW", u"", u" NET", u"RESETS", u"STAT", u"EX", u"CON", u"X", u"ex\u0131t", u"n\u0131"}) {
    TVaqCLIDtmfCommandCode code = fcdc_Connect;
    EXPECT_FALSE(DtmfCommandCodeFromText(w, code)) << UToUtf8(w);
    // A refused word must not write the output, so the seeded Connect is still there.
    EXPECT_EQ(code, fcdc_Connect);
  }
  TVaqCLIDtmfCommandCode code = fcdc_Reset;
  // The view is five characters long with a trailing NUL, so the length comes from the view rather
  // than a terminator, and the extra character makes the word differ from "EXEC".
  EXPECT_FALSE(DtmfCommandCodeFromText(UView(u"EXEC\0", 5), code));
}

TEST(DtmfCommandTable, TextOfEachCommand) {
  // Fills every field so each expectation shows which fields a code writes: Connect adds server,
  // port and network name, Network adds the name, Exec adds the script, and Reset and Status add
  // nothing after the keyword.
  auto cmd = [](TVaqCLIDtmfCommandCode code, std::string keys) {
    TVaqCLIDtmfCommand c;
    c.dc_CmdCode = code;
    c.dc_DtmfText = std::move(keys);
    c.dc_NetworkName = u"Main";
    c.dc_Server = u"srv";
    c.dc_Script = u"/usr/local/bin/say status";
    c.dc_Port = 10024;
    return c;
  };
  EXPECT_EQ(VaqDtmfCommandToText(cmd(fcdc_Connect, "*1")), u"*1:CONNECT:srv:10024:Main");
  EXPECT_EQ(VaqDtmfCommandToText(cmd(fcdc_Reset, "00")), u"00:RESET");
  EXPECT_EQ(VaqDtmfCommandToText(cmd(fcdc_Network, "#9")), u"#9:NETWORK:Main");
  EXPECT_EQ(VaqDtmfCommandToText(cmd(fcdc_Exec, "ABCD")),
            u"ABCD:EXECUTE:/usr/local/bin/say status");
  EXPECT_EQ(VaqDtmfCommandToText(cmd(fcdc_Status, "147")), u"147:STATUS");
}

// The port prints as signed decimal even at INT32_MIN, and empty strings leave empty fields
// between the colons.
TEST(DtmfCommandTable, TextEdgeValues) {
  TVaqCLIDtmfCommand c;
  c.dc_CmdCode = fcdc_Connect;
  c.dc_Port = INT32_MIN;
  EXPECT_EQ(VaqDtmfCommandToText(c), u":CONNECT::-2147483648:");
  c.dc_Port = 0;
  c.dc_Server = u"h\u00e9st";
  c.dc_NetworkName = u"\u0421\u0435\u0442\u044c";
  c.dc_DtmfText = std::string("1\xE9", 2);  // every byte becomes one character of the same value
  EXPECT_EQ(VaqDtmfCommandToText(c), u"1\u00e9:CONNECT:h\u00e9st:0:\u0421\u0435\u0442\u044c");
}

TEST(DtmfCommandTable, UnknownCodeRaises) {
  TVaqCLIDtmfCommand c;
  c.dc_DtmfText = "1";
  // 5 is one past fcdc_Connect (4), while -1 and 100 lie on either side of the range; each must
  // throw rather than return text.
  for (int v : {5, -1, 100}) {
    c.dc_CmdCode = static_cast<TVaqCLIDtmfCommandCode>(v);
    try {
      (void)VaqDtmfCommandToText(c);
      ADD_FAILURE() << v;
    } catch (const EInvalidDTMFCommandCode& e) {
      EXPECT_STREQ(e.what(), "Invalid DTMF command code");
    }
  }
  EXPECT_THROW(RaiseInvalidDtmfCommandCode(), EInvalidDTMFCommandCode);
}

TEST(DtmfCommandTable, CommandListHoldsRecordsInOrder) {
  TVaqCLIDtmfCommands list;
  list.push_back({fcdc_Status, "1", u"", u"", u"", 0});
  list.push_back({fcdc_Reset, "2", u"", u"", u"", 0});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(VaqDtmfCommandToText(list[0]), u"1:STATUS");
  EXPECT_EQ(VaqDtmfCommandToText(list[1]), u"2:RESET");
  // The numeric values of the codes are pinned from Reset at 0 to Connect at 4, so reordering the
  // enumeration breaks this test.
  EXPECT_EQ(static_cast<int>(fcdc_Reset), 0);
  EXPECT_EQ(static_cast<int>(fcdc_Network), 1);
  EXPECT_EQ(static_cast<int>(fcdc_Exec), 2);
  EXPECT_EQ(static_cast<int>(fcdc_Status), 3);
  EXPECT_EQ(static_cast<int>(fcdc_Connect), 4);
}
