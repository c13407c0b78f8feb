#pragma once

// An LZ4 block decoded a stretch at a time: the stored bytes are read a stretch at a time into
// memory kept from call to call, and the decoded bytes go to a sink as they come through a window
// of which only the last 64 KiB (as far back as a match reaches) stay behind for what follows. A
// large block never needs its stored or its decoded size in memory at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace brivok::lib {

// Fills into with size bytes of the block from offset on; false when they cannot be read.
using lz4_read_t = std::function<bool(std::uint64_t offset, char* into, std::size_t size)>;
// Receives the decoded bytes in order, a stretch at a time (valid only during the call); false
// stops the decoding.
using lz4_sink_t = std::function<bool(const char* data, std::size_t size)>;

// The memory the calls below reuse: the stored bytes read, the decoded bytes kept.
struct Lz4Buffers {
  std::vector<char> input;
  std::vector<char> window;
};

// The exact length a block of size bytes, read through read, decodes to, as lz4BlockLength finds
// it; nothing when it does not parse or cannot be read.
std::optional<std::uint64_t> lz4StreamLength(const lz4_read_t& read, std::uint64_t size, Lz4Buffers& buffers);

// Decodes the block of size bytes read through read, which decodes to exactly length bytes
// (lz4StreamLength), handing sink the first need bytes of it (need <= length) and stopping there.
// The block is held to the rules the library's decoder applies when its room is exactly length
// bytes. False when the block is damaged, cannot be read, or sink said stop.
bool lz4StreamBlock(const lz4_read_t& read, std::uint64_t size, std::uint64_t length, std::uint64_t need,
                    Lz4Buffers& buffers, const lz4_sink_t& sink);

}  // namespace brivok::lib
