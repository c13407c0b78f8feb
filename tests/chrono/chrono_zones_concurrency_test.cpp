// One Chrono shared by threads that format dates and read zone texts while another thread
// changes the user zones: the compiled patterns and the user table are each used under their
// own lock, and every reader gets the answer it would get alone.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "chrono/chrono.hpp"

namespace brivok {
namespace {

constexpr uint64_t monday = 1767603843007;  // 2026-01-05 09:04:03.007 UTC

TEST(ChronoZonesConcurrency, ReadersAgreeWhileUserZonesChange) {
  Framework framework;
  Chrono chrono(&framework);
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};

  std::thread writer([&] {
    for (int round = 0; !stop.load(); ++round) {
      chrono.addTimeZone("office" + std::to_string(round % 50), round);
      if (round % 64 == 63) chrono.clearTimeZones();
    }
  });

  std::vector<std::thread> readers;
  for (int reader = 0; reader < 4; ++reader) {
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (chrono.format(monday, std::string("GMT-05:30"), "%F %T %Z %o") !=
            "2026-01-05 03:34:03 GMT -05:30") {
          ++mismatches;
        }
        if (chrono.getTimeZone(std::string("UTC+3")) != 10800) ++mismatches;
        if (chrono.matchTimeZone(std::string("msk")) != static_cast<Chrono::zone_t>(80)) ++mismatches;
        if (chrono.format(monday, 3600, "%H:%M") != "10:04") ++mismatches;
        chrono.getTimeZone(std::string("office7"));  // may or may not be there: no crash, no race
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  stop = true;
  writer.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The log's path: several threads date their lines in the system's offset (tzset on every
// call) while other objects reload the zone in clear(). Each reader gets what it got alone.
TEST(ChronoZonesConcurrency, SystemOffsetReadersAgreeWhileTheZoneIsReloaded) {
  Framework framework;
  Chrono chrono(&framework);
  chrono.setClock([] { return static_cast<int64_t>(monday) * 1000000; });
  const std::string pattern = "%m/%d/%Y %H:%M:%S %z %Z";
  const std::string now = chrono.format(pattern, Chrono::storage_t::SYSTEM);
  const std::string stored = chrono.format(monday, pattern);
  const int offset = chrono.getTimeZone(Chrono::storage_t::SYSTEM);
  ASSERT_FALSE(now.empty());
  ASSERT_EQ(now, stored);

  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> reloaders;
  for (int reloader = 0; reloader < 2; ++reloader) {
    reloaders.emplace_back([&] {
      Chrono own(&framework);
      while (!stop.load()) own.clear();
    });
  }
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 4; ++reader) {
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (chrono.format(pattern, Chrono::storage_t::SYSTEM) != now) ++mismatches;
        if (chrono.format(monday, pattern) != stored) ++mismatches;
        if (chrono.getTimeZone(Chrono::storage_t::SYSTEM) != offset) ++mismatches;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  stop = true;
  for (std::thread& reloader : reloaders) reloader.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace brivok
