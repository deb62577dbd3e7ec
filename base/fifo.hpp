// Thread-safe FIFOs of pointers: the queue through which the threads of the program hand work to
// each other.
//
// TFifoThreadSafe is unbounded: it grows by linked blocks of pointer slots and gives emptied blocks
// back, so memory is taken once per block of pushes, never per element. Every public operation but
// Count runs under one lock, so any number of producers and consumers may share one FIFO.
//
// Descendants fix what the pointers are and override DeleteData to dispose of the elements that the
// FIFO drops itself (Clear, Skip, KeepLast, destruction). A pulled element belongs to whoever pulled
// it. Waking the consumer is not the FIFO's business: the producer interrupts the consumer's waiter
// after pushing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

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

class TFifoThreadSafe {
 public:
  // The block capacity is clamped to 16..4096 slots; the FIFO starts with one empty block.
  explicit TFifoThreadSafe(int32_t aBlockCapacity);
  // Drops the remaining elements and frees the blocks. Note: a destructor cannot reach a
  // descendant's DeleteData, so a descendant that overrides it calls Clear in its own destructor.
  virtual ~TFifoThreadSafe();

  TFifoThreadSafe(const TFifoThreadSafe&) = delete;
  TFifoThreadSafe& operator=(const TFifoThreadSafe&) = delete;

  // Appends one pointer. Fails only when memory runs out (std::bad_alloc).
  void PushData(void* aData);
  // Appends aCount pointers from aArray, in order, in one locked operation.
  void PushDataArray(void* const* aArray, int32_t aCount);
  // Takes the oldest pointer. False (rData untouched) when the FIFO is empty.
  bool PullData(void*& rData);
  // Takes up to aCount of the oldest pointers, all from the first block, and returns how many it
  // took (0 for aCount <= 0 or an empty FIFO). A caller that wants everything calls again until 0.
  int32_t PullDataArray(void** aArray, int32_t aCount);
  // The oldest pointer without removing it; nullptr when empty.
  void* PeekData();

  // Drops every element through DeleteData.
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

 protected:
  // Disposes of an element that the FIFO drops itself. Runs under the FIFO's lock, so an override
  // that takes another lock fixes the lock order as FIFO first. The base does nothing.
  virtual void DeleteData(void* aData);

  std::mutex f_Crit;
  TFifoBlock* f_First = nullptr;  // holds the oldest elements
  TFifoBlock* f_Last = nullptr;   // receives the pushes
  std::atomic<int32_t> f_Count{0};
  int32_t f_BlockCapacity = 0;

 private:
  TFifoBlock* NewBlock();
  static void FreeBlock(TFifoBlock* aBlock);
  std::size_t BlockBytes() const;
  void PushLocked(void* aData);
  // Removes the oldest element of the first block (which must hold one); returns the first block
  // when that emptied it and other blocks follow (it is then unlinked, and the caller frees it).
  TFifoBlock* TakeOldestLocked(void*& rData);
  void DropOldestLocked(int32_t aCount);
};

// FIFO of 16-bit texts. The FIFO holds its own copy of every text it carries.
class TFifoStringThreadSafeU : public TFifoThreadSafe {
 public:
  explicit TFifoStringThreadSafeU(int32_t aBlockCapacity) : TFifoThreadSafe(aBlockCapacity) {}
  ~TFifoStringThreadSafeU() override;

  void PushData(const UStr& aUnicodeString);
  void PushData(UStr&& aUnicodeString);
  // Hands the oldest text to the caller; false (rUnicodeString untouched) when empty.
  bool PullData(UStr& rUnicodeString);

 protected:
  void DeleteData(void* aData) override;
};
