// The built program run by root in folders other users may write (/tmp, shared project folders):
// the log file and the destination are never reached through a name another user planted there,
// and a log file that cannot be used stops the run before anything is done. The names are
// planted by the user nobody; without root (or without nobody) the cases are skipped.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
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
  const std::string said = testing::outputAsNobody([&] {
    const Ran ran = testing::runProgram(
        program, {"--method=EXTRACT", "--vorlan=" + container, "--dest=.", "--log=" + log}, folder, scratch);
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

}  // namespace
}  // namespace brivok
