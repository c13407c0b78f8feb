#include "engine/placing_journal.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>

#include "runtime/new_file.hpp"
#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/staged_name.hpp"

namespace brivok::placing_journal {

namespace {

constexpr std::string_view extension = "place";

// A decimal number as encode writes it: digits only, no leading zero, at most max.
bool number(std::string_view text, uint64_t max, uint64_t& value) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0')) return false;
  value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;
    const uint64_t next = static_cast<uint64_t>(digit - '0');
    if (value > (max - next) / 10) return false;
    value = value * 10 + next;
  }
  return true;
}

// The words of line, split at single spaces; false where a word is empty.
bool words(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  size_t start = 0;
  while (true) {
    const size_t space = line.find(' ', start);
    const std::string_view word = line.substr(start, space == std::string_view::npos ? space : space - start);
    if (word.empty()) return false;
    out.push_back(word);
    if (space == std::string_view::npos) return true;
    start = space + 1;
  }
}

// What a name of the container holds, as far as the note tells files apart.
bool holdsNew(int folder, const std::string& leaf, const Entry& entry) {
  return entry.newKnown && safe_path::entryIs(folder, leaf, entry.newDevice, entry.newInode);
}
bool holdsOld(int folder, const std::string& leaf, const Entry& entry) {
  return entry.hadOld && safe_path::entryIs(folder, leaf, entry.oldDevice, entry.oldInode);
}
bool vacant(int folder, const std::string& leaf) {
  struct stat status;
  return ::fstatat(folder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Whether leaf still is device/inode, of an owner admit takes.
bool admitted(int folder, const std::string& leaf, dev_t device, ino_t inode, const Admit& admit) {
  struct stat status;
  return safe_path::entryIs(folder, leaf, device, inode, &status) && admit(status.st_uid);
}

// Whether the main file's name holds the new main file of the note. One the note does not know
// (an addition's) is a regular file of an owner admit takes that is not the old one: under the
// container's lock, only the commit that the note was written for replaces the old one.
bool holdsNewMain(int folder, const std::string& leaf, const Entry& main, const Admit& admit) {
  if (main.newKnown) return holdsNew(folder, leaf, main);
  struct stat status;
  return main.hadOld && ::fstatat(folder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(status.st_mode) && admit(status.st_uid) &&
         !(status.st_dev == main.oldDevice && status.st_ino == main.oldInode);
}

// Removes leaf when it still is device/inode of an owner admit takes; whether it went.
bool removeIf(int folder, const std::string& leaf, dev_t device, ino_t inode, const Admit& admit) {
  return admitted(folder, leaf, device, inode, admit) && ::unlinkat(folder, leaf.c_str(), 0) == 0;
}

// Puts the file at from in place of what own holds (replaced: the file expected there, whose
// owner admit must take), in one step, never leaving own free: exchanged where the file system
// can, else renamed over it. Whether own then holds device/inode.
bool takeName(int folder, const std::string& from, const std::string& own, bool replacing, dev_t device,
              ino_t inode) {
  int moved = -1;
  if (replacing) {
    moved = safe_path::exchange(folder, from, own);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) moved = ::renameat(folder, from.c_str(), folder, own.c_str());
  } else {
    moved = safe_path::renameFree(folder, from, own);
  }
  return moved == 0 && safe_path::entryIs(folder, own, device, inode);
}

// Puts one old file back at its own name; false where a name holds what the note cannot account
// for.
bool putBack(int folder, const Names& names, const Entry& entry, const Admit& admit) {
  if (!entry.hadOld) {
    // A free name the run took: its new file goes, anything else there stays. Only this name goes:
    // whoever holds the file under another (a snapshot of the folder) keeps it there.
    if (safe_path::entryIs(folder, names.own, entry.newDevice, entry.newInode)) {
      return removeIf(folder, names.own, entry.newDevice, entry.newInode, admit) || vacant(folder, names.own);
    }
    return true;
  }
  if (holdsOld(folder, names.own, entry)) {
    // A second name the old file took where the file system could not exchange.
    if (holdsOld(folder, names.aside, entry)) removeIf(folder, names.aside, entry.oldDevice, entry.oldInode, admit);
    return true;
  }
  const bool newThere = holdsNew(folder, names.own, entry);
  if (!newThere && !vacant(folder, names.own)) return false;
  for (const std::string* waiting : {&names.written, &names.aside}) {
    if (admitted(folder, *waiting, entry.oldDevice, entry.oldInode, admit)) {
      return takeName(folder, *waiting, names.own, newThere, entry.oldDevice, entry.oldInode);
    }
  }
  return false;
}

// Places one new file at its own name; false where a name holds what the note cannot account for.
bool carryOn(int folder, const Names& names, const Entry& entry, const Admit& admit) {
  if (!holdsNew(folder, names.own, entry)) {
    if (!admitted(folder, names.written, entry.newDevice, entry.newInode, admit)) return false;
    const bool oldThere = holdsOld(folder, names.own, entry);
    if (!oldThere && !vacant(folder, names.own)) return false;
    if (!takeName(folder, names.written, names.own, oldThere, entry.newDevice, entry.newInode)) return false;
  }
  return true;
}

// Removes the old files the new container no longer needs, each only where it still is itself.
void dropOld(int folder, const Names& names, const Entry& entry, const Admit& admit) {
  if (!entry.hadOld) return;
  if (unused(entry)) {
    dropUnused(folder, names.own, entry.oldDevice, entry.oldInode, admit);
    return;
  }
  for (const std::string* waiting : {&names.written, &names.aside}) {
    removeIf(folder, *waiting, entry.oldDevice, entry.oldInode, admit);
  }
}

// The note's text in the new file open at fd, synced, given to readers; made receives what the
// file is.
bool written(int fd, const std::string& text, const Readers& readers, struct stat& made) {
  // Whoever may read the container may have to finish the placing: the note opens to them, and to
  // nobody else. Where the owner cannot be given (a runner who is not root), the note stays the
  // runner's, one who may change the container, whom every run of it trusts. No bit runs it.
  constexpr mode_t readWrite = 0666;
  if (readers.main != nullptr &&
      !takeOwnerAndAccess(fd, readers.main->st_uid, readers.main->st_gid, readers.main->st_mode & readWrite,
                          Access{readers.acl, readers.aclKnown})) {
    return false;
  }
  return ::fstat(fd, &made) == 0 && posix::writeAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
}

// The note just named leaf, synced with the folder before any file of the placing moves; where
// that fails, it goes again.
bool synced(int folder, const std::string& leaf, const struct stat& made) {
  if (::fsync(folder) == 0) return true;
  const int error = errno;
  safe_path::removeSame(folder, leaf, made.st_dev, made.st_ino);
  errno = error;
  return false;
}

constexpr unsigned temporaryAttempts = 16;

// Whether the note as status tells may be acted on: a regular file of an owner admit takes. A
// second name (a snapshot's, or any hard link) changes nothing: what the note names is found by
// device and inode, and only this folder's names are acted on.
bool trusted(const struct stat& status, const Admit& admit) {
  return S_ISREG(status.st_mode) && admit(status.st_uid);
}

// Syncs the folder's entries: through the folder where it is open for reading, else through the
// file system of fd (a folder the run may enter and write but not list opens for no sync).
bool syncFolder(int folder, int fd) {
  if (::fsync(folder) == 0) return true;
  return errno == EBADF && ::syncfs(fd) == 0;
}

constexpr std::string_view fixedTail = ".avn.place";

// An empty note, as status of the descriptor checked tells, goes while leaf is still that file: a
// run killed (or a power cut) between making its note and writing it had moved nothing. Whether it
// was one.
bool dropIfEmpty(int folder, const std::string& leaf, const struct stat& status, const Admit& admit) {
  if (status.st_size != 0 || !trusted(status, admit)) return false;
  if (removeIf(folder, leaf, status.st_dev, status.st_ino, admit)) ::fsync(folder);
  return true;
}

}  // namespace

bool unused(const Entry& entry) { return entry.part != 0 && !entry.newKnown; }

bool mayDrop(const struct stat& status, const Admit& admit) {
  return (S_ISLNK(status.st_mode) || S_ISREG(status.st_mode)) && admit(status.st_uid);
}

bool dropUnused(int folder, const std::string& leaf, dev_t device, ino_t inode, const Admit& admit) {
  struct stat status;
  if (!safe_path::entryIs(folder, leaf, device, inode, &status) || !mayDrop(status, admit)) return true;
  return ::unlinkat(folder, leaf.c_str(), 0) == 0 || errno == ENOENT;
}

std::string encode(const Journal& journal) {
  std::string text(head);
  text += "\nmarks " + journal.writtenMark + " " + journal.asideMark + "\n";
  for (const Entry& entry : journal.entries) {
    text += std::to_string(entry.part) + " ";
    text += entry.newKnown ? std::to_string(entry.newDevice) + " " + std::to_string(entry.newInode) + " " : "- - ";
    text += entry.hadOld ? std::to_string(entry.oldDevice) + " " + std::to_string(entry.oldInode) : "- -";
    text += "\n";
  }
  return text + "end\n";
}

bool decode(std::string_view text, Journal& journal) {
  journal = Journal();
  if (text.size() > maxBytes || text.empty() || text.back() != '\n') return false;
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 4 || lines.front() != head || lines.back() != "end") return false;
  std::vector<std::string_view> fields;
  if (!words(lines[1], fields) || fields.size() != 3 || fields[0] != "marks" ||
      !staged_name::isRunMark(fields[1]) || !staged_name::isRunMark(fields[2])) {
    return false;
  }
  journal.writtenMark = fields[1];
  journal.asideMark = fields[2];
  std::set<uint32_t> seen;
  constexpr uint64_t anyNumber = std::numeric_limits<uint64_t>::max();
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    Entry entry;
    uint64_t part = 0;
    uint64_t values[2] = {};
    if (!words(lines[i], fields) || fields.size() != 5 ||
        !number(fields[0], std::numeric_limits<uint32_t>::max(), part) || !seen.insert(static_cast<uint32_t>(part)).second) {
      return false;
    }
    entry.part = static_cast<uint32_t>(part);
    if (fields[1] == "-" && fields[2] == "-") {
      entry.newKnown = false;
    } else if (number(fields[1], anyNumber, values[0]) && number(fields[2], anyNumber, values[1])) {
      entry.newDevice = static_cast<dev_t>(values[0]);
      entry.newInode = static_cast<ino_t>(values[1]);
    } else {
      return false;
    }
    if (fields[3] == "-" && fields[4] == "-") {
      entry.hadOld = false;
    } else if (number(fields[3], anyNumber, values[0]) && number(fields[4], anyNumber, values[1])) {
      entry.hadOld = true;
      entry.oldDevice = static_cast<dev_t>(values[0]);
      entry.oldInode = static_cast<ino_t>(values[1]);
    } else {
      return false;
    }
    // A new file is unknown only where an old one is there: the main file of an addition, or an
    // old part file the new container does not use. A name with neither file tells nothing.
    if (!entry.newKnown && !entry.hadOld) return false;
    journal.entries.push_back(entry);
  }
  // The main file first, named once.
  return !journal.entries.empty() && journal.entries.front().part == 0 &&
         std::count_if(journal.entries.begin(), journal.entries.end(), [](const Entry& e) { return e.part == 0; }) == 1;
}

std::string leafOf(const std::string& name) { return "." + name + std::string(fixedTail); }

std::string leafOf(const std::string& name, const std::string& mark) {
  return staged_name::marked(name, mark, std::string(extension));
}

bool isJournal(const std::string& leaf, const std::string& name) {
  if (name.empty()) return false;
  if (leaf == leafOf(name)) return true;
  std::string target;
  std::string mark;
  return staged_name::markedOf(leaf, target, mark) && target == name + "." + std::string(extension);
}

bool isTemporary(const std::string& leaf) {
  std::string note;
  if (!staged_name::temporaryOf(leaf, note)) return false;
  const auto endsWith = [](const std::string& text, std::string_view tail) {
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (note.size() > fixedTail.size() + 1 && note.front() == '.' && endsWith(note, fixedTail)) return true;
  std::string target;
  std::string mark;
  return staged_name::markedOf(note, target, mark) && endsWith(target, "." + std::string(extension));
}

Names namesOf(const std::string& name, uint32_t part, const Journal& journal) {
  const std::string stem = part == 0 ? name : name + "_" + std::to_string(part);
  const std::string ext = part == 0 ? "avn" : "pvn";
  return Names{stem + "." + ext, staged_name::marked(stem, journal.writtenMark, ext),
               staged_name::marked(stem, journal.asideMark, ext)};
}

std::vector<std::string> present(int folder, const std::string& name, const Admit& admit) {
  std::vector<std::string> found;
  const auto counts = [&](const std::string& leaf) {
    struct stat status;
    // An empty one tells of no placing: its run had moved nothing yet.
    return ::fstatat(folder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && trusted(status, admit) &&
           status.st_size != 0;
  };
  // The fixed name last: a note beside it is a pack's over a note no run could finish there, which
  // is finished first, and leaves that one standing when it puts the names back.
  const std::string fixed = leafOf(name);
  for (const std::string& leaf : posix::namesIn(folder)) {
    if (leaf != fixed && isJournal(leaf, name) && counts(leaf)) found.push_back(leaf);
  }
  if (counts(fixed)) found.push_back(fixed);
  return found;
}

void dropEmpty(int folder, const std::string& name, const Admit& admit) {
  std::vector<std::string> leaves = posix::namesIn(folder);
  // Looked at by its name too, where the folder cannot be listed.
  if (std::find(leaves.begin(), leaves.end(), leafOf(name)) == leaves.end()) leaves.push_back(leafOf(name));
  for (const std::string& leaf : leaves) {
    if (!isJournal(leaf, name)) continue;
    const posix::Descriptor note(::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (note && ::fstat(note.get(), &status) == 0) dropIfEmpty(folder, leaf, status, admit);
  }
}

finish_t finish(int folder, const std::string& name, const std::string& leaf, const Admit& admit,
                std::string& unresolvedName) {
  unresolvedName = leaf;
  const posix::Descriptor note(::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status;
  if (!note || ::fstat(note.get(), &status) != 0 || !trusted(status, admit)) return finish_t::UNRESOLVED;
  if (dropIfEmpty(folder, leaf, status, admit)) {
    unresolvedName.clear();
    return finish_t::NONE;
  }
  // One that cannot be read as written may be a newer run's or damaged: nothing is touched.
  if (static_cast<uint64_t>(status.st_size) > maxBytes) return finish_t::UNRESOLVED;
  std::string text(static_cast<size_t>(status.st_size), '\0');
  Journal journal;
  if (!posix::readAt(note.get(), 0, text.data(), text.size()) || !decode(text, journal)) return finish_t::UNRESOLVED;

  const Entry& main = journal.entries.front();
  const Names mainNames = namesOf(name, 0, journal);
  // The main file's name tells which container stands: the new one once it holds the new main
  // file, the old one while it holds the old (or nothing, where there was none).
  const bool carried = holdsNewMain(folder, mainNames.own, main, admit);
  if (!carried && !holdsOld(folder, mainNames.own, main) && !(!main.hadOld && vacant(folder, mainNames.own))) {
    unresolvedName = mainNames.own;
    return finish_t::UNRESOLVED;
  }
  for (size_t i = 1; i < journal.entries.size(); ++i) {
    const Entry& entry = journal.entries[i];
    // Left at its name until the new container stands.
    if (unused(entry)) continue;
    const Names names = namesOf(name, entry.part, journal);
    if (!(carried ? carryOn(folder, names, entry, admit) : putBack(folder, names, entry, admit))) {
      unresolvedName = names.own;
      return finish_t::UNRESOLVED;
    }
  }
  // Every name holds the files of one container: what the others are goes only now.
  if (!syncFolder(folder, note.get())) return finish_t::UNRESOLVED;
  if (carried) {
    for (const Entry& entry : journal.entries) dropOld(folder, namesOf(name, entry.part, journal), entry, admit);
  }
  if (!removeIf(folder, leaf, status.st_dev, status.st_ino, admit)) return finish_t::UNRESOLVED;
  syncFolder(folder, note.get());
  unresolvedName.clear();
  return carried ? finish_t::CARRIED : finish_t::PUT_BACK;
}

bool write(int folder, const std::string& leaf, const Journal& journal, const Readers& readers) {
  const std::string text = encode(journal);
  // The next run acts on whatever note stands under the note's name: it takes that name only once
  // it is whole on disk, in one step that never replaces. Until then it has no name (a kill takes it
  // with the process) or a temporary one, where the file system keeps no unnamed file.
  struct stat made {};
  posix::Descriptor unnamed(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (unnamed) {
    if (!written(unnamed.get(), text, readers, made)) return false;
    const std::string path = "/proc/self/fd/" + std::to_string(unnamed.get());
    if (::linkat(AT_FDCWD, path.c_str(), folder, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT && ::linkat(unnamed.get(), "", folder, leaf.c_str(), AT_EMPTY_PATH) == 0)) {
      return synced(folder, leaf, made);
    }
    // Where it cannot be named (no /proc, no right to link by descriptor) it goes the other way.
    if (errno != ENOENT && errno != EPERM) return false;
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return false;
  }
  // Made new under a temporary name of its own (one another user took first is passed over, never
  // opened), and checked to be the file made once it holds the note's name: in a folder others may
  // write, someone else's file may have been renamed in meanwhile.
  std::string temporary;
  const uint64_t start = staged_name::clockNow();
  NewFile file = createExclusiveAt(folder, "", [&](unsigned attempt) {
    return temporary = staged_name::temporary(leaf, start + attempt);
  }, temporaryAttempts, 0600, O_WRONLY);
  if (!file || !written(file.get(), text, readers, made) || !safe_path::entryIs(folder, temporary, made)) return false;
  if (safe_path::renameFree(folder, temporary, leaf) != 0) return false;
  file.keep();
  if (!safe_path::entryIs(folder, leaf, made)) {
    errno = ESTALE;
    return false;
  }
  return synced(folder, leaf, made);
}

}  // namespace brivok::placing_journal
