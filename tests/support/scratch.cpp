/*
 * Creates a unique directory under the system temporary directory with mkdtemp and keeps its
 * resolved physical path. On destruction it first gives the owner full rights on every directory
 * in the tree, so remove_all can enter directories a test locked. WorkingDirectory saves the
 * current directory with getcwd, switches, and switches back in its destructor. In ScratchCwd the
 * member is built after the ScratchDir base, so it enters the fresh root and leaves it before the
 * root is removed.
 */
#include "support/scratch.hpp"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace brivok::testing {

namespace {

// Gives the owner every right on each directory of the tree, links left alone.
void openUp(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
  // Errors go into the ignored code: a directory that cannot be listed just ends its own loop.
  for (fs::directory_iterator it(dir, ignored), end; !ignored && it != end; it.increment(ignored)) {
    // symlink_status is used, not status, so a link to a directory is never followed or changed.
    if (it->symlink_status(ignored).type() == fs::file_type::directory) openUp(it->path());
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlan-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in the string's own buffer, so pattern then holds the created
  // path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  char resolved[PATH_MAX];
  if (::realpath(pattern.c_str(), resolved) == nullptr) throw std::runtime_error("realpath");
  root = resolved;
}

ScratchDir::~ScratchDir() {
  openUp(root);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

std::vector<std::string> ScratchDir::entries(const std::string& sub) const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path(sub))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

WorkingDirectory::WorkingDirectory(const std::string& dir) {
  char previous[PATH_MAX];
  if (::getcwd(previous, sizeof previous) == nullptr) throw std::runtime_error("getcwd");
  saved = previous;
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir);
}

WorkingDirectory::~WorkingDirectory() {
  if (::chdir(saved.c_str()) != 0) std::perror("chdir");
}

}  // namespace brivok::testing
