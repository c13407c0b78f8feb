// The built program run by root in folders other users may write (/tmp, shared project folders):
// the log file and the destination are never reached through a name another user planted there,
// a file another user planted is never replaced, and a log file that cannot be used stops the run
// before anything is done. The names are planted by the user nobody; without root (or without
// nobody) the cases are skipped.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app_support.hpp"

namespace brivok {
namespace {

using testing::Ran;
using testing::ScratchDir;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";

// The names of a directory's entries that are no output files of runProgram.
std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".ran", 0) != 0) found.push_back(name);
  }
  return found;
}

bool existsHere(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

// Every entry of a folder as it stands: kind and bits, owner, and a digest of its bytes.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> found;
  for (const std::string& name : entriesOf(folder)) {
    const std::string path = folder + "/" + name;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) continue;
    std::string state = std::to_string(entry.st_mode) + " " + std::to_string(entry.st_uid) + ":" +
                        std::to_string(entry.st_gid);
    if (S_ISREG(entry.st_mode)) {
      const std::string bytes = testing::contentOf(path);
      state += " " + std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>()(bytes));
    }
    found[name] = state;
  }
  return found;
}

class SharedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::isRoot()) GTEST_SKIP() << "another user's names can only be planted as root";
    // nobody must reach the shared folder below the scratch directory.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    shared = scratch.path("shared");
    testing::makeDirectory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    source = scratch.path("src");
    testing::makeDirectory(source);
    testing::writeText(source + "/a.txt", "a\n");
    testing::makeDirectory(scratch.path("box"));
    container = testing::packTree(program, source, scratch.path("box"), "box", scratch);
    secret = scratch.path("secret");
    testing::writeText(secret, "root's own\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    testing::makeDirectory(scratch.path("work"));
  }

  // Runs make as the user nobody; false (the test then skips) when that cannot be done.
  bool asNobody(const std::function<int()>& make) {
    const std::string said = testing::outputAsNobody(
        [&] { return make() == 0 ? std::string() : std::string("failed: ") + std::strerror(errno); });
    return said.empty();
  }
  bool plantLink(const std::string& target, const std::string& at) {
    return asNobody([&] { return ::symlink(target.c_str(), at.c_str()); });
  }
  // An empty file of nobody's that anyone may write, at path.
  bool plantFile(const std::string& path) {
    return asNobody([&] {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      return fd < 0 || ::fchmod(fd, 0666) != 0 ? -1 : ::close(fd);
    });
  }

  // A fresh working folder for one run.
  std::string freshFolder(const std::string& name) {
    const std::string folder = scratch.path("work/" + name);
    testing::makeDirectory(folder);
    return folder;
  }

  // Extracts the container into a fresh folder with the log at log; the run's output, and the
  // folder in out.
  Ran extractWithLog(const std::string& log, std::string& folder) {
    folder = freshFolder("log" + std::to_string(runs++));
    return testing::runProgram(
        program, {"--method=EXTRACT", "--vorlan=" + container, "--dest=.", "--log=" + log}, folder, scratch);
  }

  // The run refused the log for the reason why before it did anything: nothing extracted, no
  // other report.
  static void expectLogRefused(const Ran& ran, const std::string& log, const std::string& why,
                               const std::string& folder) {
    const std::string out = testing::plain(ran.out);
    EXPECT_EQ(ran.status, 1) << out << ran.err;
    EXPECT_NE(out.find("Option \"log\" names a file that cannot be the log, \"" + log + "\": " + why),
              std::string::npos)
        << out;
    EXPECT_TRUE(entriesOf(folder).empty()) << out;
    EXPECT_EQ(out.find("Export directory"), std::string::npos) << out;
  }

  ScratchDir scratch;
  int runs = 0;
  std::string shared;
  std::string source;
  std::string container;
  std::string secret;
};

// The log file's name is opened in its folder without following a link, and must be this user's
// own file with one name: anything else is refused before the run does anything.
TEST_F(SharedFolder, LogFileNotThisUsersOwnPlainFileStopsTheRun) {
  const std::string made = scratch.path("made-through-link");
  ASSERT_TRUE(plantLink("../secret", shared + "/relative.log")) << "nobody cannot plant links";
  ASSERT_TRUE(plantLink(made, shared + "/dangling.log"));
  ASSERT_TRUE(plantLink(scratch.path("box"), shared + "/logs"));
  ASSERT_TRUE(asNobody([&] {
    const int fd = ::open((shared + "/nobodys.log").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    return fd < 0 ? -1 : ::close(fd);
  }));
  ASSERT_EQ(::link(secret.c_str(), (shared + "/hard.log").c_str()), 0);
  testing::makeLink(secret, scratch.path("work/own.log"));
  testing::makeDirectory(scratch.path("real"));
  testing::makeLink(scratch.path("real"), scratch.path("work/linked"));

  struct Case {
    std::string log;
    std::string why;      // the reason said; "" for a log that is used
    std::string written;  // where the log's lines land when it is used
  };
  const std::vector<Case> cases = {
      {shared + "/relative.log", "it is a symbolic link", ""},
      {shared + "/dangling.log", "it is a symbolic link", ""},
      {shared + "/nobodys.log", "it belongs to another user", ""},
      {shared + "/hard.log", "it has more than one hard link", ""},
      {scratch.path("work/own.log"), "it is a symbolic link", ""},
      {shared + "/logs/run.log",
       "it goes through \"" + shared + "/logs\", a link of another user in a folder anyone may write", ""},
      // A folder that cannot be made is no place for a log either.
      {"/proc/no-such-folder/run.log", "No such file or directory", ""},
      {scratch.path("secret/run.log"), "Not a directory", ""},
      {shared + "/", "it names no file", ""},
      // What this user owns is used: a new file in the shared folder, and a file reached
      // through a folder link of its own.
      {shared + "/fresh.log", "", shared + "/fresh.log"},
      {scratch.path("work/linked/run.log"), "", scratch.path("real/run.log")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.log);
    std::string folder;
    const Ran ran = extractWithLog(test.log, folder);
    const std::string out = testing::plain(ran.out);
    if (test.why.empty()) {
      EXPECT_EQ(ran.status, 0) << out << ran.err;
      EXPECT_FALSE(entriesOf(folder).empty()) << out;
      EXPECT_NE(testing::contentOf(test.written).find("Export directory is the current directory"),
                std::string::npos);
      struct stat made {};
      ASSERT_EQ(::lstat(test.written.c_str(), &made), 0);
      EXPECT_TRUE(S_ISREG(made.st_mode));
      EXPECT_EQ(made.st_uid, ::geteuid());
      continue;
    }
    expectLogRefused(ran, test.log, test.why, folder);
  }
  // The files behind the names are as they were, and no link's target was made.
  EXPECT_EQ(testing::contentOf(secret), "root's own\n");
  EXPECT_EQ(testing::modeOf(secret) & 07777, 0600u);
  EXPECT_FALSE(existsHere(made));
  EXPECT_EQ(testing::contentOf(shared + "/nobodys.log"), "");
  EXPECT_FALSE(existsHere(scratch.path("box/run.log")));
}

// Only a regular file keeps the log's lines: a fifo (which nobody may be reading, or another user
// is), a socket, a folder or a device at the log's name is refused before the run does anything,
// and is left as it was. The run never waits for a fifo's other end.
TEST_F(SharedFolder, LogNameHeldByNoRegularFileStopsTheRun) {
  ASSERT_TRUE(asNobody([&] { return ::mkfifo((shared + "/nobodys.log").c_str(), 0666); }))
      << "nobody cannot make a fifo";
  ASSERT_EQ(::mkfifo(scratch.path("work/own-fifo.log").c_str(), 0600), 0);
  testing::makeDirectory(scratch.path("work/folder.log"));
  struct Case {
    std::string log;
    std::string kind;
    std::filesystem::file_type type;  // what stays at the name
  };
  std::vector<Case> cases = {
      {shared + "/nobodys.log", "a FIFO", std::filesystem::file_type::fifo},
      {scratch.path("work/own-fifo.log"), "a FIFO", std::filesystem::file_type::fifo},
      {scratch.path("work/folder.log"), "a directory", std::filesystem::file_type::directory},
      {"/dev/null", "a device", std::filesystem::file_type::character},
  };
  // A socket's path must be short: it is bound by its name in the working folder.
  {
    const testing::WorkingDirectory here(scratch.path("work"));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "socket.log");
    if (listener >= 0 &&
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      cases.push_back({scratch.path("work/socket.log"), "a socket", std::filesystem::file_type::socket});
    }
    if (listener >= 0) ::close(listener);
  }
  for (const Case& test : cases) {
    SCOPED_TRACE(test.log);
    std::string folder;
    const Ran ran = extractWithLog(test.log, folder);
    expectLogRefused(ran, test.log, "it is " + test.kind + ", not a regular file", folder);
    std::error_code error;
    EXPECT_EQ(std::filesystem::symlink_status(test.log, error).type(), test.type);
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path("work/folder.log")));
}

// A folder the user may not write is no place for the log: said before anything runs.
TEST_F(SharedFolder, LogInAFolderWithoutWriteAccessStopsTheRun) {
  testing::makeDirectory(scratch.path("closed"), 0755);
  // nobody's run keeps its outputs in the scratch directory and works in its own folder.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0777), 0);
  const std::string folder = freshFolder("nobody");
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(container.c_str(), 0644), 0);
  const std::string log = scratch.path("closed/run.log");
  const testing::ProgramCopy& reachable = testing::programForAnyUser(program);
  ASSERT_FALSE(reachable.path.empty()) << reachable.whyNot;
  const std::string said = testing::outputAsNobody([&] {
    const Ran ran = testing::runProgram(
        reachable.path, {"--method=EXTRACT", "--vorlan=" + container, "--dest=.", "--log=" + log}, folder,
        scratch);
    return std::to_string(ran.status) + "\n" + testing::plain(ran.out);
  });
  ASSERT_EQ(said.find("cannot become nobody"), std::string::npos) << said;
  EXPECT_EQ(said.substr(0, 2), "1\n") << said;
  EXPECT_NE(
      said.find("Option \"log\" names a file that cannot be the log, \"" + log + "\": Permission denied"),
      std::string::npos)
      << said;
  EXPECT_EQ(said.find("Export directory"), std::string::npos) << said;
  EXPECT_TRUE(entriesOf(folder).empty());
}

// The copy a rotation makes is as private as the log it copies.
TEST_F(SharedFolder, RotatedLogKeepsTheLogsMode) {
  const std::string folder = freshFolder("rotate");
  const std::string log = folder + "/run.log";
  const std::string old(1024000, 'x');
  testing::writeText(log, old);
  ASSERT_EQ(::chmod(log.c_str(), 0600), 0);
  const Ran ran = testing::runProgram(
      program, {"--method=EXTRACT", "--vorlan=" + container, "--dest=.", "--log=run.log"}, folder, scratch);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  std::vector<std::string> copies;
  for (const std::string& name : entriesOf(folder)) {
    if (name.rfind("run_", 0) == 0) copies.push_back(name);
  }
  ASSERT_EQ(copies.size(), 1u) << ::testing::PrintToString(entriesOf(folder));
  const std::string copy = folder + "/" + copies.front();
  EXPECT_EQ(testing::modeOf(copy) & 07777, 0600u);
  EXPECT_EQ(testing::gunzipped(copy).substr(0, old.size()), old);
}

// A destination reached through a link another user planted in a sticky folder anyone may write is
// refused by name, as the system refuses to follow such links; links of the user's own still lead.
TEST_F(SharedFolder, DestinationThroughAnotherUsersLinkIsRefused) {
  testing::makeDirectory(scratch.path("victim"));
  const std::string madeThrough = scratch.path("made-through-link");
  ASSERT_TRUE(plantLink(scratch.path("victim"), shared + "/out")) << "nobody cannot plant links";
  ASSERT_TRUE(plantLink(madeThrough, shared + "/dangling"));
  ASSERT_TRUE(plantLink(scratch.path("victim"), shared + "/above"));
  testing::makeDirectory(scratch.path("mine"));
  testing::makeLink(scratch.path("mine"), shared + "/mine");
  testing::makeDirectory(scratch.path("elsewhere"));
  testing::makeLink(scratch.path("elsewhere"), scratch.path("work/linked"));

  struct Case {
    std::string dest;
    std::string refused;  // the link named; "" where the run goes on
    std::string landed;   // where the files land when it does
  };
  const std::vector<Case> cases = {
      {shared + "/out", shared + "/out", ""},
      {shared + "/dangling", shared + "/dangling", ""},
      {shared + "/above/deeper", shared + "/above", ""},
      {shared + "/mine", "", scratch.path("mine")},
      {scratch.path("work/linked"), "", scratch.path("elsewhere")},
  };
  for (const char* method : {"EXTRACT", "INTRACT"}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(method) + " " + test.dest);
      std::vector<std::string> arguments{std::string("--method=") + method, "--dest=" + test.dest};
      if (std::string(method) == "EXTRACT") {
        arguments.push_back("--vorlan=" + container);
      } else {
        arguments.insert(arguments.end(), {"--name=again", "--src=" + source});
      }
      const Ran ran = testing::runProgram(program, arguments, scratch.path("work"), scratch);
      const std::string out = testing::plain(ran.out);
      if (test.refused.empty()) {
        EXPECT_EQ(ran.status, 0) << out << ran.err;
        EXPECT_FALSE(entriesOf(test.landed).empty()) << out;
        continue;
      }
      EXPECT_EQ(ran.status, 1) << out << ran.err;
      EXPECT_NE(out.find("Destination \"" + test.dest + "\" goes through \"" + test.refused +
                         "\", a link of another user in a folder anyone may write: it is not followed"),
                std::string::npos)
          << out;
    }
  }
  EXPECT_TRUE(entriesOf(scratch.path("victim")).empty());
  EXPECT_FALSE(existsHere(madeThrough));
}

// A container named through a link another user planted in a sticky folder anyone may write is
// neither changed nor read, whichever the method: the link would steer the run to a container its
// user never named. A link of the user's own still leads.
TEST_F(SharedFolder, AContainerThroughAnotherUsersLinkIsNeitherChangedNorRead) {
  ASSERT_TRUE(plantLink(container, shared + "/theirs.avn")) << "nobody cannot plant links";
  ASSERT_TRUE(plantLink(scratch.path("box"), shared + "/folder"));
  testing::makeLink(container, shared + "/mine.avn");
  const std::string before = testing::contentOf(container);
  const std::string out = scratch.path("out");
  const std::vector<std::vector<std::string>> methods = {
      {"--method=DELETE", "--nid=1"},     {"--method=APPEND", "--nid=0", "--src=" + source},
      {"--method=RENAME", "--nid=1", "--name=x"}, {"--method=INFO"},
      {"--method=EXTRACT", "--dest=" + out},      {"--method=DIAGNOSTIC"},
  };
  struct Case {
    std::string through;  // the container named
    std::string refused;  // the link named
  };
  for (const Case& test : {Case{shared + "/theirs.avn", shared + "/theirs.avn"},
                           Case{shared + "/folder/box.avn", shared + "/folder"}}) {
    for (std::vector<std::string> arguments : methods) {
      SCOPED_TRACE(arguments.front() + " " + test.through);
      arguments.push_back("--vorlan=" + test.through);
      const Ran ran = testing::runProgram(program, arguments, scratch.path("work"), scratch);
      const std::string said = testing::plain(ran.out);
      EXPECT_EQ(ran.status, 1) << said << ran.err;
      EXPECT_NE(said.find("Container \"" + test.through + "\" goes through \"" + test.refused +
                          "\", a link of another user in a folder anyone may write: it is not followed"),
                std::string::npos)
          << said;
    }
  }
  EXPECT_EQ(testing::contentOf(container), before);
  EXPECT_FALSE(existsHere(out));
  const Ran mine = testing::runProgram(program, {"--method=RENAME", "--nid=1", "--name=x", "--vorlan=" + shared + "/mine.avn"},
                                       scratch.path("work"), scratch);
  EXPECT_EQ(mine.status, 0) << testing::plain(mine.out) << mine.err;
}

// A source or a configuration named through another user's link in a sticky folder anyone may write
// is not followed either: root would pack a folder only it may read into a container where that user
// chose, or take its settings from a file of that user's choosing.
TEST_F(SharedFolder, ASourceOrConfigurationThroughAnotherUsersLinkIsNotFollowed) {
  ASSERT_TRUE(plantLink(source, shared + "/data")) << "nobody cannot plant links";
  testing::writeText(scratch.path("settings.json"), "{}");
  ASSERT_TRUE(plantLink(scratch.path("settings.json"), shared + "/settings.json"));
  const std::string before = testing::contentOf(container);
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"--method=INTRACT", "--name=again", "--src=" + shared + "/data", "--dest=" + shared},
       "Source \"" + shared + "/data\" goes through \"" + shared + "/data\""},
      {{"--method=APPEND", "--nid=0", "--src=" + shared + "/data", "--vorlan=" + container},
       "Source \"" + shared + "/data\" goes through \"" + shared + "/data\""},
      {{"--method=COUNT", "--src=" + shared + "/data/a.txt"},
       "Source \"" + shared + "/data/a.txt\" goes through \"" + shared + "/data\""},
      {{"--method=INFO", "--vorlan=" + container, "--config=" + shared + "/settings.json"},
       "Configuration file \"" + shared + "/settings.json\" goes through \"" + shared + "/settings.json\""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments.front());
    const Ran ran = testing::runProgram(program, test.arguments, scratch.path("work"), scratch);
    const std::string said = testing::plain(ran.out);
    EXPECT_EQ(ran.status, 1) << said << ran.err;
    EXPECT_NE(said.find(test.said + ", a link of another user in a folder anyone may write: it is not followed"),
              std::string::npos)
        << said;
  }
  EXPECT_EQ(testing::contentOf(container), before);
  EXPECT_FALSE(existsHere(shared + "/again.avn"));
}

// Root's edit of a container in a folder anyone may write sweeps what ended runs of the runner
// and of the container's owner left beside it, and nothing another user made under the same
// names: neither their files nor their chunk folders, nor their chunk in a folder of the runner's.
TEST_F(SharedFolder, TheSweepLeavesAnotherUsersLookAlikes) {
  const std::string head = "VORLAN" + std::string(58, '\0');
  enum class Owner { ROOT, NOBODY };
  enum class Kind { FILE, FOLDER, CHUNK_OF_NOBODY };
  struct Planted {
    std::string leaf;
    std::string content;  // a file's bytes; a folder's chunk's name
    Kind kind;
    Owner owner;
  };
  const auto planted = [&](const std::string& n) -> std::vector<Planted> {
    std::vector<Planted> names;
    // The same kinds of leftover for each owner, under marks and clocks of their own.
    for (const auto& [owner, mark, clock] :
         {std::tuple{Owner::ROOT, std::string("17657500000000000001111"), std::string("1765750000000000000")},
          std::tuple{Owner::NOBODY, std::string("17657500000000000004242"), std::string("1765750000000000001")}}) {
      names.push_back({"." + n + "." + mark + ".avn", head, Kind::FILE, owner});
      names.push_back({"." + n + "_2." + mark + ".pvn", head, Kind::FILE, owner});
      names.push_back({"." + n + ".avn." + clock + ".tmp", "", Kind::FILE, owner});
      names.push_back({".." + n + "." + mark + ".avn." + clock + ".tmp", std::string(64, '\0'), Kind::FILE, owner});
      names.push_back({"._avn_" + clock, "1.tmp.avn", Kind::FOLDER, owner});
    }
    // Root's chunk folder, open to all, that nobody put a chunk into.
    names.push_back({"._avn_1765750000000000002", "1.tmp.avn", Kind::CHUNK_OF_NOBODY, Owner::ROOT});
    return names;
  };
  const auto plant = [&](const Planted& p) {
    const std::string path = shared + "/" + p.leaf;
    if (p.kind == Kind::FILE) {
      testing::writeText(path, p.content);
    } else {
      testing::makeDirectory(path, 0700);
      if (p.kind == Kind::FOLDER) testing::writeText(path + "/" + p.content, "chunk");
      if (p.kind == Kind::CHUNK_OF_NOBODY) ::chmod(path.c_str(), 0777);
    }
  };
  struct Case {
    const char* label;
    Owner container;  // whose the container is: whose leftovers go besides root's
  };
  for (const Case& test : {Case{"root's container", Owner::ROOT}, Case{"nobody's container", Owner::NOBODY}}) {
    SCOPED_TRACE(test.label);
    std::filesystem::remove_all(shared);
    testing::makeDirectory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string n = "rb2";
    const std::string container = testing::packTree(program, source, shared, n, scratch);
    if (test.container == Owner::NOBODY) {
      // In nobody's own folder: in one of root's that others may write, nobody's container is
      // no file root's run may replace.
      ASSERT_EQ(::chown(container.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
    }
    const Ran info = testing::runProgram(program, {"--method=INFO", "--vorlan=" + container}, shared, scratch);
    std::map<std::string, std::string> id;
    for (const auto& [name, block] : testing::blocks(info.out)) id[name.substr(name.find(": ") + 2)] = block.at("ID");
    ASSERT_EQ(id.count("/a.txt"), 1U);
    const std::vector<Planted> names = planted(n);
    for (const Planted& p : names) {
      if (p.owner == Owner::ROOT) plant(p);
    }
    ASSERT_TRUE(asNobody([&] {
      for (const Planted& p : names) {
        if (p.owner == Owner::NOBODY) plant(p);
        if (p.kind == Kind::CHUNK_OF_NOBODY) testing::writeText(shared + "/" + p.leaf + "/" + p.content, "chunk");
      }
      return 0;
    })) << "nobody cannot plant files";
    const Ran ran = testing::runProgram(
        program, {"--method=RENAME", "--vorlan=" + container, "--nid=" + id.at("/a.txt"), "--name=b.txt"},
        shared, scratch);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    for (const Planted& p : names) {
      const std::string path = shared + "/" + p.leaf;
      const auto swept = [&](Owner owner) { return owner == Owner::ROOT || owner == test.container; };
      const bool removed = swept(p.owner) && (p.kind != Kind::CHUNK_OF_NOBODY || swept(Owner::NOBODY));
      EXPECT_EQ(testing::present(path), !removed) << p.leaf;
      if (removed) continue;
      if (p.kind == Kind::FILE) {
        EXPECT_EQ(testing::contentOf(path), p.content) << p.leaf;
      } else {
        EXPECT_EQ(testing::contentOf(path + "/" + p.content), "chunk") << p.leaf;
      }
    }
  }
}

// Names are compared as they are written: a file whose name differs from the container's files only
// in the letters of its extension is someone else's, whether the container is box.avn or a main
// file renamed box.AVN (which is opened and changed under that name). Every kind of run leaves such
// files byte for byte, and the sweep of box.AVN takes what its own killed edits leave (the old main
// file kept aside, the new one's temporary), not box.avn's.
TEST_F(SharedFolder, NamesThatDifferInTheLettersOfTheirExtensionSurviveEveryRun) {
  const std::string mark = "17657500000000000001111";
  const std::string clock = "1765750000000000000";
  const std::string head = "VORLAN" + std::string(58, '\0');
  const std::string two = scratch.path("two");
  testing::makeDirectory(two);
  testing::writeText(two + "/a.txt", "a\n");
  testing::writeText(two + "/b.txt", "b\n");
  testing::writeText(scratch.path("added.txt"), "added\n");
  struct Case {
    std::string main;                   // the container's main file, as the runs name it
    std::vector<std::string> kept;      // look-alikes that must survive
    std::vector<std::string> swept;     // leftovers of the container's own killed runs
    std::vector<std::vector<std::string>> runs;
  };
  const std::vector<std::vector<std::string>> edits = {
      {"--method=RENAME", "--nid=1", "--name=renamed.txt"},
      {"--method=APPEND", "--nid=0", "--src=" + scratch.path("added.txt")},
      {"--method=DELETE", "--nid=1"},
  };
  std::vector<std::vector<std::string>> editsAndPack = edits;
  editsAndPack.push_back({"--method=INTRACT", "--name=box", "--src=" + two});
  const std::vector<Case> cases = {
      {"box.avn",
       {"box.AVN", "box.Avn", "box_1.PVN", "box_2.Pvn", ".box.12345.AVN", ".box." + mark + ".AVN",
        ".box_1." + mark + ".PVN", ".box.AVN." + clock + ".tmp", "..box." + mark + ".AVN." + clock + ".tmp",
        ".box." + mark + ".PLACE", ".box.avn.LOCK",
        // A user's dated copies and another container, whose digits read as no run's start.
        ".box.20261215221500123456.avn", ".box_1.20261215221500123456789.pvn",
        ".box.31122025235959000001.avn", ".box.avn.20261215221500123456.tmp", ".box.avn.9999999999999999999.tmp"},
       {},
       editsAndPack},
      {"box.AVN",
       {"box.avn", ".box." + mark + ".avn", ".box_1." + mark + ".pvn", ".box.avn." + clock + ".tmp",
        "..box." + mark + ".avn." + clock + ".tmp", ".box." + mark + ".Avn", "box.AVN_1.pvn",
        ".box.20261215221500123456.AVN", ".box.31122025235959000001.AVN"},
       {".box." + mark + ".AVN", ".box.AVN." + clock + ".tmp"},
       edits},
  };
  for (const Case& test : cases) {
    for (const std::vector<std::string>& arguments : test.runs) {
      SCOPED_TRACE(test.main + " " + arguments.front());
      const std::string folder = freshFolder("case" + std::to_string(runs++));
      const std::string packed = testing::packTree(program, two, folder, "box", scratch);
      if (test.main != "box.avn") {
        ASSERT_EQ(::rename(packed.c_str(), (folder + "/" + test.main).c_str()), 0);
      }
      for (const std::string& leaf : test.kept) testing::writeText(folder + "/" + leaf, head + leaf);
      for (const std::string& leaf : test.swept) testing::writeText(folder + "/" + leaf, head);
      std::vector<std::string> given = arguments;
      given.push_back(given.front() == "--method=INTRACT" ? "--dest=" + folder : "--vorlan=" + folder + "/" + test.main);
      const Ran ran = testing::runProgram(program, given, folder, scratch);
      EXPECT_EQ(ran.status, 0) << testing::plain(ran.out) << ran.err;
      for (const std::string& leaf : test.kept) {
        ASSERT_TRUE(existsHere(folder + "/" + leaf)) << leaf;
        EXPECT_EQ(testing::contentOf(folder + "/" + leaf), head + leaf) << leaf;
      }
      for (const std::string& leaf : test.swept) EXPECT_FALSE(existsHere(folder + "/" + leaf)) << leaf;
      const Ran checked =
          testing::runProgram(program, {"--method=DIAGNOSTIC", "--vorlan=" + folder + "/" + test.main}, folder, scratch);
      EXPECT_NE(testing::plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
    }
  }
  // The folder of box.AVN appended to it: the walk leaves out box.AVN and its lock file, and takes
  // box.avn as the file it is.
  const std::string folder = freshFolder("itself");
  const std::string packed = testing::packTree(program, two, folder, "box", scratch);
  const std::string main = folder + "/box.AVN";
  ASSERT_EQ(::rename(packed.c_str(), main.c_str()), 0);
  testing::writeText(folder + "/box.avn", head + "box.avn");
  const Ran appended =
      testing::runProgram(program, {"--method=APPEND", "--nid=0", "--src=" + folder, "--vorlan=" + main}, folder, scratch);
  EXPECT_EQ(appended.status, 0) << testing::plain(appended.out) << appended.err;
  const auto listed = testing::blocks(testing::runProgram(program, {"--method=INFO", "--vorlan=" + main}, folder, scratch).out);
  const std::string added = listed.at("Folder: /itself").at("ID");
  std::vector<std::string> inside;
  for (const auto& [name, block] : testing::blocks(
           testing::runProgram(program, {"--method=INFO", "--vorlan=" + main, "--nid=" + added}, folder, scratch).out)) {
    inside.push_back(name);
  }
  EXPECT_EQ(inside, std::vector<std::string>{"File: /itself/box.avn"});
  EXPECT_EQ(testing::contentOf(folder + "/box.avn"), head + "box.avn");
}

// A segmented container whose main file was renamed box.AVN reads its part files under the names
// of box.avn, whose runs hold another lock and place, replace and sweep those names: it is not
// changed under the other name. Before, an addition beside a file box.avn took that file for the
// main file in its note, put its new part files away again as if the placing were undone, and
// left box.AVN naming part files that were gone.
TEST_F(SharedFolder, ASegmentedContainerRenamedInOtherLettersIsReadButNotChanged) {
  const std::string big = scratch.path("big");
  testing::makeDirectory(big);
  testing::writeText(big + "/note.txt", "note\n");
  testing::writeText(big + "/sparse.bin", "");
  std::filesystem::resize_file(big + "/sparse.bin", 530ULL << 20);
  const std::string more = scratch.path("more");
  testing::makeDirectory(more);
  testing::writeText(more + "/more.bin", "");
  std::filesystem::resize_file(more + "/more.bin", 530ULL << 20);
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=64mb", "--compress=lz4"};
  for (const bool otherFile : {false, true}) {
    SCOPED_TRACE(otherFile ? "beside a file box.avn" : "alone");
    const std::string folder = freshFolder(otherFile ? "segmented-beside" : "segmented-alone");
    const std::string packed = testing::packTree(program, big, folder, "box", scratch, segmented);
    ASSERT_TRUE(existsHere(folder + "/box_2.pvn")) << "no part files were made";
    const std::string main = folder + "/box.AVN";
    ASSERT_EQ(::rename(packed.c_str(), main.c_str()), 0);
    if (otherFile) testing::writeText(folder + "/box.avn", "someone's box.avn\n");
    const std::string id =
        testing::blocks(testing::runProgram(program, {"--method=INFO", "--vorlan=" + main}, folder, scratch).out)
            .at("File: /note.txt")
            .at("ID");
    const std::map<std::string, std::string> before = snapshot(folder);
    std::vector<std::vector<std::string>> changes = {
        {"--method=APPEND", "--nid=0", "--src=" + more},
        {"--method=DELETE", "--nid=" + id},
        {"--method=RENAME", "--nid=" + id, "--name=renamed.txt"},
    };
    for (std::vector<std::string> arguments : changes) {
      SCOPED_TRACE(arguments.front());
      arguments.insert(arguments.end(), segmented.begin(), segmented.end());
      arguments.push_back("--vorlan=" + main);
      const Ran ran = testing::runProgram(program, arguments, folder, scratch);
      const std::string out = testing::plain(ran.out);
      EXPECT_EQ(ran.status, 1) << out << ran.err;
      EXPECT_NE(out.find("Container \"" + main + "\" is not changed: its part files bear the names of \"" + folder +
                         "/box.avn\""),
                std::string::npos)
          << out;
      EXPECT_EQ(snapshot(folder), before);
    }
    const Ran checked = testing::runProgram(program, {"--method=DIAGNOSTIC", "--vorlan=" + main}, folder, scratch);
    EXPECT_NE(testing::plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
  }
}

// A note of a placing that another user put beside root's container in a folder anyone may write
// is not trusted: trusted, this one (whose names hold none of the files it names) would keep
// readers out and stop every change. Readers read the container, the next change goes ahead, and
// the note stays as it was.
TEST_F(SharedFolder, AnotherUsersNoteOfAPlacingIsNotTrusted) {
  const std::string box = testing::packTree(program, source, shared, "box", scratch);
  const std::string note = ".box.17657500000000000004242.place";
  ASSERT_TRUE(asNobody([&] {
    testing::writeText(shared + "/" + note,
                       "vorlan placing 1\nmarks 17657500000000000004242 17657500000000000004343\n0 1 2 3 4\n"
                       "1 5 6 7 8\nend\n");
    return 0;
  })) << "nobody cannot plant files";
  const std::string planted = snapshot(shared).at(note);

  const Ran checked = testing::runProgram(program, {"--method=DIAGNOSTIC", "--vorlan=" + box}, shared, scratch);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_NE(testing::plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
  const std::string id = testing::blocks(testing::runProgram(program, {"--method=INFO", "--vorlan=" + box}, shared,
                                                             scratch).out)
                             .at("File: /a.txt")
                             .at("ID");
  const Ran renamed = testing::runProgram(
      program, {"--method=RENAME", "--vorlan=" + box, "--nid=" + id, "--name=b.txt"}, shared, scratch);
  EXPECT_EQ(renamed.status, 0) << renamed.out << renamed.err;
  EXPECT_EQ(testing::plain(renamed.out).find("unfinished"), std::string::npos) << renamed.out;
  EXPECT_EQ(testing::blocks(testing::runProgram(program, {"--method=INFO", "--vorlan=" + box}, shared, scratch).out)
                .count("File: /b.txt"),
            1U);
  EXPECT_EQ(snapshot(shared).at(note), planted);
}

// Another user's file at the name of the note a placing keeps, in a folder anyone may write, is no
// note: readers read the container. No placing could keep its note there, so a change is refused
// up front, naming the file and its owner and what to do, and nothing changes.
TEST_F(SharedFolder, AnotherUsersFileAtTheNotesNameRefusesAChangeUpFront) {
  const std::string box = testing::packTree(program, source, shared, "box", scratch);
  const std::string note = ".box.avn.place";
  ASSERT_TRUE(asNobody([&] {
    testing::writeText(shared + "/" + note, "vorlan placing 1\nmarks 17657500000000000004242 "
                                            "17657500000000000004343\n0 1 2 3 4\n1 5 6 7 8\nend\n");
    return 0;
  })) << "nobody cannot plant files";
  const auto before = snapshot(shared);

  const Ran checked = testing::runProgram(program, {"--method=DIAGNOSTIC", "--vorlan=" + box}, shared, scratch);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_NE(testing::plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
  const Ran renamed =
      testing::runProgram(program, {"--method=RENAME", "--vorlan=" + box, "--nid=1", "--name=b.txt"}, shared, scratch);
  EXPECT_EQ(renamed.status, 1) << renamed.out << renamed.err;
  const std::string said = testing::plain(renamed.out);
  EXPECT_NE(said.find("\"" + shared + "/" + note + "\", the name of the note its placing keeps, belongs to "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("ask root, or move the container"), std::string::npos) << said;
  EXPECT_EQ(snapshot(shared), before);
}

// A name the run may not take is refused before anything is renamed: a file another user planted
// where others may write (its owner would get the run's data) and anything at a part file's name
// that the old container's record does not name. The run names it, exits 1, and every entry of the
// folder stays as it was, the old container whole. A rename that fails on the way puts back what
// it replaced.
TEST_F(SharedFolder, NamesTheRunMayNotTakeAreRefusedAndNothingChanges) {
  const passwd* account = ::getpwuid(65534);
  ASSERT_NE(account, nullptr);
  const std::string planter = account->pw_name;
  // Part files come above 500 MiB over more than one worker; a sparse file costs no disk. One
  // segmented container, packed once, is copied into each folder that needs one.
  const std::string big = scratch.path("big");
  testing::makeDirectory(big);
  testing::writeText(big + "/note.txt", "note\n");
  testing::writeText(big + "/sparse.bin", "");
  std::filesystem::resize_file(big + "/sparse.bin", 530ULL << 20);
  const std::vector<std::string> segmented{"--frameSize=512mb", "--compress=lz4"};
  const std::string model = scratch.path("model");
  testing::makeDirectory(model);
  std::vector<std::string> first{"--workers=2"};
  first.insert(first.end(), segmented.begin(), segmented.end());
  testing::packTree(program, big, model, "box", scratch, first);
  ASSERT_TRUE(existsHere(model + "/box_2.pvn")) << "no part files were made";
  // A container holding a secret, closed to others.
  const std::string secrets = scratch.path("secrets");
  testing::makeDirectory(secrets);
  testing::writeText(secrets + "/secret.txt", "root's own\n");
  ASSERT_EQ(::chmod((secrets + "/secret.txt").c_str(), 0600), 0);
  testing::writeText(secrets + "/other.txt", "other\n");
  testing::makeDirectory(secrets + "/sub");
  testing::writeText(secrets + "/sub/inner.txt", "inner\n");
  const std::string vault = testing::packTree(program, secrets, scratch.path("box"), "vault", scratch);

  enum class plant_t { NOBODYS_FILE, NOBODYS_LINK, NOBODYS_FIFO, OWN_DIRECTORY, OWN_FILE, IMMUTABLE, APPEND_ONLY };
  struct Case {
    std::string label;
    bool shared;            // a folder anyone may write (1777), else the runner's own
    bool prior;             // the segmented container box is in the folder
    std::string name;       // where the plant goes
    plant_t plant;
    std::string method;     // PACK_SECRET, REPACK (box over three workers), EXTRACT (the vault)
    std::string said;       // the message, the folder's path in place of "@"
  };
  const std::string nobodys = ", a file of user " + planter + " in a folder others may write: it is not replaced";
  const std::vector<Case> cases = {
      {"another user's file at the main file's name", true, false, "nightly.avn", plant_t::NOBODYS_FILE,
       "PACK_SECRET", "\"@/nightly.avn\"" + nobodys},
      {"another user's file at a file extracted", true, false, "secret.txt", plant_t::NOBODYS_FILE, "EXTRACT",
       "\"@/secret.txt\"" + nobodys},
      {"another user's file at a new part file's name", true, true, "box_3.pvn", plant_t::NOBODYS_FILE, "REPACK",
       "\"@/box_3.pvn\"" + nobodys},
      {"the runner's directory at a new part file's name", false, true, "box_3.pvn", plant_t::OWN_DIRECTORY,
       "REPACK", "\"@/box_3.pvn\", a directory of user root: it is not replaced, and nothing was changed"},
      // Neither followed nor replaced, and what stands there is named, as for a file.
      {"another user's link at a file extracted", true, false, "secret.txt", plant_t::NOBODYS_LINK, "EXTRACT",
       "\"@/secret.txt\", a link of user " + planter + " in a folder others may write: it is neither followed "
       "nor replaced"},
      {"another user's FIFO at a file extracted", true, false, "secret.txt", plant_t::NOBODYS_FIFO, "EXTRACT",
       "\"@/secret.txt\", a FIFO of user " + planter + " in a folder others may write: it is not replaced"},
      {"another user's link at a folder extracted", true, false, "sub", plant_t::NOBODYS_LINK, "EXTRACT",
       "\"@/sub\", a link of user " + planter + " in a folder others may write: it is neither followed nor "
       "replaced"},
      {"another user's FIFO at a folder extracted", true, false, "sub", plant_t::NOBODYS_FIFO, "EXTRACT",
       "\"@/sub\", a FIFO of user " + planter + " in a folder others may write: it is not replaced"},
      {"another user's file at a folder extracted", true, false, "sub", plant_t::NOBODYS_FILE, "EXTRACT",
       "\"@/sub\"" + nobodys},
      {"the runner's file the record does not name", false, true, "box_3.pvn", plant_t::OWN_FILE, "REPACK",
       "\"@/box_3.pvn\" is no part file the record of the container names: it is not replaced"},
      // Refused before anything is written: the run may not write it, or may write it but neither
      // rename nor remove it.
      {"an old part file that cannot be changed", false, true, "box_2.pvn", plant_t::IMMUTABLE, "REPACK",
       "Part file \"@/box_2.pvn\" of the container cannot be written: Operation not permitted; nothing was "
       "changed"},
      {"an old part file that cannot be renamed", false, true, "box_2.pvn", plant_t::APPEND_ONLY, "REPACK",
       "Part file \"@/box_2.pvn\" of the container cannot be written: Operation not permitted; nothing was "
       "changed"},
  };
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const std::string folder = freshFolder("names" + std::to_string(serial++));
    if (test.shared) {
      ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    }
    if (test.prior) {
      for (const char* file : {"box.avn", "box_1.pvn", "box_2.pvn"}) {
        std::filesystem::copy_file(model + "/" + file, folder + "/" + file);
        ASSERT_EQ(::chmod((folder + "/" + file).c_str(), 0600), 0);
      }
    }
    const std::string planted = folder + "/" + test.name;
    switch (test.plant) {
      case plant_t::NOBODYS_FILE:
        ASSERT_TRUE(plantFile(planted)) << "nobody cannot plant files";
        break;
      case plant_t::NOBODYS_LINK:
        ASSERT_TRUE(plantLink(secret, planted)) << "nobody cannot plant links";
        break;
      case plant_t::NOBODYS_FIFO:
        ASSERT_TRUE(asNobody([&] { return ::mkfifo(planted.c_str(), 0666); })) << "nobody cannot plant FIFOs";
        break;
      case plant_t::OWN_DIRECTORY:
        testing::makeDirectory(planted);
        break;
      case plant_t::OWN_FILE:
        testing::writeText(planted, "the runner's own\n");
        break;
      case plant_t::IMMUTABLE:
        if (!testing::setImmutable(planted, true)) {
          std::cout << "no immutable files here: " << test.label << " is not tried\n";
          continue;
        }
        break;
      case plant_t::APPEND_ONLY:
        if (!testing::setAppendOnly(planted, true)) {
          std::cout << "no append-only files here: " << test.label << " is not tried\n";
          continue;
        }
        break;
    }
    std::vector<std::string> arguments;
    if (test.method == "PACK_SECRET") {
      arguments = {"--method=INTRACT", "--name=nightly", "--src=" + secrets, "--dest=" + folder};
    } else if (test.method == "REPACK") {
      arguments = {"--method=INTRACT", "--name=box", "--src=" + big, "--dest=" + folder, "--workers=3"};
      arguments.insert(arguments.end(), segmented.begin(), segmented.end());
    } else {
      arguments = {"--method=EXTRACT", "--vorlan=" + vault, "--dest=" + folder};
    }
    const auto before = snapshot(folder);
    const Ran ran = testing::runProgram(program, arguments, scratch.path("work"), scratch);
    const auto after = snapshot(folder);
    if (test.plant == plant_t::IMMUTABLE) testing::setImmutable(planted, false);
    if (test.plant == plant_t::APPEND_ONLY) testing::setAppendOnly(planted, false);
    const std::string out = testing::plain(ran.out);
    EXPECT_EQ(ran.status, 1) << out << ran.err;
    std::string said = test.said;
    said.replace(said.find('@'), 1, folder);
    EXPECT_NE(out.find(said), std::string::npos) << out;
    if (test.method == "EXTRACT") {
      // What stands in the way is said once, in these words only; a file below a folder it kept
      // from being made is named, with that as the reason.
      std::map<std::string, int> errors;
      std::istringstream shown(out);
      for (std::string line; std::getline(shown, line);) {
        const size_t text = line.find(" : ");
        if (line.rfind("Error", 0) == 0 && text != std::string::npos) ++errors[line.substr(text + 3)];
      }
      for (const auto& [text, times] : errors) EXPECT_EQ(times, 1) << text << "\n" << out;
      EXPECT_EQ(out.find(" for filename "), std::string::npos) << out;
      if (test.name == "sub") {
        EXPECT_EQ(errors.count("\"" + folder + "/sub/inner.txt\" is not extracted: its folder \"" + folder +
                               "/sub\" cannot be made"),
                  1U)
            << out;
      }
      // The other files of the container still come out; nothing that was there changed.
      EXPECT_EQ(testing::contentOf(folder + "/other.txt"), "other\n");
      for (const auto& [name, state] : before) {
        EXPECT_EQ(after.count(name) != 0 ? after.at(name) : "missing", state) << name;
      }
    } else {
      EXPECT_EQ(after, before);
    }
    if (test.prior) {
      const Ran checked =
          testing::runProgram(program, {"--method=DIAGNOSTIC", "--vorlan=" + folder + "/box.avn"},
                              scratch.path("work"), scratch);
      EXPECT_NE(testing::plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos)
          << checked.out;
    }
  }
}

// A segmented container (part files come above 500 MiB over more than one worker; a sparse file
// costs no disk) whose files differ from one pack to the next.
struct Segmented {
  explicit Segmented(const std::string& source) : source(source) {
    testing::makeDirectory(source);
    testing::writeText(source + "/sparse.bin", "");
    std::filesystem::resize_file(source + "/sparse.bin", 530ULL << 20);
  }
  // The source of pack number round: its bytes at a few places say which.
  void round(int number) const {
    std::fstream sparse(source + "/sparse.bin", std::ios::in | std::ios::out | std::ios::binary);
    for (const uint64_t at : {uint64_t{0}, uint64_t{300} << 20, uint64_t{529} << 20}) {
      sparse.seekp(static_cast<std::streamoff>(at));
      sparse << "round " << number << "\n";
    }
  }
  std::vector<std::string> pack(const std::string& folder) const {
    return {"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + folder,
            "--workers=2",      "--frameSize=512mb", "--compress=lz4"};
  }
  std::string source;
};

// The bytes of the container box's files in folder, by name.
std::map<std::string, std::string> containerBytes(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const char* name : {"box.avn", "box_1.pvn", "box_2.pvn"}) {
    files[name] = existsHere(folder + "/" + name) ? testing::contentOf(folder + "/" + name) : "missing";
  }
  return files;
}

// Starts loop as the user uid, over and over until the child is killed; the child's id.
pid_t loopAs(uid_t uid, const std::function<void()>& loop) {
  return testing::startChild(
      [&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) return 3;
        while (true) loop();
      },
      600);
}

// Root packs a segmented container over itself in folder, three times, while nobody runs pass
// over and over; in the user's folder (usersFolder), nobody owns the folder and the container.
// Each pack exits 0 with the new container whole, or 1 with every file of the old one byte for
// byte; the third user's file keeps its owner, mode and bytes; the next change finds the container
// whole.
void repackWhileNobodyLoops(const ScratchDir& scratch, const std::string& folder, bool usersFolder,
                            const std::string& third, const std::function<void()>& pass) {
  const Segmented big(scratch.path("big"));
  big.round(0);
  ASSERT_EQ(testing::runProgram(program, big.pack(folder), scratch.path("work"), scratch).status, 0);
  if (usersFolder) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    for (const auto& [name, bytes] : containerBytes(folder)) {
      ASSERT_EQ(::chown((folder + "/" + name).c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod((folder + "/" + name).c_str(), 0640), 0);
    }
  } else {
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  }
  struct stat thirds {};
  ASSERT_EQ(::stat(third.c_str(), &thirds), 0);
  const std::string thirdBytes = testing::contentOf(third);
  const pid_t loop = loopAs(65534, pass);
  ASSERT_GT(loop, 0);
  const auto diagnosed = [&] {
    return testing::plain(testing::runProgram(program, {"--method=DIAGNOSTIC", "--vorlan=" + folder + "/box.avn"},
                                              scratch.path("work"), scratch)
                              .out);
  };
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    big.round(round);
    const auto before = containerBytes(folder);
    const Ran ran = testing::runProgram(program, big.pack(folder), scratch.path("work"), scratch);
    const std::string out = testing::plain(ran.out);
    if (ran.status == 0) {
      const std::string checked = diagnosed();
      EXPECT_NE(checked.find("Diagnostic status: OK 100%"), std::string::npos) << checked;
    } else {
      EXPECT_EQ(ran.status, 1) << out << ran.err;
      EXPECT_TRUE(containerBytes(folder) == before) << out;
    }
    struct stat status {};
    ASSERT_EQ(::stat(third.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, thirds.st_uid);
    EXPECT_EQ(status.st_mode, thirds.st_mode);
    EXPECT_EQ(testing::contentOf(third), thirdBytes);
  }
  ::kill(loop, SIGKILL);
  testing::exitCodeOf(loop);
  const Ran renamed = testing::runProgram(
      program, {"--method=RENAME", "--vorlan=" + folder + "/box.avn", "--nid=1", "--name=renamed"},
      scratch.path("work"), scratch);
  EXPECT_EQ(renamed.status, 0) << renamed.out << renamed.err;
  const std::string checked = diagnosed();
  EXPECT_NE(checked.find("Diagnostic status: OK 100%"), std::string::npos) << checked;
}

// In a folder anyone may write, another user's loop makes files at the container's names: no name
// is ever free while root places a new container, so the loop never gets one.
TEST_F(SharedFolder, NoNameOfAContainerIsFreeWhileItIsPlaced) {
  const std::string folder = freshFolder("free");
  repackWhileNobodyLoops(scratch, folder, false, secret, [&folder] {
    for (const char* name : {"box_1.pvn", "box_2.pvn", "box.avn"}) {
      const int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) ::close(fd);
    }
  });
}

// In the folder of the user whose container root packs over, the user's loop puts links to a third
// user's file (open to all) at the staged names the run writes: owner and mode go only to the files
// the run wrote, so the third user's file keeps its owner, mode and bytes.
TEST_F(SharedFolder, OwnerAndModeGoOnlyToTheFilesTheRunWrote) {
  testing::makeDirectory(scratch.path("third"));
  const std::string third = scratch.path("third/file");
  testing::writeText(third, "the third user's own\n");
  ASSERT_EQ(::chown(third.c_str(), 1, 1), 0);
  ASSERT_EQ(::chmod(third.c_str(), 0666), 0);
  const std::string folder = freshFolder("owned");
  repackWhileNobodyLoops(scratch, folder, true, third, [&folder, &third] {
    for (const std::string& name : entriesOf(folder)) {
      const bool staged = name.rfind(".box", 0) == 0 && name.find(".tmp") == std::string::npos && name.size() > 4 &&
                          (name.compare(name.size() - 4, 4, ".pvn") == 0 || name.compare(name.size() - 4, 4, ".avn") == 0);
      if (!staged) continue;
      const std::string link = folder + "/.planted";
      ::unlink(link.c_str());
      if (::link(third.c_str(), link.c_str()) == 0) ::rename(link.c_str(), (folder + "/" + name).c_str());
    }
  });
}

// The user nobody's folder users/c, holding a container root packed there, and users/elsewhere,
// another folder of nobody's. While root runs, nobody swaps c for a link to elsewhere (keeping it as
// users/c.real) as soon as the run has made a staged file in it.
struct SwappedFolder {
  explicit SwappedFolder(const std::string& users)
      : users(users), folder(users + "/c"), real(users + "/c.real"), elsewhere(users + "/elsewhere") {}
  // The container box packed into folder with the arguments pack, everything nobody's; false on
  // failure.
  bool packed(const std::vector<std::string>& pack, ScratchDir& scratch) const {
    bool owned = ::chown(users.c_str(), 65534, 65534) == 0;
    testing::makeDirectory(folder);
    testing::makeDirectory(elsewhere);
    if (testing::runProgram(program, pack, scratch.path("work"), scratch).status != 0) return false;
    for (const std::string& path : {folder, elsewhere}) owned = ::chown(path.c_str(), 65534, 65534) == 0 && owned;
    for (const std::string& name : entriesOf(folder)) {
      owned = ::chown((folder + "/" + name).c_str(), 65534, 65534) == 0 && owned;
    }
    return owned;
  }
  // The program run with arguments while nobody waits to swap the folder, as soon as an entry of
  // it begins with one of prefixes: by default a staged file (".box_1.<mark>.pvn") or the
  // temporary it is written through ("..box_1..."). With mirror, nobody first makes a folder of
  // that entry's name in elsewhere, holding a file of nobody's.
  Ran run(const std::vector<std::string>& arguments, ScratchDir& scratch,
          const std::vector<std::string>& prefixes = {".box_", "..box_"}, bool mirror = false) const {
    const pid_t loop = loopAs(65534, [&] {
      if (existsHere(real)) {
        ::pause();
        return;
      }
      for (const std::string& name : entriesOf(folder)) {
        if (std::none_of(prefixes.begin(), prefixes.end(),
                         [&name](const std::string& prefix) { return name.rfind(prefix, 0) == 0; })) {
          continue;
        }
        if (mirror) {
          if (::mkdir((elsewhere + "/" + name).c_str(), 0755) != 0) return;
          testing::writeText(elsewhere + "/" + name + "/nobody's", "nobody's own\n");
        }
        if (::rename(folder.c_str(), real.c_str()) == 0) ::symlink(elsewhere.c_str(), folder.c_str());
        return;
      }
    });
    EXPECT_GT(loop, 0);
    const Ran ran = testing::runProgram(program, arguments, scratch.path("work"), scratch);
    if (loop > 0) {
      ::kill(loop, SIGKILL);
      testing::exitCodeOf(loop);
    }
    return ran;
  }
  // What DIAGNOSTIC says of the container in the real folder.
  std::string diagnosed(ScratchDir& scratch) const {
    return testing::plain(
        testing::runProgram(program, {"--method=DIAGNOSTIC", "--vorlan=" + real + "/box.avn"}, scratch.path("work"),
                            scratch)
            .out);
  }
  const std::string users;
  const std::string folder;
  const std::string real;
  const std::string elsewhere;
};

// The user whose container root packs over, in the user's own folder, swaps that folder for a link
// to another folder of theirs as soon as root's run has made a file in it: the run keeps to the
// folder it opened and checked. Afterwards no file of the run lies in either folder, and the real
// folder holds one whole container, the old one or the new.
TEST_F(SharedFolder, AFolderSwappedForALinkDuringAPackKeepsTheRunInTheFolderItOpened) {
  const Segmented big(scratch.path("big"));
  big.round(0);
  const SwappedFolder swapped(freshFolder("users"));
  ASSERT_TRUE(swapped.packed(big.pack(swapped.folder), scratch));
  const std::string& real = swapped.real;
  big.round(1);
  const Ran ran = swapped.run(big.pack(swapped.folder), scratch);
  const std::string out = testing::plain(ran.out);
  ASSERT_TRUE(existsHere(real)) << "the folder was not swapped while the run wrote: " << out;
  EXPECT_TRUE(ran.status == 0 || ran.status == 1) << out << ran.err;
  std::vector<std::string> left = entriesOf(real);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"box.avn", "box_1.pvn", "box_2.pvn"})) << out;
  EXPECT_TRUE(entriesOf(swapped.elsewhere).empty()) << out;

  // One container, either round: every marker of one round, at its size, and sound throughout.
  const std::string checked = swapped.diagnosed(scratch);
  EXPECT_NE(checked.find("Diagnostic status: OK 100%"), std::string::npos) << checked;
  const std::string extracted = freshFolder("swapped-out");
  const Ran unpacked = testing::runProgram(
      program, {"--method=EXTRACT", "--vorlan=" + real + "/box.avn", "--dest=" + extracted}, scratch.path("work"),
      scratch);
  ASSERT_EQ(unpacked.status, 0) << unpacked.out << unpacked.err;
  const std::string file = extracted + "/sparse.bin";
  ASSERT_EQ(std::filesystem::file_size(file), 530ULL << 20);
  std::ifstream bytes(file, std::ios::binary);
  std::string first(8, '\0');
  bytes.read(first.data(), 8);
  EXPECT_TRUE(first == "round 0\n" || first == "round 1\n") << first;
  for (const uint64_t at : {uint64_t{300} << 20, uint64_t{529} << 20}) {
    std::string marker(8, '\0');
    bytes.seekg(static_cast<std::streamoff>(at));
    bytes.read(marker.data(), 8);
    EXPECT_EQ(marker, first) << at;
  }
}

// The same swap during an addition to that container: an APPEND opens the container's folder once
// and makes, renames and removes every file of its run there, so the swap changes nothing of what it
// does. Afterwards the real folder holds the container with the addition and nothing else of the
// run (no staged file, no note of its placing), and the other folder holds nothing.
TEST_F(SharedFolder, AFolderSwappedForALinkDuringAnAppendKeepsTheRunInTheFolderItOpened) {
  const Segmented big(scratch.path("big"));
  big.round(0);
  const SwappedFolder swapped(freshFolder("users"));
  ASSERT_TRUE(swapped.packed(big.pack(swapped.folder), scratch));
  const std::string& real = swapped.real;
  const Segmented more(scratch.path("more"));
  more.round(1);
  const Ran ran = swapped.run({"--method=APPEND", "--vorlan=" + swapped.folder + "/box.avn", "--src=" + more.source,
                               "--nid=0", "--workers=2", "--frameSize=512mb", "--compress=lz4"},
                              scratch);
  const std::string out = testing::plain(ran.out);
  ASSERT_TRUE(existsHere(real)) << "the folder was not swapped while the run wrote: " << out;
  EXPECT_EQ(ran.status, 0) << out << ran.err;
  size_t parts = 0;
  for (const std::string& name : entriesOf(real)) {
    if (name == "box.avn" || name == ".box.avn.lock") continue;
    const bool part = name.size() > 8 && name.rfind("box_", 0) == 0 && name.compare(name.size() - 4, 4, ".pvn") == 0 &&
                      name.find_first_not_of("0123456789", 4) == name.size() - 4;
    EXPECT_TRUE(part) << name << "\n" << out;
    ++parts;
  }
  EXPECT_GT(parts, 2u) << out;
  EXPECT_TRUE(entriesOf(swapped.elsewhere).empty()) << out;
  const std::string checked = swapped.diagnosed(scratch);
  EXPECT_NE(checked.find("Diagnostic status: OK 100%"), std::string::npos) << checked;
}

// A run removes the temporary folders it made by their names when it ends: through the folder it
// opened, and only while a name still stands for what the run made. Here nobody swaps the folder of
// a container an APPEND adds to (by its main file, whose dumps go into a temporary folder) as soon as
// that folder is made, for a link to a folder of theirs that holds a folder of the same name: the
// run finishes in the folder it opened, and nobody's folder keeps its file.
TEST_F(SharedFolder, ARunRemovesOnlyTheTemporaryFoldersItMade) {
  const SwappedFolder swapped(freshFolder("users"));
  ASSERT_TRUE(swapped.packed({"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + swapped.folder}, scratch));
  const std::string more = scratch.path("more");
  testing::makeDirectory(more);
  testing::writeText(more + "/large.bin", "");
  std::filesystem::resize_file(more + "/large.bin", 80ULL << 20);
  const Ran ran = swapped.run({"--method=APPEND", "--vorlan=" + swapped.folder + "/box.avn", "--src=" + more,
                               "--nid=0", "--compress=lz4"},
                              scratch, {"._avn_"}, true);
  const std::string out = testing::plain(ran.out);
  ASSERT_TRUE(existsHere(swapped.real)) << "the folder was not swapped while the run wrote: " << out;
  EXPECT_EQ(ran.status, 0) << out << ran.err;
  const std::vector<std::string> planted = entriesOf(swapped.elsewhere);
  ASSERT_EQ(planted.size(), 1u) << out;
  EXPECT_EQ(entriesOf(swapped.elsewhere + "/" + planted.front()), std::vector<std::string>{"nobody's"}) << out;
  for (const std::string& name : entriesOf(swapped.real)) {
    EXPECT_TRUE(name == "box.avn" || name == ".box.avn.lock") << name << "\n" << out;
  }
  const std::string checked = swapped.diagnosed(scratch);
  EXPECT_NE(checked.find("Diagnostic status: OK 100%"), std::string::npos) << checked;
}

// The folder's owner is trusted in a folder others may write: root packing over a user's container
// in the user's own folder keeps the user's owner and bits, and extracting over a user's file there
// replaces it by a file of root's.
TEST_F(SharedFolder, FilesOfTheFolderOwnerAreReplaced) {
  const std::string folder = freshFolder("users");
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  const std::string box = testing::packTree(program, source, folder, "box", scratch);
  testing::writeText(folder + "/a.txt", "the user's old bytes\n");
  for (const std::string& path : {box, folder + "/a.txt"}) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  }
  const std::vector<std::vector<std::string>> runs = {
      {"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + folder},
      {"--method=EXTRACT", "--vorlan=" + container, "--dest=" + folder},
  };
  for (const auto& arguments : runs) {
    const Ran ran = testing::runProgram(program, arguments, scratch.path("work"), scratch);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  }
  EXPECT_EQ(testing::contentOf(folder + "/a.txt"), "a\n");
  // The container keeps its bits too; an extracted file is root's and takes the bits the container
  // stores.
  for (const auto& [path, owner] : {std::pair{box, 65534u}, std::pair{folder + "/a.txt", 0u}}) {
    struct stat entry {};
    ASSERT_EQ(::lstat(path.c_str(), &entry), 0);
    EXPECT_EQ(entry.st_uid, owner) << path;
  }
  EXPECT_EQ(testing::modeOf(box) & 07777, 0600u);
}

// Root's data never go into a file another account owns, even where that account may have its
// files replaced (its own folder inside one anyone may write, or a destination it made): the file
// at the target is a new one of root's with the container's bytes and bits, and the other user's
// old file, reached here through a second name of its own, keeps its bytes, owner and bits.
TEST_F(SharedFolder, AnotherUsersFileAtATargetGivesWayToOneOfTheRunnersOwn) {
  const std::string keys = scratch.path("keys");
  testing::makeDirectory(keys);
  testing::makeDirectory(keys + "/sub");
  testing::writeText(keys + "/top.key", "top secret\n");
  testing::writeText(keys + "/sub/secret.key", "root secret\n");
  for (const char* name : {"/top.key", "/sub/secret.key"}) ASSERT_EQ(::chmod((keys + name).c_str(), 0600), 0);
  const std::string vault = testing::packTree(program, keys, scratch.path("box"), "keys", scratch);
  // nobody keeps a second name of each file it plants in a folder of its own.
  const std::string kept = scratch.path("kept");
  testing::makeDirectory(kept);
  ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
  const std::string old = "nobody's old bytes\n";

  struct Case {
    std::string label;
    std::string dest;                 // below the folder anyone may write
    std::string folder;               // the folder nobody makes there first
    std::vector<std::string> planted; // nobody's files, below the folder anyone may write
    std::string replaced;             // the target that becomes root's, below the destination
    int status;
  };
  const std::vector<Case> cases = {
      // top.key, in root's folder anyone may write, is refused as before.
      {"nobody's folder below the destination", "", "sub", {"sub/secret.key", "top.key"}, "sub/secret.key", 1},
      {"a destination nobody made", "out", "out", {"out/top.key"}, "top.key", 0},
  };
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const std::string folder = freshFolder("keys" + std::to_string(serial));
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    std::vector<std::pair<std::string, std::string>> names;  // planted, its second name
    for (const std::string& name : test.planted) {
      names.emplace_back(folder + "/" + name, kept + "/" + std::to_string(serial) + "-" + std::to_string(names.size()));
    }
    ASSERT_TRUE(asNobody([&] {
      if (::mkdir((folder + "/" + test.folder).c_str(), 0755) != 0) return -1;
      for (const auto& [path, second] : names) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return -1;
        const bool written =
            ::fchmod(fd, 0644) == 0 && ::write(fd, old.data(), old.size()) == static_cast<ssize_t>(old.size());
        if (::close(fd) != 0 || !written || ::link(path.c_str(), second.c_str()) != 0) return -1;
      }
      return 0;
    })) << "nobody cannot plant files";
    ++serial;
    const std::string dest = test.dest.empty() ? folder : folder + "/" + test.dest;
    const Ran ran = testing::runProgram(program, {"--method=EXTRACT", "--vorlan=" + vault, "--dest=" + dest},
                                        scratch.path("work"), scratch);
    EXPECT_EQ(ran.status, test.status) << ran.out << ran.err;
    const std::string target = dest + "/" + test.replaced;
    struct stat made {};
    ASSERT_EQ(::lstat(target.c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, 0u);
    EXPECT_EQ(made.st_mode & 07777, 0600u);
    EXPECT_EQ(testing::contentOf(target), test.replaced == "top.key" ? "top secret\n" : "root secret\n");
    for (const auto& [path, second] : names) {
      struct stat was {};
      ASSERT_EQ(::lstat(second.c_str(), &was), 0);
      EXPECT_EQ(was.st_uid, 65534u) << second;
      EXPECT_EQ(was.st_mode & 07777, 0644u) << second;
      EXPECT_EQ(testing::contentOf(second), old) << second;
      if (path != target) continue;
      EXPECT_NE(was.st_ino, made.st_ino);
      EXPECT_EQ(was.st_nlink, 1u) << "nobody's old file still has its name at the target";
    }
  }
}

// An addition to a segmented container numbers its new part files after those its record names,
// and passes over every name a file holds that the record does not name, whoever's it is: such a
// file does not stop the addition, and neither the addition (its sweep included) nor a diagnostic
// touches it.
TEST_F(SharedFolder, AnAdditionPassesOverPartFileNamesTheRecordDoesNotName) {
  const Segmented packed(scratch.path("big"));
  const std::string model = freshFolder("model");
  const Ran made = testing::runProgram(program, packed.pack(model), scratch.path("work"), scratch);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  ASSERT_TRUE(existsHere(model + "/box_2.pvn")) << "no part files were made";
  ASSERT_FALSE(existsHere(model + "/box_3.pvn"));
  const Segmented more(scratch.path("more"));
  struct Case {
    std::string label;
    bool shared;  // a folder anyone may write (1777) and empty files of nobody's, else the runner's
                  // own folder and directories of its own
    std::vector<std::string> planted;
    std::vector<std::string> added;  // the part files the addition makes
  };
  const std::vector<Case> cases = {
      {"another user's file at the last number", true, {"box_4294967295.pvn"}, {"box_3.pvn", "box_4.pvn"}},
      {"another user's files at the next number and the last", true, {"box_3.pvn", "box_4294967295.pvn"},
       {"box_4.pvn", "box_5.pvn"}},
      {"the runner's directory near the last number", false, {"box_4294967000.pvn"}, {"box_3.pvn", "box_4.pvn"}},
  };
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const std::string folder = freshFolder("add" + std::to_string(serial++));
    if (test.shared) {
      ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    }
    for (const char* file : {"box.avn", "box_1.pvn", "box_2.pvn"}) {
      std::filesystem::copy_file(model + "/" + file, folder + "/" + file);
    }
    for (const std::string& name : test.planted) {
      const std::string planted = folder + "/" + name;
      if (test.shared) {
        ASSERT_TRUE(plantFile(planted)) << "nobody cannot plant files";
      } else {
        testing::makeDirectory(planted);
      }
    }
    const auto before = snapshot(folder);
    const Ran added = testing::runProgram(program,
                                          {"--method=APPEND", "--vorlan=" + folder + "/box.avn", "--src=" + more.source,
                                           "--nid=0", "--workers=2", "--frameSize=512mb", "--compress=lz4"},
                                          scratch.path("work"), scratch);
    EXPECT_EQ(added.status, 0) << added.out << added.err;
    const auto after = snapshot(folder);
    std::vector<std::string> made;
    for (const auto& [name, state] : after) {
      if (before.count(name) == 0) made.push_back(name);
    }
    EXPECT_EQ(made, test.added);
    for (const auto& [name, state] : before) {
      if (name == "box.avn") continue;
      EXPECT_EQ(after.count(name) != 0 ? after.at(name) : "missing", state) << name;
    }

    const Ran checked = testing::runProgram(program, {"--method=DIAGNOSTIC", "--vorlan=" + folder + "/box.avn"},
                                            scratch.path("work"), scratch);
    EXPECT_NE(testing::plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
    const Ran parts = testing::runProgram(program, {"--method=PARTS", "--vorlan=" + folder + "/box.avn"},
                                          scratch.path("work"), scratch);
    EXPECT_NE(testing::plain(parts.out).find("Parts: 4"), std::string::npos) << parts.out;
    EXPECT_EQ(snapshot(folder), after);
  }
}


// A file of the third user daemon's (uid 1) that anyone may write, in a folder of its own.
std::string thirdUsersFile(const ScratchDir& scratch) {
  testing::makeDirectory(scratch.path("third"));
  const std::string third = scratch.path("third/file");
  testing::writeText(third, "the third user's own\n");
  EXPECT_EQ(::chown(third.c_str(), 1, 1), 0);
  EXPECT_EQ(::chmod(third.c_str(), 0666), 0);
  return third;
}

// One pass of nobody's loop in folder: every entry that staged tells is a file the run writes
// under a name of its own is replaced, in one step, by another name of victim.
void linkOver(const std::string& folder, const std::string& victim, const std::function<bool(const std::string&)>& staged) {
  for (const std::string& name : entriesOf(folder)) {
    if (!staged(name)) continue;
    const std::string link = folder + "/.planted";
    ::unlink(link.c_str());
    if (::link(victim.c_str(), link.c_str()) == 0) ::rename(link.c_str(), (folder + "/" + name).c_str());
  }
}

// What a run that nobody's loop raced left: exit 0 with a whole container, or exit 1 with the
// run's own message and every file of the container as it was; victim keeps its owner, mode and
// bytes either way.
void expectWholeOrUnchanged(const ScratchDir& scratch, const Ran& ran, const std::string& folder,
                            const std::map<std::string, std::string>& before, const std::string& victim,
                            const struct stat& victims, const std::string& victimBytes) {
  const std::string out = testing::plain(ran.out);
  if (ran.status != 0) {
    EXPECT_EQ(ran.status, 1) << out << ran.err;
    EXPECT_NE(out.find("is no longer the file this run wrote: it is not used, and nothing was changed"),
              std::string::npos)
        << out;
    EXPECT_TRUE(containerBytes(folder) == before) << out;
  }
  const Ran checked = testing::runProgram(program, {"--method=DIAGNOSTIC", "--vorlan=" + folder + "/box.avn"},
                                          scratch.path("work"), scratch);
  EXPECT_NE(testing::plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos)
      << out << testing::plain(checked.out);
  struct stat status {};
  ASSERT_EQ(::stat(victim.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, victims.st_uid) << out;
  EXPECT_EQ(status.st_mode, victims.st_mode) << out;
  EXPECT_EQ(testing::contentOf(victim), victimBytes);
}

// Root adds data to the segmented container of nobody's in nobody's folder while nobody's loop
// puts links to another file at the new part files' temporaries and staged names: a third user's
// file, which must keep its owner and mode, or nobody's own. The addition either holds, or fails
// with exit 1 and leaves the container as it was, readable and open to the next change.
TEST_F(SharedFolder, AnAdditionPlacesAndGivesOwnersOnlyToTheFilesItWrote) {
  const Segmented packed(scratch.path("big"));
  packed.round(0);
  const std::string model = freshFolder("model");
  const Ran made = testing::runProgram(program, packed.pack(model), scratch.path("work"), scratch);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const Segmented more(scratch.path("more"));
  more.round(1);
  const std::string third = thirdUsersFile(scratch);
  struct Case {
    std::string label;
    bool own;  // nobody's own file, else the third user's
  };
  int serial = 0;
  for (const Case& test : {Case{"a third user's file", false}, Case{"the folder owner's own file", true}}) {
    SCOPED_TRACE(test.label);
    const std::string folder = freshFolder("linked" + std::to_string(serial++));
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    for (const char* file : {"box.avn", "box_1.pvn", "box_2.pvn"}) {
      std::filesystem::copy_file(model + "/" + file, folder + "/" + file);
      ASSERT_EQ(::chown((folder + "/" + file).c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod((folder + "/" + file).c_str(), 0640), 0);
    }
    std::string victim = third;
    if (test.own) {
      victim = folder + "/own";
      ASSERT_TRUE(plantFile(victim)) << "nobody cannot make files";
    }
    struct stat victims {};
    ASSERT_EQ(::stat(victim.c_str(), &victims), 0);
    const std::string victimBytes = testing::contentOf(victim);
    const auto before = containerBytes(folder);
    const pid_t loop = loopAs(65534, [&folder, &victim] {
      linkOver(folder, victim, [](const std::string& name) {
        return name.rfind(".box_", 0) == 0 || name.rfind("..box_", 0) == 0;
      });
    });
    ASSERT_GT(loop, 0);
    const Ran added = testing::runProgram(program,
                                          {"--method=APPEND", "--vorlan=" + folder + "/box.avn", "--src=" + more.source,
                                           "--nid=0", "--workers=2", "--frameSize=512mb", "--compress=lz4"},
                                          scratch.path("work"), scratch);
    ::kill(loop, SIGKILL);
    testing::exitCodeOf(loop);
    expectWholeOrUnchanged(scratch, added, folder, before, victim, victims, victimBytes);
    const Ran renamed = testing::runProgram(
        program, {"--method=RENAME", "--vorlan=" + folder + "/box.avn", "--nid=1", "--name=renamed"},
        scratch.path("work"), scratch);
    EXPECT_EQ(renamed.status, 0) << renamed.out << renamed.err;
  }
}

// Root edits nobody's container in nobody's folder while nobody's loop puts links to a third
// user's file at the temporary the new main file is written under: the edit never puts that file
// in the container's place; it holds, or fails with exit 1 and the container as it was.
TEST_F(SharedFolder, AnEditPutsOnlyTheMainFileItWroteInPlace) {
  // Two files: deleting one leaves a container with something to diagnose.
  testing::writeText(source + "/b.txt", "b\n");
  const std::string model = freshFolder("model");
  testing::packTree(program, source, model, "box", scratch);
  const std::string third = thirdUsersFile(scratch);
  struct stat thirds {};
  ASSERT_EQ(::stat(third.c_str(), &thirds), 0);
  const std::string thirdBytes = testing::contentOf(third);
  const std::vector<std::vector<std::string>> edits = {
      {"--method=RENAME", "--nid=1", "--name=renamed"},
      {"--method=DELETE", "--nid=1"},
      {"--method=MKLINK", "--nid=1", "--name=link"},
  };
  int serial = 0;
  for (const auto& edit : edits) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(edit.front() + " round " + std::to_string(round));
      const std::string folder = freshFolder("edit" + std::to_string(serial++));
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      for (const std::string& name : entriesOf(model)) {
        std::filesystem::copy_file(model + "/" + name, folder + "/" + name);
        ASSERT_EQ(::chown((folder + "/" + name).c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod((folder + "/" + name).c_str(), 0640), 0);
      }
      const auto before = containerBytes(folder);
      const pid_t loop = loopAs(65534, [&folder, &third] {
        linkOver(folder, third, [](const std::string& name) {
          return name.rfind(".box.avn.", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
        });
      });
      ASSERT_GT(loop, 0);
      std::vector<std::string> arguments = edit;
      arguments.push_back("--vorlan=" + folder + "/box.avn");
      const Ran edited = testing::runProgram(program, arguments, scratch.path("work"), scratch);
      ::kill(loop, SIGKILL);
      testing::exitCodeOf(loop);
      expectWholeOrUnchanged(scratch, edited, folder, before, third, thirds, thirdBytes);
    }
  }
}

}  // namespace
}  // namespace brivok
