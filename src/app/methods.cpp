#include "app/methods.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "app/options.hpp"
#include "app/progress.hpp"
#include "app/staging.hpp"
#include "chrono/chrono.hpp"
#include "engine/callbacks.hpp"
#include "runtime/access_list.hpp"
#include "runtime/fs.hpp"
#include "runtime/lock.hpp"
#include "runtime/new_file.hpp"
#include "runtime/log.hpp"
#include "runtime/os.hpp"
#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/writers.hpp"
#include "text/fmk.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

using party_t = Vorlan::party_t;

constexpr std::array<need_t, 3> needs(need_t first = need_t::NONE, need_t second = need_t::NONE,
                                      need_t third = need_t::NONE) {
  return {first, second, third};
}

const std::vector<Method> table = {
    {"INTRACT", "Create container", needs(need_t::NAME), true, "Create container",
     "Container created successfully", runners::intract},
    {"EXTRACT", "Retrieving data from container", needs(need_t::CONTAINER), true, "Extract", "Extract, is done",
     runners::extract},
    {"MOVE", "Moving Data in a Container", needs(need_t::MOVE), false, nullptr, nullptr, runners::move},
    {"SEARCH", "Search in container", needs(need_t::SOURCE, need_t::NAME), false, nullptr, nullptr,
     runners::search},
    {"APPEND", "Adding node to container", needs(need_t::CONTAINER), true, "Append", "Append, is done",
     runners::append},
    {"DELETE", "Removing node from container", needs(need_t::NID, need_t::CONTAINER), true, "Delete",
     "Delete, is done", runners::remove},
    {"RENAME", "Rename node from container", needs(need_t::RENAME), false, nullptr, nullptr, runners::rename},
    {"FOLDER", "Retrieve the directory the node belongs to", needs(need_t::NID, need_t::SOURCE), false, nullptr,
     nullptr, runners::folder},
    {"INFO", "Displaying information about nodes", needs(need_t::SOURCE), false, nullptr, nullptr, runners::info},
    {"DETAILED", "Displaying detailed information about nodes", needs(need_t::SOURCE), false, nullptr, nullptr,
     runners::detailed},
    {"COUNT", "Counting the number of nodes", needs(need_t::SOURCE), false, nullptr, nullptr, runners::count},
    {"SIZE", "Node size calculation", needs(need_t::SOURCE), false, nullptr, nullptr, runners::size},
    {"PARTS", "Container partition Count", needs(need_t::SOURCE), false, nullptr, nullptr, runners::parts},
    {"AUTHOR", "Container author information", needs(need_t::CONTAINER), false, nullptr, nullptr,
     runners::author},
    {"MKLINK", "Create symlink in container", needs(need_t::NID, need_t::CONTAINER, need_t::LINK_NAME), false,
     nullptr, nullptr, runners::mklink},
    {"ENCRYPT", "Checking if the container is encrypted", needs(need_t::CONTAINER), false, nullptr, nullptr,
     runners::encrypt},
    {"DIAGNOSTIC", "Conducting container diagnostics", needs(need_t::CONTAINER), true, "Diagnostic",
     "Diagnostic, is done", runners::diagnostic},
};

// The methods that read one node through "nid". A list in "nids" would leave them to act on a
// node other than the ones named (the root, when "nid" is missing), so they refuse it; MOVE
// and EXTRACT act on every node listed.
constexpr std::array<const char*, 10> oneNode = {"SEARCH", "APPEND", "DELETE", "RENAME", "FOLDER",
                                                 "INFO",   "DETAILED", "COUNT", "SIZE",  "MKLINK"};

bool readsOneNode(const Method& method) {
  return std::any_of(oneNode.begin(), oneNode.end(),
                     [&method](const char* name) { return std::string_view(name) == method.name; });
}

}  // namespace

const std::vector<Method>& methods() { return table; }

const Method* findMethod(const Framework& fmk, const std::string& name) {
  for (const Method& method : table) {
    if (fmk.compare(name, method.name)) return &method;
  }
  return nullptr;
}

std::vector<reports::MethodLine> methodLines() {
  std::vector<reports::MethodLine> lines;
  for (const Method& method : table) lines.push_back({method.name, method.description});
  return lines;
}

const char* refusal(need_t need) {
  switch (need) {
    case need_t::NID:
      return "Node ID not specified";
    case need_t::LINK_NAME:
      return "Symlink name is required to set";
    case need_t::MOVE:
    case need_t::RENAME:
      return "Container name and dest Node ID is required to set";
    case need_t::NONE:
    case need_t::CONTAINER:
    case need_t::SOURCE:
    case need_t::NAME:
      break;
  }
  return "Container name is required to set";
}

// ---- one run ----

Run::Run(const Services& services, const Method& method, std::string pattern, std::optional<uint64_t> nid)
    : with(services), method(method), pattern(std::move(pattern)), nid(nid.value_or(0)) {
  ids.emplace("nid", nid);
}

std::optional<std::string> Run::text(const std::string& key) {
  auto found = texts.find(key);
  if (found == texts.end()) found = texts.emplace(key, with.options.text(key)).first;
  return found->second;
}

bool Run::flag(const std::string& key) {
  auto found = flags.find(key);
  if (found == flags.end()) found = flags.emplace(key, with.options.flag(key).value_or(false)).first;
  return found->second;
}

std::optional<uint64_t> Run::id(const std::string& key) {
  auto found = ids.find(key);
  if (found == ids.end()) found = ids.emplace(key, with.options.id(key)).first;
  return found->second;
}

bool Run::satisfied(need_t need) {
  switch (need) {
    case need_t::NONE:
      return true;
    case need_t::NID:
      return nid != 0;
    case need_t::CONTAINER:
      return text("vorlan").has_value();
    case need_t::SOURCE:
      return text("vorlan") || text("src");
    case need_t::NAME:
    case need_t::LINK_NAME:
      return text("name").has_value();
    case need_t::MOVE:
      return text("vorlan") && id("dest") && (id("nid") || with.options.ids("nids"));
    case need_t::RENAME:
      return text("vorlan") && id("nid") && text("name");
  }
  return false;
}

int Run::execute() {
  if (readsOneNode(method) && with.options.present("nids")) {
    return refuse(with.fmk
                      .format("Method %s reads one node: give it with --nid (only MOVE and EXTRACT read --nids)",
                              method.name)
                      .c_str());
  }
  for (const need_t need : method.needs) {
    if (!satisfied(need)) return refuse(refusal(need));
  }
  try {
    int status = method.run(*this);
    // Asked whatever the method met: a read that failed may have failed for the change.
    if (!readWhole()) status = 1;
    if (status == 0) closeStatus();
    return status;
  } catch (const std::bad_alloc&) {
    // A step that found no memory for its work, on a container that may well be sound: said as
    // a read of it that ran short is, naming it, and the run fails as any failed run does.
    shortOfMemory();
    return 1;
  }
}

void Run::closeStatus() {
  // Said once the method is through, not at the last percent: workers may still name the nodes
  // they finished after the bytes of all of them were counted.
  if (!watchState || !watchState->status || !with.output) return;
  const std::lock_guard<std::mutex> hold(watchState->guard);
  with.output(reports::statusLine(100, "", method.result != nullptr ? method.result : ""));
}

void Run::shortOfMemory() noexcept {
  try {
    // Met where a change left the container under the run, it is no shortage of reading it.
    if (!readWhole()) return;
    const std::string reason = posix::errorText(ENOMEM);
    if (const auto container = text("vorlan")) {
      with.log.print("Container [%s] cannot be processed: %s", Log::flag_t::ERROR,
                     printable(with.fs.realPath(*container, false)).c_str(), reason.c_str());
    } else {
      with.log.print("Method %s cannot be completed: %s", Log::flag_t::ERROR, method.name, reason.c_str());
    }
    with.progress.flush();
  } catch (const std::exception&) {
    // Not even the report found room: the status still says the run failed.
  }
}

int Run::refuse(const char* message) {
  with.log.print("%s", Log::flag_t::ERROR, message);
  // On the progress screen a line logged after the last redraw shows only when flushed.
  with.progress.flush();
  return 1;
}

bool Run::known(uint64_t node) {
  if (node == 0 || with.engine.node(node).second != nullptr) return true;
  with.log.print("Node %llu does not exist", Log::flag_t::ERROR,
                 static_cast<unsigned long long>(node));
  with.progress.flush();
  return false;
}

bool Run::known(const std::vector<uint64_t>& nodes) {
  bool all = true;
  for (const uint64_t each : nodes) all = known(each) && all;
  return all;
}

bool Run::whole(uint64_t node) {
  const Vorlan::Node* found = with.engine.node(node).second;
  if (found == nullptr || found->type != Vorlan::party_t::FILE || found->num == 0) return true;
  const std::string message =
      with.fmk.format("Node %llu is a piece of the file \"%s\": give its node id %llu",
                      static_cast<unsigned long long>(node), printable(with.engine.path(found->fid, false)).c_str(),
                      static_cast<unsigned long long>(found->fid));
  refuse(message.c_str());
  return false;
}

bool Run::whole(const std::vector<uint64_t>& nodes) {
  bool all = true;
  for (const uint64_t each : nodes) all = whole(each) && all;
  return all;
}

void Run::show(const std::string& text) const {
  if (with.output) with.output(text);
}

namespace {

// The container's lock file, beside its main file at path.
std::string lockPathOf(const std::string& container) {
  const size_t slash = container.rfind('/');
  if (slash == std::string::npos) return vorlan_rules::lockFile(container);
  return container.substr(0, slash + 1) + vorlan_rules::lockFile(container.substr(slash + 1));
}

// The container whose main file is at path: its folder, its name, and its main file's extension
// as written, which tells its own names from those of a main file that differs in its letters.
struct ContainerAt {
  std::string directory;
  std::string name;
  std::string extension;
};
ContainerAt containerOf(const std::string& path) {
  auto [directory, leaf] = safe_path::folderAndName(path);
  const size_t dot = leaf.rfind('.');
  if (dot == std::string::npos || dot == 0) return {directory, leaf, {}};
  return {directory, leaf.substr(0, dot), leaf.substr(dot + 1)};
}

// "user <name>", or its number when it has none.
std::string user(uid_t uid) {
  const std::string name = OS().user(uid);
  return "user " + (name.empty() ? std::to_string(uid) : printable(name));
}

// Who holds the container's lock, for a run that does not wait for them.
std::string notWaitedFor(const FileLock::Blocker& blocker) {
  if (blocker.lockFileOwner) return "belongs to " + user(*blocker.user) + " and is held";
  if (blocker.pid == 0) return "is held by a process this run cannot see";
  const std::string process = "is held by process " + std::to_string(blocker.pid);
  return blocker.user ? process + " of " + user(*blocker.user) : process + ", which this run cannot see";
}

// How long a reader waits for a run of the container's owner, when that is another user: the
// owner decides how long its lock is held, and could stop every read of the reader's for ever.
constexpr std::chrono::seconds ownersRunWait{10};

// The terms of the container's lock. Whoever may change the container is trusted: their lock file,
// and their runs by a reader (for a while). The lock file opens to those who may write the main
// file, as its access list (or its bits) says, and to no one else. A reader makes none.
FileLock::Terms lockTermsOf(const std::string& container, bool changing) {
  FileLock::Terms terms;
  terms.trustedLockFileOnly = changing;
  terms.make = changing;
  if (!changing) terms.othersWait = ownersRunWait;
  const posix::Descriptor main(::open(container.c_str(), O_PATH | O_CLOEXEC));
  const posix::Descriptor folder(::open(safe_path::folderAndName(container).first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat mainFile;
  struct stat folderEntry;
  if (!main || !folder || ::fstat(main.get(), &mainFile) != 0 || ::fstat(folder.get(), &folderEntry) != 0) return terms;
  const std::string acl = accessOf(main.get()).acl;
  terms.owner = mainFile.st_uid;
  terms.group = mainFile.st_gid;
  // Bytes not in the system's form grant no more than the bits.
  terms.writers = access_list::decode(acl, mainFile.st_mode);
  if (!terms.writers) terms.writers = access_list::decode(std::string(), mainFile.st_mode);
  terms.trusts = [mainFile, folderEntry, acl](uid_t user) { return mayChange(user, mainFile, acl, folderEntry); };
  return terms;
}

// What stands at the container's lock file name, for a run that would change the container and
// cannot use it.
std::string inTheWay(const FileLock::Blocker& found) {
  const std::string owner = user(*found.user);
  std::string said;
  switch (found.kind) {
    case S_IFREG:
      said = "belongs to " + owner;
      break;
    case S_IFLNK:
      said = "is a symbolic link of " + owner;
      break;
    case S_IFIFO:
      said = "is a FIFO of " + owner;
      break;
    case S_IFDIR:
      said = "is a folder of " + owner;
      break;
    default:
      said = "is a special file of " + owner;
      break;
  }
  return found.held ? said + " and is held" : said;
}

// Whether a file looked at again is the one looked at before, as nothing done to it since: a file
// put at its name is another one, and a file written, renamed or given another name since changed.
bool sameAsSeen(const struct stat& seen, const struct stat& now) {
  const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  return now.st_dev == seen.st_dev && now.st_ino == seen.st_ino && now.st_size == seen.st_size &&
         same(now.st_mtim, seen.st_mtim) && same(now.st_ctim, seen.st_ctim);
}

}  // namespace

struct Run::Unlocked {
  std::string path;  // the main file
  std::string directory;
  std::string name;       // the container's, without the main file's extension
  std::string extension;  // the main file's
  // The main file, held open for as long as the run: while it is, no file the system makes takes
  // its inode number (ext4 gives a new file the number of one just removed), so another file at
  // the name always shows another number.
  posix::Descriptor main;
  struct stat mainSeen {};
  // Each part file of the container's folder by name, as it was: its reads open it by name.
  std::vector<std::pair<std::string, struct stat>> parts;
  // When the folder's names last changed, as of the last look that found every part file as it
  // was: a run of this tool puts part files in place, and back, only by renames, which change it.
  // Looked at first, it spares a look at each of hundreds of part files before every extracted
  // file; only where the folder changed (another file made in it, a change) are they looked at.
  mutable std::mutex folderGuard;
  mutable timespec folderChanged{};  // folderGuard

  // What stands at the container's names now; null where its main file cannot be opened.
  static std::shared_ptr<const Unlocked> of(const std::string& container) {
    auto found = std::make_shared<Unlocked>();
    const ContainerAt at = containerOf(container);
    found->path = container;
    found->directory = at.directory;
    found->name = at.name;
    found->extension = at.extension;
    found->main = posix::Descriptor(::open(container.c_str(), O_PATH | O_CLOEXEC));
    if (!found->main || ::fstat(found->main.get(), &found->mainSeen) != 0) return nullptr;
    // Taken before the part files are: a rename after it shows as a later time.
    struct stat folderNow;
    if (::stat(at.directory.c_str(), &folderNow) == 0) found->folderChanged = folderNow.st_mtim;
    // A folder this user may not list hides its part files: the main file and the note still tell
    // of every change a run of this tool makes but one that puts back the part files of a placing
    // cut short.
    const posix::Descriptor folder(::open(at.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& leaf : folder ? posix::namesIn(folder.get()) : std::vector<std::string>()) {
      struct stat part;
      const std::string path = at.directory + "/" + leaf;
      if (vorlan_rules::partNumber(leaf, at.name) != 0 && ::stat(path.c_str(), &part) == 0) {
        found->parts.emplace_back(path, part);
      }
    }
    return found;
  }

  // Whether every name still holds what it held, with no placing under way: the main file
  // untouched, each part file the one it was, unrenamed.
  bool unchanged() const {
    struct stat now;
    if (::stat(path.c_str(), &now) != 0 || !sameAsSeen(mainSeen, now)) return false;
    if (!partsAsSeen()) return false;
    return !Staging::placingUnderWay(directory, name, extension);
  }

 private:
  bool partsAsSeen() const {
    if (parts.empty()) return true;
    struct stat folderNow;
    const bool timed = ::stat(directory.c_str(), &folderNow) == 0;
    {
      const std::lock_guard<std::mutex> hold(folderGuard);
      if (timed && folderNow.st_mtim.tv_sec == folderChanged.tv_sec && folderNow.st_mtim.tv_nsec == folderChanged.tv_nsec) {
        return true;
      }
    }
    struct stat now;
    for (const auto& [part, seen] : parts) {
      if (::stat(part.c_str(), &now) != 0 || !sameAsSeen(seen, now)) return false;
    }
    if (timed) {
      const std::lock_guard<std::mutex> hold(folderGuard);
      folderChanged = folderNow.st_mtim;
    }
    return true;
  }
};

bool Run::open(bool resolved) {
  if (!settled()) return false;
  const std::string path = text("vorlan").value_or("");
  const std::string real = with.fs.realPath(path, true);
  const bool opened = with.engine.vorlan(resolved ? real : path);
  // Only what stands beside a container that opened as one is swept: a name given by mistake
  // (a missing file, a document, a folder) never costs what lies beside it.
  if (opened) sweep();
  return opened && with.engine.complete();
}

bool Run::settled() {
  const std::string path = text("vorlan").value_or("");
  if (!containerLock) {
    if (!unsteered(path, "Container")) return false;
    // A run that changes the container replaces its main file and part files one by one: a
    // reader between two of those renames would read parts of two generations. A shared lock
    // keeps readers out while a run holds the lock to change it, and lets them read together
    // otherwise. A reader waits rather than fails, as a reader of a database does: the run
    // holding the lock ends, and what it leaves is as readable as what was there.
    const std::string container = with.fs.realPath(path, true);
    containerLock = std::make_shared<FileLock>();
    const auto waiting = [&] {
      with.log.print("%s is being changed by another run: waiting for it to end", Log::flag_t::INFO,
                     printable(container).c_str());
      with.progress.flush();
    };
    // The wait is for a run that changes the container: the reader's own user's, root's or, for a
    // while, the container owner's. Anyone else who can open the lock file could hold it for ever.
    const std::string lockPath = lockPathOf(container);
    // Where no lock file can be opened or made (a read-only medium, a folder this account may not
    // write, the lock file of those who may change the container) the container is read without
    // one, as it always was: refusing to read it would help no one.
    const FileLock::outcome_t taken =
        containerLock->take(lockPath, FileLock::access_t::SHARED, waiting, lockTermsOf(container, false));
    const FileLock::Blocker blocker = containerLock->blocker();
    // A hold no reader waits for (of a user who may not change the container, or unseen) stops no
    // read: read without the lock, a change made meanwhile fails the run, as it does any reader's
    // that finds no lock file.
    if (taken == FileLock::outcome_t::BUSY && !blocker.waited) {
      with.log.print("Container %s is read without its lock: its lock file %s %s, and a reader waits only for runs "
                     "of users who may change the container; a change made while it reads fails the run",
                     Log::flag_t::WARNING, printable(container).c_str(), printable(lockPath).c_str(),
                     notWaitedFor(blocker).c_str());
      with.progress.flush();
    } else if (taken == FileLock::outcome_t::BUSY) {
      with.log.print("Container %s is read without its lock: its lock file %s %s, and a reader waits no longer "
                     "than %lld seconds for a run of another user; a change made while it reads fails the run",
                     Log::flag_t::WARNING, printable(container).c_str(), printable(lockPath).c_str(),
                     notWaitedFor(blocker).c_str(), static_cast<long long>(ownersRunWait.count()));
      with.progress.flush();
    }
    // Taken before the container is opened: a change that ends in between fails the read too.
    if (taken != FileLock::outcome_t::HELD) unlocked = Unlocked::of(container);
    if (with.staging != nullptr) with.staging->lock(containerLock);
  }
  // A run that changes the container has finished what a run cut short while placing its files
  // left; a reader cannot, and reads nothing of a container whose names may hold two packs.
  const std::string real = with.fs.realPath(path, true);
  if (const ContainerAt at = containerOf(real); Staging::unfinished(at.directory, at.name, at.extension)) {
    with.log.print("Container %s is unfinished: a run that puts its files in place is at work, or was cut short; "
                   "then the next run that changes it puts it back whole, or, where no run can (a restore of its "
                   "folder, a copy that kept no times), says so, and a pack over it makes it anew",
                   Log::flag_t::ERROR, printable(real).c_str());
    with.progress.flush();
    // The note that stops the reading is no change made under it: reading again helps no one
    // before a change puts the container back, so the run's end says nothing more of it.
    changeSaid = true;
    return false;
  }
  if (unlocked) {
    // Asked by the engine before it reports what it read, and by the log before any layer's
    // warning or error: a read that met what a change left says only that (readWhole).
    with.engine.readChanges(readChanges());
    with.log.withhold(readChanges());
  }
  return true;
}

const std::function<bool()>& Run::readChanges() {
  if (changedSince || !unlocked) return changedSince;
  // Every change ends by putting a new main file in place, puts part files in place by name, or
  // puts back those of a placing cut short, and a placing under way leaves its note: the same
  // files, untouched, and no note mean no change overlapped the reading so far. A part file put
  // in place and put back again before the run asks shows its rename all the same.
  auto changed = std::make_shared<std::atomic<bool>>(false);
  changedSince = [seen = unlocked, changed] {
    if (changed->load()) return true;
    if (seen->unchanged()) return false;
    changed->store(true);
    return true;
  };
  return changedSince;
}

bool Run::readWhole() {
  if (!unlocked) return true;
  if (changeSaid) return false;
  if (!readChanges()()) return true;
  changeSaid = true;
  // The one line said of a read the change spoilt, whatever the layers kept back.
  with.log.withhold({});
  const std::string real = with.fs.realPath(text("vorlan").value_or(""), true);
  with.log.print("Container %s was changed by another run while this run read it without its lock: what was read "
                 "may mix two versions of it, and the run fails; read it again",
                 Log::flag_t::ERROR, printable(real).c_str());
  with.progress.flush();
  return false;
}

bool Run::lockForChange(const std::string& container, bool pack) {
  const std::string lockPath = lockPathOf(container);
  const FileLock::Terms terms = lockTermsOf(container, true);
  auto lock = std::make_shared<FileLock>();
  const auto notChanged = [&](const std::string& why) {
    with.log.print("Container %s is not changed: its lock file %s %s", Log::flag_t::ERROR,
                   printable(container).c_str(), printable(lockPath).c_str(), why.c_str());
    with.progress.flush();
    return false;
  };
  // Another user's lock file is never used, nor waited for: its owner may hold it for ever.
  std::string removeIt = "; no run trusts a lock file of a user who may not change the container: remove it to "
                         "change the container";
  // In a folder where anyone may make files but only their owners remove them, the container's
  // owner cannot remove what another user planted there.
  const std::string askRoot = "in a folder with the sticky bit only its owner, the folder's owner or root may remove "
                              "it: ask root to remove it, or move the container to another folder";
  bool sticky = false;
  if (struct stat folder; ::stat(safe_path::folderAndName(container).first.c_str(), &folder) == 0 &&
                          (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != ::geteuid() && ::geteuid() != 0) {
    sticky = true;
    removeIt = "; no run trusts a lock file of a user who may not change the container, and " + askRoot;
  }
  // The file system keeps a folder with the append-only attribute from giving up any name, the
  // lock file's included: asked before the lock is made there, as whatever it says cannot change.
  if (const std::string kept = safe_path::keptRefusal(container, false); !kept.empty()) {
    with.log.print("%s", Log::flag_t::ERROR, kept.c_str());
    with.progress.flush();
    return false;
  }
  switch (lock->take(lockPath, FileLock::access_t::EXCLUSIVE, nullptr, terms)) {
    case FileLock::outcome_t::HELD:
      break;
    case FileLock::outcome_t::BUSY: {
      // One who may not change the container holds the lock of an older run's file they could open.
      if (const FileLock::Blocker blocker = lock->blocker(); blocker.user) {
        return notChanged(notWaitedFor(blocker) + "; a run that changes it is stopped only by runs of users who may "
                                                  "change it: end that process, or remove "
                                                  "the lock file");
      }
      // Readers share the lock, a run that changes the container holds it alone: whether it can
      // be shared tells which of them is there.
      FileLock probe;
      const bool readers =
          probe.take(lockPath, FileLock::access_t::SHARED, nullptr, terms) == FileLock::outcome_t::HELD;
      with.log.print(readers ? "%s is being read by another run" : "%s is being changed by another run",
                     Log::flag_t::ERROR, printable(container).c_str());
      with.progress.flush();
      return false;
    }
    case FileLock::outcome_t::FOREIGN: {
      const FileLock::Blocker found = lock->blocker();
      if (!found.written) return notChanged(inTheWay(found) + removeIt);
      if (sticky && found.user != ::geteuid()) {
        return notChanged(inTheWay(found) + ", holds data and is no lock file, and " + askRoot);
      }
      return notChanged(inTheWay(found) +
                        ", holds data and is no lock file: remove it to change the container");
    }
    case FileLock::outcome_t::UNAVAILABLE: {
      const int failure = errno;
      // No folder, no container to guard: the run finds that out and says so itself.
      if (failure == ENOENT) return true;
      const FileLock::Blocker found = lock->blocker();
      // A lock file of one who may change the container, which this run can neither open nor remove.
      if (found.kind == S_IFREG && sticky && !found.held && found.user != ::geteuid()) {
        return notChanged(inTheWay(found) + " and cannot be opened: " + std::strerror(failure) +
                          ", and " + askRoot);
      }
      if (found.kind == S_IFREG && found.notTakenOver == EMLINK) {
        return notChanged(inTheWay(found) + " and cannot be opened: " + std::strerror(failure) +
                          "; it has another name, which no run's lock file has: remove it to change the container");
      }
      if (found.kind == S_IFREG && found.notTakenOver == EEXIST) {
        return notChanged(inTheWay(found) + " and cannot be opened: " + std::strerror(failure) + "; it is not taken " +
                          "over, as " + printable(lockPath) + ".gone, where it would be set aside, holds what this run " +
                          "may not remove: remove that to change the container");
      }
      if (found.kind == S_IFREG) {
        return notChanged(inTheWay(found) + " and cannot be opened: " + std::strerror(failure));
      }
      if (found.kind != 0 && sticky && found.user != ::geteuid()) {
        return notChanged(inTheWay(found) + ", not a lock file, and " + askRoot);
      }
      if (found.kind != 0) return notChanged(inTheWay(found) + ", not a lock file: remove it to change the container");
      // A folder the run may not write has no room for the lock file either: the rewrite check
      // says that of the folder, where the lock file alone would leave the reason unclear.
      if (!mayRewrite(container, false)) return false;
      with.log.print("Container %s cannot be locked: %s", Log::flag_t::ERROR, printable(container).c_str(),
                     std::strerror(failure));
      with.progress.flush();
      return false;
    }
  }
  // Asked once the lock is held, of the container as the last change left it: a run that may not
  // rewrite it is refused before it sweeps, stages or writes anything.
  if (!mayRewrite(container, false)) return false;
  containerLock = std::move(lock);
  if (with.staging != nullptr) with.staging->lock(containerLock);
  // Before anything reads the container: a placing cut short leaves names that hold two packs.
  const ContainerAt at = containerOf(container);
  const Staging::Finished finished = Staging::finishPlacing(at.directory, at.name, at.extension);
  const std::string named = printable(at.directory + "/" + finished.name);
  switch (finished.outcome) {
    case placing_journal::finish_t::NONE:
      break;
    case placing_journal::finish_t::PUT_BACK:
      with.log.print("%s was left unfinished by a run that was cut short while it put its files in place: the "
                     "container it replaced is put back",
                     Log::flag_t::WARNING, printable(container).c_str());
      break;
    case placing_journal::finish_t::CARRIED:
      with.log.print("%s was left unfinished by a run that was cut short while it put its files in place: its new "
                     "files are put in place",
                     Log::flag_t::WARNING, printable(container).c_str());
      break;
    case placing_journal::finish_t::UNRESOLVED:
      // What stands at the note's name and cannot be read as one is no placing a run can finish;
      // whether a run of this tool wrote it, nobody can tell.
      if (!pack && placing_journal::isJournal(finished.name, at.name)) {
        with.log.print("Container %s is not changed: \"%s\", the name of the note a placing keeps, holds no note "
                       "this version can read (a file put there, a damaged note, or one of a newer version): it is "
                       "neither changed nor removed; remove it to change the container where no run of this tool "
                       "wrote it, or pack the data anew over it (INTRACT with its name and folder)",
                       Log::flag_t::ERROR, printable(container).c_str(), named.c_str());
        with.progress.flush();
        return false;
      }
      // The names hold what no run can put back as it was (a restore of the folder, a copy that
      // kept no times): a pack makes a new container over them, and its note takes the place of
      // this one only once it is whole.
      if (pack) {
        with.log.print("%s was left unfinished by a run that was cut short while it put its files in place, and "
                       "\"%s\" holds neither the file its note says it held nor the one it put there: the new "
                       "container takes its place, and what the cut-short run left goes with the next change",
                       Log::flag_t::WARNING, printable(container).c_str(), named.c_str());
        with.engine.replaceNote(finished.note);
        break;
      }
      with.log.print("%s was left unfinished by a run that was cut short while it put its files in place, and "
                     "\"%s\" holds neither the file its note says it held nor the one it put there (a restore "
                     "wrote other bytes into it, or a copy did not keep its time): nothing is changed, and nothing "
                     "of it is removed; read the data from the folder it was copied or restored from, or pack the "
                     "data anew over it (INTRACT with its name and folder), which makes a new whole container",
                     Log::flag_t::ERROR, printable(container).c_str(), named.c_str());
      with.progress.flush();
      return false;
    case placing_journal::finish_t::PLANTED: {
      FileLock::Blocker standing;
      standing.user = finished.owner;
      standing.kind = finished.kind;
      with.log.print("Container %s is not changed: \"%s\", the name of the note its placing keeps, %s; no run "
                     "trusts a note of another user than root, the container's owner, the folder's owner or one "
                     "who may write the container: remove it to change the container (in a folder where only its "
                     "owner may remove it, ask root, or move the container to a folder of your own)",
                     Log::flag_t::ERROR, printable(container).c_str(), named.c_str(),
                     inTheWay(standing).c_str());
      with.progress.flush();
      return false;
    }
  }
  lockedForChange = container;
  return true;
}

bool Run::mayRewrite(const std::string& path, bool part) {
  const std::string refused = safe_path::rewriteRefusal(path, part);
  if (refused.empty()) return true;
  with.log.print("%s", Log::flag_t::ERROR, refused.c_str());
  with.progress.flush();
  return false;
}

bool Run::partFilesWritable() {
  for (const std::string& part : with.engine.partFiles()) {
    if (!mayRewrite(part, true)) return false;
  }
  return true;
}

void Run::sweep() {
  if (lockedForChange.empty()) return;
  const std::string container = std::exchange(lockedForChange, std::string());
  const ContainerAt at = containerOf(container);
  const Staging::Swept swept = Staging::sweep(at.directory, at.name, at.extension);
  if (swept.kept == 0) return;
  // What the system keeps from this run stays for a run of those it lets remove it: said once, so
  // that the space it holds is not lost without a word.
  std::string removers;
  size_t left = swept.removers.size();
  for (const uid_t remover : swept.removers) {
    if (remover == 0) {
      --left;
      continue;
    }
    removers += user(remover) + (--left == 0 ? " or " : ", ");
  }
  const std::string more = swept.kept == 1 ? "" : " and " + std::to_string(swept.kept - 1) + " more";
  with.log.print("What ended runs left beside container %s stays, as the system lets this run remove none of it: "
                 "\"%s\"%s; a change of the container by %sroot removes it",
                 Log::flag_t::WARNING, printable(container).c_str(),
                 printable(at.directory + "/" + swept.firstKept).c_str(), more.c_str(), removers.c_str());
  with.progress.flush();
}

bool Run::scan(const std::string& path, uint64_t parent) {
  if (with.engine.src(path, parent)) return true;
  // A walk that was stopped has been said by whoever stopped it.
  if (!with.engine.stopProcess()) {
    with.log.print("Source \"%s\" could not be read", Log::flag_t::ERROR, printable(path).c_str());
  }
  return false;
}

void Run::linksLeftOut() {
  const uint64_t count = with.engine.linksLeftOut();
  if (count == 0) return;
  with.log.print("%llu %s left out: %s target does not exist or leads into a loop of links",
                 Log::flag_t::WARNING, static_cast<unsigned long long>(count),
                 count == 1 ? "link was" : "links were", count == 1 ? "its" : "their");
}

void Run::specialsLeftOut() {
  const uint64_t count = with.engine.specialsLeftOut();
  if (count == 0) return;
  with.log.print("%llu special %s left out: the container holds no FIFOs, sockets or devices",
                 Log::flag_t::WARNING, static_cast<unsigned long long>(count),
                 count == 1 ? "file was" : "files were");
}

bool Run::unsteered(const std::string& path, const char* what) {
  std::string refused;
  if (!path.empty()) safe_path::openEntry(path, refused);
  if (refused.empty()) return true;
  // Nobody steers the run through a name planted in /tmp: it would read, or change, what its user
  // never named (and put a folder only its user may read into a container others may read).
  refuse((std::string(what) + " \"" + printable(path) + "\" goes through " +
          safe_path::refusedLink(printable(refused)) + ": it is not followed")
             .c_str());
  return false;
}

bool Run::present() {
  if (!unsteered(text("vorlan").value_or(""), "Container")) return false;
  const std::string path = text("vorlan").value_or("");
  if (path.empty() || with.fs.isFile(path)) return true;
  // A folder this account may not enter hides the file as well as its absence would: the
  // reason is said, so that the user looks at the permission and not for the file.
  struct stat entry;
  const int error = ::stat(path.c_str(), &entry) != 0 ? errno : 0;
  if (error != 0 && error != ENOENT) {
    with.log.print("Container file \"%s\" cannot be reached: %s", Log::flag_t::ERROR,
                   printable(with.fs.realPath(path, false)).c_str(),
                   posix::errorText(error).c_str());
  } else {
    with.log.print("Container file \"%s\" is not found", Log::flag_t::ERROR,
                   printable(with.fs.realPath(path, false)).c_str());
  }
  with.progress.flush();
  return false;
}

bool Run::source() {
  if (text("vorlan")) return open(false);
  const std::string given = text("src").value_or("");
  return unsteered(given, "Source") && scan(given.empty() ? std::string(".") : given, 0);
}

void Run::copyPassword() {
  if (const auto pass = text("copypass")) with.engine.copypass(*pass);
}

bool Run::destination(const std::string& directory, const std::string& name) {
  if (with.engine.destination(directory, name)) return true;
  with.progress.flush();
  return false;
}

void Run::containerDirectory(const std::string& container) {
  // A bare file name lies in the working directory.
  with.engine.destination(safe_path::folderAndName(container).first, "");
}

void Run::stage(const std::string& directory, const std::string& name, int folder, const std::string& extension) {
  if (with.staging != nullptr) with.staging->watch(directory, name, folder, extension);
}

void Run::currentDirectory(const char* format, const std::string& given) {
  with.log.print(format, Log::flag_t::WARNING, printable(with.fs.realPath(given, true)).c_str());
}

void Run::watch() {
  if (!method.handlers) return;
  watchState = std::make_shared<Watch>();
  // Read here, on the main thread: the handlers run on the engine's workers, and the option
  // store is not to be read from more than one thread.
  const bool onScreen = flag("progress");
  const bool status = !onScreen && flag("status");
  watchState->status = status;
  Progress* progress = &with.progress;
  const auto output = with.output;
  const std::shared_ptr<Watch> state = watchState;

  std::function<handler::nodes_t> nodes = [state, onScreen, status, progress, output](const std::string& text) {
    if (text.empty()) return;
    const std::lock_guard<std::mutex> hold(state->guard);
    if (onScreen) {
      progress->description(text);
    } else if (status && output) {
      output(reports::statusLine(state->percent, state->remaining, text));
    }
  };
  std::function<handler::progress_t> percent = [state, onScreen, status, progress](
                                                   uint8_t share, const std::string& eta) {
    const std::lock_guard<std::mutex> hold(state->guard);
    if (onScreen) {
      progress->update(share, eta);
    } else if (status) {
      state->percent = share;
      state->remaining = eta;
    }
  };
  Callback& events = with.engine.handlers();
  events.set<handler::nodes_t>(handler::nodes, std::move(nodes));
  events.set<handler::progress_t>(handler::progress, std::move(percent));

  if (onScreen) {
    with.progress.title(method.title != nullptr ? method.title : "", method.result != nullptr ? method.result : "");
    with.progress.update(0, "");
  }
}

std::string Run::displayName(const Vorlan::Node& node) const {
  std::string name = with.engine.path(node.nid, true);
  if (!name.empty()) return name;
  name = node.name;
  if ((node.type == party_t::FILE || node.type == party_t::LINK) && !node.extension.empty()) {
    name += "." + node.extension;
  }
  return name;
}

reports::Listed Run::listed(const Vorlan::Node& node) const {
  reports::Listed entry;
  entry.type = node.type;
  entry.nid = node.nid;
  entry.date = with.chrono.format(node.date, pattern);
  const uint64_t bytes = node.type == party_t::FOLDER ? with.engine.size(node.nid) : node.size;
  entry.size = with.fmk.bytes(static_cast<double>(bytes), false);
  entry.name = displayName(node);
  entry.num = node.num;
  entry.count = node.count;
  entry.actualSize = with.fmk.bytes(static_cast<double>(node.length), false);
  entry.dislocation = node.dislocation;
  if (node.type == party_t::LINK) {
    // A link to the root names the one node that is no entry of the tree.
    const std::optional<uint64_t> target = with.engine.linked(node.nid);
    if (target && (*target == 0 || with.engine.node(*target).second != nullptr)) {
      entry.resolved = true;
      entry.target = *target;
      entry.targetPath = with.engine.path(*target, false);
    }
  }
  return entry;
}

// ---- the reading and writing methods ----

namespace runners {

namespace {

// A container that could not be opened and gave no node (a wrong password, a file that is no
// container) has nothing to list or extract: the run says so and leaves no trace of a result.
bool nothingRead(Run& run, bool opened) { return !opened && run.with.engine.nodes(0).empty(); }

// A report on a tree that could not be had, or on a node not in it, would read as the report of
// an empty folder: the run says what is wrong and reports nothing.
bool readable(Run& run, bool found) { return !nothingRead(run, found) && run.known(run.nid); }

}  // namespace

int intract(Run& run) {
  const std::string name = run.text("name").value_or("");
  // Checked before anything is made: the name becomes file names in the destination.
  if (!vorlan_rules::containerNameAllowed(name)) {
    const std::string message = run.with.fmk.format(
        "Container name \"%s\" cannot be used: it must be one file name, without \"/\" or control characters, "
        "and neither \".\" nor \"..\"",
        printable(name).c_str());
    return run.refuse(message.c_str());
  }
  const std::string source = run.text("src").value_or(".");
  const std::string dest = run.text("dest").value_or(".");
  const std::string pass = run.text("copypass").value_or("");
  Ovik::Info info;
  info.author = run.text("author").value_or("");
  info.contacts = run.text("contacts").value_or("");
  info.copyright = run.text("copyright").value_or("");
  info.description = run.text("description").value_or("");
  // Contacts or a copyright alone do not make an author record, nor a copy password.
  if (!info.author.empty() || !info.description.empty()) run.with.engine.author(info, pass);
  if (source == ".") run.currentDirectory("As the source directory, the current directory \"%s\" is specified", source);
  if (dest == ".") run.currentDirectory("Export directory is the current directory \"%s\"", dest);

  run.show(reports::waitLine());
  if (!run.unsteered(source, "Source") || !run.scan(source, 0)) return 1;
  if (!run.destination(dest, name)) return 1;
  if (!run.lockForChange(run.with.engine.destination() + "/" + name + ".avn", true)) return 1;
  // A new container has no old one to open first: what ended runs left goes once the lock is held.
  run.sweep();
  run.stage(run.with.engine.destination(), name, run.with.engine.destinationFolder());
  run.watch();
  const bool packed = run.with.engine.vor();
  run.linksLeftOut();
  run.specialsLeftOut();
  return packed ? 0 : 1;
}

int extract(Run& run) {
  const std::string dest = run.text("dest").value_or(".");
  // One selection at a time: a list beside a node or a name would leave one of them unread.
  std::optional<std::vector<uint64_t>> listed;
  if (run.with.options.present("nids")) {
    if (run.with.options.present("nid") || run.with.options.present("name")) {
      return run.refuse("Option \"nids\" cannot be given with \"nid\" or \"name\"");
    }
    // The option intake has refused a list that is not all node ids already.
    listed = run.with.options.ids("nids");
    if (!listed) return 1;
  }
  if (!run.present()) return 1;
  if (dest == ".") run.currentDirectory("Export directory is the current directory \"%s\"", dest);
  run.show(reports::waitLine());
  const bool opened = run.open(false);
  if (opened) {
    // Nothing is written when a node named is not there: the run would seem to have done it.
    std::vector<uint64_t> named{run.nid};
    if (listed) named.insert(named.end(), listed->begin(), listed->end());
    if (!run.known(named) || !run.whole(named)) return 1;
  }
  if (nothingRead(run, opened)) return 1;
  const auto name = listed ? std::nullopt : run.text("name");
  if (name) {
    listed.emplace();
    const bool exact = run.flag("exact");
    for (const Vorlan::hit_t& hit :
         run.with.engine.search(*name, run.nid, run.flag("absolute"), exact)) {
      if (hit.second != nullptr && hit.second->num == 0) listed->push_back(hit.second->nid);
    }
    // A name that matches nothing extracts nothing: said before the destination is made, so that
    // a script learns of it and finds nothing written.
    if (listed->empty()) {
      const std::string message =
          run.with.fmk.format(exact ? "No node is named \"%s\"" : "No node has a name like \"%s\"",
                              printable(*name).c_str());
      return run.refuse(message.c_str());
    }
  }
  if (!run.destination(dest, "")) return 1;
  run.watch();

  const bool done = listed ? run.with.engine.unvor(*listed) : run.with.engine.unvor(run.nid);
  return opened && done ? 0 : 1;
}

int diagnostic(Run& run) {
  if (!run.present()) return 1;
  run.show(reports::waitLine());
  const bool opened = run.open(false);
  // A container that did not open has no share to report; one that opened with nodes that fail
  // does.
  if (nothingRead(run, opened)) return 1;
  run.watch();
  const uint8_t rate = run.with.engine.diagnostic();
  // A share read while another run changed the container is no verdict on either version.
  if (!run.readWhole()) return 1;
  run.show(reports::diagnosticLine(rate));
  // Damage found is a failure of the run, as every archiver's test mode reports it.
  return opened && rate == 100 ? 0 : 1;
}

int search(Run& run) {
  if (!run.present()) return 1;
  const bool found = run.source();
  if (!readable(run, found)) return 1;
  const auto hits = run.with.engine.search(run.text("name").value_or(""), run.nid, run.flag("absolute"),
                                           run.flag("exact"));
  std::string text;
  for (const Vorlan::hit_t& hit : hits) {
    if (hit.second != nullptr && hit.second->num == 0) text += reports::shortBlock(run.listed(*hit.second));
  }
  if (!hits.empty()) run.show(reports::listHeading() + text);
  return found ? 0 : 1;
}

int folder(Run& run) {
  if (!run.present()) return 1;
  const bool found = run.source();
  if (!readable(run, found)) return 1;
  run.show(reports::folderLine(run.with.engine.path(run.nid, false)));
  return found ? 0 : 1;
}

namespace {

int list(Run& run, bool detailed) {
  if (!run.present()) return 1;
  const bool found = run.source();
  if (!readable(run, found)) return 1;
  std::string text = reports::listHeading();
  for (const Vorlan::Node* node : run.with.engine.nodes(run.nid)) {
    if (node == nullptr) continue;
    if (detailed) {
      text += reports::longBlock(run.listed(*node));
    } else if (node->num == 0) {
      text += reports::shortBlock(run.listed(*node));
    }
  }
  run.show(text);
  return found ? 0 : 1;
}

}  // namespace

int info(Run& run) { return list(run, false); }

int detailed(Run& run) { return list(run, true); }

int count(Run& run) {
  if (!run.present()) return 1;
  const bool found = run.source();
  if (!readable(run, found)) return 1;
  run.show(reports::countLine(run.with.engine.count(run.nid)));
  return found ? 0 : 1;
}

int size(Run& run) {
  if (!run.present()) return 1;
  const bool found = run.source();
  if (!readable(run, found)) return 1;
  run.show(reports::sizeLine(run.with.fmk.bytes(static_cast<double>(run.with.engine.size(run.nid)), false)));
  return found ? 0 : 1;
}

int parts(Run& run) {
  if (!run.present()) return 1;
  const bool found = run.source();
  if (nothingRead(run, found)) return 1;
  run.show(reports::partsLine(run.with.engine.parts()));
  return found ? 0 : 1;
}

int author(Run& run) {
  if (!run.present() || !run.settled()) return 1;
  const Ovik::Info info = run.with.engine.author(run.text("vorlan").value_or(""));
  // Every container records the version that wrote it: an empty one was not read, and has no
  // record to show.
  if (info.version.empty()) return 1;
  run.show(reports::authorReport(info, run.with.chrono.format(info.date, run.pattern),
                                 run.with.chrono.format(info.update, run.pattern)));
  return 0;
}

int encrypt(Run& run) {
  if (!run.present() || !run.settled()) return 1;
  const std::optional<bool> encrypted = run.with.engine.encrypt(run.text("vorlan").value_or(""));
  if (!encrypted) return 1;
  run.show(reports::encryptLine(*encrypted));
  return 0;
}

}  // namespace runners

}  // namespace brivok
