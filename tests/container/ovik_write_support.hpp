/*
 * Scratch owns a temporary directory for its lifetime, Messages subscribes to a Log and collects
 * its texts under a mutex, and small functions read, write and generate byte vectors. parsePart
 * walks a part file in order (a 27-byte preamble, the meta block with its frame and side tables,
 * the info block, then the frames) and fills a ParsedPart, stopping with an error string at the
 * first bound or consistency check that fails. A ParsedPart then rebuilds items: for each side it
 * slices the stored frame from the file, decrypts and checks it, decompresses it and takes the
 * side's range.
 */
#pragma once
// Helpers of the part-file writer tests: a scratch directory, a log that collects its messages,
// whole-file reads and writes, and a parser of part files written from the format's table alone
// (it shares no code with the reader), so the writer is not checked against the reader only.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/hash.hpp"
#include "container/ovik.hpp"
#include "lib/cityhash.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace brivok::testing {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlan-ovik-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so the string's
    // buffer must be writable; on failure it throws rather than leaving root empty.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::filesystem::remove_all(root, ignored);
  }
  // Copies are deleted because each copy's destructor would remove the same directory.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string path(const std::string& name) const { return root + "/" + name; }
  const std::string& dir() const { return root; }
  // Names in a directory below the root ("" for the root itself), sorted.
  std::vector<std::string> entries(const std::string& sub = "") const {
    std::vector<std::string> names;
    // Lists one level only; a missing subdirectory makes directory_iterator throw.
    for (const auto& entry : std::filesystem::directory_iterator(sub.empty() ? root : path(sub))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string root;
};

inline std::vector<char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<char>& data) {
  // trunc keeps a shorter write from leaving the old file's tail behind.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::vector<char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Bytes that compress well but are not all alike.
inline std::vector<char> pattern(size_t size, unsigned seed = 1) {
  std::vector<char> data(size);
  // Each letter repeats seven times and the cycle has 23 letters: with seed 1, bytes 0 to 6 are
  // 'b' and bytes 7 to 13 are 'c'.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i / 7 + seed) % 23);
  return data;
}

// Bytes that do not compress.
inline std::vector<char> noise(size_t size, uint64_t seed = 7) {
  std::vector<char> data(size);
  // The same size and seed always give the same bytes, so tests can regenerate expected data;
  // adding 1 keeps seed 0 from starting the xorshift at zero, where it would stay.
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Each byte is the top byte of the 64-bit state after one xorshift step.
    data[i] = static_cast<char>(state >> 56);
  }
  return data;
}

// A log that keeps its messages instead of printing them.
class Messages {
 public:
  Messages() : log(&fmk, "") {
    log.mode({Log::mode_t::SUBSCRIBER});
    // The callback can run on whichever thread logs, hence the lock around texts.
    log.subscribe([this](Log::flag_t, const std::string& text) {
      const std::lock_guard<std::mutex> lock(mutex);
      texts.push_back(text);
    });
  }
  // Matches a substring of any single message, not of the messages joined.
  bool has(const std::string& part) const {
    const std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& text : texts) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::string all() const {
    const std::lock_guard<std::mutex> lock(mutex);
    std::string joined;
    for (const std::string& text : texts) joined += text + "\n";
    return joined;
  }
  void clear() {
    const std::lock_guard<std::mutex> lock(mutex);
    texts.clear();
  }

  // log's constructor is given &fmk, and declaring fmk first has it built before log.
  Framework fmk;
  Log log;

 private:
  // Mutable so the const readers has and all can still lock.
  mutable std::mutex mutex;
  std::vector<std::string> texts;
};

// ---- an independent reading of the layout ----

struct ParsedFrame {
  // One frame-table record, 15 bytes on disk: id (8), stored size (4), cipher (2), method (1);
  // decoded() treats a zero cipher or method as none.
  uint64_t id = 0;
  uint32_t size = 0;
  uint16_t cipher = 0;
  uint8_t method = 0;
};

// One side record, 32 bytes: the item, its frame, the piece's offset and length inside the decoded
// frame, and the frame's position counted from the payload start.
struct ParsedSide {
  uint64_t item = 0;
  uint64_t frame = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint64_t position = 0;
};

struct ParsedPart {
  bool ok = false;
  std::string error;
  std::string magic;
  uint32_t version = 0;
  uint8_t encrypt = 0;
  // Absolute file offset where frames begin; parsePart requires it to equal the end of the info
  // block.
  uint64_t payload = 0;
  uint64_t metaLength = 0;
  std::vector<char> inject;
  uint8_t metaMethod = 0;
  std::vector<char> body;  // decompressed
  uint64_t next = 0;
  std::vector<ParsedFrame> frames;
  std::vector<ParsedSide> sides;
  uint64_t infoLength = 0;
  uint8_t infoMethod = 0;
  std::vector<char> content;  // decompressed
  uint64_t date = 0;
  uint64_t update = 0;
  std::vector<std::string> texts;  // os, author, version, contacts, copyright, description
  // A copy of the whole file, so stored() can slice frames after parsing.
  std::vector<char> file;

  // Linear search; if ids repeat, the first entry wins.
  const ParsedFrame* frame(uint64_t id) const {
    for (const ParsedFrame& entry : frames) {
      if (entry.id == id) return &entry;
    }
    return nullptr;
  }
  // Sides come back in table order, the order item() concatenates them in.
  std::vector<ParsedSide> sidesOf(uint64_t item) const {
    std::vector<ParsedSide> found;
    for (const ParsedSide& side : sides) {
      if (side.item == item) found.push_back(side);
    }
    return found;
  }
  // The stored bytes of the frame a side names.
  std::vector<char> stored(const ParsedSide& side) const {
    const ParsedFrame* entry = frame(side.frame);
    if (entry == nullptr) return {};
    const uint64_t start = payload + side.position;
    // Written as a subtraction so start + size cannot wrap; a frame running past the file gives
    // empty, as an unknown frame does.
    if (start > file.size() || entry->size > file.size() - start) return {};
    return std::vector<char>(file.begin() + static_cast<std::ptrdiff_t>(start),
                             file.begin() + static_cast<std::ptrdiff_t>(start + entry->size));
  }
  // The decoded frame a side names: decrypted and checked, then decompressed.
  std::vector<char> decoded(const ParsedSide& side, Hash& codec) const {
    const ParsedFrame* entry = frame(side.frame);
    std::vector<char> data = stored(side);
    if (entry == nullptr || data.empty()) return {};
    // A decrypted frame is a 16-byte CityHash128 of the rest (low, then high, little-endian)
    // followed by the data; 16 bytes or fewer, or a wrong sum, gives empty.
    if (entry->cipher != 0) {
      std::vector<char> plain;
      codec.decode(data.data(), data.size(), static_cast<Hash::cipher_t>(entry->cipher), plain);
      if (plain.size() <= 16) return {};
      const lib::CityHash128Value sum = lib::CityHash128(plain.data() + 16, plain.size() - 16);
      if (le(plain, 0, 8) != sum.low || le(plain, 8, 8) != sum.high) return {};
      data.assign(plain.begin() + 16, plain.end());
    }
    // Decompression follows decryption, so compression lies inside the cipher.
    if (entry->method != 0) {
      std::vector<char> raw;
      codec.decompress(data.data(), data.size(), static_cast<Hash::method_t>(entry->method), raw);
      return raw;
    }
    return data;
  }
  // A whole item: its pieces in order.
  std::vector<char> item(uint64_t id, Hash& codec) const {
    std::vector<char> whole;
    for (const ParsedSide& side : sidesOf(id)) {
      const std::vector<char> frameBytes = decoded(side, codec);
      // Summed in 64 bits so offset + length cannot wrap; one bad piece makes the whole item empty
      // instead of partial.
      if (side.offset + static_cast<uint64_t>(side.length) > frameBytes.size()) return {};
      whole.insert(whole.end(), frameBytes.begin() + side.offset,
                   frameBytes.begin() + side.offset + side.length);
    }
    return whole;
  }

  // Little-endian, up to 8 bytes; callers go through take, which checks the bounds first.
  static uint64_t le(const std::vector<char>& bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
  }
};

// Reads bytes as the layout table lays them out; every read is bounded.
inline ParsedPart parsePart(const std::vector<char>& file, Hash& codec) {
  ParsedPart part;
  part.file = file;
  size_t at = 0;
  // Rejects reads past the end without overflowing and advances pos only on success.
  const auto take = [&](const std::vector<char>& from, size_t& pos, size_t width, uint64_t& value) {
    if (width > from.size() || pos > from.size() - width) return false;
    value = ParsedPart::le(from, pos, width);
    pos += width;
    return true;
  };
  // Returns a copy with ok still false, keeping the fields parsed so far for diagnosis.
  const auto fail = [&](const char* what) {
    part.error = what;
    return part;
  };
  // 27 = 6 magic + 4 version + 1 encrypt flag + 8 payload offset + 8 meta length, so the unchecked
  // takes below cannot fail and at is 27 afterwards.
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
  // The meta block holds an 8-byte inject length, the inject bytes, a method byte, then the body,
  // compressed by that method or raw when it is zero.
  if (!take(meta, m, 8, injectLength) || injectLength > meta.size() - m) return fail("inject");
  part.inject.assign(meta.begin() + static_cast<std::ptrdiff_t>(m),
                     meta.begin() + static_cast<std::ptrdiff_t>(m + injectLength));
  m += injectLength;
  if (!take(meta, m, 1, value)) return fail("meta method");
  part.metaMethod = static_cast<uint8_t>(value);
  const std::vector<char> rest(meta.begin() + static_cast<std::ptrdiff_t>(m), meta.end());
  if (part.metaMethod != 0) {
    codec.decompress(rest.data(), rest.size(), static_cast<Hash::method_t>(part.metaMethod), part.body);
    // An empty decompression result counts as failure.
    if (part.body.empty()) return fail("meta body");
  } else {
    part.body = rest;
  }
  size_t b = 0;
  uint64_t count = 0;
  // The body opens with next and the frame count.
  if (!take(part.body, b, 8, part.next) || !take(part.body, b, 8, count)) return fail("meta counts");
  // Each frame entry takes 15 bytes, so a 300-byte body holds at most 20; larger counts are
  // refused before the loop runs.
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
  // Each side record takes 8 + 8 + 4 + 4 + 8 = 32 bytes, which bounds the count the same way.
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
  // The body must end exactly after the side table.
  if (b != part.body.size()) return fail("meta body has trailing bytes");

  // The info block follows meta: an 8-byte length, which must be nonzero to hold the method byte
  // read next, then the method byte and the content.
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
  // The content is two 8-byte dates, then six texts, each with an 8-byte length prefix, in the
  // order listed at the texts field.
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
  // Frames start right after the info block, so the preamble's payload offset must equal this
  // point.
  if (part.payload != at) return fail("payload offset");
  uint64_t frameBytes = 0;
  for (const ParsedFrame& entry : part.frames) frameBytes += entry.size;
  // The stored sizes must fill the rest of the file exactly, with no missing or extra bytes.
  if (part.payload + frameBytes != file.size()) return fail("file length");
  part.ok = true;
  return part;
}

}  // namespace brivok::testing
