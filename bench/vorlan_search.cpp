// Name search over a tree of 100,000 files (1,000 folders of 100): training the name index,
// storing and loading its catalog, and queries as the SEARCH method asks them: 1,000 long queries
// (names of the same kind, some of them present, some capitalised), answered through the vector
// index, and short queries that scan every name. Goal: a long query under 50 ms, a short one
// under 10 ms. No peer: the figures stand alone.
// Run: build/bench/bench_vorlan_search

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_names.hpp"
#include "engine/vorlan.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace brivok {

// The benchmark plants its tree the way a walk leaves it.
struct VorlanProbe {
  static void add(Vorlan& engine, uint64_t parent, uint64_t nid, Vorlan::party_t type, const std::string& name,
                  const std::string& ext) {
    Vorlan::Node& node = engine.tree[parent][nid];
    node.nid = nid;
    node.type = type;
    node.name = name;
    node.extension = ext;
    node.dislocation = "/source";
  }
};

}  // namespace brivok

namespace {

using brivok::Vorlan;

constexpr size_t folderCount = 1000;
constexpr size_t filesPerFolder = 100;
constexpr size_t queryCount = 1000;

struct Fixture {
  Fixture() : log(&fmk, "") {
    log.mode({});
    uint64_t nid = folderCount;
    const std::vector<std::wstring> all = bench::names(folderCount * filesPerFolder, 2024);
    for (uint64_t folder = 1; folder <= folderCount; ++folder) {
      brivok::VorlanProbe::add(engine, 0, folder, Vorlan::party_t::FOLDER, "folder_" + std::to_string(folder), "");
      for (size_t i = 0; i < filesPerFolder; ++i) {
        const std::string text = fmk.convert(all[(folder - 1) * filesPerFolder + i]);
        const size_t dot = text.rfind('.');
        brivok::VorlanProbe::add(engine, folder, ++nid, Vorlan::party_t::FILE, text.substr(0, dot),
                                 text.substr(dot + 1));
      }
    }
    // Queries of the same vocabulary, every third one a name of the tree and every fifth in capitals.
    const std::vector<std::wstring> asked = bench::names(queryCount, 7);
    for (size_t i = 0; i < queryCount; ++i) {
      std::wstring query = i % 3 == 0 ? all[i * 97] : asked[i];
      if (i % 5 == 0) fmk.transform(query, brivok::Framework::transform_t::UPPER);
      longQueries.push_back(fmk.convert(query));
    }
  }

  brivok::Framework fmk;
  brivok::Log log;
  Vorlan engine{&fmk, &log};
  std::vector<std::string> longQueries;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

Vorlan& trained() {
  static Vorlan& engine = [] () -> Vorlan& {
    fixture().engine.train();
    return fixture().engine;
  }();
  return engine;
}

void train(benchmark::State& state) {
  for (auto _ : state) fixture().engine.train();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * folderCount * (filesPerFolder + 1)));
}

void storeCatalog(benchmark::State& state) {
  const Vorlan& engine = trained();
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<char> catalog = engine.index();
    bytes = catalog.size();
    benchmark::DoNotOptimize(catalog.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void loadCatalog(benchmark::State& state) {
  Vorlan& engine = trained();
  const std::vector<char> catalog = engine.index();
  bool loaded = true;
  for (auto _ : state) loaded = engine.index(catalog) && loaded;
  if (!loaded) state.SkipWithError("the catalog was refused");
}

// Per query: items per second is queries per second.
void longQuery(benchmark::State& state) {
  const Vorlan& engine = trained();
  size_t hits = 0;
  for (auto _ : state) {
    for (const std::string& query : fixture().longQueries) hits += engine.search(query, 0, false, false).size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queryCount));
  state.counters["hits/query"] =
      static_cast<double>(hits) / static_cast<double>(state.iterations() * queryCount);
}

void shortQuery(benchmark::State& state) {
  static const std::vector<std::string> queries = {"*.pdf", "report", "notes.txt", "Clip", "xyz"};
  const Vorlan& engine = trained();
  size_t hits = 0;
  for (auto _ : state) {
    for (const std::string& query : queries) hits += engine.search(query, 0, false, false).size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queries.size()));
  state.counters["hits/query"] =
      static_cast<double>(hits) / static_cast<double>(state.iterations() * queries.size());
}

// A short query below one folder: the ancestor test runs for every folder of the tree.
void shortQueryInFolder(benchmark::State& state) {
  const Vorlan& engine = trained();
  size_t hits = 0;
  for (auto _ : state) hits += engine.search("report", 500, false, false).size();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  benchmark::DoNotOptimize(hits);
}

}  // namespace

BENCHMARK(train)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(storeCatalog)->Unit(benchmark::kMillisecond);
BENCHMARK(loadCatalog)->Unit(benchmark::kMillisecond);
BENCHMARK(longQuery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(shortQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(shortQueryInFolder)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
