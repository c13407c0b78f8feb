// The length an LZ4 block decodes to, read from its sequences.

#include "lib/lz4_block.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace brivok::lib {
namespace {

TEST(Lz4BlockLength, SequencesAddUpOrTheBlockIsRefused) {
    struct Case {
        const char* name;
        std::vector<unsigned char> block;
        std::optional<uint64_t> length;
    };
    // Each case pairs a block with its decoded length; std::nullopt means lz4BlockLength must
    // refuse it, as when a block ends mid-field or in a match.
    const Case cases[] = {
        {"literals only", {0x50, 'h', 'e', 'l', 'l', 'o'}, 5},
        {"an empty last sequence", {0x00}, 0},
        // One literal, a match of 4 + 4 at offset 1, then five literals.
        {"a match between literals", {0x14, 'a', 0x01, 0x00, 0x50, 'v', 'w', 'x', 'y', 'z'}, 1 + 8 + 5},
        // Literal length 15 + 255 + 3, match length 4 + 15 + 1.
        {"lengths continued past 15",
         [] {
             // Token 0xFF sets both nibbles to 15, so each length continues: 15 + 255 + 3 gives
             // 273 literals.
             std::vector<unsigned char> block = {0xFF, 255, 3};
             block.insert(block.end(), 273, 'q');
             // Offset 1, then continuation 1 for a match of 4 + 15 + 1 = 20, then a zero token
             // that closes the block on an empty literal sequence.
             for (unsigned char byte : {0x01, 0x00, 1, 0x00}) block.push_back(byte);
             return block;
         }(),
         273 + 20},
        {"literals running past the end", {0x50, 'h', 'i'}, std::nullopt},
        {"a match offset cut short", {0x10, 'a', 0x01}, std::nullopt},
        {"a block ending in a match", {0x10, 'a', 0x01, 0x00}, std::nullopt},
        {"a length continuation cut short", {0xF0, 255}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lz4BlockLength(c.block.data(), c.block.size()), c.length);
    }
    // A null pointer with size zero is refused like the empty block.
    EXPECT_EQ(lz4BlockLength(nullptr, 0), std::nullopt);
}

}  // namespace
}  // namespace brivok::lib
