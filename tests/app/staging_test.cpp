// The staged files and temporaries a run ended by a signal removes: only its own, never the
// container's files or another run's.
#include "app/staging.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app_support.hpp"

namespace brivok {
namespace {

TEST(Staging, WhichFilesAreTheRunsOwn) {
  struct Case {
    std::string leaf;
    bool open;
    bool ours;
  };
  // This process is 4321; its run marks end in that id.
  const std::vector<Case> cases = {
      {".box.17000004321.avn", false, true},        // the staged main file
      {".box_2.17000004321.pvn", false, true},      // a staged part file
      {"..box.17000004321.avn.99.tmp", false, true},  // the temporary of the staged main file
      {".box.17000009999.avn", false, false},       // another process's run
      {".box.4321.avn", false, false},              // a mark of the id alone is no run mark
      {".box.avn.12345.tmp", false, false},         // a temporary of the main file: only when held open
      {".box.avn.12345.tmp", true, true},
      {"box.avn", true, false},                     // the container itself, never
      {"box_1.pvn", false, false},
      {"._avn_123", true, false},                   // temporary directories are the engine's
      {".box.avn.lock", true, false},               // the lock, held by the run until it ends
      {".other.17000004321.avn", false, false},     // another container
      {".box.17000004321.txt", false, false},
      {"", false, false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(Staging::ours(test.leaf, "box", "4321", test.open), test.ours) << test.leaf << " " << test.open;
  }
}

TEST(Staging, EraseRemovesOnlyThisProcesssFiles) {
  testing::ScratchDir scratch;
  const std::string pid = std::to_string(::getpid());
  const std::vector<std::string> mine = {".box.99" + pid + ".avn", ".box_1.99" + pid + ".pvn"};
  const std::vector<std::string> kept = {"box.avn", "box_1.pvn", ".box.99" + pid + "1.avn", "notes.txt",
                                         ".box.avn.5.tmp"};
  for (const std::string& leaf : mine) testing::writeText(scratch.path(leaf), "x");
  for (const std::string& leaf : kept) testing::writeText(scratch.path(leaf), "x");
  // A temporary of the main file that this process is writing.
  const std::string writing = ".box.avn.77.tmp";
  testing::writeText(scratch.path(writing), "x");
  const int held = ::open(scratch.path(writing).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  Staging staging;
  EXPECT_EQ(staging.erase(), 0U);  // nothing recorded yet
  staging.watch(scratch.path(), "box");
  EXPECT_EQ(staging.erase(), 3U);
  ::close(held);
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(scratch.entries(), expected);
}

}  // namespace
}  // namespace brivok
