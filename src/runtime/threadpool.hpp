#pragma once
// A small fixed pool of workers with one task queue, for a job cut into tasks that is drained
// and dropped as a whole: the part-file reader runs one task per stored piece of a large item on
// it and drops it before the item is handed back.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace brivok {

class ThreadPool {
 public:
  // No worker runs yet; size is the hardware thread count. An idle worker looks at the flags at
  // least every idleSlice, whether or not it is woken.
  ThreadPool();
  explicit ThreadPool(std::chrono::milliseconds idleSlice);
  // Stops and joins the workers and drops what is still queued (those futures report a broken
  // promise).
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // A non-zero n replaces size; then size workers start, at least one. Returns how many started:
  // fewer when the system refuses threads, 0 when none could be made (queued tasks then never run
  // and the caller must do the work itself).
  uint16_t init(uint16_t n);

  // Queues f bound to its arguments (held by value unless wrapped in std::ref) and wakes one
  // worker. A task pushed while the pool stops is dropped and its future reports a broken promise.
  template <typename F, typename... Args>
  auto push(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>> {
    using result_t = std::invoke_result_t<F, Args...>;
    auto task = std::make_shared<std::packaged_task<result_t()>>(
        std::bind(std::forward<F>(f), std::forward<Args>(args)...));
    std::future<result_t> result = task->get_future();
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (stop.load()) return result;  // the task dies with this scope: broken promise
      tasks.emplace_back([task]() { (*task)(); });
    }
    condition.notify_one();
    return result;
  }

  // True when a worker has a reason to wake: the pool stops or a task waits. Caller holds mutex.
  bool check() const;

  // Runs every queued task, then joins the workers. Every task pushed before the call has run
  // when it returns, provided a worker was started.
  void wait();

  // Number of workers init starts, and number running now.
  uint16_t size() const noexcept { return count; }
  size_t running() const noexcept { return workers.size(); }

 private:
  // The body of each worker.
  void work();

  std::deque<std::function<void()>> tasks;  // guarded by mutex; run in push order
  uint16_t count;                           // set before the workers start
  std::chrono::milliseconds slice{100};     // set before the workers start
  std::atomic<bool> stop{false};            // workers leave
  std::atomic<bool> drain{false};           // workers leave once the queue is empty
  mutable std::mutex mutex;
  std::condition_variable condition;
  std::vector<std::thread> workers;  // touched only by the owning thread
};

}  // namespace brivok
