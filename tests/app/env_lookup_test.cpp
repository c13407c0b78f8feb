// The option store's lookups: kind tests, typed reads, lists, presence, and the environment
// as a fallback for missing options.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/env.hpp"
#include "app_support.hpp"

namespace brivok {
namespace {

using testing::ScratchDir;
using testing::Store;
using testing::Variable;
using type_t = Env::type_t;

// ---- kinds ----

struct KindCase {
  std::string argument;           // --x=<argument>
  std::vector<type_t> trueKinds;  // every other kind is false
};

// Each value is parsed afresh from the command line and then asked about every kind. The integer
// kinds split on the widths' ranges: 4294967295 (2^32-1) fits UINT but not INT, 4294967296 fits
// only the 64-bit kinds, and 18446744073709551615 (2^64-1) fits only UINT64. 5.0 counts as FLOAT,
// while 1e300 counts only as DOUBLE.
TEST(EnvKinds, EachStoredValueAnswersItsKinds) {
  const std::vector<KindCase> cases = {
      {"5", {type_t::NUMBER, type_t::INT, type_t::UINT, type_t::INT64, type_t::UINT64}},
      {"-5", {type_t::NUMBER, type_t::INT, type_t::INT64}},
      {"70000", {type_t::NUMBER, type_t::INT, type_t::UINT, type_t::INT64, type_t::UINT64}},
      {"4294967295", {type_t::NUMBER, type_t::UINT, type_t::INT64, type_t::UINT64}},
      {"4294967296", {type_t::NUMBER, type_t::INT64, type_t::UINT64}},
      {"18446744073709551615", {type_t::NUMBER, type_t::UINT64}},
      {"-3000000000", {type_t::NUMBER, type_t::INT64}},
      {"5.0", {type_t::NUMBER, type_t::FLOAT, type_t::DOUBLE}},
      {"1e300", {type_t::NUMBER, type_t::DOUBLE}},
      {"TRUE", {type_t::BOOL}},
      {"box", {type_t::STRING}},
      {"a|b", {type_t::ARRAY}},
  };
  // These eleven kinds are checked for every case, and any kind not listed in trueKinds must
  // answer false.
  const std::vector<type_t> all = {type_t::NUMBER, type_t::FLOAT,  type_t::DOUBLE, type_t::ARRAY,
                                   type_t::OBJECT, type_t::STRING, type_t::BOOL,   type_t::INT,
                                   type_t::UINT,   type_t::INT64,  type_t::UINT64};
  for (const KindCase& c : cases) {
    // A fresh store per case keeps an option from one case out of the next.
    Store store;
    store.init({"--x=" + c.argument});
    for (type_t kind : all) {
      const bool expected =
          std::find(c.trueKinds.begin(), c.trueKinds.end(), kind) != c.trueKinds.end();
      EXPECT_EQ(store.env.isType(false, kind, "x"), expected)
          << c.argument << " kind " << static_cast<int>(kind);
    }
    // The raw kind numbers 0 and 12, cast into type_t, must answer false whatever the stored value
    // is.
    EXPECT_FALSE(store.env.isType(false, static_cast<type_t>(0), "x"));
    EXPECT_FALSE(store.env.isType(false, static_cast<type_t>(12), "x"));
  }
}

// ---- typed reads ----

struct ReadCase {
  std::string argument;  // --x=<argument>
  bool flag;
  // These are the expected reads into unsigned long, unsigned int and unsigned short. The numbers
  // assume 64-, 32- and 16-bit widths.
  unsigned long id;
  unsigned int number;
  unsigned short small;
  std::string text;  // "*": not compared
};

// Integers outside a width wrap modulo that width. For -3000000000 that gives 2^64-3000000000 =
// 18446744070709551616, then 2^32-3000000000 = 1294967296, then 1294967296 mod 65536 = 41472.
// Likewise 70000 as a short is 70000-65536 = 4464, and -5 as a short is 65531.
TEST(EnvGet, EachValueConvertsToEachType) {
  const std::vector<ReadCase> cases = {
      {"5", false, 5, 5, 5, "5"},
      {"-5", false, 18446744073709551611UL, 4294967291u, 65531, "-5"},
      {"70000", false, 70000, 70000, 4464, "70000"},
      {"65536", false, 65536, 65536, 0, "65536"},
      {"4294967295", false, 4294967295UL, 4294967295u, 65535, "4294967295"},
      {"4294967296", false, 4294967296UL, 0, 0, "4294967296"},
      {"-3000000000", false, 18446744070709551616UL, 1294967296u, 41472, "-3000000000"},
      {"18446744073709551615", false, 18446744073709551615UL, 4294967295u, 65535,
       "18446744073709551615"},
      {"4.9", false, 4, 4, 4, "4.9"},
      {"-1.5", false, 18446744073709551615UL, 4294967295u, 65535, "0"},
      // 1e19 is beyond the signed 64 bits the narrower widths truncate through.
      {"1e19", false, 10000000000000000000UL, 0, 0, "10000000000000000000"},
      // Beyond every integer width: 0, never an undefined conversion.
      {"1e300", false, 0, 0, 0, "*"},
      {"-1e300", false, 0, 0, 0, "0"},
      {"true", true, 1, 1, 1, "true"},
      {"False", false, 0, 0, 0, "false"},
      {"box", false, 0, 0, 0, "box"},
      {"7|8", false, 0, 0, 0, "[7,8]"},
      {"a|TRUE|-3|2.5", false, 0, 0, 0, "[\"a\",true,-3,2.5]"},
  };
  for (const ReadCase& c : cases) {
    Store store;
    store.init({"--x=" + c.argument});
    // Of these values only true reads as a true flag; numbers, even 5, read false, as do strings
    // and lists.
    EXPECT_EQ(store.env.get<bool>(false, "x"), c.flag) << c.argument;
    EXPECT_EQ(store.env.get<unsigned long>(false, "x"), c.id) << c.argument;
    EXPECT_EQ(store.env.get<unsigned int>(false, "x"), c.number) << c.argument;
    EXPECT_EQ(store.env.get<unsigned short>(false, "x"), c.small) << c.argument;
    // The text of 1e300 is not compared, so only its integer reads are checked.
    if (c.text != "*") {
      EXPECT_EQ(store.env.get<std::string>(false, "x"), c.text) << c.argument;
    }
  }
}

// Doubles go straight to convert without a command line. NaN, both infinities, 2^64
// (1.8446744073709552e19) and -9.3e18 (below -2^63, about -9.22e18) fit no integer width, and each
// must read 0.
TEST(EnvGet, DoublesThatFitNoIntegerConvertToZero) {
  Store store;
  // Each target starts at 1, so a conversion that left it untouched could not pass as a 0.
  unsigned long id = 1;
  unsigned int number = 1;
  unsigned short small = 1;
  for (double value : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), 1.8446744073709552e19, -9.3e18}) {
    const rapidjson::Value stored(value);
    store.env.convert(stored, id);
    store.env.convert(stored, number);
    store.env.convert(stored, small);
    EXPECT_EQ(id, 0u) << value;
    EXPECT_EQ(number, 0u) << value;
    EXPECT_EQ(small, 0u) << value;
  }
  // Within range: unsigned from 2^63 up, signed below (a negative double wraps).
  store.env.convert(rapidjson::Value(9.3e18), id);
  // 9.3e18 lies between 2^63 and 2^64, so it converts exactly as unsigned. -2.0 wraps to 2^64-2.
  EXPECT_EQ(id, 9300000000000000000UL);
  store.env.convert(rapidjson::Value(-2.0), id);
  EXPECT_EQ(id, 18446744073709551614UL);
  // A double of 3e9 reads 0 into a short, unlike the integer -3000000000 earlier, whose low 16
  // bits gave 41472. -2.0 still wraps, to 65536-2 = 65534.
  store.env.convert(rapidjson::Value(3e9), small);
  EXPECT_EQ(small, 0u);
  store.env.convert(rapidjson::Value(-2.0), small);
  EXPECT_EQ(small, 65534u);
}

// The string is built with an explicit length of 5, so it holds a NUL at index 2 and the read
// stops there. A null value then resets the text to empty rather than leaving "ab".
TEST(EnvGet, StringsReadUpToTheirFirstNulAndNullIsEmpty) {
  Store store;
  std::string text = "x";
  store.env.convert(rapidjson::Value(rapidjson::StringRef("ab\0cd", 5)), text);
  EXPECT_EQ(text, "ab");
  store.env.convert(rapidjson::Value(), text);
  EXPECT_EQ(text, "");
}

// texts and ids are the expected lists when the same option is read as strings and as unsigned
// long.
struct ListCase {
  std::string argument;
  std::vector<std::string> texts;
  std::vector<unsigned long> ids;
};

TEST(EnvArr, ScalarsArraysAndObjectsReadAsLists) {
  const std::vector<ListCase> cases = {
      {"exe", {"exe"}, {0}},
      {"exe|tmp", {"exe", "tmp"}, {0, 0}},
      {"3|x|4.9", {"3", "x", "4.9"}, {3, 0, 4}},
      {"7|", {"7", ""}, {7, 0}},
      {"12", {"12"}, {12}},
  };
  for (const ListCase& c : cases) {
    Store store;
    store.init({"--x=" + c.argument});
    EXPECT_EQ(store.env.arr<std::string>(false, "x"), c.texts) << c.argument;
    EXPECT_EQ(store.env.arr<unsigned long>(false, "x"), c.ids) << c.argument;
  }
  // A store with nothing in it gives an empty list for any key.
  Store store;
  EXPECT_TRUE(store.env.arr<std::string>(false, "x").empty());
}

// Options read from a JSON file are looked up under its "work" object. An object lists its member
// values in order, while an empty object, null and an empty array all give empty lists.
TEST(EnvArr, ObjectsGiveTheirMemberValues) {
  ScratchDir scratch;
  testing::writeText(scratch.path("c.json"),
                     R"({"work": {"o": {"a": 1, "b": "two"}, "e": {}, "n": null, "l": []}})");
  Store store;
  store.env.filename(scratch.path("c.json"));
  EXPECT_EQ(store.env.arr<std::string>(false, "o"), (std::vector<std::string>{"1", "two"}));
  EXPECT_TRUE(store.env.arr<std::string>(false, "e").empty());
  EXPECT_TRUE(store.env.arr<std::string>(false, "n").empty());
  EXPECT_TRUE(store.env.arr<std::string>(false, "l").empty());
  // A null option reads as an empty string.
  EXPECT_EQ(store.env.get<std::string>(false, "n"), "");
}

// ---- paths ----

TEST(EnvPaths, FurtherKeysLookInsideObjectsOnly) {
  ScratchDir scratch;
  testing::writeText(scratch.path("c.json"),
                     R"({"top": {"inner": {"v": 7}}, "work": {"s": "text", "o": {"k": true}}})");
  Store store;
  store.env.filename(scratch.path("c.json"));
  // Each further key descends one object level, top then inner then v, which holds 7.
  EXPECT_TRUE(store.env.exist(true, "top", "inner", "v"));
  EXPECT_EQ(store.env.get<unsigned long>(true, "top", "inner", "v"), 7u);
  // The boolean picks the scope: true looks from the file's root, false from its "work" object, so
  // "top" is absent in the second.
  EXPECT_FALSE(store.env.exist(false, "top"));
  EXPECT_TRUE(store.env.get<bool>(false, "o", "k"));
  // A first value that is no object ends the walk.
  EXPECT_FALSE(store.env.exist(false, "s", "k"));
  // Once the walk stops at the string "s", every read gives its empty answer: false for exist,
  // isType and get<bool>, 0, "" and an empty list.
  EXPECT_FALSE(store.env.isType(false, type_t::STRING, "s", "k"));
  EXPECT_FALSE(store.env.get<bool>(false, "s", "k"));
  EXPECT_EQ(store.env.get<unsigned long>(false, "s", "k"), 0u);
  EXPECT_EQ(store.env.get<std::string>(false, "s", "k"), "");
  EXPECT_TRUE(store.env.arr<std::string>(false, "s", "k").empty());
  // An empty path is no option, but reads the scope itself.
  EXPECT_FALSE(store.env.exist(false));
  // With no key, get returns the whole "work" object serialised as compact JSON text.
  EXPECT_EQ(store.env.get<std::string>(false), R"({"s":"text","o":{"k":true}})");
}

// ---- presence ----

TEST(EnvIs, PresenceAndCaseInsensitiveEquality) {
  Store store;
  store.init({"--info=false", "--method=Info", "--empty= "});
  // Presence ignores the value: info is present though it holds false. An empty comparison text
  // asks only for presence.
  EXPECT_TRUE(store.env.is(false, "info", ""));
  // A non-empty comparison text matches case-insensitively, so Info equals INFO.
  EXPECT_TRUE(store.env.is(false, "method", "INFO"));
  EXPECT_FALSE(store.env.is(false, "method", "COUNT"));
  // A value of one space trims to nothing, so the option counts as absent.
  EXPECT_FALSE(store.env.is(false, "empty", ""));
  EXPECT_FALSE(store.env.is(false, "", ""));
  EXPECT_FALSE(store.env.is(false, "version", ""));
  // The root scope holds none of the command-line options.
  EXPECT_FALSE(store.env.is(true, "info", ""));
}

// ---- the environment as fallback ----

TEST(EnvFallback, AnEmptyStoreAsksNoKindTestButAGetStoresTheVariable) {
  // The option "method" is read from VORLAN_METHOD, the prefix followed by the key in upper case,
  // as the other variables below follow too.
  Variable method("VORLAN_METHOD", "count");
  Store store;
  store.init({});
  EXPECT_EQ(store.env.count(true), 0u);
  // While nothing is stored, kind and presence tests leave the environment unread, and count(true)
  // stays 0.
  EXPECT_FALSE(store.env.isType(false, type_t::STRING, "method"));
  EXPECT_FALSE(store.env.exist(false, "method"));
  EXPECT_EQ(store.env.count(true), 0u);
  // A get does read the variable and stores it, so the count becomes 1 and the kind test then
  // finds a string.
  EXPECT_EQ(store.env.get<std::string>(false, "method"), "count");
  EXPECT_EQ(store.env.count(true), 1u);
  EXPECT_TRUE(store.env.isType(false, type_t::STRING, "method"));
}

// Once the store holds anything, kind tests, describe and given fall back to the variables, and
// each is stored under its parsed kind.
TEST(EnvFallback, OnceSomethingIsStoredKindTestsFetchAndTypeVariables) {
  Variable vorlan("VORLAN_VORLAN", "/tmp/box.avn");
  Variable maxBox("VORLAN_MAXBOX", " 70000 ");
  Variable nids("VORLAN_NIDS", "1|2");
  Variable nid("VORLAN_NID", "9");
  Store store;
  store.init({"--nid=5"});
  EXPECT_TRUE(store.env.isType(false, type_t::STRING, "vorlan"));
  EXPECT_EQ(store.describe("vorlan"), "string:/tmp/box.avn");
  EXPECT_EQ(store.env.given("vorlan"), "/tmp/box.avn");
  EXPECT_TRUE(store.env.isType(false, type_t::UINT, "maxBox"));
  // The variable is trimmed before it is typed, so " 70000 " becomes a UINT whose given text is
  // "70000".
  EXPECT_EQ(store.env.given("maxBox"), "70000");
  // "1|2" in a variable is split into an array, as it would be on the command line.
  EXPECT_EQ(store.describe("nids"), "array:[1,2]");
  // The command line wins over the variable.
  EXPECT_EQ(store.describe("nid"), "uint:5");
  // Four entries are stored: the three variables read above and the command-line nid.
  EXPECT_EQ(store.env.count(false), 4u);
  // The root scope never asks the environment.
  Variable top("VORLAN_TOP", "1");
  EXPECT_FALSE(store.env.exist(true, "top"));
}

// Even with the store already filled by another option, is finds "version" through its variable.
TEST(EnvFallback, IsReadsTheVariableWithoutStoringItWhenTheStoreHasNoText) {
  Variable version("VORLAN_VERSION", "yes");
  Store store;
  store.init({"--name=box"});
  EXPECT_TRUE(store.env.is(false, "version", ""));
}

// ---- given texts ----

struct GivenCase {
  std::vector<std::string> arguments;
  std::optional<std::string> given;  // of "x"
};

// given returns the trimmed text as typed, so 2024, 0042, a|b, true and 1.50 keep their form
// whatever kind was stored. A single-dash option takes the next word ("-x 007"). A bare -x or --x
// has no text, and a bare --x after --x=abc replaces it, leaving none.
TEST(EnvGiven, TheTrimmedTextIsKeptWhateverKindWasStored) {
  const std::vector<GivenCase> cases = {
      {{"--x=2024"}, "2024"},
      {{"--x= 0042 "}, "0042"},
      {{"--x=a|b"}, "a|b"},
      {{"--x=true"}, "true"},
      {{"--x=1.50"}, "1.50"},
      {{"-x", "007"}, "007"},
      {{"-x"}, std::nullopt},
      {{"--x"}, std::nullopt},
      {{"--x=abc", "--x"}, std::nullopt},
      {{"--y=1"}, std::nullopt},
  };
  for (const GivenCase& c : cases) {
    Store store;
    store.init(c.arguments);
    EXPECT_EQ(store.env.given("x"), c.given) << c.arguments.front();
  }
}

// Numbers and booleans from the file keep their text, and a string is trimmed, but a list has no
// given text.
TEST(EnvGiven, ConfigurationScalarsKeepTheirTextAndListsHaveNone) {
  ScratchDir scratch;
  testing::writeText(scratch.path("c.json"),
                     R"({"work": {"password": 1234, "name": " box ", "flag": false, "list": [1]}})");
  Store store;
  store.env.filename(scratch.path("c.json"));
  EXPECT_EQ(store.env.given("password"), "1234");
  EXPECT_EQ(store.env.given("name"), "box");
  EXPECT_EQ(store.env.given("flag"), "false");
  EXPECT_EQ(store.env.given("list"), std::nullopt);
}

}  // namespace
}  // namespace brivok
