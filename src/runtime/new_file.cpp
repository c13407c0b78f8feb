// Exclusive creation under a free name, and the atomic replacement of a file.

#include "runtime/new_file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <linux/falloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "runtime/access_list.hpp"
#include "runtime/held_signals.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/staged_name.hpp"

namespace brivok {

namespace {

// Names beside a target are taken from the clock; a clash means another writer at the same
// nanosecond, and this many in a row mean something else is wrong.
constexpr unsigned replacementAttempts = 16;

// A second name, marked as this run's, for the file folder/leaf names while it is still file: the
// name, or empty where none could be given (errno ESTALE where leaf names another file by now).
std::string keepAside(int folder, const std::string& leaf, std::pair<dev_t, ino_t> file, uint64_t start) {
  const size_t dot = leaf.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    errno = ENOTSUP;
    return {};
  }
  const unsigned pid = static_cast<unsigned>(::getpid());
  for (unsigned attempt = 0; attempt < replacementAttempts; ++attempt) {
    std::string aside =
        staged_name::marked(leaf.substr(0, dot), staged_name::runMark(start + attempt, pid), leaf.substr(dot + 1));
    if (::linkat(folder, leaf.c_str(), folder, aside.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    if (safe_path::namesSame(folder, aside, file.first, file.second)) return aside;
    // The name went to another file since it was looked at: that one is not this run's to keep.
    // The link goes while it is a second name of what stands at leaf; whatever else took the
    // marked name meanwhile is someone's, and stays.
    struct stat linked;
    if (::fstatat(folder, leaf.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 && linked.st_nlink > 1) {
      safe_path::removeSame(folder, aside, linked.st_dev, linked.st_ino);
    }
    errno = ESTALE;
    return {};
  }
  return {};
}

}  // namespace

// ==== NewFile ====

NewFile::NewFile(posix::Descriptor fd, std::string path, posix::Descriptor folder, std::string leaf) noexcept
    : fd(std::move(fd)), name(std::move(path)), folder(std::move(folder)), leaf(std::move(leaf)) {
  struct stat entry;
  // Unknown, nothing is ever removed in its place.
  if (this->fd && ::fstat(this->fd.get(), &entry) == 0) made = {entry.st_dev, entry.st_ino};
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd = std::move(other.fd);
    name = std::move(other.name);
    folder = std::move(other.folder);
    leaf = std::move(other.leaf);
    made = other.made;
    other.name.clear();
    other.leaf.clear();
  }
  return *this;
}

void NewFile::discard() noexcept {
  const int saved = errno;
  fd.reset();
  // Only the file made goes: another can have taken the name meanwhile.
  if (folder && !leaf.empty()) {
    safe_path::removeSame(folder.get(), leaf, made.first, made.second);
  } else if (!folder && !name.empty()) {
    safe_path::removeSame(AT_FDCWD, name, made.first, made.second);
  }
  name.clear();
  leaf.clear();
  folder.reset();
  errno = saved;
}

NewFile createExclusive(const std::function<std::string(unsigned attempt)>& nameFor,
                        unsigned attempts, mode_t mode, int access) {
  return createExclusiveAt(AT_FDCWD, "", nameFor, attempts, mode, access);
}

NewFile createExclusiveAt(int folder, const std::string& shown,
                          const std::function<std::string(unsigned attempt)>& nameFor, unsigned attempts,
                          mode_t mode, int access) {
  errno = EEXIST;
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    std::string name = nameFor(attempt);
    if (name.empty()) {
      errno = EINVAL;
      return {};
    }
    posix::Descriptor fd(::openat(folder, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      if (errno != EEXIST) return {};
      continue;
    }
    if (folder == AT_FDCWD) return NewFile(std::move(fd), std::move(name));
    posix::Descriptor held(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!held) {
      const int failure = errno;
      struct stat entry;
      if (::fstat(fd.get(), &entry) == 0) safe_path::removeSame(folder, name, entry.st_dev, entry.st_ino);
      errno = failure;
      return {};
    }
    std::string path = (shown == "/" ? std::string() : shown) + "/" + name;
    return NewFile(std::move(fd), std::move(path), std::move(held), std::move(name));
  }
  return {};
}

// ==== owners ====

bool takeOwner(int fd, uid_t owner, gid_t group) noexcept {
  struct stat now;
  if (fd < 0 || ::fstat(fd, &now) != 0) return false;
  if (now.st_uid == owner && now.st_gid == group) return true;
  if (::fchown(fd, owner, group) == 0) return true;
  // Not the run's to give away: a group of its own can still be kept.
  return now.st_gid == group || ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
}

namespace {

// Where the system keeps a file's access ACL.
constexpr const char* accessAclName = "system.posix_acl_access";

// And a folder's default ACL, which a file made in it starts with.
constexpr const char* defaultAclName = "system.posix_acl_default";

// fgetxattr(2) of the ACL name, through the system's own name for the descriptor where it cannot
// take one (O_PATH): the same file either way.
ssize_t readAcl(int fd, const char* name, char* into, size_t size) noexcept {
  const ssize_t got = ::fgetxattr(fd, name, into, size);
  if (got >= 0 || errno != EBADF) return got;
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::getxattr(self, name, into, size);
}

// The ACL name of the file open at fd, as accessOf tells it.
Access aclOf(int fd, const char* name) {
  Access found;
  for (unsigned attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = readAcl(fd, name, nullptr, 0);
    if (size < 0) {
      found.known = errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP;
      return found;
    }
    found.acl.resize(static_cast<size_t>(size));
    const ssize_t got = readAcl(fd, name, found.acl.data(), found.acl.size());
    if (got >= 0) {
      found.acl.resize(static_cast<size_t>(got));
      return found;
    }
    // Grown since it was measured: measured again.
    if (errno != ERANGE) break;
  }
  found.acl.clear();
  found.known = false;
  return found;
}

// The groups this run holds: its own and the supplementary ones.
std::vector<gid_t> runnerGroups() {
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
  const int got = groups.empty() ? 0 : ::getgroups(count, groups.data());
  groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
  groups.push_back(::getegid());
  return groups;
}

// The ACL that gives a file of newOwner and newGroup, put in the place of one of owner and group
// with mode and access, every user's rights to the old one (access_list::handedOver); nothing
// where the old ACL is not known or no ACL can do it.
std::optional<access_list::List> handedOverList(uid_t owner, gid_t group, mode_t mode, const Access& access,
                                                uid_t newOwner, gid_t newGroup) {
  if (!access.known) return std::nullopt;
  const std::optional<access_list::List> old = access_list::decode(access.acl, mode);
  if (!old) return std::nullopt;
  return access_list::handedOver(*old, owner, group, newOwner, runnerGroups(), newGroup);
}

std::string groupName(gid_t gid) {
  std::vector<char> buffer(4096);
  group record{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &record, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->gr_name != nullptr && *found->gr_name != '\0') {
    return found->gr_name;
  }
  return std::to_string(gid);
}

}  // namespace

Access accessOf(int fd) { return aclOf(fd, accessAclName); }

std::string handOverRefusal(int entry, const struct stat& status, const struct stat& folderEntry) {
  const uid_t runner = ::geteuid();
  if (runner == 0 || status.st_uid == runner) return {};
  const std::string owner = "it is user " + safe_path::ownerName(status.st_uid) + "'s, and this run cannot give a "
                            "new file away";
  // A file system that keeps no ACL says so of the file itself.
  if (readAcl(entry, accessAclName, nullptr, 0) < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
    return owner + ": the file system keeps no access list that would keep that user's rights to it";
  }
  const std::vector<gid_t> groups = runnerGroups();
  const bool member = std::find(groups.begin(), groups.end(), status.st_gid) != groups.end();
  // The group the new file ends with: the old one where the run holds it, else the one it is made with.
  const gid_t newGroup = member ? status.st_gid : (folderEntry.st_mode & S_ISGID) != 0 ? folderEntry.st_gid : ::getegid();
  const Access access = accessOf(entry);
  if (!access.known) return owner + ": its access list cannot be read, so every user's rights to it cannot be kept";
  if (!handedOverList(status.st_uid, status.st_gid, status.st_mode & 07777, access, runner, newGroup)) {
    return owner + ", nor the group " + groupName(status.st_gid) + ": in the group " + groupName(newGroup) +
           " it would give some users rights they do not have";
  }
  return {};
}

mode_t creationMask() noexcept {
  unsigned mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = value;
        break;
      }
    }
    std::fclose(status);
  }
  return static_cast<mode_t>(mask & 0777);
}

bool giveMadeAccess(int fd, int folder) noexcept {
  const Access given = aclOf(folder, defaultAclName);
  if (!given.known) return false;
  if (given.acl.empty()) return ::fchmod(fd, 0666 & ~creationMask()) == 0;
  // With a default ACL the umask does not count: the list, cut to the bits the file is made with.
  const std::optional<access_list::List> folderDefault = access_list::decode(given.acl, 0);
  if (!folderDefault) {
    errno = EINVAL;
    return false;
  }
  const std::string made = access_list::encode(access_list::madeFrom(*folderDefault, 0666));
  return ::fsetxattr(fd, accessAclName, made.data(), made.size(), 0) == 0;
}

bool giveAccess(int fd, mode_t mode, const Access& access) noexcept {
  constexpr mode_t ownerOnly = ~static_cast<mode_t>(077);
  if (access.known && access.acl.empty()) {
    // The old file had none: one the folder's default ACL gave the new file goes with it, or
    // would open the file to whoever that names.
    const bool none = ::fremovexattr(fd, accessAclName) == 0 || errno == ENODATA || errno == ENOTSUP ||
                      errno == EOPNOTSUPP;
    return ::fchmod(fd, none ? mode : mode & ownerOnly) == 0;
  }
  if (::fchmod(fd, mode) != 0) return false;
  if (access.known && ::fsetxattr(fd, accessAclName, access.acl.data(), access.acl.size(), 0) == 0) return true;
  return ::fchmod(fd, mode & ownerOnly) == 0;
}

bool takeOver(const std::string& path, const std::string& replaced) noexcept {
  const posix::Descriptor entry(::open(replaced.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat old;
  if (!entry || ::fstat(entry.get(), &old) != 0 || !S_ISREG(old.st_mode)) return true;
  const posix::Descriptor file(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return file && takeOver(file.get(), old, accessOf(entry.get()));
}

bool takeOver(int fd, const struct stat& replaced, const Access& access) noexcept {
  if (!S_ISREG(replaced.st_mode)) return true;
  return takeOwnerAndAccess(fd, replaced.st_uid, replaced.st_gid, replaced.st_mode & 07777, access);
}

bool takeOwnerAndAccess(int fd, uid_t owner, gid_t group, mode_t mode, const Access& access) noexcept {
  takeOwner(fd, owner, group);
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  // A set-id bit names the owner or the group it runs as: it goes to no other.
  if (now.st_uid != owner) mode &= ~static_cast<mode_t>(S_ISUID);
  if (now.st_uid != owner) {
    // The file stays the run's: an ACL keeps the old owner's rights, and everyone else's, or the
    // file does not take the old one's place.
    const std::optional<access_list::List> list = handedOverList(owner, group, mode, access, now.st_uid, now.st_gid);
    if (!list) {
      errno = EPERM;
      return false;
    }
    mode_t special = mode & (S_ISGID | S_ISVTX);
    if (now.st_gid != group) special &= ~static_cast<mode_t>(S_ISGID);
    // The list first: it sets the bits too, and bits alone would open the file to its group.
    const std::string blob = access_list::encode(*list);
    return ::fsetxattr(fd, accessAclName, blob.data(), blob.size(), 0) == 0 &&
           (special == 0 || ::fchmod(fd, special | access_list::modeBits(*list)) == 0);
  }
  if (now.st_gid == group) return giveAccess(fd, mode, access);
  // The group's bits and the ACL's own group entry were the old group's: another group gets
  // neither, nor, with the ACL gone, its mask's rights; whom the ACL names is kept only with that
  // group. The old group's members count among the others now, who get no more than they had.
  const mode_t others = mode & (mode >> 3) & 07;
  mode = (mode & ~static_cast<mode_t>(S_ISGID | 077)) | others;
  const bool none = access.known && access.acl.empty();
  return giveAccess(fd, mode, none ? access : Access{std::string(), false});
}

posix::Descriptor openWritten(int folder, const std::string& leaf, std::pair<dev_t, ino_t> made, uid_t owner,
                              struct stat& status) noexcept {
  posix::Descriptor file(::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file || ::fstat(file.get(), &status) != 0) return posix::Descriptor();
  if (!S_ISREG(status.st_mode) || status.st_dev != made.first || status.st_ino != made.second ||
      status.st_nlink != 1 || status.st_uid != owner) {
    errno = ESTALE;
    return posix::Descriptor();
  }
  return file;
}

std::string notWrittenHere(const std::string& shown) {
  return "\"" + shown + "\" is no longer the file this run wrote: it is not used, and nothing was changed";
}

// ==== Replacement ====

bool Replacement::open(const std::string& path, mode_t mode, bool fresh) {
  temporary.discard();
  at.reset();
  freshName = fresh;
  if (path.empty()) {
    errno = EINVAL;
    return false;
  }
  destination = path;
  struct stat entry;
  posix::Descriptor look(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  const bool found = look && ::fstat(look.get(), &entry) == 0;
  if (found && !fresh && S_ISLNK(entry.st_mode)) {
    // The link stays; the file it names is replaced.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return false;
    destination = resolved;
    look = posix::Descriptor(::open(destination.c_str(), O_PATH | O_CLOEXEC));
    if (!look || ::fstat(look.get(), &entry) != 0) return false;
  } else if (!found && errno != ENOENT) {
    return false;
  }
  const size_t slash = destination.rfind('/');
  directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : destination.substr(0, slash));
  return begin(slash == std::string::npos ? destination : destination.substr(slash + 1), found, entry,
               found ? accessOf(look.get()) : Access{}, mode, fresh);
}

bool Replacement::open(int folder, const std::string& path, mode_t mode, bool fresh) {
  temporary.discard();
  at.reset();
  freshName = fresh;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (folder < 0 || !safe_path::component(name)) {
    errno = EINVAL;
    return false;
  }
  destination = path;
  directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  // Read-only, so that the commit can sync it; the folder itself, whatever its path names now.
  at = posix::Descriptor(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) return false;
  struct stat entry;
  const posix::Descriptor look(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  const bool found = look && ::fstat(look.get(), &entry) == 0;
  if (!found && errno != ENOENT) return false;
  if (found && !fresh && S_ISLNK(entry.st_mode)) {
    errno = ELOOP;
    return false;
  }
  return begin(name, found, entry, found ? accessOf(look.get()) : Access{}, mode, fresh);
}

bool Replacement::begin(const std::string& leafName, bool found, const struct stat& entry, const Access& access,
                        mode_t mode, bool fresh) {
  broken = false;
  keepMode = false;
  if (found) {
    if (fresh) {
      errno = EEXIST;
      return false;
    }
    keepMode = true;
    targetMode = entry.st_mode & 07777;
    targetAccess = access;
    targetOwner = entry.st_uid;
    targetGroup = entry.st_gid;
    replaced = {entry.st_dev, entry.st_ino};
  }
  leaf = leafName;
  const uint64_t start = staged_name::clockNow();
  const auto nameFor = [&](unsigned attempt) { return staged_name::temporary(leaf, start + attempt); };
  if (at) {
    temporary = createExclusiveAt(at.get(), directory, nameFor, replacementAttempts, keepMode ? 0600 : mode, O_RDWR);
  } else {
    const std::string folder = (directory == "/" ? std::string() : directory) + "/";
    temporary = createExclusive([&](unsigned attempt) { return folder + nameFor(attempt); }, replacementAttempts,
                                keepMode ? 0600 : mode, O_RDWR);
  }
  temporaryName = temporary.path();
  return static_cast<bool>(temporary);
}

bool Replacement::broke() noexcept {
  if (!broken) failedWith = temporary ? errno : EBADF;
  broken = true;
  return false;
}

bool Replacement::write(const char* data, size_t size) noexcept {
  if (broken || !temporary || !posix::writeAll(temporary.get(), data, size)) return broke();
  return true;
}

bool Replacement::copy(int in, uint64_t offset, uint64_t size) noexcept {
  if (broken || !temporary || !posix::copyRange(in, offset, temporary.get(), size)) return broke();
  return true;
}

bool Replacement::writeAt(uint64_t offset, const char* data, size_t size) noexcept {
  if (broken || !temporary || !posix::writeAt(temporary.get(), offset, data, size)) return broke();
  return true;
}

int (*Replacement::rangeCall)(int, int, off_t, off_t) = ::fallocate;

bool Replacement::shift(uint64_t offset, int64_t bytes) noexcept {
  if (broken || !temporary) return false;
  if (bytes == 0) return true;
  const int mode = bytes > 0 ? FALLOC_FL_INSERT_RANGE : FALLOC_FL_COLLAPSE_RANGE;
  const uint64_t length = bytes > 0 ? static_cast<uint64_t>(bytes) : 0 - static_cast<uint64_t>(bytes);
  int result = -1;
  do {
    result = rangeCall(temporary.get(), mode, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

uint64_t Replacement::block() const noexcept {
  struct stat entry;
  if (!temporary || ::fstat(temporary.get(), &entry) != 0 || entry.st_blksize <= 0) return 0;
  return static_cast<uint64_t>(entry.st_blksize);
}

void Replacement::writeBack(uint64_t offset, uint64_t size) const noexcept {
  if (broken || !temporary || size == 0) return;
  ::sync_file_range(temporary.get(), static_cast<off64_t>(offset), static_cast<off64_t>(size),
                    SYNC_FILE_RANGE_WRITE);
}

int Replacement::replaceHeld(const std::string& written, const std::function<bool(const std::string&)>& holds) {
  const int folder = at.get();
  const auto isOld = [&](const std::string& name) {
    return safe_path::namesSame(folder, name, replaced.first, replaced.second);
  };
  // Until the new file is known to stand under the name, the old one keeps a second name that no
  // step of this run hands over, so that putting it back never hangs on the temporary's name alone.
  const std::string aside = keepAside(folder, leaf, replaced, staged_name::clockNow());
  if (aside.empty() && (errno == ESTALE || !isOld(leaf))) {
    errno = ESTALE;
    return -1;
  }
  const auto fail = [&](int failure) {
    // The second name goes only while the old file stands under its own again.
    if (!aside.empty() && isOld(leaf)) safe_path::removeSame(folder, aside, replaced.first, replaced.second);
    errno = failure;
    return -1;
  };
  const auto stand = [&] {
    // The temporary's name first: a kill in between leaves only the marked name, for the next run.
    safe_path::removeSame(folder, written, replaced.first, replaced.second);
    if (!aside.empty()) safe_path::removeSame(folder, aside, replaced.first, replaced.second);
    return 0;
  };
  if (safe_path::exchange(folder, written, leaf) == 0) {
    // The file written standing under the name is the change made, whatever went out: undoing it
    // would bring in what stands at the temporary's name by then, which another user may have put
    // there. What went out stays under the temporary's name unless it is the old file.
    if (holds(leaf)) return stand();
    // Undone in the same kind of step, which gives whatever was put at the temporary's name back
    // to that name; where that name changed hands meanwhile (again and again, by another user's
    // loop, so that what went out may already have been taken away from it when looked at), the
    // old file comes back from its second name, and what stood in its place keeps that one.
    safe_path::exchange(folder, written, leaf);
    if (!isOld(leaf) && !aside.empty() && isOld(aside)) safe_path::exchange(folder, aside, leaf);
    return fail(ESTALE);
  }
  if (errno != EINVAL && errno != ENOSYS) return fail(errno);
  // No exchange here: the old file is kept only by its second name, if it has one.
  if (::renameat(folder, written.c_str(), folder, leaf.c_str()) != 0) return fail(errno);
  if (holds(leaf)) return stand();
  // What took the name gets the temporary's name back before the old file takes its own again;
  // where it cannot, nothing more is moved, and the old file stays under its second name.
  if (!aside.empty() && isOld(aside) && ::linkat(folder, leaf.c_str(), folder, written.c_str(), 0) == 0) {
    ::renameat(folder, aside.c_str(), folder, leaf.c_str());
  }
  errno = ESTALE;
  return -1;
}

Replacement::outcome_t Replacement::commit() noexcept {
  struct stat made;
  const auto noteWritten = [&]() {
    if (::fstat(temporary.get(), &made) != 0) return false;
    writtenFile = {made.st_dev, made.st_ino};
    return true;
  };
  const auto takeOwnerAndMode = [&]() {
    return !keepMode || takeOwnerAndAccess(temporary.get(), targetOwner, targetGroup, targetMode, targetAccess);
  };
  if (broken || !temporary || !takeOwnerAndMode() || ::fsync(temporary.get()) != 0 || !noteWritten() ||
      !temporary.descriptor().close()) {
    broke();
    temporary.discard();
    return outcome_t::NOT_WRITTEN;
  }
  // The temporary's leaf: what the commit renames in the folder held.
  const std::string written = temporary.path().substr(temporary.path().rfind('/') + 1);
  int renamed = 0;
  // A hangup or quit between the steps below would leave the old file under a second name.
  const held_signals::Span span;
  if (at) {
    // Only the file written takes the name, and the name is never left free: the temporary's name
    // must still hold it, and so must the name it takes afterwards, or the step is undone (a name
    // can still change hands between the look and the rename).
    struct stat status;
    const uid_t owner = made.st_uid;
    const auto holds = [&](const std::string& name) {
      return static_cast<bool>(openWritten(at.get(), name, writtenFile, owner, status));
    };
    if (!holds(written)) {
      if (errno == ELOOP || errno == ENOENT) errno = ESTALE;
      renamed = -1;
    } else if (freshName) {
      renamed = safe_path::renameFree(at.get(), written, leaf);
      if (renamed == 0 && !holds(leaf)) {
        safe_path::renameFree(at.get(), leaf, written);
        errno = ESTALE;
        renamed = -1;
      }
    } else {
      renamed = replaceHeld(written, holds);
    }
  } else {
    renamed = freshName ? safe_path::renameFree(AT_FDCWD, temporary.path(), destination)
                        : ::rename(temporary.path().c_str(), destination.c_str());
  }
  if (renamed != 0) {
    const int failure = errno;
    temporary.discard();
    errno = failure;  // why the rename failed, whatever the removal said
    return outcome_t::NOT_RENAMED;
  }
  temporary.keep();
  // The rename lasts only once the directory holding it is on disk.
  if (at) return ::fsync(at.get()) == 0 ? outcome_t::REPLACED : outcome_t::NOT_SYNCED;
  const posix::Descriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fsync(folder.get()) != 0) return outcome_t::NOT_SYNCED;
  return outcome_t::REPLACED;
}

}  // namespace brivok
