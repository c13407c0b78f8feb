// The option store's intake: the argument grammar, the typing of texts, standard input, the
// environment and the JSON configuration file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/env.hpp"
#include "app_support.hpp"

namespace brivok {
namespace {

using testing::Arguments;
using testing::InputPipe;
using testing::ScratchDir;
using testing::Store;
using testing::Variable;
using form_t = Env::form_t;

// ---- the grammar of one argument ----

struct FormCase {
  std::string argument;
  form_t form;
  std::string key;
  std::string value;
};

// Env::argument alone, without a store. A leading "--" with '=' is LONG_VALUE split at the first
// '=' only, so "--name=a=b" keeps "a=b". A "--" without '=' is LONG_FLAG. A single '-' is SHORT
// with the whole rest as key, even when the rest holds '='. Anything else, the empty text
// included, is a WORD whose whole text is the value.
TEST(EnvArgument, EachFormSplitsIntoKeyAndValue) {
  const std::vector<FormCase> cases = {
      {"--nid=5", form_t::LONG_VALUE, "nid", "5"},
      {"--name=a=b", form_t::LONG_VALUE, "name", "a=b"},
      {"--=x", form_t::LONG_VALUE, "", "x"},
      {"--name=", form_t::LONG_VALUE, "name", ""},
      {"--progress", form_t::LONG_FLAG, "progress", ""},
      {"--", form_t::LONG_FLAG, "", ""},
      {"-nid", form_t::SHORT, "nid", ""},
      {"-name=box", form_t::SHORT, "name=box", ""},
      {"-", form_t::SHORT, "", ""},
      {"box", form_t::WORD, "", "box"},
      {"", form_t::WORD, "", ""},
  };
  for (const FormCase& c : cases) {
    const Env::Argument parsed = Env::argument(c.argument);
    EXPECT_EQ(parsed.form, c.form) << c.argument;
    EXPECT_EQ(parsed.key, c.key) << c.argument;
    EXPECT_EQ(parsed.value, c.value) << c.argument;
  }
}

// ---- command lines and what they store ----

struct LineCase {
  std::vector<std::string> arguments;
  // Each pair names a key and the describe() text expected for it; "none" checks that the key was
  // not stored.
  std::vector<std::pair<std::string, std::string>> stored;  // key, describe()
  // Compared with count(false); count(true) is then expected to be 1 whenever any option was
  // stored and 0 otherwise.
  unsigned long count;                                      // members of "work"
};

// Each command line gets a fresh Store, so no case sees another's options. A later long value
// replaces an earlier one. A '|' makes an array whose members are typed one by one. Texts are
// trimmed. Boolean words match in any case, while ON and YES stay strings. Keys keep their case. A
// word after a value that was already taken is dropped: "-nid 5 6" stores one option.
TEST(EnvInit, CommandLinesStoreTypedOptions) {
  // Twenty nines, 10^20 - 1, exceed the largest unsigned 64-bit value, 18446744073709551615, so
  // the text must stay a string. A double overflow such as 1e400 is kept as a string in the same
  // way.
  const std::string twentyNines(20, '9');
  const std::vector<LineCase> cases = {
      {{}, {}, 0},
      {{"-"}, {{"", "bool:true"}}, 1},
      {{"--", "--=x", "--name="}, {{"name", "none"}}, 0},
      {{"-name=box"}, {{"name=box", "bool:true"}, {"name", "none"}}, 1},
      {{"-noedit", "false"}, {{"noedit", "bool:false"}}, 1},
      {{"--noedit=true", "--noedit=false"}, {{"noedit", "bool:false"}}, 1},
      {{"--noedit=false", "--noedit=true"}, {{"noedit", "bool:true"}}, 1},
      {{"--nids=7"}, {{"nids", "uint:7"}}, 1},
      {{"--nids=7|8"}, {{"nids", "array:[7,8]"}}, 1},
      {{"--nids=7|"}, {{"nids", "array:[7,\"\"]"}}, 1},
      {{"--nids=a|TRUE|-3|2.5"}, {{"nids", "array:[\"a\",true,-3,2.5]"}}, 1},
      {{"--name= box "}, {{"name", "string:box"}}, 1},
      {{"--name=   "}, {{"name", "string:"}}, 1},
      {{"--x=" + twentyNines}, {{"x", "string:" + twentyNines}}, 1},
      {{"--x=.5", "--y=5.", "--z=+5"}, {{"x", "string:.5"}, {"y", "string:5."}, {"z", "uint:5"}}, 3},
      {{"--a=1.5", "--b=1e5", "--c=1,5", "--d=-0"},
       {{"a", "double:1.5"}, {"b", "double:100000"}, {"c", "double:1"}, {"d", "uint:0"}},
       4},
      {{"--optimize=ON"}, {{"optimize", "string:ON"}}, 1},
      {{"--optimize=YES"}, {{"optimize", "string:YES"}}, 1},
      {{"--optimize=True"}, {{"optimize", "bool:true"}}, 1},
      {{"--optimize=fALSE"}, {{"optimize", "bool:false"}}, 1},
      {{"-nid", "5"}, {{"nid", "uint:5"}}, 1},
      {{"-progress"}, {{"progress", "bool:true"}}, 1},
      {{"-nid", "5", "6"}, {{"nid", "uint:5"}}, 1},
      {{"-x", "-5"}, {{"x", "bool:true"}, {"5", "bool:true"}}, 2},
      {{"--nid=5", "6"}, {{"nid", "uint:5"}}, 1},
      {{"-nid=1", "5"}, {{"nid=1", "uint:5"}}, 1},
      {{"--Method=info", "--method=count"}, {{"Method", "string:info"}, {"method", "string:count"}}, 2},
      {{"--x=-9223372036854775808"}, {{"x", "int:-9223372036854775808"}}, 1},
      {{"--x=-9223372036854775809"}, {{"x", "string:-9223372036854775809"}}, 1},
      {{"--x=18446744073709551615"}, {{"x", "uint:18446744073709551615"}}, 1},
      {{"--x=1e400"}, {{"x", "string:1e400"}}, 1},
  };
  for (const LineCase& c : cases) {
    Store store;
    store.init(c.arguments);
    std::string line;
    // The whole line, joined with spaces, labels every failure of this case.
    for (const std::string& argument : c.arguments) line += argument + " ";
    for (const auto& [key, expected] : c.stored) {
      EXPECT_EQ(store.describe(key), expected) << line << "key " << key;
    }
    EXPECT_EQ(store.env.count(false), c.count) << line;
    EXPECT_EQ(store.env.count(true), c.count == 0 ? 0u : 1u) << line;
    // No case may log anything: forms that store nothing, such as "--" or "--=x", are passed over
    // without a message.
    EXPECT_TRUE(store.kept.take().empty()) << line;
  }
}

// A first entry of "-named" followed by "x" still stores named as the string x, as describe()
// shows.
TEST(EnvInit, TheProgramNameIsReadAsAWordAndANullOneIsEmpty) {
  Store store;
  Arguments withDash({"-named", "x"});
  store.env.init(withDash.argv(), withDash.count());
  EXPECT_EQ(store.describe("named"), "string:x");

  Store nulls;
  char nid[] = "-nid";
  char five[] = "5";
  // Four entries before the terminating null: a null program name, and a null word between "-nid"
  // and "5".
  char* argv[] = {nullptr, nid, nullptr, five, nullptr};
  nulls.env.init(argv, 4);
  // The null word between drops the pending key, so 5 is not its value.
  EXPECT_EQ(nulls.describe("nid"), "bool:true");
  // A null argv with a nonzero count is accepted and adds nothing. The count stays at the one
  // option from the previous init(), so a second init() leaves earlier options in place.
  nulls.env.init(nullptr, 3);
  EXPECT_EQ(nulls.env.count(false), 1u);
}

// Three hundred distinct keys, o0 to o299, must all be stored, the last included, each "1" typed
// as an unsigned number.
TEST(EnvInit, EveryArgumentIsReadHoweverMany) {
  std::vector<std::string> arguments;
  for (int index = 0; index < 300; ++index) arguments.push_back("--o" + std::to_string(index) + "=1");
  Store store;
  store.init(arguments);
  EXPECT_EQ(store.env.count(false), 300u);
  EXPECT_EQ(store.describe("o299"), "uint:1");
}

// ---- standard input ----

struct InputCase {
  std::vector<std::string> arguments;
  std::string input;
  std::string text;  // describe("text")
};

// Only the first line of input is used. It is trimmed, typed like an argument and stored under
// "text", the Store's input key. An empty first line stores nothing, while a line of blanks stores
// an empty string. A command line that stored anything leaves the input unread. "--" and "--name="
// store nothing, so the input is still read after them.
TEST(EnvInit, StandardInputIsReadOnlyWhenTheCommandLineStoredNothing) {
  const std::vector<InputCase> cases = {
      {{}, "", "none"},
      {{}, "abc\nsecond line\n", "string:abc"},
      {{}, "no newline", "string:no newline"},
      {{}, "\n", "none"},
      {{}, "  \n", "string:"},
      {{}, "42\n", "uint:42"},
      {{"--text=x"}, "abc\n", "string:x"},
      // A pipe held open by a session must not hold a run with options up.
      {{"--nid=5"}, "abc\n", "none"},
      {{"--", "--name="}, "abc\n", "string:abc"},
  };
  for (const InputCase& c : cases) {
    Store store;
    InputPipe pipe(c.input);
    // The pipe replaces the Store's null device before init(), the call after which the stored
    // text is checked.
    store.env.input(pipe.fd());
    store.init(c.arguments);
    EXPECT_EQ(store.describe("text"), c.text) << c.input;
  }
}

// An empty read from the null device stores nothing at the root, not even an empty "text".
TEST(EnvInit, TheNullDeviceStoresNothing) {
  Store store;
  store.init({});
  EXPECT_EQ(store.env.count(true), 0u);
}

// The second constructor argument is the input key ("text" in Store). When it is empty, a waiting
// line is left unread.
TEST(EnvInit, AnEmptyStandardInputKeyReadsNothing) {
  testing::KeptLog kept;
  Env env("VORLAN", "", &kept.fmk, &kept.log);
  InputPipe pipe("abc\n");
  env.input(pipe.fd());
  Arguments argv({"vorlan"});
  env.init(argv.argv(), argv.count());
  EXPECT_EQ(env.count(true), 0u);
}

// ---- environment ----

TEST(EnvVariables, TheKeyIsUpperCasedBehindThePrefix) {
  // Each Variable restores its variable when the test ends, so later tests see the caller's
  // environment. The Store's prefix is "vorlan", yet VORLAN_MAXBOX is found for maxBox. An empty
  // value, an unset variable and an empty key all give the empty string, and OTHER_MAXBOX is never
  // seen.
  Variable maxBox("VORLAN_MAXBOX", "123");
  Variable formatDate("VORLAN_FORMATDATE", "%Y");
  Variable empty("VORLAN_EMPTY", "");
  Variable other("OTHER_MAXBOX", "9");
  Store store;
  EXPECT_EQ(store.env.env("maxBox"), "123");
  EXPECT_EQ(store.env.env("formatDate"), "%Y");
  EXPECT_EQ(store.env.env("empty"), "");
  EXPECT_EQ(store.env.env("missing"), "");
  EXPECT_EQ(store.env.env(""), "");

  testing::KeptLog kept;
  // With an empty prefix, env() answers empty even for maxBox, although VORLAN_MAXBOX is set.
  Env noPrefix("", "text", &kept.fmk, &kept.log);
  EXPECT_EQ(noPrefix.env("maxBox"), "");
}

// ---- configuration file ----

class EnvConfig : public ::testing::Test {
 protected:
  // Each call writes a new numbered file in the scratch directory, so a test that loads several
  // configurations never reads an earlier one back.
  std::string file(const std::string& content) {
    const std::string path = scratch.path("config" + std::to_string(++files) + ".json");
    testing::writeText(path, content);
    return path;
  }

  ScratchDir scratch;
  Store store;
  // Numbers the files written by file(); gtest builds a fresh fixture for each test, so it starts
  // at zero every time.
  int files = 0;
};

// Options already stored take precedence: nid stays 5 from the command line, while dest, absent
// there, comes from "work". Root members other than work, like mode, stay at the root only. The
// root count of 2 is work and mode.
TEST_F(EnvConfig, MergesWithoutOverwritingWhatIsStored) {
  store.init({"--nid=5"});
  store.env.filename(file(R"({"work": {"nid": 9, "dest": "/tmp"}, "mode": 1})"));
  EXPECT_EQ(store.describe("nid"), "uint:5");
  EXPECT_EQ(store.describe("dest"), "string:/tmp");
  EXPECT_EQ(store.describe("mode"), "none");
  EXPECT_EQ(store.describe("mode", true), "uint:1");
  EXPECT_EQ(store.env.count(true), 2u);
  EXPECT_TRUE(store.kept.take().empty());
}

// Strings in the file go through the same typing as command-line texts: "5" becomes uint, "true"
// bool, and "a|b" an array. Numbers, arrays and objects keep the kind JSON gave them. "INFO" comes
// back as written, with no case folding of values.
TEST_F(EnvConfig, TextsAreTypedAsOnTheCommandLineAndOtherValuesKeepTheirJsonKinds) {
  EXPECT_TRUE(store.env.filename(file(R"({"work": {"nid": "5", "id": 5, "flag": "true", "list": [1, "a"],
                              "method": "INFO", "obj": {"a": {"b": 1}}, "empty": "", "pair": "a|b"}})")));
  EXPECT_EQ(store.describe("nid"), "uint:5");
  EXPECT_EQ(store.describe("id"), "uint:5");
  EXPECT_EQ(store.describe("flag"), "bool:true");
  EXPECT_TRUE(store.env.get<bool>(false, "flag"));
  EXPECT_EQ(store.describe("pair"), "array:[\"a\",\"b\"]");
  // An empty text stores nothing, but the option was named without a value.
  EXPECT_EQ(store.describe("empty"), "none");
  // blank() tells a key named with an empty value apart from one never named, which describe()
  // cannot.
  EXPECT_TRUE(store.env.blank("empty"));
  EXPECT_EQ(store.env.source("nid"), Env::source_t::FILE);
  EXPECT_EQ(store.env.source("obj"), Env::source_t::FILE);
  EXPECT_EQ(store.describe("list"), "array:[1,\"a\"]");
  EXPECT_EQ(store.env.get<std::string>(false, "method"), "INFO");
  EXPECT_EQ(store.describe("obj"), "object:{\"a\":{\"b\":1}}");
  // Extra key arguments to get() descend through nested objects: obj, then a, then b.
  EXPECT_EQ(store.env.get<unsigned long>(false, "obj", "a", "b"), 1u);
}

TEST_F(EnvConfig, OnlyWorkHoldsOptionsAndWorkMustBeAnObject) {
  // Another case of "work" is a root member like any other, which the check of the options
  // reports; it is not passed over unseen.
  EXPECT_TRUE(store.env.filename(file(R"({"Work": {"nid": 1}, "WORK": 2, "top": true})")));
  // Only the lower-case "work" feeds options. "Work" and "WORK" stay root members with their JSON
  // kinds.
  EXPECT_EQ(store.describe("Work", true), "object:{\"nid\":1}");
  EXPECT_EQ(store.describe("WORK", true), "uint:2");
  EXPECT_EQ(store.describe("top", true), "bool:true");
  // keys() keeps the file's order: sorted bytes would put "WORK" before "Work", since 'O' is below
  // 'o'.
  EXPECT_EQ(store.env.keys(true), (std::vector<std::string>{"Work", "WORK", "top"}));
  EXPECT_TRUE(store.kept.take().empty());

  Store other;
  // A "work" that is no object fails the whole file. filename() returns false, and the root stays
  // empty although "top" was valid.
  EXPECT_FALSE(other.env.filename(file(R"({"work": 3, "top": true})")));
  EXPECT_EQ(other.env.count(true), 0u);
  EXPECT_EQ(testing::lines(other.kept.take()),
            std::vector<std::string>{"E: \"Env:filename\": Member \"work\" is not an object."});
}

TEST_F(EnvConfig, AByteOrderMarkIsSkipped) {
  // EF BB BF is the UTF-8 byte order mark; the object after it must still parse.
  store.env.filename(file("\xEF\xBB\xBF{\"work\": {\"name\": \"box\"}}"));
  EXPECT_EQ(store.describe("name"), "string:box");
}

struct BrokenCase {
  std::string content;
  std::string message;
};

// Each broken file must leave the root empty and log exactly one error carrying the parser's
// offset. In "{\"a\": tru}", offset 9 is the '}' where 'e' was due. For the brackets, offset 128
// is the 129th '[', which would open a level past the limit.
TEST_F(EnvConfig, ParseErrorsAreReportedWithTheirOffsetAndNothingIsMerged) {
  const std::vector<BrokenCase> cases = {
      {R"({"work": {"a": 1}} {"b": 2})",
       "\"Env:filename\": (offset 19): The document root must not be followed by other values."},
      {R"({"a": 1 "b": 2})", "\"Env:filename\": (offset 8): Missing a comma or '}' after an object member."},
      {"   ", "\"Env:filename\": (offset 3): The document is empty."},
      {"{\"a\": tru}", "\"Env:filename\": (offset 9): Invalid value."},
      {std::string(100000, '[') + std::string(100000, ']'),
       "\"Env:filename\": (offset 128): Arrays and objects are nested more than 128 levels deep."},
  };
  for (const BrokenCase& c : cases) {
    store.env.filename(file(c.content));
    EXPECT_EQ(store.env.count(true), 0u) << c.message;
    EXPECT_EQ(testing::lines(store.kept.take()), std::vector<std::string>{"E: " + c.message});
  }
}

// A repeated key anywhere refuses the file: filename() returns false, nothing merges and nothing
// is logged. repeatedKeys() gives each repeat once, as its path from the root, in the order the
// repeats occur. Array members add no step to the path. A key holding a NUL is compared by all its
// bytes.
TEST_F(EnvConfig, AKeyGivenTwiceInOneObjectRefusesTheFileAndIsNamed) {
  using Keys = std::vector<std::vector<std::string>>;
  const struct {
    std::string content;
    Keys repeated;
  } cases[] = {
      {R"({"work": {"maxBox": 0, "maxBox": -1}})", {{"work", "maxBox"}}},
      {R"({"work": {"compress": "zstd", "name": "b", "compress": "bogus", "compress": "x"}})",
       {{"work", "compress"}}},
      {R"({"work": {"a": 1}, "work": {"a": 2}})", {{"work"}}},
      {R"({"top": 1, "work": {"b": 1, "b": 1}, "top": 2})", {{"work", "b"}, {"top"}}},
      {R"({"work": {"list": [{"k": 1}, {"k": 1, "k": 2}]}})", {{"work", "list", "k"}}},
      {"{\"work\": {\"a\\u0000b\": 1, \"a\\u0000b\": 2}}", {{"work", std::string("a\0b", 3)}}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(store.env.filename(file(c.content))) << c.content;
    EXPECT_EQ(store.env.repeatedKeys(), c.repeated) << c.content;
    EXPECT_EQ(store.env.count(true), 0u) << c.content;
    EXPECT_TRUE(store.kept.take().empty());
  }
  // A file that is no JSON is refused as such, whatever it repeated before the fault.
  EXPECT_FALSE(store.env.filename(file(R"({"a": 1, "a": 2 "b": 3})")));
  // The parse fault replaces any repeat list, so repeatedKeys() is empty after it.
  EXPECT_TRUE(store.env.repeatedKeys().empty());
  EXPECT_EQ(testing::lines(store.kept.take()),
            std::vector<std::string>{
                "E: \"Env:filename\": (offset 16): Missing a comma or '}' after an object member."});
  // The same name in other objects, or in another case, is no repeat; nor is what an earlier file
  // repeated.
  EXPECT_TRUE(store.env.filename(
      file(R"({"work": {"a": 1, "A": 2, "o": {"a": 3}, "l": [{"a": 4}, {"a": 5}]}, "a": 6})")));
  EXPECT_TRUE(store.env.repeatedKeys().empty());
  // "a" and "A" are separate options, and the root member "a": 6 does not reach the option a.
  EXPECT_EQ(store.describe("a"), "uint:1");
  EXPECT_EQ(store.describe("A"), "uint:2");
}

TEST_F(EnvConfig, NestingUpToTheLimitIsRead) {
  std::string deep = "{\"work\": {\"deep\": ";
  // "work" and its object are two levels of the 128.
  for (unsigned level = 2; level < Env::depthLimit; ++level) deep += "[";
  deep += "1";
  for (unsigned level = 2; level < Env::depthLimit; ++level) deep += "]";
  deep += "}}";
  store.env.filename(file(deep));
  EXPECT_TRUE(store.kept.take().empty());
  EXPECT_TRUE(store.env.isType(false, Env::type_t::ARRAY, "deep"));
  // With depthLimit - 2 levels of brackets, for example 126 for a limit of 128, the stored text is
  // 126 '[', the digit and 126 ']': 253 characters.
  EXPECT_EQ(store.env.get<std::string>(false, "deep").size(), 2 * (Env::depthLimit - 2) + 1);
}

TEST_F(EnvConfig, OversizedFilesAreNotRead) {
  std::string big = "{\"work\": {\"a\": \"";
  big += std::string(Env::configLimit, 'x');
  big += "\"}}";
  // The file is configLimit bytes of x plus its wrapper, so it passes the limit. The error gives
  // the file's full size rather than an offset.
  store.env.filename(file(big));
  EXPECT_EQ(store.env.count(true), 0u);
  EXPECT_EQ(testing::lines(store.kept.take()),
            std::vector<std::string>{"E: \"Env:filename\": (size " + std::to_string(big.size()) +
                                     "): The file is larger than 4 Mb."});
}

TEST_F(EnvConfig, WhatIsNoObjectOrNoFileMergesNothingAndSaysSoInItsAnswer) {
  // filename() answers false for a root that is an array or a bare number, and for an empty file.
  for (const std::string& content : {std::string("[1, 2]"), std::string("7"), std::string("")}) {
    EXPECT_FALSE(store.env.filename(file(content))) << content;
  }
  EXPECT_TRUE(store.env.filename(file("{}")));
  EXPECT_FALSE(store.env.filename(scratch.path("missing.json")));
  // A missing path and a directory are refused too. Over the whole test the root stays empty and
  // no message is kept, unlike the syntax faults above.
  EXPECT_FALSE(store.env.filename(scratch.path()));
  EXPECT_EQ(store.env.count(true), 0u);
  EXPECT_TRUE(store.kept.take().empty());
}

}  // namespace
}  // namespace brivok
