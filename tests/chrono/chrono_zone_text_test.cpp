// Zone texts: names, signed offsets, bare hours and user zones turned into codes and offsets.

#include <gtest/gtest.h>

#include <string>

#include "chrono/chrono.hpp"

namespace brivok {
namespace {

using zone_t = Chrono::zone_t;
using storage_t = Chrono::storage_t;

// Both instants are epoch milliseconds; the clock wants nanoseconds, so each is multiplied by
// 1000000 where it is installed.
constexpr uint64_t june15th2024 = 1718452800000;     // 2024-06-15 12:00 UTC
constexpr uint64_t january15th2024 = 1705320000000;  // 2024-01-15 12:00 UTC

zone_t code(int value) { return static_cast<zone_t>(value); }

class ZoneText : public testing::Test {
 protected:
  void SetUp() override {
    // The fixed January clock makes dual names such as "et" resolve to their winter offset in
    // every test unless a test moves the clock itself.
    chrono.setClock([] { return static_cast<int64_t>(january15th2024) * 1000000; });
    // clear() after the clock is set starts each test from a stored offset of zero, so relative
    // texts like "+3" or "-8" add to 0 and give their own value.
    chrono.clear();
  }
  Framework framework;
  Chrono chrono{&framework};
};

TEST_F(ZoneText, CodeAndOffsetOfATextFromAZeroBase) {
  struct Case {
    const char* text;
    int code;
    int offset;
  };
  // A name sets its code and offset, and a signed suffix adds to that offset: "EST+0100" is -18000
  // + 3600 = -14400. Without a known name the code stays 0 and only the number counts: "Nowhere+2"
  // gives 7200, and "+530" is 530 hours, 1908000 seconds. Leading blanks and a leading minus
  // before a name are skipped.
  const Case cases[] = {
      {"EST", 64, -18000},
      {"est", 64, -18000},
      {"Est", 64, -18000},
      {"UTC+3", 86, 10800},
      {"GMT-05:30", 70, -19800},
      {"EST+0100", 64, -14400},
      {"Z", 86, 0},
      {"+0530", 0, 19800},
      {"-8", 0, -28800},
      {"+530", 0, 530 * 3600},  // up to three digits are hours
      {"+05:75", 0, 5 * 3600 + 75 * 60},  // minutes at face value
      {" EST", 64, -18000},
      {"\t-EST", 64, -18000},
      {"EST5EDT", 0, 0},
      {"Europe/Moscow", 0, 0},
      {"Nowhere+2", 0, 7200},
      {"3", 0, 10800},  // a bare number is hours
      {"3+2", 0, 10800},  // and ends the text
      {"et", 3, -18000},  // winter
      {"PhST", 146, 28800},
      {"MSK-1", 80, 7200},
      {"", 0, 0},
      {"!?", 0, 0},
  };
  // Every text goes through both readers, so a case checks that the code lookup and the offset
  // lookup agree on the same parse.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(chrono.matchTimeZone(std::string(test.text)), code(test.code));
    EXPECT_EQ(chrono.getTimeZone(std::string(test.text)), test.offset);
  }
}

// Texts without a name add to the stored 3600: "+0530" is 3600 + 19800 = 23400 and "2" is 3600 +
// 7200; an unknown name or an empty text leaves 3600 unchanged.
TEST_F(ZoneText, TextsWithoutAZoneNameMoveTheStoredOffset) {
  chrono.setTimeZone(3600);
  ASSERT_EQ(chrono.getTimeZone(storage_t::STORED), 3600);
  EXPECT_EQ(chrono.getTimeZone(std::string("+0530")), 23400);
  EXPECT_EQ(chrono.getTimeZone(std::string("Nowhere")), 3600);
  EXPECT_EQ(chrono.getTimeZone(std::string("2")), 3600 + 7200);
  EXPECT_EQ(chrono.getTimeZone(std::string("EST")), -18000);  // a name sets it outright
  EXPECT_EQ(chrono.getTimeZone(std::string("")), 3600);
}

// The dual code follows the clock's month, not the text. In January "et" is -18000; once the clock
// is in June it is -14400, and "PT+1" is -25200 + 3600 = -21600.
TEST_F(ZoneText, DualNamesFollowTheCurrentMonth) {
  EXPECT_EQ(chrono.getTimeZone(std::string("et")), -18000);
  chrono.setClock([] { return static_cast<int64_t>(june15th2024) * 1000000; });
  EXPECT_EQ(chrono.getTimeZone(std::string("et")), -14400);
  EXPECT_EQ(chrono.getTimeZone(std::string("PT+1")), -25200 + 3600);
}

// User zones are found ignoring case and win over the fixed names for offsets, and the "+1" after
// a user name adds nothing. matchTimeZone still reports the fixed code 64 for "EST" and OWN for a
// user name.
TEST_F(ZoneText, UserZonesComeFirstAndIgnoreAFollowingOffset) {
  chrono.addTimeZone("office", 7200);
  chrono.addTimeZone("est", 1);  // hides the fixed name for offsets, not for codes
  EXPECT_EQ(chrono.getTimeZone(std::string("OFFICE")), 7200);
  EXPECT_EQ(chrono.getTimeZone(std::string("OFFICE+1")), 7200);
  EXPECT_EQ(chrono.matchTimeZone(std::string("OFFICE")), zone_t::OWN);
  EXPECT_EQ(chrono.getTimeZone(std::string("EST")), 1);
  EXPECT_EQ(chrono.matchTimeZone(std::string("EST")), code(64));
}

// All three calls take the text by const reference; the trimming and case folding must work on
// copies.
TEST_F(ZoneText, CallersTextIsNotChanged) {
  const std::string text = "  GMT-05:30";
  chrono.getTimeZone(text);
  chrono.matchTimeZone(text);
  chrono.setTimeZone(text);
  EXPECT_EQ(text, "  GMT-05:30");
}

// An hour count too large for stoul is reported on stderr as "ERROR! stoul" plus two newlines, and
// the offset stays at the base of 0.
TEST_F(ZoneText, AnHourCountBeyond64BitsReportsStoulAndKeepsTheBase) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(chrono.getTimeZone(std::string("99999999999999999999999")), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR! stoul\n\n");
}

// Hours are clamped at INT_MAX: 596524 * 3600 = 2147486400 exceeds 2147483647, while 596523 * 3600
// = 2147482800 still fits. With the stored offset one hour below INT_MAX, "+9999" saturates and
// "-1" subtracts 3600.
TEST_F(ZoneText, HugeHourCountsSaturateInsteadOfOverflowing) {
  EXPECT_EQ(chrono.getTimeZone(std::string("18446744073709551615")), 2147483647);
  EXPECT_EQ(chrono.getTimeZone(std::string("596524")), 2147483647);
  EXPECT_EQ(chrono.getTimeZone(std::string("596523")), 596523 * 3600);
  chrono.setTimeZone(2147483647 - 3600);  // 68 years ahead: still a date
  ASSERT_EQ(chrono.getTimeZone(storage_t::STORED), 2147483647 - 3600);
  EXPECT_EQ(chrono.getTimeZone(std::string("+9999")), 2147483647);
  EXPECT_EQ(chrono.getTimeZone(std::string("-1")), 2147483647 - 7200);
}

// Setting "MSK" stores code 80 and offset 10800, and the stored millisecond timestamp ends 2 *
// 10800000 past the clock's instant.
TEST_F(ZoneText, SetTimeZoneFromTextSetsCodeAndOffsetAndMovesTheFields) {
  chrono.setTimeZone(std::string("MSK"));
  EXPECT_EQ(chrono.matchTimeZone(storage_t::STORED), code(80));
  EXPECT_EQ(chrono.getTimeZone(storage_t::STORED), 10800);
  EXPECT_EQ(chrono.timestamp(Chrono::type_t::MILLISECOND, storage_t::STORED),
            january15th2024 + 2 * 10800000ull);

  chrono.clear();
  // The first "+3" adds to the zero offset left by clear(), and the second adds to 10800, giving
  // 21600. With no name given, the code is OWN.
  chrono.setTimeZone(std::string("+3"));
  chrono.setTimeZone(std::string("+3"));  // relative: six hours in all
  EXPECT_EQ(chrono.getTimeZone(storage_t::STORED), 21600);
  EXPECT_EQ(chrono.matchTimeZone(storage_t::STORED), zone_t::OWN);
}

}  // namespace
}  // namespace brivok
