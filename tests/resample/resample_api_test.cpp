// The converter's C interface: status codes and texts, handle checks, buffer sizes, held-back
// output, copies and clean-up after failed allocations.

#include "resample/resample.hpp"
#include "resample/filter.hpp"
#include "resample_test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace resample_test;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void* const kUntouched = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1234));

// Memory that is not a converter, large enough for any field the check might read.
struct Foreign {
  alignas(16) unsigned char bytes[512] = {};
};

}  // namespace

TEST(ResampleApi, ErrorTexts) {
  const struct {
    int code;
    const char* text;
  } cases[] = {{0, "Success"},
               {1, "Invalid handle"},
               {2, "Out of memory"},
               {3, "Invalid min factor"},
               {4, "Invalid max factor"},
               {5, "Invalid factors"},
               {6, "Invalid factor"},
               {7, "Output array overflow"},
               {8, "Unknown error"},
               {-1, "Unknown error"},
               {std::numeric_limits<int>::min(), "Unknown error"}};
  for (const auto& c : cases) EXPECT_STREQ(kwa_resample_error_str(c.code), c.text) << c.code;
}

TEST(ResampleApi, OpenRejectsInvalidFactors) {
  const struct {
    double min, max;
    int status;
  } cases[] = {
      {0.0, 1.0, 3},   {-1.0, 1.0, 3},   {kNaN, 1.0, 3}, {kInf, kInf, 3}, {-kInf, 1.0, 3},
      {1.0, -1.0, 4},  {1.0, 0.0, 4},    {1.0, kNaN, 4}, {1.0, kInf, 4},  {0.0, 0.0, 3},
      {2.0, 1.0, 5},   {1.0001, 1.0, 5},
  };
  for (const auto& c : cases) {
    for (const int hq : {0, 1}) {
      void* h = kUntouched;
      EXPECT_EQ(kwa_resample_open(hq, c.min, c.max, &h), c.status) << c.min << " " << c.max;
      EXPECT_EQ(h, kUntouched);
    }
  }
}

// Factor ranges whose buffers could not be indexed with 32-bit numbers are refused as memory
// that cannot be had, before anything is allocated.
TEST(ResampleApi, OpenRefusesBuffersBeyondIndexRange) {
  const struct {
    double min, max;
  } cases[] = {{1e-12, 1e-12}, {1e-9, 1.0}, {1e-300, 1e-300}, {1.0, 1e7}, {1e-3, 1e300}};
  for (const auto& c : cases) {
    void* h = kUntouched;
    EXPECT_EQ(kwa_resample_open(0, c.min, c.max, &h), 2) << c.min << " " << c.max;
    EXPECT_EQ(h, kUntouched);
  }
}

TEST(ResampleApi, FilterWidth) {
  const struct {
    int hq;
    double min, max;
    int width;
  } cases[] = {
      {1, 1.0, 1.0, 28},                  // (35 + 1) / 2 + 10
      {0, 1.0, 1.0, 16},                  // (11 + 1) / 2 + 10
      {0, 8000.0 / 44100, 8000.0 / 44100, 43},
      {1, 0.5, 2.0, 46},                  // the smaller factor widens the filter
      {0, 2.0, 6.0, 16},                  // up-conversion does not
      {1, 8000.0 / 48000, 8000.0 / 48000, 118},
  };
  for (const auto& c : cases) {
    void* h = nullptr;
    ASSERT_EQ(kwa_resample_open(c.hq, c.min, c.max, &h), 0);
    int width = -1;
    EXPECT_EQ(kwa_resample_get_filter_width(h, &width), 0);
    EXPECT_EQ(width, c.width) << c.hq << " " << c.min << " " << c.max;
    EXPECT_EQ(kwa_resample_close(&h), 0);
  }
}

TEST(ResampleApi, CloseClearsTheVariableAndRefusesTwice) {
  void* h = nullptr;
  ASSERT_EQ(kwa_resample_open(0, 1.0, 1.0, &h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kwa_resample_close(&h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(kwa_resample_close(&h), 1);
  EXPECT_EQ(kwa_resample_close(nullptr), 1);

  // Any further call with the cleared variable is refused.
  float in[4] = {}, out[4] = {};
  int used = 99, status = 99;
  EXPECT_EQ(kwa_resample_process(h, 1.0, in, 4, 0, &used, out, 4, &status), -1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(used, 0);
  int width = -1;
  EXPECT_EQ(kwa_resample_get_filter_width(h, &width), 1);
  void* copy = kUntouched;
  EXPECT_EQ(kwa_resample_dup(h, &copy), 1);
  EXPECT_EQ(copy, kUntouched);
}

TEST(ResampleApi, ForeignHandleIsRefusedEverywhere) {
  Foreign foreign;
  void* h = &foreign;
  float in[4] = {}, out[4] = {};
  int used = 99, status = 99;
  EXPECT_EQ(kwa_resample_process(h, 1.0, in, 4, 0, &used, out, 4, &status), -1);
  EXPECT_EQ(status, 1);
  int width = -1;
  EXPECT_EQ(kwa_resample_get_filter_width(h, &width), 1);
  EXPECT_EQ(width, -1);
  void* copy = kUntouched;
  EXPECT_EQ(kwa_resample_dup(h, &copy), 1);
  EXPECT_EQ(copy, kUntouched);
  EXPECT_EQ(kwa_resample_close(&h), 1);
  EXPECT_EQ(h, static_cast<void*>(&foreign));  // a foreign handle's variable stays as it was
}

TEST(ResampleApi, FactorOutsideTheRangeIsRefusedAndTheHandleStaysUsable) {
  void* h = nullptr;
  ASSERT_EQ(kwa_resample_open(1, 0.5, 2.0, &h), 0);
  const auto in = Sine(440, 8000, 800);
  std::vector<float> out(4000);
  for (const double bad : {0.4999, 2.0001, 0.0, -1.0, kNaN, kInf}) {
    int used = 99, status = 99;
    EXPECT_EQ(kwa_resample_process(h, bad, in.data(), 800, 0, &used, out.data(), 4000, &status),
              -1);
    EXPECT_EQ(status, 6) << bad;
    EXPECT_EQ(used, 0);
  }
  for (const double good : {0.5, 1.0, 2.0}) {
    int used = 0, status = 99;
    const int n =
        kwa_resample_process(h, good, in.data(), 800, 0, &used, out.data(), 4000, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(used, 800);
    EXPECT_GT(n, 0) << good;
  }
  EXPECT_EQ(kwa_resample_close(&h), 0);
}

// Opened with the same factor as minimum and maximum (the engine does so), the converter runs
// at exactly that factor.
TEST(ResampleApi, EqualMinimumAndMaximumConverts) {
  const double factor = 48000.0 / 8000.0;
  void* h = nullptr;
  ASSERT_EQ(kwa_resample_open(0, factor, factor, &h), 0);
  const auto in = Sine(1000, 8000, 320);
  std::vector<float> out(4000);
  int used = 0, status = 99;
  const int n = kwa_resample_process(h, factor, in.data(), 320, 0, &used, out.data(), 4000,
                                     &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(used, 320);
  // Six outputs per input sample, for all but the reach (16) the filter keeps back.
  EXPECT_NEAR(n, (320 - 16) * 6, 1);
  EXPECT_EQ(kwa_resample_close(&h), 0);
}

// 44100 Hz to 8000 Hz in 80 ms calls: the first call is short by the filter's delay, later ones
// give 640 give or take one, and what exceeds the room comes first in the next call.
TEST(ResampleApi, CaptureCadenceAndHeldBackOutput) {
  const double factor = 8000.0 / 44100.0;
  void* h = nullptr;
  ASSERT_EQ(kwa_resample_open(0, factor, factor, &h), 0);
  int width = 0;
  ASSERT_EQ(kwa_resample_get_filter_width(h, &width), 0);
  ASSERT_EQ(width, 43);

  const auto in = Sine(700, 44100, 3528 * 60, 0.5);
  std::vector<float> all;
  std::vector<float> out(640);
  long long totalIn = 0;
  for (int call = 0; call < 60; ++call) {
    int used = -1, status = -1;
    const int n = kwa_resample_process(h, factor, in.data() + call * 3528, 3528, 0, &used,
                                       out.data(), 640, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(used, 3528) << call;
    totalIn += used;
    if (call == 0) {
      EXPECT_EQ(n, 633);
    } else {
      EXPECT_GE(n, 639) << call;
      EXPECT_LE(n, 640) << call;
    }
    all.insert(all.end(), out.begin(), out.begin() + n);
  }
  // Nothing is lost: the output trails the input by the filter's delay and whatever is held.
  const double expected = double(totalIn - 43) * factor;
  EXPECT_NEAR(double(all.size()), expected, 2.0);

  // A reference run with ample room gives the same samples: holding back changes nothing.
  void* ref = nullptr;
  ASSERT_EQ(kwa_resample_open(0, factor, factor, &ref), 0);
  std::vector<float> refAll;
  std::vector<float> big(2000);
  for (int call = 0; call < 60; ++call) {
    int used = -1, status = -1;
    const int n = kwa_resample_process(ref, factor, in.data() + call * 3528, 3528, 0, &used,
                                       big.data(), 2000, &status);
    ASSERT_EQ(status, 0);
    if (call > 0) {
      EXPECT_GE(n, 639);
      EXPECT_LE(n, 641);
    }
    refAll.insert(refAll.end(), big.begin(), big.begin() + n);
  }
  ASSERT_GE(refAll.size(), all.size());
  EXPECT_LE(refAll.size() - all.size(), 1u);
  EXPECT_TRUE(std::equal(all.begin(), all.end(), refAll.begin()));
  EXPECT_EQ(kwa_resample_close(&ref), 0);
  EXPECT_EQ(kwa_resample_close(&h), 0);
}

// With no output room at all, a call converts one block, hands out nothing and keeps the rest;
// the following calls deliver the held samples before taking new input.
TEST(ResampleApi, HeldOutputIsDeliveredBeforeNewInput) {
  void* h = nullptr;
  ASSERT_EQ(kwa_resample_open(0, 2.0, 2.0, &h), 0);
  const auto in = Sine(300, 8000, 1000);
  std::vector<float> out(5000);
  int used = -1, status = -1;
  EXPECT_EQ(kwa_resample_process(h, 2.0, in.data(), 1000, 0, &used, out.data(), 0, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(used, 1000);
  // Held: (1000 - 16) x 2 = 1968 samples. A call with room 100 only delivers.
  EXPECT_EQ(kwa_resample_process(h, 2.0, in.data(), 1000, 0, &used, out.data(), 100, &status),
            100);
  EXPECT_EQ(used, 0);
  // Room for the rest and more: the held 1868 come first, then the new input is converted.
  EXPECT_EQ(kwa_resample_process(h, 2.0, in.data(), 1000, 0, &used, out.data(), 5000, &status),
            1868 + 2000);
  EXPECT_EQ(used, 1000);
  EXPECT_EQ(kwa_resample_close(&h), 0);
}

TEST(ResampleApi, NegativeCountsMeanNothing) {
  void* h = nullptr;
  ASSERT_EQ(kwa_resample_open(0, 1.0, 1.0, &h), 0);
  const auto in = Sine(300, 8000, 500);
  std::vector<float> out(1000);
  int used = -1, status = -1;
  EXPECT_EQ(kwa_resample_process(h, 1.0, in.data(), -5, 0, &used, out.data(), 1000, &status),
            0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(kwa_resample_process(h, 1.0, in.data(), 500, 0, &used, out.data(), -1, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(used, 500);
  // The converted block was held back and comes out now.
  EXPECT_EQ(kwa_resample_process(h, 1.0, nullptr, 0, 0, &used, out.data(), 1000, &status),
            500 - 16);
  EXPECT_EQ(kwa_resample_close(&h), 0);
}

// A copy carries the whole history: both continue the stream identically, independently of each
// other, and each closes on its own.
TEST(ResampleApi, DupCopiesTheWholeStream) {
  const double factor = 8000.0 / 11025.0;
  void* a = nullptr;
  ASSERT_EQ(kwa_resample_open(1, factor, 1.0, &a), 0);
  const auto in = Sine(1234, 11025, 20000);
  std::vector<float> out(20000);
  int used = 0, status = 0;
  ASSERT_GE(kwa_resample_process(a, factor, in.data(), 7000, 0, &used, out.data(), 50, &status),
            0);  // leaves output held back too

  void* b = nullptr;
  ASSERT_EQ(kwa_resample_dup(a, &b), 0);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b, a);
  int wa = 0, wb = 0;
  EXPECT_EQ(kwa_resample_get_filter_width(a, &wa), 0);
  EXPECT_EQ(kwa_resample_get_filter_width(b, &wb), 0);
  EXPECT_EQ(wa, wb);

  const int restUsed = used;
  auto rest = std::vector<float>(in.begin() + restUsed, in.end());
  const auto ra = Stream(a, factor, rest, 900, 333);
  EXPECT_EQ(kwa_resample_close(&a), 0);  // closing the original leaves the copy intact
  const auto rb = Stream(b, factor, rest, 900, 333);
  ASSERT_TRUE(ra.ok);
  ASSERT_TRUE(rb.ok);
  EXPECT_GT(ra.out.size(), 10000u);
  EXPECT_EQ(ra.out, rb.out);
  EXPECT_EQ(kwa_resample_close(&b), 0);
  EXPECT_EQ(b, nullptr);
}

// Failed allocations: every allocation of open and of dup is made to fail in turn; the call
// returns 2, leaves the variable alone and frees what it had (checked by the leak sanitizer in
// the sanitizer build).
namespace {
int gAllocCalls = 0;
int gFailAt = 0;
std::size_t gAllocBytes = 0;
void* FailingAlloc(std::size_t size) {
  ++gAllocCalls;
  if (gAllocCalls == gFailAt) return nullptr;
  gAllocBytes += size;
  return std::malloc(size);
}
struct AllocHook {
  explicit AllocHook(int failAt) {
    gAllocCalls = 0;
    gAllocBytes = 0;
    gFailAt = failAt;
    kwa_resample_detail::gAlloc = &FailingAlloc;
  }
  ~AllocHook() { kwa_resample_detail::gAlloc = &std::malloc; }
};
}  // namespace

TEST(ResampleApi, OpenFreesPartialAllocations) {
  int allocations = 0;
  {
    AllocHook hook(0);
    void* h = nullptr;
    ASSERT_EQ(kwa_resample_open(1, 0.5, 2.0, &h), 0);
    allocations = gAllocCalls;
    EXPECT_EQ(kwa_resample_close(&h), 0);
  }
  ASSERT_GE(allocations, 2);
  for (int failAt = 1; failAt <= allocations; ++failAt) {
    AllocHook hook(failAt);
    void* h = kUntouched;
    EXPECT_EQ(kwa_resample_open(1, 0.5, 2.0, &h), 2) << failAt;
    EXPECT_EQ(h, kUntouched);
  }
}

TEST(ResampleApi, DupFreesPartialAllocations) {
  void* h = nullptr;
  ASSERT_EQ(kwa_resample_open(0, 0.25, 4.0, &h), 0);
  int allocations = 0;
  {
    AllocHook hook(0);
    void* copy = nullptr;
    ASSERT_EQ(kwa_resample_dup(h, &copy), 0);
    allocations = gAllocCalls;
    EXPECT_EQ(kwa_resample_close(&copy), 0);
  }
  ASSERT_GE(allocations, 2);
  for (int failAt = 1; failAt <= allocations; ++failAt) {
    AllocHook hook(failAt);
    void* copy = kUntouched;
    EXPECT_EQ(kwa_resample_dup(h, &copy), 2) << failAt;
    EXPECT_EQ(copy, kUntouched);
  }
  // The original is unharmed.
  int width = 0;
  EXPECT_EQ(kwa_resample_get_filter_width(h, &width), 0);
  EXPECT_EQ(width, 34);
  EXPECT_EQ(kwa_resample_close(&h), 0);
}

// Every stream of a quality reads the one shared filter wing, whatever its factors, and so does a
// copy; a stream allocates only its own record and buffers, far less than a wing. Closing some
// streams leaves the wing to the others.
TEST(ResampleApi, StreamsShareTheFilterWingOfTheirQuality) {
  using kwa_resample_detail::HandleFilterWing;
  using kwa_resample_detail::SharedFilterWing;
  const struct {
    int hq;
    double min, max;
  } cases[] = {{0, 1.0, 1.0},   {0, 8000.0 / 44100, 8000.0 / 44100}, {0, 0.25, 4.0},
               {0, 6.0, 6.0},   {1, 8000.0 / 48000, 8000.0 / 48000}, {1, 0.5, 2.0},
               {1, 1.0, 1.0},   {1, 44100.0 / 8000, 44100.0 / 8000}};
  struct Open {
    void* h;
    double factor;
  };
  std::vector<Open> copies;
  for (int round = 0; round < 8; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.hq) + " " + std::to_string(c.min));
      void* h = nullptr;
      std::size_t bytes = 0;
      {
        AllocHook hook(0);
        ASSERT_EQ(kwa_resample_open(c.hq, c.min, c.max, &h), 0);
        bytes = gAllocBytes;
      }
      const auto shared = SharedFilterWing(c.hq != 0);
      const auto wing = HandleFilterWing(h);
      EXPECT_EQ(wing.coefs, shared.coefs);
      EXPECT_EQ(wing.length, shared.length);
      // The buffers follow the factors (up to 6 output samples per input here, some 100 KiB);
      // a wing of its own would add 80 or 272 KiB.
      EXPECT_LT(bytes, 128u * 1024u);

      void* copy = nullptr;
      {
        AllocHook hook(0);
        ASSERT_EQ(kwa_resample_dup(h, &copy), 0);
        EXPECT_EQ(gAllocBytes, bytes);  // the same record and buffers, no table
      }
      EXPECT_EQ(HandleFilterWing(copy).coefs, shared.coefs);
      EXPECT_EQ(kwa_resample_close(&h), 0);
      copies.push_back({copy, c.max});
    }
  }
  EXPECT_NE(SharedFilterWing(false).coefs, SharedFilterWing(true).coefs);
  EXPECT_EQ(HandleFilterWing(nullptr).coefs, nullptr);

  const auto in = Sine(300, 8000, 5000);
  for (auto& c : copies) {
    const auto r = Stream(c.h, c.factor, in, 1000, 4000);
    ASSERT_TRUE(r.ok);
    EXPECT_NEAR(double(r.out.size()), 5000 * c.factor, c.factor + 2.0);
    EXPECT_EQ(kwa_resample_close(&c.h), 0);
  }
}

// The first streams of a program may be opened from several threads at once: all of them get
// the same wing, designed once (the thread sanitizer build checks the design for races).
TEST(ResampleApi, ConcurrentFirstOpensShareOneWing) {
  using kwa_resample_detail::HandleFilterWing;
  constexpr int kThreads = 8;
  std::vector<const float*> wings(2 * kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wings] {
      for (const int hq : {t % 2, 1 - t % 2}) {
        void* h = nullptr;
        if (kwa_resample_open(hq, 1.0, 1.0, &h) != 0) return;
        wings[2 * t + hq] = HandleFilterWing(h).coefs;
        kwa_resample_close(&h);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(wings[2 * t], nullptr);
    EXPECT_EQ(wings[2 * t], wings[0]) << t;
    EXPECT_EQ(wings[2 * t + 1], wings[1]) << t;
  }
  EXPECT_NE(wings[0], wings[1]);
}
