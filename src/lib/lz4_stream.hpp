#pragma once

// An LZ4 block decoded a stretch at a time through a window of memory kept from call to call: the
// decoded bytes go to a sink as they come, and only the last 64 KiB (as far back as a match
// reaches) stay behind for what follows. A large block never needs its whole decoded size in
// memory at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace brivok::lib {

// Receives the decoded bytes in order, a stretch at a time (valid only during the call); false
// stops the decoding.
using lz4_sink_t = std::function<bool(const char* data, std::size_t size)>;

// Decodes block, which decodes to exactly length bytes (lz4BlockLength), handing sink the first
// need bytes of it (need <= length) and stopping there. The block is held to the rules the
// library's decoder applies when its room is exactly length bytes. window is the caller's memory,
// grown on the first use and reused after. False when the block is damaged or sink said stop.
bool lz4StreamBlock(const void* block, std::size_t size, std::uint64_t length, std::uint64_t need,
                    std::vector<char>& window, const lz4_sink_t& sink);

}  // namespace brivok::lib
