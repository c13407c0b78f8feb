// The source walk: a file, a link or a directory on disk becomes nodes of the tree, files larger
// than half a frame cut into pieces; and the reader of a node's bytes while they are still on disk.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include "engine/callbacks.hpp"
#include "engine/placing_journal.hpp"
#include "engine/vorlan.hpp"
#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/staged_name.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

// The last component of a path, a trailing '/' not counted.
std::string lastComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

// The directory part of a path: up to its last '/' ("/" for an entry of the root). A view of
// path: the walk asks it of every entry.
std::string_view directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
}

bool digitsOnly(const std::string& text, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether a black or white set names a file: by its whole name, or by its extension, bare or
// written "*.<extension>".
bool named(const std::unordered_set<std::string>& set, const std::string& leaf, const std::string& ext) {
  if (set.count(leaf) != 0) return true;
  return !ext.empty() && (set.count(ext) != 0 || set.count("*." + ext) != 0);
}

}  // namespace

// ---- rules without engine state ----

namespace vorlan_rules {

std::pair<std::string, std::string> splitName(const std::string& leaf) {
  const size_t dot = leaf.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == leaf.size()) return {leaf, {}};
  return {leaf.substr(0, dot), leaf.substr(dot + 1)};
}

uint64_t pieceSize(uint64_t frameSize) noexcept { return frameSize / 2 + frameSize % 2; }

bool passes(const std::unordered_set<std::string>& black, const std::unordered_set<std::string>& white,
            const std::string& leaf, const std::string& ext) {
  if (black.empty() && white.empty()) return true;
  if (!black.empty() && named(black, leaf, ext)) return false;
  if (!white.empty() && !named(white, leaf, ext)) return false;
  return true;
}

std::optional<std::vector<std::string>> listEntry(const std::string& entry) {
  if (entry.empty()) return std::vector<std::string>{};
  if (entry.find('/') != std::string::npos || entry == "." || entry == "..") return std::nullopt;
  if (startsWith(entry, "*.")) {
    const std::string ext = entry.substr(2);
    // A name's extension is cut at its last dot: "tar.gz" is never one.
    if (ext.empty() || ext.find_first_of("*.") != std::string::npos) return std::nullopt;
    // Kept as written: the user named an extension, and a file named "pem" has none.
    return std::vector<std::string>{entry};
  }
  if (entry.find('*') != std::string::npos) return std::nullopt;
  if (entry.front() == '.') return std::vector<std::string>{entry, entry.substr(1)};
  return std::vector<std::string>{entry};
}

uint32_t partNumber(const std::string& leaf, const std::string& name) {
  const std::string head = name + "_";
  static const std::string tail = ".pvn";
  if (name.empty() || leaf.size() <= head.size() + tail.size() || !startsWith(leaf, head) || !endsWith(leaf, tail)) {
    return 0;
  }
  const size_t from = head.size();
  const size_t to = leaf.size() - tail.size();
  // The format prints the number with "%u": any other spelling of it is not one of our files.
  if (!digitsOnly(leaf, from, to) || leaf[from] == '0' || to - from > 10) return 0;
  const uint64_t n = std::stoull(leaf.substr(from, to - from));
  return n > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(n);
}

std::string lockFile(const std::string& leaf) { return "." + leaf + ".lock"; }

bool ownsPartNames(std::string_view extension) noexcept { return extension == mainExtension; }

bool stagedFile(const std::string& leaf, const std::string& name, std::string_view extension) {
  if (name.empty() || leaf.empty() || extension.empty()) return false;
  // Compared as written: a name that differs in the letters of its extension is another file.
  const std::string main = name + "." + std::string(extension);
  const bool parts = ownsPartNames(extension);
  const auto own = [&](const std::string& file) { return file == main || (parts && partNumber(file, name) != 0); };
  // The container's own files are never staged ones, also when its name makes them look so.
  if (own(leaf)) return false;
  if (parts && placing_journal::isJournal(leaf, name)) return true;
  // A part file is written through a temporary beside it, under its own name or a staged one.
  std::string staged = leaf;
  std::string target;
  if (staged_name::temporaryOf(leaf, target)) {
    // A note is written under a temporary name where the file system keeps no unnamed file.
    if (own(target) || (parts && placing_journal::isJournal(target, name))) return true;
    staged = std::move(target);
  }
  std::string mark;
  return staged_name::markedOf(staged, target, mark) && own(target);
}

bool containerFile(const std::string& leaf, const std::string& name, std::string_view extension) {
  if (name.empty() || leaf.empty() || extension.empty()) return false;
  // Its part files are read under these names whatever the main file's letters.
  const std::string main = name + "." + std::string(extension);
  return staged_name::isChunkDirectory(leaf) || leaf == main || partNumber(leaf, name) != 0 ||
         leaf == lockFile(main) || stagedFile(leaf, name, extension);
}

}  // namespace vorlan_rules

// ---- settings of the walk ----

namespace {

void fill(std::unordered_set<std::string>& set, const std::vector<std::string>& items) {
  set.clear();
  for (const std::string& item : items) {
    // An entry that names nothing stays as written: dropped, it could leave a white list empty,
    // which lets every file through.
    if (const auto names = vorlan_rules::listEntry(item)) {
      set.insert(names->begin(), names->end());
    } else {
      set.insert(item);
    }
  }
}

}  // namespace

void Vorlan::blacklist(const std::vector<std::string>& items) { fill(blackSet, items); }

void Vorlan::whitelist(const std::vector<std::string>& items) { fill(whiteSet, items); }

bool Vorlan::passes(const std::string& path, bool toDir) const {
  if (blackSet.empty() && whiteSet.empty()) return true;
  const std::string leaf = lastComponent(path);
  // A link to a directory is named whole, as a folder is.
  std::string ext;
  if (!toDir) {
    const size_t dot = leaf.rfind('.');
    if (dot != std::string::npos) ext = leaf.substr(dot + 1);
  }
  return vorlan_rules::passes(blackSet, whiteSet, leaf, ext);
}

bool Vorlan::ownContainerFile(const std::string& path) const {
  if (destinationDir.empty() || containerName.empty()) return false;
  return directoryOf(path) == destinationDir &&
         vorlan_rules::containerFile(lastComponent(path), containerName, containerExtension);
}

// ---- the walk ----

Vorlan::Found Vorlan::look(const std::string& path) const {
  if (path.empty()) return {};
  return look(AT_FDCWD, path.c_str());
}

Vorlan::Found Vorlan::look(int directory, const char* leaf) const {
  Found found;
  struct stat entry;
  if (::fstatat(directory, leaf, &entry, AT_SYMLINK_NOFOLLOW) != 0) return found;
  found.device = static_cast<uint64_t>(entry.st_dev);
  found.inode = static_cast<uint64_t>(entry.st_ino);
  if (S_ISREG(entry.st_mode)) {
    found.type = FS::type_t::FILE;
  } else if (S_ISDIR(entry.st_mode)) {
    found.type = FS::type_t::DIR;
  } else if (S_ISLNK(entry.st_mode)) {
    found.type = FS::type_t::LINK;
    struct stat target;
    if (::fstatat(directory, leaf, &target, 0) == 0) {
      found.toDir = S_ISDIR(target.st_mode);
      entry = target;
    } else {
      // Dangling: its own bits are no permission of anything.
      found.dangling = true;
      entry.st_mode = 0;
    }
  } else {
    return found;  // devices, fifos and sockets are not packed
  }
  found.mode = static_cast<uint32_t>(entry.st_mode & FS::storedBits);
  found.size = S_ISREG(entry.st_mode) ? static_cast<uint64_t>(entry.st_size) : 0;
  return found;
}

void Vorlan::announce(const std::string& text) {
  if (!events.is(handler::nodes)) return;
  const std::lock_guard<std::mutex> hold(nodesMutex);
  events.call<handler::nodes_t>(handler::nodes, text);
}

void Vorlan::leftOut(int directory, const char* leaf, const std::string& path) {
  // A link the filters drop is not missed.
  if (stop.load() || ownContainerFile(path) || !passes(path, false)) return;
  std::string text(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(directory, leaf, text.data(), text.size());
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  // The container cannot hold such a link faithfully: a relative record names a place under the
  // destination, an absolute one is skipped where it does not exist.
  struct stat target;
  if (::fstatat(directory, leaf, &target, 0) != 0 && errno == ELOOP) {
    log->print("Link \"%s\" is left out: its target \"%s\" leads into a loop of links",
               Log::flag_t::WARNING, printable(path).c_str(), printable(text).c_str());
  } else {
    log->print("Link \"%s\" is left out: its target \"%s\" does not exist", Log::flag_t::WARNING,
               printable(path).c_str(), printable(text).c_str());
  }
  ++danglingLinks;
}

void Vorlan::special(int directory, const char* leaf, const std::string& path) {
  struct stat entry;
  if (::fstatat(directory, leaf, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone since it was listed: there is nothing to pack.
    if (errno != ENOENT) unreadable(path, errno);
    return;
  }
  const char* kind = S_ISFIFO(entry.st_mode)   ? "a FIFO"
                     : S_ISSOCK(entry.st_mode) ? "a socket"
                     : S_ISCHR(entry.st_mode)  ? "a character device"
                     : S_ISBLK(entry.st_mode)  ? "a block device"
                                               : nullptr;
  // What the filters drop is not missed.
  if (kind == nullptr || stop.load() || ownContainerFile(path) || !passes(path, false)) return;
  log->print("\"%s\" is %s and is left out", Log::flag_t::WARNING, printable(path).c_str(),
             kind);
  ++specialFiles;
}

void Vorlan::listedFolder(const char* leaf, const std::string& path) const {
  if (blackSet.empty() && whiteSet.empty()) return;
  // A whole name only: a folder has no extension to be named by.
  const std::string name(leaf);
  if (blackSet.count(name) == 0 && whiteSet.count(name) == 0) return;
  log->print("\"%s\" is a folder and is packed: blacklist and whitelist name files, not folders",
             Log::flag_t::WARNING, printable(path).c_str());
}

void Vorlan::unreadable(const std::string& path, int error) {
  log->print("%s for filename %s", Log::flag_t::ERROR, posix::errorText(error).c_str(),
             printable(path).c_str());
  unread = true;
}

bool Vorlan::src(const std::string& path, uint64_t parent) {
  // Nodes walked into a file or a link would hang below it, where no listing, commit or
  // extraction looks.
  if (path.empty() || !folderAllowed(parent)) return false;
  restartCount();
  danglingLinks = 0;
  specialFiles = 0;
  unread = false;
  {
    const std::lock_guard<std::mutex> hold(unreadMutex);
    unreadFiles.clear();
  }
  stop.store(false);
  // A path that does not resolve (a dangling link included) comes back from realPath as a text:
  // only something that is there is walked.
  if (fs.type(path, true) == FS::type_t::NONE) return false;
  const std::string root = fs.realPath(path, true);
  if (root.empty() || root.front() != '/') return false;
  sourceRoot = root;
  sourceFolder = parent;
  // The total only drives the progress, and measuring it is a second walk.
  const uint64_t total = events.is(handler::progress) ? fs.size(root, "", true) : 0;
  switch (fs.type(root, false)) {
    case FS::type_t::DIR:
      sourceBase = root;
      break;
    case FS::type_t::FILE:
    case FS::type_t::LINK: {
      const size_t slash = root.rfind('/');
      if (slash == std::string::npos) {
        log->print("%s", Log::flag_t::ERROR, "Some strange file address was passed");
        return false;
      }
      sourceBase = root.substr(0, slash);
      break;
    }
    default:
      break;
  }
  walk(root, parent, total);
  if (stopProcess() || unread) return false;
  blackSet.clear();
  whiteSet.clear();
  train();
  return true;
}

void Vorlan::walk(const std::string& root, uint64_t parent, uint64_t total) {
  // A regular file: filtered, made, then counted whether or not it was kept, so that the
  // progress reaches its end.
  const auto file = [this, total](const std::string& path, uint64_t folder, const Found& found) {
    if (!stop.load() && !ownContainerFile(path) && passes(path, false)) createNode(path, folder, found);
    announce(path);
    percent(found.size, total);
  };

  // Directories still to list, deepest last: an explicit stack, so that no depth of the source
  // tree can exhaust the thread's stack.
  std::vector<std::pair<std::string, uint64_t>> pending;
  const Found top = look(root);
  if (top.type == FS::type_t::FILE) {
    if (!stop.load()) file(root, parent, top);
    return;
  }
  if (top.type == FS::type_t::NONE) {
    special(AT_FDCWD, root.c_str(), root);
    return;
  }
  if (fs.type(root, true) != FS::type_t::DIR) return;
  pending.emplace_back(root, parent);
  std::vector<std::pair<std::string, uint64_t>> below;
  // A stop request ends the walk here; src reports it once.
  while (!pending.empty()) {
    if (stop.load()) return;
    // Named copies, not a structured binding: clang 14, the fuzz build's compiler, cannot
    // capture bindings in the lambda below.
    const std::string directory = std::move(pending.back().first);
    const uint64_t folder = pending.back().second;
    pending.pop_back();
    below.clear();
    // Listed here rather than through FS::readDir, and every entry looked at relative to the open
    // directory: no path is resolved or looked up again per entry, which made the walk several
    // times slower than find. What is listed is the same: "." and ".." and links whose target is
    // missing are left out, the order is the listing's.
    posix::Descriptor opened(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int error = errno;
    DIR* listing = nullptr;
    if (opened.valid()) {
      listing = ::fdopendir(opened.get());
      error = errno;
    }
    if (listing == nullptr) {
      unreadable(directory, error);
      continue;
    }
    opened.release();
    const posix::DirectoryStream stream(listing);
    const int fd = ::dirfd(listing);
    std::string entry = directory == "/" ? std::string() : directory;
    const size_t base = entry.size();
    try {
      for (;;) {
        errno = 0;
        const dirent* listed = ::readdir(listing);
        if (listed == nullptr) {
          if (errno != 0) unreadable(directory, errno);
          break;
        }
        const char* leaf = listed->d_name;
        if (leaf[0] == '.' && (leaf[1] == '\0' || (leaf[1] == '.' && leaf[2] == '\0'))) continue;
        const Found found = look(fd, leaf);
        entry.resize(base);
        entry += '/';
        entry += leaf;
        if (found.dangling) {
          leftOut(fd, leaf, entry);
          continue;
        }
        switch (found.type) {
          case FS::type_t::LINK:
            if (!stop.load() && !ownContainerFile(entry) && passes(entry, found.toDir)) {
              createNode(entry, folder, found);
            }
            announce(entry);
            break;
          case FS::type_t::FILE:
            file(entry, folder, found);
            break;
          case FS::type_t::DIR: {
            if (ownContainerFile(entry)) break;
            const uint64_t* nid = createNode(entry, folder, found);
            if (nid != nullptr && *nid != 0) {
              listedFolder(leaf, entry);
              below.emplace_back(entry, *nid);
            }
            break;
          }
          default: special(fd, leaf, entry); break;
        }
      }
    } catch (const std::exception& error) {
      log->print("%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    }
    // Reversed, so that the first listed directory is walked first.
    for (auto it = below.rbegin(); it != below.rend(); ++it) pending.push_back(std::move(*it));
  }
}

// ---- node creation ----

const uint64_t* Vorlan::createNode(const std::string& path, uint64_t parent) {
  if (path.empty()) return nullptr;
  return createNode(path, parent, look(path));
}

const uint64_t* Vorlan::createNode(const std::string& path, uint64_t parent, const Found& found) {
  if (path.empty()) return nullptr;
  treeChanged();
  tree.hold(parent);
  std::string leaf = lastComponent(path);
  // Only a path that does not end in a plain name ("dir/..", ".") needs resolving for its name;
  // the walk hands physical paths whose last component is the entry's own name.
  if (leaf.empty() || leaf == "." || leaf == "..") leaf = lastComponent(fs.realPath(path, true));
  if (leaf.empty() || leaf == "/") return nullptr;

  const auto fresh = [&](party_t type, const std::string& name, const std::string& ext) {
    Node node;
    node.nid = lastNid.fetch_add(1) + 1;
    node.date = chrono.timestamp(Chrono::type_t::MILLISECOND, Chrono::storage_t::SYSTEM);
    node.mode = found.mode;
    node.type = type;
    node.source = source_t::NEW;
    node.name = name;
    node.extension = ext;
    node.src = sourceRoot;
    node.dislocation = sourceBase;
    return node;
  };
  // The name is recorded in the folder's signature before the look for a namesake, in one look
  // of the table; only a name seen there before is looked for among the children.
  const auto existing = [&](const std::string& name, const std::string& ext, party_t type) -> const uint64_t* {
    return signature.add(name, ext, parent) ? nullptr : checkNode(name, ext, parent, type);
  };
  const auto keep = [&](Node&& node) -> Node& {
    addr.push(node.nid, path);
    return tree.place(parent, std::move(node));
  };

  switch (found.type) {
    case FS::type_t::LINK: {
      const auto [name, ext] = found.toDir ? std::pair<std::string, std::string>{leaf, {}} : vorlan_rules::splitName(leaf);
      if (const uint64_t* namesake = existing(name, ext, party_t::LINK)) return namesake;
      Node node = fresh(party_t::LINK, name, ext);
      node.size = 1;
      node.length = 1;
      return &keep(std::move(node)).nid;
    }
    case FS::type_t::FILE: {
      const auto [name, ext] = vorlan_rules::splitName(leaf);
      if (const uint64_t* namesake = existing(name, ext, party_t::FILE)) return namesake;
      Node first = fresh(party_t::FILE, name, ext);
      first.fid = first.nid;
      first.device = found.device;
      first.inode = found.inode;
      first.size = found.size;
      const uint64_t piece = vorlan_rules::pieceSize(frameBytes);
      if (found.size <= piece) {
        first.count = 1;
        first.length = found.size;
        return &keep(std::move(first)).nid;
      }
      // The first piece's address is recorded first, so that a link to the file resolves to it.
      first.length = piece;
      first.count = 1;
      const uint64_t fid = first.nid;
      const uint64_t size = found.size;
      const uint32_t mode = first.mode;
      Node& head = keep(std::move(first));
      for (uint64_t sum = piece; sum < size; sum += piece) {
        Node later = fresh(party_t::FILE, name, ext);
        later.fid = fid;
        later.size = size;
        later.offset = sum;
        later.length = std::min(piece, size - sum);
        later.num = head.count;
        later.mode = mode;
        later.device = found.device;
        later.inode = found.inode;
        later.src.clear();
        ++head.count;
        addr.push(later.nid, path);
        tree.place(parent, std::move(later));
      }
      return &head.nid;
    }
    case FS::type_t::DIR: {
      if (const uint64_t* namesake = existing(leaf, "", party_t::FOLDER)) return namesake;
      return &keep(fresh(party_t::FOLDER, leaf, "")).nid;
    }
    default:
      return nullptr;
  }
}

// ---- reading a node's bytes from disk ----

bool Vorlan::read(const Node* node, const std::string& path, std::vector<char>& data, Ovik* spares) const {
  // Every node starts from an empty buffer: nothing of an earlier node can be handed on.
  std::vector<char>().swap(data);
  if (node == nullptr || path.empty()) return false;
  const auto failed = [&](const char* reason) {
    std::vector<char>().swap(data);
    bool first = true;
    {
      const std::lock_guard<std::mutex> hold(unreadMutex);
      first = unreadFiles.insert(node->fid != 0 ? node->fid : node->nid).second;
    }
    if (first) log->print("%s for filename %s", Log::flag_t::ERROR, reason, printable(path).c_str());
    return false;
  };
  if (readHook) readHook(path);
  const auto replaced = [&]() {
    std::vector<char>().swap(data);
    log->print(
        "\"%s\" is not the file the scan found: it, or a folder above it, was replaced while it "
        "was packed",
        Log::flag_t::ERROR, printable(path).c_str());
    return false;
  };
  // Non-blocking: a fifo put at the name since the walk must not hold the worker. Below the
  // source base no link is followed: a folder swapped for a link since the walk must not lead
  // the read to another file.
  constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  posix::Descriptor opened;
  std::vector<std::string> pieces;
  const std::string base = safe_path::baseOf(node->dislocation);
  if (!node->dislocation.empty() && safe_path::piecesBelow(base, path, pieces)) {
    const posix::Descriptor root(
        ::open(base.empty() ? "/" : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return failed(std::strerror(errno));
    opened = safe_path::openBelow(root.get(), pieces, flags);
    if (!opened.valid() && (errno == ELOOP || errno == ENOTDIR || errno == EXDEV))
      return replaced();
  } else {
    opened = posix::Descriptor(::open(path.c_str(), flags));
  }
  if (!opened.valid()) return failed(std::strerror(errno));
  const int fd = opened.get();
  struct stat entry;
  if (::fstat(fd, &entry) != 0) return failed(std::strerror(errno));
  if (!S_ISREG(entry.st_mode)) return failed("Not a regular file");
  if (node->inode != 0 && (static_cast<uint64_t>(entry.st_dev) != node->device ||
                           static_cast<uint64_t>(entry.st_ino) != node->inode)) {
    return replaced();
  }
  // The bytes the scan counted are stored; what was added since is not.
  if (node->offset + node->length == node->size &&
      static_cast<uint64_t>(entry.st_size) > node->size) {
    log->print("File \"%s\" changed while it was packed", Log::flag_t::WARNING,
               printable(path).c_str());
  }
  if (node->length == 0) return true;
  if (node->length > std::numeric_limits<size_t>::max() / 2) return failed("Piece too large");
  try {
    // Memory a dump has written out is taken first: its pages are there already, where fresh
    // memory costs a fault per page and a fill that the read overwrites anyway.
    if (spares != nullptr) {
      data = spares->reusable(static_cast<size_t>(node->length));
    } else {
      data.resize(static_cast<size_t>(node->length));
    }
  } catch (const std::exception& error) {
    return failed(error.what());
  }
  uint64_t done = 0;
  while (done < node->length) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(node->length - done, 1ULL << 30));
    const ssize_t got = ::pread(fd, data.data() + done, step, static_cast<off_t>(node->offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(std::strerror(errno));
    }
    // A file that shrank since the walk: its missing tail is never made up of zeros.
    if (got == 0) return failed("File is shorter than when it was scanned");
    done += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace brivok
