#pragma once
// A reading of part files written from the format's layout table alone (it shares no code with
// the reader), so the writer is not checked against the reader only. See part_builder.hpp for the
// layout.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/hash.hpp"
#include "lib/cityhash.hpp"
#include "support/le_bytes.hpp"

namespace brivok::testing {

struct ParsedFrame {
  uint64_t id = 0;
  uint32_t size = 0;
  uint16_t cipher = 0;
  uint8_t method = 0;
};

struct ParsedSide {
  uint64_t item = 0;
  uint64_t frame = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint64_t position = 0;
};

struct ParsedPart {
  bool ok = false;
  std::string error;
  std::string magic;
  uint32_t version = 0;
  uint8_t encrypt = 0;
  uint64_t payload = 0;
  uint64_t metaLength = 0;
  std::vector<char> inject;
  uint8_t metaMethod = 0;
  std::vector<char> body;  // decompressed
  uint64_t next = 0;
  std::vector<ParsedFrame> frames;
  std::vector<ParsedSide> sides;
  uint64_t infoLength = 0;
  uint8_t infoMethod = 0;
  std::vector<char> content;  // decompressed
  uint64_t date = 0;
  uint64_t update = 0;
  std::vector<std::string> texts;  // os, author, version, contacts, copyright, description
  std::vector<char> file;

  const ParsedFrame* frame(uint64_t id) const {
    for (const ParsedFrame& entry : frames) {
      if (entry.id == id) return &entry;
    }
    return nullptr;
  }
  std::vector<ParsedSide> sidesOf(uint64_t item) const {
    std::vector<ParsedSide> found;
    for (const ParsedSide& side : sides) {
      if (side.item == item) found.push_back(side);
    }
    return found;
  }
  // The frames that no side names (a writer's filler before the frames), in table order.
  std::vector<ParsedFrame> unnamed() const {
    std::vector<ParsedFrame> found;
    for (const ParsedFrame& entry : frames) {
      bool named = false;
      for (const ParsedSide& side : sides) named = named || side.frame == entry.id;
      if (!named) found.push_back(entry);
    }
    return found;
  }
  // The stored bytes of the frame a side names.
  std::vector<char> stored(const ParsedSide& side) const {
    const ParsedFrame* entry = frame(side.frame);
    if (entry == nullptr) return {};
    const uint64_t start = payload + side.position;
    if (start > file.size() || entry->size > file.size() - start) return {};
    return std::vector<char>(file.begin() + static_cast<std::ptrdiff_t>(start),
                             file.begin() + static_cast<std::ptrdiff_t>(start + entry->size));
  }
  // The decoded frame a side names: decrypted and checked, then decompressed.
  std::vector<char> decoded(const ParsedSide& side, Hash& codec) const {
    const ParsedFrame* entry = frame(side.frame);
    std::vector<char> data = stored(side);
    if (entry == nullptr || data.empty()) return {};
    if (entry->cipher != 0) {
      std::vector<char> plain;
      codec.decode(data.data(), data.size(), static_cast<Hash::cipher_t>(entry->cipher), plain);
      if (plain.size() <= 16) return {};
      const lib::CityHash128Value sum = lib::CityHash128(plain.data() + 16, plain.size() - 16);
      if (le(plain, 0, 8) != sum.low || le(plain, 8, 8) != sum.high) return {};
      data.assign(plain.begin() + 16, plain.end());
    }
    if (entry->method != 0) {
      std::vector<char> raw;
      codec.decompress(data.data(), data.size(), static_cast<Hash::method_t>(entry->method), raw);
      return raw;
    }
    return data;
  }
  // A whole item: its pieces in order.
  std::vector<char> item(uint64_t id, Hash& codec) const {
    std::vector<char> whole;
    for (const ParsedSide& side : sidesOf(id)) {
      const std::vector<char> frameBytes = decoded(side, codec);
      if (side.offset + static_cast<uint64_t>(side.length) > frameBytes.size()) return {};
      whole.insert(whole.end(), frameBytes.begin() + side.offset,
                   frameBytes.begin() + side.offset + side.length);
    }
    return whole;
  }

  static uint64_t le(const std::vector<char>& bytes, size_t at, size_t width) {
    return getLe(bytes, at, width);
  }
};

// Reads bytes as the layout table lays them out; every read is bounded.

// Reads bytes as the layout table lays them out; every read is bounded. `ok` tells whether the
// whole file followed the layout, `error` what did not.
ParsedPart parsePart(const std::vector<char>& file, Hash& codec);

}  // namespace brivok::testing
