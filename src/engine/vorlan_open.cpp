// Opening a container: its metadata record merged into the engine's, and the node tree rebuilt
// from the node records. No frame of packed data is read.
//
// The record is outside input. Every node it describes is checked before it enters the tree:
// the tree invariants (unique nids, a root without a node, every node reachable from the root
// through folders) are what the walks of every other operation rely on to end.

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/vorlan.hpp"
#include "runtime/safe_path.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

namespace key = vorlan_format::key;
using party_t = Vorlan::party_t;

// A name that can stand as one entry of a directory: extraction joins it to a path.
bool entryNameIsSound(const std::string& name, const std::string& extension) {
  const auto clean = [](const std::string& text) {
    return text.find('/') == std::string::npos && text.find('\0') == std::string::npos;
  };
  if (!clean(name) || !clean(extension)) return false;
  if (!extension.empty()) return true;
  return name != "." && name != "..";
}

}  // namespace

bool Vorlan::vorlan(const std::string& file) {
  if (file.empty()) return false;
  std::string real = fs.realPath(file, true);
  if (real.empty()) return false;
  // A name that resolves to nothing on disk comes back as given: a relative one is taken from the
  // working directory, so a missing container is reported as missing, not as a foreign file.
  if (real.front() != '/') real = fs.realPath(real, false);
  const auto [name, extension] = fs.components(real, true, false);
  if (!framework->compare(extension, "avn")) {
    log->print("File \"%s\" is not a binary container", Log::flag_t::ERROR,
               printable(file).c_str());
    return false;
  }

  // Nodes of an earlier opening or walk, which a failed opening must leave as they were.
  const bool fresh = tree.empty();
  try {
    restartCount();
    addr.clear();
    // The part file is read anew: an earlier opening must not answer for this file.
    ovik.clear();
    ovik = real;
    nameIndex.origin(real);
    // Opened before the main file is read, and kept: the main file read is the one in it.
    containerAt = posix::Descriptor(
        ::open(safe_path::folderAndName(real).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (containerAt) ovik.folder(containerAt.get());
    addTemp(ovik);
    containerName = name;
    containerExtension = extension;

    const std::vector<char>& form = ovik.inject();
    const Ovik::state_t state = ovik.state();
    if (state == Ovik::state_t::CREATED) {
      log->print("Container file \"%s\" is not found", Log::flag_t::ERROR, printable(real).c_str());
    }
    // A file that is there but could not be read as a container, or a record that could not be
    // read whole (no password, a wrong one, damage), leaves a tree that is not the container's:
    // editing must not write it back.
    const bool opened = state != Ovik::state_t::CLOSED;
    int shortage = 0;
    const bool parsed = exif.parse(form, opened && ovik.encrypt(), &shortage);
    metadataComplete = metadataComplete && opened && parsed;
    if (shortage != 0) throw std::bad_alloc();

    uint64_t largest = std::max(lastNid.load(), exif.get<uint64_t>(key::idw));
    lastNid.store(largest);
    const uint64_t count = exif.get<uint64_t>(key::count);
    const bool segmented = exif.get<bool>(key::segmentation);
    if (count == 0 || count == std::numeric_limits<uint64_t>::max()) return true;

    // Every index position that names a node has a record of its own, so a count beyond the
    // record's entries is damage, and walking it would only spin.
    uint64_t positions = count;
    const uint64_t entries = exif.size();
    if (positions > entries) {
      log->print("Container counts %llu nodes but its record holds %llu entries", Log::flag_t::WARNING,
                 static_cast<unsigned long long>(count), static_cast<unsigned long long>(entries));
      positions = entries;
    }

    std::vector<std::pair<uint64_t, uint64_t>> added;
    loadNodes(positions, segmented, real, name, largest, added);
    dropUnreachable();
    for (const auto& [parent, nid] : added) {
      const Tree::Children* children = tree.children(parent);
      if (children == nullptr) continue;
      const auto child = children->find(nid);
      if (child != children->end()) signature.push(child->second.name, child->second.extension, parent);
    }
    // New nids continue after every nid the container has used, also those of records left
    // out: their data may still be stored under them.
    lastNid.store(std::max(lastNid.load(), largest));

    whiteSet.clear();
    blackSet.clear();

    // A catalog that is refused, or does not describe this tree, leaves the tree to be indexed
    // anew. Read where it lies in the record: the graph in it is only built if a search needs it.
    const Exif::Shared catalog = exif.share(exif.idw(key::hnsw));
    // Short of memory for the index, the opening fails as a record it could not read does.
    if (catalog.data == nullptr || !index(catalog)) indexNames();
  } catch (const std::bad_alloc&) {
    // A record that could not be decoded, or a tree that could not be built, for want of memory
    // may well be sound: said as a read that ran short is, never as damage.
    metadataComplete = false;
    metadataShortage = ENOMEM;
    ovik.outOfMemory(real);
    // The nodes read before memory ran out are whichever came first: no reader may take them for
    // the container's tree.
    if (fresh) {
      signature.clear();
      tree.clear();
      nameIndex.clear();
      addr.clear();
    }
  } catch (const std::exception& failure) {
    metadataComplete = false;
    log->print("%s", Log::flag_t::ERROR, printable(failure.what()).c_str());
  }
  return true;
}

// The node records of index positions [0, count) as they were read, before any of them is
// checked: loadNodes reports on them position by position.
struct Vorlan::NodeRecords {
  enum class found_t : uint8_t { ABSENT, DAMAGED, READ };
  std::vector<Index> indexes;
  std::vector<found_t> indexFound;
  // Each head is read straight into the map node that, should its checks pass, is moved into the
  // tree: a large container's nodes are then made once, and no copy of them is held aside. They
  // are made in position order and reached through their iterators: no look-up in the map.
  std::map<uint64_t, Node> staged;  // position -> node
  std::vector<std::map<uint64_t, Node>::iterator> nodes;
  std::vector<bool> headRead;
};

void Vorlan::readNodeRecords(const Exif& record, size_t count, NodeRecords& records) const {
  using found_t = NodeRecords::found_t;
  // The records are read where they lie in the metadata record, in three rounds over every
  // position (index, head, then the texts), each looked up in key order.
  std::vector<uint64_t> keys;
  std::vector<size_t> at;  // the position of each key of a round
  const auto round = [&](auto&& read) {
    record.viewEach(keys,
                    [&](size_t k, const char* data, size_t size) { read(at[k], data, size); });
    keys.clear();
    at.clear();
  };
  const auto want = [&](size_t i, const std::string& key) {
    keys.push_back(record.idw(key));
    at.push_back(i);
  };

  std::vector<Index>& indexes = records.indexes;
  std::vector<found_t>& indexFound = records.indexFound;
  indexes.resize(count);
  indexFound.assign(count, found_t::ABSENT);
  keys.reserve(count);
  at.reserve(count);
  for (size_t i = 0; i < count; ++i) want(i, vorlan_format::indexKey(i));
  round([&](size_t i, const char* data, size_t size) {
    indexFound[i] = vorlan_format::decode(data, size, indexes[i]) ? found_t::READ : found_t::DAMAGED;
  });

  std::map<uint64_t, Node>& staged = records.staged;
  std::vector<std::map<uint64_t, Node>::iterator>& nodes = records.nodes;
  std::vector<bool>& headRead = records.headRead;
  nodes.assign(count, staged.end());
  headRead.assign(count, false);
  for (size_t i = 0; i < count; ++i) {
    if (indexFound[i] != found_t::READ || indexes[i].nid == 0) continue;
    nodes[i] = staged.emplace_hint(staged.end(), i, Node{});
    want(i, vorlan_format::headKey(indexes[i].parent, indexes[i].nid));
  }
  round([&](size_t i, const char* data, size_t size) {
    headRead[i] = vorlan_format::decode(data, size, static_cast<Head&>(nodes[i]->second));
  });

  // Texts only for heads the checks of loadNodes can pass on; a taken nid is known only in order.
  const auto headSound = [&](size_t i) {
    if (!headRead[i]) return false;
    const Node& node = nodes[i]->second;
    return node.nid != 0 && node.nid == indexes[i].nid && node.nid != indexes[i].parent;
  };
  for (size_t i = 0; i < count; ++i) {
    if (headSound(i)) want(i, vorlan_format::nameKey(indexes[i].parent, indexes[i].nid));
  }
  round([&](size_t i, const char* data, size_t size) { nodes[i]->second.name.assign(data, size); });
  for (size_t i = 0; i < count; ++i) {
    if (headSound(i) && (nodes[i]->second.type == party_t::FILE || nodes[i]->second.type == party_t::LINK))
      want(i, vorlan_format::extensionKey(indexes[i].parent, indexes[i].nid));
  }
  round([&](size_t i, const char* data, size_t size) { nodes[i]->second.extension.assign(data, size); });
}

namespace {

// Why a record whose head was read cannot describe a node of this tree, or null when it can:
// present holds the nids the tree has already taken.
const char* refusal(const Vorlan::Index& index, const Vorlan::Node& node,
                    const std::unordered_set<uint64_t>& present) {
  if (node.nid == 0) return "its head names node 0, the root";
  if (node.nid != index.nid) return "its head names another node";
  if (node.nid == index.parent) return "it names itself as its parent";
  if (present.count(node.nid) != 0) return "its node id is already taken";
  if (!entryNameIsSound(node.name, node.extension)) return "its name cannot name a file";
  return nullptr;
}

}  // namespace

void Vorlan::loadNodes(uint64_t positions, bool segmented, const std::string& file, const std::string& name,
                       uint64_t& largest, std::vector<std::pair<uint64_t, uint64_t>>& added) {
  using found_t = NodeRecords::found_t;
  // Nids already in the tree, from an earlier opening or walk: each nid names one node.
  std::unordered_set<uint64_t> present;
  for (const auto& [parent, children] : tree.folders()) {
    for (const auto& [nid, child] : children) present.insert(nid);
  }
  // Part files lie beside the main file, named after it without its extension in any case.
  const size_t slash = file.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string(".") : file.substr(0, slash);

  // What the records say is checked and reported position by position, as each was read.
  const auto count = static_cast<size_t>(positions);
  NodeRecords records;
  readNodeRecords(exif, count, records);
  const std::vector<Index>& indexes = records.indexes;
  const std::vector<found_t>& indexFound = records.indexFound;
  std::map<uint64_t, Node>& staged = records.staged;
  const std::vector<std::map<uint64_t, Node>::iterator>& nodes = records.nodes;
  const std::vector<bool>& headRead = records.headRead;

  for (size_t i = 0; i < count; ++i) {
    if (indexFound[i] == found_t::ABSENT) continue;
    if (indexFound[i] == found_t::DAMAGED) {
      log->print("Node record at position %llu is damaged and is skipped", Log::flag_t::WARNING,
                 static_cast<unsigned long long>(i));
      continue;
    }
    const Index& index = indexes[i];
    if (index.nid == 0) continue;
    largest = std::max(largest, index.nid);

    const auto skip = [&](const char* reason) {
      log->print("Node %llu at position %llu is skipped: %s", Log::flag_t::WARNING,
                 static_cast<unsigned long long>(index.nid), static_cast<unsigned long long>(i), reason);
      percent(1, positions);
    };

    if (!headRead[i]) {
      skip("its head record is missing or damaged");
      continue;
    }
    Node& node = nodes[i]->second;
    largest = std::max(largest, node.nid);
    if (const char* reason = refusal(index, node, present)) {
      skip(reason);
      continue;
    }
    node.dislocation = segmented ? framework->format("%s/%s_%u.%s", directory.c_str(), name.c_str(), node.part, "pvn")
                                 : file;

    announce(nameText(node));
    present.insert(node.nid);
    const uint64_t nid = node.nid;
    treeChanged();
    auto moved = staged.extract(nodes[i]);
    moved.key() = nid;
    tree.place(index.parent, std::move(moved));
    added.emplace_back(index.parent, nid);
    percent(1, positions);
  }
}

std::optional<std::set<uint32_t>> Vorlan::recordedParts(const std::string& file) const {
  // A record the run cannot read (another password, damage) is no failure of the run: its part
  // files simply stay, and nothing is said.
  Log quiet(framework, "");
  quiet.level(Log::level_t::NONE);
  try {
    Ovik old(framework, &quiet);
    if (!partReader(old, file)) return std::nullopt;
    const std::vector<char>& form = old.inject();
    if (old.state() != Ovik::state_t::OPENED) return std::nullopt;
    Exif record(framework, &quiet);
    record.seal(sealing);
    if (!record.parse(form, old.encrypt())) return std::nullopt;
    std::set<uint32_t> parts;
    if (!record.get<bool>(key::segmentation)) return parts;
    const uint64_t count = std::min<uint64_t>(record.get<uint64_t>(key::count), record.size());
    NodeRecords records;
    readNodeRecords(record, static_cast<size_t>(count), records);
    for (size_t i = 0; i < records.nodes.size(); ++i) {
      if (!records.headRead[i]) continue;
      const Node& node = records.nodes[i]->second;
      if (node.source == source_t::PART && node.part != 0) parts.insert(node.part);
    }
    return parts;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void Vorlan::dropUnreachable() {
  treeChanged();
  for (const uint64_t nid : tree.dropUnreachable()) {
    log->print("Node %llu is left out: its parents do not lead to the root through folders", Log::flag_t::WARNING,
               static_cast<unsigned long long>(nid));
  }
}

}  // namespace brivok
