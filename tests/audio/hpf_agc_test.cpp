#include "audio/hpf_agc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "vaq/cfgnames.hpp"

namespace {

constexpr double kRate = 8000.0;
constexpr int kBlock = 320;

std::vector<int16_t> Sine(double freq, double amplitude, int count) {
  std::vector<int16_t> v(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    v[static_cast<size_t>(k)] =
        static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * freq * k / kRate)));
  }
  return v;
}

// Speech-like test signal: a few tones plus noise, fixed seed.
std::vector<int16_t> Mixture(int count) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> noise(-2000.0, 2000.0);
  std::vector<int16_t> v(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    const double t = k / kRate;
    const double x = 6000.0 * std::sin(2 * std::numbers::pi * 120.0 * t) +
                     5000.0 * std::sin(2 * std::numbers::pi * 700.0 * t) +
                     3000.0 * std::sin(2 * std::numbers::pi * 2300.0 * t) + noise(rng);
    v[static_cast<size_t>(k)] = static_cast<int16_t>(std::lround(x));
  }
  return v;
}

double RmsOf(const std::vector<float>& v, size_t from) {
  double s = 0;
  for (size_t i = from; i < v.size(); ++i) s += static_cast<double>(v[i]) * v[i];
  return std::sqrt(s / static_cast<double>(v.size() - from));
}

// Filters the whole signal in blocks of `block` samples into floats.
std::vector<float> FilterToFloat(THPFData& f, std::vector<int16_t> in, int block) {
  std::vector<float> out(in.size());
  for (size_t pos = 0; pos < in.size(); pos += static_cast<size_t>(block)) {
    THpfRun run;
    run.hpfr_Input = in.data() + pos;
    run.hpfr_Output = out.data() + pos;
    run.hpfr_Count = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), in.size() - pos));
    run.hpfr_OutputFloat = true;
    HpfProcess(f, run);
  }
  return out;
}

// Filters the signal in place (16-bit), in blocks of the given sizes taken in turn.
void FilterInPlace(THPFData& f, std::vector<int16_t>& data, const std::vector<int>& blocks) {
  size_t pos = 0;
  size_t b = 0;
  while (pos < data.size()) {
    THpfRun run;
    run.hpfr_Input = data.data() + pos;
    run.hpfr_Count = static_cast<int32_t>(
        std::min<size_t>(static_cast<size_t>(blocks[b % blocks.size()]), data.size() - pos));
    HpfProcess(f, run);
    pos += static_cast<size_t>(run.hpfr_Count);
    ++b;
  }
}

// Magnitude of an analogue Butterworth high-pass of order n mapped by the bilinear transform
// with its corner at 300 Hz: an outside reference for the cascade of sections.
double ButterworthHighPass(double freq, int n) {
  const double wc = std::tan(std::numbers::pi * 300.0 / kRate);
  const double w = std::tan(std::numbers::pi * freq / kRate);
  return 1.0 / std::sqrt(1.0 + std::pow(wc / w, 2.0 * n));
}

double Db(double ratio) { return 20.0 * std::log10(ratio); }

// ---------------------------------------------------------------------------------------------
// High-pass filter

TEST(HpfAgcFilter, DesignClampsOrderAndSizesSections) {
  struct Case {
    int32_t order;
    int32_t wantOrder;
    int32_t wantSections;
  };
  const Case cases[] = {{7, 7, 3}, {6, 6, 3}, {3, 5, 2}, {5, 5, 2}, {-1, 5, 2},
                        {40, 40, 20}, {41, 40, 20}, {50, 40, 20}};
  for (const Case& c : cases) {
    THPFData f;
    HpfDesign(f, c.order, 2.5f);
    SCOPED_TRACE(c.order);
    EXPECT_EQ(f.order, c.wantOrder);
    EXPECT_EQ(f.bias, c.wantSections);
    for (const auto* a : {&f.hpf_A, &f.hpf_d1, &f.hpf_d2, &f.hpf_w0, &f.hpf_w1, &f.hpf_w2}) {
      EXPECT_EQ(a->size(), static_cast<size_t>(c.wantSections));
    }
    for (size_t i = 0; i < f.hpf_w0.size(); ++i) {
      EXPECT_EQ(f.hpf_w0[i], 0.0f);
      EXPECT_EQ(f.hpf_w1[i], 0.0f);
      EXPECT_EQ(f.hpf_w2[i], 0.0f);
    }
    EXPECT_EQ(f.Gain, 2.5f);
  }
}

TEST(HpfAgcFilter, OddOrderFiltersAsTheEvenOrderBelow) {
  THPFData f7, f6;
  HpfDesign(f7, 7, 1.0f);
  HpfDesign(f6, 6, 1.0f);
  const auto in = Mixture(4000);
  EXPECT_EQ(FilterToFloat(f7, in, kBlock), FilterToFloat(f6, in, kBlock));
}

TEST(HpfAgcFilter, ResponseFollowsButterworthAroundTheCorner) {
  const double amplitude = 10000.0;
  for (int32_t cfgOrder : {6, 10, -1}) {
    // The configured order passes its normalizer: -1 (unset) means 40.
    const int32_t order = NormalizeHpfOrder(cfgOrder);
    THPFData f;
    HpfDesign(f, order, NormalizeHpfGain(0.0f));
    ASSERT_EQ(f.Gain, 1.0f);
    for (double freq : {50.0, 100.0, 150.0, 200.0, 250.0, 300.0, 350.0, 400.0, 600.0, 1000.0, 2000.0,
                        3000.0, 3900.0}) {
      SCOPED_TRACE("order " + std::to_string(order) + " at " + std::to_string(freq) + " Hz");
      HpfReset(f);
      // Two seconds; the second one (whole cycles of every test tone) is measured.
      const auto out = FilterToFloat(f, Sine(freq, amplitude, 16000), kBlock);
      const double ratio = RmsOf(out, 8000) / (amplitude / std::sqrt(2.0));
      const double want = ButterworthHighPass(freq, 2 * f.bias);
      if (Db(want) > -60.0) {
        EXPECT_NEAR(Db(ratio), Db(want), 0.5);
      } else {
        EXPECT_LT(Db(ratio), -55.0);
      }
    }
  }
}

TEST(HpfAgcFilter, CornerIsThreeDecibelsDownAndPassbandIsFlat) {
  THPFData f;
  HpfDesign(f, 40, 1.0f);
  auto level = [&](double freq) {
    HpfReset(f);
    return RmsOf(FilterToFloat(f, Sine(freq, 8000.0, 16000), kBlock), 8000) / (8000.0 / std::sqrt(2.0));
  };
  EXPECT_NEAR(Db(level(300.0)), -3.0, 0.3);
  EXPECT_NEAR(Db(level(1000.0)), 0.0, 0.2);
  EXPECT_LT(Db(level(200.0)), -60.0);  // two thirds of the corner, 40th order
}

TEST(HpfAgcFilter, GainScalesTheOutput) {
  THPFData f1, f3;
  HpfDesign(f1, 10, 1.0f);
  HpfDesign(f3, 10, 3.0f);
  const auto in = Sine(1000.0, 3000.0, 8000);
  const auto a = FilterToFloat(f1, in, kBlock);
  const auto b = FilterToFloat(f3, in, kBlock);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(b[i], 3.0f * a[i], 0.01f) << i;
}

TEST(HpfAgcFilter, StateCarriesAcrossBlocksExactlyAsOneLongPass) {
  const auto in = Mixture(8000 * 3);
  THPFData one, blocks;
  HpfDesign(one, 40, 1.0f);
  HpfDesign(blocks, 40, 1.0f);
  const auto whole = FilterToFloat(one, in, static_cast<int>(in.size()));
  EXPECT_EQ(FilterToFloat(blocks, in, kBlock), whole);

  // In place, 16-bit, uneven block sizes against 320-sample blocks against one call.
  std::vector<int16_t> a = in, b = in, c = in;
  THPFData fa, fb, fc;
  HpfDesign(fa, 12, 1.5f);
  HpfDesign(fb, 12, 1.5f);
  HpfDesign(fc, 12, 1.5f);
  FilterInPlace(fa, a, {static_cast<int>(a.size())});
  FilterInPlace(fb, b, {kBlock});
  FilterInPlace(fc, c, {1, 7, 320, 333, 64});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_NE(a, in);
}

TEST(HpfAgcFilter, RemovesDirectCurrent) {
  THPFData f;
  HpfDesign(f, 8, 1.0f);
  std::vector<int16_t> dc(8000, 12000);
  FilterInPlace(f, dc, {kBlock});
  for (size_t i = 4000; i < dc.size(); ++i) ASSERT_EQ(dc[i], 0) << i;
}

TEST(HpfAgcFilter, ResetClearsHistoryButKeepsDesign) {
  THPFData used, fresh;
  HpfDesign(used, 16, 1.0f);
  HpfDesign(fresh, 16, 1.0f);
  FilterToFloat(used, Mixture(3000), kBlock);
  const auto coeffs = used.hpf_A;
  HpfReset(used);
  EXPECT_EQ(used.hpf_A, coeffs);
  EXPECT_EQ(used.bias, 8);
  const auto in = Sine(700.0, 5000.0, 2000);
  EXPECT_EQ(FilterToFloat(used, in, kBlock), FilterToFloat(fresh, in, kBlock));
}

TEST(HpfAgcFilter, OutputIsLimitedToSixteenBitsWithoutMinusFullScale) {
  // A tone at half the sample rate passes with unit gain; the filter gain 2 doubles +-20000
  // to +-40000, which must come out as +-32767 (never -32768), in both output forms.
  std::vector<int16_t> in(4000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 2) ? -20000 : 20000;
  THPFData f;
  HpfDesign(f, 10, 2.0f);
  const auto asFloat = FilterToFloat(f, in, kBlock);
  HpfReset(f);
  std::vector<int16_t> asInt = in;
  FilterInPlace(f, asInt, {kBlock});
  for (size_t i = 2000; i < in.size(); ++i) {
    const float want = (i % 2) ? -32767.0f : 32767.0f;
    ASSERT_EQ(asFloat[i], want) << i;
    ASSERT_EQ(asInt[i], static_cast<int16_t>(want)) << i;
  }
  for (int16_t v : asInt) ASSERT_NE(v, -32768);
}

TEST(HpfAgcFilter, FloatOutputKeepsInputAndFractions) {
  THPFData f;
  HpfDesign(f, 10, 1.0f);
  const auto in = Sine(1000.0, 1234.0, kBlock);
  std::vector<int16_t> copy = in;
  std::vector<float> out(kBlock, 0.0f);
  THpfRun run;
  run.hpfr_Input = copy.data();
  run.hpfr_Output = out.data();
  run.hpfr_Count = kBlock;
  run.hpfr_OutputFloat = true;
  HpfProcess(f, run);
  EXPECT_EQ(copy, in);
  int fractional = 0;
  for (float v : out) fractional += (v != std::nearbyint(v));
  EXPECT_GT(fractional, kBlock / 2);
}

TEST(HpfAgcFilter, FreedOrUndesignedFilterOnlyScales) {
  // A state without sections (freed, or never designed) must not touch the released arrays:
  // it passes the samples through, scaled by its gain and limited.
  THPFData f;
  HpfDesign(f, 20, 2.0f);
  HpfFree(f);
  for (const auto* a : {&f.hpf_A, &f.hpf_d1, &f.hpf_d2, &f.hpf_w0, &f.hpf_w1, &f.hpf_w2}) {
    EXPECT_TRUE(a->empty());
  }
  std::vector<int16_t> data = {100, -200, 20000, -20000, 0};
  FilterInPlace(f, data, {kBlock});
  EXPECT_EQ(data, (std::vector<int16_t>{200, -400, 32767, -32767, 0}));

  THPFData never;
  std::vector<int16_t> same = {5, -6, 7};
  FilterInPlace(never, same, {kBlock});
  EXPECT_EQ(same, (std::vector<int16_t>{5, -6, 7}));
}

TEST(HpfAgcFilter, NothingForEmptyRun) {
  THPFData f;
  HpfDesign(f, 10, 1.0f);
  THpfRun run;  // no buffers, count 0
  HpfProcess(f, run);
  run.hpfr_Count = -5;
  HpfProcess(f, run);
  for (float w : f.hpf_w1) EXPECT_EQ(w, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Automatic gain control

TVaqAGCParams Params(int32_t level, float maxGainDb, int32_t mode, int32_t timeConst, float threshold) {
  TVaqAGCParams p;
  p.agcp_Level = level;
  p.agcp_MaxGain = maxGainDb;
  p.agcp_Mode = mode;
  p.agcp_TimeConst = timeConst;
  p.agcp_Threshhold = threshold;
  return p;
}

// Runs one block (16-bit in, 16-bit out into a separate buffer) and returns the output.
std::vector<int16_t> AgcBlock(TVaqAGCState& s, const std::vector<int16_t>& in) {
  std::vector<int16_t> out(in.size(), 0);
  TAgcRun run;
  run.agcr_Input = in.data();
  run.agcr_Output = out.data();
  run.agcr_Count = static_cast<int32_t>(in.size());
  VaqAgcProcess(run, s);
  return out;
}

std::vector<int16_t> Alternating(int16_t amplitude, int count = kBlock) {
  std::vector<int16_t> v(static_cast<size_t>(count));
  for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 2) ? static_cast<int16_t>(-amplitude) : amplitude;
  return v;
}

void ExpectSameState(const TVaqAGCState& a, const TVaqAGCState& b) {
  EXPECT_EQ(a.agcs_fgain, b.agcs_fgain);
  EXPECT_EQ(a.agcs_fpeak, b.agcs_fpeak);
  EXPECT_EQ(a.agcs_fmaxgain, b.agcs_fmaxgain);
  EXPECT_EQ(a.agcs_ithreashold, b.agcs_ithreashold);
  EXPECT_EQ(a.agcs_ffix, b.agcs_ffix);
  EXPECT_EQ(a.agcs_fdivisor, b.agcs_fdivisor);
  EXPECT_EQ(a.agcs_fmultimlicator, b.agcs_fmultimlicator);
  EXPECT_EQ(a.agcs_mode, b.agcs_mode);
  EXPECT_EQ(a.agcs_counter, b.agcs_counter);
}

TEST(HpfAgcGain, SetupFromConfiguredSettings) {
  struct Case {
    TVaqAGCParamsCfg cfg;
    float fpeak;
    float fmaxgain;
    int32_t mode;
    float fdivisor;
    int32_t threshold;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      // Unset values take their defaults: 90 %, 30 dB, measure 2, time constant 50, 20 dB.
      {{1, -1, -1.0f, -1, -1, -1.0f}, 29490.3f, 31.6227766f, 2, 184.2227074f, 3277},
      {{1, -1, nan, -1, -1, nan}, 29490.3f, 31.6227766f, 2, 184.2227074f, 8},
      // Zeros: the lower bounds (a zero threshold means the default 72 dB).
      {{1, 0, 0.0f, 0, 0, 0.0f}, 16383.5f, 1.0f, 0, 18.42227074f, 8},
      // Too large: the upper bounds; the mode keeps bits 8-15 and caps its measure.
      {{1, 200, 100.0f, 0x30F, 1000, 100.0f}, 31128.65f, 1000.0f, 0x307, 1842.227074f, 8},
      {{1, 75, 12.0f, 0x105, 100, 40.0f}, 24575.25f, 3.98107171f, 0x105, 368.4454148f, 328},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg.agcpcfg_Level);
    TVaqAGCParamsWork work;
    AgcParamsFromCfg(true, work, c.cfg);
    TVaqAGCState s;
    s.agcs_fgain = 7.0f;  // a used state: setup starts afresh
    s.agcs_counter = 3;
    s.agcs_ffix = 9000.0f;
    VaqAgcSetup(s, work.agcpw_AGCParams);
    EXPECT_NEAR(s.agcs_fpeak, c.fpeak, 0.01f);
    EXPECT_NEAR(s.agcs_fmaxgain, c.fmaxgain, c.fmaxgain * 1e-5f);
    EXPECT_EQ(s.agcs_mode, c.mode);
    EXPECT_NEAR(s.agcs_fdivisor, c.fdivisor, c.fdivisor * 1e-6f);
    EXPECT_NEAR(s.agcs_fmultimlicator, 1.0f - 1.0f / c.fdivisor, 1e-6f);
    EXPECT_EQ(s.agcs_ithreashold, c.threshold);
    EXPECT_EQ(s.agcs_fgain, 1.0f);
    EXPECT_EQ(s.agcs_ffix, 1.0f);
    EXPECT_EQ(s.agcs_counter, 128);
  }
}

TEST(HpfAgcGain, SetupClampsRawSettingsItself) {
  struct Case {
    TVaqAGCParams p;
    float fpeak;
    float fmaxgain;
    int32_t mode;
    float fdivisor;
    int32_t threshold;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {Params(10, -5.0f, 0x1F, 1, -30.0f), 16383.5f, 1.0f, 0x17, 18.42227074f, 1036},
      {Params(120, 75.0f, 0x0C, 9999, 10.0f), 31128.65f, 1000.0f, 7, 1842.227074f, 3277},
      {Params(90, 6.0f, 0x208, 50, -80.0f), 29490.3f, 1.99526231f, 0x207, 184.2227074f, 8},
      // Not-a-number settings take the lower bound of their range.
      {Params(90, nan, 1, 50, nan), 29490.3f, 1.0f, 1, 184.2227074f, 3277},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p.agcp_Level);
    TVaqAGCState s;
    VaqAgcSetup(s, c.p);
    EXPECT_NEAR(s.agcs_fpeak, c.fpeak, 0.01f);
    EXPECT_NEAR(s.agcs_fmaxgain, c.fmaxgain, c.fmaxgain * 1e-5f);
    EXPECT_EQ(s.agcs_mode, c.mode);
    EXPECT_NEAR(s.agcs_fdivisor, c.fdivisor, c.fdivisor * 1e-6f);
    EXPECT_EQ(s.agcs_ithreashold, c.threshold);
  }
}

TEST(HpfAgcGain, QuietBlockLeavesOutputAndStateAlone) {
  struct Case {
    int32_t mode;
    std::vector<int16_t> block;
    bool written;
  };
  std::vector<int16_t> single(kBlock, 0);
  single[10] = 100;  // peak 100, RMS 100 / sqrt(320) = 5.6
  std::vector<int16_t> rms8 = Alternating(8);
  const Case cases[] = {
      {0, Alternating(7), false},  {0, Alternating(8), true},  {0, single, true},
      {1, single, false},          {5, single, false},         {1, rms8, true},
      {7, Alternating(7), false},  {0, std::vector<int16_t>(kBlock, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TVaqAGCState s;
    VaqAgcSetup(s, Params(90, 30.0f, c.mode, 50, 40.0f));
    const TVaqAGCState before = s;
    std::vector<int16_t> out(kBlock, 4321);  // old content of the output buffer
    TAgcRun run;
    run.agcr_Input = c.block.data();
    run.agcr_Output = out.data();
    run.agcr_Count = kBlock;
    VaqAgcProcess(run, s);
    if (c.written) {
      EXPECT_NE(out, std::vector<int16_t>(kBlock, 4321));
      EXPECT_NE(s.agcs_fgain, 1.0f);
    } else {
      EXPECT_EQ(out, std::vector<int16_t>(kBlock, 4321));
      ExpectSameState(s, before);
    }
  }
}

TEST(HpfAgcGain, FullScaleBlockSwitchesGainAtOnceWithoutRamp) {
  TVaqAGCState s;
  VaqAgcSetup(s, Params(90, 30.0f, 0, 50, 40.0f));
  EXPECT_NEAR(s.agcs_fpeak, 29490.3f, 0.001f);
  const auto in = Sine(1000.0, 32767.0, kBlock);
  const auto out = AgcBlock(s, in);
  const double t = 29490.3 / 32767.0;  // 0.9
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i] * t, 0.51) << i;
  EXPECT_NEAR(s.agcs_fgain, t, 1e-6);
  EXPECT_EQ(s.agcs_ffix, 32767.0f);
  EXPECT_EQ(s.agcs_counter, 0);
}

TEST(HpfAgcGain, LevelMeasures) {
  // Pattern +A, -A, 0, 0: peak A, mean absolute A/2, RMS A/sqrt(2).
  const double a = 20000.0;
  std::vector<int16_t> block(kBlock, 0);
  for (size_t i = 0; i < block.size(); i += 4) {
    block[i] = 20000;
    block[i + 1] = -20000;
  }
  const double p = a, m = a / 2, r = a / std::sqrt(2.0), s2 = std::sqrt(2.0);
  const double want[8] = {p, r * s2, r * 2 * s2, (m + r) * s2, m + r * s2, m + r, r * 2, r * 2.6};
  for (int32_t mode = 0; mode < 8; ++mode) {
    SCOPED_TRACE(mode);
    TVaqAGCState s;
    VaqAgcSetup(s, Params(50, 30.0f, mode, 50, 40.0f));
    AgcBlock(s, block);  // every level here is above the target 16383.5: gain = target / level
    EXPECT_NEAR(s.agcs_ffix, want[mode], want[mode] * 1e-5);
    EXPECT_NEAR(s.agcs_fgain, 16383.5 / want[mode], 1e-5);
  }
}

// The divisor a block used: (target - g0) / (g1 - g0).
double UsedDivisor(double target, double g0, double g1) { return (target - g0) / (g1 - g0); }

TEST(HpfAgcGain, AdaptationSteps) {
  // Level 90 %, up to 60 dB, time constant 50 (divisor 184.22...), peak measure.
  // Block kinds: a first rising block from the fresh state (counter 128), 70 blocks at the same
  // level (not rising), a higher block (rising, counter below 128), a very loud one (too loud),
  // and a rising block after it.
  struct Case {
    int32_t modeBits;
    double riseFresh, quietEarly, quietLate, riseAgain;
  };
  const double tc = 50 * 3.684454148;
  const Case cases[] = {
      {0x000, tc, tc, 64, tc},
      {0x100, tc, tc, tc, tc},
      {0x200, 16, 128, 64, 32},
      {0x300, 16, 128, 128, 32},
  };
  const double fpeak = 90 * 327.67;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modeBits);
    TVaqAGCState s;
    VaqAgcSetup(s, Params(90, 60.0f, c.modeBits, 50, 40.0f));
    ASSERT_EQ(s.agcs_counter, 128);

    double g0 = s.agcs_fgain;
    AgcBlock(s, Alternating(1000));
    EXPECT_NEAR(UsedDivisor(fpeak / 1000, g0, s.agcs_fgain), c.riseFresh, c.riseFresh * 1e-3);
    EXPECT_EQ(s.agcs_counter, 0);
    EXPECT_EQ(s.agcs_ffix, 1000.0f);

    for (int b = 1; b <= 70; ++b) {
      g0 = s.agcs_fgain;
      AgcBlock(s, Alternating(1000));
      ASSERT_EQ(s.agcs_counter, b);
      const double want = b < 64 ? c.quietEarly : c.quietLate;
      ASSERT_NEAR(UsedDivisor(fpeak / 1000, g0, s.agcs_fgain), want, want * 2e-3) << b;
      ASSERT_LT(s.agcs_fgain, fpeak / 1000);
    }

    g0 = s.agcs_fgain;
    ASSERT_LT(g0 * 1100, fpeak);
    AgcBlock(s, Alternating(1100));
    EXPECT_NEAR(UsedDivisor(fpeak / 1100, g0, s.agcs_fgain), c.riseAgain, c.riseAgain * 2e-3);
    EXPECT_EQ(s.agcs_counter, 0);

    // Attack: too loud switches to the target at once.
    AgcBlock(s, Alternating(30000));
    EXPECT_NEAR(s.agcs_fgain, fpeak / 30000, 1e-6);
    EXPECT_EQ(s.agcs_ffix, 30000.0f);

    // Release: a quieter block is not rising; it moves the gain up by the quiet divisor.
    g0 = s.agcs_fgain;
    AgcBlock(s, Alternating(2000));
    EXPECT_EQ(s.agcs_counter, 1);
    EXPECT_EQ(s.agcs_ffix, 30000.0f);
    EXPECT_NEAR(UsedDivisor(fpeak / 2000, g0, s.agcs_fgain), c.quietEarly, c.quietEarly * 2e-3);
  }
}

TEST(HpfAgcGain, GainRampsLinearlyOverTheBlock) {
  TVaqAGCState s;
  VaqAgcSetup(s, Params(90, 30.0f, 0, 5, 40.0f));  // fast: divisor 18.4
  std::vector<int16_t> in(kBlock, 1000);
  const double g0 = s.agcs_fgain;
  const auto out = AgcBlock(s, in);
  const double g1 = s.agcs_fgain;
  ASSERT_GT(g1, g0 + 1.0);
  for (int k = 0; k < kBlock; ++k) {
    const double g = g0 + (k + 1) * (g1 - g0) / kBlock;
    ASSERT_NEAR(out[static_cast<size_t>(k)], 1000 * g, 0.51) << k;
  }
  EXPECT_NEAR(out.back(), 1000 * g1, 0.51);
}

TEST(HpfAgcGain, MaximumGainIsNeverExceeded) {
  struct Case {
    float maxDb;
    double maxGain;
  };
  for (const Case& c : {Case{0.0f, 1.0}, Case{20.0f, 10.0}, Case{60.0f, 1000.0}}) {
    SCOPED_TRACE(c.maxDb);
    TVaqAGCState s;
    VaqAgcSetup(s, Params(95, c.maxDb, 0, 5, 40.0f));
    const auto in = Alternating(10);  // peak 10: the target gain would be 3112
    double last = 0;
    for (int b = 0; b < 3000; ++b) {
      const auto out = AgcBlock(s, in);
      ASSERT_LE(s.agcs_fgain, c.maxGain * (1 + 1e-6)) << b;
      last = std::abs(out[0]);
    }
    EXPECT_NEAR(s.agcs_fgain, c.maxGain, c.maxGain * 1e-3);
    EXPECT_NEAR(last, 10 * c.maxGain, 10 * c.maxGain * 1e-3 + 0.5);
  }
}

TEST(HpfAgcGain, AmplifiedValuesAreLimitedToSixteenBits) {
  // RMS measure: two samples of +-40000 in a silent block give a level far below the target,
  // so the gain rises above 1 and both samples exceed the range.
  std::vector<float> in(kBlock, 0.0f);
  in[100] = 40000.0f;
  in[200] = -40000.0f;
  TVaqAGCState s16, sF;
  VaqAgcSetup(s16, Params(90, 30.0f, 1, 50, 40.0f));
  VaqAgcSetup(sF, Params(90, 30.0f, 1, 50, 40.0f));
  std::vector<int16_t> out16(kBlock, 1);
  std::vector<float> outF(kBlock, 1.0f);
  TAgcRun run;
  run.agcr_Input = in.data();
  run.agcr_InputFloat = true;
  run.agcr_Count = kBlock;
  run.agcr_Output = out16.data();
  VaqAgcProcess(run, s16);
  run.agcr_Output = outF.data();
  run.agcr_OutputFloat = true;
  VaqAgcProcess(run, sF);
  ASSERT_GT(s16.agcs_fgain, 1.0f);
  EXPECT_EQ(out16[100], 32767);
  EXPECT_EQ(out16[200], -32767);
  EXPECT_EQ(outF[100], 32767.0f);
  EXPECT_EQ(outF[200], -32767.0f);
  EXPECT_EQ(out16[0], 0);

  // 16-bit input: -32768 amplified is -32767.
  std::vector<int16_t> loudIn(kBlock, 0);
  loudIn[5] = -32768;
  loudIn[6] = 32767;
  TVaqAGCState s;
  VaqAgcSetup(s, Params(90, 30.0f, 1, 50, 40.0f));
  const auto out = AgcBlock(s, loudIn);
  EXPECT_EQ(out[5], -32767);
  EXPECT_EQ(out[6], 32767);
}

TEST(HpfAgcGain, RoundsHalvesToEven) {
  // Level 50 % is 16383.5; a block with peak 32767 at gain 1 switches to exactly 0.5.
  TVaqAGCState s;
  VaqAgcSetup(s, Params(50, 30.0f, 0, 50, 40.0f));
  ASSERT_EQ(s.agcs_fpeak, 16383.5f);
  std::vector<int16_t> in = {1, 3, 5, 7, -1, -3, -5, 32767, -32767, 2};
  const auto out = AgcBlock(s, in);
  ASSERT_EQ(s.agcs_fgain, 0.5f);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 2, 2, 4, 0, -2, -2, 16384, -16384, 1}));
}

TEST(HpfAgcGain, InPlaceAndFloatInputs) {
  const auto in = Sine(500.0, 3000.0, kBlock);
  TVaqAGCState a, b;
  VaqAgcSetup(a, Params(90, 30.0f, 2, 50, 40.0f));
  VaqAgcSetup(b, Params(90, 30.0f, 2, 50, 40.0f));
  const auto separate = AgcBlock(a, in);

  std::vector<float> f(in.begin(), in.end());
  TAgcRun run;
  run.agcr_Input = f.data();
  run.agcr_Output = f.data();
  run.agcr_Count = kBlock;
  run.agcr_InputFloat = true;
  run.agcr_OutputFloat = true;
  VaqAgcProcess(run, b);
  EXPECT_EQ(a.agcs_fgain, b.agcs_fgain);
  for (size_t i = 0; i < f.size(); ++i) ASSERT_EQ(std::lrint(f[i]), separate[i]) << i;

  std::vector<int16_t> inPlace = in;
  TVaqAGCState c;
  VaqAgcSetup(c, Params(90, 30.0f, 2, 50, 40.0f));
  run = TAgcRun{};
  run.agcr_Input = inPlace.data();
  run.agcr_Output = inPlace.data();
  run.agcr_Count = kBlock;
  VaqAgcProcess(run, c);
  EXPECT_EQ(inPlace, separate);
}

TEST(HpfAgcGain, UnknownMeasureRaises) {
  TVaqAGCState s;
  VaqAgcSetup(s, Params(90, 30.0f, 0, 50, 40.0f));
  const auto in = Alternating(1000);
  for (int32_t mode : {8, 0x0F, 0x10A}) {
    s.agcs_mode = mode;
    try {
      AgcBlock(s, in);
      ADD_FAILURE() << "no exception for mode " << mode;
    } catch (const EVaqAGCError& e) {
      EXPECT_STREQ(e.what(), "Unknown AGC mode");
      EXPECT_EQ(e.Message(), u"Unknown AGC mode");
    }
  }
  // An empty run does nothing, not even the check.
  TAgcRun empty;
  EXPECT_NO_THROW(VaqAgcProcess(empty, s));
}

TEST(HpfAgcGain, CounterStopsAtTheTopOfItsRange) {
  TVaqAGCState s;
  VaqAgcSetup(s, Params(90, 30.0f, 0x200, 50, 40.0f));
  AgcBlock(s, Alternating(1000));
  s.agcs_counter = std::numeric_limits<int32_t>::max() - 1;
  AgcBlock(s, Alternating(1000));
  EXPECT_EQ(s.agcs_counter, std::numeric_limits<int32_t>::max());
  const float g0 = s.agcs_fgain;
  AgcBlock(s, Alternating(1000));
  EXPECT_EQ(s.agcs_counter, std::numeric_limits<int32_t>::max());
  EXPECT_NEAR(UsedDivisor(90 * 327.67 / 1000, g0, s.agcs_fgain), 64.0, 0.2);
}

// ---------------------------------------------------------------------------------------------
// Both together: filter floats feed the gain control, block by block.

TEST(HpfAgcChain, FilteredVoiceIsDrivenToTheTargetLevel) {
  THPFData f;
  HpfDesign(f, NormalizeHpfOrder(-1), NormalizeHpfGain(0.0f));
  TVaqAGCParamsCfg cfg{1, -1, -1.0f, 0, 5, -1.0f};  // 90 %, 30 dB, peak measure, fast
  TVaqAGCParamsWork work;
  AgcParamsFromCfg(true, work, cfg);
  ASSERT_TRUE(work.agcpw_Enabled);
  TVaqAGCState s;
  VaqAgcSetup(s, work.agcpw_AGCParams);

  // A 1000 Hz tone at -30 dB with a strong 60 Hz hum.
  auto tone = Sine(1000.0, 1000.0, 8000 * 10);
  const auto hum = Sine(60.0, 8000.0, 8000 * 10);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(tone[i] + hum[i]);

  std::vector<float> scratch(kBlock);
  int maxLast = 0;
  for (size_t pos = 0; pos < tone.size(); pos += kBlock) {
    THpfRun hr;
    hr.hpfr_Input = tone.data() + pos;
    hr.hpfr_Output = scratch.data();
    hr.hpfr_Count = kBlock;
    hr.hpfr_OutputFloat = true;
    HpfProcess(f, hr);
    TAgcRun ar;
    ar.agcr_Input = scratch.data();
    ar.agcr_InputFloat = true;
    ar.agcr_Output = tone.data() + pos;
    ar.agcr_Count = kBlock;
    VaqAgcProcess(ar, s);
    if (pos + kBlock == tone.size()) {
      for (int k = 0; k < kBlock; ++k) maxLast = std::max(maxLast, std::abs(int{tone[pos + k]}));
    }
  }
  // The hum is gone and the tone sits near 90 % of full scale.
  EXPECT_NEAR(maxLast, 29490, 600);
}

// ---------------------------------------------------------------------------------------------
// The chain of one direction (VaqFilterBlock): filter only, gain only, or both.

// RMS of what is left of the samples after the best-fitting sine of the frequency is taken away.
double ResidualAfterTone(const int16_t* v, int count, double freq) {
  const double w = 2.0 * std::numbers::pi * freq / kRate;
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (int k = 0; k < count; ++k) {
    const double sn = std::sin(w * k), cs = std::cos(w * k);
    ss += sn * sn;
    cc += cs * cs;
    sc += sn * cs;
    ys += v[k] * sn;
    yc += v[k] * cs;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double sum = 0;
  for (int k = 0; k < count; ++k) {
    const double r = v[k] - a * std::sin(w * k) - b * std::cos(w * k);
    sum += r * r;
  }
  return std::sqrt(sum / count);
}

int PeakOf(const int16_t* v, int count) {
  int peak = 0;
  for (int k = 0; k < count; ++k) peak = std::max(peak, std::abs(int{v[k]}));
  return peak;
}

// A strong 60 Hz hum throughout, and a loud 1000 Hz tone in the first 12 blocks of every 25 (one
// second): behind the filter the blocks without the tone are quiet for the gain control.
constexpr int kBurstBlocks = 12;
std::vector<int16_t> HumWithToneBursts(int seconds) {
  auto v = Sine(60.0, 6000.0, 8000 * seconds);
  const auto tone = Sine(1000.0, 20000.0, 8000 * seconds);
  for (size_t i = 0; i < v.size(); ++i)
    if (i % 8000 < kBurstBlocks * kBlock) v[i] = static_cast<int16_t>(v[i] + tone[i]);
  return v;
}

TEST(HpfAgcChain, BlocksQuietBehindTheFilterStillLeaveFiltered) {
  THPFData f;
  HpfDesign(f, NormalizeHpfOrder(-1), 1.0f);
  TVaqAGCState s;
  VaqAgcSetup(s, Params(90, 30.0f, 0, 5, 40.0f));
  auto v = HumWithToneBursts(4);
  std::vector<float> scratch(kBlock);
  for (size_t pos = 0; pos < v.size(); pos += kBlock) {
    const TVaqAGCState before = s;
    VaqFilterBlock(v.data() + pos, kBlock, &f, &s, scratch.data());
    const int blockInSecond = static_cast<int>(pos % 8000) / kBlock;
    SCOPED_TRACE(pos);
    if (pos < 8000) continue;  // the gain control finds its level in the first second
    if (blockInSecond >= kBurstBlocks + 2) {
      // Hum only: the gain control stays out (its state does not move: the filtered peak is
      // below 8), and the hum of 6000 does not come through.
      ExpectSameState(s, before);
      EXPECT_LE(PeakOf(v.data() + pos, kBlock), 8);
    } else if (blockInSecond >= 2 && blockInSecond < kBurstBlocks) {
      // Tone: raised toward the target level (29490) and not beyond it, and filtered: what is
      // not the tone (the hum) is small.
      const int peak = PeakOf(v.data() + pos, kBlock);
      EXPECT_GT(peak, 21000);
      EXPECT_LE(peak, 29491);
      EXPECT_LT(ResidualAfterTone(v.data() + pos, kBlock, 1000.0), 150.0);
    }
  }
}

TEST(HpfAgcChain, DirectCurrentInQuietBlocksIsRemoved) {
  // An offset of 2000 is loud on its own but nothing behind the filter: the gain control skips
  // the blocks once the filter has settled, and they must come out without the offset.
  THPFData f;
  HpfDesign(f, 8, 1.0f);
  TVaqAGCState s;
  VaqAgcSetup(s, Params(90, 30.0f, 2, 50, 40.0f));
  std::vector<float> scratch(kBlock);
  for (int b = 0; b < 25; ++b) {
    std::vector<int16_t> block(kBlock, 2000);
    VaqFilterBlock(block.data(), kBlock, &f, &s, scratch.data());
    if (b >= 2) {
      SCOPED_TRACE(b);
      EXPECT_LE(PeakOf(block.data(), kBlock), 1);
    }
  }
}

TEST(HpfAgcChain, EachPathMatchesItsProcessorsRunOneByOne) {
  // Filter only is the filter in place; gain only is the gain control in place; both feed the
  // filter's floats into the gain control, whose result (or, for a block it leaves alone, the
  // rounded filter output) replaces the samples.
  struct Case {
    const char* name;
    bool filter;
    bool agc;
  };
  const Case cases[] = {{"none", false, false}, {"filter", true, false},
                        {"gain", false, true},   {"both", true, true}};
  // The second half is scaled down to near silence: quiet blocks take their own path.
  auto signal = Mixture(8000);
  const size_t quietFrom = 13 * kBlock;
  for (size_t k = quietFrom; k < signal.size(); ++k)
    signal[k] = static_cast<int16_t>(signal[k] / 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THPFData f, fRef;
    HpfDesign(f, 10, 1.25f);
    HpfDesign(fRef, 10, 1.25f);
    TVaqAGCState s, sRef;
    VaqAgcSetup(s, Params(80, 20.0f, 1, 20, 40.0f));
    sRef = s;
    std::vector<int16_t> got = signal, want = signal;
    std::vector<float> scratch(kBlock), refFloats(kBlock);
    int quietBoth = 0;
    for (size_t pos = 0; pos < got.size(); pos += kBlock) {
      VaqFilterBlock(got.data() + pos, kBlock, c.filter ? &f : nullptr, c.agc ? &s : nullptr,
                     scratch.data());
      int16_t* w = want.data() + pos;
      if (c.filter && c.agc) {
        HpfProcess(fRef, THpfRun{w, refFloats.data(), kBlock, true});
        if (!VaqAgcProcess(TAgcRun{refFloats.data(), w, kBlock, true, false}, sRef)) {
          ++quietBoth;
          for (int k = 0; k < kBlock; ++k) w[k] = static_cast<int16_t>(std::lrintf(refFloats[k]));
        }
      } else if (c.filter) {
        HpfProcess(fRef, THpfRun{w, nullptr, kBlock, false});
      } else if (c.agc) {
        VaqAgcProcess(TAgcRun{w, w, kBlock, false, false}, sRef);
      }
    }
    EXPECT_EQ(got, want);
    if (c.agc) ExpectSameState(s, sRef);
    if (c.filter && c.agc) {
      EXPECT_GT(quietBoth, 5);
    }
    // Each quiet block changes too when the filter runs; with the gain control alone it stays.
    for (size_t pos = quietFrom; pos < signal.size(); pos += kBlock) {
      const bool same = std::equal(got.begin() + pos, got.begin() + pos + kBlock,
                                   signal.begin() + pos);
      EXPECT_EQ(same, !c.filter) << pos;
    }
  }
}

TEST(HpfAgcChain, EmptyRunChangesNothing) {
  THPFData f;
  HpfDesign(f, 10, 1.0f);
  TVaqAGCState s;
  VaqAgcSetup(s, Params(90, 30.0f, 0, 50, 40.0f));
  const TVaqAGCState before = s;
  int16_t sample = 1234;
  VaqFilterBlock(&sample, 0, &f, &s, nullptr);
  EXPECT_EQ(sample, 1234);
  ExpectSameState(s, before);
  for (float w : f.hpf_w1) EXPECT_EQ(w, 0.0f);
}

}  // namespace
