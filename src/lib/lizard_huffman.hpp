#pragma once

// Huff0 coding of one Lizard stream: a canonical Huffman code (at most 12 bits to read, 11 written) described
// by per-symbol weights, either as 4-bit values or FSE-compressed, followed by four backward bitstreams.
// Not part of the public interface.

#include <cstddef>
#include <cstdint>

namespace brivok::lib::lizard {

// Decodes `codedSize` bytes into exactly `decodedSize` bytes at `out`. False when the data are malformed in
// any way (including a size of 0 or a coded size larger than the decoded one); `out` may then hold garbage.
bool huffmanDecode(const std::uint8_t* coded, std::size_t codedSize, std::uint8_t* out,
                   std::size_t decodedSize) noexcept;

// Room `huffmanEncode` may need for `size` input bytes.
std::size_t huffmanEncodeBound(std::size_t size) noexcept;

// Encodes `size` bytes (1..128 KiB) into `out`, which has huffmanEncodeBound(size) bytes. Returns the coded
// size: 1 when every byte is the same (the stream is then a run of that byte), 0 when coding would not make
// the stream smaller than `size` (it should then be written plain), otherwise a size below `size`.
std::size_t huffmanEncode(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;

}  // namespace brivok::lib::lizard
