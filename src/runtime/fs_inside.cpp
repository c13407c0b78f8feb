// Whether a path stays inside a root directory when its pieces are taken one by one without
// following links: the check extraction makes before it creates anything a container names.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include "runtime/fs.hpp"
#include "runtime/posix.hpp"

namespace brivok {

namespace {

// The pieces between "/", without empty and "." pieces; ".." is kept.
std::vector<std::string> piecesOf(const std::string& path) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && !(end - start == 1 && path[start] == '.')) {
      pieces.emplace_back(path, start, end - start);
    }
    start = end + 1;
  }
  return pieces;
}

// Puts the working directory in front of the pieces of a relative text. getcwd gives the
// directory's physical form, whose pieces are all real directories, so the ".." pieces that
// open the text step back exactly one of them each (and stay at "/").
bool fromWorkingDirectory(std::vector<std::string>& pieces) {
  char directory[PATH_MAX];
  if (::getcwd(directory, sizeof directory) == nullptr) return false;
  std::vector<std::string> absolute = piecesOf(directory);
  size_t first = 0;
  for (; first < pieces.size() && pieces[first] == ".."; ++first) {
    if (!absolute.empty()) absolute.pop_back();
  }
  absolute.insert(absolute.end(), pieces.begin() + static_cast<std::ptrdiff_t>(first),
                  pieces.end());
  pieces = std::move(absolute);
  return true;
}

// The pieces of path after prefix, or false when path does not begin with it.
bool after(const std::vector<std::string>& path, const std::vector<std::string>& prefix,
           size_t& rest) {
  if (prefix.size() > path.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (path[i] != prefix[i]) return false;
  }
  rest = prefix.size();
  return true;
}

}  // namespace

bool FS::isInside(const std::string& path, const std::string& root) const noexcept {
  if (path.empty() || root.empty()) return false;
  try {
    char resolved[PATH_MAX];
    if (::realpath(root.c_str(), resolved) == nullptr) return false;
    posix::Descriptor rootFd(::open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.valid()) return false;

    std::vector<std::string> pathPieces = piecesOf(path);
    std::vector<std::string> rootPieces = piecesOf(root);
    const bool pathAbsolute = path.front() == '/';
    const bool rootAbsolute = root.front() == '/';
    if (pathAbsolute != rootAbsolute) {
      if (!fromWorkingDirectory(pathAbsolute ? rootPieces : pathPieces)) return false;
    }
    // The root's own text is trusted, links and all; failing that, its physical form.
    size_t next = 0;
    if (!after(pathPieces, rootPieces, next)) {
      if (!pathAbsolute && !rootAbsolute && !fromWorkingDirectory(pathPieces)) return false;
      if (!after(pathPieces, piecesOf(resolved), next)) return false;
    }

    // Directories entered so far, root first; ".." steps back along this chain, which equals
    // the file system's ".." because no piece on it is a link.
    std::vector<posix::Descriptor> chain;
    chain.push_back(std::move(rootFd));
    size_t missingDepth = 0;  // pieces walked below the deepest existing directory
    for (size_t i = next; i < pathPieces.size(); ++i) {
      const std::string& piece = pathPieces[i];
      if (piece == "..") {
        if (missingDepth > 0) {
          --missingDepth;
        } else if (chain.size() == 1) {
          return false;  // above root
        } else {
          chain.pop_back();
        }
        continue;
      }
      if (missingDepth > 0) {
        ++missingDepth;
        continue;
      }
      struct stat entry;
      if (::fstatat(chain.back().get(), piece.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return false;
        missingDepth = 1;
        continue;
      }
      if (S_ISLNK(entry.st_mode)) return false;
      if (!S_ISDIR(entry.st_mode)) {
        // Only the last piece may be something other than a directory.
        return i + 1 == pathPieces.size();
      }
      posix::Descriptor child(::openat(chain.back().get(), piece.c_str(),
                                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) return false;
      chain.push_back(std::move(child));
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace brivok
