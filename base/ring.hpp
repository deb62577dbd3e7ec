// Fixed-capacity ring buffers.
//
// TKwaBufferThreadUnSafe is an unlocked ring of bytes: a reader stages decoded file bytes in it and
// takes them out in the sizes it needs. Its owner uses it from one thread.
//
// TKwaBufferPtr is a locked ring of pointers with two fill thresholds. It reports when its fill
// rises to the upper threshold (OnOverflowWarning) or falls to the lower one (OnUnderflowWarning),
// once per crossing. It is the free list of the buffer pool and the block ring of the sound player,
// and may be used from any number of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "base/types.hpp"

// ---- Errors ------------------------------------------------------------------------------------------

class EKwaBufferException : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};
class EKwaBufferNotEnought : public EKwaBufferException {
 public:
  using EKwaBufferException::EKwaBufferException;
};
// "Not enough data in buffer"
class EKwaBufferNotEnoughtData : public EKwaBufferNotEnought {
 public:
  EKwaBufferNotEnoughtData();
};
// "Not enough free space in buffer"
class EKwaBufferNotEnoughtFreeSpace : public EKwaBufferNotEnought {
 public:
  EKwaBufferNotEnoughtFreeSpace();
};
// "Invalid offset"
class EKwaBufferInvalidOffset : public EKwaBufferException {
 public:
  EKwaBufferInvalidOffset();
};

// Errors of the pointer ring. The base class also carries "Capacity can not be 0".
class EPtrBufferError : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};
// "pointer buffer underflow"
class EPtrBufferErrorUnderflow : public EPtrBufferError {
 public:
  EPtrBufferErrorUnderflow();
};
// "pointer buffer overflow"
class EPtrBufferErrorOverflow : public EPtrBufferError {
 public:
  EPtrBufferErrorOverflow();
};

// ---- Byte ring ---------------------------------------------------------------------------------------

// Reads take the bytes from fH towards the end of the area first and continue at fB when the data
// wraps; writes fill from fT towards the end first and continue at fB up to fH. fH == fT means empty
// or full, told apart by f_Size. Whenever a read or a skip empties the ring, both positions return
// to fB, so a ring that is drained between uses keeps its data contiguous.
//
// Sizes and offsets are signed 32-bit. Every failing operation raises before it changes anything.
class TKwaBufferThreadUnSafe {
 public:
  // The capacity is at least 8 and rounded up to a multiple of 8; the area is filled with 0xFF.
  // A capacity that cannot be rounded within 32 bits raises std::bad_alloc.
  explicit TKwaBufferThreadUnSafe(int32_t aCapacity);
  virtual ~TKwaBufferThreadUnSafe() = default;

  TKwaBufferThreadUnSafe(const TKwaBufferThreadUnSafe&) = delete;
  TKwaBufferThreadUnSafe& operator=(const TKwaBufferThreadUnSafe&) = delete;

  int32_t Capacity() const { return fCapacity; }
  int32_t CanGetFromBuffer() const { return f_Size; }
  int32_t CanPutToBuffer() const { return fCapacity - f_Size; }

  // Copies out and removes aSize bytes. Nothing for aSize <= 0; fewer stored raises
  // EKwaBufferNotEnoughtData.
  void GetFromBuffer(void* aPtrGetTo, int32_t aSize);
  // Appends aSize bytes. Nothing for aSize <= 0 (the same rule as the reading side);
  // too little room raises EKwaBufferNotEnoughtFreeSpace.
  void PutToBuffer(const void* aPtrPutFrom, int32_t aSize);
  // Appends aSize copies of aChar, with the same rules as PutToBuffer.
  void InsertFill(int32_t aSize, uint8_t aChar);
  // Removes aSize bytes without copying. Nothing for aSize <= 0; fewer stored raises
  // EKwaBufferNotEnoughtData.
  void Skip(int32_t aSize);
  // The byte at aOffset from the read position, not removed. A negative offset raises
  // EKwaBufferInvalidOffset, an offset at or beyond the stored count EKwaBufferNotEnoughtData.
  uint8_t PeekByte(int32_t aOffset) const;
  // How often aChar occurs among the stored bytes.
  int32_t CountChar(uint8_t aChar) const;
  // Offset of the first aChar from the read position; -1 when absent.
  int32_t ScanChar(uint8_t aChar) const;
  // Empties the ring; both positions return to the start.
  void Clean();
  // Reserved for readers that fetch ahead; does nothing.
  void PreFetchFromBuffer(void* aWhereFetchTo, int32_t aSize);

 protected:
  // Offset of a position from the start of the area.
  int32_t HeadOffset() const { return static_cast<int32_t>(fH - fB); }
  int32_t TailOffset() const { return static_cast<int32_t>(fT - fB); }

  std::unique_ptr<uint8_t[]> fArea;
  uint8_t* fB = nullptr;  // start of the area
  uint8_t* fE = nullptr;  // one past its last byte
  uint8_t* fH = nullptr;  // where the next read starts
  uint8_t* fT = nullptr;  // where the next write goes
  int32_t fCapacity = 0;
  int32_t f_Size = 0;  // bytes stored

 private:
  // Copies aSize bytes (which must be stored) from the read position without removing them.
  void CopyOut(uint8_t* aTo, int32_t aSize) const;
  // Moves the read position by aSize stored bytes.
  void AdvanceHead(int32_t aSize);
  // Appends aSize bytes, taken from aFrom or, when aFrom is null, all equal to aFill.
  void Append(const uint8_t* aFrom, int32_t aSize, uint8_t aFill);
};

// ---- Pointer ring ------------------------------------------------------------------------------------

// A method without parameters.
using TKwaEventBufferWarning = std::function<void()>;

struct TKwaBufferStatus {
  int32_t Capacity = 0;
  int32_t CanGetFromBuffer = 0;
  int32_t CanPutToBuffer = 0;
};

struct TKwaBufferGetParams {
  int32_t ToGetElements = 0;       // in: how many to take at most
  int32_t GotElements = 0;         // out: how many were taken
  int32_t CanGetMoreElements = 0;  // out: how many are still stored
};

// Every operation runs under the ring's lock. With "old" the fill before and "new" the fill after
// an operation, every put calls OnOverflowWarning when old < f_ThresholdOverflow <= new, and every
// take calls OnUnderflowWarning when old > f_ThresholdUnderflow >= new. A warning is called on the
// thread that caused the crossing, after the lock is released, so a handler may call into the same
// ring. Handlers are set before the ring is shared between threads.
//
// The transfers from another ring hold this ring's lock while they take the other's, so two rings
// must never transfer into each other at the same time, and the other ring's underflow warning runs
// while this ring is locked. The pointers are never disposed of by the ring.
class TKwaBufferPtr {
 public:
  // Largest number of pointers that a transfer from another ring takes in one step.
  static constexpr int32_t kTransferChunk = 512;

  // aCapacity <= 0 raises EPtrBufferError "Capacity can not be 0". The thresholds are
  // aCapacity / aFactor and aCapacity * (aFactor - 1) / aFactor, computed in floating point and
  // rounded to the nearest integer with halves to the even neighbour (750 with factor 4 gives 188
  // and 562). Our choice for a factor of 0 or below, which no caller uses: the thresholds are
  // limited to 0..aCapacity (a factor of 0 then gives no warnings at all).
  TKwaBufferPtr(int32_t aCapacity, int32_t aFactor);
  virtual ~TKwaBufferPtr() = default;

  TKwaBufferPtr(const TKwaBufferPtr&) = delete;
  TKwaBufferPtr& operator=(const TKwaBufferPtr&) = delete;

  int32_t Capacity() const { return f_Capacity; }
  // The stored count, read without the lock: a snapshot for hints and statistics.
  int32_t CanGetCount() const { return f_Used.load(std::memory_order_relaxed); }
  int32_t CanPutCount() { return GetCanPutCount(); }

  const TKwaEventBufferWarning& OnUnderflowWarning() const { return f_OnUnderflowWarning; }
  void SetOnUnderflowWarning(TKwaEventBufferWarning aHandler) {
    f_OnUnderflowWarning = std::move(aHandler);
  }
  const TKwaEventBufferWarning& OnOverflowWarning() const { return f_OnOverflowWarning; }
  void SetOnOverflowWarning(TKwaEventBufferWarning aHandler) {
    f_OnOverflowWarning = std::move(aHandler);
  }

  // Stores one pointer; a full ring raises EPtrBufferErrorOverflow and stores nothing.
  void PutPointerToBuffer(void* aPointer);
  // Stores as many of the aCount pointers as fit, in order, and returns how many (0 when full or
  // for aCount <= 0).
  [[nodiscard]] int32_t PutPointerArrayToBuffer(void* const* aPointers, int32_t aCount);
  // Takes the oldest pointer; an empty ring raises EPtrBufferErrorUnderflow.
  [[nodiscard]] void* GetPointerFromBuffer();
  // Takes the oldest pointer; nullptr when the ring is empty.
  [[nodiscard]] void* GetPointerFromBufferNOBUFFER();
  // Takes up to aCount of the oldest pointers into aPointers and returns how many.
  [[nodiscard]] int32_t GetPointerArrayFromBuffer(void** aPointers, int32_t aCount);
  // Takes up to aParams.ToGetElements pointers; sets GotElements and CanGetMoreElements.
  void GetArrayFromBuffer(void** aPointers, TKwaBufferGetParams& aParams);
  // Moves pointers from aOtherBuffer until this ring is full or the other is empty, in chunks of
  // at most kTransferChunk, and returns how many were moved. A ring moves nothing into itself.
  [[nodiscard]] int32_t PutAllFromOtherBuffer(TKwaBufferPtr& aOtherBuffer);
  // The same, moving at most aCount (0 for aCount <= 0).
  [[nodiscard]] int32_t PutCountFromOtherBuffer(TKwaBufferPtr& aOtherBuffer, int32_t aCount);
  // Empties the ring without any warning.
  void Clean();
  // Capacity, stored and free counts in one locked read.
  void GetStatus(TKwaBufferStatus& aBufferStatus);
  // The free slots, read under the lock.
  int32_t GetCanPutCount();

 protected:
  // Unlocked helpers: the caller holds f_Critical.
  [[nodiscard]] int32_t PutLocked(void* const* aPointers, int32_t aCount);
  [[nodiscard]] int32_t TakeLocked(void** aPointers, int32_t aCount);
  [[nodiscard]] int32_t TransferLocked(TKwaBufferPtr& aOtherBuffer, int32_t aLimit);
  bool CrossedOverflow(int32_t aOld, int32_t aNew) const {
    return aOld < f_ThresholdOverflow && f_ThresholdOverflow <= aNew;
  }
  bool CrossedUnderflow(int32_t aOld, int32_t aNew) const {
    return aOld > f_ThresholdUnderflow && f_ThresholdUnderflow >= aNew;
  }
  void WarnOverflow(int32_t aOld, int32_t aNew) const;
  void WarnUnderflow(int32_t aOld, int32_t aNew) const;

  std::unique_ptr<void*[]> f_Buffer;
  int32_t f_Capacity = 0;
  int32_t f_Start = 0;  // first slot
  int32_t f_End = 0;    // one past the last slot
  int32_t f_Head = 0;   // slot of the next put
  int32_t f_Tail = 0;   // slot of the oldest pointer
  // Written under the lock; atomic because CanGetCount reads it without the lock.
  std::atomic<int32_t> f_Used{0};
  std::mutex f_Critical;
  int32_t f_ThresholdUnderflow = 0;
  int32_t f_ThresholdOverflow = 0;
  TKwaEventBufferWarning f_OnUnderflowWarning;
  TKwaEventBufferWarning f_OnOverflowWarning;
};
