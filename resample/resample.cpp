#include "resample/resample.hpp"

#include "resample/filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace kwa_resample_detail;

namespace {

// One converter stream. time and the input buffer carry the stream's history.
struct TKwaResampleRec {
  double minFactor;
  double maxFactor;
  double time;        // position of the next output sample, in input samples (index into x)
  const float* coefs; // filter wing of the stream's quality, wingLen entries, shared
  float* x;           // input buffer: inSize + reach samples
  float* y;           // output buffer: outSize samples
  float scale;
  int32_t wingLen;
  int32_t inSize;
  int32_t position;   // current input sample
  int32_t fill;       // where the next input goes
  int32_t reach;      // filter reach in input samples plus a margin
  int32_t outSize;
  int32_t held;       // output samples kept back in y
  uint32_t signature;
};

TKwaResampleRec* CheckHandle(const void* handle) {
  auto* rec = static_cast<TKwaResampleRec*>(const_cast<void*>(handle));
  if (rec == nullptr || rec->signature != kSignature) return nullptr;
  return rec;
}

float* AllocFloats(int64_t count) {
  return static_cast<float*>(gAlloc(static_cast<std::size_t>(count) * sizeof(float)));
}

// Frees the record and the buffers it owns (nil buffers are skipped by free). The filter wing is
// shared and stays.
void FreeRec(TKwaResampleRec* rec) {
  if (rec == nullptr) return;
  std::free(rec->x);
  std::free(rec->y);
  // The signature goes before the memory, so that a stale copy of the pointer is not taken for
  // a live converter while the block has not been reused. The write is volatile: the compiler
  // would otherwise drop a store to memory that is freed right after.
  *static_cast<volatile uint32_t*>(&rec->signature) = 0;
  std::free(rec);
}

// A new record with all pointers nil.
TKwaResampleRec* AllocRec() {
  auto* rec = static_cast<TKwaResampleRec*>(gAlloc(sizeof(TKwaResampleRec)));
  if (rec == nullptr) return nullptr;
  std::memset(rec, 0, sizeof(TKwaResampleRec));
  return rec;
}

bool AllocBuffers(TKwaResampleRec* rec) {
  rec->x = AllocFloats(static_cast<int64_t>(rec->inSize) + rec->reach);
  if (rec->x == nullptr) return false;
  rec->y = AllocFloats(rec->outSize);
  return rec->y != nullptr;
}

bool IsPositiveFinite(double v) {
  return v > 0.0 && std::isfinite(v);
}

void CopyFloats(float* dst, const float* src, int32_t count) {
  if (count > 0) std::memcpy(dst, src, static_cast<std::size_t>(count) * sizeof(float));
}

void MoveFloats(float* dst, const float* src, int32_t count) {
  if (count > 0) std::memmove(dst, src, static_cast<std::size_t>(count) * sizeof(float));
}

// Hands held-back output to the caller as far as room allows; the rest moves to the front of y.
void DeliverHeld(TKwaResampleRec* rec, float* out, int32_t room, int32_t& outCount) {
  const int32_t n = std::min(rec->held, room - outCount);
  if (n > 0) {
    CopyFloats(out + outCount, rec->y, n);
    outCount += n;
    MoveFloats(rec->y, rec->y + n, rec->held - n);
    rec->held -= n;
  }
}

}  // namespace

TFilterWing kwa_resample_detail::HandleFilterWing(const void* handle) {
  const TKwaResampleRec* rec = CheckHandle(handle);
  if (rec == nullptr) return {nullptr, 0};
  return {rec->coefs, rec->wingLen};
}

extern "C" {

int KWA_RESAMPLE_CALL kwa_resample_open(int highQuality, double minFactor, double maxFactor,
                                        void** handle) {
  // Not-a-number and infinite factors are refused with the code of the factor: they would give
  // buffer sizes that cannot be computed.
  if (!IsPositiveFinite(minFactor)) return KWA_RESAMPLE_INVALID_MIN_FACTOR;
  if (!IsPositiveFinite(maxFactor)) return KWA_RESAMPLE_INVALID_MAX_FACTOR;
  if (minFactor > maxFactor) return KWA_RESAMPLE_INVALID_FACTORS;

  const int32_t crossings = highQuality != 0 ? kCrossingsHigh : kCrossingsNormal;
  const double halfCrossings = static_cast<double>((crossings + 1) / 2);
  const double reachMin = halfCrossings * std::max(1.0, 1.0 / minFactor) + 10.0;
  const double reachMax = halfCrossings * std::max(1.0, 1.0 / maxFactor) + 10.0;
  const double reachD = std::max(reachMin, reachMax);
  // Buffers are indexed with 32-bit numbers: a range of factors whose buffers would not fit is
  // reported as memory that cannot be had, before any size is converted to an integer.
  constexpr double kLimit = 2147483647.0;
  if (!(reachD < kLimit)) return KWA_RESAMPLE_OUT_OF_MEMORY;
  const int64_t reach = static_cast<int64_t>(reachD);
  const int64_t inSize = std::max<int64_t>(2 * reach + 10, 4096);
  if (inSize + reach > static_cast<int64_t>(kLimit)) return KWA_RESAMPLE_OUT_OF_MEMORY;
  const double outSizeD = static_cast<double>(inSize) * maxFactor + 2.0;
  if (!(outSizeD < kLimit)) return KWA_RESAMPLE_OUT_OF_MEMORY;

  TKwaResampleRec* rec = AllocRec();
  if (rec == nullptr) return KWA_RESAMPLE_OUT_OF_MEMORY;
  rec->minFactor = minFactor;
  rec->maxFactor = maxFactor;
  rec->reach = static_cast<int32_t>(reach);
  rec->inSize = static_cast<int32_t>(inSize);
  rec->outSize = static_cast<int32_t>(outSizeD);
  if (!AllocBuffers(rec)) {
    FreeRec(rec);
    return KWA_RESAMPLE_OUT_OF_MEMORY;
  }
  const TFilterWing wing = SharedFilterWing(highQuality != 0);
  rec->coefs = wing.coefs;
  rec->wingLen = wing.length;
  std::memset(rec->x, 0, static_cast<std::size_t>(rec->reach) * sizeof(float));
  rec->position = rec->reach;
  rec->fill = rec->reach;
  rec->held = 0;
  rec->time = static_cast<double>(rec->reach);
  rec->scale = 1.0f;
  rec->signature = kSignature;
  *handle = rec;
  return KWA_RESAMPLE_OK;
}

int KWA_RESAMPLE_CALL kwa_resample_process(void* handle, double factor, const float* inBuffer,
                                           int inCount, int last, int* inUsed, float* outBuffer,
                                           int outRoom, int* status) {
  *inUsed = 0;
  TKwaResampleRec* rec = CheckHandle(handle);
  if (rec == nullptr) {
    *status = KWA_RESAMPLE_INVALID_HANDLE;
    return -1;
  }
  // Written so that a factor that is not a number is outside the range too.
  if (!(factor >= rec->minFactor && factor <= rec->maxFactor)) {
    *status = KWA_RESAMPLE_INVALID_FACTOR;
    return -1;
  }
  // Negative counts would turn into huge copy lengths; they mean "nothing".
  const int32_t inTotal = std::max(inCount, 0);
  const int32_t room = std::max(outRoom, 0);
  int32_t used = 0;
  int32_t outCount = 0;

  // Output held back by the previous call goes first.
  DeliverHeld(rec, outBuffer, room, outCount);
  if (rec->held > 0) {
    *status = KWA_RESAMPLE_OK;
    return outCount;
  }

  const float filterScale =
      factor < 1.0 ? static_cast<float>(rec->scale * factor) : rec->scale;
  const int32_t reach = rec->reach;

  for (;;) {
    const int32_t take = std::min(rec->inSize - rec->fill, inTotal - used);
    CopyFloats(rec->x + rec->fill, inBuffer + used, take);
    rec->fill += take;
    used += take;

    int32_t n;
    if (last != 0 && used == inTotal) {
      // End of stream: the filter runs out over zeros after the last sample.
      std::memset(rec->x + rec->fill, 0, static_cast<std::size_t>(reach) * sizeof(float));
      n = rec->fill - reach;
    } else {
      n = rec->fill - 2 * reach;
    }
    if (n <= 0) break;

    const int32_t m = ConvertBlock(rec->coefs, rec->wingLen, rec->x, rec->time, n, factor,
                                   filterScale, rec->y, rec->outSize);
    if (m < 0) {
      // Time and output are untouched; the input taken so far stays in the input buffer.
      *inUsed = used;
      *status = KWA_RESAMPLE_OUTPUT_OVERFLOW;
      return -1;
    }

    rec->time -= n;
    rec->position += n;
    const int32_t creep = static_cast<int32_t>(rec->time) - reach;
    if (creep != 0) {
      rec->time -= creep;
      rec->position += creep;
    }
    // Keep the samples the filter still needs in front of the next output position.
    const int32_t keepFrom = rec->position - reach;
    const int32_t reuse = rec->fill - keepFrom;
    MoveFloats(rec->x, rec->x + keepFrom, reuse);
    rec->fill = reuse;
    rec->position = reach;

    rec->held = m;
    DeliverHeld(rec, outBuffer, room, outCount);
    if (rec->held > 0) break;
  }

  *inUsed = used;
  *status = KWA_RESAMPLE_OK;
  return outCount;
}

int KWA_RESAMPLE_CALL kwa_resample_close(void** handle) {
  if (handle == nullptr) return KWA_RESAMPLE_INVALID_HANDLE;
  TKwaResampleRec* rec = CheckHandle(*handle);
  if (rec == nullptr) return KWA_RESAMPLE_INVALID_HANDLE;
  FreeRec(rec);
  *handle = nullptr;
  return KWA_RESAMPLE_OK;
}

int KWA_RESAMPLE_CALL kwa_resample_dup(const void* handle, void** newHandle) {
  const TKwaResampleRec* src = CheckHandle(handle);
  if (src == nullptr) return KWA_RESAMPLE_INVALID_HANDLE;
  TKwaResampleRec* rec = AllocRec();
  if (rec == nullptr) return KWA_RESAMPLE_OUT_OF_MEMORY;
  *rec = *src;  // the copy reads the same shared filter wing
  rec->x = rec->y = nullptr;
  rec->signature = 0;
  if (!AllocBuffers(rec)) {
    FreeRec(rec);
    return KWA_RESAMPLE_OUT_OF_MEMORY;
  }
  CopyFloats(rec->x, src->x, src->inSize + src->reach);
  CopyFloats(rec->y, src->y, src->outSize);
  rec->signature = kSignature;
  *newHandle = rec;
  return KWA_RESAMPLE_OK;
}

int KWA_RESAMPLE_CALL kwa_resample_get_filter_width(const void* handle, int* width) {
  const TKwaResampleRec* rec = CheckHandle(handle);
  if (rec == nullptr) return KWA_RESAMPLE_INVALID_HANDLE;
  *width = rec->reach;
  return KWA_RESAMPLE_OK;
}

const char* KWA_RESAMPLE_CALL kwa_resample_error_str(int status) {
  switch (status) {
    case KWA_RESAMPLE_OK: return "Success";
    case KWA_RESAMPLE_INVALID_HANDLE: return "Invalid handle";
    case KWA_RESAMPLE_OUT_OF_MEMORY: return "Out of memory";
    case KWA_RESAMPLE_INVALID_MIN_FACTOR: return "Invalid min factor";
    case KWA_RESAMPLE_INVALID_MAX_FACTOR: return "Invalid max factor";
    case KWA_RESAMPLE_INVALID_FACTORS: return "Invalid factors";
    case KWA_RESAMPLE_INVALID_FACTOR: return "Invalid factor";
    case KWA_RESAMPLE_OUTPUT_OVERFLOW: return "Output array overflow";
    default: return "Unknown error";
  }
}

}  // extern "C"
