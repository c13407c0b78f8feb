#pragma once
// Outside text (a process's command name, a value given in an option, a name or a link target
// read from a container or a source tree) is shown on a terminal or written to the log only after
// this: a control byte could otherwise move the cursor, recolour, retitle or clear the screen,
// hide the text around it, or start a line of its own in the log.

#include <string>
#include <string_view>

namespace brivok {

// The text with every C0 control byte, DEL and every C1 control, UTF-8 encoded (U+0080 to
// U+009F) or a lone byte 0x80 to 0x9F outside any well-formed character, replaced by '?';
// everything else, other invalid UTF-8 included, is kept as it is.
std::string printable(std::string_view text);

}  // namespace brivok
