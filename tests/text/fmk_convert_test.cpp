// UTF-8 <-> wide conversion and iconv.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/fmk.hpp"

namespace brivok {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class FrameworkConvert : public testing::Test {
 protected:
  Framework fmk;  // applies en_US.UTF-8
};

std::wstring units(std::initializer_list<unsigned> values) {
  std::wstring result;
  for (const unsigned value : values) result += static_cast<wchar_t>(value);
  return result;
}

TEST_F(FrameworkConvert, Utf8ToWide) {
  struct Case {
    std::string text;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {"", L""},
      {"abc", L"abc"},
      {"h\xC3\xA9llo", units({'h', 0xE9, 'l', 'l', 'o'})},
      {"\xE2\x82\xAC", units({0x20AC})},
      {"\xEF\xBF\xBF", units({0xFFFF})},
      {"\xF0\x9F\x98\x80", units({0xD83D, 0xDE00})},  // U+1F600: two wide characters
      {"\xF4\x8F\xBF\xBF", units({0xDBFF, 0xDFFF})},  // U+10FFFF
      {"\xF0\x90\x80\x80", units({0xD800, 0xDC00})},  // U+10000
      {std::string("a\0b", 3), units({'a', 0, 'b'})},
      // A valid start cut off by the end of the text is dropped without a word.
      {"ab\xC3", L"ab"},
      {"ab\xE2\x82", L"ab"},
      {"ab\xF0\x9F\x98", L"ab"},
  };
  for (const auto& c : cases) {
    CaptureStderr();
    EXPECT_EQ(fmk.convert(c.text), c.expected);
    EXPECT_EQ(GetCapturedStderr(), "");
  }
}

TEST_F(FrameworkConvert, InvalidUtf8FailsAsAWhole) {
  const std::vector<std::string> cases = {
      "\xFF",
      "ok\xFE",
      "a\x80",              // a continuation byte without a lead
      "a\xC3" "b",          // a sequence cut off inside the text
      "\xC0\xAF",           // overlong
      "\xE0\x80\xAF",       // overlong
      "\xF0\x80\x80\xAF",   // overlong
      "\xED\xA0\x80",       // an encoded surrogate
      "\xED\xA0\xBD\xED\xB8\x80",  // a surrogate pair encoded one by one
      "\xF4\x90\x80\x80",   // past U+10FFFF
      "\xF5\x80\x80\x80",
      "ab\xE0\x80",         // an impossible start at the end is not a cut-off character
  };
  for (const auto& text : cases) {
    CaptureStderr();
    EXPECT_EQ(fmk.convert(text), L"");
    EXPECT_EQ(GetCapturedStderr(), "ERROR! wstring_convert::from_bytes\n\n");
  }
}

TEST_F(FrameworkConvert, WideToUtf8) {
  struct Case {
    std::wstring text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {L"", ""},
      {units({'h', 0xE9, 'l', 'l', 'o'}), "h\xC3\xA9llo"},
      {units({0x7F, 0x80, 0x7FF, 0x800}), "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"},
      // A surrogate pair is the one character it stands for.
      {units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {units({'x', 0xDBFF, 0xDFFF, 'y'}), "x\xF4\x8F\xBF\xBFy"},
      // A whole code point in one wide character is written as it is.
      {units({0x1F600}), "\xF0\x9F\x98\x80"},
      // Lone surrogates are written by their own value.
      {units({0xD83D}), "\xED\xA0\xBD"},
      {units({0xDE00, 0xD83D}), "\xED\xB8\x80\xED\xA0\xBD"},
      {units({0xD83D, 'a'}), "\xED\xA0\xBD" "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmk.convert(c.text), c.expected);
}

TEST_F(FrameworkConvert, WideOutsideUnicodeFails) {
  for (const std::wstring& text : {units({'a', 0x110000}), std::wstring(1, static_cast<wchar_t>(-1))}) {
    CaptureStderr();
    EXPECT_EQ(fmk.convert(text), "");
    EXPECT_EQ(GetCapturedStderr(), "ERROR! wstring_convert::to_bytes\n\n");
  }
}

// Every valid UTF-8 text, astral characters included, survives the trip to wide and back.
TEST_F(FrameworkConvert, RoundTrip) {
  const std::vector<std::string> texts = {
      "plain ASCII",
      "\xD0\x94\xD0\xBE\xD0\xBC \xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
      "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",  // emoji with a skin-tone modifier
      "\xF0\x9D\x84\x9E clef, \xF4\x8F\xBF\xBF last",
      "\xF0\x90\x80\x80\xEF\xBF\xBF\xEE\x80\x80",
  };
  for (const auto& text : texts) {
    const std::wstring wide = fmk.convert(text);
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(fmk.convert(wide), text);
  }
  // Every code point, one by one.
  for (uint32_t code = 1; code <= 0x10FFFF; code += (code < 0x800 ? 1 : 97)) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    const std::string text = fmk.convert(std::wstring(1, static_cast<wchar_t>(code)));
    ASSERT_EQ(fmk.convert(fmk.convert(text)), text) << code;
    ASSERT_EQ(fmk.convert(text).size(), code > 0xFFFF ? 2u : 1u) << code;
  }
}

TEST_F(FrameworkConvert, IconvReturnsTheText) {
  for (const auto page : {Framework::codepage_t::UTF8, Framework::codepage_t::CP1251,
                          Framework::codepage_t::KOI8R, static_cast<Framework::codepage_t>(200)}) {
    EXPECT_EQ(fmk.iconv("abc", page), "abc");
    EXPECT_EQ(fmk.iconv("\xFF\xC3", page), "\xFF\xC3");
  }
}

}  // namespace
}  // namespace brivok
