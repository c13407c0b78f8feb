#include "app/printable.hpp"

namespace brivok {

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x20 || byte == 0x7f) {
      shown.push_back('?');
    } else if (byte == 0xc2 && index + 1 < text.size() &&
               static_cast<unsigned char>(text[index + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[index + 1]) <= 0x9f) {
      shown.push_back('?');
      ++index;
    } else {
      shown.push_back(static_cast<char>(byte));
    }
  }
  return shown;
}

}  // namespace brivok
