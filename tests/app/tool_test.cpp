// The start-up of the tool: the method table, the road a command line takes, the program's name,
// the engine settings read from the options, and the log set-up.
#include "app/tool.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/methods.hpp"
#include "app/options.hpp"
#include "app_support.hpp"
#include "engine/vorlan.hpp"
#include "runtime/fs.hpp"

namespace brivok {
namespace {

using testing::Store;

TEST(MethodTable, EveryMethodInAnyCaseAndNothingElse) {
  Framework fmk;
  const std::vector<std::string> names = {"INTRACT", "EXTRACT", "MOVE",  "SEARCH", "APPEND",  "DELETE",
                                          "RENAME",  "FOLDER",  "INFO",  "DETAILED", "COUNT", "SIZE",
                                          "PARTS",   "AUTHOR",  "MKLINK", "ENCRYPT", "DIAGNOSTIC"};
  ASSERT_EQ(methods().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(methods()[i].name, names[i]);
    std::string lower = names[i];
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(findMethod(fmk, lower), &methods()[i]) << lower;
    EXPECT_EQ(findMethod(fmk, names[i]), &methods()[i]);
  }
  EXPECT_EQ(findMethod(fmk, "Diagnostic"), findMethod(fmk, "DIAGNOSTIC"));
  for (const char* other : {"", "xyz", "5", "INTRACT ", "INFOS"}) EXPECT_EQ(findMethod(fmk, other), nullptr) << other;
}

TEST(MethodTable, HandlersAndNeeds) {
  Framework fmk;
  std::set<std::string> handled;
  for (const Method& method : methods()) {
    if (method.handlers) {
      handled.insert(method.name);
      EXPECT_NE(method.title, nullptr) << method.name;
      EXPECT_NE(method.result, nullptr) << method.name;
    }
  }
  EXPECT_EQ(handled, (std::set<std::string>{"INTRACT", "EXTRACT", "DIAGNOSTIC", "APPEND", "DELETE"}));

  struct Case {
    const char* method;
    std::array<need_t, 3> needs;
  };
  const std::vector<Case> cases = {
      {"INTRACT", {need_t::NAME}},
      {"SEARCH", {need_t::SOURCE, need_t::NAME}},
      {"FOLDER", {need_t::NID, need_t::SOURCE}},
      {"MKLINK", {need_t::NID, need_t::CONTAINER, need_t::LINK_NAME}},
      {"DELETE", {need_t::NID, need_t::CONTAINER}},
      {"MOVE", {need_t::MOVE}},
      {"RENAME", {need_t::RENAME}},
      {"ENCRYPT", {need_t::CONTAINER}},
      {"COUNT", {need_t::SOURCE}},
  };
  for (const Case& test : cases) EXPECT_EQ(findMethod(fmk, test.method)->needs, test.needs) << test.method;

  EXPECT_STREQ(refusal(need_t::NID), "Node ID not specified");
  EXPECT_STREQ(refusal(need_t::LINK_NAME), "Symlink name is required to set");
  EXPECT_STREQ(refusal(need_t::MOVE), "Container name and dest Node ID is required to set");
  EXPECT_STREQ(refusal(need_t::RENAME), "Container name and dest Node ID is required to set");
  for (const need_t need : {need_t::CONTAINER, need_t::SOURCE, need_t::NAME}) {
    EXPECT_STREQ(refusal(need), "Container name is required to set");
  }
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
  tool::setUpLog(log, fs, options);
  EXPECT_TRUE(fs.isDir(here.path("logs")));
  log.print("%s", Log::flag_t::INFO, "written");
  EXPECT_NE(testing::contentOf(here.path("logs/run.log")).find("written"), std::string::npos);
  EXPECT_EQ(log.mode(), (std::set<Log::mode_t>{Log::mode_t::FILE, Log::mode_t::CONSOLE}));

  Store screen;
  screen.init({"--progress"});
  tool::setUpLog(log, fs, Options(&screen.env, &screen.kept.fmk, &screen.kept.log));
  EXPECT_EQ(log.mode(), (std::set<Log::mode_t>{Log::mode_t::FILE, Log::mode_t::SUBSCRIBER}));
}

}  // namespace
}  // namespace brivok
