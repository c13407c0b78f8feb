// Progress events of the engine: handlers copied from another registry, the percentage and the
// remaining-time text of reported bytes under an injected clock, the unit words, the stop request.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/callbacks.hpp"
#include "engine/vorlan.hpp"
#include "support/all.hpp"
#include "vorlan_support.hpp"

namespace brivok {

namespace {

using namespace brivok::testing;
using flag_t = Log::flag_t;

constexpr int64_t millisecond = 1000000;  // in the clock's nanoseconds
constexpr uint64_t startMs = fixedNanoseconds / millisecond;

class VorlanProgressTest : public ::testing::Test {
 protected:
  VorlanProgressTest() : engine(&kept.fmk, &kept.log) {
    useUtc();
    engine.setClock([this] { return fixedNanoseconds + elapsedMs * millisecond; });
    engine.format("%Y-%m-%d %H:%M:%S");
  }

  // Registers a "progress" handler that keeps what it is told.
  void listen() {
    engine.handlers().set<handler::progress_t>(
        handler::progress, [this](uint8_t share, const std::string& eta) { told.emplace_back(share, eta); });
  }
  // The one report since the last look.
  std::pair<unsigned, std::string> last() {
    EXPECT_EQ(told.size(), 1U);
    if (told.empty()) return {999, "<none>"};
    const std::pair<unsigned, std::string> one{told.back().first, told.back().second};
    told.clear();
    return one;
  }

  KeptLog kept;
  Vorlan engine;
  int64_t elapsedMs = 0;
  std::vector<std::pair<uint8_t, std::string>> told;
};

TEST_F(VorlanProgressTest, NothingIsCountedWithoutAHandler) {
  engine.percent(10, 100);
  EXPECT_EQ(VorlanProbe::done(engine), 0U);
  EXPECT_EQ(VorlanProbe::etaStart(engine), 0U);
}

TEST_F(VorlanProgressTest, ReportsBeyondTheirTotalAreIgnored) {
  listen();
  engine.percent(10, 5);
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(VorlanProbe::done(engine), 0U);
}

TEST_F(VorlanProgressTest, TheFirstReportStartsTheEstimate) {
  listen();
  elapsedMs = 5;
  engine.percent(0, 100);
  EXPECT_EQ(last(), (std::pair<unsigned, std::string>{0, ""}));
  EXPECT_EQ(VorlanProbe::etaStart(engine), startMs + 5);
}

TEST_F(VorlanProgressTest, EstimatesFollowTheInjectedClock) {
  struct Step {
    int64_t atMs;
    uint64_t bytes;
    uint64_t total;
    unsigned share;
    std::string eta;
  };
  // Byte counts over times whose speed is exact in binary, so the estimates read whole.
  const std::vector<std::vector<Step>> runs = {
      {{0, 0, 1024, 0, ""}, {8192, 256, 1024, 25, "24 seconds"}, {8192, 0, 1024, 25, "24 seconds"},
       {16384, 256, 1024, 50, "16 seconds"}, {16384, 512, 1024, 100, ""}, {20000, 1, 1024, 100, ""}},
      // 100 bytes in 1,638,400 ms, 660 to go: 10,813,440 ms, over two hours, so the completion
      // date follows: 10:20:30 plus 3:27:31.84.
      {{0, 0, 760, 0, ""}, {1638400, 100, 760, 13, "3 hours, 2026-12-01 13:48:01"}},
      // 119 minutes to go read as an hour, without a date.
      {{0, 0, 1024, 0, ""}, {7140000, 512, 1024, 50, "1 hour"}},
      // A clock that went back gives no estimate.
      {{5000, 0, 1024, 0, ""}, {4000, 512, 1024, 50, ""}},
  };
  for (const std::vector<Step>& run : runs) {
    Vorlan fresh(&kept.fmk, &kept.log);
    fresh.format("%Y-%m-%d %H:%M:%S");
    fresh.setClock([this] { return fixedNanoseconds + elapsedMs * millisecond; });
    fresh.handlers().set<handler::progress_t>(
        handler::progress, [this](uint8_t share, const std::string& eta) { told.emplace_back(share, eta); });
    for (const Step& step : run) {
      elapsedMs = step.atMs;
      fresh.percent(step.bytes, step.total);
      EXPECT_EQ(last(), (std::pair<unsigned, std::string>{step.share, step.eta})) << "at " << step.atMs;
    }
  }
  EXPECT_TRUE(kept.take().empty());
}

// A long start below 1 percent: the estimate times every byte from the first report, not from
// the last report that still read 0 percent.
TEST_F(VorlanProgressTest, TheClockRunsThroughReportsBelowOnePercent) {
  listen();
  engine.percent(0, 100000);
  EXPECT_EQ(last(), (std::pair<unsigned, std::string>{0, ""}));
  for (int second = 1; second <= 9; ++second) {
    elapsedMs = second * 1000;
    engine.percent(100, 100000);
    EXPECT_EQ(last().first, 0U);
  }
  // 1000 bytes in 10 s; 99,000 to go take 990 s.
  elapsedMs = 10000;
  engine.percent(100, 100000);
  EXPECT_EQ(last(), (std::pair<unsigned, std::string>{1, "16 minutes"}));
}

// A new count (each operation starts one) starts its own clock.
TEST_F(VorlanProgressTest, ANewCountStartsANewClock) {
  listen();
  engine.percent(0, 1000);
  last();
  elapsedMs = 60000;
  engine.percent(1000, 1000);
  EXPECT_EQ(last().first, 100U);
  VorlanProbe::restart(engine);
  elapsedMs = 70000;
  engine.percent(250, 1000);
  EXPECT_EQ(last(), (std::pair<unsigned, std::string>{25, ""}));
  EXPECT_EQ(VorlanProbe::etaStart(engine), startMs + 70000);
  elapsedMs = 80000;
  engine.percent(250, 1000);
  // 500 bytes in the 10 s since the new count began: 500 more take 10 s.
  EXPECT_EQ(last(), (std::pair<unsigned, std::string>{50, "10 seconds"}));
}

TEST_F(VorlanProgressTest, NothingToDoIsAllDone) {
  listen();
  engine.percent(0, 0);
  EXPECT_EQ(last(), (std::pair<unsigned, std::string>{100, ""}));
  EXPECT_EQ(VorlanProbe::etaStart(engine), startMs);
}

TEST_F(VorlanProgressTest, AnEndlessEstimateIsCutToTheLongestText) {
  listen();
  engine.percent(0, 1000);
  last();
  // 10 of 1000 bytes in 1e11 ms: 9.9e12 ms to go, beyond 2^32 - 1 seconds (1603 months, 133 years).
  elapsedMs = 100000000000;
  engine.percent(10, 1000);
  const std::pair<unsigned, std::string> told = last();
  EXPECT_EQ(told.first, 1U);
  EXPECT_EQ(told.second.rfind("133 years, ", 0), 0U) << told.second;
  EXPECT_EQ(told.second.size(), std::string("133 years, 2026-12-01 10:20:30").size()) << told.second;
}

TEST_F(VorlanProgressTest, AThrowingHandlerIsReported) {
  engine.handlers().set<handler::progress_t>(handler::progress,
                                             [](uint8_t, const std::string&) { throw std::runtime_error("screen"); });
  engine.percent(1, 2);
  const std::vector<Report> reports = kept.take();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0], (Report{flag_t::ERROR, "screen"}));
  EXPECT_EQ(VorlanProbe::done(engine), 1U);
}

TEST_F(VorlanProgressTest, UnitWords) {
  struct Case {
    uint32_t seconds;
    uint32_t count;
    std::string word;
  };
  constexpr uint32_t day = 86400;
  const Case cases[] = {
      {0, 0, "seconds"},          {1, 1, "second"},          {11, 11, "seconds"},
      {21, 21, "second"},         {59, 59, "seconds"},       {60, 1, "minute"},
      {3599, 59, "minutes"},      {3600, 1, "hour"},         {7200, 2, "hours"},
      {86399, 23, "hours"},       {day, 1, "day"},           {31 * day, 1, "month"},
      {30 * day, 30, "days"},     {12 * 31 * day, 1, "year"}, {11 * 31 * day, 11, "months"},
      {121 * 12 * 31 * day, 121, "year"}, {111 * 12 * 31 * day, 111, "years"},
      {UINT32_MAX, 133, "years"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine.dimension(c.seconds), (std::pair<uint32_t, std::string>{c.count, c.word})) << c.seconds;
  }
}

TEST_F(VorlanProgressTest, SingularWordsOfSmallCounts) {
  // Counts above 391 cannot be reached through seconds, so the rule shows on small counts of each
  // unit: the seconds themselves up to 59, then minutes.
  for (uint32_t count = 0; count < 60; ++count) {
    const bool one = count % 10 == 1 && count != 11;
    EXPECT_EQ(engine.dimension(count).second, one ? "second" : "seconds") << count;
    EXPECT_EQ(engine.dimension(count * 60).second, count < 1 ? "seconds" : one ? "minute" : "minutes") << count;
  }
}

TEST_F(VorlanProgressTest, StopRequest) {
  EXPECT_FALSE(engine.stopProcess());
  EXPECT_TRUE(kept.take().empty());

  ScratchDir scratch;
  const std::string temporary = scratch.path("work");
  makeDirectory(temporary);
  VorlanProbe::temp(engine, temporary);
  EXPECT_FALSE(engine.stopProcess());
  EXPECT_TRUE(present(temporary));

  engine.endProcess();
  EXPECT_TRUE(engine.stopProcess());
  EXPECT_FALSE(present(temporary));
  EXPECT_EQ(kept.take(), (std::vector<Report>{{flag_t::ERROR, "Process was interrupted due to user request"}}));
  EXPECT_TRUE(engine.stopProcess());  // the request stands until an operation clears it
}

TEST_F(VorlanProgressTest, Rate) {
  EXPECT_FLOAT_EQ(engine.rate(150, 100), 50);
  EXPECT_FLOAT_EQ(engine.rate(50, 100), -50);
  EXPECT_FLOAT_EQ(engine.rate(100, 100), 0);
}

TEST_F(VorlanProgressTest, CallbackSharesTheHandlersOfAnotherRegistry) {
  int nodes = 0;
  int progress = 0;
  engine.handlers().set<handler::nodes_t>(handler::nodes, [&](const std::string&) { nodes += 100; });
  engine.handlers().set<handler::buffers_t>(handler::buffers,
                                            [](Ovik::event_t, uint64_t, const std::string&) {});

  Callback other(&kept.log);
  other.set<handler::nodes_t>(handler::nodes, [&](const std::string&) { ++nodes; });
  other.set<handler::progress_t>(handler::progress, [&](uint8_t, const std::string&) { ++progress; });
  engine.callback(other);

  engine.handlers().call<handler::nodes_t>(handler::nodes, std::string("a"));
  engine.percent(1, 2);
  EXPECT_EQ(nodes, 1);  // replaced
  EXPECT_EQ(progress, 1);
  EXPECT_TRUE(engine.handlers().is(handler::buffers));  // kept: the other registry has none
  EXPECT_EQ(engine.handlers().get(handler::nodes), other.get(handler::nodes));  // shared, not copied
}

}  // namespace
}  // namespace brivok
