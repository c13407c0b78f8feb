#pragma once
// The node tree of one container and the indexes over it.
//
// Invariants: the root has nid 0 and no node of its own; every node lives in exactly one child
// map, under its parent and its own nid; nids are unique. A node keeps its address while it is in
// the tree (moved between folders too), so pointers into it, in `index()`, in search hits and in
// work queues, stay valid until the node is removed or the tree cleared. `parents()` and `index()`
// describe the same nodes as the child maps once the tree is indexed: `add`, `remove`, `forget`,
// `move` and `rename` keep them so; `place` stores a node only (a walk or an opening places many,
// then indexes once with `rebuild` or `adopt`).
//
// The child maps may come from a container, so no walk here recurses over them and every upward
// walk is bounded by the number of parents: a loop in stored data ends a walk, not the process.
//
// Threads: the const operations may run on many threads at once, except `path` with full false,
// which fills the path cache; only one thread at a time (the one that changes the tree) asks for
// such paths. Packing and extraction workers ask for full paths, which never touch the cache.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/node.hpp"
#include "engine/vorlan_format.hpp"

namespace brivok {

class Tree {
 public:
  using Children = std::map<uint64_t, Node>;     // nid -> node, in stored order
  using Folders = std::map<uint64_t, Children>;  // parent nid -> its children; owns the nodes

  // ---- reading ----

  // No child map at all (a tree of no node may still hold empty child maps).
  bool empty() const noexcept { return tree.empty(); }
  // Every child map in stored order: the order the records are written in.
  const Folders& folders() const noexcept { return tree; }
  // The child map of parent, or null when it holds none.
  const Children* children(uint64_t parent) const noexcept;
  // nid -> node, for every indexed node.
  const std::map<uint64_t, const Node*>& index() const noexcept { return nodeIndex; }
  // nid -> parent nid, for every indexed node.
  const std::map<uint64_t, uint64_t>& parents() const noexcept { return parentMap; }
  // The indexed node nid, or null.
  const Node* find(uint64_t nid) const noexcept;
  // The parent of the indexed node nid.
  std::optional<uint64_t> parentOf(uint64_t nid) const noexcept;
  // The parent of nid and the node in that parent's child map; {0, null} when either is missing.
  std::pair<uint64_t, const Node*> locate(uint64_t nid) const noexcept;
  // Up from nid through the parents to the first ancestor (the root 0 included) that reached()
  // accepts; none when the parents lack a step or loop.
  std::optional<uint64_t> climb(uint64_t nid,
                                const std::function<bool(uint64_t ancestor)>& reached) const;
  // Whether folder is an ancestor of nid (the root is one of every node but itself).
  bool isInFolder(uint64_t nid, uint64_t folder) const;
  // Every node below nid, in depth-first pre-order with its parent's nid; folders are entered
  // once each.
  void walkBelow(
      uint64_t nid,
      const std::function<void(uint64_t parent, uint64_t nid, const Node&)>& visit) const;
  // The path of nid below the root ("/" for the root itself; empty when its parents loop). With
  // full, every name on the way; without, a node whose dislocation is empty (a root made only to
  // hold others) adds nothing, and the answer is cached (see Threads above).
  std::string path(uint64_t nid, bool full) const;
  // The paths path() has kept, nid -> path.
  const std::map<uint64_t, std::string>& cachedPaths() const noexcept { return pathCache; }
  // Whether parents() and index() name exactly the nodes of the child maps, each under the parent
  // whose map holds it.
  bool indexed() const noexcept;

  // ---- changing ----

  // A child map for parent, empty when it had none.
  void hold(uint64_t parent);
  // Stores node under parent by its nid, the indexes untouched: they follow at rebuild(). The
  // node already there when the nid is taken in that map.
  Node& place(uint64_t parent, Node&& node);
  Node& place(uint64_t parent, Children::node_type&& handle);
  // Stores node under parent and indexes it; null, nothing stored, when its nid is 0 or already
  // indexed. Its name changes through rename() only, which keeps the cached paths right.
  Node* add(uint64_t parent, Node&& node);
  // Drops one node from its parent's child map with everything below it; false when it is in none.
  bool remove(uint64_t nid);
  // Drops the nodes and everything below them, and the child maps left empty (the root's stays);
  // every nid dropped. A tree left without nodes is cleared.
  std::set<uint64_t> forget(const std::set<uint64_t>& nids);
  // Drops every node whose parent chain does not reach the root through folders, with the child
  // maps that hold them; the nids dropped, in stored order.
  std::vector<uint64_t> dropUnreachable();
  // Puts the indexed node nid into the child map of dest; false when it is in none.
  bool move(uint64_t nid, uint64_t dest);
  // Gives the indexed node nid a new name and extension; false when it is not indexed.
  bool rename(uint64_t nid, const std::string& name, const std::string& extension);
  // Empties the child maps and the indexes.
  void clear() noexcept;
  // The indexes made anew from the child maps (a repeated nid: the first in stored order stands);
  // each is called with every node indexed, in stored order.
  void rebuild(const std::function<void(uint64_t parent, uint64_t nid, const Node& node)>& each = nullptr);
  // The parents taken from a container's catalog (in ascending nid order), the node index from the
  // child maps; false, with both indexes emptied, when they do not describe the same nodes.
  bool adopt(const std::vector<vorlan_format::Index>& pairs);
  // Empties the indexes and the path cache, keeping the nodes.
  void dropIndexes() noexcept;

 private:
  Folders tree;
  std::map<uint64_t, uint64_t> parentMap;
  std::map<uint64_t, const Node*> nodeIndex;
  // nid -> path without full; filled by path(), emptied by every change of a path.
  mutable std::map<uint64_t, std::string> pathCache;
};

}  // namespace brivok
