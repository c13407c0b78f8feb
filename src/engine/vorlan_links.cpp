// Links on disk as the container keeps them: the place a link names, one step, and the node of
// the tree that place is, if any.

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/symlink.hpp"
#include "engine/vorlan.hpp"

namespace brivok {

namespace {

std::vector<std::string> piecesOf(const std::string& path) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) pieces.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string path;
  for (const std::string& piece : pieces) path += "/" + piece;
  return path.empty() ? "/" : path;
}

}  // namespace

std::string Vorlan::linkPlace(const std::string& link) const {
  char buffer[PATH_MAX];
  const ssize_t length = link.empty() ? -1 : ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  const std::string text(buffer, static_cast<size_t>(length));
  std::vector<std::string> place;
  if (text.front() != '/') {
    const size_t slash = link.rfind('/');
    place = piecesOf(slash == std::string::npos ? fs.realPath(".", true) : link.substr(0, slash));
  }
  for (std::string& piece : piecesOf(text)) {
    if (piece == ".") continue;
    if (piece != "..") {
      place.push_back(std::move(piece));
      continue;
    }
    // ".." of a link leads to the parent of where the link goes, not back along the text: only
    // then is the place the one the system would reach.
    const std::string here = joined(place);
    struct stat entry;
    if (::lstat(here.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
      const std::string real = fs.realPath(here, true);
      if (!real.empty() && real.front() == '/') place = piecesOf(real);
    }
    if (!place.empty()) place.pop_back();
  }
  return joined(place);
}

std::optional<uint64_t> Vorlan::nodeAt(const std::string& place, const std::string& root,
                                       std::string& physical) const {
  physical = place;
  const size_t slash = place.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash + 1 < place.size()) {
    // The folders as they are on disk, the last component itself not followed: a link to a link
    // names that link.
    const std::string folder =
        fs.realPath(slash == 0 ? std::string("/") : place.substr(0, slash), true);
    if (!folder.empty() && folder.front() == '/') {
      physical = (folder == "/" ? std::string() : folder) + place.substr(slash);
    }
  }
  if (physical == root) {
    if (root == sourceRoot) return sourceFolder;
    return std::nullopt;
  }
  if (!vorlan_rules::inside(physical, root)) return std::nullopt;
  const uint64_t nid = firstPiece(addr.nid(physical));
  if (nid == 0 || tree.find(nid) == nullptr) return std::nullopt;
  return nid;
}

std::vector<char> Vorlan::innerRecord(uint64_t nid) const {
  Symlink record(framework);
  if (nid == 0) {
    // The root: "." from the top of the tree, so that extraction, reading it as a path below the
    // destination, makes the link to the destination itself.
    record.inside(".", 0);
    return static_cast<std::vector<char>>(record);
  }
  const std::string inner = path(nid, true);
  if (inner.size() < 2) return {};
  record.inside(inner.substr(1), nid);
  return static_cast<std::vector<char>>(record);
}

}  // namespace brivok
