// One Hash serving many threads' compressions and decompressions at once: no call keeps state in
// the object outside the takeover modes, so every round trip must come back whole and every
// failure must be reported once, whatever runs beside it.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hash_compress_support.hpp"

namespace brivok::testing {
namespace {

TEST(HashConcurrency, OneObjectCompressesAndDecompressesOnManyThreads) {
  CapturedLog log;
  Hash hash(log.get());
  hash.level(Row::SPEED);
  std::vector<std::vector<char>> inputs;
  for (uint32_t seed = 0; seed < 4; ++seed) inputs.push_back(prose(40000 + seed * 5000, seed));
  inputs.push_back(std::vector<char>(100000, '\0'));
  const auto garbage = noise(3000, 99);

  constexpr int threads = 8;
  std::atomic<int> mismatches{0}, refusals{0}, failedGarbage{0};
  std::vector<std::thread> workers;
  for (int worker = 0; worker < threads; ++worker) {
    workers.emplace_back([&, worker] {
      for (int round = 0; round < 3; ++round) {
        for (size_t m = 0; m < std::size(allMethods); ++m) {
          // Each thread walks the methods from a different start, so different codecs overlap.
          const Method method = allMethods[(m + worker) % std::size(allMethods)];
          const auto& input = inputs[(worker + round) % inputs.size()];
          const auto stream =
              hash.compress<std::vector<char>>(input.data(), input.size(), method);
          if (stream.empty()) {
            ++refusals;
            continue;
          }
          const auto back = hash.decompress<std::string>(stream.data(), stream.size(), method);
          if (back != std::string(input.begin(), input.end())) ++mismatches;
          if (method != Method::NONE && method != Method::DENSITY &&
              hash.decompress<std::vector<char>>(garbage.data(), garbage.size(), method)
                  .empty()) {
            ++failedGarbage;
          }
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(refusals.load(), 0);
  // Nine methods that check their streams, on eight threads, three rounds.
  EXPECT_EQ(failedGarbage.load(), 9 * threads * 3);
  const auto lines = log.take();
  EXPECT_EQ(lines.size(), static_cast<size_t>(failedGarbage.load()));
  for (const auto& line : lines) EXPECT_EQ(line.flag, Log::flag_t::WARNING);
}

// The cap may be tightened while other threads decompress: each call sees one value or the other.
TEST(HashConcurrency, TheCapChangesWhileOthersDecompress) {
  CapturedLog log;
  Hash hash(log.get());
  const auto input = prose(50000, 5);
  const auto stream = hash.compress<std::vector<char>>(input.data(), input.size(), Method::ZSTD);
  std::atomic<bool> stop{false};
  std::atomic<int> whole{0}, refused{0}, wrong{0};
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 4; ++reader) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto out =
            hash.decompress<std::vector<char>>(stream.data(), stream.size(), Method::ZSTD);
        if (out.empty()) {
          ++refused;
        } else if (out == input) {
          ++whole;
        } else {
          ++wrong;
        }
      }
    });
  }
  for (int flip = 0; flip < 2000; ++flip) hash.cap(flip % 2 == 0 ? 1000 : 0);
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(log.take().size(), static_cast<size_t>(refused.load()));
}

}  // namespace
}  // namespace brivok::testing
