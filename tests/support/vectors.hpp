#pragma once
// The test data under tests/data (the codec vectors among them: tests/data/vectors/README.md says
// how each set was made), and the tools the codec tests use with them: a deterministic spread of
// sample positions for damaged-stream tests, and an output buffer with guard bytes behind it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/samples.hpp"

namespace brivok::testing {

// A path under tests/data.
std::string dataPath(const std::string& relativePath);
// A path under tests/data/vectors.
std::string vectorPath(const std::string& relativePath);

// A file of the vector set, by its path under vectors/. A missing file throws, which fails the test
// loudly.
Bytes readVectorFile(const std::string& relativePath);
inline Bytes readVectorInput(const std::string& name) { return readVectorFile("inputs/" + name + ".bin"); }

// `count` positions spread over [begin, end): the range cut into `count` equal slices, one position
// drawn from each, so that every part of the range is visited and the same seed always gives the
// same positions. Every position when the range is not longer than `count`.
std::vector<std::size_t> spreadPositions(std::size_t begin, std::size_t end, std::size_t count,
                                         std::uint64_t seed);

// A buffer of `room` bytes followed by guard bytes: whatever an operation wrote past the room shows
// up there. In the sanitizer build the buffer is also a heap block of its own, so reads past the
// guard are caught too.
class GuardedBuffer {
 public:
  static constexpr std::uint8_t kGuardByte = 0xA5;
  static constexpr std::size_t kGuardSize = 64;

  explicit GuardedBuffer(std::size_t room) : room_(room), bytes_(room + kGuardSize, kGuardByte) {}
  std::uint8_t* data() { return bytes_.data(); }
  std::size_t room() const { return room_; }
  bool guardIntact() const {
    return std::all_of(bytes_.begin() + std::ptrdiff_t(room_), bytes_.end(),
                       [](std::uint8_t b) { return b == kGuardByte; });
  }
  Bytes first(std::uint64_t count) const {
    return Bytes(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(count));
  }

 private:
  std::size_t room_;
  Bytes bytes_;
};

}  // namespace brivok::testing
