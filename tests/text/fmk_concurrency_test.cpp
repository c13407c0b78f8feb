// One const Framework serves every worker thread at once: its text operations keep no state.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "text/fmk.hpp"

namespace brivok {
namespace {

// Eight threads each run 300 rounds of formatting, case change, splitting, conversion and
// comparison through one shared const Framework, counting every round whose results disagree.
TEST(FrameworkConcurrency, TextOperationsFromManyThreads) {
  const Framework framework;
  const Framework* fmk = &framework;
  constexpr int threadCount = 8;
  constexpr int rounds = 300;
  // Each worker has one counter that only its own thread writes, so no lock is needed, and the
  // counters are read only after every join.
  std::vector<int> failures(threadCount, 0);
  std::vector<std::thread> workers;
  for (int worker = 0; worker < threadCount; ++worker) {
    workers.emplace_back([fmk, worker, &failures] {
      for (int round = 0; round < rounds; ++round) {
        const std::string name = fmk->format("head_%d_%d \xF0\x9F\x98\x80", worker, round);
        std::string upper = name;
        fmk->transform(upper, Framework::transform_t::UPPER);
        std::vector<std::string> pieces;
        // The 1500-wide field makes the formatted text longer than a 1024-byte first buffer, so
        // the regrowing path also runs from many threads at once.
        fmk->split(fmk->format("%*s|%s", 1500, "a", "b"), "|", pieces);
        const bool sound = fmk->convert(fmk->convert(name)) == name &&
                           fmk->compare(name, upper) && pieces.size() == 2 &&
                           pieces[0] == "a" &&
                           fmk->format(std::string("$1-$2"), {name, "x"}) == name + "-x" &&
                           fmk->format(L"%d", round) == std::to_wstring(round);
        failures[worker] += sound ? 0 : 1;
      }
    });
  }
  for (auto& thread : workers) thread.join();
  for (int worker = 0; worker < threadCount; ++worker) EXPECT_EQ(failures[worker], 0) << worker;
}

}  // namespace
}  // namespace brivok
