// Name search over a tree of 100,000 files (1,000 folders of 100): training the name index,
// storing and loading its catalog, and queries as the SEARCH method asks them: 1,000 long queries
// (names of the same kind, some of them present, some capitalised), answered through the vector
// index, and short queries that scan every name. Goal: a long query under 50 ms, a short one
// under 10 ms. Then the tree is packed (its files' data left out) and the vorlan program runs
// INFO and a short SEARCH over its container, each timed from start to end (opening, the listing
// written to /dev/null) with its peak memory, median of a few runs. No peer: the figures stand
// alone.
// Run: build/bench/bench_vorlan_search [--benchmark_filter=... leaves the program runs out]
//
// Given a directory, the same figures over a real tree instead, beside find over that tree in
// the same run: scanning it into nodes (the walk of Vorlan::src; goal: at most 1.5 times find),
// training the name index (which src ends with), opening a container of the tree from its
// record, and 1,000 long and 1,000 short queries, each timed on its own (median, 99th
// percentile, slowest). The container is packed with its files'
// data left out: opening reads only the record, which holds every node all the same.
// Run: build/bench/bench_vorlan_search TREE [rounds, default 5] [scratch directory, default /tmp]
// A real tree of 100,000 entries or more: bench/make-corpus DEST 3072

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_clock.hpp"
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

  static size_t nodes(const Vorlan& engine) {
    size_t count = 0;
    for (const auto& [parent, children] : engine.tree) count += children.size();
    return count;
  }

  // "name.ext" (or the name) of every node, in tree order.
  static std::vector<std::string> names(const Vorlan& engine) {
    std::vector<std::string> out;
    for (const auto& [parent, children] : engine.tree) {
      for (const auto& [nid, node] : children) {
        out.push_back(node.extension.empty() ? node.name : node.name + "." + node.extension);
      }
    }
    return out;
  }

  // The file names of every folder, by the folder's name.
  static std::vector<std::pair<std::string, std::vector<std::string>>> folders(const Vorlan& engine) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    const auto top = engine.tree.find(0);
    if (top == engine.tree.end()) return out;
    for (const auto& [nid, folder] : top->second) {
      std::vector<std::string> files;
      const auto children = engine.tree.find(nid);
      if (children != engine.tree.end()) {
        for (const auto& [child, node] : children->second) {
          files.push_back(node.extension.empty() ? node.name : node.name + "." + node.extension);
        }
      }
      out.emplace_back(folder.name, std::move(files));
    }
    return out;
  }

  // The walk of src alone, without the training src ends with.
  static void walk(Vorlan& engine, const std::string& root) {
    engine.sourceRoot = root;
    engine.sourceBase = root;
    engine.walk(root, 0, 0);
  }

  // Every file of the tree as empty: packing then writes the record and no data.
  static void hollow(Vorlan& engine) {
    for (auto& [parent, children] : engine.tree) {
      for (auto& [nid, node] : children) {
        if (node.type == Vorlan::party_t::FILE) node.length = 0;
      }
    }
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

// One run of the vorlan program, its output dropped.
bench::Ran runTool(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {VORLAN_TOOL};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return bench::timed(words);
}

// The fixture's names laid out on disk as empty files, packed by the engine as INTRACT packs,
// then INFO and a short SEARCH over the container through the program.
int toolRuns() {
  namespace fs = std::filesystem;
  constexpr int runs = 5;
  const std::string scratch =
      (fs::temp_directory_path() / ("bench_vorlan_search_" + std::to_string(::getpid()))).string();
  const std::string root = scratch + "/tree";
  const std::string container = scratch + "/box.avn";
  const auto cleanUp = [&] {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  };
  Fixture& made = fixture();
  for (const auto& [folder, children] : brivok::VorlanProbe::folders(made.engine)) {
    const std::string directory = root + "/" + folder;
    fs::create_directories(directory);
    for (const std::string& file : children) {
      const int fd = ::open((directory + "/" + file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
  }
  size_t names = 0;
  {
    Vorlan packer(&made.fmk, &made.log);
    packer.methodCompress(brivok::Hash::method_t::NONE);
    const bool scanned = packer.src(root, 0);
    names = brivok::VorlanProbe::nodes(packer);
    packer.destination(scratch, "box");
    if (!scanned || !packer.vor()) {
      std::fprintf(stderr, "the tree could not be packed into %s\n", container.c_str());
      cleanUp();
      return 1;
    }
  }
  fs::remove_all(root);
  struct Asked {
    const char* what;
    std::vector<std::string> arguments;
  };
  const Asked asked[] = {
      {"INFO", {"--method=INFO", "--vorlan=" + container}},
      {"SEARCH \"report\"", {"--method=SEARCH", "--vorlan=" + container, "--name=report"}},
  };
  bool ok = true;
  for (const Asked& one : asked) {
    std::vector<double> times, peaks;
    bool held = true;
    for (int run = 0; run < runs; ++run) {
      const bench::Ran done = runTool(one.arguments);
      held = held && done.ok;
      times.push_back(done.seconds);
      peaks.push_back(done.peakMiB);
    }
    std::printf("tool %s, %zu names: median %.1f ms, peak %.1f MiB (the program from start to end, opening "
                "included; %d runs)%s\n",
                one.what, names, bench::median(times) * 1e3, bench::median(peaks), runs, held ? "" : "  FAILED");
    ok = ok && held;
  }
  std::fflush(stdout);
  cleanUp();
  return ok ? 0 : 1;
}

}  // namespace

BENCHMARK(train)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(storeCatalog)->Unit(benchmark::kMillisecond);
BENCHMARK(loadCatalog)->Unit(benchmark::kMillisecond);
BENCHMARK(longQuery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(shortQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(shortQueryInFolder)->Unit(benchmark::kMillisecond);

namespace tree {

using bench::median;
using bench::quantile;
using bench::seconds;

bool find(const std::string& where) { return bench::runQuietly({"find", where}); }

// Long queries: names of the tree longer than a short query, every fifth in capitals and every
// third with two letters swapped, so that the index has to find near names as well as exact ones.
// Short ones: names of ten characters or fewer and extension patterns of the tree.
void queries(brivok::Framework& fmk, const std::vector<std::string>& names,
             std::vector<std::string>& longOnes, std::vector<std::string>& shortOnes) {
  std::vector<std::wstring> longNames, shortNames;
  for (const std::string& name : names) {
    std::wstring wide = fmk.convert(name);
    if (wide.empty()) continue;
    (wide.size() > 10 ? longNames : shortNames).push_back(std::move(wide));
  }
  for (size_t i = 0; i < queryCount && !longNames.empty(); ++i) {
    std::wstring query = longNames[(i * 7919) % longNames.size()];
    if (i % 3 == 1) std::swap(query[query.size() / 2], query[query.size() / 2 - 1]);
    if (i % 5 == 0) fmk.transform(query, brivok::Framework::transform_t::UPPER);
    longOnes.push_back(fmk.convert(query));
  }
  static const char* const patterns[] = {"*.h",    "*.gz",     "*.so",   "*.html", "*.mo",
                                         "README", "Makefile", "config", ".PY",    "zzz"};
  for (size_t i = 0; i < queryCount; ++i) {
    if (i % 4 == 0 || shortNames.empty()) {
      shortOnes.emplace_back(patterns[(i / 4) % std::size(patterns)]);
    } else {
      shortOnes.push_back(fmk.convert(shortNames[(i * 7919) % shortNames.size()]));
    }
  }
}

// Wall time per query, and the processor time of the asking thread: on a loaded machine the
// second shows what a query costs when it is not kept waiting.
struct Timed {
  std::vector<double> each;
  std::vector<double> busy;
  size_t hits = 0;
};

double threadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Timed ask(const Vorlan& engine, const std::vector<std::string>& asked) {
  Timed timed;
  for (const std::string& query : asked) {
    size_t found = 0;
    const double start = threadSeconds();
    timed.each.push_back(seconds([&] { found = engine.search(query, 0, false, false).size(); }));
    timed.busy.push_back(threadSeconds() - start);
    timed.hits += found;
  }
  return timed;
}

// Processor time of the children that ended so far (find's).
double childrenSeconds() {
  rusage used{};
  ::getrusage(RUSAGE_CHILDREN, &used);
  const auto add = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec * 1e-6; };
  return add(used.ru_utime) + add(used.ru_stime);
}

void row(const char* what, const std::vector<double>& times, double findTime) {
  std::printf("%-44s %9.1f ms", what, median(times) * 1e3);
  if (findTime > 0) std::printf("  %5.2fx find", median(times) / findTime);
  std::printf("\n");
}

void queryRow(const char* what, const Timed& timed, double goal) {
  std::printf("%-20s wall: median %7.3f ms, p99 %7.3f ms, slowest %7.3f ms (goal < %.0f ms)\n",
              what, median(timed.each) * 1e3, quantile(timed.each, 0.99) * 1e3,
              quantile(timed.each, 1.0) * 1e3, goal);
  std::printf("%-20s processor: median %7.3f ms, p99 %7.3f ms; %.1f hits a query\n", "",
              median(timed.busy) * 1e3, quantile(timed.busy, 0.99) * 1e3,
              static_cast<double>(timed.hits) /
                  static_cast<double>(std::max<size_t>(timed.each.size(), 1)));
}

int run(const std::string& where, int rounds, const std::string& scratch) {
  brivok::Framework fmk;
  brivok::Log log(&fmk, "");
  log.mode({});
  char resolved[PATH_MAX];
  if (::realpath(where.c_str(), resolved) == nullptr || !find(where)) {
    std::fprintf(stderr, "find cannot be run over %s\n", where.c_str());
    return 1;
  }
  const std::string root = resolved;
  const std::string name = "bench_vorlan_search_" + std::to_string(::getpid());
  const std::string container = scratch + "/" + name + ".avn";

  // Rounds alternate find and our scan, so that a load on the machine falls on both alike.
  std::vector<double> findTimes, scanTimes, walkTimes, trainTimes, openTimes;
  // Processor time (user and system) of find and of the walk: on a loaded machine the wall times
  // above also hold the waits for a processor.
  std::vector<double> findBusy, walkBusy;
  size_t entries = 0;
  size_t opened = 0;
  std::vector<std::string> names;
  for (int round = 0; round < rounds; ++round) {
    const double findStart = childrenSeconds();
    findTimes.push_back(seconds([&] { find(where); }));
    findBusy.push_back(childrenSeconds() - findStart);
    Vorlan engine(&fmk, &log);
    const double walkStart = threadSeconds();
    const double walk = seconds([&] { brivok::VorlanProbe::walk(engine, root); });
    walkBusy.push_back(threadSeconds() - walkStart);
    const double train = seconds([&] { engine.train(); });
    walkTimes.push_back(walk);
    trainTimes.push_back(train);
    scanTimes.push_back(walk + train);
    entries = brivok::VorlanProbe::nodes(engine);
    if (round == 0) {
      names = brivok::VorlanProbe::names(engine);
      brivok::VorlanProbe::hollow(engine);
      engine.methodCompress(brivok::Hash::method_t::NONE);
      engine.destination(scratch, name);
      if (!engine.vor()) {
        std::fprintf(stderr, "the tree could not be packed into %s\n", container.c_str());
        return 1;
      }
    }
  }
  // Opening, and the queries the SEARCH method asks of an opened container.
  std::unique_ptr<Vorlan> last;
  for (int round = 0; round < rounds; ++round) {
    auto engine = std::make_unique<Vorlan>(&fmk, &log);
    bool loaded = false;
    openTimes.push_back(seconds([&] { loaded = engine->vorlan(container); }));
    opened = brivok::VorlanProbe::nodes(*engine);
    if (!loaded || !engine->complete()) {
      std::fprintf(stderr, "the container %s did not open\n", container.c_str());
      return 1;
    }
    last = std::move(engine);
  }
  std::vector<std::string> longOnes, shortOnes;
  queries(fmk, names, longOnes, shortOnes);
  const Timed longTimed = ask(*last, longOnes);
  const Timed shortTimed = ask(*last, shortOnes);
  ::unlink(container.c_str());

  const double findTime = median(findTimes);
  std::printf("tree %s: %zu entries scanned, %zu opened, median of %d rounds\n", where.c_str(),
              entries, opened, rounds);
  row("find TREE > /dev/null", findTimes, 0);
  row("scan (the walk of Vorlan::src)", walkTimes, findTime);
  row("find, processor time", findBusy, 0);
  row("scan, processor time", walkBusy, median(findBusy));
  row("scan and training (all of Vorlan::src)", scanTimes, findTime);
  row("training the name index", trainTimes, 0);
  row("opening the container from its record", openTimes, 0);
  queryRow("1,000 long queries", longTimed, 50);
  queryRow("1,000 short queries", shortTimed, 10);
  return 0;
}

}  // namespace tree

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] != '-') {
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    return tree::run(argv[1], rounds, argc > 3 ? argv[3] : "/tmp");
  }
  // A run that picks benchmarks by name leaves the program runs out.
  const bool filtered = std::any_of(argv + 1, argv + argc, [](const char* arg) {
    return std::string_view(arg).starts_with("--benchmark_filter");
  });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return filtered ? 0 : toolRuns();
}
