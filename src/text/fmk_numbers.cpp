// Numbers in raw buffers, percentages, rounding and fixed notation without exponent.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>

#include "text/fmk.hpp"

namespace brivok {

namespace {

constexpr char digitAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool radixAccepted(unsigned char radix) { return radix >= 2 && radix <= 36; }

// Value of an upper-case digit of the alphabet, or -1. A digit need not be below the radix.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

using fmk_detail::report;

// Fixed notation with `places` fraction digits, '.' as the point and no grouping whatever the
// locale. Large enough for any double (309 integer digits) with 255 fraction digits.
std::string fixed(double x, int places) {
  char text[640];
  const auto result = std::to_chars(text, text + sizeof(text), x, std::chars_format::fixed, places);
  if (result.ec != std::errc()) return std::string();
  return std::string(text, result.ptr);
}

// Keeps digits and '.', and a '-' in the first position.
void keepDigits(std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || c == '.' || (c == '-' && i == 0)) kept.push_back(c);
  }
  text.swap(kept);
}

// Fraction digits that show x: the walk stops when the fraction runs out, at two equal non-zero
// digits in a row (a repeating fraction) or after 15 digits; trailing zero digits are then
// dropped from the count. The units digit of x itself is never compared.
int automaticPlaces(double x) {
  double whole = 0;
  if (std::modf(x, &whole) == 0) return 0;
  double scaled = x;
  int places = 0;
  int previous = -1;
  // Every value walked has a fraction, so it is below 2^52 and ten times it fits 64 bits.
  for (;;) {
    const double fraction = std::modf(scaled, &whole);
    if (fraction == 0 || places == 15) break;
    const int digit = static_cast<int>(std::fmod(whole, 10.0));
    if (previous > 0 && digit == previous) break;
    scaled *= 10;
    if (places > 0) previous = digit;
    ++places;
  }
  if (whole > 0) {
    auto integer = static_cast<uint64_t>(whole);
    while (places > 0 && integer % 10 == 0) {
      integer /= 10;
      --places;
    }
  }
  return places;
}

}  // namespace

size_t Framework::size(const void* buffer, size_t length) const noexcept {
  if (buffer == nullptr) return 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (length > 0 && bytes[length - 1] == 0) --length;
  return length;
}

bool Framework::isGreater(const void* first, const void* second, size_t length) const noexcept {
  if (first == nullptr || second == nullptr) return false;
  const auto* a = static_cast<const unsigned char*>(first);
  const auto* b = static_cast<const unsigned char*>(second);
  // The most significant differing byte holds the most significant differing bit.
  for (size_t i = length; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

std::string Framework::itoa(const void* buffer, size_t length, unsigned char radix) const {
  if (buffer == nullptr || length == 0 || !radixAccepted(radix)) return std::string();
  try {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (radix == 2) {
      std::string text;
      text.reserve(length * 8);
      for (size_t i = length; i-- > 0;) {
        for (int bit = 7; bit >= 0; --bit) text.push_back(((bytes[i] >> bit) & 1) != 0 ? '1' : '0');
      }
      return text;
    }
    if (length != 1 && length != 2 && length != 4 && length != 8) {
      report("Binary data buffer cannot be cast to a number");
      return std::string();
    }
    uint64_t value = 0;
    for (size_t i = length; i-- > 0;) value = (value << 8) | bytes[i];
    if (value == 0) return "0";
    std::string text;
    while (value != 0) {
      text.insert(text.begin(), digitAlphabet[value % radix]);
      value /= radix;
    }
    return text;
  } catch (const std::exception& error) {
    report(error.what());
    return std::string();
  }
}

void Framework::atoi(const std::string& text, unsigned char radix, void* buffer,
                     size_t length) const {
  if (text.empty() || !radixAccepted(radix) || buffer == nullptr || length == 0) return;
  auto* bytes = static_cast<unsigned char*>(buffer);
  try {
    if (length == 1 || length == 2 || length == 4 || length == 8) {
      std::string digits = (radix == 16 && text.starts_with("0x")) ? text.substr(2) : text;
      transform(digits, transform_t::UPPER);
      // Horner's rule in unsigned 64-bit arithmetic gives the exact sum of digit x radix^place
      // modulo 2^64, and so the wrapped value of every narrower width.
      uint64_t value = 0;
      for (const char c : digits) {
        const int digit = digitValue(c);
        if (digit < 0) return;
        value = value * radix + static_cast<uint64_t>(digit);
      }
      for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
      return;
    }
    if (radix != 2) {
      std::memset(bytes, 0, length);
      report("Only binary number can be converted to binary buffer");
      return;
    }
    // Bit groups from the end of the text: its last character is bit 0 of byte 0. A final
    // group of fewer than eight characters, and groups beyond the buffer, are not stored.
    const size_t groups = std::min(text.size() / 8, length);
    for (size_t group = 0; group < groups; ++group) {
      unsigned char byte = 0;
      for (size_t bit = 0; bit < 8; ++bit) {
        if (text[text.size() - 1 - (group * 8 + bit)] == '1') byte |= static_cast<unsigned char>(1u << bit);
      }
      bytes[group] = byte;
    }
  } catch (const std::exception& error) {
    std::memset(bytes, 0, length);
    report(error.what());
  }
}

float Framework::rate(float a, float b) const noexcept { return (a - b) / b * 100.0f; }

double Framework::floor(double x, unsigned char places) const noexcept {
  const double scale = std::pow(10.0, places);
  return std::floor(x * scale) / scale;
}

std::string Framework::noexp(double x, unsigned char places) const {
  if (!(x > 0) || places == 0) return "0";
  try {
    double whole = 0;
    std::string text = fixed(x, std::modf(x, &whole) == 0 ? 0 : places);
    keepDigits(text);
    return text.empty() ? "0" : text;
  } catch (const std::exception& error) {
    report(error.what());
    return "0";
  }
}

std::string Framework::noexp(double x, bool digitsOnly) const {
  if (!(x > 0)) return "0";
  try {
    const int places = automaticPlaces(x);
    std::string text = fixed(x, places);
    if (places > 0) {
      const size_t last = text.find_last_not_of('0');
      text.erase(last == std::string::npos ? 0 : last + 1);
      if (!text.empty() && (text.back() == '.' || text.back() == ',')) text.pop_back();
    }
    if (digitsOnly) keepDigits(text);
    return text.empty() ? "0" : text;
  } catch (const std::exception& error) {
    report(error.what());
    return "0";
  }
}

}  // namespace brivok
