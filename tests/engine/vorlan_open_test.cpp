// Opening containers crafted record by record: what a sound container loads, a table of damaged
// records (each loads what stands and is reported, and nothing hangs), segmented containers with
// their part files, encrypted records read in part, the stored search catalog, and what opening
// leaves in the engine.

#include "engine/vorlan.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/callbacks.hpp"
#include "engine/container_builder.hpp"
#include "support/all.hpp"
#include "vorlan_support.hpp"

namespace brivok {

namespace {

using namespace brivok::testing;
using party_t = Vorlan::party_t;
using flag_t = Log::flag_t;
using Probe = VorlanProbe;
using Placed = std::map<uint64_t, uint64_t>;

// Small frames and thread splits, so that a small tree packs segmented the way a large one does.
void segmentSmall(Vorlan& engine, uint64_t frame) {
  // Sets the frame and the thread split to the same byte count, so a few hundred bytes already cut
  // files into pieces.
  Probe::frame(engine, frame);
  Probe::split(engine, frame);
}

// Members are built in declaration order, so kept exists before engine receives pointers to its
// fmk and log.
class VorlanOpenTest : public ::testing::Test {
 protected:
  VorlanOpenTest() : engine(&kept.fmk, &kept.log) {}

  // root: 1 folder docs { 2 file a.txt }, 3 file b
  ContainerBuilder sound() {
    // Three nodes: folder 1 and file 3 under the root, file 2 inside folder 1. The damage cases
    // below name these nids and their positions 0, 1 and 2.
    ContainerBuilder crafted(&kept.fmk, &kept.log);
    crafted.folder(0, 1, "docs");
    crafted.file(1, 2, "a", "txt", "alpha");
    crafted.file(0, 3, "b", "", "beta");
    return crafted;
  }

  // Any report raised while writing fails the test, and the log is drained, so the checks after
  // opening see only what opening reported.
  std::string write(const ContainerBuilder& crafted, const std::string& name = "box.avn") {
    const std::string path = scratch.path(name);
    const bool written = crafted.write(path);
    for (const Report& report : kept.take()) ADD_FAILURE() << "while writing: " << report.text;
    EXPECT_TRUE(written);
    return path;
  }

  // Drains the whole log and keeps only warning texts, in the order they were logged; reports with
  // other flags are dropped.
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const Report& report : kept.take()) {
      if (report.flag == flag_t::WARNING) out.push_back(report.text);
    }
    return out;
  }

  ScratchDir scratch;
  KeptLog kept;
  Vorlan engine;
};

TEST_F(VorlanOpenTest, ASoundContainerLoadsEveryNode) {
  const std::string path = write(sound());
  std::vector<std::string> announced;
  engine.handlers().set<handler::nodes_t>(handler::nodes, [&](const std::string& text) { announced.push_back(text); });
  std::vector<uint8_t> percents;
  engine.handlers().set<handler::progress_t>(handler::progress,
                                             [&](uint8_t percent, const std::string&) { percents.push_back(percent); });
  // Both filter sets are seeded before opening; the check on their combined size afterwards shows
  // that opening leaves them empty.
  Probe::black(engine).insert("gz");
  Probe::white(engine).insert("gz");

  ASSERT_TRUE(engine.vorlan(path));
  EXPECT_TRUE(kept.take().empty());
  EXPECT_EQ(placed(engine), (Placed{{1, 0}, {2, 1}, {3, 0}}));
  EXPECT_EQ(Probe::tree(engine).parents(), (Placed{{1, 0}, {2, 1}, {3, 0}}));
  EXPECT_EQ(Probe::tree(engine).index().size(), 3u);
  EXPECT_TRUE(engine.complete());
  EXPECT_EQ(engine.name(), "box");
  // The last nid is the highest nid loaded, 3, because the container's stored value is no higher.
  EXPECT_EQ(Probe::lastNid(engine), 3u);
  EXPECT_EQ(Probe::black(engine).size() + Probe::white(engine).size(), 0u);

  const Vorlan::Node* a = held(engine, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, "a");
  EXPECT_EQ(a->extension, "txt");
  EXPECT_EQ(a->length, 5u);
  EXPECT_EQ(a->mode, 0644u);
  EXPECT_EQ(a->source, Vorlan::source_t::MAIN);
  EXPECT_TRUE(a->src.empty());
  // A node read from the main file points its dislocation at the container's own path, and src
  // stays empty.
  EXPECT_EQ(a->dislocation, path);
  EXPECT_NE(engine.checkNode("a", "txt", 1, party_t::FILE), nullptr);

  // Names only, never paths; a step of progress per node.
  EXPECT_EQ(announced, (std::vector<std::string>{"docs", "a.txt", "b"}));
  // done counts one per loaded node, 3 here, and the progress handler's last share is 100.
  EXPECT_EQ(Probe::done(engine), 3u);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);

  // Passing true gives the path from the root with a leading slash; data(2) reads the 5 stored
  // bytes of a.txt.
  EXPECT_EQ(engine.path(2, true), "/docs/a.txt");
  EXPECT_EQ(std::string(engine.data(2).data(), 5), "alpha");
  EXPECT_EQ(engine.search("a.txt", 0, false, true).size(), 1u);
}

TEST_F(VorlanOpenTest, DamagedRecordsLoadWhatStands) {
  // Positions count records from 0 in stored order, so nid 2 of the sound container sits at
  // position 1.
  const auto skipped = [](uint64_t nid, uint64_t position, const std::string& reason) {
    return "Node " + std::to_string(nid) + " at position " + std::to_string(position) + " is skipped: " + reason;
  };
  const auto leftOut = [](uint64_t nid) {
    return "Node " + std::to_string(nid) + " is left out: its parents do not lead to the root through folders";
  };
  struct Case {
    const char* what;
    std::function<void(ContainerBuilder&)> bend;
    Placed loaded;
    std::vector<std::string> warned;
  };
  // Each case bends the sound container and lists the nid-to-parent map that should survive and
  // the warnings expected, in order. For example, a folder named ".." at position 0 drops docs,
  // and a.txt is then left out because its parent is gone.
  const Case cases[] = {
      {"a gap in the positions", [](ContainerBuilder& c) { c.gap(); c.file(0, 4, "c", "", "x"); },
       {{1, 0}, {2, 1}, {3, 0}, {4, 0}}, {}},
      {"a head naming nid 0", [](ContainerBuilder& c) { c.at(2).head.nid = 0; }, {{1, 0}, {3, 0}},
       {skipped(2, 1, "its head names node 0, the root")}},
      {"a head other than its index record", [](ContainerBuilder& c) { c.at(2).head.nid = 50; }, {{1, 0}, {3, 0}},
       {skipped(2, 1, "its head names another node")}},
      {"a missing head", [](ContainerBuilder& c) { c.at(2).writeHead = false; }, {{1, 0}, {3, 0}},
       {skipped(2, 1, "its head record is missing or damaged")}},
      {"a head equal to its parent", [](ContainerBuilder& c) { c.folder(4, 4, "self"); },
       {{1, 0}, {2, 1}, {3, 0}}, {skipped(4, 3, "it names itself as its parent")}},
      {"a cycle of folders",
       [](ContainerBuilder& c) {
         c.folder(6, 5, "x");
         c.folder(5, 6, "y");
         c.file(5, 7, "z", "", "z");
       },
       {{1, 0}, {2, 1}, {3, 0}}, {leftOut(6), leftOut(7), leftOut(5)}},
      {"a repeated nid under another parent", [](ContainerBuilder& c) { c.file(0, 2, "again", "", "x"); },
       {{1, 0}, {2, 1}, {3, 0}}, {skipped(2, 3, "its node id is already taken")}},
      {"a repeated position", [](ContainerBuilder& c) { c.nodes.push_back(c.at(2)); },
       {{1, 0}, {2, 1}, {3, 0}}, {skipped(2, 3, "its node id is already taken")}},
      {"a node below a file", [](ContainerBuilder& c) { c.file(3, 8, "under", "", "x"); },
       {{1, 0}, {2, 1}, {3, 0}}, {leftOut(8)}},
      {"a node below a missing folder",
       [](ContainerBuilder& c) {
         c.folder(77, 9, "lost");
         c.file(9, 10, "f", "", "x");
       },
       {{1, 0}, {2, 1}, {3, 0}}, {leftOut(10), leftOut(9)}},
      {"a name that is a path", [](ContainerBuilder& c) { c.at(3).name = "../escape"; }, {{1, 0}, {2, 1}},
       {skipped(3, 2, "its name cannot name a file")}},
      {"a name that is the parent directory", [](ContainerBuilder& c) { c.at(1).name = ".."; }, {{3, 0}},
       {skipped(1, 0, "its name cannot name a file"), leftOut(2)}},
      {"an index record of another width",
       [](ContainerBuilder& c) { c.edit = [](Exif& record) { record.set(vorlan_format::indexKey(2), "abc"); }; },
       {{1, 0}, {2, 1}}, {"Node record at position 2 is damaged and is skipped"}},
      // Records are looked up in key order, a kind at a time; they are still reported by position.
      {"damage at several positions",
       [](ContainerBuilder& c) {
         c.at(3).writeHead = false;
         c.at(1).name = "a/b";
         c.edit = [](Exif& record) { record.set(vorlan_format::indexKey(1), "abc"); };
       },
       {},
       {skipped(1, 0, "its name cannot name a file"), "Node record at position 1 is damaged and is skipped",
        skipped(3, 2, "its head record is missing or damaged")}},
      // Bounded by the record's 14 entries, the walk ends at once.
      {"a huge count", [](ContainerBuilder& c) { c.count = 1ULL << 62; }, {{1, 0}, {2, 1}, {3, 0}},
       {"Container counts 4611686018427387904 nodes but its record holds 14 entries"}},
      {"the largest count", [](ContainerBuilder& c) { c.count = std::numeric_limits<uint64_t>::max(); }, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerBuilder crafted = sound();
    c.bend(crafted);
    const std::string path = write(crafted);
    // In a child with a time limit: a walk that spins fails here instead of holding up the run.
    const int code = exitCodeOfChild([&] {
      Vorlan child(&kept.fmk, &kept.log);
      return child.vorlan(path) ? 0 : 1;
    });
    ASSERT_EQ(code, 0);
    kept.take();
    // A fresh engine opens the same file in this process, so its tree and warnings can be
    // inspected.
    Vorlan fresh(&kept.fmk, &kept.log);
    ASSERT_TRUE(fresh.vorlan(path));
    EXPECT_EQ(placed(fresh), c.loaded);
    EXPECT_EQ(warnings(), c.warned);
    // Whatever stands, the indexes describe it and every walk reaches the root.
    EXPECT_EQ(Probe::tree(fresh).parents(), c.loaded);
    // Every surviving node must reach nid 0 through folders, and the tree's parent index must
    // match what was loaded.
    for (const auto& [nid, parent] : c.loaded) EXPECT_TRUE(fresh.isInFolder(nid, 0)) << nid;
    EXPECT_TRUE(fresh.complete());
  }
}

// The last nid is the larger of the stored idw and every nid any record names. That includes nids
// that were skipped, like 90, or dropped, like 80, so a new node can never reuse one of them.
TEST_F(VorlanOpenTest, NewNidsFollowEveryNidTheRecordsName) {
  struct Case {
    const char* what;
    std::function<void(ContainerBuilder&)> bend;
    uint64_t last;
  };
  const Case cases[] = {
      {"as stored", [](ContainerBuilder& c) { c.idw = 40; }, 40},
      {"a stored value below the nids", [](ContainerBuilder& c) { c.idw = 1; }, 3},
      {"none stored", [](ContainerBuilder& c) { c.edit = [](Exif& r) { r.del(vorlan_format::key::idw); }; }, 3},
      {"a skipped record", [](ContainerBuilder& c) { c.idw = 3; c.at(2).head.nid = 90; }, 90},
      {"a dropped node", [](ContainerBuilder& c) { c.idw = 3; c.file(70, 80, "lost", "", "x"); }, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerBuilder crafted = sound();
    c.bend(crafted);
    Vorlan fresh(&kept.fmk, &kept.log);
    ASSERT_TRUE(fresh.vorlan(write(crafted)));
    EXPECT_EQ(Probe::lastNid(fresh), c.last);
    kept.take();
  }
}

// An empty path fails without any report. A file with another extension, or a directory with the
// container extension, fails with one error naming the path, and no name is taken from either.
TEST_F(VorlanOpenTest, OnlyContainerNamesAreOpened) {
  EXPECT_FALSE(engine.vorlan(""));
  EXPECT_TRUE(kept.take().empty());
  writeText(scratch.path("box.zip"), "x");
  makeDirectory(scratch.path("dir.avn"));
  for (const std::string& path : {scratch.path("box.zip"), scratch.path("dir.avn")}) {
    EXPECT_FALSE(engine.vorlan(path));
    EXPECT_EQ(kept.take(), (std::vector<Report>{{flag_t::ERROR, "File \"" + path + "\" is not a binary container"}}));
  }
  EXPECT_TRUE(engine.name().empty());
}

// A missing file still returns true; it logs one error and loads nothing, and complete stays true
// because nothing could be lost.
TEST_F(VorlanOpenTest, FilesThatCannotBeReadLoadNothing) {
  const std::string missing = scratch.path("missing.avn");
  ASSERT_TRUE(engine.vorlan(missing));
  EXPECT_EQ(kept.take(), (std::vector<Report>{{flag_t::ERROR, "Container file \"" + missing + "\" is not found"}}));
  EXPECT_TRUE(placed(engine).empty());
  EXPECT_TRUE(engine.complete());  // nothing there, so nothing to lose

  // A relative name of a missing container is missing too, not a foreign file.
  char* const before = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(missing.substr(0, missing.rfind('/')).c_str()), 0);
  Vorlan relative(&kept.fmk, &kept.log);
  const bool opened = relative.vorlan("missing.avn");
  ASSERT_EQ(::chdir(before), 0);
  std::free(before);
  EXPECT_TRUE(opened);
  EXPECT_EQ(kept.take(), (std::vector<Report>{{flag_t::ERROR, "Container file \"" + missing + "\" is not found"}}));

  // A file with the right extension but no container inside opens with reports, loads nothing, and
  // leaves complete false.
  writeText(scratch.path("plain.avn"), "this is no container");
  Vorlan other(&kept.fmk, &kept.log);
  ASSERT_TRUE(other.vorlan(scratch.path("plain.avn")));
  EXPECT_FALSE(kept.take().empty());
  EXPECT_TRUE(placed(other).empty());
  EXPECT_FALSE(other.complete());
}

// With the matching password all three nodes load silently. With an empty or wrong password,
// opening still returns true but reports, loads nothing and clears complete.
TEST_F(VorlanOpenTest, ARecordReadInPartIsMarked) {
  ContainerBuilder crafted = sound();
  crafted.password = "secret";
  crafted.salt = "saltsalt";
  crafted.cipher = Hash::cipher_t::AES256;
  const std::string path = write(crafted);

  engine.crypto("secret", "saltsalt", Hash::cipher_t::AES256);
  ASSERT_TRUE(engine.vorlan(path));
  EXPECT_TRUE(engine.complete());
  EXPECT_EQ(placed(engine).size(), 3u);
  EXPECT_TRUE(kept.take().empty());

  struct Case {
    const char* what;
    std::string password;
  };
  const Case cases[] = {{"no password", ""}, {"a wrong password", "guess"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vorlan locked(&kept.fmk, &kept.log);
    locked.crypto(c.password, "saltsalt", Hash::cipher_t::AES256);
    ASSERT_TRUE(locked.vorlan(path));
    EXPECT_FALSE(locked.complete());
    EXPECT_TRUE(placed(locked).empty());
    EXPECT_FALSE(kept.take().empty());
  }
}

TEST_F(VorlanOpenTest, SegmentedContainersFindTheirPartFilesInAnyCase) {
  ContainerBuilder crafted(&kept.fmk, &kept.log);
  crafted.segmentation = true;
  // Part files are found as <name>_<part>.pvn beside the main file, keeping the main name's case.
  // The name is formed even for part 0, which gives Box_0.pvn.
  crafted.folder(0, 1, "docs").head.part = 0;  // part files count from 1, yet the name is formed
  for (uint32_t n = 1; n <= 2; ++n) {
    ContainerBuilder::Entry& entry = crafted.file(1, 1 + n, "f" + std::to_string(n), "txt", "data of part " + std::to_string(n));
    entry.head.source = Vorlan::source_t::PART;
    entry.head.part = n;
  }
  const std::string path = write(crafted, "Box.AVN");
  ASSERT_TRUE(engine.vorlan(path));
  EXPECT_TRUE(kept.take().empty());
  EXPECT_EQ(engine.name(), "Box");
  EXPECT_EQ(held(engine, 1)->dislocation, scratch.path("Box_0.pvn"));
  EXPECT_EQ(held(engine, 2)->dislocation, scratch.path("Box_1.pvn"));
  EXPECT_EQ(held(engine, 3)->dislocation, scratch.path("Box_2.pvn"));
  // The 14 bytes of node 3 are read from Box_2.pvn, the part file its head names.
  EXPECT_EQ(std::string(engine.data(3).data(), 14), "data of part 2");
  EXPECT_TRUE(engine.segmentation());
}

TEST_F(VorlanOpenTest, TheStoredCatalogIsUsedWhenItDescribesTheTree) {
  ContainerBuilder crafted = sound();
  // A catalog built from the same tree is accepted as it is: no reports, and an empty name index
  // because none was stored.
  crafted.hnsw = crafted.catalog();
  ASSERT_TRUE(engine.vorlan(write(crafted)));
  EXPECT_TRUE(kept.take().empty());
  EXPECT_EQ(Probe::tree(engine).parents(), (Placed{{1, 0}, {2, 1}, {3, 0}}));
  EXPECT_TRUE(Probe::hnsw(engine).empty());  // the catalog held no name index

  // A catalog that places a node elsewhere than its records is refused, and the tree indexed anew.
  ContainerBuilder bent = sound();
  vorlan_format::Catalog wrong;
  // This catalog puts nid 2 under nid 3, which its records place under nid 1. It is refused with a
  // single error; parents are rebuilt from the records and the name index is built anew, so the
  // search still finds a.txt.
  wrong.indexes = {{1, 0}, {2, 3}, {3, 0}};
  bent.hnsw = vorlan_format::encode(wrong);
  Vorlan other(&kept.fmk, &kept.log);
  ASSERT_TRUE(other.vorlan(write(bent, "bent.avn")));
  const std::vector<Report> reports = kept.take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (Report{flag_t::ERROR, "Index data is broken"}));
  EXPECT_EQ(Probe::tree(other).parents(), (Placed{{1, 0}, {2, 1}, {3, 0}}));
  EXPECT_FALSE(Probe::hnsw(other).empty());
  EXPECT_EQ(other.search("a.txt", 0, false, true).size(), 1u);
}

// A second opening adds to the nodes already held instead of replacing them. The clashing nid 3 is
// skipped with one warning, nid 10 joins, the last nid rises to 10, and the engine's name becomes
// the second container's.
TEST_F(VorlanOpenTest, OpeningAddsToWhatTheEngineHolds) {
  ASSERT_TRUE(engine.vorlan(write(sound())));
  ContainerBuilder second(&kept.fmk, &kept.log);
  second.folder(0, 10, "more");
  second.file(10, 3, "clash", "", "x");  // nid 3 is taken already
  second.idw = 10;
  ASSERT_TRUE(engine.vorlan(write(second, "second.avn")));
  EXPECT_EQ(placed(engine), (Placed{{1, 0}, {2, 1}, {3, 0}, {10, 0}}));
  EXPECT_EQ(warnings().size(), 1u);
  EXPECT_EQ(Probe::lastNid(engine), 10u);
  EXPECT_EQ(engine.name(), "second");
  EXPECT_EQ(Probe::tree(engine).parents(), placed(engine));
}


// ---- containers packed by the engine ----

class VorlanRoundTripTest : public VorlanOpenTest {
 protected:
  // src: docs/a.txt, docs/l -> a.txt, b.bin; the root holds what src holds
  void makeSource() {
    // The root holds docs and b.bin; docs holds a.txt and a relative link l pointing to a.txt.
    makeDirectory(scratch.path("src"));
    makeDirectory(scratch.path("src/docs"));
    writeText(scratch.path("src/docs/a.txt"), "the first file");
    writeText(scratch.path("src/b.bin"), std::string(300, 'b'));
    makeLink("a.txt", scratch.path("src/docs/l"));
  }

  // path -> (type, data or link target nid's path)
  std::map<std::string, std::pair<party_t, std::string>> listing(Vorlan& of) {
    std::map<std::string, std::pair<party_t, std::string>> out;
    for (const auto& [nid, parent] : placed(of)) {
      const Vorlan::Node* node = held(of, nid);
      std::string content;
      if (node->type == party_t::FILE && node->num == 0) {
        const std::vector<char> bytes = of.data(nid);
        content.assign(bytes.begin(), bytes.end());
      } else if (node->type == party_t::LINK) {
        content = of.path(of.symlink(nid), true);
      }
      out[of.path(nid, true) + "#" + std::to_string(node->num)] = {node->type, content};
    }
    return out;
  }
};

// Four nodes come back, namely docs, a.txt, l and b.bin, with the same last nid the packer had,
// and the search finds a.txt.
TEST_F(VorlanRoundTripTest, APackedTreeOpensAsItWasPacked) {
  makeSource();
  Vorlan packer(&kept.fmk, &kept.log);
  ASSERT_TRUE(packer.src(scratch.path("src"), 0));
  packer.destination(scratch.path("out"), "box");
  ASSERT_TRUE(packer.vor());
  kept.take();

  ASSERT_TRUE(engine.vorlan(scratch.path("out/box.avn")));
  EXPECT_TRUE(kept.take().empty());  // the stored catalog is taken as it is
  EXPECT_TRUE(engine.complete());
  EXPECT_EQ(Probe::lastNid(engine), Probe::lastNid(packer));
  EXPECT_EQ(Probe::tree(engine).parents(), placed(engine));
  const auto opened = listing(engine);
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened.at("/docs/a.txt#0"), (std::pair<party_t, std::string>{party_t::FILE, "the first file"}));
  EXPECT_EQ(opened.at("/docs/l#0"), (std::pair<party_t, std::string>{party_t::LINK, "/docs/a.txt"}));
  EXPECT_EQ(opened.at("/b.bin#0").second, std::string(300, 'b'));
  EXPECT_EQ(engine.search("a.txt", 0, false, true).size(), 1u);
}

TEST_F(VorlanRoundTripTest, ASegmentedPackOpensWithItsPartFiles) {
  makeSource();
  writeText(scratch.path("src/c.bin"), std::string(300, 'c'));
  Vorlan packer(&kept.fmk, &kept.log);
  packer.threads(2);
  // With two threads and 200-byte frames, the 300-byte files are cut into pieces spread over part
  // files, so Box_1.pvn must exist.
  segmentSmall(packer, 200);
  ASSERT_TRUE(packer.src(scratch.path("src"), 0));
  packer.destination(scratch.path("out"), "Box");
  ASSERT_TRUE(packer.vor());
  kept.take();
  ASSERT_TRUE(present(scratch.path("out/Box_1.pvn")));

  // The main file renamed in capitals still finds its part files.
  ASSERT_EQ(::rename(scratch.path("out/Box.avn").c_str(), scratch.path("out/Box.AVN").c_str()), 0);
  ASSERT_TRUE(engine.vorlan(scratch.path("out/Box.AVN")));
  EXPECT_TRUE(kept.take().empty());
  EXPECT_TRUE(engine.segmentation());
  // The reference engine walks the source with the same 200-byte frames, so its nodes are split
  // exactly like the packed ones and the two listings can be compared key by key.
  Vorlan reference(&kept.fmk, &kept.log);
  segmentSmall(reference, 200);  // cut into the same pieces
  ASSERT_TRUE(reference.src(scratch.path("src"), 0));
  kept.take();
  const auto opened = listing(engine);
  const auto source = listing(reference);
  EXPECT_EQ(opened, source);
  EXPECT_TRUE(kept.take().empty());
  EXPECT_GE(engine.parts(), 2u);
}

}  // namespace
}  // namespace brivok
