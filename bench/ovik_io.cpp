// Writing and reading back one part file that holds every regular file of a corpus of real files,
// beside what a user would run instead, in the same run and doing the same work:
//   write NONE                  against tar cf FILE; sync FILE            (goal: >= 0.8x tar's speed)
//   write LZ4                   against tar cf - | lz4 > FILE; sync FILE  (goal: >= 0.8x its speed)
//   read every item (NONE)      against tar xf FILE into a scratch dir    (goal: at least as fast)
//   one 4 KiB item, open incl.  against reading every item                (goal: < 1/100 of it)
//   write ZSTD on N threads     against zstd --ultra -22 -TN on the concatenation, synced (time
//                               and size; run once, it takes minutes)
// Writing stages the files as the packer does (each file read whole and staged by move, a dump
// every 32 MiB, as the packer does with NONE and LZ4, then one commit, which syncs the file), each file read
// into memory that Ovik::reusable gives back from earlier dumps. Each write runs in a child of its own, so that its peak memory (the child's largest resident set) is its alone;
// the peers' peak is the largest process of their pipeline. Rounds alternate ours and theirs;
// figures are medians. Every item is compared with its file once, outside the timed runs.
// Run: build/bench/bench_ovik_io CORPUS [SCRATCH, default CORPUS/..] [rounds, default 3]
//      [rows, default NONE,LZ4,ZSTD] [threads, default every core (nproc)] [dump every MiB, default 32]
// Make a corpus with bench/make-corpus DEST 1024.

#include <fcntl.h>
#include <spawn.h>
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
#include <fstream>
#include <string>
#include <vector>

#include "bench_clock.hpp"
#include "container/hash.hpp"
#include "container/ovik.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Outcome {
  double seconds = 0;
  long peakKiB = 0;  // the largest resident set of the child and what it waited for
  bool done = false;
};

// Runs body in a child and measures it there: the child times the body itself and leaves the
// figure in a shared page; its peak memory is the child's largest resident set. The parent stays
// small (it never holds file contents), so what a child inherits does not count.
template <typename Body>
Outcome measured(Body&& body) {
  Outcome outcome;
  void* shared = ::mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return outcome;
  auto* taken = static_cast<double*>(shared);
  *taken = -1;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const Clock::time_point start = Clock::now();
    const bool held = body();
    *taken = std::chrono::duration<double>(Clock::now() - start).count();
    ::_exit(held ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (child > 0 && ::wait4(child, &status, 0, &usage) == child) {
    outcome.seconds = *taken;
    outcome.peakKiB = usage.ru_maxrss;
    outcome.done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ::munmap(shared, sizeof(double));
  return outcome;
}

// A shell command line, as a user would type it, timed with its peak memory.
Outcome shell(const std::string& line) {
  Outcome outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
  const Clock::time_point start = Clock::now();
  pid_t child = 0;
  const int failed =
      posix_spawnp(&child, "sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return outcome;
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return outcome;
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.peakKiB = usage.ru_maxrss;
  outcome.done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
long median(std::vector<long> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A whole file in one read, as a packing worker reads its sources: into a vector that make(size)
// gives, or into the one given.
template <typename Make>
bool readWhole(const std::string& path, std::vector<char>& into, Make&& make) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  bool ok = size >= 0;
  if (ok) {
    into = make(static_cast<size_t>(size));
    size_t got = 0;
    while (ok && got < into.size()) {
      const ssize_t n = ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(got));
      ok = n > 0;
      if (ok) got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}
bool readWhole(const std::string& path, std::vector<char>& into) {
  return readWhole(path, into, [&](size_t size) {
    into.resize(size);
    return std::move(into);
  });
}

struct Source {
  std::string path;
  uint64_t size = 0;
};


std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct Series {
  std::vector<double> seconds;
  std::vector<long> peak;
  uint64_t bytes = 0;
  void add(const Outcome& outcome) {
    seconds.push_back(outcome.seconds);
    peak.push_back(outcome.peakKiB);
  }
  double time() const { return median(seconds); }
  long memory() const { return median(peak); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS [SCRATCH] [rounds] [rows] [threads]\n", argv[0]);
    return 2;
  }
  const fs::path corpusPath = fs::absolute(argv[1]).lexically_normal();
  const std::string corpus =
      (corpusPath.has_filename() ? corpusPath : corpusPath.parent_path()).string();
  const std::string scratch =
      argc > 2 ? fs::absolute(argv[2]).string() : fs::path(corpus).parent_path().string();
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string rowList = "," + std::string(argc > 4 ? argv[4] : "NONE,LZ4,ZSTD") + ",";
  const int threads = argc > 5 ? std::max(1, std::atoi(argv[5])) : static_cast<int>(bench::cores());
  // The packer dumps every 32 MiB (NONE and LZ4; ZSTD stages a whole frame).
  const uint64_t dumpEvery = (argc > 6 ? std::max(1, std::atoi(argv[6])) : 32) * (uint64_t{1} << 20);
  std::error_code made;
  fs::create_directories(scratch, made);  // the peers write there before any of ours
  const auto wanted = [&](const char* row) {
    return rowList.find("," + std::string(row) + ",") != std::string::npos;
  };

  brivok::Framework fmk;
  brivok::Log log(&fmk, "");
  log.mode({brivok::Log::mode_t::CONSOLE});

  // The regular files of the corpus, links not followed, in a fixed order.
  std::vector<Source> sources;
  uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    sources.push_back({entry.path().string(), entry.file_size()});
  }
  std::sort(sources.begin(), sources.end(),
            [](const Source& a, const Source& b) { return a.path < b.path; });
  const std::string joined = scratch + "/ovik_io.cat";
  {
    // Copied through a small buffer: the parent stays small (see measured()).
    std::vector<char> buffer(1 << 20);
    std::ofstream whole(joined, std::ios::binary | std::ios::trunc);
    for (Source& source : sources) {
      std::ifstream in(source.path, std::ios::binary);
      source.size = 0;
      while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        whole.write(buffer.data(), got);
        source.size += static_cast<uint64_t>(got);
      }
      if (in.bad()) {
        std::fprintf(stderr, "cannot read %s\n", source.path.c_str());
        return 1;
      }
      total += source.size;
    }
  }
  // The item read alone: the file nearest to 4 KiB, from the middle of the corpus.
  size_t single = 0;
  {
    uint64_t best = UINT64_MAX;
    for (size_t k = sources.size() / 2; k < sources.size(); ++k) {
      const uint64_t off = sources[k].size > 4096 ? sources[k].size - 4096 : 4096 - sources[k].size;
      if (sources[k].size != 0 && off < best) best = off, single = k;
      if (off == 0) break;
    }
  }
  std::printf("corpus %s: %zu files, %llu bytes; medians of %d rounds, warm page cache\n",
              corpus.c_str(), sources.size(), static_cast<unsigned long long>(total), rounds);

  const std::string part = scratch + "/ovik_io.avn";
  const std::string tarFile = scratch + "/ovik_io.tar";
  const std::string lz4File = scratch + "/ovik_io.tar.lz4";
  const std::string zstdFile = scratch + "/ovik_io.cat.zst";
  const std::string unpacked = scratch + "/ovik_io.x";
  const std::string parent = quoted(fs::path(corpus).parent_path().string());
  const std::string base = quoted(fs::path(corpus).filename().string());

  const auto writePart = [&](brivok::Hash::method_t method, int workers) {
    fs::remove(part);
    brivok::Ovik ovik(part, &fmk, &log);
    ovik = method;
    ovik.threads(static_cast<uint16_t>(workers));
    uint64_t staged = 0;
    uint32_t key = 0;
    for (size_t k = 0; k < sources.size(); ++k) {
      // Staged by move, in memory that earlier dumps gave back.
      std::vector<char> bytes;
      if (!readWhole(sources[k].path, bytes, [&](size_t size) { return ovik.reusable(size); })) {
        return false;
      }
      if (bytes.empty()) continue;
      const uint64_t size = bytes.size();
      if (!ovik.set(static_cast<uint64_t>(k + 1), std::move(bytes))) return false;
      staged += size;
      if (staged >= dumpEvery) {
        if (ovik.dump(key++) == 0) return false;
        staged = 0;
      }
    }
    return ovik.commit();
  };
  // Every item into one vector, as an extractor reuses its buffer; with check, each compared with
  // its file.
  const auto readPart = [&](bool check) {
    std::vector<char> buffer, file;
    brivok::Ovik ovik(part, &fmk, &log);
    if (!ovik.fetch()) return false;
    for (size_t k = 0; k < sources.size(); ++k) {
      if (sources[k].size == 0) continue;
      if (!ovik.get(static_cast<uint64_t>(k + 1), buffer)) return false;
      if (check && (!readWhole(sources[k].path, file) || file != buffer)) return false;
    }
    return true;
  };
  const auto readOne = [&]() {
    std::vector<char> buffer, file;
    brivok::Ovik ovik(part, &fmk, &log);
    return ovik.get(static_cast<uint64_t>(single + 1), buffer) &&
           readWhole(sources[single].path, file) && file == buffer;
  };

  Series tar, tarLz4, tarX, none, lz4, readAll, readSingle;
  bool sound = true;
  bool failed = false;
  const auto check = [&](const char* what, const Outcome& outcome) {
    if (!outcome.done) {
      std::fprintf(stderr, "%s failed\n", what);
      failed = true;
    }
    return outcome;
  };
  for (int round = 0; round < rounds && !failed; ++round) {
    if (wanted("NONE")) {
      tar.add(check("tar", shell("tar cf " + quoted(tarFile) + " -C " + parent + " " + base +
                                 " && sync " + quoted(tarFile))));
      tar.bytes = fs::file_size(tarFile);
      none.add(check("write NONE", measured([&] { return writePart(brivok::Hash::method_t::NONE, 1); })));
      none.bytes = fs::file_size(part);
      fs::remove_all(unpacked);
      fs::create_directories(unpacked);
      tarX.add(check("tar xf", shell("tar xf " + quoted(tarFile) + " -C " + quoted(unpacked))));
      readAll.add(check("read every item", measured([&] { return readPart(false); })));
      const double all = readAll.seconds.back();
      std::vector<double> ones;
      for (int k = 0; k < 5; ++k) ones.push_back(check("read one item", measured(readOne)).seconds);
      readSingle.seconds.push_back(median(ones));
      if (round == 0) sound = sound && measured([&] { return readPart(true); }).done;
      std::fprintf(stderr,
                   "round %d: tar %.2f s, NONE %.2f s, tar xf %.2f s, read all %.2f s, one item %.2f ms\n",
                   round + 1, tar.seconds.back(), none.seconds.back(), tarX.seconds.back(), all,
                   readSingle.seconds.back() * 1e3);
    }
    if (wanted("LZ4")) {
      tarLz4.add(check("tar | lz4", shell("tar cf - -C " + parent + " " + base + " | lz4 -q -f - " +
                                          quoted(lz4File) + " && sync " + quoted(lz4File))));
      tarLz4.bytes = fs::file_size(lz4File);
      lz4.add(check("write LZ4", measured([&] { return writePart(brivok::Hash::method_t::LZ4, 1); })));
      lz4.bytes = fs::file_size(part);
      if (round == 0) sound = sound && measured([&] { return readPart(true); }).done;
      std::fprintf(stderr, "round %d: tar | lz4 %.2f s, LZ4 %.2f s\n", round + 1,
                   tarLz4.seconds.back(), lz4.seconds.back());
    }
  }
  Series zstd, ours;
  if (wanted("ZSTD") && !failed) {
    zstd.add(check("zstd", shell("zstd --ultra -22 -T" + std::to_string(threads) + " -q -f " +
                                 quoted(joined) + " -o " + quoted(zstdFile) + " && sync " +
                                 quoted(zstdFile))));
    zstd.bytes = fs::file_size(zstdFile);
    ours.add(check("write ZSTD",
                   measured([&] { return writePart(brivok::Hash::method_t::ZSTD, threads); })));
    ours.bytes = fs::file_size(part);
    sound = sound && measured([&] { return readPart(true); }).done;
  }

  const double mib = static_cast<double>(total) / (1 << 20);
  const auto row = [&](const char* name, const Series& series) {
    std::printf("%-40s %8.2f s %7.0f MiB/s %12llu B %9ld KiB\n", name, series.time(),
                mib / series.time(), static_cast<unsigned long long>(series.bytes), series.memory());
  };
  const auto ratio = [](const char* name, double ratio, const char* goal) {
    std::printf("  %-38s %6.2f   (goal %s)\n", name, ratio, goal);
  };
  std::printf("%-40s %10s %13s %14s %13s\n", "", "time", "throughput", "size", "peak memory");
  if (!tar.seconds.empty()) {
    row("tar cf FILE; sync FILE", tar);
    row("Ovik write NONE (stage by move, commit)", none);
    ratio("NONE throughput / tar's", tar.time() / none.time(), ">= 0.8");
    row("tar xf FILE into a scratch dir", tarX);
    row("Ovik read every item (NONE)", readAll);
    ratio("read every item speed / tar xf's", tarX.time() / readAll.time(), ">= 1");
    std::printf("%-40s %8.2f ms\n", "Ovik one 4 KiB item, open included", readSingle.time() * 1e3);
    ratio("one item / every item", readSingle.time() / readAll.time(), "< 0.01");
  }
  if (!tarLz4.seconds.empty()) {
    row("tar cf - | lz4 > FILE; sync FILE", tarLz4);
    row("Ovik write LZ4", lz4);
    ratio("LZ4 throughput / tar | lz4's", tarLz4.time() / lz4.time(), ">= 0.8");
  }
  if (!zstd.seconds.empty()) {
    const std::string peer = "zstd --ultra -22 -T" + std::to_string(threads) + " (once)";
    const std::string mine = "Ovik write ZSTD, " + std::to_string(threads) + " threads (once)";
    row(peer.c_str(), zstd);
    row(mine.c_str(), ours);
    ratio("ZSTD time / zstd's", ours.time() / zstd.time(), "none set");
    ratio("ZSTD size / zstd's",
          static_cast<double>(ours.bytes) / static_cast<double>(zstd.bytes), "none set");
  }
  std::printf("%s\n", sound ? "every item read back equal to its file"
                            : "ITEMS READ BACK DIFFER FROM THEIR FILES");
  fs::remove(part);
  fs::remove(joined);
  fs::remove(tarFile);
  fs::remove(lz4File);
  fs::remove(zstdFile);
  fs::remove_all(unpacked);
  return sound && !failed ? 0 : 1;
}
