// The reader's pool: draining runs every task pushed before it, idle workers are woken rather than
// left to their next time slice, results and exceptions travel through the futures, and a pool
// that is stopped or destroyed drops what it has not started.

#include "runtime/threadpool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace brivok {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, EveryPushedTaskRunsBeforeWaitReturns) {
  struct Case {
    uint16_t workers;
    int tasks;
  };
  const Case cases[] = {{1, 1}, {1, 50}, {2, 3}, {4, 200}, {8, 7}, {16, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.tasks << " tasks");
    std::vector<int> slots(static_cast<size_t>(c.tasks), 0);
    std::atomic<int> ran{0};
    ThreadPool pool;
    ASSERT_EQ(pool.init(c.workers), c.workers);
    for (int i = 0; i < c.tasks; ++i) {
      // Each task writes its own slot: disjoint ranges, as the reader's pieces are.
      pool.push([&slots, &ran](int index) {
        slots[static_cast<size_t>(index)] = index + 1;
        ++ran;
      }, i);
    }
    pool.wait();
    EXPECT_EQ(ran.load(), c.tasks);
    EXPECT_EQ(pool.running(), 0u);
    for (int i = 0; i < c.tasks; ++i) EXPECT_EQ(slots[static_cast<size_t>(i)], i + 1);
  }
}

TEST(ThreadPool, InitWithZeroStartsAtLeastOneWorker) {
  ThreadPool pool;
  EXPECT_GE(pool.init(0), 1);
  std::future<int> answer = pool.push([] { return 42; });
  pool.wait();
  EXPECT_EQ(answer.get(), 42);
}

TEST(ThreadPool, FuturesCarryResultsAndExceptions) {
  ThreadPool pool;
  pool.init(3);
  int counter = 0;
  std::future<int> sum = pool.push([](int a, int b) { return a + b; }, 2, 3);
  std::future<void> failing = pool.push([] { throw std::runtime_error("piece failed"); });
  std::future<void> byReference = pool.push([](int& value) { value = 7; }, std::ref(counter));
  pool.wait();
  EXPECT_EQ(sum.get(), 5);
  EXPECT_THROW(failing.get(), std::runtime_error);
  byReference.get();
  EXPECT_EQ(counter, 7);
}

// Idle workers sleeping in their time slices must be woken by wait; a wait that only relied on the
// slices would still finish, so the check is that many rounds of push-and-wait on idle workers
// never lose a task. Run under the race detector this also covers the queue being read under the
// mutex while workers pop from it.
TEST(ThreadPool, RepeatedDrainsOfIdleWorkers) {
  for (int round = 0; round < 20; ++round) {
    ThreadPool pool;
    pool.init(4);
    std::this_thread::sleep_for(1ms);  // let the workers go idle
    std::atomic<int> ran{0};
    std::vector<std::future<void>> done;
    for (int i = 0; i < 3; ++i) done.push_back(pool.push([&ran] { ++ran; }));
    pool.wait();
    EXPECT_EQ(ran.load(), 3);
    for (auto& f : done) EXPECT_EQ(f.wait_for(0s), std::future_status::ready);
  }
}

// With idle slices of an hour, wait and the destructor return only because they wake the
// workers; a pool that left them to their slices would hang here until the test's time limit.
TEST(ThreadPool, WaitAndDestructionWakeIdleWorkers) {
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> ran{0};
    {
      ThreadPool pool(std::chrono::hours(1));
      pool.init(3);
      pool.push([&ran] { ++ran; });
      std::this_thread::sleep_for(2ms);  // all but one worker asleep, then that one too
      pool.push([&ran] { ++ran; });
      pool.wait();
      EXPECT_EQ(ran.load(), 2);
    }
    {
      ThreadPool idle(std::chrono::hours(1));
      idle.init(4);
      std::this_thread::sleep_for(2ms);
    }  // the destructor must wake all four
  }
}

TEST(ThreadPool, TasksThatFinishBeforeWaitStillLetItReturn) {
  ThreadPool pool;
  pool.init(2);
  std::atomic<int> ran{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 3; ++i) done.push_back(pool.push([&ran] { ++ran; }));
  for (auto& f : done) f.wait();
  pool.wait();
  EXPECT_EQ(ran.load(), 3);
}

TEST(ThreadPool, DestroyingDropsQueuedTasksWithBrokenPromises) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> ran{0};
  std::vector<std::future<void>> later;
  std::future<void> blocker;
  std::thread opener;
  {
    ThreadPool pool;
    pool.init(1);
    blocker = pool.push([gate, &ran] {
      gate.wait();
      ++ran;
    });
    for (int i = 0; i < 10; ++i) later.push_back(pool.push([&ran] { ++ran; }));
    // Opens the gate once the destructor has had time to set its flag, so the one worker leaves
    // after the task in hand.
    opener = std::thread([&release] {
      std::this_thread::sleep_for(50ms);
      release.set_value();
    });
  }
  opener.join();
  blocker.get();
  // At most one more task per worker may have run after the stop; the rest are dropped.
  EXPECT_LE(ran.load(), 2);
  int broken = 0;
  for (auto& f : later) {
    try {
      f.get();
    } catch (const std::future_error& error) {
      EXPECT_EQ(error.code(), std::future_errc::broken_promise);
      ++broken;
    }
  }
  EXPECT_GE(broken, 9);
}

TEST(ThreadPool, PushAfterStopIsDroppedWithBrokenPromise) {
  // A pool being destroyed sets its stop flag before it joins; a task pushed from a running task
  // at that moment must be refused rather than queued for nobody.
  std::future<void> inner;
  std::promise<void> pushed;
  std::atomic<bool> innerRan{false};
  {
    ThreadPool pool;
    pool.init(1);
    ThreadPool* self = &pool;
    pool.push([self, &inner, &pushed, &innerRan] {
      std::this_thread::sleep_for(50ms);  // the destructor sets stop meanwhile
      inner = self->push([&innerRan] { innerRan = true; });
      pushed.set_value();
    });
    std::this_thread::sleep_for(5ms);
  }
  pushed.get_future().get();
  EXPECT_FALSE(innerRan.load());
  try {
    inner.get();
    ADD_FAILURE() << "a task pushed after stop ran";
  } catch (const std::future_error& error) {
    EXPECT_EQ(error.code(), std::future_errc::broken_promise);
  }
}

TEST(ThreadPool, PoolWithoutWorkersDropsTasksOnWait) {
  ThreadPool pool;
  std::future<int> never = pool.push([] { return 1; });
  pool.wait();
  EXPECT_THROW(never.get(), std::future_error);
}

}  // namespace
}  // namespace brivok
