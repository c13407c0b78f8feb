#pragma once
// String distances and n-gram similarity used to rank name-search hits.

#include <string>

namespace brivok {

// Stateless: every operation is const, keeps nothing between calls and may be called
// from any number of threads at once. Wide strings hold one code point per element and
// are compared as plain numbers (no case folding: callers fold case when they want it).
// Every operation has a UTF-8 twin that decodes its arguments to code points first; text
// that is not valid UTF-8 gets the answer given for an empty string (0, or -1000000 from
// needlemanWunsch); tanimoto's 0 keeps such a name out of search results before any
// distance is taken.
class Levenshtein {
 public:
  // Prices the edit steps of `weighted`. The functions carry no captured state.
  struct Weighter {
    // Cost of inserting c, a character of the second string.
    double (*insert)(wchar_t c);
    // Cost of deleting c, a character of the first string.
    double (*remove)(wchar_t c);
    // Cost of replacing a (first string) by b (second string); c and d are the characters
    // that follow a and b, or 0 past the end. Asked only for a pair whose characters differ.
    double (*replace)(wchar_t a, wchar_t b, wchar_t c, wchar_t d);
  };

  // Weighted edit distance. With a null weighter the built-in costs apply (insert 0.6,
  // remove 0.55, replace 0.5, adjacent transposition 0.3) and the distance is the
  // restricted Damerau-Levenshtein one; a caller's weighter prices every step itself.
  double weighted(const std::wstring& first, const std::wstring& second,
                  const Weighter* weighter = nullptr) const;
  double weighted(const std::string& first, const std::string& second,
                  const Weighter* weighter = nullptr) const;

  // Unit-cost edit distance; 0 when either string is empty.
  unsigned int distance(const std::wstring& first, const std::wstring& second) const;
  unsigned int distance(const std::string& first, const std::string& second) const;

  // Unit-cost distance in which an adjacent transposition is one edit (optimal string
  // alignment: no substring is edited twice); 0 when either string is empty.
  unsigned int damerau(const std::wstring& first, const std::wstring& second) const;
  unsigned int damerau(const std::string& first, const std::string& second) const;

  // Like damerau, but insertions and deletions cost 2; 0 when either string is empty.
  unsigned int mulct(const std::wstring& first, const std::wstring& second) const;
  unsigned int mulct(const std::string& first, const std::string& second) const;

  // Global alignment score (maximised); -1000000 when either string is empty.
  int needlemanWunsch(const std::wstring& first, const std::wstring& second, int match,
                      int mismatch, int gap) const;
  int needlemanWunsch(const std::string& first, const std::string& second, int match,
                      int mismatch, int gap) const;

  // Tanimoto coefficient of the two strings' multisets of n-grams, from 0 to 1.
  double tanimoto(const std::wstring& first, const std::wstring& second, unsigned int n) const;
  double tanimoto(const std::string& first, const std::string& second, unsigned int n) const;

  double minimum(double a, double b, double c) const;
  unsigned int minimum(unsigned int a, unsigned int b, unsigned int c) const;
};

}  // namespace brivok
