#pragma once
// The compiled form of Chrono's directive patterns. Only chrono_*.cpp include this: it brings
// the pcre2 POSIX names (regcomp, regexec, regex_t, ...).

#include <pcre2posix.h>

#include "chrono/chrono.hpp"

namespace brivok {

struct Chrono::CompiledPattern {
  regex_t regex{};  // compiled; released by PatternRelease
};

}  // namespace brivok
