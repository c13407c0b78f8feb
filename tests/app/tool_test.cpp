// The start-up of the tool: the methods it takes and what each needs, the road a command line
// takes, the program's name, the engine settings read from the options, and the log set-up.
#include "app/tool.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/methods.hpp"
#include "app/options.hpp"
#include "app_support.hpp"
#include "engine/vorlan.hpp"
#include "run_services.hpp"
#include "runtime/fs.hpp"

namespace brivok {
namespace {

using testing::Store;

// What the start-up's dispatch of a method did, over a store of the options.
struct Dispatched {
  int status;
  std::vector<std::string> errors;
  std::vector<std::string> shown;
  std::string screen;
};

Dispatched dispatched(const std::string& method, const std::vector<std::string>& arguments,
                      std::optional<uint64_t> nid = std::nullopt) {
  testing::Bench bench(arguments);
  tool::Settings settings;
  settings.method = method;
  settings.nid = nid;
  const int status = tool::dispatch(bench.services(), settings, tool::defaultPattern);
  return {status, bench.errors(), bench.shown, bench.screen};
}

constexpr const char* needsContainer = "Container name is required to set";
constexpr const char* needsNode = "Node ID not specified";
constexpr const char* needsDestination = "Container name and dest Node ID is required to set";
constexpr const char* needsLinkName = "Symlink name is required to set";

TEST(Dispatch, EveryMethodByItsNameInAnyCaseAndNothingElse) {
  // Each named with nothing else given: taken, and refused for the first thing it needs.
  struct Case {
    const char* method;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"INTRACT", needsContainer}, {"EXTRACT", needsContainer}, {"MOVE", needsDestination},
      {"SEARCH", needsContainer},  {"APPEND", needsContainer},  {"DELETE", needsNode},
      {"RENAME", needsDestination}, {"FOLDER", needsNode},      {"INFO", needsContainer},
      {"DETAILED", needsContainer}, {"COUNT", needsContainer},  {"SIZE", needsContainer},
      {"PARTS", needsContainer},   {"AUTHOR", needsContainer},  {"MKLINK", needsNode},
      {"ENCRYPT", needsContainer}, {"DIAGNOSTIC", needsContainer},
  };
  for (const Case& test : cases) {
    std::string lower = test.method;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string mixed = test.method[0] + lower.substr(1);
    for (const std::string& name : {std::string(test.method), lower, mixed}) {
      const Dispatched run = dispatched(name, {});
      EXPECT_EQ(run.status, 1) << name;
      EXPECT_EQ(run.errors, std::vector<std::string>{test.refusal}) << name;
    }
  }
  for (const std::string name : {"", "xyz", "5", "INTRACT ", "INFOS"}) {
    const Dispatched run = dispatched(name, {});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.errors, std::vector<std::string>{"Method \"" + name + "\" is not known"}) << name;
  }
}

// The node a container holds under that name, or 0.
uint64_t nidIn(const std::string& container, const std::string& name) {
  testing::KeptLog kept;
  Vorlan engine(&kept.fmk, &kept.log);
  if (!engine.vorlan(container)) return 0;
  for (const Vorlan::hit_t& hit : engine.search(name, 0, false, true)) {
    if (hit.second != nullptr && hit.second->num == 0) return hit.second->nid;
  }
  return 0;
}

// Each method given what it needs does its work, and refuses a run missing any of it: a source
// directory stands in for a container only for the methods that read a tree. The methods that
// report progress show it on the progress screen under their title, and their result at the end;
// the others show no screen.
TEST(Dispatch, WhatEachMethodNeedsAndTheProgressItShows) {
  testing::ScratchCwd here;
  testing::makeDirectory(here.path("src"));
  testing::makeDirectory(here.path("src/sub"));
  testing::writeText(here.path("src/a.txt"), "first\n");
  testing::writeText(here.path("src/sub/b.txt"), "second\n");
  testing::makeDirectory(here.path("more"));
  testing::writeText(here.path("more/c.txt"), "third\n");

  struct Case {
    const char* method;
    std::vector<std::string> arguments;
    std::optional<uint64_t> nid;
    const char* refusal;                         // null: the run does its work
    std::pair<const char*, const char*> screen;  // title and result on the progress screen, if shown
  };
  const std::pair<const char*, const char*> noScreen{nullptr, nullptr};
  const auto check = [&](const std::vector<Case>& cases) {
    for (const Case& test : cases) {
      std::vector<std::string> arguments = test.arguments;
      arguments.push_back("--progress");
      SCOPED_TRACE(std::string(test.method) + " " + ::testing::PrintToString(arguments) +
                   (test.nid ? " nid " + std::to_string(*test.nid) : ""));
      const Dispatched run = dispatched(test.method, arguments, test.nid);
      if (test.refusal != nullptr) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, std::vector<std::string>{test.refusal});
        EXPECT_EQ(run.screen, "");
        continue;
      }
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.errors, std::vector<std::string>{});
      EXPECT_FALSE(run.shown.empty());
      if (test.screen.first == nullptr) {
        EXPECT_EQ(run.screen, "");
      } else {
        EXPECT_NE(run.screen.find(test.screen.first), std::string::npos) << run.screen;
        EXPECT_NE(run.screen.find(test.screen.second), std::string::npos) << run.screen;
      }
    }
  };

  check({
      {"INTRACT", {"--src=src"}, {}, needsContainer, noScreen},
      {"SEARCH", {"--src=src"}, {}, needsContainer, noScreen},
      {"SEARCH", {"--src=src", "--name=a"}, {}, nullptr, noScreen},
      {"FOLDER", {"--src=src"}, {}, needsNode, noScreen},
      {"FOLDER", {"--src=src"}, 1, nullptr, noScreen},
      {"INFO", {"--src=src"}, {}, nullptr, noScreen},
      {"DETAILED", {"--src=src"}, {}, nullptr, noScreen},
      {"COUNT", {"--src=src"}, {}, nullptr, noScreen},
      {"SIZE", {"--src=src"}, {}, nullptr, noScreen},
      {"PARTS", {"--src=src"}, {}, nullptr, noScreen},
      {"EXTRACT", {"--src=src"}, {}, needsContainer, noScreen},
      {"APPEND", {"--src=src"}, {}, needsContainer, noScreen},
      {"AUTHOR", {"--src=src"}, {}, needsContainer, noScreen},
      {"ENCRYPT", {"--src=src"}, {}, needsContainer, noScreen},
      {"DIAGNOSTIC", {"--src=src"}, {}, needsContainer, noScreen},
      {"DELETE", {"--src=src"}, 1, needsContainer, noScreen},
      {"MKLINK", {"--src=src", "--name=l"}, 1, needsContainer, noScreen},
      {"MOVE", {"--src=src", "--dest=1"}, 1, needsDestination, noScreen},
      {"RENAME", {"--src=src", "--name=x"}, 1, needsDestination, noScreen},
      {"INTRACT", {"--name=box", "--src=src", "--dest=out"}, {}, nullptr,
       {"Create container", "Container created successfully"}},
  });
  const std::string box = "--vorlan=out/box.avn";
  const uint64_t a = nidIn("out/box.avn", "a.txt");
  const uint64_t sub = nidIn("out/box.avn", "sub");
  const uint64_t b = nidIn("out/box.avn", "b.txt");
  ASSERT_TRUE(a != 0 && sub != 0 && b != 0);
  check({
      {"ENCRYPT", {box}, {}, nullptr, noScreen},
      {"AUTHOR", {box}, {}, nullptr, noScreen},
      {"DIAGNOSTIC", {box}, {}, nullptr, {"Diagnostic", "Diagnostic, is done"}},
      {"EXTRACT", {box, "--dest=copy"}, {}, nullptr, {"Extract", "Extract, is done"}},
      {"DELETE", {box}, {}, needsNode, noScreen},
      {"MKLINK", {box}, a, needsLinkName, noScreen},
      {"MOVE", {box, "--dest=1"}, {}, needsDestination, noScreen},
      {"RENAME", {box}, a, needsDestination, noScreen},
#if VORLAN_EDITING
      {"MKLINK", {box, "--name=l"}, a, nullptr, noScreen},
      {"RENAME", {box, "--name=d.txt"}, a, nullptr, noScreen},
      {"MOVE", {box, "--dest=" + std::to_string(sub)}, a, nullptr, noScreen},
      {"APPEND", {box, "--src=more"}, {}, nullptr, {"Append", "Append, is done"}},
      {"DELETE", {box}, b, nullptr, {"Delete", "Delete, is done"}},
#endif
  });
#if VORLAN_EDITING
  // What the edits left.
  EXPECT_EQ(dispatched("EXTRACT", {box, "--dest=last"}).status, 0);
  EXPECT_EQ(testing::contentOf(here.path("last/sub/d.txt")), "first\n");
  EXPECT_EQ(testing::linkText(here.path("last/l")), "sub/d.txt");
  EXPECT_EQ(testing::contentOf(here.path("last/more/c.txt")), "third\n");
  EXPECT_FALSE(testing::present(here.path("last/sub/b.txt")));
#endif
}

TEST(Road, UsageBannerOrRun) {
  struct Case {
    std::vector<std::string> arguments;
    tool::road_t road;
  };
  const std::vector<Case> cases = {
      {{}, tool::road_t::USAGE},
      {{"-H"}, tool::road_t::USAGE},
      {{"--info=false"}, tool::road_t::USAGE},  // presence alone
      {{"-info", "-version"}, tool::road_t::USAGE},
      {{"-V"}, tool::road_t::BANNER},
      {{"--version"}, tool::road_t::BANNER},
      {{"--help"}, tool::road_t::USAGE},
      {{"-h"}, tool::road_t::USAGE},
      {{"-h", "-V"}, tool::road_t::USAGE},
      {{"--method=INFO"}, tool::road_t::RUN},
      {{"--name=x"}, tool::road_t::RUN},
  };
  for (const Case& test : cases) {
    Store store;
    store.init(test.arguments);
    EXPECT_EQ(tool::road(store.env), test.road) << (test.arguments.empty() ? "" : test.arguments.front());
  }

  // The environment alone never makes a run, and never shows the banner.
  const testing::Variable method("VORLAN_METHOD", "INFO");
  const testing::Variable version("VORLAN_V", "1");
  Store store;
  store.init({});
  EXPECT_EQ(tool::road(store.env), tool::road_t::USAGE);
}

TEST(ProgramName, LastComponentOfArgvZero) {
  testing::KeptLog kept;
  FS fs(&kept.fmk, &kept.log);
  struct Case {
    const char* argv0;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"vorlan", "vorlan"},        {"/usr/local/bin/vorlan", "vorlan"},
      {"./build/vorlan.bin", "vorlan.bin"}, {"/opt/.hidden", ".hidden"},
      {"", ""},                    {nullptr, ""},
  };
  for (const Case& test : cases) EXPECT_EQ(tool::programName(test.argv0, fs), test.name);
}

// The engine as configure() leaves it for a command line.
struct Configured {
  explicit Configured(const std::vector<std::string>& arguments) {
    engine.hardware(8);
    store.init(arguments);
    settings = tool::configure(engine, options, store.kept.fmk);
  }
  Store store;
  Vorlan engine{&store.kept.fmk, &store.kept.log};
  Options options{&store.env, &store.kept.fmk, &store.kept.log};
  tool::Settings settings;
};

TEST(Configure, EngineSettingsFromTheOptions) {
  {
    Configured run({"--method=info", "--workers=65536", "--frameSize=10mb", "--optimize=false", "--compress=snappy",
                    "--maxBox=100000000", "--nid=7"});
    EXPECT_EQ(run.settings.method, "info");
    EXPECT_EQ(run.settings.nid, 7U);
    EXPECT_EQ(run.engine.threads(), 4U);  // 65536 wraps to 0: half the hardware
    EXPECT_EQ(run.engine.frameSize(), 10ULL << 20);
    EXPECT_FALSE(run.engine.optimize());
    EXPECT_EQ(run.engine.methodCompress(), Hash::method_t::SNAPPY);
    EXPECT_EQ(run.engine.scale().maxBox, 100000000U);
  }
  {
    // Values the intake refuses (Options::problems) never get here; what reaches configure is
    // read as it is.
    Configured run({"--method=info", "--workers=70000", "--optimize=maybe", "--compress=zip", "--maxCache=4096"});
    EXPECT_EQ(run.engine.threads(), 4464U);
    EXPECT_TRUE(run.engine.optimize());  // no flag word: warned about and left as it was
    EXPECT_EQ(run.engine.methodCompress(), Hash::method_t::NONE);  // the engine's own default
    // scale is called on every run: the limit given reaches the engine with zeros for the rest.
    EXPECT_EQ(run.engine.scale().maxCache, 4096U);
    EXPECT_EQ(run.engine.scale().maxBox, 0U);
    EXPECT_FALSE(run.settings.nid.has_value());
    const auto messages = testing::lines(run.store.kept.take());
    const auto warned = [&](const std::string& part) {
      for (const std::string& line : messages) {
        if (line.find(part) != std::string::npos) return true;
      }
      return false;
    };
    EXPECT_TRUE(warned("\"optimize\"")) << ::testing::PrintToString(messages);
    EXPECT_TRUE(warned("\"zip\"")) << ::testing::PrintToString(messages);
  }
  {
    // A node id of the wrong kind is said, and reads as none.
    Configured run({"--method=info", "--nid=12x"});
    EXPECT_FALSE(run.settings.nid.has_value());
    EXPECT_FALSE(run.store.kept.take().empty());
  }
}

TEST(Configure, NoeditBeforeTheMethodAndNothingElseWithoutOne) {
  Configured run({"--noedit", "--workers=3", "--compress=lz4"});
  EXPECT_FALSE(run.settings.method.has_value());
  EXPECT_FALSE(run.engine.editable());
  EXPECT_EQ(run.engine.threads(), 0U);
  EXPECT_EQ(run.engine.methodCompress(), Hash::method_t::NONE);
}

TEST(LogSetUp, MakesTheDirectoryOfTheLogFile) {
  testing::ScratchCwd here;
  Store store;
  store.init({"--log=logs/run.log", "--method=info"});
  const Options options(&store.env, &store.kept.fmk, &store.kept.log);
  FS fs(&store.kept.fmk, &store.kept.log);
  const Log log(&store.kept.fmk, "");
  EXPECT_TRUE(tool::setUpLog(log, options));
  EXPECT_TRUE(fs.isDir(here.path("logs")));
  log.print("%s", Log::flag_t::INFO, "written");
  EXPECT_NE(testing::contentOf(here.path("logs/run.log")).find("written"), std::string::npos);
  EXPECT_EQ(log.mode(), (std::set<Log::mode_t>{Log::mode_t::FILE, Log::mode_t::CONSOLE}));

  Store screen;
  screen.init({"--progress"});
  EXPECT_TRUE(tool::setUpLog(log, Options(&screen.env, &screen.kept.fmk, &screen.kept.log)));
  EXPECT_EQ(log.mode(), (std::set<Log::mode_t>{Log::mode_t::FILE, Log::mode_t::SUBSCRIBER}));
}

}  // namespace
}  // namespace brivok
