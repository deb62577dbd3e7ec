#include "audio/hpf_agc.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "base/text.hpp"

namespace {

constexpr float kSampleLimit = 32767.0f;

inline float LimitSample(float v) {
  if (v > kSampleLimit) return kSampleLimit;
  if (v < -kSampleLimit) return -kSampleLimit;
  return v;
}

// Rounds to the nearest integer, halves to the even neighbour (the processor's own rounding;
// unbiased for audio). The value is already within the 16-bit range.
inline int16_t RoundSample(float v) { return static_cast<int16_t>(std::lrintf(v)); }

// Clamp of a setting; a value that is not a number fails the lower bound and takes it.
inline double ClampSetting(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// High-pass filter

void HpfDesign(THPFData& filter, int32_t order, float gain) {
  order = std::clamp<int32_t>(order, 5, 40);
  const int32_t n = order / 2;
  filter.order = order;
  filter.bias = n;
  const std::size_t count = static_cast<std::size_t>(n);
  filter.hpf_A.assign(count, 0.0f);
  filter.hpf_d1.assign(count, 0.0f);
  filter.hpf_d2.assign(count, 0.0f);
  filter.hpf_w0.assign(count, 0.0f);
  filter.hpf_w1.assign(count, 0.0f);
  filter.hpf_w2.assign(count, 0.0f);

  // Bilinear pre-warp of the 300 Hz corner at 8000 Hz: tan(pi * 300 / 8000).
  const double a = std::tan(3.0 * std::numbers::pi / 80.0);
  const double a2 = a * a;
  for (int32_t i = 0; i < n; ++i) {
    const double r = std::sin((2.0 * i + 1.0) * std::numbers::pi / (4.0 * n));
    const double s = a2 + 2.0 * a * r + 1.0;
    const std::size_t k = static_cast<std::size_t>(i);
    filter.hpf_A[k] = static_cast<float>(1.0 / s);
    filter.hpf_d1[k] = static_cast<float>(2.0 * (1.0 - a2) / s);
    filter.hpf_d2[k] = static_cast<float>(-(a2 - 2.0 * a * r + 1.0) / s);
  }
  filter.Gain = gain;
}

void HpfReset(THPFData& filter) {
  std::fill(filter.hpf_w0.begin(), filter.hpf_w0.end(), 0.0f);
  std::fill(filter.hpf_w1.begin(), filter.hpf_w1.end(), 0.0f);
  std::fill(filter.hpf_w2.begin(), filter.hpf_w2.end(), 0.0f);
}

void HpfFree(THPFData& filter) {
  filter.hpf_A.clear();
  filter.hpf_d1.clear();
  filter.hpf_d2.clear();
  filter.hpf_w0.clear();
  filter.hpf_w1.clear();
  filter.hpf_w2.clear();
}

void HpfProcess(THPFData& filter, const THpfRun& run) {
  const int32_t count = run.hpfr_Count;
  if (count < 1) return;

  // The section count never exceeds what the arrays hold: after HpfFree the arrays are empty
  // while `bias` still names the old design, and a run must not read past them.
  std::size_t sections = filter.bias > 0 ? static_cast<std::size_t>(filter.bias) : 0;
  sections = std::min({sections, filter.hpf_A.size(), filter.hpf_d1.size(), filter.hpf_d2.size(),
                       filter.hpf_w0.size(), filter.hpf_w1.size(), filter.hpf_w2.size()});

  const float* A = filter.hpf_A.data();
  const float* d1 = filter.hpf_d1.data();
  const float* d2 = filter.hpf_d2.data();
  float* w0s = filter.hpf_w0.data();
  float* w1 = filter.hpf_w1.data();
  float* w2 = filter.hpf_w2.data();
  const float gain = filter.Gain;

  for (int32_t k = 0; k < count; ++k) {
    float x = static_cast<float>(run.hpfr_Input[k]);
    for (std::size_t i = 0; i < sections; ++i) {
      const float w0 = d1[i] * w1[i] + d2[i] * w2[i] + x;
      x = A[i] * (w0 - 2.0f * w1[i] + w2[i]);
      w2[i] = w1[i];
      w1[i] = w0;
      w0s[i] = w0;
    }
    const float y = LimitSample(x * gain);
    if (run.hpfr_OutputFloat) {
      run.hpfr_Output[k] = y;
    } else {
      run.hpfr_Input[k] = RoundSample(y);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Automatic gain control

void VaqAgcSetup(TVaqAGCState& state, const TVaqAGCParams& params) {
  const int32_t level = std::clamp<int32_t>(params.agcp_Level, 50, 95);
  state.agcs_fpeak = static_cast<float>(level * 327.67);

  const double maxGainDb = ClampSetting(params.agcp_MaxGain, 0.0, 60.0);
  state.agcs_fmaxgain = static_cast<float>(DecibelToGain(maxGainDb));

  const int32_t timeConst = std::clamp<int32_t>(params.agcp_TimeConst, 5, 500);
  state.agcs_fdivisor = static_cast<float>(timeConst * 3.684454148);
  state.agcs_fmultimlicator = 1.0f - 1.0f / state.agcs_fdivisor;

  const double thresholdDb = ClampSetting(std::fabs(params.agcp_Threshhold), 20.0, 72.0);
  state.agcs_ithreashold = static_cast<int32_t>(std::lrint(32767.0 / DecibelToGain(thresholdDb)));

  const int32_t measure = params.agcp_Mode & kAgcModeMeasureMask;
  state.agcs_mode = (params.agcp_Mode & ~kAgcModeMeasureMask) | (measure > 7 ? 7 : measure);

  state.agcs_fgain = 1.0f;
  state.agcs_ffix = 1.0f;
  state.agcs_counter = 128;
}

bool VaqAgcProcess(const TAgcRun& run, TVaqAGCState& state) {
  const int32_t n = run.agcr_Count;
  if (n < 1) return false;

  const int32_t measure = state.agcs_mode & kAgcModeMeasureMask;
  if (measure >= 8) throw EVaqAGCError("Unknown AGC mode");

  const float* inF = static_cast<const float*>(run.agcr_Input);
  const int16_t* inI = static_cast<const int16_t*>(run.agcr_Input);
  auto sample = [&](int32_t k) -> float {
    return run.agcr_InputFloat ? inF[k] : static_cast<float>(inI[k]);
  };

  // Measure the block. Sums are kept in double so that long blocks lose no precision.
  float peak = 0.0f;
  float rms = 0.0f;
  float meanAbs = 0.0f;
  if (measure == 0) {
    for (int32_t k = 0; k < n; ++k) peak = std::max(peak, std::fabs(sample(k)));
    if (peak < 1.0f) peak = 1.0f;
  } else {
    double sumSq = 0.0;
    double sumAbs = 0.0;
    for (int32_t k = 0; k < n; ++k) {
      const double v = sample(k);
      sumSq += v * v;
      sumAbs += std::fabs(v);
    }
    rms = static_cast<float>(std::sqrt(sumSq / n));
    meanAbs = static_cast<float>(sumAbs / n);
  }

  // A quiet block is left alone.
  if ((measure == 0 ? peak : rms) < 8.0f) return false;

  // The level of the block by the measuring mode.
  constexpr float kSqrt2 = std::numbers::sqrt2_v<float>;
  float level = 0.0f;
  switch (measure) {
    case 0: level = peak; break;
    case 1: level = rms * kSqrt2; break;
    case 2: level = rms * 2.0f * kSqrt2; break;
    case 3: level = (meanAbs + rms) * kSqrt2; break;
    case 4: level = meanAbs + rms * kSqrt2; break;
    case 5: level = meanAbs + rms; break;
    case 6: level = rms * 2.0f; break;
    default: level = rms * 2.6f; break;  // 7
  }
  if (level < 1.0f) level = 1.0f;

  // The gain that would bring the level to the peak, at most the maximum gain.
  float target = state.agcs_fpeak / level;
  if (target > state.agcs_fmaxgain) target = state.agcs_fmaxgain;
  float g0 = state.agcs_fgain;
  float g1;

  // The gain at the end of the block: at once when too loud, else a step towards the target.
  const bool keepTimeConst = (state.agcs_mode & kAgcModeKeepTimeConst) != 0;
  const bool fixedDivisors = (state.agcs_mode & kAgcModeFixedDivisors) != 0;
  if (g0 * level > state.agcs_fpeak) {
    // Too loud: the target gain applies at once to the whole block.
    g1 = target;
    g0 = target;
    state.agcs_ffix = level;
    state.agcs_counter = 0;
  } else if (level > state.agcs_ffix) {
    // Rising level.
    float d = state.agcs_fdivisor;
    if (fixedDivisors) d = state.agcs_counter >= 128 ? 16.0f : 32.0f;
    g1 = g0 + (target - g0) / d;
    state.agcs_counter = 0;
    state.agcs_ffix = level;
  } else {
    // Level not rising. Past 64 such blocks only whether the counter has reached 64 (and 128)
    // matters, so it stops at the top of its range instead of overflowing.
    if (state.agcs_counter < INT32_MAX) ++state.agcs_counter;
    float d;
    if (state.agcs_counter < 64 || keepTimeConst) {
      d = fixedDivisors ? 128.0f : state.agcs_fdivisor;
    } else {
      d = 64.0f;
    }
    g1 = g0 + (target - g0) / d;
  }

  // Apply the gain, moving linearly from g0 to g1 over the block.
  const float delta = g1 - g0;
  const float fn = static_cast<float>(n);
  float* outF = static_cast<float*>(run.agcr_Output);
  int16_t* outI = static_cast<int16_t*>(run.agcr_Output);
  for (int32_t k = 0; k < n; ++k) {
    const float g = g0 + static_cast<float>(k + 1) * delta / fn;
    const float y = LimitSample(sample(k) * g);
    if (run.agcr_OutputFloat) {
      outF[k] = y;
    } else {
      outI[k] = RoundSample(y);
    }
  }
  state.agcs_fgain = g1;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Filter chain

void VaqFilterBlock(int16_t* aSamples, int32_t aCount, THPFData* aFilter, TVaqAGCState* aAgc,
                    float* aScratch) {
  if (aCount < 1) return;
  if (aFilter != nullptr && aAgc != nullptr) {
    THpfRun hr;
    hr.hpfr_Input = aSamples;
    hr.hpfr_Output = aScratch;
    hr.hpfr_Count = aCount;
    hr.hpfr_OutputFloat = true;
    HpfProcess(*aFilter, hr);
    TAgcRun ar;
    ar.agcr_Input = aScratch;
    ar.agcr_InputFloat = true;
    ar.agcr_Output = aSamples;
    ar.agcr_Count = aCount;
    if (!VaqAgcProcess(ar, *aAgc)) {
      // The gain control wrote nothing for a block that is quiet after the filter; the block
      // must still leave filtered, or an offset or a hum that the filter took out (the very
      // thing that made the block quiet) would go on at full strength. The filter has already
      // limited its floats to the 16-bit range.
      for (int32_t k = 0; k < aCount; ++k) aSamples[k] = RoundSample(aScratch[k]);
    }
  } else if (aFilter != nullptr) {
    THpfRun hr;
    hr.hpfr_Input = aSamples;
    hr.hpfr_Count = aCount;
    HpfProcess(*aFilter, hr);
  } else if (aAgc != nullptr) {
    TAgcRun ar;
    ar.agcr_Input = aSamples;
    ar.agcr_Output = aSamples;
    ar.agcr_Count = aCount;
    // A quiet block stays as it is: there is nothing else to write.
    VaqAgcProcess(ar, *aAgc);
  }
}
