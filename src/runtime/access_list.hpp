#pragma once
// A file's access ACL as the system stores it in its extended attribute, and the lists a run
// gives a file it puts in the place of another: one that keeps every user's rights where the run
// cannot keep the old owner, and one that a file made in a folder with a default ACL starts with.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brivok::access_list {

// The kinds of entry, numbered as the system numbers them.
enum tag_t : uint16_t {
  USER_OBJ = 0x01,   // the owner
  USER = 0x02,       // a user named by id
  GROUP_OBJ = 0x04,  // the file's group
  GROUP = 0x08,      // a group named by id
  MASK = 0x10,       // the most any entry of the group class grants
  OTHER = 0x20,
};

// One entry: bits 4 read, 2 write, 1 execute; id only for USER and GROUP.
struct Entry {
  uint16_t tag = 0;
  uint16_t bits = 0;
  uint32_t id = 0;
  bool operator==(const Entry&) const = default;
};
using List = std::vector<Entry>;

// The entries of the stored form blob; for an empty blob (a file without an ACL), the three its
// mode bits stand for. Nothing for bytes not in the system's form: a wrong version or length, an
// unknown tag or bit, or a list without exactly one owner, group and others entry.
std::optional<List> decode(const std::string& blob, mode_t mode);
// The stored form of entries, in the order the system requires (by tag, then id).
std::string encode(List entries);

// The bits the list gives user, holding groups, on a file of the group fileGroup; user must not
// be the file's owner. Each bit on its own, as the system grants a read or a write.
unsigned rightsOf(const List& list, uid_t user, const std::vector<gid_t>& groups, gid_t fileGroup);

// The list for a file of newOwner (holding newOwnerGroups) and newGroup, put in the place of one
// of oldOwner and oldGroup that had old: every user keeps the bits the old file gave, the old
// owner through an entry naming it, and no one gets more. Nothing where no list can do it: a
// group the old file did not name becomes the file's, and its members who match another group
// entry would gain what others may do.
std::optional<List> handedOver(const List& old, uid_t oldOwner, gid_t oldGroup, uid_t newOwner,
                               const std::vector<gid_t>& newOwnerGroups, gid_t newGroup);

// The access list a file made with mode in a folder of default list folderDefault starts with.
List madeFrom(const List& folderDefault, mode_t mode);

// The list of a file of owner and group that opens, to read and write, to exactly the users whom
// guarded, the list of a file of guardedOwner and guardedGroup, lets write, and to no one else:
// its owner, each named user and group whose entry writes under the mask, its group where that
// group's own entry writes, the others where theirs does. Every entry of guarded stays, opening or
// not, so that no user falls to an entry that grants more than guarded gave them.
List writersOnly(const List& guarded, uid_t guardedOwner, gid_t guardedGroup, uid_t owner, gid_t group);

// The permission bits of a mode that stand for the list (its mask as the group's bits).
mode_t modeBits(const List& list);

}  // namespace brivok::access_list
