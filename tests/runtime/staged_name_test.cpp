// The names files take while they are written: each form made, then read back, and the names that
// only look like one of them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/staged_name.hpp"

namespace brivok {
namespace {

TEST(StagedName, MadeAsWritten) {
  EXPECT_EQ(staged_name::temporary("box.avn", 1734567890123456789ULL), ".box.avn.1734567890123456789.tmp");
  EXPECT_EQ(staged_name::temporary("log.txt", 0), ".log.txt.0.tmp");
  EXPECT_EQ(staged_name::chunkDirectory(1734567890), "._avn_1734567890");
  EXPECT_EQ(staged_name::chunkDirectory(UINT64_MAX), "._avn_18446744073709551615");
  EXPECT_EQ(staged_name::marked("box", "17000004321", "avn"), ".box.17000004321.avn");
  EXPECT_EQ(staged_name::marked("box_2", "17000004321", "pvn"), ".box_2.17000004321.pvn");
  // The temporary of a run's file.
  EXPECT_EQ(staged_name::temporary(staged_name::marked("box", "5", "avn"), 9), "..box.5.avn.9.tmp");
}

TEST(StagedName, ReadBack) {
  struct Case {
    std::string name;
    std::string temporaryOf;  // the leaf; "-" when the name is no temporary
    std::string markedOf;     // target "|" mark; "-" when the name is no marked one
    bool chunkDirectory;
  };
  const std::vector<Case> cases = {
      {".box.avn.1734567890.tmp", "box.avn", "box.avn.tmp|1734567890", false},
      {"..box.5.avn.9.tmp", ".box.5.avn", ".box.5.avn.tmp|9", false},
      {".a.0.tmp", "a", "a.tmp|0", false},
      {"..1.tmp", "", ".tmp|1", false},  // a temporary of the empty name
      {".box.avn.tmp", "-", "-", false},
      {".box.avn.x1.tmp", "-", "-", false},
      {".box.avn..tmp", "-", "-", false},
      {"box.avn.1.tmp", "-", "-", false},  // not hidden
      {"..tmp", "-", "-", false},
      {".tmp", "-", "-", false},
      {".box.17000004321.avn", "-", "box.avn|17000004321", false},
      {".box_2.17000004321.pvn", "-", "box_2.pvn|17000004321", false},
      {".my.box.12.avn", "-", "my.box.avn|12", false},  // dots in the stem stay
      {".box..avn", "-", "-", false},
      {".box.x1.avn", "-", "-", false},
      {".box.avn", "-", "-", false},
      {"box.12.avn", "-", "-", false},
      {"._avn_1734567890", "-", "-", true},
      {"._avn_0", "-", "-", true},
      {"._avn_", "-", "-", false},
      {"._avn_12a", "-", "-", false},
      {"_avn_12", "-", "-", false},
      {"._AVN_12", "-", "-", false},
      {"", "-", "-", false},
      {".", "-", "-", false},
  };
  for (const Case& c : cases) {
    std::string leaf = "left over";
    EXPECT_EQ(staged_name::temporaryOf(c.name, leaf) ? leaf : "-", c.temporaryOf) << c.name;
    std::string target;
    std::string mark;
    EXPECT_EQ(staged_name::markedOf(c.name, target, mark) ? target + "|" + mark : "-", c.markedOf) << c.name;
    EXPECT_EQ(staged_name::isChunkDirectory(c.name), c.chunkDirectory) << c.name;
  }
}

}  // namespace
}  // namespace brivok
