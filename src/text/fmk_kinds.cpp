// Tests of text kinds: URL, UTF-8, printable, case, white space, Latin words, numbers.

#include <cctype>
#include <cstdint>
#include <cwctype>
#include <exception>
#include <string>

#include "text/fmk.hpp"
#include "text/nwt.hpp"
#include "text/symbols.hpp"
#include "text/utf8.hpp"

namespace brivok {

namespace {

using check_t = Framework::check_t;

// Character classes of the narrow tests. Bytes go to the C library as unsigned values: only
// those are defined there, and glibc answers a negative char as it answers the same byte
// unsigned, so the results under any locale are the same.
struct NarrowKind {
  using Text = std::string;
  static unsigned char byte(char c) { return static_cast<unsigned char>(c); }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool letter(char c) { return symbols.isLetter(c); }
  static bool space(char c) { return c == ' ' || c == '\t' || std::isspace(byte(c)) != 0; }
  static bool printable(char c) { return std::isprint(byte(c)) != 0; }
  static bool upperAlready(char c) { return std::toupper(byte(c)) == byte(c); }
  static bool lowerAlready(char c) { return std::tolower(byte(c)) == byte(c); }
};

struct WideKind {
  using Text = std::wstring;
  static wint_t wide(wchar_t c) { return static_cast<wint_t>(c); }
  static bool digit(wchar_t c) { return std::iswdigit(wide(c)) != 0; }
  static bool letter(wchar_t c) { return symbols.isLetter(c); }
  static bool space(wchar_t c) {
    return c == L' ' || c == L'\t' || c == 0xA0 || c == 0xAD || std::iswspace(wide(c)) != 0;
  }
  static bool printable(wchar_t c) { return std::iswprint(wide(c)) != 0; }
  static bool upperAlready(wchar_t c) { return std::towupper(wide(c)) == wide(c); }
  static bool lowerAlready(wchar_t c) { return std::towlower(wide(c)) == wide(c); }
};

// UTF-8 validity over code units. A unit of value 0 ends the text (with success); any other is
// read by its low 8 bits, so a wide text is judged as if each wide character were one byte (a
// unit whose bit 0x80 is clear is a character of its own whatever its higher bits). A sequence
// cut off by the end of the text fails.
template <typename Kind>
bool validUtf8(const typename Kind::Text& text) {
  uint32_t point = 0;
  for (size_t at = 0; at < text.size();) {
    if (text[at] == 0) return true;
    if (utf8::next(text.data(), text.size(), at, point) != utf8::Read::character) return false;
  }
  return true;
}

template <typename Kind, typename Test>
bool every(const typename Kind::Text& text, Test test) {
  for (const auto c : text) {
    if (!test(c)) return false;
  }
  return true;
}

// Scans text[from, text.size()) from both ends towards the middle, two characters per step,
// and stops at the first character for which `test` holds.
template <typename Kind, typename Test>
bool anyFromBothEnds(const typename Kind::Text& text, Test test, size_t from = 0) {
  if (from >= text.size()) return false;
  for (size_t left = from, right = text.size() - 1; left <= right; ++left, --right) {
    if (test(text[left]) || test(text[right])) return true;
    if (right == 0) break;
  }
  return false;
}

template <typename Kind>
bool isSign(typename Kind::Text::value_type c) {
  return c == '+' || c == '-';
}

// An integer with an optional sign; one character must be a digit. `text` is already trimmed.
template <typename Kind>
bool integer(const typename Kind::Text& text) {
  if (text.empty()) return false;
  if (text.size() == 1) return Kind::digit(text[0]);
  if (!Kind::digit(text[0]) && !isSign<Kind>(text[0])) return false;
  return !anyFromBothEnds<Kind>(text, [](auto c) { return !Kind::digit(c); }, 1);
}

// A Latin word or phrase of two characters or more, optionally ending in '!' or '?'.
template <typename Kind>
bool latinPhrase(const typename Kind::Text& text) {
  const size_t count = text.size();
  const bool marked = text[count - 1] == '!' || text[count - 1] == '?';
  const size_t wordEnd = marked ? count - 1 : count;  // the word is [0, wordEnd)
  const auto inside = [&text](size_t at) {
    const auto c = text[at];
    if (Kind::letter(c) || Kind::space(c)) return true;
    // Neighbours are read in the whole text, so the one after the word's last character is
    // the mark set aside.
    if (c == '-') return text[at - 1] != '-' && text[at + 1] != '-';
    if (c == '\'') return text[at - 1] != '\'' && text[at + 1] != '\'';
    return false;
  };
  const auto passes = [&](size_t at) {
    if (at == 0) return Kind::letter(text[0]);
    if (at == wordEnd - 1 && !marked) return Kind::letter(text[at]);
    return inside(at);
  };
  for (size_t left = 0, right = wordEnd - 1; left <= right; ++left, --right) {
    if (!passes(left) || !passes(right)) return false;
    if (right == 0) break;
  }
  return true;
}

// Two integers around the first '.', ',' or 'e' that follows the first digit place; each part
// is tested as a text of its own (trimmed, with a sign of its own allowed).
template <typename Kind>
bool decimal(const typename Kind::Text& text) {
  using Text = typename Kind::Text;
  const size_t start = isSign<Kind>(text[0]) ? 1 : 0;
  size_t separator = Text::npos;
  for (size_t i = start + 1; i < text.size(); ++i) {
    if (text[i] == '.' || text[i] == ',' || text[i] == 'e') {
      separator = i;
      break;
    }
  }
  if (separator == Text::npos) return false;
  Text before = text.substr(start, separator - start);
  Text after = text.substr(separator + 1);
  fmk_detail::trim(before);
  fmk_detail::trim(after);
  return integer<Kind>(before) && integer<Kind>(after);
}

// The tests shared by both string forms on a trimmed, non-empty text (URL excluded).
template <typename Kind>
bool textIs(const typename Kind::Text& text, check_t check) {
  const bool single = text.size() == 1;
  switch (check) {
    case check_t::UTF8:
      return validUtf8<Kind>(text);
    case check_t::PRINTABLE:
      return every<Kind>(text, Kind::printable);
    case check_t::UPPER:
      return every<Kind>(text, Kind::upperAlready);
    case check_t::LOWER:
      return every<Kind>(text, Kind::lowerAlready);
    case check_t::SPACE:
      return anyFromBothEnds<Kind>(text, Kind::space);
    case check_t::LATIN:
      return single ? Kind::letter(text[0]) : latinPhrase<Kind>(text);
    case check_t::INTEGER:
      return integer<Kind>(text);
    case check_t::DECIMAL:
      return single ? Kind::digit(text[0]) : decimal<Kind>(text);
    case check_t::HAS_DIGIT:
      return anyFromBothEnds<Kind>(text, Kind::digit);
    case check_t::HAS_LATIN:
      return anyFromBothEnds<Kind>(text, Kind::letter);
    case check_t::URL:
      break;
  }
  return false;
}

// The tests on one character. UTF-8 is the test of the one-character text, which a blank trims
// to nothing; one character is never taken for a URL, a decimal number, or a text that holds a
// digit or a letter.
template <typename Kind>
bool characterIs(typename Kind::Text::value_type c, check_t check) {
  switch (check) {
    case check_t::UTF8:
      return !fmk_detail::isBlank(c) && validUtf8<Kind>(typename Kind::Text(1, c));
    case check_t::PRINTABLE:
      return Kind::printable(c);
    case check_t::UPPER:
      return Kind::upperAlready(c);
    case check_t::LOWER:
      return Kind::lowerAlready(c);
    case check_t::SPACE:
      return Kind::space(c);
    case check_t::LATIN:
      return Kind::letter(c);
    case check_t::INTEGER:
      return Kind::digit(c);
    default:
      return false;
  }
}

bool recognised(NWT& nwt, const std::string& text) {
  const auto type = nwt.parse(text).type;
  return type != NWT::type_t::NONE && type != NWT::type_t::WRONG;
}

using fmk_detail::report;

}  // namespace

bool Framework::is(const std::string& text, check_t check) const {
  try {
    transform(text, transform_t::TRIM);
    if (text.empty()) return false;
    if (check == check_t::URL) return recognised(nwt, text);
    return textIs<NarrowKind>(text, check);
  } catch (const std::exception& error) {
    report(error);
    return false;
  }
}

bool Framework::is(const std::wstring& text, check_t check) const {
  try {
    transform(text, transform_t::TRIM);
    if (text.empty()) return false;
    if (check == check_t::URL) return recognised(nwt, convert(text));
    return textIs<WideKind>(text, check);
  } catch (const std::exception& error) {
    report(error);
    return false;
  }
}

bool Framework::is(char c, check_t check) const {
  if (c <= 0) return false;  // NUL and every byte from 0x80 up
  return characterIs<NarrowKind>(c, check);
}

bool Framework::is(wchar_t c, check_t check) const {
  if (c <= 0) return false;
  return characterIs<WideKind>(c, check);
}

}  // namespace brivok
