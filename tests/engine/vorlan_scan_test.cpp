// The source walk: names and extensions, the black and white sets, cutting large files into
// pieces (sparse files, so no real gigabytes), links, repeated walks, the run's own container
// files inside the source, and reading a node's bytes back from disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/callbacks.hpp"
#include "engine/vorlan.hpp"
#include "vorlan_support.hpp"

namespace brivok {
namespace {

using namespace brivok::testing;
using party_t = Vorlan::party_t;
using source_t = Vorlan::source_t;

// ---- rules ----

TEST(VorlanScanRulesTest, NamesAndExtensions) {
  // The extension is the text after the last dot unless that dot is the leaf's first or last
  // character: ".profile" and "a." have none, while "..a" splits into "." and "a".
  struct Case {
    std::string leaf, name, ext;
  };
  const Case cases[] = {
      {"archive.tar.gz", "archive.tar", "gz"}, {".profile", ".profile", ""}, {"README", "README", ""},
      {"a.", "a.", ""},                        {"..a", ".", "a"},             {"x.y", "x", "y"},
      {".a.b", ".a", "b"},
  };
  for (const Case& c : cases) {
    const auto [name, ext] = vorlan_rules::splitName(c.leaf);
    EXPECT_EQ(name, c.name) << c.leaf;
    EXPECT_EQ(ext, c.ext) << c.leaf;
  }
}

// Each result is half the frame rounded up: 1001 gives 501, and ~0ULL, which is 2^64 - 1, gives
// 2^63 without overflowing.
TEST(VorlanScanRulesTest, PieceSizes) {
  EXPECT_EQ(vorlan_rules::pieceSize(524288000), 262144000U);
  EXPECT_EQ(vorlan_rules::pieceSize(1001), 501U);
  EXPECT_EQ(vorlan_rules::pieceSize(1000), 500U);
  EXPECT_EQ(vorlan_rules::pieceSize(~0ULL), 1ULL << 63);
}

// An entry matches when it equals the whole leaf or, without a leading "*.", the extension,
// compared byte for byte; a file is dropped when the black set matches, and when the white set is
// non-empty it is kept only if the white set matches.
TEST(VorlanScanRulesTest, BlackAndWhiteSets) {
  using Set = std::unordered_set<std::string>;
  struct Case {
    Set black, white;
    std::string leaf, ext;
    bool kept;
  };
  const Case cases[] = {
      {{}, {}, "anything.gz", "gz", true},
      {{"gz"}, {}, "a.tar.gz", "gz", false},
      {{"a.tar.gz"}, {}, "a.tar.gz", "gz", false},
      {{"tar"}, {}, "a.tar.gz", "gz", true},
      {{"GZ"}, {}, "a.tar.gz", "gz", true},  // byte for byte
      {{}, {"txt"}, "a.txt", "txt", true},
      {{}, {"txt"}, "README", "", false},
      {{}, {"README"}, "README", "", true},
      {{"txt"}, {"txt"}, "a.txt", "txt", false},  // the black set is asked first
      {{"a.txt"}, {"txt"}, "b.txt", "txt", true},
      // "*.ext" names the extension alone, never a file of that name.
      {{"*.log"}, {}, "a.log", "log", false},
      {{"*.log"}, {}, "log", "", true},
      {{}, {"*.o"}, "o", "", false},
      {{}, {"*.o"}, "b.o", "o", true},
      {{"log"}, {}, "log", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vorlan_rules::passes(c.black, c.white, c.leaf, c.ext), c.kept) << c.leaf;
  }
}

// An entry starting with one dot also stands for the name without it; a "*." entry keeps its form
// when the rest is a single extension, and any other wildcard, a slash, "." or ".." yields
// nullopt, while an empty entry stands for no names at all.
TEST(VorlanScanRulesTest, ListEntriesAndTheNamesTheyStandFor) {
  using Names = std::optional<std::vector<std::string>>;
  struct Case {
    std::string entry;
    Names names;  // nullopt: no file can match it
  };
  const Case cases[] = {
      {"pem", Names{{"pem"}}},
      {".pem", Names{{".pem", "pem"}}},
      {"*.pem", Names{{"*.pem"}}},  // the extension alone: a file named pem is not meant
      {".env", Names{{".env", "env"}}},
      {"secrets.json", Names{{"secrets.json"}}},
      {"", Names{std::vector<std::string>{}}},
      {"*.tar.gz", std::nullopt},  // the extension is cut at the last dot
      {"*.", std::nullopt},
      {"*", std::nullopt},
      {"*.p*", std::nullopt},
      {"key*", std::nullopt},
      {"keys/a.pem", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"..pem", Names{{"..pem", ".pem"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(vorlan_rules::listEntry(c.entry), c.names) << c.entry;
}

// partNumber answers n only for "box_n.pvn" with n from 1 to 4294967295, the largest uint32_t,
// written without leading zeros, and 0 for everything else including the main file; containerFile
// also accepts staged names, temporaries, chunk directories, placing notes and the main file's
// lock, with the container name matched case-sensitively.
TEST(VorlanScanRulesTest, ContainerFilesOfAName) {
  struct Case {
    std::string leaf;
    uint32_t part;    // partNumber
    bool container;   // containerFile
  };
  const Case cases[] = {
      {"box.avn", 0, true},
      {"box_1.pvn", 1, true},
      {"box_4294967295.pvn", 4294967295U, true},
      {"box_4294967296.pvn", 0, false},
      {"box_01.pvn", 0, false},
      {"box_0.pvn", 0, false},
      {"box_x.pvn", 0, false},
      {"box_.pvn", 0, false},
      {"box.pvn", 0, false},
      {"boxes_1.pvn", 0, false},
      {"box_1.pvn.bak", 0, false},
      {"Box.avn", 0, false},
      {".box.1734567890123456789123.avn", 0, true},  // staged names of a run
      {".box_3.17345678901234567891234.pvn", 0, true},
      {".box_3.1734567890123.pvn", 0, false},  // too few digits for a run mark
      {".box.2024.avn", 0, false},
      {".box.20261215221500123456.avn", 0, false},          // a user's dated copy: a start years ahead
      {".box.31122025235959000001.avn", 0, false},          // the container ".box.31122025235959000001"
      {".box_2.17345678901234567895000000.pvn", 0, false},  // a process id past any kernel's
      {".box.x1.avn", 0, false},
      {".box.avn.1734567890123456789.tmp", 0, true},  // a part file written through a temporary
      {".box_2.pvn.1734567890123456789.tmp", 0, true},
      {"..box.17345678901234567891.avn.1734567890123456789.tmp", 0, true},
      {".box.avn.1734567890.tmp", 0, false},  // too few digits for the clock
      {"..box.123.avn.456.tmp", 0, false},
      {".box.avn.tmp", 0, false},
      {"._avn_1734567890123456789", 0, true},  // chunk directory
      {"._avn_1734567890", 0, false},
      {"._avn_", 0, false},
      {"other.avn", 0, false},
      {".box.17345678901234567891234.place", 0, true},  // the note of a placing
      {".box.2024.place", 0, false},
      {".box_1.17345678901234567891234.place", 0, false},
      {".box.avn.lock", 0, true},  // the container's lock file
      {".box_1.pvn.lock", 0, false},
      {".other.avn.lock", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vorlan_rules::partNumber(c.leaf, "box"), c.part) << c.leaf;
    EXPECT_EQ(vorlan_rules::containerFile(c.leaf, "box"), c.container) << c.leaf;
  }
}

// The staged names of a container follow its main file's extension letter for letter: box.AVN's
// are its own main file's (kept aside, written through a temporary), and neither box.avn's nor any
// of part files, whose names are box.avn's.
TEST(VorlanScanRulesTest, StagedNamesFollowTheMainFilesExtensionAsWritten) {
  struct Case {
    std::string leaf;
    // Part file and placing note names stay lowercase whatever the main file's extension, as the
    // ".PVN" and ".PLACE" rows show.
    bool ofLower;  // stagedFile for the main file box.avn
    bool ofUpper;  // stagedFile for the main file box.AVN
  };
  const Case cases[] = {
      {".box.17345678901234567891234.avn", true, false},
      {".box.17345678901234567891234.AVN", false, true},
      {".box.17345678901234567891234.Avn", false, false},
      {".box.avn.1734567890123456789.tmp", true, false},
      {".box.AVN.1734567890123456789.tmp", false, true},
      {"..box.17345678901234567891.AVN.1734567890123456789.tmp", false, true},
      {".box_1.17345678901234567891234.pvn", true, false},
      {".box_1.17345678901234567891234.PVN", false, false},
      {".box_1.pvn.1734567890123456789.tmp", true, false},
      {".box.17345678901234567891234.place", true, false},
      {".box.17345678901234567891234.PLACE", false, false},
      {"box.avn", false, false},
      {"box.AVN", false, false},
      {"box_1.pvn", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vorlan_rules::stagedFile(c.leaf, "box", "avn"), c.ofLower) << c.leaf;
    EXPECT_EQ(vorlan_rules::stagedFile(c.leaf, "box", "AVN"), c.ofUpper) << c.leaf;
  }
  // What a walk beside the opened box.AVN leaves out: its own files and the part files it reads,
  // not box.avn's main file or lock.
  for (const auto& [leaf, own] : std::vector<std::pair<std::string, bool>>{
           {"box.AVN", true}, {".box.AVN.lock", true}, {"box_1.pvn", true}, {"box.avn", false}, {".box.avn.lock", false}}) {
    // With the extension given, the main file and lock must use that exact extension, while part
    // files keep their lowercase names.
    EXPECT_EQ(vorlan_rules::containerFile(leaf, "box", "AVN"), own) << leaf;
  }
}

// ---- the walk ----

class VorlanScanTest : public ::testing::Test {
 protected:
  // The engine and the scratch directory are fresh for each test; kept collects every report the
  // engine logs.
  VorlanScanTest() : engine(&kept.fmk, &kept.log) {}

  // Paths are built inside the scratch directory.
  std::string at(const std::string& name) const { return dir.path(name); }
  // Every node of the tree, by nid.
  std::map<uint64_t, const Vorlan::Node*> all() {
    std::map<uint64_t, const Vorlan::Node*> nodes;
    // The tree keeps children grouped per parent folder, so all nodes are gathered by walking
    // every folder's children.
    for (const auto& [parent, children] : VorlanProbe::tree(engine).folders()) {
      for (const auto& [nid, node] : children) nodes[nid] = &node;
    }
    return nodes;
  }
  // "name.ext" (or the name) of every node under parent, sorted.
  std::vector<std::string> names(uint64_t parent) {
    std::vector<std::string> found;
    for (const auto& [nid, node] : childrenOf(engine, parent)) {
      // A node with an empty extension is shown by its name alone.
      found.push_back(node.extension.empty() ? node.name : node.name + "." + node.extension);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  ScratchDir dir;
  KeptLog kept;
  Vorlan engine;
};

TEST_F(VorlanScanTest, EmptyOrMissingSourceChangesNothing) {
  // After endProcess the engine stays stopped; walks of an empty path, a missing path and a
  // dangling link all fail and add no nodes.
  engine.endProcess();
  EXPECT_FALSE(engine.src("", 0));
  EXPECT_TRUE(VorlanProbe::tree(engine).empty());
  EXPECT_TRUE(VorlanProbe::stopped(engine));
  EXPECT_FALSE(engine.src(at("missing"), 0));
  makeLink(at("nowhere"), at("dangling"));
  EXPECT_FALSE(engine.src(at("dangling"), 0));
  EXPECT_TRUE(VorlanProbe::tree(engine).empty());
}

TEST_F(VorlanScanTest, CuttingTable) {
  struct Case {
    uint64_t frame;
    uint64_t size;
    std::vector<uint64_t> lengths;
  };
  // With the default frame, pieces are 262144000 bytes: 600000000 bytes give two full pieces and
  // 600000000 - 524288000 = 75712000; frame 1001 gives 501-byte pieces, so 1003 bytes become 501,
  // 501 and 1. An empty file still gets one piece of length 0.
  const Case cases[] = {
      {Vorlan::defaultFrameSize, 0, {0}},
      {Vorlan::defaultFrameSize, 262144000, {262144000}},
      {Vorlan::defaultFrameSize, 262144001, {262144000, 1}},
      {Vorlan::defaultFrameSize, 600000000, {262144000, 262144000, 75712000}},
      {1001, 1002, {501, 501}},
      {1001, 1003, {501, 501, 1}},
  };
  int round = 0;
  for (const Case& c : cases) {
    // A fresh engine per case keeps nids starting from the same point, so pieces can be checked as
    // fid + num.
    Vorlan fresh(&kept.fmk, &kept.log);
    VorlanProbe::frame(fresh, c.frame);
    const std::string path = at("file" + std::to_string(round++) + ".bin");
    // A sparse file has the wanted size without writing the bytes.
    sparseFile(path, c.size);
    const uint64_t* made = fresh.createNode(path, 0);
    ASSERT_NE(made, nullptr);
    const uint64_t fid = *made;
    const auto& children = childrenOf(fresh, 0);
    ASSERT_EQ(children.size(), c.lengths.size()) << c.size;
    uint64_t offset = 0;
    uint32_t num = 0;
    for (const auto& [nid, node] : children) {
      SCOPED_TRACE(c.size);
      EXPECT_EQ(nid, fid + num);
      EXPECT_EQ(node.fid, fid);
      EXPECT_EQ(node.size, c.size);
      EXPECT_EQ(node.offset, offset);
      EXPECT_EQ(node.length, c.lengths[num]);
      EXPECT_EQ(node.num, num);
      // Only the first piece carries the piece count; later pieces hold 0.
      EXPECT_EQ(node.count, num == 0 ? c.lengths.size() : 0U);
      EXPECT_EQ(node.mode, 0644U);
      EXPECT_EQ(node.type, party_t::FILE);
      EXPECT_EQ(node.source, source_t::NEW);
      EXPECT_EQ(node.name, "file" + std::to_string(round - 1));
      EXPECT_EQ(node.extension, "bin");
      offset += node.length;
      ++num;
    }
    // A link to the file names its first piece.
    EXPECT_EQ(VorlanProbe::addr(fresh).nid(path), fid);
  }
}

TEST_F(VorlanScanTest, NodesOfATree) {
  makeDirectory(at("src"));
  makeDirectory(at("src/docs"));
  writeText(at("src/archive.tar.gz"), "gz");
  writeText(at("src/.profile"), "p");
  writeText(at("src/docs/README"), "r");
  makeLink("docs", at("src/docs.lnk"));
  makeLink("archive.tar.gz", at("src/arch.lnk"));
  ::mkfifo(at("src/pipe").c_str(), 0600);
  // The fifo is counted as a special left out and the dangling link as a link left out, and
  // neither becomes a node.
  makeLink("nowhere", at("src/dangling"));  // the listing leaves out a link to nothing
  std::vector<std::string> told;
  engine.handlers().set<handler::nodes_t>(handler::nodes, [&](const std::string& text) { told.push_back(text); });

  ASSERT_TRUE(engine.src(at("src"), 0));
  EXPECT_EQ(VorlanProbe::root(engine), at("src"));
  EXPECT_EQ(VorlanProbe::base(engine), at("src"));
  EXPECT_EQ(names(0), (std::vector<std::string>{".profile", "arch.lnk", "archive.tar.gz", "docs", "docs.lnk"}));
  const Vorlan::Node* docs = findNode(engine, "docs");
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(docs->type, party_t::FOLDER);
  EXPECT_EQ(names(docs->nid), std::vector<std::string>{"README"});
  // A link to a folder is one node, named whole, and not walked into.
  const Vorlan::Node* docsLink = findNode(engine, "docs.lnk");
  ASSERT_NE(docsLink, nullptr);
  EXPECT_EQ(docsLink->type, party_t::LINK);
  // A link node is recorded with size and length 1 whatever its target.
  EXPECT_EQ(docsLink->size, 1U);
  EXPECT_EQ(docsLink->length, 1U);
  EXPECT_TRUE(childrenOf(engine, docsLink->nid).empty());
  const Vorlan::Node* fileLink = findNode(engine, "arch", "lnk");
  ASSERT_NE(fileLink, nullptr);
  EXPECT_EQ(fileLink->type, party_t::LINK);
  for (const auto& [nid, node] : all()) {
    EXPECT_EQ(node->src, at("src"));
    EXPECT_EQ(node->dislocation, at("src"));
    EXPECT_EQ(node->source, source_t::NEW);
  }
  // The fifo and the dangling link fire nothing; every file and link fires once. Each is counted
  // as what it is.
  EXPECT_EQ(engine.specialsLeftOut(), 1U);
  EXPECT_EQ(engine.linksLeftOut(), 1U);
  EXPECT_EQ(told.size(), 5U);
  for (const std::string& text : told) {
    EXPECT_EQ(text.find("pipe"), std::string::npos);
    EXPECT_EQ(text.find("dangling"), std::string::npos);
  }
  // Indexes are rebuilt, the sets emptied.
  EXPECT_EQ(VorlanProbe::tree(engine).index().size(), 6U);
}

TEST_F(VorlanScanTest, RootGivenAsAFileOrALink) {
  makeDirectory(at("src"));
  writeText(at("src/one.txt"), "1");
  makeLink(at("src"), at("to-src"));
  // A root given as a link is walked at its target, so the root becomes src itself.
  ASSERT_TRUE(engine.src(at("to-src"), 0));
  EXPECT_EQ(VorlanProbe::root(engine), at("src"));
  EXPECT_EQ(names(0), std::vector<std::string>{"one.txt"});

  Vorlan single(&kept.fmk, &kept.log);
  // A root given as a file is walked alone, with its parent directory as the base and as each
  // node's dislocation.
  ASSERT_TRUE(single.src(at("src/one.txt"), 0));
  EXPECT_EQ(VorlanProbe::base(single), at("src"));
  const Vorlan::Node* one = findNode(single, "one", "txt");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->dislocation, at("src"));
}

TEST_F(VorlanScanTest, FiltersApplyToFilesAndLinksNeverToFolders) {
  makeDirectory(at("src"));
  makeDirectory(at("src/sub"));
  writeText(at("src/a.tar.gz"), "");
  writeText(at("src/a.txt"), "");
  writeText(at("src/README"), "");
  writeText(at("src/sub/b.txt"), "");
  makeLink("a.txt", at("src/link.gz"));
  struct Case {
    std::vector<std::string> black, white;
    std::vector<std::string> root;
  };
  // Black "gz" drops a.tar.gz and the link link.gz by extension, while "a.tar.gz" drops only the
  // file of that whole name; white "txt" keeps a.txt but drops README and link.gz; "x" matches
  // nothing. The folder sub stays in every case.
  const Case cases[] = {
      {{"gz", "x"}, {}, {"README", "a.txt", "sub"}},
      {{"a.tar.gz", "x"}, {}, {"README", "a.txt", "link.gz", "sub"}},
      {{}, {"txt", "x"}, {"a.txt", "sub"}},
      {{}, {"README", "x"}, {"README", "sub"}},
  };
  for (const Case& c : cases) {
    Vorlan fresh(&kept.fmk, &kept.log);
    fresh.blacklist(c.black);
    fresh.whitelist(c.white);
    ASSERT_TRUE(fresh.src(at("src"), 0));
    std::vector<std::string> found;
    for (const auto& [nid, node] : childrenOf(fresh, 0)) {
      found.push_back(node.extension.empty() ? node.name : node.name + "." + node.extension);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.root);
    EXPECT_NE(findNode(fresh, "sub"), nullptr);
    // A finished walk empties both sets.
    EXPECT_TRUE(VorlanProbe::black(fresh).empty());
    EXPECT_TRUE(VorlanProbe::white(fresh).empty());
  }
}

TEST_F(VorlanScanTest, FilteredFilesStillCountForProgress) {
  makeDirectory(at("src"));
  writeText(at("src/a.gz"), std::string(300, 'a'));
  writeText(at("src/b.txt"), std::string(100, 'b'));
  std::vector<unsigned> shares;
  engine.handlers().set<handler::progress_t>(handler::progress,
                                             [&](uint8_t share, const std::string&) { shares.push_back(share); });
  engine.blacklist({"gz", "x"});
  ASSERT_TRUE(engine.src(at("src"), 0));
  ASSERT_FALSE(shares.empty());
  EXPECT_EQ(shares.back(), 100U);
  // The done counter adds 300 for the blacklisted a.gz and 100 for b.txt, giving 400, so progress
  // still reaches 100.
  EXPECT_EQ(VorlanProbe::done(engine), 400U);
}

TEST_F(VorlanScanTest, SecondWalkAddsOnlyWhatIsNew) {
  makeDirectory(at("src"));
  makeDirectory(at("src/sub"));
  writeText(at("src/sub/a"), "a");
  ASSERT_TRUE(engine.src(at("src"), 0));
  const uint64_t first = VorlanProbe::lastNid(engine);
  writeText(at("src/sub/b"), "b");
  ASSERT_TRUE(engine.src(at("src"), 0));
  // The second walk keeps the known nodes and hands out a single new nid, for b.
  EXPECT_EQ(VorlanProbe::lastNid(engine), first + 1);
  const Vorlan::Node* sub = findNode(engine, "sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(names(sub->nid), (std::vector<std::string>{"a", "b"}));
}

TEST_F(VorlanScanTest, TheRunsOwnContainerFilesAreNotWalked) {
  makeDirectory(at("src"));
  writeText(at("src/data.txt"), "d");
  for (const char* leaf : {"box.avn", "box_1.pvn", "box_12.pvn", ".box.17345678901234567899.avn",
                           ".box_2.17345678901234567899.pvn", ".box.avn.1734567890123456789.tmp"}) {
    writeText(at(std::string("src/") + leaf), "old");
  }
  makeDirectory(at("src/._avn_1734567890123456789"));
  writeText(at("src/._avn_1734567890123456789/1.tmp.avn"), "chunk");
  for (const char* leaf : {"box.pvn", "boxes_1.pvn", "box_x.pvn"}) writeText(at(std::string("src/") + leaf), "kept");
  makeDirectory(at("src/inner"));
  writeText(at("src/inner/box.avn"), "another directory's");
  // The destination makes box's container files in src the run's own, so the walk skips them.
  engine.destination(at("src"), "box");
  ASSERT_TRUE(engine.src(at("src"), 0));
  // Names that only look like container files stay, as the rules table shows, and inner/box.avn
  // stays because only the destination directory's files are skipped.
  EXPECT_EQ(names(0), (std::vector<std::string>{"box.pvn", "box_x.pvn", "boxes_1.pvn", "data.txt", "inner"}));
  EXPECT_EQ(names(findNode(engine, "inner")->nid), std::vector<std::string>{"box.avn"});
}

// ---- reading nodes ----

TEST_F(VorlanScanTest, ReadTakesThePieceIntoAFreshBuffer) {
  // Frame 2000 gives pieces of 1000 bytes, so 2500 bytes become 1000, 1000 and 500.
  VorlanProbe::frame(engine, 2000);
  const std::string path = at("big.bin");
  const std::string content = sample(2500, 7);
  writeText(path, content);
  const uint64_t fid = *engine.createNode(path, 0);
  const auto& children = childrenOf(engine, 0);
  ASSERT_EQ(children.size(), 3U);
  // read must resize the buffer to the piece's length, so none of the 5000 'x' bytes may survive
  // into a piece.
  std::vector<char> data(5000, 'x');  // what an earlier node left must not show
  std::string joined;
  for (uint64_t nid = fid; nid < fid + 3; ++nid) {
    ASSERT_TRUE(engine.read(&children.at(nid), path, data));
    EXPECT_EQ(data.size(), children.at(nid).length);
    joined.append(data.begin(), data.end());
  }
  EXPECT_EQ(joined, content);
  EXPECT_TRUE(kept.take().empty());
}

TEST_F(VorlanScanTest, ReadOfAnEmptyFileIsSilent) {
  const std::string path = at("empty");
  writeText(path, "");
  const uint64_t nid = *engine.createNode(path, 0);
  std::vector<char> data(3, 'x');
  // Reading a zero-length piece succeeds, clears the buffer and logs nothing.
  EXPECT_TRUE(engine.read(&childrenOf(engine, 0).at(nid), path, data));
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(kept.take().empty());
}

TEST_F(VorlanScanTest, ReadOfAFileThatShrankIsReportedNeverPadded) {
  const std::string path = at("shrinks");
  writeText(path, sample(1000, 3));
  const uint64_t nid = *engine.createNode(path, 0);
  // The node still records 1000 bytes, so reading after the file is cut to 600 must fail, leave
  // the buffer empty and log one error naming the path.
  ASSERT_EQ(::truncate(path.c_str(), 600), 0);
  std::vector<char> data;
  EXPECT_FALSE(engine.read(&childrenOf(engine, 0).at(nid), path, data));
  EXPECT_TRUE(data.empty());
  const std::vector<Report> reports = kept.take();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].flag, Log::flag_t::ERROR);
  EXPECT_NE(reports[0].text.find(path), std::string::npos);
}

TEST_F(VorlanScanTest, ReadOfAnUnreadableOrVanishedFileIsReported) {
  const std::string path = at("secret");
  writeText(path, "secret");
  // The directory stays searchable by others, so only the file's mode 0 stops the read when run as
  // nobody.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const uint64_t nid = *engine.createNode(path, 0);
  const Vorlan::Node* node = &childrenOf(engine, 0).at(nid);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  const std::string outcome = outputAsNobody([&] {
    std::vector<char> data;
    const bool read = engine.read(node, path, data);
    const std::vector<Report> reports = kept.take();
    // The outcome folds the return value, the buffer state, the report count and whether the one
    // report says "Permission denied" into one string.
    return std::string(read ? "read" : "refused") + (data.empty() ? " empty" : " data") + " " +
           std::to_string(reports.size()) +
           (reports.size() == 1 && reports[0].text.find("Permission denied") != std::string::npos ? " denied" : "");
  });
  EXPECT_EQ(outcome, "refused empty 1 denied");

  ASSERT_EQ(::unlink(path.c_str()), 0);
  std::vector<char> data;
  // A vanished file fails the read with exactly one report.
  EXPECT_FALSE(engine.read(node, path, data));
  EXPECT_EQ(kept.take().size(), 1U);
}

}  // namespace
}  // namespace brivok
