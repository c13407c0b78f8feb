#include "app/staging.hpp"

#include <unistd.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "engine/vorlan.hpp"

namespace brivok {

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool digits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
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

bool Staging::ours(const std::string& leaf, const std::string& name, const std::string& pid, bool open) {
  if (leaf.empty() || leaf.front() != '.' || leaf.rfind("._avn_", 0) == 0) return false;
  if (!vorlan_rules::containerFile(leaf, name)) return false;
  if (open) return true;
  std::string inner = leaf.substr(1);
  if (endsWith(inner, ".tmp")) {
    inner.resize(inner.size() - 4);
    inner.resize(inner.rfind('.'));
    // The temporary of a file under its own name: whose it is shows only in who holds it open.
    if (inner.empty() || inner.front() != '.') return false;
    inner.erase(0, 1);
  }
  inner.resize(inner.size() - 4);  // ".avn" or ".pvn"
  const size_t dot = inner.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string mark = inner.substr(dot + 1);
  return digits(mark) && mark.size() > pid.size() && endsWith(mark, pid);
}

unsigned Staging::erase() const {
  namespace fs = std::filesystem;
  std::string dir;
  std::string container;
  {
    const std::lock_guard<std::mutex> hold(guard);
    dir = directory;
    container = name;
  }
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

}  // namespace brivok
