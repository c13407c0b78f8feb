// Operating-system family, memory, effective ids and shell commands.

#include "runtime/os.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "runtime/error_line.hpp"
#include "runtime/posix.hpp"

namespace brivok {

namespace {

using error_line::print;

// Prints the error text for the errno value passed in. Callers pass errno straight after the
// failing call, before another call can change it.
void printErrno(int error) { print(posix::errorText(error)); }

// unique_ptr deleters close the stream on every return path: fclose for files, pclose for popen
// pipes.
struct FileCloser {
  void operator()(FILE* file) const noexcept { std::fclose(file); }
};
struct PipeCloser {
  void operator()(FILE* pipe) const noexcept { ::pclose(pipe); }
};

}  // namespace

// The family is chosen at compile time. _WIN64 is tested before _WIN32 because 64-bit Windows
// builds define both.
OS::family_t OS::family() const noexcept {
#if defined(__linux__)
  return family_t::LINUX;
#elif defined(__APPLE__) && defined(__MACH__)
  return family_t::MACOSX;
#elif defined(__FreeBSD__)
  return family_t::FREEBSD;
#elif defined(__sun) && defined(__SVR4)
  return family_t::SOLARIS;
#elif defined(_WIN64)
  return family_t::WINDOWS_ALT;
#elif defined(_WIN32)
  return family_t::WINDOWS;
#elif defined(__unix__) || defined(__unix)
  return family_t::UNIX;
#else
  return family_t::UNKNOWN;
#endif
}

bool OS::isAdmin() const noexcept { return ::geteuid() == 0; }

uint64_t OS::rss(rss_t which) const noexcept {
  try {
    if (which == rss_t::CURRENT) {
      // statm's second field is resident pages; the first is skipped. For example, 2500 pages at
      // 4096 bytes give 10,240,000 bytes.
      std::unique_ptr<FILE, FileCloser> file(std::fopen("/proc/self/statm", "re"));
      if (!file) {
        printErrno(errno);
        return 0;
      }
      long pages = 0;
      if (std::fscanf(file.get(), "%*s%ld", &pages) != 1 || pages < 0) {
        print("The resident size is not readable");
        return 0;
      }
      const long pageSize = ::sysconf(_SC_PAGESIZE);
      if (pageSize <= 0) {
        printErrno(errno);
        return 0;
      }
      return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    }
    if (which == rss_t::PEAK) {
      struct rusage usage;
      if (::getrusage(RUSAGE_SELF, &usage) != 0) {
        printErrno(errno);
        return 0;
      }
      // ru_maxrss is taken as kilobytes here, so 2048 gives 2,097,152 bytes.
      return static_cast<uint64_t>(usage.ru_maxrss) * 1024u;
    }
    // Other rss_t values give 0 without an error line.
    return 0;
  } catch (const std::exception& error) {
    print(error.what());
    return 0;
  }
}

uint32_t OS::user() const noexcept { return ::geteuid(); }
uint32_t OS::group() const noexcept { return ::getegid(); }

std::string OS::exec(const std::string& command, bool multiline) const {
  std::string output;
  // An empty command returns at once, without starting a shell.
  if (command.empty()) return output;
  std::unique_ptr<FILE, PipeCloser> pipe(::popen(command.c_str(), "re"));
  if (!pipe) return output;
  char buffer[128];
  // Without multiline only one fgets runs, so output stops after the first newline or 127 bytes.
  // The rest of the pipe stays unread.
  if (multiline) {
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  } else if (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
    output = buffer;
  }
  return output;
}

}  // namespace brivok
