// The vector index: spaces, labels, search, saving in hnswlib's own layout, loading from memory and
// the refusal of damaged saved graphs.

#include "engine/hnsw.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "engine/hnsw_layout.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/samples.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using flag_t = Log::flag_t;
using Rows = std::vector<std::vector<float>>;
using testing::randomRows;
using hnsw::fault_t;

// Header field offsets of the saved form.
constexpr size_t atOffsetLevel0 = 0, atMaxElements = 8, atCount = 16, atRecordSize = 24,
                 atLabelOffset = 32, atOffsetData = 40, atMaxLevel = 48, atEntryPoint = 52,
                 atMaxM = 56, atMaxM0 = 64, atM = 72, atMult = 80, atEfConstruction = 88;

template <typename T>
void patch(std::vector<char>& blob, size_t offset, T value) {
  std::memcpy(blob.data() + offset, &value, sizeof(T));
}

template <typename T>
T peek(const std::vector<char>& blob, size_t offset) {
  T value;
  std::memcpy(&value, blob.data() + offset, sizeof(T));
  return value;
}

class HnswTest : public ::testing::Test {
 protected:
  // An index over rows built on one thread, so that the graph is the same on every run.
  void build(HNSW& index, const Rows& rows, const std::string& space = "l2", uint64_t M = 16) {
    index.init(space, static_cast<uint16_t>(rows.at(0).size()));
    index.index(rows.size(), M, 200, 100);
    index.add(rows, {}, 1);
    index.ef(10);
  }

  std::vector<char> saved(const HNSW& index) {
    std::vector<char> blob;
    EXPECT_TRUE(index.save(blob));
    return blob;
  }

  bool logged(flag_t flag, const std::string& text) const { return captured.has(flag, text); }
  bool loggedStart(flag_t flag, const std::string& start) const {
    for (const std::string& text : captured.texts(flag)) {
      if (text.rfind(start, 0) == 0) return true;
    }
    return false;
  }

  testing::CapturedLog captured;
  Framework& fmk = captured.fmk;
  Log& log = captured.log;
};

// ---- spaces, creation, labels ----

TEST_F(HnswTest, InitChoosesTheSpaceByName) {
  struct Case {
    std::string space;
    bool graphCreated;
    bool normalised;
  };
  const std::vector<Case> cases = {
      {"l2", true, false}, {"ip", true, false}, {"cosine", true, true}, {"hamming", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.space);
    HNSW index(&fmk, &log);
    index.init(c.space, 8);
    EXPECT_EQ(index.space(), c.space);
    EXPECT_EQ(index.dimension(), 8u);
    EXPECT_EQ(index.normalised(), c.normalised);
    index.index(10, 16, 200, 100);
    EXPECT_EQ(index.empty(), !c.graphCreated);
  }
  // Without a space, creating a graph is refused instead of reaching into a missing space.
  EXPECT_TRUE(logged(flag_t::WARNING, "HNSW: Space is not initiated"));
}

TEST_F(HnswTest, InitIsIgnoredOnceAGraphExistsOrForEmptyArguments) {
  HNSW index(&fmk, &log);
  index.init("", 8);
  index.init("l2", 0);
  EXPECT_EQ(index.space(), "");
  index.init("l2", 31);
  index.init("cosine", 31);  // replaces the space while no graph exists
  EXPECT_TRUE(index.normalised());
  index.index(4, 16, 200, 100);
  index.init("l2", 12);
  EXPECT_EQ(index.space(), "cosine");
  EXPECT_EQ(index.dimension(), 31u);
}

TEST_F(HnswTest, SecondIndexKeepsTheFirstGraph) {
  HNSW index(&fmk, &log);
  index.init("l2", 4);
  index.index(10, 16, 200, 100);
  index.index(99, 8, 200, 100);
  EXPECT_TRUE(logged(flag_t::WARNING, "HNSW: Index is already create"));
  EXPECT_EQ(index.maxElements(), 10u);
  EXPECT_EQ(index.m(), 16u);
  EXPECT_EQ(index.ef(), 10u);
}

TEST_F(HnswTest, AutomaticLabelsContinueAcrossAdds) {
  HNSW index(&fmk, &log);
  index.init("l2", 3);
  index.index(10, 16, 200, 100);
  index.add(randomRows(3, 3, 1), {}, 0);
  EXPECT_EQ(index.ids(), (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(index.nextLabel(), 3u);
  index.add(randomRows(2, 3, 2), {}, 0);
  EXPECT_EQ(index.ids(), (std::vector<uint64_t>{0, 1, 2, 3, 4}));
  // Explicit labels are kept and still move the next label on by the number of rows.
  index.add(randomRows(2, 3, 3), {700, 42}, 0);
  EXPECT_EQ(index.ids(), (std::vector<uint64_t>{0, 1, 2, 3, 4, 700, 42}));
  EXPECT_EQ(index.nextLabel(), 7u);
}

TEST_F(HnswTest, RowsOfAnotherDimensionAreRefusedWhole) {
  struct Case {
    std::string name;
    Rows rows;
  };
  Rows shortLater = randomRows(6, 4, 5);
  shortLater[4].resize(1);  // hnswlib would read three floats past this row
  const std::vector<Case> cases = {
      {"first row", {std::vector<float>(3, 1.0F), std::vector<float>(4, 1.0F)}},
      {"later row", shortLater},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HNSW index(&fmk, &log);
    index.init("l2", 4);
    index.index(10, 16, 200, 100);
    captured.clear();
    index.add(c.rows, {}, 1);
    EXPECT_EQ(index.countCurrent(), 0u);
    EXPECT_EQ(index.nextLabel(), 0u);
    EXPECT_TRUE(logged(flag_t::WARNING, "HNSW: Wrong dimensionality of the vectors"));

    index.add(randomRows(3, 4, 6), {}, 1);
    captured.clear();
    EXPECT_TRUE(index.query(c.rows, 2, 1).first.empty());
    EXPECT_TRUE(logged(flag_t::WARNING, "HNSW: Wrong dimensionality of the vectors"));
  }
}

TEST_F(HnswTest, AddBeyondTheCapacityIsReported) {
  HNSW index(&fmk, &log);
  index.init("l2", 2);
  index.index(2, 16, 200, 100);
  index.add(randomRows(3, 2, 7), {}, 1);
  EXPECT_EQ(index.countCurrent(), 2u);
  EXPECT_TRUE(
      logged(flag_t::ERROR, "\"HNSW:pool\": The number of elements exceeds the specified limit"));
}

// ---- search ----

TEST_F(HnswTest, QueryAnswersNearestFirst) {
  HNSW index(&fmk, &log);
  index.init("l2", 2);
  index.index(4, 16, 200, 100);
  index.add({{0, 0}, {1, 0}, {3, 0}, {6, 0}}, {10, 11, 12, 13}, 1);
  const auto [labels, distances] = index.query({{2.9F, 0}}, 10, 0);
  EXPECT_EQ(labels, (std::vector<uint64_t>{12, 11, 10, 13}));
  ASSERT_EQ(distances.size(), 4u);
  // Squared Euclidean distances.
  EXPECT_NEAR(distances[0], 0.01F, 1e-5);
  EXPECT_NEAR(distances[1], 3.61F, 1e-5);
  EXPECT_NEAR(distances[2], 8.41F, 1e-5);
  EXPECT_NEAR(distances[3], 9.61F, 1e-5);
}

TEST_F(HnswTest, SquaredDistancesHoldForDimensionsOfEveryRemainder) {
  // Whole 8-float steps, a short tail alone, steps and a tail (the names' 31), one past 32.
  for (const uint16_t dim : {1, 7, 8, 16, 23, 31, 33}) {
    SCOPED_TRACE(dim);
    const Rows rows = randomRows(2, dim, dim);
    HNSW index(&fmk, &log);
    index.init("l2", dim);
    index.index(2, 16, 200, 100);
    index.add(rows, {0, 1}, 1);
    double expected = 0;
    for (uint16_t i = 0; i < dim; ++i) {
      const double d = static_cast<double>(rows[0][i]) - rows[1][i];
      expected += d * d;
    }
    const auto [labels, distances] = index.query({rows[0]}, 2, 1);
    ASSERT_EQ(labels, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(distances[0], 0.0F);
    EXPECT_NEAR(distances[1], expected, expected * 1e-5);
  }
}

TEST_F(HnswTest, SeveralRowsShareOneRectangularLayout) {
  HNSW index(&fmk, &log);
  index.init("l2", 1);
  index.index(3, 16, 200, 100);
  index.add({{0}, {5}, {10}}, {}, 1);
  // Every row finds the three elements: rows x 3, each row nearest first.
  const auto all = index.query({{0}, {10}}, 3, 1);
  EXPECT_EQ(all.first, (std::vector<uint64_t>{0, 1, 2, 2, 1, 0}));
  // Rows asking for more than exists are cut to what every row found.
  const auto cut = index.query({{0}, {10}}, 10, 1);
  EXPECT_EQ(cut.first, all.first);
  EXPECT_TRUE(index.query({{0}}, 0, 1).first.empty());
}

TEST_F(HnswTest, CosineSpaceScalesVectorsToUnitLength) {
  HNSW index(&fmk, &log);
  index.init("cosine", 2);
  float unit[2];
  const float src[2] = {3, 4};
  index.normalize(src, unit);
  EXPECT_FLOAT_EQ(unit[0], 0.6F);
  EXPECT_FLOAT_EQ(unit[1], 0.8F);

  index.index(3, 16, 200, 100);
  index.add({{1, 0}, {0, 1}, {1, 1}}, {}, 1);
  // A longer vector in the same direction is at distance 0 (1 minus the inner product).
  const auto [labels, distances] = index.query({{0, 7}}, 1, 1);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0], 1u);
  EXPECT_NEAR(distances[0], 0.0F, 1e-6);
}

TEST_F(HnswTest, RowsOnSeveralThreadsGiveTheSameAnswersAsOnOne) {
  const Rows rows = randomRows(400, 31, 8);
  HNSW index(&fmk, &log);
  build(index, rows);
  const Rows queries = randomRows(64, 31, 9);
  const auto single = index.query(queries, 10, 1);
  const auto parallel = index.query(queries, 10, 4);
  EXPECT_EQ(single, parallel);
  EXPECT_EQ(single.first.size(), 640u);
}

TEST_F(HnswTest, SmallBatchesStayOnOneThread) {
  // With threads x 4 not below the rows the rows go in order on one thread, so the graph is the
  // one a single-threaded add builds.
  const Rows rows = randomRows(20, 31, 10);
  HNSW one(&fmk, &log), eight(&fmk, &log);
  for (HNSW* index : {&one, &eight}) {
    index->init("l2", 31);
    index->index(20, 16, 200, 100);
  }
  one.add(rows, {}, 1);
  eight.add(rows, {}, 8);
  EXPECT_EQ(saved(one), saved(eight));
}

// ---- operations without a space or a graph ----

TEST_F(HnswTest, AnIndexWithoutGraphAnswersEmpty) {
  for (const std::string space : {"", "l2", "unknown"}) {
    SCOPED_TRACE(space);
    HNSW index(&fmk, &log);
    if (!space.empty()) index.init(space, 4);
    index.add(randomRows(3, 4, 11), {}, 1);
    EXPECT_TRUE(index.query(randomRows(1, 4, 12), 5, 1).first.empty());
    std::vector<char> blob{'x'};
    EXPECT_FALSE(index.save(blob));
    EXPECT_EQ(blob, std::vector<char>{'x'});
    EXPECT_TRUE(index.ids().empty());
    EXPECT_TRUE(index.data({0}).empty());
    index.markDeleted(0);
    index.resize(100);
    index.ef(50);
    EXPECT_EQ(index.ef(), 0u);
    EXPECT_EQ(index.m(), 0u);
    EXPECT_EQ(index.maxElements(), 0u);
    EXPECT_EQ(index.countCurrent(), 0u);
    EXPECT_TRUE(index.empty());
  }
  // Loading needs the space that reads the vectors.
  HNSW source(&fmk, &log);
  build(source, randomRows(5, 4, 13));
  HNSW spaceless(&fmk, &log);
  EXPECT_FALSE(spaceless.load(saved(source), 5));
  EXPECT_TRUE(spaceless.empty());
}

TEST_F(HnswTest, ClearForgetsEverything) {
  HNSW index(&fmk, &log);
  build(index, randomRows(10, 4, 14), "cosine");
  index.threads(7);
  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.dimension(), 0u);
  EXPECT_EQ(index.space(), "");
  EXPECT_FALSE(index.normalised());
  EXPECT_EQ(index.nextLabel(), 0u);
  EXPECT_EQ(index.threads(), HNSW::defaultThreads());
  EXPECT_EQ(index.countCurrent(), 0u);
  // And can be built again.
  build(index, randomRows(3, 6, 15));
  EXPECT_EQ(index.countCurrent(), 3u);
  EXPECT_EQ(index.ids(), (std::vector<uint64_t>{0, 1, 2}));
}

TEST_F(HnswTest, DataDeletionAndResize) {
  HNSW index(&fmk, &log);
  index.init("l2", 2);
  index.index(3, 16, 200, 100);
  index.add({{1, 2}, {3, 4}, {5, 6}}, {}, 1);
  EXPECT_EQ(index.data({2, 0}), (Rows{{5, 6}, {1, 2}}));
  EXPECT_TRUE(index.data({0, 9}).empty());
  EXPECT_TRUE(logged(flag_t::ERROR, "\"HNSW:data\": Label not found"));

  index.resize(2);
  EXPECT_TRUE(logged(flag_t::ERROR,
                     "\"HNSW:resize\": Cannot resize, max element is less than the current number "
                     "of elements"));
  index.resize(8);
  EXPECT_EQ(index.maxElements(), 8u);
  index.add({{7, 8}}, {}, 1);
  EXPECT_EQ(index.countCurrent(), 4u);

  index.markDeleted(1);
  EXPECT_EQ(index.query({{2.9F, 3.9F}}, 4, 1).first, (std::vector<uint64_t>{0, 2, 3}));
  index.markDeleted(1);
  EXPECT_TRUE(
      logged(flag_t::ERROR, "\"HNSW:markDeleted\": The requested to delete element is already deleted"));
}

// A saved graph written by hand: dimension 1, M 16 (16 links above level 0, 32 on it).
struct HandElement {
  int level;
  bool deleted;
  float value;
  uint64_t label;
  std::vector<uint32_t> level0;
  std::vector<uint32_t> level1;
};

std::vector<char> handGraph(const std::vector<HandElement>& elements, uint32_t entryPoint,
                            int32_t maxLevel) {
  std::vector<char> blob;
  lib::ByteWriter out(blob);
  HNSW::Header header;
  header.maxElements = elements.size();
  header.curElementCount = elements.size();
  header.offsetData = 4 * 33;
  header.labelOffset = 4 * 33 + 4;
  header.sizeDataPerElement = 4 * 33 + 4 + 8;
  header.maxLevel = maxLevel;
  header.enterpointNode = entryPoint;
  header.maxM = 16;
  header.maxM0 = 32;
  header.M = 16;
  header.mult = 1 / std::log(16.0);
  header.efConstruction = 20;
  hnsw::writeHeader(out, header);
  auto list = [&out](const std::vector<uint32_t>& links, size_t slots, bool deleted) {
    out.put(static_cast<uint32_t>(links.size() | (deleted ? 0x10000u : 0u)));
    for (size_t i = 0; i < slots; ++i) out.put(i < links.size() ? links[i] : uint32_t{0});
  };
  for (const HandElement& e : elements) {
    list(e.level0, 32, e.deleted);
    out.put(e.value);
    out.put(e.label);
  }
  for (const HandElement& e : elements) {
    out.put(static_cast<uint32_t>(e.level * 4 * 17));
    if (e.level == 1) list(e.level1, 16, false);
  }
  return blob;
}

TEST_F(HnswTest, AGraphWithDeletedElementsTakesNoInsertions) {
  // From the entry point 0 the descent on level 1 reaches element 1, which is deleted, as is its
  // only neighbour on level 0. hnswlib 0.6.2 would insert 10.5 on level 0 (the first level a loaded
  // graph draws for M 16) by searching from there, find no live neighbour and take the last entry
  // of an empty list.
  const std::vector<char> blob = handGraph({{1, false, 0, 0, {}, {1}},
                                            {1, true, 10, 1, {2}, {0}},
                                            {0, true, 11, 2, {1}, {}}},
                                           0, 1);
  HNSW index(&fmk, &log);
  index.init("l2", 1);
  ASSERT_TRUE(index.load(blob, 8));
  EXPECT_EQ(index.query({{0.5F}}, 3, 1).first, std::vector<uint64_t>{0});
  captured.clear();
  index.add({{10.5F}}, {}, 1);
  EXPECT_EQ(index.countCurrent(), 3u);
  EXPECT_EQ(index.nextLabel(), 3u);
  EXPECT_TRUE(logged(flag_t::WARNING, "HNSW: Cannot add to an index that holds deleted elements"));
}

// ---- parallel loop ----

TEST_F(HnswTest, PoolRunsEveryIndexOnce) {
  for (uint16_t threads : {0, 1, 3, 8}) {
    SCOPED_TRACE(threads);
    HNSW index(&fmk, &log);
    std::vector<int> runs(1000, 0);
    std::set<uint16_t> workers;
    std::mutex workersLock;
    index.pool(10, 1000, threads, [&](uint64_t i, uint16_t worker) {
      ++runs[i];  // each index is handed to one worker only
      std::lock_guard<std::mutex> hold(workersLock);
      workers.insert(worker);
    });
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], i < 10 ? 0 : 1) << i;
    const uint16_t expected = threads == 0 ? HNSW::defaultThreads() : threads;
    EXPECT_LT(*workers.rbegin(), expected);
  }
}

TEST_F(HnswTest, PoolStopsAtAFailureAndLogsIt) {
  for (uint16_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    HNSW index(&fmk, &log);
    captured.clear();
    std::atomic<uint64_t> ran{0};
    std::atomic<bool> failed{false};
    index.pool(0, 100000, threads, [&](uint64_t i, uint16_t) {
      if (i == 5) {
        failed = true;
        throw std::runtime_error("boom");
      }
      // Later indices wait for the failure: the worker that took index 5 may be scheduled late,
      // and the others must not finish the whole range before it throws. They go on slowly after
      // it too, since the throw itself can take milliseconds (the unwinder's first search, a
      // sanitizer's bookkeeping) before the pool stops handing out indices.
      while (i >= 1000 && !failed.load()) std::this_thread::yield();
      if (i >= 1000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ran;
    });
    EXPECT_TRUE(logged(flag_t::ERROR, "\"HNSW:pool\": boom"));
    // Workers take no new index after the failure; on one thread nothing after it runs at all.
    if (threads == 1) {
      EXPECT_EQ(ran.load(), 5u);
    } else {
      EXPECT_LT(ran.load(), 99999u);
    }
  }
}

// ---- saving ----

struct SaveCase {
  std::string name;
  std::string space;
  size_t dim;
  size_t count;
  uint64_t capacity;
  uint64_t M;
};

std::vector<SaveCase> saveCases() {
  return {
      {"empty graph", "l2", 31, 0, 10, 16},
      {"one name", "l2", 31, 1, 1, 16},
      {"names", "l2", 31, 300, 300, 16},
      {"spare capacity", "l2", 31, 50, 80, 16},
      {"inner product", "ip", 8, 120, 120, 8},
      {"cosine", "cosine", 16, 120, 120, 4},
      {"many levels", "l2", 5, 500, 500, 2},
  };
}

TEST_F(HnswTest, SavedFormIsTheBytesHnswlibWrites) {
  testing::ScratchDir dir;
  for (const SaveCase& c : saveCases()) {
    SCOPED_TRACE(c.name);
    HNSW index(&fmk, &log);
    index.init(c.space, static_cast<uint16_t>(c.dim));
    index.index(c.capacity, c.M, 200, 100);
    if (c.count > 0) index.add(randomRows(c.count, c.dim, 20), {}, 1);
    if (c.count > 3) index.markDeleted(3);  // the delete mark travels in the record head

    std::vector<char> memory{'p', 'r', 'e'};
    ASSERT_TRUE(index.save(memory));
    ASSERT_TRUE(index.save(dir.path(c.name)));
    const std::vector<char> file = testing::readBytes(dir.path(c.name));
    ASSERT_GE(memory.size(), 3u);
    // save appends after what the vector held.
    EXPECT_EQ(std::string(memory.begin(), memory.begin() + 3), "pre");
    EXPECT_EQ(std::vector<char>(memory.begin() + 3, memory.end()), file);

    EXPECT_EQ(peek<uint64_t>(file, atCount), c.count);
    EXPECT_EQ(peek<uint64_t>(file, atMaxElements), c.capacity);
    const uint64_t record = peek<uint64_t>(file, atRecordSize);
    EXPECT_EQ(record, 4 * (2 * c.M + 1) + 4 * c.dim + 8);
    // 96 + C x S + 4 x C, plus whatever upper levels the graph grew.
    EXPECT_GE(file.size(), 96 + c.count * record + 4 * c.count);
  }
}

TEST_F(HnswTest, SavedFormWithoutUpperLevelsHasTheBareSize) {
  // With M 16 the first elements of this seed all stay on level 0.
  HNSW index(&fmk, &log);
  build(index, randomRows(3, 31, 21));
  const std::vector<char> blob = saved(index);
  hnsw::Layout layout;
  ASSERT_EQ(hnsw::inspect(blob.data(), blob.size(), 31 * 4, layout), fault_t::NONE);
  ASSERT_EQ(layout.levels, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(blob.size(), 96u + 3 * (4 * 33 + 4 * 31 + 8) + 4 * 3);
}

// ---- loading ----

TEST_F(HnswTest, LoadedGraphAnswersExactlyLikeTheOriginal) {
  for (const SaveCase& c : saveCases()) {
    SCOPED_TRACE(c.name);
    HNSW original(&fmk, &log);
    original.init(c.space, static_cast<uint16_t>(c.dim));
    original.index(c.capacity, c.M, 200, 100);
    if (c.count > 0) original.add(randomRows(c.count, c.dim, 30), {}, 1);
    if (c.count > 3) original.markDeleted(3);
    original.ef(10);
    const std::vector<char> blob = saved(original);

    HNSW loaded(&fmk, &log);
    loaded.init(c.space, static_cast<uint16_t>(c.dim));
    ASSERT_TRUE(loaded.load(blob.data(), blob.size(), c.capacity));
    EXPECT_FALSE(loaded.empty());
    EXPECT_EQ(loaded.countCurrent(), c.count);
    EXPECT_EQ(loaded.nextLabel(), c.count);
    EXPECT_EQ(loaded.maxElements(), c.capacity);
    EXPECT_EQ(loaded.ef(), 10u);
    EXPECT_EQ(loaded.m(), c.M);
    EXPECT_EQ(loaded.ids(), original.ids());

    const Rows queries = randomRows(40, c.dim, 31);
    for (uint64_t k : {1, 10, 50}) {
      EXPECT_EQ(loaded.query(queries, k, 1), original.query(queries, k, 1)) << k;
    }
    // Saving the loaded graph gives the blob back.
    EXPECT_EQ(saved(loaded), blob);
    if (c.count > 3) {
      EXPECT_TRUE(loaded.data({3}).empty());  // still deleted
    }
  }
}

TEST_F(HnswTest, LoadedGraphTakesMoreElements) {
  const Rows rows = randomRows(60, 8, 32);
  HNSW original(&fmk, &log);
  build(original, Rows(rows.begin(), rows.begin() + 40));
  HNSW loaded(&fmk, &log);
  loaded.init("l2", 8);
  ASSERT_TRUE(loaded.load(saved(original), 60));
  EXPECT_EQ(loaded.maxElements(), 60u);
  loaded.add(Rows(rows.begin() + 40, rows.end()), {}, 1);
  EXPECT_EQ(loaded.countCurrent(), 60u);
  // The added rows continue the labels and are found.
  for (size_t i = 40; i < 60; ++i) {
    EXPECT_EQ(loaded.query({rows[i]}, 1, 1).first, std::vector<uint64_t>{i});
  }
}

TEST_F(HnswTest, LoadCapacityNeverFallsBelowTheElements) {
  HNSW original(&fmk, &log);
  original.init("l2", 4);
  original.index(1000, 16, 200, 100);
  original.add(randomRows(30, 4, 33), {}, 1);
  const std::vector<char> blob = saved(original);
  // Asked for less than the blob holds, the graph is sized to its elements, not to the capacity
  // the blob claims.
  HNSW loaded(&fmk, &log);
  loaded.init("l2", 4);
  ASSERT_TRUE(loaded.load(blob, 10));
  EXPECT_EQ(loaded.maxElements(), 30u);
  EXPECT_EQ(loaded.countCurrent(), 30u);
}

TEST_F(HnswTest, LoadFromAFile) {
  testing::ScratchDir dir;
  HNSW original(&fmk, &log);
  build(original, randomRows(100, 31, 34));
  ASSERT_TRUE(original.save(dir.path("index.bin")));
  HNSW loaded(&fmk, &log);
  loaded.init("l2", 31);
  ASSERT_TRUE(loaded.load(dir.path("index.bin"), 100));
  EXPECT_EQ(saved(loaded), saved(original));

  HNSW missing(&fmk, &log);
  missing.init("l2", 31);
  EXPECT_FALSE(missing.load(dir.path("none.bin"), 100));
  EXPECT_TRUE(logged(flag_t::ERROR, "\"HNSW:load\": Cannot open file"));
}

TEST_F(HnswTest, LoadDoesNothingWhenItCannotApply) {
  HNSW original(&fmk, &log);
  build(original, randomRows(10, 4, 35));
  const std::vector<char> blob = saved(original);

  HNSW index(&fmk, &log);
  index.init("l2", 4);
  EXPECT_FALSE(index.load(blob, 0));
  EXPECT_FALSE(index.load(nullptr, blob.size(), 10));
  EXPECT_TRUE(index.empty());

  // A graph in place is kept.
  HNSW busy(&fmk, &log);
  build(busy, randomRows(3, 4, 36));
  EXPECT_FALSE(busy.load(blob, 10));
  EXPECT_EQ(busy.countCurrent(), 3u);
}

// ---- damaged saved graphs ----

// A small graph with several levels: dimension 4, M 4 (links 4 and 8), 60 elements.
class DamagedGraphTest : public HnswTest {
 protected:
  static constexpr uint16_t dim = 4;
  static constexpr size_t count = 60;

  DamagedGraphTest() {
    HNSW original(&fmk, &log);
    build(original, randomRows(count, dim, 40), "l2", 4);
    sound = saved(original);
    if (hnsw::inspect(sound.data(), sound.size(), dim * 4, layout) != fault_t::NONE) {
      throw std::logic_error("the sound graph does not pass");
    }
    record = layout.header.sizeDataPerElement;
    for (size_t i = 0; i < count; ++i) {
      if (layout.levels[i] == 0 && flat == noElement) flat = i;
      if (layout.levels[i] > 0 && raised == noElement &&
          (peek<uint32_t>(sound, layout.upper[i]) & 0xffff) > 0) {
        raised = i;
      }
    }
    if (flat == noElement || raised == noElement) throw std::logic_error("no level mix");
  }

  // Offset of element i's record and of its upper-level size field.
  size_t recordAt(size_t i) const { return layout.records + i * record; }
  size_t sizeFieldOf(size_t i) const {
    if (layout.levels[i] > 0) return layout.upper[i] - 4;
    // Elements on level 0 only: walk the sizes from the first.
    size_t at = layout.records + count * record;
    for (size_t e = 0; e < i; ++e) at += 4 + peek<uint32_t>(sound, at);
    return at;
  }

  static constexpr size_t noElement = static_cast<size_t>(-1);
  std::vector<char> sound;
  hnsw::Layout layout;
  size_t record = 0;
  size_t flat = noElement;    // an element on level 0 only
  size_t raised = noElement;  // an element above level 0 with at least one link up there
};

TEST_F(DamagedGraphTest, EveryDamageIsRefusedForItsReason) {
  struct Case {
    std::string name;
    std::function<void(std::vector<char>&)> damage;
    fault_t fault;
  };
  const size_t links = layout.records + count * record;  // the first upper-level size field
  const std::vector<Case> cases = {
      {"empty", [](auto& b) { b.clear(); }, fault_t::SHORT_HEADER},
      {"cut in the header", [](auto& b) { b.resize(95); }, fault_t::SHORT_HEADER},
      {"header only", [](auto& b) { b.resize(96); }, fault_t::SHORT_RECORDS},
      {"cut in the records", [&](auto& b) { b.resize(96 + record * count - 1); },
       fault_t::SHORT_RECORDS},
      {"cut before the sizes end", [&](auto& b) { b.resize(links + 2); }, fault_t::SHORT_LINKS},
      {"last byte missing", [](auto& b) { b.pop_back(); }, fault_t::SHORT_LINKS},
      {"trailing byte", [](auto& b) { b.push_back(0); }, fault_t::TRAILING},
      {"level-0 offset", [](auto& b) { patch<uint64_t>(b, atOffsetLevel0, 4); },
       fault_t::LEVEL0_OFFSET},
      {"M 0", [](auto& b) { patch<uint64_t>(b, atM, 0); }, fault_t::M_RANGE},
      {"M 1", [](auto& b) { patch<uint64_t>(b, atM, 1); }, fault_t::M_RANGE},
      {"M 10001", [](auto& b) { patch<uint64_t>(b, atM, 10001); }, fault_t::M_RANGE},
      {"maxM apart from M", [](auto& b) { patch<uint64_t>(b, atMaxM, 5); }, fault_t::M_RELATION},
      {"maxM0 apart from 2M", [](auto& b) { patch<uint64_t>(b, atMaxM0, 9); },
       fault_t::M_RELATION},
      {"huge level factor", [](auto& b) { patch<double>(b, atMult, 1e300); }, fault_t::MULT},
      {"NaN level factor",
       [](auto& b) { patch<double>(b, atMult, std::numeric_limits<double>::quiet_NaN()); },
       fault_t::MULT},
      {"construction breadth below M", [](auto& b) { patch<uint64_t>(b, atEfConstruction, 3); },
       fault_t::EF_CONSTRUCTION},
      {"record size", [&](auto& b) { patch<uint64_t>(b, atRecordSize, record + 4); },
       fault_t::RECORD_SIZE},
      {"label offset", [](auto& b) { patch<uint64_t>(b, atLabelOffset, 4); },
       fault_t::RECORD_SIZE},
      {"data offset", [](auto& b) { patch<uint64_t>(b, atOffsetData, 0); }, fault_t::RECORD_SIZE},
      {"count above capacity", [](auto& b) { patch<uint64_t>(b, atCount, count + 1); },
       fault_t::COUNT},
      {"count beyond ids",
       [](auto& b) {
         patch<uint64_t>(b, atMaxElements, uint64_t{1} << 40);
         patch<uint64_t>(b, atCount, uint64_t{1} << 40);
       },
       fault_t::COUNT},
      {"count beyond the bytes",
       [](auto& b) {
         patch<uint64_t>(b, atMaxElements, 1u << 30);
         patch<uint64_t>(b, atCount, 1u << 30);
       },
       fault_t::SHORT_RECORDS},
      {"size of no whole levels", [&](auto& b) { patch<uint32_t>(b, sizeFieldOf(flat), 7); },
       fault_t::LINK_SIZE},
      {"size past the end", [&](auto& b) { patch<uint32_t>(b, sizeFieldOf(flat), 0xfffffff0u); },
       fault_t::SHORT_LINKS},
      {"highest level above the entry point's",
       [](auto& b) { patch<int32_t>(b, atMaxLevel, peek<int32_t>(b, atMaxLevel) + 1); },
       fault_t::ENTRY_POINT},
      {"negative highest level", [](auto& b) { patch<int32_t>(b, atMaxLevel, -1); },
       fault_t::ENTRY_POINT},
      {"entry point past the elements", [](auto& b) { patch<uint32_t>(b, atEntryPoint, count); },
       fault_t::ENTRY_POINT},
      {"entry point on level 0", [&](auto& b) { patch<uint32_t>(b, atEntryPoint, flat); },
       fault_t::ENTRY_POINT},
      {"level-0 list too long",
       [&](auto& b) { patch<uint16_t>(b, recordAt(flat), 9); }, fault_t::LINK_COUNT},
      {"level-0 link past the elements",
       [&](auto& b) {
         patch<uint16_t>(b, recordAt(flat), 1);
         patch<uint32_t>(b, recordAt(flat) + 4, count);
       },
       fault_t::LINK_ID},
      {"upper list too long",
       [&](auto& b) { patch<uint16_t>(b, layout.upper[raised], 5); }, fault_t::LINK_COUNT},
      {"upper link to an element not on that level",
       [&](auto& b) { patch<uint32_t>(b, layout.upper[raised] + 4, flat); }, fault_t::LINK_ID},
      {"upper link past the elements",
       [&](auto& b) { patch<uint32_t>(b, layout.upper[raised] + 4, 0xffffffffu); },
       fault_t::LINK_ID},
      {"two elements with one label",
       [&](auto& b) {
         patch<uint64_t>(b, recordAt(7) + layout.header.labelOffset,
                         peek<uint64_t>(b, recordAt(8) + layout.header.labelOffset));
       },
       fault_t::LABEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> blob = sound;
    c.damage(blob);
    hnsw::Layout unused;
    EXPECT_EQ(hnsw::inspect(blob.data(), blob.size(), dim * 4, unused), c.fault)
        << hnsw::describe(hnsw::inspect(blob.data(), blob.size(), dim * 4, unused));

    HNSW index(&fmk, &log);
    index.init("l2", dim);
    captured.clear();
    EXPECT_FALSE(index.load(blob.data(), blob.size(), count));
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.countCurrent(), 0u);
    EXPECT_TRUE(logged(flag_t::ERROR,
                       "\"HNSW:load\": Index seems to be corrupted or unsupported: " +
                           std::string(hnsw::describe(c.fault))));
    EXPECT_TRUE(index.query(randomRows(1, dim, 41), 5, 1).first.empty());
    // The refused blob leaves the index free to take a sound one.
    EXPECT_TRUE(index.load(sound, count));
  }
}

TEST_F(DamagedGraphTest, EmptyGraphNeedsNoEntryPoint) {
  HNSW empty(&fmk, &log);
  empty.init("l2", dim);
  empty.index(5, 4, 200, 100);
  std::vector<char> blob = saved(empty);
  ASSERT_EQ(blob.size(), 96u);
  EXPECT_EQ(peek<int32_t>(blob, atMaxLevel), -1);
  EXPECT_EQ(peek<uint32_t>(blob, atEntryPoint), 0xffffffffu);
  hnsw::Layout unused;
  EXPECT_EQ(hnsw::inspect(blob.data(), blob.size(), dim * 4, unused), fault_t::NONE);
  // An empty graph whose entry point names an element would send the first insertion into it.
  patch<uint32_t>(blob, atEntryPoint, 0);
  EXPECT_EQ(hnsw::inspect(blob.data(), blob.size(), dim * 4, unused), fault_t::ENTRY_POINT);
}

TEST_F(DamagedGraphTest, VectorsOfAnotherSpaceDoNotFit) {
  HNSW index(&fmk, &log);
  index.init("l2", dim + 1);
  EXPECT_FALSE(index.load(sound, count));
  EXPECT_TRUE(loggedStart(flag_t::ERROR, "\"HNSW:load\": Index seems to be corrupted"));
}

// Mutated blobs, seeded so that a failure repeats: each is refused, or loaded into a graph that
// answers queries and saves back to the same bytes.
TEST_F(DamagedGraphTest, MutatedGraphsNeverCrash) {
  std::mt19937_64 random(20240607);
  const std::vector<size_t> fields = {atOffsetLevel0, atMaxElements, atCount, atRecordSize,
                                      atLabelOffset, atOffsetData, atMaxLevel, atEntryPoint,
                                      atMaxM, atMaxM0, atM, atMult, atEfConstruction};
  size_t accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<char> blob = sound;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !blob.empty(); ++e) {
      switch (random() % 6) {
        case 0:  // one bit
          blob[random() % blob.size()] ^= static_cast<char>(1u << (random() % 8));
          break;
        case 1:  // one byte
          blob[random() % blob.size()] = static_cast<char>(random());
          break;
        case 2:  // cut
          blob.resize(random() % blob.size());
          break;
        case 3:  // a header field
          if (blob.size() >= 96) {
            const size_t at = fields[random() % fields.size()];
            patch<uint32_t>(blob, at, static_cast<uint32_t>(random() % 70));
          }
          break;
        case 4:  // a link slot of some record pointed elsewhere
          if (blob.size() >= recordAt(count)) {
            patch<uint32_t>(blob, recordAt(random() % count) + 4 * (1 + random() % 8),
                            static_cast<uint32_t>(random() % (count + 3)));
          }
          break;
        default:  // an inserted byte
          blob.insert(blob.begin() + static_cast<long>(random() % blob.size()),
                      static_cast<char>(random()));
          break;
      }
    }
    hnsw::Layout unused;
    const bool passes = hnsw::inspect(blob.data(), blob.size(), dim * 4, unused) == fault_t::NONE;
    HNSW index(&fmk, &log);
    index.init("l2", dim);
    ASSERT_EQ(index.load(blob.data(), blob.size(), 1), passes) << round;
    if (!passes) continue;
    ++accepted;
    index.query(randomRows(3, dim, static_cast<uint32_t>(round)), 5, 1);
    std::vector<char> again = saved(index);
    // Loading with a capacity of 1 sizes the graph to its elements; the rest is the same bytes.
    patch<uint64_t>(again, atMaxElements, peek<uint64_t>(blob, atMaxElements));
    ASSERT_EQ(again, blob) << round;
  }
  // Some mutations leave a sound graph (a changed vector or label), so both branches run.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace brivok
