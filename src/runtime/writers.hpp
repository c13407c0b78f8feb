#pragma once
// Who may change a container: the users whose runs, and whatever those runs leave beside it (its
// lock file, a note of a placing cut short, staged files), every other run of it trusts. Anyone
// else's file at such a name tells nothing and is never acted on; trusting one of these users'
// gives them nothing, as they could rewrite the container anyway.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace brivok {

// Whether user may write the file described by status whose access ACL is acl (the raw
// "system.posix_acl_access" value; empty for none), as the system grants it: the owner's bits to
// its owner, a named user's entry under the mask, the groups' entries (or bits) to their members,
// the others' to everyone else. A user the system cannot name has no groups. Root always may.
bool mayWrite(uid_t user, const struct stat& status, const std::string& acl);

// Whether user may change the container whose main file is described by main (with its ACL)
// in the folder described by folder: root, the main file's owner (who may give themselves the
// right), the folder's owner (who may replace any file in it) or a user who may write it.
bool mayChange(uid_t user, const struct stat& main, const std::string& acl, const struct stat& folder);
// Whether this process may change the container whose main file, described by main, is open at
// fd (an O_PATH descriptor will do), in the folder described by folder: as mayChange, where the
// right to write the file is the kernel's answer for this process, whose groups are its own.
bool mayChangeOpen(int fd, const struct stat& main, const struct stat& folder);

}  // namespace brivok
