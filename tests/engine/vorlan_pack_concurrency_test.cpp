// Packing on several threads: one queue beside the making of its record, shared workers staging
// into one main file and segmented workers rolling over their own part files, with the write lock
// bounded (optimize) and unbounded, and progress and node events arriving from every worker. Every
// file must read back whole, and the part files hold the same frames whatever the memory budget
// lets the workers compress at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/callbacks.hpp"
#include "engine/vorlan.hpp"
#include "hnswlib_tsan.hpp"
#include "runtime/budget.hpp"
#include "support/files.hpp"
#include "support/part_parser.hpp"
#include "vorlan_support.hpp"

namespace brivok {
namespace {

using namespace brivok::testing;

constexpr uint64_t KiB = 1024;

TEST(VorlanPackConcurrencyTest, WorkersOnSeveralThreads) {
  struct Case {
    const char* what;
    uint16_t threads;
    uint64_t frame;
    bool optimize;
  };
  const Case cases[] = {
      // The record is made on a thread of its own while the queue is packed.
      {"one queue", 1, 4096 * KiB, false},
      {"two shared workers", 2, 4096 * KiB, false},
      {"two shared workers, bounded lock", 2, 4096 * KiB, true},
      {"four segmented workers", 4, 96 * KiB, false},
      {"four segmented workers, bounded lock", 4, 96 * KiB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    KeptLog kept;
    makeDirectory(dir.path("src"));
    makeDirectory(dir.path("src/sub"));
    std::map<std::string, std::string> files;
    for (int i = 0; i < 24; ++i) {
      const std::string name = (i % 3 == 0 ? "sub/f" : "f") + std::to_string(i);
      files[name] = sample((i % 5) * 17 * KiB + 1, static_cast<unsigned>(i));
      writeText(dir.path("src/" + name), files[name]);
    }
    makeLink("f1", dir.path("src/link"));
    Vorlan engine(&kept.fmk, &kept.log);
    engine.threads(c.threads);
    engine.optimize(c.optimize);
    engine.methodCompress(Hash::method_t::LZ4);
    VorlanProbe::frame(engine, c.frame);
    VorlanProbe::split(engine, 32 * KiB);
    std::atomic<unsigned> events{0};
    std::atomic<unsigned> last{0};
    engine.handlers().set<handler::nodes_t>(handler::nodes, [&](const std::string&) { ++events; });
    engine.handlers().set<handler::progress_t>(handler::progress,
                                               [&](uint8_t share, const std::string&) { last = share; });
    ASSERT_TRUE(engine.src(dir.path("src"), 0));
    engine.destination(dir.path("out"), "box");
    ASSERT_TRUE(engine.vor());
    EXPECT_EQ(last.load(), 100U);
    EXPECT_GE(events.load(), 2 * files.size());

    const StoredRecord stored(kept, dir.path("out/box.avn"));
    ASSERT_TRUE(stored.complete);
    for (const auto& [name, content] : files) {
      const StoredNode* node = stored.byName(name.substr(name.rfind('/') + 1));
      ASSERT_NE(node, nullptr) << name;
      EXPECT_EQ(storedFile(kept, stored, dir.path("out"), "box", node->head.fid), content) << name;
    }
    EXPECT_NE(stored.byName("link"), nullptr);
  }
}

// Segmented workers compress their frames each on its own thread, at zstd's highest level. With a
// budget that lets one compression run at a time they take turns, and the part files hold the
// frames they hold without one (the bytes from the meta block on, but for the info block, which
// holds the time of the write).
TEST(VorlanPackConcurrencyTest, ABudgetOfOneCompressionKeepsThePartFiles) {
  ScratchDir dir;
  KeptLog kept;
  makeDirectory(dir.path("src"));
  for (unsigned i = 0; i < 16; ++i) {
    writeText(dir.path("src/f" + std::to_string(i)), sample(24 * KiB + i * 1000, i));
  }
  MemoryBudget& budget = MemoryBudget::shared();
  const auto pack = [&](const std::string& out, uint64_t limit) {
    budget.limit(limit);
    budget.resetPeaks();
    Vorlan engine(&kept.fmk, &kept.log);
    engine.threads(4);
    engine.methodCompress(Hash::method_t::ZSTD);
    VorlanProbe::frame(engine, 96 * KiB);
    VorlanProbe::split(engine, 32 * KiB);
    EXPECT_TRUE(engine.src(dir.path("src"), 0));
    engine.destination(dir.path(out), "box");
    EXPECT_TRUE(engine.vor());
    return budget.usage();
  };
  const auto frames = [&](const std::string& path) {
    const std::vector<char> bytes = testing::readBytes(path);
    Hash codec(&kept.log);
    const testing::ParsedPart parsed = testing::parsePart(bytes, codec);
    EXPECT_TRUE(parsed.ok) << path << ": " << parsed.error;
    std::vector<char> kept;
    if (!parsed.ok) return kept;
    const size_t metaEnd = 19 + 8 + parsed.metaLength;
    kept.assign(bytes.begin() + 19, bytes.begin() + static_cast<std::ptrdiff_t>(metaEnd));
    kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(parsed.payload), bytes.end());
    return kept;
  };
  pack("unlimited", std::numeric_limits<uint64_t>::max());
  const MemoryBudget::Usage usage = pack("single", 1);
  budget.limit(0);
  EXPECT_EQ(usage.peakRunning, 1u);
  EXPECT_EQ(usage.running, 0u);
  // Workers take the numbers of further parts in the order they fill theirs, which the threads'
  // timing decides: the parts are compared as a set.
  const auto all = [&](const std::string& out) {
    std::vector<std::vector<char>> parts;
    for (unsigned n = 1; std::filesystem::exists(dir.path(out + "/box_" + std::to_string(n) + ".pvn")); ++n) {
      parts.push_back(frames(dir.path(out + "/box_" + std::to_string(n) + ".pvn")));
    }
    std::sort(parts.begin(), parts.end());
    return parts;
  };
  const std::vector<std::vector<char>> unlimited = all("unlimited");
  EXPECT_GE(unlimited.size(), 4u);
  EXPECT_EQ(all("single"), unlimited);
}

}  // namespace
}  // namespace brivok
