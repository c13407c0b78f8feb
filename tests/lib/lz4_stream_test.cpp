// An LZ4 block decoded through a small reused window: the same bytes as the library's decoder, a
// stop once what is needed is out, and the blocks the library refuses refused as well.

#include "lib/lz4_stream.hpp"

#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/lz4_block.hpp"
#include "support/samples.hpp"

namespace brivok::lib {
namespace {

std::vector<char> compress(const std::vector<char>& input) {
  std::vector<char> block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
  const int size = LZ4_compress_default(input.data(), block.data(), static_cast<int>(input.size()),
                                        static_cast<int>(block.size()));
  block.resize(static_cast<size_t>(size));
  return block;
}

// Everything the sink got, joined, and the number of calls.
struct Collected {
  std::vector<char> bytes;
  size_t calls = 0;
};

// Reads the block from memory, counting the reads.
lz4_read_t reader(const std::vector<char>& block, size_t* reads = nullptr) {
  return [&block, reads](uint64_t offset, char* into, size_t size) {
    if (offset > block.size() || size > block.size() - offset) return false;
    std::memcpy(into, block.data() + offset, size);
    if (reads != nullptr) ++*reads;
    return true;
  };
}

bool decode(const std::vector<char>& block, uint64_t need, Collected& collected, Lz4Buffers& buffers) {
  size_t reads = 0;
  const auto length = lz4StreamLength(reader(block, &reads), block.size(), buffers);
  EXPECT_EQ(length, lz4BlockLength(block.data(), block.size()));
  EXPECT_EQ(reads, (block.size() + (1u << 20) - 1) >> 20);  // the block is read a stretch at a time
  if (!length) return false;
  return lz4StreamBlock(reader(block), block.size(), *length, need, buffers, [&](const char* data, size_t size) {
    collected.bytes.insert(collected.bytes.end(), data, data + size);
    ++collected.calls;
    return true;
  });
}

TEST(Lz4Stream, DecodesWhatTheLibraryDecodesThroughOneWindow) {
  // Text repeats at every distance up to the window's history; runs make long overlapping
  // matches; random bytes make long literals; all far larger than one stretch.
  std::vector<char> runs(5u << 20, 'r');
  for (size_t k = 0; k < runs.size(); k += 70000) runs[k] = 'x';
  std::vector<char> mixed = testing::prose(3u << 20, 7);
  const std::vector<char> random = testing::noise(2u << 20, 9);
  for (size_t k = 0; k + 100000 < mixed.size(); k += 300000) {
    std::copy(mixed.begin() + static_cast<std::ptrdiff_t>(k), mixed.begin() + static_cast<std::ptrdiff_t>(k + 60000),
              mixed.begin() + static_cast<std::ptrdiff_t>(k + 65000));
  }
  Lz4Buffers window;  // one window for every case: it is reused
  for (const std::vector<char>* input : std::vector<const std::vector<char>*>{&runs, &mixed, &random}) {
    const std::vector<char> block = compress(*input);
    Collected whole;
    ASSERT_TRUE(decode(block, input->size(), whole, window));
    EXPECT_TRUE(whole.bytes == *input);
    EXPECT_GT(whole.calls, 1u);
    // Only the first bytes wanted: the decoding stops there.
    Collected part;
    ASSERT_TRUE(decode(block, 1000001, part, window));
    ASSERT_EQ(part.bytes.size(), 1000001u);
    EXPECT_TRUE(std::equal(part.bytes.begin(), part.bytes.end(), input->begin()));
  }
}

TEST(Lz4Stream, RefusesWhatTheLibraryRefusesAndStopsWhenTheSinkSays) {
  Lz4Buffers window;
  const auto blockOf = [](std::initializer_list<unsigned char> bytes) { return std::vector<char>(bytes.begin(), bytes.end()); };
  const auto refused = [&](const std::vector<char>& block, uint64_t length) {
    Collected collected;
    const bool ok = lz4StreamBlock(reader(block), block.size(), length, length, window, [&](const char* data, size_t size) {
      collected.bytes.insert(collected.bytes.end(), data, data + size);
      return true;
    });
    std::vector<char> out(length + 64);
    const int library = LZ4_decompress_safe(block.data(), out.data(), static_cast<int>(block.size()), static_cast<int>(length));
    EXPECT_LT(library, 0);
    return !ok;
  };
  // A match reaching before the start; a match ending within the last five bytes; a sequence
  // other than the last whose literals end within the last twelve bytes.
  EXPECT_TRUE(refused(blockOf({0x14, 'a', 0x02, 0x00, 0x50, 'v', 'w', 'x', 'y', 'z'}), 14));
  EXPECT_TRUE(refused(blockOf({0x1F, 'a', 0x01, 0x00, 0x00, 0x40, 'w', 'x', 'y', 'z'}), 24));
  EXPECT_TRUE(refused(blockOf({0x10, 'a', 0x01, 0x00, 0x50, 'v', 'w', 'x', 'y', 'z'}), 10));

  const std::vector<char> input = testing::pattern(3u << 20, 3);
  const std::vector<char> block = compress(input);
  size_t calls = 0;
  EXPECT_FALSE(lz4StreamBlock(reader(block), block.size(), input.size(), input.size(), window,
                              [&](const char*, size_t) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2u);
}

}  // namespace
}  // namespace brivok::lib
