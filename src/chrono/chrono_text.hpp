#pragma once
// Small text pieces the chrono sources share. Zone names, weekday and month names and the words
// the date patterns read (\w, [A-Za-z]) are ASCII, so ASCII case folding is the whole comparison.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brivok::chrono_text {

constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lower(std::string text) {
  for (char& c : text) c = lower(c);
  return text;
}

constexpr bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr unsigned decimalDigits(uint64_t value) {
  unsigned digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// `value` in decimal with zeros in front up to `width` digits; a longer value is not cut.
inline void appendPadded(std::string& out, uint64_t value, size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

static_assert(equalNoCase("PhST", "phst") && !equalNoCase("est", "es"));
static_assert(decimalDigits(0) == 1 && decimalDigits(9) == 1 && decimalDigits(10) == 2 &&
              decimalDigits(UINT64_MAX) == 20);

}  // namespace brivok::chrono_text
