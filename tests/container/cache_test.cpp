// The frame cache: capacity, eviction by lowest frame id, replacement, piece ranges, and keys that
// differ only above their low 32 bits.

#include "container/cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/log.hpp"
#include "support/log_capture.hpp"

namespace brivok {
namespace {

std::vector<char> bytes(size_t size, char fill) { return std::vector<char>(size, fill); }

class CacheTest : public ::testing::Test {
 protected:
  testing::CapturedLog captured;
  Log& log = captured.log;
};

TEST_F(CacheTest, CapacityDefaultsAndZeroRestoresIt) {
  Cache cache(&log);
  EXPECT_EQ(cache.max(), 0x40000000u);
  cache.max(4096);
  EXPECT_EQ(cache.max(), 4096u);
  cache.max(0);
  EXPECT_EQ(cache.max(), 0x40000000u);
}

TEST_F(CacheTest, FrameAsLargeAsTheCapacityIsStoredOneByteMoreIsRefused) {
  Cache cache(&log);
  cache.max(100);
  ASSERT_TRUE(cache.set(1, bytes(40, 'a')));
  ASSERT_TRUE(cache.set(2, bytes(40, 'b')));
  ASSERT_TRUE(cache.set(3, bytes(100, 'c')));  // evicts both others
  EXPECT_EQ(cache.count(), 1u);
  EXPECT_EQ(cache.used(), 100u);
  EXPECT_TRUE(captured.take().empty());

  EXPECT_FALSE(cache.set(3, bytes(101, 'd')));
  EXPECT_EQ(captured.take(), (std::vector<testing::Report>{
                                 {Log::flag_t::ERROR, "CACHE: Data block 101 exceeds the capacity of cache 100"}}));
  // The entry already held under the id is left as it was.
  EXPECT_EQ(cache.get(3), bytes(100, 'c'));
  EXPECT_EQ(cache.used(), 100u);
}

TEST_F(CacheTest, EvictsLowestFrameIdNotOldest) {
  Cache cache(&log);
  cache.max(20);
  ASSERT_TRUE(cache.set(5, bytes(10, '5')));
  ASSERT_TRUE(cache.set(3, bytes(10, '3')));
  ASSERT_TRUE(cache.set(9, bytes(10, '9')));
  EXPECT_EQ(cache.get(5), bytes(10, '5'));
  EXPECT_TRUE(cache.get(3).empty());
  EXPECT_EQ(cache.get(9), bytes(10, '9'));
  EXPECT_EQ(cache.used(), 20u);
}

TEST_F(CacheTest, ReplacingCountsOnlyTheNewSizeAndNeverEvictsItself) {
  Cache cache(&log);
  cache.max(30);
  ASSERT_TRUE(cache.set(1, bytes(10, 'a')));
  ASSERT_TRUE(cache.set(2, bytes(10, 'b')));
  ASSERT_TRUE(cache.set(2, bytes(4, 'c')));
  EXPECT_EQ(cache.used(), 14u);
  EXPECT_EQ(cache.get(2), bytes(4, 'c'));
  // Growing entry 1 to 26 bytes fits beside entry 2 once its old 10 bytes are given back.
  ASSERT_TRUE(cache.set(1, bytes(26, 'd')));
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_EQ(cache.used(), 30u);
  // Growing it to 27 must evict entry 2, although entry 1 has the lower id.
  ASSERT_TRUE(cache.set(1, bytes(27, 'e')));
  EXPECT_EQ(cache.count(), 1u);
  EXPECT_EQ(cache.get(1), bytes(27, 'e'));
  EXPECT_EQ(cache.used(), 27u);
}

TEST_F(CacheTest, PieceRanges) {
  Cache cache(&log);
  std::vector<char> frame;
  for (int i = 0; i < 10; ++i) frame.push_back(static_cast<char>('0' + i));
  ASSERT_TRUE(cache.set(7, frame));

  struct Case {
    uint64_t id;
    uint32_t offset;
    uint32_t length;
    std::string expected;  // empty: no piece
  };
  const Case cases[] = {
      {7, 0, 10, "0123456789"},        // the whole frame
      {7, 6, 4, "6789"},               // offset + length equal to the size: the tail
      {7, 7, 4, ""},                   // one past the end
      {7, 3, 2, "34"},                 //
      {7, 0xFFFFFFFF, 2, ""},          // the sum would wrap in 32 bits
      {7, 2, 0xFFFFFFFF, ""},          //
      {8, 0, 1, ""},                   // no entry
      {7 + (1ULL << 32), 0, 1, ""},    // same low 32 bits, another frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " " << c.offset << " " << c.length);
    const std::vector<char> piece = cache.get(c.id, c.offset, c.length);
    EXPECT_EQ(std::string(piece.begin(), piece.end()), c.expected);
    std::vector<char> into(c.expected.size() + 1, '#');
    const bool hit = cache.get(c.id, c.offset, c.length, into.data());
    EXPECT_EQ(hit, !c.expected.empty());
    if (hit) {
      EXPECT_EQ(std::string(into.begin(), into.end() - 1), c.expected);
    }
  }
}

// Frames whose ids share their low 32 bits are different frames: a key taken to 32 bits would
// hand back the bytes of the other one.
TEST_F(CacheTest, KeyedByTheFullFrameId) {
  Cache cache(&log);
  const uint64_t low = 3;
  const uint64_t high = 3 + (1ULL << 32);
  ASSERT_TRUE(cache.set(low, bytes(8, 'L')));
  ASSERT_TRUE(cache.set(high, bytes(8, 'H')));
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_EQ(cache.get(low), bytes(8, 'L'));
  EXPECT_EQ(cache.get(high), bytes(8, 'H'));
  EXPECT_EQ(cache.get(high, 0, 8), bytes(8, 'H'));
}

TEST_F(CacheTest, SharedBytesOutliveEvictionAndClear) {
  Cache cache(&log);
  cache.max(16);
  const Cache::Buffer frame = Cache::Buffer::of(bytes(20, 'x'), 4);  // the first 4 bytes skipped
  EXPECT_EQ(frame.size, 16u);
  ASSERT_TRUE(cache.set(1, frame));
  EXPECT_EQ(frame.data.use_count(), 2);
  const Cache::Buffer held = cache.share(1);
  EXPECT_EQ(held.data.get(), frame.data.get());
  ASSERT_TRUE(cache.set(2, bytes(16, 'y')));  // evicts frame 1
  EXPECT_FALSE(cache.share(1).data);
  EXPECT_EQ(std::string(held.data.get(), held.size), std::string(16, 'x'));
  EXPECT_FALSE(cache.set(3, Cache::Buffer{5, nullptr}));
  cache.clear();
  EXPECT_EQ(cache.count(), 0u);
  EXPECT_EQ(cache.used(), 0u);
  EXPECT_TRUE(cache.get(2).empty());
  EXPECT_EQ(std::string(frame.data.get(), frame.size), std::string(16, 'x'));
}

TEST_F(CacheTest, CopiesAreIndependentOfTheCaller) {
  Cache cache(&log);
  std::vector<char> frame = bytes(4, 'a');
  ASSERT_TRUE(cache.set(1, frame));
  frame[0] = 'z';
  std::vector<char> back = cache.get(1);
  back[1] = 'z';
  EXPECT_EQ(cache.get(1), bytes(4, 'a'));
}

TEST_F(CacheTest, EmptyFrameIsHeldAndGivesEmptyPieces) {
  Cache cache(&log);
  ASSERT_TRUE(cache.set(1, std::vector<char>()));
  EXPECT_EQ(cache.count(), 1u);
  EXPECT_TRUE(cache.get(1, 0, 0).empty());
  EXPECT_TRUE(cache.get(1, 0, 1).empty());
}

}  // namespace
}  // namespace brivok
