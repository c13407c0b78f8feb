#pragma once
// A span in which a signal that would end the process by its default action (a hangup, a Ctrl-\)
// waits: while files are renamed into a container's names, the process ending there would leave
// the names holding files of two packs. The handler of such a signal hands it to hold(); when the
// last span closes, a signal held meanwhile is raised again, and released() tells the handler so:
// the run it ends has files of its own to remove first (its lock file among them), which the
// default action would leave. Everything the handler calls is async-signal-safe.

namespace brivok::held_signals {

// Opens a span for as long as it lives; spans nest.
class Span {
 public:
  Span() noexcept;
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
};

// For a signal handler: whether signal is held by an open span (and raised again when it closes).
// False when no span is open: the handler acts on it itself.
bool hold(int signal) noexcept;

// For a signal handler: whether signal is the one a closing span is raising again.
bool released(int signal) noexcept;

}  // namespace brivok::held_signals
