// The log object: settings, the level filter and the printf-style and template forms of print.

#include "runtime/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <limits>
#include <new>

#include "runtime/error_line.hpp"
#include "runtime/safe_path.hpp"

namespace brivok {

namespace {

constexpr size_t firstBufferSize = 1024;

// Why a name held by something other than a regular file cannot be the log.
std::string notARegularFile(::mode_t mode) {
  const char* kind = "a special file";
  if (S_ISDIR(mode)) {
    kind = "a directory";
  } else if (S_ISFIFO(mode)) {
    kind = "a FIFO";
  } else if (S_ISSOCK(mode)) {
    kind = "a socket";
  } else if (S_ISCHR(mode) || S_ISBLK(mode)) {
    kind = "a device";
  }
  return std::string("it is ") + kind + ", not a regular file";
}

}  // namespace

Log::Log(const Framework* framework, const std::string& path)
    : pid(getpid()), chrono(framework), fmk(framework) {
  // A file that cannot be used leaves the file output off, as a log set up later would.
  filename(path);
}

Log::~Log() {
  Worker* current = queue.load(std::memory_order_acquire);
  if (current == nullptr) return;
  if (current->owner != getpid()) return;  // inherited through fork: see the member's comment
  // The worker delivers through the members of this log, so it ends before any of them goes.
  // It stays installed meanwhile: a message that a subscriber logs during the drain is then
  // refused by the stopping queue and delivered at once, rather than starting a new worker.
  const size_t dropped = current->screen.stop(drainLimit);
  const std::unique_ptr<Worker> finished(queue.exchange(nullptr));
  if (dropped != 0) {
    error_line::print("Log: " + std::to_string(dropped) + " queued messages were not delivered");
  }
}

bool Log::passes(flag_t flag) const noexcept {
  const bool info = flag == flag_t::INFO;
  const bool warning = flag == flag_t::WARNING;
  const bool error = flag == flag_t::ERROR;
  switch (filter.load(std::memory_order_relaxed)) {
    case level_t::NONE: return false;
    case level_t::INFO: return info;
    case level_t::WARNING: return warning;
    case level_t::ERROR: return error;
    case level_t::INFO_WARNING: return info || warning;
    case level_t::INFO_ERROR: return info || error;
    case level_t::WARNING_ERROR: return warning || error;
    // A kind outside the table has no prefix or colour to print with.
    case level_t::ALL: return info || warning || error || flag == flag_t::PLAIN;
  }
  return false;
}

void Log::print(const char* format, flag_t flag, ...) const {
  va_list args;
  va_start(args, flag);
  printv(format, flag, args);
  va_end(args);
}

void Log::farewell(const char* format, flag_t flag, ...) const {
  ending.store(true);
  va_list args;
  va_start(args, flag);
  printv(format, flag, args);
  va_end(args);
}

void Log::print(const std::string& format, flag_t flag, ...) const {
  va_list args;
  va_start(args, flag);
  printv(format.c_str(), flag, args);
  va_end(args);
}

void Log::print(const std::wstring& format, flag_t flag, ...) const {
  va_list args;
  va_start(args, flag);
  printv(format.c_str(), flag, args);
  va_end(args);
}

void Log::printv(const char* format, flag_t flag, va_list args) const noexcept {
  if (format == nullptr || *format == '\0' || !passes(flag)) return;
  try {
    std::string text(firstBufferSize, '\0');
    va_list pass;
    va_copy(pass, args);
    int length = std::vsnprintf(text.data(), text.size(), format, pass);
    va_end(pass);
    // A negative count is a formatting error: there is no text to deliver.
    if (length < 0) return;
    if (static_cast<size_t>(length) >= text.size()) {
      text.assign(static_cast<size_t>(length) + 1, '\0');
      va_copy(pass, args);
      length = std::vsnprintf(text.data(), text.size(), format, pass);
      va_end(pass);
      if (length < 0 || static_cast<size_t>(length) >= text.size()) return;
    }
    if (length == 0) return;
    text.resize(static_cast<size_t>(length));
    dispatch(Payload(flag, std::move(text)));
  } catch (const std::bad_alloc&) {
    // Memory ran short, most likely while a shortage is being said: the message is not lost.
    va_list pass;
    va_copy(pass, args);
    error_line::printv(format, pass);
    va_end(pass);
  } catch (const std::exception& error) {
    error_line::print(error.what());
  } catch (...) {
    error_line::print("Log: unknown exception while formatting a message");
  }
}

void Log::printv(const wchar_t* format, flag_t flag, va_list args) const noexcept {
  if (format == nullptr || *format == L'\0' || !passes(flag)) return;
  try {
    // vswprintf gives no needed length, only -1 when the text does not fit: the buffer doubles
    // up to the limit, and a message longer than that is dropped.
    std::wstring wide;
    for (size_t size = firstBufferSize; size <= wideLimit; size *= 2) {
      wide.assign(size, L'\0');
      va_list pass;
      va_copy(pass, args);
      errno = 0;
      const int length = std::vswprintf(wide.data(), wide.size(), format, pass);
      const int code = errno;
      va_end(pass);
      if (length >= 0) {
        if (length == 0) return;
        wide.resize(static_cast<size_t>(length));
        std::string text = fmk->convert(wide);
        if (!text.empty()) dispatch(Payload(flag, std::move(text)));
        return;
      }
      // An argument that cannot be converted fails at every size.
      if (code == EILSEQ || code == EINVAL) return;
    }
  } catch (const std::exception& error) {
    error_line::print(error.what());
  } catch (...) {
    error_line::print("Log: unknown exception while formatting a message");
  }
}

void Log::print(const std::string& format, flag_t flag, const std::vector<std::string>& args) const {
  if (format.empty() || args.empty() || !passes(flag)) return;
  try {
    dispatch(Payload(flag, fmk->format(format, args)));
  } catch (const std::exception& error) {
    error_line::print(error.what());
  }
}

void Log::print(const char* format, flag_t flag, const std::vector<std::string>& args) const {
  if (format == nullptr) return;
  try {
    print(std::string(format), flag, args);
  } catch (const std::exception& error) {
    error_line::print(error.what());
  }
}

void Log::print(const std::wstring& format, flag_t flag,
                const std::vector<std::wstring>& args) const {
  if (format.empty() || args.empty() || !passes(flag)) return;
  try {
    dispatch(Payload(flag, fmk->convert(fmk->format(format, args))));
  } catch (const std::exception& error) {
    error_line::print(error.what());
  }
}

void Log::withhold(std::function<bool()> check) const {
  auto held = check ? std::make_shared<const std::function<bool()>>(std::move(check)) : nullptr;
  const std::lock_guard<std::mutex> hold(checkLock);
  withholding = std::move(held);
}

bool Log::withheld(flag_t flag) const noexcept {
  if ((flag != flag_t::WARNING && flag != flag_t::ERROR) || ending.load()) return false;
  std::shared_ptr<const std::function<bool()>> check;
  {
    const std::lock_guard<std::mutex> hold(checkLock);
    check = withholding;
  }
  try {
    return check && (*check)();
  } catch (const std::exception& error) {
    // A check that fails keeps nothing back: a line too many is better than one lost.
    error_line::print(error.what());
    return false;
  }
}

void Log::dispatch(Payload&& payload) const noexcept {
  if (withheld(payload.flag)) return;
  if (asynchronous.load()) {
    try {
      Worker* current = worker();
      // A refused or failed append leaves the message whole: it is then delivered here.
      if (current != nullptr && current->screen.push(std::move(payload))) return;
    } catch (const std::exception& error) {
      error_line::print(error.what());
    }
  }
  receiving(payload);
}

Log::Worker* Log::worker() const {
  const pid_t process = getpid();
  Worker* current = queue.load(std::memory_order_acquire);
  while (current == nullptr || current->owner != process) {
    auto fresh = std::make_unique<Worker>(process);
    fresh->screen.receiver([this](const Payload& payload) { receiving(payload); });
    if (!fresh->screen.start()) return nullptr;
    // An inherited worker is replaced and left alone; see the member's comment. When another
    // thread installed its worker first, that one is used and this one ends unused.
    if (queue.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      return fresh.release();
    }
  }
  return current;
}

void Log::async(bool enabled) const {
  asynchronous.store(enabled);
  if (enabled) return;
  Worker* current = queue.load(std::memory_order_acquire);
  if (current == nullptr || current->owner != getpid()) return;
  try {
    if (!current->screen.flush(drainLimit)) {
      error_line::print(
          "Log: queued messages still undelivered after the asynchronous mode ended");
    }
  } catch (const std::exception& error) {
    error_line::print(error.what());
  }
}

void Log::maxSize(float size) const {
  if (std::isnan(size) || size < 0) return;
  // Converting a float at or past 2^64 to size_t is undefined: such a limit is "never".
  constexpr float ceiling = static_cast<float>(std::numeric_limits<size_t>::max());
  rotationLimit.store(size >= ceiling ? std::numeric_limits<size_t>::max()
                                      : static_cast<size_t>(size));
}

void Log::sepSize(size_t size) const { frameLimit.store(size); }

void Log::level(level_t value) const { filter.store(value); }

void Log::separator(separator_t value) const { framing.store(value); }

void Log::format(const std::string& pattern) const {
  std::lock_guard<std::recursive_mutex> guard(outputLock);
  datePattern = pattern;
}

std::string Log::format() const {
  std::lock_guard<std::recursive_mutex> guard(outputLock);
  return datePattern;
}

void Log::name(const std::string& value) const {
  std::lock_guard<std::recursive_mutex> guard(outputLock);
  logName = value;
}

std::string Log::filename(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> guard(outputLock);
  closeFile();
  if (path.empty()) return {};
  const auto [folder, name] = safe_path::folderAndName(path);
  posix::Descriptor opened(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) return posix::errorText(errno);
  return open(std::move(opened), name, path);
}

std::string Log::open(posix::Descriptor folder, const std::string& name,
                      const std::string& shown) const {
  std::lock_guard<std::recursive_mutex> guard(outputLock);
  closeFile();
  if (!folder.valid()) return posix::errorText(EBADF);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return "it names no file";
  }
  logFolder = std::move(folder);
  fileName = name;
  fileMode = 0644;
  lockForsaken = false;
  std::string why;
  logOpen = openFile(false, why);
  // A missing file is made with the first line: the folder must let this user make it.
  if (!logOpen.valid() && why.empty() &&
      ::faccessat(logFolder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    why = posix::errorText(errno);
  }
  if (!why.empty()) {
    closeFile();
    return why;
  }
  logFile = shown;
  return {};
}

posix::Descriptor Log::openFile(bool create, std::string& why) const {
  why.clear();
  // Never waits for the other end of a fifo, nor makes a terminal this process's own: whatever
  // is found is looked at through the descriptor before a line goes to it.
  // Read as well, where the owner may read it: a line found cut short at its end is then never
  // continued by the next one.
  constexpr int flags = O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const auto existing = [&] {
    posix::Descriptor found(::openat(logFolder.get(), fileName.c_str(), O_RDWR | flags));
    if (!found.valid() && errno == EACCES)
      found = posix::Descriptor(::openat(logFolder.get(), fileName.c_str(), O_WRONLY | flags));
    return found;
  };
  posix::Descriptor file = existing();
  if (!file.valid() && errno == ENOENT && create) {
    file = posix::Descriptor(
        ::openat(logFolder.get(), fileName.c_str(), O_RDWR | flags | O_CREAT | O_EXCL, fileMode));
    // Made by someone else in the meantime: examined as any file found there.
    if (!file.valid() && errno == EEXIST) file = existing();
  }
  struct stat found {};
  if (!file.valid()) {
    const int failure = errno;
    if (failure == ELOOP) {
      why = "it is a symbolic link";
    } else if (failure == ENOENT && !create) {
      // Only missing: made with the first line.
    } else if ((failure == ENXIO || failure == EISDIR) &&
               ::fstatat(logFolder.get(), fileName.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
               !S_ISREG(found.st_mode)) {
      // A fifo nobody reads, a socket or a folder cannot be opened for writing at all.
      why = notARegularFile(found.st_mode);
    } else {
      why = posix::errorText(failure);
    }
    return posix::Descriptor();
  }
  const int status = ::fcntl(file.get(), F_GETFL);
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0 ||
      ::fstat(file.get(), &found) != 0) {
    why = posix::errorText(errno);
    return posix::Descriptor();
  }
  // Only a regular file keeps the lines: a fifo or a device passes them to whoever is at its
  // other end. Another user's file, or one that is also known under another name, would be
  // written for whoever put it there.
  if (!S_ISREG(found.st_mode)) {
    why = notARegularFile(found.st_mode);
  } else if (found.st_uid != ::geteuid()) {
    why = "it belongs to another user";
  } else if (found.st_nlink > 1) {
    why = "it has more than one hard link";
  }
  if (!why.empty()) return posix::Descriptor();
  fileMode = found.st_mode & 0777;
  return file;
}

void Log::closeFile() const {
  std::lock_guard<std::recursive_mutex> guard(outputLock);
  logOpen.reset();
  logFolder.reset();
  fileName.clear();
  logFile.clear();
}

void Log::mode(const std::set<mode_t>& value) const {
  std::lock_guard<std::recursive_mutex> guard(outputLock);
  outputs = value;
}

std::set<Log::mode_t> Log::mode() const {
  std::lock_guard<std::recursive_mutex> guard(outputLock);
  return outputs;
}

void Log::subscribe(subscriber_t subscriber) const {
  auto installed = subscriber ? std::make_shared<const subscriber_t>(std::move(subscriber))
                              : std::shared_ptr<const subscriber_t>();
  std::lock_guard<std::recursive_mutex> guard(outputLock);
  listener = std::move(installed);
}

void Log::setClock(std::function<int64_t()> source) const { chrono.setClock(std::move(source)); }

}  // namespace brivok
