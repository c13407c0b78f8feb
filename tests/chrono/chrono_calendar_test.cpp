// The calendar: milliseconds since 1970 to calendar fields and back, checked against the C
// library's gmtime_r, plus the record's own rules (empty date, leap flag, offset).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "calendar_fixtures.hpp"
#include "chrono/chrono.hpp"

namespace brivok {
namespace {

using testing::fixedClock;
using testing::kDay;
using testing::kHour;
using testing::utc;

// Each test gets its own Chrono, built with a null framework, so a clock, stored date or offset
// set in one test never reaches another.
class CalendarTest : public ::testing::Test {
 protected:
  Chrono chrono{nullptr};
};

// Compares every calendar field of ms with gmtime_r; returns a description of the first
// difference, empty when they agree.
std::string differenceFromGmtime(const Chrono& chrono, uint64_t ms) {
  // Breaks ms down through the calendar under test; gmtime_r below gives the reference fields, in
  // UTC whatever the process zone.
  Chrono::DateTime record;
  chrono.makeDate(ms, record);
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm expected {};
  gmtime_r(&seconds, &expected);
  // gmtime_r counts Sunday as 0, while the record numbers Monday 1 to Sunday 7, so only Sunday
  // needs mapping: 0 becomes 7.
  const int isoWeekday = expected.tm_wday == 0 ? 7 : expected.tm_wday;
  const int year = expected.tm_year + 1900;
  // Gregorian rule: 2024 is leap by four, 2100 is not because it divides by 100, and 2000 is
  // because it divides by 400.
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // Cannot underflow: year came from ms itself, so ms is at or after the first millisecond of that
  // year.
  const uint64_t intoYear = ms - utc(year, 1, 1);
  // Weeks elapsed in the year, rounded half up by adding 3.5 days before dividing by 7 days. For
  // example, 29 February 2024 at noon is 59.5 days in, which is 8.5 weeks, so it gives week 9.
  const uint64_t week = (intoYear + 302400000) / 604800000;
  std::string difference;
  // Keeps only the first mismatch, so a failing sample reports one field with both values.
  auto check = [&](const char* name, long long got, long long want) {
    if (difference.empty() && got != want) {
      difference = "ms " + std::to_string(ms) + " " + name + ": got " + std::to_string(got) +
                   ", want " + std::to_string(want);
    }
  };
  check("year", record.year, year);
  check("month", record.month, expected.tm_mon + 1);
  check("day", record.day, expected.tm_mday);
  check("hour", record.hour, expected.tm_hour);
  check("minutes", record.minutes, expected.tm_min);
  check("seconds", record.seconds, expected.tm_sec);
  check("milliseconds", record.milliseconds, static_cast<long long>(ms % 1000));
  check("weekday", record.weekday, isoWeekday);
  check("yday", record.yday, expected.tm_yday);
  check("leap", record.leap, leap ? 1 : 0);
  check("week", record.week, static_cast<long long>(week));
  // The reference dst flag is a fixed rule, June through August of the UTC date, not the daylight
  // saving of any zone.
  check("dst", record.dst, expected.tm_mon >= 5 && expected.tm_mon <= 7 ? 1 : 0);
  // h12 is set from 12:00:00.000 onward, through to midnight.
  check("h12", record.h12, expected.tm_hour > 11 ? 1 : 0);
  check("year(ms)", chrono.year(ms), year);
  check("leap(ms)", chrono.leap(ms), leap ? 1 : 0);
  // The record just built must convert back to exactly ms, milliseconds included, which checks
  // makeDate in both directions at once.
  check("round trip", static_cast<long long>(chrono.makeDate(record)), static_cast<long long>(ms));
  return difference;
}

// The lower bound is 1 because 0 is the empty date, which breaks down differently; the fixed seed
// makes any failing sample repeat on the next run.
TEST_F(CalendarTest, AgreesWithGmtimeOnRandomDatesFrom1970To9999) {
  std::mt19937_64 generator(20240229);
  std::uniform_int_distribution<uint64_t> dates(1, utc(10000, 1, 1) - 1);
  for (int sample = 0; sample < 400000; ++sample) {
    const uint64_t ms = dates(generator);
    const std::string difference = differenceFromGmtime(chrono, ms);
    ASSERT_TRUE(difference.empty()) << difference;
  }
}

// Years 10000 to 65535, beyond the first test's range; timegm and gmtime_r serve as the reference
// here too.
TEST_F(CalendarTest, AgreesWithGmtimeUpToTheLastYear) {
  std::mt19937_64 generator(65535);
  std::uniform_int_distribution<uint64_t> dates(utc(10000, 1, 1), Chrono::lastDate);
  for (int sample = 0; sample < 50000; ++sample) {
    const std::string difference = differenceFromGmtime(chrono, dates(generator));
    ASSERT_TRUE(difference.empty()) << difference;
  }
  // A uniform draw may never hit the end of the range, so the last millisecond of year 65535 is
  // checked on its own.
  EXPECT_EQ(differenceFromGmtime(chrono, Chrono::lastDate), "");
}

TEST_F(CalendarTest, AgreesWithGmtimeAtEveryDayBoundaryOfChosenYears) {
  // Common and leap years, the century years where four-year counting goes wrong, and the ends.
  for (const int year : {1970, 1971, 1972, 1999, 2000, 2023, 2024, 2038, 2099, 2100, 2101, 2400,
                         9999, 65535}) {
    const uint64_t first = utc(year, 1, 1);
    // Year 65536 is not one the calendar holds, so year 65535 ends at lastDate + 1, which
    // YearStopsAt65535 shows equals utc(65536, 1, 1).
    const uint64_t next = year == 65535 ? Chrono::lastDate + 1 : utc(year + 1, 1, 1);
    for (uint64_t midnight = first; midnight < next; midnight += kDay) {
      // Four instants a day: midnight, the millisecond after it, the last one before noon and the
      // last of the day, so both h12 values and every day rollover are met.
      for (const uint64_t ms : {midnight, midnight + 1, midnight + kDay / 2 - 1, midnight + kDay - 1}) {
        // Only reached on 1 January 1970, whose midnight is 0.
        if (ms == 0) {
          continue;  // 0 is no date
        }
        const std::string difference = differenceFromGmtime(chrono, ms);
        ASSERT_TRUE(difference.empty()) << difference;
      }
    }
  }
}

TEST_F(CalendarTest, BreaksDownKnownDates) {
  struct Case {
    uint64_t ms;
    unsigned year, month, day, yday, weekday, week, leap;
  };
  // weekday runs Monday 1 to Sunday 7, yday counts from 0, and week is weeks elapsed rounded half
  // up. For example, 4 January 1970 at 12:00 is 3.5 days, half a week, hence week 1, while a
  // millisecond earlier stays in week 0.
  const Case cases[] = {
      {86400000, 1970, 1, 2, 1, 5, 0, 0},                      // first full day the old steps knew
      {1, 1970, 1, 1, 0, 4, 0, 0},                             // first day of 1970: a Thursday
      {86399999, 1970, 1, 1, 0, 4, 0, 0},
      {utc(2024, 2, 29, 12), 2024, 2, 29, 59, 4, 9, 1},  // 8.5 weeks round up
      {utc(2023, 3, 1), 2023, 3, 1, 59, 3, 8, 0},
      {1704067200000, 2024, 1, 1, 0, 1, 0, 1},                 // first millisecond of a year
      {1704067199999, 2023, 12, 31, 364, 7, 52, 0},            // last millisecond of the one before
      {utc(1970, 1, 4, 12), 1970, 1, 4, 3, 7, 1, 0},           // 3.5 days: rounds up to week 1
      {utc(1970, 1, 4, 11, 59, 59, 999), 1970, 1, 4, 3, 7, 0, 0},
      {utc(2000, 1, 1), 2000, 1, 1, 0, 6, 0, 1},
      {utc(2100, 3, 1), 2100, 3, 1, 59, 1, 8, 0},              // 2100 has no 29 February
      {utc(2400, 12, 31, 23, 59, 59, 999), 2400, 12, 31, 365, 7, 52, 1},
  };
  for (const Case& c : cases) {
    Chrono::DateTime record;
    chrono.makeDate(c.ms, record);
    // Labels each failure with the case's milliseconds.
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(record.year, c.year);
    EXPECT_EQ(record.month, c.month);
    EXPECT_EQ(record.day, c.day);
    EXPECT_EQ(record.yday, c.yday);
    EXPECT_EQ(record.weekday, c.weekday);
    EXPECT_EQ(record.week, c.week);
    EXPECT_EQ(record.leap, c.leap);
  }
}

// Breaking down 0 overwrites the whole record, zone, offset, nanoseconds and microseconds
// included; the next test shows a non-zero value leaving those four alone.
TEST_F(CalendarTest, ZeroIsTheEmptyDateInFull) {
  Chrono::DateTime record;
  record.zone = 86;
  record.offset = 3600;
  record.nanoseconds = 123456;
  record.microseconds = 789;
  record.hour = 5;
  chrono.makeDate(0, record);
  const Chrono::DateTime empty;
  // Byte comparison with a default record; it is meaningful because the packed record, asserted
  // below, has no padding bytes.
  EXPECT_EQ(std::memcmp(&record, &empty, sizeof record), 0);
  // The empty record reads as Tuesday 1 January 1970, not the Thursday that 1 millisecond gives.
  EXPECT_EQ(record.weekday, 2);
  EXPECT_EQ(record.year, 1970);
  EXPECT_EQ(record.month, 1);
  EXPECT_EQ(record.day, 1);
  static_assert(sizeof(Chrono::DateTime) == 39, "the record is packed");
}

// A non-zero value rewrites only the calendar fields; the caller's zone, offset and
// sub-millisecond remainders survive.
TEST_F(CalendarTest, BreakingDownKeepsZoneOffsetAndRemainders) {
  Chrono::DateTime record;
  record.zone = 64;
  record.offset = -18000;
  record.nanoseconds = 654321;
  record.microseconds = 321;
  chrono.makeDate(utc(2026, 1, 5, 9, 4, 3, 7), record);
  EXPECT_EQ(record.zone, 64);
  EXPECT_EQ(record.offset, -18000);
  EXPECT_EQ(record.nanoseconds, 654321u);
  EXPECT_EQ(record.microseconds, 321u);
  EXPECT_EQ(record.hour, 9);
  EXPECT_EQ(record.minutes, 4);
  EXPECT_EQ(record.seconds, 3);
  EXPECT_EQ(record.milliseconds, 7u);
}

TEST_F(CalendarTest, YearStopsAt65535) {
  // Values past the last day of year 65535 read as its last millisecond instead of wrapping the
  // 16-bit year or running off the tables.
  for (const uint64_t ms : {Chrono::lastDate + 1, Chrono::lastDate + 123456789,
                            std::numeric_limits<uint64_t>::max()}) {
    Chrono::DateTime record;
    chrono.makeDate(ms, record);
    EXPECT_EQ(record.year, 65535);
    EXPECT_EQ(record.month, 12);
    EXPECT_EQ(record.day, 31);
    EXPECT_EQ(record.hour, 23);
    EXPECT_EQ(record.milliseconds, 999u);
    EXPECT_EQ(chrono.year(ms), 65535);
    // Converting the clamped record back gives lastDate, not the value that went in.
    EXPECT_EQ(chrono.makeDate(record), Chrono::lastDate);
  }
  // lastDate is therefore the final millisecond of 31 December 65535.
  EXPECT_EQ(Chrono::lastDate + 1, utc(65536, 1, 1));
}

TEST_F(CalendarTest, RecordBackToMilliseconds) {
  auto recordOf = [&](uint64_t ms) {
    Chrono::DateTime record;
    chrono.makeDate(ms, record);
    return record;
  };
  const uint64_t base = utc(2024, 5, 17, 10, 20, 30, 400);

  // Day 0 and month 0 are read as 1: each converts to the same milliseconds as the first day or
  // month.
  Chrono::DateTime dayZero = recordOf(base);
  dayZero.day = 0;
  Chrono::DateTime dayOne = recordOf(base);
  dayOne.day = 1;
  EXPECT_EQ(chrono.makeDate(dayZero), chrono.makeDate(dayOne));
  EXPECT_EQ(chrono.makeDate(dayOne), utc(2024, 5, 1, 10, 20, 30, 400));

  // Trace: year 0 counts as 1970, but the record still carries 2024's leap flag. February
  // therefore counts 29 days, and 17 May 1970 comes out one day, kDay, later.
  Chrono::DateTime yearZero = recordOf(base);
  yearZero.year = 0;  // counts no years: read as 1970
  EXPECT_EQ(chrono.makeDate(yearZero), utc(1970, 5, 17, 10, 20, 30, 400) + kDay);  // leap flag set

  Chrono::DateTime monthZero = recordOf(base);
  monthZero.month = 0;
  Chrono::DateTime monthOne = recordOf(base);
  monthOne.month = 1;
  EXPECT_EQ(chrono.makeDate(monthZero), chrono.makeDate(monthOne));
  EXPECT_EQ(chrono.makeDate(monthOne), utc(2024, 1, 17, 10, 20, 30, 400));

  // The record's leap flag, not its year, decides February.
  Chrono::DateTime march = recordOf(utc(2023, 3, 1));
  EXPECT_EQ(chrono.makeDate(march), utc(2023, 3, 1));
  march.leap = 1;
  // With leap set, February counts 29 days, so the first of March lies one day later, on 2 March
  // 2023.
  EXPECT_EQ(chrono.makeDate(march), utc(2023, 3, 2));

  // Weekday, yday, week and the flags play no part.
  Chrono::DateTime noise = recordOf(base);
  noise.weekday = 7;
  noise.yday = 300;
  noise.week = 40;
  noise.h12 = 0;
  noise.dst = 0;
  noise.zone = 3;
  noise.nanoseconds = 999999;
  EXPECT_EQ(chrono.makeDate(noise), base);
}

// The record's offset is in seconds and is added, as milliseconds, to the value of its fields.
TEST_F(CalendarTest, OffsetIsAddedInSixtyFourBits) {
  Chrono::DateTime record;
  const uint64_t base = utc(2024, 5, 17, 10);
  chrono.makeDate(base, record);
  struct Case {
    int32_t offset;
    uint64_t expected;
  };
  // The product needs 64 bits for any offset past 2147483 s; int32 max is the largest shift
  // forward, 2147483647000 ms.
  const Case cases[] = {
      {0, base},
      {3600, base + kHour},
      {-3600, base - kHour},
      {2200000, base + 2200000000ULL},  // 611 hours: offset * 1000 passes 2^31
      {-2200000, base - 2200000000ULL},
      {std::numeric_limits<int32_t>::max(), base + 2147483647000ULL},
      {std::numeric_limits<int32_t>::min(), 0},  // 68 years back: before 1970
  };
  for (const Case& c : cases) {
    record.offset = c.offset;
    EXPECT_EQ(chrono.makeDate(record), c.expected) << c.offset;
  }
}

TEST_F(CalendarTest, DatesBefore1970GiveZero) {
  Chrono::DateTime record;
  chrono.makeDate(utc(2024, 5, 17), record);
  record.year = 1969;
  EXPECT_EQ(chrono.makeDate(record), 0u);
  record.year = 1;
  EXPECT_EQ(chrono.makeDate(record), 0u);
  // A negative offset on the first hours of 1970 ends before 1970: 0, not a wrapped value.
  Chrono::DateTime early;
  // Trace: 01:00 on 1 January 1970 is 3600000 ms. Offset -7200 takes 7200000 off, which falls
  // below zero, so the result is 0. Offset -3600 lands exactly on 0, the empty date, and -3599
  // leaves 1000.
  chrono.makeDate(utc(1970, 1, 1, 1), early);
  early.offset = -7200;
  EXPECT_EQ(chrono.makeDate(early), 0u);
  early.offset = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(chrono.makeDate(early), 0u);
  early.offset = -3600;
  EXPECT_EQ(chrono.makeDate(early), 0u);
  early.offset = -3599;
  EXPECT_EQ(chrono.makeDate(early), 1000u);
}

TEST_F(CalendarTest, RecordOfAConstantIsNotWritten) {
  // The day-0 rule is applied to the computation only: a constant record stays as it is.
  static const Chrono::DateTime constant = [] {
    Chrono::DateTime record;
    record.year = 2024;
    record.month = 3;
    record.day = 0;
    record.leap = 1;
    return record;
  }();
  // The record sets only year, month, day and leap; day 0 is taken as 1, giving 1 March 2024.
  EXPECT_EQ(chrono.makeDate(constant), utc(2024, 3, 1));
  EXPECT_EQ(constant.day, 0);
}

// Typed literals pick the overload: uint16_t is a year, uint64_t is milliseconds since 1970.
TEST_F(CalendarTest, LeapYearDstAndAfternoon) {
  EXPECT_TRUE(chrono.leap(uint16_t{2000}));
  EXPECT_FALSE(chrono.leap(uint16_t{2100}));
  // Year 0 reads as not leap.
  EXPECT_FALSE(chrono.leap(uint16_t{0}));
  EXPECT_TRUE(chrono.leap(uint16_t{2024}));
  EXPECT_FALSE(chrono.leap(uint16_t{2023}));
  EXPECT_TRUE(chrono.leap(uint16_t{2400}));
  // 0 milliseconds is the empty date: year 1970, and neither leap, dst nor afternoon.
  EXPECT_EQ(chrono.year(uint64_t{0}), 1970);
  EXPECT_FALSE(chrono.leap(uint64_t{0}));
  EXPECT_FALSE(chrono.dst(uint64_t{0}));
  EXPECT_FALSE(chrono.h12(uint64_t{0}));

  struct Case {
    uint64_t ms;
    bool dst;
    bool h12;
  };
  // Boundaries: dst runs from 1 June 00:00 to the end of 31 August, and h12 from 12:00 each day.
  const Case cases[] = {
      {utc(2024, 5, 31, 23, 59, 59, 999), false, true},
      {utc(2024, 6, 1), true, false},
      {utc(2024, 7, 15, 11, 59, 59, 999), true, false},
      {utc(2024, 8, 31, 12), true, true},
      {utc(2024, 9, 1), false, false},
      {utc(1970, 1, 1, 13), false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chrono.dst(c.ms), c.dst) << c.ms;
    EXPECT_EQ(chrono.h12(c.ms), c.h12) << c.ms;
  }
}

// SYSTEM reads the injected clock, STORED the date loaded into the Chrono; any other storage value
// gives 0 or false.
TEST_F(CalendarTest, StorageFormsReadTheClockOrTheStoredDate) {
  const uint64_t now = utc(2024, 7, 1, 14, 30);
  // fixedClock takes nanoseconds, hence milliseconds times 1000000; 1 July 2024 14:30 is in a leap
  // year, inside dst and in the afternoon.
  chrono.setClock(fixedClock(static_cast<int64_t>(now) * 1000000));
  EXPECT_EQ(chrono.year(Chrono::storage_t::SYSTEM), 2024);
  EXPECT_TRUE(chrono.leap(Chrono::storage_t::SYSTEM));
  EXPECT_TRUE(chrono.dst(Chrono::storage_t::SYSTEM));
  EXPECT_TRUE(chrono.h12(Chrono::storage_t::SYSTEM));

  chrono.timestamp(utc(2023, 1, 10, 9), Chrono::type_t::MILLISECOND);
  EXPECT_EQ(chrono.year(Chrono::storage_t::STORED), 2023);
  EXPECT_FALSE(chrono.leap(Chrono::storage_t::STORED));
  EXPECT_FALSE(chrono.dst(Chrono::storage_t::STORED));
  EXPECT_FALSE(chrono.h12(Chrono::storage_t::STORED));

  const auto other = static_cast<Chrono::storage_t>(3);
  EXPECT_EQ(chrono.year(other), 0);
  EXPECT_FALSE(chrono.leap(other));
  EXPECT_FALSE(chrono.dst(other));
  EXPECT_FALSE(chrono.h12(other));
}

TEST_F(CalendarTest, StoredDateCountsItsOffsetOnTopOfItsFields) {
  // A zone change moves the stored fields by the offset and keeps the offset, which the stored
  // timestamp then adds once more: fields 11:00 with offset 3600 read as 12:00.
  const uint64_t ten = utc(2024, 4, 2, 10);
  chrono.timestamp(ten, Chrono::type_t::MILLISECOND);
  chrono.setTimeZone(3600);
  EXPECT_EQ(chrono.timestamp(Chrono::type_t::MILLISECOND, Chrono::storage_t::STORED), ten + 2 * kHour);
  // Loading a count keeps the offset...
  chrono.timestamp(ten, Chrono::type_t::MILLISECOND);
  EXPECT_EQ(chrono.timestamp(Chrono::type_t::MILLISECOND, Chrono::storage_t::STORED), ten + kHour);
  // ...unless the count is no date, which empties the record, offset included.
  chrono.timestamp(5, static_cast<Chrono::type_t>(0));
  EXPECT_EQ(chrono.timestamp(Chrono::type_t::MILLISECOND, Chrono::storage_t::STORED), 0u);

  // year and h12 read the stored fields; leap and dst read the fields plus the offset.
  chrono.timestamp(utc(2024, 12, 31, 21), Chrono::type_t::MILLISECOND);
  chrono.setTimeZone(7200);  // fields 2024-12-31 23:00, read as 2025-01-01 01:00
  // Leap is false because fields plus offset fall in 2025, a common year, though year still reads
  // 2024.
  EXPECT_EQ(chrono.year(Chrono::storage_t::STORED), 2024);
  EXPECT_FALSE(chrono.leap(Chrono::storage_t::STORED));
  EXPECT_TRUE(chrono.h12(Chrono::storage_t::STORED));
  // clear() reloads the stored date from the clock before the dst case is set up.
  chrono.clear();
  chrono.timestamp(utc(2024, 5, 31, 21), Chrono::type_t::MILLISECOND);
  chrono.setTimeZone(7200);  // fields 31 May 23:00, read as 1 June 01:00
  // Fields of 31 May 23:00 fall outside June, yet dst is true because the offset carries the
  // reading into 1 June.
  EXPECT_TRUE(chrono.dst(Chrono::storage_t::STORED));
}

TEST_F(CalendarTest, ClearLoadsTheClockInUtc) {
  // The clock in nanoseconds is 250 ms past 23:59:59 plus 123456 ns. The millisecond reading drops
  // those 123456 ns, while the nanosecond reading returns the whole clock value.
  const int64_t now = static_cast<int64_t>(utc(2025, 12, 31, 23, 59, 59, 250)) * 1000000 + 123456;
  chrono.setClock(fixedClock(now));
  // A stored date loaded first shows that clear() replaces it.
  chrono.timestamp(utc(2001, 1, 1), Chrono::type_t::MILLISECOND);
  chrono.clear();
  EXPECT_EQ(chrono.timestamp(Chrono::type_t::MILLISECOND, Chrono::storage_t::STORED),
            utc(2025, 12, 31, 23, 59, 59, 250));
  EXPECT_EQ(chrono.timestamp(Chrono::type_t::NANOSECOND, Chrono::storage_t::STORED),
            static_cast<uint64_t>(now));
  EXPECT_EQ(chrono.timestamp(Chrono::type_t::MICROSECOND, Chrono::storage_t::STORED),
            static_cast<uint64_t>(now) / 1000);
  EXPECT_EQ(chrono.year(Chrono::storage_t::STORED), 2025);
  EXPECT_TRUE(chrono.h12(Chrono::storage_t::STORED));

  // A clock before 1970 loads the empty date instead of a wrapped one.
  chrono.setClock(fixedClock(-5));
  chrono.clear();
  EXPECT_EQ(chrono.timestamp(Chrono::type_t::MILLISECOND, Chrono::storage_t::STORED), 0u);
  // The empty date still reads as year 1970.
  EXPECT_EQ(chrono.year(Chrono::storage_t::STORED), 1970);
}

TEST(CalendarZoneTest, BreakdownIgnoresTheProcessZone) {
  // The C library caches TZ, so each zone is tried in a child process of its own.
  for (const char* zone : {"UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0", "<+0545>-5:45"}) {
    // EXPECT_EXIT runs the block in a child process and passes only on exit code 0, which the
    // block returns when every check held. The zones cover UTC, a whole-hour zone east of it, one
    // with daylight saving rules and one with a quarter-hour offset.
    EXPECT_EXIT(
        {
          setenv("TZ", zone, 1);
          tzset();
          Chrono local(nullptr);
          const uint64_t noon = utc(2024, 7, 4, 12);
          Chrono::DateTime record;
          local.makeDate(noon, record);
          local.setClock(fixedClock(static_cast<int64_t>(noon) * 1000000));
          local.clear();
          const bool same = record.hour == 12 && record.day == 4 && record.offset == 0 &&
                            local.timestamp(Chrono::type_t::MILLISECOND, Chrono::storage_t::STORED) == noon &&
                            local.year(Chrono::storage_t::SYSTEM) == 2024 &&
                            local.h12(Chrono::storage_t::STORED);
          std::exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << zone;
  }
}

}  // namespace
}  // namespace brivok
