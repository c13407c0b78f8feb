#pragma once
// Helpers of the engine's scan, record and packing tests: the probe into the engine's state,
// source trees with sparse files, and a container read back through its part files and its
// metadata record alone, without the engine's own opening.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "container/exif.hpp"
#include "container/ovik.hpp"
#include "engine/tree.hpp"
#include "engine/vorlan.hpp"
#include "engine/vorlan_format.hpp"
#include "support/all.hpp"

namespace brivok {

// The state the tests arrange and look at: the one way every engine test reaches inside.
struct VorlanProbe {
  // The tree and its indexes; train rebuilds them from the tree as it stands.
  static Tree& tree(Vorlan& engine) { return engine.tree; }
  static const Tree& tree(const Vorlan& engine) { return engine.tree; }
  static void train(Vorlan& engine) { engine.train(); }
  // Name search: the index as searches see it (vectors a training left due inserted first),
  // whether a graph is there now without completing the index, and the count of vectors in it.
  static const HNSW& hnsw(Vorlan& engine) {
    engine.settleIndex();
    return engine.nameIndex.graph();
  }
  static bool graphBuilt(const Vorlan& engine) { return !engine.nameIndex.graph().empty(); }
  static uint64_t vectors(const Vorlan& engine) {
    engine.settleIndex();
    return engine.nameIndex.vectors();
  }
  static const std::map<wchar_t, uint8_t>& letters(const Vorlan& engine) { return engine.nameIndex.letters(); }
  static Vorlan::Signature& signature(Vorlan& engine) { return engine.signature; }
  static Vorlan::Addr& addr(Vorlan& engine) { return engine.addr; }
  // The metadata record, the part file, and the editable flag as editable() left it.
  static Exif& exif(Vorlan& engine) { return engine.exif; }
  static Ovik& ovik(Vorlan& engine) { return engine.ovik; }
  static bool flag(const Vorlan& engine) { return engine.editableFlag; }
  static std::set<uint64_t>& written(Vorlan& engine) { return engine.writtenNids; }
  static std::map<uint64_t, std::vector<char>>& links(Vorlan& engine) { return engine.linkRecords; }
  static const std::string& root(const Vorlan& engine) { return engine.sourceRoot; }
  static const std::string& base(const Vorlan& engine) { return engine.sourceBase; }
  static std::unordered_set<std::string>& black(Vorlan& engine) { return engine.blackSet; }
  static std::unordered_set<std::string>& white(Vorlan& engine) { return engine.whiteSet; }
  static const std::unordered_set<std::string>& black(const Vorlan& engine) { return engine.blackSet; }
  static const std::unordered_set<std::string>& white(const Vorlan& engine) { return engine.whiteSet; }
  static uint64_t lastNid(const Vorlan& engine) { return engine.lastNid.load(); }
  // The last nid issued, as opening sets it after the nids it read.
  static void issued(Vorlan& engine, uint64_t nid) { engine.lastNid.store(nid); }
  static bool stopped(const Vorlan& engine) { return engine.stop.load(); }
  // The byte count and when its estimate started; restart begins a new count.
  static uint64_t done(const Vorlan& engine) { return engine.doneBytes.load(); }
  static uint64_t etaStart(const Vorlan& engine) { return engine.etaStart.load(); }
  static void restart(Vorlan& engine) { engine.restartCount(); }
  static void temp(Vorlan& engine, const std::string& path) { engine.tempPaths.insert(path); }
  static uint64_t emplaceTree(Vorlan& engine, Exif& record) { return engine.emplaceTree(record); }
  static std::vector<char> packedRecord(Vorlan& engine, bool segmented) { return engine.packedRecord(segmented); }
  // Frames below the 1 MiB the setting accepts and a small thread split (the dumps following
  // it), so that small trees are cut, split over threads, dumped and segmented the way large
  // ones are.
  static void frame(Vorlan& engine, uint64_t bytes) { engine.frameBytes = bytes; }
  static void split(Vorlan& engine, uint64_t bytes) {
    engine.splitBytes = bytes;
    engine.dumpBytes = bytes;
  }
  // Only the split over threads, the dumps as they are.
  static void splitOnly(Vorlan& engine, uint64_t bytes) { engine.splitBytes = bytes; }
  // Only the bytes a worker stages between its dumps.
  static void dumps(Vorlan& engine, uint64_t bytes) { engine.dumpBytes = bytes; }
  // Extraction goes over workers above this many bytes.
  static void threadsFrom(Vorlan& engine, uint64_t bytes) { engine.threadBytes = bytes; }
  // The diagnostic walk as it was, node by node: the diagnostic walk test's reference.
  static uint8_t nodeByNode(Vorlan& engine);
};

namespace testing {

// A file of size bytes that takes no room: a hole, with marker bytes written at the given
// offsets (each marker is its offset's low byte plus one, never 0).
inline void sparseFile(const std::string& path, uint64_t size, const std::vector<uint64_t>& marks = {}) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  bool good = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const uint64_t at : marks) {
    const char mark = static_cast<char>((at & 0xFF) + 1);
    good = good && ::pwrite(fd, &mark, 1, static_cast<off_t>(at)) == 1;
  }
  ::close(fd);
  if (!good) throw std::runtime_error("cannot size " + path);
}

// A node nid of this type and name under parent, as training leaves it (in the tree and its
// indexes) or, without indexed, as a walk or an opening leaves it before training; its other
// fields are the caller's to fill.
inline Vorlan::Node& graft(Vorlan& engine, uint64_t parent, uint64_t nid, Vorlan::party_t type,
                           const std::string& name, const std::string& ext = "", bool indexed = true) {
  Tree& tree = VorlanProbe::tree(engine);
  Vorlan::Node fresh;
  fresh.nid = nid;
  fresh.type = type;
  fresh.name = name;
  fresh.extension = ext;
  if (!indexed) return tree.place(parent, std::move(fresh));
  Vorlan::Node* node = tree.add(parent, std::move(fresh));
  if (node == nullptr) throw std::logic_error("node " + std::to_string(nid) + " is in the tree already");
  return *node;
}

// Every nid the tree holds, with the parent whose child map holds it.
inline std::map<uint64_t, uint64_t> placed(const Vorlan& engine) {
  std::map<uint64_t, uint64_t> out;
  for (const auto& [parent, children] : VorlanProbe::tree(engine).folders()) {
    for (const auto& [nid, child] : children) out.emplace(nid, parent);
  }
  return out;
}

// The children of parent in stored order; none when it holds no child map.
inline const Tree::Children& childrenOf(const Vorlan& engine, uint64_t parent) {
  static const Tree::Children none;
  const Tree::Children* children = VorlanProbe::tree(engine).children(parent);
  return children == nullptr ? none : *children;
}

// The node nid wherever the tree holds it, indexed or not, or null.
inline const Vorlan::Node* held(const Vorlan& engine, uint64_t nid) {
  for (const auto& [parent, children] : VorlanProbe::tree(engine).folders()) {
    const auto child = children.find(nid);
    if (child != children.end()) return &child->second;
  }
  return nullptr;
}

// The first node of the tree with this name and extension, or null.
inline const Vorlan::Node* findNode(Vorlan& engine, const std::string& name, const std::string& ext = "") {
  for (const auto& [parent, children] : VorlanProbe::tree(engine).folders()) {
    for (const auto& [nid, node] : children) {
      if (node.name == name && node.extension == ext && node.num == 0) return &node;
    }
  }
  return nullptr;
}

// The nid of the node at a container path ("/docs/a.txt"; a file by its first piece), or 0.
inline uint64_t nidAt(Vorlan& engine, const std::string& path) {
  for (const auto& [nid, node] : VorlanProbe::tree(engine).index()) {
    if (node != nullptr && (node->type != Vorlan::party_t::FILE || node->num == 0) && engine.path(nid, true) == path) {
      return nid;
    }
  }
  return 0;
}

// The parent of a nid in the tree, or ~0 when it is not there.
inline uint64_t parentOf(Vorlan& engine, uint64_t nid) {
  for (const auto& [parent, children] : VorlanProbe::tree(engine).folders()) {
    if (children.count(nid) != 0) return parent;
  }
  return ~0ULL;
}

// One node as a container's record lists it.
struct StoredNode {
  uint64_t parent = 0;
  Vorlan::Head head;
  std::string name;
  std::string extension;
};

// The metadata record of a main container file, read through Ovik and Exif alone.
class StoredRecord {
 public:
  StoredRecord(KeptLog& kept, const std::string& mainFile, const std::string& password = "",
               Hash::cipher_t cipher = Hash::cipher_t::NONE)
      : record(&kept.fmk, &kept.log) {
    Ovik main(mainFile, &kept.fmk, &kept.log);
    main.crypto(password, "", cipher);
    record.crypto(password, "", cipher);
    complete = record.parse(main.inject(), main.encrypt());
    const uint64_t count = record.get<uint64_t>(std::string(vorlan_format::key::count));
    for (uint64_t i = 0; i < count && i < 1000000; ++i) {
      std::vector<char> bytes;
      Vorlan::Index index;
      if (!record.get(vorlan_format::indexKey(i), bytes) || !vorlan_format::decode(bytes, index)) {
        gaps.push_back(i);
        continue;
      }
      StoredNode node;
      node.parent = index.parent;
      record.get(vorlan_format::headKey(index.parent, index.nid), bytes);
      vorlan_format::decode(bytes, node.head);
      node.name = record.get<std::string>(vorlan_format::nameKey(index.parent, index.nid));
      node.extension = record.get<std::string>(vorlan_format::extensionKey(index.parent, index.nid));
      nodes[index.nid] = node;
    }
  }

  const StoredNode* byName(const std::string& name, const std::string& ext = "", uint32_t num = 0) const {
    for (const auto& [nid, node] : nodes) {
      if (node.name == name && node.extension == ext && node.head.num == num) return &node;
    }
    return nullptr;
  }

  Exif record;
  bool complete = false;
  std::map<uint64_t, StoredNode> nodes;  // nid -> node
  std::vector<uint64_t> gaps;            // index positions without a record
};

// The bytes a part file holds for nid; empty when it holds none.
inline std::vector<char> storedItem(KeptLog& kept, const std::string& partFile, uint64_t nid,
                                    const std::string& password = "",
                                    Hash::cipher_t cipher = Hash::cipher_t::NONE) {
  Ovik part(partFile, &kept.fmk, &kept.log);
  part.crypto(password, "", cipher);
  return part.get<std::vector<char>>(nid);
}

// The whole content of a file a container stores (its pieces joined), from the files the pieces'
// heads name: the main file, or part <n> beside it.
inline std::string storedFile(KeptLog& kept, const StoredRecord& stored, const std::string& directory,
                              const std::string& name, uint64_t fid, const std::string& password = "",
                              Hash::cipher_t cipher = Hash::cipher_t::NONE) {
  std::map<uint32_t, const StoredNode*> pieces;
  for (const auto& [nid, node] : stored.nodes) {
    if (node.head.fid == fid) pieces[node.head.num] = &node;
  }
  std::string content;
  for (const auto& [num, node] : pieces) {
    const std::string file = node->head.source == Vorlan::source_t::PART
                                 ? directory + "/" + name + "_" + std::to_string(node->head.part) + ".pvn"
                                 : directory + "/" + name + ".avn";
    const std::vector<char> bytes = storedItem(kept, file, node->head.nid, password, cipher);
    if (bytes.size() != node->head.length) return "<piece " + std::to_string(num) + " missing>";
    content.append(bytes.begin(), bytes.end());
  }
  return content;
}

}  // namespace testing
}  // namespace brivok
