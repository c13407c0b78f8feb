#pragma once
// The packing workers' pair of mutexes with a budget of counted locks, and the locks that
// processes take on the files they share.

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runtime/access_list.hpp"
#include "runtime/posix.hpp"

namespace brivok {

// READ serialises reads of node data, WRITE the dump and commit of segmented part files.
// Once as many WRITE locks as the budget allows have been taken, neither event locks any
// more. A lock and its unlock are either both done or both skipped: an unlock releases a
// mutex only when the calling thread's own lock call took it, so a skipped lock is
// followed by a skipped unlock, and a lock taken before the budget ran out is still
// released after it did. With a budget of 0 (a new Locker) nothing ever locks.
class Locker {
 public:
  enum class event_t : std::uint8_t {
    READ = 1,
    WRITE = 2,
  };

  Locker() = default;
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;

  // While the budget lasts: READ takes the first mutex; WRITE counts one lock against the
  // budget, then takes the second mutex. Other events do nothing. A mutex that cannot be
  // locked throws std::system_error.
  void lock(event_t event);
  // Releases the event's mutex if this thread's lock call took it (a WRITE release is
  // counted); otherwise does nothing.
  void unlock(event_t event);

  // Gives a new budget and restarts both counts, but only when the previous budget is used
  // up on both sides (or was never given); otherwise nothing changes. Called by one thread
  // while no worker runs.
  Locker& operator=(std::uint8_t budget);

  std::uint8_t bound() const;
  std::uint8_t locks() const;
  std::uint8_t unlocks() const;
  // Whether the calling thread holds the event's mutex through this Locker.
  bool holds(event_t event) const;

 private:
  struct Guarded {
    std::mutex mutex;
    // The thread whose lock call holds the mutex; written only by that thread while it
    // holds the mutex, so a thread finds its own id here exactly when it is the holder.
    std::atomic<std::thread::id> holder{};
  };

  Guarded* guardedBy(event_t event);
  const Guarded* guardedBy(event_t event) const;

  // Budget, lock count and unlock count, one byte each, changed together so that checking
  // the budget and counting a lock is one step for every thread.
  std::atomic<std::uint32_t> counts_{0};
  Guarded read_;   // first mutex: READ
  Guarded write_;  // second mutex: WRITE
};

// Whom a taker of a FileLock trusts, and who besides them may change what the lock guards.
struct FileLockTerms {
  // Besides the taker's own account and root: the accounts whose lock files and whose holds it
  // trusts, those who may change what the lock guards (anyone could rewrite it anyway). None:
  // only the owner below.
  std::function<bool(uid_t)> trusts;
  // The account of what the lock guards, trusted too; a lock file the taker owns is given it where
  // the taker may (root), so that every run of that account can open it after the taker's.
  std::optional<uid_t> owner;
  // The group of what the lock guards: a lock file this taker makes is given it where it may.
  std::optional<gid_t> group;
  // The access list of what the lock guards (its bits where it has none). A lock file a taker makes
  // opens, before it takes its name, to those whom this lets write and no one else, since whoever
  // can open it can hold it: a lock file that some writer cannot open would, left by a killed run,
  // shut that writer out. None: its maker's alone.
  std::optional<access_list::List> writers;
  // Whether a missing lock file is made. A reader makes none: reading leaves nothing behind.
  bool make = true;
  // A lock file of any other account than those trusted is refused (FOREIGN) rather than used:
  // whoever planted it could hold it whenever they like.
  bool trustedLockFileOnly = false;
  // How long a taker that waits goes on waiting for a holder of an account it trusts besides its
  // own and root: that account, not the taker's, decides how long it holds the lock. None: as
  // long as it holds it.
  std::optional<std::chrono::milliseconds> othersWait;
};

// A lock among processes (flock(2)) on a lock file, held from take() until release() or the
// object goes; the kernel drops it when the process ends however it ends, so a killed holder
// never leaves it taken.
//
// The lock file is made when missing and removed by the last holder on leaving, so that it does
// not stay beside what it guards. A process that opened it just before it was removed would hold
// a lock nobody else sees: every taker checks, once it holds the lock, that the path still names
// the file it locked, and starts again when not.
//
// A signal's watcher thread may release the lock while the thread that took it goes on: take and
// release are serialised.
//
// Anyone who can open the lock file can lock it, and for as long as they like: a taker that waits
// does so only for holders it trusts, the processes of its own account, of root and of the accounts
// its terms trust (for as long as they say), and only on a lock file of one of them. Any other
// holder, or one it cannot see, ends the wait at once (or, unseen, after a moment) instead of
// stopping it for ever.
// So that only those who may change what it guards can hold it at all, the lock file opens to them
// alone (the terms' writers), and is made so before it takes its name. A lock file is never written:
// a file of bytes at its name is no lock file, and is neither used nor removed. A taker changes the
// owner, bits or access list of no file it did not make; one that may make the lock file takes
// away, whole and safely, a lock file it cannot open that a run of an account it trusts left and
// nobody holds (an older, narrower one), and makes its own.
class FileLock {
 public:
  enum class outcome_t : uint8_t {
    HELD = 0,         // taken
    BUSY = 1,         // another holder's lock conflicts, and the taker does not wait (for it)
    UNAVAILABLE = 2,  // the lock file cannot be opened, made or locked; errno tells why
    FOREIGN = 3,      // the lock file is another account's, one the taker was told not to trust, or holds bytes
  };
  enum class access_t : uint8_t { SHARED = 0, EXCLUSIVE = 1 };

  // What a taker did not wait for: the conflicting holder's process and account, when they could
  // be seen, and whether it is the lock file that belongs to another account. Or what stands at the
  // lock file's name when it could not be used: its kind, its owner and whether anyone holds it.
  struct Blocker {
    pid_t pid = 0;
    std::optional<uid_t> user;
    bool lockFileOwner = false;  // user owns the lock file (its holder may be unseen)
    mode_t kind = 0;             // the file type (S_IFMT) at the name, when it was not used; else 0
    bool held = false;           // with kind: some process holds a lock on it
    bool waited = false;         // user was waited for as long as the terms give, and no longer
    bool written = false;        // with kind: a regular file that holds bytes, so no lock file
    // With kind: why a lock file the taker could not open was not taken over: EMLINK, it has another
    // name (no run's lock file has); EEXIST, the name it would be set aside under holds what the
    // taker may not remove; else 0.
    int notTakenOver = 0;
  };

  using Terms = FileLockTerms;

  FileLock() = default;
  ~FileLock() { release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock at path (a lock held before is released first). A conflicting holder gives
  // BUSY, unless waiting is given: it is then called once, and the taker waits for that holder to
  // leave while it trusts every conflicting holder and the lock file, a holder of neither its own
  // account nor root's no longer than the terms' othersWait. Otherwise BUSY, and blocker() says who
  // was not waited for (an account only when it is not trusted, or was waited for long enough).
  outcome_t take(const std::string& path, access_t access, const std::function<void()>& waiting = nullptr,
                 const Terms& terms = {});
  // Leaves the lock, removing the lock file when no other process holds it and it was this
  // account's (or, to a taker that trusts no other, a trusted one).
  void release() noexcept;
  bool held() const;
  // Who the last take that gave BUSY did not wait for, or what stood at the name of the lock file
  // that the last take that gave UNAVAILABLE or FOREIGN could not use.
  Blocker blocker() const;

 private:
  void leave() noexcept;

  mutable std::mutex guard;  // guards lockFolder, lockFile, lockOurs, lockOwner, lockName and untrusted
  posix::Descriptor lockFolder;  // the folder lockName is in, as the lock file was opened there
  posix::Descriptor lockFile;
  bool lockOurs = false;      // lockFile was this account's, or trusted by a writer, when it was taken
  uid_t lockOwner = 0;        // and the account it then belonged to
  std::string lockName;
  Blocker untrusted;
};

// The directory at path held by this process: opened without following a link and locked
// exclusively (flock(2)) without waiting. Nothing, with errno, when it cannot be opened, another
// open file holds it (EWOULDBLOCK), or path no longer names it once it is locked. A run holds each
// temporary directory it works in for as long as it does, so one that nobody holds was left by a
// run that has ended.
posix::Descriptor holdDirectory(const std::string& path);
// The same for the directory name in the directory open at dirFd.
posix::Descriptor holdDirectory(int dirFd, const std::string& name);

}  // namespace brivok
