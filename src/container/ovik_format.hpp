#pragma once
// The byte layout of a part file: where every field sits and how wide it is. Values move in and
// out of file bytes through lib::ByteReader and lib::ByteWriter.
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

#include "lib/byte_order.hpp"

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

}  // namespace brivok::ovik_format
