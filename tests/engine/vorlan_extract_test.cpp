// Extraction: trees packed and crafted come out byte for byte with their modes and links, whole,
// by folder, file, link and list; split files land whole whatever the order of their pieces;
// an unreadable piece leaves what was written; existing destinations, filters, modes stored on
// other systems, progress, and the result of a run that could not extract everything.

#include "engine/vorlan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/callbacks.hpp"
#include "engine/container_builder.hpp"
#include "engine/tree_snapshot.hpp"
#include "support/all.hpp"
#include "vorlan_support.hpp"

namespace brivok {

namespace {

using namespace brivok::testing;
using flag_t = Log::flag_t;
using party_t = Vorlan::party_t;
using Tree = std::map<std::string, TreeEntry>;

// Worker threads (and packing over them) from this many bytes on instead of 500 MiB.
void workersFrom(Vorlan& engine, uint64_t bytes) {
  VorlanProbe::threadsFrom(engine, bytes);
  VorlanProbe::split(engine, bytes);
}

// A node put into the tree past opening's checks, its data in the main file under nid.
Vorlan::Node& forced(Vorlan& engine, uint64_t parent, uint64_t nid, Vorlan::party_t type, const std::string& name) {
  Vorlan::Node& node = graft(engine, parent, nid, type, name);
  node.fid = nid;
  node.source = Vorlan::source_t::MAIN;
  node.count = 1;
  node.dislocation = "somewhere";
  return node;
}

TreeEntry dirOf(unsigned mode) { return {'d', mode, 0, 0, ""}; }
TreeEntry fileOf(const std::string& bytes, unsigned mode) {
  return {'f', mode, bytes.size(), lib::CityHash64(bytes), ""};
}
TreeEntry linkOf(const std::string& text) { return {'l', 0, 0, 0, text}; }

std::string bytesOf(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

class ExtractTest : public ::testing::Test {
 protected:
  ExtractTest() : engine(&kept.fmk, &kept.log), crafted(&kept.fmk, &kept.log) { makeDirectory(out()); }

  std::string box() const { return dir.path("box.avn"); }
  std::string out() const { return dir.path("out"); }
  std::string at(const std::string& below) const { return out() + "/" + below; }

  // Writes the crafted container, opens it into the engine and points it at out().
  void open() {
    ASSERT_TRUE(crafted.write(box()));
    ASSERT_TRUE(engine.vorlan(box()));
    engine.destination(out(), "");
    kept.take();
  }
  std::vector<Report> take() { return kept.take(); }

  // docs/ (0750) holding a.txt, an empty file and a link to a.txt; a top-level program, a link
  // to the folder and one to a file outside the container.
  void smallTree() {
    writeText(dir.path("outside.txt"), "outside");
    crafted.folder(0, 1, "docs").head.mode = 0750;
    crafted.file(1, 2, "a", "txt", "hello").head.mode = 0640;
    crafted.file(1, 3, "empty", "", "").head.mode = 0600;
    crafted.file(0, 4, "run", "", "#!/bin/sh\n").head.mode = 0755;
    crafted.link(1, 5, "to-a", "", crafted.insideLink("docs/a.txt", 2));
    crafted.link(0, 6, "docs-link", "", crafted.insideLink("docs", 1));
    crafted.link(0, 7, "outer", "", crafted.outsideLink(dir.path("outside.txt")));
  }
  Tree smallTreeOut() const {
    return {
        {"docs", dirOf(0750)},
        {"docs/a.txt", fileOf("hello", 0640)},
        {"docs/empty", fileOf("", 0600)},
        {"docs/to-a", linkOf("@/docs/a.txt")},
        {"run", fileOf("#!/bin/sh\n", 0755)},
        {"docs-link", linkOf("@/docs")},
        {"outer", linkOf(dir.path("outside.txt"))},
    };
  }

  KeptLog kept;
  ScratchDir dir;
  Vorlan engine;
  ContainerBuilder crafted;
};

// ---- rules ----

TEST(ExtractRulesTest, OnePathComponent) {
  struct Case {
    std::string name;
    bool expected;
  };
  const Case cases[] = {
      {"a.txt", true},          {".profile", true},       {"...", true},  {"a b", true},
      {"", false},              {".", false},             {"..", false},  {"a/b", false},
      {"/", false},             {"a/../../x", false},     {"x/", false},  {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(vorlan_rules::component(c.name), c.expected) << c.name;
}

TEST(ExtractRulesTest, RelativeLinkTargetsStayBelowTheRoot) {
  struct Case {
    std::string root;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"/d", "docs/a.txt", "/d/docs/a.txt"},
      {"/d/", "docs//a.txt/", "/d/docs/a.txt"},
      {"/d", "./docs/../b", "/d/b"},
      {"/d", ".", "/d"},
      {"/d", "", "/d"},
      {"/", "etc", "/etc"},
      {"/", "", "/"},
      {"/d", "..", ""},
      {"/d", "../..", ""},
      {"/d", "a/../../x", ""},
      {"/d", "a/../..", ""},
      {"/d", std::string("a\0b", 3), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(vorlan_rules::linkTarget(c.root, c.text), c.expected) << c.text;
}

TEST(ExtractRulesTest, RelativeLinkTextsLeadFromTheLinksFolder) {
  struct Case {
    std::string from;
    std::string to;
    std::string expected;
  };
  const Case cases[] = {
      {"/d", "/d/docs/a.txt", "docs/a.txt"},
      {"/d/odd", "/d/docs/a.txt", "../docs/a.txt"},
      {"/d/docs", "/d/docs/a.txt", "a.txt"},
      {"/d/a/b/c", "/d/x", "../../../x"},
      {"/d/docs", "/d/docs", "."},
      {"/d/docs/inner", "/d/docs", ".."},
      {"/d/docs", "/d", ".."},
      {"/d/ab", "/d/a/b", "../a/b"},
      {"/", "/etc", "etc"},
      {"", "/x/y", "x/y"},
  };
  for (const Case& c : cases) EXPECT_EQ(vorlan_rules::relativeLink(c.from, c.to), c.expected) << c.from << " " << c.to;
}

// ---- whole trees ----

TEST_F(ExtractTest, WholeContainerComesOutWithContentModesAndLinks) {
  smallTree();
  open();
  EXPECT_TRUE(engine.unvor(0));
  EXPECT_EQ(snapshot(out()), smallTreeOut());
  EXPECT_EQ(take(), std::vector<Report>{});  // the empty file included
}

TEST_F(ExtractTest, ExtractingTwiceGivesTheSameTree) {
  smallTree();
  crafted.at(2).head.mode = 0444;  // a read-only file is replaced the second time
  open();
  ASSERT_TRUE(engine.unvor(0));
  writeText(at("docs/a.txt"), "something longer than before");
  ASSERT_TRUE(engine.unvor(0));
  Tree expected = smallTreeOut();
  expected["docs/a.txt"].mode = 0444;
  EXPECT_EQ(snapshot(out()), expected);
  EXPECT_EQ(take(), std::vector<Report>{});
}

// A tree walked from disk, packed, opened and extracted: byte for byte, modes and links.
struct RoundTrip {
  const char* label;
  uint16_t threads;
  Hash::cipher_t cipher;
  Hash::method_t method;
};
void PrintTo(const RoundTrip& settings, std::ostream* out) { *out << settings.label; }

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, PackedTreeComesBackTheSame) {
  const RoundTrip& c = GetParam();
  KeptLog kept;
  ScratchDir dir;
  const std::string source = dir.path("tree");
  makeDirectory(source);
  makeDirectory(source + "/a", 0750);
  makeDirectory(source + "/a/b", 0700);
  makeDirectory(source + "/empty", 0755);
  writeText(source + "/zero", "");
  writeText(source + "/one", "1");
  writeText(source + "/a/page", bytesOf(4096, 1));
  writeText(source + "/a/b/large.bin", bytesOf(700 * 1024, 2));
  // Cut into three pieces by a frame of 1 MiB.
  writeText(source + "/a/three.bin", bytesOf(1300 * 1024, 3));
  writeText(source + "/a/b/tool.sh", "#!/bin/sh\necho\n");
  ::chmod((source + "/zero").c_str(), 0600);
  ::chmod((source + "/one").c_str(), 0444);
  ::chmod((source + "/a/b/tool.sh").c_str(), 0755);
  ::chmod((source + "/a/page").c_str(), 0640);
  makeLink("page", source + "/a/to-page");
  makeLink("..", source + "/a/b/up");
  writeText(dir.path("outside.txt"), "outside");
  makeLink(dir.path("outside.txt"), source + "/outer");

  const std::string containers = dir.path("box");
  makeDirectory(containers);
  {
    Vorlan packer(&kept.fmk, &kept.log);
    workersFrom(packer, 1024 * 1024);
    packer.threads(c.threads);
    packer.frameSize("1 Mb");
    packer.methodCompress(c.method);
    if (c.cipher != Hash::cipher_t::NONE) packer.crypto("secret", "saltsalt", c.cipher);
    ASSERT_TRUE(packer.src(source, 0));
    packer.destination(containers, "box");
    ASSERT_TRUE(packer.vor());
  }
  const std::vector<Report> packing = kept.take();
  for (const Report& report : packing) ADD_FAILURE() << "packing: " << report.text;

  const std::string out = dir.path("out");
  makeDirectory(out);
  Vorlan engine(&kept.fmk, &kept.log);
  workersFrom(engine, 1024 * 1024);
  engine.threads(c.threads);
  engine.methodCompress(c.method);
  if (c.cipher != Hash::cipher_t::NONE) engine.crypto("secret", "saltsalt", c.cipher);
  ASSERT_TRUE(engine.vorlan(containers + "/box.avn"));
  if (c.threads > 1) {
    EXPECT_TRUE(engine.segmentation());
  }
  engine.destination(out, "");
  EXPECT_TRUE(engine.unvor(0));
  for (const Report& report : kept.take()) ADD_FAILURE() << "extraction: " << report.text;
  EXPECT_EQ(snapshot(out), snapshot(source));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RoundTripTest,
    ::testing::Values(RoundTrip{"plain", 1, Hash::cipher_t::NONE, Hash::method_t::NONE},
                      RoundTrip{"zstd", 1, Hash::cipher_t::NONE, Hash::method_t::ZSTD},
                      RoundTrip{"segmented", 4, Hash::cipher_t::NONE, Hash::method_t::LZ4},
                      RoundTrip{"aes128", 1, Hash::cipher_t::AES128, Hash::method_t::NONE},
                      RoundTrip{"aes192", 1, Hash::cipher_t::AES192, Hash::method_t::ZSTD},
                      RoundTrip{"aes256_segmented", 4, Hash::cipher_t::AES256, Hash::method_t::LZ4}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.label); });

TEST_F(ExtractTest, TreeStillOnDiskIsCopiedFromItsSource) {
  // A walked tree that was never packed: its nodes' bytes still lie in the source.
  const std::string source = dir.path("tree");
  makeDirectory(source);
  makeDirectory(source + "/a");
  writeText(source + "/a/page", bytesOf(5000, 4));
  writeText(source + "/empty", "");
  makeLink("page", source + "/a/to-page");
  ASSERT_TRUE(engine.src(source, 0));
  engine.destination(out(), "");
  take();
  EXPECT_TRUE(engine.unvor(0));
  EXPECT_EQ(take(), std::vector<Report>{});
  // No container says on which system the bits were taken, so none are applied; a link still on
  // disk to a node of the tree is made to that node in the copy, never back into the source.
  EXPECT_EQ(snapshot(out(), false), (Tree{{"a", dirOf(0)},
                                          {"a/page", fileOf(bytesOf(5000, 4), 0)},
                                          {"a/to-page", linkOf("@/a/page")},
                                          {"empty", fileOf("", 0)}}));
}

// ---- one node, a list ----

TEST_F(ExtractTest, OneFolderOneFileOneLink) {
  smallTree();
  crafted.folder(1, 8, "inner").head.mode = 0705;
  crafted.file(8, 9, "deep", "", "deep").head.mode = 0600;
  open();

  // The folder with its subtree, each with its stored bits, and the folder made above it to reach
  // it with its own.
  EXPECT_TRUE(engine.unvor(8));
  EXPECT_EQ(snapshot(out()), (Tree{{"docs", dirOf(0750)}, {"docs/inner", dirOf(0705)},
                                   {"docs/inner/deep", fileOf("deep", 0600)}}));
  std::filesystem::remove_all(at("docs"));

  EXPECT_TRUE(engine.unvor(2));
  EXPECT_EQ(snapshot(out()), (Tree{{"docs", dirOf(0750)}, {"docs/a.txt", fileOf("hello", 0640)}}));
  std::filesystem::remove_all(at("docs"));

  EXPECT_TRUE(engine.unvor(5));
  EXPECT_EQ(snapshot(out()), (Tree{{"docs", dirOf(0750)}, {"docs/to-a", linkOf("@/docs/a.txt")}}));
  EXPECT_EQ(linkText(at("docs/to-a")), "a.txt");

  // A folder that is there already keeps its bits.
  std::filesystem::remove_all(at("docs"));
  makeDirectory(at("docs"), 0700);
  EXPECT_TRUE(engine.unvor(2));
  EXPECT_EQ(snapshot(out()), (Tree{{"docs", dirOf(0700)}, {"docs/a.txt", fileOf("hello", 0640)}}));
  EXPECT_EQ(take(), std::vector<Report>{});
}

TEST_F(ExtractTest, ListOfSearchHits) {
  smallTree();
  crafted.pieces(0, 10, "notes", "txt", {"one ", "two ", "three"});
  open();

  std::vector<uint64_t> nids;
  for (const Vorlan::hit_t& hit : engine.search("notes", 0, false, false)) {
    if (hit.second->num == 0) nids.push_back(hit.second->nid);
  }
  ASSERT_EQ(nids, std::vector<uint64_t>{10});
  EXPECT_TRUE(engine.unvor(nids));
  EXPECT_EQ(snapshot(out()), (Tree{{"notes.txt", fileOf("one two three", 0644)}}));
  std::filesystem::remove(at("notes.txt"));

  // A folder and one of its files: each node once; the list applies modes like the other forms.
  EXPECT_TRUE(engine.unvor(std::vector<uint64_t>{1, 2, 404}));
  EXPECT_EQ(snapshot(out()), (Tree{{"docs", dirOf(0750)},
                                   {"docs/a.txt", fileOf("hello", 0640)},
                                   {"docs/empty", fileOf("", 0600)},
                                   {"docs/to-a", linkOf("@/docs/a.txt")}}));
  EXPECT_EQ(take(), std::vector<Report>{});
}

TEST_F(ExtractTest, NothingToExtract) {
  EXPECT_FALSE(engine.unvor(0));  // no tree
  EXPECT_EQ(take(), (std::vector<Report>{{flag_t::ERROR, "Export not possible"}}));
  smallTree();
  open();
  EXPECT_FALSE(engine.unvor(std::vector<uint64_t>{}));
  EXPECT_EQ(take(), (std::vector<Report>{{flag_t::ERROR, "Export not possible"}}));
  EXPECT_TRUE(engine.unvor(404));
  EXPECT_TRUE(engine.unvor(std::vector<uint64_t>{404}));
  EXPECT_EQ(take(), std::vector<Report>{});
  EXPECT_TRUE(snapshot(out()).empty());
}

TEST_F(ExtractTest, NodesUnderAFileOrALinkOrInACycleAreRefused) {
  smallTree();
  open();
  // What opening would never load: children of a file and of a link, and a parent cycle.
  forced(engine, 2, 20, party_t::FILE, "under-file");
  forced(engine, 5, 21, party_t::FOLDER, "under-link");
  forced(engine, 21, 22, party_t::FILE, "deeper");
  forced(engine, 24, 23, party_t::FOLDER, "ring");
  forced(engine, 23, 24, party_t::FOLDER, "ring2");
  forced(engine, 24, 25, party_t::FILE, "in-ring");

  EXPECT_FALSE(engine.unvor(0));
  EXPECT_EQ(snapshot(out()), smallTreeOut());
  EXPECT_EQ(take(), (std::vector<Report>{
                        {flag_t::WARNING, "Node 20 is not extracted: it lies under a node that is not a folder"},
                        {flag_t::WARNING, "Node 21 is not extracted: it lies under a node that is not a folder"},
                        {flag_t::WARNING, "Node 23 is not extracted: its parents do not lead to the root"},
                    }));
  EXPECT_FALSE(engine.unvor(std::vector<uint64_t>{25}));
  EXPECT_FALSE(engine.unvor(22));
}

// ---- split files ----

TEST(ExtractSplitTest, SplitFileLandsWholeWhateverTheOrderOfItsPieces) {
  // Pieces are written in nid order, so giving the three pieces their nids in every order makes
  // them land in every order; an older, longer file stands at the target each time.
  const std::vector<std::string> parts = {"first piece|", "second piece|", "third"};
  const std::string whole = parts[0] + parts[1] + parts[2];
  std::vector<uint64_t> nids = {10, 11, 12};  // nids[k]: the nid of piece k
  do {
    SCOPED_TRACE(::testing::Message() << "piece nids " << nids[0] << " " << nids[1] << " " << nids[2]);
    KeptLog kept;
    ScratchDir dir;
    ContainerBuilder crafted(&kept.fmk, &kept.log);
    uint64_t offset = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
      ContainerBuilder::Entry& entry = crafted.file(0, nids[k], "split", "bin", parts[k]);
      entry.head.fid = nids[0];
      entry.head.size = whole.size();
      entry.head.offset = offset;
      entry.head.num = static_cast<uint32_t>(k);
      entry.head.count = k == 0 ? 3 : 0;
      offset += parts[k].size();
    }
    ASSERT_TRUE(crafted.write(dir.path("box.avn")));
    Vorlan engine(&kept.fmk, &kept.log);
    ASSERT_TRUE(engine.vorlan(dir.path("box.avn")));
    const std::string out = dir.path("out");
    makeDirectory(out);
    engine.destination(out, "");
    const std::string target = out + "/split.bin";
    writeText(target, whole + whole + "and more bytes of an older file");

    EXPECT_TRUE(engine.unvor(nids[0]));
    EXPECT_EQ(contentOf(target), whole);
    EXPECT_EQ(modeOf(target), 0644U);
    writeText(target, whole + whole);
    EXPECT_TRUE(engine.unvor(0));
    EXPECT_EQ(contentOf(target), whole);
    std::filesystem::remove(target);
    EXPECT_TRUE(engine.unvor(std::vector<uint64_t>{nids[0]}));
    EXPECT_EQ(contentOf(target), whole);
    EXPECT_EQ(kept.take(), std::vector<Report>{});
  } while (std::next_permutation(nids.begin(), nids.end()));
}

TEST_F(ExtractTest, FilesMissingFromTheContainerAreLeftOutAndExistingOnesKept) {
  const std::vector<ContainerBuilder::Entry*> pieces = crafted.pieces(0, 1, "split", "bin", {"AAAA", "BBBB", "CCCC"});
  pieces[1]->data.clear();  // its item is never stored
  crafted.file(0, 4, "lost", "", "data").data.clear();
  crafted.file(0, 5, "next", "", "fine");
  open();
  const std::vector<Report> missing{{flag_t::WARNING, "\"" + at("split.bin") + "\" does not exist in the container"},
                                    {flag_t::WARNING, "\"" + at("lost") + "\" does not exist in the container"}};

  EXPECT_FALSE(engine.unvor(0));
  EXPECT_EQ(take(), missing);
  EXPECT_EQ(snapshot(out()), (Tree{{"next", fileOf("fine", 0644)}}));

  writeText(at("split.bin"), "older");
  writeText(at("lost"), "mine");
  EXPECT_FALSE(engine.unvor(0));
  EXPECT_EQ(take(), missing);
  EXPECT_EQ(snapshot(out()), (Tree{{"split.bin", fileOf("older", 0644)},
                                   {"lost", fileOf("mine", 0644)},
                                   {"next", fileOf("fine", 0644)}}));
}

// ---- modes, filters, progress ----

TEST_F(ExtractTest, FolderWithoutWriteBitsStillReceivesItsFiles) {
  crafted.folder(0, 1, "sealed").head.mode = 0500;
  crafted.folder(1, 2, "inner").head.mode = 0100;
  crafted.file(2, 3, "a", "", "a").head.mode = 04777;  // set-id bits never come from a container
  open();
  EXPECT_TRUE(engine.unvor(0));
  EXPECT_EQ(snapshot(out()), (Tree{{"sealed", dirOf(0500)}, {"sealed/inner", dirOf(0100)},
                                   {"sealed/inner/a", fileOf("a", 0777)}}));
  ::chmod(at("sealed").c_str(), 0700);
  ::chmod(at("sealed/inner").c_str(), 0700);
}

TEST_F(ExtractTest, AnUnprivilegedUserGetsTheSameTree) {
  // Permission bits stop everyone but root: folders take theirs after what lies inside them,
  // and a read-only file of an earlier run gives way to the new one.
  crafted.folder(0, 1, "sealed").head.mode = 0500;
  crafted.file(1, 2, "inner", "", "inner").head.mode = 0400;
  crafted.file(0, 3, "ro", "", "read only").head.mode = 0444;
  open();
  ::chmod(box().c_str(), 0644);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(out().c_str(), 0777);
  const std::string failures = asNobody([&] {
    std::vector<std::string> found;
    if (!engine.unvor(0)) found.push_back("the first run failed");
    if (!engine.unvor(3)) found.push_back("the read-only file was not replaced");
    for (const Report& report : kept.take()) found.push_back(report.text);
    return found;
  });
  EXPECT_EQ(failures, "");
  EXPECT_EQ(snapshot(out()), (Tree{{"sealed", dirOf(0500)}, {"sealed/inner", fileOf("inner", 0400)},
                                   {"ro", fileOf("read only", 0444)}}));
}

TEST_F(ExtractTest, ModesStoredOnWindowsAreNotApplied) {
  smallTree();
  crafted.edit = [](Exif& record) { record.set<uint8_t>(vorlan_format::key::os, 3); };
  open();
  EXPECT_TRUE(engine.unvor(0));
  const Tree tree = snapshot(out());
  EXPECT_EQ(tree.at("docs").mode, 0700U);
  EXPECT_EQ(tree.at("docs/a.txt").mode, 0600U);
  EXPECT_EQ(tree.at("run").mode, 0600U);
}

TEST_F(ExtractTest, BlackAndWhiteSets) {
  crafted.folder(0, 1, "d");
  crafted.file(1, 2, "a", "txt", "a");
  crafted.file(1, 3, "notes", "md", "n");
  crafted.file(1, 4, "other", "md", "o");
  crafted.file(0, 5, "README", "", "r");
  open();
  engine.blacklist({"txt", "other.md"});
  EXPECT_TRUE(engine.unvor(0));
  EXPECT_EQ(snapshot(out(), false), (Tree{{"d", dirOf(0)}, {"d/notes.md", fileOf("n", 0)}, {"README", fileOf("r", 0)}}));
  std::filesystem::remove_all(at("d"));
  std::filesystem::remove(at("README"));

  engine.blacklist({"zip", "rar"});
  engine.whitelist({"notes.md", "a.txt"});
  EXPECT_TRUE(engine.unvor(0));
  EXPECT_EQ(snapshot(out(), false), (Tree{{"d", dirOf(0)}, {"d/notes.md", fileOf("n", 0)}, {"d/a.txt", fileOf("a", 0)}}));
}

TEST_F(ExtractTest, ProgressReachesItsEndAndEveryFileIsNamed) {
  smallTree();
  open();
  std::vector<uint8_t> shares;
  std::vector<std::string> named;
  engine.handlers().set<handler::progress_t>(handler::progress,
                                              [&](uint8_t share, const std::string&) { shares.push_back(share); });
  engine.handlers().set<handler::nodes_t>(handler::nodes, [&](const std::string& text) { named.push_back(text); });
  EXPECT_TRUE(engine.unvor(0));
  ASSERT_FALSE(shares.empty());
  EXPECT_EQ(shares.back(), 100);
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  // Each file is named once it is written, in the order its bytes lie in the container.
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{at("docs/a.txt"), at("docs/empty"), at("run")}));
}

}  // namespace
}  // namespace brivok
