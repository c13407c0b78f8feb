// Extraction of crafted containers (hostile_containers.hpp) through the engine: nothing outside
// the destination may be created, written, linked or chmodded, and every run ends (each runs in a
// child with a time limit).

#include "engine/vorlan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/hostile_containers.hpp"
#include "support/all.hpp"

namespace brivok {
namespace {

using namespace brivok::testing;
using namespace brivok::testing::hostile;

class HostileTest : public ::testing::TestWithParam<Case> {};

TEST_P(HostileTest, NothingOutsideTheDestinationChanges) {
  const Case& c = GetParam();
  ScratchDir dir;
  const Places places = plant(dir.path());
  const std::string box = dir.path("box/box.avn");
  ASSERT_TRUE(craft(c, places, box));
  const hostile::Tree before = around(dir.path());

  const int code = exitCodeOfChild([&] {
    KeptLog kept;
    Vorlan engine(&kept.fmk, &kept.log);
    if (!engine.vorlan(box)) return 3;
    engine.destination(places.dest, "");
    return engine.unvor(0) ? 0 : 1;
  });
  EXPECT_EQ(code, c.result ? 0 : 1) << "142 is the time limit";
  EXPECT_EQ(around(dir.path()), before);
  EXPECT_EQ(snapshot(places.dest, c.withModes), expected(c, places));
}

INSTANTIATE_TEST_SUITE_P(Crafted, HostileTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace brivok
