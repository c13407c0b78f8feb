// The process's budget for compressions running at once, under threads: what is held never
// passes the budget unless one admission runs alone, admissions are served in the order they
// came, a thread's nested admission never waits, and a new limit wakes those waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "runtime/budget.hpp"

namespace brivok {
namespace {

// Waits, without a deadline, until the budget shows the given number of admissions that waited.
void untilWaiting(const MemoryBudget& budget, size_t waits) {
  while (budget.usage().waits < waits) std::this_thread::yield();
}

TEST(MemoryBudgetConcurrency, HeldBytesStayWithinTheBudget) {
  struct Case {
    const char* what;
    uint64_t limit;
    std::vector<uint64_t> asks;  // one thread per value, each asking it over and over
    uint64_t mostAtOnce;         // the most that may be held at once
  };
  const Case cases[] = {
      {"room for one at a time", 100, {100, 100, 100, 100, 100, 100}, 100},
      {"room for two of three", 250, {100, 100, 100}, 250},
      {"mixed sizes", 300, {10, 50, 120, 200, 290, 30, 70, 5}, 300},
      {"every ask above the budget runs alone", 10, {40, 50, 60, 70}, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryBudget budget(c.limit);
    std::atomic<uint64_t> held{0};
    std::atomic<uint64_t> most{0};
    std::atomic<size_t> together{0};
    std::atomic<size_t> mostTogether{0};
    std::vector<std::thread> threads;
    for (const uint64_t ask : c.asks) {
      threads.emplace_back([&, ask] {
        for (int round = 0; round < 200; ++round) {
          MemoryBudget::Ticket ticket = budget.admit(ask);
          ASSERT_TRUE(ticket);
          const uint64_t now = held.fetch_add(ask) + ask;
          const size_t count = together.fetch_add(1) + 1;
          uint64_t seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          size_t seenCount = mostTogether.load();
          while (count > seenCount && !mostTogether.compare_exchange_weak(seenCount, count)) {
          }
          std::this_thread::yield();
          together.fetch_sub(1);
          held.fetch_sub(ask);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(most.load(), c.mostAtOnce);
    const MemoryBudget::Usage usage = budget.usage();
    EXPECT_EQ(usage.running, 0u);
    EXPECT_EQ(usage.bytes, 0u);
    EXPECT_LE(usage.peakBytes, c.mostAtOnce);
    if (c.limit < 100) {
      EXPECT_EQ(mostTogether.load(), 1u);
    }
  }
}

TEST(MemoryBudgetConcurrency, AdmissionsAreServedInTheOrderTheyCame) {
  MemoryBudget budget(100);
  MemoryBudget::Ticket first = budget.admit(60);
  ASSERT_TRUE(first);
  std::atomic<bool> largeRan{false};
  std::thread large([&] {
    const MemoryBudget::Ticket ticket = budget.admit(80);
    largeRan = true;
  });
  untilWaiting(budget, 1);
  // A small ask would fit beside the first, but the large one came before it. (Asked on a
  // thread of its own: this one holds a ticket, and its own asks always pass.)
  std::thread([&] { EXPECT_FALSE(budget.tryAdmit(10)); }).join();
  std::atomic<bool> smallRan{false};
  std::thread small([&] {
    const MemoryBudget::Ticket ticket = budget.admit(10);
    // The large one was admitted first: it still holds its share (80 + 10 fit without the
    // first), or it has run. Read in this order, a release between the reads is no false alarm.
    const bool largeHeld = budget.usage().running == 2;
    EXPECT_TRUE(largeHeld || largeRan.load());
    smallRan = true;
  });
  untilWaiting(budget, 2);
  EXPECT_FALSE(largeRan.load());
  EXPECT_FALSE(smallRan.load());
  first.release();
  large.join();
  small.join();
  EXPECT_TRUE(smallRan.load());
  EXPECT_EQ(budget.usage().running, 0u);
}

TEST(MemoryBudgetConcurrency, ANestedAdmissionNeverWaits) {
  MemoryBudget budget(10);
  MemoryBudget::Ticket outer = budget.admit(10);
  ASSERT_TRUE(outer);
  // The budget is full, and others wait; the thread that holds the budget still goes on.
  std::thread other([&] { const MemoryBudget::Ticket ticket = budget.admit(5); });
  untilWaiting(budget, 1);
  const MemoryBudget::Ticket inner = budget.admit(10);
  EXPECT_TRUE(inner);
  EXPECT_TRUE(budget.tryAdmit(1000));
  EXPECT_EQ(budget.usage().running, 1u);  // nested tickets hold no share of their own
  EXPECT_EQ(budget.usage().bytes, 10u);
  MemoryBudget another(1);
  EXPECT_TRUE(another.admit(1000));  // nor in another budget: its work is part of this one's
  EXPECT_EQ(another.usage().running, 0u);
  outer.release();
  other.join();
}

TEST(MemoryBudgetConcurrency, ANewLimitWakesThoseWaiting) {
  MemoryBudget budget(10);
  MemoryBudget::Ticket held = budget.admit(10);
  std::atomic<bool> ran{false};
  std::thread waiting([&] {
    const MemoryBudget::Ticket ticket = budget.admit(10);
    ran = true;
  });
  untilWaiting(budget, 1);
  EXPECT_FALSE(ran.load());
  budget.limit(20);
  waiting.join();
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(budget.usage().peakRunning, 2u);
  held.release();
}

}  // namespace
}  // namespace brivok
