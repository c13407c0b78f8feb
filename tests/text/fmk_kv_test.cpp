// Key/value text, URL positions, the parser's user zones and pictures.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/fmk.hpp"

namespace brivok {
namespace {

using Pairs = std::unordered_map<std::string, std::string>;
using WidePairs = std::unordered_map<std::wstring, std::wstring>;
using Positions = std::map<size_t, size_t>;

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

WidePairs widen(const Pairs& pairs) {
  WidePairs wide;
  for (const auto& [key, value] : pairs) wide.emplace(widen(key), widen(value));
  return wide;
}

class FrameworkKv : public testing::Test {
 protected:
  // Both forms with the delimiter '&', the separator '=' and the quote mark '~' unless given.
  void expectPairs(const std::string& text, const Pairs& expected, const std::string& delimiter = "&",
                   const std::string& separator = "=",
                   const std::vector<std::string>& quotes = {"~"}) {
    EXPECT_EQ(fmk.kv(text, delimiter, separator, quotes), expected) << text;
    std::vector<std::wstring> wideQuotes;
    for (const std::string& quote : quotes) wideQuotes.push_back(widen(quote));
    EXPECT_EQ(fmk.kv(widen(text), widen(delimiter), widen(separator), wideQuotes),
              widen(expected))
        << text;
  }

  Framework fmk;
};

TEST_F(FrameworkKv, CutsPairs) {
  struct Case {
    std::string text;
    Pairs expected;
  };
  const std::vector<Case> cases = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      // A delimiter inside a value stays in it when another key follows.
      {"a=1&2&b=3", {{"a", "1&2"}, {"b", "3"}}},
      {"a=1&flag&b=2", {{"a", "1&flag"}, {"b", "2"}}},
      {"a=&b=2", {{"b", "2"}}},   // an empty value is left out
      {"a=1&a=2", {{"a", "1"}}},  // the first value of a key wins
      {"a=&a=2", {{"a", "2"}}},   // ...and an empty first value is no value
      // An escaped separator starts no new pair, and its backslash stays.
      {"a=x\\=y&b=2", {{"a", "x\\=y"}, {"b", "2"}}},
      {"a=~x y~&b=1", {{"a", "x y"}, {"b", "1"}}},
      {"a=~x\\~y~", {{"a", "x\\~y"}}},
      {" a = 1 ", {{" a ", " 1 "}}},  // nothing is trimmed
      {"a=1&&&b=2", {{"a", "1&&"}, {"b", "2"}}},
      {"a=~1~&&&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&", {{"a", "1"}}},
      {"a=1=2", {{"a", "1=2"}}},  // a next separator without a delimiter before it
      {"=1", {{"", "1"}}},
      {"a=", {}},
      {"a=~", {{"a", "~"}}},  // a mark at the last character opens nothing
      {"a=~~&b=2", {{"b", "2"}}},
      {"abc", {}},            // no separator at all
      {"&&&", {}},
  };
  for (const Case& c : cases) expectPairs(c.text, c.expected);
}

TEST_F(FrameworkKv, EmptyArgumentsGiveNothing) {
  EXPECT_TRUE(fmk.kv("", "&", "=", {"~"}).empty());
  EXPECT_TRUE(fmk.kv("a=1", "", "=", {"~"}).empty());
  EXPECT_TRUE(fmk.kv("a=1", "&", "", {"~"}).empty());
  EXPECT_TRUE(fmk.kv("a=1", "&", "=", {}).empty());
  EXPECT_TRUE(fmk.kv(L"a=1", L"&", L"=", {}).empty());
}

TEST_F(FrameworkKv, LongerMarksAndSeveralQuotes) {
  expectPairs("k:''x; y'';n:\"a'b\";z:3", {{"k", "x; y"}, {"n", "a'b"}, {"z", "3"}}, ";", ":",
              {"''", "\""});
  // The marks are tried in their order.
  expectPairs("a=<<x<<&b=<y<", {{"a", "x"}, {"b", "y"}}, "&", "=", {"<<", "<"});
  expectPairs("key=>>value>>, other=>>v>>", {{"key", "value"}, {" other", "v"}}, ",", "=", {">>"});
  expectPairs("a := 1 ; b := 2", {{"a ", " 1 "}, {" b ", " 2"}}, ";", ":=", {"\""});
  // An empty mark stands everywhere; it is ignored rather than opening every value.
  expectPairs("a=1&b=~2~", {{"a", "1"}, {"b", "2"}}, "&", "=", {"", "~"});
}

TEST_F(FrameworkKv, UnclosedQuoteRunsToTheEnd) {
  // The value keeps its last character: nothing closes it, so nothing is cut from it.
  expectPairs("a=~xyz", {{"a", "xyz"}});
  expectPairs("a=~x\\~", {{"a", "x\\~"}});
  expectPairs("b=2&a=~x&c=3", {{"b", "2"}, {"a", "x&c=3"}});
}

TEST_F(FrameworkKv, BackslashRunsOfAnyLength) {
  // The parity of the run before a mark decides, however long the run is.
  struct Case {
    size_t backslashes;
    bool closes;
  };
  const std::vector<Case> cases = {{0, true},   {1, false},   {2, true},    {254, true},
                                   {255, false}, {256, true}, {257, false}, {511, false},
                                   {512, true},  {70001, false}};
  for (const Case& c : cases) {
    const std::string run(c.backslashes, '\\');
    const std::string text = "a=~x" + run + "~&b=1~";
    const Pairs expected = c.closes ? Pairs{{"a", "x" + run}, {"b", "1~"}}
                                    : Pairs{{"a", "x" + run + "~&b=1"}};
    EXPECT_EQ(fmk.kv(text, "&", "=", {"~"}), expected) << c.backslashes;
    EXPECT_EQ(fmk.kv(widen(text), L"&", L"=", {L"~"}), widen(expected)) << c.backslashes;
  }
}

TEST_F(FrameworkKv, CraftedTextsEndAndStayInside) {
  // Shapes that revisit the text: long escape chains, separators and delimiters back to back,
  // unclosed marks, marks at the very end. Each must end and give a value that is a piece of
  // the text.
  const std::vector<std::string> texts = {
      std::string(100000, '='),
      std::string(100000, '&'),
      std::string(100000, '~'),
      std::string(100000, '\\'),
      [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) text += "\\=";
        return text;
      }(),
      [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) text += "a=&";
        return text;
      }(),
      [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) text += "=~\\~";
        return text;
      }(),
      [] {
        std::string text = "k=";
        for (int i = 0; i < 20000; ++i) text += "&=\\=";
        return text + "~";
      }(),
  };
  for (const std::string& text : texts) {
    const Pairs pairs = fmk.kv(text, "&", "=", {"~", "=~"});
    for (const auto& [key, value] : pairs) {
      EXPECT_NE(text.find(key), std::string::npos);
      EXPECT_NE(text.find(value), std::string::npos);
      EXPECT_FALSE(value.empty());
    }
  }
  EXPECT_EQ(fmk.kv(std::string(100000, '='), "&", "=", {"~"}),
            (Pairs{{"", std::string(99999, '=')}}));
}

// Escaped separators between delimiters: every pass takes an escaped separator for its key and
// looks past all the others for the next unescaped one. Looking again on every pass made such a
// text cost time quadratic in its length (minutes for a few hundred kilobytes).
TEST_F(FrameworkKv, EscapedSeparatorsAreScannedOnce) {
  std::string text = "k=";
  for (int i = 0; i < 200000; ++i) text += "\\=&";
  EXPECT_EQ(fmk.kv(text, "&", "=", {"~"}), (Pairs{{"k", "\\="}}));
  EXPECT_EQ(fmk.kv(widen(text), L"&", L"=", {L"~"}), (WidePairs{{L"k", L"\\="}}));
  // The same text closed by a real pair: the first value reaches up to the last delimiter.
  text += "z=1";
  const Pairs closed = fmk.kv(text, "&", "=", {"~"});
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed.at("k"), text.substr(2, text.size() - 6));
  EXPECT_EQ(closed.at("z"), "1");
}

// Texts are built from pieces so that no complete address literal needs to stand in the source.
const std::string scheme = "://";
const std::string at = "@";

TEST_F(FrameworkKv, UrlPositions) {
  struct Case {
    std::string text;
    Positions expected;
  };
  const std::string first = "http" + scheme + "example.com/abc";
  const std::string second = "https" + scheme + "example.org";
  const std::string mail = "user" + at + "example.net";
  const std::vector<Case> cases = {
      {"see " + first + " and then " + second + " too", {{4, 26}, {36, 55}}},
      {"write " + mail + " or look at example.com/ now", {{6, 22}, {34, 46}}},
      // The parser reports a bare domain as nothing, and the search ends there.
      {"example.com then " + first, {}},
      {"1.2.3.4 and 5.6.7.8", {{0, 7}, {12, 19}}},
      {"nothing here", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(fmk.urls(c.text), c.expected) << c.text;
}

TEST_F(FrameworkKv, UrlPositionsEmptyTheUserZonesOfAText) {
  fmk.domainZone("xyzzy");
  EXPECT_TRUE(fmk.urls("").empty());
  EXPECT_EQ(fmk.domainZones(), (std::set<std::string>{"xyzzy"}));
  fmk.urls("1.2.3.4");
  EXPECT_TRUE(fmk.domainZones().empty());
}

TEST_F(FrameworkKv, ManyAddressesAreAllFound) {
  std::string text;
  Positions expected;
  for (int i = 0; i < 200; ++i) {
    const std::string address = "10.0." + std::to_string(i / 100) + "." + std::to_string(i % 100);
    expected.emplace(text.size(), text.size() + address.size());
    text += address + " , ";
  }
  EXPECT_EQ(fmk.urls(text), expected);
}

TEST_F(FrameworkKv, DomainZones) {
  using Zones = std::set<std::string>;
  fmk.domainZone("");
  fmk.domainZone("com");  // built in
  EXPECT_TRUE(fmk.domainZones().empty());
  fmk.domainZone("xyzzy");
  fmk.domainZone("qq");
  EXPECT_EQ(fmk.domainZones(), (Zones{"qq", "xyzzy"}));
  fmk.domainZones(Zones{});  // an empty set changes nothing
  EXPECT_EQ(fmk.domainZones(), (Zones{"qq", "xyzzy"}));
  fmk.domainZones(Zones{"zz"});
  EXPECT_EQ(fmk.domainZones(), (Zones{"zz"}));
}

// The two lists as code points in hexadecimal, the code points of one picture joined by '+'.
const std::vector<std::string> playfulCodes = {
      "1F3B2", "1F3B0", "1F3D3", "1F3B1", "1F95A", "26BD+FE0F", "1F3C0", "1F3C8", "26BE+FE0F",
      "1F94E", "1F3D0", "1FA99", "1F3BE", "1F3D1", "1F9F2", "1F3F9", "1F9F1",
      "1F3CB+200D+2640+FE0F", "26F9+200D+2640+FE0F", "1F93D+200D+2640+FE0F", "1F941", "1F56F",
      "1F3B3", "1F3AE", "1F64F", "1F92A", "1F644", "1F60F", "1F60A", "263A+FE0F", "1F609", "1F914",
      "1F60B", "1F624", "1F925", "1F9D0", "1F913", "1F607", "1F643", "1F92B", "1F92D", "1F642",
      "1F917", "1F929", "1F60C", "1F60E", "1F921", "1F920", "1F31F", "1F9E0", "1F440", "1F441",
      "1F3E6", "1F6F8", "1F3AC", "2764+FE0F", "1F4C8", "1F6D2", "1F6CE", "1F939+200D+2640+FE0F",
      "261D+FE0F", "1F388", "1F9DA", "1F54A", "2728", "26A1+FE0F", "1F30F", "1F525", "1FA81",
      "1F3BB", "1F3B2", "1F3AA", "1F6A6", "1F1F7+1F1FA", "1F4FA", "1F3F8", "1F680", "23F3", "23F3",
      "2668+FE0F", "1F4C9", "1F4A4", "1F4CA", "1F3F3+FE0F",
};
const std::vector<std::string> festiveCodes = {
      "1F37E", "1F389", "1F38A", "1F388", "1F381", "1F973", "1F929", "1F60D", "1F970", "1F91D",
      "1F64C", "1F450", "1F44C", "270C+FE0F", "1F91F", "1F41D", "1F396", "1F947", "1F948", "1F949",
      "1F3C5", "1F4B3", "1F9E8", "1F6AC", "1F3C6", "1F3AF", "1F48E", "1F52E", "1F397", "1F3F5",
      "1F4AA", "1F44D", "1FA84", "1F48D", "23F0", "1F9EE", "1F478", "1F934", "1F977", "1F496",
      "1F498", "1F6CD", "1F49D", "1F9F8", "1F4B8", "1F9DF+200D+2642+FE0F", "1F49E",
      "1F469+200D+1F4BB", "1F380", "1F445", "1F48B", "1F6A8", "1F9BE", "1F9A0", "1F4A9", "1F47E",
      "1F47C", "1F4A5", "1F4AB", "1F31E", "1F36B", "1F382", "1F4AF", "1F4F0",
      "2764+FE0F+200D+1F525", "1F3A3", "1F3C1", "1F9FE", "1F4B6", "1F4B7", "1F4B4", "1F4B5",
};

std::set<std::string> pictures(const std::vector<std::string>& codes) {
  const Framework fmk;
  std::set<std::string> texts;
  for (const std::string& entry : codes) {
    std::wstring wide;
    for (size_t at = 0; at < entry.size();) {
      size_t used = 0;
      const unsigned long code = std::stoul(entry.substr(at), &used, 16);
      if (code < 0x10000) {
        wide += static_cast<wchar_t>(code);
      } else {  // UTF-16 code units, as Framework::convert expects
        wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
        wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
      }
      at += used + 1;  // past the '+'
    }
    texts.insert(fmk.convert(wide));
  }
  return texts;
}

TEST_F(FrameworkKv, PicturesComeFromTheirList) {
  const std::set<std::string> playful = pictures(playfulCodes);
  const std::set<std::string> festive = pictures(festiveCodes);
  ASSERT_EQ(playfulCodes.size(), 84u);
  ASSERT_EQ(playful.size(), 82u);  // the die and the hourglass stand twice
  ASSERT_EQ(festive.size(), 72u);
  std::set<std::string> seenPlayful;
  std::set<std::string> seenFestive;
  for (int i = 0; i < 2000; ++i) {
    const std::string picture = fmk.icon(false);
    EXPECT_EQ(playful.count(picture), 1u) << picture;
    seenPlayful.insert(picture);
    const std::string celebration = fmk.icon(true);
    EXPECT_EQ(festive.count(celebration), 1u) << celebration;
    seenFestive.insert(celebration);
  }
  // Draws are random, yet 2000 of them that all hit a handful of pictures mean a broken draw.
  EXPECT_GT(seenPlayful.size(), 20u);
  EXPECT_GT(seenFestive.size(), 20u);
}

}  // namespace
}  // namespace brivok
