// Writing and reading back one part file that holds every regular file of a corpus of real files,
// with methods NONE, LZ4 and ZSTD, timed in the same run beside cat of the same files to /dev/null
// and beside zstd -3 -T1 on their concatenation. Writing stages the files as the packer does
// (a dump into a temporary chunk every 500 MiB, then one commit); reading opens the part and gets
// every item back. The goal: with NONE, writing and reading reach at least half the speed of cat.
// Every item read back is compared with its file outside the timed runs.
// Run: build/bench/bench_ovik_io CORPUS [SCRATCH, default CORPUS/..] [rounds, default 3]
//      [methods, default NONE,LZ4,ZSTD]
// Frames up to 256 MiB are compressed with the BEST level row, which for ZSTD is its slowest
// level: expect minutes for that row.
// Make a corpus with /work/shared/bench/make-corpus DEST 1024.

#include <fcntl.h>
#include <spawn.h>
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

#include "container/hash.hpp"
#include "container/ovik.hpp"
#include "lib/cityhash.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

template <typename Body>
double seconds(Body&& body) {
  const Clock::time_point start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a command with its output sent to /dev/null (or to a file), as a user would time it.
bool run(const std::vector<std::string>& words, const std::string& output = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A whole file in one read, as a packing worker reads its sources.
bool readWhole(const std::string& path, std::vector<char>& into) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  bool ok = size >= 0;
  if (ok) {
    into.resize(static_cast<size_t>(size));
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

struct Source {
  std::string path;
  uint64_t size = 0;
  uint64_t digest = 0;  // CityHash64 of the contents, for the check after the timed runs
};

constexpr uint64_t kDumpEvery = 500ull << 20;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS [SCRATCH] [rounds]\n", argv[0]);
    return 2;
  }
  const std::string corpus = fs::absolute(argv[1]).lexically_normal().string();
  const std::string scratch =
      argc > 2 ? fs::absolute(argv[2]).string() : fs::path(corpus).parent_path().string();
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string methods = argc > 4 ? argv[4] : "NONE,LZ4,ZSTD";

  brivok::Framework fmk;
  brivok::Log log(&fmk, "");
  log.mode({brivok::Log::mode_t::CONSOLE});

  // The regular files of the corpus, links not followed, in a fixed order.
  std::vector<Source> sources;
  uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    sources.push_back({entry.path().string(), entry.file_size(), 0});
  }
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.path < b.path; });
  std::vector<char> buffer;
  const std::string list = scratch + "/ovik_io.list";
  const std::string joined = scratch + "/ovik_io.cat";
  {
    std::ofstream names(list, std::ios::binary | std::ios::trunc);
    std::ofstream whole(joined, std::ios::binary | std::ios::trunc);
    for (Source& source : sources) {
      if (!readWhole(source.path, buffer)) {
        std::fprintf(stderr, "cannot read %s\n", source.path.c_str());
        return 1;
      }
      source.size = buffer.size();
      source.digest = brivok::lib::CityHash64(buffer.data(), buffer.size());
      total += buffer.size();
      names.write(source.path.c_str(), static_cast<std::streamsize>(source.path.size() + 1));
      whole.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    }
  }
  std::printf("corpus %s: %zu files, %llu bytes; median of %d rounds, warm page cache\n", corpus.c_str(),
              sources.size(), static_cast<unsigned long long>(total), rounds);

  const std::string part = scratch + "/ovik_io.avn";
  const std::string packed = scratch + "/ovik_io.cat.zst";
  const std::string unpacked = scratch + "/ovik_io.cat.out";

  struct Row {
    const char* name;
    brivok::Hash::method_t method;
    std::vector<double> write, read;
    uint64_t stored = 0;
    bool sound = true;
  };
  std::vector<Row> rows;
  for (Row row : {Row{"NONE", brivok::Hash::method_t::NONE, {}, {}}, Row{"LZ4", brivok::Hash::method_t::LZ4, {}, {}},
                  Row{"ZSTD", brivok::Hash::method_t::ZSTD, {}, {}}}) {
    if (("," + methods + ",").find("," + std::string(row.name) + ",") != std::string::npos) rows.push_back(row);
  }
  std::vector<double> cat, zstdPack, zstdUnpack;

  const auto writePart = [&](Row& row) {
    fs::remove(part);
    brivok::Ovik ovik(part, &fmk, &log);
    ovik = row.method;
    uint64_t staged = 0;
    uint32_t key = 0;
    for (size_t k = 0; k < sources.size(); ++k) {
      if (!readWhole(sources[k].path, buffer)) return false;
      if (buffer.empty()) continue;
      if (!ovik.set(static_cast<uint64_t>(k + 1), buffer.data(), buffer.size())) return false;
      staged += buffer.size();
      if (staged >= kDumpEvery) {
        if (ovik.dump(key++) == 0) return false;
        staged = 0;
      }
    }
    if (staged != 0 && ovik.dump(key++) == 0) return false;
    return ovik.commit();
  };
  const auto readPart = [&](bool check) {
    brivok::Ovik ovik(part, &fmk, &log);
    if (!ovik.fetch()) return false;
    bool sound = true;
    for (size_t k = 0; k < sources.size(); ++k) {
      if (sources[k].size == 0) continue;
      if (!ovik.get(static_cast<uint64_t>(k + 1), buffer)) return false;
      if (check && (buffer.size() != sources[k].size ||
                    brivok::lib::CityHash64(buffer.data(), buffer.size()) != sources[k].digest)) {
        sound = false;
      }
    }
    return sound;
  };

  for (int round = 0; round < rounds; ++round) {
    cat.push_back(seconds([&] { run({"xargs", "-0", "-a", list, "cat"}); }));
    zstdPack.push_back(seconds([&] { run({"zstd", "-3", "-T1", "-q", "-f", joined, "-o", packed}); }));
    zstdUnpack.push_back(seconds([&] { run({"zstd", "-d", "-q", "-c", packed}); }));
    std::fprintf(stderr, "round %d: cat %.0f ms, zstd -3 %.0f ms, zstd -d %.0f ms\n", round + 1,
                 cat.back() * 1e3, zstdPack.back() * 1e3, zstdUnpack.back() * 1e3);
    for (Row& row : rows) {
      bool wrote = false, read = false;
      row.write.push_back(seconds([&] { wrote = writePart(row); }));
      row.stored = fs::file_size(part);
      row.read.push_back(seconds([&] { read = readPart(false); }));
      if (!wrote || !read) {
        std::fprintf(stderr, "%s: writing or reading failed\n", row.name);
        return 1;
      }
      if (round == 0) row.sound = readPart(true);
      std::fprintf(stderr, "round %d, %s: write %.0f ms, read %.0f ms\n", round + 1, row.name,
                   row.write.back() * 1e3, row.read.back() * 1e3);
    }
  }

  const double mib = static_cast<double>(total) / (1 << 20);
  const double catTime = median(cat);
  std::printf("%-36s %8.0f ms %8.0f MiB/s\n", "cat FILES > /dev/null", catTime * 1e3, mib / catTime);
  std::printf("%-36s %8.0f ms %8.0f MiB/s  %llu bytes\n", "zstd -3 -T1 on the concatenation",
              median(zstdPack) * 1e3, mib / median(zstdPack),
              static_cast<unsigned long long>(fs::file_size(packed)));
  std::printf("%-36s %8.0f ms %8.0f MiB/s\n", "zstd -d of that to /dev/null", median(zstdUnpack) * 1e3,
              mib / median(zstdUnpack));
  for (const Row& row : rows) {
    const double w = median(row.write), r = median(row.read);
    std::printf("%-36s %8.0f ms %8.0f MiB/s  %5.2fx cat's speed  %llu bytes\n",
                (std::string("Ovik write, ") + row.name).c_str(), w * 1e3, mib / w, catTime / w,
                static_cast<unsigned long long>(row.stored));
    std::printf("%-36s %8.0f ms %8.0f MiB/s  %5.2fx cat's speed  %s\n",
                (std::string("Ovik read, ") + row.name).c_str(), r * 1e3, mib / r, catTime / r,
                row.sound ? "every item equal to its file" : "ITEMS DIFFER FROM THEIR FILES");
  }
  fs::remove(part);
  fs::remove(list);
  fs::remove(joined);
  fs::remove(packed);
  fs::remove(unpacked);
  return 0;
}
