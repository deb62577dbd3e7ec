#include "platform/unix/waiter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace {

std::string SysText(int aErr) { return std::system_category().message(aErr); }

void CloseFd(int& aFd) {
  if (aFd != -1) {
    ::close(aFd);
    aFd = -1;
  }
}

// Epoll conditions that wake each filter. A hang-up or an error is reported whatever the interest,
// and it wakes both filters: a refused connect or a closed peer is news to a reader and to a writer.
constexpr uint32_t kReadWakeEvents = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr uint32_t kWriteWakeEvents = EPOLLOUT | EPOLLHUP | EPOLLERR;

uint32_t InterestOf(const TWaiter2EpollResource* aRes) {
  uint32_t mask = 0;
  if (aRes->ReadRegistered) mask |= EPOLLIN | EPOLLRDHUP;
  if (aRes->WriteRegistered) mask |= EPOLLOUT;
  return mask;
}

// Clears f_Handling again when the handlers are done, also when one of them raises.
class THandlingScope {
 public:
  explicit THandlingScope(bool& aFlag) : fFlag(aFlag) { fFlag = true; }
  ~THandlingScope() { fFlag = false; }
  THandlingScope(const THandlingScope&) = delete;
  THandlingScope& operator=(const THandlingScope&) = delete;

 private:
  bool& fFlag;
};

}  // namespace

// ---- TWaiter2Pipe --------------------------------------------------------------------------------------

TWaiter2Pipe::TWaiter2Pipe(int32_t aWishedCapacity, std::size_t aResourceSize)
    : TWaiter2Base(aWishedCapacity, aResourceSize) {
  // With f_Count at -1 the pipe's registration lands in the internal slot 0 and leaves f_Count 0.
  f_Count = -1;
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    int err = errno;
    throw EWaiterErrorCreatePipe(SysText(err));
  }
  f_PipeRead = fds[0];
  f_PipeWrite = fds[1];
  try {
    f_PipeResource = RegisterResource(nullptr, f_PipeRead);
    Reset();
  } catch (...) {
    // The destructor of this class does not run for a constructor that raises.
    if (f_PipeResource != nullptr) --f_ResourceCount;
    CloseFd(f_PipeRead);
    CloseFd(f_PipeWrite);
    throw;
  }
}

TWaiter2Pipe::~TWaiter2Pipe() {
  --f_ResourceCount;  // the pipe's own registration
  CloseFd(f_PipeRead);
  CloseFd(f_PipeWrite);
}

void TWaiter2Pipe::SetInterrupt() {
  const char byte = kWaiterInterruptByte;
  if (::write(f_PipeWrite, &byte, 1) < 0) {
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == 0) return;
    throw EWaiterErrorWritePipe(SysText(err));
  }
}

void TWaiter2Pipe::Reset() {
  char buf[kWaiterDrainChunk];
  for (;;) {
    ssize_t got = ::read(f_PipeRead, buf, sizeof buf);
    if (got < 0) {
      int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS || err == 0) return;
      throw EWaiterErrorWritePipe(SysText(err));
    }
    if (got < kWaiterDrainChunk) return;
  }
}

// ---- TWaiter2Epoll -------------------------------------------------------------------------------------

TWaiter2Epoll::TWaiter2Epoll(int32_t aWishedCapacity)
    : TWaiter2Pipe(aWishedCapacity, sizeof(TWaiter2EpollResource)) {
  // The pipe was registered while only the pipe layer existed: set up its record here.
  ResourceAdded(f_PipeResource);
  // One epoll event per descriptor: room for the pipe and every slot.
  f_Events.resize(static_cast<std::size_t>(f_Capacity) + 1);
  f_Epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (f_Epoll == -1) {
    int err = errno;
    throw EWaiterErrorEpoll(SysText(err));
  }
  auto* pipeRes = static_cast<TWaiter2EpollResource*>(f_PipeResource);
  pipeRes->ReadEntry.Flags = kWaitFlagRead;
  pipeRes->ReadRegistered = true;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = pipeRes;
  (void)::epoll_ctl(f_Epoll, EPOLL_CTL_ADD, f_PipeRead, &ev);
}

TWaiter2Epoll::~TWaiter2Epoll() { CloseFd(f_Epoll); }

void TWaiter2Epoll::ResourceAdded(PWaiter2Resource aResource) {
  auto* res = static_cast<TWaiter2EpollResource*>(aResource);
  res->ReadEntry.Flags = kWaitFlagNone;
  res->WriteEntry.Flags = kWaitFlagNone;
  res->ReadRegistered = false;
  res->WriteRegistered = false;
}

void TWaiter2Epoll::ResourceRemoving(int32_t aIndex) {
  auto* res = static_cast<TWaiter2EpollResource*>(f_IntObjs[aIndex]);
  bool watched = res->ReadRegistered || res->WriteRegistered;
  res->ReadEntry.Flags = kWaitFlagNone;
  res->WriteEntry.Flags = kWaitFlagNone;
  res->ReadRegistered = false;
  res->WriteRegistered = false;
  // Fails harmlessly when the owner already closed the descriptor (the kernel dropped it then).
  if (watched) (void)::epoll_ctl(f_Epoll, EPOLL_CTL_DEL, res->wtr_Socket, nullptr);
}

void TWaiter2Epoll::ApplyInterest(TWaiter2EpollResource* aRes, bool aWasWatched) {
  const int fd = aRes->wtr_Socket;
  epoll_event ev{};
  ev.events = InterestOf(aRes);
  ev.data.ptr = aRes;
  if (ev.events == 0) {
    if (aWasWatched) (void)::epoll_ctl(f_Epoll, EPOLL_CTL_DEL, fd, nullptr);
    return;
  }
  // Adding a filter adds or changes the registration, whatever the kernel holds now (the owner may
  // have closed and reopened the descriptor number meanwhile).
  if (!aWasWatched) {
    if (::epoll_ctl(f_Epoll, EPOLL_CTL_ADD, fd, &ev) != 0 && errno == EEXIST)
      (void)::epoll_ctl(f_Epoll, EPOLL_CTL_MOD, fd, &ev);
  } else {
    if (::epoll_ctl(f_Epoll, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT)
      (void)::epoll_ctl(f_Epoll, EPOLL_CTL_ADD, fd, &ev);
  }
}

void TWaiter2Epoll::SetWaitMode(PWaiter2Resource aResource, uint8_t aWaiterFlags) {
  if (aWaiterFlags == aResource->wtr_LastWaiterFlags) return;
  aResource->wtr_LastWaiterFlags = aWaiterFlags;
  auto* res = static_cast<TWaiter2EpollResource*>(aResource);
  const bool wasWatched = res->ReadRegistered || res->WriteRegistered;
  const uint32_t before = InterestOf(res);

  // Each entry always carries the bits of the current mode, also when its filter stays switched on
  // across a change (2 -> 8 reports 8 from then on), so the handler sees what the owner asked for.
  const uint8_t writeBits = aWaiterFlags & (kWaitFlagWrite | kWaitFlagConnect);
  const uint8_t readBits = aWaiterFlags & (kWaitFlagRead | kWaitFlagAccept);
  res->WriteEntry.Flags = writeBits;
  res->WriteRegistered = writeBits != 0;
  res->ReadEntry.Flags = readBits;
  res->ReadRegistered = readBits != 0;

  if (InterestOf(res) != before) ApplyInterest(res, wasWatched);
}

TWaiterResult TWaiter2Epoll::WaitForHandler(TWaiter2WaitParams& aParams) {
  const TKwaTick32 ticks = aParams.w2wp_TimeoutTicks;
  if (ticks != kWaitInfinite && ticks > kWaitMaxTimeout) throw EWaiterTooLargeTime(ticks);

  TWaiter2HandlerParams hp;
  hp.w2hp_WaiterContext = aParams.w2wp_WaiterContext;
  hp.w2hp_PassTotal = aParams.w2wp_PassTotal;
  hp.w2hp_EventFlags = kWaitFlagNone;

  const int timeout = ticks == kWaitInfinite ? -1 : static_cast<int>(ticks);
  int n;
  for (;;) {
    n = ::epoll_wait(f_Epoll, f_Events.data(), static_cast<int>(f_Events.size()), timeout);
    if (n >= 0) break;
    int err = errno;
    // A signal restarts the wait with the whole time-out again.
    if (err == EINTR) continue;
    f_LastWaitErrorCode = err;
    return wr_Error;
  }
  if (n == 0) return wr_Timeout;

  bool interrupted = false;
  bool socketsReady = false;
  for (int i = 0; i < n; ++i) {
    if (f_Events[i].data.ptr == f_PipeResource)
      interrupted = true;
    else
      socketsReady = true;
  }

  if (socketsReady) {
    // Registering or unregistering from a handler would free records that later events of this
    // wait still point to: refused while the handlers run.
    THandlingScope handling(f_Handling);
    // The start handler runs only when sockets are ready, not for an interrupt alone.
    if (aParams.w2wp_StartHandler != nullptr) aParams.w2wp_StartHandler(hp);
    if (aParams.w2wp_IterHandler != nullptr) {
      for (int32_t pass = aParams.w2wp_PassTotal - 1; pass >= 0; --pass) {
        hp.w2hp_PassNumber = pass;
        for (int i = 0; i < n; ++i) {
          if (f_Events[i].data.ptr == f_PipeResource) continue;
          auto* res = static_cast<TWaiter2EpollResource*>(f_Events[i].data.ptr);
          const uint32_t events = f_Events[i].events;
          // Read filter first, then write filter; each is skipped while the socket is marked bad.
          if (res->ReadRegistered && (events & kReadWakeEvents) != 0 && res->wtr_BadMarker == 0) {
            hp.w2hp_Resource = res;
            hp.w2hp_EventFlags = res->ReadEntry.Flags;
            aParams.w2wp_IterHandler(hp);
          }
          if (res->WriteRegistered && (events & kWriteWakeEvents) != 0 && res->wtr_BadMarker == 0) {
            hp.w2hp_Resource = res;
            hp.w2hp_EventFlags = res->WriteEntry.Flags;
            aParams.w2wp_IterHandler(hp);
          }
        }
      }
    }
  }

  if (interrupted) {
    Reset();
    return wr_Interrupt;
  }
  return wr_Descriptor;
}

// ---- Factory -------------------------------------------------------------------------------------------

std::unique_ptr<TWaiter2Base> CreateWaiter2Socket(int32_t aWishedCapacity) {
  return std::make_unique<TWaiter2Socket>(aWishedCapacity);
}
