#include "app/signals.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

#include "runtime/error_line.hpp"
#include "runtime/held_signals.hpp"
#include "runtime/log.hpp"
#include "runtime/posix.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

// What the watcher threads share: the log of the last Signals built and the object that called
// on() last, whose callback every caught signal reaches. Never destroyed, so that a signal
// arriving while the process exits still finds it.
struct Self {
  std::mutex lock;  // guards every member
  const Log* log = nullptr;
  Signals* target = nullptr;
};

Self& self() {
  static Self* shared = new Self;
  return *shared;
}

// Read by the handler, so lock-free atomics only.
std::atomic<int> handlerPipe{-1};       // the write end of the started watcher's pipe
std::atomic<bool> armed{false};         // a callback is registered
std::atomic<int> handlersWriting{0};    // handlers between reading handlerPipe and writing
std::atomic<unsigned> watchdogSeconds{Signals::defaultWatchdog};
volatile sig_atomic_t heldFault = 0;    // the fault a waiting handler ends the process with
std::atomic<bool> ending{false};        // a callback has begun: the run is being ended
std::atomic<bool> takenUp{false};       // the watcher has taken a signal up for the callback

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<unsigned>::is_always_lock_free);

// The kernel fills the sender in for kill, tgkill and sigqueue.
bool senderFilled(int code) noexcept { return code == SI_USER || code == SI_TKILL || code == SI_QUEUE; }

// A fault of this process's own making: a faulting instruction (a positive code from the
// kernel), or abort() and raise(), which send the signal to the process itself.
bool raisedByItself(int signal, const siginfo_t* info) noexcept {
  if (signal != SIGSEGV && signal != SIGBUS && signal != SIGILL && signal != SIGFPE &&
      signal != SIGABRT) {
    return false;
  }
  if (info == nullptr) return true;
  if (info->si_code > 0) return signal != SIGABRT;
  return senderFilled(info->si_code) && info->si_pid == ::getpid();
}

// The signals whose default action ends the process and that only come from outside it: a user,
// a terminal that closes, `timeout`, a limit. SIGALRM is not among them: an alarm is a deadline
// the caller set (one set before exec lasts), and the watchdog of a fault rides on it. The
// real-time signals below SIGRTMIN are glibc's own.
void ignoreOutsideSignals() noexcept {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGXCPU, SIGXFSZ,
                           SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT}) {
    ::sigaction(signal, &ignore, nullptr);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) ::sigaction(signal, &ignore, nullptr);
}

void restoreDefault(int signal) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// Whether a signal that ends the run through its path came with the one being handled: pending (of
// two pending at once the system hands over the lower number first, a hangup before a Ctrl-C), or
// taken up by another thread in the same moment.
bool pathComing() noexcept {
  sigset_t pending;
  if (::sigpending(&pending) == 0 && (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1)) {
    return true;
  }
  const timespec moment{0, 1000000};
  ::nanosleep(&moment, nullptr);
  return ending.load();
}

void watchdogExpired(int) { ::_exit(heldFault); }

// Waits for the watcher to end the process; the alarm ends it with the fault's number should the
// watcher never get there (its log or its cleanup blocked by the thread that faulted).
[[noreturn]] void holdFault(int signal) noexcept {
  heldFault = signal;
  struct sigaction action {};
  action.sa_handler = watchdogExpired;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(watchdogSeconds.load());
  for (;;) ::pause();
}

std::optional<std::string> userName(uint32_t uid) {
  std::vector<char> buffer(16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int failed = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (failed == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (failed != 0 || found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') {
      return std::nullopt;
    }
    return std::string(found->pw_name);
  }
}

}  // namespace

}  // namespace brivok

// The process-wide handler: only async-signal-safe calls.
static void signalHandler(int signal, siginfo_t* info, void*) {
  using namespace brivok;
  const int savedErrno = errno;
  const bool fault = raisedByItself(signal, info);
  const bool passed = std::find(Signals::passed.begin(), Signals::passed.end(), signal) != Signals::passed.end();
  if (passed) {
    // Its default action, as if it had not been caught, unless the path has begun or is on its
    // way: then it is dropped, and the path's signal is the one the run ends by.
    // While files are renamed into place it waits until they are all in place or put back.
    if (ending.load() || pathComing() || held_signals::hold(signal)) {
      errno = savedErrno;
      return;
    }
    // One that waited for the placing ends the run through the path, as a Ctrl-C there would:
    // the run holds the container's lock, whose file the default action would leave behind.
    if (!armed.load() || !held_signals::released(signal)) {
      restoreDefault(signal);
      ::raise(signal);
      errno = savedErrno;
      return;
    }
  }
  if (ending.load()) {
    // Nothing sent from outside cuts the cleanup short. A fault of the process's own cannot be
    // returned from: it takes its default action as the handler returns.
    if (fault) {
      restoreDefault(signal);
      ::raise(signal);
    }
    errno = savedErrno;
    return;
  }
  if (!armed.load()) {
    // Nobody to end the run: a fault takes its default action when it repeats.
    if (fault) restoreDefault(signal);
    errno = savedErrno;
    return;
  }
  // From here on nothing sent from outside ends the run: a hangup that comes before the watcher
  // takes this one up finds the path begun.
  ending.store(true);
  Signals::Event event;
  event.signal = signal;
  if (info != nullptr) {
    event.code = info->si_code;
    if (senderFilled(info->si_code)) {
      event.pid = info->si_pid;
      event.uid = info->si_uid;
    }
  }
  handlersWriting.fetch_add(1);
  const int pipe = handlerPipe.load();
  if (pipe >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(pipe, &event, sizeof event);
  }
  handlersWriting.fetch_sub(1);
  if (fault) holdFault(signal);
  if (passed) {
    // The run goes on from here to its end, where a signal the watcher has not taken up yet is
    // dropped: this one came long before, and waits to be taken up (a while at the most).
    const timespec moment{0, 1000000};
    for (int waited = 0; waited < 10000 && !takenUp.load(); ++waited) ::nanosleep(&moment, nullptr);
  }
  errno = savedErrno;
}

namespace brivok {

std::optional<std::string> Signals::killer(const Event& event, const std::string& app,
                                           const std::optional<std::string>& user) {
  if (event.signal != SIGTERM || !senderFilled(event.code)) return std::nullopt;
  const std::string name = printable(app);
  const std::string pid = std::to_string(static_cast<unsigned>(event.pid));
  if (user && !user->empty()) {
    const std::string account = printable(*user);
    if (!name.empty()) return "Killer detected APP=" + name + ", USER=" + account;
    return "Killer detected PID=" + pid + ", USER=" + account;
  }
  const std::string uid = std::to_string(event.uid);
  if (!name.empty()) return "Killer detected APP=" + name + ", UID=" + uid;
  return "Killer detected PID=" + pid + ", UID=" + uid;
}

Signals::Signals(const Framework* fmk, const Log* log) : fmk(fmk), log(log) {
  std::lock_guard<std::mutex> hold(self().lock);
  self().log = log;
}

Signals::~Signals() {
  disarm();
  {
    std::lock_guard<std::mutex> hold(self().lock);
    if (self().log == log) self().log = nullptr;
  }
  stop();
  std::thread ending;
  int reader = -1;
  {
    std::lock_guard<std::mutex> hold(control);
    int expected = pipeWrite;
    handlerPipe.compare_exchange_strong(expected, -1);
    // No handler still holds the descriptor once this is zero, so it may be closed.
    while (handlersWriting.load() != 0) std::this_thread::yield();
    if (pipeWrite >= 0) ::close(pipeWrite);
    pipeWrite = -1;
    reader = std::exchange(pipeRead, -1);
    ending = std::move(watcher);
  }
  // The watcher sees the end of the pipe; it may be inside a callback that takes `control`.
  if (ending.joinable()) {
    if (ending.get_id() == std::this_thread::get_id()) {
      ending.detach();
      return;  // the read end stays open for the detached watcher
    }
    ending.join();
  }
  if (reader >= 0) ::close(reader);
}

void Signals::on(std::function<void(int)> callback) {
  const bool held = static_cast<bool>(callback);
  {
    std::lock_guard<std::mutex> hold(control);
    callbackFunction = std::move(callback);
  }
  std::lock_guard<std::mutex> hold(self().lock);
  self().target = this;
  armed.store(held);
}

bool Signals::start() {
  std::lock_guard<std::mutex> hold(control);
  if (started) return true;
  // Without its watcher a Ctrl-C or a kill would end the run where it stands, its files cut short.
  const auto failed = [this](const std::string& why) {
    if (log != nullptr) {
      log->print("Signals cannot be handled: %s; the run is not started", Log::flag_t::ERROR, why.c_str());
    }
    return false;
  };
  try {
    ::signal(SIGPIPE, SIG_IGN);
    if (pipeRead < 0) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return failed(posix::errorText(errno));
      // The handler must never wait on a full pipe.
      ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
      pipeRead = ends[0];
      pipeWrite = ends[1];
    }
    if (!watcher.joinable()) watcher = std::thread(&Signals::watch, this, pipeRead);
  } catch (const std::exception& error) {
    return failed(error.what());
  }
  handlerPipe.store(pipeWrite);
  // What is sent from outside waits while a handler runs: the system hands over every pending
  // signal at once, the last one first, so that a hangup sent with a Ctrl-C would otherwise run
  // before the Ctrl-C's handler marked the path begun.
  sigset_t outside;
  sigemptyset(&outside);
  for (const int signal : {SIGINT, SIGTERM}) sigaddset(&outside, signal);
  for (const int signal : passed) sigaddset(&outside, signal);
  const auto install = [&outside](int signal) {
    struct sigaction action {};
    action.sa_sigaction = signalHandler;
    action.sa_mask = outside;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  };
  for (const int signal : caught) install(signal);
  for (const int signal : passed) install(signal);
  started = true;
  return true;
}

void Signals::stop() {
  std::lock_guard<std::mutex> hold(control);
  if (!started) return;
  started = false;
  for (int signal : caught) {
    if (finished && (signal == SIGINT || signal == SIGTERM)) continue;
    restoreDefault(signal);
  }
  // After finish() they are ignored, as the watcher left them.
  if (!finished) {
    for (int signal : passed) restoreDefault(signal);
  }
}

void Signals::finish() {
  disarm();
  std::lock_guard<std::mutex> hold(control);
  finished = true;
  ignoreOutsideSignals();
}

void Signals::disarm() {
  // Held by the watcher while a callback runs.
  std::lock_guard<std::mutex> hold(self().lock);
  if (self().target == this) {
    self().target = nullptr;
    armed.store(false);
  }
}

void Signals::quiet() {
  std::lock_guard<std::mutex> hold(control);
  ending.store(true);
  // Ignored rather than caught: a pending one goes, and none interrupts a call of the cleanup.
  ignoreOutsideSignals();
}

void Signals::callback(int signal) {
  quiet();
  std::function<void(int)> function;
  {
    std::lock_guard<std::mutex> hold(control);
    function = callbackFunction;
  }
  if (function) function(signal);
}

void Signals::watchdog(unsigned seconds) noexcept { watchdogSeconds.store(seconds == 0 ? 1 : seconds); }

void Signals::watch(int reader) {
  for (;;) {
    Event event;
    const ssize_t got = posix::readUpTo(reader, reinterpret_cast<char*>(&event), sizeof event);
    if (got != static_cast<ssize_t>(sizeof event)) return;
    try {
      // Held while the callback runs, so the object it reaches cannot go meanwhile.
      std::lock_guard<std::mutex> hold(self().lock);
      if (self().target == nullptr) continue;
      takenUp.store(true);
      // Before the sender is looked up, which may take a while: nothing cuts the path short.
      self().target->quiet();
      if (event.signal == SIGTERM && self().log != nullptr) {
        const std::optional<std::string> warning =
            killer(event, Investigator().inquiry(event.pid), userName(event.uid));
        if (warning) self().log->farewell("%s", Log::flag_t::WARNING, warning->c_str());
      }
      self().target->callback(event.signal);
    } catch (const std::exception& error) {
      error_line::print(error.what());
    }
  }
}

}  // namespace brivok

void crashSignal(int signal, const brivok::Log* log, const brivok::Signals::Shutdown& shutdown) {
  using brivok::Log;
  const auto run = [](const std::function<void()>& step) {
    if (step) brivok::error_line::guarded(step, "crashSignal: unknown exception");
  };
  if (log != nullptr) {
    if (signal == SIGINT) {
      log->farewell("Finishing work, goodbye!", Log::flag_t::INFO);
    } else {
      log->farewell("Cannot be continued, signal: [%u]. Finishing work, goodbye!", Log::flag_t::ERROR,
                 static_cast<unsigned>(signal));
    }
  }
  // The farewell first, in case the cleanup below logs over it on a screen that keeps one line.
  run(shutdown.flush);
  run(shutdown.stop);
  run(shutdown.eraseCommit);
  run(shutdown.eraseTemp);
  run(shutdown.flush);
  if (log != nullptr) log->async(false);
  std::fflush(nullptr);
  ::_exit(signal);
}
