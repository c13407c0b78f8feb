#pragma once
// A first-in first-out queue drained by one worker thread: producers append elements, and the
// worker hands them, one at a time and in order, to a receiver function. The log uses it to
// deliver messages off the calling thread.
//
// The worker takes the front element and removes it under the queue lock and delivers it with
// the lock released, so a receiver may push again, and producers never wait for a slow
// delivery. stop() lets the worker deliver what is still queued, up to a time limit, and then
// joins it; only what is left at the limit is dropped.
//
// A forked child inherits the object but not its thread, and possibly its locks in a held
// state: such an inherited Screen must be neither used nor destroyed in the child (the log
// leaves it alone and builds a new one there).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "runtime/error_line.hpp"

namespace brivok {

template <typename T>
class Screen {
 public:
  using receiver_t = std::function<void(const T&)>;
  using tick_t = std::function<void()>;
  using event_callback_t = std::function<void(uint8_t event, size_t length)>;

  // Events of the queue-event callback, each with the queue's length after the change.
  static constexpr uint8_t eventPushed = 1;
  static constexpr uint8_t eventRemoved = 2;

  // How long an idle worker sleeps between two calls of the tick callback.
  static constexpr std::chrono::nanoseconds waitSlice{100000000};
  // What the destructor gives the worker to deliver what is still queued.
  static constexpr std::chrono::nanoseconds drainLimit = std::chrono::seconds(5);

  Screen() = default;
  ~Screen() { stop(drainLimit); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Starts the worker unless it runs; false (after a message on standard error) when the
  // thread cannot be started.
  bool start() {
    std::lock_guard<std::mutex> control(controlLock);
    std::lock_guard<std::mutex> guard(queueLock);
    if (worker) return true;
    stopFlag.store(false);
    try {
      worker = std::make_unique<std::thread>(&Screen::receiving, this);
    } catch (const std::exception& error) {
      stopFlag.store(true);
      report(error.what());
      return false;
    }
    workerId = worker->get_id();
    return true;
  }

  // Refuses new elements, lets the worker deliver the queued ones until the queue is empty or
  // `limit` has passed, and joins it. Returns how many elements were dropped undelivered. Must
  // not be called by the receiver (the worker cannot wait for itself; it is then left to end on
  // its own, detached).
  size_t stop(std::chrono::nanoseconds limit) noexcept {
    std::lock_guard<std::mutex> control(controlLock);
    std::unique_ptr<std::thread> thread;
    {
      std::lock_guard<std::mutex> guard(queueLock);
      stopFlag.store(true);
      deadline = deadlineAfter(limit);
      thread = std::move(worker);
    }
    wakeup.notify_all();
    if (thread && thread->joinable()) {
      try {
        if (thread->get_id() == std::this_thread::get_id()) {
          thread->detach();
          return 0;
        }
        thread->join();
      } catch (const std::exception& error) {
        report(error.what());
      }
    }
    std::lock_guard<std::mutex> guard(queueLock);
    workerId = std::thread::id();
    const size_t dropped = queue.size();
    queue.clear();
    drained.notify_all();
    return dropped;
  }

  // Appends an element (moved) and wakes the worker. Refused, with the element left as it was,
  // while no worker runs; the caller then still owns it.
  bool push(T&& item) {
    size_t length = 0;
    std::shared_ptr<const event_callback_t> onEvent;
    {
      std::lock_guard<std::mutex> guard(queueLock);
      if (stopFlag.load()) return false;
      queue.push_back(std::move(item));
      length = queue.size();
      onEvent = eventCallback;
    }
    wakeup.notify_one();
    if (onEvent) guarded([&] { (*onEvent)(eventPushed, length); });
    return true;
  }

  // Waits until every element pushed so far has been delivered, at most `limit`; true when it
  // has. On the worker itself (from inside the receiver) it cannot wait and only tells.
  bool flush(std::chrono::nanoseconds limit) {
    std::unique_lock<std::mutex> guard(queueLock);
    if (std::this_thread::get_id() == workerId) return queue.empty();
    // Without a worker nothing more will be delivered, so there is nothing to wait for.
    drained.wait_until(guard, deadlineAfter(limit), [this] {
      return (queue.empty() && inFlight == 0) || workerId == std::thread::id();
    });
    return queue.empty() && inFlight == 0;
  }

  // True when the worker should wake: it is being stopped or an element waits.
  bool check() const {
    std::lock_guard<std::mutex> guard(queueLock);
    return stopFlag.load() || !queue.empty();
  }

  bool running() const noexcept { return !stopFlag.load(); }

  size_t size() const {
    std::lock_guard<std::mutex> guard(queueLock);
    return queue.size();
  }

  void receiver(receiver_t function) { install(receiverCallback, std::move(function)); }
  void tick(tick_t function) { install(tickCallback, std::move(function)); }
  void events(event_callback_t function) { install(eventCallback, std::move(function)); }

 private:
  using Clock = std::chrono::steady_clock;

  static void report(const char* text) noexcept { error_line::print(text); }

  // A callback's failure is reported and the worker goes on with the next element.
  template <typename Call>
  static void guarded(Call&& call) noexcept {
    error_line::guarded(std::forward<Call>(call), "Screen: unknown exception in a callback");
  }

  static Clock::time_point deadlineAfter(std::chrono::nanoseconds limit) noexcept {
    const Clock::time_point now = Clock::now();
    if (limit <= std::chrono::nanoseconds::zero()) return now;
    if (limit >= Clock::time_point::max() - now) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(limit);
  }

  template <typename Function>
  void install(std::shared_ptr<const Function>& slot, Function function) {
    auto installed = function ? std::make_shared<const Function>(std::move(function))
                              : std::shared_ptr<const Function>();
    std::lock_guard<std::mutex> guard(queueLock);
    slot = std::move(installed);
  }

  // The worker: waits for an element (or one wait slice), then handles one pass. Once stopped,
  // it goes on delivering until the queue is empty or the deadline has passed.
  void receiving() noexcept {
    std::unique_lock<std::mutex> guard(queueLock);
    for (;;) {
      if (!stopFlag.load()) {
        wakeup.wait_for(guard, waitSlice, [this] { return stopFlag.load() || !queue.empty(); });
      }
      if (stopFlag.load() && (queue.empty() || Clock::now() >= deadline)) break;
      process(guard);
    }
    drained.notify_all();
  }

  // One pass, entered and left with the queue lock held: the tick callback (not while
  // stopping), then the front element, taken and removed under the lock and delivered without
  // it.
  void process(std::unique_lock<std::mutex>& guard) noexcept {
    const std::shared_ptr<const tick_t> onTick = stopFlag.load() ? nullptr : tickCallback;
    const std::shared_ptr<const receiver_t> onElement = receiverCallback;
    const std::shared_ptr<const event_callback_t> onEvent = eventCallback;
    std::optional<T> element;
    size_t length = 0;
    const bool taken = !queue.empty();
    if (taken) {
      try {
        element.emplace(std::move(queue.front()));
      } catch (const std::exception& error) {
        report(error.what());
      }
      queue.pop_front();
      length = queue.size();
      ++inFlight;
    }
    guard.unlock();
    if (onTick) guarded([&] { (*onTick)(); });
    if (element) {
      if (onElement) guarded([&] { (*onElement)(*element); });
      element.reset();
    }
    if (taken && onEvent) guarded([&] { (*onEvent)(eventRemoved, length); });
    guard.lock();
    if (taken) {
      --inFlight;
      if (queue.empty() && inFlight == 0) drained.notify_all();
    }
  }

  std::mutex controlLock;                       // serialises start() and stop()
  mutable std::mutex queueLock;                 // guards everything below but the worker itself
  std::condition_variable wakeup;               // an element was pushed, or stopping began
  std::condition_variable drained;              // the queue ran empty, or the worker ended
  std::atomic<bool> stopFlag{true};             // written under queueLock; true while no worker runs
  Clock::time_point deadline;                   // queueLock: end of delivery once stopped
  std::deque<T> queue;                          // queueLock
  size_t inFlight = 0;                          // queueLock: taken, not yet delivered
  std::thread::id workerId;                     // queueLock
  std::unique_ptr<std::thread> worker;          // controlLock and queueLock
  std::shared_ptr<const tick_t> tickCallback;                 // queueLock
  std::shared_ptr<const receiver_t> receiverCallback;         // queueLock
  std::shared_ptr<const event_callback_t> eventCallback;      // queueLock
};

}  // namespace brivok
