// Name search: the letter-class vectors of names, training the vector index, the stored catalog
// (nid -> parent pairs and the saved index) and the two kinds of query.

#include "engine/name_index.hpp"

#include <string.h>

#include <algorithm>
#include <cwctype>
#include <exception>
#include <new>
#include <unordered_set>

#include "engine/node.hpp"
#include "text/printable.hpp"
#include "text/utf8.hpp"

namespace brivok {

namespace vorlan_rules {

const std::map<wchar_t, uint8_t>& letterClasses() {
  static const std::map<wchar_t, uint8_t> table = [] {
    // Cyrillic and Latin letters that sound or look alike share a class; the space stands twice
    // in the list, as it always has.
    static constexpr std::pair<wchar_t, uint8_t> pairs[] = {
        {L'\u0430', 0},  {L'\u043E', 0},  {L'a', 0},       {L'o', 0},
        {L'\u0431', 1},
        {L'\u0432', 2},  {L'b', 2},
        {L'\u0433', 3},  {L'g', 3},
        {L'\u0434', 4},  {L'd', 4},
        {L'\u0435', 5},  {L'\u0451', 5},  {L'\u044D', 5},  {L'e', 5},
        {L'\u0436', 6},  {L'j', 6},
        {L'\u0437', 7},  {L'z', 7},
        {L'\u0438', 8},  {L'\u0439', 8},  {L'i', 8},
        {L'\u043A', 9},  {L'k', 9},
        {L'\u043B', 10}, {L'l', 10},
        {L'\u043C', 11}, {L'm', 11},
        {L'\u043D', 12}, {L'h', 12},      {L'n', 12},
        {L'\u043F', 13}, {L'q', 13},
        {L'\u0440', 14}, {L'p', 14},      {L'r', 14},
        {L'\u0441', 15}, {L'c', 15},      {L's', 15},
        {L'\u0442', 16}, {L't', 16},
        {L'\u0443', 17}, {L'y', 17},
        {L'\u0444', 18}, {L'f', 18},
        {L'\u0445', 19}, {L'x', 19},
        {L'\u0446', 20},
        {L'\u0447', 21}, {L'\u0448', 21}, {L'\u0449', 21}, {L'v', 21},
        {L'\u044A', 22}, {L'\u044C', 22}, {L'w', 22},
        {L'\u044B', 23},
        {L'\u044E', 24}, {L'u', 24},
        {L'\u044F', 25},
        {L'<', 26},      {L'>', 26},      {L'~', 26},      {L'-', 26},      {L'_', 26},
        {L'@', 26},      {L'%', 26},
        {L'+', 27},      {L'=', 27},      {L'*', 27},      {L':', 27},      {L'[', 27},
        {L']', 27},      {L'(', 27},      {L')', 27},      {L'{', 27},      {L'}', 27},
        {L'|', 27},      {L'^', 27},      {L'&', 27},
        {L',', 28},      {L';', 28},      {L'!', 28},      {L'.', 28},      {L'?', 28},
        {L'/', 28},      {L'\'', 28},     {L'\u00B1', 28}, {L'\u00A7', 28}, {L'#', 28},
        {L'\\', 28},     {L'"', 28},      {L'`', 28},      {L'\u2116', 28},
        {L'0', 29},      {L'1', 29},      {L'2', 29},      {L'3', 29},      {L'4', 29},
        {L'5', 29},      {L'6', 29},      {L'7', 29},      {L'8', 29},      {L'9', 29},
        {L' ', 30},      {L'\t', 30},     {L'\n', 30},     {L'\r', 30},     {L'\f', 30},
        {L'\v', 30},     {L'\u00A0', 30}, {L'\u00AD', 30}, {L' ', 30},
    };
    static_assert(std::size(pairs) == 112);
    return std::map<wchar_t, uint8_t>(std::begin(pairs), std::end(pairs));
  }();
  return table;
}

}  // namespace vorlan_rules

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

bool wellFormed(std::string_view text) noexcept { return utf8::wellFormed(text.data(), text.size()); }

// The name text of a node in lower case into text (whose room is reused), and the length of the
// bare name in it; false when a byte is not ASCII.
bool lowerAscii(std::string_view name, std::string_view extension, std::string& text, size_t& bareLength) {
  text.clear();
  const auto append = [&text](std::string_view part) {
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

// ---- names and their vectors ----

NameIndex::NameIndex(const Framework* fmk, const Log* log)
    : hnsw(fmk, log), letterTable(vorlan_rules::letterClasses()), framework(fmk), log(log) {}

NameIndex::~NameIndex() { drop(); }

std::wstring& NameIndex::truncation(std::wstring& name) const {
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

std::vector<float> NameIndex::vec(std::wstring& name) const {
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
    } else if (const auto found = letterTable.find(letter); found != letterTable.end()) {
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

// ---- training ----

void NameIndex::empty() noexcept {
  const uint16_t indexThreads = hnsw.threads();
  if (!hnsw.empty()) hnsw.clear();
  hnsw.threads(indexThreads);
  vectorCount = 0;
}

void NameIndex::drop() noexcept {
  {
    const std::lock_guard<std::mutex> hold(indexMutex);
    if (indexBuilder.joinable()) indexBuilder.join();
    dueVectors.clear();
    dueIds.clear();
    dueGraph = HNSW::Saved();
  }
  empty();
}

void NameIndex::clear() noexcept {
  drop();
  // Clearing the graph forgets its thread count too.
  const uint16_t indexThreads = hnsw.threads();
  hnsw.clear();
  hnsw.threads(indexThreads);
  changed();
  const std::lock_guard<std::mutex> hold(scanListMutex);
  scanList.reset();
}

void NameIndex::vector(const Name& name, Vectors& vectors) const {
  const std::string whole = nameText(name.name, name.extension);
  // A name that is not UTF-8 has no letters to class; queries find it by its bytes.
  if (!whole.empty() && !wellFormed(whole)) return;
  std::wstring wide = framework->convert(whole);
  if (wide.empty()) {
    log->print("Node name \"%s\" is broken", Log::flag_t::WARNING,
               printable(std::string(name.name)).c_str());
    return;
  }
  vectors.ids.push_back(name.nid);
  vectors.rows.push_back(vec(wide));
}

void NameIndex::train(Vectors&& vectors) noexcept {
  drop();
  if (vectors.ids.empty()) return;
  const std::lock_guard<std::mutex> hold(indexMutex);
  dueVectors = std::move(vectors.rows);
  dueIds = std::move(vectors.ids);
}

void NameIndex::buildDueGraph(const Source& tree) noexcept {
  const HNSW::Saved saved = std::move(dueGraph);
  dueGraph = HNSW::Saved();
  if (hnsw.load(saved)) {
    hnsw.ef(breadth);
    return;
  }
  // Only memory can fail a checked graph; the index then comes from the names, as when a
  // container's catalog is refused. (drop would take the lock this runs under.)
  empty();
  try {
    Vectors vectors;
    tree.names([&](const Name& name) { vector(name, vectors); });
    if (!vectors.ids.empty()) build(std::move(vectors.rows), std::move(vectors.ids));
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
  }
}

void NameIndex::build(std::vector<std::vector<float>>&& rows, std::vector<uint64_t>&& ids, uint16_t threads) noexcept {
  try {
    hnsw.init("l2", dimensions);
    hnsw.index(ids.size(), linksM, efConstruction, seed);
    hnsw.add(rows, ids, threads);
    hnsw.ef(breadth);
    vectorCount = hnsw.countCurrent();
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
  }
}

void NameIndex::start(uint16_t threads) noexcept {
  const std::lock_guard<std::mutex> hold(indexMutex);
  if (dueIds.empty() || indexBuilder.joinable()) return;
  struct Due {
    std::vector<std::vector<float>> vectors;
    std::vector<uint64_t> ids;
  };
  std::shared_ptr<Due> due;
  try {
    due = std::make_shared<Due>(Due{std::move(dueVectors), std::move(dueIds)});
    indexBuilder = std::thread([this, due, threads]() { build(std::move(due->vectors), std::move(due->ids), threads); });
  } catch (const std::exception&) {
    // No thread: the vectors stay due and settle inserts them on the calling thread.
    if (due && !indexBuilder.joinable()) {
      dueVectors = std::move(due->vectors);
      dueIds = std::move(due->ids);
    }
    return;
  }
  dueVectors.clear();
  dueIds.clear();
}

void NameIndex::join() const noexcept {
  const std::lock_guard<std::mutex> hold(indexMutex);
  if (indexBuilder.joinable()) indexBuilder.join();
}

void NameIndex::threads(uint16_t count) noexcept {
  join();
  hnsw.threads(count);
}

void NameIndex::settle(const Source& tree) const noexcept {
  const std::lock_guard<std::mutex> hold(indexMutex);
  if (indexBuilder.joinable()) indexBuilder.join();
  // Completing the index changes no answer a const operation gives, only when its work is done;
  // no index is ever defined const.
  NameIndex& self = const_cast<NameIndex&>(*this);
  if (dueGraph.layout) self.buildDueGraph(tree);
  if (dueIds.empty()) return;
  self.build(std::move(self.dueVectors), std::move(self.dueIds));
  self.dueVectors.clear();
  self.dueIds.clear();
}

// ---- the stored catalog ----

std::vector<char> NameIndex::catalog(const Source& tree) const {
  try {
    vorlan_format::Catalog catalog;
    tree.pairs(catalog.indexes);
    if (catalog.indexes.empty()) return {};
    settle(tree);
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

bool NameIndex::load(const std::shared_ptr<const void>& owner, const char* data, size_t size,
                     const std::function<size_t(const std::vector<vorlan_format::Index>&)>& adopt) noexcept {
  if (data == nullptr || size == 0) return false;
  changed();
  try {
    drop();
    vorlan_format::CatalogView catalog;
    // The pairs come from a container: their count is checked against the bytes present before
    // anything is sized by it, and what they say against the tree read from the node records.
    size_t nodes = 0;
    if (vorlan_format::decode(data, size, catalog) && !catalog.indexes.empty()) nodes = adopt(catalog.indexes);
    if (nodes == 0) {
      log->print("Index data is broken", Log::flag_t::ERROR);
      return false;
    }
    // Only the pairs were stored: the tree had no named node then.
    if (size == sizeof(uint64_t) + catalog.indexes.size() * vorlan_format::indexSize) return true;
    // A vector per node at most; a larger count would size the graph beyond anything stored.
    if (catalog.elements == 0 || catalog.elements > nodes || catalog.graph == nullptr) {
      log->print("Search index data is broken", Log::flag_t::ERROR);
      return false;
    }
    hnsw.init("l2", dimensions);
    // The index reports what it refuses itself.
    HNSW::Saved saved;
    if (!hnsw.check(owner, catalog.graph, catalog.graphSize, catalog.elements, saved)) {
      drop();
      return false;
    }
    if (saved.elements() > nodes) {
      drop();
      log->print("Search index data is broken", Log::flag_t::ERROR);
      return false;
    }
    {
      const std::lock_guard<std::mutex> hold(indexMutex);
      dueGraph = std::move(saved);
    }
    vectorCount = catalog.elements;
    return true;
  } catch (const std::bad_alloc&) {
    // The catalog may well be sound: the caller indexes the names anew, and says the shortage if
    // that too finds no memory.
    drop();
    return false;
  } catch (const std::exception& error) {
    drop();
    log->print("%s", Log::flag_t::ERROR, error.what());
    return false;
  }
}

// ---- queries ----

// A query in the forms the name tests compare. A name or a query that is not UTF-8 is compared
// by its bytes with ASCII letters lowered: it has no wide form to lower, and converting it is
// no error of the user's.
struct NameIndex::Query {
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

std::vector<NameIndex::hit_t> NameIndex::search(const std::string& name, uint64_t nid, bool absolute, bool exact,
                                                const Source& tree) const {
  std::vector<hit_t> hits;
  if (name.empty()) return hits;
  try {
    Query query;
    foldAscii(name, query.bytes);
    query.byteExtension = query.bytes.substr(extensionStart(query.bytes));
    if (!wellFormed(name)) {
      // Only a name that is not UTF-8 either can be such a query, and no vector stands for one.
      scanNames(query, nid, absolute, exact, tree, hits);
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
      scanNames(query, nid, absolute, exact, tree, hits);
      return hits;
    }
    // The index's nearest candidates can miss a name that is the query among many alike (names
    // of the same letters share one vector): every such name is looked for among all names, and
    // comes first whatever the index answers.
    // No vector stands for a name that is not UTF-8: it is found by holding the query's bytes.
    std::vector<hit_t> bytesHolding;
    wholeNames(query, nid, absolute, tree, hits, exact ? nullptr : &bytesHolding);
    if (exact) return hits;
    searchIndex(query, nid, absolute, tree, hits);
    hits.insert(hits.end(), bytesHolding.begin(), bytesHolding.end());
  } catch (const std::bad_alloc&) {
    // A search cut short for want of memory found nothing it can stand by: it fails, said by the
    // run as a shortage, rather than answer that no name matches.
    throw;
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
    hits.clear();
  }
  return hits;
}

void NameIndex::searchIndex(const Query& query, uint64_t nid, bool absolute, const Source& tree,
                            std::vector<hit_t>& hits) const {
  settle(tree);
  if (hnsw.empty() || vectorCount == 0) return;
  std::wstring shaped = query.lower;
  std::vector<float> vector = vec(shaped);
  if (vector.empty()) return;
  std::unordered_set<const void*> found;
  for (const hit_t& hit : hits) found.insert(hit.second);
  const HNSW::result_t candidates = hnsw.query({std::move(vector)}, candidatesFor(vectorCount), 0);
  std::multimap<unsigned, hit_t> ranked;
  std::wstring text;
  size_t bareLength = 0;
  Name candidate;
  for (size_t i = 0; i < candidates.first.size() && i < candidates.second.size(); ++i) {
    if (!(candidates.second[i] < farthest)) continue;
    if (!tree.find(candidates.first[i], candidate) || candidate.node == nullptr) continue;
    if (found.count(candidate.node) != 0) continue;
    if (!inScope(candidate.parent, nid, absolute, tree)) continue;
    if (!lowerName(candidate.name, candidate.extension, text, bareLength)) continue;
    if (!(levenshtein.tanimoto(text, query.lower, 2) > similar)) continue;
    ranked.emplace(levenshtein.damerau(query.lower, text), hit_t{candidate.parent, candidate.node});
  }
  hits.reserve(hits.size() + ranked.size());
  for (const auto& entry : ranked) hits.push_back(entry.second);
}

bool NameIndex::lowerName(std::string_view name, std::string_view extension, std::wstring& text,
                          size_t& bareLength) const {
  text.clear();
  const auto append = [&](std::string_view part) {
    // Most names are ASCII: they are lowered straight into the room, without a wide copy.
    const size_t start = text.size();
    text.resize(start + part.size());
    for (size_t i = 0; i < part.size(); ++i) {
      const auto c = static_cast<unsigned char>(part[i]);
      if (c >= 0x80) {
        text.resize(start);
        if (!wellFormed(part)) return false;
        std::wstring wide = framework->convert(std::string(part));
        if (wide.empty()) return false;
        text += framework->transform(wide, Framework::transform_t::LOWER);
        return true;
      }
      text[start + i] = static_cast<wchar_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return true;
  };
  if (name.empty() || !append(name)) return false;
  bareLength = text.size();
  if (extension.empty()) return true;
  text.push_back(L'.');
  return append(extension);
}

// The names of a tree as queries scan them. Each indexed node keeps its place in tree order;
// names that lower to ASCII lie one after another in one buffer, each followed by a NUL, so
// that a query is looked for through all of them in one pass; names that are not UTF-8 lie
// there too, as bytes; the others keep their wide lower-case text.
struct NameIndex::NameList {
  enum class kind_t : uint8_t { NARROW, WIDE, BYTES, NONE };  // NONE: an empty name
  struct Entry {
    const void* node;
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

std::shared_ptr<const NameIndex::NameList> NameIndex::nameList(const Source& tree) const {
  const std::lock_guard<std::mutex> hold(scanListMutex);
  const uint64_t generation = treeGeneration.load(std::memory_order_relaxed);
  if (scanList && scanList->generation == generation) return scanList;
  scanList.reset();
  auto list = std::make_shared<NameList>();
  list->generation = generation;
  std::string bytes;
  std::wstring wideText;
  size_t bareLength = 0;
  // Names come folder by folder: a folder's entries end where the next parent's begin.
  tree.names([&](const Name& child) {
    if (list->folders.empty() || list->folders.back().parent != child.parent) {
      list->folders.push_back({child.parent, list->entries.size(), list->entries.size()});
    }
    NameList::Entry entry{child.node, list->text.size(), 0, 0, 0, NameList::kind_t::NONE, !child.extension.empty()};
    if (lowerAscii(child.name, child.extension, bytes, bareLength)) {
      entry.kind = NameList::kind_t::NARROW;
    } else if (!child.name.empty() && !(wellFormed(child.name) && wellFormed(child.extension))) {
      entry.kind = NameList::kind_t::BYTES;
      bytes.clear();
      bareLength = foldAscii(child.name, bytes).size();
      if (entry.hasExtension) foldAscii(child.extension, bytes.append(1, '.'));
    } else if (lowerName(child.name, child.extension, wideText, bareLength)) {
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
    list->folders.back().last = list->entries.size();
  });
  scanList = std::move(list);
  return scanList;
}

bool NameIndex::inScope(uint64_t parent, uint64_t nid, bool absolute, const Source& tree) {
  if (absolute) return parent == nid;
  return nid == 0 || parent == nid || tree.below(parent, nid);
}

void NameIndex::scanNames(const Query& query, uint64_t nid, bool absolute, bool exact, const Source& tree,
                          std::vector<hit_t>& hits) const {
  // An ASCII query is looked for in ASCII names byte by byte; so are names that are not UTF-8,
  // by any query. Other names take the wide form.
  const bool utf8Query = !query.lower.empty();
  const std::string_view bytesQuery(query.bytes);
  const std::string_view bytesExtension(query.byteExtension);
  const std::shared_ptr<const NameList> list = nameList(tree);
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
    if (inScope(folder.parent, nid, absolute, tree)) scan(folder);
  }
  hits.insert(hits.end(), others.begin(), others.end());
}

void NameIndex::wholeNames(const Query& query, uint64_t nid, bool absolute, const Source& tree,
                           std::vector<hit_t>& equal, std::vector<hit_t>* holding) const {
  const std::shared_ptr<const NameList> list = nameList(tree);
  const std::string_view text(list->text);
  for (const NameList::Folder& folder : list->folders) {
    if (!inScope(folder.parent, nid, absolute, tree)) continue;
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
