// The index over hnswlib's graph: the space, the graph's creation, insertion and search, saving
// and loading, the accessors and the uncalled graph operations. Everything that touches the graph
// lives here because this is the one file that may include hnswlib (its headers define non-inline
// functions). The checking of saved graphs and the worker loop, which need no graph, are in
// hnsw_layout.cpp and hnsw_pool.cpp.

#include "engine/hnsw.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <new>
#include <queue>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

// While inserting, hnswlib's SSE path prefetches through the link slot one past a full upper-level
// list: a 4-byte read that ends up to 3 bytes beyond its own allocation (size x level + 1 bytes).
// glibc's chunk rounding always covers those bytes, but AddressSanitizer's exact redzones do not,
// so address-sanitised builds use hnswlib's portable kernels, which prefetch nothing.
#if defined(__SANITIZE_ADDRESS__)
#define VORLAN_HNSW_PORTABLE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLAN_HNSW_PORTABLE 1
#endif
#endif
#if defined(VORLAN_HNSW_PORTABLE) && !defined(NO_MANUAL_VECTORIZATION)
#define NO_MANUAL_VECTORIZATION
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wtype-limits"
#include <hnswlib/hnswlib.h>
#pragma GCC diagnostic pop

#include "engine/hnsw_layout.hpp"
#include "runtime/posix.hpp"
#include "text/printable.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace brivok {

namespace {

#if defined(__x86_64__)
// Squared Euclidean distance in one pass of 8-float steps, the last step masked to the floats
// that remain. hnswlib's kernels for a dimension that is not a multiple of 16 (the names' 31) go
// through three calls and finish the rest one float at a time, and inserting a name measures
// thousands of pairs. A masked lane reads nothing, so no byte beyond either vector is touched.
// Inlined into each entry below, so that a count known when compiling unrolls the steps; every
// entry adds the same products in the same order, so a distance never depends on which ran.
__attribute__((target("avx2,fma"), always_inline)) inline float l2Steps(const float* a, const float* b,
                                                                         size_t count) {
  static constexpr int32_t lanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  __m256 sum = _mm256_setzero_ps();
  size_t i = 0;
#pragma GCC unroll 4
  for (; i + 8 <= count; i += 8) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    sum = _mm256_fmadd_ps(d, d, sum);
  }
  if (i < count) {
    const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 8 - (count - i)));
    const __m256 d = _mm256_sub_ps(_mm256_maskload_ps(a + i, mask), _mm256_maskload_ps(b + i, mask));
    sum = _mm256_fmadd_ps(d, d, sum);
  }
  const __m128 half = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
  const __m128 pair = _mm_add_ps(half, _mm_movehl_ps(half, half));
  return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

__attribute__((target("avx2,fma"))) float wideL2(const void* left, const void* right, const void* dimension) {
  return l2Steps(static_cast<const float*>(left), static_cast<const float*>(right),
                 *static_cast<const size_t*>(dimension));
}

// The names' dimension: building the index spends a fifth of its instructions here.
constexpr size_t nameDimension = 31;
__attribute__((target("avx2,fma"))) float wideL2Names(const void* left, const void* right, const void*) {
  return l2Steps(static_cast<const float*>(left), static_cast<const float*>(right), nameDimension);
}

// The "l2" space over wideL2, where the processor has the instructions.
class WideL2Space : public hnswlib::SpaceInterface<float> {
 public:
  explicit WideL2Space(size_t dim) : dim(dim), bytes(dim * sizeof(float)) {}
  size_t get_data_size() override { return bytes; }
  hnswlib::DISTFUNC<float> get_dist_func() override { return dim == nameDimension ? wideL2Names : wideL2; }
  void* get_dist_func_param() override { return &dim; }

  static bool usable() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
  }

 private:
  size_t dim;
  size_t bytes;
};
#endif

std::unique_ptr<hnswlib::SpaceInterface<float>> l2Space(size_t dim) {
#if defined(__x86_64__)
  if (WideL2Space::usable()) return std::make_unique<WideL2Space>(dim);
#endif
  return std::make_unique<hnswlib::L2Space>(dim);
}

}  // namespace

// hnswlib's space and the graph built on it. The graph keeps pointers into the space, so it is
// declared after it and released before it.
struct HNSW::Graph {
  std::unique_ptr<hnswlib::SpaceInterface<float>> space;
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> nsw;
};

static_assert(sizeof(hnswlib::labeltype) == sizeof(uint64_t));
static_assert(sizeof(hnswlib::tableint) == hnsw::linkSize);

HNSW::HNSW(const Framework* fmk, const Log* log)
    : threadCount(defaultThreads()), graph(std::make_unique<Graph>()), fmk(fmk), log(log) {}

HNSW::HNSW(const std::string& space, uint16_t dim, const Framework* fmk, const Log* log)
    : HNSW(fmk, log) {
  init(space, dim);
}

HNSW::~HNSW() = default;

void HNSW::warn(const char* text) const {
  if (log != nullptr) log->print("%s: %s", Log::flag_t::WARNING, "HNSW", text);
}

void HNSW::fail(const char* operation, const char* text) const {
  if (log != nullptr) log->print("\"HNSW:%s\": %s", Log::flag_t::ERROR, operation, text);
}

namespace {

// Whether error is a want of memory: std::bad_alloc, or hnswlib's own word for a failed malloc.
bool shortOfMemory(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return true;
  return std::string_view(error.what()).starts_with("Not enough memory");
}

// What a failure is reported with: a want of memory in the system's words.
std::string textOf(const std::exception& error) {
  return shortOfMemory(error) ? posix::errorText(ENOMEM) : std::string(error.what());
}

}  // namespace

void HNSW::outOfMemory(const char* operation) const {
  // Said as a read of the container that ran short is: the system's reason, and the file.
  const std::string reason = posix::errorText(ENOMEM);
  if (log != nullptr && !source.empty()) {
    log->print("Reading record from file [%s] is failed: %s", Log::flag_t::ERROR, printable(source).c_str(),
               reason.c_str());
  } else {
    fail(operation, reason.c_str());
  }
  std::exit(1);
}

bool HNSW::rowsFit(const std::vector<std::vector<float>>& rows) const {
  // Every row, not only the first: hnswlib copies and compares dimension floats from each pointer.
  const bool fit = std::all_of(rows.begin(), rows.end(),
                               [this](const std::vector<float>& row) { return row.size() == dims; });
  if (!fit) warn("Wrong dimensionality of the vectors");
  return fit;
}

void HNSW::init(const std::string& space, uint16_t dim) {
  // The graph keeps pointers into its space, so the space never changes under a graph.
  if (ready || graph->nsw || space.empty() || dim == 0) return;
  try {
    dims = dim;
    spaceName = space;
    graph->space.reset();
    if (space == "l2") {
      graph->space = l2Space(dim);
    } else if (space == "ip") {
      graph->space = std::make_unique<hnswlib::InnerProductSpace>(dim);
    } else if (space == "cosine") {
      graph->space = std::make_unique<hnswlib::InnerProductSpace>(dim);
      normalise = true;
    } else {
      normalise = false;
    }
  } catch (const std::exception& error) {
    if (shortOfMemory(error)) outOfMemory("init");
    fail("init", error.what());
  }
}

void HNSW::index(uint64_t maxElements, uint64_t M, uint64_t efConstruction, uint64_t seed) {
  if (ready) {
    warn("Index is already create");
    return;
  }
  if (graph->nsw) {
    warn("Index is already initiated");
    return;
  }
  if (!graph->space) {
    warn("Space is not initiated");
    return;
  }
  if (maxElements > hnsw::largestCapacity) {
    fail("index", "The capacity exceeds the graph's id range");
    return;
  }
  try {
    labelNext = 0;
    graph->nsw = std::make_unique<hnswlib::HierarchicalNSW<float>>(graph->space.get(), maxElements,
                                                                   M, efConstruction, seed);
    ready = true;
    firstPoint = false;
  } catch (const std::exception& error) {
    if (shortOfMemory(error)) outOfMemory("index");
    fail("index", error.what());
  }
}

void HNSW::add(const std::vector<std::vector<float>>& rows, const std::vector<uint64_t>& labels,
               uint16_t threads) {
  if (rows.empty() || !ready || !graph->nsw) return;
  if (threads == 0) threads = threadCount;
  if (!rowsFit(rows)) return;
  // hnswlib 0.6.2 inserts by searching each level from the element its descent reached; when that
  // element is deleted and so are all its neighbours there, it takes the last of an empty neighbour
  // list and links the new element to whatever id lies before it. Name search never deletes, so a
  // graph with deleted elements takes no insertions rather than risk that.
  if (graph->nsw->num_deleted_ != 0) {
    warn("Cannot add to an index that holds deleted elements");
    return;
  }
  try {
    hnswlib::HierarchicalNSW<float>& nsw = *graph->nsw;
    uint64_t start = 0;
    std::vector<float> scratch;
    // The first vector becomes the entry point alone, before workers start linking to it.
    if (!firstPoint) {
      firstPoint = true;
      const float* row = rows[0].data();
      if (normalise) {
        scratch.resize(dims);
        normalize(row, scratch.data());
        row = scratch.data();
      }
      nsw.addPoint(row, labels.empty() ? labelNext : labels.at(0));
      start = 1;
    }
    const uint16_t count = workers(uint64_t{threads} * 4 < rows.size() ? threads : 1);
    if (normalise) scratch.assign(size_t{count} * dims, 0.0F);
    pool(start, rows.size(), count, [&](uint64_t i, uint16_t worker) {
      const float* row = rows[i].data();
      if (normalise) {
        float* slot = scratch.data() + size_t{worker} * dims;
        normalize(row, slot);
        row = slot;
      }
      nsw.addPoint(row, labels.empty() ? labelNext + i : labels.at(i));
    });
    labelNext += rows.size();
  } catch (const std::exception& error) {
    fail("add", textOf(error).c_str());
  }
}

HNSW::result_t HNSW::query(const std::vector<std::vector<float>>& rows, uint64_t k,
                           uint16_t threads) const {
  result_t result;
  if (rows.empty() || !ready || !graph->nsw || k == 0) return result;
  if (threads == 0) threads = threadCount;
  if (!rowsFit(rows)) return result;
  try {
    const hnswlib::HierarchicalNSW<float>& nsw = *graph->nsw;
    // Each row's answer is kept apart and joined after the workers end, so no worker resizes what
    // another writes.
    std::vector<std::vector<std::pair<float, uint64_t>>> found(rows.size());
    const uint16_t count = workers(uint64_t{threads} * 4 < rows.size() ? threads : 1);
    std::vector<float> scratch(normalise ? size_t{count} * dims : 0);
    pool(0, rows.size(), count, [&](uint64_t i, uint16_t worker) {
      const float* row = rows[i].data();
      if (normalise) {
        float* slot = scratch.data() + size_t{worker} * dims;
        normalize(row, slot);
        row = slot;
      }
      auto farthestFirst = nsw.searchKnn(row, k);
      std::vector<std::pair<float, uint64_t>>& mine = found[i];
      mine.resize(farthestFirst.size());
      for (size_t n = mine.size(); n-- > 0; farthestFirst.pop()) {
        mine[n] = {farthestFirst.top().first, farthestFirst.top().second};
      }
    });
    size_t perRow = k;
    for (const auto& row : found) perRow = std::min(perRow, row.size());
    result.first.reserve(perRow * rows.size());
    result.second.reserve(perRow * rows.size());
    for (const auto& row : found) {
      for (size_t n = 0; n < perRow; ++n) {
        result.second.push_back(row[n].first);
        result.first.push_back(row[n].second);
      }
    }
  } catch (const std::exception& error) {
    fail("query", textOf(error).c_str());
    return {};
  }
  return result;
}

void HNSW::ef(uint64_t value) {
  if (graph->nsw) graph->nsw->setEf(value);
}

uint64_t HNSW::ef() const { return graph->nsw ? graph->nsw->ef_ : 0; }

uint64_t HNSW::m() const { return graph->nsw ? graph->nsw->M_ : 0; }

uint64_t HNSW::maxElements() const { return graph->nsw ? graph->nsw->max_elements_ : 0; }

uint64_t HNSW::countCurrent() const { return graph->nsw ? graph->nsw->cur_element_count : 0; }

void HNSW::clear() {
  try {
    // The graph points into the space: it goes first.
    graph->nsw.reset();
    graph->space.reset();
    dims = 0;
    labelNext = 0;
    spaceName.clear();
    firstPoint = false;
    normalise = false;
    ready = false;
    threadCount = defaultThreads();
  } catch (const std::exception& error) {
    fail("clear", error.what());
  }
}

std::vector<std::vector<float>> HNSW::data(const std::vector<uint64_t>& labels) const {
  std::vector<std::vector<float>> rows;
  if (!graph->nsw) return rows;
  try {
    for (uint64_t label : labels) rows.push_back(graph->nsw->getDataByLabel<float>(label));
  } catch (const std::exception& error) {
    fail("data", error.what());
    rows.clear();
  }
  return rows;
}

std::vector<uint64_t> HNSW::ids() const {
  std::vector<uint64_t> labels;
  if (!graph->nsw) return labels;
  try {
    const hnswlib::HierarchicalNSW<float>& nsw = *graph->nsw;
    labels.reserve(nsw.cur_element_count);
    for (size_t i = 0; i < nsw.cur_element_count; ++i) {
      labels.push_back(nsw.getExternalLabel(static_cast<hnswlib::tableint>(i)));
    }
  } catch (const std::exception& error) {
    fail("ids", error.what());
    labels.clear();
  }
  return labels;
}

void HNSW::markDeleted(uint64_t label) {
  if (!graph->nsw) return;
  try {
    graph->nsw->markDelete(label);
  } catch (const std::exception& error) {
    fail("markDeleted", error.what());
  }
}

void HNSW::resize(uint64_t maxElements) {
  if (!graph->nsw) return;
  if (maxElements > hnsw::largestCapacity) {
    fail("resize", "The capacity exceeds the graph's id range");
    return;
  }
  try {
    graph->nsw->resizeIndex(maxElements);
  } catch (const std::exception& error) {
    fail("resize", error.what());
  }
}

// ---- saving and loading ----

namespace {

using Nsw = hnswlib::HierarchicalNSW<float>;

HNSW::Header headerOf(const Nsw& nsw) {
  HNSW::Header header;
  header.offsetLevel0 = nsw.offsetLevel0_;
  header.maxElements = nsw.max_elements_;
  header.curElementCount = nsw.cur_element_count;
  header.sizeDataPerElement = nsw.size_data_per_element_;
  header.labelOffset = nsw.label_offset_;
  header.offsetData = nsw.offsetData_;
  header.maxLevel = nsw.maxlevel_;
  header.enterpointNode = nsw.enterpoint_node_;
  header.maxM = nsw.maxM_;
  header.maxM0 = nsw.maxM0_;
  header.M = nsw.M_;
  header.mult = nsw.mult_;
  header.efConstruction = nsw.ef_construction_;
  return header;
}

// Bytes of an element's upper-level lists as hnswlib saves them (a u32, so hnswlib's own
// truncation is kept).
uint32_t upperBytes(const Nsw& nsw, size_t element) {
  const int level = nsw.element_levels_[element];
  return level > 0 ? static_cast<uint32_t>(nsw.size_links_per_element_ * level) : 0;
}

// A graph made from a checked saved form. hnswlib's constructor allocates and sizes everything from
// the space and M exactly as it did for the graph that was saved; the saved records and lists are
// then put in place. Until an element's lists are in place its level stays 0, so the graph's own
// destructor releases a graph left half-built by a failure.
std::unique_ptr<Nsw> rebuild(hnswlib::SpaceInterface<float>* space, const hnsw::Layout& layout,
                               const char* data, uint64_t capacity) {
  const HNSW::Header& header = layout.header;
  auto nsw = std::make_unique<Nsw>(space, capacity, header.M, header.efConstruction, 0);
  if (nsw->size_data_per_element_ != header.sizeDataPerElement ||
      nsw->offsetData_ != header.offsetData || nsw->label_offset_ != header.labelOffset ||
      nsw->offsetLevel0_ != header.offsetLevel0 || nsw->maxM0_ != header.maxM0 ||
      nsw->maxM_ != header.maxM) {
    throw std::runtime_error("Index seems to be corrupted or unsupported");
  }
  std::fill_n(nsw->linkLists_, capacity, nullptr);
  // A graph read by hnswlib's own loader starts its generators unseeded.
  nsw->level_generator_ = std::default_random_engine();
  nsw->update_probability_generator_ = std::default_random_engine();

  const uint64_t count = header.curElementCount;
  if (count != 0) {
    std::memcpy(nsw->data_level0_memory_, data + layout.records, count * header.sizeDataPerElement);
  }
  nsw->cur_element_count = count;
  nsw->maxlevel_ = header.maxLevel;
  nsw->enterpoint_node_ = header.enterpointNode;
  nsw->mult_ = header.mult;
  nsw->revSize_ = 1.0 / header.mult;
  nsw->ef_construction_ = header.efConstruction;
  nsw->ef_ = 10;
  nsw->num_deleted_ = layout.deleted;
  nsw->label_lookup_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const auto id = static_cast<hnswlib::tableint>(i);
    nsw->label_lookup_[nsw->getExternalLabel(id)] = id;
    const int level = layout.levels[i];
    if (level == 0) continue;
    const size_t bytes = nsw->size_links_per_element_ * static_cast<size_t>(level);
    // Inserting into a full upper list, hnswlib reads one slot past its end: a zeroed slot is kept
    // there, as its own insertion leaves a spare byte.
    char* lists = static_cast<char*>(std::calloc(bytes + hnsw::linkSize, 1));
    if (lists == nullptr) {
      throw std::bad_alloc();
    }
    std::memcpy(lists, data + layout.upper[i], bytes);
    nsw->linkLists_[i] = lists;
    nsw->element_levels_[i] = level;
  }
  return nsw;
}

}  // namespace

size_t HNSW::savedSize() const {
  const Nsw& nsw = *graph->nsw;
  size_t total = hnsw::headerSize + nsw.cur_element_count * nsw.size_data_per_element_;
  for (size_t i = 0; i < nsw.cur_element_count; ++i) total += sizeof(uint32_t) + upperBytes(nsw, i);
  return total;
}

bool HNSW::save(std::vector<char>& out) const {
  if (!ready || !graph->nsw) return false;
  const size_t before = out.size();
  try {
    const Nsw& nsw = *graph->nsw;
    out.reserve(before + savedSize());
    lib::ByteWriter writer(out);
    hnsw::writeHeader(writer, headerOf(nsw));
    writer.bytes(nsw.data_level0_memory_, nsw.cur_element_count * nsw.size_data_per_element_);
    for (size_t i = 0; i < nsw.cur_element_count; ++i) {
      const uint32_t bytes = upperBytes(nsw, i);
      writer.put(bytes);
      writer.bytes(nsw.linkLists_[i], bytes);
    }
    return true;
  } catch (const std::exception& error) {
    out.resize(before);
    fail("save", error.what());
    return false;
  }
}

bool HNSW::save(const std::string& path) const {
  if (!ready || !graph->nsw || path.empty()) return false;
  try {
    graph->nsw->saveIndex(path);
    // hnswlib's writer reports nothing; a short file is a failed write.
    std::error_code error;
    if (std::filesystem::file_size(path, error) != savedSize() || error) {
      fail("save", "Cannot write the index file");
      return false;
    }
    return true;
  } catch (const std::exception& error) {
    fail("save", error.what());
    return false;
  }
}

uint64_t HNSW::Saved::elements() const noexcept {
  return layout ? layout->header.curElementCount : 0;
}

bool HNSW::loadStep(const std::function<bool()>& step) const {
  if (!graph->space) {
    warn("Space is not initiated");
    return false;
  }
  try {
    return step();
  } catch (const std::exception& error) {
    if (shortOfMemory(error)) outOfMemory("load");
    fail("load", error.what());
  }
  return false;
}

bool HNSW::check(std::shared_ptr<const void> owner, const char* data, size_t size,
                 uint64_t maxElements, Saved& saved) const {
  if (ready || data == nullptr || maxElements == 0) return false;
  return loadStep([&]() {
    auto layout = std::make_shared<hnsw::Layout>();
    const hnsw::fault_t fault = hnsw::inspect(data, size, graph->space->get_data_size(), *layout);
    if (fault != hnsw::fault_t::NONE) {
      const std::string text = "Index seems to be corrupted or unsupported: " +
                               std::string(hnsw::describe(fault));
      fail("load", text.c_str());
      return false;
    }
    if (maxElements > hnsw::largestCapacity) {
      fail("load", "The capacity exceeds the graph's id range");
      return false;
    }
    const uint64_t count = layout->header.curElementCount;
    saved = Saved{std::move(owner), data, size, std::max(maxElements, count), std::move(layout)};
    return true;
  });
}

bool HNSW::load(const Saved& saved) {
  if (ready || !saved.layout || saved.data == nullptr) return false;
  return loadStep([&]() {
    if (graph->nsw) {
      warn("Calling load_index for an already inited index. Old index is being deallocated");
      graph->nsw.reset();
    }
    graph->nsw = rebuild(graph->space.get(), *saved.layout, saved.data, saved.capacity);
    labelNext = saved.elements();
    ready = true;
    return true;
  });
}

bool HNSW::load(const char* data, size_t size, uint64_t maxElements) {
  Saved saved;
  return check(nullptr, data, size, maxElements, saved) && load(saved);
}

bool HNSW::load(const std::vector<char>& data, uint64_t maxElements) {
  return load(data.data(), data.size(), maxElements);
}

bool HNSW::load(const std::string& path, uint64_t maxElements) {
  if (ready || path.empty() || maxElements == 0) return false;
  std::vector<char> bytes;
  try {
    std::ifstream input(path, std::ios::binary);
    if (!input.is_open()) {
      fail("load", "Cannot open file");
      return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    if (input.bad()) {
      fail("load", "Cannot read file");
      return false;
    }
  } catch (const std::exception& error) {
    fail("load", error.what());
    return false;
  }
  // The file is as much outside input as a container's record: the same checked loader reads it.
  return load(bytes.data(), bytes.size(), maxElements);
}

}  // namespace brivok
