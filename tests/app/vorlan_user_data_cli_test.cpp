// The built program keeps the user's data where the user put it: a destination that cannot be
// used is refused rather than swapped for the working directory, a container name cannot leave
// its destination, and no edit leaves two nodes that one folder cannot hold on disk (a file and a
// folder of one name), which an extraction could then not make whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "support/child.hpp"

namespace brivok {
namespace {

using testing::blocks;
using testing::Ran;
using testing::ScratchDir;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";

// Every path below root (relative), but the files runProgram keeps its outputs in.
std::set<std::string> everything(const std::string& root) {
  namespace fs = std::filesystem;
  std::set<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    if (it->path().filename().string().rfind(".ran", 0) == 0) continue;
    found.insert(relative + (it->is_directory() ? "/" : ""));
  }
  return found;
}

// The content of a regular file, or a note of what stands there instead.
std::string fileText(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return "<no regular file>";
  return testing::contentOf(path);
}

class UserData : public ::testing::Test {
 protected:
  void SetUp() override {
    source = scratch.path("src");
    testing::makeDirectory(source);
    testing::makeDirectory(source + "/odd");
    testing::makeDirectory(source + "/odd/folder");
    testing::writeText(source + "/odd/hard1", "PRECIOUS\n");
    testing::writeText(source + "/odd/folder/inner.txt", "inner\n");
    testing::writeText(source + "/top.txt", "top\n");
    testing::makeDirectory(scratch.path("work"));
  }

  Ran run(const std::vector<std::string>& arguments) {
    return testing::runProgram(runner, arguments, scratch.path("work"), scratch);
  }

  std::string pack(const std::string& name) {
    const Ran ran = run({"--method=INTRACT", "--name=" + name, "--src=" + source, "--dest=" + scratch.path("work")});
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    return scratch.path("work/" + name + ".avn");
  }

  // The node id of the entry listed under name ("File: /odd/hard1") in folder nid.
  std::string id(const std::string& container, const std::string& name, const std::string& nid = "0") {
    const auto listed = blocks(run({"--method=INFO", "--vorlan=" + container, "--nid=" + nid}).out);
    const auto found = listed.find(name);
    return found == listed.end() ? std::string("none") : found->second.at("ID");
  }

  ScratchDir scratch;
  std::string source;
  std::string runner = program;  // what run() starts: a copy any user may start, for runs as another user
};

TEST_F(UserData, ADestinationThatCannotBeUsedIsRefusedAndNothingIsWritten) {
  const std::string container = pack("box");
  testing::writeText(scratch.path("afile"), "not a directory\n");
  struct Case {
    const char* method;
    std::string dest;
  };
  std::vector<Case> cases;
  for (const char* method : {"EXTRACT", "INTRACT"}) {
    cases.push_back({method, scratch.path("afile")});         // a regular file
    cases.push_back({method, scratch.path("afile/inside")});  // cannot be made: its parent is a file
    cases.push_back({method, "afile-link"});                  // relative, through a link to the file
  }
  testing::makeLink(scratch.path("afile"), scratch.path("work/afile-link"));
  if (!testing::isRoot()) {
    // A parent no one may write into (root may, so the case says nothing there).
    testing::makeDirectory(scratch.path("shut"), 0555);
    cases.push_back({"EXTRACT", scratch.path("shut/out")});
    cases.push_back({"INTRACT", scratch.path("shut/out")});
  }
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.method) + " " + test.dest);
    const std::set<std::string> before = everything(scratch.path());
    std::vector<std::string> arguments{std::string("--method=") + test.method, "--dest=" + test.dest};
    if (std::string(test.method) == "EXTRACT") {
      arguments.push_back("--vorlan=" + container);
    } else {
      arguments.insert(arguments.end(), {"--name=again", "--src=" + source});
    }
    const Ran ran = run(arguments);
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("Destination \"" + test.dest + "\" is not a directory and cannot be created"),
              std::string::npos)
        << ran.out;
    EXPECT_EQ(ran.out.find("will be set to"), std::string::npos) << ran.out;
    EXPECT_EQ(everything(scratch.path()), before);
  }
  EXPECT_EQ(testing::contentOf(scratch.path("afile")), "not a directory\n");
}

TEST_F(UserData, AContainerNameMustBeOneFileName) {
  const std::string refused = "cannot be used: it must be one file name";
  struct Case {
    std::string name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"../escaped", "Container name \"../escaped\" " + refused},
      {"sub/box", refused},
      {".", refused},
      {"..", refused},
      {"/abs", refused},
      {"esc\x1b[31mred", "Container name \"esc?[31mred\" " + refused},
      {"bell\x07", refused},
      {"tab\tname", refused},
      {"c1\xc2\x9bx", refused},
      {"", "Option \"name\" needs a value"},
  };
  const std::set<std::string> before = everything(scratch.path());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Ran ran =
        run({"--method=INTRACT", "--name=" + test.name, "--src=" + source, "--dest=" + scratch.path("nd")});
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_NE(ran.out.find(test.message), std::string::npos) << ran.out;
    // Shown without its control characters.
    EXPECT_EQ(ran.out.find('\x1b' + std::string("[31mred")), std::string::npos);
    EXPECT_EQ(everything(scratch.path()), before);
  }
  // A name with a dot and spaces is a file name like any other.
  const Ran fine = run({"--method=INTRACT", "--name=my box.v2", "--src=" + source, "--dest=" + scratch.path("nd")});
  EXPECT_EQ(fine.status, 0) << fine.out;
  EXPECT_TRUE(testing::present(scratch.path("nd/my box.v2.avn")));
}

#if VORLAN_EDITING

// Each edit is tried on a fresh container: the refused step leaves the listing as it was, says
// which name is taken, and the container still extracts whole.
TEST_F(UserData, AnEditRefusesANameAnyNodeHoldsInTheFolder) {
  const std::string extra = scratch.path("extra");
  testing::makeDirectory(extra);
  testing::makeDirectory(extra + "/hard1");
  testing::writeText(extra + "/hard1/x.txt", "x\n");
  testing::makeDirectory(extra + "/files");
  testing::writeText(extra + "/files/folder", "a file named like the folder\n");
  testing::writeText(extra + "/files/hard1", "a second hard1\n");

  // Arguments of one run; the texts ODD (/odd), FOLDER (/odd/folder), HARD1 (/odd/hard1) and TOP
  // (/top.txt) after a "=" stand for the node ids.
  using Step = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<Step> before;  // steps that must succeed first
    Step refused;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a folder renamed like a file", {}, {"--method=RENAME", "--nid=FOLDER", "--name=hard1"},
       "\"hard1\" already exists in this folder"},
      {"a file renamed like a folder", {}, {"--method=RENAME", "--nid=HARD1", "--name=folder"},
       "\"folder\" already exists in this folder"},
      {"a directory appended beside a file of its name", {},
       {"--method=APPEND", "--nid=ODD", "--src=" + extra + "/hard1"}, "\"hard1\" already exists in this folder"},
      {"a file appended beside a folder of its name", {},
       {"--method=APPEND", "--nid=ODD", "--src=" + extra + "/files/folder"},
       "\"folder\" already exists in this folder"},
      {"a file appended beside a file of its name", {},
       {"--method=APPEND", "--nid=ODD", "--src=" + extra + "/files/hard1"}, "\"hard1\" already exists in this folder"},
      {"a link named like a file", {}, {"--method=MKLINK", "--nid=TOP", "--name=hard1", "--dest=ODD"},
       "\"hard1\" already exists in this folder"},
      {"a link named like a folder", {}, {"--method=MKLINK", "--nid=TOP", "--name=folder", "--dest=ODD"},
       "\"folder\" already exists in this folder"},
      {"a renamed file moved beside a folder of its new name",
       {{"--method=RENAME", "--nid=TOP", "--name=folder"}}, {"--method=MOVE", "--nid=TOP", "--dest=ODD"},
       "\"folder\" already exists in the destination folder"},
  };
  int round = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string container = pack("box" + std::to_string(++round));
    const std::string odd = id(container, "Folder: /odd");
    const std::map<std::string, std::string> ids = {
        {"ODD", odd},
        {"FOLDER", id(container, "Folder: /odd/folder", odd)},
        {"HARD1", id(container, "File: /odd/hard1", odd)},
        {"TOP", id(container, "File: /top.txt")},
    };
    const auto withIds = [&](const Step& step) {
      std::vector<std::string> arguments{"--vorlan=" + container};
      for (std::string argument : step) {
        for (const auto& [text, nid] : ids) {
          const size_t at = argument.find("=" + text);
          if (at != std::string::npos && at + 1 + text.size() == argument.size()) {
            argument = argument.substr(0, at + 1) + nid;
          }
        }
        arguments.push_back(argument);
      }
      return arguments;
    };
    for (const Step& step : test.before) {
      const Ran ran = run(withIds(step));
      ASSERT_EQ(ran.status, 0) << ran.out;
    }
    const std::string listed = run({"--method=DETAILED", "--vorlan=" + container, "--formatDate=D"}).out;
    const Ran ran = run(withIds(test.refused));
    EXPECT_EQ(ran.status, 1) << ran.out;
    EXPECT_NE(ran.out.find(test.message), std::string::npos) << ran.out;
    EXPECT_EQ(run({"--method=DETAILED", "--vorlan=" + container, "--formatDate=D"}).out, listed);

    const std::string out = scratch.path("out" + std::to_string(round));
    const Ran extracted = run({"--method=EXTRACT", "--vorlan=" + container, "--dest=" + out});
    EXPECT_EQ(extracted.status, 0) << extracted.out;
    EXPECT_EQ(fileText(out + "/odd/hard1"), "PRECIOUS\n");
    EXPECT_EQ(fileText(out + "/odd/folder/inner.txt"), "inner\n");
  }
}

#endif

// Every regular file of a directory by name, with its bytes.
std::map<std::string, std::string> filesIn(const std::string& directory) {
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string leaf = entry.path().filename().string();
    if (entry.is_regular_file() && leaf.rfind(".ran", 0) != 0)
      found[leaf] = testing::contentOf(entry.path().string());
  }
  return found;
}

// A pack or an addition that cannot read a file of its source (here: one its user may not read)
// fails, names the file and leaves every file beside the container as it was: an old container
// byte for byte, or still none.
TEST_F(UserData, AFailedPackOrAppendChangesNothing) {
  struct Case {
    const char* label;
    bool existing;  // a container packed before, from the readable tree
    std::vector<std::string> arguments;
  };
  const std::string work = scratch.path("work");
  const Case cases[] = {
      {"INTRACT over a container",
       true,
       {"--method=INTRACT", "--name=c", "--src=" + scratch.path("add"), "--dest=" + work}},
      {"INTRACT with no container",
       false,
       {"--method=INTRACT", "--name=c", "--src=" + scratch.path("add"), "--dest=" + work}},
      {"APPEND of a folder",
       true,
       {"--method=APPEND", "--vorlan=" + work + "/c.avn", "--src=" + scratch.path("add")}},
  };
  for (const std::string& path : {std::string(), std::string("work"), std::string("src")}) {
    ASSERT_EQ(::chmod(scratch.path(path).c_str(), 0777), 0);
  }
  runner = testing::programForAnyUser(program).path;
  ASSERT_FALSE(runner.empty()) << testing::programForAnyUser(program).whyNot;
  const std::string failures = testing::asNobody([&] {
    std::vector<std::string> out;
    for (const Case& c : cases) {
      std::filesystem::remove_all(work);
      std::filesystem::remove_all(scratch.path("add"));
      testing::makeDirectory(work);
      testing::makeDirectory(scratch.path("add"));
      for (const char* leaf : {"a", "b", "c", "d", "e"})
        testing::writeText(scratch.path("add/") + leaf, leaf);
      if (c.existing) pack("c");
      const std::map<std::string, std::string> before = filesIn(work);
      ::chmod(scratch.path("add/c").c_str(), 0);
      const Ran ran = run(c.arguments);
      const std::string said = ran.out + ran.err;
      if (ran.status != 1)
        out.push_back(std::string(c.label) + ": exit " + std::to_string(ran.status) + "\n" + said);
      if (said.find(scratch.path("add/c")) == std::string::npos) {
        out.push_back(std::string(c.label) + ": the unreadable file is not named\n" + said);
      }
      if (filesIn(work) != before)
        out.push_back(std::string(c.label) + ": the files beside the container changed");
    }
    return out;
  });
  EXPECT_EQ(failures, "");
}

// Packing over a container removes the part files the old container's record names, and no
// other file of their shape.
TEST_F(UserData, PackingOverAContainerRemovesOnlyThePartFilesItsRecordNamed) {
  const std::string big = scratch.path("big");
  testing::makeDirectory(big);
  // Part files are written by worker threads, which take more than 500 MiB: holes, read as zeros.
  for (int i = 0; i < 3; ++i) {
    const std::string file = big + "/f" + std::to_string(i);
    testing::writeText(file, "");
    std::filesystem::resize_file(file, 200ULL << 20);
  }
  const std::string work = scratch.path("work");
  const Ran ran = run({"--method=INTRACT", "--name=c", "--src=" + big, "--dest=" + work, "--frameSize=1mb",
                       "--workers=2", "--compress=lz4"});
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  std::set<std::string> parts;
  for (const auto& [leaf, bytes] : filesIn(work)) {
    if (leaf.rfind("c_", 0) == 0) parts.insert(leaf);
  }
  ASSERT_FALSE(parts.empty());
  testing::writeText(work + "/c_50.pvn", "a user's file");
  // Hidden names of the shapes a run writes its own files under, and placing takes old part files aside
  // to, but none of this run's.
  const std::map<std::string, std::string> hidden = {
      {".c.avn", "a user's hidden file"},
      {".c_1.pvn", "a user's hidden part"},
      {".c_1.17657500000000000004242.pvn", "a user's note"},
  };
  for (const auto& [leaf, bytes] : hidden) testing::writeText(work + "/" + leaf, bytes);
  // A snapshot holds every old part file under a second name (as "cp -al" makes); replacing or
  // removing the container's names must leave its bytes as they were.
  const std::string snapshot = scratch.path("snapshot");
  testing::makeDirectory(snapshot);
  std::map<std::string, std::string> held;
  for (const std::string& leaf : parts) {
    ASSERT_EQ(::link((work + "/" + leaf).c_str(), (snapshot + "/" + leaf).c_str()), 0) << leaf;
    held[leaf] = testing::contentOf(snapshot + "/" + leaf);
  }
  // A link of the part files' shape, to a snapshot's copy.
  ASSERT_EQ(::symlink((snapshot + "/" + *parts.begin()).c_str(), (work + "/c_60.pvn").c_str()), 0);
  pack("c");
  std::set<std::string> left;
  for (const auto& [leaf, bytes] : filesIn(work)) left.insert(leaf);
  EXPECT_EQ(left, (std::set<std::string>{"c.avn", "c_50.pvn", "c_60.pvn", ".c.avn", ".c_1.pvn",
                                         ".c_1.17657500000000000004242.pvn"}));
  EXPECT_EQ(testing::contentOf(work + "/c_50.pvn"), "a user's file");
  for (const auto& [leaf, bytes] : hidden) EXPECT_EQ(testing::contentOf(work + "/" + leaf), bytes) << leaf;
  std::error_code error;
  EXPECT_TRUE(std::filesystem::is_symlink(work + "/c_60.pvn", error));
  for (const auto& [leaf, bytes] : held) {
    EXPECT_TRUE(testing::contentOf(snapshot + "/" + leaf) == bytes) << leaf;
  }
}
}  // namespace
}  // namespace brivok
