#pragma once
// Small POSIX helpers shared by the runtime, the part file and the engine: the owned descriptor,
// an owned directory stream, opens that never wait for the other end of a fifo, whole reads,
// writes and copies, and the system's error text.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace brivok::posix {

// Owns one file descriptor; closed when the holder goes, or early through close(), which reports
// what the close said.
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
  explicit operator bool() const noexcept { return fd >= 0; }
  // Gives the descriptor up to a new owner.
  int release() noexcept {
    const int held = fd;
    fd = -1;
    return held;
  }
  void reset() noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // A close that fails may have lost written data (NFS, quotas): after writing, it counts as a
  // failed write. True when nothing was open.
  bool close() noexcept {
    if (fd < 0) return true;
    const int result = ::close(release());
    return result == 0;
  }

 private:
  int fd;
};

struct DirectoryCloser {
  void operator()(DIR* stream) const noexcept { ::closedir(stream); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

// The names in the directory open at folder, listed through that descriptor, never by a path
// that may name another directory by now; "." and ".." left out. Empty where it cannot be read.
std::vector<std::string> namesIn(int folder);

// open(2) that returns at once even when path names a fifo whose other end nobody holds (a
// plain open would wait for it, for ever if nobody comes): such a write-only open fails with
// ENXIO, and a read-only one succeeds. Once open, the descriptor blocks again as usual, so the
// caller reads and writes as with a plain open. Callers that expect a regular file check it
// with fstat(2) on the descriptor, never on the path, which may have changed since. The name is
// taken in the directory open at dirFd (AT_FDCWD for a path).
inline Descriptor openPromptly(int dirFd, const char* name, int flags, mode_t mode = 0) noexcept {
  Descriptor opened(::openat(dirFd, name, flags | O_NONBLOCK | O_CLOEXEC, mode));
  if (opened.valid() && (flags & O_NONBLOCK) == 0) {
    const int status = ::fcntl(opened.get(), F_GETFL);
    if (status < 0 || ::fcntl(opened.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
      return Descriptor();
    }
  }
  return opened;
}
inline Descriptor openPromptly(const char* path, int flags, mode_t mode = 0) noexcept {
  return openPromptly(AT_FDCWD, path, flags, mode);
}

// flock(2) that goes on after an interrupting signal: 0, or -1 with errno.
inline int flockRetrying(int fd, int operation) noexcept {
  int result = -1;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Reads up to size bytes into data; fewer only when the file ends sooner. -1 when read(2)
// fails (errno tells why).
inline ssize_t readUpTo(int fd, char* data, size_t size) noexcept {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, data + filled, size - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(filled);
}

// Largest single write: far larger ones were measured to be many times slower (the kernel's
// dirty-page throttling works per call), and smaller ones cost more calls than they save.
inline constexpr size_t writeSlice = 1 << 20;

// Writes all size bytes, continuing interrupted and short writes; false (errno tells why) when
// write(2) fails or takes nothing.
inline bool writeAll(int fd, const char* data, size_t size) noexcept {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size < writeSlice ? size : writeSlice);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = EIO;
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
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

// Writes all size bytes at offset, the file position left where it is; false (errno tells why)
// when pwrite(2) fails or takes nothing.
inline bool writeAt(int fd, uint64_t offset, const char* data, size_t size) noexcept {
  while (size > 0) {
    const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = EIO;
      return false;
    }
    data += put;
    offset += static_cast<uint64_t>(put);
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Appends size bytes of in, from offset, at the current position of out: in the kernel where
// the file systems allow it, else through a buffer. False when in ends early or a call fails.
bool copyRange(int in, uint64_t offset, int out, uint64_t size) noexcept;

// The file open at fd (an O_PATH descriptor will do) opened again with flags, through the
// descriptor itself, never by a name another process could have changed since: the kernel asks
// this process's rights to it as it does of an open. Invalid, with errno, where it refuses.
Descriptor reopen(int fd, int flags) noexcept;

// Whether this process may write the file open at fd (an O_PATH descriptor will do) as the system
// grants it to the process's user and groups: the kernel is asked, never the bits compared, so
// that root keeps root's rights and a read-only mount (EROFS), an immutable file (EPERM) or an
// access list count as they do for a write. Nothing is written, nor the file truncated. False
// with errno telling why.
bool mayWrite(int fd) noexcept;
// The same for reading it.
bool mayRead(int fd) noexcept;

// strerror is not guaranteed to be thread-safe; the GNU strerror_r is.
inline std::string errorText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace brivok::posix
