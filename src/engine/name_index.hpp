#pragma once
// Name search over a tree the index does not own: the letter-class vectors of names, the vector
// index trained over them (built on a thread of its own beside a packing, or from a stored
// catalog when a query first needs it), the catalog it is stored as, and the two kinds of query.
//
// The tree stays its owner's: every operation that reads it is handed a `Source`, a view the
// owner implements, and the nodes come back in hits as the owner's own pointers. Whoever changes
// the nodes of the tree or their names calls changed(), and train() or load() after that before
// the next query that needs vectors.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/hnsw.hpp"
#include "engine/vorlan_format.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"
#include "text/levenshtein.hpp"

namespace brivok {

namespace vorlan_rules {

// The class of a letter in name vectors: the 112-pair list, a space twice, so 111 letters.
const std::map<wchar_t, uint8_t>& letterClasses();

}  // namespace vorlan_rules

class NameIndex {
 public:
  // One named node: a folder, or a file or link that is not a later piece of a split file. node is
  // the owner's and is only handed back; the texts must outlive the call that hands them.
  struct Name {
    uint64_t parent = 0;
    uint64_t nid = 0;
    const void* node = nullptr;
    std::string_view name;       // without the extension
    std::string_view extension;  // without the dot; empty for folders
  };
  // The tree as the index reads it.
  class Source {
   public:
    // Every named node, folder by folder in the order of their parents' nids, each folder's names
    // in nid order.
    virtual void names(const std::function<void(const Name&)>& visit) const = 0;
    // The named node of nid into out; false when nid names none.
    virtual bool find(uint64_t nid, Name& out) const = 0;
    // Whether folder parent lies anywhere below folder (never for parent 0).
    virtual bool below(uint64_t parent, uint64_t folder) const = 0;
    // The nid -> parent pair of every node in ascending nid order, as the catalog stores them.
    virtual void pairs(std::vector<vorlan_format::Index>& out) const = 0;

   protected:
    ~Source() = default;
  };
  // A hit: the parent's nid and the node found, as the Source named it.
  using hit_t = std::pair<uint64_t, const void*>;
  // The vectors of the names train takes, with the nid of each.
  struct Vectors {
    std::vector<uint64_t> ids;
    std::vector<std::vector<float>> rows;
  };

  NameIndex(const Framework* fmk, const Log* log);
  // Waits for the building thread.
  ~NameIndex();
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;

  // ---- names and their vectors ----

  // Both normalise the caller's string in place.
  std::wstring& truncation(std::wstring& name) const;
  std::vector<float> vec(std::wstring& name) const;
  // The letter classes of name vectors.
  const std::map<wchar_t, uint8_t>& letters() const noexcept { return letterTable; }

  // ---- training ----

  // The id and vector of a name into vectors, when it has letters to class; a name that does not
  // convert is reported and left out.
  void vector(const Name& name, Vectors& vectors) const;
  // Discards the index and the vectors not yet inserted, then keeps these to be inserted when the
  // index is first needed (or beside a packing, from start).
  void train(Vectors&& vectors) noexcept;
  // Discards the index, keeping its thread count.
  void drop() noexcept;
  // drop, and forgets the index's space and settings too (the thread count stays); the name list
  // is made again.
  void clear() noexcept;
  // Every change of the tree's nodes or of their names calls this: the name list short queries
  // scan is then made again (its node pointers may be gone).
  void changed() noexcept { treeGeneration.fetch_add(1, std::memory_order_relaxed); }

  // Inserting the vectors train left due, most of its time, goes on on a thread of its own on
  // threads workers (0: the index's own count). Nothing when none are due or one runs already.
  void start(uint16_t threads) noexcept;
  // Completes the index: joins the building thread, or inserts what is due on the calling one.
  // Everything that reads the graph or its count settles first.
  void settle(const Source& tree) const noexcept;
  // Waits for the building thread only.
  void join() const noexcept;
  // The index's thread count; setting it waits for the building thread first, so that vectors
  // still due are inserted with the new count.
  uint16_t threads() const noexcept { return hnsw.threads(); }
  void threads(uint16_t count) noexcept;

  // ---- the stored catalog ----

  // The tree's pairs and the saved graph; empty when the tree has no pair, or on failure.
  std::vector<char> catalog(const Source& tree) const;
  // Reads a catalog from bytes that owner keeps alive: the graph in it is only built when first
  // needed. Its pairs go to adopt, which takes them as the tree's, checks that they name exactly
  // the nodes of the tree under the parents that hold them and returns how many nodes they name,
  // or 0 (leaving the tree's pairs empty) when they do not fit. False when the catalog is refused
  // (reported) or could not be read for want of memory (not reported), and the caller then
  // trains; everything in it is checked here.
  bool load(const std::shared_ptr<const void>& owner, const char* data, size_t size,
            const std::function<size_t(const std::vector<vorlan_format::Index>&)>& adopt) noexcept;
  // The container file catalogs are loaded from (see HNSW::origin).
  void origin(const std::string& path) { hnsw.origin(path); }

  // ---- queries ----

  // The named nodes that answer the query asked in folder nid: directly in it when absolute,
  // anywhere beneath it otherwise (0: the whole tree). Every name that is the query (under the
  // search's case rule) comes first, then the others. A name or query that is not UTF-8 is
  // matched by its bytes. Short of memory, it throws std::bad_alloc rather than answer in part.
  std::vector<hit_t> search(const std::string& query, uint64_t nid, bool absolute, bool exact,
                            const Source& tree) const;

  // What the index holds now, without settling: the graph and its vector count.
  const HNSW& graph() const noexcept { return hnsw; }
  uint64_t vectors() const noexcept { return vectorCount; }

 private:
  struct Query;
  struct NameList;

  // Inserts the vectors into a fresh graph on threads workers (0: the index's own count) and
  // records the count.
  void build(std::vector<std::vector<float>>&& rows, std::vector<uint64_t>&& ids, uint16_t threads = 0) noexcept;
  // Builds the checked graph of a catalog; where that fails, the tree's names are inserted as
  // training would have. Called by settle with indexMutex held.
  void buildDueGraph(const Source& tree) noexcept;
  // Empties the graph keeping the thread count.
  void empty() noexcept;
  // Whether a name under parent answers a query asked in folder nid.
  static bool inScope(uint64_t parent, uint64_t nid, bool absolute, const Source& tree);
  // The hits of a long query from the vector index, nearest name first, after the hits already
  // found (which it does not repeat).
  void searchIndex(const Query& query, uint64_t nid, bool absolute, const Source& tree,
                   std::vector<hit_t>& hits) const;
  // Every name that is the query (a long one) into equal, looked for among all names: the
  // index's nearest candidates may leave out a name that is there (names of the same letters
  // share one vector); with holding, also the names that are not UTF-8 and hold its bytes.
  void wholeNames(const Query& query, uint64_t nid, bool absolute, const Source& tree, std::vector<hit_t>& equal,
                  std::vector<hit_t>* holding) const;
  // The hits of a short query (or of one that is not UTF-8), every name of the folders looked at:
  // the names that are the query first, then the others, each in tree order.
  void scanNames(const Query& query, uint64_t nid, bool absolute, bool exact, const Source& tree,
                 std::vector<hit_t>& hits) const;
  // The name text in lower case, into text (whose room is reused), and the length of the bare
  // name in it; false for a name that does not convert.
  bool lowerName(std::string_view name, std::string_view extension, std::wstring& text, size_t& bareLength) const;
  // The names of the tree in tree order, lowered, as short queries scan them; made on the first
  // short query after a change of the tree and kept until the next.
  std::shared_ptr<const NameList> nameList(const Source& tree) const;

  uint64_t vectorCount = 0;  // with hnsw: only after settle, while indexBuilder may run
  HNSW hnsw;
  mutable std::mutex indexMutex;     // indexBuilder and the vectors still due
  mutable std::thread indexBuilder;  // building hnsw during a packing; joined by settle
  std::vector<std::vector<float>> dueVectors;  // trained, not yet in hnsw
  std::vector<uint64_t> dueIds;
  HNSW::Saved dueGraph;  // indexMutex: a catalog's checked graph, not built yet
  std::atomic<uint64_t> treeGeneration{0};           // changes of the tree so far
  mutable std::mutex scanListMutex;                  // scanList
  mutable std::shared_ptr<const NameList> scanList;  // made at some treeGeneration
  std::map<wchar_t, uint8_t> letterTable;
  Levenshtein levenshtein;

  const Framework* framework;
  const Log* log;
};

}  // namespace brivok
