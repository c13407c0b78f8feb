/*
 * Copies the text byte by byte, writing one '?' for each control sequence utf8::controlAt reports
 * and stepping past its whole length.
 */
#include "app/printable.hpp"

#include "text/utf8.hpp"

namespace brivok {

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t index = 0; index < text.size();) {
    const size_t control = utf8::controlAt(text.data(), text.size(), index);
    if (control != 0) {
      shown.push_back('?');
      index += control;
    } else {
      shown.push_back(text[index++]);
    }
  }
  return shown;
}

}  // namespace brivok
