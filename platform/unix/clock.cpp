// The clocks of the system behind base/tick.hpp and base/datetime.hpp: the millisecond tick, the
// local date and time, and the standard time-zone offset.
#include <time.h>

#include <cstdint>

#include "base/datetime.hpp"
#include "base/tick.hpp"

TKwaTick32 GetTick() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return TickFromClock(static_cast<uint64_t>(ts.tv_sec), static_cast<uint64_t>(ts.tv_nsec));
}

TKwaDateTime NowLocalDateTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t secs = ts.tv_sec;
  tm lt{};
  localtime_r(&secs, &lt);
  TKwaDateTimeParts t;
  t.Year = lt.tm_year + 1900;
  t.Month = lt.tm_mon + 1;
  t.Day = lt.tm_mday;
  t.Hour = lt.tm_hour;
  t.Minute = lt.tm_min;
  t.Second = lt.tm_sec > 59 ? 59 : lt.tm_sec;  // a leap second is shown as :59
  t.Milliseconds = static_cast<int32_t>(ts.tv_nsec / 1000000);
  TKwaDateTime v = 0;
  // The parts of the system clock's reading always form a valid date and time.
  (void)TryEncodeDateTime(t, v);
  return v;
}

int32_t GetTimeZoneBiasSeconds() {
  const time_t now = time(nullptr);
  tm utc{};
  gmtime_r(&now, &utc);
  utc.tm_isdst = 0;  // read the UTC clock reading as local *standard* time
  const time_t asLocal = mktime(&utc);
  if (asLocal == static_cast<time_t>(-1)) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(asLocal) - static_cast<int64_t>(now));
}
