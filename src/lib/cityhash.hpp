#pragma once

// CityHash 1.1 (64- and 128-bit), the values Google's reference build gives on a little-endian machine.
// Item ids, metadata keys and callback ids are CityHash64 values, frame and record checksums CityHash128
// values, so these must match every other reader and writer of the containers bit for bit.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brivok::lib {

// The 128-bit result as the library's two halves; containers store `low` first, then `high`.
struct CityHash128Value {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    friend bool operator==(const CityHash128Value&, const CityHash128Value&) = default;
};

// `data` may be null only when `length` is 0.
std::uint64_t CityHash64(const void* data, std::size_t length) noexcept;
CityHash128Value CityHash128(const void* data, std::size_t length) noexcept;

inline std::uint64_t CityHash64(std::string_view text) noexcept {
    return CityHash64(text.data(), text.size());
}

inline CityHash128Value CityHash128(std::string_view text) noexcept {
    return CityHash128(text.data(), text.size());
}

}  // namespace brivok::lib
