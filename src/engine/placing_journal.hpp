#pragma once
// The note a run keeps while it places a packed container, ".<name>.avn.place" beside it (beside
// its lock file ".<name>.avn.lock"). One name suffices: only the run that holds the container's
// lock alone places it. A reader finds the note by that name, so it needs no listing of the
// folder. Notes of an earlier form, ".<name>.<mark>.place", are still found by listing and
// finished the same way; no run writes them any more. From
// before the first rename until every file of one container is in place, the names of the
// container hold files of two packs; a run killed then (SIGKILL, a crash, a power cut) leaves this
// note, which tells the next run what each name held and holds:
//
//   vorlan placing 2
//   marks <written mark> <aside mark>
//   <part> <new file> <old file>     (part 0: the main file)
//   ...
//   end
//
// where a file is "<device> <inode> <size> <seconds>.<nanoseconds>", its modification time the
// last two, and one that was not there is "- - - -". A file is known by what a copy and a restore
// keep and change, not by its inode alone: a copy of the folder (cp -a, rsync -a) gives every file
// another inode and keeps its size and time, a restore from a backup writes other bytes into the
// same inode and gives it the backup's time. The name holds the file of the note when it holds one
// of its size and time, the very file or a copy of it; one whose size or time is another is not
// it, whatever its inode. Where the old and the new file of a name are alike in both, only the
// inode tells them apart. A note of the first version ("vorlan placing 1", no size or time) names
// files by device and inode alone: it is read, and finished only where nothing tells of a change
// since it was written (see finish).
//
// Each file of the run was written under the staged name
// of the written mark; an old file that leaves its own name waits under that name (exchanged with
// the new file) or under the staged name of the aside mark (where the file system cannot exchange).
// A new main file that is unknown is not known yet: an addition's, which its commit writes and
// renames over the old one only after the new part files took their free names; whatever file of
// the container's stands at the main file's name then, if neither the old one nor another file
// under its inode, is the new one. A part file whose new file is unknown is an old one the new
// container does not use: it keeps its name until the new main file holds its own, and then goes.
//
// Until the new main file holds the main file's name, the old main file is the container and
// names its old part files: whoever finds the note puts every old file back. Once it holds it,
// the new one is the container: the placing is carried forward and the old files go. A reader that
// finds the note reads nothing: the names may hold a mix of the two.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivok::placing_journal {

// What a copy keeps of a file and a restore changes: its size and its modification time.
struct Stamp {
  uint64_t size = 0;
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  bool operator==(const Stamp&) const = default;
};
Stamp stampOf(const struct stat& status);

// One file of the container: its part number (0 for the main file), the new file and the old one.
struct Entry {
  uint32_t part = 0;
  dev_t newDevice = 0;
  ino_t newInode = 0;
  bool hadOld = false;
  dev_t oldDevice = 0;
  ino_t oldInode = 0;
  // False for the main file of an addition (whatever file stands at its name once the old one no
  // longer does), and for an old part file that the new container does not use.
  bool newKnown = true;
  Stamp newStamp{};
  Stamp oldStamp{};
  bool operator==(const Entry&) const = default;
};

struct Journal {
  std::string writtenMark;
  std::string asideMark;
  std::vector<Entry> entries;  // the main file's first
  // False for a note of the first version, whose entries have no stamps.
  bool stamped = true;
  bool operator==(const Journal&) const = default;
};

// Whose files a run may act on beside the container (writers.hpp: those who may change it): a
// note of anyone else is no note, and a file of anyone else is neither moved nor removed. A note
// or file of theirs with a second name (a snapshot's hard links) is trusted as one with one name:
// only this folder's names of it are ever renamed or removed, the others keep their files.
using Admit = std::function<bool(uid_t)>;

// What every note begins with; a note of the first version began with firstHead.
inline constexpr std::string_view head = "vorlan placing 2";
inline constexpr std::string_view firstHead = "vorlan placing 1";

// Whether leaf is the temporary name a note of some container was written under.
bool isTemporary(const std::string& leaf);
// Whether the file open at fd begins as a note of either version does, as far as it goes.
bool beginsAsNote(int fd);

// The most a note may hold: a container has far fewer part files than this allows.
inline constexpr size_t maxBytes = 1 << 20;

// The note's text, of the version journal.stamped tells (only tests write the first).
std::string encode(const Journal& journal);
// Reads text as encode writes it, of either version, every byte checked as outside input: false
// for anything else (a number out of range or with a leading zero, a time of another shape, a
// mark of another shape, a part named twice, no main file, no "end").
bool decode(std::string_view text, Journal& journal);

// Whether entry is an old part file that the new container does not use.
bool unused(const Entry& entry);

// Whether an old part file the new container does not use, as status tells, may go: a regular
// file or a link, of an owner admit takes. Only the container's name goes: a second name (a
// snapshot's) keeps the bytes.
bool mayDrop(const struct stat& status, const Admit& admit);
// Removes leaf, such an old part file, where it still is device/inode and may go. False, with
// errno, only when it is and may go but the system kept it.
bool dropUnused(int folder, const std::string& leaf, dev_t device, ino_t inode, const Admit& admit);

// ".<name>.avn.place": the name every run gives its note.
std::string leafOf(const std::string& name);
// ".<name>.<mark>.place": the name an earlier version gave the note of its run mark.
std::string leafOf(const std::string& name, const std::string& mark);
// Whether leaf is a note of the container name, of either form.
bool isJournal(const std::string& leaf, const std::string& name);

// The names of one file of the container name: its own, the staged one it was written under, and
// the one an old file waits under where the file system cannot exchange.
struct Names {
  std::string own;
  std::string written;
  std::string aside;
};
Names namesOf(const std::string& name, uint32_t part, const Journal& journal);

// What finishing the notes beside a container came to.
enum class finish_t : uint8_t {
  NONE,        // no note of the container that this run trusts
  PUT_BACK,    // the old container is whole again
  CARRIED,     // the new container is whole
  UNRESOLVED,  // a name holds neither what the note says it held nor what it put there (a restore
               // that wrote other bytes into it, a copy that kept no times), or the old main file of a
               // note of the first version changed after it: nothing more was touched, and the note stays
  PLANTED,     // the note's name holds a file that is no note of one who may change the container:
               // no placing can keep its note there
};

// The trusted notes of the container name in the directory open at folder (regular, of an owner
// admit takes, whatever its number of names), by leaf: the note's own name first, found with one
// look, then those of the earlier form where the folder can be listed. An empty one is none: a
// note takes its name only once written, and one left empty (by a run that made it under its
// name, killed before it was written or synced) was made before anything moved.
std::vector<std::string> present(int folder, const std::string& name, const Admit& admit);

// Removes the trusted empty notes of the container name, for a run that holds the container's lock
// alone: the staged files beside them are then leftovers like any others.
void dropEmpty(int folder, const std::string& name, const Admit& admit);

// Finishes the placing the note leaf (one present() gave) tells of, for a run that holds the
// container's lock alone; the note goes once the container is whole, and an empty one at once
// (NONE). unresolvedName receives the name that could not be resolved. A note of the first version
// names files by inode alone, which a restore into them keeps: its old container is put back only
// while the old main file has not changed since the note was written (a restore, a chmod, a second
// name all change it), and carried forward leaves the old part files the new one does not use.
finish_t finish(int folder, const std::string& name, const std::string& leaf, const Admit& admit,
                std::string& unresolvedName);

// What a note written beside a container is given: the main file's owner and group where the run
// may give them, its read and write bits and its access ACL, so that the note opens to exactly
// those who may read the container (any of whom may have to finish it). Without a main file the
// note stays the runner's, 0600.
struct Readers {
  const struct stat* main = nullptr;
  std::string acl;
  bool aclKnown = true;
};

// Writes journal as the note leaf in the directory open at folder, synced with the folder, and
// given to readers. The name holds the whole note or nothing, whenever the run stops: the note is
// written under another name first. It takes a free name only. False with errno on failure, and
// no note of this run left.
bool write(int folder, const std::string& leaf, const Journal& journal, const Readers& readers);

}  // namespace brivok::placing_journal
