// The TCP listener thread on loopback: registration order, accepting on 127.0.0.1 and ::1, the
// handed-over handles, a busy port, stop and restart, and the end of the thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/listener.hpp"

namespace {

using namespace std::chrono_literals;

// ---- Fixtures ----------------------------------------------------------------------------------

bool Ipv6LoopbackWorks() {
  // Probes by binding a throwaway socket to ::1 on port 0; false when either socket or bind fails,
  // so the tests that need IPv6 skip instead of failing on a host without an IPv6 loopback.
  const int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A listening socket of our own on a loopback address (port 0: any free port).
int RawListen(int family, int port) {
  // Returns a listening descriptor the caller must close, or -1 when socket, bind or listen fails;
  // port 0 lets the kernel choose the port.
  const int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int r;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    r = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    int one = 1;
    // IPv6-only, like the listener's own IPv6 bindings (f_IP6Only is true for them), so this
    // socket and an IPv4 one can hold the same port number side by side.
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    r = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (r != 0 || listen(s, 16) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Reads the bound port back through getsockname, choosing the address struct by family; -1 when
// getsockname fails. On a client socket this is the ephemeral port that the listener reports as
// the remote port.
int LocalPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// A port that is free on 127.0.0.1 (and on ::1 when withV6) at the moment of the call.
int FreePort(bool withV6) {
  // The kernel picks an IPv4 port; when withV6 the same number must also bind on ::1. Both probes
  // are closed before returning so the listener can take the port. After 50 failed attempts the
  // result is -1.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int s4 = RawListen(AF_INET, 0);
    if (s4 < 0) continue;
    const int port = LocalPort(s4);
    int s6 = -1;
    if (withV6) s6 = RawListen(AF_INET6, port);
    close(s4);
    if (s6 >= 0) close(s6);
    if (!withV6 || s6 >= 0) return port;
  }
  return -1;
}

// A blocking client connected to a loopback address; -1 when refused.
int Connect(int family, int port) {
  // Blocking connect: it returns once the kernel has finished the handshake, which can happen
  // before the listener's accept, so a successful connect alone does not prove the connection was
  // handed over.
  const int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int r;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (r != 0) {
    close(s);
    return -1;
  }
  return s;
}

// The arguments of one handler call; fd stays open until the Recorder's destructor closes it.
struct Accepted {
  int fd;
  std::string remote;
  int remotePort;
  std::string local;
  int localPort;
  UStr name;
};

// Everything the listener reports, collected from its thread.
struct Recorder {
  // m guards every field below, because the callbacks run on the listener thread while the test
  // reads the fields on its own thread.
  std::mutex m;
  std::condition_variable cv;
  std::vector<Accepted> accepted;
  std::vector<UStr> errors;
  std::vector<std::pair<UStr, UStr>> bindingErrors;  // address, message
  std::vector<UStr> startedBindings, stoppedBindings;
  // Counts of OnStartListenAll, OnStopListenAll and OnThreadExecuteStopped calls; tests wait on
  // exact values such as startAll == 2.
  int startAll = 0, stopAll = 0, threadStopped = 0;
  // One-shot: OnStartListenAll takes it and clears it, so it runs on the first start only.
  std::function<void()> onStartAllHook;

  // Each test declares its Recorder before the listener, so the listener and its thread, which
  // call these lambdas through this, are destroyed first.
  ~Recorder() {
    for (const Accepted& a : accepted) close(a.fd);
  }

  // Each accepted connection is stored under the lock and every waiter is woken, so a WaitFor on
  // accepted.size() sees it.
  TSockAcceptPeerEvent Handler() {
    return [this](TSocket s, const std::string& remote, int32_t rport, const std::string& local,
                  int32_t lport, const UStr& name) {
      std::lock_guard<std::mutex> l(m);
      accepted.push_back({s, remote, rport, local, lport, name});
      cv.notify_all();
    };
  }

  // Must run before StartListen so that no event is missed. The per-binding callbacks do not
  // notify; tests read those vectors only after a wait on a counter that does.
  void Attach(TSockListenerThread& t) {
    t.OnError = [this](TSockListenerThread&, const UStr& text) {
      std::lock_guard<std::mutex> l(m);
      errors.push_back(text);
      cv.notify_all();
    };
    t.OnBindingError = [this](TSockListenerThread&, TSockBinding& b, const EKwaBase& e) {
      std::lock_guard<std::mutex> l(m);
      bindingErrors.emplace_back(b.f_Address, e.Message());
      cv.notify_all();
    };
    t.OnStartListeningBinding = [this](TSockListenerThread&, TSockBinding& b) {
      std::lock_guard<std::mutex> l(m);
      startedBindings.push_back(b.f_Address);
    };
    t.OnStopListeningBinding = [this](TSockListenerThread&, TSockBinding& b) {
      std::lock_guard<std::mutex> l(m);
      stoppedBindings.push_back(b.f_Address);
    };
    t.OnStartListenAll = [this](TSockListenerThread&) {
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> l(m);
        ++startAll;
        cv.notify_all();
        // The hook is moved out under the lock and called after the lock is released, so an
        // exception it throws leaves the listener with m unlocked, and a second start finds no
        // hook.
        hook = std::move(onStartAllHook);
        onStartAllHook = nullptr;
      }
      if (hook) hook();
    };
    t.OnStopListenAll = [this](TSockListenerThread&) {
      std::lock_guard<std::mutex> l(m);
      ++stopAll;
      cv.notify_all();
    };
    t.OnThreadExecuteStopped = [this](TSockListenerThread&) {
      std::lock_guard<std::mutex> l(m);
      ++threadStopped;
      cv.notify_all();
    };
  }

  // Waits (at most 5 s) until pred holds; pred runs under the lock.
  bool WaitFor(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> l(m);
    // The predicate is checked again after every wake, including spurious ones; the result is the
    // predicate's final value, false after 5 s.
    return cv.wait_for(l, 5s, pred);
  }
};

// Raw address bytes as the handler reports them; their lengths, 4 and 16, are what the tests use
// to tell the two families apart.
std::string V4Loopback() { return std::string("\x7f\x00\x00\x01", 4); }
std::string V6Loopback() { return std::string(15, '\0') + "\x01"; }

// ---- Registration ------------------------------------------------------------------------------

TEST(Listener, PortHelpersRegisterTheirBindingsInOrder) {
  // Expected registration order: for ipver_46 the IPv6 binding comes first.
  const struct {
    bool localhost;
    TSockListenerIPVersions versions;
    std::vector<UStr> addresses;
  } cases[] = {
      {true, ipver_46, {u"::1", u"127.0.0.1"}},
      {true, ipver_4, {u"127.0.0.1"}},
      {true, ipver_6, {u"::1"}},
      {false, ipver_46, {u"::0", u"0.0.0.0"}},
      {false, ipver_4, {u"0.0.0.0"}},
      {false, ipver_6, {u"::0"}},
  };
  // Registration only: StartListen is never called, so port 10022 is never bound and the null
  // handler is never used.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "localhost " << c.localhost << " versions " << c.versions);
    TSockListenerThread t(0);
    if (c.localhost)
      t.AddPortForLocalhost(u"Command", 10022, c.versions, nullptr);
    else
      t.AddPortForAny(u"Command", 10022, c.versions, nullptr);
    const auto list = t.RegisteredBindings();
    ASSERT_EQ(list.size(), c.addresses.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i]->f_Address, c.addresses[i]);
      EXPECT_EQ(list[i]->f_Port, u"10022");
      EXPECT_EQ(list[i]->f_BindingName, u"Command");
      const bool v6 = c.addresses[i].find(u':') != UStr::npos;
      EXPECT_EQ(list[i]->f_IP6, v6);
      EXPECT_EQ(list[i]->f_IP6Only, v6);
      // No socket exists before listening starts.
      EXPECT_EQ(list[i]->ListenedSocket, nullptr);
    }
    EXPECT_FALSE(t.IsListening());
    EXPECT_EQ(t.MaxWaitConnections(), 2147483647);
  }
}

// ---- Accepting ---------------------------------------------------------------------------------

TEST(Listener, AcceptsOnBothLoopbacksAndHandsOverNonBlockingHandles) {
  if (!Ipv6LoopbackWorks()) GTEST_SKIP() << "no IPv6 loopback";
  const int port = FreePort(true);
  ASSERT_GT(port, 0);
  Recorder rec;
  {
    // kListenerFlagBindingEvents turns on the per-binding start and stop events; ManyClients
    // checks that flags 0 gives none.
    TSockListenerThread t(kListenerFlagBindingEvents);
    rec.Attach(t);
    t.AddPortForLocalhost(u"Command", port, ipver_46, rec.Handler());
    t.StartListen();
    // startedBindings is read next without a wait of its own, so the per-binding events must
    // already have fired by the time OnStartListenAll is called.
    ASSERT_TRUE(rec.WaitFor([&] { return rec.startAll == 1; }));
    EXPECT_TRUE(t.IsListening());
    {
      std::lock_guard<std::mutex> l(rec.m);
      EXPECT_EQ(rec.startedBindings, (std::vector<UStr>{u"::1", u"127.0.0.1"}));
      EXPECT_TRUE(rec.bindingErrors.empty());
    }
    // Index 0 is the ::1 binding, following the registration order.
    EXPECT_NE(t.RegisteredBindings()[0]->ListenedSocket, nullptr);

    const int c4 = Connect(AF_INET, port);
    const int c6 = Connect(AF_INET6, port);
    ASSERT_GE(c4, 0);
    ASSERT_GE(c6, 0);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.accepted.size() == 2; }));

    // The lock is held through the recv loop below; the handler could not record anything
    // meanwhile, but both connections were already handed over.
    std::lock_guard<std::mutex> l(rec.m);
    for (const Accepted& a : rec.accepted) {
      const bool isV4 = a.remote.size() == 4;
      SCOPED_TRACE(isV4 ? "IPv4" : "IPv6");
      EXPECT_EQ(a.remote, isV4 ? V4Loopback() : V6Loopback());
      // On loopback, both ends of a connection have the same address.
      EXPECT_EQ(a.local, a.remote);
      EXPECT_EQ(a.remotePort, LocalPort(isV4 ? c4 : c6));
      EXPECT_EQ(a.localPort, port);
      EXPECT_EQ(a.name, u"Command");
      // Handed-over handles are non-blocking and close-on-exec.
      EXPECT_NE(fcntl(a.fd, F_GETFL) & O_NONBLOCK, 0);
      EXPECT_NE(fcntl(a.fd, F_GETFD) & FD_CLOEXEC, 0);
      // The handed-over handle is a live connection to that client.
      ASSERT_EQ(send(isV4 ? c4 : c6, "hi", 2, MSG_NOSIGNAL), 2);
      char buf[4];
      ssize_t n = -1;
      // At most 200 tries 5 ms apart, roughly one second for the two bytes; each miss must be
      // EAGAIN, not a wait inside recv.
      for (int i = 0; i < 200 && n < 0; ++i) {
        n = recv(a.fd, buf, sizeof buf, 0);
        if (n < 0) {
          EXPECT_EQ(errno, EAGAIN);  // non-blocking: no wait inside recv
          std::this_thread::sleep_for(5ms);
        }
      }
      EXPECT_EQ(n, 2);
    }
    close(c4);
    close(c6);
  }
  // The destructor ended the thread and closed every listening socket.
  EXPECT_EQ(rec.threadStopped, 1);
  // Stop events come in registration order, the same as the start events.
  EXPECT_EQ(rec.stoppedBindings, (std::vector<UStr>{u"::1", u"127.0.0.1"}));
  // Both ports refuse connections once the listening sockets are closed.
  EXPECT_EQ(Connect(AF_INET, port), -1);
  EXPECT_EQ(Connect(AF_INET6, port), -1);
}

TEST(Listener, ManyClientsConnectingAtOnceAreAllHandedOver) {
  const int port = FreePort(false);
  ASSERT_GT(port, 0);
  Recorder rec;
  TSockListenerThread t(0);
  rec.Attach(t);
  t.AddPortForLocalhost(u"Amplitude", port, ipver_4, rec.Handler());
  t.StartListen();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.startAll == 1; }));

  constexpr int kClients = 20;
  std::vector<int> clients;
  std::set<int> clientPorts;
  for (int i = 0; i < kClients; ++i) {
    // Clients connect one after another, each blocking until the kernel has queued it; the set of
    // their ports is compared with the reported remote ports.
    const int c = Connect(AF_INET, port);
    ASSERT_GE(c, 0);
    clients.push_back(c);
    clientPorts.insert(LocalPort(c));
  }
  // EXPECT rather than ASSERT, so that the port check below still runs and shows which clients are
  // missing.
  EXPECT_TRUE(rec.WaitFor([&] { return rec.accepted.size() == kClients; }));
  {
    std::lock_guard<std::mutex> l(rec.m);
    std::set<int> seen;
    for (const Accepted& a : rec.accepted) {
      seen.insert(a.remotePort);
      EXPECT_EQ(a.name, u"Amplitude");
    }
    EXPECT_EQ(seen, clientPorts);
    // Without bit 0 of the flags no per-binding events.
    EXPECT_TRUE(rec.startedBindings.empty());
  }
  for (int c : clients) close(c);
  // Ends the thread explicitly, before the destructor; WaitForThreadEnd returns only after the
  // thread has finished.
  t.ListenerAbortThread();
  t.WaitForThreadEnd();
  EXPECT_TRUE(t.ListenerThreadIsStopped());
  EXPECT_FALSE(t.IsListening());
}

TEST(Listener, ABindingWithoutHandlerClosesTheConnection) {
  const int port = FreePort(false);
  ASSERT_GT(port, 0);
  Recorder rec;
  TSockListenerThread t(0);
  rec.Attach(t);
  t.AddPortForLocalhost(u"Nobody", port, ipver_4, nullptr);
  t.StartListen();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.startAll == 1; }));
  const int c = Connect(AF_INET, port);
  ASSERT_GE(c, 0);
  timeval tv{5, 0};
  // With the 5 s receive timeout, a connection left open makes recv return -1 instead of hanging
  // the test.
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char b;
  EXPECT_EQ(recv(c, &b, 1, 0), 0);  // closed by the listener
  close(c);
}

// ---- Failures ----------------------------------------------------------------------------------

TEST(Listener, BusyPortReportsTheBindStepAndWaitsForTheNextStart) {
  const int busy = RawListen(AF_INET, 0);
  ASSERT_GE(busy, 0);
  const int port = LocalPort(busy);
  Recorder rec;
  TSockListenerThread t(kListenerFlagBindingEvents);
  rec.Attach(t);
  t.AddPortForLocalhost(u"Command", port, ipver_4, rec.Handler());
  t.StartListen();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.bindingErrors.size() == 1; }));
  {
    std::lock_guard<std::mutex> l(rec.m);
    // Built from the errno constant and strerror; the next check also pins the literal text.
    const std::string expected = "Bind: Socket error (" + std::to_string(EADDRINUSE) +
                                 "): " + std::strerror(EADDRINUSE);
    EXPECT_EQ(UToUtf8(rec.bindingErrors[0].second), expected);
    EXPECT_EQ(UToUtf8(rec.bindingErrors[0].second),
              "Bind: Socket error (98): Address already in use");  // the Linux number
    EXPECT_EQ(rec.bindingErrors[0].first, u"127.0.0.1");
    // With its only binding failed, the listener never reports a start.
    EXPECT_EQ(rec.startAll, 0);
    EXPECT_TRUE(rec.startedBindings.empty());
  }
  EXPECT_FALSE(t.IsListening());

  // The listener waits for the next StartListen; the binding is tried again then.
  close(busy);
  // Gives the thread time to show that it does not retry on its own.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(t.IsListening());
  // The second StartListen retries the bind, which now succeeds because the port is free.
  t.StartListen();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.startAll == 1; }));
  const int c = Connect(AF_INET, port);
  EXPECT_GE(c, 0);
  EXPECT_TRUE(rec.WaitFor([&] { return rec.accepted.size() == 1; }));
  if (c >= 0) close(c);
}

// Only the IPv4 side is busy; unlike the single-binding case, startAll still reaches 1 because the
// IPv6 binding listens.
TEST(Listener, ABusyBindingDoesNotKeepTheOtherFromListening) {
  if (!Ipv6LoopbackWorks()) GTEST_SKIP() << "no IPv6 loopback";
  const int port = FreePort(true);
  ASSERT_GT(port, 0);
  const int busy = RawListen(AF_INET, port);
  ASSERT_GE(busy, 0);
  Recorder rec;
  TSockListenerThread t(0);
  rec.Attach(t);
  t.AddPortForLocalhost(u"Command", port, ipver_46, rec.Handler());
  t.StartListen();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.startAll == 1; }));
  {
    std::lock_guard<std::mutex> l(rec.m);
    ASSERT_EQ(rec.bindingErrors.size(), 1u);
    EXPECT_EQ(rec.bindingErrors[0].first, u"127.0.0.1");
  }
  const int c = Connect(AF_INET6, port);
  EXPECT_GE(c, 0);
  EXPECT_TRUE(rec.WaitFor([&] { return rec.accepted.size() == 1; }));
  if (c >= 0) close(c);
  close(busy);
}

TEST(Listener, AddingABindingWhileListeningIsRefused) {
  const int port = FreePort(false);
  ASSERT_GT(port, 0);
  Recorder rec;
  TSockListenerThread t(0);
  rec.Attach(t);
  t.AddPortForLocalhost(u"Command", port, ipver_4, rec.Handler());
  t.StartListen();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.startAll == 1; }));
  try {
    // Registration is refused while listening: the exception is thrown and the binding list keeps
    // its single entry.
    t.AddBinding2(u"Late", u"127.0.0.1", u"0", false, false, nullptr);
    FAIL() << "no exception";
  } catch (const EKwaBase& e) {
    EXPECT_STREQ(e.what(), "Already listening");
  }
  EXPECT_EQ(t.RegisteredBindings().size(), 1u);
}

// ---- Stop, restart, end ------------------------------------------------------------------------

TEST(Listener, StopListenClosesEverySocketAndStartListenOpensThemAgain) {
  const int port = FreePort(false);
  ASSERT_GT(port, 0);
  Recorder rec;
  TSockListenerThread t(kListenerFlagBindingEvents);
  rec.Attach(t);
  t.AddPortForLocalhost(u"Command", port, ipver_4, rec.Handler());
  t.StartListen();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.startAll == 1; }));

  // StopListen acts on the listener thread; stopAll == 1 marks the moment the sockets are closed.
  t.StopListen();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.stopAll == 1; }));
  EXPECT_FALSE(t.IsListening());
  EXPECT_EQ(Connect(AF_INET, port), -1);  // refused: the socket is closed
  // The binding's socket is reset to null, just as before the first start.
  EXPECT_EQ(t.RegisteredBindings()[0]->ListenedSocket, nullptr);

  t.StartListen();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.startAll == 2; }));
  const int c = Connect(AF_INET, port);
  EXPECT_GE(c, 0);
  EXPECT_TRUE(rec.WaitFor([&] { return rec.accepted.size() == 1; }));
  if (c >= 0) close(c);
  std::lock_guard<std::mutex> l(rec.m);
  // Two per-binding start events, one per StartListen, and one stop event.
  EXPECT_EQ(rec.startedBindings.size(), 2u);
  EXPECT_EQ(rec.stoppedBindings.size(), 1u);
}

TEST(Listener, NoStartStopEventsSuppressesThePerBindingEvents) {
  const int port = FreePort(false);
  ASSERT_GT(port, 0);
  Recorder rec;
  TSockListenerThread t(kListenerFlagBindingEvents);
  rec.Attach(t);
  // Set before StartListen; it silences the per-binding events even though the flag enables them,
  // while the whole-listener events still fire.
  t.NoStartStopEvents = true;
  t.AddPortForLocalhost(u"Command", port, ipver_4, rec.Handler());
  t.StartListen();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.startAll == 1; }));
  t.StopListen();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.stopAll == 1; }));
  std::lock_guard<std::mutex> l(rec.m);
  EXPECT_TRUE(rec.startedBindings.empty());
  EXPECT_TRUE(rec.stoppedBindings.empty());
}

TEST(Listener, AnErrorRaisedInAPassIsReportedAndRestartsTheListener) {
  const int port = FreePort(false);
  ASSERT_GT(port, 0);
  Recorder rec;
  TSockListenerThread t(kListenerFlagBindingEvents);
  rec.Attach(t);
  // Thrown from OnStartListenAll on the listener thread; the exception text becomes the OnError
  // text.
  rec.onStartAllHook = [] { throw EKwaBase(std::string_view("handler failed")); };
  t.AddPortForLocalhost(u"Command", port, ipver_4, rec.Handler());
  t.StartListen();
  // The first start raises; everything is closed and opened again, without OnStopListenAll.
  ASSERT_TRUE(rec.WaitFor([&] { return rec.startAll == 2; }));
  {
    std::lock_guard<std::mutex> l(rec.m);
    EXPECT_EQ(rec.errors, std::vector<UStr>{u"handler failed"});
    EXPECT_EQ(rec.stopAll, 0);
    // The restart closes the binding once, reported per binding but not through OnStopListenAll.
    EXPECT_EQ(rec.stoppedBindings, std::vector<UStr>{u"127.0.0.1"});
    EXPECT_EQ(rec.startedBindings.size(), 2u);
  }
  const int c = Connect(AF_INET, port);
  EXPECT_GE(c, 0);
  EXPECT_TRUE(rec.WaitFor([&] { return rec.accepted.size() == 1; }));
  if (c >= 0) close(c);
}

// A real accept failure: the process runs out of descriptors. In a child process, so the lowered
// limit touches nothing else.
TEST(Listener, AnAcceptFailureIsReportedAndRestartsTheListener) {
  // The threadsafe style runs the test binary again for the child, which matters because this
  // process already has listener threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit codes 10 to 15 name the step that failed; only 0 passes.
  auto body = [] {
    const int port = FreePort(false);
    if (port <= 0) _exit(10);
    Recorder rec;
    TSockListenerThread t(0);
    rec.Attach(t);
    t.AddPortForLocalhost(u"Command", port, ipver_4, rec.Handler());
    rlimit lim{};
    // The original limits are kept for OnError to restore.
    getrlimit(RLIMIT_NOFILE, &lim);
    // The limit goes back up as soon as the failure is reported (the error handler runs before
    // the restart), so that only the accept meets it.
    t.OnError = [&rec, lim](TSockListenerThread&, const UStr& text) {
      setrlimit(RLIMIT_NOFILE, &lim);
      std::lock_guard<std::mutex> l(rec.m);
      rec.errors.push_back(text);
    };
    t.StartListen();
    if (!rec.WaitFor([&] { return rec.startAll == 1; })) _exit(11);
    // The client descriptor is made before the limit drops, so the connect needs no new
    // descriptor.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // dup returns the lowest free descriptor number. A soft limit equal to that number makes the
    // next allocation fail with EMFILE: with 0 to 5 open, dup gives 6, the limit becomes 6, and
    // accept would need 6.
    const int lowestFree = dup(0);
    close(lowestFree);
    // The hard limit stays unchanged, so OnError may raise the soft limit back.
    const rlimit low{static_cast<rlim_t>(lowestFree), lim.rlim_max};
    setrlimit(RLIMIT_NOFILE, &low);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes this connect even though the listener's accept then fails.
    if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(12);
    // A second start shows the restart, which needs new descriptors; that is why the limit is
    // restored inside OnError.
    if (!rec.WaitFor([&] { return rec.startAll == 2; })) _exit(13);
    std::lock_guard<std::mutex> l(rec.m);
    const std::string expected = "accept: Socket error (" + std::to_string(EMFILE) +
                                 "): " + std::strerror(EMFILE);
    if (rec.errors.empty() || UToUtf8(rec.errors[0]) != expected) _exit(14);
    if (rec.stopAll != 0) _exit(15);
    _exit(0);
  };
  // body runs only in the child; the parent checks just its exit code.
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

TEST(Listener, AbortEndsTheThreadFromEitherState) {
  // Each round uses a fresh port, Recorder and listener, first never started, then listening.
  for (bool listening : {false, true}) {
    SCOPED_TRACE(listening);
    const int port = FreePort(false);
    ASSERT_GT(port, 0);
    Recorder rec;
    TSockListenerThread t(kListenerFlagBindingEvents);
    rec.Attach(t);
    t.AddPortForLocalhost(u"Command", port, ipver_4, rec.Handler());
    if (listening) {
      t.StartListen();
      ASSERT_TRUE(rec.WaitFor([&] { return rec.startAll == 1; }));
    }
    t.ListenerAbortThread();
    ASSERT_TRUE(rec.WaitFor([&] { return rec.threadStopped == 1; }));
    t.WaitForThreadEnd();
    // The started flag stays true after the thread has ended.
    EXPECT_TRUE(t.ListenerThreadIsStarted());
    EXPECT_TRUE(t.ListenerThreadIsStopped());
    EXPECT_FALSE(t.IsListening());
    EXPECT_EQ(Connect(AF_INET, port), -1);
    std::lock_guard<std::mutex> l(rec.m);
    // A stop event comes only for a socket that was open.
    EXPECT_EQ(rec.stoppedBindings.size(), listening ? 1u : 0u);
  }
}

// The threads of this process (one entry each under /proc/self/task).
size_t ThreadCount() {
  size_t n = 0;
  // Linux only: each thread of the process has an entry under /proc/self/task.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(Listener, DestroyingAFreshListenerEndsItsThread) {
  {
    // A sanitizer's runtime may start a thread of its own along with the first one of ours.
    TSockListenerThread first(0);
  }
  // The baseline is taken after the first listener is gone, so any helper thread a runtime may add
  // is already counted.
  const size_t before = ThreadCount();
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    {
      TSockListenerThread t(0);
      // Exactly one extra thread exists while the listener is alive: it starts its thread in the
      // constructor, without StartListen.
      EXPECT_EQ(ThreadCount(), before + 1) << "round " << i;
    }
    // The destructor waits for its thread, which has nothing to finish: a generous bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "round " << i;
    // Back to the baseline, so the destructor ended the thread rather than leaving it running.
    EXPECT_EQ(ThreadCount(), before) << "round " << i;
  }
}

TEST(Listener, AnyAddressBindingsOfBothFamiliesShareOnePort) {
  if (!Ipv6LoopbackWorks()) GTEST_SKIP() << "no IPv6 loopback";
  const int port = FreePort(true);
  ASSERT_GT(port, 0);
  Recorder rec;
  TSockListenerThread t(0);
  rec.Attach(t);
  t.AddPortForAny(u"Any", port, ipver_46, rec.Handler());
  t.StartListen();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.startAll == 1; }));
  {
    std::lock_guard<std::mutex> l(rec.m);
    EXPECT_TRUE(rec.bindingErrors.empty());
  }
  // Only loopback clients; each family reaches the binding of its own family.
  const int c4 = Connect(AF_INET, port);
  const int c6 = Connect(AF_INET6, port);
  ASSERT_GE(c4, 0);
  ASSERT_GE(c6, 0);
  ASSERT_TRUE(rec.WaitFor([&] { return rec.accepted.size() == 2; }));
  {
    std::lock_guard<std::mutex> l(rec.m);
    std::multiset<size_t> sizes;
    for (const Accepted& a : rec.accepted) sizes.insert(a.remote.size());
    // One connection of each family, told apart by address length.
    EXPECT_EQ(sizes, (std::multiset<size_t>{4, 16}));
  }
  close(c4);
  close(c6);
}

}  // namespace
