#pragma once
// Helpers of the tool's tests: an argument vector as writable as the process's own, a variable of
// the environment set for one test, an option store over a log that keeps its messages, a run
// of the built program and the listings it prints.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/env.hpp"
#include "support/all.hpp"
#include "support/held_calls.hpp"

namespace brivok::testing {

// argv built from texts, program name first; the strings are writable copies.
class Arguments {
 public:
  explicit Arguments(std::vector<std::string> texts) : storage(std::move(texts)) {
    for (std::string& text : storage) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  char** argv() { return pointers.data(); }
  int count() const { return static_cast<int>(storage.size()); }
  // The argument as it reads now (up to its first NUL).
  std::string at(size_t index) const { return std::string(storage[index].c_str()); }

 private:
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// Sets (or, with nothing, unsets) one environment variable and puts the old state back.
class Variable {
 public:
  Variable(std::string name, const std::optional<std::string>& value) : name(std::move(name)) {
    if (const char* old = std::getenv(this->name.c_str())) saved = old;
    if (value) {
      ::setenv(this->name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(this->name.c_str());
    }
  }
  ~Variable() {
    if (saved) {
      ::setenv(name.c_str(), saved->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  std::string name;
  std::optional<std::string> saved;
};

// A pipe whose read end stands in for standard input; what is written is closed at once.
class InputPipe {
 public:
  explicit InputPipe(const std::string& data) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    reader = ends[0];
    if (!data.empty() && ::write(ends[1], data.data(), data.size()) < 0) {
      throw std::runtime_error("write");
    }
    ::close(ends[1]);
  }
  ~InputPipe() { ::close(reader); }
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;
  int fd() const { return reader; }

 private:
  int reader = -1;
};

// Kept messages as "I: text", "W: text", "E: text" (or "P: text" for plain ones), so a failed
// comparison shows them.
inline std::vector<std::string> lines(const std::vector<Report>& reports) {
  std::vector<std::string> shown;
  for (const Report& report : reports) {
    static const char* const kinds[] = {"P: ", "I: ", "W: ", "E: "};
    const auto kind = static_cast<unsigned>(report.flag);
    shown.push_back((kind < 4 ? kinds[kind] : "?: ") + report.text);
  }
  return shown;
}

// An option store as the tool builds it, with standard input the null device unless a test
// says otherwise, over a log whose messages are kept.
struct Store {
  Store() : nullInput(::open("/dev/null", O_RDONLY | O_CLOEXEC)) { env.input(nullInput); }
  ~Store() { ::close(nullInput); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Env::init over the program name and the given arguments.
  void init(const std::vector<std::string>& arguments) {
    std::vector<std::string> texts{"vorlan"};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    Arguments argv(texts);
    env.init(argv.argv(), argv.count());
  }

  // The stored option as kind:text, e.g. "uint:7", "string:box", "array:[7,8]", "none".
  std::string describe(const std::string& key, bool root = false) const {
    using type_t = Env::type_t;
    if (!env.exist(root, key)) return "none";
    const std::string text = env.get<std::string>(root, key);
    if (env.isType(root, type_t::BOOL, key)) return "bool:" + text;
    if (env.isType(root, type_t::UINT64, key)) return "uint:" + text;
    if (env.isType(root, type_t::INT64, key)) return "int:" + text;
    if (env.isType(root, type_t::DOUBLE, key)) return "double:" + text;
    if (env.isType(root, type_t::STRING, key)) return "string:" + text;
    if (env.isType(root, type_t::ARRAY, key)) return "array:" + text;
    if (env.isType(root, type_t::OBJECT, key)) return "object:" + text;
    return "other:" + text;
  }

  KeptLog kept;
  int nullInput;
  Env env{"vorlan", "text", &kept.fmk, &kept.log};
};

// ---- the built program ----

// The text without its colour sequences.
inline std::string plain(const std::string& text) {
  std::string kept;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 2, "\033[") == 0) {
      const size_t end = text.find('m', at);
      if (end != std::string::npos) {
        at = end;
        continue;
      }
    }
    kept += text[at];
  }
  return kept;
}

// The blocks of a listing, keyed by the name line ("Folder: /sub"), each {label: value}.
inline std::map<std::string, std::map<std::string, std::string>> blocks(const std::string& output) {
  std::map<std::string, std::map<std::string, std::string>> found;
  std::map<std::string, std::string> current;
  std::string name;
  std::istringstream lines(plain(output));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (line.rfind("+ ", 0) == 0 && colon != std::string::npos) {
      const std::string label = line.substr(2, colon - 2);
      const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
      current[label] = value;
      if (label == "Folder" || label == "File" || label == "Link") name = label + ": " + value;
    } else if (line.empty() && !current.empty()) {
      found[name] = current;
      current.clear();
    }
  }
  return found;
}


// The argument vector and the environment of a run of program: PATH, HOME and LANG plus extra
// ("KEY=value"), no variable of the caller's.
struct Command {
  Command(const std::string& program, const std::vector<std::string>& arguments, const std::vector<std::string>& extra)
      : texts{program}, environment{"PATH=/usr/bin:/bin", "HOME=/tmp", "LANG=C.UTF-8"} {
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    environment.insert(environment.end(), extra.begin(), extra.end());
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
  }
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::vector<std::string> texts;
  std::vector<std::string> environment;
  std::vector<char*> argv;  // into texts
  std::vector<char*> envp;  // into environment
};

// What one run of a program left: its exit status (128 plus the signal that ended it) and what
// it wrote.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs program with the arguments in directory, standard input the null device, standard output
// and error into files of scratch, and an environment of PATH, HOME and LANG plus extra
// ("KEY=value"): no VORLAN_ variable of the caller's reaches it. while, when given, runs in this
// process while the program runs, with its pid; inChild, in the child right before the program
// starts. A program still running after seconds is ended by SIGALRM.
inline Ran runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& directory, const ScratchDir& scratch,
                      const std::vector<std::string>& extra = {},
                      const std::function<void(pid_t)>& whileRunning = nullptr, unsigned seconds = 120,
                      const std::function<void()>& inChild = nullptr) {
  static int serial = 0;
  const std::string stem = scratch.path(".ran" + std::to_string(++serial));
  const std::string outPath = stem + ".out";
  const std::string errPath = stem + ".err";
  Command command(program, arguments, extra);

  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    const int input = ::open("/dev/null", O_RDONLY);
    const int output = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int error = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || error < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(error, 2);
    ::alarm(seconds);
    if (inChild) inChild();
    ::execve(program.c_str(), command.argv.data(), command.envp.data());
    ::_exit(127);
  }
  if (whileRunning) whileRunning(child);
  int raw = 0;
  while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
  }
  Ran ran;
  ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : (WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1);
  ran.out = contentOf(outPath);
  ran.err = contentOf(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return ran;
}

// runProgram while every call of calls the program makes is intercepted: the first that hold
// accepts waits for atHold(child), and then fails with refusal where one is given. Whether one was
// held; false where calls cannot be intercepted. Where become is given, the child calls it first
// (to run as another user, who must be able to start program).
inline bool runHoldingCall(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& directory, const ScratchDir& scratch, const std::vector<Call>& calls,
                           const std::function<bool(const seccomp_notif&)>& hold,
                           const std::function<void(pid_t)>& atHold, Ran& ran, int refusal = 0,
                           const std::function<void()>& become = nullptr) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  bool held = false;
  ran = runProgram(
      program, arguments, directory, scratch, {},
      [&](pid_t child) {
        ::close(ends[1]);
        held = holdCall(ends[0], child, hold, atHold, refusal);
      },
      120, [&] {
        // A group of its own, which a signal to the group reaches alone.
        ::setpgid(0, 0);
        if (become) become();
        interceptCalls(ends[1], calls);
      });
  ::close(ends[0]);
  return held;
}

// The same over the renames: the rename held is the first whose target's last component hold
// accepts.
inline bool runHoldingRename(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& directory, const ScratchDir& scratch,
                             const std::function<bool(const std::string&)>& hold,
                             const std::function<void(pid_t)>& atHold, Ran& ran, int refusal = 0,
                             const std::function<void()>& become = nullptr) {
  const auto renaming = [&hold](const seccomp_notif& request) {
    const uint64_t target = request.data.args[callOf(renameCalls, request)->path];
    return hold(leafAt(static_cast<pid_t>(request.pid), target));
  };
  return runHoldingCall(program, arguments, directory, scratch, renameCalls, renaming, atHold, ran, refusal, become);
}

// Answers the permission events of the fanotify group watch until child ends: each is allowed
// once before() has run, so that the program's access waits for what the test does meanwhile.
inline void allowEvents(int watch, pid_t child, const std::function<void()>& before) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) {
      return;
    }
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    alignas(fanotify_event_metadata) char buffer[4096];
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    if (got <= 0) continue;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      before();
      const fanotify_response response{event->fd, FAN_ALLOW};
      if (::write(watch, &response, sizeof response) < 0) ADD_FAILURE() << "no answer to an access";
      if (event->fd >= 0) ::close(event->fd);
    }
  }
}

// runProgram with standard output a terminal (a pseudo-terminal whose output is passed on as it
// is written, no CR added); standard error goes with it. out holds what the terminal showed.
inline Ran runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, const std::vector<std::string>& extra = {},
                         unsigned seconds = 120) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
  const std::string slavePath = ::ptsname(master);
  std::vector<std::string> environment{"TERM=xterm"};
  environment.insert(environment.end(), extra.begin(), extra.end());
  Command command(program, arguments, environment);

  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::setsid();
    const int terminal = ::open(slavePath.c_str(), O_RDWR);
    const int input = ::open("/dev/null", O_RDONLY);
    if (terminal < 0 || input < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
    struct termios settings {};
    if (::tcgetattr(terminal, &settings) == 0) {
      settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      ::tcsetattr(terminal, TCSANOW, &settings);
    }
    ::dup2(input, 0);
    ::dup2(terminal, 1);
    ::dup2(terminal, 2);
    ::alarm(seconds);
    ::execve(program.c_str(), command.argv.data(), command.envp.data());
    ::_exit(127);
  }
  Ran ran;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO once the program and its terminal are gone
    ran.out.append(buffer, static_cast<size_t>(got));
  }
  int raw = 0;
  while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
  }
  ::close(master);
  ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : (WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1);
  return ran;
}

// Keeps the calling thread, and so a program it starts meanwhile, on one of the processors it may
// run on, until destroyed; nothing changes where the processors cannot be set.
class OneProcessor {
 public:
  OneProcessor() {
    CPU_ZERO(&before);
    if (::sched_getaffinity(0, sizeof before, &before) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &before)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      held = ::sched_setaffinity(0, sizeof one, &one) == 0;
      return;
    }
  }
  ~OneProcessor() {
    if (held) ::sched_setaffinity(0, sizeof before, &before);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t before;
  bool held = false;
};

// Packs source with the program into directory/<name>.avn, the extra options added; the run must
// succeed. The container's path.
inline std::string packTree(const std::string& program, const std::string& source, const std::string& directory,
                            const std::string& name, const ScratchDir& scratch,
                            const std::vector<std::string>& extra = {},
                            const std::vector<std::string>& environment = {}) {
  std::vector<std::string> arguments{"--method=INTRACT", "--name=" + name, "--src=" + source, "--dest=" + directory};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  const Ran ran = runProgram(program, arguments, directory, scratch, environment);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  return directory + "/" + name + ".avn";
}

}  // namespace brivok::testing
