#pragma once

// Layout of a Lizard block, shared by the compressor and the decompressor. Not part of the public interface.

#include <cstddef>
#include <cstdint>

#include "lib/byte_order.hpp"

namespace brivok::lib::lizard {

// Block flag byte. A stored block is exactly kStoredBlock; any other value is a compressed block whose low
// bits say which of its streams are Huffman-coded.
inline constexpr std::uint8_t kStoredBlock = 0x80;
inline constexpr std::uint8_t kHuffLiterals = 0x01;
inline constexpr std::uint8_t kHuffTokens = 0x02;
inline constexpr std::uint8_t kHuffOffset16 = 0x04;
inline constexpr std::uint8_t kHuffOffset24 = 0x08;
inline constexpr std::uint8_t kHuffLengths = 0x10;  // never valid: the lengths stream is always plain

inline constexpr std::size_t kStreamHeaderSize = 3;  // LE24 size of a plain stream
inline constexpr std::size_t kHuffmanHeaderSize = 6;  // LE24 decoded size, LE24 coded size
inline constexpr std::size_t kStoredHeaderSize = 1 + 3;
// Flag byte and the five plain stream headers of a compressed block.
inline constexpr std::size_t kBlockHeaderSize = 1 + 5 * kStreamHeaderSize;

static_assert(kBlockHeaderSize == 16, "flag byte and five 3-byte stream sizes");
static_assert(kHuffmanHeaderSize == 2 * kStreamHeaderSize, "decoded and coded LE24 sizes");

// Every compressed block ends with this many literals, and no match starts in the last kMatchStartMargin bytes.
// The library's decoder copies in 8- and 16-byte steps and depends on both.
inline constexpr std::size_t kLastLiterals = 16;
inline constexpr std::size_t kMatchStartMargin = 20;
// Its 8-byte match copies also make offsets below 8 decode wrongly there.
inline constexpr std::uint32_t kMinOffset = 8;
inline constexpr std::uint32_t kMinMatch = 4;
// LIZv1: matches with a 24-bit offset are at least this long (token value + 16).
inline constexpr std::uint32_t kMinFarMatch = 16;
inline constexpr std::uint32_t kMaxOffset16 = 65535;
inline constexpr std::uint32_t kMaxOffset24 = (1u << 24) - 1;

// A length extension in the literal stream: one byte below 254, 254 + LE16, or 255 + LE24.
inline constexpr std::uint32_t kExt16Marker = 254;
inline constexpr std::uint32_t kExt24Marker = 255;
inline constexpr std::uint32_t kMaxExtension = (1u << 24) - 1;

// fastLZ4 token: literal count in the low nibble, match length - 4 in the high one.
inline constexpr std::uint32_t kFastLiteralMax = 15;
inline constexpr std::uint32_t kFastMatchMax = 15;
// LIZv1 token of the 16-bit kind (value >= 32): literal count in bits 0-2, match length in bits 3-6, bit 7 set
// for the repeat offset. Values 0..30 are 24-bit matches of length value + 16; 31 adds an extension to 47.
inline constexpr std::uint32_t kLizLiteralMax = 7;
inline constexpr std::uint32_t kLizMatchMax = 15;
inline constexpr std::uint32_t kLizRepeatBit = 0x80;
inline constexpr std::uint32_t kLizFirstShortToken = 32;
inline constexpr std::uint32_t kLizFarExtToken = 31;
inline constexpr std::uint32_t kLizFarExtBase = 47;

// The largest decoded size of a Huffman-coded stream.
inline constexpr std::size_t kMaxHuffmanStream = 128 * 1024;

enum class TokenFormat : std::uint8_t { FastLZ4, LIZv1 };

inline TokenFormat formatOfLevel(int level) noexcept {
    return (level / 10) % 2 == 1 ? TokenFormat::FastLZ4 : TokenFormat::LIZv1;
}

inline bool levelUsesHuffman(int level) noexcept { return level >= 30; }

}  // namespace brivok::lib::lizard
