// Single fields of a date: read by milliseconds, from the stored date and from now, as numbers
// of every width and as text; written into the stored date with range and width checks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "calendar_fixtures.hpp"
#include "chrono/chrono.hpp"

namespace brivok {
namespace {

using testing::fixedClock;
using testing::utc;
using unit_t = Chrono::unit_t;
using storage_t = Chrono::storage_t;
using type_t = Chrono::type_t;

// The injected clock: 2024-02-10 08:20:30.123456789 UTC, a Saturday.
const uint64_t kNowMs = utc(2024, 2, 10, 8, 20, 30, 123);
// Nanoseconds since 1970. The 456789 ns beyond the whole milliseconds are what the nanosecond
// field reads (456789) and, divided by 1000, the microsecond field (456), while milliseconds stay
// 123.
const int64_t kNow = static_cast<int64_t>(kNowMs) * 1000000 + 456789;

// Fixture for tests that read and write the stored date through a Chrono backed by a Framework.
class Fields : public ::testing::Test {
 protected:
  // The clock goes in first, so clear() loads 2024-02-10 08:20:30.123456789 as the stored date
  // every test starts from.
  Fields() {
    chrono.setClock(fixedClock(kNow));
    chrono.clear();
  }
  // int64_t is wide and signed, so it holds the negative offset and the large sub-second counts
  // the tests read.
  int64_t stored(unit_t unit) const { return chrono.get<int64_t>(unit, storage_t::STORED); }
  // framework is declared first, so it is built before chrono, which receives its address, and
  // destroyed after it.
  Framework framework;
  Chrono chrono{&framework};
};

// get<std::string> pads each field to a fixed width: two digits for hour, minutes, seconds and
// day, three for milliseconds, at least two for yday, and none for week.
TEST_F(Fields, TextFormOfADate) {
  struct Case {
    uint64_t ms;
    unit_t unit;
    const char* expected;
  };
  const Case cases[] = {
      {utc(1970, 1, 2, 13, 5), unit_t::HOUR, "13"},
      {utc(1970, 1, 2, 5, 7), unit_t::HOUR, "05"},
      {utc(1970, 1, 2, 5, 7), unit_t::MINUTES, "07"},
      {utc(1970, 1, 2, 5, 7, 9), unit_t::SECONDS, "09"},
      {utc(2024, 2, 29, 12), unit_t::WEEKDAY, "Thursday"},
      {utc(2024, 2, 29, 12), unit_t::MONTH, "February"},
      {utc(2024, 2, 29, 12), unit_t::DAY, "29"},
      {utc(2024, 2, 3, 12), unit_t::DAY, "03"},
      {utc(2024, 2, 29, 12), unit_t::YEAR, "2024"},
      {utc(2024, 2, 29, 12), unit_t::WEEK, "9"},
      {utc(2024, 2, 29, 12), unit_t::OFFSET, "0"},  // a date in milliseconds is UTC
      {utc(2023, 1, 1, 12), unit_t::YDAY, "00"},
      {utc(2023, 1, 10), unit_t::YDAY, "09"},
      {utc(2023, 12, 31, 23, 59), unit_t::YDAY, "364"},
      {utc(2024, 2, 29, 12, 0, 0, 7), unit_t::MILLISECONDS, "007"},
      {utc(2024, 2, 29, 12, 0, 0, 250), unit_t::MILLISECONDS, "250"},
      {1234, unit_t::NANOSECONDS, "001234"},
      {1234, unit_t::MICROSECONDS, "234"},
      {1005, unit_t::MICROSECONDS, "005"},
      // 0 is no date: the empty record, weekday 2.
      {0, unit_t::WEEKDAY, "Tuesday"},
      {0, unit_t::DAY, "01"},
      {0, unit_t::MONTH, "January"},
      {0, unit_t::YEAR, "1970"},
  };
  for (const Case& c : cases) {
    // Units print as int so a failing case names them.
    EXPECT_EQ(chrono.get<std::string>(c.ms, c.unit), c.expected) << c.ms << " unit " << int(c.unit);
  }
}

// get<T> returns 0 whenever T has fewer bytes than the field: year fails in one byte, milliseconds
// in two, nanoseconds in a four-byte float, and the offset in two.
TEST_F(Fields, NumberFormThroughEveryWidth) {
  const uint64_t afternoon = utc(1970, 1, 2, 13, 5);
  const uint64_t leapDay = utc(2024, 2, 29, 12);
  const uint64_t big = utc(2024, 2, 29, 12, 0, 0, 999);
  // Gives the stored date offset -18000 s, which the stored-offset cases read.
  chrono.setTimeZone(-18000);
  struct Case {
    const char* name;
    double actual;
    double expected;
  };
  const Case cases[] = {
      {"hour uint8", double(chrono.get<uint8_t>(afternoon, unit_t::HOUR)), 13},
      {"hour int8", double(chrono.get<int8_t>(afternoon, unit_t::HOUR)), 13},
      {"hour double", chrono.get<double>(afternoon, unit_t::HOUR), 13.0},
      {"hour float", double(chrono.get<float>(afternoon, unit_t::HOUR)), 13.0},
      {"weekday uint8", double(chrono.get<uint8_t>(leapDay, unit_t::WEEKDAY)), 4},
      {"month uint64", double(chrono.get<uint64_t>(leapDay, unit_t::MONTH)), 2},
      {"yday uint16", double(chrono.get<uint16_t>(leapDay, unit_t::YDAY)), 59},
      // One byte is too small for the year, two bytes too small for the offset.
      {"year uint8", double(chrono.get<uint8_t>(leapDay, unit_t::YEAR)), 0},
      {"year uint16", double(chrono.get<uint16_t>(leapDay, unit_t::YEAR)), 2024},
      {"year int16", double(chrono.get<int16_t>(leapDay, unit_t::YEAR)), 2024},
      {"milliseconds uint16", double(chrono.get<uint16_t>(big, unit_t::MILLISECONDS)), 0},
      {"milliseconds uint32", double(chrono.get<uint32_t>(big, unit_t::MILLISECONDS)), 999},
      {"nanoseconds float", double(chrono.get<float>(1234, unit_t::NANOSECONDS)), 0},
      {"nanoseconds double", chrono.get<double>(1234, unit_t::NANOSECONDS), 1234},
      {"stored offset int16", double(chrono.get<int16_t>(unit_t::OFFSET, storage_t::STORED)), 0},
      {"stored offset int32", double(chrono.get<int32_t>(unit_t::OFFSET, storage_t::STORED)), -18000},
      {"stored offset int64", double(chrono.get<int64_t>(unit_t::OFFSET, storage_t::STORED)), -18000},
      {"stored offset double", chrono.get<double>(unit_t::OFFSET, storage_t::STORED), -18000},
      {"unknown unit", double(chrono.get<uint64_t>(leapDay, static_cast<unit_t>(14))), 0},
      {"unit 0", double(chrono.get<uint64_t>(leapDay, static_cast<unit_t>(0))), 0},
      {"storage 3", double(chrono.get<uint64_t>(unit_t::HOUR, static_cast<storage_t>(3))), 0},
  };
  // Every form is compared as a double, which holds each expected value exactly.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
  // The text form of a negative offset keeps its sign.
  EXPECT_EQ(chrono.get<std::string>(unit_t::OFFSET, storage_t::STORED), "-18000");
}

// The raw form writes the field in its own type into the first bytes and nothing else; a
// buffer narrower than the field, a null buffer or a size of 0 receives nothing.
TEST_F(Fields, RawBufferForm) {
  // 13:05 on the leap day; only hour and year are written from it.
  const uint64_t ms = utc(2024, 2, 29, 13, 5);
  uint8_t buffer[8];
  // The 0xAA fill marks untouched bytes, so any byte written beyond the field's own width would
  // show.
  const auto fill = [&buffer] { std::memset(buffer, 0xAA, sizeof(buffer)); };

  fill();
  // Hour is one byte: size 8 writes buffer[0] only.
  chrono.get(buffer, sizeof(buffer), ms, unit_t::HOUR, false);
  EXPECT_EQ(buffer[0], 13);
  for (size_t i = 1; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], 0xAA) << i;

  fill();
  // Size 1 is narrower than the two-byte year, so nothing is written; size 2 is enough and leaves
  // buffer[2] as it was.
  chrono.get(buffer, 1, ms, unit_t::YEAR, false);
  EXPECT_EQ(buffer[0], 0xAA);
  chrono.get(buffer, 2, ms, unit_t::YEAR, false);
  uint16_t year = 0;
  std::memcpy(&year, buffer, sizeof(year));
  EXPECT_EQ(year, 2024);
  EXPECT_EQ(buffer[2], 0xAA);

  fill();
  // Size 0, an unknown unit 14 and storage 0 each leave the buffer untouched.
  chrono.get(buffer, 0, ms, unit_t::HOUR, false);
  chrono.get(buffer, sizeof(buffer), ms, static_cast<unit_t>(14), false);
  chrono.get(buffer, sizeof(buffer), unit_t::HOUR, false, static_cast<storage_t>(0));
  EXPECT_EQ(buffer[0], 0xAA);
  chrono.get(nullptr, 8, ms, unit_t::HOUR, false);  // nothing to write into, nothing happens

  // The width rule holds for the text form too.
  std::string text = "kept";
  // For text the buffer is a std::string and its size must be sizeof(std::string); size 1 leaves
  // the string as it was.
  chrono.get(&text, 1, ms, unit_t::YEAR, true);
  EXPECT_EQ(text, "kept");
  // Size sizeof(text) is enough: the year is written as text, replacing "kept".
  chrono.get(&text, sizeof(text), ms, unit_t::YEAR, true);
  EXPECT_EQ(text, "2024");
}

// The fixture loaded the clock as the stored date, so SYSTEM and STORED agree on every field here.
TEST_F(Fields, StoredDateAndNow) {
  struct Case {
    unit_t unit;
    storage_t storage;
    const char* expected;
  };
  const Case cases[] = {
      {unit_t::WEEKDAY, storage_t::SYSTEM, "Saturday"},
      {unit_t::HOUR, storage_t::SYSTEM, "08"},
      {unit_t::MILLISECONDS, storage_t::SYSTEM, "123"},
      {unit_t::MICROSECONDS, storage_t::SYSTEM, "456"},
      {unit_t::NANOSECONDS, storage_t::SYSTEM, "456789"},
      {unit_t::WEEKDAY, storage_t::STORED, "Saturday"},
      {unit_t::MINUTES, storage_t::STORED, "20"},
      {unit_t::MICROSECONDS, storage_t::STORED, "456"},
      {unit_t::NANOSECONDS, storage_t::STORED, "456789"},
      {unit_t::OFFSET, storage_t::STORED, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chrono.get<std::string>(c.unit, c.storage), c.expected)
        << int(c.unit) << " storage " << int(c.storage);
  }
  // Seconds fit in one byte, so uint8_t is wide enough.
  EXPECT_EQ(chrono.get<uint8_t>(unit_t::SECONDS), 30);  // without a storage: now
  // Read as a number, the nanosecond field is 456789, the same value the text form gives.
  EXPECT_EQ(chrono.get<uint64_t>(unit_t::NANOSECONDS), 456789u);
}

// Each case starts from a fresh Chrono with the fixed clock loaded. A rejected value therefore
// leaves the fixture's own value, which is the expected value listed in the constants below.
TEST(FieldsSet, EachCaseOnAFreshStoredDate) {
  // Values of the stored date before each case (2024-02-10 08:20:30.123 UTC, a Saturday).
  constexpr int64_t weekday = 6, day = 10, hour = 8, minutes = 20, month = 2, year = 2024;
  // Gives each text case a std::string argument rather than a string literal.
  const auto text = [](const char* value) { return std::string(value); };
  struct Case {
    const char* name;
    // std::function lets capturing and capture-free lambdas share one array type.
    std::function<void(Chrono&)> action;
    unit_t unit;
    int64_t expected;
  };
  // The cases show the rules. Out-of-range numbers (hour 24 or 256, month 13, weekday 0 or 8) are
  // refused, not wrapped. Names match in any case, in full or by three letters, with blanks
  // trimmed. Doubles truncate, so 13.9 gives 13. NaN, infinities and a type narrower than the
  // field (year as uint8_t, offset as int16_t) change nothing. A full microsecond or nanosecond
  // timestamp leaves 123 in the field, while 5000 and 5000000 are stored unchanged.
  const Case cases[] = {
      {"weekday friday", [&](Chrono& c) { c.set(text("friday"), unit_t::WEEKDAY); }, unit_t::WEEKDAY, 5},
      {"weekday FRI", [&](Chrono& c) { c.set(text("FRI"), unit_t::WEEKDAY); }, unit_t::WEEKDAY, 5},
      {"weekday 7", [&](Chrono& c) { c.set(text("7"), unit_t::WEEKDAY); }, unit_t::WEEKDAY, 7},
      {"weekday +3", [&](Chrono& c) { c.set(text("+3"), unit_t::WEEKDAY); }, unit_t::WEEKDAY, 3},
      {"weekday blanks", [&](Chrono& c) { c.set(text(" sunday "), unit_t::WEEKDAY); }, unit_t::WEEKDAY, 7},
      {"weekday 8", [&](Chrono& c) { c.set(text("8"), unit_t::WEEKDAY); }, unit_t::WEEKDAY, weekday},
      {"weekday 0", [&](Chrono& c) { c.set(text("0"), unit_t::WEEKDAY); }, unit_t::WEEKDAY, weekday},
      {"weekday -3", [&](Chrono& c) { c.set(text("-3"), unit_t::WEEKDAY); }, unit_t::WEEKDAY, weekday},
      {"weekday Fryday", [&](Chrono& c) { c.set(text("Fryday"), unit_t::WEEKDAY); }, unit_t::WEEKDAY, weekday},
      {"weekday empty", [&](Chrono& c) { c.set(text(""), unit_t::WEEKDAY); }, unit_t::WEEKDAY, weekday},
      {"weekday number", [](Chrono& c) { c.set(uint8_t{3}, unit_t::WEEKDAY); }, unit_t::WEEKDAY, 3},
      {"month december", [&](Chrono& c) { c.set(text("december"), unit_t::MONTH); }, unit_t::MONTH, 12},
      {"month Sep", [&](Chrono& c) { c.set(text("Sep"), unit_t::MONTH); }, unit_t::MONTH, 9},
      {"month May", [&](Chrono& c) { c.set(text("MAY"), unit_t::MONTH); }, unit_t::MONTH, 5},
      {"month 13", [&](Chrono& c) { c.set(text("13"), unit_t::MONTH); }, unit_t::MONTH, month},
      {"month Friday", [&](Chrono& c) { c.set(text("Friday"), unit_t::MONTH); }, unit_t::MONTH, month},
      {"hour 24", [](Chrono& c) { c.set(24, unit_t::HOUR); }, unit_t::HOUR, hour},
      {"hour 23", [](Chrono& c) { c.set(23, unit_t::HOUR); }, unit_t::HOUR, 23},
      {"hour -1", [](Chrono& c) { c.set(-1, unit_t::HOUR); }, unit_t::HOUR, hour},
      {"hour 256", [](Chrono& c) { c.set(256, unit_t::HOUR); }, unit_t::HOUR, hour},  // not 0
      {"hour float", [](Chrono& c) { c.set(13.0f, unit_t::HOUR); }, unit_t::HOUR, 13},
      {"hour double", [](Chrono& c) { c.set(13.9, unit_t::HOUR); }, unit_t::HOUR, 13},
      {"hour NaN", [](Chrono& c) { c.set(std::nan(""), unit_t::HOUR); }, unit_t::HOUR, hour},
      {"hour infinity", [](Chrono& c) { c.set(HUGE_VAL, unit_t::HOUR); }, unit_t::HOUR, hour},
      {"hour text", [&](Chrono& c) { c.set(text("7"), unit_t::HOUR); }, unit_t::HOUR, 7},
      {"day 280", [](Chrono& c) { c.set(280, unit_t::DAY); }, unit_t::DAY, day},
      {"day 0", [](Chrono& c) { c.set(0, unit_t::DAY); }, unit_t::DAY, day},
      {"minutes 60", [](Chrono& c) { c.set(60, unit_t::MINUTES); }, unit_t::MINUTES, minutes},
      {"minutes 59", [](Chrono& c) { c.set(int64_t{59}, unit_t::MINUTES); }, unit_t::MINUTES, 59},
      {"year uint8", [](Chrono& c) { c.set(uint8_t{200}, unit_t::YEAR); }, unit_t::YEAR, year},
      {"year int32", [](Chrono& c) { c.set(int32_t{2023}, unit_t::YEAR); }, unit_t::YEAR, 2023},
      {"year 0", [](Chrono& c) { c.set(int32_t{0}, unit_t::YEAR); }, unit_t::YEAR, year},
      {"year 65536", [](Chrono& c) { c.set(int32_t{65536}, unit_t::YEAR); }, unit_t::YEAR, year},
      {"yday 365", [](Chrono& c) { c.set(365, unit_t::YDAY); }, unit_t::YDAY, 365},
      {"yday 366", [](Chrono& c) { c.set(366, unit_t::YDAY); }, unit_t::YDAY, 40},
      {"week 52", [](Chrono& c) { c.set(52, unit_t::WEEK); }, unit_t::WEEK, 52},
      {"week 53", [](Chrono& c) { c.set(53, unit_t::WEEK); }, unit_t::WEEK, 6},
      {"offset text", [&](Chrono& c) { c.set(text("-3600"), unit_t::OFFSET); }, unit_t::OFFSET, -3600},
      {"offset int64", [](Chrono& c) { c.set(int64_t{-3600}, unit_t::OFFSET); }, unit_t::OFFSET, -3600},
      {"offset int16", [](Chrono& c) { c.set(int16_t{-3600}, unit_t::OFFSET); }, unit_t::OFFSET, 0},
      {"milliseconds beyond 999", [](Chrono& c) { c.set(uint32_t{5000}, unit_t::MILLISECONDS); },
       unit_t::MILLISECONDS, 5000},
      // No range to stop them: a value that is no whole number must not be narrowed at all.
      {"milliseconds NaN", [](Chrono& c) { c.set(std::nan(""), unit_t::MILLISECONDS); },
       unit_t::MILLISECONDS, 123},
      {"milliseconds -infinity", [](Chrono& c) { c.set(-HUGE_VALF, unit_t::MILLISECONDS); },
       unit_t::MILLISECONDS, 123},
      {"milliseconds 2^64", [](Chrono& c) { c.set(18446744073709551616.0, unit_t::MILLISECONDS); },
       unit_t::MILLISECONDS, 123},
      {"microseconds timestamp", [](Chrono& c) { c.set(uint64_t{1704067200000123}, unit_t::MICROSECONDS); },
       unit_t::MICROSECONDS, 123},
      {"microseconds 123", [](Chrono& c) { c.set(uint64_t{123}, unit_t::MICROSECONDS); },
       unit_t::MICROSECONDS, 123},
      {"microseconds 5000", [](Chrono& c) { c.set(uint64_t{5000}, unit_t::MICROSECONDS); },
       unit_t::MICROSECONDS, 5000},
      {"microseconds text", [&](Chrono& c) { c.set(text("1704067200000123"), unit_t::MICROSECONDS); },
       unit_t::MICROSECONDS, 123},
      {"microseconds uint32", [](Chrono& c) { c.set(uint32_t{7}, unit_t::MICROSECONDS); },
       unit_t::MICROSECONDS, 456},
      {"nanoseconds timestamp", [](Chrono& c) { c.set(uint64_t{1704067200000000123}, unit_t::NANOSECONDS); },
       unit_t::NANOSECONDS, 123},
      {"nanoseconds 5000000", [](Chrono& c) { c.set(uint64_t{5000000}, unit_t::NANOSECONDS); },
       unit_t::NANOSECONDS, 5000000},
      {"unknown unit", [](Chrono& c) { c.set(5, static_cast<unit_t>(14)); }, unit_t::HOUR, hour},
      {"null buffer", [](Chrono& c) { c.set(nullptr, 1, unit_t::HOUR, false); }, unit_t::HOUR, hour},
      {"size 0", [](Chrono& c) { const uint8_t v = 5; c.set(&v, 0, unit_t::HOUR, false); }, unit_t::HOUR, hour},
  };
  for (const Case& c : cases) {
    Framework framework;
    Chrono chrono(&framework);
    chrono.setClock(fixedClock(kNow));
    chrono.clear();
    c.action(chrono);
    // Every case reads back through the same int64_t path, so the offset's sign and large counts
    // survive.
    EXPECT_EQ(chrono.get<int64_t>(c.unit, storage_t::STORED), c.expected) << c.name;
  }
}

// A number that cannot be read is reported with the converter's name and changes nothing.
TEST_F(Fields, UnreadableNumberTextIsReported) {
  struct Case {
    const char* text;
    unit_t unit;
    const char* report;
  };
  // Day, hour and weekday report stoul, nanoseconds stoull; a value too large for unsigned long is
  // reported the same way as letters.
  const Case cases[] = {
      {"abc", unit_t::DAY, "ERROR! stoul\n\n"},
      {"99999999999999999999999", unit_t::HOUR, "ERROR! stoul\n\n"},
      {"x1", unit_t::NANOSECONDS, "ERROR! stoull\n\n"},
      {"99999999999999999999999", unit_t::WEEKDAY, "ERROR! stoul\n\n"},
  };
  for (const Case& c : cases) {
    // Stored value before the call, to show the failed set left it alone.
    const int64_t before = stored(c.unit);
    ::testing::internal::CaptureStderr();
    chrono.set(std::string(c.text), c.unit);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report) << c.text;
    EXPECT_EQ(stored(c.unit), before) << c.text;
  }
}

// Reading a number out of a weekday or month text trims it; the caller's own string stays as
// the caller gave it (set takes it by a pointer to const).
TEST_F(Fields, CallersTextIsNotTrimmed) {
  const std::string weekday = "  5  ";
  const std::string month = "\tmarch ";
  // Buffer form: a pointer to const std::string, its size sizeof(std::string), and true marking
  // text.
  chrono.set(&weekday, sizeof(weekday), unit_t::WEEKDAY, true);
  chrono.set(&month, sizeof(month), unit_t::MONTH, true);
  EXPECT_EQ(weekday, "  5  ");
  EXPECT_EQ(month, "\tmarch ");
  // The trimmed copies were read: "5" and "march" give weekday 5 and month 3.
  EXPECT_EQ(stored(unit_t::WEEKDAY), 5);
  EXPECT_EQ(stored(unit_t::MONTH), 3);
}

// Setting a field derives nothing but the leap flag of a year.
TEST_F(Fields, OnlyTheYearDerivesAField) {
  chrono.set(31, unit_t::DAY);  // 31 February: counted as 30 days past the first
  // Trace: 2024 is leap, so 1 February plus 30 days passes 29 February and lands on 2 March.
  EXPECT_EQ(chrono.timestamp(type_t::MILLISECOND, storage_t::STORED), utc(2024, 3, 2, 8, 20, 30, 123));
  EXPECT_EQ(stored(unit_t::WEEKDAY), 6);

  chrono.set(10, unit_t::DAY);
  chrono.set(3, unit_t::MONTH);
  EXPECT_EQ(chrono.timestamp(type_t::MILLISECOND, storage_t::STORED), utc(2024, 3, 10, 8, 20, 30, 123));
  // 2023 is common: the leap flag goes with the year, so February counts 28 days again.
  chrono.set(int32_t{2023}, unit_t::YEAR);
  // Trace: had the leap flag stayed 1, February would count 29 days and 10 March 2023 would read
  // as 11 March.
  EXPECT_EQ(chrono.timestamp(type_t::MILLISECOND, storage_t::STORED), utc(2023, 3, 10, 8, 20, 30, 123));
}

// Without a Framework, weekday and month texts are still read: digits and names, any case.
TEST(FieldsWithoutFramework, NamesAndNumbers) {
  Chrono chrono(nullptr);
  chrono.setClock(fixedClock(kNow));
  chrono.clear();
  // Blanks around a digit are trimmed before it is read as weekday 4.
  chrono.set(std::string(" 4 "), unit_t::WEEKDAY);
  EXPECT_EQ(chrono.get<int>(unit_t::WEEKDAY, storage_t::STORED), 4);
  chrono.set(std::string("OCTOBER"), unit_t::MONTH);
  EXPECT_EQ(chrono.get<int>(unit_t::MONTH, storage_t::STORED), 10);
  // A three-letter abbreviation in lower case also matches.
  chrono.set(std::string("nov"), unit_t::MONTH);
  EXPECT_EQ(chrono.get<int>(unit_t::MONTH, storage_t::STORED), 11);
}

}  // namespace
}  // namespace brivok
