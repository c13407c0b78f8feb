// Opening a part from its file: the preamble, the meta block with the frame table and the side
// records, and the information block. A part file is outside input: every length and count is
// checked against the bytes actually there before it sizes an allocation or a read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "container/cache.hpp"
#include "container/ovik.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

unsigned long long full(uint64_t value) { return static_cast<unsigned long long>(value); }

// The version as text: three components, four when the build component is set, so that a
// refused 2.0.0.1 is not shown as 2.0.0.
std::string shown(const Version& version) {
  const std::string four = version.str(4);
  return four.size() > 2 && four.compare(four.size() - 2, 2, ".0") == 0 ? version.str(3) : four;
}

}  // namespace

// ==== Source ====

bool Ovik::Source::open(int folder, const std::string& path) noexcept {
  if (descriptor) return false;
  do {
    descriptor = posix::Descriptor(::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC));
  } while (!descriptor && errno == EINTR);
  // errno tells why it failed; a file that is no regular one has no reason of its own.
  struct stat entry;
  int error = 0;
  if (!descriptor || ::fstat(descriptor.get(), &entry) != 0) {
    error = errno;
  } else if (!S_ISREG(entry.st_mode)) {
    error = EINVAL;
  }
  if (error != 0) {
    descriptor.reset();
    errno = error;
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
    if (path.empty() || !partIsFile()) return false;
    Source source;
    if (!openPart(source)) {
      const int error = errno;
      reportUnopened(log, path, error);
      unopened.store(shortOf(error) ? error : 0);
      return false;
    }
    unopened.store(0);
    clear();
    const auto failedRead = [&]() {
      report(log, "Reading record from file [%s] is failed", Log::flag_t::WARNING,
             printable(path).c_str());
      return false;
    };

    // The preamble and the meta length after it; a short file is told from a foreign one.
    char head[ovik_format::preambleSize + ovik_format::lengthSize];
    const size_t got = static_cast<size_t>(std::min<uint64_t>(sizeof head, source.size()));
    if (!source.read(0, head, got)) return failedRead();
    Preamble preamble;
    const ovik_format::preamble_t read =
        ovik_format::decodePreamble(head, got, file.header(), preamble);
    if (read == ovik_format::preamble_t::FOREIGN) {
      report(log, "Container binary does not match container format", Log::flag_t::ERROR);
      return false;
    }
    if (read != ovik_format::preamble_t::DONE || got < sizeof head) return failedRead();
    const uint64_t metaLength = lib::loadLE<uint64_t>(head + ovik_format::preambleSize);
    const Version stored(preamble.version);
    if (stored > version) {
      report(log, "Retrieving data requires container v%s", Log::flag_t::WARNING,
             shown(stored).c_str());
      return false;
    }
    if (metaLength == 0 || metaLength > limitBox) return false;

    uint64_t offset = sizeof head;
    if (metaLength > source.size() - offset) return failedRead();
    // Left uninitialised: the read fills every byte. The part may keep it for its tables.
    PageBuffer metaBlock(static_cast<size_t>(metaLength));
    if (!source.read(offset, metaBlock.data(), metaBlock.size())) return failedRead();
    offset += metaLength;
    const parse_t parsed = parseMeta(metaBlock.data(), metaBlock.size(), &metaBlock);
    if (parsed == parse_t::SHORT) throw std::bad_alloc();
    if (parsed == parse_t::DAMAGED) {
      clear();
      report(log, "Container file [%s] is damaged", Log::flag_t::ERROR, printable(path).c_str());
      return false;
    }
    if (!anyPieces() && injected.empty()) {
      clear();
      report(log, "Payload side not found in container [%s]", Log::flag_t::ERROR,
             printable(path).c_str());
      return false;
    }
    metaBlock = PageBuffer();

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
      report(log, "Data size is too high and exceeds %llu bytes", Log::flag_t::WARNING,
             full(limitBox));
      return false;
    }
    if (infoLength > source.size() - offset) {
      clear();
      return failedRead();
    }
    std::vector<char> block(static_cast<size_t>(infoLength));
    if (!source.read(offset, block.data(), block.size())) {
      clear();
      return failedRead();
    }
    info(block);
    encrypted = preamble.encrypt != 0;
    status = state_t::OPENED;
    staged.clear();
    return true;
  } catch (const std::bad_alloc&) {
    clear();
    unopened.store(ENOMEM);
    outOfMemory(path);
  } catch (const std::exception& error) {
    report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
  }
  return false;
}

// ==== meta block ====

void Ovik::meta(const std::vector<char>& block) { parseMeta(block.data(), block.size(), nullptr); }

Ovik::parse_t Ovik::parseMeta(const char* block, size_t size, PageBuffer* keep) {
  if (size == 0) return parse_t::DONE;
  takeTables();  // what was read before is merged into as maps
  {
    // Frame ids of another file may name other frames: what was learnt about them goes.
    const std::lock_guard<std::mutex> lock(readerMutex);
    frameEnds.clear();
    decodedSizes.clear();
  }
  Meta read;
  std::vector<char> expanded;
  ovik_format::Tables tables;
  switch (ovik_format::scanMeta(block, size, limitBox, log, read, expanded, tables)) {
    case ovik_format::meta_t::DONE: break;
    case ovik_format::meta_t::DAMAGED: return parse_t::DAMAGED;
    case ovik_format::meta_t::NOT_DECODED: {
      // The codec leaves ENOMEM when it got no memory: the block may well be sound.
      const bool shortOfMemory = errno == ENOMEM;
      injected.clear();
      return shortOfMemory ? parse_t::SHORT : parse_t::DONE;
    }
    case ovik_format::meta_t::INJECT_TOO_LARGE:
      injected.clear();
      report(log, "Metadata size is too high and exceeds %llu bytes", Log::flag_t::WARNING,
             full(limitBox));
      return parse_t::DONE;
    case ovik_format::meta_t::FRAMES_TOO_MANY:
      injected = std::move(read.inject);
      next = std::max(next, read.next);
      frames.clear();
      report(log, "Metadata size is too high and exceeds %llu bytes", Log::flag_t::WARNING,
             full(limitBox));
      return parse_t::DONE;
    case ovik_format::meta_t::SIDES_TOO_MANY:
      next = std::max(next, read.next);
      clear();
      report(log, "Metadata size is too high and exceeds %llu bytes", Log::flag_t::WARNING,
             full(limitBox));
      return parse_t::DONE;
  }
  injected = std::move(read.inject);
  next = std::max(next, read.next);
  // An opening reads into empty tables: sorted ones are looked up where they lie, and what is
  // learnt of the frames' ends is learnt when a frame is decoded.
  if (keep != nullptr && *keep && tables.sorted && frames.empty() && pieces.empty() && segments.empty()) {
    auto held = std::make_unique<StoredTables>();
    held->tables = tables;
    if (!expanded.empty()) {
      held->expanded = std::move(expanded);  // a move keeps the bytes where the tables point
    } else if (tables.frames != nullptr) {
      // The tables run from the frame table to the last side record. A block that is mostly
      // inject area (which the part holds a copy of) gives them memory of their own.
      const char* begin = tables.frames;
      const char* end = tables.sides != nullptr ? tables.sides + tables.sideCount * ovik_format::sideRecordSize
                                                : tables.frames + tables.frameCount * ovik_format::frameRecordSize;
      const size_t span = static_cast<size_t>(end - begin);
      if (span < size / 2) {
        PageBuffer own(span);
        std::memcpy(own.data(), begin, span);
        held->tables.frames = own.data();
        if (tables.sides != nullptr) held->tables.sides = own.data() + (tables.sides - begin);
        held->block = std::move(own);
      } else {
        held->block = std::move(*keep);
      }
    }
    metaTables = std::move(held);
    return parse_t::DONE;
  }
  ovik_format::takeTables(tables, read.frames, read.sides);
  mergeTables(read.frames, read.sides);
  return parse_t::DONE;
}

void Ovik::mergeTables(std::map<uint64_t, Frame>& readFrames, std::multimap<uint64_t, Side>& readSides) {
  // A part read into empty tables takes the decoded ones as they are.
  if (frames.empty()) {
    frames.swap(readFrames);
  } else {
    frames.merge(readFrames);  // an id the part lists already keeps its entry
  }
  std::map<uint64_t, uint64_t> ends;
  // Per frame, not per piece: the pieces of one frame lie together in the records.
  auto end = ends.end();
  for (const auto& [item, piece] : readSides) {
    if (end == ends.end() || end->first != piece.frame) {
      const auto [slot, added] = ends.try_emplace(piece.frame, 0);
      end = slot;
      const auto listed = added ? frames.find(piece.frame) : frames.end();
      if (listed != frames.end()) {
        segments.try_emplace(piece.frame,
                             Segment{piece.frame, listed->second.size, piece.position});
      }
    }
    end->second = std::max(end->second, piece.offset + piece.length);
  }
  if (pieces.empty()) {
    pieces.swap(readSides);
  } else {
    pieces.merge(readSides);  // after the items' earlier pieces
  }
  const std::lock_guard<std::mutex> lock(readerMutex);
  frameEnds = std::move(ends);
}

void Ovik::takeTables() {
  if (!metaTables) return;
  std::map<uint64_t, Frame> readFrames;
  std::multimap<uint64_t, Side> readSides;
  ovik_format::takeTables(metaTables->tables, readFrames, readSides);
  metaTables.reset();
  mergeTables(readFrames, readSides);
}

// ==== stored pieces and frames ====

bool Ovik::anyPieces() const {
  return metaTables ? metaTables->tables.sideCount != 0 : !pieces.empty();
}

uint64_t Ovik::pieceCount(uint64_t id) const {
  if (!metaTables) return pieces.count(id);
  uint64_t first = 0;
  uint64_t last = 0;
  ovik_format::findItem(metaTables->tables, id, first, last);
  return last - first;
}

void Ovik::piecesOf(uint64_t id, std::vector<Side>& out) const {
  if (!metaTables) {
    const auto [first, last] = pieces.equal_range(id);
    for (auto piece = first; piece != last; ++piece) out.push_back(piece->second);
    return;
  }
  uint64_t first = 0;
  uint64_t last = 0;
  ovik_format::findItem(metaTables->tables, id, first, last);
  for (uint64_t k = first; k < last; ++k) {
    uint64_t item = 0;
    out.emplace_back();
    ovik_format::sideRecord(metaTables->tables, k, item, out.back());
  }
}

bool Ovik::pieceOf(uint64_t id, uint64_t n, Side& piece) const {
  if (!metaTables) {
    auto [first, last] = pieces.equal_range(id);
    for (uint64_t k = 0; first != last && k < n; ++k) ++first;
    if (first == last) return false;
    piece = first->second;
    return true;
  }
  uint64_t first = 0;
  uint64_t last = 0;
  ovik_format::findItem(metaTables->tables, id, first, last);
  if (n >= last - first) return false;
  uint64_t item = 0;
  ovik_format::sideRecord(metaTables->tables, first + n, item, piece);
  return true;
}

bool Ovik::frameOf(uint64_t id, Frame& entry) const {
  if (metaTables) return ovik_format::findFrame(metaTables->tables, id, entry);
  const auto found = frames.find(id);
  if (found == frames.end()) return false;
  entry = found->second;
  return true;
}

// ==== information block ====

void Ovik::info(const std::vector<char>& block) {
  if (!ovik_format::decodeInfo(block.data(), block.size(), limitBox, log, information)) {
    report(log, "Container information could not be obtained", Log::flag_t::ERROR);
  }
}

}  // namespace brivok
