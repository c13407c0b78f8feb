// Extraction of a corpus of real files packed with NONE, LZ4, ZSTD and LZMA, on the calling
// thread and over workers on every core (nproc; the container is packed over as many threads, so
// segmented, which is when a whole extraction uses workers), each timed beside its peer in the
// same run: tar xf, lz4 -dc | tar x, zstd -dc | tar x and xz -dc | tar x, whose archives are made
// before the timed runs (xz's by xz -T<nproc> with the settings of our LZMA frames, so in blocks;
// the row over workers gives xz as many threads). Each extraction runs in a child
// process of its own, so its peak memory is its own. A single small file (the one closest to
// 4 KiB) is also taken out of each container, opening and the name search included, as the
// EXTRACT method does with a name. Every extracted tree is compared with the corpus outside the
// timed runs.
// Goals: NONE and LZ4 at least as fast as tar xf / lz4 -d | tar x, ZSTD and LZMA at least 0.9
// times zstd -d | tar x and xz -d | tar x; one small file in under a twentieth of a whole
// extraction.
// Run: build/bench/bench_vorlan_extract CORPUS [SCRATCH, default CORPUS/..] [methods, default NONE,LZ4,ZSTD,LZMA]
// Make a corpus with bench/make-corpus DEST 1024.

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

  // Each row's peer: its archive of the corpus, made outside the timed runs, and the command that
  // extracts it. xz's archive is made by xz -T<nproc> with the settings of our LZMA frames, so in
  // blocks, and the row over workers gives xz as many threads.
  const std::string parent = fs::path(corpus).parent_path().string();
  const std::string base = fs::path(corpus).filename().string();
  struct Peer {
    Hash::method_t method;
    std::string archive;  // its file name in scratch
    std::string pack;     // a shell command run in the corpus's parent; ARCHIVE stands for the file
    std::string extract;  // ARCHIVE, OUT (the folder) and WORKERS (the thread count) filled in
  };
  const std::string tarred = "tar cf - '" + base + "'";
  const std::map<std::string, Peer> rows = {
      {"NONE", {Hash::method_t::NONE, "peer.tar", "tar cf ARCHIVE '" + base + "'", "tar xf ARCHIVE -C OUT"}},
      {"LZ4",
       {Hash::method_t::LZ4, "peer.tar.lz4", tarred + " | lz4 -q -f - ARCHIVE", "lz4 -dc ARCHIVE | tar xf - -C OUT"}},
      {"ZSTD",
       {Hash::method_t::ZSTD, "peer.tar.zst", tarred + " | zstd -q -3 -T1 -f -o ARCHIVE",
        "zstd -dc ARCHIVE | tar xf - -C OUT"}},
      {"LZMA",
       {Hash::method_t::LZMA, "peer.tar.xz",
        tarred + " | xz -q --lzma2=preset=0,dict=1MiB -T" + std::to_string(cores) + " > ARCHIVE",
        "xz -dc -TWORKERS ARCHIVE | tar xf - -C OUT"}},
  };
  const auto fill = [](std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
    return text;
  };
  // The peer's extraction into a fresh folder, timed in a child as ours are.
  const auto peerSeconds = [&](const Peer& peer, uint16_t workers) {
    const std::string out = scratch + "/peer-out";
    fs::remove_all(out);
    fs::create_directories(out);
    std::string line = fill(peer.extract, "ARCHIVE", "'" + scratch + "/" + peer.archive + "'");
    line = fill(fill(line, "OUT", "'" + out + "'"), "WORKERS", std::to_string(workers));
    const Timed taken = inChild([&] { return std::system(line.c_str()) == 0; });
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
      packer.methodCompress(row.method);
      if (!packer.src(corpus, 0)) return false;
      packer.destination(boxes, "box");
      return packer.vor();
    });
    if (!packed.ok) {
      std::fprintf(stderr, "%s: packing failed\n", name.c_str());
      continue;
    }
    const std::string archive = scratch + "/" + row.archive;
    const std::string made = "cd '" + parent + "' && " + fill(row.pack, "ARCHIVE", "'" + archive + "'");
    if (std::system(made.c_str()) != 0) std::fprintf(stderr, "%s: the peer could not make its archive\n", name.c_str());
    double whole = 0;
    for (const uint16_t workers : {uint16_t{1}, cores}) {
      const double peerTime = peerSeconds(row, workers);
      const std::string out = scratch + "/out";
      fs::remove_all(out);
      fs::create_directories(out);
      const Timed taken = inChild([&] {
        Vorlan engine(&fmk, &log);
        engine.threads(workers);
        engine.methodCompress(row.method);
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
      std::printf("%-6s %-8u %10.2f %10.2f %12.2f %10.0f%s\n", name.c_str(), workers, taken.seconds, peerTime,
                  taken.seconds > 0 ? peerTime / taken.seconds : 0.0, taken.peakMiB,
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
      engine.methodCompress(row.method);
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
    fs::remove_all(archive);
  }
  return 0;
}
