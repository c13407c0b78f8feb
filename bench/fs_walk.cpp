// Walking and sizing a large real tree, as the packer does with a user's source directory:
// FS::readDir (recursive, both path forms) beside find, and FS::size (recursive) beside du -sb,
// all over the same tree in the same run, with warm caches. The figures that matter are the
// ratios; the goal for the walk is at most 1.5 times the time of find.
// Run: build/bench/bench_fs_walk [tree, default /usr/share] [rounds, default 7]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.hpp"
#include "runtime/fs.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace {

using bench::median;
using bench::seconds;
bool run(const std::vector<std::string>& words) { return bench::runQuietly(words); }

}  // namespace

int main(int argc, char** argv) {
  const std::string tree = argc > 1 ? argv[1] : "/usr/share";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

  brivok::Framework fmk;
  brivok::Log log(&fmk, "");
  brivok::FS fs(&fmk, &log);

  if (!run({"find", tree}) || !run({"du", "-sb", tree})) {
    std::fprintf(stderr, "find or du cannot be run over %s\n", tree.c_str());
    return 1;
  }

  uint64_t files = 0;
  uint64_t pathBytes = 0;
  uint64_t bytes = 0;
  const brivok::FS::entry_t collect = [&](const std::string& path) {
    ++files;
    pathBytes += path.size();
  };

  std::vector<double> walkLogical, walkPhysical, sizing, find, du;
  for (int round = 0; round < rounds; ++round) {
    find.push_back(seconds([&] { run({"find", tree}); }));
    walkLogical.push_back(seconds([&] {
      files = pathBytes = 0;
      fs.readDir(tree, "", true, collect, false);
    }));
    walkPhysical.push_back(seconds([&] {
      files = pathBytes = 0;
      fs.readDir(tree, "", true, collect, true);
    }));
    du.push_back(seconds([&] { run({"du", "-sb", tree}); }));
    sizing.push_back(seconds([&] { bytes = fs.size(tree, "", true); }));
  }

  const double findTime = median(find);
  const double duTime = median(du);
  std::printf("tree %s: %llu files delivered, %llu bytes in files, median of %d rounds\n",
              tree.c_str(), static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(bytes), rounds);
  std::printf("%-34s %9.1f ms\n", "find TREE > /dev/null", findTime * 1e3);
  std::printf("%-34s %9.1f ms  %5.2fx find\n", "FS::readDir recursive, logical",
              median(walkLogical) * 1e3, median(walkLogical) / findTime);
  std::printf("%-34s %9.1f ms  %5.2fx find\n", "FS::readDir recursive, physical",
              median(walkPhysical) * 1e3, median(walkPhysical) / findTime);
  std::printf("%-34s %9.1f ms\n", "du -sb TREE > /dev/null", duTime * 1e3);
  std::printf("%-34s %9.1f ms  %5.2fx du -sb\n", "FS::size recursive", median(sizing) * 1e3,
              median(sizing) / duTime);
  return 0;
}
