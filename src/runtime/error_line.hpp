#pragma once
// The one form of the failures that cannot go through a Log: the log's own, its worker queue's,
// and those of OS and Version, which have none. They go to standard error as "ERROR! %s\n\n".

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>

namespace brivok::error_line {

inline void print(const char* text) noexcept { std::fprintf(stderr, "ERROR! %s\n\n", text); }
inline void print(const std::string& text) noexcept { print(text.c_str()); }
// The same for a message formatted straight to standard error: what a log could not find the
// memory to format still reaches the user, naming what it names.
inline void printv(const char* format, va_list args) noexcept {
  std::fputs("ERROR! ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputs("\n\n", stderr);
}

// Runs call; whatever it throws is printed (unknown stands for what is not a std::exception)
// and goes no further.
template <typename Call>
void guarded(Call&& call, const char* unknown) noexcept {
  try {
    call();
  } catch (const std::exception& error) {
    print(error.what());
  } catch (...) {
    print(unknown);
  }
}

}  // namespace brivok::error_line
