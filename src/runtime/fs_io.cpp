// Whole-file and line-by-line reading, and storing bytes in a file. Files are read with read(2)
// rather than mapped: a mapped file that another process truncates raises SIGBUS on the next
// access beyond its new end, which would end the whole process.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/fs.hpp"
#include "runtime/fs_posix.hpp"
#include "runtime/log.hpp"

namespace brivok {

namespace {

using fs_posix::Descriptor;

// Large enough that a read costs little next to the copy, small enough to live on the heap once.
constexpr size_t readPiece = size_t{64} << 10;

// Reads up to size bytes at data; fewer when the file ends sooner. -1 when read(2) fails.
ssize_t readFully(int fd, char* data, size_t size) noexcept {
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

bool writeFully(int fd, const char* data, size_t size) noexcept {
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// Cuts bytes into lines as they arrive, in any number of pieces: a line is delivered at its "\n"
// without it, and without a "\r" just before it; what follows the last "\n" is delivered whole by
// finish().
class LineCutter {
 public:
  explicit LineCutter(const FS::line_t& line) : line(line) {}

  void feed(const char* data, size_t size) {
    const char* end = data + size;
    while (data < end) {
      const char* lineEnd = static_cast<const char*>(std::memchr(data, '\n', end - data));
      if (lineEnd == nullptr) {
        pending.append(data, end);
        return;
      }
      pending.append(data, lineEnd);
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      line(pending);
      pending.clear();
      data = lineEnd + 1;
    }
  }

  void finish() {
    if (!pending.empty()) line(pending);
    pending.clear();
  }

 private:
  const FS::line_t& line;
  std::string pending;  // the line being gathered
};

// Opens the file read can take bytes from; the messages name the resolved path.
struct OpenedFile {
  Descriptor handle;
  off_t size = 0;
  bool ok = false;
};

OpenedFile openForReading(const Log* log, const std::string& resolved) {
  OpenedFile opened;
  opened.handle = Descriptor(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC));
  if (!opened.handle.valid()) {
    log->print("Filename: \"%s\" is broken", Log::flag_t::WARNING, resolved.c_str());
    return opened;
  }
  struct stat status;
  if (::fstat(opened.handle.get(), &status) != 0) {
    log->print("Filename: \"%s\" is unknown size", Log::flag_t::WARNING, resolved.c_str());
    return opened;
  }
  opened.size = status.st_size;
  opened.ok = true;
  return opened;
}

void reportException(const Log* log, const char* text) noexcept {
  if (log != nullptr) log->print("%s", Log::flag_t::ERROR, text);
}

}  // namespace

std::vector<char> FS::read(const std::string& path) const noexcept {
  try {
    if (path.empty() || !isFile(path)) return {};
    const std::string resolved = realPath(path, true);
    if (resolved.empty()) return {};
    OpenedFile opened = openForReading(log, resolved);
    if (!opened.ok || opened.size <= 0) return {};
    // Up to the size the file had when opened, as a mapping of it would have held.
    std::vector<char> bytes(static_cast<size_t>(opened.size));
    const ssize_t got = readFully(opened.handle.get(), bytes.data(), bytes.size());
    if (got < 0) {
      log->print("Filename: \"%s\" is not read", Log::flag_t::WARNING, resolved.c_str());
      return {};
    }
    bytes.resize(static_cast<size_t>(got));
    return bytes;
  } catch (const std::exception& error) {
    reportException(log, error.what());
    return {};
  }
}

void FS::readFile(const std::string& path, const line_t& line) const noexcept {
  try {
    if (path.empty() || !isFile(path)) {
      log->print("Filename: \"%s\" is not found", Log::flag_t::WARNING, path.c_str());
      return;
    }
    const std::string resolved = realPath(path, true);
    if (resolved.empty()) return;
    OpenedFile opened = openForReading(log, resolved);
    if (!opened.ok || opened.size <= 0) return;
    // One piece and one line in memory at a time, up to the size the file had when opened.
    uint64_t remaining = static_cast<uint64_t>(opened.size);
    std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(remaining, readPiece)));
    LineCutter cutter(line);
    while (remaining > 0) {
      const size_t wanted = static_cast<size_t>(std::min<uint64_t>(remaining, piece.size()));
      const ssize_t got = readFully(opened.handle.get(), piece.data(), wanted);
      if (got < 0) {
        log->print("Filename: \"%s\" is not read", Log::flag_t::WARNING, resolved.c_str());
        return;
      }
      if (got == 0) break;
      cutter.feed(piece.data(), static_cast<size_t>(got));
      remaining -= static_cast<uint64_t>(got);
    }
    cutter.finish();
  } catch (const std::exception& error) {
    reportException(log, error.what());
  } catch (...) {
    reportException(log, "Unknown exception");
  }
}

void FS::readFile2(const std::string& path, const line_t& line) const noexcept {
  try {
    if (path.empty() || !isFile(path)) {
      log->print("Filename: \"%s\" is not found", Log::flag_t::WARNING, path.c_str());
      return;
    }
    const std::string resolved = realPath(path, true);
    if (resolved.empty()) return;
    struct stat status;
    std::streamoff size = ::stat(resolved.c_str(), &status) == 0 ? status.st_size : 0;
    std::ifstream in(resolved, std::ios::binary);
    if (!in.is_open()) return;
    if (size == 0) {
      // Files such as those of /proc report no size but have content.
      in.seekg(0, std::ios::end);
      const std::streamoff end = in.tellg();
      if (end < 0) {
        log->print("Filename: \"%s\" is unknown size", Log::flag_t::ERROR, resolved.c_str());
        return;
      }
      size = end;
      in.seekg(0, std::ios::beg);
    }
    if (size <= 0) return;
    std::vector<char> bytes(static_cast<size_t>(size));
    in.read(bytes.data(), size);
    // A file that shrank since it was measured gives what is there, never the buffer's zeros.
    const size_t got = static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0));
    LineCutter cutter(line);
    cutter.feed(bytes.data(), got);
    cutter.finish();
  } catch (const std::exception& error) {
    reportException(log, error.what());
  } catch (...) {
    reportException(log, "Unknown exception");
  }
}

void FS::readFile3(const std::string& path, const line_t& line) const noexcept {
  try {
    if (path.empty() || !isFile(path)) {
      log->print("Filename: \"%s\" is not found", Log::flag_t::WARNING, path.c_str());
      return;
    }
    const std::string resolved = realPath(path, true);
    if (resolved.empty()) return;
    std::ifstream in(resolved, std::ios::binary);
    if (!in.is_open()) return;
    std::string text;
    while (std::getline(in, text)) line(text);
  } catch (const std::exception& error) {
    reportException(log, error.what());
  } catch (...) {
    reportException(log, "Unknown exception");
  }
}

void FS::readPath(const std::string& path, const std::string& ext, bool recursion,
                  const fileLine_t& function, bool actual) const noexcept {
  try {
    if (path.empty() || !isDir(path)) {
      log->print("Path name: \"%s\" is not found", Log::flag_t::WARNING, path.c_str());
      return;
    }
    const std::string resolved = realPath(path, true);
    if (resolved.empty() || !function) return;
    const entry_t perFile = [this, &function](const std::string& file) {
      readFile(file, [&function, &file](const std::string& text) {
        if (!text.empty()) function(text, file);
      });
    };
    readDir(resolved, ext, recursion, perFile, actual);
  } catch (const std::exception& error) {
    reportException(log, error.what());
  }
}

namespace {

// Opens the name itself, never a link standing at it (O_NOFOLLOW), so bytes cannot be sent
// through a link that someone placed where a file is expected.
bool store(const std::string& resolved, int mode, const char* data, size_t size) noexcept {
  Descriptor file(::open(resolved.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | mode,
                         0666));
  if (!file.valid()) return false;
  if (!writeFully(file.get(), data, size)) return false;
  // A delayed write error (a full or remote file system) shows only here.
  return ::close(file.release()) == 0;
}

}  // namespace

bool FS::append(const std::string& path, const char* data, size_t size) const noexcept {
  if (path.empty() || data == nullptr || size == 0) return false;
  try {
    const std::string resolved = creationPath(path);
    if (resolved.empty()) return false;
    return store(resolved, O_APPEND, data, size);
  } catch (const std::exception& error) {
    reportException(log, error.what());
    return false;
  }
}

bool FS::write(const std::string& path, const char* data, size_t size) const noexcept {
  if (path.empty() || data == nullptr || size == 0) return false;
  try {
    const std::string resolved = creationPath(path);
    if (resolved.empty()) return false;
    return store(resolved, O_TRUNC, data, size);
  } catch (const std::exception& error) {
    reportException(log, error.what());
    return false;
  }
}

}  // namespace brivok
