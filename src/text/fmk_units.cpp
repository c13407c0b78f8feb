// Size and speed texts: "500Mb" to bytes, bytes to "1.5 Kb", "100 Mbps" to a buffer size.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "text/fmk.hpp"
#include "text/reg.hpp"

namespace brivok {

namespace {

constexpr double kilobyte = 1024.0;
constexpr double megabyte = 1048576.0;
constexpr double gigabyte = 1073741824.0;
constexpr double terabyte = 1099511627776.0;
// 2^64: the first value that no longer fits the unsigned 64-bit sizes callers keep.
constexpr double sizeLimit = 18446744073709551616.0;

using fmk_detail::report;

// The number at the start of `digits`, read up to the first character that cannot continue it,
// with '.' as the point whatever the process locale (so ',' ends the number). Fails as the
// standard conversion named `name` does.
template <typename Number>
Number leadingNumber(const std::string& digits, const char* name) {
  Number value{};
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                      std::chars_format::fixed);
  if (result.ec == std::errc::invalid_argument) throw std::invalid_argument(name);
  if (result.ec != std::errc()) throw std::out_of_range(name);
  return value;
}

}  // namespace

double Framework::bytes(const std::string& text) const {
  try {
    const std::vector<std::string> found = reg.exec(text, sizeExpression);
    if (found.size() < 3) return 0;
    const double number = leadingNumber<double>(found[1], "stod");  // "1,5 Kb" reads 1
    const std::string& unit = found[2];
    double factor = 1;
    if (compare(unit, "Kb")) {
      factor = kilobyte;
    } else if (compare(unit, "Mb")) {
      factor = megabyte;
    } else if (compare(unit, "Gb")) {
      factor = gigabyte;
    } else if (compare(unit, "Tb")) {
      factor = terabyte;
    }
    const double result = number * factor;
    // Callers store the size in 64 bits and take 0 for "not understood".
    if (!std::isfinite(result) || result >= sizeLimit) return 0;
    return result;
  } catch (const std::exception& error) {
    report(error);
    return 0;
  }
}

std::string Framework::bytes(double size, bool digitsOnly) const {
  std::string text;
  try {
    if (!(size > 0)) {
      text = "0 bytes";
    } else if (size >= terabyte) {
      text = noexp(size * (1.0 / terabyte), digitsOnly);
      text += " Tb";
    } else if (size >= gigabyte) {
      text = noexp(size * (1.0 / gigabyte), digitsOnly);
      text += " Gb";
    } else if (size >= megabyte) {
      text = noexp(size * (1.0 / megabyte), digitsOnly);
      text += " Mb";
    } else if (size >= kilobyte) {
      text = noexp(size * (1.0 / kilobyte), digitsOnly);
      text += " Kb";
    } else {
      text = noexp(size, digitsOnly);
      text += " bytes";
    }
  } catch (const std::exception& error) {
    report(error);
  }
  return text;
}

size_t Framework::sizeBuffer(const std::string& text) const {
  try {
    const std::vector<std::string> found = reg.exec(text, speedExpression);
    if (found.size() < 3) return 0;
    // Bits to bytes, in single precision: the buffer sizes have always been computed so, and
    // 56 kbps must stay 286 bytes.
    const float byteRate = leadingNumber<float>(found[1], "stof") * 0.125f;
    const bool even = std::fmod(static_cast<double>(byteRate), 2.0) == 0;
    const std::string& unit = found[2];
    // 40 ms of data; a rate that is not a multiple of 2 bytes is taken in binary units.
    float factor = 0.04f;
    if (compare(unit, "kbps")) {
      factor = even ? 40.0f : 40.96f;
    } else if (compare(unit, "Mbps")) {
      factor = even ? 40000.0f : 40960.0f;
    } else if (compare(unit, "Gbps")) {
      factor = even ? 40000000.0f : 40960000.0f;
    }
    const float result = factor * byteRate;
    // Converting a value beyond 64 bits is undefined; 0 tells the caller it was not understood.
    if (!std::isfinite(result) || static_cast<double>(result) >= sizeLimit) return 0;
    return static_cast<size_t>(result);
  } catch (const std::exception& error) {
    report(error);
    return 0;
  }
}

}  // namespace brivok
