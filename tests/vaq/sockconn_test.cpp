// The socket connection and the connection maker on loopback: direct connects, connects through
// SOCKS4, SOCKS5 and HTTP CONNECT proxies of the system (dante, microsocks, tinyproxy) and through
// the "system" proxy of the environment, scripted fake proxies for refusals, reads of lines and
// byte blocks with time-outs, and waits broken from another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/base64md5.hpp"
#include "base/sockstart.hpp"
#include "base/tick.hpp"
#include "support/proxies.hpp"
#include "support/sockets.hpp"
#include "support/tools.hpp"
#include "vaq/errors.hpp"
#include "vaq/servers.hpp"
#include "vaq/sockconn.hpp"

using namespace blocksock_test;

namespace {

// Converts UTF-16 to UTF-8, so comparisons use narrow literals and print readably.
std::string U8(const UStr& s) { return UToUtf8(s); }

// Reaches the socket inside a connection. The dynamic_cast on a reference throws std::bad_cast if
// the connection is not a TVaqConnSNPS.
TTCPBlockSocket& Sock(TVaqConnection& c) { return dynamic_cast<TVaqConnSNPS&>(c).SynaSock(); }

// Clears both spellings of the proxy variable for the test and puts the old values back.
class TProxyEnv {
 public:
  // Saves each variable's value, or its absence, before unsetting it, so every test starts with no
  // system proxy.
  TProxyEnv() {
    for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
      const char* v = std::getenv(name);
      fSaved.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
  }
  // Puts back exactly what was saved: set variables get their old value, and absent ones end up
  // unset.
  ~TProxyEnv() {
    for (auto& [name, value] : fSaved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // Overwrites any value set earlier in the test.
  void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
  // Clears both spellings between cases, so a variable from an earlier case cannot leak into the
  // next.
  void Clear() {
    unsetenv("HTTP_PROXY");
    unsetenv("http_proxy");
  }

 private:
  // Name and saved value. nullopt marks a variable that was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> fSaved;
};

// A proxy on loopback at the given port, with every time-out at 5 s. A hang then fails the test in
// seconds.
TVaqInternetParameters Internet(TVaqProxyType type, int port, UStr user = u"", UStr pass = u"") {
  TVaqInternetParameters p;
  p.int_ProxyType = type;
  p.int_ProxyAddress = u"127.0.0.1";
  p.int_ProxyPort = port;
  p.ProxyUsername = std::move(user);
  p.ProxyPassword = std::move(pass);
  p.int_ServerConnectTimeout = 5;
  p.int_ProxyConnectTimeout = 5;
  p.int_ServerActivityTimeout = 5;
  return p;
}

// What the connection reports through its events.
struct TEventLog {
  // Events in the order the connection reported them.
  std::vector<std::string> Events;
  void Attach(TVaqConnection& c) {
    c.SetOnConnecting([this](const UStr& a, int32_t p) {
      Events.push_back("connecting " + U8(a) + ":" + std::to_string(p));
    });
    c.SetOnConnected([this] { Events.push_back("connected"); });
    c.SetOnConnectError([this](const UStr& t) { Events.push_back("error " + U8(t)); });
    c.SetOnProxyConnecting([this](TVaqProxyType k, const UStr& a, int32_t p) {
      Events.push_back("proxy " + U8(UStr(VaqProxyTypeNames[k])) + " " + U8(a) + ":" +
                       std::to_string(p));
    });
    c.SetOnProxyConnected([this] { Events.push_back("proxy connected"); });
  }
  bool Has(const std::string& e) const {
    return std::find(Events.begin(), Events.end(), e) != Events.end();
  }
  std::string All() const {
    std::string s;
    for (const std::string& e : Events) s += e + "; ";
    return s;
  }
};

// Because 31 is odd, the first 256 values of (i*31+7) mod 256 are all different. The block
// therefore holds every byte value, zero and line breaks included. i=0 gives 7 and i=1 gives 38.
std::string Block325() {
  std::string b;
  for (int i = 0; i < 325; ++i) b.push_back(static_cast<char>((i * 31 + 7) & 0xFF));
  return b;
}

// Sends a line and a byte block to the echo server behind the link and reads both back.
void ExpectEchoRoundTrip(TVaqConnection& c, const std::string& what) {
  const std::string block = Block325();
  // The line and the binary block go out in one write, so part of the block can arrive in the same
  // segment as the line.
  const std::string out = "ping " + what + "\r\n" + block;
  ASSERT_EQ(c.Write(out.data(), static_cast<int32_t>(out.size())),
            static_cast<int32_t>(out.size()));
  FastStringA line(16);
  // The line read may buffer bytes past the line end.
  c.ReadLnFast(line, 200);
  EXPECT_EQ(std::string(line.View()), "ping " + what);
  std::string in(325, '\0');
  // Read must return all 325 bytes: whatever the line read buffered plus the rest from the socket.
  EXPECT_EQ(c.Read(in.data(), 325), 325) << what;
  EXPECT_EQ(in, block) << what;
}

// Reads one HTTP request head (up to the empty line) from a fake proxy's connection.
std::string ReadRequestHead(int fd) {
  std::string head;
  // Reads one byte at a time, so nothing after the empty line is consumed. An empty read, from a
  // time-out or a close, ends the loop with what was read so far.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const std::string b = RecvExact(fd, 1, 5000);
    if (b.empty()) break;
    head += b;
  }
  return head;
}

// Keeps a connection open without answering until the peer closes or 15 s pass.
void StaySilent(int fd) {
  // A 15 s cap, so a script thread whose client never closes still ends.
  const int64_t end = NowMs() + 15000;
  while (NowMs() < end) {
    pollfd p{fd, POLLIN, 0};
    // 50 ms polls keep the deadline checked. A recv of 0 or less means the peer closed or the
    // socket failed.
    if (poll(&p, 1, 50) > 0) {
      char b[256];
      if (recv(fd, b, sizeof(b), 0) <= 0) return;
    }
  }
}

using testsupport::TProxyKind;
using testsupport::TRealProxy;

// Drives the asynchronous connect the way the protocol thread does.
int32_t DriveAsync(TVaqConnection& c) {
  int32_t r = c.ConnectAsyncStart();
  const int64_t end = NowMs() + 20000;
  // Loops while the connect waits, with a 20 s cap. A run that hits the cap goes to the error
  // branch and returns sar_Wait.
  while (r == sar_Wait && NowMs() < end) {
    const int32_t w = c.WaitForFlags(c.ConnectAsyncWaitTicks(), c.ConnectAsyncWaitFlags());
    // A wait result of 1 selects processing. Anything else only lets the step check its time-out.
    c.ConnectAsyncActionOnNextStep(w == 1 ? fcansa_DoProcess : fcansa_DoCheckTimeOut);
    r = c.ConnectAsyncStep(GetTick());
  }
  // Exactly one of ConnectAsyncEnd and ConnectAsyncError closes the attempt.
  if (r == sar_Ready) {
    c.ConnectAsyncEnd();
  } else {
    c.ConnectAsyncError(c.LastError());
  }
  return r;
}

}  // namespace

// ---- Parameters ---------------------------------------------------------------------------------

TEST(VaqConnectionMaker, TimeOutsAreNormalised) {
  // Read and write ticks come from the activity time-out: 0 and -1 give 8000, 1 and 3 give 3000,
  // 12 gives 12000, and 45 gives 30000. So nonpositive means 8 s, and other values are held
  // between 3 and 30 s. The server connect time-out is 10 s when nonpositive and at most 30 s. The
  // proxy connect time-out is 5 s when nonpositive and at most 20 s.
  struct Case {
    int32_t activity, connect, proxy;
    TKwaTick32 readWrite, connectTicks, proxyTicks;
  } cases[] = {
      {0, -1, -1, 8000, 10000, 5000},    {-1, 0, 0, 8000, 10000, 5000},
      {1, 1, 1, 3000, 1000, 1000},       {3, 30, 20, 3000, 30000, 20000},
      {45, 31, 21, 30000, 30000, 20000}, {12, 7, 9, 12000, 7000, 9000},
  };
  for (const Case& k : cases) {
    TVaqInternetParameters in;
    in.int_ServerActivityTimeout = k.activity;
    in.int_ServerConnectTimeout = k.connect;
    in.int_ProxyConnectTimeout = k.proxy;
    TVaqConnectionMaker maker(in, nullptr);
    TVaqConnectionParams p;
    maker.GetConnectionParams(p, fupf_DEFAULT);
    EXPECT_EQ(p.ReadTimeoutTicks, k.readWrite) << k.activity;
    EXPECT_EQ(p.WriteTimeoutTicks, k.readWrite) << k.activity;
    EXPECT_EQ(p.ServerConnectTimeoutTicks, k.connectTicks) << k.connect;
    EXPECT_EQ(p.ProxyConnectTimeoutTicks, k.proxyTicks) << k.proxy;
  }
  TVaqConnectionMaker maker(TVaqInternetParameters{}, nullptr);
  // The setter applies the same 30 s cap: 45 is stored as 30 and read back as 30.
  maker.SetServerActivityTimeout(45);
  EXPECT_EQ(maker.ServerActivityTimeout(), 30);
  EXPECT_EQ(maker.ServerActivityTimeoutTicks(), 30000u);
  // New connections take their read and write time-outs from the maker's activity time-out.
  auto c = maker.CreateEmptyConnection(false);
  EXPECT_EQ(c->ReadTimeoutTicks(), 30000u);
  EXPECT_EQ(c->WriteTimeoutTicks(), 30000u);
}

// The manager changes the settings from its own thread while the protocol thread, the
// dynamic-password thread and the checker take their parameters: every copy is whole.
TEST(VaqConnectionMaker, SettingsChangeWhileOtherThreadsTakeParameters) {
  const UStr addressA(40, u'a');  // longer than any short-string buffer
  // The two values have different lengths and letters, so a copy mixing parts of both matches
  // neither.
  const UStr addressB(70, u'b');
  TVaqConnectionMaker maker(Internet(VAQ_PROXY_TYPE_HTTP, 3128), nullptr);
  maker.SetProxyAddress(addressA);
  std::atomic<bool> stop{false};
  // The writer alternates between two complete settings as fast as it can until stopped.
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      const bool even = i % 2 == 0;
      maker.SetProxyAddress(even ? addressB : addressA);
      maker.SetProxyUsername(even ? addressA : addressB);
      maker.SetServerActivityTimeout(even ? 20 : 5);
    }
  });
  // Each check accepts only one of the two whole values. ProxyUsername may also be empty before
  // the writer's first set, because Internet gives an empty user name.
  for (int i = 0; i < 20000; ++i) {
    TVaqConnectionParams p;
    maker.GetConnectionParams(p, fupf_DEFAULT);
    ASSERT_TRUE(p.ProxyAddress == addressA || p.ProxyAddress == addressB);
    ASSERT_TRUE(p.ReadTimeoutTicks == 5000u || p.ReadTimeoutTicks == 20000u);
    // Read and write ticks come from one activity value, so they must match within one copy.
    ASSERT_EQ(p.ReadTimeoutTicks, p.WriteTimeoutTicks);
    const UStr user = maker.ProxyUsername();
    ASSERT_TRUE(user.empty() || user == addressA || user == addressB);
  }
  stop.store(true);
  writer.join();
}

TEST(VaqConnectionMaker, ProxyKindByConfigurationFlagAndEnvironment) {
  TProxyEnv env;
  struct Case {
    const char* name;
    TVaqProxyType configured;
    TVaqUseProxyFlag flag;
    const char* envValue;  // HTTP_PROXY, nullptr for none
    TVaqProxyType kind;
    const char* address;
    int32_t port;
  } cases[] = {
      {"none", VAQ_PROXY_TYPE_NONE, fupf_DEFAULT, nullptr, VAQ_PROXY_TYPE_NONE, "", 0},
      {"http default", VAQ_PROXY_TYPE_HTTP, fupf_DEFAULT, nullptr, VAQ_PROXY_TYPE_HTTP,
       "127.0.0.1", 3128},
      {"http proxy", VAQ_PROXY_TYPE_HTTP, fupf_PROXY, nullptr, VAQ_PROXY_TYPE_HTTP, "127.0.0.1",
       3128},
      {"http no proxy", VAQ_PROXY_TYPE_HTTP, fupf_NOPROXY, nullptr, VAQ_PROXY_TYPE_NONE, "", 0},
      {"socks4", VAQ_PROXY_TYPE_SOCKS4, fupf_DEFAULT, nullptr, VAQ_PROXY_TYPE_SOCKS4,
       "127.0.0.1", 3128},
      {"socks5 no proxy", VAQ_PROXY_TYPE_SOCKS5, fupf_NOPROXY, nullptr, VAQ_PROXY_TYPE_NONE, "",
       0},
      {"socks5", VAQ_PROXY_TYPE_SOCKS5, fupf_PROXY, nullptr, VAQ_PROXY_TYPE_SOCKS5, "127.0.0.1",
       3128},
      {"system without one", VAQ_PROXY_TYPE_SYSTEM, fupf_DEFAULT, nullptr, VAQ_PROXY_TYPE_NONE,
       "", 0},
      {"system usual form", VAQ_PROXY_TYPE_SYSTEM, fupf_DEFAULT, "http://127.0.0.9:8080/",
       VAQ_PROXY_TYPE_HTTP, "127.0.0.9", 8080},
      {"system bare", VAQ_PROXY_TYPE_SYSTEM, fupf_PROXY, "127.0.0.9:3129", VAQ_PROXY_TYPE_HTTP,
       "127.0.0.9", 3129},
      {"system no proxy", VAQ_PROXY_TYPE_SYSTEM, fupf_NOPROXY, "127.0.0.9:3129",
       VAQ_PROXY_TYPE_NONE, "", 0},
  };
  for (const Case& k : cases) {
    env.Clear();
    if (k.envValue != nullptr) env.Set("HTTP_PROXY", k.envValue);
    TVaqInternetParameters in = Internet(k.configured, 3128, u"user", u"pw");
    in.int_ProxyCharsetName = u"CP1251";
    TVaqConnectionMaker maker(in, nullptr);
    TVaqConnectionParams p;
    maker.GetConnectionParams(p, k.flag);
    EXPECT_EQ(p.ProxyType, k.kind) << k.name;
    EXPECT_EQ(U8(p.ProxyAddress), k.address) << k.name;
    EXPECT_EQ(p.ProxyPort, k.port) << k.name;
    // The credentials are copied only when a proxy is used. The charset name and PreferIPv4 are
    // set in every case.
    const bool proxy = k.kind != VAQ_PROXY_TYPE_NONE;
    EXPECT_EQ(U8(p.ProxyUsername), proxy ? "user" : "") << k.name;
    EXPECT_EQ(U8(p.ProxyPassword), proxy ? "pw" : "") << k.name;
    EXPECT_EQ(U8(p.ProxyCharsetname), "CP1251") << k.name;
    EXPECT_TRUE(p.PreferIPv4) << k.name;
  }
}

TEST(VaqConnectionMaker, UnusableSystemProxyAndBadKindAreReported) {
  TProxyEnv env;
  // Values rejected as a system proxy: a socks5 scheme, credentials in the URL, no port and port
  // 0. Only the prefix of the message is checked.
  for (const char* value : {"socks5://127.0.0.1:1080", "http://u:p@127.0.0.1:3128", "proxy",
                            "127.0.0.1:0"}) {
    env.Set("http_proxy", value);
    TVaqConnectionMaker maker(Internet(VAQ_PROXY_TYPE_SYSTEM, 0), nullptr);
    TVaqConnectionParams p;
    try {
      maker.GetConnectionParams(p, fupf_DEFAULT);
      ADD_FAILURE() << value;
    } catch (const EVaqErrorInvalidDefaultProxy& e) {
      const std::string expected =
          std::string("Invalid default proxy: System proxy \"") + value + "\" is not usable: ";
      EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
    }
    // Without the proxy the same maker connects directly.
    EXPECT_NO_THROW(maker.GetConnectionParams(p, fupf_NOPROXY));
    EXPECT_EQ(p.ProxyType, VAQ_PROXY_TYPE_NONE);
  }
  // 9 is outside the listed kinds, and GetConnectionParams raises EVaqErrorInvalidProxyType.
  TVaqConnectionMaker maker(Internet(static_cast<TVaqProxyType>(9), 3128), nullptr);
  TVaqConnectionParams p;
  try {
    maker.GetConnectionParams(p, fupf_DEFAULT);
    ADD_FAILURE();
  } catch (const EVaqErrorInvalidProxyType& e) {
    EXPECT_STREQ(e.what(), "Invalid proxy type");
  }
}

TEST(VaqConnectionMaker, SocketSetUpClearsOldProxyAndSendsCredentialsOnlyWithAUserName) {
  // The socket starts with a SOCKS address and with exceptions and the stop flag on, so the test
  // shows what VaqSetupSocketParams resets.
  TTCPBlockSocket s;
  s.SetSocksIP(u"127.0.0.5");
  s.SetRaiseExcept(true);
  s.SetStopFlag(true);
  TVaqConnectionParams p;
  p.ProxyType = VAQ_PROXY_TYPE_HTTP;
  p.ProxyAddress = u"127.0.0.1";
  p.ProxyPort = 3128;
  p.ProxyPassword = u"secret";  // no user name: no credentials
  p.ServerConnectTimeoutTicks = 10000;
  p.ProxyConnectTimeoutTicks = 5000;
  p.PreferIPv4 = false;
  VaqSetupSocketParams(s, p);
  // Choosing HTTP clears the SOCKS address left from before.
  EXPECT_TRUE(s.SocksIP().empty());
  EXPECT_EQ(U8(s.HTTPTunnelIP()), "127.0.0.1");
  EXPECT_EQ(U8(s.HTTPTunnelPort()), "3128");
  // With a password but no user name, neither tunnel credential is set.
  EXPECT_TRUE(s.HTTPTunnelUser().empty());
  EXPECT_TRUE(s.HTTPTunnelPass().empty());
  // The proxy connect time-out goes to the tunnel, and the server connect time-out to the
  // connection.
  EXPECT_EQ(s.HTTPTunnelTimeout(), 5000);
  EXPECT_EQ(s.ConnectionTimeout(), 10000);
  // Exceptions and the stop flag are switched off by the set-up.
  EXPECT_FALSE(s.RaiseExcept());
  EXPECT_FALSE(s.StopFlag());
  EXPECT_FALSE(s.PreferIP4());

  p.ProxyType = VAQ_PROXY_TYPE_SOCKS4;
  p.ProxyUsername = u"user";
  p.ProxyPort = 1080;
  VaqSetupSocketParams(s, p);
  // Switching to SOCKS4 clears the tunnel address set by the HTTP step.
  EXPECT_TRUE(s.HTTPTunnelIP().empty());
  EXPECT_EQ(U8(s.SocksIP()), "127.0.0.1");
  EXPECT_EQ(U8(s.SocksPort()), "1080");
  EXPECT_EQ(s.SocksType(), ST_Socks4);
  EXPECT_TRUE(s.SocksResolver());
  EXPECT_EQ(U8(s.SocksUsername()), "user");
  // With a user name, both SOCKS credentials are passed, the password included.
  EXPECT_EQ(U8(s.SocksPassword()), "secret");
  EXPECT_EQ(s.SocksTimeout(), 5000);

  p.ProxyType = VAQ_PROXY_TYPE_SOCKS5;
  VaqSetupSocketParams(s, p);
  EXPECT_EQ(s.SocksType(), ST_Socks5);

  p.ProxyType = VAQ_PROXY_TYPE_NONE;
  VaqSetupSocketParams(s, p);
  // NONE clears both proxies and the SOCKS user name.
  EXPECT_TRUE(s.SocksIP().empty());
  EXPECT_TRUE(s.HTTPTunnelIP().empty());
  EXPECT_TRUE(s.SocksUsername().empty());
}

TEST(VaqConnectionMaker, MainAndBackupConnections) {
  TVaqConnectionMaker maker(Internet(VAQ_PROXY_TYPE_NONE, 0), nullptr);
  TVaqServer server;
  server.SetMainServerAddress(u"127.0.0.1");
  server.SetMainServerPort(5000);
  auto main = maker.CreateMainConnection(server);
  ASSERT_TRUE(main);
  EXPECT_EQ(U8(main->ConnectAddress()), "127.0.0.1");
  EXPECT_EQ(main->ConnectPort(), 5000);
  // Main and backup connections are made with FastEOF on and are not yet connected.
  EXPECT_TRUE(main->FastEOF());
  EXPECT_FALSE(main->Connected());
  // No backup address, or a backup port of 0, gives no backup connection.
  EXPECT_FALSE(maker.CreateBackupConnection(server));
  server.SetBackupServer(u"127.0.0.2", 0);
  EXPECT_FALSE(maker.CreateBackupConnection(server));
  server.SetBackupServer(u"127.0.0.2", 5002);
  auto backup = maker.CreateBackupConnection(server);
  ASSERT_TRUE(backup);
  EXPECT_EQ(U8(backup->ConnectAddress()), "127.0.0.2");
  EXPECT_EQ(backup->ConnectPort(), 5002);
  EXPECT_TRUE(backup->FastEOF());
  // An empty connection has FastEOF off.
  EXPECT_FALSE(maker.CreateEmptyConnection(false)->FastEOF());
}

// ---- Direct connections -------------------------------------------------------------------------

TEST(VaqSocketConnection, DirectConnectReadsLinesAndBlocks) {
  TEchoServer echo;
  // The configured proxy points at a free port, so using it would make the connect fail.
  TVaqConnectionMaker maker(Internet(VAQ_PROXY_TYPE_HTTP, FreePort()), nullptr);
  // The configured proxy is not used for this connection.
  auto c = maker.CreateConnection(u"127.0.0.1", echo.Port(), false, fupf_NOPROXY);
  TEventLog log;
  log.Attach(*c);
  c->Connect();
  EXPECT_TRUE(c->Connected());
  // A direct connect reports only connecting and connected, with no proxy events.
  EXPECT_EQ(log.All(), "connecting 127.0.0.1:" + std::to_string(echo.Port()) + "; connected; ");
  // DetectServerIP gives the peer address on a direct link.
  EXPECT_EQ(U8(c->DetectServerIP()), "127.0.0.1");
  EXPECT_EQ(c->GetConnectionParams().ProxyType, VAQ_PROXY_TYPE_NONE);
  ExpectEchoRoundTrip(*c, "direct");

  // Two lines in one write come back by two reads; the second needs no new data.
  const std::string two = "one\r\ntwo\n";
  EXPECT_EQ(c->Write(two.data(), static_cast<int32_t>(two.size())), int32_t(two.size()));
  EXPECT_EQ(c->ReadLnAnsi(100), "one");
  EXPECT_EQ(c->ReadLnAnsi(100), "two");

  // A line longer than the read buffer is cut to the maximum; the next line follows intact.
  const std::string longLine = std::string(20000, 'x') + "\nok\n";
  EXPECT_EQ(c->Write(longLine.data(), static_cast<int32_t>(longLine.size())),
            int32_t(longLine.size()));
  FastStringA line(16);
  // The first read returns the first 1000 x's. The other 19000 are dropped, because the next read
  // gives "ok".
  c->ReadLnFast(line, 1000);
  EXPECT_EQ(std::string(line.View()), std::string(1000, 'x'));
  c->ReadLnFast(line, 1000);
  EXPECT_EQ(std::string(line.View()), "ok");

  // A larger block (small enough for the loopback buffers to hold while nobody reads).
  std::string big(60000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  // The whole 60000 bytes are written before any read. A much larger block could fill both socket
  // buffers and block the write.
  ASSERT_EQ(c->Write(big.data(), static_cast<int32_t>(big.size())),
            static_cast<int32_t>(big.size()));
  std::string back(big.size(), '\0');
  EXPECT_EQ(c->Read(back.data(), static_cast<int32_t>(back.size())),
            static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, big);

  c->Disconnect();
  EXPECT_FALSE(c->Connected());
}

TEST(VaqSocketConnection, ReadTimesOutOnASilentServer) {
  // The server accepts and never writes.
  TScriptServer silent([](int& fd) { StaySilent(fd); });
  TVaqConnectionMaker maker(Internet(VAQ_PROXY_TYPE_NONE, 0), nullptr);
  auto c = maker.CreateConnection(u"127.0.0.1", silent.Port(), false, fupf_DEFAULT);
  c->Connect();
  // With 300 ticks, each read must give up after at least 250 ms and well before 3 s.
  c->SetReadTimeoutTicks(300);
  // The same time-out is tried for a line read and for a block read.
  for (bool line : {true, false}) {
    const int64_t start = NowMs();
    try {
      if (line) {
        c->ReadLnAnsi(100);
      } else {
        char b[10];
        (void)c->Read(b, 10);
      }
      ADD_FAILURE();
    } catch (const EVaqErrorReadTimedout& e) {
      EXPECT_STREQ(e.what(), "Read timed out");
    }
    const int64_t took = NowMs() - start;
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 3000);
  }
  // With a handler the read ends quietly with the flag set.
  int fired = 0;
  c->SetOnReadTimedout([&] { ++fired; });
  FastStringA s(16);
  // Once a handler is set, this returns without an exception. The handler runs once and
  // ReadTimedout stays set.
  c->ReadLnFast(s, 10);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(c->ReadTimedout());
  c->Disconnect();
}

TEST(VaqSocketConnection, ClosedPeer) {
  // FastEOF: the closed peer raises at once, with the socket's text.
  {
    TScriptServer server([](int& fd) { SendAll(fd, "bye\n"); });
    TVaqConnectionMaker maker(Internet(VAQ_PROXY_TYPE_NONE, 0), nullptr);
    auto c = maker.CreateConnection(u"127.0.0.1", server.Port(), true, fupf_DEFAULT);
    c->Connect();
    FastStringA s(16);
    c->ReadLnFast(s, 100);
    EXPECT_EQ(std::string(s.View()), "bye");
    const int64_t start = NowMs();
    try {
      c->ReadLnFast(s, 100);
      ADD_FAILURE();
    } catch (const EVaqErrorPeerDisconnected& e) {
      // The normal close is reported as EVaqErrorPeerDisconnected with the text for ECONNRESET,
      // not as an empty line.
      EXPECT_EQ(std::string(e.what()), U8(SocketErrorMessageSys(ECONNRESET)));
    }
    EXPECT_LT(NowMs() - start, 3000);
    // After the raise the connection counts as disconnected.
    EXPECT_FALSE(c->Connected());
  }
  // Without FastEOF a line read gives what it has at once.
  {
    TScriptServer server([](int& fd) { SendAll(fd, "part"); });
    TVaqConnectionMaker maker(Internet(VAQ_PROXY_TYPE_NONE, 0), nullptr);
    auto c = maker.CreateConnection(u"127.0.0.1", server.Port(), false, fupf_DEFAULT);
    c->Connect();
    // Joining the script makes sure the server has sent "part" and closed before the reads start.
    server.Join();
    const int64_t start = NowMs();
    std::string got;
    while (got.size() < 4 && NowMs() - start < 3000) got += c->ReadLnAnsi(100);
    EXPECT_EQ(got, "part");
    // On the closed peer without FastEOF, a line read returns empty rather than raising.
    EXPECT_EQ(c->ReadLnAnsi(100), "");
    EXPECT_LT(NowMs() - start, 3000);
  }
}

TEST(VaqSocketConnection, ConnectFailures) {
  TVaqConnectionMaker maker(Internet(VAQ_PROXY_TYPE_NONE, 0), nullptr);
  // FreePort gives a port with no listener, so the connect is refused.
  auto c = maker.CreateConnection(u"127.0.0.1", FreePort(), false, fupf_DEFAULT);
  TEventLog log;
  log.Attach(*c);
  try {
    c->Connect();
    ADD_FAILURE();
  } catch (const EVaqErrorConnectError& e) {
    EXPECT_EQ(std::string(e.what()), U8(SocketErrorMessageSys(ECONNREFUSED)));
  }
  EXPECT_FALSE(c->Connected());
  // The error was raised, not reported, and the handler is back afterwards.
  EXPECT_FALSE(log.Has("error " + U8(SocketErrorMessageSys(ECONNREFUSED))));
  EXPECT_TRUE(static_cast<bool>(c->OnConnectError()));

  // A connect that is never accepted ends by the server connect time-out (1 s here).
  TFullBacklogListener full;
  TVaqInternetParameters in = Internet(VAQ_PROXY_TYPE_NONE, 0);
  // A 1 s server connect time-out. The full backlog keeps the connect pending until it expires.
  in.int_ServerConnectTimeout = 1;
  TVaqConnectionMaker slowMaker(in, nullptr);
  auto slow = slowMaker.CreateConnection(u"127.0.0.1", full.Port(), false, fupf_DEFAULT);
  const int64_t start = NowMs();
  try {
    slow->Connect();
    ADD_FAILURE();
  } catch (const EVaqErrorConnectError& e) {
    EXPECT_EQ(std::string(e.what()), U8(SocketErrorMessageSys(ETIMEDOUT)));
  }
  // The 900 ms lower bound allows for timer granularity.
  EXPECT_GE(NowMs() - start, 900);
  EXPECT_LT(NowMs() - start, 5000);
}

TEST(VaqSocketConnection, AsyncConnectDirect) {
  TEchoServer echo;
  TVaqConnectionMaker maker(Internet(VAQ_PROXY_TYPE_NONE, 0), nullptr);
  auto c = maker.CreateConnection(u"127.0.0.1", echo.Port(), false, fupf_DEFAULT);
  // The async path needs no Connect. DriveAsync takes the connection all the way to sar_Ready.
  ASSERT_EQ(DriveAsync(*c), sar_Ready);
  ExpectEchoRoundTrip(*c, "async");
  // Again on the same object, as a reconnect does.
  ASSERT_EQ(DriveAsync(*c), sar_Ready);
  ExpectEchoRoundTrip(*c, "async again");
  // A refused async connect ends in sar_Error, with the errno kept in LastError.
  auto refused = maker.CreateConnection(u"127.0.0.1", FreePort(), false, fupf_DEFAULT);
  EXPECT_EQ(DriveAsync(*refused), sar_Error);
  EXPECT_EQ(refused->LastError(), ECONNREFUSED);
}

// ---- Interrupts from another thread -------------------------------------------------------------

TEST(VaqSocketConnection, TerminateEndsABlockedReadPromptly) {
  // Runs once with Terminate and once with StopOperations, each called from another thread 200 ms
  // into a read with a 20 s time-out.
  for (bool stop : {false, true}) {
    std::atomic<int64_t> peerSawEnd{0};
    TScriptServer silent([&](int& fd) {
      StaySilent(fd);
      peerSawEnd = NowMs();
    });
    TVaqConnectionMaker maker(Internet(VAQ_PROXY_TYPE_NONE, 0), nullptr);
    auto c = maker.CreateConnection(u"127.0.0.1", silent.Port(), false, fupf_DEFAULT);
    c->Connect();
    c->SetReadTimeoutTicks(20000);
    int64_t stopped = 0;
    // stopped is a plain variable. It is read only after join, which orders the thread's write
    // before the read.
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stopped = NowMs();
      if (stop) {
        c->StopOperations();
      } else {
        c->Terminate();
      }
    });
    const int64_t start = NowMs();
    FastStringA s(16);
    // The broken read returns quietly, with an empty line.
    EXPECT_NO_THROW(c->ReadLnFast(s, 100)) << stop;
    const int64_t end = NowMs();
    other.join();
    EXPECT_EQ(s.fs_Len, 0);
    // At least 150 ms shows the read really waited. Less than 1 s after the stop shows it ended
    // promptly.
    EXPECT_GE(end - start, 150);
    EXPECT_LT(end - stopped, 1000) << stop;
    // WaitInterrupted must be true after either call.
    EXPECT_TRUE(c->WaitInterrupted());
    if (stop) {
      // The stopped link is shut down: the peer sees the end without the owner closing it.
      silent.Join();
      EXPECT_GT(peerSawEnd.load(), 0);
      EXPECT_LT(peerSawEnd.load() - stopped, 2000);
    }
    // After Disconnect the connection is not connected in both variants.
    c->Disconnect();
    EXPECT_FALSE(c->Connected());
  }
}

TEST(VaqSocketConnection, TerminateEndsAConnectPromptly) {
  // NONE: a direct connect that is never accepted.
  for (TVaqProxyType kind : {VAQ_PROXY_TYPE_NONE, VAQ_PROXY_TYPE_HTTP, VAQ_PROXY_TYPE_SOCKS5}) {
    TScriptServer silentProxy([](int& fd) { StaySilent(fd); });
    TFullBacklogListener full;
    // For the proxy kinds, the silent script is the proxy. It accepts and never answers, so the
    // connect waits in the proxy step.
    TVaqInternetParameters in = Internet(kind, silentProxy.Port());
    // With time-outs of 20 and 30 s, only Terminate can end the connect within the 2 s bound.
    in.int_ProxyConnectTimeout = 20;
    in.int_ServerConnectTimeout = 30;
    TVaqConnectionMaker maker(in, nullptr);
    // Port 5000 is only the destination named to the proxy, and nothing listens there.
    const int target = kind == VAQ_PROXY_TYPE_NONE ? full.Port() : 5000;
    auto c = maker.CreateConnection(u"127.0.0.1", target, false, fupf_DEFAULT);
    int64_t stopped = 0;
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stopped = NowMs();
      c->Terminate();
    });
    // The broken connect ends quietly: no exception, no OnConnected, the link closed.
    bool connected = false;
    c->SetOnConnected([&] { connected = true; });
    // The failure message carries the length of the kind's name, which tells the three runs apart.
    EXPECT_NO_THROW(c->Connect()) << VaqProxyTypeNames[kind].size();
    const int64_t end = NowMs();
    EXPECT_FALSE(connected);
    EXPECT_TRUE(c->WaitInterrupted());
    other.join();
    EXPECT_LT(end - stopped, 2000) << VaqProxyTypeNames[kind].size();
    EXPECT_FALSE(c->Connected());
  }
}

// ---- Fake proxies -------------------------------------------------------------------------------

TEST(VaqSocketConnection, HttpProxyRefusals) {
  // Statuses 504 and 503 raise EVaqErrorConnectError. 407, 403 and an unparsable status line raise
  // EVaqErrorProxyConnectError with ProxyType HTTP. An unparsable status gives code -1 and an
  // empty reason.
  struct Case {
    const char* answer;
    bool connectError;  // else a proxy connect error
    const char* text;
    // The charset the proxy's reason text is read in. The CP1251 case expects its reason as UTF-8
    // in the message.
    const char* charset;
  } cases[] = {
      {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", false,
       "HTTP Proxy error 407: Proxy Authentication Required", "UTF-8"},
      {"HTTP/1.1 504 Gateway Timeout\r\n\r\n", true, "HTTP Proxy error 504: Gateway Timeout",
       "UTF-8"},
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n", true,
       "HTTP Proxy error 503: Service Unavailable", "UTF-8"},
      {"HTTP/1.0 403 \xcf\xf0\xee\xea\xf1\xe8\r\n\r\n", false,
       "HTTP Proxy error 403: \xd0\x9f\xd1\x80\xd0\xbe\xd0\xba\xd1\x81\xd0\xb8", "CP1251"},
      {"garbage\r\n\r\n", false, "HTTP Proxy error -1: ", "UTF-8"},
  };
  for (const Case& k : cases) {
    std::string request;
    // The fake proxy records the request head and answers. It then holds the link open, so the
    // client reacts to the answer and not to a close.
    TScriptServer proxy([&](int& fd) {
      request = ReadRequestHead(fd);
      SendAll(fd, k.answer);
      StaySilent(fd);
    });
    // A password with no user name.
    TVaqInternetParameters in = Internet(VAQ_PROXY_TYPE_HTTP, proxy.Port(), u"", u"secret");
    in.int_ProxyCharsetName = Utf8ToU(k.charset);
    TVaqConnectionMaker maker(in, nullptr);
    auto c = maker.CreateConnection(u"127.0.0.1", 5000, false, fupf_DEFAULT);
    TEventLog log;
    log.Attach(*c);
    try {
      c->Connect();
      ADD_FAILURE() << k.text;
    } catch (const EVaqErrorProxyConnectError& e) {
      EXPECT_FALSE(k.connectError) << k.text;
      EXPECT_EQ(std::string(e.what()), k.text);
      EXPECT_EQ(e.ProxyType, VAQ_PROXY_TYPE_HTTP);
    } catch (const EVaqErrorConnectError& e) {
      EXPECT_TRUE(k.connectError) << k.text;
      EXPECT_EQ(std::string(e.what()), k.text);
    }
    EXPECT_FALSE(c->Connected());
    // Joined before request is checked, because the script thread writes it.
    proxy.Join();
    // A password without a user name sends no credentials.
    EXPECT_EQ(request, "CONNECT 127.0.0.1:5000 HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(log.Has("proxy HTTP 127.0.0.1:" + std::to_string(proxy.Port()))) << log.All();
  }
}

TEST(VaqSocketConnection, HttpProxyCredentialsAndSocksRefusal) {
  {
    std::string request;
    // After the 200 answer, the fake proxy acts as the server itself.
    TScriptServer proxy([&](int& fd) {
      request = ReadRequestHead(fd);
      SendAll(fd, "HTTP/1.0 200 Connection established\r\n\r\n");
      // Then the fake proxy is the server: it echoes one line.
      std::string line;
      while (line.find('\n') == std::string::npos) {
        const std::string b = RecvExact(fd, 1, 5000);
        if (b.empty()) break;
        line += b;
      }
      SendAll(fd, line);
    });
    // A colon in the password is sent as it is: Basic encodes "user:pa:ss".
    TVaqConnectionMaker maker(Internet(VAQ_PROXY_TYPE_HTTP, proxy.Port(), u"user", u"pa:ss"),
                              nullptr);
    auto c = maker.CreateConnection(u"127.0.0.1", 5001, false, fupf_DEFAULT);
    c->Connect();
    EXPECT_EQ(U8(c->DetectServerIP()), "");  // no peer address through a proxy
    const std::string ping = "tunnel\n";
    EXPECT_EQ(c->Write(ping.data(), static_cast<int32_t>(ping.size())), int32_t(ping.size()));
    EXPECT_EQ(c->ReadLnAnsi(100), "tunnel");
    // Joined before request is read, because the script thread writes it.
    proxy.Join();
    EXPECT_EQ(request, "CONNECT 127.0.0.1:5001 HTTP/1.0\r\nProxy-Authorization: Basic " +
                           Base64Encode("user:pa:ss") + "\r\n\r\n");
  }
  {
    // A SOCKS5 proxy that accepts no method.
    TScriptServer proxy([](int& fd) {
      // The SOCKS5 greeting without credentials is three bytes. Reading exactly those keeps the
      // reply in step.
      RecvExact(fd, 3, 5000);
      SendAll(fd, std::string("\x05\xff", 2));
      StaySilent(fd);
    });
    TVaqConnectionMaker maker(Internet(VAQ_PROXY_TYPE_SOCKS5, proxy.Port()), nullptr);
    auto c = maker.CreateConnection(u"127.0.0.1", 5001, false, fupf_DEFAULT);
    // The refusal raises some EVaqErrorConnection. The exact subclass is not checked.
    EXPECT_THROW(c->Connect(), EVaqErrorConnection);
    EXPECT_FALSE(c->Connected());
  }
}

// ---- Real proxies -------------------------------------------------------------------------------

TEST(VaqSocketConnection, ThroughMicrosocksSocks5) {
  VAQ_REQUIRE_TOOL(TRealProxy::Program(TProxyKind::Microsocks));
  TEchoServer echo;
  // The proxy is started with the user name and password the maker below sends. A wrong password
  // must then be refused.
  TRealProxy proxy(TProxyKind::Microsocks, {"vaquser", "s3cret"});
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  TVaqConnectionMaker maker(
      Internet(VAQ_PROXY_TYPE_SOCKS5, proxy.Port(), u"vaquser", u"s3cret"), nullptr);
  // Each mode uses a new connection from the same maker.
  for (bool async : {false, true}) {
    auto c = maker.CreateConnection(u"127.0.0.1", echo.Port(), false, fupf_DEFAULT);
    TEventLog log;
    log.Attach(*c);
    if (async) {
      ASSERT_EQ(DriveAsync(*c), sar_Ready) << proxy.Log();
      // The async path is checked for the proxy event, the blocking one for the connected event.
      EXPECT_TRUE(log.Has("proxy SOCKS5 127.0.0.1:" + std::to_string(proxy.Port()))) << log.All();
    } else {
      ASSERT_NO_THROW(c->Connect()) << proxy.Log();
      EXPECT_TRUE(log.Has("connected")) << log.All();
    }
    // UsingSocks shows that the link really went through SOCKS.
    EXPECT_TRUE(Sock(*c).UsingSocks());
    // Through a proxy no server IP is detected.
    EXPECT_EQ(U8(c->DetectServerIP()), "");
    ExpectEchoRoundTrip(*c, async ? "socks5 async" : "socks5");
  }
  auto wrong = TVaqConnectionMaker(
                   Internet(VAQ_PROXY_TYPE_SOCKS5, proxy.Port(), u"vaquser", u"wrong"), nullptr)
                   .CreateConnection(u"127.0.0.1", echo.Port(), false, fupf_DEFAULT);
  // A wrong password ends as EVaqErrorConnectError.
  EXPECT_THROW(wrong->Connect(), EVaqErrorConnectError);
}

TEST(VaqSocketConnection, ThroughDanteSocks4AndSocks5) {
  VAQ_REQUIRE_TOOL(TRealProxy::Program(TProxyKind::Dante));
  TEchoServer echo;
  // Dante is started without credentials.
  TRealProxy proxy(TProxyKind::Dante, {"", "", echo.Port()});
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  for (TVaqProxyType kind : {VAQ_PROXY_TYPE_SOCKS4, VAQ_PROXY_TYPE_SOCKS5}) {
    const std::string name = U8(UStr(VaqProxyTypeNames[kind]));
    TVaqConnectionMaker maker(Internet(kind, proxy.Port()), nullptr);
    for (bool async : {false, true}) {
      // fupf_PROXY is used here. For a configured proxy it behaves like fupf_DEFAULT.
      auto c = maker.CreateConnection(u"127.0.0.1", echo.Port(), false, fupf_PROXY);
      if (async) {
        ASSERT_EQ(DriveAsync(*c), sar_Ready) << name << proxy.Log();
      } else {
        ASSERT_NO_THROW(c->Connect()) << name << proxy.Log();
      }
      // The socket's SOCKS type follows the configured kind.
      EXPECT_EQ(Sock(*c).SocksType(), kind == VAQ_PROXY_TYPE_SOCKS4 ? ST_Socks4 : ST_Socks5);
      ExpectEchoRoundTrip(*c, name + (async ? " async" : ""));
    }
    // A destination the proxy's rules refuse.
    auto blocked = maker.CreateConnection(u"127.0.0.1", FreePort(), false, fupf_DEFAULT);
    // A refusal by the proxy's rules is a connect error, not a proxy connect error.
    EXPECT_THROW(blocked->Connect(), EVaqErrorConnectError) << name;
    EXPECT_FALSE(blocked->Connected());
  }
}

TEST(VaqSocketConnection, ThroughTinyproxyConfiguredAndFromTheEnvironment) {
  VAQ_REQUIRE_TOOL(TRealProxy::Program(TProxyKind::Tinyproxy));
  TProxyEnv env;
  TEchoServer echo;
  TRealProxy proxy(TProxyKind::Tinyproxy, {"vaquser", "s3cret", echo.Port()});
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  // The port text is used both in the environment values and in the expected proxy event.
  const std::string port = std::to_string(proxy.Port());
  // "configured" uses the HTTP kind with the maker's own address. The other two cases use SYSTEM
  // with one spelling of the variable each, in URL form and in bare form.
  struct Case {
    const char* name;
    TVaqProxyType kind;
    const char* envName;
    std::string envValue;
  } cases[] = {
      {"configured", VAQ_PROXY_TYPE_HTTP, nullptr, ""},
      {"HTTP_PROXY", VAQ_PROXY_TYPE_SYSTEM, "HTTP_PROXY", "http://127.0.0.1:" + port + "/"},
      {"http_proxy", VAQ_PROXY_TYPE_SYSTEM, "http_proxy", "127.0.0.1:" + port},
  };
  for (const Case& k : cases) {
    env.Clear();
    if (k.envName != nullptr) env.Set(k.envName, k.envValue);
    // The configured address and port are not used for the system proxy.
    const int configuredPort = k.kind == VAQ_PROXY_TYPE_SYSTEM ? FreePort() : proxy.Port();
    TVaqConnectionMaker maker(Internet(k.kind, configuredPort, u"vaquser", u"s3cret"), nullptr);
    for (bool async : {false, true}) {
      auto c = maker.CreateConnection(u"127.0.0.1", echo.Port(), false, fupf_DEFAULT);
      // Even before connecting, the connection reports HTTP for a system proxy taken from the
      // environment.
      EXPECT_EQ(c->ProxyType(), VAQ_PROXY_TYPE_HTTP) << k.name;
      TEventLog log;
      log.Attach(*c);
      if (async) {
        ASSERT_EQ(DriveAsync(*c), sar_Ready) << k.name << proxy.Log();
      } else {
        ASSERT_NO_THROW(c->Connect()) << k.name << proxy.Log();
      }
      // HTTPTunnel on the socket confirms the CONNECT tunnel was used.
      EXPECT_TRUE(Sock(*c).HTTPTunnel()) << k.name;
      // The event names the proxy from the environment, not the configured free port.
      EXPECT_TRUE(log.Has("proxy HTTP 127.0.0.1:" + port)) << k.name << log.All();
      EXPECT_TRUE(log.Has("proxy connected")) << k.name << log.All();
      ExpectEchoRoundTrip(*c, std::string(k.name) + (async ? " async" : ""));
    }
  }
  // Wrong credentials: the proxy's refusal (401 from tinyproxy) is a proxy connect error.
  env.Clear();
  TVaqConnectionMaker bad(Internet(VAQ_PROXY_TYPE_HTTP, proxy.Port(), u"vaquser", u"nope"),
                          nullptr);
  auto c = bad.CreateConnection(u"127.0.0.1", echo.Port(), false, fupf_DEFAULT);
  try {
    c->Connect();
    ADD_FAILURE();
  } catch (const EVaqErrorProxyConnectError& e) {
    // Only the 21-character prefix "HTTP Proxy error 401:" is compared.
    EXPECT_EQ(std::string(e.what()).substr(0, 21), "HTTP Proxy error 401:");
  }
  // No system proxy in the environment: SYSTEM connects directly.
  TVaqConnectionMaker direct(Internet(VAQ_PROXY_TYPE_SYSTEM, proxy.Port()), nullptr);
  auto d = direct.CreateConnection(u"127.0.0.1", echo.Port(), false, fupf_DEFAULT);
  d->Connect();
  // With no variable set, SYSTEM gives ProxyType NONE.
  EXPECT_EQ(d->ProxyType(), VAQ_PROXY_TYPE_NONE);
  // On a direct link the peer address is detected.
  EXPECT_EQ(U8(d->DetectServerIP()), "127.0.0.1");
  ExpectEchoRoundTrip(*d, "system without proxy");
}
