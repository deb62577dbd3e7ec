// The filter table and the block conversion underneath the converter.

#include "resample/filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace kwa_resample_detail;

// Reference values of I0 from published tables.
TEST(ResampleFilter, BesselI0MatchesTables) {
  const struct {
    double x, i0;
  } cases[] = {{0.0, 1.0},
               {0.5, 1.0634833707413236},
               {1.0, 1.2660658777520082},
               {2.0, 2.2795853023360673},
               {6.0, 67.23440697647798},
               {10.0, 2815.716628466254}};
  for (const auto& c : cases) EXPECT_NEAR(BesselI0(c.x) / c.i0, 1.0, 1e-14) << c.x;
}

TEST(ResampleFilter, WingLengths) {
  EXPECT_EQ(WingLength(kCrossingsHigh), 69632);
  EXPECT_EQ(WingLength(kCrossingsNormal), 20480);
}

// The wing is a windowed sinc with cut-off 0.45: centre 0.9, zeros where the sinc has them, and
// taken at every whole input step (both wings) it sums to 1, which is the unit gain at 0 Hz.
TEST(ResampleFilter, WingShape) {
  for (const int crossings : {kCrossingsNormal, kCrossingsHigh}) {
    const int w = WingLength(crossings);
    std::vector<float> c(w);
    MakeFilterWing(c.data(), w);
    EXPECT_FLOAT_EQ(c[0], 0.9f);
    // First zero of sin(0.9 pi u) / (pi u) at u = 1 / 0.9 steps.
    const int zero = static_cast<int>(std::lround(kStepsPerCrossing / 0.9));
    EXPECT_NEAR(c[zero], 0.0f, 2e-4f);
    EXPECT_GT(c[zero - 50], 0.0f);
    EXPECT_LT(c[zero + 50], 0.0f);
    double dc = c[0];
    for (int i = kStepsPerCrossing; i < w; i += kStepsPerCrossing) dc += 2.0 * c[i];
    EXPECT_NEAR(dc, 1.0, 3e-3) << crossings;
    // The window closes towards the end of the table.
    float tailMax = 0.0f;
    for (int i = w - 200; i < w; ++i) tailMax = std::max(tailMax, std::fabs(c[i]));
    EXPECT_LT(tailMax, 2e-3f);
  }
}

// The shared wing of each quality is the designed wing, bit for bit, and every call hands out
// the same table.
TEST(ResampleFilter, SharedWingIsTheDesignedWing) {
  for (const bool hq : {false, true}) {
    const int w = WingLength(hq ? kCrossingsHigh : kCrossingsNormal);
    const TFilterWing shared = SharedFilterWing(hq);
    ASSERT_NE(shared.coefs, nullptr);
    ASSERT_EQ(shared.length, w);
    std::vector<float> c(w);
    MakeFilterWing(c.data(), w);
    EXPECT_EQ(std::memcmp(shared.coefs, c.data(), c.size() * sizeof(float)), 0) << hq;
    EXPECT_EQ(SharedFilterWing(hq).coefs, shared.coefs);
  }
  EXPECT_NE(SharedFilterWing(false).coefs, SharedFilterWing(true).coefs);
}

// The block conversion checks its output room before every write: a block that would not fit
// writes nothing past the room and leaves the time where it was.
TEST(ResampleFilter, ConvertBlockStopsBeforeOverflow) {
  const int w = WingLength(kCrossingsNormal);
  std::vector<float> c(w);
  MakeFilterWing(c.data(), w);
  std::vector<float> x(200, 0.5f);
  std::vector<float> out(12, 7.0f);
  double time = 20.0;
  // 100 input samples at factor 2 would give 200 outputs; only 10 fit.
  EXPECT_EQ(ConvertBlock(c.data(), w, x.data(), time, 100, 2.0, 1.0f, out.data(), 10), -1);
  EXPECT_EQ(time, 20.0);
  EXPECT_EQ(out[10], 7.0f);
  EXPECT_EQ(out[11], 7.0f);
  // With room it converts and advances the time by n.
  std::vector<float> big(300);
  EXPECT_EQ(ConvertBlock(c.data(), w, x.data(), time, 100, 2.0, 1.0f, big.data(), 300), 200);
  EXPECT_DOUBLE_EQ(time, 120.0);
  for (int i = 0; i < 200; ++i) EXPECT_NEAR(big[i], 0.5f, 0.002f) << i;
}
