/*
 * Walks a part file field by field, checking each length against the bytes left before copying,
 * and stops at the first mismatch with ok false and error naming the field. The meta and info
 * blocks are decompressed through the given codec when their method byte is non-zero and parsed
 * from the result. Last it checks that the payload offset equals the end of info and that the
 * listed frame sizes exactly fill the rest of the file.
 */
#include "support/part_parser.hpp"

namespace brivok::testing {

ParsedPart parsePart(const std::vector<char>& file, Hash& codec) {
  ParsedPart part;
  part.file = file;
  size_t at = 0;
  const auto take = [&](const std::vector<char>& from, size_t& pos, size_t width, uint64_t& value) {
    // Written as two comparisons so that pos + width cannot overflow; a failed read leaves pos and
    // value unchanged.
    if (width > from.size() || pos > from.size() - width) return false;
    value = ParsedPart::le(from, pos, width);
    pos += width;
    return true;
  };
  const auto fail = [&](const char* what) {
    part.error = what;
    return part;
  };
  // 27 bytes cover 6 magic, 4 version, 1 flag, 8 payload and 8 meta length, so the unchecked reads
  // below cannot fail.
  if (file.size() < 27) return fail("short preamble");
  part.magic.assign(file.begin(), file.begin() + 6);
  at = 6;
  uint64_t value = 0;
  take(file, at, 4, value);
  part.version = static_cast<uint32_t>(value);
  take(file, at, 1, value);
  part.encrypt = static_cast<uint8_t>(value);
  take(file, at, 8, part.payload);
  take(file, at, 8, part.metaLength);
  if (part.metaLength > file.size() - at) return fail("meta length");
  const std::vector<char> meta(file.begin() + static_cast<std::ptrdiff_t>(at),
                               file.begin() + static_cast<std::ptrdiff_t>(at + part.metaLength));
  at += part.metaLength;

  size_t m = 0;
  uint64_t injectLength = 0;
  if (!take(meta, m, 8, injectLength) || injectLength > meta.size() - m) return fail("inject");
  part.inject.assign(meta.begin() + static_cast<std::ptrdiff_t>(m),
                     meta.begin() + static_cast<std::ptrdiff_t>(m + injectLength));
  m += injectLength;
  if (!take(meta, m, 1, value)) return fail("meta method");
  part.metaMethod = static_cast<uint8_t>(value);
  const std::vector<char> rest(meta.begin() + static_cast<std::ptrdiff_t>(m), meta.end());
  if (part.metaMethod != 0) {
    codec.decompress(rest.data(), rest.size(), static_cast<Hash::method_t>(part.metaMethod), part.body);
    // An empty result is taken as a failed decompression.
    if (part.body.empty()) return fail("meta body");
  } else {
    part.body = rest;
  }
  size_t b = 0;
  uint64_t count = 0;
  if (!take(part.body, b, 8, part.next) || !take(part.body, b, 8, count)) return fail("meta counts");
  // Each frame entry takes 15 bytes (8 + 4 + 2 + 1), so a larger count cannot fit and is refused
  // before the loop runs.
  if (count > part.body.size() / 15) return fail("frame count");
  for (uint64_t i = 0; i < count; ++i) {
    ParsedFrame entry;
    uint64_t size = 0, cipher = 0, method = 0;
    if (!take(part.body, b, 8, entry.id) || !take(part.body, b, 4, size) ||
        !take(part.body, b, 2, cipher) || !take(part.body, b, 1, method)) {
      return fail("frame entry");
    }
    entry.size = static_cast<uint32_t>(size);
    entry.cipher = static_cast<uint16_t>(cipher);
    entry.method = static_cast<uint8_t>(method);
    part.frames.push_back(entry);
  }
  // A side record takes 32 bytes (8 + 8 + 4 + 4 + 8), bounded the same way.
  if (!take(part.body, b, 8, count) || count > part.body.size() / 32) return fail("side count");
  for (uint64_t i = 0; i < count; ++i) {
    ParsedSide side;
    uint64_t offset = 0, length = 0;
    if (!take(part.body, b, 8, side.item) || !take(part.body, b, 8, side.frame) ||
        !take(part.body, b, 4, offset) || !take(part.body, b, 4, length) ||
        !take(part.body, b, 8, side.position)) {
      return fail("side record");
    }
    side.offset = static_cast<uint32_t>(offset);
    side.length = static_cast<uint32_t>(length);
    part.sides.push_back(side);
  }
  // Bytes after the side table, such as a builder's bodyTail, make the file fail here.
  if (b != part.body.size()) return fail("meta body has trailing bytes");

  // A zero info length is refused so that info[0], the method byte, exists.
  if (!take(file, at, 8, part.infoLength) || part.infoLength == 0 ||
      part.infoLength > file.size() - at) {
    return fail("info length");
  }
  const std::vector<char> info(file.begin() + static_cast<std::ptrdiff_t>(at),
                               file.begin() + static_cast<std::ptrdiff_t>(at + part.infoLength));
  at += part.infoLength;
  part.infoMethod = static_cast<uint8_t>(info[0]);
  if (part.infoMethod != 0) {
    codec.decompress(info.data() + 1, info.size() - 1, static_cast<Hash::method_t>(part.infoMethod),
                     part.content);
    if (part.content.empty()) return fail("info content");
  } else {
    part.content.assign(info.begin() + 1, info.end());
  }
  size_t c = 0;
  if (!take(part.content, c, 8, part.date) || !take(part.content, c, 8, part.update)) {
    return fail("info dates");
  }
  for (int i = 0; i < 6; ++i) {
    uint64_t length = 0;
    if (!take(part.content, c, 8, length) || length > part.content.size() - c) return fail("info text");
    part.texts.emplace_back(part.content.begin() + static_cast<std::ptrdiff_t>(c),
                            part.content.begin() + static_cast<std::ptrdiff_t>(c + length));
    c += length;
  }
  if (c != part.content.size()) return fail("info has trailing bytes");
  // at now points just past info, where the frames must begin.
  if (part.payload != at) return fail("payload offset");
  uint64_t frameBytes = 0;
  for (const ParsedFrame& entry : part.frames) frameBytes += entry.size;
  // The total comes from table sizes, so a frame stored but not listed, or listed but not stored,
  // changes it and fails here.
  if (part.payload + frameBytes != file.size()) return fail("file length");
  part.ok = true;
  return part;
}

}  // namespace brivok::testing
