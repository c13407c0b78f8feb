// Rotation of the log file into dated ".gz" copies, and the colour cleaning of file lines.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log.hpp"
#include "support/child.hpp"
#include "support/clock.hpp"
#include "support/files.hpp"
#include "support/samples.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using testing::contentOf;
using testing::gunzipped;
using testing::ScratchDir;
using testing::writeText;
using flag_t = Log::flag_t;
using mode_t = Log::mode_t;

const std::string kStamp = "_12-01-2026_10-20-30";

// Bytes that compress badly, so a copy is about as large as the log.
std::string noise(size_t length) { return testing::noise<std::string>(length, 12345); }

class LogRotate : public ::testing::Test {
 protected:
  LogRotate() { testing::useUtc(); }

  std::unique_ptr<Log> makeLog(const std::string& path, float limit) {
    auto log = std::make_unique<Log>(&fmk, path);
    log->setClock(testing::fixedClock());
    log->mode({mode_t::FILE});
    log->maxSize(limit);
    return log;
  }

  Framework fmk;
  ScratchDir scratch;
};

TEST_F(LogRotate, FileIsCompressedAndStartsAgainOnceItReachesTheLimit) {
  const std::string path = scratch.path("app.log");
  auto log = makeLog(path, 100.0f);
  const std::string first(97, 'a');  // 99 bytes with the empty line: one short of the limit
  log->print("%s", flag_t::PLAIN, first.c_str());
  EXPECT_EQ(contentOf(path), first + "\n\n");
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"app.log"});

  // The message that reaches the limit is written first, then the whole file is rotated, and the
  // log starts again empty.
  log->print("%s", flag_t::PLAIN, "b");
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"app.log", "app" + kStamp + ".gz"}));
  EXPECT_EQ(gunzipped(scratch.path("app" + kStamp + ".gz")), first + "\n\nb\n\n");
  EXPECT_EQ(contentOf(path), "");

  log->print("%s", flag_t::PLAIN, "c");
  EXPECT_EQ(contentOf(path), "c\n\n");
}

TEST_F(LogRotate, LargeLogIsCopiedWhole) {
  const std::string path = scratch.path("big.log");
  const std::string content = noise(3 * 1024 * 1024 + 17) + "\n";
  writeText(path, content);
  auto log = makeLog(path, 1024000.0f);
  log->print("%s", flag_t::PLAIN, "last");
  ASSERT_EQ(contentOf(path), "");
  EXPECT_EQ(gunzipped(scratch.path("big" + kStamp + ".gz")), content + "last\n\n");
}

// The log goes to its copy in pieces: with an address-space limit far below the log's size, a
// rotation that took the whole file into memory would fail and keep the log.
TEST_F(LogRotate, LogLargerThanTheMemoryAtHandIsRotated) {
#if defined(VORLAN_SANITIZE)
  GTEST_SKIP() << "the sanitizers' own mappings do not fit under an address-space limit";
#endif
  const std::string path = scratch.path("huge.log");
  constexpr off_t logSize = off_t{48} << 20;
  const int code = testing::exitCodeOfChild([&] {
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (made < 0 || ::ftruncate(made, logSize) != 0) return 10;
    ::close(made);
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) return 11;
    std::fclose(statm);
    const rlim_t room = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{16} << 20);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 12;
    auto log = makeLog(path, 1024.0f);
    log->print("%s", flag_t::PLAIN, "tail");
    return std::filesystem::file_size(path) != 0 ? 1 : 0;
  });
  ASSERT_EQ(code, 0) << "1: the log was kept, its copy could not be made";
  const std::string copy = gunzipped(scratch.path("huge" + kStamp + ".gz"));
  // The zeros end no line: the line starts on one of its own.
  ASSERT_EQ(copy.size(), static_cast<size_t>(logSize) + 7);
  EXPECT_EQ(copy.find_first_not_of('\0'), static_cast<size_t>(logSize));
  EXPECT_EQ(copy.substr(static_cast<size_t>(logSize)), "\ntail\n\n");
}

TEST_F(LogRotate, RotationsWithinOneSecondKeepEveryCopy) {
  const std::string path = scratch.path("app.log");
  auto log = makeLog(path, 1.0f);  // every message rotates
  for (const char* text : {"one", "two", "three"}) log->print("%s", flag_t::PLAIN, text);
  EXPECT_EQ(scratch.entries(),
            (std::vector<std::string>{"app.log", "app" + kStamp + ".gz", "app" + kStamp + "_1.gz",
                                      "app" + kStamp + "_2.gz"}));
  EXPECT_EQ(gunzipped(scratch.path("app" + kStamp + ".gz")), "one\n\n");
  EXPECT_EQ(gunzipped(scratch.path("app" + kStamp + "_1.gz")), "two\n\n");
  EXPECT_EQ(gunzipped(scratch.path("app" + kStamp + "_2.gz")), "three\n\n");
}

TEST_F(LogRotate, CopyIsNamedFromTheLogFileName) {
  struct Case {
    std::string logName;  // relative to the scratch directory, which is the working directory
    std::string copyName;
  };
  const std::vector<Case> cases = {
      {"app.log", "app" + kStamp + ".gz"},
      {"app.1.log", "app" + kStamp + ".gz"},
      // A name without a dot rotates beside the log, named after the whole file name.
      {"plain", "plain" + kStamp + ".gz"},
      {"sub.d/plain", "sub.d/plain" + kStamp + ".gz"},
      {"sub.d/app.log", "sub.d/app" + kStamp + ".gz"},
  };
  const testing::WorkingDirectory here(scratch.path());
  std::filesystem::create_directory("sub.d");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logName);
    // Both a relative and an absolute form of the name.
    for (const std::string& path : {c.logName, scratch.path(c.logName)}) {
      auto log = makeLog(path, 1.0f);
      log->print("%s", flag_t::PLAIN, c.logName.c_str());
      EXPECT_EQ(contentOf(path), "");
      EXPECT_EQ(gunzipped(scratch.path(c.copyName)), c.logName + "\n\n");
      std::filesystem::remove(scratch.path(c.copyName));
      std::filesystem::remove(path);
    }
  }
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"sub.d"});
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path("sub.d")));
}

TEST_F(LogRotate, FailedCopyKeepsTheLogAndLeavesNoPartialCopy) {
  const std::string path = scratch.path("app.log");
  const std::string content = noise(200000) + "\n";
  writeText(path, content);
  const std::string errors = scratch.path("stderr.txt");

  // A full disk, played by a file-size limit far below the copy's size in a child process.
  const int code = testing::exitCodeOfChild([&] {
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || ::dup2(err, 2) < 0) return 10;
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{65536, 65536};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 11;
    auto log = makeLog(path, 1024.0f);
    log->print("%s", flag_t::PLAIN, "lost to the full disk");
    return 0;
  });
  ASSERT_EQ(code, 0);

  EXPECT_EQ(contentOf(path), content);  // kept, byte for byte
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"app.log", "stderr.txt"}));
  // The line is lost, and said so, before the rotation fails too.
  EXPECT_EQ(contentOf(errors), "ERROR! Log file " + path +
                                   " could not be written: File too large; its lines are lost\n\n"
                                   "ERROR! Log rotate: File too large\n\n");

  // With room again, the next message rotates everything.
  auto log = makeLog(path, 1024.0f);
  log->print("%s", flag_t::PLAIN, "room again");
  EXPECT_EQ(contentOf(path), "");
  EXPECT_EQ(gunzipped(scratch.path("app" + kStamp + ".gz")), content + "room again\n\n");
}

// In a folder others may write, anyone who sees the run's process id could make every name an
// earlier rotation would have staged the new log under (".<log>.<pid>_<n>.new") before it does.
// None of them holds the rotation up, nor frees the log's name for a moment: the log is copied
// and starts again empty under its name, with its permissions; the planted files stay as they
// were, and nothing is left beside them.
TEST_F(LogRotate, StagedNamesTakenBeforeTheRotationNeitherFreeTheLogsNameNorStopIt) {
  const std::string path = scratch.path("app.log");
  const std::string before = noise(4000) + "\n";
  writeText(path, before);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  std::vector<std::string> planted;
  for (int attempt = 0; attempt < 16; ++attempt) {
    planted.push_back(".app.log." + std::to_string(::getpid()) + "_" + std::to_string(attempt) + ".new");
    writeText(scratch.path(planted.back()), "planted\n");
    // Another user's, where the tests may give it away.
    if (testing::isRoot()) {
      ASSERT_EQ(::chown(scratch.path(planted.back()).c_str(), 65534, 65534), 0);
    }
  }
  auto log = makeLog(path, 1024.0f);
  log->print("%s", flag_t::PLAIN, "rotates");

  struct stat now {};
  ASSERT_EQ(::lstat(path.c_str(), &now), 0) << "the log's name was left free";
  EXPECT_TRUE(S_ISREG(now.st_mode));
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  EXPECT_EQ(now.st_uid, ::geteuid());
  EXPECT_EQ(contentOf(path), "");
  EXPECT_EQ(gunzipped(scratch.path("app" + kStamp + ".gz")), before + "rotates\n\n");
  std::vector<std::string> expected = planted;
  expected.push_back("app.log");
  expected.push_back("app" + kStamp + ".gz");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(scratch.entries(), expected);
  for (const std::string& name : planted) {
    EXPECT_EQ(contentOf(scratch.path(name)), "planted\n") << name;
  }

  log->print("%s", flag_t::PLAIN, "after");
  EXPECT_EQ(contentOf(path), "after\n\n");
}

// What a killed rotation left under a staged name of its own (the old log, or an empty new one)
// the next rotation copies and removes; whatever only looks like it stays as it was: names of
// another form or of another log, a file with a second name, a link, a file another rotation holds
// locked, and (where the tests may give files away) another user's file.
TEST_F(LogRotate, ALeftoverOfAKilledRotationIsCopiedAndNothingThatLooksLikeOneIsTouched) {
  const std::string path = scratch.path("app.log");
  const std::string before = noise(4000) + "\n";
  writeText(path, before);
  const std::string hex = "0123456789abcdef";
  writeText(scratch.path(".app.log." + hex + ".new"), "left by a killed rotation\n");
  writeText(scratch.path(".app.log.fedcba9876543210.new"), "");
  const std::vector<std::string> lookAlikes = {
      ".app.log.0123456789ABCDEF.new", ".app.log.0123456789abcde.new", ".app.log." + hex + ".new.bak",
      "app.log." + hex + ".new",       ".other.log." + hex + ".new",   ".app.log.1111111111111111.new",
      ".app.log.4444444444444444.new", ".app.log.3333333333333333.new",
  };
  for (const std::string& name : lookAlikes) writeText(scratch.path(name), name + "\n");
  ASSERT_EQ(::link(scratch.path(".app.log.1111111111111111.new").c_str(), scratch.path("second").c_str()), 0);
  writeText(scratch.path("target"), "linked\n");
  std::filesystem::create_symlink("target", scratch.path(".app.log.2222222222222222.new"));
  const int held = ::open(scratch.path(".app.log.4444444444444444.new").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  if (testing::isRoot()) {
    ASSERT_EQ(::chown(scratch.path(".app.log.3333333333333333.new").c_str(), 65534, 65534), 0);
  }

  auto log = makeLog(path, 1024.0f);
  log->print("%s", flag_t::PLAIN, "rotates");
  ::close(held);

  for (const std::string& name : lookAlikes) EXPECT_EQ(contentOf(scratch.path(name)), name + "\n") << name;
  EXPECT_EQ(contentOf(scratch.path("second")), ".app.log.1111111111111111.new\n");
  EXPECT_TRUE(std::filesystem::is_symlink(scratch.path(".app.log.2222222222222222.new")));
  EXPECT_EQ(contentOf(scratch.path("target")), "linked\n");
  EXPECT_FALSE(std::filesystem::exists(scratch.path(".app.log." + hex + ".new")));
  EXPECT_FALSE(std::filesystem::exists(scratch.path(".app.log.fedcba9876543210.new")));
  // The leftover's copy comes first, then the log's own.
  EXPECT_EQ(gunzipped(scratch.path("app" + kStamp + ".gz")), "left by a killed rotation\n");
  EXPECT_EQ(gunzipped(scratch.path("app" + kStamp + "_1.gz")), before + "rotates\n\n");
  EXPECT_FALSE(std::filesystem::exists(scratch.path("app" + kStamp + "_2.gz")));
  EXPECT_EQ(contentOf(path), "");
}

// A rotation that runs out of descriptors at any step never leaves the log's name free: with up to
// two to spare the copy cannot be made and the log stays as it is; with three the copy is made
// but no new log can be, and the log starts again where it is; with four the new log takes its
// place. Either way the copy and the log hold every line once, and nothing is left beside them.
TEST_F(LogRotate, RotationShortOfDescriptorsNeverFreesTheLogsName) {
  struct Case {
    int spare;       // descriptors the rotation may open
    bool copied;     // the log went to a copy
    bool sameFile;   // the log at the name is still the file it was
  };
  const std::vector<Case> cases = {
      {0, false, true},
      {1, false, true},
      {2, false, true},
      {3, true, true},
      {4, true, false},
  };
  const std::string before = noise(4000) + "\n";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.spare);
    const std::string folder = "spare" + std::to_string(test.spare);
    std::filesystem::create_directory(scratch.path(folder));
    const std::string path = scratch.path(folder + "/app.log");
    writeText(path, before);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat was {};
    ASSERT_EQ(::lstat(path.c_str(), &was), 0);
    const int code = testing::exitCodeOfChild([&] {
      const int err = ::open(scratch.path(folder + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || ::dup2(err, 2) < 0) return 10;
      ::close(err);
      auto log = makeLog(path, 1024.0f);
      const rlimit limit{256, 256};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
      std::vector<int> taken;
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
      if (errno != EMFILE || taken.size() < static_cast<size_t>(test.spare)) return 12;
      for (int left = test.spare; left > 0; --left) {
        ::close(taken.back());
        taken.pop_back();
      }
      log->print("%s", flag_t::PLAIN, "rotates");
      return 0;
    });
    ASSERT_EQ(code, 0);

    struct stat now {};
    ASSERT_EQ(::lstat(path.c_str(), &now), 0) << "the log's name was left free";
    EXPECT_TRUE(S_ISREG(now.st_mode));
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_ino == was.st_ino, test.sameFile);
    const std::string copy = folder + "/app" + kStamp + ".gz";
    const std::string kept = test.copied ? gunzipped(scratch.path(copy)) + contentOf(path) : contentOf(path);
    EXPECT_EQ(kept, before + "rotates\n\n");
    std::vector<std::string> left = {"app.log"};
    if (test.copied) left.push_back("app" + kStamp + ".gz");
    EXPECT_EQ(scratch.entries(folder), left);
  }
}

// A fifo at the log's name passes lines to whoever reads its other end: it is refused, held by a
// reader or not, and nothing goes into it. Neither the open nor a message may wait for that other
// end: each case runs in a child with a time limit, so that a wait fails the test instead of
// holding up the run.
TEST_F(LogRotate, FifoAtTheLogsNameIsRefusedWithoutWaiting) {
  const std::string path = scratch.path("pipe.log");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  for (const bool withReader : {true, false}) {
    SCOPED_TRACE(withReader ? "a reader holds the fifo" : "no one holds the fifo");
    const int code = testing::exitCodeOfChild([&] {
      const int reader = withReader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      if (withReader && reader < 0) return 1;
      Log log(&fmk, "");
      log.mode({mode_t::FILE});
      log.maxSize(0.0f);
      if (log.filename(path) != "it is a FIFO, not a regular file") return 3;
      log.print("%s", flag_t::PLAIN, "through the pipe");
      if (!withReader) return 0;
      char buffer[64] = {};
      return ::read(reader, buffer, sizeof buffer) <= 0 ? 0 : 2;
    }, 10);
    EXPECT_EQ(code, 0) << "142: the log waited for the fifo's other end; 2: a line went into it; "
                          "3: it was not refused";
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"pipe.log"});
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::fifo);
  }
}

// The log's name is given to a fifo and back to a file while messages are appended and
// rotated, so that some opens meet the fifo where a file was seen a moment before.
TEST_F(LogRotate, NameSwappedForAFifoNeverHoldsUpTheLog) {
  const std::string path = scratch.path("app.log");
  const std::string next = scratch.path("next");
  const int code = testing::exitCodeOfChild([&] {
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      for (bool fifo = true; !done.load(); fifo = !fifo) {
        ::unlink(next.c_str());
        if (fifo) {
          ::mkfifo(next.c_str(), 0600);
        } else {
          ::close(::open(next.c_str(), O_WRONLY | O_CREAT, 0600));
        }
        ::rename(next.c_str(), path.c_str());
      }
    });
    {
      auto log = makeLog(path, 1.0f);
      for (int message = 0; message < 400; ++message) log->print("%s", flag_t::PLAIN, "m");
    }
    done = true;
    swapper.join();
    return 0;
  }, 20);
  EXPECT_EQ(code, 0) << "142: the log waited for the fifo's other end";
}

// Several processes append to one log with a small limit, each through a log of its own: the
// log is rotated once each time it passes the limit, whoever passes it, so the copies and the log
// together hold every line exactly once.
TEST_F(LogRotate, RunsSharingOneLogRotateItOnceAndKeepEveryLineOnce) {
  constexpr int kWriters = 4;
  constexpr int kLines = 1500;
  const std::string path = scratch.path("shared.log");
  // The writers start together: each waits until the parent closes its end of the pipe.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.push_back(testing::startChild([&, writer] {
      ::close(gate[1]);
      char ignored = 0;
      while (::read(gate[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      auto log = makeLog(path, 1000.0f);
      for (int line = 0; line < kLines; ++line) {
        log->print("%s", flag_t::PLAIN,
                   ("w" + std::to_string(writer) + " l" + std::to_string(line)).c_str());
      }
      return 0;
    }, 60));
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (const pid_t writer : writers) EXPECT_EQ(testing::exitCodeOf(writer), 0);

  std::map<std::string, int> seen = testing::logHistory(scratch.path(), "shared.log");
  int wrong = 0;
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int line = 0; line < kLines; ++line) {
      const std::string text = "w" + std::to_string(writer) + " l" + std::to_string(line);
      const int count = seen.count(text) != 0 ? seen[text] : 0;
      if (count != 1 && ++wrong <= 5) ADD_FAILURE() << text << " found " << count << " times";
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines));
}

TEST_F(LogRotate, FileLinesAreCleanedOfColourSequences) {
  struct Case {
    std::string text;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"\x1b[32m\x1b[1mInfo\x1b[0m", "Info"},
      {"no escape at all", "no escape at all"},
      {"a\x1b[31mred\x1b[0m and \x1b[33myellow\x1b[0m", "ared and yellow"},
      {"x\x1b[12345my", "xy"},
      // The character after '[' is taken unexamined.
      {"\x1b[mX", "X"},
      // Any other character ends the cleaning; what follows stays as it is.
      {"a\x1b[1;32mb\x1b[0m", "a;32mb\x1b[0m"},
      // A sequence left open at the end is removed.
      {"tail\x1b[", "tail"},
      {"tail\x1b[3", "tail"},
      {"tail\x1b[31", "tail"},
      {"lone \x1b escape", "lone \x1b escape"},
  };
  const std::string path = scratch.path("clean.log");
  auto log = makeLog(path, 1e9f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove(path);
    log->print("%s", flag_t::PLAIN, c.text.c_str());
    EXPECT_EQ(contentOf(path), c.file + "\n\n");
  }
}

}  // namespace
}  // namespace brivok
