/*
 * Tests the Version value: it parses dotted text into four byte-sized components, packs them into
 * one unsigned number with the first component in the low byte, prints a chosen number of
 * components, and compares component by component. Each test builds Versions from text, numbers or
 * streams and checks that every form gives the same value back. Bad text leaves the previous value
 * untouched and prints a message to standard error. An object is four bytes, and parsing writes
 * nothing outside them.
 */
#include "runtime/ver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace brivok {
namespace {

struct ParseCase {
  std::string text;
  unsigned int number;  // a + b·2^8 + c·2^16 + d·2^24
  std::string four;     // str(4)
};

TEST(VersionTest, ParsesDottedText) {
  const std::vector<ParseCase> cases = {
      {"2.0.0", 2, "2.0.0.0"},
      {"3.0.3", 196611, "3.0.3.0"},
      {"1.2.3.4", 0x04030201u, "1.2.3.4"},
      {"2", 2, "2.0.0.0"},
      {"2.0", 2, "2.0.0.0"},
      {"2.10.3", 0x00030A02u, "2.10.3.0"},
      {"255.255.255.255", 0xFFFFFFFFu, "255.255.255.255"},
      {"0.0.0.0", 0, "0.0.0.0"},
      {"300.1", 0x0000012Cu, "44.1.0.0"},  // each component keeps its value modulo 256
      {"-1", 255, "255.0.0.0"},
      {" 7.+8", 0x0807u, "7.8.0.0"},       // leading blanks and a sign
      {"4rc1.2", 0x0204u, "4.2.0.0"},      // a piece ends at its first non-digit
      {"1.2.3.4.5", 0x04030201u, "1.2.3.4"},      // pieces past the fourth are ignored
      {"1.2.3.4.junk.9", 0x04030201u, "1.2.3.4"},
  };
  // Each row must agree through num, the unsigned conversion, str(4), the char-pointer constructor
  // and assignment from a string.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    const Version version(row.text);
    EXPECT_EQ(version.num(), row.number);
    EXPECT_EQ(static_cast<unsigned int>(version), row.number);
    EXPECT_EQ(version.str(4), row.four);
    EXPECT_EQ(Version(row.text.c_str()), version);
    Version assigned;
    assigned = row.text;
    EXPECT_EQ(assigned, version);
  }
}

TEST(VersionTest, NumberFormIsTheHeaderWord) {
  const Version format("2.0.0");
  EXPECT_EQ(format.num(), 2u);
  EXPECT_EQ(Version(2u), format);
  // Written little-endian, the number form gives the components in order.
  const Version full("1.2.3.4");
  const unsigned int word = full;
  unsigned char bytes[4];
  // The low byte comes first, so the word 0x04030201 yields 1, 2, 3, 4.
  for (int index = 0; index < 4; ++index) bytes[index] = (word >> (8 * index)) & 0xFF;
  EXPECT_THAT(bytes, ::testing::ElementsAre(1, 2, 3, 4));

  // Going from text to number and back must recover every component, through the constructor and
  // through assignment alike.
  for (const char* text : {"0.0.0.0", "2.0.0", "3.0.3", "1.2.3.4", "255.0.0.1", "9.8.7"}) {
    const Version version(text);
    EXPECT_EQ(Version(version.num()), version) << text;
    Version assigned;
    assigned = version.num();
    EXPECT_EQ(assigned, version) << text;
  }
}

TEST(VersionTest, TextForm) {
  const Version version("1.2.3.4");
  const std::vector<std::pair<std::uint8_t, std::string>> cases = {
      {0, "1"}, {1, "1"}, {2, "1.2"}, {3, "1.2.3"}, {4, "1.2.3.4"}, {9, "1.2.3.4"},
  };
  // A count of 0 still prints one component, and counts above four stop at four. The string
  // conversion prints three components.
  for (const auto& [count, text] : cases) EXPECT_EQ(version.str(count), text) << int{count};
  EXPECT_EQ(static_cast<std::string>(version), "1.2.3");
  EXPECT_EQ(static_cast<std::string>(Version("2.0.0")), "2.0.0");
}

TEST(VersionTest, NewVersionIsZero) {
  const Version version;
  EXPECT_EQ(version.num(), 0u);
  EXPECT_EQ(version.str(3), "0.0.0");
  for (const char* other : {"0.0.0.1", "0.0.1", "1", "255.255.255.255"})
    EXPECT_LT(version, Version(other)) << other;
}

TEST(VersionTest, ComparesComponentByComponent) {
  struct Case {
    std::string lower;
    std::string higher;
  };
  const std::vector<Case> cases = {
      {"1.9.9.9", "2.0.0"},
      {"2.0.0", "2.0.0.1"},
      {"2.0.255", "2.1"},
      {"0.255.255.255", "1"},
      {"2.0.0.0", "3.0.0.0"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.lower + " < " + row.higher);
    const Version lower(row.lower);
    const Version higher(row.higher);
    EXPECT_TRUE(lower < higher);
    EXPECT_TRUE(lower <= higher);
    EXPECT_TRUE(higher > lower);
    EXPECT_TRUE(higher >= lower);
    EXPECT_TRUE(lower != higher);
    EXPECT_FALSE(lower == higher);
    EXPECT_FALSE(lower > higher);
    EXPECT_FALSE(higher < lower);
  }
  // Missing components count as zero, so three and four components with a trailing zero are equal.
  EXPECT_TRUE(Version("2.0.0") == Version("2.0.0.0"));
  EXPECT_TRUE(Version("2.0.0") <= Version("2.0.0.0"));
  EXPECT_TRUE(Version("2.0.0") >= Version("2.0.0.0"));
  // A part written with the number form of 2.0.0.1 or 3.0.0.0 is newer than the format.
  EXPECT_TRUE(Version(0x01000002u) > Version("2.0.0"));
  EXPECT_TRUE(Version(3u) > Version("2.0.0"));
  EXPECT_FALSE(Version(0u) > Version("2.0.0"));
}

TEST(VersionTest, EmptyTextKeepsTheValue) {
  Version version("1.2.3");
  version = "";
  EXPECT_EQ(version.str(4), "1.2.3.0");
  version = std::string();
  EXPECT_EQ(version.str(4), "1.2.3.0");
  version.set(std::string());
  EXPECT_EQ(version.str(4), "1.2.3.0");
  // A new Version starts at zero, so empty text given to the constructor leaves 0.
  EXPECT_EQ(Version(std::string()).num(), 0u);
}

// A failed parse leaves the previous version whole: no component of the bad text is kept.
TEST(VersionTest, FailedParseKeepsThePreviousValue) {
  // Inputs include pieces without digits, empty pieces, a trailing dot, blanks only, and pieces
  // whose values are far out of range, positive and negative.
  const std::vector<std::string> bad = {
      "x", "1.x", "1.2.x.4", "7..3", "1.2.", ".", " ", "99999999999.1", "1.-99999999999",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    Version version("9.8.7.6");
    ::testing::internal::CaptureStderr();
    version = text;
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(version.str(4), "9.8.7.6");
    EXPECT_THAT(printed, ::testing::StartsWith("ERROR! "));
    // The message starts with "ERROR! " and ends with a blank line.
    EXPECT_THAT(printed, ::testing::EndsWith("\n\n"));
  }
}

TEST(VersionTest, NothingIsWrittenPastTheFourBytes) {
  // Guard bytes on both sides of the object inside one record: a fifth component once
  // landed beside the value.
  struct Framed {
    unsigned char before[8];
    Version version;
    unsigned char after[8];
  };
  Framed framed;
  std::memset(framed.before, 0xA5, sizeof framed.before);
  std::memset(framed.after, 0x5A, sizeof framed.after);
  // Eight components go to an object with guard bytes on both sides; only the first four may land,
  // and the guards must stay as set.
  framed.version = "1.2.3.4.5.6.7.8";
  EXPECT_EQ(framed.version.str(4), "1.2.3.4");
  for (unsigned char byte : framed.before) EXPECT_EQ(byte, 0xA5);
  for (unsigned char byte : framed.after) EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(sizeof(Version), 4u);
}

TEST(VersionTest, Streams) {
  Version version("1.1");
  std::istringstream input("2.5.1 junk-after");
  // The text after the blank does not change the value.
  input >> version;
  EXPECT_EQ(version.str(4), "2.5.1.0");

  std::istringstream empty("");
  empty >> version;
  EXPECT_EQ(version.str(4), "2.5.1.0");

  std::ostringstream output;
  // Output prints three components, so the fourth (9) is dropped, and a new Version prints
  // "0.0.0".
  output << Version("3.0.3.9") << "|" << Version();
  EXPECT_EQ(output.str(), "3.0.3|0.0.0");
}

}  // namespace
}  // namespace brivok
