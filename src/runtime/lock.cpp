#include "runtime/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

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
bool stillNamed(int fd, const std::string& path) noexcept { return stillNamed(fd, AT_FDCWD, path); }

}  // namespace

FileLock::outcome_t FileLock::take(const std::string& path, access_t access, const std::function<void()>& waiting) {
  release();
  if (path.empty()) {
    errno = EINVAL;
    return outcome_t::UNAVAILABLE;
  }
  const int operation = access == access_t::EXCLUSIVE ? LOCK_EX : LOCK_SH;
  bool told = false;
  for (unsigned attempt = 0; attempt < takeAttempts; ++attempt) {
    // Read access is all flock needs, and all a reader of another account may have; a fifo put in
    // its place must not make the open wait.
    posix::Descriptor opened = posix::openPromptly(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW, 0644);
    const auto unavailable = [&opened](int failure) {
      opened.reset();
      errno = failure;  // as the failing call left it, whatever the close did
      return outcome_t::UNAVAILABLE;
    };
    if (!opened) return unavailable(errno);
    struct stat entry;
    if (::fstat(opened.get(), &entry) != 0) return unavailable(errno);
    if (!S_ISREG(entry.st_mode)) return unavailable(EINVAL);
    if (posix::flockRetrying(opened.get(), operation | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return unavailable(errno);
      if (!waiting) return outcome_t::BUSY;
      if (!told) waiting();
      told = true;
      if (posix::flockRetrying(opened.get(), operation) != 0) return unavailable(errno);
    }
    // The holder before may have removed the file on leaving: a lock on it guards nothing.
    if (!stillNamed(opened.get(), path)) continue;
    // The guard is taken only now, never while waiting: a signal's release must not wait for the
    // lock to come.
    const std::lock_guard<std::mutex> hold(guard);
    lockFile = std::move(opened);
    lockPath = path;
    return outcome_t::HELD;
  }
  errno = EAGAIN;
  return outcome_t::UNAVAILABLE;
}

bool FileLock::held() const {
  const std::lock_guard<std::mutex> hold(guard);
  return lockFile.valid();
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
  if (::flock(lockFile.get(), LOCK_EX | LOCK_NB) == 0 && stillNamed(lockFile.get(), lockPath)) {
    ::unlink(lockPath.c_str());
  }
  lockFile.reset();
  lockPath.clear();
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
