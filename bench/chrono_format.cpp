// Cost of dating a log line and a report row: Chrono::format with the default pattern, against
// gmtime_r + strftime as the peer a C program would use. The logger formats once per message,
// so a call should stay in the low microseconds. Run: build/bench/bench_chrono_format

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "chrono/chrono.hpp"

namespace {

constexpr const char* defaultPattern = "%m/%d/%Y %H:%M:%S";
constexpr uint64_t someDate = 1767603843007;  // 2026-01-05 09:04:03.007 UTC

// Dates one second and a bit apart, so no two calls format the same fields.
uint64_t dateAt(uint64_t step) { return someDate + step * 1013; }

void formatWithOffset(benchmark::State& state) {
  brivok::Framework framework;
  brivok::Chrono chrono(&framework);
  uint64_t step = 0;
  for (auto _ : state) benchmark::DoNotOptimize(chrono.format(dateAt(++step), 10800, defaultPattern));
}
BENCHMARK(formatWithOffset);

// A report row: the date in the system's offset (tzset on every call).
void formatInSystemOffset(benchmark::State& state) {
  brivok::Framework framework;
  brivok::Chrono chrono(&framework);
  uint64_t step = 0;
  for (auto _ : state) benchmark::DoNotOptimize(chrono.format(dateAt(++step), defaultPattern));
}
BENCHMARK(formatInSystemOffset);

// A log line: now, in the system's offset.
void formatNow(benchmark::State& state) {
  brivok::Framework framework;
  brivok::Chrono chrono(&framework);
  for (auto _ : state) {
    benchmark::DoNotOptimize(chrono.format(defaultPattern, brivok::Chrono::storage_t::SYSTEM));
  }
}
BENCHMARK(formatNow);

void zoneText(benchmark::State& state) {
  brivok::Framework framework;
  brivok::Chrono chrono(&framework);
  const std::string text = "GMT-05:30";
  for (auto _ : state) benchmark::DoNotOptimize(chrono.getTimeZone(text));
}
BENCHMARK(zoneText);

// The peer: the C library's UTC break-down and strftime with a fixed pattern.
void peerStrftime(benchmark::State& state) {
  uint64_t step = 0;
  char buffer[64];
  for (auto _ : state) {
    const time_t seconds = static_cast<time_t>(dateAt(++step) / 1000 + 10800);
    struct tm parts {};
    gmtime_r(&seconds, &parts);
    benchmark::DoNotOptimize(strftime(buffer, sizeof(buffer), "%m/%d/%Y %H:%M:%S", &parts));
    benchmark::DoNotOptimize(std::string(buffer));
  }
}
BENCHMARK(peerStrftime);

}  // namespace

BENCHMARK_MAIN();
