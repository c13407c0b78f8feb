// Packing on several threads: one queue beside the making of its record, shared workers staging
// into one main file and segmented workers rolling over their own part files, with the write lock bounded (optimize) and unbounded, and
// progress and node events arriving from every worker. Every file must read back whole.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "engine/callbacks.hpp"
#include "engine/vorlan.hpp"
#include "hnswlib_tsan.hpp"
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

}  // namespace
}  // namespace brivok
