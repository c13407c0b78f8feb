#pragma once

// Little-endian loads and stores, and the bounded reader and the writer through which every file format of this
// system moves its fixed-width fields: the codecs of this directory, the part file, the keyed metadata record and
// the saved index graph. Everything goes through memcpy, so any position may be unaligned, and compiles to plain
// moves on a little-endian machine; nothing ever casts a pointer over file bytes.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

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

// The values a reader and a writer move: integers and IEEE floating-point numbers of 1, 2, 4 or 8 bytes, each
// stored as the little-endian bytes of its representation.
template <typename T>
concept FixedWidth = (std::integral<T> || std::floating_point<T>)&&!std::same_as<T, bool> &&
                     (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

namespace byte_order_detail {

template <size_t Size>
using Unsigned = std::conditional_t<
    Size == 1, std::uint8_t,
    std::conditional_t<Size == 2, std::uint16_t, std::conditional_t<Size == 4, std::uint32_t, std::uint64_t>>>;

}  // namespace byte_order_detail

// A value at a position known to hold sizeof(T) bytes.
template <FixedWidth T>
inline T loadLE(const void* at) noexcept {
    using Word = byte_order_detail::Unsigned<sizeof(T)>;
    return std::bit_cast<T>(byte_order_detail::load<Word>(static_cast<const std::uint8_t*>(at)));
}

template <FixedWidth T>
inline void storeLE(void* at, T value) noexcept {
    using Word = byte_order_detail::Unsigned<sizeof(T)>;
    byte_order_detail::store(static_cast<std::uint8_t*>(at), std::bit_cast<Word>(value));
}

// Reads values and byte runs from bytes it does not own, never past their end. A read that does not fit moves
// nothing, returns false and leaves the reader failed, so every later read fails too: a run of reads may be
// checked once, through ok(). A length read from the bytes is checked against what is left before it sizes
// anything.
class ByteReader {
public:
    ByteReader() noexcept = default;
    ByteReader(const char* data, size_t size) noexcept
        : begin(data), at(data), end(data == nullptr ? data : data + size) {}
    explicit ByteReader(const std::vector<char>& bytes) noexcept : ByteReader(bytes.data(), bytes.size()) {}

    bool ok() const noexcept { return !failed; }
    size_t remaining() const noexcept { return failed ? 0 : static_cast<size_t>(end - at); }
    // The next unread byte, and how many bytes lie before it.
    const char* here() const noexcept { return at; }
    size_t position() const noexcept { return static_cast<size_t>(at - begin); }

    template <FixedWidth T>
    bool get(T& value) noexcept {
        if (!fits(sizeof(T))) return false;
        value = loadLE<T>(at);
        at += sizeof(T);
        return true;
    }
    // The value, or 0 when it does not fit.
    template <FixedWidth T>
    T get() noexcept {
        T value{};
        get(value);
        return value;
    }

    // The next count bytes where they lie, or null when fewer are left (or the reader runs over nothing).
    const char* bytes(std::uint64_t count) noexcept {
        if (!fits(count)) return nullptr;
        const char* start = at;
        at += count;
        return start;
    }
    // The next count bytes copied into out (a vector or a string, replaced).
    template <typename Bytes>
    bool bytes(std::uint64_t count, Bytes& out) {
        if (!fits(count)) return false;
        out.assign(at, at + count);
        at += count;
        return true;
    }
    bool skip(std::uint64_t count) noexcept {
        if (!fits(count)) return false;
        at += count;
        return true;
    }

private:
    bool fits(std::uint64_t count) noexcept {
        if (failed || count > static_cast<std::uint64_t>(end - at)) {
            failed = true;
            return false;
        }
        return true;
    }

    const char* begin = nullptr;
    const char* at = nullptr;
    const char* end = nullptr;
    bool failed = false;
};

// Appends values and byte runs to a vector.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<char>& out) noexcept : out(out) {}

    template <FixedWidth T>
    void put(T value) {
        char field[sizeof(T)];
        storeLE(field, value);
        out.insert(out.end(), field, field + sizeof(T));
    }
    void bytes(const char* data, size_t size) {
        if (size != 0) out.insert(out.end(), data, data + size);
    }
    // The bytes written so far, those before this writer included.
    size_t size() const noexcept { return out.size(); }

private:
    std::vector<char>& out;
};

}  // namespace brivok::lib
