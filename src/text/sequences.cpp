#include "text/sequences.hpp"

namespace brivok {

std::string withoutSequences(std::string_view text) {
  constexpr char escape = '\x1b';
  std::string kept;
  kept.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != escape) {
      kept += text[at];
      continue;
    }
    if (at + 1 < text.size() && text[at + 1] == '[') {
      size_t end = at + 2;
      while (end < text.size() && (text[end] < '@' || text[end] > '~')) ++end;
      at = end;  // the final byte, or past the end
    } else {
      ++at;  // ESC c and any other two-byte sequence
    }
  }
  return kept;
}

}  // namespace brivok
