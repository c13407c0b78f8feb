#pragma once
// The one UTF-8 reader of the text library: the wide conversion, the UTF-8 kind test and the
// distance functions' code-point decoder all read characters through it, so they agree on
// what is well-formed. Header-only and allocation-free: the distance functions decode every
// name-search candidate with it.

#include <cstddef>
#include <cstdint>

namespace brivok::utf8 {

enum class Read : uint8_t {
  character,  // one well-formed character was read
  invalid,    // not well-formed UTF-8 at this position
  cut,        // a well-formed start that the end of the text cuts off
};

// Reads the character that starts at text[at] (at < size) into `point` and moves `at` past it;
// on `invalid` or `cut` neither is meaningful. Well-formed is RFC 3629: the shortest form, no
// encoded surrogates, nothing above U+10FFFF; the range of each lead byte's second byte rules
// out all three. A unit wider than a byte is read by its low 8 bits.
template <typename Unit>
constexpr Read next(const Unit* text, size_t size, size_t& at, uint32_t& point) noexcept {
  const auto byteAt = [text](size_t index) {
    return static_cast<unsigned char>(static_cast<uint32_t>(text[index]) & 0xFF);
  };
  const unsigned char lead = byteAt(at);
  if (lead < 0x80) {
    point = lead;
    ++at;
    return Read::character;
  }
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // U+D800..U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return Read::invalid;
  }
  for (size_t index = 1; index < length; ++index) {
    if (at + index >= size) return Read::cut;
    const unsigned char byte = byteAt(at + index);
    if (byte < low || byte > high) return Read::invalid;
    low = 0x80;
    high = 0xBF;
    point = (point << 6) | (byte & 0x3F);
  }
  at += length;
  return Read::character;
}

// The bytes of the control character that starts at text[at] (at < size): 1 for a C0 control or
// DEL, 2 for a C1 control (U+0080 to U+009F) encoded in UTF-8, 0 for anything else. Such a
// character moves a terminal's cursor or recolours it rather than showing.
constexpr size_t controlAt(const char* text, size_t size, size_t at) noexcept {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7f) return 1;
  if (byte == 0xc2 && at + 1 < size) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

// Whether the whole text is well-formed UTF-8; a start cut off by the end is not. Names from a
// file system or a container need not be: they are then compared as bytes, never converted.
template <typename Unit>
constexpr bool wellFormed(const Unit* text, size_t size) noexcept {
  uint32_t point = 0;
  for (size_t at = 0; at < size;) {
    if (next(text, size, at, point) != Read::character) return false;
  }
  return true;
}

}  // namespace brivok::utf8
