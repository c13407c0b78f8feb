// Progress reports from many workers at once, as packing and extraction make them: every byte is
// counted once, each report reaches the handler whole, and the stop request is seen by all.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/callbacks.hpp"
#include "engine/vorlan.hpp"
#include "support/all.hpp"
#include "vorlan_support.hpp"

namespace brivok {

namespace {

using namespace brivok::testing;

TEST(VorlanProgressConcurrencyTest, ReportsFromManyWorkersAreCountedOnce) {
  KeptLog kept;
  Vorlan engine(&kept.fmk, &kept.log);
  std::atomic<int64_t> clock{fixedNanoseconds};
  engine.setClock([&clock] { return clock.fetch_add(1000000); });
  constexpr int workers = 8;
  constexpr uint64_t reports = 500;
  constexpr uint64_t total = workers * reports;
  // Only the handler writes these, and percent holds its lock around each call.
  std::vector<unsigned> shares;
  unsigned calls = 0;
  engine.handlers().set<handler::progress_t>(handler::progress, [&](uint8_t share, const std::string&) {
    ++calls;
    shares.push_back(share);
  });

  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&engine] {
      for (uint64_t i = 0; i < reports; ++i) engine.percent(1, total);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(VorlanProbe::done(engine), total);
  EXPECT_EQ(calls, total);
  // Counting and reporting happen under one lock, so the shares never go back.
  for (size_t i = 1; i < shares.size(); ++i) ASSERT_LE(shares[i - 1], shares[i]) << i;
  EXPECT_EQ(shares.back(), 100U);
  EXPECT_TRUE(kept.take().empty());
}

TEST(VorlanProgressConcurrencyTest, EveryWorkerSeesTheStopRequest) {
  KeptLog kept;
  Vorlan engine(&kept.fmk, &kept.log);
  std::atomic<int> stopped{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      while (!engine.stopProcess()) std::this_thread::yield();
      ++stopped;
    });
  }
  go.store(true);
  engine.endProcess();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(stopped.load(), 4);
}

}  // namespace
}  // namespace brivok
