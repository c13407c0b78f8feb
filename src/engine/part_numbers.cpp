/*
 * Hands out unused part numbers under a mutex: first those above the highest recorded number up to
 * the limit, then the gaps below it, passing over recorded and taken numbers and any the vacant
 * check refuses.
 */
#include "engine/part_numbers.hpp"

#include <utility>

namespace brivok {

PartNumbers::PartNumbers(std::set<uint32_t> recorded, std::set<uint32_t> taken, uint32_t limit)
    : recorded(std::move(recorded)),
      taken(std::move(taken)),
      highest(limit),
      top(this->recorded.empty() ? 0 : *this->recorded.rbegin()),
      next(top + 1) {}

uint32_t PartNumbers::take(const std::function<bool(uint32_t)>& vacant) {
  const std::lock_guard<std::mutex> hold(mutex);
  while (true) {
    if (!wrapped && next > highest) {
      wrapped = true;
      next = 1;
    }
    // After wrapping, the search stops at top or the limit. With recorded {1,4} and limit 5, it
    // tries 5, then 2 and 3, then returns 0.
    if (wrapped && (next >= top || next > highest)) return 0;
    const auto n = static_cast<uint32_t>(next++);
    if (passedOver(n)) continue;
    if (!vacant(n)) {
      // A refused number is remembered, so lastTakenByStranger can see it.
      taken.insert(n);
      continue;
    }
    return n;
  }
}

bool PartNumbers::lastTakenByStranger() const {
  const std::lock_guard<std::mutex> hold(mutex);
  return taken.count(highest) != 0 && recorded.count(highest) == 0;
}

}  // namespace brivok
