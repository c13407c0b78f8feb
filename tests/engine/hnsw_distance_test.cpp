// The "l2" distance where the processor has AVX2 and FMA: a stored graph's links follow from every
// comparison made while it was built, so the distance must come out to the last bit the same
// whichever kernel measures it (the one for the names' dimension or the general one) and on every
// release. The reference below adds the products in the kernel's order: eight running sums of
// fused multiply-adds over every eighth float, then halves folded together.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/hnsw.hpp"
#include "support/log_capture.hpp"
#include "support/samples.hpp"

namespace brivok {
namespace {

float laneOrderL2(const std::vector<float>& a, const std::vector<float>& b) {
  float lanes[8] = {};
  for (size_t i = 0; i < a.size(); ++i) {
    const float d = a[i] - b[i];
    lanes[i % 8] = std::fma(d, d, lanes[i % 8]);
  }
  float half[4];
  for (int j = 0; j < 4; ++j) half[j] = lanes[j] + lanes[j + 4];
  const float pair0 = half[0] + half[2];
  const float pair1 = half[1] + half[3];
  return pair0 + pair1;
}

uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

TEST(HnswDistanceTest, EveryDimensionMeasuresInTheSameOrderToTheLastBit) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    GTEST_SKIP() << "hnswlib's own kernels measure here";
  }
#else
  GTEST_SKIP() << "hnswlib's own kernels measure here";
#endif
  testing::CapturedLog captured;
  // 31 is the names' dimension; the others take the general kernel, with and without a tail.
  for (const uint16_t dim : {uint16_t{8}, uint16_t{20}, uint16_t{31}, uint16_t{33}, uint16_t{64}}) {
    SCOPED_TRACE(dim);
    const auto rows = testing::randomRows(40, dim, 11u + dim);
    HNSW index(&captured.fmk, &captured.log);
    index.init("l2", dim);
    index.index(rows.size(), 8, 50, 100);
    index.add(rows, {}, 1);
    index.ef(rows.size());
    const auto queries = testing::randomRows(5, dim, 97u + dim);
    const auto [labels, distances] = index.query(queries, rows.size(), 1);
    ASSERT_EQ(labels.size(), queries.size() * rows.size());
    for (size_t q = 0; q < queries.size(); ++q) {
      for (size_t n = 0; n < rows.size(); ++n) {
        const size_t at = q * rows.size() + n;
        const uint64_t label = labels[at];
        ASSERT_LT(label, rows.size());
        EXPECT_EQ(bitsOf(distances[at]), bitsOf(laneOrderL2(queries[q], rows[label])));
      }
    }
  }
}

}  // namespace
}  // namespace brivok
