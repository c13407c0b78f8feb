#pragma once
// A directory tree as the extraction tests compare it: every entry below a root, links never
// followed, with its kind, permission bits, a digest of a file's bytes and a link's text. A link
// text that lands inside the root (written relative to its directory, or absolute) is kept as
// "@/" and its path below the root, so a tree and its copy elsewhere compare equal.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "lib/cityhash.hpp"
#include "support/all.hpp"

namespace brivok::testing {

struct TreeEntry {
  char kind = '?';   // 'd' directory, 'f' regular file, 'l' link, 'o' anything else
  unsigned mode = 0;  // st_mode & 07777 of the entry itself; 0 for links
  uint64_t size = 0;
  uint64_t digest = 0;  // CityHash64 of a file's bytes
  std::string link;
  bool operator==(const TreeEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TreeEntry& entry) {
  return out << entry.kind << " " << std::oct << entry.mode << std::dec << " " << entry.size << " " << entry.digest
             << (entry.link.empty() ? "" : " -> " + entry.link);
}

// Log messages read in the failures of the engine's tests.
inline void PrintTo(const Report& report, std::ostream* out) {
  *out << static_cast<int>(report.flag) << " \"" << report.text << "\"";
}

// The text of a link as the snapshot keeps it.
inline std::string linkBelow(const std::string& root, const std::string& directory, const std::string& text) {
  const std::filesystem::path place = text.empty() || text.front() == '/'
                                          ? std::filesystem::path(text).lexically_normal()
                                          : (std::filesystem::path(directory) / text).lexically_normal();
  std::string full = place.string();
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  if (full == root) return "@/";
  if (full.compare(0, root.size() + 1, root + "/") == 0) return "@/" + full.substr(root.size() + 1);
  return text;
}

// Path below root -> entry; modes left out (0) with withModes false.
inline std::map<std::string, TreeEntry> snapshot(const std::string& root, bool withModes = true) {
  std::map<std::string, TreeEntry> entries;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const std::string path = it->path().string();
    struct stat own;
    if (::lstat(path.c_str(), &own) != 0) continue;
    TreeEntry entry;
    if (S_ISDIR(own.st_mode)) {
      entry.kind = 'd';
    } else if (S_ISREG(own.st_mode)) {
      entry.kind = 'f';
      const std::string bytes = contentOf(path);
      entry.size = bytes.size();
      entry.digest = lib::CityHash64(bytes);
    } else if (S_ISLNK(own.st_mode)) {
      entry.kind = 'l';
      entry.link = linkBelow(root, it->path().parent_path().string(), linkText(path));
    } else {
      entry.kind = 'o';
    }
    if (withModes && !S_ISLNK(own.st_mode)) entry.mode = own.st_mode & 07777;
    entries[path.substr(root.size() + 1)] = entry;
  }
  return entries;
}

}  // namespace brivok::testing
