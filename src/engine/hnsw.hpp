#pragma once
// The approximate-nearest-neighbour index of name search: hnswlib's hierarchical small-world graph
// over fixed-length float vectors, with labels of our own, insertion and search spread over worker
// threads, and saving to and loading from memory in hnswlib's own saved-index layout, so that a
// graph stored inside a container is byte for byte what hnswlib would write to a file.
//
// hnswlib defines non-inline functions in its headers, so only hnsw.cpp includes it; this header
// keeps the graph behind an opaque pointer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace brivok {

namespace hnsw {
struct Layout;
}

class HNSW {
 public:
  // The first 96 bytes of a saved graph, field by field as hnswlib writes them (little-endian, no
  // padding). Element records of level 0 follow, then each element's upper-level link lists.
  struct Header {
    uint64_t offsetLevel0 = 0;        // offset of the level-0 link list inside an element record
    uint64_t maxElements = 0;         // capacity of the graph
    uint64_t curElementCount = 0;     // stored elements C
    uint64_t sizeDataPerElement = 0;  // bytes S of one element record
    uint64_t labelOffset = 0;         // offset of the element's u64 label inside its record
    uint64_t offsetData = 0;          // offset of the element's vector inside its record
    int32_t maxLevel = 0;             // highest level of the graph; -1 while it is empty
    uint32_t enterpointNode = 0;      // internal id of the entry point; all ones while empty
    uint64_t maxM = 0;                // most links per element above level 0
    uint64_t maxM0 = 0;               // most links per element at level 0
    uint64_t M = 0;
    double mult = 0;                  // level-generation factor, 1 / ln M
    uint64_t efConstruction = 0;

    static constexpr size_t size = 96;
  };

  // Labels and distances, row after row, each row nearest first.
  using result_t = std::pair<std::vector<uint64_t>, std::vector<float>>;
  // One step of a parallel loop: the index and the id (0 .. threads - 1) of the worker running it.
  using step_t = std::function<void(uint64_t index, uint16_t threadId)>;

  HNSW(const Framework* fmk, const Log* log);
  HNSW(const std::string& space, uint16_t dim, const Framework* fmk, const Log* log);
  ~HNSW();
  HNSW(const HNSW&) = delete;
  HNSW& operator=(const HNSW&) = delete;

  // Chooses the distance: "l2" (squared Euclidean), "ip" (1 minus the inner product) or "cosine"
  // (inner product over vectors scaled to unit length). Ignored once a graph exists, for an empty
  // name or a zero dimension; an unknown name leaves no space.
  void init(const std::string& space, uint16_t dim);
  // Creates an empty graph on the chosen space.
  void index(uint64_t maxElements, uint64_t M, uint64_t efConstruction, uint64_t seed);

  // Inserts rows of the index's dimension. Empty labels number the rows from the next free label;
  // threads 0 uses the index's own thread count.
  void add(const std::vector<std::vector<float>>& rows, const std::vector<uint64_t>& labels,
           uint16_t threads);
  // The k nearest stored vectors of each row. When some row finds fewer than k, every row is cut to
  // the smallest number found, so row i always starts at i times the per-row count.
  result_t query(const std::vector<std::vector<float>>& rows, uint64_t k, uint16_t threads) const;

  // Search breadth of the graph (hnswlib's ef).
  void ef(uint64_t value);
  uint64_t ef() const;
  uint64_t m() const;
  uint64_t maxElements() const;
  uint64_t countCurrent() const;
  // True while no graph has been created or loaded.
  bool empty() const { return !ready; }

  void threads(uint16_t count) { threadCount = count; }
  uint16_t threads() const { return threadCount; }
  // The label the next row added without an explicit label receives.
  uint64_t nextLabel() const { return labelNext; }
  uint64_t dimension() const { return dims; }
  const std::string& space() const { return spaceName; }
  bool normalised() const { return normalise; }

  // Forgets the graph, the space and the settings; the thread count returns to its default.
  void clear();

  // Appends the saved form to out; false (and out unchanged) without a graph or on failure.
  bool save(std::vector<char>& out) const;
  // Writes the saved form to a file through hnswlib's own writer.
  bool save(const std::string& path) const;

  // The file the saved forms loaded come from, named when the graph cannot get the memory it
  // needs: the file is no less sound for that. Empty for a graph made here.
  void origin(const std::string& path) { source = path; }

  // Builds the graph from a saved form of size bytes. Every field, count, link and label is checked
  // against the bytes present before anything is allocated; a blob that fails is refused with an
  // error and leaves the index empty. The capacity is maxElements when that is not below the stored
  // element count, else the element count (a blob never sizes the graph beyond what it holds).
  // Nothing happens while a graph exists, without a space, for null data or maxElements 0.
  bool load(const char* data, size_t size, uint64_t maxElements);
  bool load(const std::vector<char>& data, uint64_t maxElements);

  // A saved form that check() accepted, to be built by load(Saved) when the graph is first
  // needed: an opened container that is only extracted never builds its graph. owner keeps the
  // bytes alive until then.
  struct Saved {
    std::shared_ptr<const void> owner;
    const char* data = nullptr;
    size_t size = 0;
    uint64_t capacity = 0;
    std::shared_ptr<const hnsw::Layout> layout;  // null: nothing to build
    // The stored element count.
    uint64_t elements() const noexcept;
  };
  // load() in two steps. check() refuses what load() refuses, with the same reports, and builds
  // nothing (it may choose the space's data size only); load(Saved) builds what check() accepted,
  // failing only where memory runs out or a graph already exists.
  bool check(std::shared_ptr<const void> owner, const char* data, size_t size, uint64_t maxElements,
             Saved& saved) const;
  bool load(const Saved& saved);
  // Reads the file whole and loads it with the same checks.
  bool load(const std::string& path, uint64_t maxElements);

  // The stored vectors of the labels; empty when one is missing.
  std::vector<std::vector<float>> data(const std::vector<uint64_t>& labels) const;
  // Every stored label in internal-id order.
  std::vector<uint64_t> ids() const;
  void markDeleted(uint64_t label);
  void resize(uint64_t maxElements);

  // dst = src / (|src| + 1e-30) over the dimension.
  void normalize(const float* src, float* dst) const;
  // Runs fn(i, worker) for i in [start, end) on threads workers (0: half the hardware threads, or
  // the calling thread alone when there are fewer than 2). The first failure stops the workers from
  // taking new indices and is logged; pool itself never throws.
  void pool(uint64_t start, uint64_t end, uint16_t threads, const step_t& fn) const;

  // The default thread count: half the hardware threads, at least one.
  static uint16_t defaultThreads();

 private:
  struct Graph;  // hnswlib's space and graph (hnsw.cpp)

  // "%s: %s" with "HNSW" and the text, as a warning.
  void warn(const char* text) const;
  // "\"HNSW:%s\": %s" with the operation and the text, as an error.
  void fail(const char* operation, const char* text) const;
  // Logs an allocation failure of a building operation and ends the process with status 1.
  [[noreturn]] void outOfMemory(const char* operation) const;
  // One step of loading: refused without a space; running out of memory ends the process as in
  // every building operation, any other failure is reported.
  bool loadStep(const std::function<bool()>& step) const;
  // True when every row has the index's dimension; warns otherwise.
  bool rowsFit(const std::vector<std::vector<float>>& rows) const;
  // The number of workers a thread count stands for (0: the hardware rule of pool).
  static uint16_t workers(uint16_t threads);
  // Bytes of the saved form of the current graph.
  size_t savedSize() const;

  bool normalise = false;   // "cosine": vectors are scaled to unit length first
  bool ready = false;       // a graph has been created or loaded
  bool firstPoint = false;  // the first vector of the current graph has been added
  std::string spaceName;
  std::string source;  // see origin()
  uint64_t labelNext = 0;
  uint64_t dims = 0;
  uint16_t threadCount;
  // Touched only by the calling thread; add and query hand the graph to their workers and wait.
  std::unique_ptr<Graph> graph;
  [[maybe_unused]] const Framework* fmk;
  const Log* log;
};

}  // namespace brivok
