// The shared UTF-8 reader: one character at a time, well-formed or not, and where it stops.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/utf8.hpp"

namespace brivok {
namespace {

using utf8::Read;

TEST(Utf8Next, ReadsOneCharacter) {
  struct Case {
    std::string text;
    Read read;
    uint32_t point;   // when read is character
    size_t consumed;  // when read is character
  };
  const std::vector<Case> cases = {
      {"a", Read::character, 'a', 1},
      {std::string(1, '\0'), Read::character, 0, 1},
      {"\x7F", Read::character, 0x7F, 1},
      {"\xC2\x80", Read::character, 0x80, 2},
      {"\xDF\xBF", Read::character, 0x7FF, 2},
      {"\xE0\xA0\x80", Read::character, 0x800, 3},
      {"\xED\x9F\xBF", Read::character, 0xD7FF, 3},
      {"\xEE\x80\x80", Read::character, 0xE000, 3},
      {"\xEF\xBF\xBF", Read::character, 0xFFFF, 3},
      {"\xF0\x90\x80\x80", Read::character, 0x10000, 4},
      {"\xF0\x9F\x98\x80" "rest", Read::character, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", Read::character, 0x10FFFF, 4},
      // Not well-formed: stray continuation, overlong forms, surrogates, past U+10FFFF.
      {"\x80", Read::invalid, 0, 0},
      {"\xBF", Read::invalid, 0, 0},
      {"\xC0\xAF", Read::invalid, 0, 0},
      {"\xC1\xBF", Read::invalid, 0, 0},
      {"\xE0\x9F\xBF", Read::invalid, 0, 0},
      {"\xED\xA0\x80", Read::invalid, 0, 0},
      {"\xF0\x8F\xBF\xBF", Read::invalid, 0, 0},
      {"\xF4\x90\x80\x80", Read::invalid, 0, 0},
      {"\xF5\x80\x80\x80", Read::invalid, 0, 0},
      {"\xFF", Read::invalid, 0, 0},
      {"\xC3" "a", Read::invalid, 0, 0},
      {"\xE2\x82" "a", Read::invalid, 0, 0},
      // A good start that the end of the text cuts off; a bad start is bad even when cut.
      {"\xC3", Read::cut, 0, 0},
      {"\xE2\x82", Read::cut, 0, 0},
      {"\xF0\x9F\x98", Read::cut, 0, 0},
      {"\xE0\x80", Read::invalid, 0, 0},
  };
  for (const Case& c : cases) {
    size_t at = 0;
    uint32_t point = 0;
    const Read read = utf8::next(c.text.data(), c.text.size(), at, point);
    EXPECT_EQ(read, c.read) << testing::PrintToString(c.text);
    if (c.read == Read::character) {
      EXPECT_EQ(point, c.point) << testing::PrintToString(c.text);
      EXPECT_EQ(at, c.consumed) << testing::PrintToString(c.text);
    }
  }
}

TEST(Utf8Next, NeverLooksPastTheGivenSize) {
  // The lead of a four-byte character with its continuation bytes beyond the size: the
  // reader stops at the size, whatever follows in memory.
  const std::string text = "\xF0\x9F\x98\x80";
  for (size_t size = 1; size < text.size(); ++size) {
    size_t at = 0;
    uint32_t point = 0;
    EXPECT_EQ(utf8::next(text.data(), size, at, point), Read::cut) << size;
    EXPECT_EQ(at, 0u);
  }
}

TEST(Utf8Next, WideUnitsAreReadByTheirLowByte) {
  // A wide text judged as if each unit were one byte: U+00C3 U+00A9 read as C3 A9 is 'é', and
  // a unit whose bit 0x80 is clear is a character of its own whatever its higher bits.
  const std::wstring pair = {static_cast<wchar_t>(0xC3), static_cast<wchar_t>(0xA9)};
  size_t at = 0;
  uint32_t point = 0;
  EXPECT_EQ(utf8::next(pair.data(), pair.size(), at, point), Read::character);
  EXPECT_EQ(point, 0xE9u);
  EXPECT_EQ(at, 2u);

  const std::wstring high = {static_cast<wchar_t>(0x141)};
  at = 0;
  EXPECT_EQ(utf8::next(high.data(), high.size(), at, point), Read::character);
  EXPECT_EQ(at, 1u);
}

}  // namespace
}  // namespace brivok
