/*
 * Hammers RegExp from eight threads for 300 rounds each, checking that its expression cache and
 * its last-error text stay consistent under concurrent build, exec, test and match calls. Workers
 * never assert; they count mismatches in a shared atomic that the main thread checks after every
 * join. Three settings are covered: one shared RegExp with handles that are kept or dropped,
 * compile failures racing with match failures, and one private RegExp per thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "text/reg.hpp"

namespace brivok {
namespace {

using option_t = RegExp::option_t;

constexpr int threadCount = 8;
constexpr int rounds = 300;

struct Pattern {
  std::string text;
  std::vector<option_t> options;
  std::string subject;
  std::vector<std::string> expected;
};

// A function-local static, so C++ builds the table once even when several threads call it first;
// expected lists the whole match and then each group, with "" for a group that did not take part.
const std::vector<Pattern>& patterns() {
  static const std::vector<Pattern> all = {
      {R"(([\d\.\,]+)\s*(bps|kbps|Mbps|Gbps)$)",
       {option_t::UTF8},
       "100 Mbps",
       {"100 Mbps", "100", "Mbps"}},
      {R"(([\d\.\,]+)\s*(bytes|b|Kb|Mb|Gb|Tb)$)",
       {option_t::UTF8, option_t::ICASE},
       "10 KB",
       {"10 KB", "10", "KB"}},
      {R"(([a-z])(\d))", {}, "xa1b", {"a1", "a", "1"}},
      {"(a)|(b)", {option_t::ICASE}, "B", {"B", "", "B"}},
  };
  return all;
}

// Threads build the same keys (sharing or compiling them, and dropping them so that expired
// entries are replaced) and match through one RegExp at the same time.
TEST(RegExpConcurrency, BuildAndMatchFromManyThreads) {
  RegExp reg;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < threadCount; ++thread) {
    // The thread number is copied into each worker so that workers start at different patterns.
    threads.emplace_back([&reg, &wrong, thread] {
      std::vector<std::shared_ptr<RegExp::Expression>> kept;
      for (int round = 0; round < rounds; ++round) {
        // Rotating by thread plus round gives different keys across threads in one round and every
        // key to each thread over time; at round 0 thread 3 takes pattern 3 and thread 4 wraps to
        // pattern 0.
        const Pattern& pattern = patterns()[(thread + round) % patterns().size()];
        auto expression = reg.build(pattern.text, pattern.options);
        // A null handle would mean the cache or the compiler failed under contention.
        if (!expression) {
          ++wrong;
          continue;
        }
        if (reg.exec(pattern.subject, expression) != pattern.expected) ++wrong;
        if (!reg.test(pattern.subject, expression)) ++wrong;
        if (reg.match(pattern.subject, expression).size() != pattern.expected.size()) ++wrong;
        // Some handles live on, the rest expire at once.
        if (round % 3 == 0) kept.push_back(std::move(expression));
        // At most four handles live per thread; erasing the oldest lets its entry expire so that a
        // later build of that key has to replace it.
        if (kept.size() > 4) kept.erase(kept.begin());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Failures are recorded from build (compile errors) and from matching (no match) at once.
TEST(RegExpConcurrency, FailuresFromBuildAndMatchDoNotRace) {
  RegExp reg;
  const auto digits = reg.build(R"(\d+)", {});
  ASSERT_TRUE(digits);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < threadCount; ++thread) {
    threads.emplace_back([&reg, &digits, &wrong, thread] {
      for (int round = 0; round < rounds; ++round) {
        if (thread % 2 == 0) {
          // The leading "(" is never closed, so every build must fail; the round number gives each
          // failing pattern its own key.
          if (reg.build("(" + std::to_string(round), {})) ++wrong;
        } else {
          // Odd threads match through one shared handle while even threads write compile errors to
          // the same RegExp.
          if (!reg.exec("no digits", digits).empty()) ++wrong;
          if (reg.exec("a42", digits) != std::vector<std::string>{"42"}) ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // After the race the last error holds some failure text, whichever kind came last.
  EXPECT_FALSE(reg.error().empty());
}

// Separate RegExp objects share nothing: each keeps its own cache.
TEST(RegExpConcurrency, SeparateObjectsInParallel) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < threadCount; ++thread) {
    threads.emplace_back([&wrong] {
      RegExp reg;
      for (int round = 0; round < rounds; ++round) {
        const Pattern& pattern = patterns()[round % patterns().size()];
        // The handle is a temporary, so it expires right after the match and the next round may
        // have to compile it again.
        if (reg.exec(pattern.subject, reg.build(pattern.text, pattern.options)) !=
            pattern.expected) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace brivok
