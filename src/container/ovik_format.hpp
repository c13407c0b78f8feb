#pragma once
// The byte layout of a part file: where every field sits and how wide it is, the records as they
// are held in memory, and the pure functions that turn the preamble, the meta block (with its frame
// table entries and side records) and the info block into bytes and back. Nothing here touches a
// file: every reader and writer of a part file goes through these.
//
//   preamble (19)   magic "VORLAN" (6) | version (4) | encrypt (1) | payload offset (8)
//   meta length (8) then the meta block:  inject length (8) | inject | method (1) | body
//   meta body       next frame id (8) | frame count (8) | frames (15 each)
//                   | side count (8) | sides (item id 8 + side 24 each)
//   info length (8) then the info block:  method (1) | content
//   info content    date (8) | update (8) | six strings, each length (8) + bytes
//   frames          back to back from the payload offset; an encrypted frame is
//                   AES-CFB of (CityHash128 low (8) | high (8) | frame data)

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "container/hash.hpp"
#include "lib/byte_order.hpp"
#include "runtime/log.hpp"

namespace brivok::ovik_format {

// ---- preamble ----
inline constexpr char magic[] = "VORLAN";
inline constexpr size_t magicSize = 6;
inline constexpr size_t versionOffset = 6;
inline constexpr size_t versionSize = 4;
inline constexpr size_t encryptOffset = 10;
inline constexpr size_t encryptSize = 1;
inline constexpr size_t payloadOffset = 11;
inline constexpr size_t payloadSize = 8;
inline constexpr size_t preambleSize = 19;
// The meta length follows the preamble; the meta block starts right after it.
inline constexpr size_t lengthSize = 8;
inline constexpr size_t metaLengthOffset = 19;
inline constexpr size_t metaOffset = 27;
// The version this system writes, as the number whose little-endian bytes are 02 00 00 00.
inline constexpr uint32_t writtenVersion = 2;

static_assert(sizeof(magic) - 1 == magicSize);
static_assert(versionOffset == magicSize);
static_assert(encryptOffset == versionOffset + versionSize);
static_assert(payloadOffset == encryptOffset + encryptSize);
static_assert(preambleSize == payloadOffset + payloadSize);
static_assert(metaLengthOffset == preambleSize);
static_assert(metaOffset == metaLengthOffset + lengthSize);

// ---- frame table entry ----
inline constexpr size_t frameIdOffset = 0;
inline constexpr size_t frameSizeOffset = 8;
inline constexpr size_t frameCipherOffset = 12;
inline constexpr size_t frameMethodOffset = 14;
inline constexpr size_t frameRecordSize = 15;
static_assert(frameSizeOffset == frameIdOffset + 8);
static_assert(frameCipherOffset == frameSizeOffset + 4);
static_assert(frameMethodOffset == frameCipherOffset + 2);
static_assert(frameRecordSize == frameMethodOffset + 1);

// ---- side record: the item id, then the side proper ----
inline constexpr size_t sideItemOffset = 0;
inline constexpr size_t sideFrameOffset = 8;
inline constexpr size_t sideOffsetOffset = 16;
inline constexpr size_t sideLengthOffset = 20;
inline constexpr size_t sidePositionOffset = 24;
inline constexpr size_t sideRecordSize = 32;
inline constexpr size_t sideSize = 24;  // without the item id
static_assert(sideFrameOffset == sideItemOffset + 8);
static_assert(sideOffsetOffset == sideFrameOffset + 8);
static_assert(sideLengthOffset == sideOffsetOffset + 4);
static_assert(sidePositionOffset == sideLengthOffset + 4);
static_assert(sideRecordSize == sidePositionOffset + 8);
static_assert(sideSize == sideRecordSize - 8);

// ---- encrypted frame body ----
inline constexpr size_t checksumSize = 16;  // CityHash128 low, then high

// ---- sizes the format fixes ----
// Frame table sizes and side offsets and lengths are 32-bit fields: a stored frame, and so a raw
// frame, must stay below 2^32 bytes.
inline constexpr uint64_t fieldLimit = 0xFFFFFFFFULL;
// Frame ids count up from 0 and stay below this, so the next frame id a part carries is at most
// this: a damaged counter near 2^64 can neither wrap nor name an id a reader refuses.
inline constexpr uint64_t frameIdLimit = 1ULL << 63;
// Info content up to this many bytes is stored as it is.
inline constexpr uint64_t infoStoredUpTo = 128;
// A raw frame up to this many bytes is stored as it is.
inline constexpr uint64_t frameStoredUpTo = 256;
// Level rows by block size: BEST up to the first bound, NORMAL up to the second, SPEED above
// (frames); info content uses NORMAL between the bounds and BEST otherwise.
inline constexpr uint64_t bestUpTo = 0x0FFFFFFFULL;
inline constexpr uint64_t normalUpTo = 0x3FFFFFFFULL;

// ==== the records in memory ====

// The file header. The magic comes first; the object that reads or writes a part knows it.
struct Preamble {
  uint32_t version = 0;
  uint8_t encrypt = 0;
  uint64_t payload = 0;
};

// A frame table entry. In memory every size is 64-bit; the file's 32-bit fields are checked when
// they are written and read.
struct Frame {
  uint64_t id = 0;
  uint64_t size = 0;  // stored size: after compression and encryption
  Hash::cipher_t cipher = Hash::cipher_t::NONE;
  Hash::method_t method = Hash::method_t::NONE;
};

// One piece of a stored item: where it lies in its decoded frame, and where that frame's stored
// bytes start, counted from the payload offset.
struct Side {
  uint64_t frame = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t position = 0;
};

// The information record of a container.
struct Info {
  uint64_t date = 0;    // creation, ms since 1970
  uint64_t update = 0;  // last write, ms since 1970
  std::string os;
  std::string author;
  std::string version;
  std::string contacts;
  std::string copyright;
  std::string description;
};

// What a meta block holds.
struct Meta {
  std::vector<char> inject;
  uint64_t next = 0;                    // the next frame id, at least one past every listed id
  std::map<uint64_t, Frame> frames;     // an id listed twice keeps its first entry
  std::multimap<uint64_t, Side> sides;  // by item id, each item's pieces in their order
};

// ==== preamble ====

// The preamble's bytes: the magic, then the fields.
std::vector<char> encodePreamble(std::string_view magic, const Preamble& preamble);

enum class preamble_t : uint8_t {
  DONE = 0,
  SHORT = 1,    // fewer bytes than the preamble, the magic matching as far as it goes
  FOREIGN = 2,  // the bytes do not start with the magic: no part file
};
// The preamble from the first size bytes of a file, however many they are.
preamble_t decodePreamble(const char* data, size_t size, std::string_view magic,
                          Preamble& preamble);

// ==== frame table entries and side records ====

// False, with nothing written, when a value does not fit its 32-bit field.
bool encodeFrame(lib::ByteWriter& out, const Frame& frame);
bool encodeSide(lib::ByteWriter& out, uint64_t item, const Side& side);
// False when the bytes run out.
bool decodeFrame(lib::ByteReader& in, Frame& frame);
bool decodeSide(lib::ByteReader& in, uint64_t& item, Side& side);

// ==== meta block ====

// The meta block, its length in front. The body is compressed with method by codec (at the row the
// codec is at) and kept so when that gave something that its reader's cap admits (limit: the
// largest block a reader takes); else it is stored as it is, with method byte 0. False when a
// frame size or a piece's offset or length does not fit its field.
bool encodeMeta(const std::vector<char>& inject, uint64_t next,
                const std::map<uint64_t, Frame>& frames, const std::multimap<uint64_t, Side>& sides,
                Hash::method_t method, const Hash& codec, uint64_t limit, std::vector<char>& block);

// The frame table and the side table of a meta body, where they lie in its bytes.
struct Tables {
  const char* frames = nullptr;  // frameCount records of frameRecordSize bytes
  uint64_t frameCount = 0;
  const char* sides = nullptr;  // sideCount records of sideRecordSize bytes
  uint64_t sideCount = 0;
  // Frame ids and item ids never fall from one record to the next, so a record can be found by
  // binary search where it lies: the first of equal frame ids is the one a reader keeps, and an
  // item's records lie together in piece order.
  bool sorted = false;
};

// The k-th record of a table (k below its count).
Frame frameRecord(const Tables& tables, uint64_t k) noexcept;
void sideRecord(const Tables& tables, uint64_t k, uint64_t& item, Side& side) noexcept;
// In sorted tables: the frame table entry a reader keeps for id (false when none), and the range
// [first, last) of the side records of item.
bool findFrame(const Tables& tables, uint64_t id, Frame& frame) noexcept;
void findItem(const Tables& tables, uint64_t item, uint64_t& first, uint64_t& last) noexcept;
// The tables taken into maps, as decodeMeta gives them.
void takeTables(const Tables& tables, std::map<uint64_t, Frame>& frames, std::multimap<uint64_t, Side>& sides);

enum class meta_t : uint8_t {
  DONE = 0,
  DAMAGED = 1,           // shorter than its counts and lengths, or holding what no writer makes
  INJECT_TOO_LARGE = 2,  // the inject length is above the limit: nothing is taken
  NOT_DECODED = 3,       // the body does not decompress: nothing is taken
  FRAMES_TOO_MANY = 4,   // the frame count is above the limit: inject and next are taken
  SIDES_TOO_MANY = 5,    // the side count is above the limit: next is taken, with the frame ids
};
// A meta block (without its length). A compressed body decodes to at most Hash::blockCap of its
// stored length (limit the largest); the codec's warnings go to log. A frame count of 0 ends the
// block: no side records are read. The side records must agree on where each frame lies, and no
// two listed frames may share a byte.
meta_t decodeMeta(const char* block, size_t size, uint64_t limit, const Log* log, Meta& meta);
// What decodeMeta finds, with the same checks, but the tables are left where they lie: meta takes
// the inject area and next; tables point into block or, for a compressed body, into expanded, which
// receives its decoded bytes. The tables are set for DONE (and the frame table for SIDES_TOO_MANY).
// Nothing is allocated per record.
meta_t scanMeta(const char* block, size_t size, uint64_t limit, const Log* log, Meta& meta,
                std::vector<char>& expanded, Tables& tables);

// ==== info block ====

// The info block, its length in front. Content longer than infoStoredUpTo bytes is compressed
// with method at the row its size gives (which stays the codec's row) and kept so as the meta
// body is.
std::vector<char> encodeInfo(const Info& info, Hash::method_t method, Hash& codec, uint64_t limit);
// An info block (without its length) into info, whole or not at all: each field takes the text
// stored for it unless that is empty. False when the block does not decompress or is damaged.
bool decodeInfo(const char* block, size_t size, uint64_t limit, const Log* log, Info& info);

}  // namespace brivok::ovik_format
