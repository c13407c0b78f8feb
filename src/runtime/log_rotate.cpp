// Log file rotation into a dated gzip copy, the colour cleaner and the file-name split.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "runtime/log.hpp"
#include "runtime/new_file.hpp"
#include "runtime/posix.hpp"

namespace brivok {

namespace {

using posix::Descriptor;

// The file is streamed through this much memory, however large it has grown.
constexpr size_t chunkSize = 64 * 1024;
// "_1" ... "_999" after the date: more rotations than that within one second is a loop.
constexpr unsigned maxCollisions = 999;

void reportRotate(const char* text) noexcept {
  std::fprintf(stderr, "ERROR! Log rotate: %s\n\n", text);
}


// The copy being written: removed again unless commit() saw it closed without error.
class Copy {
 public:
  Copy() = default;
  ~Copy() {
    if (stream != nullptr) gzclose(stream);
  }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  // Creates the file exclusively, so an earlier copy of the same second is never replaced.
  // Returns 0, or the errno of the failure.
  int create(const std::string& stem) {
    file = createExclusive(
        [&](unsigned attempt) {
          return stem + (attempt == 0 ? std::string() : "_" + std::to_string(attempt)) + ".gz";
        },
        maxCollisions + 1, 0644);
    if (!file) return errno;
    stream = gzdopen(file.get(), "wb9h");
    if (stream == nullptr) return errno != 0 ? errno : ENOMEM;
    file.descriptor().release();  // the stream closes it
    return 0;
  }

  // Compresses len bytes; false with the reason in error.
  bool write(const char* data, size_t length, std::string& error) {
    const int written = gzwrite(stream, data, static_cast<unsigned>(length));
    if (written > 0 && static_cast<size_t>(written) == length) return true;
    error = reason();
    return false;
  }

  // Flushes and closes the copy; only a clean close keeps it.
  bool commit(std::string& error) {
    errno = 0;
    const int status = gzclose(stream);
    stream = nullptr;
    if (status != Z_OK) {
      error = status == Z_ERRNO && errno != 0 ? posix::errorText(errno)
                                              : std::string("cannot finish the copy");
      return false;
    }
    file.keep();
    return true;
  }

 private:
  std::string reason() const {
    int code = Z_OK;
    const char* text = gzerror(stream, &code);
    if (code == Z_ERRNO) return posix::errorText(errno);
    return text != nullptr && *text != '\0' ? text : "cannot write the copy";
  }

  NewFile file;  // removed when the copy goes, unless commit() kept it
  gzFile stream = nullptr;
};

}  // namespace

void Log::rotate(const std::string& path) const {
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return;
  // A log sent to a device or a pipe (/dev/null, a fifo) has nothing to compress and must never
  // be unlinked.
  if (!S_ISREG(named.st_mode)) return;
  if (static_cast<uint64_t>(named.st_size) < rotationLimit.load(std::memory_order_relaxed)) return;

  const std::string stamp = date("_%m-%d-%Y_%H-%M-%S");
  // The name may have been given to something else since stat: the open never waits (a fifo
  // with no writer would hold it for ever) and only the file stat saw is taken.
  const Descriptor input = posix::openPromptly(path.c_str(), O_RDONLY);
  if (!input.valid()) return;
  struct stat opened {};
  if (::fstat(input.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    return;
  }
  // Unlinks the log, unless its name now stands for another file than the one compressed.
  const auto removeLog = [&] {
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev &&
        now.st_ino == opened.st_ino) {
      ::unlink(path.c_str());
    }
  };
  if (opened.st_size == 0) {
    // Only a limit of 0 gets here: there is nothing to keep.
    removeLog();
    return;
  }

  const auto [directory, base] = components(path);
  Copy copy;
  if (const int code = copy.create(directory + base + stamp); code != 0) {
    reportRotate(posix::errorText(code).c_str());
    return;
  }
  std::string error;
  std::vector<char> chunk(chunkSize);
  for (;;) {
    const ssize_t got = ::read(input.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      reportRotate(posix::errorText(errno).c_str());
      return;
    }
    if (got == 0) break;
    if (!copy.write(chunk.data(), static_cast<size_t>(got), error)) {
      reportRotate(error.c_str());
      return;
    }
  }
  if (!copy.commit(error)) {
    reportRotate(error.c_str());
    return;
  }
  // The copy is complete on disk: only now may the log go.
  removeLog();
}

std::string& Log::cleaner(std::string& text) const {
  size_t position = 0;
  for (;;) {
    const size_t start = text.find("\x1b[", position);
    if (start == std::string::npos) return text;
    // The character right after '[' belongs to the sequence unexamined; the scan starts after it.
    size_t scan = start + 3;
    for (;; ++scan) {
      if (scan >= text.size()) {
        // A sequence left open at the very end: removed, and cleaning ends.
        text.erase(start);
        return text;
      }
      const char c = text[scan];
      if (c == 'm') {
        text.erase(start, scan - start + 1);
        position = start;
        break;
      }
      if (c < '0' || c > '9') {
        text.erase(start, scan - start);
        return text;
      }
    }
  }
}

std::pair<std::string, std::string> Log::components(const std::string& path) const {
  if (path.empty()) return {};
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string directory = slash == std::string::npos ? std::string("./") : path.substr(0, nameStart);
  const size_t dot = path.find('.', nameStart);
  // Without a dot the copy is named after the whole file name, beside the log.
  std::string base = dot == std::string::npos ? path.substr(nameStart)
                                              : path.substr(nameStart, dot - nameStart);
  return {std::move(directory), std::move(base)};
}

}  // namespace brivok
