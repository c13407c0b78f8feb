// The one-array hash table of the walk: the first value recorded under a key stands, every entry
// survives the table's growth, and the key that marks vacant cells is held like any other.

#include "engine/flat_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace brivok {
namespace {

TEST(FlatTable, FirstValueStandsAndEntriesSurviveGrowth) {
  FlatTable<uint64_t, uint32_t> table;
  EXPECT_EQ(table.find(1), nullptr);
  // Dense keys, as nids are, across many doublings of the table.
  for (uint64_t key = 0; key < 5000; ++key) {
    const auto [value, fresh] = table.insert(key, static_cast<uint32_t>(key * 3));
    ASSERT_TRUE(fresh) << key;
    ASSERT_EQ(*value, key * 3);
  }
  const auto [kept, fresh] = table.insert(17, 99);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(*kept, 51u);
  for (uint64_t key = 0; key < 5000; ++key) {
    const uint32_t* value = table.find(key);
    ASSERT_NE(value, nullptr) << key;
    EXPECT_EQ(*value, key * 3);
  }
  EXPECT_EQ(table.find(5000), nullptr);
  table.clear();
  EXPECT_EQ(table.find(17), nullptr);
  EXPECT_TRUE(table.insert(17, 1).second);
}

TEST(FlatTable, VacantMarkIsAKeyLikeAnyOther) {
  const uint64_t mark = ~uint64_t{0};
  FlatTable<uint64_t, uint32_t> table;
  EXPECT_EQ(table.find(mark), nullptr);
  EXPECT_TRUE(table.insert(mark, 7).second);
  EXPECT_FALSE(table.insert(mark, 8).second);
  ASSERT_NE(table.find(mark), nullptr);
  EXPECT_EQ(*table.find(mark), 7u);
  EXPECT_EQ(table.find(0), nullptr);
  table.clear();
  EXPECT_EQ(table.find(mark), nullptr);

  FlatTable<std::pair<uint64_t, uint64_t>, NoValue> set;
  EXPECT_TRUE(set.insert({mark, mark}, {}).second);
  EXPECT_TRUE(set.insert({mark, 0}, {}).second);
  EXPECT_FALSE(set.insert({mark, mark}, {}).second);
  EXPECT_NE(set.find({mark, mark}), nullptr);
  EXPECT_NE(set.find({mark, 0}), nullptr);
  EXPECT_EQ(set.find({0, mark}), nullptr);
}

}  // namespace
}  // namespace brivok
