// The numbers an addition's part files take: after those the record names, passing over every
// name a file holds, then the gaps below; none handed out twice, and 0 once none is left.
#include "engine/part_numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace brivok {
namespace {

TEST(PartNumbers, NumbersComeFromTheRecordAndPassOverTakenNames) {
  constexpr uint32_t most = std::numeric_limits<uint32_t>::max();
  struct Case {
    const char* label;
    std::set<uint32_t> recorded;
    std::set<uint32_t> taken;      // as the folder was read
    std::set<uint32_t> takenSince;  // names the disk reports taken when they come up
    uint32_t limit;
    size_t asked;
    std::vector<uint32_t> expected;  // 0: no number was left
  };
  const std::vector<Case> cases = {
      {"an empty record starts at 1", {}, {}, {}, most, 2, {1, 2}},
      {"after the highest recorded", {1, 2, 5}, {}, {}, most, 2, {6, 7}},
      {"a file at the last name decides nothing", {1, 2}, {most}, {}, most, 2, {3, 4}},
      {"taken names are passed over", {1, 2}, {3, 5}, {}, most, 3, {4, 6, 7}},
      {"a name taken since the folder was read", {1, 2}, {}, {3}, most, 2, {4, 5}},
      {"a record up to the last number goes on in its gaps", {1, 4, most}, {2}, {}, most, 3, {3, 5, 6}},
      {"the gaps below follow the numbers above", {2, 6}, {8}, {}, 8, 5, {7, 1, 3, 4, 5}},
      {"every number recorded or taken", {1, 3}, {2, 4}, {}, 4, 1, {0}},
      {"the numbers run out on the way", {1}, {3}, {}, 4, 3, {2, 4, 0}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    PartNumbers numbers(test.recorded, test.taken, test.limit);
    std::vector<uint32_t> given;
    for (size_t i = 0; i < test.asked; ++i) {
      given.push_back(numbers.take([&test](uint32_t n) { return test.takenSince.count(n) == 0; }));
    }
    EXPECT_EQ(given, test.expected);
  }
}

TEST(PartNumbers, TellsWhetherAStrangerHoldsTheLastName) {
  struct Case {
    const char* label;
    std::set<uint32_t> recorded;
    std::set<uint32_t> taken;
    bool stranger;
  };
  const std::vector<Case> cases = {
      {"a file the record does not name", {1, 2}, {3, 4}, true},
      {"the container's own part file", {1, 2, 4}, {3}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    PartNumbers numbers(test.recorded, test.taken, 4);
    EXPECT_EQ(numbers.take([](uint32_t) { return true; }), 0U);
    EXPECT_EQ(numbers.lastTakenByStranger(), test.stranger);
  }
}

}  // namespace
}  // namespace brivok
