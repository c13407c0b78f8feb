// Extraction: nodes of the tree written back under the destination directory. Names, sizes, link
// texts and modes all come from the container, which is outside input, so nothing is ever made
// through a path text: each entry is made relative to a descriptor of its parent directory,
// reached from the destination one component at a time without following a link, files are
// created exclusively, and links are made only once every file and folder stands.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/symlink.hpp"
#include "engine/vorlan.hpp"
#include "runtime/finally.hpp"
#include "runtime/new_file.hpp"
#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/workers.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace key = vorlan_format::key;
using party_t = Vorlan::party_t;
using source_t = Vorlan::source_t;
using safe_path::baseOf;
using safe_path::directoryOf;
using safe_path::forgetLast;
using safe_path::piecesBelow;
using safe_path::setMode;

namespace {

// The permission bits and the sticky bit: set-id bits are never taken from a container.
constexpr unsigned permissionBits = FS::storedBits;

// A file of the run being written: where its bytes go until it is whole, and how far it got. A
// target that is already there is written through a temporary beside it, which takes its name
// only once the file is whole: bytes that cannot be read or decoded never cost an existing file.
// A new target is written in place, and removed again when its bytes fail.
struct Staged {
  std::string name;        // the entry written in the target's directory: its own name or a temporary
  bool temporary = false;  // name is a temporary that replaces the target once the file is whole
  bool made = false;       // name was created and is ours to remove
  bool broken = false;     // given up: never put in place
  bool damaged = false;    // given up because its stored bytes could not be read
  bool told = false;       // its failure was reported
  bool keep = false;       // the replaced file's bits go to the new one (the runner's; the container gives none)
  unsigned kept = 0;
  bool replacing = false;  // name replaces a file of the runner's, whose owner and group follow
  uid_t owner = 0;
  gid_t group = 0;
  std::string container;   // the container file whose bytes were damaged
  uint64_t size = 0;       // the whole file's bytes
  uint64_t done = 0;       // bytes written so far
  dev_t device = 0;        // the file made, so that nothing else is ever removed in its place
  ino_t inode = 0;
};

// A temporary's name: hidden, and unique in the process, so that two runs never meet at one.
std::string temporaryName() {
  static std::atomic<uint64_t> counter{0};
  return ".vorlan." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1) + 1) + ".tmp";
}

// Removes the file the run made for target, when it made one, through the directory reached from
// the destination without following links.
void removeStaged(int root, const std::string& base, const std::string& target, const Staged& file,
                  std::vector<std::string>& pieces) {
  if (!file.made || !piecesBelow(base, target, pieces)) return;
  const int directory = directoryOf(root, pieces, pieces.size() - 1, false);
  if (directory >= 0) safe_path::removeSame(directory, file.name, file.device, file.inode);
}

// The bits a folder made with no bits of its own from the container takes: 0755 less the umask,
// read without changing it (other threads may be making files meanwhile).
unsigned plainFolderBits() { return 0755U & ~creationMask() & permissionBits; }

}  // namespace

// ---- rules without engine state ----

namespace vorlan_rules {

std::string linkTarget(const std::string& root, const std::string& text) {
  if (text.find('\0') != std::string::npos) return {};
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    if (piece == "..") {
      if (pieces.empty()) return {};
      pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
    start = end + 1;
  }
  std::string place = baseOf(root);
  for (const std::string& piece : pieces) place += "/" + piece;
  return place.empty() ? "/" : place;
}

std::string relativeLink(const std::string& from, const std::string& to) {
  const auto split = [](const std::string& path) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) pieces.emplace_back(path.data() + start, end - start);
      start = end + 1;
    }
    return pieces;
  };
  const std::vector<std::string_view> here = split(from);
  const std::vector<std::string_view> there = split(to);
  size_t same = 0;
  while (same < here.size() && same < there.size() && here[same] == there[same]) ++same;
  std::string text;
  for (size_t i = same; i < here.size(); ++i) text += text.empty() ? ".." : "/..";
  for (size_t i = same; i < there.size(); ++i) {
    if (!text.empty()) text += '/';
    text += there[i];
  }
  return text.empty() ? "." : text;
}

}  // namespace vorlan_rules

// ---- the records of a run ----

struct Vorlan::Item {
  uint64_t nid = 0;
  std::string target;
  const Node* node = nullptr;
};

struct Vorlan::Export {
  Export(const Framework* fmk, const Log* log) : part(fmk, log) {}
  Ovik part;
  std::vector<Item> items;
  bool usable = true;  // the part file took the engine's limits
};

struct Vorlan::Link {
  std::string target;
  std::string text;
  bool relative = false;
};

struct Vorlan::Run {
  std::string base;        // the destination without its trailing "/"
  posix::Descriptor root;  // the destination, opened once: a later swap of its name changes nothing
  // Written on the calling thread before any worker starts; only read while they run.
  std::unordered_map<uint64_t, std::string> targets;  // nid -> target path
  std::unordered_set<uint64_t> refused;                // nodes given no target
  std::mutex linksMutex;   // links
  std::map<uint64_t, Link> links;  // nid -> link to make once the workers are done
  bool modes = false;  // the stored permission bits are applied
  std::atomic<bool> failed{false};
  std::mutex filesMutex;  // files, names, abandoned
  // target -> the file being written there. An entry leaves only once its file is in place or
  // removed, and both happen under filesMutex: the signal path, which removes what is listed,
  // never meets a temporary or a partial file that is off the list yet still stands.
  std::unordered_map<std::string, Staged> files;
  // Every target of the run, gathered when the first temporary is named: a temporary never takes
  // a name the container gives.
  std::unordered_set<std::string_view> names;
  bool named = false;
  bool abandoned = false;  // filesMutex: ended by a signal; no file is made any more
  // Folders made only to reach what was asked for (written before the workers start) -> the bits
  // they take at the end.
  std::map<uint64_t, unsigned> reached;
  // The folders the run made (written before the workers start): only these take stored bits,
  // a folder that was there keeps its own.
  std::unordered_set<std::string> made;
  unsigned plainBits = 0755;  // what a folder made with no stored bits takes
  std::mutex toldMutex;  // toldInTheWay
  // The paths where what stood in the way of a target was reported: the targets below one are
  // each named, its reason is said once.
  std::unordered_set<std::string> toldInTheWay;
};

// ---- targets ----

bool Vorlan::start(Run& run) {
  run.base = baseOf(destinationDir);
  // The destination itself is the caller's choice and may be reached through links.
  run.root = posix::Descriptor(::open(destinationDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!run.root.valid()) {
    log->print("%s for filename %s", Log::flag_t::ERROR, posix::errorText(errno).c_str(),
               printable(destinationDir).c_str());
    return false;
  }
  // Bits stored on a Windows system, or on an unknown one, mean nothing here.
  const uint8_t family = exif.has(key::os) ? exif.get<uint8_t>(key::os) : 0;
  run.modes = family != 0 && family != 3 && family != 4;
  run.plainBits = plainFolderBits();
  inHand(&run);
  return true;
}

void Vorlan::inHand(Run* run) {
  const std::lock_guard<std::mutex> hold(runningMutex);
  running = run;
}

void Vorlan::abandonExtraction() const {
  const std::lock_guard<std::mutex> holdRun(runningMutex);
  if (running == nullptr) return;
  Run& run = *running;
  const std::lock_guard<std::mutex> holdFiles(run.filesMutex);
  run.abandoned = true;
  std::vector<std::string> pieces;
  for (auto& [target, file] : run.files) {
    // A new file that is whole stays: it is all it will ever be. A temporary never takes its name.
    const bool whole = !file.temporary && !file.broken && file.done >= file.size;
    if (!whole) {
      removeStaged(run.root.get(), run.base, target, file, pieces);
      file.made = false;
      file.broken = true;
      file.told = true;
    }
  }
  forgetLast();
}

void Vorlan::failed() const {
  if (running != nullptr) running->failed.store(true);
}

bool Vorlan::plan(uint64_t nid, Run& run) const {
  if (run.targets.count(nid) != 0) return true;
  if (run.refused.count(nid) != 0) return false;
  // Walk up to the first ancestor with a target (or the root), then name the chain downwards.
  std::vector<std::pair<uint64_t, const Node*>> chain;
  std::string place = run.base;
  const char* reason = nullptr;
  uint64_t blamed = nid;
  for (uint64_t current = nid;;) {
    if (run.refused.count(current) != 0) {
      blamed = 0;  // an ancestor was refused and reported: its subtree goes silently
      break;
    }
    const auto known = run.targets.find(current);
    if (known != run.targets.end()) {
      place = known->second;
      break;
    }
    const Node* found = tree.find(current);
    const std::optional<uint64_t> parent = tree.parentOf(current);
    if (found == nullptr || !parent) {
      reason = "its parents do not lead to the root";
      break;
    }
    if (chain.size() > tree.parents().size()) {
      reason = "its parents do not lead to the root";  // they run in a circle
      blamed = nid;
      break;
    }
    chain.emplace_back(current, found);
    blamed = current;
    if (*parent == 0) break;
    const Node* above = tree.find(*parent);
    if (above == nullptr) {
      reason = "its parents do not lead to the root";
      break;
    }
    if (above->type != party_t::FOLDER) {
      reason = "it lies under a node that is not a folder";
      break;
    }
    current = *parent;
  }
  const auto refuse = [&](size_t from) {
    // The node at from and everything below it on the chain.
    for (size_t i = 0; i <= from && i < chain.size(); ++i) run.refused.insert(chain[i].first);
    run.refused.insert(nid);
    run.failed.store(true);
    return false;
  };
  if (reason != nullptr || blamed == 0) {
    if (blamed != 0) {
      log->print("Node %llu is not extracted: %s", Log::flag_t::WARNING,
                 static_cast<unsigned long long>(blamed), reason);
    }
    return refuse(chain.empty() ? 0 : chain.size() - 1);
  }
  for (size_t i = chain.size(); i-- > 0;) {
    const auto [id, node] = chain[i];
    const std::string name = nameText(*node);
    // The format call stops at a NUL byte, so the parts are looked at before they are joined.
    if (!vorlan_rules::component(name) || node->name.find('\0') != std::string::npos ||
        node->extension.find('\0') != std::string::npos) {
      log->print("Node %llu is not extracted: its name \"%s\" is not one path component",
                 Log::flag_t::WARNING, static_cast<unsigned long long>(id),
                 printable(name).c_str());
      return refuse(i);
    }
    if (node->type == party_t::FILE && (node->length > node->size || node->offset > node->size - node->length)) {
      log->print("Node %llu is not extracted: it lies beyond the size of its file", Log::flag_t::WARNING,
                 static_cast<unsigned long long>(id));
      return refuse(i);
    }
    place += "/" + name;
    run.targets.emplace(id, place);
  }
  return true;
}

void Vorlan::makeFolder(const std::string& target, Run& run) const {
  std::vector<std::string> pieces;
  if (!piecesBelow(run.base, target, pieces)) return;
  // One walk from the levels kept open: the folders above this one were made or entered for
  // the entries before it, so a folder costs a level or two whatever its depth.
  size_t firstMade = pieces.size();
  if (directoryOf(run.root.get(), pieces, pieces.size(), true, &firstMade) < 0) {
    notMade(target, errno, true);
    run.failed.store(true);
    return;
  }
  // A folder the walk made was empty, so the levels below it are the walk's too.
  size_t end = target.size();
  for (size_t level = pieces.size(); level-- > firstMade;) {
    run.made.insert(target.substr(0, end));
    end -= pieces[level].size() + 1;
  }
}

void Vorlan::notMade(const std::string& target, int error, bool folder) const {
  std::vector<std::string> pieces;
  const safe_path::InTheWay found = running != nullptr && piecesBelow(running->base, target, pieces)
                                        ? safe_path::standingInTheWay(running->root.get(), running->base, pieces, folder)
                                        : safe_path::InTheWay{pieces.size(), std::string()};
  if (found.level >= pieces.size()) {
    log->print("%s for filename %s", Log::flag_t::ERROR, posix::errorText(error).c_str(), printable(target).c_str());
    return;
  }
  Run& run = *running;
  std::string blocked = run.base;
  for (size_t i = 0; i <= found.level; ++i) blocked += "/" + pieces[i];
  bool first = false;
  {
    const std::lock_guard<std::mutex> hold(run.toldMutex);
    first = run.toldInTheWay.insert(blocked).second;
  }
  if (first) log->print("%s", Log::flag_t::ERROR, found.said.c_str());
  if (found.level + 1 < pieces.size()) {
    log->print("\"%s\" is not extracted: its folder \"%s\" cannot be made", Log::flag_t::ERROR,
               printable(target).c_str(), printable(blocked).c_str());
  }
}

// ---- writing ----

bool Vorlan::write(const Node* node, const std::string& path, const std::vector<char>& buffer, uint64_t offset,
                   uint64_t total) const {
  (void)total;  // progress is counted by the worker, which owns the count
  if (node == nullptr || path.empty() || buffer.empty()) return false;
  // Blocks beyond the node's own bytes would land in another piece or past the file's end.
  if (offset > node->length || buffer.size() > node->length - offset) {
    log->print("Node %llu is not extracted: it lies beyond the size of its file", Log::flag_t::WARNING,
               static_cast<unsigned long long>(node->nid));
    failed();
    return false;
  }
  const bool single = node->count <= 1 && node->num == 0;
  const posix::Descriptor file(openStaged(*node, path));
  const uint64_t position = (single ? 0 : node->offset) + offset;
  if (!file.valid() || !posix::writeAt(file.get(), position, buffer.data(), buffer.size())) {
    const int error = errno;
    if (error != ECANCELED) notMade(path, error);
    spoil(*node, path, nullptr);
    return false;
  }
  // A file of one piece takes its bits and its name once its last block is in; the bits of split
  // files and folders wait for the end of the run.
  wrote(*node, path, buffer.size(), file.get());
  return true;
}

int Vorlan::giveMode(const Node& node, int fd) const {
  if (!running->modes || node.mode == 0) return 0;
  return ::fchmod(fd, static_cast<mode_t>(node.mode & permissionBits)) == 0 ? 0 : errno;
}

void Vorlan::touch(const Node& node, const std::string& target) {
  // Never emptied in place: the file at the target may share its bytes with another name (a hard
  // link), which keeps them.
  const posix::Descriptor file(openStaged(node, target));
  if (!file.valid()) {
    if (errno != ECANCELED) notMade(target, errno);
    failed();
    return;
  }
  wrote(node, target, 0, file.get());
  announce(target);
}

// ---- files staged until they are whole ----

namespace {

bool onePiece(const Vorlan::Node& node) noexcept { return node.count <= 1 && node.num == 0; }

void reportDamaged(const Log* log, const std::string& target, const std::string& container) {
  log->print("\"%s\" is damaged in the container file \"%s\" and is not extracted",
             Log::flag_t::ERROR, printable(target).c_str(), printable(container).c_str());
}

// What a file written to replace the regular file entry keeps of it.
void replaces(Staged& file, const struct stat& entry) {
  file.kept = entry.st_mode & permissionBits;
  file.replacing = true;
  file.owner = entry.st_uid;
  file.group = entry.st_gid;
}

// A file that replaces one of the runner's takes its group, as far as the run may set it.
void keepOwner(int dirFd, const Staged& file) {
  if (!file.replacing) return;
  const posix::Descriptor own = safe_path::reopenSame(dirFd, file.name, file.device, file.inode);
  if (own.valid()) takeOwner(own.get(), file.owner, file.group);
}

// The temporary of a whole file takes the target's name; false with errno, the temporary gone,
// when it cannot.
bool putInPlace(int dirFd, const Staged& file, const std::string& leaf) {
  keepOwner(dirFd, file);
  if (file.keep) setMode(dirFd, file.name, file.kept, false);
  if (::renameat(dirFd, file.name.c_str(), dirFd, leaf.c_str()) == 0) return true;
  const int error = errno;
  safe_path::removeSame(dirFd, file.name, file.device, file.inode);
  errno = error;
  return false;
}

}  // namespace

int Vorlan::openStaged(const Node& node, const std::string& target) const {
  std::vector<std::string> pieces;
  if (running == nullptr || !piecesBelow(running->base, target, pieces)) {
    errno = EINVAL;
    return -1;
  }
  Run& run = *running;
  const int directory = directoryOf(run.root.get(), pieces, pieces.size() - 1, true);
  if (directory < 0) return -1;
  const std::lock_guard<std::mutex> hold(run.filesMutex);
  if (run.abandoned) {
    errno = ECANCELED;
    return -1;
  }
  Staged& file = run.files.try_emplace(target).first->second;
  if (file.size == 0) file.size = onePiece(node) ? node.length : node.size;
  if (file.broken) {
    errno = ECANCELED;
    return -1;
  }
  if (file.made) return safe_path::reopenSame(directory, file.name, file.device, file.inode).release();

  constexpr int make = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const std::string& leaf = pieces.back();
  posix::Descriptor opened(::openat(directory, leaf.c_str(), make, 0600));
  if (opened.valid()) {
    file.name = leaf;
  } else {
    if (errno != EEXIST) return -1;
    struct stat entry;
    if (::fstatat(directory, leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    // A link, a directory, a fifo or a device at the name is never replaced.
    if (!S_ISREG(entry.st_mode)) {
      errno = EEXIST;
      return -1;
    }
    // Nor is a file someone else planted where others may write: it would hand them the new
    // file, its owner being theirs, or its bits open.
    struct stat holder;
    if (::fstat(directory, &holder) != 0) return -1;
    if (safe_path::plantedEntry(entry, holder)) {
      log->print("%s", Log::flag_t::ERROR, safe_path::standingEntry(printable(target), entry, holder).c_str());
      errno = ECANCELED;  // said here, with whose it is
      return -1;
    }
    // Another account's file is replaced by one of the run's own, made as a new one is: its
    // owner would get the data, and its bits could open them to others.
    if (entry.st_uid == ::geteuid()) {
      file.keep = !run.modes || node.mode == 0;
      replaces(file, entry);
    }
    if (!run.named) {
      for (const auto& [id, place] : run.targets) run.names.insert(place);
      run.named = true;
    }
    const std::string folder = target.substr(0, target.size() - leaf.size());
    for (int attempt = 0; attempt < 64 && !opened.valid(); ++attempt) {
      std::string name = temporaryName();
      if (run.names.count(folder + name) != 0) continue;
      opened = posix::Descriptor(::openat(directory, name.c_str(), make, 0600));
      if (opened.valid()) {
        file.name = std::move(name);
      } else if (errno != EEXIST) {
        return -1;
      }
    }
    if (!opened.valid()) {
      errno = EEXIST;
      return -1;
    }
    file.temporary = true;
  }
  struct stat made;
  if (::fstat(opened.get(), &made) != 0) {
    const int error = errno;
    ::unlinkat(directory, file.name.c_str(), 0);
    errno = error;
    return -1;
  }
  file.made = true;
  file.device = made.st_dev;
  file.inode = made.st_ino;
  // A file in pieces has its whole size from the first piece on, whichever comes first.
  if (!onePiece(node)) {
    const off_t size = static_cast<off_t>(std::min<uint64_t>(node.size, std::numeric_limits<off_t>::max()));
    if (::ftruncate(opened.get(), size) != 0) return -1;
  }
  return opened.release();
}

void Vorlan::wrote(const Node& node, const std::string& target, uint64_t bytes, int fd) const {
  if (running == nullptr) return;
  Run& run = *running;
  int modeError = 0;
  int placeError = 0;
  {
    // Held until the file has its name and is off the list (see Run::files).
    const std::lock_guard<std::mutex> hold(run.filesMutex);
    const auto found = run.files.find(target);
    if (found == run.files.end() || found->second.broken) return;
    Staged& file = found->second;
    file.done += bytes;
    // Files in pieces are put in place when the workers are done.
    if (!onePiece(node) || file.done < file.size) return;
    std::vector<std::string> pieces;
    if (changedUnderRead()) {
      // Its bytes may be of two versions of the container: it never stands under its name.
      removeStaged(run.root.get(), run.base, target, file, pieces);
      file.made = false;
      file.broken = true;
      file.told = true;
      run.failed.store(true);
      return;
    }
    // A file of one piece takes its bits on the descriptor it was written through, then its name.
    modeError = giveMode(node, fd);
    if (file.temporary && piecesBelow(run.base, target, pieces)) {
      const int directory = directoryOf(run.root.get(), pieces, pieces.size() - 1, false);
      if (directory < 0 || !putInPlace(directory, file, pieces.back())) placeError = errno;
    }
    run.files.erase(found);
  }
  if (modeError != 0) {
    log->print("%s", Log::flag_t::WARNING, posix::errorText(modeError).c_str());
    failed();
  }
  if (placeError == 0) return;
  notMade(target, placeError);
  failed();
}

void Vorlan::spoil(const Node& node, const std::string& target, const std::string* container) const {
  if (running == nullptr) return;
  Run& run = *running;
  failed();
  std::string damagedIn;  // the container to name, when this call reports the file
  {
    const std::lock_guard<std::mutex> hold(run.filesMutex);
    Staged& kept = run.files.try_emplace(target).first->second;
    if (kept.size == 0) kept.size = onePiece(node) ? node.length : node.size;
    if (container != nullptr && !kept.damaged) {
      kept.damaged = true;
      kept.container = *container;
    }
    kept.broken = true;
    // A file in pieces is reported and removed once, when the workers are done.
    if (!onePiece(node)) return;
    // Removed before it stops counting as made (see Run::files).
    std::vector<std::string> pieces;
    removeStaged(run.root.get(), run.base, target, kept, pieces);
    kept.made = false;
    if (kept.damaged && !kept.told) damagedIn = kept.container;
    kept.told = kept.told || kept.damaged;
  }
  if (!damagedIn.empty() && !changedUnderRead()) reportDamaged(log, target, damagedIn);
}

void Vorlan::settle(Run& run) {
  // What to say once the lock is let go: an error that kept a file from its name, or a file that
  // is damaged in a container file.
  struct Said {
    std::string target;
    int error = 0;
    std::string container;
  };
  std::vector<Said> said;
  {
    // Each file is put in place or removed before it leaves the list (see Run::files).
    const std::lock_guard<std::mutex> hold(run.filesMutex);
    std::vector<std::string> pieces;
    for (auto it = run.files.begin(); it != run.files.end(); it = run.files.erase(it)) {
      const auto& [target, file] = *it;
      if (!piecesBelow(run.base, target, pieces)) continue;
      if (!file.broken && file.made && file.done >= file.size && !changedUnderRead()) {
        if (!file.temporary) continue;
        const int directory = directoryOf(run.root.get(), pieces, pieces.size() - 1, false);
        if (directory >= 0 && putInPlace(directory, file, pieces.back())) continue;
        said.push_back(Said{target, errno, {}});
        run.failed.store(true);
        continue;
      }
      removeStaged(run.root.get(), run.base, target, file, pieces);
      run.failed.store(true);
      // Given up and reported where it failed, or cut short by a stop request or by a change of the
      // container, which the run says: nothing more to say.
      if (file.told || (file.broken && !file.damaged) || (!file.broken && stop.load()) || changedUnderRead()) continue;
      said.push_back(Said{target, 0, file.damaged ? file.container : ovik.path()});
    }
  }
  for (const Said& one : said) {
    if (one.error != 0) {
      notMade(one.target, one.error);
    } else {
      reportDamaged(log, one.target, one.container);
    }
  }
}

void Vorlan::reach(uint64_t nid, Run& run) const {
  const auto folderAt = [this](uint64_t id) -> const Node* {
    const Node* found = tree.find(id);
    return found == nullptr || found->type != party_t::FOLDER ? nullptr : found;
  };
  const std::optional<uint64_t> above = tree.parentOf(nid);
  if (!above || *above == 0 || folderAt(*above) == nullptr || !plan(*above, run)) return;
  std::vector<std::string> pieces;
  for (uint64_t current = *above; current != 0 && run.reached.count(current) == 0;) {
    const Node* folder = folderAt(current);
    const auto target = run.targets.find(current);
    if (folder == nullptr || target == run.targets.end() || !piecesBelow(run.base, target->second, pieces)) return;
    // A folder that is there already stays as it is, and so does everything above it.
    if (directoryOf(run.root.get(), pieces, pieces.size(), false) >= 0) return;
    run.reached[current] = run.modes && folder->mode != 0 ? folder->mode & permissionBits : run.plainBits;
    const std::optional<uint64_t> parent = tree.parentOf(current);
    if (!parent) return;
    current = *parent;
  }
}

// ---- the worker ----

namespace {

// Copies size bytes at from in file in to position at of file out: within the kernel where it
// can, else through a buffer of this thread. False with errno when a read or write fails (EIO
// when in ends first).
bool copyRange(int in, uint64_t from, int out, uint64_t at, uint64_t size) {
  while (size > 0) {
    loff_t source = static_cast<loff_t>(from);
    loff_t target = static_cast<loff_t>(at);
    const ssize_t copied = ::copy_file_range(in, &source, out, &target, size, 0);
    if (copied > 0) {
      from += static_cast<uint64_t>(copied);
      at += static_cast<uint64_t>(copied);
      size -= static_cast<uint64_t>(copied);
      continue;
    }
    if (copied == 0) {
      errno = EIO;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    // Files the kernel cannot copy between (other file systems, older kernels): read and write.
    thread_local std::vector<char> buffer;
    constexpr size_t span = size_t{1} << 20;
    if (buffer.size() < span) buffer.resize(span);
    while (size > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(size, span));
      if (!posix::readAt(in, from, buffer.data(), take)) {
        if (errno == 0) errno = EIO;
        return false;
      }
      if (!posix::writeAt(out, at, buffer.data(), take)) return false;
      from += take;
      at += take;
      size -= take;
    }
  }
  return true;
}

}  // namespace

void Vorlan::pour(Ovik& part, const std::vector<Item>& items, uint64_t total, bool locked) {
  struct Pending {
    const Item* item = nullptr;
    uint64_t written = 0;
    bool broken = false;  // reported, nothing more goes to it
    std::vector<char> record;  // a link's record
  };
  std::vector<Pending> pending;
  std::unordered_map<uint64_t, size_t> slot;  // nid -> its pending entry
  std::vector<uint64_t> ids;
  pending.reserve(items.size());
  ids.reserve(items.size());
  for (const Item& item : items) {
    if (!slot.emplace(item.nid, pending.size()).second) continue;
    pending.emplace_back();
    pending.back().item = &item;
    ids.push_back(item.nid);
  }
  // The file being written: consecutive stretches of one item go through one descriptor.
  posix::Descriptor current;
  uint64_t currentId = 0;
  // Reported by the caller: nothing more goes to the entry, what it wrote goes, and the stream
  // goes on for the others.
  const auto broke = [&](Pending& entry) {
    entry.broken = true;
    if (currentId == entry.item->nid) current.reset();
    if (entry.item->node->type == party_t::FILE) spoil(*entry.item->node, entry.item->target, nullptr);
    failed();
    return true;
  };
  const auto unwritten = [&](Pending& entry, int error) {
    // ECANCELED: another piece of the file failed, and was reported.
    if (error != ECANCELED) notMade(entry.item->target, error);
    return broke(entry);
  };
  const Ovik::reader_t reader = [&](const Ovik::Stretch& stretch) {
    if (stopProcess()) return false;
    const auto found = slot.find(stretch.id);
    if (found == slot.end()) return true;
    Pending& entry = pending[found->second];
    if (entry.broken) return true;
    const Node& node = *entry.item->node;
    if (node.type != party_t::FILE) {
      // A link record is small: kept whole until the stream ends.
      if (const int failed = stretch.copyInto(entry.record); failed != 0) return unwritten(entry, failed);
      entry.written += stretch.size;
      return true;
    }
    // Bytes beyond the node's own would land in another piece or past the file's end.
    if (stretch.at > node.length || stretch.size > node.length - stretch.at) {
      if (changedUnderRead()) return false;
      log->print("Node %llu is not extracted: it lies beyond the size of its file", Log::flag_t::WARNING,
                 static_cast<unsigned long long>(node.nid));
      return broke(entry);
    }
    if (currentId != stretch.id || !current.valid()) {
      current.reset();
      currentId = stretch.id;
      current = posix::Descriptor(openStaged(node, entry.item->target));
      if (!current.valid()) return unwritten(entry, errno);
    }
    const bool single = node.count <= 1 && node.num == 0;
    const uint64_t position = (single ? 0 : node.offset) + stretch.at;
    const bool put = stretch.data != nullptr
                         ? posix::writeAt(current.get(), position, stretch.data, static_cast<size_t>(stretch.size))
                         : copyRange(stretch.fd, stretch.position, current.get(), position, stretch.size);
    if (!put) return unwritten(entry, errno);
    entry.written += stretch.size;
    percent(stretch.size, total);
    wrote(node, entry.item->target, stretch.size, current.get());
    if (entry.written >= node.length) {
      announce(entry.item->target);
      current.reset();
    }
    return true;
  };
  {
    std::unique_lock<std::mutex> hold(writtenMutex, std::defer_lock);
    if (locked) hold.lock();
    part.stream(ids, reader);
  }
  current.reset();
  bool stopped = stopProcess();
  std::string file;  // the container file, named once something of it is reported
  for (Pending& entry : pending) {
    if (entry.broken) continue;
    const Item& item = *entry.item;
    const bool isFile = item.node->type == party_t::FILE;
    if (isFile && entry.written == item.node->length) continue;
    std::string text;
    if (!isFile && !stopped) {
      Symlink link(framework);
      link = entry.record;
      text = std::string(link);
      if (!text.empty()) {
        Run& run = *running;
        const std::lock_guard<std::mutex> hold(run.linksMutex);
        run.links[item.nid] = Link{item.target, std::move(text), static_cast<bool>(link)};
        continue;
      }
    }
    // What was cut short by a stop request, or read while a change replaced the container's files,
    // goes without a word; whatever else did not come whole was either never stored or could not
    // be read from the container.
    if (!stopped) stopped = changedUnderRead();
    if (stopped) {
      if (isFile) spoil(*item.node, item.target, nullptr);
      continue;
    }
    // A read the run could not make for want of memory or descriptors says nothing of the container.
    if (const int shortage = part.shortage(item.nid); shortage != 0) {
      log->print("\"%s\" is not extracted: %s", Log::flag_t::ERROR, printable(item.target).c_str(),
                 posix::errorText(shortage).c_str());
      if (isFile) spoil(*item.node, item.target, nullptr);
      failed();
      continue;
    }
    if (!part.has(item.nid)) {
      log->print("\"%s\" does not exist in the container", Log::flag_t::WARNING,
                 printable(item.target).c_str());
      if (isFile) spoil(*item.node, item.target, nullptr);
      failed();
      continue;
    }
    if (file.empty()) file = part.path();
    if (isFile) {
      spoil(*item.node, item.target, &file);
    } else {
      reportDamaged(log, item.target, file);
      failed();
    }
  }
}

void Vorlan::extract(std::queue<const Node*>&& queue, uint64_t total) {
  // Called alone (not by unvor), the worker makes its own run on the calling thread.
  Run lone;
  const bool alone = running == nullptr;
  if (alone && !start(lone)) return;
  const Finally clear([this, alone] {
    // A lone worker ended early leaves no temporary behind.
    if (alone && running != nullptr) settle(*running);
    forgetLast();
    if (alone) inHand(nullptr);
  });
  Run& run = *running;
  try {
    std::unordered_map<std::string, std::unique_ptr<Export>> exports;
    std::vector<Item> stored;  // nodes the main file holds, read once the queue is walked
    while (!queue.empty()) {
      if (stopProcess()) return;
      const Node* node = queue.front();
      queue.pop();
      if (node == nullptr || (node->type != party_t::FILE && node->type != party_t::LINK)) continue;
      if (!vorlan_rules::passes(blackSet, whiteSet, nameText(*node), node->extension)) continue;
      if (alone) plan(node->nid, run);
      const auto found = run.targets.find(node->nid);
      if (found == run.targets.end()) continue;  // refused and reported when the run was planned
      const std::string& target = found->second;
      const bool file = node->type == party_t::FILE;

      if (node->source == source_t::MAIN) {
        if (file && node->length == 0) {
          touch(*node, target);
        } else if (!ovik.has(node->nid)) {
          if (changedUnderRead()) return;
          log->print("\"%s\" does not exist in the container", Log::flag_t::WARNING,
                     printable(target).c_str());
          if (file) spoil(*node, target, nullptr);
          failed();
        } else {
          stored.push_back(Item{node->nid, target, node});
        }
      } else if (node->source == source_t::PART) {
        const std::string& where = node->dislocation;
        const bool present = !where.empty() && fs.isFile(where);
        if (node->length == 0 && file) {
          touch(*node, target);
          if (!present) {
            if (changedUnderRead()) return;
            log->print("\"%s\" does not exist in the container", Log::flag_t::WARNING,
                       printable(target).c_str());
            failed();
          }
        } else if (!present) {
          if (changedUnderRead()) return;
          log->print("\"%s\" container does not exist", Log::flag_t::ERROR,
                     printable(where).c_str());
          failed();
        } else {
          std::unique_ptr<Export>& slot = exports[where];
          if (!slot) {
            slot = std::make_unique<Export>(framework, log);
            slot->usable = partReader(slot->part, where);
          }
          slot->items.push_back(Item{node->nid, target, node});
        }
      } else if (node->source == source_t::NEW) {
        const std::string& where = node->dislocation;
        if (where.empty() || !fs.isDir(where)) {
          log->print("\"%s\" directory does not exist", Log::flag_t::WARNING,
                     printable(where).c_str());
          failed();
          continue;
        }
        const std::string source = where + target.substr(run.base.size());
        if (file) {
          std::vector<char> buffer;
          if (node->length == 0) {
            touch(*node, target);
            continue;
          }
          if (!read(node, source, buffer) || buffer.empty()) {
            spoil(*node, target, nullptr);  // read reported it
            continue;
          }
          if (stopProcess()) return;
          if (write(node, target, buffer, 0, total)) announce(target);
          percent(buffer.size(), total);
        } else {
          // Made as packing would store it: a link into the tree comes back relative.
          Symlink link(framework);
          link = linkRecord(node, source);
          std::string text(link);
          if (text.empty()) continue;
          const std::lock_guard<std::mutex> hold(run.linksMutex);
          run.links[node->nid] = Link{target, std::move(text), static_cast<bool>(link)};
        }
      }
    }

    if (stopProcess()) return;
    pour(ovik, stored, total, false);
    // Part files, each opened once, after everything the main file holds.
    for (auto& [where, exported] : exports) {
      if (stopProcess()) return;
      if (!exported->usable) {
        failed();
      } else {
        pour(exported->part, exported->items, total, optimizeFlag);
      }
      exported.reset();  // the part file closes before the next one opens
    }
  } catch (const std::bad_alloc&) {
    shortOfMemory();
    failed();
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    failed();
  }
  if (alone) {
    settle(run);
    makeLinks(run);
  }
}

// ---- links and modes ----

void Vorlan::makeLinks(Run& run) {
  std::vector<std::string> pieces;
  for (const auto& [nid, link] : run.links) {
    if (stopProcess()) return;
    std::string text = link.text;
    if (link.relative) {
      const std::string place = vorlan_rules::linkTarget(run.base, link.text);
      if (place.empty()) {
        log->print(
            "It is impossible to create a symlink because [%s] address leaves the destination",
            Log::flag_t::WARNING, printable(link.text).c_str());
        run.failed.store(true);
        continue;
      }
      // Written from the link's own folder, so that the tree keeps its links wherever it is moved.
      text = vorlan_rules::relativeLink(link.target.substr(0, link.target.rfind('/')), place);
    } else if (fs.type(text, true) == FS::type_t::NONE) {
      log->print("It is impossible to create a symlink because [%s] address does not exist",
                 Log::flag_t::WARNING, printable(text).c_str());
      run.failed.store(true);
      continue;
    }
    if (!piecesBelow(run.base, link.target, pieces)) continue;
    const int directory = directoryOf(run.root.get(), pieces, pieces.size() - 1, true);
    if (directory >= 0 && ::symlinkat(text.c_str(), directory, pieces.back().c_str()) == 0) continue;
    const int error = errno;
    if (error == EEXIST && directory >= 0) {
      // The same link from an earlier extraction is the link asked for.
      char existing[PATH_MAX];
      const ssize_t length = ::readlinkat(directory, pieces.back().c_str(), existing, sizeof existing);
      if (length >= 0 && text.compare(0, std::string::npos, existing, static_cast<size_t>(length)) == 0) continue;
      log->print("It is impossible to create a symlink because \"%s\" already exists",
                 Log::flag_t::WARNING, printable(link.target).c_str());
    } else {
      log->print("%s for filename %s", Log::flag_t::ERROR, posix::errorText(error).c_str(),
                 printable(link.target).c_str());
    }
    run.failed.store(true);
  }
}

bool Vorlan::applyModes(const std::vector<const Node*>& nodes, Run& run) {
  struct Bits {
    size_t depth;
    const Node* node;
    unsigned mode;
  };
  std::vector<Bits> order;
  const auto add = [&](const Node* node, unsigned mode) {
    const auto found = run.targets.find(node->nid);
    if (found == run.targets.end()) return;
    order.push_back(Bits{static_cast<size_t>(std::count(found->second.begin(), found->second.end(), '/')), node, mode});
  };
  for (const Node* node : nodes) {
    if (!run.modes || node == nullptr || node->mode == 0) continue;
    // Links have no bits of their own; chmod on one would change whatever it points at. Files of
    // one piece took theirs when they were written.
    if (node->type != party_t::FOLDER && !(node->type == party_t::FILE && node->num == 0 && node->count > 1)) {
      continue;
    }
    // A folder that was there before the run keeps its bits: extracting into a private folder
    // must not open it to others.
    if (node->type == party_t::FOLDER) {
      const auto target = run.targets.find(node->nid);
      if (target == run.targets.end() || run.made.count(target->second) == 0) continue;
    }
    add(node, node->mode & permissionBits);
  }
  for (const auto& [nid, mode] : run.reached) {
    if (const Node* found = tree.find(nid)) add(found, mode);
  }
  std::stable_sort(order.begin(), order.end(), [](const Bits& a, const Bits& b) { return a.depth > b.depth; });
  std::vector<std::string> pieces;
  for (const Bits& bits : order) {
    if (stopProcess()) return false;
    const std::string& target = run.targets.find(bits.node->nid)->second;
    if (!piecesBelow(run.base, target, pieces)) continue;
    const int directory = directoryOf(run.root.get(), pieces, pieces.size() - 1, false);
    const bool folder = bits.node->type == party_t::FOLDER;
    if (directory >= 0 && setMode(directory, pieces.back(), bits.mode, folder)) continue;
    // A target left out (filtered, refused, missing) has no bits to take.
    if (errno == ENOENT || errno == ENOTDIR) continue;
    log->print("%s for filename %s", Log::flag_t::WARNING, posix::errorText(errno).c_str(),
               printable(target).c_str());
    run.failed.store(true);
  }
  return true;
}

// ---- running the workers ----

bool Vorlan::dispatch(const std::vector<const Node*>& work, uint64_t total, unsigned workers) {
  if (workers <= 1 || total <= threadBytes) {
    std::queue<const Node*> queue;
    for (const Node* node : work) queue.push(node);
    extract(std::move(queue), total);
    return true;
  }
  // Queues of about equal bytes, each holding the nodes of as few stored files as it can: a part
  // file's frames hold its items in no particular order, so a worker that took some nodes of a
  // part file would read and decode most of its frames again beside the worker that took the
  // rest. The nodes of each stored file (the main file and the nodes still on disk counting as
  // one) are cut, in their order, into runs of at most about a worker's share; the runs go,
  // largest first, to the queue with the fewest bytes; each queue keeps the order of the work.
  const uint64_t share = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(static_cast<double>(total) / workers)));
  struct Share {
    std::vector<size_t> at;  // positions in work
    uint64_t bytes = 0;
  };
  std::vector<Share> runs;
  std::unordered_map<std::string_view, size_t> open;  // stored file -> its run being filled
  for (size_t at = 0; at < work.size(); ++at) {
    const Node* node = work[at];
    const std::string_view file = node->source == source_t::PART ? std::string_view(node->dislocation) : std::string_view();
    const auto [slot, added] = open.try_emplace(file, runs.size());
    if (added || runs[slot->second].bytes >= share) {
      slot->second = runs.size();
      runs.emplace_back();
    }
    runs[slot->second].at.push_back(at);
    runs[slot->second].bytes += node->length;
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Share& a, const Share& b) { return a.bytes > b.bytes; });
  std::vector<Share> shares(std::min<size_t>(workers, runs.size()));
  for (Share& run : runs) {
    Share& least = *std::min_element(shares.begin(), shares.end(),
                                     [](const Share& a, const Share& b) { return a.bytes < b.bytes; });
    least.at.insert(least.at.end(), run.at.begin(), run.at.end());
    least.bytes += run.bytes;
  }
  std::vector<std::queue<const Node*>> queues(shares.size());
  for (size_t k = 0; k < shares.size(); ++k) {
    std::sort(shares[k].at.begin(), shares[k].at.end());
    for (const size_t at : shares[k].at) queues[k].push(work[at]);
  }
  // The main file is opened here, once: the workers then only read it.
  const auto main = std::find_if(work.begin(), work.end(), [](const Node* node) { return node->source == source_t::MAIN; });
  if (main != work.end() && ovik.state() == Ovik::state_t::CLOSED) ovik.has((*main)->nid);
  bool stopped = false;
  Workers threads;
  for (std::queue<const Node*>& queue : queues) {
    if (queue.empty()) continue;
    if (stopProcess()) {
      stopped = true;
      break;
    }
    threads.start([this, &queue, total] { extract(std::move(queue), total); });
  }
  threads.join();
  return !stopped;
}

bool Vorlan::finish(Run& run, const std::vector<const Node*>& work, const std::vector<const Node*>& modes,
                    uint64_t total, unsigned workers) {
  const bool dispatched = dispatch(work, total, workers);
  settle(run);
  // Asked once more whatever the run made: its links were read from the container too.
  if (!dispatched || changedUnderRead() || stopProcess()) return false;
  makeLinks(run);
  if (stopProcess() || !applyModes(modes, run)) return false;
  percent(total, total);
  return !run.failed.load();
}

void Vorlan::collect(uint64_t nid, const Node& node, Run& run, std::vector<const Node*>& work,
                     std::vector<const Node*>& modes) {
  if (!plan(nid, run)) return;
  if (node.type == party_t::FOLDER) {
    makeFolder(run.targets.find(nid)->second, run);
  } else if (node.type == party_t::FILE || node.type == party_t::LINK) {
    work.push_back(&node);
  } else {
    return;
  }
  modes.push_back(&node);
}

// ---- the two forms ----

bool Vorlan::unvor(uint64_t nid) {
  if (tree.empty() || destinationDir.empty()) {
    log->print("Export not possible", Log::flag_t::ERROR);
    return false;
  }
  restartCount();
  stop.store(false);
  Run run;
  if (!start(run)) return false;
  const Finally clear([this] {
    forgetLast();
    inHand(nullptr);
  });
  std::vector<const Node*> work;
  std::vector<const Node*> modes;
  uint64_t total = 0;
  unsigned workers = 1;
  const unsigned low = workerThreads();

  if (nid == 0) {
    for (const auto& [id, node] : tree.index()) {
      if (stopProcess()) return false;
      if (node == nullptr) continue;
      total += node->length;
      collect(id, *node, run, work, modes);
    }
    // The whole container goes to threads only when it was packed over threads too.
    if (low > 1 && segmentation()) workers = low;
    return finish(run, work, modes, total, workers);
  }

  const auto [parent, node] = this->node(nid);
  if (node == nullptr) return true;
  reach(nid, run);
  switch (node->type) {
    case party_t::FOLDER: {
      collect(nid, *node, run, work, modes);
      std::multimap<uint64_t, const Node*> subtree;
      schema(subtree, nid);
      for (const auto& [above, child] : subtree) {
        if (stopProcess()) return false;
        if (child == nullptr) continue;
        total += child->length;
        collect(child->nid, *child, run, work, modes);
      }
      if (low > 1) workers = low > 2 && segmentation() ? low : 2;
      return finish(run, work, modes, total, workers);
    }
    case party_t::FILE: {
      if (stopProcess()) return false;
      const std::set<uint64_t> pieces = chunks(nid);
      if (pieces.empty()) {
        percent(0, 0);
        return true;
      }
      for (const uint64_t piece : pieces) {
        const Node* found = tree.find(piece);
        if (found == nullptr) continue;
        total += found->length;
        if (plan(piece, run)) work.push_back(found);
      }
      if (run.targets.count(nid) != 0) modes.push_back(node);
      return finish(run, work, modes, total, 1);
    }
    case party_t::LINK:
      if (stopProcess()) return false;
      collect(nid, *node, run, work, modes);
      return finish(run, work, modes, 0, 1);
    default:
      percent(0, 0);
      return true;
  }
}

bool Vorlan::unvor(const std::vector<uint64_t>& nids) {
  if (tree.empty() || destinationDir.empty() || nids.empty()) {
    log->print("Export not possible", Log::flag_t::ERROR);
    return false;
  }
  restartCount();
  stop.store(false);
  Run run;
  if (!start(run)) return false;
  const Finally clear([this] {
    forgetLast();
    inHand(nullptr);
  });

  // Depth first in the caller's order, children in ascending nid order; each node once, also
  // when a crafted tree leads back to one.
  std::map<uint64_t, const Node*> set;
  std::vector<const Node*> modes;
  std::set<uint64_t> seen;
  std::vector<uint64_t> pending(nids.rbegin(), nids.rend());
  // The folders above the listed nodes are looked at before anything is made.
  for (const uint64_t id : nids) reach(id, run);
  uint64_t total = 0;
  std::vector<const Node*> ignored;
  while (!pending.empty()) {
    // A stop while the work is gathered ends the run before anything is written.
    if (stopProcess()) return true;
    const uint64_t id = pending.back();
    pending.pop_back();
    if (!seen.insert(id).second) continue;
    const auto [parent, node] = this->node(id);
    if (node == nullptr) continue;
    if (node->type == party_t::FOLDER) {
      collect(id, *node, run, ignored, modes);
      if (run.refused.count(id) != 0) continue;
      const Tree::Children* children = tree.children(id);
      if (children == nullptr) continue;
      for (auto child = children->rbegin(); child != children->rend(); ++child) {
        pending.push_back(child->first);
      }
    } else if (node->type == party_t::FILE) {
      for (const uint64_t piece : chunks(id)) {
        const Node* found = tree.find(piece);
        if (found == nullptr || !plan(piece, run)) continue;
        if (set.emplace(piece, found).second) total += found->length;
      }
    } else if (node->type == party_t::LINK) {
      if (plan(id, run) && set.emplace(id, node).second) total += node->length;
    }
  }
  std::vector<const Node*> work;
  work.reserve(set.size());
  for (const auto& [id, node] : set) {
    work.push_back(node);
    if (node->type == party_t::FILE) modes.push_back(node);
  }
  return finish(run, work, modes, total, threadCount);
}

}  // namespace brivok
