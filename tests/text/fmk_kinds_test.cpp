/*
 * Tests Framework::is, which checks a text or one character against a kind such as integer,
 * decimal, Latin word, UTF-8, case, blank or URL, and also tests the shared symbols tables. The
 * string forms trim the caller's text in place before checking, so an empty or blank text fails
 * every listed check. The byte and wide-character forms judge one character alone; they fail every
 * listed check for NUL, and the byte form also fails for 0xB2 and 0xFF. Unknown check values give
 * false in every form.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/fmk.hpp"
#include "text/symbols.hpp"

namespace brivok {
namespace {

using check_t = Framework::check_t;

// Every check the tests name, so the loops over this array reach each kind.
const check_t allChecks[] = {
    check_t::URL,   check_t::UTF8,    check_t::PRINTABLE, check_t::UPPER,
    check_t::LOWER, check_t::SPACE,   check_t::LATIN,     check_t::INTEGER,
    check_t::DECIMAL, check_t::HAS_DIGIT, check_t::HAS_LATIN,
};

class KindsTest : public ::testing::Test {
 protected:
  Framework fmk;
};

// One row: the text, the check, and the verdict is() must give.
struct Case {
  std::string text;
  check_t check;
  bool expected;
};

// From the cases, DECIMAL takes two parts around '.', ',' or an "e-" exponent, each trimmed and
// each allowed a sign. So "+-3.5" and "1. 5" pass, while "5.", ".5" and "1.5e3" fail. LATIN takes
// letters with single '-', apostrophe or blank between them, and one closing '!' or '?'.
TEST_F(KindsTest, StringForms) {
  const Case cases[] = {
      {"  42 ", check_t::INTEGER, true},
      {"+", check_t::INTEGER, false},
      {"+5", check_t::INTEGER, true},
      {"-12", check_t::INTEGER, true},
      {"1-2", check_t::INTEGER, false},
      {"--5", check_t::INTEGER, false},
      {"7", check_t::INTEGER, true},
      {"12a45", check_t::INTEGER, false},
      {"1234a", check_t::INTEGER, false},
      {"\xB2", check_t::INTEGER, false},

      {"3.14", check_t::DECIMAL, true},
      {"3,14", check_t::DECIMAL, true},
      {"-3.14", check_t::DECIMAL, true},
      {"1e-5", check_t::DECIMAL, true},
      {"7", check_t::DECIMAL, true},
      {"12", check_t::DECIMAL, false},
      {"5.", check_t::DECIMAL, false},
      {".5", check_t::DECIMAL, false},
      {"1E5", check_t::DECIMAL, false},
      {"1.5e3", check_t::DECIMAL, false},
      {"+-3.5", check_t::DECIMAL, true},  // each part may carry a sign of its own
      {"1. 5", check_t::DECIMAL, true},   // each part is trimmed
      {"-.5", check_t::DECIMAL, false},

      {"hello world", check_t::LATIN, true},
      {"well-known", check_t::LATIN, true},
      {"don't", check_t::LATIN, true},
      {"hi!", check_t::LATIN, true},
      {"a!", check_t::LATIN, true},
      {"really?", check_t::LATIN, true},
      {"Q", check_t::LATIN, true},
      {"well--known", check_t::LATIN, false},
      {"don''t", check_t::LATIN, false},
      {"-abc", check_t::LATIN, false},
      {"abc-", check_t::LATIN, false},
      {"abc1", check_t::LATIN, false},
      {"ab1!", check_t::LATIN, false},
      {"!", check_t::LATIN, false},
      {"!!", check_t::LATIN, false},
      {"h\xC3\xA9llo", check_t::LATIN, false},
      // With a mark set aside, the character before it is an inside character.
      {"ab-!", check_t::LATIN, true},
      {"ab !", check_t::LATIN, true},

      {"ab1", check_t::HAS_DIGIT, true},
      {"1", check_t::HAS_DIGIT, true},
      {"abc", check_t::HAS_DIGIT, false},
      {"a1bcdef", check_t::HAS_DIGIT, true},
      {"123a45", check_t::HAS_LATIN, true},
      {"12345", check_t::HAS_LATIN, false},
      {"z", check_t::HAS_LATIN, true},

      {"h\xC3\xA9llo", check_t::UTF8, true},
      {"\xF0\x9F\x98\x80", check_t::UTF8, true},     // U+1F600
      {"\xF4\x8F\xBF\xBF", check_t::UTF8, true},     // U+10FFFF
      {"a\xC0\xAF", check_t::UTF8, false},           // overlong '/'
      {"a\xE0\x80\xAF", check_t::UTF8, false},       // overlong in three bytes
      {"a\xED\xA0\x80", check_t::UTF8, false},       // surrogate
      {"a\xF4\x90\x80\x80", check_t::UTF8, false},   // above U+10FFFF
      {"a\xF8\x88\x80\x80\x80", check_t::UTF8, false},
      {"abc\xE9", check_t::UTF8, false},
      {"a\xC3", check_t::UTF8, false},
      {"a\x80z", check_t::UTF8, false},
      {std::string("ab\0\xFF", 4), check_t::UTF8, true},  // NUL ends the test

      {"hello world", check_t::PRINTABLE, true},
      {"abc\x01", check_t::PRINTABLE, false},
      {"h\xC3\xA9llo", check_t::PRINTABLE, false},

      {"ABC-1", check_t::UPPER, true},
      {"AbC", check_t::UPPER, false},
      {"abc-1", check_t::LOWER, true},
      {"aBc", check_t::LOWER, false},

      {"a b", check_t::SPACE, true},
      {"a\tb", check_t::SPACE, true},
      {" ab ", check_t::SPACE, false},  // the outer blanks are trimmed away first

      {"https://example.com/path", check_t::URL, true},
      {"user@example.com", check_t::URL, true},
      {"192.168.1.1", check_t::URL, true},
      {"hello", check_t::URL, false},
  };
  for (const auto& c : cases) {
    // is() takes a non-const reference and trims it, so each case works on a copy and the table
    // stays intact.
    std::string text = c.text;
    EXPECT_EQ(fmk.is(text, c.check), c.expected)
        << "'" << c.text << "' check " << static_cast<int>(c.check);
  }
}

// The trim reaches the caller whether the check passes or fails. The wide form also strips U+00A0
// and U+00AD.
TEST_F(KindsTest, StringFormsTrimTheCallersText) {
  std::string text = "  42 ";
  EXPECT_TRUE(fmk.is(text, check_t::INTEGER));
  EXPECT_EQ(text, "42");
  std::string word = "\t abc \n";
  EXPECT_FALSE(fmk.is(word, check_t::HAS_DIGIT));
  EXPECT_EQ(word, "abc");
  std::wstring wide = L"\u00A0 12 \u00AD";
  EXPECT_TRUE(fmk.is(wide, check_t::INTEGER));
  EXPECT_EQ(wide, L"12");
}

// Trimming comes before the check, so a blank text is as empty as "" and fails each of the checks
// in allChecks.
TEST_F(KindsTest, EmptyAndBlankTextsFailEveryCheck) {
  for (const auto check : allChecks) {
    std::string empty;
    std::string blank = " \t ";
    std::wstring wideEmpty;
    EXPECT_FALSE(fmk.is(empty, check)) << static_cast<int>(check);
    EXPECT_FALSE(fmk.is(blank, check)) << static_cast<int>(check);
    EXPECT_FALSE(fmk.is(wideEmpty, check)) << static_cast<int>(check);
  }
}

TEST_F(KindsTest, UnknownChecksFail) {
  // Raw values the tests treat as no check; every form must return false for them rather than fall
  // back to some check.
  for (const int raw : {0, 12, 255}) {
    const auto check = static_cast<check_t>(raw);
    std::string text = "abc";
    std::wstring wide = L"abc";
    EXPECT_FALSE(fmk.is(text, check));
    EXPECT_FALSE(fmk.is(wide, check));
    EXPECT_FALSE(fmk.is('a', check));
    EXPECT_FALSE(fmk.is(L'a', check));
  }
}

// For UPPER, LOWER and SPACE the wide string follows the wide locale, so É counts as upper and
// U+00A0 and U+00AD as blanks. LATIN and HAS_LATIN still accept only ASCII letters.
TEST_F(KindsTest, WideStringForms) {
  struct WideCase {
    std::wstring text;
    check_t check;
    bool expected;
  };
  const WideCase cases[] = {
      {L"-12", check_t::INTEGER, true},
      {L"1-2", check_t::INTEGER, false},
      {L"3,14", check_t::DECIMAL, true},
      {L"1E5", check_t::DECIMAL, false},
      {L"well-known", check_t::LATIN, true},
      {L"h\u00E9llo", check_t::LATIN, false},
      {L"HELLO", check_t::LATIN, true},
      {L"\u00C9T\u00C9", check_t::UPPER, true},
      {L"\u00E9t\u00E9", check_t::UPPER, false},
      {L"\u00E9t\u00E9", check_t::LOWER, true},
      {L"a\u00A0b", check_t::SPACE, true},
      {L"a\u00ADb", check_t::SPACE, true},
      {L"ab", check_t::SPACE, false},
      {L"abc", check_t::UTF8, true},
      // Each wide character is judged as one byte: 0xE9 alone is a lead without continuation,
      // U+00C3 U+00A9 read as the bytes C3 A9 are a valid sequence.
      {L"\u00E9", check_t::UTF8, false},
      {L"\u00C3\u00A9", check_t::UTF8, true},
      {L"\u0100", check_t::UTF8, true},  // bit 0x80 clear: one character
      {L"https://example.com/", check_t::URL, true},
      {L"\u00E9\u00E9", check_t::URL, false},
      {L"x7", check_t::HAS_DIGIT, true},
      {L"\u00E9\u00E9", check_t::HAS_LATIN, false},
  };
  for (const auto& c : cases) {
    std::wstring text = c.text;
    EXPECT_EQ(fmk.is(text, c.check), c.expected)
        << fmk.convert(c.text) << " check " << static_cast<int>(c.check);
  }
}

// A single byte is judged apart from the string rules. DECIMAL fails for '7' and HAS_DIGIT for
// '1', though the strings "7" and "1" pass them. A space fails UTF8 while 'a' passes.
TEST_F(KindsTest, ByteForm) {
  struct ByteCase {
    char c;
    check_t check;
    bool expected;
  };
  const ByteCase cases[] = {
      {' ', check_t::UTF8, false},
      {'a', check_t::UTF8, true},
      {'7', check_t::DECIMAL, false},  // while the string "7" passes
      {'7', check_t::INTEGER, true},
      {'x', check_t::INTEGER, false},
      {'A', check_t::UPPER, true},
      {'a', check_t::UPPER, false},
      {'a', check_t::LOWER, true},
      {'\t', check_t::SPACE, true},
      {' ', check_t::SPACE, true},
      {'Q', check_t::LATIN, true},
      {'1', check_t::LATIN, false},
      {'a', check_t::PRINTABLE, true},
      {'\x01', check_t::PRINTABLE, false},
      {'1', check_t::HAS_DIGIT, false},  // one byte never counts as a text holding a digit
      {'a', check_t::HAS_LATIN, false},
      {'a', check_t::URL, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmk.is(c.c, c.check), c.expected) << c.c << " check " << static_cast<int>(c.check);
  }
  // NUL and the bytes 0xB2 and 0xFF fail every check in the list.
  for (const auto check : allChecks) {
    EXPECT_FALSE(fmk.is('\0', check));
    EXPECT_FALSE(fmk.is('\xB2', check));
    EXPECT_FALSE(fmk.is('\xFF', check));
  }
}

// The wide-character form keeps the byte form's results for UTF8, LATIN, INTEGER and DECIMAL.
// U+00A0 and U+00AD count as blanks and É as upper, while é fails both UTF8 and LATIN.
TEST_F(KindsTest, WideCharacterForm) {
  EXPECT_TRUE(fmk.is(L'a', check_t::UTF8));
  EXPECT_FALSE(fmk.is(L' ', check_t::UTF8));
  EXPECT_FALSE(fmk.is(L'\u00E9', check_t::UTF8));
  EXPECT_TRUE(fmk.is(L'\u00A0', check_t::SPACE));
  EXPECT_TRUE(fmk.is(L'\u00AD', check_t::SPACE));
  EXPECT_TRUE(fmk.is(L'Q', check_t::LATIN));
  EXPECT_FALSE(fmk.is(L'\u00E9', check_t::LATIN));
  EXPECT_TRUE(fmk.is(L'7', check_t::INTEGER));
  EXPECT_FALSE(fmk.is(L'7', check_t::DECIMAL));
  EXPECT_TRUE(fmk.is(L'\u00C9', check_t::UPPER));
  // NUL and a negative value fail every listed check.
  for (const auto check : allChecks) {
    EXPECT_FALSE(fmk.is(L'\0', check));
    EXPECT_FALSE(fmk.is(static_cast<wchar_t>(-5), check));
  }
}

// symbols is a shared table object. isLetter accepts only ASCII letters, roman holds seven
// upper-case numerals with no lower-case keys, and digits and wideDigits map the ten digits. latin
// and wideLatin hold 26 entries each, mapping 'k' between its narrow and wide forms.
TEST(SymbolsTest, Tables) {
  EXPECT_TRUE(symbols.isLetter('Q'));
  EXPECT_TRUE(symbols.isLetter('q'));
  EXPECT_FALSE(symbols.isLetter('1'));
  EXPECT_FALSE(symbols.isLetter('\xE9'));
  EXPECT_TRUE(symbols.isLetter(L'Z'));
  EXPECT_FALSE(symbols.isLetter(L'\u00E9'));
  EXPECT_EQ(symbols.roman.size(), 7u);
  EXPECT_EQ(symbols.roman.at('M'), 1000);
  EXPECT_EQ(symbols.roman.count('i'), 0u);
  EXPECT_EQ(symbols.wideRoman.at(L'D'), 500);
  EXPECT_EQ(symbols.digits.at('9'), 9);
  EXPECT_EQ(symbols.wideDigits.size(), 10u);
  EXPECT_EQ(symbols.latin.size(), 26u);
  EXPECT_EQ(symbols.latin.at('k'), L'k');
  EXPECT_EQ(symbols.wideLatin.at(L'k'), 'k');
}

}  // namespace
}  // namespace brivok
