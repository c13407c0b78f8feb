#pragma once
// Every path of the system is made, walked, read, created and deleted here.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/os.hpp"

namespace brivok {

class Framework;
class Log;

// Stateless: every operation is const and any number of FS objects may be used from any number
// of threads. Nothing here throws; failures come back as false, 0, -1 or empty results, and are
// reported through the Log only where an operation says so.
class FS {
 public:
  // ==== paths, kinds, links, creation and deletion, permissions ====

  // The kind of a path; one byte.
  enum class type_t : uint8_t {
    NONE = 0,  // empty path, nothing there, or a kind not listed
    DIR = 1,
    CHR = 2,
    BLK = 3,
    LINK = 4,  // the path itself is a symbolic link (only when links are not followed)
    FILE = 5,
    FIFO = 6,
    SOCK = 7,
  };

  // Neither pointer is owned; both must outlive the object.
  FS(const Framework* fmk, const Log* log);

  // With actual true the path is examined with links followed (never LINK); with false a path
  // that is itself a symbolic link is LINK, also when its target is missing.
  type_t type(const std::string& path, bool actual) const noexcept;
  bool isDir(const std::string& path) const noexcept;   // type(path, true) is DIR
  bool isFile(const std::string& path) const noexcept;  // type(path, true) is FILE
  bool isSock(const std::string& path) const noexcept;  // type(path, true) is SOCK
  bool isLink(const std::string& path) const noexcept;  // type(path, false) is LINK

  // actual true, the physical form: realpath(3); when that fails, the stored text of a path
  // that is itself a symbolic link (possibly relative); else the path unchanged (so a path that
  // does not exist yet comes back as given, and "" stays "").
  // actual false, the logical form, by text alone: the working directory in front of a path not
  // beginning with "/", empty and "." pieces dropped, ".." removing the piece before it, no
  // trailing "/"; "/" when nothing is left. Links are never resolved, so "link/.." is the
  // directory holding the link.
  std::string realPath(const std::string& path, bool actual) const noexcept;

  // {name, extension} of the last component of realPath(path, actual): cut at the file name's
  // first "." with before, else at its last; a directory gives {its name, ""}; a form without
  // a "/" (but a final one) gives {"", ""}.
  std::pair<std::string, std::string> components(const std::string& path, bool actual,
                                                 bool before) const noexcept;

  // Creates the directory and its missing parents, mode 0700 less the creation mask; existing
  // directories are left as they are. The last component is never resolved through a link: a
  // link standing there (dangling or not) is left alone and nothing is made through it.
  // True when the path ends as a directory whose last component is not a symbolic link.
  // Running out of memory ends the process with status 1 after "Memory allocation error".
  bool makePath(const std::string& path) const;
  // When nothing at all is at path (not even a dangling link): makePath, then the owner is set
  // on the new directory itself (never through a link; its result is ignored) and true.
  // Otherwise false and nothing is done.
  bool makeDir(const std::string& path, const std::string& user, const std::string& group) const;

  // Deletes what path names: a regular file or a symbolic link is unlinked (a link is never
  // followed, so what it points to stays), a directory is emptied and removed; nothing inside a
  // directory is ever followed either, so a link inside the tree is removed as a link and no
  // path outside the tree is touched. actual chooses the form the path is resolved in (true:
  // physical, the callers' choice everywhere; false: logical). Devices, pipes and sockets named
  // directly give -1. 0 on success, -1 on failure (the first failure ends the deletion and is
  // logged as a warning); "" or a missing path give -1 without a report.
  int delPath(const std::string& path, bool actual) const noexcept;

  // Create a symbolic link (or a hard link) at link pointing to target; the target is passed
  // through realPath(target, true), the link name only through its parent directory: its last
  // component is never resolved, so an existing entry there (a link included) is left unchanged
  // and gives false. False when either text is empty (hardLink also when the target is missing)
  // or the system call fails; not reported.
  bool symLink(const std::string& target, const std::string& link) const noexcept;
  bool hardLink(const std::string& target, const std::string& link) const noexcept;

  // Permission bits (st_mode & 0777) with links followed; 0 for "" or a missing path, and 0
  // with a warning carrying the system's text when stat fails otherwise.
  unsigned int chmod(const std::string& path) const noexcept;
  // Sets the permission bits with chmod(2), following links; false without a report for "" or
  // a missing path, false with a warning when the call fails, true on success.
  bool chmod(const std::string& path, unsigned int mode) const noexcept;
  // Sets the permission bits of the entry at path itself, never following a symbolic link: use
  // it on anything made from outside input (extraction). A link has no permission bits of its
  // own on Linux, so a link (dangling or not) gives false without a report and its target keeps
  // its bits; "" and missing paths give false without a report; a failing call gives false and
  // a warning.
  bool chmodNoFollow(const std::string& path, unsigned int mode) const noexcept;

  // Sets the owner with chown(2), following links: the user from the user accounts, the group
  // from the group database. False when any text is empty, the path is missing, a name is not
  // found, or either id is 0 (root is never set through this call); false with a warning when
  // the call fails; true on success.
  bool chown(const std::string& path, const std::string& user,
             const std::string& group) const noexcept;

  // True when path lies inside the directory root (or is root itself) without any symbolic
  // link on the way: root must be an existing directory (reached through links or not, as the
  // caller trusts it); every piece of path after root is checked in turn without following
  // links: an existing piece that is a symbolic link (the last one included) gives false, ".."
  // may only step back within root, and pieces that do not exist yet (with those after them)
  // stay inside. Path and root are given both absolute or both relative to the working
  // directory (one of each is made absolute first); path must name root's own text first.
  // Answers for the moment of the call: create entries with the link-safe operations above.
  bool isInside(const std::string& path, const std::string& root) const noexcept;

  // ==== directory walks, sizes, reading and writing files ====

 private:
  // ==== members ====

  // The physical form for a path that is about to be created: the parent directory through
  // realpath(3) (kept as given when it cannot be resolved: a dangling link's text is never
  // used), then "/" and the last component exactly as given, never resolved, so an existing
  // link at that name is not followed by the call that creates it. A path without a parent
  // keeps its text; trailing "/" are dropped; "" stays "".
  std::string creationPath(const std::string& path) const;
  // Empties the directory open at dirFd (taken over and closed) without following any link;
  // shown is the path used in reports. 0 on success, -1 on the first failure.
  int clearDirectory(int dirFd, const std::string& shown) const noexcept;
  // The owner change of chown, through links (follow) or on the entry itself (lchown).
  bool setOwner(const std::string& path, const std::string& user, const std::string& group,
                bool follow) const noexcept;

  const Framework* fmk;  // joins and comparisons
  const Log* log;        // reports
  OS os;                 // user and group look-ups
  pid_t pid;             // the process that built the object
};

}  // namespace brivok
