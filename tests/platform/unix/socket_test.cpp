// The unix socket binding, on loopback only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/iptext.hpp"
#include "platform/unix/socket.hpp"

namespace {

// A name that the resolver library refuses before asking anyone (a label over 63 bytes).
const std::string kUnresolvable = std::string(70, 'x') + ".test";

bool IsCloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool IsNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

std::string AddrText(const TVarSin& a) { return SinAddrToText(a); }

TVarSin V4(const char* text, int port) {
  TVarSin a{};
  a.Sin4.sin_family = AF_INET;
  a.Sin4.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, text, &a.Sin4.sin_addr);
  return a;
}

TVarSin V6(const char* text, int port) {
  TVarSin a{};
  a.Sin6.sin6_family = AF_INET6;
  a.Sin6.sin6_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET6, text, &a.Sin6.sin6_addr);
  return a;
}

// A listening TCP socket on a free loopback port.
struct Listener {
  TSocket fd = kInvalidSocket;
  int port = 0;
  explicit Listener(int family = AF_INET) {
    fd = SockCreate(family, SOCK_STREAM, 0);
    TVarSin a = family == AF_INET ? V4("127.0.0.1", 0) : V6("::1", 0);
    if (fd < 0 || SockBind(fd, a) != 0 || SockListen(fd, 16) != 0) {
      if (fd >= 0) close(fd);
      fd = kInvalidSocket;
      return;
    }
    TVarSin b{};
    SockGetSockName(fd, b);
    port = SinPort(b);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

// A connected loopback TCP pair: client and accepted server side.
struct TcpPair {
  Listener l;
  TSocket client = kInvalidSocket;
  TSocket server = kInvalidSocket;
  TVarSin peer{};
  TcpPair() {
    client = SockCreate(AF_INET, SOCK_STREAM, 0);
    if (SockConnect(client, V4("127.0.0.1", l.port)) != 0) return;
    server = SockAccept(l.fd, peer);
  }
  ~TcpPair() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

// ---- Addresses ------------------------------------------------------------------------------

TEST(UnixSocketNames, FillSockAddrTable) {
  struct Row {
    const char* host;
    const char* port;
    int family;
    bool preferIPv4;
    int type;
    int expectedFamily;
    const char* expectedAddress;
    int expectedPort;
  };
  const Row rows[] = {
      {"0.0.0.0", "10022", 0, true, SOCK_STREAM, AF_INET, "0.0.0.0", 10022},
      {"0.0.0.0", "10022", AF_INET, true, SOCK_STREAM, AF_INET, "0.0.0.0", 10022},
      {"::0", "10022", AF_INET6, true, SOCK_STREAM, AF_INET6, "::", 10022},
      {"::0", "10022", 0, false, SOCK_STREAM, AF_INET6, "::", 10022},
      {"127.0.0.1", "80", 0, true, SOCK_STREAM, AF_INET, "127.0.0.1", 80},
      {"::1", "80", 0, false, SOCK_STREAM, AF_INET6, "::1", 80},
      {"::1", "80", AF_INET6, true, SOCK_STREAM, AF_INET6, "::1", 80},
      {"localhost", "80", 0, true, SOCK_STREAM, AF_INET, "127.0.0.1", 80},
      {"192.0.2.7", "5000", 0, true, SOCK_STREAM, AF_INET, "192.0.2.7", 5000},
      {"192.0.2.7", "5000", 0, false, SOCK_STREAM, AF_INET, "192.0.2.7", 5000},
      {"2001:db8::1", "5000", 0, true, SOCK_STREAM, AF_INET6, "2001:db8::1", 5000},
      {"127.0.0.1", "http", AF_INET, true, SOCK_STREAM, AF_INET, "127.0.0.1", 80},
      {"127.0.0.2", "", AF_INET, true, SOCK_RAW, AF_INET, "127.0.0.2", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.host) + " " + r.port);
    TVarSin a;
    std::memset(&a, 0x5A, sizeof(a));
    ASSERT_EQ(FillSockAddr(a, r.host, r.port, r.family, r.preferIPv4, r.type, 0), 0);
    EXPECT_EQ(a.Addr.sa_family, r.expectedFamily);
    EXPECT_EQ(AddrText(a), r.expectedAddress);
    EXPECT_EQ(SinPort(a), r.expectedPort);
  }
}

TEST(UnixSocketNames, EveryResolutionFailureIsHostNotFound) {
  const struct {
    std::string host;
    int family;
  } rows[] = {
      {kUnresolvable, 0},
      {kUnresolvable, AF_INET},
      {"2001:db8::1", AF_INET},  // an IPv6 text asked for as IPv4
      {"192.0.2.7", AF_INET6},
      {std::string("127.0.0.1\0evil", 14), AF_INET},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.host);
    TVarSin a;
    std::memset(&a, 0x5A, sizeof(a));
    EXPECT_EQ(FillSockAddr(a, r.host, "80", r.family, true, SOCK_STREAM, 0), -7);
    EXPECT_EQ(FillSockAddr(a, r.host, "80", r.family, true, SOCK_STREAM, 0), kSockErrHostNotFound);
    const TVarSin zero{};
    EXPECT_EQ(std::memcmp(&a, &zero, sizeof(a)), 0);
  }
  EXPECT_EQ(SocketErrorMessage(-7, u"x"), u"Socket error: Host not found");
}

TEST(UnixSocketNames, AddressTextLengthAndPort) {
  EXPECT_EQ(SinAddrToText(V4("192.0.2.1", 1)), "192.0.2.1");
  EXPECT_EQ(SinAddrToText(V6("::ffff:192.0.2.1", 1)), "192.0.2.1");
  EXPECT_EQ(SinAddrToText(V6("2001:0db8:0:0:0:0:0:1", 1)), "2001:db8::1");
  EXPECT_EQ(SinAddrToText(V6("2001:db8:00a0::0001", 1)), "2001:db8:a0::1");
  TVarSin unix{};
  unix.Addr.sa_family = AF_UNIX;
  EXPECT_EQ(SinAddrToText(unix), "");
  EXPECT_EQ(SinAddrLength(V4("1.2.3.4", 0)), 16);
  EXPECT_EQ(SinAddrLength(V6("::1", 0)), 28);
  EXPECT_EQ(SinAddrLength(unix), 0);
  EXPECT_EQ(SinPort(V4("1.2.3.4", 65535)), 65535);
  EXPECT_EQ(SinPort(V6("::1", 10022)), 10022);
  EXPECT_EQ(SinPort(unix), 0);
}

TEST(UnixSocketNames, ResolveNameToIPsTable) {
  const struct {
    std::string name;
    int family;
    std::vector<std::string> expected;
  } rows[] = {
      {"LOCALHOST", 0, {"127.0.0.1", "::1"}},
      {"LocalHost", AF_INET, {"127.0.0.1"}},
      {"localhost", AF_INET6, {"::1"}},
      {"10.1.2.3", AF_INET, {"10.1.2.3"}},
      {"10.1.2.3", 0, {"10.1.2.3"}},
      {"2001:DB8::1", AF_INET6, {"2001:db8::1"}},
      {"::", AF_INET6, {"127.0.0.1"}},  // the all-zero address is left out; an empty list
      {kUnresolvable, 0, {"127.0.0.1"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> list = {"old"};
    ResolveNameToIPs(r.name, r.family, SOCK_STREAM, 0, list);
    EXPECT_EQ(list, r.expected);
  }
}

TEST(UnixSocketNames, PortNumbers) {
  EXPECT_EQ(ResolvePortNumber("10022", 0, SOCK_STREAM, 0), 10022);
  EXPECT_EQ(ResolvePortNumber("0", 0, SOCK_STREAM, 0), 0);
  EXPECT_EQ(ResolvePortNumber("65535", AF_INET, SOCK_STREAM, 0), 65535);
  // Beyond the port range: no port (the resolver itself would wrap 99999 to 34463).
  EXPECT_EQ(ResolvePortNumber("99999", 0, SOCK_STREAM, 0), 0);
  EXPECT_EQ(ResolvePortNumber("http", AF_INET, SOCK_STREAM, 0), 80);
  EXPECT_EQ(ResolvePortNumber("no-such-service-here", 0, SOCK_STREAM, 0), 0);
  EXPECT_EQ(ResolvePortNumber("", 0, SOCK_STREAM, 0), 0);
}

TEST(UnixSocketNames, HostEntryAndNodeName) {
  std::unique_ptr<TKWAHostEntry> e = ResolveHost("localhost");
  ASSERT_NE(e, nullptr);
  bool loopback = false;
  for (uint32_t a : e->Addresses) loopback = loopback || a == htonl(INADDR_LOOPBACK);
  EXPECT_TRUE(loopback);
  EXPECT_EQ(ResolveHost(kUnresolvable), nullptr);
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  EXPECT_EQ(LocalHostName(), name);
  EXPECT_TRUE(LoadSocketLibrary());
  EXPECT_TRUE(UnloadSocketLibrary());
  TSockStartupRecord r;
  EXPECT_EQ(SockStartup(0x0202, r), 0);
  EXPECT_EQ(r.Version, 0x0202);
  EXPECT_EQ(r.MaxSockets, 32768);
  EXPECT_EQ(r.MaxUdpDatagram, 8192);
  EXPECT_EQ(SockCleanup(), 0);
  EXPECT_EQ(SockHtoNS(0x1234), htons(0x1234));
  EXPECT_EQ(SockNtoHL(SockHtoNL(0x12345678)), 0x12345678u);
  EXPECT_EQ(SockNtoHS(htons(10022)), 10022);
}

// ---- Socket calls ---------------------------------------------------------------------------

TEST(UnixSocketCalls, ConnectAcceptAndAddresses) {
  TcpPair p;
  ASSERT_GE(p.client, 0);
  ASSERT_GE(p.server, 0) << std::strerror(errno);
  EXPECT_TRUE(IsCloseOnExec(p.client));
  EXPECT_TRUE(IsCloseOnExec(p.l.fd));
  // The accepted handle is non-blocking and close-on-exec although the listener is blocking.
  EXPECT_FALSE(IsNonBlocking(p.l.fd));
  EXPECT_TRUE(IsNonBlocking(p.server));
  EXPECT_TRUE(IsCloseOnExec(p.server));
  TVarSin local{}, peer{};
  ASSERT_EQ(SockGetSockName(p.client, local), 0);
  ASSERT_EQ(SockGetPeerName(p.server, peer), 0);
  EXPECT_EQ(SinPort(local), SinPort(peer));
  EXPECT_EQ(SinPort(p.peer), SinPort(local));
  EXPECT_EQ(SinAddrToText(p.peer), "127.0.0.1");
  EXPECT_EQ(SinAddrBytes(p.peer, false), std::string("\x7F\x00\x00\x01", 4));

  ASSERT_EQ(SockSend(p.client, "hello", 5, 0), 5);
  pollfd pf{p.server, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 2000), 1);
  int waiting = -1;
  ASSERT_EQ(SockIoctl(p.server, FIONREAD, waiting), 0);
  EXPECT_EQ(waiting, 5);
  char buf[16] = {};
  EXPECT_EQ(SockRecv(p.server, buf, sizeof(buf), 0), 5);
  EXPECT_STREQ(buf, "hello");

  int one = 1, value = 0, length = sizeof(value);
  ASSERT_EQ(SockSetOpt(p.client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)), 0);
  ASSERT_EQ(SockGetOpt(p.client, IPPROTO_TCP, TCP_NODELAY, &value, length), 0);
  EXPECT_NE(value, 0);
  EXPECT_EQ(length, static_cast<int>(sizeof(value)));

  ASSERT_EQ(SockShutdown(p.client, SHUT_WR), 0);
  ASSERT_EQ(poll(&pf, 1, 2000), 1);
  EXPECT_EQ(SockRecv(p.server, buf, sizeof(buf), 0), 0);
}

TEST(UnixSocketCalls, DualStackListenerGivesIPv4BytesOfAMappedPeer) {
  TSocket l = SockCreate(AF_INET6, SOCK_STREAM, 0);
  if (l < 0) GTEST_SKIP() << "no IPv6";
  int off = 0;
  SockSetOpt(l, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  if (SockBind(l, V6("::", 0)) != 0 || SockListen(l, 4) != 0) {
    close(l);
    GTEST_SKIP() << "cannot bind ::";
  }
  TVarSin la{};
  SockGetSockName(l, la);
  TSocket c = SockCreate(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(SockConnect(c, V4("127.0.0.1", SinPort(la))), 0);
  TVarSin peer{};
  TSocket s = SockAccept(l, peer);
  ASSERT_GE(s, 0);
  EXPECT_EQ(peer.Addr.sa_family, AF_INET6);
  EXPECT_EQ(SinAddrToText(peer), "127.0.0.1");
  EXPECT_EQ(SinAddrBytes(peer, false).size(), 4u);
  EXPECT_EQ(SinAddrBytes(peer, true).size(), 16u);
  close(s);
  close(c);
  close(l);
}

TEST(UnixSocketCalls, IPv6LoopbackWhenAvailable) {
  Listener l(AF_INET6);
  if (l.fd < 0) GTEST_SKIP() << "no IPv6 loopback";
  TVarSin a{};
  ASSERT_EQ(FillSockAddr(a, "::1", std::to_string(l.port), AF_INET6, false, SOCK_STREAM, 0), 0);
  TSocket c = SockCreate(AF_INET6, SOCK_STREAM, 0);
  ASSERT_EQ(SockConnect(c, a), 0);
  TVarSin peer{};
  TSocket s = SockAccept(l.fd, peer);
  ASSERT_GE(s, 0);
  EXPECT_EQ(SinAddrToText(peer), "::1");
  EXPECT_EQ(SinAddrBytes(peer, false).size(), 16u);
  close(s);
  close(c);
}

TEST(UnixSocketCalls, DatagramsAndSelect) {
  TSocket u = SockCreate(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(u, 0);
  ASSERT_EQ(SockBind(u, V4("127.0.0.1", 0)), 0);
  TVarSin self{};
  ASSERT_EQ(SockGetSockName(u, self), 0);
  ASSERT_EQ(SockSendTo(u, "dgram", 5, 0, self), 5);
  TFDSet set;
  FdSetClear(set);
  FdSetAdd(u, set);
  timeval tv{2, 0};
  ASSERT_EQ(SockSelect(u + 1, &set, nullptr, nullptr, &tv), 1);
  EXPECT_TRUE(FD_ISSET(u, &set));
  FdSetClear(set);
  EXPECT_FALSE(FD_ISSET(u, &set));
  char buf[16] = {};
  TVarSin from{};
  EXPECT_EQ(SockRecvFrom(u, buf, sizeof(buf), 0, from), 5);
  EXPECT_STREQ(buf, "dgram");
  EXPECT_EQ(SinPort(from), SinPort(self));
  close(u);
}

TEST(UnixSocketCalls, PollReportsReadinessTimeOutAndBadHandles) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  int ready = -1;
  EXPECT_EQ(SockPoll(sv[0], kSockPollRead, 0, ready), 0);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(SockPoll(sv[0], kSockPollWrite, 0, ready), 1);
  EXPECT_EQ(ready, kSockPollWrite);
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  EXPECT_EQ(SockPoll(sv[0], kSockPollRead | kSockPollWrite, 1000, ready), 1);
  EXPECT_EQ(ready, kSockPollRead | kSockPollWrite);
  close(sv[1]);
  close(sv[0]);
  EXPECT_EQ(SockPoll(sv[0], kSockPollRead, 0, ready), -1);
  EXPECT_EQ(SockLastError(), EBADF);
  // Descriptor numbers beyond select's set size are waited on all the same.
  const int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int high = fcntl(nul, F_DUPFD_CLOEXEC, FD_SETSIZE + 10);
  close(nul);
  if (high >= 0) {
    EXPECT_EQ(SockPoll(high, kSockPollRead, 0, ready), 1);
    TFDSet set;
    FdSetClear(set);
    FdSetAdd(high, set);  // ignored rather than written beyond the set
    close(high);
  }
}

// ---- Socket utilities -----------------------------------------------------------------------

TEST(UnixSocketUtilities, RecvNoDataDataAndPeerClosed) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  char buf[8];
  int count = -1;
  EXPECT_EQ(SocketRecv(sv[0], buf, sizeof(buf), count, 0), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(write(sv[1], "abc", 3), 3);
  EXPECT_EQ(SocketRecv(sv[0], buf, sizeof(buf), count, 0), 0);
  EXPECT_EQ(count, 3);
  close(sv[1]);
  count = -1;
  EXPECT_EQ(SocketRecv(sv[0], buf, sizeof(buf), count, 0), ECONNRESET);
  EXPECT_EQ(count, 0);
  close(sv[0]);
}

TEST(UnixSocketUtilities, RecvAfterAResetAndOnANonSocket) {
  TcpPair p;
  ASSERT_GE(p.server, 0);
  linger lg{1, 0};
  ASSERT_EQ(setsockopt(p.client, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)), 0);
  close(p.client);
  p.client = kInvalidSocket;
  pollfd pf{p.server, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 2000), 1);
  char buf[8];
  int count = -1;
  EXPECT_EQ(SocketRecv(p.server, buf, sizeof(buf), count, 0), ECONNRESET);
  EXPECT_EQ(count, 0);

  int pipefd[2];
  ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  EXPECT_EQ(SocketRecv(pipefd[0], buf, sizeof(buf), count, 0), ENOTSOCK);
  EXPECT_EQ(count, 0);
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST(UnixSocketUtilities, SendToAClosedPeerReturnsEpipeWithoutSignal) {
  // The default disposition would end the test program if a send raised SIGPIPE.
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  close(sv[1]);
  int count = -1;
  EXPECT_EQ(SocketSend(sv[0], "abc", 3, count, 0), EPIPE);
  EXPECT_EQ(count, 0);
  errno = 0;
  EXPECT_EQ(SockSend(sv[0], "abc", 3, 0), -1);
  EXPECT_EQ(SockLastError(), EPIPE);
  close(sv[0]);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(UnixSocketUtilities, SendCountsAndWouldBlock) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  std::vector<char> chunk(65536, 'x');
  int count = -1;
  ASSERT_EQ(SocketSend(sv[0], "abc", 3, count, 0), 0);
  EXPECT_EQ(count, 3);
  bool blocked = false;
  for (int i = 0; i < 1000 && !blocked; ++i) {
    ASSERT_EQ(SocketSend(sv[0], chunk.data(), static_cast<int>(chunk.size()), count, 0), 0);
    blocked = count == 0;
  }
  EXPECT_TRUE(blocked);
  close(sv[0]);
  close(sv[1]);
}

TEST(UnixSocketUtilities, PendingErrorOfARefusedConnect) {
  // A port that was free a moment ago: nobody listens there.
  int port;
  {
    Listener l;
    ASSERT_GE(l.fd, 0);
    port = l.port;
  }
  TSocket c = SockCreate(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(SetNonBlocking(c), 0);
  const int r = SockConnect(c, V4("127.0.0.1", port));
  if (r != 0) {
    const int e = SockLastError();
    ASSERT_TRUE(e == EINPROGRESS || e == ECONNREFUSED) << e;
    int ready = 0;
    ASSERT_EQ(SockPoll(c, kSockPollWrite, 2000, ready), 1);
    EXPECT_NE(ready & kSockPollError, 0);
  }
  int value = -1;
  EXPECT_EQ(SocketGetError(c, value), 0);
  EXPECT_EQ(value, ECONNREFUSED);
  close(c);
  int pipefd[2];
  ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  EXPECT_EQ(SocketGetError(pipefd[0], value), ENOTSOCK);
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST(UnixSocketUtilities, ClosingHelpers) {
  TSocket s = SockCreate(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  const TSocket saved = s;
  EXPECT_EQ(SocketCloseAndReset(s), 0);
  EXPECT_EQ(s, kInvalidSocket);
  EXPECT_EQ(SocketCloseAndReset(s), 0);
  EXPECT_EQ(fcntl(saved, F_GETFD), -1);  // really closed
  EXPECT_EQ(SocketClose(saved), EBADF);

  int pipefd[2];
  ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  EXPECT_FALSE(IsNonBlocking(pipefd[0]));
  EXPECT_EQ(SetNonBlocking(pipefd[0]), 0);
  EXPECT_TRUE(IsNonBlocking(pipefd[0]));
  EXPECT_TRUE(IsCloseOnExec(pipefd[0]));  // the other flags are kept
  int fd = pipefd[0];
  CloseIfOpen(fd);
  EXPECT_EQ(fd, -1);
  CloseIfOpen(fd);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(fcntl(pipefd[0], F_GETFD), -1);
  close(pipefd[1]);
  EXPECT_EQ(SetNonBlocking(-1), EBADF);
  EXPECT_EQ(SockClose(-1), -1);
  EXPECT_EQ(SockLastError(), EBADF);
}

TEST(UnixSocketUtilities, SystemTexts) {
  EXPECT_EQ(SocketSysErrorText(ECONNREFUSED), Utf8ToU(std::strerror(ECONNREFUSED)));
  EXPECT_EQ(SocketErrorMessageSys(ECONNREFUSED),
            u"Socket error (" + Utf8ToU(std::to_string(ECONNREFUSED)) + u"): " +
                Utf8ToU(std::strerror(ECONNREFUSED)));
  EXPECT_EQ(SocketSysErrorText(-7), u"Host not found");
  EXPECT_EQ(SocketSysErrorText(-6), u"Valid name, no data record of requested type");
  EXPECT_EQ(SocketSysErrorText(-2), u"Network subsystem is unusable");
}

}  // namespace
