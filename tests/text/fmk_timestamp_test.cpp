/*
 * Checks that Framework::timestamp counts the system clock since the epoch in each chrono_t unit,
 * and that narrow integer results keep only the leading decimal digits that leadingDigits
 * computes. Expected values come from nowNanoseconds readings taken on both sides of the call.
 * expectStable retries until both readings give the same expected value, so a unit boundary
 * crossed mid-call does not fail a test. Other tests cover the string and double forms, unit
 * values outside the list, and the raw buffer overload with odd sizes or no buffer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "text/fmk.hpp"
#include "text/leading_digits.hpp"

namespace brivok {
namespace {

using unit = Framework::chrono_t;

// Reads the same system_clock as a signed 64-bit nanosecond count; every expected value in this
// file is derived from it.
int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads `read` between two clock readings and retries until the expected value, computed from
// both readings, is the same (the unit did not tick in between).
template <typename Read, typename Expect>
void expectStable(Read read, Expect expect) {
  // At most 100 attempts are made, and one attempt where both readings agree is enough to decide
  // the test.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto before = expect(nowNanoseconds());
    const auto value = read();
    const auto after = expect(nowNanoseconds());
    if (before == after) {
      EXPECT_EQ(value, before);
      return;
    }
  }
  FAIL() << "the clock kept ticking over the unit";
}

// The rows show how many digits each width keeps: one byte keeps three (1765000000 becomes 176),
// two bytes five (17650) and four bytes ten, while a count with no more digits than that comes
// back unchanged, such as 65536 in two bytes.
TEST(LeadingDigitsTest, KeepsTheLeadingDigitsOfWideCounts) {
  struct Case {
    uint64_t count;
    size_t width;
    uint64_t expected;
  };
  const Case cases[] = {
      {1765000000123ull, 4, 1765000000},  // milliseconds into 32 bits
      {1765000000ull, 2, 17650},          // seconds into 16 bits
      {1765000000ull, 1, 176},            // seconds into 8 bits
      {1765000000ull, 4, 1765000000},     // fits: unchanged
      {56, 1, 56},
      {255, 1, 255},
      {256, 1, 256},  // three leading digits of 256 are 256; the byte keeps its low bits
      {65535, 2, 65535},
      {65536, 2, 65536},
      {4294967295ull, 4, 4294967295ull},
      {4294967296ull, 4, 4294967296ull},
      {1765000000123456789ull, 8, 1765000000123456789ull},
      // Just below a power of ten the digits are counted exactly: log10 in double precision
      // took 99999999999999999 for 1e17 and kept one digit too few.
      {99999999999999999ull, 1, 999},
      {999999999999999999ull, 2, 99999},
      {9999999999999999999ull, 4, 9999999999ull},
      {100000000000000000ull, 1, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leadingDigits(c.count, c.width), c.expected) << c.count << " in " << c.width;
  }
}

// The two reads take separate clock readings, so a millisecond tick between them can break the
// match; the loop retries until ns / 1000000 equals ms.
TEST(TimestampTest, MillisecondsAreNanosecondsDivided) {
  Framework fmk;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto ms = fmk.timestamp<unsigned long>(unit::MILLISECONDS);
    const auto ns = fmk.timestamp<unsigned long>(unit::NANOSECONDS);
    if (ns / 1000000 == ms) return;
  }
  FAIL() << "milliseconds never matched nanoseconds / 1000000";
}

TEST(TimestampTest, NanosecondTextIsTheDecimalCount) {
  Framework fmk;
  const int64_t before = nowNanoseconds();
  const std::string text = fmk.timestamp<std::string>(unit::NANOSECONDS);
  const int64_t after = nowNanoseconds();
  // The current nanosecond count has 19 decimal digits, so a 19-digit text with no leading zero
  // shows an unpadded decimal count.
  ASSERT_EQ(text.size(), 19u);
  EXPECT_NE(text[0], '0');
  EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
  const int64_t value = std::stoll(text);
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
}

TEST(TimestampTest, EveryUnitCountsFromTheClock) {
  Framework fmk;
  struct Case {
    unit chronoUnit;
    int64_t (*count)(int64_t nanoseconds);
  };
  // Years, weeks and days first truncate to whole hours and months to whole seconds, then divide
  // in double and truncate again through int64_t.
  const Case cases[] = {
      {unit::YEARS, [](int64_t ns) { return int64_t(double(ns / 3600000000000) / 8760); }},
      {unit::MONTHS, [](int64_t ns) { return int64_t(double(ns / 1000000000) / 2629746); }},
      {unit::WEEKS, [](int64_t ns) { return int64_t(double(ns / 3600000000000) / 168); }},
      {unit::DAYS, [](int64_t ns) { return int64_t(double(ns / 3600000000000) / 24); }},
      {unit::HOURS, [](int64_t ns) { return ns / 3600000000000; }},
      {unit::MINUTES, [](int64_t ns) { return ns / 60000000000; }},
      {unit::SECONDS, [](int64_t ns) { return ns / 1000000000; }},
      {unit::MILLISECONDS, [](int64_t ns) { return ns / 1000000; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.chronoUnit));
    // Each unit is read as long, as decimal text parsed back with stoll, and as double truncated
    // to int64_t, so all three forms must agree with the same count.
    expectStable([&] { return static_cast<int64_t>(fmk.timestamp<long>(c.chronoUnit)); }, c.count);
    expectStable([&] { return std::stoll(fmk.timestamp<std::string>(c.chronoUnit)); }, c.count);
    expectStable([&] { return static_cast<int64_t>(fmk.timestamp<double>(c.chronoUnit)); }, c.count);
  }
}

TEST(TimestampTest, NarrowFormsKeepLeadingDigits) {
  Framework fmk;
  const auto seconds = [](int64_t ns) { return uint64_t(ns / 1000000000); };
  // unsigned short is two bytes, so the seconds count is first cut to its five leading digits and
  // only then cast.
  expectStable([&] { return fmk.timestamp<unsigned short>(unit::SECONDS); },
               [&](int64_t ns) { return static_cast<unsigned short>(leadingDigits(seconds(ns), 2)); });
  expectStable([&] { return fmk.timestamp<unsigned char>(unit::SECONDS); },
               [&](int64_t ns) { return static_cast<unsigned char>(leadingDigits(seconds(ns), 1)); });
  // The signed form holds the same bits.
  expectStable([&] { return fmk.timestamp<signed char>(unit::SECONDS); },
               [&](int64_t ns) { return static_cast<signed char>(leadingDigits(seconds(ns), 1)); });
  expectStable([&] { return fmk.timestamp<unsigned int>(unit::MILLISECONDS); }, [&](int64_t ns) {
    return static_cast<unsigned int>(leadingDigits(uint64_t(ns / 1000000), 4));
  });
  // Years fit a byte and are stored unchanged.
  expectStable([&] { return fmk.timestamp<unsigned char>(unit::YEARS); }, [&](int64_t ns) {
    // The year count needs at most three digits, so leadingDigits leaves it unchanged and the byte
    // holds the count itself.
    return static_cast<unsigned char>(double(ns / 3600000000000) / 8760);
  });
}

TEST(TimestampTest, UnlistedUnitsGiveZeroOrNothing) {
  Framework fmk;
  // Raw values 0, 11 and 255 are cast to chrono_t and treated as unknown units: numeric forms give
  // 0 and the string form gives empty text.
  for (const auto raw : {0, 11, 255}) {
    const auto bad = static_cast<unit>(raw);
    EXPECT_EQ(fmk.timestamp<unsigned long>(bad), 0ul);
    EXPECT_EQ(fmk.timestamp<int>(bad), 0);
    EXPECT_EQ(fmk.timestamp<unsigned char>(bad), 0);
    EXPECT_EQ(fmk.timestamp<std::string>(bad), "");
    std::string kept = "kept";
    // With the string flag set, an unknown unit leaves the target string as it was, while the
    // numeric call below overwrites 99 with 0.
    fmk.timestamp(&kept, sizeof(kept), bad, true);
    EXPECT_EQ(kept, "kept");
    uint64_t value = 99;
    fmk.timestamp(&value, sizeof(value), bad, false);
    EXPECT_EQ(value, 0u);
  }
}

TEST(TimestampTest, BufferOfOtherSizesOrNoneIsLeftAlone) {
  Framework fmk;
  // Three bytes match no integer width, so nothing is written; a zero size and a null pointer are
  // ignored too, the last only needing not to crash.
  unsigned char three[3] = {7, 7, 7};
  fmk.timestamp(three, 3, unit::SECONDS, false);
  EXPECT_EQ(three[0], 7);
  EXPECT_EQ(three[2], 7);
  uint64_t value = 9;
  fmk.timestamp(&value, 0, unit::SECONDS, false);
  EXPECT_EQ(value, 9u);
  fmk.timestamp(nullptr, 8, unit::SECONDS, false);  // nothing to write to
}

}  // namespace
}  // namespace brivok
