// The built program and its log file against what other users and rotation do to it: a lock that
// another user holds on the log for ever stops neither a run nor its signal, and a log that
// starts again after rotation keeps the old log's permissions and owner. Without root (or
// without nobody) the cases are skipped.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app_support.hpp"

namespace brivok {
namespace {

using testing::catches;
using testing::ended;
using testing::Ran;
using testing::ScratchDir;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";

// A run still going after this has waited for the log: SIGALRM ends it (status 142).
constexpr unsigned runLimit = 60;

// The user nobody holding a lock on a file it opened read-only, until the object goes.
class LockHolder {
 public:
  LockHolder(const std::string& path, int operation) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    holder = ::fork();
    if (holder == 0) {
      ::close(ready[0]);
      char said = 'n';
      if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, operation) == 0) said = 'y';
      }
      [[maybe_unused]] const ssize_t written = ::write(ready[1], &said, 1);
      if (said != 'y') ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 'n';
    if (holder > 0 && ::read(ready[0], &said, 1) == 1) holding = said == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (holder <= 0) return;
    ::kill(holder, SIGKILL);
    while (::waitpid(holder, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool holding = false;

 private:
  pid_t holder = -1;
};

class LogCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::isRoot()) GTEST_SKIP() << "another user's lock and owner need root";
    // nobody must reach the log below the scratch directory.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    source = scratch.path("src");
    testing::makeDirectory(source);
    testing::writeText(source + "/a.txt", "a\n");
  }

  // A fresh folder for one run, holding the log file run.log with text.
  std::string folderWithLog(const std::string& name, const std::string& text) {
    const std::string folder = scratch.path(name);
    testing::makeDirectory(folder);
    EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
    testing::writeText(folder + "/run.log", text);
    return folder;
  }

  Ran pack(const std::string& folder, const std::function<void(pid_t)>& whileRunning = nullptr) {
    return testing::runProgram(
        program, {"--method=INTRACT", "--name=box", "--src=" + source, "--dest=.", "--log=run.log"},
        folder, scratch, {}, whileRunning, runLimit);
  }

  ScratchDir scratch;
  std::string source;
};

// Anyone who may read the log may lock it; a lock nobody gives back must cost a run no more than
// a moment: the run does its work, ends as it would, and its lines are in the log, with a word on
// the lock.
TEST_F(LogCli, ALockAnotherUserHoldsOnTheLogForEverDoesNotStopTheRun) {
  struct Case {
    const char* name;
    int operation;
  };
  for (const Case& test : {Case{"shared", LOCK_SH}, Case{"exclusive", LOCK_EX}}) {
    SCOPED_TRACE(test.name);
    const std::string folder = folderWithLog(test.name, "before\n\n");
    const LockHolder holder(folder + "/run.log", test.operation);
    ASSERT_TRUE(holder.holding) << "nobody cannot lock the log";
    const Ran ran = pack(folder);
    const std::string out = testing::plain(ran.out);
    EXPECT_EQ(ran.status, 0) << out << ran.err;
    EXPECT_TRUE(std::filesystem::exists(folder + "/box.avn"));
    const std::string log = testing::contentOf(folder + "/run.log");
    EXPECT_EQ(log.rfind("before\n\n", 0), 0u) << log;
    EXPECT_NE(log.find("VORLAN : Export directory is the current directory"), std::string::npos) << log;
    EXPECT_NE(log.find("VORLAN : The lock of the log file run.log was held by another process"),
              std::string::npos)
        << log;
  }
}

// The signal path's lines never wait for the log: a SIGTERM that comes while the run meets the
// held lock ends the run with the signal's status and its farewell in the log.
TEST_F(LogCli, ASignalEndsARunThatMeetsTheLogsHeldLock) {
  const std::string folder = folderWithLog("signal", "");
  const LockHolder holder(folder + "/run.log", LOCK_EX);
  ASSERT_TRUE(holder.holding) << "nobody cannot lock the log";
  bool sent = false;
  const Ran ran = pack(folder, [&](pid_t run) {
    // Sent once the run's handler is in place: its first line goes to the log right after.
    while (!ended(run) && !catches(run, SIGTERM)) ::usleep(1000);
    sent = ::kill(run, SIGTERM) == 0 && !ended(run);
  });
  ASSERT_TRUE(sent) << "the run ended before the signal";
  const std::string out = testing::plain(ran.out);
  EXPECT_EQ(ran.status, 15) << out << ran.err;
  EXPECT_NE(testing::contentOf(folder + "/run.log")
                .find("VORLAN : Cannot be continued, signal: [15]. Finishing work, goodbye!"),
            std::string::npos);
}

// A log past its rotation size is copied and starts again: the new log keeps the old one's
// permission bits, group and owner, whoever's umask or group the run has, so the lines of a
// private log stay private. The next run writes into it as it is.
TEST_F(LogCli, ALogThatStartsAgainKeepsTheOldLogsPermissionsAndOwner) {
  const struct group* users = ::getgrnam("users");
  const gid_t otherGroup = users != nullptr ? users->gr_gid : 65534;
  struct Case {
    const char* name;
    ::mode_t mode;
    gid_t group;
  };
  const std::vector<Case> cases = {
      {"private", 0600, ::getegid()},
      {"group", 0640, otherGroup},
      {"open", 0666, ::getegid()},
  };
  const std::string filler(1100000, 'x');
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string folder = folderWithLog(test.name, filler + "\n\n");
    const std::string log = folder + "/run.log";
    ASSERT_EQ(::chown(log.c_str(), ::geteuid(), test.group), 0);
    ASSERT_EQ(::chmod(log.c_str(), test.mode), 0);
    for (int run = 0; run < 2; ++run) {
      const Ran ran = pack(folder);
      EXPECT_EQ(ran.status, 0) << testing::plain(ran.out) << ran.err;
      std::filesystem::remove(folder + "/box.avn");
    }
    struct stat made {};
    ASSERT_EQ(::lstat(log.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, test.mode);
    EXPECT_EQ(made.st_uid, ::geteuid());
    EXPECT_EQ(made.st_gid, test.group);
    const std::string text = testing::contentOf(log);
    EXPECT_LT(text.size(), filler.size());
    EXPECT_NE(text.find("VORLAN : Export directory is the current directory"), std::string::npos);
  }
}

// A log with an access ACL shows the ACL's mask as its group bits: were the dated copy and the new
// log given the bits alone, the log's group would read them and the users the ACL names would not.
// Both keep the log's ACL, and grant no one the log did not: a default ACL of the folder, which a
// new file there starts with, goes where the log had none.
TEST_F(LogCli, ALogThatStartsAgainKeepsTheOldLogsAccessListAndNoOther) {
  struct Case {
    const char* name;
    std::vector<testing::AclEntry> log;     // none: the log has no ACL
    std::vector<testing::AclEntry> folder;  // none: the folder has no default ACL
    const char* shown;
  };
  // The owner reads and writes it, daemon (uid 1) reads it, nobody else.
  const std::vector<testing::AclEntry> daemonReads{{1, 6, 0}, {2, 4, 1}, {4, 0, 0}, {0x10, 4, 0}, {0x20, 0, 0}};
  // Whatever is made in the folder, nobody may read and write.
  const std::vector<testing::AclEntry> nobodyWrites{{1, 6, 0}, {2, 6, 65534}, {4, 4, 0}, {0x10, 6, 0}, {0x20, 0, 0}};
  const std::vector<Case> cases = {
      {"the log's own", daemonReads, {}, "user::rw- user:1:r-- group::--- mask::r-- other::---"},
      {"the folder's default", {}, nobodyWrites, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string folder =
        folderWithLog(test.log.empty() ? "default" : "own", std::string(1100000, 'x') + "\n\n");
    const std::string log = folder + "/run.log";
    ASSERT_EQ(::chmod(log.c_str(), test.log.empty() ? 0640 : 0600), 0);
    if ((!test.log.empty() && !testing::setAccessAcl(log, test.log)) ||
        (!test.folder.empty() && !testing::setDefaultAcl(folder, test.folder))) {
      GTEST_SKIP() << "the file system keeps no ACL";
    }
    ASSERT_EQ(testing::accessAclOf(log), test.shown);
    const Ran ran = pack(folder);
    EXPECT_EQ(ran.status, 0) << testing::plain(ran.out) << ran.err;
    std::string copy;
    for (const auto& each : std::filesystem::directory_iterator(folder)) {
      if (each.path().extension() == ".gz") copy = each.path().string();
    }
    ASSERT_FALSE(copy.empty()) << "the log was not rotated";
    for (const std::string& file : {log, copy}) {
      SCOPED_TRACE(file);
      EXPECT_EQ(testing::accessAclOf(file), test.shown);
      EXPECT_EQ(testing::modeOf(file), 0640u);
    }
    EXPECT_LT(testing::contentOf(log).size(), 1100000u);
  }
}

// A folder with the append-only attribute gives up no name: the log starts again where it is, and
// no staged new log is left there for good, rotation after rotation.
TEST_F(LogCli, ALogInAnAppendOnlyFolderStartsAgainWhereItIs) {
  const std::string folder = folderWithLog("kept", std::string(1100000, 'x') + "\n\n");
  if (!testing::setAppendOnly(folder, true)) GTEST_SKIP() << "the file system has no append-only attribute";
  // A run that only reads, as no container can be made there either.
  const Ran ran = testing::runProgram(program, {"--method=INFO", "--vorlan=missing.avn", "--log=run.log"}, folder,
                                      scratch, {}, nullptr, runLimit);
  testing::setAppendOnly(folder, false);
  EXPECT_EQ(ran.status, 1) << testing::plain(ran.out) << ran.err;
  std::vector<std::string> names;
  for (const auto& each : std::filesystem::directory_iterator(folder)) names.push_back(each.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "run.log");
  EXPECT_TRUE(names[1].starts_with("run_") && names[1].ends_with(".gz")) << names[1];
  EXPECT_LT(testing::contentOf(folder + "/run.log").size(), 1100000u);
}

// In a folder anyone may write, another user who sees the run's process id makes first every name
// an earlier rotation would have staged the new log under, and waits for the log's name to come
// free. It never does: the run copies the log and starts it again under its name, root's as it
// was, so the other user cannot make a file there, and the lines of root's later runs are in it.
TEST_F(LogCli, StagedNamesTakenInASharedFolderNeverLetAnotherUserTakeTheLog) {
  const std::string folder = folderWithLog("shared", std::string(1100000, 'x') + "\n\n");
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  const std::string log = folder + "/run.log";
  const auto plant = [&] {
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string name =
          folder + "/.run.log." + std::to_string(::getpid()) + "_" + std::to_string(attempt) + ".new";
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 || ::fchown(fd, 65534, 65534) != 0) ::_exit(125);
      ::close(fd);
    }
  };
  const Ran first = testing::runProgram(
      program, {"--method=INTRACT", "--name=box", "--src=" + source, "--dest=.", "--log=run.log"}, folder,
      scratch, {}, nullptr, runLimit, plant);
  ASSERT_NE(first.status, 125) << "the names could not be planted";
  EXPECT_EQ(first.status, 0) << testing::plain(first.out) << first.err;
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".gz") copies.push_back(entry.path());
  }
  ASSERT_EQ(copies.size(), 1u) << "the log was not rotated";

  const std::string taken = testing::asNobody([&] {
    std::vector<std::string> failures;
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      ::close(fd);
      failures.push_back("nobody made a file at the log's name");
    }
    return failures;
  });
  EXPECT_EQ(taken, "");
  struct stat now {};
  ASSERT_EQ(::lstat(log.c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, ::geteuid());
  EXPECT_EQ(now.st_mode & 07777, 0644u);

  const Ran later = testing::runProgram(
      program, {"--method=EXTRACT", "--vorlan=missing.avn", "--dest=out", "--log=run.log"}, folder, scratch, {},
      nullptr, runLimit);
  EXPECT_EQ(later.status, 1) << testing::plain(later.out) << later.err;
  EXPECT_NE(testing::contentOf(log).find("is not found"), std::string::npos) << later.out << later.err;
}

// In a folder others may write and rename in, another user moves the log away while a run writes
// to it and puts a file of its own at the log's name. The run writes none of its lines there, and
// says so once on standard error; it goes on and ends as it would. The lock the other user holds
// on the log keeps the run's first line waiting until the log's name holds the other user's file.
TEST_F(LogCli, ALogNameAnotherUserTakesDuringTheRunIsSaidOnceAndTheRunGoesOn) {
  const std::string folder = folderWithLog("open", "before\n\n");
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const std::string log = folder + "/run.log";
  const LockHolder holder(log, LOCK_EX);
  ASSERT_TRUE(holder.holding) << "nobody cannot lock the log";
  std::string taken = "the run never opened the log";
  const Ran ran = pack(folder, [&](pid_t run) {
    // Once the run holds the log open, nobody moves it away and takes its name.
    const std::string fds = "/proc/" + std::to_string(run) + "/fd";
    for (bool open = false; !open && !ended(run); ::usleep(1000)) {
      std::error_code failed;
      for (const auto& entry : std::filesystem::directory_iterator(fds, failed)) {
        open = open || std::filesystem::read_symlink(entry.path(), failed) == log;
      }
      if (!open) continue;
      taken = testing::asNobody([&] {
        std::vector<std::string> failures;
        if (::rename(log.c_str(), (log + ".moved").c_str()) != 0) failures.push_back("cannot move the log");
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) failures.push_back("cannot make a file at the log's name");
        if (fd >= 0) ::close(fd);
        return failures;
      });
    }
  });
  ASSERT_EQ(taken, "");
  const std::string out = testing::plain(ran.out);
  EXPECT_EQ(ran.status, 0) << out << ran.err;
  EXPECT_TRUE(std::filesystem::exists(folder + "/box.avn"));
  EXPECT_NE(out.find("Export directory is the current directory"), std::string::npos) << out;
  const std::string said = "ERROR! Log file run.log could not be written: it belongs to another user; its lines are lost";
  const size_t at = ran.err.find(said);
  EXPECT_NE(at, std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find(said, at + 1), std::string::npos) << ran.err;
  EXPECT_EQ(testing::contentOf(log), "");
  EXPECT_EQ(testing::contentOf(log + ".moved"), "before\n\n");
}

// A log on a full disk loses its lines: the run says so once on standard error, naming the log
// and the system's reason, and otherwise ends as it would.
TEST_F(LogCli, ALogThatCannotBeWrittenIsSaidOnceAndTheRunGoesOn) {
  const std::string folder = scratch.path("full");
  testing::makeDirectory(folder);
  // A small file system of the run's own, filled before it starts.
  const std::string script =
      "mount -t tmpfs -o size=1m tmpfs \"$1\" 2>/dev/null || exit 99; "
      "head -c 2097152 /dev/zero > \"$1\"/fill 2>/dev/null; shift; exec \"$@\"";
  const std::string container = testing::packTree(program, source, scratch.path(), "box", scratch);
  ASSERT_FALSE(container.empty());
  // An error and the run's report, each of them a line the log would take.
  const Ran ran = testing::runProgram("/usr/bin/unshare",
                                      {"-m", "/bin/sh", "-c", script, "sh", folder, program, "--log=" + folder + "/run.log",
                                       "--method=EXTRACT", "--vorlan=box.avn", "--nid=98", "--dest=out"},
                                      scratch.path(), scratch);
  if (ran.status == 99 || ran.status == 127 || ran.err.find("unshare:") != std::string::npos) {
    GTEST_SKIP() << "no file system of a fixed size can be mounted here: " << ran.err;
  }
  // As without a log: the node is not there.
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_NE(testing::plain(ran.out).find("Node 98 does not exist"), std::string::npos) << ran.out;
  const std::string said =
      "ERROR! Log file " + folder + "/run.log could not be written: No space left on device; its lines are lost";
  const size_t at = ran.err.find(said);
  EXPECT_NE(at, std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find(said, at + 1), std::string::npos) << ran.err;
}


// A line the log cannot take whole is never continued by the next one, this run's or another's:
// a run whose line is cut short by a size limit takes its part back, and a run that finds the log
// ending inside a line (a run killed while writing) starts its own on a line of its own. Every
// line the runs add is then one whole message.
TEST_F(LogCli, ALineCutShortInTheLogIsNeverContinuedByTheNextOne) {
  constexpr rlim_t sizeLimit = 64 * 1024;
  const auto limited = [] {
    // Past the limit a write fails (EFBIG) rather than ending the run.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{sizeLimit, sizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
  };
  // A run that writes no file but the log: its lines say the container is not there.
  const auto run = [&](const std::string& folder, const std::function<void()>& inChild) {
    const Ran ran = testing::runProgram(
        program, {"--method=EXTRACT", "--vorlan=missing.avn", "--dest=out", "--log=run.log"}, folder, scratch, {},
        nullptr, runLimit, inChild);
    EXPECT_EQ(ran.status, 1) << testing::plain(ran.out) << ran.err;
    EXPECT_NE(testing::plain(ran.out).find("is not found"), std::string::npos) << ran.out;
    return ran;
  };
  const auto tail = [](const std::string& text) {
    return text.substr(text.size() > 300 ? text.size() - 300 : 0);
  };
  const std::string fragment = "Error 12/15/2026 15:49:28 VORLAN : \"/tmp";
  struct Case {
    const char* name;
    std::string before;  // the log as the runs find it
    bool cutShort;       // a first run's lines go past the size limit
    std::string kept;    // what the log starts with once the runs have written
  };
  const std::string filler = std::string(sizeLimit - 12, 'x') + "\n\n";
  const std::vector<Case> cases = {
      {"cut short", filler, true, filler},
      {"found cut short", "before\n\n" + fragment, false, "before\n\n" + fragment + "\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string folder = folderWithLog(test.name, test.before);
    const std::string log = folder + "/run.log";
    if (test.cutShort) {
      const Ran ran = run(folder, limited);
      EXPECT_NE(ran.err.find("could not be written: File too large; its lines are lost"), std::string::npos)
          << ran.err;
      const std::string after = testing::contentOf(log);
      EXPECT_TRUE(after == test.before) << "the log ends with: " << tail(after);
    }
    run(folder, nullptr);
    const std::string text = testing::contentOf(log);
    ASSERT_EQ(text.rfind(test.kept, 0), 0u) << "the log ends with: " << tail(text);
    std::istringstream added(text.substr(test.kept.size()));
    int lines = 0;
    for (std::string line; std::getline(added, line);) {
      if (line.empty()) continue;
      ++lines;
      EXPECT_TRUE(line.rfind("Info ", 0) == 0 || line.rfind("Warning ", 0) == 0 || line.rfind("Error ", 0) == 0)
          << line;
      EXPECT_EQ(line.find(" VORLAN : "), line.rfind(" VORLAN : ")) << line;
    }
    EXPECT_GT(lines, 0) << text;
  }
}

}  // namespace
}  // namespace brivok
