/*
 * Checks the raise helpers of the error header. Each one must throw an EVaqError of its own class,
 * with its message and a UTF-8 what() text, in its place among the connection, proxy and protocol
 * branches under EKwaBase. Catching turns each raiser into a runner that hands the caught error to
 * a check and records a failure if nothing is thrown, so one table drives every case. Further
 * tests read the extra fields of answer and proxy errors and how raw server bytes are quoted into
 * messages.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "vaq/enums.hpp"
#include "vaq/errors.hpp"

namespace {

using namespace std::string_literals;

// Runs a raising routine and hands back what it raised (it must raise an EVaqError).
template <class F>
std::function<void(const std::function<void(const EVaqError&)>&)> Catching(F raise) {
  // The raiser is captured by value, so the returned runner can outlive this call. Only EVaqError
  // and its subclasses are caught; any other exception leaves the test.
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

// One row of the raiser table: a name for the trace, the runner, the exact expected class, the
// message and the expected branches.
struct RaiserCase {
  const char* name;
  std::function<void(const std::function<void(const EVaqError&)>&)> run;
  // std::type_index makes a typeid result storable and comparable in the row.
  std::type_index type;
  UStr message;
  bool connection;  // caught as a connection error
  bool proxy;       // caught as a proxy connection error
  bool protocol;    // caught as a protocol error
};

// PeerDisconnectedText must raise the same class as PeerDisconnected with its own text.
// ProxyConnectError must be both a connection and a proxy error. Read and write errors put a fixed
// prefix before the given text.
TEST(VaqTypesErrors, RaisersGiveTheirClassMessageAndBranch) {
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
    SCOPED_TRACE(c.name);
    c.run([&](const EVaqError& e) {
      // typeid on a reference to a polymorphic object gives its dynamic class, so the exact
      // subclass is compared, not EVaqError.
      EXPECT_EQ(std::type_index(typeid(e)), c.type);
      EXPECT_EQ(e.Message(), c.message);
      // what() must carry the same text as Message(), encoded as UTF-8.
      EXPECT_EQ(std::string(e.what()), UToUtf8(c.message));
      EXPECT_EQ(dynamic_cast<const EVaqErrorConnection*>(&e) != nullptr, c.connection);
      EXPECT_EQ(dynamic_cast<const EVaqErrorConnectionProxy*>(&e) != nullptr, c.proxy);
      EXPECT_EQ(dynamic_cast<const EVaqErrorVaqProtocol*>(&e) != nullptr, c.protocol);
      EXPECT_NE(dynamic_cast<const EKwaBase*>(&e), nullptr);
    });
  }
}

TEST(VaqTypesErrors, AnswerErrorsCarryTheirFieldsAndKeepThePasswordOutOfTheMessage) {
  try {
    // The password goes into its own field; the find check below shows the message text does not
    // include it.
    RaiseProtocolAnswerWrong(u"WRONG AUTH DATA OR PASSWORD", u"s3cret", u"access 1");
    ADD_FAILURE() << "nothing was raised";
  } catch (const EVaqErrorProtocolAnswerWrong& e) {
    EXPECT_EQ(e.Message(), u"WRONG AUTH DATA OR PASSWORD");
    EXPECT_EQ(e.WrongPassword, u"s3cret");
    EXPECT_EQ(e.VaqAccessInfo, u"access 1");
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
    // Caught through the proxy base class, showing that ProxyType travels with the error.
    RaiseProxyConnectError(VAQ_PROXY_TYPE_HTTP, u"HTTP Proxy error 407: auth");
    ADD_FAILURE() << "nothing was raised";
  } catch (const EVaqErrorConnectionProxy& e) {
    EXPECT_EQ(e.Message(), u"HTTP Proxy error 407: auth");
    EXPECT_EQ(e.ProxyType, VAQ_PROXY_TYPE_HTTP);
  }
}

// Each raw byte becomes the UTF-16 unit of the same value rather than being decoded as UTF-8, so a
// two-byte UTF-8 sequence turns into two characters. The raw text goes in double quotes after the
// detail. With empty raw text the response message has no quoted part, while the version message
// shows empty quotes.
TEST(VaqTypesErrors, ServerBytesAreWidenedOneByOneInsideQuotes) {
  struct Case {
    std::string_view detail;  // empty: a version error
    std::string_view raw;
    UStr expected;
  };
  // Explicit lengths keep the embedded NUL in the raw view, and the s suffix keeps the expected
  // UStr from stopping at it.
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
      if (c.detail.empty()) {
        RaiseInvalidServerVersion(c.raw);
      } else {
        RaiseInvalidServerResponse(Utf8ToU(c.detail), c.raw);
      }
    } catch (const EVaqErrorVaqProtocol& e) {
      EXPECT_EQ(e.Message(), c.expected);
      // continue skips the failure below, which runs only when no protocol error was thrown.
      continue;
    }
    ADD_FAILURE() << "nothing was raised";
  }
}

}  // namespace
