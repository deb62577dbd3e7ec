// The millisecond tick clock that every time-out of the program is measured with.
#pragma once

#include <cstdint>

// Unsigned 32-bit count of milliseconds from an arbitrary origin; wraps after about 49.7 days.
using TKwaTick32 = uint32_t;

// The current tick (implemented by the platform layer). Unix: the monotonic clock, seconds
// (truncated to 32 bits) * 1000 plus nanoseconds / 1000000, all in 32-bit unsigned arithmetic.
// Windows: the system tick count, milliseconds since the system started. std::chrono's steady
// clock would give the unix value but not the Windows one, hence the platform call.
TKwaTick32 GetTick();

// newer - older modulo 2^32. A time-out test is always written as
// TickDiff(start, GetTick()) >= limit, which stays right across the wrap for intervals below 2^32 ms.
inline constexpr uint32_t TickDiff(TKwaTick32 older, TKwaTick32 newer) {
  return static_cast<uint32_t>(newer - older);
}

// The tick value for a monotonic clock reading (what GetTick computes on unix); kept separate so
// the 32-bit truncation can be checked without waiting for the clock to wrap.
inline constexpr TKwaTick32 TickFromClock(uint64_t seconds, uint64_t nanoseconds) {
  return static_cast<uint32_t>(static_cast<uint32_t>(seconds) * 1000u +
                               static_cast<uint32_t>(nanoseconds / 1000000u));
}
