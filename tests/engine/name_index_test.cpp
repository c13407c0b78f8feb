// The name index through its own interface, over a small tree the test holds: names inserted,
// removed and renamed, then asked for by short and long queries, with exact names first and the
// folder filters; the index built beside other work; the stored catalog read back.

#include "engine/name_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/all.hpp"

namespace brivok {
namespace {

using namespace brivok::testing;
using Nids = std::vector<uint64_t>;

// A tree as an owner of the index would hold it: folders of named nodes, nid -> parent.
class Tree final : public NameIndex::Source {
 public:
  struct Item {
    uint64_t nid;
    std::string name;
    std::string extension;
  };

  void insert(uint64_t parent, uint64_t nid, const std::string& name, const std::string& extension = "") {
    folders[parent][nid] = Item{nid, name, extension};
    parentOf[nid] = parent;
  }
  // The node with what lies below it.
  void remove(uint64_t nid) {
    const auto below = folders.find(nid);
    if (below != folders.end()) {
      std::vector<uint64_t> children;
      for (const auto& [child, item] : below->second) children.push_back(child);
      for (const uint64_t child : children) remove(child);
      folders.erase(nid);
    }
    folders[parentOf.at(nid)].erase(nid);
    parentOf.erase(nid);
  }
  void rename(uint64_t nid, const std::string& name, const std::string& extension) {
    Item& item = folders[parentOf.at(nid)].at(nid);
    item.name = name;
    item.extension = extension;
  }

  void names(const std::function<void(const NameIndex::Name&)>& visit) const override {
    for (const auto& [parent, children] : folders) {
      for (const auto& [nid, item] : children) visit({parent, nid, &item, item.name, item.extension});
    }
  }
  bool find(uint64_t nid, NameIndex::Name& out) const override {
    const auto parent = parentOf.find(nid);
    if (parent == parentOf.end()) return false;
    const Item& item = folders.at(parent->second).at(nid);
    out = {parent->second, nid, &item, item.name, item.extension};
    return true;
  }
  bool below(uint64_t parent, uint64_t folder) const override {
    for (auto at = parentOf.find(parent); at != parentOf.end(); at = parentOf.find(at->second)) {
      if (at->second == folder) return true;
    }
    return false;
  }
  void pairs(std::vector<vorlan_format::Index>& out) const override {
    for (const auto& [nid, parent] : parentOf) out.push_back({nid, parent});
  }

 private:
  std::map<uint64_t, std::map<uint64_t, Item>> folders;
  std::map<uint64_t, uint64_t> parentOf;
};

//  /docs(1)/{report.pdf(10) notes.txt(11) archive(13)/}
//  /docs/archive/{notes.txt(20) quarterly_financial_statement.xlsx(21)}
//  /readme.md(2) /Report.pdf(4) /quarterly_financial_report.pdf(5)
void plant(Tree& tree) {
  tree.insert(0, 1, "docs");
  tree.insert(0, 2, "readme", "md");
  tree.insert(0, 4, "Report", "pdf");
  tree.insert(0, 5, "quarterly_financial_report", "pdf");
  tree.insert(1, 10, "report", "pdf");
  tree.insert(1, 11, "notes", "txt");
  tree.insert(1, 13, "archive");
  tree.insert(13, 20, "notes", "txt");
  tree.insert(13, 21, "quarterly_financial_statement", "xlsx");
}
constexpr uint64_t plantedNames = 9;

// What an owner does after changing its tree: the name list is made again, the vectors anew.
void retrain(NameIndex& index, const Tree& tree) {
  index.changed();
  NameIndex::Vectors vectors;
  tree.names([&](const NameIndex::Name& name) { index.vector(name, vectors); });
  index.train(std::move(vectors));
}

class NameIndexTest : public ::testing::Test {
 protected:
  NameIndexTest() : index(&kept.fmk, kept.get()) {
    plant(tree);
    retrain(index, tree);
  }

  Nids find(const std::string& query, uint64_t nid = 0, bool absolute = false, bool exact = false) const {
    return nidsOf(index.search(query, nid, absolute, exact, tree));
  }
  static Nids nidsOf(const std::vector<NameIndex::hit_t>& hits) {
    Nids nids;
    for (const auto& [parent, node] : hits) nids.push_back(static_cast<const Tree::Item*>(node)->nid);
    return nids;
  }

  struct Case {
    const char* step;  // what was done to the tree before the query
    std::string query;
    uint64_t nid;
    bool absolute;
    bool exact;
    Nids expected;
  };
  void expect(const Case& c) const {
    EXPECT_EQ(find(c.query, c.nid, c.absolute, c.exact), c.expected)
        << c.step << ": \"" << c.query << "\" in " << c.nid << (c.absolute ? " absolute" : "")
        << (c.exact ? " exact" : "");
  }

  KeptLog kept;
  Tree tree;
  NameIndex index;
};

// Short queries scan the names: containment, the name itself, an extension; the names that are
// the query come first, each group in tree order. Every change of the tree shows in the next query.
TEST_F(NameIndexTest, ShortQueriesFollowInsertionRemovalAndRenaming) {
  const Case planted[] = {
      {"planted", "report", 0, false, false, {4, 5, 10}},
      {"planted", "REPORT.PDF", 0, false, false, {4, 10, 5}},  // the two that are it, then the one holding it
      {"planted", "report.pdf", 0, false, true, {4, 10}},
      {"planted", "*.txt", 0, false, false, {11, 20}},
      {"planted", "txt", 0, false, true, {11, 20}},
      {"planted", "reprot", 0, false, false, {}},  // no spelling is forgiven below 11 characters
      {"planted", "docs", 0, true, false, {1}},
  };
  for (const Case& c : planted) expect(c);

  tree.insert(13, 30, "Report");
  retrain(index, tree);
  expect({"folder Report inserted", "report", 0, false, false, {30, 4, 5, 10}});
  expect({"folder Report inserted", "report", 0, false, true, {30}});

  tree.remove(10);
  retrain(index, tree);
  expect({"report.pdf removed", "report.pdf", 0, false, false, {4, 5}});

  tree.rename(5, "annual_summary", "pdf");
  retrain(index, tree);
  expect({"renamed to annual_summary.pdf", "report", 0, false, false, {30, 4}});
  expect({"renamed to annual_summary.pdf", "summary", 0, false, false, {5}});

  tree.remove(13);
  retrain(index, tree);
  expect({"archive removed with what it holds", "report", 0, false, false, {4}});
  expect({"archive removed with what it holds", "notes", 0, false, false, {11}});
}

// Folder filters: directly in the folder when absolute, anywhere below it otherwise.
TEST_F(NameIndexTest, FolderFiltersHoldForShortAndLongQueries) {
  const Case cases[] = {
      {"planted", "notes", 1, false, false, {11, 20}},
      {"planted", "notes", 1, true, false, {11}},
      {"planted", "notes", 13, true, false, {20}},
      {"planted", "notes", 0, true, false, {}},
      {"planted", "report", 1, false, false, {10}},
      {"planted", "report", 13, false, false, {}},
      {"planted", "quarterly_financial_statement.xlsx", 1, false, true, {21}},
      {"planted", "quarterly_financial_statement.xlsx", 1, true, true, {}},
      {"planted", "quarterly_financial_statement.xlsx", 13, true, true, {21}},
  };
  for (const Case& c : cases) expect(c);

  // Whatever else the vector index answers lies in the folder asked.
  const std::vector<NameIndex::hit_t> below = index.search("quarterly_financial_statement.xlsx", 1, false, false, tree);
  ASSERT_FALSE(below.empty());
  EXPECT_EQ(static_cast<const Tree::Item*>(below.front().second)->nid, 21U);
  for (const auto& [parent, node] : below) EXPECT_TRUE(parent == 1 || parent == 13) << parent;
  for (const auto& [parent, node] : index.search("quarterly_financial_statement.xlsx", 13, true, false, tree)) {
    EXPECT_EQ(parent, 13U);
  }
}

// Above 10 characters the vector index answers: a misspelt name is still found, nearest first,
// and the name that is the query comes first whatever the index ranks.
TEST_F(NameIndexTest, LongQueriesForgiveSpellingAndPutTheNameItselfFirst) {
  Nids misspelt = find("quarterly_finanical_reprot.pdf");
  ASSERT_FALSE(misspelt.empty());
  EXPECT_EQ(misspelt.front(), 5U);

  const Nids itself = find("Quarterly_Financial_Report.PDF");
  ASSERT_FALSE(itself.empty());
  EXPECT_EQ(itself.front(), 5U);
  EXPECT_EQ(std::count(itself.begin(), itself.end(), 5U), 1);
  EXPECT_EQ(find("Quarterly_Financial_Report.PDF", 0, false, true), Nids{5});

  tree.rename(5, "quarterly_financial_summary", "pdf");
  retrain(index, tree);
  EXPECT_EQ(find("quarterly_financial_report.pdf", 0, false, true), Nids{});
  EXPECT_EQ(find("quarterly_financial_summary.pdf", 0, false, true), Nids{5});
}

// Training leaves the vectors due; started, they are inserted on a thread of the index's own.
TEST_F(NameIndexTest, TheIndexIsBuiltOnItsOwnThreadOrWhenFirstNeeded) {
  EXPECT_TRUE(index.graph().empty());
  index.start(2);
  index.join();
  EXPECT_EQ(index.graph().countCurrent(), plantedNames);
  EXPECT_EQ(index.vectors(), plantedNames);

  retrain(index, tree);
  EXPECT_TRUE(index.graph().empty());
  index.settle(tree);
  EXPECT_EQ(index.vectors(), plantedNames);

  index.threads(3);
  index.clear();
  EXPECT_EQ(index.vectors(), 0U);
  EXPECT_EQ(index.threads(), 3);
  EXPECT_EQ(find("report"), (Nids{4, 5, 10}));  // the names need no vectors
}

// The catalog read back answers as the index it was saved from, and saves the same bytes; pairs
// that the tree refuses refuse the catalog.
TEST_F(NameIndexTest, TheStoredCatalogIsReadBackOrRefused) {
  const std::vector<char> stored = index.catalog(tree);
  ASSERT_FALSE(stored.empty());
  const auto owner = std::make_shared<const std::vector<char>>(stored);

  NameIndex loaded(&kept.fmk, kept.get());
  std::vector<vorlan_format::Index> adopted;
  const auto adopt = [&](const std::vector<vorlan_format::Index>& pairs) -> size_t {
    adopted = pairs;
    return pairs.size();
  };
  ASSERT_TRUE(loaded.load(owner, owner->data(), owner->size(), adopt));
  std::vector<vorlan_format::Index> pairs;
  tree.pairs(pairs);
  EXPECT_EQ(adopted, pairs);
  EXPECT_TRUE(loaded.graph().empty());  // built when first needed
  EXPECT_EQ(loaded.catalog(tree), stored);
  for (const std::string query : {"report", "quarterly_financial_reprot.pdf", "archive"}) {
    EXPECT_EQ(nidsOf(loaded.search(query, 0, false, false, tree)), find(query)) << query;
  }

  NameIndex refused(&kept.fmk, kept.get());
  kept.clear();
  EXPECT_FALSE(refused.load(owner, owner->data(), owner->size(), [](const auto&) -> size_t { return 0; }));
  EXPECT_TRUE(kept.has(Log::flag_t::ERROR, "Index data is broken"));
  EXPECT_EQ(refused.vectors(), 0U);
  // Fewer nodes than the graph holds vectors.
  kept.clear();
  EXPECT_FALSE(refused.load(owner, owner->data(), owner->size(), [](const auto&) -> size_t { return 1; }));
  EXPECT_TRUE(kept.has(Log::flag_t::ERROR, "Search index data is broken"));
}

}  // namespace
}  // namespace brivok
