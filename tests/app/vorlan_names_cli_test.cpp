// Runs of the built program over names and link targets that hold control bytes: a tree or a
// container from someone else must not retitle, recolour or clear the terminal of whoever packs,
// lists, extracts or edits it, nor forge lines of the log. Every message naming such a node shows
// it with each control character replaced by '?'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_support.hpp"

namespace brivok {
namespace {

using testing::blocks;
using testing::Ran;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";

// An OSC sequence that sets the terminal's title, a C1 CSI that would clear the screen, and a
// newline that would start a forged line of the log.
const std::string evil =
    "T\x1b]0;PWNED\x07x\xc2\x9b"
    "2J\nError 01-01-2000 00:00:00 VORLAN : forged.txt";
// The same name as every message must show it.
const std::string shown = "T?]0;PWNED?x?2J?Error 01-01-2000 00:00:00 VORLAN : forged.txt";

class NamesCli : public ::testing::Test {
 protected:
  void SetUp() override { testing::makeDirectory(scratch.path("work")); }

  // A run with its log in the scratch folder; what it wrote to the log is added to the result's
  // err, after what it wrote to standard error.
  Ran run(std::vector<std::string> arguments) {
    const std::string log = scratch.path("run.log");
    ::unlink(log.c_str());
    arguments.push_back("--log=" + log);
    Ran ran = testing::runProgram(program, arguments, scratch.path("work"), scratch);
    if (testing::present(log)) ran.err += testing::contentOf(log);
    return ran;
  }

  // No raw byte of the name's control characters anywhere: the program's own colours are the one
  // escape sequence it writes, and a line never starts with the text after the name's newline.
  static void expectClean(const Ran& ran, const std::string& what) {
    for (const std::string* text : {&ran.out, &ran.err}) {
      EXPECT_EQ(text->find("\x1b]"), std::string::npos) << what << ": " << *text;
      EXPECT_EQ(text->find('\x07'), std::string::npos) << what << ": " << *text;
      EXPECT_EQ(text->find("\xc2\x9b"), std::string::npos) << what << ": " << *text;
      EXPECT_EQ(text->find("\nError 01-01-2000"), std::string::npos) << what << ": " << *text;
      for (size_t at = text->find('\x1b'); at != std::string::npos; at = text->find('\x1b', at + 1)) {
        EXPECT_EQ(text->compare(at, 2, "\x1b["), 0) << what << ": " << *text;
      }
    }
  }

  testing::ScratchDir scratch;
};

TEST_F(NamesCli, ControlBytesOfNamesAndLinkTargetsAreShownReplaced) {
  // The tree: a file and a folder of the name, a link to the file, a link whose target is gone
  // at packing, and one whose absolute target is gone by extraction.
  const std::string source = scratch.path("work/src");
  testing::makeDirectory(source);
  testing::writeText(source + "/" + evil, "data\n");
  testing::makeDirectory(source + "/" + evil + ".d");
  testing::writeText(source + "/" + evil + ".d/" + evil, "inner\n");
  testing::makeLink(evil, source + "/to-file");
  testing::makeLink("gone-" + evil, source + "/dangling-" + evil);
  const std::string outside = scratch.path("outside-" + evil);
  testing::writeText(outside, "outside\n");
  testing::makeLink(outside, source + "/far");

  struct Step {
    std::string what;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> messages;  // messages that name the node, as they must read
  };
  const std::string box = scratch.path("work/box.avn");
  const std::vector<Step> packing = {
      {"INTRACT",
       {"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + scratch.path("work")},
       0,
       {"Link \"" + source + "/dangling-" + shown + "\" is left out: its target \"gone-" + shown +
        "\" does not exist"}},
  };
  for (const Step& step : packing) {
    const Ran ran = run(step.arguments);
    EXPECT_EQ(ran.status, step.status) << step.what << ran.out << ran.err;
    for (const std::string& message : step.messages) {
      EXPECT_NE(testing::plain(ran.out).find(message), std::string::npos) << step.what << ran.out;
      EXPECT_NE(ran.err.find(message), std::string::npos) << step.what << ran.err;
    }
    expectClean(ran, step.what);
  }
  ::unlink(outside.c_str());

  const auto listed = blocks(run({"--method=INFO", "--vorlan=" + box}).out);
  ASSERT_EQ(listed.count("File: /" + shown), 1u)
      << testing::plain(run({"--method=INFO", "--vorlan=" + box}).out);
  const std::string fileId = listed.at("File: /" + shown).at("ID");
  const std::string folderId = listed.at("Folder: /" + shown + ".d").at("ID");

  // In the way of the extraction: a folder where the file goes, a file where the folder goes, a
  // file where the link goes.
  const std::string in = scratch.path("work/in");
  testing::makeDirectory(in);
  testing::makeDirectory(in + "/" + evil);
  testing::writeText(in + "/" + evil + ".d", "in the way\n");
  testing::writeText(in + "/to-file", "in the way\n");

  const std::vector<Step> steps = {
      {"DETAILED",
       {"--method=DETAILED", "--vorlan=" + box},
       0,
       {"Link:        /to-file => /" + shown + "\n"}},
      {"SEARCH", {"--method=SEARCH", "--vorlan=" + box, "--name=forged.txt"}, 0, {"/" + shown + "\n"}},
      {"EXTRACT",
       {"--method=EXTRACT", "--vorlan=" + box, "--dest=" + in},
       1,
       {"\"" + in + "/" + shown + "\", a directory of user ",
        // A folder the file there keeps from being made: what stands there is said.
        "\"" + in + "/" + shown + ".d\", a file of user ",
        "It is impossible to create a symlink because \"" + in + "/to-file\" already exists",
        "It is impossible to create a symlink because [" + scratch.path("outside-" + shown) +
            "] address does not exist"}},
      {"MOVE onto its own name",
       {"--method=MOVE", "--vorlan=" + box, "--nid=" + fileId, "--dest=" + folderId},
       1,
       {"\"" + shown + "\" already exists in the destination folder"}},
  };
  for (const Step& step : steps) {
    const Ran ran = run(step.arguments);
    EXPECT_EQ(ran.status, step.status) << step.what << ran.out << ran.err;
    for (const std::string& message : step.messages) {
      EXPECT_NE(testing::plain(ran.out).find(message), std::string::npos) << step.what << ran.out;
    }
    expectClean(ran, step.what);
  }

  // A terminal gets the program's colours, and nothing of the name's own sequences.
  const Ran onTerminal = testing::runOnTerminal(
      program, {"--method=EXTRACT", "--vorlan=" + box, "--dest=" + in}, scratch.path("work"));
  EXPECT_EQ(onTerminal.status, 1) << onTerminal.out;
  EXPECT_NE(onTerminal.out.find("\x1b["), std::string::npos) << onTerminal.out;
  EXPECT_NE(testing::plain(onTerminal.out).find("\"" + in + "/" + shown + "\", a directory of user "),
            std::string::npos)
      << onTerminal.out;
  expectClean(onTerminal, "EXTRACT on a terminal");
}

}  // namespace
}  // namespace brivok
