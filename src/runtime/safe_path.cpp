#include "runtime/safe_path.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <utility>

namespace brivok::safe_path {

namespace {

// The directories this thread walked through last: every piece, and a descriptor for the levels
// kept open. Callers walk in an order where the entries of one folder follow one another
// (extraction goes in nid order), so a walk mostly moves a level or two: it goes back to the
// deepest kept level the last walk shares with it and enters only the levels below that, each
// from its parent's descriptor. A worker thread's copy ends with the thread; a calling thread
// forgets its copy after each run.
//
// Descriptors stay bounded whatever the depth: the deepest `window` levels are kept, and above
// them one level in `stride` (a checkpoint); when the checkpoints outgrow `maxCheckpoints` the
// stride doubles and every other one is let go. A walk back up past the window enters again at
// most a stride of levels from a checkpoint, and those levels form the new window, so a tree is
// walked with work that grows with its entries, not with a power of its depth.
//
// A kept level is the directory itself, not its name: should it be renamed while the run goes
// on, the walks that share it keep going into it. A level let go is entered again by name, with
// the same refusal of links as the first time.
struct LastDirectory {
  std::vector<std::string> pieces;
  std::vector<posix::Descriptor> levels;  // levels[i]: the directory of pieces[0..i], or let go
  size_t stride = 0;
};
thread_local LastDirectory lastDirectory;
constexpr size_t window = 32;
constexpr size_t maxCheckpoints = 32;

bool checkpoint(const LastDirectory& last, size_t level) noexcept { return (level + 1) % last.stride == 0; }

// Lets go of the levels the last push left outside the window, and of checkpoints the stride
// outgrew.
void letGo(LastDirectory& last) {
  const size_t depth = last.levels.size();
  if (depth <= window) return;
  if ((depth - window) / last.stride > maxCheckpoints) {
    last.stride *= 2;
    for (size_t level = 0; level < depth - window; ++level) {
      if (!checkpoint(last, level)) last.levels[level].reset();
    }
  }
  const size_t leaving = depth - window - 1;
  if (!checkpoint(last, leaving)) last.levels[leaving].reset();
}

// A regular file that is still the one made, looked at through what was opened or by name.
bool stillMade(const struct stat& entry, dev_t device, ino_t inode) {
  return S_ISREG(entry.st_mode) && entry.st_dev == device && entry.st_ino == inode;
}

}  // namespace

bool component(const std::string& name) noexcept {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string baseOf(const std::string& root) {
  std::string base = root;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool piecesBelow(const std::string& base, const std::string& target, std::vector<std::string>& pieces) {
  pieces.clear();
  if (target.size() <= base.size() + 1 || target.compare(0, base.size(), base) != 0 ||
      target[base.size()] != '/') {
    return false;
  }
  size_t start = base.size() + 1;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    pieces.emplace_back(target, start, end - start);
    if (!component(pieces.back())) return false;
    start = end + 1;
  }
  return !pieces.empty();
}

posix::Descriptor enter(int dirFd, const std::string& piece, bool create, bool* made) {
  constexpr int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (made != nullptr) *made = false;
  int next = ::openat(dirFd, piece.c_str(), flags);
  if (next < 0 && errno == ENOENT && create) {
    if (::mkdirat(dirFd, piece.c_str(), 0700) == 0) {
      if (made != nullptr) *made = true;
    } else if (errno != EEXIST) {
      return posix::Descriptor();
    }
    next = ::openat(dirFd, piece.c_str(), flags);
  }
  posix::Descriptor opened(next);
  // With O_PATH a link at the name could be opened as the link itself: only a directory goes on.
  struct stat entry;
  if (!opened.valid() || ::fstat(opened.get(), &entry) != 0) return posix::Descriptor();
  if (!S_ISDIR(entry.st_mode)) {
    errno = ENOTDIR;
    return posix::Descriptor();
  }
  return opened;
}

void forgetLast() noexcept {
  lastDirectory.pieces.clear();
  lastDirectory.levels.clear();
  lastDirectory.stride = 0;
}

int directoryOf(int rootFd, const std::vector<std::string>& pieces, size_t count, bool create, size_t* firstMade) {
  LastDirectory& last = lastDirectory;
  if (firstMade != nullptr) *firstMade = count;
  if (last.stride == 0) last.stride = window;
  size_t same = 0;
  while (same < count && same < last.levels.size() && last.pieces[same] == pieces[same]) ++same;
  // A level above the last walk's directory: the levels below it stay, for a walk back down.
  if (same == count && (count == 0 || last.levels[count - 1].valid())) {
    return count == 0 ? rootFd : last.levels[count - 1].get();
  }
  while (same > 0 && !last.levels[same - 1].valid()) --same;
  last.pieces.resize(same);
  last.levels.resize(same);
  int at = same == 0 ? rootFd : last.levels[same - 1].get();
  for (size_t i = same; i < count; ++i) {
    bool made = false;
    posix::Descriptor next = enter(at, pieces[i], create, &made);
    if (!next.valid()) return -1;
    if (made && firstMade != nullptr && *firstMade == count) *firstMade = i;
    last.pieces.push_back(pieces[i]);
    last.levels.push_back(std::move(next));
    at = last.levels.back().get();
    letGo(last);
  }
  return at;
}

posix::Descriptor openWritable(int dirFd, const std::string& name, bool& created) {
  constexpr int make = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  created = true;
  posix::Descriptor file(::openat(dirFd, name.c_str(), make, 0600));
  if (file.valid() || errno != EEXIST) return file;
  created = false;
  struct stat entry;
  if (::fstatat(dirFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return posix::Descriptor();
  if (!S_ISREG(entry.st_mode)) {
    errno = EEXIST;
    return posix::Descriptor();
  }
  // O_NONBLOCK: should a fifo take the name after the look above, the open must not wait on it.
  file = posix::Descriptor(::openat(dirFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid() && errno == EACCES) {
    // A read-only file from an earlier run: the entry goes and a new file takes its name.
    if (::unlinkat(dirFd, name.c_str(), 0) != 0) return posix::Descriptor();
    created = true;
    return posix::Descriptor(::openat(dirFd, name.c_str(), make, 0600));
  }
  if (!file.valid()) return file;
  if (::fstat(file.get(), &entry) != 0) return posix::Descriptor();
  if (!S_ISREG(entry.st_mode)) {
    errno = EEXIST;
    return posix::Descriptor();
  }
  const int status = ::fcntl(file.get(), F_GETFL);
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return posix::Descriptor();
  return file;
}

posix::Descriptor openBelowStepwise(int rootFd, const std::vector<std::string>& pieces, int flags) {
  if (pieces.empty()) {
    errno = ENOENT;
    return posix::Descriptor();
  }
  posix::Descriptor level;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    posix::Descriptor next = enter(i == 0 ? rootFd : level.get(), pieces[i], false);
    if (!next.valid()) return next;
    level = std::move(next);
  }
  const int at = pieces.size() == 1 ? rootFd : level.get();
  return posix::Descriptor(::openat(at, pieces.back().c_str(), flags | O_NOFOLLOW));
}

posix::Descriptor openBelow(int rootFd, const std::vector<std::string>& pieces, int flags) {
#ifdef SYS_openat2
  // Kernels before 5.6, and sandboxes that filter the call, answer ENOSYS (or EPERM): from then on
  // every open goes a level at a time.
  static std::atomic<bool> unsupported{false};
  if (!pieces.empty() && !unsupported.load(std::memory_order_relaxed)) {
    std::string relative;
    for (const std::string& piece : pieces) {
      if (!relative.empty()) relative += '/';
      relative += piece;
    }
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const long opened = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
    if (opened >= 0) return posix::Descriptor(static_cast<int>(opened));
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return posix::Descriptor();
    unsupported.store(true, std::memory_order_relaxed);
  }
#endif
  return openBelowStepwise(rootFd, pieces, flags);
}

posix::Descriptor reopenSame(int dirFd, const std::string& name, dev_t device, ino_t inode) {
  posix::Descriptor opened(::openat(dirFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat entry;
  if (!opened.valid() || ::fstat(opened.get(), &entry) != 0) return posix::Descriptor();
  if (!stillMade(entry, device, inode)) {
    errno = ESTALE;
    return posix::Descriptor();
  }
  const int status = ::fcntl(opened.get(), F_GETFL);
  if (status < 0 || ::fcntl(opened.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return posix::Descriptor();
  return opened;
}

int renameFree(int dirFd, const std::string& from, const std::string& to) noexcept {
  if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) return -1;
  ::unlinkat(dirFd, from.c_str(), 0);
  return 0;
}

int exchange(int dirFd, const std::string& one, const std::string& other) noexcept {
  return ::renameat2(dirFd, one.c_str(), dirFd, other.c_str(), RENAME_EXCHANGE);
}

bool entryIs(int dirFd, const std::string& name, dev_t device, ino_t inode, struct stat* status) noexcept {
  struct stat entry;
  struct stat& seen = status != nullptr ? *status : entry;
  return ::fstatat(dirFd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 && seen.st_dev == device &&
         seen.st_ino == inode;
}

bool entryIs(int dirFd, const std::string& name, const struct stat& entry) noexcept {
  return entryIs(dirFd, name, entry.st_dev, entry.st_ino);
}

bool namesSame(int dirFd, const std::string& name, dev_t device, ino_t inode) {
  struct stat entry;
  return ::fstatat(dirFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && stillMade(entry, device, inode);
}

bool removeSame(int dirFd, const std::string& name, dev_t device, ino_t inode, bool directory) {
  if (!directory) return namesSame(dirFd, name, device, inode) && ::unlinkat(dirFd, name.c_str(), 0) == 0;
  struct stat entry;
  if (::fstatat(dirFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // Another directory renamed to the name after the look goes only if it is empty, as the system
  // removes no directory that holds anything: nobody's contents can be taken that way.
  return S_ISDIR(entry.st_mode) && entry.st_dev == device && entry.st_ino == inode &&
         ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool setMode(int dirFd, const std::string& name, unsigned mode, bool directory) {
  const auto wanted = [directory](mode_t kind) { return directory ? S_ISDIR(kind) : S_ISREG(kind); };
  struct stat entry;
  if (::fstatat(dirFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!wanted(entry.st_mode)) {
    errno = ENOENT;
    return false;
  }
  // The entry opened without following a link: the bits go to what was opened, whatever the name
  // meanwhile stands for.
  const posix::Descriptor own(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (own.valid()) {
    if (::fstat(own.get(), &entry) != 0) return false;
    if (!wanted(entry.st_mode)) {
      errno = ENOENT;
      return false;
    }
    return ::fchmod(own.get(), static_cast<mode_t>(mode)) == 0;
  }
  // An entry that may not be read: the C library sets the bits by name and refuses (EOPNOTSUPP)
  // should a link stand there by now.
  return ::fchmodat(dirFd, name.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace brivok::safe_path
