// Permission bits and ownership.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "runtime/fs.hpp"
#include "runtime/log.hpp"
#include "runtime/posix.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

// The mode of an existing path with links followed, through the bits wanted; 0 as FS::chmod says.
unsigned int modeBits(const FS& fs, const Log* log, const std::string& path,
                      unsigned int wanted) noexcept {
  // An empty path, or one whose target (links followed) does not exist, gives 0 without any log
  // line.
  if (path.empty() || fs.type(path, true) == FS::type_t::NONE) return 0;
  struct stat found;
  // errno is cleared first so that a stat failure that sets no errno still returns 0 but logs
  // nothing.
  errno = 0;
  if (::stat(path.c_str(), &found) != 0) {
    const int error = errno;
    if (error != 0) {
      log->print("%s", Log::flag_t::WARNING, posix::errorText(error).c_str());
    }
    return 0;
  }
  // For example, st_mode 0100644 masked with 0777 gives 0644, because the file-type bits fall
  // outside the mask.
  return found.st_mode & wanted;
}

}  // namespace

unsigned int FS::chmod(const std::string& path) const noexcept {
  // The 0777 mask keeps only the rwx bits, so setuid, setgid and sticky never show here.
  return modeBits(*this, log, path, 0777);
}

unsigned int FS::storedMode(const std::string& path) const noexcept {
  return modeBits(*this, log, path, storedBits);
}

bool FS::chmod(const std::string& path, unsigned int mode) const noexcept {
  // ::chmod follows links, so a dangling link or a missing path is refused here with false and no
  // warning.
  if (path.empty() || type(path, true) == type_t::NONE) return false;
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  const int error = errno;
  log->print("%s", Log::flag_t::WARNING, posix::errorText(error).c_str());
  return false;
}

bool FS::chmodNoFollow(const std::string& path, unsigned int mode) const noexcept {
  if (path.empty()) return false;
  // With a trailing "/" the system would look through a link at the name.
  std::string entry = path;
  while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
  struct stat own;
  // ENOENT and ENOTDIR mean nothing is at the name, which is an expected miss and is not logged.
  if (::fstatat(AT_FDCWD, entry.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) {
      log->print("%s", Log::flag_t::WARNING, posix::errorText(error).c_str());
    }
    return false;
  }
  // A symbolic link at the name is refused rather than changed.
  if (S_ISLNK(own.st_mode)) return false;
  // The C library refuses (EOPNOTSUPP) should the entry have become a link since fstatat.
  if (::fchmodat(AT_FDCWD, entry.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  const int error = errno;
  log->print("%s", Log::flag_t::WARNING, posix::errorText(error).c_str());
  return false;
}

bool FS::chown(const std::string& path, const std::string& user,
               const std::string& group) const noexcept {
  return setOwner(path, user, group, true);
}

bool FS::setOwner(const std::string& path, const std::string& user, const std::string& group,
                  bool follow) const noexcept {
  if (path.empty() || user.empty() || group.empty()) return false;
  // With follow, the link's target must exist and chown changes it; without it, a dangling link
  // still counts and lchown changes the link itself.
  if (follow ? type(path, true) == type_t::NONE : type(path, false) == type_t::NONE) return false;
  try {
    const std::optional<uint32_t> userId = os.uid(user);
    const std::optional<uint32_t> groupId = os.group(group);
    // An unknown user or group gives false without a log line.
    if (!userId || !groupId) return false;
    // Root is never set through this call, as it always has been.
    if (*userId == 0 || *groupId == 0) return false;
    const int result = follow ? ::chown(path.c_str(), *userId, *groupId)
                              : ::lchown(path.c_str(), *userId, *groupId);
    if (result == 0) return true;
    const int error = errno;
    log->print("%s", Log::flag_t::WARNING, posix::errorText(error).c_str());
    return false;
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return false;
  }
}

}  // namespace brivok
