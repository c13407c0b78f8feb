#pragma once
// Signals that end a run: Ctrl-C (SIGINT), a kill (SIGTERM) and the faults (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT).
//
// The handler does only what is safe inside a signal handler: it writes {signal, code, sender}
// into a pipe and returns. A watcher thread reads the pipe, names the sender of a SIGTERM and
// runs the registered callback, which for the tool is crashSignal(): it logs the farewell, lets
// the engine stop, finish the renames in hand and remove its staged and temporary files, and
// ends the process with the signal's number.
//
// Once the watcher takes a signal up, nothing sent from outside ends the run before the callback
// does: SIGINT, SIGTERM and the other signals whose default action would end the process (SIGHUP
// of a closed terminal, SIGQUIT, ...) are ignored (a second Ctrl-C, or `timeout` signalling the
// whole group, would otherwise leave the container half placed), and a fault signal some other
// process sends is dropped. A fault the process raises itself still ends it at once, with the
// default action.
//
// Once the run has done its work (finish()), a late signal finds nothing to end: those signals
// are ignored for the rest of the process, so that none kills it while it writes its last lines
// and leaves a status saying it was killed.
//
// A fault the process raised itself before that cannot be returned from either (the faulting
// instruction would run again), so its handler waits for the watcher to end the process; an
// alarm ends it with the same status should that not happen in time.

#include <signal.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/investigator.hpp"

namespace brivok {

class Framework;
class Log;

class Signals {
 public:
  // The signals whose handler start() installs, in this order.
  static constexpr std::array<int, 7> caught = {SIGINT,  SIGFPE,  SIGILL, SIGBUS,
                                                SIGABRT, SIGTERM, SIGSEGV};
  // Signals a user or a terminal sends that keep their default action during the run (a hangup
  // still ends it at once), but that start() catches too: caught, one that comes once the signal
  // path has begun is dropped by the handler itself, with no moment between the first signal and
  // the watcher's ignoring them in which it would still end the process. One that comes while
  // files are renamed into place waits for them, and then ends the run through the signal path.
  static constexpr std::array<int, 4> passed = {SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
  // How long a thread that faulted waits for the run to end before the alarm ends it.
  static constexpr unsigned defaultWatchdog = 20;

  // What the handler hands the watcher.
  struct Event {
    int32_t signal = 0;
    int32_t code = 0;  // si_code
    int32_t pid = 0;   // the sender, when the code says the kernel filled it in
    uint32_t uid = 0;
  };

  // The engine's part in ending a run, each optional, all called on the watcher thread.
  struct Shutdown {
    std::function<void()> stop;         // ask the running work to stop
    std::function<void()> eraseCommit;  // end the placing and the files being made, then remove
                                        // the run's staged files
    std::function<void()> eraseTemp;    // remove the recorded temporary directories
    std::function<void()> flush;        // last words to the screen (the progress screen's line)
  };

  // The warning naming the sender of a SIGTERM; nothing when the kernel did not fill the sender
  // in (a kill from the kernel itself, a timer). app is the sender's command name, user its
  // account name when one was found. Both are shown through printable().
  static std::optional<std::string> killer(const Event& event, const std::string& app,
                                           const std::optional<std::string>& user);

  // The pointers are not owned; the log must outlive every signal the object may handle.
  Signals(const Framework* fmk, const Log* log);
  // Restores the default actions and ends the watcher.
  ~Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  // Stores the callback and makes this object the one the process's signals reach.
  void on(std::function<void(int)> callback);
  // Ignores SIGPIPE, starts the watcher and installs the handler for the caught and the passed
  // signals; does nothing when started. False, logged, when the watcher cannot be had (no thread
  // or pipe left to the process): then nothing is installed.
  bool start();
  // Gives the caught and the passed signals their default actions back (SIGPIPE stays ignored,
  // and so do SIGINT and SIGTERM after finish()).
  void stop();
  // The run has reached its end: from here on, for the rest of the process, the signals the
  // callback's run ignores are ignored, and a signal the watcher has not taken up yet never
  // reaches the callback. A callback already begun ends the process first.
  void finish();
  // quiet(), then the callback with the signal.
  void callback(int signal);

  // The alarm of a thread that faulted, in seconds (at least 1); process-wide.
  static void watchdog(unsigned seconds) noexcept;

 private:
  void watch(int reader);
  // From here on, for the rest of the process, only a fault of its own ends it: what is sent from
  // outside is ignored, a fault signal from outside dropped.
  void quiet();
  // No signal reaches this object's callback any more; waits for one that is running.
  void disarm();

  std::mutex control;  // guards started, finished, callbackFunction, the pipe and the watcher
  bool started = false;
  bool finished = false;
  std::function<void(int)> callbackFunction;
  int pipeRead = -1;
  int pipeWrite = -1;
  std::thread watcher;
  const Framework* fmk;
  const Log* log;
};

}  // namespace brivok

// The tool's signal callback: logs the farewell ("Finishing work, goodbye!" for SIGINT, else
// "Cannot be continued, signal: [n]. Finishing work, goodbye!"), has the engine stop, waits for
// the renames and the files being made that are in hand, removes the staged and temporary files,
// flushes what is written, and ends the process with the signal's number without running
// destructors (the main thread and the workers may still be inside them).
[[noreturn]] void crashSignal(int signal, const brivok::Log* log,
                              const brivok::Signals::Shutdown& shutdown);
