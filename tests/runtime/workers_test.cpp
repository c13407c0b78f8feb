// The threads of one run of work and the scope guard: every share runs exactly once, on a thread
// of its own or, when the system refuses one, on the calling thread; nothing runs on after the
// run is joined; the guard's work happens on every way out of its scope.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/finally.hpp"
#include "runtime/workers.hpp"
#include "support/child.hpp"
#include "support/log_capture.hpp"

namespace brivok {
namespace {

// Runs shares on workers and tells on which threads each ran.
struct Shares {
  std::mutex mutex;
  std::vector<std::thread::id> ranOn;  // mutex; one per share, in no order

  void go(Workers& workers, size_t shares) {
    for (size_t k = 0; k < shares; ++k) {
      workers.start([this] {
        const std::lock_guard<std::mutex> hold(mutex);
        ranOn.push_back(std::this_thread::get_id());
      });
    }
  }
  size_t onCaller() const {
    size_t count = 0;
    for (const std::thread::id id : ranOn) count += id == std::this_thread::get_id() ? 1 : 0;
    return count;
  }
};

TEST(Workers, EveryShareRunsOnceOnAThreadOfItsOwn) {
  Shares run;
  {
    Workers workers;
    run.go(workers, 8);
    workers.join();
    EXPECT_EQ(run.ranOn.size(), 8u);
    run.go(workers, 3);  // joined once, the object starts further shares
  }  // the last ones are joined when it goes
  EXPECT_EQ(run.ranOn.size(), 11u);
  EXPECT_EQ(run.onCaller(), 0u);
}

TEST(Workers, RefusedThreadsLeaveTheWorkToTheCaller) {
  // Unprivileged and allowed no process beside itself, the child is refused every thread.
  const std::string failures = testing::outputAsNobody([] {
    const rlimit none{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return std::string("setrlimit failed");
    std::string found;
    testing::CapturedLog kept;
    for (const bool told : {true, false}) {
      Shares run;
      {
        Workers workers(told ? kept.get() : nullptr);
        run.go(workers, 3);
        if (run.ranOn.size() != 3) found += "a share did not run at once\n";
      }
      if (run.onCaller() != 3) found += "a share ran elsewhere\n";
      const std::vector<std::string> warnings = kept.texts(Log::flag_t::WARNING);
      if (warnings.size() != (told ? 3u : 0u)) found += "warnings: " + std::to_string(warnings.size()) + "\n";
      kept.clear();
    }
    return found;
  });
  EXPECT_EQ(failures, "");
}

TEST(Finally, RunsOnEveryWayOut) {
  int ran = 0;
  const auto leaveEarly = [&ran](bool early) {
    const Finally count([&ran] { ++ran; });
    if (early) return 1;
    return 2;
  };
  EXPECT_EQ(leaveEarly(true), 1);
  EXPECT_EQ(leaveEarly(false), 2);
  EXPECT_EQ(ran, 2);
  try {
    const Finally count([&ran] { ++ran; });
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace brivok
