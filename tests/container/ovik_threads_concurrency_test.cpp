// The frames of one framing run are encoded on several threads: the part's bytes are the same as
// one thread's, for every method and with a cipher, whether the items go through dumps or are
// framed by the commit itself, and whatever the memory budget lets run at once.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "container/ovik.hpp"
#include "runtime/budget.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/part_parser.hpp"
#include "support/samples.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using testing::noise;
using testing::parsePart;
using testing::prose;
using testing::readBytes;

struct Case {
  const char* name;
  Hash::method_t method;
  bool encrypted;
  bool dumped;  // staged items go through two dumps instead of being framed by the commit
};

// The item sizes: many small items sharing frames, items cut into several pieces, a tail.
std::vector<char> item(uint64_t id) {
  const size_t size = 300 + (id * 977) % 9000;
  return id % 3 == 0 ? noise(size, id) : prose(size, id);
}

// Writes the part on the given number of threads; the bytes from the meta block on, without the
// info block (which holds the time of the write), and with the items read back.
std::vector<char> written(const Case& row, uint16_t threads, const std::string& path) {
  testing::CapturedLog messages;
  std::vector<char> kept;
  std::filesystem::remove(path);  // a new part each time, not a rewrite of the last one
  {
    Ovik part(path, &messages.fmk, &messages.log);
    EXPECT_TRUE(part.scale(0, 8192, 512, 0));
    part = row.method;
    part.threads(threads);
    if (row.encrypted) part.crypto("secret words", "", Hash::cipher_t::AES256);
    for (uint64_t id = 1; id <= 60; ++id) {
      EXPECT_TRUE(part.set(id, item(id)));
      if (row.dumped && id % 30 == 0) {
        EXPECT_GT(part.dump(0), 0u);
      }
    }
    EXPECT_TRUE(part.commit());
  }
  Hash codec(&messages.log);
  if (row.encrypted) codec.password("secret words");
  const std::vector<char> bytes = readBytes(path);
  const testing::ParsedPart parsed = parsePart(bytes, codec);
  EXPECT_TRUE(parsed.ok) << parsed.error;
  if (!parsed.ok) return kept;
  EXPECT_GT(parsed.frames.size(), 8u);
  const size_t metaEnd = 19 + 8 + parsed.metaLength;
  kept.assign(bytes.begin() + 19, bytes.begin() + static_cast<std::ptrdiff_t>(metaEnd));
  kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(parsed.payload), bytes.end());

  Ovik reader(path, &messages.fmk, &messages.log);
  if (row.encrypted) reader.crypto("secret words", "", Hash::cipher_t::AES256);
  for (uint64_t id = 1; id <= 60; ++id) {
    EXPECT_EQ(reader.get<std::vector<char>>(id), item(id)) << row.name << ", item " << id;
  }
  return kept;
}

TEST(OvikThreadsConcurrency, ThreadedFramesAreTheBytesOfOneThread) {
  const Case cases[] = {
      {"NONE", Hash::method_t::NONE, false, false},
      {"LZ4", Hash::method_t::LZ4, false, false},
      {"ZSTD dumped", Hash::method_t::ZSTD, false, true},
      {"BROTLI", Hash::method_t::BROTLI, false, false},
      {"LZ4 AES-256", Hash::method_t::LZ4, true, false},
      {"NONE AES-256 dumped", Hash::method_t::NONE, true, true},
  };
  for (const Case& row : cases) {
    testing::ScratchDir scratch;
    const std::vector<char> one = written(row, 1, scratch.path("one.avn"));
    ASSERT_FALSE(one.empty()) << row.name;
    for (const uint16_t threads : {2, 3, 8}) {
      EXPECT_EQ(written(row, threads, scratch.path("many.avn")), one)
          << row.name << " on " << threads << " threads";
    }
  }
}

// A budget that lets one compression run at a time only delays frames: the bytes are those of
// an unlimited budget, for the methods whose encoders take the most memory.
TEST(OvikThreadsConcurrency, ABudgetOfOneCompressionKeepsTheBytes) {
  const Case cases[] = {
      {"ZSTD dumped", Hash::method_t::ZSTD, false, true},
      {"LZMA", Hash::method_t::LZMA, false, false},
      {"BROTLI AES-256", Hash::method_t::BROTLI, true, false},
  };
  MemoryBudget& budget = MemoryBudget::shared();
  for (const Case& row : cases) {
    testing::ScratchDir scratch;
    budget.limit(std::numeric_limits<uint64_t>::max());
    const std::vector<char> unlimited = written(row, 8, scratch.path("unlimited.avn"));
    budget.limit(1);
    budget.resetPeaks();
    const std::vector<char> single = written(row, 8, scratch.path("single.avn"));
    const MemoryBudget::Usage usage = budget.usage();
    budget.limit(0);
    ASSERT_FALSE(unlimited.empty()) << row.name;
    EXPECT_EQ(single, unlimited) << row.name;
    EXPECT_EQ(usage.peakRunning, 1u) << row.name;
    EXPECT_EQ(usage.running, 0u) << row.name;
  }
}

}  // namespace
}  // namespace brivok
