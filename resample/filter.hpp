#pragma once

// Internals of the windowed-sinc converter: the filter table design, the one shared table of
// each quality and the two conversion loops over a block of input. Used by resample.cpp and by
// the tests; not part of the library's C interface.

#include <cstddef>
#include <cstdint>

namespace kwa_resample_detail {

inline constexpr int32_t kStepsPerCrossing = 4096;      // table steps per zero crossing
inline constexpr int32_t kCrossingsHigh = 35;
inline constexpr int32_t kCrossingsNormal = 11;
inline constexpr double kCutoff = 0.45;                 // in units of the input sample rate
inline constexpr double kKaiserBeta = 6.0;
inline constexpr uint32_t kSignature = 0x55AADF17u;

// Wing length for a number of zero crossings: steps x (crossings - 1) / 2.
constexpr int32_t WingLength(int32_t crossings) {
  return kStepsPerCrossing * (crossings - 1) / 2;
}

// Zero-order modified Bessel function of the first kind, by its power series.
double BesselI0(double x);

// Designs one wing of the Kaiser-windowed sinc into coefs[0 .. wingLen-1]. wingLen >= 2.
void MakeFilterWing(float* coefs, int32_t wingLen);

// The filter wing of one quality, read-only.
struct TFilterWing {
  const float* coefs;
  int32_t length;
};

// The wing of the long (35 crossings) or the short (11) filter. Each is designed once, on first
// use, and shared by every stream of its quality whatever its factors, copies included; it is
// never written afterwards. Safe to call from several threads at once.
TFilterWing SharedFilterWing(bool highQuality);

// The wing a converter handle reads; {nullptr, 0} for an invalid handle. Defined with the handle
// record in resample.cpp.
TFilterWing HandleFilterWing(const void* handle);

// Converts one block of n input samples around x (the samples at indices below the start and up
// to the block's end plus the filter reach must be readable) into out. time is the position of
// the next output sample in x's index units; it advances by 1/factor per output sample. factor
// >= 1 runs the up-conversion, below 1 the down-conversion whose table step shrinks with the
// factor. Every output is multiplied by filterScale.
//
// Returns the number of samples written; -1 when more than outCap samples would be produced, in
// which case nothing past outCap is written and time is left unchanged.
int32_t ConvertBlock(const float* coefs, int32_t wingLen, const float* x, double& time,
                     int32_t n, double factor, float filterScale, float* out, int32_t outCap);

// The allocation function of the library (std::malloc normally). Tests replace it to check the
// clean-up of failed allocations.
using AllocFn = void* (*)(std::size_t);
extern AllocFn gAlloc;

}  // namespace kwa_resample_detail
