#include "app/staging.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "container/ovik_format.hpp"
#include "engine/vorlan.hpp"
#include "runtime/lock.hpp"
#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/staged_name.hpp"

namespace brivok {

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The files this process holds open, by device and inode: what the kernel names them by may be
// another path than the one the run was given.
std::set<std::pair<dev_t, ino_t>> openFiles() {
  namespace fs = std::filesystem;
  std::set<std::pair<dev_t, ino_t>> files;
  std::error_code error;
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    struct stat file;
    if (::stat(it->path().c_str(), &file) == 0) files.emplace(file.st_dev, file.st_ino);
  }
  return files;
}

// May the user uid write the main file of mode and group gid, as the system grants its bits to
// that user's groups? A user the system cannot name, or one of more groups than are looked at, may
// not.
bool writesAsMember(uid_t uid, mode_t mode, gid_t gid) {
  if ((mode & S_IWOTH) != 0) return true;
  if ((mode & S_IWGRP) == 0) return false;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> text(16384);
  if (::getpwuid_r(uid, &entry, text.data(), text.size(), &found) != 0 || found == nullptr) return false;
  if (entry.pw_gid == gid) return true;
  constexpr int most = 1024;
  std::vector<gid_t> groups(most);
  int count = most;
  if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0 || count < 0 || count > most) {
    return false;
  }
  return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

}  // namespace

// In a folder others may write, a file under a run's name that belongs to a third user is theirs,
// whatever it looks like: only the runner's and the container owner's are acted on. A note of
// another user who may write the container (a member of its group, where the main file is
// group-writable) still tells that its runs were changing it: it marks the container unfinished,
// but what it names is never renamed or removed on its word, since it may name anything; a run of
// that user finishes it.
struct Staging::Owners {
  uid_t runner;
  uid_t container;
  bool hasMain = false;  // whether the main file is there: mode and group are its
  mode_t mode = 0;
  gid_t group = 0;
  bool admit(uid_t owner) const { return owner == runner || owner == container; }
  bool writer(uid_t owner) const { return admit(owner) || (hasMain && writesAsMember(owner, mode, group)); }
  placing_journal::Admit admitter() const {
    return [self = *this](uid_t owner) { return self.admit(owner); };
  }
  placing_journal::Admit writers() const {
    return [self = *this](uid_t owner) { return self.writer(owner); };
  }
};

Staging::Owners Staging::ownersOf(int folder, const std::string& name, const std::string& extension) {
  Owners owners{::geteuid(), ::geteuid()};
  struct stat status;
  // The container's owner may have run the tool on it before, as the runner may. A container not
  // there yet (a first pack) has no owner: the folder's stands in, who may remove or rename every
  // entry of the folder anyway, so sweeping their leftovers takes nothing from anyone else.
  if (::fstatat(folder, (name + "." + extension).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(status.st_mode)) {
    owners.container = status.st_uid;
    owners.hasMain = true;
    owners.mode = status.st_mode;
    owners.group = status.st_gid;
  } else if (::fstat(folder, &status) == 0) {
    owners.container = status.st_uid;
  }
  return owners;
}

void Staging::watch(const std::string& dir, const std::string& container, int folder, const std::string& ext) {
  // Read-only: the names in it are listed.
  std::shared_ptr<posix::Descriptor> opened;
  if (folder >= 0) {
    opened = std::make_shared<posix::Descriptor>(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened->valid()) opened.reset();
  }
  const std::lock_guard<std::mutex> hold(guard);
  directory = dir;
  held = std::move(opened);
  name = container;
  extension = ext;
}

void Staging::lock(const std::shared_ptr<FileLock>& held) {
  const std::lock_guard<std::mutex> hold(guard);
  containerLock = held;
}

bool Staging::staged(const std::string& leaf, const std::string& name, const std::string& extension) {
  // The lock file and the container's own files are no staged names: removing the lock file while
  // a run holds it would let a second run take a lock of its own.
  return vorlan_rules::stagedFile(leaf, name, extension);
}

bool Staging::ours(const std::string& leaf, const std::string& name, const std::string& pid, bool open,
                   const std::string& extension) {
  if (!staged(leaf, name, extension)) return false;
  if (open) return true;
  // The temporary of a file under its own name has no mark: whose it is shows only in who holds
  // it open.
  std::string staged = leaf;
  std::string target;
  if (staged_name::temporaryOf(leaf, target)) staged = std::move(target);
  std::string mark;
  // The clock part of this process's marks has as many digits as the clock has now: a run whose
  // pid merely ends in ours (123 and 23) has a mark one digit longer.
  const size_t clockDigits = std::to_string(staged_name::clockNow()).size();
  return staged_name::markedOf(staged, target, mark) && mark.size() == clockDigits + pid.size() &&
         endsWith(mark, pid);
}

unsigned Staging::erase() const {
  std::string dir;
  std::string container;
  std::string ext;
  std::shared_ptr<FileLock> lockHeld;
  std::shared_ptr<posix::Descriptor> given;
  {
    const std::lock_guard<std::mutex> hold(guard);
    dir = directory;
    container = name;
    ext = extension;
    lockHeld = containerLock;
    given = held;
  }
  // Left last: until then no other run may take up the container.
  struct Leave {
    std::shared_ptr<FileLock> lock;
    ~Leave() {
      if (lock) lock->release();
    }
  } leave{lockHeld};
  if (dir.empty() || container.empty()) return 0;
  const std::string pid = std::to_string(::getpid());
  const std::set<std::pair<dev_t, ino_t>> inUse = openFiles();
  const posix::Descriptor folder(given ? ::fcntl(given->get(), F_DUPFD_CLOEXEC, 0)
                                       : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return 0;
  const Owners owners = ownersOf(folder.get(), container, ext);
  // A placing that could not be undone left the old files under staged names: they stay for the
  // next run, which puts them back.
  if (placingCutShort(folder.get(), container, ext, owners)) return 0;
  unsigned removed = 0;
  for (const std::string& leaf : posix::namesIn(folder.get())) {
    // A file ours only because this process holds it open must be that file when opened again.
    if (ours(leaf, container, pid, false, ext)) {
      removed += removeWritten(folder.get(), leaf, owners, nullptr) ? 1 : 0;
    } else if (ours(leaf, container, pid, true, ext)) {
      removed += removeWritten(folder.get(), leaf, owners, &inUse) ? 1 : 0;
    }
  }
  return removed;
}

bool Staging::removeWritten(int folder, const std::string& leaf, const Owners& owners,
                            const std::set<std::pair<dev_t, ino_t>>* among) {
  const posix::Descriptor file(
      ::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat entry;
  if (!file || ::fstat(file.get(), &entry) != 0 || !S_ISREG(entry.st_mode) || !owners.admit(entry.st_uid) ||
      (among != nullptr && among->count({entry.st_dev, entry.st_ino}) == 0)) {
    return false;
  }
  // Only the staged name goes, never the file: whoever keeps it under another name (a user's hard
  // link of the old main file, kept aside by an edit killed on the way) keeps it whole there.
  // A note's temporary begins as a note does.
  if (!staged_name::beginsAsWritten(file.get(), ovik_format::magic) &&
      !(placing_journal::isTemporary(leaf) && staged_name::beginsAsWritten(file.get(), placing_journal::head))) {
    return false;
  }
  return safe_path::removeSame(folder, leaf, entry.st_dev, entry.st_ino);
}

bool Staging::removeChunks(int folder, const std::string& leaf, const Owners& owners) {
  // Held while it goes, so that no run takes it up meanwhile.
  const posix::Descriptor held = holdDirectory(folder, leaf);
  struct stat own;
  if (!held || ::fstat(held.get(), &own) != 0 || !owners.admit(own.st_uid)) return false;
  struct Chunk {
    std::string leaf;
    dev_t device;
    ino_t inode;
  };
  std::vector<Chunk> chunks;
  // One that holds anything but chunks is someone's folder that only looks like one of ours.
  for (const std::string& entry : posix::namesIn(held.get())) {
    struct stat status;
    if (!staged_name::isChunkFile(entry) ||
        ::fstatat(held.get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        !owners.admit(status.st_uid)) {
      return false;
    }
    chunks.push_back(Chunk{entry, status.st_dev, status.st_ino});
  }
  // What was checked goes through the descriptor checked: the folder's owner may have renamed the
  // checked folder away and put another under its name by now. The name goes only while it still
  // stands for the folder held.
  for (const Chunk& chunk : chunks) safe_path::removeSame(held.get(), chunk.leaf, chunk.device, chunk.inode);
  return safe_path::removeSame(folder, leaf, own.st_dev, own.st_ino, true);
}

placing_journal::finish_t Staging::finishPlacing(const std::string& dir, const std::string& container,
                                                 std::string& unresolved, const std::string& ext) {
  unresolved.clear();
  // The notes beside a main file of another extension are "<name>.avn"'s, whose lock this run
  // does not hold.
  if (dir.empty() || container.empty() || !vorlan_rules::ownsPartNames(ext)) return placing_journal::finish_t::NONE;
  const posix::Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return placing_journal::finish_t::NONE;
  const Owners owners = ownersOf(folder.get(), container, ext);
  const placing_journal::Admit admit = owners.admitter();
  placing_journal::dropEmpty(folder.get(), container, admit);
  placing_journal::finish_t outcome = placing_journal::finish_t::NONE;
  for (const std::string& note : placing_journal::present(folder.get(), container, admit)) {
    outcome = placing_journal::finish(folder.get(), container, note, admit, unresolved);
    if (outcome == placing_journal::finish_t::UNRESOLVED) return outcome;
  }
  // What is left is another writer's, which only a run of theirs finishes.
  for (const std::string& note : placing_journal::present(folder.get(), container, owners.writers())) {
    unresolved = note;
    return placing_journal::finish_t::OTHERS;
  }
  return outcome;
}

bool Staging::placingCutShort(int folder, const std::string& container, const std::string& ext,
                              const Owners& owners) {
  return vorlan_rules::ownsPartNames(ext) && !placing_journal::present(folder, container, owners.writers()).empty();
}

bool Staging::unfinished(const std::string& dir, const std::string& container, const std::string& ext) {
  if (dir.empty() || container.empty()) return false;
  const posix::Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) return placingCutShort(folder.get(), container, ext, ownersOf(folder.get(), container, ext));
  // A folder this user may enter but not list hides the notes; the lock file is found by its
  // name, and a placing marks it while the names may hold two packs. Only a mark of root or of
  // one who may write the container counts: anyone else's file there tells nothing.
  if (!vorlan_rules::ownsPartNames(ext)) return false;
  const posix::Descriptor entered(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!entered) return false;
  struct stat lock;
  if (::fstatat(entered.get(), vorlan_rules::lockFile(container + "." + ext).c_str(), &lock, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      !S_ISREG(lock.st_mode) || lock.st_size == 0) {
    return false;
  }
  return lock.st_uid == 0 || ownersOf(entered.get(), container, ext).writer(lock.st_uid);
}

unsigned Staging::sweep(const std::string& dir, const std::string& container, const std::string& ext) {
  if (dir.empty() || container.empty()) return 0;
  const posix::Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return 0;
  const Owners owners = ownersOf(folder.get(), container, ext);
  const bool placing = placingCutShort(folder.get(), container, ext, owners);
  std::vector<std::string> files;
  std::vector<std::string> directories;
  for (const std::string& leaf : posix::namesIn(folder.get())) {
    if (staged(leaf, container, ext) && !placing) files.push_back(leaf);
    if (staged_name::isChunkDirectory(leaf)) directories.push_back(leaf);
  }
  unsigned removed = 0;
  for (const std::string& leaf : files)
    removed += removeWritten(folder.get(), leaf, owners, nullptr) ? 1 : 0;
  for (const std::string& leaf : directories) removed += removeChunks(folder.get(), leaf, owners) ? 1 : 0;
  return removed;
}

}  // namespace brivok
