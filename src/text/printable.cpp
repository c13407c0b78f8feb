#include "text/printable.hpp"

#include <cstdint>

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
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x80) {
      shown.push_back(text[index++]);
      continue;
    }
    size_t next = index;
    uint32_t point = 0;
    if (utf8::next(text.data(), text.size(), next, point) == utf8::Read::character) {
      shown.append(text, index, next - index);
      index = next;
      continue;
    }
    // A terminal that reads bytes as Latin-1 takes a lone 0x80 to 0x9F as a C1 control (0x9B
    // opens a control sequence there).
    shown.push_back(byte <= 0x9f ? '?' : text[index]);
    ++index;
  }
  return shown;
}

}  // namespace brivok
