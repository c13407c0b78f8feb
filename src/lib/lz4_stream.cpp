#include "lib/lz4_stream.hpp"

#include "lib/lz4_block.hpp"

#include <algorithm>
#include <cstring>

namespace brivok::lib {

namespace {

constexpr std::size_t history = 65536;   // farther than any 16-bit match offset reaches
constexpr std::size_t span = 1u << 20;  // decoded bytes handed out per stretch at most
// The library's end rules: the last 5 bytes are literals, and a sequence whose literals end
// within the last 12 bytes (or close to the input's end) is the last one.
constexpr std::uint64_t lastLiterals = 5;
constexpr std::uint64_t matchLimit = 12;
constexpr std::size_t inputMargin = 8;

// The window: decoded bytes at [0, used), those from shown on not handed out yet.
class Window {
 public:
  Window(std::vector<char>& memory, std::uint64_t need, const lz4_sink_t& sink)
      : memory(memory), need(need), sink(sink) {
    if (memory.size() < history + span) memory.resize(history + span);
    base = memory.data();
    room = memory.size();
  }

  // Bytes decoded so far.
  std::uint64_t total() const noexcept { return passed + used; }

  // Room for at least one more byte: the bytes not shown go out and the window slides back to its
  // last 64 KiB. False when the sink stops.
  bool make() {
    if (used < room) return true;
    if (!show()) return false;
    const std::size_t keep = std::min(used, history);
    std::memmove(base, base + used - keep, keep);
    passed += used - keep;
    used = keep;
    shown = keep;
    return true;
  }

  bool literals(const std::uint8_t* from, std::size_t count) {
    while (count > 0) {
      if (!make()) return false;
      const std::size_t take = std::min(count, room - used);
      std::memcpy(base + used, from, take);
      used += take;
      from += take;
      count -= take;
      if (done()) return true;
    }
    return true;
  }

  // offset is checked by the caller against the bytes decoded: it never reaches past the start.
  bool match(std::size_t offset, std::uint64_t count) {
    while (count > 0) {
      if (!make()) return false;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, room - used));
      char* to = base + used;
      const char* from = to - offset;
      if (offset >= take) {
        std::memcpy(to, from, take);
      } else if (offset >= 16) {
        // Each step copies bytes already written: the stretches never overlap.
        for (std::size_t k = 0; k < take; k += offset) std::memcpy(to + k, from + k, std::min(offset, take - k));
      } else {
        for (std::size_t k = 0; k < take; ++k) to[k] = from[k];
      }
      used += take;
      count -= take;
      if (done()) return true;
    }
    return true;
  }

  // need bytes are decoded: what follows is not wanted.
  bool done() const noexcept { return total() >= need; }

  // Hands out what is not shown yet, up to need.
  bool show() {
    const std::uint64_t end = std::min<std::uint64_t>(total(), need);
    if (end <= passed + shown) return true;
    const std::size_t count = static_cast<std::size_t>(end - passed - shown);
    if (!sink(base + shown, count)) return false;
    shown += count;
    return true;
  }

 private:
  std::vector<char>& memory;
  const std::uint64_t need;
  const lz4_sink_t& sink;
  char* base = nullptr;
  std::size_t room = 0;
  std::size_t used = 0;
  std::size_t shown = 0;
  std::uint64_t passed = 0;  // decoded bytes slid out of the window
};

}  // namespace

bool lz4StreamBlock(const void* block, std::size_t size, std::uint64_t length, std::uint64_t need,
                    std::vector<char>& window, const lz4_sink_t& sink) {
  if (block == nullptr || size == 0 || need > length) return false;
  if (need == 0) return true;
  const auto* at = static_cast<const std::uint8_t*>(block);
  const auto* const end = at + size;
  const auto extension = [&](std::uint64_t& value) { return lz4Extension(at, end, value); };
  Window out(window, need, sink);
  while (at < end) {
    const unsigned token = *at++;
    std::uint64_t literals = token >> 4;
    if (literals == 15 && !extension(literals)) return false;
    if (static_cast<std::uint64_t>(end - at) < literals) return false;
    const std::uint64_t literalsEnd = out.total() + literals;
    if (literalsEnd > length) return false;
    const bool last = static_cast<std::uint64_t>(end - at) == literals;
    if (!last && (literalsEnd + matchLimit > length || static_cast<std::size_t>(end - at) - literals < inputMargin)) {
      return false;
    }
    if (!out.literals(at, static_cast<std::size_t>(literals))) return false;
    if (out.done()) return out.show();
    at += literals;
    if (last) return literalsEnd == length && out.show();
    const std::size_t offset = static_cast<std::size_t>(at[0]) | static_cast<std::size_t>(at[1]) << 8;
    at += 2;
    std::uint64_t match = (token & 15u) + 4;
    if ((token & 15u) == 15 && !extension(match)) return false;
    if (offset == 0 || offset > out.total() || match > length - lastLiterals - out.total()) return false;
    if (!out.match(offset, match)) return false;
    if (out.done()) return out.show();
  }
  return false;  // a block always ends with a literals-only sequence
}

}  // namespace brivok::lib
