// The whole-range copy of the POSIX helpers.

#include "runtime/posix.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <vector>

namespace brivok::posix {

bool copyRange(int in, uint64_t offset, int out, uint64_t size) noexcept {
  constexpr uint64_t kernelStep = 1ULL << 30;
  constexpr size_t bufferSize = 1 << 20;
  while (size > 0) {
    loff_t from = static_cast<loff_t>(offset);
    const ssize_t copied = ::copy_file_range(
        in, &from, out, nullptr, static_cast<size_t>(size < kernelStep ? size : kernelStep), 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      // File systems or kernels without it: copy through a buffer from here on.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EBADF)
        break;
      return false;
    }
    if (copied == 0) {  // the source ends early: no fault of the system's
      errno = 0;
      return false;
    }
    offset += static_cast<uint64_t>(copied);
    size -= static_cast<uint64_t>(copied);
  }
  if (size == 0) return true;
  try {
    std::vector<char> buffer(size < bufferSize ? static_cast<size_t>(size) : bufferSize);
    while (size > 0) {
      const size_t step = size < buffer.size() ? static_cast<size_t>(size) : buffer.size();
      errno = 0;  // a source that ends early leaves it so
      if (!readAt(in, offset, buffer.data(), step) || !writeAll(out, buffer.data(), step)) {
        return false;
      }
      offset += step;
      size -= step;
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  return true;
}

std::vector<std::string> namesIn(int folder) {
  std::vector<std::string> names;
  const int copy = ::dup(folder);
  DirectoryStream listing(copy < 0 ? nullptr : ::fdopendir(copy));
  if (!listing) {
    if (copy >= 0) ::close(copy);
    return names;
  }
  // The copy shares its place in the listing with folder: the listing starts at the beginning
  // whatever read folder before.
  ::rewinddir(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    std::string leaf = entry->d_name;
    if (leaf != "." && leaf != "..") names.push_back(std::move(leaf));
  }
  return names;
}

namespace {

// Whether the kernel grants this process the access asked (W_OK or R_OK) to the file open at fd.
bool mayAccess(int fd, int access) noexcept {
  if (::faccessat(fd, "", access, AT_EACCESS | AT_EMPTY_PATH) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A kernel that cannot ask it of a descriptor: the file is opened again through the descriptor
  // itself, never by a name another process could have changed. Without O_TRUNC the open changes
  // nothing; O_NONBLOCK keeps it from waiting on a fifo or a lease.
  return reopen(fd, (access == W_OK ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_NOCTTY).valid();
}

}  // namespace

Descriptor reopen(int fd, int flags) noexcept {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return Descriptor(::open(self, flags | O_CLOEXEC));
}

bool mayWrite(int fd) noexcept { return mayAccess(fd, W_OK); }

bool mayRead(int fd) noexcept { return mayAccess(fd, R_OK); }

}  // namespace brivok::posix
