// libFuzzer target for date formatting, the path by which dates read from a container reach the
// reports with the user's pattern. The first 8 bytes of an input are the date in milliseconds,
// the next 4 an offset in seconds, the next one a zone code and the next 39 a whole date record
// as a hand-made one could hold it; the rest is the pattern. It checks what formatting promises:
// it returns, the result is never longer than the pattern allows (no directive prints more than
// a few dozen bytes), and a directive-free pattern comes back as it was.
//
// Build and run from the repository root:
//
//     clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Isrc \
//         fuzz/chrono_format_fuzz.cpp src/chrono/*.cpp src/text/*.cpp \
//         $(pkg-config --cflags --libs libpcre2-posix) -o /tmp/chrono_format_fuzz
//     mkdir -p /tmp/chrono-format-corpus
//     /tmp/chrono_format_fuzz -max_total_time=300 -max_len=512 /tmp/chrono-format-corpus

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chrono/chrono.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
T take(const uint8_t*& data, size_t& size) {
  T value{};
  const size_t length = size < sizeof(T) ? size : sizeof(T);
  std::memcpy(&value, data, length);
  data += length;
  size -= length;
  return value;
}

// More than one byte of a pattern can print: "%c" is two bytes for at most 29, even in a
// hand-made record ("Sun Dec 255 255:255:255 65535").
constexpr size_t kMostPerByte = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static brivok::Chrono chrono(nullptr);
  const auto ms = take<uint64_t>(data, size);
  const auto offset = take<int32_t>(data, size);
  const auto zone = static_cast<brivok::Chrono::zone_t>(take<uint8_t>(data, size));
  const auto record = take<brivok::Chrono::DateTime>(data, size);
  const std::string pattern(reinterpret_cast<const char*>(data), size);
  const size_t longest = pattern.size() * kMostPerByte;

  check(chrono.format(ms, pattern).size() <= longest);
  check(chrono.format(ms, offset, pattern).size() <= longest);
  check(chrono.format(ms, zone, pattern).size() <= longest);
  check(chrono.format(record, pattern).size() <= longest);
  if (pattern.find('%') == std::string::npos && ms != 0) {
    check(chrono.format(ms, offset, pattern) == pattern);
  }
  return 0;
}
