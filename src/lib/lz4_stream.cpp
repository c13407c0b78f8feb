#include "lib/lz4_stream.hpp"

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

constexpr std::size_t inputSpan = 1u << 20;  // stored bytes read at a time

// The stored bytes, read a stretch at a time.
class Input {
 public:
  Input(const lz4_read_t& read, std::uint64_t size, std::vector<char>& memory) : read(read), size(size) {
    if (memory.size() < inputSpan) memory.resize(inputSpan);
    base = memory.data();
  }

  // Bytes not taken yet.
  std::uint64_t left() const noexcept { return size - start - at; }

  bool next(std::uint8_t& byte) {
    if (at == filled && !fill()) return false;
    byte = static_cast<std::uint8_t>(base[at++]);
    return true;
  }

  // A length of 15 continues in bytes that add up until one is not 255.
  bool extension(std::uint64_t& value) {
    std::uint8_t byte = 0;
    do {
      if (!next(byte)) return false;
      value += byte;
    } while (byte == 255);
    return true;
  }

  // Hands the next count bytes to use (pointer, size) a stretch at a time; false when they cannot
  // be read or use says so.
  template <typename Use>
  bool take(std::uint64_t count, Use&& use) {
    while (count > 0) {
      if (at == filled && !fill()) return false;
      const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(count, filled - at));
      if (!use(base + at, part)) return false;
      at += part;
      count -= part;
    }
    return true;
  }

 private:
  bool fill() {
    start += filled;
    at = 0;
    filled = static_cast<std::size_t>(std::min<std::uint64_t>(inputSpan, size - start));
    return filled > 0 && read(start, base, filled);
  }

  const lz4_read_t& read;
  const std::uint64_t size;
  char* base = nullptr;
  std::uint64_t start = 0;  // where the bytes in memory begin in the block
  std::size_t filled = 0;
  std::size_t at = 0;
};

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

  bool literals(const char* from, std::size_t count) {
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

std::optional<std::uint64_t> lz4StreamLength(const lz4_read_t& read, std::uint64_t size, Lz4Buffers& buffers) {
  if (size == 0) return std::nullopt;
  Input in(read, size, buffers.input);
  const auto skip = [](const char*, std::size_t) { return true; };
  std::uint64_t length = 0;
  while (in.left() > 0) {
    std::uint8_t token = 0;
    if (!in.next(token)) return std::nullopt;
    std::uint64_t literals = token >> 4u;
    if (literals == 15 && !in.extension(literals)) return std::nullopt;
    if (in.left() < literals || !in.take(literals, skip)) return std::nullopt;
    length += literals;
    if (in.left() == 0) return length;  // the last sequence holds literals only
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    if (!in.next(low) || !in.next(high)) return std::nullopt;
    std::uint64_t match = (token & 15u) + 4;
    if ((token & 15u) == 15 && !in.extension(match)) return std::nullopt;
    length += match;
  }
  return std::nullopt;  // a block always ends with a literals-only sequence
}

bool lz4StreamBlock(const lz4_read_t& read, std::uint64_t size, std::uint64_t length, std::uint64_t need,
                    Lz4Buffers& buffers, const lz4_sink_t& sink) {
  if (size == 0 || need > length) return false;
  if (need == 0) return true;
  Input in(read, size, buffers.input);
  Window out(buffers.window, need, sink);
  bool stopped = false;
  const auto copy = [&](const char* data, std::size_t count) {
    if (!out.literals(data, count)) stopped = true;
    return !stopped && !out.done();
  };
  while (in.left() > 0) {
    std::uint8_t token = 0;
    if (!in.next(token)) return false;
    std::uint64_t literals = token >> 4u;
    if (literals == 15 && !in.extension(literals)) return false;
    if (in.left() < literals) return false;
    const std::uint64_t literalsEnd = out.total() + literals;
    if (literalsEnd > length) return false;
    const bool last = in.left() == literals;
    if (!last && (literalsEnd + matchLimit > length || in.left() - literals < inputMargin)) return false;
    const bool taken = in.take(literals, copy);
    if (stopped) return false;
    if (out.done()) return out.show();
    if (!taken) return false;
    if (last) return literalsEnd == length && out.show();
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    if (!in.next(low) || !in.next(high)) return false;
    const std::size_t offset = static_cast<std::size_t>(low) | static_cast<std::size_t>(high) << 8u;
    std::uint64_t match = (token & 15u) + 4;
    if ((token & 15u) == 15 && !in.extension(match)) return false;
    if (offset == 0 || offset > out.total() || match > length - lastLiterals - out.total()) return false;
    if (!out.match(offset, match)) return false;
    if (out.done()) return out.show();
  }
  return false;  // a block always ends with a literals-only sequence
}

}  // namespace brivok::lib
