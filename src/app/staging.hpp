#pragma once
// The files a run writes beside a container before they take their final names: the staged
// main and part files of a pack (".<name>.<run>.avn", ".<name>_<n>.<run>.pvn", the run mark
// ending in the process id) and the temporaries every part file is written through
// (".<leaf>.<digits>.tmp"). A run ended by a signal does not reach the code that removes them, so
// the signal path asks this record to.
//
// Only this process's files go: a staged name whose run mark ends in this process's id, or a
// temporary this process holds open. The container's own files, and its lock file, are never
// touched, whatever the container's name; nor is a file whose first bytes are not those of the
// tool's files, whatever its name, nor one that belongs to neither the runner nor one who may
// change the container.
//
// A run killed outright (SIGKILL, a power cut) removes nothing; what it left is swept by the next
// run that changes the same container, once it holds the container's lock. One killed while it
// placed a container leaves a note of it, and the old files under staged names: the next such run
// finishes that placing first, and nothing is swept while a note stays.
//
// The container's lock itself the kernel drops when the process ends, but its file would stay:
// the signal path leaves the lock, which removes the file, once the run's files are gone.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "engine/placing_journal.hpp"
#include "engine/vorlan.hpp"
#include "runtime/posix.hpp"

namespace brivok {

class FileLock;

class Staging {
 public:
  // Where the container being written lives, its main file "<name>.<extension>"; replaces what
  // was recorded. With a folder (a descriptor of that directory, duplicated here) the files are
  // removed there, wherever the directory's path leads by then: the run writes them through that
  // folder.
  void watch(const std::string& directory, const std::string& name, int folder = -1,
             const std::string& extension = std::string(vorlan_rules::mainExtension));
  // The container's lock the run holds; replaces what was recorded. Kept alive by this record: a
  // run that ends while a signal's cleanup starts must not be leaving the lock (and removing its
  // file) by itself while the cleanup, finding no lock, ends the process between the two steps.
  void lock(const std::shared_ptr<FileLock>& held);
  // Removes this process's staged files and temporaries of the recorded container, then leaves
  // the recorded lock; the number of files removed.
  unsigned erase() const;

  // Whether leaf is a staged file or temporary of the container name written by the process
  // whose id is pid, open telling whether this process holds the file open.
  static bool ours(const std::string& leaf, const std::string& name, const std::string& pid, bool open,
                   const std::string& extension = std::string(vorlan_rules::mainExtension));

  // Whether leaf is a staged file or temporary of the container name whose main file bears
  // extension (as written): what a run of it writes beside the container, other than the
  // container's own files and its lock file.
  static bool staged(const std::string& leaf, const std::string& name,
                     const std::string& extension = std::string(vorlan_rules::mainExtension));
  // What a sweep came to: what it removed, and what the system kept it from removing (a folder
  // with the sticky bit, a temporary directory of another user's that this run may not enter),
  // named by the first of them, with who may remove them besides root.
  struct Swept {
    unsigned removed = 0;
    unsigned kept = 0;
    std::string firstKept;    // its leaf
    std::set<uid_t> removers;
  };
  // Removes, from directory, what runs of the container name that have ended left there: every
  // staged file and temporary of that name that begins as the tool's files do, or that this run
  // may not read (the name only: a file with other names stays whole under those, as a user's
  // hard link keeps it), and every temporary directory no process holds that holds nothing but
  // chunks, each belonging to the runner or to one who may change the container: whatever runs of
  // any of them left, any of them clears. What was checked through a descriptor is removed through
  // it, never again by name. Only for a run that holds the container's lock exclusively: no other
  // run of the container can be going on then, so whatever of it is there is left over (a run
  // mark's process id would prove less, as ids are used again). The temporary directories carry
  // no container's name, and runs of other containers in the directory may be working in theirs:
  // those they hold stay. The number removed.
  // While a placing of the container was cut short (its note is there, see placing_journal), the
  // staged files may hold the only copy of a file of the old or the new container: a sweep removes
  // none of them then, also where the note cannot be finished (a copy of the folder). Once a pack
  // over such a container has replaced the note with its own and is whole, they are leftovers of a
  // replaced container like any others.
  // A main file whose extension is written otherwise than "avn" has no placing, part files or
  // notes of its own: those of "<name>.avn" are neither swept nor finished for it.
  static Swept sweep(const std::string& directory, const std::string& name,
                     const std::string& extension = std::string(vorlan_rules::mainExtension));

  // What finishing the placings beside a container came to.
  struct Finished {
    placing_journal::finish_t outcome = placing_journal::finish_t::NONE;
    std::string name;                     // UNRESOLVED: the name that could not be resolved;
                                          // PLANTED: the note's name
    std::pair<dev_t, ino_t> note{0, 0};   // UNRESOLVED: the note that stays
    uid_t owner = 0;                      // PLANTED: whose file stands at the note's name
    mode_t kind = 0;                      // and of what type (S_IFMT bits)
  };
  // Finishes the placings of the container name in directory that were cut short (a run killed
  // while it renamed the files of a pack into place): each container put back whole, the old one
  // or the new one, whoever of those who may change it (writers.hpp) left it. Only for a run that
  // holds the container's lock alone, before it reads the container. A note of anyone else is no
  // note, and what it names stays; a file of anyone else at the note's name is PLANTED.
  static Finished finishPlacing(const std::string& directory, const std::string& name,
                                const std::string& extension = std::string(vorlan_rules::mainExtension));
  // Whether a placing of the container name was cut short and not finished: its names may hold
  // the files of two packs, which no reader must take for one container. The note is found by its
  // name, so a reader who may enter the folder but not list it finds it too.
  static bool unfinished(const std::string& directory, const std::string& name,
                         const std::string& extension = std::string(vorlan_rules::mainExtension));
  // Whether a placing of this version's (its note under the fixed name) is under way or was cut
  // short: what a run that began reading with no note there asks again and again, by one look.
  static bool placingUnderWay(const std::string& directory, const std::string& name,
                              const std::string& extension = std::string(vorlan_rules::mainExtension));

 private:
  struct Owners;
  // Whose files a sweep, a finish or the signal path may act on beside the container name in the
  // directory open at folder: the runner's, and those of anyone who may change the container
  // (writers.hpp; root and the folder's owner when there is no container yet).
  static Owners ownersOf(int folder, const std::string& name, const std::string& extension);
  static posix::Descriptor folderOf(const std::string& directory);
  // Whether a placing of the container name, main file "<name>.<extension>", was cut short: its
  // trusted notes are there. A main file of another extension has none.
  static bool placingCutShort(int folder, const std::string& name, const std::string& extension, const Owners& owners);
  // Removes the name leaf in folder when it is that of a regular file of an owner owners admit,
  // that begins as the tool's files do or that this run may not read, and with among one of those
  // files; whatever other names the file has, which keep it. Whether it went; what the system
  // kept goes into kept, when given.
  static bool removeWritten(int folder, const std::string& leaf, const Owners& owners,
                            const std::set<std::pair<dev_t, ino_t>>* among, Swept* kept = nullptr);
  // Removes the chunk directory leaf in folder when no run holds it and it holds nothing but chunk
  // files, it and they of owners owners admit; whether it went. One of theirs this run may not
  // enter, or remove, goes into kept.
  static bool removeChunks(int folder, const std::string& leaf, const Owners& owners, Swept& kept);

  mutable std::mutex guard;  // guards directory, held, name, extension and containerLock
  std::string directory;
  std::shared_ptr<posix::Descriptor> held;  // the directory as given to watch, or null
  std::string name;
  std::string extension;  // of the main file, as written
  std::shared_ptr<FileLock> containerLock;
};

}  // namespace brivok
