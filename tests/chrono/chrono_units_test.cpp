// Timestamps in units and unit arithmetic: counts of the clock and the stored date, starts and
// ends of units, dates moved by units, units elapsed and remaining, durations.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "calendar_fixtures.hpp"
#include "chrono/chrono.hpp"

namespace brivok {
namespace {

using testing::fixedClock;
using testing::kDay;
using testing::kHour;
using testing::utc;
using type_t = Chrono::type_t;
using storage_t = Chrono::storage_t;
using offset_t = Chrono::offset_t;
using actual_t = Chrono::actual_t;

// The largest count, used below as a date past the calendar's end or as an unbounded count. The
// expected results saturate at lastDate, at a unit's bounds or at 0, and never wrap.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// The injected clock: 2024-01-01 00:00:00.123456789 UTC. Its milliseconds have 13 digits, so
// 16-digit values read as microseconds and 19-digit ones as nanoseconds.
constexpr int64_t kNow = 1704067200123456789;

// Each test starts with the clock fixed at kNow, given in nanoseconds, so every reading and every
// storage_t::SYSTEM result can be repeated.
class UnitsTest : public ::testing::Test {
 protected:
  UnitsTest() { chrono.setClock(fixedClock(kNow)); }
  // Built with a null framework, since nothing in these tests needs one.
  Chrono chrono{nullptr};
};

TEST_F(UnitsTest, ClockCountedInEveryUnit) {
  struct Case {
    type_t unit;
    uint64_t expected;
  };
  // Each count is the clock divided by the unit's length and truncated. For example, 1704067200 s
  // / 60 = 28401120 minutes, / 604800 gives 2817 weeks, and / 2629746 gives 647.99, hence 647
  // months. The values 0 and 11 are expected to count 0.
  const Case cases[] = {
      {type_t::NANOSECOND, 1704067200123456789ULL},
      {type_t::MICROSECOND, 1704067200123456ULL},
      {type_t::MILLISECOND, 1704067200123ULL},
      {type_t::SECOND, 1704067200},
      {type_t::MINUTE, 28401120},
      {type_t::HOUR, 473352},
      {type_t::DAY, 19723},
      {type_t::WEEK, 2817},
      {type_t::YEAR, 54},  // 365-day years
      {type_t::MONTH, 647},  // 2629746-second months
      {static_cast<type_t>(0), 0},
      {static_cast<type_t>(11), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chrono.timestamp(c.unit, storage_t::SYSTEM), c.expected) << int(c.unit);
  }
  // Storage values 3 and 0 are expected to give 0 instead of a reading.
  EXPECT_EQ(chrono.timestamp(type_t::MILLISECOND, static_cast<storage_t>(3)), 0u);
  EXPECT_EQ(chrono.timestamp(type_t::MILLISECOND, static_cast<storage_t>(0)), 0u);

  // A clock before 1970 counts as no date rather than a wrapped one.
  chrono.setClock(fixedClock(-1000000000));
  EXPECT_EQ(chrono.timestamp(type_t::SECOND, storage_t::SYSTEM), 0u);
}

TEST_F(UnitsTest, RealClockIsUsedWithoutInjection) {
  // This instance gets no setClock, so its reading must lie between two system_clock readings, in
  // milliseconds, taken just before and after it.
  Chrono real(nullptr);
  const uint64_t before = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const uint64_t reading = real.timestamp(type_t::MILLISECOND, storage_t::SYSTEM);
  const uint64_t after = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  EXPECT_LE(before, reading);
  EXPECT_LE(reading, after);
}

TEST_F(UnitsTest, StoredDateCountsLikeTheClockRightAfterClear) {
  // clear loads the clock reading into the stored date, so the two must agree for every unit value
  // from 1 to 10.
  chrono.clear();
  for (int unit = 1; unit <= 10; ++unit) {
    EXPECT_EQ(chrono.timestamp(static_cast<type_t>(unit), storage_t::STORED),
              chrono.timestamp(static_cast<type_t>(unit), storage_t::SYSTEM))
        << unit;
  }
}

TEST_F(UnitsTest, LoadingACountIntoTheStoredDate) {
  struct Case {
    uint64_t value;
    type_t unit;
    uint64_t milliseconds;  // stored date afterwards
    uint64_t microseconds;  // the stored date counted in microseconds
  };
  // A clock on a whole millisecond, so that clear() leaves no sub-millisecond remainders.
  chrono.setClock(fixedClock(static_cast<int64_t>(utc(2020, 1, 1)) * 1000000));
  // Each case loads one count into the cleared stored date and reads it back. 1704067200000500 µs
  // keeps its 500 µs beyond the whole milliseconds. 500 µs alone is under one millisecond and
  // leaves the empty date. 19723 days is 2024-01-01, and 648 months of 2629746 s come back as
  // exactly that product.
  const Case cases[] = {
      {1704067200000500ULL, type_t::MICROSECOND, 1704067200000ULL, 1704067200000500ULL},
      {500, type_t::MICROSECOND, 0, 0},  // under a millisecond: the empty date, remainder cleared
      {5, static_cast<type_t>(0), 0, 0},
      {5, static_cast<type_t>(11), 0, 0},
      {19723, type_t::DAY, utc(2024, 1, 1), utc(2024, 1, 1) * 1000},
      {54, type_t::YEAR, 54 * 31536000000ULL, 54 * 31536000000000ULL},
      {648, type_t::MONTH, 648 * 2629746000ULL, 648 * 2629746000000ULL},
      {473352, type_t::HOUR, utc(2024, 1, 1), utc(2024, 1, 1) * 1000},
      {1704067200123456789ULL, type_t::NANOSECOND, 1704067200123ULL, 1704067200123000ULL},
  };
  for (const Case& c : cases) {
    chrono.clear();
    // The value-and-unit form writes the stored date; the unit-and-storage form reads it.
    chrono.timestamp(c.value, c.unit);
    EXPECT_EQ(chrono.timestamp(type_t::MILLISECOND, storage_t::STORED), c.milliseconds) << c.value;
    EXPECT_EQ(chrono.timestamp(type_t::MICROSECOND, storage_t::STORED), c.microseconds) << c.value;
  }
  chrono.timestamp(1704067200123456789ULL, type_t::NANOSECOND);
  // Loaded without a clear first, the nanosecond count reads back whole in nanoseconds.
  EXPECT_EQ(chrono.timestamp(type_t::NANOSECOND, storage_t::STORED), 1704067200123456789ULL);

  // A value of 0 changes nothing.
  chrono.timestamp(utc(2030, 6, 1), type_t::MILLISECOND);
  chrono.timestamp(0, type_t::DAY);
  EXPECT_EQ(chrono.timestamp(type_t::MILLISECOND, storage_t::STORED), utc(2030, 6, 1));
  // Counts past the calendar's end are read as its last millisecond, not wrapped.
  chrono.timestamp(kMax, type_t::MILLISECOND);
  EXPECT_EQ(chrono.timestamp(type_t::MILLISECOND, storage_t::STORED), Chrono::lastDate);
  // The clamped date lies in year 65535, the calendar's last.
  EXPECT_EQ(chrono.year(storage_t::STORED), 65535);
}

TEST_F(UnitsTest, BeginAndEndOfUnits) {
  struct Case {
    uint64_t ms;
    type_t unit;
    uint64_t begin;
    uint64_t end;
  };
  // 2024-03-10 is a Sunday, and its week is expected to run from Monday 03-04 to Monday 03-11, so
  // weeks begin on Monday.
  const uint64_t sunday = utc(2024, 3, 10, 15, 42, 17, 345);
  // begin and end bound the span of the unit that holds the date, and end is the next unit's
  // begin; hour 15, for example, ends at 16:00. Sub-second units, unknown units and a date of 0
  // give 0 for both. For kMax, DAY begins at the last whole-day boundary below it and its end
  // saturates at kMax, while YEAR ends at lastDate + 1.
  const Case cases[] = {
      {sunday, type_t::YEAR, utc(2024, 1, 1), utc(2025, 1, 1)},
      {sunday, type_t::MONTH, utc(2024, 3, 1), utc(2024, 4, 1)},
      {sunday, type_t::WEEK, utc(2024, 3, 4), utc(2024, 3, 11)},
      {sunday, type_t::DAY, utc(2024, 3, 10), utc(2024, 3, 11)},
      {sunday, type_t::HOUR, utc(2024, 3, 10, 15), utc(2024, 3, 10, 16)},
      {sunday, type_t::MINUTE, utc(2024, 3, 10, 15, 42), utc(2024, 3, 10, 15, 43)},
      {sunday, type_t::SECOND, utc(2024, 3, 10, 15, 42, 17), utc(2024, 3, 10, 15, 42, 18)},
      {sunday, type_t::MILLISECOND, 0, 0},
      {sunday, type_t::MICROSECOND, 0, 0},
      {sunday, type_t::NANOSECOND, 0, 0},
      {sunday, static_cast<type_t>(0), 0, 0},
      {sunday, static_cast<type_t>(11), 0, 0},
      {0, type_t::DAY, 0, 0},
      {utc(2024, 3, 4), type_t::WEEK, utc(2024, 3, 4), utc(2024, 3, 11)},  // a Monday 00:00
      {utc(2024, 3, 10, 23, 59, 59, 999), type_t::WEEK, utc(2024, 3, 4), utc(2024, 3, 11)},
      {utc(2024, 2, 10), type_t::MONTH, utc(2024, 2, 1), utc(2024, 3, 1)},
      {utc(2100, 2, 10), type_t::MONTH, utc(2100, 2, 1), utc(2100, 3, 1)},
      {utc(2100, 7, 1), type_t::YEAR, utc(2100, 1, 1), utc(2101, 1, 1)},
      {utc(2024, 12, 31, 23, 59, 59, 999), type_t::YEAR, utc(2024, 1, 1), utc(2025, 1, 1)},
      // The Monday of the first days of 1970 lies in 1969: its start is given as 0, its end is
      // still the real one.
      {1, type_t::WEEK, 0, utc(1970, 1, 5)},
      {utc(1970, 1, 1, 12), type_t::WEEK, 0, utc(1970, 1, 5)},
      {utc(1970, 1, 4, 23, 59, 59, 999), type_t::WEEK, 0, utc(1970, 1, 5)},
      {utc(1970, 1, 5), type_t::WEEK, utc(1970, 1, 5), utc(1970, 1, 12)},
      {kMax, type_t::YEAR, utc(65535, 1, 1), Chrono::lastDate + 1},
      {kMax, type_t::DAY, kMax - kMax % kDay, kMax},
      {kMax, type_t::WEEK, 18446744073484800000ULL, kMax},  // a Wednesday; the end saturates
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE puts the date and the unit into any failure of the two checks below.
    SCOPED_TRACE(std::to_string(c.ms) + " unit " + std::to_string(int(c.unit)));
    EXPECT_EQ(chrono.begin(c.ms, c.unit), c.begin);
    EXPECT_EQ(chrono.end(c.ms, c.unit), c.end);
  }
}

// A YEAR offset keeps the month, the day and the time of day. 29 February becomes 28 February in a
// year that lacks it, 2100 included. A result before 1970 gives 0, and counts past the calendar
// stop at year 65535 on the same day.
TEST_F(UnitsTest, YearsKeepTheDay) {
  struct Case {
    uint64_t ms;
    uint64_t count;
    offset_t direction;
    uint64_t expected;
  };
  const Case cases[] = {
      {utc(2024, 1, 15, 10, 5), 1, offset_t::ADD, utc(2025, 1, 15, 10, 5)},
      {utc(2024, 3, 15), 1, offset_t::SUB, utc(2023, 3, 15)},
      {utc(2023, 3, 15), 1, offset_t::ADD, utc(2024, 3, 15)},
      {utc(2024, 2, 29, 8), 1, offset_t::ADD, utc(2025, 2, 28, 8)},  // no 29 February in 2025
      {utc(2024, 2, 29), 1, offset_t::SUB, utc(2023, 2, 28)},
      {utc(2024, 2, 29), 4, offset_t::ADD, utc(2028, 2, 29)},
      {utc(2096, 2, 29), 4, offset_t::ADD, utc(2100, 2, 28)},
      {utc(2024, 12, 31, 23, 59, 59, 999), 1, offset_t::ADD, utc(2025, 12, 31, 23, 59, 59, 999)},
      {utc(2024, 7, 1), 0, offset_t::ADD, utc(2024, 7, 1)},
      {utc(1975, 6, 1), 5, offset_t::SUB, utc(1970, 6, 1)},
      {utc(1975, 6, 1), 6, offset_t::SUB, 0},  // before 1970
      {utc(1975, 6, 1), kMax, offset_t::SUB, 0},
      {utc(2024, 5, 1), 100000, offset_t::ADD, utc(65535, 5, 1)},  // the calendar ends in 65535
      {utc(2024, 5, 1), kMax, offset_t::ADD, utc(65535, 5, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chrono.offset(c.ms, c.count, type_t::YEAR, c.direction), c.expected)
        << c.ms << (c.direction == offset_t::ADD ? " + " : " - ") << c.count;
  }
}

// A month step moves by whole month lengths in days rather than keeping the day of the month. ADD
// uses the current month's length: 2024-01-31 plus 31 days is 2024-03-02. SUB uses the length of
// each previous month: 2024-05-15 minus 30, 31 and 29 days is 2024-02-15. Subtraction stops where
// the next step would go before 1970, and ADD with kMax saturates at lastDate.
TEST_F(UnitsTest, MonthsStepByMonthLengths) {
  struct Case {
    uint64_t ms;
    uint64_t count;
    offset_t direction;
    uint64_t expected;
  };
  const Case cases[] = {
      {utc(2024, 1, 31), 1, offset_t::ADD, utc(2024, 3, 2)},   // 31 days added
      {utc(2024, 3, 31), 1, offset_t::SUB, utc(2024, 3, 2)},   // 28 days, then the leap day
      {utc(2024, 1, 15), 1, offset_t::ADD, utc(2024, 2, 15)},
      {utc(2024, 1, 15), 2, offset_t::ADD, utc(2024, 3, 15)},
      {utc(2023, 1, 15), 2, offset_t::ADD, utc(2023, 3, 15)},
      {utc(2023, 1, 15, 6), 12, offset_t::ADD, utc(2024, 1, 15, 6)},
      {utc(2024, 12, 10), 1, offset_t::ADD, utc(2025, 1, 10)},
      {utc(2024, 5, 15), 3, offset_t::SUB, utc(2024, 2, 15)},
      {utc(2024, 1, 10), 1, offset_t::SUB, utc(2023, 12, 10)},
      {utc(1970, 3, 10), 1000000000000ULL, offset_t::SUB, utc(1970, 1, 10)},  // stops in January 1970
      {utc(1970, 1, 20), 1, offset_t::SUB, utc(1970, 1, 20)},  // less than a month to take
      {utc(2024, 5, 1), kMax, offset_t::ADD, Chrono::lastDate},
      // Dates past the calendar's end step back from its last millisecond, in a bounded number
      // of steps.
      {kMax, 1, offset_t::SUB, Chrono::lastDate - 30 * kDay},
      {kMax, kMax, offset_t::SUB, utc(1970, 1, 1, 23, 59, 59, 999)},
      {utc(2024, 5, 1), 0, offset_t::SUB, utc(2024, 5, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chrono.offset(c.ms, c.count, type_t::MONTH, c.direction), c.expected)
        << c.ms << (c.direction == offset_t::ADD ? " + " : " - ") << c.count;
  }
}

TEST_F(UnitsTest, FixedLengthUnitsAndFinerUnits) {
  struct Case {
    uint64_t ms;
    uint64_t count;
    type_t unit;
    offset_t direction;
    uint64_t expected;
  };
  const uint64_t base = utc(2024, 1, 1);
  // A value's unit is told from its digit count, set against the clock's milliseconds: 16 digits
  // are taken as microseconds and 19 as nanoseconds. A short value such as 1000 is taken as
  // milliseconds and scaled first, so 1000 plus 5 µs is 1000000 + 5 = 1000005.
  const uint64_t micro = 1704067200000000ULL;         // 16 digits: already microseconds
  const uint64_t nano = 1704067200000000000ULL;       // 19 digits: already nanoseconds
  // Subtracting past 0 gives 0, as in 5 ms minus 10 ms, while 1 ms minus 500 µs is 1000 - 500 =
  // 500 µs. Unknown units, direction 2 and a date of 0 give 0.
  const Case cases[] = {
      {base, 2, type_t::WEEK, offset_t::ADD, utc(2024, 1, 15)},
      {base, 3, type_t::DAY, offset_t::ADD, utc(2024, 1, 4)},
      {base, 5, type_t::HOUR, offset_t::ADD, utc(2024, 1, 1, 5)},
      {base, 61, type_t::MINUTE, offset_t::ADD, utc(2024, 1, 1, 1, 1)},
      {base, 3601, type_t::SECOND, offset_t::ADD, utc(2024, 1, 1, 1, 0, 1)},
      {base, 1500, type_t::MILLISECOND, offset_t::ADD, utc(2024, 1, 1, 0, 0, 1, 500)},
      {utc(2024, 1, 15), 2, type_t::WEEK, offset_t::SUB, base},
      {kDay * 5 / 2, 5, type_t::DAY, offset_t::SUB, kDay / 2},  // two whole days come off
      {kDay * 5 / 2, kMax, type_t::SECOND, offset_t::SUB, 0},
      {5, 10, type_t::MILLISECOND, offset_t::SUB, 0},
      {5, 3, type_t::MILLISECOND, offset_t::SUB, 2},
      {1000, 5, type_t::MICROSECOND, offset_t::ADD, 1000005},
      {micro, 5, type_t::MICROSECOND, offset_t::ADD, micro + 5},
      {micro, 5, type_t::MICROSECOND, offset_t::SUB, micro - 5},
      {micro, micro + 1, type_t::MICROSECOND, offset_t::SUB, 0},
      {1, 5000, type_t::MICROSECOND, offset_t::SUB, 1000},  // the product comes back unchanged
      {1, 500, type_t::MICROSECOND, offset_t::SUB, 500},
      {base, 7, type_t::NANOSECOND, offset_t::ADD, base * 1000000 + 7},
      {nano, 1, type_t::NANOSECOND, offset_t::SUB, nano - 1},
      {base, 1, static_cast<type_t>(0), offset_t::ADD, 0},
      {base, 1, static_cast<type_t>(11), offset_t::ADD, 0},
      {base, 1, type_t::DAY, static_cast<offset_t>(2), 0},
      {0, 1, type_t::DAY, offset_t::ADD, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chrono.offset(c.ms, c.count, c.unit, c.direction), c.expected)
        << c.ms << " unit " << int(c.unit) << (c.direction == offset_t::ADD ? " + " : " - ") << c.count;
  }
}

TEST_F(UnitsTest, ClockOfZeroReadsMillisecondsWithoutLogarithms) {
  // Telling finer units apart compares digit counts with the clock's; a clock of 0 must not
  // reach a logarithm of 0.
  chrono.setClock(fixedClock(0));
  // With the clock at 0, a 16-digit value is read as milliseconds, so it is scaled by 1000 before
  // the 1 µs is added.
  EXPECT_EQ(chrono.offset(1704067200000000ULL, 1, type_t::MICROSECOND, offset_t::ADD),
            1704067200000000ULL * 1000 + 1);
  // In the same way, 1.5 s into the month comes out as 1500 ms times 1000.
  EXPECT_EQ(chrono.actual(utc(2024, 3, 1, 0, 0, 1, 500), type_t::MICROSECOND, type_t::MONTH,
                          actual_t::ELAPSED),
            1500000u);
}

// actual counts the whole counted units from the begin of the enclosing unit up to the date
// (ELAPSED), or from the date towards the unit's end (REMAINING). At 10:30, 10 hours of the day
// have passed and 13.5 remain, counted as 13. On Sunday 15:42:17 the week ends at Monday 00:00,
// about 8.3 hours away, which gives 8.
TEST_F(UnitsTest, UnitsElapsedAndRemaining) {
  struct Case {
    uint64_t ms;
    type_t counted;
    type_t enclosing;
    actual_t mode;
    uint64_t expected;
  };
  const uint64_t sunday = utc(2024, 3, 10, 15, 42, 17, 345);
  // Worked values: on 2024-03-02 05:00 the month has run 24 + 5 = 29 of its 744 hours, leaving
  // 715. The week of 1970-01-01 12:00 counts 3 days from Monday 29 December and 84 hours (3.5
  // days) to Monday 5 January. A kMax date, a Wednesday, has 2 days elapsed in its week. A counted
  // unit equal to or coarser than the enclosing one, MILLISECOND as the enclosing unit, mode 2 and
  // a date of 0 all give 0.
  const Case cases[] = {
      // Enclosing units of fixed length.
      {utc(2024, 3, 10, 10, 30), type_t::HOUR, type_t::DAY, actual_t::REMAINING, 13},
      {utc(2024, 3, 10, 10, 30), type_t::HOUR, type_t::DAY, actual_t::ELAPSED, 10},
      {utc(2024, 3, 10, 10, 30), type_t::SECOND, type_t::MINUTE, actual_t::REMAINING, 60},
      {sunday, type_t::DAY, type_t::WEEK, actual_t::ELAPSED, 6},
      {sunday, type_t::HOUR, type_t::WEEK, actual_t::REMAINING, 8},
      {sunday, type_t::MILLISECOND, type_t::SECOND, actual_t::ELAPSED, 345},
      {sunday, type_t::MILLISECOND, type_t::SECOND, actual_t::REMAINING, 655},
      {sunday, type_t::NANOSECOND, type_t::SECOND, actual_t::ELAPSED, 345000000},
      {sunday * 1000000 + 678901, type_t::NANOSECOND, type_t::SECOND, actual_t::ELAPSED, 345678901},
      {sunday * 1000000 + 678901, type_t::NANOSECOND, type_t::SECOND, actual_t::REMAINING, 654321099},
      {sunday, type_t::MINUTE, type_t::HOUR, actual_t::ELAPSED, 42},
      // The week of 1 January 1970 began on Monday 29 December 1969.
      {utc(1970, 1, 1, 12), type_t::DAY, type_t::WEEK, actual_t::ELAPSED, 3},
      {utc(1970, 1, 1, 12), type_t::HOUR, type_t::WEEK, actual_t::REMAINING, 84},
      {kMax, type_t::DAY, type_t::WEEK, actual_t::ELAPSED, 2},
      {kMax, type_t::SECOND, type_t::MINUTE, actual_t::ELAPSED, kMax % 60000 / 1000},
      // Enclosing month.
      {utc(2024, 3, 1, 6), type_t::DAY, type_t::MONTH, actual_t::ELAPSED, 0},  // first morning
      {utc(2024, 3, 1, 13), type_t::DAY, type_t::MONTH, actual_t::ELAPSED, 0},
      {utc(2024, 3, 2, 11), type_t::DAY, type_t::MONTH, actual_t::ELAPSED, 1},
      {utc(2024, 3, 18), type_t::DAY, type_t::MONTH, actual_t::REMAINING, 14},
      {utc(2024, 2, 1, 0, 0, 0, 1), type_t::DAY, type_t::MONTH, actual_t::REMAINING, 29},
      {utc(2024, 3, 18), type_t::WEEK, type_t::MONTH, actual_t::ELAPSED, 2},
      {utc(2024, 3, 18), type_t::WEEK, type_t::MONTH, actual_t::REMAINING, 3},
      {utc(2023, 2, 28, 23), type_t::WEEK, type_t::MONTH, actual_t::REMAINING, 0},
      {utc(2024, 3, 2, 5), type_t::HOUR, type_t::MONTH, actual_t::ELAPSED, 29},
      {utc(2024, 3, 2, 5), type_t::HOUR, type_t::MONTH, actual_t::REMAINING, 715},
      {utc(2024, 3, 1, 0, 0, 1, 500), type_t::MILLISECOND, type_t::MONTH, actual_t::ELAPSED, 1500},
      {utc(2024, 3, 1, 0, 0, 1, 500), type_t::MICROSECOND, type_t::MONTH, actual_t::ELAPSED, 1500000},
      {utc(2024, 3, 1) * 1000 + 1500250, type_t::MICROSECOND, type_t::MONTH, actual_t::ELAPSED, 1500250},
      {utc(2024, 3, 1) * 1000 + 1500250, type_t::MICROSECOND, type_t::MONTH, actual_t::REMAINING,
       31 * kDay * 1000 - 1500250},
      {sunday, type_t::MONTH, type_t::MONTH, actual_t::ELAPSED, 0},
      {sunday, type_t::YEAR, type_t::MONTH, actual_t::ELAPSED, 0},
      // Enclosing year.
      {utc(2024, 1, 20), type_t::MONTH, type_t::YEAR, actual_t::ELAPSED, 0},
      {utc(2024, 12, 20), type_t::MONTH, type_t::YEAR, actual_t::REMAINING, 0},
      {utc(2024, 5, 20), type_t::MONTH, type_t::YEAR, actual_t::REMAINING, 7},
      {utc(2023, 12, 31, 18), type_t::DAY, type_t::YEAR, actual_t::REMAINING, 0},
      {utc(2023, 1, 1, 0, 0, 0, 1), type_t::DAY, type_t::YEAR, actual_t::REMAINING, 364},
      {utc(2024, 1, 1, 0, 0, 0, 1), type_t::DAY, type_t::YEAR, actual_t::REMAINING, 365},
      {utc(2024, 1, 4, 12), type_t::WEEK, type_t::YEAR, actual_t::ELAPSED, 1},
      {utc(2024, 1, 4, 12), type_t::WEEK, type_t::YEAR, actual_t::REMAINING, 51},
      {utc(2024, 12, 31, 23), type_t::WEEK, type_t::YEAR, actual_t::REMAINING, 0},
      {utc(2023, 1, 1, 0, 0, 0, 1), type_t::HOUR, type_t::YEAR, actual_t::REMAINING, 8760},
      {utc(2024, 1, 1, 0, 0, 0, 1), type_t::HOUR, type_t::YEAR, actual_t::REMAINING, 8784},
      {utc(2023, 1, 1, 0, 0, 0, 1), type_t::MINUTE, type_t::YEAR, actual_t::REMAINING, 525600},
      {utc(2024, 1, 1, 0, 0, 0, 1), type_t::SECOND, type_t::YEAR, actual_t::REMAINING, 31622400},
      {utc(2023, 1, 1, 0, 0, 0, 1), type_t::MILLISECOND, type_t::YEAR, actual_t::REMAINING, 31535999998},
      {utc(2023, 1, 1, 0, 0, 0, 1), type_t::MICROSECOND, type_t::YEAR, actual_t::REMAINING,
       31535999998000},
      {utc(2023, 3, 1, 2), type_t::HOUR, type_t::YEAR, actual_t::ELAPSED, 59 * 24 + 2},
      {utc(2024, 12, 31, 23, 59, 59, 999) * 1000000 + 999999, type_t::NANOSECOND, type_t::YEAR,
       actual_t::REMAINING, 0},
      {utc(2024, 12, 31, 23, 59, 59, 999) * 1000000 + 999999, type_t::NANOSECOND, type_t::YEAR,
       actual_t::ELAPSED, 31622399999999999ULL},
      {sunday, type_t::YEAR, type_t::YEAR, actual_t::ELAPSED, 0},
      // A coarser counted unit, an enclosing unit without a length, a bad mode, no date.
      {sunday, type_t::YEAR, type_t::DAY, actual_t::ELAPSED, 0},
      {sunday, type_t::DAY, type_t::DAY, actual_t::ELAPSED, 0},
      {sunday, type_t::NANOSECOND, type_t::MILLISECOND, actual_t::ELAPSED, 0},
      {sunday, type_t::HOUR, type_t::DAY, static_cast<actual_t>(2), 0},
      {0, type_t::HOUR, type_t::DAY, actual_t::ELAPSED, 0},
  };
  // The last nanosecond of 2024 shows the finest case: 366 × 86400 × 1000000000 - 1 ns elapsed in
  // its year, and 0 remaining.
  for (const Case& c : cases) {
    EXPECT_EQ(chrono.actual(c.ms, c.counted, c.enclosing, c.mode), c.expected)
        << c.ms << " counted " << int(c.counted) << " in " << int(c.enclosing)
        << (c.mode == actual_t::ELAPSED ? " elapsed" : " remaining");
  }
}

// Covers 2 years × 12 months × 24 hours, each 1 ms past the hour on day 1. Less than a day has
// passed, so the elapsed count must be exactly 0, and no month leaves more than 31 days remaining.
TEST_F(UnitsTest, ElapsedDaysNeverUnderflowOnTheFirstMorning) {
  // Every hour of the first day of each month of two years counts 0 whole days elapsed.
  for (const int year : {2023, 2024}) {
    for (int month = 1; month <= 12; ++month) {
      for (int hour = 0; hour < 24; ++hour) {
        const uint64_t ms = utc(year, month, 1, hour, 0, 0, 1);
        EXPECT_EQ(chrono.actual(ms, type_t::DAY, type_t::MONTH, actual_t::ELAPSED), 0u) << ms;
        EXPECT_LE(chrono.actual(ms, type_t::DAY, type_t::MONTH, actual_t::REMAINING), 31u) << ms;
      }
    }
  }
}

// abbreviation returns the largest unit whose length fits in the duration, and the duration
// divided by that length. Months count 28 days (2419200000 ms) and years 12 of those (29030400000
// ms), so 5400000 ms is 1.5 hours and 2419199999 ms is still weeks.
TEST_F(UnitsTest, LargestUnitOfADuration) {
  struct Case {
    uint64_t duration;
    type_t unit;
    double value;
  };
  const Case cases[] = {
      {0, type_t::MILLISECOND, 0.0},
      {999, type_t::MILLISECOND, 999.0},
      {1000, type_t::SECOND, 1.0},
      {59999, type_t::SECOND, 59.999},
      {60000, type_t::MINUTE, 1.0},
      {5400000, type_t::HOUR, 1.5},
      {86400000, type_t::DAY, 1.0},
      {604800000, type_t::WEEK, 1.0},
      {2419199999, type_t::WEEK, 2419199999.0 / 604800000},
      {2419200000, type_t::MONTH, 1.0},
      {29030400000, type_t::YEAR, 1.0},
      {31536000000, type_t::YEAR, 31536000000.0 / 29030400000},  // 365 days: 1.0863...
  };
  for (const Case& c : cases) {
    const auto [unit, value] = chrono.abbreviation(c.duration);
    EXPECT_EQ(unit, c.unit) << c.duration;
    EXPECT_DOUBLE_EQ(value, c.value) << c.duration;
  }
  // The same 365 days, checked against its rounded figure.
  EXPECT_NEAR(chrono.abbreviation(31536000000).second, 1.0863, 0.0001);
}

// The storage overloads take the date from the clock (kNow cut to milliseconds) or from the stored
// date. They must match the explicit-date forms for units 1 to 8.
TEST_F(UnitsTest, StorageFormsUseTheClockOrTheStoredDate) {
  const uint64_t now = static_cast<uint64_t>(kNow / 1000000);
  const uint64_t stored = utc(2023, 8, 20, 7, 30);
  chrono.timestamp(stored, type_t::MILLISECOND);
  for (int unit = 1; unit <= 8; ++unit) {
    const auto u = static_cast<type_t>(unit);
    EXPECT_EQ(chrono.begin(u, storage_t::SYSTEM), chrono.begin(now, u)) << unit;
    EXPECT_EQ(chrono.end(u, storage_t::SYSTEM), chrono.end(now, u)) << unit;
    EXPECT_EQ(chrono.begin(u, storage_t::STORED), chrono.begin(stored, u)) << unit;
    EXPECT_EQ(chrono.end(u, storage_t::STORED), chrono.end(stored, u)) << unit;
    EXPECT_EQ(chrono.offset(3, u, offset_t::ADD, storage_t::STORED), chrono.offset(stored, 3, u, offset_t::ADD))
        << unit;
    EXPECT_EQ(chrono.offset(3, u, offset_t::SUB, storage_t::SYSTEM), chrono.offset(now, 3, u, offset_t::SUB))
        << unit;
    EXPECT_EQ(chrono.actual(type_t::MILLISECOND, u, actual_t::ELAPSED, storage_t::STORED),
              chrono.actual(stored, type_t::MILLISECOND, u, actual_t::ELAPSED))
        << unit;
  }
  // The stored 07:30 leaves 16.5 hours of its day, counted as 16.
  EXPECT_EQ(chrono.actual(type_t::HOUR, type_t::DAY, actual_t::REMAINING, storage_t::STORED), 16u);
  // Storage value 3 gives 0 from both begin and offset.
  EXPECT_EQ(chrono.begin(type_t::DAY, static_cast<storage_t>(3)), 0u);
  EXPECT_EQ(chrono.offset(1, type_t::DAY, offset_t::ADD, static_cast<storage_t>(3)), 0u);
}

}  // namespace
}  // namespace brivok
