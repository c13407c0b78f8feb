#include "text/levenshtein.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "text/utf8.hpp"

namespace brivok {

namespace {

// Work memory for one call: names fit in the inline part, so ranking a thousand candidates
// costs no heap traffic; longer strings fall back to one allocation.
template <typename T, std::size_t Inline>
class Scratch {
 public:
  explicit Scratch(std::size_t count) {
    if (count > Inline) {
      heap_ = std::make_unique_for_overwrite<T[]>(count);
      data_ = heap_.get();
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  T* data() { return data_; }

 private:
  T inline_[Inline];
  std::unique_ptr<T[]> heap_;
  T* data_ = inline_;
};

constexpr std::size_t kShortName = 128;

// A UTF-8 text decoded to code points, one element each.
class CodePoints {
 public:
  explicit CodePoints(const std::string& text) : buffer_(text.size()) {
    valid_ = decode(text);
  }

  bool valid() const { return valid_; }
  const wchar_t* data() { return buffer_.data(); }
  std::size_t size() const { return size_; }

 private:
  // An incomplete sequence at the very end is dropped (a name cut inside a character);
  // anything else that is not well-formed UTF-8, surrogates and overlong forms included,
  // makes the whole text invalid.
  bool decode(const std::string& text) {
    wchar_t* out = buffer_.data();
    std::uint32_t point = 0;
    for (std::size_t at = 0; at < text.size();) {
      const utf8::Read read = utf8::next(text.data(), text.size(), at, point);
      if (read == utf8::Read::cut) return true;
      if (read == utf8::Read::invalid) return false;
      out[size_++] = static_cast<wchar_t>(point);
    }
    return true;
  }

  Scratch<wchar_t, kShortName> buffer_;
  std::size_t size_ = 0;
  bool valid_ = false;
};

template <typename Cost>
struct CostSet {
  Cost insert;
  Cost remove;
  Cost replace;
  Cost transpose;
  bool transpositions;
};

constexpr CostSet<unsigned int> kDistanceCosts{1, 1, 1, 2, false};
constexpr CostSet<unsigned int> kDamerauCosts{1, 1, 1, 1, true};
constexpr CostSet<unsigned int> kMulctCosts{2, 2, 1, 1, true};
// A transposition is priced as its two diagonal steps: the first at -0.2, the second at the
// ordinary replacement cost.
constexpr CostSet<double> kDefaultCosts{0.6, 0.55, 0.5, -0.2 + 0.5, true};

// Restricted Damerau-Levenshtein (optimal string alignment) over three rolling rows. A
// transposition is one step from two rows and two columns back, never a chain of cheap
// diagonal steps, so no substring is edited twice and no cost can turn the sum negative.
template <typename Cost>
Cost alignment(const wchar_t* first, std::size_t firstSize, const wchar_t* second,
               std::size_t secondSize, const CostSet<Cost>& costs) {
  const std::size_t width = secondSize + 1;
  Scratch<Cost, 3 * (kShortName + 1)> rows(3 * width);
  Cost* older = rows.data();
  Cost* previous = older + width;
  Cost* current = previous + width;

  previous[0] = 0;
  for (std::size_t column = 1; column < width; ++column)
    previous[column] = previous[column - 1] + costs.insert;

  for (std::size_t row = 1; row <= firstSize; ++row) {
    const wchar_t mine = first[row - 1];
    current[0] = previous[0] + costs.remove;
    for (std::size_t column = 1; column < width; ++column) {
      const wchar_t theirs = second[column - 1];
      const Cost diagonal = previous[column - 1] + (mine == theirs ? Cost{} : costs.replace);
      Cost best = std::min(diagonal, std::min(previous[column] + costs.remove,
                                              current[column - 1] + costs.insert));
      if (costs.transpositions && row > 1 && column > 1 && mine != theirs &&
          mine == second[column - 2] && first[row - 2] == theirs)
        best = std::min(best, older[column - 2] + costs.transpose);
      current[column] = best;
    }
    Cost* recycled = older;
    older = previous;
    previous = current;
    current = recycled;
  }
  return previous[secondSize];
}

// Unit-cost distances with the shorter string at most one machine word long, one table
// column per step: Myers' bit-vector recurrence, with Hyyro's term for adjacent
// transpositions when they count as one edit. Gives exactly the values of `alignment` with
// the distance or damerau costs (both are symmetric, so either string may be the pattern).
constexpr std::size_t kWordBits = 64;

// Bit masks of the pattern's positions per character, in a small open-addressed table:
// at most 64 distinct characters in 128 slots, a zero mask marks an empty slot.
class PatternMasks {
 public:
  PatternMasks(const wchar_t* pattern, std::size_t size) {
    for (std::size_t at = 0; at < size; ++at) {
      std::size_t slot = slotOf(pattern[at]);
      while (masks_[slot] != 0 && keys_[slot] != pattern[at]) slot = (slot + 1) % kSlots;
      keys_[slot] = pattern[at];
      masks_[slot] |= std::uint64_t{1} << at;
    }
  }

  std::uint64_t find(wchar_t letter) const {
    for (std::size_t slot = slotOf(letter); masks_[slot] != 0; slot = (slot + 1) % kSlots)
      if (keys_[slot] == letter) return masks_[slot];
    return 0;
  }

 private:
  static constexpr std::size_t kSlots = 2 * kWordBits;
  static std::size_t slotOf(wchar_t letter) {
    return (static_cast<std::uint32_t>(letter) * 0x9E3779B1u) >> 25;
  }

  std::uint64_t masks_[kSlots] = {};
  wchar_t keys_[kSlots];
};

template <bool Transpositions>
unsigned int bitParallel(const wchar_t* pattern, std::size_t patternSize, const wchar_t* text,
                         std::size_t textSize) {
  const PatternMasks masks(pattern, patternSize);
  const std::uint64_t last = std::uint64_t{1} << (patternSize - 1);
  std::uint64_t up = ~std::uint64_t{0};
  std::uint64_t down = 0;
  std::uint64_t zero = 0;
  std::uint64_t previousMatch = 0;
  unsigned int score = static_cast<unsigned int>(patternSize);
  for (std::size_t column = 0; column < textSize; ++column) {
    const std::uint64_t match = masks.find(text[column]);
    std::uint64_t transposed = 0;
    if constexpr (Transpositions) transposed = ((~zero & match) << 1) & previousMatch;
    zero = (((match & up) + up) ^ up) | match | down | transposed;
    std::uint64_t rising = down | ~(zero | up);
    std::uint64_t falling = zero & up;
    if ((rising & last) != 0) ++score;
    if ((falling & last) != 0) --score;
    rising = (rising << 1) | 1;
    falling <<= 1;
    up = falling | ~(zero | rising);
    down = rising & zero;
    previousMatch = match;
  }
  return score;
}

// Both strings non-empty.
template <bool Transpositions>
unsigned int unitDistance(const wchar_t* first, std::size_t firstSize, const wchar_t* second,
                          std::size_t secondSize) {
  if (secondSize <= firstSize && secondSize <= kWordBits)
    return bitParallel<Transpositions>(second, secondSize, first, firstSize);
  if (firstSize <= kWordBits)
    return bitParallel<Transpositions>(first, firstSize, second, secondSize);
  return alignment(first, firstSize, second, secondSize,
                   Transpositions ? kDamerauCosts : kDistanceCosts);
}

// Sum of one cost over a whole string, from its last character to its first.
double sumBackwards(const std::wstring& text, double (*cost)(wchar_t)) {
  double sum = 0;
  for (std::size_t index = text.size(); index > 0; --index) sum += cost(text[index - 1]);
  return sum;
}

double defaultInsert(wchar_t) { return kDefaultCosts.insert; }
double defaultRemove(wchar_t) { return kDefaultCosts.remove; }

// A caller's weighter prices each step itself, the replacement seeing the characters that
// follow; one row of doubles with one saved diagonal value.
double weighedSteps(const std::wstring& first, const std::wstring& second,
                    const Levenshtein::Weighter& weighter) {
  const std::size_t width = second.size() + 1;
  Scratch<double, kShortName + 1> storage(width);
  double* row = storage.data();
  row[0] = 0;
  for (std::size_t column = 1; column < width; ++column)
    row[column] = row[column - 1] + weighter.insert(second[column - 1]);

  for (std::size_t line = 1; line <= first.size(); ++line) {
    const wchar_t mine = first[line - 1];
    const wchar_t mineNext = line < first.size() ? first[line] : L'\0';
    double diagonal = row[0];
    row[0] += weighter.remove(mine);
    for (std::size_t column = 1; column < width; ++column) {
      const double above = row[column];
      const wchar_t theirs = second[column - 1];
      if (mine == theirs) {
        row[column] = diagonal;
      } else {
        const wchar_t theirsNext = column < second.size() ? second[column] : L'\0';
        const double insert = weighter.insert(theirs);
        const double remove = weighter.remove(mine);
        const double replace = weighter.replace(mine, theirs, mineNext, theirsNext);
        const double viaAbove = above + remove;
        const double viaDiagonal = diagonal + replace;
        const double viaLeft = row[column - 1] + insert;
        row[column] = std::min(std::min(viaAbove, viaDiagonal), viaLeft);
      }
      diagonal = above;
    }
  }
  return row[second.size()];
}

// Size of the multiset intersection of the two strings' letter pairs: each pair is packed
// into one number, both lists are sorted and merged. Equal to matching every pair of the
// first string with the first unmatched equal pair of the second.
std::size_t sharedPairs(const wchar_t* first, std::size_t firstPairs, const wchar_t* second,
                        std::size_t secondPairs) {
  auto pack = [](const wchar_t* text, std::size_t at) {
    return (std::uint64_t{static_cast<std::uint32_t>(text[at])} << 32) |
           static_cast<std::uint32_t>(text[at + 1]);
  };
  Scratch<std::uint64_t, 2 * kShortName> storage(firstPairs + secondPairs);
  std::uint64_t* mine = storage.data();
  std::uint64_t* theirs = mine + firstPairs;
  for (std::size_t at = 0; at < firstPairs; ++at) mine[at] = pack(first, at);
  for (std::size_t at = 0; at < secondPairs; ++at) theirs[at] = pack(second, at);
  std::sort(mine, mine + firstPairs);
  std::sort(theirs, theirs + secondPairs);

  std::size_t shared = 0;
  std::size_t left = 0;
  std::size_t right = 0;
  while (left < firstPairs && right < secondPairs) {
    if (mine[left] < theirs[right]) {
      ++left;
    } else if (theirs[right] < mine[left]) {
      ++right;
    } else {
      ++shared;
      ++left;
      ++right;
    }
  }
  return shared;
}

// Longer n-grams: each n-gram of the first string takes the first unmatched equal n-gram
// of the second.
std::size_t sharedGrams(const wchar_t* first, std::size_t firstGrams, const wchar_t* second,
                        std::size_t secondGrams, std::size_t gram) {
  Scratch<unsigned char, kShortName> storage(secondGrams);
  unsigned char* matched = storage.data();
  std::fill(matched, matched + secondGrams, 0);
  std::size_t shared = 0;
  for (std::size_t mine = 0; mine < firstGrams; ++mine) {
    for (std::size_t theirs = 0; theirs < secondGrams; ++theirs) {
      if (matched[theirs] != 0) continue;
      if (std::equal(first + mine, first + mine + gram, second + theirs)) {
        matched[theirs] = 1;
        ++shared;
        break;
      }
    }
  }
  return shared;
}

double tanimotoOf(const wchar_t* first, std::size_t firstSize, const wchar_t* second,
                  std::size_t secondSize, unsigned int n) {
  if (firstSize < 2 || secondSize < 2) return 0;
  // The size asked for holds only while the second string has more characters than that;
  // the first string's length plays no part in the choice.
  const std::size_t gram = n > 2 && n < secondSize ? n : 2;
  // No complete n-gram in the first string: nothing to share (and no count to underflow).
  if (firstSize < gram) return 0;
  const std::size_t firstGrams = firstSize - gram + 1;
  const std::size_t secondGrams = secondSize - gram + 1;
  const std::size_t shared = gram == 2
                                 ? sharedPairs(first, firstGrams, second, secondGrams)
                                 : sharedGrams(first, firstGrams, second, secondGrams, gram);
  return static_cast<double>(shared) / static_cast<double>(firstGrams + secondGrams - shared);
}

constexpr int kNoAlignment = -1000000;

unsigned int mulctDistance(const wchar_t* first, std::size_t firstSize, const wchar_t* second,
                           std::size_t secondSize) {
  return alignment(first, firstSize, second, secondSize, kMulctCosts);
}

// The UTF-8 forms of the unit distances: both texts decoded on the stack (names need no heap),
// 0 when either is empty or not valid UTF-8.
template <auto Distance>
unsigned int onCodePoints(const std::string& first, const std::string& second) {
  if (first.empty() || second.empty()) return 0;
  try {
    CodePoints mine(first);
    CodePoints theirs(second);
    if (!mine.valid() || !theirs.valid() || mine.size() == 0 || theirs.size() == 0) return 0;
    return Distance(mine.data(), mine.size(), theirs.data(), theirs.size());
  } catch (...) {
    return 0;
  }
}

}  // namespace

double Levenshtein::minimum(double a, double b, double c) const {
  const double smaller = a < b ? a : b;
  return smaller < c ? smaller : c;
}

unsigned int Levenshtein::minimum(unsigned int a, unsigned int b, unsigned int c) const {
  return std::min(a, std::min(b, c));
}

double Levenshtein::weighted(const std::wstring& first, const std::wstring& second,
                             const Weighter* weighter) const {
  try {
    if (first.empty() && second.empty()) return 0;
    if (first.empty())
      return sumBackwards(second, weighter != nullptr ? weighter->insert : defaultInsert);
    if (second.empty())
      return sumBackwards(first, weighter != nullptr ? weighter->remove : defaultRemove);
    if (weighter != nullptr) return weighedSteps(first, second, *weighter);
    return alignment(first.data(), first.size(), second.data(), second.size(), kDefaultCosts);
  } catch (...) {
    // Only the work rows of very long strings can fail to allocate; no distance then.
    return 0;
  }
}

unsigned int Levenshtein::distance(const std::wstring& first, const std::wstring& second) const {
  if (first.empty() || second.empty()) return 0;
  try {
    return unitDistance<false>(first.data(), first.size(), second.data(), second.size());
  } catch (...) {
    return 0;
  }
}

unsigned int Levenshtein::damerau(const std::wstring& first, const std::wstring& second) const {
  if (first.empty() || second.empty()) return 0;
  try {
    return unitDistance<true>(first.data(), first.size(), second.data(), second.size());
  } catch (...) {
    return 0;
  }
}

unsigned int Levenshtein::mulct(const std::wstring& first, const std::wstring& second) const {
  if (first.empty() || second.empty()) return 0;
  try {
    return mulctDistance(first.data(), first.size(), second.data(), second.size());
  } catch (...) {
    return 0;
  }
}

int Levenshtein::needlemanWunsch(const std::wstring& first, const std::wstring& second,
                                 int match, int mismatch, int gap) const {
  if (first.empty() || second.empty()) return kNoAlignment;
  try {
    const std::size_t width = second.size() + 1;
    Scratch<int, 2 * (kShortName + 1)> rows(2 * width);
    int* previous = rows.data();
    int* current = previous + width;
    for (std::size_t column = 0; column < width; ++column)
      current[column] = static_cast<int>(column) * gap;
    for (std::size_t row = 0; row < first.size(); ++row) {
      std::swap(previous, current);
      current[0] = static_cast<int>(row + 1) * gap;
      for (std::size_t column = 0; column < second.size(); ++column) {
        if (first[row] == second[column])
          current[column + 1] = previous[column] + match;
        else
          current[column + 1] = std::max(previous[column] + mismatch,
                                         std::max(current[column], previous[column + 1]) + gap);
      }
    }
    return current[second.size()];
  } catch (...) {
    return kNoAlignment;
  }
}

double Levenshtein::tanimoto(const std::wstring& first, const std::wstring& second,
                             unsigned int n) const {
  try {
    return tanimotoOf(first.data(), first.size(), second.data(), second.size(), n);
  } catch (...) {
    return 0;
  }
}

// The UTF-8 forms decode both sides and run the wide computation on the code points.

double Levenshtein::weighted(const std::string& first, const std::string& second,
                             const Weighter* weighter) const {
  try {
    CodePoints mine(first);
    CodePoints theirs(second);
    if (!mine.valid() || !theirs.valid()) return 0;
    return weighted(std::wstring(mine.data(), mine.size()),
                    std::wstring(theirs.data(), theirs.size()), weighter);
  } catch (...) {
    return 0;
  }
}

unsigned int Levenshtein::distance(const std::string& first, const std::string& second) const {
  return onCodePoints<unitDistance<false>>(first, second);
}

unsigned int Levenshtein::damerau(const std::string& first, const std::string& second) const {
  return onCodePoints<unitDistance<true>>(first, second);
}

unsigned int Levenshtein::mulct(const std::string& first, const std::string& second) const {
  return onCodePoints<mulctDistance>(first, second);
}

int Levenshtein::needlemanWunsch(const std::string& first, const std::string& second, int match,
                                 int mismatch, int gap) const {
  if (first.empty() || second.empty()) return kNoAlignment;
  try {
    CodePoints mine(first);
    CodePoints theirs(second);
    if (!mine.valid() || !theirs.valid()) return kNoAlignment;
    return needlemanWunsch(std::wstring(mine.data(), mine.size()),
                           std::wstring(theirs.data(), theirs.size()), match, mismatch, gap);
  } catch (...) {
    return kNoAlignment;
  }
}

double Levenshtein::tanimoto(const std::string& first, const std::string& second,
                             unsigned int n) const {
  if (first.empty() || second.empty()) return 0;
  try {
    CodePoints mine(first);
    CodePoints theirs(second);
    if (!mine.valid() || !theirs.valid()) return 0;
    return tanimotoOf(mine.data(), mine.size(), theirs.data(), theirs.size(), n);
  } catch (...) {
    return 0;
  }
}

}  // namespace brivok
