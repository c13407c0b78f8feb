// A new part's dumps land in the file that becomes the part, after room for its header: the
// commit fits that room to the header and writes no frame twice. What is left of the room is a
// frame no piece names. Where the file system cannot move the frames, or the frames did not land
// in the order the part lays them out, they are copied as chunks are.

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "container/ovik.hpp"
#include "runtime/new_file.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/part_parser.hpp"
#include "support/samples.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using testing::noise;
using testing::ParsedPart;
using testing::parsePart;
using testing::prose;
using testing::readBytes;

std::vector<char> itemBytes(uint64_t id) {
  return id % 2 == 0 ? noise(700 + id * 131, id) : prose(900 + id * 97, id);
}

int refuseRanges(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}

// Makes shift() refuse for the life of the object, as file systems without the call do.
class RangesRefused {
 public:
  RangesRefused() : saved(Replacement::rangeCall) { Replacement::rangeCall = refuseRanges; }
  ~RangesRefused() { Replacement::rangeCall = saved; }
  RangesRefused(const RangesRefused&) = delete;
  RangesRefused& operator=(const RangesRefused&) = delete;

 private:
  int (*saved)(int, int, off_t, off_t);
};

class OvikLanding : public ::testing::Test {
 protected:
  struct Row {
    const char* name;
    Hash::method_t method = Hash::method_t::NONE;
    bool encrypted = false;
    size_t inject = 0;  // a header larger than the room left for it grows the room
  };

  std::unique_ptr<Ovik> open(const std::string& name) {
    return std::make_unique<Ovik>(scratch.path(name), &messages.fmk, &messages.log);
  }
  // Items 1..count staged and dumped in three runs (the last one left to the commit).
  void write(Ovik& part, const Row& row, uint64_t count) {
    ASSERT_TRUE(part.scale(0, 4096, 256, 0));
    part = row.method;
    if (row.encrypted) part.crypto("pass", "", Hash::cipher_t::AES128);
    if (row.inject > 0) {
      ASSERT_TRUE(part.inject(noise(row.inject, 99)));
    }
    for (uint64_t id = 1; id <= count; ++id) {
      ASSERT_TRUE(part.set(id, itemBytes(id)));
      if (id == count / 3 || id == 2 * count / 3) {
        ASSERT_GT(part.dump(1), 0u);
      }
    }
  }
  ParsedPart parse(const std::string& name, const Row& row) {
    Hash codec(&messages.log);
    if (row.encrypted) codec.password("pass");
    ParsedPart parsed = parsePart(readBytes(scratch.path(name)), codec);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    for (uint64_t id = 1; id <= parsed.sides.size() && parsed.ok; ++id) {
      if (!parsed.sidesOf(id).empty()) {
        EXPECT_EQ(parsed.item(id, codec), itemBytes(id)) << "item " << id;
      }
    }
    return parsed;
  }
  // Every item read back through a part object that opens the file anew.
  void expectItems(const std::string& name, const Row& row, const std::vector<uint64_t>& ids) {
    auto reader = open(name);
    if (row.encrypted) reader->crypto("pass", "", Hash::cipher_t::AES128);
    for (const uint64_t id : ids) EXPECT_EQ(reader->get<std::vector<char>>(id), itemBytes(id)) << "item " << id;
  }
  // Temporaries beside the parts: landings, commits and chunk directories.
  std::vector<std::string> temporaries() {
    std::vector<std::string> found;
    for (const std::string& leaf : scratch.entries("")) {
      if (leaf.front() == '.') found.push_back(leaf);
    }
    return found;
  }
  static std::vector<uint64_t> range(uint64_t from, uint64_t to) {
    std::vector<uint64_t> ids;
    for (uint64_t id = from; id <= to; ++id) ids.push_back(id);
    return ids;
  }

  testing::ScratchDir scratch;
  testing::CapturedLog messages;
};

TEST_F(OvikLanding, DumpedFramesStayWhereTheyLandedBehindAFiller) {
  // Frames stored as they are always stay (their meta block stored as it is when it must be); a
  // part that compresses may copy them rather than store its meta block uncompressed.
  const Row rows[] = {{"NONE"},
                      {"NONE AES-128", Hash::method_t::NONE, true},
                      {"LZ4", Hash::method_t::LZ4},
                      {"ZSTD AES-128", Hash::method_t::ZSTD, true},
                      {"NONE, header beyond the room", Hash::method_t::NONE, false, 3 << 20},
                      {"LZ4 AES-128, header beyond the room", Hash::method_t::LZ4, true, (1 << 20) + 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = std::string(row.name) + ".avn";
    auto part = open(name);
    write(*part, row, 60);
    ASSERT_TRUE(part->commit()) << messages.all();
    EXPECT_TRUE(temporaries().empty());

    const ParsedPart parsed = parse(name, row);
    EXPECT_EQ(parsed.inject.size(), row.inject);
    // One frame no piece names, stored as it is, shorter than a block, first in the file: the
    // frames of the dumps follow it without a gap.
    const std::vector<testing::ParsedFrame> fillers = parsed.unnamed();
    if (row.method != Hash::method_t::NONE && fillers.empty()) {
      expectItems(name, row, range(1, 60));
      continue;
    }
    ASSERT_EQ(fillers.size(), 1u);
    EXPECT_EQ(fillers[0].method, 0u);
    EXPECT_EQ(fillers[0].cipher, 0u);
    EXPECT_GE(fillers[0].size, 1u);
    EXPECT_LE(fillers[0].size, 64u << 10);
    EXPECT_EQ(fillers[0].id + 1, parsed.next);
    uint64_t first = UINT64_MAX;
    uint64_t frames = 0;
    for (const testing::ParsedSide& side : parsed.sides) first = std::min<uint64_t>(first, side.position);
    for (const testing::ParsedFrame& frame : parsed.frames) frames += frame.size;
    EXPECT_EQ(first, fillers[0].size);
    EXPECT_EQ(parsed.payload + frames, parsed.file.size());
    // Its bytes read as zeros.
    EXPECT_EQ(std::count(parsed.file.begin() + static_cast<std::ptrdiff_t>(parsed.payload),
                         parsed.file.begin() + static_cast<std::ptrdiff_t>(parsed.payload + first), 0),
              static_cast<std::ptrdiff_t>(first));
    // The part object knows the file it wrote, and so does one that opens it.
    for (const uint64_t id : {1u, 30u, 60u}) EXPECT_EQ(part->get<std::vector<char>>(id), itemBytes(id));
    expectItems(name, row, range(1, 60));
  }
}

TEST_F(OvikLanding, RewriteDropsTheFiller) {
  const Row row{"NONE AES-128", Hash::method_t::NONE, true};
  auto part = open("rewrite.avn");
  write(*part, row, 30);
  ASSERT_TRUE(part->commit());
  ASSERT_EQ(parse("rewrite.avn", row).unnamed().size(), 1u);

  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "part opened anew" : "the part that wrote it");
    if (reopened) {
      part = open("rewrite.avn");
      *part = row.method;
    }
    const uint64_t gone = reopened ? 7 : 4;
    const uint64_t added = reopened ? 32 : 31;
    ASSERT_TRUE(part->del(gone));
    ASSERT_TRUE(part->set(added, itemBytes(added)));
    ASSERT_TRUE(part->commit()) << messages.all();
    const ParsedPart parsed = parse("rewrite.avn", row);
    EXPECT_TRUE(parsed.unnamed().empty());
    EXPECT_TRUE(parsed.sidesOf(gone).empty());
    EXPECT_FALSE(parsed.sidesOf(added).empty());
  }
  std::vector<uint64_t> left = range(1, 32);
  left.erase(std::remove_if(left.begin(), left.end(), [](uint64_t id) { return id == 4 || id == 7; }),
             left.end());
  expectItems("rewrite.avn", row, left);
  part.reset();
  EXPECT_TRUE(temporaries().empty());
}

// Copied as chunks are: frames the file system cannot move, and dumps whose keys lay them out in
// another order than they landed in.
TEST_F(OvikLanding, FramesThatCannotStayAreCopied) {
  const Row row{"ZSTD AES-128", Hash::method_t::ZSTD, true, 2 << 20};
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "moving refused" : "keys out of order");
    const std::string name = refused ? "refused.avn" : "keys.avn";
    auto part = open(name);
    std::unique_ptr<RangesRefused> refusal;
    if (refused) {
      refusal = std::make_unique<RangesRefused>();
      write(*part, row, 40);
    } else {
      // Items 1 to 26 dumped under key 1, then 27 to 41 under key 0, which go first.
      write(*part, row, 40);
      ASSERT_TRUE(part->set(41, itemBytes(41)));
      ASSERT_GT(part->dump(0), 0u);
    }
    ASSERT_TRUE(part->commit()) << messages.all();
    EXPECT_TRUE(temporaries().empty());
    const ParsedPart parsed = parse(name, row);
    EXPECT_TRUE(parsed.unnamed().empty());
    if (!refused) {
      EXPECT_EQ(parsed.sidesOf(27).at(0).position, 0u);
    }
    expectItems(name, row, range(1, refused ? 40 : 41));
  }
}

TEST_F(OvikLanding, FailedCommitLeavesNothingBehind) {
  const Row row{"NONE"};
  {
    // Something appeared at the part's name while its frames landed: it is not replaced.
    auto part = open("taken.avn");
    write(*part, row, 30);
    testing::writeBytes(scratch.path("taken.avn"), testing::bytesOf("someone else's"));
    EXPECT_FALSE(part->commit());
    EXPECT_TRUE(messages.has("could not be created"));
    EXPECT_EQ(readBytes(scratch.path("taken.avn")), testing::bytesOf("someone else's"));
    EXPECT_TRUE(temporaries().empty());
  }
  for (const bool staged : {false, true}) {
    // The landed frames went missing: the commit refuses, and every later one too; frames landed
    // after them would not make the file look whole.
    SCOPED_TRACE(staged ? "items left for the commit to land" : "everything landed");
    auto part = open("lost.avn");
    write(*part, row, 30);
    if (!staged) {
      ASSERT_GT(part->dump(1), 0u);
    }
    const std::vector<std::string> landed = temporaries();
    ASSERT_EQ(landed.size(), 1u);
    ASSERT_EQ(::truncate(scratch.path(landed[0]).c_str(), 100), 0);
    EXPECT_FALSE(part->commit());
    EXPECT_TRUE(messages.has(staged ? "Dumping to file" : "Reading partition in file"));
    EXPECT_FALSE(part->commit());
    EXPECT_FALSE(std::filesystem::exists(scratch.path("lost.avn")));
    EXPECT_TRUE(temporaries().empty());
  }
  {
    // A part cleared or destroyed before its commit takes its landing with it.
    auto part = open("cleared.avn");
    write(*part, row, 30);
    ASSERT_EQ(temporaries().size(), 1u);
    part->clear();
    EXPECT_TRUE(temporaries().empty());
    write(*part, row, 30);
    ASSERT_EQ(temporaries().size(), 1u);
    part.reset();
    EXPECT_TRUE(temporaries().empty());
    EXPECT_FALSE(std::filesystem::exists(scratch.path("cleared.avn")));
  }
}

}  // namespace
}  // namespace brivok
