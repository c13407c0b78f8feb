// Delivery of one message to the subscriber, the console and the log file.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "runtime/error_line.hpp"
#include "runtime/finally.hpp"
#include "runtime/log.hpp"
#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/standard_output.hpp"
#include "text/printable.hpp"
#include "text/sequences.hpp"

namespace brivok {

namespace {

constexpr const char* frameStart = "*************** START ***************\n\n";
constexpr const char* frameEnd = "---------------- END ----------------\n\n";
// Each output runs guarded: whatever it throws is reported and the next output still runs.
constexpr const char* unknownOutput = "Log: unknown exception in an output";
// How often one line looks for the file at the log's name: each new try means the file was
// rotated or replaced between opening and locking it, so a count this high means something keeps
// replacing it, and the line is dropped.
constexpr unsigned reopenAttempts = 64;
// How long a line waits for the log's lock while the log stays as it is, and how long at most
// however it changes; then the line goes in without the lock, and so do the later ones while
// the lock stays held.
constexpr auto lockPatience = std::chrono::seconds(1);
constexpr auto lockLimit = std::chrono::seconds(5);
// The longest pause between two looks at the lock.
constexpr auto lockPollLongest = std::chrono::milliseconds(10);

void writeConsole(const std::string& piece) { standard_output::write(piece); }

// Whether the file open at fd, size bytes long, ends inside a line: a line cut short there (by a
// run killed while writing, or one that could not take its part back) would otherwise be
// continued by the next one. A log this user may not read counts as ending a line.
bool endsInsideLine(int fd, off_t size) noexcept {
  char last = '\n';
  return size > 0 && posix::readAt(fd, static_cast<uint64_t>(size) - 1, &last, 1) && last != '\n';
}

// Appends text to the file open at fd for appending: all of it, or (a full disk, a size limit)
// false with errno. The part that went in is taken back only by the holder of the log's lock
// (owned), and only while the file still ends where that part ends and it went in as one piece,
// so that no byte of another writer is ever cut.
bool appendWhole(int fd, const std::string& text, bool owned) noexcept {
  off_t begin = -1;  // where the first byte went; -1 while none went in
  off_t end = -1;    // right after the last byte that went in
  bool adjoining = true;
  size_t done = 0;
  while (done < text.size()) {
    const size_t step = std::min(text.size() - done, posix::writeSlice);
    const ssize_t put = ::write(fd, text.data() + done, step);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      break;
    }
    // An appending descriptor is left right after the bytes it wrote.
    const off_t after = ::lseek(fd, 0, SEEK_CUR);
    if (after < put || (begin >= 0 && after - put != end)) adjoining = false;
    if (begin < 0) begin = after - put;
    end = after;
    done += static_cast<size_t>(put);
  }
  if (done == text.size()) return true;
  const int failure = errno;
  struct stat now {};
  if (done > 0 && owned && adjoining && ::fstat(fd, &now) == 0 && now.st_size == end) {
    // Failing, it leaves the part where it is; the next line then starts on a line of its own.
    [[maybe_unused]] const int cut = ::ftruncate(fd, begin);
  }
  errno = failure;
  return false;
}

}  // namespace

std::string Log::date(const std::string& pattern) const {
  return chrono.format(pattern, Chrono::storage_t::SYSTEM);
}

void Log::receiving(const Payload& payload) const noexcept {
  try {
    std::string pattern;
    {
      std::lock_guard<std::recursive_mutex> guard(outputLock);
      pattern = datePattern;
    }
    const std::string when = payload.flag == flag_t::PLAIN ? std::string() : date(pattern);
    const std::string suffix = payload.text == "\n" ? std::string() : std::string("\n\n");

    std::lock_guard<std::recursive_mutex> guard(outputLock);
    // Copies, so that an output that changes the settings (a subscriber calling a setter) does
    // not change them under the outputs still to come for this message.
    const std::set<mode_t> targets = outputs;
    const std::string who = logName;
    const std::string path = logFile;
    const std::shared_ptr<const subscriber_t> subscriber = listener;

    if (targets.count(mode_t::SUBSCRIBER) != 0 && subscriber) {
      error_line::guarded([&] { (*subscriber)(payload.flag, payload.text); }, unknownOutput);
    }
    if (targets.count(mode_t::CONSOLE) != 0) {
      error_line::guarded([&] { toConsole(payload, when, who, suffix); }, unknownOutput);
    }
    if (targets.count(mode_t::FILE) != 0 && !path.empty()) {
      error_line::guarded([&] { toFile(payload, when, who, suffix); }, unknownOutput);
    }
  } catch (const std::exception& error) {
    error_line::print(error.what());
  } catch (...) {
    error_line::print("Log: unknown exception while delivering a message");
  }
}

void Log::toConsole(const Payload& payload, const std::string& when, const std::string& who,
                    const std::string& suffix) const {
  const bool colours = coloured.load(std::memory_order_relaxed);
  if (payload.flag == flag_t::PLAIN) {
    writeConsole(colours ? payload.text + suffix : withoutSequences(payload.text + suffix));
    return;
  }
  const char* colour = nullptr;
  const char* kind = nullptr;
  switch (payload.flag) {
    case flag_t::INFO: colour = "\x1b[32m"; kind = "Info"; break;
    case flag_t::WARNING: colour = "\x1b[33m"; kind = "Warning"; break;
    case flag_t::ERROR: colour = "\x1b[31m"; kind = "Error"; break;
    default: return;
  }
  const separator_t policy = framing.load(std::memory_order_relaxed);
  const bool framed = policy == separator_t::ALWAYS ||
                      (policy == separator_t::LARGE &&
                       payload.text.size() >= frameLimit.load(std::memory_order_relaxed));
  if (framed) writeConsole(frameStart);
  std::string line;
  line.reserve(payload.text.size() + when.size() + who.size() + 48);
  line.append(colour).append("\x1b[1m").append(kind).append("\x1b[0m ");
  line.append(colour).append(when).append(" ").append(who).append(" :\x1b[0m ");
  line.append(payload.text).append(suffix);
  writeConsole(colours ? line : withoutSequences(line));
  if (framed) writeConsole(frameEnd);
}

void Log::colour(bool enabled) const { coloured.store(enabled, std::memory_order_relaxed); }

void Log::toFile(const Payload& payload, const std::string& when, const std::string& who,
                 const std::string& suffix) const {
  std::string text = payload.text;
  cleaner(text);
  std::string line;
  switch (payload.flag) {
    case flag_t::PLAIN: break;
    case flag_t::INFO: line = "Info "; break;
    case flag_t::WARNING: line = "Warning "; break;
    case flag_t::ERROR: line = "Error "; break;
    default: return;
  }
  if (payload.flag != flag_t::PLAIN) line.append(when).append(" ").append(who).append(" : ");
  line.append(text).append(suffix);
  if (!logFolder.valid()) return;
  // Other runs may append to the same log and rotate it. A line is appended, and the log rotated,
  // only under an exclusive lock on the file that the log's name stands for once the lock is
  // held: a file another run has rotated away (or someone removed or replaced) takes no more
  // lines, and the one at the name, or a new one, is opened instead. Each rotation thus copies
  // every line once, and no line goes to a file already copied. A lock that stays held (anyone
  // who may read the log may hold it) is waited for only so long: the line is then appended
  // without it, and the log is not rotated by this line.
  // A line the file cannot take whole (a full disk) is taken back under the lock; one found cut
  // short at the log's end all the same (a run killed while writing) is never continued: the
  // next line starts on a line of its own.
  for (unsigned attempt = 0; attempt < reopenAttempts; ++attempt) {
    if (!logOpen.valid()) {
      // A log file that cannot be opened (or is no longer one to write: another user's file put
      // at its name, a fifo) takes no line and is not rotated; the user asked for the log, so
      // that is said once. The log never waits for a fifo's reader to come.
      std::string why;
      logOpen = openFile(true, why);
      if (!logOpen.valid()) {
        if (!why.empty()) sayLoss(why);
        return;
      }
    }
    const int failure = lockFile();
    // A file system without flock leaves the file unlocked, and rotated as before.
    const bool locked = failure == 0;
    const bool held = failure == EWOULDBLOCK;
    struct stat opened {};
    if (::fstat(logOpen.get(), &opened) != 0 ||
        !safe_path::namesSame(logFolder.get(), fileName, opened.st_dev, opened.st_ino)) {
      if (locked) ::flock(logOpen.get(), LOCK_UN);
      logOpen.reset();
      continue;
    }
    const Finally unlock([&] {
      if (locked && logOpen.valid()) ::flock(logOpen.get(), LOCK_UN);
    });
    // A failed append (a full disk) loses this line only; the rotation below may free room. The
    // user asked for the log, so the loss is said once, where it cannot be lost with the lines.
    if (endsInsideLine(logOpen.get(), opened.st_size)) line.insert(0, 1, '\n');
    if (!appendWhole(logOpen.get(), line, locked)) sayLoss(posix::errorText(errno));
    if (!held && !ending.load()) rotate();
    return;
  }
}

void Log::sayLoss(const std::string& why) const {
  if (lossSaid) return;
  lossSaid = true;
  error_line::print("Log file " + printable(logFile) + " could not be written: " + why + "; its lines are lost");
}

int Log::lockFile() const {
  const int fd = logOpen.get();
  if (posix::flockRetrying(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK) return errno;
  if (lockForsaken || ending.load()) return EWOULDBLOCK;
  // The runs that share the log hold its lock for one append, or one rotation: while the log
  // changes they are at work, and the wait goes on. A holder that leaves the log as it is, for
  // longer than the patience, is no such run; nor is one that keeps it busy past the limit.
  using clock = std::chrono::steady_clock;
  const auto began = clock::now();
  auto quiet = began;
  struct stat seen {};
  ::fstatat(logFolder.get(), fileName.c_str(), &seen, AT_SYMLINK_NOFOLLOW);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, lockPollLongest);
    if (posix::flockRetrying(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK) return errno;
    const auto now = clock::now();
    struct stat current {};
    ::fstatat(logFolder.get(), fileName.c_str(), &current, AT_SYMLINK_NOFOLLOW);
    if (current.st_ino != seen.st_ino || current.st_dev != seen.st_dev ||
        current.st_size != seen.st_size) {
      quiet = now;
      seen = current;
    }
    if (ending.load() || now - quiet >= lockPatience || now - began >= lockLimit) break;
  }
  if (!ending.load()) {
    lockForsaken = true;
    print("The lock of the log file %s was held by another process: its lines are written "
          "without waiting for it",
          flag_t::WARNING, printable(logFile).c_str());
  }
  return EWOULDBLOCK;
}

}  // namespace brivok
