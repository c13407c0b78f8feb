// Encoding and decoding of the part file's preamble, meta block and info block.

#include "container/ovik_format.hpp"

#include <algorithm>

namespace brivok::ovik_format {

namespace {

using lib::ByteReader;
using lib::ByteWriter;

// The method byte, then the body: compressed when the codec gives something a reader's cap admits.
void putBody(ByteWriter& out, const std::vector<char>& body, Hash::method_t method,
             const Hash& codec, uint64_t limit) {
  std::vector<char> packed;
  codec.compress(body.data(), body.size(), method, packed);
  const bool kept = !packed.empty() && body.size() <= Hash::blockCap(packed.size(), limit);
  out.put<uint8_t>(kept ? static_cast<uint8_t>(method) : 0);
  const std::vector<char>& stored = kept ? packed : body;
  out.bytes(stored.data(), stored.size());
}

// A block's body after its method byte: decompressed into expanded (then read from there), or
// read where it lies. False when it does not decompress.
bool openBody(ByteReader& in, uint8_t method, uint64_t limit, const Log* log,
              std::vector<char>& expanded) {
  if (method == 0) return true;
  Hash codec(log);
  codec.bound(Hash::blockCap(in.remaining(), limit));
  codec.decompress(in.here(), in.remaining(), static_cast<Hash::method_t>(method), expanded);
  if (expanded.empty()) return false;
  in = ByteReader(expanded);
  return true;
}

// The record at at, which holds its whole size.
Frame frameAt(const char* at) noexcept {
  Frame frame;
  frame.id = lib::loadLE<uint64_t>(at + frameIdOffset);
  frame.size = lib::loadLE<uint32_t>(at + frameSizeOffset);
  frame.cipher = static_cast<Hash::cipher_t>(lib::loadLE<uint16_t>(at + frameCipherOffset));
  frame.method = static_cast<Hash::method_t>(static_cast<uint8_t>(at[frameMethodOffset]));
  return frame;
}

void sideAt(const char* at, uint64_t& item, Side& side) noexcept {
  item = lib::loadLE<uint64_t>(at + sideItemOffset);
  side.frame = lib::loadLE<uint64_t>(at + sideFrameOffset);
  side.offset = lib::loadLE<uint32_t>(at + sideOffsetOffset);
  side.length = lib::loadLE<uint32_t>(at + sideLengthOffset);
  side.position = lib::loadLE<uint64_t>(at + sidePositionOffset);
}

Hash::level_t infoRow(uint64_t size) {
  return size > bestUpTo && size <= normalUpTo ? Hash::level_t::NORMAL : Hash::level_t::BEST;
}

}  // namespace

// ==== preamble ====

std::vector<char> encodePreamble(std::string_view magic, const Preamble& preamble) {
  std::vector<char> out;
  out.reserve(magic.size() + preambleSize - magicSize);
  ByteWriter head(out);
  head.bytes(magic.data(), magic.size());
  head.put(preamble.version);
  head.put(preamble.encrypt);
  head.put(preamble.payload);
  return out;
}

preamble_t decodePreamble(const char* data, size_t size, std::string_view magic,
                          Preamble& preamble) {
  if (data == nullptr || size < magic.size()) return preamble_t::SHORT;
  if (std::string_view(data, magic.size()) != magic) return preamble_t::FOREIGN;
  // The fields follow the magic, whatever its length.
  ByteReader in(data + magic.size(), size - magic.size());
  Preamble read;
  in.get(read.version);
  in.get(read.encrypt);
  in.get(read.payload);
  if (!in.ok()) return preamble_t::SHORT;
  preamble = read;
  return preamble_t::DONE;
}

// ==== frame table entries and side records ====

bool encodeFrame(ByteWriter& out, const Frame& frame) {
  if (frame.size > fieldLimit) return false;
  out.put<uint64_t>(frame.id);
  out.put<uint32_t>(static_cast<uint32_t>(frame.size));
  out.put<uint16_t>(static_cast<uint16_t>(frame.cipher));
  out.put<uint8_t>(static_cast<uint8_t>(frame.method));
  return true;
}

bool encodeSide(ByteWriter& out, uint64_t item, const Side& side) {
  if (side.offset > fieldLimit || side.length > fieldLimit) return false;
  out.put<uint64_t>(item);
  out.put<uint64_t>(side.frame);
  out.put<uint32_t>(static_cast<uint32_t>(side.offset));
  out.put<uint32_t>(static_cast<uint32_t>(side.length));
  out.put<uint64_t>(side.position);
  return true;
}

bool decodeFrame(ByteReader& in, Frame& frame) {
  const char* at = in.bytes(frameRecordSize);
  if (at == nullptr) return false;
  frame = frameAt(at);
  return true;
}

bool decodeSide(ByteReader& in, uint64_t& item, Side& side) {
  const char* at = in.bytes(sideRecordSize);
  if (at == nullptr) return false;
  sideAt(at, item, side);
  return true;
}

// ==== meta block ====

bool encodeMeta(const std::vector<char>& inject, uint64_t next,
                const std::map<uint64_t, Frame>& frames, const std::multimap<uint64_t, Side>& sides,
                Hash::method_t method, const Hash& codec, uint64_t limit,
                std::vector<char>& block) {
  std::vector<char> body;
  body.reserve(3 * 8 + frames.size() * frameRecordSize + sides.size() * sideRecordSize);
  ByteWriter out(body);
  out.put<uint64_t>(next);
  out.put<uint64_t>(frames.size());
  for (const auto& [id, frame] : frames) {
    if (!encodeFrame(out, frame)) return false;
  }
  out.put<uint64_t>(sides.size());
  for (const auto& [item, side] : sides) {
    if (!encodeSide(out, item, side)) return false;
  }

  block.clear();
  block.reserve(lengthSize + 8 + inject.size() + 1 + body.size());
  ByteWriter head(block);
  head.put<uint64_t>(0);  // the length, set once the block is complete
  head.put<uint64_t>(inject.size());
  head.bytes(inject.data(), inject.size());
  putBody(head, body, method, codec, limit);
  lib::storeLE<uint64_t>(block.data(), block.size() - lengthSize);
  return true;
}

Frame frameRecord(const Tables& tables, uint64_t k) noexcept { return frameAt(tables.frames + k * frameRecordSize); }

void sideRecord(const Tables& tables, uint64_t k, uint64_t& item, Side& side) noexcept {
  sideAt(tables.sides + k * sideRecordSize, item, side);
}

namespace {

uint64_t frameIdAt(const Tables& tables, uint64_t k) noexcept {
  return lib::loadLE<uint64_t>(tables.frames + k * frameRecordSize + frameIdOffset);
}

uint64_t itemAt(const Tables& tables, uint64_t k) noexcept {
  return lib::loadLE<uint64_t>(tables.sides + k * sideRecordSize + sideItemOffset);
}

// The first k in [0, count) whose key is not below (or, with above, is above) value, for keys that
// never fall.
template <typename Key>
uint64_t bound(uint64_t count, uint64_t value, bool above, const Key& key) noexcept {
  uint64_t low = 0;
  uint64_t high = count;
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    const uint64_t at = key(middle);
    if (above ? at <= value : at < value) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace

bool findFrame(const Tables& tables, uint64_t id, Frame& frame) noexcept {
  const uint64_t k =
      bound(tables.frameCount, id, false, [&](uint64_t n) { return frameIdAt(tables, n); });
  if (k == tables.frameCount || frameIdAt(tables, k) != id) return false;
  frame = frameRecord(tables, k);
  return true;
}

void findItem(const Tables& tables, uint64_t item, uint64_t& first, uint64_t& last) noexcept {
  const auto key = [&](uint64_t n) { return itemAt(tables, n); };
  first = bound(tables.sideCount, item, false, key);
  last = first;
  if (first == tables.sideCount || itemAt(tables, first) != item) return;
  last = first + bound(tables.sideCount - first, item, true, [&](uint64_t n) { return key(first + n); });
}

void takeTables(const Tables& tables, std::map<uint64_t, Frame>& frames, std::multimap<uint64_t, Side>& sides) {
  for (uint64_t k = 0; k < tables.frameCount; ++k) {
    const Frame entry = frameRecord(tables, k);
    frames.emplace(entry.id, entry);  // an id listed twice keeps its first entry
  }
  for (uint64_t k = 0; k < tables.sideCount; ++k) {
    uint64_t item = 0;
    Side piece;
    sideRecord(tables, k, item, piece);
    sides.emplace_hint(sides.end(), item, piece);  // after the item's earlier pieces
  }
}

meta_t decodeMeta(const char* block, size_t size, uint64_t limit, const Log* log, Meta& meta) {
  std::vector<char> expanded;
  Tables tables;
  const meta_t result = scanMeta(block, size, limit, log, meta, expanded, tables);
  if (result == meta_t::DONE || result == meta_t::SIDES_TOO_MANY) takeTables(tables, meta.frames, meta.sides);
  return result;
}

meta_t scanMeta(const char* block, size_t size, uint64_t limit, const Log* log, Meta& meta,
                std::vector<char>& expanded, Tables& tables) {
  meta = Meta{};
  tables = Tables{};
  expanded.clear();
  ByteReader in(block, size);
  uint64_t injectLength = 0;
  if (!in.get(injectLength)) return meta_t::DAMAGED;
  if (injectLength > limit) return meta_t::INJECT_TOO_LARGE;
  std::vector<char> inject;
  uint8_t method = 0;
  if (!in.bytes(injectLength, inject) || !in.get(method)) return meta_t::DAMAGED;
  if (!openBody(in, method, limit, log, expanded)) return meta_t::NOT_DECODED;

  uint64_t next = 0;
  uint64_t frameCount = 0;
  if (!in.get(next) || !in.get(frameCount)) return meta_t::DAMAGED;
  if (next > frameIdLimit) return meta_t::DAMAGED;
  meta.inject = std::move(inject);
  meta.next = next;
  tables.sorted = true;
  if (frameCount == 0) return meta_t::DONE;
  if (frameCount > limit) return meta_t::FRAMES_TOO_MANY;
  if (frameCount > in.remaining() / frameRecordSize) return meta_t::DAMAGED;
  Tables read;
  read.frames = in.bytes(frameCount * frameRecordSize);
  read.frameCount = frameCount;
  bool framesSorted = true;
  for (uint64_t k = 0; k < frameCount; ++k) {
    const uint64_t id = frameIdAt(read, k);
    // The counter is carried as the id after the largest one, so no id reaches the limit.
    if (id >= frameIdLimit) return meta_t::DAMAGED;
    // A damaged counter must not hand out an id that is already taken.
    meta.next = std::max(meta.next, id + 1);
    if (k != 0 && id < frameIdAt(read, k - 1)) framesSorted = false;
  }
  tables = read;
  tables.sorted = false;

  uint64_t sideCount = 0;
  if (!in.get(sideCount)) return meta_t::DAMAGED;
  if (sideCount == 0) {
    tables.sorted = framesSorted;
    return meta_t::DONE;
  }
  if (sideCount > limit) return meta_t::SIDES_TOO_MANY;
  if (sideCount > in.remaining() / sideRecordSize) return meta_t::DAMAGED;
  read.sides = in.bytes(sideCount * sideRecordSize);
  read.sideCount = sideCount;

  // The frame table in id order (the file's, when it keeps it), the first of equal ids first: the
  // entry a reader keeps for an id is the first one there.
  std::vector<uint64_t> order;
  if (!framesSorted) {
    order.resize(static_cast<size_t>(frameCount));
    for (uint64_t k = 0; k < frameCount; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint64_t a, uint64_t b) { return frameIdAt(read, a) < frameIdAt(read, b); });
  }
  const auto recordAt = [&](uint64_t n) { return framesSorted ? n : order[n]; };
  const auto idAt = [&](uint64_t n) { return frameIdAt(read, recordAt(n)); };
  // Where the side records place each listed frame (by its place in id order), and the frames they
  // name that are not listed, once per run of records.
  std::vector<uint64_t> places(static_cast<size_t>(frameCount));
  std::vector<char> placed(static_cast<size_t>(frameCount), 0);
  std::vector<std::pair<uint64_t, uint64_t>> strays;  // frame id, position
  bool sidesSorted = true;
  uint64_t lastItem = 0;
  uint64_t lastFrame = 0;
  uint64_t lastPosition = 0;
  for (uint64_t k = 0; k < sideCount; ++k) {
    uint64_t item = 0;
    Side piece;
    sideRecord(read, k, item, piece);
    if (item == 0) return meta_t::DAMAGED;
    if (item < lastItem) sidesSorted = false;
    lastItem = item;
    // A frame lies in one place: records that disagree would make reads depend on which one a
    // reader meets first, and a rewrite copy the frame from the wrong one. Many pieces share a
    // frame, and the pieces of one frame mostly lie together: the last frame met is tried first.
    if (k != 0 && piece.frame == lastFrame) {
      if (piece.position != lastPosition) return meta_t::DAMAGED;
      continue;
    }
    lastFrame = piece.frame;
    lastPosition = piece.position;
    const uint64_t n = bound(frameCount, piece.frame, false, idAt);
    if (n == frameCount || idAt(n) != piece.frame) {
      strays.emplace_back(piece.frame, piece.position);
    } else if (placed[n] == 0) {
      placed[n] = 1;
      places[n] = piece.position;
    } else if (places[n] != piece.position) {
      return meta_t::DAMAGED;
    }
  }
  std::sort(strays.begin(), strays.end());
  for (size_t k = 1; k < strays.size(); ++k) {
    if (strays[k].first == strays[k - 1].first && strays[k].second != strays[k - 1].second) return meta_t::DAMAGED;
  }
  // Frames may lie in any order, but no byte belongs to two of them.
  std::vector<std::pair<uint64_t, uint64_t>> laid;  // position, stored size
  for (uint64_t n = 0; n < frameCount; ++n) {
    if (placed[n] != 0) laid.emplace_back(places[n], frameRecord(read, recordAt(n)).size);
  }
  std::sort(laid.begin(), laid.end());
  for (size_t k = 1; k < laid.size(); ++k) {
    if (laid[k].first - laid[k - 1].first < laid[k - 1].second) return meta_t::DAMAGED;
  }
  tables = read;
  tables.sorted = framesSorted && sidesSorted;
  return meta_t::DONE;
}

// ==== info block ====

std::vector<char> encodeInfo(const Info& info, Hash::method_t method, Hash& codec, uint64_t limit) {
  std::vector<char> content;
  ByteWriter out(content);
  out.put<uint64_t>(info.date);
  out.put<uint64_t>(info.update);
  for (const std::string* text : {&info.os, &info.author, &info.version, &info.contacts,
                                  &info.copyright, &info.description}) {
    out.put<uint64_t>(text->size());
    out.bytes(text->data(), text->size());
  }

  std::vector<char> block;
  block.reserve(lengthSize + 1 + content.size());
  ByteWriter head(block);
  head.put<uint64_t>(0);  // the length, set once the block is complete
  if (content.size() > infoStoredUpTo) {
    codec.level(infoRow(content.size()));
    putBody(head, content, method, codec, limit);
  } else {
    head.put<uint8_t>(0);
    head.bytes(content.data(), content.size());
  }
  lib::storeLE<uint64_t>(block.data(), block.size() - lengthSize);
  return block;
}

bool decodeInfo(const char* block, size_t size, uint64_t limit, const Log* log, Info& info) {
  ByteReader in(block, size);
  uint8_t method = 0;
  if (!in.get(method)) return true;  // an empty block changes nothing
  std::vector<char> expanded;
  if (!openBody(in, method, limit, log, expanded)) return false;
  Info record = info;
  if (!in.get(record.date) || !in.get(record.update)) return false;
  for (std::string* field : {&record.os, &record.author, &record.version, &record.contacts,
                             &record.copyright, &record.description}) {
    uint64_t length = 0;
    std::string text;
    if (!in.get(length) || !in.bytes(length, text)) return false;
    if (!text.empty()) *field = std::move(text);  // an empty text leaves the field as it was
  }
  info = std::move(record);
  return true;
}

}  // namespace brivok::ovik_format
