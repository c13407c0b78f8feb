#pragma once
// Outside text (a process's command name, a value given in an option, a name read from a
// container) is shown on a terminal only after this: a control byte could otherwise move the
// cursor, recolour or clear the screen, or hide the text around it.

#include <string>
#include <string_view>

namespace brivok {

// The text with every C0 control byte, DEL and every UTF-8 encoded C1 control (U+0080 to
// U+009F) replaced by '?'; everything else, invalid UTF-8 included, is kept as it is.
std::string printable(std::string_view text);

}  // namespace brivok
