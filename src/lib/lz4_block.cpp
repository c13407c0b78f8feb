#include "lib/lz4_block.hpp"

namespace brivok::lib {

std::optional<std::uint64_t> lz4BlockLength(const void* block, std::size_t size) noexcept {
    if (block == nullptr) return std::nullopt;
    const auto* at = static_cast<const std::uint8_t*>(block);
    const auto* const end = at + size;
    // A length of 15 continues in bytes that add up until one is not 255.
    const auto extension = [&](std::uint64_t& value) {
        std::uint8_t byte = 0;
        do {
            if (at == end) return false;
            byte = *at++;
            value += byte;
        } while (byte == 255);
        return true;
    };
    std::uint64_t length = 0;
    while (at < end) {
        const unsigned token = *at++;
        std::uint64_t literals = token >> 4;
        if (literals == 15 && !extension(literals)) return std::nullopt;
        if (static_cast<std::uint64_t>(end - at) < literals) return std::nullopt;
        at += literals;
        length += literals;
        if (at == end) return length;  // the last sequence holds literals only
        if (end - at < 2) return std::nullopt;
        at += 2;  // the match offset
        std::uint64_t match = (token & 15u) + 4;
        if ((token & 15u) == 15 && !extension(match)) return std::nullopt;
        length += match;
    }
    return std::nullopt;  // a block always ends with a literals-only sequence
}

}  // namespace brivok::lib
