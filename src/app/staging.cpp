#include "app/staging.hpp"

#include <unistd.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "engine/vorlan.hpp"
#include "runtime/lock.hpp"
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
  // The directories a part file's chunks are written into are no files to remove.
  if (leaf.empty() || leaf.front() != '.' || leaf.rfind(staged_name::chunkPrefix, 0) == 0) return false;
  // Removing the lock file while a run holds it would let a second run take a lock of its own.
  return leaf != vorlan_rules::lockFile(name + ".avn") && vorlan_rules::containerFile(leaf, name);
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
  std::vector<std::string> doomed;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
    const std::string leaf = it->path().filename().string();
    if (ours(leaf, container, pid, held.count(prefix + leaf) != 0)) doomed.push_back(prefix + leaf);
  }
  unsigned removed = 0;
  for (const std::string& path : doomed) {
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

unsigned Staging::sweep(const std::string& dir, const std::string& container) {
  namespace fs = std::filesystem;
  if (dir.empty() || container.empty()) return 0;
  const std::string prefix = dir == "/" ? dir : dir + "/";
  std::vector<std::string> files;
  std::vector<std::string> directories;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string leaf = it->path().filename().string();
    std::error_code ignored;
    const fs::file_status status = it->symlink_status(ignored);
    if (ignored) continue;
    if (fs::is_regular_file(status) && staged(leaf, container)) files.push_back(prefix + leaf);
    if (fs::is_directory(status) && leaf.rfind(staged_name::chunkPrefix, 0) == 0 &&
        vorlan_rules::containerFile(leaf, container)) {
      directories.push_back(prefix + leaf);
    }
  }
  unsigned removed = 0;
  for (const std::string& path : files) {
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  for (const std::string& path : directories) {
    // Held while it goes, so that no run takes it up meanwhile; remove_all never follows a link.
    const posix::Descriptor held = holdDirectory(path);
    if (!held) continue;
    std::error_code failed;
    if (fs::remove_all(path, failed) > 0 && !failed) ++removed;
  }
  return removed;
}

}  // namespace brivok
