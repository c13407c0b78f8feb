// Packing: the decision table (threads, segmentation, part numbering), what becomes of the old
// container's files, link records, files that cannot be read, the lost-worker case of two shared
// workers, and every node read back through the part files (each method, each cipher). Frames
// and the thread split are made small through the probe, so the tables run on kilobytes.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/callbacks.hpp"
#include "engine/symlink.hpp"
#include "engine/vorlan.hpp"
#include "lib/cityhash.hpp"
#include "vorlan_support.hpp"

namespace brivok {
namespace {

using namespace brivok::testing;
using party_t = Vorlan::party_t;
using source_t = Vorlan::source_t;
using flag_t = Log::flag_t;

// File sizes, frames and splits below are written in these units, so 100 * KiB is 102400 bytes.
constexpr uint64_t KiB = 1024;

// Each test gets a scratch folder with src and out already made, one engine tied to the kept log,
// and a map of what every file written through file() holds. The helpers then pack into out and
// check the result against that map.
class VorlanPackTest : public ::testing::Test {
 protected:
  // The initializer takes kept, which is declared before engine and so already built. Making src
  // and out here means a test can write files and pack without making either folder itself.
  VorlanPackTest() : engine(&kept.fmk, &kept.log) {
    makeDirectory(at("src"));
    makeDirectory(at("out"));
  }

  // Every path the tests use is resolved inside the scratch folder, so runs never touch the real
  // tree.
  std::string at(const std::string& name) const { return dir.path(name); }
  std::string out(const std::string& leaf) const { return dir.path("out/" + leaf); }
  // A file of the source tree with its own bytes; remembered for checking them back.
  void file(const std::string& name, size_t size) {
    // The seed is the number of files remembered so far plus one, so the first file gets seed 1
    // and the second gets seed 2. That way no two files made here share bytes.
    const std::string content = sample(size, static_cast<unsigned>(files.size() + 1));
    writeText(at("src/" + name), content);
    // Keyed by the path below src, such as "sub/c.txt". expectStored() and expected() compare
    // against exactly these entries.
    files[name] = content;
  }
  // The destination is set just before vor(), so callers run src() first, as the tool does. With
  // the default name the container is out/box.avn.
  bool pack(Vorlan& packer, const std::string& name = "box") {
    packer.destination(at("out"), name);
    return packer.vor();
  }
  // Entries of the destination directory, sorted.
  std::vector<std::string> outEntries() const {
    std::vector<std::string> names;
    // directory_iterator yields entries in no fixed order, so the sort that follows is what lets
    // tests compare these lists with ==.
    for (const auto& entry : std::filesystem::directory_iterator(at("out"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every remembered file is stored whole, under its name, in the container at out/box.avn.
  void expectStored(const std::string& password = "", Hash::cipher_t cipher = Hash::cipher_t::NONE) {
    // The password and cipher default to an unsealed container. A sealed one has to be opened with
    // the same pair it was packed with.
    const StoredRecord stored(kept, out("box.avn"), password, cipher);
    ASSERT_TRUE(stored.complete);
    // No gaps means the record accounts for every byte range it describes.
    EXPECT_TRUE(stored.gaps.empty());
    for (const auto& [name, content] : files) {
      SCOPED_TRACE(name);
      // The stored node is looked up by the leaf's base name and extension as splitName separates
      // them. "sub/c.txt" is therefore looked up through "c.txt" alone.
      const auto [base, ext] = vorlan_rules::splitName(name.substr(name.rfind('/') + 1));
      const StoredNode* node = stored.byName(base, ext);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->head.size, content.size());
      // This passes only where the source files were written with mode 0644.
      EXPECT_EQ(node->head.mode, 0644U);
      // The bytes are read back through the part or main files under out, starting from the node's
      // fid. The password and cipher are passed along so sealed data decodes.
      EXPECT_EQ(storedFile(kept, stored, at("out"), "box", node->head.fid, password, cipher), content);
    }
  }
  // A file's content as the comparisons show it: its size and CityHash64.
  static std::string digest(const std::string& content) {
    // A mismatch then prints, for example, "3000 bytes #<hash>" rather than the file's whole
    // content.
    return std::to_string(content.size()) + " bytes #" + std::to_string(lib::CityHash64(content));
  }
  // The container at out/box.avn opened by a fresh engine: every file read back whole through
  // its pieces, with its mode, and every link's stored target, by container path.
  std::map<std::string, std::string> reopened(const std::string& password = "",
                                              Hash::cipher_t cipher = Hash::cipher_t::NONE) {
    // A fresh engine is used so that nothing the packer still holds in memory can stand in for
    // what was written.
    Vorlan reader(&kept.fmk, &kept.log);
    reader.crypto(password, "", cipher);
    std::map<std::string, std::string> found;
    // An empty map is the answer when the container will not open or its record is incomplete.
    // RoundTripsThroughReopening relies on this for a wrong password.
    if (!reader.vorlan(out("box.avn")) || !reader.complete()) return found;
    for (const auto& [parent, children] : VorlanProbe::tree(reader).folders()) {
      for (const auto& [nid, node] : children) {
        // Only a file's first node, the one with num 0, is reported; the loop below reads the
        // file's later pieces through it. Folders carry no content and are skipped.
        if (node.type == party_t::FOLDER || node.num != 0) continue;
        std::string text;
        if (node.type == party_t::LINK) {
          // A link's data is its stored target, shown as "-> target" to match expected().
          const std::vector<char> target = reader.data(nid);
          text = "-> " + std::string(target.begin(), target.end());
        } else {
          // A file in count pieces takes consecutive nids from its own, so count 3 at nid 10 reads
          // 10, 11 and 12. The max with 1 still reads once when count is 0.
          for (uint64_t piece = nid; piece < nid + std::max<uint32_t>(node.count, 1); ++piece) {
            // For a zero-length file nothing is read, and digest("") then matches the empty
            // content remembered for it.
            if (node.length == 0) break;
            const std::vector<char> bytes = reader.data(piece);
            text.append(bytes.begin(), bytes.end());
          }
          text = digest(text);
          // The mode is added only when it differs from 0644. expected() never adds one, so any
          // other mode shows up as a mismatch.
          if (node.mode != 0644) text += " (mode " + std::to_string(node.mode) + ")";
        }
        // The first character of the path is dropped so that keys look like "sub/c.txt", matching
        // the names file() remembers.
        found[reader.path(nid, true).substr(1)] = text;
      }
    }
    return found;
  }
  // What reopened() must find: the remembered files and the given links.
  std::map<std::string, std::string> expected(const std::map<std::string, std::string>& links = {}) const {
    std::map<std::string, std::string> all;
    for (const auto& [name, content] : files) all[name] = digest(content);
    // Links are written in the same "-> target" form that reopened() produces.
    for (const auto& [name, target] : links) all[name] = "-> " + target;
    return all;
  }
  std::vector<Report> problems() {
    // take() drains the log, so each call sees only the reports made since the previous take.
    // Reports other than warnings and errors are dropped.
    std::vector<Report> found;
    for (const Report& report : kept.take()) {
      if (report.flag == flag_t::WARNING || report.flag == flag_t::ERROR) found.push_back(report);
    }
    return found;
  }

  // Members are built in declaration order, so the scratch folder and the log exist before engine
  // is constructed.
  ScratchDir dir;
  KeptLog kept;
  Vorlan engine;
  std::map<std::string, std::string> files;  // name in src -> content
};

// ---- deciding on threads and segmentation ----

TEST_F(VorlanPackTest, DecisionTable) {
  // Each row fixes the thread count, frame size and input sizes, and lists what the record, the
  // node heads and the out folder must then show.
  struct Case {
    const char* what;
    uint16_t threads;
    uint64_t frame;
    std::vector<uint64_t> sizes;  // files, in KiB
    bool segmentation;            // stored
    source_t source;
    std::set<uint32_t> parts;     // the part numbers the heads carry
    bool partFiles;               // the parts are files of their own
  };
  // The split is the same 100 KiB in every row, so the rows differ only in threads, frame and
  // input.
  const uint64_t split = 100 * KiB;
  // Reading the rows: in "two threads, segmented", 4 x 75 KiB = 300 KiB with a 256 KiB frame and a
  // 100 KiB split gives parts 1 and 2 as files of their own. In "more than a frame, less than a
  // split", 90 KiB is above the 64 KiB frame but below the split, so the record says segmented
  // while all heads stay MAIN part 1. At 256 threads the pack must look like a single thread.
  const Case cases[] = {
      {"one thread", 1, 64 * KiB, {75, 75, 75, 75}, false, source_t::MAIN, {1}, false},
      {"two threads, little data", 2, 1024 * KiB, {40, 40}, false, source_t::MAIN, {1}, false},
      {"two threads, segmented", 2, 256 * KiB, {75, 75, 75, 75}, true, source_t::PART, {1, 2}, true},
      {"four threads, one frame", 4, 1024 * KiB, {75, 75, 75, 75}, false, source_t::MAIN, {1, 2}, false},
      {"more than a frame, less than a split", 2, 64 * KiB, {45, 45}, true, source_t::MAIN, {1}, false},
      {"256 threads are none", 256, 64 * KiB, {75, 75, 75, 75}, false, source_t::MAIN, {1}, false},
  };
  // round shifts the sample seed from case to case so that no two cases pack the same bytes.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir here;
    makeDirectory(here.path("src"));
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      writeText(here.path("src/f" + std::to_string(i)), sample(c.sizes[i] * KiB, static_cast<unsigned>(i + round)));
    }
    ++round;
    Vorlan packer(&kept.fmk, &kept.log);
    packer.threads(c.threads);
    VorlanProbe::frame(packer, c.frame);
    VorlanProbe::split(packer, split);
    ASSERT_TRUE(packer.src(here.path("src"), 0));
    packer.destination(here.path("out"), "box");
    ASSERT_TRUE(packer.vor());

    const StoredRecord stored(kept, here.path("out/box.avn"));
    ASSERT_TRUE(stored.complete);
    // The record stores the segmentation decision under this key; it is read back as a bool.
    EXPECT_EQ(stored.record.get<bool>(std::string("segmentation")), c.segmentation);
    std::set<uint32_t> parts;
    for (const auto& [nid, node] : stored.nodes) {
      EXPECT_EQ(node.head.source, c.source);
      // Every stored node must share the row's source, and the part numbers gathered here must
      // equal the row's set exactly.
      parts.insert(node.head.part);
    }
    EXPECT_EQ(parts, c.parts);
    // The out folder must hold the main file, plus one box_<n>.pvn per part number only when the
    // parts are files of their own.
    std::vector<std::string> expected{"box.avn"};
    if (c.partFiles) {
      for (const uint32_t n : c.parts) expected.push_back("box_" + std::to_string(n) + ".pvn");
    }
    std::vector<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(here.path("out"))) {
      present.push_back(entry.path().filename().string());
    }
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, expected);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      const StoredNode* node = stored.byName("f" + std::to_string(i));
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(storedFile(kept, stored, here.path("out"), "box", node->head.fid),
                sample(c.sizes[i] * KiB, static_cast<unsigned>(i + round - 1)));
    }
    // A correct pack in any row leaves no warning or error behind.
    EXPECT_TRUE(problems().empty());
  }
}

TEST_F(VorlanPackTest, SegmentedWorkersRollOverIntoNewParts) {
  // 8 x 50 KiB = 400 KiB on two threads against a 100 KiB split must spread over more than two
  // parts.
  for (int i = 0; i < 8; ++i) file("f" + std::to_string(i), 50 * KiB);
  engine.threads(2);
  VorlanProbe::frame(engine, 64 * KiB);
  VorlanProbe::split(engine, 100 * KiB);
  ASSERT_TRUE(engine.src(at("src"), 0));
  ASSERT_TRUE(pack(engine));
  const StoredRecord stored(kept, out("box.avn"));
  std::set<uint32_t> parts;
  for (const auto& [nid, node] : stored.nodes) parts.insert(node.head.part);
  EXPECT_GT(parts.size(), 2U);
  std::set<std::string> expected{"box.avn"};
  for (const uint32_t n : parts) expected.insert("box_" + std::to_string(n) + ".pvn");
  const std::vector<std::string> present = outEntries();
  // Compared as sets, because the part numbers workers take depend on thread timing.
  EXPECT_EQ(std::set<std::string>(present.begin(), present.end()), expected);
  expectStored();
}

// Dumps between the points where a worker weighs its part keep its memory small; they must not
// move where the parts are cut, nor lose a file whose bytes straddle a dump.
TEST_F(VorlanPackTest, DumpsBetweenPartCutsLeaveThePartsAsTheyWere) {
  // Each file is sizes[i] KiB plus i bytes, so f3 is 70 KiB + 3 bytes. The total comes to 473 KiB
  // and a few bytes, so file ends do not fall on KiB boundaries.
  const size_t sizes[] = {5, 30, 2, 70, 11, 40, 1, 90, 23, 8, 64, 17, 33, 3, 50, 26};
  for (size_t i = 0; i < std::size(sizes); ++i) file("f" + std::to_string(i), sizes[i] * KiB + i);
  // The files of each part, whatever number a part was given (workers take numbers as they come).
  const auto packed = [this](uint64_t dumpEvery, const std::string& name) {
    Vorlan packer(&kept.fmk, &kept.log);
    packer.threads(2);
    VorlanProbe::frame(packer, 96 * KiB);
    VorlanProbe::split(packer, 100 * KiB);
    VorlanProbe::dumps(packer, dumpEvery);
    std::set<std::set<std::string>> grouped;
    if (!packer.src(at("src"), 0) || !pack(packer, name)) return grouped;
    const StoredRecord stored(kept, out(name + ".avn"));
    std::map<uint32_t, std::set<std::string>> byPart;
    for (const auto& [nid, node] : stored.nodes) {
      if (node.head.size != 0) byPart[node.head.part].insert(node.name);
    }
    for (const auto& [part, names] : byPart) grouped.insert(names);
    return grouped;
  };
  // A dump interval of 1 << 30 bytes is far above the 473 KiB of input. The 10 KiB run must reach
  // the same grouping as this one.
  const std::set<std::set<std::string>> whole = packed(1 << 30, "whole");
  // This run is named "box" because reopened() and expected() always read out/box.avn.
  const std::set<std::set<std::string>> dumped = packed(10 * KiB, "box");
  EXPECT_GT(whole.size(), 2U);
  EXPECT_EQ(dumped, whole);
  EXPECT_EQ(reopened(), expected());
}

// ---- the old container ----

TEST_F(VorlanPackTest, OldPartFilesTheNewContainerDoesNotUse) {
  // The old container is segmented: its record names its part files.
  for (int i = 0; i < 4; ++i) file("f" + std::to_string(i), 50 * KiB);
  // Two threads with a 64 KiB frame and a 100 KiB split give the old container part files, which
  // its record names.
  engine.threads(2);
  VorlanProbe::frame(engine, 64 * KiB);
  VorlanProbe::split(engine, 100 * KiB);
  ASSERT_TRUE(engine.src(at("src"), 0));
  ASSERT_TRUE(pack(engine));
  std::set<std::string> named;
  for (const auto& [nid, node] : StoredRecord(kept, out("box.avn")).nodes) {
    // Only heads with source PART name a part file, and only those names come from the old record.
    if (node.head.source == source_t::PART) named.insert("box_" + std::to_string(node.head.part) + ".pvn");
  }
  ASSERT_FALSE(named.empty());
  // This target lies outside out, so the link below can show whether packing followed the link or
  // removed its target.
  writeText(at("kept-target"), "stays");
  // Files of the part files' shape the old record does not name are someone else's.
  const std::vector<std::string> others{"box_77.pvn", "box_x.pvn",   "box.pvn",
                                        "box_.pvn",   "boxes_1.pvn", "box_01.pvn"};
  // Each of these names is off from what the old record names: a different number, no number, a
  // leading zero, or another base name.
  for (const std::string& leaf : others) writeText(out(leaf), "not the container's");
  // A link shaped like a part file but not named by the record must survive as it is, and so must
  // the file it points to.
  makeLink(at("kept-target"), out("box_99.pvn"));

  // The second pack runs with the default thread count. The expected entries below include no part
  // file of the old container: those are gone and only the main file is new.
  file("b.txt", 200);
  Vorlan second(&kept.fmk, &kept.log);
  ASSERT_TRUE(second.src(at("src"), 0));
  ASSERT_TRUE(pack(second));
  std::vector<std::string> expected = others;
  expected.insert(expected.end(), {"box.avn", "box_99.pvn"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(outEntries(), expected);
  // The unnamed files must keep their bytes as well as their names.
  for (const std::string& leaf : others) EXPECT_EQ(contentOf(out(leaf)), "not the container's") << leaf;
  EXPECT_EQ(contentOf(at("kept-target")), "stays");
  expectStored();

  // Without a main file nothing of that name is touched.
  ASSERT_EQ(::unlink(out("box.avn").c_str()), 0);
  writeText(out("box_1.pvn"), "old");
  Vorlan third(&kept.fmk, &kept.log);
  ASSERT_TRUE(third.src(at("src"), 0));
  ASSERT_TRUE(pack(third, "box"));
  EXPECT_EQ(contentOf(out("box_1.pvn")), "old");
}

// The old container's record is read only for its part files: one sealed with another password
// is replaced without a word, its part files left where they are.
TEST_F(VorlanPackTest, PackingOverAContainerOfAnotherPasswordSaysNothingOfIt) {
  file("a.txt", 100);
  engine.crypto("first", "", Hash::cipher_t::AES256);
  ASSERT_TRUE(engine.src(at("src"), 0));
  ASSERT_TRUE(pack(engine));
  Vorlan second(&kept.fmk, &kept.log);
  second.crypto("second", "", Hash::cipher_t::AES256);
  ASSERT_TRUE(second.src(at("src"), 0));
  // The first pack's reports are drained so that problems() sees only the second pack's.
  kept.take();
  ASSERT_TRUE(pack(second));
  EXPECT_TRUE(problems().empty());
  // The new container opens only with the second password.
  expectStored("second", Hash::cipher_t::AES256);
}

TEST_F(VorlanPackTest, SegmentedPackOverALargerSegmentedContainer) {
  for (int i = 0; i < 8; ++i) file("f" + std::to_string(i), 50 * KiB);
  // The same settings are used for both packs, so only the amount of input differs between them.
  const auto segmented = [this](Vorlan& packer) {
    packer.threads(2);
    VorlanProbe::frame(packer, 64 * KiB);
    VorlanProbe::split(packer, 100 * KiB);
    return packer.src(at("src"), 0) && pack(packer);
  };
  ASSERT_TRUE(segmented(engine));
  const size_t before = outEntries().size();
  // More than four entries means the first container has several part files.
  ASSERT_GT(before, 4U);
  // Five of the eight files are removed, leaving 150 KiB for the second pack.
  for (int i = 3; i < 8; ++i) {
    ASSERT_EQ(::unlink(at("src/f" + std::to_string(i)).c_str()), 0);
    files.erase("f" + std::to_string(i));
  }
  Vorlan second(&kept.fmk, &kept.log);
  ASSERT_TRUE(segmented(second));
  const StoredRecord stored(kept, out("box.avn"));
  std::set<std::string> expected{"box.avn"};
  for (const auto& [nid, node] : stored.nodes) {
    EXPECT_EQ(node.head.source, source_t::PART);
    expected.insert("box_" + std::to_string(node.head.part) + ".pvn");
  }
  const std::vector<std::string> present = outEntries();
  EXPECT_EQ(std::set<std::string>(present.begin(), present.end()), expected);
  // Fewer entries than before shows that the old container's extra part files were removed. More
  // than one shows the smaller pack is still segmented.
  EXPECT_LT(present.size(), before);
  EXPECT_GT(present.size(), 1U);
  expectStored();
}

TEST_F(VorlanPackTest, AStoppedPackLeavesTheOldContainerAsItWas) {
  file("a.txt", 100);
  ASSERT_TRUE(engine.src(at("src"), 0));
  ASSERT_TRUE(pack(engine));
  const std::string old = contentOf(out("box.avn"));
  file("b.txt", 3000);

  for (const uint16_t threads : {1, 2}) {
    SCOPED_TRACE(threads);
    Vorlan second(&kept.fmk, &kept.log);
    second.threads(threads);
    VorlanProbe::frame(second, 64 * KiB);
    // A 1 KiB split makes even this small input segmented, so a stop can find part files in
    // progress.
    VorlanProbe::split(second, 1 * KiB);
    ASSERT_TRUE(second.src(at("src"), 0));
    std::vector<unsigned> shares;
    second.handlers().set<handler::progress_t>(handler::progress,
                                               [&](uint8_t share, const std::string&) { shares.push_back(share); });
    // The first node event ends the process, so the pack stops partway through. Nothing of it may
    // remain in out and the old main file must keep its bytes.
    second.handlers().set<handler::nodes_t>(handler::nodes, [&](const std::string&) { second.endProcess(); });
    EXPECT_FALSE(pack(second));
    EXPECT_EQ(contentOf(out("box.avn")), old);
    EXPECT_EQ(outEntries(), std::vector<std::string>{"box.avn"});
    // A stopped pack never reports a share of 100.
    for (const unsigned share : shares) EXPECT_LT(share, 100U);
  }
}

TEST_F(VorlanPackTest, ProgressReachesItsEndOnlyWithTheContainerInPlace) {
  file("a.txt", 5000);
  // A zero-byte file is included so that a file adding nothing to progress still lets the share
  // reach 100.
  file("b.txt", 0);
  ASSERT_TRUE(engine.src(at("src"), 0));
  std::vector<unsigned> shares;
  engine.handlers().set<handler::progress_t>(handler::progress, [&](uint8_t share, const std::string&) {
    shares.push_back(share);
    if (share == 100) {
      // By the time 100 is reported, the finished main file is already in place.
      EXPECT_TRUE(present(out("box.avn")));
    }
  });
  ASSERT_TRUE(pack(engine));
  ASSERT_FALSE(shares.empty());
  EXPECT_EQ(shares.back(), 100U);
  // The share of 100 is both the last one reported and reported only once.
  EXPECT_EQ(std::count(shares.begin(), shares.end(), 100U), 1);
}

// ---- what packing refuses and leaves out ----

TEST_F(VorlanPackTest, NothingToPackOrNowhereToPutIt) {
  // No src() has run yet on this engine, so there is nothing to pack.
  EXPECT_FALSE(pack(engine));
  file("a", 1);
  ASSERT_TRUE(engine.src(at("src"), 0));
  Vorlan unnamed(&kept.fmk, &kept.log);
  ASSERT_TRUE(unnamed.src(at("src"), 0));
  // The drain leaves only vor()'s own reports. With no destination set, the single one must be
  // this exact error.
  kept.take();
  EXPECT_FALSE(unnamed.vor());
  const std::vector<Report> reports = kept.take();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0], (Report{flag_t::ERROR, "Import not possible"}));
}

TEST_F(VorlanPackTest, EmptyFilesPackSilently) {
  // A file with no extension and no bytes packs without a warning.
  file("empty", 0);
  file("full.txt", 10);
  ASSERT_TRUE(engine.src(at("src"), 0));
  kept.take();
  ASSERT_TRUE(pack(engine));
  EXPECT_TRUE(problems().empty());
  expectStored();
}

// A pack that cannot store every file the walk found writes nothing: the old container, part
// files included, stays byte for byte, or there stays none; the error names what failed.
TEST_F(VorlanPackTest, AFailedPackChangesNothing) {
  struct Case {
    const char* label;
    // Done to the source tree after the walk, before the first file is read.
    std::function<void()> spoil;
    std::string named;  // below src
  };
  // Each case spoils d/big.bin after the walk has recorded it at 200 KiB. Truncating leaves 100
  // KiB. The two link cases resolve to outside/big.bin, which also holds 200 KiB, so the file's
  // size alone cannot show the swap.
  const Case cases[] = {
      {"shrank", [this] { ASSERT_EQ(::truncate(at("src/d/big.bin").c_str(), 100 * KiB), 0); }, "d/big.bin"},
      {"vanished", [this] { ASSERT_EQ(::unlink(at("src/d/big.bin").c_str()), 0); }, "d/big.bin"},
      {"replaced by another file",
       [this] {
         writeText(at("src/d/other"), "other bytes");
         ASSERT_EQ(::rename(at("src/d/other").c_str(), at("src/d/big.bin").c_str()), 0);
       },
       "d/big.bin"},
      {"replaced by a link",
       [this] {
         ASSERT_EQ(::unlink(at("src/d/big.bin").c_str()), 0);
         makeLink(at("outside/big.bin"), at("src/d/big.bin"));
       },
       "d/big.bin"},
      {"its folder swapped for a link",
       [this] {
         ASSERT_EQ(::rename(at("src/d").c_str(), at("moved").c_str()), 0);
         makeLink(at("outside"), at("src/d"));
       },
       "d/big.bin"},
  };
  // Every case runs with and without an old container, on one and on two threads: 2 x 2 x 5 = 20
  // runs.
  for (const bool over : {false, true}) {
    for (const uint16_t threads : {1, 2}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + (over ? ", over a container" : ", no container") + ", threads " +
                     std::to_string(threads));
        // Everything is rebuilt for each run, and files is cleared so that file() below seeds from
        // 1 again.
        for (const char* gone : {"src", "out", "outside", "moved"}) std::filesystem::remove_all(at(gone));
        files.clear();
        makeDirectory(at("src"));
        makeDirectory(at("out"));
        makeDirectory(at("src/d"));
        makeDirectory(at("outside"));
        writeText(at("outside/big.bin"), std::string(200 * KiB, 'S'));
        file("a.txt", 100);
        file("d/big.bin", 200 * KiB);
        // The lambda sets a packer up and walks src without packing. Its parameter shadows the
        // fixture's engine.
        const auto packer = [&](Vorlan& engine) {
          engine.threads(threads);
          VorlanProbe::frame(engine, 64 * KiB);
          VorlanProbe::split(engine, 100 * KiB);
          return engine.src(at("src"), 0);
        };
        std::map<std::string, std::string> before;
        // Without an old container, before stays empty, so the out folder must also be empty after
        // the failed pack.
        if (over) {
          Vorlan first(&kept.fmk, &kept.log);
          ASSERT_TRUE(packer(first));
          ASSERT_TRUE(pack(first));
          for (const std::string& leaf : outEntries()) before[leaf] = digest(contentOf(out(leaf)));
        }
        Vorlan second(&kept.fmk, &kept.log);
        ASSERT_TRUE(packer(second));
        std::once_flag spoiled;
        // call_once runs the spoil at the first read only, even when two workers call the hook at
        // once.
        second.beforeRead([&](const std::string&) { std::call_once(spoiled, c.spoil); });
        kept.take();
        EXPECT_FALSE(pack(second));
        std::map<std::string, std::string> after;
        for (const std::string& leaf : outEntries()) after[leaf] = digest(contentOf(out(leaf)));
        EXPECT_EQ(after, before);
        bool named = false;
        for (const Report& report : problems()) {
          // The error must carry the full path of the spoiled file below src.
          if (report.flag == flag_t::ERROR && report.text.find(at("src/" + c.named)) != std::string::npos)
            named = true;
        }
        EXPECT_TRUE(named);
      }
    }
  }
}

// A file that grew after the walk is stored at the size the walk found, and the run says so.
TEST_F(VorlanPackTest, AFileThatGrewIsStoredAtItsScannedSize) {
  file("a.txt", 100);
  file("grows.bin", 3000);
  // A 2 KiB frame splits the 3000-byte file, so it is read over more than one frame.
  VorlanProbe::frame(engine, 2 * KiB);
  ASSERT_TRUE(engine.src(at("src"), 0));
  std::once_flag grown;
  engine.beforeRead([&](const std::string&) {
    // Four bytes, "more", are appended before the first read.
    std::call_once(grown, [&] { writeText(at("src/grows.bin"), files["grows.bin"] + "more"); });
  });
  kept.take();
  EXPECT_TRUE(pack(engine));
  const std::vector<Report> found = problems();
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0],
            (Report{flag_t::WARNING, "File \"" + at("src/grows.bin") + "\" changed while it was packed"}));
  // The remembered content is the walk-time content, so this checks that only the first 3000 bytes
  // were stored.
  expectStored();
}

TEST_F(VorlanPackTest, AFileNobodyMayReadFailsThePack) {
  file("a.txt", 100);
  writeText(at("src/secret.txt"), "secret");
  // Mode 0 takes every permission away from the file for a user who does not own it.
  ASSERT_EQ(::chmod(at("src/secret.txt").c_str(), 0), 0);
  // The scratch folder, src and out are opened to all users so that the run as nobody can walk src
  // and write into out.
  for (const char* path : {"", "src", "out"}) ASSERT_EQ(::chmod(at(path).c_str(), 0777), 0);
  const std::string outcome = outputAsNobody([&] {
    Vorlan packer(&kept.fmk, &kept.log);
    if (!packer.src(at("src"), 0)) return std::string("no walk");
    const bool packed = pack(packer);
    return std::string(packed ? "packed, " : "failed, ") + std::to_string(outEntries().size()) +
           " files written";
  });
  // The unreadable file fails the whole pack, and not even a partial container remains.
  EXPECT_EQ(outcome, "failed, 0 files written");
}

TEST_F(VorlanPackTest, UnderAFileSizeLimitNoPackSucceeds) {
  file("a.txt", 400 * KiB);
  file("b.txt", 400 * KiB);
  for (const uint16_t threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const int code = exitCodeOfChild([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      // The 256 KiB cap is well under the 800 KiB of input, so every pack must hit it.
      const rlimit limit{256 * KiB, 256 * KiB};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      Vorlan packer(&kept.fmk, &kept.log);
      packer.threads(threads);
      VorlanProbe::frame(packer, 512 * KiB);
      VorlanProbe::split(packer, 100 * KiB);
      if (!packer.src(at("src"), 0)) return 4;
      // Codes 3 and 4 mark setup failures in the child, 1 a pack that succeeded, and 0 the
      // expected failure.
      return pack(packer) ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
    // Each child's failed pack must leave out empty.
    EXPECT_TRUE(outEntries().empty());
  }
}

TEST_F(VorlanPackTest, OwnContainerInTheSourceIsNotPackedIntoItself) {
  file("a.txt", 100);
  engine.destination(at("src"), "box");
  ASSERT_TRUE(engine.src(at("src"), 0));
  // Here the destination is set before the walk, so the first walk has no box.avn to find.
  ASSERT_TRUE(engine.vor());
  // As the tool calls them: the walk first, the destination after it.
  file("b.txt", 100);
  Vorlan second(&kept.fmk, &kept.log);
  ASSERT_TRUE(second.src(at("src"), 0));
  // The second walk sees the first container as an ordinary node.
  ASSERT_NE(findNode(second, "box", "avn"), nullptr);
  second.destination(at("src"), "box");
  ASSERT_TRUE(second.vor());
  const StoredRecord stored(kept, at("src/box.avn"));
  // The second container stores only two nodes, and box.avn is not among them.
  EXPECT_EQ(stored.nodes.size(), 2U);
  EXPECT_EQ(stored.byName("box", "avn"), nullptr);
  // The container's node is also dropped from the packer's own tree, not only left out of the
  // stored record.
  EXPECT_EQ(findNode(second, "box", "avn"), nullptr);
}

// ---- link records ----

TEST_F(VorlanPackTest, LinkRecords) {
  makeDirectory(at("src/sub"));
  makeDirectory(at("src2"));
  file("a.txt", 10);
  file("sub/c.txt", 10);
  writeText(at("src/skip.gz"), "filtered out");
  writeText(at("src2/f"), "sibling");
  writeText(at("outside.txt"), "outside");
  writeText(at("src/big.bin"), sample(100 * KiB, 4));
  makeLink("a.txt", at("src/in-file"));
  makeLink("sub/c.txt", at("src/in-deep"));
  makeLink(at("src/sub"), at("src/in-folder"));
  makeLink("big.bin", at("src/in-pieces"));
  makeLink("../outside.txt", at("src/out-file"));
  makeLink("../src2/f", at("src/sibling"));
  makeLink("skip.gz", at("src/filtered"));
  makeLink(".", at("src/root"));
  makeLink("in-file", at("src/to-link"));
  makeLink("sub/..", at("src/up-root"));
  VorlanProbe::frame(engine, 64 * KiB);
  // Files with the gz and x extensions are left out of the walk, so skip.gz becomes a link target
  // outside the container.
  engine.blacklist({"gz", "x"});
  ASSERT_TRUE(engine.src(at("src"), 0));
  ASSERT_TRUE(pack(engine));

  struct Case {
    std::string link;
    bool inside;
    std::string target;  // the container path, or the absolute path
    std::string node;    // the target's name, for an inside link
  };
  const Case cases[] = {
      {"in-file", true, "a.txt", "a"},
      {"in-deep", true, "sub/c.txt", "c"},
      {"in-folder", true, "sub", "sub"},
      {"in-pieces", true, "big.bin", "big"},
      {"out-file", false, at("outside.txt"), ""},
      {"sibling", false, at("src2/f"), ""},
      {"filtered", false, at("src/skip.gz"), ""},
      {"to-link", true, "in-file", "in-file"},  // one step: the link it names, not that link's target
      {"root", true, ".", ""},                  // the root: no nid of its own
      {"up-root", true, ".", ""},
  };
  // Each link's item is decoded as a Symlink. The bool says the target is inside, the string is
  // the stored target, and the number is the target node's nid.
  const StoredRecord stored(kept, out("box.avn"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const StoredNode* link = stored.byName(c.link);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->head.type, party_t::LINK);
    Symlink record(&kept.fmk);
    record = storedItem(kept, out("box.avn"), link->head.nid);
    // "to-link" stores "in-file", the link it points at, and not a.txt.
    EXPECT_EQ(static_cast<bool>(record), c.inside);
    EXPECT_EQ(static_cast<std::string>(record), c.target);
    if (c.inside && c.node.empty()) {
      // The root resolves inside but has no nid, so the number is 0, as it is for outside targets.
      EXPECT_EQ(static_cast<uint64_t>(record), 0U);
    } else if (c.inside) {
      const uint64_t nid = static_cast<uint64_t>(record);
      const auto found = stored.nodes.find(nid);
      ASSERT_NE(found, stored.nodes.end());
      EXPECT_EQ(found->second.name, c.node);
      // For a file stored in pieces, such as big.bin at 100 KiB against a 64 KiB frame, the link
      // points at the first piece.
      EXPECT_EQ(found->second.head.num, 0U);
    } else {
      EXPECT_EQ(static_cast<uint64_t>(record), 0U);
    }
  }
}

// ---- the workers ----

// Two shared workers, the second with less staged than a dump takes: what it staged must still
// reach the container.
TEST_F(VorlanPackTest, TwoSharedWorkersOneOfWhichNeverDumped) {
  // 70 + 70 + 30 KiB of input against the 64 KiB split below.
  file("first", 70 * KiB);
  file("second", 70 * KiB);
  file("third", 30 * KiB);
  // Made in this order, so that the queues are [first, second] and [third].
  ASSERT_TRUE(engine.src(at("out"), 0));
  for (const char* name : {"first", "second", "third"}) ASSERT_NE(engine.createNode(at(std::string("src/") + name), 0), nullptr);
  engine.train();
  engine.threads(2);
  VorlanProbe::split(engine, 64 * KiB);
  ASSERT_TRUE(pack(engine));
  const StoredRecord stored(kept, out("box.avn"));
  EXPECT_EQ(stored.byName("first")->head.part, 1U);
  // The worker with the 30 KiB queue writes part 2.
  EXPECT_EQ(stored.byName("third")->head.part, 2U);
  expectStored();
  EXPECT_EQ(reopened(), expected());
}

TEST_F(VorlanPackTest, EveryMethodAndCipherReadsBack) {
  file("a.txt", 3000);
  file("pieces.bin", 100 * KiB);
  file("empty", 0);
  makeLink("a.txt", at("src/link"));
  // Every method listed here is packed on one thread with a 64 KiB frame, so pieces.bin, at 100
  // KiB, is stored in pieces.
  const Hash::method_t methods[] = {
      Hash::method_t::NONE,  Hash::method_t::LZ4,    Hash::method_t::LZMA,   Hash::method_t::ZSTD,
      Hash::method_t::GZIP,  Hash::method_t::BZIP2,  Hash::method_t::BROTLI, Hash::method_t::LIZARD,
      Hash::method_t::SNAPPY, Hash::method_t::DEFLATE, Hash::method_t::DENSITY,
  };
  for (const Hash::method_t method : methods) {
    SCOPED_TRACE(static_cast<int>(method));
    Vorlan packer(&kept.fmk, &kept.log);
    packer.methodCompress(method);
    VorlanProbe::frame(packer, 64 * KiB);
    ASSERT_TRUE(packer.src(at("src"), 0));
    ASSERT_TRUE(pack(packer));
    expectStored();
    EXPECT_EQ(reopened(), expected({{"link", "a.txt"}}));
  }
  for (const Hash::cipher_t cipher : {Hash::cipher_t::AES128, Hash::cipher_t::AES192, Hash::cipher_t::AES256}) {
    SCOPED_TRACE(static_cast<int>(cipher));
    Vorlan packer(&kept.fmk, &kept.log);
    packer.methodCompress(Hash::method_t::ZSTD);
    packer.crypto("pass word", "", cipher);
    packer.threads(2);
    VorlanProbe::frame(packer, 64 * KiB);
    // Two threads and a 10 KiB split make each sealed pack segmented.
    VorlanProbe::split(packer, 10 * KiB);
    ASSERT_TRUE(packer.src(at("src"), 0));
    ASSERT_TRUE(pack(packer));
    expectStored("pass word", cipher);
    const StoredRecord without(kept, out("box.avn"));
    // Opened without the password, the sealed record shows no nodes.
    EXPECT_TRUE(without.nodes.empty());
  }
}

// A dump closes the frames it makes: ZSTD, whose window reaches far past one dump, must still
// find a file that repeats an earlier one a few dumps back.
TEST_F(VorlanPackTest, ZstdFramesReachAcrossSeveralDumps) {
  // A fixed seed makes the noise the same on every run. Noise does not compress, so only matches
  // between the copies can shrink the container.
  std::mt19937 random(7);
  std::string noise(40 * KiB, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  for (int i = 0; i < 12; ++i) {
    const std::string name = "same" + std::to_string(i);
    writeText(at("src/" + name), noise);
    files[name] = noise;
  }
  Vorlan packer(&kept.fmk, &kept.log);
  packer.methodCompress(Hash::method_t::ZSTD);
  // With dumps every 32 KiB, each 40 KiB copy spans more than one dump.
  VorlanProbe::dumps(packer, 32 * KiB);
  ASSERT_TRUE(packer.src(at("src"), 0));
  ASSERT_TRUE(pack(packer));
  expectStored();
  // Framed one dump at a time, every copy would be stored whole: 12 x 40 KiB.
  EXPECT_LT(std::filesystem::file_size(out("box.avn")), 4 * noise.size());
}

// ---- crash safety ----

// Packing over an existing container is killed after each of its reads and writes in turn:
// afterwards the container is the old one or the new one, whole.
TEST_F(VorlanPackTest, AKilledPackLeavesTheOldContainerOrTheNewOne) {
  // The old tree holds one file with an extension and one without. Both are removed from src once
  // they are packed.
  const std::map<std::string, std::string> old = {{"old1.txt", sample(3000, 11)}, {"old2", sample(10, 12)}};
  for (const auto& [name, content] : old) writeText(at("src/" + name), content);
  ASSERT_TRUE(engine.src(at("src"), 0));
  ASSERT_TRUE(pack(engine));
  const std::string oldBytes = contentOf(out("box.avn"));
  for (const auto& [name, content] : old) ::unlink(at("src/" + name).c_str());
  file("new1.txt", 150 * KiB);
  file("new2", 20 * KiB);
  file("new3.bin", 0);

  // A record matches a tree when it is complete, has as many first nodes (num 0) as the tree has
  // files, and returns each file's bytes.
  const auto matches = [this](const StoredRecord& stored, const std::map<std::string, std::string>& tree) {
    size_t whole = 0;
    for (const auto& [nid, node] : stored.nodes) whole += node.head.num == 0 ? 1 : 0;
    if (!stored.complete || whole != tree.size()) return false;
    for (const auto& [name, content] : tree) {
      const auto [base, ext] = vorlan_rules::splitName(name);
      const StoredNode* node = stored.byName(base, ext);
      if (node == nullptr || storedFile(kept, stored, at("out"), "box", node->head.fid) != content) return false;
    }
    return true;
  };
  for (const uint16_t threads : {1, 2}) {
    SCOPED_TRACE(threads);
    int kills = 0;
    bool finished = false;
    // The child is killed at the point-th buffer event, one point further each round. The loop
    // ends when a child finishes without reaching its kill point.
    for (int point = 1; point < 1000 && !finished; ++point) {
      std::filesystem::remove_all(at("out"));
      makeDirectory(at("out"));
      // Every round starts again from the old main file's bytes.
      writeText(out("box.avn"), oldBytes);
      const int code = exitCodeOfChild([&] {
        Vorlan packer(&kept.fmk, &kept.log);
        packer.threads(threads);
        VorlanProbe::frame(packer, 64 * KiB);
        VorlanProbe::split(packer, 16 * KiB);
        int events = 0;
        packer.handlers().set<handler::buffers_t>(handler::buffers, [&](Ovik::event_t, uint64_t, const std::string&) {
          if (++events == point) ::raise(SIGKILL);
        });
        if (!packer.src(at("src"), 0)) return 3;
        return pack(packer) ? 0 : 4;
      });
      if (code == 0) {
        finished = true;
      } else {
        // A child killed by SIGKILL is expected as code 128 + SIGKILL, which is 137 on Linux.
        ASSERT_EQ(code, 128 + SIGKILL) << point;
        ++kills;
      }
      const StoredRecord stored(kept, out("box.avn"));
      // Whatever the kill point, the main file is either the whole old container or the whole new
      // one.
      EXPECT_TRUE(matches(stored, old) || matches(stored, files)) << "stopped at " << point;
    }
    EXPECT_TRUE(finished);
    // More than three kills shows the kill points actually fell inside the pack.
    EXPECT_GT(kills, 3);
    const StoredRecord stored(kept, out("box.avn"));
    EXPECT_TRUE(matches(stored, files));
  }
}

// The name index is built beside the workers; what is stored is the index the walk trained: on
// one index thread the very graph a synchronous training gives, and on several the same names.
TEST_F(VorlanPackTest, TheStoredNameIndexIsTheOneTheWalkTrained) {
  makeDirectory(at("src/docs"));
  // Sixty like-named reports, half .txt and half .pdf, give the index more than a few names.
  for (int i = 0; i < 60; ++i) file("docs/report-" + std::to_string(i) + (i % 2 != 0 ? ".txt" : ".pdf"), 100);
  file("quarterly-summary.txt", 200);
  for (const uint16_t threads : {uint16_t{1}, uint16_t{4}}) {
    SCOPED_TRACE(threads);
    Vorlan packer(&kept.fmk, &kept.log);
    packer.threads(threads);
    ASSERT_TRUE(packer.src(at("src"), 0));
    ASSERT_TRUE(pack(packer));
    const StoredRecord stored(kept, out("box.avn"));
    ASSERT_TRUE(stored.complete);
    std::vector<char> catalog;
    // The trained index is stored in the record under the hnsw key as raw bytes.
    ASSERT_TRUE(stored.record.get(std::string(vorlan_format::key::hnsw), catalog));

    Vorlan walked(&kept.fmk, &kept.log);
    walked.threads(threads);
    ASSERT_TRUE(walked.src(at("src"), 0));
    if (threads == 1) {
      // With one index thread the stored bytes must be the very graph a fresh walk trains. With
      // four only the size is compared, since its construction may differ.
      EXPECT_EQ(catalog, walked.index());
    }
    EXPECT_EQ(catalog.size(), walked.index().size());

    Vorlan reader(&kept.fmk, &kept.log);
    ASSERT_TRUE(reader.vorlan(out("box.avn")));
    const auto hits = reader.search("quarterly-summary.txt", 0, false, true);
    ASSERT_EQ(hits.size(), 1U);
    // The name is stored without its extension, so the hit shows "quarterly-summary".
    EXPECT_EQ(hits.front().second->name, "quarterly-summary");
  }
}

// One queue's record is made while the queue is packed: what it stores is exactly the record made
// from the finished tree afterwards, for every method of the record and with a cipher.
TEST_F(VorlanPackTest, TheRecordMadeBesideTheQueueIsTheOneMadeAfterIt) {
  makeDirectory(at("src/sub"));
  for (int i = 0; i < 40; ++i) file("sub/note-" + std::to_string(i) + ".txt", 300 + i);
  // At 150 KiB against a 64 KiB frame, this file spans several pieces.
  file("pieces.bin", 150 * KiB);
  file("empty", 0);
  makeLink("sub/note-1.txt", at("src/link"));
  for (const Hash::method_t method : {Hash::method_t::NONE, Hash::method_t::LZ4, Hash::method_t::ZSTD}) {
    SCOPED_TRACE(static_cast<int>(method));
    Vorlan packer(&kept.fmk, &kept.log);
    packer.threads(1);
    packer.methodCompress(method);
    VorlanProbe::frame(packer, 64 * KiB);
    ASSERT_TRUE(packer.src(at("src"), 0));
    ASSERT_TRUE(pack(packer));
    Ovik main(out("box.avn"), &kept.fmk, &kept.log);
    // inject() returns the record that was actually written to the main file.
    const std::vector<char> stored = main.inject();
    ASSERT_FALSE(stored.empty());
    // Every nid of the finished tree is marked as written, so packedRecord() builds the record
    // from the whole tree. That result must equal the stored record byte for byte.
    for (const auto& [nid, node] : VorlanProbe::tree(packer).index()) VorlanProbe::written(packer).insert(nid);
    EXPECT_TRUE(stored == VorlanProbe::packedRecord(packer, false));
  }
  Vorlan packer(&kept.fmk, &kept.log);
  packer.threads(1);
  packer.crypto("a password", "", Hash::cipher_t::AES256);
  ASSERT_TRUE(packer.src(at("src"), 0));
  ASSERT_TRUE(pack(packer));
  EXPECT_EQ(reopened("a password", Hash::cipher_t::AES256), expected({{"link", "sub/note-1.txt"}}));
}

TEST_F(VorlanPackTest, RoundTripsThroughReopening) {
  makeDirectory(at("src/sub"));
  file("a.txt", 3000);
  file("sub/c.txt", 70 * KiB);
  file("pieces.bin", 150 * KiB);
  file("empty", 0);
  makeLink("a.txt", at("src/link"));
  // From src/sub, "../../outside" resolves to the scratch folder's outside file, which is stored
  // as an absolute path.
  makeLink("../../outside", at("src/sub/out"));
  writeText(at("outside"), "o");
  const std::map<std::string, std::string> links = {{"link", "a.txt"}, {"sub/out", at("outside")}};
  struct Case {
    const char* what;
    uint16_t threads;
    Hash::method_t method;
    Hash::cipher_t cipher;
  };
  const Case cases[] = {
      {"one thread", 1, Hash::method_t::NONE, Hash::cipher_t::NONE},
      {"two shared workers", 2, Hash::method_t::LZ4, Hash::cipher_t::NONE},
      {"segmented on four threads", 4, Hash::method_t::ZSTD, Hash::cipher_t::NONE},
      {"segmented, AES-128", 4, Hash::method_t::LZ4, Hash::cipher_t::AES128},
      {"shared, AES-192", 2, Hash::method_t::DEFLATE, Hash::cipher_t::AES192},
      {"one thread, AES-256", 1, Hash::method_t::BROTLI, Hash::cipher_t::AES256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string password = c.cipher == Hash::cipher_t::NONE ? "" : "a password";
    Vorlan packer(&kept.fmk, &kept.log);
    packer.threads(c.threads);
    packer.methodCompress(c.method);
    packer.crypto(password, "", c.cipher);
    // Segmented cases get a 96 KiB frame and the others 1024 KiB, chosen by whether the label
    // contains "segmented".
    VorlanProbe::frame(packer, std::string(c.what).find("segmented") != std::string::npos ? 96 * KiB : 1024 * KiB);
    VorlanProbe::split(packer, 16 * KiB);
    ASSERT_TRUE(packer.src(at("src"), 0));
    ASSERT_TRUE(pack(packer));
    EXPECT_EQ(reopened(password, c.cipher), expected(links));
    if (!password.empty()) {
      // A wrong password opens nothing at all, which reopened() shows as an empty map.
      EXPECT_TRUE(reopened("another", c.cipher).empty());
    }
  }
}

}  // namespace
}  // namespace brivok
