// Case, trimming, comparison, substring search, replacement and joining.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "text/fmk.hpp"

namespace brivok {
namespace {

using mode = Framework::transform_t;
// Casts to values the tests use as no mode; every case with them expects its input back unchanged.
constexpr auto noMode = static_cast<mode>(0);
constexpr auto pastLastMode = static_cast<mode>(5);

// A fresh Framework is built for each test of this fixture.
class FrameworkCase : public testing::Test {
 protected:
  Framework fmk;  // applies en_US.UTF-8
};

// The narrow form works byte by byte, in place. TITLE raises the first letter after each separator
// the cases use (space, tab, newline, vertical tab, '-', '_') and lowers the rest, so "ABC def"
// becomes "Abc Def".
TEST_F(FrameworkCase, TransformNarrow) {
  struct Case {
    std::string text;
    mode how;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"  a b \t\n", mode::TRIM, "a b"},
      {" \t\r\n\v\f ", mode::TRIM, ""},
      {"a", mode::TRIM, "a"},
      {"", mode::TRIM, ""},
      {"", mode::UPPER, ""},
      {"", mode::TITLE, ""},
      // The narrow form leaves the UTF-8 forms of U+00A0 and U+00AD in place.
      {"\xC2\xA0x\xC2\xAD", mode::TRIM, "\xC2\xA0x\xC2\xAD"},
      {"abc-Def", mode::UPPER, "ABC-DEF"},
      {"AbC-dEF", mode::LOWER, "abc-def"},
      // Multi-byte characters are bytes here and keep their case.
      {"h\xC3\xA9llo", mode::UPPER, "H\xC3\xA9LLO"},
      {"hELLO wORLD", mode::TITLE, "Hello World"},
      {"x\ty", mode::TITLE, "X\tY"},
      {"hello-world foo_bar", mode::TITLE, "Hello-World Foo_Bar"},
      {"ABC def", mode::TITLE, "Abc Def"},
      {"a\nb\vc", mode::TITLE, "A\nB\vC"},
      {"text", noMode, "text"},
      {"text", pastLastMode, "text"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    std::string& result = fmk.transform(text, c.how);
    // The reference form must hand back the caller's own string, not a copy, so the addresses have
    // to match.
    EXPECT_EQ(&result, &text);
    EXPECT_EQ(text, c.expected) << '"' << c.text << "\" mode " << int(c.how);
  }
}

// The wide form goes by the locale's wide classification. It trims U+00A0, U+00AD and U+2003 and
// changes the case of accented Latin and Cyrillic letters. In TITLE it also treats U+00A0 and
// U+00AD as word breaks, which the narrow form never does.
TEST_F(FrameworkCase, TransformWide) {
  struct Case {
    std::wstring text;
    mode how;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {L"\u00A0 a b\t\u00AD", mode::TRIM, L"a b"},
      {L"\u00A0\u00AD\u2003", mode::TRIM, L""},
      {L"\u00e9t\u00e9 \u0434\u043e\u043c", mode::UPPER, L"\u00c9T\u00c9 \u0414\u041e\u041c"},
      {L"\u00c9T\u00c9", mode::LOWER, L"\u00e9t\u00e9"},
      {L"\u00e9COLE\u00A0\u00e9T\u00c9", mode::TITLE, L"\u00c9cole\u00A0\u00c9t\u00e9"},
      {L"a\u00ADb", mode::TITLE, L"A\u00ADB"},
      {L"text", noMode, L"text"},
      {L"", mode::TRIM, L""},
  };
  for (const auto& c : cases) {
    std::wstring text = c.text;
    EXPECT_EQ(fmk.transform(text, c.how), c.expected) << int(c.how);
  }
}

// Even through a const reference the call edits the referred-to string and returns it, as the
// address check and the changed originals show.
TEST_F(FrameworkCase, ConstReferenceFormsChangeTheCallersString) {
  std::string text = "  mixed Case ";
  const std::string& view = text;
  const std::string& result = fmk.transform(view, mode::UPPER);
  EXPECT_EQ(&result, &text);
  EXPECT_EQ(text, "  MIXED CASE ");

  std::wstring wide = L" x ";
  const std::wstring& wideView = wide;
  fmk.transform(wideView, mode::TRIM);
  EXPECT_EQ(wide, L"x");

  std::string path = "a-b";
  const std::string& pathView = path;
  fmk.replace(pathView, "-", "/");
  EXPECT_EQ(path, "a/b");
}

// An rvalue argument picks an overload that returns a new string by value, as the static_asserts
// check at compile time, so no reference to a dead temporary is handed out.
TEST_F(FrameworkCase, TemporariesComeBackByValue) {
  static_assert(std::is_same_v<decltype(fmk.transform(std::string("x"), mode::UPPER)), std::string>);
  static_assert(std::is_same_v<decltype(fmk.replace(std::wstring(L"x"), L"x", L"y")), std::wstring>);
  const std::string upper = fmk.transform(std::string(" size "), mode::UPPER);
  EXPECT_EQ(upper, " SIZE ");
  EXPECT_EQ(fmk.replace(std::string("a.b.c"), ".", ""), "abc");
}

// One character alone: TITLE leaves it lower case and TRIM leaves a space as it is. A narrow byte
// above 0x7F keeps its value, while a wide accented or Cyrillic letter changes case.
TEST_F(FrameworkCase, TransformOneCharacter) {
  EXPECT_EQ(fmk.transform('a', mode::UPPER), 'A');
  EXPECT_EQ(fmk.transform('A', mode::LOWER), 'a');
  EXPECT_EQ(fmk.transform('a', mode::TITLE), 'a');
  EXPECT_EQ(fmk.transform(' ', mode::TRIM), ' ');
  EXPECT_EQ(fmk.transform('\xC3', mode::UPPER), '\xC3');
  EXPECT_EQ(fmk.transform(L'\u00e9', mode::UPPER), L'\u00c9');
  EXPECT_EQ(fmk.transform(L'\u0414', mode::LOWER), L'\u0434');
  EXPECT_EQ(fmk.transform(L'z', noMode), L'z');
}

// compare tests case-insensitive equality, not ordering. Only ASCII letters fold in the narrow
// form, so the two-byte é and É differ. The wide form folds accented and Cyrillic letters.
TEST_F(FrameworkCase, Compare) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"Hello", "hELLO", true}, {"Hello", "Hell", false}, {"", "", true},
      {"abc", "abd", false},    {"a1-B", "A1-b", true},   {"\xC3\xA9", "\xC3\x89", false},
      // A null C string counts as "".
      {nullptr, "", true},      {"", nullptr, true},      {nullptr, nullptr, true},
      {nullptr, "a", false},    {"a", nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmk.compare(c.a, c.b), c.equal)
        << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
    // The std::string overload is tried only when both sides exist, since a std::string cannot be
    // built from a null pointer.
    if (c.a != nullptr && c.b != nullptr) {
      EXPECT_EQ(fmk.compare(std::string(c.a), std::string(c.b)), c.equal) << c.a;
    }
  }
  EXPECT_TRUE(fmk.compare(std::wstring(L"\u00e9T\u00c9"), std::wstring(L"\u00c9t\u00e9")));
  EXPECT_FALSE(fmk.compare(std::wstring(L"ab"), std::wstring(L"abc")));
  EXPECT_TRUE(fmk.compare(L"\u0414\u043e\u043c", L"\u0434\u041e\u041c"));
  EXPECT_TRUE(fmk.compare(static_cast<const wchar_t*>(nullptr), L""));
  EXPECT_FALSE(fmk.compare(L"x", static_cast<const wchar_t*>(nullptr)));
}

// exists finds word anywhere in text, ignoring case, and never finds an empty word or an empty
// text. "aab" in "aaab" needs a match that starts inside a failed partial match.
TEST_F(FrameworkCase, Exists) {
  struct Case {
    std::string word;
    std::string text;
    bool found;
  };
  const std::vector<Case> cases = {
      {"AB", "xaab", true}, {"aab", "aaab", true}, {"", "abc", false},     {"abc", "", false},
      {"abcd", "abc", false}, {"abc", "abc", true}, {"c", "abc", true},   {"ba", "abc", false},
      {"NAME", "file_name.txt", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmk.exists(c.word, c.text), c.found) << c.word << " in " << c.text;
  }
  EXPECT_TRUE(fmk.exists(std::wstring(L"\u00c9T"), std::wstring(L"l'\u00e9t\u00e9")));
  EXPECT_FALSE(fmk.exists(std::wstring(L""), std::wstring(L"x")));
}

TEST_F(FrameworkCase, Replace) {
  struct Case {
    std::string text;
    std::string word;
    std::string replacement;
    std::string expected;
  };
  // The cases fit a scan that resumes one character after the start of each insertion. "abb" with
  // ab -> xa first becomes "xab", then the "ab" at index 1 makes it "xxa". Likewise "aaaa" with aa
  // -> a becomes "aaa", then "aa".
  const std::vector<Case> cases = {
      {"a-b-c", "-", "+", "a+b+c"},
      {"abc", "b", "B", "abc"},  // same word in another case: nothing happens
      {"abb", "ab", "xa", "xxa"},  // rescanning inside the inserted text
      {"", "a", "b", ""},
      {"abc", "", "x", "abc"},
      {"a.b.c", ".", "", "abc"},
      {"aaa", "a", "bb", "bbbbbb"},
      {"aaaa", "aa", "a", "aa"},
      // A replacement holding the word past its start resumes behind the inserted text
      // instead of growing the text without end.
      {"aXa", "a", "ba", "baXba"},
      {"ab ab", "ab", "xaby", "xaby xaby"},
      {"-", "-", "--", "--"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(fmk.replace(text, c.word, c.replacement), c.expected)
        << c.text << ": " << c.word << " -> " << c.replacement;
  }
  // The replacement holds é past its start, so each é is replaced exactly once here too.
  std::wstring wide = L"\u00e9-\u00e9";
  EXPECT_EQ(fmk.replace(wide, L"\u00e9", L"x\u00e9"), L"x\u00e9-x\u00e9");
}

// Empty items are dropped only while nothing has been written yet. Leading empties vanish, but
// later ones still get their separator, so {"a", ""} gives "a,".
TEST_F(FrameworkCase, Join) {
  struct Case {
    std::vector<std::string> items;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, ""}, {{"a"}, "a"}, {{"a", "b"}, "a,b"}, {{"", "a", "b"}, "a,b"}, {{"a", "", "b"}, "a,,b"},
      {{"a", ""}, "a,"}, {{"", ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fmk.join(c.items, ","), c.expected);
  EXPECT_EQ(fmk.join(std::vector<std::wstring>{L"x", L"y"}, L" | "), L"x | y");
}

// Position 3 over start 1 gives 9, which is 1 with the bit 8 added. Bit 31 is the sign bit of the
// 32-bit power, so it widens to all upper bits set.
TEST_F(FrameworkCase, SetCase) {
  struct Case {
    unsigned long pos;
    unsigned long start;
    unsigned long expected;
  };
  const std::vector<Case> cases = {
      {3, 1, 9},
      {0, 0, 1},
      {30, 0, 1UL << 30},
      // The power is a signed 32-bit value, widened with its sign.
      {31, 0, 0xFFFFFFFF80000000UL},
      // Past the width of the power the input comes back unchanged.
      {32, 5, 5},
      {33, 5, 5},
      {64, 7, 7},
      {~0UL, 7, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(fmk.setCase(c.pos, c.start), c.expected) << c.pos;
}

// Counts exact matches only: 'A' finds nothing in "banana", and neither do the zero and negative
// letters.
TEST_F(FrameworkCase, CountLetter) {
  struct Case {
    std::wstring text;
    wchar_t letter;
    unsigned long expected;
  };
  const std::vector<Case> cases = {
      {L"banana", L'a', 3}, {L"banana", 0, 0},  {L"banana", L'A', 0}, {L"", L'a', 0},
      {L"banana", -5, 0},   {L"\u00e9\u00e9", L'\u00e9', 2},
  };
  for (const auto& c : cases) EXPECT_EQ(fmk.countLetter(c.text, c.letter), c.expected);
}

}  // namespace
}  // namespace brivok
