// Fuzz target for the index loader: a saved graph from a container record is outside input.
//
// Input: one byte choosing the space ("l2", "ip", "cosine"), one byte choosing the dimension
// (1 + byte % 64), then the saved graph. A graph the loader accepts must answer searches, save back
// to the same bytes and take further insertions, all without a sanitizer report.
//
// Sound graphs of several shapes make the starting corpus: the target writes them into the first
// corpus directory it is given when that directory is empty, or into HNSW_FUZZ_SEEDS=<dir>.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/hnsw.hpp"

namespace {

const char* const spaces[] = {"l2", "ip", "cosine"};

std::vector<std::vector<float>> rows(size_t count, size_t dim, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-5.0F, 5.0F);
  std::vector<std::vector<float>> out(count, std::vector<float>(dim));
  for (auto& row : out) {
    for (float& x : row) x = value(generator);
  }
  return out;
}

void writeSeeds(const std::string& dir) {
  struct Shape {
    uint8_t space;
    uint8_t dim;  // the byte, dimension 1 + byte
    size_t count;
    uint64_t M;
  };
  const Shape shapes[] = {{0, 3, 0, 4},  {0, 3, 1, 4},   {0, 3, 40, 4},  {0, 1, 60, 2},
                          {1, 7, 30, 8}, {2, 15, 50, 4}, {0, 30, 120, 16}};
  int n = 0;
  for (const Shape& shape : shapes) {
    brivok::HNSW index(nullptr, nullptr);
    index.init(spaces[shape.space], static_cast<uint16_t>(shape.dim + 1));
    index.index(shape.count + 1, shape.M, 100, 100);
    if (shape.count > 0) index.add(rows(shape.count, shape.dim + 1, n + 1), {}, 1);
    if (shape.count > 5) index.markDeleted(5);
    std::vector<char> blob{static_cast<char>(shape.space), static_cast<char>(shape.dim)};
    index.save(blob);
    std::ofstream(dir + "/seed-" + std::to_string(n++), std::ios::binary)
        .write(blob.data(), static_cast<std::streamsize>(blob.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (const char* dir = std::getenv("HNSW_FUZZ_SEEDS")) {
    writeSeeds(dir);
    return 0;
  }
  for (int i = 1; i < *argc; ++i) {
    const char* argument = (*argv)[i];
    if (argument[0] == '-') continue;
    std::error_code error;
    if (std::filesystem::is_directory(argument, error) &&
        std::filesystem::is_empty(argument, error) && !error) {
      writeSeeds(argument);
    }
    break;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char* space = spaces[data[0] % 3];
  const uint16_t dim = static_cast<uint16_t>(1 + data[1] % 64);
  const char* blob = reinterpret_cast<const char*>(data + 2);
  const size_t length = size - 2;

  // No log: the target measures the loader, not message formatting.
  brivok::HNSW index(nullptr, nullptr);
  index.init(space, dim);
  // A capacity of 1 sizes the graph to the elements the blob holds; two more make room to insert.
  if (!index.load(blob, length, 1)) return 0;
  const uint64_t count = index.countCurrent();
  if (count + 2 > index.maxElements()) index.resize(count + 2);

  index.query(rows(2, dim, static_cast<uint32_t>(size)), count + 1, 1);
  std::vector<char> again;
  index.save(again);
  // Everything but the capacity field comes back byte for byte.
  if (again.size() != length || std::memcmp(again.data(), blob, 8) != 0 ||
      std::memcmp(again.data() + 16, blob + 16, length - 16) != 0) {
    std::abort();
  }
  index.add(rows(2, dim, 7), {}, 1);
  index.query(rows(1, dim, 8), 3, 1);
  return 0;
}
