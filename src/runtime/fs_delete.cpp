// Recursive deletion that never follows a symbolic link: entries are examined with
// fstatat(AT_SYMLINK_NOFOLLOW), directories entered with openat(O_NOFOLLOW) relative to their
// parent's descriptor and removed with unlinkat, so nothing outside the tree can be reached.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

#include "runtime/fs.hpp"
#include "runtime/posix.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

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
      struct stat entry;
      if (::lstat(own.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        if (::unlink(own.c_str()) == 0) return 0;
        const int error = errno;
        log->print("Path name: \"%s\" is not deleted: %s", Log::flag_t::WARNING, path.c_str(),
                   posix::errorText(error).c_str());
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
      log->print("Path name: \"%s\" is not deleted: %s", Log::flag_t::WARNING, path.c_str(),
                 posix::errorText(error).c_str());
      return -1;
    }
    if (!S_ISDIR(entry.st_mode)) return -1;  // devices, pipes and sockets are not deleted

    const int dirFd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
      const int error = errno;
      log->print("Path name: \"%s\" is not deleted: %s", Log::flag_t::WARNING, path.c_str(),
                 posix::errorText(error).c_str());
      return -1;
    }
    if (clearDirectory(dirFd, path) != 0) return -1;
    if (::rmdir(target.c_str()) == 0) return 0;
    const int error = errno;
    log->print("Path name: \"%s\" is not deleted: %s", Log::flag_t::WARNING, path.c_str(),
               posix::errorText(error).c_str());
    return -1;
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
    return -1;
  }
}

int FS::clearDirectory(int dirFd, const std::string& shown) const noexcept {
  posix::DirectoryStream dir(::fdopendir(dirFd));
  if (!dir) {
    const int error = errno;
    ::close(dirFd);
    log->print("Path name: \"%s\" is not deleted: %s", Log::flag_t::WARNING, shown.c_str(),
               posix::errorText(error).c_str());
    return -1;
  }
  const int fd = ::dirfd(dir.get());
  try {
    for (;;) {
      errno = 0;
      const dirent* item = ::readdir(dir.get());
      if (item == nullptr) break;
      const char* name = item->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;

      const std::string entryPath = fmk->format("%s%s%s", shown.c_str(), "/", name);
      struct stat entry;
      int result = ::fstatat(fd, name, &entry, AT_SYMLINK_NOFOLLOW);
      if (result == 0 && S_ISDIR(entry.st_mode)) {
        // O_NOFOLLOW: should the directory have been replaced by a link since fstatat, the
        // open fails instead of entering whatever the link names.
        const int childFd = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd < 0) {
          result = -1;
        } else if (clearDirectory(childFd, entryPath) != 0) {
          return -1;  // already reported
        } else {
          result = ::unlinkat(fd, name, AT_REMOVEDIR);
        }
      } else if (result == 0) {
        // Files, links (dangling or not), pipes, sockets and devices: the entry itself goes.
        result = ::unlinkat(fd, name, 0);
      }
      if (result != 0) {
        const int error = errno;
        log->print("Path name: \"%s\" is not deleted: %s", Log::flag_t::WARNING,
                   entryPath.c_str(), posix::errorText(error).c_str());
        return -1;
      }
    }
    if (errno != 0) {
      const int error = errno;
      log->print("Path name: \"%s\" is not deleted: %s", Log::flag_t::WARNING, shown.c_str(),
                 posix::errorText(error).c_str());
      return -1;
    }
    return 0;
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
    return -1;
  }
}

}  // namespace brivok
