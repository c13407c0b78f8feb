// Reading dates back from text by the directive letters they are printed with: each directive
// takes the next run of the text that fits its pattern.

#include <array>
#include <cstdio>
#include <exception>
#include <limits>
#include <string_view>

#include "chrono/chrono.hpp"
#include "chrono/chrono_text.hpp"

namespace brivok {

namespace {

using format_t = Chrono::format_t;
using zone_t = Chrono::zone_t;

using chrono_text::equalNoCase;

constexpr size_t noMatch = std::string::npos;

// What a directive tells parse it has given; the time of day and the year are completed from
// these at the end.
enum given_t : uint8_t {
  GIVEN_YEAR = 1,
  GIVEN_HOUR = 2,
  GIVEN_MINUTES = 4,
  GIVEN_SECONDS = 8,
  GIVEN_MILLISECONDS = 16,
  GIVEN_ZONE = 32,
};

struct Directive {
  format_t kind;
  uint8_t gives;  // given_t bits
};

// The directive a letter after '%' stands for; false for a letter that is none.
bool directiveOf(char letter, Directive& directive) {
  switch (letter) {
    case 'a': directive = {format_t::WEEKDAY_SHORT, 0}; return true;
    case 'A': directive = {format_t::WEEKDAY_LONG, 0}; return true;
    case 'b':
    case 'h': directive = {format_t::MONTH_SHORT, 0}; return true;
    case 'B': directive = {format_t::MONTH_LONG, 0}; return true;
    case 'c':
      directive = {format_t::DATETIME, GIVEN_YEAR | GIVEN_HOUR | GIVEN_MINUTES | GIVEN_SECONDS};
      return true;
    case 'd':
    case 'e': directive = {format_t::DAY, 0}; return true;
    case 'D':
    case 'x': directive = {format_t::DATE_SHORT, GIVEN_YEAR}; return true;
    case 'F': directive = {format_t::DATE, GIVEN_YEAR}; return true;
    case 'g':
    case 'y': directive = {format_t::YEAR_SHORT, GIVEN_YEAR}; return true;
    case 'G':
    case 'Y': directive = {format_t::YEAR, GIVEN_YEAR}; return true;
    case 'H': directive = {format_t::HOUR, GIVEN_HOUR}; return true;
    case 'I': directive = {format_t::HOUR12, GIVEN_HOUR}; return true;
    case 'j': directive = {format_t::YDAY, 0}; return true;
    case 'm': directive = {format_t::MONTH, 0}; return true;
    case 'M': directive = {format_t::MINUTES, GIVEN_MINUTES}; return true;
    case 'o':
    case 'z': directive = {format_t::OFFSET, GIVEN_ZONE}; return true;
    case 'p': directive = {format_t::AMPM, 0}; return true;
    case 'r':
      directive = {format_t::TIME12, GIVEN_HOUR | GIVEN_MINUTES | GIVEN_SECONDS};
      return true;
    case 'R': directive = {format_t::TIME_SHORT, GIVEN_HOUR | GIVEN_MINUTES}; return true;
    case 's': directive = {format_t::MILLISECONDS, GIVEN_MILLISECONDS}; return true;
    case 'S': directive = {format_t::SECONDS, GIVEN_SECONDS}; return true;
    case 'T':
    case 'X': directive = {format_t::TIME, GIVEN_HOUR | GIVEN_MINUTES | GIVEN_SECONDS}; return true;
    case 'u': directive = {format_t::WEEKDAY, 0}; return true;
    case 'U':
    case 'W': directive = {format_t::WEEK, 0}; return true;
    case 'w': directive = {format_t::WEEKDAY_SUNDAY, 0}; return true;
    case 'Z': directive = {format_t::ZONE, GIVEN_ZONE}; return true;
    default: return false;
  }
}

// Kinds without a pattern of their own borrow one. SECONDS borrows too: its own pattern reads
// durations.
format_t patternOf(format_t kind) {
  switch (kind) {
    case format_t::MONTH_SHORT: return format_t::WEEKDAY_SHORT;
    case format_t::MONTH_LONG: return format_t::WEEKDAY_LONG;
    case format_t::MONTH:
    case format_t::DAY:
    case format_t::HOUR:
    case format_t::HOUR12:
    case format_t::MINUTES:
    case format_t::SECONDS: return format_t::YEAR_SHORT;
    case format_t::WEEKDAY_SUNDAY: return format_t::WEEKDAY;
    case format_t::WEEK: return format_t::MILLISECONDS;
    default: return kind;
  }
}

// A run of ASCII digits (what \d matches) as a number; false when it does not fit 64 bits.
bool readNumber(std::string_view digits, uint64_t& value) {
  value = 0;
  if (digits.empty()) return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// 1-based index of the first (short, long) pair whose chosen name equals `word`, or 0. The words
// the name patterns read are ASCII letters, so ASCII case folding is the whole comparison.
template <size_t N>
uint8_t nameIndex(const std::array<std::pair<std::string_view, std::string_view>, N>& names,
                  std::string_view word, bool longName) {
  for (size_t index = 0; index < N; ++index) {
    if (equalNoCase(word, longName ? names[index].second : names[index].first)) {
      return static_cast<uint8_t>(index + 1);
    }
  }
  return 0;
}

void setWeekdayByName(Chrono::DateTime& date, std::string_view word, bool longName) {
  if (const uint8_t index = nameIndex(Chrono::params.weekdays, word, longName)) date.weekday = index;
}

void setMonthByName(Chrono::DateTime& date, std::string_view word, bool longName) {
  if (const uint8_t index = nameIndex(Chrono::params.months, word, longName)) date.month = index;
}

// "AM" or "PM" applied to the hour read so far: 12 AM is 0, 1 PM to 11 PM are 13 to 23.
void applyMeridiem(Chrono::DateTime& date, std::string_view word) {
  date.h12 = equalNoCase(word, "pm") ? 1 : 0;
  if (date.h12 != 0 && date.hour <= 11) {
    date.hour = static_cast<uint8_t>(date.hour + 12);
  } else if (date.h12 == 0 && date.hour == 12) {
    date.hour = 0;
  }
}

// Offsets stay within what negation keeps inside 32 bits: many offset directives in one
// pattern add up, and parse negates the result.
int32_t boundedOffset(int64_t seconds) {
  constexpr int64_t limit = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(seconds < -limit ? -limit : (seconds > limit ? limit : seconds));
}

// The runs of text a directive's pattern matched, the whole match first, then its groups: read
// by index, empty for a group that took no part. No directive reads past the seven groups of the
// date and time.
class Groups {
 public:
  // Spans: the byte ranges search found (Chrono::MatchSpan).
  template <typename Spans>
  Groups(const std::string& text, const Spans& spans) {
    for (size_t index = 0; index < spans.size() && index < runs.size(); ++index) {
      if (!spans[index].matched()) continue;
      runs[index] =
          std::string_view(text).substr(spans[index].begin, spans[index].end - spans[index].begin);
    }
  }
  std::string_view operator()(size_t index) const {
    return index < runs.size() ? runs[index] : std::string_view();
  }

 private:
  std::array<std::string_view, 8> runs;
};

// An offset directive's groups: 1 sign, 3 and 4 the hours and minutes of "hh:mm", 5 the digit
// form. Without a zone the offset starts from 0, with one it adjusts the zone's offset.
void readOffset(Chrono::DateTime& date, const Groups& group) {
  const auto number = [&](size_t index, uint64_t& value) { return readNumber(group(index), value); };
  if (date.zone == 0) date.offset = 0;
  int64_t amount = 0;
  uint64_t hours = 0;
  uint64_t minutes = 0;
  const std::string_view digits = group(5);
  if (!digits.empty()) {
    if (digits.size() == 4) {
      readNumber(digits.substr(0, 2), hours);
      readNumber(digits.substr(2, 2), minutes);
      amount = static_cast<int64_t>(hours * 3600 + minutes * 60);
    } else {
      // One to three digits are hours: "+530" is 530 hours.
      readNumber(digits, hours);
      amount = static_cast<int64_t>(hours * 3600);
    }
  } else if (number(3, hours) && number(4, minutes)) {
    amount = static_cast<int64_t>(hours * 3600 + minutes * 60);
  }
  date.offset = boundedOffset(static_cast<int64_t>(date.offset) +
                              (group(1) == "+" ? amount : -amount));
}

// What a matched directive gives, written into date; false when the match reads as none (a run
// of digits beyond 64 bits where the directive is nothing but that number).
bool storeDirective(const Chrono& chrono, Chrono::DateTime& date, format_t kind,
                    const Groups& group) {
  // Every number below is a run of \d the pattern bounded, except MILLISECONDS and WEEK
  // ("\d+"): a run beyond 64 bits is read as no match, and the walk ends there.
  const auto number = [&](size_t index, uint64_t& value) { return readNumber(group(index), value); };
  const auto setYear = [&](uint64_t value) {
    date.year = static_cast<uint16_t>(value);
    date.leap = chrono.leap(date.year) ? 1 : 0;
  };
  uint64_t value = 0;
  switch (kind) {
    case format_t::YEAR_SHORT:
      if (number(0, value)) setYear(value + 2000);
      break;
    case format_t::YEAR:
      if (number(0, value)) setYear(value);
      break;
    case format_t::MONTH_SHORT: setMonthByName(date, group(0), false); break;
    case format_t::MONTH_LONG: setMonthByName(date, group(0), true); break;
    case format_t::MONTH:
      if (number(0, value)) date.month = static_cast<uint8_t>(value);
      break;
    case format_t::DAY:
      if (number(0, value)) date.day = static_cast<uint8_t>(value);
      break;
    case format_t::WEEKDAY_SHORT: setWeekdayByName(date, group(0), false); break;
    case format_t::WEEKDAY_LONG: setWeekdayByName(date, group(0), true); break;
    case format_t::YDAY:
      if (number(0, value)) date.yday = static_cast<uint16_t>(value - 1);
      break;
    case format_t::WEEKDAY:
      if (number(0, value)) date.weekday = static_cast<uint8_t>(value);
      break;
    case format_t::WEEKDAY_SUNDAY:
      if (number(0, value)) date.weekday = static_cast<uint8_t>(value == 0 ? 7 : value);
      break;
    case format_t::WEEK:
      if (!number(0, value)) return false;
      date.week = static_cast<uint8_t>(value);
      break;
    case format_t::DATE_SHORT:
      if (number(1, value)) date.month = static_cast<uint8_t>(value);
      if (number(2, value)) date.day = static_cast<uint8_t>(value);
      if (number(3, value)) setYear(value + 2000);
      break;
    case format_t::DATE:
      if (number(1, value)) setYear(value);
      if (number(2, value)) date.month = static_cast<uint8_t>(value);
      if (number(3, value)) date.day = static_cast<uint8_t>(value);
      break;
    case format_t::HOUR:
    case format_t::HOUR12:
      if (number(0, value)) date.hour = static_cast<uint8_t>(value);
      break;
    case format_t::MINUTES:
      if (number(0, value)) date.minutes = static_cast<uint8_t>(value);
      break;
    case format_t::MILLISECONDS:
      if (!number(0, value)) return false;
      date.milliseconds = static_cast<uint32_t>(value);
      break;
    case format_t::SECONDS:
      if (number(0, value)) date.seconds = static_cast<uint8_t>(value);
      break;
    case format_t::AMPM: applyMeridiem(date, group(0)); break;
    case format_t::TIME_SHORT:
      if (number(1, value)) date.hour = static_cast<uint8_t>(value);
      if (number(2, value)) date.minutes = static_cast<uint8_t>(value);
      break;
    case format_t::TIME:
    case format_t::TIME12:
      if (number(1, value)) date.hour = static_cast<uint8_t>(value);
      if (number(2, value)) date.minutes = static_cast<uint8_t>(value);
      if (number(3, value)) date.seconds = static_cast<uint8_t>(value);
      if (kind == format_t::TIME12) applyMeridiem(date, group(4));
      break;
    case format_t::DATETIME:
      setWeekdayByName(date, group(1), false);
      setMonthByName(date, group(2), false);
      if (number(3, value)) date.day = static_cast<uint8_t>(value);
      if (number(4, value)) date.hour = static_cast<uint8_t>(value);
      if (number(5, value)) date.minutes = static_cast<uint8_t>(value);
      if (number(6, value)) date.seconds = static_cast<uint8_t>(value);
      if (number(7, value)) setYear(value);
      break;
    case format_t::OFFSET: readOffset(date, group); break;
    case format_t::ZONE: {
      const zone_t zone = chrono.matchTimeZone(std::string(group(0)));
      date.zone = static_cast<uint8_t>(zone);
      date.offset = chrono.getTimeZone(zone);
      break;
    }
    default:
      return false;
  }
  return true;
}

}  // namespace

size_t Chrono::prepare(DateTime& date, const std::string& text, format_t kind,
                       size_t position) const {
  try {
    if (text.empty() || position >= text.size() || static_cast<uint8_t>(kind) == 0 ||
        kind == format_t::ZONE_TEXT) {
      return noMatch;
    }
    // Held while the match is read and stored; recursive, so search and the zone lookup may
    // take it again.
    std::lock_guard<std::recursive_mutex> lock(patternsMutex);
    std::vector<MatchSpan> spans;
    if (!search(patternOf(kind), text, position, spans) || !spans[0].matched()) return noMatch;
    if (!storeDirective(*this, date, kind, Groups(text, spans))) return noMatch;
    return spans[0].end;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
    return noMatch;
  }
}

Chrono::ParseOutcome Chrono::readDate(DateTime& record, uint64_t start, const std::string& text,
                                      const std::string& pattern, bool stored) const {
  ParseOutcome outcome;
  uint8_t given = 0;
  size_t position = 0;
  bool first = true;
  bool directive = false;
  for (const char c : pattern) {
    if (c == '%') {
      directive = true;
      continue;
    }
    Directive found{};
    const bool isDirective = directive && directiveOf(c, found);
    directive = false;
    if (!isDirective) continue;  // literal text plays no part: prepare skips to the next fit

    const size_t next = prepare(record, text, found.kind, position);
    const bool matched = next != noMatch;
    if (found.kind == format_t::OFFSET) {
      if (matched) given |= GIVEN_ZONE;  // a zone already read stays given
    } else if (matched) {
      given |= found.gives;
    } else {
      given &= static_cast<uint8_t>(~found.gives);
    }
    if (!matched) {
      // A text whose first directive finds nothing holds no date: "now" would be a guess.
      if (first) return outcome;
      break;
    }
    first = false;
    position = next;
  }
  outcome.read = true;

  // The zone: the one the text gave, else the system's. makeDate adds the record's offset, so
  // it is negated to turn the local fields of the text into UTC.
  int32_t zoneOffset = 0;
  if ((given & GIVEN_ZONE) != 0) {
    zoneOffset = boundedOffset(record.offset);
  } else {
    record.zone = static_cast<uint8_t>(zone_t::UTC);
    zoneOffset = boundedOffset(getTimeZone(storage_t::SYSTEM));
  }
  record.offset = -zoneOffset;

  // A time given to the hour or minute starts at its full minute; seconds alone at their full
  // second. What the text did not give keeps the starting record's value.
  if ((given & (GIVEN_HOUR | GIVEN_MINUTES)) != 0) {
    if ((given & GIVEN_SECONDS) == 0) record.seconds = 0;
    if ((given & GIVEN_MILLISECONDS) == 0) record.milliseconds = 0;
  } else if ((given & GIVEN_SECONDS) != 0 && (given & GIVEN_MILLISECONDS) == 0) {
    record.milliseconds = 0;
  }

  uint64_t result = makeDate(record);
  if (stored && zoneOffset != 0) {
    // The stored date keeps the UTC fields of the result and the offset it was read in.
    makeDate(result, record);
    record.offset = zoneOffset;
  }

  // Without a year, a date after now (to the minute) is last year's.
  if ((given & GIVEN_YEAR) == 0 && result / 60000 > start / 60000 && record.year > 0) {
    record.year = static_cast<uint16_t>(record.year - 1);
    record.leap = leap(record.year) ? 1 : 0;
    if (!stored) {
      result = makeDate(record);
    } else {
      // The stored fields are UTC here (or the offset is 0): the offset makeDate adds is taken
      // back out, never below the first date.
      const int64_t utc = static_cast<int64_t>(makeDate(record)) - int64_t{zoneOffset} * 1000;
      result = utc > 0 ? static_cast<uint64_t>(utc) : 0;
      makeDate(result, record);
      record.offset = zoneOffset;
    }
  }
  outcome.date = result;
  outcome.offset = zoneOffset;
  return outcome;
}

uint64_t Chrono::parse(const std::string& text, const std::string& pattern, storage_t storage) {
  try {
    if (text.empty() || pattern.empty()) return 0;
    switch (storage) {
      case storage_t::STORED: {
        // One hold for the whole walk: no other writer interleaves, and the stored date is
        // restored in full when nothing was read.
        std::lock_guard<std::mutex> lock(dateMutex);
        const DateTime before = dt;
        try {
          dt.nanoseconds = 0;
          dt.microseconds = 0;
          dt.offset = 0;
          const uint64_t start = makeDate(dt);
          const ParseOutcome outcome = readDate(dt, start, text, pattern, true);
          if (!outcome.read) dt = before;
          return outcome.read ? outcome.date : 0;
        } catch (...) {
          dt = before;
          throw;
        }
      }
      case storage_t::SYSTEM: {
        const uint64_t start = timestamp(type_t::MILLISECOND, storage_t::SYSTEM);
        DateTime record;
        makeDate(start, record);
        const ParseOutcome outcome = readDate(record, start, text, pattern, false);
        return outcome.read ? outcome.date : 0;
      }
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
    return 0;
  }
}

std::string Chrono::strip(const std::string& text, const std::string& pattern,
                          const std::string& output, storage_t storage) const {
  try {
    if (text.empty() || pattern.empty()) return {};
    ParseOutcome outcome;
    int printOffset = 0;
    switch (storage) {
      case storage_t::STORED: {
        // The stored date's fields as parse starts from them, on a copy: strip changes nothing.
        DateTime record = dt;
        record.nanoseconds = 0;
        record.microseconds = 0;
        record.offset = 0;
        outcome = readDate(record, makeDate(record), text, pattern, true);
        printOffset = outcome.offset;  // what parse would leave as the stored offset
        break;
      }
      case storage_t::SYSTEM: {
        const uint64_t start = timestamp(type_t::MILLISECOND, storage_t::SYSTEM);
        DateTime record;
        makeDate(start, record);
        outcome = readDate(record, start, text, pattern, false);
        printOffset = getTimeZone(storage_t::SYSTEM);
        break;
      }
      default:
        return {};
    }
    if (!outcome.read || outcome.date == 0) return {};
    return format(outcome.date, printOffset, output);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
    return {};
  }
}

}  // namespace brivok
