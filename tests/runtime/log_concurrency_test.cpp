// Several threads printing through one log: every message arrives whole, exactly once, in each
// thread's order, and the console frame of one message is never split by another.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log.hpp"
#include "support/clock.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using testing::Capture;
using testing::contentOf;
using testing::ScratchDir;
using flag_t = Log::flag_t;
using mode_t = Log::mode_t;

// 8 threads of 150 messages each: 1200 messages that every output must hold.
constexpr int kThreads = 8;
constexpr int kMessages = 150;

// The console frame around each message; a message from another thread inside it makes splitLines
// fail.
const std::string kStart = "*************** START ***************\n\n";
const std::string kEnd = "---------------- END ----------------\n\n";
const std::string kConsolePrefix =
    "\x1b[33m\x1b[1mWarning\x1b[0m \x1b[33m12/01/2026 10:20:30 VORLAN :\x1b[0m ";
// Both prefixes are as printed under the fixed clock and UTC set in the fixture.
const std::string kFilePrefix = "Warning 12/01/2026 10:20:30 VORLAN : ";

std::string messageText(int thread, int index) {
  // Every tenth message is long enough to need a second formatting pass.
  const std::string padding(index % 10 == 0 ? 1500 : 0, 'p');
  // The text opens with "t<thread> m<index>", which expectEveryMessageOnceInOrder parses back with
  // sscanf.
  return "t" + std::to_string(thread) + " m" + std::to_string(index) + padding;
}

template <typename Body>
void onThreads(Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (std::thread& thread : threads) thread.join();
}

// Checks that texts holds every message once, each thread's messages in order.
void expectEveryMessageOnceInOrder(const std::vector<std::string>& texts) {
  // The index expected next from each thread; operator[] starts an unseen thread at 0.
  std::map<int, int> next;
  for (const std::string& text : texts) {
    int thread = -1;
    int index = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "t%d m%d", &thread, &index), 2) << text;
    // Comparing the whole text also catches a cut or merged padding run, not only the leading
    // numbers.
    ASSERT_EQ(text, messageText(thread, index));
    EXPECT_EQ(index, next[thread]) << "thread " << thread;
    next[thread] = index + 1;
  }
  EXPECT_EQ(texts.size(), static_cast<size_t>(kThreads * kMessages));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kMessages);
}

// Splits lines of the form prefix + text + "\n\n"; fails on anything else.
std::vector<std::string> splitLines(const std::string& data, const std::string& before,
                                    const std::string& prefix, const std::string& after) {
  std::vector<std::string> texts;
  size_t at = 0;
  // A mismatch stops the parse, leaving a short list that the count check then fails as well.
  while (at < data.size()) {
    if (data.compare(at, before.size(), before) != 0 ||
        data.compare(at + before.size(), prefix.size(), prefix) != 0) {
      ADD_FAILURE() << "unexpected bytes at " << at;
      break;
    }
    const size_t textStart = at + before.size() + prefix.size();
    // The text ends at the first blank line; message texts hold none, the padding being only 'p'.
    const size_t textEnd = data.find("\n\n", textStart);
    if (textEnd == std::string::npos || data.compare(textEnd + 2, after.size(), after) != 0) {
      ADD_FAILURE() << "message not closed at " << at;
      break;
    }
    texts.push_back(data.substr(textStart, textEnd - textStart));
    at = textEnd + 2 + after.size();
  }
  return texts;
}

class LogConcurrency : public ::testing::Test {
 protected:
  // path is initialised from scratch, which is declared, and so constructed, before it; log comes
  // last and gets both.
  LogConcurrency() : path(scratch.path("app.log")), log(&fmk, path) {
    testing::useUtc();
    log.setClock(testing::fixedClock());
  }

  // Declaration order is needed: fmk and path must exist before log is built from them.
  Framework fmk;
  ScratchDir scratch;
  std::string path;
  Log log;
};

TEST_F(LogConcurrency, EveryOutputGetsEveryMessageWhole) {
  std::vector<std::string> subscribed;  // written only under the log's output lock
  log.subscribe([&](flag_t flag, const std::string& text) {
    EXPECT_EQ(flag, flag_t::WARNING);
    subscribed.push_back(text);
  });
  Capture out(1);
  onThreads([&](int t) {
    for (int i = 0; i < kMessages; ++i) log.print("%s", flag_t::WARNING, messageText(t, i).c_str());
  });
  const std::string console = out.take();

  expectEveryMessageOnceInOrder(subscribed);
  // The file gets neither frame, hence the empty before and after strings on the next line.
  expectEveryMessageOnceInOrder(splitLines(console, kStart, kConsolePrefix, kEnd));
  expectEveryMessageOnceInOrder(splitLines(contentOf(path), "", kFilePrefix, ""));
}

TEST_F(LogConcurrency, RotationUnderLoadLosesNoLine) {
  // File output only, with a small limit, so the run rotates several times while threads print.
  log.mode({mode_t::FILE});
  log.maxSize(20000.0f);
  onThreads([&](int t) {
    for (int i = 0; i < kMessages; ++i) log.print("%s", flag_t::WARNING, messageText(t, i).c_str());
  });
  // The copies, in the order they were made ("", "_1", "_2", ...), then what is left.
  std::string all;
  // The copy names come from the fixed clock; the loop reads "_1", "_2" and on until one is
  // missing, then the live file, so lines join up in order.
  const std::string stem = "app_12-01-2026_10-20-30";
  ASSERT_TRUE(std::filesystem::exists(scratch.path(stem + ".gz")));
  all += testing::gunzipped(scratch.path(stem + ".gz"));
  for (int n = 1; std::filesystem::exists(scratch.path(stem + "_" + std::to_string(n) + ".gz")); ++n) {
    all += testing::gunzipped(scratch.path(stem + "_" + std::to_string(n) + ".gz"));
  }
  all += contentOf(path);
  expectEveryMessageOnceInOrder(splitLines(all, "", kFilePrefix, ""));
}

TEST_F(LogConcurrency, SettersMayRunWhileOthersPrint) {
  std::atomic<bool> printing{true};
  std::atomic<int> subscribed{0};
  log.mode({mode_t::FILE, mode_t::SUBSCRIBER});
  std::thread changer([&] {
    // Through a const pointer, as the progress screen does.
    const Log* shared = &log;
    for (int round = 0; printing.load(); ++round) {
      shared->name(round % 2 == 0 ? "VORLAN" : "OTHER");
      shared->format(round % 2 == 0 ? "%m/%d/%Y %H:%M:%S" : "%Y");
      shared->separator(round % 2 == 0 ? Log::separator_t::ALWAYS : Log::separator_t::LARGE);
      // Values run from 0 to 1999, so the separator size keeps changing while messages print.
      shared->sepSize(static_cast<size_t>(round % 2000));
      shared->maxSize(1e9f);
      shared->level(Log::level_t::ALL);
      shared->subscribe([&](flag_t, const std::string&) { subscribed.fetch_add(1); });
      EXPECT_EQ(shared->mode(), (std::set<mode_t>{mode_t::FILE, mode_t::SUBSCRIBER}));
      EXPECT_FALSE(shared->format().empty());
    }
  });
  onThreads([&](int t) {
    for (int i = 0; i < kMessages; ++i) log.print("%s", flag_t::WARNING, messageText(t, i).c_str());
  });
  printing.store(false);
  changer.join();

  // Names and dates changed on the way, so only the texts are compared.
  std::vector<std::string> texts;
  const std::string file = contentOf(path);
  // Name and date format change during the run, so each text is found after the first " : "
  // instead of by a fixed prefix.
  for (size_t at = 0; at < file.size();) {
    const size_t textStart = file.find(" : ", at);
    const size_t textEnd = file.find("\n\n", textStart);
    ASSERT_NE(textEnd, std::string::npos);
    texts.push_back(file.substr(textStart + 3, textEnd - textStart - 3));
    at = textEnd + 2;
  }
  expectEveryMessageOnceInOrder(texts);
  // The subscriber is replaced again and again, so the count can only be checked against the
  // number of messages printed.
  EXPECT_LE(subscribed.load(), kThreads * kMessages);
}

}  // namespace
}  // namespace brivok
