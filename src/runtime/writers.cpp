#include "runtime/writers.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brivok {

namespace {

// The groups of user as the system lists them; empty for a user it cannot name, or one of more
// groups than are looked at.
std::vector<gid_t> groupsOf(uid_t user) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> text(16384);
  if (::getpwuid_r(user, &entry, text.data(), text.size(), &found) != 0 || found == nullptr) return {};
  constexpr int most = 1024;
  std::vector<gid_t> groups(most);
  int count = most;
  if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0 || count < 0 || count > most) {
    return {entry.pw_gid};
  }
  groups.resize(static_cast<size_t>(count));
  return groups;
}

// The entries of a POSIX access ACL as the system stores it: a 4-byte version (2), then 8 bytes
// per entry (tag, permissions, id; little-endian).
struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};
constexpr uint16_t tagUser = 0x02;
constexpr uint16_t tagGroupObject = 0x04;
constexpr uint16_t tagGroup = 0x08;
constexpr uint16_t tagMask = 0x10;
constexpr uint16_t permWrite = 0x02;

uint32_t little(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// False where acl is not of that shape: such a value grants nothing more than the bits.
bool entriesOf(const std::string& acl, std::vector<AclEntry>& entries) {
  if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || little(acl, 0, 4) != 2) return false;
  for (size_t at = 4; at < acl.size(); at += 8) {
    entries.push_back({static_cast<uint16_t>(little(acl, at, 2)), static_cast<uint16_t>(little(acl, at + 2, 2)),
                       little(acl, at + 4, 4)});
  }
  return true;
}

}  // namespace

bool mayWrite(uid_t user, const struct stat& status, const std::string& acl) {
  if (user == 0) return true;
  if (user == status.st_uid) return (status.st_mode & S_IWUSR) != 0;
  std::vector<AclEntry> entries;
  const bool extended = !acl.empty() && entriesOf(acl, entries);
  // Without an ACL the group's bits are its group entry's; with one, they are the mask's.
  uint16_t mask = extended ? 07 : static_cast<uint16_t>((status.st_mode >> 3) & 07);
  for (const AclEntry& entry : entries) {
    if (entry.tag == tagMask) mask = entry.perm;
  }
  for (const AclEntry& entry : entries) {
    if (entry.tag == tagUser && entry.id == user) return (entry.perm & mask & permWrite) != 0;
  }
  const std::vector<gid_t> groups = groupsOf(user);
  const auto member = [&groups](gid_t group) { return std::find(groups.begin(), groups.end(), group) != groups.end(); };
  // A member of a group the file names gets what one of those entries grants, never the others'.
  bool named = false;
  bool granted = false;
  if (extended) {
    for (const AclEntry& entry : entries) {
      const bool matches = (entry.tag == tagGroupObject && member(status.st_gid)) ||
                           (entry.tag == tagGroup && member(static_cast<gid_t>(entry.id)));
      if (!matches) continue;
      named = true;
      granted = granted || (entry.perm & mask & permWrite) != 0;
    }
  } else if (member(status.st_gid)) {
    named = true;
    granted = (status.st_mode & S_IWGRP) != 0;
  }
  if (named) return granted;
  return (status.st_mode & S_IWOTH) != 0;
}

bool mayChange(uid_t user, const struct stat& main, const std::string& acl, const struct stat& folder) {
  return user == 0 || user == main.st_uid || user == folder.st_uid || mayWrite(user, main, acl);
}

}  // namespace brivok
