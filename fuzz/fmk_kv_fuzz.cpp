// libFuzzer target for the key/value cutter and the URL positions of Framework. The first bytes
// of an input choose the delimiter, the separator and two quote marks; the rest is the text. It
// checks what the cutter promises: it ends, every key and value is a piece of the text, no value
// is empty, and the wide form cuts a byte-for-byte widened text the same way. URL positions
// must lie inside the text, in ascending order, without overlapping.
//
// Build and run from the repository root:
//
//     clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Isrc \
//         fuzz/fmk_kv_fuzz.cpp src/text/*.cpp $(pkg-config --cflags --libs libpcre2-posix) \
//         -o /tmp/fmk_kv_fuzz
//     mkdir -p /tmp/fmk-kv-corpus && /tmp/fmk_kv_fuzz -max_total_time=300 -max_len=4096 /tmp/fmk-kv-corpus

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/fmk.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::wstring widen(const std::string& text) {
  std::wstring wide;
  for (const char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

// A piece of 1..3 bytes, its length taken from the low bits of the first byte.
std::string piece(const uint8_t*& data, size_t& size) {
  if (size == 0) return {};
  const size_t length = std::min<size_t>(1 + (data[0] & 3) % 3, size - 1);
  std::string text(reinterpret_cast<const char*>(data + 1), length);
  data += 1 + length;
  size -= 1 + length;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static brivok::Framework* fmk = new brivok::Framework();
  const std::string delimiter = piece(data, size);
  const std::string separator = piece(data, size);
  const std::vector<std::string> quotes = {piece(data, size), piece(data, size)};
  const std::string text(reinterpret_cast<const char*>(data), size);

  const auto pairs = fmk->kv(text, delimiter, separator, quotes);
  for (const auto& [key, value] : pairs) {
    check(!value.empty());
    check(text.find(key) != std::string::npos);
    check(text.find(value) != std::string::npos);
  }
  std::vector<std::wstring> wideQuotes;
  for (const std::string& quote : quotes) wideQuotes.push_back(widen(quote));
  const auto widePairs = fmk->kv(widen(text), widen(delimiter), widen(separator), wideQuotes);
  check(widePairs.size() == pairs.size());
  for (const auto& [key, value] : pairs) {
    const auto found = widePairs.find(widen(key));
    check(found != widePairs.end() && found->second == widen(value));
  }

  size_t previousEnd = 0;
  for (const auto& [start, end] : fmk->urls(text)) {
    check(start >= previousEnd && start < end && end <= text.size());
    previousEnd = end;
  }
  return 0;
}
