#pragma once
// One run of the packing workers, shared by packing a new container and by the editing that adds
// nodes through the same workers: the names the part files are written under, which of them were
// committed, and whether every node the workers were given could be stored.
//
// A new container is written beside the old one under staged names,
//   <dest>/.<name>.<run>.avn   and   <dest>/.<name>_<n>.<run>.pvn,
// and renamed over the old files only once every one of them is complete (the main file last),
// so that a packing that fails or is killed leaves the old container as it was. An addition to a
// segmented container writes its new part files the same way, under numbers its record does not name
// and no file beside the container holds (PartNumbers), and gives them their own names only once every one is complete, just before the
// record naming them is committed. A run without a mark writes the part files under their own
// names, adding to those that exist.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "engine/part_numbers.hpp"
#include "engine/vorlan.hpp"
#include "runtime/lock.hpp"
#include "runtime/posix.hpp"
#include "runtime/staged_name.hpp"

namespace brivok {

struct Vorlan::Packing {
  Packing(const Framework* fmk, std::string directory, std::string name, std::string run)
      : fmk(fmk), directory(std::move(directory)), name(std::move(name)), run(std::move(run)) {}

  // <dest>/<name>.avn and <dest>/<name>_<n>.pvn.
  std::string mainFile() const { return fmk->format("%s%s%s.%s", directory.c_str(), "/", name.c_str(), "avn"); }
  std::string partFile(uint32_t n) const {
    return fmk->format("%s%s%s_%u.%s", directory.c_str(), "/", name.c_str(), n, "pvn");
  }
  // Where the main file and part n are written during the run.
  std::string writtenMain() const {
    return run.empty() ? mainFile() : directory + "/" + staged_name::marked(name, run, "avn");
  }
  std::string writtenPart(uint32_t n) const {
    return run.empty() ? partFile(n) : directory + "/" + staged_name::marked(name + "_" + std::to_string(n), run, "pvn");
  }

  // The name of a path of the run (directory + "/" + leaf) in its folder.
  std::string leafOf(const std::string& path) const { return path.substr(directory.size() + 1); }
  // The run's folder opened again with flags (O_PATH or O_RDONLY): the one held, or where the
  // directory's path leads.
  posix::Descriptor folder(int flags) const {
    return posix::Descriptor(at >= 0 ? ::openat(at, ".", flags | O_DIRECTORY | O_CLOEXEC)
                                     : ::open(directory.c_str(), flags | O_DIRECTORY | O_CLOEXEC));
  }
  // Whether a regular file stands at a path of the run: looked at in the folder held when there is
  // one.
  bool regularAt(const std::string& path) const {
    struct stat entry;
    const int looked = at >= 0 ? ::fstatat(at, leafOf(path).c_str(), &entry, 0) : ::stat(path.c_str(), &entry);
    return looked == 0 && S_ISREG(entry.st_mode);
  }

  // A part file committed under the name it was written, made the file device/inode as the
  // descriptor it was written through told.
  void committed(uint32_t n, const std::string& path, std::pair<dev_t, ino_t> made) {
    const std::lock_guard<std::mutex> hold(mutex);
    parts[n] = path;
    madeParts[n] = made;
  }

  const Framework* fmk;
  const std::string directory;
  const std::string name;
  const std::string run;  // the mark of staged names; empty: the files' own names
  // The folder the files are written in, opened and checked once (not owned); -1: reached by the
  // directory's path each time. Given, every file of the run is made, renamed and removed there,
  // so a folder renamed or replaced by a link during the run changes nothing.
  int at = -1;

  // Removes the files the run wrote under staged names; with placed, also those it gave their own
  // names to (an addition's: no file had the name before).
  void discard(bool placedToo);

  std::mutex mutex;
  std::map<uint32_t, std::string> parts;  // mutex: part number -> the file committed for it
  // mutex: part number -> the device and inode of the file committed for it. Only the file the
  // run wrote takes an owner and a name: a name can be made to hold another file meanwhile.
  std::map<uint32_t, std::pair<dev_t, ino_t>> madeParts;
  std::pair<dev_t, ino_t> mainMade{0, 0};  // the main file committed, as madeParts
  std::vector<uint32_t> placed;           // part files renamed to their own names by this run
  std::atomic<bool> failed{false};       // a part file could not be written
  std::atomic<int> failure{0};           // the system's reason of the first that could not (errno)
  std::atomic<bool> incomplete{false};   // a node's data could not be had, or a queue was cut short
  // The new container is in place, but a file of the old one that it does not use stays.
  bool oldKept = false;
  // The numbers an addition's part files take; null for a packing, which counts from 1.
  PartNumbers* numbers = nullptr;
  std::atomic<bool> numbersSpent{false};  // no number was left, and that was said
};

// A Locker event held for a scope: with the bound used up, lock and unlock both do nothing.
class LockerHold {
 public:
  LockerHold(Locker& locker, Locker::event_t event) : locker(locker), event(event) { locker.lock(event); }
  ~LockerHold() { locker.unlock(event); }
  LockerHold(const LockerHold&) = delete;
  LockerHold& operator=(const LockerHold&) = delete;

 private:
  Locker& locker;
  const Locker::event_t event;
};

// Cuts the nodes, in their order, into runs of a little over `per` bytes and hands each run to
// start as it is complete. The runs live in queues, whose elements stay in place while the
// workers they were handed to hold them.
template <typename Entries, typename Start>
void shareOut(const Entries& entries, uint64_t per, std::deque<std::queue<const Vorlan::Node*>>& queues,
              Start&& start) {
  queues.emplace_back();
  uint64_t bytes = 0;
  for (const auto& entry : entries) {
    const Vorlan::Node* node = entry.second;
    if (bytes > per) {
      start(queues.back());
      queues.emplace_back();
      bytes = node->length;
    } else {
      bytes += node->length;
    }
    queues.back().push(node);
  }
  if (!queues.back().empty()) start(queues.back());
}

}  // namespace brivok
