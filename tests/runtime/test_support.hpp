#pragma once
// Helpers shared by the runtime tests: scratch directories (optionally the working directory),
// small file-system probes, a log that keeps what it is told, capture of a standard stream, a
// fixed clock, and checks run in a forked child (with a time limit, or as an unprivileged user).

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace brivok::testing {

// ---- scratch directories ----

// A fresh directory under the temporary directory, named by its physical path so that
// expected texts match realpath(3); removed with everything in it (links are removed, never
// followed) when the object goes, also when a test left directories no one may enter.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlan-rt-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    char resolved[PATH_MAX];
    if (::realpath(pattern.c_str(), resolved) == nullptr) throw std::runtime_error("realpath");
    root = resolved;
  }
  ~ScratchDir() {
    openUp(root);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return root; }
  std::string path(const std::string& name) const { return name.empty() ? root : root + "/" + name; }
  // Names of the entries, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  // Gives the owner every right on each directory of the tree, links left alone.
  static void openUp(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::directory_iterator it(dir, ignored), end; !ignored && it != end;
         it.increment(ignored)) {
      if (it->symlink_status(ignored).type() == fs::file_type::directory) openUp(it->path());
    }
  }

  std::string root;
};

// Makes a directory the working directory until the object goes.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir) {
    char previous[PATH_MAX];
    if (::getcwd(previous, sizeof previous) == nullptr) throw std::runtime_error("getcwd");
    saved = previous;
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir);
  }
  ~WorkingDirectory() {
    if (::chdir(saved.c_str()) != 0) std::perror("chdir");
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string saved;
};

// A scratch directory that is the working directory while the object lives.
class ScratchCwd : public ScratchDir {
 private:
  WorkingDirectory here{path()};
};

// ---- file-system probes ----

inline void writeText(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The whole content of a file; "" when it cannot be read.
inline std::string contentOf(const std::string& path) {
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

// The whole content of a gzip file; "<not gzip>" when it cannot be read back whole.
inline std::string gunzipped(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return "<not gzip>";
  std::string text;
  std::vector<char> buffer(65536);
  int got = 0;
  while ((got = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
    text.append(buffer.data(), static_cast<size_t>(got));
  }
  const bool clean = got == 0 && gzclose(in) == Z_OK;
  return clean ? text : "<not gzip>";
}

// ---- the log ----

// 2026-12-01 10:20:30 UTC in nanoseconds since 1970.
constexpr int64_t fixedNanoseconds = 1796120430000000000LL;
inline int64_t fixedClock() { return fixedNanoseconds; }

// Dates in the tests are UTC whatever the machine's zone is.
inline void useUtc() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

// One message as a subscriber received it.
struct Report {
  Log::flag_t flag;
  std::string text;
  bool operator==(const Report&) const = default;
};

// A Log whose only output is a subscriber that keeps every message.
class KeptLog {
 public:
  KeptLog() : log(&fmk, "") {
    log.mode({Log::mode_t::SUBSCRIBER});
    log.subscribe([this](Log::flag_t flag, const std::string& text) {
      std::lock_guard<std::mutex> guard(lock);
      messages.push_back({flag, text});
    });
  }
  // The messages kept so far, which are then forgotten.
  std::vector<Report> take() {
    std::lock_guard<std::mutex> guard(lock);
    return std::exchange(messages, {});
  }

  Framework fmk;
  Log log;

 private:
  std::mutex lock;
  std::vector<Report> messages;  // lock
};

// Sends standard output (fd 1) or standard error (fd 2) into a temporary file until take().
class Capture {
 public:
  explicit Capture(int target) : fd(target) {
    std::fflush(fd == 1 ? stdout : stderr);
    saved = ::dup(fd);
    std::FILE* temporary = std::tmpfile();
    if (saved < 0 || temporary == nullptr) throw std::runtime_error("cannot capture");
    file = temporary;
    ::dup2(::fileno(file), fd);
  }
  ~Capture() {
    restore();
    if (file != nullptr) std::fclose(file);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Everything written since construction; the stream goes back to where it was.
  std::string take() {
    restore();
    std::string text;
    if (file != nullptr) {
      std::rewind(file);
      char buffer[4096];
      size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
      std::fclose(file);
      file = nullptr;
    }
    return text;
  }

 private:
  void restore() {
    if (saved >= 0) {
      std::fflush(fd == 1 ? stdout : stderr);
      ::dup2(saved, fd);
      ::close(saved);
      saved = -1;
    }
  }

  int fd;
  int saved = -1;
  std::FILE* file = nullptr;
};

// ---- checks in a child process ----

// A child still running after this is ended by SIGALRM: a check that hangs fails instead of
// holding up the whole run.
constexpr unsigned childSeconds = 30;

// Starts body in a forked child, whose exit code is body's result; -1 when no child could be
// made.
inline pid_t startChild(const std::function<int()>& body, unsigned seconds = childSeconds) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(seconds);
    ::_exit(body());
  }
  return child;
}

// The exit code of a child: what it returned, 128 plus the signal that ended it (142 for the
// time limit), or -1 when there is no such child.
inline int exitCodeOf(pid_t child) {
  if (child < 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Runs body in a forked child and gives its exit code (see exitCodeOf).
inline int exitCodeOfChild(const std::function<int()>& body, unsigned seconds = childSeconds) {
  return exitCodeOf(startChild(body, seconds));
}

// Runs body in a forked child that has dropped to nobody:nogroup and returns what it returned,
// or a note when the child could not run; the tests run as root, whom permission bits do not
// stop.
inline std::string outputAsNobody(const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  const pid_t child = startChild([&] {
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
  while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<size_t>(got));
  }
  ::close(ends[0]);
  const int code = exitCodeOf(child);
  if (code != 0) return "child failed (" + std::to_string(code) + "): " + output;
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
