#include "runtime/writers.hpp"

#include "runtime/access_list.hpp"
#include "runtime/posix.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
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

}  // namespace

bool mayWrite(uid_t user, const struct stat& status, const std::string& acl) {
  if (user == 0) return true;
  if (user == status.st_uid) return (status.st_mode & S_IWUSR) != 0;
  // Bytes not in the system's form grant no more than the bits.
  std::optional<access_list::List> list = access_list::decode(acl, status.st_mode);
  if (!list) list = access_list::decode(std::string(), status.st_mode);
  return list && (access_list::rightsOf(*list, user, groupsOf(user), status.st_gid) & 02) != 0;
}

bool mayChange(uid_t user, const struct stat& main, const std::string& acl, const struct stat& folder) {
  return user == 0 || user == main.st_uid || user == folder.st_uid || mayWrite(user, main, acl);
}

bool mayChangeOpen(int fd, const struct stat& main, const struct stat& folder) {
  const uid_t runner = ::geteuid();
  return runner == 0 || runner == main.st_uid || runner == folder.st_uid || posix::mayWrite(fd);
}

}  // namespace brivok
