// Case, trimming, comparison, substring search, replacement and joining.

#include <cctype>
#include <cstdint>
#include <cwctype>

#include "text/fmk.hpp"

namespace brivok {

namespace {

// Bytes go to the C library as unsigned values: a negative char other than EOF is undefined
// there, and under a UTF-8 locale bytes above 0x7F map to themselves either way.
char upperOf(char c) noexcept {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
char lowerOf(char c) noexcept {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
wchar_t upperOf(wchar_t c) noexcept { return static_cast<wchar_t>(std::towupper(c)); }
wchar_t lowerOf(wchar_t c) noexcept { return static_cast<wchar_t>(std::towlower(c)); }

// These are the characters after which TITLE starts a new word: hyphen, underscore and anything
// the C library calls white space.
bool isWordBreak(char c) noexcept {
  return c == '-' || c == '_' || c == '\t' || c == ' ' ||
         std::isspace(static_cast<unsigned char>(c)) != 0;
}
// The wide form also counts U+00A0 (no-break space) and U+00AD (soft hyphen) as breaks.
bool isWordBreak(wchar_t c) noexcept {
  return c == L'-' || c == L'_' || c == L'\t' || c == L' ' || c == 0xA0 || c == 0xAD ||
         std::iswspace(static_cast<wint_t>(c)) != 0;
}

using fmk_detail::report;

template <typename Text>
Text& transformText(Text& text, Framework::transform_t mode) noexcept {
  // Empty text returns at once, and a mode outside the four listed leaves the text as it is.
  if (text.empty()) return text;
  switch (mode) {
    case Framework::transform_t::TRIM:
      fmk_detail::trim(text);
      break;
    case Framework::transform_t::UPPER:
      for (auto& c : text) c = upperOf(c);
      break;
    case Framework::transform_t::LOWER:
      for (auto& c : text) c = lowerOf(c);
      break;
    // The first character is upper-cased and every other one is lower-cased unless it follows a
    // word break, so "hELLO wORLD-x" becomes "Hello World-X".
    case Framework::transform_t::TITLE: {
      bool wordStart = true;
      for (auto& c : text) {
        const auto original = c;
        c = wordStart ? upperOf(c) : lowerOf(c);
        // The break test looks at the character as it was given, not as it was just rewritten.
        wordStart = isWordBreak(original);
      }
      break;
    }
    default:
      break;
  }
  return text;
}

template <typename Text>
bool equalNoCase(const Text& a, const Text& b) noexcept {
  // Lengths are compared first and folding goes one code unit at a time, so in a std::string under
  // a UTF-8 locale non-ASCII letters match only byte for byte.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerOf(a[i]) != lowerOf(b[i])) return false;
  }
  return true;
}

template <typename Text>
bool containsNoCase(const Text& word, const Text& text) noexcept {
  // A word longer than the text can never match, so the scan is skipped.
  if (word.empty() || text.empty() || word.size() > text.size()) return false;
  // Every start position is tried, so a match that overlaps an earlier partial one is found.
  for (size_t start = 0; start + word.size() <= text.size(); ++start) {
    size_t i = 0;
    while (i < word.size() && lowerOf(text[start + i]) == lowerOf(word[i])) ++i;
    if (i == word.size()) return true;
  }
  return false;
}

template <typename Text>
Text& replaceText(Text& text, const Text& word, const Text& replacement) noexcept {
  // A replacement equal to the word apart from case leaves the text untouched, as does an empty
  // word.
  if (text.empty() || word.empty() || equalNoCase(word, replacement)) return text;
  // Searching again one character into the inserted text also catches an occurrence formed
  // by the replacement's tail and what follows it. When the replacement itself holds the word
  // past its start, that rescan would find it again after every insertion and never end, so
  // the search then resumes behind the inserted text.
  const size_t step = replacement.find(word, 1) == Text::npos ? 1 : replacement.size();
  try {
    // Trace of text "aaa", word "a", replacement "ba": step is 2, because "ba" holds "a" at
    // position 1. The passes give "baaa", then "babaa" with the search from 2, then "bababa" with
    // the search from 4, and the search from 6 ends it.
    for (size_t found = text.find(word); found != Text::npos; found = text.find(word, found + step)) {
      text.replace(found, word.size(), replacement);
    }
  } catch (const std::exception& error) {
    // A failed replace (length or allocation) is reported, and the text keeps the replacements
    // made so far.
    report(error);
  }
  return text;
}

template <typename Text>
Text joinItems(const std::vector<Text>& items, const Text& delimiter) {
  Text result;
  for (const auto& item : items) {
    // The delimiter goes in only once the result is non-empty. Leading empty items therefore
    // vanish: {"", "a"} gives "a", while {"a", "", "b"} with "," gives "a,,b".
    if (!result.empty()) result += delimiter;
    result += item;
  }
  return result;
}

}  // namespace

namespace fmk_detail {

bool isBlank(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  // Tab through carriage return (9..13) and space are blank whatever the locale's isspace says.
  return std::isspace(byte) != 0 || (byte >= 9 && byte <= 13) || byte == 32;
}

bool isBlank(wchar_t c) noexcept {
  // No-break space and soft hyphen are trimmed as well, matching the wide word breaks.
  return std::iswspace(static_cast<wint_t>(c)) != 0 || (c >= 9 && c <= 13) || c == 0x20 ||
         c == 0xA0 || c == 0xAD;
}

template <typename Text>
static void trimText(Text& text) noexcept {
  size_t first = 0;
  while (first < text.size() && isBlank(text[first])) ++first;
  // All blank, or empty: the result is the empty string.
  if (first == text.size()) {
    text.clear();
    return;
  }
  size_t last = text.size();
  while (isBlank(text[last - 1])) --last;
  // erase never allocates, so trimming cannot fail
  text.erase(last);
  // The tail is erased first so that `first` still indexes the original characters. Erasing the
  // tail after the head would need last shifted by first.
  text.erase(0, first);
}

void trim(std::string& text) noexcept { trimText(text); }
void trim(std::wstring& text) noexcept { trimText(text); }

}  // namespace fmk_detail

std::string& Framework::transform(std::string& text, transform_t mode) const noexcept {
  return transformText(text, mode);
}

std::wstring& Framework::transform(std::wstring& text, transform_t mode) const noexcept {
  return transformText(text, mode);
}

const std::string& Framework::transform(const std::string& text, transform_t mode) const noexcept {
  return transformText(const_cast<std::string&>(text), mode);
}

const std::wstring& Framework::transform(const std::wstring& text,
                                         transform_t mode) const noexcept {
  return transformText(const_cast<std::wstring&>(text), mode);
}

std::string Framework::transform(std::string&& text, transform_t mode) const noexcept {
  // The temporary is changed in place and then moved out, so no copy is made.
  transformText(text, mode);
  return std::move(text);
}

std::wstring Framework::transform(std::wstring&& text, transform_t mode) const noexcept {
  transformText(text, mode);
  return std::move(text);
}

char Framework::transform(char c, transform_t mode) const noexcept {
  // Only UPPER and LOWER apply to a single character; TRIM and TITLE return it unchanged.
  if (mode == transform_t::UPPER) return upperOf(c);
  if (mode == transform_t::LOWER) return lowerOf(c);
  return c;
}

wchar_t Framework::transform(wchar_t c, transform_t mode) const noexcept {
  if (mode == transform_t::UPPER) return upperOf(c);
  if (mode == transform_t::LOWER) return lowerOf(c);
  return c;
}

bool Framework::compare(const std::string& a, const std::string& b) const noexcept {
  return equalNoCase(a, b);
}

bool Framework::compare(const std::wstring& a, const std::wstring& b) const noexcept {
  return equalNoCase(a, b);
}

bool Framework::compare(const char* a, const char* b) const {
  // A null pointer becomes "", so compare(nullptr, "") is true. Building these strings can throw,
  // which is why this form is not noexcept.
  const std::string second = b != nullptr ? b : "";
  const std::string first = a != nullptr ? a : "";
  return equalNoCase(first, second);
}

bool Framework::compare(const wchar_t* a, const wchar_t* b) const {
  const std::wstring second = b != nullptr ? b : L"";
  const std::wstring first = a != nullptr ? a : L"";
  return equalNoCase(first, second);
}

bool Framework::exists(const std::string& word, const std::string& text) const noexcept {
  return containsNoCase(word, text);
}

bool Framework::exists(const std::wstring& word, const std::wstring& text) const noexcept {
  return containsNoCase(word, text);
}

std::string& Framework::replace(std::string& text, const std::string& word,
                                const std::string& replacement) const noexcept {
  return replaceText(text, word, replacement);
}

std::wstring& Framework::replace(std::wstring& text, const std::wstring& word,
                                 const std::wstring& replacement) const noexcept {
  return replaceText(text, word, replacement);
}

const std::string& Framework::replace(const std::string& text, const std::string& word,
                                      const std::string& replacement) const noexcept {
  return replaceText(const_cast<std::string&>(text), word, replacement);
}

const std::wstring& Framework::replace(const std::wstring& text, const std::wstring& word,
                                       const std::wstring& replacement) const noexcept {
  return replaceText(const_cast<std::wstring&>(text), word, replacement);
}

std::string Framework::replace(std::string&& text, const std::string& word,
                               const std::string& replacement) const noexcept {
  replaceText(text, word, replacement);
  return std::move(text);
}

std::wstring Framework::replace(std::wstring&& text, const std::wstring& word,
                                const std::wstring& replacement) const noexcept {
  replaceText(text, word, replacement);
  return std::move(text);
}

std::string Framework::join(const std::vector<std::string>& items,
                            const std::string& delimiter) const {
  return joinItems(items, delimiter);
}

std::wstring Framework::join(const std::vector<std::wstring>& items,
                             const std::wstring& delimiter) const {
  return joinItems(items, delimiter);
}

unsigned long Framework::setCase(unsigned long pos, unsigned long start) const noexcept {
  // Positions 32 and up add nothing.
  if (pos >= 32) return start;
  // The power is a signed 32-bit value widened with its sign: position 31 adds -2^31.
  const auto power = static_cast<int32_t>(uint32_t{1} << pos);
  // Example: pos 3 with start 10 gives 18. Pos 31 with start 2^31 gives 0, because -2^31 is added
  // in the unsigned width.
  return start + static_cast<unsigned long>(static_cast<long>(power));
}

unsigned long Framework::countLetter(const std::wstring& text, wchar_t letter) const noexcept {
  // An empty text, or a letter of 0 or below, counts as none, even when the text holds that value.
  if (text.empty() || letter <= 0) return 0;
  unsigned long count = 0;
  for (const wchar_t c : text) count += c == letter ? 1 : 0;
  return count;
}

}  // namespace brivok
