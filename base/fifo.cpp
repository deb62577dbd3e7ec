/*
 * Implements the locked core FIFO as a singly linked chain of fixed-size ring blocks: pushes go
 * into f_Last, and pulls come from f_First. Each public method takes f_Crit and works through the
 * *Locked helpers. TakeOldestLocked unlinks an emptied first block and returns it to the caller to
 * free. The chain keeps at least one block for the FIFO's whole life: the last block left is reset
 * instead of freed. f_Count changes only under the lock, while Count reads it without the lock.
 */
#include "base/fifo.hpp"

#include <algorithm>
#include <new>

// ---- TFifoThreadSafe -------------------------------------------------------------------------------

TFifoThreadSafe::TFifoThreadSafe(int32_t aBlockCapacity, TFifoDisposer aDisposer)
    : f_BlockCapacity(std::clamp(aBlockCapacity, kFifoMinBlockCapacity, kFifoMaxBlockCapacity)),
      f_Disposer(aDisposer) {
  // Every other method dereferences f_First and f_Last without a null check, so the FIFO starts
  // with one empty block.
  f_First = f_Last = NewBlock();
}

TFifoThreadSafe::~TFifoThreadSafe() {
  // Clear leaves exactly one (reset) block, so a single FreeBlock releases the rest of the chain.
  Clear();
  FreeBlock(f_First);
  f_First = f_Last = nullptr;
}

std::size_t TFifoThreadSafe::BlockBytes() const {
  // With 8-byte pointers the fixed part takes 32 bytes, so a capacity of 16 gives 32 + 16 * 8 =
  // 160 bytes.
  return sizeof(TFifoBlock) + static_cast<std::size_t>(f_BlockCapacity) * sizeof(void*);
}

TFifoBlock* TFifoThreadSafe::NewBlock() {
  void* mem = ::operator new(BlockBytes());
  auto* block = static_cast<TFifoBlock*>(mem);
  block->Header = TFifoHeader{nullptr, 0, 0, 0};
  return block;
}

void TFifoThreadSafe::FreeBlock(TFifoBlock* aBlock) { ::operator delete(aBlock); }

void TFifoThreadSafe::PushLocked(void* aData) {
  TFifoBlock* last = f_Last;
  // A full last block is never overwritten: a new block is linked after it.
  if (last->Header.Used == f_BlockCapacity) {
    TFifoBlock* block = NewBlock();
    last->Header.Next = block;
    f_Last = last = block;
  }
  TFifoHeader& h = last->Header;
  last->Elements()[h.Head] = aData;
  // The ring wraps: with capacity 16, Head 15 becomes 16 and then 0.
  if (++h.Head == f_BlockCapacity) h.Head = 0;
  ++h.Used;
  // A plain load and store is enough because every writer holds f_Crit.
  f_Count.store(f_Count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

TFifoBlock* TFifoThreadSafe::TakeOldestLocked(void*& rData) {
  TFifoBlock* first = f_First;
  TFifoHeader& h = first->Header;
  rData = first->Elements()[h.Tail];
  if (++h.Tail == f_BlockCapacity) h.Tail = 0;
  --h.Used;
  f_Count.store(f_Count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  if (h.Used != 0) return nullptr;
  if (h.Next != nullptr) {
    f_First = h.Next;
    return first;
  }
  // The only block empties here, so it is reset to slot 0 and kept.
  h.Head = 0;
  h.Tail = 0;
  return nullptr;
}

void TFifoThreadSafe::PushData(void* aData) {
  std::lock_guard<std::mutex> lock(f_Crit);
  PushLocked(aData);
}

void TFifoThreadSafe::PushDataArray(void* const* aArray, int32_t aCount) {
  if (aCount <= 0) return;
  std::lock_guard<std::mutex> lock(f_Crit);
  for (int32_t i = 0; i < aCount; ++i) PushLocked(aArray[i]);
}

bool TFifoThreadSafe::PullData(void*& rData) {
  TFifoBlock* emptied;
  {
    std::lock_guard<std::mutex> lock(f_Crit);
    if (f_First->Header.Used == 0) return false;
    emptied = TakeOldestLocked(rData);
  }
  // The emptied block is freed after the lock is released, which keeps the deallocation out of the
  // critical section.
  if (emptied != nullptr) FreeBlock(emptied);
  return true;
}

int32_t TFifoThreadSafe::PullDataArray(void** aArray, int32_t aCount) {
  if (aCount <= 0) return 0;
  TFifoBlock* emptied = nullptr;
  int32_t taken = 0;
  {
    std::lock_guard<std::mutex> lock(f_Crit);
    // Only the first block: once it empties (and is unlinked or reset) the call ends.
    int32_t n = std::min(aCount, f_First->Header.Used);
    // Because n is at most the first block's Used, only the last take can empty a block, so
    // keeping the final result is enough.
    for (; taken < n; ++taken) emptied = TakeOldestLocked(aArray[taken]);
  }
  if (emptied != nullptr) FreeBlock(emptied);
  return taken;
}

void* TFifoThreadSafe::PeekData() {
  std::lock_guard<std::mutex> lock(f_Crit);
  const TFifoBlock* first = f_First;
  if (first->Header.Used == 0) return nullptr;
  return const_cast<TFifoBlock*>(first)->Elements()[first->Header.Tail];
}

void TFifoThreadSafe::Clear() {
  constexpr int32_t kBatch = 64;
  void* batch[kBatch];
  std::lock_guard<std::mutex> lock(f_Crit);
  while (f_Count.load(std::memory_order_relaxed) > 0) {
    // Each round takes at most the first block's elements before disposing of them, so a round
    // frees at most one block.
    int32_t n = std::min(kBatch, f_First->Header.Used);
    for (int32_t i = 0; i < n; ++i) {
      TFifoBlock* emptied = TakeOldestLocked(batch[i]);
      if (emptied != nullptr) FreeBlock(emptied);
    }
    for (int32_t i = 0; i < n; ++i) DisposeLocked(batch[i]);
  }
}

void TFifoThreadSafe::DropOldestLocked(int32_t aCount) {
  for (int32_t i = 0; i < aCount && f_First->Header.Used != 0; ++i) {
    void* data;
    TFifoBlock* emptied = TakeOldestLocked(data);
    if (emptied != nullptr) FreeBlock(emptied);
    DisposeLocked(data);
  }
}

void TFifoThreadSafe::Skip(int32_t aCount) {
  if (aCount <= 0) return;
  std::lock_guard<std::mutex> lock(f_Crit);
  DropOldestLocked(aCount);
}

void TFifoThreadSafe::KeepLast(int32_t aCount) {
  std::lock_guard<std::mutex> lock(f_Crit);
  int32_t count = f_Count.load(std::memory_order_relaxed);
  int32_t keep = std::max(aCount, 0);
  // For example, with 10 queued and aCount 3, the 7 oldest are dropped.
  if (count > keep) DropOldestLocked(count - keep);
}

int64_t TFifoThreadSafe::FifoMemoryUsage() {
  std::lock_guard<std::mutex> lock(f_Crit);
  int64_t blocks = 0;
  for (const TFifoBlock* b = f_First; b != nullptr; b = b->Header.Next) ++blocks;
  return blocks * static_cast<int64_t>(BlockBytes());
}
