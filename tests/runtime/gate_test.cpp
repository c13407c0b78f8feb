// The gate a run ended by a signal closes: closing waits for every pass in hand, and no pass is
// given after it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "runtime/gate.hpp"
#include "support/child.hpp"

namespace brivok {
namespace {

TEST(Gate, ClosingWaitsForThePassesInHand) {
  Gate gate;
  std::atomic<bool> inside{false};
  std::atomic<bool> done{false};  // set by the pass just before it ends
  std::atomic<bool> go{false};
  std::thread holder([&] {
    const Gate::Pass pass(&gate);
    inside.store(true);
    while (!go.load()) std::this_thread::yield();
    done.store(true);
  });
  while (!inside.load()) std::this_thread::yield();
  std::thread closer([&] { gate.close(); });
  go.store(true);
  closer.join();
  EXPECT_TRUE(done.load());
  holder.join();
}

TEST(Gate, NoPassIsGivenOnceItIsClosed) {
  // In a child: the thread kept out stays out for ever, as the process that closed the gate ends.
  const int code = testing::exitCodeOfChild([] {
    Gate gate;
    { const Gate::Pass before(&gate); }
    gate.close();
    std::atomic<bool> passed{false};
    std::thread late([&] {
      const Gate::Pass pass(&gate);
      passed.store(true);
    });
    late.detach();
    // However long the late thread is given, it never gets in.
    for (int turns = 0; turns < 1000; ++turns) std::this_thread::yield();
    ::usleep(50000);
    ::_exit(passed.load() ? 1 : 0);
    return 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace brivok
