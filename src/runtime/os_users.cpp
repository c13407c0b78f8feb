// User and group look-ups and the change of the process's identity.

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/error_line.hpp"
#include "runtime/os.hpp"
#include "runtime/posix.hpp"

namespace brivok {

namespace {

// Entries with many members outgrow any fixed buffer; the look-ups double it up to this.
constexpr size_t lookUpLimit = size_t{1} << 24;

using error_line::print;

void printErrno(int error) { print(posix::errorText(error)); }

// Runs one reentrant look-up, growing its work buffer while it answers ERANGE. True when an
// entry was found; otherwise one error line naming what was looked for.
template <typename Record, typename Call>
bool lookUp(Record& record, std::vector<char>& buffer, const std::string& what, Call call) {
  // Starts at 1 KiB and doubles: 1024 reaches lookUpLimit after 14 doublings, and an ERANGE at
  // that size is reported through its error text like any other failure.
  size_t size = 1024;
  for (;;) {
    buffer.resize(size);
    Record* found = nullptr;
    // The reentrant calls return the error number rather than setting errno, and leave found null
    // when no entry matches.
    const int result = call(&record, buffer.data(), buffer.size(), &found);
    if (result == ERANGE && size < lookUpLimit) {
      size *= 2;
      continue;
    }
    if (result != 0) {
      printErrno(result);
      return false;
    }
    // A zero result with no entry means the name or id does not exist, which gets its own line
    // rather than an error text.
    if (found == nullptr) {
      print(what + " is not found");
      return false;
    }
    return true;
  }
}

// The strings in record point into buffer, so the caller keeps buffer alive as long as it reads
// them.
bool accountByName(const std::string& name, passwd& record, std::vector<char>& buffer) {
  return lookUp(record, buffer, "User \"" + name + "\"",
                [&](passwd* entry, char* work, size_t size, passwd** found) {
                  return ::getpwnam_r(name.c_str(), entry, work, size, found);
                });
}

bool accountById(uid_t uid, passwd& record, std::vector<char>& buffer) {
  return lookUp(record, buffer, "User id " + std::to_string(uid),
                [&](passwd* entry, char* work, size_t size, passwd** found) {
                  return ::getpwuid_r(uid, entry, work, size, found);
                });
}

std::vector<uint32_t> groupList(const char* name, gid_t primary) {
  // A count of zero and no array make the first call fail and set count to the number of groups
  // needed.
  int count = 0;
  ::getgrouplist(name, primary, nullptr, &count);
  if (count <= 0) count = 1;
  std::vector<gid_t> ids(static_cast<size_t>(count));
  int filled = count;
  // The membership can grow between the two calls: ask again with the newer count.
  for (int attempt = 0; ::getgrouplist(name, primary, ids.data(), &filled) < 0; ++attempt) {
    // Gives up after four failing calls, or when the size asked for is no larger than the array it
    // was just given.
    if (attempt == 3 || filled <= static_cast<int>(ids.size())) {
      print("The groups of user \"" + std::string(name) + "\" are not readable");
      return {};
    }
    ids.resize(static_cast<size_t>(filled));
  }
  // filled now holds the number of ids written; each gid_t is widened to uint32_t.
  return std::vector<uint32_t>(ids.begin(), ids.begin() + filled);
}

}  // namespace

std::string OS::user(uint32_t uid) const {
  passwd record;
  std::vector<char> buffer;
  // An empty result means the look-up failed, and its error line is already printed.
  if (!accountById(uid, record, buffer)) return {};
  return record.pw_name;
}

std::string OS::group(uint32_t gid) const {
  ::group record;
  std::vector<char> buffer;
  if (!lookUp(record, buffer, "Group id " + std::to_string(gid),
              [&](::group* entry, char* work, size_t size, ::group** found) {
                return ::getgrgid_r(gid, entry, work, size, found);
              })) {
    return {};
  }
  return record.gr_name;
}

std::optional<uint32_t> OS::group(const std::string& name) const {
  // An empty name is refused without an error line.
  if (name.empty()) return std::nullopt;
  ::group record;
  std::vector<char> buffer;
  if (!lookUp(record, buffer, "Group \"" + name + "\"",
              [&](::group* entry, char* work, size_t size, ::group** found) {
                return ::getgrnam_r(name.c_str(), entry, work, size, found);
              })) {
    return std::nullopt;
  }
  return record.gr_gid;
}

std::optional<uint32_t> OS::uid(const std::string& name) const {
  if (name.empty()) return std::nullopt;
  passwd record;
  std::vector<char> buffer;
  if (!accountByName(name, record, buffer)) return std::nullopt;
  return record.pw_uid;
}

std::optional<uint32_t> OS::gid(const std::string& name) const {
  if (name.empty()) return std::nullopt;
  passwd record;
  std::vector<char> buffer;
  if (!accountByName(name, record, buffer)) return std::nullopt;
  return record.pw_gid;
}

std::vector<uint32_t> OS::groups(const std::string& name) const {
  if (name.empty()) return {};
  passwd record;
  std::vector<char> buffer;
  if (!accountByName(name, record, buffer)) return {};
  return groupList(record.pw_name, record.pw_gid);
}

// The groups come from the account of the effective user, not from the process's current group
// list.
std::vector<uint32_t> OS::groups() const {
  passwd record;
  std::vector<char> buffer;
  if (!accountById(::geteuid(), record, buffer)) return {};
  return groupList(record.pw_name, record.pw_gid);
}

bool OS::chown(uint32_t uid) const { return chown(uid, ::getegid()); }

bool OS::chown(uint32_t uid, uint32_t gid) const {
  const bool privileged = ::geteuid() == 0;
  // Supplementary groups outlive setgid/setuid: a process leaving root would keep root's
  // groups unless they are replaced first, while it still may.
  if (privileged) {
    const gid_t only = gid;
    if (::setgroups(1, &only) != 0) {
      printErrno(errno);
      return false;
    }
  }
  // The group goes before the user: once the user id is no longer root, setgid to another group
  // could be refused.
  if (::setgid(gid) != 0) {
    printErrno(errno);
    return false;
  }
  if (::setuid(uid) != 0) {
    printErrno(errno);
    return false;
  }
  // Real, effective and saved ids must all equal the ones asked for; a saved root id left over
  // would let the process regain it.
  uid_t realUser, effectiveUser, savedUser;
  gid_t realGroup, effectiveGroup, savedGroup;
  if (::getresuid(&realUser, &effectiveUser, &savedUser) != 0 ||
      ::getresgid(&realGroup, &effectiveGroup, &savedGroup) != 0) {
    printErrno(errno);
    return false;
  }
  if (realUser != uid || effectiveUser != uid || savedUser != uid || realGroup != gid ||
      effectiveGroup != gid || savedGroup != gid) {
    print("The process identity is not the one asked for");
    return false;
  }
  if (privileged) {
    // Room for two: a second group gives a count of 2 and more than two make getgroups fail, so
    // only no group or gid alone passes.
    gid_t held[2];
    const int count = ::getgroups(2, held);
    if (count < 0 || count > 1 || (count == 1 && held[0] != gid)) {
      print("The supplementary groups are not reset");
      return false;
    }
  }
  // A successful setuid(0) after moving to another user means root could still be regained, and
  // the change counts as failed.
  if (privileged && uid != 0 && ::setuid(0) == 0) {
    print("The process could take root back");
    return false;
  }
  return true;
}

bool OS::chown(const std::string& user, const std::string& group) const {
  if (user.empty() || group.empty()) return false;
  const std::optional<uint32_t> userId = uid(user);
  if (!userId) return false;
  // this-> is needed because the parameter named group hides the member function.
  const std::optional<uint32_t> groupId = this->group(group);
  if (!groupId) return false;
  return chown(*userId, *groupId);
}

}  // namespace brivok
