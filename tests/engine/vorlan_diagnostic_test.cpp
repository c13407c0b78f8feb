// Diagnostic: the share of sound nodes in whole percents, a frame whose byte was flipped, items
// missing from the main file and from part files, links, empty files, and a container opened
// with the wrong password.

#include "engine/vorlan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/callbacks.hpp"
#include "engine/container_builder.hpp"
#include "support/all.hpp"

namespace brivok {
namespace {

using namespace brivok::testing;
using flag_t = Log::flag_t;

// Flips the last byte of a file: the last frame of a part file.
void flipLastByte(const std::string& path) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  // The get moved the stream past the last byte, so the write position is set back onto it. XOR
  // with the nonzero 0x5A always changes the byte (0x00 becomes 0x5A), so the frame certainly
  // differs from what was stored.
  file.seekg(-1, std::ios::end);
  const char byte = static_cast<char>(file.get());
  file.seekp(-1, std::ios::end);
  file.put(static_cast<char>(byte ^ 0x5A));
}

class DiagnosticTest : public ::testing::Test {
 protected:
  DiagnosticTest() : engine(&kept.fmk, &kept.log), crafted(&kept.fmk, &kept.log) {}

  std::string box() const { return dir.path("box.avn"); }
  // Writes the crafted container, lets damage bend its files, opens it.
  void open(const std::function<void()>& damage = nullptr) {
    // Damage runs after the builder has written its files and before the engine opens them, so the
    // engine reads the bent files. take() then drops what writing and opening reported, leaving
    // the test only the diagnostic's own messages.
    ASSERT_TRUE(crafted.write(box()));
    if (damage) damage();
    ASSERT_TRUE(engine.vorlan(box()));
    kept.take();
  }
  void encrypt(Vorlan& target, const std::string& password) {
    // The builder always writes with password "secret" and this salt. The target gets the same
    // salt and the password passed in, so any other password gives a container whose records do
    // not decrypt. This must run before open(), which is where the container is written.
    crafted.password = "secret";
    crafted.salt = "saltsalt";
    crafted.cipher = Hash::cipher_t::AES256;
    target.crypto(password, "saltsalt", Hash::cipher_t::AES256);
  }
  std::vector<Report> take() { return kept.take(); }

  // Declared before engine and crafted: members are built in declaration order, and both of their
  // constructors take addresses inside kept.
  KeptLog kept;
  ScratchDir dir;
  Vorlan engine;
  ContainerBuilder crafted;
};

TEST_F(DiagnosticTest, ThreeFoldersAndASoundFile) {
  crafted.folder(0, 1, "a");
  crafted.folder(1, 2, "b");
  crafted.folder(2, 3, "c");
  crafted.file(3, 4, "data", "bin", "some stored bytes");
  open();
  std::vector<std::string> named;
  // Only the file is announced, by the full path built from its folder chain; folders count as
  // sound without being named. Two calls give the same rate and announce the file once each.
  engine.handlers().set<handler::nodes_t>(handler::nodes, [&](const std::string& text) { named.push_back(text); });
  EXPECT_EQ(engine.diagnostic(), 100);
  EXPECT_EQ(engine.diagnostic(), 100);
  EXPECT_EQ(take(), std::vector<Report>{});
  EXPECT_EQ(named, (std::vector<std::string>{"/a/b/c/data.bin", "/a/b/c/data.bin"}));
}

TEST_F(DiagnosticTest, AFlippedFrameByteDamagesItsFile) {
  crafted.folder(0, 1, "a");
  crafted.folder(1, 2, "b");
  crafted.folder(2, 3, "c");
  crafted.file(3, 4, "data", "bin", "some stored bytes");
  encrypt(engine, "secret");
  open([this] { flipLastByte(box()); });
  // Four nodes, with three folders sound and the file damaged: 3 * 100 / 4 = 75.
  EXPECT_EQ(engine.diagnostic(), 75);
  const std::vector<Report> reports = take();
  ASSERT_GE(reports.size(), 2U);  // the part file says first what it found
  EXPECT_EQ(reports[reports.size() - 2], (Report{flag_t::ERROR, "\"/a/b/c/data.bin\" damaged node"}));
  EXPECT_EQ(reports.back(), (Report{flag_t::WARNING, "\"/a/b/c/data.bin\" does not exist in the container"}));
}

TEST_F(DiagnosticTest, RatesAreWholePercentsCutTowardZero) {
  struct Case {
    unsigned sound;
    unsigned missing;
    uint8_t rate;
  };
  // The rate is sound * 100 / all in integer division: 2 of 3 gives 200 / 3 = 66, not 67, and 0 of
  // 3 gives 0.
  const Case cases[] = {{1, 2, 33}, {2, 1, 66}, {3, 0, 100}, {0, 3, 0}, {29, 71, 29}};
  for (const Case& c : cases) {
    KeptLog log;
    ScratchDir place;
    ContainerBuilder made(&log.fmk, &log.log);
    uint64_t nid = 1;
    for (unsigned i = 0; i < c.sound; ++i, ++nid) made.file(0, nid, "f" + std::to_string(nid), "", "bytes");
    // Clearing the entry's data leaves the node in the record with nothing stored for it, so it
    // counts as not sound.
    for (unsigned i = 0; i < c.missing; ++i, ++nid) made.file(0, nid, "f" + std::to_string(nid), "", "gone").data.clear();
    ASSERT_TRUE(made.write(place.path("box.avn")));
    Vorlan checked(&log.fmk, &log.log);
    ASSERT_TRUE(checked.vorlan(place.path("box.avn")));
    EXPECT_EQ(checked.diagnostic(), c.rate) << c.sound << " of " << c.sound + c.missing;
  }
}

TEST_F(DiagnosticTest, Links) {
  writeText(dir.path("there"), "x");
  crafted.file(0, 1, "target", "", "t");
  crafted.link(0, 2, "inner", "", crafted.insideLink("target", 1));
  crafted.link(0, 3, "outer", "", crafted.outsideLink(dir.path("there")));
  crafted.link(0, 4, "gone", "", crafted.outsideLink(dir.path("nothing here")));
  open();
  // Of the four nodes, only the link whose outside target does not exist fails: 3 of 4 gives 75.
  // The outside link to an existing file counts as sound.
  EXPECT_EQ(engine.diagnostic(), 75);
  EXPECT_EQ(take(), (std::vector<Report>{{flag_t::ERROR, "\"/gone\" damaged node"}}));
}

TEST_F(DiagnosticTest, EmptyFilesAreSound) {
  // An engine that has opened nothing has no nodes to check and gives 0, not 100.
  EXPECT_EQ(engine.diagnostic(), 0);  // nothing to check
  crafted.folder(0, 1, "d");
  crafted.file(1, 2, "empty", "", "");
  crafted.file(0, 3, "also", "txt", "");
  open();
  // Zero-length files count as sound with no stored bytes, so all three nodes give 100 and nothing
  // is reported.
  EXPECT_EQ(engine.diagnostic(), 100);
  EXPECT_EQ(take(), std::vector<Report>{});
}

TEST_F(DiagnosticTest, NodesInPartFiles) {
  crafted.segmentation = true;
  ContainerBuilder::Entry& held = crafted.file(0, 1, "held", "", "in part one");
  held.head.source = Vorlan::source_t::PART;
  ContainerBuilder::Entry& lost = crafted.file(0, 2, "lost", "", "in part two");
  lost.head.source = Vorlan::source_t::PART;
  lost.head.part = 2;
  ContainerBuilder::Entry& empty = crafted.file(0, 3, "empty", "", "");
  empty.head.source = Vorlan::source_t::PART;
  open([this] { std::filesystem::remove(ContainerBuilder::partPath(box(), 2)); });
  // Two of three nodes are sound, held and the empty file: 200 / 3 = 66. The removed part file is
  // reported once as a missing container, then lost as missing from the container.
  EXPECT_EQ(engine.diagnostic(), 66);
  const std::string lostPart = ContainerBuilder::partPath(box(), 2);
  EXPECT_EQ(take(), (std::vector<Report>{{flag_t::ERROR, "\"" + lostPart + "\" container does not exist"},
                                         {flag_t::WARNING, "\"/lost\" does not exist in the container"}}));
}

TEST_F(DiagnosticTest, WrongPasswordGivesZeroAndSaysSo) {
  crafted.file(0, 1, "data", "", "bytes");
  encrypt(engine, "not the password");
  open();
  // With records that do not open, the rate is 0 and a single error is logged whose text mentions
  // the password.
  EXPECT_EQ(engine.diagnostic(), 0);
  const std::vector<Report> reports = take();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].flag, flag_t::ERROR);
  EXPECT_NE(reports[0].text.find("password"), std::string::npos) << reports[0].text;
}

}  // namespace
}  // namespace brivok
