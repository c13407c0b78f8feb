// A folder deleted whole rebuilds the node indexes and the name index once, when it is gone,
// instead of after every node in it. Whatever the edit leaves must be what a rebuild from the
// tree gives: the same node and parent maps, and the same answers to every kind of search, also
// once the container written by the edit is opened again.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/vorlan.hpp"
#include "support/all.hpp"
#include "vorlan_support.hpp"

namespace brivok {
namespace {

using namespace brivok::testing;

constexpr size_t KiB = 1024;

// The nids of the node index, each checked to name its own node.
std::vector<uint64_t> indexedNids(Vorlan& engine) {
  std::vector<uint64_t> nids;
  for (const auto& [nid, node] : VorlanProbe::tree(engine).index()) {
    if (node != nullptr && node->nid == nid) nids.push_back(nid);
  }
  return nids;
}

class EditIndexTest : public ::testing::Test {
 protected:
  // A name in the folder of the round at hand.
  std::string at(const std::string& name) const { return dir.path(round + name); }

  // Two folders of many small files whose names share words, one of them nested, a split file,
  // links into the folder that goes and out of it, and a folder beside it that stays.
  void pack(bool segmented) {
    makeDirectory(at(""));
    for (const char* folder : {"src", "src/gone", "src/gone/inner", "src/gone/inner/deeper", "src/kept", "out"}) {
      makeDirectory(at(folder));
    }
    const char* words[] = {"invoice", "photo", "report", "summary", "letter"};
    for (int i = 0; i < 60; ++i) {
      const std::string name = std::string(words[i % 5]) + "_" + words[(i / 5) % 5] + "_" + std::to_string(i);
      const std::string where = i % 3 == 0 ? "src/gone/inner/" : (i % 3 == 1 ? "src/gone/" : "src/kept/");
      writeText(at(where + name + (i % 2 == 0 ? ".txt" : ".dat")), prose<std::string>(200 + 37 * i, i + 1));
    }
    writeText(at("src/gone/inner/deeper/large_invoice_collection.bin"), noise<std::string>(180 * KiB, 5));
    writeText(at("src/kept/large_photo_collection.bin"), noise<std::string>(150 * KiB, 6));
    makeLink(at("src/gone/photo_invoice_1.dat"), at("src/kept/to_gone"));
    makeLink(at("src/kept/invoice_invoice_2.txt"), at("src/gone/to_kept"));
    Vorlan packer(&kept.fmk, &kept.log);
    packer.threads(segmented ? 2 : 1);
    VorlanProbe::frame(packer, 64 * KiB);
    VorlanProbe::split(packer, 100 * KiB);
    packer.methodCompress(Hash::method_t::LZ4);
    ASSERT_TRUE(packer.src(at("src"), 0));
    packer.destination(at("out"), "box");
    ASSERT_TRUE(packer.vor());
  }

  // The answers of a set of queries: short and long, loose and exact, over the tree and in a
  // folder, as (parent, node) nids in the order given.
  static std::vector<std::vector<std::pair<uint64_t, uint64_t>>> answers(Vorlan& engine) {
    struct Query {
      std::string name;
      bool exact;
    };
    const Query queries[] = {
        {"invoice", false},   {"photo", false},   {"txt", false},  {"*.dat", false},
        {"invoice_photo_5.dat", true}, {"summary_report_13", false}, {"large_invoice_collection.bin", false},
        {"large_photo_collection.bin", true}, {"letter_letter_24.txt", false}, {"to_gone", false},
    };
    const std::vector<Vorlan::hit_t> kept = engine.search("kept", 0, true, true);
    const uint64_t keptFolder = kept.empty() || kept.front().second == nullptr ? 0 : kept.front().second->nid;
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> all;
    for (const uint64_t folder : {uint64_t{0}, keptFolder}) {
      for (const Query& query : queries) {
        std::vector<std::pair<uint64_t, uint64_t>> found;
        for (const Vorlan::hit_t& hit : engine.search(query.name, folder, false, query.exact)) {
          found.emplace_back(hit.first, hit.second == nullptr ? 0 : hit.second->nid);
        }
        all.push_back(std::move(found));
      }
    }
    return all;
  }

  KeptLog kept;
  ScratchDir dir;
  std::string round;
};

TEST_F(EditIndexTest, DeletingAFolderLeavesWhatARebuildGives) {
  for (const bool segmented : {false, true}) {
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(std::string(segmented ? "segmented" : "one file") + (commit ? ", committed" : ", in memory"));
      round = std::string(segmented ? "segmented" : "single") + (commit ? "-committed/" : "-memory/");
      pack(segmented);
      Vorlan engine(&kept.fmk, &kept.log);
      engine.threads(1);
      ASSERT_TRUE(engine.vorlan(at("out/box.avn")));
      const std::vector<Vorlan::hit_t> gone = engine.search("gone", 0, true, true);
      ASSERT_EQ(gone.size(), 1U);
      const uint64_t folder = gone.front().second->nid;
      const size_t before = indexedNids(engine).size();
      kept.take();
      ASSERT_TRUE(engine.update(folder, Vorlan::method_t::DEL, true, commit)) << kept.all();
      EXPECT_LT(indexedNids(engine).size() + 40, before);
      EXPECT_FALSE(engine.search("invoice_photo_5.dat", 0, false, true).empty());
      EXPECT_TRUE(engine.search("summary_invoice_3.dat", 0, false, true).empty());

      const auto edited = answers(engine);
      const auto indexed = indexedNids(engine);
      const std::map<uint64_t, uint64_t> parents = VorlanProbe::tree(engine).parents();
      VorlanProbe::train(engine);
      EXPECT_EQ(indexedNids(engine), indexed);
      EXPECT_EQ(VorlanProbe::tree(engine).parents(), parents);
      EXPECT_EQ(answers(engine), edited);
      if (commit) {
        Vorlan reopened(&kept.fmk, &kept.log);
        reopened.threads(1);
        ASSERT_TRUE(reopened.vorlan(at("out/box.avn")));
        EXPECT_EQ(indexedNids(reopened), indexed);
        EXPECT_EQ(answers(reopened), edited);
      }
    }
  }
}

}  // namespace
}  // namespace brivok
