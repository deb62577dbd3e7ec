// Converts real signals through common rate pairs and checks what comes out: tone frequency,
// level and timing in the pass band, suppression of tones that cannot be represented at the
// output rate, and the same result whatever the call sizes.

#include "resample/resample.hpp"
#include "resample_test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace resample_test;

namespace {

struct RatePair {
  int in;
  int out;
};

const RatePair kPairs[] = {{8000, 44100}, {44100, 8000}, {8000, 48000}, {48000, 8000},
                           {8000, 16000}, {16000, 8000}, {8000, 11025}, {11025, 8000},
                           {8000, 8000}};

std::string PairName(const RatePair& p, bool hq) {
  return std::to_string(p.in) + "->" + std::to_string(p.out) + (hq ? " high" : " normal");
}

class Converter {
 public:
  Converter(bool hq, double factor) {
    EXPECT_EQ(kwa_resample_open(hq ? 1 : 0, factor, factor, &h_), 0);
  }
  ~Converter() { kwa_resample_close(&h_); }
  void* get() const { return h_; }

 private:
  void* h_ = nullptr;
};

// Converts one second of a tone in 40 ms calls, as the audio engine does.
std::vector<float> ConvertTone(bool hq, const RatePair& p, double freq, double amp = 0.5) {
  const double factor = static_cast<double>(p.out) / p.in;
  Converter c(hq, factor);
  const auto in = Sine(freq, p.in, static_cast<std::size_t>(p.in), amp);
  const auto r = Stream(c.get(), factor, in, p.in / 25, p.out / 25 + 64);
  EXPECT_TRUE(r.ok);
  return r.out;
}

}  // namespace

// Stepped tone sweep through the pass band: frequency, level and timing are kept. Output sample
// k stands for input time k / factor (the filter is centred), so the fitted phase is zero.
TEST(ResampleSignal, ToneSweepKeepsFrequencyLevelAndTiming) {
  for (const bool hq : {false, true}) {
    for (const RatePair& p : kPairs) {
      const double low = std::min(p.in, p.out);
      // The short filter rolls off earlier; its band is checked up to 0.3 of the lower rate.
      const std::vector<double> fracs = hq ? std::vector<double>{0.02, 0.1, 0.2, 0.3, 0.35}
                                           : std::vector<double>{0.02, 0.1, 0.2, 0.3};
      for (const double frac : fracs) {
        const double freq = frac * low;
        SCOPED_TRACE(PairName(p, hq) + " tone " + std::to_string(freq));
        const auto out = ConvertTone(hq, p, freq);
        ASSERT_GT(out.size(), 1000u);
        const std::size_t skip = 200;
        const auto fit = FitSine(out, freq / p.out, skip, out.size() - skip);
        const double level = fit.amplitude / 0.5;
        if (frac <= 0.2 || hq) {
          EXPECT_NEAR(level, 1.0, 0.01);
        } else {
          EXPECT_NEAR(level, 1.0, 0.03);
        }
        EXPECT_NEAR(fit.phase, 0.0, 1e-3);
        EXPECT_LT(fit.residualRms / 0.5, hq ? 5e-4 : 2e-3);
        const double zc = ZeroCrossingFrequency(out, skip, out.size() - skip) * p.out;
        EXPECT_NEAR(zc / freq, 1.0, 1e-3);
      }
    }
  }
}

// The edge of the band: the short filter is well down at 0.43 of the lower rate, the long one
// still passes most of it.
TEST(ResampleSignal, BandEdgeRollOff) {
  const RatePair p{8000, 48000};
  const double freq = 0.43 * 8000;
  const auto normal = ConvertTone(false, p, freq);
  const auto high = ConvertTone(true, p, freq);
  const double lNormal = FitSine(normal, freq / p.out, 200, normal.size() - 200).amplitude / 0.5;
  const double lHigh = FitSine(high, freq / p.out, 200, high.size() - 200).amplitude / 0.5;
  EXPECT_LT(lNormal, 0.75);
  EXPECT_GT(lHigh, 0.7);
  EXPECT_GT(lHigh, lNormal + 0.1);
}

// A linear chirp through the band comes out as the same chirp at the output times.
TEST(ResampleSignal, ChirpSweepFollowsTheInput) {
  for (const bool hq : {false, true}) {
    for (const RatePair& p : kPairs) {
      SCOPED_TRACE(PairName(p, hq));
      const double factor = static_cast<double>(p.out) / p.in;
      const double low = std::min(p.in, p.out);
      const double f0 = 50.0;
      const double f1 = (hq ? 0.35 : 0.25) * low;
      const double seconds = 2.0;
      const double k = (f1 - f0) / seconds;
      auto chirp = [&](double time) {
        return 0.5 * std::sin(2.0 * std::numbers::pi * (f0 * time + 0.5 * k * time * time));
      };
      std::vector<float> in(static_cast<std::size_t>(seconds * p.in));
      for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(chirp(double(i) / p.in));
      Converter c(hq, factor);
      const auto r = Stream(c.get(), factor, in, p.in / 25, p.out / 25 + 64);
      ASSERT_TRUE(r.ok);
      const std::size_t skip = 200;
      ASSERT_GT(r.out.size(), 2 * skip);
      double err = 0;
      for (std::size_t i = skip; i < r.out.size() - skip; ++i) {
        const double e = r.out[i] - chirp(double(i) / p.out);
        err += e * e;
      }
      const double rel = std::sqrt(err / double(r.out.size() - 2 * skip)) / (0.5 / std::sqrt(2.0));
      EXPECT_LT(rel, hq ? 0.005 : 0.01);
    }
  }
}

// Tones above the output's Nyquist frequency (but below the input's) are suppressed instead of
// folding back into the band.
TEST(ResampleSignal, DownConversionSuppressesAliases) {
  struct Case {
    RatePair p;
    bool hq;
    double fracOfOut;
    double minDb;
  };
  const Case cases[] = {
      {{44100, 8000}, false, 0.75, 55}, {{48000, 8000}, false, 0.75, 55},
      {{16000, 8000}, false, 0.75, 55}, {{44100, 8000}, false, 0.9, 55},
      {{44100, 8000}, true, 0.55, 60},  {{44100, 8000}, true, 0.75, 65},
      {{48000, 8000}, true, 0.6, 65},   {{48000, 8000}, true, 0.9, 65},
      {{16000, 8000}, true, 0.6, 65},   {{11025, 8000}, true, 0.6, 60},
      {{44100, 8000}, false, 0.55, 15}, {{11025, 8000}, false, 0.6, 30},
  };
  for (const Case& cs : cases) {
    const double freq = cs.fracOfOut * cs.p.out;
    SCOPED_TRACE(PairName(cs.p, cs.hq) + " tone " + std::to_string(freq));
    ASSERT_LT(freq, cs.p.in / 2.0);
    const auto out = ConvertTone(cs.hq, cs.p, freq);
    const double rms = Rms(out, 200, out.size() - 200);
    const double db = -20.0 * std::log10(rms / (0.5 / std::sqrt(2.0)));
    EXPECT_GT(db, cs.minDb);
  }
}

// A constant input comes out at the same level (the filter has unit gain at 0 Hz).
TEST(ResampleSignal, ConstantInputKeepsItsLevel) {
  for (const bool hq : {false, true}) {
    for (const RatePair& p : kPairs) {
      SCOPED_TRACE(PairName(p, hq));
      const double factor = static_cast<double>(p.out) / p.in;
      Converter c(hq, factor);
      const std::vector<float> in(static_cast<std::size_t>(p.in / 2), 0.25f);
      const auto r = Stream(c.get(), factor, in, p.in / 25, p.out / 25 + 64, false);
      ASSERT_TRUE(r.ok);
      ASSERT_GT(r.out.size(), 400u);
      // Away from the start, where the filter still sees the zeros before the stream.
      for (std::size_t i = 100; i < r.out.size(); ++i) ASSERT_NEAR(r.out[i], 0.25f, 0.0025f) << i;
    }
  }
}

// The output of a stream does not depend on how its input and output are cut into calls.
TEST(ResampleSignal, ChunkedStreamingEqualsOnePass) {
  std::mt19937 rng(4101);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  for (const bool hq : {false, true}) {
    for (const RatePair& p : kPairs) {
      SCOPED_TRACE(PairName(p, hq));
      const double factor = static_cast<double>(p.out) / p.in;
      std::vector<float> in(static_cast<std::size_t>(p.in));
      for (float& v : in) v = noise(rng);
      const int wholeRoom = static_cast<int>(in.size() * factor) + 4096;

      Converter whole(hq, factor);
      const auto ref = Stream(whole.get(), factor, in, static_cast<int>(in.size()), wholeRoom);
      ASSERT_TRUE(ref.ok);

      // Only the output room varies: the same blocks are converted, so the result is identical.
      Converter smallRoom(hq, factor);
      const auto r1 = Stream(smallRoom.get(), factor, in, static_cast<int>(in.size()), 37);
      ASSERT_TRUE(r1.ok);
      EXPECT_EQ(r1.out, ref.out);

      // Irregular input calls with a tight output room: the blocks fall elsewhere, and only the
      // rounding of the running time may differ.
      Converter irregular(hq, factor);
      std::vector<float> got;
      std::vector<float> buf(300);
      std::uniform_int_distribution<int> pick(0, 700);
      std::size_t pos = 0;
      for (int guard = 0; guard < 1000000; ++guard) {
        const int count = std::min<int>(pick(rng), static_cast<int>(in.size() - pos));
        const int last = pos + count == in.size() ? 1 : 0;
        int used = 0, status = -1;
        const int n = kwa_resample_process(irregular.get(), factor, in.data() + pos, count, last,
                                           &used, buf.data(), static_cast<int>(buf.size()),
                                           &status);
        ASSERT_EQ(status, 0);
        ASSERT_GE(n, 0);
        got.insert(got.end(), buf.begin(), buf.begin() + n);
        pos += static_cast<std::size_t>(used);
        if (pos == in.size() && last && n == 0) break;
      }
      // Where the final block ends depends on the fraction of the time at that moment, so the
      // very end may differ by up to one input sample's worth of output.
      const std::size_t common = std::min(got.size(), ref.out.size());
      const std::size_t longer = std::max(got.size(), ref.out.size());
      EXPECT_LE(double(longer - common), std::ceil(factor));
      double maxDiff = 0;
      for (std::size_t i = 0; i < common; ++i)
        maxDiff = std::max(maxDiff, double(std::fabs(got[i] - ref.out[i])));
      EXPECT_LT(maxDiff, 1e-3);
    }
  }
}

// The whole stream comes out: as many output samples as the input stands for at the output rate,
// plus at most about one input sample's worth from the end of the filter.
TEST(ResampleSignal, FlushDeliversTheWholeStream) {
  for (const bool hq : {false, true}) {
    for (const RatePair& p : kPairs) {
      SCOPED_TRACE(PairName(p, hq));
      const double factor = static_cast<double>(p.out) / p.in;
      for (const std::size_t length : {std::size_t{1}, std::size_t{100}, std::size_t{12345}}) {
        Converter c(hq, factor);
        const std::vector<float> in(length, 0.1f);
        const auto r = Stream(c.get(), factor, in, 1000, 500);
        ASSERT_TRUE(r.ok);
        const double expected = double(length) * factor;
        EXPECT_GE(double(r.out.size()), std::floor(expected));
        EXPECT_LE(double(r.out.size()), std::ceil(expected + factor) + 1);
      }
    }
  }
}

// Far-apart factors, and a factor that changes from call to call within a wide open range: the
// filter reach covers every factor of the range, so the output stays a clean tone (and the
// sanitizer build sees no access outside the buffers).
TEST(ResampleSignal, ExtremeAndChangingFactors) {
  for (const bool hq : {false, true}) {
    for (const double factor : {0.01, 0.1, 10.0, 100.0}) {
      SCOPED_TRACE(std::to_string(factor) + (hq ? " high" : " normal"));
      Converter c(hq, factor);
      // A tone at 0.1 of the lower rate, with the input rate taken as 1.
      const double freq = 0.1 * std::min(1.0, factor);
      const auto in = Sine(freq, 1.0, factor < 1 ? 60000 : 2000);
      const auto r = Stream(c.get(), factor, in, 777, 5000);
      ASSERT_TRUE(r.ok);
      const std::size_t skip = static_cast<std::size_t>(std::max(50.0, 40 * factor));
      ASSERT_GT(r.out.size(), 4 * skip);
      const auto fit = FitSine(r.out, freq / factor, skip, r.out.size() - skip);
      EXPECT_NEAR(fit.amplitude / 0.5, 1.0, 0.01);
      EXPECT_LT(fit.residualRms / 0.5, hq ? 1e-3 : 3e-3);
    }

    void* h = nullptr;
    ASSERT_EQ(kwa_resample_open(hq ? 1 : 0, 0.05, 20.0, &h), 0);
    const auto in = Sine(0.01, 1.0, 50000);
    std::vector<float> out(200000);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> logFactor(std::log(0.05), std::log(20.0));
    std::size_t pos = 0;
    while (pos < in.size()) {
      const double f = std::exp(logFactor(rng));
      const int count = std::min<int>(500, static_cast<int>(in.size() - pos));
      int used = 0, status = -1;
      const int n = kwa_resample_process(h, f, in.data() + pos, count, 0, &used, out.data(),
                                         static_cast<int>(out.size()), &status);
      ASSERT_EQ(status, 0);
      ASSERT_GE(n, 0);
      for (int i = 0; i < n; ++i) ASSERT_LE(std::fabs(out[i]), 0.55f) << f;
      pos += static_cast<std::size_t>(used);
    }
    EXPECT_EQ(kwa_resample_close(&h), 0);
  }
}
