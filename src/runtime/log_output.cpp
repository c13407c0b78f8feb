// Delivery of one message to the subscriber, the console and the log file.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>

#include "runtime/error_line.hpp"
#include "runtime/log.hpp"
#include "runtime/posix.hpp"
#include "text/sequences.hpp"

namespace brivok {

namespace {

constexpr const char* frameStart = "*************** START ***************\n\n";
constexpr const char* frameEnd = "---------------- END ----------------\n\n";
// Each output runs guarded: whatever it throws is reported and the next output still runs.
constexpr const char* unknownOutput = "Log: unknown exception in an output";

void writeConsole(const std::string& piece) {
  std::fwrite(piece.data(), 1, piece.size(), stdout);
  std::fflush(stdout);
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
  // A log file someone removed is made anew, rather than written where nobody reads it.
  struct stat held {};
  if (logOpen.valid() && ::fstat(logOpen.get(), &held) == 0 && S_ISREG(held.st_mode) &&
      held.st_nlink == 0) {
    logOpen.reset();
  }
  if (!logOpen.valid()) {
    // A log file that cannot be opened (or is no longer one to write) is skipped silently, and
    // then nothing is rotated. A fifo that nobody reads is such a file: the log never waits for
    // a reader to come.
    std::string why;
    logOpen = openFile(true, why);
    if (!logOpen.valid()) return;
  }
  // A failed append (a full disk) loses this line only; the rotation below may free room.
  posix::writeAll(logOpen.get(), line.data(), line.size());
  rotate();
}

}  // namespace brivok
