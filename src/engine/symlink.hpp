#pragma once
// The stored form of one link node's target: a flag, the target node's nid and the target path
// split into components.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "text/fmk.hpp"

namespace brivok {

class Symlink {
 public:
  // Serialised form, little-endian: flag, nid, component count, then per component its length
  // byte and its bytes. A record without components serialises to nothing.
  struct Layout {
    static constexpr size_t relative = 0;    // uint8_t
    static constexpr size_t nid = 1;         // uint64_t
    static constexpr size_t count = 9;       // uint16_t
    static constexpr size_t components = 11;
  };
  static constexpr size_t maxComponent = 255;    // one length byte
  static constexpr size_t maxComponents = 65535; // the count's width

  explicit Symlink(const Framework* fmk);

  // Takes the path's components, and sets the flag from its form: clear when the first component
  // names a drive (holds ':') or the path starts with "/", set otherwise. The nid stays. An empty
  // path changes nothing; a path with a component of more than 255 bytes or with more than 65535
  // components cannot be stored and leaves the record without a path.
  Symlink& operator=(const std::string& path);
  // A literal path must not fall to the flag's overload through the pointer-to-bool conversion.
  Symlink& operator=(const char* path) { return *this = std::string(path == nullptr ? "" : path); }
  // A link to a node of the container: the path taken as above, then the flag set and the nid
  // given. The order matters: a path's own form must not clear the flag of an inner link, or a
  // top-level name holding ':' would be read as a drive and dropped.
  Symlink& inside(const std::string& path, uint64_t target);

  Symlink& operator=(bool flag) noexcept;
  Symlink& operator=(uint64_t target) noexcept;
  // Any other integer is a nid as well, rather than an ambiguous choice between flag and nid.
  template <std::integral T>
    requires(!std::is_same_v<T, bool> && !std::is_same_v<T, uint64_t>)
  Symlink& operator=(T target) noexcept {
    return *this = static_cast<uint64_t>(target);
  }
  explicit operator bool() const noexcept;
  explicit operator uint64_t() const noexcept;
  // The node the record names inside the container: its nid, 0 for the root of the tree (an
  // inner link to "."); none for a place outside the container, or an inner record naming no node.
  std::optional<uint64_t> node() const;

  // The path rebuilt from the components; empty without them.
  explicit operator std::string() const;

  explicit operator std::vector<char>() const;
  // Reads a serialised form. One of 9 bytes or less changes nothing; one whose count and lengths
  // do not match the bytes that follow leaves the record empty (flag 0, nid 0, no path).
  Symlink& operator=(const std::vector<char>& form);

 private:
  uint8_t relative = 0;
  uint64_t nid = 0;
  std::vector<uint8_t> components;  // count, then the components, as stored
  const Framework* fmk;
};

}  // namespace brivok
