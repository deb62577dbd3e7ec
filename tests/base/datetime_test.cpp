/*
 * Exercises the duration helpers and the date-time text helpers: formatting seconds as
 * day/hour/minute/second text, parsing unit-tagged duration text into a record of six counts and
 * summing it back to seconds, and converting serial date values (whole days since 1899-12-30 plus
 * a fraction for the time of day) to fixed-width texts and back. The round-trip tests tie writers
 * and parsers together, so a change to one side must keep the other able to read its output. The
 * time-zone fixture sets TZ per case and restores it afterwards, because the C library keeps the
 * zone until tzset is called.
 */
#include "base/datetime.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>

namespace {

// The start value -1e300 lies far outside years 1 to 9999; a failed encode leaves the output as
// given, so besides the test failure the returned value is plainly wrong.
TKwaDateTime Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TKwaDateTimeParts p;
  p.Year = y;
  p.Month = mo;
  p.Day = d;
  p.Hour = h;
  p.Minute = mi;
  p.Second = s;
  p.Milliseconds = ms;
  TKwaDateTime v = -1e300;
  EXPECT_TRUE(TryEncodeDateTime(p, v)) << y << "-" << mo << "-" << d;
  return v;
}

// UTF-8 lets EXPECT_EQ compare against plain literals and print readable text on failure.
std::string Text(TKwaDateTime v) { return UToUtf8(DateTimeToTextMs(v)); }

// ---- Durations ---------------------------------------------------------------------------------

TEST(DateTimeDuration, FormatTable) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  // Day counts are not capped: INT64_MAX is 106751991167300 days of 86400 seconds plus 55807
  // seconds, which is 15h30m07s.
  const Case cases[] = {
      {0, "0s"},
      {5, "5s"},
      {59, "59s"},
      {60, "1m00s"},
      {61, "1m01s"},
      {3599, "59m59s"},
      {3600, "1h00m00s"},
      {3601, "1h00m01s"},
      {86399, "23h59m59s"},
      {86400, "1d00h00m00s"},
      {90061, "1d01h01m01s"},
      {int64_t{1000000} * 86400 + 5, "1000000d00h00m05s"},
      // Far beyond a 32-bit day count: still printed exactly.
      {INT64_MAX, "106751991167300d15h30m07s"},
  };
  for (const Case& c : cases) EXPECT_EQ(UToUtf8(FormatDuration(c.seconds)), c.text) << c.seconds;
}

TEST(DateTimeDuration, FormatNegativeUsesTruncatingSplit) {
  // Negative values are not expected (uptimes, limits), but they must format without fault.
  EXPECT_EQ(UToUtf8(FormatDuration(-5)), "-5s");
  // -61 splits by truncation into -1 minute and -1 second, and each part is printed with its own
  // sign.
  EXPECT_EQ(UToUtf8(FormatDuration(-61)), "-1m-01s");
  // INT64_MIN has no positive counterpart in 64 bits, so only a non-empty result is required.
  EXPECT_FALSE(FormatDuration(INT64_MIN).empty());
}

struct ParseCase {
  const char16_t* text;
  bool ok;
  int64_t seconds;  // DurationToSeconds of the record afterwards (also on failure)
};

TEST(DateTimeDuration, ParseTable) {
  // Digits without a unit count as seconds, a blank after digits closes them as seconds, and a
  // unit given twice fails. Because each row records the seconds present after the call, units
  // read before a fault show up, as with 1hh keeping 3600. 1234567890 is rejected while 999999999
  // is accepted.
  const ParseCase cases[] = {
      {u"1d 2h 3m 4s", true, 93784},
      {u"10", true, 10},
      {u"5 ", true, 5},
      {u"10m", true, 600},
      {u"1h30m", true, 5400},
      {u"30M1H", true, 5400},  // any order, any case
      {u"1D12H", true, 129600},
      {u"90", true, 90},
      {u"1O", true, 2629728},  // O is months, M is minutes
      {u"1o1m", true, 2629728 + 60},
      {u"2Y", true, 2 * int64_t{31556736}},
      {u"30000D", true, int64_t{30000} * 86400},
      {u"999999999s", true, 999999999},
      {u"  \t 7s\t", true, 7},
      {u"1y1o1d1h1m1s", true, 31556736 + 2629728 + 86400 + 3600 + 60 + 1},
      {u"0s", true, 0},  // a unit set to zero is still a set unit
      {u"", false, 0},
      {u"   ", false, 0},
      {u"h", false, 0},
      {u"1x", false, 0},
      {u"1234567890s", false, 0},
      {u"1234567890", false, 0},
      {u"-5", false, 0},
      {u"1.5h", false, 0},
      {u"1hh", false, 3600},
      // The units read before the fault stay in the record.
      {u"1h1h", false, 3600},
      {u"2m 3", true, 123},
      {u"2m 3 4", false, 123},  // seconds twice
      {u"5 s", false, 5},       // the blank already made the 5 seconds; "s" has no digits
  };
  for (const ParseCase& c : cases) {
    TKwaDuration d;
    // A stale 77 would add years to every expected sum, so each row also checks that fields the
    // text does not set come out as zero.
    d.Years = 77;  // cleared by the parser
    EXPECT_EQ(ParseDuration(c.text, d), c.ok) << UToUtf8(c.text);
    EXPECT_EQ(DurationToSeconds(d), c.seconds) << UToUtf8(c.text);
  }
}

TEST(DateTimeDuration, ParseFillsTheRightFields) {
  TKwaDuration d;
  ASSERT_TRUE(ParseDuration(u"6s5m4h3d2o1y", d));
  EXPECT_EQ(d.Years, 1);
  EXPECT_EQ(d.Months, 2);
  EXPECT_EQ(d.Days, 3);
  EXPECT_EQ(d.Hours, 4);
  EXPECT_EQ(d.Minutes, 5);
  EXPECT_EQ(d.Seconds, 6);
  // Any unit other than seconds makes this false; parsing 45 into the same record must also reset
  // the six earlier fields for it to count as seconds only.
  EXPECT_FALSE(DurationIsSecondsOnly(d));
  ASSERT_TRUE(ParseDuration(u"45", d));
  EXPECT_TRUE(DurationIsSecondsOnly(d));
  ASSERT_TRUE(ParseDuration(u"1m", d));
  EXPECT_FALSE(DurationIsSecondsOnly(d));
}

TEST(DateTimeDuration, ToSecondsIgnoresNonPositivePartsAndNeverOverflows) {
  TKwaDuration d;
  d.Days = -3;
  d.Hours = 0;
  d.Seconds = 10;
  // The -3 days and 0 hours are skipped, so only the 10 seconds count.
  EXPECT_EQ(DurationToSeconds(d), 10);
  TKwaDuration big{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  const int64_t m = INT32_MAX;
  // Each INT32_MAX count times its unit length, summed, still fits in int64_t, so the expected
  // total is exact.
  EXPECT_EQ(DurationToSeconds(big), m * (31556736 + 2629728 + 86400 + 3600 + 60 + 1));
  TKwaDuration low{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  // All-negative parts are skipped, giving 0 rather than a negative total.
  EXPECT_EQ(DurationToSeconds(low), 0);
}

TEST(DateTimeDuration, Split) {
  TKwaDuration d{9, 9, 9, 9, 9, 9};
  // 90061 = 86400 + 3600 + 60 + 1, so days through seconds each get 1, and the 9s placed in years
  // and months are overwritten with 0.
  SplitDuration(90061, d);
  EXPECT_EQ(d.Years, 0);
  EXPECT_EQ(d.Months, 0);
  EXPECT_EQ(d.Days, 1);
  EXPECT_EQ(d.Hours, 1);
  EXPECT_EQ(d.Minutes, 1);
  EXPECT_EQ(d.Seconds, 1);
  // INT64_MAX holds more days than int32 can, so Days saturates while the remainder still yields
  // 15 hours.
  SplitDuration(INT64_MAX, d);
  EXPECT_EQ(d.Days, INT32_MAX);  // saturated
  EXPECT_EQ(d.Hours, 15);
  // Truncating division makes each part of -90061 equal to -1, matching the formatter's signed
  // parts.
  SplitDuration(-90061, d);
  EXPECT_EQ(d.Days, -1);
  EXPECT_EQ(d.Seconds, -1);
}

TEST(DateTimeDuration, FormatParsesBackToTheSameSeconds) {
  std::mt19937_64 rng(42);
  // Random values up to 999999999 days, together with the fixed edge values at the 60, 3600 and
  // 86400 boundaries, must each format to text that parses back to the same seconds.
  std::uniform_int_distribution<int64_t> dist(0, int64_t{999999999} * 86400);
  std::vector<int64_t> values = {0, 1, 59, 60, 3599, 3600, 86399, 86400, 90061,
                                 int64_t{999999999} * 86400 + 86399};
  for (int i = 0; i < 500; ++i) values.push_back(dist(rng));
  for (int64_t v : values) {
    const UStr text = FormatDuration(v);
    TKwaDuration d;
    ASSERT_TRUE(ParseDuration(text, d)) << UToUtf8(text);
    EXPECT_EQ(DurationToSeconds(d), v) << UToUtf8(text);
  }
}

// ---- Date-time texts ---------------------------------------------------------------------------

TEST(DateTimeText, WritersHaveFixedWidths) {
  const TKwaDateTime v = Make(2024, 3, 5, 7, 8, 9, 10);
  EXPECT_EQ(Text(v), "2024-03-05 07:08:09.010");
  EXPECT_EQ(DateTimeToCompactA(v), "20240305070809");
  EXPECT_EQ(DateTimeToCompactMsA(v), "20240305070809010");
  EXPECT_EQ(UToUtf8(DateTimeToCompactW(v)), "20240305070809");
  EXPECT_EQ(UToUtf8(DateTimeToCompactMsW(v)), "20240305070809010");
  // The extra byte holds a '#' sentinel: the writer must fill exactly kDateTimeTextMsLength
  // characters and add no terminator, or the last check fails.
  char buf[kDateTimeTextMsLength + 1];
  buf[kDateTimeTextMsLength] = '#';
  DateTimeToTextMsBuf(v, buf);
  EXPECT_EQ(std::string(buf, kDateTimeTextMsLength), "2024-03-05 07:08:09.010");
  EXPECT_EQ(buf[kDateTimeTextMsLength], '#');  // nothing written past the text
}

TEST(DateTimeText, EpochAndExtremes) {
  // Value 0 is midnight on 1899-12-30, and the fraction is the time of day, so 0.5 is noon.
  EXPECT_EQ(Text(0.0), "1899-12-30 00:00:00.000");
  EXPECT_EQ(Text(0.5), "1899-12-30 12:00:00.000");
  EXPECT_EQ(Text(-1.25), "1899-12-29 06:00:00.000");  // day -1, time of day .25
  EXPECT_EQ(Text(Make(1, 1, 1)), "0001-01-01 00:00:00.000");
  EXPECT_EQ(Text(Make(9999, 12, 31, 23, 59, 59, 999)), "9999-12-31 23:59:59.999");
  // Values that are not dates give the text of value 0 rather than undefined behaviour.
  EXPECT_EQ(Text(NAN), "1899-12-30 00:00:00.000");
  EXPECT_EQ(Text(INFINITY), "1899-12-30 00:00:00.000");
  EXPECT_EQ(Text(1e300), "1899-12-30 00:00:00.000");
  // A year beyond four digits keeps only its low digits.
  EXPECT_EQ(DateTimeToCompactA(Make(9999, 12, 31) + 366.0), "00001231000000");
}

TEST(DateTimeText, MillisecondRoundingCarriesIntoTheNextDay) {
  // 0.0006 / 86400 adds 0.6 ms to 23:59:59.999, so rounding to whole milliseconds reaches 1000 ms
  // and must carry through second, minute, hour, day, month and year at once.
  const TKwaDateTime almost = Make(2023, 12, 31, 23, 59, 59, 999) + 0.0006 / 86400.0;
  EXPECT_EQ(Text(almost), "2024-01-01 00:00:00.000");
  // Without the extra fraction nothing rounds up, so .999 stays.
  const TKwaDateTime justBelow = Make(2024, 2, 28, 23, 59, 59, 999);
  EXPECT_EQ(Text(justBelow), "2024-02-28 23:59:59.999");
}

TEST(DateTimeText, DayCountAgreesWithTheCLibraryCalendar) {
  // timegm counts days since 1970-01-01 in the proleptic Gregorian calendar; value 0 is
  // 1899-12-30, 25569 days earlier.
  const int dates[][3] = {{1970, 1, 1}, {2000, 2, 29}, {2024, 1, 31}, {1900, 3, 1}, {2100, 12, 31}};
  for (const auto& d : dates) {
    struct tm t {};
    t.tm_year = d[0] - 1900;
    t.tm_mon = d[1] - 1;
    t.tm_mday = d[2];
    // timegm reads the fields as UTC, so dividing by 86400 gives whole days with no zone shift;
    // the dates include a leap day, 1900 (no leap year) and 2100.
    const int64_t unixDays = static_cast<int64_t>(timegm(&t)) / 86400;
    EXPECT_DOUBLE_EQ(Make(d[0], d[1], d[2]), static_cast<double>(unixDays + 25569)) << d[0];
  }
}

struct CompactCase {
  const char* text;
  bool ok;
  const char* expected;  // DateTimeToTextMs of the result
};

TEST(DateTimeText, CompactParserTable) {
  // Digits are taken in fixed groups and non-digit separators are skipped, even leading junk such
  // as x. Fewer than 14 digits, an impossible date or time, a year 0000, or digits after the
  // fraction group make the parse fail; .9994 reads as 999 ms.
  const CompactCase cases[] = {
      {"20240131235959", true, "2024-01-31 23:59:59.000"},
      {"2024-01-31 23:59:59.123", true, "2024-01-31 23:59:59.123"},
      {"2024-01-31T23:59:59Z", true, "2024-01-31 23:59:59.000"},
      {"20240131235959 12", true, "2024-01-31 23:59:59.120"},
      {"20240131235959123", true, "2024-01-31 23:59:59.123"},
      {"  x2024/01/31--23h59m59s  ", true, "2024-01-31 23:59:59.000"},
      {"20240229000000", true, "2024-02-29 00:00:00.000"},
      {"20000229000000", true, "2000-02-29 00:00:00.000"},
      {"00010101000000", true, "0001-01-01 00:00:00.000"},
      {"99991231235959.9994", true, "9999-12-31 23:59:59.999"},
      // Twelve fraction digits are read, further ones skipped.
      {"20240131235959.12345678901299999", true, "2024-01-31 23:59:59.123"},
      {"2024-1-31 23:59:59", false, nullptr},
      {"20240230000000", false, nullptr},
      {"20230229000000", false, nullptr},
      {"19000229000000", false, nullptr},
      {"00000101000000", false, nullptr},
      {"20241301000000", false, nullptr},
      {"20240100000000", false, nullptr},
      {"20240131240000", false, nullptr},
      {"20240131236000", false, nullptr},
      {"20240131235960", false, nullptr},
      {"2024-01-31 23:59:59.5 7", false, nullptr},
      {"2024013123595", false, nullptr},
      {"2024", false, nullptr},
      {"abc", false, nullptr},
  };
  for (const CompactCase& c : cases) {
    TKwaDateTime v = 12345.0;
    const bool ok = TryCompactToDateTimeA(c.text, v);
    EXPECT_EQ(ok, c.ok) << c.text;
    // Text is compared only when both agree on success, so a wrong ok does not also report a
    // spurious text mismatch.
    if (c.ok && ok) {
      EXPECT_EQ(Text(v), c.expected) << c.text;
    }
    if (!c.ok) {
      EXPECT_EQ(v, 12345.0) << c.text;  // untouched on failure
    }
  }
  TKwaDateTime v = 1.0;
  EXPECT_FALSE(TryCompactToDateTimeA("", v));
  // A null buffer of length 0 must be rejected rather than read.
  EXPECT_FALSE(TryCompactBufToDateTime(nullptr, 0, v));
  // The buffer form stops at its length.
  const char buf[] = "20240131235959999";
  // Only the first 14 of the 17 digits are visible, so no milliseconds are read.
  ASSERT_TRUE(TryCompactBufToDateTime(buf, 14, v));
  EXPECT_EQ(Text(v), "2024-01-31 23:59:59.000");
}

TEST(DateTimeText, CompactTextsRoundTrip) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> year(1, 9999), month(1, 12), day(1, 28), hour(0, 23),
      minute(0, 59), ms(0, 999);
  for (int i = 0; i < 2000; ++i) {
    // Every fourth value uses 999 ms and the next uses 0, so the rounding edges sit beside random
    // values; days stop at 28 so every month accepts them.
    int msValue = i % 4 == 0 ? 999 : i % 4 == 1 ? 0 : ms(rng);
    const TKwaDateTime v =
        Make(year(rng), month(rng), day(rng), hour(rng), minute(rng), minute(rng), msValue);
    const std::string compactMs = DateTimeToCompactMsA(v);
    TKwaDateTime back = 0;
    ASSERT_TRUE(TryCompactToDateTimeA(compactMs, back)) << compactMs;
    EXPECT_EQ(DateTimeToCompactMsA(back), compactMs);
    // 1e-9 days is about 0.09 ms, so the parsed value must agree well within the millisecond the
    // text carries.
    EXPECT_NEAR(back, v, 1e-9);
    const std::string text = UToUtf8(DateTimeToTextMs(v));
    ASSERT_TRUE(TryCompactToDateTimeA(text, back)) << text;
    EXPECT_EQ(UToUtf8(DateTimeToTextMs(back)), text);
    // The compact form drops milliseconds, so only its text round trip is compared, not the value.
    const std::string compact = DateTimeToCompactA(v);
    ASSERT_TRUE(TryCompactToDateTimeA(compact, back));
    EXPECT_EQ(DateTimeToCompactA(back), compact);
  }
}

TEST(DateTimeText, EncodeRejectsInvalidParts) {
  TKwaDateTimeParts p;
  p.Year = 2024;
  p.Month = 2;
  p.Day = 30;
  TKwaDateTime v = 5.0;
  EXPECT_FALSE(TryEncodeDateTime(p, v));
  p.Day = 29;
  p.Milliseconds = 1000;
  EXPECT_FALSE(TryEncodeDateTime(p, v));
  // Both rejected encodes leave the output as given.
  EXPECT_EQ(v, 5.0);
}

TEST(DateTimeText, NowAgreesWithTheLocalClock) {
  const time_t before = time(nullptr);
  const TKwaDateTime now = NowLocalDateTime();
  const time_t after = time(nullptr);
  // The day count is rounded to milliseconds, so a moment just before a full second can read as
  // that second: any second from before to after + 1 is right.
  const std::string got = DateTimeToCompactA(now);
  std::string seen;
  for (time_t t = before; t <= after + 1; ++t) {
    struct tm tmv {};
    localtime_r(&t, &tmv);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d%H%M%S", &tmv);
    // A match ends the test as a pass; leaving the loop means no candidate second matched.
    if (got == text) return;
    seen += std::string(text) + " ";
  }
  ADD_FAILURE() << got << " is none of " << seen;
}

// ---- Time zone ---------------------------------------------------------------------------------

class TimeZoneTest : public ::testing::Test {
 protected:
  // An absent TZ stays an empty optional, so TearDown unsets TZ instead of setting it to an empty
  // string.
  void SetUp() override {
    const char* old = getenv("TZ");
    if (old) saved_ = old;
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    // tzset makes the C library reload the restored zone; without it later tests would keep the
    // last zone used.
    tzset();
  }
  static void Use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(TimeZoneTest, FixedZones) {
  struct Case {
    const char* tz;
    int32_t bias;
  };
  const Case cases[] = {
      {"UTC", 0},
      {"Etc/GMT-3", -10800},          // three hours east
      {"Etc/GMT+5", 18000},
      {"Asia/Kolkata", -19800},       // half-hour zone
      {"America/New_York", 18000},    // standard time whatever the season
      {"Australia/Adelaide", -34200}, // southern hemisphere, half hour, DST in December
      {"XST-3XDT,J1,J365", -10800},  // POSIX rule with DST nearly all year
  };
  for (const Case& c : cases) {
    Use(c.tz);
    // The bias is the standard offset in seconds west of UTC, so eastern zones are negative, and
    // it ignores DST even for a POSIX rule that is in summer time nearly all year.
    EXPECT_EQ(GetTimeZoneBiasSeconds(), c.bias) << c.tz;
  }
}

TEST_F(TimeZoneTest, AgreesWithTheCLibraryStandardOffset) {
  // After tzset the C library's `timezone` holds the standard offset in seconds west of UTC,
  // which is exactly the bias (UTC = local + bias).
  for (const char* tz : {"UTC", "Europe/Berlin", "Asia/Tokyo", "America/Los_Angeles",
                         "Pacific/Chatham", "America/St_Johns", "Etc/GMT-14"}) {
    Use(tz);
    // timezone is the C library global that tzset fills; the cast brings its long type to the
    // int32_t bias.
    EXPECT_EQ(GetTimeZoneBiasSeconds(), static_cast<int32_t>(timezone)) << tz;
  }
}

}  // namespace
