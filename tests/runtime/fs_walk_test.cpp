// Directory walks, counts and sizes: extension filters, recursion, links (to files, to
// directories, dangling, back to an ancestor), failures and reports.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/fs.hpp"
#include "runtime/log.hpp"
#include "support/child.hpp"
#include "support/log_capture.hpp"
#include "support/scratch.hpp"
#include "text/fmk.hpp"

namespace brivok {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

using testing::Report;

// A scratch tree under the temporary directory, named by its physical path so that delivered
// paths can be compared as text.
class FsWalk : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) const { return scratch.path(relative); }
  void file(const std::string& relative, size_t bytes) const {
    std::filesystem::create_directories(std::filesystem::path(at(relative)).parent_path());
    std::ofstream(at(relative), std::ios::binary) << std::string(bytes, 'x');
  }
  void dir(const std::string& relative) const { std::filesystem::create_directories(at(relative)); }
  void link(const std::string& target, const std::string& relative) const {
    std::filesystem::create_directories(std::filesystem::path(at(relative)).parent_path());
    if (::symlink(target.c_str(), at(relative).c_str()) != 0) throw std::runtime_error("symlink");
  }

  std::vector<std::string> walk(const std::string& path, const std::string& ext, bool recursion,
                                bool actual) const {
    std::vector<std::string> delivered;
    fs.readDir(path, ext, recursion,
               [&](const std::string& entry) { delivered.push_back(entry); }, actual);
    return delivered;
  }
  std::vector<std::string> under(const std::vector<std::string>& relatives) const {
    std::vector<std::string> paths;
    for (const std::string& relative : relatives) paths.push_back(at(relative));
    return paths;
  }

  // The standard tree: byte counts are distinct powers of two so that every sum names its files.
  void standardTree() const {
    file("a.txt", 1);
    file("b.Txt", 2);
    file("c.bin", 4);
    file(".txt", 8);
    file("a.txt.bak", 16);
    file("sub/d.TXT", 32);
    file("sub/e.bin", 64);
    file("sub/deeper/f.txt", 128);
    file("x.txt/g.bin", 256);
    dir("sub/empty");
  }

  testing::ScratchDir scratch;
  const std::string& root = scratch.path();
  testing::CapturedLog kept;
  FS fs{&kept.fmk, &kept.log};
};

struct FilterCase {
  std::string ext;
  bool recursion;
  std::vector<std::string> delivered;  // relative to the root
  uint64_t count;
  uint64_t size;
};

TEST_F(FsWalk, ExtensionFilterAndRecursion) {
  standardTree();
  const std::vector<FilterCase> cases = {
      {"", false, {"a.txt", "b.Txt", "c.bin", ".txt", "a.txt.bak", "sub", "x.txt"}, 5, 31},
      // Directories are never filtered; a file named exactly ".txt" passes.
      {"txt", false, {"a.txt", "b.Txt", ".txt", "sub", "x.txt"}, 3, 11},
      {"TXT", false, {"a.txt", "b.Txt", ".txt", "sub", "x.txt"}, 3, 11},
      {"bak", false, {"a.txt.bak", "sub", "x.txt"}, 1, 16},
      {"tx", false, {"sub", "x.txt"}, 0, 0},
      {"", true,
       {"a.txt", "b.Txt", "c.bin", ".txt", "a.txt.bak", "sub/d.TXT", "sub/e.bin",
        "sub/deeper/f.txt", "x.txt/g.bin"},
       9, 511},
      // The directory x.txt is walked, not delivered; its g.bin does not pass.
      {"txt", true, {"a.txt", "b.Txt", ".txt", "sub/d.TXT", "sub/deeper/f.txt"}, 5, 171},
      {"BIN", true, {"c.bin", "sub/e.bin", "x.txt/g.bin"}, 3, 324},
      {"none", true, {}, 0, 0},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE("ext=" + c.ext + " recursion=" + std::to_string(c.recursion));
    for (const bool actual : {false, true}) {
      EXPECT_THAT(walk(root, c.ext, c.recursion, actual),
                  UnorderedElementsAreArray(under(c.delivered)));
    }
    EXPECT_EQ(fs.count(root, c.ext, c.recursion), c.count);
    EXPECT_EQ(fs.size(root, c.ext, c.recursion), c.size);
  }
  EXPECT_THAT(kept.take(), IsEmpty());
}

TEST_F(FsWalk, SizesOfFilesAndDirectories) {
  file("three", 3);
  file("five", 5);
  file("sub/seven", 7);
  dir("empty");
  struct Case {
    std::string path;
    bool recursion;
    uint64_t size;
  };
  const std::vector<Case> cases = {
      {at(""), false, 8},
      {at(""), true, 15},
      {at("empty"), true, 0},
      {at("three"), false, 3},  // a file is its own size whatever the filter
      {at("sub/seven"), true, 7},
      {at("missing"), true, 0},
      {"", true, 0},
      {"/dev/null", true, 0},  // a device
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs.size(c.path, "", c.recursion), c.size);
  }
  EXPECT_EQ(fs.size(at("three"), "bin", false), 3u);
  // A dangling link is missing, even when its text names a file from the working directory.
  link("three", "sub/dangling");
  {
    const testing::WorkingDirectory here(root);
    EXPECT_EQ(fs.size("sub/dangling", "", true), 0u);
    EXPECT_EQ(fs.size(at("sub/dangling"), "", true), 0u);
  }
  // FS::size reports nothing, even for what is not there.
  EXPECT_THAT(kept.take(), IsEmpty());
}

TEST_F(FsWalk, PathsThatAreNotDirectoriesAreReported) {
  file("plain.txt", 4);
  struct Case {
    std::string path;
  };
  for (const Case& c : std::vector<Case>{{at("plain.txt")}, {at("missing")}, {""}}) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(walk(c.path, "", true, false), IsEmpty());
    EXPECT_THAT(kept.take(), ElementsAre(Report{Log::flag_t::WARNING,
                                            "Path name: \"" + c.path + "\" is not found"}));
    EXPECT_EQ(fs.count(c.path, "", true), 0u);
    EXPECT_THAT(kept.take(), ElementsAre(Report{Log::flag_t::WARNING,
                                            "Path name: \"" + c.path + "\" is not dir"}));
  }
}

TEST_F(FsWalk, LinksToFilesDirectoriesAndNothing) {
  file("real/a.txt", 1);
  file("real/sub/b.txt", 2);
  file("outside/c.txt", 4);
  link(at("real/a.txt"), "tree/file-link.txt");
  link("../outside", "tree/dir-link");
  link(at("missing.txt"), "tree/dangling.txt");
  file("tree/own.txt", 8);

  // actual false: the walk's own path, through the link names.
  EXPECT_THAT(walk(at("tree"), "txt", true, false),
              UnorderedElementsAreArray(
                  under({"tree/file-link.txt", "tree/dir-link/c.txt", "tree/own.txt"})));
  // actual true: the physical paths of what the links point to.
  EXPECT_THAT(walk(at("tree"), "txt", true, true),
              UnorderedElementsAreArray(under({"real/a.txt", "outside/c.txt", "tree/own.txt"})));
  // Without recursion the link to a directory is delivered as a directory.
  EXPECT_THAT(walk(at("tree"), "txt", false, false),
              UnorderedElementsAreArray(
                  under({"tree/file-link.txt", "tree/dir-link", "tree/own.txt"})));
  EXPECT_THAT(walk(at("tree"), "txt", false, true),
              UnorderedElementsAreArray(under({"real/a.txt", "outside", "tree/own.txt"})));
  EXPECT_EQ(fs.count(at("tree"), "txt", true), 3u);
  EXPECT_EQ(fs.count(at("tree"), "", false), 2u);
  EXPECT_EQ(fs.size(at("tree"), "", true), 13u);
  EXPECT_EQ(fs.size(at("tree"), "", false), 9u);
  EXPECT_EQ(fs.size(at("tree/file-link.txt"), "", false), 1u);

  // A walk started at a link to a directory is walked at the directory's real place.
  link(at("real"), "root-link");
  for (const bool actual : {false, true}) {
    EXPECT_THAT(walk(at("root-link"), "", true, actual),
                UnorderedElementsAreArray(under({"real/a.txt", "real/sub/b.txt"})));
  }
  EXPECT_THAT(kept.take(), IsEmpty());
}

TEST_F(FsWalk, PhysicalPathsBelowALinkedDirectory) {
  // Below a linked directory every entry is delivered at its physical place, links inside it too.
  file("target/deep/x.txt", 1);
  link("x.txt", "target/deep/y.txt");
  link("../target", "tree/in");
  EXPECT_THAT(walk(at("tree"), "", true, true),
              UnorderedElementsAreArray(under({"target/deep/x.txt", "target/deep/x.txt"})));
  EXPECT_THAT(walk(at("tree"), "", true, false),
              UnorderedElementsAreArray(under({"tree/in/deep/x.txt", "tree/in/deep/y.txt"})));
}

TEST_F(FsWalk, LinksBackToAnAncestorDoNotLoop) {
  file("top.txt", 1);
  file("sub/inner.txt", 2);
  link("..", "sub/up");          // the walk's root
  link(".", "sub/self");         // the directory itself
  link(at(""), "sub/absolute");  // the root by its absolute path
  // Two directories linking to each other: each is walked once below the other.
  file("p/pf.txt", 4);
  file("r/rf.txt", 8);
  link("../r", "p/to-r");
  link("../p", "r/to-p");

  const std::vector<std::string> expected = {"top.txt", "sub/inner.txt", "p/pf.txt",
                                             "p/to-r/rf.txt", "r/rf.txt", "r/to-p/pf.txt"};
  EXPECT_THAT(walk(root, "", true, false), UnorderedElementsAreArray(under(expected)));
  EXPECT_THAT(walk(root, "", true, true),
              UnorderedElementsAreArray(under(
                  {"top.txt", "sub/inner.txt", "p/pf.txt", "r/rf.txt", "r/rf.txt", "p/pf.txt"})));
  EXPECT_EQ(fs.count(root, "", true), 6u);
  EXPECT_EQ(fs.size(root, "", true), 1u + 2 + 4 + 8 + 8 + 4);
  // A walk started below the loop sees the root once, through the link.
  EXPECT_THAT(walk(at("sub"), "txt", true, false),
              UnorderedElementsAreArray(under(
                  {"sub/inner.txt", "sub/up/top.txt", "sub/up/p/pf.txt", "sub/up/p/to-r/rf.txt",
                   "sub/up/r/rf.txt", "sub/up/r/to-p/pf.txt", "sub/absolute/top.txt",
                   "sub/absolute/p/pf.txt", "sub/absolute/p/to-r/rf.txt",
                   "sub/absolute/r/rf.txt", "sub/absolute/r/to-p/pf.txt"})));
  EXPECT_THAT(kept.take(), IsEmpty());
}

TEST_F(FsWalk, CallbackThatThrowsEndsOnlyItsDirectory) {
  file("a/1", 1);
  file("a/2", 1);
  file("a/3", 1);
  file("b/1", 1);
  file("b/2", 1);
  file("top", 1);
  std::vector<std::string> delivered;
  fs.readDir(
      root, "", true,
      [&](const std::string& entry) {
        delivered.push_back(entry);
        if (entry.find("/a/") != std::string::npos) throw std::runtime_error("stop here");
      },
      false);
  // Only the first entry of a is seen; b and the root's own file are walked in full.
  EXPECT_EQ(std::count_if(delivered.begin(), delivered.end(),
                          [](const std::string& e) { return e.find("/a/") != std::string::npos; }),
            1);
  EXPECT_EQ(std::count(delivered.begin(), delivered.end(), at("b/1")), 1);
  EXPECT_EQ(std::count(delivered.begin(), delivered.end(), at("b/2")), 1);
  EXPECT_EQ(std::count(delivered.begin(), delivered.end(), at("top")), 1);
  EXPECT_THAT(kept.take(), ElementsAre(Report{Log::flag_t::ERROR, "stop here"}));
}

TEST_F(FsWalk, RootDirectoryEntriesHaveOneSlash) {
  const std::vector<std::string> entries = walk("/", "", false, false);
  ASSERT_FALSE(entries.empty());
  for (const std::string& entry : entries) {
    EXPECT_EQ(entry.rfind('/'), 0u) << entry;
  }
  const std::string first = "/" + root.substr(1, root.find('/', 1) - 1);
  EXPECT_THAT(entries, ::testing::Contains(first));
}

TEST_F(FsWalk, RelativePathsAreWalkedFromTheirPhysicalForm) {
  file("rel/one.txt", 1);
  std::vector<std::string> delivered;
  {
    const testing::WorkingDirectory here(root);
    delivered = walk("rel/", "", true, false);
  }
  EXPECT_THAT(delivered, ElementsAre(at("rel/one.txt")));
}

TEST_F(FsWalk, UnreadableDirectoriesAreSkippedSilently) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  file("open/a.txt", 1);
  file("closed/b.txt", 2);
  file("closed/c.txt", 4);
  std::filesystem::permissions(root, std::filesystem::perms::all);
  std::filesystem::permissions(at("open"), std::filesystem::perms::all);
  std::filesystem::permissions(at("open/a.txt"), std::filesystem::perms::all);
  std::filesystem::permissions(at("closed"), std::filesystem::perms::none);
  const std::string result = brivok::testing::outputAsNobody([this] {
    std::string text;
    fs.readDir(root, "", true, [&](const std::string& entry) { text += entry + "\n"; }, false);
    text += "count=" + std::to_string(fs.count(root, "", true)) + "\n";
    text += "size=" + std::to_string(fs.size(root, "", true)) + "\n";
    text += "reports=" + std::to_string(kept.take().size()) + "\n";
    return text;
  });
  EXPECT_EQ(result, at("open/a.txt") + "\ncount=1\nsize=1\nreports=0\n");
}

}  // namespace
}  // namespace brivok
