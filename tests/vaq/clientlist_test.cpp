// Client-list lines of both formats: tables of real lines, the error texts, round trips of
// records through their line forms, and truncated or hostile lines (run these under ASan: every
// line is parsed from a heap buffer of exactly its size).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/charset.hpp"
#include "vaq/clientlist.hpp"
#include "vaq/scan.hpp"
#include "vaq/tagcodec.hpp"

namespace {

// A copy of the bytes in a heap block of exactly their size, so that any read past the end is
// caught by the address sanitizer.
class ExactBuffer {
 public:
  // Allocates one byte for an empty input so the block is never a zero-size allocation; fSize
  // stays 0, so any read of even one byte of an empty line lands past the reported end.
  explicit ExactBuffer(std::string_view bytes)
      : fData(new char[bytes.empty() ? 1 : bytes.size()]), fSize(bytes.size()) {
    // The copy is skipped for empty input because std::memcpy from a null pointer is undefined
    // even when the count is zero, and an empty string_view may carry a null data pointer.
    if (!bytes.empty()) std::memcpy(fData.get(), bytes.data(), bytes.size());
  }
  // An empty buffer still hands out its one-byte block, but with length 0.
  const char* data() const { return fData.get(); }
  // The length is returned as int32_t because VaqParseClientLineV1 takes a signed length. The
  // Errors test passes -5 to show that a negative length counts as no data.
  int32_t size() const { return static_cast<int32_t>(fSize); }
  // The view points into the heap copy, not into the caller's bytes, so the string_view parsers
  // also read from the exactly-sized block.
  std::string_view view() const { return {fData.get(), fSize}; }

 private:
  // Owns the copy; it is freed with the buffer, so views from view() must not outlive it.
  std::unique_ptr<char[]> fData;
  size_t fSize;
};

// Returns what() of an EKwaBase thrown by f, or the sentinel "<no error>" when f returns normally.
// Exceptions of any other type are not caught and fail the calling test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKwaBase& e) {
    return e.what();
  }
  return "<no error>";
}

// Parses into a default-constructed record from an exact copy of the line. With conv null,
// non-UTF-8 texts are widened byte by byte, as AccountCharsetAndWidening shows.
TVaqClientRec ParseV1(std::string_view line, TAnsiUnicodeConverter* conv = nullptr) {
  TVaqClientRec rec;
  ExactBuffer b(line);
  VaqParseClientLineV1(b.data(), b.size(), rec, conv);
  return rec;
}

std::string ClientV1Error(std::string_view line) {
  return ErrorOf([&] { ParseV1(line); });
}

// Encodes a UTF-16 text to UTF-8 bytes, for building lines whose texts are UTF-8.
std::string Utf8(UView s) { return UToUtf8(s); }

// Holds a converter set to CP1251 for tests whose lines carry texts in the account charset without
// the UTF-8 bit.
struct Cp1251 {
  Cp1251() { conv.SetCharsetName(u"CP1251"); }
  TAnsiUnicodeConverter conv;
};

}  // namespace

// ---- Status byte -------------------------------------------------------------------------------

TEST(ClientListStatus, Table) {
  // A failure row gives only digits and ok; the other members keep their defaults and are never
  // read for it. Traced bits: 0x8C is 1000 1100: bit 7 UTF-8, bits 5-4 type 0 crosslink, bit 3
  // muted, bit 2 listen-only, bits 1-0 status 0 available. 0xE9 gives type 2 PC, muted, status 1.
  // "33", "30", "03", "FF" and "B7" fail because type or status is 3.
  struct Row {
    const char* digits;
    bool ok;
    TVaqVisibleStatus status = vs_Available;
    bool muted = false, listenOnly = false;
    TVaqClientType type = clt_CROSSLINK;
    bool unicode = false;
  } rows[] = {
      {"8C", true, vs_Available, true, true, clt_CROSSLINK, true},
      {"8c", true, vs_Available, true, true, clt_CROSSLINK, true},
      {"00", true, vs_Available, false, false, clt_CROSSLINK, false},
      {"01", true, vs_NotAvailable, false, false, clt_CROSSLINK, false},
      {"12", true, vs_Absent, false, false, clt_GATEWAY, false},
      {"a6", true, vs_Absent, false, true, clt_PC, true},
      {"42", true, vs_Absent, false, false, clt_CROSSLINK, false},  // bit 6 carries nothing
      {"E9", true, vs_NotAvailable, true, false, clt_PC, true},
      {"33", false}, {"30", false}, {"03", false}, {"FF", false}, {"B7", false},
      {"3G", false}, {"G0", false}, {" 0", false}, {"0 ", false}, {"-1", false},
  };
  // Each record is preloaded with values that differ from every expected result, so the checks can
  // tell written fields from untouched ones.
  for (const auto& r : rows) {
    TVaqClientRec rec;
    rec.cr_CallsignOpname = u"keep";
    rec.cr_Status = vs_NotAvailable;
    rec.cr_ClientType = clt_GATEWAY;
    rec.cr_Muted = true;
    ExactBuffer b(r.digits);
    // The buffer holds exactly the two digits, so a parser reading a third byte would trip the
    // address sanitizer. ASSERT stops this test on the first row whose success flag is wrong,
    // before its fields are checked.
    ASSERT_EQ(VaqParseClientStatusV1(b.data(), rec), r.ok) << r.digits;
    // Parsing the status byte writes only the status-derived fields, never the callsign, whether
    // it succeeds or fails.
    EXPECT_EQ(rec.cr_CallsignOpname, u"keep");
    if (r.ok) {
      EXPECT_EQ(rec.cr_Status, r.status) << r.digits;
      EXPECT_EQ(rec.cr_Muted, r.muted) << r.digits;
      EXPECT_EQ(rec.cr_ListenOnly, r.listenOnly) << r.digits;
      EXPECT_EQ(rec.cr_ClientType, r.type) << r.digits;
      EXPECT_EQ(rec.cr_Unicode, r.unicode) << r.digits;
    } else {  // untouched on failure
      EXPECT_EQ(rec.cr_Status, vs_NotAvailable) << r.digits;
      EXPECT_EQ(rec.cr_ClientType, clt_GATEWAY) << r.digits;
      EXPECT_TRUE(rec.cr_Muted) << r.digits;
    }
  }
}

// ---- TLV client line ---------------------------------------------------------------------------

TEST(ClientListV1, Utf8CallsignWithMutedListenOnlyCrosslink) {
  // "ÄB" is three UTF-8 bytes.
  const TVaqClientRec rec = ParseV1("8C203\xC3\x84" "B");
  // The line is status 8C, then tag '2' with the two-digit hex length 03 covering the three UTF-8
  // bytes.
  EXPECT_EQ(rec.cr_Status, vs_Available);
  EXPECT_TRUE(rec.cr_Muted);
  EXPECT_TRUE(rec.cr_ListenOnly);
  EXPECT_EQ(rec.cr_ClientType, clt_CROSSLINK);
  EXPECT_TRUE(rec.cr_Unicode);
  EXPECT_EQ(rec.cr_CallsignOpname, u"\u00C4B");
}

// Status 0x90 is 1001 0000: UTF-8, type 1 gateway, status available, neither muted nor
// listen-only. Items: "501X" country, "601C" city, "309145.500FM" band of 9 bytes, "20AN0CALL, Op"
// callsign of 0x0A = 10 bytes, "802ab" id, "401d" description.
TEST(ClientListV1, ChannelAnswerLine) {
  // A line as the command channel's client list carries it (items 5, 6, 3, 2, 8, 4).
  const TVaqClientRec rec = ParseV1("90501X601C309145.500FM20AN0CALL, Op802ab401d");
  EXPECT_EQ(rec.cr_Status, vs_Available);
  EXPECT_EQ(rec.cr_ClientType, clt_GATEWAY);
  EXPECT_TRUE(rec.cr_Unicode);
  EXPECT_FALSE(rec.cr_Muted);
  EXPECT_FALSE(rec.cr_ListenOnly);
  EXPECT_EQ(rec.cr_Country, u"X");
  EXPECT_EQ(rec.cr_CityCityPart, u"C");
  EXPECT_EQ(rec.cr_BandChannel, u"145.500FM");
  EXPECT_EQ(rec.cr_CallsignOpname, u"N0CALL, Op");
  EXPECT_EQ(rec.cr_ClientIdU, u"ab");
  EXPECT_EQ(rec.cr_Description, u"d");
}

// "Invalid TLV" marks a malformed tag or length prefix. "Invalid format client line" marks a
// well-formed length that asks for more bytes than remain. For example, "8C205abc" wants 5 bytes
// but 3 follow, and "8C28400000005abcd" wants 5 from its four-byte length but 4 follow.
TEST(ClientListV1, Errors) {
  struct Row {
    const char* line;
    const char* error;
  } rows[] = {
      {"", "Data is too short"},
      {"8", "Data is too short"},
      {"33", "Invalid status"},
      {"30", "Invalid status"},
      {"3G", "Invalid status"},
      {"9Z", "Invalid status"},
      {"8C2", "Invalid TLV"},             // tag without a length
      {"8C20", "Invalid TLV"},            // one digit of a length
      {"8C2Z1x", "Invalid TLV"},          // not hex
      {"8C281", "Invalid TLV"},           // long form without its length byte
      {"8C2820", "Invalid TLV"},          // long form cut inside its length bytes
      {"8C28501000000000", "Invalid TLV"},  // more than four length bytes
      {"8C205abc", "Invalid format client line"},
      {"8C202ab303xy", "Invalid format client line"},  // last item claims more than remains
      {"8C280", "Invalid format client line"},  // "80" alone means 128
      {"8C28400000005abcd", "Invalid format client line"},
      {"8C284FFFFFFFFab", "Invalid format client line"},
  };
  // Each row goes through ParseV1, so every line is read from an exact heap copy.
  for (const auto& r : rows) EXPECT_EQ(ClientV1Error(r.line), r.error) << r.line;
  // A negative length counts as no data.
  TVaqClientRec rec;
  // Called on a literal with a length below zero. The parser must report too-short data without
  // reading the two status bytes that are actually there.
  EXPECT_EQ(ErrorOf([&] { VaqParseClientLineV1("8C", -5, rec, nullptr); }), "Data is too short");
}

// Long form: "8N" followed by N length bytes, so "8180" is 0x80 = 128 and "82012c" is 0x012C =
// 300. "8400000002" is the four-byte form of 2 for the id.
TEST(ClientListV1, LongLengthPrefixesAndSkippedTags) {
  const std::string v128(128, 'c');
  const std::string v300(300, 'd');
  // "8180" = 128 in the one-byte long form, "82012C" = 300 in the two-byte form, lower-case
  // digits accepted; tags 1, 7 and Z are skipped.
  const std::string line = "00" "105hello" "2" "8180" + v128 + "4" "82012c" + v300 +
                           "703abc" "Z00" "8" "8400000002" "id";
  const TVaqClientRec rec = ParseV1(line);
  EXPECT_EQ(rec.cr_CallsignOpname, Utf8ToU(v128));
  EXPECT_EQ(rec.cr_Description, Utf8ToU(v300));
  EXPECT_EQ(rec.cr_ClientIdU, u"id");
  // No tag 5 appears, so the default-constructed country stays empty.
  EXPECT_TRUE(rec.cr_Country.empty());
  // The status alone is a complete line.
  const TVaqClientRec bare = ParseV1("21");
  // "21" is 0010 0001: no UTF-8 bit, type 2 PC, status 1 not available; the line has no items.
  EXPECT_EQ(bare.cr_Status, vs_NotAvailable);
  EXPECT_EQ(bare.cr_ClientType, clt_PC);
}

// Only items present in the line and the status byte are written; everything else, including the
// cache counter, keeps its prior value.
TEST(ClientListV1, AbsentFieldsKeepTheRecord) {
  TVaqClientRec rec;
  rec.cr_ClientIdU = u"old-id";
  rec.cr_Description = u"old description";
  rec.cr_CacheCounter = 7;
  rec.cr_Muted = true;
  // Status 00 clears muted; tag 2 carries the three-byte callsign.
  ExactBuffer b("00203new");
  VaqParseClientLineV1(b.data(), b.size(), rec, nullptr);
  EXPECT_EQ(rec.cr_CallsignOpname, u"new");
  EXPECT_EQ(rec.cr_ClientIdU, u"old-id");
  EXPECT_EQ(rec.cr_Description, u"old description");
  EXPECT_EQ(rec.cr_CacheCounter, 7u);
  EXPECT_FALSE(rec.cr_Muted);  // the status is always written
}

TEST(ClientListV1, AccountCharsetAndWidening) {
  // "Привет" in CP1251, status without the UTF-8 bit.
  const std::string cp = "\xCF\xF0\xE8\xE2\xE5\xF2";
  // Status 00 has no UTF-8 bit, so tag 2's six bytes go through the converter when one is given.
  const std::string line = "00206" + cp;
  Cp1251 c;
  EXPECT_EQ(ParseV1(line, &c.conv).cr_CallsignOpname, u"Привет");
  // Without a converter every byte becomes the character of the same code.
  EXPECT_EQ(ParseV1(line).cr_CallsignOpname, u"\u00CF\u00F0\u00E8\u00E2\u00E5\u00F2");
  // With bit 7 the converter is not used: the bytes are UTF-8.
  EXPECT_EQ(ParseV1("80206" + Utf8(u"Жук"), &c.conv).cr_CallsignOpname, u"Жук");
}

// ---- TLV list lines ----------------------------------------------------------------------------

TEST(ClientListV1Lists, ErrorTexts) {
  // The three parsers share the head checks but word their errors differently. The block/mute
  // parser gives the bare reason. The admin parser prefixes it and, for item errors, quotes the
  // whole line instead of the tag. The access parser answers most errors with its own generic
  // text, but a bad second head character raises the blocks/mutes wrong-client-type text.
  struct Row {
    const char* line;
    const char* blockMute;
    const char* admin;
    const char* access;
  } rows[] = {
      {"", "wrong length", "Unknown blocks/mutes list format: wrong length",
       "Unknown access list format"},
      {"002", "wrong length", "Unknown blocks/mutes list format: wrong length",
       "Unknown access list format"},
      {"20201", "wrong charset flag", "Unknown blocks/mutes list format: wrong charset flag",
       "Unknown access list format"},
      {"03201x", "wrong client type", "Unknown blocks/mutes list format: wrong client type",
       "Unknown blocks/mutes list format: wrong client type"},
      {"0201", "Invalid TLV for tag \"0\"",
       "Unknown blocks/mutes list format: Invalid TLV: \"0201\"",
       "Unknown blocks/mutes list format: wrong client type"},
      {"0020", "Invalid TLV for tag \"2\"",
       "Unknown blocks/mutes list format: Invalid TLV: \"0020\"",
       "Unknown access list format"},
      {"00205ab", "Invalid TLV for tag \"2\"",
       "Unknown blocks/mutes list format: Invalid TLV: \"00205ab\"",
       "Unknown access list format"},
      {"10302ab5xy", "Invalid TLV for tag \"5\"",
       "Unknown blocks/mutes list format: Invalid TLV: \"10302ab5xy\"",
       "Unknown access list format"},
      {"00201aA", "Invalid TLV for tag \"A\"",
       "Unknown blocks/mutes list format: Invalid TLV: \"00201aA\"",
       "Unknown access list format"},
      {"00201aC80", "Invalid TLV for tag \"C\"",  // "80" has no place in a list line
       "Unknown blocks/mutes list format: Invalid TLV: \"00201aC80\"",
       "Unknown access list format"},
      {"0028103ab", "Invalid TLV for tag \"2\"",
       "Unknown blocks/mutes list format: Invalid TLV: \"0028103ab\"",
       "Unknown access list format"},
  };
  // One exact buffer is reused for all three parsers; each gets a fresh record.
  for (const auto& r : rows) {
    ExactBuffer b(r.line);
    TVaqBlockMuteRec bm;
    TVaqAdminRec ad;
    TVaqRightRec ri;
    EXPECT_EQ(ErrorOf([&] { VaqParseBlockMuteLineV1(b.view(), bm, nullptr); }), r.blockMute)
        << r.line;
    // Admin item errors quote the whole line, as in the "0201" row.
    EXPECT_EQ(ErrorOf([&] { VaqParseAdminLineV1(b.view(), ad, nullptr); }), r.admin) << r.line;
    EXPECT_EQ(ErrorOf([&] { VaqParseRightLineV1(b.view(), ri, nullptr); }), r.access)
        << r.line;
  }
  // The whole line of an admin error is widened byte by byte.
  TVaqAdminRec ad;
  // The line holds byte 0xE9, which is not valid UTF-8 on its own; the message must carry it as
  // U+00E9.
  try {
    VaqParseAdminLineV1("01\xE9" "05", ad, nullptr);
    // Reached only if the parse does not throw, which fails the test.
    FAIL();
  } catch (const EKwaBase& e) {
    EXPECT_EQ(e.Message(), u"Unknown blocks/mutes list format: Invalid TLV: \"01\u00E905\"");
  }
}

// Head "01": charset flag 0 (account charset), type 1 gateway. Tag 8 is kept as raw bytes, never
// converted. Tag 9 goes through the converter. "B0A" and "C0B" carry decimal epochs of 10 and 11
// characters, the second negative.
TEST(ClientListV1Lists, BlockMuteLine) {
  Cp1251 c;
  // Charset flag 0 (account charset), type gateway; "9" in CP1251; id raw; unknown tag 4 skipped.
  const std::string line = std::string("01") + "204\xC8\xE2\xE0\xED" "3" "04" "2m_b" "502RU" +
                           "605Tomsk" "804\xFF\x01id" "903\xCF\xE5\xF2" "401z" +
                           "B0A1700000000" "C0B-1600000000";
  TVaqBlockMuteRec rec;
  // The CP1251 converter applies to tags 2 and 9 because the flag is 0; tag 8 bypasses it.
  VaqParseBlockMuteLineV1(line, rec, &c.conv);
  EXPECT_EQ(rec.bmr_ClientType, clt_GATEWAY);
  EXPECT_EQ(rec.bmr_CallsignOpname, u"Иван");
  EXPECT_EQ(rec.bmr_BandChannel, u"2m_b");
  EXPECT_EQ(rec.bmr_Country, u"RU");
  EXPECT_EQ(rec.bmr_CityCityPart, u"Tomsk");
  EXPECT_EQ(rec.bmr_ClientID, std::string("\xFF\x01id", 4));
  EXPECT_EQ(rec.bmr_ByAdmin, u"Пет");
  EXPECT_EQ(rec.bmr_ReleaseEpoch, 1700000000);
  EXPECT_EQ(rec.bmr_RegisterEpoch, -1600000000);
}

// Tag A holds the admin name in UTF-8 and tag 9 holds it in the account charset. A non-empty A
// wins regardless of item order, and an empty A leaves tag 9's value. Epoch rows: "B13…" is 19
// digits for INT64_MAX and "C14…" is 20 characters for INT64_MIN. One more digit overflows, and
// overflow or non-numeric text gives 0.
TEST(ClientListV1Lists, BlockMuteAdminItemsAndEpochs) {
  Cp1251 c;
  const std::string a = "A" + HexLenEncode(Utf8(u"Анна"));
  const std::string nine = "903\xCF\xE5\xF2";  // CP1251
  struct Row {
    std::string items;
    std::u16string admin;
    int64_t release, reg;
  } rows[] = {
      {nine + a, u"Анна", 0, 0},                      // A wins ...
      {a + nine, u"Анна", 0, 0},                      // ... in either order
      {nine + "A00", u"Пет", 0, 0},                   // an empty A does not count
      {"A00", u"", 0, 0},
      {"B0299C0Ax123456789", u"", 99, 0},             // not a number: 0
      {"B139223372036854775807C14-9223372036854775808", u"", INT64_MAX, INT64_MIN},
      {"B139223372036854775808", u"", 0, 0},          // overflow: 0
      {"B03 42", u"", 42, 0},                         // leading blanks allowed
  };
  for (const auto& r : rows) {
    TVaqBlockMuteRec rec;
    // The preset 5 and 6 must come back as 0 in rows without B or C, showing the record is cleared
    // before items are read.
    rec.bmr_ReleaseEpoch = 5;
    rec.bmr_RegisterEpoch = 6;
    // Head "02": account charset, type 2 PC.
    VaqParseBlockMuteLineV1("02" + r.items, rec, &c.conv);
    EXPECT_EQ(rec.bmr_ByAdmin, r.admin) << r.items;
    EXPECT_EQ(rec.bmr_ReleaseEpoch, r.release) << r.items;
    EXPECT_EQ(rec.bmr_RegisterEpoch, r.reg) << r.items;
    EXPECT_EQ(rec.bmr_ClientType, clt_PC);
  }
}

// Head "10": UTF-8 flag, type 0 crosslink. TlvItemText emits a tag with the length of the text's
// UTF-8 form, so the converter given is ignored for every text.
TEST(ClientListV1Lists, AdminLine) {
  Cp1251 c;
  TVaqAdminRec rec;
  // The stale country must be gone after the parse, since the line has no tag 6 for country.
  rec.ar_Country = u"stale";
  // UTF-8 flag: texts (also the id) in UTF-8 whatever the converter.
  const std::string line = "10" + TlvItemText('2', u"Ёж") + TlvItemText('8', u"ид-1") +
                           "C0A1234567890" + TlvItemText('6', u"Город") + "9021x";
  VaqParseAdminLineV1(line, rec, &c.conv);
  EXPECT_EQ(rec.ar_ClientType, clt_CROSSLINK);
  EXPECT_EQ(rec.ar_CallsignOpname, u"Ёж");
  EXPECT_EQ(rec.ar_ClientIdU, u"ид-1");
  EXPECT_EQ(rec.ar_CityCityPart, u"Город");
  EXPECT_EQ(rec.ar_RegisterEpoch, 1234567890);
  EXPECT_TRUE(rec.ar_Country.empty());  // the record starts cleared
}

// After the second head character ('0' gives true, '1' gives false) come a raw e-mail under tag 0
// with 7 bytes including 0xE4, callsign tag 2, and tag C with the one-digit epoch "1".
TEST(ClientListV1Lists, AccessLine) {
  struct Row {
    const char* head;
    bool mark;
  } rows[] = {{"00", true}, {"01", false}, {"10", true}, {"11", false}};
  for (const auto& r : rows) {
    TVaqRightRec rec;
    // Must be empty afterwards: the access record is cleared before items are read.
    rec.rr_BandChannel = u"stale";
    const std::string line = std::string(r.head) + "007a@b.c\xE4m" + "20" "4Call" "C011";
    VaqParseRightLineV1(line, rec, nullptr);
    EXPECT_EQ(rec.rr_Mark, r.mark) << r.head;
    EXPECT_EQ(rec.rr_EMailA, "a@b.c\xE4m");
    EXPECT_EQ(rec.rr_CallsignOpname, u"Call");
    EXPECT_EQ(rec.rr_RegisterEpoch, 1);
    EXPECT_TRUE(rec.rr_BandChannel.empty());
  }
  TVaqRightRec rec;
  // A second head character of '2' is rejected with the blocks/mutes wrong-client-type text, not
  // the access text.
  EXPECT_EQ(ErrorOf([&] { VaqParseRightLineV1("02" "201x", rec, nullptr); }),
            "Unknown blocks/mutes list format: wrong client type");
}

// ---- Tag format --------------------------------------------------------------------------------

TEST(ClientListTag, StatusAndMuted) {
  // Rules shown by the table: the first character of the trimmed S value picks the state. '0', '1'
  // and '2' give the three statuses; '5', '6' and '9' give the same with listen-only; anything
  // else, including empty, gives absent and listen-only. Without S the status is available. M
  // mutes unless its trimmed value is empty or starts with '0'.
  struct Row {
    const char* items;
    TVaqVisibleStatus status;
    bool listenOnly;
    bool muted;
  } rows[] = {
      {"<ON>x</ON>", vs_Available, false, false},
      {"<S>0</S>", vs_Available, false, false},
      {"<S>1</S>", vs_NotAvailable, false, false},
      {"<S>2</S>", vs_Absent, false, false},
      {"<S>5</S>", vs_Available, true, false},
      {"<S>6</S>", vs_NotAvailable, true, false},
      {"<S>9</S>", vs_Absent, true, false},
      {"<S>3</S>", vs_Absent, true, false},
      {"<S>18</S>", vs_NotAvailable, false, false},  // only the first character counts
      {"<S> 1 </S>", vs_NotAvailable, false, false}, // values are trimmed
      {"<S></S>", vs_Absent, true, false},           // empty: "anything else"
      {"<M>0</M>", vs_Available, false, false},
      {"<M>01</M>", vs_Available, false, false},
      {"<M>1</M>", vs_Available, false, true},
      {"<M>x</M>", vs_Available, false, true},
      {"<M></M>", vs_Available, false, false},
      {"<M>  </M>", vs_Available, false, false},
      {"<M> 0</M>", vs_Available, false, false},
  };
  // A fresh record per row, so the defaults seen are the parser's cleared values.
  for (const auto& r : rows) {
    TVaqClientRec rec;
    VaqParseClientLine(r.items, rec, nullptr);
    EXPECT_EQ(rec.cr_Status, r.status) << r.items;
    EXPECT_EQ(rec.cr_ListenOnly, r.listenOnly) << r.items;
    EXPECT_EQ(rec.cr_Muted, r.muted) << r.items;
  }
}

// A CL value that is exactly one digit from 0 to 2 sets the type and beats BC wherever it stands.
// Otherwise the trimmed BC text decides: "PC Only" or "Parrot" gives PC, exact-case "Crosslink"
// gives crosslink, and any other text gives gateway. With neither item the type is PC.
TEST(ClientListTag, ClientType) {
  struct Row {
    const char* items;
    TVaqClientType type;
  } rows[] = {
      {"<BC>PC Only</BC>", clt_PC},
      {"<BC>PC Only</BC><CL>1</CL>", clt_GATEWAY},
      {"<CL>0</CL><BC>PC Only</BC>", clt_CROSSLINK},  // CL wins wherever it stands
      {"<BC> Parrot </BC>", clt_PC},                  // trimmed raw text
      {"<BC>Crosslink</BC>", clt_CROSSLINK},
      {"<BC>crosslink</BC>", clt_GATEWAY},
      {"<BC>145.500</BC>", clt_GATEWAY},
      {"<BC>PC Only</BC><CL>3</CL>", clt_PC},         // not a type digit: ignored
      {"<BC>PC Only</BC><CL>01</CL>", clt_PC},
      {"<CL>2</CL>", clt_PC},
      {"<CL>1</CL>", clt_GATEWAY},
      {"<ON>x</ON>", clt_PC},                         // neither BC nor CL
  };
  for (const auto& r : rows) {
    TVaqClientRec rec;
    VaqParseClientLine(r.items, rec, nullptr);
    EXPECT_EQ(rec.cr_ClientType, r.type) << r.items;
  }
}

// Blanks and tabs between items are skipped, values are trimmed, and the unknown XX item is
// skipped. CT and ON go through the converter. The preset cache counter must survive while the
// stale description is cleared.
TEST(ClientListTag, ClientLineFields) {
  Cp1251 c;
  TVaqClientRec rec;
  rec.cr_CacheCounter = 3;
  rec.cr_Description = u"stale";
  const std::string line =
      "<S>1</S> <M>1</M>\t<NN> RU </NN><CT>\xCC\xEE\xF1\xEA\xE2\xE0</CT><BC>Crosslink</BC>"
      "<ON>R1 \xC8\xE2\xE0\xED</ON><ID> 42 </ID><XX>skipped</XX>";
  VaqParseClientLine(line, rec, &c.conv);
  EXPECT_EQ(rec.cr_Status, vs_NotAvailable);
  EXPECT_TRUE(rec.cr_Muted);
  EXPECT_EQ(rec.cr_Country, u"RU");
  EXPECT_EQ(rec.cr_CityCityPart, u"Москва");
  EXPECT_EQ(rec.cr_BandChannel, u"Crosslink");
  EXPECT_EQ(rec.cr_ClientType, clt_CROSSLINK);
  EXPECT_EQ(rec.cr_CallsignOpname, u"R1 Иван");
  EXPECT_EQ(rec.cr_ClientIdU, u"42");
  EXPECT_TRUE(rec.cr_Description.empty());  // absent item: empty text
  EXPECT_EQ(rec.cr_CacheCounter, 3u);       // kept by the clear
}

TEST(ClientListTag, MalformedLinesGiveClearedRecords) {
  // Each line is malformed as a whole: an unclosed or mismatched tag, bare text, or trailing bytes
  // after a good item. None may leave a partly filled record.
  const char* lines[] = {"", "   ", "<ON>x</ON", "<ON>x</OM>", "garbage", "<S>1</S>x",
                         "</ON>", "<ON>x"};
  for (const char* l : lines) {
    // Each parse reads from the same exact-size buffer, so a scan past an unterminated tag is
    // caught.
    ExactBuffer b(l);
    TVaqClientRec c;
    c.cr_CallsignOpname = u"stale";
    c.cr_Status = vs_Absent;
    c.cr_Muted = true;
    VaqParseClientLine(b.view(), c, nullptr);
    TVaqClientRec cleared;
    // A separately cleared record gives the expected callsign value without assuming what clearing
    // writes.
    VaqClientRecClear(cleared);
    EXPECT_EQ(c.cr_CallsignOpname, cleared.cr_CallsignOpname) << l;
    // Available and PC are the values a cleared record holds in the tag format, so the preset
    // absent and muted must be gone.
    EXPECT_EQ(c.cr_Status, vs_Available) << l;
    EXPECT_FALSE(c.cr_Muted) << l;
    EXPECT_EQ(c.cr_ClientType, clt_PC) << l;

    TVaqBlockMuteRec bm;
    bm.bmr_ByAdmin = u"stale";
    bm.bmr_ReleaseEpoch = 9;
    VaqParseBlockMuteLine(b.view(), bm, nullptr);
    EXPECT_TRUE(bm.bmr_ByAdmin.empty()) << l;
    EXPECT_EQ(bm.bmr_ReleaseEpoch, 0) << l;

    TVaqAdminRec ad;
    ad.ar_ClientIdU = u"stale";
    VaqParseAdminLine(b.view(), ad, nullptr);
    EXPECT_TRUE(ad.ar_ClientIdU.empty()) << l;

    TVaqRightRec ri;
    ri.rr_EMailA = "stale";
    ri.rr_Mark = true;
    VaqParseRightLine(b.view(), ri, nullptr);
    EXPECT_TRUE(ri.rr_EMailA.empty()) << l;
    EXPECT_FALSE(ri.rr_Mark) << l;  // a cleared record, not the "missing AI" rule
  }
}

// CM acts in block/mute lines like CL in client lines: digits 0 to 2 set the type and override BC.
// "3" is ignored, and "gw" falls to gateway through BC. RT is trimmed; non-numeric or 20-digit
// overflowing text gives 0. The tag format never sets the register epoch here.
TEST(ClientListTag, BlockMuteLine) {
  struct Row {
    const char* line;
    TVaqClientType type;
    int64_t release;
  } rows[] = {
      {"<AI>Admin</AI><ON>C</ON>", clt_PC, 0},
      {"<BC>Crosslink</BC><RT>1700000000</RT>", clt_CROSSLINK, 1700000000},
      {"<BC>Crosslink</BC><CM>1</CM><RT> -5 </RT>", clt_GATEWAY, -5},
      {"<CM>0</CM><RT>x</RT>", clt_CROSSLINK, 0},
      {"<BC>PC Only</BC><CM>3</CM><RT>99999999999999999999</RT>", clt_PC, 0},
      {"<BC>gw</BC><CM>7</CM>", clt_GATEWAY, 0},
  };
  for (const auto& r : rows) {
    TVaqBlockMuteRec rec;
    VaqParseBlockMuteLine(r.line, rec, nullptr);
    EXPECT_EQ(rec.bmr_ClientType, r.type) << r.line;
    EXPECT_EQ(rec.bmr_ReleaseEpoch, r.release) << r.line;
    EXPECT_EQ(rec.bmr_RegisterEpoch, 0) << r.line;
  }
  // Every value is trimmed. ID is kept as raw bytes, so 0xE9 stays one byte and is not widened.
  TVaqBlockMuteRec rec;
  VaqParseBlockMuteLine(
      "<AI> Boss </AI><NN>UA</NN><CT>Kyiv</CT><BC>70cm</BC><ON>UR0 Op</ON><ID> \xE9x1 </ID>", rec,
      nullptr);
  EXPECT_EQ(rec.bmr_ByAdmin, u"Boss");
  EXPECT_EQ(rec.bmr_Country, u"UA");
  EXPECT_EQ(rec.bmr_CityCityPart, u"Kyiv");
  EXPECT_EQ(rec.bmr_BandChannel, u"70cm");
  EXPECT_EQ(rec.bmr_CallsignOpname, u"UR0 Op");
  EXPECT_EQ(rec.bmr_ClientID, "\xE9x1");  // raw bytes, trimmed
}

TEST(ClientListTag, AdminLine) {
  TVaqAdminRec rec;
  VaqParseAdminLine("<NN>DE</NN><CT>Berlin</CT><BC>Parrot</BC><CM>1</CM><ON>DL0 A</ON>"
                    "<ID>\xE4</ID>",
                    rec, nullptr);
  EXPECT_EQ(rec.ar_Country, u"DE");
  EXPECT_EQ(rec.ar_CityCityPart, u"Berlin");
  EXPECT_EQ(rec.ar_BandChannel, u"Parrot");
  EXPECT_EQ(rec.ar_ClientType, clt_GATEWAY);
  EXPECT_EQ(rec.ar_CallsignOpname, u"DL0 A");
  // Unlike the block/mute ID, the admin ID is a text, so without a converter 0xE4 widens to
  // U+00E4.
  EXPECT_EQ(rec.ar_ClientIdU, u"\u00E4");  // a text, widened without a converter
  EXPECT_EQ(rec.ar_RegisterEpoch, 0);
}

// The mark is true when AI is absent, empty, non-numeric, or numerically zero after trimming. Any
// other number clears it, including -1 and the eleven-digit value.
TEST(ClientListTag, AccessLineMark) {
  struct Row {
    const char* line;
    bool mark;
  } rows[] = {
      {"<AI>0</AI><ID>a@b</ID>", true},
      {"<AI>7</AI><ID>a@b</ID>", false},
      {"<AI>-1</AI><ID>a@b</ID>", false},
      {"<AI> 0 </AI><ID>a@b</ID>", true},
      {"<AI>x</AI><ID>a@b</ID>", true},
      {"<AI></AI><ID>a@b</ID>", true},
      {"<ID>a@b</ID>", true},
      {"<AI>99999999999</AI><ID>a@b</ID>", false},
  };
  for (const auto& r : rows) {
    TVaqRightRec rec;
    VaqParseRightLine(r.line, rec, nullptr);
    EXPECT_EQ(rec.rr_Mark, r.mark) << r.line;
    EXPECT_EQ(rec.rr_EMailA, "a@b") << r.line;
    EXPECT_EQ(rec.rr_ClientType, clt_PC) << r.line;
  }
}

// ---- Round trips -------------------------------------------------------------------------------

namespace {

// Random texts without blanks at the ends (the tag format trims them) and without '<' (a value
// holding a tag would be another item), mixing ASCII, Cyrillic and a character outside the basic
// plane; some are long enough for the long length forms of the TLV prefix.
UStr RandomText(std::mt19937& rng, bool allowLong) {
  // U+1F600 is stored as a surrogate pair at the end of the alphabet, so the high surrogate is
  // always followed by its low one.
  static const std::u16string alphabet =
      u"abcXYZ019 .,-_/()ЖжЯя€\u00E9\u00FF\U0001F600";
  std::uniform_int_distribution<int> lenDist(0, allowLong ? 400 : 40);
  // Picks any code unit index, including either half of the pair.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  // Upper bounds are 400 units for long texts, enough for the long length forms once Cyrillic or
  // other multi-byte characters are UTF-8 encoded, and 40 units otherwise.
  const int len = lenDist(rng);
  UStr s;
  // Appending a whole pair can overshoot len by one unit, and the trimming below can shorten the
  // text, so len is only approximate.
  while (static_cast<int>(s.size()) < len) {
    size_t i = pick(rng);
    // Keep surrogate pairs whole.
    if (alphabet[i] >= 0xDC00 && alphabet[i] <= 0xDFFF) --i;
    s += alphabet[i];
    if (alphabet[i] >= 0xD800 && alphabet[i] <= 0xDBFF) s += alphabet[i + 1];
  }
  while (!s.empty() && s.back() == u' ') s.pop_back();
  while (!s.empty() && s.front() == u' ') s.erase(0, 1);
  // The result may be empty, for example when len is 0 or every picked character was a blank.
  return s;
}

// The TLV client line of a record with UTF-8 texts, items in the order of the channel answer.
std::string BuildClientLineV1(const TVaqClientRec& r) {
  // Bit 7 (UTF-8) is always set; status fills bits 1-0 and type bits 5-4. For example, absent 2
  // and PC 2 give 0x80 | 2 | 0x20 = 0xA2, and muted makes it 0xAA.
  unsigned b = 0x80u | static_cast<unsigned>(r.cr_Status) |
               static_cast<unsigned>(r.cr_ClientType) << 4;
  if (r.cr_Muted) b |= 0x08;
  if (r.cr_ListenOnly) b |= 0x04;
  static const char hex[] = "0123456789ABCDEF";
  // Two upper-case hex digits: b >> 4 selects the high nibble, b & 15 the low one; b never exceeds
  // 0xFF.
  std::string line{hex[b >> 4], hex[b & 15]};
  line += TlvItemText('5', r.cr_Country);
  line += TlvItemText('6', r.cr_CityCityPart);
  line += TlvItemText('3', r.cr_BandChannel);
  line += TlvItemText('2', r.cr_CallsignOpname);
  line += TlvItemText('8', r.cr_ClientIdU);
  line += TlvItemText('4', r.cr_Description);
  return line;
}

// The order of rng() calls is fixed, so a seed always yields the same sequence of records. Status
// and type are drawn from 0 to 2 to match the enumerations' ranges.
TVaqClientRec RandomClient(std::mt19937& rng, bool allowLong) {
  TVaqClientRec r;
  r.cr_ClientIdU = RandomText(rng, allowLong);
  r.cr_CallsignOpname = RandomText(rng, allowLong);
  r.cr_Country = RandomText(rng, allowLong);
  r.cr_CityCityPart = RandomText(rng, allowLong);
  r.cr_BandChannel = RandomText(rng, allowLong);
  r.cr_Description = RandomText(rng, allowLong);
  r.cr_Status = static_cast<TVaqVisibleStatus>(rng() % 3);
  r.cr_ClientType = static_cast<TVaqClientType>(rng() % 3);
  r.cr_Muted = rng() % 2;
  r.cr_ListenOnly = rng() % 2;
  // True because both TLV builders always set bit 7, and the parser reports it in cr_Unicode.
  r.cr_Unicode = true;
  return r;
}

// Compares the ten fields a line carries; cr_Unicode and cr_CacheCounter are checked elsewhere or
// not carried.
void ExpectSameClient(const TVaqClientRec& a, const TVaqClientRec& b, const std::string& line) {
  EXPECT_EQ(a.cr_ClientIdU, b.cr_ClientIdU) << line;
  EXPECT_EQ(a.cr_CallsignOpname, b.cr_CallsignOpname) << line;
  EXPECT_EQ(a.cr_Country, b.cr_Country) << line;
  EXPECT_EQ(a.cr_CityCityPart, b.cr_CityCityPart) << line;
  EXPECT_EQ(a.cr_BandChannel, b.cr_BandChannel) << line;
  EXPECT_EQ(a.cr_Description, b.cr_Description) << line;
  EXPECT_EQ(a.cr_Status, b.cr_Status) << line;
  EXPECT_EQ(a.cr_ClientType, b.cr_ClientType) << line;
  EXPECT_EQ(a.cr_Muted, b.cr_Muted) << line;
  EXPECT_EQ(a.cr_ListenOnly, b.cr_ListenOnly) << line;
}

}  // namespace

// Random records through a TLV line builder and back through the parser.
template <typename TBuild>
static void ExpectTlvRoundTrip(uint32_t aSeed, TBuild aBuild) {
  std::mt19937 rng(aSeed);
  for (int i = 0; i < 300; ++i) {
    const TVaqClientRec in = RandomClient(rng, true);
    const std::string line = aBuild(in);
    TVaqClientRec out;
    // Cleared before parsing, so a text that was empty in the record, and therefore possibly
    // absent from the line, is compared against the cleared value.
    VaqClientRecClear(out);
    ExactBuffer b(line);
    VaqParseClientLineV1(b.data(), b.size(), out, nullptr);
    // Bit 7 from the builder must come through as cr_Unicode.
    EXPECT_TRUE(out.cr_Unicode);
    ExpectSameClient(in, out, line);
  }
}

TEST(ClientListRoundTrip, TlvClientLine) { ExpectTlvRoundTrip(20261217, BuildClientLineV1); }

// The writer of the channel's client line: what the parser reads back is the record, and a known
// record gives exactly the bytes of the format.
TEST(ClientListRoundTrip, TlvClientLineWriter) {
  ExpectTlvRoundTrip(20261218, VaqMakeClientLineV1Utf8);
  TVaqClientRec r;
  r.cr_ClientIdU = u"ab";
  r.cr_CallsignOpname = u"N0CALL Op";
  // Ten UTF-8 bytes give the length digits "0A" in the expected item "50A…".
  r.cr_Country = u"Земля";  // 10 bytes in UTF-8
  r.cr_Status = vs_Absent;
  r.cr_ClientType = clt_PC;
  r.cr_Muted = true;
  // 0x80 | absent 2 | PC 2 << 4 | muted 0x08 = 0xAA; empty texts give no item; order 5 6 3 2 8 4.
  EXPECT_EQ(VaqMakeClientLineV1Utf8(r),
            "AA" "50A\xD0\x97\xD0\xB5\xD0\xBC\xD0\xBB\xD1\x8F" "209N0CALL Op" "802ab");
  r.cr_Muted = false;
  r.cr_ListenOnly = true;
  r.cr_Status = vs_Available;
  r.cr_ClientType = clt_CROSSLINK;
  r.cr_Country.clear();
  r.cr_Description = u"d";
  // 0x80 | available 0 | crosslink 0 << 4 | listen-only 0x04 = 0x84; the country item disappears
  // once its text is empty.
  EXPECT_EQ(VaqMakeClientLineV1Utf8(r), "84" "209N0CALL Op" "802ab" "401d");
}

TEST(ClientListRoundTrip, TagClientLine) {
  // A converter named UTF-8 lets the tag parser decode the UTF-8 texts this test writes.
  TAnsiUnicodeConverter utf8;
  utf8.SetCharsetName(u"UTF-8");
  std::mt19937 rng(4242);
  for (int i = 0; i < 300; ++i) {
    TVaqClientRec in = RandomClient(rng, false);
    in.cr_Unicode = false;
    // The band text would decide the type: the type travels in CL.
    const char status[3][3] = {{'0', '5'}, {'1', '6'}, {'2', '9'}};
    // Absent and not listen-only has no S form; fold it into absent and listen-only.
    if (in.cr_Status == vs_Absent) in.cr_ListenOnly = true;
    std::string line;
    // cr_ListenOnly selects the column, so each record maps to one S character.
    line += VaqMakeCharTag("S", status[in.cr_Status][in.cr_ListenOnly ? 1 : 0]);
    line += VaqMakeCharTag("M", in.cr_Muted ? '1' : '0');
    line += VaqMakeTag("NN", UToUtf8(in.cr_Country));
    line += VaqMakeTag("CT", UToUtf8(in.cr_CityCityPart));
    line += VaqMakeTag("BC", UToUtf8(in.cr_BandChannel));
    // The type digit goes in CL because CL overrides whatever BC decides from the random band
    // text.
    line += VaqMakeCharTag("CL", static_cast<char>('0' + in.cr_ClientType));
    line += VaqMakeTag("ON", UToUtf8(in.cr_CallsignOpname));
    line += VaqMakeTag("ID", UToUtf8(in.cr_ClientIdU));
    line += VaqMakeTag("DS", UToUtf8(in.cr_Description));
    TVaqClientRec out;
    ExactBuffer b(line);
    // Parsed from the exact heap copy with the UTF-8 converter.
    VaqParseClientLine(b.view(), out, &utf8);
    ExpectSameClient(in, out, line);
  }
}

// Head '1' selects UTF-8 texts. ClientID goes as raw bytes under tag 8 and ByAdmin under tag A,
// and both epochs go as decimal text. The release epoch is shifted left by 8 so it can exceed 32
// bits, and the register epoch gets a random sign.
TEST(ClientListRoundTrip, TlvBlockMuteLine) {
  std::mt19937 rng(77);
  for (int i = 0; i < 200; ++i) {
    TVaqBlockMuteRec in;
    in.bmr_ByAdmin = RandomText(rng, true);
    in.bmr_Country = RandomText(rng, false);
    in.bmr_CityCityPart = RandomText(rng, false);
    in.bmr_BandChannel = RandomText(rng, false);
    in.bmr_CallsignOpname = RandomText(rng, true);
    // The raw id is drawn from UTF-8 of a random text, so its bytes never contain '<'.
    in.bmr_ClientID = UToUtf8(RandomText(rng, false));
    in.bmr_ClientType = static_cast<TVaqClientType>(rng() % 3);
    in.bmr_RegisterEpoch = static_cast<int64_t>(rng()) * (rng() % 2 ? 1 : -1);
    in.bmr_ReleaseEpoch = static_cast<int64_t>(rng()) << 8;
    std::string line = "1";
    line += static_cast<char>('0' + in.bmr_ClientType);
    line += TlvItemText('2', in.bmr_CallsignOpname) + TlvItemText('3', in.bmr_BandChannel) +
            TlvItemText('5', in.bmr_Country) + TlvItemText('6', in.bmr_CityCityPart) +
            TlvItem('8', in.bmr_ClientID) + TlvItemText('A', in.bmr_ByAdmin) +
            TlvItem('B', std::to_string(in.bmr_ReleaseEpoch)) +
            TlvItem('C', std::to_string(in.bmr_RegisterEpoch));
    TVaqBlockMuteRec out;
    ExactBuffer b(line);
    VaqParseBlockMuteLineV1(b.view(), out, nullptr);
    EXPECT_EQ(out.bmr_ByAdmin, in.bmr_ByAdmin) << line;
    EXPECT_EQ(out.bmr_Country, in.bmr_Country) << line;
    EXPECT_EQ(out.bmr_CityCityPart, in.bmr_CityCityPart) << line;
    EXPECT_EQ(out.bmr_BandChannel, in.bmr_BandChannel) << line;
    EXPECT_EQ(out.bmr_CallsignOpname, in.bmr_CallsignOpname) << line;
    EXPECT_EQ(out.bmr_ClientID, in.bmr_ClientID) << line;
    EXPECT_EQ(out.bmr_ClientType, in.bmr_ClientType) << line;
    EXPECT_EQ(out.bmr_RegisterEpoch, in.bmr_RegisterEpoch) << line;
    EXPECT_EQ(out.bmr_ReleaseEpoch, in.bmr_ReleaseEpoch) << line;
  }
}

// ---- Truncated and hostile lines ---------------------------------------------------------------

namespace {

// What the parsers took from a line can only come from the line: a text is no longer than the
// line (one byte gives at most one UTF-16 unit), a raw byte field is a piece of it, and the
// enumerations stay in their ranges.
void ExpectInsideLine(std::string_view line, const TVaqClientRec& c, const TVaqBlockMuteRec& bm,
                      const TVaqAdminRec& ad, const TVaqRightRec& ri) {
  // A copy of the line as std::string for the failure messages.
  const std::string shown(line);
  for (const UStr* text :
       {&c.cr_ClientIdU, &c.cr_CallsignOpname, &c.cr_Country, &c.cr_CityCityPart,
        &c.cr_BandChannel, &c.cr_Description, &bm.bmr_ByAdmin, &bm.bmr_Country,
        &bm.bmr_CityCityPart, &bm.bmr_BandChannel, &bm.bmr_CallsignOpname, &ad.ar_Country,
        &ad.ar_CityCityPart, &ad.ar_BandChannel, &ad.ar_CallsignOpname, &ad.ar_ClientIdU,
        &ri.rr_Country, &ri.rr_CityCityPart, &ri.rr_BandChannel, &ri.rr_CallsignOpname})
    EXPECT_LE(text->size(), line.size()) << shown;
  // A raw byte field must be a substring of the line; an empty field is always found.
  EXPECT_NE(line.find(bm.bmr_ClientID), std::string_view::npos) << shown;
  EXPECT_NE(line.find(ri.rr_EMailA), std::string_view::npos) << shown;
  // Status must stay within the three values 0 to 2, and each type must be no higher than PC.
  EXPECT_LE(c.cr_Status, vs_Absent) << shown;
  for (TVaqClientType t : {c.cr_ClientType, bm.bmr_ClientType, ad.ar_ClientType, ri.rr_ClientType})
    EXPECT_LE(t, clt_PC) << shown;
}

// Runs every parser on the bytes from an exactly-sized heap buffer; only the parsers' own
// errors may come out, and every result lies inside the line.
void ParseAll(std::string_view bytes) {
  // Each TLV parser may throw only EKwaBase, which is swallowed; any other exception escapes and
  // fails the test. The tag parsers are called outside any try, so they must not throw at all.
  ExactBuffer b(bytes);
  TVaqClientRec c;
  try {
    VaqParseClientLineV1(b.data(), b.size(), c, nullptr);
  } catch (const EKwaBase&) {
  }
  TVaqBlockMuteRec bm;
  try {
    VaqParseBlockMuteLineV1(b.view(), bm, nullptr);
  } catch (const EKwaBase&) {
  }
  TVaqAdminRec ad;
  try {
    VaqParseAdminLineV1(b.view(), ad, nullptr);
  } catch (const EKwaBase&) {
  }
  TVaqRightRec ri;
  try {
    VaqParseRightLineV1(b.view(), ri, nullptr);
  } catch (const EKwaBase&) {
  }
  // The tag parsers run on the same records after the TLV parsers; they clear and refill them, so
  // ExpectInsideLine sees what the tag parsers left.
  VaqParseClientLine(b.view(), c, nullptr);
  VaqParseBlockMuteLine(b.view(), bm, nullptr);
  VaqParseAdminLine(b.view(), ad, nullptr);
  VaqParseRightLine(b.view(), ri, nullptr);
  ExpectInsideLine(bytes, c, bm, ad, ri);
}

// Built once on first call and shared by every hostile test. The seeds are a channel answer, long
// length forms, block/mute and access TLV lines, and tag client and block/mute lines.
const std::vector<std::string>& SeedLines() {
  static const std::vector<std::string> seeds = {
      "90501X601C309145.500FM20AN0CALL, Op802ab401d",
      std::string("8C2") + "8180" + std::string(128, 'x') + "8" + "82012C" + std::string(300, 'y'),
      "01204Ivan3042m_b502RU605Tomsk804\xFF\x01id903PetA03BobB0A1700000000C021",
      "1000Ba@b.c\xE4m204CallC011",
      "<S>1</S> <M>1</M><NN>RU</NN><CT>City</CT><BC>PC Only</BC><CL>1</CL><ON>R1 Op</ON>"
      "<ID>42</ID><DS>desc</DS>",
      "<AI>Admin</AI><NN>UA</NN><BC>Crosslink</BC><CM>1</CM><ON>C</ON><ID>x</ID><RT>5</RT>",
  };
  return seeds;
}

}  // namespace

TEST(ClientListHostile, EveryPrefixOfRealLines) {
  // Every prefix length from 0 to the full size, so each possible cut point is read from an exact
  // buffer.
  for (const std::string& s : SeedLines())
    for (size_t n = 0; n <= s.size(); ++n) ParseAll(std::string_view(s).substr(0, n));
  // A truncated TLV client line is an error, never a short success of an item that was cut.
  const std::string& line = SeedLines()[0];
  for (size_t n = 2; n < line.size(); ++n) {
    const std::string cut = line.substr(0, n);
    // Item ends of the channel answer: status 2, then 4, 4, 12, 13 and 5 bytes, giving 6, 10, 22,
    // 35 and 40. The last item ends at 44, the full size, which the loop excludes.
    const bool itemBoundary = n == 2 || n == 6 || n == 10 || n == 22 || n == 35 || n == 40;
    if (itemBoundary)
      EXPECT_EQ(ClientV1Error(cut), "<no error>") << cut;
    else
      EXPECT_NE(ClientV1Error(cut), "<no error>") << cut;
  }
}

// Length prefixes with huge or truncated values, including a long form with eight length bytes.
// Lines with NUL bytes are built from explicit lengths because a plain literal would end at the
// first NUL.
TEST(ClientListHostile, HostileLengthPrefixes) {
  const std::string_view lines[] = {
      "002FF", "0028FFFFFFFF", "00284FFFFFFFF", "002847FFFFFFFab", "00281", "0028",
      "00288FFFFFFFFFFFFFFFF", "0088000", "00C8480000000", "<S>", "<", "</", "<S></S",
      "<S>1</S><", "<AB>x</AB", std::string_view("\x00\x00\x00\x00", 4),
      std::string_view("<S>\x00</S>", 9), std::string_view("00\x00", 3),
  };
  for (std::string_view l : lines) ParseAll(l);
}

TEST(ClientListHostile, RandomMutations) {
  // A bounded, reproducible mutation run over the seed lines (a fuzzer explores further).
  std::mt19937 rng(1);
  // The alphabet mixes hex digits, tag characters and control bytes; it contains a NUL in the
  // middle, so its length comes from sizeof minus the terminator rather than from strlen.
  static constexpr char kAlphabet[] = "0123456789ABCDEFabcdef8<>/ SMONIDCTBCRTAI\xFF\x00\r\n";
  const std::string alphabet(kAlphabet, sizeof(kAlphabet) - 1);
  for (int i = 0; i < 20000; ++i) {
    // The first rng() call picks the seed line, and the rest pick the edits, so the whole run
    // repeats for seed 1.
    std::string s = SeedLines()[rng() % SeedLines().size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // The loop stops once the string is empty, because rng() % s.size() would divide by zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t pos = rng() % s.size();
      switch (rng() % 4) {
        case 0: s[pos] = alphabet[rng() % alphabet.size()]; break;
        // std::string::erase clamps the count at the end of the string, so a count up to 8 near
        // the end is fine.
        case 1: s.erase(pos, 1 + rng() % 8); break;
        case 2: s.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
        // Truncates at pos, producing a prefix cut at a random point.
        default: s.resize(pos); break;
      }
    }
    ParseAll(s);
  }
}

// ---- Errors of the delta list ------------------------------------------------------------------

TEST(ClientListDeltaError, MessageWithWidenedLine) {
  try {
    // The view has length 8, so the NUL and the 'z' after it belong to the line. The message must
    // keep both, with 0xE9 widened to U+00E9.
    VaqRaiseUnknownClientListFormat(u"Wrong index", std::string_view("0009=\xE9\x00z", 8));
    FAIL();
  } catch (const EKwaBase& e) {
    // The NUL is appended as a separate UChar because a UTF-16 literal would end at it.
    EXPECT_EQ(e.Message(), UStr(u"Unknown client list format: Wrong index: 0009=\u00E9") +
                               UChar(0) + u"z");
  }
}
