// Placing a packed container: the files a run wrote under staged names take the container's own
// names, the part files first and the main file last, which is what names them. Until the main
// file's rename the old main file is the container, and it must find its part files as they were:
// every name is checked before the first rename, a new file takes its name from the old one in one
// step that never leaves the name free (the old one then waits under a staged name), and a step
// that fails is undone the same way. A note on disk tells a run that finds the placing cut short
// (a kill, a crash) what each name held and holds, so that it can put one container back whole.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "container/ovik_format.hpp"
#include "engine/vorlan.hpp"
#include "engine/placing_journal.hpp"
#include "engine/vorlan_packing.hpp"
#include "runtime/held_signals.hpp"
#include "runtime/new_file.hpp"
#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/staged_name.hpp"
#include "runtime/writers.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

// One name the run takes, and what held it when it was checked.
struct Place {
  uint32_t part = 0;    // the part file's number; 0 for the main file
  std::string written;  // the leaf the run wrote the file under
  std::string own;      // the leaf it takes
  bool held = false;    // a regular file or a link stood at own
  struct stat old {};   // what stood there, as its descriptor told
  Access access;        // and what it granted beyond its bits
  std::string aside;    // the leaf the old file waits under; empty while it stands at own
  bool placed = false;  // the new file stands at own
  struct stat made {};  // the new file: nothing else is ever removed in its place
};

// Removes leaf in folder when it is still the entry looked at before. False, with errno, only when
// it is and the system kept it.
bool removeChecked(int folder, const std::string& leaf, const struct stat& entry) noexcept {
  return !safe_path::entryIs(folder, leaf, entry) || ::unlinkat(folder, leaf.c_str(), 0) == 0 || errno == ENOENT;
}

// The name of path in directory, where every file of a packing lies.
std::string leafOf(const std::string& directory, const std::string& path) {
  return path.substr(directory.size() + 1);
}

// The new file at place.written, when it still is the file the run wrote there (made: its device
// and inode as the descriptor it was written through told), takes the owner, the bits and the
// access of the old file at from (none: those of a file made in the folder), through the
// descriptor checked. It was made closed to others and is opened only now, its bytes complete,
// so that no one reads it while it is written. Anything else at the name, a link to another
// user's file among them, is neither changed nor trusted: ESTALE.
bool giveOwner(int folder, Place& place, std::pair<dev_t, ino_t> made, const Place* from) {
  const posix::Descriptor file = openWritten(folder, place.written, made, ::geteuid(), place.made);
  return file && (from == nullptr ? giveMadeAccess(file.get(), folder)
                                  : takeOver(file.get(), from->old, from->access));
}

// What the run knows of what stands at a name it takes.
enum class claim_t : uint8_t {
  OWN,         // the main file's name, or a part file's that the old container's record names
  UNRECORDED,  // a part file's name that the old record, read whole, does not name
  UNREAD,      // a part file's name beside an old main file whose record cannot be read
};

// Whether the file open at entry (an O_PATH descriptor), as status tells, passes for a part file
// of the old main file oldMain when that file's record cannot be read (another password, damage):
// a regular file with no other name, of the main file's owner, that begins as part files do.
// Read through the descriptor checked, never by its name again.
bool passesForOldPart(int entry, const struct stat& status, const struct stat* oldMain) {
  if (oldMain == nullptr || !S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != oldMain->st_uid) {
    return false;
  }
  const posix::Descriptor file(
      ::open(("/proc/self/fd/" + std::to_string(entry)).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened;
  if (!file || ::fstat(file.get(), &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
    return false;
  }
  char head[ovik_format::preambleSize];
  ovik_format::Preamble preamble;
  return posix::readAt(file.get(), 0, head, sizeof head) &&
         ovik_format::decodePreamble(head, sizeof head, ovik_format::magic, preamble) == ovik_format::preamble_t::DONE;
}

// The check of one name: free, or held by a regular file or a link of the container's that the
// run may replace and, for a part file, that the old container's record names, or that passes for
// one of its part files where that record cannot be read (main: the old main file's name, when a
// file is there; none for the main file's own). What held it is noted in place; false, reported,
// for anything else.
bool checkName(const Log* log, int folder, const struct stat& folderEntry, const std::string& path, Place& place,
               claim_t claim, const Place* main) {
  place.held = false;
  const posix::Descriptor entry(::openat(folder, place.own.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry) {
    if (errno == ENOENT) return true;
    log->print("%s for filename %s", Log::flag_t::ERROR, posix::errorText(errno).c_str(), printable(path).c_str());
    return false;
  }
  if (::fstat(entry.get(), &place.old) != 0) {
    log->print("%s for filename %s", Log::flag_t::ERROR, posix::errorText(errno).c_str(), printable(path).c_str());
    return false;
  }
  place.access = accessOf(entry.get());
  // At the main file's name the runner too must be one who may change the container: a file put
  // there since the run began, which it may not write, is no container of its.
  const Place& container = main != nullptr ? *main : place;
  if (safe_path::plantedAt(place.old, container.old, container.access.acl, folderEntry) ||
      (main == nullptr && S_ISREG(place.old.st_mode) && !mayChangeOpen(entry.get(), place.old, folderEntry)) ||
      (!S_ISREG(place.old.st_mode) && !S_ISLNK(place.old.st_mode))) {
    log->print("%s, and nothing was changed", Log::flag_t::ERROR,
               safe_path::standingEntry(printable(path), place.old, folderEntry).c_str());
    return false;
  }
  if (claim == claim_t::UNRECORDED) {
    log->print("\"%s\" is no part file the record of the container names: it is not replaced, and nothing was changed",
               Log::flag_t::ERROR, printable(path).c_str());
    return false;
  }
  if (claim == claim_t::UNREAD && !passesForOldPart(entry.get(), place.old, main != nullptr ? &main->old : nullptr)) {
    log->print("\"%s\" is not known to be a part file of the container, whose record cannot be read: it is not "
               "replaced, and nothing was changed",
               Log::flag_t::ERROR, printable(path).c_str());
    return false;
  }
  place.held = true;
  return true;
}

}  // namespace

void Vorlan::holdPlacing() const {
  // Never given back: the signal path ends the process after it.
  placingMutex.lock();
}

bool Vorlan::mainNameFree(const Packing& run) const {
  const posix::Descriptor folder = run.folder(O_PATH);
  struct stat folderEntry;
  // A folder not made yet holds no name.
  if (!folder || ::fstat(folder.get(), &folderEntry) != 0) return true;
  Place main;
  main.own = leafOf(run.directory, run.mainFile());
  return checkName(log, folder.get(), folderEntry, run.mainFile(), main, claim_t::OWN, nullptr);
}

bool Vorlan::install(Packing& run, const std::optional<std::set<uint32_t>>& old) {
  // The folder the run wrote in: the one checked before, wherever its path leads now.
  const posix::Descriptor folder = run.folder(O_RDONLY);
  struct stat folderEntry;
  if (!folder || ::fstat(folder.get(), &folderEntry) != 0) {
    log->print("%s for filename %s", Log::flag_t::ERROR, posix::errorText(errno).c_str(),
               printable(run.directory).c_str());
    return false;
  }
  const int at = folder.get();

  // Every name first: a name the run may not take fails it before anything is renamed. The main
  // file's first, whose owner the part files of an unreadable record must have.
  Place main;
  main.written = leafOf(run.directory, run.writtenMain());
  main.own = leafOf(run.directory, run.mainFile());
  if (!checkName(log, at, folderEntry, run.mainFile(), main, claim_t::OWN, nullptr)) return false;
  const Place* oldPlace = main.held && S_ISREG(main.old.st_mode) ? &main : nullptr;
  const struct stat* oldMain = oldPlace != nullptr ? &main.old : nullptr;
  std::vector<Place> parts;
  for (const auto& [n, path] : run.parts) {
    Place place;
    place.part = n;
    place.written = leafOf(run.directory, path);
    place.own = leafOf(run.directory, run.partFile(n));
    const claim_t claim = !old ? claim_t::UNREAD : old->count(n) != 0 ? claim_t::OWN : claim_t::UNRECORDED;
    if (!checkName(log, at, folderEntry, run.partFile(n), place, claim, oldPlace)) return false;
    parts.push_back(std::move(place));
  }

  // A file of the new container takes the owner and the mode of the file it replaces, and a part
  // file the old record did not name those of the old main file: contents its owner closed to
  // others stay closed, and stay the owner's. A new container's files open as files made there.
  const auto owned = [&](Place& place, std::pair<dev_t, ino_t> made, const Place* from) {
    if (giveOwner(at, place, made, from)) return true;
    // What failed is the staged file, whichever name it was to take: a link or nothing at its
    // name is no file of this run.
    const std::string written = printable(run.directory + "/" + place.written);
    if (errno == ESTALE || errno == ELOOP || errno == ENOENT) {
      log->print("%s", Log::flag_t::ERROR, notWrittenHere(written).c_str());
    } else {
      log->print("%s for filename %s", Log::flag_t::ERROR, posix::errorText(errno).c_str(), written.c_str());
    }
    return false;
  };
  for (Place& place : parts) {
    const auto made = run.madeParts.find(place.part);
    if (!owned(place, made == run.madeParts.end() ? std::pair<dev_t, ino_t>{0, 0} : made->second,
               place.held && S_ISREG(place.old.st_mode) ? &place : oldMain != nullptr ? &main : nullptr)) {
      return false;
    }
  }
  if (!owned(main, run.mainMade, oldMain != nullptr ? &main : nullptr)) return false;

  // The old part files the new container does not use: they keep their names until the new main
  // file holds its own, and then go. The note names them, so that a run finishing a placing killed
  // on the way removes them as this one would have, and nothing else. A file of that shape the old
  // record did not name is someone else's and stays, as does one with a second name or another
  // user's. Where the old record could not be read, nobody can tell whose the files past the new
  // part files are: they all stay. Whose files they may be, the rule of who may change the
  // container says: after an edit of another user's the main file is theirs, the part files
  // still the packer's.
  const uid_t runner = ::geteuid();
  const placing_journal::Admit admit = [runner, oldMain, acl = main.access.acl, folderEntry](uid_t uid) {
    return uid == runner || (oldMain != nullptr && mayChange(uid, *oldMain, acl, folderEntry));
  };
  std::vector<Place> unused;
  for (const uint32_t n : old.value_or(std::set<uint32_t>())) {
    if (run.parts.count(n) != 0) continue;
    Place place;
    place.part = n;
    place.own = leafOf(run.directory, run.partFile(n));
    if (::fstatat(at, place.own.c_str(), &place.old, AT_SYMLINK_NOFOLLOW) == 0 &&
        oldMain != nullptr && !safe_path::plantedAt(place.old, main.old, main.access.acl, folderEntry) &&
        placing_journal::mayDrop(place.old, admit)) {
      unused.push_back(std::move(place));
    }
  }

  // From the first rename until one container's files are all in place (the new ones, or the
  // old ones put back) a signal must not end the process: its path removes this run's staged
  // files, the old part files waiting aside among them.
  const std::lock_guard<std::mutex> placing(placingMutex);
  // A hangup waits too: it ends the process only once the names hold one container.
  const held_signals::Span span;

  // What each name held and is to hold goes on disk before the first rename: a run killed on the
  // way leaves it to the next one, which puts the container back whole.
  placing_journal::Journal journal{run.run, runMark(), {}};
  // Each file by what a copy of the folder keeps of it too, and a restore into it changes: its size
  // and time, which nothing changes from here on but another's hand.
  // An unused old part file has no new file, and is one the run found.
  const auto noted = [&journal](const Place& place, bool newKnown, bool hadOld) {
    placing_journal::Entry entry{place.part, place.made.st_dev, place.made.st_ino, hadOld,
                                 hadOld ? place.old.st_dev : 0, hadOld ? place.old.st_ino : 0, newKnown};
    if (newKnown) entry.newStamp = placing_journal::stampOf(place.made);
    if (hadOld) entry.oldStamp = placing_journal::stampOf(place.old);
    journal.entries.push_back(entry);
  };
  noted(main, true, main.held);
  for (const Place& place : parts) noted(place, true, place.held);
  for (const Place& place : unused) noted(place, false, true);
  // A container of one file over one of one file changes in one step: there is nothing to note,
  // unless a note no run could finish stands. That one keeps the container unfinished to every
  // reader, and every leftover beside it, until this container is whole: this run's note stands
  // beside it, under a name of this run's that every run that changes the container finishes
  // first, and it goes only once the new container is whole.
  const std::string note = parts.empty() && unused.empty() && !noteReplaced ? std::string()
                           : noteReplaced ? placing_journal::leafOf(run.name, run.run)
                                          : placing_journal::leafOf(run.name);
  if (!note.empty() &&
      !placing_journal::write(at, note, journal, placing_journal::Readers{oldMain, main.access.acl, main.access.known})) {
    const std::string why = safe_path::whyNotMade(at, safe_path::baseOf(run.directory), {note}, errno);
    log->print("%s", Log::flag_t::ERROR, why.c_str());
    return false;
  }
  bool whole = true;  // every name holds the file of one container: the note can go
  const auto dropNote = [&]() {
    if (!whole) {
      log->print("Container %s is left unfinished: the next run that changes it puts it back whole",
                 Log::flag_t::ERROR, printable(run.mainFile()).c_str());
      return;
    }
    if (note.empty()) return;
    // The names on disk first: a power cut must not leave two packs unnoted.
    ::fsync(at);
    struct stat status;
    if (::fstatat(at, note.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      safe_path::removeSame(at, note, status.st_dev, status.st_ino);
    }
    if (noteReplaced) safe_path::removeSame(at, placing_journal::leafOf(run.name), noteReplaced->first, noteReplaced->second);
  };

  // Puts back, last first, what the renames so far replaced, each in one step that never leaves
  // the name free; the new files that took a free name go, and the others stay under their staged
  // names, which the run removes.
  const auto restore = [&]() {
    for (auto place = parts.rbegin(); place != parts.rend(); ++place) {
      if (!place->aside.empty()) {
        int back = 0;
        if (!place->placed) {
          // The second name the old file took: the old file still stands at its own.
          if (!safe_path::entryIs(at, place->aside, place->old) || ::unlinkat(at, place->aside.c_str(), 0) != 0) back = -1;
        } else if (place->aside == place->written) {
          back = safe_path::exchange(at, place->written, place->own);
        } else {
          back = ::renameat(at, place->aside.c_str(), at, place->own.c_str());
        }
        if (back != 0 || !safe_path::entryIs(at, place->own, place->old)) {
          whole = false;
          log->print("Part file \"%s\" could not be put back: it is kept as \"%s\"", Log::flag_t::ERROR,
                     printable(run.directory + "/" + place->own).c_str(),
                     printable(run.directory + "/" + place->aside).c_str());
        }
      } else if (place->placed) {
        removeChecked(at, place->own, place->made);
      }
    }
    dropNote();
  };
  const auto failed = [&](const std::string& leaf) {
    log->print("%s for filename %s", Log::flag_t::ERROR, posix::errorText(errno).c_str(),
               printable(run.directory + "/" + leaf).c_str());
    restore();
    return false;
  };

  // A new file takes a name the old one holds in one step: the two are exchanged, and the old one
  // waits under the new one's staged name, where the old main file keeps finding it should
  // anything fail before the new main file is in place. Where the file system cannot exchange,
  // the old file takes a second name first and the new one is renamed over its own. A free name
  // is taken only while nothing has come to it. Whatever the step, the names afterwards must hold
  // the files checked, or it is undone.
  // The new file stands at its own name now; the step holds while the names hold what it moved.
  const auto placedAs = [&](Place& place, bool moved) {
    place.placed = true;
    if (moved && safe_path::entryIs(at, place.own, place.made)) return true;
    errno = ESTALE;
    return false;
  };
  const auto take = [&](Place& place) {
    if (!place.held) {
      if (safe_path::renameFree(at, place.written, place.own) != 0) return false;
      return placedAs(place, true);
    }
    if (safe_path::exchange(at, place.written, place.own) == 0) {
      place.aside = place.written;
      return placedAs(place, safe_path::entryIs(at, place.written, place.old));
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    const std::string aside = placing_journal::namesOf(run.name, place.part, journal).aside;
    if (::linkat(at, place.own.c_str(), at, aside.c_str(), 0) != 0) return false;
    place.aside = aside;
    if (!safe_path::entryIs(at, aside, place.old)) {
      // Not the file checked: its second name goes, and nothing of it is trusted.
      ::unlinkat(at, aside.c_str(), 0);
      place.aside.clear();
      errno = ESTALE;
      return false;
    }
    if (::renameat(at, place.written.c_str(), at, place.own.c_str()) != 0) return false;
    return placedAs(place, true);
  };
  for (Place& place : parts) {
    if (!take(place)) return failed(place.own);
  }
  // The old main file is replaced only while it is the file checked; a free name only while
  // nothing has come to it. This step makes the new container the one in place.
  if (main.held && !safe_path::entryIs(at, main.own, main.old)) {
    errno = ESTALE;
    return failed(main.own);
  }
  if (!take(main)) {
    const int error = errno;
    if (main.placed && main.held && main.aside == main.written) {
      // What came to the staged name was not the old main file: it goes back before anything.
      safe_path::exchange(at, main.written, main.own);
    } else if (main.placed && main.held) {
      ::renameat(at, main.aside.c_str(), at, main.own.c_str());
    } else if (main.placed) {
      removeChecked(at, main.own, main.made);
    } else if (!main.aside.empty()) {
      removeChecked(at, main.aside, main.old);
    }
    errno = error;
    return failed(main.own);
  }

  const bool synced = ::fsync(at) == 0;
  if (!synced) {
    log->print("The new container is in place but may not be on disk: its directory [%s] could not be synced",
               Log::flag_t::ERROR, printable(run.directory).c_str());
  }
  // An old file that stays holds what the new container left out: said, and the run does not end
  // as if all were done, though the new container stays whole and in place.
  const auto kept = [&](bool gone, const std::string& leaf) {
    if (gone) return;
    run.oldKept = true;
    log->print("\"%s\", a file of the container replaced, could not be removed: %s; the new container does not use "
               "it",
               Log::flag_t::ERROR, printable(run.directory + "/" + leaf).c_str(), posix::errorText(errno).c_str());
  };
  if (!main.aside.empty()) kept(removeChecked(at, main.aside, main.old), main.aside);
  // The new main file names the new part files: the old ones go, each entry itself and never
  // what a link there names, and so do the old part files the new container does not use.
  for (const Place& place : parts) {
    if (!place.aside.empty()) kept(removeChecked(at, place.aside, place.old), place.aside);
  }
  for (const Place& place : unused) {
    kept(placing_journal::dropUnused(at, place.own, place.old.st_dev, place.old.st_ino, admit), place.own);
  }
  dropNote();
  return synced;
}

Vorlan::AdditionNote Vorlan::noteAddition(const Packing& run) {
  const posix::Descriptor folder = run.folder(O_RDONLY);
  const std::string mainLeaf = leafOf(run.directory, run.mainFile());
  struct stat oldMain;
  if (!folder || ::fstatat(folder.get(), mainLeaf.c_str(), &oldMain, AT_SYMLINK_NOFOLLOW) != 0) {
    log->print("%s for filename %s", Log::flag_t::ERROR, posix::errorText(errno).c_str(),
               printable(run.mainFile()).c_str());
    return {};
  }
  // The commit replaces the main file by its name: what stands there is what it replaces.
  if (!S_ISREG(oldMain.st_mode)) {
    log->print("\"%s\" is not a file: it is not replaced, and nothing was changed", Log::flag_t::ERROR,
               printable(run.mainFile()).c_str());
    return {};
  }
  placing_journal::Entry main;
  main.newKnown = false;
  main.hadOld = true;
  main.oldDevice = oldMain.st_dev;
  main.oldInode = oldMain.st_ino;
  main.oldStamp = placing_journal::stampOf(oldMain);
  placing_journal::Journal journal{run.run, runMark(), {main}};
  for (const auto& [n, made] : run.madeParts) {
    const auto written = run.parts.find(n);
    if (written == run.parts.end()) continue;
    // Complete under its staged name: what it is there is what the note keeps of it.
    struct stat part;
    if (!safe_path::entryIs(folder.get(), leafOf(run.directory, written->second), made.first, made.second, &part)) {
      log->print("%s", Log::flag_t::ERROR, notWrittenHere(printable(written->second)).c_str());
      return {};
    }
    placing_journal::Entry entry{n, made.first, made.second};
    entry.newStamp = placing_journal::stampOf(part);
    journal.entries.push_back(entry);
  }
  const AdditionNote note{placing_journal::leafOf(run.name), oldMain.st_uid};
  const posix::Descriptor mainEntry(::openat(folder.get(), mainLeaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened;
  const Access access = mainEntry && ::fstat(mainEntry.get(), &opened) == 0 && opened.st_dev == oldMain.st_dev &&
                                opened.st_ino == oldMain.st_ino
                            ? accessOf(mainEntry.get())
                            : Access{std::string(), false};
  if (!placing_journal::write(folder.get(), note.leaf, journal,
                              placing_journal::Readers{&oldMain, access.acl, access.known})) {
    log->print("%s for filename %s", Log::flag_t::ERROR, posix::errorText(errno).c_str(),
               printable(run.directory + "/" + note.leaf).c_str());
    return {};
  }
  return note;
}

placing_journal::finish_t Vorlan::settleAddition(const Packing& run, const AdditionNote& note) {
  const posix::Descriptor folder = run.folder(O_RDONLY);
  const uid_t runner = ::geteuid();
  const placing_journal::Admit admit = [runner, owner = note.owner](uid_t uid) { return uid == runner || uid == owner; };
  std::string unresolved;
  const placing_journal::finish_t outcome =
      folder ? placing_journal::finish(folder.get(), run.name, note.leaf, admit, unresolved)
             : placing_journal::finish_t::UNRESOLVED;
  if (outcome == placing_journal::finish_t::UNRESOLVED) {
    log->print("Container %s is left unfinished: the next run that changes it puts it back whole",
               Log::flag_t::ERROR, printable(run.mainFile()).c_str());
  }
  return outcome;
}

}  // namespace brivok
