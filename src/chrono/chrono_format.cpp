// strftime-like formatting. The pattern is walked here byte by byte and never reaches printf or
// strftime: a user's pattern (the option formatDate) is plain data.

#include <cstdio>
#include <exception>
#include <string_view>

#include "chrono/chrono.hpp"
#include "chrono/chrono_text.hpp"

namespace brivok {

namespace {

using chrono_text::appendPadded;

// The 34 letters that are directives after '%'; any other byte ends a directive and is copied.
constexpr std::string_view directiveLetters = "ABDFGHIMRSTUWXYZabcdeghjmoprsuwxyz";

bool isDirective(char c) { return directiveLetters.find(c) != std::string_view::npos; }

// Names stay empty for a weekday or month out of range (hand-made records only).
std::string_view weekdayName(const Chrono::DateTime& date, bool longName) {
  if (date.weekday < 1 || date.weekday > 7) return {};
  const auto& names = Chrono::params.weekdays[date.weekday - 1];
  return longName ? names.second : names.first;
}

std::string_view monthName(const Chrono::DateTime& date, bool longName) {
  if (date.month < 1 || date.month > 12) return {};
  const auto& names = Chrono::params.months[date.month - 1];
  return longName ? names.second : names.first;
}

// The year's decimal text from its third character on: the last two digits of a four-digit
// year, nothing for a year below 100.
void appendShortYear(std::string& out, uint16_t year) {
  const std::string text = std::to_string(year);
  if (text.size() > 2) out.append(text, 2, std::string::npos);
}

// Hour on the 12-hour clock as kept by the record's afternoon flag: noon and midnight are 00.
unsigned hour12(const Chrono::DateTime& date) {
  return date.h12 != 0 && date.hour >= 12 ? date.hour - 12u : date.hour;
}

// Sign, hours and minutes of the offset; seconds below a minute are dropped.
void appendOffset(std::string& out, int32_t offset, bool colon) {
  out += offset < 0 ? '-' : '+';
  const int64_t seconds = offset < 0 ? -static_cast<int64_t>(offset) : offset;
  appendPadded(out, static_cast<uint64_t>(seconds / 3600), 2);
  if (colon) out += ':';
  appendPadded(out, static_cast<uint64_t>((seconds % 3600) / 60), 2);
}

void appendClock(std::string& out, const Chrono::DateTime& date) {
  appendPadded(out, date.hour, 2);
  out += ':';
  appendPadded(out, date.minutes, 2);
  out += ':';
  appendPadded(out, date.seconds, 2);
}

}  // namespace

std::string Chrono::format(const DateTime& date, const std::string& pattern) const {
  std::string out;
  try {
    bool directive = false;
    for (const char c : pattern) {
      if (c == '%') {
        directive = true;  // "%%" stays a directive start: "%%Y" prints the year
        continue;
      }
      if (!isDirective(c)) {
        out += c;
        directive = false;
        continue;
      }
      if (!directive) {
        out += c;
        continue;
      }
      directive = false;
      switch (c) {
        case 'a': out += weekdayName(date, false); break;
        case 'A': out += weekdayName(date, true); break;
        case 'b':
        case 'h': out += monthName(date, false); break;
        case 'B': out += monthName(date, true); break;
        case 'c':
          out += weekdayName(date, false);
          out += ' ';
          out += monthName(date, false);
          out += ' ';
          out += std::to_string(date.day);
          out += ' ';
          appendClock(out, date);
          out += ' ';
          out += std::to_string(date.year);
          break;
        case 'd': appendPadded(out, date.day, 2); break;
        case 'e': out += std::to_string(date.day); break;
        case 'D':
        case 'x':
          appendPadded(out, date.month, 2);
          out += '/';
          appendPadded(out, date.day, 2);
          out += '/';
          appendShortYear(out, date.year);
          break;
        case 'F':
          out += std::to_string(date.year);
          out += '-';
          appendPadded(out, date.month, 2);
          out += '-';
          appendPadded(out, date.day, 2);
          break;
        case 'G':
        case 'Y': out += std::to_string(date.year); break;
        case 'g':
        case 'y': appendShortYear(out, date.year); break;
        case 'H': appendPadded(out, date.hour, 2); break;
        case 'I': appendPadded(out, hour12(date), 2); break;
        case 'j': appendPadded(out, date.yday + 1u, 3); break;
        case 'm': appendPadded(out, date.month, 2); break;
        case 'M': appendPadded(out, date.minutes, 2); break;
        case 'o': appendOffset(out, date.offset, true); break;
        case 'p': out += date.h12 != 0 ? "PM" : "AM"; break;
        case 'r':
          appendPadded(out, hour12(date), 2);
          out += ':';
          appendPadded(out, date.minutes, 2);
          out += ':';
          appendPadded(out, date.seconds, 2);
          out += date.h12 != 0 ? " PM" : " AM";
          break;
        case 'R':
          appendPadded(out, date.hour, 2);
          out += ':';
          appendPadded(out, date.minutes, 2);
          break;
        case 's': appendPadded(out, date.milliseconds, 3); break;
        case 'S': appendPadded(out, date.seconds, 2); break;
        case 'T':
        case 'X': appendClock(out, date); break;
        case 'u': out += std::to_string(date.weekday); break;
        case 'U':
        case 'W': appendPadded(out, date.week, 2); break;
        case 'w': out += std::to_string(date.weekday == 7 ? 0 : date.weekday); break;
        case 'z': appendOffset(out, date.offset, false); break;
        case 'Z':
          out += date.zone != 0 ? format(static_cast<zone_t>(date.zone))
                                : format(static_cast<int>(date.offset));
          break;
        default: break;
      }
    }
  } catch (const std::exception& error) {
    // Only a failed allocation gets here; what was printed so far is returned.
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
  return out;
}

namespace {

// Moves the record's fields to the local time of its offset; the offset itself stays for %z.
void applyOffset(const Chrono& chrono, Chrono::DateTime& record) {
  chrono.makeDate(chrono.makeDate(record), record);
}

// The UTC fields of a date in milliseconds (zone and offset 0); false for 0, which is no date.
bool fromMilliseconds(const Chrono& chrono, uint64_t ms, Chrono::DateTime& record) {
  if (ms == 0) return false;
  chrono.makeDate(ms, record);
  return true;
}

// The record a storage form starts from: a copy of the stored date (read without a lock, as
// every read of it) or the UTC fields of now. False for any other storage.
bool fromStorage(const Chrono& chrono, const Chrono::DateTime& stored, Chrono::storage_t storage,
                 Chrono::DateTime& record) {
  switch (storage) {
    case Chrono::storage_t::STORED:
      record = stored;
      return true;
    case Chrono::storage_t::SYSTEM:
      chrono.makeDate(chrono.timestamp(Chrono::type_t::MILLISECOND, Chrono::storage_t::SYSTEM),
                      record);
      return true;
  }
  return false;
}

// The end every overload shares: `prepare` fills a fresh record with the date and its zone
// (false: nothing to print); a record whose offset is not 0, or every record when `always`, is
// moved to its local time, then printed. The engine and the zone lookups report their own
// failures; a failed lock or allocation around them is reported here, so no overload throws.
template <typename Prepare>
std::string shown(const Chrono& chrono, const std::string& pattern, Prepare&& prepare,
                  bool always = false) {
  try {
    Chrono::DateTime record;
    if (pattern.empty() || !prepare(record)) return {};
    if (always || record.offset != 0) applyOffset(chrono, record);
    return chrono.format(record, pattern);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
    return {};
  }
}

}  // namespace

std::string Chrono::format(uint64_t ms, const std::string& pattern) const {
  if (pattern.empty() || ms == 0) return {};
  return format(ms, getTimeZone(storage_t::SYSTEM), pattern);
}

std::string Chrono::format(uint64_t ms, int offset, const std::string& pattern) const {
  return shown(*this, pattern, [&](DateTime& record) {
    if (!fromMilliseconds(*this, ms, record)) return false;
    record.offset = offset;
    return true;
  });
}

std::string Chrono::format(uint64_t ms, zone_t zone, const std::string& pattern) const {
  return shown(*this, pattern, [&](DateTime& record) {
    if (!fromMilliseconds(*this, ms, record)) return false;
    record.zone = static_cast<uint8_t>(zone);
    record.offset = getTimeZone(zone);
    return true;
  });
}

std::string Chrono::format(uint64_t ms, const std::string& zoneText,
                           const std::string& pattern) const {
  return shown(*this, pattern, [&](DateTime& record) {
    if (!fromMilliseconds(*this, ms, record)) return false;
    record.zone = static_cast<uint8_t>(matchTimeZone(zoneText));
    record.offset = getTimeZone(zoneText);
    return true;
  });
}

std::string Chrono::format(const std::string& pattern, storage_t storage) const {
  if (storage == storage_t::STORED) {
    // Moved even at offset 0: fields set by hand that disagree with each other are normalised
    // before they are printed.
    return shown(
        *this, pattern,
        [&](DateTime& record) {
          record = dt;
          if (record.offset == 0 && record.zone == 0) record.offset = getTimeZone(storage_t::SYSTEM);
          return true;
        },
        true);
  }
  return shown(*this, pattern, [&](DateTime& record) {
    if (!fromStorage(*this, dt, storage, record)) return false;
    record.offset = getTimeZone(storage_t::SYSTEM);
    return true;
  });
}

std::string Chrono::format(int offset, const std::string& pattern, storage_t storage) const {
  return shown(*this, pattern, [&](DateTime& record) {
    if (!fromStorage(*this, dt, storage, record)) return false;
    record.offset = offset;  // the zone stays as stored (STORED) or 0 (SYSTEM)
    return true;
  });
}

std::string Chrono::format(zone_t zone, const std::string& pattern, storage_t storage) const {
  return shown(*this, pattern, [&](DateTime& record) {
    if (!fromStorage(*this, dt, storage, record)) return false;
    record.zone = static_cast<uint8_t>(zone);
    record.offset = getTimeZone(zone);
    return true;
  });
}

std::string Chrono::format(const std::string& zoneText, const std::string& pattern,
                           storage_t storage) const {
  return shown(*this, pattern, [&](DateTime& record) {
    if (!fromStorage(*this, dt, storage, record)) return false;
    record.zone = static_cast<uint8_t>(matchTimeZone(zoneText));
    record.offset = getTimeZone(zoneText);
    return true;
  });
}

}  // namespace brivok
