#include "text/symbols.hpp"

#include <cctype>
#include <cwctype>

const Symbols symbols;

Symbols::Symbols() {
  for (char digit = '0'; digit <= '9'; ++digit) {
    digits.emplace(digit, static_cast<unsigned char>(digit - '0'));
  }
  for (wchar_t digit = L'0'; digit <= L'9'; ++digit) {
    wideDigits.emplace(digit, static_cast<unsigned char>(digit - L'0'));
  }
  static constexpr struct {
    char letter;
    unsigned short value;
  } romanLetters[] = {{'I', 1}, {'V', 5}, {'X', 10}, {'L', 50}, {'C', 100}, {'D', 500}, {'M', 1000}};
  for (const auto& entry : romanLetters) roman.emplace(entry.letter, entry.value);
  for (const auto& entry : romanLetters) {
    wideRoman.emplace(static_cast<wchar_t>(entry.letter), entry.value);
  }
  for (char letter = 'a'; letter <= 'z'; ++letter) latin.emplace(letter, static_cast<wchar_t>(letter));
  for (wchar_t letter = L'a'; letter <= L'z'; ++letter) {
    wideLatin.emplace(letter, static_cast<char>(letter));
  }
}

Symbols::~Symbols() = default;

bool Symbols::isLetter(char c) const {
  // Bytes go to the C library as unsigned values: only those are defined for tolower, and
  // glibc answers a negative char exactly as it answers the same byte unsigned.
  return latin.count(static_cast<char>(std::tolower(static_cast<unsigned char>(c)))) != 0;
}

bool Symbols::isLetter(wchar_t c) const {
  return wideLatin.count(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)))) != 0;
}
