// Link safety: deletion, creation and permission changes never reach through a symbolic link
// to something outside the tree they work on. Every scene is built in a scratch directory beside
// an "outside" directory whose content must survive untouched.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/fs.hpp"
#include "runtime/log.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using testing::CapturedLog;
using testing::ScratchCwd;
using testing::linkText;
using testing::makeDirectory;
using testing::makeLink;
using testing::present;
using testing::contentOf;
using testing::writeText;

class FSLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirectory("outside");
    makeDirectory("outside/sub");
    writeText("outside/keep.txt", "keep");
    writeText("outside/sub/deep.txt", "deep");
  }

  // The outside directory still holds exactly what SetUp put there.
  void expectOutsideIntact() {
    EXPECT_EQ(contentOf("outside/keep.txt"), "keep");
    EXPECT_EQ(contentOf("outside/sub/deep.txt"), "deep");
    EXPECT_EQ(testing::modeOf("outside/keep.txt") & 0777, 0644u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("outside")) {
      names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"outside/keep.txt", "outside/sub",
                                               "outside/sub/deep.txt"}));
  }

  ScratchCwd scratch;
  CapturedLog kept;
  FS fs{&kept.fmk, &kept.log};
};

TEST_F(FSLinksTest, DeletingATreeLeavesWhatItsLinksPointTo) {
  ASSERT_EQ(::chmod("outside/keep.txt", 0644), 0);
  for (const bool actual : {true, false}) {
    SCOPED_TRACE(actual ? "physical" : "logical");
    ASSERT_TRUE(fs.makePath("tree/a/b"));
    writeText("tree/a/b/own.txt", "own");
    makeLink(scratch.path("outside"), "tree/absolute");  // a link to a directory outside
    makeLink("../../outside", "tree/a/relative");
    makeLink("../../../outside/keep.txt", "tree/a/b/file-link");
    makeLink("outside/keep.txt", "tree/a/dangling");  // would name a real file from the cwd
    makeLink(".", "tree/a/b/self");                   // loops
    makeLink("..", "tree/a/b/up");
    EXPECT_EQ(fs.delPath("tree", actual), 0);
    EXPECT_FALSE(present("tree"));
    expectOutsideIntact();
  }
  EXPECT_TRUE(kept.take().empty());
}

// Named directly, a link is removed as itself, with or without a trailing "/".
TEST_F(FSLinksTest, DeletingALinkRemovesOnlyTheLink) {
  struct Case {
    std::string name;
    std::string target;
    std::string given;
    bool actual;
  };
  const std::vector<Case> cases = {
      {"to-dir", "outside", "to-dir", true},
      {"to-dir", "outside", "to-dir/", true},
      {"to-dir", scratch.path("outside"), "to-dir", false},
      {"to-file", "outside/keep.txt", "to-file", true},
      {"dangling", "outside/missing", "dangling", true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.given);
    makeLink(row.target, row.name);
    EXPECT_EQ(fs.delPath(row.given, row.actual), 0);
    EXPECT_FALSE(present(row.name));
    expectOutsideIntact();
  }
}

// A dangling link's text is relative to the link's directory; resolved against the working
// directory it would name an unrelated file there.
TEST_F(FSLinksTest, DanglingLinkTextIsNeverResolvedAgainstTheWorkingDirectory) {
  writeText("victim", "mine");
  makeDirectory("sub");
  makeLink("victim", "sub/dangling");  // sub/victim does not exist
  EXPECT_EQ(fs.delPath("sub/dangling", true), 0);
  EXPECT_FALSE(present("sub/dangling"));
  EXPECT_EQ(contentOf("victim"), "mine");
  EXPECT_EQ(fs.delPath("sub", true), 0);
  EXPECT_EQ(contentOf("victim"), "mine");
}

// A last component "." or ".." names what a link before it points to, or that place's parent:
// in the physical form such a path is refused, as rm(1) refuses it, and the logical form
// resolves it by text, so neither reaches outside.
TEST_F(FSLinksTest, DotOrDotDotAfterALinkNeverReachesWhatTheLinkNames) {
  makeDirectory("tree");
  makeLink(scratch.path("outside"), "tree/to-outside");
  makeLink("../outside/sub", "tree/to-sub");
  for (const char* given : {"tree/to-outside/.", "tree/to-outside/..", "tree/to-outside/./",
                            "tree/to-sub/..", "tree/to-sub/.//", "tree/.", "."}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(fs.delPath(given, true), -1);
    expectOutsideIntact();
    EXPECT_TRUE(present("tree/to-outside"));
    EXPECT_TRUE(present("tree/to-sub"));
  }
  // By text, "tree/to-sub/.." is "tree": the tree goes, its links as links.
  EXPECT_EQ(fs.delPath("tree/to-sub/..", false), 0);
  EXPECT_FALSE(present("tree"));
  expectOutsideIntact();
}

// An entry standing at a name about to be created is left as it is, and the result says so.
TEST_F(FSLinksTest, CreationNeverGoesThroughALinkAtTheNewName) {
  makeLink("outside/created", "trap");                   // dangling, into the outside directory
  makeLink(scratch.path("outside/made"), "trap-absolute");
  makeLink("outside", "to-dir");
  writeText("file", "data");
  writeText("occupied", "old");

  EXPECT_FALSE(fs.symLink("file", "trap"));
  EXPECT_FALSE(fs.symLink("file", "trap-absolute"));
  EXPECT_FALSE(fs.symLink("file", "to-dir"));
  EXPECT_FALSE(fs.symLink("file", "to-dir/"));
  EXPECT_FALSE(fs.symLink("file", "occupied"));
  EXPECT_FALSE(fs.hardLink("file", "trap"));
  EXPECT_FALSE(fs.hardLink("file", "trap-absolute"));
  EXPECT_FALSE(fs.hardLink("file", "occupied"));
  EXPECT_FALSE(fs.makePath("trap"));
  EXPECT_FALSE(fs.makePath("trap-absolute/"));
  EXPECT_FALSE(fs.makePath("to-dir"));
  EXPECT_FALSE(fs.makeDir("trap", "nobody", "nogroup"));
  EXPECT_FALSE(fs.makeDir("to-dir", "nobody", "nogroup"));

  EXPECT_EQ(linkText("trap"), "outside/created");
  EXPECT_EQ(linkText("trap-absolute"), scratch.path("outside/made"));
  EXPECT_EQ(linkText("to-dir"), "outside");
  EXPECT_EQ(contentOf("occupied"), "old");
  EXPECT_FALSE(present("outside/created"));
  EXPECT_FALSE(present("outside/made"));
  expectOutsideIntact();
  struct stat entry;
  ASSERT_EQ(::stat("outside", &entry), 0);
  EXPECT_EQ(entry.st_uid, ::geteuid());
  EXPECT_TRUE(kept.take().empty());
}

TEST_F(FSLinksTest, LinksAreMadeWhereTheNameIs) {
  writeText("file", "data");
  makeDirectory("sub");
  makeLink("sub", "via");
  EXPECT_TRUE(fs.symLink("file", "made"));
  EXPECT_EQ(linkText("made"), scratch.path("file"));  // the target resolved, as ever
  EXPECT_TRUE(fs.symLink("not-there-yet", "later"));
  EXPECT_EQ(linkText("later"), "not-there-yet");       // a missing target is kept as given
  EXPECT_TRUE(fs.symLink("file", "via/inner"));        // a link among the parents is fine
  EXPECT_EQ(linkText("sub/inner"), scratch.path("file"));
  EXPECT_TRUE(fs.hardLink("file", "hard"));
  struct stat original;
  struct stat linked;
  ASSERT_EQ(::stat("file", &original), 0);
  ASSERT_EQ(::stat("hard", &linked), 0);
  EXPECT_EQ(original.st_ino, linked.st_ino);
  EXPECT_TRUE(fs.hardLink("made", "hard-through-link"));  // the target is resolved first
  ASSERT_EQ(::lstat("hard-through-link", &linked), 0);
  EXPECT_EQ(original.st_ino, linked.st_ino);

  EXPECT_FALSE(fs.hardLink("missing", "nothing"));
  EXPECT_FALSE(fs.symLink("", "nothing"));
  EXPECT_FALSE(fs.symLink("file", ""));
  EXPECT_FALSE(fs.symLink("file", "no-dir/x"));
  EXPECT_FALSE(present("nothing"));
}

TEST_F(FSLinksTest, PermissionBitsWithoutFollowing) {
  ASSERT_EQ(::chmod("outside/keep.txt", 0644), 0);
  writeText("file", "x");
  makeDirectory("dir", 0755);
  makeLink("outside/keep.txt", "to-file");
  makeLink("outside", "to-dir");
  makeLink("outside/missing", "dangling");
  struct Case {
    std::string path;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"file", true}, {"dir", true}, {"to-file", false}, {"to-dir", false},
      {"to-dir/", false}, {"dangling", false}, {"missing", false}, {"", false},
  };
  const mode_t outsideMode = testing::modeOf("outside");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(fs.chmodNoFollow(row.path, 0700), row.changed);
    if (row.changed) {
      EXPECT_EQ(testing::modeOf(row.path), 0700u);
    }
  }
  expectOutsideIntact();
  EXPECT_EQ(testing::modeOf("outside"), outsideMode);
  EXPECT_FALSE(present("outside/missing"));
  EXPECT_TRUE(kept.take().empty());
}

}  // namespace
}  // namespace brivok
