// The FS object, the kind of a path, the physical and logical forms of a path and its split
// into name and extension.

#include "runtime/fs.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <utility>

#include "runtime/log.hpp"
#include "text/fmk.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

// The sizes the system has always used for the working directory and for link texts.
constexpr size_t workingDirectoryLimit = 4096;
// The buffer for a link's text is one byte longer than the length readlink is given.
constexpr size_t linkTextLimit = 4095;

// Only kinds reported by stat arrive here, so a symbolic link is never met and any unlisted kind
// gives NONE.
FS::type_t kindOf(mode_t mode) noexcept {
  if (S_ISDIR(mode)) return FS::type_t::DIR;
  if (S_ISCHR(mode)) return FS::type_t::CHR;
  if (S_ISBLK(mode)) return FS::type_t::BLK;
  if (S_ISREG(mode)) return FS::type_t::FILE;
  if (S_ISFIFO(mode)) return FS::type_t::FIFO;
  if (S_ISSOCK(mode)) return FS::type_t::SOCK;
  return FS::type_t::NONE;
}

}  // namespace

FS::FS(const Framework* fmk, const Log* log) : fmk(fmk), log(log), pid(::getpid()) {}

// lstat sees the link itself and runs only when links are not followed; stat then follows links,
// so a dangling link with actual true gives NONE.
FS::type_t FS::type(const std::string& path, bool actual) const noexcept {
  if (path.empty()) return type_t::NONE;
  if (!actual) {
    struct stat own;
    if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) return type_t::LINK;
  }
  struct stat found;
  if (::stat(path.c_str(), &found) != 0) return type_t::NONE;
  return kindOf(found.st_mode);
}

bool FS::isDir(const std::string& path) const noexcept { return type(path, true) == type_t::DIR; }
bool FS::isFile(const std::string& path) const noexcept {
  return type(path, true) == type_t::FILE;
}
bool FS::isSock(const std::string& path) const noexcept {
  return type(path, true) == type_t::SOCK;
}
bool FS::isLink(const std::string& path) const noexcept {
  return type(path, false) == type_t::LINK;
}

std::string FS::realPath(const std::string& path, bool actual) const noexcept {
  std::string result;
  try {
    if (actual) {
      if (path.empty()) return result;
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) != nullptr) return result.assign(resolved);
      struct stat own;
      // When realpath fails, only a path that is itself a link returns its stored text, which may
      // be relative to the link's directory.
      if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
        char text[linkTextLimit + 1];
        const ssize_t length = ::readlink(path.c_str(), text, linkTextLimit);
        if (length >= 0) return result.assign(text, static_cast<size_t>(length));
      }
      return result.assign(path);
    }

    // A relative path gets the working directory in front; if getcwd fails, the path comes back
    // unchanged.
    if (path.empty() || path.front() != '/') {
      char directory[workingDirectoryLimit];
      if (::getcwd(directory, sizeof directory) == nullptr) return result.assign(path);
      // "/" as the working directory starts like an absolute path, so no "//" appears.
      if (directory[0] != '/' || directory[1] != '\0') result.assign(directory);
    }
    size_t start = 0;
    // The <= lets the piece after the last "/" be handled. With working directory "/home",
    // "a/b/../c" grows to "/home/a/b", ".." cuts it to "/home/a", then "/home/a/c".
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const size_t length = end - start;
      if (length == 0 || (length == 1 && path[start] == '.')) {
        // adds nothing
      } else if (length == 2 && path[start] == '.' && path[start + 1] == '.') {
        const size_t slash = result.rfind('/');
        if (slash != std::string::npos) result.resize(slash);
      } else {
        result += '/';
        result.append(path, start, length);
      }
      start = end + 1;
    }
    // ".." cutting back past the root leaves nothing, which is returned as "/".
    if (result.empty()) result = "/";
    return result;
  } catch (const std::exception& error) {
    // A failure such as running out of memory while building strings is logged, and the result
    // built so far is returned.
    log->print("%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return result;
  }
}

std::pair<std::string, std::string> FS::components(const std::string& path, bool actual,
                                                   bool before) const noexcept {
  std::pair<std::string, std::string> result;
  try {
    const std::string resolved = realPath(path, actual);
    if (resolved.empty()) return result;
    // A "/" at the very end does not count as the separator of the last component.
    size_t searchFrom = resolved.size() - 1;
    if (resolved.back() == '/') {
      if (resolved.size() < 2) return result;
      searchFrom = resolved.size() - 2;
    }
    const size_t slash = resolved.rfind('/', searchFrom);
    if (slash == std::string::npos) return result;

    // The kind is taken with links followed, so a link to a directory also gives {its name, ""}.
    if (type(resolved, true) == type_t::DIR) {
      result.first = resolved.substr(slash + 1);
      if (!result.first.empty() && result.first.back() == '/') result.first.pop_back();
      return result;
    }
    const std::string fileName = resolved.substr(slash + 1);
    // For "x.tar.gz" before gives {"x", "tar.gz"} and otherwise {"x.tar", "gz"}; ".bashrc" gives
    // {"", "bashrc"} either way.
    const size_t dot = before ? fileName.find('.') : fileName.rfind('.');
    if (dot == std::string::npos) {
      result.first = fileName;
    } else {
      result.first = fileName.substr(0, dot);
      result.second = fileName.substr(dot + 1);
    }
    return result;
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return result;
  }
}

std::string FS::creationPath(const std::string& path) const {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos || trimmed == "/") return trimmed;
  // A slash at position 0 means the parent is the root: "/tmp" gives parent "/" and result "/tmp".
  const std::string parent = slash == 0 ? std::string("/") : trimmed.substr(0, slash);
  // Only realpath(3) here: a dangling link's text would be resolved against the working
  // directory instead of the link's own directory, so an unresolvable parent keeps its text.
  std::string result;
  char resolved[PATH_MAX];
  if (::realpath(parent.c_str(), resolved) != nullptr) {
    result.assign(resolved);
  } else {
    result = parent;
  }
  // The root already ends in "/", so no "//" is formed.
  if (result != "/") result += '/';
  // The last component is appended exactly as given: for "/var/lnk/new" only "/var/lnk" is
  // resolved, and "new" stays unresolved even if a link stands there.
  result.append(trimmed, slash + 1, std::string::npos);
  return result;
}

}  // namespace brivok
