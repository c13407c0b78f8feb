// Console, file and subscriber bytes of the log, for every kind and every set of outputs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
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
using testing::Report;
using testing::ScratchDir;
using flag_t = Log::flag_t;
using mode_t = Log::mode_t;

// Console output of a non-plain message is wrapped in these two lines when the separator policy
// calls for a frame; the expected console strings below build on them, and the file and subscriber
// outputs never carry them.
const std::string kStart = "*************** START ***************\n\n";
const std::string kEnd = "---------------- END ----------------\n\n";

class LogOutput : public ::testing::Test {
 protected:
  // The initializer reads scratch, which works only because scratch is declared before logPath, so
  // it is built first.
  LogOutput() : logPath(scratch.path("app.log")) {
    // UTC is set before the Log exists, so the timestamps in the expected bytes do not depend on
    // the host's zone.
    testing::useUtc();
    log = std::make_unique<Log>(&fmk, logPath);
    log->setClock(testing::fixedClock());
    // Every report the subscriber gets is recorded in order; tests that call subscribe again
    // replace this recorder, as the trace in SubscriberMayLogAndResubscribeFromInsideItsCall
    // shows.
    log->subscribe([this](flag_t flag, const std::string& text) { received.push_back({flag, text}); });
  }

  // Console bytes written while body runs.
  template <typename Body>
  std::string console(Body&& body) {
    // Descriptor 1 is standard output; the tests capture descriptor 2 the same way for standard
    // error.
    Capture out(1);
    body();
    return out.take();
  }

  // Declared before log, so it is destroyed after the Log that holds a pointer to it.
  Framework fmk;
  ScratchDir scratch;
  std::string logPath;
  // Declared last, so the Log is destroyed before the scratch folder and the framework it uses.
  std::unique_ptr<Log> log;
  std::vector<Report> received;
};

// The bytes of one message in each output, with the frame on the console.
struct KindCase {
  flag_t flag;
  // Expected console bytes: the coloured header, the message with its own escape codes kept, a
  // blank line, and the frame.
  std::string console;
  // Expected file bytes: the same header without colour. The message's own escape codes are
  // removed, so "\x1b[1mhello\x1b[0m" is written as "hello".
  std::string file;
};

// Built once on first call and returned by reference, so each test that loops over it shares one
// list.
const std::vector<KindCase>& kindCases() {
  static const std::vector<KindCase> cases = {
      {flag_t::PLAIN, "\x1b[1mhello\x1b[0m\n\n", "hello\n\n"},
      {flag_t::INFO,
       kStart + "\x1b[32m\x1b[1mInfo\x1b[0m \x1b[32m12/01/2026 10:20:30 VORLAN :\x1b[0m "
                "\x1b[1mhello\x1b[0m\n\n" + kEnd,
       "Info 12/01/2026 10:20:30 VORLAN : hello\n\n"},
      {flag_t::WARNING,
       kStart + "\x1b[33m\x1b[1mWarning\x1b[0m \x1b[33m12/01/2026 10:20:30 VORLAN :\x1b[0m "
                "\x1b[1mhello\x1b[0m\n\n" + kEnd,
       "Warning 12/01/2026 10:20:30 VORLAN : hello\n\n"},
      {flag_t::ERROR,
       kStart + "\x1b[31m\x1b[1mError\x1b[0m \x1b[31m12/01/2026 10:20:30 VORLAN :\x1b[0m "
                "\x1b[1mhello\x1b[0m\n\n" + kEnd,
       "Error 12/01/2026 10:20:30 VORLAN : hello\n\n"},
  };
  return cases;
}

TEST_F(LogOutput, EachKindReachesEachSetOfOutputsWithItsOwnBytes) {
  // All eight subsets of the three outputs, the empty one included, so each kind is checked
  // against every combination.
  const std::vector<std::set<mode_t>> outputSets = {
      {},
      {mode_t::FILE},
      {mode_t::CONSOLE},
      {mode_t::SUBSCRIBER},
      {mode_t::FILE, mode_t::CONSOLE},
      {mode_t::FILE, mode_t::SUBSCRIBER},
      {mode_t::CONSOLE, mode_t::SUBSCRIBER},
      {mode_t::FILE, mode_t::CONSOLE, mode_t::SUBSCRIBER},
  };
  for (const KindCase& c : kindCases()) {
    for (const auto& outputs : outputSets) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.flag)) + ", outputs " +
                   std::to_string(outputs.size()));
      // Each iteration starts with no file, so the content check sees only this message's bytes.
      std::filesystem::remove(logPath);
      received.clear();
      log->mode(outputs);
      // The escaped text goes in as an argument to "%s", not as the format, so what reaches each
      // output is exactly the formatted argument.
      const std::string out = console([&] { log->print("%s", c.flag, "\x1b[1mhello\x1b[0m"); });

      const bool toFile = outputs.count(mode_t::FILE) != 0;
      const bool toConsole = outputs.count(mode_t::CONSOLE) != 0;
      const bool toSubscriber = outputs.count(mode_t::SUBSCRIBER) != 0;
      EXPECT_EQ(out, toConsole ? c.console : "");
      EXPECT_EQ(contentOf(logPath), toFile ? c.file : "");
      // The existence check separates a file that was never made from one made empty, which the
      // content check alone cannot tell apart.
      EXPECT_EQ(std::filesystem::exists(logPath), toFile);
      // The subscriber sees the text as it was formatted: no date, no name, colours kept.
      const std::vector<Report> expected =
          toSubscriber ? std::vector<Report>{{c.flag, "\x1b[1mhello\x1b[0m"}}
                       : std::vector<Report>{};
      EXPECT_EQ(received, expected);
    }
  }
}

// Three lines go to one file in print order: the INFO and ERROR lines get a header and the PLAIN
// line does not. The red escape codes in the third argument are removed, leaving "third red".
TEST_F(LogOutput, FileGetsLinesAppendedInOrderWithoutFrames) {
  log->mode({mode_t::FILE});
  log->print("first %d", flag_t::INFO, 1);
  log->print("%s", flag_t::PLAIN, "plain");
  log->print("third %s", flag_t::ERROR, "\x1b[31mred\x1b[0m");
  EXPECT_EQ(contentOf(logPath),
            "Info 12/01/2026 10:20:30 VORLAN : first 1\n\n"
            "plain\n\n"
            "Error 12/01/2026 10:20:30 VORLAN : third red\n\n");
}

// A "\n\n" suffix is normally added to the text; only the text "\n" gets none. Traced: "\n" gives
// "\n", "\n\n" gives four newlines, "a\n" gives "a\n\n\n".
TEST_F(LogOutput, TextOfExactlyOneLineEndGetsNoEmptyLineAfterIt) {
  struct Case {
    flag_t flag;
    std::string text;
    std::string console;
    std::string file;
  };
  const std::vector<Case> cases = {
      {flag_t::PLAIN, "\n", "\n", "\n"},
      {flag_t::INFO, "\n",
       kStart + "\x1b[32m\x1b[1mInfo\x1b[0m \x1b[32m12/01/2026 10:20:30 VORLAN :\x1b[0m \n" + kEnd,
       "Info 12/01/2026 10:20:30 VORLAN : \n"},
      // Only the exact text "\n" loses the empty line.
      {flag_t::PLAIN, "\n\n", "\n\n\n\n", "\n\n\n\n"},
      {flag_t::PLAIN, "a\n", "a\n\n\n", "a\n\n\n"},
  };
  // Both outputs are on, so each case checks console and file from a single print.
  log->mode({mode_t::FILE, mode_t::CONSOLE});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flag));
    std::filesystem::remove(logPath);
    EXPECT_EQ(console([&] { log->print("%s", c.flag, c.text.c_str()); }), c.console);
    EXPECT_EQ(contentOf(logPath), c.file);
  }
}

// With sepSize 1024, LARGE frames a text of 1024 or 1025 characters but not one of 1023, so the
// bound is inclusive. ALWAYS frames even one character, NONE never frames, and the out-of-range
// policy 9 frames nothing.
TEST_F(LogOutput, FrameFollowsTheSeparatorPolicy) {
  struct Case {
    Log::separator_t policy;
    flag_t flag;
    size_t length;
    bool framed;
  };
  const std::vector<Case> cases = {
      {Log::separator_t::ALWAYS, flag_t::WARNING, 1, true},
      {Log::separator_t::NONE, flag_t::WARNING, 5000, false},
      {Log::separator_t::LARGE, flag_t::WARNING, 1023, false},
      {Log::separator_t::LARGE, flag_t::WARNING, 1024, true},
      {Log::separator_t::LARGE, flag_t::INFO, 1025, true},
      {static_cast<Log::separator_t>(9), flag_t::ERROR, 5000, false},
  };
  log->mode({mode_t::CONSOLE});
  log->sepSize(1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    log->separator(c.policy);
    const std::string text(c.length, 'w');
    const std::string out = console([&] { log->print("%s", c.flag, text.c_str()); });
    // The frame is checked at both ends: rfind from position 0 tests that the output starts with
    // kStart.
    EXPECT_EQ(out.rfind(kStart, 0) == 0, c.framed);
    // The size guard keeps the subtraction from wrapping round and substr from throwing when the
    // output is shorter than kEnd.
    EXPECT_EQ(out.size() >= kEnd.size() && out.substr(out.size() - kEnd.size()) == kEnd, c.framed);
  }
  // A plain message is never framed, even when the policy is ALWAYS.
  log->separator(Log::separator_t::ALWAYS);
  EXPECT_EQ(console([&] { log->print("%s", flag_t::PLAIN, "bare"); }), "bare\n\n");
}

// Only ALL lets a PLAIN line through. The out-of-range level 8 passes nothing, the same as NONE.
TEST_F(LogOutput, LevelLetsOnlyItsKindsThrough) {
  using level_t = Log::level_t;
  struct Case {
    level_t level;
    std::vector<flag_t> passing;
  };
  const std::vector<Case> cases = {
      {level_t::NONE, {}},
      {level_t::INFO, {flag_t::INFO}},
      {level_t::WARNING, {flag_t::WARNING}},
      {level_t::ERROR, {flag_t::ERROR}},
      {level_t::INFO_WARNING, {flag_t::INFO, flag_t::WARNING}},
      {level_t::INFO_ERROR, {flag_t::INFO, flag_t::ERROR}},
      {level_t::WARNING_ERROR, {flag_t::WARNING, flag_t::ERROR}},
      {level_t::ALL, {flag_t::PLAIN, flag_t::INFO, flag_t::WARNING, flag_t::ERROR}},
      {static_cast<level_t>(8), {}},
  };
  log->mode({mode_t::SUBSCRIBER});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    received.clear();
    log->level(c.level);
    for (flag_t flag : {flag_t::PLAIN, flag_t::INFO, flag_t::WARNING, flag_t::ERROR}) {
      // All four kinds are printed in a fixed order, so the flags recorded in received can be
      // compared as an ordered list.
      log->print("m", flag);
    }
    std::vector<flag_t> got;
    for (const Report& r : received) got.push_back(r.flag);
    EXPECT_EQ(got, c.passing);
  }
}

// A check keeps back warnings and errors, asked as each is printed, while it answers true; plain
// and info lines, the signal path's lines and every line once the check is taken away pass.
TEST_F(LogOutput, AWithholdingCheckKeepsBackWarningsAndErrorsWhileItAnswersTrue) {
  log->mode({mode_t::SUBSCRIBER});
  bool changed = false;
  int asked = 0;
  // The counter shows when the check is consulted. It must not depend on how many lines pass.
  log->withhold([&] {
    ++asked;
    return changed;
  });
  const auto printEach = [&](const std::string& text) {
    for (flag_t flag : {flag_t::PLAIN, flag_t::INFO, flag_t::WARNING, flag_t::ERROR}) log->print("%s", flag, text.c_str());
  };
  printEach("before");
  // Two asks for four lines: the check is consulted only for the WARNING and the ERROR line.
  EXPECT_EQ(asked, 2);
  changed = true;
  printEach("after");
  log->withhold({});
  log->print("%s", flag_t::ERROR, "said");
  changed = true;
  log->withhold([&] { return changed; });
  // The expected list shows that this ERROR passes although the check answers true. The WARNING
  // after it also passes, with the check still set.
  log->farewell("%s", flag_t::ERROR, "ending");
  log->print("%s", flag_t::WARNING, "after the end");
  EXPECT_EQ(received, (std::vector<Report>{{flag_t::PLAIN, "before"},
                                           {flag_t::INFO, "before"},
                                           {flag_t::WARNING, "before"},
                                           {flag_t::ERROR, "before"},
                                           {flag_t::PLAIN, "after"},
                                           {flag_t::INFO, "after"},
                                           {flag_t::ERROR, "said"},
                                           {flag_t::ERROR, "ending"},
                                           {flag_t::WARNING, "after the end"}}));
}

// NONE is set so the console bytes carry no frame. The new name and date pattern show in both
// console and file, and moving the file leaves logPath never created.
TEST_F(LogOutput, SettersChangeNameDatePatternAndFile) {
  const std::string other = scratch.path("other.log");
  log->mode({mode_t::FILE, mode_t::CONSOLE});
  log->separator(Log::separator_t::NONE);
  log->name("APP");
  log->format("%Y-%m-%d");
  log->filename(other);
  EXPECT_EQ(log->format(), "%Y-%m-%d");
  EXPECT_EQ(log->mode(), (std::set<mode_t>{mode_t::FILE, mode_t::CONSOLE}));
  EXPECT_EQ(console([&] { log->print("%s", flag_t::INFO, "x"); }),
            "\x1b[32m\x1b[1mInfo\x1b[0m \x1b[32m2026-12-01 APP :\x1b[0m x\n\n");
  EXPECT_EQ(contentOf(other), "Info 2026-12-01 APP : x\n\n");
  EXPECT_FALSE(std::filesystem::exists(logPath));

  // An empty file name turns the file output off.
  log->filename("");
  log->print("%s", flag_t::INFO, "y");
  // The content is unchanged: "y" reached no file, though FILE is still in the mode.
  EXPECT_EQ(contentOf(other), "Info 2026-12-01 APP : x\n\n");
}

// Five routes to an empty message: an empty format, a format whose result is empty, an empty
// std::string, a wide format with an empty argument, and a null format pointer.
TEST_F(LogOutput, EmptyFormatOrEmptyResultDeliversNothing) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  log->print("", flag_t::INFO);
#pragma GCC diagnostic pop
  log->print("%s", flag_t::INFO, "");
  log->print(std::string(), flag_t::ERROR);
  log->print(std::wstring(L"%ls"), flag_t::ERROR, L"");
  // The cast picks the const char* overload, so a null format pointer is accepted and yields
  // nothing.
  log->print(static_cast<const char*>(nullptr), flag_t::INFO);
  EXPECT_TRUE(received.empty());
  EXPECT_FALSE(std::filesystem::exists(logPath));
}

TEST_F(LogOutput, TemplateFormsReplaceNumberedArguments) {
  log->mode({mode_t::SUBSCRIBER, mode_t::FILE});
  // "$N" takes the Nth element of the vector, counted from 1.
  log->print("$1 and $2", flag_t::INFO, std::vector<std::string>{"one", "two"});
  // The template form turns the backslash-t pair into a real tab, as the expected "\ttab" shows.
  log->print(std::string("\\t$1"), flag_t::WARNING, std::vector<std::string>{"tab"});
  // The wide template and argument reach the subscriber and the file as UTF-8 bytes.
  log->print(std::wstring(L"$1 \u00e9"), flag_t::ERROR, std::vector<std::wstring>{L"w"});
  log->print("$1", flag_t::INFO, std::vector<std::string>{});  // no arguments: nothing
  log->print("", flag_t::INFO, std::vector<std::string>{"x"});  // no format: nothing
  EXPECT_EQ(received, (std::vector<Report>{{flag_t::INFO, "one and two"},
                                             {flag_t::WARNING, "\ttab"},
                                             {flag_t::ERROR, "w \xc3\xa9"}}));
  EXPECT_EQ(contentOf(logPath),
            "Info 12/01/2026 10:20:30 VORLAN : one and two\n\n"
            "Warning 12/01/2026 10:20:30 VORLAN : \ttab\n\n"
            "Error 12/01/2026 10:20:30 VORLAN : w \xc3\xa9\n\n");
}

// 5000 characters, far past the sizes used elsewhere. Both narrow and wide formats must return the
// whole text, and the wide one arrives as narrow bytes.
TEST_F(LogOutput, LongMessagesAreFormattedWhole) {
  log->mode({mode_t::SUBSCRIBER});
  const std::string narrow(5000, 'n');
  const std::wstring wide(5000, L'w');
  log->print("<%s>", flag_t::INFO, narrow.c_str());
  log->print(std::wstring(L"<%ls>"), flag_t::INFO, wide.c_str());
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].text, "<" + narrow + ">");
  EXPECT_EQ(received[1].text, "<" + std::string(5000, 'w') + ">");
}

TEST_F(LogOutput, FormattingErrorDropsTheMessage) {
  log->mode({mode_t::SUBSCRIBER});
  // A lone surrogate has no multibyte form and bytes that are not UTF-8 no wide one: the
  // formatters report an error (a negative count) for both.
  const wchar_t surrogate[] = {static_cast<wchar_t>(0xD800), 0};
  // A wide argument under a narrow format.
  log->print("%ls", flag_t::ERROR, surrogate);
  // A narrow argument under a wide format.
  log->print(std::wstring(L"%s"), flag_t::ERROR, "\xff\xfe");
  EXPECT_TRUE(received.empty());
}

TEST_F(LogOutput, WideMessagePastTheLimitIsDropped) {
  log->mode({mode_t::SUBSCRIBER});
  // A formatted text of exactly Log::wideLimit characters is already dropped.
  const std::wstring huge(Log::wideLimit, L'w');
  log->print(std::wstring(L"%ls"), flag_t::INFO, huge.c_str());
  EXPECT_TRUE(received.empty());
}

TEST_F(LogOutput, ThrowingSubscriberDoesNotStopTheOtherOutputs) {
  log->mode({mode_t::SUBSCRIBER, mode_t::CONSOLE, mode_t::FILE});
  log->separator(Log::separator_t::NONE);
  // This replaces the recording subscriber, so received stays empty. The thrown message is written
  // to standard error as "ERROR! " followed by what(), and printing goes on to the other outputs.
  log->subscribe([](flag_t, const std::string&) { throw std::runtime_error("subscriber broke"); });
  Capture err(2);
  // Both captures are open during the print, so the error text and the console line are collected
  // apart.
  const std::string out = console([&] { log->print("%s", flag_t::INFO, "still here"); });
  EXPECT_EQ(err.take(), "ERROR! subscriber broke\n\n");
  EXPECT_EQ(out, "\x1b[32m\x1b[1mInfo\x1b[0m \x1b[32m12/01/2026 10:20:30 VORLAN :\x1b[0m still here\n\n");
  EXPECT_EQ(contentOf(logPath), "Info 12/01/2026 10:20:30 VORLAN : still here\n\n");
}

// Traced: "outer" brings calls to 1, the nested "inner" to 2, and the subscriber set inside adds
// 100 for "after", giving 102. The file shows "inner" before "outer", so a message's subscriber
// call ends before its file line is written.
TEST_F(LogOutput, SubscriberMayLogAndResubscribeFromInsideItsCall) {
  log->mode({mode_t::SUBSCRIBER, mode_t::FILE});
  int calls = 0;
  log->subscribe([&](flag_t, const std::string& text) {
    ++calls;
    if (text == "outer") {
      log->print("%s", flag_t::WARNING, "inner");  // same thread: the lock is recursive
      log->subscribe([&](flag_t, const std::string&) { calls += 100; });
    }
  });
  log->print("%s", flag_t::INFO, "outer");
  log->print("%s", flag_t::INFO, "after");
  EXPECT_EQ(calls, 102);
  EXPECT_EQ(contentOf(logPath),
            "Warning 12/01/2026 10:20:30 VORLAN : inner\n\n"
            "Info 12/01/2026 10:20:30 VORLAN : outer\n\n"
            "Info 12/01/2026 10:20:30 VORLAN : after\n\n");
}

// Neither the console nor standard error shows the failure, and no missing folder is made on the
// way.
TEST_F(LogOutput, FileThatCannotBeOpenedIsSkippedSilently) {
  log->filename(scratch.path("missing/dir/app.log"));
  log->mode({mode_t::FILE, mode_t::CONSOLE});
  log->separator(Log::separator_t::NONE);
  Capture err(2);
  const std::string out = console([&] { log->print("%s", flag_t::ERROR, "x"); });
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(out, "\x1b[31m\x1b[1mError\x1b[0m \x1b[31m12/01/2026 10:20:30 VORLAN :\x1b[0m x\n\n");
  EXPECT_FALSE(std::filesystem::exists(scratch.path("missing")));
}

// The log file is opened in its folder and kept open; a name that would send the lines to a file
// someone else chose is refused, with the file output off, and never followed.
TEST_F(LogOutput, NameThatIsNoPlainFileOfThisUserIsRefused) {
  testing::writeText(scratch.path("target"), "kept\n");
  testing::makeLink(scratch.path("target"), scratch.path("link.log"));
  testing::makeLink(scratch.path("nowhere"), scratch.path("dangling.log"));
  testing::makeLink("target", scratch.path("relative.log"));
  // A hard link gives target a second link, so twice.log and target are one file. The final check
  // of target's content therefore covers twice.log too.
  ASSERT_EQ(::link(scratch.path("target").c_str(), scratch.path("twice.log").c_str()), 0);
  struct Case {
    std::string path;
    std::string why;
  };
  // filename returns the reason for a refusal, or an empty string when the name is taken. A path
  // ending in a slash names a folder, not a file.
  const std::vector<Case> cases = {
      {scratch.path("link.log"), "it is a symbolic link"},
      {scratch.path("dangling.log"), "it is a symbolic link"},
      {scratch.path("relative.log"), "it is a symbolic link"},
      {scratch.path("twice.log"), "it has more than one hard link"},
      {scratch.path("missing/app.log"), "No such file or directory"},
      {scratch.path("target/app.log"), "Not a directory"},
      {scratch.path("") + "/", "it names no file"},
      {scratch.path("fresh.log"), ""},
  };
  log->mode({mode_t::FILE});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(log->filename(c.path), c.why);
    // After each refusal the file output is off, so this line reaches no file; only the accepted
    // fresh.log gets it.
    log->print("%s", flag_t::PLAIN, "line");
  }
  EXPECT_EQ(contentOf(scratch.path("target")), "kept\n");
  // The dangling link was never followed, so its target was never created.
  EXPECT_FALSE(std::filesystem::exists(scratch.path("nowhere")));
  EXPECT_EQ(contentOf(scratch.path("fresh.log")), "line\n\n");
}

// A log file removed while it is open is made again with the next line, with the mode it had.
TEST_F(LogOutput, RemovedLogFileIsMadeAgain) {
  testing::writeText(logPath, "old\n");
  // The mode is set by hand, so the check at the end shows the made-again file took this mode and
  // not a default one.
  ASSERT_EQ(::chmod(logPath.c_str(), 0600), 0);
  ASSERT_EQ(log->filename(logPath), "");
  log->mode({mode_t::FILE});
  log->print("%s", flag_t::PLAIN, "one");
  ASSERT_EQ(::unlink(logPath.c_str()), 0);
  log->print("%s", flag_t::PLAIN, "two");
  // "one" went to the file that was unlinked; the new file holds only "two".
  EXPECT_EQ(contentOf(logPath), "two\n\n");
  EXPECT_EQ(testing::modeOf(logPath) & 07777, 0600u);
}

// A log whose name comes to hold what it will not write to while the run goes on (another user's
// file put there, a link, a fifo) takes no more lines; the user asked for the log, so its loss is
// said once on standard error, with the reason, and the thing at the name is left as it was.
TEST_F(LogOutput, LogNameTakenByWhatItWillNotWriteIsSaidOnce) {
  struct Case {
    const char* name;
    std::string why;
    std::function<void(const std::string&)> plant;  // puts the thing at the given name
  };
  std::vector<Case> cases = {
      {"a link", "it is a symbolic link",
       [&](const std::string& at) { testing::makeLink(scratch.path("elsewhere"), at); }},
      {"a fifo", "it is a FIFO, not a regular file",
       [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
  };
  // Giving a file to another user needs root, so this case runs only as root.
  if (testing::isRoot()) {
    cases.push_back({"another user's file", "it belongs to another user", [](const std::string& at) {
                       testing::writeText(at, "theirs\n");
                       ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
                     }});
  }
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string path = scratch.path(std::string(test.name) + ".log");
    // A Log of its own per case, so each case starts with a log that has already opened and
    // written its file.
    Log own(&fmk, path);
    own.mode({mode_t::FILE});
    own.print("%s", flag_t::PLAIN, "kept");
    ASSERT_EQ(contentOf(path), "kept\n\n");
    const std::string planted = scratch.path("planted");
    test.plant(planted);
    // rename puts the planted thing at the log's name in one step, while the Log still has the old
    // file open.
    ASSERT_EQ(::rename(planted.c_str(), path.c_str()), 0);
    struct stat put {};
    // lstat records the thing itself rather than what a link points at, so the later comparison
    // shows it was neither written through nor replaced.
    ASSERT_EQ(::lstat(path.c_str(), &put), 0);

    Capture err(2);
    own.print("%s", flag_t::PLAIN, "lost");
    own.print("%s", flag_t::PLAIN, "lost too");
    // Two lines are lost but only one message appears, and it gives the path and the same reason
    // filename would return.
    EXPECT_EQ(err.take(), "ERROR! Log file " + path + " could not be written: " + test.why + "; its lines are lost\n\n");
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, put.st_ino);
    EXPECT_EQ(after.st_size, put.st_size);
  }
  // No case's link was followed, so nothing was made at its target.
  EXPECT_FALSE(std::filesystem::exists(scratch.path("elsewhere")));
}

TEST(LogPayload, DefaultCopyMoveAndEquality) {
  const Log::Payload empty;
  EXPECT_EQ(empty.flag, flag_t::PLAIN);
  EXPECT_EQ(empty.text, "");

  // Copy, move construction and move assignment are each checked, along with what is left in the
  // source.
  Log::Payload original(flag_t::WARNING, "text");
  Log::Payload copy = original;
  EXPECT_EQ(copy, original);
  Log::Payload moved = std::move(original);
  EXPECT_EQ(moved, copy);
  // The moved-from payload is expected to keep its flag and have empty text.
  EXPECT_EQ(original.flag, flag_t::WARNING);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(original.text, "");

  Log::Payload target(flag_t::ERROR, "old");
  target = std::move(moved);
  EXPECT_EQ(target, copy);
  EXPECT_EQ(moved.flag, flag_t::WARNING);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.text, "");
  // Equality compares both fields: each of these differs from target in only one of them.
  EXPECT_NE(target, Log::Payload(flag_t::ERROR, "text"));
  EXPECT_NE(target, Log::Payload(flag_t::WARNING, "other"));
}

}  // namespace
}  // namespace brivok
