// The part-file writer's framing: staged items cut into pieces, pieces packed into frames, each
// frame compressed and encrypted on its own, frames spilled into temporary chunks; and the meta
// and info blocks that head a part file.

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>

#include "container/ovik.hpp"
#include "lib/cityhash.hpp"
#include "runtime/budget.hpp"
#include "runtime/new_file.hpp"
#include "runtime/posix.hpp"
#include "runtime/staged_name.hpp"
#include "runtime/workers.hpp"
#include "text/printable.hpp"
#include "vorlan_version.hpp"

namespace brivok {

namespace {

constexpr const char* toolVersion = buildVersion;
// Chunk names come from the clock; a clash means another writer at the same nanosecond.
constexpr unsigned chunkAttempts = 16;

using lib::ByteWriter;

// Runs of bytes written to a file with as few system calls as writev allows; the runs must stay
// where they are until flush().
class Gather {
 public:
  explicit Gather(int fd) : fd(fd) {}
  // False once a write has failed.
  bool add(std::string_view run) {
    if (failed) return false;
    if (run.empty()) return true;
    runs.push_back(iovec{const_cast<char*>(run.data()), run.size()});
    pending += run.size();
    return (runs.size() < batchRuns && pending < batchBytes) || flush();
  }
  bool flush() {
    size_t first = 0;
    while (!failed && first < runs.size()) {
      const int count = static_cast<int>(std::min(runs.size() - first, batchRuns));
      const ssize_t put = ::writev(fd, runs.data() + first, count);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        failed = true;
        // A write that takes nothing is a full device.
        error = put < 0 ? errno : ENOSPC;
        break;
      }
      // A short write leaves the rest of a run, and the runs after it, for the next call.
      size_t left = static_cast<size_t>(put);
      while (first < runs.size() && left >= runs[first].iov_len) left -= runs[first++].iov_len;
      if (left > 0) {
        runs[first].iov_base = static_cast<char*>(runs[first].iov_base) + left;
        runs[first].iov_len -= left;
      }
    }
    runs.clear();
    pending = 0;
    return !failed;
  }
  // The system's reason of the failed write (0 while none failed).
  int reason() const { return error; }

 private:
  static constexpr size_t batchRuns = 1024;  // IOV_MAX on Linux
  static constexpr size_t batchBytes = size_t{16} << 20;
  int fd;
  std::vector<iovec> runs;
  size_t pending = 0;
  bool failed = false;
  int error = 0;
};

Hash::level_t frameRow(uint64_t rawSize) {
  if (rawSize <= ovik_format::bestUpTo) return Hash::level_t::BEST;
  if (rawSize <= ovik_format::normalUpTo) return Hash::level_t::NORMAL;
  return Hash::level_t::SPEED;
}

const char* familyName(OS::family_t family) {
  switch (family) {
    case OS::family_t::UNKNOWN: return "Unknown";
    case OS::family_t::UNIX: return "Unix";
    case OS::family_t::LINUX: return "Linux";
    case OS::family_t::WINDOWS:
    case OS::family_t::WINDOWS_ALT: return "Windows";
    case OS::family_t::MACOSX: return "MacOS X";
    case OS::family_t::SOLARIS: return "Solaris";
    case OS::family_t::FREEBSD: return "FreeBSD";
  }
  return nullptr;
}

}  // namespace

// ==== framing ====

bool Ovik::gatherFrame(const std::map<uint64_t, Cluster>& clusters, Encoding& slot) {
  slot.parts.clear();
  slot.rawSize = 0;
  const auto unable = [this](const char* cause) {
    if (cause != nullptr) report(log, "%s", Log::flag_t::ERROR, cause);
    report(log, "Unable to generate payload buffer", Log::flag_t::ERROR);
    return false;
  };
  if (clusters.empty()) return false;
  // The raw frame: the pieces in ascending item id, read where they lie.
  for (const auto& [id, cluster] : clusters) {
    const auto item = staged.find(id);
    if (item == staged.end()) return unable("Generated cluster does not match record");
    const uint64_t have = item->second.data.size();
    if (cluster.offset > have || cluster.length > have - cluster.offset) {
      return unable("Offset in payload buffer is violated");
    }
    slot.parts.emplace_back(item->second.data.data() + cluster.offset, cluster.length);
    slot.rawSize += cluster.length;
  }
  if (slot.rawSize == 0) return unable(nullptr);
  return true;
}

bool Ovik::encodeFrame(Encoding& slot) const {
  Frame& frame = slot.frame;
  const bool encrypted = sealing.encrypts();
  frame.cipher = encrypted ? sealing.cipher : Hash::cipher_t::NONE;
  const bool compressed =
      frame.method != Hash::method_t::NONE && slot.rawSize > ovik_format::frameStoredUpTo;
  if (!compressed) frame.method = Hash::method_t::NONE;

  if (compressed || encrypted) {
    // A codec of its own: the level row is per object, and other threads encode other frames.
    Hash packer(log);
    packer.level(frameRow(slot.rawSize));
    // A compressed frame waits for its share of the process's memory budget: its input, the
    // joined copy, the codec's state and output room, and the copies the cipher makes. While it
    // waits it holds none of the slot's buffers, which the frames before it left grown.
    MemoryBudget::Ticket ticket;
    if (compressed) {
      const uint64_t need = slot.rawSize + (slot.parts.size() > 1 ? slot.rawSize : 0) +
                            packer.compressMemory(slot.rawSize, frame.method) +
                            (encrypted ? 2 * (slot.rawSize + ovik_format::checksumSize) : 0);
      ticket = MemoryBudget::shared().tryAdmit(need);
      if (!ticket) {
        for (std::vector<char>* buffer : {&slot.raw, &slot.packed, &slot.plain, &slot.sealed}) {
          std::vector<char>().swap(*buffer);
        }
        ticket = MemoryBudget::shared().admit(need);
      }
    }
    // The codecs want the raw frame in one run; the slot's buffers are kept from frame to frame,
    // so a run of frames does not take fresh memory for each.
    std::string_view data;
    if (slot.parts.size() == 1) {
      data = slot.parts.front();
    } else {
      slot.raw.clear();
      slot.raw.reserve(slot.rawSize);
      for (const std::string_view part : slot.parts) slot.raw.insert(slot.raw.end(), part.begin(), part.end());
      data = std::string_view(slot.raw.data(), slot.raw.size());
    }
    if (compressed) {
      packer.compress(data.data(), data.size(), frame.method, slot.packed);
      if (slot.packed.empty()) {
        frame.method = Hash::method_t::NONE;
      } else {
        data = std::string_view(slot.packed.data(), slot.packed.size());
      }
    }
    if (encrypted) {
      const lib::CityHash128Value sum = lib::CityHash128(data.data(), data.size());
      slot.plain.clear();
      slot.plain.reserve(ovik_format::checksumSize + data.size());
      ByteWriter head(slot.plain);
      head.put<uint64_t>(sum.low);
      head.put<uint64_t>(sum.high);
      head.bytes(data.data(), data.size());
      // Every call keeps its cipher state on its own: the part's codec serves all threads.
      codec.encode(slot.plain.data(), slot.plain.size(), frame.cipher, slot.sealed);
      // A frame meant to be encrypted is never stored in the clear.
      if (slot.sealed.empty()) return false;
      data = std::string_view(slot.sealed.data(), slot.sealed.size());
    }
    slot.parts.assign(1, data);
  }

  uint64_t size = 0;
  for (const std::string_view part : slot.parts) size += part.size();
  if (size > ovik_format::fieldLimit) {
    report(log, "Frame size [%llu] is too high and exceeds %llu bytes", Log::flag_t::ERROR,
           static_cast<unsigned long long>(size),
           static_cast<unsigned long long>(ovik_format::fieldLimit));
    return false;
  }
  frame.size = size;
  return true;
}

void Ovik::encodeFrames(std::vector<Encoding>& slots, size_t count) const {
  const auto encode = [&](size_t k) {
    try {
      slots[k].encoded = encodeFrame(slots[k]);
    } catch (const std::exception& error) {
      report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
      slots[k].encoded = false;
    }
  };
  Workers helpers;
  for (size_t k = 1; k < count; ++k) helpers.start([&encode, k] { encode(k); });
  if (count > 0) encode(0);
  helpers.join();
}

bool Ovik::raw(const sink_t& sink, Framing& framing) {
  if (staged.empty()) return true;
  const uint64_t frameLimit = limitFrame;
  const uint64_t tailLimit = limitTail;
  const uint64_t closeAbove = frameLimit + tailLimit;

  std::optional<Frame> open;
  uint64_t rawSize = 0;
  std::map<uint64_t, Cluster> clusters;
  // Closed frames wait in the slots until there is one per thread; then they are encoded at once
  // and handed to the sink in the order they were closed, so the bytes do not depend on the
  // number of threads.
  if (encodings.size() < workers) encodings.resize(workers);
  size_t waiting = 0;
  size_t positioned = framing.pieces.size();  // pieces before this have their final position

  const auto openFrame = [&](Hash::method_t itemMethod) {
    Frame frame;
    // Ids are never reused, not even those of frames that end up empty; the counter stops at the
    // limit, and a frame given the limit as its id fails below once a piece would go into it.
    frame.id = next;
    if (next < ovik_format::frameIdLimit) ++next;
    frame.method = itemMethod == Hash::method_t::NONE ? sealing.method : itemMethod;
    open = frame;
    rawSize = 0;
  };
  const auto flush = [&]() {
    encodeFrames(encodings, waiting);
    std::map<uint64_t, uint64_t> positions;
    for (size_t k = 0; k < waiting; ++k) {
      Encoding& slot = encodings[k];
      if (!slot.encoded) {
        report(log, "Payload frame could not be created", Log::flag_t::ERROR);
        return false;
      }
      if (!sink(slot)) return false;
      positions[slot.frame.id] = framing.bytes;
      framing.frames.push_back(slot.frame);
      framing.segments.push_back(Segment{slot.frame.id, slot.frame.size, 0});
      framing.bytes += slot.frame.size;
      slot.parts.clear();
    }
    for (; positioned < framing.pieces.size(); ++positioned) {
      Side& piece = framing.pieces[positioned].second;
      const auto known = positions.find(piece.frame);
      if (known == positions.end()) break;  // the open frame's pieces
      piece.position = known->second;
    }
    waiting = 0;
    return true;
  };
  const auto closeFrame = [&]() {
    Encoding& slot = encodings[waiting];
    slot.frame = *open;
    open.reset();
    if (!gatherFrame(clusters, slot)) {
      report(log, "Payload frame could not be created", Log::flag_t::ERROR);
      return false;
    }
    ++waiting;
    for (auto cluster = clusters.begin(); cluster != clusters.end();) {
      if (cluster->second.offset + cluster->second.length == cluster->second.size) {
        framing.done.push_back(cluster->first);
        cluster = clusters.erase(cluster);
      } else {
        ++cluster;
      }
    }
    return waiting < workers || flush();
  };

  for (const auto& [id, item] : staged) {
    if (item.size == 0 || item.data.size() != item.size) continue;  // stays staged
    if (item.size > limitBox) {
      // Only a limit lowered after staging meets this; the other items are framed.
      report(log, "Data size is too high and exceeds %llu bytes", Log::flag_t::WARNING,
             static_cast<unsigned long long>(limitBox));
      framing.refused.push_back(id);
      continue;
    }
    uint64_t cut = 0;
    while (cut < item.size) {
      if (!open) openFrame(item.method);
      const uint64_t remaining = item.size - cut;
      uint64_t piece = std::min(remaining, frameLimit);
      // A short tail rides with the piece before it instead of making a tiny piece of its own.
      if (remaining - piece > 0 && remaining - piece <= tailLimit) piece = remaining;
      if (rawSize > 0 && rawSize + piece > closeAbove) {
        if (!closeFrame()) return false;
        openFrame(item.method);
      }
      if (open->id >= ovik_format::frameIdLimit) {
        const std::string path = file;
        report(log, "Frame ids of container [%s] are used up", Log::flag_t::ERROR,
               printable(path).c_str());
        return false;
      }
      // The position is the stored bytes before the frame, known once the frames before it are
      // encoded: set when the frame is flushed.
      framing.pieces.emplace_back(id, Side{open->id, rawSize, piece, 0});
      Cluster& cluster = clusters[id];
      cluster.size = item.size;
      cluster.length = piece;
      cluster.offset = cut;
      rawSize += piece;
      cut += piece;
      if (rawSize >= frameLimit) {
        if (!closeFrame()) return false;
        openFrame(item.method);
      }
    }
  }
  if (open && rawSize > 0 && !closeFrame()) return false;
  return waiting == 0 || flush();
}

void Ovik::apply(const Framing& framing, const std::string& name, uint32_t key) {
  for (const Frame& frame : framing.frames) frames[frame.id] = frame;
  // A multimap keeps equal keys in insertion order: new pieces follow the item's earlier ones.
  for (const auto& [id, piece] : framing.pieces) pieces.emplace(id, piece);
  if (!framing.segments.empty()) {
    chunkSegments[name] = framing.segments;
    chunks.emplace(key, name);
  }
  // Spares the last dump left that no item took since are of sizes not asked for: they go back to
  // the allocator, and this dump's items take their place, so what is kept stays about one dump.
  if (!framing.done.empty()) {
    spares.clear();
    spareBytes = 0;
  }
  for (const uint64_t id : framing.done) {
    const auto item = staged.find(id);
    if (item == staged.end()) continue;
    std::vector<char>& data = item->second.data;
    // The largest frame a writer makes bounds what is kept.
    if (data.capacity() != 0 && spareBytes + data.capacity() <= 2 * (uint64_t{limitFrame} + limitTail)) {
      spareBytes += data.capacity();
      // Kept at its full length, so that reusable() only ever shortens it: no byte is filled
      // again that a read overwrites.
      data.resize(data.capacity());
      spares.emplace(data.capacity(), std::move(data));
    }
    staged.erase(item);
  }
  for (const uint64_t id : framing.refused) staged.erase(id);
}

std::vector<char> Ovik::reusable(size_t size) {
  const std::lock_guard<std::recursive_mutex> lock(mutex);
  std::vector<char> bytes;
  // A spare much larger than asked for is left for a larger item.
  const auto spare = spares.lower_bound(size);
  if (spare != spares.end() && spare->first <= std::max<size_t>(2 * size, size + (64 << 10))) {
    bytes = std::move(spare->second);
    spareBytes -= spare->first;
    spares.erase(spare);
  }
  bytes.resize(size);
  return bytes;
}

std::string Ovik::chunkName() {
  uint64_t now = fmk->timestamp<unsigned long>(Framework::chrono_t::NANOSECONDS);
  if (now <= lastName) now = lastName + 1;
  lastName = now;
  return std::to_string(now);
}

bool Ovik::dumpLocked(uint32_t key, uint64_t& bytes) {
  bytes = 0;
  if (staged.empty()) return true;
  // After a chunk that could not be written the commit refuses this part whatever follows, and
  // the reason has been said: another try would only write into the same full or broken place
  // and say it again.
  if (dumpFailed) return false;
  takeTables();  // the new frames and pieces join the tables
  std::string name;
  std::string path;
  NewFile chunk;
  const auto failed = [&](int error) {
    writeFailed("Dumping to", path, error);
    dumpFailed = true;
    return false;
  };
  Landing* into = nullptr;
  int unmade = 0;  // why no chunk could be made
  struct stat chunkMade {};  // the chunk made, as its descriptor told: only that file goes by its name
  {
    // The file the frames go to is made before they are encoded, through the gate.
    const Gate::Pass pass(making);
    into = landingFor();
    if (into == nullptr) {
      // In a folder given to the part, the chunks are made in the temporary directory held open.
      const bool held = file.folderFd() >= 0;
      const auto nameFor = [&](unsigned) {
        name = chunkName();
        path = file.tempFile(name);
        return held && !path.empty() ? staged_name::chunkFile(name, file.extension()) : path;
      };
      if (!held) {
        chunk = createExclusive(nameFor, chunkAttempts, 0600);
      } else if (file.createTempPath()) {
        chunk = createExclusiveAt(file.chunkFolder(), file.tempPath(), nameFor, chunkAttempts, 0600);
      }
      unmade = chunk ? 0 : errno;
      if (chunk && ::fstat(chunk.get(), &chunkMade) != 0) chunkMade.st_ino = 0;
    }
  }
  if (into != nullptr) {
    name = chunkName();
    path = into->out.temporaryPath();
    // A dump that failed half way left bytes past the end: they are written over. Frames landed
    // before must all be there, or writing past them would stand zeros in their place.
    struct stat entry;
    const uint64_t end = into->base + into->end;
    if (::fstat(into->out.get(), &entry) != 0) return failed(errno);
    if (static_cast<uint64_t>(entry.st_size) < end && into->end > 0) return failed(0);
    if (::lseek(into->out.get(), static_cast<off_t>(end), SEEK_SET) < 0) return failed(errno);
  } else if (!chunk) {
    return failed(unmade);
  }

  // The pieces of frames stored as they are lie in the staged items until the dump ends: they are
  // handed to the file in one gathered write per batch instead of being copied together first. An
  // encoded frame lies in a slot buffer that the next frame reuses, so it goes at once.
  Gather gather(into != nullptr ? into->out.get() : chunk.get());
  const sink_t sink = [&](Encoding& slot) {
    bool stable = true;
    for (const std::string_view part : slot.parts) {
      for (const std::vector<char>* buffer : {&slot.raw, &slot.packed, &slot.sealed}) {
        const char* start = buffer->data();
        if (!buffer->empty() && part.data() >= start && part.data() < start + buffer->size()) stable = false;
      }
      if (!gather.add(part)) return false;
    }
    return stable || gather.flush();
  };
  Framing framing;
  const bool framed = raw(sink, framing);
  const bool written = gather.flush();
  if (framed && written && (into != nullptr || chunk.descriptor().close())) {
    if (framing.frames.empty()) {
      apply(framing, name, key);  // only refused items to drop; the empty chunk goes
      return true;
    }
    if (into != nullptr) {
      // The landed frames are final: their way to disk starts now, beside the reads of the next
      // dump and the building of the header, instead of all at once in the commit's sync.
      into->out.writeBack(into->base + into->end, framing.bytes);
      into->starts[name] = into->end;
      into->end += framing.bytes;
    } else {
      if (chunkMade.st_ino != 0) chunksMade[name] = {chunkMade.st_dev, chunkMade.st_ino};
      chunk.keep();
    }
    apply(framing, name, key);
    bytes = framing.bytes;
    event(bytes, event_t::WRITE);
    return true;
  }
  // Frames that could not be encoded fail on their own and leave everything as it was; a chunk
  // that could not be written also makes the commit refuse.
  if (!written) return failed(gather.reason());
  if (framed) return failed(errno);  // of the chunk's close
  return false;
}

Ovik::Landing* Ovik::landingFor() {
  if (status != state_t::CREATED) return nullptr;
  if (landing) return landing.get();
  // Frames in chunks already stay with chunks: the commit copies them all alike.
  if (!chunks.empty()) return nullptr;
  const std::string path = file;
  if (path.empty()) return nullptr;
  auto made = std::make_unique<Landing>();
  const bool opened =
      file.folderFd() >= 0 ? made->out.open(file.folderFd(), path, closedMode, madeHere) : made->out.open(path, closedMode, madeHere);
  if (!opened) return nullptr;  // a chunk then, and the commit tells what fails
  made->base = landingRoom;
  landing = std::move(made);
  return landing.get();
}

uint64_t Ovik::dump(uint32_t key) {
  try {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    uint64_t bytes = 0;
    if (!dumpLocked(key, bytes)) return 0;
    return bytes;
  } catch (const std::exception& error) {
    report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return 0;
  }
}

// ==== meta and info blocks ====

std::vector<char> Ovik::meta(const std::map<uint64_t, Frame>& frameTable,
                             const std::multimap<uint64_t, Side>& sideTable) {
  stamp();
  return metaBlock(frameTable, sideTable, next, false);
}

std::vector<char> Ovik::metaBlock(const std::map<uint64_t, Frame>& frameTable,
                                  const std::multimap<uint64_t, Side>& sideTable, uint64_t nextId,
                                  bool stored) const {
  const Hash::method_t blockMethod = stored ? Hash::method_t::NONE : sealing.metadataMethod();
  // Brotli takes its quick row for this block: it is metadata, of a part whose own row is chosen
  // for its frames, and a part of many items would otherwise spend seconds on it.
  Hash quick(log);
  quick.level(Hash::level_t::SPEED);
  const Hash& blockCodec = blockMethod == Hash::method_t::BROTLI ? quick : codec;
  std::vector<char> block;
  if (!ovik_format::encodeMeta(injected, nextId, frameTable, sideTable, blockMethod, blockCodec,
                               limitBox, block)) {
    return {};
  }
  return block;
}

void Ovik::stamp() {
  information.update = fmk->timestamp<unsigned long>(Framework::chrono_t::MILLISECONDS);
  if (information.date == 0) information.date = information.update;
}

std::vector<char> Ovik::info() {
  if (const char* family = familyName(os.family()); family != nullptr) information.os = family;
  information.version = toolVersion;
  return ovik_format::encodeInfo(information, sealing.metadataMethod(), codec, limitBox);
}

}  // namespace brivok
