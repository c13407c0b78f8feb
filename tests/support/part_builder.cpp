/*
 * Assembles part-file bytes from the public fields: pack() and split() append frames and the
 * pieces that point into them, and build() lays everything out in one pass. build() turns each
 * frame into its stored bytes, derives each frame's position from those sizes, then writes the
 * meta body, the info block and the preamble, applying any override set on the builder or a frame,
 * and leaves the offsets it wrote in layout.
 */
#include "support/part_builder.hpp"

#include <algorithm>

#include "lib/cityhash.hpp"
#include "support/le_bytes.hpp"

namespace brivok::testing {

uint64_t PartBuilder::pack(const std::vector<std::pair<uint64_t, std::vector<char>>>& items,
                           Hash::method_t method, Hash::cipher_t cipher, std::optional<uint64_t> id) {
  Frame frame;
  frame.id = id ? *id : nextFree();
  frame.method = method;
  frame.cipher = cipher;
  for (const auto& [item, data] : items) {
    // A piece's offset is where its data starts in the frame's raw bytes; items of 3 and 5 bytes
    // get offsets 0 and 3.
    pieces.push_back({item, frame.id, static_cast<uint32_t>(frame.raw.size()),
                      static_cast<uint32_t>(data.size()), std::nullopt});
    frame.raw.insert(frame.raw.end(), data.begin(), data.end());
  }
  frames.push_back(std::move(frame));
  return frames.back().id;
}

void PartBuilder::split(uint64_t item, const std::vector<char>& data, const std::vector<size_t>& lengths,
                        Hash::method_t method, Hash::cipher_t cipher) {
  size_t at = 0;
  for (size_t length : lengths) {
    // The lengths must sum to at most data.size(); each pack() call takes a fresh id, so lengths
    // {4, 4} give two frames with consecutive ids.
    pack({{item, std::vector<char>(data.begin() + at, data.begin() + at + length)}}, method, cipher);
    at += length;
  }
}

uint64_t PartBuilder::nextFree() const {
  uint64_t id = 0;
  // Gaps are not reused: frames with ids 0 and 4 give 5.
  for (const Frame& frame : frames) id = std::max(id, frame.id + 1);
  return id;
}

std::vector<char> PartBuilder::storedFrame(const Frame& frame) const {
  std::vector<char> data = frame.raw;
  if (frame.method != Hash::method_t::NONE) {
    std::vector<char> packed;
    codec.compress(frame.raw.data(), frame.raw.size(), frame.method, packed);
    // An empty compression result means the frame is stored raw, which is what build() then writes
    // as the table's method field.
    if (!packed.empty()) data.swap(packed);
  }
  if (frame.cipher == Hash::cipher_t::NONE) return data;
  // The checksum covers the data after compression, and both halves precede that data in the
  // plaintext that is encrypted.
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

std::vector<char> PartBuilder::build() {
  layout = Layout{};
  std::vector<std::vector<char>> stored;
  // An unstored frame contributes zero bytes, so later positions and the file length skip it while
  // the table can still list it.
  for (const Frame& frame : frames) stored.push_back(frame.stored ? storedFrame(frame) : std::vector<char>());

  // Positions follow the order of the frames vector.
  std::vector<uint64_t> position(frames.size());
  uint64_t running = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    position[k] = running;
    running += stored[k].size();
  }
  // A piece naming an id that no frame has gets position 0.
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
  if (!tablesAsGiven) {
    std::stable_sort(listed.begin(), listed.end(),
                     [&](size_t a, size_t b) { return frames[a].id < frames[b].id; });
  }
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
  if (!tablesAsGiven) {
    // Stable sorting by item keeps the pieces of one item in the order they were added, which is
    // the order split() cut them.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Piece& a, const Piece& b) { return a.item < b.item; });
  }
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
  // Method 0 is written when no meta method is set or compression produced nothing, and the body
  // then goes in uncompressed.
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
  // By default the flag is 1 only when a password is set and at least one frame has a cipher.
  putU8(file, encryptFlag ? *encryptFlag : (!password.empty() && anyCipher ? 1 : 0));
  // With the default six-byte magic this is 6 + 4 + 1 + 8 + 8 + 8 = 35 bytes plus the meta and
  // info blocks, the offset where frame bytes begin.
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
  // Frames are stored in frames order, not the sorted table order, and unlisted frames are still
  // stored.
  for (size_t k = 0; k < frames.size(); ++k) {
    layout.frameAt.push_back(file.size());
    layout.frameStored.push_back(stored[k].size());
    putBytes(file, stored[k]);
  }
  layout.size = file.size();
  return file;
}

// Compresses the raw bytes a second time, apart from storedFrame(), only to learn whether the
// result is non-empty.
bool PartBuilder::storedFramesCompressed(const Frame& frame) const {
  std::vector<char> packed;
  codec.compress(frame.raw.data(), frame.raw.size(), frame.method, packed);
  return !packed.empty();
}

}  // namespace brivok::testing
