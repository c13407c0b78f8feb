// Writing a part file: the frames that survive from the file read, the temporary chunks and the
// items still staged are laid out after a new header in a temporary file beside the part, which
// is synced and renamed over the part. The old file is never written to, so a failure or a crash
// at any moment leaves either the old file or the new one.

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <set>

#include "container/ovik.hpp"
#include "container/ovik_write_io.hpp"

namespace brivok {

namespace {

constexpr const char* tag = "OVIK";
constexpr size_t copyBuffer = 1 << 20;

// One run of stored bytes to place in the new file: from the old file (chunk null; from counts
// from its payload offset) or from a chunk.
struct Copy {
  const std::string* chunk = nullptr;
  uint64_t from = 0;
  uint64_t size = 0;
};

}  // namespace

bool ovik_io::copyRange(int in, uint64_t offset, int out, uint64_t size) noexcept {
  bool kernel = true;
  while (size > 0 && kernel) {
    loff_t from = static_cast<loff_t>(offset);
    const size_t step = size > (1ULL << 30) ? (1ULL << 30) : static_cast<size_t>(size);
    const ssize_t copied = ::copy_file_range(in, &from, out, nullptr, step, 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      // File systems or kernels without it: copy through a buffer from here on.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EBADF) {
        kernel = false;
        break;
      }
      return false;
    }
    if (copied == 0) return false;  // the source ends early
    offset += static_cast<uint64_t>(copied);
    size -= static_cast<uint64_t>(copied);
  }
  if (size == 0) return true;
  std::vector<char> buffer(size < copyBuffer ? static_cast<size_t>(size) : copyBuffer);
  while (size > 0) {
    const size_t step = size < buffer.size() ? static_cast<size_t>(size) : buffer.size();
    if (!readAt(in, offset, buffer.data(), step) || !writeAll(out, buffer.data(), step)) return false;
    offset += step;
    size -= step;
  }
  return true;
}

bool Ovik::commit() {
  const std::string path = file;
  if (path.empty()) return false;
  try {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return commitLocked(path);
  } catch (const std::exception& error) {
    log->print("%s: %s", Log::flag_t::ERROR, tag, error.what());
    return false;
  }
}

bool Ovik::commitLocked(const std::string& path) {
  if (status == state_t::CLOSED) {
    log->print("%s: Cannot commit not loaded data [%s]", Log::flag_t::WARNING, tag, path.c_str());
    return false;
  }
  if (status != state_t::OPENED && status != state_t::CREATED) return false;
  if (dumpFailed) {
    log->print("%s: Staged data could not be dumped, container [%s] is not written",
               Log::flag_t::ERROR, tag, path.c_str());
    return false;
  }
  const bool rewrite = status == state_t::OPENED;
  struct stat entry;
  const bool present = ::lstat(path.c_str(), &entry) == 0;
  // Only a missing file is new: whatever appeared at the name since is not replaced.
  if (!rewrite && present) {
    log->print("%s: Container binary %s could not be created", Log::flag_t::ERROR, tag,
               path.c_str());
    return false;
  }
  if (rewrite && !present) {
    log->print("%s: Container file [%s] is not found", Log::flag_t::ERROR, tag, path.c_str());
    return false;
  }
  const bool changed = !staged.empty() || !removed.empty() || !chunks.empty();
  // An unchanged part is rewritten only for its inject area, which its owner may have changed.
  if (!changed && injected.empty()) return false;

  // Items still staged go last, after every chunk listed so far.
  if (!staged.empty()) {
    const uint32_t key = chunks.empty() ? 0 : chunks.rbegin()->first;
    uint64_t bytes = 0;
    if (!dumpLocked(key, bytes)) return false;
  }

  // ---- the new tables: surviving pieces, the frames they name, and where each frame goes ----
  Tables plan;
  std::map<uint64_t, uint64_t> dropping = removed;
  std::set<uint64_t> live;
  for (const auto& [id, piece] : pieces) {
    const auto mark = dropping.find(id);
    if (mark != dropping.end() && mark->second > 0) {
      --mark->second;
      continue;
    }
    plan.sides.emplace_hint(plan.sides.end(), id, piece);
    live.insert(piece.frame);
  }
  if (plan.sides.empty() && injected.empty()) return false;  // a part holding nothing is refused
  const auto damaged = [this]() {
    log->print("%s: %s", Log::flag_t::ERROR, tag, "Payload frame damaged");
    return false;
  };
  for (const uint64_t id : live) {
    const auto frame = frames.find(id);
    if (frame == frames.end()) return damaged();
    plan.frames.emplace(id, frame->second);
  }

  std::vector<Copy> copies;
  std::map<uint64_t, uint64_t> placed;            // frame id -> position in the new file
  std::map<std::string, uint64_t> chunkBytes;     // chunk name -> bytes it must hold
  std::map<std::string, uint64_t> chunkCopies;    // chunk name -> copies still to take from it
  uint64_t total = 0;
  if (rewrite) {
    for (const auto& [id, segment] : segments) {
      if (live.count(id) == 0 || placed.count(id) != 0) continue;
      if (segment.size == 0 || segment.size != plan.frames[id].size) return damaged();
      placed[id] = total;
      copies.push_back(Copy{nullptr, segment.position, segment.size});
      total += segment.size;
    }
  }
  for (const auto& [key, name] : chunks) {
    const auto written = chunkSegments.find(name);
    if (written == chunkSegments.end()) continue;
    uint64_t at = 0;
    for (const Segment& segment : written->second) {
      if (live.count(segment.id) != 0 && placed.count(segment.id) == 0) {
        if (segment.size != plan.frames[segment.id].size) return damaged();
        placed[segment.id] = total;
        copies.push_back(Copy{&name, at, segment.size});
        ++chunkCopies[name];
        total += segment.size;
      }
      at += segment.size;
    }
    chunkBytes[name] = at;
  }
  for (auto& [id, piece] : plan.sides) {
    const auto position = placed.find(piece.frame);
    if (position == placed.end()) return damaged();
    piece.position = position->second;
  }
  for (const auto& [id, position] : placed) {
    plan.segments[id] = Segment{id, plan.frames[id].size, position};
  }

  // ---- every source is checked before anything is written ----
  ovik_io::UniqueFd old;
  uint64_t oldPayload = 0;
  mode_t oldMode = 0;
  if (rewrite) {
    old = ovik_io::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!old) {
      log->print("%s: Container file [%s] cannot be opened", Log::flag_t::ERROR, tag, path.c_str());
      return false;
    }
    struct stat oldEntry;
    if (::fstat(old.get(), &oldEntry) != 0 || !S_ISREG(oldEntry.st_mode)) {
      log->print("%s: Container file [%s] is not found", Log::flag_t::ERROR, tag, path.c_str());
      return false;
    }
    oldMode = oldEntry.st_mode & 07777;
    char head[ovik_format::preambleSize];
    if (!ovik_io::readAt(old.get(), 0, head, sizeof head)) {
      log->print("%s: Reading record from file [%s] is failed", Log::flag_t::WARNING, tag,
                 path.c_str());
      return false;
    }
    oldPayload = lib::loadLE<uint64_t>(head + ovik_format::payloadOffset);
    if (std::string(head, ovik_format::magicSize) != file.header() || oldPayload == 0 ||
        oldPayload > limitBox) {
      log->print("%s: Container file [%s] is damaged", Log::flag_t::ERROR, tag, path.c_str());
      return false;
    }
    const uint64_t oldSize = static_cast<uint64_t>(oldEntry.st_size);
    for (const Copy& copy : copies) {
      if (copy.chunk != nullptr) continue;
      if (oldPayload > oldSize || copy.from > oldSize - oldPayload ||
          copy.size > oldSize - oldPayload - copy.from) {
        log->print("%s: Read record from file [%s] is failed", Log::flag_t::ERROR, tag,
                   path.c_str());
        return false;
      }
    }
  }
  std::map<std::string, ovik_io::UniqueFd> sources;
  for (const auto& [name, count] : chunkCopies) {
    const std::string chunk = chunkPath(name);
    ovik_io::UniqueFd fd(::open(chunk.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat chunkEntry;
    if (!fd || ::fstat(fd.get(), &chunkEntry) != 0 || !S_ISREG(chunkEntry.st_mode)) {
      log->print("%s: Reading partition in file [%s] is failed", Log::flag_t::WARNING, tag,
                 chunk.c_str());
      return false;
    }
    if (chunkEntry.st_size == 0) {
      log->print("%s: Data partition in file [%s] is empty", Log::flag_t::WARNING, tag,
                 chunk.c_str());
      return false;
    }
    if (static_cast<uint64_t>(chunkEntry.st_size) != chunkBytes[name]) {
      log->print("%s: Reading partition in file [%s] is failed", Log::flag_t::WARNING, tag,
                 chunk.c_str());
      return false;
    }
    sources.emplace(name, std::move(fd));
  }

  // ---- header blocks ----
  const std::vector<char> metaBlock = meta(plan);
  if (metaBlock.empty()) {
    log->print("%s: %s", Log::flag_t::ERROR, tag, "Metadata buffer is not created");
    return false;
  }
  const std::vector<char> infoBlock = info();
  const uint64_t payload = ovik_format::preambleSize + metaBlock.size() + infoBlock.size();
  // The reader refuses blocks and offsets above maxBox: such a file is never written.
  if (metaBlock.size() - ovik_format::lengthSize > limitBox || injected.size() > limitBox ||
      infoBlock.size() - ovik_format::lengthSize > limitBox || payload > limitBox) {
    log->print("%s: Data size is too high and exceeds %llu bytes", Log::flag_t::ERROR, tag,
               static_cast<unsigned long long>(limitBox));
    return false;
  }
  std::vector<char> preamble;
  lib::ByteWriter head(preamble);
  head.bytes(file.header().data(), file.header().size());
  head.put<uint32_t>(static_cast<unsigned int>(version));
  head.put<uint8_t>(cipher != Hash::cipher_t::NONE && !password.empty() ? 1 : 0);
  head.put<uint64_t>(payload);

  // ---- the temporary file, beside the file it replaces ----
  std::string target = path;
  if (present && S_ISLNK(entry.st_mode)) {
    // The link stays; the file it names is replaced.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
      log->print("%s: Container binary %s could not be created", Log::flag_t::ERROR, tag,
                 path.c_str());
      return false;
    }
    target = resolved;
  }
  const size_t slash = target.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary;
  ovik_io::UniqueFd out;
  for (int attempt = 0; attempt < 16 && !out; ++attempt) {
    temporary = (directory == "/" ? std::string() : directory) + "/." + leaf + "." + chunkName() + ".tmp";
    out = ovik_io::UniqueFd(::open(temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   rewrite ? 0600 : 0666));
    if (!out && errno != EEXIST) break;
  }
  if (!out) {
    log->print("%s: Container binary %s could not be created", Log::flag_t::ERROR, tag,
               path.c_str());
    return false;
  }
  ovik_io::Unlinker unlinker(temporary);
  const auto failed = [&]() {
    log->print("%s: Writing record to file [%s] is failed", Log::flag_t::WARNING, tag,
               path.c_str());
    return false;
  };
  if (!ovik_io::writeAll(out.get(), preamble.data(), preamble.size()) ||
      !ovik_io::writeAll(out.get(), metaBlock.data(), metaBlock.size()) ||
      !ovik_io::writeAll(out.get(), infoBlock.data(), infoBlock.size())) {
    return failed();
  }
  for (const Copy& copy : copies) {
    if (copy.chunk == nullptr) {
      if (!ovik_io::copyRange(old.get(), oldPayload + copy.from, out.get(), copy.size)) {
        return failed();
      }
      event(copy.size, event_t::READ);
    } else {
      if (!ovik_io::copyRange(sources.at(*copy.chunk).get(), copy.from, out.get(), copy.size)) {
        return failed();
      }
      // A chunk goes as soon as it is copied, so the data are never held three times; should the
      // commit fail after this, the chunk is missed and every later commit fails too.
      if (--chunkCopies[*copy.chunk] == 0) ::unlink(chunkPath(*copy.chunk).c_str());
    }
    event(copy.size, event_t::WRITE);
  }
  if (rewrite && ::fchmod(out.get(), oldMode) != 0) return failed();
  if (::fsync(out.get()) != 0 || !out.close()) return failed();
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    log->print("%s: Container binary %s could not be created", Log::flag_t::ERROR, tag,
               path.c_str());
    return false;
  }
  unlinker.release();

  // The file on disk is the new one from here on: the tables follow it.
  for (const auto& [key, name] : chunks) {
    const std::string chunk = chunkPath(name);
    struct stat chunkEntry;
    if (::lstat(chunk.c_str(), &chunkEntry) == 0 && S_ISREG(chunkEntry.st_mode)) {
      ::unlink(chunk.c_str());
    }
  }
  frames = std::move(plan.frames);
  pieces = std::move(plan.sides);
  segments = std::move(plan.segments);
  chunks.clear();
  chunkSegments.clear();
  removed.clear();
  status = state_t::OPENED;

  // The rename lasts only once the directory holding it is on disk.
  ovik_io::UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fsync(folder.get()) != 0) {
    log->print("%s: Directory of container [%s] could not be synced", Log::flag_t::ERROR, tag,
               path.c_str());
    return false;
  }
  return true;
}

}  // namespace brivok
