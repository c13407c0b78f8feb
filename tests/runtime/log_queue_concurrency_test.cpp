// The log's worker queue: several producers, a worker, and a stop or a destructor racing them.
// Every message is delivered once and in each producer's order; only what the queue refused is
// left out, and nothing queued is lost while the drain limit lasts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/log.hpp"
#include "runtime/screen.hpp"
#include "support/clock.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using flag_t = Log::flag_t;
using mode_t = Log::mode_t;

constexpr int kProducers = 6;
constexpr int kMessages = 400;

struct Item {
  int producer = 0;
  int index = 0;
};

std::string messageText(int producer, int index) {
  return "p" + std::to_string(producer) + " m" + std::to_string(index);
}

template <typename Body>
void onThreads(int count, Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) threads.emplace_back(body, t);
  for (std::thread& thread : threads) thread.join();
}

// Each producer's delivered indexes are exactly 0..accepted-1, in that order.
void expectEachOnceInOrder(const std::vector<Item>& delivered, const std::vector<int>& accepted) {
  std::map<int, int> next;
  for (const Item& item : delivered) {
    ASSERT_EQ(item.index, next[item.producer]) << "producer " << item.producer;
    next[item.producer] = item.index + 1;
  }
  for (size_t p = 0; p < accepted.size(); ++p) {
    EXPECT_EQ(next[static_cast<int>(p)], accepted[p]) << "producer " << p;
  }
}

// Texts of the form "pN mI" back into items.
std::vector<Item> parseTexts(const std::vector<std::string>& texts) {
  std::vector<Item> items;
  for (const std::string& text : texts) {
    Item item;
    EXPECT_EQ(std::sscanf(text.c_str(), "p%d m%d", &item.producer, &item.index), 2) << text;
    EXPECT_EQ(text, messageText(item.producer, item.index));
    items.push_back(item);
  }
  return items;
}

TEST(ScreenConcurrency, StopRacingProducersDeliversEveryAcceptedElement) {
  for (int round = 0; round < 20; ++round) {
    std::vector<Item> delivered;  // written by the worker only; read after stop() joined it
    Screen<Item> screen;
    screen.receiver([&](const Item& item) { delivered.push_back(item); });
    ASSERT_TRUE(screen.start());

    std::vector<int> accepted(kProducers, 0);
    std::atomic<int> pushed{0};
    std::thread stopper([&] {
      // Stops somewhere in the middle of the producers' work.
      while (pushed.load() < round * 50) std::this_thread::yield();
      EXPECT_EQ(screen.stop(std::chrono::seconds(30)), 0u);
    });
    onThreads(kProducers, [&](int p) {
      for (int i = 0; i < kMessages; ++i) {
        Item item{p, i};
        if (!screen.push(std::move(item))) {
          // Once stopped, the queue stays closed: nothing after a refusal is taken.
          for (int later = i + 1; later < kMessages; ++later) {
            Item next{p, later};
            EXPECT_FALSE(screen.push(std::move(next)));
          }
          break;
        }
        accepted[static_cast<size_t>(p)] = i + 1;
        pushed.fetch_add(1);
      }
    });
    stopper.join();
    EXPECT_FALSE(screen.running());
    expectEachOnceInOrder(delivered, accepted);
  }
}

TEST(ScreenConcurrency, DestructorDeliversWhatIsStillQueued) {
  std::vector<Item> delivered;
  std::mutex gate;
  std::unique_lock<std::mutex> held(gate);
  {
    Screen<Item> screen;
    // The receiver cannot go on before the producers are done, so the destructor meets a full
    // queue.
    screen.receiver([&](const Item& item) {
      std::lock_guard<std::mutex> pass(gate);
      delivered.push_back(item);
    });
    ASSERT_TRUE(screen.start());
    onThreads(kProducers, [&](int p) {
      for (int i = 0; i < kMessages; ++i) {
        Item item{p, i};
        EXPECT_TRUE(screen.push(std::move(item)));
      }
    });
    EXPECT_GE(screen.size(), static_cast<size_t>(kProducers * kMessages - 1));
    held.unlock();
  }
  expectEachOnceInOrder(delivered, std::vector<int>(kProducers, kMessages));
}

TEST(ScreenConcurrency, DeliveryEndsAtTheDrainLimit) {
  std::mutex gate;
  std::unique_lock<std::mutex> held(gate);
  std::atomic<bool> entered{false};
  std::atomic<int> delivered{0};
  Screen<std::string> screen;
  screen.receiver([&](const std::string&) {
    entered.store(true);
    std::lock_guard<std::mutex> pass(gate);
    delivered.fetch_add(1);
  });
  ASSERT_TRUE(screen.start());
  for (int i = 0; i < 10; ++i) {
    std::string text = "queued " + std::to_string(i);
    ASSERT_TRUE(screen.push(std::move(text)));
  }
  while (!entered.load()) std::this_thread::yield();
  // The first element is in the receiver; a limit of zero leaves the other nine undelivered.
  size_t dropped = 0;
  std::thread stopper([&] { dropped = screen.stop(std::chrono::nanoseconds(0)); });
  std::string probe = "probe";
  while (screen.push(std::move(probe))) probe = "probe";  // accepted until stop() began
  EXPECT_EQ(probe, "probe");  // a refused element is left whole with its owner
  held.unlock();
  stopper.join();
  // The probes accepted before stop() began are dropped with the rest.
  EXPECT_EQ(delivered.load(), 1);
  EXPECT_GE(dropped, 9u);
  EXPECT_EQ(screen.size(), 0u);
  EXPECT_FALSE(screen.running());
}

TEST(ScreenConcurrency, ReceiverMayPushAgain) {
  std::vector<int> delivered;
  Screen<int> screen;
  screen.receiver([&](const int& value) {
    delivered.push_back(value);
    // The queue lock is not held during delivery, so this cannot deadlock.
    if (value < 1000) {
      int next = value + 1;
      EXPECT_TRUE(screen.push(std::move(next)));
    }
  });
  ASSERT_TRUE(screen.start());
  int first = 0;
  ASSERT_TRUE(screen.push(std::move(first)));
  // Each delivery pushes the next element before it ends, so the queue is idle only after
  // the last one.
  ASSERT_TRUE(screen.flush(std::chrono::seconds(30)));
  screen.stop(std::chrono::seconds(30));
  ASSERT_EQ(delivered.size(), 1001u);
  for (int i = 0; i <= 1000; ++i) EXPECT_EQ(delivered[static_cast<size_t>(i)], i);
}

TEST(ScreenConcurrency, EventsAndTicks) {
  std::mutex lock;
  std::condition_variable ticked;
  int ticks = 0;
  std::vector<std::pair<uint8_t, size_t>> events;  // guarded by lock
  Screen<int> screen;
  screen.tick([&] {
    std::lock_guard<std::mutex> guard(lock);
    ++ticks;
    ticked.notify_all();
  });
  screen.events([&](uint8_t event, size_t length) {
    std::lock_guard<std::mutex> guard(lock);
    events.emplace_back(event, length);
  });
  std::vector<int> delivered;
  screen.receiver([&](const int& value) { delivered.push_back(value); });
  ASSERT_TRUE(screen.start());
  {
    // An idle worker keeps ticking.
    std::unique_lock<std::mutex> guard(lock);
    ticked.wait(guard, [&] { return ticks >= 3; });
  }
  for (int i = 0; i < 3; ++i) {
    int value = i;
    ASSERT_TRUE(screen.push(std::move(value)));
  }
  ASSERT_TRUE(screen.flush(std::chrono::seconds(30)));
  screen.stop(std::chrono::seconds(30));
  EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2}));
  std::lock_guard<std::mutex> guard(lock);
  int pushes = 0;
  int removals = 0;
  for (const auto& [event, length] : events) {
    if (event == Screen<int>::eventPushed) {
      ++pushes;
      EXPECT_GE(length, 1u);  // the length after the append
      EXPECT_LE(length, 3u);
    } else {
      ASSERT_EQ(event, Screen<int>::eventRemoved);
      ++removals;
      EXPECT_LE(length, 2u);  // the length after the removal
    }
  }
  EXPECT_EQ(pushes, 3);
  EXPECT_EQ(removals, 3);
}

class LogQueueConcurrency : public ::testing::Test {
 protected:
  LogQueueConcurrency() { testing::useUtc(); }

  Framework fmk;
  testing::ScratchDir scratch;
};

TEST_F(LogQueueConcurrency, AsynchronousMessagesReachEveryOutputOnceInOrder) {
  std::vector<std::string> subscribed;  // written by the worker under the output lock
  const std::string path = scratch.path("app.log");
  {
    Log log(&fmk, path);
    log.setClock(testing::fixedClock());
    log.mode({mode_t::FILE, mode_t::SUBSCRIBER});
    log.subscribe([&](flag_t flag, const std::string& text) {
      EXPECT_EQ(flag, flag_t::INFO);
      subscribed.push_back(text);
    });
    log.async(true);
    onThreads(kProducers, [&](int p) {
      for (int i = 0; i < kMessages; ++i) log.print("%s", flag_t::INFO, messageText(p, i).c_str());
    });
    // The log goes while its worker may still be behind: the destructor delivers the rest.
  }
  const std::vector<int> all(kProducers, kMessages);
  expectEachOnceInOrder(parseTexts(subscribed), all);

  std::vector<std::string> lines;
  const std::string prefix = "Info 12/01/2026 10:20:30 VORLAN : ";
  const std::string file = testing::contentOf(path);
  for (size_t at = 0; at < file.size();) {
    ASSERT_EQ(file.compare(at, prefix.size(), prefix), 0) << at;
    const size_t end = file.find("\n\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(file.substr(at + prefix.size(), end - at - prefix.size()));
    at = end + 2;
  }
  expectEachOnceInOrder(parseTexts(lines), all);
}

TEST_F(LogQueueConcurrency, DestructorRacesASlowWorker) {
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> subscribed;
    std::atomic<bool> released{false};
    std::thread opener;
    {
      Log log(&fmk, "");
      log.mode({mode_t::SUBSCRIBER});
      log.subscribe([&](flag_t, const std::string& text) {
        while (!released.load()) std::this_thread::yield();
        subscribed.push_back(text);
      });
      log.async(true);
      onThreads(kProducers, [&](int p) {
        for (int i = 0; i < kMessages; ++i) log.print("%s", flag_t::INFO, messageText(p, i).c_str());
      });
      // The worker is held until the destructor is about to run, and let go while it runs.
      opener = std::thread([&] { released.store(true); });
    }
    opener.join();
    expectEachOnceInOrder(parseTexts(subscribed), std::vector<int>(kProducers, kMessages));
  }
}

TEST_F(LogQueueConcurrency, SubscriberMayLogAgain) {
  std::vector<std::string> subscribed;
  {
    Log log(&fmk, "");
    log.mode({mode_t::SUBSCRIBER});
    const Log* shared = &log;
    log.subscribe([&subscribed, shared](flag_t flag, const std::string& text) {
      subscribed.push_back(text);
      // Queued from the worker itself, behind what is already queued.
      if (flag == flag_t::WARNING) shared->print("echo %s", flag_t::INFO, text.c_str());
    });
    log.async(true);
    onThreads(kProducers, [&](int p) {
      for (int i = 0; i < 50; ++i) log.print("%s", flag_t::WARNING, messageText(p, i).c_str());
    });
  }
  std::vector<std::string> originals;
  size_t echoes = 0;
  for (const std::string& text : subscribed) {
    if (text.rfind("echo ", 0) == 0) {
      ++echoes;
    } else {
      originals.push_back(text);
    }
  }
  EXPECT_EQ(echoes, static_cast<size_t>(kProducers * 50));
  expectEachOnceInOrder(parseTexts(originals), std::vector<int>(kProducers, 50));
}

TEST_F(LogQueueConcurrency, TurningTheQueueOffKeepsEachThreadsOrder) {
  std::vector<std::string> subscribed;  // output lock: the worker and the callers both deliver
  Log log(&fmk, "");
  log.mode({mode_t::SUBSCRIBER});
  log.subscribe([&](flag_t, const std::string& text) { subscribed.push_back(text); });
  log.async(true);
  for (int i = 0; i < kMessages; ++i) log.print("%s", flag_t::INFO, messageText(0, i).c_str());
  log.async(false);  // waits for the queued ones
  for (int i = kMessages; i < 2 * kMessages; ++i) {
    log.print("%s", flag_t::INFO, messageText(0, i).c_str());
  }
  log.async(true);
  for (int i = 2 * kMessages; i < 3 * kMessages; ++i) {
    log.print("%s", flag_t::INFO, messageText(0, i).c_str());
  }
  log.async(false);
  expectEachOnceInOrder(parseTexts(subscribed), {3 * kMessages});
}

}  // namespace
}  // namespace brivok
