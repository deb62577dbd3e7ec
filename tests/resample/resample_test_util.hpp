#pragma once

// Shared helpers of the resampler tests: signal generation, streaming through a converter and
// sine fitting.

#include "resample/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace resample_test {

inline std::vector<float> Sine(double freq, double rate, std::size_t count, double amp = 0.5) {
  std::vector<float> v(count);
  for (std::size_t i = 0; i < count; ++i)
    v[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * i / rate));
  return v;
}

struct StreamResult {
  std::vector<float> out;
  bool ok = true;
};

// Feeds input in chunks of inChunk samples (the last chunk flagged as last), with outRoom output
// samples per call; input the converter does not take is offered again.
inline StreamResult Stream(void* h, double factor, const std::vector<float>& in, int inChunk,
                           int outRoom, bool flushAtEnd = true) {
  StreamResult r;
  std::vector<float> buf(static_cast<std::size_t>(outRoom));
  std::size_t pos = 0;
  int idle = 0;
  for (int guard = 0;; ++guard) {
    if (guard > 10000000) {
      r.ok = false;
      return r;
    }
    const int count = static_cast<int>(std::min<std::size_t>(inChunk, in.size() - pos));
    const bool last = flushAtEnd && pos + count == in.size();
    int used = -1;
    int status = -1;
    const int got = kwa_resample_process(h, factor, in.data() + pos, count, last ? 1 : 0, &used,
                                         buf.data(), outRoom, &status);
    if (got < 0 || status != 0 || used < 0 || used > count || got > outRoom) {
      r.ok = false;
      return r;
    }
    r.out.insert(r.out.end(), buf.begin(), buf.begin() + got);
    pos += static_cast<std::size_t>(used);
    if (pos == in.size()) {
      // Drain what is held back, then stop once a call gives nothing more.
      if (got == 0 && ++idle > 1) break;
    }
  }
  return r;
}

// Least-squares fit of a sine of the given frequency (cycles per sample) to v[from .. to):
// amplitude and phase of a*sin + b*cos, and the RMS of what the fit leaves.
struct SineFit {
  double amplitude = 0.0;
  double phase = 0.0;  // radians, of sin(w k + phase)
  double residualRms = 0.0;
};

inline SineFit FitSine(const std::vector<float>& v, double cyclesPerSample, std::size_t from,
                       std::size_t to) {
  const double w = 2.0 * std::numbers::pi * cyclesPerSample;
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (std::size_t k = from; k < to; ++k) {
    const double s = std::sin(w * k), c = std::cos(w * k);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += v[k] * s;
    yc += v[k] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  double res = 0;
  for (std::size_t k = from; k < to; ++k) {
    const double e = v[k] - (a * std::sin(w * k) + b * std::cos(w * k));
    res += e * e;
  }
  SineFit f;
  f.amplitude = std::hypot(a, b);
  f.phase = std::atan2(b, a);
  f.residualRms = std::sqrt(res / static_cast<double>(to - from));
  return f;
}

inline double Rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t k = from; k < to; ++k) s += static_cast<double>(v[k]) * v[k];
  return std::sqrt(s / static_cast<double>(to - from));
}

// Frequency from the mean distance of upward zero crossings in v[from .. to), in cycles/sample.
inline double ZeroCrossingFrequency(const std::vector<float>& v, std::size_t from,
                                    std::size_t to) {
  double first = -1, lastX = -1;
  int crossings = 0;
  for (std::size_t k = from + 1; k < to; ++k) {
    if (v[k - 1] < 0.0f && v[k] >= 0.0f) {
      const double x = (k - 1) + v[k - 1] / (v[k - 1] - v[k]);
      if (first < 0) first = x; else ++crossings;
      lastX = x;
    }
  }
  if (crossings == 0) return 0.0;
  return crossings / (lastX - first);
}

}  // namespace resample_test
