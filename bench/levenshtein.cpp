// Cost of ranking one name-search candidate: damerau and tanimoto on name-length strings.
// A query ranks up to a thousand candidates, so one call should stay well under a
// microsecond at 16 characters. Run: build/bench/bench_levenshtein

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/levenshtein.hpp"

namespace {

// Names of one length that share some letters in shifted places, as file names of one
// folder do; a fixed seed keeps runs comparable.
std::vector<std::wstring> names(std::size_t length, std::size_t count) {
  static const std::wstring letters = L"abcdefghijklmnopqrstuvwxyz0123456789_.-";
  std::vector<std::wstring> out;
  unsigned int state = 2024;
  for (std::size_t index = 0; index < count; ++index) {
    std::wstring name;
    for (std::size_t at = 0; at < length; ++at) {
      state = state * 1103515245u + 12345u;
      name += letters[(state >> 16) % 12 + (index % 3) * 9];
    }
    out.push_back(std::move(name));
  }
  return out;
}

std::string utf8(const std::wstring& text) { return std::string(text.begin(), text.end()); }

constexpr std::size_t kCandidates = 64;

void damerauWide(benchmark::State& state) {
  const auto candidates = names(static_cast<std::size_t>(state.range(0)), kCandidates);
  const std::wstring query = candidates[kCandidates / 2];
  const brivok::Levenshtein levenshtein;
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(levenshtein.damerau(query, candidates[at]));
    at = (at + 1) % kCandidates;
  }
}

void damerauUtf8(benchmark::State& state) {
  std::vector<std::string> candidates;
  for (const auto& name : names(static_cast<std::size_t>(state.range(0)), kCandidates))
    candidates.push_back(utf8(name));
  const std::string query = candidates[kCandidates / 2];
  const brivok::Levenshtein levenshtein;
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(levenshtein.damerau(query, candidates[at]));
    at = (at + 1) % kCandidates;
  }
}

void tanimotoWide(benchmark::State& state) {
  const auto candidates = names(static_cast<std::size_t>(state.range(0)), kCandidates);
  const std::wstring query = candidates[kCandidates / 2];
  const brivok::Levenshtein levenshtein;
  std::size_t at = 0;
  for (auto _ : state) {
    // The engine passes the candidate first and the query second, with letter pairs.
    benchmark::DoNotOptimize(levenshtein.tanimoto(candidates[at], query, 2));
    at = (at + 1) % kCandidates;
  }
}

void tanimotoUtf8(benchmark::State& state) {
  std::vector<std::string> candidates;
  for (const auto& name : names(static_cast<std::size_t>(state.range(0)), kCandidates))
    candidates.push_back(utf8(name));
  const std::string query = candidates[kCandidates / 2];
  const brivok::Levenshtein levenshtein;
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(levenshtein.tanimoto(candidates[at], query, 2));
    at = (at + 1) % kCandidates;
  }
}

}  // namespace

BENCHMARK(damerauWide)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(damerauUtf8)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(tanimotoWide)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(tanimotoUtf8)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

BENCHMARK_MAIN();
