// The part-file writer's framing: staged items cut into pieces, pieces packed into frames, each
// frame compressed and encrypted on its own, frames spilled into temporary chunks; and the meta
// and info blocks that head a part file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>

#include "container/ovik.hpp"
#include "container/ovik_write_io.hpp"
#include "lib/cityhash.hpp"

namespace brivok {

namespace {

constexpr const char* tag = "OVIK";
// The version of the program recorded in every information block: the project's own.
constexpr const char* toolVersion = VORLAN_VERSION;

using ovik_format::Cursor;

Hash::level_t frameRow(uint64_t rawSize) {
  if (rawSize <= ovik_format::bestUpTo) return Hash::level_t::BEST;
  if (rawSize <= ovik_format::normalUpTo) return Hash::level_t::NORMAL;
  return Hash::level_t::SPEED;
}

Hash::level_t infoRow(uint64_t size) {
  return size > ovik_format::bestUpTo && size <= ovik_format::normalUpTo ? Hash::level_t::NORMAL
                                                                          : Hash::level_t::BEST;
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

void putText(Cursor& out, const std::string& text) {
  out.put<uint64_t>(text.size());
  out.put(text.data(), text.size());
}

}  // namespace

// ==== framing ====

bool Ovik::payload(Frame& frame, const std::map<uint64_t, Cluster>& clusters,
                   std::vector<char>& stored, std::vector<std::string_view>& parts) {
  stored.clear();
  parts.clear();
  if (clusters.empty()) return false;
  const auto unable = [this](const char* cause) {
    if (cause != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, cause);
    log->print("%s: %s", Log::flag_t::ERROR, tag, "Unable to generate payload buffer");
    return false;
  };

  // The raw frame: the pieces in ascending item id, read where they lie.
  uint64_t rawSize = 0;
  parts.reserve(clusters.size());
  for (const auto& [id, cluster] : clusters) {
    const auto item = staged.find(id);
    if (item == staged.end()) return unable("Generated cluster does not match record");
    const uint64_t have = item->second.data.size();
    if (cluster.offset > have || cluster.length > have - cluster.offset) {
      return unable("Offset in payload buffer is violated");
    }
    parts.emplace_back(item->second.data.data() + cluster.offset, cluster.length);
    rawSize += cluster.length;
  }
  if (rawSize == 0) return unable(nullptr);

  const bool encrypted = cipher != Hash::cipher_t::NONE && !password.empty();
  frame.cipher = encrypted ? cipher : Hash::cipher_t::NONE;
  const bool compressed = frame.method != Hash::method_t::NONE && rawSize > ovik_format::frameStoredUpTo;
  if (!compressed) frame.method = Hash::method_t::NONE;

  if (compressed || encrypted) {
    // The codecs want the raw frame in one run.
    std::vector<char> raw;
    std::string_view data;
    if (parts.size() == 1) {
      data = parts.front();
    } else {
      raw.reserve(rawSize);
      for (const std::string_view part : parts) raw.insert(raw.end(), part.begin(), part.end());
      data = std::string_view(raw.data(), raw.size());
    }
    std::vector<char> packed;
    if (compressed) {
      codec.level(frameRow(rawSize));
      codec.compress(data.data(), data.size(), frame.method, packed);
      if (packed.empty()) {
        frame.method = Hash::method_t::NONE;
      } else {
        raw = std::vector<char>();
        data = std::string_view(packed.data(), packed.size());
      }
    }
    if (encrypted) {
      const lib::CityHash128Value sum = lib::CityHash128(data.data(), data.size());
      std::vector<char> plain;
      plain.reserve(ovik_format::checksumSize + data.size());
      Cursor head(plain);
      head.put<uint64_t>(sum.low);
      head.put<uint64_t>(sum.high);
      head.put(data.data(), data.size());
      packed = std::vector<char>();
      raw = std::vector<char>();
      codec.encode(plain.data(), plain.size(), frame.cipher, stored);
      // A frame meant to be encrypted is never stored in the clear.
      if (stored.empty()) {
        parts.clear();
        return false;
      }
    } else if (!packed.empty()) {
      stored = std::move(packed);
    } else if (!raw.empty()) {
      stored = std::move(raw);
    }
    parts.clear();
    if (stored.empty()) {
      parts.push_back(data);  // one staged piece, neither compressed nor encrypted
    } else {
      parts.emplace_back(stored.data(), stored.size());
    }
  }

  uint64_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  if (size > ovik_format::fieldLimit) {
    log->print("%s: Frame size [%llu] is too high and exceeds %llu bytes", Log::flag_t::ERROR, tag,
               static_cast<unsigned long long>(size),
               static_cast<unsigned long long>(ovik_format::fieldLimit));
    stored.clear();
    parts.clear();
    return false;
  }
  frame.size = size;
  return true;
}

bool Ovik::raw(const sink_t& sink, Framing& framing) {
  if (staged.empty()) return true;
  const uint64_t frameLimit = limitFrame;
  const uint64_t tailLimit = limitTail;
  const uint64_t closeAbove = frameLimit + tailLimit;

  std::optional<Frame> open;
  uint64_t rawSize = 0;
  std::map<uint64_t, Cluster> clusters;
  std::vector<char> stored;
  std::vector<std::string_view> parts;

  const auto openFrame = [&](Hash::method_t itemMethod) {
    Frame frame;
    frame.id = next++;  // ids are never reused, not even those of frames that end up empty
    frame.method = itemMethod == Hash::method_t::NONE ? method : itemMethod;
    open = frame;
    rawSize = 0;
  };
  const auto closeFrame = [&]() {
    Frame frame = *open;
    open.reset();
    if (!payload(frame, clusters, stored, parts)) {
      log->print("%s: %s", Log::flag_t::ERROR, tag, "Payload frame could not be created");
      return false;
    }
    for (auto cluster = clusters.begin(); cluster != clusters.end();) {
      if (cluster->second.offset + cluster->second.length == cluster->second.size) {
        framing.done.push_back(cluster->first);
        cluster = clusters.erase(cluster);
      } else {
        ++cluster;
      }
    }
    for (const std::string_view part : parts) {
      if (!sink(part.data(), part.size())) return false;
    }
    framing.frames.push_back(frame);
    framing.segments.push_back(Segment{frame.id, frame.size, 0});
    framing.bytes += frame.size;
    stored.clear();
    return true;
  };

  for (const auto& [id, item] : staged) {
    if (item.size == 0 || item.data.size() != item.size) continue;  // stays staged
    if (item.size > limitBox) {
      // Only a limit lowered after staging meets this; the other items are framed.
      log->print("%s: Data size is too high and exceeds %llu bytes", Log::flag_t::WARNING, tag,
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
      framing.pieces.emplace_back(id, Side{open->id, rawSize, piece, framing.bytes});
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
  return true;
}

void Ovik::apply(const Framing& framing, const std::string& name, uint32_t key) {
  for (const Frame& frame : framing.frames) frames[frame.id] = frame;
  // A multimap keeps equal keys in insertion order: new pieces follow the item's earlier ones.
  for (const auto& [id, piece] : framing.pieces) pieces.emplace(id, piece);
  if (!framing.segments.empty()) {
    chunkSegments[name] = framing.segments;
    chunks.emplace(key, name);
  }
  for (const uint64_t id : framing.done) staged.erase(id);
  for (const uint64_t id : framing.refused) staged.erase(id);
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
  std::string name;
  std::string path;
  ovik_io::UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    name = chunkName();
    path = file.tempFile(name);
    if (path.empty()) break;
    fd = ovik_io::UniqueFd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) {
    log->print("%s: Dumping to file [%s] is failed", Log::flag_t::WARNING, tag, path.c_str());
    dumpFailed = true;
    return false;
  }
  ovik_io::Unlinker unlinker(path);

  // Pieces of small items are gathered, so that a frame of many small files does not cost a
  // system call per file; large runs go straight to the file.
  constexpr size_t gatherUpTo = 1 << 20;
  std::vector<char> gathered;
  bool written = true;
  const auto flush = [&]() {
    if (written && !gathered.empty()) written = ovik_io::writeAll(fd.get(), gathered.data(), gathered.size());
    gathered.clear();
    return written;
  };
  const sink_t sink = [&](const char* data, size_t size) {
    if (size >= gatherUpTo / 4) {
      return flush() && (written = ovik_io::writeAll(fd.get(), data, size));
    }
    if (gathered.size() + size > gatherUpTo && !flush()) return false;
    if (gathered.capacity() == 0) gathered.reserve(gatherUpTo);
    gathered.insert(gathered.end(), data, data + size);
    return true;
  };
  Framing framing;
  const bool framed = raw(sink, framing);
  if (framed) flush();
  if (framed && written && fd.close()) {
    if (framing.frames.empty()) {
      apply(framing, name, key);  // only refused items to drop; the empty chunk goes
      return true;
    }
    unlinker.release();
    apply(framing, name, key);
    bytes = framing.bytes;
    event(bytes, event_t::WRITE);
    return true;
  }
  // Frames that could not be encoded fail on their own and leave everything as it was; a chunk
  // that could not be written also makes the commit refuse.
  if (!written || framed) {
    log->print("%s: Dumping to file [%s] is failed", Log::flag_t::WARNING, tag, path.c_str());
    dumpFailed = true;
  }
  return false;
}

uint64_t Ovik::dump(uint32_t key) {
  try {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    uint64_t bytes = 0;
    if (!dumpLocked(key, bytes)) return 0;
    return bytes;
  } catch (const std::exception& error) {
    log->print("%s: %s", Log::flag_t::ERROR, tag, error.what());
    return 0;
  }
}

// ==== meta and info blocks ====

std::vector<char> Ovik::meta(const Tables& tables) {
  const Hash::method_t blockMethod = method == Hash::method_t::NONE ? Hash::method_t::BROTLI : method;
  information.update = fmk->timestamp<unsigned long>(Framework::chrono_t::MILLISECONDS);
  if (information.date == 0) information.date = information.update;

  std::vector<char> body;
  body.reserve(3 * 8 + tables.frames.size() * ovik_format::frameRecordSize +
               tables.sides.size() * ovik_format::sideRecordSize);
  Cursor out(body);
  out.put<uint64_t>(next);
  out.put<uint64_t>(tables.frames.size());
  for (const auto& [id, frame] : tables.frames) {
    if (frame.size > ovik_format::fieldLimit) return {};
    out.put<uint64_t>(frame.id);
    out.put<uint32_t>(static_cast<uint32_t>(frame.size));
    out.put<uint16_t>(static_cast<uint16_t>(frame.cipher));
    out.put<uint8_t>(static_cast<uint8_t>(frame.method));
  }
  out.put<uint64_t>(tables.sides.size());
  for (const auto& [id, side] : tables.sides) {
    if (side.offset > ovik_format::fieldLimit || side.length > ovik_format::fieldLimit) return {};
    out.put<uint64_t>(id);
    out.put<uint64_t>(side.frame);
    out.put<uint32_t>(static_cast<uint32_t>(side.offset));
    out.put<uint32_t>(static_cast<uint32_t>(side.length));
    out.put<uint64_t>(side.position);
  }

  std::vector<char> packed;
  codec.compress(body.data(), body.size(), blockMethod, packed);
  const bool kept = !packed.empty();
  const std::vector<char>& stored = kept ? packed : body;

  std::vector<char> block;
  block.reserve(8 + 8 + injected.size() + 1 + stored.size());
  Cursor head(block);
  head.put<uint64_t>(8 + injected.size() + 1 + stored.size());
  head.put<uint64_t>(injected.size());
  head.put(injected.data(), injected.size());
  head.put<uint8_t>(kept ? static_cast<uint8_t>(blockMethod) : 0);
  head.put(stored.data(), stored.size());
  return block;
}

std::vector<char> Ovik::info() {
  if (const char* family = familyName(os.family()); family != nullptr) information.os = family;
  information.version = toolVersion;

  std::vector<char> content;
  Cursor out(content);
  out.put<uint64_t>(information.date);
  out.put<uint64_t>(information.update);
  for (const std::string* text : {&information.os, &information.author, &information.version,
                                  &information.contacts, &information.copyright,
                                  &information.description}) {
    putText(out, *text);
  }

  std::vector<char> packed;
  if (content.size() > ovik_format::infoStoredUpTo) {
    const Hash::method_t blockMethod =
        method == Hash::method_t::NONE ? Hash::method_t::BROTLI : method;
    codec.level(infoRow(content.size()));
    codec.compress(content.data(), content.size(), blockMethod, packed);
    if (!packed.empty()) {
      std::vector<char> block;
      Cursor head(block);
      head.put<uint64_t>(1 + packed.size());
      head.put<uint8_t>(static_cast<uint8_t>(blockMethod));
      head.put(packed.data(), packed.size());
      return block;
    }
  }
  std::vector<char> block;
  Cursor head(block);
  head.put<uint64_t>(1 + content.size());
  head.put<uint8_t>(0);
  head.put(content.data(), content.size());
  return block;
}

}  // namespace brivok
