// Operating-system services: family, memory, user and group look-ups, identity changes in a
// child process, shell commands, and kernel parameters through a sysctl stub placed first on
// PATH, so the real kernel is never asked and the exact argument vector can be seen.

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/os.hpp"
#include "support/child.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using ::testing::ElementsAre;
using testing::ScratchCwd;
using testing::contentOf;
using testing::writeText;

// How many "ERROR! " lines a piece of standard error holds.
size_t errorLines(const std::string& text) {
  // Starts at zero so text without the marker, including an empty string, counts none.
  size_t count = 0;
  // Each search resumes one byte past the last match, so the loop always advances; "ERROR!
  // a\nERROR! b" counts 2.
  for (size_t at = text.find("ERROR! "); at != std::string::npos; at = text.find("ERROR! ", at + 1)) {
    ++count;
  }
  return count;
}

TEST(OSTest, FamilyAndProcess) {
  const OS os{};
  // Asked three times, so an answer that changes between calls fails here.
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(os.family(), OS::family_t::LINUX);
    // Pins the enumerator's numeric value as well as its name, so reordering the enumeration
    // breaks this line.
    EXPECT_EQ(static_cast<int>(os.family()), 2);
  }
  // Admin means only that the effective uid is 0, and the user and group reported are the
  // effective ids.
  EXPECT_EQ(os.isAdmin(), ::geteuid() == 0);
  EXPECT_EQ(os.user(), ::geteuid());
  EXPECT_EQ(os.group(), ::getegid());

  EXPECT_GT(os.rss(OS::rss_t::CURRENT), 0u);
  EXPECT_GT(os.rss(OS::rss_t::PEAK), 0u);
  // The current resident size comes out as a whole number of pages.
  EXPECT_EQ(os.rss(OS::rss_t::CURRENT) % static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)), 0u);
  ::testing::internal::CaptureStderr();
  // Values outside the two named kinds, 2 and 255 here, give 0, and the empty capture below shows
  // they print nothing either.
  EXPECT_EQ(os.rss(static_cast<OS::rss_t>(2)), 0u);
  EXPECT_EQ(os.rss(static_cast<OS::rss_t>(255)), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// What the process may still take: the kernel's estimate, lowered by the limits of its control
// groups. The machine's own figure is only checked for being there and below the total.
TEST(OSTest, AvailableMemory) {
  const OS os{};
  const uint64_t available = os.available();
  EXPECT_GT(available, 0u);
  // The estimate must stay below all physical memory, pages times page size, so a figure taken
  // from the wrong field or unit shows up here.
  EXPECT_LT(available, static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                           static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));

  struct MeminfoCase {
    const char* text;
    uint64_t bytes;
  };
  // Only a line whose key is exactly MemAvailable counts, and its kB figure is multiplied by 1024;
  // a missing line, a non-numeric figure or empty text gives 0, and "NotMemAvailable" is passed
  // over.
  const MeminfoCase meminfo[] = {
      {"MemTotal:       24682156 kB\nMemFree:        12740668 kB\nMemAvailable:   21291820 kB\n",
       21291820ull * 1024},
      {"MemAvailable: 1 kB", 1024},
      {"MemTotal: 1000 kB\n", 0},                  // kernels before 3.14 have no such line
      {"MemAvailable:   lots kB\n", 0},
      {"NotMemAvailable: 5 kB\nMemAvailable: 7 kB\n", 7 * 1024},
      {"", 0},
  };
  // Parses the text handed to it, so these cases need no real /proc.
  for (const MeminfoCase& c : meminfo) EXPECT_EQ(OS::memAvailable(c.text), c.bytes) << c.text;

  struct RoomCase {
    const char* limit;
    const char* usage;
    const char* stat;
    std::optional<uint64_t> room;
  };
  // Room is limit minus usage, with usage first lowered by the inactive file pages from stat; for
  // example 900 - 400 = 500 used gives 1000 - 500 = 500. Usage over the limit gives 0 rather than
  // wrapping, inactive pages above usage count usage as 0, and "max", the v1 figure, an empty or a
  // negative limit mean no limit.
  const RoomCase rooms[] = {
      {"max\n", "123\n", "", std::nullopt},                                  // v2, no limit
      {"9223372036854771712\n", "4481024\n", "", std::nullopt},              // v1, no limit
      {"1073741824\n", "268435456\n", "", uint64_t{805306368}},
      {"1000\n", "1500\n", "", uint64_t{0}},                                 // over the limit
      {"1000\n", "", "", uint64_t{1000}},                                    // usage unreadable
      {"1000\n", "900\n", "anon 500\ninactive_file 400\nactive_file 10\n", uint64_t{500}},
      {"1000\n", "900\n", "cache 600\ntotal_inactive_file 300\n", uint64_t{400}},  // v1
      {"1000\n", "900\n", "inactive_file 5000\n", uint64_t{1000}},
      {"", "900\n", "", std::nullopt},
      {"-1\n", "900\n", "", std::nullopt},
  };
  for (const RoomCase& c : rooms) {
    // Takes the three file contents as strings, so limit arithmetic is tested without control
    // groups.
    EXPECT_EQ(OS::cgroupRoom(c.limit, c.usage, c.stat), c.room) << c.limit << " / " << c.usage;
  }

  struct GroupCase {
    const char* self;
    std::vector<std::string> directories;
  };
  // Each group path is joined to its root and listed with every ancestor up to that root; v2 comes
  // from the "0::" line, v1 only from lines naming the memory controller, alone or in a list; a
  // path with ".." that would climb out, or unreadable text, gives no directories.
  const GroupCase groups[] = {
      {"0::/user.slice/app.scope\n", {"/v2/user.slice/app.scope", "/v2/user.slice", "/v2"}},
      {"0::/\n", {"/v2"}},
      {"9:name=systemd:/\n4:memory:/jobs/a1\n1:cpu:/\n0::/\n", {"/v1/jobs/a1", "/v1/jobs", "/v1", "/v2"}},
      {"5:cpu,memory:/x\n", {"/v1/x", "/v1"}},
      {"4:memory:/a/../../etc\n", {}},  // never outside the hierarchy
      {"garbage", {}},
  };
  for (const GroupCase& c : groups) {
    // Both roots are passed in, so no hierarchy needs to be mounted.
    EXPECT_EQ(OS::cgroupDirectories(c.self, "/v2", "/v1"), c.directories) << c.self;
  }
}

// The system's own account database is the reference: whatever ids this machine gives.
TEST(OSTest, UserLookUps) {
  const OS os{};
  for (const char* name : {"root", "nobody", "daemon", "sync", "bin"}) {
    SCOPED_TRACE(name);
    const passwd* account = ::getpwnam(name);
    // Accounts this machine lacks are skipped rather than failed.
    if (account == nullptr) continue;
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    // The optional distinguishes a found uid 0 from a failed look-up, so root must come back
    // engaged.
    EXPECT_EQ(os.uid(name), std::optional<uint32_t>(uid));  // root's 0 is a found id
    EXPECT_EQ(os.gid(name), std::optional<uint32_t>(gid));
    EXPECT_EQ(os.user(uid), name);
  }
  ::testing::internal::CaptureStderr();
  // Empty names fail quietly: nullopt or empty, with no output, checked at the end of this block.
  EXPECT_EQ(os.uid(""), std::nullopt);
  EXPECT_EQ(os.gid(""), std::nullopt);
  EXPECT_EQ(os.group(std::string()), std::nullopt);
  EXPECT_TRUE(os.groups(std::string()).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  struct Missing {
    std::function<bool()> failed;
    const char* what;
  };
  // Each row performs one look-up that must find nothing; 3999999999 is an id the test takes to be
  // unused.
  const std::vector<Missing> missing = {
      {[&] { return !os.uid("no-such-user-here"); }, "uid of a missing user"},
      {[&] { return !os.gid("no-such-user-here"); }, "gid of a missing user"},
      {[&] { return !os.group(std::string("no-such-group-here")); }, "id of a missing group"},
      {[&] { return os.groups("no-such-user-here").empty(); }, "groups of a missing user"},
      {[&] { return os.user(3999999999u).empty(); }, "name of a missing uid"},
      {[&] { return os.group(3999999999u).empty(); }, "name of a missing gid"},
  };
  for (const Missing& row : missing) {
    SCOPED_TRACE(row.what);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(row.failed());
    // Unlike an empty name, a name or id that is not found reports exactly one "ERROR! " line.
    EXPECT_EQ(errorLines(::testing::internal::GetCapturedStderr()), 1u);
  }
}

TEST(OSTest, GroupLookUps) {
  const OS os{};
  for (const char* name : {"root", "nogroup", "daemon", "users"}) {
    SCOPED_TRACE(name);
    const struct group* entry = ::getgrnam(name);
    if (entry == nullptr) continue;
    const gid_t gid = entry->gr_gid;
    EXPECT_EQ(os.group(std::string(name)), std::optional<uint32_t>(gid));
    // The same name serves both ways: std::string looks up the id, uint32_t the name.
    EXPECT_EQ(os.group(static_cast<uint32_t>(gid)), name);
  }
  // A user's primary group comes from the account, not from a group of the same name.
  bool compared = false;
  ::setpwent();
  // Searches for one account whose primary gid differs from any group sharing its name, the only
  // kind of account on which gid(name) and group(name) can disagree.
  while (const passwd* account = ::getpwent()) {
    const struct group* sameName = ::getgrnam(account->pw_name);
    if (sameName != nullptr && sameName->gr_gid == account->pw_gid) continue;
    // getpwent and getgrnam return pointers into storage that later look-ups may overwrite, so the
    // name and both ids are copied before os is called.
    const std::string name = account->pw_name;
    const gid_t primary = account->pw_gid;
    const std::optional<gid_t> groupId =
        sameName == nullptr ? std::nullopt : std::optional<gid_t>(sameName->gr_gid);
    ::endpwent();
    ::testing::internal::CaptureStderr();
    // A missing same-name group makes group(name) log, so standard error is captured and discarded
    // around these two checks.
    EXPECT_EQ(os.gid(name), std::optional<uint32_t>(primary)) << name;
    EXPECT_EQ(os.group(name), groupId) << name;
    ::testing::internal::GetCapturedStderr();
    compared = true;
    // One such account is enough; the rest are not compared.
    break;
  }
  ::endpwent();
  if (!compared) GTEST_SKIP() << "every account has a group of its own name and id";
}

TEST(OSTest, GroupLists) {
  const OS os{};
  // Looks up the effective user, the same one os.groups() with no argument is compared against.
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  const std::string name = account->pw_name;
  const gid_t primary = account->pw_gid;
  const std::vector<uint32_t> mine = os.groups();
  EXPECT_THAT(mine, ::testing::Contains(primary));
  // The process's own list and the list looked up by that user's name must agree exactly, in order
  // too.
  EXPECT_EQ(os.groups(name), mine);
  // Checked only where both names exist, since their presence varies by system.
  if (::getpwnam("nobody") != nullptr && ::getgrnam("nogroup") != nullptr) {
    EXPECT_THAT(os.groups("nobody"), ::testing::Contains(::getgrnam("nogroup")->gr_gid));
  }
}

// Entries larger than a look-up's first work buffer (1024 bytes): a group with many members
// and an account with a long comment, put in place of the system's databases by bind mounts in
// a private mount namespace of a child process, so nothing outside the child sees them.
TEST(OSTest, LookUpsOfLargeEntriesGrowTheirBuffer) {
  // A private mount namespace and bind mounts need root, so other users skip.
  if (!testing::isRoot()) GTEST_SKIP() << "needs root for a private mount namespace";
  const testing::ScratchDir scratch;
  std::string members;
  // 300 names, "member1000" to "member1299" joined by commas, make a member list of about 3300
  // bytes, well past the first 1024-byte buffer.
  for (int member = 0; member < 300; ++member) {
    members += (member == 0 ? "" : ",") + std::string("member") + std::to_string(1000 + member);
  }
  const std::string groupFile = scratch.path("group");
  const std::string passwdFile = scratch.path("passwd");
  // The new entries are appended to the system's own files, so every existing name still resolves
  // inside the child.
  testing::writeText(groupFile, testing::contentOf("/etc/group") + "crowd:x:4242:" + members + "\n");
  testing::writeText(passwdFile, testing::contentOf("/etc/passwd") + "wide:x:4243:4242:" +
                                     std::string(3000, 'w') + ":/nonexistent:/bin/false\n");
  // Exit code 77 marks a namespace that could not be set up, kept apart from codes 1 to 6, which
  // each name one failed look-up.
  constexpr int noNamespace = 77;
  const int code = testing::exitCodeOfChild([&] {
    // The whole tree is made recursively private before binding, so the replaced /etc files never
    // spread to the parent's namespace; any step failing ends the child with 77.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(groupFile.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(passwdFile.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
      return noNamespace;
    }
    // The OS is built only after the mounts, so each look-up reads the enlarged files.
    const OS os{};
    if (os.group(std::string("crowd")) != std::optional<uint32_t>(4242)) return 1;
    if (os.group(4242u) != "crowd") return 2;
    if (os.uid("wide") != std::optional<uint32_t>(4243)) return 3;
    if (os.gid("wide") != std::optional<uint32_t>(4242)) return 4;
    if (os.user(4243u) != "wide") return 5;
    // "wide" is in no member list, so its groups are its primary gid alone.
    if (os.groups("wide") != std::vector<uint32_t>{4242}) return 6;
    return 0;
  });
  if (code == noNamespace) GTEST_SKIP() << "no private mount namespace on this machine";
  EXPECT_EQ(code, 0);
}

TEST(OSTest, IdentityChange) {
  // Changing the uid and gid needs root; each change runs in a child so the test process keeps its
  // identity.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
  if (::getpwnam("nobody") == nullptr || ::getgrnam("nogroup") == nullptr) {
    GTEST_SKIP() << "no nobody:nogroup on this machine";
  }
  const OS os{};
  const uid_t nobody = ::getpwnam("nobody")->pw_uid;
  const gid_t nogroup = ::getgrnam("nogroup")->gr_gid;

  // Root's supplementary groups must not survive the change.
  const int namesChange = testing::exitCodeOfChild([&] {
    // Root is given supplementary groups 0, 4 and 27 first, so the check below can tell whether
    // the change dropped them.
    const gid_t extra[] = {0, 4, 27};
    if (::setgroups(3, extra) != 0) return 1;
    if (!os.chown("nobody", "nogroup")) return 2;
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    // Real, effective and saved ids must all change; a saved uid of 0 would let the process become
    // root again.
    if (::getresuid(&ruid, &euid, &suid) != 0 || ruid != nobody || euid != nobody ||
        suid != nobody) {
      return 3;
    }
    if (::getresgid(&rgid, &egid, &sgid) != 0 || rgid != nogroup || egid != nogroup ||
        sgid != nogroup) {
      return 4;
    }
    gid_t held[8];
    const int count = ::getgroups(8, held);
    // The supplementary list must then hold nogroup alone.
    if (count != 1 || held[0] != nogroup) return 5;
    // setuid(0) succeeding would mean root could still be regained.
    if (::setuid(0) == 0) return 6;
    return 0;
  });
  EXPECT_EQ(namesChange, 0);

  // The uid-only form keeps the current group but drops the rest.
  const int userOnly = testing::exitCodeOfChild([&] {
    const gid_t extra[] = {0, 4};
    if (::setgroups(2, extra) != 0) return 1;
    // Given only a uid, the gid stays 0 and the supplementary list shrinks to that one group.
    if (!os.chown(static_cast<uint32_t>(nobody))) return 2;
    if (::geteuid() != nobody || ::getuid() != nobody || ::getegid() != 0) return 3;
    gid_t held[8];
    if (::getgroups(8, held) != 1 || held[0] != 0) return 4;
    return 0;
  });
  EXPECT_EQ(userOnly, 0);

  // Names that are not found are failures, never root's 0, and nothing changes.
  struct Refused {
    std::string user;
    std::string group;
  };
  // Each row names a user or group that does not resolve, or is empty; "nogroup" exists only as a
  // group, not as an account.
  const std::vector<Refused> refused = {
      {"no-such-user-here", "nogroup"}, {"nobody", "no-such-group-here"}, {"", "nogroup"},
      {"nobody", ""},                   {"nogroup", "nogroup"},  // nogroup is no user account
  };
  for (const Refused& row : refused) {
    SCOPED_TRACE(row.user + ":" + row.group);
    const int refusal = testing::exitCodeOfChild([&] {
      ::testing::internal::CaptureStderr();
      const bool changed = os.chown(row.user, row.group);
      ::testing::internal::GetCapturedStderr();
      if (changed) return 1;
      // 0 only when the refused change left both the effective uid and gid at root.
      return ::geteuid() == 0 && ::getegid() == 0 ? 0 : 2;
    });
    EXPECT_EQ(refusal, 0);
  }

  // Once unprivileged, going back fails and says so.
  const int noWayBack = testing::exitCodeOfChild([&] {
    // After dropping to nobody:nogroup, asking for 0:0 must fail and report exactly one "ERROR! "
    // line.
    if (!os.chown(static_cast<uint32_t>(nobody), static_cast<uint32_t>(nogroup))) {
      return 1;
    }
    ::testing::internal::CaptureStderr();
    const bool back = os.chown(0u, 0u);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (back) return 2;
    return errorLines(said) == 1 ? 0 : 3;
  });
  EXPECT_EQ(noWayBack, 0);
}

TEST(OSTest, ShellCommands) {
  const OS os{};
  const std::string longLine(200, 'x');
  struct Case {
    std::string command;
    bool multiline;
    std::string expected;
  };
  // Without multiline only the first line comes back, keeping its newline, and a long line stops
  // at 127 characters; a nonzero exit status and an empty command both give an empty string.
  const std::vector<Case> cases = {
      {"printf 'one\\ntwo\\n'", false, "one\n"},
      {"printf 'one\\ntwo\\n'", true, "one\ntwo\n"},
      {"printf 'no end'", false, "no end"},
      {"printf '" + longLine + "\\n'", false, std::string(127, 'x')},
      {"printf '" + longLine + "\\n'", true, longLine + "\n"},
      {"exit 3", false, ""},
      {"", false, ""},
      {"", true, ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(os.exec(row.command, row.multiline), row.expected);
  }
}

TEST(OSTest, KernelParameterNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Names are parts of letters, digits, '-' and '_', separated by single dots or slashes; empty
  // names, a leading '-', empty parts, "..", spaces, '=', newlines, wildcards and shell characters
  // are all refused.
  const std::vector<Case> cases = {
      {"kernel.ostype", true},
      {"vm.swappiness", true},
      {"net/ipv4/ip_forward", true},
      {"net.ipv4.conf.eth0-1.forwarding", true},
      {"fs.inotify.max_user_watches", true},
      {"", false},
      {"-w", false},
      {"-a", false},
      {"a..b", false},
      {".a", false},
      {"a.", false},
      {"a//b", false},
      {"../etc/passwd", false},
      {"a;b", false},
      {"a b", false},
      {"a=b", false},
      {"$(touch x)", false},
      {"a|b", false},
      {"a\nb", false},
      {"kernel.*", false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // A static check, so no OS is needed and the stub never runs.
    EXPECT_EQ(OS::sysctlName(row.name), row.valid);
  }
}

TEST(OSTest, PackedValues) {
  struct Case {
    std::string line;
    std::vector<unsigned char> bytes;
  };
  // Each leading decimal token becomes 4 bytes, lowest first, or 8 when past 32 bits or negative;
  // a token that fails to parse gives 4 zero bytes. At the first non-numeric token the rest of the
  // line is kept as text, and zero bytes are dropped, so "1\0002" packs as 12.
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {}},
      {"60\n", {60, 0, 0, 0}},
      {"10 20\n", {10, 0, 0, 0, 20, 0, 0, 0}},
      {"4294967295\n", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"4294967296\n", {0, 0, 0, 0, 1, 0, 0, 0}},
      {"-1\n", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"-\n", {0, 0, 0, 0}},                         // a lone "-" does not parse
      {"99999999999999999999999\n", {0, 0, 0, 0}},  // nor does a number past 64 bits
      {"1-2\n", {'1', '-', '2'}},
      {"--5\n", {'-', '-', '5'}},
      {"Linux\n", {'L', 'i', 'n', 'u', 'x'}},
      {"hello world\n", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"7 ab\n", {7, 0, 0, 0, 'a', 'b'}},
      {"ab 7\n", {'a', 'b', ' ', '7'}},
      {std::string("1\0002\n", 4), {12, 0, 0, 0}},  // zero bytes are skipped
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.line);
    // Packs the value part of one line, the format sysctl prints, into the raw bytes a read
    // returns.
    const std::vector<char> packed = sysctlPack(row.line);
    EXPECT_EQ(std::vector<unsigned char>(packed.begin(), packed.end()), row.bytes);
  }
}

class SysctlTest : public ::testing::Test {
 protected:
  // ScratchCwd makes the scratch directory current, so the relative "bin" below is created inside
  // it.
  void SetUp() override {
    ASSERT_EQ(::mkdir("bin", 0755), 0);
    // An absolute path, because the stub appends to this file from wherever it is run.
    calls = scratch.path("calls");
    // Records its arguments one per line, "--" after each run, and answers like sysctl.
    writeText("bin/sysctl",
              "#!/bin/sh\n"
              "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> \"" + calls + "\"; done\n"
              "echo -- >> \"" + calls + "\"\n"
              "case \"$1\" in\n"
              "  -w) case \"$2\" in kernel.silent=*) ;; *) printf '%s\\n' \"$2\" | sed 's/=/ = /' ;; esac ;;\n"
              "  kernel.number) echo 'kernel.number = 60' ;;\n"
              "  kernel.big) echo 'kernel.big = 5000000000' ;;\n"
              "  kernel.list) printf 'kernel.list = 10\\t20   30\\n' ;;\n"
              "  kernel.word) echo 'kernel.word = Linux' ;;\n"
              "  kernel.words) echo 'kernel.words = hello   big world' ;;\n"
              "  kernel.negative) echo 'kernel.negative = -5' ;;\n"
              "  kernel.mixed) echo 'kernel.mixed = 10 abc' ;;\n"
              "  kernel.empty) echo 'kernel.empty =' ;;\n"
              "  kernel.lines) printf 'a = 1\\nb = 2\\n' ;;\n"
              "  kernel.long) printf 'kernel.long = %0200d\\n' 0 | tr 0 a ;;\n"
              "  kernel.quoted) echo \"kernel.quoted = it's\" ;;\n"
              "  *) echo \"sysctl: cannot stat /proc/sys/$1\" >&2; exit 255 ;;\n"
              "esac\n");
    // Made executable so the command search can run it.
    ASSERT_EQ(::chmod("bin/sysctl", 0755), 0);
    const char* path = std::getenv("PATH");
    // An unset PATH is saved as empty and put back that way in TearDown.
    savedPath = path == nullptr ? "" : path;
    ::setenv("PATH", (scratch.path("bin") + ":" + savedPath).c_str(), 1);
  }
  // Restored even after a failed test, so no later test sees the stub.
  void TearDown() override { ::setenv("PATH", savedPath.c_str(), 1); }

  // The argument vectors the stub was run with, and forget them.
  std::vector<std::vector<std::string>> takeCalls() {
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> current;
    const std::string text = contentOf(calls);
    size_t start = 0;
    // Each line of the record is one argument and each "--" closes one run, so a value containing
    // a newline would be split here.
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      if (line == "--") {
        runs.push_back(current);
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    ::unlink(calls.c_str());
    return runs;
  }

  // Declared before os and the paths, so the scratch directory is current before anything else is
  // built.
  ScratchCwd scratch;
  std::string calls;
  std::string savedPath;
  const OS os{};
};

using Calls = std::vector<std::vector<std::string>>;

TEST_F(SysctlTest, WritesWithAnArgumentVector) {
  struct Case {
    std::function<bool()> write;
    std::string argument;
  };
  // Every value is formatted into one "name=value" argument: integers of any width and sign in
  // decimal, floating values with six decimals, strings as given, and vector elements joined by
  // single spaces, so {"", "a", "", "b"} gives "a  b".
  const std::vector<Case> cases = {
      {[&] { return os.sysctl("kernel.x", 5); }, "kernel.x=5"},
      {[&] { return os.sysctl("kernel.x", -5); }, "kernel.x=-5"},
      {[&] { return os.sysctl("kernel.x", static_cast<signed char>(-7)); }, "kernel.x=-7"},
      {[&] { return os.sysctl("kernel.x", static_cast<unsigned char>(200)); }, "kernel.x=200"},
      {[&] { return os.sysctl("kernel.x", static_cast<short>(-300)); }, "kernel.x=-300"},
      {[&] { return os.sysctl("kernel.x", static_cast<unsigned short>(65535)); },
       "kernel.x=65535"},
      {[&] { return os.sysctl("kernel.x", 4294967295u); }, "kernel.x=4294967295"},
      {[&] { return os.sysctl("kernel.x", -9000000000L); }, "kernel.x=-9000000000"},
      {[&] { return os.sysctl("kernel.x", 18446744073709551615UL); },
       "kernel.x=18446744073709551615"},
      {[&] { return os.sysctl("kernel.x", 0.5); }, "kernel.x=0.500000"},
      {[&] { return os.sysctl("kernel.x", 2.25f); }, "kernel.x=2.250000"},
      {[&] { return os.sysctl("kernel.x", std::string("text value")); },
       "kernel.x=text value"},
      {[&] { return os.sysctl("kernel.x", "c string"); }, "kernel.x=c string"},
      {[&] { return os.sysctl("kernel.x", std::vector<int>{1, 2, 3}); }, "kernel.x=1 2 3"},
      {[&] { return os.sysctl("kernel.x", std::vector<double>{0.5}); }, "kernel.x=0.500000"},
      {[&] { return os.sysctl("kernel.x", std::vector<std::string>{"", "a", "", "b"}); },
       "kernel.x=a  b"},
      {[&] { return os.sysctl("kernel.x", std::vector<const char*>{"p", "q"}); },
       "kernel.x=p q"},
      {[&] { return os.sysctl("net/ipv4/ip_forward", 1); }, "net/ipv4/ip_forward=1"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.argument);
    EXPECT_TRUE(row.write());
    // The stub must run exactly once per write, with just "-w" and the assignment as its
    // arguments.
    EXPECT_EQ(takeCalls(), (Calls{{"-w", row.argument}}));
  }
}

// No shell sees the value: its metacharacters reach sysctl as plain bytes of one argument.
TEST_F(SysctlTest, ValueTextNeverReachesAShell) {
  // The value reaches the stub unchanged as one argument, and the check below confirms none of the
  // four files was created.
  EXPECT_TRUE(os.sysctl("kernel.x", std::string("1; touch pwned; echo $(touch pwned2)")));
  EXPECT_EQ(takeCalls(), (Calls{{"-w", "kernel.x=1; touch pwned; echo $(touch pwned2)"}}));
  EXPECT_TRUE(os.sysctl("kernel.x", std::string("`touch pwned3` | tee pwned4")));
  EXPECT_EQ(takeCalls(), (Calls{{"-w", "kernel.x=`touch pwned3` | tee pwned4"}}));
  for (const char* made : {"pwned", "pwned2", "pwned3", "pwned4"}) {
    EXPECT_FALSE(testing::present(made)) << made;
  }
}

TEST_F(SysctlTest, RefusedWithoutRunning) {
  // Bad names, empty values and empty or all-empty vectors are refused before anything runs, as
  // the empty call record below shows.
  EXPECT_FALSE(os.sysctl("", 1));
  EXPECT_FALSE(os.sysctl("kernel.x;touch pwned", 1));
  EXPECT_FALSE(os.sysctl("-a", 1));
  EXPECT_FALSE(os.sysctl("kernel.x", std::string()));
  EXPECT_FALSE(os.sysctl("kernel.x", ""));
  EXPECT_FALSE(os.sysctl("kernel.x", static_cast<const char*>(nullptr)));
  EXPECT_FALSE(os.sysctl("kernel.x", std::vector<std::string>{"", ""}));
  EXPECT_FALSE(os.sysctl("kernel.x", std::vector<int>{}));
  // A refused read returns the type's default value: 0, an empty string, an empty vector.
  EXPECT_EQ(os.sysctl<int>(""), 0);
  EXPECT_EQ(os.sysctl<std::string>("$(touch pwned)"), "");
  EXPECT_TRUE(os.sysctl<std::vector<int>>("a b").empty());
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_FALSE(testing::present("pwned"));
  // Run, but nothing came back: not written.
  EXPECT_FALSE(os.sysctl("kernel.silent", 1));
  EXPECT_EQ(takeCalls(), (Calls{{"-w", "kernel.silent=1"}}));
}

TEST_F(SysctlTest, ReadsNumbers) {
  // A read runs sysctl with the name alone, packs the value after " = " and reads those bytes as
  // the requested type.
  EXPECT_EQ(os.sysctl<int>("kernel.number"), 60);
  EXPECT_EQ(takeCalls(), (Calls{{"kernel.number"}}));
  EXPECT_EQ(os.sysctl<unsigned int>("kernel.number"), 60u);
  EXPECT_EQ(os.sysctl<short>("kernel.number"), 60);
  EXPECT_EQ(os.sysctl<unsigned char>("kernel.number"), 60);
  // The four packed bytes fill the low end of a long, and its missing high bytes read as zero.
  EXPECT_EQ(os.sysctl<long>("kernel.number"), 60);  // the missing bytes read as zero
  EXPECT_EQ(os.sysctl<std::string>("kernel.number"), std::string("\x3c\0\0\0", 4));

  // 5000000000 needs more than 32 bits, so it packs into 8 bytes.
  EXPECT_EQ(os.sysctl<unsigned long>("kernel.big"), 5000000000UL);
  EXPECT_EQ(os.sysctl<std::string>("kernel.big").size(), 8u);
  EXPECT_EQ(os.sysctl<int>("kernel.negative"), -5);
  EXPECT_EQ(os.sysctl<long>("kernel.negative"), -5);
  EXPECT_THAT(os.sysctl<std::vector<int>>("kernel.list"), ElementsAre(10, 20, 30));
  EXPECT_THAT(os.sysctl<std::vector<unsigned int>>("kernel.list"), ElementsAre(10u, 20u, 30u));
  // The three values pack into 12 bytes; an 8-byte long takes one whole element, 10 + (20 << 32),
  // and drops the last 4 bytes.
  EXPECT_THAT(os.sysctl<std::vector<long>>("kernel.list"),  // 12 bytes: one whole element
              ElementsAre(10L + (20L << 32)));
  EXPECT_EQ(os.sysctl<int>("kernel.list"), 10);
  // With several output lines, the value after " = " on each line is read.
  EXPECT_THAT(os.sysctl<std::vector<int>>("kernel.lines"), ElementsAre(1, 2));
  EXPECT_EQ(os.sysctl<int>("kernel.empty"), 0);
  // The stub exits 255 for an unknown name, and such a read gives zero or an empty string.
  EXPECT_EQ(os.sysctl<int>("kernel.missing"), 0);
  EXPECT_EQ(os.sysctl<std::string>("kernel.missing"), "");
}

TEST_F(SysctlTest, ReadsTexts) {
  EXPECT_EQ(os.sysctl<std::string>("kernel.word"), "Linux");
  // Runs of spaces in the value come back as single spaces.
  EXPECT_EQ(os.sysctl<std::string>("kernel.words"), "hello big world");
  // The leading 10 is packed as 4 bytes and the text after it is kept as written.
  EXPECT_EQ(os.sysctl<std::string>("kernel.mixed"), std::string("\x0a\0\0\0abc", 7));
  EXPECT_EQ(os.sysctl<std::string>("kernel.quoted"), "it's");
  // A 200-character value comes back cut to 127 characters, the same limit as a single-line shell
  // command.
  EXPECT_EQ(os.sysctl<std::string>("kernel.long"), std::string(127, 'a'));
  // As a vector of strings, the value is split at whitespace into words.
  EXPECT_THAT(os.sysctl<std::vector<std::string>>("kernel.words"),
              ElementsAre("hello", "big", "world"));
  EXPECT_TRUE(os.sysctl<std::vector<std::string>>("kernel.empty").empty());
  EXPECT_EQ(os.sysctl<std::string>("kernel.empty"), "");
}

}  // namespace
}  // namespace brivok
