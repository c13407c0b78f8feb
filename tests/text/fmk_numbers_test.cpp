/*
 * Tests the Framework number helpers: counting the significant bytes of a buffer, comparing
 * buffers as unsigned little-endian numbers, and writing a value's bytes as text in a radix (itoa)
 * and reading it back (atoi). It also covers the binary form for buffers that are not an integer
 * width, the percent rate, floor to a number of places, and decimal text without an exponent
 * (noexp). Each test gets a fresh fixture Framework, so no test depends on another. Failure paths
 * are checked through the exact line printed to standard error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "text/fmk.hpp"

namespace brivok {
namespace {

class NumbersTest : public ::testing::Test {
 protected:
  Framework fmk;
};

// The count runs up to and including the highest nonzero byte, reading the buffer little-endian.
// In {05 01 00 00} the last nonzero byte is at index 1, so the count is 2. An all-zero buffer, a
// null pointer or a zero length count 0.
TEST_F(NumbersTest, SizeCountsSignificantBytes) {
  struct Case {
    std::vector<unsigned char> bytes;
    size_t expected;
  };
  const Case cases[] = {
      {{0x05, 0x01, 0x00, 0x00}, 2},
      {{0x00, 0x00, 0x00, 0x00}, 0},
      {{0x00, 0x00, 0x00, 0x01}, 4},
      {{0x07}, 1},
      {{0x00, 0x00, 0x09, 0x00, 0x00}, 3},  // any length, not just the integer widths
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmk.size(c.bytes.data(), c.bytes.size()), c.expected) << c.bytes.size();
  }
  EXPECT_EQ(fmk.size(nullptr, 4), 0u);
  EXPECT_EQ(fmk.size(cases[0].bytes.data(), 0), 0u);
  EXPECT_EQ(fmk.size<unsigned int>(0x0105), 2u);
  EXPECT_EQ(fmk.size<unsigned long>(0), 0u);
  // As an int, -1 is four 0xFF bytes, so all four are significant.
  EXPECT_EQ(fmk.size<int>(-1), 4u);
}

// The last byte is the most significant. For a={00,00,02} and b={FF,FF,01}, 02 beats 01 and
// decides, however large b's lower bytes are.
TEST_F(NumbersTest, IsGreaterComparesUnsignedLittleEndian) {
  EXPECT_TRUE(fmk.isGreater<int>(-1, 1));  // FF FF FF FF read unsigned
  EXPECT_FALSE(fmk.isGreater<int>(1, -1));
  EXPECT_FALSE(fmk.isGreater<int>(7, 7));
  EXPECT_TRUE(fmk.isGreater<unsigned short>(0x0100, 0x00FF));  // the high byte decides
  EXPECT_FALSE(fmk.isGreater<unsigned short>(0x00FF, 0x0100));
  EXPECT_TRUE(fmk.isGreater<unsigned char>(0x80, 0x7F));
  const unsigned char a[3] = {0x00, 0x00, 0x02};
  const unsigned char b[3] = {0xFF, 0xFF, 0x01};
  EXPECT_TRUE(fmk.isGreater(a, b, 3));
  EXPECT_FALSE(fmk.isGreater(b, a, 3));
  EXPECT_FALSE(fmk.isGreater(a, a, 3));
  // A zero length or a null side gives false, not an order.
  EXPECT_FALSE(fmk.isGreater(a, b, 0));
  EXPECT_FALSE(fmk.isGreater(nullptr, b, 3));
  EXPECT_FALSE(fmk.isGreater(a, nullptr, 3));
}

// The text is the value's storage in the radix. Signed values print as their unsigned bit pattern
// (-1 as signed char gives 255), a float prints its bits, and radix 2 pads to the full width (5 as
// unsigned short gives 16 digits). A radix outside 2..36 gives an empty string.
TEST_F(NumbersTest, ItoaTypedForms) {
  EXPECT_EQ(fmk.itoa<unsigned char>(255, 16), "FF");
  EXPECT_EQ(fmk.itoa<unsigned short>(5, 2), "0000000000000101");
  EXPECT_EQ(fmk.itoa<unsigned int>(1234567890, 36), "KF12OI");
  EXPECT_EQ(fmk.itoa<unsigned long>(0, 10), "0");
  EXPECT_EQ(fmk.itoa<signed char>(-1, 10), "255");
  EXPECT_EQ(fmk.itoa<int>(-1, 16), "FFFFFFFF");
  EXPECT_EQ(fmk.itoa<unsigned long>(18446744073709551615ul, 10), "18446744073709551615");
  EXPECT_EQ(fmk.itoa<unsigned long>(18446744073709551615ul, 36), "3W5E11264SGSF");
  EXPECT_EQ(fmk.itoa<int>(35, 36), "Z");
  EXPECT_EQ(fmk.itoa<float>(1.0f, 16), "3F800000");  // the float's storage
  EXPECT_EQ(fmk.itoa<int>(5, 1), "");
  EXPECT_EQ(fmk.itoa<int>(5, 37), "");
  EXPECT_EQ(fmk.itoa<int>(5, 0), "");
}

// For a buffer of any other length, radix 2 writes each byte as 8 bits, the last byte first:
// {01,80,F0} gives 11110000, 10000000, 00000001. Any other radix prints an error and returns
// nothing.
TEST_F(NumbersTest, ItoaOnBuffersOfOtherLengths) {
  const unsigned char three[3] = {0x01, 0x80, 0xF0};
  EXPECT_EQ(fmk.itoa(three, 3, 2), "111100001000000000000001");
  EXPECT_EQ(fmk.itoa(nullptr, 3, 2), "");
  EXPECT_EQ(fmk.itoa(three, 0, 2), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(fmk.itoa(three, 3, 10), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR! Binary data buffer cannot be cast to a number\n\n");
}

// Digits are 0-9 and letters of either case up to 35, checked only against that alphabet and not
// against the radix. So "19" in radix 8 is 1*8+9=17. The result wraps in the width of the type.
TEST_F(NumbersTest, AtoiTypedForms) {
  struct Case {
    std::string text;
    unsigned char radix;
    int expected;
  };
  const Case cases[] = {
      {"ff", 16, 255},
      {"0xFF", 16, 255},
      {"19", 8, 17},    // a digit need not be below the radix
      {"-5", 10, 0},    // '-' is not a digit: the value stays at its start
      {"101", 2, 5},
      {"z", 36, 35},
      {"0x", 16, 0},  // nothing after the prefix stores 0
      {"12 3", 10, 0},
      {"2147483647", 10, 2147483647},
      {"4294967295", 10, -1},  // wraps in the width
      {"4294967296", 10, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmk.atoi<int>(c.text, c.radix), c.expected) << c.text << " radix " << int(c.radix);
  }
  // Only a lower-case "0x" is skipped: in "0XFF" the 'X' is the digit 33.
  EXPECT_EQ(fmk.atoi<int>("0XFF", 16), 33 * 256 + 255);
  EXPECT_EQ(fmk.atoi<unsigned char>("300", 10), 44);  // 300 mod 256
  EXPECT_EQ(fmk.atoi<unsigned short>("ffff", 16), 0xFFFF);
  EXPECT_EQ(fmk.atoi<unsigned long>("18446744073709551615", 10), 18446744073709551615ul);
  EXPECT_EQ(fmk.atoi<unsigned long>("3W5E11264SGSF", 36), 18446744073709551615ul);
  // The digits are read as the float's bit pattern, mirroring itoa, so 3F800000 becomes 1.0f.
  EXPECT_EQ(fmk.atoi<float>("3F800000", 16), 1.0f);
  EXPECT_EQ(fmk.atoi<int>("ff", 1), 0);
  EXPECT_EQ(fmk.atoi<int>("ff", 37), 0);
  EXPECT_EQ(fmk.atoi<int>("", 10), 0);
}

// A character outside the alphabet aborts before anything is stored, so the old contents survive.
TEST_F(NumbersTest, AtoiLeavesTheBufferOnABadCharacter) {
  uint32_t value = 0xDEADBEEF;
  fmk.atoi("12#", 10, &value, sizeof(value));
  EXPECT_EQ(value, 0xDEADBEEFu);
  fmk.atoi("12", 10, nullptr, 4);  // nothing to write to: nothing happens
  fmk.atoi("12", 10, &value, 0);
  EXPECT_EQ(value, 0xDEADBEEFu);
}

TEST_F(NumbersTest, AtoiReadsEveryCharacterOfALongText) {
  // A count of characters kept in one byte read 256 characters as none and stored 0.
  const std::string text = std::string(255, '0') + "7";
  EXPECT_EQ(fmk.atoi<int>(text, 10), 7);
  EXPECT_EQ(fmk.atoi<int>(std::string(300, '0') + "42", 10), 42);
}

TEST_F(NumbersTest, AtoiWideValuesAreDefined) {
  // Digits worth 2^64 and more wrap modulo 2^64 in width 8 (and so in every narrower width)
  // instead of overflowing a double-to-integer conversion.
  EXPECT_EQ(fmk.atoi<unsigned long>("18446744073709551616", 10), 0ul);
  EXPECT_EQ(fmk.atoi<unsigned long>("18446744073709551617", 10), 1ul);
  EXPECT_EQ(fmk.atoi<unsigned int>("18446744073709551621", 10), 5u);
  // Both calls must give the same value; past 2^64 the test demands only a repeatable result.
  EXPECT_EQ(fmk.atoi<unsigned long>("ZZZZZZZZZZZZZZZZZZZZ", 36),
            fmk.atoi<unsigned long>("ZZZZZZZZZZZZZZZZZZZZ", 36));
}

// atoi in radix 2 fills the buffer from byte 0 with 8-bit groups taken from the end of the text,
// so it undoes itoa's last-byte-first order exactly.
TEST_F(NumbersTest, AtoiBitGroupsRoundTripWithItoa) {
  const unsigned char original[3] = {0x01, 0x80, 0xF0};
  const std::string bits = fmk.itoa(original, 3, 2);
  unsigned char restored[3] = {0, 0, 0};
  fmk.atoi(bits, 2, restored, 3);
  EXPECT_EQ(restored[0], 0x01);
  EXPECT_EQ(restored[1], 0x80);
  EXPECT_EQ(restored[2], 0xF0);
}

TEST_F(NumbersTest, AtoiBitGroupsCountOtherCharactersAsZeroAndDropAPartialGroup) {
  unsigned char buffer[3] = {0xAA, 0xAA, 0xAA};
  // 13 characters: one full group from the end ("x1000001" read backwards: 'x' counts 0), the
  // 5 leading characters are a partial group and are not stored.
  fmk.atoi("11111x1000001", 2, buffer, 3);
  EXPECT_EQ(buffer[0], 0x41);
  EXPECT_EQ(buffer[1], 0xAA);
  EXPECT_EQ(buffer[2], 0xAA);
}

TEST_F(NumbersTest, AtoiBitGroupsStayInsideTheBuffer) {
  // 5 groups of 8 into a 3-byte buffer: the groups beyond it used to be written past its end.
  unsigned char guarded[5] = {0, 0, 0, 0x5A, 0x5A};
  fmk.atoi(std::string("00000001") + "11111111" + "10000000" + "01000000" + "00100000", 2, guarded, 3);
  // Groups are taken from the end: 00100000 (0x20) lands in byte 0, then 0x40 and 0x80. The two
  // leading groups find no room and are dropped, leaving the guard bytes untouched.
  EXPECT_EQ(guarded[0], 0x20);
  EXPECT_EQ(guarded[1], 0x40);
  EXPECT_EQ(guarded[2], 0x80);
  EXPECT_EQ(guarded[3], 0x5A);
  EXPECT_EQ(guarded[4], 0x5A);
}

// A length that is not an integer width accepts only radix 2; any other radix prints the error and
// zeroes the whole buffer.
TEST_F(NumbersTest, AtoiOtherLengthsOtherRadixesZeroTheBuffer) {
  unsigned char buffer[3] = {1, 2, 3};
  testing::internal::CaptureStderr();
  fmk.atoi("123", 10, buffer, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR! Only binary number can be converted to binary buffer\n\n");
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(buffer[2], 0);
}

// rate is the percent change of the first value from the second: (150-100)/100*100 = 50. floor
// cuts toward negative infinity at the given places, so -2.781 becomes -2.79, not -2.78.
TEST_F(NumbersTest, RateAndFloor) {
  EXPECT_FLOAT_EQ(fmk.rate(150, 100), 50.0f);
  EXPECT_FLOAT_EQ(fmk.rate(50, 100), -50.0f);
  EXPECT_FLOAT_EQ(fmk.rate(100, 100), 0.0f);
  EXPECT_DOUBLE_EQ(fmk.floor(2.789, 2), 2.78);
  EXPECT_DOUBLE_EQ(fmk.floor(-2.781, 2), -2.79);
  EXPECT_DOUBLE_EQ(fmk.floor(2.789, 0), 2.0);
  EXPECT_DOUBLE_EQ(fmk.floor(1234.5678, 3), 1234.567);
}

// With fixed places the value is rounded (1.236 gives 1.24) and trailing zeros stay. A whole
// number prints with no point ("2"). Zero places, negative values, NaN and infinity all give "0".
TEST_F(NumbersTest, NoexpWithPlaces) {
  struct Case {
    double x;
    unsigned char places;
    std::string expected;
  };
  const Case cases[] = {
      {1.234, 2, "1.23"},
      {2.0, 2, "2"},
      {1.5, 3, "1.500"},  // trailing zeros stay
      {0.0, 2, "0"},
      {-1.5, 2, "0"},
      {std::nan(""), 2, "0"},
      {1.234, 0, "0"},
      {2.0, 0, "0"},
      {1.236, 2, "1.24"},
      {123456789.0, 3, "123456789"},
      {1e20, 2, "100000000000000000000"},
      {std::numeric_limits<double>::infinity(), 2, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmk.noexp(c.x, c.places), c.expected) << c.x << " places " << int(c.places);
  }
}

// The automatic form picks the digits itself. Repeating fractions stop at two places, with
// rounding (2/3 gives 0.67). Near-ties keep up to 16 significant digits (9.96 shows its binary
// excess), and tiny values such as 1e-20 give "0". Both flag values agree on these cases.
TEST_F(NumbersTest, NoexpAutomaticPrecision) {
  struct Case {
    double x;
    std::string expected;
  };
  const Case cases[] = {
      {1.5, "1.5"},
      {2.0, "2"},
      {0.25, "0.25"},
      {1.0 / 3.0, "0.33"},
      {2.0 / 3.0, "0.67"},
      {0.1111, "0.11"},
      {0.001, "0.001"},
      {123.456, "123.456"},
      {0.1996, "0.2"},
      {0.1 + 0.2, "0.3"},
      {2.5e-7, "0.00000025"},
      {1e-20, "0"},
      {9.96, "9.960000000000001"},
      {1.2345678901234567, "1.234567890123457"},
      {0.0, "0"},
      {-1.5, "0"},
      {std::nan(""), "0"},
      {1024.0, "1024"},
      {1e20, "100000000000000000000"},
      {11.5, "11.5"},  // the units digit is never compared with the first fraction digit
      {0.5, "0.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmk.noexp(c.x, false), c.expected) << c.x;
    EXPECT_EQ(fmk.noexp(c.x, true), c.expected) << c.x;
  }
  // Only the flag splits infinity: with false, positive infinity prints "inf", with true it prints
  // "0". Negative infinity gives "0" either way.
  EXPECT_EQ(fmk.noexp(std::numeric_limits<double>::infinity(), false), "inf");
  EXPECT_EQ(fmk.noexp(std::numeric_limits<double>::infinity(), true), "0");
  EXPECT_EQ(fmk.noexp(-std::numeric_limits<double>::infinity(), false), "0");
}

}  // namespace
}  // namespace brivok
