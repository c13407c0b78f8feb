// One run of a method without the program around it: the refusals checked before a runner
// starts, and the handlers that turn the engine's events into status lines or the progress screen.
#include "app/methods.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/callbacks.hpp"
#include "run_services.hpp"

namespace brivok {
namespace {

using testing::Bench;

// Each case expects execute to return 1, with the case's message last among the errors and nothing
// shown. The node id is only the fourth argument of Run: --nid on the command line does not stand
// in for it. Cases with an id reach the later checks in their order.
TEST(Run, RefusalsComeBeforeAnyWork) {
  struct Case {
    const char* method;
    std::vector<std::string> arguments;
    const char* message;
    std::optional<uint64_t> nid = std::nullopt;  // as the start-up read it
  };
  const std::vector<Case> cases = {
      {"INTRACT", {"--src=."}, "Container name is required to set"},
      {"INTRACT", {"--name"}, "Container name is required to set"},  // a bare flag is no name
      {"EXTRACT", {}, "Container name is required to set"},
      {"SEARCH", {"--src=."}, "Container name is required to set"},
      {"SEARCH", {"--name=x"}, "Container name is required to set"},
      {"FOLDER", {"--src=."}, "Node ID not specified"},
      {"FOLDER", {"--nid=0", "--src=."}, "Node ID not specified"},
      {"FOLDER", {"--nid=3"}, "Node ID not specified"},  // nid is read by the start-up, not here
      {"MKLINK", {"--vorlan=a.avn"}, "Node ID not specified"},
      {"DELETE", {"--vorlan=a.avn"}, "Node ID not specified"},
      {"MOVE", {"--vorlan=a.avn", "--nid=2"}, "Container name and dest Node ID is required to set"},
      {"MOVE", {"--vorlan=a.avn", "--dest=2"}, "Container name and dest Node ID is required to set"},
      {"MOVE",
       {"--vorlan=a.avn", "--dest=x", "--nid=2"},
       "Container name and dest Node ID is required to set"},
      {"RENAME", {"--vorlan=a.avn", "--name=b"}, "Container name and dest Node ID is required to set"},
      {"AUTHOR", {"--src=."}, "Container name is required to set"},
      {"ENCRYPT", {}, "Container name is required to set"},
      {"APPEND", {"--src=."}, "Container name is required to set"},
      {"DIAGNOSTIC", {"--src=."}, "Container name is required to set"},
      {"DELETE", {"--nid=2"}, "Node ID not specified"},  // the start-up's nid is what counts
      {"INFO", {}, "Container name is required to set"},
      {"DETAILED", {"--nid=2"}, "Container name is required to set"},
      {"COUNT", {}, "Container name is required to set"},
      {"SIZE", {}, "Container name is required to set"},
      {"PARTS", {"--name=x"}, "Container name is required to set"},
      // With a node id, the checks after it, in their order.
      {"MKLINK", {"--name=l"}, "Container name is required to set", 2},
      {"MKLINK", {"--vorlan=a.avn"}, "Symlink name is required to set", 2},
      {"MKLINK",
       {"--vorlan=a.avn", "--name"},
       "Symlink name is required to set",
       2},  // a bare flag is no name
      {"DELETE", {}, "Container name is required to set", 2},
      {"FOLDER", {}, "Container name is required to set", 2},
      {"RENAME", {"--vorlan=a.avn"}, "Container name and dest Node ID is required to set", 2},
  };
  for (const Case& test : cases) {
    // The trace names the method and whether a node id was passed, since several methods appear
    // twice.
    SCOPED_TRACE(std::string(test.method) + (test.nid ? " with a node id" : ""));
    Bench bench(test.arguments);
    // findMethod looks the method up by its upper-case name, and the ASSERT ends the case if none
    // matches.
    const Method* method = findMethod(bench.store.kept.fmk, test.method);
    ASSERT_NE(method, nullptr);
    brivok::Run run(bench.services(), *method, "%Y", test.nid);
    EXPECT_EQ(run.execute(), 1);
    const std::vector<std::string> errors = bench.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), test.message);
    // A refusal puts nothing in the shown output; only the error list receives its message.
    EXPECT_TRUE(bench.shown.empty());
  }
}

// Each run gets the name, dest and, for FOLDER, the node id that its earlier checks want, so the
// only failure left is the missing file.
TEST(Run, MethodsThatReadAContainerFailWhenItIsMissing) {
  // A missing container would open as a new, empty one: no report may present it as empty.
  const std::string missing = ::testing::TempDir() + "vorlan-nowhere/none.avn";
  const std::string expected = "Container file \"" + missing + "\" is not found";
  const std::vector<std::pair<const char*, std::optional<uint64_t>>> methods = {
      {"INFO", std::nullopt},  {"DETAILED", std::nullopt},  {"COUNT", std::nullopt},
      {"SIZE", std::nullopt},  {"PARTS", std::nullopt},     {"SEARCH", std::nullopt},
      {"FOLDER", 1},           {"EXTRACT", std::nullopt},   {"DIAGNOSTIC", std::nullopt},
      {"ENCRYPT", std::nullopt}};
  for (const auto& [name, nid] : methods) {
    SCOPED_TRACE(name);
    Bench bench({"--vorlan=" + missing, "--name=x", "--dest=" + ::testing::TempDir()});
    const Method* method = findMethod(bench.store.kept.fmk, name);
    ASSERT_NE(method, nullptr);
    brivok::Run run(bench.services(), *method, "%Y", nid);
    EXPECT_EQ(run.execute(), 1);
    const std::vector<std::string> errors = bench.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), expected);
    EXPECT_TRUE(bench.shown.empty());
  }
}

// A node path prints a line headed by the last percent and time known: [0%] before any progress,
// [40%, 1 min] after. An empty path prints nothing, so three node events give two lines, and a
// progress event adds no line of its own.
TEST(Run, StatusLinesCarryTheLastPercentAndTime) {
  Bench bench({"--status"});
  brivok::Run run(bench.services(), *findMethod(bench.store.kept.fmk, "EXTRACT"), "%Y", std::nullopt);
  // After watch, the events sent through the engine's callbacks below reach the run's handlers.
  run.watch();
  Callback& events = bench.engine.handlers();
  events.call<handler::nodes_t>(handler::nodes, std::string("/first"));
  events.call<handler::nodes_t>(handler::nodes, std::string());
  events.call<handler::progress_t>(handler::progress, uint8_t{40}, std::string("1 min"));
  events.call<handler::nodes_t>(handler::nodes, std::string("/second"));
  EXPECT_EQ(bench.shown, (std::vector<std::string>{"\033[32m\033[1m[0%]\033[0m /first\r\n",
                                                   "\033[32m\033[1m[40%, 1 min]\033[0m /second\r\n"}));
  // Without --progress the screen stays untouched.
  EXPECT_TRUE(bench.screen.empty());
}

// With both flags, nothing goes to the status lines. The screen names the method and adds a done
// line once progress reaches 100.
TEST(Run, TheProgressScreenTakesPrecedenceOverStatusLines) {
  Bench bench({"--status", "--progress"});
  brivok::Run run(bench.services(), *findMethod(bench.store.kept.fmk, "DIAGNOSTIC"), "%Y", std::nullopt);
  run.watch();
  Callback& events = bench.engine.handlers();
  events.call<handler::progress_t>(handler::progress, uint8_t{50}, std::string("2 s"));
  events.call<handler::nodes_t>(handler::nodes, std::string("/node"));
  events.call<handler::progress_t>(handler::progress, uint8_t{100}, std::string());
  EXPECT_TRUE(bench.shown.empty());
  EXPECT_NE(bench.screen.find("Diagnostic"), std::string::npos);
  EXPECT_NE(bench.screen.find("Diagnostic, is done"), std::string::npos);
}

// After watch, INFO has registered neither the nodes nor the progress handler.
TEST(Run, MethodsWithoutHandlersRegisterNone) {
  Bench bench({"--status"});
  brivok::Run run(bench.services(), *findMethod(bench.store.kept.fmk, "INFO"), "%Y", std::nullopt);
  run.watch();
  EXPECT_FALSE(bench.engine.handlers().is(handler::nodes));
  EXPECT_FALSE(bench.engine.handlers().is(handler::progress));
}

}  // namespace
}  // namespace brivok
