// Text messages: lines, the raw copy limit, cleaning and outgoing text messages.
#include <gtest/gtest.h>

#include <string>

#include "vaq/message.hpp"

// The first 150 bytes fit whole, and only the first 50 bytes of the second 150-byte piece are
// kept, so the copy stops at exactly 200 bytes.
TEST(VaqMessage, OriginalRawKeepsAtMost200Bytes) {
  TVaqMessage m(fms_In);
  const std::string first(150, 'a');
  std::string second(150, 'b');
  // The changed first byte shows that the 50 kept bytes come from the front of the second piece,
  // not from its end.
  second[0] = 'c';
  m.AddOriginal(first);
  m.AddOriginal(second);
  ASSERT_EQ(m.OriginalRaw().size(), 200u);
  EXPECT_EQ(m.OriginalRaw(), first + second.substr(0, 50));
  // Once the copy is full, later pieces are dropped entirely and the size stays at 200.
  m.AddOriginal("more");
  EXPECT_EQ(m.OriginalRaw().size(), 200u);
  // Small pieces up to the limit exactly, raw bytes kept as they are.
  TVaqMessage n(fms_In);
  // Pieces alternate between 1 and 2 bytes, 375 bytes in all. Index 0 comes from i = 0, and
  // indices 1 and 2 come from i = 1, so the zero byte is kept as data.
  for (int i = 0; i < 250; ++i) n.AddOriginal(std::string_view("\xFF\x00", 1 + (i % 2)));
  EXPECT_EQ(n.OriginalRaw().size(), 200u);
  EXPECT_EQ(n.OriginalRaw()[1], '\xFF');
  EXPECT_EQ(n.OriginalRaw()[2], '\0');
}

TEST(VaqMessage, LineIndexChecks) {
  TVaqMessage m(fms_OutGUI);
  EXPECT_EQ(m.Count(), 0);
  // With no lines at all, even index 0 is out of range.
  try {
    (void)m.getLine(0);
    FAIL() << "no error";
  } catch (const ERangeError& e) {
    EXPECT_STREQ(e.what(), "Invalid line index");
  }
  m.AddLine(u"one");
  m.AddLine(u"two");
  EXPECT_EQ(m.Count(), 2);
  m.putLine(1, u"zwei");
  EXPECT_EQ(m.getLine(0), u"one");
  EXPECT_EQ(m.getLine(1), u"zwei");
  // Both ends and the int32 extremes are refused by the getter and the setter alike. The check
  // after the loop shows that a refused putLine changed nothing.
  for (int32_t bad : {-1, 2, INT32_MIN, INT32_MAX}) {
    EXPECT_THROW((void)m.getLine(bad), ERangeError) << bad;
    EXPECT_THROW(m.putLine(bad, u"x"), ERangeError) << bad;
  }
  EXPECT_EQ(m.getLine(1), u"zwei");
}

TEST(VaqMessage, CleanKeepsSourceAndFlags) {
  TVaqMessage m(fms_OutChannel);
  m.ClientIdToU = u"id";
  m.ClientFromRec.cr_CallsignOpname = u"R1";
  m.ClientFromRec.cr_ClientType = clt_GATEWAY;
  m.ClientFromRec.cr_CacheCounter = 4;
  m.AddLine(u"text");
  m.AddOriginal("raw");
  m.PrivateMessage = true;
  m.DoNofFreeAfterSendOut = true;
  m.f_Validator = 12;
  // Clean empties the address, the raw copy and the lines, and it resets the sender's callsign and
  // type. The cache counter, the source, both flags and the validator survive.
  m.Clean();
  EXPECT_TRUE(m.ClientIdToU.empty());
  EXPECT_TRUE(m.OriginalRaw().empty());
  EXPECT_EQ(m.Count(), 0);
  EXPECT_TRUE(m.ClientFromRec.cr_CallsignOpname.empty());
  EXPECT_EQ(m.ClientFromRec.cr_ClientType, clt_PC);
  EXPECT_EQ(m.ClientFromRec.cr_CacheCounter, 4u);
  EXPECT_EQ(m.Source(), fms_OutChannel);
  EXPECT_TRUE(m.PrivateMessage);
  EXPECT_TRUE(m.DoNofFreeAfterSendOut);
  EXPECT_EQ(m.f_Validator, 12);
  // After a clean the raw copy has its full room again.
  m.AddOriginal(std::string(300, 'x'));
  EXPECT_EQ(m.OriginalRaw().size(), 200u);
}

// Per row: the id is trimmed, including the ideographic space and the no-break space, and a
// non-empty id makes the message private. Every exact "</MS>" is removed until none is left. The
// text is trimmed, cut to 500 characters, where a surrogate pair counts once, and then trimmed
// again.
TEST(VaqMessage, CreateTextMessage) {
  const UStr a499(499, u'a');
  const UStr a500(500, u'a');
  const UStr emoji = u"\U0001F600";
  struct Row {
    UStr id;
    UStr text;
    UStr expectedId;
    bool isPrivate;
    UStr expectedLine;
  } rows[] = {
      {u"   ", u"hello", u"", false, u"hello"},
      {u"", u"hello", u"", false, u"hello"},
      {u" R1-42 ", u"hi", u"R1-42", true, u"hi"},
      {u"\u3000id\u00A0", u"hi", u"id", true, u"hi"},
      {u"", u"  x  ", u"", false, u"x"},
      {u"", u"a</MS>b", u"", false, u"ab"},
      {u"", u"</MS>  x </MS>", u"", false, u"x"},
      {u"", u"</MS>", u"", false, u""},
      {u"", u"</</MS>MS>x", u"", false, u"x"},  // nor one that forms when another goes
      {u"", u"a</ms>b", u"", false, u"a</ms>b"},  // only the exact sequence
      {u"", UStr(600, u'a'), u"", false, a500},
      {u"", u"  " + UStr(600, u'a'), u"", false, a500},  // trimmed before the cut
      {u"", a499 + u"   " + UStr(100, u'b'), u"", false, a499},  // trimmed again after it
      {u"", a499 + emoji + u"z", u"", false, a499 + emoji},  // a pair counts once, kept whole
      {u"", UStr(300, u'a') + u"</MS>" + UStr(300, u'b'), u"", false,
       UStr(300, u'a') + UStr(200, u'b')},
  };
  for (const auto& r : rows) {
    // Each row yields exactly one line, no raw copy, and both flags off.
    const auto m = TVaqMessage::CreateTextMessage(fms_OutGUI, r.id, r.text);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Source(), fms_OutGUI);
    EXPECT_EQ(m->ClientIdToU, r.expectedId) << UToUtf8(r.id);
    EXPECT_EQ(m->PrivateMessage, r.isPrivate) << UToUtf8(r.id);
    ASSERT_EQ(m->Count(), 1) << UToUtf8(r.text);
    EXPECT_EQ(m->getLine(0), r.expectedLine) << UToUtf8(r.text);
    EXPECT_TRUE(m->OriginalRaw().empty());
    EXPECT_FALSE(m->AutoReplyEnabled);
    EXPECT_FALSE(m->DoNofFreeAfterSendOut);
  }
}
