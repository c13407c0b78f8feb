// Writing a part file: the frames that survive from the file read, the temporary chunks and the
// items still staged are laid out after a new header in a temporary file beside the part, which
// is synced and renamed over the part. The old file is never written to, so a failure or a crash
// at any moment leaves either the old file or the new one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <set>

#include "container/ovik.hpp"
#include "container/ovik_plan.hpp"
#include "runtime/new_file.hpp"
#include "runtime/posix.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

// The chunk name under which a new part's frames, framed by the commit itself, are planned: they
// are written from memory straight into the part. Real chunk names are decimal digits.
const std::string inPlace = "in place";

}  // namespace

// The open files a commit copies from, and the frames it writes from memory.
struct Ovik::CommitSources {
  posix::Descriptor old;  // the file read, for a rewrite
  uint64_t oldPayload = 0;
  std::map<std::string, posix::Descriptor> chunks;
  // The in-place frames: their runs back to back, each run's start in that stream, and the
  // encoded bytes the runs point into (the others lie in the staged items).
  std::vector<std::string_view> runs;
  std::vector<uint64_t> starts;
  std::vector<std::vector<char>> owned;
};

std::pair<dev_t, ino_t> Ovik::committedFile() const {
  const std::lock_guard<std::recursive_mutex> lock(mutex);
  return lastCommitted;
}

Ovik::Failure Ovik::failure() const {
  const std::lock_guard<std::recursive_mutex> lock(mutex);
  return lastFailure;
}

bool Ovik::commit() {
  const std::string path = file;
  if (path.empty()) return false;
  try {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    const bool committed = commitLocked(path);
    // Landed frames are in the part now, or the commit failed: either way their file goes (the
    // tables then name a chunk that is missing, and every later commit fails too).
    landing.reset();
    // The encoding buffers and the spare item memory served this part's dumps; they are not held
    // past its commit.
    encodings = std::vector<Encoding>();
    spares.clear();
    spareBytes = 0;
    return committed;
  } catch (const std::exception& error) {
    landing.reset();
    report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return false;
  }
}

bool Ovik::commitLocked(const std::string& path) {
  if (status == state_t::CLOSED) {
    report(log, "Cannot commit not loaded data [%s]", Log::flag_t::WARNING,
           printable(path).c_str());
    return false;
  }
  if (status != state_t::OPENED && status != state_t::CREATED) return false;
  if (dumpFailed) {
    report(log, "Staged data could not be dumped, container [%s] is not written",
           Log::flag_t::ERROR, printable(path).c_str());
    return false;
  }
  lastFailure = Failure();
  const bool rewrite = status == state_t::OPENED;
  takeTables();  // the plan works on the tables whole
  struct stat entry;
  const bool present = lookAtPart(entry) == 0;
  // Only a missing file is new: whatever appeared at the name since is not replaced.
  if (!rewrite && present) {
    report(log, "Container binary %s could not be created: %s", Log::flag_t::ERROR, printable(path).c_str(),
           posix::errorText(EEXIST).c_str());
    return false;
  }
  if (rewrite && !present) {
    report(log, "Container file [%s] is not found", Log::flag_t::ERROR, printable(path).c_str());
    return false;
  }
  const bool changed = !staged.empty() || !removed.empty() || !chunks.empty();
  // An unchanged part is rewritten only for its inject area, which its owner may have changed.
  if (!changed && injected.empty()) return false;

  CommitSources sources;
  // A new part that nothing was dumped for is framed here and written in place, each byte once;
  // otherwise the items still staged go last, after every chunk listed so far.
  Framing direct;
  const bool framedHere = !rewrite && chunks.empty() && !staged.empty();
  if (framedHere) {
    if (!frameInPlace(sources, direct)) return false;
  } else if (!staged.empty()) {
    const uint32_t key = chunks.empty() ? 0 : chunks.rbegin()->first;
    uint64_t bytes = 0;
    if (!dumpLocked(key, bytes)) return false;
  }

  ovik_plan::Plan plan;
  const ovik_plan::plan_t planned = planCommit(rewrite, framedHere ? &direct : nullptr, plan);
  if (plan.sides.empty() && injected.empty()) return false;  // a part holding nothing is refused
  if (planned == ovik_plan::plan_t::DAMAGED) {
    report(log, "Payload frame damaged", Log::flag_t::ERROR);
    return false;
  }
  // Landed frames laid out as they lie stay there; otherwise, or where the file system cannot
  // fit the room before them to the header, they are copied as chunks are.
  bool refused = true;
  Replacement::outcome_t outcome = Replacement::outcome_t::NOT_WRITTEN;
  if (!framedHere && landedInOrder(plan, path)) outcome = settle(path, plan, refused);
  if (refused) {
    if (!openSources(path, rewrite, plan, sources)) return false;
    outcome = replace(path, plan, sources);
  }
  if (outcome != Replacement::outcome_t::REPLACED &&
      outcome != Replacement::outcome_t::NOT_SYNCED) {
    return false;
  }

  // The file on disk is the new one from here on: the tables follow it.
  adoptCommit(plan, direct);

  if (outcome == Replacement::outcome_t::NOT_SYNCED) {
    lastFailure.replaced = true;
    report(log, "Directory of container [%s] could not be synced", Log::flag_t::ERROR,
           printable(path).c_str());
    return false;
  }
  return true;
}

void Ovik::renameRefused(const std::string& path, const std::string& temporary) {
  lastFailure.error = errno;
  if (errno == ESTALE) {
    report(log, "%s", Log::flag_t::ERROR, notWrittenHere(printable(temporary)).c_str());
    return;
  }
  report(log, "Container binary %s could not be created: %s", Log::flag_t::ERROR, printable(path).c_str(),
         posix::errorText(errno).c_str());
}

Replacement::outcome_t Ovik::commitThrough(Replacement& out) const {
  const Gate::Pass pass(making);
  return out.commit();
}

bool Ovik::frameInPlace(CommitSources& sources, Framing& direct) {
  uint64_t at = 0;
  const sink_t hold = [&](Encoding& slot) {
    for (const std::string_view part : slot.parts) {
      std::string_view run = part;
      // An encoded frame lies in a slot buffer, which the next frame reuses: it is taken over.
      for (std::vector<char>* buffer : {&slot.raw, &slot.packed, &slot.sealed}) {
        if (!buffer->empty() && part.data() == buffer->data()) {
          sources.owned.push_back(std::move(*buffer));
          *buffer = std::vector<char>();
          run = std::string_view(sources.owned.back().data(), part.size());
        }
      }
      sources.runs.push_back(run);
      sources.starts.push_back(at);
      at += run.size();
    }
    return true;
  };
  return raw(hold, direct);
}

ovik_plan::plan_t Ovik::planCommit(bool rewrite, const Framing* direct, ovik_plan::Plan& plan) const {
  if (direct != nullptr) {
    std::map<uint64_t, Frame> frameTable = frames;
    for (const Frame& frame : direct->frames) frameTable[frame.id] = frame;
    std::multimap<uint64_t, Side> sideTable = pieces;
    for (const auto& [id, piece] : direct->pieces) sideTable.emplace(id, piece);
    const std::multimap<uint32_t, std::string> chunkList{{0, inPlace}};
    const std::map<std::string, std::vector<Segment>> written{{inPlace, direct->segments}};
    const ovik_plan::State state{sideTable, removed, frameTable, nullptr, chunkList, written};
    return ovik_plan::make(state, plan);
  }
  const ovik_plan::State state{pieces, removed,      frames, rewrite ? &segments : nullptr,
                               chunks, chunkSegments};
  return ovik_plan::make(state, plan);
}

void Ovik::adoptCommit(ovik_plan::Plan& plan, const Framing& direct) {
  for (const auto& [key, name] : chunks) removeChunk(name);
  for (const uint64_t id : direct.done) staged.erase(id);
  for (const uint64_t id : direct.refused) staged.erase(id);
  frames = std::move(plan.frames);
  pieces = std::move(plan.sides);
  segments = std::move(plan.segments);
  chunks.clear();
  chunksMade.clear();
  chunkSegments.clear();
  removed.clear();
  status = state_t::OPENED;
}

bool Ovik::openSources(const std::string& path, bool rewrite, const ovik_plan::Plan& plan,
                       CommitSources& sources) {
  if (rewrite) {
    sources.old = file.folderFd() >= 0
                      ? posix::Descriptor(::openat(file.folderFd(), file.leaf().c_str(), O_RDONLY | O_CLOEXEC))
                      : posix::Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!sources.old) {
      reportUnopened(log, path, errno);
      return false;
    }
    struct stat oldEntry;
    if (::fstat(sources.old.get(), &oldEntry) != 0 || !S_ISREG(oldEntry.st_mode)) {
      report(log, "Container file [%s] is not found", Log::flag_t::ERROR, printable(path).c_str());
      return false;
    }
    char head[ovik_format::preambleSize];
    if (!posix::readAt(sources.old.get(), 0, head, sizeof head)) {
      report(log, "Reading record from file [%s] is failed", Log::flag_t::WARNING,
             printable(path).c_str());
      return false;
    }
    Preamble preamble;
    const bool known = ovik_format::decodePreamble(head, sizeof head, file.header(), preamble) ==
                       ovik_format::preamble_t::DONE;
    const uint64_t oldPayload = preamble.payload;
    if (!known || oldPayload == 0 || oldPayload > limitBox) {
      report(log, "Container file [%s] is damaged", Log::flag_t::ERROR, printable(path).c_str());
      return false;
    }
    sources.oldPayload = oldPayload;
    const uint64_t oldSize = static_cast<uint64_t>(oldEntry.st_size);
    for (const ovik_plan::Copy& copy : plan.copies) {
      if (!copy.chunk.empty()) continue;
      if (oldPayload > oldSize || copy.from > oldSize - oldPayload ||
          copy.size > oldSize - oldPayload - copy.from) {
        report(log, "Read record from file [%s] is failed", Log::flag_t::ERROR,
               printable(path).c_str());
        return false;
      }
    }
  }
  for (const auto& [name, count] : plan.chunkCopies) {
    if (name == inPlace) continue;
    if (landing && landing->starts.count(name) != 0) {
      // Landed: the landing's own length covers what the plan takes from it.
      struct stat landed;
      if (::fstat(landing->out.get(), &landed) != 0 ||
          static_cast<uint64_t>(landed.st_size) != landing->base + landing->end) {
        report(log, "Reading partition in file [%s] is failed", Log::flag_t::WARNING,
               printable(landing->out.temporaryPath()).c_str());
        return false;
      }
      continue;
    }
    const std::string chunk = chunkPath(name);
    posix::Descriptor fd = openChunk(name);
    struct stat chunkEntry;
    if (!fd || ::fstat(fd.get(), &chunkEntry) != 0 || !S_ISREG(chunkEntry.st_mode)) {
      report(log, "Reading partition in file [%s] is failed", Log::flag_t::WARNING,
             printable(chunk).c_str());
      return false;
    }
    if (chunkEntry.st_size == 0) {
      report(log, "Data partition in file [%s] is empty", Log::flag_t::WARNING,
             printable(chunk).c_str());
      return false;
    }
    if (static_cast<uint64_t>(chunkEntry.st_size) != plan.chunkBytes.at(name)) {
      report(log, "Reading partition in file [%s] is failed", Log::flag_t::WARNING,
             printable(chunk).c_str());
      return false;
    }
    sources.chunks.emplace(name, std::move(fd));
  }
  return true;
}

bool Ovik::writeRuns(Replacement& out, const CommitSources& sources, uint64_t from, uint64_t size) {
  // Small runs (the pieces of small items) are gathered so that a frame of many small files does
  // not cost a system call per file; large runs go straight to the file.
  constexpr size_t gatherUpTo = 1 << 20;
  std::vector<char> gathered;
  const auto flush = [&]() {
    const bool written = gathered.empty() || out.write(gathered.data(), gathered.size());
    gathered.clear();
    return written;
  };
  auto run = std::upper_bound(sources.starts.begin(), sources.starts.end(), from);
  if (run == sources.starts.begin()) return false;
  size_t k = static_cast<size_t>(run - sources.starts.begin()) - 1;
  uint64_t skip = from - sources.starts[k];
  while (size > 0) {
    if (k >= sources.runs.size()) return false;
    const std::string_view whole = sources.runs[k];
    if (skip > whole.size()) return false;
    const std::string_view part = whole.substr(static_cast<size_t>(skip),
                                               static_cast<size_t>(std::min<uint64_t>(whole.size() - skip, size)));
    if (part.size() >= gatherUpTo / 4) {
      if (!flush() || !out.write(part.data(), part.size())) return false;
    } else {
      if (gathered.size() + part.size() > gatherUpTo && !flush()) return false;
      if (gathered.capacity() == 0) gathered.reserve(gatherUpTo);
      gathered.insert(gathered.end(), part.begin(), part.end());
    }
    size -= part.size();
    skip = 0;
    ++k;
  }
  return flush();
}

Replacement::outcome_t Ovik::replace(const std::string& path, const ovik_plan::Plan& plan,
                                     CommitSources& sources) {
  constexpr Replacement::outcome_t failure = Replacement::outcome_t::NOT_WRITTEN;
  // ---- header blocks ----
  const std::vector<char> metaBlock = meta(plan.frames, plan.sides);
  if (metaBlock.empty()) {
    report(log, "Metadata buffer is not created", Log::flag_t::ERROR);
    return failure;
  }
  const std::vector<char> head = headerBlock(metaBlock, info());
  if (head.empty()) return failure;

  // ---- the new file, beside the file it replaces ----
  Replacement out;
  bool opened = false;
  int openFailure = 0;
  {
    const Gate::Pass pass(making);
    opened = file.folderFd() >= 0 ? out.open(file.folderFd(), path, closedMode, madeHere) : out.open(path, closedMode, madeHere);
    openFailure = errno;
  }
  if (!opened) {
    lastFailure.error = openFailure;
    report(log, "Container binary %s could not be created: %s", Log::flag_t::ERROR, printable(path).c_str(),
           posix::errorText(openFailure).c_str());
    return failure;
  }
  // The file written is the temporary beside the part, which the failure has removed again.
  const auto failed = [&]() {
    writeFailed("Writing record to", out.temporaryPath(), out.failure());
    return failure;
  };
  if (!out.write(head.data(), head.size())) return failed();
  std::map<std::string, uint64_t> left = plan.chunkCopies;  // runs still to take from each chunk
  for (const ovik_plan::Copy& copy : plan.copies) {
    if (copy.chunk == inPlace) {
      if (!writeRuns(out, sources, copy.from, copy.size)) return failed();
    } else if (copy.chunk.empty()) {
      if (!out.copy(sources.old.get(), sources.oldPayload + copy.from, copy.size)) return failed();
      event(copy.size, event_t::READ);
    } else if (landing && landing->starts.count(copy.chunk) != 0) {
      const uint64_t from = landing->base + landing->starts.at(copy.chunk) + copy.from;
      if (!out.copy(landing->out.get(), from, copy.size)) return failed();
    } else {
      if (!out.copy(sources.chunks.at(copy.chunk).get(), copy.from, copy.size)) return failed();
      // A chunk goes as soon as it is copied, so the data are never held three times; should the
      // commit fail after this, the chunk is missed and every later commit fails too.
      if (--left[copy.chunk] == 0) removeChunk(copy.chunk);
    }
    event(copy.size, event_t::WRITE);
  }
  const std::string temporary = out.temporaryPath();  // named in a message once it is gone
  const Replacement::outcome_t outcome = commitThrough(out);
  if (outcome == Replacement::outcome_t::NOT_WRITTEN) return failed();
  if (outcome != Replacement::outcome_t::NOT_RENAMED) lastCommitted = out.written();
  if (outcome == Replacement::outcome_t::NOT_RENAMED) renameRefused(path, temporary);
  return outcome;
}

}  // namespace brivok

namespace brivok {

std::vector<char> Ovik::headerBlock(const std::vector<char>& metaBlock,
                                    const std::vector<char>& infoBlock) {
  const uint64_t payload = ovik_format::preambleSize + metaBlock.size() + infoBlock.size();
  // The reader refuses blocks and offsets above maxBox: such a file is never written.
  if (metaBlock.size() - ovik_format::lengthSize > limitBox || injected.size() > limitBox ||
      infoBlock.size() - ovik_format::lengthSize > limitBox || payload > limitBox) {
    report(log, "Data size is too high and exceeds %llu bytes", Log::flag_t::ERROR,
           static_cast<unsigned long long>(limitBox));
    return {};
  }
  Preamble head;
  head.version = static_cast<unsigned int>(version);
  head.encrypt = sealing.encrypts() ? 1 : 0;
  head.payload = payload;
  std::vector<char> block = ovik_format::encodePreamble(file.header(), head);
  block.reserve(payload);
  block.insert(block.end(), metaBlock.begin(), metaBlock.end());
  block.insert(block.end(), infoBlock.begin(), infoBlock.end());
  return block;
}

bool Ovik::landedInOrder(const ovik_plan::Plan& plan, const std::string& path) const {
  if (!landing || landing->out.target() != path) return false;
  uint64_t at = 0;
  for (const ovik_plan::Copy& copy : plan.copies) {
    const auto start = landing->starts.find(copy.chunk);
    if (start == landing->starts.end() || start->second + copy.from != at) return false;
    at += copy.size;
  }
  return at == landing->end;
}

Replacement::outcome_t Ovik::settle(const std::string& path, ovik_plan::Plan& plan, bool& refused) {
  constexpr Replacement::outcome_t failure = Replacement::outcome_t::NOT_WRITTEN;
  refused = true;
  Replacement& out = landing->out;
  const uint64_t block = out.block();
  if (block == 0 || landing->base % block != 0 || next >= ovik_format::frameIdLimit) return failure;
  // The frames must all be there before anything is moved or written.
  struct stat landed;
  if (::fstat(out.get(), &landed) != 0 ||
      static_cast<uint64_t>(landed.st_size) != landing->base + landing->end) {
    refused = false;
    report(log, "Reading partition in file [%s] is failed", Log::flag_t::WARNING,
           printable(out.temporaryPath()).c_str());
    return failure;
  }

  // The room left before the frames is fitted to the header by whole blocks; what remains of it,
  // less than a block, is a frame that no piece names (it reads as zeros, and a rewrite drops it).
  // Its size and the positions it shifts go into the meta block, whose compressed size may then
  // change: a few tries find a size that the header leaves exactly, else the block is stored
  // uncompressed, whose size does not depend on them.
  stamp();
  const std::vector<char> infoBlock = info();
  const uint64_t fillerId = next;
  std::map<uint64_t, Frame> frameTable;
  std::multimap<uint64_t, Side> sideTable;
  const auto tables = [&](uint64_t gap) {
    frameTable = plan.frames;
    sideTable = plan.sides;
    if (gap == 0) return;
    frameTable[fillerId] = Frame{fillerId, gap, Hash::cipher_t::NONE,
                                 Hash::method_t::NONE};
    for (auto& [id, piece] : sideTable) piece.position += gap;
  };
  const auto headerSize = [&](uint64_t gap, bool stored, std::vector<char>& metaOut) {
    tables(gap);
    metaOut = metaBlock(frameTable, sideTable, gap == 0 ? next : fillerId + 1, stored);
    return metaOut.empty() ? 0 : ovik_format::preambleSize + metaOut.size() + infoBlock.size();
  };
  const auto unmade = [&]() {
    refused = false;
    report(log, "Metadata buffer is not created", Log::flag_t::ERROR);
    return failure;
  };

  // The room moves by whole blocks only, so the header and the filler must end where a block does.
  // The gap is chosen for the size the last try gave; a compressed block comes out some bytes off
  // for it (hundreds for a part of many items: every position changes with the gap), so after two
  // more tries the block is stored: for a part whose frames are stored as they are, which is where
  // the copy costs most and the size counts least; other parts copy their frames instead.
  const auto fits = [&](uint64_t end) { return end % block == landing->base % block; };
  std::vector<char> metaOut;
  uint64_t gap = 0;
  uint64_t size = headerSize(0, false, metaOut);
  if (size == 0) return unmade();
  bool fitted = fits(size);
  for (const bool stored : {false, true}) {
    if (stored && sealing.method != Hash::method_t::NONE) break;
    std::set<uint64_t> tried;
    for (unsigned attempt = 0; !fitted && attempt < 2; ++attempt) {
      uint64_t probe = block - size % block;  // 1 to block bytes
      while (tried.count(probe) != 0) probe = probe % (2 * block) + 1;
      tried.insert(probe);
      size = headerSize(probe, stored, metaOut);
      if (size == 0) return unmade();
      fitted = fits(size + probe);
      if (fitted) gap = probe;
    }
  }
  if (!fitted) return failure;
  const uint64_t base = size + gap;
  if (base != landing->base) {
    const int64_t by = base > landing->base ? static_cast<int64_t>(base - landing->base)
                                            : -static_cast<int64_t>(landing->base - base);
    if (!out.shift(0, by)) return failure;  // refused: nothing changed, the copy does it
    landing->base = base;
  }
  refused = false;

  const std::vector<char> head = headerBlock(metaOut, infoBlock);
  if (head.empty()) return failure;
  // The file written is the temporary beside the part, which the failure has removed again.
  const auto failed = [&]() {
    writeFailed("Writing record to", out.temporaryPath(), out.failure());
    return failure;
  };
  if (!out.writeAt(0, head.data(), head.size()) || ::fstat(out.get(), &landed) != 0 ||
      static_cast<uint64_t>(landed.st_size) != base + landing->end) {
    return failed();
  }
  for (const ovik_plan::Copy& copy : plan.copies) event(copy.size, event_t::WRITE);
  const std::string temporary = out.temporaryPath();  // named in a message once it is gone
  const Replacement::outcome_t outcome = commitThrough(out);
  if (outcome == Replacement::outcome_t::NOT_WRITTEN) return failed();
  if (outcome != Replacement::outcome_t::NOT_RENAMED) lastCommitted = out.written();
  if (outcome == Replacement::outcome_t::NOT_RENAMED) {
    renameRefused(path, temporary);
    return outcome;
  }
  // The file lists the filler, and every position counts it.
  if (gap > 0) {
    next = fillerId + 1;
    plan.frames = std::move(frameTable);
    plan.sides = std::move(sideTable);
    for (auto& [id, segment] : plan.segments) segment.position += gap;
  }
  return outcome;
}

}  // namespace brivok
