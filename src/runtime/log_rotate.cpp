// Log file rotation into a dated gzip copy, the colour cleaner and the file-name split.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/log.hpp"
#include "runtime/new_file.hpp"
#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"

namespace brivok {

namespace {

using posix::Descriptor;

// The file is streamed through this much memory, however large it has grown.
constexpr size_t chunkSize = 64 * 1024;
// "_1" ... "_999" after the date: more rotations than that within one second is a loop.
constexpr unsigned maxCollisions = 999;
// Names tried for the new log before it takes the log's name: each is random, so a name taken
// means a leftover of a killed run, and this many mean something else is wrong.
constexpr unsigned stagedAttempts = 16;

// ".<log>.<16 hex digits>.new": what another user may see (a process id, the clock) tells nothing
// of it, so nobody can make it first and hold the new log off. Empty when the system gives no
// random bytes, which no file name is.
std::string unpredictableName(const std::string& log) {
  uint64_t bits = 0;
  ssize_t got = -1;
  do {
    got = ::getrandom(&bits, sizeof bits, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof bits)) return {};
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return "." + log + "." + hex + ".new";
}

void reportRotate(const char* text) noexcept {
  std::fprintf(stderr, "ERROR! Log rotate: %s\n\n", text);
}

// Gives the file open at fd the permission bits and the access (ACL) of the log described by like
// and access, its group as far as this user may give it, and for root its owner too: neither the
// umask nor the runner's own group opens a copy or a new log to readers the log did not have. A
// group that cannot be given takes the group's bits with it, and an ACL, which would grant them to
// that other group, too. 0, or the errno of the failure.
int takePermissions(int fd, const struct stat& like, const Access& access) {
  ::mode_t mode = like.st_mode & 0777;
  bool groupGiven = true;
  if (::geteuid() == 0) {
    if (::fchown(fd, like.st_uid, like.st_gid) != 0) return errno;
  } else if (::fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0) {
    mode &= ~static_cast<::mode_t>(0070);
    groupGiven = false;
  }
  const bool none = access.known && access.acl.empty();
  return giveAccess(fd, mode, groupGiven || none ? access : Access{std::string(), false}) ? 0 : errno;
}

// The copy being written, beside the log in its folder: removed again unless commit() saw it
// closed without error and the log started again (keep()).
class Copy {
 public:
  Copy() = default;
  ~Copy() {
    if (stream != nullptr) gzclose(stream);
    if (folder >= 0 && !kept) safe_path::removeSame(folder, name, made.st_dev, made.st_ino);
  }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  // Creates the file exclusively, so an earlier copy of the same second is never replaced, with
  // the permissions of the log described by like. Returns 0, or the errno of the failure.
  int create(int into, const std::string& stem, const struct stat& like, const Access& access) {
    for (unsigned attempt = 0; attempt <= maxCollisions; ++attempt) {
      const std::string candidate =
          stem + (attempt == 0 ? std::string() : "_" + std::to_string(attempt)) + ".gz";
      posix::Descriptor file(::openat(into, candidate.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!file.valid()) {
        if (errno == EEXIST) continue;
        return errno;
      }
      if (::fstat(file.get(), &made) != 0) return errno;
      folder = into;
      name = candidate;
      // Made private, then given the log's permissions: as readable as the log, no more.
      if (const int code = takePermissions(file.get(), like, access); code != 0) return code;
      stream = gzdopen(file.get(), "wb9h");
      if (stream == nullptr) return errno != 0 ? errno : ENOMEM;
      file.release();  // the stream closes it
      return 0;
    }
    return EEXIST;
  }

  // Compresses len bytes; false with the reason in error.
  bool write(const char* data, size_t length, std::string& error) {
    const int written = gzwrite(stream, data, static_cast<unsigned>(length));
    if (written > 0 && static_cast<size_t>(written) == length) return true;
    error = reason();
    return false;
  }

  // Flushes and closes the copy; false, and the copy goes with this object, unless it closes
  // cleanly. A copy closed cleanly is kept only once keep() is called too.
  bool commit(std::string& error) {
    errno = 0;
    const int status = gzclose(stream);
    stream = nullptr;
    if (status != Z_OK) {
      error = status == Z_ERRNO && errno != 0 ? posix::errorText(errno)
                                              : std::string("cannot finish the copy");
      return false;
    }
    return true;
  }

  void keep() { kept = true; }

 private:
  std::string reason() const {
    int code = Z_OK;
    const char* text = gzerror(stream, &code);
    if (code == Z_ERRNO) return posix::errorText(errno);
    return text != nullptr && *text != '\0' ? text : "cannot write the copy";
  }

  int folder = -1;  // where the copy was made; -1 until it is
  std::string name;
  struct stat made {};
  bool kept = false;
  gzFile stream = nullptr;
};

}  // namespace

void Log::rotate() const {
  struct stat opened {};
  // Only a regular file is ever opened as the log; anything else has nothing to compress and
  // must never be unlinked.
  if (!logOpen.valid() || ::fstat(logOpen.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  if (static_cast<uint64_t>(opened.st_size) < rotationLimit.load(std::memory_order_relaxed)) return;

  // Only a limit of 0 gets here with an empty log: it has already started again.
  if (opened.st_size == 0) return;
  const std::string stamp = date("_%m-%d-%Y_%H-%M-%S");
  // What is compressed is the file that is open, read through the system's own name for it:
  // the log's name may stand for something else by now.
  const std::string self = "/proc/self/fd/" + std::to_string(logOpen.get());
  const Descriptor input(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat same {};
  if (!input.valid() || ::fstat(input.get(), &same) != 0) {
    reportRotate(posix::errorText(errno).c_str());
    return;
  }
  if (same.st_dev != opened.st_dev || same.st_ino != opened.st_ino) return;

  // Read once, from the log that is open, for the copy and the new log alike.
  const Access access = accessOf(logOpen.get());
  Copy copy;
  if (const int code =
          copy.create(logFolder.get(), components(fileName).second + stamp, opened, access);
      code != 0) {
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
  // The copy is complete on disk: only now may the log start again. A log that could not is
  // left whole for a later line to rotate, and its lines go into no copy twice.
  if (restart(opened, access)) copy.keep();
}

bool Log::restart(const struct stat& old, const Access& access) const {
  const int folder = logFolder.get();
  // The new log is made private under a name nobody can take first, given the old log's
  // permissions and owner through its descriptor, and only then put at the log's name.
  std::string staged;
  NewFile fresh = createExclusiveAt(
      folder, ".",
      [&](unsigned) {
        staged = unpredictableName(fileName);
        return staged;
      },
      stagedAttempts, 0600, O_RDWR | O_APPEND);
  if (fresh && takePermissions(fresh.get(), old, access) == 0) {
    // Swapped in one step, so that the log's name is never free for someone else's file; the
    // name the old log gets in the swap is removed only while it still holds the file copied.
    // The old log stays open, and so locked, until then: a run waiting for the lock finds the
    // new log at the name when it gets it.
    if (safe_path::exchange(folder, staged, fileName) == 0) {
      if (safe_path::removeSame(folder, staged, old.st_dev, old.st_ino)) {
        fresh.keep();
        logOpen = std::move(fresh.descriptor());
        return true;
      }
      // Someone else's file stood at the log's name by then: it goes back, and the new log goes
      // with this object; the log, wherever it went, takes no more lines.
      [[maybe_unused]] const int back = safe_path::exchange(folder, staged, fileName);
      logOpen.reset();
      return true;
    }
  }
  fresh.discard();
  // No new log can be made, or the file system cannot swap it in: the log starts again where it
  // is, under its name, with its own permissions. Its lines are in the copy, and the lock is
  // still held, so no run of the log's has written since.
  if (::ftruncate(logOpen.get(), 0) == 0) return true;
  reportRotate(posix::errorText(errno).c_str());
  return false;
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
