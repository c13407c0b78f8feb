// The plan of a commit: which pieces survive, where each frame lands and what is copied from
// where, worked out from the tables alone.

#include "container/ovik_plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace brivok {
namespace {

using ovik_plan::Copy;
using ovik_plan::plan_t;

// One piece of an item: the item's id and the id of the frame it names. The loop below turns each
// piece into an Ovik::Side at offset 1, length 2 and position 999, so only the position may change
// in the plan.
struct Piece {
  uint64_t item;
  uint64_t frame;
};

// Inputs to ovik_plan::make and the plan expected from them. Where the expected state is not
// READY, only that state is checked.
struct Case {
  const char* name;
  std::vector<Piece> pieces;                             // in piece order per item
  // This holds a count, not a set: {5, 1} on the pieces {5, 0} and {5, 3} drops the first piece
  // only. Frame 3 survives and is copied from c1 at 0.
  std::map<uint64_t, uint64_t> removed;                  // item -> first pieces that go
  std::map<uint64_t, uint64_t> frameSizes;               // the frame table: id -> stored size
  std::vector<Ovik::Segment> file;                       // frames of the file read; none: a new part
  std::vector<std::pair<uint32_t, std::string>> chunks;  // key, name, in the order they were made
  std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> chunkFrames;  // name -> (id, size)
  plan_t expected;
  std::vector<Copy> copies;
  std::vector<std::pair<uint64_t, uint64_t>> positions;  // surviving (item, position), in order
  std::map<std::string, uint64_t> chunkCopies;
};

TEST(OvikPlan, PiecesFramesAndCopies) {
  // In the key-order case, early's frames lie at 0, 6, 56 and 63 (sizes 6, 50, 7, 8). Frame 0
  // already comes from the file at 100 and frame 9 is in no table, so only frames 1 and 2 come
  // from early. Frame 3 then comes from late, and the four frames land at 0, 6, 13 and 21.
  const Case cases[] = {
      {"a new part takes every frame of its chunk",
       {{5, 0}, {6, 1}},
       {},
       {{0, 10}, {1, 20}},
       {},
       {{0, "c1"}},
       {{"c1", {{0, 10}, {1, 20}}}},
       plan_t::READY,
       {{"c1", 0, 10}, {"c1", 10, 20}},
       {{5, 0}, {6, 10}},
       {{"c1", 2}}},
      {"frames no piece names any more are left out of a rewrite",
       {{5, 0}, {7, 1}, {8, 2}},
       {{7, 1}},
       {{0, 10}, {1, 20}, {2, 5}},
       {{0, 10, 0}, {1, 20, 10}, {2, 5, 30}},
       {},
       {},
       plan_t::READY,
       {{"", 0, 10}, {"", 30, 5}},
       {{5, 0}, {8, 10}},
       {}},
      {"a removal takes only the pieces the item had when it was marked",
       {{5, 0}, {5, 3}},
       {{5, 1}},
       {{0, 10}, {3, 4}},
       {{0, 10, 0}},
       {{0, "c1"}},
       {{"c1", {{3, 4}}}},
       plan_t::READY,
       {{"c1", 0, 4}},
       {{5, 0}},
       {{"c1", 1}}},
      {"the file read comes first, then the chunks in key order; a frame is taken once",
       {{1, 0}, {2, 1}, {3, 2}, {4, 3}},
       {},
       {{0, 6}, {1, 7}, {2, 8}, {3, 9}},
       {{0, 6, 100}},
       {{2, "late"}, {1, "early"}},
       {{"late", {{3, 9}}}, {"early", {{0, 6}, {9, 50}, {1, 7}, {2, 8}}}},
       plan_t::READY,
       {{"", 100, 6}, {"early", 56, 7}, {"early", 63, 8}, {"late", 0, 9}},
       {{1, 0}, {2, 6}, {3, 13}, {4, 21}},
       {{"early", 2}, {"late", 1}}},
      {"a part whose pieces all go keeps no frame",
       {{5, 0}},
       {{5, 1}},
       {{0, 10}},
       {{0, 10, 0}},
       {},
       {},
       plan_t::READY,
       {},
       {},
       {}},
      {"a piece naming a frame the table lacks",
       {{5, 0}, {6, 4}},
       {},
       {{0, 10}},
       {{0, 10, 0}},
       {},
       {},
       plan_t::DAMAGED,
       {},
       {},
       {}},
      {"a frame stored nowhere", {{5, 0}}, {}, {{0, 10}}, {}, {}, {}, plan_t::DAMAGED, {}, {}, {}},
      {"a stored size that is not the listed one",
       {{5, 0}},
       {},
       {{0, 10}},
       {{0, 11, 0}},
       {},
       {},
       plan_t::DAMAGED,
       {},
       {},
       {}},
      {"a chunk frame of another size",
       {{5, 0}},
       {},
       {{0, 10}},
       {},
       {{0, "c1"}},
       {{"c1", {{0, 12}}}},
       plan_t::DAMAGED,
       {},
       {},
       {}},
      {"an empty frame in the file read",
       {{5, 0}},
       {},
       {{0, 0}},
       {{0, 0, 0}},
       {},
       {},
       plan_t::DAMAGED,
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::multimap<uint64_t, Ovik::Side> pieces;
    // A plan that kept position 999 would fail the position comparison. The offset and length are
    // checked unchanged below.
    for (const Piece& piece : c.pieces) pieces.emplace(piece.item, Ovik::Side{piece.frame, 1, 2, 999});
    std::map<uint64_t, Ovik::Frame> frames;
    for (const auto& [id, size] : c.frameSizes) {
      frames[id] = Ovik::Frame{id, size, Hash::cipher_t::NONE, Hash::method_t::NONE};
    }
    std::map<uint64_t, Ovik::Segment> file;
    for (const Ovik::Segment& segment : c.file) file[segment.id] = segment;
    std::multimap<uint32_t, std::string> chunks;
    for (const auto& [key, name] : c.chunks) chunks.emplace(key, name);
    std::map<std::string, std::vector<Ovik::Segment>> chunkSegments;
    for (const auto& [name, written] : c.chunkFrames) {
      // Chunk segments carry position 0, because the plan takes each frame's offset in its chunk
      // from the sizes before it: in early, 6 + 50 puts frame 1 at 56.
      for (const auto& [id, size] : written) chunkSegments[name].push_back(Ovik::Segment{id, size, 0});
    }
    // A null file means a new part with nothing read, so each frame must come from a chunk. With
    // neither a file nor a chunk, "a frame stored nowhere" ends DAMAGED.
    const ovik_plan::State state{pieces, c.removed,    frames, c.file.empty() ? nullptr : &file,
                                 chunks, chunkSegments};

    ovik_plan::Plan plan;
    // The plan's contents are only looked at for cases expected READY.
    ASSERT_EQ(ovik_plan::make(state, plan), c.expected);
    if (c.expected != plan_t::READY) continue;
    EXPECT_EQ(plan.copies, c.copies);
    EXPECT_EQ(plan.chunkCopies, c.chunkCopies);
    std::vector<std::pair<uint64_t, uint64_t>> positions;
    // The sides are compared as a list against c.positions, so their order matters. Each side's
    // frame must also sit in the new frame table, placed at the side's position with its stored
    // size.
    for (const auto& [item, side] : plan.sides) {
      positions.emplace_back(item, side.position);
      // Only the position changes; where the piece lies in its frame stays.
      EXPECT_EQ(side.offset, 1u);
      EXPECT_EQ(side.length, 2u);
      ASSERT_EQ(plan.frames.count(side.frame), 1u);
      EXPECT_EQ(plan.segments.at(side.frame).position, side.position);
      EXPECT_EQ(plan.segments.at(side.frame).size, plan.frames.at(side.frame).size);
    }
    EXPECT_EQ(positions, c.positions);
    // The frame table holds exactly the frames the surviving pieces name, each placed once.
    EXPECT_EQ(plan.segments.size(), plan.frames.size());
    // Bytes copied must equal the bytes of the kept frames, so a frame copied twice or skipped
    // fails here: in the key-order case, 6 + 7 + 8 + 9 = 30.
    uint64_t copied = 0;
    for (const Copy& copy : plan.copies) copied += copy.size;
    uint64_t stored = 0;
    for (const auto& [id, frame] : plan.frames) stored += frame.size;
    EXPECT_EQ(copied, stored);
  }
}

// Chunks a and b share key 0. chunkBytes counts all bytes of both, including frames that no table
// names.
TEST(OvikPlan, EveryChunkIsMeasuredWhetherOrNotItIsCopiedFrom) {
  // The commit checks each chunk it copies from against these sizes before it writes.
  const std::multimap<uint64_t, Ovik::Side> pieces{{5, Ovik::Side{1, 0, 1, 0}}};
  const std::map<uint64_t, uint64_t> removed;
  const std::map<uint64_t, Ovik::Frame> frames{
      {1, Ovik::Frame{1, 7, Hash::cipher_t::NONE, Hash::method_t::NONE}}};
  const std::multimap<uint32_t, std::string> chunks{{0, "a"}, {0, "b"}};
  // Frame 4 (2 bytes) lies before frame 1 in b, so frame 1 is copied from offset 2.
  const std::map<std::string, std::vector<Ovik::Segment>> chunkSegments{
      {"a", {Ovik::Segment{0, 3, 0}}}, {"b", {Ovik::Segment{4, 2, 0}, Ovik::Segment{1, 7, 0}}}};
  ovik_plan::Plan plan;
  ASSERT_EQ(ovik_plan::make({pieces, removed, frames, nullptr, chunks, chunkSegments}, plan), plan_t::READY);
  // a is listed with its 3 bytes though no copy reads from it, and b totals 2 + 7.
  EXPECT_EQ(plan.chunkBytes, (std::map<std::string, uint64_t>{{"a", 3}, {"b", 9}}));
  EXPECT_EQ(plan.copies, (std::vector<Copy>{{"b", 2, 7}}));
}

}  // namespace
}  // namespace brivok
