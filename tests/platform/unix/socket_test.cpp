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

// Tests the unix socket binding against the system itself, using loopback connections, socket
// pairs and pipes. Addresses are built in the system's layout by V4, V6 and UnixAddr, passed
// through SinFromSys into the library's opaque TVarSin, and read back through its accessors or
// through SinToSys. Listener and TcpPair own real descriptors and close them in their destructors,
// so each test leaves nothing open. Option, level, family and shutdown names are checked by
// reading the result with raw getsockopt or fcntl rather than through the library. Utility
// wrappers are checked for the error number they return and for the count they report.
bool IsCloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
// Reads the file status flags (F_GETFL), where O_NONBLOCK lives; close-on-exec sits in the
// separate descriptor flags read by F_GETFD above.
bool IsNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Returns std::string, so table rows can compare against plain C strings.
std::string AddrText(const TVarSin& a) { return SinAddrToText(a); }

// Addresses built in the system's layout.
TVarSin V4(const char* text, int port) {
  // Zero-initialised, so padding such as sin_zero is all zero and the bytes handed to SinFromSys
  // are fully determined.
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, text, &s.sin_addr);
  TVarSin a;
  // The family field of the copied bytes decides how the library later reads the address.
  SinFromSys(a, reinterpret_cast<const sockaddr*>(&s), sizeof(s));
  return a;
}

TVarSin V6(const char* text, int port) {
  sockaddr_in6 s{};
  s.sin6_family = AF_INET6;
  s.sin6_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET6, text, &s.sin6_addr);
  TVarSin a;
  SinFromSys(a, reinterpret_cast<const sockaddr*>(&s), sizeof(s));
  return a;
}

// Builds a local-socket address, a family with no IP view in the library: the tests expect empty
// text, length 0, port 0 and family saf_Other for it.
TVarSin UnixAddr() {
  sockaddr_un s{};
  s.sun_family = AF_UNIX;
  std::strcpy(s.sun_path, "/x");
  TVarSin a;
  SinFromSys(a, reinterpret_cast<const sockaddr*>(&s), sizeof(s));
  return a;
}

// A listening TCP socket on a free loopback port.
struct Listener {
  // Stays kInvalidSocket when any setup step fails; tests check fd < 0 to skip or fail.
  TSocket fd = kInvalidSocket;
  int port = 0;
  // Binding to port 0 asks the system for a free port; getsockname then reads back the port it
  // actually chose.
  explicit Listener(TSockAddrFamily family = saf_IPv4) {
    fd = SockCreate(family, sst_Stream, spr_Default);
    TVarSin a = family == saf_IPv4 ? V4("127.0.0.1", 0) : V6("::1", 0);
    // If create, bind or listen fails, the descriptor is closed and the port stays 0.
    if (fd < 0 || SockBind(fd, a) != 0 || SockListen(fd, 16) != 0) {
      if (fd >= 0) close(fd);
      fd = kInvalidSocket;
      return;
    }
    TVarSin b{};
    port = SockGetSockName(fd, b) == 0 ? SinPort(b) : 0;
  }
  // Owns fd and closes it here, so a Listener must not be copied.
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

// A connected loopback TCP pair: client and accepted server side.
struct TcpPair {
  // Declared first, so the listener is bound and listening before the constructor body connects to
  // l.port.
  Listener l;
  TSocket client = kInvalidSocket;
  TSocket server = kInvalidSocket;
  TVarSin peer{};
  TcpPair() {
    client = SockCreate(saf_IPv4, sst_Stream, spr_Default);
    // If the listener failed, l.port is 0, the connect fails and server stays invalid; tests
    // assert server >= 0 before using it.
    if (SockConnect(client, V4("127.0.0.1", l.port)) != 0) return;
    // The connect has already completed against the listen backlog, so this blocking accept
    // returns at once and fills peer with the client's address.
    server = SockAccept(l.fd, peer);
  }
  // Tests that close a side themselves set it to kInvalidSocket first, so it is not closed twice
  // here.
  ~TcpPair() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

// ---- Addresses ------------------------------------------------------------------------------

TEST(UnixSocketNames, FillSockAddrTable) {
  // preferIPv4 only matters when the family is saf_Unspec and the host is a name: "localhost" with
  // true must give 127.0.0.1.
  struct Row {
    const char* host;
    const char* port;
    TSockAddrFamily family;
    bool preferIPv4;
    TSockType type;
    int expectedFamily;
    const char* expectedAddress;
    int expectedPort;
  };
  // Service names resolve through the system, so "http" gives 80; an empty port with sst_Raw gives
  // 0.
  const Row rows[] = {
      {"0.0.0.0", "10022", saf_Unspec, true, sst_Stream, AF_INET, "0.0.0.0", 10022},
      {"0.0.0.0", "10022", saf_IPv4, true, sst_Stream, AF_INET, "0.0.0.0", 10022},
      {"::0", "10022", saf_IPv6, true, sst_Stream, AF_INET6, "::", 10022},
      {"::0", "10022", saf_Unspec, false, sst_Stream, AF_INET6, "::", 10022},
      {"127.0.0.1", "80", saf_Unspec, true, sst_Stream, AF_INET, "127.0.0.1", 80},
      {"::1", "80", saf_Unspec, false, sst_Stream, AF_INET6, "::1", 80},
      {"::1", "80", saf_IPv6, true, sst_Stream, AF_INET6, "::1", 80},
      {"localhost", "80", saf_Unspec, true, sst_Stream, AF_INET, "127.0.0.1", 80},
      {"192.0.2.7", "5000", saf_Unspec, true, sst_Stream, AF_INET, "192.0.2.7", 5000},
      {"192.0.2.7", "5000", saf_Unspec, false, sst_Stream, AF_INET, "192.0.2.7", 5000},
      {"2001:db8::1", "5000", saf_Unspec, true, sst_Stream, AF_INET6, "2001:db8::1", 5000},
      {"127.0.0.1", "http", saf_IPv4, true, sst_Stream, AF_INET, "127.0.0.1", 80},
      {"127.0.0.2", "", saf_IPv4, true, sst_Raw, AF_INET, "127.0.0.2", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.host) + " " + r.port);
    TVarSin a;
    // Filled with 0x5A so that any byte FillSockAddr should set but leaves untouched shows up in
    // the family, text or port checks.
    std::memset(&a, 0x5A, sizeof(a));
    ASSERT_EQ(FillSockAddr(a, r.host, r.port, r.family, r.preferIPv4, r.type, spr_Default), 0);
    sockaddr_storage sys{};
    // Converted to the system layout so that the family can be compared with the system's AF_
    // constants.
    SinToSys(a, sys);
    EXPECT_EQ(sys.ss_family, r.expectedFamily);
    EXPECT_EQ(AddrText(a), r.expectedAddress);
    EXPECT_EQ(SinPort(a), r.expectedPort);
  }
}

// Every failure comes back as one code, whether the name cannot be resolved, the text belongs to
// the other family, the text carries a NUL inside it, or saf_Other names no family.
TEST(UnixSocketNames, EveryResolutionFailureIsHostNotFound) {
  const struct {
    std::string host;
    TSockAddrFamily family;
  } rows[] = {
      {kUnresolvable, saf_Unspec},
      {kUnresolvable, saf_IPv4},
      {"2001:db8::1", saf_IPv4},  // an IPv6 text asked for as IPv4
      {"192.0.2.7", saf_IPv6},
      {std::string("127.0.0.1\0evil", 14), saf_IPv4},
      {"127.0.0.1", saf_Other},  // no family to look up
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.host);
    TVarSin a;
    std::memset(&a, 0x5A, sizeof(a));
    // The raw -7 and kSockErrHostNotFound are both checked, so the constant cannot drift away from
    // the value callers see.
    EXPECT_EQ(FillSockAddr(a, r.host, "80", r.family, true, sst_Stream, spr_Default), -7);
    EXPECT_EQ(FillSockAddr(a, r.host, "80", r.family, true, sst_Stream, spr_Default),
              kSockErrHostNotFound);
    // On failure the whole output is zeroed, not left holding the 0x5A fill.
    const TVarSin zero{};
    EXPECT_EQ(std::memcmp(&a, &zero, sizeof(a)), 0);
  }
  // The second argument does not appear in the text for this code.
  EXPECT_EQ(SocketErrorMessage(-7, u"x"), u"Socket error: Host not found");
}

TEST(UnixSocketNames, AddressTextLengthAndPort) {
  EXPECT_EQ(SinAddrToText(V4("192.0.2.1", 1)), "192.0.2.1");
  // A mapped IPv6 address is shown in dotted IPv4 form; leading zeros are dropped and the longest
  // zero run is written as "::".
  EXPECT_EQ(SinAddrToText(V6("::ffff:192.0.2.1", 1)), "192.0.2.1");
  EXPECT_EQ(SinAddrToText(V6("2001:0db8:0:0:0:0:0:1", 1)), "2001:db8::1");
  EXPECT_EQ(SinAddrToText(V6("2001:db8:00a0::0001", 1)), "2001:db8:a0::1");
  const TVarSin unix = UnixAddr();
  EXPECT_EQ(SinAddrToText(unix), "");
  // The lengths are the sizes of sockaddr_in (16) and sockaddr_in6 (28); an address outside both
  // families has length 0.
  EXPECT_EQ(SinAddrLength(V4("1.2.3.4", 0)), 16);
  EXPECT_EQ(SinAddrLength(V6("::1", 0)), 28);
  EXPECT_EQ(SinAddrLength(unix), 0);
  EXPECT_EQ(SinPort(V4("1.2.3.4", 65535)), 65535);
  EXPECT_EQ(SinPort(V6("::1", 10022)), 10022);
  EXPECT_EQ(SinPort(unix), 0);
}

// The opaque address read through the accessors, for each kind of address the system gives.
TEST(UnixSocketNames, OpaqueAddressAccessors) {
  // bytes holds the raw address in network order, 4 bytes for IPv4 and 16 for IPv6; a mapped
  // address keeps family IPv6 and all 16 bytes, even though its text is dotted IPv4.
  const struct {
    const char* name;
    TVarSin addr;
    TSockAddrFamily family;
    int length;
    int port;
    std::string bytes;
  } rows[] = {
      {"IPv4", V4("192.0.2.1", 10022), saf_IPv4, 16, 10022, std::string("\xC0\x00\x02\x01", 4)},
      {"IPv6", V6("2001:db8::1", 80), saf_IPv6, 28, 80,
       std::string("\x20\x01\x0D\xB8\0\0\0\0\0\0\0\0\0\0\0\x01", 16)},
      {"mapped", V6("::ffff:192.0.2.1", 1), saf_IPv6, 28, 1,
       std::string("\0\0\0\0\0\0\0\0\0\0\xFF\xFF\xC0\x00\x02\x01", 16)},
      {"unix", UnixAddr(), saf_Other, 0, 0, ""},
      {"zero", TVarSin{}, saf_Unspec, 0, 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(SinFamily(r.addr), r.family);
    EXPECT_EQ(SinIsIPv4(r.addr), r.family == saf_IPv4);
    EXPECT_EQ(SinIsIPv6(r.addr), r.family == saf_IPv6);
    EXPECT_EQ(SinAddrLength(r.addr), r.length);
    EXPECT_EQ(SinPort(r.addr), r.port);
    EXPECT_EQ(SinIPBytes(r.addr), r.bytes);
    // Back in the system's layout the address is the same.
    sockaddr_storage sys{};
    // SinToSys returns the family's length (0 for the unix and zero rows), and the memcmp covers
    // all kVarSinSize bytes, not just that length.
    EXPECT_EQ(SinToSys(r.addr, sys), static_cast<socklen_t>(r.length));
    EXPECT_EQ(std::memcmp(&sys, r.addr.Data, kVarSinSize), 0);
  }
  // An address longer than the room is cut, never written beyond it.
  sockaddr_storage big;
  // Filled with 0x7F so that the IPv6 bytes read back are known; sizeof(big) is more than the
  // opaque address holds.
  std::memset(&big, 0x7F, sizeof(big));
  big.ss_family = AF_INET6;
  TVarSin a;
  SinFromSys(a, reinterpret_cast<const sockaddr*>(&big), sizeof(big));
  EXPECT_EQ(SinFamily(a), saf_IPv6);
  // The address bytes lie within the room that is kept, so all 16 come through as 0x7F while the
  // rest of the source is dropped.
  EXPECT_EQ(SinIPBytes(a), std::string(16, '\x7F'));
}

TEST(UnixSocketNames, AddressTextsThroughTheSystemParser) {
  // Starts as "old" so that the test sees the output replaced rather than appended to.
  std::string bytes = "old";
  EXPECT_TRUE(SockInetPton(saf_IPv4, "192.0.2.1", bytes));
  EXPECT_EQ(bytes, std::string("\xC0\x00\x02\x01", 4));
  EXPECT_TRUE(SockInetPton(saf_IPv6, "::ffff:192.0.2.1", bytes));
  EXPECT_EQ(bytes.size(), 16u);
  std::string text;
  EXPECT_TRUE(SockInetNtop(bytes, text));
  EXPECT_EQ(text, "::ffff:192.0.2.1");
  EXPECT_TRUE(SockInetNtop(std::string("\x0A\x00\x00\x01", 4), text));
  EXPECT_EQ(text, "10.0.0.1");
  // No address of the family, no family to parse for, a cut text, a length of no address.
  EXPECT_FALSE(SockInetPton(saf_IPv4, "::1", bytes));
  // A failed parse clears the output.
  EXPECT_EQ(bytes, "");
  EXPECT_FALSE(SockInetPton(saf_IPv6, "192.0.2.1", bytes));
  EXPECT_FALSE(SockInetPton(saf_Unspec, "192.0.2.1", bytes));
  // Eleven bytes with a NUL inside: the whole text must be refused, not parsed up to the NUL.
  EXPECT_FALSE(SockInetPton(saf_IPv4, std::string("10.0.0.1\0.5", 11), bytes));
  // Five bytes is neither the IPv4 length of 4 nor the IPv6 length of 16, and the text output is
  // cleared.
  EXPECT_FALSE(SockInetNtop("12345", text));
  EXPECT_EQ(text, "");
}

// Names match without regard to case, and for saf_Unspec the IPv4 address is listed before the
// IPv6 one.
TEST(UnixSocketNames, ResolveNameToIPsTable) {
  const struct {
    std::string name;
    TSockAddrFamily family;
    std::vector<std::string> expected;
  } rows[] = {
      {"LOCALHOST", saf_Unspec, {"127.0.0.1", "::1"}},
      {"LocalHost", saf_IPv4, {"127.0.0.1"}},
      {"localhost", saf_IPv6, {"::1"}},
      {"10.1.2.3", saf_IPv4, {"10.1.2.3"}},
      {"10.1.2.3", saf_Unspec, {"10.1.2.3"}},
      {"2001:DB8::1", saf_IPv6, {"2001:db8::1"}},
      {"::", saf_IPv6, {"127.0.0.1"}},  // the all-zero address is left out; an empty list
      {kUnresolvable, saf_Unspec, {"127.0.0.1"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Pre-filled, so each row must end with exactly the expected entries and "old" must be gone.
    std::vector<std::string> list = {"old"};
    ResolveNameToIPs(r.name, r.family, sst_Stream, spr_Default, list);
    EXPECT_EQ(list, r.expected);
  }
}

TEST(UnixSocketNames, PortNumbers) {
  // Numeric texts are read directly in 0..65535; unknown service names and the empty text give 0.
  EXPECT_EQ(ResolvePortNumber("10022", saf_Unspec, sst_Stream, spr_Default), 10022);
  EXPECT_EQ(ResolvePortNumber("0", saf_Unspec, sst_Stream, spr_Default), 0);
  EXPECT_EQ(ResolvePortNumber("65535", saf_IPv4, sst_Stream, spr_Default), 65535);
  // Beyond the port range: no port (the resolver itself would wrap 99999 to 34463).
  EXPECT_EQ(ResolvePortNumber("99999", saf_Unspec, sst_Stream, spr_Default), 0);
  EXPECT_EQ(ResolvePortNumber("http", saf_IPv4, sst_Stream, spr_TCP), 80);
  EXPECT_EQ(ResolvePortNumber("http", saf_IPv6, sst_Stream, spr_Default), 80);
  EXPECT_EQ(ResolvePortNumber("no-such-service-here", saf_Unspec, sst_Stream, spr_Default), 0);
  EXPECT_EQ(ResolvePortNumber("", saf_Unspec, sst_Stream, spr_Default), 0);
}

TEST(UnixSocketNames, HostEntryAndNodeName) {
  // ResolveHost returns null when resolution fails; Addresses holds IPv4 values in network order,
  // hence the comparison with htonl.
  std::unique_ptr<TKWAHostEntry> e = ResolveHost("localhost");
  ASSERT_NE(e, nullptr);
  bool loopback = false;
  for (uint32_t a : e->Addresses) loopback = loopback || a == htonl(INADDR_LOOPBACK);
  EXPECT_TRUE(loopback);
  EXPECT_EQ(ResolveHost(kUnresolvable), nullptr);
  char name[256] = {};
  // The buffer is zeroed and one byte is kept back, so the name is always terminated.
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  EXPECT_EQ(LocalHostName(), name);
  EXPECT_TRUE(LoadSocketLibrary());
  EXPECT_TRUE(UnloadSocketLibrary());
  TSockStartupRecord r;
  // SockStartup echoes the requested version and fills in fixed limits.
  EXPECT_EQ(SockStartup(0x0202, r), 0);
  EXPECT_EQ(r.Version, 0x0202);
  EXPECT_EQ(r.MaxSockets, 32768);
  EXPECT_EQ(r.MaxUdpDatagram, 8192);
  EXPECT_EQ(SockCleanup(), 0);
  // The byte-order helpers must agree with the system's htons and htonl.
  EXPECT_EQ(SockHtoNS(0x1234), htons(0x1234));
  EXPECT_EQ(SockNtoHL(SockHtoNL(0x12345678)), 0x12345678u);
  EXPECT_EQ(SockNtoHS(htons(10022)), 10022);
}

// ---- Socket calls ---------------------------------------------------------------------------

TEST(UnixSocketCalls, ConnectAcceptAndAddresses) {
  TcpPair p;
  ASSERT_GE(p.client, 0);
  // strerror shows why accept failed.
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
  // The client's own port is the port the server sees as its peer, both through getpeername and
  // through accept's output.
  EXPECT_EQ(SinPort(local), SinPort(peer));
  EXPECT_EQ(SinPort(p.peer), SinPort(local));
  EXPECT_EQ(SinAddrToText(p.peer), "127.0.0.1");
  // With false, an IPv4 peer gives its 4-byte form.
  EXPECT_EQ(SinAddrBytes(p.peer, false), std::string("\x7F\x00\x00\x01", 4));

  ASSERT_EQ(SockSend(p.client, "hello", 5, 0), 5);
  pollfd pf{p.server, POLLIN, 0};
  // Waits up to 2000 ms for the bytes to arrive; without it the waiting count could still be 0.
  ASSERT_EQ(poll(&pf, 1, 2000), 1);
  int32_t waiting = -1;
  // sio_BytesWaiting reports the unread byte count without consuming it, so the receive below
  // still gets all 5 bytes.
  ASSERT_EQ(SockIoctl(p.server, sio_BytesWaiting, waiting), 0);
  EXPECT_EQ(waiting, 5);
  char buf[16] = {};
  EXPECT_EQ(SockRecv(p.server, buf, sizeof(buf), 0), 5);
  EXPECT_STREQ(buf, "hello");

  int32_t value = 0;
  ASSERT_EQ(SockSetOpt(p.client, sol_TCP, son_TcpNoDelay, 1), 0);
  ASSERT_EQ(SockGetOpt(p.client, sol_TCP, son_TcpNoDelay, value), 0);
  // Only non-zero is checked, since the system may report any non-zero value for a set flag.
  EXPECT_NE(value, 0);

  // Ends only the client's sending side; the server's next receive returns 0, meaning end of
  // stream. The poll waits until that end is readable.
  ASSERT_EQ(SockShutdown(p.client, ssm_Send), 0);
  ASSERT_EQ(poll(&pf, 1, 2000), 1);
  EXPECT_EQ(SockRecv(p.server, buf, sizeof(buf), 0), 0);
}

// An IPv6 listener with V6ONLY off also takes IPv4 connections; the peer arrives as an IPv4-mapped
// IPv6 address.
TEST(UnixSocketCalls, DualStackListenerGivesIPv4BytesOfAMappedPeer) {
  TSocket l = SockCreate(saf_IPv6, sst_Stream, spr_Default);
  if (l < 0) GTEST_SKIP() << "no IPv6";
  // Must happen before bind, since the option decides which connections the bound socket takes.
  ASSERT_EQ(SockSetOpt(l, sol_IPv6, son_Ip6Only, 0), 0);
  if (SockBind(l, V6("::", 0)) != 0 || SockListen(l, 4) != 0) {
    close(l);
    GTEST_SKIP() << "cannot bind ::";
  }
  TVarSin la{};
  ASSERT_EQ(SockGetSockName(l, la), 0);
  TSocket c = SockCreate(saf_IPv4, sst_Stream, spr_Default);
  ASSERT_EQ(SockConnect(c, V4("127.0.0.1", SinPort(la))), 0);
  TVarSin peer{};
  TSocket s = SockAccept(l, peer);
  ASSERT_GE(s, 0);
  EXPECT_EQ(SinFamily(peer), saf_IPv6);
  EXPECT_EQ(SinAddrToText(peer), "127.0.0.1");
  // With false, a mapped peer gives its 4 IPv4 bytes; true keeps the 16-byte mapped form.
  EXPECT_EQ(SinAddrBytes(peer, false).size(), 4u);
  EXPECT_EQ(SinAddrBytes(peer, true).size(), 16u);
  close(s);
  close(c);
  close(l);
}

TEST(UnixSocketCalls, IPv6LoopbackWhenAvailable) {
  Listener l(saf_IPv6);
  if (l.fd < 0) GTEST_SKIP() << "no IPv6 loopback";
  TVarSin a{};
  // The port goes in as text, built from the port the listener was given.
  ASSERT_EQ(FillSockAddr(a, "::1", std::to_string(l.port), saf_IPv6, false, sst_Stream, spr_TCP),
            0);
  TSocket c = SockCreate(saf_IPv6, sst_Stream, spr_TCP);
  ASSERT_EQ(SockConnect(c, a), 0);
  TVarSin peer{};
  TSocket s = SockAccept(l.fd, peer);
  ASSERT_GE(s, 0);
  EXPECT_EQ(SinAddrToText(peer), "::1");
  // A native IPv6 peer gives 16 bytes even with false, unlike the mapped peer above.
  EXPECT_EQ(SinAddrBytes(peer, false).size(), 16u);
  close(s);
  close(c);
}

// A UDP socket sends a datagram to its own bound address, then select and recvfrom must both see
// it.
TEST(UnixSocketCalls, DatagramsAndSelect) {
  TSocket u = SockCreate(saf_IPv4, sst_Dgram, spr_UDP);
  ASSERT_GE(u, 0);
  ASSERT_EQ(SockBind(u, V4("127.0.0.1", 0)), 0);
  TVarSin self{};
  ASSERT_EQ(SockGetSockName(u, self), 0);
  ASSERT_EQ(SockSendTo(u, "dgram", 5, 0, self), 5);
  TFDSet set;
  FdSetClear(set);
  FdSetAdd(u, set);
  timeval tv{2, 0};
  // nfds is u + 1 and the wait is at most 2 s; one ready descriptor is reported, and the set keeps
  // only u.
  ASSERT_EQ(SockSelect(u + 1, &set, nullptr, nullptr, &tv), 1);
  EXPECT_TRUE(FD_ISSET(u, &set));
  FdSetClear(set);
  EXPECT_FALSE(FD_ISSET(u, &set));
  char buf[16] = {};
  TVarSin from{};
  EXPECT_EQ(SockRecvFrom(u, buf, sizeof(buf), 0, from), 5);
  EXPECT_STREQ(buf, "dgram");
  // The sender is the socket itself, so the source port equals the bound port.
  EXPECT_EQ(SinPort(from), SinPort(self));
  close(u);
}

// SockPoll returns the number of ready handles and puts the readiness bits in ready.
TEST(UnixSocketCalls, PollReportsReadinessTimeOutAndBadHandles) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  int ready = -1;
  // A zero timeout returns at once: nothing to read gives 0 and ready 0, while an empty send
  // buffer is writable straight away.
  EXPECT_EQ(SockPoll(sv[0], kSockPollRead, 0, ready), 0);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(SockPoll(sv[0], kSockPollWrite, 0, ready), 1);
  EXPECT_EQ(ready, kSockPollWrite);
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  // Once a byte is written, both bits are reported together.
  EXPECT_EQ(SockPoll(sv[0], kSockPollRead | kSockPollWrite, 1000, ready), 1);
  EXPECT_EQ(ready, kSockPollRead | kSockPollWrite);
  close(sv[1]);
  close(sv[0]);
  // A closed descriptor gives -1, with EBADF through SockLastError.
  EXPECT_EQ(SockPoll(sv[0], kSockPollRead, 0, ready), -1);
  EXPECT_EQ(SockLastError(), EBADF);
  // Descriptor numbers beyond select's set size are waited on all the same.
  const int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Duplicates the descriptor to a number at least FD_SETSIZE + 10; /dev/null is always readable,
  // so SockPoll must report it ready.
  const int high = fcntl(nul, F_DUPFD_CLOEXEC, FD_SETSIZE + 10);
  close(nul);
  // The duplication can fail under a low descriptor limit; the rest of the check is then skipped.
  if (high >= 0) {
    EXPECT_EQ(SockPoll(high, kSockPollRead, 0, ready), 1);
    TFDSet set;
    FdSetClear(set);
    FdSetAdd(high, set);  // ignored rather than written beyond the set
    close(high);
  }
}

// ---- The library's names in the system's terms ------------------------------------------------

// Each option set by the library's name arrives at the system's option, read back by its system
// name; SockGetOpt reads the same value.
TEST(UnixSocketNameMapping, OptionsReachTheSystemsOptions) {
  // The multicast options are refused on a stream socket; they are tried on a datagram socket.
  const struct {
    // Each row pairs the library's level and option with the system's level and name, plus a value
    // to set.
    const char* name;
    TSockAddrFamily family;
    TSockType type;
    TSockOptLevel level;
    TSockOptName option;
    int sysLevel;
    int sysName;
    int32_t value;
  } rows[] = {
      {"reuse", saf_IPv4, sst_Stream, sol_Socket, son_ReuseAddr, SOL_SOCKET, SO_REUSEADDR, 1},
      {"broadcast", saf_IPv4, sst_Dgram, sol_Socket, son_Broadcast, SOL_SOCKET, SO_BROADCAST, 1},
      {"no delay", saf_IPv4, sst_Stream, sol_TCP, son_TcpNoDelay, IPPROTO_TCP, TCP_NODELAY, 1},
      {"ttl", saf_IPv4, sst_Stream, sol_IPv4, son_IpTTL, IPPROTO_IP, IP_TTL, 33},
      {"tos", saf_IPv4, sst_Stream, sol_IPv4, son_IpTOS, IPPROTO_IP, IP_TOS, 0x10},
      {"multicast ttl", saf_IPv4, sst_Dgram, sol_IPv4, son_IpMulticastTTL, IPPROTO_IP,
       IP_MULTICAST_TTL, 5},
      {"multicast loop", saf_IPv4, sst_Dgram, sol_IPv4, son_IpMulticastLoop, IPPROTO_IP,
       IP_MULTICAST_LOOP, 0},
      {"hops", saf_IPv6, sst_Stream, sol_IPv6, son_Ip6UnicastHops, IPPROTO_IPV6,
       IPV6_UNICAST_HOPS, 40},
      {"multicast hops", saf_IPv6, sst_Dgram, sol_IPv6, son_Ip6MulticastHops, IPPROTO_IPV6,
       IPV6_MULTICAST_HOPS, 6},
      {"multicast loop 6", saf_IPv6, sst_Dgram, sol_IPv6, son_Ip6MulticastLoop, IPPROTO_IPV6,
       IPV6_MULTICAST_LOOP, 0},
      {"v6 only", saf_IPv6, sst_Stream, sol_IPv6, son_Ip6Only, IPPROTO_IPV6, IPV6_V6ONLY, 1},
      {"traffic class", saf_IPv6, sst_Stream, sol_IPv6, son_Ip6TrafficClass, IPPROTO_IPV6,
       IPV6_TCLASS, 0x20},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const TSocket s = SockCreate(r.family, r.type, spr_Default);
    // Creating an IPv6 socket fails where there is no IPv6, and those rows are skipped.
    if (s < 0 && r.family == saf_IPv6) continue;  // no IPv6 here
    ASSERT_GE(s, 0);
    // Start from a value other than the one set, so that the set value is seen arriving.
    const int other = r.value == 1 ? 0 : 1;
    ASSERT_EQ(setsockopt(s, r.sysLevel, r.sysName, &other, sizeof(other)), 0);
    ASSERT_EQ(SockSetOpt(s, r.level, r.option, r.value), 0) << std::strerror(errno);
    int sys = -1;
    socklen_t len = sizeof(sys);
    ASSERT_EQ(getsockopt(s, r.sysLevel, r.sysName, &sys, &len), 0);
    // The system must hold exactly the value that was set, so the library passes it through
    // unchanged.
    EXPECT_EQ(sys, r.value);
    int32_t got = -1;
    ASSERT_EQ(SockGetOpt(s, r.level, r.option, got), 0);
    EXPECT_EQ(got, r.value);
    close(s);
  }
}

TEST(UnixSocketNameMapping, BufferTimeoutLingerAndPendingErrorOptions) {
  const TSocket s = SockCreate(saf_IPv4, sst_Stream, spr_TCP);
  ASSERT_GE(s, 0);
  // Buffer sizes: the system's own value (Linux doubles what it is asked for).
  for (const auto& [option, sysName] : {std::pair{son_RecvBuffer, SO_RCVBUF},
                                        std::pair{son_SendBuffer, SO_SNDBUF}}) {
    // SockGetOpt must return what the system holds, not the 65536 that was asked for.
    ASSERT_EQ(SockSetOpt(s, sol_Socket, option, 65536), 0);
    int sys = 0;
    socklen_t len = sizeof(sys);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, sysName, &sys, &len), 0);
    EXPECT_GE(sys, 65536);
    int32_t got = 0;
    ASSERT_EQ(SockGetOpt(s, sol_Socket, option, got), 0);
    EXPECT_EQ(got, sys);
  }
  // Time-outs in ms become the system's seconds and microseconds; a negative one is none.
  for (const auto& [option, sysName] : {std::pair{son_RecvTimeout, SO_RCVTIMEO},
                                        std::pair{son_SendTimeout, SO_SNDTIMEO}}) {
    // 2500 ms becomes 2 s and 500000 µs, and SockGetOpt turns it back into 2500.
    ASSERT_EQ(SockSetOpt(s, sol_Socket, option, 2500), 0);
    timeval t{};
    socklen_t len = sizeof(t);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, sysName, &t, &len), 0);
    EXPECT_EQ(t.tv_sec, 2);
    EXPECT_EQ(t.tv_usec, 500000);
    int32_t got = 0;
    ASSERT_EQ(SockGetOpt(s, sol_Socket, option, got), 0);
    EXPECT_EQ(got, 2500);
    // A negative time-out is stored as zero, which the system reads as no time-out.
    ASSERT_EQ(SockSetOpt(s, sol_Socket, option, -5), 0);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, sysName, &t, &len), 0);
    EXPECT_EQ(t.tv_sec, 0);
    EXPECT_EQ(t.tv_usec, 0);
  }
  // The library's flag and seconds reach l_onoff and l_linger.
  ASSERT_EQ(SockSetLinger(s, true, 7), 0);
  linger l{};
  socklen_t len = sizeof(l);
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &len), 0);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 7);
  ASSERT_EQ(SockSetLinger(s, false, 0), 0);
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &len), 0);
  EXPECT_EQ(l.l_onoff, 0);
  int32_t pending = -1;
  // son_Error reads the pending error, which is 0 on a fresh socket.
  ASSERT_EQ(SockGetOpt(s, sol_Socket, son_Error, pending), 0);
  EXPECT_EQ(pending, 0);
  close(s);
}

TEST(UnixSocketNameMapping, NamesThatDoNotFitAreRefused) {
  const TSocket s = SockCreate(saf_IPv4, sst_Stream, spr_TCP);
  ASSERT_GE(s, 0);
  // An option asked for at another level than its own.
  errno = 0;
  // TcpNoDelay belongs to the TCP level, so asking for it at the IPv4 level is refused before
  // reaching the system.
  EXPECT_EQ(SockSetOpt(s, sol_IPv4, son_TcpNoDelay, 1), -1);
  EXPECT_EQ(SockLastError(), ENOPROTOOPT);
  int32_t v = 0;
  EXPECT_EQ(SockGetOpt(s, sol_TCP, son_ReuseAddr, v), -1);
  EXPECT_EQ(SockLastError(), ENOPROTOOPT);
  // Values outside the names.
  EXPECT_EQ(SockShutdown(s, static_cast<TSockShutdownMode>(7)), -1);
  EXPECT_EQ(SockLastError(), EINVAL);
  EXPECT_EQ(SockIoctl(s, static_cast<TSockIoctlRequest>(9), v), -1);
  EXPECT_EQ(SockLastError(), EINVAL);
  // A flag bit the library does not accept is refused with EINVAL.
  EXPECT_EQ(SockSend(s, "x", 1, 0x40), -1);
  EXPECT_EQ(SockLastError(), EINVAL);
  int count = -1;
  // SocketRecv returns the error number itself rather than -1, and reports a count of 0.
  EXPECT_EQ(SocketRecv(s, &v, 1, count, 0x40), EINVAL);
  EXPECT_EQ(count, 0);
  close(s);
  // saf_Other names no family: nothing is created.
  EXPECT_EQ(SockCreate(saf_Other, sst_Stream, spr_TCP), kInvalidSocket);
  EXPECT_EQ(SockLastError(), EINVAL);
}

// spr_Default picks the family's usual protocol: TCP for streams and UDP for datagrams.
TEST(UnixSocketNameMapping, FamiliesTypesAndProtocolsOfNewHandles) {
  const struct {
    TSockAddrFamily family;
    TSockType type;
    TSockProtocol protocol;
    int sysFamily;
    int sysType;
    int sysProtocol;
  } rows[] = {
      {saf_IPv4, sst_Stream, spr_TCP, AF_INET, SOCK_STREAM, IPPROTO_TCP},
      {saf_IPv4, sst_Stream, spr_Default, AF_INET, SOCK_STREAM, IPPROTO_TCP},
      {saf_IPv4, sst_Dgram, spr_UDP, AF_INET, SOCK_DGRAM, IPPROTO_UDP},
      {saf_IPv6, sst_Stream, spr_TCP, AF_INET6, SOCK_STREAM, IPPROTO_TCP},
      {saf_IPv6, sst_Dgram, spr_Default, AF_INET6, SOCK_DGRAM, IPPROTO_UDP},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.sysFamily) + " " + std::to_string(r.sysType));
    const TSocket s = SockCreate(r.family, r.type, r.protocol);
    if (s < 0 && r.family == saf_IPv6) continue;  // no IPv6 here
    ASSERT_GE(s, 0);
    int v = -1;
    socklen_t len = sizeof(v);
    // SO_DOMAIN, SO_TYPE and SO_PROTOCOL read back what the system really created; len keeps
    // sizeof(int) for every call.
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_DOMAIN, &v, &len), 0);
    EXPECT_EQ(v, r.sysFamily);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, &v, &len), 0);
    EXPECT_EQ(v, r.sysType);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_PROTOCOL, &v, &len), 0);
    EXPECT_EQ(v, r.sysProtocol);
    close(s);
  }
  // A type without protocol support fails as the system says (no type: the system's 0).
  EXPECT_EQ(SockCreate(saf_IPv4, sst_None, spr_Default), kInvalidSocket);
  // saf_Unspec gives no family to create, so the system fails with EAFNOSUPPORT.
  EXPECT_EQ(SockCreate(saf_Unspec, sst_Stream, spr_Default), kInvalidSocket);
  EXPECT_EQ(SockLastError(), EAFNOSUPPORT);
}

// Each shutdown mode ends the direction it names, seen from both ends of a connection.
TEST(UnixSocketNameMapping, ShutdownModesEndTheirDirection) {
  // ownReceiveEnds: this end's own receive returns 0. peerSeesTheEnd: the other end's receive
  // returns 0.
  const struct {
    TSockShutdownMode how;
    bool ownReceiveEnds;
    bool peerSeesTheEnd;
  } rows[] = {
      {ssm_Receive, true, false},
      {ssm_Send, false, true},
      {ssm_Both, true, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.how));
    int sv[2];
    // Non-blocking, so a receive with nothing to read returns -1 at once instead of hanging the
    // test.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(SockShutdown(sv[0], r.how), 0);
    char c;
    // A receive that has nothing to read either ends (0: no more data) or would block.
    EXPECT_EQ(SockRecv(sv[0], &c, 1, 0) == 0, r.ownReceiveEnds);
    EXPECT_EQ(SockRecv(sv[1], &c, 1, 0) == 0, r.peerSeesTheEnd);
    close(sv[0]);
    close(sv[1]);
  }
}

TEST(UnixSocketNameMapping, PeekLeavesTheBytesAndIoctlSwitchesNonBlocking) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ASSERT_EQ(write(sv[1], "ab", 2), 2);
  char buf[4] = {};
  int count = 0;
  // A peek reports status 0 and count 1 and leaves the bytes in the socket.
  EXPECT_EQ(SocketRecv(sv[0], buf, 1, count, kSockMsgPeek), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(SockRecv(sv[0], buf, 2, kSockMsgPeek), 2);
  // The real receive still gets both bytes, which shows the peeks consumed nothing.
  EXPECT_EQ(SockRecv(sv[0], buf, sizeof(buf), 0), 2);
  EXPECT_STREQ(buf, "ab");

  int32_t on = 1;
  // The value switches the descriptor's O_NONBLOCK flag, checked through fcntl.
  ASSERT_EQ(SockIoctl(sv[0], sio_NonBlocking, on), 0);
  EXPECT_TRUE(IsNonBlocking(sv[0]));
  // With no data, the now non-blocking receive fails with EAGAIN instead of blocking.
  EXPECT_EQ(SockRecv(sv[0], buf, 1, 0), -1);
  EXPECT_EQ(SockLastError(), EAGAIN);
  int32_t off = 0;
  ASSERT_EQ(SockIoctl(sv[0], sio_NonBlocking, off), 0);
  EXPECT_FALSE(IsNonBlocking(sv[0]));
  close(sv[0]);
  close(sv[1]);
}

// The error codes the library tests for are the codes of the errors it names, and the ones
// without an error number keep their own negative codes.
TEST(UnixSocketNameMapping, ErrorCodes) {
  // Pairs each constant and each named error with one expected code: system error numbers, or the
  // library's own negative codes.
  const struct {
    int constant;
    TSockError name;
    int expected;
  } rows[] = {
      {kSockErrWouldBlock, se_WouldBlock, EAGAIN},
      {kSockErrInProgress, se_InProgress, EINPROGRESS},
      {kSockErrInterrupted, se_Interrupted, EINTR},
      {kSockErrInvalid, se_Invalid, EINVAL},
      {kSockErrConnAborted, se_ConnAborted, ECONNABORTED},
      {kSockErrConnReset, se_ConnReset, ECONNRESET},
      {kSockErrNoBufs, se_NoBufs, ENOBUFS},
      {kSockErrTimedOut, se_TimedOut, ETIMEDOUT},
      {kSockErrConnRefused, se_ConnRefused, ECONNREFUSED},
      {kSockErrNetSubsystemUnusable, se_SysNotReady, -2},
      {kSockErrHostNotFound, se_HostNotFound, -7},
      {kSockErrNoRecovery, se_NoRecovery, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.expected);
    EXPECT_EQ(r.constant, r.expected);
    EXPECT_EQ(SockErrorCode(r.name), r.expected);
  }
  // Network errors of a pending connection that accept passes through, and others.
  for (int code : {ENETDOWN, EPROTO, ENOPROTOOPT, EHOSTDOWN, ENONET, EHOSTUNREACH, EOPNOTSUPP,
                   ENETUNREACH}) {
    // SockAcceptErrorIsPeerError returns true for each of these codes.
    EXPECT_TRUE(SockAcceptErrorIsPeerError(code)) << code;
  }
  // It returns false for these, including 0.
  for (int code : {0, EAGAIN, ECONNABORTED, EMFILE, ENFILE, ENOBUFS, EBADF, EINVAL}) {
    EXPECT_FALSE(SockAcceptErrorIsPeerError(code)) << code;
  }
}

// ---- Socket utilities -----------------------------------------------------------------------

TEST(UnixSocketUtilities, RecvNoDataDataAndPeerClosed) {
  // SocketRecv returns 0 with a count of 0 when nothing is waiting, so would-block is not an
  // error; the count says how much was read.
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
  // After the peer closes, end of stream comes back as ECONNRESET with a count of 0, not as a
  // plain count of 0.
  EXPECT_EQ(SocketRecv(sv[0], buf, sizeof(buf), count, 0), ECONNRESET);
  EXPECT_EQ(count, 0);
  close(sv[0]);
}

TEST(UnixSocketUtilities, RecvAfterAResetAndOnANonSocket) {
  TcpPair p;
  ASSERT_GE(p.server, 0);
  // Lingering on with a zero time makes close reset the connection instead of ending it normally.
  linger lg{1, 0};
  ASSERT_EQ(setsockopt(p.client, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)), 0);
  close(p.client);
  // Already closed above, so TcpPair's destructor must not close it again.
  p.client = kInvalidSocket;
  pollfd pf{p.server, POLLIN, 0};
  // Waits for the reset to reach the server before receiving.
  ASSERT_EQ(poll(&pf, 1, 2000), 1);
  char buf[8];
  int count = -1;
  EXPECT_EQ(SocketRecv(p.server, buf, sizeof(buf), count, 0), ECONNRESET);
  EXPECT_EQ(count, 0);

  int pipefd[2];
  ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  // A pipe is not a socket, so the receive gives ENOTSOCK and a count of 0.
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
  // The old disposition is saved and restored at the end of the test.
  sigaction(SIGPIPE, &dfl, &old);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  close(sv[1]);
  int count = -1;
  // SocketSend returns EPIPE with a count of 0, and no signal stops the program.
  EXPECT_EQ(SocketSend(sv[0], "abc", 3, count, 0), EPIPE);
  EXPECT_EQ(count, 0);
  // Cleared, so the EPIPE seen must come from this call.
  errno = 0;
  EXPECT_EQ(SockSend(sv[0], "abc", 3, 0), -1);
  EXPECT_EQ(SockLastError(), EPIPE);
  close(sv[0]);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(UnixSocketUtilities, SendCountsAndWouldBlock) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  // Chunks of 64 KiB fill the socket buffer in a few writes. The loop stops at the first send that
  // reports 0 bytes, which is how a full buffer is reported, and gives up after 1000 tries.
  std::vector<char> chunk(65536, 'x');
  int count = -1;
  ASSERT_EQ(SocketSend(sv[0], "abc", 3, count, 0), 0);
  EXPECT_EQ(count, 3);
  bool blocked = false;
  for (int i = 0; i < 1000 && !blocked; ++i) {
    // Each send returns status 0 whether it wrote part of the chunk or nothing at all; only the
    // count tells them apart.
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
    // The listener is closed at the end of this block, so the port it was given has nobody
    // listening.
    Listener l;
    ASSERT_GE(l.fd, 0);
    port = l.port;
  }
  TSocket c = SockCreate(saf_IPv4, sst_Stream, spr_Default);
  ASSERT_EQ(SetNonBlocking(c), 0);
  // A non-blocking loopback connect may fail at once with ECONNREFUSED or be left in progress. In
  // progress, the socket becomes writable with the error bit set.
  const int r = SockConnect(c, V4("127.0.0.1", port));
  if (r != 0) {
    const int e = SockLastError();
    ASSERT_TRUE(e == EINPROGRESS || e == ECONNREFUSED) << e;
    int ready = 0;
    ASSERT_EQ(SockPoll(c, kSockPollWrite, 2000, ready), 1);
    EXPECT_NE(ready & kSockPollError, 0);
  }
  int value = -1;
  // SocketGetError reads the pending error into value and returns 0 on success, or the error
  // number of the call itself, as ENOTSOCK shows for a pipe.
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
  TSocket s = SockCreate(saf_IPv4, sst_Stream, spr_Default);
  ASSERT_GE(s, 0);
  const TSocket saved = s;
  // Closes the socket and sets s to kInvalidSocket; calling it again on the reset handle returns
  // 0.
  EXPECT_EQ(SocketCloseAndReset(s), 0);
  EXPECT_EQ(s, kInvalidSocket);
  EXPECT_EQ(SocketCloseAndReset(s), 0);
  EXPECT_EQ(fcntl(saved, F_GETFD), -1);  // really closed
  // Closing an already closed descriptor returns EBADF.
  EXPECT_EQ(SocketClose(saved), EBADF);

  int pipefd[2];
  ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  EXPECT_FALSE(IsNonBlocking(pipefd[0]));
  // Only O_NONBLOCK is added; close-on-exec is still set afterwards.
  EXPECT_EQ(SetNonBlocking(pipefd[0]), 0);
  EXPECT_TRUE(IsNonBlocking(pipefd[0]));
  EXPECT_TRUE(IsCloseOnExec(pipefd[0]));  // the other flags are kept
  int fd = pipefd[0];
  // Closes the descriptor and sets fd to -1; a second call sees -1 and does nothing.
  CloseIfOpen(fd);
  EXPECT_EQ(fd, -1);
  CloseIfOpen(fd);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(fcntl(pipefd[0], F_GETFD), -1);
  close(pipefd[1]);
  // An invalid descriptor makes SetNonBlocking return EBADF, and makes SockClose return -1 with
  // EBADF through SockLastError.
  EXPECT_EQ(SetNonBlocking(-1), EBADF);
  EXPECT_EQ(SockClose(-1), -1);
  EXPECT_EQ(SockLastError(), EBADF);
}

TEST(UnixSocketUtilities, SystemTexts) {
  // Positive codes give the system's strerror text converted to UTF-16; SocketErrorMessageSys adds
  // "Socket error (N): " in front of it.
  EXPECT_EQ(SocketSysErrorText(ECONNREFUSED), Utf8ToU(std::strerror(ECONNREFUSED)));
  EXPECT_EQ(SocketErrorMessageSys(ECONNREFUSED),
            u"Socket error (" + Utf8ToU(std::to_string(ECONNREFUSED)) + u"): " +
                Utf8ToU(std::strerror(ECONNREFUSED)));
  // The library's own negative codes map to its own fixed texts.
  EXPECT_EQ(SocketSysErrorText(-7), u"Host not found");
  EXPECT_EQ(SocketSysErrorText(-6), u"Valid name, no data record of requested type");
  EXPECT_EQ(SocketSysErrorText(-2), u"Network subsystem is unusable");
}

}  // namespace
