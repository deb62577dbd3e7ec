/*
 * Carves one block into the pool's equal buffers and loads their addresses into the free list in
 * stack-held chunks, and moves buffer addresses from a pointer ring into a pool FIFO the same way.
 */
#include "base/pool.hpp"

#include <algorithm>
#include <cstring>
#include <new>

// ---- TKwaPoolBuffers ---------------------------------------------------------------------------------

int32_t TKwaPoolBuffers::RoundedSize(int32_t aBufferSize) {
  if (aBufferSize <= 0) return 8;
  // The sum is taken in 64 bits, so a size near INT32_MAX cannot wrap before the check: 1281 + 7 =
  // 1288, which rounds to 1288, and 1280 stays 1280.
  int64_t size = (static_cast<int64_t>(aBufferSize) + 7) / 8 * 8;
  if (size > INT32_MAX) throw std::bad_alloc();
  return static_cast<int32_t>(size);
}

TKwaPoolBuffers::TKwaPoolBuffers(int32_t aBufferSize, int32_t aBuffersCount)
    : f_Count(aBuffersCount), f_Size(RoundedSize(aBufferSize)), f_Ptrs(aBuffersCount, kPoolFactor) {
  // Both factors are positive 32-bit values here, so the product fits in 64 bits.
  std::size_t bytes = static_cast<std::size_t>(f_Count) * static_cast<std::size_t>(f_Size);
  f_Memo.reset(new uint8_t[bytes]);
  std::memset(f_Memo.get(), 0xFF, bytes);
  Clear();
}

void TKwaPoolBuffers::Clear() {
  f_Ptrs.Clean();
  void* chunk[kClearChunk];
  int32_t index = 0;
  while (index < f_Count) {
    // Addresses are passed in stack chunks rather than one heap array; 600 buffers go in as 256,
    // 256 and 88.
    int32_t n = std::min(kClearChunk, f_Count - index);
    for (int32_t i = 0; i < n; ++i)
      chunk[i] = f_Memo.get() + static_cast<std::size_t>(index + i) * static_cast<std::size_t>(f_Size);
    if (f_Ptrs.PutPointerArrayToBuffer(chunk, n) < n) throw EPoolBufferException(kPoolBuffersOverflowText);
    index += n;
  }
}

// ---- TKwaPoolFifo ------------------------------------------------------------------------------------

int32_t TKwaPoolFifo::PushFromBuffer(TKwaBufferPtr& aBuffer, int32_t aCount) {
  constexpr int32_t kChunk = 512;
  void* chunk[kChunk];
  int32_t moved = 0;
  while (moved < aCount) {
    int32_t got = aBuffer.GetPointerArrayFromBuffer(chunk, std::min(kChunk, aCount - moved));
    // An empty ring ends the move early, so the result can be below aCount.
    if (got == 0) break;
    PushRawArray(chunk, got);
    moved += got;
  }
  return moved;
}
