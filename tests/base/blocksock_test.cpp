// The blocking TCP socket and the direct asynchronous connect, on loopback peers.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "base/blocksock.hpp"
#include "base/tick.hpp"
#include "base/waiter.hpp"
#include "support/waiter_owner.hpp"
#include "support/sockets.hpp"

using namespace blocksock_test;

namespace {

// Helpers turning UTF-8 text and port numbers into the socket's UTF-16 string type.
UStr U(const std::string& s) { return Utf8ToU(s); }
UStr PortU(int port) { return U(std::to_string(port)); }

// Records every status callback of a socket as its reason and UTF-8 text, in arrival order, for
// counting and lookup.
struct TStatusLog {
  std::vector<std::pair<THookSocketReason, std::string>> Events;
  void Attach(TBlockSocket& s) {
    // The hook captures this, so the log must live as long as the socket may report status.
    s.SetOnStatus([this](TBlockSocket&, THookSocketReason r, const UStr& v) {
      Events.emplace_back(r, UToUtf8(v));
    });
  }
  int Count(THookSocketReason r) const {
    int n = 0;
    for (const auto& e : Events) n += e.first == r ? 1 : 0;
    return n;
  }
  std::string Last(THookSocketReason r) const {
    for (auto it = Events.rbegin(); it != Events.rend(); ++it) {
      if (it->first == r) return it->second;
    }
    return "<none>";
  }
};

using testsupport::TWaiterOwner;

// A connected pair: our socket object and the peer's descriptor.
struct TPair {
  TTCPBlockSocket Sock;
  int Peer = -1;
  int Listen = -1;
  // Connects Sock to a fresh loopback listener and accepts the peer end; the tests check LastError
  // themselves rather than relying on the constructor.
  TPair() {
    int port = 0;
    Listen = ListenLoopback(port);
    Sock.SetConnectionTimeout(3000);
    Sock.Connect(u"127.0.0.1", PortU(port));
    // Peer stays -1 if accept fails; the destructor closes it only when valid, and tests that
    // close it early set it to -1 so it is not closed twice.
    Peer = accept4(Listen, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~TPair() {
    if (Peer >= 0) close(Peer);
    close(Listen);
  }
};

}  // namespace

// ---- Error texts ------------------------------------------------------------------------------

TEST(BlockSocketErrors, DescriptionsComeFromTheFixedTable) {
  // The table covers errno values, the negative internal codes and the small positive resolver
  // codes 2 and 3. Code 0 gives an empty text, and an unknown code of either sign gives "Other
  // socket error (n)".
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, ""},
      {EINTR, "Interrupted system call"},
      {EBADF, "Bad file descriptor"},
      {EACCES, "Permission denied"},
      {EFAULT, "Bad address"},
      {EINVAL, "Invalid argument"},
      {EMFILE, "Too many open files"},
      {EAGAIN, "Operation would block"},
      {EINPROGRESS, "Operation now in progress"},
      {EALREADY, "Operation already in progress"},
      {ENOTSOCK, "Socket operation on nonsocket"},
      {EDESTADDRREQ, "Destination address required"},
      {EMSGSIZE, "Message too long"},
      {EPROTOTYPE, "Protocol wrong type for Socket"},
      {ENOPROTOOPT, "Protocol not available"},
      {EPROTONOSUPPORT, "Protocol not supported"},
      {ESOCKTNOSUPPORT, "Socket not supported"},
      {EOPNOTSUPP, "Operation not supported on Socket"},
      {EPFNOSUPPORT, "Protocol family not supported"},
      {EAFNOSUPPORT, "Address family not supported"},
      {EADDRINUSE, "Address already in use"},
      {EADDRNOTAVAIL, "Can't assign requested address"},
      {ENETDOWN, "Network is down"},
      {ENETUNREACH, "Network is unreachable"},
      {ENETRESET, "Network dropped connection on reset"},
      {ECONNABORTED, "Software caused connection abort"},
      {ECONNRESET, "Connection reset by peer"},
      {ENOBUFS, "No Buffer space available"},
      {EISCONN, "Socket is already connected"},
      {ENOTCONN, "Socket is not connected"},
      {ESHUTDOWN, "Can't send after Socket shutdown"},
      {ETOOMANYREFS, "Too many references:can't splice"},
      {ETIMEDOUT, "Connection timed out"},
      {ECONNREFUSED, "Connection refused"},
      {ELOOP, "Too many levels of symbolic links"},
      {ENAMETOOLONG, "File name is too long"},
      {EHOSTDOWN, "Host is down"},
      {EHOSTUNREACH, "No route to host"},
      {ENOTEMPTY, "Directory is not empty"},
      {-1, "Too many processes"},
      {EUSERS, "Too many users"},
      {EDQUOT, "Disk quota exceeded"},
      {ESTALE, "Stale NFS file handle"},
      {EREMOTE, "Too many levels of remote in path"},
      {-2, "Network subsystem is unusable"},
      {-3, "Winsock DLL cannot support this application"},
      {-4, "Winsock not initialized"},
      {-5, "Disconnect"},
      {-7, "Host not found"},
      {2, "Non authoritative - host not found"},
      {3, "Non recoverable error"},
      {-6, "Valid name, no data record of requested type"},
      {12345, "Other socket error (12345)"},
      {-12345, "Other socket error (-12345)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UToUtf8(TBlockSocket::GetErrorDesc(c.code)), c.text) << c.code;
  }
}

TEST(BlockSocketErrors, UnresolvableNameGivesHostNotFoundWithItsOwnMessage) {
  TTCPBlockSocket s;
  s.SetRaiseExcept(false);
  TStatusLog log;
  log.Attach(s);
  // A label longer than 63 bytes is refused by the resolver library without any query.
  const std::string host = std::string(70, 'x') + ".invalid";
  s.Connect(U(host), u"5000");
  // With exceptions off the failure is only recorded: code -7, a status hook text prefixed with
  // "Socket error: ", and no handle left open.
  EXPECT_EQ(s.LastError(), -7);
  EXPECT_EQ(UToUtf8(s.LastErrorDesc()), "Host not found");
  EXPECT_EQ(log.Last(HR_Error), "Socket error: Host not found");
  EXPECT_EQ(s.Socket(), kInvalidSocket);
}

TEST(BlockSocketErrors, FailedConnectRaisesSockErrorWithCodeAndMessage) {
  TTCPBlockSocket s;
  s.SetConnectionTimeout(3000);
  // Nothing listens on this port, so the loopback connect is refused at once.
  const int port = FreePort();
  // RaiseExcept is left unchanged here, so the failure arrives as an ESockError whose text is
  // "Socket error (code): " followed by strerror.
  try {
    s.Connect(u"127.0.0.1", PortU(port));
    FAIL() << "no exception";
  } catch (const ESockError& e) {
    EXPECT_EQ(e.FErrorCode, ECONNREFUSED);
    EXPECT_EQ(std::string(e.what()),
              "Socket error (" + std::to_string(ECONNREFUSED) + "): " + strerror(ECONNREFUSED));
    EXPECT_EQ(UToUtf8(e.FErrorMessage), strerror(ECONNREFUSED));
  }
}

// ---- Connect ----------------------------------------------------------------------------------

TEST(BlockSocketConnect, RefusedKeepsTheModeItHadBefore) {
  // Whether the socket was blocking or non-blocking before Connect, after a refusal both the
  // object's flag and O_NONBLOCK on the descriptor still show that setting, and the handle stays
  // open.
  for (bool nonBlocking : {false, true}) {
    TTCPBlockSocket s;
    s.SetRaiseExcept(false);
    s.SetConnectionTimeout(3000);
    s.SetNonBlockMode(nonBlocking);
    s.Connect(u"127.0.0.1", PortU(FreePort()));
    EXPECT_EQ(s.LastError(), ECONNREFUSED) << nonBlocking;
    EXPECT_EQ(UToUtf8(s.LastErrorDesc()), "Connection refused");
    EXPECT_EQ(s.NonBlockMode(), nonBlocking);
    ASSERT_NE(s.Socket(), kInvalidSocket);
    EXPECT_EQ((fcntl(s.Socket(), F_GETFL) & O_NONBLOCK) != 0, nonBlocking);
  }
}

TEST(BlockSocketConnect, TimesOutWithinItsBoundAndRestoresTheMode) {
  // The full-backlog listener never completes the handshake, so Connect runs out its 1000 ms; the
  // 900 and 3000 bounds allow for timer slack.
  TFullBacklogListener full;
  TTCPBlockSocket s;
  s.SetRaiseExcept(false);
  s.SetConnectionTimeout(1000);
  const int64_t t0 = NowMs();
  s.Connect(u"127.0.0.1", PortU(full.Port()));
  const int64_t took = NowMs() - t0;
  EXPECT_EQ(s.LastError(), ETIMEDOUT);
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 3000);
  EXPECT_FALSE(s.NonBlockMode());
  EXPECT_EQ(fcntl(s.Socket(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(BlockSocketConnect, ReportsResolvingCreationAndConnect) {
  TEchoServer echo;
  TTCPBlockSocket s;
  TStatusLog log;
  log.Attach(s);
  s.SetConnectionTimeout(3000);
  const std::string target = "127.0.0.1:" + std::to_string(echo.Port());
  s.Connect(u"127.0.0.1", PortU(echo.Port()));
  ASSERT_EQ(s.LastError(), 0);
  // The first three events are the start and end of resolving, both with "ip:port", then socket
  // creation naming the family. The connect event comes last, and others may lie between.
  ASSERT_GE(log.Events.size(), 4u);
  EXPECT_EQ(log.Events[0], std::make_pair(HR_ResolvingBegin, target));
  EXPECT_EQ(log.Events[1], std::make_pair(HR_ResolvingEnd, target));
  EXPECT_EQ(log.Events[2], std::make_pair(HR_SocketCreate, std::string("IPv4")));
  EXPECT_EQ(log.Events.back(), std::make_pair(HR_Connect, target));
  EXPECT_EQ(UToUtf8(s.GetRemoteSinIP()), "127.0.0.1");
  EXPECT_EQ(s.GetRemoteSinPort(), echo.Port());
  EXPECT_EQ(UToUtf8(s.GetLocalSinIP()), "127.0.0.1");
  EXPECT_NE(s.GetLocalSinPort(), 0);
}

// Options set before a handle exists are queued, one entry per call, so five calls give five
// entries, both SetLinger calls included. Connect applies them in order and empties the queue, so
// the later SetLinger(false) is the one left on the handle.
TEST(BlockSocketConnect, QueuedOptionsApplyInOrderWhenTheHandleIsCreated) {
  TEchoServer echo;
  TTCPBlockSocket s;
  s.SetNonBlockMode(true);
  s.SetTcpNoDelay(true);
  s.Reuse(true);
  s.SetLinger(true, 2500);
  s.SetLinger(false, 0);  // the later setting wins
  EXPECT_EQ(s.DelayedOptions().size(), 5u);
  EXPECT_EQ(s.Socket(), kInvalidSocket);
  s.SetConnectionTimeout(3000);
  s.Connect(u"127.0.0.1", PortU(echo.Port()));
  ASSERT_EQ(s.LastError(), 0);
  EXPECT_TRUE(s.DelayedOptions().empty());
  EXPECT_TRUE(s.NonBlockMode());
  EXPECT_TRUE(s.TcpNoDelay());
  EXPECT_NE(fcntl(s.Socket(), F_GETFL) & O_NONBLOCK, 0);
  int v = 0;
  socklen_t len = sizeof(v);
  getsockopt(s.Socket(), IPPROTO_TCP, TCP_NODELAY, &v, &len);
  EXPECT_NE(v, 0);
  getsockopt(s.Socket(), SOL_SOCKET, SO_REUSEADDR, &v, &len);
  EXPECT_NE(v, 0);
  linger l{};
  len = sizeof(l);
  getsockopt(s.Socket(), SOL_SOCKET, SO_LINGER, &l, &len);
  EXPECT_EQ(l.l_onoff, 0);
  // With a handle an option applies at once.
  s.SetLinger(true, 2500);
  getsockopt(s.Socket(), SOL_SOCKET, SO_LINGER, &l, &len);
  EXPECT_EQ(l.l_onoff, 1);
  // SO_LINGER's time is in seconds, so the 2500 ms asked for reads back as 2.
  EXPECT_EQ(l.l_linger, 2);
}

// Binding to the IPv4 or IPv6 any-address with port 0 before a handle exists creates nothing and
// reports no error.
TEST(BlockSocketConnect, BindToAnyWithoutHandleDoesNothing) {
  for (const char16_t* ip : {u"0.0.0.0", u"::0"}) {
    TTCPBlockSocket s;
    s.Bind(ip, u"0");
    EXPECT_EQ(s.Socket(), kInvalidSocket);
    EXPECT_EQ(s.LastError(), 0);
    EXPECT_FALSE(s.Binded());
  }
}

TEST(BlockSocketConnect, ListenAcceptAndAdoptAHandle) {
  TTCPBlockSocket server;
  TStatusLog log;
  log.Attach(server);
  server.Bind(u"127.0.0.1", u"0");
  server.Listen();
  ASSERT_EQ(server.LastError(), 0);
  EXPECT_TRUE(server.Binded());
  // Port 0 lets the system choose; the chosen port is read back from the local address.
  const int port = server.GetLocalSinPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(log.Count(HR_Listen), 1);

  TTCPBlockSocket client;
  client.SetConnectionTimeout(3000);
  client.Connect(u"127.0.0.1", PortU(port));
  // Accept returns the new descriptor and records the peer's address in the listening object, so
  // its remote port equals the client's local port.
  const TSocket h = server.Accept();
  ASSERT_NE(h, kInvalidSocket);
  EXPECT_EQ(server.GetRemoteSinPort(), client.GetLocalSinPort());

  TTCPBlockSocket accepted;
  // SetSocket adopts the accepted descriptor so it can be read through the object's buffered
  // receive.
  accepted.SetSocket(h);
  EXPECT_EQ(accepted.GetRemoteSinPort(), client.GetLocalSinPort());
  EXPECT_EQ(accepted.GetLocalSinPort(), port);
  client.SendString("ping");
  EXPECT_EQ(accepted.RecvBufferStr(4, 2000), "ping");
}

TEST(BlockSocketConnect, ClosingRestoresTheFamilyAndForgetsQueuedOptions) {
  TPair p;
  ASSERT_EQ(p.Sock.LastError(), 0);
  EXPECT_EQ(p.Sock.Family(), SF_IP4);
  ASSERT_TRUE(SendAll(p.Peer, "unread data"));
  // Unread data waits in Sock's receive queue; the pause lets it arrive before the close.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int64_t t0 = NowMs();
  p.Sock.CloseSocket();
  // Closing with unread data must return within 500 ms, and it resets the family to SF_Any.
  EXPECT_LT(NowMs() - t0, 500);
  EXPECT_EQ(p.Sock.Socket(), kInvalidSocket);
  EXPECT_EQ(p.Sock.LastError(), 0);
  EXPECT_EQ(p.Sock.Family(), SF_Any);
  // Without a handle the option is queued again; AbortSocket then drops the queue.
  p.Sock.SetTcpNoDelay(true);
  EXPECT_EQ(p.Sock.DelayedOptions().size(), 1u);
  p.Sock.AbortSocket();
  EXPECT_TRUE(p.Sock.DelayedOptions().empty());
}

TEST(BlockSocketConnect, IPv6Loopback) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Without an IPv6 loopback on the host the test is skipped instead of failed.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0) {
    if (fd >= 0) close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  socklen_t len = sizeof(a);
  // getsockname gives the port the system chose for the bound listener.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  TTCPBlockSocket s;
  TStatusLog log;
  log.Attach(s);
  s.SetConnectionTimeout(3000);
  s.Connect(u"::1", PortU(ntohs(a.sin6_port)));
  EXPECT_EQ(s.LastError(), 0);
  EXPECT_TRUE(s.IP6used());
  EXPECT_EQ(log.Last(HR_SocketCreate), "IPv6");
  EXPECT_EQ(UToUtf8(s.GetRemoteSinIP()), "::1");
  close(fd);
}

// ---- Send and receive -------------------------------------------------------------------------

TEST(BlockSocketData, PeerCloseGivesConnectionReset) {
  TPair p;
  p.Sock.SetRaiseExcept(false);
  // After the peer closes, the next read returns 0 bytes and reports the end of stream as
  // ECONNRESET.
  close(p.Peer);
  p.Peer = -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  char buf[16];
  EXPECT_EQ(p.Sock.RecvBuffer(buf, sizeof(buf)), 0);
  EXPECT_EQ(p.Sock.LastError(), ECONNRESET);
  EXPECT_EQ(UToUtf8(p.Sock.LastErrorDesc()), "Connection reset by peer");
}

TEST(BlockSocketData, ReadsAtEndOfStreamEndAtOnce) {
  // The peer has closed: every buffered read ends at once with the reset code, without waiting
  // for its time-out and without turning in a loop of waits.
  for (bool withWaiter : {false, true}) {
    TTCPBlockSocket s;
    TWaiterOwner owner;
    // Runs once without a waiter and once with one attached, since reads may wait through either
    // path.
    if (withWaiter) owner.Attach(s);
    s.SetRaiseExcept(false);
    int port = 0;
    const int l = ListenLoopback(port);
    s.SetConnectionTimeout(3000);
    s.Connect(u"127.0.0.1", PortU(port));
    ASSERT_EQ(s.LastError(), 0);
    const int peer = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    SendAll(peer, "partial");
    close(peer);
    close(l);
    TStatusLog log;
    // The log is attached only after connect, so it counts just the four reads below; at most four
    // CanRead events means no read looped over repeated waits.
    log.Attach(s);
    const int64_t t0 = NowMs();
    EXPECT_EQ(s.RecvString(5000), "");
    EXPECT_EQ(s.LastError(), ECONNRESET);
    EXPECT_EQ(s.RecvBufferStr(100, 5000), "");
    EXPECT_EQ(s.LastError(), ECONNRESET);
    EXPECT_EQ(s.RecvPacket(5000), "partial");  // what arrived before the end is kept
    EXPECT_EQ(s.RecvPacket(5000), "");
    EXPECT_EQ(s.LastError(), ECONNRESET);
    EXPECT_LT(NowMs() - t0, 1000) << withWaiter;
    EXPECT_LE(log.Count(HR_CanRead), 4) << withWaiter;
  }
}

TEST(BlockSocketData, LineAndBlockReadsKeepTheRestBuffered) {
  TPair p;
  ASSERT_TRUE(SendAll(p.Peer, "abc\r\ndef\nxy"));
  // RecvString stops at CR LF and drops the ending; what followed stays in LineBuffer for the next
  // read.
  EXPECT_EQ(p.Sock.RecvString(2000), "abc");
  EXPECT_EQ(p.Sock.LineBuffer(), "def\nxy");
  // RecvTerminated ends at the terminator given, here a bare LF.
  EXPECT_EQ(p.Sock.RecvTerminated(2000, "\n"), "def");
  EXPECT_EQ(p.Sock.LineBuffer(), "xy");
  // Four bytes from the buffer and a second packet.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SendAll(p.Peer, "zw!");
  });
  // Two bytes come from the buffer and two from the packet sent 100 ms later, so the read must
  // wait in between.
  EXPECT_EQ(p.Sock.RecvBufferStr(4, 2000), "xyzw");
  later.join();
  EXPECT_EQ(p.Sock.RecvByte(2000), '!');
  EXPECT_EQ(p.Sock.LastError(), 0);
  char buf[3];
  ASSERT_TRUE(SendAll(p.Peer, "123"));
  // RecvBufferEx fills the caller's buffer and returns the byte count.
  EXPECT_EQ(p.Sock.RecvBufferEx(buf, 3, 2000), 3);
  EXPECT_EQ(std::string(buf, 3), "123");
}

TEST(BlockSocketData, MaxLineLengthEndsAnOverlongLine) {
  TPair p;
  p.Sock.SetRaiseExcept(false);
  // With the limit at 8, the 16 bytes after "short\r\n" have no line ending within the limit, so
  // the second read returns empty with ENOBUFS.
  p.Sock.SetMaxLineLength(8);
  ASSERT_TRUE(SendAll(p.Peer, "short\r\n0123456789abcdef"));
  EXPECT_EQ(p.Sock.RecvString(2000), "short");
  EXPECT_EQ(p.Sock.RecvString(2000), "");
  EXPECT_EQ(p.Sock.LastError(), ENOBUFS);
}

TEST(BlockSocketData, ReadTimeoutsPerPacketOrShared) {
  // The peer trickles one byte every 300 ms; 5 bytes are wanted within 500 ms.
  struct Case {
    bool interPacket;
    int32_t expectError;
  } cases[] = {{true, 0}, {false, ETIMEDOUT}};
  // The peer sends one byte every 300 ms. With inter-packet time-outs each byte restarts the 500
  // ms limit, so all five arrive after about 1500 ms. With one shared limit the read fails at
  // about 500 ms and returns nothing.
  for (const Case& c : cases) {
    TPair p;
    p.Sock.SetRaiseExcept(false);
    p.Sock.SetInterPacketTimeout(c.interPacket);
    // stop lets the sender quit early once the shared-limit read has failed.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      for (int i = 0; i < 5 && !stop; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        SendAll(p.Peer, std::string(1, static_cast<char>('a' + i)));
      }
    });
    const int64_t t0 = NowMs();
    const std::string got = p.Sock.RecvBufferStr(5, 500);
    const int64_t took = NowMs() - t0;
    stop = true;
    trickle.join();
    EXPECT_EQ(p.Sock.LastError(), c.expectError) << c.interPacket;
    if (c.interPacket) {
      EXPECT_EQ(got, "abcde");
    } else {
      EXPECT_EQ(got, "");
      EXPECT_GE(took, 450);
      EXPECT_LT(took, 1500);
    }
  }
}

TEST(BlockSocketData, LargeSendArrivesWholeAndInOrder) {
  for (bool nonBlocking : {false, true}) {
    TPair p;
    // A 4096-byte send buffer against 1 MiB of data forces many partial writes, in both blocking
    // and non-blocking mode.
    p.Sock.SetSizeSendBuffer(4096);
    p.Sock.SetNonBlockMode(nonBlocking);
    std::string data(1 << 20, '\0');
    // Position-dependent bytes make a dropped or reordered chunk show up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    std::string got;
    std::thread reader([&] {
      // A slow reader: the sender's buffer fills up again and again.
      while (got.size() < data.size()) {
        std::string part = RecvExact(p.Peer, std::min<std::size_t>(16384, data.size() - got.size()));
        if (part.empty()) break;
        got += part;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const int32_t sent = p.Sock.SendBuffer(data.data(), static_cast<int32_t>(data.size()));
    reader.join();
    EXPECT_EQ(sent, static_cast<int32_t>(data.size())) << nonBlocking;
    EXPECT_EQ(p.Sock.LastError(), 0);
    EXPECT_TRUE(got == data) << nonBlocking;
    // SendCounter totals the bytes sent, here the whole buffer.
    EXPECT_EQ(p.Sock.SendCounter(), data.size());
  }
}

TEST(BlockSocketData, StopFlagAbortsTheNextSendOrReceive) {
  TPair p;
  p.Sock.SetRaiseExcept(false);
  // The stop flag makes the next send or receive fail with ECONNABORTED and is cleared by it, so
  // each abort needs the flag set again.
  p.Sock.SetStopFlag(true);
  EXPECT_EQ(p.Sock.SendBuffer("x", 1), 0);
  EXPECT_EQ(p.Sock.LastError(), ECONNABORTED);
  EXPECT_FALSE(p.Sock.StopFlag());
  SendAll(p.Peer, "y");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  p.Sock.SetStopFlag(true);
  char c = 0;
  EXPECT_EQ(p.Sock.RecvBuffer(&c, 1), 0);
  EXPECT_EQ(p.Sock.LastError(), ECONNABORTED);
  // Nothing was sent while the flag stood, and the data is still there afterwards.
  pollfd pf{p.Peer, POLLIN, 0};
  EXPECT_EQ(poll(&pf, 1, 50), 0);
  EXPECT_EQ(p.Sock.RecvBuffer(&c, 1), 1);
  EXPECT_EQ(c, 'y');
}

TEST(BlockSocketData, StopFromAnotherThreadWhileWaitingOnTheOwnersWaiter) {
  TTCPBlockSocket s;
  TWaiterOwner owner;
  owner.Attach(s);
  s.SetRaiseExcept(false);
  int port = 0;
  const int l = ListenLoopback(port);
  s.SetConnectionTimeout(3000);
  s.Connect(u"127.0.0.1", PortU(port));
  ASSERT_EQ(s.LastError(), 0);
  const int peer = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  // While RecvPacket waits up to 10 s on the owner's waiter, the stopper sets the flag and
  // interrupts the waiter. That read ends with EINTR, and the flag, still set, aborts the
  // following read with ECONNABORTED.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s.SetStopFlag(true);
    owner.Waiter().SetInterrupt();
  });
  const int64_t t0 = NowMs();
  EXPECT_EQ(s.RecvPacket(10000), "");
  stopper.join();
  EXPECT_LT(NowMs() - t0, 2000);
  EXPECT_EQ(s.LastError(), EINTR);  // the interrupted wait keeps its own code
  char c = 0;
  EXPECT_EQ(s.RecvBuffer(&c, 1), 0);
  EXPECT_EQ(s.LastError(), ECONNABORTED);
  // Waits counts calls on the owner's waiter, showing the read waited through it.
  EXPECT_GE(owner.Waits, 1);
  close(peer);
  close(l);
}

// ---- Asynchronous connect -------------------------------------------------------------------

TEST(AsyncConnect, BlockingModeIsRefused) {
  // ConnectAsyncStart needs non-blocking mode; in blocking mode it throws the base EKwaBase, not
  // ESockError. That is why ESockError is caught first, to tell the two apart.
  TEchoServer echo;
  TTCPBlockSocket s;
  s.SetConnectionTimeout(2000);
  try {
    (void)s.ConnectAsyncStart(u"127.0.0.1", PortU(echo.Port()));
    FAIL() << "no exception";
  } catch (const ESockError&) {
    FAIL() << "wrong exception";
  } catch (const EKwaBase& e) {
    EXPECT_EQ(std::string(e.what()), "Async connect not allowed with blocking mode");
  }
}

TEST(AsyncConnect, ZeroTimeoutFailsAtOnce) {
  TEchoServer echo;
  TTCPBlockSocket s;
  s.SetRaiseExcept(false);
  s.SetNonBlockMode(true);
  TStatusLog log;
  log.Attach(s);
  // No connection time-out is set, and ConnectAsyncStart fails at once with ETIMEDOUT, leaves no
  // async state and reports no connect.
  EXPECT_EQ(s.ConnectAsyncStart(u"127.0.0.1", PortU(echo.Port())), sar_Error);
  EXPECT_EQ(s.LastError(), ETIMEDOUT);
  EXPECT_EQ(s.AsyncDirectStatus(), sads_AsyncDirect_NO);
  EXPECT_EQ(log.Count(HR_Connect), 0);
  // The handle exists, but no connect was made.
  TVarSin peer{};
  // Getting the peer's name fails because the handle was never connected.
  EXPECT_NE(SockGetPeerName(s.Socket(), peer), 0);
}

namespace {
// Lets the tests put the start of the time limit anywhere, the wrap of the tick included.
class TTickSocket : public TTCPBlockSocket {
 public:
  // Lets the test overwrite the tick the async connect measures its time-out from.
  void SetStartTick(TKwaTick32 t) { f_AsyncConnectStartTick = t; }
};
}  // namespace

TEST(AsyncConnect, TimeArithmeticWithInjectedTicks) {
  TFullBacklogListener full;
  // One start far from the 32-bit wrap and one 256 ticks before it; there start + 2000 wraps past
  // zero, and the elapsed time must still come out as 2000.
  for (TKwaTick32 start : {TKwaTick32{1000}, TKwaTick32{0xFFFFFF00u}}) {
    TTickSocket s;
    s.SetRaiseExcept(false);
    s.SetNonBlockMode(true);
    s.SetConnectionTimeout(2000);
    ASSERT_EQ(s.ConnectAsyncStart(u"127.0.0.1", PortU(full.Port())), sar_Wait);
    EXPECT_EQ(s.ConnectAsyncWaitFlags(), kWaitFlagConnect);
    // Right after the start the whole 2000 ticks remain.
    EXPECT_EQ(s.ConnectAsyncWaitTicks(), 2000u);
    s.SetStartTick(start);
    // Remaining ticks are the time-out minus the elapsed time: 2000 - 500 = 1500, and at 1999 one
    // tick is left. At exactly 2000 the check fails with ETIMEDOUT.
    EXPECT_EQ(s.ConnectAsyncCheckTimeForTick(start + 500), sar_Wait);
    EXPECT_EQ(s.ConnectAsyncWaitTicks(), 1500u);
    EXPECT_EQ(s.ConnectAsyncWaitFlags(), kWaitFlagConnect);
    EXPECT_EQ(s.ConnectAsyncCheckTimeForTick(start + 1999), sar_Wait);
    EXPECT_EQ(s.ConnectAsyncWaitTicks(), 1u);
    EXPECT_EQ(s.ConnectAsyncCheckTimeForTick(start + 2000), sar_Error);
    EXPECT_EQ(s.LastError(), ETIMEDOUT);
    // Processing after the deadline fails too, and the state stays until the end.
    EXPECT_EQ(s.ConnectAsyncProcessForTick(start + 2500), sar_Error);
    EXPECT_EQ(s.LastError(), ETIMEDOUT);
    EXPECT_EQ(s.AsyncDirectStatus(), sads_AsyncDirect_Connecting);
    // ConnectAsyncEnd leaves the async state; after it, the check and process calls throw because
    // no direct async connect is active.
    s.ConnectAsyncEnd();
    EXPECT_EQ(s.AsyncDirectStatus(), sads_AsyncDirect_NO);
    try {
      (void)s.ConnectAsyncCheckTimeForNow();
      FAIL() << "no exception";
    } catch (const EKwaBase& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid mode for direct async connection");
    }
    EXPECT_THROW((void)s.ConnectAsyncProcessForNow(), EKwaBase);
  }
}


TEST(AsyncConnect, RefusedPortReportsTheRefusedCode) {
  TTCPBlockSocket s;
  TWaiterOwner owner;
  owner.Attach(s);
  s.SetRaiseExcept(false);
  s.SetNonBlockMode(true);
  s.SetConnectionTimeout(3000);
  // The refusal may be known at the start or only after a wait, so both paths are accepted.
  TSocketAsyncResult r = s.ConnectAsyncStart(u"127.0.0.1", PortU(FreePort()));
  ASSERT_NE(owner.Resource(), nullptr);  // registered when the handle was created
  if (r == sar_Wait) {
    // The socket supplies the wait flags and remaining ticks, and the wait must return 0 before
    // processing resumes.
    EXPECT_EQ(owner.Wait(s.ConnectAsyncWaitFlags(), s.ConnectAsyncWaitTicks()), 0);
    r = s.ConnectAsyncProcessForNow();
  }
  EXPECT_EQ(r, sar_Error);
  EXPECT_EQ(s.LastError(), ECONNREFUSED);
  s.ConnectAsyncEnd();
}

TEST(AsyncConnect, SuccessAndAfterConnectOnceAtTheEnd) {
  TEchoServer echo;
  TTCPBlockSocket s;
  TWaiterOwner owner;
  owner.Attach(s);
  s.SetRaiseExcept(false);
  s.SetNonBlockMode(true);
  s.SetConnectionTimeout(3000);
  int after = 0;
  s.SetOnAfterConnect([&](TTCPBlockSocket&) { ++after; });
  // Reaching sar_Ready does not fire the after-connect hook; only ConnectAsyncEnd fires it, and
  // then once.
  EXPECT_EQ(owner.Drive(s, u"127.0.0.1", PortU(echo.Port())), sar_Ready);
  EXPECT_EQ(after, 0);
  s.ConnectAsyncEnd();
  EXPECT_EQ(after, 1);
  EXPECT_EQ(s.GetRemoteSinPort(), echo.Port());
  s.SendString("hello");
  EXPECT_EQ(s.RecvBufferStr(5, 2000), "hello");
}

TEST(AsyncConnect, TimesOutWhileInterruptsComeAndGo) {
  TFullBacklogListener full;
  TTCPBlockSocket s;
  TWaiterOwner owner;
  owner.Attach(s);
  s.SetRaiseExcept(false);
  s.SetNonBlockMode(true);
  s.SetConnectionTimeout(1000);
  // Interrupts every 100 ms wake the waiter early. The connect still times out near its 1000 ms
  // limit, and at least three waits take place.
  std::atomic<bool> stop{false};
  std::thread interrupter([&] {
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      owner.Waiter().SetInterrupt();
    }
  });
  const int64_t t0 = NowMs();
  const TSocketAsyncResult r = owner.Drive(s, u"127.0.0.1", PortU(full.Port()));
  const int64_t took = NowMs() - t0;
  stop = true;
  interrupter.join();
  EXPECT_EQ(r, sar_Error);
  EXPECT_EQ(s.LastError(), ETIMEDOUT);
  EXPECT_GE(took, 950);
  EXPECT_LT(took, 2000);
  EXPECT_GE(owner.Waits, 3);
  TStatusLog log;
  log.Attach(s);
  // ConnectAsyncError reports a given code through the status hook in the same "Socket error
  // (code): text" form as ESockError.
  s.ConnectAsyncError(ETIMEDOUT);
  EXPECT_EQ(log.Last(HR_Error), "Socket error (" + std::to_string(ETIMEDOUT) + "): " +
                                    strerror(ETIMEDOUT));
}
