// The node tree against a plain model of it: sequences of changes applied to both, and after
// every step the nodes, parents, children, paths, folder membership and walk order compared and
// the tree's own indexes checked.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/tree.hpp"

namespace brivok {
namespace {

using party_t = vorlan_format::party_t;

// Builds a loose node. The parent is given separately to add or place, so the node carries none of
// its own.
Node made(uint64_t nid, party_t type, const std::string& name, const std::string& ext = "") {
  Node node;
  node.nid = nid;
  node.type = type;
  node.name = name;
  node.extension = ext;
  node.dislocation = "/source";  // names a place: paths without full name it too
  return node;
}

// What the tree should hold: nid -> (parent, node), nothing else.
struct Model {
  // A flat copy of what each node should hold, without dislocation.
  struct Entry {
    uint64_t parent;
    party_t type;
    std::string name;
    std::string ext;
  };
  // Ordered by nid, so every scan below lists children in ascending nid order, which the tree's
  // answers must match.
  std::map<uint64_t, Entry> nodes;

  // Climbs from the node's parent until it meets folder or the root 0. For 3 under 2 under 1,
  // below(3, 1) checks 2, then 1, and returns true. A node is never below itself, and every node
  // is below 0.
  bool below(uint64_t nid, uint64_t folder) const {
    for (uint64_t at = nodes.at(nid).parent;; at = nodes.at(at).parent) {
      if (at == folder) return true;
      if (at == 0) return false;
    }
  }
  // Recurses to the root, joining name and extension with '.'. File 3 "x.txt" in 2 "b" in 1 "a"
  // gives "/a/b/x.txt". Dislocation plays no part, which matches the tree because made gives every
  // node one.
  std::string path(uint64_t nid) const {
    if (nid == 0) return "/";
    const Entry& entry = nodes.at(nid);
    const std::string text = entry.ext.empty() ? entry.name : entry.name + "." + entry.ext;
    return (entry.parent == 0 ? std::string() : path(entry.parent)) + "/" + text;
  }
  // A linear scan of the map, so the result comes out sorted by nid.
  std::vector<uint64_t> childrenOf(uint64_t parent) const {
    std::vector<uint64_t> out;
    for (const auto& [nid, entry] : nodes) {
      if (entry.parent == parent) out.push_back(nid);
    }
    return out;
  }
  // Depth-first pre-order, children by nid, with each node's parent.
  void walk(uint64_t parent, std::vector<std::pair<uint64_t, uint64_t>>& out) const {
    for (const uint64_t nid : childrenOf(parent)) {
      out.emplace_back(parent, nid);
      if (nodes.at(nid).type == party_t::FOLDER) walk(nid, out);
    }
  }
  // Children go first, recursively, so removing a folder drops its whole subtree from the model.
  void erase(uint64_t nid) {
    for (const uint64_t child : childrenOf(nid)) erase(child);
    nodes.erase(nid);
  }
};

enum class op_t { ADD, REMOVE, MOVE, RENAME, FORGET, CLEAR, REBUILD };

// Field order matters: the helper functions below fill it by aggregate initialization in this
// order.
struct Step {
  op_t op;
  uint64_t nid = 0;
  uint64_t other = 0;  // ADD: parent; MOVE: destination
  party_t type = party_t::FILE;
  std::string name;
  std::string ext;
  bool accepted = true;  // what the tree answers
  // Used only by FORGET: the nids handed to the tree.
  std::set<uint64_t> many = {};
};

// The parent comes first here but goes into other, the second integer of Step.
Step add(uint64_t parent, uint64_t nid, party_t type, const std::string& name, const std::string& ext = "",
         bool accepted = true) {
  return {op_t::ADD, nid, parent, type, name, ext, accepted};
}
Step remove(uint64_t nid, bool accepted = true) {
  return {op_t::REMOVE, nid, 0, party_t::FILE, "", "", accepted};
}
Step move(uint64_t nid, uint64_t dest, bool accepted = true) {
  return {op_t::MOVE, nid, dest, party_t::FILE, "", "", accepted};
}
Step rename(uint64_t nid, const std::string& name, const std::string& ext = "", bool accepted = true) {
  return {op_t::RENAME, nid, 0, party_t::FILE, name, ext, accepted};
}
Step forget(std::set<uint64_t> nids) {
  return {op_t::FORGET, 0, 0, party_t::FILE, "", "", true, std::move(nids)};
}
// accepted keeps its default true and many stays empty.
Step clear() { return {op_t::CLEAR, 0, 0, party_t::FILE, "", ""}; }
Step rebuild() { return {op_t::REBUILD, 0, 0, party_t::FILE, "", ""}; }

// Applies a step to the tree and asserts the tree's answer. The model changes only when the step
// was accepted. A failed ASSERT returns from apply before the model is touched.
void apply(const Step& step, Tree& tree, Model& model) {
  switch (step.op) {
    case op_t::ADD: {
      const Node* placed = tree.add(step.other, made(step.nid, step.type, step.name, step.ext));
      ASSERT_EQ(placed != nullptr, step.accepted);
      if (placed == nullptr) return;
      EXPECT_EQ(placed->nid, step.nid);
      model.nodes[step.nid] = {step.other, step.type, step.name, step.ext};
      return;
    }
    case op_t::REMOVE:
      ASSERT_EQ(tree.remove(step.nid), step.accepted);
      // The model drops the whole subtree, so check fails unless the tree removes everything below
      // the node too.
      if (step.accepted) model.erase(step.nid);
      return;
    case op_t::MOVE:
      ASSERT_EQ(tree.move(step.nid, step.other), step.accepted);
      // Only the parent link changes. Everything below follows because the model stores parents
      // alone.
      if (step.accepted) model.nodes.at(step.nid).parent = step.other;
      return;
    case op_t::RENAME:
      ASSERT_EQ(tree.rename(step.nid, step.name, step.ext), step.accepted);
      if (!step.accepted) return;
      model.nodes.at(step.nid).name = step.name;
      model.nodes.at(step.nid).ext = step.ext;
      return;
    // Expected drops are each listed nid the model holds, plus all that walk reaches below it.
    // Unknown nids such as 99 are skipped. Anything the tree drops beyond these shows up in check
    // as a missing node.
    case op_t::FORGET: {
      std::set<uint64_t> expected;
      for (const uint64_t nid : step.many) {
        if (model.nodes.count(nid) == 0) continue;
        std::vector<std::pair<uint64_t, uint64_t>> below;
        model.walk(nid, below);
        expected.insert(nid);
        for (const auto& [parent, child] : below) expected.insert(child);
      }
      const std::set<uint64_t> dropped = tree.forget(step.many);
      for (const uint64_t nid : expected) {
        EXPECT_EQ(dropped.count(nid), 1U) << nid;
        model.nodes.erase(nid);
      }
      return;
    }
    case op_t::CLEAR:
      tree.clear();
      model.nodes.clear();
      EXPECT_TRUE(tree.empty());
      return;
    // The model stays as it is: a rebuild must leave the contents unchanged.
    case op_t::REBUILD: tree.rebuild(); return;
  }
}

// Everything the tree answers, against the model.
void check(const Tree& tree, const Model& model) {
  // Every step must leave the indexes current, including steps the tree refused.
  EXPECT_TRUE(tree.indexed());
  std::map<uint64_t, uint64_t> held;
  // Each nid must sit in exactly one child map. held rebuilds nid to parent from those maps alone.
  for (const auto& [parent, children] : tree.folders()) {
    for (const auto& [nid, child] : children) {
      EXPECT_EQ(child.nid, nid);
      EXPECT_TRUE(held.emplace(nid, parent).second) << "nid " << nid << " held twice";
    }
  }
  std::map<uint64_t, uint64_t> expected;
  for (const auto& [nid, entry] : model.nodes) expected.emplace(nid, entry.parent);
  EXPECT_EQ(held, expected);
  // The tree's parent index must agree with both the child maps and the model.
  EXPECT_EQ(tree.parents(), expected);
  EXPECT_EQ(tree.index().size(), model.nodes.size());
  // The root 0 is no node, yet its path is "/".
  EXPECT_EQ(tree.find(0), nullptr);
  EXPECT_EQ(tree.path(0, true), "/");

  // The root counts as a folder, so children and isInFolder are checked against 0 as well.
  std::vector<uint64_t> folders{0};
  for (const auto& [nid, entry] : model.nodes) {
    if (entry.type == party_t::FOLDER) folders.push_back(nid);
  }
  for (const uint64_t parent : folders) {
    std::vector<uint64_t> children;
    // A folder with no child map counts as empty.
    if (const Tree::Children* own = tree.children(parent)) {
      for (const auto& [nid, child] : *own) children.push_back(nid);
    }
    EXPECT_EQ(children, model.childrenOf(parent)) << "children of " << parent;
  }
  for (const auto& [nid, entry] : model.nodes) {
    const Node* node = tree.find(nid);
    ASSERT_NE(node, nullptr) << nid;
    EXPECT_EQ(node->name, entry.name);
    EXPECT_EQ(node->extension, entry.ext);
    EXPECT_EQ(tree.parentOf(nid), entry.parent);
    // locate must give the same parent and the very pointer find gave.
    EXPECT_EQ(tree.locate(nid), std::make_pair(entry.parent, node));
    // Twice without full: once made, once from the cache a later step must not find stale.
    EXPECT_EQ(tree.path(nid, true), model.path(nid)) << nid;
    EXPECT_EQ(tree.path(nid, false), model.path(nid)) << nid;
    EXPECT_EQ(tree.path(nid, false), model.path(nid)) << nid;
    for (const uint64_t folder : folders) {
      EXPECT_EQ(tree.isInFolder(nid, folder), model.below(nid, folder)) << nid << " in " << folder;
    }
  }
  std::vector<std::pair<uint64_t, uint64_t>> walked;
  // The tree's walk from the root must match the model's pre-order exactly, with the same parent
  // for each node.
  tree.walkBelow(0, [&](uint64_t parent, uint64_t nid, const Node&) { walked.emplace_back(parent, nid); });
  std::vector<std::pair<uint64_t, uint64_t>> order;
  model.walk(0, order);
  EXPECT_EQ(walked, order);
}

struct Sequence {
  const char* label;
  std::vector<Step> steps;
};

const party_t FOLDER = party_t::FOLDER;
const party_t FILE = party_t::FILE;
const party_t LINK = party_t::LINK;

// In order: removes of subtrees and of nids already gone; a repeated nid and nid 0 refused; moves
// under each other and of an unknown nid; renames that drop an extension or name nothing; forget
// of a subtree plus an unknown nid; and nids 1 and 2 reused with swapped kinds after clear.
const std::vector<Sequence> sequences = {
    {"nested folders filled and emptied",
     {add(0, 1, FOLDER, "a"), add(1, 2, FOLDER, "b"), add(2, 3, FILE, "x", "txt"), add(2, 4, LINK, "l"),
      add(0, 5, FILE, "top"), remove(2), remove(3, false), add(1, 3, FILE, "x", "txt"), remove(1),
      remove(5)}},
    {"refused additions leave everything as it was",
     {add(0, 1, FOLDER, "a"), add(1, 1, FILE, "again", "", false), add(0, 0, FILE, "root", "", false),
      add(1, 2, FILE, "f"), add(0, 2, FILE, "twice", "", false)}},
    {"moves keep what lies below and refresh cached paths",
     {add(0, 1, FOLDER, "a"), add(0, 2, FOLDER, "b"), add(1, 3, FOLDER, "c"), add(3, 4, FILE, "deep", "md"),
      move(3, 2), move(4, 0), move(4, 3), move(9, 1, false), move(2, 1), move(1, 0)}},
    {"renames reach the paths of everything below",
     {add(0, 1, FOLDER, "a"), add(1, 2, FOLDER, "b"), add(2, 3, FILE, "f", "txt"), rename(1, "z"),
      rename(3, "g", ""), rename(2, "y"), rename(7, "none", "", false), move(3, 1), rename(1, "a")}},
    {"forget drops subtrees and empties to nothing",
     {add(0, 1, FOLDER, "a"), add(1, 2, FOLDER, "b"), add(2, 3, FILE, "f"), add(0, 4, FILE, "g"),
      add(1, 5, FILE, "h"), forget({2, 99}), forget({1}), forget({4})}},
    {"cleared, rebuilt and filled again",
     {add(0, 1, FOLDER, "a"), add(1, 2, FILE, "f"), rebuild(), clear(), rebuild(), add(0, 2, FOLDER, "f"),
      add(2, 1, FILE, "a", "b"), rebuild(), move(1, 0), remove(2)}},
};

// check runs after every step, so a stale cache or index shows at the step that left it stale,
// named by the traces.
TEST(TreeTest, SequencesAgreeWithTheModelAfterEveryStep) {
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.label);
    Tree tree;
    Model model;
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      apply(sequence.steps[i], tree, model);
      check(tree, model);
    }
  }
}

// The pointer add returned must still be valid after the move: find and folder 2's child map give
// that same object.
TEST(TreeTest, NodesKeepTheirAddressesWhileMoved) {
  Tree tree;
  tree.add(0, made(1, FOLDER, "a"));
  tree.add(0, made(2, FOLDER, "b"));
  const Node* file = tree.add(1, made(3, FILE, "f"));
  ASSERT_TRUE(tree.move(3, 2));
  EXPECT_EQ(tree.find(3), file);
  EXPECT_EQ(&tree.children(2)->at(3), file);
  EXPECT_TRUE(tree.indexed());
}

// place stores nodes without indexing, so find knows nothing and indexed is false until rebuild.
// Nid 2 is placed twice. The root's map comes first in stored order, so "again" under 0 stands,
// and the callback sees 2 only once.
TEST(TreeTest, PlacedNodesWaitForTheRebuildAndTheFirstOfARepeatedNidStands) {
  Tree tree;
  tree.place(0, made(1, FOLDER, "a"));
  tree.place(1, made(2, FILE, "f"));
  tree.place(0, made(2, FILE, "again"));
  EXPECT_EQ(tree.find(1), nullptr);
  EXPECT_FALSE(tree.indexed());
  std::vector<uint64_t> seen;
  tree.rebuild([&](uint64_t, uint64_t nid, const Node&) { seen.push_back(nid); });
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(tree.parentOf(2), 0U);  // the root's map comes first in stored order
  EXPECT_EQ(tree.find(2)->name, "again");
}

// Node 4 sits under a file, 5 under the missing parent 7, and 6 under 5. All three are dropped,
// reported as {4, 6, 5}. Nodes 1, 2 and 3 remain, so the index holds 3.
TEST(TreeTest, NodesThatDoNotReachTheRootThroughFoldersAreDropped) {
  Tree tree;
  tree.place(0, made(1, FOLDER, "a"));
  tree.place(0, made(2, FILE, "f"));
  tree.place(1, made(3, FILE, "kept"));
  tree.place(2, made(4, FILE, "under a file"));
  tree.place(7, made(5, FOLDER, "under nothing"));
  tree.place(5, made(6, FILE, "below that"));
  EXPECT_EQ(tree.dropUnreachable(), (std::vector<uint64_t>{4, 6, 5}));
  tree.rebuild();
  EXPECT_TRUE(tree.indexed());
  EXPECT_EQ(tree.index().size(), 3U);
  EXPECT_EQ(tree.path(3, true), "/a/kept");
}

// Each pair is {nid, parent}. adopt succeeds only when the pairs name exactly the tree's nodes
// under their real parents. On failure it leaves the tree unindexed, with empty parents and index.
TEST(TreeTest, AdoptedParentsMustDescribeTheTree) {
  const auto filled = [](Tree& tree) {
    tree.place(0, made(1, FOLDER, "a"));
    tree.place(1, made(2, FILE, "f"));
  };
  struct Case {
    const char* label;
    std::vector<vorlan_format::Index> pairs;
    bool fits;
  };
  const Case cases[] = {
      {"the tree's own pairs", {{1, 0}, {2, 1}}, true},
      {"a node under another parent", {{1, 0}, {2, 0}}, false},
      {"a node missing", {{1, 0}}, false},
      {"a node the tree lacks", {{1, 0}, {2, 1}, {3, 1}}, false},
      {"a node its own parent", {{1, 1}, {2, 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tree tree;
    filled(tree);
    EXPECT_EQ(tree.adopt(c.pairs), c.fits);
    EXPECT_EQ(tree.indexed(), c.fits);
    EXPECT_EQ(tree.parents().empty(), !c.fits);
    EXPECT_EQ(tree.index().empty(), !c.fits);
  }
}

// Climbing from 2 never reaches the root. The path comes back empty, both isInFolder checks are
// false and climb gives nullopt. walkBelow(2) lists 2 once as its own child and does not loop.
TEST(TreeTest, AParentLoopEndsEveryUpwardWalk) {
  // A folder stored in its own child map, as a crafted container could hold it.
  Tree tree;
  tree.place(0, made(1, FOLDER, "a"));
  tree.place(2, made(2, FOLDER, "self"));
  tree.rebuild();
  EXPECT_EQ(tree.path(2, true), "");
  EXPECT_EQ(tree.path(2, false), "");
  EXPECT_FALSE(tree.isInFolder(2, 0));
  EXPECT_FALSE(tree.isInFolder(2, 1));
  EXPECT_EQ(tree.climb(2, [](uint64_t ancestor) { return ancestor == 0; }), std::nullopt);
  std::vector<uint64_t> walked;
  tree.walkBelow(2, [&](uint64_t, uint64_t nid, const Node&) { walked.push_back(nid); });
  EXPECT_EQ(walked, (std::vector<uint64_t>{2}));
}

// The holder has no dislocation, so only the full path names it: "/holder/f.txt" against "/f.txt".
// An unknown nid gives an empty path.
TEST(TreeTest, PathsWithoutFullLeaveOutNodesThatNameNoPlace) {
  Tree tree;
  Node holder = made(1, FOLDER, "holder");
  holder.dislocation.clear();
  tree.add(0, std::move(holder));
  tree.add(1, made(2, FILE, "f", "txt"));
  EXPECT_EQ(tree.path(2, true), "/holder/f.txt");
  EXPECT_EQ(tree.path(2, false), "/f.txt");
  EXPECT_EQ(tree.path(9, true), "");
}

}  // namespace
}  // namespace brivok
