// Tree queries on a tree made in the test: children, paths and their cache, sizes and counts of
// split files, pieces, the subtree schema, ancestor walks (also over a parent map with a loop),
// how many container files the data take, and the questions about container files on disk.

#include "engine/vorlan.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/container_builder.hpp"
#include "support/all.hpp"
#include "vorlan_support.hpp"

namespace brivok {

namespace {

using namespace brivok::testing;
using party_t = Vorlan::party_t;
using flag_t = Log::flag_t;
using Probe = VorlanProbe;

// A node as opening leaves it: in the tree under its parent and in its indexes, its data in the
// main file unless a place is given.
Vorlan::Node& add(Vorlan& engine, uint64_t parent, uint64_t nid, party_t type, const std::string& name,
                  const std::string& ext = "", uint64_t length = 0, const std::string& place = "/data/box.avn") {
  Vorlan::Node& node = graft(engine, parent, nid, type, name, ext);
  node.length = length;
  node.dislocation = place;
  return node;
}

constexpr uint64_t MiB = 1048576;

class VorlanTreeTest : public ::testing::Test {
 protected:
  VorlanTreeTest() : engine(&kept.fmk, &kept.log) {}

  // root
  //   1 folder d
  //     2 file a.txt (10 bytes)
  //     3, 4, 5 file big.bin in three pieces (100, 100, 50 bytes)
  //     6 link l
  //     7 folder e
  //       8 file b (7 bytes)
  //   9 file top (3 bytes)
  void makeTree() {
    add(engine, 0, 1, party_t::FOLDER, "d");
    Vorlan::Node& a = add(engine, 1, 2, party_t::FILE, "a", "txt", 10);
    a.fid = 2;
    a.count = 1;
    a.size = 10;
    const uint64_t lengths[] = {100, 100, 50};
    for (uint64_t k = 0; k < 3; ++k) {
      Vorlan::Node& piece = add(engine, 1, 3 + k, party_t::FILE, "big", "bin", lengths[k]);
      piece.fid = 3;
      piece.num = static_cast<uint32_t>(k);
      piece.count = k == 0 ? 3 : 0;
      piece.size = 250;
      piece.offset = 100 * k;
    }
    add(engine, 1, 6, party_t::LINK, "l", "", 1);
    add(engine, 1, 7, party_t::FOLDER, "e");
    Vorlan::Node& b = add(engine, 7, 8, party_t::FILE, "b", "", 7);
    b.fid = 8;
    b.count = 1;
    Vorlan::Node& top = add(engine, 0, 9, party_t::FILE, "top", "", 3);
    top.fid = 9;
    top.count = 1;
  }

  static std::vector<uint64_t> nids(const std::vector<const Vorlan::Node*>& nodes) {
    std::vector<uint64_t> out;
    for (const Vorlan::Node* node : nodes) out.push_back(node->nid);
    return out;
  }

  KeptLog kept;
  Vorlan engine;
};

TEST_F(VorlanTreeTest, NodesOfFoldersPiecesLinksAndUnknownNids) {
  EXPECT_TRUE(engine.nodes(0).empty());
  makeTree();
  struct Case {
    uint64_t nid;
    std::vector<uint64_t> expected;
  };
  const Case cases[] = {
      {0, {1, 9}},
      {1, {2, 3, 4, 5, 6, 7}},
      {4, {4}},  // a later piece is itself, not its siblings
      {6, {6}},
      {8, {8}},
      {99, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(nids(engine.nodes(c.nid)), c.expected) << c.nid;
  add(engine, 0, 10, party_t::FOLDER, "empty");
  EXPECT_TRUE(engine.nodes(10).empty());
  EXPECT_TRUE(kept.take().empty());
}

TEST_F(VorlanTreeTest, PathsOfNodes) {
  makeTree();
  struct Case {
    uint64_t nid;
    std::string expected;
  };
  const Case cases[] = {
      {0, "/"}, {1, "/d"}, {2, "/d/a.txt"}, {4, "/d/big.bin"}, {8, "/d/e/b"}, {9, "/top"}, {99, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine.path(c.nid, true), c.expected) << c.nid;
    EXPECT_EQ(engine.path(c.nid, false), c.expected) << c.nid;
  }
  // An unknown node in the middle of the chain gives its children a path from "".
  Probe::tree(engine).move(8, 50);
  EXPECT_EQ(engine.path(8, true), "/b");
}

TEST_F(VorlanTreeTest, PathCacheIsFilledOnlyWithoutFull) {
  makeTree();
  EXPECT_EQ(engine.path(8, true), "/d/e/b");
  EXPECT_TRUE(Probe::tree(engine).cachedPaths().empty());

  EXPECT_EQ(engine.path(8, false), "/d/e/b");
  const std::map<uint64_t, std::string> filled{{1, "/d"}, {7, "/d/e"}, {8, "/d/e/b"}};
  EXPECT_EQ(Probe::tree(engine).cachedPaths(), filled);

  // The cache answers, also for the nodes below a cached folder, until full asks the tree.
  const_cast<Vorlan::Node*>(engine.node(7).second)->name = "renamed";
  EXPECT_EQ(engine.path(8, false), "/d/e/b");
  EXPECT_EQ(engine.path(8, true), "/d/renamed/b");
  EXPECT_EQ(Probe::tree(engine).cachedPaths().at(8), "/d/e/b");
  add(engine, 7, 10, party_t::FILE, "c");
  EXPECT_EQ(engine.path(10, false), "/d/e/c");  // from the cached parent
  EXPECT_EQ(engine.path(10, true), "/d/renamed/c");
}

TEST_F(VorlanTreeTest, WithoutFullANodeWithoutAPlaceAddsNothing) {
  add(engine, 0, 1, party_t::FOLDER, "holder", "", 0, "");
  add(engine, 1, 2, party_t::FILE, "a", "txt", 1);
  EXPECT_EQ(engine.path(1, false), "");
  EXPECT_EQ(engine.path(2, false), "/a.txt");
  EXPECT_EQ(engine.path(2, true), "/holder/a.txt");
  EXPECT_EQ(Probe::tree(engine).cachedPaths().count(1), 0u);  // an empty answer is not cached
}

TEST_F(VorlanTreeTest, SizesAndCountsOfSplitFiles) {
  EXPECT_EQ(engine.size(0), 0u);
  EXPECT_EQ(engine.count(0), 0u);
  makeTree();
  struct Case {
    uint64_t nid;
    uint64_t size;
    uint64_t count;
  };
  const Case cases[] = {
      {0, 10 + 250 + 7 + 3, 7},  // every piece counts once; the link adds no bytes
      {1, 10 + 250 + 7, 6},
      {2, 10, 1},
      {3, 100, 3},  // the first piece: its own bytes, all pieces counted
      {4, 100, 0},
      {5, 50, 0},
      {6, 1, 1},  // a link alone has its length
      {7, 7, 1},
      {99, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine.size(c.nid), c.size) << c.nid;
    EXPECT_EQ(engine.count(c.nid), c.count) << c.nid;
  }
}

TEST_F(VorlanTreeTest, ChunksOfFiles) {
  EXPECT_TRUE(engine.chunks(3).empty());
  makeTree();
  struct Case {
    uint64_t nid;
    std::set<uint64_t> expected;
  };
  const Case cases[] = {
      {0, {}}, {1, {}}, {6, {}}, {99, {}}, {2, {2}}, {3, {3, 4, 5}}, {4, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(engine.chunks(c.nid), c.expected) << c.nid;

  // The walk stops at the stored count: a stray sibling naming the file is not taken.
  Vorlan::Node& stray = add(engine, 1, 20, party_t::FILE, "big", "bin", 1);
  stray.fid = 3;
  EXPECT_EQ(engine.chunks(3), (std::set<uint64_t>{3, 4, 5}));
}

TEST_F(VorlanTreeTest, NodeGivesTheParentAndTheNode) {
  EXPECT_EQ(engine.node(1), (std::pair<uint64_t, const Vorlan::Node*>{0, nullptr}));
  makeTree();
  const auto [parent, node] = engine.node(8);
  EXPECT_EQ(parent, 7u);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->name, "b");
  EXPECT_EQ(engine.node(0).second, nullptr);
  EXPECT_EQ(engine.node(99).second, nullptr);
  graft(engine, 7, 20, party_t::FILE, "unindexed", "", false);  // in the tree, not yet in its indexes
  EXPECT_EQ(engine.node(20).second, nullptr);
}

TEST_F(VorlanTreeTest, SchemaListsTheSubtreeInPreOrder) {
  makeTree();
  std::multimap<uint64_t, const Vorlan::Node*> out;
  engine.schema(out, 0);
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  for (const auto& [parent, node] : out) pairs.emplace_back(parent, node->nid);
  const std::vector<std::pair<uint64_t, uint64_t>> expected{{0, 1}, {0, 9}, {1, 2}, {1, 3}, {1, 4},
                                                            {1, 5}, {1, 6}, {1, 7}, {7, 8}};
  EXPECT_EQ(pairs, expected);

  std::multimap<uint64_t, const Vorlan::Node*> below;
  engine.schema(below, 7);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below.begin()->second->nid, 8u);
  std::multimap<uint64_t, const Vorlan::Node*> none;
  engine.schema(none, 2);
  EXPECT_TRUE(none.empty());
}

TEST_F(VorlanTreeTest, SchemaOfADeepTreeNeedsNoDeepStack) {
  // A chain of folders deeper than any call stack would take if the walk recursed.
  constexpr uint64_t depth = 200000;
  for (uint64_t nid = 1; nid <= depth; ++nid) add(engine, nid - 1, nid, party_t::FOLDER, "f");
  std::multimap<uint64_t, const Vorlan::Node*> out;
  engine.schema(out, 0);
  EXPECT_EQ(out.size(), depth);
  EXPECT_EQ(engine.count(0), 0u);
  EXPECT_EQ(engine.size(0), 0u);
  EXPECT_TRUE(engine.isInFolder(depth, 1));
  EXPECT_EQ(engine.path(depth, true).size(), 2 * depth);
}

TEST_F(VorlanTreeTest, AncestorWalks) {
  makeTree();
  add(engine, 6, 30, party_t::FILE, "inside", "", 1);  // below the link
  add(engine, 30, 31, party_t::FILE, "deeper", "", 1);
  struct Case {
    uint64_t nid;
    uint64_t folder;
    bool inFolder;
  };
  const Case inFolder[] = {
      {8, 7, true}, {8, 1, true}, {8, 0, true}, {2, 7, false}, {0, 0, false}, {99, 0, false}, {1, 1, false},
  };
  for (const Case& c : inFolder) EXPECT_EQ(engine.isInFolder(c.nid, c.folder), c.inFolder) << c.nid << " in " << c.folder;

  EXPECT_TRUE(engine.isInLinkFolder(30));
  EXPECT_TRUE(engine.isInLinkFolder(31));
  EXPECT_FALSE(engine.isInLinkFolder(8));
  EXPECT_FALSE(engine.isInLinkFolder(0));

  // folder(): the nid itself while every ancestor is a folder; else the parent of the first
  // ancestor that is not one.
  EXPECT_EQ(engine.folder(0), 0u);
  EXPECT_EQ(engine.folder(8), 8u);
  EXPECT_EQ(engine.folder(30), 1u);
  EXPECT_EQ(engine.folder(31), 6u);
  EXPECT_EQ(engine.folder(99), 99u);
}

TEST_F(VorlanTreeTest, WalksOverAParentMapWithALoopEnd) {
  makeTree();
  Probe::tree(engine).move(1, 7);  // 7 -> 1 -> 7 -> ...
  EXPECT_FALSE(engine.isInFolder(8, 9));
  EXPECT_FALSE(engine.isInLinkFolder(8));
  EXPECT_EQ(engine.folder(8), 8u);
  EXPECT_EQ(engine.path(8, true), "");
  EXPECT_EQ(engine.path(8, false), "");
}

TEST_F(VorlanTreeTest, PartsOfTheThreeRegimes) {
  EXPECT_EQ(engine.parts(), 0u);
  add(engine, 0, 1, party_t::FILE, "a", "", 10);

  // Data already spread: the part files among the places count.
  add(engine, 0, 2, party_t::FILE, "b", "", 10, "/data/box_1.pvn");
  add(engine, 0, 3, party_t::FILE, "c", "", 10, "/data/box_2.pvn");
  add(engine, 0, 4, party_t::FILE, "d", "", 10, "/data/box_2.pvn");
  EXPECT_EQ(engine.parts(), 2u);

  struct Case {
    const char* frame;
    uint16_t threads;
    std::vector<uint64_t> lengths;
    uint64_t expected;
  };
  const Case cases[] = {
      {"1 Mb", 1, {MiB / 2, MiB / 2}, 1},  // not above the frame
      // One worker packs everything into the main file, whatever the frame.
      {"1 Mb", 1, {MiB, MiB, MiB}, 1},
      {"1 Mb", 1, {2 * MiB, 2 * MiB, 2 * MiB}, 1},
      // Workers, but not above 500 MiB: the main file alone too.
      {"1 Mb", 2, {MiB, MiB, MiB}, 1},
      // Two workers, 600 MiB: queues cut as packing shares them out (450 and 150 MiB), each
      // closing a part where its bytes reach the frame of 200 MiB.
      {"200 Mb", 2, {150 * MiB, 150 * MiB, 150 * MiB, 150 * MiB}, 3},
      {"200 Mb", 2, {300 * MiB, 300 * MiB}, 2},
      // Above 500 MiB but not above the frame: no part file.
      {"1 Gb", 2, {300 * MiB, 300 * MiB}, 1},
  };
  for (const Case& c : cases) {
    Vorlan fresh(&kept.fmk, &kept.log);
    fresh.frameSize(c.frame);
    fresh.threads(c.threads);
    for (size_t k = 0; k < c.lengths.size(); ++k) {
      add(fresh, 0, k + 1, party_t::FILE, "f" + std::to_string(k), "", c.lengths[k]);
    }
    EXPECT_EQ(fresh.parts(), c.expected) << c.frame << " " << c.threads << " threads, " << c.lengths.size() << " nodes";
  }

  Vorlan unindexed(&kept.fmk, &kept.log);
  add(unindexed, 0, 1, party_t::FILE, "a", "", 10);
  Probe::tree(unindexed).dropIndexes();
  EXPECT_EQ(unindexed.parts(), 1u);
  EXPECT_TRUE(kept.take().empty());
}


// ---- container files on disk ----

class VorlanFileTest : public VorlanTreeTest {
 protected:
  // A container of one file, with an author record, written by the builder.
  std::string craft(const std::string& file, const std::string& password = "") {
    ContainerBuilder crafted(&kept.fmk, &kept.log);
    crafted.file(0, 1, "a", "txt", "hello");
    crafted.info.author = "Ada";
    crafted.info.description = "notes";
    if (!password.empty()) {
      crafted.password = password;
      crafted.cipher = Hash::cipher_t::AES256;
    }
    const std::string path = scratch.path(file);
    EXPECT_TRUE(crafted.write(path));
    kept.take();
    return path;
  }

  ScratchDir scratch;
};

TEST_F(VorlanFileTest, AuthorReadsTheRecordOfTheNamedFile) {
  const std::string path = craft("box.avn");
  const Ovik::Info info = engine.author(path);
  EXPECT_EQ(info.author, "Ada");
  EXPECT_EQ(info.description, "notes");
  EXPECT_TRUE(kept.take().empty());
  EXPECT_EQ(engine.author("").author, "Ada");  // the record the part file holds now
  EXPECT_EQ(engine.version(), "2.0.0");
}

TEST_F(VorlanFileTest, AuthorOfAFileThatIsNoContainerIsReported) {
  writeText(scratch.path("plain.avn"), "not a container at all");
  const std::string missing = scratch.path("missing.avn");
  for (const std::string& path : {scratch.path("plain.avn"), missing}) {
    Vorlan fresh(&kept.fmk, &kept.log);
    EXPECT_TRUE(fresh.author(path).author.empty()) << path;
    const std::vector<Report> reports = kept.take();
    ASSERT_FALSE(reports.empty()) << path;
    EXPECT_EQ(reports.back(),
              (Report{flag_t::ERROR, "Binary container at \"" + path + "\" is damaged or is not a container"}));
  }
  // A record read before is not taken for the record of a file that cannot be read.
  const std::string good = craft("box.avn");
  EXPECT_EQ(engine.author(good).author, "Ada");
  EXPECT_TRUE(engine.author(missing).author.empty());
  kept.take();
}

TEST_F(VorlanFileTest, EncryptReadsTheFlagOfContainersOnly) {
  const std::string plain = craft("plain.avn");
  const std::string secret = craft("SECRET.AVN", "pass");
  EXPECT_EQ(engine.encrypt(plain), std::optional<bool>(false));
  EXPECT_EQ(engine.encrypt(secret), std::optional<bool>(true));
  EXPECT_TRUE(kept.take().empty());

  EXPECT_EQ(engine.encrypt(""), std::nullopt);
  EXPECT_TRUE(kept.take().empty());
  writeText(scratch.path("box.zip"), "x");
  EXPECT_EQ(engine.encrypt(scratch.path("box.zip")), std::nullopt);
  EXPECT_EQ(kept.take(),
            (std::vector<Report>{{flag_t::ERROR, "File \"" + scratch.path("box.zip") + "\" is not a binary container"}}));
}

TEST_F(VorlanFileTest, SegmentationIsTheStoredFlag) {
  EXPECT_FALSE(engine.segmentation());
  Probe::exif(engine).set<bool>(vorlan_format::key::segmentation, false);
  EXPECT_FALSE(engine.segmentation());
  Probe::exif(engine).set<bool>(vorlan_format::key::segmentation, true);
  EXPECT_TRUE(engine.segmentation());
}

}  // namespace
}  // namespace brivok
