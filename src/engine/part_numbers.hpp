#pragma once
// The numbers of the part files an addition to a segmented container makes.
//
// Only the container's record says which part files are the container's. A file beside it under
// a part file's name that the record does not name may be anyone's (a look-alike, a leftover,
// another user's file in a folder others may write): its number is passed over, never written
// to nor replaced, and it decides nothing else. New numbers come after the highest one the record
// names, then from the gaps below it, so that no file beside the container can use up the numbers
// an addition may take.

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <set>

namespace brivok {

class PartNumbers {
 public:
  // recorded: the numbers the record names; taken: those whose names hold an entry beside the
  // container; limit: the highest number a name may carry.
  PartNumbers(std::set<uint32_t> recorded, std::set<uint32_t> taken,
              uint32_t limit = std::numeric_limits<uint32_t>::max());

  // The next number that is neither recorded nor taken and for which vacant holds (asked of the
  // disk as the number comes up: a name may have been taken since the folder was read); a number
  // is handed out once. 0 when no number is left.
  uint32_t take(const std::function<bool(uint32_t)>& vacant);

  // Whether the last number is taken by an entry the record does not name (what stops the
  // addition when no number is left).
  bool lastTakenByStranger() const;
  uint32_t limit() const noexcept { return highest; }

 private:
  bool passedOver(uint32_t n) const { return recorded.count(n) != 0 || taken.count(n) != 0; }

  const std::set<uint32_t> recorded;
  std::set<uint32_t> taken;  // mutex; also the numbers vacant refused
  const uint32_t highest;
  const uint64_t top;    // the highest number recorded, 0 for none
  uint64_t next;         // mutex: the next number to try
  bool wrapped = false;  // mutex: the numbers above top are used up, the gaps below it remain
  mutable std::mutex mutex;
};

}  // namespace brivok
