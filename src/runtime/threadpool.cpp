#include "runtime/threadpool.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <system_error>

namespace brivok {

ThreadPool::ThreadPool()
    : count(static_cast<uint16_t>(
          std::min<unsigned int>(std::thread::hardware_concurrency(), std::numeric_limits<uint16_t>::max()))) {}

ThreadPool::ThreadPool(std::chrono::milliseconds idleSlice) : ThreadPool() { slice = idleSlice; }

ThreadPool::~ThreadPool() {
  {
    // Set under the mutex so that a worker between its test and its sleep cannot miss it.
    const std::lock_guard<std::mutex> lock(mutex);
    stop.store(true);
  }
  condition.notify_all();
  for (std::thread& worker : workers) {
    if (worker.joinable()) worker.join();
  }
  workers.clear();
  stop.store(false);
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    dropped.swap(tasks);
  }
  // Destroying the queued functions releases their packaged tasks: broken promises.
}

uint16_t ThreadPool::init(uint16_t n) {
  if (n != 0) count = n;
  const uint16_t wanted = count == 0 ? 1 : count;
  uint16_t started = 0;
  try {
    workers.reserve(wanted);
    for (; started < wanted; ++started) workers.emplace_back(&ThreadPool::work, this);
  } catch (const std::system_error&) {
    // The workers that did start carry the queue alone.
  } catch (const std::bad_alloc&) {
  }
  return started;
}

bool ThreadPool::check() const { return stop.load() || !tasks.empty(); }

void ThreadPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Woken by push, wait and the destructor; the slices only bound what a lost wake-up could
      // cost.
      while (tasks.empty()) {
        if (stop.load() || drain.load()) return;
        const auto deadline = std::chrono::steady_clock::now() + slice;
        condition.wait_until(lock, deadline, [this] { return check() || drain.load(); });
      }
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();  // a packaged task keeps any exception for its future
    // Stopping leaves after the task in hand; draining goes on until the queue is empty.
    if (stop.load()) return;
  }
}

void ThreadPool::wait() {
  {
    // Set and announced under the mutex, so that no idle worker sleeps through it.
    const std::lock_guard<std::mutex> lock(mutex);
    drain.store(true);
  }
  condition.notify_all();
  for (std::thread& worker : workers) {
    if (worker.joinable()) worker.join();
  }
  workers.clear();
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    stop.store(false);
    drain.store(false);
    dropped.swap(tasks);
  }
}

}  // namespace brivok
