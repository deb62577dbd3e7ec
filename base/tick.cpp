/*
 * Gives the current millisecond tick: the Windows system tick count, or the unix monotonic clock
 * converted by TickFromClock.
 */
#include "base/tick.hpp"

#ifdef _WIN32
#include <windows.h>

TKwaTick32 GetTick() { return static_cast<TKwaTick32>(GetTickCount()); }

#else
#include <time.h>

TKwaTick32 GetTick() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return TickFromClock(static_cast<uint64_t>(ts.tv_sec), static_cast<uint64_t>(ts.tv_nsec));
}
#endif
