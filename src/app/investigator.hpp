#pragma once
// Who sent a signal: the command name of a process.

#include <string>

namespace brivok {

class Investigator {
 public:
  // The command name of process pid as /proc/<pid>/comm gives it, without its newline; "" for
  // a pid of 0 or below, a process that is gone, or anything that cannot be read. The name is
  // chosen by that process: show it only through printable().
  std::string inquiry(int pid) const;
};

}  // namespace brivok
