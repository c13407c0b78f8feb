// The calendar: milliseconds since 1970 to calendar fields and back, years, leap years and the
// summer and afternoon flags.

#include <algorithm>

#include "chrono/chrono.hpp"
#include "chrono/civil.hpp"

namespace brivok {

// Zero is read as no date and clears the whole record. Any other value is split into whole days
// since 1970 and the milliseconds into that day. Example: 90000000 gives day 1 (2 January 1970)
// and 3600000 ms into it, so the hour is 1 and the week is 0.
void Chrono::makeDate(uint64_t ms, DateTime& record) const {
  if (ms == 0) {
    record = DateTime{};
    return;
  }
  // Values past lastDate are clamped to it, so every later cast into the record's narrow fields
  // stays in range.
  ms = std::min(ms, lastDate);
  const int64_t days = static_cast<int64_t>(ms / civil::msPerDay);
  const uint64_t intoDay = ms % civil::msPerDay;
  const civil::Date date = civil::civilFromDays(days);
  const int64_t yearStart = civil::daysFromCivil(date.year, 1, 1);
  // Milliseconds since 1 January of the same year, used only for the week number.
  const uint64_t intoYear = ms - static_cast<uint64_t>(yearStart) * civil::msPerDay;

  record.year = static_cast<uint16_t>(date.year);
  record.leap = civil::isLeap(date.year) ? 1 : 0;
  // Day of the year counted from 0, so 1 January is 0.
  record.yday = static_cast<uint16_t>(days - yearStart);
  record.month = static_cast<uint8_t>(date.month);
  // Summer means June to August only, the same rule dst(uint64_t) applies.
  record.dst = date.month >= 6 && date.month <= 8 ? 1 : 0;
  record.day = static_cast<uint8_t>(date.day);
  record.weekday = static_cast<uint8_t>(civil::weekdayFromDays(days));
  // Weeks since 1 January, rounded half up: 3.5 days in is week 1.
  record.week = static_cast<uint8_t>((intoYear + civil::msPerWeek / 2) / civil::msPerWeek);
  record.milliseconds = static_cast<uint32_t>(ms % 1000);
  record.hour = static_cast<uint8_t>(intoDay / civil::msPerHour);
  record.minutes = static_cast<uint8_t>(intoDay % civil::msPerHour / civil::msPerMinute);
  record.seconds = static_cast<uint8_t>(intoDay % civil::msPerMinute / civil::msPerSecond);
  // Set for hours 12 to 23.
  record.h12 = record.hour > 11 ? 1 : 0;
}

// Builds milliseconds since 1970 from the record's fields alone; the weekday, yday and week fields
// are ignored. Example: year 1970, month 3, day 1 with leap set gives 31 + 29 = 60 days, which is
// 5184000000 ms.
uint64_t Chrono::makeDate(const DateTime& record) const {
  // Signed throughout: a negative offset may take the first hours of 1970 below zero, and
  // offset * 1000 overflows 32 bits for offsets above about 596 hours.
  int64_t total = 0;
  const uint16_t recordYear = record.year;
  // Year 0 and year 1970 both start from the epoch. Years before 1970 give 0.
  if (recordYear != 0 && recordYear != 1970) {
    if (recordYear < 1970) {
      return 0;
    }
    total = civil::daysFromCivil(recordYear, 1, 1) * static_cast<int64_t>(civil::msPerDay);
  }
  // The record's own leap flag decides February, not the year.
  const int monthsBefore = std::min<int>(record.month - 1, 12);
  for (int index = 0; index < monthsBefore; ++index) {
    const int64_t days = params.monthDays[index] + (index == 1 && record.leap ? 1 : 0);
    total += days * static_cast<int64_t>(civil::msPerDay);
  }
  // Day 0 counts the same as day 1.
  if (record.day > 1) {
    total += static_cast<int64_t>(record.day - 1) * static_cast<int64_t>(civil::msPerDay);
  }
  total += static_cast<int64_t>(record.hour) * static_cast<int64_t>(civil::msPerHour);
  total += static_cast<int64_t>(record.minutes) * static_cast<int64_t>(civil::msPerMinute);
  total += static_cast<int64_t>(record.seconds) * static_cast<int64_t>(civil::msPerSecond);
  total += static_cast<int64_t>(record.milliseconds);
  total += static_cast<int64_t>(record.offset) * 1000;
  // A total at or below zero, for example one pulled down by a negative offset, becomes 0.
  return total > 0 ? static_cast<uint64_t>(total) : 0;
}

bool Chrono::leap(uint16_t year) const {
  return year != 0 && civil::isLeap(year);
}

// Zero is no date, so it is never leap.
bool Chrono::leap(uint64_t ms) const {
  return ms != 0 && leap(year(ms));
}

bool Chrono::leap(storage_t storage) const {
  switch (storage) {
    case storage_t::STORED:
    case storage_t::SYSTEM:
      // Both storages read the millisecond timestamp and pass it to leap(uint64_t). Any other
      // storage is false.
      return leap(timestamp(type_t::MILLISECOND, storage));
  }
  return false;
}

// Zero maps to 1970 here, although makeDate(uint64_t) gives an empty record for it.
uint16_t Chrono::year(uint64_t ms) const {
  if (ms == 0) {
    return 1970;
  }
  const uint64_t days = std::min(ms, lastDate) / civil::msPerDay;
  return static_cast<uint16_t>(civil::civilFromDays(static_cast<int64_t>(days)).year);
}

uint16_t Chrono::year(storage_t storage) const {
  switch (storage) {
    case storage_t::STORED:
      // Returns the stored field as it stands, without recomputing it.
      return dt.year;
    case storage_t::SYSTEM:
      return year(timestamp(type_t::MILLISECOND, storage_t::SYSTEM));
  }
  return 0;
}

bool Chrono::dst(uint64_t ms) const {
  if (ms == 0) {
    return false;
  }
  const uint64_t days = std::min(ms, lastDate) / civil::msPerDay;
  const unsigned month = civil::civilFromDays(static_cast<int64_t>(days)).month;
  return month >= 6 && month <= 8;
}

bool Chrono::dst(storage_t storage) const {
  switch (storage) {
    case storage_t::STORED:
    case storage_t::SYSTEM:
      return dst(timestamp(type_t::MILLISECOND, storage));
  }
  return false;
}

bool Chrono::h12(uint64_t ms) const {
  // True from 12:00:00.000 onward. Example: 43200000 is hour 12, so the result is true.
  return ms != 0 && std::min(ms, lastDate) % civil::msPerDay / civil::msPerHour > 11;
}

bool Chrono::h12(storage_t storage) const {
  switch (storage) {
    case storage_t::STORED:
      // Uses the stored flag, not the stored hour.
      return dt.h12 != 0;
    case storage_t::SYSTEM:
      return h12(timestamp(type_t::MILLISECOND, storage_t::SYSTEM));
  }
  return false;
}

}  // namespace brivok
