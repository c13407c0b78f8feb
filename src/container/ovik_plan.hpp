#pragma once
// What a commit writes, worked out from the part's tables before any file is touched: the new
// frame table, the side records at their new positions, where each frame lands, and the runs of
// stored bytes to copy there from the file read and from the temporary chunks.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "container/ovik.hpp"

namespace brivok::ovik_plan {

// One run of stored bytes for the new file, in the order the runs are written: from the file read
// (chunk empty; from counts from its payload offset) or from a chunk (from counts from its start).
struct Copy {
  std::string chunk;
  uint64_t from = 0;
  uint64_t size = 0;
  bool operator==(const Copy&) const = default;
};

struct Plan {
  std::map<uint64_t, Ovik::Frame> frames;      // the frames some surviving piece names
  std::multimap<uint64_t, Ovik::Side> sides;   // surviving pieces, positions in the new file
  std::map<uint64_t, Ovik::Segment> segments;  // where each frame lies in the new file
  std::vector<Copy> copies;
  std::map<std::string, uint64_t> chunkBytes;   // each listed chunk: the bytes it must hold
  std::map<std::string, uint64_t> chunkCopies;  // each chunk copied from: how many runs it gives
};

// The part as it stands: its tables, and the segments of the file read (null for a new part,
// which has no file to copy from).
struct State {
  const std::multimap<uint64_t, Ovik::Side>& pieces;
  // Per item, how many of its first pieces go.
  const std::map<uint64_t, uint64_t>& removed;
  const std::map<uint64_t, Ovik::Frame>& frames;
  const std::map<uint64_t, Ovik::Segment>* fileSegments;
  // Chunk names by key: chunks are laid out in key order, then in the order they were made.
  const std::multimap<uint32_t, std::string>& chunks;
  const std::map<std::string, std::vector<Ovik::Segment>>& chunkSegments;
};

enum class plan_t : uint8_t {
  READY = 0,
  DAMAGED = 1,  // a surviving piece names a frame that is not listed, or is stored nowhere, or
                // where its stored size is not the one listed
};

// Frames keep the order they have: those of the file read first, then those of each chunk. A
// frame stored in several places is taken from the first. Nothing is read or written.
plan_t make(const State& state, Plan& plan);

}  // namespace brivok::ovik_plan
