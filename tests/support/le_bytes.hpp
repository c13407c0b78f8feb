#pragma once
// Little-endian fields written and read byte by byte, for laying out and reading back file formats
// in tests without the code under test.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brivok::testing {

inline void putLe(std::vector<char>& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
inline void putU8(std::vector<char>& out, uint8_t value) { putLe(out, value, 1); }
inline void putU16(std::vector<char>& out, uint16_t value) { putLe(out, value, 2); }
inline void putU32(std::vector<char>& out, uint32_t value) { putLe(out, value, 4); }
inline void putU64(std::vector<char>& out, uint64_t value) { putLe(out, value, 8); }
inline void putBytes(std::vector<char>& out, const std::vector<char>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
// A length u64 followed by the text's bytes.
inline void putText(std::vector<char>& out, const std::string& text) {
  putU64(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

// The field of `width` bytes at `at`; the caller has checked that it lies inside.
inline uint64_t getLe(const std::vector<char>& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}
inline uint64_t getU64(const std::vector<char>& bytes, size_t at) { return getLe(bytes, at, 8); }

}  // namespace brivok::testing
