// Pins the converter's exact output: a checksum of the output samples' bits for a set of factors,
// both qualities, fixed and changing factors, ample and short output room. The expected values
// were taken from the converter as first released; any change to the filter table, the
// conversion loops or the buffer handling that alters a single output bit shows up here.
//
// The input is built from integer arithmetic only, so it is the same in every build. The filter
// table is designed with the C library's sin, so the values hold for this platform's libm.

#include "resample/resample.hpp"
#include "resample_test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

using namespace resample_test;

namespace {

// White noise in [-0.5, 0.5) from a linear congruential generator; every value is exact in float.
std::vector<float> Noise(std::size_t count, uint32_t seed) {
  std::vector<float> v(count);
  uint32_t state = seed;
  for (auto& s : v) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<float>(static_cast<int32_t>(state) >> 8) * 0x1p-24f;
  }
  return v;
}

// FNV-1a over the bit patterns of the samples.
uint64_t Checksum(const std::vector<float>& v) {
  uint64_t h = 14695981039346656037ull;
  for (const float s : v) {
    uint32_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    for (int i = 0; i < 4; ++i) {
      h ^= (bits >> (8 * i)) & 0xFFu;
      h *= 1099511628211ull;
    }
  }
  return h;
}

std::string Hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016llXull", static_cast<unsigned long long>(v));
  return buf;
}

constexpr double k44To8 = 8000.0 / 44100.0;
constexpr double k8To44 = 44100.0 / 8000.0;
constexpr double k48To8 = 8000.0 / 48000.0;
constexpr double k11To8 = 8000.0 / 11025.0;
constexpr double k8To11 = 11025.0 / 8000.0;

}  // namespace

TEST(ResamplePinnedOutput, FixedFactors) {
  const struct {
    int hq;
    double min, max, factor;
    int inChunk, outRoom;
    std::size_t count;
    uint64_t checksum;
  } cases[] = {
      {0, k44To8, k44To8, k44To8, 1764, 384, 3629, 0x6CE56C7E644B53D8ull},
      {1, k44To8, k44To8, k44To8, 1764, 384, 3629, 0x8A138FB96DA926D6ull},
      {0, k8To44, k8To44, k8To44, 320, 1828, 110252, 0x6A0649493A1E5D0Eull},
      {1, k8To44, k8To44, k8To44, 320, 1828, 110252, 0xB55C1B3D1B4D934Dull},
      {0, k48To8, k48To8, k48To8, 1920, 384, 3334, 0x7B2584C3BF3B8867ull},
      {1, k48To8, k48To8, k48To8, 1920, 384, 3334, 0x42A20C6D763B4EE9ull},
      {0, 6.0, 6.0, 6.0, 320, 1984, 120001, 0x7CCD142BB7F86EA9ull},
      {1, 6.0, 6.0, 6.0, 320, 1984, 120001, 0x3A0646D1FF326FB9ull},
      {0, k11To8, k11To8, k11To8, 441, 384, 14513, 0x2EE84A3488B913CEull},
      {1, k11To8, k11To8, k11To8, 441, 384, 14514, 0xF338039C4FA6C0D5ull},
      {0, k8To11, k8To11, k8To11, 320, 505, 27563, 0xF1E687CD5FC0D0C3ull},
      {1, k8To11, k8To11, k8To11, 320, 505, 27564, 0x567EC529EA52C953ull},
      {0, 1.0, 1.0, 1.0, 500, 700, 20000, 0xD8F7A280F84BA20Dull},
      {1, 1.0, 1.0, 1.0, 500, 700, 20000, 0x746EE201DD10ADB8ull},
      // Short output room: most of each block is held back and delivered by later calls.
      {0, 2.0, 2.0, 2.0, 700, 97, 40000, 0x668F27CA2371A05Bull},
      {1, 0.5, 0.5, 0.5, 700, 61, 10000, 0x9A814445B0AC4888ull},
      // A wide open range: the reach follows the minimum, the buffers the maximum.
      {0, 0.25, 4.0, 0.7, 1000, 3000, 14001, 0xCC4B3E35EB6502E4ull},
      {1, 0.25, 4.0, 0.7, 1000, 3000, 14001, 0xED501AD5184209CAull},
      {0, 0.25, 4.0, 3.3, 1000, 5000, 66003, 0x73E193018A4D0E19ull},
      {1, 0.25, 4.0, 3.3, 1000, 5000, 66003, 0xD2FD5C0A7F513BF1ull},
  };
  const auto in = Noise(20000, 12345u);
  for (const auto& c : cases) {
    void* h = nullptr;
    ASSERT_EQ(kwa_resample_open(c.hq, c.min, c.max, &h), 0);
    const auto r = Stream(h, c.factor, in, c.inChunk, c.outRoom);
    EXPECT_EQ(kwa_resample_close(&h), 0);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out.size(), c.count) << c.hq << " " << c.factor;
    EXPECT_EQ(Checksum(r.out), c.checksum)
        << c.hq << " " << c.factor << ": " << r.out.size() << ", " << Hex(Checksum(r.out));
  }
}

// The factor changes from call to call within the open range, as a drifting sound card clock
// makes it do.
TEST(ResamplePinnedOutput, ChangingFactor) {
  const struct {
    int hq;
    std::size_t count;
    uint64_t checksum;
  } cases[] = {{0, 43623, 0x6751D10D59E1F52Dull}, {1, 43803, 0x6409931DBED56896ull}};
  const double factors[] = {0.25, 0.5, 0.999, 1.0, 1.001, 2.0, 4.0, 0.3, 3.7};
  const auto in = Noise(30000, 777u);
  for (const auto& c : cases) {
    void* h = nullptr;
    ASSERT_EQ(kwa_resample_open(c.hq, 0.25, 4.0, &h), 0);
    std::vector<float> all;
    std::vector<float> out(2000);
    std::size_t pos = 0;
    for (int call = 0; pos < in.size(); ++call) {
      const double f = factors[call % std::size(factors)];
      const int count = static_cast<int>(std::min<std::size_t>(900, in.size() - pos));
      const int last = pos + count == in.size() ? 1 : 0;
      int used = -1, status = -1;
      const int n = kwa_resample_process(h, f, in.data() + pos, count, last, &used, out.data(),
                                         static_cast<int>(out.size()), &status);
      ASSERT_EQ(status, 0);
      ASSERT_GE(n, 0);
      all.insert(all.end(), out.begin(), out.begin() + n);
      pos += static_cast<std::size_t>(used);
    }
    // Output still held back comes out with calls that bring no input.
    for (int n = -1; n != 0;) {
      int used = -1, status = -1;
      n = kwa_resample_process(h, 1.0, nullptr, 0, 1, &used, out.data(),
                               static_cast<int>(out.size()), &status);
      ASSERT_EQ(status, 0);
      ASSERT_GE(n, 0);
      all.insert(all.end(), out.begin(), out.begin() + n);
    }
    EXPECT_EQ(kwa_resample_close(&h), 0);
    EXPECT_EQ(all.size(), c.count) << c.hq;
    EXPECT_EQ(Checksum(all), c.checksum)
        << c.hq << ": " << all.size() << ", " << Hex(Checksum(all));
  }
}
