#pragma once
// The one text-utility object of the system.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <locale>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/nwt.hpp"
#include "text/reg.hpp"

namespace brivok {

// Blank characters of trimming, shared by Framework and the free template split.
namespace fmk_detail {
bool isBlank(char c) noexcept;
bool isBlank(wchar_t c) noexcept;
void trim(std::string& text) noexcept;
void trim(std::wstring& text) noexcept;
// The error line of every Framework operation, "ERROR! <text>" and an empty line on standard
// error: the Framework is built before the log and cannot report through it.
void report(const char* text) noexcept;
inline void report(const std::exception& error) noexcept { report(error.what()); }
}  // namespace fmk_detail

class Framework {
 public:
  // ==== core: construction, locale, case, trimming, comparison, formatting, splitting, conversion ====

  enum class transform_t : uint8_t { TRIM = 1, UPPER = 2, LOWER = 3, TITLE = 4 };
  // Code pages iconv may be asked for; the text is returned as it is whichever is named.
  enum class codepage_t : uint8_t { UTF8 = 0, CP1251 = 1, CP866 = 2, KOI8R = 3, LATIN1 = 4 };

  // Largest buffer, in characters, the printf-style forms grow to; a longer text is an error.
  static constexpr size_t formatLimit = size_t{1} << 26;
  static constexpr size_t wideFormatLimit = size_t{1} << 24;

  // Applies "en_US.UTF-8"; without it "C.UTF-8", and "C" as the last resort.
  Framework();
  explicit Framework(const std::string& locale);
  ~Framework();
  Framework(const Framework&) = delete;
  Framework& operator=(const Framework&) = delete;

  // Process-wide: call only while no other thread runs. An empty name changes nothing.
  void setLocale(const std::string& locale);
  const std::locale& getLocale() const noexcept { return locale; }

  // Case and trimming, in place. The const-reference forms change the string they are given
  // (callers pass strings they own and rely on it): never hand them a genuinely const object.
  // Temporaries go to the rvalue forms, which return the changed text by value.
  std::string& transform(std::string& text, transform_t mode) const noexcept;
  std::wstring& transform(std::wstring& text, transform_t mode) const noexcept;
  const std::string& transform(const std::string& text, transform_t mode) const noexcept;
  const std::wstring& transform(const std::wstring& text, transform_t mode) const noexcept;
  std::string transform(std::string&& text, transform_t mode) const noexcept;
  std::wstring transform(std::wstring&& text, transform_t mode) const noexcept;
  char transform(char c, transform_t mode) const noexcept;
  wchar_t transform(wchar_t c, transform_t mode) const noexcept;

  // Equal without regard to case; a null C string counts as "".
  bool compare(const std::string& a, const std::string& b) const noexcept;
  bool compare(const std::wstring& a, const std::wstring& b) const noexcept;
  bool compare(const char* a, const char* b) const;
  bool compare(const wchar_t* a, const wchar_t* b) const;

  // `word` occurs in `text` without regard to case; false when either is empty.
  bool exists(const std::string& word, const std::string& text) const noexcept;
  bool exists(const std::wstring& word, const std::wstring& text) const noexcept;

  // Case-sensitive replacement of every occurrence, in place (const forms: see transform).
  std::string& replace(std::string& text, const std::string& word,
                       const std::string& replacement) const noexcept;
  std::wstring& replace(std::wstring& text, const std::wstring& word,
                        const std::wstring& replacement) const noexcept;
  const std::string& replace(const std::string& text, const std::string& word,
                             const std::string& replacement) const noexcept;
  const std::wstring& replace(const std::wstring& text, const std::wstring& word,
                              const std::wstring& replacement) const noexcept;
  std::string replace(std::string&& text, const std::string& word,
                      const std::string& replacement) const noexcept;
  std::wstring replace(std::wstring&& text, const std::wstring& word,
                       const std::wstring& replacement) const noexcept;

  std::string join(const std::vector<std::string>& items, const std::string& delimiter) const;
  std::wstring join(const std::vector<std::wstring>& items, const std::wstring& delimiter) const;

  // start + 2^pos for pos 0..31 (the power as a signed 32-bit value); start for pos >= 32.
  unsigned long setCase(unsigned long pos, unsigned long start) const noexcept;
  unsigned long countLetter(const std::wstring& text, wchar_t letter) const noexcept;

  // printf-style; "" on a null format, a conversion error or a text longer than the limit.
  std::string format(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  std::wstring format(const wchar_t* fmt, ...) const;
  // Templates: backslash-r/n/t become control characters, "$1".."$N" the arguments.
  std::string format(const std::string& tmpl, const std::vector<std::string>& args) const;
  std::wstring format(const std::wstring& tmpl, const std::vector<std::wstring>& args) const;

  // Trimmed pieces between delimiters; see the free template split below.
  std::vector<std::string>& split(const std::string& text, const std::string& delim,
                                  std::vector<std::string>& out) const noexcept;
  std::vector<std::wstring>& split(const std::wstring& text, const std::wstring& delim,
                                   std::vector<std::wstring>& out) const noexcept;

  // UTF-8 to wide (one UTF-16 code unit per wide character) and back.
  std::wstring convert(const std::string& text) const noexcept;
  std::string convert(const std::wstring& text) const noexcept;
  std::string iconv(const std::string& text, codepage_t codepage) const noexcept;

  // ==== text kinds, numbers, sizes, clock timestamps ====

  // Tests of is(); any other value fails every test.
  enum class check_t : uint8_t {
    URL = 1,         // a URL, e-mail, MAC, IPv4/IPv6 address or network
    UTF8 = 2,        // valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF)
    PRINTABLE = 3,
    UPPER = 4,       // nothing changes under upper-casing
    LOWER = 5,       // nothing changes under lower-casing
    SPACE = 6,       // holds white space (after trimming: inside the text)
    LATIN = 7,       // a Latin word or phrase, optionally ending in '!' or '?'
    INTEGER = 8,     // digits with an optional sign
    DECIMAL = 9,     // two integers around the first '.', ',' or 'e'
    HAS_DIGIT = 10,
    HAS_LATIN = 11,
  };

  // Units of timestamp(), counted since 1970-01-01 00:00:00 UTC; 0 and 11 up are unlisted.
  enum class chrono_t : uint8_t {
    YEARS = 1,   // 8760 hours
    MONTHS = 2,  // 2629746 seconds
    WEEKS = 3,
    DAYS = 4,
    HOURS = 5,
    MINUTES = 6,
    SECONDS = 7,
    MILLISECONDS = 8,
    MICROSECONDS = 9,
    NANOSECONDS = 10,
  };

  // The string forms trim the caller's text in place before testing: the option store keeps
  // its values in that trimmed form. An empty text fails every test. The URL test goes through
  // `nwt`, so it must not run on one Framework from two threads at once.
  bool is(const std::string& text, check_t check) const;
  bool is(const std::wstring& text, check_t check) const;
  // One byte: 0 and bytes 0x80 and up fail every test; URL, DECIMAL, HAS_DIGIT and HAS_LATIN
  // always fail. One wide character: 0 and below fail.
  bool is(char c, check_t check) const;
  bool is(wchar_t c, check_t check) const;

  // The types the typed number and timestamp forms accept.
  template <typename T>
  static constexpr bool numberType =
      std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
      std::is_same_v<T, short> || std::is_same_v<T, unsigned short> || std::is_same_v<T, int> ||
      std::is_same_v<T, unsigned int> || std::is_same_v<T, long> ||
      std::is_same_v<T, unsigned long> || std::is_same_v<T, float> || std::is_same_v<T, double>;

  // Integers held in raw buffers as unsigned little-endian numbers (byte 0 least significant).
  // The typed forms pass a value's own storage, so a float or double is its 4 or 8 bytes.
  // Radixes 2..36 over the digits "0-9A-Z"; any other radix does nothing.

  // Significant bytes: length minus the zero bytes at the high end.
  size_t size(const void* buffer, size_t length) const noexcept;
  // first > second, both unsigned; false when equal, for a null pointer or a length of 0.
  bool isGreater(const void* first, const void* second, size_t length) const noexcept;
  // Most significant digit first. Radix 2 gives every bit of any length (8 x length digits);
  // other radixes take lengths 1, 2, 4 and 8 only.
  std::string itoa(const void* buffer, size_t length, unsigned char radix) const;
  // Lengths 1, 2, 4, 8: the value of the text, wrapping in the width; a character outside the
  // digit alphabet leaves the buffer untouched; in radix 16 a leading "0x" is skipped. Other
  // lengths, radix 2 only: the text's '1'/'other' characters from its end, eight to a byte,
  // into at most `length` bytes.
  void atoi(const std::string& text, unsigned char radix, void* buffer, size_t length) const;

  template <typename T>
    requires numberType<T>
  size_t size(T value) const noexcept {
    return size(&value, sizeof(T));
  }
  template <typename T>
    requires numberType<T>
  bool isGreater(T first, T second) const noexcept {
    return isGreater(&first, &second, sizeof(T));
  }
  template <typename T>
    requires numberType<T>
  std::string itoa(T value, unsigned char radix) const {
    return itoa(&value, sizeof(T), radix);
  }
  template <typename T>
    requires numberType<T>
  T atoi(const std::string& text, unsigned char radix) const {
    T value{};
    atoi(text, radix, &value, sizeof(T));
    return value;
  }

  // (a - b) / b * 100: by how many percent a exceeds b.
  float rate(float a, float b) const noexcept;
  // Rounds down to `places` decimal places.
  double floor(double x, unsigned char places) const noexcept;
  // Fixed notation with `places` fraction digits (none when x is whole); "0" for x <= 0, NaN
  // or 0 places. Pass the places as unsigned char: an int literal is ambiguous with the flag.
  std::string noexp(double x, unsigned char places) const;
  // Fixed notation with as many fraction digits as x needs (at most 15, fewer for a repeating
  // fraction), trailing zeros removed; "0" for x <= 0 or NaN. digitsOnly keeps only digits,
  // '.' and a leading '-' (so infinity becomes "0").
  std::string noexp(double x, bool digitsOnly) const;

  // A size text such as "500Mb", "2 bytes" or "1.5 Kb" (units b, bytes, Kb, Mb, Gb, Tb in any
  // case, steps of 1024, at the very end of the text) as bytes; 0 when not understood or when
  // the result is not below 2^64.
  double bytes(const std::string& text) const;
  // A byte count with the largest unit it reaches ("1.5 Kb", "1023 bytes"); "0 bytes" for
  // counts that are not above 0.
  std::string bytes(double size, bool digitsOnly) const;
  // Bytes that 40 ms of a speed ("100 Mbps"; bps, kbps, Mbps, Gbps exactly so written) take,
  // in single precision as the buffers were always sized; 0 when not understood.
  size_t sizeBuffer(const std::string& text) const;

  // Now, in `unit`. text false: `buffer` is an integer of `size` bytes (1, 2, 4 or 8); a count
  // wider than 2 or 4 bytes keeps its leading 3, 5 or 10 decimal digits (and of those, the low
  // bits the width holds). text true: `buffer` is a std::string that receives the decimal count.
  void timestamp(void* buffer, size_t size, chrono_t unit, bool text) const;

  // The integer forms return the bits of the unsigned fill read as T; std::string the decimal
  // text (empty for an unlisted unit); float and double the count itself as a value.
  template <typename T>
    requires(numberType<T> || std::is_same_v<T, std::string>)
  T timestamp(chrono_t unit) const {
    if constexpr (std::is_same_v<T, std::string>) {
      std::string text;
      timestamp(&text, sizeof(text), unit, true);
      return text;
    } else if constexpr (std::is_floating_point_v<T>) {
      unsigned long count = 0;
      timestamp(&count, sizeof(count), unit, false);
      return static_cast<T>(count);
    } else {
      T value{};
      timestamp(&value, sizeof(T), unit, false);
      return value;
    }
  }

  // ==== Roman numerals, key/value text, URL positions (later) ====

  // Roman numerals of 1..4999, read without regard to case; each of the four groups (thousands,
  // hundreds, tens, units) may repeat its one-letter form up to four times ("IIII", "CCCC").
  // 0 when the text is not such a numeral.
  unsigned int rome2arabic(const std::string& text) const noexcept;
  unsigned int rome2arabic(const std::wstring& text) const noexcept;
  // Empty outside 1..4999. The text forms read a leading decimal number as std::stoi does
  // (leading blanks and a sign, then digits up to the first other character); a text without
  // one reports "stoi" on standard error.
  std::wstring arabic2rome(unsigned int number) const noexcept;
  std::string arabic2rome(const std::string& text) const noexcept;
  std::wstring arabic2rome(const std::wstring& text) const noexcept;

  // Pairs of `key` `separator` `value` joined by `delimiter`. A value may open with one of
  // `quotes` and then runs to the same mark not escaped by an odd run of backslashes (or to the
  // end of the text when it never closes); an unquoted value runs up to the last delimiter
  // before the next unescaped separator, so it may hold delimiters. Nothing is trimmed or
  // unescaped, the first value of a key wins, and empty values are left out. Empty text,
  // delimiter, separator or quote list give an empty map; empty quote marks are ignored.
  std::unordered_map<std::string, std::string> kv(const std::string& text,
                                                  const std::string& delimiter,
                                                  const std::string& separator,
                                                  const std::vector<std::string>& quotes) const;
  std::unordered_map<std::wstring, std::wstring> kv(const std::wstring& text,
                                                    const std::wstring& delimiter,
                                                    const std::wstring& separator,
                                                    const std::vector<std::wstring>& quotes) const;

  // Byte position of every URL, e-mail or network address `nwt` recognises, from left to right,
  // mapped to the position just past it. The search ends at the first stretch in which the
  // parser finds nothing it reports (a bare domain, for one). Empties the user zones of a
  // non-empty text: it must not run on one Framework from two threads at once.
  std::map<size_t, size_t> urls(const std::string& text) const;

  // User zones of `nwt`: one added unless empty or built in; a non-empty set replaces them.
  // Not thread-safe, like urls().
  void domainZone(const std::string& zone);
  void domainZones(const std::set<std::string>& zones);
  const std::set<std::string>& domainZones() const noexcept;

  // A random picture (one to four code points of UTF-8): a playful one when `celebrate` is false,
  // a celebrating one when it is true. Re-seeds the C library's rand() from the clock.
  std::string icon(bool celebrate) const;

 private:
  // ==== core members ====

  // Sets the C library's categories and `locale`; false with the reason when the name is unknown.
  bool applyLocale(const std::string& name, std::string& reason) noexcept;

  // Changed by the const URL operations: they must not run on one Framework from two threads.
  mutable NWT nwt;
  std::locale locale;
  RegExp reg;  // its own cache and mutexes serialise the unit parsers' matching
  std::shared_ptr<RegExp::Expression> sizeExpression;   // number + size unit, any case
  std::shared_ptr<RegExp::Expression> speedExpression;  // number + speed unit, exact case
};

}  // namespace brivok

// Cuts `text` at every occurrence of `delim` into trimmed pieces, empty ones included, and
// puts them into `out` (emptied first): n delimiters give n + 1 pieces. An empty text gives
// none; an empty delimiter gives the trimmed text as its one piece. Works for any container
// of std::string or std::wstring with clear() and insert(end, value).
template <typename Container>
Container& split(const typename Container::value_type& text,
                 const typename Container::value_type& delim, Container& out) noexcept {
  using Text = typename Container::value_type;
  try {
    out.clear();
    if (text.empty()) return out;
    const auto append = [&out](Text piece) {
      brivok::fmk_detail::trim(piece);
      out.insert(out.end(), std::move(piece));
    };
    if (delim.empty()) {
      append(text);
      return out;
    }
    size_t start = 0;
    for (size_t found = text.find(delim); found != Text::npos; found = text.find(delim, start)) {
      append(text.substr(start, found - start));
      start = found + delim.size();
    }
    append(text.substr(start));
  } catch (const std::exception& error) {
    brivok::fmk_detail::report(error);
  }
  return out;
}
