/*
 * Checks the client wire helpers against exact expected bytes. The areas covered are the text
 * lines sent to the server in the account charset and in UTF-8, the binary voice line, which
 * markers are accepted under which extension flags, fixed payload sizes, keep-alive timing across
 * tick wrap, protocol state names and groups, and parsing of client-list counts. Line builders
 * take a TAnsiUnicodeConverter for the account charset, which the fixture sets to CP1251 so that a
 * non-ASCII text has different single-byte and UTF-8 forms. Table-driven tests stream each row's
 * name or inputs into the failure message so a failing row can be found.
 */
#include "client/wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/charset.hpp"
#include "vaq/errors.hpp"
#include "vaq/extflags.hpp"

namespace {

// Every test of this fixture gets a converter already set to CP1251, which the line builders use
// to produce the account-charset form of a text.
class WireLines : public ::testing::Test {
 protected:
  void SetUp() override { conv.SetCharsetName(u"CP1251"); }
  TAnsiUnicodeConverter conv;
};

}  // namespace

TEST_F(WireLines, EveryClientLineHasItsExactBytes) {
  // Cyrillic "Привет" is 6 bytes in CP1251 and 12 in UTF-8, so the two charset forms differ.
  const UStr hello = u"\u041f\u0440\u0438\u0432\u0435\u0442";
  const std::string helloAcct = "\xcf\xf0\xe8\xe2\xe5\xf2";
  const std::string helloUtf8 = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
  const UStr id = u"\u0418\u0434";  // "Ид"
  const std::string idAcct = "\xc8\xe4";
  const std::string idUtf8 = "\xd0\x98\xd0\xb4";
  // Each row holds the bytes a builder produced and the bytes expected, plus a name shown on
  // failure; all builders run once while the vector is being built.
  struct Row {
    const char* name;
    std::string got, want;
  };
  // Length-prefixed lines (TME, AIU, MVU) give each field as a two-hex-digit byte count followed
  // by the bytes: in TME, 04, 06 and 0C announce the 4-byte UTF-8 id, the 6-byte account-charset
  // message and the 12-byte UTF-8 message, and an empty id gives 00. The MVU time is one hex byte
  // up to 127; above that it is 0x80 plus the count of following big-endian bytes, so 128 gives 81
  // 80, 300 gives 82 01 2C, and -5 gives 00.
  const std::vector<Row> rows = {
      {"status 0", VaqLineStatus(vs_Available), "ST:0\r\n"},
      {"status 2", VaqLineStatus(vs_Absent), "ST:2\r\n"},
      {"ready available", VaqLineReady(vs_Available), "RX0\r\n"},
      {"ready not available", VaqLineReady(vs_NotAvailable), "ST:1\r\nRX0\r\n"},
      {"TM", VaqLineTextMessage(id, hello, false, conv),
       "TM:<ID>" + idAcct + "</ID><MS>" + helloAcct + "</MS>\r\n"},
      {"TME", VaqLineTextMessage(id, hello, true, conv),
       "TME:04" + idUtf8 + "06" + helloAcct + "0C" + helloUtf8 + "\r\n"},
      {"TME public", VaqLineTextMessage(u"", u"Hi", true, conv), "TME:0002Hi02Hi\r\n"},
      {"AA acct", VaqLineAdmin(true, id, false, conv), "AA:<IP>" + idAcct + "</IP>\r\n"},
      {"DA utf8", VaqLineAdmin(false, id, true, conv), "DA:<IP>" + idUtf8 + "</IP>\r\n"},
      {"MC", VaqLineMute(u"2001", std::nullopt, true, conv), "MC:<IP>2001</IP>\r\n"},
      {"MC TI", VaqLineMute(u"2001", 300, true, conv), "MC:<IP>2001</IP><TI>300</TI>\r\n"},
      {"UM", VaqLineUnmute(u"2001", false, conv), "UM:<IP>2001</IP>\r\n"},
      {"BC TI -1", VaqLineBlock(u"2001", -1, true, conv), "BC:<IP>2001</IP><TI>-1</TI>\r\n"},
      {"BC", VaqLineBlock(u"2001", std::nullopt, true, conv), "BC:<IP>2001</IP>\r\n"},
      {"UC", VaqLineUnblock(u"2001", true, conv), "UC:<IP>2001</IP>\r\n"},
      {"ENA 1", VaqLineConnectMarkedOnly(true), "ENA:1\r\n"},
      {"ENA 0", VaqLineConnectMarkedOnly(false), "ENA:0\r\n"},
      {"TXR 1", VaqLineTalkMarkedOnly(true), "TXR:1\r\n"},
      {"TXR 0", VaqLineTalkMarkedOnly(false), "TXR:0\r\n"},
      {"AT", VaqLineAccess(val_Add, u"a@b.c", false, conv), "AT:<EA>a@b.c</EA>\r\n"},
      {"AT utf8", VaqLineAccess(val_Add, u"a@b.c", true, conv),
       "AT:<EA>a@b.c</EA><EAU>a@b.c</EAU>\r\n"},
      {"DT", VaqLineAccess(val_Delete, u"a@b.c", false, conv), "DT:<EA>a@b.c</EA>\r\n"},
      {"ETX", VaqLineAccess(val_Mark, id, true, conv),
       "ETX:<EA>" + idAcct + "</EA><EAU>" + idUtf8 + "</EAU>\r\n"},
      {"RTX", VaqLineAccess(val_Unmark, u"x", false, conv), "RTX:<EA>x</EA>\r\n"},
      {"AI", VaqLineNotice(hello, false, conv), "AI:<SMS>" + helloAcct + "</SMS>\r\n"},
      {"AIU", VaqLineNotice(hello, true, conv), "AIU:06" + helloAcct + "0C" + helloUtf8 + "\r\n"},
      {"MVU 0", VaqLineMoveClient(u"2001", u"OTHER", 0, true, conv), "MVU:04200105OTHER00\r\n"},
      {"MVU 127", VaqLineMoveClient(u"2001", u"OTHER", 127, true, conv),
       "MVU:04200105OTHER7F\r\n"},
      {"MVU 128", VaqLineMoveClient(u"2001", u"OTHER", 128, true, conv),
       "MVU:04200105OTHER8180\r\n"},
      {"MVU 300", VaqLineMoveClient(u"2001", u"OTHER", 300, true, conv),
       "MVU:04200105OTHER82012C\r\n"},
      {"MVU acct", VaqLineMoveClient(id, id, 300, false, conv),
       "MVU:02" + idAcct + "02" + idAcct + "82012C\r\n"},
      {"MVU negative", VaqLineMoveClient(u"1", u"N", -5, true, conv), "MVU:01101N00\r\n"},
  };
  // EXPECT_EQ rather than ASSERT_EQ lets every row be checked in one run, with the row name
  // identifying any mismatch.
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
}

// Line breaks and the closing tag of the value's own item are removed from a tagged value:
// 20\r\n01</IP> becomes 2001 and a</MS>b\nc becomes abc, so a value can neither end the line nor
// close its item early.
TEST_F(WireLines, TaggedValuesCannotEndTheirLineEarly) {
  // A client id with a line break and a closing tag of its own item stays one item on one line.
  EXPECT_EQ(VaqLineAdmin(true, u"20\r\n01</IP>", true, conv), "AA:<IP>2001</IP>\r\n");
  EXPECT_EQ(VaqLineTextMessage(u"1", u"a</MS>b\nc", false, conv),
            "TM:<ID>1</ID><MS>abc</MS>\r\n");
}

// A voice line is a five-byte header followed by the GSM blocks back to back; five blocks give the
// TX1 header and the full size, one block gives TX8 and the short size, and any other count throws
// ERangeError.
TEST(WireVoice, VoiceLinesCarryFiveOrOneBlock) {
  TVaqGSMBlock blocks[5];
  // Each block is filled with its own byte value, from 0x0A to 0x0E, so the position of each block
  // inside the line can be checked.
  for (int i = 0; i < 5; ++i) blocks[i].fill(static_cast<uint8_t>(0x0A + i));
  const std::string full = VaqLineVoice(blocks, 5);
  ASSERT_EQ(full.size(), VaqVoiceLineFullSize);
  EXPECT_EQ(full.substr(0, 5), "TX1\r\n");
  // The fifth block is expected at offset 5 + 4 * 65 and holds 0x0E, which shows each block takes
  // 65 bytes after the five-byte header.
  EXPECT_EQ(static_cast<uint8_t>(full[5 + 4 * 65]), 0x0E);
  const std::string shortLine = VaqLineVoice(blocks, 1);
  ASSERT_EQ(shortLine.size(), VaqVoiceLineShortSize);
  EXPECT_EQ(shortLine.substr(0, 5), "TX8\r\n");
  EXPECT_THROW(VaqLineVoice(blocks, 3), ERangeError);
}

TEST(WireMarkers, AcceptanceDependsOnTheWorkFlags) {
  struct Row {
    uint32_t flags;
    uint8_t marker;
    bool known;
  };
  // Rows sample range edges: 0x00 to 0x03, 0x0B, 0x81, 0x84 and 0x8B pass with no flags, while
  // 0x0C, 0x20, 0x80, 0x8C, 0x8D, 0x94 and 0xFF fail. 0x88 to 0x8A and 0x8E to 0x93 pass only with
  // the named extension flag, 0x8E passes under either of two flags, and 0x20 and 0x94 still fail
  // with every flag bit set.
  const Row rows[] = {
      {0, 0x00, true},   {0, 0x01, true},  {0, 0x02, true},  {0, 0x03, true},
      {0, 0x0B, true},   {0, 0x81, true},  {0, 0x84, true},  {0, 0x8B, true},
      {0, 0x0C, false},  {0, 0x20, false}, {0, 0x80, false}, {0, 0x8C, false},
      {0, 0x8D, false},  {0, 0x94, false}, {0, 0xFF, false},
      {0, 0x88, false},  {VAQ_EXT_UTF8, 0x88, true},
      {0, 0x8A, false},  {VAQ_EXT_UTF8, 0x8A, true},
      {0, 0x89, false},  {VAQ_EXT_SOUND_ACK, 0x89, true},
      {0, 0x8E, false},  {VAQ_EXT_SPEAKER_INFO, 0x8E, true}, {VAQ_EXT_CACHE_LIST, 0x8E, true},
      {VAQ_EXT_CACHE_LIST, 0x8F, true}, {VAQ_EXT_UTF8, 0x8F, false},
      {0, 0x90, false},  {VAQ_EXT_NET_CHANGE_INFO, 0x90, true},
      {0, 0x91, false},  {VAQ_EXT_SPEAKER_INFO, 0x91, false}, {VAQ_EXT_CACHE_LIST, 0x91, true},
      {VAQ_EXT_CACHE_LIST, 0x92, true}, {VAQ_EXT_CACHE_LIST, 0x93, true},
      {0xFFFFFFFF, 0x20, false}, {0xFFFFFFFF, 0x94, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(VaqMarkerIsKnown(r.marker, r.flags), r.known)
        << "marker " << int(r.marker) << " flags " << r.flags;
}

TEST(WireMarkers, FixedPayloadSizes) {
  EXPECT_EQ(VaqMarkerFixedPayloadSize(vsm_Sound), 327);
  EXPECT_EQ(VaqMarkerFixedPayloadSize(vsm_SoundShort), 67);
  EXPECT_EQ(VaqMarkerFixedPayloadSize(vsm_OwnIndex), 2);
  EXPECT_EQ(VaqMarkerFixedPayloadSize(vsm_ClientListTag), 2);
  EXPECT_EQ(VaqMarkerFixedPayloadSize(vsm_ClientListTlv), 2);
  EXPECT_EQ(VaqMarkerFixedPayloadSize(vsm_ClientListDelta), 2);
  EXPECT_EQ(VaqMarkerFixedPayloadSize(vsm_ClientCount), 0);
  EXPECT_EQ(VaqMarkerFixedPayloadSize(vsm_KeepAlive), 0);
  EXPECT_EQ(VaqMarkerFixedPayloadSize(vsm_Networks), 0);
  // Ties the fixed sound payload size to sizeof(TVaqProtoRxSoundData) at compile time, so a change
  // to that struct breaks the build here instead of at run time.
  static_assert(sizeof(TVaqProtoRxSoundData) == 327);
}

TEST(WireMarkers, UnknownMarkerNamesTheByteInDecimal) {
  try {
    // 0x89 is 137 in decimal, which is the number the error message must show.
    VaqRaiseUnknownMarker(0x89);
    // FAIL runs only if the call returns instead of throwing.
    FAIL();
  } catch (const EVaqErrorVaqProtocol& e) {
    EXPECT_EQ(e.Message(), u"Unknown marker: 137");
  }
}

// Values are big-endian: bytes 0x01 0x02 read as 0x0102, and 0xFFFE is written as 0xFF then 0xFE.
TEST(WireMarkers, BigEndianSixteenBitValues) {
  const unsigned char wire[2] = {0x01, 0x02};
  EXPECT_EQ(VaqGetBE16(wire), 0x0102);
  unsigned char out[2];
  VaqPutBE16(out, 0xFFFE);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFE);
}

TEST(WireKeepAlive, DueOnlyAfterMoreThan450MsOutsideTransmission) {
  struct Row {
    TVaqProtocolState state;
    TKwaTick32 last, now;
    bool due;
  };
  // In these rows a keep-alive is due in IDLE, RX and LOGIN_SEQ once more than 450 ticks have
  // passed; while transmitting or waiting for transmit approval it is not due even after 5000
  // ticks.
  const TKwaTick32 t = 1000;
  // nearWrap + 451 overflows the 32-bit tick and wraps to a small value, yet the unsigned
  // difference stays 451, so the check must subtract the ticks rather than compare them directly.
  const TKwaTick32 nearWrap = 0xFFFFFF00u;
  const Row rows[] = {
      {PROTO_STATE_IDLE, t, t + 100, false},
      {PROTO_STATE_IDLE, t, t + 450, false},  // strictly more than the period
      {PROTO_STATE_IDLE, t, t + 451, true},
      {PROTO_STATE_RX, t, t + 5000, true},
      {PROTO_STATE_LOGIN_SEQ, t, t + 451, true},
      {PROTO_STATE_TX_REQ_WAITS_APPROVE, t, t + 5000, false},
      {PROTO_STATE_TX, t, t + 5000, false},
      {PROTO_STATE_IDLE, nearWrap, nearWrap + 451, true},  // across the tick wrap
      {PROTO_STATE_IDLE, nearWrap, nearWrap + 300, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(VaqKeepAliveDue(r.state, r.last, r.now), r.due)
        << VaqProtocolStateName(r.state).size() << " " << r.now - r.last;
}

TEST(WireStates, NamesAndGroups) {
  EXPECT_EQ(VaqProtocolStateName(PROTO_STATE_LOGIN_P2), u"PROTO_STATE_LOGIN_P2");
  EXPECT_EQ(VaqProtocolStateName(PROTO_STATE_IDLE), u"PROTO_STATE_IDLE");
  // A value past the last state has no name and gives an empty string.
  EXPECT_EQ(VaqProtocolStateName(static_cast<TVaqProtocolState>(12)), u"");
  // For every state from DISCONNECTED to IDLE, logged-in must mean at or after RX in enum order,
  // and transmitting must mean exactly TX or TX_REQ_WAITS_APPROVE.
  for (int s = PROTO_STATE_DISCONNECTED; s <= PROTO_STATE_IDLE; ++s) {
    const auto state = static_cast<TVaqProtocolState>(s);
    EXPECT_EQ(VaqProtocolStateLoggedIn(state), s >= PROTO_STATE_RX) << s;
    EXPECT_EQ(VaqProtocolStateTransmitting(state),
              s == PROTO_STATE_TX || s == PROTO_STATE_TX_REQ_WAITS_APPROVE)
        << s;
  }
}

// Client-list counts must be plain decimals from 0 to 65535. An empty string, a non-digit,
// trailing text, a sign, 65536 and a value too large for 32 bits each throw
// EVaqErrorInvalidServerResponse with one fixed message.
TEST(WireCounts, ClientListCountLines) {
  EXPECT_EQ(VaqClientListCount("0"), 0);
  EXPECT_EQ(VaqClientListCount("12"), 12);
  EXPECT_EQ(VaqClientListCount("65535"), 65535);
  for (const char* bad : {"", "x", "1x", "-1", "65536", "99999999999"}) {
    try {
      VaqClientListCount(bad);
      // ADD_FAILURE rather than FAIL keeps the loop going so that every bad input is tried.
      ADD_FAILURE() << bad;
    } catch (const EVaqErrorInvalidServerResponse& e) {
      EXPECT_EQ(e.Message(), u"invalid number of lines at list of client") << bad;
    }
  }
  // VaqParseCountLine returns false and leaves its output at 7 on failure, but it accepts a
  // leading space and a minus sign that VaqClientListCount refuses.
  int32_t n = 7;
  EXPECT_FALSE(VaqParseCountLine("abc", n));
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(VaqParseCountLine(" -3", n));
  EXPECT_EQ(n, -3);
}
