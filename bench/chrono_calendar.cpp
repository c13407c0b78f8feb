// Cost of the calendar: breaking milliseconds down into fields (against gmtime_r, the peer a C
// program would use), fields back to milliseconds, and the system clock that stamps every node
// and progress step. Run: build/bench/bench_chrono_calendar

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>

#include "chrono/chrono.hpp"

namespace {

constexpr uint64_t someDate = 1767603843007;  // 2026-01-05 09:04:03.007 UTC

// Dates about a day and a quarter apart, so successive calls cross months and years.
uint64_t dateAt(uint64_t step) { return someDate + (step % 100000) * 108000013; }

void breakDown(benchmark::State& state) {
  brivok::Chrono chrono(nullptr);
  brivok::Chrono::DateTime record;
  uint64_t step = 0;
  for (auto _ : state) {
    chrono.makeDate(dateAt(++step), record);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(breakDown);

void breakDownWithGmtime(benchmark::State& state) {
  struct tm fields {};
  uint64_t step = 0;
  for (auto _ : state) {
    const time_t seconds = static_cast<time_t>(dateAt(++step) / 1000);
    gmtime_r(&seconds, &fields);
    benchmark::DoNotOptimize(fields);
  }
}
BENCHMARK(breakDownWithGmtime);

void fieldsToMilliseconds(benchmark::State& state) {
  brivok::Chrono chrono(nullptr);
  brivok::Chrono::DateTime record;
  chrono.makeDate(someDate, record);
  uint64_t step = 0;
  for (auto _ : state) {
    record.day = static_cast<uint8_t>(1 + ++step % 28);
    benchmark::DoNotOptimize(chrono.makeDate(record));
  }
}
BENCHMARK(fieldsToMilliseconds);

void clockInMilliseconds(benchmark::State& state) {
  brivok::Chrono chrono(nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        chrono.timestamp(brivok::Chrono::type_t::MILLISECOND, brivok::Chrono::storage_t::SYSTEM));
  }
}
BENCHMARK(clockInMilliseconds);

void addOneYear(benchmark::State& state) {
  brivok::Chrono chrono(nullptr);
  uint64_t step = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        chrono.offset(dateAt(++step), 1, brivok::Chrono::type_t::YEAR, brivok::Chrono::offset_t::ADD));
  }
}
BENCHMARK(addOneYear);

}  // namespace

BENCHMARK_MAIN();
