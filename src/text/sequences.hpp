#pragma once
// Terminal control sequences in the texts the tool prints: colours and screen resets belong on a
// terminal only, so a text bound for a pipe, a file or a reader who asked for no colour is
// printed without them.

#include <string>
#include <string_view>

namespace brivok {

// The text without its escape sequences: ESC c (reset), and every ESC [ ... sequence up to and
// including its final byte (an '@' to '~'); a sequence left open at the end is dropped. A lone
// ESC before anything else is dropped with the byte after it. Everything else is kept as it is.
std::string withoutSequences(std::string_view text);

}  // namespace brivok
