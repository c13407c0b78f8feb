#include "runtime/lock.hpp"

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

}  // namespace brivok
