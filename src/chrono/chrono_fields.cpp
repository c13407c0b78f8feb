// Single fields of a date: read from a date, the stored date or now, as a number or as text,
// and written into the stored date.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "chrono/chrono.hpp"
#include "chrono/chrono_text.hpp"

namespace brivok {

namespace {

using unit_t = Chrono::unit_t;

bool knownUnit(unit_t unit) {
  const auto value = static_cast<uint8_t>(unit);
  return value >= 1 && value <= 13;
}

// Bytes of the field's number form.
size_t fieldWidth(unit_t unit) {
  switch (unit) {
    case unit_t::YEAR:
    case unit_t::YDAY:
      return 2;
    case unit_t::OFFSET:
    case unit_t::MILLISECONDS:
      return 4;
    case unit_t::MICROSECONDS:
    case unit_t::NANOSECONDS:
      return 8;
    default:
      return 1;
  }
}

// The values set accepts; fields without a range take any value of their width.
struct Range {
  uint64_t low;
  uint64_t high;
};

bool rangeOf(unit_t unit, Range& range) {
  switch (unit) {
    case unit_t::WEEKDAY: range = {1, 7}; return true;
    case unit_t::DAY: range = {1, 31}; return true;
    case unit_t::YEAR: range = {1, 65535}; return true;
    case unit_t::HOUR: range = {0, 23}; return true;
    case unit_t::YDAY: range = {0, 365}; return true;
    case unit_t::MONTH: range = {1, 12}; return true;
    case unit_t::WEEK: range = {0, 52}; return true;
    case unit_t::MINUTES:
    case unit_t::SECONDS: range = {0, 59}; return true;
    default: return false;
  }
}

// The field of a record; MICROSECONDS and NANOSECONDS are the record's remainders.
uint64_t recordField(const Chrono::DateTime& record, unit_t unit) {
  switch (unit) {
    case unit_t::WEEKDAY: return record.weekday;
    case unit_t::DAY: return record.day;
    case unit_t::YEAR: return record.year;
    case unit_t::HOUR: return record.hour;
    case unit_t::YDAY: return record.yday;
    case unit_t::MONTH: return record.month;
    case unit_t::WEEK: return record.week;
    case unit_t::OFFSET: return static_cast<uint64_t>(static_cast<int64_t>(record.offset));
    case unit_t::MINUTES: return record.minutes;
    case unit_t::SECONDS: return record.seconds;
    case unit_t::MILLISECONDS: return record.milliseconds;
    case unit_t::MICROSECONDS: return record.microseconds;
    case unit_t::NANOSECONDS: return record.nanoseconds;
  }
  return 0;
}

void padded(std::string& out, uint64_t value, size_t digits) {
  out.clear();
  chrono_text::appendPadded(out, value, digits);
}

// The text form. Names of a weekday or month out of range (possible only in a stored date that
// a parse filled from digits) are empty.
void fieldText(std::string& out, unit_t unit, uint64_t bits) {
  switch (unit) {
    case unit_t::WEEKDAY:
      out = bits >= 1 && bits <= 7 ? std::string(Chrono::params.weekdays[bits - 1].second)
                                   : std::string();
      return;
    case unit_t::MONTH:
      out = bits >= 1 && bits <= 12 ? std::string(Chrono::params.months[bits - 1].second)
                                    : std::string();
      return;
    case unit_t::OFFSET:
      out = std::to_string(static_cast<int64_t>(bits));
      return;
    case unit_t::YEAR:
    case unit_t::WEEK:
      out = std::to_string(bits);
      return;
    case unit_t::DAY:
    case unit_t::HOUR:
    case unit_t::YDAY:
    case unit_t::MINUTES:
    case unit_t::SECONDS:
      padded(out, bits, 2);
      return;
    case unit_t::MILLISECONDS:
    case unit_t::MICROSECONDS:
      padded(out, bits, 3);
      return;
    case unit_t::NANOSECONDS:
      padded(out, bits, 6);
      return;
  }
}

// Writes the field's number form (its own type, `width` bytes) or its text form.
void deliver(void* out, unit_t unit, uint64_t bits, size_t width, bool text) {
  if (text) {
    fieldText(*static_cast<std::string*>(out), unit, bits);
    return;
  }
  switch (width) {
    case 1: {
      const auto value = static_cast<uint8_t>(bits);
      std::memcpy(out, &value, sizeof(value));
      return;
    }
    case 2: {
      const auto value = static_cast<uint16_t>(bits);
      std::memcpy(out, &value, sizeof(value));
      return;
    }
    case 4: {
      const auto value = static_cast<uint32_t>(bits);  // OFFSET: the int32_t's own bits
      std::memcpy(out, &value, sizeof(value));
      return;
    }
    default:
      std::memcpy(out, &bits, sizeof(bits));
      return;
  }
}

// The number form in `in`, widened: OFFSET sign-extended, the others as unsigned.
uint64_t receive(const void* in, unit_t unit, size_t width) {
  switch (width) {
    case 1: {
      uint8_t value = 0;
      std::memcpy(&value, in, sizeof(value));
      return value;
    }
    case 2: {
      uint16_t value = 0;
      std::memcpy(&value, in, sizeof(value));
      return value;
    }
    case 4: {
      if (unit == unit_t::OFFSET) {
        int32_t value = 0;
        std::memcpy(&value, in, sizeof(value));
        return static_cast<uint64_t>(static_cast<int64_t>(value));
      }
      uint32_t value = 0;
      std::memcpy(&value, in, sizeof(value));
      return value;
    }
    default: {
      uint64_t value = 0;
      std::memcpy(&value, in, sizeof(value));
      return value;
    }
  }
}

// Digits with an optional sign once surrounding blanks are gone; trims `text`.
bool trimmedInteger(std::string& text) {
  const size_t first = text.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string::npos) return false;
  text.erase(0, first);
  text.erase(text.find_last_not_of(" \t\n\v\f\r") + 1);
  const size_t digits = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (digits == text.size()) return false;
  return text.find_first_not_of("0123456789", digits) == std::string::npos;
}

// A weekday or month given as text: a number (the text trimmed first) or a short or long name
// without regard to case. False when the text names nothing.
bool nameOrNumber(const Framework* fmk, std::string text, unit_t unit, uint64_t& value) {
  // Trimmed and tested on this copy only: the caller's text stays as it was given.
  const bool integer = fmk != nullptr ? fmk->is(text, Framework::check_t::INTEGER) : trimmedInteger(text);
  if (integer) {
    value = std::stoul(text, nullptr, 10);
    return true;
  }
  const auto equal = [fmk, &text](std::string_view name) {
    return fmk != nullptr ? fmk->compare(text, std::string(name)) : chrono_text::equalNoCase(text, name);
  };
  if (unit == unit_t::WEEKDAY) {
    for (size_t index = 0; index < Chrono::params.weekdays.size(); ++index) {
      const auto& names = Chrono::params.weekdays[index];
      if (equal(names.first) || equal(names.second)) {
        value = index + 1;
        return true;
      }
    }
    return false;
  }
  for (size_t index = 0; index < Chrono::params.months.size(); ++index) {
    const auto& names = Chrono::params.months[index];
    if (equal(names.first) || equal(names.second)) {
      value = index + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

bool Chrono::readField(uint64_t ms, unit_t unit, FieldValue& field) const {
  if (!knownUnit(unit)) return false;
  field.width = fieldWidth(unit);
  field.isSigned = unit == unit_t::OFFSET;
  switch (unit) {
    case unit_t::YEAR:
      field.bits = year(ms);
      return true;
    case unit_t::MICROSECONDS:
      field.bits = ms % 1000;
      return true;
    case unit_t::NANOSECONDS:
      field.bits = ms % 1000000;
      return true;
    default: {
      DateTime scratch;
      makeDate(ms, scratch);
      field.bits = recordField(scratch, unit);
      return true;
    }
  }
}

bool Chrono::readField(unit_t unit, storage_t storage, FieldValue& field) const {
  if (!knownUnit(unit)) return false;
  switch (storage) {
    case storage_t::STORED: {
      // Read without a lock like every read of the stored date; one copy keeps it whole.
      const DateTime stored = dt;
      field.width = fieldWidth(unit);
      field.isSigned = unit == unit_t::OFFSET;
      field.bits = recordField(stored, unit);
      return true;
    }
    case storage_t::SYSTEM:
      if (unit == unit_t::MICROSECONDS) {
        field = {timestamp(type_t::MICROSECOND, storage_t::SYSTEM) % 1000, fieldWidth(unit), false};
        return true;
      }
      if (unit == unit_t::NANOSECONDS) {
        field = {timestamp(type_t::NANOSECOND, storage_t::SYSTEM) % 1000000, fieldWidth(unit), false};
        return true;
      }
      return readField(timestamp(type_t::MILLISECOND, storage_t::SYSTEM), unit, field);
  }
  return false;
}

void Chrono::get(void* out, size_t size, uint64_t ms, unit_t unit, bool text) const {
  try {
    FieldValue field;
    if (out == nullptr || size == 0 || !readField(ms, unit, field)) return;
    if (size < field.width) return;
    deliver(out, unit, field.bits, field.width, text);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
}

void Chrono::get(void* out, size_t size, unit_t unit, bool text, storage_t storage) const {
  try {
    FieldValue field;
    if (out == nullptr || size == 0 || !readField(unit, storage, field)) return;
    if (size < field.width) return;
    deliver(out, unit, field.bits, field.width, text);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
}

void Chrono::set(const void* in, size_t size, unit_t unit, bool text) {
  try {
    if (in == nullptr || size == 0 || !knownUnit(unit)) return;
    std::lock_guard<std::mutex> lock(dateMutex);
    if (!text) {
      const size_t width = fieldWidth(unit);
      if (size < width) return;
      storeField(unit, receive(in, unit, width));
      return;
    }
    const std::string& given = *static_cast<const std::string*>(in);
    uint64_t value = 0;
    if (unit == unit_t::WEEKDAY || unit == unit_t::MONTH) {
      if (given.empty() || !nameOrNumber(fmk, given, unit, value)) return;
    } else if (unit == unit_t::MICROSECONDS || unit == unit_t::NANOSECONDS) {
      value = std::stoull(given, nullptr, 10);
    } else {
      value = std::stoul(given, nullptr, 10);
    }
    storeField(unit, value);
  } catch (const std::exception& error) {
    // stoul/stoull: no number, or one beyond 64 bits. The field is unchanged.
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
}

void Chrono::setWhole(unit_t unit, size_t width, bool negative, uint64_t magnitude) {
  if (!knownUnit(unit) || width < fieldWidth(unit)) return;
  Range range{};
  if (rangeOf(unit, range) && (negative || magnitude < range.low || magnitude > range.high)) return;
  // Two's complement of the whole value; the number form narrows it to the field's width.
  const uint64_t bits = negative ? 0 - magnitude : magnitude;
  set(&bits, sizeof(bits), unit, false);
}

void Chrono::storeField(unit_t unit, uint64_t value) {
  Range range{};
  if (rangeOf(unit, range) && (value < range.low || value > range.high)) return;
  switch (unit) {
    case unit_t::WEEKDAY: dt.weekday = static_cast<uint8_t>(value); return;
    case unit_t::DAY: dt.day = static_cast<uint8_t>(value); return;
    case unit_t::YEAR:
      dt.year = static_cast<uint16_t>(value);
      dt.leap = leap(dt.year) ? 1 : 0;
      return;
    case unit_t::HOUR: dt.hour = static_cast<uint8_t>(value); return;
    case unit_t::YDAY: dt.yday = static_cast<uint16_t>(value); return;
    case unit_t::MONTH: dt.month = static_cast<uint8_t>(value); return;
    case unit_t::WEEK: dt.week = static_cast<uint8_t>(value); return;
    // No range: the low 32 bits, so "-3600" read as unsigned is the offset -3600.
    case unit_t::OFFSET: dt.offset = static_cast<int32_t>(static_cast<uint32_t>(value)); return;
    case unit_t::MINUTES: dt.minutes = static_cast<uint8_t>(value); return;
    case unit_t::SECONDS: dt.seconds = static_cast<uint8_t>(value); return;
    case unit_t::MILLISECONDS: dt.milliseconds = static_cast<uint32_t>(value); return;
    case unit_t::MICROSECONDS:
    case unit_t::NANOSECONDS: {
      // A value with more digits than the milliseconds of now plus 2 (or plus 5) is a whole
      // timestamp in the finer unit: only its part within the millisecond is kept.
      const bool micro = unit == unit_t::MICROSECONDS;
      const uint64_t nowMs = timestamp(type_t::MILLISECOND, storage_t::SYSTEM);
      const bool whole = value != 0 &&
                         (nowMs == 0 || chrono_text::decimalDigits(value) > chrono_text::decimalDigits(nowMs) + (micro ? 2 : 5));
      const uint64_t kept = whole ? value % (micro ? 1000 : 1000000) : value;
      (micro ? dt.microseconds : dt.nanoseconds) = kept;
      return;
    }
  }
}

}  // namespace brivok
