// Reading stored items: one frame loaded, decrypted, verified and decompressed per piece, as far as
// the piece where the method allows it (kept in the cache for the pieces after it), and items of
// several pieces assembled on a pool.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>

#include "container/cache.hpp"
#include "container/hash_compress_detail.hpp"
#include "container/hash_inflate.hpp"
#include "container/ovik.hpp"
#include "lib/cityhash.hpp"
#include "lib/lz4_stream.hpp"
#include "runtime/threadpool.hpp"
#include "text/printable.hpp"

namespace brivok {

int Ovik::Stretch::copyInto(std::vector<char>& record) const {
  if (at > SIZE_MAX - size) return EFBIG;
  const size_t end = static_cast<size_t>(at + size);
  if (record.size() < end) record.resize(end);
  char* into = record.data() + at;
  if (data != nullptr) {
    std::memcpy(into, data, static_cast<size_t>(size));
  } else if (!posix::readAt(fd, position, into, static_cast<size_t>(size))) {
    return errno == 0 ? EIO : errno;
  }
  return 0;
}

namespace {

unsigned long long full(uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

thread_local int Ovik::threadShortage = 0;

int Ovik::noteShortage(int error) noexcept {
  if (shortOf(error)) threadShortage = error;
  return error;
}

void Ovik::outOfMemory(const std::string& path) const {
  noteShortage(ENOMEM);
  report(log, "Reading record from file [%s] is failed: %s", Log::flag_t::ERROR, printable(path).c_str(),
         posix::errorText(ENOMEM).c_str());
}

void Ovik::shortOfAll(const std::vector<uint64_t>& ids, int error) noexcept {
  const std::lock_guard<std::mutex> lock(readerMutex);
  try {
    for (const uint64_t id : ids) shortages[id] = error;
  } catch (const std::bad_alloc&) {
    // No room to note the rest: those are judged by what a read of each alone finds.
  }
}

int Ovik::shortage(uint64_t id) const {
  {
    const std::lock_guard<std::mutex> lock(readerMutex);
    if (const auto found = shortages.find(id); found != shortages.end()) return found->second;
  }
  return unopened.load();
}

// Tells the handler, when the reader goes, of a read that got as far as the payload offset: the
// bytes delivered, 0 when it failed after that.
struct Ovik::Announcement {
  const Ovik* part;
  const uint64_t& bytes;
  const bool& armed;
  ~Announcement() {
    if (armed) part->event(bytes, event_t::READ);
  }
};

namespace {

// Decoded bytes handed out per stretch when a frame is streamed: small enough to stay in the
// processor's caches between the decoder and the reader.
constexpr size_t streamSpan = size_t{1} << 20;

// Hands each decoded stretch of one frame to the pieces it overlaps: the pieces come sorted by
// offset, the stretches in order from the frame's start.
template <typename Piece>
class Spread {
 public:
  Spread(const std::vector<Piece>& group, const Ovik::reader_t& reader, bool& stopped)
      : group(group), reader(reader), stopped(stopped) {}

  bool operator()(const char* data, uint64_t size) {
    const uint64_t from = decoded;
    decoded += size;
    while (next < group.size() && group[next].side.offset < decoded) active.push_back(next++);
    for (size_t k = 0; k < active.size();) {
      const Piece& piece = group[active[k]];
      const uint64_t end = piece.side.offset + piece.side.length;
      const uint64_t start = std::max(from, piece.side.offset);
      const uint64_t stop = std::min(decoded, end);
      if (start < stop) {
        Ovik::Stretch stretch;
        stretch.id = piece.id;
        stretch.at = piece.at + (start - piece.side.offset);
        stretch.size = stop - start;
        stretch.data = data + (start - from);
        if (!reader(stretch)) {
          stopped = true;
          return false;
        }
      }
      if (end <= decoded) {
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(k));
      } else {
        ++k;
      }
    }
    return true;
  }

 private:
  const std::vector<Piece>& group;
  const Ovik::reader_t& reader;
  bool& stopped;
  uint64_t decoded = 0;
  size_t next = 0;
  std::vector<size_t> active;  // pieces begun and not finished
};

// Receives decoded bytes in order, a stretch at a time; false stops.
using chunk_sink_t = std::function<bool(const char* data, size_t size)>;
// Fills into with size bytes of a stored frame from offset on; false when they cannot be read.
using chunk_read_t = std::function<bool(uint64_t offset, char* into, size_t size)>;

}  // namespace

struct Ovik::StreamBuffers {
  std::unique_ptr<char[]> stored;  // a frame's stored bytes, left uninitialised
  size_t storedRoom = 0;
  lib::Lz4Buffers lz4;    // LZ4's input stretch and decoding window
  Inflate inflate;        // the other streaming methods, with their input stretch
  std::vector<char> out;  // their output stretch
};

// ==== one piece ====

std::vector<char> Ovik::frame(const Side& side) const {
  std::vector<char> piece;
  try {
    const bool read = fill(side, [&]() -> char* {
      piece.resize(static_cast<size_t>(side.length));
      return piece.data();
    });
    if (!read) piece.clear();
  } catch (const std::exception& error) {
    report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    piece.clear();
  }
  return piece;
}

bool Ovik::fill(const Side& side, const std::function<char*()>& destination) const {
  // A frame stored as it is gives its pieces where they lie: the file is read for the piece alone,
  // straight into the caller's memory, unless the cache holds the frame already.
  Frame entry;
  if (!listed(side, entry)) return false;
  if (storedAsIs(entry) && !cache->share(side.frame).data) return readRange(side, entry, destination);
  Cache::Buffer decoded;
  if (!load(side, side.offset + side.length, side.length, decoded)) return false;
  if (destination) {
    char* into = destination();
    if (side.length != 0) std::memcpy(into, decoded.data.get() + side.offset, static_cast<size_t>(side.length));
  }
  return true;
}

bool Ovik::listed(const Side& side, Frame& entry) const {
  if (!frameOf(side.frame, entry)) {
    report(log, "Frame was not found in this container", Log::flag_t::ERROR);
    return false;
  }
  if (entry.id != side.frame || entry.size == 0 || entry.size > limitBox ||
      side.offset > ovik_format::fieldLimit || side.length > ovik_format::fieldLimit) {
    report(log, "Data frame in this container is damaged", Log::flag_t::ERROR);
    return false;
  }
  return true;
}

bool Ovik::locate(const Side& side, const Frame& entry, Source& source, uint64_t& at,
                  bool& headRead) const {
  headRead = false;
  const std::string path = file;
  if (path.empty() || !partIsFile()) {
    report(log, "Container file [%s] is not found", Log::flag_t::ERROR, printable(path).c_str());
    return false;
  }
  if (!openPart(source)) {
    reportUnopened(log, path, errno);
    return false;
  }
  // The payload offset is read again for every frame: a commit may have moved it.
  char head[ovik_format::preambleSize];
  if (!source.read(0, head, sizeof head)) {
    report(log, "Reading record from file [%s] is failed", Log::flag_t::WARNING,
           printable(path).c_str());
    return false;
  }
  headRead = true;
  Preamble preamble;
  const bool known = ovik_format::decodePreamble(head, sizeof head, file.header(), preamble) ==
                     ovik_format::preamble_t::DONE;
  const uint64_t payloadAt = preamble.payload;
  if (!known || payloadAt == 0 || payloadAt > limitBox || payloadAt > source.size()) {
    report(log, "Container file [%s] is damaged", Log::flag_t::ERROR, printable(path).c_str());
    return false;
  }
  const uint64_t room = source.size() - payloadAt;
  if (side.position > room || entry.size > room - side.position) {
    report(log, "Read record from file [%s] is failed", Log::flag_t::ERROR,
           printable(path).c_str());
    return false;
  }
  at = payloadAt + side.position;
  return true;
}

bool Ovik::readRange(const Side& side, const Frame& entry,
                     const std::function<char*()>& destination) const {
  Source source;
  uint64_t at = 0;
  // As for a frame load: once the payload offset has been read, the handler hears of the attempt.
  uint64_t delivered = 0;
  bool headRead = false;
  const Announcement announce{this, delivered, headRead};
  if (!locate(side, entry, source, at, headRead)) return false;
  if (side.offset > entry.size || side.length > entry.size - side.offset) {
    const std::string path = file;
    report(log, "Incorrect index record in container [%s]", Log::flag_t::ERROR,
           printable(path).c_str());
    return false;
  }
  if (destination) {
    char* into = destination();
    if (side.length != 0 && !source.read(at + side.offset, into, static_cast<size_t>(side.length))) {
      const std::string path = file;
      report(log, "Read record from file [%s] is failed", Log::flag_t::ERROR,
             printable(path).c_str());
      return false;
    }
  }
  delivered = side.length;
  return true;
}

namespace {

// Decodes from the stream inflate has started as far as want, and then on to where the stored
// stretch at hand runs out: that costs no further read and little time, and a frame of one
// stretch (most frames) is thus decoded whole at once, its later pieces served from the cache,
// and a fault in the stretch at hand refuses the frame as a whole decode did. The room grows as
// the bytes come: the side records are outside input and size nothing before the stream yields
// it. whole tells whether frame holds the frame's whole decoded size; false when decoding failed.
bool decodePrefix(Inflate& inflate, uint64_t want, uint64_t bound, Cache::Buffer& frame, bool& whole) {
  constexpr size_t step = size_t{64} << 10;
  std::vector<char> out(static_cast<size_t>(std::min<uint64_t>(want, step)));
  size_t got = 0;
  while (inflate.state() == Inflate::state_t::MORE && (got < want || inflate.atHand())) {
    if (got == out.size() && !codec::growRoom(out, static_cast<size_t>(got < want ? want : bound), step)) break;
    const size_t room = out.size() - got;
    got += got < want ? inflate.read(out.data() + got, room) : inflate.readAtHand(out.data() + got, room);
  }
  if (inflate.state() == Inflate::state_t::FAILED) return false;
  whole = inflate.state() == Inflate::state_t::DONE;
  out.resize(got);
  frame = Cache::Buffer::of(std::move(out));
  return true;
}

}  // namespace

bool Ovik::load(const Side& side, uint64_t end, uint64_t bytes, Cache::Buffer& decoded) const {
  decoded = Cache::Buffer();
  Frame entry;
  if (!listed(side, entry)) return false;

  const Cache::Buffer held = cache->share(side.frame);
  if (held.data && held.size >= end) {
    decoded = held;
    return true;
  }

  Source source;
  uint64_t frameAt = 0;
  // The handler hears of every attempt that got as far as the payload offset: the bytes asked
  // for, or 0 when it failed.
  uint64_t delivered = 0;
  bool headRead = false;
  const Announcement announce{this, delivered, headRead};
  if (!locate(side, entry, source, frameAt, headRead)) return false;
  const std::string path = file;
  const auto incorrect = [&]() {
    report(log, "Incorrect index record in container [%s]", Log::flag_t::ERROR,
           printable(path).c_str());
    return false;
  };
  const auto unread = [&]() {
    report(log, "Read record from file [%s] is failed", Log::flag_t::ERROR,
           printable(path).c_str());
    return false;
  };
  const bool sealed = entry.cipher != Hash::cipher_t::NONE;
  // Decoded only as far as the pieces asked for need, where the method's library can stop there.
  const bool partial = Inflate::streams(entry.method);
  const uint64_t bound = frameBound(entry.id);
  // A prefix held already means the frame is being read on past it: each decode then reaches at
  // least twice as far as the last, so reading a frame piece after piece costs at most about twice
  // its decoding instead of a decoding per piece.
  const uint64_t want = std::max<uint64_t>(held.data ? std::max(end, std::min(bound, 2 * held.size)) : end, 1);
  if (partial && end > bound) return incorrect();

  Cache::Buffer frame;
  bool whole = true;  // frame holds the frame's whole decoded size
  if (partial && !sealed) {
    // Stored bytes are read a stretch at a time, only as far as the decoding goes. (A clear
    // frame in a part said to be encrypted is warned about all the same.)
    std::vector<char> none;
    if (!decrypt(entry, nullptr, 0, none)) return false;
    bool readFailed = false;
    Inflate inflate(log);
    const auto read = [&](uint64_t offset, char* into, size_t size) {
      readFailed = !source.read(frameAt + offset, into, size);
      return !readFailed;
    };
    if (!inflate.start(entry.method, read, entry.size, bound) ||
        !decodePrefix(inflate, want, bound, frame, whole)) {
      if (readFailed) return unread();
      noteShortage(inflate.error());
      return false;
    }
  } else if (!loadStored(entry, source, frameAt, want, bound, frame, whole)) {
    return false;
  }

  if (frame.size < end) return incorrect();
  if (whole) {
    const std::lock_guard<std::mutex> lock(readerMutex);
    decodedSizes[entry.id] = frame.size;
  }
  // The caller is served from this buffer, not from the cache: a frame the cache cannot hold, or
  // one another reader evicts at once, is still read.
  if (frame.size <= cache->max()) cache->set(entry.id, frame);
  decoded = std::move(frame);
  delivered = bytes;
  return true;
}

bool Ovik::loadStored(const Frame& entry, const Source& source, uint64_t frameAt, uint64_t want,
                      uint64_t bound, Cache::Buffer& frame, bool& whole) const {
  const bool sealed = entry.cipher != Hash::cipher_t::NONE;
  const bool partial = Inflate::streams(entry.method);
  // Left uninitialised: the read fills every byte, and a frame may be hundreds of MiB.
  const size_t storedSize = static_cast<size_t>(entry.size);
  std::shared_ptr<char[]> stored(new char[storedSize]);
  if (!source.read(frameAt, stored.get(), storedSize)) {
    const std::string path = file;
    report(log, "Read record from file [%s] is failed", Log::flag_t::ERROR,
           printable(path).c_str());
    return false;
  }
  // A raw frame in the clear is its own decoded form; the others are decoded into vectors,
  // which the cache then shares without a copy (an encrypted raw frame from behind its
  // checksum). An encrypted frame is decrypted whole: its checksum covers all of it.
  std::vector<char> plain;
  if (!decrypt(entry, stored.get(), storedSize, plain)) return false;
  const char* data = sealed ? plain.data() + ovik_format::checksumSize : stored.get();
  const size_t dataSize = sealed ? plain.size() - ovik_format::checksumSize : storedSize;
  if (partial) {
    Inflate inflate(log);
    if (!inflate.start(entry.method, data, dataSize, bound) ||
        !decodePrefix(inflate, want, bound, frame, whole)) {
      noteShortage(inflate.error());
      return false;
    }
  } else if (entry.method != Hash::method_t::NONE) {
    std::vector<char> out;
    if (!expand(entry, data, dataSize, out)) return false;
    frame = Cache::Buffer::of(std::move(out));
  } else if (sealed) {
    frame = Cache::Buffer::of(std::move(plain), ovik_format::checksumSize);
  } else {
    frame = Cache::Buffer{storedSize, std::move(stored)};
  }
  return true;
}

// ==== decoding ====

void Ovik::payload(const Frame& entry, std::vector<char>& buffer) const {
  try {
    if (buffer.empty()) return;
    std::vector<char> plain;
    if (!decrypt(entry, buffer.data(), buffer.size(), plain)) {
      buffer.clear();
      return;
    }
    if (entry.cipher != Hash::cipher_t::NONE) {
      plain.erase(plain.begin(), plain.begin() + ovik_format::checksumSize);
      buffer.swap(plain);
    }
    if (entry.method != Hash::method_t::NONE) {
      std::vector<char> out;
      expand(entry, buffer.data(), buffer.size(), out);
      buffer.swap(out);
    }
  } catch (const std::exception& error) {
    report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    buffer.clear();
  }
}

bool Ovik::decrypt(const Frame& entry, const char* stored, size_t size, std::vector<char>& plain) const {
  plain.clear();
  if (entry.cipher == Hash::cipher_t::NONE) {
    if (encrypted && !sealing.password.empty()) {
      const std::string path = file;
      report(log, "Frame [%llu] is stored without encryption in an encrypted container [%s]",
             Log::flag_t::WARNING, full(entry.id), printable(path).c_str());
    }
    return true;
  }
  if (sealing.password.empty()) {
    report(log, "A password is required to decrypt data", Log::flag_t::ERROR);
    return false;
  }
  // Base64 is an encoding, not a cipher: whoever can write the file can write such a frame with a
  // fitting checksum, so in a part that says it is encrypted only a keyed frame is taken.
  const bool keyed = entry.cipher == Hash::cipher_t::AES128 || entry.cipher == Hash::cipher_t::AES192 ||
                     entry.cipher == Hash::cipher_t::AES256;
  if (encrypted && !keyed) {
    const std::string path = file;
    report(log, "Frame [%llu] of an encrypted container [%s] is not encrypted", Log::flag_t::ERROR,
           full(entry.id), printable(path).c_str());
    return false;
  }
  // Every decode call derives its key and keeps its stream state on its own stack, so the
  // part's codec serves all reading threads at once.
  codec.decode(stored, size, entry.cipher, plain);
  if (plain.empty()) return false;
  if (plain.size() <= ovik_format::checksumSize) {
    plain.clear();
    report(log, "Data in the container is corrupted", Log::flag_t::ERROR);
    return false;
  }
  const char* data = plain.data() + ovik_format::checksumSize;
  const lib::CityHash128Value sum = lib::CityHash128(data, plain.size() - ovik_format::checksumSize);
  lib::ByteReader checksum(plain);
  if (checksum.get<uint64_t>() != sum.low || checksum.get<uint64_t>() != sum.high) {
    plain.clear();
    report(log, "%s", Log::flag_t::ERROR, wrongPasswordOrDamage);
    return false;
  }
  return true;
}

bool Ovik::expand(const Frame& entry, const char* data, size_t size, std::vector<char>& out) const {
  out.clear();
  if (entry.method == Hash::method_t::NONE) {
    out.assign(data, data + size);
    return true;
  }
  // Nothing the side records name lies past need: the first try stops there.
  const uint64_t largest = std::min<uint64_t>(limitBox, ovik_format::fieldLimit);
  const uint64_t need = std::min<uint64_t>(std::max<uint64_t>(frameEnd(entry.id), 1), largest);
  const uint64_t widest = frameBound(entry.id);
  int failure = 0;  // errno of the last decompression that failed
  {
    // A codec of its own: the cap is per object, and other threads decode other frames.
    Hash tight(widest > need ? nullptr : log);
    tight.cap(need);
    tight.decompress(data, size, entry.method, out);
    if (out.empty()) failure = errno;
  }
  if (out.empty() && widest > need) {
    Hash wide(log);
    wide.cap(widest);
    wide.decompress(data, size, entry.method, out);
    if (out.empty()) failure = errno;
  }
  if (out.empty()) noteShortage(failure);
  return !out.empty();
}

uint64_t Ovik::frameBound(uint64_t id) const {
  // The raw frames a writer makes end at its frame limit, and no raw frame reaches the 4 GiB its
  // 32-bit fields can describe.
  const uint64_t largest = std::min<uint64_t>(limitBox, ovik_format::fieldLimit);
  return std::min<uint64_t>(
      std::max<uint64_t>(std::max<uint64_t>(frameEnd(id), 1), static_cast<uint64_t>(limitFrame) + limitTail),
      largest);
}

uint64_t Ovik::frameEnd(uint64_t id) const {
  const std::lock_guard<std::mutex> lock(readerMutex);
  if (const auto known = frameEnds.find(id); known != frameEnds.end()) return known->second;
  // A frame made since the part was read: the side records are walked once for every frame.
  std::map<uint64_t, uint64_t> ends;
  const auto reach = [&](const Side& piece) {
    uint64_t& end = ends[piece.frame];
    end = std::max(end, piece.offset + piece.length);
  };
  if (metaTables) {
    const ovik_format::Tables& tables = metaTables->tables;
    for (uint64_t k = 0; k < tables.sideCount; ++k) {
      uint64_t item = 0;
      Side piece;
      ovik_format::sideRecord(tables, k, item, piece);
      reach(piece);
    }
  } else {
    for (const auto& [item, piece] : pieces) reach(piece);
  }
  frameEnds = std::move(ends);
  const auto known = frameEnds.find(id);
  return known == frameEnds.end() ? 0 : known->second;
}

uint64_t Ovik::decodedSize(const Frame& entry) const {
  if (entry.method == Hash::method_t::NONE) {
    if (entry.cipher == Hash::cipher_t::NONE) return entry.size;
    return entry.size > ovik_format::checksumSize ? entry.size - ovik_format::checksumSize : 0;
  }
  const std::lock_guard<std::mutex> lock(readerMutex);
  const auto known = decodedSizes.find(entry.id);
  return known == decodedSizes.end() ? 0 : known->second;
}

// ==== whole items ====

bool Ovik::get(uint64_t id, std::vector<char>& out) {
  // Whatever the outcome, a caller never keeps bytes that are not this item's.
  out.clear();
  if (id == 0) return false;
  std::vector<Side> parts;
  threadShortage = 0;
  {
    const std::lock_guard<std::mutex> lock(readerMutex);
    shortages.erase(id);
  }
  try {
    {
      const std::lock_guard<std::recursive_mutex> lock(mutex);
      if (status == state_t::CLOSED && !fetch()) return false;
      const auto fromStaged = [&]() {
        const auto item = staged.find(id);
        if (item == staged.end()) return false;
        if (item->second.data.empty()) {
          report(log, "Metadata [%llu] in container does not match content", Log::flag_t::ERROR,
                 full(id));
          return false;
        }
        out = item->second.data;
        return true;
      };
      if (status == state_t::CREATED) return fromStaged();
      if (status != state_t::OPENED) return false;
      if (!anyPieces()) {
        report(log, "[%llu] Most likely the container is damaged", Log::flag_t::ERROR, full(id));
        return false;
      }
      // Stored pieces win over a staged copy: staged changes show after the next commit.
      piecesOf(id, parts);
      if (parts.empty()) {
        if (staged.empty()) {
          report(log, "[%llu] Record is not found in container", Log::flag_t::WARNING, full(id));
          return false;
        }
        return fromStaged();
      }
    }
    if (parts.size() == 1) {
      // Straight into the caller's vector: a caller that reads item after item into one vector
      // keeps its memory instead of taking fresh pages for every item.
      const Side& piece = parts.front();
      const bool read = fill(piece, [&]() -> char* {
        out.resize(static_cast<size_t>(piece.length));
        return out.data();
      });
      if (read && !out.empty()) return true;
    } else if (gather(id, parts, out)) {
      return true;
    }
  } catch (const std::bad_alloc&) {
    outOfMemory(file);
  } catch (const std::exception& error) {
    report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
  }
  std::vector<char>().swap(out);
  if (threadShortage != 0) {
    const std::lock_guard<std::mutex> lock(readerMutex);
    shortages[id] = threadShortage;
  }
  return false;
}

bool Ovik::get(const std::string& name, std::vector<char>& out) {
  if (name.empty()) return false;
  return get(idw(name), out);
}

bool Ovik::gather(uint64_t id, const std::vector<Side>& parts, std::vector<char>& out) const {
  // Where each piece goes, and the item's size, which must be a size the part accepts.
  std::vector<uint64_t> at(parts.size());
  uint64_t total = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    at[k] = total;
    if (parts[k].length > limitBox - total) {
      report(log, "Data size [%llu] is too high and exceeds %llu bytes", Log::flag_t::ERROR,
             full(id), full(limitBox));
      return false;
    }
    total += parts[k].length;
  }
  if (total == 0) return false;  // an item is never empty, as the one-piece path finds too

  // The pieces by frame: each frame is loaded and decoded once for all of the item's pieces in it,
  // whether or not the cache can hold it.
  struct Group {
    std::vector<size_t> pieces;
    uint64_t end = 0;    // what the frame must yield for all of them
    uint64_t bytes = 0;  // what they take from it
    Cache::Buffer decoded;
  };
  std::vector<Group> groups;
  std::map<uint64_t, size_t> groupOf;
  for (size_t k = 0; k < parts.size(); ++k) {
    const auto [known, added] = groupOf.emplace(parts[k].frame, groups.size());
    if (added) groups.emplace_back();
    Group& group = groups[known->second];
    group.pieces.push_back(k);
    group.end = std::max(group.end, parts[k].offset + parts[k].length);
    group.bytes += parts[k].length;
  }
  const auto loadGroup = [&](Group& group) {
    return load(parts[group.pieces.front()], group.end, group.bytes, group.decoded);
  };

  // Lengths come from the file: before they size the item, every piece must be seen to lie in its
  // decoded frame. Raw frames tell their decoded size by their stored one; the others are decoded
  // first, and kept until their pieces are copied (the cache may not hold them, or not all).
  const auto knownSize = [&](const Group& group) -> uint64_t {
    if (group.decoded.data) return group.decoded.size;
    Frame entry;
    return frameOf(parts[group.pieces.front()].frame, entry) ? decodedSize(entry) : 0;
  };
  std::vector<size_t> unknown;
  for (size_t n = 0; n < groups.size(); ++n) {
    if (knownSize(groups[n]) == 0) unknown.push_back(n);
  }
  const auto loadUnknown = [&](size_t n) { return loadGroup(groups[unknown[n]]); };
  if (!unknown.empty() && !parallel(unknown.size(), loadUnknown)) return false;
  for (const Group& group : groups) {
    if (knownSize(group) < group.end) {
      const std::string path = file;
      report(log, "Incorrect index record in container [%s]", Log::flag_t::ERROR,
             printable(path).c_str());
      return false;
    }
  }

  out.resize(static_cast<size_t>(total));
  // The workers write disjoint ranges of out, sized before the first task starts.
  char* const base = out.data();
  return parallel(groups.size(), [&](size_t n) {
    Group& group = groups[n];
    if (!group.decoded.data) {
      // A frame stored as it is and not cached: each piece straight from the file into place.
      Frame entry;
      if (!listed(parts[group.pieces.front()], entry)) return false;
      if (storedAsIs(entry) && !cache->share(entry.id).data) {
        for (const size_t k : group.pieces) {
          if (!readRange(parts[k], entry, [&]() -> char* { return base + at[k]; })) return false;
        }
        return true;
      }
      if (!loadGroup(group)) return false;
    }
    for (const size_t k : group.pieces) {
      if (parts[k].length == 0) continue;
      const char* from = group.decoded.data.get() + parts[k].offset;
      std::memcpy(base + at[k], from, static_cast<size_t>(parts[k].length));
    }
    group.decoded = Cache::Buffer();  // its pieces are copied: the frame need not wait for the others
    return true;
  });
}

// ==== streams of items ====

bool Ovik::stream(const std::vector<uint64_t>& ids, const reader_t& reader, const done_t& done) {
  std::vector<Wanted> wanted;
  std::vector<uint64_t> aside;  // no stored pieces: read as get() reads them, or reported by it
  std::vector<uint64_t> refused;  // left out whole before any frame is read
  bool whole = true;
  {
    const std::lock_guard<std::mutex> lock(readerMutex);
    for (const uint64_t id : ids) shortages.erase(id);
  }
  try {
    {
      const std::lock_guard<std::recursive_mutex> lock(mutex);
      if (status == state_t::CLOSED && !fetch()) return false;
      if (status != state_t::OPENED) {
        aside = ids;
      } else {
        std::vector<Side> parts;
        for (const uint64_t id : ids) {
          parts.clear();
          if (id != 0) piecesOf(id, parts);
          if (parts.empty()) {
            aside.push_back(id);
            continue;
          }
          const size_t mark = wanted.size();
          uint64_t at = 0;
          for (const Side& piece : parts) {
            if (piece.length > limitBox - at) {
              report(log, "Data size [%llu] is too high and exceeds %llu bytes", Log::flag_t::ERROR, full(id),
                     full(limitBox));
              at = UINT64_MAX;
              break;
            }
            wanted.push_back(Wanted{id, at, piece});
            at += piece.length;
          }
          if (at == UINT64_MAX || at == 0) {
            // Too large, or nothing but empty pieces, which get() refuses as well.
            wanted.resize(mark);
            whole = false;
            refused.push_back(id);
          }
        }
      }
    }
    // For done: the pieces of each item not handed out yet, and whether all before them were.
    struct Left {
      uint64_t pieces = 0;
      bool whole = true;
    };
    std::unordered_map<uint64_t, Left> left;
    if (done) {
      for (const Wanted& piece : wanted) ++left[piece.id].pieces;
      for (const uint64_t id : refused) {
        if (!done(id, false)) return false;
      }
    }
    for (const uint64_t id : aside) {
      std::vector<char> bytes;
      if (!get(id, bytes)) {
        whole = false;
        if (done && !done(id, false)) return false;
        continue;
      }
      Stretch stretch;
      stretch.id = id;
      stretch.size = bytes.size();
      stretch.data = bytes.data();
      if (!reader(stretch)) return false;
      if (done && !done(id, true)) return false;
    }
    // In the order the frames lie in the file, each frame's pieces by their offset in it.
    std::sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) {
      if (a.side.position != b.side.position) return a.side.position < b.side.position;
      if (a.side.frame != b.side.frame) return a.side.frame < b.side.frame;
      return a.side.offset < b.side.offset;
    });
    StreamBuffers buffers;
    std::vector<Wanted> group;
    for (size_t k = 0; k < wanted.size();) {
      group.clear();
      const uint64_t frameId = wanted[k].side.frame;
      while (k < wanted.size() && wanted[k].side.frame == frameId) group.push_back(wanted[k++]);
      bool stopped = false;
      bool sound = false;
      threadShortage = 0;
      try {
        sound = streamFrame(group, buffers, reader, stopped);
      } catch (const std::bad_alloc&) {
        outOfMemory(file);
      }
      if (stopped) return false;
      if (!sound && threadShortage != 0) {
        const std::lock_guard<std::mutex> lock(readerMutex);
        for (const Wanted& piece : group) shortages[piece.id] = threadShortage;
      }
      whole = whole && sound;
      if (!done) continue;
      for (const Wanted& piece : group) {
        Left& item = left[piece.id];
        item.whole = item.whole && sound;
        if (--item.pieces == 0 && !done(piece.id, item.whole)) return false;
      }
    }
  } catch (const std::bad_alloc&) {
    // Short of memory between frames (the plan, a callback): every item asked for may well be
    // sound, and is said to be unread for want of memory rather than damaged.
    outOfMemory(file);
    shortOfAll(ids, ENOMEM);
    return false;
  } catch (const std::exception& error) {
    report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return false;
  }
  return whole;
}

// One frame's pieces on their way to the reader (Ovik::streamFrame): what the frame must yield for
// them, and one step for each way a frame's stored bytes can reach them, so that each way reads
// alone and all share the reports and the count of bytes delivered.
struct Ovik::FrameStream {
  FrameStream(const Ovik& part, const Frame& entry, const std::vector<Wanted>& group, StreamBuffers& buffers,
              const reader_t& reader, bool& stopped)
      : part(part), entry(entry), group(group), buffers(buffers), reader(reader), stopped(stopped),
        path(part.file), spread(group, reader, stopped) {
    for (const Wanted& piece : group) {
      need = std::max(need, piece.side.offset + piece.side.length);
      bytes += piece.side.length;
    }
  }

  bool incorrect() const {
    report(part.log, "Incorrect index record in container [%s]", Log::flag_t::ERROR,
           printable(path).c_str());
    return false;
  }
  bool damaged() const {
    report(part.log, "Data frame in this container is damaged", Log::flag_t::ERROR);
    return false;
  }
  // A stream the decoder gave up on: damaged, unless the decoder could not get its memory.
  bool undecoded(int error) const {
    if (error != ENOMEM) return damaged();
    part.outOfMemory(path);
    return false;
  }

  // A frame stored as it is: each piece is handed over as a range of the open file, so a reader
  // that writes to a file can copy it there without the bytes passing through memory here.
  bool handOver(const Source& source, uint64_t frameAt) {
    if (need > entry.size) return incorrect();
    for (const Wanted& piece : group) {
      if (piece.side.length == 0) continue;
      Stretch stretch;
      stretch.id = piece.id;
      stretch.at = piece.at;
      stretch.size = piece.side.length;
      stretch.fd = source.fd();
      stretch.position = frameAt + piece.side.offset;
      if (!reader(stretch)) {
        stopped = true;
        return false;
      }
    }
    delivered = bytes;
    return true;
  }

  // A frame's stored bytes, given by read, decoded a stretch at a time and spread over the pieces:
  // the frame is never whole in memory, decoded only as far as the furthest piece needs.
  bool decode(const chunk_read_t& read, uint64_t size) {
    // What a whole decode accepts (Ovik::expand).
    const uint64_t widest = part.frameBound(entry.id);
    if (entry.method == Hash::method_t::LZ4) {
      const chunk_sink_t sink = [&](const char* decoded, size_t count) { return spread(decoded, count); };
      const auto length = lib::lz4StreamLength(read, size, buffers.lz4);
      if (size > INT_MAX || !length || *length == 0 || *length > widest) return damaged();
      if (*length < need) return incorrect();
      if (!lib::lz4StreamBlock(read, size, *length, need, buffers.lz4, sink)) return stopped ? false : damaged();
      delivered = bytes;
      return true;
    }
    Inflate& inflate = buffers.inflate;
    if (!inflate.start(entry.method, read, size, widest)) return undecoded(inflate.error());
    if (buffers.out.size() < streamSpan) buffers.out.resize(streamSpan);
    for (uint64_t produced = 0; produced < need;) {
      const size_t count =
          inflate.read(buffers.out.data(), static_cast<size_t>(std::min<uint64_t>(streamSpan, need - produced)));
      // Bytes of a read that failed are never handed on as if sound.
      if (inflate.state() == Inflate::state_t::FAILED) return undecoded(inflate.error());
      if (count != 0 && !spread(buffers.out.data(), count)) return false;
      produced += count;
      if (produced < need && inflate.state() == Inflate::state_t::DONE) return incorrect();
    }
    delivered = bytes;
    return true;
  }

  // A clear frame of a streaming method: the stored bytes go to the decoder a stretch at a time,
  // read into memory kept from frame to frame. (A clear frame in a part said to be encrypted is
  // warned about all the same.)
  bool decodeFromFile(const Source& source, uint64_t frameAt) {
    std::vector<char> none;
    if (!part.decrypt(entry, nullptr, 0, none)) return false;
    return decode([&](uint64_t offset, char* into, size_t size) { return source.read(frameAt + offset, into, size); },
                  entry.size);
  }

  // Any other frame: its stored bytes read whole, into memory kept from frame to frame, since a
  // cipher checks the whole frame before a byte of it is trusted; then decoded, or spread as they
  // are when the frame is not compressed.
  bool decodeFromMemory(const Source& source, uint64_t frameAt) {
    const size_t storedSize = static_cast<size_t>(entry.size);
    if (buffers.storedRoom < storedSize) {
      buffers.stored.reset();
      buffers.stored.reset(new char[storedSize]);
      buffers.storedRoom = storedSize;
    }
    char* const stored = buffers.stored.get();
    if (!source.read(frameAt, stored, storedSize)) {
      report(part.log, "Read record from file [%s] is failed", Log::flag_t::ERROR,
             printable(path).c_str());
      return false;
    }
    std::vector<char> plain;
    if (!part.decrypt(entry, stored, storedSize, plain)) return false;
    const bool sealed = entry.cipher != Hash::cipher_t::NONE;
    const char* data = sealed ? plain.data() + ovik_format::checksumSize : stored;
    const size_t dataSize = sealed ? plain.size() - ovik_format::checksumSize : storedSize;
    if (entry.method == Hash::method_t::NONE) {
      if (dataSize < need) return incorrect();
      if (!spread(data, need)) return false;
      delivered = bytes;
      return true;
    }
    return decode(
        [&](uint64_t offset, char* into, size_t size) {
          std::memcpy(into, data + offset, size);
          return true;
        },
        dataSize);
  }

  const Ovik& part;
  const Frame& entry;
  const std::vector<Wanted>& group;
  StreamBuffers& buffers;
  const reader_t& reader;
  bool& stopped;
  const std::string path;
  uint64_t need = 0;       // how far the frame must be decoded: where the furthest piece ends
  uint64_t bytes = 0;      // what the pieces take from the frame
  uint64_t delivered = 0;  // bytes, once they all reached the reader: what the handler is told
  Spread<Wanted> spread;
};

bool Ovik::streamFrame(const std::vector<Wanted>& group, StreamBuffers& buffers, const reader_t& reader,
                       bool& stopped) const {
  const Side& first = group.front().side;
  Frame entry;
  if (!listed(first, entry)) return false;
  FrameStream frame(*this, entry, group, buffers, reader, stopped);
  const uint64_t need = frame.need;
  const bool streamed = entry.method == Hash::method_t::LZ4 || Inflate::streams(entry.method);
  if (Cache::Buffer held = cache->share(first.frame); held.data && held.size >= need) {
    return frame.spread(held.data.get(), need);
  }
  if (!storedAsIs(entry) && !streamed) {
    // A method without a stream here: the whole frame, decoded and cached.
    Cache::Buffer decoded;
    if (!load(first, need, frame.bytes, decoded)) return false;
    if (decoded.size < need) return frame.incorrect();
    return frame.spread(decoded.data.get(), need);
  }

  Source source;
  uint64_t frameAt = 0;
  // As for a frame load: once the payload offset is read, the handler hears of the attempt.
  bool headRead = false;
  const Announcement announce{this, frame.delivered, headRead};
  if (!locate(first, entry, source, frameAt, headRead)) return false;
  if (storedAsIs(entry)) return frame.handOver(source, frameAt);
  if (streamed && entry.cipher == Hash::cipher_t::NONE) return frame.decodeFromFile(source, frameAt);
  return frame.decodeFromMemory(source, frameAt);
}

bool Ovik::parallel(size_t count, const std::function<bool(size_t)>& task) const {
  if (count == 0) return true;
  const unsigned int hardware = std::thread::hardware_concurrency();
  const size_t wanted = hardware >= 2 ? std::min<size_t>(hardware / 2, count) : 1;
  // Not vector<bool>: its elements share bytes, and each task writes its own flag.
  std::vector<char> done(count, 0);
  // A shortage a worker met, for the calling thread to carry up (see threadShortage).
  std::atomic<int> shortageMet{0};
  const auto run = [&](size_t k) {
    threadShortage = 0;
    try {
      done[k] = task(k) ? 1 : 0;
    } catch (const std::bad_alloc&) {
      outOfMemory(file);
    } catch (const std::exception& error) {
      report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    }
    if (done[k] == 0 && threadShortage != 0) shortageMet.store(threadShortage);
  };
  {
    ThreadPool pool;
    if (pool.init(static_cast<uint16_t>(std::min<size_t>(wanted, UINT16_MAX))) == 0) {
      for (size_t k = 0; k < count; ++k) run(k);
    } else {
      for (size_t k = 0; k < count; ++k) pool.push(run, k);
      pool.wait();
    }
  }
  if (shortageMet.load() != 0) threadShortage = shortageMet.load();
  return std::all_of(done.begin(), done.end(), [](char flag) { return flag != 0; });
}

}  // namespace brivok
