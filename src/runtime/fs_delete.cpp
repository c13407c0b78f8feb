// Recursive deletion that never follows a symbolic link: entries are examined with
// fstatat(AT_SYMLINK_NOFOLLOW), directories entered with openat(O_NOFOLLOW) relative to their
// parent's descriptor and removed with unlinkat, so nothing outside the tree can be reached. The
// walk is a loop, not a recursion, and holds one directory open at a time.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include "runtime/fs.hpp"
#include "runtime/log.hpp"
#include "runtime/posix.hpp"
#include "text/fmk.hpp"
#include "text/printable.hpp"

namespace brivok {

int FS::delPath(const std::string& path, bool actual) const noexcept {
  if (path.empty()) return -1;
  try {
    std::string target;
    if (actual) {
      // A link is removed as itself: with a trailing "/" lstat(2) would look through it, so
      // the name is examined without one. Its stored text is never used as a path.
      std::string own = path;
      while (own.size() > 1 && own.back() == '/') own.pop_back();
      // "link/." and "link/.." are resolved through the link, to what it names or that place's
      // parent: refused, as rm(1) refuses every path ending in "." or "..".
      const std::string last = own.substr(own.rfind('/') + 1);
      if (last == "." || last == "..") {
        log->print("Path name: \"%s\" is not deleted: %s", Log::flag_t::WARNING,
                   printable(path).c_str(), posix::errorText(EINVAL).c_str());
        return -1;
      }
      struct stat entry;
      if (::lstat(own.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        if (::unlink(own.c_str()) == 0) return 0;
        const int error = errno;
        log->print("Path name: \"%s\" is not deleted: %s", Log::flag_t::WARNING,
                   printable(path).c_str(), posix::errorText(error).c_str());
        return -1;
      }
      char resolved[PATH_MAX];
      target = ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
    } else {
      target = realPath(path, false);
    }
    if (target.empty()) return -1;

    struct stat entry;
    if (::lstat(target.c_str(), &entry) != 0) return -1;  // nothing there
    if (S_ISLNK(entry.st_mode) || S_ISREG(entry.st_mode)) {
      if (::unlink(target.c_str()) == 0) return 0;
      const int error = errno;
      log->print("Path name: \"%s\" is not deleted: %s", Log::flag_t::WARNING,
                 printable(path).c_str(), posix::errorText(error).c_str());
      return -1;
    }
    if (!S_ISDIR(entry.st_mode)) return -1;  // devices, pipes and sockets are not deleted

    const int dirFd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
      const int error = errno;
      log->print("Path name: \"%s\" is not deleted: %s", Log::flag_t::WARNING,
                 printable(path).c_str(), posix::errorText(error).c_str());
      return -1;
    }
    if (clearDirectory(dirFd, path) != 0) return -1;
    if (::rmdir(target.c_str()) == 0) return 0;
    const int error = errno;
    log->print("Path name: \"%s\" is not deleted: %s", Log::flag_t::WARNING,
               printable(path).c_str(), posix::errorText(error).c_str());
    return -1;
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return -1;
  }
}

namespace {

// One directory on the walk's way down: its name in its parent, who it is (checked when the walk
// climbs back to it through ".."), and its subdirectories, the next one to enter first.
struct Level {
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> subdirectories;
  size_t next = 0;
};

bool sameDirectory(const struct stat& entry, const Level& level) {
  return entry.st_dev == level.device && entry.st_ino == level.inode;
}

}  // namespace

int FS::clearDirectory(int dirFd, const std::string& shown) const noexcept {
  // Only the directory being worked on stays open, never one per level, and names are only ever
  // relative to it: a tree of any depth is deleted within a few descriptors and without a path
  // longer than one name.
  posix::Descriptor current(dirFd);
  std::vector<Level> levels;
  const auto report = [&](const char* name, int error) {
    std::string where = shown;
    for (size_t k = 1; k < levels.size(); ++k) {
      where = fmk->format("%s%s%s", where.c_str(), "/", levels[k].name.c_str());
    }
    if (name != nullptr) where = fmk->format("%s%s%s", where.c_str(), "/", name);
    log->print("Path name: \"%s\" is not deleted: %s", Log::flag_t::WARNING,
               printable(where).c_str(), posix::errorText(error).c_str());
    return -1;
  };
  try {
    // Removes what is not a directory and lists the subdirectories of the directory just entered.
    const auto scan = [&]() {
      const int copy = ::dup(current.get());
      posix::DirectoryStream dir(copy < 0 ? nullptr : ::fdopendir(copy));
      if (!dir) {
        const int error = errno;
        if (copy >= 0) ::close(copy);
        return report(nullptr, error);
      }
      Level& level = levels.back();
      for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (item == nullptr) break;
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        struct stat entry;
        if (::fstatat(current.get(), name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
          return report(name, errno);
        }
        if (S_ISDIR(entry.st_mode)) {
          level.subdirectories.emplace_back(name);
        } else if (::unlinkat(current.get(), name, 0) != 0) {
          // Files, links (dangling or not), pipes, sockets and devices: the entry itself goes.
          return report(name, errno);
        }
      }
      if (errno != 0) return report(nullptr, errno);
      return 0;
    };

    struct stat own;
    if (!current.valid() || ::fstat(current.get(), &own) != 0) return report(nullptr, errno);
    levels.push_back(Level{std::string(), own.st_dev, own.st_ino, {}, 0});
    if (scan() != 0) return -1;
    while (true) {
      Level& level = levels.back();
      if (level.next < level.subdirectories.size()) {
        std::string name = std::move(level.subdirectories[level.next++]);
        // O_NOFOLLOW: should the directory have been replaced by a link since it was listed, the
        // open fails instead of entering whatever the link names.
        posix::Descriptor child(
            ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid() || ::fstat(child.get(), &own) != 0) return report(name.c_str(), errno);
        levels.push_back(Level{std::move(name), own.st_dev, own.st_ino, {}, 0});
        current = std::move(child);
        if (scan() != 0) return -1;
        continue;
      }
      if (levels.size() == 1) return 0;
      // Back up through "..": it must be the directory the walk came down from, else the tree was
      // moved meanwhile and the walk stops rather than delete where it has not looked.
      posix::Descriptor parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!parent.valid() || ::fstat(parent.get(), &own) != 0) return report(nullptr, errno);
      if (!sameDirectory(own, levels[levels.size() - 2])) return report(nullptr, ENOENT);
      current = std::move(parent);
      const std::string name = std::move(level.name);
      levels.pop_back();
      if (::unlinkat(current.get(), name.c_str(), AT_REMOVEDIR) != 0) {
        return report(name.c_str(), errno);
      }
    }
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return -1;
  }
}

}  // namespace brivok
