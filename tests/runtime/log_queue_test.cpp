// The log's worker queue across fork: a child never waits for, or touches, the worker it
// inherited; it starts its own when it logs. (Kept out of the ThreadSanitizer suite, which does
// not follow a multi-threaded process into a forked child.)

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log.hpp"
#include "support/child.hpp"
#include "support/clock.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using flag_t = Log::flag_t;
using mode_t = Log::mode_t;

// Exit codes of the child, so that the parent can tell what went wrong; a child that hangs
// (waiting for a thread it does not have) is ended by the time limit and gives 142.
constexpr int childOk = 0;
constexpr int childWrongThread = 3;

using testing::exitCodeOfChild;

class LogQueue : public ::testing::Test {
 protected:
  LogQueue() {
    testing::useUtc();
    log = std::make_unique<Log>(&fmk, scratch.path("parent.log"));
    log->setClock(testing::fixedClock());
    log->mode({mode_t::FILE});
    log->async(true);
    log->print("%s", flag_t::INFO, "parent before fork");
    // Delivered, so that no lock of the log is held by its worker at the fork.
    log->async(false);
    log->async(true);
  }

  Framework fmk;
  testing::ScratchDir scratch;
  std::unique_ptr<Log> log;
};

TEST_F(LogQueue, DeliveryMovesOffTheCallingThread) {
  std::vector<bool> onCaller;  // written under the log's output lock
  const std::thread::id caller = std::this_thread::get_id();
  log->mode({mode_t::SUBSCRIBER});
  log->subscribe([&](flag_t, const std::string&) {
    onCaller.push_back(std::this_thread::get_id() == caller);
  });
  log->print("%s", flag_t::INFO, "queued");
  log->async(false);
  log->print("%s", flag_t::INFO, "direct");
  EXPECT_EQ(onCaller, (std::vector<bool>{false, true}));
}

TEST_F(LogQueue, ChildStartsItsOwnWorker) {
  const std::string childPath = scratch.path("child.log");
  const int code = exitCodeOfChild([&] {
    log->filename(childPath);
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = true;
    log->mode({mode_t::FILE, mode_t::SUBSCRIBER});
    log->subscribe([&](flag_t, const std::string&) {
      elsewhere = elsewhere && std::this_thread::get_id() != caller;
    });
    log->print("%s", flag_t::INFO, "child one");
    log->print("%s", flag_t::INFO, "child two");
    log.reset();  // delivers what is queued, with the child's own worker
    return elsewhere ? childOk : childWrongThread;
  });
  EXPECT_EQ(code, childOk);
  EXPECT_EQ(testing::contentOf(childPath),
            "Info 12/01/2026 10:20:30 VORLAN : child one\n\n"
            "Info 12/01/2026 10:20:30 VORLAN : child two\n\n");

  // The parent's worker is untouched by the child and still delivers.
  log->print("%s", flag_t::INFO, "parent after fork");
  log.reset();
  EXPECT_EQ(testing::contentOf(scratch.path("parent.log")),
            "Info 12/01/2026 10:20:30 VORLAN : parent before fork\n\n"
            "Info 12/01/2026 10:20:30 VORLAN : parent after fork\n\n");
}

TEST_F(LogQueue, ChildThatNeverLogsEndsWithoutWaitingForTheInheritedWorker) {
  const int code = exitCodeOfChild([&] {
    log.reset();
    return childOk;
  });
  EXPECT_EQ(code, childOk);
}

TEST_F(LogQueue, GrandchildStartsItsOwnWorkerToo) {
  const std::string path = scratch.path("grandchild.log");
  const int code = exitCodeOfChild([&] {
    log->filename(path);
    log->print("%s", flag_t::INFO, "child");
    log->async(false);
    log->async(true);
    const int inner = exitCodeOfChild([&] {
      log->print("%s", flag_t::INFO, "grandchild");
      log.reset();
      return childOk;
    });
    log.reset();
    return inner;
  });
  EXPECT_EQ(code, childOk);
  EXPECT_EQ(testing::contentOf(path),
            "Info 12/01/2026 10:20:30 VORLAN : child\n\n"
            "Info 12/01/2026 10:20:30 VORLAN : grandchild\n\n");
}

}  // namespace
}  // namespace brivok
