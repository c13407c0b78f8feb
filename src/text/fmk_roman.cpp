// Roman numerals of 1..4999: writing from the digit-group table, reading by one left-to-right
// pass over the four groups.

#include <exception>
#include <string>

#include "text/fmk.hpp"
#include "text/roman_numerals.hpp"
#include "text/symbols.hpp"

namespace brivok {

namespace {

const RomanNumerals romanNumerals;

constexpr unsigned int largestNumeral = 4999;
// "IIII", "XXXX", "CCCC" and "MMMM" are accepted; a fifth repeat is not a numeral.
constexpr size_t maxRepeats = 4;

using fmk_detail::report;

// The upper-case numeral, all of whose letters are Roman letters; the text is not a numeral
// when the result is shorter than the text (parsing never gets a stray letter to look at).
template <typename Char, typename Letters>
std::basic_string<Char> romanLetters(const Framework& fmk, const std::basic_string<Char>& text,
                                     const Letters& letters) {
  std::basic_string<Char> upper;
  upper.reserve(text.size());
  for (const Char c : text) {
    const Char letter = fmk.transform(c, Framework::transform_t::UPPER);
    if (letters.count(letter) == 0) break;
    upper += letter;
  }
  return upper;
}

template <typename Char>
class NumeralReader {
 public:
  explicit NumeralReader(const std::basic_string<Char>& text) : numeral(text) {}

  unsigned int value() {
    const size_t thousands = run(Char('M'));
    if (thousands > maxRepeats) return 0;
    sum = 1000 * static_cast<unsigned int>(thousands);
    // After "IX" or "IV" nothing may follow; as units are the last group, the end-of-text check
    // below enforces that.
    if (!group(Char('C'), Char('D'), Char('M'), 100) || !group(Char('X'), Char('L'), Char('C'), 10) ||
        !group(Char('I'), Char('V'), Char('X'), 1)) {
      return 0;
    }
    if (position != numeral.size() || sum < 1 || sum > largestNumeral) return 0;
    return sum;
  }

 private:
  Char at(size_t index) const { return index < numeral.size() ? numeral[index] : Char(0); }

  size_t run(Char letter) {
    size_t count = 0;
    while (position < numeral.size() && numeral[position] == letter) {
      ++count;
      ++position;
    }
    return count;
  }

  // One decimal place written with `one`, `five` and `ten` (the next place's one): nine, four,
  // five with up to four ones, or up to four ones. False on a fifth repeat.
  bool group(Char one, Char five, Char ten, unsigned int place) {
    if (at(position) == one && at(position + 1) == ten) {
      sum += 9 * place;
      position += 2;
      return true;
    }
    if (at(position) == one && at(position + 1) == five) {
      sum += 4 * place;
      position += 2;
      return true;
    }
    if (at(position) == five) {
      sum += 5 * place;
      ++position;
    }
    const size_t ones = run(one);
    if (ones > maxRepeats) return false;
    sum += static_cast<unsigned int>(ones) * place;
    return true;
  }

  const std::basic_string<Char>& numeral;
  size_t position = 0;
  unsigned int sum = 0;
};

template <typename Char, typename Letters>
unsigned int readNumeral(const Framework& fmk, const std::basic_string<Char>& text,
                         const Letters& letters) noexcept {
  if (text.empty()) return 0;
  try {
    const std::basic_string<Char> upper = romanLetters(fmk, text, letters);
    if (upper.size() != text.size()) return 0;
    return NumeralReader<Char>(upper).value();
  } catch (const std::exception& error) {
    report(error.what());
  }
  return 0;
}

// The leading decimal number of the text, as std::stoi reads it; false (after reporting the
// conversion's message) when there is none or it does not fit an int.
template <typename Text>
bool leadingNumber(const Text& text, int& number) noexcept {
  try {
    number = std::stoi(text);
    return true;
  } catch (const std::exception& error) {
    report(error.what());
  }
  return false;
}

}  // namespace

unsigned int Framework::rome2arabic(const std::string& text) const noexcept {
  return readNumeral(*this, text, symbols.roman);
}

unsigned int Framework::rome2arabic(const std::wstring& text) const noexcept {
  return readNumeral(*this, text, symbols.wideRoman);
}

std::wstring Framework::arabic2rome(unsigned int number) const noexcept {
  if (number < 1 || number > largestNumeral) return {};
  try {
    return romanNumerals.thousands[number / 1000] + romanNumerals.hundreds[number % 1000 / 100] +
           romanNumerals.tens[number % 100 / 10] + romanNumerals.units[number % 10];
  } catch (const std::exception& error) {
    report(error.what());
  }
  return {};
}

std::string Framework::arabic2rome(const std::string& text) const noexcept {
  int number = 0;
  if (text.empty() || !leadingNumber(text, number)) return {};
  // A negative number wraps far past 4999 and so gives an empty numeral.
  return convert(arabic2rome(static_cast<unsigned int>(number)));
}

std::wstring Framework::arabic2rome(const std::wstring& text) const noexcept {
  int number = 0;
  if (text.empty() || !leadingNumber(text, number)) return {};
  return arabic2rome(static_cast<unsigned int>(number));
}

}  // namespace brivok
