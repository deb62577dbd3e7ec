#include "base/tick.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <thread>

namespace {

TEST(TickTest, DiffIsModulo2To32) {
  struct Case {
    TKwaTick32 older, newer;
    uint32_t diff;
  };
  const Case cases[] = {
      {0xFFFFFF00u, 0x100u, 512},  // across the wrap
      {0, 0, 0},
      {100, 250, 150},
      {0xFFFFFFFFu, 0, 1},
      {1, 0, 0xFFFFFFFFu},  // "newer" before "older" looks like a very long interval
  };
  for (const Case& c : cases) EXPECT_EQ(TickDiff(c.older, c.newer), c.diff);
}

TEST(TickTest, TimeoutTestHoldsAcrossTheWrap) {
  // A time-out of 1000 ms started 300 ms before the wrap, checked with injected ticks.
  const TKwaTick32 start = 0xFFFFFFFFu - 299;
  const uint32_t limit = 1000;
  struct Step {
    TKwaTick32 now;
    bool expired;
  };
  const Step steps[] = {{start, false}, {0xFFFFFFFFu, false}, {0, false},
                        {698, false},   {699, false},        {700, true},
                        {5000, true}};
  for (const Step& s : steps) EXPECT_EQ(TickDiff(start, s.now) >= limit, s.expired) << s.now;
}

TEST(TickTest, ClockValueIsComputedIn32Bits) {
  struct Case {
    uint64_t sec, nsec;
    TKwaTick32 tick;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 999999999, 1999},                      // nanoseconds truncated to milliseconds
      {4294967, 295999999, 4294967295u},         // the last value before the wrap
      {4294968, 0, 704},                         // seconds * 1000 wraps
      {(1ull << 32) + 5, 1000000, 5001},         // seconds truncated to 32 bits first
  };
  for (const Case& c : cases) EXPECT_EQ(TickFromClock(c.sec, c.nsec), c.tick) << c.sec;
}

TEST(TickTest, GetTickFollowsTheMonotonicClock) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const TKwaTick32 expected = TickFromClock(static_cast<uint64_t>(ts.tv_sec),
                                            static_cast<uint64_t>(ts.tv_nsec));
  const TKwaTick32 t0 = GetTick();
  EXPECT_LT(TickDiff(expected, t0), 1000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint32_t elapsed = TickDiff(t0, GetTick());
  EXPECT_GE(elapsed, 50u);
  EXPECT_LT(elapsed, 5000u);  // generous: loaded CI machines
}

}  // namespace
