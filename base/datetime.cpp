/*
 * Converts between the floating-point day count and calendar parts using integer day numbers
 * relative to 1970-01-01, shifted by kEpochCivilDays to the program's day 0. Text output runs
 * through DecodeDateTime into PutDateTime, which writes fixed-width ASCII fields into a caller's
 * buffer; the wide forms then widen it unit by unit. Parsing reads the compact form back with
 * ParseCompactBuf and the same validity checks used when encoding. Durations are parsed, summed,
 * split and formatted on their own, apart from date-time values.
 */
#include "base/datetime.hpp"

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Calendar day number (days since 1970-01-01) of 1899-12-30, the day of value 0.
constexpr int64_t kEpochCivilDays = -25569;
// Values beyond this many days (about 2.7 million years) are not decoded.
constexpr double kMaxDecodableDays = 1.0e9;

// Proleptic Gregorian calendar, days relative to 1970-01-01, valid for any 64-bit year that
// the callers pass (they stay far inside).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so the leap day is the last day of its year and January and
  // February belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Floor division into 400-year eras of 146097 days, also for negative years, since C++ division
  // truncates toward zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year from March 1: (153 * monthIndex + 2) / 5 counts the days before the month,
  // e.g. May has index 2 and gives 308 / 5 = 61, which is March plus April.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  // The same floor division, here for day numbers before the first era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Year within the era (0..399), found by removing the leap days that the 4-, 100- and 400-year
  // rules add before dividing by 365.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula above: mp 0 is March and mp 11 is February.
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted in the year before, so they move back to their calendar
  // year.
  if (m <= 2) ++y;
}

bool IsLeapYear(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Combines a day number (relative to value 0) with a time of day given as a fraction of a day.
TKwaDateTime CombineDayAndTime(int64_t days, double dayFraction) {
  const double d = static_cast<double>(days);
  // For days below zero the fraction is subtracted, so days -1 with a fraction of 0.25 give -1.25.
  return days >= 0 ? d + dayFraction : d - dayFraction;
}

// Writes the low `width` digits of |value|, zero-padded.
char* PutField(char* p, int64_t value, int width) {
  // The absolute value is taken in unsigned arithmetic, so the most negative 64-bit value does not
  // overflow.
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Digits are filled from the right, so any digits above the width are dropped.
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

// Writes the date-time fields; separators of 0 are left out. Returns the end.
char* PutDateTime(char* p, TKwaDateTime value, bool withMs, char dateSep, char midSep,
                  char timeSep, char msSep) {
  // The caller's buffer must hold the longest form, 23 bytes with all separators; no terminating
  // null is written.
  const TKwaDateTimeParts t = DecodeDateTime(value);
  p = PutField(p, t.Year, 4);
  if (dateSep) *p++ = dateSep;
  p = PutField(p, t.Month, 2);
  if (dateSep) *p++ = dateSep;
  p = PutField(p, t.Day, 2);
  if (midSep) *p++ = midSep;
  p = PutField(p, t.Hour, 2);
  if (timeSep) *p++ = timeSep;
  p = PutField(p, t.Minute, 2);
  if (timeSep) *p++ = timeSep;
  p = PutField(p, t.Second, 2);
  if (withMs) {
    if (msSep) *p++ = msSep;
    p = PutField(p, t.Milliseconds, 3);
  }
  return p;
}

UStr WidenAscii(const char* begin, const char* end) {
  UStr r;
  r.reserve(static_cast<size_t>(end - begin));
  for (const char* p = begin; p != end; ++p) r.push_back(static_cast<UChar>(static_cast<unsigned char>(*p)));
  return r;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The parser with its internal result: 0 on success, otherwise the 1-based position of the first
// byte of the field that failed.
size_t ParseCompactBuf(const char* s, size_t len, TKwaDateTime& value) {
  static const int kWidths[6] = {4, 2, 2, 2, 2, 2};
  int32_t f[6] = {};
  size_t fieldPos[6] = {};
  size_t i = 0;
  for (int k = 0; k < 6; ++k) {
    while (i < len && !IsDigit(s[i])) ++i;
    // Recorded after the separators are skipped, so an error points at the first digit of the
    // field.
    fieldPos[k] = i + 1;
    int32_t v = 0;
    for (int w = 0; w < kWidths[k]; ++w) {
      // A field that is cut short fails at its start: "2024-1-05" gives month position 6, because
      // '-' follows the single digit 1.
      if (i >= len || !IsDigit(s[i])) return fieldPos[k];
      v = v * 10 + (s[i] - '0');
      ++i;
    }
    f[k] = v;
  }
  while (i < len && !IsDigit(s[i])) ++i;
  double fraction = 0;
  {
    uint64_t num = 0;
    uint64_t den = 1;
    int count = 0;
    while (i < len && IsDigit(s[i])) {
      // Only the first 12 fraction digits count; later ones are still consumed. This keeps den at
      // no more than 10^12, well within 64 bits.
      if (count < 12) {
        num = num * 10 + static_cast<uint64_t>(s[i] - '0');
        den *= 10;
        ++count;
      }
      ++i;
    }
    // E.g. ".25" gives 25 / 100 = 0.25 seconds.
    fraction = static_cast<double>(num) / static_cast<double>(den);
  }
  while (i < len && !IsDigit(s[i])) ++i;
  // Any digit left after the fraction fails at that digit's position, e.g. the 7 in
  // "20240105101112.5 7".
  if (i < len) return i + 1;
  // An invalid date is reported at the year's position and an invalid time at the hour's position.
  if (!IsValidCalendarDate(f[0], f[1], f[2])) return fieldPos[0];
  if (!IsValidTimeOfDay(f[3], f[4], f[5], 0)) return fieldPos[3];
  const int64_t days = DaysFromCivil(f[0], f[1], f[2]) - kEpochCivilDays;
  // The fraction is kept at full precision here, not rounded to milliseconds.
  const double secs = static_cast<double>(f[3] * 3600 + f[4] * 60 + f[5]) + fraction;
  value = CombineDayAndTime(days, secs / 86400.0);
  return 0;
}

// Control characters count as blanks, as well as the space.
bool IsBlankUnit(UChar c) { return c <= 0x20; }

}  // namespace

// ---- Calendar ----------------------------------------------------------------------------------

bool IsValidCalendarDate(int32_t year, int32_t month, int32_t day) {
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The year range keeps every value that is accepted within four-digit text fields.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  int32_t limit = kDays[month - 1];
  if (month == 2 && IsLeapYear(year)) limit = 29;
  return day <= limit;
}

bool IsValidTimeOfDay(int32_t hour, int32_t minute, int32_t second, int32_t ms) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
         ms >= 0 && ms <= 999;
}

bool TryEncodeDateTime(const TKwaDateTimeParts& t, TKwaDateTime& value) {
  if (!IsValidCalendarDate(t.Year, t.Month, t.Day)) return false;
  if (!IsValidTimeOfDay(t.Hour, t.Minute, t.Second, t.Milliseconds)) return false;
  const int64_t days = DaysFromCivil(t.Year, t.Month, t.Day) - kEpochCivilDays;
  // Computed in 64 bits; the largest time, 23:59:59.999, is 86399999 ms.
  const int64_t ms =
      ((static_cast<int64_t>(t.Hour) * 60 + t.Minute) * 60 + t.Second) * 1000 + t.Milliseconds;
  value = CombineDayAndTime(days, static_cast<double>(ms) / static_cast<double>(kMsPerDay));
  return true;
}

TKwaDateTimeParts DecodeDateTime(TKwaDateTime value) {
  // Such values decode as 1899-12-30 00:00:00.000.
  if (!std::isfinite(value) || std::fabs(value) > kMaxDecodableDays) value = 0;
  // Truncation toward zero keeps the day of a negative value in its whole part, e.g. -1.25 gives
  // days -1 and ms 21600000, which is 06:00.
  int64_t days = static_cast<int64_t>(std::trunc(value));
  // Rounded to the nearest millisecond; a time that rounds up to 24:00 belongs to the next day.
  int64_t ms = std::llround(std::fabs(value - static_cast<double>(days)) *
                            static_cast<double>(kMsPerDay));
  // E.g. 0.9999999999 rounds to 86400000 ms, which becomes day 1 at 00:00:00.000.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++days;
  }
  int64_t y = 0, m = 0, d = 0;
  // Back from day 0 to the 1970-based day number.
  CivilFromDays(days + kEpochCivilDays, y, m, d);
  TKwaDateTimeParts t;
  t.Year = static_cast<int32_t>(y);
  t.Month = static_cast<int32_t>(m);
  t.Day = static_cast<int32_t>(d);
  t.Hour = static_cast<int32_t>(ms / 3600000);
  t.Minute = static_cast<int32_t>(ms / 60000 % 60);
  t.Second = static_cast<int32_t>(ms / 1000 % 60);
  t.Milliseconds = static_cast<int32_t>(ms % 1000);
  return t;
}

// ---- Date-time to text -------------------------------------------------------------------------

UStr DateTimeToCompactW(TKwaDateTime value) {
  // 32 bytes is more than the 17 the longest compact form writes.
  char buf[32];
  char* e = PutDateTime(buf, value, false, 0, 0, 0, 0);
  return WidenAscii(buf, e);
}

std::string DateTimeToCompactA(TKwaDateTime value) {
  char buf[32];
  char* e = PutDateTime(buf, value, false, 0, 0, 0, 0);
  return std::string(buf, e);
}

UStr DateTimeToCompactMsW(TKwaDateTime value) {
  char buf[32];
  char* e = PutDateTime(buf, value, true, 0, 0, 0, 0);
  return WidenAscii(buf, e);
}

std::string DateTimeToCompactMsA(TKwaDateTime value) {
  char buf[32];
  char* e = PutDateTime(buf, value, true, 0, 0, 0, 0);
  return std::string(buf, e);
}

// dest needs kDateTimeTextMsLength bytes: 17 digits plus 6 separators; no terminating null is
// written.
void DateTimeToTextMsBuf(TKwaDateTime value, char* dest) {
  PutDateTime(dest, value, true, '-', ' ', ':', '.');
}

UStr DateTimeToTextMs(TKwaDateTime value) {
  char buf[kDateTimeTextMsLength];
  DateTimeToTextMsBuf(value, buf);
  return WidenAscii(buf, buf + kDateTimeTextMsLength);
}

// ---- Text to date-time -------------------------------------------------------------------------

bool TryCompactBufToDateTime(const char* start, size_t length, TKwaDateTime& value) {
  // A null start parses as empty text, which fails at the year field.
  if (start == nullptr) length = 0;
  return ParseCompactBuf(start, length, value) == 0;
}

bool TryCompactToDateTimeA(std::string_view text, TKwaDateTime& value) {
  if (text.empty()) return false;
  return TryCompactBufToDateTime(text.data(), text.size(), value);
}

// ---- Durations ---------------------------------------------------------------------------------

bool ParseDuration(UView text, TKwaDuration& duration) {
  // Cleared so that units the text does not mention read as zero.
  duration = TKwaDuration{};
  // Indexed by the unit enum below, so its order must match.
  int32_t* const slots[6] = {&duration.Years,   &duration.Months,  &duration.Days,
                             &duration.Hours,   &duration.Minutes, &duration.Seconds};
  enum { kYears, kMonths, kDays, kHours, kMinutes, kSeconds };
  bool seen[6] = {};
  bool anySet = false;
  const size_t n = text.size();
  size_t i = 0;
  for (;;) {
    while (i < n && IsBlankUnit(text[i])) ++i;
    if (i >= n) break;
    const size_t digitsStart = i;
    int32_t number = 0;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
      // Nine digits at most keeps the number below 10^9, which fits in 32 bits.
      if (i - digitsStart >= 9) return false;  // ten or more digits
      number = number * 10 + static_cast<int32_t>(text[i] - u'0');
      ++i;
    }
    if (i == digitsStart) return false;  // a letter or other character without digits
    int unit;
    // Any blank (U+0000..U+0020) directly after the digits, or the end of the text, means
    // seconds; the blank itself is skipped as the separator before the next group.
    if (i >= n || IsBlankUnit(text[i])) {
      unit = kSeconds;
    } else {
      UChar c = text[i];
      // Only ASCII letters are folded to upper case.
      if (c >= u'a' && c <= u'z') c = static_cast<UChar>(c - (u'a' - u'A'));
      switch (c) {
        case u'Y': unit = kYears; break;
        case u'O': unit = kMonths; break;
        case u'D': unit = kDays; break;
        case u'H': unit = kHours; break;
        case u'M': unit = kMinutes; break;
        case u'S': unit = kSeconds; break;
        default: return false;
      }
      ++i;
    }
    // A repeated unit fails, also two bare numbers such as "5 6", since both are seconds.
    if (seen[unit]) return false;
    seen[unit] = true;
    *slots[unit] = number;
    anySet = true;
  }
  // Empty or blank-only text gives false.
  return anySet;
}

bool DurationIsSecondsOnly(const TKwaDuration& d) {
  return d.Years == 0 && d.Months == 0 && d.Days == 0 && d.Hours == 0 && d.Minutes == 0;
}

int64_t DurationToSeconds(const TKwaDuration& d) {
  // Products stay in 64 bits: even 999999999 years is about 3.2e16 seconds.
  auto part = [](int32_t v, int64_t unit) -> int64_t { return v > 0 ? int64_t{v} * unit : 0; };
  return part(d.Years, kDurationYearSeconds) + part(d.Months, kDurationMonthSeconds) +
         part(d.Days, kDurationDaySeconds) + part(d.Hours, kDurationHourSeconds) +
         part(d.Minutes, kDurationMinuteSeconds) + part(d.Seconds, 1);
}

void SplitDuration(int64_t seconds, TKwaDuration& d) {
  // For example, -90061 gives days -1 and rem -3661, then hours -1, minutes -1 and seconds -1.
  const int64_t days = seconds / 86400;
  const int64_t rem = seconds % 86400;
  d.Years = 0;
  d.Months = 0;
  d.Days = days > INT32_MAX ? INT32_MAX : days < INT32_MIN ? INT32_MIN : static_cast<int32_t>(days);
  d.Hours = static_cast<int32_t>(rem / 3600);
  d.Minutes = static_cast<int32_t>(rem % 3600 / 60);
  d.Seconds = static_cast<int32_t>(rem % 60);
}

UStr FormatDuration(int64_t seconds) {
  // Same split as SplitDuration, but the day count is kept in 64 bits so that every value prints
  // exactly.
  const long long days = seconds / 86400;
  // The remainder lies within -86399..86399, so it fits in an int.
  const int rem = static_cast<int>(seconds % 86400);
  const int hours = rem / 3600;
  const int minutes = rem % 3600 / 60;
  const int secs = rem % 60;
  char buf[64];
  int len = 0;
  auto put = [&](const char* fmt, auto v) {
    len += std::snprintf(buf + len, sizeof(buf) - static_cast<size_t>(len), fmt, v);
  };
  // Leading zero units are left out; once a larger unit has been printed, the smaller ones are
  // padded to two digits, so 3661 gives "1h01m01s" and 61 gives "1m01s".
  if (days != 0) put("%lldd", days);
  if (days != 0) put("%2.2dh", hours);
  else if (hours != 0) put("%dh", hours);
  if (days != 0 || hours != 0) put("%2.2dm", minutes);
  else if (minutes != 0) put("%dm", minutes);
  // Seconds are always printed, so 0 gives "0s".
  if (days != 0 || hours != 0 || minutes != 0) put("%2.2ds", secs);
  else put("%ds", secs);
  return WidenAscii(buf, buf + len);
}
