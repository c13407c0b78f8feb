// Creation of directory chains, directories with an owner, and links. A name about to be
// created is never resolved through a link already standing at it.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "runtime/fs.hpp"
#include "runtime/log.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The entry at path itself (its last component not followed) is a directory.
bool isOwnDirectory(const std::string& path) {
  struct stat own;
  return ::lstat(withoutTrailingSlashes(path).c_str(), &own) == 0 && S_ISDIR(own.st_mode);
}

}  // namespace

bool FS::makePath(const std::string& path) const {
  if (path.empty()) return false;
  try {
    // A path realpath(3) resolves exists already, so there is nothing to make. Otherwise the
    // text is used as given: never a dangling link's stored text, which would move the chain
    // to wherever that text points, relative to the working directory.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
      std::string chain = path;
      if (chain.size() > 1 && chain.back() == '/') chain.pop_back();
      // mkdir(2) never follows a link at the name it creates, so a link standing at any of
      // these names is left alone. Failures are the normal case for existing parents.
      for (size_t slash = chain.find('/', 1); slash != std::string::npos;
           slash = chain.find('/', slash + 1)) {
        const std::string prefix = chain.substr(0, slash);
        ::mkdir(prefix.c_str(), 0700);
      }
      ::mkdir(chain.c_str(), 0700);
    }
    return isOwnDirectory(path);
  } catch (const std::bad_alloc&) {
    log->print("%s", Log::flag_t::ERROR, "Memory allocation error");
    std::exit(1);
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return false;
  }
}

bool FS::makeDir(const std::string& path, const std::string& user,
                 const std::string& group) const {
  if (path.empty()) return false;
  // Anything at the name, a dangling link included, means there is nothing to make.
  struct stat own;
  if (::lstat(withoutTrailingSlashes(path).c_str(), &own) == 0 || errno != ENOENT) return false;
  if (!makePath(path)) return false;
  // lchown: should the new directory have been swapped for a link meanwhile, only the link
  // changes owner, never what it points to.
  setOwner(path, user, group, false);
  return true;
}

bool FS::symLink(const std::string& target, const std::string& link) const noexcept {
  if (target.empty() || link.empty()) return false;
  try {
    const std::string from = realPath(target, true);
    const std::string at = creationPath(link);
    if (from.empty() || at.empty()) return false;
    return ::symlink(from.c_str(), at.c_str()) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool FS::hardLink(const std::string& target, const std::string& link) const noexcept {
  if (target.empty() || link.empty()) return false;
  if (type(target, true) == type_t::NONE) return false;
  try {
    const std::string from = realPath(target, true);
    const std::string at = creationPath(link);
    if (from.empty() || at.empty()) return false;
    return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, at.c_str(), 0) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace brivok
