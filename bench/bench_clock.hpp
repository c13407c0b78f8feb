#pragma once
// What the benchmarks that time a peer command beside our code share: a wall-clock timer, the
// median of rounds, and a command run with its output sent to /dev/null, as a user would time it.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// The processors this process may run on (what nproc prints): the thread count of the rows
// that run on all cores.
inline unsigned cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

template <typename Body>
double seconds(Body&& body) {
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The value below which a share q of the values lie (0.5: the median, 1: the largest).
inline double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<size_t>(q * static_cast<double>(values.size()));
  return values[std::min(values.size() - 1, at)];
}

inline double median(const std::vector<double>& values) { return quantile(values, 0.5); }

// Runs a command with its standard output opened at output with flags (mode 0600 when created)
// and its errors dropped; the wait status, or -1 when it could not be run.
inline int runTo(const std::vector<std::string>& words, const char* output, int flags) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output, flags, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  return waitpid(child, &status, 0) == child ? status : -1;
}

// One run of a program whose output is dropped: wall time, processor time (user and system),
// peak resident memory (its own, as it is a process of its own) and whether it ended with 0.
struct Ran {
  double seconds = 0;
  double cpu = 0;
  double peakMiB = 0;
  bool ok = false;
};

inline Ran timed(const std::vector<std::string>& words) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  Ran ran;
  pid_t child = 0;
  int status = 0;
  rusage usage{};
  const double wall = seconds([&] {
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
        ::wait4(child, &status, 0, &usage) != child) {
      child = 0;
    }
  });
  posix_spawn_file_actions_destroy(&actions);
  if (child == 0) return ran;
  const auto inSeconds = [](const timeval& at) { return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_usec) / 1e6; };
  ran.seconds = wall;
  ran.cpu = inSeconds(usage.ru_utime) + inSeconds(usage.ru_stime);
  ran.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  ran.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ran;
}

// A shell command line, timed as above.
inline Ran timedShell(const std::string& line) { return timed({"sh", "-c", line}); }

inline bool runQuietly(const std::vector<std::string>& words) {
  const int status = runTo(words, "/dev/null", O_WRONLY);
  return status != -1 && WIFEXITED(status);
}

}  // namespace bench
