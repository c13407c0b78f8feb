// The progress screen fed from several threads at once, as the engine's workers and the log's
// subscriber feed it: every write is one whole frame, and no lock order can deadlock.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/progress.hpp"
#include "app_support.hpp"

namespace brivok {
namespace {

TEST(ProgressConcurrency, HandlersAndLogMessagesInterleaveAsWholeFrames) {
  Framework fmk;
  Log log(&fmk, "");
  // Built before the screen, whose destructor may still write.
  std::mutex keep;
  std::vector<std::string> written;  // keep
  Progress screen(&fmk, &log);
  std::atomic<int64_t> now{testing::fixedNanoseconds};
  screen.setClock([&] { return now.fetch_add(400000000); });
  screen.setWindow([] { return Progress::Window{40, 12}; });
  screen.setOutput([&](const std::string& text) {
    std::lock_guard<std::mutex> hold(keep);
    written.push_back(text);
  });
  screen.title("Extract", "Done");

  std::vector<std::thread> threads;
  for (int worker = 0; worker < 3; ++worker) {
    threads.emplace_back([&, worker] {
      for (int step = 0; step < 200; ++step) {
        screen.description("node-" + std::to_string(worker) + "-" + std::to_string(step));
        screen.update(static_cast<uint8_t>(step % 99), "1 min");
      }
    });
  }
  threads.emplace_back([&] {
    for (int step = 0; step < 200; ++step) {
      log.print("message %d", Log::flag_t::WARNING, step);
    }
  });
  for (std::thread& thread : threads) thread.join();
  screen.update(100, "");

  std::lock_guard<std::mutex> hold(keep);
  ASSERT_FALSE(written.empty());
  for (const std::string& frame : written) {
    EXPECT_EQ(frame.rfind("\033c\033[0m", 0), 0u);
    // A frame holds at most one log line, complete.
    const size_t warnings = frame.find("Warning");
    if (warnings != std::string::npos) {
      EXPECT_EQ(frame.find("Warning", warnings + 1), std::string::npos);
      EXPECT_NE(frame.find(" :\033[0m message ", warnings), std::string::npos);
    }
  }
  EXPECT_NE(written.back().find("Result:"), std::string::npos);
}

}  // namespace
}  // namespace brivok
