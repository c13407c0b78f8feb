#include "app/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "container/ovik_format.hpp"
#include "engine/vorlan.hpp"
#include "runtime/lock.hpp"
#include "runtime/new_file.hpp"
#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/staged_name.hpp"
#include "runtime/writers.hpp"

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

// Notes in swept what the system kept this run from removing: leaf, which only removers (and
// root) may remove.
void keep(Staging::Swept& swept, const std::string& leaf, std::initializer_list<uid_t> removers) {
  if (swept.kept++ == 0) swept.firstKept = leaf;
  swept.removers.insert(removers);
}

// Notes in swept, when the system refused the removal (error) of the entry leaf (status) of the
// folder open at folder: in a folder with the sticky bit only its owner and the folder's may.
void keepRefused(Staging::Swept* swept, int folder, const std::string& leaf, const struct stat& status, int error) {
  struct stat holder;
  if (swept == nullptr || (error != EPERM && error != EACCES) || ::fstat(folder, &holder) != 0) return;
  keep(*swept, leaf, {status.st_uid, holder.st_uid});
}

}  // namespace

// In a folder others may write, a file under a run's name that belongs to a third user is theirs,
// whatever it looks like: only the files of those who may change the container (writers.hpp) and
// the runner's are acted on. Any of them may finish a placing another of them left, as each could
// rewrite the container anyway: a note of anyone else is no note, and their files stay.
struct Staging::Owners {
  uid_t runner = 0;
  bool hasMain = false;  // whether the main file is there: main and acl are its
  struct stat main {};
  std::string acl;
  struct stat folder {};
  bool admit(uid_t owner) const {
    if (owner == runner) return true;
    // A container not there yet (a first pack) has no owner: the folder's stands in, who may
    // remove or rename every entry of the folder anyway.
    if (!hasMain) return owner == 0 || owner == folder.st_uid;
    return mayChange(owner, main, acl, folder);
  }
  placing_journal::Admit admitter() const {
    return [self = *this](uid_t owner) { return self.admit(owner); };
  }
};

Staging::Owners Staging::ownersOf(int folder, const std::string& name, const std::string& extension) {
  Owners owners;
  owners.runner = ::geteuid();
  // Who may change the folder's entries is asked of the folder itself; without it, of no one
  // but the runner and root.
  if (::fstat(folder, &owners.folder) != 0) owners.folder.st_uid = 0;
  const posix::Descriptor main(
      ::openat(folder, (name + "." + extension).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (main && ::fstat(main.get(), &owners.main) == 0 && S_ISREG(owners.main.st_mode)) {
    owners.hasMain = true;
    owners.acl = accessOf(main.get()).acl;
  }
  return owners;
}

// The folder of dir opened to be listed, or where it may only be entered, to be looked at by name.
posix::Descriptor Staging::folderOf(const std::string& dir) {
  posix::Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder || errno != EACCES) return folder;
  return posix::Descriptor(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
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
                            const std::set<std::pair<dev_t, ino_t>>* among, Swept* kept) {
  const posix::Descriptor checked(::openat(folder, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat entry;
  if (!checked || ::fstat(checked.get(), &entry) != 0 || !S_ISREG(entry.st_mode) || !owners.admit(entry.st_uid) ||
      (among != nullptr && among->count({entry.st_dev, entry.st_ino}) == 0)) {
    return false;
  }
  // Read through the entry checked. A run's files are closed to others while they are written: one
  // this run may not read, of one who may change the container, is what their run left (they could
  // rewrite the container anyway), and one it may read is the tool's only if it begins as the
  // tool's files do. A note's temporary begins as a note does.
  const posix::Descriptor file = posix::reopen(checked.get(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file && errno != EACCES) return false;
  if (file && !staged_name::beginsAsWritten(file.get(), ovik_format::magic) &&
      !(placing_journal::isTemporary(leaf) && placing_journal::beginsAsNote(file.get()))) {
    return false;
  }
  // Only the staged name goes, never the file: whoever keeps it under another name (a user's hard
  // link of the old main file, kept aside by an edit killed on the way) keeps it whole there.
  if (safe_path::removeSame(folder, leaf, entry.st_dev, entry.st_ino)) return true;
  keepRefused(kept, folder, leaf, entry, errno);
  return false;
}

bool Staging::removeChunks(int folder, const std::string& leaf, const Owners& owners, Swept& kept) {
  // Held while it goes, so that no run takes it up meanwhile.
  const posix::Descriptor held = holdDirectory(folder, leaf);
  struct stat own;
  if (!held && errno == EACCES) {
    // Made closed to others, it can be neither looked into nor emptied but by its owner and root.
    const posix::Descriptor entry(::openat(folder, leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (entry && ::fstat(entry.get(), &own) == 0 && owners.admit(own.st_uid)) keep(kept, leaf, {own.st_uid});
    return false;
  }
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
  if (safe_path::removeSame(folder, leaf, own.st_dev, own.st_ino, true)) return true;
  keepRefused(&kept, folder, leaf, own, errno);
  return false;
}

Staging::Finished Staging::finishPlacing(const std::string& dir, const std::string& container,
                                        const std::string& ext) {
  Finished done;
  // The notes beside a main file of another extension are "<name>.avn"'s, whose lock this run
  // does not hold.
  if (dir.empty() || container.empty() || !vorlan_rules::ownsPartNames(ext)) return done;
  const posix::Descriptor folder = folderOf(dir);
  if (!folder) return done;
  const Owners owners = ownersOf(folder.get(), container, ext);
  const placing_journal::Admit admit = owners.admitter();
  placing_journal::dropEmpty(folder.get(), container, admit);
  for (const std::string& note : placing_journal::present(folder.get(), container, admit)) {
    struct stat status;
    const bool seen = ::fstatat(folder.get(), note.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    done.outcome = placing_journal::finish(folder.get(), container, note, admit, done.name);
    if (done.outcome == placing_journal::finish_t::UNRESOLVED) {
      if (seen) done.note = {status.st_dev, status.st_ino};
      return done;
    }
  }
  // Whatever stands at the note's name now is no note of one who may change the container: no
  // placing could keep its note there.
  const std::string fixed = placing_journal::leafOf(container);
  struct stat standing;
  if (::fstatat(folder.get(), fixed.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0) {
    done.outcome = placing_journal::finish_t::PLANTED;
    done.name = fixed;
    done.owner = standing.st_uid;
    done.kind = standing.st_mode & S_IFMT;
  }
  return done;
}

bool Staging::placingCutShort(int folder, const std::string& container, const std::string& ext,
                              const Owners& owners) {
  return vorlan_rules::ownsPartNames(ext) && !placing_journal::present(folder, container, owners.admitter()).empty();
}

bool Staging::unfinished(const std::string& dir, const std::string& container, const std::string& ext) {
  if (dir.empty() || container.empty()) return false;
  // A folder this user may enter but not list still shows the note by its name.
  const posix::Descriptor folder = folderOf(dir);
  return folder && placingCutShort(folder.get(), container, ext, ownersOf(folder.get(), container, ext));
}

bool Staging::placingUnderWay(const std::string& dir, const std::string& container, const std::string& ext) {
  if (dir.empty() || container.empty() || !vorlan_rules::ownsPartNames(ext)) return false;
  struct stat note;
  // The common answer, no note, costs one look at one name.
  if (::stat((dir + "/" + placing_journal::leafOf(container)).c_str(), &note) != 0 && errno == ENOENT) return false;
  return unfinished(dir, container, ext);
}

Staging::Swept Staging::sweep(const std::string& dir, const std::string& container, const std::string& ext) {
  Swept swept;
  if (dir.empty() || container.empty()) return swept;
  const posix::Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return swept;
  const Owners owners = ownersOf(folder.get(), container, ext);
  const bool placing = placingCutShort(folder.get(), container, ext, owners);
  std::vector<std::string> files;
  std::vector<std::string> directories;
  for (const std::string& leaf : posix::namesIn(folder.get())) {
    if (staged(leaf, container, ext) && !placing) files.push_back(leaf);
    if (staged_name::isChunkDirectory(leaf)) directories.push_back(leaf);
  }
  for (const std::string& leaf : files) swept.removed += removeWritten(folder.get(), leaf, owners, nullptr, &swept) ? 1 : 0;
  for (const std::string& leaf : directories) swept.removed += removeChunks(folder.get(), leaf, owners, swept) ? 1 : 0;
  return swept;
}

}  // namespace brivok
