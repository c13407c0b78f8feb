/*
 * Parses, stores, compares and prints dotted versions of four one-byte components, keeping a in
 * the top byte of one 32-bit value so that every comparison is a plain unsigned one. The number
 * form is that value with its bytes reversed, so set(unsigned) and num() each reverse once.
 * Conversion errors are printed to standard error and leave the stored value as it was.
 */
#include "runtime/ver.hpp"

#include <array>
#include <cstdio>
#include <exception>
#include <istream>
#include <ostream>

#include "runtime/error_line.hpp"

namespace brivok {

namespace {

constexpr std::size_t kComponents = 4;

// Swaps the byte order, for example 0x01020304 into 0x04030201, so applying it twice gives the
// value back.
std::uint32_t reverseBytes(std::uint32_t value) {
  return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) |
         ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
}

}  // namespace

Version::Version(const char* text) {
  if (text != nullptr) set(std::string(text));
}

Version::Version(const std::string& text) { set(text); }

Version::Version(unsigned int number) { set(number); }

// A number 0x201, with a=1 and b=2 in its low bytes, is stored as 0x01020000.
void Version::set(unsigned int number) { stored_ = reverseBytes(number); }

void Version::set(const std::string& text) {
  if (text.empty()) return;
  // Components are gathered apart and stored only once every piece has converted, so a
  // bad piece leaves the previous version whole.
  std::array<std::uint8_t, kComponents> components{};
  try {
    std::size_t start = 0;
    for (std::size_t index = 0; index < kComponents; ++index) {
      const std::size_t dot = text.find('.', start);
      // A piece runs up to the next dot, or to the end on the last one; "1.2" gives "1", then "2",
      // then stops, leaving c and d 0.
      const std::string piece =
          text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      // Leading blanks and a sign are accepted and the value wraps into one byte: "-1"
      // is 255 and "300" is 44.
      components[index] = static_cast<std::uint8_t>(std::stoi(piece));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  } catch (const std::exception& error) {
    error_line::print(error.what());
    return;
  }
  stored_ = (std::uint32_t{components[0]} << 24) | (std::uint32_t{components[1]} << 16) |
            (std::uint32_t{components[2]} << 8) | std::uint32_t{components[3]};
}

unsigned int Version::num() const { return reverseBytes(stored_); }

Version::operator unsigned int() const { return num(); }

std::string Version::str(std::uint8_t n) const {
  const std::size_t count = n == 0 ? 1 : n > kComponents ? kComponents : n;
  std::string text;
  try {
    for (std::size_t index = 0; index < count; ++index) {
      if (index > 0) text += '.';
      // Component i sits at bit 24 - 8i: with stored 0x01020304, index 2 shifts by 8 and gives 3.
      text += std::to_string((stored_ >> (24 - 8 * index)) & 0xFFu);
    }
  } catch (const std::exception& error) {
    error_line::print(error.what());
  }
  return text;
}

Version::operator std::string() const { return str(3); }

bool Version::operator<(const Version& other) const { return stored_ < other.stored_; }
bool Version::operator>(const Version& other) const { return stored_ > other.stored_; }
bool Version::operator<=(const Version& other) const { return stored_ <= other.stored_; }
bool Version::operator>=(const Version& other) const { return stored_ >= other.stored_; }
bool Version::operator==(const Version& other) const { return stored_ == other.stored_; }
bool Version::operator!=(const Version& other) const { return stored_ != other.stored_; }

Version& Version::operator=(const char* text) {
  if (text != nullptr) set(std::string(text));
  return *this;
}

Version& Version::operator=(const std::string& text) {
  set(text);
  return *this;
}

Version& Version::operator=(unsigned int number) {
  set(number);
  return *this;
}

std::istream& operator>>(std::istream& stream, Version& version) {
  std::string word;
  stream >> word;
  if (!word.empty()) version.set(word);
  return stream;
}

std::ostream& operator<<(std::ostream& stream, const Version& version) {
  return stream << version.str(3);
}

}  // namespace brivok
