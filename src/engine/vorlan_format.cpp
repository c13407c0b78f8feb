/*
 * Turns the engine's node records, index pairs and catalog into their packed stored bytes and
 * back, and builds the decimal key texts they are filed under. Each encode writes fields through a
 * ByteWriter in the header's layout order. Each decode reads into a local record and assigns it to
 * the caller's only after every check passed, so a failed decode leaves the target as it was. The
 * view decoder does the catalog parsing, and the owning decoder copies the graph bytes out of it.
 */
#include "engine/vorlan_format.hpp"

#include <charconv>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/byte_order.hpp"

namespace brivok::vorlan_format {

std::vector<char> encode(const Head& head) {
  std::vector<char> out;
  out.reserve(headSize);
  lib::ByteWriter cursor(out);
  cursor.put(head.nid);
  cursor.put(head.fid);
  cursor.put(head.size);
  cursor.put(head.offset);
  cursor.put(head.date);
  cursor.put(head.length);
  cursor.put(head.num);
  cursor.put(head.count);
  cursor.put(head.mode);
  cursor.put(head.part);
  cursor.put(static_cast<uint8_t>(head.type));
  cursor.put(static_cast<uint8_t>(head.source));
  return out;
}

std::vector<char> encode(const Index& index) {
  std::vector<char> out;
  out.reserve(indexSize);
  lib::ByteWriter cursor(out);
  cursor.put(index.nid);
  cursor.put(index.parent);
  return out;
}

std::vector<char> encode(const Catalog& catalog) {
  std::vector<char> out;
  // No pairs yield no bytes at all, even when elements and graph are set, so nothing of the graph
  // is stored then.
  if (catalog.indexes.empty()) return out;
  // Example: 3 pairs and a 100-byte graph reserve 8 + 48 + 8 + 100 = 164 bytes.
  out.reserve(8 + catalog.indexes.size() * indexSize + (catalog.elements != 0 ? 8 + catalog.graph.size() : 0));
  lib::ByteWriter cursor(out);
  cursor.put(static_cast<uint64_t>(catalog.indexes.size()));
  for (const Index& index : catalog.indexes) {
    cursor.put(index.nid);
    cursor.put(index.parent);
  }
  if (catalog.elements != 0) {
    cursor.put(catalog.elements);
    cursor.bytes(catalog.graph.data(), catalog.graph.size());
  }
  return out;
}

bool decode(const char* data, size_t size, Head& head) noexcept {
  if (data == nullptr || size != headSize) return false;
  lib::ByteReader cursor(data, size);
  Head read;
  uint8_t type = 0;
  uint8_t source = 0;
  // The width was checked above, so every get succeeds.
  cursor.get(read.nid);
  cursor.get(read.fid);
  cursor.get(read.size);
  cursor.get(read.offset);
  cursor.get(read.date);
  cursor.get(read.length);
  cursor.get(read.num);
  cursor.get(read.count);
  cursor.get(read.mode);
  cursor.get(read.part);
  cursor.get(type);
  cursor.get(source);
  // Stored bytes become enum values unchecked, so any byte, known or not, is kept for the reader
  // to judge.
  read.type = party_t{type};
  read.source = source_t{source};
  head = read;
  return true;
}

bool decode(const char* data, size_t size, Index& index) noexcept {
  if (data == nullptr || size != indexSize) return false;
  lib::ByteReader cursor(data, size);
  Index read;
  cursor.get(read.nid);
  cursor.get(read.parent);
  index = read;
  return true;
}

bool decode(const char* data, size_t size, CatalogView& catalog) {
  if (data == nullptr) return false;
  lib::ByteReader cursor(data, size);
  uint64_t count = 0;
  if (!cursor.get(count)) return false;
  // Checked before anything is sized by it: a damaged count must not reserve gigabytes.
  if (count > cursor.remaining() / indexSize) return false;
  CatalogView read;
  read.indexes.resize(static_cast<size_t>(count));
  for (Index& index : read.indexes) {
    cursor.get(index.nid);
    cursor.get(index.parent);
  }
  // Bytes after the pairs mean a graph section follows. Exactly 8 left gives the element count
  // with a null, empty graph.
  if (cursor.remaining() != 0) {
    if (!cursor.get(read.elements)) return false;
    read.graphSize = cursor.remaining();
    // graph points into data, so the view is usable only while those bytes live.
    read.graph = read.graphSize == 0 ? nullptr : cursor.bytes(read.graphSize);
  }
  catalog = std::move(read);
  return true;
}

bool decode(const char* data, size_t size, Catalog& catalog) {
  CatalogView view;
  if (!decode(data, size, view)) return false;
  Catalog read{std::move(view.indexes), view.elements,
               std::vector<char>(view.graph, view.graph + view.graphSize)};
  catalog = std::move(read);
  return true;
}

namespace {

// prefix, then the numbers in decimal joined by '_', written into one string: opening a container
// makes up to four keys per node, and joining temporaries cost more than the look-ups.
std::string numberedKey(std::string_view prefix, std::initializer_list<uint64_t> numbers) {
  std::string key;
  // 21 per number: up to 20 decimal digits of a uint64_t plus one '_'.
  key.reserve(prefix.size() + numbers.size() * 21);
  key.append(prefix);
  char digits[20];
  for (const uint64_t number : numbers) {
    // A size past the prefix means a number is already written, since to_chars always writes at
    // least one digit. For example, headKey(3, 17) gives "head_3_17".
    if (key.size() != prefix.size()) key += '_';
    key.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
  }
  return key;
}

}  // namespace

std::string indexKey(uint64_t i) { return numberedKey("index_", {i}); }

std::string headKey(uint64_t parent, uint64_t nid) { return numberedKey("head_", {parent, nid}); }

std::string nameKey(uint64_t parent, uint64_t nid) { return numberedKey("name_", {parent, nid}); }

std::string extensionKey(uint64_t parent, uint64_t nid) { return numberedKey("extension_", {parent, nid}); }

}  // namespace brivok::vorlan_format
