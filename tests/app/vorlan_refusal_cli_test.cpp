// Runs of the built program that must fail and say why rather than end as a success: APPEND of
// the folder that holds the container leaves the container's own files out and refuses one of
// them named as the source, DELETE of a later piece of a split file, RENAME of an unknown node,
// MOVE into a file, a word on the command line that is no option, a secret that begins with a
// dash (taken as the secret, never shown), and a container opened with the wrong password,
// which leaves no listing and no folder behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_support.hpp"

namespace brivok {
namespace {

using testing::blocks;
using testing::plain;
using testing::Ran;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";

// The ids a DETAILED listing prints, with the number of the piece each one is.
std::map<std::string, std::string> piecesListed(const std::string& output) {
  std::map<std::string, std::string> found;
  std::istringstream lines(plain(output));
  std::string line;
  std::string id;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (line.rfind("+ ", 0) != 0 || colon == std::string::npos) continue;
    const std::string label = line.substr(2, colon - 2);
    const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
    if (label == "ID") id = value;
    if (label == "Num") found[id] = value;
  }
  return found;
}

class RefusalCli : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::makeDirectory(scratch.path("work"));
    testing::makeDirectory(scratch.path("work/sf2"));
    testing::makeDirectory(scratch.path("work/sf2/d"));
    testing::writeText(scratch.path("work/sf2/d/one"), "1\n");
  }

  Ran run(const std::vector<std::string>& arguments) {
    return testing::runProgram(program, arguments, scratch.path("work"), scratch);
  }

  // Packs work/<from> into work/<into>/<name>.avn with the extra options; the run must succeed.
  std::string pack(const std::string& name, const std::string& from, const std::string& into,
                   const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"--method=INTRACT", "--name=" + name, "--src=" + from, "--dest=" + into};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const Ran ran = run(arguments);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    return scratch.path("work/" + into + "/" + name + ".avn");
  }

  testing::ScratchDir scratch;
};

TEST_F(RefusalCli, AppendOfTheContainersFolderLeavesTheContainerOut) {
  const std::string container = pack("y", "sf2/d", "sf2");
  // Names of the container's runs that the sweep before the walk keeps, so that the walk meets
  // them: a file under a staged name that is not begun as the tool's files are, and the chunk
  // folder of a run still going (this process, holding it as the program's runs do).
  const std::string staged = scratch.path("work/sf2/.y.17345678901234567894321.avn");
  const std::string chunks = scratch.path("work/sf2/._avn_1734567890123456789");
  testing::writeText(staged, "staged");
  testing::makeDirectory(chunks, 0700);
  testing::writeText(chunks + "/1.tmp.avn", "chunk");
  const int going = ::open(chunks.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(going, 0);
  ASSERT_EQ(::flock(going, LOCK_EX | LOCK_NB), 0);
  testing::writeText(scratch.path("work/sf2/y_1.pvn"), "part");
  testing::writeText(scratch.path("work/sf2/kept.txt"), "kept\n");
  const Ran appended = run({"--method=APPEND", "--vorlan=sf2/y.avn", "--src=sf2", "--nid=0"});
  ::close(going);
  ASSERT_EQ(appended.status, 0) << appended.out;
  EXPECT_TRUE(testing::present(staged));
  EXPECT_TRUE(testing::present(chunks + "/1.tmp.avn"));
  const auto names = [&](const std::string& nid) {
    std::set<std::string> found;
    for (const auto& [name, fields] : blocks(run({"--method=INFO", "--vorlan=" + container, "--nid=" + nid}).out)) {
      found.insert(name);
    }
    return found;
  };
  EXPECT_EQ(names("0"), (std::set<std::string>{"File: /one", "Folder: /sf2"}));
  const std::string folder = blocks(run({"--method=INFO", "--vorlan=" + container}).out).at("Folder: /sf2").at("ID");
  EXPECT_EQ(names(folder), (std::set<std::string>{"Folder: /sf2/d", "File: /sf2/kept.txt"}));
}

TEST_F(RefusalCli, AppendRefusesTheContainersOwnFilesAsTheSource) {
  const std::string container = pack("y", "sf2/d", "sf2");
  testing::writeText(scratch.path("work/sf2/y_2.pvn"), "part");
  const auto before = blocks(run({"--method=INFO", "--vorlan=" + container}).out);
  for (const std::string source : {"sf2/y.avn", "sf2/.y.avn.lock", "sf2/y_2.pvn", "sf2/../sf2/y.avn"}) {
    const Ran ran = run({"--method=APPEND", "--vorlan=sf2/y.avn", "--src=" + source, "--nid=0"});
    EXPECT_EQ(ran.status, 1) << source << ran.out;
    EXPECT_NE(ran.out.find("Source \"" + source + "\" is a file of the container and cannot be added to it"),
              std::string::npos)
        << ran.out;
  }
  EXPECT_EQ(blocks(run({"--method=INFO", "--vorlan=" + container}).out), before);
}

TEST_F(RefusalCli, DeletingALaterPieceOfASplitFileFails) {
  // Work is split over threads only above 500 MiB; a sparse file costs no disk to read.
  testing::makeDirectory(scratch.path("work/big"));
  testing::writeText(scratch.path("work/big/r1.bin"), "");
  std::filesystem::resize_file(scratch.path("work/big/r1.bin"), 530ULL << 20);
  const std::string container =
      pack("seg", "big", "out", {"--workers=2", "--frameSize=64MB", "--compress=none"});
  std::string later;
  for (const auto& [id, num] : piecesListed(run({"--method=DETAILED", "--vorlan=" + container}).out)) {
    if (num != "0") later = id;
  }
  ASSERT_FALSE(later.empty()) << "the file was stored in one piece";
  const auto before = blocks(run({"--method=DETAILED", "--vorlan=" + container}).out);
  const Ran removed = run({"--method=DELETE", "--vorlan=" + container, "--nid=" + later});
  EXPECT_EQ(removed.status, 1) << removed.out;
  EXPECT_NE(removed.out.find("Node " + later + " is a piece of the file \"/r1.bin\": give its node id"), std::string::npos)
      << removed.out;
  EXPECT_EQ(blocks(run({"--method=DETAILED", "--vorlan=" + container}).out), before);
}

TEST_F(RefusalCli, RenameAndMoveSayWhatIsWrongWithTheNode) {
  testing::writeText(scratch.path("work/sf2/top.txt"), "top\n");
  const std::string container = pack("box", "sf2", ".");
  const auto listed = blocks(run({"--method=INFO", "--vorlan=" + container}).out);
  const std::string one = listed.at("File: /top.txt").at("ID");
  const std::string folder = listed.at("Folder: /d").at("ID");

  const Ran renamed = run({"--method=RENAME", "--vorlan=" + container, "--nid=999999", "--name=x"});
  EXPECT_EQ(renamed.status, 1);
  EXPECT_NE(renamed.out.find("Node 999999 does not exist"), std::string::npos) << renamed.out;
  EXPECT_NE(renamed.out.find("Rename status: NO"), std::string::npos) << renamed.out;

  const Ran moved = run({"--method=MOVE", "--vorlan=" + container, "--nid=" + folder, "--dest=" + one});
  EXPECT_EQ(moved.status, 1);
  EXPECT_NE(moved.out.find("Node /top.txt is not a directory"), std::string::npos) << moved.out;
  EXPECT_EQ(moved.out.find("was not found in the file system"), std::string::npos) << moved.out;
  EXPECT_EQ(blocks(run({"--method=INFO", "--vorlan=" + container}).out), listed);
}

// APPEND into a node that is no folder (a file, a link, a link to the packed root) is refused as
// APPEND of a directory there always was: the node named, exit 1, the container's bytes and its
// folder as they were.
TEST_F(RefusalCli, AppendIntoAFileOrALinkIsRefused) {
  testing::writeText(scratch.path("work/sf2/a.txt"), "a\n");
  testing::makeLink("a.txt", scratch.path("work/sf2/la"));
  testing::makeLink(".", scratch.path("work/sf2/self"));
  testing::writeText(scratch.path("work/new.txt"), "new\n");
  const std::string container = pack("box", "sf2", "out");
  const auto listed = blocks(run({"--method=INFO", "--vorlan=" + container}).out);
  struct Case {
    std::string node;  // as the listing names it
    std::string source;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"File: /a.txt", "new.txt", "Node /a.txt is not a directory"},
      {"Link: /la", "new.txt", "Node /la is not a directory"},
      {"Link: /self", "new.txt", "Node /self is not a directory"},
      {"File: /a.txt", "sf2/d", "Node /a.txt is not a directory"},
  };
  const std::string bytes = testing::contentOf(container);
  const std::vector<std::string> folder = scratch.entries("work/out");
  for (const Case& c : cases) {
    ASSERT_EQ(listed.count(c.node), 1u) << c.node;
    const Ran ran = run({"--method=APPEND", "--vorlan=" + container, "--src=" + c.source,
                         "--nid=" + listed.at(c.node).at("ID")});
    EXPECT_EQ(ran.status, 1) << c.node << ran.out;
    EXPECT_NE(plain(ran.out).find(c.message), std::string::npos) << c.node << ran.out;
    EXPECT_EQ(testing::contentOf(container), bytes) << c.node;
    EXPECT_EQ(scratch.entries("work/out"), folder) << c.node;
  }
  EXPECT_EQ(blocks(run({"--method=INFO", "--vorlan=" + container}).out), listed);
}

// MKLINK to a link follows it to the node it names; a link that names none (a place outside the
// container, the packed root itself, a node deleted since) is refused with its reason, the link
// named, and nothing changed.
TEST_F(RefusalCli, MklinkToALinkWithoutATargetNodeSaysWhy) {
  testing::writeText(scratch.path("work/sf2/a.txt"), "a\n");
  testing::writeText(scratch.path("work/sf2/keep.txt"), "keep\n");
  testing::writeText(scratch.path("work/outside.txt"), "outside\n");
  testing::makeLink("a.txt", scratch.path("work/sf2/la"));
  testing::makeLink("keep.txt", scratch.path("work/sf2/lk"));
  testing::makeLink(".", scratch.path("work/sf2/self"));
  testing::makeLink(scratch.path("work/outside.txt"), scratch.path("work/sf2/out"));
  const std::string container = pack("box", "sf2", "out");
  const auto id = [&](const std::string& node) {
    return blocks(run({"--method=INFO", "--vorlan=" + container}).out).at(node).at("ID");
  };
  ASSERT_EQ(run({"--method=DELETE", "--vorlan=" + container, "--nid=" + id("File: /a.txt")}).status, 0);

  struct Case {
    std::string link;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"/out", "to a place outside the container"},
      {"/self", "to the root of the container itself"},
      {"/la", "whose target is no longer in the container"},
  };
  const auto before = blocks(run({"--method=DETAILED", "--vorlan=" + container}).out);
  const std::string bytes = testing::contentOf(container);
  const std::vector<std::string> folder = scratch.entries("work/out");
  for (const Case& c : cases) {
    const std::string nid = id("Link: " + c.link);
    const Ran ran = run({"--method=MKLINK", "--vorlan=" + container, "--nid=" + nid, "--name=again"});
    EXPECT_EQ(ran.status, 1) << c.link << ran.out;
    EXPECT_NE(plain(ran.out).find("Node " + nid + " (" + c.link + ") is a link " + c.reason +
                                  "; a link can only name a node"),
              std::string::npos)
        << c.link << ran.out;
    EXPECT_EQ(testing::contentOf(container), bytes) << c.link;
    EXPECT_EQ(scratch.entries("work/out"), folder) << c.link;
  }
  EXPECT_EQ(blocks(run({"--method=DETAILED", "--vorlan=" + container}).out), before);

  // A link to a link whose target is there names that target.
  const Ran made = run({"--method=MKLINK", "--vorlan=" + container, "--nid=" + id("Link: /lk"), "--name=again"});
  EXPECT_EQ(made.status, 0) << made.out;
  EXPECT_EQ(blocks(run({"--method=DETAILED", "--vorlan=" + container}).out).count("Link: /again => /keep.txt"), 1u);
}

TEST_F(RefusalCli, AWordThatIsNoOptionStopsTheRun) {
  const std::string container = pack("box", "sf2/d", ".");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string afterPassword = "A word after the password option was not understood";
  const std::vector<Case> cases = {
      {{"--method=EXTRACT", "--vorlan=box.avn", "restored"}, "Argument \"restored\" is not an option"},
      {{"restored", "--method=EXTRACT", "--vorlan=box.avn"}, "Argument \"restored\" is not an option"},
      {{"-method", "EXTRACT", "--vorlan=box.avn", "one", "two"}, "Argument \"one\" is not an option"},
      // A word after a secret option may be that secret, typed with a stray space: it is not shown.
      {{"--method=EXTRACT", "--vorlan=box.avn", "--password", "hidden-word"}, afterPassword},
      {{"--method=EXTRACT", "--vorlan=box.avn", "--password=", "hidden-word"}, afterPassword},
      {{"--method=EXTRACT", "--vorlan=box.avn", "--password=half", "hidden-word"}, afterPassword},
      {{"--method=EXTRACT", "--vorlan=box.avn", "-password", "half", "hidden-word"}, afterPassword},
      {{"--method=EXTRACT", "-password", "half", "hidden-word", "hidden-word", "--vorlan=box.avn"},
       afterPassword},
      {{"--method=EXTRACT", "--vorlan=box.avn", "--copypass=", "hidden-word"},
       "A word after the copypass option was not understood"},
      // Another option ends what may be the secret.
      {{"--method=EXTRACT", "--password=", "--vorlan=box.avn", "restored"},
       "Argument \"restored\" is not an option"},
  };
  for (const Case& c : cases) {
    const Ran ran = run(c.arguments);
    EXPECT_EQ(ran.status, 1) << c.arguments.back() << ran.out;
    EXPECT_NE(ran.out.find(c.message + ": options are given as --key=value or -key value"), std::string::npos)
        << ran.out;
    EXPECT_EQ(ran.out.find("hidden-word"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.err.find("hidden-word"), std::string::npos) << ran.err;
    EXPECT_FALSE(testing::present(scratch.path("work/one"))) << ran.out;
  }
  // The value of "-key value" is no stray word.
  const Ran listed = run({"-method", "INFO", "-vorlan", "box.avn"});
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_EQ(blocks(listed.out).count("File: /one"), 1u) << listed.out;
}

TEST_F(RefusalCli, ASecretBeginningWithADashIsTheSecret) {
  struct Case {
    std::vector<std::string> given;  // the secret option as typed; the secret is the last word
    int status;                      // that of the same option with a secret without the dash
  };
  const std::vector<Case> cases = {
      {{"-password", "-SECRET7"}, 0},
      {{"-password", "--SECRET10"}, 0},
      {{"--password=-SECRET15"}, 0},
      {{"-copypass", "-SECRET11"}, 0},
      {{"-copypass", "--SECRET13"}, 0},
      // The flag form takes no word ("--password SECRET" is refused too): refused, unseen.
      {{"--password", "-SECRET8"}, 1},
      {{"--copypass", "-SECRET12"}, 1},
      {{"-password=-SECRET16"}, 1},
  };
  int serial = 0;
  for (const Case& c : cases) {
    const std::string& typed = c.given.back();
    const std::string secret = typed.substr(typed.find("SECRET"));
    SCOPED_TRACE(secret);
    const bool copy = c.given.front().find("copypass") != std::string::npos;
    const std::string name = "dash" + std::to_string(++serial);
    const std::string log = "run" + std::to_string(serial) + ".log";
    std::string shown;
    const auto runSeen = [&](std::vector<std::string> arguments) {
      arguments.push_back("--log=" + log);
      const Ran ran = run(arguments);
      shown += ran.out + ran.err;
      return ran;
    };
    std::vector<std::string> packing{"--method=INTRACT", "--name=" + name, "--src=sf2/d", "--dest=."};
    if (copy) packing.insert(packing.end(), {"--copyright=Ann", "--author=Ann"});
    packing.insert(packing.end(), c.given.begin(), c.given.end());
    EXPECT_EQ(runSeen(packing).status, c.status);
    const std::string container = name + ".avn";
    if (c.status == 0) {
      // The container took the secret as it was typed: it opens with it and with nothing else.
      const std::string word = c.given.size() == 2 ? typed : typed.substr(typed.find('=') + 1);
      if (copy) {
        const std::string id = blocks(run({"--method=INFO", "--vorlan=" + container}).out).at("File: /one").at("ID");
        const std::vector<std::string> rename{"--method=RENAME", "--vorlan=" + container, "--nid=" + id};
        std::vector<std::string> without = rename;
        without.push_back("--name=two");
        EXPECT_EQ(runSeen(without).status, 1);
        std::vector<std::string> with = rename;
        with.insert(with.end(), {"--name=three", "-copypass", word});
        EXPECT_EQ(runSeen(with).status, 0);
        EXPECT_EQ(blocks(run({"--method=INFO", "--vorlan=" + container}).out).count("File: /three"), 1u);
      } else {
        const std::string dest = "out" + std::to_string(serial);
        EXPECT_EQ(runSeen({"--method=EXTRACT", "--vorlan=" + container, "--dest=" + dest}).status, 1);
        EXPECT_EQ(runSeen({"--method=EXTRACT", "--vorlan=" + container, "--dest=" + dest, "-password", word}).status,
                  0);
        EXPECT_EQ(testing::contentOf(scratch.path("work/" + dest + "/one")), "1\n");
      }
    } else {
      EXPECT_FALSE(testing::present(scratch.path("work/" + container)));
    }
    EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    EXPECT_EQ(testing::contentOf(scratch.path("work/" + log)).find(secret), std::string::npos);
  }
}

TEST_F(RefusalCli, AWrongPasswordLeavesNoListingAndNoFolder) {
  const std::string container = pack("locked", "sf2/d", ".", {"--password=right"});
  const Ran listed = run({"--method=INFO", "--vorlan=" + container, "--password=wrong"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out.find("[List nodes]"), std::string::npos) << listed.out;
  const Ran detailed = run({"--method=DETAILED", "--vorlan=" + container, "--password=wrong"});
  EXPECT_EQ(detailed.status, 1);
  EXPECT_EQ(detailed.out.find("[List nodes]"), std::string::npos) << detailed.out;

  const Ran extracted = run({"--method=EXTRACT", "--vorlan=" + container, "--password=wrong", "--dest=restored"});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_FALSE(testing::present(scratch.path("work/restored"))) << extracted.out;
  // The right one still opens it.
  const Ran right = run({"--method=EXTRACT", "--vorlan=" + container, "--password=right", "--dest=restored"});
  EXPECT_EQ(right.status, 0) << right.out;
  EXPECT_EQ(testing::contentOf(scratch.path("work/restored/one")), "1\n");
}

}  // namespace
}  // namespace brivok
