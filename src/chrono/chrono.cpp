// The Chrono object: construction, the stored date's reset and the clock.

#include "chrono/chrono.hpp"
#include "chrono/civil.hpp"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>

namespace brivok {

// Negates the C library's timezone, which counts seconds west of UTC, to give seconds east; the
// lock keeps tzset and the read of timezone together across threads.
int civil::systemOffset() {
  static std::mutex tzMutex;
  std::lock_guard<std::mutex> lock(tzMutex);
  tzset();
  return static_cast<int>(-timezone);
}

Chrono::Chrono(const Framework* framework) : fmk(framework) {
  clear();
  compilePatterns();
}

Chrono::~Chrono() {
  releasePatterns();
}

void Chrono::clear() {
  try {
    // Called only to reload the zone setting; its offset is not used here.
    civil::systemOffset();
    {
      // Released before dateMutex is taken: the zone table's lock is never held with another.
      std::lock_guard<std::mutex> lock(zonesMutex);
      userZones.clear();
    }
    std::lock_guard<std::mutex> lock(dateMutex);
    const int64_t signedNow = now();
    // A clock before 1970 clamps to 0, the empty date.
    const uint64_t nanoseconds = signedNow > 0 ? static_cast<uint64_t>(signedNow) : 0;
    DateTime fresh;
    // Example: 1500123456 ns gives millisecond 1500, nanoseconds 123456 and microseconds 123.
    fresh.nanoseconds = nanoseconds % 1000000;
    fresh.microseconds = (nanoseconds / 1000) % 1000;
    makeDate(nanoseconds / 1000000, fresh);
    dt = fresh;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
}

int64_t Chrono::now() const {
  if (clockSource) {
    return clockSource();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Chrono::setClock(std::function<int64_t()> source) {
  clockSource = std::move(source);
}

}  // namespace brivok
