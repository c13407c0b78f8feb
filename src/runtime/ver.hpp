#pragma once
// A dotted version a.b.c.d of up to four one-byte components.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace brivok {

// Held so that comparing two versions is one unsigned comparison; the number form is the
// one written into part-file headers, whose little-endian bytes read a, b, c, d.
class Version {
 public:
  Version() = default;
  Version(const char* text);
  Version(const std::string& text);
  Version(unsigned int number);

  // From a number form.
  void set(unsigned int number);
  // Parses a.b.c.d; missing components are 0 and components past the fourth are ignored.
  // An empty text, or one with a piece that is not a number, leaves the value unchanged.
  void set(const std::string& text);

  // a + b·2^8 + c·2^16 + d·2^24.
  unsigned int num() const;
  operator unsigned int() const;

  // The first n components joined by "."; n = 0 counts as 1 and n above 4 as 4.
  std::string str(std::uint8_t n) const;
  operator std::string() const;

  bool operator<(const Version& other) const;
  bool operator>(const Version& other) const;
  bool operator<=(const Version& other) const;
  bool operator>=(const Version& other) const;
  bool operator==(const Version& other) const;
  bool operator!=(const Version& other) const;

  Version& operator=(const char* text);
  Version& operator=(const std::string& text);
  Version& operator=(unsigned int number);
  Version& operator=(const Version& other) = default;
  Version(const Version& other) = default;

  // Reads one whitespace-delimited word; a non-empty word is assigned as text.
  friend std::istream& operator>>(std::istream& stream, Version& version);
  // Writes str(3).
  friend std::ostream& operator<<(std::ostream& stream, const Version& version);

 private:
  // a in the highest-order byte down to d in the lowest.
  std::uint32_t stored_ = 0;
};

}  // namespace brivok
