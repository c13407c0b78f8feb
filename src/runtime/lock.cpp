#include "runtime/lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include "runtime/access_list.hpp"
#include "runtime/new_file.hpp"
#include "runtime/safe_path.hpp"

namespace brivok {

namespace {

constexpr unsigned kBoundShift = 0;
constexpr unsigned kLocksShift = 8;
constexpr unsigned kUnlocksShift = 16;
constexpr std::uint32_t kOneLock = std::uint32_t{1} << kLocksShift;
constexpr std::uint32_t kOneUnlock = std::uint32_t{1} << kUnlocksShift;

std::uint8_t field(std::uint32_t counts, unsigned shift) {
  return static_cast<std::uint8_t>(counts >> shift);
}

bool budgetLeft(std::uint32_t counts) {
  return field(counts, kLocksShift) < field(counts, kBoundShift);
}

}  // namespace

Locker::Guarded* Locker::guardedBy(event_t event) {
  switch (event) {
    case event_t::READ:
      return &read_;
    case event_t::WRITE:
      return &write_;
  }
  return nullptr;
}

const Locker::Guarded* Locker::guardedBy(event_t event) const {
  return const_cast<Locker*>(this)->guardedBy(event);
}

void Locker::lock(event_t event) {
  Guarded* guarded = guardedBy(event);
  if (guarded == nullptr) return;
  std::uint32_t counts = counts_.load(std::memory_order_acquire);
  if (event == event_t::WRITE) {
    // Checking the budget and counting the lock are one step, so concurrent workers never
    // take more counted locks than the budget.
    do {
      if (!budgetLeft(counts)) return;
    } while (!counts_.compare_exchange_weak(counts, counts + kOneLock, std::memory_order_acq_rel,
                                            std::memory_order_acquire));
  } else if (!budgetLeft(counts)) {
    return;
  }
  try {
    guarded->mutex.lock();
  } catch (...) {
    // The lock did not happen, so neither will its unlock: give the count back, or the
    // budget could never be used up and renewed.
    if (event == event_t::WRITE) counts_.fetch_sub(kOneLock, std::memory_order_acq_rel);
    throw;
  }
  guarded->holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void Locker::unlock(event_t event) {
  Guarded* guarded = guardedBy(event);
  if (guarded == nullptr) return;
  // Only the holder ever finds its own id here; anyone else's unlock is skipped, as its
  // lock was.
  if (guarded->holder.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  guarded->holder.store(std::thread::id{}, std::memory_order_relaxed);
  if (event == event_t::WRITE) counts_.fetch_add(kOneUnlock, std::memory_order_acq_rel);
  guarded->mutex.unlock();
}

Locker& Locker::operator=(std::uint8_t budget) {
  std::uint32_t counts = counts_.load(std::memory_order_acquire);
  do {
    const std::uint8_t bound = field(counts, kBoundShift);
    if (field(counts, kLocksShift) != bound || field(counts, kUnlocksShift) != bound)
      return *this;
  } while (!counts_.compare_exchange_weak(counts, std::uint32_t{budget} << kBoundShift,
                                          std::memory_order_acq_rel, std::memory_order_acquire));
  return *this;
}

std::uint8_t Locker::bound() const {
  return field(counts_.load(std::memory_order_acquire), kBoundShift);
}

std::uint8_t Locker::locks() const {
  return field(counts_.load(std::memory_order_acquire), kLocksShift);
}

std::uint8_t Locker::unlocks() const {
  return field(counts_.load(std::memory_order_acquire), kUnlocksShift);
}

bool Locker::holds(event_t event) const {
  const Guarded* guarded = guardedBy(event);
  return guarded != nullptr &&
         guarded->holder.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// ==== FileLock ====

namespace {

// How often a taker starts again because the lock file it locked was removed or replaced: each
// time means another process came and went in between, so a count this high means something
// keeps replacing the file.
constexpr unsigned takeAttempts = 64;
// A waiting taker asks for the lock again this often, and looks again at who holds it.
constexpr std::chrono::milliseconds pollInterval{100};
// Asks in a row that found the lock held but no holder to be seen (one that has just left is seen
// by the next ask; one that stays unseen, in another process namespace or on another machine, may
// hold it for ever).
constexpr unsigned unseenAsks = 10;

bool sameFile(const struct stat& first, const struct stat& second) noexcept {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether name, in the directory open at dirFd (or a path with AT_FDCWD), still names the file
// open at fd; a link at the name never does.
bool stillNamed(int fd, int dirFd, const std::string& name) noexcept {
  struct stat own;
  struct stat named;
  return ::fstat(fd, &own) == 0 && ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         sameFile(own, named);
}

// The devices /proc/locks may give the file open at fd: the one stat gives, and the one of its
// file system's superblock, which /proc/locks uses and which differs from it on some file systems
// (btrfs subvolumes, overlays).
std::vector<dev_t> devicesOf(int fd, const struct stat& entry) {
  std::vector<dev_t> devices{entry.st_dev};
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key;
  std::string mount;
  while (info >> key && key != "mnt_id:") info.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  if (!(info >> mount)) return devices;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": id, parent, device.
    std::istringstream fields(line);
    std::string id;
    std::string parent;
    unsigned major = 0;
    unsigned minor = 0;
    char colon = 0;
    if (fields >> id >> parent >> major >> colon >> minor && id == mount && colon == ':') {
      devices.push_back(makedev(major, minor));
      break;
    }
  }
  return devices;
}

// A lock that /proc/locks lists as held (not waited for) on the file, by the process that took it
// (0 when it gives none, as for locks of open file descriptions).
struct Held {
  pid_t pid;
  bool exclusive;
};

// The locks held on the file, the taker's own among them; nothing when /proc/locks cannot be read.
std::optional<std::vector<Held>> locksOn(const struct stat& entry, const std::vector<dev_t>& devices) {
  std::ifstream locks("/proc/locks");
  if (!locks) return std::nullopt;
  std::vector<Held> held;
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 4321 fe:00:1234 0 EOF"; a waiter has "->" before its class.
    std::istringstream fields(line);
    std::string number;
    std::string kind;
    std::string mode;
    std::string access;
    long long pid = 0;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    char colon = 0;
    char other = 0;
    if (!(fields >> number >> kind) || kind == "->") continue;
    // Leases and delegations are no locks a flock meets.
    if (kind != "FLOCK" && kind != "POSIX" && kind != "OFDLCK") continue;
    if (!(fields >> mode >> access >> pid >> std::hex >> major >> colon >> minor >> other >> std::dec >> inode)) {
      continue;
    }
    const dev_t device = makedev(major, minor);
    if (colon != ':' || other != ':' || inode != entry.st_ino ||
        std::find(devices.begin(), devices.end(), device) == devices.end()) {
      continue;
    }
    held.push_back({pid > 0 ? static_cast<pid_t>(pid) : 0, access == "WRITE"});
  }
  return held;
}

// Every user id of the process (real, effective, saved, file system); empty when it has ended or
// cannot be seen. A process whose ids differ (a set-user-id program) is trusted only when each is.
std::vector<uid_t> usersOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "Uid:") {
      std::vector<uid_t> users;
      unsigned long user = 0;
      while (users.size() < 4 && status >> user) users.push_back(static_cast<uid_t>(user));
      if (users.size() == 4) return users;
      return {};
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return {};
}

// Whether the process has the file open: false when it has not (its id was taken by another
// process after the holder ended), true also when its descriptors cannot be looked at (another
// account's, to a taker that is not root).
bool hasOpen(pid_t pid, const struct stat& entry) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  posix::DirectoryStream descriptors(::opendir(folder.c_str()));
  if (!descriptors) return errno == EACCES || errno == EPERM;
  while (const dirent* each = ::readdir(descriptors.get())) {
    struct stat open;
    if (each->d_name[0] != '.' && ::fstatat(::dirfd(descriptors.get()), each->d_name, &open, 0) == 0 &&
        sameFile(open, entry)) {
      return true;
    }
  }
  return false;
}

enum class seen_t : uint8_t { TRUSTED, FOR_A_WHILE, UNTRUSTED, UNSEEN };

// Whether the taker may wait for the holders whose locks conflict with its own: TRUSTED when each
// is seen and is of an account in always, FOR_A_WHILE (with the first holder that is not) when each
// is seen and trusted, UNTRUSTED (with the first such holder) when one is seen and not trusted.
seen_t conflicting(const struct stat& entry, const std::vector<dev_t>& devices, bool exclusive,
                   const std::function<bool(uid_t)>& trusted, const std::function<bool(uid_t)>& always,
                   FileLock::Blocker& blocker) {
  const auto held = locksOn(entry, devices);
  if (!held) return seen_t::UNSEEN;
  const auto outside = [](const std::vector<uid_t>& users, const std::function<bool(uid_t)>& accounts) {
    return std::find_if(users.begin(), users.end(), [&](uid_t user) { return !accounts(user); });
  };
  seen_t seen = seen_t::UNSEEN;
  FileLock::Blocker forAWhile;
  for (const Held& lock : *held) {
    if (!exclusive && !lock.exclusive) continue;
    blocker = {lock.pid, std::nullopt, false};
    if (lock.pid == 0) return seen_t::UNSEEN;
    const std::vector<uid_t> users = usersOf(lock.pid);
    // Ended since /proc/locks was read, or not to be seen at all: asked again.
    if (users.empty()) return seen_t::UNSEEN;
    if (const auto stranger = outside(users, trusted); stranger != users.end()) {
      blocker.user = *stranger;
      return seen_t::UNTRUSTED;
    }
    if (!hasOpen(lock.pid, entry)) return seen_t::UNSEEN;
    if (const auto other = outside(users, always); other != users.end() && seen != seen_t::FOR_A_WHILE) {
      forAWhile = {lock.pid, *other, false};
      seen = seen_t::FOR_A_WHILE;
    } else if (seen != seen_t::FOR_A_WHILE) {
      seen = seen_t::TRUSTED;
    }
  }
  if (seen == seen_t::FOR_A_WHILE) blocker = forAWhile;
  return seen;
}

// Gives the lock file open at fd, made by this taker and not yet named, its owner, group and access:
// read and write to those whom the terms' writers let write, and to no one else.
void giveLockAccess(int fd, const FileLock::Terms& terms) {
  const uid_t runner = ::geteuid();
  // A run of root gives it to the account of what it guards, so that a lock file a run of root
  // leaves never shuts that account out.
  const uid_t owner = terms.owner && runner == 0 ? *terms.owner : runner;
  struct stat made;
  if (::fstat(fd, &made) != 0) return;
  takeOwner(fd, owner, terms.group.value_or(made.st_gid));
  if (::fstat(fd, &made) != 0) return;
  using namespace access_list;
  const List guarded = terms.writers.value_or(List{{USER_OBJ, 06, 0}, {GROUP_OBJ, 0, 0}, {OTHER, 0, 0}});
  const List list = writersOnly(guarded, terms.owner.value_or(made.st_uid), terms.group.value_or(made.st_gid),
                                made.st_uid, made.st_gid);
  // One the folder's default access list gave it goes: the list below is all it grants.
  ::fremovexattr(fd, "system.posix_acl_access");
  // Until its list is given (never, where the file system keeps none) the group has only what its
  // own entry grants, not the mask's bits: those would open it to the group's every member.
  mode_t bits = modeBits(list) & ~static_cast<mode_t>(070);
  bool named = false;
  for (const Entry& entry : list) {
    if (entry.tag == GROUP_OBJ) bits |= static_cast<mode_t>(entry.bits) << 3;
    named = named || entry.tag == MASK;
  }
  ::fchmod(fd, bits);
  if (named) {
    const std::string stored = encode(list);
    ::fsetxattr(fd, "system.posix_acl_access", stored.data(), stored.size(), 0);
  }
}

// A new lock file at name in folder, open to those the terms say before it takes the name: one
// made at the name and given its access only then would, its maker killed in between, shut every
// other writer out. Made unnamed and linked in, which fails (EEXIST) when the name is taken; where
// the file system keeps no unnamed file it is made at the name, and a kill before its access is
// given leaves a file that a writer who cannot open it takes over (takenOver). Nothing, with errno,
// when it cannot be made.
posix::Descriptor madeLockFile(int folder, const std::string& name, const FileLock::Terms& terms, bool held = false) {
  // Held, where asked, before it is named: no other taker finds it there unheld and takes it for
  // one a killed run left.
  const auto hold = [held](posix::Descriptor& made) {
    if (made && held && posix::flockRetrying(made.get(), LOCK_EX | LOCK_NB) != 0) made.reset();
  };
  posix::Descriptor unnamed(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (unnamed) {
    giveLockAccess(unnamed.get(), terms);
    hold(unnamed);
    if (!unnamed) return unnamed;
    const std::string path = "/proc/self/fd/" + std::to_string(unnamed.get());
    if (::linkat(AT_FDCWD, path.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return unnamed;
    // Where it cannot be named (no /proc) it is made the other way.
    if (errno != ENOENT && errno != EPERM) return posix::Descriptor();
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return unnamed;
  }
  posix::Descriptor made = posix::openPromptly(folder, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (made) giveLockAccess(made.get(), terms);
  hold(made);
  return made;
}

// Where a lock file is set aside before it is removed: one name for every taker, so that what a
// taker killed in between leaves is taken away by the next.
std::string asideName(const std::string& name) { return name + ".gone"; }

// Whether the file, as entry describes it, can be a lock file a run of an account in trusted left:
// regular, of one name, empty (a lock file is never written) and that account's.
bool leftLockFile(const struct stat& entry, const std::function<bool(uid_t)>& trusted) {
  return S_ISREG(entry.st_mode) && entry.st_nlink == 1 && entry.st_size == 0 && trusted(entry.st_uid);
}

// Whether nobody holds a lock on the file open at fd (an O_PATH descriptor will do); false too
// where that cannot be seen.
bool unheld(int fd, const struct stat& entry) {
  const auto held = locksOn(entry, devicesOf(fd, entry));
  return held && held->empty();
}

// Removes name from folder where it is a lock file a run of an account in trusted left, as entry
// describes it, and nobody holds it. Whether it went.
bool removedUnheld(int folder, const std::string& name, const struct stat& entry,
                   const std::function<bool(uid_t)>& trusted) {
  const posix::Descriptor at(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat seen;
  return leftLockFile(entry, trusted) && at && ::fstat(at.get(), &seen) == 0 && sameFile(seen, entry) &&
         unheld(at.get(), seen) && safe_path::removeSame(folder, name, seen.st_dev, seen.st_ino);
}

// Puts a new lock file, held exclusively by this taker, in the place of the one at name, as entry
// found it, that the taker cannot open: only one a run of an account in trusted left and nobody
// holds. The new one, held before it is named, is made beside it under the aside name and exchanged
// with it in one step, so the name is never free for a third taker to make a lock file of its own;
// the old one goes once it is seen, under the aside name, still unheld. Whatever the exchange finds
// other than the file checked (another taker's, put in meanwhile) goes back at once, as does the
// old one should anyone have locked it just before. The new lock file open and held; nothing, with
// errno, otherwise: EAGAIN, the name holds another file by now (look again); EBUSY, the old one is
// held, or another taker is taking it over; EMLINK, it has another name, which no run's lock file
// has; EEXIST, the aside name holds what this taker may not remove; else why it stays.
posix::Descriptor takenOver(int folder, const std::string& name, const struct stat& entry, const FileLock::Terms& terms,
                            const std::function<bool(uid_t)>& trusted) {
  const auto failed = [](int failure) {
    errno = failure;
    return posix::Descriptor();
  };
  const posix::Descriptor at(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat seen;
  if (!at || ::fstat(at.get(), &seen) != 0 || !sameFile(seen, entry)) return failed(EAGAIN);
  if (!leftLockFile(seen, trusted)) return failed(S_ISREG(seen.st_mode) && seen.st_nlink > 1 ? EMLINK : EACCES);
  if (!unheld(at.get(), seen)) return failed(EBUSY);
  const std::string aside = asideName(name);
  struct stat left;
  if (::fstatat(folder, aside.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 && !removedUnheld(folder, aside, left, trusted)) {
    // Held there: another taker's, on its way in.
    const posix::Descriptor there(::openat(folder, aside.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat now;
    const bool taking = there && ::fstat(there.get(), &now) == 0 && S_ISREG(now.st_mode) && !unheld(there.get(), now);
    return failed(taking ? EBUSY : EEXIST);
  }
  posix::Descriptor made = madeLockFile(folder, aside, terms, true);
  if (!made) return failed(errno == EEXIST ? EBUSY : errno);
  const auto dropMade = [&](int failure) {
    struct stat own;
    if (::fstat(made.get(), &own) == 0) safe_path::removeSame(folder, aside, own.st_dev, own.st_ino);
    made.reset();
    return failed(failure);
  };
  // Either name gone meanwhile (another run's exchange back, or its leaving): looked at again.
  if (safe_path::exchange(folder, aside, name) != 0) {
    return dropMade(errno == EINVAL || errno == ENOSYS ? EACCES : errno == ENOENT ? EAGAIN : errno);
  }
  // What the exchange took out of the name is the file checked, and nobody locked it meanwhile:
  // whoever did checked its name before and goes on, and keeps it.
  const bool checkedOut = stillNamed(at.get(), folder, aside) && stillNamed(made.get(), folder, name);
  if (checkedOut && unheld(at.get(), seen)) {
    safe_path::removeSame(folder, aside, seen.st_dev, seen.st_ino);
    return made;
  }
  if (stillNamed(made.get(), folder, name)) safe_path::exchange(folder, aside, name);
  return dropMade(checkedOut ? EBUSY : EAGAIN);
}

}  // namespace

FileLock::outcome_t FileLock::take(const std::string& path, access_t access, const std::function<void()>& waiting,
                                   const Terms& terms) {
  release();
  {
    const std::lock_guard<std::mutex> hold(guard);
    untrusted = {};
  }
  if (path.empty()) {
    errno = EINVAL;
    return outcome_t::UNAVAILABLE;
  }
  const auto [folderPath, name] = safe_path::folderAndName(path);
  if (name.empty()) {
    errno = EISDIR;
    return outcome_t::UNAVAILABLE;
  }
  // The name is checked, opened and at last removed in this one folder, whatever is later put at
  // the folder's path.
  posix::Descriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return outcome_t::UNAVAILABLE;
  struct stat folderEntry;
  if (::fstat(folder.get(), &folderEntry) != 0) return outcome_t::UNAVAILABLE;
  const int operation = access == access_t::EXCLUSIVE ? LOCK_EX : LOCK_SH;
  const uid_t runner = ::geteuid();
  const std::function<bool(uid_t)> isTrusted = [&](uid_t user) {
    return user == runner || user == 0 || user == terms.owner || (terms.trusts && terms.trusts(user));
  };
  // Waited for as long as they hold the lock; the others trusted, as long as the terms say.
  const std::function<bool(uid_t)> always = [&](uid_t user) {
    return terms.othersWait ? user == runner || user == 0 : isTrusted(user);
  };
  const auto note = [this](const Blocker& found) {
    const std::lock_guard<std::mutex> hold(guard);
    untrusted = found;
  };
  // What stands at the name instead of a lock file this taker can use, said as the name holds it.
  const auto inTheWay = [&](const struct stat& entry) {
    const auto held = locksOn(entry, {entry.st_dev});
    note({0, entry.st_uid, true, static_cast<mode_t>(entry.st_mode & S_IFMT), held && !held->empty()});
  };
  bool told = false;
  // From the first wait on, whichever lock file it is for: one replaced meanwhile starts no new wait.
  std::chrono::steady_clock::time_point waitingSince;
  for (unsigned attempt = 0; attempt < takeAttempts; ++attempt) {
    // Read access is all flock needs, and all a reader of another account may have; a fifo put in
    // its place must not make the open wait.
    posix::Descriptor opened;
    int makeFailure = 0;
    if (terms.make) {
      opened = madeLockFile(folder.get(), name, terms);
      if (!opened) makeFailure = errno;
    }
    // Opened as it stands, and never made here: one made at the name would be its maker's alone.
    if (!opened) opened = posix::openPromptly(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW);
    const auto unavailable = [&opened](int failure) {
      opened.reset();
      errno = failure;  // as the failing call left it, whatever the close did
      return outcome_t::UNAVAILABLE;
    };
    if (!opened) {
      int failure = errno;
      if (failure == ENOENT && terms.make) {
        // Taken away since it stood in the way of the new one: made anew.
        if (makeFailure == EEXIST) continue;
        failure = makeFailure;
      }
      struct stat present;
      if (failure != ENOENT && ::fstatat(folder.get(), name.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0) {
        // Its size tells without opening it that it is no lock file.
        if (S_ISREG(present.st_mode) && present.st_size != 0) {
          inTheWay(present);
          const std::lock_guard<std::mutex> hold(guard);
          untrusted.written = true;
          return outcome_t::FOREIGN;
        }
        // One a killed run of a trusted account left that this taker cannot open (an older run's
        // narrower one) would otherwise stop every change of this taker's for good.
        int notTakenOver = 0;
        if (terms.make && failure == EACCES) {
          opened = takenOver(folder.get(), name, present, terms, isTrusted);
          // Another file at the name by now: looked at afresh.
          if (!opened && errno == EAGAIN) continue;
          // Held, or being taken over by another run: that run is at work on the container.
          if (!opened && errno == EBUSY) {
            note({});
            return outcome_t::BUSY;
          }
          if (!opened && (errno == EMLINK || errno == EEXIST)) notTakenOver = errno;
        }
        if (!opened) {
          inTheWay(present);
          const std::lock_guard<std::mutex> hold(guard);
          untrusted.notTakenOver = notTakenOver;
        }
      }
      if (!opened) return unavailable(failure);
    }
    struct stat entry;
    if (::fstat(opened.get(), &entry) != 0) return unavailable(errno);
    if (!S_ISREG(entry.st_mode)) {
      inTheWay(entry);
      return unavailable(S_ISDIR(entry.st_mode) ? EISDIR : EINVAL);
    }
    // A lock file is never written: a file that holds bytes is someone's file put at its name.
    if (entry.st_size != 0) {
      inTheWay(entry);
      {
        const std::lock_guard<std::mutex> hold(guard);
        untrusted.written = true;
      }
      opened.reset();
      return outcome_t::FOREIGN;
    }
    if (terms.trustedLockFileOnly && !isTrusted(entry.st_uid)) {
      inTheWay(entry);
      opened.reset();
      return outcome_t::FOREIGN;
    }
    if (posix::flockRetrying(opened.get(), operation | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return unavailable(errno);
      Blocker blocker;
      const auto refused = [&] {
        opened.reset();
        note(blocker);
        return outcome_t::BUSY;
      };
      // Whoever could make the file can hold it: its owner's hold is no run to wait for.
      if (!isTrusted(entry.st_uid)) {
        blocker = {0, entry.st_uid, true};
        return refused();
      }
      const std::vector<dev_t> devices = devicesOf(opened.get(), entry);
      if (!waiting) {
        // Not waited for in any case: only a holder that is not trusted is named.
        if (conflicting(entry, devices, operation == LOCK_EX, isTrusted, always, blocker) != seen_t::UNTRUSTED) {
          blocker = {};
        }
        return refused();
      }
      // Asked again and again rather than waited for in one call, so that each ask looks again at
      // who holds it.
      unsigned unseen = 0;
      for (;;) {
        const seen_t seen = conflicting(entry, devices, operation == LOCK_EX, isTrusted, always, blocker);
        if (seen == seen_t::UNTRUSTED) return refused();
        if (!told) waitingSince = std::chrono::steady_clock::now();
        if (seen == seen_t::FOR_A_WHILE && std::chrono::steady_clock::now() - waitingSince >= *terms.othersWait) {
          blocker.waited = true;
          return refused();
        }
        unseen = seen == seen_t::UNSEEN ? unseen + 1 : 0;
        if (unseen > unseenAsks) return refused();
        if (!told) waiting();
        told = true;
        std::this_thread::sleep_for(pollInterval);
        if (posix::flockRetrying(opened.get(), operation | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK) return unavailable(errno);
      }
    }
    // The holder before may have removed the file on leaving: a lock on it guards nothing.
    if (!stillNamed(opened.get(), folder.get(), name)) continue;
    // A lock file held under the aside name is a run's that holds the lock there: one whose file a
    // taker killed between its exchange and the exchange back left aside, or a taker's on its way
    // in. The file at the name guards nothing while it is held: this run does not go on beside it.
    // One nobody holds there a writer takes away.
    {
      const std::string aside = asideName(name);
      struct stat left;
      if (::fstatat(folder.get(), aside.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
          !(terms.make && removedUnheld(folder.get(), aside, left, isTrusted))) {
        const posix::Descriptor there(::openat(folder.get(), aside.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat now;
        if (there && ::fstat(there.get(), &now) == 0 && S_ISREG(now.st_mode) && !unheld(there.get(), now)) {
          opened.reset();
          note({});
          return outcome_t::BUSY;
        }
      }
    }
    // The guard is taken only now, never while waiting: a signal's release must not wait for the
    // lock to come.
    const std::lock_guard<std::mutex> hold(guard);
    lockFolder = std::move(folder);
    lockFile = std::move(opened);
    // A writer's trusted lock file is as much its own as its maker's: one a killed run left goes too.
    // A reader removes nothing: reading changes nothing beside what it reads.
    lockOurs = terms.make && (entry.st_uid == runner || (terms.trustedLockFileOnly && isTrusted(entry.st_uid)));
    lockOwner = entry.st_uid;
    lockName = name;
    return outcome_t::HELD;
  }
  errno = EAGAIN;
  return outcome_t::UNAVAILABLE;
}

bool FileLock::held() const {
  const std::lock_guard<std::mutex> hold(guard);
  return lockFile.valid();
}

FileLock::Blocker FileLock::blocker() const {
  const std::lock_guard<std::mutex> hold(guard);
  return untrusted;
}

void FileLock::release() noexcept {
  try {
    const std::lock_guard<std::mutex> hold(guard);
    leave();
  } catch (const std::system_error&) {
    // The mutex could not be locked: the descriptor closes with the object, or with the process.
  }
}

void FileLock::leave() noexcept {
  if (!lockFile) return;
  // Held exclusively, nobody else holds it: the file can go. Whoever opened it meanwhile finds
  // it gone once it has the lock, and starts again. A shared holder that cannot have it so just
  // leaves (the attempt may already have dropped its shared lock, which it was leaving anyway).
  // Only the name of the very file held goes, and only when it was this account's (a run of root
  // gives its own away) or, to a writer, one it trusts: anyone else's lock file is not this run's to
  // remove.
  struct stat own;
  if (::flock(lockFile.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(lockFile.get(), &own) == 0 && lockOurs &&
      own.st_uid == lockOwner && own.st_size == 0 && stillNamed(lockFile.get(), lockFolder.get(), lockName)) {
    ::unlinkat(lockFolder.get(), lockName.c_str(), 0);
  }
  lockFile.reset();
  lockOurs = false;
  lockFolder.reset();
  lockName.clear();
}

posix::Descriptor holdDirectory(const std::string& path) { return holdDirectory(AT_FDCWD, path); }

posix::Descriptor holdDirectory(int dirFd, const std::string& name) {
  posix::Descriptor opened(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened) return opened;
  int failure = 0;
  if (posix::flockRetrying(opened.get(), LOCK_EX | LOCK_NB) != 0) {
    failure = errno;
  } else if (!stillNamed(opened.get(), dirFd, name)) {
    failure = ENOENT;
  }
  if (failure == 0) return opened;
  opened.reset();
  errno = failure;  // as the lock or the check left it, whatever the close did
  return opened;
}

}  // namespace brivok
