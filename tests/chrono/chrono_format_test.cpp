// strftime-like formatting: every directive, the edge cases of the engine, the overloads that
// choose date and zone, and dates from anywhere in the 64-bit range.

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "chrono/chrono.hpp"

namespace brivok {
namespace {

using DateTime = Chrono::DateTime;
using zone_t = Chrono::zone_t;
using storage_t = Chrono::storage_t;

constexpr uint64_t monday = 1767603843007;        // 2026-01-05 09:04:03.007 UTC, a Monday
constexpr uint64_t sundayNight = 1735516798250;   // 2024-12-29 23:59:58.250 UTC, a Sunday
constexpr uint64_t newYearsEve = 1735646400000;   // 2024-12-31 12:00 UTC, day 366
constexpr uint64_t noonAndAHalf = 1710073815000;  // 2024-03-10 12:30:15 UTC
constexpr uint64_t halfPastMidnight = 1710030600000;  // 2024-03-10 00:30 UTC
constexpr uint64_t fivePastOne = 1710075900000;   // 2024-03-10 13:05 UTC

class Format : public testing::Test {
 protected:
  DateTime record(uint64_t ms) const {
    DateTime date;
    chrono.makeDate(ms, date);
    return date;
  }
  Framework framework;
  Chrono chrono{&framework};
};

TEST_F(Format, EveryDirective) {
  struct Case {
    uint64_t ms;
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {monday, "%a", "Mon"},
      {monday, "%A", "Monday"},
      {monday, "%b", "Jan"},
      {monday, "%h", "Jan"},
      {monday, "%B", "January"},
      {monday, "%c", "Mon Jan 5 09:04:03 2026"},
      {monday, "%d", "05"},
      {monday, "%e", "5"},
      {monday, "%D", "01/05/26"},
      {monday, "%x", "01/05/26"},
      {monday, "%F", "2026-01-05"},
      {monday, "%G", "2026"},
      {monday, "%Y", "2026"},
      {monday, "%g", "26"},
      {monday, "%y", "26"},
      {monday, "%H", "09"},
      {monday, "%I", "09"},
      {monday, "%j", "005"},
      {monday, "%m", "01"},
      {monday, "%M", "04"},
      {monday, "%o", "+00:00"},
      {monday, "%p", "AM"},
      {monday, "%r", "09:04:03 AM"},
      {monday, "%R", "09:04"},
      {monday, "%s", "007"},
      {monday, "%S", "03"},
      {monday, "%T", "09:04:03"},
      {monday, "%X", "09:04:03"},
      {monday, "%u", "1"},
      {monday, "%U", "01"},
      {monday, "%W", "01"},
      {monday, "%w", "1"},
      {monday, "%z", "+0000"},
      {monday, "%Z", "UTC"},
      {monday, "%m/%d/%Y %H:%M:%S", "01/05/2026 09:04:03"},
      {sundayNight, "%a %A %w %u", "Sun Sunday 0 7"},
      {sundayNight, "%I %p %r %s", "11 PM 11:59:58 PM 250"},
      {sundayNight, "%j %B %b", "364 December Dec"},
      {newYearsEve, "%j", "366"},
      {86400000, "%j %c", "002 Fri Jan 2 00:00:00 1970"},
      // The 12-hour clock runs 00..11: noon and midnight are both 00.
      {noonAndAHalf, "%I %p", "00 PM"},
      {noonAndAHalf, "%r", "00:30:15 PM"},
      {halfPastMidnight, "%I %p", "00 AM"},
      {fivePastOne, "%I %p", "01 PM"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(chrono.format(record(test.ms), test.pattern), test.expected) << test.pattern;
  }
}

TEST_F(Format, PercentSignsAndLiterals) {
  struct Case {
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {"%%Y", "2026"},         // a second % keeps the directive open
      {"100%%", "100"},
      {"%Y%", "2026"},         // a trailing % prints nothing
      {"%", ""},
      {"%%%", ""},
      {"%Q", "Q"},             // not a directive: the letter alone
      {"%5%d", "505"},
      {"Y-%Y", "Y-2026"},
      {"Year Y", "Year Y"},    // directive letters without % are literals
      {"%n%t%E", "ntE"},
      {"\xC3\xA9 %Y \xE2\x82\xAC", "\xC3\xA9 2026 \xE2\x82\xAC"},
      {"%\xC3\xA9", "\xC3\xA9"},
      {"%s %s %s %n %p", "007 007 007 n AM"},  // printf conversions are plain text here
      {"", ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(chrono.format(record(monday), test.pattern), test.expected) << test.pattern;
  }
  const std::string withNul("%Y\0%m", 5);
  EXPECT_EQ(chrono.format(record(monday), withNul), std::string("2026\0" "01", 7));
}

TEST_F(Format, OffsetsPrintWholeMinutesByIntegerArithmetic) {
  struct Case {
    int offset;
    const char* z;
    const char* o;
  };
  const Case cases[] = {
      {0, "+0000", "+00:00"},
      {-12600, "-0330", "-03:30"},
      {19800, "+0530", "+05:30"},
      {20700, "+0545", "+05:45"},
      {3601, "+0100", "+01:00"},
      {-59, "-0000", "-00:00"},
      // Offsets off the quarter hours, where (h - hours) * 60 in floating point loses a minute.
      {3660, "+0101", "+01:01"},
      {4560, "+0116", "+01:16"},
      {-7260, "-0201", "-02:01"},
      {360000, "+10000", "+100:00"},
      {std::numeric_limits<int32_t>::min(), "-59652314", "-596523:14"},
  };
  DateTime date = record(monday);
  for (const Case& test : cases) {
    date.offset = test.offset;
    EXPECT_EQ(chrono.format(date, "%z"), test.z) << test.offset;
    EXPECT_EQ(chrono.format(date, "%o"), test.o) << test.offset;
  }
}

TEST_F(Format, ZoneDirectivePrintsTheCodeOrTheOffset) {
  DateTime date = record(monday);
  date.offset = 10800;
  EXPECT_EQ(chrono.format(date, "%Z"), "UTC+3");
  date.zone = 80;
  EXPECT_EQ(chrono.format(date, "%Z"), "MSK");
  date.zone = 86;
  EXPECT_EQ(chrono.format(date, "%Z"), "UTC");
  date.zone = 146;
  EXPECT_EQ(chrono.format(date, "%Z"), "PhST");
}

// Records made by hand may hold what no date gives; the engine prints around it.
TEST_F(Format, HandMadeRecordsOutOfRangeNeverThrow) {
  DateTime date = record(monday);
  date.year = 5;
  EXPECT_EQ(chrono.format(date, "%y|%g|%D|%x|%Y"), "||01/05/|01/05/|5");
  date.year = 0;
  EXPECT_EQ(chrono.format(date, "%y %Y"), " 0");
  date.year = 12345;
  EXPECT_EQ(chrono.format(date, "%y"), "345");
  date = record(monday);
  date.weekday = 0;
  date.month = 13;
  EXPECT_EQ(chrono.format(date, "[%a|%A|%b|%B|%w|%u]"), "[||||0|0]");
  EXPECT_EQ(chrono.format(date, "%c"), "  5 09:04:03 2026");
  date = record(monday);
  date.h12 = 1;  // flag set on a morning hour: the hour is not taken below zero
  EXPECT_EQ(chrono.format(date, "%I %p"), "09 PM");
  date.h12 = 0;
  date.hour = 15;  // flag clear on an afternoon hour: printed as it stands
  EXPECT_EQ(chrono.format(date, "%I"), "15");
  date.milliseconds = 4000000000u;
  date.yday = 65535;
  EXPECT_EQ(chrono.format(date, "%s %j"), "4000000000 65536");
}

TEST_F(Format, DatesInMillisecondsWithAGivenOffsetZoneOrZoneText) {
  struct Case {
    const char* name;
    std::string printed;
    const char* expected;
  };
  const Case cases[] = {
      {"offset", chrono.format(monday, 10800, "%F %T %Z %z"), "2026-01-05 12:04:03 UTC+3 +0300"},
      {"negative offset", chrono.format(monday, -34200, "%T %o %Z"), "23:34:03 -09:30 UTC-9:30"},
      {"zero offset", chrono.format(monday, 0, "%T %Z"), "09:04:03 UTC"},
      {"zone", chrono.format(monday, zone_t::UTC, "%T %Z"), "09:04:03 UTC"},
      {"zone EST", chrono.format(monday, static_cast<zone_t>(64), "%T %Z %z"), "04:04:03 EST -0500"},
      {"zone Nepal", chrono.format(monday, static_cast<zone_t>(13), "%R %Z %o"), "14:49 NPT +05:45"},
      {"zone own", chrono.format(monday, zone_t::OWN, "%T %Z"), "09:04:03 UTC"},
      {"zone text", chrono.format(monday, std::string("GMT-05:30"), "%R %Z %o"), "03:34 GMT -05:30"},
      {"offset text", chrono.format(monday, std::string("+0530"), "%R %Z"), "14:34 UTC+5:30"},
      {"unknown text", chrono.format(monday, std::string("Mars"), "%R %Z"), "09:04 UTC"},
      {"empty text", chrono.format(monday, std::string(), "%R"), "09:04"},
      // Offsets above 596 hours: offset * 1000 needs 64 bits.
      {"2000 hours", chrono.format(monday, 2000 * 3600, "%F %T"), "2026-03-29 17:04:03"},
      {"-2000 hours", chrono.format(monday, -2000 * 3600, "%F %T"), "2025-10-14 01:04:03"},
      {"largest offset", chrono.format(monday, std::numeric_limits<int32_t>::max(), "%F %T"),
       "2094-01-23 12:18:10"},
      {"no date", chrono.format(0, 10800, "%F"), ""},
      {"no date, zone", chrono.format(0, zone_t::UTC, "%F"), ""},
      {"no date, text", chrono.format(0, std::string("EST"), "%F"), ""},
      {"no pattern", chrono.format(monday, 10800, ""), ""},
      {"no pattern, zone", chrono.format(monday, zone_t::UTC, ""), ""},
  };
  for (const Case& test : cases) EXPECT_EQ(test.printed, test.expected) << test.name;
}

// A local time before 1970 is no date: the record falls back to the empty date.
TEST_F(Format, ALocalTimeBefore1970PrintsTheEmptyDate) {
  EXPECT_EQ(chrono.format(3600000, -7200, "%F %T %z"), "1970-01-01 00:00:00 +0000");
}

// A year of at least two digits, no exception, no empty result: for every 64-bit date in the
// system offset and in extreme offsets (container dates are outside input).
TEST_F(Format, AnySixtyFourBitDateFormatsWithoutThrowing) {
  const std::string all = "%a %A %b %B %c %d %D %e %F %g %G %h %H %I %j %m %M %o %p %r %R %s "
                          "%S %T %u %U %w %W %x %X %y %Y %z %Z";
  std::mt19937_64 random(20260105);
  std::vector<uint64_t> dates = {1, 999, 86399999, Chrono::lastDate, Chrono::lastDate + 1,
                                 uint64_t{1} << 63, std::numeric_limits<uint64_t>::max(),
                                 std::numeric_limits<uint64_t>::max() - 1};
  for (int i = 0; i < 2000; ++i) dates.push_back(random());
  for (int i = 0; i < 2000; ++i) dates.push_back(random() % (Chrono::lastDate + 2));
  const int offsets[] = {0, 1, -1, 10800, -43200, std::numeric_limits<int32_t>::max(),
                         std::numeric_limits<int32_t>::min()};
  for (const uint64_t ms : dates) {
    for (const int offset : offsets) {
      std::string printed;
      ASSERT_NO_THROW(printed = chrono.format(ms, offset, all)) << ms << " " << offset;
      ASSERT_FALSE(printed.empty()) << ms << " " << offset;
      DateTime date = record(ms);
      ASSERT_GE(date.year, 1970) << ms;
      ASSERT_GE(date.month, 1) << ms;
      ASSERT_LE(date.month, 12) << ms;
      ASSERT_GE(date.weekday, 1) << ms;
      ASSERT_LE(date.weekday, 7) << ms;
    }
    ASSERT_FALSE(chrono.format(ms, "%c").empty()) << ms;
  }
  EXPECT_EQ(chrono.format(std::numeric_limits<uint64_t>::max(), 0, "%F %T.%s"),
            "65535-12-31 23:59:59.999");
}

// The UTC fields of a date agree with the C library for dates from 1970 to 9999.
TEST_F(Format, FieldsAgreeWithTheCLibrary) {
  std::mt19937_64 random(1970);
  constexpr uint64_t year10000 = 253402300800000;  // 10000-01-01 00:00 UTC
  for (int i = 0; i < 20000; ++i) {
    const uint64_t ms = 86400000 + random() % (year10000 - 86400000);
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm parts {};
    ASSERT_NE(gmtime_r(&seconds, &parts), nullptr);
    char expected[64];
    // Fixed format chosen here: the reference side of the comparison only.
    const size_t length = strftime(expected, sizeof(expected), "%Y-%m-%d %H:%M:%S %a %b %j %u", &parts);
    ASSERT_GT(length, 0u);
    char millis[8];
    std::snprintf(millis, sizeof(millis), "%03u", static_cast<unsigned>(ms % 1000));
    EXPECT_EQ(chrono.format(ms, 0, "%Y-%m-%d %H:%M:%S %a %b %j %u %s"),
              std::string(expected) + " " + millis)
        << ms;
  }
}

TEST_F(Format, StorageFormsChooseTheStoredDateOrNow) {
  chrono.setClock([] { return static_cast<int64_t>(monday) * 1000000; });
  chrono.clear();
  struct Case {
    const char* name;
    std::string printed;
    const char* expected;
  };
  const Case cases[] = {
      {"stored, offset", chrono.format(3600, "%T %Z", storage_t::STORED), "10:04:03 UTC+1"},
      {"system, offset", chrono.format(-3600, "%T %Z", storage_t::SYSTEM), "08:04:03 UTC-1"},
      {"stored, zone", chrono.format(static_cast<zone_t>(80), "%T %Z", storage_t::STORED),
       "12:04:03 MSK"},
      {"system, zone text", chrono.format(std::string("EST+1"), "%T %Z %z", storage_t::SYSTEM),
       "05:04:03 EST -0400"},
      {"bad storage", chrono.format("%T", static_cast<storage_t>(3)), ""},
      {"bad storage, offset", chrono.format(60, "%T", static_cast<storage_t>(0)), ""},
      {"bad storage, zone", chrono.format(zone_t::UTC, "%T", static_cast<storage_t>(9)), ""},
      {"bad storage, text", chrono.format(std::string("EST"), "%T", static_cast<storage_t>(3)), ""},
      {"empty pattern", chrono.format(std::string(), storage_t::SYSTEM), ""},
  };
  for (const Case& test : cases) EXPECT_EQ(test.printed, test.expected) << test.name;

  // A zone set on the stored date is printed with its own offset, counted once more.
  chrono.setTimeZone(static_cast<zone_t>(80));
  EXPECT_EQ(chrono.format(7200, "%T %Z", storage_t::STORED), "14:04:03 MSK");
}

// Without a zone argument the stored date is recomputed before it is printed, even at offset 0,
// so a field set by hand gives way to the date; the forms with an offset print the fields as
// they stand when that offset is 0.
TEST_F(Format, StoredFormRecomputesFieldsSetByHand) {
  chrono.setClock([] { return static_cast<int64_t>(monday) * 1000000; });
  chrono.clear();
  chrono.setTimeZone(zone_t::UTC);  // zone 86, offset 0: the system's offset plays no part
  chrono.set(uint8_t{5}, Chrono::unit_t::WEEKDAY);  // a Friday by hand on a Monday
  EXPECT_EQ(chrono.format("%a %F %Z", storage_t::STORED), "Mon 2026-01-05 UTC");
  EXPECT_EQ(chrono.format(0, "%a %F", storage_t::STORED), "Fri 2026-01-05");
  EXPECT_EQ(chrono.format(zone_t::UTC, "%a", storage_t::STORED), "Fri");
  EXPECT_EQ(chrono.format(3600, "%a %H", storage_t::STORED), "Mon 10");
}

// The system offset comes from TZ; each case runs in a child process so that the C library's
// zone of this process stays as it was.
TEST(FormatSystemZone, LocalTimeFollowsTz) {
  struct Case {
    const char* tz;
    const char* stored;  // format(pattern, STORED) of a freshly cleared date
    const char* system;  // format(pattern, SYSTEM)
    const char* ms;      // format(ms, pattern)
  };
  const Case cases[] = {
      {"UTC0", "01/05/2026 09:04:03 +0000 UTC", "01/05/2026 09:04:03 +0000 UTC",
       "01/05/2026 09:04:03 +0000 UTC"},
      {"UTC-3", "01/05/2026 12:04:03 +0300 UTC+3", "01/05/2026 12:04:03 +0300 UTC+3",
       "01/05/2026 12:04:03 +0300 UTC+3"},
      {"EST5EDT,M3.2.0,M11.1.0", "01/05/2026 04:04:03 -0500 UTC-5",
       "01/05/2026 04:04:03 -0500 UTC-5", "01/05/2026 04:04:03 -0500 UTC-5"},
  };
  for (const Case& test : cases) {
    EXPECT_EXIT(
        {
          setenv("TZ", test.tz, 1);
          Framework framework;
          Chrono chrono(&framework);
          chrono.setClock([] { return static_cast<int64_t>(monday) * 1000000; });
          chrono.clear();
          const char* pattern = "%m/%d/%Y %H:%M:%S %z %Z";
          const bool ok = chrono.format(pattern, storage_t::STORED) == test.stored &&
                          chrono.format(pattern, storage_t::SYSTEM) == test.system &&
                          chrono.format(monday, pattern) == test.ms;
          std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << test.tz;
  }
}

// In summer a TZ with daylight saving still gives the standard offset.
TEST(FormatSystemZone, DaylightSavingIsNotApplied) {
  EXPECT_EXIT(
      {
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        Framework framework;
        Chrono chrono(&framework);
        std::exit(chrono.format(uint64_t{1718452800000}, "%H %z") == "07 -0500" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A stored date with a zone but offset 0 keeps offset 0; without a zone the system's is used.
TEST(FormatSystemZone, StoredZoneWithoutOffsetIsNotMovedToTheSystemOffset) {
  EXPECT_EXIT(
      {
        setenv("TZ", "UTC-3", 1);
        Framework framework;
        Chrono chrono(&framework);
        chrono.setClock([] { return static_cast<int64_t>(monday) * 1000000; });
        chrono.clear();
        const bool system = chrono.format("%H %Z", storage_t::STORED) == "12 UTC+3";
        chrono.setTimeZone(zone_t::UTC);
        const bool utc = chrono.format("%H %Z", storage_t::STORED) == "09 UTC";
        std::exit(system && utc ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brivok
