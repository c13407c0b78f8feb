// Signal handling, each case in a forked child: the farewell, the engine's cleanup, the exit
// status, the sender of a kill, faults the process raised itself, and the watchdog.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include "app/investigator.hpp"
#include "app/signals.hpp"
#include "app_support.hpp"

namespace brivok {
namespace {

using testing::contentOf;
using testing::exitCodeOf;
using testing::exitCodeOfChild;
using testing::ScratchDir;
using testing::startChild;

// ---- the sender of a kill ----

struct KillerCase {
  Signals::Event event;
  std::string app;
  std::optional<std::string> user;
  std::optional<std::string> warning;
};

TEST(SignalsKiller, TheSenderIsNamedOnlyWhenTheKernelFilledItIn) {
  const std::vector<KillerCase> cases = {
      {{SIGTERM, SI_USER, 4242, 1000}, "bash", "alice", "Killer detected APP=bash, USER=alice"},
      {{SIGTERM, SI_USER, 4242, 1000}, "", "alice", "Killer detected PID=4242, USER=alice"},
      {{SIGTERM, SI_TKILL, 4242, 1000}, "kill", std::nullopt, "Killer detected APP=kill, UID=1000"},
      {{SIGTERM, SI_QUEUE, 4242, 1000}, "", std::nullopt, "Killer detected PID=4242, UID=1000"},
      {{SIGTERM, SI_USER, 7, 0}, "evil\x1b]0;x\x07\n", "root",
       "Killer detected APP=evil?]0;x??, USER=root"},
      {{SIGTERM, SI_KERNEL, 0, 0}, "", std::nullopt, std::nullopt},
      {{SIGTERM, SI_TIMER, 0, 0}, "", std::nullopt, std::nullopt},
      {{SIGINT, SI_USER, 4242, 1000}, "bash", "alice", std::nullopt},
  };
  for (const KillerCase& c : cases) {
    EXPECT_EQ(Signals::killer(c.event, c.app, c.user), c.warning) << c.app;
  }
}

TEST(Investigator, ReadsTheCommandNameOfAProcess) {
  const Investigator investigator;
  const std::string own = contentOf("/proc/self/comm");
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(investigator.inquiry(::getpid()), own.substr(0, own.size() - 1));
  EXPECT_EQ(investigator.inquiry(0), "");
  EXPECT_EQ(investigator.inquiry(-1), "");
  // A process that is gone.
  const pid_t child = startChild([] { return 0; });
  ASSERT_EQ(exitCodeOf(child), 0);
  EXPECT_EQ(investigator.inquiry(child), "");
}

// ---- runs ended by a signal ----

class SignalsRun : public ::testing::Test {
 protected:
  // Runs body in a child whose log writes to a file and whose signals end in crashSignal with
  // hooks that leave marks; body returns what the child exits with should no signal end it.
  int run(const std::function<int(Signals&)>& body, unsigned seconds = 30) {
    return exitCodeOfChild(
        [&] {
          Framework fmk;
          Log log(&fmk, logPath());
          log.mode({Log::mode_t::FILE});
          Signals signals(&fmk, &log);
          Signals::Shutdown shutdown;
          shutdown.stop = [this] { mark("stop"); };
          shutdown.eraseCommit = [this] { mark("commit"); };
          shutdown.eraseTemp = [this] { mark("temp"); };
          shutdown.flush = [this] { mark("flush"); };
          signals.on([&](int signal) { crashSignal(signal, &log, shutdown); });
          return body(signals);
        },
        seconds);
  }

  void mark(const std::string& step) const {
    const std::string line = step + "\n";
    std::FILE* file = std::fopen(scratch.path("marks").c_str(), "a");
    if (file == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }

  std::string logPath() const { return scratch.path("run.log"); }
  std::string marks() const { return contentOf(scratch.path("marks")); }
  std::string logText() const { return contentOf(logPath()); }

  static int waitForEver() {
    for (;;) ::pause();
  }

  ScratchDir scratch;
};

const std::string kAllSteps = "flush\nstop\ncommit\ntemp\nflush\n";

TEST_F(SignalsRun, CtrlCSaysGoodbyeCleansUpAndExitsWithTwo) {
  const int code = run([](Signals& signals) {
    signals.start();
    ::kill(::getpid(), SIGINT);
    return waitForEver();
  });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(marks(), kAllSteps);
  EXPECT_NE(logText().find("Info"), std::string::npos);
  EXPECT_NE(logText().find("VORLAN : Finishing work, goodbye!"), std::string::npos);
  EXPECT_EQ(logText().find("Cannot be continued"), std::string::npos);
}

TEST_F(SignalsRun, AKillNamesItsSenderAndExitsWithFifteen) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = startChild([&] {
    ::close(ready[0]);
    Framework fmk;
    Log log(&fmk, logPath());
    log.mode({Log::mode_t::FILE});
    Signals signals(&fmk, &log);
    signals.on([&](int signal) { crashSignal(signal, &log, {}); });
    signals.start();
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) return 3;
    return waitForEver();
  });
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  EXPECT_EQ(exitCodeOf(child), 15);

  std::string own = contentOf("/proc/self/comm");
  own.pop_back();
  const struct passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  const std::string text = logText();
  const size_t warning = text.find("Warning");
  const size_t killer = text.find("VORLAN : Killer detected APP=" + own + ", USER=" + account->pw_name);
  const size_t farewell = text.find("VORLAN : Cannot be continued, signal: [15]. Finishing work, goodbye!");
  EXPECT_NE(warning, std::string::npos) << text;
  EXPECT_NE(killer, std::string::npos) << text;
  EXPECT_NE(farewell, std::string::npos) << text;
  EXPECT_LT(killer, farewell);
}

struct FaultCase {
  std::string name;
  std::function<void()> raise;
  int code;
};

TEST_F(SignalsRun, FaultsOfTheProcessItselfWaitInTheHandlerForTheCleanExit) {
  std::vector<FaultCase> cases = {
      {"raise SIGSEGV", [] { ::raise(SIGSEGV); }, 11},
      {"abort", [] { std::abort(); }, 6},
      {"raise SIGFPE", [] { ::raise(SIGFPE); }, 8},
  };
#ifndef VORLAN_SANITIZE
  // A real invalid access (the sanitizers report those themselves).
  cases.push_back({"null write", [] { *static_cast<volatile int*>(nullptr) = 1; }, 11});
#endif
  for (const FaultCase& c : cases) {
    std::remove(scratch.path("marks").c_str());
    const int code = run([&](Signals& signals) {
      signals.start();
      c.raise();
      return 0;
    });
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(marks(), kAllSteps) << c.name;
    EXPECT_NE(logText().find("Cannot be continued, signal: [" + std::to_string(c.code) + "]"),
              std::string::npos)
        << c.name;
  }
}

TEST(SignalsWatchdog, AFaultEndsTheRunEvenWhenTheCallbackNeverDoes) {
  const int code = exitCodeOfChild([] {
    Framework fmk;
    Log log(&fmk, "");
    log.mode({});
    Signals signals(&fmk, &log);
    Signals::watchdog(1);
    signals.on([](int) {
      for (;;) ::pause();
    });
    signals.start();
    ::raise(SIGBUS);
    return 0;
  });
  EXPECT_EQ(code, 7);
}

// Once the callback runs, what others send does not end the run before the callback does; a
// fault of the process's own still ends it at once.
TEST(SignalsRoads, OnceTheCallbackRunsOnlyAFaultOfItsOwnEndsTheRunSooner) {
  struct Case {
    const char* label;
    std::function<void()> meanwhile;  // run inside the callback, which then exits with 42
    int code;
  };
  const std::vector<Case> cases = {
      {"a second Ctrl-C", [] { ::kill(::getpid(), SIGINT); }, 42},
      {"a kill", [] { ::kill(::getpid(), SIGTERM); }, 42},
      {"a kill of the process group", [] { ::kill(0, SIGTERM); }, 42},
      {"a hangup, a quit and a user signal",
       [] {
         for (const int signal : {SIGHUP, SIGQUIT, SIGUSR1}) ::kill(::getpid(), signal);
       },
       42},
      {"a fault signal another process sends",
       [] {
         const pid_t sender = startChild([] { return ::kill(::getppid(), SIGBUS) == 0 ? 0 : 1; });
         exitCodeOf(sender);
       },
       42},
      {"a fault of its own", [] { ::raise(SIGSEGV); }, 128 + SIGSEGV},
  };
  for (const Case& c : cases) {
    const int code = exitCodeOfChild([&c]() -> int {
      // A group of its own, so that a kill of the group reaches no test; no core of a fault.
      ::setpgid(0, 0);
      const struct rlimit noCore {0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      Framework fmk;
      Log log(&fmk, "");
      log.mode({});
      Signals signals(&fmk, &log);
      signals.on([&c](int) {
        c.meanwhile();
        ::_exit(42);
      });
      signals.start();
      ::kill(::getpid(), SIGINT);
      for (;;) ::pause();
    });
    EXPECT_EQ(code, c.code) << c.label;
  }
}

// Once the run has reached its end, what others send finds nothing to end: the process is not
// killed, the callback does not run, and the status is the run's own, the object gone or not.
TEST(SignalsRoads, AfterTheRunsEndNothingSentEndsTheProcess) {
  const int code = exitCodeOfChild([] {
    ::setpgid(0, 0);
    const auto send = [] {
      for (const int signal : {SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) ::kill(::getpid(), signal);
      ::kill(0, SIGTERM);
      ::usleep(100000);
    };
    Framework fmk;
    Log log(&fmk, "");
    log.mode({});
    {
      Signals signals(&fmk, &log);
      signals.on([](int) { ::_exit(42); });
      signals.start();
      signals.finish();
      send();
    }
    send();
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(SignalsRoads, WithoutACallbackACtrlCDoesNothing) {
  const int code = exitCodeOfChild([] {
    Framework fmk;
    Log log(&fmk, "");
    Signals signals(&fmk, &log);
    signals.on(nullptr);
    signals.start();
    ::kill(::getpid(), SIGINT);
    ::usleep(100000);
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Per caught signal: 1 when a handler with signal information is installed, 0 for the
// default action, 2 for anything else.
std::vector<int> actions() {
  std::vector<int> found;
  for (int signal : Signals::caught) {
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    if (action.sa_handler == SIG_DFL) {
      found.push_back(0);
    } else {
      found.push_back((action.sa_flags & SA_SIGINFO) != 0 ? 1 : 2);
    }
  }
  return found;
}

TEST(SignalsRoads, StartInstallsAndStopRestoresTheDefaults) {
  const int code = exitCodeOfChild([] {
    Framework fmk;
    Log log(&fmk, "");
    const std::vector<int> defaults(Signals::caught.size(), 0);
    const std::vector<int> installed(Signals::caught.size(), 1);
    int failures = 0;
    {
      Signals signals(&fmk, &log);
      signals.on([](int) {});
      signals.start();
      signals.start();
      if (actions() != installed) failures |= 1;
      struct sigaction pipeAction {};
      ::sigaction(SIGPIPE, nullptr, &pipeAction);
      if (pipeAction.sa_handler != SIG_IGN) failures |= 2;
      signals.stop();
      if (actions() != defaults) failures |= 4;
      signals.start();
    }
    // The destructor restores the defaults too.
    if (actions() != defaults) failures |= 8;
    return failures;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace brivok
