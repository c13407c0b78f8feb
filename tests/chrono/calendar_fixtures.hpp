#pragma once
// Shared by the calendar tests: dates written out as UTC fields, converted by the C library
// (timegm), which is independent of the calendar under test; fixed clocks come from the support
// library.

#include <time.h>

#include <cstdint>

#include "chrono/chrono.hpp"
#include "support/clock.hpp"

namespace brivok::testing {

inline uint64_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                    int millisecond = 0) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  const time_t seconds = timegm(&fields);
  return static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(millisecond);
}

inline constexpr uint64_t kDay = 86400000;
inline constexpr uint64_t kHour = 3600000;

}  // namespace brivok::testing
