#pragma once
// File descriptors and whole writes and copies for the part-file writer.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brivok::ovik_io {

// Owns one descriptor; closing it early reports the close's result.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd(fd) {}
  ~UniqueFd() {
    if (fd >= 0) ::close(fd);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = other.fd;
      other.fd = -1;
    }
    return *this;
  }

  int get() const noexcept { return fd; }
  explicit operator bool() const noexcept { return fd >= 0; }
  // A close that fails may have lost written data (NFS, quotas): it counts as a failed write.
  bool close() noexcept {
    if (fd < 0) return true;
    const int result = ::close(fd);
    fd = -1;
    return result == 0;
  }

 private:
  int fd = -1;
};

// Removes a file on scope exit unless released: a temporary file never outlives a failure.
class Unlinker {
 public:
  explicit Unlinker(std::string path) : path(std::move(path)) {}
  ~Unlinker() {
    if (!path.empty()) ::unlink(path.c_str());
  }
  Unlinker(const Unlinker&) = delete;
  Unlinker& operator=(const Unlinker&) = delete;
  void release() noexcept { path.clear(); }

 private:
  std::string path;
};

// Largest single write: far larger ones were measured to be many times slower (the kernel's
// dirty-page throttling works per call), and smaller ones cost more calls than they save.
inline constexpr size_t writeSlice = 1 << 20;

// Every byte or false; interrupted and partial writes are resumed.
inline bool writeAll(int fd, const char* data, size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size < writeSlice ? size : writeSlice);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Exactly size bytes at offset, or false (a file shorter than that included).
inline bool readAt(int fd, uint64_t offset, char* into, size_t size) noexcept {
  while (size > 0) {
    const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    into += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Appends size bytes of in, from offset, at the current end of out: in the kernel where the
// file systems allow it, else through a buffer.
bool copyRange(int in, uint64_t offset, int out, uint64_t size) noexcept;

}  // namespace brivok::ovik_io
