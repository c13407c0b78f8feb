// Runs of the built program whose status and report must say what happened: a node that is not
// there, a container that did not open, a name that matches nothing, list entries that can
// match no file, the order of the status lines, and messages that name their cause (a full disk,
// a loop of links, an empty source, a folder the user may not enter, a file that shrank).
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// How often text occurs in shown.
size_t occurrences(const std::string& shown, const std::string& text) {
  size_t count = 0;
  for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + text.size()))
    ++count;
  return count;
}

// The status lines of a run, in order, without their CR.
std::vector<std::string> statusLines(const std::string& output) {
  std::vector<std::string> found;
  std::istringstream lines(plain(output));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("[", 0) != 0 || line.find("%") == std::string::npos) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    found.push_back(line);
  }
  return found;
}

class ReportCli : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::makeDirectory(work());
    testing::makeDirectory(work("src"));
    for (int index = 1; index <= 12; ++index) {
      testing::writeText(work("src/f" + std::to_string(index) + ".txt"),
                         "file " + std::to_string(index) + "\n");
    }
    testing::writeText(work("src/k.pem"), "key\n");
    testing::writeText(work("src/.env"), "A=1\n");
    testing::writeText(work("src/secrets.json"), "{}\n");
    testing::makeDirectory(work("src/sub"));
    testing::writeText(work("src/sub/a.bin"), "a\n");
    testing::makeDirectory(work("empty"));
    testing::makeDirectory(work("loop"));
    testing::writeText(work("loop/kept.txt"), "kept\n");
    testing::makeLink("l2", work("loop/l1"));
    testing::makeLink("l1", work("loop/l2"));
    pack("box", "src");
    pack("locked", "src", {"--password=right"});
  }

  std::string work(const std::string& name = "") const {
    return scratch.path(name.empty() ? "work" : "work/" + name);
  }

  Ran run(const std::vector<std::string>& arguments) {
    return testing::runProgram(program, arguments, work(), scratch);
  }

  void pack(const std::string& name, const std::string& from, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"--method=INTRACT", "--name=" + name, "--src=" + from, "--dest=."};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const Ran ran = run(arguments);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  }

  // Three MiB that no codec makes smaller.
  static void writeNoise(const std::string& path) {
    std::string noise(3 << 20, '\0');
    uint32_t state = 12345;
    for (char& c : noise) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    testing::writeText(path, noise);
  }

  // The names of the files the container lists at its root.
  std::set<std::string> filesOf(const std::string& container) {
    std::set<std::string> names;
    for (const auto& [name, fields] : blocks(run({"--method=INFO", "--vorlan=" + container}).out)) {
      if (name.rfind("File: /", 0) == 0) names.insert(name.substr(7));
    }
    return names;
  }

  testing::ScratchDir scratch;
};

TEST_F(ReportCli, StatusAndReportSayWhatHappened) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> shown;     // lines that must appear
    std::vector<std::string> notShown;  // and those that must not
    std::vector<std::string> written;   // paths in work that must be there afterwards
    std::vector<std::string> notWritten;
  };
  const std::string unknown = "Node 987654 does not exist";
  const std::string wrong = "The password is wrong";
  const std::vector<Case> cases = {
      // Reports of a node that is not there.
      {"count", {"--method=COUNT", "--vorlan=box.avn", "--nid=987654"}, 1, {unknown}, {"Count:"}, {}, {}},
      {"size", {"--method=SIZE", "--vorlan=box.avn", "--nid=987654"}, 1, {unknown}, {"Size:"}, {}, {}},
      {"info", {"--method=INFO", "--vorlan=box.avn", "--nid=987654"}, 1, {unknown}, {"[List nodes]"}, {}, {}},
      {"detailed",
       {"--method=DETAILED", "--vorlan=box.avn", "--nid=987654"},
       1,
       {unknown},
       {"[List nodes]"},
       {},
       {}},
      {"folder", {"--method=FOLDER", "--vorlan=box.avn", "--nid=987654"}, 1, {unknown}, {"Folder:"}, {}, {}},
      {"search in a node",
       {"--method=SEARCH", "--vorlan=box.avn", "--nid=987654", "--name=f1.txt", "--absolute"},
       1,
       {unknown},
       {"[List nodes]"},
       {},
       {}},
      {"count of a scanned source",
       {"--method=COUNT", "--src=src", "--nid=987654"},
       1,
       {unknown},
       {"Count:"},
       {},
       {}},
      {"count of the root",
       {"--method=COUNT", "--vorlan=box.avn"},
       0,
       {"Count: 16"},
       {"does not exist"},
       {},
       {}},
      // A container that did not open gives no figure.
      {"count, wrong password",
       {"--method=COUNT", "--vorlan=locked.avn", "--password=wrong"},
       1,
       {wrong},
       {"Count:"},
       {},
       {}},
      {"size, wrong password",
       {"--method=SIZE", "--vorlan=locked.avn", "--password=wrong"},
       1,
       {wrong},
       {"Size:"},
       {},
       {}},
      {"parts, wrong password",
       {"--method=PARTS", "--vorlan=locked.avn", "--password=wrong"},
       1,
       {wrong},
       {"Parts:"},
       {},
       {}},
      {"folder, wrong password",
       {"--method=FOLDER", "--vorlan=locked.avn", "--password=wrong", "--nid=2"},
       1,
       {wrong},
       {"Folder:"},
       {},
       {}},
      {"count, right password",
       {"--method=COUNT", "--vorlan=locked.avn", "--password=right"},
       0,
       {"Count: 16"},
       {},
       {},
       {}},
      // A name that matches nothing extracts nothing and says so.
      {"exact name",
       {"--method=EXTRACT", "--vorlan=box.avn", "--dest=out1", "--name=not-there.txt", "--exact"},
       1,
       {"No node is named \"not-there.txt\""},
       {},
       {},
       {"out1"}},
      {"name without a hit",
       {"--method=EXTRACT", "--vorlan=box.avn", "--dest=out2", "--name=qqqqzzzz"},
       1,
       {"No node has a name like \"qqqqzzzz\""},
       {},
       {},
       {"out2"}},
      {"name with a hit",
       {"--method=EXTRACT", "--vorlan=box.avn", "--dest=out3", "--name=a.bin", "--exact"},
       0,
       {},
       {"No node"},
       {"out3/sub/a.bin"},
       {"out3/f1.txt"}},
      // List entries that can match no file refuse the run.
      {"pattern in a black list",
       {"--method=INTRACT", "--name=b1", "--src=src", "--dest=.", "--blacklist=*.tar.gz"},
       1,
       {"Entry \"*.tar.gz\" of option \"blacklist\" can never match"},
       {},
       {},
       {"b1.avn"}},
      {"pattern in a white list",
       {"--method=INTRACT", "--name=b2", "--src=src", "--dest=.", "--whitelist=pem|key*"},
       1,
       {"Entry \"key*\" of option \"whitelist\" can never match"},
       {},
       {},
       {"b2.avn"}},
      {"path in a black list",
       {"--method=INTRACT", "--name=b3", "--src=src", "--dest=.", "--blacklist=sub/a.bin"},
       1,
       {"Entry \"sub/a.bin\" of option \"blacklist\" can never match"},
       {},
       {},
       {"b3.avn"}},
      // Edits of a node that is not there fail with an error that names it.
      {"move",
       {"--method=MOVE", "--vorlan=box.avn", "--nid=987654", "--dest=0"},
       1,
       {unknown, "Moving status: NO"},
       {"Warning"},
       {},
       {}},
      {"move of a list",
       {"--method=MOVE", "--vorlan=box.avn", "--nids=987654|987655", "--dest=0"},
       1,
       {unknown, "Node 987655 does not exist", "Moving status: NO"},
       {"Warning"},
       {},
       {}},
      {"rename",
       {"--method=RENAME", "--vorlan=box.avn", "--nid=987654", "--name=x.txt"},
       1,
       {"Error", unknown, "Rename status: NO"},
       {"Warning"},
       {},
       {}},
      {"delete",
       {"--method=DELETE", "--vorlan=box.avn", "--nid=987654"},
       1,
       {"Error", unknown},
       {"Warning"},
       {},
       {}},
      // Packing says why it packed nothing, or what it left out.
      {"empty source",
       {"--method=INTRACT", "--name=e", "--src=empty", "--dest=."},
       1,
       {"Source \"" + scratch.path("work/empty") + "\" holds nothing to pack"},
       {"Import not possible"},
       {},
       {"e.avn"}},
      {"loop of links",
       {"--method=INTRACT", "--name=lp", "--src=loop", "--dest=."},
       0,
       {"its target \"l2\" leads into a loop of links", "its target \"l1\" leads into a loop of links"},
       {"\"l1\" does not exist", "\"l2\" does not exist"},
       {"lp.avn"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran ran = run(c.arguments);
    const std::string shown = plain(ran.out + ran.err);
    EXPECT_EQ(ran.status, c.status) << shown;
    for (const std::string& line : c.shown)
      EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    for (const std::string& line : c.notShown)
      EXPECT_EQ(shown.find(line), std::string::npos) << line << "\n" << shown;
    for (const std::string& path : c.written) EXPECT_TRUE(testing::present(work(path))) << path;
    for (const std::string& path : c.notWritten) EXPECT_FALSE(testing::present(work(path))) << path;
  }
  // The edits refused changed nothing.
  EXPECT_EQ(filesOf("box.avn").size(), 15U);
}

TEST_F(ReportCli, ListEntriesTakeTheirPlainForms) {
  const std::set<std::string> all = filesOf("box.avn");
  ASSERT_EQ(all.count("k.pem"), 1U);
  const auto without = [&all](const std::set<std::string>& gone) {
    std::set<std::string> kept;
    for (const std::string& name : all) {
      if (gone.count(name) == 0) kept.insert(name);
    }
    return kept;
  };
  struct Case {
    std::string option;
    std::set<std::string> listed;
  };
  const std::vector<Case> cases = {
      {"--blacklist=pem", without({"k.pem"})},
      {"--blacklist=.pem", without({"k.pem"})},
      {"--blacklist=*.pem", without({"k.pem"})},
      {"--blacklist=*.pem|*.json", without({"k.pem", "secrets.json"})},
      {"--blacklist=.env", without({".env"})},
      {"--blacklist=secrets.json", without({"secrets.json"})},
      {"--whitelist=*.pem|.env", {"k.pem", ".env"}},
      {"--whitelist=.pem", {"k.pem"}},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string name = "list" + std::to_string(++serial);
    pack(name, "src", {c.option});
    EXPECT_EQ(filesOf(name + ".avn"), c.listed);
  }
}

TEST_F(ReportCli, TheClosingStatusLineComesLast) {
  testing::makeDirectory(work("more"));
  testing::writeText(work("more/m.txt"), "more\n");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* closing;
    size_t items;  // lines of the nodes handled, at least
  };
  const std::vector<Case> cases = {
      {"extract", {"--method=EXTRACT", "--vorlan=box.avn", "--dest=restored"}, "[100%] Extract, is done", 16},
      {"pack",
       {"--method=INTRACT", "--name=again", "--src=src", "--dest=."},
       "[100%] Container created successfully",
       16},
      {"pack on two workers",
       {"--method=INTRACT", "--name=twice", "--src=src", "--dest=.", "--workers=2"},
       "[100%] Container created successfully",
       16},
      {"append", {"--method=APPEND", "--vorlan=box.avn", "--src=more"}, "[100%] Append, is done", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--status");
    const Ran ran = run(arguments);
    ASSERT_EQ(ran.status, 0) << ran.out;
    const std::vector<std::string> lines = statusLines(ran.out);
    ASSERT_GT(lines.size(), c.items) << ran.out;
    EXPECT_EQ(lines.back(), c.closing) << ran.out;
    EXPECT_EQ(occurrences(plain(ran.out), c.closing), 1U) << ran.out;
  }
  // Every extracted file was named before the closing line.
  const Ran again = run({"--method=EXTRACT", "--vorlan=box.avn", "--dest=second", "--status"});
  const std::vector<std::string> lines = statusLines(again.out);
  std::set<std::string> named;
  for (size_t index = 0; index + 1 < lines.size(); ++index) {
    const size_t at = lines[index].find("/second/");
    if (at != std::string::npos) named.insert(lines[index].substr(at + 8));
  }
  for (const std::string file : {"f1.txt", "f12.txt", "k.pem", ".env", "sub/a.bin", "more/m.txt"}) {
    EXPECT_EQ(named.count(file), 1U) << file << "\n" << again.out;
  }
}

// A packing into a full disk names the container it could not write and the system's reason, both
// where one file takes every node and where workers each write a part file of their own; nothing
// of the run is left.
TEST_F(ReportCli, AFullDiskIsNamedAsTheReason) {
  testing::makeDirectory(work("full"));
  testing::makeDirectory(work("big"));
  writeNoise(work("big/noise.bin"));
  // Enough bytes for more than one dump, read from holes: the disk fills at the first, and the
  // ones after it must not say so again.
  testing::writeText(work("big/sparse.bin"), "");
  std::filesystem::resize_file(work("big/sparse.bin"), 80ULL << 20);
  // Workers get part files of their own only above 500 MiB.
  testing::makeDirectory(work("huge"));
  writeNoise(work("huge/noise.bin"));
  testing::writeText(work("huge/sparse.bin"), "");
  std::filesystem::resize_file(work("huge/sparse.bin"), 530ULL << 20);
  struct Case {
    std::string what;
    std::vector<std::string> arguments;
    bool once;  // one file is written, so the disk is said to be full once
  };
  const std::vector<Case> cases = {
      {"one file", {"--src=big"}, true},
      {"part files", {"--src=huge", "--workers=2", "--frameSize=64mb"}, false},
  };
  // A small file system of its own, in a mount namespace of the run's own: what the run leaves
  // in it is looked at before it goes with the namespace.
  const std::string script =
      "mount -t tmpfs -o size=1m tmpfs \"$1\" 2>/dev/null || exit 99; d=$1; shift; \"$@\"; s=$?; "
      "[ -z \"$(ls -A \"$d\")\" ] || exit 97; exit $s";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments{"-m", "/bin/sh", "-c", script, "sh", work("full"), program,
                                       "--method=INTRACT", "--name=big", "--dest=full", "--compress=none"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Ran ran = testing::runProgram("/usr/bin/unshare", arguments, work(), scratch);
    if (ran.status == 99 || ran.status == 127 || ran.err.find("unshare:") != std::string::npos) {
      GTEST_SKIP() << "no file system of a fixed size can be mounted here: " << ran.err;
    }
    EXPECT_NE(ran.status, 97) << "the run left files behind";
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    const std::string shown = plain(ran.out);
    if (c.once) {
      EXPECT_EQ(occurrences(shown, "is failed: No space left on device"), 1u) << shown;
    }
    EXPECT_EQ(occurrences(shown, "Container \"" + work("full") +
                                     "/big.avn\" could not be written: No space left on device\n"),
              1u)
        << shown;
    // The mount was the run's own: nothing of it is left in the folder.
    EXPECT_TRUE(scratch.entries("work/full").empty());
  }
}

// An edit writes the whole container anew beside it: on a full disk the messages name the file
// written and the container, with the system's reason, and the container stays as it was, byte for
// byte.
TEST_F(ReportCli, AnEditOnAFullDiskNamesTheFileWrittenAndTheReason) {
  testing::makeDirectory(work("full"));
  testing::makeDirectory(work("big"));
  writeNoise(work("big/noise.bin"));
  testing::writeText(work("big/small.txt"), "small\n");
  pack("big", "big", {"--compress=none"});
  testing::makeDirectory(work("add"));
  testing::writeText(work("add/new.txt"), "new\n");
  // The container fits the small file system once, never twice. Once the run has ended, the
  // copy there is compared with the one it came from.
  const std::string script =
      "mount -t tmpfs -o size=4m tmpfs \"$1\" 2>/dev/null || exit 99; cp big.avn \"$1\"/ || exit 98; d=$1; shift; "
      "\"$@\"; s=$?; cmp -s big.avn \"$d\"/big.avn || exit 97; exit $s";
  for (const std::string edit : {"--method=RENAME --nid=1 --name=zz", "--method=DELETE --nid=1",
                                 "--method=MKLINK --nid=1 --name=l", "--method=APPEND --src=add"}) {
    SCOPED_TRACE(edit);
    std::vector<std::string> arguments{"-m", "/bin/sh", "-c", script, "sh", work("full"), program,
                                       "--vorlan=full/big.avn"};
    std::istringstream words(edit);
    for (std::string word; words >> word;) arguments.push_back(word);
    const Ran ran = testing::runProgram("/usr/bin/unshare", arguments, work(), scratch);
    if (ran.status == 99 || ran.status == 127 || ran.err.find("unshare:") != std::string::npos) {
      GTEST_SKIP() << "no file system of a fixed size can be mounted here: " << ran.err;
    }
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    const std::string shown = plain(ran.out);
    // An addition's data go first, into a chunk of their own.
    if (edit.find("APPEND") == std::string::npos) {
      EXPECT_NE(shown.find("Writing record to file [" + work("full") + "/.big.avn."), std::string::npos) << shown;
      EXPECT_NE(shown.find(".tmp] is failed: No space left on device"), std::string::npos) << shown;
    } else {
      EXPECT_NE(shown.find("] is failed: No space left on device"), std::string::npos) << shown;
    }
    EXPECT_NE(shown.find("Container \"" + work("full") +
                         "/big.avn\" could not be written: No space left on device; it is unchanged"),
              std::string::npos)
        << shown;
  }
}

// A destination the system will not make says the system's reason, for packing and extraction
// alike: a read-only file system, one without a free inode.
TEST_F(ReportCli, ADestinationThatCannotBeMadeGivesTheSystemsReason) {
  testing::makeDirectory(work("mounted"));
  struct Case {
    std::string options;  // of the file system mounted at work/mounted
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"ro,size=1m", "Read-only file system"},
      // Its root takes the one inode.
      {"nr_inodes=1,size=1m", "No space left on device"},
  };
  const std::string script =
      "mount -t tmpfs -o \"$1\" tmpfs \"$2\" 2>/dev/null || exit 99; shift 2; exec \"$@\"";
  for (const Case& c : cases) {
    for (const std::vector<std::string>& method :
         {std::vector<std::string>{"--method=INTRACT", "--name=again", "--src=src"},
          {"--method=EXTRACT", "--vorlan=box.avn"}}) {
      std::vector<std::string> arguments{"-m", "/bin/sh", "-c", script, "sh", c.options, work("mounted"), program};
      arguments.insert(arguments.end(), method.begin(), method.end());
      arguments.push_back("--dest=mounted/newbox");
      const Ran ran = testing::runProgram("/usr/bin/unshare", arguments, work(), scratch);
      if (ran.status == 99 || ran.status == 127 || ran.err.find("unshare:") != std::string::npos) {
        GTEST_SKIP() << "no file system of these options can be mounted here (" << c.options << "): " << ran.err;
      }
      EXPECT_EQ(ran.status, 1) << c.options << ran.out << ran.err;
      EXPECT_NE(plain(ran.out).find("Destination \"mounted/newbox\" is not a directory and cannot be created: " +
                                    c.reason),
                std::string::npos)
          << c.options << ran.out;
      EXPECT_TRUE(scratch.entries("work/mounted").empty());
    }
  }
}

TEST_F(ReportCli, AFolderTheUserMayNotEnterIsSaidSo) {
  testing::makeDirectory(work("private"), 0700);
  ASSERT_EQ(::rename(work("box.avn").c_str(), work("private/box.avn").c_str()), 0);
  // The user's run needs its scratch files and the program within reach.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0777), 0);
  const testing::ProgramCopy& reachable = testing::programForAnyUser(program);
  if (reachable.path.empty()) GTEST_SKIP() << reachable.whyNot;
  const std::string result = testing::outputAsNobody([&] {
    const Ran ran = testing::runProgram(
        reachable.path, {"--method=INFO", "--vorlan=" + work("private/box.avn")}, work(), scratch);
    return std::to_string(ran.status) + "\n" + plain(ran.out);
  });
  if (result.rfind("cannot become nobody", 0) == 0 || result.rfind("child failed", 0) == 0) {
    GTEST_SKIP() << result;
  }
  EXPECT_EQ(result.substr(0, 2), "1\n") << result;
  EXPECT_NE(
      result.find("Container file \"" + work("private/box.avn") + "\" cannot be reached: Permission denied"),
      std::string::npos)
      << result;
  EXPECT_EQ(result.find("is not found"), std::string::npos) << result;
}

TEST_F(ReportCli, AFileThatShrankIsNamedOnce) {
  // Six pieces of half a frame each.
  testing::makeDirectory(work("grows"));
  const std::string file = work("grows/six.bin");
  testing::writeText(file, std::string(3 << 20, 's'));
  const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The program's first open of the file waits for this process, which cuts the file short
  // first: every piece after the walk then finds fewer bytes than the walk saw.
  const int watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  if (watch < 0 || ::fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) != 0) {
    if (watch >= 0) ::close(watch);
    ::close(writer);
    GTEST_SKIP() << "the opens of a file cannot be held here";
  }
  bool cut = false;
  const auto answer = [&](pid_t child) {
    testing::allowEvents(watch, child, [&] {
      if (!cut && ::ftruncate(writer, 100) == 0) cut = true;
    });
  };
  const Ran ran = testing::runProgram(program,
                                      {"--method=INTRACT", "--name=six", "--src=grows", "--dest=.",
                                       "--frameSize=1MB", "--workers=1", "--compress=none"},
                                      work(), scratch, {}, answer);
  ::close(watch);
  ::close(writer);
  ASSERT_TRUE(cut) << ran.out;
  EXPECT_NE(ran.status, 0) << ran.out;
  EXPECT_EQ(occurrences(ran.out, "File is shorter than when it was scanned"), 1U) << ran.out;
}

}  // namespace
}  // namespace brivok
