// Outside text made safe for a terminal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/printable.hpp"

namespace brivok {
namespace {

TEST(Printable, ControlBytesAndEncodedC1ControlsAreReplaced) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain name.txt", "plain name.txt"},
      {"", ""},
      {"tab\there\r\n", "tab?here??"},
      {"\x1b[31mred\x1b[0m", "?[31mred?[0m"},
      {"del\x7f", "del?"},
      {std::string("nul\0x", 5), "nul?x"},
      {"\xc2\x9b"
       "2J",
       "?2J"},            // U+009B, the one-character CSI
      {"\xc2\x85", "?"},  // U+0085
      {"\xc2\xa0no-break", "\xc2\xa0no-break"},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
       "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"\xc2", "\xc2"},  // cut short: kept as it is
      {"\xff\xfe", "\xff\xfe"},
      {"lone\x9b"
       "2J",
       "lone?2J"},                       // a lone C1 byte, read as such by a Latin-1 terminal
      {"\xe2\x82\x9b", "\xe2\x82\x9b"},  // U+209B: a continuation byte in that range is kept
      {"\xe2\x9b", "\xe2?"},             // cut short, then a lone byte in that range
      {"T\x1b]0;PWNED\x07x.txt", "T?]0;PWNED?x.txt"},
      {"two\nlines", "two?lines"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace brivok
