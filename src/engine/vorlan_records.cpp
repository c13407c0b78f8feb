// The records of one node in the container's metadata record: written in the order a reader
// follows them (index, head, name, extension) and removed the same way.

#include "engine/vorlan.hpp"

namespace brivok {

bool Vorlan::emplaceMetadata(Exif& record, uint64_t parent, const Node* node, uint64_t i) const {
  if (node == nullptr) return false;
  // Only what a worker finished (or an edit put back) is recorded, and only once.
  if (writtenNids.erase(node->nid) == 0) return false;
  const std::vector<char> index = vorlan_format::encode(Index{node->nid, parent});
  bool stored = record.set(vorlan_format::indexKey(i), index.data(), index.size());
  if (stored) {
    const std::vector<char> head = vorlan_format::encode(static_cast<const Head&>(*node));
    stored = record.set(vorlan_format::headKey(parent, node->nid), head.data(), head.size());
  }
  if (stored) stored = record.set(vorlan_format::nameKey(parent, node->nid), node->name);
  if (stored && (node->type == party_t::FILE || node->type == party_t::LINK) && !node->extension.empty()) {
    stored = record.set(vorlan_format::extensionKey(parent, node->nid), node->extension);
  }
  return stored;
}

bool Vorlan::eraseMetadata(Exif& record, uint64_t i) const {
  const std::string key = vorlan_format::indexKey(i);
  std::vector<char> bytes;
  Index index;
  if (!record.get(key, bytes) || !vorlan_format::decode(bytes, index) || index.nid == 0) return false;
  if (!record.del(key)) return false;
  if (!record.del(vorlan_format::nameKey(index.parent, index.nid))) return false;
  if (!record.del(vorlan_format::headKey(index.parent, index.nid))) return false;
  record.del(vorlan_format::extensionKey(index.parent, index.nid));
  return true;
}

uint64_t Vorlan::emplaceTree(Exif& record) const {
  uint64_t i = 0;
  for (const auto& [parent, children] : tree) {
    for (const auto& [nid, child] : children) emplaceMetadata(record, parent, &child, i++);
  }
  return i;
}

}  // namespace brivok
