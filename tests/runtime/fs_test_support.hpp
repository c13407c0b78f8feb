#pragma once
// Helpers shared by the FS and OS tests: a scratch directory that is also the working
// directory while a test runs, a log that keeps what it is told, small file-system probes and
// a child process that runs checks under an unprivileged identity.

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/fs.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace brivok::testing {

// A fresh directory (its physical path, so expected texts match realpath(3)) that is the
// working directory until the object goes; then the old working directory comes back and the
// tree is removed without following links.
class ScratchCwd {
 public:
  ScratchCwd() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlan-fs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    char resolved[PATH_MAX];
    if (::realpath(pattern.c_str(), resolved) == nullptr) throw std::runtime_error("realpath");
    root = resolved;
    char previous[PATH_MAX];
    if (::getcwd(previous, sizeof previous) == nullptr) throw std::runtime_error("getcwd");
    saved = previous;
    if (::chdir(root.c_str()) != 0) throw std::runtime_error("chdir");
  }
  ~ScratchCwd() {
    if (::chdir(saved.c_str()) != 0) std::perror("chdir");
    std::error_code ignored;
    // Tests may leave read-only directories behind.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root, ignored);
  }
  ScratchCwd(const ScratchCwd&) = delete;
  ScratchCwd& operator=(const ScratchCwd&) = delete;

  const std::string& path() const { return root; }
  std::string path(const std::string& name) const { return root + "/" + name; }

 private:
  std::string root;
  std::string saved;
};

// A Log whose only output is a subscriber that keeps every message.
class KeptLog {
 public:
  KeptLog() : log(&fmk, "") {
    log.mode({Log::mode_t::SUBSCRIBER});
    log.subscribe([this](Log::flag_t flag, const std::string& text) {
      std::lock_guard<std::mutex> guard(lock);
      messages.emplace_back(flag, text);
    });
  }
  std::vector<std::pair<Log::flag_t, std::string>> take() {
    std::lock_guard<std::mutex> guard(lock);
    return std::exchange(messages, {});
  }

  Framework fmk;
  Log log;

 private:
  std::mutex lock;
  std::vector<std::pair<Log::flag_t, std::string>> messages;
};

inline void writeText(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void makeLink(const std::string& target, const std::string& at) {
  if (::symlink(target.c_str(), at.c_str()) != 0) throw std::runtime_error("symlink " + at);
}

inline void makeDirectory(const std::string& path, mode_t mode = 0755) {
  if (::mkdir(path.c_str(), mode) != 0) throw std::runtime_error("mkdir " + path);
}

// Something (a dangling link included) is at the path itself.
inline bool present(const std::string& path) {
  struct stat own;
  return ::lstat(path.c_str(), &own) == 0;
}

inline std::string linkText(const std::string& path) {
  char text[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
  return length < 0 ? std::string() : std::string(text, static_cast<size_t>(length));
}

inline mode_t modeOf(const std::string& path) {
  struct stat found;
  if (::stat(path.c_str(), &found) != 0) return 0;
  return found.st_mode & 07777;
}

inline bool isRoot() { return ::geteuid() == 0; }

// Runs body in a forked child that has dropped to nobody:nogroup and returns what it returned,
// or a note when the child could not run; the tests run as root, whom permission bits do not stop.
inline std::string outputAsNobody(const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(ends[0]);
    std::string output;
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      output = "cannot become nobody";
    } else {
      output = body();
    }
    const char* data = output.data();
    size_t left = output.size();
    while (left > 0) {
      const ssize_t put = ::write(ends[1], data, left);
      if (put <= 0) ::_exit(3);
      data += put;
      left -= static_cast<size_t>(put);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string output;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<size_t>(got));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "child ended abnormally: " + output;
  if (WEXITSTATUS(status) != 0) return "child failed: " + output;
  return output;
}

// The same for a list of checks: the failures' text, one per line (empty when every check held).
inline std::string asNobody(const std::function<std::vector<std::string>()>& checks) {
  return outputAsNobody([&] {
    std::string report;
    for (const std::string& failure : checks()) report += failure + "\n";
    return report;
  });
}

}  // namespace brivok::testing
