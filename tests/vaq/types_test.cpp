/*
 * Tests the Vaq error and halt exception types, the enumeration name tables, the extension feature
 * bits and the byte layout of the voice frame structs. Each raiser is checked for its exact
 * dynamic type, its message, a UTF-8 what() that matches the message, and its branch in the
 * hierarchy: connection, proxy or protocol, and always EKwaBase. Answer errors must carry their
 * extra fields, and raw server bytes must be widened byte by byte. EVaqHaltException::CreateFmt
 * must fill %s and %d and throw EConvertError on a mismatch. The voice structs must line up with
 * hand-built wire images.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <typeindex>
#include <typeinfo>

#include "vaq/types.hpp"

namespace {

using namespace std::string_literals;

// Runs a raising routine and hands back what it raised (it must raise an EVaqError).
template <class F>
std::function<void(const std::function<void(const EVaqError&)>&)> Catching(F raise) {
  // The closure calls raise and hands the caught error to check by reference inside the handler,
  // so the checker sees its real dynamic type. The early return skips the failure, which is
  // reached only when raise returns normally; an exception of any other type escapes to gtest.
  return [raise](const std::function<void(const EVaqError&)>& check) {
    try {
      raise();
    } catch (const EVaqError& e) {
      check(e);
      return;
    }
    ADD_FAILURE() << "nothing was raised";
  };
}

// One row of the raiser table: a trace name, the wrapped raiser, the exact dynamic type expected,
// the message, and three flags compared against dynamic_cast results.
struct RaiserCase {
  const char* name;
  std::function<void(const std::function<void(const EVaqError&)>&)> run;
  // std::type_info cannot be copied or stored, so the expected type is held as a std::type_index,
  // which also compares with ==.
  std::type_index type;
  UStr message;
  bool connection;  // caught as a connection error
  bool proxy;       // caught as a proxy connection error
  bool protocol;    // caught as a protocol error
};

TEST(VaqTypesErrors, RaisersGiveTheirClassMessageAndBranch) {
  // A proxy connect error counts as both a connection error and a proxy error. NoRights and the
  // two proxy-setting errors fall in none of the three branches. Read and write errors prefix
  // their detail, and the version error wraps its raw bytes in quotes.
  const RaiserCase cases[] = {
      {"ConnectError", Catching([] { RaiseConnectError(u"refused"); }),
       typeid(EVaqErrorConnectError), u"refused", true, false, false},
      {"NotConnected", Catching([] { RaiseNotConnected(); }), typeid(EVaqErrorNotConnected),
       u"Not connected to server", true, false, false},
      {"NoRights", Catching([] { RaiseNoRights(); }), typeid(EVaqErrorNoRights),
       u"No rights to perform operation", false, false, false},
      {"PeerDisconnected", Catching([] { RaisePeerDisconnected(); }),
       typeid(EVaqErrorPeerDisconnected), u"Peer disconnected", true, false, false},
      {"PeerDisconnectedText", Catching([] { RaisePeerDisconnectedText(u"bye"); }),
       typeid(EVaqErrorPeerDisconnected), u"bye", true, false, false},
      {"ReadTimedOut", Catching([] { RaiseReadTimedOut(); }), typeid(EVaqErrorReadTimedout),
       u"Read timed out", true, false, false},
      {"WriteTimedOut", Catching([] { RaiseWriteTimedOut(); }), typeid(EVaqErrorWriteTimedout),
       u"Write timed out", true, false, false},
      {"AnswerWrong", Catching([] { RaiseProtocolAnswerWrong(u"WRONG", u"pw", u"info"); }),
       typeid(EVaqErrorProtocolAnswerWrong), u"WRONG", false, false, true},
      {"AnswerBlocked", Catching([] { RaiseProtocolAnswerBlocked(u"BLOCK", u"info"); }),
       typeid(EVaqErrorProtocolAnswerBlocked), u"BLOCK", false, false, true},
      {"AnswerDupl", Catching([] { RaiseProtocolAnswerDupl(u"DUPL", u"info"); }),
       typeid(EVaqErrorProtocolAnswerDupl), u"DUPL", false, false, true},
      {"AnswerError", Catching([] { RaiseProtocolAnswerError(u"ERROR", u"info"); }),
       typeid(EVaqErrorProtocolAnswerError), u"ERROR", false, false, true},
      {"ProxyConnectError",
       Catching([] { RaiseProxyConnectError(VAQ_PROXY_TYPE_SOCKS5, u"socks says no"); }),
       typeid(EVaqErrorProxyConnectError), u"socks says no", true, true, false},
      {"ReadError", Catching([] { RaiseReadError(u"reset"); }), typeid(EVaqErrorRead),
       u"Read error: reset", true, false, false},
      {"WriteError", Catching([] { RaiseWriteError(u"broken pipe"); }), typeid(EVaqErrorWrite),
       u"Write error: broken pipe", true, false, false},
      {"InvalidServerVersion", Catching([] { RaiseInvalidServerVersion("1.x"); }),
       typeid(EVaqErrorInvalidServerVersion), u"Invalid server version: \"1.x\"", false, false,
       true},
      {"InvalidServerResponse", Catching([] { RaiseInvalidServerResponse(u"No SV", ""); }),
       typeid(EVaqErrorInvalidServerResponse), u"Invalid server response: No SV", false, false,
       true},
      {"InvalidDefaultProxy", Catching([] { RaiseInvalidDefaultProxy(); }),
       typeid(EVaqErrorInvalidDefaultProxy), u"Invalid default proxy", false, false, false},
      {"InvalidProxyType", Catching([] { RaiseInvalidProxyType(); }),
       typeid(EVaqErrorInvalidProxyType), u"Invalid proxy type", false, false, false},
  };
  for (const RaiserCase& c : cases) {
    // The trace stays active for the whole loop body, so a failure inside the checker lambda names
    // the row that caused it.
    SCOPED_TRACE(c.name);
    c.run([&](const EVaqError& e) {
      EXPECT_EQ(std::type_index(typeid(e)), c.type);
      EXPECT_EQ(e.Message(), c.message);
      // The narrow what() must be exactly the UTF-8 encoding of the wide message, so the two views
      // cannot disagree.
      EXPECT_EQ(std::string(e.what()), UToUtf8(c.message));
      EXPECT_EQ(dynamic_cast<const EVaqErrorConnection*>(&e) != nullptr, c.connection);
      EXPECT_EQ(dynamic_cast<const EVaqErrorConnectionProxy*>(&e) != nullptr, c.proxy);
      EXPECT_EQ(dynamic_cast<const EVaqErrorVaqProtocol*>(&e) != nullptr, c.protocol);
      // Whatever its branch, every raised error must also be catchable as EKwaBase.
      EXPECT_NE(dynamic_cast<const EKwaBase*>(&e), nullptr);
    });
  }
}

TEST(VaqTypesErrors, AnswerErrorsCarryTheirFieldsAndKeepThePasswordOutOfTheMessage) {
  try {
    RaiseProtocolAnswerWrong(u"WRONG AUTH DATA OR PASSWORD", u"s3cret", u"access 1");
    ADD_FAILURE() << "nothing was raised";
  } catch (const EVaqErrorProtocolAnswerWrong& e) {
    EXPECT_EQ(e.Message(), u"WRONG AUTH DATA OR PASSWORD");
    EXPECT_EQ(e.WrongPassword, u"s3cret");
    EXPECT_EQ(e.VaqAccessInfo, u"access 1");
    // The password is reachable only through WrongPassword; the message must not contain it
    // anywhere.
    EXPECT_EQ(e.Message().find(u"s3cret"), UStr::npos);
  }
  try {
    RaiseProtocolAnswerBlocked(u"b", u"blocked info");
    ADD_FAILURE() << "nothing was raised";
  } catch (const EVaqErrorProtocolAnswerBlocked& e) {
    EXPECT_EQ(e.Message(), u"b");
    EXPECT_EQ(e.VaqAccessInfo, u"blocked info");
  }
  try {
    RaiseProtocolAnswerDupl(u"d", u"dupl info");
    ADD_FAILURE() << "nothing was raised";
  } catch (const EVaqErrorProtocolAnswerDupl& e) {
    EXPECT_EQ(e.Message(), u"d");
    EXPECT_EQ(e.VaqAccessInfo, u"dupl info");
  }
  try {
    RaiseProtocolAnswerError(u"e", u"error info");
    ADD_FAILURE() << "nothing was raised";
  } catch (const EVaqErrorProtocolAnswerError& e) {
    EXPECT_EQ(e.Message(), u"e");
    EXPECT_EQ(e.VaqAccessInfo, u"error info");
  }
  try {
    RaiseProxyConnectError(VAQ_PROXY_TYPE_HTTP, u"HTTP Proxy error 407: auth");
    ADD_FAILURE() << "nothing was raised";
  } catch (const EVaqErrorConnectionProxy& e) {
    EXPECT_EQ(e.Message(), u"HTTP Proxy error 407: auth");
    EXPECT_EQ(e.ProxyType, VAQ_PROXY_TYPE_HTTP);
  }
}

TEST(VaqTypesErrors, ServerBytesAreWidenedOneByOneInsideQuotes) {
  struct Case {
    std::string_view detail;  // empty: a version error
    std::string_view raw;
    UStr expected;
  };
  // Each raw byte becomes the UTF-16 unit with the same value rather than being decoded as UTF-8.
  // So 0xE9 gives U+00E9, and the UTF-8 pair C3 A9 gives the two units U+00C3 U+00A9. With a
  // detail and empty raw bytes, the colon and quotes are left out. An empty version still prints
  // an empty pair of quotes.
  const Case cases[] = {
      {"", std::string_view("x\xE9", 2), u"Invalid server version: \"x\u00E9\""},
      {"", std::string_view("\x80\xFF", 2), u"Invalid server version: \"\u0080\u00FF\""},
      {"", "", u"Invalid server version: \"\""},
      {"No server version tag", "", u"Invalid server response: No server version tag"},
      {"bad line", std::string_view("<SV>\xC3\xA9</SV>", 11),
       u"Invalid server response: bad line: \"<SV>\u00C3\u00A9</SV>\""},
      {"nul", std::string_view("a\0b", 3),
       u"Invalid server response: nul: \"a\0b\""s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.detail) + "|" + std::string(c.raw));
    try {
      // An empty detail selects the version raiser, which takes only the raw bytes; otherwise the
      // detail is converted from UTF-8 and passed with the raw bytes.
      if (c.detail.empty()) {
        RaiseInvalidServerVersion(c.raw);
      } else {
        RaiseInvalidServerResponse(Utf8ToU(c.detail), c.raw);
      }
    } catch (const EVaqErrorVaqProtocol& e) {
      // The comparison uses the full UStr length, so for the "nul" row both the embedded NUL and
      // the "b" after it must be present.
      EXPECT_EQ(e.Message(), c.expected);
      // This skips the failure below, which runs only when neither raiser threw.
      continue;
    }
    ADD_FAILURE() << "nothing was raised";
  }
}

TEST(VaqTypesHalt, CreateKeepsCodeAndMessage) {
  try {
    throw EVaqHaltException(4, u"PID file exists: \u00E9");
  } catch (const EKwaBase& e) {
    const auto* h = dynamic_cast<const EVaqHaltException*>(&e);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->HaltCode, 4);
    EXPECT_EQ(e.Message(), u"PID file exists: \u00E9");
    // what() holds the UTF-8 form, so U+00E9 turns into the bytes C3 A9.
    EXPECT_STREQ(e.what(), "PID file exists: \xC3\xA9");
    // A halt is not an error of the Vaq connection tree.
    EXPECT_EQ(dynamic_cast<const EVaqError*>(&e), nullptr);
  }
}

TEST(VaqTypesHalt, CreateFmtFillsTextsAndIntegers) {
  const UStr name = u"Auth";
  struct Case {
    EVaqHaltException got;
    UStr expected;
  };
  // %s accepts a UStr, a UView or a UTF-16 literal, and %d accepts signed and unsigned integers
  // across the full 64-bit range. %% gives one percent sign. Arguments left over once the format
  // is used up are ignored, as the "surplus" row shows.
  const Case cases[] = {
      {EVaqHaltException::CreateFmt(2, u"Config: %s", u"bad value"), u"Config: bad value"},
      {EVaqHaltException::CreateFmt(2, u"[%s] %s", name, UView(u"x")), u"[Auth] x"},
      {EVaqHaltException::CreateFmt(3, u"line %d: %s", 17, u"oops"), u"line 17: oops"},
      {EVaqHaltException::CreateFmt(3, u"%d", INT32_MIN), u"-2147483648"},
      {EVaqHaltException::CreateFmt(3, u"%d", std::numeric_limits<int64_t>::min()),
       u"-9223372036854775808"},
      {EVaqHaltException::CreateFmt(3, u"%d", std::numeric_limits<uint64_t>::max()),
       u"18446744073709551615"},
      {EVaqHaltException::CreateFmt(3, u"%d%%", 0), u"0%"},
      {EVaqHaltException::CreateFmt(3, u"no arguments"), u"no arguments"},
      {EVaqHaltException::CreateFmt(3, u"%s", u"surplus", 1, 2), u"surplus"},
      {EVaqHaltException::CreateFmt(3, u""), u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.Message(), c.expected);
  }
  // The halt code is stored as given, including negative values.
  EXPECT_EQ(EVaqHaltException::CreateFmt(-7, u"%s", u"x").HaltCode, -7);
}

TEST(VaqTypesHalt, CreateFmtRejectsAFormatThatDoesNotMatch) {
  // Each call throws EConvertError while formatting, so no halt exception is ever built. A
  // shortage of arguments fails here, even though surplus ones pass in the previous test.
  const std::function<void()> bad[] = {
      [] { EVaqHaltException::CreateFmt(2, u"Config: %s"); },       // missing argument
      [] { EVaqHaltException::CreateFmt(2, u"%s", 5); },            // integer for a text
      [] { EVaqHaltException::CreateFmt(2, u"%d", u"5"); },         // text for an integer
      [] { EVaqHaltException::CreateFmt(2, u"%x", 5); },            // unknown conversion
      [] { EVaqHaltException::CreateFmt(2, u"100%", 5); },          // lone percent at the end
      [] { EVaqHaltException::CreateFmt(2, u"%d %d", 5); },         // second argument missing
  };
  // An index is traced because the lambdas have no names, so the number is the only way to tell
  // which one failed.
  for (size_t i = 0; i < std::size(bad); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(bad[i](), EConvertError);
  }
}

// The address follows a fixed prefix that ends in a colon and a space; with an empty address that
// ending remains.
TEST(VaqTypesTexts, NewStaticPasswordTextIsFollowedByTheAddress) {
  EXPECT_EQ(TextNewStaticPasswordSentToEmail(u"a@b.example"),
            u"A new static password was sent to the email: a@b.example");
  const UStr empty = TextNewStaticPasswordSentToEmail(u"");
  ASSERT_GE(empty.size(), 2u);
  EXPECT_EQ(empty.substr(empty.size() - 2), u": ");
}

TEST(VaqTypesNames, EachEnumerationValueHasItsWord) {
  struct Case {
    UView got;
    UView expected;
  };
  // Each table is indexed by its enumeration value, so every table's order has to follow its
  // enumerators. The manager mode table is indexed by the plain integers 0 to 3.
  const Case cases[] = {
      {VaqProxyTypeNames[VAQ_PROXY_TYPE_NONE], u"NONE"},
      {VaqProxyTypeNames[VAQ_PROXY_TYPE_SYSTEM], u"SYSTEM"},
      {VaqProxyTypeNames[VAQ_PROXY_TYPE_HTTP], u"HTTP"},
      {VaqProxyTypeNames[VAQ_PROXY_TYPE_SOCKS4], u"SOCKS4"},
      {VaqProxyTypeNames[VAQ_PROXY_TYPE_SOCKS5], u"SOCKS5"},
      {VaqClientPrivilegeNames[clpr_USER], u"USER"},
      {VaqClientPrivilegeNames[clpr_ADMIN], u"ADMIN"},
      {VaqClientPrivilegeNames[clpr_NETOWNER], u"NETOWNER"},
      {VaqClientPrivilegeNames[clpr_SERVOWNER], u"SERVOWNER"},
      {VaqClientTypeNames[clt_CROSSLINK], u"CROSSLINK"},
      {VaqClientTypeNames[clt_GATEWAY], u"GATEWAY"},
      {VaqClientTypeNames[clt_PC], u"PC"},
      {VaqClientTypeShortNames[clt_CROSSLINK], u"CL"},
      {VaqClientTypeShortNames[clt_GATEWAY], u"GW"},
      {VaqClientTypeShortNames[clt_PC], u"PC"},
      {VaqVisibleStatusNames[vs_Available], u"AVAILABLE"},
      {VaqVisibleStatusNames[vs_NotAvailable], u"NOTAVAILABLE"},
      {VaqVisibleStatusNames[vs_Absent], u"ABSENT"},
      {VaqVisibleStatusShortNames[vs_Available], u"AV"},
      {VaqVisibleStatusShortNames[vs_NotAvailable], u"NA"},
      {VaqVisibleStatusShortNames[vs_Absent], u"AB"},
      {VaqPasswordCycleNames[dpc_Static], u"Static"},
      {VaqPasswordCycleNames[dpc_DynEMailOnly], u"Dynamic/EMail"},
      {VaqPasswordCycleNames[dpc_DynEMailServer], u"Dynamic/Server"},
      {VaqReopenLogSignalNames[rls_SIGUSR1], u"SIGUSR1"},
      {VaqReopenLogSignalNames[rls_SIGUSR2], u"SIGUSR2"},
      {VaqProtoListFormatNames[fplf_VAQ], u"VAQ"},
      {VaqProtoListFormatNames[fplf_NOLIST], u"NOLIST"},
      {VaqProtoListFormatNames[fplf_COUNT], u"COUNT"},
      {VaqProtoListFormatNames[fplf_DIFF], u"DIFF"},
      {VaqManagerModeNames[0], u"STANDALONE"},
      {VaqManagerModeNames[1], u"NOTIFY"},
      {VaqManagerModeNames[2], u"LIGHT"},
      {VaqManagerModeNames[3], u"VAQ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(VaqTypesNames, ExtensionFeaturesAreDistinctBitsOutsideTheListFormat) {
  // Seeding with VAQ_EXT_LIST_FORMAT_MASK makes any named bit that overlaps the list-format field
  // fail the not-taken check. The final union therefore includes the mask bits as well.
  uint32_t seen = VAQ_EXT_LIST_FORMAT_MASK;
  for (const TVaqExtProtoName& n : VaqExtProtoNames) {
    SCOPED_TRACE(UToUtf8(n.epn_Name));
    // x & (x - 1) clears the lowest set bit, so a result of zero means no second bit is set; for
    // example, 0x40 & 0x3F is 0.
    EXPECT_EQ(n.epn_Bit & (n.epn_Bit - 1), 0u);  // one bit
    EXPECT_EQ(seen & n.epn_Bit, 0u);             // not taken before
    // Bits are collected in order, so a later duplicate fails the check just above.
    seen |= n.epn_Bit;
  }
  // 0x20 is the one bit below 0x2000 without a name.
  EXPECT_EQ(seen, 0x1FFFu & ~0x20u);
}

TEST(VaqTypesLayout, TransmitFrameMatchesItsWireImage) {
  // "TX1" CR LF followed by five 65-byte blocks, as the client sends one voice frame.
  unsigned char wire[330];
  // The 5-byte header is "TX1" followed by CR LF, which lands in Cmd and CRLF_OR_SI.
  std::memcpy(wire, "TX1\r\n", 5);
  // After the header the bytes count up from 0, so block k byte j holds (65k + j) mod 256. Block 1
  // byte 0 is 65, and block 4 byte 64 is 324, which is stored as 68.
  for (size_t i = 5; i < sizeof wire; ++i) wire[i] = static_cast<unsigned char>(i - 5);
  TVaqProtoClientTxSoundData tx;
  // The size check confirms there is no padding: 3 command bytes, 2 CR LF bytes and 5 × 65 voice
  // bytes make 330.
  static_assert(sizeof tx == sizeof wire);
  std::memcpy(&tx, wire, sizeof wire);
  EXPECT_EQ(std::string(tx.Cmd.data(), 3), "TX1");
  // CR LF sits in a uint16_t field. Copying it back out to bytes checks the order in memory rather
  // than the integer value, which would depend on the host's byte order.
  const uint16_t crlf = tx.TxData.CRLF_OR_SI;
  unsigned char crlfBytes[2];
  std::memcpy(crlfBytes, &crlf, 2);
  EXPECT_EQ(crlfBytes[0], '\r');
  EXPECT_EQ(crlfBytes[1], '\n');
  EXPECT_EQ(tx.TxData.GSMFrame[0][0], 0);
  EXPECT_EQ(tx.TxData.GSMFrame[1][0], 65);
  EXPECT_EQ(tx.TxData.GSMFrame[4][64], static_cast<uint8_t>(324));

  // An incoming voice marker's payload: speaker index (big-endian on the wire) and the blocks.
  unsigned char rx[327] = {0x00, 0x07};
  rx[2] = 0xAA;
  rx[326] = 0x55;
  TVaqProtoRxSoundData r;
  std::memcpy(&r, rx, sizeof rx);
  unsigned char si[2];
  const uint16_t siValue = r.RxData.CRLF_OR_SI;
  std::memcpy(si, &siValue, 2);
  // The value is rebuilt from the stored bytes as big-endian, so 00 07 gives 7 on any host.
  EXPECT_EQ((si[0] << 8) | si[1], 7);
  EXPECT_EQ(r.RxData.GSMFrame[0][0], 0xAA);
  EXPECT_EQ(r.RxData.GSMFrame[4][64], 0x55);
}

}  // namespace
