// Eight threads read the 100 items of one encrypted, compressed part at once, with a cache far
// smaller than the frames they touch, so frames are evicted while other threads still use them
// and several threads decode the same frame at the same moment. Every read must succeed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "container/ovik.hpp"
#include "runtime/log.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/part_builder.hpp"
#include "support/samples.hpp"
#include "support/scratch.hpp"
#include "text/fmk.hpp"

namespace brivok {
namespace {

using testing::PartBuilder;
using testing::pattern;

constexpr int kThreads = 8;
constexpr int kItems = 100;
constexpr int kRounds = 3;

TEST(OvikReadConcurrency, EightThreadsReadEveryItemWithASmallCache) {
  testing::CapturedLog captured;

  // Items of 1 to 24 KiB, packed several to a frame; every tenth item is cut into three pieces
  // in frames of their own.
  std::mt19937 random(7);
  std::vector<std::vector<char>> items(kItems + 1);
  PartBuilder part(nullptr);
  part.password = "shared secret";
  std::vector<std::pair<uint64_t, std::vector<char>>> open;
  size_t openBytes = 0;
  const auto flush = [&]() {
    if (open.empty()) return;
    part.pack(open, Hash::method_t::LZ4, Hash::cipher_t::AES128);
    open.clear();
    openBytes = 0;
  };
  for (uint64_t id = 1; id <= kItems; ++id) {
    const size_t size = 1024 + random() % (23 * 1024);
    items[id] = pattern(size, static_cast<uint32_t>(id));
    if (id % 10 == 0) {
      part.split(id, items[id], {size / 3, size / 3, size - 2 * (size / 3)}, Hash::method_t::ZSTD,
                 Hash::cipher_t::AES128);
      continue;
    }
    open.push_back({id, items[id]});
    openBytes += size;
    if (openBytes > 64 * 1024) flush();
  }
  flush();

  testing::ScratchDir dir;
  const std::string path = dir.path("shared.avn");
  testing::writeBytes(path, part.build());

  Ovik ovik(path, &captured.fmk, &captured.log);
  ovik.crypto("shared secret", "", Hash::cipher_t::AES128);
  // Room for about two of the packed frames: far less than the working set.
  ASSERT_TRUE(ovik.scale(0, 0, 0, 160 * 1024));
  std::atomic<uint64_t> eventBytes{0};
  ovik = Ovik::handler_t([&](uint64_t bytes, Ovik::event_t) { eventBytes += bytes; });
  ASSERT_TRUE(ovik.fetch());  // opened once, before the readers start

  std::atomic<int> good{0};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t]() {
      std::vector<uint64_t> order(kItems);
      for (int k = 0; k < kItems; ++k) order[k] = static_cast<uint64_t>(k + 1);
      std::mt19937 shuffle(static_cast<uint32_t>(100 + t));
      for (int round = 0; round < kRounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (uint64_t id : order) {
          std::vector<char> out;
          // Half of the reads go through the piece interface.
          bool read = false;
          if ((id + static_cast<uint64_t>(round)) % 2 == 0) {
            read = ovik.get(id, out);
          } else {
            for (uint64_t n = 0; n < ovik.sides(id); ++n) {
              const std::vector<char> piece = ovik.side(id, n);
              out.insert(out.end(), piece.begin(), piece.end());
            }
            read = !out.empty();
          }
          if (read && out == items[id]) {
            ++good;
          } else {
            ++bad;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(good.load(), kThreads * kRounds * kItems);
  // Only plain notes, no complaint.
  EXPECT_EQ(captured.texts(Log::flag_t::PLAIN).size(), captured.size()) << captured.all();
  EXPECT_GT(eventBytes.load(), 0u);
}

}  // namespace
}  // namespace brivok
