// The unix waiter on real descriptors: pipes and TCP sockets on loopback.
#include "platform/unix/waiter.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fifo.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Truncates toward zero, so a wait of 149.9 ms reads 149. The lower timing bounds below sit a
// little under the requested time to absorb this and the clock's granularity.
long long MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// FD_CLOEXEC is a descriptor flag (F_GETFD), while O_NONBLOCK is a file status flag (F_GETFL), so
// each helper needs its own fcntl command. On an invalid fd fcntl returns -1, whose bits are all
// set, so both helpers would report true; the construction test asserts fd >= 0 before calling
// them.
bool IsCloexec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool IsNonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A connected TCP pair on 127.0.0.1.
struct TcpPair {
  // a is the connecting end and b the accepted end. -1 marks an end that was never opened or is
  // already closed.
  int a = -1, b = -1;
  // Binds the listener to port 0 (sa is zeroed), so the kernel picks a free port. getsockname
  // writes that port back into sa, which then serves as the connect target. The listener is closed
  // on every path, and the accepted connection outlives it.
  TcpPair() {
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // The || chain stops at the first failure, so listen and getsockname are skipped once bind
    // fails.
    if (::bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(ls, 1) != 0 ||
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      ::close(ls);
      // Both ends stay -1 here, so ok() reports the failure.
      return;
    }
    // A blocking connect to loopback completes before accept is called, because the backlog of 1
    // holds the finished handshake.
    a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(a);
      a = -1;
    } else {
      // If accept4 fails, b stays -1 and ok() is false. The destructor still closes a.
      b = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ::close(ls);
  }
  // CloseA and CloseB reset the end to -1. Tests that close one end early therefore do not make
  // the destructor close that descriptor number a second time.
  ~TcpPair() {
    CloseA();
    CloseB();
  }
  void CloseA() {
    if (a != -1) ::close(a);
    a = -1;
  }
  void CloseB() {
    if (b != -1) ::close(b);
    b = -1;
  }
  bool ok() const { return a != -1 && b != -1; }
};

// Everything the handlers saw in one wait.
struct Call {
  // One entry per handler call: the resource's wtr_Context, the event bits passed in, and
  // w2hp_PassNumber. operator== lets whole sequences be compared with vector equality, order
  // included.
  void* context;
  uint8_t flags;
  int32_t pass;
  bool operator==(const Call& o) const {
    return context == o.context && flags == o.flags && pass == o.pass;
  }
};

// Passed as the waiter context to both handlers. The defaults are sentinels (-1, pointer 1, 0xFF)
// that OnStart would overwrite, so a test can tell whether the start handler ran and what it
// received.
struct Recorder {
  std::vector<Call> calls;
  int starts = 0;
  int32_t startPassTotal = -1;
  PWaiter2Resource startResource = reinterpret_cast<PWaiter2Resource>(1);
  uint8_t startFlags = 0xFF;
  // markBad and tryRegister switch on OnIter's side effects. waiter is only read when tryRegister
  // is set.
  bool markBad = false;
  bool tryRegister = false;
  TWaiter2Base* waiter = nullptr;
  std::string registerError;
};

void OnStart(TWaiter2HandlerParams& p) {
  auto* r = static_cast<Recorder*>(p.w2hp_WaiterContext);
  ++r->starts;
  r->startPassTotal = p.w2hp_PassTotal;
  r->startResource = p.w2hp_Resource;
  r->startFlags = p.w2hp_EventFlags;
}

// Each handler call appends exactly one Call. A resource ready on both filters in one pass
// therefore produces two entries.
void OnIter(TWaiter2HandlerParams& p) {
  auto* r = static_cast<Recorder*>(p.w2hp_WaiterContext);
  r->calls.push_back({p.w2hp_Resource->wtr_Context, p.w2hp_EventFlags, p.w2hp_PassNumber});
  // The tests show that once wtr_BadMarker is set, the remaining calls for that resource are
  // skipped, in this pass, in later passes and in later waits.
  if (r->markBad) p.w2hp_Resource->wtr_BadMarker = 1;
  // Only EWaiterRegisterNotAllowed is caught here; any other exception leaves WaitForHandler.
  if (r->tryRegister) {
    try {
      (void)r->waiter->RegisterResource(nullptr, 0);
    } catch (const EWaiterRegisterNotAllowed& e) {
      r->registerError = e.what();
    }
  }
}

// Without withStart the start handler is null. The tests show pass numbers count down: with passes
// = 2 the handler sees pass 1 and then pass 0.
TWaiterResult Wait(TWaiter2Base& w, Recorder& rec, TKwaTick32 ms, int32_t passes = 1,
                   bool withStart = false) {
  TWaiter2WaitParams p;
  p.w2wp_StartHandler = withStart ? &OnStart : nullptr;
  p.w2wp_IterHandler = &OnIter;
  p.w2wp_WaiterContext = &rec;
  p.w2wp_TimeoutTicks = ms;
  p.w2wp_PassTotal = passes;
  return w.WaitForHandler(p);
}

// Only the addresses matter. They serve as distinct context tags and their values are never read.
int gCtxA, gCtxB, gCtxC;

// Reads until read returns 0 (writer closed) or -1 (EAGAIN on an empty non-blocking pipe) and
// returns the bytes consumed. It is only called on the waiter's non-blocking read end, where a
// result of 0 shows the pipe was already drained.
size_t PipeBytes(int fd) {
  char buf[4096];
  size_t total = 0;
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) total += size_t(n);
  return total;
}

}  // namespace

TEST(UnixWaiter, ConstructionSetsUpThePipeAndEpoll) {
  TWaiter2Socket w(10);
  EXPECT_EQ(w.Capacity(), 10);
  EXPECT_EQ(w.MaxCapacity(), 1000000);
  EXPECT_EQ(w.Count(), 0);
  // Slot 0 holds the waiter's own pipe resource: its socket is the pipe's read end and its context
  // is null.
  ASSERT_NE(w.IntObjs()[0], nullptr);
  EXPECT_EQ(w.IntObjs()[0]->wtr_Socket, w.PipeReadFd());
  EXPECT_EQ(w.IntObjs()[0]->wtr_Context, nullptr);
  for (int fd : {w.PipeReadFd(), w.PipeWriteFd(), w.EpollFd()}) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(IsCloexec(fd)) << fd;
  }
  EXPECT_TRUE(IsNonBlocking(w.PipeReadFd()));
  EXPECT_TRUE(IsNonBlocking(w.PipeWriteFd()));
  // Only the internal slot exists, and the last slot is not counted.
  EXPECT_EQ(w.GetMemoryUsage(), 0);
  TcpPair s;
  ASSERT_TRUE(s.ok());
  auto* r = w.RegisterResource(&gCtxA, s.a);
  // One registration adds exactly one TWaiter2EpollResource to the reported usage.
  EXPECT_EQ(w.GetMemoryUsage(), int64_t(sizeof(TWaiter2EpollResource)));
  w.UnregisterResource(r);

  // The factory returns an owning pointer whose dynamic type is TWaiter2Socket, with the capacity
  // passed through unchanged.
  auto generic = CreateWaiter2Socket(3);
  EXPECT_NE(dynamic_cast<TWaiter2Socket*>(generic.get()), nullptr);
  EXPECT_EQ(generic->Capacity(), 3);
}

TEST(UnixWaiter, InterruptsDoNotQueueUp) {
  TWaiter2Socket w(0);
  EXPECT_EQ(w.WaitFor(0), wr_Timeout);
  // Three interrupts before a wait collapse into one wr_Interrupt. The wait drains every pipe
  // byte, so the next zero-timeout wait times out.
  for (int i = 0; i < 3; ++i) w.SetInterrupt();
  EXPECT_EQ(w.WaitFor(0), wr_Interrupt);
  EXPECT_EQ(PipeBytes(w.PipeReadFd()), 0u);
  EXPECT_EQ(w.WaitFor(0), wr_Timeout);

  w.SetInterrupt();
  // Reset discards a pending interrupt before anyone waits for it.
  w.Reset();
  EXPECT_EQ(w.WaitFor(0), wr_Timeout);
}

TEST(UnixWaiter, FullPipeNeitherBlocksNorRaises) {
  TWaiter2Socket w(0);
  char byte = 0;
  // Fill the pipe completely, then keep interrupting.
  while (::write(w.PipeWriteFd(), &byte, 1) == 1) {
  }
  // EAGAIN proves the write end is non-blocking, so the loop ended on a full pipe rather than
  // blocking forever.
  ASSERT_EQ(errno, EAGAIN);
  for (int i = 0; i < 1000; ++i) ASSERT_NO_THROW(w.SetInterrupt());
  EXPECT_EQ(w.WaitFor(0), wr_Interrupt);
  EXPECT_EQ(PipeBytes(w.PipeReadFd()), 0u);  // the drain read past every 4096-byte chunk
  EXPECT_EQ(w.WaitFor(0), wr_Timeout);
}

TEST(UnixWaiter, TimeoutLimits) {
  TWaiter2Socket w(0);
  w.SetInterrupt();
  // An interrupt is already pending, so even the largest accepted timeout returns immediately.
  EXPECT_EQ(w.WaitFor(kWaitMaxTimeout), wr_Interrupt);
  try {
    (void)w.WaitFor(86390001u);
    FAIL();
  } catch (const EWaiterTooLargeTime& e) {
    EXPECT_STREQ(e.what(), "Timeout is too large: 86390001");
  }
  auto t0 = Clock::now();
  EXPECT_EQ(w.WaitFor(150), wr_Timeout);
  long long ms = MsSince(t0);
  EXPECT_GE(ms, 140);
  // The upper bound is loose so that a loaded machine does not fail the test.
  EXPECT_LT(ms, 3000);
}

TEST(UnixWaiter, InterruptFromAnotherThreadEndsAnEndlessWait) {
  TWaiter2Socket w(0);
  // Both the endless wait and a finite 20 s wait must end after about 100 ms. The thread is joined
  // in each iteration, before w can go out of scope.
  for (TKwaTick32 timeout : {kWaitInfinite, TKwaTick32(20000)}) {
    auto t0 = Clock::now();
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      w.SetInterrupt();
    });
    EXPECT_EQ(w.WaitFor(timeout), wr_Interrupt);
    long long ms = MsSince(t0);
    t.join();
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 5000);
  }
}

// Four threads write to the pipe nonstop while the main thread drains it. All 200 waits must end
// as wr_Interrupt, never as a timeout. The threads are joined before w is destroyed.
TEST(UnixWaiter, ManyThreadsInterruptConcurrently) {
  TWaiter2Socket w(0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      while (!stop.load()) w.SetInterrupt();
    });
  }
  int interrupts = 0;
  for (int i = 0; i < 200; ++i) {
    if (w.WaitFor(1000) == wr_Interrupt) ++interrupts;
  }
  stop = true;
  for (auto& t : ts) t.join();
  EXPECT_EQ(interrupts, 200);
}

TEST(UnixWaiter, WaitForRefusesRegisteredResources) {
  TWaiter2Socket w(2);
  TcpPair s;
  ASSERT_TRUE(s.ok());
  auto* r = w.RegisterResource(&gCtxA, s.a);
  // The plain WaitFor has no handler, so it throws as long as any user resource is registered. It
  // works again after unregistering.
  EXPECT_THROW((void)w.WaitFor(0), EWaiterTooManyResources);
  w.UnregisterResource(r);
  EXPECT_EQ(w.WaitFor(0), wr_Timeout);
}

TEST(UnixWaiter, ModeZeroNeverWakesNotEvenOnPeerClose) {
  TWaiter2Socket w(4);
  TcpPair s;
  ASSERT_TRUE(s.ok());
  auto* r = w.RegisterResource(&gCtxA, s.a);
  // The byte and the peer's close leave the socket readable and hung up, yet a mode of 0 still
  // produces no wake-up.
  ASSERT_EQ(::write(s.b, "x", 1), 1);
  s.CloseB();
  Recorder rec;
  // Fresh registration: not watched at all.
  EXPECT_EQ(Wait(w, rec, 200), wr_Timeout);
  // Watched, then switched back to 0.
  w.SetWaitMode(r, kWaitFlagReadWrite);
  EXPECT_EQ(Wait(w, rec, 200), wr_Descriptor);
  rec.calls.clear();
  // Switching back to kWaitFlagNone removes every filter. The wait then runs its full 200 ms and
  // calls no handler.
  w.SetWaitMode(r, kWaitFlagNone);
  auto t0 = Clock::now();
  EXPECT_EQ(Wait(w, rec, 200), wr_Timeout);
  EXPECT_GE(MsSince(t0), 190);
  EXPECT_TRUE(rec.calls.empty());
  w.UnregisterResource(r);
}

TEST(UnixWaiter, PeerCloseWakesBothFilters) {
  TWaiter2Socket w(4);
  struct Case {
    uint8_t mode;
    std::vector<uint8_t> flags;
  } cases[] = {{kWaitFlagRead, {1}}, {kWaitFlagAccept, {4}}, {kWaitFlagReadWrite, {1, 2}}};
  for (const auto& c : cases) {
    TcpPair s;
    ASSERT_TRUE(s.ok());
    auto* r = w.RegisterResource(&gCtxA, s.a);
    w.SetWaitMode(r, c.mode);
    Recorder rec;
    EXPECT_EQ(Wait(w, rec, 100), c.mode == kWaitFlagReadWrite ? wr_Descriptor : wr_Timeout);
    rec.calls.clear();
    // The peer's close makes the socket readable at end of stream. Accept mode reports this as bit
    // 4.
    s.CloseB();
    EXPECT_EQ(Wait(w, rec, 2000), wr_Descriptor);
    std::vector<uint8_t> got;
    for (const auto& call : rec.calls) got.push_back(call.flags);
    EXPECT_EQ(got, c.flags) << int(c.mode);
    w.UnregisterResource(r);
  }
}

TEST(UnixWaiter, BothFiltersReadyGiveTwoCallsPerPass) {
  TWaiter2Socket w(4);
  TcpPair s;
  ASSERT_TRUE(s.ok());
  auto* r = w.RegisterResource(&gCtxA, s.a);
  w.SetWaitMode(r, kWaitFlagReadWrite);
  ASSERT_EQ(::write(s.b, "hi", 2), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Recorder rec;
  EXPECT_EQ(Wait(w, rec, 1000), wr_Descriptor);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{&gCtxA, 1, 0}, {&gCtxA, 2, 0}}));

  rec.calls.clear();
  // With two passes, each pass gives both calls, with pass numbers 1 then 0. The start handler
  // runs once, with a null resource, zero flags and the requested total.
  EXPECT_EQ(Wait(w, rec, 1000, /*passes=*/2, /*withStart=*/true), wr_Descriptor);
  EXPECT_EQ(rec.calls,
            (std::vector<Call>{{&gCtxA, 1, 1}, {&gCtxA, 2, 1}, {&gCtxA, 1, 0}, {&gCtxA, 2, 0}}));
  EXPECT_EQ(rec.starts, 1);
  EXPECT_EQ(rec.startPassTotal, 2);
  EXPECT_EQ(rec.startResource, nullptr);
  EXPECT_EQ(rec.startFlags, 0);
  w.UnregisterResource(r);
}

// Chosen behaviour: the start handler runs only when sockets are ready, not for an interrupt alone.
TEST(UnixWaiter, StartHandlerOnlyForReadySockets) {
  TWaiter2Socket w(4);
  TcpPair s;
  ASSERT_TRUE(s.ok());
  auto* r = w.RegisterResource(&gCtxA, s.a);
  w.SetWaitMode(r, kWaitFlagRead);
  Recorder rec;
  // The interrupt is pending while no data has arrived, so the wait ends with wr_Interrupt and no
  // ready socket.
  w.SetInterrupt();
  EXPECT_EQ(Wait(w, rec, 1000, 1, true), wr_Interrupt);
  EXPECT_EQ(rec.starts, 0);
  EXPECT_EQ(Wait(w, rec, 0, 1, true), wr_Timeout);
  EXPECT_EQ(rec.starts, 0);
  w.UnregisterResource(r);
}

TEST(UnixWaiter, InterruptAndReadySocketTogether) {
  TWaiter2Socket w(4);
  TcpPair s;
  ASSERT_TRUE(s.ok());
  auto* r = w.RegisterResource(&gCtxA, s.a);
  w.SetWaitMode(r, kWaitFlagRead);
  ASSERT_EQ(::write(s.b, "x", 1), 1);
  // This pause gives loopback time to deliver the byte before the wait, as in the other tests that
  // write just before waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  w.SetInterrupt();
  Recorder rec;
  // The result is wr_Interrupt, yet the handler still runs for the socket that is ready at the
  // same time.
  EXPECT_EQ(Wait(w, rec, 1000), wr_Interrupt);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{&gCtxA, 1, 0}}));
  // The interrupt is consumed; the data is still there.
  rec.calls.clear();
  EXPECT_EQ(Wait(w, rec, 0), wr_Descriptor);
  EXPECT_EQ(rec.calls.size(), 1u);
  w.UnregisterResource(r);
}

TEST(UnixWaiter, BadMarkerSkipsTheHandlerButStillReportsDescriptor) {
  TWaiter2Socket w(4);
  TcpPair s;
  ASSERT_TRUE(s.ok());
  auto* r = w.RegisterResource(&gCtxA, s.a);
  w.SetWaitMode(r, kWaitFlagReadWrite);
  ASSERT_EQ(::write(s.b, "x", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Marked by the handler on the read call: the write call of the same pass is skipped.
  Recorder rec;
  rec.markBad = true;
  // With two passes, only the first call is seen: the read call of pass 1. The write call of that
  // pass and both calls of pass 0 are skipped. The result is still wr_Descriptor.
  EXPECT_EQ(Wait(w, rec, 1000, 2), wr_Descriptor);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{&gCtxA, 1, 1}}));
  // Marked before the wait: no call at all.
  rec.calls.clear();
  // Nothing clears the marker between waits, so this wait reports the descriptor again but calls
  // no handler.
  EXPECT_EQ(Wait(w, rec, 1000), wr_Descriptor);
  EXPECT_TRUE(rec.calls.empty());
  w.UnregisterResource(r);
}

TEST(UnixWaiter, HandlersCannotRegister) {
  TWaiter2Socket w(4);
  TcpPair s;
  ASSERT_TRUE(s.ok());
  auto* r = w.RegisterResource(&gCtxA, s.a);
  // A connected socket is writable at once, so the handler runs and tries to register from inside
  // the wait.
  w.SetWaitMode(r, kWaitFlagWrite);
  Recorder rec;
  rec.tryRegister = true;
  rec.waiter = &w;
  EXPECT_EQ(Wait(w, rec, 1000), wr_Descriptor);
  EXPECT_EQ(rec.registerError,
            "Register or unregister operations are not allowed during event handling");
  EXPECT_EQ(w.Count(), 1);
  // Allowed again once the wait is over, also after a handler raised.
  TWaiter2WaitParams p;
  // A captureless lambda converts to the handler's function pointer. Its exception propagates out
  // of WaitForHandler. The registration that follows shows the in-handler guard is lifted on that
  // path too.
  p.w2wp_IterHandler = [](TWaiter2HandlerParams&) { throw std::runtime_error("handler failed"); };
  p.w2wp_TimeoutTicks = 1000;
  EXPECT_THROW((void)w.WaitForHandler(p), std::runtime_error);
  auto* extra = w.RegisterResource(nullptr, s.b);
  w.UnregisterResource(extra);
  w.UnregisterResource(r);
}

TEST(UnixWaiter, EntryFlagsFollowTheCurrentMode) {
  TWaiter2Socket w(4);
  TcpPair s;
  ASSERT_TRUE(s.ok());
  auto* r = w.RegisterResource(&gCtxA, s.a);
  ASSERT_EQ(::write(s.b, "x", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Each step changes the mode while a filter stays on; the handler gets the bits now asked for.
  struct Step {
    uint8_t mode;
    std::vector<uint8_t> flags;
  } steps[] = {{2, {2}}, {8, {8}}, {1, {1}}, {4, {4}}, {0x0C, {4, 8}}, {0x13, {1, 2}}, {0, {}}};
  for (const auto& st : steps) {
    w.SetWaitMode(r, st.mode);
    EXPECT_EQ(r->wtr_LastWaiterFlags, st.mode);
    Recorder rec;
    // Mode 0 expects no calls, so a short 50 ms wait is enough to show it times out.
    Wait(w, rec, st.flags.empty() ? 50 : 1000);
    std::vector<uint8_t> got;
    for (const auto& c : rec.calls) got.push_back(c.flags);
    EXPECT_EQ(got, st.flags) << int(st.mode);
  }
  w.UnregisterResource(r);
}

TEST(UnixWaiter, ListeningSocketReportsAccept) {
  TWaiter2Socket w(4);
  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(ls, 4), 0);
  ASSERT_EQ(::getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  auto* r = w.RegisterResource(&gCtxB, ls);
  w.SetWaitMode(r, kWaitFlagAccept);
  Recorder rec;
  // With nothing queued on the backlog, the listener is not readable.
  EXPECT_EQ(Wait(w, rec, 50), wr_Timeout);
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The blocking client connect completes against the backlog, which makes the listener report bit
  // 4.
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_EQ(Wait(w, rec, 2000), wr_Descriptor);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{&gCtxB, 4, 0}}));
  w.UnregisterResource(r);
  ::close(c);
  ::close(ls);
}

TEST(UnixWaiter, AsyncConnectToAClosedPortCompletes) {
  // A bound socket that does not listen keeps the port taken and refuses connections.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len), 0);

  struct Case {
    uint8_t mode;
    std::vector<uint8_t> flags;
  } cases[] = {{kWaitFlagConnect, {8}}, {kWaitFlagReadWrite, {1, 2}}};
  TWaiter2Socket w(4);
  for (const auto& c : cases) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A non-blocking connect to loopback may be refused at once or may return EINPROGRESS. In both
    // cases the socket ends up ready on both filters.
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    const int connectErr = rc == 0 ? 0 : errno;
    ASSERT_TRUE(rc == 0 || connectErr == EINPROGRESS || connectErr == ECONNREFUSED);
    auto* r = w.RegisterResource(&gCtxC, s);
    w.SetWaitMode(r, c.mode);
    Recorder rec;
    auto t0 = Clock::now();
    EXPECT_EQ(Wait(w, rec, 5000), wr_Descriptor);
    EXPECT_LT(MsSince(t0), 4000);
    std::vector<uint8_t> got;
    for (const auto& call : rec.calls) got.push_back(call.flags);
    EXPECT_EQ(got, c.flags) << int(c.mode);
    int err = 0;
    socklen_t el = sizeof err;
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &el), 0);
    // Only a pending connect leaves its refusal in SO_ERROR. An immediate refusal has already
    // reported the error through connect.
    if (connectErr == EINPROGRESS) {
      EXPECT_EQ(err, ECONNREFUSED);
    }
    w.UnregisterResource(r);
    ::close(s);
  }
  ::close(holder);
}

TEST(UnixWaiter, PipeWhoseWriterClosedWakesTheReader) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  TWaiter2Socket w(4);
  auto* r = w.RegisterResource(&gCtxA, fds[0]);
  w.SetWaitMode(r, kWaitFlagRead);
  Recorder rec;
  EXPECT_EQ(Wait(w, rec, 50), wr_Timeout);
  ::close(fds[1]);
  // The closed writer makes the read end report end of file as bit 1, and the following read
  // returns 0.
  EXPECT_EQ(Wait(w, rec, 2000), wr_Descriptor);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{&gCtxA, 1, 0}}));
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), 0);
  w.UnregisterResource(r);
  ::close(fds[0]);
}

TEST(UnixWaiter, ReusedDescriptorNumberReportsOnlyTheNewOwner) {
  TWaiter2Socket w(4);
  TcpPair first;
  ASSERT_TRUE(first.ok());
  const int fd = first.a;
  auto* r = w.RegisterResource(&gCtxA, fd);
  w.SetWaitMode(r, kWaitFlagRead);
  w.UnregisterResource(r);
  first.CloseA();

  // A new connection takes over the same descriptor number.
  TcpPair second;
  ASSERT_TRUE(second.ok());
  if (second.a != fd) {
    // dup3 forces the new connection onto the old number if the kernel picked another. second
    // still owns its original descriptor.
    ASSERT_EQ(::dup3(second.a, fd, O_CLOEXEC), fd);
  }
  auto* r2 = w.RegisterResource(&gCtxB, fd);
  w.SetWaitMode(r2, kWaitFlagRead);
  Recorder rec;
  // This timeout shows nothing left over from the first registration fires.
  EXPECT_EQ(Wait(w, rec, 50), wr_Timeout);
  ASSERT_EQ(::write(second.b, "x", 1), 1);
  EXPECT_EQ(Wait(w, rec, 2000), wr_Descriptor);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{&gCtxB, 1, 0}}));
  w.UnregisterResource(r2);
  // When dup3 was used, fd is an extra descriptor that second does not own, so it is closed here.
  if (second.a != fd) ::close(fd);
}

TEST(UnixWaiter, DescriptorClosedBeforeUnregisterStopsWaking) {
  TWaiter2Socket w(4);
  TcpPair s;
  ASSERT_TRUE(s.ok());
  auto* r = w.RegisterResource(&gCtxA, s.a);
  w.SetWaitMode(r, kWaitFlagRead);
  s.CloseA();
  ASSERT_EQ(::write(s.b, "x", 1), 1);
  s.CloseB();
  Recorder rec;
  // Epoll drops a registration once its file is closed, so neither the data nor the peer's close
  // wakes this wait.
  EXPECT_EQ(Wait(w, rec, 200), wr_Timeout);
  w.UnregisterResource(r);  // the removal from epoll fails quietly
  EXPECT_EQ(w.Count(), 0);
}

namespace {
// Atomic because the handler runs on the waiting thread while the main thread reads the count.
std::atomic<int> gSignals{0};
void OnSignal(int) { gSignals.fetch_add(1); }
}  // namespace

TEST(UnixWaiter, SignalRestartsTheWholeTimeout) {
  struct sigaction sa {}, old{};
  sa.sa_handler = &OnSignal;
  sigemptyset(&sa.sa_mask);
  // Without SA_RESTART, the waiter's blocking call returns early with EINTR. The test expects the
  // waiter to start the full timeout again after the signal.
  sa.sa_flags = 0;  // no SA_RESTART
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  gSignals = 0;

  TWaiter2Socket w(0);
  std::atomic<bool> waiting{false};
  long long elapsed = 0;
  TWaiterResult result = wr_Error;
  std::thread t([&] {
    waiting = true;
    auto t0 = Clock::now();
    result = w.WaitFor(500);
    elapsed = MsSince(t0);
  });
  while (!waiting.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ::pthread_kill(t.native_handle(), SIGUSR1);
  t.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(gSignals.load(), 1);
  EXPECT_EQ(result, wr_Timeout);
  EXPECT_GE(elapsed, 700);  // about 250 + 500
  EXPECT_LT(elapsed, 5000);
}

// Producers push into a FIFO and interrupt the consumer; the consumer drains the FIFO after every
// wait. Nothing may be lost and the consumer never sleeps while work is queued.
TEST(UnixWaiter, FifoProducersWakeTheConsumer) {
  constexpr int kProducers = 4;
  constexpr uintptr_t kPerProducer = 20000;
  TFifoThreadSafe fifo(64, TFifoDisposer{});  // tags, not owned
  TWaiter2Socket w(0);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (uintptr_t s = 1; s <= kPerProducer; ++s) {
        // The producer index goes in bits 24 and up, and the sequence number 1..20000 in the low
        // 24 bits. The consumer checks that each producer's numbers rise by exactly one.
        fifo.PushData(reinterpret_cast<void*>((uintptr_t(p) << 24) | s));
        w.SetInterrupt();
      }
    });
  }
  std::vector<uintptr_t> last(kProducers, 0);
  size_t total = 0;
  bool inOrder = true;
  int timeouts = 0;
  while (total < kProducers * kPerProducer) {
    void* item;
    // The FIFO is drained before every wait. Each push is followed by an interrupt, so a 5 s
    // timeout can only mean a wake-up was lost.
    while (fifo.PullData(item)) {
      uintptr_t v = reinterpret_cast<uintptr_t>(item);
      if ((v & 0xFFFFFF) != last[v >> 24] + 1) inOrder = false;
      last[v >> 24] = v & 0xFFFFFF;
      ++total;
    }
    // Breaking once everything is counted keeps the loop from waiting after the producers have
    // stopped sending interrupts.
    if (total == kProducers * kPerProducer) break;
    if (w.WaitFor(5000) == wr_Timeout) {
      ++timeouts;
      break;
    }
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(timeouts, 0);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(total, kProducers * kPerProducer);
}

// Many sockets with random modes, registrations and readiness, checked against what each mode asks
// for: catches stale filters and mistakes in the compaction of the table.
TEST(UnixWaiter, RandomModesMatchTheModel) {
  constexpr int kSockets = 40;
  std::vector<TcpPair> pairs(kSockets);
  for (auto& p : pairs) {
    ASSERT_TRUE(p.ok());
  }
  TWaiter2Socket w(100);
  std::vector<PWaiter2Resource> res(kSockets, nullptr);
  std::vector<uint8_t> mode(kSockets, 0);
  std::vector<int> ctx(kSockets);
  // The fixed seed makes every round repeat exactly from run to run.
  std::mt19937 rng(777);
  const uint8_t modes[] = {0, 1, 2, 3, 4, 8, 0x0C, 0x09};

  for (int round = 0; round < 30; ++round) {
    std::vector<bool> readable(kSockets, false);
    for (int i = 0; i < kSockets; ++i) {
      int action = int(rng() % 10);
      // Action 0 unregisters a registered socket. An unregistered socket registers on actions 0 to
      // 5, that is 6 times in 10.
      if (action == 0 && res[i] != nullptr) {
        w.UnregisterResource(res[i]);
        res[i] = nullptr;
        continue;
      }
      if (res[i] == nullptr) {
        if (action > 5) continue;
        res[i] = w.RegisterResource(&ctx[i], pairs[i].a);
        mode[i] = 0;
      }
      // The zero stored at registration is always replaced here, and the wait mode is then set to
      // the drawn value. sizeof modes is 8 because the elements are single bytes.
      mode[i] = modes[rng() % (sizeof modes)];
      w.SetWaitMode(res[i], mode[i]);
      if (rng() % 2 == 0) {
        ASSERT_EQ(::write(pairs[i].b, "r", 1), 1);
        readable[i] = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // A multiset is used because one context can appear twice and the order across sockets is not
    // fixed.
    std::multiset<std::pair<void*, int>> expected;
    for (int i = 0; i < kSockets; ++i) {
      if (res[i] == nullptr) continue;
      // rd holds the read-filter bits (1 and 4) and wr the write-filter bits (2 and 8). A
      // connected socket is always writable, so wr is expected whenever it is non-zero. For
      // example, mode 0x09 yields (ctx, 8) plus (ctx, 1) if a byte was written.
      uint8_t rd = mode[i] & 0x05, wr = mode[i] & 0x0A;
      if (rd != 0 && readable[i]) expected.insert({&ctx[i], rd});
      if (wr != 0) expected.insert({&ctx[i], wr});
    }
    Recorder rec;
    TWaiterResult result = Wait(w, rec, expected.empty() ? 20 : 2000);
    EXPECT_EQ(result, expected.empty() ? wr_Timeout : wr_Descriptor) << round;
    std::multiset<std::pair<void*, int>> got;
    for (const auto& c : rec.calls) got.insert({c.context, c.flags});
    EXPECT_EQ(got, expected) << round;

    for (int i = 0; i < kSockets; ++i) {
      if (readable[i]) {
        char c;
        // Reading back this round's byte stops it from counting as readable in the next round.
        ASSERT_EQ(::read(pairs[i].a, &c, 1), 1);
      }
      if (res[i] != nullptr) {
        // After unregistrations, each surviving resource's wtr_InternalIndex must still point at
        // its own slot in IntObjs.
        EXPECT_EQ(w.IntObjs()[res[i]->wtr_InternalIndex], res[i]);
      }
    }
  }
  for (auto* r : res) {
    if (r != nullptr) w.UnregisterResource(r);
  }
  EXPECT_EQ(w.Count(), 0);
}
