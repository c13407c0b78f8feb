// Packing a corpus of real files through the engine (walk, name index, workers, metadata record;
// the engine fsyncs every file it writes), beside what a user would run instead, in the same run,
// the peer's output fsynced too (sync FILE: the file alone, not every file system of the machine):
//   tar cf + sync                         against NONE        (goals: 2x on one thread, 1.25x on all cores)
//   tar cf - | lz4 + sync                 against LZ4         (goal: 1.25x)
//   tar cf - | zstd --ultra -22 -T<n>     against ZSTD        (goal: 1.3x the time, 1.02x the size)
//   tar cf - | xz -0 (1 MiB dict) -T<n>   against LZMA        (goal: 1.3x the time, 1.02x the size)
// The xz peer compresses with the very settings of our LZMA frames: preset 0 (fast mode, hc3,
// depth 4, nice 128) with the 1 MiB dictionary of preset 1.
// Each row runs in a child of its own, so that its peak memory (the child's largest resident
// set) is its alone. Rows: methods NONE, LZ4, ZSTD and LZMA, on 1 thread and on every core
// (nproc), optimize on and off.
// Peer and rows take turns (peer, ours, ours, peer, ...) for --runs rounds; the table gives the
// median of each and the median of the ratios taken round by round, which a machine whose speed
// drifts during the run does not move. The engine's time is split into the walk (src, which also
// collects the name vectors) and the packing (vor: the workers, the name index built beside
// them, the metadata record).
// Run: build/bench/bench_vorlan_pack CORPUS [--scratch=DIR, default CORPUS/..]
//        [--rows=NONE,LZ4,ZSTD,LZMA] [--threads=1,<nproc>] [--optimize=on,off] [--runs=1] [--no-peers] [--field]
//        [--budget=BYTES] [--max-frame=BYTES]
// --budget sets the memory the compressions running at once may hold (default: derived from the
// memory available); --max-frame the part files' largest frame (default 250 MiB), so that a small
// corpus makes several frames that compress at once.
// Make a corpus with bench/make-corpus DEST 1024. --field first runs
// ../shared/bench/peers on the corpus where that checkout is present: the wider field of peers
// (7-Zip, squashfs, zstd -3 and -19); the report does not ask for it.
// ZSTD rows take long: the part file compresses frames with zstd's slowest level, as
// zstd --ultra -22 does.

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_clock.hpp"
#include "engine/vorlan.hpp"
#include "runtime/budget.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Outcome {
  double seconds = 0;
  uint64_t bytes = 0;  // what the run wrote
  long peakKiB = 0;    // the child's largest resident set
  double walk = 0;     // engine only: src
  double pack = 0;     // engine only: vor
  bool done = false;
};

// Phases the child reports back through a page shared with the parent.
struct Phases {
  double walk = 0;
  double pack = 0;
};

Phases* shared() {
  static Phases* page = static_cast<Phases*>(
      ::mmap(nullptr, sizeof(Phases), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  return page;
}

// Runs body in a child and measures it there; the child's exit status says whether it held.
template <typename Body>
Outcome measured(Body&& body) {
  Outcome outcome;
  *shared() = Phases{};
  std::fflush(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return outcome;
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.peakKiB = usage.ru_maxrss;
  outcome.done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  outcome.walk = shared()->walk;
  outcome.pack = shared()->pack;
  return outcome;
}

uint64_t bytesIn(const std::string& directory) {
  uint64_t total = 0;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(directory, ignored)) {
    if (entry.is_regular_file(ignored)) total += entry.file_size(ignored);
  }
  return total;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<std::string> words(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream stream(list);
  std::string word;
  while (std::getline(stream, word, ',')) {
    if (!word.empty()) out.push_back(word);
  }
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The medians of a row's rounds and of its round-by-round ratios to the peer.
struct Row {
  std::vector<Outcome> runs;
  std::vector<double> timeRatios;
  std::vector<double> memoryRatios;

  double seconds() const { return pick([](const Outcome& o) { return o.seconds; }); }
  double walk() const { return pick([](const Outcome& o) { return o.walk; }); }
  double pack() const { return pick([](const Outcome& o) { return o.pack; }); }
  double peakKiB() const { return pick([](const Outcome& o) { return static_cast<double>(o.peakKiB); }); }
  double bytes() const { return pick([](const Outcome& o) { return static_cast<double>(o.bytes); }); }
  bool done() const {
    return !runs.empty() && std::all_of(runs.begin(), runs.end(), [](const Outcome& o) { return o.done; });
  }

  template <typename Field>
  double pick(Field field) const {
    std::vector<double> values;
    for (const Outcome& run : runs) values.push_back(field(run));
    return median(values);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string corpusArg;
  std::string scratchArg;
  std::vector<std::string> rows = {"NONE", "LZ4", "ZSTD", "LZMA"};
  std::vector<std::string> threadList = {"1", std::to_string(bench::cores())};
  std::vector<std::string> optimizeList = {"on", "off"};
  int rounds = 1;
  bool peers = true;
  bool field = false;  // the peers script first
  uint64_t budget = 0;    // 0: derived
  uint32_t maxFrame = 0;  // 0: the default
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&arg](const char* option) {
      const std::string prefix = std::string(option) + "=";
      return arg.compare(0, prefix.size(), prefix) == 0 ? arg.substr(prefix.size()) : std::string();
    };
    if (!value("--scratch").empty()) {
      scratchArg = value("--scratch");
    } else if (!value("--rows").empty()) {
      rows = words(value("--rows"));
    } else if (!value("--threads").empty()) {
      threadList = words(value("--threads"));
    } else if (!value("--optimize").empty()) {
      optimizeList = words(value("--optimize"));
    } else if (!value("--runs").empty()) {
      rounds = std::max(1, std::atoi(value("--runs").c_str()));
    } else if (!value("--budget").empty()) {
      budget = std::strtoull(value("--budget").c_str(), nullptr, 10);
    } else if (!value("--max-frame").empty()) {
      maxFrame = static_cast<uint32_t>(std::strtoul(value("--max-frame").c_str(), nullptr, 10));
    } else if (arg == "--no-peers") {
      peers = false;
    } else if (arg == "--field") {
      field = true;
    } else if (corpusArg.empty() && arg.compare(0, 2, "--") != 0) {
      corpusArg = arg;
    } else {
      corpusArg.clear();
      break;
    }
  }
  if (corpusArg.empty() || shared() == MAP_FAILED) {
    std::fprintf(stderr,
                 "usage: %s CORPUS [--scratch=DIR] [--rows=NONE,LZ4,ZSTD,LZMA] [--threads=1,N] [--optimize=on,off] "
                 "[--runs=N] [--no-peers] [--field] [--budget=BYTES] [--max-frame=BYTES]\n",
                 argv[0]);
    return 2;
  }
  const std::string corpus = fs::absolute(corpusArg).lexically_normal().string();
  const std::string scratch =
      fs::absolute(scratchArg.empty() ? fs::path(corpus).parent_path().string() : scratchArg).string() +
      "/vorlan_pack_bench";
  fs::create_directories(scratch);
  const std::string parent = fs::path(corpus).parent_path().string();
  const std::string base = fs::path(corpus).filename().string();
  const std::string tarFile = scratch + "/peer.tar";

  const auto shell = [&](const std::string& command) {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    Outcome outcome = measured([&] {
      const std::string line = "cd '" + parent + "' && " + command + " && sync '" + tarFile + "'";
      return std::system(line.c_str()) == 0;
    });
    outcome.bytes = fs::exists(tarFile) ? fs::file_size(tarFile) : 0;
    return outcome;
  };
  const auto engine = [&](brivok::Hash::method_t method, uint16_t threads, bool optimize) {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    Outcome outcome = measured([&] {
      brivok::Framework fmk;
      brivok::Log log(&fmk, "");
      log.mode({brivok::Log::mode_t::CONSOLE});
      // The corpus holds links whose targets it did not copy: naming each one it leaves out is
      // no part of what is timed.
      log.level(brivok::Log::level_t::ERROR);
      brivok::Vorlan packer(&fmk, &log);
      packer.threads(threads);
      packer.optimize(optimize);
      packer.methodCompress(method);
      if (maxFrame != 0 && !packer.scale(0, maxFrame, 0, 0)) return false;
      brivok::MemoryBudget::shared().limit(budget);
      const Clock::time_point start = Clock::now();
      if (!packer.src(corpus, 0)) return false;
      const Clock::time_point walked = Clock::now();
      packer.destination(scratch, "bench");
      const bool packed = packer.vor();
      shared()->walk = std::chrono::duration<double>(walked - start).count();
      shared()->pack = std::chrono::duration<double>(Clock::now() - walked).count();
      return packed;
    });
    outcome.bytes = bytesIn(scratch);
    return outcome;
  };

  if (field) {
    fs::remove_all(scratch);
    const std::string line = "'" + std::string(VORLAN_SHARED_DIR) + "/bench/peers' '" + corpus + "' '" + scratch + "'";
    std::fflush(stdout);
    if (std::system(line.c_str()) != 0) std::fprintf(stderr, "the peers script failed\n");
    fs::remove_all(scratch);
    fs::create_directories(scratch);
  }
  std::printf("corpus %s; warm page cache; %d round(s), medians; ratios to the peer above each block, "
              "taken round by round\n",
              corpus.c_str(), rounds);
  std::printf("%-30s %8s %8s %8s %14s %10s %8s %8s %8s\n", "row", "seconds", "src", "vor", "bytes", "peak KiB",
              "x time", "x size", "x memory");
  struct Method {
    const char* row;
    brivok::Hash::method_t method;
  };
  const auto peerFor = [&](const std::string& row, const std::string& threads) -> std::pair<std::string, std::string> {
    const std::string tar = "tar cf - '" + base + "'";
    if (row == "NONE") return {"tar cf + sync", "tar cf '" + tarFile + "' '" + base + "'"};
    if (row == "LZ4") return {"tar | lz4 + sync", tar + " | lz4 -q > '" + tarFile + "'"};
    if (row == "LZMA") {
      return {"tar | xz -0 (dict 1 MiB) -T" + threads + " + sync",
              tar + " | xz -q --lzma2=preset=0,dict=1MiB -T" + threads + " > '" + tarFile + "'"};
    }
    return {"tar | zstd --ultra -22 -T" + threads + " + sync",
            tar + " | zstd -q --ultra -22 -T" + threads + " > '" + tarFile + "'"};
  };
  for (const Method& method : {Method{"NONE", brivok::Hash::method_t::NONE}, Method{"LZ4", brivok::Hash::method_t::LZ4},
                               Method{"ZSTD", brivok::Hash::method_t::ZSTD},
                               Method{"LZMA", brivok::Hash::method_t::LZMA}}) {
    if (!has(rows, method.row)) continue;
    for (const std::string& threadText : threadList) {
      const uint16_t threads = static_cast<uint16_t>(std::atoi(threadText.c_str()));
      const auto [label, command] = peerFor(method.row, threadText);
      Row peer;
      std::vector<Row> own(optimizeList.size());
      for (int round = 0; round < rounds; ++round) {
        if (peers) peer.runs.push_back(shell(command));
        for (size_t o = 0; o < optimizeList.size(); ++o) {
          const Outcome run = engine(method.method, threads, optimizeList[o] == "on");
          own[o].runs.push_back(run);
          if (peers) {
            own[o].timeRatios.push_back(run.seconds / peer.runs.back().seconds);
            own[o].memoryRatios.push_back(static_cast<double>(run.peakKiB) /
                                          static_cast<double>(peer.runs.back().peakKiB));
          }
        }
      }
      if (peers) {
        std::printf("%-30s %8.2f %8s %8s %14.0f %10.0f%s\n", label.c_str(), peer.seconds(), "", "", peer.bytes(),
                    peer.peakKiB(), peer.done() ? "" : "  FAILED");
      }
      for (size_t o = 0; o < optimizeList.size(); ++o) {
        const Row& row = own[o];
        const std::string name = std::string(method.row) + " T" + threadText +
                                 (optimizeList[o] == "on" ? " optimize" : "");
        std::printf("%-30s %8.2f %8.2f %8.2f %14.0f %10.0f", name.c_str(), row.seconds(), row.walk(), row.pack(),
                    row.bytes(), row.peakKiB());
        if (peers) {
          std::printf(" %8.2f %8.3f %8.2f", median(row.timeRatios), row.bytes() / peer.bytes(),
                      median(row.memoryRatios));
        }
        std::printf("%s\n", row.done() ? "" : "  FAILED");
        std::fflush(stdout);
      }
    }
  }
  fs::remove_all(scratch);
  return 0;
}
