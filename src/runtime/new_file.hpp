#pragma once
// Making files without ever taking over one that is there: a new file under the first free name,
// and the atomic replacement of a file by a new one written beside it. Both leave nothing behind
// when they fail.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "runtime/posix.hpp"

namespace brivok {

// A file this process has just made, open for writing. It is removed again when the object goes
// unless keep() was called, so a failure at any step leaves no partial file.
class NewFile {
 public:
  NewFile() = default;
  // A file made at path: removed by it, and only while the name still holds the file made.
  NewFile(posix::Descriptor fd, std::string path) noexcept
      : NewFile(std::move(fd), std::move(path), posix::Descriptor(), std::string()) {}
  // A file made as leaf in the folder open at folder (held by this object): it is removed from
  // there, and only while the name still holds the file made, wherever the folder went meanwhile.
  // path names it in messages.
  NewFile(posix::Descriptor fd, std::string path, posix::Descriptor folder, std::string leaf) noexcept;
  ~NewFile() { discard(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  NewFile(NewFile&& other) noexcept
      : fd(std::move(other.fd)), name(std::move(other.name)), folder(std::move(other.folder)),
        leaf(std::move(other.leaf)), made(other.made) {
    other.name.clear();
    other.leaf.clear();
  }
  NewFile& operator=(NewFile&& other) noexcept;

  explicit operator bool() const noexcept { return fd.valid(); }
  int get() const noexcept { return fd.get(); }
  // The descriptor itself, for a caller that hands it on (release) or closes it early (close).
  posix::Descriptor& descriptor() noexcept { return fd; }
  const std::string& path() const noexcept { return name; }
  // The file stays when this object goes; the descriptor stays open until then.
  void keep() noexcept {
    name.clear();
    leaf.clear();
  }
  // Closes the descriptor and removes the file now, unless it was kept.
  void discard() noexcept;

 private:
  posix::Descriptor fd;
  std::string name;  // removed on discard while not empty (without a folder)
  posix::Descriptor folder;  // where leaf lies, for a file made in a folder held open
  std::string leaf;
  std::pair<dev_t, ino_t> made{0, 0};  // the file made, as its descriptor told
};

// Creates a file for writing (access: O_WRONLY, or O_RDWR to read it back too, either with
// O_APPEND for a file only ever appended to) that did not exist (O_CREAT | O_EXCL, no link
// followed) under the first free name of nameFor(0), nameFor(1), ... nameFor(attempts - 1): a
// name that is taken moves on to the next one; any other failure, or an empty name, ends the
// search. On failure the result holds nothing and errno tells why (EEXIST when every name was
// taken).
NewFile createExclusive(const std::function<std::string(unsigned attempt)>& nameFor,
                        unsigned attempts, mode_t mode, int access = O_WRONLY);
// The same in the folder open at folder: nameFor gives leaf names, made there whatever the
// folder's path stands for meanwhile; the file is named shown + "/" + leaf in messages.
NewFile createExclusiveAt(int folder, const std::string& shown,
                          const std::function<std::string(unsigned attempt)>& nameFor, unsigned attempts,
                          mode_t mode, int access = O_WRONLY);

// Gives the file open at fd the owner and group of the file it replaces, as far as this run may
// set them: root gives both, any other user keeps at least a group it belongs to. A change of
// owner clears set-id bits, so the caller sets the file's bits afterwards. Where neither can be
// set the file stays the run's own. Whether the file has the group asked for now.
bool takeOwner(int fd, uid_t owner, gid_t group) noexcept;

// What a file grants beyond its mode bits: its access ACL, as the system stores it. With one, the
// group bits of the mode are only the ACL's mask, so a file in its place that took the bits alone
// would open to the whole group and shut out the users the ACL names.
struct Access {
  std::string acl;    // empty: the file has none (or its file system keeps none)
  bool known = true;  // false where it could not be read
};
// The access of the file open at fd, which may be an O_PATH descriptor.
Access accessOf(int fd);
// Gives the file open at fd, made to take the place of another, that file's mode bits (mode) and
// its access. Where the ACL cannot be given, or was not known, the group and others keep no bit:
// the file opens to nobody the old one did not. False with errno where the mode cannot be set.
bool giveAccess(int fd, mode_t mode, const Access& access) noexcept;
// takeOwner, then giveAccess; where the group cannot be given, the group keeps no bit, the others
// no more than the old group had, and an ACL does not go over (the file is then its owner's
// alone), so no other group gets the old one's rights; a set-id bit stays only with the owner or
// group it names. Where the owner cannot be given (a run of another user), the file gets an ACL
// that gives every user, the old owner among them, the rights the old file gave (handOver). False
// with errno where the mode or that ACL cannot be set.
bool takeOwnerAndAccess(int fd, uid_t owner, gid_t group, mode_t mode, const Access& access) noexcept;

// Why a file of this run cannot take the place of the regular file open at entry (status, in a
// folder as folderEntry tells) without changing who may use it, where the run cannot give it the
// old owner; empty where it can, or where the run is root or the owner. Asked before the run
// writes anything, with what takeOwnerAndAccess would do at the end.
std::string handOverRefusal(int entry, const struct stat& status, const struct stat& folderEntry);

// The umask of the process, read without changing it (other threads may be making files).
mode_t creationMask() noexcept;
// Gives the file open at fd, made closed (0600) by this run in the folder open at folder, the
// access a file made there with mode 0666 starts with: the folder's default ACL, or the bits less
// the umask. Done once its bytes are complete, just before it takes its name, so that no one
// reads it while it is written. False with errno where it cannot be given.
bool giveMadeAccess(int fd, int folder) noexcept;

// The file at path, made by this run to take the place of the regular file at replaced, takes
// its owner and group (takeOwner), its mode and its access, so that a file closed to others stays
// closed and stays its owner's. True when nothing is at replaced (a new file keeps its own) or the
// mode was set; false with errno otherwise. Neither name is followed where it is a link.
bool takeOver(const std::string& path, const std::string& replaced) noexcept;
// The same for the file open at fd and the entry replaced as it was looked at (lstat, fstat),
// whose access was read through a descriptor of that entry.
bool takeOver(int fd, const struct stat& replaced, const Access& access) noexcept;

// The file at leaf in folder, opened for reading, while it still is the file this run wrote there:
// made, its device and inode as the descriptor it was written through told; a regular file of one
// name, owned by owner. Anything else at the name, a link to another user's file among them, is
// neither opened nor trusted: an empty descriptor, errno ESTALE (ELOOP, ENOENT: nothing of the
// run's there either). status receives what the descriptor told.
posix::Descriptor openWritten(int folder, const std::string& leaf, std::pair<dev_t, ino_t> made, uid_t owner,
                              struct stat& status) noexcept;
// What a run says when the name it wrote a file under (shown) no longer holds that file.
std::string notWrittenHere(const std::string& shown);

// Replaces the file at a path by new bytes so that a crash or a failure at any moment leaves
// either the old file whole or the new one: the bytes go into a temporary file beside the target,
// made exclusively, which is synced, renamed over the target and then made durable by syncing the
// directory. A path that is a symbolic link keeps the link: the file it names is replaced. The new
// file takes the permissions of the file it replaces (until then it is readable by its owner only)
// and its owner and group as far as the run may set them (takeOwner), or mode less the umask when
// there is none. Destroying the object before commit() removes the
// temporary file and leaves the target alone.
class Replacement {
 public:
  enum class outcome_t : uint8_t {
    REPLACED = 0,  // the target holds the new bytes, durably
    NOT_WRITTEN =
        1,  // a write, the sync or the close of the temporary failed: the target is as it was
    NOT_RENAMED = 2,  // the rename failed: the target is as it was
    NOT_SYNCED = 3,   // the target holds the new bytes, but its directory could not be synced
  };

  Replacement() = default;
  ~Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Makes the temporary file for path. False (errno tells why) when the link cannot be resolved
  // or no temporary can be made. With fresh, path is a name this run alone gives and the file is
  // new: anything at it is refused (EEXIST), never followed, and the commit takes the name only
  // while nothing has come to it.
  bool open(const std::string& path, mode_t mode = 0666, bool fresh = false);
  // The same for the file whose name is the last component of path in the folder open at folder:
  // the temporary is made, renamed and removed there, and the folder synced, through that
  // descriptor, so a folder renamed or replaced by a link meanwhile changes nothing; path only
  // names the file in messages. A link at the name is never followed: ELOOP (EEXIST with fresh).
  bool open(int folder, const std::string& path, mode_t mode = 0666, bool fresh = false);
  // The temporary's descriptor, open for reading and writing, for the caller's own.
  int get() const noexcept { return temporary.get(); }
  // Every byte, or false: the replacement then fails at commit.
  bool write(const char* data, size_t size) noexcept;
  // Appends size bytes of in from offset (posix::copyRange); false as write().
  bool copy(int in, uint64_t offset, uint64_t size) noexcept;
  // Writes every byte at offset, the file position left where it is; false as write().
  bool writeAt(uint64_t offset, const char* data, size_t size) noexcept;
  // Puts a hole of bytes at offset (bytes > 0), or takes bytes out there (bytes < 0), moving what
  // follows without copying it. Both must be multiples of block(). False, with errno and the file
  // unchanged, where the file system cannot do it; that is no failure of the replacement.
  bool shift(uint64_t offset, int64_t bytes) noexcept;
  // The unit shift() moves by: the file system's block (0 when it cannot be told).
  uint64_t block() const noexcept;
  // Asks the kernel to start writing size bytes from offset to disk now, without waiting for
  // them, so that the sync in commit() finds little left to do. Only a hint: commit() still
  // syncs every byte, and a refusal changes nothing.
  void writeBack(uint64_t offset, uint64_t size) const noexcept;
  outcome_t commit() noexcept;

  // What shift() calls, fallocate(2) unless a test puts a refusal in its place.
  static int (*rangeCall)(int fd, int mode, off_t offset, off_t length);

  // The file that is replaced: the path, or the file its link names.
  const std::string& target() const noexcept { return destination; }
  // The temporary's name, kept for messages after a failed commit removed it.
  const std::string& temporaryPath() const noexcept { return temporaryName; }
  // The system's reason for the first write, sync or close that broke the replacement (errno), 0
  // while none failed or where the system gave none.
  int failure() const noexcept { return failedWith; }
  // The device and inode of the file written, as its descriptor told before it was closed: what
  // a caller checks a name against later, never the name itself. {0, 0} before a commit wrote it.
  std::pair<dev_t, ino_t> written() const noexcept { return writtenFile; }

 private:
  // open's steps after the target was looked at (entry, or found false when nothing is there).
  // Marks the replacement broken, keeping errno as the reason when it is the first failure; false.
  bool broke() noexcept;
  bool begin(const std::string& leafName, bool found, const struct stat& entry, const Access& access, mode_t mode,
             bool fresh);
  // Puts the temporary written in the place of the file at leaf, in the folder held; holds tells
  // whether a name holds the file written. 0, or -1 with errno and the old file under leaf again.
  int replaceHeld(const std::string& written, const std::function<bool(const std::string&)>& holds);

  posix::Descriptor at;  // the folder given to open, read-only; declared before what lies in it
  std::string leaf;      // the file's name in it
  NewFile temporary;
  std::string destination;
  std::string directory;
  bool keepMode = false;  // the target existed: its permissions go to the new file
  bool freshName = false;  // the target must stay free until the commit takes it
  std::pair<dev_t, ino_t> replaced{0, 0};  // the target as it was looked at, when keepMode
  mode_t targetMode = 0;
  Access targetAccess;
  uid_t targetOwner = 0;
  gid_t targetGroup = 0;
  bool broken = false;  // a write failed
  int failedWith = 0;   // why, as errno told
  std::string temporaryName;
  std::pair<dev_t, ino_t> writtenFile{0, 0};
};

}  // namespace brivok
