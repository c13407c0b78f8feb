#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "text/fmk.hpp"

namespace brivok {
namespace {

class UnitsTest : public ::testing::Test {
 protected:
  Framework fmk;
};

TEST_F(UnitsTest, SizeTextsToBytes) {
  struct Case {
    std::string text;
    double expected;
  };
  const Case cases[] = {
      {"500MB", 524288000},
      {"500 mb", 524288000},
      {"500Mb", 524288000},
      {"2 bytes", 2},
      {"2b", 2},
      {"2 B", 2},
      {"1.5 Kb", 1536},
      {"0 Tb", 0},
      {"1 tb", 1099511627776.0},
      {"3 GB", 3221225472.0},
      {"1,5 Kb", 1024},      // ',' ends the number
      {"1.5.3 Kb", 1536},    // so does a second point
      {"10 Mb ", 0},         // the unit must end the text
      {"Mb", 0},
      {"ten Mb", 0},
      {"", 0},
      {"10 Pb", 0},
      {"file 10 Mb", 10485760},  // text before the number is ignored
      // The largest size below 2^64 is kept; 2^64 and above are "not understood".
      {"16777215 Tb", 16777215.0 * 1099511627776.0},
      {"16777216 Tb", 0},
      {"18446744073709551616 b", 0},
      {std::string(308, '9') + " Tb", 0},  // overflows to infinity
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(fmk.bytes(c.text), c.expected) << "'" << c.text << "'";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "'" << c.text << "'";
  }
}

TEST_F(UnitsTest, UnreadableNumbersAreReported) {
  for (const std::string& text : std::vector<std::string>{". Kb", ",5 Kb", std::string(400, '9') + " Kb"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(fmk.bytes(text), 0) << text.substr(0, 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR! stod\n\n") << text.substr(0, 8);
  }
  for (const std::string& text :
       std::vector<std::string>{". kbps", ",5 Mbps", std::string(40, '9') + " bps"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(fmk.sizeBuffer(text), 0u) << text.substr(0, 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR! stof\n\n") << text.substr(0, 8);
  }
}

TEST_F(UnitsTest, BytesToText) {
  struct Case {
    double size;
    std::string expected;
  };
  const Case cases[] = {
      {0, "0 bytes"},
      {-5, "0 bytes"},
      {std::nan(""), "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1 Kb"},
      {1536, "1.5 Kb"},
      {1048576, "1 Mb"},
      {524288000, "500 Mb"},
      {1073741824, "1 Gb"},
      {1610612736, "1.5 Gb"},
      {1099511627776.0, "1 Tb"},
      {1125899906842624.0, "1024 Tb"},  // 2^50
      {0.5, "0.5 bytes"},
      {1000, "1000 bytes"},
      {1048575, "1024 Kb"},  // 1023.9990234375: the walk stops at the repeated 9
      {1280, "1.25 Kb"},
      {1365.3333333333333, "1.33 Kb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmk.bytes(c.size, false), c.expected) << c.size;
  }
  EXPECT_EQ(fmk.bytes(std::numeric_limits<double>::infinity(), false), "inf Tb");
  EXPECT_EQ(fmk.bytes(std::numeric_limits<double>::infinity(), true), "0 Tb");
}

TEST_F(UnitsTest, SpeedTextsToBufferSizes) {
  struct Case {
    std::string text;
    size_t expected;
  };
  const Case cases[] = {
      {"80 Mbps", 400000},   // byte rate 10, even
      {"100 Mbps", 512000},  // byte rate 12.5
      {"64 kbps", 320},
      {"56 kbps", 286},      // 7 x 40.96 in single precision, truncated
      {"1 Gbps", 5120000},
      {"1000 bps", 5},
      {"8 bps", 0},
      {"100 mbps", 0},  // the speed units are case-sensitive
      {"100 MBPS", 0},
      {"100 Mbps ", 0},
      {"", 0},
      {"speed 16 kbps", 80},
      // Results that are not finite or not below 2^64 are "not understood" instead of an
      // undefined conversion.
      {"1000000000000000000000 Gbps", 0},
      {"300000000000000000000000000000000000000 Gbps", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmk.sizeBuffer(c.text), c.expected) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace brivok
