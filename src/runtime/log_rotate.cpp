// Log file rotation into a dated gzip copy, the colour cleaner and the file-name split.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>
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
// umask nor the runner's own group opens a copy or a new log to readers the log did not have
// (takeOwnerAndAccess). 0, or the errno of the failure.
int takePermissions(int fd, const struct stat& like, const Access& access) {
  return takeOwnerAndAccess(fd, like.st_uid, like.st_gid, like.st_mode & 0777, access) ? 0 : errno;
}

// The copy being written, beside the log in its folder. It has no name until publish(): a run
// killed while writing it leaves nothing, and a log whose copy is not named is never emptied.
// Where the file system keeps no unnamed file, it is made at its dated name and removed again
// unless published.
class Copy {
 public:
  Copy() = default;
  ~Copy() {
    if (stream != nullptr) gzclose(stream);
    if (folder >= 0 && !published && !name.empty()) safe_path::removeSame(folder, name, made.st_dev, made.st_ino);
  }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  // Makes the copy in the folder into, named after stem once published, with the permissions and
  // access of the log described by like and access. Returns 0, or the errno of the failure.
  int create(int into, const std::string& copyStem, const struct stat& like, const Access& access) {
    folder = into;
    stem = copyStem;
    Descriptor file(::openat(into, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!file.valid()) {
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
      if (const int code = createNamed(file); code != 0) return code;
    }
    if (::fstat(file.get(), &made) != 0) return errno;
    // Made private, then given the log's permissions: as readable as the log, no more.
    if (const int code = takePermissions(file.get(), like, access); code != 0) return code;
    // The stream closes what it is given; an unnamed copy is named through the descriptor kept.
    const int streamed = name.empty() ? ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0) : file.release();
    if (streamed < 0) return errno;
    stream = gzdopen(streamed, "wb9h");
    if (stream == nullptr) {
      const int code = errno != 0 ? errno : ENOMEM;
      ::close(streamed);
      return code;
    }
    unnamed = std::move(file);
    return 0;
  }

  // Compresses len bytes; false with the reason in error.
  bool write(const char* data, size_t length, std::string& error) {
    const int written = gzwrite(stream, data, static_cast<unsigned>(length));
    if (written > 0 && static_cast<size_t>(written) == length) return true;
    error = reason();
    return false;
  }

  // Flushes and closes the compressed stream; false unless it closes cleanly.
  bool finish(std::string& error) {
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

  // Gives the finished copy its dated name, never one another copy of the same second has: 0, or
  // the errno of the failure (the copy then goes with this object).
  int publish() {
    if (!unnamed.valid()) {
      published = true;
      return 0;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
    for (unsigned attempt = 0; attempt <= maxCollisions; ++attempt) {
      const std::string candidate = dated(attempt);
      if (::linkat(AT_FDCWD, self.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          (errno == ENOENT && ::linkat(unnamed.get(), "", folder, candidate.c_str(), AT_EMPTY_PATH) == 0)) {
        name = candidate;
        published = true;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  // Removes a published copy again, while its name still holds it.
  void withdraw() {
    if (published && !name.empty()) safe_path::removeSame(folder, name, made.st_dev, made.st_ino);
    published = false;
    name.clear();
  }

 private:
  std::string dated(unsigned attempt) const {
    return stem + (attempt == 0 ? std::string() : "_" + std::to_string(attempt)) + ".gz";
  }

  // Creates the copy exclusively at its dated name, so an earlier copy of the same second is
  // never replaced. Returns 0, or the errno of the failure.
  int createNamed(Descriptor& file) {
    for (unsigned attempt = 0; attempt <= maxCollisions; ++attempt) {
      const std::string candidate = dated(attempt);
      constexpr int exclusive = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
      file = Descriptor(::openat(folder, candidate.c_str(), exclusive, 0600));
      if (file.valid()) {
        name = candidate;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  std::string reason() const {
    int code = Z_OK;
    const char* text = gzerror(stream, &code);
    if (code == Z_ERRNO) return posix::errorText(errno);
    return text != nullptr && *text != '\0' ? text : "cannot write the copy";
  }

  int folder = -1;  // where the copy is made; -1 until it is
  std::string stem;
  std::string name;     // the copy's name: its dated name once it has one
  Descriptor unnamed;   // an unnamed copy, until it is named
  struct stat made {};
  bool published = false;
  gzFile stream = nullptr;
};

// Compresses the whole file open at input into copy and finishes it; false after saying why.
bool compressInto(Copy& copy, int input) {
  std::string error;
  std::vector<char> chunk(chunkSize);
  for (;;) {
    const ssize_t got = ::read(input, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      reportRotate(posix::errorText(errno).c_str());
      return false;
    }
    if (got == 0) break;
    if (!copy.write(chunk.data(), static_cast<size_t>(got), error)) {
      reportRotate(error.c_str());
      return false;
    }
  }
  if (copy.finish(error)) return true;
  reportRotate(error.c_str());
  return false;
}

// Whether leaf is a name a rotation of the log named log stages a file under (unpredictableName).
bool stagedByRotation(const std::string& leaf, const std::string& log) {
  const std::string head = "." + log + ".";
  constexpr size_t digits = 16;
  if (leaf.size() != head.size() + digits + 4 || leaf.compare(0, head.size(), head) != 0 ||
      leaf.compare(head.size() + digits, 4, ".new") != 0) {
    return false;
  }
  for (size_t at = head.size(); at < head.size() + digits; ++at) {
    const char c = leaf[at];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A rotation killed after its exchange leaves the old log under its staged name, every line in it
// and in no copy; one killed before leaves an empty new log there. Called with the log's lock
// held, so no other rotation is between its start and its exchange: a staged file of this user's
// that nobody holds locked (a rotation at work holds its old log locked until the name is gone)
// is such a leftover. Its lines go into a copy of their own before the name goes; the files of
// anyone else, or with other names, are never opened for it.
void recoverCutShort(int folder, const std::string& log, const std::string& stem) {
  const Descriptor listed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& leaf : listed.valid() ? posix::namesIn(listed.get()) : std::vector<std::string>()) {
    if (!stagedByRotation(leaf, log)) continue;
    const Descriptor left(::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!left.valid() || ::fstat(left.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || status.st_nlink != 1 ||
        posix::flockRetrying(left.get(), LOCK_EX | LOCK_NB) != 0 ||
        !safe_path::namesSame(folder, leaf, status.st_dev, status.st_ino)) {
      continue;
    }
    if (status.st_size > 0) {
      Copy copy;
      if (const int code = copy.create(folder, stem, status, accessOf(left.get())); code != 0) {
        reportRotate(posix::errorText(code).c_str());
        continue;
      }
      if (!compressInto(copy, left.get())) continue;
      if (const int code = copy.publish(); code != 0) {
        reportRotate(posix::errorText(code).c_str());
        continue;
      }
    }
    safe_path::removeSame(folder, leaf, status.st_dev, status.st_ino);
  }
}

}  // namespace

void Log::rotate() const {
  struct stat opened {};
  // Only a regular file is ever opened as the log; anything else has nothing to compress and
  // must never be unlinked.
  if (!logOpen.valid() || ::fstat(logOpen.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  if (static_cast<uint64_t>(opened.st_size) < rotationLimit.load(std::memory_order_relaxed)) return;

  // Only a limit of 0 gets here with an empty log: it has already started again.
  if (opened.st_size == 0) return;
  const std::string stem = components(fileName).second + date("_%m-%d-%Y_%H-%M-%S");
  recoverCutShort(logFolder.get(), fileName, stem);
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
  if (const int code = copy.create(logFolder.get(), stem, opened, access); code != 0) {
    reportRotate(posix::errorText(code).c_str());
    return;
  }
  // The copy is complete on disk, still without a name: only now may the log start again.
  if (!compressInto(copy, input.get())) return;
  const struct stat& old = opened;
  const int folder = logFolder.get();
  // The new log is made private under a name nobody can take first, given the old log's
  // permissions and owner through its descriptor, and only then put at the log's name.
  std::string staged;
  NewFile fresh;
  // A folder that gives up no name (append-only) would keep every staged log for good.
  if (!safe_path::keepsNames(folder)) {
    fresh = createExclusiveAt(
        folder, ".",
        [&](unsigned) {
          staged = unpredictableName(fileName);
          return staged;
        },
        stagedAttempts, 0600, O_RDWR | O_APPEND);
  }
  if (fresh && takePermissions(fresh.get(), old, access) == 0) {
    // Swapped in one step, so that the log's name is never free for someone else's file. The
    // old log stays open, and so locked, until its staged name is gone: a run waiting for the
    // lock finds the new log at the name when it gets it, and a later rotation leaves the old
    // log to this one. Killed after the swap, the old log is left under the staged name for the
    // next rotation to copy; killed after the copy is named, its lines are in the copy twice at
    // worst, never lost.
    if (safe_path::exchange(folder, staged, fileName) == 0) {
      if (!safe_path::namesSame(folder, staged, old.st_dev, old.st_ino)) {
        // Someone else's file stood at the log's name by then: it goes back, and the new log
        // goes with this object; the log, wherever it went, takes no more lines.
        [[maybe_unused]] const int back = safe_path::exchange(folder, staged, fileName);
        logOpen.reset();
        return;
      }
      fresh.keep();
      const Descriptor oldLog = std::exchange(logOpen, std::move(fresh.descriptor()));
      if (const int code = copy.publish(); code != 0) {
        reportRotate(posix::errorText(code).c_str());
        return;
      }
      safe_path::removeSame(folder, staged, old.st_dev, old.st_ino);
      return;
    }
  }
  fresh.discard();
  // No new log can be made, or the file system cannot swap it in: the log starts again where it
  // is, under its name, with its own permissions, once its copy holds its name. The lock is
  // still held, so no run of the log's has written since. Killed between the two, its lines are
  // in the copy and still in the log: twice, never lost.
  if (const int code = copy.publish(); code != 0) {
    reportRotate(posix::errorText(code).c_str());
    return;
  }
  if (::ftruncate(logOpen.get(), 0) == 0) return;
  reportRotate(posix::errorText(errno).c_str());
  copy.withdraw();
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
