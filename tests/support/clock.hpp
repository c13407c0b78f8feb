#pragma once
// Fixed time for the objects' injectable clocks, and dates read in UTC whatever the machine's zone.

#include <stdlib.h>
#include <time.h>

#include <cstdint>

namespace brivok::testing {

// 2026-12-01 10:20:30 UTC in nanoseconds since 1970.
inline constexpr int64_t fixedNanoseconds = 1796120430000000000LL;

// A clock that always reads the given nanosecond.
inline auto fixedClock(int64_t nanoseconds = fixedNanoseconds) {
  return [nanoseconds] { return nanoseconds; };
}

inline void useUtc() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

}  // namespace brivok::testing
