#include "text/levenshtein.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivok {
namespace {

// The engine and the tool handle names as UTF-8; the wide forms get the decoded text.
std::wstring wide(const std::string& text) {
  std::wstring out;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    int following = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    std::uint32_t point = following == 0 ? lead : lead & (0x3F >> following);
    for (int index = 1; index <= following; ++index)
      point = (point << 6) | (static_cast<unsigned char>(text[at + index]) & 0x3F);
    out.push_back(static_cast<wchar_t>(point));
    at += following + 1;
  }
  return out;
}

struct DistanceCase {
  std::string first;
  std::string second;
  unsigned int distance;
  unsigned int damerau;
  unsigned int mulct;
};

// Every row is checked in both forms: the UTF-8 one must agree with the wide one.
const std::vector<DistanceCase> kDistanceCases = {
    {"saturday", "sunday", 3, 3, 5},
    {"ab", "ba", 2, 1, 1},
    {"abcdef", "badcfe", 4, 3, 3},
    {"ca", "abc", 3, 3, 4},
    {"ab", "abc", 1, 1, 2},
    {"abc", "ab", 1, 1, 2},
    {"kitten", "sitting", 3, 3, 4},
    {"same", "same", 0, 0, 0},
    {"abc", "ABC", 3, 3, 3},       // case counts
    {"", "abc", 0, 0, 0},          // an empty side gives 0, not the other length
    {"abc", "", 0, 0, 0},
    {"", "", 0, 0, 0},
    {"ä", "a", 1, 1, 1},           // two bytes, one character
    {"日本語", "日本", 1, 1, 2},
    {"😀x", "x😀", 2, 1, 1},       // a four-byte character transposes like any other
    // Zero-cost diagonal steps once chained into these, giving 1 for damerau and mulct.
    {"aba", "bab", 2, 2, 2},
    {"ababab", "bababa", 2, 2, 3},
    {"abab", "baba", 2, 2, 2},
    {"abcabc", "bcabca", 2, 2, 4},
    // Optimal string alignment: a transposed pair is not edited again.
    {"abc", "ca", 3, 3, 4},
};

TEST(LevenshteinTest, DistancesOfTheTable) {
  const Levenshtein levenshtein;
  for (const auto& row : kDistanceCases) {
    SCOPED_TRACE("'" + row.first + "' against '" + row.second + "'");
    const std::wstring first = wide(row.first);
    const std::wstring second = wide(row.second);
    EXPECT_EQ(levenshtein.distance(first, second), row.distance);
    EXPECT_EQ(levenshtein.damerau(first, second), row.damerau);
    EXPECT_EQ(levenshtein.mulct(first, second), row.mulct);
    EXPECT_EQ(levenshtein.distance(row.first, row.second), row.distance);
    EXPECT_EQ(levenshtein.damerau(row.first, row.second), row.damerau);
    EXPECT_EQ(levenshtein.mulct(row.first, row.second), row.mulct);
  }
}

TEST(LevenshteinTest, DistancesAreMetricLikeOnSwappedArguments) {
  const Levenshtein levenshtein;
  // With equal insert and remove costs every distance is symmetric.
  for (const auto& row : kDistanceCases) {
    SCOPED_TRACE("'" + row.first + "' against '" + row.second + "'");
    EXPECT_EQ(levenshtein.damerau(row.second, row.first), row.damerau);
    EXPECT_EQ(levenshtein.distance(row.second, row.first), row.distance);
    EXPECT_EQ(levenshtein.mulct(row.second, row.first), row.mulct);
  }
}

// The whole table, row by row: the cheapest edit sequence where a transposition swaps two
// neighbours that are then left alone (no substring is edited twice). Transpose 0 means
// transpositions are not an edit of their own.
unsigned int referenceTable(const std::wstring& first, const std::wstring& second,
                            unsigned int indel, unsigned int transpose) {
  std::vector<std::vector<unsigned int>> table(first.size() + 1,
                                               std::vector<unsigned int>(second.size() + 1));
  for (std::size_t row = 0; row <= first.size(); ++row)
    table[row][0] = static_cast<unsigned int>(row) * indel;
  for (std::size_t column = 0; column <= second.size(); ++column)
    table[0][column] = static_cast<unsigned int>(column) * indel;
  for (std::size_t row = 1; row <= first.size(); ++row) {
    for (std::size_t column = 1; column <= second.size(); ++column) {
      const unsigned int cost = first[row - 1] == second[column - 1] ? 0 : 1;
      unsigned int best =
          std::min({table[row - 1][column] + indel, table[row][column - 1] + indel,
                    table[row - 1][column - 1] + cost});
      if (transpose != 0 && row > 1 && column > 1 && first[row - 1] == second[column - 2] &&
          first[row - 2] == second[column - 1])
        best = std::min(best, table[row - 2][column - 2] + transpose);
      table[row][column] = best;
    }
  }
  return table[first.size()][second.size()];
}

unsigned int referenceOsa(const std::wstring& first, const std::wstring& second) {
  return referenceTable(first, second, 1, 1);
}

TEST(LevenshteinTest, DamerauAgreesWithAFullTableOnEveryShortPair) {
  const Levenshtein levenshtein;
  // Every pair of strings over {a, b, c} up to four letters long, both sides non-empty.
  std::vector<std::wstring> words;
  std::vector<std::wstring> frontier = {L""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::wstring> next;
    for (const auto& word : frontier)
      for (wchar_t letter : {L'a', L'b', L'c'}) next.push_back(word + letter);
    words.insert(words.end(), next.begin(), next.end());
    frontier = next;
  }
  for (const auto& first : words)
    for (const auto& second : words)
      ASSERT_EQ(levenshtein.damerau(first, second), referenceOsa(first, second))
          << std::string(first.begin(), first.end()) << " / "
          << std::string(second.begin(), second.end());
}

TEST(LevenshteinTest, EveryDistanceAgreesWithTheFullTableAcrossLengths) {
  const Levenshtein levenshtein;
  // Lengths around one machine word, where the computation changes method, and alphabets
  // with few letters (many matches and swaps) or far-apart code points (any 32-bit value).
  const std::vector<std::size_t> lengths = {1, 2, 3, 7, 16, 31, 63, 64, 65, 90};
  const std::vector<std::wstring> alphabets = {
      L"ab", L"abcde", std::wstring{L'a', static_cast<wchar_t>(0x80), static_cast<wchar_t>(0x100),
                                    static_cast<wchar_t>(0x10FFFF), static_cast<wchar_t>(-1)}};
  unsigned int state = 99;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (const auto& alphabet : alphabets) {
    for (std::size_t firstLength : lengths) {
      for (std::size_t secondLength : lengths) {
        std::wstring first(firstLength, L' ');
        std::wstring second(secondLength, L' ');
        for (auto& letter : first) letter = alphabet[next() % alphabet.size()];
        for (auto& letter : second) letter = alphabet[next() % alphabet.size()];
        // A related pair too: the first with some neighbours swapped and letters changed.
        std::wstring related = first;
        for (std::size_t at = 0; at + 1 < related.size(); at += 1 + next() % 5) {
          if (next() % 2 == 0) std::swap(related[at], related[at + 1]);
          else related[at] = alphabet[next() % alphabet.size()];
        }
        for (const auto& other : {second, related}) {
          ASSERT_EQ(levenshtein.distance(first, other), referenceTable(first, other, 1, 0))
              << firstLength << " / " << other.size();
          ASSERT_EQ(levenshtein.damerau(first, other), referenceTable(first, other, 1, 1))
              << firstLength << " / " << other.size();
          ASSERT_EQ(levenshtein.mulct(first, other), referenceTable(first, other, 2, 1))
              << firstLength << " / " << other.size();
        }
      }
    }
  }
}

TEST(LevenshteinTest, LongNamesUseTheSameComputation) {
  const Levenshtein levenshtein;
  // Past the inline work memory the rows come from the heap; results must not change.
  std::wstring first;
  std::wstring second;
  for (int index = 0; index < 300; ++index) {
    first += static_cast<wchar_t>(L'a' + index % 7);
    second += static_cast<wchar_t>(L'a' + (index * 3) % 5);
  }
  EXPECT_EQ(levenshtein.damerau(first, second), referenceOsa(first, second));
  EXPECT_EQ(levenshtein.damerau(first, first), 0u);
  std::wstring swapped = first;
  std::swap(swapped[100], swapped[101]);
  EXPECT_EQ(levenshtein.damerau(first, swapped), first[100] == first[101] ? 0u : 1u);
  EXPECT_EQ(levenshtein.damerau(std::string(first.begin(), first.end()),
                                std::string(swapped.begin(), swapped.end())),
            first[100] == first[101] ? 0u : 1u);
}

struct WeightedCase {
  std::string first;
  std::string second;
  double expected;
};

TEST(LevenshteinTest, DefaultWeightedDistance) {
  const Levenshtein levenshtein;
  const std::vector<WeightedCase> cases = {
      {"ab", "ba", 0.3},          // one transposition
      {"ab", "abc", 0.6},         // one insertion
      {"abc", "ab", 0.55},        // one deletion
      {"abc", "abd", 0.5},        // one replacement
      {"abc", "", 3 * 0.55},      // three deletions
      {"", "abc", 3 * 0.6},       // three insertions
      {"", "", 0},
      {"same", "same", 0},
      {"ab", "AB", 1.0},
      // Chained zero-cost steps once gave 0.1 and -0.3 here; a transposition now costs
      // 0.3 once and is never taken twice over the same letters.
      {"aba", "bab", 0.8},
      {"ababab", "bababa", 0.9},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE("'" + row.first + "' against '" + row.second + "'");
    EXPECT_NEAR(levenshtein.weighted(wide(row.first), wide(row.second)), row.expected, 1e-12);
    EXPECT_NEAR(levenshtein.weighted(row.first, row.second), row.expected, 1e-12);
    EXPECT_NEAR(levenshtein.weighted(wide(row.first), wide(row.second), nullptr), row.expected,
                1e-12);
  }
}

TEST(LevenshteinTest, DefaultWeightedNeverGoesNegative) {
  const Levenshtein levenshtein;
  std::wstring first;
  std::wstring second;
  for (int pairs = 1; pairs <= 20; ++pairs) {
    first += L"ab";
    second += L"ba";
    const double value = levenshtein.weighted(first, second);
    EXPECT_GE(value, 0.3) << pairs << " pairs";
    EXPECT_LE(value, 1.15) << pairs << " pairs";  // one deletion and one insertion
  }
}

// A caller's weighter: the replacement sees the characters that follow.
double unitInsert(wchar_t) { return 1; }
double unitRemove(wchar_t) { return 1; }
double unitReplace(wchar_t, wchar_t, wchar_t, wchar_t) { return 1; }
double costlyInsert(wchar_t c) { return c == L'x' ? 10 : 1; }
double halfRemove(wchar_t) { return 0.5; }

struct Seen {
  wchar_t a, b, c, d;
};
std::vector<Seen> seenReplacements;
double recordingReplace(wchar_t a, wchar_t b, wchar_t c, wchar_t d) {
  seenReplacements.push_back({a, b, c, d});
  return 1;
}

TEST(LevenshteinTest, WeightedWithCallerCosts) {
  const Levenshtein levenshtein;
  const Levenshtein::Weighter unit{unitInsert, unitRemove, unitReplace};
  EXPECT_DOUBLE_EQ(levenshtein.weighted(L"saturday", L"sunday", &unit), 3);
  EXPECT_DOUBLE_EQ(levenshtein.weighted(L"ab", L"ba", &unit), 2);
  EXPECT_DOUBLE_EQ(levenshtein.weighted(L"", L"abc", &unit), 3);

  const Levenshtein::Weighter skewed{costlyInsert, halfRemove, unitReplace};
  EXPECT_DOUBLE_EQ(levenshtein.weighted(L"", L"axa", &skewed), 12);
  EXPECT_DOUBLE_EQ(levenshtein.weighted(L"abc", L"", &skewed), 1.5);
  // Replacing 'c' by 'x' (1) beats removing 'c' and inserting 'x' (10.5).
  EXPECT_DOUBLE_EQ(levenshtein.weighted(L"abc", L"abx", &skewed), 1);

  seenReplacements.clear();
  const Levenshtein::Weighter recording{unitInsert, unitRemove, recordingReplace};
  levenshtein.weighted(L"ab", L"ba", &recording);
  // Only differing pairs are priced, with the following characters (0 past the end).
  ASSERT_EQ(seenReplacements.size(), 2u);
  EXPECT_EQ(seenReplacements[0].a, L'a');
  EXPECT_EQ(seenReplacements[0].b, L'b');
  EXPECT_EQ(seenReplacements[0].c, L'b');
  EXPECT_EQ(seenReplacements[0].d, L'a');
  EXPECT_EQ(seenReplacements[1].a, L'b');
  EXPECT_EQ(seenReplacements[1].b, L'a');
  EXPECT_EQ(seenReplacements[1].c, L'\0');
  EXPECT_EQ(seenReplacements[1].d, L'\0');
}

TEST(LevenshteinTest, NeedlemanWunsch) {
  const Levenshtein levenshtein;
  struct Case {
    std::string first;
    std::string second;
    int match, mismatch, gap;
    int expected;
  };
  const std::vector<Case> cases = {
      {"abc", "abc", 1, -1, -1, 3},
      {"ab", "ba", 1, -1, -1, -1},
      {"ca", "abc", 1, -1, -1, -2},
      {"", "abc", 1, -1, -1, -1000000},
      {"abc", "", 1, -1, -1, -1000000},
      {"", "", 1, -1, -1, -1000000},
      {"gattaca", "gcatgcu", 1, -1, -1, 0},
      {"abc", "ABC", 1, -1, -1, -3},
      {"a", "abcd", 2, -3, -1, -1},
      {"äb", "ab", 1, -1, -1, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE("'" + row.first + "' against '" + row.second + "'");
    EXPECT_EQ(levenshtein.needlemanWunsch(wide(row.first), wide(row.second), row.match,
                                          row.mismatch, row.gap),
              row.expected);
    EXPECT_EQ(levenshtein.needlemanWunsch(row.first, row.second, row.match, row.mismatch,
                                          row.gap),
              row.expected);
  }
}

struct TanimotoCase {
  std::string first;
  std::string second;
  unsigned int n;
  double expected;
};

TEST(LevenshteinTest, TanimotoOfTheTable) {
  const Levenshtein levenshtein;
  const std::vector<TanimotoCase> cases = {
      {"ab", "ab", 2, 1.0},
      {"report.pdf", "report.pdf", 2, 1.0},
      {"abab", "ab", 2, 1.0 / 3},
      {"aa", "aaa", 2, 0.5},
      {"night", "nacht", 2, 1.0 / 7},
      {"hello", "HELLO", 2, 0.0},
      {"abc", "abcdef", 3, 0.25},
      {"ab", "abc", 5, 0.5},       // n not below the second length falls back to pairs
      {"ab", "abcdef", 3, 0.0},    // no complete 3-gram in the first string
      {"abcd", "abxy", 2, 0.2},
      {"a", "abc", 2, 0.0},
      {"abc", "a", 2, 0.0},
      {"", "abc", 2, 0.0},
      {"abc", "", 2, 0.0},
      {"ab", "ab", 0, 1.0},
      {"abcd", "abcd", 1, 1.0},
      {"abcdef", "abcdxy", 4, 1.0 / 5},  // abcd shared of 3 + 3
      {"aaaa", "aa", 2, 1.0 / 3},        // counts are a multiset: one 'aa' of three
      {"äbä", "äb", 2, 0.5},
      {"😀😀", "😀😀😀", 2, 0.5},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE("'" + row.first + "' against '" + row.second + "' n=" + std::to_string(row.n));
    EXPECT_DOUBLE_EQ(levenshtein.tanimoto(wide(row.first), wide(row.second), row.n),
                     row.expected);
    EXPECT_DOUBLE_EQ(levenshtein.tanimoto(row.first, row.second, row.n), row.expected);
  }
}

TEST(LevenshteinTest, TanimotoWithAFirstStringShorterThanTheGram) {
  const Levenshtein levenshtein;
  // n = 5 holds against a six-letter second string, and the first string has fewer than
  // four letters: its n-gram count once went below zero and the scan read past its end.
  for (const std::wstring first : {L"ab", L"abc", L"abcd"}) {
    EXPECT_EQ(levenshtein.tanimoto(first, L"abcdef", 5), 0.0);
    EXPECT_EQ(levenshtein.tanimoto(std::string(first.begin(), first.end()), "abcdef", 5), 0.0);
  }
  EXPECT_EQ(levenshtein.tanimoto(L"ab", std::wstring(200, L'a'), 100), 0.0);
  EXPECT_DOUBLE_EQ(levenshtein.tanimoto(L"abcde", L"abcdef", 5), 0.5);
}

// The quadratic scan that the pair fast path must match.
double referenceTanimoto(const std::wstring& first, const std::wstring& second) {
  if (first.size() < 2 || second.size() < 2) return 0;
  const std::size_t mine = first.size() - 1;
  const std::size_t theirs = second.size() - 1;
  std::vector<bool> matched(theirs);
  std::size_t shared = 0;
  for (std::size_t i = 0; i < mine; ++i)
    for (std::size_t j = 0; j < theirs; ++j)
      if (!matched[j] && first.compare(i, 2, second, j, 2) == 0) {
        matched[j] = true;
        ++shared;
        break;
      }
  return static_cast<double>(shared) / static_cast<double>(mine + theirs - shared);
}

TEST(LevenshteinTest, TanimotoPairsMatchTheScanOnManyStrings) {
  const Levenshtein levenshtein;
  unsigned int state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int round = 0; round < 500; ++round) {
    std::wstring first(2 + next() % 200, L' ');
    std::wstring second(2 + next() % 70, L' ');
    for (auto& letter : first) letter = static_cast<wchar_t>(L'a' + next() % 4);
    for (auto& letter : second) letter = static_cast<wchar_t>(L'a' + next() % 4);
    ASSERT_DOUBLE_EQ(levenshtein.tanimoto(first, second, 2), referenceTanimoto(first, second));
  }
}

TEST(LevenshteinTest, Utf8FormsDecodeToCodePoints) {
  const Levenshtein levenshtein;
  // A byte-order mark is a character like any other.
  EXPECT_EQ(levenshtein.distance("\xEF\xBB\xBF" "abc", "abc"), 1u);
  // An incomplete sequence at the very end is dropped.
  EXPECT_EQ(levenshtein.distance("abc\xC3", "abc"), 0u);
  EXPECT_EQ(levenshtein.distance("abc\xF0\x9F\x98", "abd"), 1u);
  EXPECT_DOUBLE_EQ(levenshtein.tanimoto("ab\xE2\x82", "ab", 2), 1.0);
  // A text of nothing but a cut character decodes to nothing.
  EXPECT_EQ(levenshtein.damerau("\xC3", "abc"), 0u);
  EXPECT_EQ(levenshtein.needlemanWunsch("\xC3", "abc", 1, -1, -1), -1000000);
}

TEST(LevenshteinTest, InvalidUtf8IsAnsweredLikeAnEmptyText) {
  const Levenshtein levenshtein;
  const std::vector<std::string> invalid = {
      "\xFF",             // never a UTF-8 byte
      "a\x80" "b",        // stray continuation byte
      "\xC3" "bc",        // lead byte followed by a non-continuation
      "\xC0\xAF",         // overlong '/'
      "\xED\xA0\x80",     // a surrogate
      "\xF4\x90\x80\x80", // above U+10FFFF
      "\xF5\x80\x80\x80",
  };
  for (const auto& text : invalid) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(levenshtein.distance(text, "abc"), 0u);
    EXPECT_EQ(levenshtein.damerau("abc", text), 0u);
    EXPECT_EQ(levenshtein.mulct(text, "abc"), 0u);
    EXPECT_EQ(levenshtein.weighted(text, "abc"), 0.0);
    EXPECT_EQ(levenshtein.needlemanWunsch(text, "abc", 1, -1, -1), -1000000);
    EXPECT_EQ(levenshtein.tanimoto(text + "abc", "abc", 2), 0.0);
  }
}

TEST(LevenshteinTest, Minimum) {
  const Levenshtein levenshtein;
  EXPECT_EQ(levenshtein.minimum(3.0, 1.5, 2.0), 1.5);
  EXPECT_EQ(levenshtein.minimum(-0.2, 0.0, 0.5), -0.2);
  EXPECT_EQ(levenshtein.minimum(3u, 2u, 1u), 1u);
  EXPECT_EQ(levenshtein.minimum(0u, 5u, 5u), 0u);
}

}  // namespace
}  // namespace brivok
