// Entries made below a root from names that come from outside input: the pieces a target splits
// into, the walk to a directory that never follows a link, the exclusive file, the file made once
// and found again only as itself, and permission bits set on what was opened. Every scene lies
// in a scratch directory beside an "outside" directory that must stay as it was.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using testing::contentOf;
using testing::makeDirectory;
using testing::makeLink;
using testing::modeOf;
using testing::present;
using testing::writeText;

TEST(SafePathRules, ComponentsAndPiecesBelowTheBase) {
  struct Case {
    std::string name;
    bool component;
  };
  const std::vector<Case> names = {
      {"a", true},   {".hidden", true}, {"...", true},          {"a b", true},
      {"", false},   {".", false},      {"..", false},          {"a/b", false},
      {"/", false},  {std::string("a\0b", 3), false},
  };
  for (const Case& c : names) EXPECT_EQ(safe_path::component(c.name), c.component) << c.name;

  struct Below {
    std::string root;
    std::string target;
    std::vector<std::string> pieces;  // empty: refused
  };
  const std::vector<Below> targets = {
      {"/dest", "/dest/a", {"a"}},
      {"/dest/", "/dest/a/b", {"a", "b"}},
      {"/dest//", "/dest/a/b/c", {"a", "b", "c"}},
      {"/", "/a/b", {"a", "b"}},  // the root's base is ""
      {"dest", "dest/a", {"a"}},
      {"/dest", "/dest", {}},  // the base itself
      {"/dest", "/dest/", {}},
      {"/dest", "/destination/a", {}},
      {"/dest", "/other/a", {}},
      {"/dest", "/dest/a//b", {}},
      {"/dest", "/dest/a/", {}},
      {"/dest", "/dest/a/../b", {}},
      {"/dest", "/dest/./a", {}},
      {"/dest", std::string("/dest/a\0b", 9), {}},
  };
  for (const Below& c : targets) {
    std::vector<std::string> pieces{"left over"};
    const bool below = safe_path::piecesBelow(safe_path::baseOf(c.root), c.target, pieces);
    EXPECT_EQ(below, !c.pieces.empty()) << c.root << " " << c.target;
    if (below) {
      EXPECT_EQ(pieces, c.pieces) << c.root << " " << c.target;
    }
  }
  EXPECT_EQ(safe_path::baseOf("/"), "");
  EXPECT_EQ(safe_path::baseOf("/dest///"), "/dest");
}

class SafePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirectory("outside");
    writeText("outside/keep.txt", "keep");
    makeDirectory("dest");
    root = posix::Descriptor(::open("dest", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root.valid());
  }
  void TearDown() override {
    safe_path::forgetLast();
    EXPECT_EQ(contentOf("outside/keep.txt"), "keep");
    EXPECT_EQ(scratch.entries("outside"), std::vector<std::string>{"keep.txt"});
  }

  int walk(const std::vector<std::string>& pieces, bool create) {
    return safe_path::directoryOf(root.get(), pieces, pieces.size(), create);
  }

  testing::ScratchCwd scratch;
  posix::Descriptor root;
};

TEST_F(SafePathTest, WalkMakesWhatIsMissingAndNeverFollowsALink) {
  errno = 0;
  EXPECT_LT(walk({"a", "b"}, false), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(present("dest/a"));

  const int made = walk({"a", "b"}, true);
  ASSERT_GE(made, 0);
  EXPECT_EQ(modeOf("dest/a/b") & 077, 0u);  // made for the owner only
  struct stat entry;
  ASSERT_EQ(::fstat(made, &entry), 0);
  struct stat there;
  ASSERT_EQ(::stat("dest/a/b", &there), 0);
  EXPECT_EQ(entry.st_ino, there.st_ino);
  // A neighbour of the last directory, then back up one level.
  EXPECT_GE(walk({"a", "c"}, true), 0);
  EXPECT_TRUE(present("dest/a/c"));
  EXPECT_GE(walk({"a"}, false), 0);

  // A link or a file at a level stops the walk, whether it may create or not.
  makeLink("../outside", "dest/link");
  makeLink(scratch.path("outside"), "dest/a/absolute");
  writeText("dest/file", "x");
  for (const bool create : {false, true}) {
    EXPECT_LT(walk({"link"}, create), 0);
    EXPECT_LT(walk({"link", "new"}, create), 0);
    EXPECT_LT(walk({"a", "absolute", "new"}, create), 0);
    errno = 0;
    EXPECT_LT(walk({"file", "new"}, create), 0);
    EXPECT_EQ(errno, ENOTDIR);
  }
}

// A file opened for reading below the root, by the system's resolution without links and level
// by level: a link at any level, the last included, is never followed.
TEST_F(SafePathTest, AFileBelowTheRootIsReadOnlyThroughPlainFolders) {
  makeDirectory("dest/a");
  makeDirectory("dest/a/b");
  writeText("dest/a/b/f.txt", "inside");
  writeText("dest/top.txt", "top");
  makeLink("../outside", "dest/a/up");
  makeLink(scratch.path("outside"), "dest/a/far");
  makeLink("../../outside/keep.txt", "dest/a/b/l.txt");
  makeLink("b", "dest/a/same");
  struct Case {
    std::vector<std::string> pieces;
    std::string content;  // empty: the open fails
  };
  const Case cases[] = {
      {{"a", "b", "f.txt"}, "inside"}, {{"top.txt"}, "top"},      {{"a", "up", "keep.txt"}, ""},
      {{"a", "far", "keep.txt"}, ""},  {{"a", "b", "l.txt"}, ""}, {{"a", "same", "f.txt"}, ""},
      {{"a", "b", "none"}, ""},        {{"top.txt", "x"}, ""},    {{}, ""},
  };
  using Open = posix::Descriptor (*)(int, const std::vector<std::string>&, int);
  for (const Open open : {&safe_path::openBelow, &safe_path::openBelowStepwise}) {
    for (const Case& c : cases) {
      std::string joined;
      for (const std::string& piece : c.pieces) joined += "/" + piece;
      SCOPED_TRACE(joined + (open == &safe_path::openBelow ? "" : ", stepwise"));
      const posix::Descriptor file = open(root.get(), c.pieces, O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(file.valid(), !c.content.empty());
      if (!file.valid()) continue;
      char bytes[16] = {};
      const ssize_t got = ::read(file.get(), bytes, sizeof bytes);
      EXPECT_EQ(std::string(bytes, got > 0 ? static_cast<size_t>(got) : 0), c.content);
    }
  }
}

TEST_F(SafePathTest, KeptLevelsHoldTheDirectoryWalkedUntilForgotten) {
  ASSERT_GE(walk({"a", "b"}, true), 0);
  // The name of a kept level now leads elsewhere: the thread still holds the directory itself.
  ASSERT_EQ(::rename("dest/a", "dest/moved"), 0);
  makeLink("../outside", "dest/a");
  const int kept = walk({"a", "b"}, false);
  ASSERT_GE(kept, 0);
  ASSERT_EQ(::mkdirat(kept, "new", 0700), 0);
  EXPECT_TRUE(present("dest/moved/b/new"));
  // Forgotten, the walk starts at the root again and meets the link.
  safe_path::forgetLast();
  EXPECT_LT(walk({"a", "b"}, false), 0);
}

TEST_F(SafePathTest, DeepWalksKeepABoundedNumberOfLevels) {
  std::vector<std::string> pieces(200, "d");
  const int deep = walk(pieces, true);
  ASSERT_GE(deep, 0);
  std::string path = "dest";
  for (const std::string& piece : pieces) path += "/" + piece;
  struct stat entry;
  struct stat there;
  ASSERT_EQ(::fstat(deep, &entry), 0);
  ASSERT_EQ(::stat(path.c_str(), &there), 0);
  EXPECT_EQ(entry.st_ino, there.st_ino);
  // The walk back to a shallower level reaches it again.
  EXPECT_GE(walk({"d", "d"}, false), 0);
}

// A chain of folders "d" below dest, made a level at a time from its parent's descriptor; the
// inode number of each level.
std::vector<ino_t> makeChain(int rootFd, size_t depth) {
  std::vector<ino_t> inodes;
  posix::Descriptor at(::dup(rootFd));
  for (size_t level = 0; level < depth; ++level) {
    if (::mkdirat(at.get(), "d", 0700) != 0) break;
    posix::Descriptor next(::openat(at.get(), "d", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat entry;
    if (!next.valid() || ::fstat(next.get(), &entry) != 0) break;
    inodes.push_back(entry.st_ino);
    at = std::move(next);
  }
  return inodes;
}

ino_t inodeOf(int fd) {
  struct stat entry;
  return fd >= 0 && ::fstat(fd, &entry) == 0 ? entry.st_ino : 0;
}

size_t openDescriptors() {
  size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

// Down a chain far deeper than the levels a thread keeps open, back up it a level at a time, and
// across to a new neighbour on the way: every walk reaches the directory of its pieces, and the
// thread holds a few dozen descriptors whatever the depth.
TEST_F(SafePathTest, DeepWalksReachEveryLevelUpAndAcrossWithFewDescriptors) {
  constexpr size_t depth = 1500;  // a path of 3,000 bytes: deeper than twice the checkpoints
  const std::vector<ino_t> inodes = makeChain(root.get(), depth);
  ASSERT_EQ(inodes.size(), depth);
  std::vector<std::string> pieces(depth, "d");
  const size_t before = openDescriptors();
  EXPECT_EQ(inodeOf(walk(pieces, false)), inodes[depth - 1]);
  EXPECT_LE(openDescriptors(), before + 80);
  for (size_t count = depth; count-- > 0;) {
    ASSERT_EQ(inodeOf(safe_path::directoryOf(root.get(), pieces, count + 1, false)), inodes[count]) << count;
    if (count % 400 != 0) continue;
    // A neighbour made beside this level, below the same parent.
    std::vector<std::string> beside(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(count));
    beside.push_back("s");
    const int made = walk(beside, true);
    ASSERT_GE(made, 0) << count;
    const posix::Descriptor parent(::openat(made, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(inodeOf(parent.get()), count == 0 ? inodeOf(root.get()) : inodes[count - 1]) << count;
  }
  EXPECT_LE(openDescriptors(), before + 80);
  // And down again to a level the walk makes.
  pieces.push_back("new");
  const int made = walk(pieces, true);
  ASSERT_GE(made, 0);
  {
    const posix::Descriptor parent(::openat(made, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(inodeOf(parent.get()), inodes[depth - 1]);
  }
  EXPECT_LE(openDescriptors(), before + 80);
  safe_path::forgetLast();
  EXPECT_LE(openDescriptors(), before);
}

// A link put in place of a level after the walk went through it: a walk to a neighbour below it
// either reaches the directory that stood there (a level the thread kept open) or is refused (a
// level it entered again by name); it never goes through the link, at whichever level it stands.
TEST_F(SafePathTest, AWalkToANeighbourNeverPassesALinkPutInPlaceOfALevel) {
  constexpr size_t depth = 300;
  const std::vector<ino_t> inodes = makeChain(root.get(), depth);
  ASSERT_EQ(inodes.size(), depth);
  const std::string outside = scratch.path("outside");
  std::vector<std::string> pieces(depth, "d");
  for (const size_t level : {0UL, 40UL, 100UL, 150UL, 220UL, 290UL}) {
    SCOPED_TRACE("link at level " + std::to_string(level));
    ASSERT_GE(walk(pieces, false), 0);
    std::string parent = "dest";
    for (size_t k = 0; k < level; ++k) parent += "/d";
    ASSERT_EQ(::rename((parent + "/d").c_str(), (parent + "/moved").c_str()), 0);
    makeLink(outside, parent + "/d");
    std::vector<std::string> neighbour(pieces.begin(), pieces.begin() + 295);
    neighbour.push_back("n");
    const int reached = walk(neighbour, true);
    if (reached >= 0) {
      const posix::Descriptor above(::openat(reached, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      EXPECT_EQ(inodeOf(above.get()), inodes[294]);
      EXPECT_EQ(::unlinkat(above.get(), "n", AT_REMOVEDIR), 0);
    }
    // Started again from the root, the walk meets the link.
    safe_path::forgetLast();
    EXPECT_LT(walk(neighbour, true), 0);
    ASSERT_EQ(::unlink((parent + "/d").c_str()), 0);
    ASSERT_EQ(::rename((parent + "/moved").c_str(), (parent + "/d").c_str()), 0);
  }
}

TEST_F(SafePathTest, OnlyANewOrRegularFileIsOpenedForWriting) {
  writeText("dest/old", "old bytes");
  writeText("dest/locked", "locked");
  ASSERT_EQ(::chmod("dest/locked", 0400), 0);
  makeLink("../outside/keep.txt", "dest/link");
  makeLink("../outside/missing", "dest/dangling");
  makeDirectory("dest/folder");
  ASSERT_EQ(::mkfifo("dest/fifo", 0600), 0);

  struct Case {
    std::string name;
    bool opened;
    bool created;
  };
  const std::vector<Case> cases = {
      {"new", true, true},
      {"old", true, false},  // written over in place, not cut: the caller decides
      {"link", false, false},
      {"dangling", false, false},
      {"folder", false, false},
      {"fifo", false, false},  // never waited on
      // A file that may not be written is replaced by a new one; root may write it anyway.
      {"locked", true, !testing::isRoot()},
  };
  for (const Case& c : cases) {
    bool created = !c.created;
    errno = 0;
    const posix::Descriptor file = safe_path::openWritable(root.get(), c.name, created);
    EXPECT_EQ(file.valid(), c.opened) << c.name;
    if (!c.opened) {
      EXPECT_EQ(errno, EEXIST) << c.name;
      continue;
    }
    EXPECT_EQ(created, c.created) << c.name;
    EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0) << c.name;
    EXPECT_TRUE(posix::writeAt(file.get(), 0, "NEW", 3)) << c.name;
  }
  EXPECT_EQ(contentOf("dest/new"), "NEW");
  EXPECT_EQ(modeOf("dest/new") & 0777, 0600u);
  EXPECT_EQ(contentOf("dest/old"), "NEW bytes");
  EXPECT_EQ(contentOf("dest/locked"), testing::isRoot() ? "NEWked" : "NEW");
  EXPECT_FALSE(present("outside/missing"));
}

TEST_F(SafePathTest, AFileMadeIsFoundAgainOnlyAsItself) {
  bool created = false;
  posix::Descriptor file = safe_path::openWritable(root.get(), "made", created);
  ASSERT_TRUE(file.valid() && created);
  struct stat made;
  ASSERT_EQ(::fstat(file.get(), &made), 0);
  // Held open, the file keeps its inode number from the files that take its name below.

  EXPECT_TRUE(safe_path::reopenSame(root.get(), "made", made.st_dev, made.st_ino).valid());
  // Another file takes the name: it is neither opened nor removed in the made one's place.
  ASSERT_EQ(::unlink("dest/made"), 0);
  writeText("dest/made", "someone else's");
  errno = 0;
  EXPECT_FALSE(safe_path::reopenSame(root.get(), "made", made.st_dev, made.st_ino).valid());
  EXPECT_EQ(errno, ESTALE);
  safe_path::removeSame(root.get(), "made", made.st_dev, made.st_ino);
  EXPECT_EQ(contentOf("dest/made"), "someone else's");
  // A link at the name is never opened.
  ASSERT_EQ(::unlink("dest/made"), 0);
  makeLink("../outside/keep.txt", "dest/made");
  EXPECT_FALSE(safe_path::reopenSame(root.get(), "made", made.st_dev, made.st_ino).valid());
  safe_path::removeSame(root.get(), "made", made.st_dev, made.st_ino);
  EXPECT_TRUE(present("dest/made"));

  // The file itself goes.
  ASSERT_EQ(::unlink("dest/made"), 0);
  file = safe_path::openWritable(root.get(), "made", created);
  ASSERT_TRUE(file.valid());
  ASSERT_EQ(::fstat(file.get(), &made), 0);
  safe_path::removeSame(root.get(), "made", made.st_dev, made.st_ino);
  EXPECT_FALSE(present("dest/made"));
}

// A directory goes by its name only while the name stands for it, and only once it is empty: a
// directory put under the name, or one that holds anything, stays with what it holds.
TEST_F(SafePathTest, ADirectoryIsRemovedOnlyAsItselfAndEmpty) {
  makeDirectory("dest/held");
  writeText("dest/held/chunk", "c");
  const posix::Descriptor held(::openat(root.get(), "held", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat own;
  ASSERT_TRUE(held.valid() && ::fstat(held.get(), &own) == 0);
  EXPECT_FALSE(safe_path::removeSame(root.get(), "held", own.st_dev, own.st_ino, true));
  EXPECT_EQ(contentOf("dest/held/chunk"), "c");
  ASSERT_EQ(::unlinkat(held.get(), "chunk", 0), 0);
  // Another directory takes the name.
  ASSERT_EQ(::rename("dest/held", "dest/moved"), 0);
  makeDirectory("dest/held");
  EXPECT_FALSE(safe_path::removeSame(root.get(), "held", own.st_dev, own.st_ino, true));
  EXPECT_TRUE(present("dest/held"));
  // Not as a file either.
  EXPECT_FALSE(safe_path::removeSame(root.get(), "moved", own.st_dev, own.st_ino));
  EXPECT_TRUE(present("dest/moved"));
  EXPECT_TRUE(safe_path::removeSame(root.get(), "moved", own.st_dev, own.st_ino, true));
  EXPECT_FALSE(present("dest/moved"));
}

TEST_F(SafePathTest, BitsGoOnlyToAnEntryOfTheKindAsked) {
  writeText("dest/file", "x");
  makeDirectory("dest/folder");
  makeLink("../outside/keep.txt", "dest/link");
  makeLink("../outside", "dest/folderlink");
  const mode_t outsideBits = modeOf("outside/keep.txt");

  struct Case {
    std::string name;
    bool directory;
    bool set;
  };
  const std::vector<Case> cases = {
      {"file", false, true},
      {"folder", true, true},
      {"file", true, false},
      {"folder", false, false},
      {"link", false, false},
      {"folderlink", true, false},
      {"missing", false, false},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(safe_path::setMode(root.get(), c.name, 0751, c.directory), c.set) << c.name;
    if (!c.set) {
      EXPECT_NE(errno, 0) << c.name;
    }
  }
  EXPECT_EQ(modeOf("dest/file") & 07777, 0751u);
  EXPECT_EQ(modeOf("dest/folder") & 07777, 0751u);
  EXPECT_EQ(modeOf("outside/keep.txt"), outsideBits);
}

// A rename into place never takes a name that is held: a file, a hidden one, a hard link's second
// name, a link or a folder stays as it was, and the renamed file keeps its own name then.
TEST_F(SafePathTest, ARenameIntoAFreeNameNeverReplacesWhatHoldsIt) {
  writeText("dest/kept", "kept");
  makeDirectory("dest/folder");
  writeText("dest/.hidden", "hidden");
  writeText("dest/plain", "plain");
  ASSERT_EQ(::link("dest/kept", "dest/second"), 0);
  ASSERT_EQ(::symlink("kept", "dest/link"), 0);
  writeText("dest/new", "new");
  for (const char* held : {"folder", ".hidden", "plain", "second", "link"}) {
    errno = 0;
    EXPECT_EQ(safe_path::renameFree(root.get(), "new", held), -1) << held;
    EXPECT_EQ(errno, EEXIST) << held;
    EXPECT_EQ(contentOf("dest/new"), "new") << held;
  }
  EXPECT_EQ(contentOf("dest/.hidden"), "hidden");
  EXPECT_EQ(contentOf("dest/plain"), "plain");
  EXPECT_EQ(contentOf("dest/second"), "kept");
  EXPECT_EQ(contentOf("dest/kept"), "kept");
  EXPECT_TRUE(present("dest/folder"));
  EXPECT_EQ(safe_path::renameFree(root.get(), "new", "free"), 0);
  EXPECT_FALSE(present("dest/new"));
  EXPECT_EQ(contentOf("dest/free"), "new");
}

}  // namespace
}  // namespace brivok
