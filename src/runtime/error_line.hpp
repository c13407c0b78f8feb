#pragma once
// The one form of the failures that cannot go through a Log: the log's own, its worker queue's,
// and those of OS and Version, which have none. They go to standard error as "ERROR! %s\n\n".

#include <cstdio>
#include <exception>
#include <string>

namespace brivok::error_line {

inline void print(const char* text) noexcept { std::fprintf(stderr, "ERROR! %s\n\n", text); }
inline void print(const std::string& text) noexcept { print(text.c_str()); }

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
