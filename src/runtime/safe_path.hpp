#pragma once
// Entries made below a directory whose names come from outside input (a container's names, sizes
// and link texts): nothing is ever made through a path text. Each directory is reached from a
// descriptor of the root one component at a time without following a link, files are created
// exclusively, and permission bits go to what was opened, never through a link.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "runtime/posix.hpp"

namespace brivok::safe_path {

// Whether a name can stand as one path component: not empty, ".", "..", nor holding "/" or a NUL
// byte.
bool component(const std::string& name) noexcept;

// The root without its trailing "/", so that every target is base + "/" + its path ("/" gives "").
std::string baseOf(const std::string& root);

// The pieces of a target below base; false when it does not lie below it as plain components.
bool piecesBelow(const std::string& base, const std::string& target, std::vector<std::string>& pieces);

// The directory piece in dirFd, opened without following a link; with create it is made (0700)
// when missing, and made tells whether this call made it. Invalid, errno telling why, when it is
// missing, a link or anything but a directory.
posix::Descriptor enter(int dirFd, const std::string& piece, bool create, bool* made = nullptr);

// The directory of the first count pieces below rootFd, each level entered without following a
// link (and made when create allows); the descriptor stays this thread's, valid until its next
// call or forgetLast(). -1 with errno on failure. firstMade, when given, receives the first level
// this walk made (count when it made none). The levels of the last walk are kept per thread, so a
// walk to a neighbour of the last directory enters only the levels that differ; however deep the
// walks, a thread keeps at most a few dozen descriptors. A kept level is the directory that was
// entered: renamed meanwhile, it still takes the walks that pass through it.
int directoryOf(int rootFd, const std::vector<std::string>& pieces, size_t count, bool create,
                size_t* firstMade = nullptr);
// Drops the levels this thread kept: a run ends with it, so that the next starts from its own root.
void forgetLast() noexcept;

// The file name in dirFd opened for writing: made (0600, exclusively) when nothing is there,
// else the regular file there, which is replaced by a new one when it may not be written. A
// link, a directory, a fifo or a device at the name is never opened for writing: EEXIST.
// created tells whether the file is new.
posix::Descriptor openWritable(int dirFd, const std::string& name, bool& created);

// The entry at pieces below rootFd opened with flags (for reading), no link followed at any step:
// a link at any piece, the last one too, fails with ELOOP or ENOTDIR. One call of the system's
// resolution without links where the kernel has it, else one level at a time.
posix::Descriptor openBelow(int rootFd, const std::vector<std::string>& pieces, int flags);
// openBelow one level at a time, whatever the kernel offers.
posix::Descriptor openBelowStepwise(int rootFd, const std::vector<std::string>& pieces, int flags);

// The regular file name in dirFd that is still the file device/inode, opened again for writing:
// never through a link, never anything else. Invalid, errno telling why (ESTALE when another file
// took the name), otherwise.
posix::Descriptor reopenSame(int dirFd, const std::string& name, dev_t device, ino_t inode);
// Renames from to to, both in dirFd (or paths, with AT_FDCWD), only where nothing stands at to:
// never over a name another process filled after a look. A file system without the system's
// no-replace rename gets a hard link, which fails as atomically where the name is taken, and the
// old name goes; where neither is known the rename fails. 0, or -1 with errno.
int renameFree(int dirFd, const std::string& from, const std::string& to) noexcept;
// Exchanges the entries one and other, both in dirFd, in one step: neither name is ever free.
// 0, or -1 with errno (EINVAL or ENOSYS where the file system cannot exchange).
int exchange(int dirFd, const std::string& one, const std::string& other) noexcept;
// Whether the entry name in dirFd, never looked at through a link, is device/inode, whatever its
// kind; status, when given, receives what it is.
bool entryIs(int dirFd, const std::string& name, dev_t device, ino_t inode, struct stat* status = nullptr) noexcept;
// Whether the entry name in dirFd is still the entry looked at before (lstat, fstat).
bool entryIs(int dirFd, const std::string& name, const struct stat& entry) noexcept;
// Whether name in dirFd is still the regular file device/inode (never looked at through a link).
bool namesSame(int dirFd, const std::string& name, dev_t device, ino_t inode);
// A name is removed after a look, as the system removes no name only if it holds a given inode:
// whoever could put another entry there between the two could remove that entry too.
// Removes name in dirFd when it is still the regular file device/inode, or with directory the
// directory device/inode, which must be empty by then; whether it went.
bool removeSame(int dirFd, const std::string& name, dev_t device, ino_t inode, bool directory = false);

// Sets the permission bits of the entry name in dirFd itself when it is a directory (directory
// true) or a regular file; never through a link. True when set; false with errno otherwise
// (ENOENT when the entry is gone or of another kind).
bool setMode(int dirFd, const std::string& name, unsigned mode, bool directory);

// The directory a path the user gave names, opened (O_PATH) as the system reaches it, one component
// at a time from the one before, with one exception: a link another user owns, in a sticky folder
// anyone may write, is never followed unless its owner is the folder's owner too (the rule of the
// system's protection of such links, kept whatever the system is set to), so that nobody steers a
// path through a name they planted in /tmp. With create, missing directories are made (0700).
// Invalid, errno telling why, on failure; a link refused so is named in refused (errno EACCES).
posix::Descriptor openFolder(const std::string& path, bool create, std::string& refused);
// The entry a path the user gave names, of any kind, opened (O_PATH) as openFolder reaches a
// folder: every link on the way, the last component's too, under the same rule.
posix::Descriptor openEntry(const std::string& path, std::string& refused);

// {folder, name} of a path to a file: the folder "." for a bare name, "/" for a name right below
// the root; the name is empty when the path ends in "/".
std::pair<std::string, std::string> folderAndName(const std::string& path);

// How a link refused by openFolder or openEntry is named in a message.
std::string refusedLink(const std::string& link);

// Whether the entry (as lstat or fstat gives it) in a folder (as fstat gives it) was put there by
// someone this run must not serve: in a folder others than its owner may write, an entry that is
// neither the runner's nor the folder owner's. Such an entry is never replaced, and neither its
// owner nor its bits go to anything the run writes: whoever planted it would get the run's data.
bool plantedEntry(const struct stat& entry, const struct stat& folder) noexcept;
// The same for an entry at one of a container's own names (its main file's, a part file's), whose
// main file, as it stands, is main with the access ACL acl (the entry itself at the main file's
// name): there the one rule of who may change the container (writers.hpp) says whose file is the
// container's, and one of a user who may not change it is planted. As for plantedEntry, nothing
// is planted in a folder only its owner may write, and in a folder every user may write anyone
// may have put it there, whatever the container: there an entry neither the runner's nor the
// folder owner's is.
bool plantedAt(const struct stat& entry, const struct stat& main, const std::string& acl, const struct stat& folder);
// The name of the account uid where the system knows it, else the number.
std::string ownerName(uid_t uid);
// What an entry is and whose, for a message: "a link of user nobody".
std::string describedEntry(const struct stat& entry);
// How an entry is named in a message: the path, what it is and whose.
std::string ownedEntry(const std::string& path, const struct stat& entry);
// How an entry refused so is named in a message: the path, what it is and whose.
std::string refusedEntry(const std::string& path, const struct stat& entry);

// How a name the run neither takes nor goes through is named in a message, for what stands there
// (entry, as lstat gives it) in its folder (as fstat gives it): the path, what it is and whose,
// whether others may write the folder, and that it is not followed (a link) nor replaced.
std::string standingEntry(const std::string& path, const struct stat& entry, const struct stat& folder);
// What stands in the way of the entry at pieces below rootFd (named base + "/" + pieces): the
// first level that holds anything but a folder, or a last piece that holds anything but what is
// made there (a folder with folder, else a regular file). Its index among the pieces and how it is
// named (standingEntry); pieces.size() and "" where nothing found stands so. Looked at by name,
// for the message only.
struct InTheWay {
  size_t level = 0;
  std::string said;
};
InTheWay standingInTheWay(int rootFd, const std::string& base, const std::vector<std::string>& pieces,
                          bool folder = false);
// Why the entry at pieces below rootFd could not be made or written, error being what the system
// said: what stands in the way (standingInTheWay), else error's text "for filename" the path.
std::string whyNotMade(int rootFd, const std::string& base, const std::vector<std::string>& pieces, int error,
                       bool folder = false);

// Why this run may not replace nor remove the file at path, a container's main file or (part) one
// of its part files, as the message that names it; empty when it may, or when no regular file is
// there (a link or anything else at the name is the placing's to refuse or to take). The file is
// replaced by a rename, which takes only the folder, so the system is asked for the right to write
// the file itself: what its owner granted, root's rights, a read-only mount or an immutable file
// count as they do for a write; so does the right to write the folder it lies in. In a sticky
// folder only the file's owner, the folder's owner and root may replace or remove it. Another
// user's file is replaced only where an access list can keep every user's rights to it
// (handOverRefusal).
std::string rewriteRefusal(const std::string& path, bool part);
// The part of it the file system decides whatever the rights: why the file at path, or the folder
// holding it, may be neither replaced nor removed (the append-only or immutable attribute), or,
// where nothing is there yet, why the folder can take no new container; empty when neither is so,
// or when it cannot be told. Asked before anything is made beside the file: an append-only folder
// keeps whatever comes into it.
std::string keptRefusal(const std::string& path, bool part);
// Whether the file system keeps the folder open at folder from giving up any name it holds (the
// append-only or immutable attribute); false where it cannot be told.
bool keepsNames(int folder);

// Why this run may not read the file at path, reached as the readers reach it, which an edit
// must to rewrite it without the data it drops: as the message that names it; empty when it may,
// or when no regular file is there. The kernel is asked, as for rewriteRefusal: a file its user may
// write but not read passes every check of that one.
std::string readRefusal(const std::string& path, bool part);

// The absolute path the system gives for what fd has open; empty when it cannot tell.
std::string pathOf(int fd);

}  // namespace brivok::safe_path
