// Roman numerals of 1..4999 in both directions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/fmk.hpp"
#include "text/roman_numerals.hpp"

namespace brivok {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class FrameworkRoman : public testing::Test {
 protected:
  Framework fmk;
};

TEST_F(FrameworkRoman, WritesNumbers) {
  struct Case {
    unsigned int number;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {1, L"I"},         {3, L"III"},          {4, L"IV"},           {9, L"IX"},
      {14, L"XIV"},      {40, L"XL"},          {90, L"XC"},          {400, L"CD"},
      {900, L"CM"},      {1994, L"MCMXCIV"},   {2026, L"MMXXVI"},    {3888, L"MMMDCCCLXXXVIII"},
      {4000, L"MMMM"},   {4999, L"MMMMCMXCIX"},
      // Outside 1..4999 nothing is written.
      {0, L""},          {5000, L""},          {4294967295u, L""},
  };
  for (const Case& c : cases) EXPECT_EQ(fmk.arabic2rome(c.number), c.expected) << c.number;
}

TEST_F(FrameworkRoman, WritesNumbersGivenAsText) {
  struct Case {
    std::string text;
    std::string expected;
    std::string error;  // on standard error
  };
  const std::vector<Case> cases = {
      {"1994", "MCMXCIV", ""},
      {" 12abc", "XII", ""},  // leading blanks, and reading stops at the first non-digit
      {"+7", "VII", ""},
      {"4999", "MMMMCMXCIX", ""},
      {"5000", "", ""},
      {"0", "", ""},
      {"-5", "", ""},  // a negative number is outside the range
      {"", "", ""},    // nothing to read, and nothing reported
      {"abc", "", "ERROR! stoi\n\n"},
      {"99999999999", "", "ERROR! stoi\n\n"},  // past the int range
  };
  for (const Case& c : cases) {
    CaptureStderr();
    EXPECT_EQ(fmk.arabic2rome(c.text), c.expected) << c.text;
    EXPECT_EQ(GetCapturedStderr(), c.error) << c.text;

    CaptureStderr();
    const std::wstring wide(c.text.begin(), c.text.end());
    EXPECT_EQ(fmk.arabic2rome(wide), std::wstring(c.expected.begin(), c.expected.end())) << c.text;
    EXPECT_EQ(GetCapturedStderr(), c.error) << c.text;
  }
}

TEST_F(FrameworkRoman, ReadsNumerals) {
  struct Case {
    std::string numeral;
    unsigned int expected;
  };
  const std::vector<Case> cases = {
      {"MCMXCIV", 1994},
      {"mcmxciv", 1994},
      {"McMxCiV", 1994},
      {"MMMMCMXCIX", 4999},
      {"I", 1},
      {"IV", 4},
      {"IX", 9},
      {"XLIX", 49},
      {"CDXCIX", 499},
      {"DCCCXC", 890},
      // Four repeats are accepted, in every group.
      {"IIII", 4},
      {"VIIII", 9},
      {"XXXX", 40},
      {"LXXXX", 90},
      {"CCCC", 400},
      {"DCCCC", 900},
      {"MMMM", 4000},
      // Not numerals.
      {"MMMMM", 0},
      {"IIIII", 0},
      {"VIIIII", 0},
      {"XXXXX", 0},
      {"CCCCC", 0},
      {"IC", 0},
      {"XM", 0},
      {"VV", 0},
      {"IXI", 0},
      {"IVI", 0},
      {"CMC", 0},
      {"DD", 0},
      {"MMMMMCMXCIX", 0},
      {"A1", 0},
      {"XIV ", 0},  // blanks are not letters of a numeral
      {"X\xC3\x8D", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    CaptureStderr();
    EXPECT_EQ(fmk.rome2arabic(c.numeral), c.expected) << c.numeral;
    EXPECT_EQ(fmk.rome2arabic(std::wstring(c.numeral.begin(), c.numeral.end())), c.expected)
        << c.numeral;
    EXPECT_EQ(GetCapturedStderr(), "") << c.numeral;  // a text that is no numeral is not an error
  }
}

TEST_F(FrameworkRoman, WideLettersOutsideLatinAreNotNumerals) {
  // U+216B ROMAN NUMERAL TWELVE and a Cyrillic letter that looks like 'X'.
  EXPECT_EQ(fmk.rome2arabic(std::wstring(L"\x216B")), 0u);
  EXPECT_EQ(fmk.rome2arabic(std::wstring(L"\x0425I")), 0u);
}

TEST_F(FrameworkRoman, EveryNumberComesBack) {
  for (unsigned int n = 1; n <= 4999; ++n) {
    const std::wstring wide = fmk.arabic2rome(n);
    ASSERT_FALSE(wide.empty()) << n;
    ASSERT_EQ(fmk.rome2arabic(fmk.convert(wide)), n);
    ASSERT_EQ(fmk.rome2arabic(wide), n);
    ASSERT_EQ(fmk.arabic2rome(std::to_string(n)), fmk.convert(wide));
  }
}

TEST(RomanNumeralsTable, GroupsInOrder) {
  const RomanNumerals table;
  EXPECT_EQ(table.thousands[4], L"MMMM");
  EXPECT_EQ(table.units[4], L"IV");
  EXPECT_EQ(table.tens[9], L"XC");
  EXPECT_EQ(table.hundreds[5], L"D");
  for (const auto* group : {table.units, table.tens, table.hundreds}) EXPECT_EQ(group[0], L"");
  EXPECT_EQ(table.thousands[0], L"");
}

}  // namespace
}  // namespace brivok
