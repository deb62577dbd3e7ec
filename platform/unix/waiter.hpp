// The unix waiters, in two layers.
//
// TWaiter2Pipe supplies the interrupt: a non-blocking self-pipe whose read end is the internal
// resource in slot 0 of the resource table. SetInterrupt writes one byte "A"; the interrupt is
// level-triggered: bytes stay in the pipe until a wait that sees them, or Reset, drains it.
//
// TWaiter2Epoll supplies the wait: one epoll instance per waiter, level-triggered. Every registered
// socket has a read filter (readable, accept) and a write filter (writable, connect completed) that
// SetWaitMode switches on and off; the socket's epoll interest is the union of the two. Mode 0 takes
// the socket out of the epoll set entirely, so it never wakes a wait, not even when its peer closes.
// An end of stream, a hang-up or a socket error (a refused connect, say) wakes both filters that are
// switched on. Each ready filter is handed to the handler separately: a socket with both filters
// ready is handled twice per pass, the read filter first.
//
// TWaiter2Socket is the class every thread creates.
//
// Every descriptor the waiters create is close-on-exec. The waiter never closes a registered
// descriptor; owners unregister a socket before they close it.
#pragma once

#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/waiter.hpp"

// Each raised with the system's text for the error number.
class EWaiterErrorCreatePipe : public EWaiterException {
 public:
  using EWaiterException::EWaiterException;
};
// Writing the interrupt byte failed, or a read while draining the pipe failed.
class EWaiterErrorWritePipe : public EWaiterException {
 public:
  using EWaiterException::EWaiterException;
};
// Creating the epoll instance failed.
class EWaiterErrorEpoll : public EWaiterException {
 public:
  using EWaiterException::EWaiterException;
};

// The byte that SetInterrupt writes.
inline constexpr char kWaiterInterruptByte = 0x41;
// Chunk size of the drain.
inline constexpr int kWaiterDrainChunk = 4096;

class TWaiter2Pipe : public TWaiter2Base {
 public:
  ~TWaiter2Pipe() override;

  // Writes the interrupt byte. A full pipe ("would block": an interrupt is pending anyway) and an
  // error number 0 are ignored; any other failure raises EWaiterErrorWritePipe.
  void SetInterrupt() override;
  // Drains the pipe: reads chunks of 4096 bytes until a read returns fewer. EINTR repeats the read;
  // EAGAIN, EINPROGRESS or error number 0 end the drain; any other failure raises
  // EWaiterErrorWritePipe.
  void Reset() override;

  int PipeReadFd() const { return f_PipeRead; }
  int PipeWriteFd() const { return f_PipeWrite; }

 protected:
  // Creates the pipe (both ends non-blocking and close-on-exec; EWaiterErrorCreatePipe on failure),
  // registers its read end in slot 0 and drains it.
  TWaiter2Pipe(int32_t aWishedCapacity, std::size_t aResourceSize);

  int f_PipeRead = -1;
  int f_PipeWrite = -1;
  // The read end's record: an event that carries it is the interrupt.
  PWaiter2Resource f_PipeResource = nullptr;
};

// One filter of a socket: the wait-flag bits it reports. An epoll event carries the socket's
// resource record itself, so the filter needs no link back to it.
struct TWaiter2EpollEntry {
  uint8_t Flags;
};

// The resource record of TWaiter2Epoll.
struct TWaiter2EpollResource : TWaiter2Resource {
  TWaiter2EpollEntry ReadEntry;   // flags AND 0x05 (readable, accept)
  TWaiter2EpollEntry WriteEntry;  // flags AND 0x0A (writable, connect completed)
  bool ReadRegistered;
  bool WriteRegistered;
};

class TWaiter2Epoll : public TWaiter2Pipe {
 public:
  explicit TWaiter2Epoll(int32_t aWishedCapacity);
  ~TWaiter2Epoll() override;

  // Takes any byte apart into its read bits (AND 0x05) and write bits (AND 0x0A); the flags are not
  // checked against the valid set. Failures of the epoll changes are ignored.
  void SetWaitMode(PWaiter2Resource aResource, uint8_t aWaiterFlags) override;
  [[nodiscard]] TWaiterResult WaitForHandler(TWaiter2WaitParams& aParams) override;

  int EpollFd() const { return f_Epoll; }

 protected:
  std::size_t GetResourceSize() const override { return sizeof(TWaiter2EpollResource); }
  void ResourceAdded(PWaiter2Resource aResource) override;
  void ResourceRemoving(int32_t aIndex) override;

 private:
  // Brings the socket's epoll interest in line with its two filter states.
  void ApplyInterest(TWaiter2EpollResource* aRes, bool aWasWatched);

  int f_Epoll = -1;
  std::vector<epoll_event> f_Events;
};

// The waiter of the unix build; it adds no code of its own.
class TWaiter2Socket : public TWaiter2Epoll {
 public:
  using TWaiter2Epoll::TWaiter2Epoll;
};
