// The process's budget for compressions running at once: a counting semaphore over bytes of
// estimated memory, served in the order of arrival so that a large compression is not passed over
// forever by smaller ones.

#include "runtime/budget.hpp"

#include <algorithm>
#include <limits>

#include "runtime/os.hpp"

namespace brivok {

namespace {

// Tickets held by this thread: a compression nested in one is let through.
thread_local size_t ticketsHeld = 0;

// The least headroom fromAvailable leaves beside the budget, 256 MiB; half of what is available
// still caps it.
constexpr uint64_t leastHeadroom = uint64_t{256} << 20;

}  // namespace

// Clearing the moved-from ticket is what keeps its destructor from giving the share back a second
// time and from lowering this thread's ticketsHeld twice.
MemoryBudget::Ticket::Ticket(Ticket&& other) noexcept
    : budget(other.budget), bytes(other.bytes), admitted(other.admitted) {
  other.budget = nullptr;
  other.bytes = 0;
  other.admitted = false;
}

MemoryBudget::Ticket& MemoryBudget::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // The share this ticket already holds goes back first; overwriting it would lose those bytes
    // from the budget for good.
    release();
    budget = other.budget;
    bytes = other.bytes;
    admitted = other.admitted;
    other.budget = nullptr;
    other.bytes = 0;
    other.admitted = false;
  }
  return *this;
}

MemoryBudget::Ticket::~Ticket() { release(); }

// Only a ticket holding a share of its own has a budget, so nested and empty tickets just clear
// and leave the count of tickets this thread holds untouched.
void MemoryBudget::Ticket::release() noexcept {
  if (budget != nullptr) {
    budget->give(bytes);
    --ticketsHeld;
  }
  budget = nullptr;
  bytes = 0;
  admitted = false;
}

MemoryBudget::MemoryBudget(uint64_t limit) : configured(limit) {}

MemoryBudget& MemoryBudget::shared() {
  static MemoryBudget budget;
  return budget;
}

uint64_t MemoryBudget::fromAvailable(uint64_t available) noexcept {
  if (available == 0) return std::numeric_limits<uint64_t>::max();
  // For 8 GiB available the headroom is 2 GiB (a quarter, above 256 MiB, below half) and the
  // budget 6 GiB; for 400 MiB the floor of 256 MiB exceeds half, so the headroom is 200 MiB and
  // the budget 200 MiB.
  const uint64_t headroom = std::min(std::max(available / 4, leastHeadroom), available / 2);
  return available - headroom;
}

void MemoryBudget::limit(uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> hold(mutex);
    configured = bytes;
    // Clearing derived makes a later return to 0 derive again instead of reusing an old figure;
    // waiters are woken so they test fits against the new limit.
    derived = 0;
  }
  freed.notify_all();
}

uint64_t MemoryBudget::limit() {
  const std::lock_guard<std::mutex> hold(mutex);
  return limitLocked();
}

uint64_t MemoryBudget::limitLocked() {
  if (configured != 0) return configured;
  // At least 1, because 0 in derived means not derived yet and would make every call ask the
  // system again.
  if (derived == 0) derived = std::max<uint64_t>(fromAvailable(OS().available()), 1);
  return derived;
}

bool MemoryBudget::fits(uint64_t bytes) const noexcept {
  const uint64_t most = configured != 0 ? configured : derived;
  // With nothing running anything fits, so one admission always runs. The subtraction avoids
  // overflowing now.bytes + bytes: with most 6, 4 held and 3 asked, 3 <= 2 fails. If a lowered
  // limit leaves now.bytes above most, nothing more fits until tickets are released.
  return now.running == 0 || (now.bytes <= most && bytes <= most - now.bytes);
}

MemoryBudget::Ticket MemoryBudget::grant(uint64_t bytes) {
  // Counting ticketsHeld here is what lets a compression nested on this thread through admit
  // without waiting.
  now.bytes += bytes;
  ++now.running;
  now.peakBytes = std::max(now.peakBytes, now.bytes);
  now.peakRunning = std::max(now.peakRunning, now.running);
  ++ticketsHeld;
  Ticket ticket;
  ticket.budget = this;
  ticket.bytes = bytes;
  ticket.admitted = true;
  return ticket;
}

void MemoryBudget::give(uint64_t bytes) noexcept {
  {
    const std::lock_guard<std::mutex> hold(mutex);
    // The min keeps the count from wrapping below zero.
    now.bytes -= std::min(now.bytes, bytes);
    if (now.running > 0) --now.running;
  }
  freed.notify_all();
}

MemoryBudget::Ticket MemoryBudget::nested() noexcept {
  Ticket ticket;
  ticket.admitted = true;
  return ticket;
}

MemoryBudget::Ticket MemoryBudget::admit(uint64_t bytes) {
  if (ticketsHeld > 0) return nested();
  std::unique_lock<std::mutex> hold(mutex);
  limitLocked();
  // The direct path is taken only when no one waits (serving equals nextNumber); otherwise a small
  // newcomer could pass the queue.
  if (serving == nextNumber && fits(bytes)) {
    ++serving;
    ++nextNumber;
    return grant(bytes);
  }
  // The number fixes this admission's turn: with serving at 3 and numbers 3 and 4 waiting, 4 waits
  // until 3 is admitted, even when 4 alone would fit.
  const uint64_t number = nextNumber++;
  ++now.waits;
  freed.wait(hold, [&] {
    limitLocked();  // a limit set back to 0 while waiting is derived again
    return serving == number && fits(bytes);
  });
  ++serving;
  Ticket ticket = grant(bytes);
  hold.unlock();
  // The next in line may fit beside this one.
  freed.notify_all();
  return ticket;
}

MemoryBudget::Ticket MemoryBudget::tryAdmit(uint64_t bytes) {
  if (ticketsHeld > 0) return nested();
  const std::lock_guard<std::mutex> hold(mutex);
  limitLocked();
  // An empty ticket converts to false and is not counted as running or held.
  if (serving != nextNumber || !fits(bytes)) return Ticket();
  ++serving;
  ++nextNumber;
  return grant(bytes);
}

MemoryBudget::Usage MemoryBudget::usage() const {
  const std::lock_guard<std::mutex> hold(mutex);
  return now;
}

void MemoryBudget::resetPeaks() {
  const std::lock_guard<std::mutex> hold(mutex);
  // Peaks start again from what is held now, not from zero, since tickets may still be running.
  now.peakBytes = now.bytes;
  now.peakRunning = now.running;
  now.waits = 0;
}

}  // namespace brivok
