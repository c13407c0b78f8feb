// The compiled directive patterns: which kinds have one, and what each accepts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chrono/chrono.hpp"

namespace brivok {

// Reaches the private pattern map of a Chrono.
struct ChronoPatternPeer {
  // Counts the kinds that hold a compiled pattern in the private map; right after construction the
  // tests expect 18.
  static size_t count(const Chrono& chrono) { return chrono.patterns.size(); }
  static bool has(const Chrono& chrono, Chrono::format_t key) {
    // Uses count on the map, so a kind whose pattern never compiled, or that was never given one,
    // reads as absent.
    return chrono.patterns.count(key) != 0;
  }
  static void compile(Chrono& chrono, const std::string& pattern, Chrono::format_t key) {
    // Calls the private compile directly. The tests below show that it stays silent and adds
    // nothing for an empty pattern or for a key already present, and prints one error line for a
    // pattern that fails to compile.
    chrono.compile(pattern, key);
  }
  // The whole match and each group as text ("" for a group that took no part); empty when
  // nothing matches.
  static std::vector<std::string> search(const Chrono& chrono, Chrono::format_t key,
                                         const std::string& text, size_t position = 0) {
    std::vector<Chrono::MatchSpan> spans;
    std::vector<std::string> groups;
    // On no match the empty vector comes back, so callers test empty() or compare with {}.
    if (!chrono.search(key, text, position, spans)) return groups;
    for (const Chrono::MatchSpan& span : spans) {
      // begin and end are absolute offsets into text, even when the search started later, so
      // substr takes them as they are. A group that took no part becomes "" so every group keeps
      // its position.
      groups.push_back(span.matched() ? text.substr(span.begin, span.end - span.begin) : "");
    }
    return groups;
  }
};

namespace {

using format_t = Chrono::format_t;

TEST(ChronoPatterns, ConstructionCompilesOnePatternPerOwnKind) {
  Framework framework;
  Chrono chrono(&framework);
  // The 18 are the kinds in own. The borrowing kinds below must be absent, so the two lists
  // together account for the whole map.
  EXPECT_EQ(ChronoPatternPeer::count(chrono), 18u);
  const format_t own[] = {
      format_t::MILLISECONDS, format_t::ZONE,          format_t::YDAY,
      format_t::WEEKDAY,      format_t::YEAR,          format_t::YEAR_SHORT,
      format_t::AMPM,         format_t::WEEKDAY_SHORT, format_t::WEEKDAY_LONG,
      format_t::TIME_SHORT,   format_t::SECONDS,       format_t::DATE_SHORT,
      format_t::DATE,         format_t::TIME,          format_t::OFFSET,
      format_t::ZONE_TEXT,    format_t::TIME12,        format_t::DATETIME,
  };
  for (const format_t key : own) EXPECT_TRUE(ChronoPatternPeer::has(chrono, key)) << int(key);
  // Kinds that borrow another kind's pattern have none of their own.
  const format_t borrowing[] = {format_t::MONTH_SHORT, format_t::MONTH_LONG,   format_t::MONTH,
                                format_t::DAY,         format_t::WEEKDAY_SUNDAY, format_t::WEEK,
                                format_t::HOUR,        format_t::HOUR12,       format_t::MINUTES};
  for (const format_t key : borrowing) EXPECT_FALSE(ChronoPatternPeer::has(chrono, key)) << int(key);
}

TEST(ChronoPatterns, CompileIgnoresEmptyPatternsAndTakenKeys) {
  Framework framework;
  Chrono chrono(&framework);
  testing::internal::CaptureStderr();
  ChronoPatternPeer::compile(chrono, "", format_t::MONTH);
  ChronoPatternPeer::compile(chrono, "x+", format_t::YEAR);
  // Empty output shows that both calls were dropped without an error line: the empty pattern, and
  // "x+" for YEAR, whose key is already taken.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ChronoPatternPeer::count(chrono), 18u);
  // The taken key still holds its own pattern.
  EXPECT_EQ(ChronoPatternPeer::search(chrono, format_t::YEAR, "xx 2026")[0], "2026");
}

TEST(ChronoPatterns, ABadPatternIsReportedOnceAndLeftOut) {
  Framework framework;
  Chrono chrono(&framework);
  testing::internal::CaptureStderr();
  ChronoPatternPeer::compile(chrono, "(\\d+", format_t::MONTH);
  const std::string printed = testing::internal::GetCapturedStderr();
  // rfind from position 0 is a prefix test for "ERROR! ". The next two checks require exactly one
  // trailing newline.
  EXPECT_EQ(printed.rfind("ERROR! ", 0), 0u) << printed;
  EXPECT_EQ(printed.back(), '\n');
  EXPECT_NE(printed.substr(printed.size() - 2), "\n\n");
  EXPECT_FALSE(ChronoPatternPeer::has(chrono, format_t::MONTH));
  EXPECT_TRUE(ChronoPatternPeer::search(chrono, format_t::MONTH, "12").empty());
  // The failed compile left MONTH free, so a valid pattern for it is accepted now; group 1 of
  // "m12" is "12".
  ChronoPatternPeer::compile(chrono, "(\\d+)", format_t::MONTH);
  EXPECT_EQ(ChronoPatternPeer::search(chrono, format_t::MONTH, "m12")[1], "12");
}

TEST(ChronoPatterns, EachPatternFindsItsLeftmostMatch) {
  struct Case {
    format_t key;
    const char* text;
    std::vector<std::string> groups;  // whole match first; empty: no match
  };
  // A match is the leftmost one. In "day 12 of 0365" the two-digit "12" is passed over, and YDAY
  // takes the first three digits of "0365". For OFFSET the groups are the sign, the digits, the
  // hours and minutes of the colon form, then the four-digit form; "-0330" fills only the last of
  // these.
  const Case cases[] = {
      {format_t::MILLISECONDS, "at 0071 ms", {"0071"}},
      {format_t::ZONE, "  EST5EDT/x", {"EST5EDT"}},
      {format_t::ZONE, "+-/", {}},
      {format_t::YDAY, "day 12 of 0365", {"036"}},
      {format_t::WEEKDAY, "w7", {"7"}},
      {format_t::YEAR, "26 or 2026", {"2026"}},
      {format_t::YEAR_SHORT, "x123", {"12"}},
      {format_t::AMPM, "12 pm", {"pm"}},
      {format_t::WEEKDAY_SHORT, "MON Monday", {"Mon"}},
      {format_t::WEEKDAY_SHORT, "JAN", {}},
      {format_t::WEEKDAY_LONG, "on Wednesday", {"Wednesday"}},
      {format_t::TIME_SHORT, "at 9:05", {"9:05", "9", "05"}},
      {format_t::DATE_SHORT, "03/15/26", {"03/15/26", "03", "15", "26"}},
      {format_t::DATE, "2026-3-15", {"2026-3-15", "2026", "3", "15"}},
      {format_t::TIME, "10:20:30", {"10:20:30", "10", "20", "30"}},
      {format_t::OFFSET, "+05:30", {"+05:30", "+", "05:30", "05", "30", ""}},
      {format_t::OFFSET, "-0330", {"-0330", "-", "0330", "", "", "0330"}},
      {format_t::ZONE_TEXT, "GMT-05:30", {"GMT-05:30", "GMT", "-05:30", "-", "05:30", "05", "30"}},
      {format_t::ZONE_TEXT, " +0530", {"+0530", "", "+0530", "+", "0530", "", ""}},
      {format_t::ZONE_TEXT, "EST", {"EST", "EST", "", "", "", "", ""}},
      {format_t::ZONE_TEXT, "/!", {}},
      {format_t::TIME12, "12:30:15  PM", {"12:30:15  PM", "12", "30", "15", "PM"}},
      {format_t::DATETIME,
       "Mon Jan 5 09:04:03 2026",
       {"Mon Jan 5 09:04:03 2026", "Mon", "Jan", "5", "09", "04", "03", "2026"}},
  };
  Framework framework;
  Chrono chrono(&framework);
  for (const Case& test : cases) {
    EXPECT_EQ(ChronoPatternPeer::search(chrono, test.key, test.text), test.groups)
        << int(test.key) << " on '" << test.text << "'";
  }
}

TEST(ChronoPatterns, DurationPatternNeedsTheUnitLetterLast) {
  struct Case {
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"1.5h", true}, {"90 s", true}, {"in 5m", true}, {"10M", true}, {"1,5h", true},
      {"h1", false},  {"5H", false},  {"5", false},    {"5mm", false}, {"5 min", false},
  };
  Framework framework;
  Chrono chrono(&framework);
  for (const Case& test : cases) {
    // Only the end of the token decides: "5mm" and "5 min" fail, and so does "5H", while "10M" and
    // "1,5h" match.
    EXPECT_EQ(ChronoPatternPeer::search(chrono, format_t::SECONDS, test.text).empty(), !test.matches)
        << test.text;
  }
}

TEST(ChronoPatterns, SearchStartsAtThePositionAndReportsAbsoluteOffsets) {
  Framework framework;
  Chrono chrono(&framework);
  // From position 1 the first four-digit run is the second year, because "025" has only three
  // digits.
  EXPECT_EQ(ChronoPatternPeer::search(chrono, format_t::YEAR, "2025 2026", 1)[0], "2026");
  EXPECT_TRUE(ChronoPatternPeer::search(chrono, format_t::YEAR, "2025", 4).empty());
  EXPECT_TRUE(ChronoPatternPeer::search(chrono, format_t::YEAR, "2025", 99).empty());
  EXPECT_TRUE(ChronoPatternPeer::search(chrono, format_t::YEAR, "").empty());
  // A NUL byte does not end the text, and invalid UTF-8 matches nothing.
  EXPECT_EQ(ChronoPatternPeer::search(chrono, format_t::YEAR, std::string("x\0 2026", 7))[0], "2026");
  // Here the whole search fails, not just the bytes that are not UTF-8, even though a year follows
  // them.
  EXPECT_TRUE(ChronoPatternPeer::search(chrono, format_t::YEAR, "\xC0\xAF 2026").empty());
}

}  // namespace
}  // namespace brivok
