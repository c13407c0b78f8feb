// The name index at the size of a large container: building it over 100,000 name vectors, answering
// 1,000 long-name queries the way name search asks them (one row at a time, k 1000 for this many
// names, and k 10 beside it), and saving and loading the graph in memory.
// Run: build/bench/bench_hnsw

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cwctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_names.hpp"
#include "engine/hnsw.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace {

constexpr size_t nameCount = 100000;
constexpr size_t queryCount = 1000;
constexpr uint16_t dimension = 31;

// The Latin, digit and punctuation part of name search's letter classes.
const std::map<wchar_t, int>& letterClasses() {
  static const std::map<wchar_t, int> classes = [] {
    std::map<wchar_t, int> table;
    const std::pair<const wchar_t*, int> groups[] = {
        {L"ao", 0},  {L"b", 2},   {L"g", 3},   {L"d", 4},   {L"e", 5},        {L"j", 6},
        {L"z", 7},   {L"i", 8},   {L"k", 9},   {L"l", 10},  {L"m", 11},       {L"hn", 12},
        {L"q", 13},  {L"pr", 14}, {L"cs", 15}, {L"t", 16},  {L"y", 17},       {L"f", 18},
        {L"x", 19},  {L"v", 21},  {L"w", 22},  {L"u", 24},  {L"<>~-_@%", 26}, {L"+=*:[](){}|^&", 27},
        {L",;!.?/'#\\\"`", 28},   {L"0123456789", 29},      {L" \t\n\r\f\v", 30}};
    for (const auto& [letters, group] : groups) {
      for (const wchar_t* c = letters; *c != 0; ++c) table[*c] = group;
    }
    return table;
  }();
  return classes;
}

// A name's vector as name search makes it: lower case, spaces dropped, a long name cut to its
// first and last 17 letters, then per letter class 1 + (i + 1) / 100 for the first letter of the
// class and 0.5 + (i + 1) / 100 more for each further one.
std::vector<float> nameVector(std::wstring name) {
  std::wstring text;
  for (wchar_t c : name) {
    if (c != L' ') text += static_cast<wchar_t>(std::towlower(c));
  }
  if (text.size() > 35) text = text.substr(0, 17) + text.substr(text.size() - 17);
  std::vector<float> v(dimension, 0.0F);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto found = letterClasses().find(text[i]);
    if (found == letterClasses().end()) continue;
    float& cell = v[found->second];
    cell = cell > 0 ? cell + 0.5F + static_cast<float>(i + 1) * 0.01F
                    : 1.0F + static_cast<float>(i + 1) * 0.01F;
  }
  return v;
}

struct Fixture {
  Fixture() : log(&fmk, "") {
    log.mode({});
    for (const auto& name : bench::names(nameCount, 2024)) vectors.push_back(nameVector(name));
    for (uint64_t i = 0; i < nameCount; ++i) ids.push_back(i + 1);
    // Queries: other names of the same kind, so most have near neighbours but few are exact.
    for (const auto& name : bench::names(queryCount, 7)) queries.push_back(nameVector(name));
  }

  std::unique_ptr<brivok::HNSW> build(uint16_t threads) const {
    auto index = std::make_unique<brivok::HNSW>(&fmk, &log);
    index->init("l2", dimension);
    index->index(nameCount, 16, 200, 100);
    index->add(vectors, ids, threads);
    index->ef(10);
    return index;
  }

  // Names of one vocabulary share letter classes, so many vectors coincide.
  size_t distinctVectors() const {
    std::set<std::vector<float>> seen(vectors.begin(), vectors.end());
    return seen.size();
  }

  brivok::Framework fmk;
  brivok::Log log;
  std::vector<std::vector<float>> vectors;
  std::vector<uint64_t> ids;
  std::vector<std::vector<float>> queries;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

const brivok::HNSW& builtIndex() {
  static const std::unique_ptr<brivok::HNSW> index = fixture().build(0);
  return *index;
}

// Arg: threads given to add (0: the index's default, half the hardware threads).
void buildIndex(benchmark::State& state) {
  const Fixture& data = fixture();
  for (auto _ : state) {
    auto index = data.build(static_cast<uint16_t>(state.range(0)));
    benchmark::DoNotOptimize(index->countCurrent());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nameCount));
  state.counters["distinct"] = static_cast<double>(data.distinctVectors());
}

// Arg: k. Name search asks 10^floor(log10 N), at most 1000, so 1000 at this size.
void answerQueries(benchmark::State& state) {
  const brivok::HNSW& index = builtIndex();
  const auto k = static_cast<uint64_t>(state.range(0));
  size_t found = 0;
  for (auto _ : state) {
    for (const auto& query : fixture().queries) found += index.query({query}, k, 0).first.size();
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queryCount));
}

void saveToMemory(benchmark::State& state) {
  const brivok::HNSW& index = builtIndex();
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<char> blob;
    index.save(blob);
    bytes = blob.size();
    benchmark::DoNotOptimize(blob.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

void loadFromMemory(benchmark::State& state) {
  std::vector<char> blob;
  builtIndex().save(blob);
  for (auto _ : state) {
    brivok::HNSW index(&fixture().fmk, &fixture().log);
    index.init("l2", dimension);
    index.load(blob, nameCount);
    benchmark::DoNotOptimize(index.countCurrent());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blob.size()));
}

}  // namespace

BENCHMARK(buildIndex)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(answerQueries)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(saveToMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(loadFromMemory)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
