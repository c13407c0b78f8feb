#pragma once
// What the compressions running at once in the process may hold in memory. One compression of a
// large frame at zstd's highest levels takes about a GiB of context besides its input and output;
// frames are compressed on every packing worker and on the writer's own threads, and as many of
// them at once as there are threads would take more than a smaller machine has, where the kernel
// would kill the process half way through a container. Each compression asks for its estimate
// first and waits while the estimates of those running leave no room for it; one always runs,
// however large its estimate. Only the order in which frames are compressed changes: every frame
// is compressed the same way, so the bytes stored do not depend on the budget.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace brivok {

class MemoryBudget {
 public:
  // Holds an admitted share of the budget until it is destroyed or released, on the thread that
  // took it. False when nothing was admitted (tryAdmit found no room).
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();
    // Whether the holder may go on: admitted here, or by a ticket its thread holds.
    explicit operator bool() const noexcept { return admitted; }
    void release() noexcept;

   private:
    friend class MemoryBudget;
    MemoryBudget* budget = nullptr;  // null when the ticket holds no share of its own
    uint64_t bytes = 0;
    bool admitted = false;
  };

  // What is held and has been held, for tests and benchmarks.
  struct Usage {
    uint64_t bytes = 0;      // the estimates of the tickets held now
    size_t running = 0;      // tickets held now
    uint64_t peakBytes = 0;  // the most bytes held at once since the last resetPeaks
    size_t peakRunning = 0;  // the most tickets held at once since then
    size_t waits = 0;        // admissions that had to wait since then
  };

  // A budget of its own, for tests; limit 0 derives it from the memory available.
  explicit MemoryBudget(uint64_t limit = 0);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The one every compression of the process asks.
  static MemoryBudget& shared();

  // Sets the budget in bytes; 0 goes back to deriving it from the memory available, which is
  // done once, at the first admission after. Waiting admissions see the new budget at once.
  void limit(uint64_t bytes);
  // The budget in force, derived now when it is due.
  uint64_t limit();
  // The budget a machine with this many bytes available gives: what is left after headroom for
  // the rest of the process (staged data, the metadata record, the name index) and for the
  // system, a quarter of it and at least 256 MiB, but never more than half. No limit (the
  // largest value) when nothing is known.
  static uint64_t fromAvailable(uint64_t available) noexcept;

  // Waits until the estimate fits beside the tickets held, or none is held, in the order the
  // admissions came. A thread that already holds a ticket (of any budget) is let through at once:
  // its nested compression is part of the work its own ticket stands for, and waiting would
  // deadlock once it alone fills the budget.
  Ticket admit(uint64_t bytes);
  // The same without waiting: an empty ticket when others wait or the estimate does not fit.
  Ticket tryAdmit(uint64_t bytes);

  Usage usage() const;
  void resetPeaks();

 private:
  // The budget, derived when due. Caller holds mutex.
  uint64_t limitLocked();
  // Whether the next admission in line may run with this estimate. Caller holds mutex.
  bool fits(uint64_t bytes) const noexcept;
  // A ticket that lets a compression nested in one of its thread's go on, holding no share.
  static Ticket nested() noexcept;
  // Records an admission. Caller holds mutex.
  Ticket grant(uint64_t bytes);
  void give(uint64_t bytes) noexcept;

  mutable std::mutex mutex;
  std::condition_variable freed;  // signalled on every release, admission and new limit
  uint64_t configured = 0;  // guarded by mutex: the limit set, 0 to derive
  uint64_t derived = 0;     // guarded by mutex: the derived limit, 0 until derived
  uint64_t nextNumber = 0;  // guarded by mutex: the number the next waiting admission takes
  uint64_t serving = 0;     // guarded by mutex: the number whose turn it is
  Usage now;                // guarded by mutex
};

}  // namespace brivok
