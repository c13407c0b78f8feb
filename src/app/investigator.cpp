/*
 * Reads a process's command name from /proc/<pid>/comm, accepting only a regular file.
 */
#include "app/investigator.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "runtime/posix.hpp"

namespace brivok {

std::string Investigator::inquiry(int pid) const {
  if (pid <= 0) return {};
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  const posix::Descriptor file = posix::openPromptly(path.c_str(), O_RDONLY);
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  char buffer[1024];
  const ssize_t got = posix::readUpTo(file.get(), buffer, sizeof buffer);
  if (got <= 0) return {};
  std::string name(buffer, static_cast<size_t>(got));
  // Because got is positive, name is never empty, so back() is valid. At most 1024 bytes are kept.
  if (name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace brivok
