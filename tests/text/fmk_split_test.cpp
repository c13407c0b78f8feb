// Splitting into trimmed pieces, through Framework and through the free template.

#include <gtest/gtest.h>

#include <list>
#include <set>
#include <string>
#include <vector>

#include "text/fmk.hpp"

namespace brivok {
namespace {

// Each test gets a fresh Framework from the fixture.
class FrameworkSplit : public testing::Test {
 protected:
  Framework fmk;  // applies en_US.UTF-8
};

TEST_F(FrameworkSplit, Narrow) {
  struct Case {
    std::string text;
    std::string delim;
    std::vector<std::string> pieces;
  };
  // Pieces are trimmed after splitting, so blank runs become empty pieces instead of vanishing.
  // Empty text gives no pieces, while blank-only text gives one empty piece. For "a---b" by "--"
  // the cut falls at the first two dashes, leaving "-b".
  const std::vector<Case> cases = {
      {"a|b|c", "|", {"a", "b", "c"}},
      {" a | b ", "|", {"a", "b"}},
      {"a||b", "|", {"a", "", "b"}},
      {"|a", "|", {"", "a"}},
      {"a|", "|", {"a", ""}},
      {"|", "|", {"", ""}},
      {"abc", "|", {"abc"}},
      {"", "|", {}},
      {"   ", "|", {""}},
      {"/usr/lib", "/", {"", "usr", "lib"}},
      {"a--b", "--", {"a", "b"}},
      {"a---b", "--", {"a", "-b"}},
      {"a  b", " ", {"a", "", "b"}},
      {"x\xC2\xA0|\ty\n", "|", {"x\xC2\xA0", "y"}},
      // An empty delimiter gives the trimmed text as its one piece, and nothing for "".
      {" a|b ", "", {"a|b"}},
      {"", "", {}},
      {"  ", "", {""}},
  };
  for (const auto& c : cases) {
    // The container starts filled, so the check also shows that split clears it before adding
    // pieces and returns that same container.
    std::vector<std::string> out = {"left", "over"};
    std::vector<std::string>& result = fmk.split(c.text, c.delim, out);
    EXPECT_EQ(&result, &out);
    EXPECT_EQ(out, c.pieces) << '"' << c.text << "\" by \"" << c.delim << '"';
  }
}

TEST_F(FrameworkSplit, Wide) {
  struct Case {
    std::wstring text;
    std::wstring delim;
    std::vector<std::wstring> pieces;
  };
  // The first row shows that a no-break space, a soft hyphen and an em space are trimmed like
  // blanks.
  const std::vector<Case> cases = {
      {L"\u00A0a\u00AD|\u2003b", L"|", {L"a", L"b"}},
      {L"\u00e9\u2192\u00e8", L"\u2192", {L"\u00e9", L"\u00e8"}},
      {L"", L"|", {}},
      {L"x", L"", {L"x"}},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> out = {L"old"};
    EXPECT_EQ(fmk.split(c.text, c.delim, out), c.pieces);
  }
}

// The free template fills any container it is given. The list keeps order and the duplicate, the
// set orders the pieces and drops the second "b", and the old element is gone from both.
TEST(FreeSplit, FillsAnyContainer) {
  Framework fmk;
  std::list<std::string> list = {"old"};
  EXPECT_EQ(::split(std::string("b | a | b"), std::string("|"), list),
            (std::list<std::string>{"b", "a", "b"}));
  std::set<std::string> set = {"old"};
  EXPECT_EQ(::split(std::string("b|a|b"), std::string("|"), set),
            (std::set<std::string>{"a", "b"}));
  std::vector<std::wstring> wide;
  EXPECT_EQ(::split(std::wstring(L"1 ,2"), std::wstring(L","), wide),
            (std::vector<std::wstring>{L"1", L"2"}));
}

}  // namespace
}  // namespace brivok
