/*
 * Routes standard output through write, which flushes each piece and keeps only the first
 * failure's errno across threads, for settle to report once when the run ends.
 */
#include "runtime/standard_output.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "runtime/error_line.hpp"
#include "runtime/posix.hpp"

namespace brivok::standard_output {

namespace {

// The error of the first write that failed, 0 while none has. Workers write log lines too.
std::atomic<int> firstError{0};

void keep(int error) noexcept {
  int none = 0;
  // The exchange succeeds only while 0 is held, so the first error stays; an errno of 0 is kept as
  // EIO.
  firstError.compare_exchange_strong(none, error == 0 ? EIO : error);
}

}  // namespace

void write(std::string_view text) noexcept {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    keep(errno);
    // Clearing the error flag lets later writes still be tried.
    std::clearerr(stdout);
    return;
  }
  errno = 0;
  if (std::fflush(stdout) != 0) {
    keep(errno);
    std::clearerr(stdout);
  }
}

int settle(int status) noexcept {
  errno = 0;
  if (std::fflush(stdout) != 0) keep(errno);
  const int error = firstError.load();
  if (error == 0 || error == EPIPE) return status;
  try {
    error_line::print("Standard output could not be written: " + posix::errorText(error));
  } catch (...) {
    error_line::print("Standard output could not be written");
  }
  return status == 0 ? 1 : status;
}

}  // namespace brivok::standard_output
