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

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/hash.hpp"
#include "runtime/log.hpp"

namespace brivok::testing {

class PartBuilder {
 public:
  struct Frame {
    uint64_t id = 0;
    std::vector<char> raw;
    Hash::method_t method = Hash::method_t::NONE;
    Hash::cipher_t cipher = Hash::cipher_t::NONE;
    std::optional<uint32_t> sizeOverride;    // the table's size field
    std::optional<uint16_t> cipherOverride;  // the table's cipher field
    std::optional<uint8_t> methodOverride;   // the table's method field
    bool listed = true;                      // in the frame table at all
    bool stored = true;                      // its bytes in the file at all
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
  // The frame table and the side records in the order of frames and pieces, not sorted by id.
  bool tablesAsGiven = false;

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
                std::optional<uint64_t> id = std::nullopt);

  // One item cut into pieces of the given lengths, each piece alone in a frame of its own.
  void split(uint64_t item, const std::vector<char>& data, const std::vector<size_t>& lengths,
             Hash::method_t method = Hash::method_t::NONE, Hash::cipher_t cipher = Hash::cipher_t::NONE);

  uint64_t nextFree() const;

  // The stored bytes of a frame, exactly as the format puts them in the file.
  std::vector<char> storedFrame(const Frame& frame) const;

  std::vector<char> build();

  Layout layout;

 private:
  // Whether compressing the frame's raw bytes gives something (an empty result stores it raw and
  // the table says method 0).
  bool storedFramesCompressed(const Frame& frame) const;

  Hash codec;
};

}  // namespace brivok::testing
