#pragma once
// Builds part files byte by byte from the layout alone, without the part-file object, so that
// the reader and the writer are each checked against an independent picture of the format:
//
//   "VORLAN" | version u32 | encrypt u8 | payload u64 | meta length u64 | meta | info length u64
//   | info | frames
//   meta  = inject length u64 | inject | method u8 | body (compressed when method is not 0)
//   body  = next u64 | frame count u64 | {id u64, size u32, cipher u16, method u8}...
//           | side count u64 | {item u64, frame u64, offset u32, length u32, position u64}...
//   info  = method u8 | content (compressed when method is not 0)
//   content = date u64 | update u64 | six strings {length u64, bytes}
//   frame = data, or when encrypted AES-CFB of (CityHash128 low u64 | high u64 | data), where data
//           is the raw frame compressed with the frame's method when that is not 0
//
// Every field can be overridden, so tests can also make the damaged files a reader must refuse.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/hash.hpp"
#include "lib/cityhash.hpp"
#include "runtime/log.hpp"

namespace brivok::testing_parts {

inline void putU8(std::vector<char>& out, uint8_t value) { out.push_back(static_cast<char>(value)); }
inline void putU16(std::vector<char>& out, uint16_t value) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
inline void putU32(std::vector<char>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
inline void putU64(std::vector<char>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
inline void putBytes(std::vector<char>& out, const std::vector<char>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
inline void putText(std::vector<char>& out, const std::string& text) {
  putU64(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}
inline uint64_t getU64(const std::vector<char>& bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}
inline std::vector<char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A directory of its own under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlan-part-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }

  std::string path;
};

inline bool writeFile(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

inline std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that compress to some degree but not to nothing: runs of a pattern mixed with noise.
inline std::vector<char> sampleBytes(size_t size, uint32_t seed) {
  std::vector<char> out(size);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    out[i] = (state >> 29) == 0 ? static_cast<char>(state >> 8) : static_cast<char>('a' + (i / 7 + seed) % 26);
  }
  return out;
}

class PartBuilder {
 public:
  struct Frame {
    uint64_t id = 0;
    std::vector<char> raw;
    Hash::method_t method = Hash::method_t::NONE;
    Hash::cipher_t cipher = Hash::cipher_t::NONE;
    std::optional<uint32_t> sizeOverride;        // the table's size field
    std::optional<uint16_t> cipherOverride;      // the table's cipher field
    std::optional<uint8_t> methodOverride;       // the table's method field
    bool listed = true;                          // in the frame table at all
    bool stored = true;                          // its bytes in the file at all
  };
  struct Piece {
    uint64_t item = 0;
    uint64_t frame = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    std::optional<uint64_t> position;  // default: where the frame's bytes lie
  };
  // Where things landed in the last build().
  struct Layout {
    uint64_t metaLengthAt = 0;
    uint64_t metaAt = 0;
    uint64_t metaLength = 0;
    uint64_t infoLengthAt = 0;
    uint64_t infoAt = 0;
    uint64_t infoLength = 0;
    uint64_t payload = 0;
    std::vector<uint64_t> frameAt;      // file offset of each stored frame, in frames order
    std::vector<uint64_t> frameStored;  // stored size of each frame
    uint64_t size = 0;
  };

  explicit PartBuilder(const Log* log) : codec(log) {}

  // ---- preamble ----
  std::string magic = "VORLAN";
  uint32_t version = 2;                     // bytes 02 00 00 00
  std::optional<uint8_t> encryptFlag;       // default: 1 when a password is set
  std::optional<uint64_t> payloadOverride;  // default: the computed offset
  std::optional<uint64_t> metaLengthOverride;
  std::optional<uint64_t> infoLengthOverride;

  // ---- meta ----
  std::vector<char> inject;
  Hash::method_t metaMethod = Hash::method_t::NONE;
  std::optional<uint64_t> next;  // default: the largest frame id + 1 (0 without frames)
  std::optional<uint64_t> frameCountOverride;
  std::optional<uint64_t> sideCountOverride;
  std::vector<char> bodyTail;  // bytes after the side table

  // ---- info ----
  Hash::method_t infoMethod = Hash::method_t::NONE;
  uint64_t date = 1700000000000ULL;
  uint64_t update = 1700000001000ULL;
  std::string os = "Linux";
  std::string author = "builder";
  std::string toolVersion = "3.0.3";
  std::string contacts;
  std::string copyright;
  std::string description;

  // ---- frames and pieces ----
  std::string password;  // encrypted frames use it (no salt, the part's default)
  std::vector<Frame> frames;
  std::vector<Piece> pieces;

  // One frame holding the items whole, one piece each, in the order given; the frame takes the
  // next unused id unless one is given. Returns the frame id.
  uint64_t pack(const std::vector<std::pair<uint64_t, std::vector<char>>>& items,
                Hash::method_t method = Hash::method_t::NONE, Hash::cipher_t cipher = Hash::cipher_t::NONE,
                std::optional<uint64_t> id = std::nullopt) {
    Frame frame;
    frame.id = id ? *id : nextFree();
    frame.method = method;
    frame.cipher = cipher;
    for (const auto& [item, data] : items) {
      pieces.push_back({item, frame.id, static_cast<uint32_t>(frame.raw.size()),
                        static_cast<uint32_t>(data.size()), std::nullopt});
      frame.raw.insert(frame.raw.end(), data.begin(), data.end());
    }
    frames.push_back(std::move(frame));
    return frames.back().id;
  }

  // One item cut into pieces of the given lengths, each piece alone in a frame of its own.
  void split(uint64_t item, const std::vector<char>& data, const std::vector<size_t>& lengths,
             Hash::method_t method = Hash::method_t::NONE, Hash::cipher_t cipher = Hash::cipher_t::NONE) {
    size_t at = 0;
    for (size_t length : lengths) {
      pack({{item, std::vector<char>(data.begin() + at, data.begin() + at + length)}}, method, cipher);
      at += length;
    }
  }

  uint64_t nextFree() const {
    uint64_t id = 0;
    for (const Frame& frame : frames) id = std::max(id, frame.id + 1);
    return id;
  }

  // The stored bytes of a frame, exactly as the format puts them in the file.
  std::vector<char> storedFrame(const Frame& frame) const {
    std::vector<char> data = frame.raw;
    if (frame.method != Hash::method_t::NONE) {
      std::vector<char> packed;
      codec.compress(frame.raw.data(), frame.raw.size(), frame.method, packed);
      if (!packed.empty()) data.swap(packed);
    }
    if (frame.cipher == Hash::cipher_t::NONE) return data;
    const lib::CityHash128Value sum = lib::CityHash128(data.data(), data.size());
    std::vector<char> plain;
    putU64(plain, sum.low);
    putU64(plain, sum.high);
    putBytes(plain, data);
    Hash cipher(nullptr);
    cipher.password(password);
    std::vector<char> sealed;
    cipher.encode(plain.data(), plain.size(), frame.cipher, sealed);
    return sealed;
  }

  std::vector<char> build() {
    layout = Layout{};
    std::vector<std::vector<char>> stored;
    for (const Frame& frame : frames) stored.push_back(frame.stored ? storedFrame(frame) : std::vector<char>());

    // Positions follow the order of the frames vector.
    std::vector<uint64_t> position(frames.size());
    uint64_t running = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
      position[k] = running;
      running += stored[k].size();
    }
    const auto positionOf = [&](uint64_t id) -> uint64_t {
      for (size_t k = 0; k < frames.size(); ++k) {
        if (frames[k].id == id) return position[k];
      }
      return 0;
    };

    std::vector<char> body;
    putU64(body, next ? *next : nextFree());
    std::vector<size_t> listed;
    for (size_t k = 0; k < frames.size(); ++k) {
      if (frames[k].listed) listed.push_back(k);
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [&](size_t a, size_t b) { return frames[a].id < frames[b].id; });
    putU64(body, frameCountOverride ? *frameCountOverride : listed.size());
    for (size_t k : listed) {
      const Frame& frame = frames[k];
      putU64(body, frame.id);
      putU32(body, frame.sizeOverride ? *frame.sizeOverride : static_cast<uint32_t>(stored[k].size()));
      putU16(body, frame.cipherOverride ? *frame.cipherOverride : static_cast<uint16_t>(frame.cipher));
      putU8(body, frame.methodOverride ? *frame.methodOverride
                                       : static_cast<uint8_t>(frame.method == Hash::method_t::NONE ||
                                                                      storedFramesCompressed(frame)
                                                                  ? frame.method
                                                                  : Hash::method_t::NONE));
    }
    std::vector<Piece> ordered = pieces;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Piece& a, const Piece& b) { return a.item < b.item; });
    putU64(body, sideCountOverride ? *sideCountOverride : ordered.size());
    for (const Piece& piece : ordered) {
      putU64(body, piece.item);
      putU64(body, piece.frame);
      putU32(body, piece.offset);
      putU32(body, piece.length);
      putU64(body, piece.position ? *piece.position : positionOf(piece.frame));
    }
    putBytes(body, bodyTail);

    std::vector<char> meta;
    putU64(meta, inject.size());
    putBytes(meta, inject);
    std::vector<char> packedBody;
    if (metaMethod != Hash::method_t::NONE) codec.compress(body.data(), body.size(), metaMethod, packedBody);
    putU8(meta, packedBody.empty() ? 0 : static_cast<uint8_t>(metaMethod));
    putBytes(meta, packedBody.empty() ? body : packedBody);

    std::vector<char> content;
    putU64(content, date);
    putU64(content, update);
    for (const std::string* text : {&os, &author, &toolVersion, &contacts, &copyright, &description}) {
      putText(content, *text);
    }
    std::vector<char> info;
    std::vector<char> packedContent;
    if (infoMethod != Hash::method_t::NONE) {
      codec.compress(content.data(), content.size(), infoMethod, packedContent);
    }
    putU8(info, packedContent.empty() ? 0 : static_cast<uint8_t>(infoMethod));
    putBytes(info, packedContent.empty() ? content : packedContent);

    std::vector<char> file(magic.begin(), magic.end());
    putU32(file, version);
    bool anyCipher = false;
    for (const Frame& frame : frames) anyCipher = anyCipher || frame.cipher != Hash::cipher_t::NONE;
    putU8(file, encryptFlag ? *encryptFlag : (!password.empty() && anyCipher ? 1 : 0));
    const uint64_t payload = magic.size() + 4 + 1 + 8 + 8 + meta.size() + 8 + info.size();
    putU64(file, payloadOverride ? *payloadOverride : payload);
    layout.metaLengthAt = file.size();
    putU64(file, metaLengthOverride ? *metaLengthOverride : meta.size());
    layout.metaAt = file.size();
    layout.metaLength = meta.size();
    putBytes(file, meta);
    layout.infoLengthAt = file.size();
    putU64(file, infoLengthOverride ? *infoLengthOverride : info.size());
    layout.infoAt = file.size();
    layout.infoLength = info.size();
    putBytes(file, info);
    layout.payload = file.size();
    for (size_t k = 0; k < frames.size(); ++k) {
      layout.frameAt.push_back(file.size());
      layout.frameStored.push_back(stored[k].size());
      putBytes(file, stored[k]);
    }
    layout.size = file.size();
    return file;
  }

  Layout layout;

 private:
  // Whether compressing the frame's raw bytes gives something (an empty result stores it raw and
  // the table says method 0).
  bool storedFramesCompressed(const Frame& frame) const {
    std::vector<char> packed;
    codec.compress(frame.raw.data(), frame.raw.size(), frame.method, packed);
    return !packed.empty();
  }

  Hash codec;
};

}  // namespace brivok::testing_parts
