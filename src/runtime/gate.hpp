#pragma once
// A gate that any number of threads pass through at once, and that one thread can close for
// good: close() waits until every thread inside has left and from then on keeps every other
// out. A run ended by a signal closes it before it removes what the run wrote, so that no step
// it guards is halfway when the removal looks, and none starts after.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace brivok {

class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Held for a scope: a pass through gate, or nothing when there is no gate. A gate that is
  // closed keeps the thread here for ever: the process that closed it ends without coming back.
  class Pass {
   public:
    explicit Pass(const Gate* gate) : gate(gate) {
      if (gate != nullptr) gate->enter();
    }
    ~Pass() {
      if (gate != nullptr) gate->leave();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    const Gate* gate;
  };

  // Waits for every pass in hand to end; none is given after. Never opened again.
  void close() const {
    std::unique_lock<std::mutex> hold(mutex);
    closed = true;
    left.wait(hold, [this] { return inside == 0; });
  }

 private:
  void enter() const {
    std::unique_lock<std::mutex> hold(mutex);
    left.wait(hold, [this] { return !closed; });
    ++inside;
  }
  void leave() const {
    const std::lock_guard<std::mutex> hold(mutex);
    --inside;
    left.notify_all();
  }

  mutable std::mutex mutex;
  mutable std::condition_variable left;  // a pass ended
  mutable uint64_t inside = 0;           // mutex: the passes in hand
  mutable bool closed = false;           // mutex
};

}  // namespace brivok
