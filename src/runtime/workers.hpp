#pragma once
// The threads of one run of work. Each share starts on a thread of its own, or, when the system
// refuses one, runs at once on the calling thread: a run never loses work to a lack of threads,
// it only goes slower. Every thread started is joined before the object goes.

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/log.hpp"

namespace brivok {

class Workers {
 public:
  // log: where a refused thread is told as a warning with the system's text; null tells no one.
  explicit Workers(const Log* log = nullptr) noexcept : log(log) {}
  ~Workers() { join(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts work (a copy of it) on a new thread, or runs it here when none can be had.
  template <typename Work>
  void start(const Work& work) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error& error) {
      if (log != nullptr) log->print("%s", Log::flag_t::WARNING, error.what());
      work();
    }
  }

  // Waits for every thread started so far.
  void join() {
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  }

 private:
  const Log* log;
  std::vector<std::thread> threads;
};

}  // namespace brivok
