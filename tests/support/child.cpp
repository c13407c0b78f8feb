/*
 * Forks children that run a test body under an alarm and collects their exit codes; running a body
 * as another user, with its output carried back through a pipe, is built on that. startChild is
 * the one place that forks and exitCodeOf the one that reaps, and outputAs, asNobody and
 * exitCodeOfChild go through both in that order. programForAnyUser keeps each program's copy in a
 * function-local static map, so a program is copied at most once per process.
 */
#include "support/child.hpp"

#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace brivok::testing {

pid_t startChild(const std::function<int()>& body, unsigned seconds) {
  // Flushing every stdio stream first keeps text still buffered in the parent from being copied
  // into the child and written a second time there.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  // The child resets SIGALRM to its default so the alarm kills it even where the parent installed
  // a handler; _exit then skips inherited atexit handlers and static destructors such as
  // ProgramCopies.
  if (child == 0) {
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(seconds);
    ::_exit(body());
  }
  // A failed fork returns -1, which exitCodeOf turns into -1 again.
  return child;
}

int exitCodeOf(pid_t child) {
  if (child < 0) return -1;
  int status = 0;
  // waitpid is retried when a signal interrupts it; any other failure, such as a pid that is not
  // this process's child, gives -1.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL, signal 9, gives 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool ended(pid_t child) {
  siginfo_t info{};
  // WNOHANG returns at once with si_pid still zero while the child runs, and WNOWAIT leaves a
  // finished child unreaped; a failing waitid also counts as ended.
  return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

bool catches(pid_t process, int signal) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    // SigCgt is a hex mask with bit n-1 for signal n: 0x4000 has bit 14 set, so signal 15 is
    // caught. An ended process has no status file, so the loop never runs.
    return (mask >> (signal - 1) & 1) != 0;
  }
  return false;
}

int exitCodeOfChild(const std::function<int()>& body, unsigned seconds) {
  return exitCodeOf(startChild(body, seconds));
}

std::string outputAs(const std::string& who, uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                     const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  const pid_t child = startChild([&] {
    ::close(ends[0]);
    std::string output;
    // Groups and gid are set before uid, since once setuid drops root the other two are no longer
    // permitted.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      output = "cannot become " + who;
    } else {
      output = body();
    }
    const char* data = output.data();
    size_t left = output.size();
    while (left > 0) {
      const ssize_t put = ::write(ends[1], data, left);
      // A failed or zero write ends the child with 3, which the parent reports as a failed child.
      if (put <= 0) return 3;
      data += put;
      left -= static_cast<size_t>(put);
    }
    return 0;
  });
  ::close(ends[1]);
  std::string output;
  char buffer[4096];
  ssize_t got = 0;
  // The parent has closed its write end, so read returns 0 once the child closes its own; reading
  // before waiting keeps a child that writes more than the pipe holds from blocking for ever.
  while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<size_t>(got));
  }
  ::close(ends[0]);
  const int code = exitCodeOf(child);
  if (code != 0) return "child failed (" + std::to_string(code) + "): " + output;
  return output;
}

std::string outputAsNobody(const std::function<std::string()>& body) { return outputAs("nobody", 65534, 65534, {}, body); }

std::string asNobody(const std::function<std::vector<std::string>()>& checks) {
  return outputAsNobody([&] {
    std::string report;
    for (const std::string& failure : checks()) report += failure + "\n";
    return report;
  });
}

namespace {

// The copies this process made; their folders go when the process ends, removed by the process
// that made them and never by a forked child.
struct ProgramCopies {
  ~ProgramCopies() {
    // maker is fixed when the static is built, so a forked child that does run static destructors
    // sees another pid and leaves the folders alone.
    if (::getpid() != maker) return;
    for (const auto& [program, copy] : made) {
      std::error_code ignored;
      // A failed copy has an empty path and no folder left; a made copy's parent is its own
      // mkdtemp folder.
      if (!copy.path.empty())
        std::filesystem::remove_all(std::filesystem::path(copy.path).parent_path(), ignored);
    }
  }
  std::map<std::string, ProgramCopy> made;
  const pid_t maker = ::getpid();
};

// The first folder from folder up to the root that not every user may enter; empty when there is none.
std::string closedLevel(std::filesystem::path folder) {
  for (;; folder = folder.parent_path()) {
    struct stat entry {};
    // Stat failing counts as closed too; a level at 0700, such as /root, stops the walk, and the
    // root path, being its own parent, ends it empty.
    if (::stat(folder.c_str(), &entry) != 0 || (entry.st_mode & S_IXOTH) == 0) return folder.string();
    if (folder == folder.parent_path()) return "";
  }
}

ProgramCopy copyForAnyUser(const std::string& program) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so folder names the made
  // directory afterwards.
  std::string folder = (fs::temp_directory_path() / "vorlan-program-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr)
    return {"", "no folder for a copy of the program: " + std::string(std::strerror(errno))};
  const std::string copy = folder + "/" + fs::path(program).filename().string();
  std::string whyNot;
  std::error_code error;
  struct statvfs mount {};
  // The checks run in order and stop at the first that fails: open the folder to all, every level
  // above enterable, a mount that runs programs, then copy and make executable.
  if (::chmod(folder.c_str(), 0755) != 0) {
    whyNot = "cannot open " + folder + " to every user";
  } else if (const std::string closed = closedLevel(folder); !closed.empty()) {
    whyNot = "not every user may enter " + closed;
  } else if (::statvfs(folder.c_str(), &mount) != 0 || (mount.f_flag & ST_NOEXEC) != 0) {
    whyNot = folder + " lies on a file system that runs no programs";
  } else if (!fs::copy_file(program, copy, error) || ::chmod(copy.c_str(), 0755) != 0) {
    whyNot = "cannot copy " + program + " to " + folder + (error ? ": " + error.message() : "");
  }
  if (whyNot.empty()) return {copy, ""};
  // On any failure the folder and anything copied into it are removed, and the empty path tells
  // the caller why it holds.
  fs::remove_all(folder, error);
  return {"", whyNot};
}

}  // namespace

const ProgramCopy& programForAnyUser(const std::string& program) {
  static ProgramCopies copies;
  const auto known = copies.made.find(program);
  if (known != copies.made.end()) return known->second;
  // A failed copy is remembered too, so later calls give the same reason without trying again; the
  // returned reference stays valid because std::map never moves its elements.
  return copies.made.emplace(program, copyForAnyUser(program)).first->second;
}

}  // namespace brivok::testing
