#pragma once
// Sample data. Bytes come in two families, both from one xorshift generator:
// - the generators that made the codec vectors under tests/data/vectors (its README defines them),
//   exact, with the seed used as given, so an input of any size can be made and checked against
//   the files;
// - samples for any seed (mixed first, so 0, 1, 2 ... each give a full-entropy stream), in the byte
//   container the test works in: std::vector<char> unless asked for std::string or Bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brivok::testing {

using Bytes = std::vector<std::uint8_t>;

// xorshift64 with shifts 13, 7, 17.
struct XorShift {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

inline constexpr std::uint64_t kRandomSeed = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t kSkewSeed = 0x2545F4914F6CDD1Dull;

// ---- the vector set's generators ----

// lin(n): byte i = (i * 131 + 7) mod 251.
Bytes linearBytes(std::size_t n);
// xs(seed, n): the generator's values, each 8 bytes little-endian, cut to n bytes.
Bytes randomBytes(std::size_t n, std::uint64_t seed = kRandomSeed);
// text(n, seed): words of a fixed list of 64, some followed by a number, separated by spaces and
// line feeds.
Bytes textBytes(std::size_t n, std::uint64_t seed = 1);
// skew(n, seed): byte j = min(trailing zero bits of the j-th value, 15); steeply skewed.
Bytes skewBytes(std::size_t n, std::uint64_t seed = kSkewSeed);
inline Bytes zeroBytes(std::size_t n) { return Bytes(n, 0); }

// ---- samples for any seed ----

namespace detail {
std::string noise(std::size_t n, std::uint64_t seed);
std::string prose(std::size_t n, std::uint64_t seed);
std::string pattern(std::size_t n, std::uint64_t seed);
template <class Out>
Out as(const std::string& bytes) {
  return Out(bytes.begin(), bytes.end());
}
}  // namespace detail

// Bytes that do not compress.
template <class Out = std::vector<char>>
Out noise(std::size_t n, std::uint64_t seed = 7) {
  return detail::as<Out>(detail::noise(n, seed));
}

// Prose-like text, which compresses as documentation does.
template <class Out = std::vector<char>>
Out prose(std::size_t n, std::uint64_t seed = 1) {
  return detail::as<Out>(detail::prose(n, seed));
}

// A short run of letters repeated, one byte in about eight replaced by noise: compresses well, but
// not to nothing.
template <class Out = std::vector<char>>
Out pattern(std::size_t n, std::uint64_t seed = 1) {
  return detail::as<Out>(detail::pattern(n, seed));
}

// The files of the sample trees the engine and the program pack: bytes that differ from position
// to position and from seed to seed, drawn from one linear congruential generator. NOISE is its
// states' high bytes; LETTERS keeps every seventh of them and puts one of four letters in between,
// so that every codec finds something to compress and a round trip goes through its coded blocks.
enum class sample_t : std::uint8_t { NOISE, LETTERS };
std::string sample(std::size_t size, unsigned seed, sample_t shape = sample_t::NOISE);

// Rows of vectors with coordinates uniform in [0, 10), drawn by std::mt19937 (the vector-index tests'
// expectations were set with these rows).
std::vector<std::vector<float>> randomRows(std::size_t count, std::size_t dim, std::uint32_t seed);

}  // namespace brivok::testing
