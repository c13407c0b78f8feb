// The progress screen of each method through the built program: a method that shows one starts
// it at 0 percent under its title and, when its run succeeds, ends it with its result line, the
// edits as much as the methods that read; a run that fails leaves the screen where it stopped;
// the methods that show no screen print none. The status line ends at 100 percent the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app_support.hpp"

namespace brivok {
namespace {

using testing::Ran;
using testing::ScratchDir;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";

class ProgressCli : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::makeDirectory(scratch.path("src"));
    testing::makeDirectory(scratch.path("src/sub"));
    testing::writeText(scratch.path("src/a.txt"), "first\n");
    testing::writeText(scratch.path("src/sub/b.txt"), std::string(5000, 'b'));
    testing::makeDirectory(scratch.path("more"));
    testing::writeText(scratch.path("more/c.txt"), "third\n");
    testing::writeText(scratch.path("loose.txt"), "loose\n");
    testing::makeDirectory(scratch.path("boxes"));
    kept = testing::packTree(program, scratch.path("src"), scratch.path("boxes"), "box", scratch, {"--compress=none"});
    sub = idOf("", "Folder: /sub");
    a = idOf("", "File: /a.txt");
    b = idOf(sub, "File: /sub/b.txt");
    ASSERT_TRUE(!sub.empty() && !a.empty() && !b.empty());
    const Ran linked = run({"--method=MKLINK", "--nid=" + a, "--name=l"});
    ASSERT_EQ(linked.status, 0) << linked.out;
    link = idOf("", "Link: /l");
    ASSERT_FALSE(link.empty());
  }

  // The node id INFO lists under that name line among the children of parent ("" when none).
  std::string idOf(const std::string& parent, const std::string& name) {
    std::vector<std::string> arguments{"--method=INFO", "--vorlan=" + kept};
    if (!parent.empty()) arguments.push_back("--nid=" + parent);
    const auto listed = testing::blocks(testing::runProgram(program, arguments, scratch.path(), scratch).out);
    const auto found = listed.find(name);
    return found == listed.end() ? std::string() : found->second.at("ID");
  }

  // One run on the packed container, or on a fresh copy of it; its path is the run's --vorlan.
  Ran run(std::vector<std::string> arguments, bool fresh = false) {
    std::string container = kept;
    if (fresh) {
      container = scratch.path("copy" + std::to_string(++copies) + ".avn");
      std::filesystem::copy_file(kept, container);
    }
    arguments.push_back("--vorlan=" + container);
    return testing::runProgram(program, arguments, scratch.path(), scratch);
  }

  ScratchDir scratch;
  std::string kept;
  std::string sub;
  std::string a;
  std::string b;
  std::string link;
  int copies = 0;
};

TEST_F(ProgressCli, EveryScreenThatStartsEndsWithItsResult) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* title;   // null: the method shows no screen
    const char* result;  // null: the run fails and its screen ends where it stopped
  };
  const std::vector<Case> cases = {
      {"extract everything", {"--method=EXTRACT", "--dest=out"}, "Extract", "Extract, is done"},
      {"extract a folder", {"--method=EXTRACT", "--dest=one", "--nid=" + sub}, "Extract", "Extract, is done"},
      {"diagnose", {"--method=DIAGNOSTIC"}, "Diagnostic", "Diagnostic, is done"},
      {"append a folder", {"--method=APPEND", "--src=more"}, "Append", "Append, is done"},
      {"append a file", {"--method=APPEND", "--src=loose.txt", "--nid=" + sub}, "Append", "Append, is done"},
      {"delete a file", {"--method=DELETE", "--nid=" + a}, "Delete", "Delete, is done"},
      {"delete a file in a folder", {"--method=DELETE", "--nid=" + b}, "Delete", "Delete, is done"},
      {"delete a folder", {"--method=DELETE", "--nid=" + sub}, "Delete", "Delete, is done"},
      {"delete a link", {"--method=DELETE", "--nid=" + link}, "Delete", "Delete, is done"},
      {"delete a node not there", {"--method=DELETE", "--nid=999"}, "Delete", nullptr},
      {"move", {"--method=MOVE", "--nid=" + a, "--dest=" + sub}, nullptr, nullptr},
      {"rename", {"--method=RENAME", "--nid=" + a, "--name=z.txt"}, nullptr, nullptr},
      {"make a link", {"--method=MKLINK", "--nid=" + a, "--name=m"}, nullptr, nullptr},
      {"tell the cipher", {"--method=ENCRYPT"}, nullptr, nullptr},
      {"tell the author", {"--method=AUTHOR"}, nullptr, nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<std::string> arguments = test.arguments;
    arguments.push_back("--progress");
    const Ran ran = run(arguments, true);
    const std::string shown = testing::plain(ran.out);
    const bool fails = test.title != nullptr && test.result == nullptr;
    EXPECT_EQ(ran.status, fails ? 1 : 0) << shown;
    if (test.title == nullptr) {
      EXPECT_EQ(shown.find("BRIVOK - Vorlan"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("Result:"), std::string::npos) << shown;
      continue;
    }
    const size_t started = shown.find(std::string(" ") + test.title + ": 0%");
    EXPECT_NE(started, std::string::npos) << shown;
    if (fails) {
      EXPECT_EQ(shown.find("Result:"), std::string::npos) << shown;
      continue;
    }
    const size_t ended = shown.find(std::string("Result: ") + test.result);
    EXPECT_NE(ended, std::string::npos) << shown;
    if (started != std::string::npos && ended != std::string::npos) {
      EXPECT_LT(started, ended) << shown;
    }
  }
}

TEST_F(ProgressCli, StatusOfAnEditEndsAtItsResult) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* last;  // the last status line
  };
  const std::vector<Case> cases = {
      {"append a folder", {"--method=APPEND", "--src=more"}, "[100%] Append, is done\r"},
      {"delete a file", {"--method=DELETE", "--nid=" + a}, "[100%] Delete, is done\r"},
      {"delete a folder", {"--method=DELETE", "--nid=" + sub}, "[100%] Delete, is done\r"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<std::string> arguments = test.arguments;
    arguments.push_back("--status");
    const Ran ran = run(arguments, true);
    EXPECT_EQ(ran.status, 0) << ran.out;
    std::string last;
    std::istringstream lines(ran.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("[", 0) == 0) last = line;
    }
    EXPECT_EQ(last, test.last) << ran.out;
  }
}

}  // namespace
}  // namespace brivok
