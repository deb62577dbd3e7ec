// High-pass filter and automatic gain control of the 8000 Hz voice path.
//
// Two block processors that sit between the audio engine and the protocol (captured voice) or
// between the protocol and the audio engine (played voice):
//  - a Butterworth high-pass filter with its corner at 300 Hz, built from second-order sections;
//  - an automatic gain control that drives the level of each block toward a target amplitude.
// Both take any number of samples per call (in practice one 320-sample block) and carry their
// state from call to call. When both run, the filter writes floats that feed the gain control,
// so nothing is rounded to 16 bits in between. Neither allocates while it runs.
#pragma once

#include <cstdint>
#include <vector>

#include "base/types.hpp"
#include "vaq/cfgnames.hpp"

// ---------------------------------------------------------------------------------------------
// High-pass filter

// Filter state. `bias` second-order sections, each with its coefficients (hpf_A, hpf_d1,
// hpf_d2) and its delay line (hpf_w0 the newest value, hpf_w1, hpf_w2 the two before).
struct THPFData {
  float Gain = 1.0f;  // output scale
  std::vector<float> hpf_A;
  std::vector<float> hpf_d1;
  std::vector<float> hpf_d2;
  std::vector<float> hpf_w0;
  std::vector<float> hpf_w1;
  std::vector<float> hpf_w2;
  int32_t bias = 0;   // number of sections
  int32_t order = 0;  // filter order
};

// One filter call. The input samples are 16-bit; with hpfr_OutputFloat the filtered values go
// to hpfr_Output as floats (the input stays as it was), otherwise they are rounded and written
// back over the input samples.
struct THpfRun {
  int16_t* hpfr_Input = nullptr;
  float* hpfr_Output = nullptr;
  int32_t hpfr_Count = 0;
  bool hpfr_OutputFloat = false;
};

// Designs the filter: the order is clamped to 5..40 and gives order div 2 sections (an odd order
// behaves as the even order below it); the delay lines start at zero; `gain` scales the output.
void HpfDesign(THPFData& filter, int32_t order, float gain);
// Clears the delay lines; the design stays.
void HpfReset(THPFData& filter);
// Releases the coefficient and delay-line arrays (all become empty).
void HpfFree(THPFData& filter);
// Filters the samples of the run. The result times `Gain` is limited to -32767..32767.
// A state that holds no sections (never designed, or freed) passes the input through, scaled
// by `Gain` and limited.
void HpfProcess(THPFData& filter, const THpfRun& run);

// ---------------------------------------------------------------------------------------------
// Automatic gain control

// The gain control met a level measure it does not know ("Unknown AGC mode").
class EVaqAGCError : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// Mode word of the gain control: bits 0-3 the level measure (0..7); with bit 8 the adaptation
// keeps the time-constant step for good instead of the fixed 1/64 step after 64 quiet blocks;
// with bit 9 fixed divisors replace the time-constant divisor.
inline constexpr int32_t kAgcModeMeasureMask = 0x0F;
inline constexpr int32_t kAgcModeKeepTimeConst = 0x100;
inline constexpr int32_t kAgcModeFixedDivisors = 0x200;

// Working state of one gain control.
struct TVaqAGCState {
  float agcs_fgain = 1.0f;           // current gain
  float agcs_fpeak = 0.0f;           // target amplitude
  float agcs_fmaxgain = 1.0f;        // largest gain, as a factor
  int32_t agcs_ithreashold = 0;      // threshold amplitude (kept for reporting; unused here)
  float agcs_ffix = 1.0f;            // last level that moved the gain
  float agcs_fdivisor = 1.0f;        // adaptation divisor
  float agcs_fmultimlicator = 0.0f;  // 1 - 1 / divisor
  int32_t agcs_mode = 0;
  int32_t agcs_counter = 128;        // consecutive blocks whose level did not rise
};

// One gain-control call. agcr_Input points to floats when agcr_InputFloat is set, otherwise to
// 16-bit samples; agcr_Output likewise by agcr_OutputFloat. Input and output may be the same
// buffer when their kinds match.
struct TAgcRun {
  const void* agcr_Input = nullptr;
  void* agcr_Output = nullptr;
  int32_t agcr_Count = 0;
  bool agcr_InputFloat = false;
  bool agcr_OutputFloat = false;
};

// Builds a fresh state from the settings: level 50..95 % of full scale, maximum gain 0..60 dB,
// time constant 5..500, threshold magnitude 20..72 dB, measure capped at 7; gain 1.
void VaqAgcSetup(TVaqAGCState& state, const TVaqAGCParams& params);
// Applies the gain control to the samples of the run and moves the gain. A block whose level
// is below 8 is left alone: the output is not written and the state does not change. Returns
// whether the output was written (false for a quiet block or an empty run).
// Raises EVaqAGCError for a level measure of 8 or more.
bool VaqAgcProcess(const TAgcRun& run, TVaqAGCState& state);

// ---------------------------------------------------------------------------------------------
// Filter chain

// Runs the voice filters of one direction over aCount 16-bit samples in place: the high-pass
// filter when aFilter is given, the gain control when aAgc is given, both chained when both are.
// Chained, the filter writes floats into aScratch (room for aCount floats; unused otherwise) and
// the gain control writes the result back into the samples; when the gain control leaves a quiet
// block alone, the filtered samples (rounded and limited as the filter does) are written back, so
// that a quiet block still leaves the chain filtered and never as it came in.
void VaqFilterBlock(int16_t* aSamples, int32_t aCount, THPFData* aFilter, TVaqAGCState* aAgc,
                    float* aScratch);
