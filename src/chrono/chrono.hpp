#pragma once
// Dates and times: a calendar in milliseconds since 1970, time zones, formatting.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/fmk.hpp"

namespace brivok {

// Read-only calendar tables shared by every Chrono. They are constant-initialised, so a Chrono
// built by another static constructor already finds them filled.
struct Params {
  // Month terms of the weekday formula, January first.
  std::array<uint8_t, 12> monthCodes{6, 2, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // Days of the months of a common year, January first.
  std::array<uint8_t, 12> monthDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // (short, long) names, Monday first: index weekday - 1.
  std::array<std::pair<std::string_view, std::string_view>, 7> weekdays{{{"Mon", "Monday"},
                                                                         {"Tue", "Tuesday"},
                                                                         {"Wed", "Wednesday"},
                                                                         {"Thu", "Thursday"},
                                                                         {"Fri", "Friday"},
                                                                         {"Sat", "Saturday"},
                                                                         {"Sun", "Sunday"}}};
  // (short, long) names, January first: index month - 1.
  std::array<std::pair<std::string_view, std::string_view>, 12> months{{{"Jan", "January"},
                                                                        {"Feb", "February"},
                                                                        {"Mar", "March"},
                                                                        {"Apr", "April"},
                                                                        {"May", "May"},
                                                                        {"Jun", "June"},
                                                                        {"Jul", "July"},
                                                                        {"Aug", "August"},
                                                                        {"Sep", "September"},
                                                                        {"Oct", "October"},
                                                                        {"Nov", "November"},
                                                                        {"Dec", "December"}}};
  // Year terms of the weekday formula, keyed by (year with its two low bits cleared) mod 7.
  std::array<uint8_t, 7> yearCodes{6, 2, 5, 1, 4, 0, 3};
};

class Chrono {
 public:
  // ==== calendar: object, date record, timestamps, unit arithmetic ====

  // Units of time. YEAR is 365 days and MONTH a twelfth of 365.2425 days wherever a unit is
  // a plain length (timestamps); calendar positions use the real calendar.
  enum class type_t : uint8_t {
    YEAR = 1,
    MONTH = 2,
    WEEK = 3,
    DAY = 4,
    HOUR = 5,
    MINUTE = 6,
    SECOND = 7,
    MILLISECOND = 8,
    MICROSECOND = 9,
    NANOSECOND = 10,
  };
  // Which date an operation reads: the object's stored date or the system clock now.
  enum class storage_t : uint8_t { STORED = 1, SYSTEM = 2 };
  enum class offset_t : uint8_t { ADD = 0, SUB = 1 };
  enum class actual_t : uint8_t { REMAINING = 0, ELAPSED = 1 };

  // One date broken down into calendar fields. Packed: the fields follow one another without
  // gaps. A default-constructed record is the empty date (no date: 1970-01-01, a Thursday
  // that the record nevertheless calls weekday 2).
  struct __attribute__((packed)) DateTime {
    uint8_t dst = 0;      // 1 in June, July and August
    uint8_t leap = 0;     // 1 in a leap year
    uint8_t h12 = 0;      // 1 when hour > 11
    uint8_t zone = 0;     // a zone_t code; 0: offset alone gives the zone, 86: UTC
    uint8_t weekday = 2;  // 1..7, Monday 1
    uint8_t day = 1;      // 1..31
    uint8_t hour = 0;
    uint8_t month = 1;    // 1..12
    uint8_t week = 0;     // 0..52, rounded weeks since 1 January
    uint8_t seconds = 0;
    uint8_t minutes = 0;
    uint16_t year = 1970;
    uint16_t yday = 0;    // 0-based
    int32_t offset = 0;   // seconds east of UTC
    uint32_t milliseconds = 0;
    uint64_t nanoseconds = 0;   // within the current millisecond, 0..999999
    uint64_t microseconds = 0;  // within the current millisecond, 0..999
  };

  // The last millisecond the calendar breaks down: 65535-12-31 23:59:59.999 UTC. Later values
  // read as this one, so the year always fits its 16-bit field.
  static constexpr uint64_t lastDate = 2005949145599999ULL;

  static constexpr Params params{};

  explicit Chrono(const Framework* framework);
  ~Chrono();
  Chrono(const Chrono&) = delete;
  Chrono& operator=(const Chrono&) = delete;

  // Reloads the C library's zone setting, empties the user zones and loads the clock into the
  // stored date (UTC, offset 0, zone 0).
  void clear();

  // Breaks ms down into UTC calendar fields; 0 gives the empty date in full. Otherwise zone,
  // offset, nanoseconds and microseconds keep the record's values.
  void makeDate(uint64_t ms, DateTime& record) const;
  // The fields plus offset back to milliseconds (February counts 29 days when the record's leap
  // flag is set; day 0 counts as 1). A date before 1970 gives 0.
  uint64_t makeDate(const DateTime& record) const;

  bool leap(uint16_t year) const;
  bool leap(uint64_t ms) const;
  bool leap(storage_t storage) const;
  uint16_t year(uint64_t ms) const;
  uint16_t year(storage_t storage) const;
  bool dst(uint64_t ms) const;
  bool dst(storage_t storage) const;
  bool h12(uint64_t ms) const;
  bool h12(storage_t storage) const;

  // The date counted in unit: the clock now (SYSTEM) or the stored date plus its offset (STORED).
  uint64_t timestamp(type_t unit, storage_t storage) const;
  // Loads value units since 1970 into the stored date.
  void timestamp(uint64_t value, type_t unit);

  // First millisecond of the unit holding ms, and of the unit after it (UTC positions).
  uint64_t begin(uint64_t ms, type_t unit) const;
  uint64_t end(uint64_t ms, type_t unit) const;
  uint64_t begin(type_t unit, storage_t storage) const;
  uint64_t end(type_t unit, storage_t storage) const;

  // ms moved by count units. For MICROSECOND and NANOSECOND, ms may already be in that unit and
  // the result is in it.
  uint64_t offset(uint64_t ms, uint64_t count, type_t unit, offset_t direction) const;
  uint64_t offset(uint64_t count, type_t unit, offset_t direction, storage_t storage) const;

  // counted units remaining in, or elapsed of, the enclosing unit that holds ms.
  uint64_t actual(uint64_t ms, type_t counted, type_t enclosing, actual_t mode) const;
  uint64_t actual(type_t counted, type_t enclosing, actual_t mode, storage_t storage) const;

  // The largest unit the duration reaches (a month of 28 days, a year of 336) and the duration
  // counted in it.
  std::pair<type_t, double> abbreviation(uint64_t duration) const;

  // Replaces the system clock (signed nanoseconds since 1970) for this object; an empty function
  // restores the real clock. For tests: set it before the object is shared between threads.
  void setClock(std::function<int64_t()> source);

  // ==== directive patterns, time-zone table, zone texts, formatting ====

  // Directive kinds of date patterns (the letters each stands for are in the comments). The
  // compiled-pattern map is keyed by them; kinds without a pattern of their own borrow one.
  enum class format_t : uint8_t {
    YEAR_SHORT = 1,       // y g
    YEAR = 2,             // Y G
    MONTH_SHORT = 3,      // b h
    MONTH_LONG = 4,       // B
    MONTH = 5,            // m
    DAY = 6,              // d e
    WEEKDAY_SHORT = 7,    // a
    WEEKDAY_LONG = 8,     // A
    YDAY = 9,             // j, counted from 1
    WEEKDAY = 10,         // u, Monday 1
    WEEKDAY_SUNDAY = 11,  // w, Sunday 0
    WEEK = 12,            // U W
    DATE_SHORT = 13,      // D x
    DATE = 14,            // F
    HOUR = 15,            // H
    HOUR12 = 16,          // I
    MINUTES = 17,         // M
    MILLISECONDS = 18,    // s: milliseconds of the second, not seconds since 1970
    SECONDS = 19,         // S; its pattern reads durations ("1.5h")
    AMPM = 20,            // p
    TIME_SHORT = 21,      // R
    TIME = 22,            // T X
    TIME12 = 23,          // r
    DATETIME = 24,        // c
    OFFSET = 25,          // z o
    ZONE = 26,            // Z
    ZONE_TEXT = 27,       // no letter: a zone name with an optional signed offset
  };

  // A time-zone code of the fixed table (see chrono_zones.cpp for all 195). 0 names no zone
  // (the record's own offset); 1, 2, 3, 4 and 6 switch between a standard and a summer offset
  // by the current month; 50 and 195..255 have no zone of their own (own offset, printed UTC).
  enum class zone_t : uint8_t { OWN = 0, UTC = 86 };

  // Offset in seconds east of UTC of a code; codes without an offset of their own give the
  // stored offset.
  int getTimeZone(zone_t zone) const;
  // The summer rule: `summer`'s offset while the current UTC month is June, July or August,
  // else `standard`'s. The date being handled plays no part.
  int getTimeZone(zone_t standard, zone_t summer) const;
  // STORED: the stored offset; SYSTEM: the C library's standard-time offset (no daylight saving).
  int getTimeZone(storage_t storage) const;
  // STORED: the stored code; SYSTEM: UTC whatever the system's zone.
  zone_t matchTimeZone(storage_t storage) const;
  // Printed name of a code ("EST", "PhST", "UTC-4", ...); code 0 prints the stored offset.
  std::string format(zone_t zone) const;
  // "UTC", "UTC+3", "UTC-3:30": whole minutes, seconds dropped.
  std::string format(int offset) const;
  // Give the stored date a zone: the calendar fields move by the new offset (the offset is
  // counted again on every call: the stored-date model).
  void setTimeZone(int offset);
  void setTimeZone(zone_t zone);
  // User zones, consulted by zone texts before the fixed names. Names are kept in lower case;
  // a name already present keeps its offset. The caller's strings are never changed.
  void addTimeZone(const std::string& name, int offset);
  void setTimeZones(const std::unordered_map<std::string, int>& zones);
  void clearTimeZones();

  // Zone texts: "EST", "utc+3", "GMT-05:30", "+0530", "3" (hours), a user zone name.
  // The code the text's first word names, or OWN (user zones are not codes).
  zone_t matchTimeZone(const std::string& text) const;
  // The offset the text gives, starting from the stored offset.
  int getTimeZone(const std::string& text) const;
  void setTimeZone(const std::string& text);

  // strftime-like formatting: "%" and a directive letter print a field, every other byte is
  // copied; the pattern is never handed to printf or strftime. Never throws; what cannot be
  // printed is left out.
  std::string format(const DateTime& date, const std::string& pattern) const;
  // A date in milliseconds since 1970 (0 prints ""), shown in the system's offset, a given
  // offset, a zone code or a zone text.
  std::string format(uint64_t ms, const std::string& pattern) const;
  std::string format(uint64_t ms, int offset, const std::string& pattern) const;
  std::string format(uint64_t ms, zone_t zone, const std::string& pattern) const;
  std::string format(uint64_t ms, const std::string& zoneText, const std::string& pattern) const;
  // The stored date or now. Without a zone argument STORED shows the stored zone and offset
  // (the system's offset when both are 0) and SYSTEM the system's offset.
  std::string format(const std::string& pattern, storage_t storage) const;
  std::string format(int offset, const std::string& pattern, storage_t storage) const;
  std::string format(zone_t zone, const std::string& pattern, storage_t storage) const;
  std::string format(const std::string& zoneText, const std::string& pattern,
                     storage_t storage) const;

  // ==== field accessors, parsing, durations ====

  // One field of a date record, chosen by get and set. The comments give the number form's type.
  enum class unit_t : uint8_t {
    WEEKDAY = 1,        // uint8_t 1..7; text: "Monday" .. "Sunday"
    DAY = 2,            // uint8_t 1..31
    YEAR = 3,           // uint16_t
    HOUR = 4,           // uint8_t 0..23
    YDAY = 5,           // uint16_t, 0-based
    MONTH = 6,          // uint8_t 1..12; text: "January" .. "December"
    WEEK = 7,           // uint8_t 0..52
    OFFSET = 8,         // int32_t, seconds east of UTC
    MINUTES = 9,        // uint8_t
    SECONDS = 10,       // uint8_t
    MILLISECONDS = 11,  // uint32_t
    MICROSECONDS = 12,  // uint64_t, within the millisecond
    NANOSECONDS = 13,   // uint64_t, within the millisecond
  };

  // The types the typed accessors take: every integer width, float, double and std::string.
  template <typename T>
  static constexpr bool fieldType =
      std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> ||
      std::is_same_v<T, uint16_t> || std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> ||
      std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> || std::is_same_v<T, float> ||
      std::is_same_v<T, double> || std::is_same_v<T, std::string>;

  // One field of the UTC date ms (OFFSET is 0; MICROSECONDS and NANOSECONDS are ms mod 1000 and
  // mod 1000000). text false: `out` holds `size` bytes and receives the field in its own type;
  // text true: `out` is a std::string that receives the text form. A size below the field's
  // width, a null `out` or an unknown unit writes nothing.
  void get(void* out, size_t size, uint64_t ms, unit_t unit, bool text) const;
  // The same from the stored date as stored (STORED) or from now (SYSTEM).
  void get(void* out, size_t size, unit_t unit, bool text, storage_t storage) const;
  // One field of the stored date: a number in the field's own type (text false) or a
  // std::string (text true; names for WEEKDAY and MONTH, decimal otherwise). A value outside
  // the field's range changes nothing; YEAR also sets the leap flag, nothing else is derived.
  // The caller's string is never changed.
  void set(const void* in, size_t size, unit_t unit, bool text);

  // Typed forms: the number converted to T (0 when T is narrower than the field), or the text
  // form for std::string. Without a date or storage they read now.
  template <typename T>
    requires fieldType<T>
  T get(uint64_t ms, unit_t unit) const {
    if constexpr (std::is_same_v<T, std::string>) {
      std::string text;
      get(&text, sizeof(text), ms, unit, true);
      return text;
    } else {
      FieldValue field;
      return readField(ms, unit, field) ? field.as<T>() : T{};
    }
  }
  template <typename T>
    requires fieldType<T>
  T get(unit_t unit, storage_t storage) const {
    if constexpr (std::is_same_v<T, std::string>) {
      std::string text;
      get(&text, sizeof(text), unit, true, storage);
      return text;
    } else {
      FieldValue field;
      return readField(unit, storage, field) ? field.as<T>() : T{};
    }
  }
  template <typename T>
    requires fieldType<T>
  T get(unit_t unit) const {
    return get<T>(unit, storage_t::SYSTEM);
  }
  // A floating value loses its fraction; one that is not finite or beyond 64 bits changes
  // nothing, as does a T narrower than the field.
  template <typename T>
    requires fieldType<T>
  void set(T value, unit_t unit) {
    if constexpr (std::is_same_v<T, std::string>) {
      set(&value, sizeof(value), unit, true);
    } else if constexpr (std::is_floating_point_v<T>) {
      const double whole = std::trunc(static_cast<double>(value));
      constexpr double beyond = 18446744073709551616.0;  // 2^64
      if (!(whole > -beyond && whole < beyond)) return;
      setWhole(unit, sizeof(T), whole < 0, static_cast<uint64_t>(whole < 0 ? -whole : whole));
    } else if constexpr (std::is_signed_v<T>) {
      const auto bits = static_cast<uint64_t>(static_cast<int64_t>(value));
      setWhole(unit, sizeof(T), value < 0, value < 0 ? 0 - bits : bits);
    } else {
      setWhole(unit, sizeof(T), false, static_cast<uint64_t>(value));
    }
  }

  // Matches one directive kind in `text` at or after `position` and stores what it read in
  // `date`; the position just past the match, or std::string::npos when nothing fits.
  size_t prepare(DateTime& date, const std::string& text, format_t kind, size_t position) const;
  // The date of `text` read by the %-directives of `pattern` (literal text in the pattern plays
  // no part), in milliseconds since 1970 UTC. Fields the text does not give come from now
  // (SYSTEM) or the stored date (STORED, which then holds the result); without a zone in the
  // text it is read in the system's offset, and without a year a date after now moves one year
  // back. 0 when the text or pattern is empty, the storage unknown, or the first directive
  // finds nothing in the text (the stored date is then left as it was).
  uint64_t parse(const std::string& text, const std::string& pattern, storage_t storage);
  // `text` read by `pattern` and printed by `output` in the offset the text was read in; "" when
  // nothing was read. Const: with STORED it starts from the stored date but does not change it.
  std::string strip(const std::string& text, const std::string& pattern, const std::string& output,
                    storage_t storage) const;

  // A duration in seconds as text in the largest unit it reaches ("90s" is "1.5m"; units y M w
  // d h m s, the month being a twelfth of 365 days); "0s" for a value that is not above 0.
  std::string seconds(double value) const;
  // A duration text ("1.5h", "2 w", "10M", the month being a twelfth of 365.2425 days) in
  // seconds; 0 for an empty text or one that does not end in a number and a unit letter.
  double seconds(const std::string& text) const;

 private:
  // ---- helpers of the field accessors and of parsing ----

  // A field read by get, kept with its width and signedness until it meets the caller's type.
  struct FieldValue {
    uint64_t bits = 0;     // the value, sign-extended when isSigned
    size_t width = 0;      // bytes of the field's number form
    bool isSigned = false;  // OFFSET only
    template <typename T>
    T as() const {
      if (sizeof(T) < width) return T{};
      return isSigned ? static_cast<T>(static_cast<int64_t>(bits)) : static_cast<T>(bits);
    }
  };
  bool readField(uint64_t ms, unit_t unit, FieldValue& field) const;
  bool readField(unit_t unit, storage_t storage, FieldValue& field) const;
  // The typed setters' common path: a whole number given as sign and magnitude, from a type of
  // `width` bytes.
  void setWhole(unit_t unit, size_t width, bool negative, uint64_t magnitude);
  // Range test and narrowing of a value for the stored date; dateMutex held.
  void storeField(unit_t unit, uint64_t value);

  // What one walk of a date pattern gave: the date, and the offset the text was read in.
  struct ParseOutcome {
    uint64_t date = 0;
    int32_t offset = 0;
    bool read = false;  // false: the first directive found nothing
  };
  // Walks `pattern` over `text` into `record`, whose fields are the defaults, and completes the
  // date. `start` is the moment a date without a year must not pass. stored: the record is the
  // stored date and is left holding the result as the stored date keeps it.
  ParseOutcome readDate(DateTime& record, uint64_t start, const std::string& text,
                        const std::string& pattern, bool stored) const;

 private:
  // ==== calendar members ====

  // The clock as signed nanoseconds since 1970 (the injected source when one is set).
  int64_t now() const;
  // Compile and release the directive patterns; defined beside them. The constructor and
  // destructor call them.
  void compilePatterns();
  void releasePatterns();
  // True when value looks like a date already counted in the finer unit (MICROSECOND or
  // NANOSECOND): it has 3 or 6 more decimal digits than the clock's milliseconds now.
  bool inFinerUnit(uint64_t value, type_t unit) const;
  // Month steps of offset(): each step adds or takes off the length of one month.
  uint64_t addMonths(uint64_t ms, uint64_t count) const;
  uint64_t subtractMonths(uint64_t ms, uint64_t count) const;

  DateTime dt;                               // stored date; writes under dateMutex, reads lock-free
  mutable std::mutex zonesMutex;             // guards userZones
  std::mutex dateMutex;                      // guards writes of dt; taken before patternsMutex
  mutable std::recursive_mutex patternsMutex;  // held while a compiled pattern is matched
  std::unordered_map<std::string, int> userZones;  // lower-case name -> seconds east; zonesMutex
  const Framework* fmk = nullptr;
  std::function<int64_t()> clockSource;      // empty: the system clock

  // ==== pattern and zone members ====

  // A compiled pcre2 POSIX expression. Defined in chrono_pattern.hpp, so that this header does
  // not bring the POSIX regex names to everyone who includes it.
  struct CompiledPattern;
  struct PatternRelease {
    void operator()(CompiledPattern* pattern) const noexcept;
  };
  using patterns_t = std::map<format_t, std::unique_ptr<CompiledPattern, PatternRelease>>;

  // Byte offsets [begin, end) into the searched text; npos in both for a group that took no part.
  struct MatchSpan {
    size_t begin = std::string::npos;
    size_t end = std::string::npos;
    bool matched() const noexcept { return begin != std::string::npos && end > begin; }
  };

  // Compiles `pattern` under `key` (UTF-8, case-sensitive, Perl syntax). An empty pattern or a
  // key already present changes nothing; one that does not compile is reported and left out.
  void compile(const std::string& pattern, format_t key);
  // Leftmost non-empty match of key's pattern in text from `position` on: the whole match
  // first, then each group. False, with `spans` empty, when there is no such pattern, no match
  // or the text is not UTF-8. Takes patternsMutex for the match.
  bool search(format_t key, const std::string& text, size_t position,
              std::vector<MatchSpan>& spans) const;
  // The fixed-table code whose match text equals `word` without regard to case, or OWN.
  zone_t zoneByName(const std::string& word) const;

  patterns_t patterns;  // filled by compilePatterns, then only matched (under patternsMutex)
  friend struct ChronoPatternPeer;  // lets tests look at the compiled patterns
};

}  // namespace brivok
