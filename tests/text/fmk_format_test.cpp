// printf-style and template formatting.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/fmk.hpp"

namespace brivok {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class FrameworkFormat : public testing::Test {
 protected:
  Framework fmk;  // applies en_US.UTF-8
};

TEST_F(FrameworkFormat, NarrowPrintf) {
  EXPECT_EQ(fmk.format("%s-%u", "a", 7u), "a-7");
  EXPECT_EQ(fmk.format("index_%llu", 18446744073709551615ULL), "index_18446744073709551615");
  EXPECT_EQ(fmk.format("%s%s%s.%s", "/d/", "name", "_1", "pvn"), "/d/name_1.pvn");
  EXPECT_EQ(fmk.format("%5.1f|%-3d|", 2.25, 4), "  2.2|4  |");
  EXPECT_EQ(fmk.format("%ls", L"\u00e9t\u00e9"), "\xC3\xA9t\xC3\xA9");
}

TEST_F(FrameworkFormat, NarrowEmptyResults) {
  CaptureStderr();
  EXPECT_EQ(fmk.format(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(fmk.format("%s", ""), "");
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(FrameworkFormat, NarrowLengthsAroundTheFirstBuffer) {
  // 1023 characters fit the first 1024-byte buffer; from 1024 on the text is made again
  // in a buffer of its own size and must come back whole.
  for (const int length : {1, 1023, 1024, 1025, 5000, 1 << 20}) {
    const std::string text = fmk.format("%*s", length, "x");
    ASSERT_EQ(text.size(), static_cast<size_t>(length));
    EXPECT_EQ(text.back(), 'x');
    EXPECT_EQ(text.find_first_not_of(' '), static_cast<size_t>(length - 1));
  }
  const std::string embedded = fmk.format("a%cb", 0);
  EXPECT_EQ(embedded, std::string("a\0b", 3));
}

// A negative result of the C library is an error with an empty text, never a length.
TEST_F(FrameworkFormat, NarrowConversionErrorGivesEmptyText) {
  const std::wstring loneSurrogate(1, static_cast<wchar_t>(0xD800));
  CaptureStderr();
  EXPECT_EQ(fmk.format("a%lsb", loneSurrogate.c_str()), "");
  EXPECT_EQ(GetCapturedStderr(), "ERROR! Invalid or incomplete multibyte or wide character\n\n");

  Framework classic("C");  // no multi-byte characters under "C"
  CaptureStderr();
  EXPECT_EQ(classic.format("%ls", L"\u00e9"), "");
  EXPECT_EQ(GetCapturedStderr(), "ERROR! Invalid or incomplete multibyte or wide character\n\n");
  Framework restore;
}

TEST_F(FrameworkFormat, NarrowStopsAtTheLimit) {
  const int limit = static_cast<int>(Framework::formatLimit);
  CaptureStderr();
  EXPECT_EQ(fmk.format("%*s", limit, ""), "");
  EXPECT_EQ(GetCapturedStderr(), "ERROR! format: the text exceeds the formatting limit\n\n");
  EXPECT_EQ(fmk.format("%*s", limit - 1, "").size(), Framework::formatLimit - 1);
}

TEST_F(FrameworkFormat, WidePrintf) {
  EXPECT_EQ(fmk.format(L"%ls-%d", L"\u00e9", -3), L"\u00e9--3");
  EXPECT_EQ(fmk.format(L"%s", "\xC3\xA9"), L"\u00e9");
  CaptureStderr();
  EXPECT_EQ(fmk.format(static_cast<const wchar_t*>(nullptr)), L"");
  EXPECT_EQ(fmk.format(L"%ls", L""), L"");
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(FrameworkFormat, WideGrowsUntilTheTextFits) {
  for (const int length : {1023, 1024, 5000, 70000}) {
    const std::wstring text = fmk.format(L"%*ls", length, L"\u00e9");
    ASSERT_EQ(text.size(), static_cast<size_t>(length));
    EXPECT_EQ(text.back(), L'\u00e9');
  }
}

// The wide formatter reports "too small" and "cannot convert" alike; a conversion error must
// end at once with an empty text, and no text may grow the buffer past the limit.
TEST_F(FrameworkFormat, WideNeverLoops) {
  CaptureStderr();
  EXPECT_EQ(fmk.format(L"a%sb", "\xFF"), L"");
  EXPECT_EQ(GetCapturedStderr(), "ERROR! Invalid or incomplete multibyte or wide character\n\n");

  CaptureStderr();
  EXPECT_EQ(fmk.format(L"%*ls", static_cast<int>(Framework::wideFormatLimit), L""), L"");
  EXPECT_EQ(GetCapturedStderr(), "ERROR! format: the text exceeds the formatting limit\n\n");
}

TEST_F(FrameworkFormat, Template) {
  struct Case {
    std::string tmpl;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"$1 and $2", {"x", "y"}, "x and y"},
      {"$1$1", {"ab"}, "abab"},
      {"a\\nb", {"x"}, "a\nb"},
      {"a\\nb", {}, "a\\nb"},  // no arguments: nothing is converted
      {"", {"x"}, ""},
      {"\\r\\n\\t|\\x", {"x"}, "\r\n\t|\\x"},
      {"a\\\\nb", {"x"}, "a\\\nb"},  // a backslash does not escape a sequence
      {"$1 $2", {"", "y"}, "$1 y"},
      {"$1", {"$2", "z"}, "z"},
      {"$2", {"a", "$1"}, "$1"},
      {"$1", {"$1"}, "$1"},
      {"$3 $1", {"a"}, "$3 a"},
      {"cost: $$1", {"5"}, "cost: $5"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmk.format(c.tmpl, c.args), c.expected) << c.tmpl;
}

TEST_F(FrameworkFormat, TemplateWithTenOrMoreArguments) {
  const std::vector<std::string> ten = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  struct Case {
    std::string tmpl;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"$10-$1-$9", ten, "j-a-i"},
      {"$11", ten, "a1"},  // there is no eleventh argument: "$1" followed by '1'
      {"$10", {"x"}, "x0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmk.format(c.tmpl, c.args), c.expected) << c.tmpl;
}

TEST_F(FrameworkFormat, WideTemplate) {
  EXPECT_EQ(fmk.format(std::wstring(L"$1\\t$2"), std::vector<std::wstring>{L"\u00e9", L"z"}),
            L"\u00e9\tz");
  EXPECT_EQ(fmk.format(std::wstring(L"$1"), std::vector<std::wstring>{}), L"$1");
}

}  // namespace
}  // namespace brivok
