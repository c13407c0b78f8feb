// Packing a corpus of real files through the engine (walk, workers, metadata record, name index,
// every file synced), beside what a user would run instead, in the same run:
//   tar cf + sync                         against NONE        (goals: 2x on one thread, 1.25x on 8)
//   tar cf - | lz4                        against LZ4         (goal: 1.25x)
//   tar cf - | zstd --ultra -22 -T<n>     against ZSTD        (goal: 1.3x the time, 1.02x the size)
// Each row runs in a child of its own, so that its peak memory (the child's largest resident
// set) is its alone. Rows: methods NONE, LZ4 and ZSTD, on 1 and 8 threads, optimize on and off.
// Run: build/bench/bench_vorlan_pack CORPUS [SCRATCH, default CORPUS/..] [rows, default all]
//      where rows is a comma list of NONE, LZ4 and ZSTD.
// Make a corpus with ../shared/bench/make-corpus DEST 1024. ZSTD rows take long: the part file
// compresses frames with zstd's slowest level, as zstd --ultra -22 does.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/vorlan.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Outcome {
  double seconds = 0;
  uint64_t bytes = 0;     // what the run wrote
  long peakKiB = 0;       // the child's largest resident set
  bool done = false;
};

// Runs body in a child and measures it there; the child's exit status says whether it held.
template <typename Body>
Outcome measured(Body&& body) {
  Outcome outcome;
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

void print(const char* name, const Outcome& row, const Outcome& peer) {
  std::printf("%-28s %8.2f s %14llu B %8ld KiB   x%.2f time  x%.3f size  x%.2f memory%s\n", name, row.seconds,
              static_cast<unsigned long long>(row.bytes), row.peakKiB, row.seconds / peer.seconds,
              static_cast<double>(row.bytes) / static_cast<double>(peer.bytes),
              static_cast<double>(row.peakKiB) / static_cast<double>(peer.peakKiB), row.done ? "" : "  FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS [SCRATCH] [rows]\n", argv[0]);
    return 2;
  }
  const std::string corpus = fs::absolute(argv[1]).lexically_normal().string();
  const std::string scratch = fs::absolute(argc > 2 ? argv[2] : fs::path(corpus).parent_path().string()).string() +
                              "/vorlan_pack_bench";
  const std::string wanted = "," + std::string(argc > 3 ? argv[3] : "NONE,LZ4,ZSTD") + ",";
  fs::create_directories(scratch);
  const std::string parent = fs::path(corpus).parent_path().string();
  const std::string base = fs::path(corpus).filename().string();

  const auto shell = [&](const std::string& command, const std::string& output) {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    Outcome outcome = measured([&] {
      const std::string line = "cd '" + parent + "' && " + command + " && sync";
      return std::system(line.c_str()) == 0;
    });
    outcome.bytes = fs::exists(output) ? fs::file_size(output) : 0;
    return outcome;
  };
  const auto engine = [&](brivok::Hash::method_t method, uint16_t threads, bool optimize) {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    Outcome outcome = measured([&] {
      brivok::Framework fmk;
      brivok::Log log(&fmk, "");
      log.mode({brivok::Log::mode_t::CONSOLE});
      brivok::Vorlan packer(&fmk, &log);
      packer.threads(threads);
      packer.optimize(optimize);
      packer.methodCompress(method);
      if (!packer.src(corpus, 0)) return false;
      packer.destination(scratch, "bench");
      const bool packed = packer.vor();
      ::sync();
      return packed;
    });
    outcome.bytes = bytesIn(scratch);
    return outcome;
  };

  std::printf("corpus %s; one run per row, warm page cache; ratios to the peer above each block\n", corpus.c_str());
  const std::string tarFile = scratch + "/peer.tar";
  // A peer: what the table calls it, its command, and the thread count the engine rows below it use.
  struct Peer {
    std::string label;
    std::string command;
    uint16_t threads;
  };
  const auto block = [&](const char* row, brivok::Hash::method_t method, const std::vector<Peer>& peers) {
    if (wanted.find("," + std::string(row) + ",") == std::string::npos) return;
    for (const Peer& peer : peers) {
      const Outcome measuredPeer = shell(peer.command, tarFile);
      std::printf("%-28s %8.2f s %14llu B %8ld KiB%s\n", peer.label.c_str(), measuredPeer.seconds,
                  static_cast<unsigned long long>(measuredPeer.bytes), measuredPeer.peakKiB,
                  measuredPeer.done ? "" : "  FAILED");
      for (const bool optimize : {true, false}) {
        const Outcome own = engine(method, peer.threads, optimize);
        const std::string name =
            std::string(row) + " T" + std::to_string(peer.threads) + (optimize ? " optimize" : "");
        print(name.c_str(), own, measuredPeer);
      }
    }
  };
  const std::string tar = "tar cf - '" + base + "'";
  const std::string tarTo = "tar cf '" + tarFile + "' '" + base + "'";
  block("NONE", brivok::Hash::method_t::NONE, {{"tar cf + sync", tarTo, 1}, {"tar cf + sync", tarTo, 8}});
  block("LZ4", brivok::Hash::method_t::LZ4,
        {{"tar | lz4", tar + " | lz4 -q > '" + tarFile + "'", 1}, {"tar | lz4", tar + " | lz4 -q > '" + tarFile + "'", 8}});
  block("ZSTD", brivok::Hash::method_t::ZSTD,
        {{"tar | zstd --ultra -22 -T1", tar + " | zstd -q --ultra -22 -T1 > '" + tarFile + "'", 1},
         {"tar | zstd --ultra -22 -T8", tar + " | zstd -q --ultra -22 -T8 > '" + tarFile + "'", 8}});
  fs::remove_all(scratch);
  return 0;
}
