#pragma once
// The seventeen methods of the tool: one table of what each needs, whether it drives the
// progress handlers, and the function that runs it over the engine.
//
// A method's run returns the process's exit status: 0 when it did its work, 1 when it was
// refused (a required option missing) or the engine operation it stands on failed (a container
// that did not open or whose record could not be read whole, a failed pack, extraction, update
// or commit). The engine reports its own failures through the log; a refusal is logged here.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/reports.hpp"
#include "engine/vorlan.hpp"

namespace brivok {

class Chrono;
class FS;
class Framework;
class Log;
class Options;
class Progress;

class FileLock;
class Run;
class Staging;

// What a method requires before it runs, checked in the table's order; the first one missing
// refuses the run with its message.
enum class need_t : uint8_t {
  NONE = 0,
  NID,        // a node id other than 0
  CONTAINER,  // "vorlan"
  SOURCE,     // "vorlan" or "src"
  NAME,       // "name"
  LINK_NAME,  // "name", for a link
  MOVE,       // "vorlan", "dest" as a node id, and "nid" or "nids"
  RENAME,     // "vorlan", "nid" as a node id, and "name"
};

struct Method {
  const char* name;
  const char* description;  // as the usage text lists it
  std::array<need_t, 3> needs;
  bool handlers;       // registers the "nodes" and "progress" handlers
  const char* title;   // of the progress screen, when it has handlers
  const char* result;  // shown by the progress screen at 100 percent
  int (*run)(Run& run);
};

// In the order the usage text lists them.
const std::vector<Method>& methods();
// The method of that name, in any case; null for a text that names none.
const Method* findMethod(const Framework& fmk, const std::string& name);
// The table as the usage text lists it.
std::vector<reports::MethodLine> methodLines();
// The message that refuses a run missing a need.
const char* refusal(need_t need);

// The services a method runs with; none is owned.
struct Services {
  const Framework& fmk;
  const Log& log;
  const FS& fs;
  const Chrono& chrono;
  Vorlan& engine;
  Progress& progress;
  const Options& options;
  // Where the reports go (standard output in the tool).
  std::function<void(const std::string&)> output;
  // Told where a method writes a container, so that a signal leaves no staged file (optional).
  Staging* staging = nullptr;
};

// One run of one method: the options it reads (each read once, so that a warning about an
// option of the wrong kind is given once), and the steps the methods share.
class Run {
 public:
  // nid is the "nid" option as the start-up read it.
  Run(const Services& services, const Method& method, std::string pattern, std::optional<uint64_t> nid);

  // Checks the method's needs and runs it.
  int execute();

  const Services with;  // a copy: a run may outlive the caller's record of the services
  const Method& method;
  const std::string pattern;  // of dates
  const uint64_t nid;         // 0 when not given

  // Options, read once each: nothing when missing or of another kind.
  std::optional<std::string> text(const std::string& key);
  bool flag(const std::string& key);
  std::optional<uint64_t> id(const std::string& key);

  // True for 0 (the root) and for a node of the opened tree; false, said, for any other id.
  bool known(uint64_t node);
  // True when every one is known; each one that is not is said.
  bool known(const std::vector<uint64_t>& nodes);
  // False, said with the id to give instead, for a later piece of a file stored in pieces: a
  // method that acts on a file would leave the rest of it, or act on nothing at all.
  bool whole(uint64_t node);
  // True when none is such a piece; each one that is is said.
  bool whole(const std::vector<uint64_t>& nodes);
  // Logs the message as an error and gives the status of a refused run.
  int refuse(const char* message);
  // Reports that the method could not get the memory a step of it needed, naming the container.
  void shortOfMemory() noexcept;
  void show(const std::string& text) const;
  // Opens the container named by "vorlan" (resolved first when asked); true when it opened and
  // its record was read whole. A run that holds no lock of the container yet takes it shared
  // first, waiting while another run changes it.
  bool open(bool resolved);
  // What open does before it reads anything: the shared lock taken where no lock is held yet, and
  // a container left unfinished by a placing cut short refused. False, said, when the container
  // must not be read.
  bool settled();
  // Takes the lock of the container whose main file is at path, for the whole run of a method
  // that changes it; what ended runs of the container left beside it goes once the container has
  // opened (open) or, for a new one, when the run says so (sweep). False, said,
  // when another run holds the lock, reading or changing the container: a run that changes it
  // never waits, so that two changes made at once never both report success while one is lost,
  // and the user learns at once that the container is in use. False, said, too when the main file
  // stands there and this run may not rewrite it (mayRewrite): nothing has been written then.
  // A placing cut short is finished first; one that cannot be (a copy of the folder) refuses every
  // change but a pack, whose new container takes its place.
  bool lockForChange(const std::string& container, bool pack = false);
  // Whether this run may put a new file in place of the container's file at path (part: one of
  // its part files, else its main file); false, said, when it may not: a file the system does not
  // let this run's user write (its bits, a read-only mount, an immutable file), one in a folder it
  // may not write, or another user's in a sticky folder, which only its owner may replace. True
  // when no regular file stands there.
  bool mayRewrite(const std::string& path, bool part);
  // mayRewrite for every part file the record of the opened container names: an edit may rewrite
  // any of them.
  bool partFilesWritable();
  // Removes what ended runs of the container locked for change left beside it, once.
  void sweep();
  // The tree of the method: the container named by "vorlan", else the source named by "src"
  // ("." when empty), scanned into memory. True when it could be had.
  bool source();
  // False, said, when "vorlan" names no file: a missing container would open as a new, empty
  // one, which a method that reads must not report as an empty container. unsteered first.
  bool present();
  // False, said (what names the path: "Container", "Source"), when path reaches its file through a
  // link another user planted in a sticky folder anyone may write (the system's rule for such
  // links, kept whatever it is set to).
  bool unsteered(const std::string& path, const char* what);
  // Walks a source into folder parent; false, said, when there is nothing to walk.
  bool scan(const std::string& path, uint64_t parent);
  // At the end of a run that packed a walked source: how many links it left out because their
  // target does not exist (each was named by the walk).
  void linksLeftOut();
  // The same for the FIFOs, sockets and devices it left out.
  void specialsLeftOut();
  // Sets the copy password for an edit, when one is given.
  void copyPassword();
  // The directory a method writes into (and the container's name, when given); false, said,
  // when it is not a directory and cannot be made one.
  bool destination(const std::string& directory, const std::string& name);
  // The destination of a rewrite: the directory of the resolved container.
  void containerDirectory(const std::string& container);
  // Registers the handlers and titles the progress screen, for a method that has handlers.
  void watch();
  // The directory and name of the container the method is about to write, and its main file's
  // extension as written.
  // folder: the directory as the engine opened it, where the run writes its files, or -1.
  void stage(const std::string& directory, const std::string& name, int folder = -1,
             const std::string& extension = std::string(vorlan_rules::mainExtension));
  // The warning that a default directory is the current one.
  void currentDirectory(const char* format, const std::string& given);
  // Whether what a run that read the container without its lock read is of one version: true
  // unless the main file's name or a part file's has come to hold another file, or its file was
  // written or renamed, or a placing is under way, since the run began. False, said once,
  // otherwise: a method asks it before it reports what it read as a verdict on the container, and
  // every run asks it at its end.
  bool readWhole();

  // A node as the listings show it.
  reports::Listed listed(const Vorlan::Node& node) const;
  std::string displayName(const Vorlan::Node& node) const;

 private:
  // What the two handlers share; they run under its mutex on the engine's threads.
  struct Watch {
    std::mutex guard;
    uint8_t percent = 0;
    std::string remaining;
    bool status = false;  // the status lines are shown
  };

  // The closing line of the status lines, after the last line of the work.
  void closeStatus();
  bool satisfied(need_t need);

  std::map<std::string, std::optional<std::string>> texts;
  std::map<std::string, bool> flags;
  std::map<std::string, std::optional<uint64_t>> ids;
  std::shared_ptr<Watch> watchState;
  // The container's lock, held until the run ends.
  std::shared_ptr<FileLock> containerLock;
  // The container locked for change whose leftovers are not swept yet.
  std::string lockedForChange;
  // What a reader that could take no lock found of the container before it read any of it: a run
  // that changes the container meanwhile may put the files of its new version under the reader.
  // Null for a run that holds the lock.
  struct Unlocked;
  std::shared_ptr<const Unlocked> unlocked;
  // Whether the container read without its lock has changed since unlocked was seen: the one
  // question readWhole asks, the engine asks while it reads (see Vorlan::readChanges) and the log
  // asks before a warning or an error (Log::withhold). Made on the main thread on first use, then
  // safe from any thread; once true, it stays true.
  const std::function<bool()>& readChanges();
  std::function<bool()> changedSince;
  bool changeSaid = false;  // the run has said why what it read is no verdict (a change, a note)
};

// The runners, one per method (methods.cpp: reading and writing; methods_edit.cpp: editing).
namespace runners {
int intract(Run& run);
int extract(Run& run);
int diagnostic(Run& run);
int search(Run& run);
int folder(Run& run);
int info(Run& run);
int detailed(Run& run);
int count(Run& run);
int size(Run& run);
int parts(Run& run);
int author(Run& run);
int encrypt(Run& run);
int move(Run& run);
int rename(Run& run);
int mklink(Run& run);
int remove(Run& run);
int append(Run& run);
}  // namespace runners

}  // namespace brivok
