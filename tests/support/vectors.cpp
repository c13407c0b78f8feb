/*
 * Builds paths under the data directory fixed at build time by VORLAN_TEST_DATA, reads a vector
 * file whole as bytes, and picks deterministic sample positions for damaged-stream tests.
 */
#include "support/vectors.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace brivok::testing {

std::string dataPath(const std::string& relativePath) { return VORLAN_TEST_DATA "/" + relativePath; }

std::string vectorPath(const std::string& relativePath) { return dataPath("vectors/" + relativePath); }

Bytes readVectorFile(const std::string& relativePath) {
  const std::string path = vectorPath(relativePath);
  std::ifstream file(path, std::ios::binary);
  if (!file.good()) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::size_t> spreadPositions(std::size_t begin, std::size_t end, std::size_t count,
                                         std::uint64_t seed) {
  std::vector<std::size_t> positions;
  if (end <= begin || count == 0) return positions;
  const std::size_t length = end - begin;
  if (length <= count) {
    for (std::size_t p = begin; p < end; ++p) positions.push_back(p);
    return positions;
  }
  // Setting the low bit keeps the seed odd, so the generator is never seeded with zero.
  XorShift generator{seed | 1};
  for (std::size_t slice = 0; slice < count; ++slice) {
    // Slice bounds come from integer division. For begin 0, end 10, count 3 the slices are [0,3),
    // [3,6), [6,10). Each slice is nonempty because the length exceeds count here, so the modulo
    // below never divides by zero.
    const std::size_t first = begin + length * slice / count;
    const std::size_t next = begin + length * (slice + 1) / count;
    positions.push_back(first + generator.next() % (next - first));
  }
  return positions;
}

}  // namespace brivok::testing
