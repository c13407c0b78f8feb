// Folders the user names, reached component by component so that a link planted by another user
// in a shared sticky folder is refused rather than followed.

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "runtime/new_file.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/writers.hpp"
#include "text/printable.hpp"

namespace brivok::safe_path {

namespace {

// As many links as the system follows in one path before it gives up with ELOOP.
constexpr unsigned maxLinks = 40;

// Puts the components of text in front of the ones still to walk, in their order.
void pushFront(std::deque<std::string>& pending, const std::string& text) {
  std::deque<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.emplace_back(text, start, end - start);
    start = end + 1;
  }
  pending.insert(pending.begin(), pieces.begin(), pieces.end());
}

std::string joined(const std::string& folder, const std::string& piece) {
  if (folder.empty()) return piece;
  return folder.back() == '/' ? folder + piece : folder + "/" + piece;
}

// Whether the system's protection refuses to follow a link with these owners: a link in a sticky
// folder that anyone may write is followed only by its owner, or when the folder's owner owns it.
bool plantedLink(const struct stat& link, const struct stat& folder) {
  const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}

// The text of the link open at fd (O_PATH, not followed); empty when it cannot be read.
std::string linkText(int fd) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t got = ::readlinkat(fd, "", text.data(), text.size());
    if (got < 0) return {};
    if (static_cast<size_t>(got) < text.size()) {
      text.resize(static_cast<size_t>(got));
      return text;
    }
    if (text.size() >= 65536) return {};
    text.resize(text.size() * 2);
  }
}

}  // namespace

namespace {

// openFolder and openEntry: with anyKind, the last component may be other than a directory.
posix::Descriptor walk(const std::string& path, bool create, bool anyKind, std::string& refused) {
  refused.clear();
  if (path.empty() || path.find('\0') != std::string::npos) {
    errno = ENOENT;
    return posix::Descriptor();
  }
  const bool absolute = path.front() == '/';
  posix::Descriptor at(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return at;
  // The path as the user reads it, so that a refused link is named as they would write it.
  std::string shown = absolute ? "/" : "";
  std::deque<std::string> pending;
  pushFront(pending, path);
  unsigned links = 0;
  while (!pending.empty()) {
    const std::string piece = std::move(pending.front());
    pending.pop_front();
    if (piece == ".") continue;
    constexpr int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    posix::Descriptor next(::openat(at.get(), piece.c_str(), flags));
    if (!next.valid() && errno == ENOENT && create && piece != "..") {
      if (::mkdirat(at.get(), piece.c_str(), 0700) != 0 && errno != EEXIST)
        return posix::Descriptor();
      next = posix::Descriptor(::openat(at.get(), piece.c_str(), flags));
    }
    struct stat entry {};
    if (!next.valid() || ::fstat(next.get(), &entry) != 0) return posix::Descriptor();
    const std::string here = joined(shown, piece);
    if (S_ISLNK(entry.st_mode)) {
      struct stat folder {};
      if (::fstat(at.get(), &folder) != 0) return posix::Descriptor();
      if (plantedLink(entry, folder)) {
        refused = here;
        errno = EACCES;
        return posix::Descriptor();
      }
      if (++links > maxLinks) {
        errno = ELOOP;
        return posix::Descriptor();
      }
      const std::string text = linkText(next.get());
      if (text.empty()) {
        errno = ENOENT;
        return posix::Descriptor();
      }
      // The text is walked like the rest of the path, from the link's folder or from the root.
      if (text.front() == '/') {
        at = posix::Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!at.valid()) return at;
        shown = "/";
      }
      pushFront(pending, text);
      continue;
    }
    if (!S_ISDIR(entry.st_mode)) {
      if (anyKind && pending.empty()) return next;
      errno = ENOTDIR;
      return posix::Descriptor();
    }
    at = std::move(next);
    shown = here;
  }
  return at;
}

}  // namespace

posix::Descriptor openFolder(const std::string& path, bool create, std::string& refused) {
  return walk(path, create, false, refused);
}

posix::Descriptor openEntry(const std::string& path, std::string& refused) {
  return walk(path, false, true, refused);
}

std::pair<std::string, std::string> folderAndName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

std::string refusedLink(const std::string& link) {
  return "\"" + link + "\", a link of another user in a folder anyone may write";
}

bool plantedEntry(const struct stat& entry, const struct stat& folder) noexcept {
  const bool shared = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return shared && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

bool plantedAt(const struct stat& entry, const struct stat& main, const std::string& acl, const struct stat& folder) {
  // Only where others than its owner may write the folder can anyone have put it there; where
  // everyone may, whoever it is.
  if ((folder.st_mode & S_IWOTH) != 0 || (folder.st_mode & S_IWGRP) == 0) return plantedEntry(entry, folder);
  return !mayChange(entry.st_uid, main, acl, folder);
}

std::string ownerName(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd record{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && *found->pw_name != '\0') {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string describedEntry(const struct stat& entry) {
  const mode_t type = entry.st_mode & S_IFMT;
  const char* kind = type == S_IFREG    ? "a file"
                     : type == S_IFLNK  ? "a link"
                     : type == S_IFDIR  ? "a directory"
                     : type == S_IFIFO  ? "a FIFO"
                     : type == S_IFSOCK ? "a socket"
                     : type == S_IFCHR || type == S_IFBLK ? "a device"
                                                          : "an entry";
  return std::string(kind) + " of user " + ownerName(entry.st_uid);
}

std::string ownedEntry(const std::string& path, const struct stat& entry) {
  return "\"" + path + "\", " + describedEntry(entry);
}

std::string refusedEntry(const std::string& path, const struct stat& entry) {
  return ownedEntry(path, entry) + " in a folder others may write";
}

std::string standingEntry(const std::string& path, const struct stat& entry, const struct stat& folder) {
  const bool shared = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return (shared ? refusedEntry(path, entry) : ownedEntry(path, entry)) +
         (S_ISLNK(entry.st_mode) ? ": it is neither followed nor replaced" : ": it is not replaced");
}

InTheWay standingInTheWay(int rootFd, const std::string& base, const std::vector<std::string>& pieces,
                          bool folder) {
  std::string path = base;
  posix::Descriptor level;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const int at = i == 0 ? rootFd : level.get();
    path += "/" + pieces[i];
    struct stat entry;
    struct stat holder;
    if (::fstatat(at, pieces[i].c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(at, &holder) != 0) break;
    const bool last = i + 1 == pieces.size();
    if (last && !folder ? !S_ISREG(entry.st_mode) : !S_ISDIR(entry.st_mode)) {
      return InTheWay{i, standingEntry(printable(path), entry, holder)};
    }
    if (last) break;
    level = posix::Descriptor(::openat(at, pieces[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!level) break;
  }
  return InTheWay{pieces.size(), std::string()};
}

std::string whyNotMade(int rootFd, const std::string& base, const std::vector<std::string>& pieces, int error,
                       bool folder) {
  InTheWay found = standingInTheWay(rootFd, base, pieces, folder);
  if (found.level < pieces.size()) return std::move(found.said);
  std::string whole = base;
  for (const std::string& piece : pieces) whole += "/" + piece;
  return posix::errorText(error) + " for filename " + printable(whole);
}

namespace {

// Whether the file system keeps the entry name in folder (status: as it was checked) from being
// replaced or removed whatever the rights: an append-only or immutable file, or a folder that
// gives up no name. The flags are read through the entry itself, opened again without following
// a link and taken only while it is the entry checked; where they cannot be read, the write
// finds it out.
bool keptBySystem(int folder, const char* name, const struct stat& status) {
  const int kind = S_ISDIR(status.st_mode) ? O_DIRECTORY : 0;
  const posix::Descriptor opened(
      ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | kind));
  struct stat same;
  if (!opened || ::fstat(opened.get(), &same) != 0 || same.st_dev != status.st_dev || same.st_ino != status.st_ino) {
    return false;
  }
  int flags = 0;
  return ::ioctl(opened.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

std::string containerNamed(const std::string& path, bool part) {
  return part ? "Part file \"" + printable(path) + "\" of the container" : "Container file \"" + printable(path) + "\"";
}

std::string folderRefusal(const std::string& path, bool part, int error) {
  return containerNamed(path, part) + " cannot be replaced: the folder holding it cannot be written: " +
         posix::errorText(error) + "; nothing was changed";
}

// keptRefusal for the regular file leaf (status) in the folder open at folder (folderEntry).
std::string keptAt(int folder, const struct stat& folderEntry, const std::string& leaf, const struct stat& status,
                   const std::string& path, bool part) {
  if (keptBySystem(folder, leaf.c_str(), status)) {
    return containerNamed(path, part) + " cannot be written: " + posix::errorText(EPERM) + "; nothing was changed";
  }
  if (keptBySystem(folder, ".", folderEntry)) return folderRefusal(path, part, EPERM);
  return {};
}

}  // namespace

bool keepsNames(int folder) {
  struct stat entry;
  return ::fstat(folder, &entry) == 0 && keptBySystem(folder, ".", entry);
}

std::string keptRefusal(const std::string& path, bool part) {
  const auto [directory, leaf] = folderAndName(path);
  const posix::Descriptor folder(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat folderEntry;
  struct stat status;
  if (!folder || ::fstat(folder.get(), &folderEntry) != 0) return {};
  if (::fstatat(folder.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // A new container is written under a temporary name and renamed: a folder that gives up no
    // name would keep the temporary, and the lock file, for good.
    if (errno != ENOENT || !keptBySystem(folder.get(), ".", folderEntry)) return {};
    return containerNamed(path, part) + " cannot be made: the folder holding it cannot be written: " +
           posix::errorText(EPERM) + "; nothing was changed";
  }
  // Whatever stands at the name (a link, a fifo), a pack takes the name over by a rename.
  if (!S_ISREG(status.st_mode)) {
    return keptBySystem(folder.get(), ".", folderEntry) ? folderRefusal(path, part, EPERM) : std::string();
  }
  return keptAt(folder.get(), folderEntry, leaf, status, path, part);
}

std::string rewriteRefusal(const std::string& path, bool part) {
  const auto [directory, leaf] = folderAndName(path);
  const std::string named = containerNamed(path, part);
  const auto refused = [&named](int error) {
    return named + " cannot be written: " + posix::errorText(error) + "; nothing was changed";
  };
  const posix::Descriptor folder(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat folderEntry;
  // No folder holds no file to keep; the run finds that out and says so itself.
  if (!folder || ::fstat(folder.get(), &folderEntry) != 0) return {};
  const posix::Descriptor entry(::openat(folder.get(), leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (!entry) return errno == ENOENT ? std::string() : refused(errno);
  if (::fstat(entry.get(), &status) != 0) return refused(errno);
  if (!S_ISREG(status.st_mode)) return {};
  if (!posix::mayWrite(entry.get())) return refused(errno);
  // The new file is written beside the old one and renamed over it: a folder the run may not
  // write would let it through every check above and fail it half way, with no reason to give.
  // A kernel that cannot ask it of a descriptor leaves it to the write.
  if (::faccessat(folder.get(), "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) != 0 && errno != EINVAL &&
      errno != ENOSYS) {
    return folderRefusal(path, part, errno);
  }
  // Neither asks the append-only attribute, which lets a file be written but not replaced.
  if (std::string kept = keptAt(folder.get(), folderEntry, leaf, status, path, part); !kept.empty()) return kept;
  // Said now, before the run writes a new file that could never take its place.
  const uid_t runner = ::geteuid();
  if ((folderEntry.st_mode & S_ISVTX) != 0 && runner != 0 && status.st_uid != runner &&
      folderEntry.st_uid != runner) {
    return named + " cannot be replaced: it is user " + printable(ownerName(status.st_uid)) +
           "'s, in a folder whose sticky bit lets only its owner replace it; nothing was changed";
  }
  // Whoever runs, root too: in a folder every user may write, a file neither the runner's nor the
  // folder owner's may have been put there by anyone, and the run's output never lands in it. A
  // group's folder is the group's to share: there the file's own rights decide, as above.
  if ((folderEntry.st_mode & S_IWOTH) != 0 && plantedEntry(status, folderEntry)) {
    return refusedEntry(printable(path), status) + ": it is not replaced, and nothing was changed";
  }
  // Another user's file stays theirs to use: where no access list can keep every user's rights to
  // the new file, which stays this run's, the run is refused before it writes it.
  if (std::string kept = handOverRefusal(entry.get(), status, folderEntry); !kept.empty()) {
    return named + " cannot be replaced: " + printable(kept) + "; nothing was changed";
  }
  return {};
}

std::string readRefusal(const std::string& path, bool part) {
  std::string refused;
  const posix::Descriptor entry = openEntry(path, refused);
  struct stat status;
  // What cannot be reached, or is no file, the run finds and says itself.
  if (!entry || ::fstat(entry.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  if (posix::mayRead(entry.get())) return {};
  return containerNamed(path, part) + " cannot be read: " + posix::errorText(errno) + "; nothing was changed";
}

std::string pathOf(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::string text(4096, '\0');
  const ssize_t got = ::readlink(self.c_str(), text.data(), text.size());
  if (got <= 0 || static_cast<size_t>(got) >= text.size() || text.front() != '/') return {};
  text.resize(static_cast<size_t>(got));
  // A folder removed while open is named with a suffix that is no path.
  if (text.size() > 10 && text.compare(text.size() - 10, 10, " (deleted)") == 0) return {};
  return text;
}

}  // namespace brivok::safe_path
