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
  Frame read;
  read.id = in.get<uint64_t>();
  read.size = in.get<uint32_t>();
  read.cipher = static_cast<Hash::cipher_t>(in.get<uint16_t>());
  read.method = static_cast<Hash::method_t>(in.get<uint8_t>());
  if (!in.ok()) return false;
  frame = read;
  return true;
}

bool decodeSide(ByteReader& in, uint64_t& item, Side& side) {
  Side read;
  const uint64_t readItem = in.get<uint64_t>();
  read.frame = in.get<uint64_t>();
  read.offset = in.get<uint32_t>();
  read.length = in.get<uint32_t>();
  read.position = in.get<uint64_t>();
  if (!in.ok()) return false;
  item = readItem;
  side = read;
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

meta_t decodeMeta(const char* block, size_t size, uint64_t limit, const Log* log, Meta& meta) {
  meta = Meta{};
  ByteReader in(block, size);
  uint64_t injectLength = 0;
  if (!in.get(injectLength)) return meta_t::DAMAGED;
  if (injectLength > limit) return meta_t::INJECT_TOO_LARGE;
  std::vector<char> inject;
  uint8_t method = 0;
  if (!in.bytes(injectLength, inject) || !in.get(method)) return meta_t::DAMAGED;
  std::vector<char> expanded;
  if (!openBody(in, method, limit, log, expanded)) return meta_t::NOT_DECODED;

  uint64_t next = 0;
  uint64_t frameCount = 0;
  if (!in.get(next) || !in.get(frameCount)) return meta_t::DAMAGED;
  if (next > frameIdLimit) return meta_t::DAMAGED;
  meta.inject = std::move(inject);
  meta.next = next;
  if (frameCount == 0) return meta_t::DONE;
  if (frameCount > limit) return meta_t::FRAMES_TOO_MANY;
  if (frameCount > in.remaining() / frameRecordSize) return meta_t::DAMAGED;
  for (uint64_t k = 0; k < frameCount; ++k) {
    Frame entry;
    decodeFrame(in, entry);
    // The counter is carried as the id after the largest one, so no id reaches the limit.
    if (entry.id >= frameIdLimit) return meta_t::DAMAGED;
    meta.frames.emplace(entry.id, entry);
    // A damaged counter must not hand out an id that is already taken.
    meta.next = std::max(meta.next, entry.id + 1);
  }

  uint64_t sideCount = 0;
  if (!in.get(sideCount)) return meta_t::DAMAGED;
  if (sideCount == 0) return meta_t::DONE;
  if (sideCount > limit) return meta_t::SIDES_TOO_MANY;
  if (sideCount > in.remaining() / sideRecordSize) return meta_t::DAMAGED;
  std::map<uint64_t, uint64_t> places;  // frame id -> position its records give
  // Many pieces share a frame, and the pieces of one frame lie together: the last frame met is
  // looked up first.
  auto place = places.end();
  for (uint64_t k = 0; k < sideCount; ++k) {
    uint64_t item = 0;
    Side piece;
    decodeSide(in, item, piece);
    if (item == 0) return meta_t::DAMAGED;
    if (place == places.end() || place->first != piece.frame) {
      place = places.try_emplace(piece.frame, piece.position).first;
    }
    // A frame lies in one place: records that disagree would make reads depend on which one a
    // reader meets first, and a rewrite copy the frame from the wrong one.
    if (place->second != piece.position) return meta_t::DAMAGED;
    meta.sides.emplace_hint(meta.sides.end(), item, piece);  // after the item's earlier pieces
  }
  // Frames may lie in any order, but no byte belongs to two of them.
  std::vector<std::pair<uint64_t, uint64_t>> laid;  // position, stored size
  for (const auto& [id, position] : places) {
    const auto listed = meta.frames.find(id);
    if (listed != meta.frames.end()) laid.emplace_back(position, listed->second.size);
  }
  std::sort(laid.begin(), laid.end());
  for (size_t k = 1; k < laid.size(); ++k) {
    if (laid[k].first - laid[k - 1].first < laid[k - 1].second) return meta_t::DAMAGED;
  }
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
