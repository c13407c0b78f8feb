// Timestamps in units and unit arithmetic: starts and ends of units, moving a date by units,
// units elapsed or remaining, and the largest unit of a duration.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <system_error>

#include "chrono/chrono.hpp"
#include "chrono/chrono_text.hpp"
#include "chrono/civil.hpp"

namespace brivok {

namespace {

constexpr uint64_t kMonthLength = 2629746000;  // a twelfth of 365.2425 days
constexpr uint64_t kYearLength = 31536000000;  // 365 days
constexpr uint64_t kMaxValue = std::numeric_limits<uint64_t>::max();

// Length in milliseconds of the units that have a whole one; 0 for the others.
uint64_t unitLength(Chrono::type_t unit) {
  switch (unit) {
    case Chrono::type_t::YEAR:
      return kYearLength;
    case Chrono::type_t::MONTH:
      return kMonthLength;
    case Chrono::type_t::WEEK:
      return civil::msPerWeek;
    case Chrono::type_t::DAY:
      return civil::msPerDay;
    case Chrono::type_t::HOUR:
      return civil::msPerHour;
    case Chrono::type_t::MINUTE:
      return civil::msPerMinute;
    case Chrono::type_t::SECOND:
      return civil::msPerSecond;
    case Chrono::type_t::MILLISECOND:
      return 1;
    default:
      return 0;
  }
}

// Steps of a finer unit in one millisecond: 1000 or 1000000, else 0.
uint64_t finerScale(Chrono::type_t unit) {
  switch (unit) {
    case Chrono::type_t::MICROSECOND:
      return 1000;
    case Chrono::type_t::NANOSECOND:
      return 1000000;
    default:
      return 0;
  }
}

// Half-up division of a non-negative count, the rounding of the week counts.
uint64_t roundedDiv(uint64_t value, uint64_t length) {
  return value / length + (value % length >= length - length / 2 ? 1 : 0);
}

uint64_t saturatingAdd(uint64_t left, uint64_t right) {
  return left > kMaxValue - right ? kMaxValue : left + right;
}

// Where a date stands in the calendar (dates past the last year read as its last millisecond):
// its civil date and the starts and lengths of its month and year.
struct Position {
  int64_t days;  // since 1970-01-01
  civil::Date date;
  uint64_t yearStart;   // ms
  uint64_t monthStart;  // ms
  uint64_t monthLength; // ms
  uint64_t yearLength;  // ms
};

Position positionOf(uint64_t ms) {
  Position position{};
  position.days = static_cast<int64_t>(std::min(ms, Chrono::lastDate) / civil::msPerDay);
  position.date = civil::civilFromDays(position.days);
  position.yearStart =
      static_cast<uint64_t>(civil::daysFromCivil(position.date.year, 1, 1)) * civil::msPerDay;
  position.monthStart =
      static_cast<uint64_t>(civil::daysFromCivil(position.date.year, position.date.month, 1)) *
      civil::msPerDay;
  position.monthLength = civil::daysInMonth(position.date.year, position.date.month) * civil::msPerDay;
  position.yearLength = (civil::isLeap(position.date.year) ? 366 : 365) * civil::msPerDay;
  return position;
}

// Milliseconds since Monday 00:00 of the week holding ms. In the first days of 1970 they exceed
// ms itself: that Monday lies in 1969.
uint64_t intoWeek(uint64_t ms) {
  const uint64_t days = ms / civil::msPerDay;
  return (civil::weekdayFromDays(static_cast<int64_t>(days)) - 1) * civil::msPerDay + ms % civil::msPerDay;
}

uint64_t dateOf(int64_t year, unsigned month, unsigned day, uint64_t intoDay) {
  return static_cast<uint64_t>(civil::daysFromCivil(year, month, day)) * civil::msPerDay + intoDay;
}

}  // namespace

uint64_t Chrono::timestamp(type_t unit, storage_t storage) const {
  if (storage == storage_t::SYSTEM) {
    const int64_t signedNow = now();
    if (signedNow <= 0) {
      return 0;
    }
    const uint64_t nanoseconds = static_cast<uint64_t>(signedNow);
    const uint64_t hours = nanoseconds / 3600000000000ULL;
    switch (unit) {
      case type_t::NANOSECOND:
        return nanoseconds;
      case type_t::MICROSECOND:
        return nanoseconds / 1000;
      case type_t::MILLISECOND:
        return nanoseconds / 1000000;
      case type_t::SECOND:
        return nanoseconds / 1000000000;
      case type_t::MINUTE:
        return nanoseconds / 60000000000ULL;
      case type_t::HOUR:
        return hours;
      case type_t::DAY:
        return hours / 24;
      case type_t::WEEK:
        return hours / 168;
      case type_t::YEAR:
        return hours / 8760;
      case type_t::MONTH:
        return nanoseconds / 1000000000 / 2629746;
    }
    return 0;
  }
  if (storage != storage_t::STORED) {
    return 0;
  }
  // The stored date is read without a lock; a copy keeps the fields of one moment together.
  const DateTime stored = dt;
  const uint64_t base = makeDate(stored);
  switch (unit) {
    case type_t::MICROSECOND:
      return base * 1000 + stored.microseconds;
    case type_t::NANOSECOND:
      return base * 1000000 + stored.nanoseconds;
    default: {
      const uint64_t length = unitLength(unit);
      return length == 0 ? 0 : base / length;
    }
  }
}

void Chrono::timestamp(uint64_t value, type_t unit) {
  if (value == 0) {
    return;
  }
  try {
    const uint64_t scale = finerScale(unit);
    const uint64_t length = unitLength(unit);
    const uint64_t ms = scale != 0 ? value / scale : value * length;
    std::lock_guard<std::mutex> lock(dateMutex);
    if (unit == type_t::MICROSECOND) {
      dt.microseconds = value % 1000;
    } else if (unit == type_t::NANOSECOND) {
      dt.nanoseconds = value % 1000000;
    }
    makeDate(ms, dt);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
}

uint64_t Chrono::begin(uint64_t ms, type_t unit) const {
  if (ms == 0) {
    return 0;
  }
  switch (unit) {
    case type_t::YEAR:
      return positionOf(ms).yearStart;
    case type_t::MONTH:
      return positionOf(ms).monthStart;
    case type_t::WEEK: {
      const uint64_t sinceMonday = intoWeek(ms);
      return ms > sinceMonday ? ms - sinceMonday : 0;
    }
    case type_t::DAY:
    case type_t::HOUR:
    case type_t::MINUTE:
    case type_t::SECOND:
      return ms - ms % unitLength(unit);
    default:
      return 0;
  }
}

uint64_t Chrono::end(uint64_t ms, type_t unit) const {
  if (ms == 0) {
    return 0;
  }
  switch (unit) {
    case type_t::YEAR: {
      const Position position = positionOf(ms);
      return position.yearStart + position.yearLength;
    }
    case type_t::MONTH: {
      const Position position = positionOf(ms);
      return position.monthStart + position.monthLength;
    }
    case type_t::WEEK:
      // From the real Monday, which may lie before 1970; the rest of the week is less than a week.
      return saturatingAdd(ms, civil::msPerWeek - intoWeek(ms));
    case type_t::DAY:
    case type_t::HOUR:
    case type_t::MINUTE:
    case type_t::SECOND:
      return saturatingAdd(begin(ms, unit), unitLength(unit));
    default:
      return 0;
  }
}

uint64_t Chrono::begin(type_t unit, storage_t storage) const {
  return begin(timestamp(type_t::MILLISECOND, storage), unit);
}

uint64_t Chrono::end(type_t unit, storage_t storage) const {
  return end(timestamp(type_t::MILLISECOND, storage), unit);
}

bool Chrono::inFinerUnit(uint64_t value, type_t unit) const {
  const uint64_t scale = finerScale(unit);
  if (value == 0 || scale == 0) {
    return false;
  }
  const uint64_t nowMs = timestamp(type_t::MILLISECOND, storage_t::SYSTEM);
  if (nowMs == 0) {
    return false;
  }
  // Same as comparing floor(log10) of both, without log10 of 0 or floating point.
  return chrono_text::decimalDigits(value) == chrono_text::decimalDigits(nowMs) + (scale == 1000 ? 3 : 6);
}

uint64_t Chrono::offset(uint64_t ms, uint64_t count, type_t unit, offset_t direction) const {
  if (ms == 0 || (direction != offset_t::ADD && direction != offset_t::SUB)) {
    return 0;
  }
  const bool add = direction == offset_t::ADD;
  switch (unit) {
    case type_t::YEAR: {
      // The same month, day and time in the target year; 29 February becomes the 28th in a
      // common year. The calendar ends with year 65535 and starts with 1970.
      const Position position = positionOf(ms);
      const uint64_t intoDay = std::min(ms, lastDate) % civil::msPerDay;
      const uint64_t year = static_cast<uint64_t>(position.date.year);
      uint64_t target;
      if (add) {
        target = count > 65535 - year ? 65535 : year + count;
      } else {
        if (count > year - 1970) {
          return 0;
        }
        target = year - count;
      }
      const unsigned day =
          std::min(position.date.day, civil::daysInMonth(static_cast<int64_t>(target), position.date.month));
      return dateOf(static_cast<int64_t>(target), position.date.month, day, intoDay);
    }
    case type_t::MONTH:
      return add ? addMonths(ms, count) : subtractMonths(ms, count);
    case type_t::WEEK:
    case type_t::DAY:
    case type_t::HOUR:
    case type_t::MINUTE:
    case type_t::SECOND:
    case type_t::MILLISECOND: {
      const uint64_t length = unitLength(unit);
      if (add) {
        return ms + count * length;  // wraps on overflow, like all unsigned sums here
      }
      return ms - std::min(count, ms / length) * length;
    }
    case type_t::MICROSECOND:
    case type_t::NANOSECOND: {
      const uint64_t scale = finerScale(unit);
      const bool finer = inFinerUnit(ms, unit);
      const uint64_t value = finer ? ms : ms * scale;
      if (add) {
        return value + count;
      }
      if (value >= count) {
        return value - count;
      }
      // A date already in the finer unit floors at 0; a converted one comes back unchanged.
      return finer ? 0 : value;
    }
  }
  return 0;
}

uint64_t Chrono::offset(uint64_t count, type_t unit, offset_t direction, storage_t storage) const {
  return offset(timestamp(type_t::MILLISECOND, storage), count, unit, direction);
}

uint64_t Chrono::addMonths(uint64_t ms, uint64_t count) const {
  // Every step adds the length of the month it starts from, so a month-end date drifts into the
  // month after next (31 January + 1 month is 2 or 3 March); kept for its users.
  // Twelve steps pass at least 365 days, so a count this large passes the calendar's end.
  if (count >= 12 * 65536ULL) {
    return lastDate;
  }
  unsigned month = positionOf(ms).date.month;
  for (uint64_t step = 0; step < count; ++step) {
    ms += params.monthDays[month - 1] * civil::msPerDay;
    if (month == 2) {
      if (leap(ms)) {
        ms += civil::msPerDay;
      }
      month = 3;
    } else {
      month = month == 12 ? 1 : month + 1;
    }
    if (ms > lastDate) {
      return lastDate;
    }
  }
  return ms;
}

uint64_t Chrono::subtractMonths(uint64_t ms, uint64_t count) const {
  // From the calendar's last millisecond at the latest: every step takes off at most a month,
  // so a date far past it would need billions of steps to come back.
  ms = std::min(ms, lastDate);
  unsigned month = positionOf(ms).date.month;
  for (uint64_t step = 0; step < count; ++step) {
    const bool fromMarch = month == 3;
    uint64_t length;
    if (month == 1) {
      length = params.monthDays[11] * civil::msPerDay;
      month = 12;
    } else {
      length = params.monthDays[month - 2] * civil::msPerDay;
      month -= 1;
    }
    if (ms >= length) {
      ms -= length;
    }
    if (fromMarch && leap(ms) && ms >= civil::msPerDay) {
      ms -= civil::msPerDay;
    }
    // Below the shortest month nothing can be taken off any more (1970 has no leap day).
    if (ms < 28 * civil::msPerDay) {
      break;
    }
  }
  return ms;
}

uint64_t Chrono::actual(uint64_t ms, type_t counted, type_t enclosing, actual_t mode) const {
  if (ms == 0 || (mode != actual_t::REMAINING && mode != actual_t::ELAPSED)) {
    return 0;
  }
  const bool elapsedMode = mode == actual_t::ELAPSED;
  const uint64_t scale = finerScale(counted);
  // A date given in the finer counted unit is answered in that unit.
  const bool finer = inFinerUnit(ms, counted);
  const uint64_t dateMs = finer ? ms / scale : ms;
  const uint64_t finerRest = finer ? ms % scale : 0;

  switch (enclosing) {
    case type_t::WEEK:
    case type_t::DAY:
    case type_t::HOUR:
    case type_t::MINUTE:
    case type_t::SECOND: {
      // Only units finer than the enclosing one are counted.
      if (counted <= enclosing || counted > type_t::NANOSECOND) {
        return 0;
      }
      const uint64_t length = unitLength(enclosing);
      const uint64_t elapsed = enclosing == type_t::WEEK ? intoWeek(dateMs) : dateMs % length;
      if (scale != 0) {
        const uint64_t elapsedFine = elapsed * scale + finerRest;
        return elapsedMode ? elapsedFine : length * scale - elapsedFine;
      }
      const uint64_t value = elapsedMode ? elapsed : length - elapsed;
      return value / unitLength(counted);
    }
    case type_t::MONTH: {
      if (counted <= type_t::MONTH || counted > type_t::NANOSECOND) {
        return 0;
      }
      const Position position = positionOf(dateMs);
      const uint64_t date = std::min(dateMs, lastDate);
      const uint64_t elapsed = date - position.monthStart;
      const uint64_t remaining = position.monthLength - elapsed;
      const uint64_t monthDays = position.monthLength / civil::msPerDay;
      if (counted == type_t::WEEK) {
        const uint64_t weeks = roundedDiv(elapsed, civil::msPerWeek);
        return elapsedMode ? weeks : (monthDays + 6) / 7 - weeks;
      }
      if (counted == type_t::DAY) {
        // Whole days elapsed, as for the year and the week: 0 all through the first day.
        return elapsedMode ? elapsed / civil::msPerDay
                           : monthDays - roundedDiv(elapsed, civil::msPerDay);
      }
      if (scale != 0) {
        if (finer) {
          const uint64_t elapsedFine = elapsed * scale + finerRest;
          return elapsedMode ? elapsedFine : position.monthLength * scale - elapsedFine;
        }
        return (elapsedMode ? elapsed : remaining) * scale;
      }
      return (elapsedMode ? elapsed : remaining) / unitLength(counted);
    }
    case type_t::YEAR: {
      if (counted <= type_t::YEAR || counted > type_t::NANOSECOND) {
        return 0;
      }
      const Position position = positionOf(dateMs);
      const uint64_t date = std::min(dateMs, lastDate);
      const uint64_t elapsed = date - position.yearStart;
      switch (counted) {
        case type_t::MONTH:
          return elapsedMode ? position.date.month - 1 : 12 - position.date.month;
        case type_t::WEEK: {
          const uint64_t weeks = roundedDiv(elapsed, civil::msPerWeek);
          return elapsedMode ? weeks : 52 - weeks;
        }
        case type_t::DAY:
        case type_t::HOUR:
        case type_t::MINUTE:
        case type_t::SECOND: {
          // Remaining days leave out the current day (364 on 1 January of a common year), while
          // the finer units count the whole year (8760 hours at its first millisecond).
          const uint64_t length = unitLength(counted);
          const uint64_t passed = elapsed / length;
          const uint64_t total = position.yearLength / length - (counted == type_t::DAY ? 1 : 0);
          return elapsedMode ? passed : total - passed;
        }
        case type_t::MILLISECOND:
          return elapsedMode ? elapsed : position.yearLength - 1 - elapsed;
        default: {
          if (finer) {
            const uint64_t elapsedFine = elapsed * scale + finerRest;
            return elapsedMode ? elapsedFine : position.yearLength * scale - 1 - elapsedFine;
          }
          return (elapsedMode ? elapsed : position.yearLength - 1 - elapsed) * scale;
        }
      }
    }
    default:
      return 0;
  }
}

uint64_t Chrono::actual(type_t counted, type_t enclosing, actual_t mode, storage_t storage) const {
  return actual(timestamp(type_t::MILLISECOND, storage), counted, enclosing, mode);
}

std::pair<Chrono::type_t, double> Chrono::abbreviation(uint64_t duration) const {
  struct Step {
    uint64_t length;
    type_t unit;
  };
  // A month of 28 days and a year of twelve such months.
  static constexpr Step steps[] = {
      {29030400000ULL, type_t::YEAR}, {2419200000ULL, type_t::MONTH}, {civil::msPerWeek, type_t::WEEK},
      {civil::msPerDay, type_t::DAY}, {civil::msPerHour, type_t::HOUR}, {civil::msPerMinute, type_t::MINUTE},
      {civil::msPerSecond, type_t::SECOND},
  };
  for (const Step& step : steps) {
    if (duration >= step.length) {
      return {step.unit, static_cast<double>(duration) / static_cast<double>(step.length)};
    }
  }
  return {type_t::MILLISECOND, static_cast<double>(duration)};
}

}  // namespace brivok
