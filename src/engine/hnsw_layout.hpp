#pragma once
// The saved form of an index graph (hnswlib's saved-index layout) and its checking. A saved graph is
// outside input: it comes out of a container file, so nothing of it is believed before this code
// has walked it against the bytes actually present.
//
// Layout, little-endian, no padding:
//   HNSW::Header (96 bytes)
//   C element records of S bytes, in internal-id order: a u32 link-list head (low 16 bits: number
//     of level-0 links; lowest bit of the third byte: delete mark), maxM0 u32 link slots, the vector,
//     the u64 label
//   per element in internal-id order: a u32 size L, then L bytes holding the element's upper-level
//     link lists (level times (u32 head + maxM u32 slots)); L is 0 for an element on level 0 only

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/hnsw.hpp"
#include "lib/byte_order.hpp"

namespace brivok::hnsw {

// hnswlib copies its in-memory records into the saved form unchanged, so the records are
// little-endian only because the hosts we build for are; the header and the list sizes are
// written field by field.
static_assert(std::endian::native == std::endian::little, "the saved graph layout is little-endian");
static_assert(sizeof(HNSW::Header) == HNSW::Header::size, "the header has no padding");
static_assert(sizeof(double) == 8 && sizeof(float) == 4);

constexpr size_t headerSize = HNSW::Header::size;
constexpr size_t linkSize = sizeof(uint32_t);   // one link slot and one list head
constexpr size_t labelSize = sizeof(uint64_t);
// hnswlib caps M at this, and its list heads count links in 16 bits.
constexpr uint64_t largestM = 10000;
// Internal ids are 32-bit and hnswlib sizes its visited lists with an int.
constexpr uint64_t largestCapacity = 0x7fffffff;
constexpr uint32_t noEntryPoint = 0xffffffff;
constexpr unsigned char deleteMark = 0x01;

bool readHeader(lib::ByteReader& in, HNSW::Header& header);
void writeHeader(lib::ByteWriter& out, const HNSW::Header& header);

// Why a saved graph was refused.
enum class fault_t : uint8_t {
  NONE = 0,
  SHORT_HEADER,        // fewer than 96 bytes
  LEVEL0_OFFSET,       // the level-0 list does not start its record
  M_RANGE,             // M outside 2 .. 10000
  M_RELATION,          // maxM is not M or maxM0 is not 2M
  MULT,                // the level factor is not 1 / ln M
  EF_CONSTRUCTION,     // construction breadth below M
  RECORD_SIZE,         // record size or offsets do not fit the links, the vector and the label
  COUNT,               // more elements than the capacity or than ids can name
  SHORT_RECORDS,       // fewer bytes than C records
  SHORT_LINKS,         // an upper-level size or its lists run past the end
  LINK_SIZE,           // an upper-level size that is not whole lists
  TRAILING,            // bytes after the last element's lists
  ENTRY_POINT,         // entry point or highest level inconsistent with the elements
  LINK_COUNT,          // more links in a list than the level allows
  LINK_ID,             // a link to an element that does not exist, or not on that level
  LABEL,               // two elements with one label
};
std::string_view describe(fault_t fault);

// What a sound saved graph holds, found by inspect().
struct Layout {
  HNSW::Header header;
  size_t records = headerSize;   // offset of the first element record
  std::vector<int> levels;       // level of each element
  std::vector<size_t> upper;     // offset of each element's upper-level lists (level above 0 only)
  uint64_t deleted = 0;          // elements carrying the delete mark
};

// Checks a saved graph whose vectors take dataSize bytes: the header's fields and their relations,
// the element count against the bytes, every list size, link count and link id, the levels, the
// entry point and the uniqueness of labels. Fills layout only when the answer is NONE.
fault_t inspect(const char* data, size_t size, uint64_t dataSize, Layout& layout);

}  // namespace brivok::hnsw
