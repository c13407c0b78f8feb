// Who may write or change a container, as the system grants its bits and its access ACL.

#include "runtime/writers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brivok {
namespace {

constexpr uid_t nobody = 65534;  // of the group nogroup (65534) alone
constexpr uid_t daemon = 1;      // of the group daemon (1)

// acl() packs each entry into eight bytes: two for the tag, two for the permission bits, four for
// the id.
struct Entry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};

// An access ACL as the system stores it.
std::string acl(const std::vector<Entry>& entries) {
  std::string bytes;
  // Writes the lowest `width` bytes of value, low byte first.
  const auto put = [&bytes](uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  // A four-byte header word comes before the entries.
  put(2, 4);
  for (const Entry& entry : entries) {
    put(entry.tag, 2);
    put(entry.perm, 2);
    put(entry.id, 4);
  }
  return bytes;
}

// Only the owner, the group and the mode of a regular file are set; every other field stays zero.
struct stat fileOf(uid_t owner, gid_t group, mode_t mode) {
  struct stat status {};
  status.st_uid = owner;
  status.st_gid = group;
  status.st_mode = S_IFREG | mode;
  return status;
}

TEST(Writers, TheBitsAndTheAclGrantWritingAsTheSystemDoes) {
  // user::rw- user:daemon:rw- group::r-- mask::<mask> other::r--
  const auto named = [](uint16_t mask) {
    // Only the mask entry varies. named(6) lets the rw- entry for daemon through, while named(4)
    // cuts it to read.
    return acl({{0x01, 6, 0}, {0x02, 6, daemon}, {0x04, 4, 0}, {0x10, mask, 0}, {0x20, 4, 0}});
  };
  struct Case {
    const char* what;
    uid_t user;
    struct stat file;
    std::string acl;
    bool writes;
  };
  // Root writes even to 0400. For a member of the file's group the group bits decide, so 0646
  // refuses daemon even though the others' bits allow writing. A text that is not an ACL leaves
  // only the bits, and 0644 gives others read.
  const std::vector<Case> cases = {
      {"root", 0, fileOf(nobody, 65534, 0400), "", true},
      {"the owner by its bits", nobody, fileOf(nobody, 65534, 0644), "", true},
      {"the owner without them", nobody, fileOf(nobody, 65534, 0444), "", false},
      {"a member by the group's bits", daemon, fileOf(nobody, 1, 0664), "", true},
      {"a member the group's bits refuse, whatever the others'", daemon, fileOf(nobody, 1, 0646), "", false},
      {"another user by the others' bits", daemon, fileOf(nobody, 65534, 0666), "", true},
      {"another user without them", daemon, fileOf(nobody, 65534, 0664), "", false},
      {"a named user of the ACL", daemon, fileOf(nobody, 65534, 0664), named(6), true},
      {"a named user the mask refuses", daemon, fileOf(nobody, 65534, 0644), named(4), false},
      {"a named group of the ACL", daemon, fileOf(nobody, 65534, 0664),
       acl({{0x01, 6, 0}, {0x04, 4, 0}, {0x08, 6, 1}, {0x10, 6, 0}, {0x20, 4, 0}}), true},
      {"an ACL of another shape grants no more than the bits", daemon, fileOf(nobody, 65534, 0644), "junk", false},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(mayWrite(each.user, each.file, each.acl), each.writes) << each.what;
  }
}

// A file owned by nobody is read-only by its bits. Nobody (owner of the file), daemon (owner of
// the folder) and root may change it. Once root owns the folder, daemon owns neither and is
// refused.
TEST(Writers, TheFoldersOwnerAndTheFilesOwnerMayChangeItWhateverItsBits) {
  const struct stat main = fileOf(nobody, 65534, 0444);
  struct stat folder {};
  folder.st_uid = daemon;
  folder.st_mode = S_IFDIR | 0755;
  EXPECT_TRUE(mayChange(nobody, main, "", folder));
  EXPECT_TRUE(mayChange(daemon, main, "", folder));
  EXPECT_TRUE(mayChange(0, main, "", folder));
  folder.st_uid = 0;
  EXPECT_FALSE(mayChange(daemon, main, "", folder));
}

}  // namespace
}  // namespace brivok
