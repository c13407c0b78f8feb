// The vector index on several threads: insertion spread over the index's workers, searches on its
// workers and from several callers at once, and the parallel loop's failure path.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/hnsw.hpp"
#include "support/log_capture.hpp"
#include "support/samples.hpp"

#if defined(VORLAN_TSAN)
// hnswlib 0.6.2 draws each new element's level from one shared random engine without a lock
// (HierarchicalNSW::getRandomLevel, called by addPoint on every inserting thread). The race can
// only make two insertions draw the same level; the engine's state is one aligned word, so no torn
// value or memory fault follows. It is hnswlib's, so it is suppressed by that function's name
// alone; every other access of the insertions stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "race:hnswlib::HierarchicalNSW<float>::getRandomLevel\n";
}
// hnswlib's insertion locks one mutex per graph node it visits, and the deadlock detector runs every
// such lock through one global spin lock, which turns this test into tens of minutes. What it
// reports is the order "element's own lock, then the graph's global lock" on one thread against
// "global lock, then a visited element's lock" on another; an element is only reachable by other
// searches once linked, and its inserter links it after taking the global lock, so the cycle cannot
// close. Data races are still detected.
extern "C" const char* __tsan_default_options() { return "detect_deadlocks=0"; }
#endif

namespace brivok {
namespace {

using Rows = std::vector<std::vector<float>>;
using testing::randomRows;

class HnswConcurrencyTest : public ::testing::Test {
 protected:
  std::vector<std::string> taken() const { return captured.texts(); }

  testing::CapturedLog captured;
  Framework& fmk = captured.fmk;
  Log& log = captured.log;
};

TEST_F(HnswConcurrencyTest, ParallelInsertionStoresEveryRowUnderItsLabel) {
  const size_t count = 1500;
  const Rows rows = randomRows(count, 31, 1);
  HNSW index(&fmk, &log);
  index.init("l2", 31);
  index.index(count, 16, 200, 100);
  index.add(rows, {}, 8);  // 8 x 4 is below 1500: eight workers
  EXPECT_EQ(index.countCurrent(), count);
  EXPECT_EQ(index.nextLabel(), count);
  const std::vector<uint64_t> ids = index.ids();
  EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()).size(), count);
  EXPECT_EQ(*std::max_element(ids.begin(), ids.end()), count - 1);
  // Each row's stored vector is the row given under its label.
  for (uint64_t label : {uint64_t{0}, uint64_t{1}, uint64_t{1234}, uint64_t{count - 1}}) {
    EXPECT_EQ(index.data({label}), Rows{rows[label]});
  }
  // The graph is linked well enough to find nearly every row as its own nearest neighbour.
  index.ef(100);
  const auto [labels, distances] = index.query(rows, 1, 8);
  ASSERT_EQ(labels.size(), count);
  size_t self = 0;
  for (size_t i = 0; i < count; ++i) self += labels[i] == i ? 1 : 0;
  EXPECT_GE(self, count * 99 / 100);
  EXPECT_TRUE(taken().empty());
}

TEST_F(HnswConcurrencyTest, WorkersScaleRowsInTheirOwnSlots) {
  // With "cosine" every worker normalises into its own scratch slot; a shared slot would store one
  // worker's row under another's label.
  const size_t count = 2000;
  const Rows rows = randomRows(count, 16, 2);
  HNSW index(&fmk, &log);
  index.init("cosine", 16);
  index.index(count, 16, 100, 100);
  index.add(rows, {}, 6);
  ASSERT_EQ(index.countCurrent(), count);
  for (uint64_t label = 0; label < count; label += 37) {
    std::vector<float> unit(16);
    index.normalize(rows[label].data(), unit.data());
    EXPECT_EQ(index.data({label}), Rows{unit}) << label;
  }
}

TEST_F(HnswConcurrencyTest, SearchesOnWorkersAndFromSeveralCallersAgree) {
  const Rows rows = randomRows(1000, 31, 3);
  HNSW index(&fmk, &log);
  index.init("l2", 31);
  index.index(rows.size(), 16, 200, 100);
  index.add(rows, {}, 4);
  index.ef(10);
  const Rows queries = randomRows(100, 31, 4);
  const HNSW::result_t reference = index.query(queries, 10, 1);
  ASSERT_EQ(reference.first.size(), 1000u);

  EXPECT_EQ(index.query(queries, 10, 8), reference);
  // Searches only read the graph, so callers on their own threads may search together.
  std::vector<HNSW::result_t> answers(6);
  {
    std::vector<std::jthread> callers;
    for (size_t t = 0; t < answers.size(); ++t) {
      callers.emplace_back([&, t] { answers[t] = index.query(queries, 10, t % 2 == 0 ? 1 : 3); });
    }
  }
  for (const auto& answer : answers) EXPECT_EQ(answer, reference);
}

TEST_F(HnswConcurrencyTest, AFailingWorkerStopsTheOthers) {
  HNSW index(&fmk, &log);
  std::atomic<uint64_t> ran{0};
  std::atomic<int> failures{0};
  index.pool(0, 1000000, 8, [&](uint64_t i, uint16_t) {
    if (i % 1000 == 999) {
      ++failures;
      throw std::runtime_error("worker " + std::to_string(i));
    }
    ++ran;
  });
  // Each worker stops at its own failure and none takes a new index after the first, so only
  // failures already under way can follow it.
  EXPECT_GE(failures.load(), 1);
  EXPECT_LE(failures.load(), 8);
  EXPECT_LT(ran.load(), 1000000u - 1000u);
  const std::vector<std::string> logged = taken();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("\"HNSW:pool\": worker ", 0), 0u);
}

}  // namespace
}  // namespace brivok
