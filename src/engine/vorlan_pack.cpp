// Packing: the tree made by the source walk becomes a container. vor decides on threads and
// segmentation, runs the workers, writes the metadata record into the main file and puts the
// new files in place of the old ones; the two workers stage each node's data into a part file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>

#include "engine/callbacks.hpp"
#include "engine/symlink.hpp"
#include "engine/vorlan.hpp"
#include "engine/vorlan_packing.hpp"
#include "runtime/finally.hpp"
#include "runtime/new_file.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/staged_name.hpp"
#include "runtime/workers.hpp"
#include "text/printable.hpp"
#include "text/utf8.hpp"

namespace brivok {

namespace vorlan_rules {

bool inside(const std::string& target, const std::string& root) noexcept {
  if (root.empty() || target.empty()) return false;
  if (target == root) return true;
  const size_t length = root.back() == '/' ? root.size() : root.size() + 1;
  return target.size() > length && target.compare(0, root.size(), root) == 0 && target[length - 1] == '/';
}

bool containerNameAllowed(const std::string& name) noexcept {
  if (!component(name)) return false;
  for (size_t at = 0; at < name.size(); ++at) {
    if (utf8::controlAt(name.data(), name.size(), at) != 0) return false;
  }
  return true;
}

}  // namespace vorlan_rules

namespace {

// A part file an addition makes (written in folder, made: the file as its descriptor told) takes
// the owner and the mode of the file at replaced, or of the main file main where nothing is there:
// contents its owner closed to others stay closed, and stay the owner's. It was made closed, and
// opens only here, once its bytes are complete. Only the file the run
// wrote changes, checked as a packing checks it; shown names it in a message.
bool keepOwner(const Log* log, int folder, const std::string& written, std::pair<dev_t, ino_t> made,
               const std::string& replaced, const std::string& main, const std::string& shown) {
  struct stat opened;
  const posix::Descriptor file = openWritten(folder, written, made, ::geteuid(), opened);
  bool done = static_cast<bool>(file);
  struct stat from;
  // Looked at, and its access read, through one descriptor of the same entry.
  const auto look = [&](const std::string& name) {
    posix::Descriptor entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry && ::fstat(entry.get(), &from) != 0) entry.reset();
    return entry;
  };
  posix::Descriptor old;
  if (done && !(old = look(replaced)) && !(old = look(main))) {
    done = false;
    if (errno == ENOENT) {
      // Nothing to take after: the file, made closed, opens as any file made in its folder.
      const size_t slash = written.rfind('/');
      const posix::Descriptor parent(folder != AT_FDCWD ? ::fcntl(folder, F_DUPFD_CLOEXEC, 0)
                                     : ::open(slash == std::string::npos ? "." : written.substr(0, slash + 1).c_str(),
                                              O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (parent && giveMadeAccess(file.get(), parent.get())) return true;
    }
  }
  if (done && takeOver(file.get(), from, accessOf(old.get()))) return true;
  if (!file && (errno == ESTALE || errno == ELOOP || errno == ENOENT)) {
    log->print("%s", Log::flag_t::ERROR, notWrittenHere(printable(shown)).c_str());
  } else {
    log->print("%s for filename %s", Log::flag_t::ERROR, std::strerror(errno), printable(shown).c_str());
  }
  return false;
}

// Whether this run may replace or remove each part file at paths; said for the first it may not.
bool mayRewriteParts(const Log* log, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const std::string refused = safe_path::rewriteRefusal(path, true);
    if (refused.empty()) continue;
    log->print("%s", Log::flag_t::ERROR, refused.c_str());
    return false;
  }
  return true;
}

}  // namespace

void Vorlan::holdWriting() const { writing.close(); }

void Vorlan::Packing::discard(bool placedToo) {
  const int in = at >= 0 ? at : AT_FDCWD;
  const auto name = [&](const std::string& path) { return at >= 0 ? leafOf(path) : path; };
  // Only the files the run made go, each while its name still holds it: after a placing that could
  // not be undone, an old part file may wait under a staged name, and anyone who may write the
  // folder can have put another file at a name. A file the run does not know goes nowhere.
  const auto remove = [&](uint32_t n, const std::string& path) {
    const auto made = madeParts.find(n);
    if (made != madeParts.end() && made->second.second != 0) {
      safe_path::removeSame(in, name(path), made->second.first, made->second.second);
    }
  };
  for (const auto& [n, path] : parts) remove(n, path);
  if (!placedToo) return;
  for (const uint32_t n : placed) remove(n, partFile(n));
  placed.clear();
}

bool Vorlan::placeIn(Ovik& part, const Packing& run) const {
  if (run.at < 0 || part.folder(run.at)) return true;
  log->print("%s for filename %s", Log::flag_t::ERROR, std::strerror(errno), printable(run.directory).c_str());
  return false;
}

std::string Vorlan::runMark() const {
  return staged_name::runMark(chrono.timestamp(Chrono::type_t::NANOSECOND, Chrono::storage_t::SYSTEM),
                              static_cast<unsigned>(::getpid()));
}

bool Vorlan::placeParts(Packing& run) {
  const int in = run.at >= 0 ? run.at : AT_FDCWD;
  const auto name = [&](const std::string& path) { return run.at >= 0 ? run.leafOf(path) : path; };
  for (const auto& [n, path] : run.parts) {
    const std::string own = run.partFile(n);
    if (path == own) continue;
    const auto made = run.madeParts.find(n);
    if (!keepOwner(log, in, name(path), made == run.madeParts.end() ? std::pair<dev_t, ino_t>{0, 0} : made->second,
                   name(own), name(run.mainFile()), path)) {
      return false;
    }
    // An addition's part takes a name nothing holds: should a file have come there meanwhile, it
    // stays, and the addition fails.
    if (safe_path::renameFree(in, name(path), name(own)) != 0) {
      log->print("%s for filename %s", Log::flag_t::ERROR, std::strerror(errno), printable(own).c_str());
      return false;
    }
    // The name can change hands between the look and the rename: what came to it goes back.
    if (!safe_path::entryIs(in, name(own), made->second.first, made->second.second)) {
      safe_path::renameFree(in, name(own), name(path));
      log->print("%s", Log::flag_t::ERROR, notWrittenHere(printable(path)).c_str());
      return false;
    }
    run.placed.push_back(n);
  }
  return true;
}

uint32_t Vorlan::nextPart(Packing& run) {
  if (run.numbers == nullptr) return partCounter.fetch_add(1) + 1;
  const auto look = [&run](const std::string& path, struct stat& entry) {
    return run.at >= 0 ? ::fstatat(run.at, run.leafOf(path).c_str(), &entry, AT_SYMLINK_NOFOLLOW)
                       : ::lstat(path.c_str(), &entry);
  };
  const uint32_t n = run.numbers->take([&run, &look](uint32_t candidate) {
    struct stat entry;
    return look(run.partFile(candidate), entry) != 0 && errno == ENOENT;
  });
  if (n != 0 || run.numbersSpent.exchange(true)) return n;
  const std::string last = run.partFile(run.numbers->limit());
  struct stat entry;
  if (run.numbers->lastTakenByStranger() && look(last, entry) == 0) {
    log->print("No part file number is left for new data: each is named by the record of the container or held by "
               "a file beside it, and the last name is held by %s, which the record does not name",
               Log::flag_t::ERROR, printable(safe_path::ownedEntry(last, entry)).c_str());
  } else {
    log->print("%s", Log::flag_t::ERROR,
               "No part file number is left for new data: each is named by the record of the container or held "
               "by a file beside it");
  }
  return 0;
}

// ---- what the workers share ----

std::vector<char> Vorlan::linkRecord(const Node* node, const std::string& path) const {
  struct stat entry;
  if (path.empty() || ::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) {
    log->print("%s for filename %s", Log::flag_t::ERROR, "Not a symbolic link any more",
               printable(path).c_str());
    return {};
  }
  // The place the link itself names, one step: a chain is kept as the chain it is on disk.
  const std::string place = linkPlace(path);
  if (place.empty()) {
    log->print("%s for filename %s", Log::flag_t::ERROR, "The link cannot be read",
               printable(path).c_str());
    return {};
  }
  // A link into the packed tree names the node made from its place (the root included) and comes
  // back relative; one whose place was left out (filtered, unreadable) has no node.
  std::string physical;
  const std::string& root = node->src.empty() ? sourceRoot : node->src;
  if (const std::optional<uint64_t> aim = nodeAt(place, root, physical)) {
    std::vector<char> inner = innerRecord(*aim);
    if (!inner.empty()) return inner;
  }
  // Outside the tree the place is kept as the link's text names it (/proc/self stays self); a
  // place inside the tree without a node is kept where it is on disk.
  Symlink record(framework);
  record = vorlan_rules::inside(place, root) ? physical : place;
  return static_cast<std::vector<char>>(record);
}

Vorlan::staged_t Vorlan::stage(const Node* node, Ovik& part, bool segmented) {
  const uint64_t nid = node->nid;
  const auto takeRecord = [this, nid]() {
    std::vector<char> record;
    const std::lock_guard<std::mutex> hold(dataMutex);
    const auto found = linkRecords.find(nid);
    if (found != linkRecords.end()) {
      record = std::move(found->second);
      linkRecords.erase(found);
    }
    return record;
  };
  const auto keyText = [this, node]() {
    return node->extension.empty() ? node->name
                                   : framework->format("%s.%s", node->name.c_str(), node->extension.c_str());
  };
  // Staged by move: a piece is read once and handed to the part file without a copy.
  const auto put = [&part, nid](std::vector<char>&& bytes) {
    return bytes.empty() || part.set(nid, std::move(bytes), Hash::method_t::NONE);
  };

  if (node->type == party_t::FOLDER) {
    if (node->source != source_t::NEW) {
      announce(node->name);
    } else if (!node->dislocation.empty()) {
      announce(addr.addr(nid));
    }
    return staged_t::DONE;
  }

  switch (node->source) {
    case source_t::NEW: {
      if (!fs.isDir(node->dislocation)) {
        log->print("\"%s\" directory does not exist", Log::flag_t::ERROR,
                   printable(node->dislocation).c_str());
        return staged_t::STOP;
      }
      const std::string path = addr.addr(nid);
      std::vector<char> bytes;
      bool fromDisk = true;
      if (node->type == party_t::FILE) {
        bool readable = false;
        {
          const LockerHold hold(locker, Locker::event_t::READ);
          readable = read(node, path, bytes, &part);
        }
        if (!readable) return staged_t::LEFT_OUT;
        if (bytes.empty()) return staged_t::DONE;
      } else {
        bytes = takeRecord();
        fromDisk = bytes.empty();
        if (fromDisk) bytes = linkRecord(node, path);
        if (bytes.empty()) return staged_t::LEFT_OUT;
      }
      if (!put(std::move(bytes))) return staged_t::LEFT_OUT;
      if (fromDisk) announce(path);
      return staged_t::DONE;
    }
    case source_t::MAIN: {
      std::vector<char> bytes = takeRecord();
      if (!bytes.empty()) {
        if (!put(std::move(bytes))) return staged_t::LEFT_OUT;
      } else if (!ovik.has(nid)) {
        log->print("\"%s\" does not exist in the container", Log::flag_t::WARNING,
                   printable(keyText()).c_str());
      } else if (segmented) {
        {
          const LockerHold hold(locker, Locker::event_t::READ);
          bytes = ovik.get<std::vector<char>>(nid);
        }
        if (!put(std::move(bytes))) return staged_t::LEFT_OUT;
      }
      announce(keyText());
      return staged_t::DONE;
    }
    case source_t::PART: {
      if (node->dislocation.empty() || !fs.isFile(node->dislocation)) {
        log->print("\"%s\" container does not exist", Log::flag_t::WARNING,
                   printable(node->dislocation).c_str());
        announce(keyText());
        return staged_t::DONE;
      }
      std::vector<char> bytes = node->type == party_t::LINK ? takeRecord() : std::vector<char>();
      if (bytes.empty()) {
        Ovik source(framework, log);
        partReader(source, node->dislocation);
        const LockerHold hold(locker, Locker::event_t::READ);
        bytes = source.get<std::vector<char>>(nid);
      }
      if (!put(std::move(bytes))) return staged_t::LEFT_OUT;
      announce(keyText());
      return staged_t::DONE;
    }
    default:
      return staged_t::LEFT_OUT;
  }
}

// ---- the workers ----

Vorlan::Node* Vorlan::take(std::queue<const Node*>& queue, Ovik& part, uint32_t number, bool segmented, Packing& run,
                           bool& ended) {
  const Node* node = queue.front();
  const staged_t outcome = stage(node, part, segmented);
  if (outcome == staged_t::STOP) {
    run.incomplete = true;
    ended = true;
    return nullptr;
  }
  queue.pop();
  if (outcome == staged_t::LEFT_OUT) {
    run.incomplete = true;
    return nullptr;
  }
  // Each node is in one queue only, and nothing else reads these fields while workers run.
  Node& finished = const_cast<Node&>(*node);
  finished.part = number;
  finished.source = segmented ? source_t::PART : source_t::MAIN;
  return &finished;
}

uint64_t Vorlan::dumpEvery(const Ovik& part) const noexcept {
  // ZSTD at the level frames take looks back up to 128 MiB: cut into 32 MiB frames, a 1 GiB tree
  // came out a fifth larger than the same files through `zstd --ultra -22`. It stages a whole
  // frame between dumps (eight dumps' worth when tests shrink the dumps). The other codecs look
  // back 1 MiB at most.
  if (sealing.method != Hash::method_t::ZSTD) return dumpBytes;
  return std::max<uint64_t>(dumpBytes, std::min<uint64_t>(part.maxFrame(), dumpBytes * 8));
}

void Vorlan::intract(std::queue<const Node*>&& queue, Ovik& container, uint32_t part, uint64_t total) noexcept {
  Packing own(framework, destinationDir, containerName, "");
  Packing& run = packing != nullptr ? *packing : own;
  try {
    uint64_t staged = 0;  // node bytes since the last dump
    bool dumped = false;
    const uint64_t dumpAt = dumpEvery(container);
    while (!queue.empty()) {
      if (stop.load()) return;  // vor reports the stop once
      bool ended = false;
      const Node* node = take(queue, container, part, false, run, ended);
      if (ended) break;
      if (node == nullptr) continue;
      {
        const std::lock_guard<std::mutex> hold(writtenMutex);
        writtenNids.insert(node->nid);
      }
      staged += node->length;
      // Each node is counted once it is staged, so the percent moves with the work and not only
      // with the far rarer dumps.
      percent(node->length, total);
      if (staged >= dumpAt) {
        container.dump(part);
        dumped = true;
        staged = 0;
      }
    }
    if (dumped && staged > 0 && container) container.dump(part);
  } catch (const std::exception& error) {
    run.failed = true;
    log->print("%s", Log::flag_t::ERROR, printable(error.what()).c_str());
  }
}

void Vorlan::intract(std::queue<const Node*>&& queue, uint32_t part, uint64_t total) noexcept {
  Packing own(framework, destinationDir, containerName, "");
  Packing& run = packing != nullptr ? *packing : own;
  try {
    Ovik file(framework, log);
    uint32_t current = part;
    partReader(file, run.writtenPart(current));
    file.fresh(!run.run.empty());
    if (!placeIn(file, run)) {
      run.failed = true;
      return;
    }
    addTemp(file);
    // A run under the files' own names adds to a part that has room; a full one, or one too
    // small for the first node, makes the worker take the next number (once: that one is used
    // even when it is there and full too).
    if (run.run.empty() && !queue.empty() && run.regularAt(run.writtenPart(current))) {
      if (fs.size(run.writtenPart(current), "", true) + queue.front()->length > frameBytes) {
        const LockerHold hold(locker, Locker::event_t::READ);
        current = nextPart(run);
        if (current == 0) {
          run.failed = true;
          return;
        }
        file = run.writtenPart(current);
        addTemp(file);
      } else {
        log->print("Version: %s", Log::flag_t::INFO, static_cast<Version>(file).str(3).c_str());
      }
    }

    // Nodes finished into the open part: recorded only once their part is committed, so that a
    // part that fails takes its nodes out of the record with it.
    std::vector<Node*> pending;
    // Whether the open part was given any data: a part that exists and only took folders or empty
    // files has nothing to commit, and its commit would refuse.
    bool added = false;
    const auto close = [&]() {
      bool written = true;
      bool held = true;  // a file holds the part the pending nodes name
      if (file && added) {
        // A part file an edit adds is closed to others as the container's main file is.
        const bool fresh = run.run.empty() && !run.regularAt(run.writtenPart(current));
        const std::string main = run.at >= 0 ? run.leafOf(run.mainFile()) : run.mainFile();
        const std::string made = run.writtenPart(current);
        written = file.commit() && (!fresh || keepOwner(log, run.at >= 0 ? run.at : AT_FDCWD,
                                                        run.at >= 0 ? run.leafOf(made) : made, file.committedFile(),
                                                        main, main, made));
        if (written) run.committed(current, run.writtenPart(current), file.committedFile());
      } else {
        held = run.regularAt(run.writtenPart(current));
      }
      if (written) {
        const std::lock_guard<std::mutex> hold(writtenMutex);
        for (Node* node : pending) {
          // Folders and empty files of a part that never got a file hold nothing to read: they
          // are named by the main file, which always exists, not by a part file that does not.
          if (!held) node->source = source_t::MAIN;
          writtenNids.insert(node->nid);
        }
      } else {
        int none = 0;
        run.failure.compare_exchange_strong(none, file.failure().error);
        run.failed = true;
        for (Node* node : pending) {
          node->source = source_t::NEW;
          node->part = 0;
        }
      }
      pending.clear();
      added = false;
    };

    uint64_t staged = 0;   // node bytes since the part was last weighed
    uint64_t written = 0;  // bytes the dumps wrote into the current part when it was weighed
    // Dumps between the weighings keep the memory bounded; the part is cut where it always was.
    uint64_t sinceDump = 0;
    uint64_t early = 0;  // bytes those dumps wrote
    while (!queue.empty()) {
      if (stop.load()) return;  // vor reports the stop once
      bool ended = false;
      Node* finished = take(queue, file, current, true, run, ended);
      if (ended) break;
      if (finished == nullptr) continue;
      pending.push_back(finished);
      added = added || finished->length > 0 || finished->type == party_t::LINK;
      staged += finished->length;
      sinceDump += finished->length;
      // Counted per node: a part is weighed only every frame size (500 MiB by default).
      percent(finished->length, total);
      if (staged + written < frameBytes) {
        if (sinceDump >= dumpEvery(file) && file) {
          early += file.dump(current);
          sinceDump = 0;
        }
        continue;
      }
      sinceDump = 0;
      {
        const LockerHold hold(locker, Locker::event_t::WRITE);
        if (!file) {
          // Nothing of this part holds data (folders, empty or unreadable files): no file is due.
          close();
          written = 0;
          early = 0;
        } else {
          written += early + file.dump(current);
          early = 0;
          if (written >= frameBytes || written == 0) {
            close();
            file.clear();
            current = nextPart(run);
            if (current == 0) {
              run.failed = true;
              return;
            }
            file = run.writtenPart(current);
            addTemp(file);
            written = 0;
          }
        }
      }
      staged = 0;
    }
    {
      const LockerHold hold(locker, Locker::event_t::WRITE);
      if (file) file.dump(current);
      close();
    }
  } catch (const std::exception& error) {
    run.failed = true;
    log->print("%s", Log::flag_t::ERROR, printable(error.what()).c_str());
  }
}

// ---- packing ----

void Vorlan::forget(const std::set<uint64_t>& nids) {
  if (nids.empty()) return;
  treeChanged();
  for (const uint64_t nid : tree.forget(nids)) writtenNids.erase(nid);
  if (tree.empty()) {
    // train keeps what it holds for an empty tree.
    nameIndex.clear();
    return;
  }
  train();
}

std::set<uint64_t> Vorlan::unfinished() const {
  std::set<uint64_t> missing;
  std::set<uint64_t> files;
  for (const auto& [parent, children] : tree.folders()) {
    for (const auto& [nid, child] : children) {
      if (writtenNids.count(nid) != 0) continue;
      missing.insert(nid);
      if (child.type == party_t::FILE) files.insert(child.fid);
    }
  }
  // A file keeps none of its pieces when one is missing.
  if (files.empty()) return missing;
  for (const auto& [parent, children] : tree.folders()) {
    for (const auto& [nid, child] : children) {
      if (child.type == party_t::FILE && files.count(child.fid) != 0) missing.insert(nid);
    }
  }
  return missing;
}

// How one packing goes, fixed before anything is written: what the progress counts toward and
// how the nodes are spread over threads and part files.
struct Vorlan::PackPlan {
  uint64_t total = 0;  // the bytes of every node
  uint8_t threads = 1;
  bool segmented = false;  // each queue into a part file of its own, not the main file
  bool threaded = false;   // the queues on worker threads
  // The workers count towards one byte more than they pack: 100 percent, which the tool shows
  // as a success, is reached only once the container is in place.
  uint64_t progressTotal = 1;
};

// A record made while the only queue is packed; destroyed before release, which ends the
// index it reads.
struct Vorlan::EarlyRecord {
  Finish finish;
  uint64_t lastNid = 0;
  std::vector<char> bytes;
  std::thread maker;
  void join() {
    if (maker.joinable()) maker.join();
  }
  ~EarlyRecord() { join(); }
};

bool Vorlan::vor() {
  if (tree.empty()) return nothingToPack();
  if (destinationDir.empty() || !vorlan_rules::containerNameAllowed(containerName)) {
    log->print("%s", Log::flag_t::ERROR, "Import not possible");
    return false;
  }
  stop.store(false);
  Packing run(framework, destinationDir, containerName, runMark());
  run.at = destinationFolder();
  const std::string address = run.mainFile();
  if (address.empty()) {
    log->print("%s", Log::flag_t::ERROR, "File address to vor could not be created");
    return false;
  }
  if (!leaveOutOwnContainer()) return false;
  // A name someone else holds is refused before anything is packed, and its record never read.
  if (!mainNameFree(run)) return false;
  // The part files of the container replaced, read before anything is written: none without an
  // old main file, unknown when its record cannot be read (another password, damage).
  struct stat oldEntry;
  const std::optional<std::set<uint32_t>> oldParts =
      ::lstat(address.c_str(), &oldEntry) == 0 && S_ISREG(oldEntry.st_mode) ? recordedParts(address)
                                                                           : std::set<uint32_t>();
  // Each part file the old record names is replaced or removed: a run that may not do that to one
  // is refused before anything is written, as an edit is.
  if (oldParts) {
    std::vector<std::string> recorded;
    for (const uint32_t n : *oldParts) recorded.push_back(run.partFile(n));
    if (!mayRewriteParts(log, recorded)) return false;
  }
  const PackPlan plan = planPacking();

  partCounter.store(0);
  restartCount();
  writtenNids.clear();
  packing = &run;
  bool keep = false;  // the files written are the container now
  const Finally release([this, &run, &keep] {
    // No thread of this packing outlives it.
    nameIndex.join();
    packing = nullptr;
    if (keep) return;
    // Whatever the run wrote goes; the old container stays as it was.
    run.discard(false);
    // Only the file the run wrote: what another user put at the staged name is theirs.
    if (run.mainMade.second != 0) {
      if (run.at >= 0) {
        safe_path::removeSame(run.at, run.leafOf(run.writtenMain()), run.mainMade.first, run.mainMade.second);
      } else {
        safe_path::removeSame(AT_FDCWD, run.writtenMain(), run.mainMade.first, run.mainMade.second);
      }
    }
  });

  EarlyRecord early;

  Ovik main(framework, log);
  partReader(main, run.writtenMain());
  main.fresh(true);
  main.threads(workerThreads());  // the frames of each dump, in parallel
  if (!placeIn(main, run)) return false;
  addTemp(main);

  if (stopProcess()) return false;
  // A folder held open is the one the files go to: none is made at its path should it be gone.
  if (run.at < 0 && !fs.isDir(destinationDir)) fs.makePath(destinationDir);

  if (plan.threaded) {
    runWorkers(plan, main);
  } else {
    runQueue(plan, main, early);
  }
  if (!finishRecord(run, plan, main, early)) return false;

  // Where the old record cannot be read, a file at a new part file's name that passes for one of
  // the old main file's is replaced, which is known only once the new part files are counted.
  if (!oldParts) {
    std::vector<std::string> taken;
    for (const auto& [n, path] : run.parts) {
      struct stat entry;
      const std::string own = run.partFile(n);
      const int looked = run.at >= 0 ? ::fstatat(run.at, run.leafOf(own).c_str(), &entry, AT_SYMLINK_NOFOLLOW)
                                     : ::lstat(own.c_str(), &entry);
      if (looked == 0 && S_ISREG(entry.st_mode) && entry.st_uid == oldEntry.st_uid) {
        taken.push_back(own);
      }
    }
    if (!mayRewriteParts(log, taken)) return false;
  }
  if (!install(run, oldParts)) return false;
  keep = true;
  const uint64_t progressTotal = plan.progressTotal;
  percent(progressTotal - std::min(doneBytes.load(), progressTotal), progressTotal);
  return !run.incomplete && !run.oldKept;
}

bool Vorlan::leaveOutOwnContainer() {
  // A source tree that holds the destination must not pack the container into itself; the walk
  // skips those files when it knows the destination, here they go when it did not.
  if (vorlan_rules::inside(destinationDir, sourceBase)) {
    std::set<uint64_t> own;
    for (const auto& [nid, node] : tree.index()) {
      if (node != nullptr && node->source == source_t::NEW && ownContainerFile(addr.addr(nid))) own.insert(nid);
    }
    forget(own);
    if (tree.empty()) return nothingToPack();
  }
  return true;
}

bool Vorlan::nothingToPack() const {
  // An empty folder, or one whose files the lists or the container's own files leave out.
  if (sourceBase.empty()) {
    log->print("%s", Log::flag_t::ERROR, "The source holds nothing to pack");
  } else {
    log->print("Source \"%s\" holds nothing to pack", Log::flag_t::ERROR,
               printable(sourceBase).c_str());
  }
  return false;
}

Vorlan::PackPlan Vorlan::planPacking() {
  PackPlan plan;
  uint64_t& total = plan.total;
  for (const auto& [nid, node] : tree.index()) total += node->length;
  uint8_t threads = workerThreads();
  const bool segmented = threads > 1 && total > frameBytes;
  if (!segmented) threads = std::min<uint8_t>(threads, 2);
  const bool threaded = threads > 1 && total > splitBytes;
  // The name index is built while the workers read and write, and the record needs it as soon as
  // they end. A thread count that was set is the index's too (one thread inserts in the same
  // order every time); without one, the index takes every processor the workers leave.
  const unsigned packers = threaded ? threads : 1;
  const uint16_t indexThreads =
      threadCount != 0 ? nameIndex.threads()
                       : static_cast<uint16_t>(std::clamp<unsigned>(
                             hardwareThreads > packers ? hardwareThreads - packers : 1, nameIndex.threads(), 65535u));
  nameIndex.start(indexThreads);
  plan.threads = threads;
  plan.segmented = segmented;
  plan.threaded = threaded;
  plan.progressTotal = total + 1;
  return plan;
}

void Vorlan::runWorkers(const PackPlan& plan, Ovik& main) {
  const uint8_t threads = plan.threads;
  const bool segmented = plan.segmented;
  const uint64_t progressTotal = plan.progressTotal;
  if (optimizeFlag) locker = threads;
  const uint64_t per = static_cast<uint64_t>(std::ceil(static_cast<double>(plan.total) / threads));
  // Queues live here until every worker has ended: a queue whose thread cannot be started is
  // still whole and is packed on this thread instead.
  std::deque<std::queue<const Node*>> queues;
  Workers workers(log);
  const auto start = [&](std::queue<const Node*>& queue) {
    const uint32_t part = partCounter.fetch_add(1) + 1;
    const auto work = [this, &main, &queue, segmented, part, progressTotal]() {
      if (segmented) {
        intract(std::move(queue), part, progressTotal);
      } else {
        intract(std::move(queue), main, part, progressTotal);
      }
    };
    workers.start(work);
  };
  shareOut(tree.index(), per, queues, start);
  workers.join();
}

void Vorlan::runQueue(const PackPlan& plan, Ovik& main, EarlyRecord& early) {
  std::queue<const Node*> queue;
  for (const auto& [nid, node] : tree.index()) queue.push(node);
  const uint32_t part = partCounter.fetch_add(1) + 1;
  // The record (and its compression, which takes seconds for a large tree) is made beside the
  // queue, as it will be when every node is finished into this part; it is used only if so.
  if (!plan.segmented) {
    early.finish = Finish{part, source_t::MAIN};
    early.lastNid = lastNid.load();
    try {
      early.maker = std::thread([this, &early]() {
        try {
          early.bytes = packedRecord(false, &early.finish);
        } catch (const std::exception&) {
          early.bytes.clear();  // made again after the workers, where a failure is reported
        }
      });
    } catch (const std::system_error&) {
      // No thread: the record is made after the queue, as always.
    }
  }
  intract(std::move(queue), main, part, plan.progressTotal);
  early.join();  // it reads the tree, which may change from here on
}

bool Vorlan::finishRecord(Packing& run, const PackPlan& plan, Ovik& main, EarlyRecord& early) {
  const bool segmented = plan.segmented;
  if (stopProcess()) return false;
  if (run.failed) {
    notWritten(run.mainFile(), Ovik::Failure{run.failure.load(), false}, false);
    return false;
  }
  // A container without a file the tree held would pass for the whole tree: the run fails and
  // the old container, or none, stays.
  if (run.incomplete) {
    log->print(
        "%s", Log::flag_t::ERROR,
        "Container was not written: what could not be read is named above; nothing was changed");
    return false;
  }
  // Whatever a shared worker left staged goes into the main file's last chunk.
  if (!(segmented && plan.threaded) && main) main.dump(partCounter.load());

  // Nodes no worker finished are not part of the container: neither their records nor their names
  // in the search index.
  const std::set<uint64_t> missing = unfinished();
  if (!missing.empty()) {
    run.incomplete = true;
    forget(missing);
  }

  std::vector<char> bytes;
  if (!early.bytes.empty() && missing.empty() && early.lastNid == lastNid.load() && finishedAs(early.finish)) {
    bytes = std::move(early.bytes);
  } else {
    bytes = packedRecord(segmented);
  }
  writtenNids.clear();
  const bool injected = !bytes.empty() && main.inject(bytes);
  const bool committed = injected && main.commit();
  // A commit whose folder could not be synced failed, but its file stands at the staged name.
  run.mainMade = main.committedFile();
  if (!committed) {
    notWritten(run.mainFile(), injected ? main.failure() : Ovik::Failure(), false);
    return false;
  }
  return true;
}

}  // namespace brivok
