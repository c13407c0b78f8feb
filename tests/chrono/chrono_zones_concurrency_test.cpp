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

}  // namespace
}  // namespace brivok
