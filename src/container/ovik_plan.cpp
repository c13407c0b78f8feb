// The plan of a commit.

#include "container/ovik_plan.hpp"

#include <set>

namespace brivok::ovik_plan {

plan_t make(const State& state, Plan& plan) {
  plan = Plan{};
  // ---- the surviving pieces and the frames they name ----
  std::map<uint64_t, uint64_t> dropping = state.removed;
  std::set<uint64_t> live;
  for (const auto& [id, piece] : state.pieces) {
    const auto mark = dropping.find(id);
    if (mark != dropping.end() && mark->second > 0) {
      // Items in pieces are in key order, so the first removed[id] pieces of each item are
      // skipped. For example, removed {7: 2} with three pieces for item 7 drops the first two and
      // keeps the third. The counts are decremented on the copy in dropping.
      --mark->second;
      continue;
    }
    plan.sides.emplace_hint(plan.sides.end(), id, piece);
    live.insert(piece.frame);
  }
  // Every frame a surviving piece names must be listed; otherwise the plan is DAMAGED.
  for (const uint64_t id : live) {
    const auto frame = state.frames.find(id);
    if (frame == state.frames.end()) return plan_t::DAMAGED;
    plan.frames.emplace(id, frame->second);
  }

  // ---- where each frame goes, and the copies that put it there ----
  std::map<uint64_t, uint64_t> placed;  // frame id -> position in the new file
  uint64_t total = 0;
  // Frames from the file read come first. Each is placed at the running total, and a stored size
  // that is zero or differs from the listed size is DAMAGED.
  if (state.fileSegments != nullptr) {
    for (const auto& [id, segment] : *state.fileSegments) {
      if (live.count(id) == 0 || placed.count(id) != 0) continue;
      if (segment.size == 0 || segment.size != plan.frames[id].size) return plan_t::DAMAGED;
      placed[id] = total;
      plan.copies.push_back(Copy{std::string(), segment.position, segment.size});
      total += segment.size;
    }
  }
  for (const auto& [key, name] : state.chunks) {
    const auto written = state.chunkSegments.find(name);
    if (written == state.chunkSegments.end()) continue;
    // at advances past every segment, copied or not, so dead frames are skipped. With sizes 10
    // (dead) then 20 (live), the copy is from 10, size 20, and chunkBytes is 30.
    uint64_t at = 0;
    for (const Ovik::Segment& segment : written->second) {
      if (live.count(segment.id) != 0 && placed.count(segment.id) == 0) {
        if (segment.size != plan.frames[segment.id].size) return plan_t::DAMAGED;
        placed[segment.id] = total;
        plan.copies.push_back(Copy{name, at, segment.size});
        ++plan.chunkCopies[name];
        total += segment.size;
      }
      at += segment.size;
    }
    plan.chunkBytes[name] = at;
  }
  for (auto& [id, piece] : plan.sides) {
    const auto position = placed.find(piece.frame);
    // A surviving piece whose frame was never placed has no stored bytes to point at.
    if (position == placed.end()) return plan_t::DAMAGED;
    piece.position = position->second;
  }
  for (const auto& [id, position] : placed) {
    plan.segments[id] = Ovik::Segment{id, plan.frames[id].size, position};
  }
  return plan_t::READY;
}

}  // namespace brivok::ovik_plan
