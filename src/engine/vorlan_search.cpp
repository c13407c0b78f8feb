// Name search over the engine's tree: the name index (name_index.hpp) reads the tree through
// Named; training and a stored catalog also rebuild the tree's own look-ups.

#include <exception>
#include <memory>
#include <new>

#include "engine/vorlan.hpp"

namespace brivok {

// The tree as the name index reads it.
struct Vorlan::Named final : NameIndex::Source {
  explicit Named(const Vorlan& engine) noexcept : engine(engine) {}

  static NameIndex::Name name(uint64_t parent, uint64_t nid, const Node& node) noexcept {
    return {parent, nid, &node, node.name, node.extension};
  }
  void names(const std::function<void(const NameIndex::Name&)>& visit) const override {
    for (const auto& [parent, children] : engine.tree.folders()) {
      for (const auto& [nid, child] : children) {
        if (indexed(child)) visit(name(parent, nid, child));
      }
    }
  }
  bool find(uint64_t nid, NameIndex::Name& out) const override {
    const auto [parent, node] = engine.node(nid);
    if (node == nullptr || !indexed(*node)) return false;
    out = name(parent, nid, *node);
    return true;
  }
  bool below(uint64_t parent, uint64_t folder) const override { return engine.isInFolder(parent, folder); }
  void pairs(std::vector<Index>& out) const override {
    out.reserve(engine.tree.parents().size());
    for (const auto& [nid, parent] : engine.tree.parents()) out.push_back({nid, parent});
  }

  const Vorlan& engine;
};

bool Vorlan::indexed(const Node& node) noexcept { return node.type == party_t::FOLDER || node.num == 0; }

std::wstring& Vorlan::truncation(std::wstring& name) const { return nameIndex.truncation(name); }

std::vector<float> Vorlan::vec(std::wstring& name) const { return nameIndex.vec(name); }

void Vorlan::settleIndex() const noexcept { nameIndex.settle(Named(*this)); }

void Vorlan::train() noexcept {
  try {
    indexNames();
  } catch (const std::bad_alloc&) {
    shortOfMemory();
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
  }
}

void Vorlan::indexNames() {
  treeChanged();
  if (tree.empty()) return;
  nameIndex.drop();
  NameIndex::Vectors vectors;
  // Paths of moved and renamed nodes do not outlive the tree they were made from: the rebuild
  // drops them.
  tree.rebuild([&](uint64_t parent, uint64_t nid, const Node& child) {
    if (indexed(child)) nameIndex.vector(Named::name(parent, nid, child), vectors);
  });
  for (const auto& entry : tree.index()) path(entry.first, false);
  nameIndex.train(std::move(vectors));
}

std::vector<char> Vorlan::index() const {
  if (tree.parents().empty()) return {};
  return nameIndex.catalog(Named(*this));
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
  tree.dropIndexes();
  return nameIndex.load(bytes.owner, bytes.data, bytes.size, [this](const std::vector<Index>& pairs) -> size_t {
    // They must describe the nodes of the tree, each under the parent that holds it, so that the
    // ancestor walks over them end at the root.
    return tree.adopt(pairs) ? tree.parents().size() : 0;
  });
}

std::vector<Vorlan::hit_t> Vorlan::search(const std::string& name, uint64_t nid, bool absolute, bool exact) const {
  std::vector<hit_t> hits;
  if (name.empty() || tree.empty()) return hits;
  const std::vector<NameIndex::hit_t> found = nameIndex.search(name, nid, absolute, exact, Named(*this));
  hits.reserve(found.size());
  for (const auto& [parent, node] : found) hits.emplace_back(parent, static_cast<const Node*>(node));
  return hits;
}

}  // namespace brivok
