// One Chrono shared by threads, the way the engine and the logger share theirs: readers use only
// the clock and the conversions, which touch no member, while other threads rewrite the stored
// date under its lock.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "calendar_fixtures.hpp"
#include "chrono/chrono.hpp"

namespace brivok {
namespace {

using testing::utc;
using type_t = Chrono::type_t;
using storage_t = Chrono::storage_t;

TEST(CalendarConcurrencyTest, ConversionsAndClockReadsRunBesideStoredDateWrites) {
  Chrono chrono(nullptr);
  const uint64_t sample = utc(2024, 2, 29, 13, 14, 15, 16);
  std::atomic<bool> wrong{false};
  std::atomic<bool> stop{false};

  std::vector<std::thread> threads;
  for (int reader = 0; reader < 4; ++reader) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20000; ++round) {
        Chrono::DateTime record;
        chrono.makeDate(sample + static_cast<uint64_t>(round) * 1000, record);
        const bool fieldsRight = record.year == 2024 && record.month == 2 && record.day == 29 &&
                                 record.weekday == 4 && record.leap == 1;
        const bool unitsRight =
            chrono.begin(sample, type_t::MONTH) == utc(2024, 2, 1) &&
            chrono.end(sample, type_t::WEEK) == utc(2024, 3, 4) &&
            chrono.offset(sample, 1, type_t::YEAR, Chrono::offset_t::ADD) == utc(2025, 2, 28, 13, 14, 15, 16) &&
            chrono.actual(sample, type_t::HOUR, type_t::DAY, Chrono::actual_t::ELAPSED) == 13;
        const bool clockRight = chrono.timestamp(type_t::MILLISECOND, storage_t::SYSTEM) > sample;
        if (!fieldsRight || !unitsRight || !clockRight) {
          wrong = true;
        }
      }
    });
  }
  // Two writers: every write of the stored date holds the date lock, and clear() reloads the C
  // library's zone (tzset) under the process-wide zone lock, so both may clear.
  for (int writer = 0; writer < 2; ++writer) {
    threads.emplace_back([&, writer] {
      uint64_t day = 19000 + static_cast<uint64_t>(writer) * 1000;
      while (!stop) {
        chrono.timestamp(day++, type_t::DAY);
        if (day % 64 == static_cast<uint64_t>(writer)) {
          chrono.clear();
        }
      }
    });
  }
  for (int reader = 0; reader < 4; ++reader) {
    threads[static_cast<size_t>(reader)].join();
  }
  stop = true;
  for (size_t writer = 4; writer < threads.size(); ++writer) {
    threads[writer].join();
  }
  EXPECT_FALSE(wrong);

  // After the writers are gone the stored date is one whole record: its fields agree with the
  // milliseconds they stand for.
  const uint64_t stored = chrono.timestamp(type_t::MILLISECOND, storage_t::STORED);
  Chrono::DateTime expected;
  chrono.makeDate(stored, expected);
  EXPECT_EQ(chrono.year(storage_t::STORED), expected.year);
  EXPECT_EQ(chrono.h12(storage_t::STORED), expected.h12 == 1);
}

}  // namespace
}  // namespace brivok
