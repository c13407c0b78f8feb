// Terminal sequences taken out of a text: what a pipe or a file gets instead of the coloured text.
#include "text/sequences.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivok {
namespace {

TEST(Sequences, ColoursAndResetsGoEverythingElseStays) {
  struct Case {
    std::string text;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain\r\n", "plain\r\n"},
      {"\033[1mCount:\033[0m 5\n", "Count: 5\n"},
      {"\033[32m\033[1m[7%]\033[0m a", "[7%] a"},
      {"\033c\033[0m\r\nResult: ok", "\r\nResult: ok"},
      {"\033[0;37;5;47;107m ..@@ \033[0m", " ..@@ "},
      {"\033[2J\033[Hx", "x"},
      {"\xc3\xbc\033[1m\xc3\xa9", "\xc3\xbc\xc3\xa9"},  // UTF-8 around a sequence
      {"end\033[31", "end"},                            // left open at the end
      {"end\033", "end"},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutSequences(c.text), c.kept) << c.text;
}

}  // namespace
}  // namespace brivok
