/*
 * Checks Locker, which gives each thread a READ and a WRITE lock under a budget of counted WRITE
 * locks set by assigning a bound. In these tests each WRITE lock taken adds to locks(), and each
 * release of a held WRITE lock adds to unlocks(). Once locks() reaches the bound, every further
 * lock call, READ or WRITE, is skipped without waiting. A new bound is taken only when locks() and
 * unlocks() both equal the current bound, and taking it resets both counts to zero. holds()
 * answers for the calling thread, and unlock releases only what that thread holds.
 */
#include "runtime/lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace brivok {
namespace {

using event_t = Locker::event_t;
constexpr event_t READ = event_t::READ;
constexpr event_t WRITE = event_t::WRITE;

// One call on a Locker and what the calling thread sees right after it.
struct Step {
  // Which call the step makes; for Assign, value is the bound assigned and event is unused, and
  // for Lock and Unlock value is unused.
  enum Kind { Lock, Unlock, Assign } kind;
  event_t event;
  std::uint8_t value;  // the bound given by Assign
  // These five fields are what holds, bound, locks and unlocks must return on the calling thread
  // right after the step.
  bool holdsRead;
  bool holdsWrite;
  std::uint8_t bound;
  std::uint8_t locks;
  std::uint8_t unlocks;
};

// A named sequence of steps, run in order on a fresh Locker.
struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

// Event values passed in place of READ and WRITE by the scenario that expects them to lock,
// release and count nothing.
const event_t kNoEvent = static_cast<event_t>(0);
const event_t kOtherEvent = static_cast<event_t>(3);

// Single-threaded sequences, including the release of a READ lock that was taken before the
// budget ran out (once skipped, which left the mutex locked for good) and stray unlocks
// (once counted and released a mutex that was not held).
const std::vector<Scenario> kScenarios = {
    {"new locker does nothing",
     {{Step::Lock, READ, 0, false, false, 0, 0, 0},
      {Step::Lock, WRITE, 0, false, false, 0, 0, 0},
      {Step::Unlock, WRITE, 0, false, false, 0, 0, 0},
      {Step::Unlock, READ, 0, false, false, 0, 0, 0},
      {Step::Assign, READ, 200, false, false, 200, 0, 0}}},
    {"bound 1: the first WRITE lock ends the budget",
     {{Step::Assign, READ, 1, false, false, 1, 0, 0},
      {Step::Lock, WRITE, 0, false, true, 1, 1, 0},
      {Step::Lock, WRITE, 0, false, true, 1, 1, 0},
      {Step::Lock, READ, 0, false, true, 1, 1, 0},
      {Step::Unlock, READ, 0, false, true, 1, 1, 0},
      {Step::Unlock, WRITE, 0, false, false, 1, 1, 1},
      {Step::Unlock, WRITE, 0, false, false, 1, 1, 1},
      {Step::Lock, READ, 0, false, false, 1, 1, 1},
      {Step::Assign, READ, 4, false, false, 4, 0, 0}}},
    {"bound 2: the budget cycle",
     {{Step::Assign, READ, 2, false, false, 2, 0, 0},
      {Step::Lock, WRITE, 0, false, true, 2, 1, 0},
      {Step::Unlock, WRITE, 0, false, false, 2, 1, 1},
      {Step::Lock, READ, 0, true, false, 2, 1, 1},
      {Step::Unlock, READ, 0, false, false, 2, 1, 1},
      {Step::Lock, WRITE, 0, false, true, 2, 2, 1},
      {Step::Unlock, WRITE, 0, false, false, 2, 2, 2},
      {Step::Lock, READ, 0, false, false, 2, 2, 2},
      {Step::Unlock, READ, 0, false, false, 2, 2, 2},
      {Step::Lock, WRITE, 0, false, false, 2, 2, 2},
      {Step::Unlock, WRITE, 0, false, false, 2, 2, 2},
      {Step::Assign, READ, 1, false, false, 1, 0, 0}}},
    {"a new bound between a counted lock and its unlock changes nothing",
     {{Step::Assign, READ, 1, false, false, 1, 0, 0},
      {Step::Lock, WRITE, 0, false, true, 1, 1, 0},
      {Step::Assign, READ, 5, false, true, 1, 1, 0},
      {Step::Assign, READ, 0, false, true, 1, 1, 0},
      {Step::Unlock, WRITE, 0, false, false, 1, 1, 1},
      {Step::Assign, READ, 5, false, false, 5, 0, 0}}},
    {"a new bound before the budget is used up changes nothing",
     {{Step::Assign, READ, 3, false, false, 3, 0, 0},
      {Step::Assign, READ, 7, false, false, 3, 0, 0},
      {Step::Lock, WRITE, 0, false, true, 3, 1, 0},
      {Step::Unlock, WRITE, 0, false, false, 3, 1, 1},
      {Step::Assign, READ, 7, false, false, 3, 1, 1}}},
    {"other event values do nothing",
     {{Step::Assign, READ, 2, false, false, 2, 0, 0},
      {Step::Lock, kOtherEvent, 0, false, false, 2, 0, 0},
      {Step::Unlock, kOtherEvent, 0, false, false, 2, 0, 0},
      {Step::Lock, kNoEvent, 0, false, false, 2, 0, 0},
      {Step::Unlock, kNoEvent, 0, false, false, 2, 0, 0}}},
    {"READ taken before the budget ran out is still released",
     {{Step::Assign, READ, 1, false, false, 1, 0, 0},
      {Step::Lock, READ, 0, true, false, 1, 0, 0},
      {Step::Lock, WRITE, 0, true, true, 1, 1, 0},
      {Step::Unlock, WRITE, 0, true, false, 1, 1, 1},
      {Step::Unlock, READ, 0, false, false, 1, 1, 1},
      {Step::Assign, READ, 1, false, false, 1, 0, 0},
      {Step::Lock, READ, 0, true, false, 1, 0, 0},
      {Step::Unlock, READ, 0, false, false, 1, 0, 0}}},
    {"an unlock without a lock releases and counts nothing",
     {{Step::Assign, READ, 2, false, false, 2, 0, 0},
      {Step::Unlock, WRITE, 0, false, false, 2, 0, 0},
      {Step::Unlock, READ, 0, false, false, 2, 0, 0},
      {Step::Lock, WRITE, 0, false, true, 2, 1, 0},
      {Step::Unlock, WRITE, 0, false, false, 2, 1, 1},
      {Step::Unlock, WRITE, 0, false, false, 2, 1, 1},
      {Step::Lock, WRITE, 0, false, true, 2, 2, 1},
      {Step::Unlock, WRITE, 0, false, false, 2, 2, 2}}},
};

// Each scenario gets its own Locker, so no state carries between scenarios; the two traces name
// the scenario and the one-based step on failure.
TEST(LockerTest, SingleThreadedScenarios) {
  for (const auto& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    Locker locker;
    for (std::size_t index = 0; index < scenario.steps.size(); ++index) {
      SCOPED_TRACE("step " + std::to_string(index + 1));
      const Step& step = scenario.steps[index];
      switch (step.kind) {
        case Step::Lock:
          locker.lock(step.event);
          break;
        case Step::Unlock:
          locker.unlock(step.event);
          break;
        case Step::Assign:
          // Assignment returns the Locker itself; whether the bound was taken shows only in the
          // checks below, e.g. assigning 7 while bound 3 has no locks yet leaves bound() at 3.
          EXPECT_EQ(&(locker = step.value), &locker);
          break;
      }
      EXPECT_EQ(locker.holds(READ), step.holdsRead);
      EXPECT_EQ(locker.holds(WRITE), step.holdsWrite);
      EXPECT_EQ(locker.bound(), step.bound);
      EXPECT_EQ(locker.locks(), step.locks);
      EXPECT_EQ(locker.unlocks(), step.unlocks);
    }
  }
}

// With bound 2 the WRITE lock is counted (locks 1); the other thread sees neither lock as held,
// and its unlocks release and count nothing, so unlocks() stays 0 until the owner releases WRITE.
TEST(LockerTest, AnotherThreadsUnlockDoesNotRelease) {
  Locker locker;
  locker = 2;
  // READ before WRITE, the order every test here keeps.
  locker.lock(READ);
  locker.lock(WRITE);
  std::thread stranger([&locker] {
    EXPECT_FALSE(locker.holds(WRITE));
    EXPECT_FALSE(locker.holds(READ));
    locker.unlock(WRITE);
    locker.unlock(READ);
  });
  stranger.join();
  EXPECT_TRUE(locker.holds(WRITE));
  EXPECT_TRUE(locker.holds(READ));
  EXPECT_EQ(locker.unlocks(), 0);
  locker.unlock(WRITE);
  locker.unlock(READ);
  EXPECT_EQ(locker.unlocks(), 1);
}

TEST(LockerTest, SkippedReadInTheWindowDoesNotReleaseAnotherThreadsRead) {
  Locker locker;
  locker = 1;
  std::atomic<bool> readTaken{false};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    locker.lock(READ);
    readTaken = true;
    while (!done) std::this_thread::yield();
    EXPECT_TRUE(locker.holds(READ));
    locker.unlock(READ);
    EXPECT_FALSE(locker.holds(READ));
  });
  while (!readTaken) std::this_thread::yield();
  // The budget is used up by this WRITE lock; the READ pair that follows is skipped whole
  // and leaves the reader's lock alone.
  locker.lock(WRITE);
  // Skipping rather than waiting matters here: the reader holds READ and lets go only after done
  // is set below, so a READ lock that waited would never return.
  locker.lock(READ);
  EXPECT_FALSE(locker.holds(READ));
  locker.unlock(READ);
  locker.unlock(WRITE);
  done = true;
  reader.join();
  // Only the main thread's WRITE counted; the reader's READ adds nothing to locks().
  EXPECT_EQ(locker.locks(), 1);
  EXPECT_EQ(locker.unlocks(), 1);
}

// Workers as the packing run uses them, with stray unlocks mixed in. Each section checks
// that it is alone and bumps a plain counter, which ThreadSanitizer watches.
TEST(LockerTest, ManyWorkersKeepTheBudgetAndExclusion) {
  // threads and iterations give the workers and how often each loops; bound is assigned at the
  // start of the round.
  struct Round {
    unsigned threads;
    unsigned iterations;
    std::uint8_t bound;
  };
  const std::vector<Round> rounds = {
      {8, 40, 8}, {8, 40, 255}, {4, 1, 4}, {8, 5, 100}, {2, 300, 200}, {6, 10, 1},
  };
  // One Locker serves every round and repeat, so each round's bound is taken only because the
  // previous round's budget was finished below; the two ASSERTs check that.
  Locker locker;
  for (int repeat = 0; repeat < 10; ++repeat) {
    for (const auto& round : rounds) {
      SCOPED_TRACE(std::to_string(round.threads) + " threads, bound " +
                   std::to_string(round.bound));
      locker = round.bound;
      ASSERT_EQ(locker.bound(), round.bound);
      ASSERT_EQ(locker.locks(), 0);

      std::atomic<unsigned> readInside{0};
      std::atomic<unsigned> writeInside{0};
      std::atomic<unsigned> overlaps{0};
      std::atomic<unsigned> writesTaken{0};
      std::atomic<unsigned> ready{0};
      unsigned long readSections = 0;   // guarded by the READ mutex
      unsigned long writeSections = 0;  // guarded by the WRITE mutex

      std::vector<std::thread> workers;
      for (unsigned worker = 0; worker < round.threads; ++worker) {
        workers.emplace_back([&, worker] {
          // A start barrier: no worker begins its loop until every worker is running, so their
          // iterations overlap.
          ++ready;
          while (ready < round.threads) std::this_thread::yield();
          for (unsigned iteration = 0; iteration < round.iterations; ++iteration) {
            // Stray unlocks on a third of the iterations, staggered across workers by the offset;
            // they must count nothing, or unlocks() would end above expectedWrites.
            if ((iteration + worker) % 3 == 0) {
              locker.unlock(WRITE);
              locker.unlock(READ);
            }
            locker.lock(READ);
            // Once the budget is used up lock(READ) is skipped, so the section runs only when the
            // lock was really taken.
            if (locker.holds(READ)) {
              // A nonzero result from fetch_add means another thread is in the same section at
              // once.
              if (readInside.fetch_add(1) != 0) ++overlaps;
              ++readSections;
              readInside.fetch_sub(1);
            }
            locker.unlock(READ);

            locker.lock(WRITE);
            if (locker.holds(WRITE)) {
              if (writeInside.fetch_add(1) != 0) ++overlaps;
              ++writeSections;
              ++writesTaken;
              writeInside.fetch_sub(1);
            }
            locker.unlock(WRITE);
            EXPECT_FALSE(locker.holds(READ));
            EXPECT_FALSE(locker.holds(WRITE));
          }
        });
      }
      for (auto& worker : workers) worker.join();

      const unsigned attempts = round.threads * round.iterations;
      // Every WRITE attempt is counted until the budget runs out: 4 threads by 1 iteration with
      // bound 4 give 4 writes, 6 threads by 10 with bound 1 give 1.
      const unsigned expectedWrites = attempts < round.bound ? attempts : round.bound;
      EXPECT_EQ(overlaps.load(), 0u);
      EXPECT_EQ(writesTaken.load(), expectedWrites);
      EXPECT_EQ(writeSections, expectedWrites);
      // READ sections can be fewer than attempts because READ locks asked for after the budget is
      // used up are skipped.
      EXPECT_LE(readSections, attempts);
      EXPECT_EQ(locker.locks(), expectedWrites);
      EXPECT_EQ(locker.unlocks(), expectedWrites);
      if (expectedWrites < round.bound) {
        // Budget not used up: the next bound must wait; finish it here.
        while (locker.locks() < round.bound) {
          // For example 8 threads by 5 iterations with bound 100 leave 40 counted, so 60 more
          // pairs bring locks and unlocks to 100.
          locker.lock(WRITE);
          locker.unlock(WRITE);
        }
      }
      // Every round ends with unlocks equal to the bound, the state in which the next round's
      // assignment is taken.
      EXPECT_EQ(locker.unlocks(), round.bound);
    }
  }
}

}  // namespace
}  // namespace brivok
