#pragma once
// Every path of the system is made, walked, read, created and deleted here.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
  // directly give -1, and so does a physical path whose last component is "." or "..", which
  // would be resolved through a link before it. 0 on success, -1 on failure (the first failure
  // ends the deletion and is logged as a warning); "" or a missing path give -1 without a report.
  int delPath(const std::string& path, bool actual) const noexcept;
  // Empties the directory open at dirFd (taken over and closed) without following any link;
  // shown is the path used in reports. 0 on success, -1 on the first failure.
  int clearDirectory(int dirFd, const std::string& shown) const noexcept;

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
  // The bits of a mode a container keeps: the permission bits and the sticky bit, which guards
  // the entries of a shared folder. Set-user-id and set-group-id bits never: a container keeps
  // no owner, so they would make a program run as whoever extracts it.
  static constexpr unsigned int storedBits = 01777;
  // The stored bits (storedBits) of a path's mode, otherwise as chmod(path).
  unsigned int storedMode(const std::string& path) const noexcept;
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

  // ==== directory walks, sizes, reading and writing files ====

  using entry_t = std::function<void(const std::string&)>;
  using line_t = std::function<void(const std::string&)>;
  using fileLine_t = std::function<void(const std::string& line, const std::string& file)>;

  // Hands the entries of the directory at path to callback, one at a time in the order the
  // directory yields them ("." and ".." skipped). Entries are examined with links followed: a
  // link to a directory is a directory, a dangling link is skipped. With recursion the whole
  // tree is walked depth first and only files are delivered; without it the top directory's
  // subdirectories are delivered unfiltered beside its files. Files are filtered by ext (without
  // its dot, compared without regard to case against the end of the entry's name; "" passes
  // all). Each delivery is realPath(entry, actual): with false the walk's own path, starting at
  // realPath(path, true); with true the physical path (a link to a file gives its target).
  // A directory that is already on the current path of the walk (reached again through a link)
  // is not entered again, so links to an ancestor cannot make a walk endless. A path that is not
  // a directory gives the warning "Path name: \"%s\" is not found". An exception (one thrown by
  // the callback included) is reported as an error and ends the walk of the directory it met;
  // the directories above go on.
  void readDir(const std::string& path, const std::string& ext, bool recursion,
               const entry_t& callback, bool actual) const noexcept;
  // Files of the directory at path that pass ext, and with recursion those of the whole tree;
  // directories are never counted. A path that is not a directory gives 0 and the warning
  // "Path name: \"%s\" is not dir".
  uint64_t count(const std::string& path, const std::string& ext, bool recursion) const noexcept;
  // The size in bytes of a regular file (links followed), or the summed sizes of the files of a
  // directory that pass ext (with recursion of the whole tree; devices, pipes and sockets add
  // 0). Anything else, "" included, gives 0 without a report.
  uint64_t size(const std::string& path, const std::string& ext, bool recursion) const noexcept;

  // The bytes of the regular file at path (links followed), read with read(2) up to the size it
  // had when opened: a file truncated meanwhile gives what was there. Empty without a report for
  // anything that is not a regular file or for an empty file; empty with the warning
  // "Filename: \"%s\" is broken", "... is unknown size" or "... is not read" when open, fstat or
  // read fails.
  // What is opened is checked again on the descriptor, so a name given to a fifo (or anything
  // else) after the first check is refused silently and never waited on.
  std::vector<char> read(const std::string& path) const noexcept;
  // Line readers: each calls line once per line, without its "\n". readFile and readFile2 also
  // drop a "\r" before the "\n", and a last line without "\n" is delivered whole; readFile3
  // keeps every "\r". readFile reads in pieces holding one line at a time up to the size the
  // file had when opened, readFile2 that size at once (measured by seeking when none is stated),
  // readFile3 in pieces to the file's end. A path that is not a regular file gives the warning
  // "Filename: \"%s\" is not found"; only readFile reports what fails after that. A line
  // function that throws ends that file with one error report.
  // Like read, they open only a regular file and never wait on a fifo, even one that took the
  // file's name after the check.
  void readFile(const std::string& path, const line_t& line) const noexcept;
  void readFile2(const std::string& path, const line_t& line) const noexcept;
  void readFile3(const std::string& path, const line_t& line) const noexcept;
  // readFile over every entry readDir delivers; function gets each non-empty line with the
  // delivered path. A path that is not a directory gives "Path name: \"%s\" is not found".
  void readPath(const std::string& path, const std::string& ext, bool recursion,
                const fileLine_t& function, bool actual) const noexcept;
  // Store size bytes at the end of the file (append) or as its whole content (write), creating
  // a missing file (mode 0666 less the creation mask) in an existing directory. The last
  // component is never resolved through a symbolic link: a link standing at that name is
  // refused, whatever it points to. A fifo at the name that nobody reads is not waited for:
  // false. True when every byte was written and the file closed; false (nothing reported) for
  // "", a null pointer, a size of 0, a missing directory or any failure.
  bool append(const std::string& path, const char* data, size_t size) const noexcept;
  bool write(const std::string& path, const char* data, size_t size) const noexcept;

 private:
  // ==== members ====

  // The physical form for a path that is about to be created: the parent directory through
  // realpath(3) (kept as given when it cannot be resolved: a dangling link's text is never
  // used), then "/" and the last component exactly as given, never resolved, so an existing
  // link at that name is not followed by the call that creates it. A path without a parent
  // keeps its text; trailing "/" are dropped; "" stays "".
  std::string creationPath(const std::string& path) const;
  // append (how O_APPEND) and write (how O_TRUNC).
  bool store(const std::string& path, const char* data, size_t size, int how) const noexcept;
  // The owner change of chown, through links (follow) or on the entry itself (lchown).
  bool setOwner(const std::string& path, const std::string& user, const std::string& group,
                bool follow) const noexcept;

  const Framework* fmk;  // joins and comparisons
  const Log* log;        // reports
  OS os;                 // user and group look-ups
  pid_t pid;             // the process that built the object
};

}  // namespace brivok
