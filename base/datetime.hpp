// Date, time and duration text.
//
// A date-time value (TKwaDateTime) is a floating-point day count: whole days since 1899-12-30
// (value 0 is that day at midnight), the fraction being the time of day. For values below zero
// the whole part still selects the day and the absolute value of the fraction is the time of day,
// so -1.25 is 1899-12-29 06:00. Value 0 is thus the oldest date anything in this program stores.
//
// All texts here are made of fixed-width zero-padded decimal fields; a field holds the absolute
// value of its part and only as many low digits as its width.
//
// Durations are written as groups of digits and a unit letter ("1d12h", "90", "10m"), used for
// configured time limits and uptimes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/types.hpp"

using TKwaDateTime = double;

// ---- Calendar ----------------------------------------------------------------------------------

// Broken-down date and time; Milliseconds 0..999.
struct TKwaDateTimeParts {
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t Milliseconds = 0;
};

bool IsValidCalendarDate(int32_t year, int32_t month, int32_t day);  // year 1..9999, a real day
bool IsValidTimeOfDay(int32_t hour, int32_t minute, int32_t second, int32_t ms);
// Builds a value from parts; false (value untouched) when the date or the time is not valid.
[[nodiscard]] bool TryEncodeDateTime(const TKwaDateTimeParts& parts, TKwaDateTime& value);
// Splits a value, rounded to the nearest millisecond. Values that are not finite or lie beyond
// about +-2.7 million years give the parts of value 0.
TKwaDateTimeParts DecodeDateTime(TKwaDateTime value);

// ---- Clock of the system (implemented by the platform layer) -----------------------------------
// The standard library has no thread-safe local time and no time-zone offset that C++20 compilers
// all provide, so the platform layer reads them from the system.

// The current local date and time, to the millisecond (a leap second reads as :59).
TKwaDateTime NowLocalDateTime();

// The system's standard time-zone offset in seconds, with UTC = local time + bias (a zone three
// hours east of UTC gives -10800). Daylight-saving time is not included. Unix: the current UTC
// clock reading taken as local standard time, minus the current time; Windows: the bias and
// standard bias of the time-zone information.
int32_t GetTimeZoneBiasSeconds();

// ---- Date-time to text -------------------------------------------------------------------------

// 14 characters YYYYMMDDhhmmss.
UStr DateTimeToCompactW(TKwaDateTime value);
std::string DateTimeToCompactA(TKwaDateTime value);
// 17 characters YYYYMMDDhhmmsszzz (zzz = milliseconds).
UStr DateTimeToCompactMsW(TKwaDateTime value);
std::string DateTimeToCompactMsA(TKwaDateTime value);
// 23 characters "YYYY-MM-DD hh:mm:ss.zzz".
UStr DateTimeToTextMs(TKwaDateTime value);
// Length of the DateTimeToTextMs text; the buffer form writes exactly that many bytes and
// allocates nothing (for log lines).
constexpr size_t kDateTimeTextMsLength = 23;
void DateTimeToTextMsBuf(TKwaDateTime value, char* dest);

// ---- Text to date-time -------------------------------------------------------------------------

// Reads year (4 digits), month, day, hour, minute, second (2 digits each) with any non-digit
// separators, then an optional fraction of a second. True on success (value set), false otherwise
// (value untouched).
[[nodiscard]] bool TryCompactBufToDateTime(const char* start, size_t length, TKwaDateTime& value);
// The same on a byte string; false for an empty string.
[[nodiscard]] bool TryCompactToDateTimeA(std::string_view text, TKwaDateTime& value);

// ---- Durations ---------------------------------------------------------------------------------

struct TKwaDuration {
  int32_t Years = 0;
  int32_t Months = 0;
  int32_t Days = 0;
  int32_t Hours = 0;
  int32_t Minutes = 0;
  int32_t Seconds = 0;
};

constexpr int64_t kDurationYearSeconds = 31556736;
constexpr int64_t kDurationMonthSeconds = 2629728;
constexpr int64_t kDurationDaySeconds = 86400;
constexpr int64_t kDurationHourSeconds = 3600;
constexpr int64_t kDurationMinuteSeconds = 60;

// Parses groups of 1..9 digits each followed by a unit letter Y, O (months), D, H, M (minutes)
// or S in either case, e.g. "1d 2h", "10m", "1h30m"; blanks may precede a group; digits followed
// by a blank or ending the text are seconds. Each unit at most once, in any order. The record is
// cleared first; on an invalid text the units read before the fault stay set. True when the text
// was valid and set at least one unit.
[[nodiscard]] bool ParseDuration(UView text, TKwaDuration& duration);
// True when years, months, days, hours and minutes are all zero.
bool DurationIsSecondsOnly(const TKwaDuration& duration);
// Total seconds; parts of zero or below contribute nothing.
int64_t DurationToSeconds(const TKwaDuration& duration);
// Years and months 0, days = seconds div 86400, then hours, minutes, seconds of the remainder
// (truncating division, so negative seconds give negative parts). A day count beyond the 32-bit
// range is saturated.
void SplitDuration(int64_t seconds, TKwaDuration& duration);
// "0s", "5s", "1m01s", "1h00m01s", "1d00h00m00s".
UStr FormatDuration(int64_t seconds);
