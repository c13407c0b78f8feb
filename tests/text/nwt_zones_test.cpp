/*
 * Checks the store of extra zones kept by NWT. zone() adds a name only when it is neither a
 * built-in zone nor already stored, comparing byte for byte. zones(set) replaces the store unless
 * the set is empty, and clear() empties it. parse() of a non-empty text also empties it, while an
 * empty text leaves it as it was.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "text/nwt.hpp"

namespace brivok {
namespace {

using Zones = std::set<std::string>;

TEST(NWTZones, BuiltInZonesAreNotAdded) {
  const std::string ignored[] = {
      "",
      "com",
      "org",
      "productions",
      "ac",
      "zw",
      "krd",
      "su",
      "\xD1\x80\xD1\x84",                  // рф
      "\xD0\xB8\xD0\xBD\xD1\x84\xD0\xBE",  // инфо
      "\xD1\x83\xD0\xBA\xD1\x80",          // укр
  };
  NWT nwt;
  // One object serves every name, so a single wrongly added name would make every later check fail
  // too.
  for (const std::string& name : ignored) {
    nwt.zone(name);
    EXPECT_TRUE(nwt.zones().empty()) << name;
  }
}

TEST(NWTZones, OtherZonesAreAddedOnce) {
  NWT nwt;
  nwt.zone("xyzzy");
  nwt.zone("xyzzy");
  // Set order puts "COM" before the lower-case names because upper-case bytes sort first.
  nwt.zone("COM");  // zones compare byte for byte: not the built-in "com"
  nwt.zone("zz");
  EXPECT_EQ(nwt.zones(), (Zones{"COM", "xyzzy", "zz"}));
}

TEST(NWTZones, ReplaceAndClear) {
  NWT nwt;
  nwt.zone("first");
  // An empty replacing set is ignored rather than clearing the store.
  nwt.zones(Zones{});
  EXPECT_EQ(nwt.zones(), (Zones{"first"}));
  nwt.zones(Zones{"a", "com"});  // a replacing set is taken as given
  EXPECT_EQ(nwt.zones(), (Zones{"a", "com"}));
  nwt.clear();
  EXPECT_TRUE(nwt.zones().empty());
}

TEST(NWTZones, ParseOfATextEmptiesThem) {
  NWT nwt;
  nwt.zone("local1");
  nwt.parse("");
  EXPECT_EQ(nwt.zones(), (Zones{"local1"}));
  nwt.parse("no address here");
  EXPECT_TRUE(nwt.zones().empty());
}

}  // namespace
}  // namespace brivok
