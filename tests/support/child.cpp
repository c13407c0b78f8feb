#include "support/child.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace brivok::testing {

pid_t startChild(const std::function<int()>& body, unsigned seconds) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(seconds);
    ::_exit(body());
  }
  return child;
}

int exitCodeOf(pid_t child) {
  if (child < 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int exitCodeOfChild(const std::function<int()>& body, unsigned seconds) {
  return exitCodeOf(startChild(body, seconds));
}

std::string outputAsNobody(const std::function<std::string()>& body) {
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

std::string asNobody(const std::function<std::vector<std::string>()>& checks) {
  return outputAsNobody([&] {
    std::string report;
    for (const std::string& failure : checks()) report += failure + "\n";
    return report;
  });
}

}  // namespace brivok::testing
