#pragma once
// Small POSIX helpers shared by the FS sources: an owned descriptor and the system's error text.

#include <unistd.h>

#include <cstring>
#include <string>

namespace brivok::fs_posix {

// Owns one file descriptor; closed when the holder goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : fd(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd = other.release();
    }
    return *this;
  }
  int get() const noexcept { return fd; }
  bool valid() const noexcept { return fd >= 0; }
  int release() noexcept {
    const int held = fd;
    fd = -1;
    return held;
  }
  void reset() noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

 private:
  int fd;
};

// strerror is not guaranteed to be thread-safe; the GNU strerror_r is.
inline std::string errorText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace brivok::fs_posix
