// Reading dates from text by a %-pattern: one directive at a time, the zone, the defaults of
// the time of day, the year moved back, the stored date, and texts that hold no date at all.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "calendar_fixtures.hpp"
#include "chrono/chrono.hpp"

namespace brivok {
namespace {

using testing::fixedClock;
using testing::utc;
using DateTime = Chrono::DateTime;
using format_t = Chrono::format_t;
using storage_t = Chrono::storage_t;
using type_t = Chrono::type_t;
using unit_t = Chrono::unit_t;
using zone_t = Chrono::zone_t;

constexpr size_t kNoMatch = std::string::npos;

// The injected clock: 2026-03-15 12:34:56.789 UTC, a Sunday.
const uint64_t kNowMs = utc(2026, 3, 15, 12, 34, 56, 789);
const int64_t kNow = static_cast<int64_t>(kNowMs) * 1000000;

// The system offset follows TZ on every call; each test sets the zone it needs and the
// previous one comes back afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld = old != nullptr;
    if (hadOld) previous = old;
    setenv("TZ", zone, 1);
  }
  ~ScopedTz() {
    if (hadOld) {
      setenv("TZ", previous.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  bool hadOld = false;
  std::string previous;
};

class Parse : public ::testing::Test {
 protected:
  Parse() { chrono.setClock(fixedClock(kNow)); }
  Framework framework;
  Chrono chrono{&framework};
};

// "UTC-3" is three hours east of UTC (POSIX writes the sign the other way round).
constexpr const char* kEast3 = "UTC-3";
constexpr const char* kWest5 = "UTC+5";
constexpr const char* kUtc = "UTC0";

TEST_F(Parse, SystemDates) {
  struct Case {
    const char* tz;
    const char* text;
    const char* pattern;
    uint64_t expected;
  };
  const Case cases[] = {
      // Local time: seconds and milliseconds drop to 0 once the hour is given.
      {kEast3, "2026-03-15 14:30", "%Y-%m-%d %H:%M", utc(2026, 3, 15, 11, 30)},
      {kEast3, "2026-03-15T14:30:07", "%FT%T", utc(2026, 3, 15, 11, 30, 7)},
      // Literal text plays no part; what is not given keeps now's UTC fields, read as local.
      {kEast3, "15.03.2026", "%d.%m.%Y", utc(2026, 3, 15, 9, 34, 56, 789)},
      {kEast3, "15.03.2026", "%d/%m/%Y", utc(2026, 3, 15, 9, 34, 56, 789)},
      {kEast3, "Date: 15.03.2026", "%d.%m.%Y", utc(2026, 3, 15, 9, 34, 56, 789)},
      {kEast3, "25", "%y", utc(2025, 3, 15, 9, 34, 56, 789)},
      {kEast3, "02/01/26", "%D", utc(2026, 2, 1, 9, 34, 56, 789)},
      // The 12-hour clock: %p acts on the hour read before it.
      {kEast3, "12:30 AM", "%I:%M %p", utc(2026, 3, 14, 21, 30)},
      {kEast3, "12:30 PM", "%I:%M %p", utc(2026, 3, 15, 9, 30)},
      {kEast3, "01:05 pm", "%I:%M %p", utc(2026, 3, 15, 10, 5)},
      {kEast3, "PM 01:05", "%p %I:%M", utc(2026, 3, 14, 22, 5)},
      {kEast3, "01:05:09 PM", "%r", utc(2026, 3, 15, 10, 5, 9)},
      // No year: a date after now is last year's, to the minute.
      {kEast3, "Dec 25 10:00", "%b %d %H:%M", utc(2025, 12, 25, 7, 0)},
      {kEast3, "Mar 01 10:00", "%b %d %H:%M", utc(2026, 3, 1, 7, 0)},
      {kEast3, "December 25 10:00", "%B %d %H:%M", utc(2025, 12, 25, 7, 0)},
      {kUtc, "12:34", "%H:%M", utc(2026, 3, 15, 12, 34)},
      {kUtc, "12:35", "%H:%M", utc(2025, 3, 15, 12, 35)},
      {kUtc, "12:34:57", "%T", utc(2026, 3, 15, 12, 34, 57)},  // the same minute as now
      {kUtc, "2026 12:35", "%Y %H:%M", utc(2026, 3, 15, 12, 35)},
      // Offsets in the text replace the system's.
      {kWest5, "10:00 MSK", "%H:%M %Z", utc(2026, 3, 15, 7, 0)},
      {kWest5, "10:00 +0530", "%H:%M %z", utc(2026, 3, 15, 4, 30)},
      {kWest5, "10:00 +05:30", "%H:%M %o", utc(2026, 3, 15, 4, 30)},
      {kWest5, "10:00 -0330", "%H:%M %z", utc(2025, 3, 15, 13, 30)},  // after now: last year
      {kWest5, "10:00 +5", "%H:%M %z", utc(2026, 3, 15, 5, 0)},
      {kWest5, "10:00 +530", "%H:%M %z", utc(2026, 2, 21, 8, 0)},  // 530 hours
      {kWest5, "10:00 MSK+0100", "%H:%M %Z%z", utc(2026, 3, 15, 6, 0)},
      {kUtc, "Mon Jan  5 09:04:03 2026", "%c", utc(2026, 1, 5, 9, 4, 3)},
      {kUtc, "2026 day 060", "%Y %j", utc(2026, 3, 15, 12, 34, 56, 789)},  // yday is not read back
      {kUtc, "09:04:03.250", "%T.%s", utc(2026, 3, 15, 9, 4, 3, 250)},
      {kUtc, "59 seconds", "%S", utc(2026, 3, 15, 12, 34, 59)},
      // '%Q' is no directive; a directive that finds nothing ends the walk with what was read.
      {kEast3, "2025 07", "%Y %Q %m", utc(2025, 7, 15, 9, 34, 56, 789)},
      {kEast3, "2025 x", "%Y %d %m", utc(2025, 3, 15, 9, 34, 56, 789)},
      {kEast3, "2026-03-15", "%Y-%m-%d %H:%M", utc(2026, 3, 15, 9, 34, 56, 789)},
      {kEast3, "2025 JAN", "%Y %b", utc(2025, 3, 15, 9, 34, 56, 789)},
      {kEast3, "JAN Feb 2025", "%b %Y", utc(2025, 2, 15, 9, 34, 56, 789)},
      // No directive at all: now's UTC fields read as local time.
      {kEast3, "anything", "no directives", utc(2026, 3, 15, 9, 34, 56, 789)},
      {kWest5, "anything", "no directives", utc(2025, 3, 15, 17, 34, 56, 789)},
  };
  for (const Case& c : cases) {
    ScopedTz zone(c.tz);
    EXPECT_EQ(chrono.parse(c.text, c.pattern, storage_t::SYSTEM), c.expected)
        << c.tz << " '" << c.text << "' by '" << c.pattern << "'";
  }
}

// A text in which the pattern's first directive finds nothing holds no date: the result is 0,
// never a date near now, and the stored date is left exactly as it was.
TEST_F(Parse, NoDateInTheTextGivesZero) {
  ScopedTz zone(kEast3);
  struct Case {
    const char* text;
    const char* pattern;
  };
  const Case cases[] = {
      {"no year here", "%Y"},
      {"JAN", "%b"},  // the month pattern wants a capital and two small letters
      {"hello", "%H:%M"},
      {"25:61", "%F"},
      {"\xff\xfe 2026", "%Y"},            // not UTF-8
      {"99999999999999999999999", "%s"},   // beyond 64 bits
      {"123456789012345678901234567890", "%W"},
      {"2026", "literal %Q then %b %Y"},   // %Q is no directive; %b is the first
  };
  chrono.setClock(fixedClock(kNow + 123456));
  chrono.clear();
  for (const Case& c : cases) {
    const uint64_t nanoseconds = chrono.timestamp(type_t::NANOSECOND, storage_t::STORED);
    const std::string before = chrono.format("%F %T.%s %z %Z", storage_t::STORED);
    EXPECT_EQ(chrono.parse(c.text, c.pattern, storage_t::SYSTEM), 0u) << c.text << " by " << c.pattern;
    EXPECT_EQ(chrono.parse(c.text, c.pattern, storage_t::STORED), 0u) << c.text << " by " << c.pattern;
    EXPECT_EQ(chrono.timestamp(type_t::NANOSECOND, storage_t::STORED), nanoseconds) << c.text;
    EXPECT_EQ(chrono.format("%F %T.%s %z %Z", storage_t::STORED), before) << c.text;
  }
  // Once the first directive has matched, a later one that finds nothing only ends the walk;
  // a word that names no zone still fits %Z.
  EXPECT_EQ(chrono.parse("12.03 x", "%d.%m %Y", storage_t::SYSTEM), utc(2026, 3, 12, 9, 34, 56, 789));
  EXPECT_NE(chrono.parse("x", "%Z %Y", storage_t::SYSTEM), 0u);
}

TEST_F(Parse, EmptyInputsAndUnknownStorage) {
  EXPECT_EQ(chrono.parse("", "%Y", storage_t::SYSTEM), 0u);
  EXPECT_EQ(chrono.parse("2026", "", storage_t::SYSTEM), 0u);
  EXPECT_EQ(chrono.parse("2026", "%Y", static_cast<storage_t>(3)), 0u);
  EXPECT_EQ(chrono.parse("2026", "%Y", static_cast<storage_t>(0)), 0u);
  EXPECT_EQ(chrono.strip("2026", "%Y", "%F", static_cast<storage_t>(3)), "");
  EXPECT_EQ(chrono.strip("", "%Y", "%F", storage_t::SYSTEM), "");
  EXPECT_EQ(chrono.strip("none", "%Y", "%F", storage_t::SYSTEM), "");
}

// The offset rule of %z and %o: four digits are hhmm, one to three are hours, and a zone read
// before keeps its offset to adjust.
TEST_F(Parse, OffsetDirective) {
  struct Case {
    const char* text;
    uint8_t zone;
    int32_t offsetBefore;
    int32_t expected;
  };
  const Case cases[] = {
      {"+0530", 0, 999, 19800},
      {"+05:30", 0, 0, 19800},
      {"+5", 0, 0, 18000},
      {"-0330", 0, 0, -12600},
      {"-03:30", 0, 0, -12600},
      {"+530", 0, 0, 530 * 3600},
      {"+999", 0, 0, 999 * 3600},
      {"UTC+0100", 0, 0, 3600},
      {"+0100", 80, 10800, 14400},  // after %Z read MSK
      {"-1", 80, 10800, 7200},
  };
  for (const Case& c : cases) {
    DateTime date;
    date.zone = c.zone;
    date.offset = c.offsetBefore;
    EXPECT_NE(chrono.prepare(date, c.text, format_t::OFFSET, 0), kNoMatch) << c.text;
    EXPECT_EQ(date.offset, c.expected) << c.text;
  }
}

// Many offsets in one pattern add up; the sum stays within what the record can hold and the
// walk still ends normally.
TEST_F(Parse, OffsetsAddUpWithinBounds) {
  // After a zone name each offset adjusts the one before, so the offsets add up.
  std::string text = "MSK ";
  std::string pattern = "%Z";
  for (int i = 0; i < 1000; ++i) {
    text += "+999 ";
    pattern += "%z";
  }
  DateTime date;
  size_t position = chrono.prepare(date, text, format_t::ZONE, 0);
  for (int i = 0; i < 1000; ++i) position = chrono.prepare(date, text, format_t::OFFSET, position);
  EXPECT_EQ(position, text.size() - 1);
  EXPECT_EQ(date.offset, std::numeric_limits<int32_t>::max());
  ScopedTz zone(kUtc);
  EXPECT_EQ(chrono.parse(text, pattern, storage_t::SYSTEM), 0u);  // 68 years before now
  chrono.parse(text, pattern, storage_t::STORED);
  EXPECT_EQ(chrono.get<int32_t>(unit_t::OFFSET, storage_t::STORED), std::numeric_limits<int32_t>::max());
  // The same downwards.
  for (char& c : text) {
    if (c == '+') c = '-';
  }
  // 68 years after now, and no year given: moved one year back.
  EXPECT_EQ(chrono.parse(text, pattern, storage_t::SYSTEM),
            utc(2025, 3, 15, 12, 34, 56, 789) + uint64_t{2147483647} * 1000);
  chrono.parse(text, pattern, storage_t::STORED);
  EXPECT_EQ(chrono.get<int32_t>(unit_t::OFFSET, storage_t::STORED), -std::numeric_limits<int32_t>::max());
}

// prepare alone: where the match may begin, what each kind stores, and when it gives up.
TEST_F(Parse, PrepareOneDirective) {
  struct Case {
    const char* text;
    format_t kind;
    size_t position;
    size_t expected;
    unit_t unit;     // the field to look at after a match
    int64_t value;   // its value
  };
  const Case cases[] = {
      {"ab 2026", format_t::YEAR, 0, 7, unit_t::YEAR, 2026},
      {"2026 1999", format_t::YEAR, 1, 9, unit_t::YEAR, 1999},  // the match may begin later
      {"7", format_t::YEAR_SHORT, 0, 1, unit_t::YEAR, 2007},
      {"060", format_t::YDAY, 0, 3, unit_t::YDAY, 59},
      {"000", format_t::YDAY, 0, 3, unit_t::YDAY, 65535},  // day 0 wraps in 16 bits
      {"0", format_t::WEEKDAY_SUNDAY, 0, 1, unit_t::WEEKDAY, 7},
      {"9", format_t::WEEKDAY, 0, 1, unit_t::WEEKDAY, 9},  // stored without a range test
      {"Friday", format_t::WEEKDAY_LONG, 0, 6, unit_t::WEEKDAY, 5},
      {"Fri", format_t::WEEKDAY_LONG, 0, 3, unit_t::WEEKDAY, 2},  // not a long name: unchanged
      {"Foo", format_t::MONTH_SHORT, 0, 3, unit_t::MONTH, 1},     // moves past, month unchanged
      {"x Sep", format_t::MONTH_SHORT, 0, 5, unit_t::MONTH, 9},
      {"1234", format_t::MILLISECONDS, 0, 4, unit_t::MILLISECONDS, 1234},
      {"18446744073709551615", format_t::MILLISECONDS, 0, 20, unit_t::MILLISECONDS, 4294967295},
      {"18446744073709551616", format_t::MILLISECONDS, 0, kNoMatch, unit_t::MILLISECONDS, 0},
      {"300", format_t::WEEK, 0, 3, unit_t::WEEK, 44},  // 300 truncated to 8 bits
      {"123", format_t::HOUR, 0, 2, unit_t::HOUR, 12},
      {"7:5", format_t::TIME_SHORT, 0, 3, unit_t::MINUTES, 5},
      {"12/31/99", format_t::DATE_SHORT, 0, 8, unit_t::YEAR, 2099},
      {"2024-2-9", format_t::DATE, 0, 8, unit_t::DAY, 9},
      {"Sun Mar  1 01:02:03 2026", format_t::DATETIME, 0, 24, unit_t::WEEKDAY, 7},
      {"est", format_t::ZONE, 0, 3, unit_t::OFFSET, -18000},
      {"2026", format_t::YEAR, 4, kNoMatch, unit_t::YEAR, 1970},   // position at the end
      {"2026", format_t::YEAR, 99, kNoMatch, unit_t::YEAR, 1970},  // and past it
      {"", format_t::YEAR, 0, kNoMatch, unit_t::YEAR, 1970},
      {"2026", static_cast<format_t>(0), 0, kNoMatch, unit_t::YEAR, 1970},
      {"2026", static_cast<format_t>(99), 0, kNoMatch, unit_t::YEAR, 1970},
      {"EST+1", format_t::ZONE_TEXT, 0, kNoMatch, unit_t::OFFSET, 0},
      {"ab\xff 2026", format_t::YEAR, 0, kNoMatch, unit_t::YEAR, 1970},
  };
  for (const Case& c : cases) {
    DateTime date;
    EXPECT_EQ(chrono.prepare(date, c.text, c.kind, c.position), c.expected) << c.text;
    int64_t value = 0;
    switch (c.unit) {
      case unit_t::YEAR: value = date.year; break;
      case unit_t::YDAY: value = date.yday; break;
      case unit_t::WEEKDAY: value = date.weekday; break;
      case unit_t::MONTH: value = date.month; break;
      case unit_t::MILLISECONDS: value = date.milliseconds; break;
      case unit_t::WEEK: value = date.week; break;
      case unit_t::HOUR: value = date.hour; break;
      case unit_t::MINUTES: value = date.minutes; break;
      case unit_t::DAY: value = date.day; break;
      case unit_t::OFFSET: value = date.offset; break;
      default: break;
    }
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST_F(Parse, MeridiemRule) {
  struct Case {
    uint8_t hour;
    const char* word;
    uint8_t expected;
    uint8_t h12;
  };
  const Case cases[] = {
      {12, "AM", 0, 0}, {12, "PM", 12, 1}, {1, "pm", 13, 1}, {11, "Pm", 23, 1},
      {13, "PM", 13, 1}, {0, "am", 0, 0}, {5, "xx", 5, 0},
  };
  for (const Case& c : cases) {
    DateTime date;
    date.hour = c.hour;
    EXPECT_EQ(chrono.prepare(date, c.word, format_t::AMPM, 0), 2u);
    EXPECT_EQ(date.hour, c.expected) << int(c.hour) << c.word;
    EXPECT_EQ(date.h12, c.h12) << int(c.hour) << c.word;
  }
}

TEST_F(Parse, StoredDateHoldsTheResult) {
  struct Case {
    const char* tz;
    const char* text;
    const char* pattern;
    uint64_t expected;
    const char* printed;  // format("%F %T %z %Z", STORED) afterwards
    int64_t weekday;      // the stored weekday afterwards
  };
  const Case cases[] = {
      // Offset 0: the fields as read; the weekday the text did not give is not recomputed.
      {kUtc, "2026-01-05 14:30", "%Y-%m-%d %H:%M", utc(2026, 1, 5, 14, 30),
       "2026-01-05 14:30:00 +0000 UTC", 7},
      // Any other offset: the stored fields are the UTC fields of the result.
      {kEast3, "2026-01-05 14:30", "%Y-%m-%d %H:%M", utc(2026, 1, 5, 11, 30),
       "2026-01-05 14:30:00 +0300 UTC", 1},
      {kWest5, "10:00 MSK", "%H:%M %Z", utc(2026, 3, 15, 7, 0), "2026-03-15 10:00:00 +0300 MSK", 7},
      // Only %z: the zone the stored date had before (0 after clear), printed as its offset.
      {kWest5, "10:00 +0200", "%H:%M %z", utc(2026, 3, 15, 8, 0),
       "2026-03-15 10:00:00 +0200 UTC+2", 7},
      {kEast3, "Dec 25 10:00", "%b %d %H:%M", utc(2025, 12, 25, 7, 0),
       "2025-12-25 10:00:00 +0300 UTC", 4},
      {kUtc, "Dec 25 10:00", "%b %d %H:%M", utc(2025, 12, 25, 10, 0),
       "2025-12-25 10:00:00 +0000 UTC", 4},
  };
  for (const Case& c : cases) {
    ScopedTz zone(c.tz);
    chrono.clear();
    EXPECT_EQ(chrono.parse(c.text, c.pattern, storage_t::STORED), c.expected) << c.tz << " " << c.text;
    EXPECT_EQ(chrono.format("%F %T %z %Z", storage_t::STORED), c.printed) << c.tz << " " << c.text;
    EXPECT_EQ(chrono.get<int64_t>(unit_t::WEEKDAY, storage_t::STORED), c.weekday) << c.text;
  }
}

TEST_F(Parse, StripPrintsAgain) {
  {
    ScopedTz zone(kEast3);
    EXPECT_EQ(chrono.strip("15.03.2026 10:00", "%d.%m.%Y %H:%M", "%F %T", storage_t::SYSTEM),
              "2026-03-15 10:00:00");
    EXPECT_EQ(chrono.strip("10:00 +0200", "%H:%M %z", "%H:%M %z", storage_t::SYSTEM), "11:00 +0300");
  }
  // STORED prints in the offset of the text, and leaves the stored date alone.
  ScopedTz zone(kWest5);
  chrono.clear();
  const std::string before = chrono.format("%F %T %z %Z", storage_t::STORED);
  EXPECT_EQ(chrono.strip("10:00 +0200", "%H:%M %z", "%H:%M %z", storage_t::STORED), "10:00 +0200");
  EXPECT_EQ(chrono.strip("10:00", "%H:%M", "%H:%M %z", storage_t::STORED), "10:00 -0500");
  EXPECT_EQ(chrono.format("%F %T %z %Z", storage_t::STORED), before);
}

// Random and malformed texts and patterns: every call returns, results stay in range, nothing
// is read past a text (the sanitizer build checks that).
TEST_F(Parse, GarbageIsHarmless) {
  std::mt19937 random(20260315);
  const std::string alphabet =
      "0123456789:/-+., \tAPMapmJanFebDecMonSunESTutcZ%\n\x7f\x80\xbf\xc3\xa9\xe2\x82\xac\xff";
  const std::string letters = "ABDFGHIMRSTUWXYZabcdeghjmoprsuwxyzQq%. -:";
  const auto randomText = [&](size_t longest, const std::string& from) {
    std::string text(random() % (longest + 1), '\0');
    for (char& c : text) c = from[random() % from.size()];
    if (random() % 8 == 0 && !text.empty()) text[random() % text.size()] = '\0';
    return text;
  };
  ScopedTz zone(kEast3);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = randomText(40, alphabet);
    std::string pattern;
    for (size_t n = random() % 8; n > 0; --n) {
      pattern += '%';
      pattern += letters[random() % letters.size()];
    }
    chrono.parse(text, pattern, storage_t::SYSTEM);
    chrono.parse(text, pattern, storage_t::STORED);
    chrono.strip(text, pattern, "%c %z %Z", storage_t::STORED);
    DateTime date;
    const auto kind = static_cast<format_t>(random() % 30);
    const size_t position = text.empty() ? 0 : random() % (text.size() + 2);
    const size_t next = chrono.prepare(date, text, kind, position);
    if (next != kNoMatch) {
      EXPECT_GT(next, position) << round;
      EXPECT_LE(next, text.size()) << round;
    }
    // The formatter reads the names by the fields a parse stored.
    chrono.format("%a %A %b %B %c %D", storage_t::STORED);
  }
  // Long texts: digits runs for the unbounded patterns, blanks for the ones with \s+.
  const std::string digits(100000, '7');
  EXPECT_EQ(chrono.parse(digits, "%s", storage_t::SYSTEM), 0u);
  EXPECT_EQ(chrono.parse(digits, "%W", storage_t::SYSTEM), 0u);
  EXPECT_NE(chrono.parse(digits, "%Y", storage_t::SYSTEM), 0u);
  const std::string blanks = "Mon Jan" + std::string(100000, ' ') + "5";
  EXPECT_EQ(chrono.parse(blanks, "%c", storage_t::SYSTEM), 0u);
}

}  // namespace
}  // namespace brivok
