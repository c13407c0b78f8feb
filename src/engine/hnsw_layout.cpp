// Reading, writing and checking the saved form of an index graph.

#include "engine/hnsw_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brivok::hnsw {

bool readHeader(lib::ByteReader& in, HNSW::Header& header) {
  return in.get(header.offsetLevel0) && in.get(header.maxElements) &&
         in.get(header.curElementCount) && in.get(header.sizeDataPerElement) &&
         in.get(header.labelOffset) && in.get(header.offsetData) && in.get(header.maxLevel) &&
         in.get(header.enterpointNode) && in.get(header.maxM) && in.get(header.maxM0) &&
         in.get(header.M) && in.get(header.mult) && in.get(header.efConstruction);
}

void writeHeader(lib::ByteWriter& out, const HNSW::Header& header) {
  out.put(header.offsetLevel0);
  out.put(header.maxElements);
  out.put(header.curElementCount);
  out.put(header.sizeDataPerElement);
  out.put(header.labelOffset);
  out.put(header.offsetData);
  out.put(header.maxLevel);
  out.put(header.enterpointNode);
  out.put(header.maxM);
  out.put(header.maxM0);
  out.put(header.M);
  out.put(header.mult);
  out.put(header.efConstruction);
}

std::string_view describe(fault_t fault) {
  switch (fault) {
    case fault_t::NONE: return "sound";
    case fault_t::SHORT_HEADER: return "the header is truncated";
    case fault_t::LEVEL0_OFFSET: return "the level-0 offset is not 0";
    case fault_t::M_RANGE: return "M is out of range";
    case fault_t::M_RELATION: return "the link limits do not follow M";
    case fault_t::MULT: return "the level factor does not follow M";
    case fault_t::EF_CONSTRUCTION: return "the construction breadth is below M";
    case fault_t::RECORD_SIZE: return "the element record does not fit the space";
    case fault_t::COUNT: return "the element count exceeds the capacity";
    case fault_t::SHORT_RECORDS: return "the element records are truncated";
    case fault_t::SHORT_LINKS: return "the link lists are truncated";
    case fault_t::LINK_SIZE: return "a link-list size is not whole levels";
    case fault_t::TRAILING: return "bytes follow the last link list";
    case fault_t::ENTRY_POINT: return "the entry point does not match the levels";
    case fault_t::LINK_COUNT: return "a link list holds too many links";
    case fault_t::LINK_ID: return "a link names a missing element";
    case fault_t::LABEL: return "two elements share a label";
  }
  return "unknown fault";
}

namespace {

uint32_t u32At(const char* data, size_t offset) { return lib::loadLE<uint32_t>(data + offset); }

// The fields that depend on M alone, as hnswlib sets them when it creates a graph.
fault_t checkParameters(const HNSW::Header& header) {
  if (header.offsetLevel0 != 0) return fault_t::LEVEL0_OFFSET;
  // M 0 and 1 give hnswlib a level factor of -0 and infinity, and it cannot insert into either.
  if (header.M < 2 || header.M > largestM) return fault_t::M_RANGE;
  if (header.maxM != header.M || header.maxM0 != 2 * header.M) return fault_t::M_RELATION;
  // The factor decides the level of every later insertion; a wild one would make hnswlib size
  // link lists from an out-of-range level. A graph written on another machine may differ in the
  // last bits of the logarithm, so the comparison allows a little.
  const double expected = 1.0 / std::log(static_cast<double>(header.M));
  if (!(std::fabs(header.mult - expected) <= expected * 1e-9)) return fault_t::MULT;
  if (header.efConstruction < header.M) return fault_t::EF_CONSTRUCTION;
  return fault_t::NONE;
}

// Walks the u32 sizes and upper-level lists after the records; fills levels and upper.
fault_t walkSizes(lib::ByteReader& in, uint64_t count, size_t listBytes, Layout& layout) {
  layout.levels.assign(count, 0);
  layout.upper.assign(count, 0);
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t bytes = 0;
    if (!in.get(bytes)) return fault_t::SHORT_LINKS;
    if (bytes == 0) continue;
    if (bytes % listBytes != 0) return fault_t::LINK_SIZE;
    layout.upper[i] = in.position();
    if (!in.skip(bytes)) return fault_t::SHORT_LINKS;
    // At most 2^32 / 12 levels, well inside an int.
    layout.levels[i] = static_cast<int>(bytes / listBytes);
  }
  return in.remaining() == 0 ? fault_t::NONE : fault_t::TRAILING;
}

fault_t checkEntryPoint(const HNSW::Header& header, const Layout& layout) {
  const uint64_t count = header.curElementCount;
  if (count == 0) {
    // hnswlib takes an entry point of all ones for "no element yet" when the next one is added.
    return header.maxLevel == -1 && header.enterpointNode == noEntryPoint ? fault_t::NONE
                                                                          : fault_t::ENTRY_POINT;
  }
  // Searches start at the entry point on the highest level and step down through its lists.
  if (header.enterpointNode >= count || header.maxLevel < 0 ||
      layout.levels[header.enterpointNode] != header.maxLevel) {
    return fault_t::ENTRY_POINT;
  }
  const int highest = *std::max_element(layout.levels.begin(), layout.levels.end());
  return highest > header.maxLevel ? fault_t::ENTRY_POINT : fault_t::NONE;
}

// One link list: its count within the limit, every id an element present on that level.
fault_t checkList(const char* data, size_t offset, uint64_t limit, int level, const Layout& layout) {
  const uint64_t links = u32At(data, offset) & 0xffffu;
  if (links > limit) return fault_t::LINK_COUNT;
  const uint64_t count = layout.levels.size();
  for (uint64_t j = 0; j < links; ++j) {
    const uint32_t id = u32At(data, offset + linkSize * (1 + j));
    // A link on a level its target does not reach would send a search into a list that is not
    // there.
    if (id >= count || layout.levels[id] < level) return fault_t::LINK_ID;
  }
  return fault_t::NONE;
}

fault_t checkLinks(const char* data, const Layout& layout) {
  const HNSW::Header& header = layout.header;
  const size_t listBytes = linkSize * (header.maxM + 1);
  for (size_t i = 0; i < layout.levels.size(); ++i) {
    const size_t record = layout.records + i * header.sizeDataPerElement;
    if (fault_t fault = checkList(data, record, header.maxM0, 0, layout); fault != fault_t::NONE) {
      return fault;
    }
    for (int level = 1; level <= layout.levels[i]; ++level) {
      const size_t list = layout.upper[i] + static_cast<size_t>(level - 1) * listBytes;
      if (fault_t fault = checkList(data, list, header.maxM, level, layout); fault != fault_t::NONE) {
        return fault;
      }
    }
  }
  return fault_t::NONE;
}

fault_t checkLabels(const char* data, Layout& layout) {
  const HNSW::Header& header = layout.header;
  std::vector<uint64_t> labels(layout.levels.size());
  for (size_t i = 0; i < labels.size(); ++i) {
    const size_t record = layout.records + i * header.sizeDataPerElement;
    labels[i] = lib::loadLE<uint64_t>(data + record + header.labelOffset);
    if (static_cast<unsigned char>(data[record + header.offsetLevel0 + 2]) & deleteMark) {
      ++layout.deleted;
    }
  }
  std::sort(labels.begin(), labels.end());
  return std::adjacent_find(labels.begin(), labels.end()) == labels.end() ? fault_t::NONE
                                                                          : fault_t::LABEL;
}

}  // namespace

fault_t inspect(const char* data, size_t size, uint64_t dataSize, Layout& layout) {
  Layout found;
  lib::ByteReader in(data, size);
  if (data == nullptr || !readHeader(in, found.header)) return fault_t::SHORT_HEADER;
  const HNSW::Header& header = found.header;

  if (fault_t fault = checkParameters(header); fault != fault_t::NONE) return fault;
  const uint64_t level0Bytes = linkSize * (header.maxM0 + 1);
  if (header.offsetData != level0Bytes || header.labelOffset != level0Bytes + dataSize ||
      header.sizeDataPerElement != level0Bytes + dataSize + labelSize) {
    return fault_t::RECORD_SIZE;
  }

  const uint64_t count = header.curElementCount;
  if (count > header.maxElements || count > largestCapacity) return fault_t::COUNT;
  // The records must be present before the count sizes anything.
  if (count > in.remaining() / header.sizeDataPerElement) return fault_t::SHORT_RECORDS;
  in.skip(count * header.sizeDataPerElement);

  const size_t listBytes = linkSize * (header.maxM + 1);
  if (fault_t fault = walkSizes(in, count, listBytes, found); fault != fault_t::NONE) return fault;
  if (fault_t fault = checkEntryPoint(header, found); fault != fault_t::NONE) return fault;
  if (fault_t fault = checkLinks(data, found); fault != fault_t::NONE) return fault;
  if (fault_t fault = checkLabels(data, found); fault != fault_t::NONE) return fault;

  layout = std::move(found);
  return fault_t::NONE;
}

}  // namespace brivok::hnsw
