#pragma once
// How a clock count is narrowed to a 1, 2 or 4-byte field: a count that does not fit keeps its
// leading 3, 5 or 10 decimal digits, so a stamp of today stays readable as a prefix of the full
// count (and of those digits only the low bits that the width holds remain).

#include <cstddef>
#include <cstdint>

namespace brivok {

// The value stored for `count` in a field of `width` bytes (1, 2, 4 or 8); for an 8-byte field
// the count itself. The result is not yet cut to the width.
uint64_t leadingDigits(uint64_t count, size_t width) noexcept;

}  // namespace brivok
