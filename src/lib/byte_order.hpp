#pragma once

// Little-endian loads and stores for the formats of this directory, which all define their bytes (and CityHash
// its values) in little-endian order. They go through memcpy, so any position may be unaligned, and compile to
// plain moves on a little-endian machine. Not part of the public interface.

#include <bit>
#include <cstdint>
#include <cstring>

namespace brivok::lib {

namespace byte_order_detail {

template <typename Word>
inline Word fromLittleEndian(Word value) noexcept {
    if constexpr (std::endian::native == std::endian::big) {
        if constexpr (sizeof(Word) == 2) return Word(__builtin_bswap16(value));
        if constexpr (sizeof(Word) == 4) return Word(__builtin_bswap32(value));
        if constexpr (sizeof(Word) == 8) return Word(__builtin_bswap64(value));
    }
    return value;
}

template <typename Word>
inline Word load(const std::uint8_t* at) noexcept {
    Word value;
    std::memcpy(&value, at, sizeof value);
    return fromLittleEndian(value);
}

template <typename Word>
inline void store(std::uint8_t* at, Word value) noexcept {
    value = fromLittleEndian(value);  // the same swap both ways
    std::memcpy(at, &value, sizeof value);
}

}  // namespace byte_order_detail

inline std::uint16_t loadLE16(const std::uint8_t* at) noexcept { return byte_order_detail::load<std::uint16_t>(at); }
inline std::uint32_t loadLE32(const std::uint8_t* at) noexcept { return byte_order_detail::load<std::uint32_t>(at); }
inline std::uint64_t loadLE64(const std::uint8_t* at) noexcept { return byte_order_detail::load<std::uint64_t>(at); }

inline std::uint32_t loadLE24(const std::uint8_t* at) noexcept {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16;
}

inline void storeLE16(std::uint8_t* at, std::uint16_t value) noexcept { byte_order_detail::store(at, value); }
inline void storeLE32(std::uint8_t* at, std::uint32_t value) noexcept { byte_order_detail::store(at, value); }
inline void storeLE64(std::uint8_t* at, std::uint64_t value) noexcept { byte_order_detail::store(at, value); }

inline void storeLE24(std::uint8_t* at, std::uint32_t value) noexcept {
    at[0] = std::uint8_t(value);
    at[1] = std::uint8_t(value >> 8);
    at[2] = std::uint8_t(value >> 16);
}

}  // namespace brivok::lib
