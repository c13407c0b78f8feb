#pragma once
// The packing workers' pair of mutexes with a budget of counted locks.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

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

}  // namespace brivok
