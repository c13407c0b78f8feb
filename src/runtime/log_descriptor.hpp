#pragma once
// A file descriptor owned by the log's file output and rotation: closed on every path out.

#include <unistd.h>

namespace brivok::log_detail {

class Descriptor {
 public:
  explicit Descriptor(int descriptor) noexcept : fd(descriptor) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd; }
  // Gives the descriptor up to a new owner.
  int release() noexcept {
    const int descriptor = fd;
    fd = -1;
    return descriptor;
  }

 private:
  int fd;
};

}  // namespace brivok::log_detail
