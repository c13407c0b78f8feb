#pragma once
// The files a run writes beside a container before they take their final names: the staged
// main and part files of a pack (".<name>.<run>.avn", ".<name>_<n>.<run>.pvn", the run mark
// ending in the process id) and the temporaries every part file is written through
// (".<leaf>.<digits>.tmp"). A run ended by a signal does not reach the code that removes them, so
// the signal path asks this record to.
//
// Only this process's files go: a staged name whose run mark ends in this process's id, or a
// temporary this process holds open. The container's own files are never touched.

#include <mutex>
#include <string>

namespace brivok {

class Staging {
 public:
  // Where the container being written lives; replaces what was recorded.
  void watch(const std::string& directory, const std::string& name);
  // Removes this process's staged files and temporaries of the recorded container; the number
  // removed.
  unsigned erase() const;

  // Whether leaf is a staged file or temporary of the container name written by the process
  // whose id is pid, open telling whether this process holds the file open.
  static bool ours(const std::string& leaf, const std::string& name, const std::string& pid, bool open);

 private:
  mutable std::mutex guard;  // guards directory and name
  std::string directory;
  std::string name;
};

}  // namespace brivok
