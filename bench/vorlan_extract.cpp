// Extraction of a corpus of real files packed with NONE, LZ4, ZSTD and LZMA, on the calling
// thread and over workers on every core (nproc; the container is packed over as many threads, so
// segmented, which is when a whole extraction uses workers), timed in the same run as
// ../shared/bench/peers. LZMA's peer, xz -dc | tar x, is timed here beside each row (that script
// has no xz row): its archive is made by xz -T<nproc> with the settings of our LZMA frames, so in
// blocks, and the row over workers gives xz as many threads. Each extraction runs in a child
// process of its own, so its peak memory is its own. A single small file (the one closest to
// 4 KiB) is also taken out of each container, opening and the name search included, as the
// EXTRACT method does with a name. Every extracted tree is compared with the corpus outside the
// timed runs.
// Goals: NONE and LZ4 at least as fast as tar xf / lz4 -d | tar x, ZSTD and LZMA at least 0.9
// times zstd -d | tar x and xz -d | tar x; one small file in under a twentieth of a whole
// extraction.
// Run: build/bench/bench_vorlan_extract CORPUS [SCRATCH, default CORPUS/..] [methods, default NONE,LZ4,ZSTD,LZMA]
// Make a corpus with ../shared/bench/make-corpus DEST 1024.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_clock.hpp"
#include "container/hash.hpp"
#include "engine/vorlan.hpp"
#include "lib/cityhash.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using brivok::Framework;
using brivok::Hash;
using brivok::Log;
using brivok::Vorlan;

// Runs a command with its standard output sent to a file and its errors dropped.
bool run(const std::vector<std::string>& words, const std::string& output) {
  const int status = bench::runTo(words, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Timed {
  double seconds = 0;
  double peakMiB = 0;
  bool ok = false;
};

// Runs body in a child process: its wall time, its own peak resident memory, and whether it
// returned true.
Timed inChild(const std::function<bool()>& body) {
  std::fflush(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  Timed timed;
  if (child > 0 && ::wait4(child, &status, 0, &usage) == child) {
    timed.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    timed.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    timed.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return timed;
}

// Whether every regular file and link of the corpus came out with its bytes; the files that
// differ are named on standard error.
bool sameFiles(const std::string& corpus, const std::string& copy) {
  size_t wrong = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(corpus, error), end; !error && it != end; it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(corpus);
    const fs::path other = fs::path(copy) / relative;
    const fs::file_status status = it->symlink_status();
    bool same = false;
    if (fs::is_symlink(status)) {
      // A dangling link is left out by the walk that packs.
      same = !fs::exists(it->path(), error) || fs::is_symlink(fs::symlink_status(other));
      error.clear();
    } else if (fs::is_regular_file(status)) {
      std::ifstream a(it->path(), std::ios::binary);
      std::ifstream b(other, std::ios::binary);
      const std::string left((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
      const std::string right((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
      same = fs::is_regular_file(fs::symlink_status(other)) && left == right;
    } else {
      same = fs::is_directory(fs::symlink_status(other)) || !fs::is_directory(status);
    }
    if (!same && ++wrong <= 10) std::fprintf(stderr, "differs: %s\n", relative.c_str());
  }
  return wrong == 0;
}

// The peers' extraction times, by the peer's name.
std::map<std::string, double> peerTimes(const std::string& text) {
  std::map<std::string, double> times;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t pack = line.find(" pack ");
    const size_t extract = line.find("extract ");
    if (pack == std::string::npos || extract == std::string::npos) continue;
    std::string name = line.substr(0, pack);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    times[name] = std::atof(line.c_str() + extract + 8);
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS [SCRATCH] [methods]\n", argv[0]);
    return 2;
  }
  // A line at a time: a run that is stopped part of the way still leaves its rows.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string corpus = fs::absolute(argv[1]).lexically_normal().string();
  const std::string scratch =
      (argc > 2 ? fs::absolute(argv[2]) : fs::path(corpus).parent_path() / "extract-bench").lexically_normal().string();
  const std::string methods = argc > 3 ? argv[3] : "NONE,LZ4,ZSTD,LZMA";
  const uint16_t cores = static_cast<uint16_t>(bench::cores());
  fs::create_directories(scratch);
  Framework fmk;
  Log log(&fmk, "");
  log.mode({Log::mode_t::CONSOLE});
  // The corpus holds links whose targets it did not copy: packing names each one it leaves out,
  // which is no part of the rows.
  log.level(Log::level_t::ERROR);

  // The small file: the regular file whose size is closest to 4 KiB.
  std::string small;
  uint64_t smallSize = 0;
  uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const uint64_t size = entry.file_size();
    bytes += size;
    const auto distance = [](uint64_t s) { return s > 4096 ? s - 4096 : 4096 - s; };
    if (small.empty() || distance(size) < distance(smallSize)) {
      small = entry.path().string();
      smallSize = size;
    }
  }
  std::printf("corpus %s: %.0f MiB; warm page cache\n", corpus.c_str(), static_cast<double>(bytes) / 1048576.0);

  const std::string peersOut = scratch + "/peers.txt";
  run({std::string(VORLAN_SHARED_DIR) + "/bench/peers", corpus, scratch + "/peers"}, peersOut);
  std::ifstream peersFile(peersOut);
  const std::string peersText((std::istreambuf_iterator<char>(peersFile)), std::istreambuf_iterator<char>());
  std::printf("%s", peersText.c_str());
  const std::map<std::string, double> peers = peerTimes(peersText);
  fs::remove_all(scratch + "/peers");

  const std::map<std::string, std::pair<Hash::method_t, std::string>> rows = {
      {"NONE", {Hash::method_t::NONE, "tar"}},
      {"LZ4", {Hash::method_t::LZ4, "tar+lz4"}},
      {"ZSTD", {Hash::method_t::ZSTD, "tar+zstd-3 T1"}},
      {"LZMA", {Hash::method_t::LZMA, ""}},
  };
  // xz's archive of the corpus, made outside the timed runs, and its extraction by workers threads.
  const std::string xzFile = scratch + "/peer.tar.xz";
  const std::string parent = fs::path(corpus).parent_path().string();
  const std::string base = fs::path(corpus).filename().string();
  const auto xzSeconds = [&](uint16_t workers) {
    const std::string out = scratch + "/xz-out";
    fs::remove_all(out);
    fs::create_directories(out);
    const Timed taken = inChild([&] {
      const std::string line = "xz -dc -T" + std::to_string(workers) + " '" + xzFile + "' | tar xf - -C '" + out + "'";
      return std::system(line.c_str()) == 0;
    });
    fs::remove_all(out);
    return taken.ok ? taken.seconds : 0.0;
  };
  std::printf("\n%-6s %-8s %10s %10s %12s %10s\n", "method", "workers", "seconds", "peer", "peer/ours", "peak MiB");
  for (const auto& [name, row] : rows) {
    if (methods.find(name) == std::string::npos) continue;
    const std::string boxes = scratch + "/box-" + name;
    fs::remove_all(boxes);
    fs::create_directories(boxes);
    const Timed packed = inChild([&] {
      Vorlan packer(&fmk, &log);
      packer.threads(cores);
      packer.methodCompress(row.first);
      if (!packer.src(corpus, 0)) return false;
      packer.destination(boxes, "box");
      return packer.vor();
    });
    if (!packed.ok) {
      std::fprintf(stderr, "%s: packing failed\n", name.c_str());
      continue;
    }
    const bool xz = row.first == Hash::method_t::LZMA;
    if (xz) {
      const std::string line = "cd '" + parent + "' && tar cf - '" + base + "' | xz -q --lzma2=preset=0,dict=1MiB -T" +
                               std::to_string(cores) + " > '" + xzFile + "'";
      if (std::system(line.c_str()) != 0) std::fprintf(stderr, "xz could not make its archive\n");
    }
    const auto peer = peers.find(row.second);
    double whole = 0;
    for (const uint16_t workers : {uint16_t{1}, cores}) {
      const double peerSeconds = xz ? xzSeconds(workers) : peer == peers.end() ? 0 : peer->second;
      const std::string out = scratch + "/out";
      fs::remove_all(out);
      fs::create_directories(out);
      const Timed taken = inChild([&] {
        Vorlan engine(&fmk, &log);
        engine.threads(workers);
        engine.methodCompress(row.first);
        const Clock::time_point start = Clock::now();
        if (!engine.vorlan(boxes + "/box.avn")) return false;
        const Clock::time_point opened = Clock::now();
        engine.destination(out, "");
        const bool done = engine.unvor(0);
        std::fprintf(stderr, "%s, %u workers: opening %.3f s, extraction %.3f s\n", name.c_str(), workers,
                     std::chrono::duration<double>(opened - start).count(),
                     std::chrono::duration<double>(Clock::now() - opened).count());
        return done;
      });
      const bool same = taken.ok && sameFiles(corpus, out);
      if (workers == 1) whole = taken.seconds;
      std::printf("%-6s %-8u %10.2f %10.2f %12.2f %10.0f%s\n", name.c_str(), workers, taken.seconds, peerSeconds,
                  taken.seconds > 0 ? peerSeconds / taken.seconds : 0.0, taken.peakMiB,
                  same ? "" : "  (extraction failed or differs)");
      fs::remove_all(out);
    }
    // One small file by its name, opening included, as EXTRACT with a name does.
    const std::string out = scratch + "/one";
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string leaf = fs::path(small).filename().string();
    const Timed one = inChild([&] {
      Vorlan engine(&fmk, &log);
      engine.methodCompress(row.first);
      if (!engine.vorlan(boxes + "/box.avn")) return false;
      engine.destination(out, "");
      std::vector<uint64_t> nids;
      for (const Vorlan::hit_t& hit : engine.search(leaf, 0, false, true)) {
        if (hit.second->num == 0) nids.push_back(hit.second->nid);
      }
      const bool done = !nids.empty() && engine.unvor(nids);
      if (!done) std::fprintf(stderr, "%s: %zu nodes named %s, extraction failed\n", name.c_str(), nids.size(), leaf.c_str());
      return done;
    });
    std::printf("%-6s %-8s %10.3f %10s %12s %10.0f  one file of %llu bytes: %.3f of a whole extraction%s\n",
                name.c_str(), "one", one.seconds, "", "", one.peakMiB, static_cast<unsigned long long>(smallSize),
                whole > 0 ? one.seconds / whole : 0.0, one.ok ? "" : "  (failed)");
    fs::remove_all(out);
    fs::remove_all(boxes);
    if (xz) fs::remove_all(xzFile);
  }
  return 0;
}
