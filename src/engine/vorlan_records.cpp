// The records of one node in the container's metadata record: written in the order a reader
// follows them (index, head, name, extension) and removed the same way.

#include "engine/vorlan.hpp"

namespace brivok {

namespace key = vorlan_format::key;

namespace {

// A node's head as a queue that finishes it writes it, read without the fields the queue sets.
vorlan_format::Head finishedHead(const vorlan_format::Head& node, uint32_t part, vorlan_format::source_t source) {
  // Each field is copied from a default Head, so a field not named here keeps its default. Part
  // and source come from the finish rather than from the node.
  vorlan_format::Head head;
  head.nid = node.nid;
  head.fid = node.fid;
  head.size = node.size;
  head.offset = node.offset;
  head.date = node.date;
  head.length = node.length;
  head.num = node.num;
  head.count = node.count;
  head.mode = node.mode;
  head.type = node.type;
  head.part = part;
  head.source = source;
  return head;
}

}  // namespace

bool Vorlan::emplaceMetadata(Exif& record, uint64_t parent, const Node* node, uint64_t i) const {
  if (node == nullptr) return false;
  // Only what a worker finished (or an edit put back) is recorded, and only once.
  if (writtenNids.erase(node->nid) == 0) return false;
  // The node's own Head is written as it stands; the finishing path passes a rebuilt head instead.
  return emplaceRecords(record, parent, node, i, static_cast<const Head&>(*node));
}

// Each set runs only if the one before it succeeded, so a failure leaves the earlier records in
// place and skips the later ones. The index is keyed by position and names parent and nid, which
// is how eraseMetadata finds the other three keys.
bool Vorlan::emplaceRecords(Exif& record, uint64_t parent, const Node* node, uint64_t i, const Head& head) const {
  const std::vector<char> index = vorlan_format::encode(Index{node->nid, parent});
  bool stored = record.set(vorlan_format::indexKey(i), index.data(), index.size());
  if (stored) {
    const std::vector<char> bytes = vorlan_format::encode(head);
    stored = record.set(vorlan_format::headKey(parent, node->nid), bytes.data(), bytes.size());
  }
  if (stored) stored = record.set(vorlan_format::nameKey(parent, node->nid), node->name);
  // Folders, and files or links without an extension, get no extension record.
  if (stored && (node->type == party_t::FILE || node->type == party_t::LINK) && !node->extension.empty()) {
    stored = record.set(vorlan_format::extensionKey(parent, node->nid), node->extension);
  }
  return stored;
}

bool Vorlan::eraseMetadata(Exif& record, uint64_t i) const {
  const std::string key = vorlan_format::indexKey(i);
  std::vector<char> bytes;
  Index index;
  // The index is read first because only it gives the parent and nid that the other keys need. A
  // nid of 0 counts as no entry.
  if (!record.get(key, bytes) || !vorlan_format::decode(bytes, index) || index.nid == 0) return false;
  if (!record.del(key)) return false;
  if (!record.del(vorlan_format::nameKey(index.parent, index.nid))) return false;
  if (!record.del(vorlan_format::headKey(index.parent, index.nid))) return false;
  // The result is ignored because many nodes never had an extension record to delete.
  record.del(vorlan_format::extensionKey(index.parent, index.nid));
  return true;
}

uint64_t Vorlan::emplaceTree(Exif& record, const Finish* finish) const {
  // The position advances once per child in either branch, so the returned count is the number of
  // children in the tree.
  uint64_t i = 0;
  for (const auto& [parent, children] : tree.folders()) {
    for (const auto& [nid, child] : children) {
      if (finish != nullptr) {
        emplaceRecords(record, parent, &child, i++, finishedHead(child, finish->part, finish->source));
      } else {
        emplaceMetadata(record, parent, &child, i++);
      }
    }
  }
  return i;
}

bool Vorlan::finishedAs(const Finish& finish) const {
  uint64_t nodes = 0;
  for (const auto& [parent, children] : tree.folders()) {
    for (const auto& [nid, child] : children) {
      // Every child must be written and match the finish's part and source. Example: three
      // children, all matching, with four written nids fails the size check below.
      if (writtenNids.count(nid) == 0 || child.part != finish.part || child.source != finish.source) return false;
      ++nodes;
    }
  }
  return nodes == writtenNids.size();
}

std::vector<char> Vorlan::packedRecord(bool segmented, const Finish* finish) const {
  Exif record(framework, log);
  record.seal(sealing);
  // The header keys are chained with &&, so the first failed set skips the rest. Copypass is
  // stored only when a digest exists.
  bool stored = record.set<uint8_t>(std::string(key::os), static_cast<uint8_t>(os.family())) &&
                record.set<bool>(std::string(key::editable), editableFlag) &&
                (copyDigest.empty() || record.set(std::string(key::copypass), copyDigest)) &&
                record.set<uint64_t>(std::string(key::idw), lastNid.load()) &&
                record.set<bool>(std::string(key::segmentation), segmented);
  const uint64_t count = emplaceTree(record, finish);
  stored = stored && record.set<uint64_t>(std::string(key::count), count);
  const std::vector<char> catalog = index();
  if (stored && !catalog.empty()) stored = record.set(std::string(key::hnsw), catalog.data(), catalog.size());
  // Any failed set yields an empty vector instead of a partial record.
  return stored ? static_cast<std::vector<char>>(record) : std::vector<char>();
}

}  // namespace brivok
