// Opening a part from its file: the preamble, the meta block with the frame table and the side
// records, and the information block. A part file is outside input: every length and count is
// checked against the bytes actually there before it sizes an allocation or a read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>

#include "container/cache.hpp"
#include "container/ovik.hpp"

namespace brivok {

namespace {

using lib::ByteReader;

unsigned long long full(uint64_t value) { return static_cast<unsigned long long>(value); }

// The version as text: three components, four when the build component is set, so that a
// refused 2.0.0.1 is not shown as 2.0.0.
std::string shown(const Version& version) {
  const std::string four = version.str(4);
  return four.size() > 2 && four.compare(four.size() - 2, 2, ".0") == 0 ? version.str(3) : four;
}

}  // namespace

// ==== Source ====

bool Ovik::Source::open(const std::string& path) noexcept {
  if (descriptor) return false;
  do {
    descriptor = posix::Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  } while (!descriptor && errno == EINTR);
  struct stat entry;
  if (!descriptor || ::fstat(descriptor.get(), &entry) != 0 || !S_ISREG(entry.st_mode)) {
    descriptor.reset();
    return false;
  }
  length = static_cast<uint64_t>(entry.st_size);
  return true;
}

bool Ovik::Source::read(uint64_t offset, char* into, size_t size) const noexcept {
  if (!descriptor || offset > length || size > length - offset) return false;
  return posix::readAt(descriptor.get(), offset, into, size);
}

// ==== fetch ====

bool Ovik::fetch() {
  const std::string path = file;
  try {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (status != state_t::CLOSED) return false;
    if (path.empty() || !FS(fmk, log).isFile(path)) return false;
    Source source;
    if (!source.open(path)) {
      report(log, "Container file [%s] cannot be opened", Log::flag_t::ERROR, path.c_str());
      return false;
    }
    clear();
    const auto failedRead = [&]() {
      report(log, "Reading record from file [%s] is failed", Log::flag_t::WARNING, path.c_str());
      return false;
    };

    const std::string& magic = file.header();
    std::string head(magic.size(), '\0');
    if (!source.read(0, head.data(), head.size())) return failedRead();
    if (head != magic) {
      report(log, "Container binary does not match container format", Log::flag_t::ERROR);
      return false;
    }
    // The fields after the magic follow its length.
    const uint64_t at = magic.size();
    char fields[ovik_format::versionSize + ovik_format::encryptSize + ovik_format::payloadSize +
                ovik_format::lengthSize];
    if (!source.read(at, fields, sizeof fields)) return failedRead();
    ByteReader preamble(fields, sizeof fields);
    uint32_t number = 0;
    uint8_t flag = 0;
    uint64_t payloadAt = 0;
    uint64_t metaLength = 0;
    preamble.get(number);
    preamble.get(flag);
    preamble.get(payloadAt);
    preamble.get(metaLength);
    const Version stored(number);
    if (stored > version) {
      report(log, "Retrieving data requires container v%s", Log::flag_t::WARNING, shown(stored).c_str());
      return false;
    }
    if (metaLength == 0 || metaLength > limitBox) return false;

    uint64_t offset = at + sizeof fields;
    if (metaLength > source.size() - offset) return failedRead();
    std::vector<char> block(static_cast<size_t>(metaLength));
    if (!source.read(offset, block.data(), block.size())) return failedRead();
    offset += metaLength;
    if (parseMeta(block) == parse_t::DAMAGED) {
      clear();
      report(log, "Container file [%s] is damaged", Log::flag_t::ERROR, path.c_str());
      return false;
    }
    if (pieces.empty() && injected.empty()) {
      clear();
      report(log, "Payload side not found in container [%s]", Log::flag_t::ERROR, path.c_str());
      return false;
    }
    std::vector<char>().swap(block);

    char lengthField[ovik_format::lengthSize];
    if (!source.read(offset, lengthField, sizeof lengthField)) {
      clear();
      return failedRead();
    }
    offset += sizeof lengthField;
    const uint64_t infoLength = lib::loadLE<uint64_t>(lengthField);
    if (infoLength == 0) return false;
    if (infoLength > limitBox) {
      clear();
      report(log, "Data size is too high and exceeds %llu bytes", Log::flag_t::WARNING, full(limitBox));
      return false;
    }
    if (infoLength > source.size() - offset) {
      clear();
      return failedRead();
    }
    block.resize(static_cast<size_t>(infoLength));
    if (!source.read(offset, block.data(), block.size())) {
      clear();
      return failedRead();
    }
    info(block);
    encrypted = flag != 0;
    status = state_t::OPENED;
    staged.clear();
    return true;
  } catch (const std::exception& error) {
    report(log, "%s", Log::flag_t::ERROR, error.what());
  }
  return false;
}

// ==== meta block ====

void Ovik::meta(const std::vector<char>& block) { parseMeta(block); }

Ovik::parse_t Ovik::parseMeta(const std::vector<char>& block) {
  if (block.empty()) return parse_t::DONE;
  {
    // Frame ids of another file may name other frames: what was learnt about them goes.
    const std::lock_guard<std::mutex> lock(readerMutex);
    frameEnds.clear();
    decodedSizes.clear();
  }
  ByteReader cursor(block);
  uint64_t injectLength = 0;
  if (!cursor.get(injectLength)) return parse_t::DAMAGED;
  if (injectLength > limitBox) {
    injected.clear();
    report(log, "Metadata size is too high and exceeds %llu bytes", Log::flag_t::WARNING, full(limitBox));
    return parse_t::DONE;
  }
  if (!cursor.bytes(injectLength, injected)) return parse_t::DAMAGED;
  uint8_t methodByte = 0;
  if (!cursor.get(methodByte)) return parse_t::DAMAGED;

  std::vector<char> expanded;
  if (methodByte != 0) {
    Hash codecForBlock(log);
    codecForBlock.bound(Hash::blockCap(cursor.remaining(), limitBox));
    codecForBlock.decompress(cursor.here(), cursor.remaining(), static_cast<Hash::method_t>(methodByte),
                             expanded);
    if (expanded.empty()) {
      injected.clear();
      return parse_t::DONE;
    }
    cursor = ByteReader(expanded);
  }

  uint64_t storedNext = 0;
  uint64_t frameCount = 0;
  if (!cursor.get(storedNext) || !cursor.get(frameCount)) return parse_t::DAMAGED;
  if (storedNext > ovik_format::frameIdLimit) return parse_t::DAMAGED;
  next = std::max(next, storedNext);
  if (frameCount == 0) return parse_t::DONE;
  if (frameCount > limitBox) {
    frames.clear();
    report(log, "Metadata size is too high and exceeds %llu bytes", Log::flag_t::WARNING, full(limitBox));
    return parse_t::DONE;
  }
  if (frameCount > cursor.remaining() / ovik_format::frameRecordSize) return parse_t::DAMAGED;
  for (uint64_t k = 0; k < frameCount; ++k) {
    uint32_t size = 0;
    uint16_t code = 0;
    uint8_t frameMethod = 0;
    Frame entry;
    cursor.get(entry.id);
    cursor.get(size);
    cursor.get(code);
    cursor.get(frameMethod);
    // The counter is carried as the id after the largest one, so no id reaches the limit.
    if (entry.id >= ovik_format::frameIdLimit) return parse_t::DAMAGED;
    entry.size = size;
    entry.cipher = static_cast<Hash::cipher_t>(code);
    entry.method = static_cast<Hash::method_t>(frameMethod);
    frames.emplace(entry.id, entry);  // an id listed twice keeps its first entry
    // A damaged counter must not hand out an id that is already taken.
    next = std::max(next, entry.id + 1);
  }

  uint64_t sideCount = 0;
  if (!cursor.get(sideCount)) return parse_t::DAMAGED;
  if (sideCount == 0) return parse_t::DONE;
  if (sideCount > limitBox) {
    clear();
    report(log, "Metadata size is too high and exceeds %llu bytes", Log::flag_t::WARNING, full(limitBox));
    return parse_t::DONE;
  }
  if (sideCount > cursor.remaining() / ovik_format::sideRecordSize) return parse_t::DAMAGED;
  std::map<uint64_t, uint64_t> ends;
  std::map<uint64_t, uint64_t> places;  // frame id -> position its records give
  for (uint64_t k = 0; k < sideCount; ++k) {
    uint64_t item = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    Side piece;
    cursor.get(item);
    cursor.get(piece.frame);
    cursor.get(offset);
    cursor.get(length);
    cursor.get(piece.position);
    if (item == 0) return parse_t::DAMAGED;
    piece.offset = offset;
    piece.length = length;
    // A frame lies in one place: records that disagree would make reads depend on which one a
    // reader meets first, and a rewrite copy the frame from the wrong one.
    if (places.emplace(piece.frame, piece.position).first->second != piece.position) {
      return parse_t::DAMAGED;
    }
    const auto listed = frames.find(piece.frame);
    if (listed != frames.end()) {
      segments.emplace(piece.frame, Segment{piece.frame, listed->second.size, piece.position});
    }
    uint64_t& end = ends[piece.frame];
    end = std::max(end, piece.offset + piece.length);
    pieces.emplace_hint(pieces.end(), item, piece);  // after the item's earlier pieces
  }
  // Frames may lie in any order, but no byte belongs to two of them.
  std::vector<const Segment*> laid;
  laid.reserve(segments.size());
  for (const auto& [id, segment] : segments) laid.push_back(&segment);
  std::sort(laid.begin(), laid.end(),
            [](const Segment* a, const Segment* b) { return a->position < b->position; });
  for (size_t k = 1; k < laid.size(); ++k) {
    if (laid[k]->position - laid[k - 1]->position < laid[k - 1]->size) return parse_t::DAMAGED;
  }
  const std::lock_guard<std::mutex> lock(readerMutex);
  frameEnds = std::move(ends);
  return parse_t::DONE;
}

// ==== information block ====

void Ovik::info(const std::vector<char>& block) {
  if (parseInfo(block) == parse_t::DAMAGED) {
    report(log, "Container information could not be obtained", Log::flag_t::ERROR);
  }
}

Ovik::parse_t Ovik::parseInfo(const std::vector<char>& block) {
  if (block.empty()) return parse_t::DONE;
  const uint8_t methodByte = static_cast<uint8_t>(block[0]);
  std::vector<char> expanded;
  ByteReader cursor(block.data() + 1, block.size() - 1);
  if (methodByte != 0) {
    Hash codecForBlock(log);
    codecForBlock.bound(Hash::blockCap(block.size() - 1, limitBox));
    codecForBlock.decompress(block.data() + 1, block.size() - 1, static_cast<Hash::method_t>(methodByte),
                             expanded);
    if (expanded.empty()) return parse_t::DAMAGED;
    cursor = ByteReader(expanded);
  }
  // Taken in whole or not at all.
  Info record = information;
  if (!cursor.get(record.date) || !cursor.get(record.update)) return parse_t::DAMAGED;
  std::string* const fields[] = {&record.os,        &record.author,    &record.version,
                                 &record.contacts,  &record.copyright, &record.description};
  for (std::string* field : fields) {
    uint64_t length = 0;
    if (!cursor.get(length)) return parse_t::DAMAGED;
    std::string text;
    if (!cursor.bytes(length, text)) return parse_t::DAMAGED;
    if (!text.empty()) *field = std::move(text);  // an empty text leaves the field as it was
  }
  information = std::move(record);
  return parse_t::DONE;
}

}  // namespace brivok
