// The stored node readers on a container crafted in the test: file pieces from the main file and
// from a part file, in the clear and encrypted, whole files as Base64, link targets as stored,
// the nids links point at, and nodes still on disk.

#include "engine/vorlan.hpp"

#include <gtest/gtest.h>

#include <limits>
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

// The tree opening would make of the crafted records, and the engine's part file on main.
void mirror(Vorlan& engine, const ContainerBuilder& crafted, const std::string& main) {
  for (const ContainerBuilder::Entry& entry : crafted.nodes) {
    if (!entry.writeIndex) continue;
    Vorlan::Node node;
    static_cast<Vorlan::Head&>(node) = entry.head;
    node.name = entry.name;
    node.extension = entry.extension;
    node.dislocation =
        entry.head.source == Vorlan::source_t::PART ? ContainerBuilder::partPath(main, entry.head.part) : main;
    Probe::tree(engine).add(entry.index.parent, std::move(node));
  }
  Probe::ovik(engine) = main;
}

// A node still on disk, as a source walk leaves it.
Vorlan::Node& onDisk(Vorlan& engine, uint64_t parent, uint64_t nid, party_t type, const std::string& name,
                     const std::string& ext, const std::string& path, const std::string& root) {
  Vorlan::Node& node = graft(engine, parent, nid, type, name, ext);
  node.source = Vorlan::source_t::NEW;
  node.src = root;
  node.dislocation = root;
  Probe::addr(engine).push(nid, path);
  return node;
}

std::string text(const std::vector<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class VorlanReadTest : public ::testing::Test {
 protected:
  VorlanReadTest() : crafted(&kept.fmk, &kept.log), engine(&kept.fmk, &kept.log) {
    crafted.folder(0, 1, "docs");
    crafted.file(1, 2, "a", "txt", "hello");
    crafted.pieces(1, 3, "big", "bin", {"first ", "second"});
    crafted.link(1, 5, "in", "", crafted.insideLink("docs/a.txt", 2));
    crafted.link(1, 6, "out", "lnk", crafted.outsideLink(missingTarget()));
    crafted.link(1, 7, "there", "", crafted.outsideLink(scratch.path()));
    ContainerBuilder::Entry& inPart = crafted.file(1, 8, "p", "", "in a part file");
    inPart.head.source = Vorlan::source_t::PART;
    inPart.head.part = 1;
    crafted.file(1, 9, "gone", "", "lost").data.clear();  // named by the record, missing from the file
    crafted.file(1, 10, "empty", "", "");                 // nothing stored, nothing missing
    main = scratch.path("box.avn");
  }

  std::string missingTarget() const { return scratch.path("nothing/here"); }

  void write() {
    const bool written = crafted.write(main);
    for (const Report& report : kept.take()) ADD_FAILURE() << report.text;
    ASSERT_TRUE(written);
    mirror(engine, crafted, main);
    kept.take();
  }

  ScratchDir scratch;
  KeptLog kept;
  ContainerBuilder crafted;
  Vorlan engine;
  std::string main;
};

TEST_F(VorlanReadTest, FilePiecesFromTheMainFileAndFromAPartFile) {
  write();
  struct Case {
    uint64_t nid;
    std::string expected;
  };
  const Case cases[] = {
      {2, "hello"}, {3, "first "}, {4, "second"}, {8, "in a part file"}, {10, ""}, {1, ""}, {99, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text(engine.data(c.nid)), c.expected) << c.nid;
  EXPECT_TRUE(kept.take().empty());

  Hash codec(&kept.log);
  const std::string whole = "first second";
  EXPECT_EQ(engine.base64(3), codec.encode<std::string>(whole.data(), whole.size(), Hash::cipher_t::BASE64));
  EXPECT_EQ(engine.base64(2), codec.encode<std::string>("hello", 5, Hash::cipher_t::BASE64));
  EXPECT_EQ(engine.base64(0), "");
  EXPECT_EQ(engine.base64(1), "");
  EXPECT_EQ(engine.base64(4), "");  // a later piece is no file of its own
  EXPECT_EQ(engine.base64(10), "");
  EXPECT_TRUE(kept.take().empty());
}

TEST_F(VorlanReadTest, EncryptedContainersNeedTheirPassword) {
  crafted.password = "secret";
  crafted.salt = "saltsalt";
  crafted.cipher = Hash::cipher_t::AES256;
  write();
  engine.crypto("secret", "saltsalt", Hash::cipher_t::AES256);
  EXPECT_EQ(text(engine.data(2)), "hello");
  EXPECT_EQ(text(engine.data(8)), "in a part file");
  EXPECT_EQ(engine.symlink(5), 2u);
  EXPECT_TRUE(kept.take().empty());

  Vorlan wrong(&kept.fmk, &kept.log);
  mirror(wrong, crafted, main);
  wrong.crypto("guess", "saltsalt", Hash::cipher_t::AES256);
  EXPECT_TRUE(wrong.data(2).empty());
  EXPECT_TRUE(wrong.data(8).empty());
  EXPECT_FALSE(kept.take().empty());
}

TEST_F(VorlanReadTest, MissingDataIsReported) {
  write();
  EXPECT_TRUE(engine.data(9).empty());
  EXPECT_EQ(kept.take(), (std::vector<Report>{{flag_t::ERROR, "Requested data does not exist in the container"}}));

  ASSERT_EQ(::unlink(ContainerBuilder::partPath(main, 1).c_str()), 0);
  EXPECT_TRUE(engine.data(8).empty());
  EXPECT_EQ(kept.take(), (std::vector<Report>{
                             {flag_t::ERROR, ContainerBuilder::partPath(main, 1) + " container does not exist"}}));
}

TEST_F(VorlanReadTest, APieceOutsideItsFileIsRefused) {
  struct Case {
    uint64_t offset;
    uint64_t length;
    uint64_t size;
  };
  const Case cases[] = {
      {0, 6, 5},
      {3, 3, 5},
      {6, 0, 5},
      {std::numeric_limits<uint64_t>::max() - 1, 5, std::numeric_limits<uint64_t>::max()},  // the sum wraps
  };
  write();
  for (const Case& c : cases) {
    Vorlan::Node& node = const_cast<Vorlan::Node&>(*engine.node(2).second);
    node.offset = c.offset;
    node.length = c.length;
    node.size = c.size;
    EXPECT_TRUE(engine.data(2).empty()) << c.offset << "+" << c.length;
    const std::vector<Report> reports = kept.take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].flag, flag_t::ERROR);
    EXPECT_NE(reports[0].text.find("lies outside its file"), std::string::npos) << reports[0].text;
  }
}

TEST_F(VorlanReadTest, LinkTargetsAreReturnedAsStored) {
  write();
  engine.destination(scratch.path(), "box");
  kept.take();
  // Neither completed with a directory of this machine nor looked up on it.
  EXPECT_EQ(text(engine.data(5)), "docs/a.txt");
  EXPECT_EQ(text(engine.data(6)), missingTarget());
  EXPECT_EQ(text(engine.data(7)), scratch.path());
  EXPECT_TRUE(kept.take().empty());
}

TEST_F(VorlanReadTest, SymlinkAnswersTheNodeALinkPointsAt) {
  write();
  EXPECT_EQ(engine.symlink(5), 2u);
  EXPECT_TRUE(kept.take().empty());

  EXPECT_EQ(engine.symlink(6), 0u);  // outside the container, and missing here
  EXPECT_EQ(kept.take(), (std::vector<Report>{{flag_t::WARNING, "It is impossible to get a symlink because [" +
                                                                    missingTarget() + "] address does not exist"}}));
  EXPECT_EQ(engine.symlink(7), 0u);  // outside, present: nothing to say
  for (const uint64_t nid : {0ULL, 1ULL, 2ULL, 99ULL}) EXPECT_EQ(engine.symlink(nid), 0u) << nid;
  EXPECT_TRUE(kept.take().empty());

  // A link made in this run answers from its waiting record, without any file.
  Vorlan bare(&kept.fmk, &kept.log);
  Probe::links(bare)[50] = crafted.insideLink("docs/big.bin", 3);
  EXPECT_EQ(bare.symlink(50), 3u);
  EXPECT_TRUE(kept.take().empty());
}

TEST_F(VorlanReadTest, ALinkRecordMissingFromTheMainFileIsReported) {
  crafted.at(5).data.clear();  // the link without its record
  write();
  EXPECT_EQ(engine.symlink(5), 0u);
  EXPECT_TRUE(engine.data(5).empty());
  EXPECT_EQ(kept.take(), (std::vector<Report>{{flag_t::ERROR, "Requested symlink does not exist in the container"},
                                              {flag_t::ERROR, "Requested symlink does not exist in the container"}}));
}

// ---- nodes still on disk ----

TEST_F(VorlanReadTest, NodesOnDiskAreReadFromTheirSource) {
  const std::string root = scratch.path("src");
  makeDirectory(root);
  makeDirectory(root + "/sub");
  writeText(root + "/f.bin", "0123456789");
  makeLink("sub/../f.bin", root + "/l");

  Vorlan::Node& piece = onDisk(engine, 0, 20, party_t::FILE, "f", "bin", root + "/f.bin", root);
  piece.fid = 20;
  piece.size = 10;
  piece.offset = 2;
  piece.length = 5;
  onDisk(engine, 0, 21, party_t::LINK, "l", "", root + "/l", root);

  EXPECT_EQ(text(engine.data(20)), "23456");
  EXPECT_EQ(text(engine.data(21)), "sub/../f.bin");  // the link's own text, not where it leads
  EXPECT_EQ(engine.symlink(21), 20u);                // its target is a node of this tree
  EXPECT_TRUE(kept.take().empty());

  writeText(root + "/f.bin", "0123");  // shrank since the walk
  EXPECT_TRUE(engine.data(20).empty());
  const std::vector<Report> reports = kept.take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].flag, flag_t::ERROR);
  EXPECT_NE(reports[0].text.find("for filename " + root + "/f.bin"), std::string::npos) << reports[0].text;

  // Inside the source means its root or below root + "/": a sibling whose name begins with the
  // root's name is outside, even when a later walk made a node of its target.
  makeDirectory(root + "x");
  writeText(root + "x/g.bin", "sibling");
  makeLink(root + "x/g.bin", root + "/s");
  onDisk(engine, 0, 22, party_t::FILE, "g", "bin", root + "x/g.bin", root + "x");
  onDisk(engine, 0, 23, party_t::LINK, "s", "", root + "/s", root);
  EXPECT_EQ(engine.symlink(23), 0u);
  EXPECT_EQ(engine.symlink(21), 20u);
  EXPECT_TRUE(kept.take().empty());

  const_cast<Vorlan::Node&>(*engine.node(21).second).dislocation = scratch.path("moved");
  EXPECT_TRUE(engine.data(21).empty());
  EXPECT_EQ(engine.symlink(21), 0u);
  const std::string message = scratch.path("moved") + " directory does not exist";
  EXPECT_EQ(kept.take(), (std::vector<Report>{{flag_t::ERROR, message}, {flag_t::ERROR, message}}));
}

}  // namespace
}  // namespace brivok
