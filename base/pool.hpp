// Buffer pool: a fixed set of equal-size buffers carved out of one memory block at creation, handed
// out and taken back without any allocation while the program runs. Audio travels between the
// threads in these buffers.
//
// The pool knows nothing of what a buffer holds: the creator chooses size and count, and the users
// agree on the layout. A buffer belongs to the pool while its address is in the free list and to
// whoever took it otherwise; the taker gives it back exactly once, through the pool or by letting a
// TKwaPoolFifo drop it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "base/fifo.hpp"
#include "base/ring.hpp"
#include "base/types.hpp"

inline constexpr char kPoolBuffersOverflowText[] = "pool of buffers is overflow";
// Kept with its companion text; no pool operation raises it (an empty pool raises the free list's
// "pointer buffer underflow").
inline constexpr char kPoolBuffersUnderflowText[] = "pool of buffers is underflow";

class EPoolBufferException : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// All operations go through the free list's lock. Warnings run outside that lock on the thread that
// took or returned the buffer.
class TKwaPoolBuffers {
 public:
  // The buffer size is rounded up to a multiple of 8 (1281 becomes 1288); our choice for a size of
  // 0 or below is 8, so that every buffer keeps an address of its own. Buffer i starts at
  // i * size in one block filled with 0xFF. The free list has capacity aBuffersCount and factor 4,
  // so aBuffersCount <= 0 raises its EPtrBufferError "Capacity can not be 0". A size that cannot
  // be rounded within 32 bits raises std::bad_alloc.
  TKwaPoolBuffers(int32_t aBufferSize, int32_t aBuffersCount);
  virtual ~TKwaPoolBuffers() = default;

  TKwaPoolBuffers(const TKwaPoolBuffers&) = delete;
  TKwaPoolBuffers& operator=(const TKwaPoolBuffers&) = delete;

  // Empties the free list and puts every buffer's address back, in address order. If the free list
  // takes fewer than offered, raises EPoolBufferException "pool of buffers is overflow". Only valid
  // when no buffer is handed out.
  void Clear();

  // Takes a free buffer; an empty pool raises EPtrBufferErrorUnderflow.
  [[nodiscard]] void* GetBufferFromPool() { return f_Ptrs.GetPointerFromBuffer(); }
  // Takes a free buffer; nullptr when there is none.
  [[nodiscard]] void* GetBufferFromPoolNOBUFFER() { return f_Ptrs.GetPointerFromBufferNOBUFFER(); }
  // Takes up to aCount free buffers into aArray and returns how many.
  [[nodiscard]] int32_t GetBufferArrayFromPool(void** aArray, int32_t aCount) {
    return f_Ptrs.GetPointerArrayFromBuffer(aArray, aCount);
  }
  // Gives one buffer back; a full free list raises EPtrBufferErrorOverflow.
  void ReturnBufferToPool(void* aBuffer) { f_Ptrs.PutPointerToBuffer(aBuffer); }
  // Gives back as many of the aCount buffers as fit and returns how many.
  [[nodiscard]] int32_t ReturnBufferArrayToPool(void* const* aArray, int32_t aCount) {
    return f_Ptrs.PutPointerArrayToBuffer(aArray, aCount);
  }
  // Moves buffer addresses from another pointer ring into the free list (all that fit, or at most
  // aCount) and returns how many.
  [[nodiscard]]
  int32_t ReturnBuffers(TKwaBufferPtr& aBufferPtr) { return f_Ptrs.PutAllFromOtherBuffer(aBufferPtr); }
  [[nodiscard]] int32_t ReturnBuffersCount(TKwaBufferPtr& aBufferPtr, int32_t aCount) {
    return f_Ptrs.PutCountFromOtherBuffer(aBufferPtr, aCount);
  }

  // The number of free buffers, read without the lock.
  int32_t CanGetBuffersFromPool() const { return f_Ptrs.CanGetCount(); }
  // The free list's free slots, read under its lock.
  int32_t CanReturnBuffersIntoPool() { return f_Ptrs.GetCanPutCount(); }

  // The free list's warnings: the number of free buffers fell to the lower threshold (188 of 750)
  // or rose to the upper one (562 of 750). Set before the pool is shared between threads.
  const TKwaEventBufferWarning& OnUnderflowWarning() const { return f_Ptrs.OnUnderflowWarning(); }
  void SetOnUnderflowWarning(TKwaEventBufferWarning aHandler) {
    f_Ptrs.SetOnUnderflowWarning(std::move(aHandler));
  }
  const TKwaEventBufferWarning& OnOverflowWarning() const { return f_Ptrs.OnOverflowWarning(); }
  void SetOnOverflowWarning(TKwaEventBufferWarning aHandler) {
    f_Ptrs.SetOnOverflowWarning(std::move(aHandler));
  }

 protected:
  static constexpr int32_t kPoolFactor = 4;
  static constexpr int32_t kClearChunk = 256;

  int32_t f_Count = 0;  // number of buffers
  int32_t f_Size = 0;   // size of each buffer
  TKwaBufferPtr f_Ptrs;  // free list
  std::unique_ptr<uint8_t[]> f_Memo;  // f_Count * f_Size bytes

 private:
  static int32_t RoundedSize(int32_t aBufferSize);
};

// Gives a pool buffer back to its pool: the deleter of an owned pool buffer. The buffers are raw
// pool memory, not objects of their own, so "deleting" one means returning its address to the
// free list. It uses the non-raising return (a deleter must not raise, and it also runs under a
// FIFO's lock): a full free list can only follow a buffer given back twice elsewhere, and the
// address is then left out rather than stored a second time.
struct TKwaPoolBufferReturn {
  TKwaPoolBuffers* e_Pool = nullptr;

  void operator()(void* aBuffer) const noexcept {
    (void)e_Pool->ReturnBufferArrayToPool(&aBuffer, 1);
  }
  friend bool operator==(const TKwaPoolBufferReturn&, const TKwaPoolBufferReturn&) = default;
};

// An owned pool buffer. Our choice: the element of the pool FIFO is a unique_ptr over untyped
// memory whose deleter names the pool, rather than a raw address in a typed wrapper. A buffer
// pulled out of a FIFO thus finds its way back to its pool however its holder lets go of it (an
// exception included); a holder that hands the address on elsewhere (a pointer ring, the pool's
// array return) takes it out with release(). Users agree on what a buffer holds and cast get().
using TKwaPoolBufferPtr = std::unique_ptr<void, TKwaPoolBufferReturn>;

// A thread-safe FIFO of pool buffers that gives every buffer it drops itself (Clear, Skip, KeepLast,
// destruction) back to its pool. Lock order when it drops buffers: FIFO, then pool. It takes only
// buffers owned for its own pool (a buffer of another pool raises std::invalid_argument and goes
// back to its own pool).
class TKwaPoolFifo : public TFifoOwning<void, TKwaPoolBufferReturn> {
 public:
  // aPool is borrowed and outlives the FIFO.
  TKwaPoolFifo(TKwaPoolBuffers* aPool, int32_t aBlockSize)
      : TFifoOwning(aBlockSize, TKwaPoolBufferReturn{aPool}) {}

  // Owns a buffer taken from this FIFO's pool, ready for PushData.
  TKwaPoolBufferPtr Own(void* aBuffer) const { return TKwaPoolBufferPtr(aBuffer, Deleter()); }

  // Moves at most aCount buffer addresses from aBuffer into the FIFO, in chunks of at most 512,
  // stopping early when the ring is empty; returns how many were moved (0 for aCount <= 0). The
  // addresses must be buffers of this FIFO's pool; the FIFO owns them from then on.
  [[nodiscard]] int32_t PushFromBuffer(TKwaBufferPtr& aBuffer, int32_t aCount);
};
