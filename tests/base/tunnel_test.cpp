// SOCKS4/SOCKS5 and HTTP CONNECT tunnels: the request bytes, scripted proxies on loopback, and
// the real proxies of the system (microsocks, dante, tinyproxy) started on free loopback ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "base/blocksock.hpp"
#include "base/tick.hpp"
#include "base/waiter.hpp"
#include "support/waiter_owner.hpp"
#include "support/proxies.hpp"
#include "support/sockets.hpp"
#include "support/tools.hpp"

using namespace blocksock_test;

namespace {

// U turns UTF-8 test text into the socket's UStr through Utf8ToU, and PortU writes a port number
// in decimal the same way, since the socket takes ports as text.
UStr U(const std::string& s) { return Utf8ToU(s); }
UStr PortU(int port) { return U(std::to_string(port)); }
// Each int is cast to char and appended, so values 0..255 become exactly one byte each and zeros
// stay inside the string; B({5, 0}) is two bytes long.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}
// Shows bytes as uppercase two-digit hex so a failed EXPECT_EQ prints readable dumps; "\x05\x01"
// becomes "05 01", and an empty input gives an empty string.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) {
    // The space goes in front of every pair but the first, so there is no leading or trailing
    // space.
    if (!h.empty()) h += ' ';
    // The bytes are unsigned char, so c >> 4 and c & 15 are both 0..15 and index the digit table
    // directly, also for bytes above 0x7F.
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// Records what the socket reports through three callbacks, in order of arrival, so tests can check
// afterwards which handler got which event: Proxy for the proxy status handler, Owner for the
// ordinary status handler, Answers for HTTP CONNECT answers.
struct TProxyLog {
  std::vector<std::tuple<TSocketProxyType, THookSocketReason, std::string>> Proxy;
  std::vector<std::pair<THookSocketReason, std::string>> Owner;
  std::vector<std::pair<int32_t, std::string>> Answers;
  void Attach(TTCPBlockSocket& s) {
    // Values are stored as UTF-8 so assertions can compare them with plain string literals.
    s.SetOnStatus([this](TBlockSocket&, THookSocketReason r, const UStr& v) {
      Owner.emplace_back(r, UToUtf8(v));
    });
    s.SetOnProxyStatus([this](TTCPBlockSocket&, TSocketProxyType k, THookSocketReason r,
                              const UStr& v) { Proxy.emplace_back(k, r, UToUtf8(v)); });
    s.SetOnHTTPTunnelConnectAnswer([this](TTCPBlockSocket&, int32_t code, const std::string& t) {
      Answers.emplace_back(code, t);
    });
  }
  // Matches reason and text together; the proxy type in element 0 is ignored.
  bool HasProxy(THookSocketReason r, const std::string& v) const {
    for (const auto& e : Proxy) {
      if (std::get<1>(e) == r && std::get<2>(e) == v) return true;
    }
    return false;
  }
  // Only the reason is compared, with any text.
  bool OwnerHas(THookSocketReason r) const {
    for (const auto& e : Owner) {
      if (e.first == r) return true;
    }
    return false;
  }
};

using testsupport::TWaiterOwner;

// Each connect test loops over kModes and runs once per mode; ModeName labels failure messages
// with the mode.
enum class TMode { Blocking, Async };
const TMode kModes[] = {TMode::Blocking, TMode::Async};
const char* ModeName(TMode m) { return m == TMode::Blocking ? "blocking" : "async"; }

// Connects in the given mode; the result is LastError. The async form ends the connect.
int32_t ConnectVia(TTCPBlockSocket& s, TMode mode, UView ip, UView port) {
  // Errors come back through LastError, not exceptions, which is what this function returns; the
  // 3000 ms connection time-out bounds both paths.
  s.SetRaiseExcept(false);
  s.SetConnectionTimeout(3000);
  if (mode == TMode::Blocking) {
    s.Connect(ip, port);
    return s.LastError();
  }
  // The waiter owner is attached and the socket made non-blocking before Drive starts the connect
  // and runs it to a result.
  TWaiterOwner owner;
  owner.Attach(s);
  s.SetNonBlockMode(true);
  const TSocketAsyncResult r = owner.Drive(s, ip, port);
  const int32_t code = s.LastError();
  // Ready finishes the connect with ConnectAsyncEnd; any other result is handed to
  // ConnectAsyncError with the code from LastError so the socket ends in the failed state.
  if (r == sar_Ready) {
    s.ConnectAsyncEnd();
  } else {
    s.ConnectAsyncError(code);
  }
  // The waiter goes with this call; later waits of the socket use poll.
  s.SetOnExtCanRead(nullptr);
  // All four external hooks are cleared, not only the read one, so no later wait of the socket
  // reaches the owner, which is destroyed when this function returns.
  s.SetOnExtCanWrite(nullptr);
  s.SetOnExtCanConnect(nullptr);
  s.SetOnExtSocketCreated(nullptr);
  // A Ready result must coincide with error 0 and any other result with a non-zero error.
  EXPECT_EQ(r == sar_Ready, code == 0);
  return code;
}

// The 3000 padding bytes make the message larger than a single small read; RecvBufferStr must
// collect exactly text.size() bytes within 3000 ms, so the echo shows data passing through the
// tunnel both ways.
void ExpectEcho(TTCPBlockSocket& s, const std::string& what) {
  const std::string text = "through the tunnel: " + what + std::string(3000, '#');
  s.SendString(text);
  EXPECT_EQ(s.LastError(), 0);
  EXPECT_EQ(s.RecvBufferStr(static_cast<int32_t>(text.size()), 3000), text) << what;
}

}  // namespace

// ---- Request bytes ----------------------------------------------------------------------------

TEST(TunnelWire, SocksRequests) {
  struct Case {
    const char* name;
    TSocksType type;
    const char16_t* user;
    bool resolver;
    const char16_t* host;
    std::string bytes;
  } cases[] = {
      {"socks5 ipv4", ST_Socks5, u"", true, u"127.0.0.1",
       B({5, 1, 0, 1, 0x7F, 0, 0, 1, 0x13, 0x88})},
      {"socks5 name", ST_Socks5, u"", true, u"localhost",
       B({5, 1, 0, 3, 9}) + "localhost" + B({0x13, 0x88})},
      {"socks5 ipv6", ST_Socks5, u"", true, u"::1",
       B({5, 1, 0, 4}) + std::string(15, '\0') + B({1, 0x13, 0x88})},
      {"socks5 idn", ST_Socks5, u"", true, u"b\u00fccher.example",
       B({5, 1, 0, 3, 21}) + "xn--bcher-kva.example" + B({0x13, 0x88})},
      {"socks5 local resolve", ST_Socks5, u"", false, u"localhost",
       B({5, 1, 0, 1, 0x7F, 0, 0, 1, 0x13, 0x88})},
      {"socks4 ipv4", ST_Socks4, u"", true, u"127.0.0.1",
       B({4, 1, 0x13, 0x88, 0x7F, 0, 0, 1, 0})},
      {"socks4 user", ST_Socks4, u"u", true, u"127.0.0.1",
       B({4, 1, 0x13, 0x88, 0x7F, 0, 0, 1}) + "u" + B({0})},
      {"socks4a name", ST_Socks4, u"", true, u"localhost",
       B({4, 1, 0x13, 0x88, 0, 0, 0, 1, 0}) + "localhost" + B({0})},
      {"socks4 local resolve", ST_Socks4, u"", false, u"localhost",
       B({4, 1, 0x13, 0x88, 0x7F, 0, 0, 1, 0})},
  };
  // A fresh socket per case keeps type, user and resolver settings from leaking into the next
  // case.
  for (const Case& c : cases) {
    TTCPBlockSocket s;
    s.SetSocksType(c.type);
    s.SetSocksUsername(c.user);
    s.SetSocksResolver(c.resolver);
    std::string request;
    // The code starts at 99 so the test sees that a successful call writes 0 into it.
    int32_t code = 99;
    ASSERT_TRUE(s.SocksRequestBytes(1, c.host, u"5000", request, code)) << c.name;
    EXPECT_EQ(code, 0);
    // Compared as hex so a mismatch prints both requests byte by byte.
    EXPECT_EQ(Hex(request), Hex(c.bytes)) << c.name;
  }
}

// Without credentials the greeting offers one method; with user and password set it offers two.
TEST(TunnelWire, Socks5GreetingAndCredentials) {
  TTCPBlockSocket s;
  EXPECT_EQ(Hex(s.SocksGreetingBytes()), "05 01 00");
  s.SetSocksUsername(u"u");
  s.SetSocksPassword(u"p");
  EXPECT_EQ(Hex(s.SocksGreetingBytes()), "05 02 02 00");
  std::string auth;
  ASSERT_TRUE(s.SocksAuthBytes(auth));
  // The credential block carries each field behind its own length byte, so "u" and "p" each take a
  // length of 1 followed by their single byte.
  EXPECT_EQ(Hex(auth), "01 01 75 01 70");
  // Lengths count bytes: 127 two-byte characters make 254 bytes.
  UStr user(127, u'\u00fc');
  // Lengths count UTF-8 bytes, and u00fc takes two, so 127 characters give 254.
  s.SetSocksUsername(user);
  s.SetSocksPassword(u"");
  ASSERT_TRUE(s.SocksAuthBytes(auth));
  // auth[1] is the user's length byte.
  EXPECT_EQ(static_cast<unsigned char>(auth[1]), 254);
  // Version byte, user length byte, 254 user bytes and the password's length byte; the empty
  // password adds no further bytes.
  EXPECT_EQ(auth.size(), 1u + 1u + 254u + 1u);
  // A field over 255 bytes is refused, whether user or password, however few characters.
  struct Case {
    // 128 two-byte characters make 256 bytes, and 256 ASCII characters also make 256, so each case
    // has one field one byte over the limit.
    UStr user, pass;
  } refused[] = {{UStr(128, u'\u00fc'), u"p"}, {u"u", UStr(256, u'a')}, {UStr(256, u'a'), u""}};
  // On refusal auth is emptied, so no earlier content is left in it.
  for (const Case& c : refused) {
    s.SetSocksUsername(c.user);
    s.SetSocksPassword(c.pass);
    EXPECT_FALSE(s.SocksAuthBytes(auth));
    EXPECT_TRUE(auth.empty());
  }
  // 255 bytes in both fields is the largest case accepted.
  s.SetSocksUsername(UStr(255, u'a'));
  s.SetSocksPassword(UStr(255, u'b'));
  EXPECT_TRUE(s.SocksAuthBytes(auth));
}

// The long name is built from four 63-character labels, each followed by a dot, and then "ef",
// which comes to more than 255 bytes.
TEST(TunnelWire, SocksRefusesHostsThatCannotBeWritten) {
  TTCPBlockSocket s;
  std::string request;
  int32_t code = 0;
  // 256 bytes do not fit the length byte of a SOCKS5 name: refused, no code of its own.
  const UStr longName = UStr(63, u'a') + u"." + UStr(63, u'b') + u"." + UStr(63, u'c') + u"." +
                        UStr(63, u'd') + u".ef";
  // A name too long to write returns false but leaves code at 0, unlike the malformed hosts below,
  // which set -7.
  EXPECT_FALSE(s.SocksRequestBytes(1, longName, u"5000", request, code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(request.empty());
  // CR LF, a space and an embedded NUL (the three-character UStr with a zero in the middle) are
  // each refused by both SOCKS versions with -7, the code the HTTP test below shows as "Host not
  // found".
  const UStr bads[] = {u"evil\r\nhost", u"a b", UStr(u"x\0y", 3)};
  for (const UStr& bad : bads) {
    for (TSocksType t : {ST_Socks5, ST_Socks4}) {
      s.SetSocksType(t);
      EXPECT_FALSE(s.SocksRequestBytes(1, bad, u"5000", request, code));
      EXPECT_EQ(code, -7);
    }
  }
}

// IPv6 hosts are bracketed, IDN names go out in their ASCII form, and credentials become a Basic
// header of user, colon and password in Base64; the last case shows a non-ASCII user and a colon
// inside the password.
TEST(TunnelWire, HttpConnectRequests) {
  struct Case {
    const char16_t* host;
    const char16_t* user;
    const char16_t* pass;
    const char* request;
  } cases[] = {
      {u"127.0.0.1", u"", u"", "CONNECT 127.0.0.1:5000 HTTP/1.0\r\n\r\n"},
      {u"127.0.0.1", u"u", u"p",
       "CONNECT 127.0.0.1:5000 HTTP/1.0\r\nProxy-Authorization: Basic dTpw\r\n\r\n"},
      {u"2001:db8::1", u"", u"", "CONNECT [2001:db8::1]:5000 HTTP/1.0\r\n\r\n"},
      {u"b\u00fccher.example", u"", u"", "CONNECT xn--bcher-kva.example:5000 HTTP/1.0\r\n\r\n"},
      {u"host", u"\u00e4", u"pw:1",
       "CONNECT host:5000 HTTP/1.0\r\nProxy-Authorization: Basic w6Q6cHc6MQ==\r\n\r\n"},
  };
  // A new socket per case so credentials of one case are not carried into the next.
  for (const Case& c : cases) {
    TTCPBlockSocket s;
    s.SetHTTPTunnelUser(c.user);
    s.SetHTTPTunnelPass(c.pass);
    std::string request;
    ASSERT_TRUE(s.HTTPTunnelRequestBytes(c.host, u"5000", request));
    EXPECT_EQ(request, c.request);
  }
  // A host with bytes that end or split the request line is refused.
  TTCPBlockSocket s;
  std::string request;
  // Each host contains a byte that would end or split the request line: CR LF, space or tab.
  for (const char16_t* bad : {u"host\r\nX-Injected: 1", u"a b", u"tab\there"}) {
    EXPECT_FALSE(s.HTTPTunnelRequestBytes(bad, u"5000", request));
    // The output is cleared on refusal, so none of the request is written.
    EXPECT_TRUE(request.empty());
  }
}

// The parser gives the status code, or -1 when there is no valid code, and the text after it.
// Surrounding spaces and a trailing CR are dropped; a text is still returned for a wrong protocol
// name or a non-numeric code.
TEST(TunnelWire, HttpAnswerLines) {
  struct Case {
    const char* line;
    int32_t code;
    const char* text;
  } cases[] = {
      {"HTTP/1.0 200 Connection established\r", 200, "Connection established"},
      {"HTTP/1.0 200", 200, ""},
      {"HTTP/1.0 20", -1, ""},
      {"HTTP/1.1 407 Proxy Authentication Required\r", 407, "Proxy Authentication Required"},
      {"  HTTP/1.0 503 Service Unavailable  \r", 503, "Service Unavailable"},
      {"FTP/1.0 200 OK", -1, "OK"},
      {"HTTP/1.0 2x0 odd", -1, "odd"},
      {"", -1, ""},
  };
  // text is fresh for each case so an empty expectation really checks that the parser wrote
  // nothing.
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(TTCPBlockSocket::ParseHTTPTunnelAnswer(c.line, text), c.code) << c.line;
    EXPECT_EQ(text, c.text) << c.line;
  }
}

// ---- Scripted proxies -----------------------------------------------------------------------

namespace {
// A SOCKS5 proxy that answers from its script and then echoes.
std::function<void(int&)> Socks5Script(std::string greetingReply, std::string authReply,
                                       std::string response, std::string* seen) {
  // The scripted proxy reads a three-byte greeting, plus one byte when it offers two methods,
  // answers it, runs the credential exchange only when its reply selects method 2, then reads a
  // 10-byte request, answers, and echoes byte by byte until the client closes or stays silent for
  // 500 ms.
  return [=](int& fd) {
    std::string got = RecvExact(fd, 3, 3000);
    // got[1] is the method count; with credentials set the client offers two methods, so one more
    // byte follows.
    if (got.size() == 3 && got[1] == 2) got += RecvExact(fd, 1, 3000);
    SendAll(fd, greetingReply);
    // The credential exchange is read only when the scripted reply is two bytes with 2 as its
    // second byte.
    if (greetingReply.size() == 2 && greetingReply[1] == 2) {
      std::string a = RecvExact(fd, 2, 3000);
      // a[1] is the user length; one more byte is read for the password length that follows the
      // user.
      if (a.size() == 2) a += RecvExact(fd, static_cast<unsigned char>(a[1]) + 1, 3000);
      // a.back() is now the password length byte, so exactly the password is read next.
      if (a.size() >= 3) a += RecvExact(fd, static_cast<unsigned char>(a.back()), 3000);
      got += a;
      SendAll(fd, authReply);
    }
    // Exactly 10 bytes are read, the size of a request for an IPv4 target; any further request
    // bytes stay unread.
    got += RecvExact(fd, 10, 3000);
    if (seen != nullptr) *seen = got;
    // seen is written before the reply, so a test that joins the proxy thread can read it
    // afterwards.
    SendAll(fd, response);
    std::string echo;
    while (!(echo = RecvExact(fd, 1, 500)).empty()) SendAll(fd, echo);
  };
}
}  // namespace

// Each refusal ends the connect with -2, "Network subsystem is unusable"; SocksLastError is
// checked only where the proxy replied to the request, 5 for a refused request and 0 for a success
// reply with an unknown address type. -1 marks cases where it is not checked.
TEST(SocksTunnel, RefusalsGiveTheSocksCode) {
  const std::string ok = B({5, 0, 0, 1, 127, 0, 0, 1, 0x13, 0x88});
  struct Case {
    const char* name;
    std::string greeting, auth, response;
    int32_t socksLast;
  } cases[] = {
      {"no acceptable method", B({5, 0xFF}), "", "", -1},
      {"wrong version", B({4, 0}), "", "", -1},
      {"auth refused", B({5, 2}), B({1, 1}), "", -1},
      {"request refused", B({5, 0}), "", B({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), 5},
      {"bad address type", B({5, 0}), "", B({5, 0, 0, 7, 0, 0, 0, 0, 0, 0}), 0},
  };
  for (TMode mode : kModes) {
    for (const Case& c : cases) {
      // Each case gets its own scripted proxy and socket.
      TScriptServer proxy(Socks5Script(c.greeting, c.auth, c.response, nullptr));
      TTCPBlockSocket s;
      TProxyLog log;
      log.Attach(s);
      s.SetSocksIP(u"127.0.0.1");
      s.SetSocksPort(PortU(proxy.Port()));
      // Credentials are set in every case so the greeting always offers both methods and the
      // script reads the fourth byte.
      s.SetSocksUsername(u"u");
      s.SetSocksPassword(u"p");
      s.SetSocksTimeout(3000);
      EXPECT_EQ(ConnectVia(s, mode, u"127.0.0.1", u"5000"), -2) << c.name << ModeName(mode);
      EXPECT_EQ(UToUtf8(s.LastErrorDesc()), "Network subsystem is unusable");
      // A failed tunnel leaves UsingSocks false.
      EXPECT_FALSE(s.UsingSocks());
      if (c.socksLast != -1) {
        EXPECT_EQ(s.SocksLastError(), c.socksLast) << c.name;
      }
      const std::string message = "Socket error (-2): Network subsystem is unusable";
      // The blocking form reports the failure as the owner's last status event; the async form
      // reports it through the proxy handler, which receives the socket's events while the relay
      // stands.
      if (mode == TMode::Blocking) {
        EXPECT_EQ(log.Owner.back(), std::make_pair(HR_Error, message)) << c.name;
      } else {
        EXPECT_TRUE(log.HasProxy(HR_Error, message)) << c.name;
      }
    }
  }
}

// Whatever address type the proxy's reply uses, its address and port become the socket's local
// address, while the remote address stays the requested target; 0x04 0xD2 is 1234, 0 80 is 80, and
// the 16 IPv6 bytes spell 2001:db8::1.
TEST(SocksTunnel, ResponsesWithEveryAddressTypeCarryData) {
  TEchoServer unused;
  struct Case {
    std::string response;
    const char* ip;
    int port;
  } cases[] = {
      {B({5, 0, 0, 1, 10, 1, 2, 3, 0x04, 0xD2}), "10.1.2.3", 1234},
      {B({5, 0, 0, 3, 7}) + "a.b.cde" + B({0, 80}), "a.b.cde", 80},
      {B({5, 0, 0, 4, 0x20, 1, 0x0d, 0xb8}) + std::string(11, '\0') + B({1, 0x13, 0x88}),
       "2001:db8::1", 5000},
  };
  for (TMode mode : kModes) {
    for (const Case& c : cases) {
      std::string seen;
      // The script is given no credential reply since the socket sets no credentials and the
      // greeting offers one method.
      TScriptServer proxy(Socks5Script(B({5, 0}), "", c.response, &seen));
      TTCPBlockSocket s;
      TProxyLog log;
      log.Attach(s);
      s.SetSocksIP(u"127.0.0.1");
      s.SetSocksPort(PortU(proxy.Port()));
      s.SetSocksTimeout(3000);
      ASSERT_EQ(ConnectVia(s, mode, u"127.0.0.1", u"5000"), 0) << ModeName(mode);
      EXPECT_TRUE(s.UsingSocks());
      // SocksLocalIP and GetLocalSinIP both report the address from the proxy's reply, not the
      // local end of the TCP connection.
      EXPECT_EQ(UToUtf8(s.SocksLocalIP()), c.ip);
      EXPECT_EQ(UToUtf8(s.GetLocalSinIP()), c.ip);
      EXPECT_EQ(s.GetLocalSinPort(), c.port);
      EXPECT_EQ(UToUtf8(s.GetRemoteSinIP()), "127.0.0.1");
      EXPECT_EQ(s.GetRemoteSinPort(), 5000);
      ExpectEcho(s, ModeName(mode));
      // Closing ends the script's echo loop, and Join waits for the proxy thread, which writes
      // seen, before seen is compared.
      s.CloseSocket();
      proxy.Join();
      EXPECT_EQ(Hex(seen), "05 01 00 05 01 00 01 7F 00 00 01 13 88");
    }
  }
}

// Only reply code 0x5A makes the SOCKS4 connect succeed; the other codes give -2, and
// SocksLastError holds the code in every case.
TEST(SocksTunnel, Socks4RepliesAndTheHostNameForm) {
  struct Case {
    int code;
    int32_t expect;
  } cases[] = {{0x5A, 0}, {0x5B, -2}, {0x5C, -2}};
  for (TMode mode : kModes) {
    for (const Case& c : cases) {
      std::string seen;
      // c is captured by value so the thread has its own copy; seen by reference so the test reads
      // what the proxy received.
      TScriptServer proxy([&, c](int& fd) {
        // 9 + 10 bytes: eight header bytes and the zero of the empty user, then "localhost" and
        // its closing zero.
        seen = RecvExact(fd, 9 + 10, 3000);
        SendAll(fd, B({0, c.code, 0x13, 0x88, 127, 0, 0, 1}));
        std::string e;
        while (!(e = RecvExact(fd, 1, 500)).empty()) SendAll(fd, e);
      });
      TTCPBlockSocket s;
      TProxyLog log;
      log.Attach(s);
      s.SetSocksIP(u"127.0.0.1");
      s.SetSocksPort(PortU(proxy.Port()));
      s.SetSocksType(ST_Socks4);
      s.SetSocksTimeout(3000);
      // The target is a name and the resolver is left at its default, so the request takes the
      // name form the script expects.
      EXPECT_EQ(ConnectVia(s, mode, u"localhost", u"5000"), c.expect) << ModeName(mode);
      EXPECT_EQ(s.SocksLastError(), c.code);
      if (c.expect == 0) ExpectEcho(s, "socks4a");
      s.CloseSocket();
      proxy.Join();
      EXPECT_EQ(Hex(seen), Hex(B({4, 1, 0x13, 0x88, 0, 0, 0, 1, 0}) + "localhost" + B({0})));
    }
  }
}

// The scripted proxy accepts and never answers; the SOCKS time-out of 500 ms, not the 3000 ms
// connection time-out or the script's 4000 ms read, must end the wait.
TEST(SocksTunnel, SilentProxyTimesOutWithinTheBound) {
  for (TMode mode : kModes) {
    TScriptServer proxy([](int& fd) { RecvExact(fd, 1000, 4000); });
    TTCPBlockSocket s;
    TProxyLog log;
    log.Attach(s);
    s.SetSocksIP(u"127.0.0.1");
    s.SetSocksPort(PortU(proxy.Port()));
    s.SetSocksTimeout(500);
    const int64_t t0 = NowMs();
    EXPECT_EQ(ConnectVia(s, mode, u"127.0.0.1", u"5000"), ETIMEDOUT) << ModeName(mode);
    const int64_t took = NowMs() - t0;
    // The lower bound shows the full time-out was waited; the upper one shows neither longer
    // time-out applied.
    EXPECT_GE(took, 450) << ModeName(mode);
    EXPECT_LT(took, 2000) << ModeName(mode);
    s.CloseSocket();
  }
}

// Nothing listens on the proxy port, so the TCP connect to the proxy itself fails and the error is
// ECONNREFUSED, not the -2 of a proxy refusal.
TEST(SocksTunnel, RefusedProxyGivesTheRefusedCode) {
  for (TMode mode : kModes) {
    TTCPBlockSocket s;
    TProxyLog log;
    log.Attach(s);
    s.SetSocksIP(u"127.0.0.1");
    s.SetSocksPort(PortU(FreePort()));
    s.SetSocksTimeout(2000);
    EXPECT_EQ(ConnectVia(s, mode, u"127.0.0.1", u"5000"), ECONNREFUSED) << ModeName(mode);
  }
}

// succeed picks the greeting reply: 0 accepts the method, 0xFF refuses it; the routing of events
// is checked for both outcomes.
TEST(SocksTunnel, RelayLivesOnlyDuringTheAsyncConnect) {
  for (bool succeed : {true, false}) {
    TScriptServer proxy(Socks5Script(B({5, succeed ? 0 : 0xFF}), "",
                                     B({5, 0, 0, 1, 127, 0, 0, 1, 0x13, 0x88}), nullptr));
    TTCPBlockSocket s;
    TProxyLog log;
    log.Attach(s);
    s.SetSocksIP(u"127.0.0.1");
    s.SetSocksPort(PortU(proxy.Port()));
    s.SetSocksTimeout(3000);
    // The result is not checked here; only where events went is tested.
    ConnectVia(s, TMode::Async, u"localhost", u"5000");
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
    // While the relay stood, the owner saw no socket events of its own but the one resolving
    // report of the target; the proxy handler saw the proxy's address and the target.
    EXPECT_TRUE(log.HasProxy(HR_ResolvingBegin, proxyAddress));
    EXPECT_TRUE(log.HasProxy(HR_Connect, "localhost:5000"));
    // During the relay the owner saw no socket creation, since those events went to the proxy
    // handler.
    EXPECT_FALSE(log.OwnerHas(HR_SocketCreate));
    EXPECT_TRUE(log.OwnerHas(HR_ResolvingBegin));
    // Afterwards the owner's callback receives the socket's events again.
    log.Owner.clear();
    s.CloseSocket();
    EXPECT_TRUE(log.OwnerHas(HR_SocketClose)) << succeed;
  }
}

// Without SetOnProxyStatus the async SOCKS connect throws; the test then checks the socket is back
// in its plain state.
TEST(SocksTunnel, AsyncConnectWithoutProxyHandlerIsRefused) {
  // Owners that use a SOCKS proxy set a proxy handler; without one the relay has nowhere to
  // report the proxy's progress.
  TScriptServer proxy([](int&) {});
  TTCPBlockSocket s;
  s.SetSocksIP(u"127.0.0.1");
  s.SetSocksPort(PortU(proxy.Port()));
  s.SetNonBlockMode(true);
  s.SetConnectionTimeout(1000);
  try {
    (void)s.ConnectAsyncStart(u"127.0.0.1", u"5000");
    FAIL() << "no exception";
  } catch (const EKwaBase& e) {
    EXPECT_EQ(std::string(e.what()), "Proxy handlers can not be called on direct connections");
  }
  // The machine was left, and the owner's callback is back in place.
  EXPECT_EQ(s.AsyncSocksStatus(), sas_NoSocksAsync);
  EXPECT_EQ(s.ConnectionTimeout(), 1000);
  // A status callback set after the failure must receive the close event.
  bool seen = false;
  s.SetOnStatus([&](TBlockSocket&, THookSocketReason, const UStr&) { seen = true; });
  s.CloseSocket();
  EXPECT_TRUE(seen);
}

// With a SOCKS proxy set, ConnectAsyncCheckTimeForNow throws "Not implemented";
// ConnectAsyncCheckTimeForTick, with no connect started, throws with the HTTP proxy status text
// shown.
TEST(SocksTunnel, CheckTimeForNowIsNotOffered) {
  TTCPBlockSocket s;
  s.SetSocksIP(u"127.0.0.1");
  try {
    (void)s.ConnectAsyncCheckTimeForNow();
    FAIL();
  } catch (const EKwaBase& e) {
    EXPECT_EQ(std::string(e.what()), "Not implemented");
  }
  try {
    (void)s.ConnectAsyncCheckTimeForTick(GetTick());
    FAIL();
  } catch (const EKwaBase& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid http proxy async status");
  }
}

namespace {
// Reads one byte at a time until the blank line, so nothing after the request head is consumed; it
// stops early on close or 3000 ms of silence. With echo false it returns right after answering.
std::function<void(int&)> HttpScript(std::string answer, std::string* seen, bool echo = true) {
  return [=](int& fd) {
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) {
      const std::string part = RecvExact(fd, 1, 3000);
      if (part.empty()) break;
      got += part;
    }
    if (seen != nullptr) *seen = got;
    SendAll(fd, answer);
    if (!echo) return;
    std::string e;
    while (!(e = RecvExact(fd, 1, 500)).empty()) SendAll(fd, e);
  };
}
}  // namespace

// Only a 2xx answer opens the tunnel; every other answer, including one too short to hold a code,
// ends the connect with ECONNREFUSED.
TEST(HttpTunnel, AnswersDecideTheTunnel) {
  struct Case {
    const char* name;
    std::string answer;
    int32_t code;
    const char* text;
    int32_t error;
  } cases[] = {
      {"200", "HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\n", 200,
       "Connection established", 0},
      {"short 200", "HTTP/1.0 200\r\n\r\n", 200, "", 0},
      {"too short", "HTTP/1.0 20\r\n\r\n", -1, "", ECONNREFUSED},
      {"407", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", 407,
       "Proxy Authentication Required", ECONNREFUSED},
      {"504", "HTTP/1.1 504 Gateway Timeout\r\n\r\n", 504, "Gateway Timeout", ECONNREFUSED},
  };
  for (TMode mode : kModes) {
    for (const Case& c : cases) {
      std::string seen;
      TScriptServer proxy(HttpScript(c.answer, &seen));
      TTCPBlockSocket s;
      TProxyLog log;
      log.Attach(s);
      s.SetHTTPTunnelIP(u"127.0.0.1");
      s.SetHTTPTunnelPort(PortU(proxy.Port()));
      s.SetHTTPTunnelUser(u"u");
      s.SetHTTPTunnelPass(u"p");
      s.SetHTTPTunnelTimeout(3000);
      EXPECT_EQ(ConnectVia(s, mode, u"127.0.0.1", u"5000"), c.error) << c.name << ModeName(mode);
      // Exactly one answer callback per connect, for refusals too.
      ASSERT_EQ(log.Answers.size(), 1u) << c.name;
      EXPECT_EQ(log.Answers[0], std::make_pair(c.code, std::string(c.text)));
      EXPECT_EQ(s.HTTPTunnel(), c.error == 0);
      if (c.error == 0) {
        EXPECT_EQ(UToUtf8(s.GetRemoteSinIP()), "127.0.0.1");
        EXPECT_EQ(s.GetRemoteSinPort(), 5000);
        // The header lines after the status line, such as "Proxy-agent", were read up to the blank
        // line, so nothing is left in the line buffer to be taken for tunnel data.
        EXPECT_EQ(s.LineBuffer(), "");
        ExpectEcho(s, c.name);
      } else {
        EXPECT_EQ(UToUtf8(s.LastErrorDesc()), "Connection refused");
        const std::string refused =
            "Socket error (" + std::to_string(ECONNREFUSED) + "): " + strerror(ECONNREFUSED);
        // Where the refusal shows up depends on the path: async reports the full "Socket error"
        // text to the proxy handler; blocking reports "Connection refused" to the owner for 504
        // and to the proxy handler for the other codes.
        if (mode == TMode::Async) {
          EXPECT_TRUE(log.HasProxy(HR_Error, refused)) << c.name;
        } else if (c.code == 504) {
          EXPECT_TRUE(std::count(log.Owner.begin(), log.Owner.end(),
                                 std::make_pair(HR_Error, std::string("Connection refused"))));
        } else {
          EXPECT_TRUE(log.HasProxy(HR_Error, "Connection refused")) << c.name;
        }
      }
      s.CloseSocket();
      proxy.Join();
      // The same request reaches the proxy in every case, with the Basic header for "u" and "p".
      EXPECT_EQ(seen, "CONNECT 127.0.0.1:5000 HTTP/1.0\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
    }
  }
}

// Blocking is expected between 450 and 1500 ms for one 500 ms time-out, async between 950 and 2500
// ms for two.
TEST(HttpTunnel, SilentProxyTimesOutWithinTheBound) {
  // The blocking form waits one tunnel time-out for the answer; the asynchronous form allows the
  // tunnel time-out twice from the start of the connect.
  struct Case {
    TMode mode;
    int64_t min, max;
  } cases[] = {{TMode::Blocking, 450, 1500}, {TMode::Async, 950, 2500}};
  for (const Case& c : cases) {
    // The script reads without ever answering, longer than either bound.
    TScriptServer proxy([](int& fd) { RecvExact(fd, 100000, 4000); });
    TTCPBlockSocket s;
    s.SetHTTPTunnelIP(u"127.0.0.1");
    s.SetHTTPTunnelPort(PortU(proxy.Port()));
    s.SetHTTPTunnelTimeout(500);
    const int64_t t0 = NowMs();
    EXPECT_EQ(ConnectVia(s, c.mode, u"127.0.0.1", u"5000"), ETIMEDOUT) << ModeName(c.mode);
    const int64_t took = NowMs() - t0;
    EXPECT_GE(took, c.min) << ModeName(c.mode);
    EXPECT_LT(took, c.max) << ModeName(c.mode);
    s.CloseSocket();
  }
}

// A host that cannot be written into the request fails with -7 before the proxy is contacted.
TEST(HttpTunnel, UnwritableTargetIsHostNotFoundAndNothingIsSent) {
  for (TMode mode : kModes) {
    std::atomic<bool> contacted{false};
    // contacted is set only if the proxy's handler runs.
    TScriptServer proxy([&](int&) { contacted = true; });
    TTCPBlockSocket s;
    s.SetHTTPTunnelIP(u"127.0.0.1");
    s.SetHTTPTunnelPort(PortU(proxy.Port()));
    EXPECT_EQ(ConnectVia(s, mode, u"evil\r\nhost", u"5000"), -7) << ModeName(mode);
    EXPECT_EQ(UToUtf8(s.LastErrorDesc()), "Host not found");
    // The pause gives the proxy thread time to run if a connection had been made, before the flag
    // is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(contacted);
  }
}

// The answer handler closes the socket and throws on a non-2xx code; after the exception leaves
// Drive the socket must be idle with its time-out intact and connect again through another proxy.
TEST(HttpTunnel, ThrowingAnswerHandlerLeavesTheSocketReusable) {
  TScriptServer bad(HttpScript("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", nullptr));
  TTCPBlockSocket s;
  TWaiterOwner owner;
  owner.Attach(s);
  TProxyLog log;
  log.Attach(s);
  // This replaces the answer callback that log.Attach installed, so log.Answers stays empty here.
  s.SetOnHTTPTunnelConnectAnswer([](TTCPBlockSocket& sock, int32_t code, const std::string&) {
    if (code < 200 || code > 299) {
      sock.CloseSocket();
      throw EKwaBase(std::string_view("HTTP Proxy error"));
    }
  });
  s.SetRaiseExcept(false);
  s.SetNonBlockMode(true);
  s.SetConnectionTimeout(3000);
  s.SetHTTPTunnelIP(u"127.0.0.1");
  s.SetHTTPTunnelPort(PortU(bad.Port()));
  EXPECT_THROW(owner.Drive(s, u"127.0.0.1", u"5000"), EKwaBase);
  // ConnectAsyncEnd is still called after the throw, before the state is checked.
  s.ConnectAsyncEnd();
  EXPECT_EQ(s.ConnectionTimeout(), 3000);
  EXPECT_EQ(s.AsyncHttpStatus(), sahs_AsyncHttp_No);

  TScriptServer good(HttpScript("HTTP/1.0 200 OK\r\n\r\n", nullptr));
  s.SetHTTPTunnelPort(PortU(good.Port()));
  // Non-blocking mode is set again before the second connect, as for the first.
  s.SetNonBlockMode(true);
  EXPECT_EQ(owner.Drive(s, u"127.0.0.1", u"5000"), sar_Ready);
  s.ConnectAsyncEnd();
  // Cleared so only the close below counts: the owner's callback must receive it again after both
  // connects.
  log.Owner.clear();
  s.CloseSocket();
  EXPECT_TRUE(log.OwnerHas(HR_SocketClose));
}

// ---- Real proxies -------------------------------------------------------------------------------

using testsupport::TProxyKind;
using testsupport::TRealProxy;

// The proxy's settings hold the password in UTF-8 and the socket gets the same text as UTF-16, so
// the bytes sent must match after conversion; each mode is run against both an IP and a name
// target.
TEST(RealProxy, MicrosocksSocks5WithAndWithoutCredentials) {
  VAQ_REQUIRE_TOOL(TRealProxy::Program(TProxyKind::Microsocks));
  TEchoServer echo;
  for (bool auth : {false, true}) {
    TRealProxy proxy(TProxyKind::Microsocks,
                     auth ? testsupport::TProxySettings{"vaquser", "s3cr\xc3\xa9t"}
                          : testsupport::TProxySettings{});
    ASSERT_TRUE(proxy.Start()) << proxy.Log();
    for (TMode mode : kModes) {
      for (const char16_t* target : {u"127.0.0.1", u"localhost"}) {
        TTCPBlockSocket s;
        TProxyLog log;
        log.Attach(s);
        s.SetSocksIP(u"127.0.0.1");
        s.SetSocksPort(PortU(proxy.Port()));
        s.SetSocksTimeout(5000);
        if (auth) {
          s.SetSocksUsername(u"vaquser");
          s.SetSocksPassword(u"s3cr\u00e9t");
        }
        ASSERT_EQ(ConnectVia(s, mode, target, PortU(echo.Port())), 0)
            << ModeName(mode) << " auth " << auth << proxy.Log();
        EXPECT_TRUE(s.UsingSocks());
        ExpectEcho(s, std::string("microsocks ") + ModeName(mode));
        s.CloseSocket();
      }
      // With credentials required, a wrong password, with or without a user name, ends the connect
      // with the -2 of a proxy refusal.
      if (auth) {
        // A wrong password and a missing user name are refusals of the proxy.
        for (const char16_t* user : {u"vaquser", u""}) {
          TTCPBlockSocket s;
          TProxyLog log;
          log.Attach(s);
          s.SetSocksIP(u"127.0.0.1");
          s.SetSocksPort(PortU(proxy.Port()));
          s.SetSocksTimeout(5000);
          s.SetSocksUsername(user);
          s.SetSocksPassword(u"wrong");
          EXPECT_EQ(ConnectVia(s, mode, u"127.0.0.1", PortU(echo.Port())), -2) << ModeName(mode);
          EXPECT_EQ(UToUtf8(s.LastErrorDesc()), "Network subsystem is unusable");
        }
      }
    }
  }
}

TEST(RealProxy, DanteSocks4AndSocks5) {
  VAQ_REQUIRE_TOOL(TRealProxy::Program(TProxyKind::Dante));
  TEchoServer echo;
  // Connections to the echo server pass; a closed port answers with a refusal.
  TRealProxy proxy(TProxyKind::Dante, {"", "", echo.Port()});
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  for (TSocksType type : {ST_Socks4, ST_Socks5}) {
    for (TMode mode : kModes) {
      TTCPBlockSocket s;
      TProxyLog log;
      log.Attach(s);
      s.SetSocksIP(u"127.0.0.1");
      s.SetSocksPort(PortU(proxy.Port()));
      s.SetSocksType(type);
      s.SetSocksTimeout(5000);
      ASSERT_EQ(ConnectVia(s, mode, u"127.0.0.1", PortU(echo.Port())), 0)
          << ModeName(mode) << " type " << type << proxy.Log();
      // A SOCKS4 success reply carries 90 (0x5A), a SOCKS5 success 0.
      EXPECT_EQ(s.SocksLastError(), type == ST_Socks4 ? 90 : 0);
      ExpectEcho(s, std::string("dante ") + ModeName(mode));
      s.CloseSocket();

      // A destination the rules block is refused with the SOCKS code and text.
      TTCPBlockSocket blocked;
      TProxyLog blockedLog;
      blockedLog.Attach(blocked);
      blocked.SetSocksIP(u"127.0.0.1");
      blocked.SetSocksPort(PortU(proxy.Port()));
      blocked.SetSocksType(type);
      blocked.SetSocksTimeout(5000);
      // FreePort gives a destination the rules do not allow, so the proxy refuses and the connect
      // ends with -2.
      EXPECT_EQ(ConnectVia(blocked, mode, u"127.0.0.1", PortU(FreePort())), -2) << ModeName(mode);
      EXPECT_EQ(UToUtf8(blocked.LastErrorDesc()), "Network subsystem is unusable");
      // The stored code differs from the success code of the version in use.
      EXPECT_NE(blocked.SocksLastError(), type == ST_Socks4 ? 90 : 0);
    }
  }
}

TEST(RealProxy, TinyproxyConnectWithBasicAuthentication) {
  VAQ_REQUIRE_TOOL(TRealProxy::Program(TProxyKind::Tinyproxy));
  TEchoServer echo;
  // The proxy requires these credentials and allows only the echo server's port.
  TRealProxy proxy(TProxyKind::Tinyproxy, {"vaquser", "s3cret", echo.Port()});
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  struct Case {
    const char* name;
    const char16_t* user;
    const char16_t* pass;
    bool otherPort;
    int32_t code;
    int32_t error;
  } cases[] = {
      {"authenticated", u"vaquser", u"s3cret", false, 200, 0},
      {"no credentials", u"", u"", false, 407, ECONNREFUSED},
      // tinyproxy answers wrong credentials with 401.
      {"wrong password", u"vaquser", u"nope", false, 401, ECONNREFUSED},
      {"port not allowed", u"vaquser", u"s3cret", true, 403, ECONNREFUSED},
  };
  for (TMode mode : kModes) {
    for (const Case& c : cases) {
      TTCPBlockSocket s;
      TProxyLog log;
      log.Attach(s);
      s.SetHTTPTunnelIP(u"127.0.0.1");
      s.SetHTTPTunnelPort(PortU(proxy.Port()));
      s.SetHTTPTunnelUser(c.user);
      s.SetHTTPTunnelPass(c.pass);
      s.SetHTTPTunnelTimeout(5000);
      // otherPort picks a free port the proxy does not allow, which it answers with 403.
      const int port = c.otherPort ? FreePort() : echo.Port();
      EXPECT_EQ(ConnectVia(s, mode, u"127.0.0.1", PortU(port)), c.error)
          << c.name << " " << ModeName(mode) << proxy.Log();
      // Exactly one answer is reported per connect, whether the tunnel opens or not.
      ASSERT_EQ(log.Answers.size(), 1u) << c.name;
      EXPECT_EQ(log.Answers[0].first, c.code) << c.name;
      if (c.error == 0) {
        EXPECT_TRUE(s.HTTPTunnel());
        ExpectEcho(s, std::string("tinyproxy ") + ModeName(mode));
      } else {
        // A refusal still carries the proxy's reason text.
        EXPECT_FALSE(log.Answers[0].second.empty());
        EXPECT_EQ(UToUtf8(s.LastErrorDesc()), "Connection refused");
      }
      s.CloseSocket();
    }
  }
}
