// Two runs on one container at once, through the built program. A run that changes a container
// holds the container's lock for its whole run: a second run that would change it is refused at
// once and changes nothing, the first one's change is all there afterwards; a run that reads it
// waits for the change to end and reads the container it left, never a mix of the part files of
// two generations. What runs killed outright left beside a container goes with the next run that
// changes it, and nothing that a run still going works in: never the container's own files,
// whatever its name, nor a user's file or folder whose name only looks like a run's, nor anything
// at all beside a name that is no container.
//
// The first run is caught holding the lock by /proc/locks and stopped there (SIGSTOP), so every
// second run meets it at that moment whatever the machine's speed; a reader says when it waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app_support.hpp"
#include "engine/tree_snapshot.hpp"
#include "support/child.hpp"

namespace brivok {
namespace {

using testing::ended;
using testing::Ran;
using testing::ScratchDir;
using Tree = std::map<std::string, testing::TreeEntry>;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";
// A run still going after this long has hung.
constexpr unsigned runSeconds = testing::sanitizedBuild ? 120 : 30;
// Stored as they are, so that the runs spend their time on the file system.
const std::vector<std::string> kind = {"--compress=none"};

// Whether the process holds a flock on the file at path.
bool flockOf(pid_t pid, const std::string& path) {
  struct stat entry;
  if (::stat(path.c_str(), &entry) != 0) return false;
  const std::string inode = ":" + std::to_string(entry.st_ino);
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 4321 08:02:1234 0 EOF", a waiter with "->" before FLOCK.
    std::istringstream fields(line);
    std::string number;
    std::string kindOfLock;
    fields >> number >> kindOfLock;
    const bool blocked = kindOfLock == "->";
    if (blocked) fields >> kindOfLock;
    std::string advisory;
    std::string access;
    std::string owner;
    std::string device;
    fields >> advisory >> access >> owner >> device;
    if (kindOfLock == "FLOCK" && !blocked && owner == std::to_string(pid) &&
        device.size() > inode.size() && device.compare(device.size() - inode.size(), inode.size(), inode) == 0) {
      return true;
    }
  }
  return false;
}

// Checks the owner and the permission bits of the file at path.
void expectOwnerAndMode(const std::string& path, uid_t owner, mode_t mode) {
  struct stat entry;
  ASSERT_EQ(::stat(path.c_str(), &entry), 0) << path;
  EXPECT_EQ(entry.st_uid, owner) << path;
  EXPECT_EQ(entry.st_mode & 07777, mode) << path;
}

// The name the program gives user 65534, the other user of these tests.
std::string nameOfNobody() {
  const passwd* account = ::getpwuid(65534);
  return account != nullptr ? account->pw_name : "65534";
}

// Waits until the condition holds (true) or the child has ended (false).
bool until(pid_t child, const std::function<bool()>& condition) {
  while (!condition()) {
    if (ended(child)) return false;
    ::usleep(50);
  }
  return true;
}

// Stops the child at a moment it holds the lock; false when it ended first.
// The child runs in short steps, stopped while it is looked at: on a busy machine a look that
// came only while it ran could miss the whole of a short hold.
bool stopHolding(pid_t child, const std::string& lock) {
  for (;;) {
    ::kill(child, SIGSTOP);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WEXITED | WNOWAIT);
    if (info.si_code != CLD_STOPPED) return false;
    if (flockOf(child, lock)) return true;
    ::kill(child, SIGCONT);
    ::usleep(200);
  }
}

// What a directory holds, one level deep: name -> inode, size and change time of each entry.
std::map<std::string, std::string> look(const std::string& directory) {
  std::map<std::string, std::string> seen;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    struct stat own;
    if (::lstat(entry.path().c_str(), &own) != 0) continue;
    seen[entry.path().filename().string()] = std::to_string(own.st_ino) + " " + std::to_string(own.st_size) + " " +
                                             std::to_string(own.st_mtim.tv_sec) + "." +
                                             std::to_string(own.st_mtim.tv_nsec);
  }
  return seen;
}

// What the process has written so far to its standard output and error: files, once runProgram's
// child has put them in place (before, they are the test's own, perhaps a pipe nobody writes).
std::string saidSoFar(pid_t pid) {
  std::string said;
  for (const char* fd : {"1", "2"}) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + fd;
    struct stat entry;
    if (::stat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode)) said += testing::contentOf(path);
  }
  return said;
}

// A process of another user that locks a container's lock file (exclusively unless told), as anyone
// who can open it may (read-only, made when missing), and holds it until let go.
class Holder {
 public:
  Holder(const std::string& path, uid_t user, int operation = LOCK_EX) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // Never outlives a test that hangs.
      ::alarm(2 * runSeconds);
      const int fd = ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0
                         ? ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)
                         : -1;
      if (fd < 0 || ::flock(fd, operation) != 0) ::_exit(1);
      if (::write(ready[1], "h", 1) != 1) ::_exit(1);
      char ignored = 0;
      // Ends when the test closes its end.
      while (::read(release[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    letGoEnd = release[1];
    char got = 0;
    holding = pid > 0 && ::read(ready[0], &got, 1) == 1;
    ::close(ready[0]);
  }
  ~Holder() { letGo(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  void letGo() {
    if (letGoEnd >= 0) ::close(std::exchange(letGoEnd, -1));
    if (pid > 0) ::waitpid(std::exchange(pid, -1), nullptr, 0);
  }

  pid_t pid = -1;
  bool holding = false;

 private:
  int letGoEnd = -1;
};

class ContainerLock : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return scratch.path(name); }

  Ran tool(std::vector<std::string> arguments, const std::function<void(pid_t)>& whileRunning = nullptr,
           unsigned seconds = runSeconds) {
    arguments.insert(arguments.end(), kind.begin(), kind.end());
    return testing::runProgram(program, arguments, at("work"), scratch, {}, whileRunning, seconds);
  }

  void SetUp() override {
    testing::makeDirectory(at("work"));
    for (const char* folder : {"old", "old/docs", "old/media", "add", "add/sub", "out"}) {
      testing::makeDirectory(at(folder));
    }
    write("old/docs/a.txt", 3000, 1);
    write("old/docs/big.bin", 1300 * 1024 + 17, 2);
    for (unsigned i = 0; i < 6; ++i) write("old/media/m" + std::to_string(i) + ".dat", 400 * 1024 + 999 * i, 10 + i);
    // Enough to be caught at work: a few megabytes.
    for (unsigned i = 0; i < 8; ++i) write("add/x" + std::to_string(i), 900 * 1024 + 7 * i, 30 + i);
    write("add/sub/y", 5000, 50);
    const Ran packed = tool({"--method=INTRACT", "--name=box", "--src=" + at("old"), "--dest=" + at("out")});
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    before = testing::snapshot(at("old"), false);
    ASSERT_EQ(extracted(), before);
    after = before;
    after["add"] = testing::snapshot(at(""), false).at("add");
    for (const auto& [path, entry] : testing::snapshot(at("add"), false)) after["add/" + path] = entry;
    const Ran info = tool({"--method=INFO", "--vorlan=" + container, "--nid=0"});
    for (const auto& [name, block] : testing::blocks(info.out)) ids[name.substr(name.find(": ") + 2)] = block.at("ID");
    ASSERT_EQ(ids.count("/docs") + ids.count("/media"), 2U) << info.out;
  }

  void write(const std::string& name, size_t size, unsigned seed) const {
    testing::writeText(at(name), testing::pattern<std::string>(size, seed));
  }

  // The tree the container (box: another one) extracts to; a note when the extraction fails.
  Tree extracted(const std::string& box = std::string()) {
    const std::string target = at("check");
    std::filesystem::remove_all(target);
    const Ran ran = tool({"--method=EXTRACT", "--vorlan=" + (box.empty() ? container : box), "--dest=" + target});
    Tree tree = testing::snapshot(target, false);
    std::filesystem::remove_all(target);
    if (ran.status != 0) tree["<extraction ended with " + std::to_string(ran.status) + ">"] = {};
    return tree;
  }

  // A folder of that name holding a copy of the container, without a lock file.
  std::string copyOfOut(const std::string& name) const {
    const std::string folder = at(name);
    testing::makeDirectory(folder);
    std::filesystem::copy(at("out"), folder);
    std::filesystem::remove(folder + "/.box.avn.lock");
    return folder;
  }

  std::vector<std::string> append() const { return {"--method=APPEND", "--vorlan=" + container, "--src=" + at("add")}; }

  ScratchDir scratch;
  const std::string container = scratch.path("out/box.avn");
  const std::string lock = scratch.path("out/.box.avn.lock");
  Tree before;
  Tree after;
  std::map<std::string, std::string> ids;  // container path -> node id
};

TEST_F(ContainerLock, ASecondRunThatChangesTheContainerIsRefusedAndNothingIsLost) {
  struct Second {
    const char* label;
    std::vector<std::string> arguments;
  };
  const std::vector<Second> seconds = {
      {"intract over it", {"--method=INTRACT", "--name=box", "--src=" + at("add"), "--dest=" + at("out")}},
      {"append", {"--method=APPEND", "--vorlan=" + container, "--src=" + at("old/docs")}},
      {"delete", {"--method=DELETE", "--vorlan=" + container, "--nid=" + ids.at("/docs")}},
      {"move", {"--method=MOVE", "--vorlan=" + container, "--nid=" + ids.at("/docs"), "--dest=" + ids.at("/media")}},
      {"rename", {"--method=RENAME", "--vorlan=" + container, "--nid=" + ids.at("/docs"), "--name=include"}},
      {"mklink", {"--method=MKLINK", "--vorlan=" + container, "--nid=" + ids.at("/media"), "--name=k"}},
  };
  const std::string message = container + " is being changed by another run";
  bool caught = false;
  const Ran first = tool(append(), [&](pid_t writer) {
    caught = stopHolding(writer, lock);
    if (!caught) return;
    const auto held = look(at("out"));
    for (const Second& second : seconds) {
      SCOPED_TRACE(second.label);
      const Ran refused = tool(second.arguments);
      EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
      EXPECT_NE((refused.out + refused.err).find(message), std::string::npos) << refused.out << refused.err;
      EXPECT_EQ(look(at("out")), held) << "the refused run changed the container's folder";
    }
    ::kill(writer, SIGCONT);
  });
  ASSERT_TRUE(caught) << "the first run ended before it was seen holding the lock";
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(extracted(), after);

  // Once it has ended, the next change is made to what it left.
  const Ran renamed = tool({"--method=RENAME", "--vorlan=" + container, "--nid=" + ids.at("/docs"), "--name=include"});
  EXPECT_EQ(renamed.status, 0) << renamed.out << renamed.err;
  Tree both;
  for (const auto& [path, entry] : after) both[path.rfind("docs", 0) == 0 ? "include" + path.substr(4) : path] = entry;
  EXPECT_EQ(extracted(), both);
  // The last run to leave the lock removes its file.
  EXPECT_FALSE(testing::present(lock));
}

TEST_F(ContainerLock, AReaderWaitsForTheChangeAndReadsWhatItLeft) {
  bool caught = false;
  bool waited = false;
  Ran reader;
  const Ran writer = tool(append(), [&](pid_t writing) {
    caught = stopHolding(writing, lock);
    if (!caught) return;
    // Stopped anywhere in its run, even between the renames of its files: a reader that went on
    // now could read files of two generations.
    reader = tool({"--method=EXTRACT", "--vorlan=" + container, "--dest=" + at("read")}, [&](pid_t reading) {
      waited = until(reading, [&] { return saidSoFar(reading).find("waiting for it to end") != std::string::npos; });
      ::kill(writing, SIGCONT);
    });
  });
  ASSERT_TRUE(caught) << "the writer ended before it was seen holding the lock";
  EXPECT_EQ(writer.status, 0) << writer.out << writer.err;
  EXPECT_TRUE(waited) << "the reader did not wait for the writer: " << reader.out << reader.err;
  EXPECT_EQ(reader.status, 0) << reader.out << reader.err;
  EXPECT_NE((reader.out + reader.err).find(container + " is being changed by another run: waiting for it to end"),
            std::string::npos)
      << reader.out << reader.err;
  EXPECT_EQ(testing::snapshot(at("read"), false), after);
}

TEST_F(ContainerLock, ReadersShareTheContainerAndAChangeIsRefusedWhileOneReads) {
  // Another reader, as the program's readers take the lock.
  const int held = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  const Ran info = tool({"--method=INFO", "--vorlan=" + container});
  EXPECT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_EQ(testing::blocks(info.out).size(), 2U) << info.out;
  const Ran refused = tool(append());
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_NE((refused.out + refused.err).find(container + " is being read by another run"), std::string::npos)
      << refused.out << refused.err;
  ::close(held);
  EXPECT_EQ(extracted(), before);
  const Ran appended = tool(append());
  EXPECT_EQ(appended.status, 0) << appended.out << appended.err;
  EXPECT_EQ(extracted(), after);
}

TEST_F(ContainerLock, WhatEndedRunsLeftGoesWithTheNextChangeNeverWhatARunStillGoingUses) {
  const std::string out = at("out");
  struct Left {
    std::string leaf;
    bool directory;
    bool removed;
  };
  // Named as runs name them: the run mark and the clock in full.
  const std::vector<Left> left = {
      {".box.17345678901234567894321.avn", false, true},    // the staged main file of a pack
      {".box_2.17345678901234567894321.pvn", false, true},  // a staged part file
      {"..box.17345678901234567894321.avn.1734567890123456789.tmp", false,
       true},                                                // the temporary it is written through
      {".box.avn.1734567890123456789.tmp", false, true},     // the temporary of an edit's main file
      {".box_1.pvn.1734567890123456789.tmp", false, true},   // and of a part file
      {"._avn_1734567890123456789", true, true},             // a temporary directory nobody holds
      {"._avn_1734567890123456790", true, false},            // one a run still going holds
      {".other.17345678901234567894321.avn", false, false},  // another container's
      {".box.notes", false, false},                          // the user's
      {"box.avn.bak", false, false},
  };
  for (const Left& entry : left) {
    if (entry.directory) {
      testing::makeDirectory(out + "/" + entry.leaf, 0700);
      testing::writeText(out + "/" + entry.leaf + "/1.tmp.avn", std::string(4096, 'c'));
    } else {
      // Begun as the tool's files begin.
      testing::writeText(out + "/" + entry.leaf, "VORLAN" + std::string(4090, 's'));
    }
  }
  // The run still going: this process, holding its directory as the program's runs do.
  const int going = ::open((out + "/._avn_1734567890123456790").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(going, 0);
  ASSERT_EQ(::flock(going, LOCK_EX | LOCK_NB), 0);

  // Reading sweeps nothing.
  const Ran info = tool({"--method=INFO", "--vorlan=" + container});
  EXPECT_EQ(info.status, 0) << info.out << info.err;
  for (const Left& entry : left) EXPECT_TRUE(testing::present(out + "/" + entry.leaf)) << entry.leaf;

  const Ran renamed = tool({"--method=RENAME", "--vorlan=" + container, "--nid=" + ids.at("/docs"), "--name=include"});
  EXPECT_EQ(renamed.status, 0) << renamed.out << renamed.err;
  for (const Left& entry : left) {
    EXPECT_EQ(testing::present(out + "/" + entry.leaf), !entry.removed) << entry.leaf;
  }
  ::close(going);
  Tree renamedTree;
  for (const auto& [path, entry] : before) {
    renamedTree[path.rfind("docs", 0) == 0 ? "include" + path.substr(4) : path] = entry;
  }
  EXPECT_EQ(extracted(), renamedTree);
}

// A chunk folder goes through the descriptor the sweep checked it by: a folder the folder's owner
// puts under the checked one's name while the sweep reads it (the folder's lock tells them when)
// keeps all it holds, and the run still ends well.
TEST_F(ContainerLock, AFolderSwappedInForACheckedChunkFolderKeepsWhatItHolds) {
  const std::string out = at("out");
  const std::string chunks = out + "/._avn_1734567890123456789";
  testing::makeDirectory(chunks, 0700);
  testing::writeText(chunks + "/1.tmp.avn", "chunk");
  const std::string data = out + "/rootdata";
  testing::makeDirectory(data, 0700);
  testing::writeText(data + "/keep.txt", "root's own\n");
  // The sweep's first read of the chunk folder waits for this process, which swaps the folders.
  const int watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  if (watch < 0 ||
      ::fanotify_mark(watch, FAN_MARK_ADD, FAN_ACCESS_PERM | FAN_ONDIR, AT_FDCWD, chunks.c_str()) != 0) {
    if (watch >= 0) ::close(watch);
    GTEST_SKIP() << "the reads of a folder cannot be held here";
  }
  bool swapped = false;
  const Ran renamed =
      tool({"--method=RENAME", "--vorlan=" + container, "--nid=" + ids.at("/docs"), "--name=include"},
           [&](pid_t child) {
             testing::allowEvents(watch, child, [&] {
               if (swapped) return;
               swapped = ::rename(chunks.c_str(), (out + "/checked").c_str()) == 0 &&
                         ::rename(data.c_str(), chunks.c_str()) == 0;
             });
           });
  ::close(watch);
  ASSERT_TRUE(swapped) << renamed.out;
  EXPECT_EQ(renamed.status, 0) << renamed.out << renamed.err;
  EXPECT_EQ(testing::contentOf(chunks + "/keep.txt"), "root's own\n");
  EXPECT_EQ(look(chunks).size(), 1U);
}

// Every run that writes a container, over containers named "box" and ".box", with names planted
// beside it: the leftovers of ended runs go, named and begun as runs make them; everything else
// stays, the container itself and another container's main file among them.
TEST_F(ContainerLock, EachWritingRunTakesAwayWhatEndedRunsLeftAndNothingElse) {
  const std::string out = at("out");
  const std::string mark = "17345678901234567894321";
  const std::string otherMark = "17345678901234567891234";
  const std::string clock = "1734567890123456789";
  const std::string otherClock = "1734567890123456790";
  const std::string head = "VORLAN" + std::string(58, '\0');
  // What is planted under a leaf: a file of its content; a folder holding one file named by the
  // content (and, for the last two, a hidden file or a link to the user's file beside it); a link
  // or a hard link to the user's file, whose bytes must stay whatever happens to the name.
  enum class Kind { FILE, FOLDER, LINK, HARD_LINK, FOLDER_WITH_HIDDEN, FOLDER_WITH_LINK };
  struct Planted {
    std::string leaf;
    std::string content;
    Kind kind;
    bool removed;
  };
  const std::string usersFile = at("users-file");
  const std::string usersBytes = head + "the user's own\n";
  const auto planted = [&](const std::string& n, const std::string& container) -> std::vector<Planted> {
    return {
        {"." + n + "." + mark + ".avn", head, Kind::FILE, true},    // the staged main file of a killed pack
        {"." + n + "_2." + mark + ".pvn", head, Kind::FILE, true},  // a staged part file
        {".." + n + "." + mark + ".avn." + clock + ".tmp", std::string(64, '\0'), Kind::FILE,
         true},                                                      // head not yet written
        {"." + n + ".avn." + clock + ".tmp", "", Kind::FILE, true},  // an edit's temporary, still empty
        {"._avn_" + clock, "1.tmp.avn", Kind::FOLDER, true},         // chunks nobody holds
        {"." + n + ".2024.avn", head, Kind::FILE, false},            // a user's copy, named by the year
        {"." + n + ".1.avn", container, Kind::FILE, false},          // the container "." n ".1"
        {"." + n + "." + otherMark + ".avn", "notes\n", Kind::FILE,
         false},  // a user's file under a run's name
        {"." + n + ".avn." + otherClock + ".tmp", "thesis\n", Kind::FILE, false},  // and under a temporary's
        {"._avn_7", "t.tex", Kind::FOLDER, false},                                 // a user's folder
        {"._avn_" + otherClock, "t.tex", Kind::FOLDER, false},  // under a chunk folder's name
        {n + ".avn.bak", head, Kind::FILE, false},
        // Run-shaped names that are no file of a run: a link, a chunk folder that also holds a hidden
        // name or a link. A second name of the user's file goes as a run's would: the file stays
        // whole under the user's own name.
        {"." + n + "_3." + mark + ".pvn", usersFile, Kind::LINK, false},
        {"." + n + "_4." + mark + ".pvn", usersFile, Kind::HARD_LINK, true},
        {"._avn_" + clock + "1", "1.tmp.avn", Kind::FOLDER_WITH_HIDDEN, false},
        {"._avn_" + clock + "2", "1.tmp.avn", Kind::FOLDER_WITH_LINK, false},
    };
  };
  struct Method {
    const char* label;
    std::function<std::vector<std::string>(const std::string& n,
                                           const std::map<std::string, std::string>& id)>
        arguments;
  };
  const std::vector<Method> methods = {
      {"INTRACT",
       [&](const std::string& n, const auto&) {
         return std::vector<std::string>{"--method=INTRACT", "--name=" + n, "--src=" + at("old"),
                                         "--dest=" + out};
       }},
      {"APPEND",
       [&](const std::string& n, const auto&) {
         return std::vector<std::string>{"--method=APPEND", "--vorlan=" + out + "/" + n + ".avn",
                                         "--src=" + at("add")};
       }},
      {"DELETE",
       [&](const std::string& n, const auto& id) {
         return std::vector<std::string>{"--method=DELETE", "--vorlan=" + out + "/" + n + ".avn",
                                         "--nid=" + id.at("/media")};
       }},
      {"MKLINK",
       [&](const std::string& n, const auto& id) {
         return std::vector<std::string>{"--method=MKLINK", "--vorlan=" + out + "/" + n + ".avn",
                                         "--nid=" + id.at("/docs"), "--name=ln"};
       }},
      {"MOVE",
       [&](const std::string& n, const auto& id) {
         return std::vector<std::string>{"--method=MOVE", "--vorlan=" + out + "/" + n + ".avn",
                                         "--nid=" + id.at("/media"), "--dest=" + id.at("/docs")};
       }},
      {"RENAME",
       [&](const std::string& n, const auto& id) {
         return std::vector<std::string>{"--method=RENAME", "--vorlan=" + out + "/" + n + ".avn",
                                         "--nid=" + id.at("/docs"), "--name=include"};
       }},
  };
  for (const std::string n : {"box", ".box"}) {
    const std::string pristine = at("pristine" + n);
    testing::makeDirectory(pristine);
    const Ran packed = tool({"--method=INTRACT", "--name=" + n, "--src=" + at("old"), "--dest=" + pristine});
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    const std::string bytes = testing::contentOf(pristine + "/" + n + ".avn");
    for (const Method& method : methods) {
      SCOPED_TRACE(n + " " + method.label);
      std::filesystem::remove_all(out);
      std::filesystem::copy(pristine, out);
      const std::string container = out + "/" + n + ".avn";
      std::map<std::string, std::string> id;
      for (const auto& [name, block] :
           testing::blocks(tool({"--method=INFO", "--vorlan=" + container}).out)) {
        id[name.substr(name.find(": ") + 2)] = block.at("ID");
      }
      ASSERT_EQ(id.count("/docs") + id.count("/media"), 2U);
      const std::vector<Planted> names = planted(n, bytes);
      testing::writeText(usersFile, usersBytes);
      for (const Planted& p : names) {
        const std::string path = out + "/" + p.leaf;
        switch (p.kind) {
          case Kind::FILE:
            testing::writeText(path, p.content);
            break;
          case Kind::LINK:
            testing::makeLink(p.content, path);
            break;
          case Kind::HARD_LINK:
            ASSERT_EQ(::link(p.content.c_str(), path.c_str()), 0) << path;
            break;
          case Kind::FOLDER:
          case Kind::FOLDER_WITH_HIDDEN:
          case Kind::FOLDER_WITH_LINK:
            testing::makeDirectory(path, 0700);
            testing::writeText(path + "/" + p.content, "kept?\n");
            if (p.kind == Kind::FOLDER_WITH_HIDDEN) testing::writeText(path + "/.keep", "");
            if (p.kind == Kind::FOLDER_WITH_LINK) testing::makeLink(usersFile, path + "/2.tmp.avn");
            break;
        }
      }
      const Ran ran = tool(method.arguments(n, id));
      EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
      for (const Planted& p : names) {
        const std::string path = out + "/" + p.leaf;
        EXPECT_EQ(testing::present(path), !p.removed) << p.leaf;
        if (p.removed) continue;
        if (p.kind == Kind::FILE) {
          EXPECT_EQ(testing::contentOf(path), p.content) << p.leaf;
        } else if (p.kind == Kind::LINK) {
          EXPECT_EQ(std::filesystem::read_symlink(path).string(), p.content) << p.leaf;
        } else {
          EXPECT_TRUE(testing::present(path + "/" + p.content)) << p.leaf;
        }
      }
      // Whatever happened to the names that reach it, the user's file is whole.
      EXPECT_EQ(testing::contentOf(usersFile), usersBytes);
      EXPECT_EQ(tool({"--method=INFO", "--vorlan=" + container}).status, 0) << "the container itself";
      EXPECT_EQ(tool({"--method=INFO", "--vorlan=" + out + "/." + n + ".1.avn"}).status, 0)
          << "the other container";
    }
  }
}

// A container name that names no container (a missing file, a document, a folder) is refused by
// every method that changes one, and nothing beside it is made or swept: not a folder for the
// missing name, not a user's folder that looks like a chunk folder, not what looks like a run's
// leftover.
TEST_F(ContainerLock, ANameThatIsNoContainerMakesNothingAndSweepsNothing) {
  const std::string work = at("work");
  const std::string head = "VORLAN" + std::string(58, '\0');
  const std::string mark = "17345678901234567894321";
  testing::makeDirectory(work + "/._avn_7");
  testing::writeText(work + "/._avn_7/t.tex", "thesis\n");
  testing::makeDirectory(work + "/._avn_1734567890123456789");
  testing::writeText(work + "/._avn_1734567890123456789/1.tmp.avn", "chunk");
  testing::writeText(work + "/report.pdf", "%PDF-1.4\n");
  testing::makeDirectory(work + "/somedir");
  for (const char* stem : {"missing", "report", "somedir"}) {
    testing::writeText(work + "/." + stem + "." + mark + ".avn", head);
  }
  const Tree before = testing::snapshot(work, false);
  struct Case {
    const char* vorlan;
    bool notFound;  // said to be missing: no file of the name
  };
  const std::vector<std::vector<std::string>> methods = {
      {"--method=DELETE", "--nid=1"},
      {"--method=MKLINK", "--nid=1", "--name=ln"},
      {"--method=APPEND", "--src=" + at("add"), "--nid=0"},
      {"--method=MOVE", "--nid=1", "--dest=2"},
      {"--method=RENAME", "--nid=1", "--name=x"},
  };
  for (const Case& c : {Case{"missing.avn", true}, Case{"report.pdf", false}, Case{"somedir", true}}) {
    for (std::vector<std::string> arguments : methods) {
      SCOPED_TRACE(std::string(c.vorlan) + " " + arguments.front());
      arguments.push_back(std::string("--vorlan=") + c.vorlan);
      const Ran ran = tool(arguments);
      EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
      if (c.notFound) {
        EXPECT_NE(ran.out.find("is not found"), std::string::npos) << ran.out;
      }
      EXPECT_EQ(testing::snapshot(work, false), before);
    }
  }
}

// A reader waits only for runs it can trust to end: its own user's, root's and (for a while) those
// of users who may change the container. Another user who can open the lock file (anyone, for a
// 0644 file left there) or who made it first in a folder everyone may write could hold it for ever:
// the reader then names the lock file and the holder and reads without the lock, at once.
TEST_F(ContainerLock, AReaderWaitsForTheOwnersRunButNeverForAnotherUsersHold) {
  if (!testing::isRoot()) GTEST_SKIP() << "another user's hold can only be made as root";
  const std::string nobody = nameOfNobody();
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  enum class lock_t { READERS, NOBODYS };  // made by a reader as root, or first by nobody
  struct Case {
    const char* label;
    mode_t folderMode;
    bool nobodysContainer;  // the container and its folder are nobody's
    lock_t lockFile;
    bool held;
    bool waits;  // else read without the lock at once
    std::string holderSaid;
  };
  const std::vector<Case> cases = {
      {"nobody holds root's lock file, opened read-only", 0755, false, lock_t::READERS, true, false,
       "is held by process %pid of user " + nobody},
      {"nobody's lock file in a folder everyone may write", 01777, false, lock_t::NOBODYS, true, false,
       "belongs to user " + nobody + " and is held"},
      {"the owner of the container changes it", 0755, true, lock_t::NOBODYS, true, true, ""},
      {"nobody's lock file, nobody holding it", 01777, false, lock_t::NOBODYS, false, true, ""},
  };
  unsigned serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = copyOfOut("folder" + std::to_string(++serial));
    if (c.nobodysContainer) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    const std::string box = folder + "/box.avn";
    const std::string lockFile = folder + "/.box.avn.lock";
    if (c.lockFile == lock_t::READERS) {
      const int made = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(made, 0);
      ::close(made);
    }
    std::optional<Holder> holder;
    holder.emplace(lockFile, 65534);
    ASSERT_TRUE(holder->holding);
    if (!c.held) holder.reset();
    const auto folderBefore = look(folder);
    const std::string dest = at("read" + std::to_string(serial));
    bool waited = false;
    const Ran reader =
        tool({"--method=EXTRACT", "--vorlan=" + box, "--dest=" + dest}, [&](pid_t reading) {
          if (!c.waits || !c.held) return;
          waited = until(reading, [&] { return saidSoFar(reading).find("waiting for it to end") != std::string::npos; });
          holder->letGo();
        });
    const std::string said = reader.out + reader.err;
    if (c.waits) {
      EXPECT_EQ(reader.status, 0) << said;
      EXPECT_EQ(waited, c.held) << said;
      EXPECT_EQ(testing::snapshot(dest, false), before) << said;
    } else {
      std::string holderSaid = c.holderSaid;
      const size_t pid = holderSaid.find("%pid");
      if (pid != std::string::npos) holderSaid.replace(pid, 4, std::to_string(holder->pid));
      EXPECT_EQ(reader.status, 0) << said;
      EXPECT_NE(said.find("Container " + box + " is read without its lock: its lock file " + lockFile + " " +
                          holderSaid + ", and a reader waits only for runs of users who may change the container"),
                std::string::npos)
          << said;
      EXPECT_EQ(testing::snapshot(dest, false), before) << said;
      const Ran info = tool({"--method=INFO", "--vorlan=" + box});
      EXPECT_EQ(info.status, 0) << info.out << info.err;
      EXPECT_FALSE(testing::blocks(info.out).empty()) << info.out;
    }
    holder.reset();
    // Nobody's lock file stays nobody's to remove; the container is as it was.
    EXPECT_EQ(look(folder), folderBefore);
  }
}

// The container's owner, when that is another user, decides how long its lock is held: a reader of
// root's waits for it only a while, then says whose lock it waited for no longer and reads the
// container without it, whole. The run's own time limit is what checks that the wait ends.
TEST_F(ContainerLock, AReaderWaitsForAnotherOwnersRunOnlyAWhileThenReadsWithoutTheLock) {
  if (!testing::isRoot()) GTEST_SKIP() << "another user's hold can only be made as root";
  // The while a reader waits, and what a run may take besides.
  constexpr unsigned ownersRunSeconds = 10;
  constexpr unsigned margin = testing::sanitizedBuild ? 60 : 10;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const std::string folder = copyOfOut("shared");
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  const std::string box = folder + "/box.avn";
  const std::string lockFile = folder + "/.box.avn.lock";
  Holder owner(lockFile, 65534);
  ASSERT_TRUE(owner.holding);
  const std::string dest = at("read");
  const Ran reader =
      tool({"--method=EXTRACT", "--vorlan=" + box, "--dest=" + dest}, nullptr, ownersRunSeconds + margin);
  const std::string said = reader.out + reader.err;
  EXPECT_EQ(reader.status, 0) << said;
  EXPECT_NE(said.find("waiting for it to end"), std::string::npos) << said;
  EXPECT_NE(said.find("Container " + box + " is read without its lock: its lock file " + lockFile +
                      " is held by process " + std::to_string(owner.pid) + " of user " + nameOfNobody()),
            std::string::npos)
      << said;
  EXPECT_EQ(testing::snapshot(dest, false), before) << said;
}

// Reading leaves nothing beside the container, and what a run of root left when it was killed
// never shuts out the container's owner: two users reading at once in their group's folder, a
// reader of root killed, a change of root killed, in the owner's folder, a home others may only
// enter, a group folder and a folder everyone may write (where root replaces no file of another). The next change of the container's owner
// or of its group goes on, and leaves beside it only what was there.
TEST_F(ContainerLock, WhatReadersAndKilledRunsOfOthersLeaveNeverStopsTheOwnersChange) {
  if (!testing::isRoot()) GTEST_SKIP() << "other users' runs can only be started as root";
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const testing::ProgramCopy& reachable = testing::programForAnyUser(program);
  ASSERT_FALSE(reachable.path.empty()) << reachable.whyNot;
  struct User {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
  };
  const User root{0, 0, {}};
  const User nobody{65534, 65534, {65534, 1}};  // A, a member of the group daemon for these runs
  const User daemon{1, 1, {1}};                 // B, whose own group it is
  enum class first_t { READERS_AT_ONCE, READER_KILLED, CHANGE_KILLED };
  struct Case {
    const char* label;
    uid_t folderUid;
    gid_t folderGid;
    mode_t folderMode;
    uid_t boxUid;
    gid_t boxGid;
    mode_t boxMode;
    first_t first;
    std::vector<const User*> before;  // whose runs come first
    const User* next;                 // whose change must then go on
    bool daemonByAcl = false;         // the folder's and the container's access lists let daemon write
  };
  const std::vector<Case> cases = {
      {"two members reading at once in a 2775 group folder", 0, 1, 02775, 1, 1, 0664, first_t::READERS_AT_ONCE,
       {&nobody, &daemon}, &daemon},
      {"two members reading at once in a 3775 group folder", 0, 1, 03775, 1, 1, 0664, first_t::READERS_AT_ONCE,
       {&nobody, &daemon}, &daemon},
      {"root's reader killed in the owner's folder", 65534, 65534, 0755, 65534, 65534, 0644, first_t::READER_KILLED,
       {&root}, &nobody},
      {"root's reader killed in a 1777 folder", 0, 0, 01777, 65534, 65534, 0644, first_t::READER_KILLED, {&root},
       &nobody},
      {"root's change killed in the owner's 0711 home", 65534, 65534, 0711, 65534, 65534, 0644,
       first_t::CHANGE_KILLED, {&root}, &nobody},
      {"root's change killed in the owner's folder", 65534, 65534, 0755, 65534, 65534, 0644, first_t::CHANGE_KILLED,
       {&root}, &nobody},
      {"the change of a writer by access list killed in the owner's folder", 65534, 65534, 0755, 65534, 65534, 0644,
       first_t::CHANGE_KILLED, {&daemon}, &nobody, true},
  };
  const auto runAs = [&](const User& user, std::vector<std::string> arguments,
                         const std::function<void(pid_t)>& whileRunning) {
    arguments.insert(arguments.end(), kind.begin(), kind.end());
    return testing::runProgram(user.uid == 0 ? program : reachable.path, arguments, "/", scratch, {}, whileRunning,
                               runSeconds, [&user] {
                                 if (user.uid == 0) return;
                                 if (::setgroups(user.groups.size(), user.groups.data()) != 0 ||
                                     ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
                                   ::_exit(125);
                                 }
                               });
  };
  unsigned serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = copyOfOut("shared" + std::to_string(++serial));
    const std::string box = folder + "/box.avn";
    const std::string lockFile = folder + "/.box.avn.lock";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      ASSERT_EQ(::chown(entry.path().c_str(), c.boxUid, c.boxGid), 0);
      ASSERT_EQ(::chmod(entry.path().c_str(), c.boxMode), 0);
    }
    ASSERT_EQ(::chown(folder.c_str(), c.folderUid, c.folderGid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    if (c.daemonByAcl) {
      if (!testing::setAccessAcl(folder, {{1, 7, 0}, {2, 7, 1}, {4, 5, 0}, {0x10, 7, 0}, {0x20, 5, 0}})) {
        GTEST_SKIP() << "the file system keeps no ACL";
      }
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ASSERT_TRUE(testing::setAccessAcl(entry.path().string(), {{1, 6, 0}, {2, 6, 1}, {4, 4, 0}, {0x10, 6, 0}, {0x20, 4, 0}}));
      }
    }
    const std::vector<std::string> info{"--method=INFO", "--vorlan=" + box};
    switch (c.first) {
      case first_t::READERS_AT_ONCE:
        // The first holds the lock while the second takes it too, and ends first.
        runAs(*c.before[0], info, [&](pid_t first) {
          if (!stopHolding(first, lockFile)) return;
          runAs(*c.before[1], info, [&](pid_t second) {
            const bool both = stopHolding(second, lockFile);
            ::kill(first, SIGCONT);
            siginfo_t ended{};
            ::waitid(P_PID, static_cast<id_t>(first), &ended, WEXITED | WNOWAIT);
            if (both) ::kill(second, SIGCONT);
          });
        });
        break;
      case first_t::READER_KILLED:
        runAs(*c.before[0], info, [&](pid_t reading) {
          if (stopHolding(reading, lockFile)) ::kill(reading, SIGKILL);
        });
        break;
      case first_t::CHANGE_KILLED: {
        const Ran killed = runAs(*c.before[0], {"--method=APPEND", "--vorlan=" + box, "--src=" + at("add")},
                                 [&](pid_t writing) {
                                   if (stopHolding(writing, lockFile)) ::kill(writing, SIGKILL);
                                 });
        ASSERT_EQ(killed.status, 128 + SIGKILL) << "the change was never seen holding the lock: " << killed.out << killed.err;
        break;
      }
    }
    if (c.first != first_t::CHANGE_KILLED) {
      EXPECT_FALSE(testing::present(lockFile)) << "reading left a lock file";
    }
    const Ran changed = runAs(*c.next, {"--method=RENAME", "--vorlan=" + box, "--nid=" + ids.at("/docs"),
                                        "--name=include"}, nullptr);
    EXPECT_EQ(changed.status, 0) << changed.out << changed.err;
    EXPECT_FALSE(testing::present(lockFile)) << "the change left a lock file";
    EXPECT_NE(extracted(box).count("include/a.txt"), 0U);
  }
}

// The lock file is only for those who may change the container: a user who may not even write its
// folder cannot open it, and so cannot hold it against the edits of the container's owner.
TEST_F(ContainerLock, AUserWhoMayNotChangeTheContainerCannotHoldItsLock) {
  if (!testing::isRoot()) GTEST_SKIP() << "another user's hold can only be made as root";
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(at("out").c_str(), 0755), 0);
  // Nobody reaches for the lock file the moment a change of root's has made it and holds it.
  const int watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  if (watch < 0 || ::fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, container.c_str()) != 0) {
    if (watch >= 0) ::close(watch);
    GTEST_SKIP() << "the opens of a file cannot be held here";
  }
  std::optional<Holder> holder;
  mode_t lockMode = 0;
  const Ran appended = tool(append(), [&](pid_t writing) {
    testing::allowEvents(watch, writing, [&] {
      struct stat entry;
      if (holder || !flockOf(writing, lock) || ::stat(lock.c_str(), &entry) != 0) return;
      lockMode = entry.st_mode & 07777;
      holder.emplace(lock, 65534, LOCK_SH);
    });
  });
  ::close(watch);
  ASSERT_TRUE(holder.has_value()) << "the change was never seen holding the lock";
  EXPECT_EQ(appended.status, 0) << appended.out << appended.err;
  EXPECT_EQ(lockMode, 0600U);
  EXPECT_FALSE(holder->holding) << "nobody could open root's lock file";
  const Ran renamed = tool({"--method=RENAME", "--vorlan=" + container, "--nid=" + ids.at("/docs"), "--name=include"});
  EXPECT_EQ(renamed.status, 0) << renamed.out << renamed.err;
  holder.reset();
}

// A reader that cannot open the lock file of those who may change the container reads without it,
// as it reads a container in a folder it may not write.
TEST_F(ContainerLock, AUserWhoCannotOpenTheLockFileReadsWithoutIt) {
  if (!testing::isRoot()) GTEST_SKIP() << "another user's run can only be started as root";
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(at("out").c_str(), 0755), 0);
  for (const auto& entry : std::filesystem::directory_iterator(at("out"))) {
    ASSERT_EQ(::chmod(entry.path().c_str(), 0644), 0);
  }
  // Left by a run of root's that was killed.
  const int made = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(made, 0);
  ::close(made);
  const std::string dest = at("nobodys");
  testing::makeDirectory(dest);
  ASSERT_EQ(::chown(dest.c_str(), 65534, 65534), 0);
  const testing::ProgramCopy& reachable = testing::programForAnyUser(program);
  ASSERT_FALSE(reachable.path.empty()) << reachable.whyNot;
  const Ran read = testing::runProgram(reachable.path, {"--method=EXTRACT", "--vorlan=" + container, "--dest=" + dest + "/x"},
                                       dest, scratch, {}, nullptr, runSeconds, [] {
                                         if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                                             ::setuid(65534) != 0) {
                                           ::_exit(125);
                                         }
                                       });
  EXPECT_EQ(read.status, 0) << read.out << read.err;
  EXPECT_EQ(testing::snapshot(dest + "/x", false), before);
  expectOwnerAndMode(lock, 0, 0600);
}

// In a folder everyone may write, another user can put anything at the lock file's name first, or
// hold the lock of an older run's file anyone could open. A run that would change the container
// neither uses nor waits for it: it is refused at once, naming the lock file and whose it is, and
// changes nothing.
TEST_F(ContainerLock, ALockFileAnotherUserPutsInTheWayIsNamedAndNothingChanges) {
  if (!testing::isRoot()) GTEST_SKIP() << "another user's names can only be planted as root";
  const std::string nobody = nameOfNobody();
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  struct Case {
    const char* label;
    std::function<void(const std::string& lockFile)> plant;
    bool nobodyHolds;
    std::string said;
  };
  const auto nobodys = [](const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0); };
  const std::vector<Case> cases = {
      {"nobody's file, held", [](const std::string&) {}, true, "belongs to user " + nobody + " and is held"},
      {"a symbolic link",
       [&](const std::string& lockFile) {
         testing::makeLink("/etc/passwd", lockFile);
         nobodys(lockFile);
       },
       false, "is a symbolic link of user " + nobody},
      {"a FIFO",
       [&](const std::string& lockFile) {
         ASSERT_EQ(::mkfifo(lockFile.c_str(), 0644), 0);
         nobodys(lockFile);
       },
       false, "is a FIFO of user " + nobody},
      {"a folder",
       [&](const std::string& lockFile) {
         testing::makeDirectory(lockFile);
         nobodys(lockFile);
       },
       false, "is a folder of user " + nobody},
      {"root's older lock file, open to all, held by nobody",
       [](const std::string& lockFile) {
         const int made = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
         ASSERT_GE(made, 0);
         ::close(made);
         ASSERT_EQ(::chmod(lockFile.c_str(), 0644), 0);
       },
       true, "is held by process %pid of user " + nobody},
  };
  unsigned serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = copyOfOut("shared" + std::to_string(++serial));
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string box = folder + "/box.avn";
    const std::string lockFile = folder + "/.box.avn.lock";
    c.plant(lockFile);
    std::optional<Holder> holder;
    if (c.nobodyHolds) {
      holder.emplace(lockFile, 65534, LOCK_SH);
      ASSERT_TRUE(holder->holding);
    }
    const auto folderBefore = look(folder);
    const Ran deleted = tool({"--method=DELETE", "--vorlan=" + box, "--nid=" + ids.at("/docs")});
    std::string said = c.said;
    if (const size_t pid = said.find("%pid"); pid != std::string::npos) said.replace(pid, 4, std::to_string(holder->pid));
    EXPECT_EQ(deleted.status, 1) << deleted.out << deleted.err;
    EXPECT_NE((deleted.out + deleted.err).find("Container " + box + " is not changed: its lock file " + lockFile + " " + said),
              std::string::npos)
        << deleted.out << deleted.err;
    EXPECT_EQ(look(folder), folderBefore);
    holder.reset();
  }
}

// In a folder everyone may write, another user can put at the lock file's name a second name of a
// file of root's that anyone may write. Only a lock file of one name is the run's own: a run of root,
// reading or changing, never gives that file away nor narrows its bits.
TEST_F(ContainerLock, ALockFileOfMoreThanOneNameKeepsItsOwnerAndBits) {
  if (!testing::isRoot()) GTEST_SKIP() << "another user's names can only be planted as root";
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const std::string folder = copyOfOut("shared");
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  const std::string box = folder + "/box.avn";
  ASSERT_EQ(::chown(box.c_str(), 65534, 65534), 0);
  const std::string roots = at("roots.log");
  testing::writeText(roots, "");
  ASSERT_EQ(::chmod(roots.c_str(), 0666), 0);
  ASSERT_EQ(::link(roots.c_str(), (folder + "/.box.avn.lock").c_str()), 0);
  for (const std::vector<std::string>& run :
       {std::vector<std::string>{"--method=COUNT", "--vorlan=" + box},
        std::vector<std::string>{"--method=DELETE", "--vorlan=" + box, "--nid=" + ids.at("/docs")}}) {
    SCOPED_TRACE(run.front());
    tool(run);
    expectOwnerAndMode(roots, 0, 0666);
  }
}

// In a folder with the sticky bit, the container's owner cannot remove what another user put at the
// lock file's name: the refusal says whom to ask, whatever stands there.
TEST_F(ContainerLock, WhatAnotherUserPutsAtTheLockFilesNameInAStickyFolderIsLeftToRoot) {
  if (!testing::isRoot()) GTEST_SKIP() << "other users' runs can only be started as root";
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const testing::ProgramCopy& reachable = testing::programForAnyUser(program);
  ASSERT_FALSE(reachable.path.empty()) << reachable.whyNot;
  const passwd* account = ::getpwuid(1);
  const std::string daemon = account != nullptr ? account->pw_name : "1";
  struct Case {
    const char* label;
    std::function<void(const std::string& lockFile)> plant;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"a symbolic link", [](const std::string& lockFile) { testing::makeLink("/etc/passwd", lockFile); },
       "is a symbolic link of user " + daemon},
      {"a FIFO", [](const std::string& lockFile) { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0644), 0); },
       "is a FIFO of user " + daemon},
      {"a file", [](const std::string& lockFile) { testing::writeText(lockFile, ""); }, "belongs to user " + daemon},
  };
  unsigned serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = copyOfOut("sticky" + std::to_string(++serial));
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string box = folder + "/box.avn";
    ASSERT_EQ(::chown(box.c_str(), 65534, 65534), 0);
    const std::string lockFile = folder + "/.box.avn.lock";
    c.plant(lockFile);
    ASSERT_EQ(::lchown(lockFile.c_str(), 1, 1), 0);
    const Ran deleted = testing::runProgram(
        reachable.path, {"--method=DELETE", "--vorlan=" + box, "--nid=" + ids.at("/docs"), kind.front()}, "/", scratch,
        {}, nullptr, runSeconds, [] {
          if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
        });
    EXPECT_EQ(deleted.status, 1) << deleted.out << deleted.err;
    const std::string said = deleted.out + deleted.err;
    EXPECT_NE(said.find("its lock file " + lockFile + " " + c.said), std::string::npos) << said;
    EXPECT_NE(said.find("in a folder with the sticky bit only its owner, the folder's owner or root may remove it: "
                        "ask root to remove it"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("remove it to change the container"), std::string::npos) << said;
  }
}

// The accounts of the tests below: nobody owns the container, whose group is daemon's (daemon is
// its member by the system's group list); bin and sys write it through its access list.
struct Account {
  uid_t uid;
  gid_t gid;
};
const Account rootAccount{0, 0};
const Account ownerAccount{65534, 65534};
const Account memberAccount{1, 1};
const Account aclWriter{2, 2};
const Account otherAclWriter{3, 3};

// The name the program gives an account.
std::string nameOf(const Account& account) {
  const passwd* entry = ::getpwuid(account.uid);
  return entry != nullptr ? entry->pw_name : std::to_string(account.uid);
}

// A folder holding a copy of the container (nobody's), and who may do what there.
struct Place {
  const char* label;
  uid_t folderUid;
  gid_t folderGid;
  mode_t folderMode;
  std::vector<testing::AclEntry> folderAcl;  // none when empty
  gid_t boxGid;
  mode_t boxMode;
  std::vector<testing::AclEntry> boxAcl;  // none when empty
};

// Entries: 1 the owner, 2 a named user, 4 the group, 0x10 the mask, 0x20 the others.
const Place ownersFolder{"the owner's 0755 folder",
                         65534, 65534, 0755, {{1, 7, 0}, {2, 7, 2}, {2, 7, 3}, {4, 5, 0}, {0x10, 7, 0}, {0x20, 5, 0}},
                         65534, 0640, {{1, 6, 0}, {2, 6, 2}, {2, 6, 3}, {4, 4, 0}, {0x10, 6, 0}, {0x20, 0, 0}}};
const Place ownersHome{"the owner's 0711 home",
                       65534, 65534, 0711, {{1, 7, 0}, {2, 7, 2}, {2, 7, 3}, {4, 1, 0}, {0x10, 7, 0}, {0x20, 1, 0}},
                       65534, 0640, {{1, 6, 0}, {2, 6, 2}, {2, 6, 3}, {4, 4, 0}, {0x10, 6, 0}, {0x20, 0, 0}}};
// The owner's, so that the owner may write it too: nobody is no member of daemon.
const Place groupFolder{"a 2775 group folder", 65534, 1, 02775, {}, 1, 0664, {}};
const Place stickyGroupFolder{"a 3775 group folder", 65534, 1, 03775, {}, 1, 0664, {}};
const Place othersWriteFolder{"root's folder whose access list lets others write",
                              0, 0, 0755,
                              {{1, 7, 0}, {2, 7, 2}, {2, 7, 3}, {2, 7, 65534}, {4, 5, 0}, {0x10, 7, 0}, {0x20, 5, 0}},
                              65534, 0640, {{1, 6, 0}, {2, 6, 2}, {2, 6, 3}, {4, 4, 0}, {0x10, 6, 0}, {0x20, 0, 0}}};
const Place stickyFolder{"a 1777 folder", 0, 0, 01777, {}, 65534, 0640,
                         {{1, 6, 0}, {2, 6, 2}, {2, 6, 3}, {4, 4, 0}, {0x10, 6, 0}, {0x20, 0, 0}}};
// The group may only read the container, though the mask of its access list lets bin write.
const Place groupReadsOwnersFolder{"the owner's 0755 folder, the group reading", 65534, 65534, 0755,
                                   {{1, 7, 0}, {2, 7, 2}, {4, 5, 0}, {0x10, 7, 0}, {0x20, 5, 0}}, 1, 0640,
                                   {{1, 6, 0}, {2, 6, 2}, {4, 4, 0}, {0x10, 6, 0}, {0x20, 0, 0}}};
const Place groupReadsGroupFolder{"a 2775 group folder, the group reading", 65534, 1, 02775,
                                  {{1, 7, 0}, {2, 7, 2}, {4, 7, 0}, {0x10, 7, 0}, {0x20, 5, 0}}, 1, 0640,
                                  {{1, 6, 0}, {2, 6, 2}, {4, 4, 0}, {0x10, 6, 0}, {0x20, 0, 0}}};

class ContainerLockOfUsers : public ContainerLock {
 protected:
  void SetUp() override {
    if (!testing::isRoot()) GTEST_SKIP() << "other users' runs can only be started as root";
    ContainerLock::SetUp();
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_FALSE(reachable().path.empty()) << reachable().whyNot;
  }

  static const testing::ProgramCopy& reachable() { return testing::programForAnyUser(program); }

  static std::function<void()> become(const Account& account) {
    return [account] {
      if (account.uid == 0) return;
      const gid_t groups[] = {account.gid};
      if (::setgroups(1, groups) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) ::_exit(125);
    };
  }

  Ran runAs(const Account& account, std::vector<std::string> arguments,
            const std::function<void(pid_t)>& whileRunning = nullptr) {
    arguments.insert(arguments.end(), kind.begin(), kind.end());
    return testing::runProgram(reachable().path, arguments, "/", scratch, {}, whileRunning, runSeconds,
                               become(account));
  }

  // A copy of the container laid out as place says; false where the file system keeps no ACL.
  bool placed(const Place& place, const std::string& folder) {
    std::filesystem::remove_all(folder);
    copyOfOut(folder.substr(at("").size()));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (::chown(entry.path().c_str(), 65534, place.boxGid) != 0 ||
          ::chmod(entry.path().c_str(), place.boxMode) != 0) {
        return false;
      }
      if (!place.boxAcl.empty() && !testing::setAccessAcl(entry.path().string(), place.boxAcl)) return false;
    }
    return ::chown(folder.c_str(), place.folderUid, place.folderGid) == 0 &&
           ::chmod(folder.c_str(), place.folderMode) == 0 &&
           (place.folderAcl.empty() || testing::setAccessAcl(folder, place.folderAcl));
  }

  std::vector<std::string> renamed(const std::string& box, const std::string& name) const {
    return {"--method=RENAME", "--vorlan=" + box, "--nid=" + ids.at("/docs"), "--name=" + name};
  }
};

// A file of bytes at the lock file's name is no lock file, whoever it belongs to: root's secret
// file that the owner of the folder renamed there is neither given away, opened to anyone, nor
// removed by a run of root's, reading or changing. The reader reads without the lock; the change is
// refused, naming the file.
TEST_F(ContainerLockOfUsers, AFileWithBytesAtTheLockFilesNameIsNoLockFile) {
  struct Case {
    const Place* place;
    bool change;
    const Account* runner;  // one who cannot open the file tells it by its size alone
  };
  const std::vector<Case> cases = {{&ownersFolder, false, &rootAccount}, {&ownersFolder, true, &rootAccount},
                                   {&ownersHome, false, &rootAccount},   {&ownersHome, true, &rootAccount},
                                   {&groupFolder, false, &rootAccount},  {&groupFolder, true, &rootAccount},
                                   {&groupFolder, true, &memberAccount}};
  unsigned serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.place->label) + (c.change ? ", a change of " : ", a reader of ") +
                 std::to_string(c.runner->uid));
    const std::string folder = at("secret" + std::to_string(++serial));
    if (!placed(*c.place, folder)) GTEST_SKIP() << "the file system keeps no ACL";
    const std::string box = folder + "/box.avn";
    const std::string lockFile = folder + "/.box.avn.lock";
    testing::writeText(lockFile, "root's secret");
    ASSERT_EQ(::chmod(lockFile.c_str(), 0600), 0);
    struct stat planted;
    ASSERT_EQ(::lstat(lockFile.c_str(), &planted), 0);
    const Ran ran = c.change ? runAs(*c.runner, renamed(box, "include"))
                             : runAs(*c.runner, {"--method=COUNT", "--vorlan=" + box});
    if (c.change) {
      EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
      EXPECT_NE((ran.out + ran.err)
                    .find("Container " + box + " is not changed: its lock file " + lockFile +
                          " belongs to user root, holds data and is no lock file: remove it to "
                          "change the container"),
                std::string::npos)
          << ran.out << ran.err;
    } else {
      EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    }
    struct stat after;
    ASSERT_EQ(::lstat(lockFile.c_str(), &after), 0) << "root's file was removed";
    EXPECT_EQ(after.st_ino, planted.st_ino);
    expectOwnerAndMode(lockFile, 0, 0600);
    EXPECT_EQ(after.st_gid, planted.st_gid);
    EXPECT_EQ(testing::contentOf(lockFile), "root's secret");
  }
}

// Two writers who cannot open the owner's old lock file both set out to take it over: the second
// has looked at it (unheld) when the first takes it over and holds the new one. The second's
// exchange then finds the first's held lock file, not the old one, and puts it back: it is refused
// as a run that finds the container being changed, and never holds the lock beside the first.
TEST_F(ContainerLockOfUsers, TwoWritersTakingOverOneLockFileNeverBothHoldIt) {
  const std::string folder = at("twotakers");
  if (!placed(othersWriteFolder, folder)) GTEST_SKIP() << "the file system keeps no ACL";
  const std::string box = folder + "/box.avn";
  const std::string lockFile = folder + "/.box.avn.lock";
  testing::writeText(lockFile, "");
  ASSERT_EQ(::chown(lockFile.c_str(), ownerAccount.uid, ownerAccount.gid), 0);
  ASSERT_EQ(::chmod(lockFile.c_str(), 0600), 0);
  // Held as it first asks who holds the old lock file.
  const auto readsLocks = [](const seccomp_notif& request) {
    const testing::Call* call = testing::callOf(testing::openCalls, request);
    return call != nullptr &&
           testing::leafAt(static_cast<pid_t>(request.pid), request.data.args[call->path]) == "locks";
  };
  const std::string program = reachable().path;
  const std::vector<std::string> firstArguments = renamed(box, "first");
  pid_t first = -1;
  bool firstHolds = false;
  Ran second;
  const bool held = testing::runHoldingCall(
      program, renamed(box, "second"), "/", scratch, testing::openCalls, readsLocks,
      [&](pid_t) {
        first = testing::startChild([&] {
          become(aclWriter)();
          const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
          ::dup2(nowhere, STDOUT_FILENO);
          ::dup2(nowhere, STDERR_FILENO);
          std::vector<char*> argv{const_cast<char*>(program.c_str())};
          for (const std::string& argument : firstArguments) argv.push_back(const_cast<char*>(argument.c_str()));
          argv.push_back(nullptr);
          ::execv(program.c_str(), argv.data());
          return 127;
        });
        firstHolds = first > 0 && stopHolding(first, lockFile);
      },
      second, 0, become(otherAclWriter));
  if (!held) {
    if (first > 0) ::kill(first, SIGKILL), testing::exitCodeOf(first);
    GTEST_SKIP() << "the calls of a run cannot be held here";
  }
  ASSERT_TRUE(firstHolds) << "the first writer was never seen holding the lock";
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_NE((second.out + second.err).find(box + " is being changed by another run"), std::string::npos)
      << second.out << second.err;
  ::kill(first, SIGCONT);
  EXPECT_EQ(testing::exitCodeOf(first), 0);
  EXPECT_FALSE(testing::present(lockFile));
  EXPECT_FALSE(testing::present(lockFile + ".gone"));
  const auto tree = extracted(box);
  EXPECT_NE(tree.count("first/a.txt"), 0U);
  EXPECT_EQ(tree.count("second/a.txt"), 0U);
}

// A taker killed between its exchange and the exchange back leaves the lock file of a run still at
// work under the aside name, held, and its own, unheld, at the lock file's name. The next writer
// does not go on beside that run: it is refused as one that finds the container being changed, and
// once the run has ended, the next change clears both files.
TEST_F(ContainerLockOfUsers, ALockFileHeldUnderTheAsideNameStopsTheNextWriter) {
  const std::string folder = at("heldaside");
  if (!placed(groupFolder, folder)) GTEST_SKIP() << "the file system keeps no ACL";
  const std::string box = folder + "/box.avn";
  const std::string lockFile = folder + "/.box.avn.lock";
  const std::string aside = lockFile + ".gone";
  bool stopped = false;
  Ran beside;
  const Ran owners = runAs(ownerAccount, renamed(box, "first"), [&](pid_t changing) {
    stopped = stopHolding(changing, lockFile);
    if (stopped && ::rename(lockFile.c_str(), aside.c_str()) == 0) {
      testing::writeText(lockFile, "");
      ASSERT_EQ(::chown(lockFile.c_str(), memberAccount.uid, memberAccount.gid), 0);
      ASSERT_EQ(::chmod(lockFile.c_str(), 0660), 0);
      beside = runAs(memberAccount, renamed(box, "second"));
    }
    ::kill(changing, SIGCONT);
  });
  ASSERT_TRUE(stopped) << "the owner's change was never seen holding the lock";
  EXPECT_EQ(owners.status, 0) << owners.out << owners.err;
  EXPECT_EQ(beside.status, 1) << beside.out << beside.err;
  EXPECT_NE((beside.out + beside.err).find(box + " is being changed by another run"), std::string::npos)
      << beside.out << beside.err;
  const Ran next = runAs(memberAccount, renamed(box, "third"));
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_FALSE(testing::present(lockFile));
  EXPECT_FALSE(testing::present(aside));
  const auto tree = extracted(box);
  EXPECT_NE(tree.count("third/a.txt"), 0U);
}

// An empty lock file of the owner's that a writer cannot open is taken over, unless it has another
// name (no run's lock file has) or the name it would be set aside under holds root's file: then the
// refusal says which, and neither file is touched.
TEST_F(ContainerLockOfUsers, ALockFileThatCannotBeTakenOverIsSaidWhy) {
  struct Case {
    const char* label;
    bool secondName;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"a second name", true, "; it has another name, which no run's lock file has: remove it to change the container"},
      {"root's file where it would be set aside", false,
       ".gone, where it would be set aside, holds what this run may not remove: remove that to change the container"},
  };
  unsigned serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = at("nottaken" + std::to_string(++serial));
    if (!placed(groupFolder, folder)) GTEST_SKIP() << "the file system keeps no ACL";
    const std::string box = folder + "/box.avn";
    const std::string lockFile = folder + "/.box.avn.lock";
    const std::string other = c.secondName ? folder + "/kept" : lockFile + ".gone";
    testing::writeText(lockFile, "");
    ASSERT_EQ(::chown(lockFile.c_str(), ownerAccount.uid, ownerAccount.gid), 0);
    ASSERT_EQ(::chmod(lockFile.c_str(), 0600), 0);
    if (c.secondName) {
      ASSERT_EQ(::link(lockFile.c_str(), other.c_str()), 0);
    } else {
      testing::writeText(other, "root's");
      ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
    }
    const Ran ran = runAs(memberAccount, renamed(box, "include"));
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_NE((ran.out + ran.err).find(c.said), std::string::npos) << ran.out << ran.err;
    EXPECT_TRUE(testing::present(lockFile));
    EXPECT_TRUE(testing::present(other));
  }
}

// The lock file opens to those who may change the container and to no one who may only read it:
// the owning group of a container with an access list reads only, whatever the mask lets bin, whom
// the list names, do. Looked at while the run that made it holds it.
TEST_F(ContainerLockOfUsers, NoOneWhoMayOnlyReadTheContainerCanOpenItsLockFile) {
  struct Case {
    const Place* place;
    const Account* maker;
  };
  const std::vector<Case> cases = {
      {&groupReadsOwnersFolder, &rootAccount}, {&groupReadsOwnersFolder, &ownerAccount},
      {&groupReadsOwnersFolder, &aclWriter},   {&groupReadsGroupFolder, &rootAccount},
      {&groupReadsGroupFolder, &ownerAccount}, {&groupReadsGroupFolder, &aclWriter},
  };
  struct Opener {
    const Account* account;
    bool opens;
  };
  const std::vector<Opener> openers = {
      {&memberAccount, false}, {&otherAclWriter, false}, {&ownerAccount, true}, {&aclWriter, true}};
  unsigned serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.place->label) + ", made by " + nameOf(*c.maker));
    const std::string folder = at("reading" + std::to_string(++serial));
    if (!placed(*c.place, folder)) GTEST_SKIP() << "the file system keeps no ACL";
    const std::string box = folder + "/box.avn";
    const std::string lockFile = folder + "/.box.avn.lock";
    bool looked = false;
    const Ran ran = runAs(*c.maker, renamed(box, "include"), [&](pid_t changing) {
      if (!stopHolding(changing, lockFile)) return;
      looked = true;
      for (const Opener& opener : openers) {
        const std::string name = nameOf(*opener.account);
        const std::string opened =
            testing::outputAs(name, opener.account->uid, opener.account->gid, {opener.account->gid}, [&] {
              const int fd = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
              if (fd < 0) return std::string("refused");
              ::close(fd);
              return std::string("opened");
            });
        EXPECT_EQ(opened, opener.opens ? "opened" : "refused") << name;
      }
      ::kill(changing, SIGCONT);
    });
    EXPECT_TRUE(looked) << "the change was never seen holding the lock";
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  }
}

// Whatever lock file a run of one who may change the container leaves, killed while it holds it,
// killed between making it and opening it to the others (at its first change of the bits or the
// access list of a file in the folder), or left narrower by an older run, stops no other such user:
// each next change goes on, and leaves no lock file. Where the folder keeps an older one from all but
// its owner, the folder's owner and root, the refusal says so.
TEST_F(ContainerLockOfUsers, WhatAKilledRunOfAWriterLeftStopsNoOtherWriter) {
#if defined(__NR_fchmod) && defined(__NR_fsetxattr)
  const std::vector<testing::Call> accessCalls{{__NR_fchmod, 0, 0}, {__NR_fsetxattr, 0, 0}};
#else
  const std::vector<testing::Call> accessCalls;
#endif
  enum class left_t { KILLED_HOLDING, KILLED_MAKING, OLDER_NARROW };
  struct Next {
    const Account* account;
    bool refused;
  };
  struct Case {
    const Place* place;
    const Account* first;
    left_t left;
    std::vector<Next> next;
  };
  const std::vector<Case> cases = {
      {&ownersFolder, &aclWriter, left_t::KILLED_HOLDING, {{&ownerAccount, false}, {&otherAclWriter, false}}},
      {&ownersFolder, &aclWriter, left_t::KILLED_MAKING, {{&otherAclWriter, false}, {&ownerAccount, false}}},
      {&ownersHome, &ownerAccount, left_t::KILLED_HOLDING, {{&aclWriter, false}, {&otherAclWriter, false}}},
      {&ownersHome, &aclWriter, left_t::OLDER_NARROW, {{&otherAclWriter, false}, {&ownerAccount, false}}},
      {&groupFolder, &memberAccount, left_t::KILLED_MAKING, {{&ownerAccount, false}}},
      {&groupFolder, &memberAccount, left_t::OLDER_NARROW, {{&ownerAccount, false}}},
      {&stickyGroupFolder, &memberAccount, left_t::KILLED_MAKING, {{&ownerAccount, false}}},
      {&stickyGroupFolder, &rootAccount, left_t::KILLED_HOLDING, {{&ownerAccount, false}}},
      {&groupFolder, &ownerAccount, left_t::KILLED_HOLDING, {{&memberAccount, false}, {&rootAccount, false}}},
      {&othersWriteFolder,
       &aclWriter,
       left_t::KILLED_HOLDING,
       {{&otherAclWriter, false}, {&ownerAccount, false}, {&rootAccount, false}}},
      {&othersWriteFolder,
       &otherAclWriter,
       left_t::OLDER_NARROW,
       {{&ownerAccount, false}, {&aclWriter, false}}},
      {&stickyFolder, &aclWriter, left_t::OLDER_NARROW, {{&ownerAccount, true}, {&otherAclWriter, true}}},
  };
  const char* const lefts[] = {"killed holding the lock", "killed making the lock file",
                               "an older narrow lock file"};
  unsigned serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.place->label) + ": " + nameOf(*c.first) + "'s, " +
                 lefts[static_cast<int>(c.left)]);
    const std::string folder = at("killed" + std::to_string(++serial));
    if (!placed(*c.place, folder)) GTEST_SKIP() << "the file system keeps no ACL";
    const std::string box = folder + "/box.avn";
    const std::string lockFile = folder + "/.box.avn.lock";
    switch (c.left) {
      case left_t::KILLED_HOLDING: {
        const Ran killed = runAs(*c.first, renamed(box, "first"), [&](pid_t changing) {
          if (stopHolding(changing, lockFile)) ::kill(changing, SIGKILL);
        });
        ASSERT_EQ(killed.status, 128 + SIGKILL)
            << "never seen holding the lock: " << killed.out << killed.err;
        break;
      }
      case left_t::KILLED_MAKING: {
        // The first change of the bits or the access list of a file in the folder: the lock file's,
        // the first thing a change makes.
        const auto inFolder = [&](const seccomp_notif& request) {
          char target[4096];
          const std::string fd =
              "/proc/" + std::to_string(request.pid) + "/fd/" + std::to_string(request.data.args[0]);
          const ssize_t size = ::readlink(fd.c_str(), target, sizeof target - 1);
          return size > 0 && std::string(target, static_cast<size_t>(size)).rfind(folder + "/", 0) == 0;
        };
        Ran killed;
        const bool held = testing::runHoldingCall(
            reachable().path, renamed(box, "first"), "/", scratch, accessCalls, inFolder,
            [](pid_t changing) { ::kill(changing, SIGKILL); }, killed, 0, become(*c.first));
        if (!held) GTEST_SKIP() << "the calls of a run cannot be held here";
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
        break;
      }
      case left_t::OLDER_NARROW: {
        testing::writeText(lockFile, "");
        ASSERT_EQ(::chown(lockFile.c_str(), c.first->uid, c.first->gid), 0);
        ASSERT_EQ(::chmod(lockFile.c_str(), 0600), 0);
        break;
      }
    }
    unsigned renames = 0;
    for (const Next& next : c.next) {
      SCOPED_TRACE("then " + nameOf(*next.account) + "'s change");
      struct stat left;
      const bool wasLeft = ::lstat(lockFile.c_str(), &left) == 0;
      const std::string name = "include" + std::to_string(++renames);
      const Ran changed = runAs(*next.account, renamed(box, name));
      if (next.refused) {
        --renames;
        EXPECT_EQ(changed.status, 1) << changed.out << changed.err;
        EXPECT_NE(
            (changed.out + changed.err)
                .find(
                    "Container " + box + " is not changed: its lock file " + lockFile + " belongs to user " +
                    nameOf(*c.first) +
                    " and cannot be opened: Permission denied, and in a folder with the "
                    "sticky bit only its owner, the folder's owner or root may remove it: ask root to remove "
                    "it, or move the container to another folder"),
            std::string::npos)
            << changed.out << changed.err;
        struct stat kept;
        ASSERT_TRUE(wasLeft);
        ASSERT_EQ(::lstat(lockFile.c_str(), &kept), 0);
        EXPECT_EQ(kept.st_ino, left.st_ino);
        continue;
      }
      EXPECT_EQ(changed.status, 0) << changed.out << changed.err;
      EXPECT_FALSE(testing::present(lockFile)) << "the change left a lock file";
      EXPECT_FALSE(testing::present(lockFile + ".gone"));
    }
    if (renames > 0) {
      EXPECT_NE(extracted(box).count("include" + std::to_string(renames) + "/a.txt"), 0U);
    }
  }
}

}  // namespace
}  // namespace brivok
