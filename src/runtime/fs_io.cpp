// Whole-file and line-by-line reading, and storing bytes in a file. Files are read with read(2)
// rather than mapped: a mapped file that another process truncates raises SIGBUS on the next
// access beyond its new end, which would end the whole process.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "runtime/fs.hpp"
#include "runtime/log.hpp"
#include "runtime/posix.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

using posix::Descriptor;

// Large enough that a read costs little next to the copy, small enough to live on the heap once.
constexpr size_t readPiece = size_t{64} << 10;

// Cuts bytes into lines as they arrive, in any number of pieces: a line is delivered at its "\n"
// without it (and, unless keepReturn, without a "\r" just before it); what follows the last
// "\n" is delivered whole by finish().
class LineCutter {
 public:
  LineCutter(const FS::line_t& line, bool keepReturn) : line(line), keepReturn(keepReturn) {}

  void feed(const char* data, size_t size) {
    const char* end = data + size;
    while (data < end) {
      const char* lineEnd = static_cast<const char*>(std::memchr(data, '\n', end - data));
      if (lineEnd == nullptr) {
        pending.append(data, end);
        return;
      }
      pending.append(data, lineEnd);
      if (!keepReturn && !pending.empty() && pending.back() == '\r') pending.pop_back();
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
  const bool keepReturn;
  std::string pending;  // the line being gathered
};

// A regular file open for reading and the size it had then.
struct OpenedFile {
  Descriptor handle;
  uint64_t size = 0;
};

// Opens the regular file at resolved. The name may stand for something else by now than what
// the caller's check saw: the open never waits (a fifo with no writer would hold a plain
// read-only open for ever), and anything but a regular file is refused silently, as the check
// would have refused it. With report, a failing open or fstat is the warning "Filename: \"%s\"
// is broken" or "... is unknown size".
std::optional<OpenedFile> openRegular(const Log* log, const std::string& resolved, bool report) {
  OpenedFile opened;
  opened.handle = posix::openPromptly(resolved.c_str(), O_RDONLY);
  if (!opened.handle.valid()) {
    if (report)
      log->print("Filename: \"%s\" is broken", Log::flag_t::WARNING, printable(resolved).c_str());
    return std::nullopt;
  }
  struct stat status;
  if (::fstat(opened.handle.get(), &status) != 0) {
    if (report) {
      log->print("Filename: \"%s\" is unknown size", Log::flag_t::WARNING,
                 printable(resolved).c_str());
    }
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  opened.size = status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
  return opened;
}

void reportException(const Log* log, const char* text) noexcept {
  if (log != nullptr) log->print("%s", Log::flag_t::ERROR, text);
}

// How a line reader takes its file.
enum class lines_t : uint8_t {
  PIECES,  // readFile: in pieces, up to the size the file had when opened
  WHOLE,   // readFile2: into one buffer of that size (measured by seeking when none is stated)
  STREAM,  // readFile3: in pieces to the end of the file, every "\r" kept
};

// The line readers: the warning "Filename: \"%s\" is not found" for anything that is not a
// regular file; only readFile reports what fails after that.
void readLines(const FS& fs, const Log* log, const std::string& path, const FS::line_t& line,
               lines_t how) noexcept {
  try {
    if (path.empty() || !fs.isFile(path)) {
      log->print("Filename: \"%s\" is not found", Log::flag_t::WARNING, printable(path).c_str());
      return;
    }
    const std::string resolved = fs.realPath(path, true);
    if (resolved.empty()) return;
    std::optional<OpenedFile> opened = openRegular(log, resolved, how == lines_t::PIECES);
    if (!opened) return;
    const int fd = opened->handle.get();
    LineCutter cutter(line, how == lines_t::STREAM);

    if (how == lines_t::WHOLE) {
      uint64_t size = opened->size;
      if (size == 0) {
        // Files such as those of /proc state no size but have content.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
          log->print("Filename: \"%s\" is unknown size", Log::flag_t::ERROR,
                     printable(resolved).c_str());
          return;
        }
        size = static_cast<uint64_t>(end);
      }
      if (size == 0) return;
      std::vector<char> bytes(static_cast<size_t>(size));
      // A file that shrank since it was measured gives what is there, never the buffer's zeros.
      const ssize_t got = posix::readUpTo(fd, bytes.data(), bytes.size());
      if (got <= 0) return;
      cutter.feed(bytes.data(), static_cast<size_t>(got));
      cutter.finish();
      return;
    }

    // One piece and one line in memory at a time.
    const bool bounded = how == lines_t::PIECES;
    uint64_t remaining = opened->size;
    if (bounded && remaining == 0) return;
    std::vector<char> piece(bounded ? static_cast<size_t>(std::min<uint64_t>(remaining, readPiece))
                                    : readPiece);
    while (!bounded || remaining > 0) {
      const size_t wanted =
          bounded ? static_cast<size_t>(std::min<uint64_t>(remaining, piece.size())) : piece.size();
      const ssize_t got = posix::readUpTo(fd, piece.data(), wanted);
      if (got < 0) {
        if (bounded) {
          log->print("Filename: \"%s\" is not read", Log::flag_t::WARNING,
                     printable(resolved).c_str());
        }
        return;
      }
      if (got == 0) break;
      cutter.feed(piece.data(), static_cast<size_t>(got));
      if (bounded) remaining -= static_cast<uint64_t>(got);
    }
    cutter.finish();
  } catch (const std::exception& error) {
    reportException(log, error.what());
  } catch (...) {
    reportException(log, "Unknown exception");
  }
}

}  // namespace

std::vector<char> FS::read(const std::string& path) const noexcept {
  try {
    if (path.empty() || !isFile(path)) return {};
    const std::string resolved = realPath(path, true);
    if (resolved.empty()) return {};
    std::optional<OpenedFile> opened = openRegular(log, resolved, true);
    if (!opened || opened->size == 0) return {};
    // Up to the size the file had when opened, as a mapping of it would have held.
    std::vector<char> bytes(static_cast<size_t>(opened->size));
    const ssize_t got = posix::readUpTo(opened->handle.get(), bytes.data(), bytes.size());
    if (got < 0) {
      log->print("Filename: \"%s\" is not read", Log::flag_t::WARNING, printable(resolved).c_str());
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
  readLines(*this, log, path, line, lines_t::PIECES);
}

void FS::readFile2(const std::string& path, const line_t& line) const noexcept {
  readLines(*this, log, path, line, lines_t::WHOLE);
}

void FS::readFile3(const std::string& path, const line_t& line) const noexcept {
  readLines(*this, log, path, line, lines_t::STREAM);
}

void FS::readPath(const std::string& path, const std::string& ext, bool recursion,
                  const fileLine_t& function, bool actual) const noexcept {
  try {
    if (path.empty() || !isDir(path)) {
      log->print("Path name: \"%s\" is not found", Log::flag_t::WARNING, printable(path).c_str());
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

bool FS::append(const std::string& path, const char* data, size_t size) const noexcept {
  return store(path, data, size, O_APPEND);
}

bool FS::write(const std::string& path, const char* data, size_t size) const noexcept {
  return store(path, data, size, O_TRUNC);
}

bool FS::store(const std::string& path, const char* data, size_t size, int how) const noexcept {
  if (path.empty() || data == nullptr || size == 0) return false;
  try {
    const std::string resolved = creationPath(path);
    if (resolved.empty()) return false;
    // The name itself is opened, never a link standing at it (O_NOFOLLOW), so bytes cannot be
    // sent through a link that someone placed where a file is expected; and a fifo standing
    // there is never waited on for a reader.
    Descriptor file =
        posix::openPromptly(resolved.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | how, 0666);
    if (!file.valid()) return false;
    if (!posix::writeAll(file.get(), data, size)) return false;
    // A delayed write error (a full or remote file system) shows only here.
    return file.close();
  } catch (const std::exception& error) {
    reportException(log, error.what());
    return false;
  }
}

}  // namespace brivok
