#include "app/staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "container/ovik_format.hpp"
#include "engine/vorlan.hpp"
#include "runtime/lock.hpp"
#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/staged_name.hpp"

namespace brivok {

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The files this process holds open, by the paths the kernel names them.
std::set<std::string> openFiles() {
  namespace fs = std::filesystem;
  std::set<std::string> paths;
  std::error_code error;
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    const fs::path target = fs::read_symlink(it->path(), ignored);
    if (!ignored) paths.insert(target.string());
  }
  return paths;
}

}  // namespace

void Staging::watch(const std::string& dir, const std::string& container) {
  const std::lock_guard<std::mutex> hold(guard);
  directory = dir;
  name = container;
}

void Staging::lock(const std::shared_ptr<FileLock>& held) {
  const std::lock_guard<std::mutex> hold(guard);
  containerLock = held;
}

bool Staging::staged(const std::string& leaf, const std::string& name) {
  // The lock file and the container's own files are no staged names: removing the lock file while
  // a run holds it would let a second run take a lock of its own.
  return vorlan_rules::stagedFile(leaf, name);
}

bool Staging::ours(const std::string& leaf, const std::string& name, const std::string& pid, bool open) {
  if (!staged(leaf, name)) return false;
  if (open) return true;
  // The temporary of a file under its own name has no mark: whose it is shows only in who holds
  // it open.
  std::string staged = leaf;
  std::string target;
  if (staged_name::temporaryOf(leaf, target)) staged = std::move(target);
  std::string mark;
  return staged_name::markedOf(staged, target, mark) && mark.size() > pid.size() && endsWith(mark, pid);
}

unsigned Staging::erase() const {
  namespace fs = std::filesystem;
  std::string dir;
  std::string container;
  std::shared_ptr<FileLock> lockHeld;
  {
    const std::lock_guard<std::mutex> hold(guard);
    dir = directory;
    container = name;
    lockHeld = containerLock.lock();
  }
  // Left last: until then no other run may take up the container.
  struct Leave {
    std::shared_ptr<FileLock> lock;
    ~Leave() {
      if (lock) lock->release();
    }
  } leave{lockHeld};
  if (dir.empty() || container.empty()) return 0;
  const std::string pid = std::to_string(::getpid());
  const std::set<std::string> held = openFiles();
  const std::string prefix = dir == "/" ? dir : dir + "/";
  const posix::Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return 0;
  std::vector<std::string> doomed;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string leaf = it->path().filename().string();
    if (ours(leaf, container, pid, held.count(prefix + leaf) != 0)) doomed.push_back(leaf);
  }
  unsigned removed = 0;
  for (const std::string& leaf : doomed) removed += removeWritten(folder.get(), leaf) ? 1 : 0;
  return removed;
}

bool Staging::removeWritten(int folder, const std::string& leaf) {
  const posix::Descriptor file(
      ::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat entry;
  // A run's files have one name: a second one is someone's, who keeps the file whole under both.
  if (!file || ::fstat(file.get(), &entry) != 0 || !S_ISREG(entry.st_mode) || entry.st_nlink != 1)
    return false;
  if (!staged_name::beginsAsWritten(file.get(), ovik_format::magic)) return false;
  safe_path::removeSame(folder, leaf, entry.st_dev, entry.st_ino);
  struct stat after;
  return ::fstatat(folder, leaf.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0;
}

bool Staging::onlyChunks(int folder) {
  // A duplicate, so that the walk leaves the descriptor of the held directory as it was.
  DIR* listing = ::fdopendir(::dup(folder));
  if (listing == nullptr) return false;
  bool only = true;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string leaf = entry->d_name;
    if (leaf == "." || leaf == "..") continue;
    struct stat status;
    if (!staged_name::isChunkFile(leaf) ||
        ::fstatat(folder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      only = false;
      break;
    }
  }
  ::closedir(listing);
  return only;
}

unsigned Staging::sweep(const std::string& dir, const std::string& container) {
  namespace fs = std::filesystem;
  if (dir.empty() || container.empty()) return 0;
  const posix::Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return 0;
  const std::string prefix = dir == "/" ? dir : dir + "/";
  std::vector<std::string> files;
  std::vector<std::string> directories;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string leaf = it->path().filename().string();
    std::error_code ignored;
    const fs::file_status status = it->symlink_status(ignored);
    if (ignored) continue;
    if (fs::is_regular_file(status) && staged(leaf, container)) files.push_back(leaf);
    if (fs::is_directory(status) && staged_name::isChunkDirectory(leaf))
      directories.push_back(leaf);
  }
  unsigned removed = 0;
  for (const std::string& leaf : files) removed += removeWritten(folder.get(), leaf) ? 1 : 0;
  for (const std::string& leaf : directories) {
    // Held while it goes, so that no run takes it up meanwhile; one that holds anything but
    // chunks is someone's folder that only looks like one of ours.
    const posix::Descriptor held = holdDirectory(prefix + leaf);
    if (!held || !onlyChunks(held.get())) continue;
    std::error_code failed;
    if (fs::remove_all(prefix + leaf, failed) > 0 && !failed) ++removed;
  }
  return removed;
}

}  // namespace brivok
