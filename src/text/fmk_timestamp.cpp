// Clock readings as counts of one unit since 1970.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "text/fmk.hpp"
#include "text/leading_digits.hpp"

namespace brivok {

namespace {

// Decimal digits of a count, counted exactly: log10 in double precision misjudges counts just
// below a power of ten (99999999999999999 rounds to 1e17).
unsigned decimalDigits(uint64_t value) noexcept {
  // Starts at 1 so a zero count still has one digit; 4096 divides to 409, 40 and 4, giving 4.
  unsigned digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// Here the exponent is at most 17 (20 digits of a 64-bit count less the 3 kept), so the product
// stays within 64 bits.
uint64_t powerOfTen(unsigned exponent) noexcept {
  uint64_t power = 1;
  while (exponent-- > 0) power *= 10;
  return power;
}

// The count of `unit` now, or false for an unlisted unit.
bool countNow(Framework::chrono_t unit, int64_t& count, bool& calendar) noexcept {
  // Every unit is cut from this one nanosecond reading, so each case sees the same instant.
  const int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const int64_t hours = nanoseconds / 3600000000000;
  const int64_t seconds = nanoseconds / 1000000000;
  calendar = false;
  switch (unit) {
    case Framework::chrono_t::YEARS:
      calendar = true;
      // A year here is a fixed 8760-hour span, and the cast truncates toward zero.
      count = static_cast<int64_t>(static_cast<double>(hours) / 8760.0);
      return true;
    case Framework::chrono_t::MONTHS:
      calendar = true;
      count = static_cast<int64_t>(static_cast<double>(seconds) / 2629746.0);
      return true;
    case Framework::chrono_t::WEEKS:
      calendar = true;
      count = static_cast<int64_t>(static_cast<double>(hours) / 168.0);
      return true;
    case Framework::chrono_t::DAYS:
      calendar = true;
      count = static_cast<int64_t>(static_cast<double>(hours) / 24.0);
      return true;
    case Framework::chrono_t::HOURS:
      count = hours;
      return true;
    case Framework::chrono_t::MINUTES:
      count = nanoseconds / 60000000000;
      return true;
    case Framework::chrono_t::SECONDS:
      count = seconds;
      return true;
    case Framework::chrono_t::MILLISECONDS:
      count = nanoseconds / 1000000;
      return true;
    case Framework::chrono_t::MICROSECONDS:
      count = nanoseconds / 1000;
      return true;
    case Framework::chrono_t::NANOSECONDS:
      count = nanoseconds;
      return true;
  }
  // Reached only for a unit value outside the listed cases.
  return false;
}

}  // namespace

uint64_t leadingDigits(uint64_t count, size_t width) noexcept {
  unsigned keep = 0;
  uint64_t limit = 0;
  // A 4-byte field and a 1700000000-second count (10 digits) fit, so it is kept whole; a 2-byte
  // field divides by 10 to the 10-5, giving 17000.
  switch (width) {
    case 1:
      keep = 3;
      limit = 0xFF;
      break;
    case 2:
      keep = 5;
      limit = 0xFFFF;
      break;
    case 4:
      keep = 10;
      limit = 0xFFFFFFFF;
      break;
    default:
      return count;
  }
  if (count <= limit) return count;
  // A count above the limit has more digits than it keeps (256 has 3, 65536 has 5, 2^32 has 10).
  return count / powerOfTen(decimalDigits(count) - keep);
}

void Framework::timestamp(void* buffer, size_t size, chrono_t unit, bool text) const {
  // A null or empty buffer is left untouched in both modes.
  if (buffer == nullptr || size == 0) return;
  int64_t count = 0;
  bool calendar = false;
  const bool listed = countNow(unit, count, calendar);
  // In text mode the buffer is treated as a std::string and `size` only has to be nonzero.
  if (text) {
    if (!listed) return;
    auto& target = *static_cast<std::string*>(buffer);
    try {
      // Calendar units print unsigned, the clock units signed.
      target = calendar ? std::to_string(static_cast<uint64_t>(count)) : std::to_string(count);
    } catch (const std::exception& error) {
      fmk_detail::report(error);
    }
    return;
  }
  // Any other width leaves the buffer untouched.
  if (size != 1 && size != 2 && size != 4 && size != 8) return;
  // An unlisted unit still writes a field, filled with zeros.
  const uint64_t value = listed ? leadingDigits(static_cast<uint64_t>(count), size) : 0;
  unsigned char bytes[8];
  // Bytes are written low first whatever the host order, so only the low bytes that the width
  // holds remain.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  std::memcpy(buffer, bytes, size);
}

}  // namespace brivok
