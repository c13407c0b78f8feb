// Packing workers stage into one shared part while any of them dumps: every item staged from any
// thread ends up in the part exactly once.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "container/ovik.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/part_parser.hpp"
#include "support/samples.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using testing::noise;
using testing::parsePart;
using testing::readBytes;

// Eight threads stage forty items each into the one part, and each also dumps every tenth item, so
// staging and dumping overlap across threads; afterwards the layout parser must find every item
// with its own bytes.
TEST(OvikWriteConcurrency, WorkersStageAndDumpIntoOneSharedPart) {
  testing::ScratchDir scratch;
  testing::CapturedLog messages;
  const std::string path = scratch.path("shared.avn");
  Ovik part(path, &messages.fmk, &messages.log);
  ASSERT_TRUE(part.scale(0, 4096, 64, 0));
  part = Hash::method_t::LZ4;
  std::atomic<uint64_t> written{0};
  // The callback may run on any writing thread, so the total is atomic; only WRITE events are
  // added.
  part = [&](uint64_t bytes, Ovik::event_t kind) {
    if (kind == Ovik::event_t::WRITE) written += bytes;
  };

  constexpr int workers = 8;
  constexpr int perWorker = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w]() {
      for (int i = 0; i < perWorker; ++i) {
        // Ids are w * 1000 + i + 1, so worker 3's fortieth item is 3040, and two workers' ids
        // never meet while perWorker stays below 1000.
        const uint64_t id = static_cast<uint64_t>(w) * 1000 + i + 1;
        const std::vector<char> data = noise(500 + (i * 97) % 3000, id);
        // Even items are staged with NONE and odd ones with ZSTD, so every worker contributes
        // frames of both methods.
        if (!part.set(id, data.data(), data.size(), i % 2 == 0 ? Hash::method_t::NONE : Hash::method_t::ZSTD)) {
          ++failures;
        }
        // Each worker dumps after its items 10, 20, 30 and 40, passing its own number.
        if (i % 10 == 9) part.dump(static_cast<uint32_t>(w));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(failures.load(), 0);
  ASSERT_TRUE(part.commit()) << messages.all();
  EXPECT_GT(written.load(), 0u);

  Hash codec(&messages.log);
  const testing::ParsedPart parsed = parsePart(readBytes(path), codec);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  for (int w = 0; w < workers; ++w) {
    for (int i = 0; i < perWorker; ++i) {
      const uint64_t id = static_cast<uint64_t>(w) * 1000 + i + 1;
      EXPECT_EQ(parsed.item(id, codec), noise(500 + (i * 97) % 3000, id)) << "item " << id;
    }
  }
  // 8 × 40 = 320 sides: each item must be one piece, neither split across frames nor recorded
  // twice.
  EXPECT_EQ(parsed.sides.size(), static_cast<size_t>(workers * perWorker));  // one piece each
}

}  // namespace
}  // namespace brivok
