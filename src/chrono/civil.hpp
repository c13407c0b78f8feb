#pragma once
// Proleptic Gregorian day counts, exact for every day the 64-bit millisecond range can hold.
// Days are counted from 1970-01-01; the era arithmetic (400-year cycles of 146097 days) needs
// no table and no loop, so it stays right long after 2099, where four-year leap counting fails.

#include <cstdint>

namespace brivok::civil {

inline constexpr uint64_t msPerSecond = 1000;
inline constexpr uint64_t msPerMinute = 60000;
inline constexpr uint64_t msPerHour = 3600000;
inline constexpr uint64_t msPerDay = 86400000;
inline constexpr uint64_t msPerWeek = 604800000;

struct Date {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

constexpr bool isLeap(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr unsigned daysInMonth(int64_t year, unsigned month) {
  constexpr unsigned lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : lengths[(month - 1) % 12];
}

// Days from 1970-01-01 to year-month-day. The year is shifted to start in March so that the
// leap day falls at the end of the shifted year.
constexpr int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;  // 0..399
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

constexpr Date civilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;  // 0..146096
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 is March
  const unsigned day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// ISO weekday 1..7 (Monday 1) of a day count; 1970-01-01 was a Thursday.
constexpr unsigned weekdayFromDays(int64_t days) {
  const int64_t shifted = (days + 3) % 7;
  return static_cast<unsigned>(shifted < 0 ? shifted + 7 : shifted) + 1;
}

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(2000, 3, 1) == 11017);
static_assert(civilFromDays(11016).month == 2 && civilFromDays(11016).day == 29);
static_assert(weekdayFromDays(0) == 4);

// The C library's standard-time offset east of UTC in seconds, TZ reloaded. tzset() writes
// process-wide globals, so every reader goes through one lock.
int systemOffset();

}  // namespace brivok::civil
