#pragma once

// The LZ4 block format as far as the codec front end needs it beside the library's decoder: the length a block
// decodes to, read from its sequence headers. LZ4 blocks state no length of their own.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace brivok::lib {

// The exact length the block decodes to, without decoding it; nothing when the bytes do not parse as a block
// (the decoder refuses them as well: it follows the same parse and needs the last literals to end exactly at
// the input's end).
std::optional<std::uint64_t> lz4BlockLength(const void* block, std::size_t size) noexcept;

}  // namespace brivok::lib
