// Extraction over worker threads: a segmented container whose files lie in the main file and in
// three part files, split files whose pieces fall into different workers' queues, extracted
// whole and as a list, into an empty destination and over the same tree again.

#include "engine/vorlan.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/callbacks.hpp"
#include "engine/container_builder.hpp"
#include "engine/tree_snapshot.hpp"
#include "hnswlib_tsan.hpp"
#include "support/all.hpp"
#include "vorlan_support.hpp"

namespace brivok {

namespace {

using namespace brivok::testing;
using Tree = std::map<std::string, TreeEntry>;

std::string bytesFor(uint64_t nid, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((nid * 131 + i * 7) & 0xFF);
  return bytes;
}

class ExtractConcurrencyTest : public ::testing::Test {
 protected:
  ExtractConcurrencyTest() : engine(&kept.fmk, &kept.log) {}

  // Folders d0..d3, each with files spread over the main file and part files 1 to 3, and a
  // split file per folder whose pieces sit in different part files.
  void build() {
    ContainerBuilder crafted(&kept.fmk, &kept.log);
    crafted.segmentation = true;
    uint64_t nid = 1;
    for (int d = 0; d < 4; ++d) {
      const uint64_t folder = nid++;
      const std::string name = "d" + std::to_string(d);
      crafted.folder(0, folder, name).head.mode = 0750;
      for (int f = 0; f < 12; ++f) {
        const std::string bytes = bytesFor(nid, 1000 + 97 * f);
        ContainerBuilder::Entry& entry = crafted.file(folder, nid, "f" + std::to_string(f), "bin", bytes);
        entry.head.mode = 0640;
        entry.head.source = f % 4 == 0 ? Vorlan::source_t::MAIN : Vorlan::source_t::PART;
        entry.head.part = static_cast<uint32_t>(f % 4);
        expected[name + "/f" + std::to_string(f) + ".bin"] = {'f', 0640, bytes.size(), lib::CityHash64(bytes), ""};
        ++nid;
      }
      std::vector<std::string> parts;
      std::string whole;
      for (int k = 0; k < 3; ++k) {
        parts.push_back(bytesFor(nid + k, 3000 + 11 * k));
        whole += parts.back();
      }
      const std::vector<ContainerBuilder::Entry*> pieces = crafted.pieces(folder, nid, "split", "", parts);
      for (size_t k = 0; k < pieces.size(); ++k) {
        pieces[k]->head.source = Vorlan::source_t::PART;
        pieces[k]->head.part = static_cast<uint32_t>(3 - k);
        pieces[k]->head.mode = 0600;
      }
      nid += 3;
      crafted.link(folder, nid, "to-split", "", crafted.insideLink(name + "/split", nid - 3));
      ++nid;
      expected[name] = {'d', 0750, 0, 0, ""};
      expected[name + "/split"] = {'f', 0600, whole.size(), lib::CityHash64(whole), ""};
      expected[name + "/to-split"] = {'l', 0, 0, 0, "@/" + name + "/split"};
    }
    ASSERT_TRUE(crafted.write(dir.path("box.avn")));
    ASSERT_TRUE(engine.vorlan(dir.path("box.avn")));
    makeDirectory(dir.path("out"));
    engine.destination(dir.path("out"), "");
    engine.threads(4);
    VorlanProbe::threadsFrom(engine, 1);
    engine.handlers().set<handler::nodes_t>(handler::nodes, [this](const std::string&) {
      ++named;
      workers.insert(std::this_thread::get_id());
    });
    engine.handlers().set<handler::progress_t>(handler::progress,
                                                [this](uint8_t share, const std::string&) { last = share; });
    kept.take();
  }

  KeptLog kept;
  ScratchDir dir;
  Vorlan engine;
  Tree expected;
  // The handlers run under the engine's locks.
  int named = 0;
  std::set<std::thread::id> workers;
  uint8_t last = 0;
};

TEST_F(ExtractConcurrencyTest, WholeContainerOverWorkers) {
  build();
  for (int round = 0; round < 2; ++round) {
    named = 0;
    EXPECT_TRUE(engine.unvor(0));
    EXPECT_EQ(snapshot(dir.path("out")), expected);
    EXPECT_EQ(last, 100);
    EXPECT_EQ(named, 4 * (12 + 3));
  }
  EXPECT_GT(workers.size(), 1U);
  EXPECT_EQ(kept.take(), std::vector<Report>{});
}

TEST_F(ExtractConcurrencyTest, ListOverWorkers) {
  build();
  EXPECT_TRUE(engine.unvor(std::vector<uint64_t>{1, 18, 35, 52}));
  EXPECT_EQ(snapshot(dir.path("out")), expected);
  EXPECT_GT(workers.size(), 1U);
  EXPECT_EQ(kept.take(), std::vector<Report>{});
}

}  // namespace
}  // namespace brivok
