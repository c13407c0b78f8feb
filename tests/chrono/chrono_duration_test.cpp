// Durations as short texts: written with the largest unit reached, read back from a number and
// one unit letter at the end of the text.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "chrono/chrono.hpp"

namespace brivok {

// Runs a compiled pattern over a whole text, the way a reading would without its shortcut.
struct ChronoPatternPeer {
  static std::vector<std::string> search(const Chrono& chrono, Chrono::format_t key,
                                         const std::string& text) {
    std::vector<Chrono::MatchSpan> spans;
    std::vector<std::string> groups;
    if (!chrono.search(key, text, 0, spans)) return groups;
    for (const Chrono::MatchSpan& span : spans) {
      groups.push_back(span.matched() ? text.substr(span.begin, span.end - span.begin) : "");
    }
    return groups;
  }
};

namespace {

class Durations : public ::testing::Test {
 protected:
  Framework framework;
  Chrono chrono{&framework};
};

TEST_F(Durations, Writing) {
  struct Case {
    double seconds;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0s"},
      {-5, "0s"},
      {std::nan(""), "0s"},
      {0.5, "0.5s"},
      {59, "59s"},
      {60, "1m"},
      {90, "1.5m"},
      {3600, "1h"},
      {5400, "1.5h"},
      {86400, "1d"},
      {604800, "1w"},
      {2628000, "1M"},     // a twelfth of 365 days
      {31536000, "1y"},
      {63072000, "2y"},
  };
  for (const Case& c : cases) EXPECT_EQ(chrono.seconds(c.seconds), c.expected) << c.seconds;
  // The month that reading uses is longer than the one writing uses.
  const std::string readMonth = chrono.seconds(2629746.0);
  EXPECT_NE(readMonth, "1M");
  EXPECT_EQ(readMonth.rfind("1.000", 0), 0u) << readMonth;
  EXPECT_EQ(readMonth.back(), 'M');
}

TEST_F(Durations, Reading) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"5m", 300},
      {"5 m", 300},
      {"1.5h", 5400},
      {"2d", 172800},
      {"1w", 604800},
      {"10M", 26297460},  // months of 365.2425 days
      {"1M", 2629746},    // what writing 2628000 gave, read back longer
      {"1y", 31536000},
      {"90 s", 90},
      {"1,5h", 3600},     // the comma ends the number
      {"1.5.5h", 5400},   // and so does a second point
      {"in 5m", 300},     // text before the number is skipped
      {"-5m", 300},       // and with it a minus sign
      {"5m\n", 300},      // a final line end may follow
      {"5\nm", 300},      // blanks between number and unit include line ends
      {"5m\n\n", 0},
      {"5H", 0},
      {"5", 0},
      {"5mm", 0},
      {"5 min", 0},
      {"h1", 0},
      {"m", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(chrono.seconds(std::string(c.text)), c.expected) << c.text;
}

TEST_F(Durations, UnreadableNumberIsReported) {
  struct Case {
    std::string text;
  };
  const Case cases[] = {{"..5s"}, {",s"}, {"1" + std::string(400, '0') + "s"}};
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(chrono.seconds(c.text), 0) << c.text;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR! stod\n\n") << c.text;
  }
}

TEST_F(Durations, WithoutFrameworkStillWrites) {
  Chrono bare(nullptr);
  EXPECT_EQ(bare.seconds(5400.0), "1.5h");
  EXPECT_EQ(bare.seconds(59.0), "59s");
  EXPECT_EQ(bare.seconds(std::string("2 d")), 172800);
}

// The reading starts its search where a match alone can begin; on any text it gives what a
// search of the whole text gives.
TEST_F(Durations, ShortcutAgreesWithAWholeSearch) {
  std::mt19937 random(109);
  const std::string alphabet = "0123456789.,smhdwMyx \t\n-\xc3\xa9";
  const auto reference = [this](const std::string& text) {
    const std::vector<std::string> groups =
        ChronoPatternPeer::search(chrono, Chrono::format_t::SECONDS, text);
    if (groups.size() < 3 || groups[1].empty() || groups[2].empty()) return 0.0;
    double number = 0;
    try {
      number = std::stod(groups[1]);
    } catch (const std::exception&) {
      return 0.0;
    }
    const std::string letters = "smhdwMy";
    const double factors[] = {1, 60, 3600, 86400, 604800, 2629746, 31536000};
    return number * factors[letters.find(groups[2][0])];
  };
  ::testing::internal::CaptureStderr();  // unreadable numbers are reported; not the point here
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 10, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    EXPECT_EQ(chrono.seconds(text), reference(text)) << '"' << text << '"';
  }
  ::testing::internal::GetCapturedStderr();
}

// A long run of digits is read in one pass.
TEST_F(Durations, LongNumbers) {
  const std::string zeros(200000, '0');
  EXPECT_EQ(chrono.seconds(zeros + "5s"), 5);
  EXPECT_EQ(chrono.seconds(zeros + "5x"), 0);
  EXPECT_EQ(chrono.seconds(zeros + "5 " + zeros + "1m"), 60);
}

}  // namespace
}  // namespace brivok
