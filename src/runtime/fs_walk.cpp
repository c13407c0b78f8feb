// Directory walks, counts and sizes. The packer walks whole source trees through here, so a walk
// works relative to open directory descriptors, keeps one path buffer that grows and shrinks with
// the depth, and examines an entry with a system call only when the directory's own record of
// its kind is not enough.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "runtime/fs.hpp"
#include "runtime/log.hpp"
#include "runtime/posix.hpp"
#include "text/fmk.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

using posix::Descriptor;
using posix::DirectoryStream;

// What one entry turned out to be, links followed.
struct Examined {
  enum class kind_t : uint8_t { SKIP, DIRECTORY, FILE };
  kind_t kind = kind_t::SKIP;
  bool link = false;   // the entry itself is a symbolic link
  bool known = false;  // status holds stat(2) of the entry
  struct stat status;
};

// Files pass when their name ends with "." and the extension, compared as the Framework compares
// without regard to case. Only the entry's own name is looked at, never the directories above.
class ExtensionFilter {
 public:
  ExtensionFilter(const Framework* fmk, const std::string& ext) : fmk(fmk) {
    if (ext.empty()) return;
    dotted.reserve(ext.size() + 1);
    dotted += '.';
    dotted += ext;
    for (char& c : dotted) c = lower(c);
  }

  bool passes(const char* name, size_t length) const noexcept {
    if (dotted.empty()) return true;
    if (length < dotted.size()) return false;
    const char* tail = name + (length - dotted.size());
    for (size_t i = 0; i < dotted.size(); ++i) {
      if (lower(tail[i]) != dotted[i]) return false;
    }
    return true;
  }

 private:
  char lower(char c) const noexcept {
    if (fmk != nullptr) return fmk->transform(c, Framework::transform_t::LOWER);
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  const Framework* fmk;
  std::string dotted;  // "." and the extension, lower case; empty: every file passes
};

bool isDotOrDotDot(const char* name) noexcept {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The directory record's type saves a stat for everything but links and file systems that do not
// fill it in. A file's status is taken only when the caller needs its size.
Examined examine(int directoryFd, const dirent* entry, bool needStatus) noexcept {
  Examined found;
  switch (entry->d_type) {
    case DT_DIR:
      found.kind = Examined::kind_t::DIRECTORY;
      return found;
    case DT_REG:
    case DT_CHR:
    case DT_BLK:
    case DT_FIFO:
    case DT_SOCK:
      if (needStatus) {
        if (::fstatat(directoryFd, entry->d_name, &found.status, 0) != 0) return found;
        found.known = true;
        found.kind = S_ISDIR(found.status.st_mode) ? Examined::kind_t::DIRECTORY
                                                   : Examined::kind_t::FILE;
      } else {
        found.kind = Examined::kind_t::FILE;
      }
      return found;
    case DT_LNK:
      found.link = true;
      break;
    default:
      if (::fstatat(directoryFd, entry->d_name, &found.status, AT_SYMLINK_NOFOLLOW) != 0) {
        return found;
      }
      found.link = S_ISLNK(found.status.st_mode);
      if (!found.link) {
        found.known = true;
        found.kind = S_ISDIR(found.status.st_mode) ? Examined::kind_t::DIRECTORY
                                                   : Examined::kind_t::FILE;
        return found;
      }
      break;
  }
  // A link: what it points to decides; a dangling one is skipped.
  if (::fstatat(directoryFd, entry->d_name, &found.status, 0) != 0) return found;
  found.known = true;
  found.kind =
      S_ISDIR(found.status.st_mode) ? Examined::kind_t::DIRECTORY : Examined::kind_t::FILE;
  return found;
}

void reportException(const Log* log, const char* text) noexcept {
  if (log != nullptr) log->print("%s", Log::flag_t::ERROR, text);
}

// One walk over a tree. The sink decides what a walk does with the entries:
//   needsPath        the walk keeps the entry's path in `path`;
//   needsStatus      every file is examined with stat(2) (for its size);
//   file(path, found, physical) / directory(path, found, physical)
//                    called for a file that passes the filter, and for a directory when the
//                    walk does not descend; `physical` tells whether `path` is free of links;
//   enterLink(path)  may replace `path` by the physical form of a linked directory about to be
//                    entered, returning whether it did.
template <class Sink>
class Walk {
 public:
  Walk(const Log* log, const ExtensionFilter& filter, bool recursion, Sink& sink)
      : log(log), filter(filter), recursion(recursion), sink(sink) {}

  // Walks the directory open at top (taken over), whose path (when the sink needs one) is path,
  // already in its physical form.
  void run(Descriptor top, std::string& path) noexcept {
    struct stat status;
    if (::fstat(top.get(), &status) != 0) return;
    try {
      ancestors.push_back({status.st_dev, status.st_ino});
    } catch (const std::exception& error) {
      reportException(log, error.what());
      return;
    }
    directory(std::move(top), path, true);
  }

 private:
  struct DirectoryId {
    dev_t device;
    ino_t inode;
  };

  // Lists one directory. An exception ends this directory only: the caller's directory goes on.
  void directory(Descriptor handle, std::string& path, bool physical) noexcept {
    DIR* opened = ::fdopendir(handle.get());
    if (opened == nullptr) return;
    handle.release();
    const DirectoryStream stream(opened);
    const int directoryFd = ::dirfd(opened);
    const size_t base = path.size();
    // The entries of "/" are "/name", not "//name".
    const bool addSlash = !(base == 1 && path[0] == '/');
    try {
      while (const dirent* entry = ::readdir(opened)) {
        const char* name = entry->d_name;
        if (isDotOrDotDot(name)) continue;
        const Examined found = examine(directoryFd, entry, Sink::needsStatus);
        if (found.kind == Examined::kind_t::SKIP) continue;
        const size_t length = std::strlen(name);
        const bool isDirectory = found.kind == Examined::kind_t::DIRECTORY;
        if (!isDirectory && !filter.passes(name, length)) continue;
        if constexpr (Sink::needsPath) {
          path.resize(base);
          if (addSlash) path += '/';
          path.append(name, length);
        }
        if (!isDirectory) {
          sink.file(path, found, physical);
        } else if (!recursion) {
          sink.directory(path, found, physical);
        } else {
          descend(directoryFd, name, found, path, physical);
        }
      }
    } catch (const std::exception& error) {
      reportException(log, error.what());
    } catch (...) {
      reportException(log, "Unknown exception");
    }
    if constexpr (Sink::needsPath) path.resize(base);
  }

  // Enters a subdirectory unless it is already on the current path (a link back to an ancestor
  // would otherwise be walked until the path grew past the system's limit).
  void descend(int directoryFd, const char* name, const Examined& found, std::string& path,
               bool physical) {
    Descriptor child(::openat(directoryFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!child.valid()) return;
    struct stat status;
    if (::fstat(child.get(), &status) != 0) return;
    for (const DirectoryId& above : ancestors) {
      if (above.device == status.st_dev && above.inode == status.st_ino) return;
    }
    if (found.link && Sink::needsPath) {
      // Below a link the walk's path is no longer physical; a sink that delivers physical paths
      // swaps in the directory's own once, rather than resolving every entry below it.
      std::string saved = path;
      ancestors.push_back({status.st_dev, status.st_ino});
      const bool swapped = sink.enterLink(path);
      directory(std::move(child), path, swapped);
      ancestors.pop_back();
      path.swap(saved);
    } else {
      ancestors.push_back({status.st_dev, status.st_ino});
      directory(std::move(child), path, physical);
      ancestors.pop_back();
    }
  }

  const Log* log;
  const ExtensionFilter& filter;
  const bool recursion;
  Sink& sink;
  std::vector<DirectoryId> ancestors;  // the directories on the current path, the top included
};

// readDir: hands every entry's path to the callback.
class DeliverySink {
 public:
  static constexpr bool needsPath = true;
  static constexpr bool needsStatus = false;

  DeliverySink(const FS& fs, const FS::entry_t& callback, bool actual)
      : fs(fs), callback(callback), actual(actual) {}

  void file(const std::string& path, const Examined& found, bool physical) const {
    deliver(path, found, physical);
  }
  void directory(const std::string& path, const Examined& found, bool physical) const {
    deliver(path, found, physical);
  }
  bool enterLink(std::string& path) const {
    if (!actual) return false;
    std::string resolved = fs.realPath(path, true);
    // realpath(3) failing (the link changed meanwhile) leaves a text that is not absolute;
    // the entries below are then resolved one by one.
    if (resolved.empty() || resolved.front() != '/') return false;
    path.swap(resolved);
    return true;
  }

 private:
  void deliver(const std::string& path, const Examined& found, bool physical) const {
    // The walk's path is already the logical form of the entry, and the physical one as long as
    // no link lies on it.
    if (actual && (found.link || !physical)) {
      callback(fs.realPath(path, true));
    } else {
      callback(path);
    }
  }

  const FS& fs;
  const FS::entry_t& callback;
  const bool actual;
};

class CountSink {
 public:
  static constexpr bool needsPath = false;
  static constexpr bool needsStatus = false;

  void file(const std::string&, const Examined&, bool) noexcept { ++total; }
  void directory(const std::string&, const Examined&, bool) noexcept {}
  bool enterLink(std::string&) const noexcept { return false; }

  uint64_t total = 0;
};

class SizeSink {
 public:
  static constexpr bool needsPath = false;
  static constexpr bool needsStatus = true;

  // Devices, pipes and sockets add nothing; so does an entry whose kind came from the
  // directory record alone (only those).
  void file(const std::string&, const Examined& found, bool) noexcept {
    if (found.known && S_ISREG(found.status.st_mode)) {
      total += static_cast<uint64_t>(found.status.st_size);
    }
  }
  void directory(const std::string&, const Examined&, bool) noexcept {}
  bool enterLink(std::string&) const noexcept { return false; }

  uint64_t total = 0;
};

Descriptor openDirectory(const std::string& path) noexcept {
  return Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

void FS::readDir(const std::string& path, const std::string& ext, bool recursion,
                 const entry_t& callback, bool actual) const noexcept {
  try {
    if (path.empty() || !isDir(path)) {
      log->print("Path name: \"%s\" is not found", Log::flag_t::WARNING, printable(path).c_str());
      return;
    }
    std::string walked = realPath(path, true);
    if (walked.empty() || !callback) return;
    Descriptor top = openDirectory(walked);
    if (!top.valid()) return;
    const ExtensionFilter filter(fmk, ext);
    DeliverySink sink(*this, callback, actual);
    Walk<DeliverySink>(log, filter, recursion, sink).run(std::move(top), walked);
  } catch (const std::exception& error) {
    reportException(log, error.what());
  }
}

uint64_t FS::count(const std::string& path, const std::string& ext,
                   bool recursion) const noexcept {
  try {
    if (path.empty() || !isDir(path)) {
      log->print("Path name: \"%s\" is not dir", Log::flag_t::WARNING, printable(path).c_str());
      return 0;
    }
    std::string walked = realPath(path, true);
    if (walked.empty()) return 0;
    Descriptor top = openDirectory(walked);
    if (!top.valid()) return 0;
    const ExtensionFilter filter(fmk, ext);
    CountSink sink;
    Walk<CountSink>(log, filter, recursion, sink).run(std::move(top), walked);
    return sink.total;
  } catch (const std::exception& error) {
    reportException(log, error.what());
    return 0;
  }
}

uint64_t FS::size(const std::string& path, const std::string& ext,
                  bool recursion) const noexcept {
  try {
    // Measured through the path itself: for a dangling link the physical form is the link's
    // text, which read from the working directory would name something unrelated.
    struct stat status;
    if (path.empty() || ::stat(path.c_str(), &status) != 0) return 0;
    std::string walked = realPath(path, true);
    if (walked.empty()) return 0;
    if (S_ISREG(status.st_mode)) return static_cast<uint64_t>(status.st_size);
    if (!S_ISDIR(status.st_mode)) return 0;
    Descriptor top = openDirectory(walked);
    if (!top.valid()) return 0;
    const ExtensionFilter filter(fmk, ext);
    SizeSink sink;
    Walk<SizeSink>(log, filter, recursion, sink).run(std::move(top), walked);
    return sink.total;
  } catch (const std::exception& error) {
    reportException(log, error.what());
    return 0;
  }
}

}  // namespace brivok
