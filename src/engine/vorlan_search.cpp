// Name search: the letter-class vectors of names, training the vector index over the tree, the
// stored catalog (nid -> parent pairs and the saved index) and the two kinds of query.

#include <string.h>

#include <algorithm>
#include <cwctype>
#include <exception>
#include <map>
#include <memory>
#include <string_view>
#include <thread>

#include "engine/vorlan.hpp"
#include "text/utf8.hpp"

namespace brivok {

namespace {

constexpr uint16_t dimensions = 31;  // one per letter class
constexpr uint64_t linksM = 16;
constexpr uint64_t efConstruction = 200;
constexpr uint64_t seed = 100;
constexpr uint64_t breadth = 10;  // ef of queries
constexpr size_t longestShortQuery = 10;
constexpr float farthest = 50;  // squared Euclidean distance a candidate must stay below
constexpr double similar = 0.2;  // the letter-pair Tanimoto a candidate must exceed
constexpr uint64_t mostCandidates = 1000;
constexpr size_t keptWhole = 35;  // longer names keep their two ends
constexpr size_t keptEnd = 17;

// The candidates asked of the index for n vectors: the power of ten below n, 1000 at most, and
// n itself when that power is 1.
uint64_t candidatesFor(uint64_t count) noexcept {
  uint64_t k = 1;
  while (k < mostCandidates && k * 10 <= count) k *= 10;
  return k < 2 ? count : k;
}

// The name test of a short query on a lower-cased name text; the query and the extension it names
// ("*.txt", ".txt", "txt": txt) in lower case too. ASCII names asked by ASCII queries are tested
// in the scan itself, on the narrow text.
bool nameMatches(const std::wstring& query, const std::wstring& extension, const std::wstring& text,
                 size_t bareLength, bool hasExtension, bool exact) noexcept {
  if (!exact) {
    // Containing the query covers being it, and having it as the bare name.
    if (text.find(query) != std::wstring::npos) return true;
  } else if (text == query) {
    return true;
  }
  return hasExtension && text.size() - bareLength - 1 == extension.size() &&
         text.compare(bareLength + 1, extension.size(), extension) == 0;
}

bool wellFormed(const std::string& text) noexcept { return utf8::wellFormed(text.data(), text.size()); }

// The name text of a node in lower case into text (whose room is reused), and the length of the
// bare name in it; false when a byte is not ASCII.
bool lowerAscii(const std::string& name, const std::string& extension, std::string& text, size_t& bareLength) {
  text.clear();
  const auto append = [&text](const std::string& part) {
    for (const char c : part) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
      text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return true;
  };
  if (name.empty() || !append(name)) return false;
  bareLength = text.size();
  if (extension.empty()) return true;
  text.push_back('.');
  return append(extension);
}

}  // namespace

// ---- name vectors ----

std::wstring& Vorlan::truncation(std::wstring& name) const {
  if (name.empty()) return name;
  framework->transform(name, Framework::transform_t::LOWER);
  std::erase(name, L' ');
  if (name.size() > keptWhole) name = name.substr(0, keptEnd) + name.substr(name.size() - keptEnd);
  return name;
}

namespace {

// The letter classes as a table by code point: a map look-up per letter of every name was a good
// part of training. Every letter of the classes lies below U+2117; noClass marks the rest.
constexpr uint8_t noClass = 0xFF;
constexpr wchar_t tableEnd = 0x2117;

const std::vector<uint8_t>& classTable() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> out(static_cast<size_t>(tableEnd), noClass);
    for (const auto& [letter, type] : vorlan_rules::letterClasses()) {
      if (letter >= 0 && letter < tableEnd) out[static_cast<size_t>(letter)] = type;
    }
    return out;
  }();
  return table;
}

}  // namespace

std::vector<float> Vorlan::vec(std::wstring& name) const {
  if (name.empty()) return {};
  std::vector<float> vector(dimensions, 0.0F);
  truncation(name);
  const std::vector<uint8_t>& classes = classTable();
  for (size_t i = 0; i < name.size(); ++i) {
    wchar_t letter = name[i];
    if (letter >= L'A' && letter <= L'Z') {
      letter = static_cast<wchar_t>(letter - L'A' + L'a');
    } else if (letter >= 0x80) {
      letter = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(letter)));
    }
    uint8_t type = noClass;
    if (letter >= 0 && letter < tableEnd) {
      type = classes[static_cast<size_t>(letter)];
    } else if (const auto found = letters.find(letter); found != letters.end()) {
      type = found->second;
    }
    if (type >= dimensions) continue;
    // A letter's first place weighs more than its repeats; later places weigh a little more.
    float& value = vector[type];
    const float place = static_cast<float>(i + 1) * 0.01F;
    value = value > 0 ? value + 0.5F + place : 1.0F + place;
  }
  return vector;
}

bool Vorlan::indexed(const Node& node) noexcept { return node.type == party_t::FOLDER || node.num == 0; }

std::string Vorlan::nameText(const Node& node) const { return brivok::nameText(node); }

void Vorlan::dropIndex() noexcept {
  {
    const std::lock_guard<std::mutex> hold(indexMutex);
    if (indexBuilder.joinable()) indexBuilder.join();
    dueVectors.clear();
    dueIds.clear();
    dueGraph = HNSW::Saved();
  }
  const uint16_t indexThreads = hnsw.threads();
  if (!hnsw.empty()) hnsw.clear();
  hnsw.threads(indexThreads);
  vectorCount = 0;
}

// ---- training ----

void Vorlan::train() noexcept {
  treeChanged();
  if (tree.empty()) return;
  try {
    dropIndex();
    std::vector<uint64_t> ids;
    std::vector<std::vector<float>> vectors;
    // Paths of moved and renamed nodes do not outlive the tree they were made from: the rebuild
    // drops them.
    tree.rebuild([&](uint64_t nid, const Node& child) { nameVector(nid, child, ids, vectors); });
    for (const auto& entry : tree.index()) path(entry.first, false);
    if (ids.empty()) return;
    const std::lock_guard<std::mutex> hold(indexMutex);
    dueVectors = std::move(vectors);
    dueIds = std::move(ids);
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
  }
}

void Vorlan::nameVector(uint64_t nid, const Node& node, std::vector<uint64_t>& ids,
                        std::vector<std::vector<float>>& vectors) const {
  if (!indexed(node)) return;
  const std::string text = nameText(node);
  // A name that is not UTF-8 has no letters to class; queries find it by its bytes.
  if (!text.empty() && !wellFormed(text)) return;
  std::wstring wide = framework->convert(text);
  if (wide.empty()) {
    log->print("Node name \"%s\" is broken", Log::flag_t::WARNING, node.name.c_str());
    return;
  }
  ids.push_back(nid);
  vectors.push_back(vec(wide));
}

void Vorlan::buildDueGraph() noexcept {
  const HNSW::Saved saved = std::move(dueGraph);
  dueGraph = HNSW::Saved();
  if (hnsw.load(saved)) {
    hnsw.ef(breadth);
    return;
  }
  // Only memory can fail a checked graph; the index then comes from the names, as when a
  // container's catalog is refused. (dropIndex would take the lock this runs under.)
  const uint16_t indexThreads = hnsw.threads();
  if (!hnsw.empty()) hnsw.clear();
  hnsw.threads(indexThreads);
  vectorCount = 0;
  try {
    std::vector<uint64_t> ids;
    std::vector<std::vector<float>> vectors;
    for (const auto& [parent, children] : tree.folders()) {
      for (const auto& [nid, child] : children) nameVector(nid, child, ids, vectors);
    }
    if (!ids.empty()) buildIndex(std::move(vectors), std::move(ids));
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
  }
}

void Vorlan::buildIndex(std::vector<std::vector<float>>&& vectors, std::vector<uint64_t>&& ids,
                        uint16_t threads) noexcept {
  try {
    hnsw.init("l2", dimensions);
    hnsw.index(ids.size(), linksM, efConstruction, seed);
    hnsw.add(vectors, ids, threads);
    hnsw.ef(breadth);
    vectorCount = hnsw.countCurrent();
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
  }
}

void Vorlan::startIndex(uint16_t threads) noexcept {
  const std::lock_guard<std::mutex> hold(indexMutex);
  if (dueIds.empty() || indexBuilder.joinable()) return;
  struct Due {
    std::vector<std::vector<float>> vectors;
    std::vector<uint64_t> ids;
  };
  std::shared_ptr<Due> due;
  try {
    due = std::make_shared<Due>(Due{std::move(dueVectors), std::move(dueIds)});
    indexBuilder =
        std::thread([this, due, threads]() { buildIndex(std::move(due->vectors), std::move(due->ids), threads); });
  } catch (const std::exception&) {
    // No thread: the vectors stay due and settleIndex inserts them on the calling thread.
    if (due && !indexBuilder.joinable()) {
      dueVectors = std::move(due->vectors);
      dueIds = std::move(due->ids);
    }
    return;
  }
  dueVectors.clear();
  dueIds.clear();
}

void Vorlan::joinIndex() const noexcept {
  const std::lock_guard<std::mutex> hold(indexMutex);
  if (indexBuilder.joinable()) indexBuilder.join();
}

void Vorlan::settleIndex() const noexcept {
  const std::lock_guard<std::mutex> hold(indexMutex);
  if (indexBuilder.joinable()) indexBuilder.join();
  // Completing the index changes no answer a const operation gives, only when its work is done;
  // no engine is ever defined const.
  Vorlan& self = const_cast<Vorlan&>(*this);
  if (dueGraph.layout) self.buildDueGraph();
  if (dueIds.empty()) return;
  self.buildIndex(std::move(self.dueVectors), std::move(self.dueIds));
  self.dueVectors.clear();
  self.dueIds.clear();
}

// ---- the stored catalog ----

std::vector<char> Vorlan::index() const {
  if (tree.parents().empty()) return {};
  settleIndex();
  try {
    Catalog catalog;
    catalog.indexes.reserve(tree.parents().size());
    for (const auto& [nid, parent] : tree.parents()) catalog.indexes.push_back({nid, parent});
    std::vector<char> graph;
    if (!hnsw.empty() && hnsw.countCurrent() != 0 && hnsw.save(graph) && !graph.empty()) {
      catalog.elements = hnsw.countCurrent();
      catalog.graph = std::move(graph);
    }
    return vorlan_format::encode(catalog);
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
    return {};
  }
}

bool Vorlan::index(const std::vector<char>& bytes) noexcept {
  if (bytes.empty()) return false;
  try {
    auto owned = std::make_shared<const std::vector<char>>(bytes);
    return index(Exif::Shared{owned, owned->data(), owned->size()});
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
    return false;
  }
}

bool Vorlan::index(const Exif::Shared& bytes) noexcept {
  if (bytes.data == nullptr || bytes.size == 0) return false;
  treeChanged();
  try {
    dropIndex();
    tree.dropIndexes();
    vorlan_format::CatalogView catalog;
    // The pairs come from a container: their count is checked against the bytes present before
    // anything is sized by it, and what they say against the tree read from the node records.
    bool sound = vorlan_format::decode(bytes.data, bytes.size, catalog) && !catalog.indexes.empty();
    // Stored in ascending nid order; they must describe the nodes of the tree, each under the
    // parent that holds it, so that the ancestor walks over them end at the root.
    if (sound) sound = tree.adopt(catalog.indexes);
    if (!sound) {
      tree.dropIndexes();
      log->print("Index data is broken", Log::flag_t::ERROR);
      return false;
    }
    // Only the pairs were stored: the tree had no indexed name then.
    if (bytes.size == sizeof(uint64_t) + catalog.indexes.size() * vorlan_format::indexSize)
      return true;
    // A vector per node at most; a larger count would size the graph beyond anything stored.
    if (catalog.elements == 0 || catalog.elements > tree.parents().size() || catalog.graph == nullptr) {
      log->print("Search index data is broken", Log::flag_t::ERROR);
      return false;
    }
    hnsw.init("l2", dimensions);
    // The index reports what it refuses itself.
    HNSW::Saved saved;
    if (!hnsw.check(bytes.owner, catalog.graph, catalog.graphSize, catalog.elements, saved)) {
      dropIndex();
      return false;
    }
    if (saved.elements() > tree.parents().size()) {
      dropIndex();
      log->print("Search index data is broken", Log::flag_t::ERROR);
      return false;
    }
    {
      const std::lock_guard<std::mutex> hold(indexMutex);
      dueGraph = std::move(saved);
    }
    vectorCount = catalog.elements;
    return true;
  } catch (const std::exception& error) {
    dropIndex();
    log->print("%s", Log::flag_t::ERROR, error.what());
    return false;
  }
}

// ---- queries ----

// A query in the forms the name tests compare. A name or a query that is not UTF-8 is compared
// by its bytes with ASCII letters lowered: it has no wide form to lower, and converting it is
// no error of the user's.
struct Vorlan::Query {
  std::wstring lower;            // lowered wide text; empty for a query that is not UTF-8
  std::wstring extension;        // the extension it names ("*.txt", ".txt", "txt": txt), lowered
  std::string bytes;             // the query's bytes, ASCII letters lowered
  std::string byteExtension;     // the extension it names, as bytes
  bool ascii = false;            // every character below U+0080: bytes is the lowered text
};

namespace {

std::string& foldAscii(std::string_view text, std::string& out) {
  for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return out;
}

// Where the extension a query names begins: after "*.", after a leading '*' or '.', or at 0.
template <typename Text>
size_t extensionStart(const Text& query) {
  if (query.size() > 2 && query[0] == '*' && query[1] == '.') return 2;
  if (!query.empty() && (query[0] == '*' || query[0] == '.')) return 1;
  return 0;
}

}  // namespace

std::vector<Vorlan::hit_t> Vorlan::search(const std::string& name, uint64_t nid, bool absolute, bool exact) const {
  std::vector<hit_t> hits;
  if (name.empty() || tree.empty()) return hits;
  try {
    Query query;
    foldAscii(name, query.bytes);
    query.byteExtension = query.bytes.substr(extensionStart(query.bytes));
    if (!wellFormed(name)) {
      // Only a name that is not UTF-8 either can be such a query, and no vector stands for one.
      scanNames(query, nid, absolute, exact, hits);
      return hits;
    }
    query.lower = framework->convert(name);
    if (query.lower.empty()) return hits;
    const size_t length = query.lower.size();
    // Both sides are lowered once, so each name test is a plain comparison.
    framework->transform(query.lower, Framework::transform_t::LOWER);
    query.extension = query.lower.substr(extensionStart(query.lower));
    query.ascii = std::all_of(query.lower.begin(), query.lower.end(), [](wchar_t c) { return c < 0x80; });
    if (length <= longestShortQuery) {
      scanNames(query, nid, absolute, exact, hits);
      return hits;
    }
    // The index's nearest candidates can miss a name that is the query among many alike (names
    // of the same letters share one vector): every such name is looked for among all names, and
    // comes first whatever the index answers.
    // No vector stands for a name that is not UTF-8: it is found by holding the query's bytes.
    std::vector<hit_t> bytesHolding;
    wholeNames(query, nid, absolute, hits, exact ? nullptr : &bytesHolding);
    if (exact) return hits;
    searchIndex(query, nid, absolute, hits);
    hits.insert(hits.end(), bytesHolding.begin(), bytesHolding.end());
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
    hits.clear();
  }
  return hits;
}

void Vorlan::searchIndex(const Query& query, uint64_t nid, bool absolute, std::vector<hit_t>& hits) const {
  settleIndex();
  if (hnsw.empty() || vectorCount == 0) return;
  std::wstring shaped = query.lower;
  std::vector<float> vector = vec(shaped);
  if (vector.empty()) return;
  std::unordered_set<const Node*> found;
  for (const hit_t& hit : hits) found.insert(hit.second);
  const HNSW::result_t candidates = hnsw.query({std::move(vector)}, candidatesFor(vectorCount), 0);
  std::multimap<unsigned, hit_t> ranked;
  std::wstring text;
  size_t bareLength = 0;
  for (size_t i = 0; i < candidates.first.size() && i < candidates.second.size(); ++i) {
    if (!(candidates.second[i] < farthest)) continue;
    const auto [parent, candidate] = node(candidates.first[i]);
    if (candidate == nullptr || !indexed(*candidate) || found.count(candidate) != 0) continue;
    if (!inScope(parent, nid, absolute)) continue;
    if (!lowerName(*candidate, text, bareLength)) continue;
    if (!(levenshtein.tanimoto(text, query.lower, 2) > similar)) continue;
    ranked.emplace(levenshtein.damerau(query.lower, text), hit_t{parent, candidate});
  }
  hits.reserve(hits.size() + ranked.size());
  for (const auto& entry : ranked) hits.push_back(entry.second);
}

bool Vorlan::lowerName(const Node& node, std::wstring& text, size_t& bareLength) const {
  text.clear();
  const auto append = [&](const std::string& part) {
    // Most names are ASCII: they are lowered straight into the room, without a wide copy.
    const size_t start = text.size();
    text.resize(start + part.size());
    for (size_t i = 0; i < part.size(); ++i) {
      const auto c = static_cast<unsigned char>(part[i]);
      if (c >= 0x80) {
        text.resize(start);
        if (!wellFormed(part)) return false;
        std::wstring wide = framework->convert(part);
        if (wide.empty()) return false;
        text += framework->transform(wide, Framework::transform_t::LOWER);
        return true;
      }
      text[start + i] = static_cast<wchar_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return true;
  };
  if (node.name.empty() || !append(node.name)) return false;
  bareLength = text.size();
  if (node.extension.empty()) return true;
  text.push_back(L'.');
  return append(node.extension);
}

// The names of a tree as queries scan them. Each indexed node keeps its place in tree order;
// names that lower to ASCII lie one after another in one buffer, each followed by a NUL, so
// that a query is looked for through all of them in one pass; names that are not UTF-8 lie
// there too, as bytes; the others keep their wide lower-case text.
struct Vorlan::NameList {
  enum class kind_t : uint8_t { NARROW, WIDE, BYTES, NONE };  // NONE: an empty name
  struct Entry {
    const Node* node;
    size_t offset;      // into text, where a NARROW or BYTES name lies and any other would
    size_t length;      // in text: 0 but for a NARROW or BYTES name
    size_t bareLength;  // the name before its extension's dot
    size_t wideIndex;   // into wide, for a WIDE name
    kind_t kind;
    bool hasExtension;  // kept here: the scan then reads no node
  };
  // The entries of one folder: [first, last).
  struct Folder {
    uint64_t parent;
    size_t first;
    size_t last;
  };
  uint64_t generation = 0;
  std::string text;
  std::vector<std::wstring> wide;
  std::vector<Entry> entries;
  std::vector<Folder> folders;
};

std::shared_ptr<const Vorlan::NameList> Vorlan::nameList() const {
  const std::lock_guard<std::mutex> hold(scanListMutex);
  const uint64_t generation = treeGeneration.load(std::memory_order_relaxed);
  if (scanList && scanList->generation == generation) return scanList;
  scanList.reset();
  auto list = std::make_shared<NameList>();
  list->generation = generation;
  std::string bytes;
  std::wstring wideText;
  size_t bareLength = 0;
  for (const auto& [parent, children] : tree.folders()) {
    const size_t first = list->entries.size();
    for (const auto& [childNid, child] : children) {
      if (!indexed(child)) continue;
      NameList::Entry entry{&child, list->text.size(), 0, 0, 0, NameList::kind_t::NONE, !child.extension.empty()};
      if (lowerAscii(child.name, child.extension, bytes, bareLength)) {
        entry.kind = NameList::kind_t::NARROW;
      } else if (!child.name.empty() && !(wellFormed(child.name) && wellFormed(child.extension))) {
        entry.kind = NameList::kind_t::BYTES;
        bytes.clear();
        bareLength = foldAscii(child.name, bytes).size();
        if (entry.hasExtension) foldAscii(child.extension, bytes.append(1, '.'));
      } else if (lowerName(child, wideText, bareLength)) {
        entry.kind = NameList::kind_t::WIDE;
        entry.wideIndex = list->wide.size();
        entry.bareLength = bareLength;
        list->wide.push_back(wideText);
      }
      if (entry.kind == NameList::kind_t::NARROW || entry.kind == NameList::kind_t::BYTES) {
        entry.length = bytes.size();
        entry.bareLength = bareLength;
        list->text.append(bytes).push_back('\0');
      }
      list->entries.push_back(entry);
    }
    if (list->entries.size() > first) list->folders.push_back({parent, first, list->entries.size()});
  }
  scanList = std::move(list);
  return scanList;
}

bool Vorlan::inScope(uint64_t parent, uint64_t nid, bool absolute) const {
  if (absolute) return parent == nid;
  return nid == 0 || parent == nid || isInFolder(parent, nid);
}

void Vorlan::scanNames(const Query& query, uint64_t nid, bool absolute, bool exact, std::vector<hit_t>& hits) const {
  // An ASCII query is looked for in ASCII names byte by byte; so are names that are not UTF-8,
  // by any query. Other names take the wide form.
  const bool utf8Query = !query.lower.empty();
  const std::string_view bytesQuery(query.bytes);
  const std::string_view bytesExtension(query.byteExtension);
  const std::shared_ptr<const NameList> list = nameList();
  const std::string_view text(list->text);
  const NameList::Entry* const entries = list->entries.data();
  std::wstring widened;
  // The names that are the query come first, the others after them, each in tree order.
  std::vector<hit_t> others;

  // Through the buffer in one search each: an ASCII query holds no byte that a name beyond
  // ASCII could hold, so the pass finds both kinds of byte names alike.
  const bool pass = query.ascii && !exact;
  // The first entry at or after from, below end, whose bytes hold the query, or end: one search
  // through the buffer, each find checked to lie within one name.
  const auto nextHolding = [&](size_t from, size_t end) {
    size_t at = entries[from].offset;
    const size_t stop = end == list->entries.size() ? text.size() : entries[end].offset;
    while (at < stop) {
      const void* hit = ::memmem(text.data() + at, stop - at, bytesQuery.data(), bytesQuery.size());
      if (hit == nullptr) return end;
      const auto found = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
      while (from + 1 < end && entries[from + 1].offset <= found) ++from;
      const NameList::Entry& entry = entries[from];
      if (entry.kind != NameList::kind_t::WIDE && found + bytesQuery.size() <= entry.offset + entry.length) {
        return from;
      }
      at = found + 1;
    }
    return end;
  };
  // The tests on a name's bytes past the pass: being the query, holding it (when the pass did
  // not look), having its extension.
  const auto bytesMatch = [&](std::string_view name, const NameList::Entry& entry) {
    if (name == bytesQuery) return true;
    if (!exact && !pass && name.find(bytesQuery) != std::string_view::npos) return true;
    return entry.hasExtension && name.size() - entry.bareLength - 1 == bytesExtension.size() &&
           name.compare(entry.bareLength + 1, bytesExtension.size(), bytesExtension) == 0;
  };
  const auto scan = [&](const NameList::Folder& folder) {
    size_t holding = pass ? nextHolding(folder.first, folder.last) : folder.last;
    for (size_t i = folder.first; i < folder.last; ++i) {
      const NameList::Entry& entry = entries[i];
      const std::string_view name = text.substr(entry.offset, entry.length);
      bool match = false;
      bool itself = false;
      if (i == holding) {
        match = true;
        itself = name == bytesQuery;
        if (i + 1 < folder.last) holding = nextHolding(i + 1, folder.last);
      } else if (entry.kind == NameList::kind_t::BYTES || (entry.kind == NameList::kind_t::NARROW && query.ascii)) {
        match = bytesMatch(name, entry);
        itself = match && name == bytesQuery;
      } else if (entry.kind == NameList::kind_t::NARROW && utf8Query) {
        widened.assign(name.begin(), name.end());
        match = nameMatches(query.lower, query.extension, widened, entry.bareLength, entry.hasExtension, exact);
      } else if (entry.kind == NameList::kind_t::WIDE && utf8Query) {
        const std::wstring& wide = list->wide[entry.wideIndex];
        match = nameMatches(query.lower, query.extension, wide, entry.bareLength, entry.hasExtension, exact);
        itself = match && wide == query.lower;
      }
      if (match) (itself ? hits : others).emplace_back(folder.parent, entry.node);
    }
  };
  for (const NameList::Folder& folder : list->folders) {
    if (inScope(folder.parent, nid, absolute)) scan(folder);
  }
  hits.insert(hits.end(), others.begin(), others.end());
}

void Vorlan::wholeNames(const Query& query, uint64_t nid, bool absolute, std::vector<hit_t>& equal,
                        std::vector<hit_t>* holding) const {
  const std::shared_ptr<const NameList> list = nameList();
  const std::string_view text(list->text);
  for (const NameList::Folder& folder : list->folders) {
    if (!inScope(folder.parent, nid, absolute)) continue;
    for (size_t i = folder.first; i < folder.last; ++i) {
      const NameList::Entry& entry = list->entries[i];
      // A name that lowers to ASCII can only be an ASCII query; one that is not UTF-8 is no
      // UTF-8 query, but may hold one.
      if (entry.kind == NameList::kind_t::NARROW) {
        if (query.ascii && text.substr(entry.offset, entry.length) == query.bytes) {
          equal.emplace_back(folder.parent, entry.node);
        }
      } else if (entry.kind == NameList::kind_t::WIDE) {
        if (list->wide[entry.wideIndex] == query.lower) equal.emplace_back(folder.parent, entry.node);
      } else if (entry.kind == NameList::kind_t::BYTES && holding != nullptr &&
                 text.substr(entry.offset, entry.length).find(query.bytes) != std::string_view::npos) {
        holding->emplace_back(folder.parent, entry.node);
      }
    }
  }
}

}  // namespace brivok
