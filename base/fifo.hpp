// Thread-safe FIFOs: the queues through which the threads of the program hand work to each other.
//
// TFifoThreadSafe is the untyped core, a FIFO of pointers. It is unbounded: it grows by linked
// blocks of pointer slots and gives emptied blocks back, so memory is taken once per block of
// pushes, never per element. Every public operation but Count runs under one lock, so any number
// of producers and consumers may share one FIFO.
//
// TFifoOwning<T, D> is the queue the program uses: a core that owns its elements. A push takes a
// std::unique_ptr<T, D>, a pull hands one to the caller, and an element that the FIFO drops itself
// (Clear, Skip, KeepLast, destruction) is disposed of by the deleter D. The named queues of the
// program are instances of it, or thin classes over it that add operations but no disposal duty.
//
// How dropped elements are disposed of is fixed when the core is created (TFifoDisposer), not by
// overriding a virtual function: a destructor cannot reach an override, so a descendant would
// have had to remember to clear itself. The core is final and has no virtual functions.
//
// Waking the consumer is not the FIFO's business: the producer interrupts the consumer's waiter
// after pushing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/types.hpp"

struct TFifoBlock;

struct TFifoHeader {
  TFifoBlock* Next;  // the next (newer) block, or none
  int32_t Head;      // slot where the next push writes
  int32_t Tail;      // slot of the oldest element
  int32_t Used;      // elements in this block
};

inline constexpr int32_t kFifoMinBlockCapacity = 16;
inline constexpr int32_t kFifoMaxBlockCapacity = 4096;

// A block is allocated for exactly the FIFO's block capacity: this fixed part followed directly by
// the ring of pointer slots (Elements()). Head and Tail wrap to 0 at the block capacity.
struct TFifoBlock {
  TFifoHeader Header;
  uint8_t Filler[8];  // not used

  void** Elements() { return reinterpret_cast<void**>(this + 1); }
};
static_assert(sizeof(TFifoBlock) % alignof(void*) == 0, "slots must follow the header aligned");

// How a FIFO disposes of an element that it drops itself: Dispose(Context, element). It runs
// under the FIFO's lock, so a disposer that takes another lock fixes the lock order as FIFO first,
// and it must not raise. An empty disposer means the elements are not owned (tags, borrowed
// addresses): dropping one just forgets it.
struct TFifoDisposer {
  void (*Dispose)(void* aContext, void* aData) noexcept = nullptr;
  void* Context = nullptr;
};

class TFifoThreadSafe final {
 public:
  // The block capacity is clamped to 16..4096 slots; the FIFO starts with one empty block. The
  // disposer is given here, once, so that every drop, destruction included, reaches it.
  TFifoThreadSafe(int32_t aBlockCapacity, TFifoDisposer aDisposer);
  // Drops the remaining elements through the disposer and frees the blocks.
  ~TFifoThreadSafe();

  TFifoThreadSafe(const TFifoThreadSafe&) = delete;
  TFifoThreadSafe& operator=(const TFifoThreadSafe&) = delete;

  // Appends one pointer. Fails only when memory runs out (std::bad_alloc).
  void PushData(void* aData);
  // Appends aCount pointers from aArray, in order, in one locked operation.
  void PushDataArray(void* const* aArray, int32_t aCount);
  // Takes the oldest pointer. False (rData untouched) when the FIFO is empty.
  [[nodiscard]] bool PullData(void*& rData);
  // Takes up to aCount of the oldest pointers, all from the first block, and returns how many it
  // took (0 for aCount <= 0 or an empty FIFO). A caller that wants everything calls again until 0.
  [[nodiscard]] int32_t PullDataArray(void** aArray, int32_t aCount);
  // The oldest pointer without removing it; nullptr when empty.
  void* PeekData();

  // Drops every element through the disposer.
  void Clear();
  // Drops the aCount oldest elements (fewer when the FIFO holds fewer; nothing for aCount <= 0).
  void Skip(int32_t aCount);
  // Drops the oldest elements until at most aCount remain (a negative aCount keeps none).
  void KeepLast(int32_t aCount);

  // A snapshot read without the lock: only a hint that something is queued, before a locked pull.
  int32_t Count() const { return f_Count.load(std::memory_order_relaxed); }
  // Number of blocks times the size of one block allocation (taken under the lock).
  int64_t FifoMemoryUsage();
  int32_t BlockCapacity() const { return f_BlockCapacity; }

 private:
  friend struct TFifoThreadSafeInspector;  // read-only view of the block chain for the tests

  TFifoBlock* NewBlock();
  static void FreeBlock(TFifoBlock* aBlock);
  std::size_t BlockBytes() const;
  void PushLocked(void* aData);
  // Removes the oldest element of the first block (which must hold one); returns the first block
  // when that emptied it and other blocks follow (it is then unlinked, and the caller frees it).
  TFifoBlock* TakeOldestLocked(void*& rData);
  void DropOldestLocked(int32_t aCount);
  void DisposeLocked(void* aData) {
    if (f_Disposer.Dispose != nullptr) f_Disposer.Dispose(f_Disposer.Context, aData);
  }

  std::mutex f_Crit;
  TFifoBlock* f_First = nullptr;  // holds the oldest elements
  TFifoBlock* f_Last = nullptr;   // receives the pushes
  std::atomic<int32_t> f_Count{0};
  int32_t f_BlockCapacity = 0;
  const TFifoDisposer f_Disposer;
};

// A thread-safe FIFO that owns its elements: each is held as a T* and disposed of by D when the
// FIFO drops it. D may carry state (the pool FIFO's deleter names its pool); the FIFO keeps one
// deleter and gives a copy of it to every element it hands out, so it only takes elements whose
// deleter equals its own (a stateful D needs operator==). D must not raise.
//
// Thin named queues derive from it to add operations; they hold no state of their own, so there
// is nothing they must remember to release. There is no peek: a borrowed pointer into a shared
// queue could be disposed of by another consumer while it is held.
template <class T, class D = std::default_delete<T>>
class TFifoOwning {
 public:
  using TElement = std::unique_ptr<T, D>;
  static_assert(std::is_same_v<typename TElement::pointer, T*>, "elements are held as T*");

  // Most elements one PullDataArray call hands out (they pass through a local array).
  static constexpr int32_t kPullChunk = 64;

  explicit TFifoOwning(int32_t aBlockCapacity, D aDeleter = D())
      : f_Deleter(std::move(aDeleter)),
        f_Fifo(aBlockCapacity, TFifoDisposer{&DisposeOne, &f_Deleter}) {}

  TFifoOwning(const TFifoOwning&) = delete;
  TFifoOwning& operator=(const TFifoOwning&) = delete;

  // Takes the element over; nothing is queued for an empty pointer. Should the push fail (no
  // memory), the element is disposed of with aData. An element whose deleter differs from the
  // FIFO's (a buffer of another pool) raises std::invalid_argument and is disposed of by its own
  // deleter: the FIFO could not dispose of it rightly.
  void PushData(TElement aData) {
    if (!aData) return;
    if constexpr (!std::is_empty_v<D>) {
      if (!(aData.get_deleter() == f_Deleter))
        throw std::invalid_argument("FIFO element with another deleter than the FIFO's");
    }
    f_Fifo.PushData(aData.get());
    aData.release();
  }
  // The oldest element; an empty pointer when the FIFO is empty.
  [[nodiscard]] TElement PullData() {
    void* data;
    if (!f_Fifo.PullData(data)) return TElement(nullptr, f_Deleter);
    return TElement(static_cast<T*>(data), f_Deleter);
  }
  // Up to aCount (at most kPullChunk) of the oldest elements in one locked operation, all from
  // the first block; returns how many. What aArray held in those places is disposed of. A caller
  // that wants everything calls again until 0.
  [[nodiscard]] int32_t PullDataArray(TElement* aArray, int32_t aCount) {
    if (aCount <= 0) return 0;
    void* raw[kPullChunk];
    const int32_t n = f_Fifo.PullDataArray(raw, std::min(aCount, kPullChunk));
    for (int32_t i = 0; i < n; ++i) aArray[i] = TElement(static_cast<T*>(raw[i]), f_Deleter);
    return n;
  }

  // Drop elements through the deleter; see TFifoThreadSafe.
  void Clear() { f_Fifo.Clear(); }
  void Skip(int32_t aCount) { f_Fifo.Skip(aCount); }
  void KeepLast(int32_t aCount) { f_Fifo.KeepLast(aCount); }

  int32_t Count() const { return f_Fifo.Count(); }
  int64_t FifoMemoryUsage() { return f_Fifo.FifoMemoryUsage(); }
  const D& Deleter() const { return f_Deleter; }

 protected:
  // For a derived queue that moves many addresses in at once whose ownership the caller gives up
  // (the pool FIFO's transfer from a ring of pool buffers).
  void PushRawArray(void* const* aArray, int32_t aCount)
    requires std::is_void_v<T>
  {
    f_Fifo.PushDataArray(aArray, aCount);
  }

 private:
  static void DisposeOne(void* aContext, void* aData) noexcept {
    (*static_cast<D*>(aContext))(static_cast<T*>(aData));
  }

  // Declared before the core: the core's destructor still disposes through it.
  D f_Deleter;
  TFifoThreadSafe f_Fifo;
};

// A FIFO of values (texts, small requests, counted references) held in owned cells: the pusher
// gives a copy (or moves the value in), the puller receives the value. The FIFO frees the cells
// it drops.
template <class V>
class TFifoValue {
 public:
  explicit TFifoValue(int32_t aBlockCapacity) : f_Fifo(aBlockCapacity) {}

  void PushData(const V& aValue) { f_Fifo.PushData(std::make_unique<V>(aValue)); }
  void PushData(V&& aValue) { f_Fifo.PushData(std::make_unique<V>(std::move(aValue))); }
  // Hands the oldest value to the caller; false (rValue untouched) when empty.
  [[nodiscard]] bool PullData(V& rValue) {
    std::unique_ptr<V> cell = f_Fifo.PullData();
    if (!cell) return false;
    rValue = std::move(*cell);
    return true;
  }

  void Clear() { f_Fifo.Clear(); }
  void Skip(int32_t aCount) { f_Fifo.Skip(aCount); }
  void KeepLast(int32_t aCount) { f_Fifo.KeepLast(aCount); }
  int32_t Count() const { return f_Fifo.Count(); }
  int64_t FifoMemoryUsage() { return f_Fifo.FifoMemoryUsage(); }

 private:
  TFifoOwning<V> f_Fifo;
};

// FIFO of 16-bit texts. The FIFO holds its own copy of every text it carries.
using TFifoStringThreadSafeU = TFifoValue<UStr>;
