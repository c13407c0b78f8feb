// The built program and its log file against what other users and rotation do to it: a lock that
// another user holds on the log for ever stops neither a run nor its signal, and a log that
// starts again after rotation keeps the old log's permissions and owner. Without root (or
// without nobody) the cases are skipped.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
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

}  // namespace
}  // namespace brivok
