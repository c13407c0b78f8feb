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
      {".box.17345678901234567894321.avn", false, true},                           // the staged main file
      {".box_2.17345678901234567894321.pvn", false, true},                         // a staged part file
      {"..box.17345678901234567894321.avn.1734567890123456789.tmp", false, true},  // its temporary
      {".box.17345678901234567899999.avn", false, false},                          // another process's run
      {".box.173456789012345678954321.avn", false, false},  // nor that of a process whose id ends in ours
      {".box.4321.avn", false, false},         // a mark of the id alone is no run mark
      {".box.17000004321.avn", false, false},  // nor one without the clock's digits
      {".box.avn.1734567890123456789.tmp", false,
       false},  // a temporary of the main file: only when held open
      {".box.avn.1734567890123456789.tmp", true, true},
      {".box.avn.12345.tmp", true, false},  // held open, but no temporary's name
      {"box.avn", true, false},             // the container itself, never
      {"box_1.pvn", false, false},
      {"._avn_1734567890123456789", true, false},            // temporary directories are the engine's
      {".box.avn.lock", true, false},                        // the lock, held by the run until it ends
      {".other.17345678901234567894321.avn", false, false},  // another container
      {".box.17345678901234567894321.txt", false, false},
      {"", false, false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(Staging::ours(test.leaf, "box", "4321", test.open), test.ours) << test.leaf << " " << test.open;
  }
  // A container whose name begins with a dot: its own files are still its own.
  const std::vector<Case> dotted = {
      {".box.avn", true, false},
      {".box_1.pvn", true, false},
      {"..box.17345678901234567894321.avn", false, true},
      {"..box.avn.1734567890123456789.tmp", true, true},
      {"..box.avn.lock", true, false},
  };
  for (const Case& test : dotted) {
    EXPECT_EQ(Staging::ours(test.leaf, ".box", "4321", test.open), test.ours)
        << test.leaf << " " << test.open;
  }
}

TEST(Staging, DottedContainerSurvivesTheSweep) {
  testing::ScratchDir scratch;
  const std::string head = "VORLAN" + std::string(10, '\0');
  for (const std::string leaf : {".box.avn", ".box_1.pvn", "..box.17345678901234567894321.avn"}) {
    testing::writeText(scratch.path(leaf), head);
  }
  EXPECT_EQ(Staging::sweep(scratch.path(), ".box").removed, 1U);
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{".box.avn", ".box_1.pvn"}));
}

TEST(Staging, EraseRemovesOnlyThisProcesssFiles) {
  testing::ScratchDir scratch;
  const std::string pid = std::to_string(::getpid());
  const std::string clock = "1734567890123456789";
  const std::string head = "VORLAN" + std::string(10, '\0');
  const std::vector<std::string> mine = {".box." + clock + pid + ".avn", ".box_1." + clock + pid + ".pvn"};
  const std::vector<std::string> kept = {"box.avn", "box_1.pvn", ".box." + clock + pid + "1.avn", "notes.txt",
                                         ".box.avn." + clock + ".tmp"};
  for (const std::string& leaf : mine) testing::writeText(scratch.path(leaf), head);
  for (const std::string& leaf : kept) testing::writeText(scratch.path(leaf), head);
  // This process's name, but not begun as the tool's files are: a user's file.
  const std::string user = ".box_2." + clock + pid + ".pvn";
  testing::writeText(scratch.path(user), "thesis\n");
  // A temporary of the main file that this process is writing.
  const std::string writing = ".box.avn.1734567890123456790.tmp";
  testing::writeText(scratch.path(writing), "");
  const int held = ::open(scratch.path(writing).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  Staging staging;
  EXPECT_EQ(staging.erase(), 0U);  // nothing recorded yet
  staging.watch(scratch.path(), "box");
  EXPECT_EQ(staging.erase(), 3U);
  ::close(held);
  std::vector<std::string> expected = kept;
  expected.push_back(user);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(scratch.entries(), expected);
}

}  // namespace
}  // namespace brivok
