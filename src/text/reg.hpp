#pragma once
// Regular expressions over PCRE2's POSIX-style functions (8-bit code units), with a cache
// of compiled expressions shared by everyone who asks for the same pattern and flags.
//
// PCRE2's <pcre2posix.h> stays out of this header: it cannot share a translation unit with the
// C library's <regex.h>, which GoogleTest and other headers pull in.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace brivok {

class RegExp {
 public:
  // Compile options; build() turns each into its PCRE2 POSIX flag. 0, 1 and anything above
  // 8 add no flag.
  enum class option_t : uint8_t {
    UTF8 = 2,       // REG_UTF
    NOSUB = 3,      // REG_NOSUB
    DOTALL = 4,     // REG_DOTALL
    UNGREEDY = 5,   // REG_UNGREEDY
    ICASE = 6,      // REG_ICASE
    NOTEMPTY = 7,   // REG_NOTEMPTY (handed to compilation; matching always refuses empty matches)
    MULTILINE = 8,  // REG_NEWLINE
  };

  // One compiled expression, made only by build() and shared through std::shared_ptr.
  // PCRE2 keeps its match data inside `regex`, so an expression must never be run by two
  // threads at once: match it only through the RegExp that built it.
  struct Expression {
    struct Compiled;  // wraps PCRE2's regex_t

    bool compiled = false;            // true once regcomp succeeded; only then is it released
    std::unique_ptr<Compiled> regex;  // the compiled pattern; never null

    Expression();
    ~Expression();
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    explicit operator bool() const noexcept { return compiled; }
    Expression& operator=(bool value) noexcept {
      compiled = value;
      return *this;
    }
    // Capturing groups of the pattern (re_nsub): exec and match give one entry more.
    size_t groups() const noexcept;
  };

  RegExp() = default;
  ~RegExp() = default;
  RegExp(const RegExp&) = delete;
  RegExp& operator=(const RegExp&) = delete;

  // Empty handle for an empty pattern (lastError untouched) or a compile error (lastError set).
  std::shared_ptr<Expression> build(const std::string& pattern,
                                    const std::vector<option_t>& options) const;

  // True when the text holds a non-empty match. Matching stops at the first NUL and never
  // reads past `length`.
  bool test(const char* text, size_t length, const std::shared_ptr<Expression>& expression) const;
  bool test(const std::string& text, const std::shared_ptr<Expression>& expression) const;

  // The whole match, then each group in order (empty for a group that took no part).
  // Empty vector when nothing matches. An expression compiled with NOSUB records no positions:
  // a match gives groups() + 1 empty entries, and test() answers from the match alone.
  std::vector<std::string> exec(const char* text, size_t length,
                                const std::shared_ptr<Expression>& expression) const;
  std::vector<std::string> exec(const std::string& text,
                                const std::shared_ptr<Expression>& expression) const;

  // (start, length) of the whole match, then of each group; (0, 0) for a group that took no part.
  std::vector<std::pair<size_t, size_t>> match(const char* text, size_t length,
                                               const std::shared_ptr<Expression>& expression) const;
  std::vector<std::pair<size_t, size_t>> match(const std::string& text,
                                               const std::shared_ptr<Expression>& expression) const;

  // Text of the most recent failure; never cleared by a later success.
  const std::string& error() const noexcept { return lastError; }

 private:
  // Sets lastError from a PCRE2 code. Caller holds matchMutex.
  void setError(int code, const Expression& expression) const;

  mutable std::string lastError;  // guarded by matchMutex (build takes it just to write here)
  mutable std::mutex matchMutex;  // held for the whole of test, exec and match
  mutable std::mutex cacheMutex;  // guards cache
  // (compile flags, pattern) -> expression; never owns one. An expired entry is replaced by
  // the next build of its key.
  mutable std::map<std::pair<int, std::string>, std::weak_ptr<Expression>> cache;
};

}  // namespace brivok
