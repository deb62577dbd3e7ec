/*
 * Implements two fixed-capacity rings: a byte ring for one thread and a mutex-guarded ring of
 * pointers that calls handlers when its fill crosses a threshold. In the byte ring, each public
 * operation first checks its size and raises before changing anything. It then hands the work to
 * CopyOut, AdvanceHead or Append, which split a transfer into a run up to the end of the area and
 * a run from its start. In the pointer ring, each public operation takes f_Critical, records the
 * fill before, and works through PutLocked, TakeLocked or TransferLocked. It then releases the
 * lock and compares the old and new fills to decide on a warning.
 */
#include "base/ring.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

// ---- Errors ------------------------------------------------------------------------------------------

EKwaBufferNotEnoughtData::EKwaBufferNotEnoughtData()
    : EKwaBufferNotEnought("Not enough data in buffer") {}

EKwaBufferNotEnoughtFreeSpace::EKwaBufferNotEnoughtFreeSpace()
    : EKwaBufferNotEnought("Not enough free space in buffer") {}

EKwaBufferInvalidOffset::EKwaBufferInvalidOffset() : EKwaBufferException("Invalid offset") {}

EPtrBufferErrorUnderflow::EPtrBufferErrorUnderflow() : EPtrBufferError("pointer buffer underflow") {}

EPtrBufferErrorOverflow::EPtrBufferErrorOverflow() : EPtrBufferError("pointer buffer overflow") {}

// ---- TKwaBufferThreadUnSafe --------------------------------------------------------------------------

TKwaBufferThreadUnSafe::TKwaBufferThreadUnSafe(int32_t aCapacity) {
  // Computed in 64 bits so that rounding near INT32_MAX cannot overflow: 10 gives 16, 0 or a
  // negative value gives 8, and INT32_MAX rounds to 2147483648, which is rejected.
  int64_t capacity = std::max<int64_t>(aCapacity, 8);
  capacity = (capacity + 7) / 8 * 8;
  if (capacity > INT32_MAX) throw std::bad_alloc();
  fCapacity = static_cast<int32_t>(capacity);
  fArea = std::make_unique<uint8_t[]>(static_cast<std::size_t>(fCapacity));
  std::memset(fArea.get(), 0xFF, static_cast<std::size_t>(fCapacity));
  fB = fArea.get();
  fE = fB + fCapacity;
  // Both positions at the start with f_Size 0 is the empty state that AdvanceHead and Clean return
  // to.
  fH = fT = fB;
}

void TKwaBufferThreadUnSafe::CopyOut(uint8_t* aTo, int32_t aSize) const {
  // The first run reaches at most to the end of the area, and the rest comes from fB. With
  // capacity 16, fH at 12 and aSize 6, bytes 12..15 are copied and then bytes 0..1. Without a
  // wrap, the second memcpy copies 0 bytes. Callers have checked aSize against f_Size.
  std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(aSize),
                                            static_cast<std::size_t>(fE - fH));
  std::memcpy(aTo, fH, first);
  std::memcpy(aTo + first, fB, static_cast<std::size_t>(aSize) - first);
}

void TKwaBufferThreadUnSafe::AdvanceHead(int32_t aSize) {
  f_Size -= aSize;
  // Resetting an emptied ring to fB makes the next writes start at the beginning of the area
  // instead of wrapping.
  if (f_Size == 0) {
    fH = fT = fB;
    return;
  }
  int32_t offset = HeadOffset() + aSize;  // both below the capacity: no overflow in int32
  // One subtraction is enough because aSize is at most f_Size, so the sum stays below twice the
  // capacity: with capacity 16, head 12 and aSize 6, the sum 18 becomes 2.
  if (offset >= fCapacity) offset -= fCapacity;
  fH = fB + offset;
}

void TKwaBufferThreadUnSafe::Append(const uint8_t* aFrom, int32_t aSize, uint8_t aFill) {
  // Free room is taken from fT to the end, then from fB. Callers have checked aSize against the
  // free space, so the second run ends at or before fH.
  std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(aSize),
                                            static_cast<std::size_t>(fE - fT));
  std::size_t second = static_cast<std::size_t>(aSize) - first;
  if (aFrom != nullptr) {
    std::memcpy(fT, aFrom, first);
    std::memcpy(fB, aFrom + first, second);
  } else {
    std::memset(fT, aFill, first);
    std::memset(fB, aFill, second);
  }
  int32_t offset = TailOffset() + aSize;
  // The offset equals the capacity exactly when the write ends at fE, and the tail then returns to
  // offset 0.
  if (offset >= fCapacity) offset -= fCapacity;
  fT = fB + offset;
  // The size grows only after the bytes are in place and the tail has moved.
  f_Size += aSize;
}

void TKwaBufferThreadUnSafe::GetFromBuffer(void* aPtrGetTo, int32_t aSize) {
  if (aSize <= 0) return;
  // The check comes before CopyOut so that a failing read leaves the ring untouched.
  if (aSize > f_Size) throw EKwaBufferNotEnoughtData();
  CopyOut(static_cast<uint8_t*>(aPtrGetTo), aSize);
  AdvanceHead(aSize);
}

void TKwaBufferThreadUnSafe::PutToBuffer(const void* aPtrPutFrom, int32_t aSize) {
  if (aSize <= 0) return;
  if (aSize > CanPutToBuffer()) throw EKwaBufferNotEnoughtFreeSpace();
  // The fill value 0 is ignored because a source is given.
  Append(static_cast<const uint8_t*>(aPtrPutFrom), aSize, 0);
}

void TKwaBufferThreadUnSafe::InsertFill(int32_t aSize, uint8_t aChar) {
  if (aSize <= 0) return;
  if (aSize > CanPutToBuffer()) throw EKwaBufferNotEnoughtFreeSpace();
  Append(nullptr, aSize, aChar);
}

void TKwaBufferThreadUnSafe::Skip(int32_t aSize) {
  if (aSize <= 0) return;
  if (aSize > f_Size) throw EKwaBufferNotEnoughtData();
  AdvanceHead(aSize);
}

uint8_t TKwaBufferThreadUnSafe::PeekByte(int32_t aOffset) const {
  if (aOffset < 0) throw EKwaBufferInvalidOffset();
  if (aOffset >= f_Size) throw EKwaBufferNotEnoughtData();
  int32_t offset = HeadOffset() + aOffset;  // both below the capacity
  // The offset is taken from the read position and wrapped once. With capacity 16, head 14 and
  // aOffset 3, it reads fB[1].
  if (offset >= fCapacity) offset -= fCapacity;
  return fB[offset];
}

int32_t TKwaBufferThreadUnSafe::CountChar(uint8_t aChar) const {
  std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(f_Size),
                                            static_cast<std::size_t>(fE - fH));
  std::size_t second = static_cast<std::size_t>(f_Size) - first;
  // Both runs are counted, and an empty ring gives two empty ranges and 0. The count is bounded by
  // f_Size, so the cast to int32 keeps it.
  auto n = std::count(fH, fH + first, aChar) + std::count(fB, fB + second, aChar);
  return static_cast<int32_t>(n);
}

int32_t TKwaBufferThreadUnSafe::ScanChar(uint8_t aChar) const {
  std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(f_Size),
                                            static_cast<std::size_t>(fE - fH));
  std::size_t second = static_cast<std::size_t>(f_Size) - first;
  if (const void* p = std::memchr(fH, aChar, first))
    return static_cast<int32_t>(static_cast<const uint8_t*>(p) - fH);
  // A hit in the wrapped run is shifted by the length of the first run. With head 14 of 16, two
  // bytes at 14..15 and the match at 0, the result is 2.
  if (const void* p = std::memchr(fB, aChar, second))
    return static_cast<int32_t>(first + static_cast<std::size_t>(static_cast<const uint8_t*>(p) - fB));
  return -1;
}

void TKwaBufferThreadUnSafe::Clean() {
  // Only the positions and count are reset; the stored bytes stay in the area.
  fH = fT = fB;
  f_Size = 0;
}

void TKwaBufferThreadUnSafe::PreFetchFromBuffer(void*, int32_t) {}

// ---- TKwaBufferPtr -----------------------------------------------------------------------------------

// Rounds to the nearest integer with halves to the even neighbour and limits the result to
// 0..aLimit, so that a nonsense factor (infinite or negative quotients) still gives defined values.
// Done by hand so that it does not depend on the thread's floating-point rounding mode.
static int32_t RoundThreshold(double aValue, int32_t aLimit) {
  if (!(aValue > 0)) return 0;  // also catches NaN
  // This also clamps +infinity, so a factor of 0 gives the limit here.
  if (aValue >= static_cast<double>(aLimit)) return aLimit;
  double whole = std::floor(aValue);
  double fraction = aValue - whole;
  auto r = static_cast<int32_t>(whole);
  // 187.5 has an odd whole part and becomes 188; 562.5 has an even one and stays 562.
  if (fraction > 0.5 || (fraction == 0.5 && (r % 2) != 0)) ++r;
  return std::min(r, aLimit);
}

TKwaBufferPtr::TKwaBufferPtr(int32_t aCapacity, int32_t aFactor) {
  // The check comes first, so no thresholds or storage exist for a rejected capacity.
  if (aCapacity <= 0) throw EPtrBufferError("Capacity can not be 0");
  double capacity = aCapacity;
  double factor = aFactor;
  // With factor 0, the underflow threshold becomes capacity/0 = +inf, clamped to aCapacity. The
  // overflow threshold becomes -inf, clamped to 0. Neither crossing test can then be met.
  f_ThresholdUnderflow = RoundThreshold(capacity / factor, aCapacity);
  f_ThresholdOverflow = RoundThreshold(capacity * (factor - 1.0) / factor, aCapacity);
  f_Buffer = std::make_unique<void*[]>(static_cast<std::size_t>(aCapacity));
  f_Capacity = aCapacity;
  f_Start = 0;
  // The slots are f_Start..f_End, so the head wraps by subtracting f_Capacity.
  f_End = aCapacity;
}

void TKwaBufferPtr::WarnOverflow(int32_t aOld, int32_t aNew) const {
  if (CrossedOverflow(aOld, aNew) && f_OnOverflowWarning) f_OnOverflowWarning();
}

void TKwaBufferPtr::WarnUnderflow(int32_t aOld, int32_t aNew) const {
  if (CrossedUnderflow(aOld, aNew) && f_OnUnderflowWarning) f_OnUnderflowWarning();
}

int32_t TKwaBufferPtr::PutLocked(void* const* aPointers, int32_t aCount) {
  int32_t used = f_Used.load(std::memory_order_relaxed);
  // Only as many as fit are stored: with capacity 8, 6 used and aCount 5, n is 2.
  int32_t n = std::min(aCount, f_Capacity - used);
  if (n <= 0) return 0;
  int32_t first = std::min(n, f_End - f_Head);
  std::copy(aPointers, aPointers + first, &f_Buffer[f_Head]);
  std::copy(aPointers + first, aPointers + n, &f_Buffer[f_Start]);
  f_Head += n;
  if (f_Head >= f_End) f_Head -= f_Capacity;
  // Relaxed ordering is enough because the mutex orders all writers; the atomic serves only the
  // unlocked CanGetCount.
  f_Used.store(used + n, std::memory_order_relaxed);
  return n;
}

int32_t TKwaBufferPtr::TakeLocked(void** aPointers, int32_t aCount) {
  int32_t used = f_Used.load(std::memory_order_relaxed);
  // At most the stored count is taken, oldest first, from f_Tail.
  int32_t n = std::min(aCount, used);
  if (n <= 0) return 0;
  int32_t first = std::min(n, f_End - f_Tail);
  std::copy(&f_Buffer[f_Tail], &f_Buffer[f_Tail] + first, aPointers);
  std::copy(&f_Buffer[f_Start], &f_Buffer[f_Start] + (n - first), aPointers + first);
  f_Tail += n;
  if (f_Tail >= f_End) f_Tail -= f_Capacity;
  f_Used.store(used - n, std::memory_order_relaxed);
  return n;
}

void TKwaBufferPtr::PutPointerToBuffer(void* aPointer) {
  int32_t before, after;
  {
    std::lock_guard<std::mutex> lock(f_Critical);
    before = f_Used.load(std::memory_order_relaxed);
    // The lock_guard releases the lock when this throws; nothing is stored and no warning is sent.
    if (PutLocked(&aPointer, 1) == 0) throw EPtrBufferErrorOverflow();
    after = before + 1;
  }
  // The handler runs after the lock is released, so it can call back into this ring.
  WarnOverflow(before, after);
}

int32_t TKwaBufferPtr::PutPointerArrayToBuffer(void* const* aPointers, int32_t aCount) {
  if (aCount <= 0) return 0;
  int32_t before, n;
  {
    std::lock_guard<std::mutex> lock(f_Critical);
    before = f_Used.load(std::memory_order_relaxed);
    n = PutLocked(aPointers, aCount);
  }
  // With n 0, the old and new fills are equal and no crossing is possible.
  WarnOverflow(before, before + n);
  return n;
}

void* TKwaBufferPtr::GetPointerFromBuffer() {
  void* p = nullptr;
  int32_t before;
  {
    std::lock_guard<std::mutex> lock(f_Critical);
    before = f_Used.load(std::memory_order_relaxed);
    if (TakeLocked(&p, 1) == 0) throw EPtrBufferErrorUnderflow();
  }
  WarnUnderflow(before, before - 1);
  return p;
}

void* TKwaBufferPtr::GetPointerFromBufferNOBUFFER() {
  void* p = nullptr;
  int32_t before;
  {
    std::lock_guard<std::mutex> lock(f_Critical);
    before = f_Used.load(std::memory_order_relaxed);
    // An empty ring returns nullptr here without a warning.
    if (TakeLocked(&p, 1) == 0) return nullptr;
  }
  WarnUnderflow(before, before - 1);
  return p;
}

int32_t TKwaBufferPtr::GetPointerArrayFromBuffer(void** aPointers, int32_t aCount) {
  if (aCount <= 0) return 0;
  int32_t before, n;
  {
    std::lock_guard<std::mutex> lock(f_Critical);
    before = f_Used.load(std::memory_order_relaxed);
    n = TakeLocked(aPointers, aCount);
  }
  WarnUnderflow(before, before - n);
  return n;
}

void TKwaBufferPtr::GetArrayFromBuffer(void** aPointers, TKwaBufferGetParams& aParams) {
  int32_t before, n = 0, left;
  {
    std::lock_guard<std::mutex> lock(f_Critical);
    before = f_Used.load(std::memory_order_relaxed);
    if (aParams.ToGetElements > 0) n = TakeLocked(aPointers, aParams.ToGetElements);
    // The remaining count is computed under the lock, so it matches what this call left behind. A
    // ToGetElements of 0 or less takes nothing and reports the whole fill.
    left = before - n;
  }
  aParams.GotElements = n;
  aParams.CanGetMoreElements = left;
  WarnUnderflow(before, left);
}

int32_t TKwaBufferPtr::TransferLocked(TKwaBufferPtr& aOtherBuffer, int32_t aLimit) {
  void* chunk[kTransferChunk];
  int32_t moved = 0;
  while (moved < aLimit) {
    // The room is read under this ring's lock, so no other put can shrink it before PutLocked.
    // GetPointerArrayFromBuffer takes the other ring's lock while this one is held.
    int32_t room = f_Capacity - f_Used.load(std::memory_order_relaxed);
    int32_t want = std::min({room, aLimit - moved, kTransferChunk});
    if (want <= 0) break;
    int32_t got = aOtherBuffer.GetPointerArrayFromBuffer(chunk, want);
    // The loop stops when the other ring is empty or this one is full. With capacity 1000, nothing
    // stored and 1200 offered, it moves 512 and then 488, then stops because there is no room.
    if (got == 0) break;
    (void)PutLocked(chunk, got);  // room was checked under our lock: all of them fit
    moved += got;
  }
  return moved;
}

int32_t TKwaBufferPtr::PutAllFromOtherBuffer(TKwaBufferPtr& aOtherBuffer) {
  // INT32_MAX serves as no limit, because the transfer stops once this ring is full.
  return PutCountFromOtherBuffer(aOtherBuffer, INT32_MAX);
}

int32_t TKwaBufferPtr::PutCountFromOtherBuffer(TKwaBufferPtr& aOtherBuffer, int32_t aCount) {
  // Taking from itself under its own (non-recursive) lock would deadlock; it would move nothing
  // anyway, so it is refused up front.
  if (aCount <= 0 || &aOtherBuffer == this) return 0;
  int32_t before, moved;
  {
    std::lock_guard<std::mutex> lock(f_Critical);
    before = f_Used.load(std::memory_order_relaxed);
    moved = TransferLocked(aOtherBuffer, aCount);
  }
  // The warning uses the fills seen before and after under the lock and runs once the lock is
  // released.
  WarnOverflow(before, before + moved);
  return moved;
}

void TKwaBufferPtr::Clean() {
  std::lock_guard<std::mutex> lock(f_Critical);
  // The head and tail return to the first slot, and the stored pointers are dropped without a
  // warning.
  f_Head = f_Tail = f_Start;
  f_Used.store(0, std::memory_order_relaxed);
}

void TKwaBufferPtr::GetStatus(TKwaBufferStatus& aBufferStatus) {
  // One lock makes the stored and free counts add up to the capacity.
  std::lock_guard<std::mutex> lock(f_Critical);
  int32_t used = f_Used.load(std::memory_order_relaxed);
  aBufferStatus.Capacity = f_Capacity;
  aBufferStatus.CanGetFromBuffer = used;
  aBufferStatus.CanPutToBuffer = f_Capacity - used;
}

int32_t TKwaBufferPtr::GetCanPutCount() {
  std::lock_guard<std::mutex> lock(f_Critical);
  return f_Capacity - f_Used.load(std::memory_order_relaxed);
}
