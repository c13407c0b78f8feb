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

constexpr size_t nanosecondDigits = 9;

// A modification time as encode writes it: the seconds (a "-" before those before 1970, no
// leading zero), a dot, and nine digits of nanoseconds.
bool modifiedTime(std::string_view text, Stamp& stamp) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.size() - dot - 1 != nanosecondDigits) return false;
  std::string_view seconds = text.substr(0, dot);
  const bool before = !seconds.empty() && seconds.front() == '-';
  if (before) seconds.remove_prefix(1);
  uint64_t whole = 0;
  uint64_t fraction = 0;
  if (!number(seconds, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), whole) || (before && whole == 0)) {
    return false;
  }
  for (const char digit : text.substr(dot + 1)) {
    if (digit < '0' || digit > '9') return false;
    fraction = fraction * 10 + static_cast<uint64_t>(digit - '0');
  }
  stamp.seconds = before ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
  stamp.nanoseconds = static_cast<uint32_t>(fraction);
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

// Which file of an entry a name holds, as far as the note tells files apart.
enum class held_t : uint8_t { NEITHER, NEW, OLD };

bool sameFile(const struct stat& status, dev_t device, ino_t inode) {
  return status.st_dev == device && status.st_ino == inode;
}

// Acts on the names of one container as the note of its placing tells: every file is looked at
// as its note knows files (stamped: by size and time, the very file or a copy of it; else by
// inode alone), and acted on through the device and inode the look found, only while the name
// still holds it.
class Finisher {
 public:
  Finisher(int folder, const Admit& admit, bool stamped, const timespec& noted)
      : folder(folder), admit(admit), stamped(stamped), noted(noted) {}

  bool look(const std::string& leaf, struct stat& status) const {
    return ::fstatat(folder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  }
  bool vacant(const std::string& leaf) const {
    struct stat status;
    return !look(leaf, status) && errno == ENOENT;
  }

  // Which file of entry status is. Where the new and the old file are alike in size and time,
  // only the inode tells which: a copy of either is neither.
  held_t heldAs(const struct stat& status, const Entry& entry) const {
    const bool asNew = entry.newKnown && is(status, entry.newDevice, entry.newInode, entry.newStamp);
    const bool asOld = entry.hadOld && is(status, entry.oldDevice, entry.oldInode, entry.oldStamp);
    if (asNew && asOld) {
      return sameFile(status, entry.newDevice, entry.newInode)   ? held_t::NEW
             : sameFile(status, entry.oldDevice, entry.oldInode) ? held_t::OLD
                                                                  : held_t::NEITHER;
    }
    return asNew ? held_t::NEW : asOld ? held_t::OLD : held_t::NEITHER;
  }

  // Whether leaf holds the file kind of entry; found receives what it is.
  bool holds(const std::string& leaf, const Entry& entry, held_t kind, struct stat* found = nullptr) const {
    struct stat status;
    if (!look(leaf, status) || heldAs(status, entry) != kind) return false;
    if (found != nullptr) *found = status;
    return true;
  }
  // The same, of an owner admit takes.
  bool admitted(const std::string& leaf, const Entry& entry, held_t kind, struct stat& found) const {
    return holds(leaf, entry, kind, &found) && admit(found.st_uid);
  }
  // Removes leaf when it holds the file kind of entry, of an owner admit takes; whether it went.
  bool removeIf(const std::string& leaf, const Entry& entry, held_t kind) const {
    struct stat found;
    return admitted(leaf, entry, kind, found) && unlinkIfStill(leaf, found);
  }

  // Whether the main file's name holds the new main file of the note. One the note does not know
  // (an addition's) is a regular file of an owner admit takes that is neither the old one nor
  // another file under its inode, and was written no earlier than the note: under the container's
  // lock, only the commit that the note was written for replaces the old one, and that makes a new
  // file after the note. A restore that renames an older copy in (rsync does) keeps that copy's
  // earlier time, and a copy of the folder keeps both times.
  bool holdsNewMain(const std::string& leaf, const Entry& main) const {
    if (main.newKnown) return holds(leaf, main, held_t::NEW);
    struct stat status;
    return main.hadOld && look(leaf, status) && S_ISREG(status.st_mode) && admit(status.st_uid) &&
           !sameFile(status, main.oldDevice, main.oldInode) && heldAs(status, main) != held_t::OLD &&
           std::make_pair(status.st_mtim.tv_sec, status.st_mtim.tv_nsec) >= std::make_pair(noted.tv_sec, noted.tv_nsec);
  }

  // Puts one old file back at its own name (where act is false, only tells whether it can); false
  // where a name holds what the note cannot account for.
  bool putBack(const Names& names, const Entry& entry, bool act) const {
    if (!entry.hadOld) {
      // A free name the run took: its new file goes, anything else there stays. Only this name
      // goes: whoever holds the file under another (a snapshot of the folder) keeps it there.
      if (act && holds(names.own, entry, held_t::NEW)) {
        return removeIf(names.own, entry, held_t::NEW) || vacant(names.own);
      }
      return true;
    }
    if (holds(names.own, entry, held_t::OLD)) {
      // A second name the old file took where the file system could not exchange.
      if (act) removeIf(names.aside, entry, held_t::OLD);
      return true;
    }
    const bool newThere = holds(names.own, entry, held_t::NEW);
    if (!newThere && !vacant(names.own)) return false;
    for (const std::string* waiting : {&names.written, &names.aside}) {
      struct stat found;
      if (admitted(*waiting, entry, held_t::OLD, found)) return !act || takeName(*waiting, names.own, newThere, found);
    }
    return false;
  }

  // Places one new file at its own name (where act is false, only tells whether it can); false
  // where a name holds what the note cannot account for.
  bool carryOn(const Names& names, const Entry& entry, bool act) const {
    if (holds(names.own, entry, held_t::NEW)) return true;
    struct stat found;
    if (!admitted(names.written, entry, held_t::NEW, found)) return false;
    const bool oldThere = holds(names.own, entry, held_t::OLD);
    if (!oldThere && !vacant(names.own)) return false;
    return !act || takeName(names.written, names.own, oldThere, found);
  }

  // Removes the old files the new container no longer needs, each only where it still is itself.
  void dropOld(const Names& names, const Entry& entry) const {
    if (!entry.hadOld) return;
    if (unused(entry)) {
      // By inode alone, a file a restore wrote into would pass for the old one: a note of the
      // first version leaves it.
      struct stat found;
      if (stamped && holds(names.own, entry, held_t::OLD, &found) && mayDrop(found, admit)) {
        unlinkIfStill(names.own, found);
      }
      return;
    }
    for (const std::string* waiting : {&names.written, &names.aside}) removeIf(*waiting, entry, held_t::OLD);
  }

 private:
  // Removes leaf while it is still the entry found.
  bool unlinkIfStill(const std::string& leaf, const struct stat& found) const {
    return safe_path::entryIs(folder, leaf, found) && ::unlinkat(folder, leaf.c_str(), 0) == 0;
  }

  // Whether status is the file noted as device, inode and stamp.
  bool is(const struct stat& status, dev_t device, ino_t inode, const Stamp& stamp) const {
    return stamped ? stampOf(status) == stamp : sameFile(status, device, inode);
  }

  // Puts the file at from (moving: what it is) in place of what own holds (replacing: a file the
  // note accounts for), in one step, never leaving own free: exchanged where the file system can,
  // else renamed over it. Whether own then holds the file moved.
  bool takeName(const std::string& from, const std::string& own, bool replacing, const struct stat& moving) const {
    int moved = -1;
    if (replacing) {
      moved = safe_path::exchange(folder, from, own);
      if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
        moved = ::renameat(folder, from.c_str(), folder, own.c_str());
      }
    } else {
      moved = safe_path::renameFree(folder, from, own);
    }
    return moved == 0 && safe_path::entryIs(folder, own, moving);
  }

  int folder;
  const Admit& admit;
  bool stamped;
  timespec noted;  // when the note was written
};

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
  if (safe_path::removeSame(folder, leaf, status.st_dev, status.st_ino)) ::fsync(folder);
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

Stamp stampOf(const struct stat& status) {
  return Stamp{static_cast<uint64_t>(status.st_size), static_cast<int64_t>(status.st_mtim.tv_sec),
               static_cast<uint32_t>(status.st_mtim.tv_nsec)};
}

std::string encode(const Journal& journal) {
  const auto file = [&journal](bool known, dev_t device, ino_t inode, const Stamp& stamp) {
    if (!known) return std::string(journal.stamped ? "- - - -" : "- -");
    std::string text = std::to_string(device) + " " + std::to_string(inode);
    if (!journal.stamped) return text;
    const std::string nanoseconds = std::to_string(stamp.nanoseconds);
    return text + " " + std::to_string(stamp.size) + " " + std::to_string(stamp.seconds) + "." +
           std::string(nanosecondDigits - std::min(nanosecondDigits, nanoseconds.size()), '0') + nanoseconds;
  };
  std::string text(journal.stamped ? head : firstHead);
  text += "\nmarks " + journal.writtenMark + " " + journal.asideMark + "\n";
  for (const Entry& entry : journal.entries) {
    text += std::to_string(entry.part) + " " + file(entry.newKnown, entry.newDevice, entry.newInode, entry.newStamp) +
            " " + file(entry.hadOld, entry.oldDevice, entry.oldInode, entry.oldStamp) + "\n";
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
  if (lines.size() < 4 || (lines.front() != head && lines.front() != firstHead) || lines.back() != "end") return false;
  journal.stamped = lines.front() == head;
  // A file is its device and inode, and in a stamped note its size and time: every word of it, or
  // "-" for each where there was none.
  const size_t fileWords = journal.stamped ? 4 : 2;
  std::vector<std::string_view> fields;
  if (!words(lines[1], fields) || fields.size() != 3 || fields[0] != "marks" ||
      !staged_name::isRunMark(fields[1]) || !staged_name::isRunMark(fields[2])) {
    return false;
  }
  journal.writtenMark = fields[1];
  journal.asideMark = fields[2];
  std::set<uint32_t> seen;
  constexpr uint64_t anyNumber = std::numeric_limits<uint64_t>::max();
  // Whether the words of one file from first are one; known receives whether it was there.
  const auto file = [&](size_t first, bool& known, dev_t& device, ino_t& inode, Stamp& stamp) {
    if (std::all_of(fields.begin() + first, fields.begin() + first + fileWords, [](auto w) { return w == "-"; })) {
      known = false;
      return true;
    }
    uint64_t values[2] = {};
    if (!number(fields[first], anyNumber, values[0]) || !number(fields[first + 1], anyNumber, values[1])) return false;
    known = true;
    device = static_cast<dev_t>(values[0]);
    inode = static_cast<ino_t>(values[1]);
    return !journal.stamped || (number(fields[first + 2], anyNumber, stamp.size) && modifiedTime(fields[first + 3], stamp));
  };
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    Entry entry;
    uint64_t part = 0;
    if (!words(lines[i], fields) || fields.size() != 1 + 2 * fileWords ||
        !number(fields[0], std::numeric_limits<uint32_t>::max(), part) || !seen.insert(static_cast<uint32_t>(part)).second) {
      return false;
    }
    entry.part = static_cast<uint32_t>(part);
    if (!file(1, entry.newKnown, entry.newDevice, entry.newInode, entry.newStamp) ||
        !file(1 + fileWords, entry.hadOld, entry.oldDevice, entry.oldInode, entry.oldStamp)) {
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

bool beginsAsNote(int fd) {
  return staged_name::beginsAsWritten(fd, head) || staged_name::beginsAsWritten(fd, firstHead);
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

  const Finisher names(folder, admit, journal.stamped, status.st_mtim);
  const Entry& main = journal.entries.front();
  const Names mainNames = namesOf(name, 0, journal);
  // The main file's name tells which container stands: the new one once it holds the new main
  // file, the old one while it holds the old (or nothing, where there was none).
  const bool carried = names.holdsNewMain(mainNames.own, main);
  if (!carried && !names.holds(mainNames.own, main, held_t::OLD) && !(!main.hadOld && names.vacant(mainNames.own))) {
    unresolvedName = mainNames.own;
    return finish_t::UNRESOLVED;
  }
  // A note of the first version cannot tell a restore into the old main file from that file: the
  // old container is put back only while nothing changed the old main file since the note was
  // written, which the run that wrote it never did.
  struct stat oldMain;
  if (!journal.stamped && !carried && main.hadOld &&
      (!names.look(mainNames.own, oldMain) ||
       std::make_pair(oldMain.st_ctim.tv_sec, oldMain.st_ctim.tv_nsec) >
           std::make_pair(status.st_mtim.tv_sec, status.st_mtim.tv_nsec))) {
    unresolvedName = mainNames.own;
    return finish_t::UNRESOLVED;
  }
  // Every name is looked at before any is changed: one the note cannot account for (a restore of
  // that file alone) leaves all as they were.
  for (const bool act : {false, true}) {
    for (size_t i = 1; i < journal.entries.size(); ++i) {
      const Entry& entry = journal.entries[i];
      // Left at its name until the new container stands.
      if (unused(entry)) continue;
      const Names at = namesOf(name, entry.part, journal);
      if (!(carried ? names.carryOn(at, entry, act) : names.putBack(at, entry, act))) {
        unresolvedName = at.own;
        return finish_t::UNRESOLVED;
      }
    }
  }
  // Every name holds the files of one container: what the others are goes only now.
  if (!syncFolder(folder, note.get())) return finish_t::UNRESOLVED;
  if (carried) {
    for (const Entry& entry : journal.entries) names.dropOld(namesOf(name, entry.part, journal), entry);
  }
  if (!safe_path::removeSame(folder, leaf, status.st_dev, status.st_ino)) return finish_t::UNRESOLVED;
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
