#include "runtime/held_signals.hpp"

#include <signal.h>

#include <atomic>

namespace brivok::held_signals {

namespace {

std::atomic<int> open{0};      // spans open
std::atomic<int> waiting{0};   // the signal held, 0 for none; the first one is enough to end the run
std::atomic<int> raising{0};   // the signal a closing span raises again, 0 for none

static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

Span::Span() noexcept { open.fetch_add(1); }

Span::~Span() {
  if (open.fetch_sub(1) != 1) return;
  // Whoever takes the signal held acts on it: here, or a handler that found no span open.
  const int signal = waiting.exchange(0);
  if (signal == 0) return;
  raising.store(signal);
  // Delivered to this thread before raise returns, unless the handler ended the process.
  ::raise(signal);
  raising.store(0);
}

bool hold(int signal) noexcept {
  int none = 0;
  // A signal held already ends the run when the span closes: a second one adds nothing.
  if (!waiting.compare_exchange_strong(none, signal)) return true;
  if (open.load() > 0) return true;
  // The span closed meanwhile: the signal is this handler's again, unless the closing took it.
  return waiting.exchange(0) == 0;
}

bool released(int signal) noexcept { return signal != 0 && raising.load() == signal; }

}  // namespace brivok::held_signals
