/*
 * Exercises RegExp on one thread. build() hands out shared handles cached by pattern and option
 * set for as long as any handle lives. exec() returns the matched texts, match() returns (offset,
 * length) pairs and test() returns a flag, always with the whole match first and the groups after
 * it. error() keeps the last failure message. Edge cases cover empty input and null handles, NUL
 * bytes, invalid UTF-8, a length that stops short of the buffer, NOSUB and more than 255 groups.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "text/reg.hpp"

namespace brivok {
namespace {

using option_t = RegExp::option_t;
using Positions = std::vector<std::pair<size_t, size_t>>;

TEST(RegExpBuild, EmptyPatternGivesEmptyHandleAndKeepsLastError) {
  RegExp reg;
  // An unclosed group fails to compile, which stores a message to compare against later.
  EXPECT_FALSE(reg.build("(", {}));
  const std::string before = reg.error();
  ASSERT_FALSE(before.empty());
  // An empty pattern yields a null handle without being treated as a compile failure.
  EXPECT_EQ(reg.build("", {option_t::UTF8}), nullptr);
  EXPECT_EQ(reg.error(), before);
}

TEST(RegExpBuild, CompileErrorEndsWithTheOffset) {
  RegExp reg;
  EXPECT_EQ(reg.build("(", {}), nullptr);
  EXPECT_THAT(reg.error(), testing::EndsWith("at offset 1"));
  // However long the compiler's text, the stored message stays within 254 bytes.
  EXPECT_LE(reg.error().size(), 254u);
}

TEST(RegExpBuild, SameKeySharesOneExpressionWhileAlive) {
  struct Case {
    std::vector<option_t> first;
    std::vector<option_t> second;
    bool shared;
  };
  // Options act as a set, so order and repeats do not change the key, and each of these cast
  // values builds the same expression as an empty option list.
  const Case cases[] = {
      {{option_t::UTF8, option_t::ICASE}, {option_t::ICASE, option_t::UTF8}, true},
      {{option_t::UTF8, option_t::UTF8}, {option_t::UTF8}, true},
      {{}, {option_t::UTF8}, false},
      {{static_cast<option_t>(9)}, {}, true},
      {{static_cast<option_t>(0), static_cast<option_t>(1)}, {}, true},
      {{static_cast<option_t>(255)}, {}, true},
      {{option_t::ICASE}, {option_t::MULTILINE}, false},
  };
  for (const Case& c : cases) {
    RegExp reg;
    const auto first = reg.build("a(b)c", c.first);
    const auto second = reg.build("a(b)c", c.second);
    ASSERT_TRUE(first && second);
    // The pointer difference gives the failing case's index.
    EXPECT_EQ(first == second, c.shared) << "case " << (&c - cases);
  }
}

TEST(RegExpBuild, DifferentPatternsAreDifferentExpressions) {
  RegExp reg;
  EXPECT_NE(reg.build("a", {}), reg.build("b", {}));
}

TEST(RegExpBuild, ReleasedExpressionIsCompiledAfresh) {
  RegExp reg;
  // A weak_ptr watches the entry without keeping it alive.
  std::weak_ptr<RegExp::Expression> old;
  {
    const auto first = reg.build("x+", {});
    ASSERT_TRUE(first);
    old = first;
    EXPECT_EQ(reg.build("x+", {}), first);
  }
  // Expired once the scope's handles are gone, so the cache itself holds no strong reference.
  EXPECT_TRUE(old.expired());
  const auto again = reg.build("x+", {});
  ASSERT_TRUE(again);
  // The replacement is a newly compiled expression, not the dead one revived.
  EXPECT_TRUE(again->compiled);
  EXPECT_EQ(reg.exec("axxb", again), (std::vector<std::string>{"xx"}));
  // The fresh expression is what the cache hands out now.
  EXPECT_EQ(reg.build("x+", {}), again);
}

TEST(RegExpBuild, HandlesOutliveTheirRegExp) {
  std::shared_ptr<RegExp::Expression> kept;
  {
    RegExp reg;
    // The handle outlives the RegExp that built it and still works through a different RegExp,
    // giving the whole match and its one group.
    kept = reg.build("(\\d+)", {});
  }
  ASSERT_TRUE(kept);
  EXPECT_TRUE(static_cast<bool>(*kept));
  RegExp other;
  EXPECT_EQ(other.exec("ab12", kept), (std::vector<std::string>{"12", "12"}));
}

TEST(RegExpBuild, ExpressionBoolAssignment) {
  RegExp::Expression expression;
  EXPECT_FALSE(expression);
  // Assignment returns the expression itself, so its bool conversion shows the stored flag.
  EXPECT_TRUE(static_cast<bool>(expression = true));
  // Back to false before it goes: it was never compiled, so there is nothing to release.
  expression = false;
  EXPECT_FALSE(expression.compiled);
}

TEST(RegExpBuild, EveryOptionCompiles) {
  RegExp reg;
  // Each option value from 0 to 10 is tried alone, and all must compile.
  for (int value = 0; value <= 10; ++value) {
    EXPECT_TRUE(reg.build("a.b", {static_cast<option_t>(value)})) << value << ": " << reg.error();
  }
}

TEST(RegExpExec, GroupsAsTextsAndPositions) {
  struct Case {
    std::string pattern;
    std::vector<option_t> options;
    std::string text;
    std::vector<std::string> texts;
    Positions positions;
  };
  // Positions are (offset, length); an unset group gives "" and (0, 0). Example: "b(c)?d" on "abd"
  // matches "bd" at offset 1 with length 2, while group 1 stays unset.
  const Case cases[] = {
      {R"(([a-z])(\d))", {}, "a1b", {"a1", "a", "1"}, {{0, 2}, {0, 1}, {1, 1}}},
      {"(a)|(b)", {}, "b", {"b", "", "b"}, {{0, 1}, {0, 0}, {0, 1}}},
      {"b(c)?d", {}, "abd", {"bd", ""}, {{1, 2}, {0, 0}}},
      {"ABC", {option_t::ICASE}, "xabcx", {"abc"}, {{1, 3}}},
      {"^b", {option_t::MULTILINE}, "a\nb", {"b"}, {{2, 1}}},
      {"a.b", {option_t::DOTALL}, "a\nb", {"a\nb"}, {{0, 3}}},
      {"a+", {option_t::UNGREEDY}, "aaa", {"a"}, {{0, 1}}},
      {"^.$", {option_t::UTF8}, "\xC3\xA9", {"\xC3\xA9"}, {{0, 2}}},
      {"(\\d+)\\s*(kb|mb)$",
       {option_t::UTF8, option_t::ICASE},
       "10 KB",
       {"10 KB", "10", "KB"},
       {{0, 5}, {0, 2}, {3, 2}}},
      // An empty match never counts: the first non-empty one does.
      {"x*", {}, "abxx", {"xx"}, {{2, 2}}},
  };
  for (const Case& c : cases) {
    RegExp reg;
    const auto expression = reg.build(c.pattern, c.options);
    ASSERT_TRUE(expression) << c.pattern << ": " << reg.error();
    EXPECT_EQ(reg.exec(c.text, expression), c.texts) << c.pattern;
    EXPECT_EQ(reg.match(c.text, expression), c.positions) << c.pattern;
    EXPECT_TRUE(reg.test(c.text, expression)) << c.pattern;
  }
}

TEST(RegExpExec, NoMatchGivesNothingAndMatchFailed) {
  struct Case {
    std::string pattern;
    std::vector<option_t> options;
    std::string text;
  };
  // Each case has no non-empty match in its text.
  const Case cases[] = {
      {"(\\d)", {}, "abc"},
      {"x*", {}, "abc"},        // only an empty match exists
      {"^.$", {}, "\xC3\xA9"},  // two bytes without UTF8
      {"ABC", {}, "abc"},
      {"a.b", {}, "a\nb"},  // PCRE2's '.' refuses a line end without DOTALL
  };
  for (const Case& c : cases) {
    RegExp reg;
    const auto expression = reg.build(c.pattern, c.options);
    ASSERT_TRUE(expression) << c.pattern;
    EXPECT_TRUE(reg.exec(c.text, expression).empty()) << c.pattern;
    // A plain miss records "match failed" as the last error.
    EXPECT_EQ(reg.error(), "match failed");
    EXPECT_TRUE(reg.match(c.text, expression).empty()) << c.pattern;
    EXPECT_FALSE(reg.test(c.text, expression)) << c.pattern;
  }
}

TEST(RegExpExec, EmptyTextOrHandleLeavesLastErrorAlone) {
  RegExp reg;
  const auto expression = reg.build("a", {});
  ASSERT_TRUE(expression);
  EXPECT_TRUE(reg.exec("b", expression).empty());
  ASSERT_EQ(reg.error(), "match failed");
  EXPECT_FALSE(reg.build(")", {}));
  const std::string compileError = reg.error();
  ASSERT_NE(compileError, "match failed");

  // Empty text, a null pointer, a zero length or a null handle all give an empty result and never
  // write an error.
  const std::shared_ptr<RegExp::Expression> none;
  EXPECT_FALSE(reg.test("", expression));
  EXPECT_FALSE(reg.test("a", none));
  EXPECT_FALSE(reg.test(nullptr, 5, expression));
  EXPECT_FALSE(reg.test("a", 0, expression));
  EXPECT_TRUE(reg.exec("", expression).empty());
  EXPECT_TRUE(reg.exec("a", none).empty());
  EXPECT_TRUE(reg.exec(nullptr, 3, expression).empty());
  EXPECT_TRUE(reg.match("", expression).empty());
  EXPECT_TRUE(reg.match("a", none).empty());
  EXPECT_TRUE(reg.match("a", 0, expression).empty());
  EXPECT_EQ(reg.error(), compileError);
  // A later success leaves the last failure in place.
  EXPECT_TRUE(reg.test("a", expression));
  EXPECT_EQ(reg.error(), compileError);
}

TEST(RegExpExec, InvalidUtf8TextIsAFailureWithAMessage) {
  RegExp reg;
  const auto expression = reg.build("a", {option_t::UTF8});
  ASSERT_TRUE(expression);
  // The 0xFF byte cannot start a UTF-8 sequence, so matching fails with a message rather than
  // silently.
  EXPECT_TRUE(reg.exec("a\xFF", expression).empty());
  EXPECT_FALSE(reg.error().empty());
}

TEST(RegExpExec, MatchingStopsAtTheFirstNul) {
  const std::string text("ab\0cd", 5);
  struct Case {
    std::string pattern;
    bool found;
  };
  // In "ab\0cd", "b$" matches because the subject ends at the NUL, and "c" and "d" lie beyond it.
  const Case cases[] = {{"b", true}, {"c", false}, {"d$", false}, {"b$", true}};
  for (const Case& c : cases) {
    RegExp reg;
    const auto expression = reg.build(c.pattern, {});
    EXPECT_EQ(reg.test(text, expression), c.found) << c.pattern;
    EXPECT_EQ(reg.test(text.data(), 100, expression), c.found) << c.pattern;
    EXPECT_EQ(reg.exec(text, expression).empty(), !c.found) << c.pattern;
  }
}

// The pointer forms take a length and must not look past it, even when no NUL follows.
TEST(RegExpExec, PointerFormsStayInsideTheGivenLength) {
  const long page = sysconf(_SC_PAGESIZE);
  // Two fresh pages; the second is made inaccessible so that any read past the text faults.
  void* mapping =
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  // The deleter unmaps the pages even when an ASSERT returns early.
  std::unique_ptr<void, std::function<void(void*)>> unmap(
      mapping, [page](void* address) { munmap(address, 2 * page); });
  char* guard = static_cast<char*>(mapping) + page;
  ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
  // "abcdef" ends right at the inaccessible page: reading one byte further faults.
  const char* text = guard - 6;
  // The six bytes fill the end of the first page, directly before the guard page.
  std::memcpy(guard - 6, "abcdef", 6);

  RegExp reg;
  const auto tail = reg.build("(e)(f)$", {});
  ASSERT_TRUE(tail);
  EXPECT_TRUE(reg.test(text, 6, tail));
  EXPECT_EQ(reg.exec(text, 6, tail), (std::vector<std::string>{"ef", "e", "f"}));
  // "ef" starts at offset 4 of "abcdef"; its groups take one byte each at offsets 4 and 5.
  EXPECT_EQ(reg.match(text, 6, tail), (Positions{{4, 2}, {4, 1}, {5, 1}}));

  // A shorter length hides the rest of the text: the subject ends after "abc".
  const auto pastEnd = reg.build("d", {});
  const auto atEnd = reg.build("c$", {});
  EXPECT_FALSE(reg.test(text, 3, pastEnd));
  EXPECT_TRUE(reg.exec(text, 3, pastEnd).empty());
  EXPECT_TRUE(reg.match(text, 3, pastEnd).empty());
  // With length 3 the subject ends after "c", so "$" matches there.
  EXPECT_EQ(reg.exec(text, 3, atEnd), (std::vector<std::string>{"c"}));
}

// Each result slot is read with a full-width index: expressions with more than 255 groups fill
// every entry.
TEST(RegExpExec, ManyGroupsFillEveryEntry) {
  // 300 groups go past what an 8-bit index could reach; letters cycle, so index 26 is 'a' again.
  constexpr size_t groups = 300;
  std::string pattern;
  std::string text;
  for (size_t index = 0; index < groups; ++index) {
    pattern += "(.)";
    text += static_cast<char>('a' + index % 26);
  }
  RegExp reg;
  const auto expression = reg.build(pattern, {});
  ASSERT_TRUE(expression) << reg.error();
  // groups() counts capture groups alone, so results carry groups + 1 entries.
  ASSERT_EQ(expression->groups(), groups);

  const auto texts = reg.exec(text, expression);
  ASSERT_EQ(texts.size(), groups + 1);
  EXPECT_EQ(texts[0], text);
  const auto positions = reg.match(text, expression);
  ASSERT_EQ(positions.size(), groups + 1);
  for (size_t index = 1; index <= groups; ++index) {
    EXPECT_EQ(texts[index], std::string(1, text[index - 1])) << index;
    // Group i captures the single letter at offset i - 1.
    EXPECT_EQ(positions[index], std::make_pair(index - 1, size_t{1})) << index;
  }
}

// PCRE2 reports no positions for NOSUB: a match is still a match, with every entry empty.
TEST(RegExpExec, NosubReportsMatchesWithoutPositions) {
  RegExp reg;
  const auto expression = reg.build("(b)(c)", {option_t::NOSUB});
  ASSERT_TRUE(expression);
  EXPECT_TRUE(reg.test("abcd", expression));
  EXPECT_FALSE(reg.test("abd", expression));

  const auto texts = reg.exec("abcd", expression);
  // The entry count still follows the group count even though nothing is filled in.
  EXPECT_EQ(texts.size(), expression->groups() + 1);
  for (const std::string& entry : texts) EXPECT_EQ(entry, "");
  const auto positions = reg.match("abcd", expression);
  EXPECT_EQ(positions.size(), texts.size());
  for (const auto& entry : positions) EXPECT_EQ(entry, std::make_pair(size_t{0}, size_t{0}));

  // A NOSUB miss is reported just like any other miss.
  EXPECT_TRUE(reg.exec("xyz", expression).empty());
  EXPECT_EQ(reg.error(), "match failed");
}

}  // namespace
}  // namespace brivok
