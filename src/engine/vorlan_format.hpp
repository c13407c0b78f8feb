#pragma once
// The engine's stored records and the key texts it files them under in a container's metadata
// record. Every record is little-endian and packed; its bytes go through the part file's cursor,
// never through a cast over the bytes, so a record read from a container is only ever what its
// bytes say, field by field, after its length has been checked.
//
//   Head (66)     nid 8 | fid 8 | size 8 | offset 8 | date 8 | length 8
//                 | num 4 | count 4 | mode 4 | part 4 | type 1 | source 1
//   Index (16)    nid 8 | parent 8
//   Catalog       count 8 | count x Index | [elements 8 | saved graph to the end]

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brivok::vorlan_format {

// What a node is: a file (or one piece of a large file), a folder, or a symbolic link.
enum class party_t : uint8_t { FILE = 1, FOLDER = 2, LINK = 3 };
// Where a node's data lies: still on disk, in the container's main file, or in a part file.
enum class source_t : uint8_t { NEW = 1, MAIN = 2, PART = 3 };

// The fixed record of one node. Values read from a container are taken as stored: type and
// source may hold any byte, and the reader decides what it accepts.
struct Head {
  uint64_t nid = 0;
  uint64_t fid = 0;     // a FILE piece: its file's first piece; 0 for folders and links
  uint64_t size = 0;    // the whole file, every piece
  uint64_t offset = 0;  // this piece within the whole file
  uint64_t date = 0;    // ms since 1970
  uint64_t length = 0;  // this node's own bytes
  uint32_t num = 0;     // 0-based piece index
  uint32_t count = 0;   // pieces of the file, on the first piece only
  uint32_t mode = 0;    // permission bits of the source entry
  uint32_t part = 0;    // n of <name>_<n>.pvn; 0 when not segmented
  party_t type = party_t{0};
  source_t source = source_t{0};

  static constexpr size_t stored = 66;
  bool operator==(const Head&) const = default;
};

struct Index {
  uint64_t nid = 0;
  uint64_t parent = 0;  // 0: the root

  static constexpr size_t stored = 16;
  bool operator==(const Index&) const = default;
};

// The value of the "hnsw" key: the nid -> parent pairs in ascending nid order, then, when the
// name index holds vectors, their number and the saved graph.
struct Catalog {
  std::vector<Index> indexes;
  uint64_t elements = 0;    // 0: no graph follows
  std::vector<char> graph;  // the saved graph as the vector index writes it

  bool operator==(const Catalog&) const = default;
};

// A catalog read where it lies: the pairs decoded, the graph left in the bytes it was read from.
struct CatalogView {
  std::vector<Index> indexes;
  uint64_t elements = 0;
  const char* graph = nullptr;  // into the bytes decoded; null when no graph follows
  size_t graphSize = 0;
};

inline constexpr size_t headSize = Head::stored;
inline constexpr size_t indexSize = Index::stored;

// Field offsets of Head, as stored.
namespace head {
inline constexpr size_t nid = 0;
inline constexpr size_t fid = 8;
inline constexpr size_t size = 16;
inline constexpr size_t offset = 24;
inline constexpr size_t date = 32;
inline constexpr size_t length = 40;
inline constexpr size_t num = 48;
inline constexpr size_t count = 52;
inline constexpr size_t mode = 56;
inline constexpr size_t part = 60;
inline constexpr size_t type = 64;
inline constexpr size_t source = 65;
static_assert(fid == nid + 8 && size == fid + 8 && offset == size + 8 && date == offset + 8);
static_assert(length == date + 8 && num == length + 8 && count == num + 4 && mode == count + 4);
static_assert(part == mode + 4 && type == part + 4 && source == type + 1 && headSize == source + 1);
}  // namespace head

// The stored bytes of a record.
std::vector<char> encode(const Head& head);
std::vector<char> encode(const Index& index);
// Empty when there are no indexes: a tree without nodes stores no catalog.
std::vector<char> encode(const Catalog& catalog);

// A record read back. False, and the record left as it was, unless exactly the record's width is
// given (a value of another length is not one of ours).
bool decode(const char* data, size_t size, Head& head) noexcept;
bool decode(const char* data, size_t size, Index& index) noexcept;
// False, the catalog left as it was, when the pair count does not fit the bytes present, or when
// bytes follow the pairs but not even the element count. The graph itself is not checked here.
bool decode(const char* data, size_t size, Catalog& catalog);
bool decode(const char* data, size_t size, CatalogView& catalog);

template <typename Record>
bool decode(const std::vector<char>& bytes, Record& record) {
  return decode(bytes.data(), bytes.size(), record);
}

// ---- metadata key texts ----
// Exif files every value under CityHash64 of its key text, so these texts are the format.
namespace key {
inline constexpr char count[] = "count";
inline constexpr char os[] = "os";
inline constexpr char editable[] = "editable";
inline constexpr char copypass[] = "copypass";
inline constexpr char idw[] = "idw";
inline constexpr char segmentation[] = "segmentation";
inline constexpr char hnsw[] = "hnsw";
}  // namespace key

// "index_<i>", "head_<parent>_<nid>", "name_<parent>_<nid>", "extension_<parent>_<nid>", the
// numbers in decimal.
std::string indexKey(uint64_t i);
std::string headKey(uint64_t parent, uint64_t nid);
std::string nameKey(uint64_t parent, uint64_t nid);
std::string extensionKey(uint64_t parent, uint64_t nid);

}  // namespace brivok::vorlan_format
