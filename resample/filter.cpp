#include "resample/filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace kwa_resample_detail {

AllocFn gAlloc = &std::malloc;

double BesselI0(double x) {
  double sum = 1.0;
  double u = 1.0;
  double n = 1.0;
  const double half = x / 2.0;
  do {
    const double q = half / n;
    u *= q * q;
    n += 1.0;
    sum += u;
  } while (u >= 1e-21 * sum);
  return sum;
}

void MakeFilterWing(float* coefs, int32_t wingLen) {
  // The ideal low-pass wing, sampled kStepsPerCrossing times per zero crossing, windowed by a
  // Kaiser window that reaches its edge at the last table entry.
  const double last = static_cast<double>(wingLen - 1);
  const double i0Beta = BesselI0(kKaiserBeta);
  coefs[0] = static_cast<float>(2.0 * kCutoff);
  for (int32_t i = 1; i < wingLen; ++i) {
    const double x = std::numbers::pi * static_cast<double>(i) / kStepsPerCrossing;
    double c = std::sin(2.0 * kCutoff * x) / x;
    const double r = static_cast<double>(i) / last;
    double radicand = 1.0 - r * r;
    if (radicand < 0.0) radicand = 0.0;
    c *= BesselI0(kKaiserBeta * std::sqrt(radicand)) / i0Beta;
    coefs[i] = static_cast<float>(c);
  }
}

namespace {

// The wing of one quality in static storage: its pages are only touched when the wing is
// designed, and the design cannot fail for want of memory, so opening a stream has no failure
// of its own to report for the table.
template <int32_t Crossings>
class TWingTable {
 public:
  TWingTable() { MakeFilterWing(f_Coefs.data(), WingLength(Crossings)); }
  TFilterWing Wing() const { return {f_Coefs.data(), WingLength(Crossings)}; }

 private:
  std::array<float, WingLength(Crossings)> f_Coefs;
};

}  // namespace

TFilterWing SharedFilterWing(bool highQuality) {
  // Function-local statics: the first caller designs the wing, concurrent callers wait for it.
  // The tables are const objects: nothing can write them once built.
  if (highQuality) {
    static const TWingTable<kCrossingsHigh> high;
    return high.Wing();
  }
  static const TWingTable<kCrossingsNormal> normal;
  return normal.Wing();
}

namespace {

// One wing of the filter sum for the up-conversion: the table is stepped by a whole zero
// crossing per input sample. xStep is -1 for the left wing (x[0], x[-1], ...) and +1 for the
// right wing (x[0], x[1], ...). The right wing at phase 0 skips the centre tap, which the left
// wing has already taken.
float WingUp(const float* coefs, int32_t end, const float* x, int32_t xStep, double phase,
             bool right) {
  int32_t index = static_cast<int32_t>(phase * kStepsPerCrossing);
  if (right && phase == 0.0) index += kStepsPerCrossing;
  float v = 0.0f;
  while (index < end) {
    v += coefs[index] * *x;
    x += xStep;
    index += kStepsPerCrossing;
  }
  return v;
}

// The same for the down-conversion: the table position advances by step (< one crossing) per
// input sample, which widens the filter in input samples and lowers its cut-off by the factor.
// The table entry at the integer part of the position is taken (no interpolation).
float WingDown(const float* coefs, int32_t end, const float* x, int32_t xStep, double phase,
               bool right, double step) {
  double pos = phase * step;
  if (right && phase == 0.0) pos += step;
  float v = 0.0f;
  for (;;) {
    const int32_t index = static_cast<int32_t>(pos);
    if (index >= end) break;
    v += coefs[index] * *x;
    x += xStep;
    pos += step;
  }
  return v;
}

}  // namespace

int32_t ConvertBlock(const float* coefs, int32_t wingLen, const float* x, double& time,
                     int32_t n, double factor, float filterScale, float* out, int32_t outCap) {
  const double dt = 1.0 / factor;
  double t = time;
  const double end = t + static_cast<double>(n);
  const bool up = factor >= 1.0;
  const double step =
      std::min(static_cast<double>(kStepsPerCrossing), factor * kStepsPerCrossing);
  int32_t m = 0;
  while (t < end) {
    // The overflow is detected before the write, so the output array is never overrun.
    if (m >= outCap) return -1;
    const double leftPhase = t - std::floor(t);
    const double rightPhase = 1.0 - leftPhase;
    const int32_t p = static_cast<int32_t>(t);
    float v;
    if (up) {
      v = WingUp(coefs, wingLen, x + p, -1, leftPhase, false) +
          WingUp(coefs, wingLen - 1, x + p + 1, 1, rightPhase, true);
    } else {
      v = WingDown(coefs, wingLen, x + p, -1, leftPhase, false, step) +
          WingDown(coefs, wingLen - 1, x + p + 1, 1, rightPhase, true, step);
    }
    out[m++] = v * filterScale;
    t += dt;
  }
  time = t;
  return m;
}

}  // namespace kwa_resample_detail
