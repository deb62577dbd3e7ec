// The waiter: the one abstraction through which every thread of the program sleeps.
//
// A thread creates its own waiter, registers the sockets it serves (or none), sets for each the
// kind of readiness it wants (SetWaitMode) and waits. A wait ends by time-out, by an interrupt from
// another thread (SetInterrupt: how producers wake consumers after pushing into a FIFO), or when
// registered sockets became ready; those are handed to the caller's handler procedures.
//
// This header holds what every platform shares: the resource table, the wait parameters, the
// results and the error classes. The wait itself comes from the platform class; the program creates
// TWaiter2Socket (declared by the platform layer; on unix in platform/unix/waiter.hpp) or,
// where it must not name the platform, calls CreateWaiter2Socket below.
//
// A waiter belongs to the thread that created it: registration, wait modes and waits happen on that
// thread; only SetInterrupt may be called from other threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/tick.hpp"
#include "base/types.hpp"

// The socket or descriptor a resource waits on: a pointer-wide unsigned handle on Windows, a plain
// descriptor on unix.
#ifdef _WIN32
using TWaiter2SocketHandle = uintptr_t;
#else
using TWaiter2SocketHandle = int32_t;
#endif

// One registered socket. A platform class allocates a longer record that begins with this one;
// every record is zero-filled when it is allocated.
struct TWaiter2Resource {
  void* wtr_Context;                 // the owner's object, handed back to the handlers
  TWaiter2SocketHandle wtr_Socket;   // the socket waited on (never closed by the waiter)
  int32_t wtr_InternalIndex;         // slot in the resource table; kept up to date by the waiter
  int32_t wtr_Tag;                   // free for the owner
  uint8_t wtr_BadMarker;             // set by the owner when the socket is broken: no handler calls
  uint8_t wtr_LastWaiterFlags;       // flags last given to SetWaitMode (0 after registration)
  uint8_t wtr_OccuredEventsFlags;    // free for the owner
};
using PWaiter2Resource = TWaiter2Resource*;
using PWaiter2ResourceArray = std::vector<PWaiter2Resource>;

// Wait flags, set per resource with SetWaitMode.
inline constexpr uint8_t kWaitFlagNone = 0;
inline constexpr uint8_t kWaitFlagRead = 1;
inline constexpr uint8_t kWaitFlagWrite = 2;
inline constexpr uint8_t kWaitFlagReadWrite = 3;
inline constexpr uint8_t kWaitFlagAccept = 4;
inline constexpr uint8_t kWaitFlagConnect = 8;

// The largest time-out in ms (23 h 59 min 50 s); kWaitInfinite waits without limit.
inline constexpr TKwaTick32 kWaitMaxTimeout = 86390000;
inline constexpr TKwaTick32 kWaitInfinite = 0xFFFFFFFFu;

enum TWaiterResult : int32_t {
  wr_Timeout = 0,
  wr_Descriptor = 1,  // at least one registered socket was ready and has been handled
  wr_Interrupt = 2,
  wr_Error = 3,       // the system wait failed; the code is in LastWaitErrorCode
};

struct TWaiter2HandlerParams {
  PWaiter2Resource w2hp_Resource = nullptr;  // the ready resource (not set for the start handler)
  void* w2hp_WaiterContext = nullptr;
  int32_t w2hp_PassNumber = 0;  // counts down from w2hp_PassTotal - 1 to 0
  int32_t w2hp_PassTotal = 0;
  uint8_t w2hp_EventFlags = 0;  // 1 readable, 2 writable, 4 accept, 8 connect completed
};

using TWaiter2StartHandler = void (*)(TWaiter2HandlerParams& aHandlerParams);
using TWaiter2IterHandler = void (*)(TWaiter2HandlerParams& aHandlerParams);

struct TWaiter2WaitParams {
  TWaiter2StartHandler w2wp_StartHandler = nullptr;
  TWaiter2IterHandler w2wp_IterHandler = nullptr;
  void* w2wp_WaiterContext = nullptr;
  TKwaTick32 w2wp_TimeoutTicks = 0;  // ms; kWaitInfinite waits without limit
  int32_t w2wp_PassTotal = 1;
};

// ---- Errors ------------------------------------------------------------------------------------------

class EWaiterException : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

class EWaiterIndexOutOfRange : public EWaiterException {
 public:
  EWaiterIndexOutOfRange();
};
class EWaiterTooLargeTime : public EWaiterException {
 public:
  explicit EWaiterTooLargeTime(TKwaTick32 aTimeout);
};
class EWaiterResourceIsNULL : public EWaiterException {
 public:
  EWaiterResourceIsNULL();
};
class EWaiterResourcesNotMatch : public EWaiterException {
 public:
  EWaiterResourcesNotMatch();
};
class EWaiterNoFreeResources : public EWaiterException {
 public:
  EWaiterNoFreeResources();
};
class EWaiterTooManyResources : public EWaiterException {
 public:
  EWaiterTooManyResources();
};
class EWaiterInvalidWaitFlags : public EWaiterException {
 public:
  explicit EWaiterInvalidWaitFlags(uint8_t aFlags);
};
class EWaiterRegisterNotAllowed : public EWaiterException {
 public:
  EWaiterRegisterNotAllowed();
};

// The destructor of a waiter checks that every resource was unregistered. A destructor cannot
// raise, so the finding ("Resource count: %d" or "Memory count: %d") goes, as an EKwaBase error, to
// a process-wide report procedure. The default one writes the message to stderr. Setting nullptr
// restores the default; the previous procedure is returned. Safe to call from any thread.
using TWaiter2LeftoverReport = void (*)(const EKwaBase& aError);
TWaiter2LeftoverReport SetWaiter2LeftoverReport(TWaiter2LeftoverReport aReport);

// ---- TWaiter2Base ------------------------------------------------------------------------------------

class TWaiter2Base {
 public:
  virtual ~TWaiter2Base();
  TWaiter2Base(const TWaiter2Base&) = delete;
  TWaiter2Base& operator=(const TWaiter2Base&) = delete;

  int32_t MaxCapacity() const { return f_MaxCapacity; }
  int32_t Capacity() const { return f_Capacity; }
  // The highest occupied slot: the number of registered resources of the owner.
  int32_t Count() const { return f_Count; }
  int32_t LastWaitErrorCode() const { return f_LastWaitErrorCode; }
  const PWaiter2ResourceArray& IntObjs() const { return f_IntObjs; }

  // Registers a socket in the next free slot; it is not watched for anything until SetWaitMode.
  [[nodiscard]] PWaiter2Resource RegisterResource(void* aContext, TWaiter2SocketHandle aSocket);
  // Removes the resource; the pointer is invalid afterwards. The socket is not closed.
  void UnregisterResource(PWaiter2Resource aResource);
  // The same for the resource with external index aExternalIndex (counting from 0).
  void UnregisterResourceByIdx(int32_t aExternalIndex);
  // The record with external index aExternalIdx (counting from 0), without a range check.
  PWaiter2Resource GetResource(int32_t aExternalIdx) const { return f_IntObjs[aExternalIdx + 1]; }
  void VerifyResource(PWaiter2Resource aResource) const;
  // Raises EWaiterInvalidWaitFlags unless the low four bits are 0, 1, 2, 3, 4 or 8.
  static void VerifyWaitFlags(uint8_t aFlags);

  // From now on the wait watches the socket for the given readiness; unchanged flags cost nothing.
  virtual void SetWaitMode(PWaiter2Resource aResource, uint8_t aWaiterFlags) = 0;
  // The wait. Raises EWaiterTooLargeTime for a time-out above kWaitMaxTimeout (but kWaitInfinite).
  [[nodiscard]] virtual TWaiterResult WaitForHandler(TWaiter2WaitParams& aParams) = 0;
  // A plain interruptible sleep; raises EWaiterTooManyResources when a resource is registered.
  // The result is wr_Timeout, wr_Interrupt or wr_Error.
  [[nodiscard]] TWaiterResult WaitFor(TKwaTick32 aTimeout);
  // Makes the current or the next wait return wr_Interrupt at once. Any thread; interrupts do not
  // queue up.
  virtual void SetInterrupt() = 0;
  // Clears a pending interrupt without waiting.
  virtual void Reset() = 0;
  // The record size times the non-empty slots among 0..Count-1 (the internal slot counted, the
  // last slot not looked at): with the internal slot filled, Count records.
  virtual int64_t GetMemoryUsage() const;

 protected:
  // aResourceSize: bytes of the platform's resource record (what GetResourceSize returns; passed
  // here because a constructor cannot reach the platform's override). aMaxCapacity: the platform's
  // limit, 0 for the default of 1000000. The capacity is the wish clamped to 0..limit.
  TWaiter2Base(int32_t aWishedCapacity, std::size_t aResourceSize, int32_t aMaxCapacity = 0);

  virtual std::size_t GetResourceSize() const = 0;
  virtual void ResourceAdded(PWaiter2Resource aResource);
  virtual void ResourceRemoving(int32_t aIndex);
  virtual void ResourceMoved(int32_t aIndex);
  virtual void ResourceSlotCleared(int32_t aIndex);

  std::size_t f_AllocSize = 0;
  int32_t f_ResourceCount = 0;
  int32_t f_MemCount = 0;
  int32_t f_MaxCapacity = 0;
  int32_t f_Capacity = 0;
  int32_t f_Count = 0;
  int32_t f_LastWaitErrorCode = 0;
  PWaiter2ResourceArray f_IntObjs;
  bool f_Handling = false;

 private:
  void RemoveAt(int32_t aIndex);
};

// A new waiter of the platform (TWaiter2Socket) with the wished capacity. Implemented by the
// platform layer, so that code of the general library can create one without naming the platform.
std::unique_ptr<TWaiter2Base> CreateWaiter2Socket(int32_t aWishedCapacity);
