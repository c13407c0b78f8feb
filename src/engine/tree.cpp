#include "engine/tree.hpp"

#include <string_view>
#include <unordered_set>

namespace brivok {

namespace {

using party_t = vorlan_format::party_t;

}  // namespace

std::string nameText(std::string_view name, std::string_view extension) {
  if (extension.empty()) return std::string(name);
  name = name.substr(0, name.find('\0'));
  extension = extension.substr(0, extension.find('\0'));
  std::string text;
  text.reserve(name.size() + 1 + extension.size());
  text.append(name).append(1, '.').append(extension);
  return text;
}

// ---- reading ----

const Tree::Children* Tree::children(uint64_t parent) const noexcept {
  const auto found = tree.find(parent);
  return found == tree.end() ? nullptr : &found->second;
}

const Node* Tree::find(uint64_t nid) const noexcept {
  const auto found = nodeIndex.find(nid);
  return found == nodeIndex.end() ? nullptr : found->second;
}

std::optional<uint64_t> Tree::parentOf(uint64_t nid) const noexcept {
  const auto found = parentMap.find(nid);
  if (found == parentMap.end()) return std::nullopt;
  return found->second;
}

std::pair<uint64_t, const Node*> Tree::locate(uint64_t nid) const noexcept {
  if (nid == 0 || tree.empty() || parentMap.empty()) return {0, nullptr};
  const auto parent = parentMap.find(nid);
  if (parent == parentMap.end()) return {0, nullptr};
  const auto children = tree.find(parent->second);
  if (children == tree.end()) return {0, nullptr};
  const auto child = children->second.find(nid);
  if (child == children->second.end()) return {0, nullptr};
  return {parent->second, &child->second};
}

std::optional<uint64_t> Tree::climb(uint64_t nid,
                                    const std::function<bool(uint64_t)>& reached) const {
  uint64_t current = nid;
  // More steps than parents: the map holds a loop.
  for (size_t steps = 0; steps <= parentMap.size(); ++steps) {
    const auto parent = parentMap.find(current);
    if (parent == parentMap.end()) return std::nullopt;
    current = parent->second;
    if (reached(current)) return current;
  }
  return std::nullopt;
}

bool Tree::isInFolder(uint64_t nid, uint64_t folder) const {
  if (nid == 0) return false;
  const std::optional<uint64_t> stop =
      climb(nid, [folder](uint64_t ancestor) { return ancestor == folder || ancestor == 0; });
  return stop && *stop == folder;
}

void Tree::walkBelow(uint64_t nid,
                     const std::function<void(uint64_t, uint64_t, const Node&)>& visit) const {
  const auto first = tree.find(nid);
  if (first == tree.end()) return;
  // Depth-first pre-order with an explicit stack: a folder's subtree is visited right after the
  // folder itself, before its next sibling.
  using Iterator = Children::const_iterator;
  struct Level {
    uint64_t parent;
    Iterator next;
    Iterator end;
  };
  std::vector<Level> stack{{nid, first->second.begin(), first->second.end()}};
  std::unordered_set<uint64_t> seen{nid};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.end) {
      stack.pop_back();
      continue;
    }
    const uint64_t parent = level.parent;
    const auto& [childNid, child] = *level.next;
    ++level.next;
    visit(parent, childNid, child);
    if (child.type != party_t::FOLDER) continue;
    const auto grandchildren = tree.find(childNid);
    if (grandchildren != tree.end() && seen.insert(childNid).second) {
      stack.push_back({childNid, grandchildren->second.begin(), grandchildren->second.end()});
    }
  }
}

std::string Tree::path(uint64_t nid, bool full) const {
  if (!full) {
    const auto cached = pathCache.find(nid);
    if (cached != pathCache.end()) return cached->second;
  }
  if (nid == 0) return "/";

  // Up from nid to the root, to an ancestor the maps do not know (its path is "", and the
  // nodes below it build on that), or, with full false, to a cached ancestor.
  std::vector<std::pair<uint64_t, const Node*>> chain;
  std::string answer;
  uint64_t current = nid;
  while (true) {
    const auto node = nodeIndex.find(current);
    const auto parent = parentMap.find(current);
    if (node == nodeIndex.end() || parent == parentMap.end() || node->second == nullptr) break;
    // More steps than parents: the map holds a loop.
    if (chain.size() >= parentMap.size()) return {};
    chain.emplace_back(current, node->second);
    current = parent->second;
    if (current == 0) break;
    if (!full) {
      const auto cached = pathCache.find(current);
      if (cached != pathCache.end()) {
        answer = cached->second;
        break;
      }
    }
  }
  if (chain.empty()) return {};

  for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
    const Node& node = *step->second;
    // Without full, a node that names no place of its own (a root made only to hold others)
    // adds nothing: its path is its parent's.
    if (full || !node.dislocation.empty()) answer += "/" + nameText(node);
    if (!full && !answer.empty()) pathCache.emplace(step->first, answer);
  }
  return answer;
}

bool Tree::indexed() const noexcept {
  if (parentMap.size() != nodeIndex.size()) return false;
  size_t nodes = 0;
  for (const auto& [parent, children] : tree) nodes += children.size();
  if (nodes != nodeIndex.size()) return false;
  // Both maps are in nid order: walked side by side, each pair is looked up in the tree once.
  auto indexed = nodeIndex.begin();
  for (const auto& [nid, parent] : parentMap) {
    if (indexed->first != nid) return false;
    const auto children = tree.find(parent);
    if (children == tree.end()) return false;
    const auto child = children->second.find(nid);
    if (child == children->second.end() || &child->second != indexed->second) return false;
    ++indexed;
  }
  return true;
}

// ---- changing ----

void Tree::hold(uint64_t parent) { tree.try_emplace(parent); }

Node& Tree::place(uint64_t parent, Node&& node) {
  const uint64_t nid = node.nid;
  return tree[parent].emplace(nid, std::move(node)).first->second;
}

Node& Tree::place(uint64_t parent, Children::node_type&& handle) {
  return tree[parent].insert(std::move(handle)).position->second;
}

Node* Tree::add(uint64_t parent, Node&& node) {
  const uint64_t nid = node.nid;
  if (nid == 0 || nodeIndex.count(nid) != 0) return nullptr;
  Node& placed = place(parent, std::move(node));
  parentMap[nid] = parent;
  nodeIndex[nid] = &placed;
  return &placed;
}

bool Tree::remove(uint64_t nid) {
  const auto parent = parentMap.find(nid);
  if (parent == parentMap.end()) return false;
  const auto children = tree.find(parent->second);
  if (children == tree.end() || children->second.erase(nid) == 0) return false;
  // Whatever a folder still holds goes with it, so that no child map is left without a parent.
  std::vector<uint64_t> below{nid};
  while (!below.empty()) {
    const uint64_t folder = below.back();
    below.pop_back();
    nodeIndex.erase(folder);
    parentMap.erase(folder);
    pathCache.erase(folder);
    const auto own = tree.find(folder);
    if (own == tree.end()) continue;
    for (const auto& [childNid, child] : own->second) below.push_back(childNid);
    tree.erase(own);
  }
  return true;
}

std::set<uint64_t> Tree::forget(const std::set<uint64_t>& nids) {
  std::vector<uint64_t> gone(nids.begin(), nids.end());
  for (size_t i = 0; i < gone.size(); ++i) {
    // What lies below a folder goes with it.
    const auto below = tree.find(gone[i]);
    if (below == tree.end()) continue;
    for (const auto& [nid, child] : below->second) gone.push_back(nid);
    tree.erase(below);
  }
  std::set<uint64_t> all(gone.begin(), gone.end());
  for (auto children = tree.begin(); children != tree.end();) {
    for (auto child = children->second.begin(); child != children->second.end();) {
      child = all.count(child->first) != 0 ? children->second.erase(child) : std::next(child);
    }
    children = children->second.empty() && children->first != 0 ? tree.erase(children)
                                                                : std::next(children);
  }
  for (const uint64_t nid : all) {
    nodeIndex.erase(nid);
    parentMap.erase(nid);
    pathCache.erase(nid);
  }
  if (tree.size() == 1 && tree.begin()->second.empty()) clear();
  return all;
}

std::vector<uint64_t> Tree::dropUnreachable() {
  // Folders reachable from the root through folders; their children are the nodes that stay.
  std::unordered_set<uint64_t> reachable{0};
  std::vector<uint64_t> pending{0};
  while (!pending.empty()) {
    const auto children = tree.find(pending.back());
    pending.pop_back();
    if (children == tree.end()) continue;
    for (const auto& [nid, child] : children->second) {
      if (child.type == party_t::FOLDER && reachable.insert(nid).second) pending.push_back(nid);
    }
  }
  std::vector<uint64_t> dropped;
  for (auto children = tree.begin(); children != tree.end();) {
    if (reachable.count(children->first) != 0) {
      ++children;
      continue;
    }
    for (const auto& [nid, child] : children->second) {
      dropped.push_back(nid);
      nodeIndex.erase(nid);
      parentMap.erase(nid);
      pathCache.erase(nid);
    }
    children = tree.erase(children);
  }
  return dropped;
}

bool Tree::move(uint64_t nid, uint64_t dest) {
  const auto parent = parentMap.find(nid);
  if (parent == parentMap.end()) return false;
  const auto source = tree.find(parent->second);
  if (source == tree.end()) return false;
  // An extracted and inserted map node keeps its address: pointers into the tree stay valid.
  auto handle = source->second.extract(nid);
  if (handle.empty()) return false;
  tree[dest].insert(std::move(handle));
  parent->second = dest;
  // Every path below the node changes with it.
  pathCache.clear();
  return true;
}

bool Tree::rename(uint64_t nid, const std::string& name, const std::string& extension) {
  const auto found = nodeIndex.find(nid);
  if (found == nodeIndex.end() || found->second == nullptr) return false;
  // The index points into the child maps this tree owns.
  Node& renamed = const_cast<Node&>(*found->second);
  renamed.name = name;
  renamed.extension = extension;
  pathCache.clear();
  return true;
}

void Tree::clear() noexcept {
  dropIndexes();
  tree.clear();
}

void Tree::rebuild(const std::function<void(uint64_t, uint64_t, const Node&)>& each) {
  dropIndexes();
  for (const auto& [parent, children] : tree) {
    for (const auto& [nid, child] : children) {
      if (!parentMap.emplace(nid, parent).second) continue;  // a repeated nid: the first stands
      nodeIndex.emplace(nid, &child);
      if (each) each(parent, nid, child);
    }
  }
}

bool Tree::adopt(const std::vector<vorlan_format::Index>& pairs) {
  dropIndexes();
  // Stored in ascending nid order: each pair goes in at the end.
  for (const vorlan_format::Index& pair : pairs)
    parentMap.emplace_hint(parentMap.end(), pair.nid, pair.parent);
  for (const auto& [parent, children] : tree) {
    for (const auto& [nid, child] : children) nodeIndex.emplace(nid, &child);
  }
  if (indexed()) return true;
  dropIndexes();
  return false;
}

void Tree::dropIndexes() noexcept {
  parentMap.clear();
  nodeIndex.clear();
  pathCache.clear();
}

}  // namespace brivok
