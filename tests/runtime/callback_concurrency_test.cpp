// The named-callback registry called from several threads at once, as the engine's workers fire
// their events: every handler is registered before the threads start, and look-ups, calls,
// refused calls and failing handlers then run without a lock of the registry.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/callback.hpp"
#include "support/log_capture.hpp"

namespace brivok {
namespace {

using testing::Report;

constexpr int kThreads = 8;
constexpr int kRounds = 300;

TEST(CallbackConcurrency, CallsFromManyThreadsReachTheirHandlersOnce) {
  testing::CapturedLog kept;
  Callback events(&kept.log);
  std::atomic<uint64_t> nodes{0};
  std::atomic<uint64_t> progress{0};
  std::atomic<uint64_t> observed{0};
  events.set<void(uint64_t)>("nodes", [&](uint64_t count) { nodes.fetch_add(count); });
  events.set<void(uint8_t, const std::string&)>(
      "a name longer than eight bytes",
      [&](uint8_t percent, const std::string& text) { progress.fetch_add(percent + text.size()); });
  events.set<void()>("buffers", [] { throw std::runtime_error("handler failed"); });
  events.observe([&](Callback::event_t event, uint64_t, const std::shared_ptr<Callback::Function>&) {
    if (event == Callback::event_t::CALL) observed.fetch_add(1);
  });

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        if (events.is("nodes")) events.call<void(uint64_t)>("nodes", uint64_t{2});
        events.call<void(uint8_t, const std::string&)>("a name longer than eight bytes",
                                                       uint8_t{3}, std::string("ab"));
        events.call<void()>("buffers");                   // throws: one error each
        events.call<void(int)>("nodes", 1);               // wrong signature: refused, one error
        events.call<void()>("missing");                   // nothing at all
        EXPECT_FALSE(events.is("missing"));
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  constexpr uint64_t calls = uint64_t{kThreads} * kRounds;
  EXPECT_EQ(nodes.load(), 2 * calls);
  EXPECT_EQ(progress.load(), 5 * calls);
  EXPECT_EQ(observed.load(), 3 * calls);  // the refused and the missing calls are not told
  const std::vector<Report> reports = kept.take();
  ASSERT_EQ(reports.size(), 2 * calls);
  size_t failed = 0;
  for (const Report& report : reports) {
    EXPECT_EQ(report.flag, Log::flag_t::ERROR);
    if (report.text == "handler failed") ++failed;
  }
  EXPECT_EQ(failed, calls);
}

}  // namespace
}  // namespace brivok
