/*
 * Deterministic sample generators: the vector-set ones feed the seed straight into XorShift, while
 * the detail ones pass it through mixed() first; sample() and randomRows() use generators of their
 * own.
 */
#include "support/samples.hpp"

#include <algorithm>
#include <bit>
#include <random>

namespace brivok::testing {

namespace {

// splitmix64's finaliser: neighbouring seeds give unrelated, never-zero generator states.
std::uint64_t mixed(std::uint64_t seed) {
  std::uint64_t z = seed + kRandomSeed;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // XorShift started from 0 would return 0 forever, so a zero result is replaced.
  return z == 0 ? kRandomSeed : z;
}

template <class Out>
Out xs(std::size_t n, std::uint64_t seed) {
  XorShift generator{seed};
  Out out;
  // Each value adds 8 bytes, so the vector can overshoot n by up to 7 before resize cuts it; n =
  // 10 takes two values, 16 bytes, kept to 10.
  out.reserve(n + 8);
  while (out.size() < n) {
    const std::uint64_t value = generator.next();
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<typename Out::value_type>(value >> (8 * i)));
  }
  out.resize(n);
  return out;
}

std::string text(std::size_t n, std::uint64_t seed) {
  static const char* const kWords[64] = {
      "the",    "of",     "and",    "to",   "in",    "is",     "that",   "for",    "it",     "with",
      "as",     "was",    "on",     "be",   "by",    "this",   "are",    "from",   "at",     "or",
      "an",     "which",  "not",    "have", "one",   "had",    "but",    "all",    "were",   "when",
      "there",  "can",    "data",   "file", "block", "frame",  "stream", "header", "record", "value",
      "index",  "table",  "node",   "tree", "write", "read",   "open",   "close",  "part",   "container",
      "packed", "offset", "length", "size", "level", "method", "cipher", "key",    "name",   "path",
      "time",   "list",   "word",   "byte"};
  XorShift generator{seed};
  std::string out;
  while (out.size() < n) {
    const std::uint64_t r = generator.next();
    // The low 6 bits pick a word; bits 6 to 8 all zero (one in eight) append a number below 1000,
    // and bits 9 to 12 all zero (one in sixteen) end it with a line feed instead of a space.
    out += kWords[r & 63];
    if (((r >> 6) & 7) == 0) out += std::to_string((r >> 16) % 1000);
    out += ((r >> 9) & 15) == 0 ? '\n' : ' ';
  }
  // The cut can fall inside a word.
  out.resize(n);
  return out;
}

}  // namespace

Bytes linearBytes(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251);
  return out;
}

Bytes randomBytes(std::size_t n, std::uint64_t seed) { return xs<Bytes>(n, seed); }

Bytes textBytes(std::size_t n, std::uint64_t seed) { return detail::as<Bytes>(text(n, seed)); }

Bytes skewBytes(std::size_t n, std::uint64_t seed) {
  XorShift generator{seed};
  Bytes out(n);
  // The lowest bit is set half the time, so about half the bytes are 0 and a quarter are 1; the
  // cap turns a zero value's 64 into 15.
  for (auto& b : out) b = static_cast<std::uint8_t>(std::min(std::countr_zero(generator.next()), 15));
  return out;
}

namespace detail {

std::string noise(std::size_t n, std::uint64_t seed) { return xs<std::string>(n, mixed(seed)); }

std::string prose(std::size_t n, std::uint64_t seed) { return text(n, mixed(seed)); }

std::string pattern(std::size_t n, std::uint64_t seed) {
  XorShift generator{mixed(seed)};
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t r = generator.next();
    // Top three bits zero (one in eight) give a noise byte; otherwise the letter advances every
    // seven positions, so seed 1 gives 'b' for i 0 to 6, then 'c'.
    out[i] = (r >> 61) == 0 ? static_cast<char>(r >> 8) : static_cast<char>('a' + (i / 7 + seed) % 26);
  }
  return out;
}

}  // namespace detail

std::string sample(std::size_t size, unsigned seed, sample_t shape) {
  std::string text(size, '\0');
  std::uint32_t state = seed * 2654435761U + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245U + 12345U;
    // Each position divisible by 7 keeps the state's top byte, and the others take one of 'a' to
    // 'd' from it.
    const bool letter = shape == sample_t::LETTERS && i % 7 != 0;
    text[i] = letter ? static_cast<char>('a' + (state >> 24) % 4) : static_cast<char>(state >> 24);
  }
  return text;
}

std::vector<std::vector<float>> randomRows(std::size_t count, std::size_t dim, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(0.0F, 10.0F);
  std::vector<std::vector<float>> rows(count, std::vector<float>(dim));
  for (auto& row : rows) {
    for (float& x : row) x = value(generator);
  }
  return rows;
}

}  // namespace brivok::testing
