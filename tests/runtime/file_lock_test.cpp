// The locks processes take on the files they share: which holders a lock file admits together,
// when its file goes, and what stands in the way of taking one. Separate FileLock objects open
// the file separately, so within one process they conflict as two processes would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/lock.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using access_t = FileLock::access_t;
using outcome_t = FileLock::outcome_t;
constexpr access_t SHARED = access_t::SHARED;
constexpr access_t EXCLUSIVE = access_t::EXCLUSIVE;

TEST(FileLockTest, WhichHoldersGoTogether) {
  struct Case {
    access_t first;
    access_t second;
    outcome_t outcome;
  };
  const Case cases[] = {
      {SHARED, SHARED, outcome_t::HELD},
      {SHARED, EXCLUSIVE, outcome_t::BUSY},
      {EXCLUSIVE, SHARED, outcome_t::BUSY},
      {EXCLUSIVE, EXCLUSIVE, outcome_t::BUSY},
  };
  for (const Case& c : cases) {
    testing::ScratchDir scratch;
    const std::string path = scratch.path(".box.avn.lock");
    FileLock first;
    FileLock second;
    ASSERT_EQ(first.take(path, c.first), outcome_t::HELD);
    EXPECT_EQ(second.take(path, c.second), c.outcome) << static_cast<int>(c.first) << static_cast<int>(c.second);
    EXPECT_EQ(second.held(), c.outcome == outcome_t::HELD);
    // Once the first has left, the second is taken.
    first.release();
    EXPECT_EQ(second.take(path, c.second), outcome_t::HELD);
  }
}

TEST(FileLockTest, TheLastHolderRemovesTheFile) {
  testing::ScratchDir scratch;
  const std::string path = scratch.path(".box.avn.lock");
  {
    FileLock one;
    FileLock two;
    ASSERT_EQ(one.take(path, SHARED), outcome_t::HELD);
    ASSERT_EQ(two.take(path, SHARED), outcome_t::HELD);
    EXPECT_TRUE(testing::present(path));
    one.release();
    EXPECT_TRUE(testing::present(path)) << "removed while another holder had it";
  }
  EXPECT_FALSE(testing::present(path));
  FileLock writer;
  ASSERT_EQ(writer.take(path, EXCLUSIVE), outcome_t::HELD);
  writer.release();
  EXPECT_FALSE(testing::present(path));
}

// A lock file is never written: a file with bytes at its name is someone's file put there, and is
// neither used nor removed, by a taker that would make the lock file or by one that only reads. One
// with a second name keeps the bytes of that name.
TEST(FileLockTest, ALockFileIsNeverWrittenAndGoesWithItsHolder) {
  testing::ScratchDir scratch;
  const std::string path = scratch.path(".box.avn.lock");
  testing::writeText(path, "P");
  for (const bool make : {true, false}) {
    FileLock::Terms terms;
    terms.make = make;
    FileLock next;
    EXPECT_EQ(next.take(path, EXCLUSIVE, nullptr, terms), outcome_t::FOREIGN);
    EXPECT_TRUE(next.blocker().written);
    EXPECT_FALSE(next.held());
    next.release();
    EXPECT_EQ(testing::contentOf(path), "P");
  }
  ASSERT_EQ(::unlink(path.c_str()), 0);

  const std::string other = scratch.path("other");
  testing::writeText(other, "");
  ASSERT_EQ(::link(other.c_str(), path.c_str()), 0);
  FileLock linked;
  ASSERT_EQ(linked.take(path, EXCLUSIVE), outcome_t::HELD);
  linked.release();
  EXPECT_TRUE(testing::present(other));
  EXPECT_EQ(testing::contentOf(other), "");
}

TEST(FileLockTest, ALockOnAFileNoLongerThereIsTakenAgain) {
  testing::ScratchDir scratch;
  const std::string path = scratch.path(".box.avn.lock");
  // Someone holds the file; the taker waits for it, and meanwhile the holder removes the file as
  // it leaves: the taker must not end up holding the removed file.
  const int holder = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  FileLock taker;
  unsigned told = 0;
  const auto waiting = [&] {
    ++told;
    ::unlink(path.c_str());
    ::close(holder);
  };
  ASSERT_EQ(taker.take(path, EXCLUSIVE, waiting), outcome_t::HELD);
  EXPECT_EQ(told, 1U);
  struct stat named;
  ASSERT_EQ(::stat(path.c_str(), &named), 0) << "the taker holds a file that is no longer there";
  // A second taker finds the new file held.
  FileLock other;
  EXPECT_EQ(other.take(path, SHARED), outcome_t::BUSY);
}

// A holder leaving last removes the lock file it holds, and only that: not a file put at its name
// or at its folder's path meanwhile, nor a lock file of another account, which is not its own to
// remove.
TEST(FileLockTest, LeavingRemovesOnlyTheHoldersOwnFile) {
  struct Case {
    const char* label;
    bool needsRoot;
    std::function<void(const std::string& folder)> meanwhile;
    std::vector<std::string> kept;
    std::vector<std::string> gone;
  };
  const std::vector<Case> cases = {
      {"nothing", false, [](const std::string&) {}, {}, {"folder/.box.avn.lock"}},
      {"a look-alike at the name", false,
       [](const std::string& folder) {
         ASSERT_EQ(::rename((folder + "/.box.avn.lock").c_str(), (folder + "/moved").c_str()), 0);
         testing::writeText(folder + "/.box.avn.lock", "");
       },
       {"folder/.box.avn.lock", "folder/moved"},
       {}},
      {"another folder at the folder's path", false,
       [](const std::string& folder) {
         ASSERT_EQ(::rename(folder.c_str(), (folder + "-before").c_str()), 0);
         testing::makeDirectory(folder);
         testing::writeText(folder + "/.box.avn.lock", "");
       },
       {"folder/.box.avn.lock"},
       {"folder-before/.box.avn.lock"}},
      {"another account's file", true,
       [](const std::string& folder) {
         ASSERT_EQ(::chown((folder + "/.box.avn.lock").c_str(), 65534, 65534), 0);
       },
       {"folder/.box.avn.lock"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needsRoot && !testing::isRoot()) continue;
    testing::ScratchDir scratch;
    const std::string folder = scratch.path("folder");
    testing::makeDirectory(folder);
    FileLock lock;
    ASSERT_EQ(lock.take(folder + "/.box.avn.lock", EXCLUSIVE), outcome_t::HELD);
    c.meanwhile(folder);
    lock.release();
    for (const std::string& name : c.kept) EXPECT_TRUE(testing::present(scratch.path(name))) << name;
    for (const std::string& name : c.gone) EXPECT_FALSE(testing::present(scratch.path(name))) << name;
  }
}

// The lock file a taker makes opens to those whom what it guards lets write, and to no one else:
// anyone who can open it can hold it. The group of a file with an access list writes only where its
// own entry says so, whatever the mask. One an older run left is used as it stands: its owner and
// bits are not the taker's to change.
TEST(FileLockTest, TheLockFileIsOpenOnlyToThoseWhoMayChangeWhatItGuards) {
  using namespace access_list;
  struct Case {
    const char* label;
    mode_t left;                  // the mode of a lock file already there; 0 for none
    std::optional<List> guarded;  // the access list of what it guards
    mode_t mode;
  };
  const std::vector<Case> cases = {
      {"made", 0, std::nullopt, 0600},
      {"made for the group", 0, List{{USER_OBJ, 6, 0}, {GROUP_OBJ, 6, 0}, {OTHER, 4, 0}}, 0660},
      {"made for everyone", 0, List{{USER_OBJ, 6, 0}, {GROUP_OBJ, 4, 0}, {OTHER, 6, 0}}, 0606},
      {"made where the group may only read, whatever the mask", 0,
       List{{USER_OBJ, 6, 0}, {GROUP_OBJ, 4, 0}, {MASK, 6, 0}, {OTHER, 4, 0}}, 0600},
      {"made where the mask keeps the group from writing", 0,
       List{{USER_OBJ, 6, 0}, {GROUP_OBJ, 6, 0}, {MASK, 4, 0}, {OTHER, 0, 0}}, 0600},
      {"left open to all", 0644, std::nullopt, 0644},
      {"left open to all, guarding the group's", 0644, List{{USER_OBJ, 6, 0}, {GROUP_OBJ, 6, 0}, {OTHER, 4, 0}}, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::ScratchDir scratch;
    const std::string path = scratch.path(".box.avn.lock");
    if (c.left != 0) {
      testing::writeText(path, "");
      ASSERT_EQ(::chmod(path.c_str(), c.left), 0);
    }
    FileLock::Terms terms;
    terms.group = ::getegid();
    terms.writers = c.guarded;
    FileLock lock;
    ASSERT_EQ(lock.take(path, EXCLUSIVE, nullptr, terms), outcome_t::HELD);
    struct stat entry;
    ASSERT_EQ(::stat(path.c_str(), &entry), 0);
    EXPECT_EQ(entry.st_mode & 07777, c.mode);
    EXPECT_EQ(entry.st_gid, ::getegid());
  }
}

// A taker killed between setting aside a lock file it could not open and removing it leaves it under
// the name it set it aside to: the next taker that holds the lock removes it, when it is still an
// empty file that nobody holds, and nothing else at that name.
TEST(FileLockTest, WhatATakerKilledSettingALockFileAsideLeftGoesWithTheNext) {
  // One someone holds there is the lock file of a run that holds the lock under that name (a taker
  // killed between its exchange and the exchange back left it there): no taker goes on beside it.
  struct Case {
    const char* label;
    std::string bytes;
    bool held;
    bool gone;
  };
  const std::vector<Case> cases = {
      {"an empty file", "", false, true},
      {"a file of bytes", "kept", false, false},
      {"an empty file someone holds", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::ScratchDir scratch;
    const std::string path = scratch.path(".box.avn.lock");
    const std::string aside = path + ".gone";
    testing::writeText(aside, c.bytes);
    const int holder = ::open(aside.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    if (c.held) {
      ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    }
    FileLock lock;
    ASSERT_EQ(lock.take(path, EXCLUSIVE), c.held ? outcome_t::BUSY : outcome_t::HELD);
    EXPECT_EQ(testing::present(aside), !c.gone);
    lock.release();
    ::close(holder);
  }
}

TEST(FileLockTest, WhatStandsInTheWay) {
  testing::ScratchDir scratch;
  testing::makeLink(scratch.path("elsewhere"), scratch.path(".link.avn.lock"));
  testing::makeDirectory(scratch.path(".dir.avn.lock"));
  struct Case {
    std::string path;
    int error;
  };
  const std::vector<Case> cases = {
      {scratch.path("missing/.box.avn.lock"), ENOENT},
      {scratch.path(".link.avn.lock"), ELOOP},  // never followed
      {scratch.path(".dir.avn.lock"), EISDIR},
      {"", EINVAL},
  };
  for (const Case& c : cases) {
    FileLock lock;
    errno = 0;
    EXPECT_EQ(lock.take(c.path, EXCLUSIVE), outcome_t::UNAVAILABLE) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
    EXPECT_FALSE(lock.held());
  }
  EXPECT_FALSE(testing::present(scratch.path("elsewhere")));
}

TEST(FileLockTest, ADirectoryIsHeldByOneOpenFileAtATime) {
  testing::ScratchDir scratch;
  const std::string path = scratch.path("._avn_17");
  testing::makeDirectory(path, 0700);
  posix::Descriptor first = holdDirectory(path);
  ASSERT_TRUE(first);
  errno = 0;
  EXPECT_FALSE(holdDirectory(path));
  EXPECT_EQ(errno, EWOULDBLOCK);
  first.reset();
  EXPECT_TRUE(holdDirectory(path));
  errno = 0;
  EXPECT_FALSE(holdDirectory(scratch.path("._avn_18")));
  EXPECT_EQ(errno, ENOENT);
  // Reached from its folder's descriptor: the same lock, and never through a link.
  const posix::Descriptor folder(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  first = holdDirectory(folder.get(), "._avn_17");
  ASSERT_TRUE(first);
  errno = 0;
  EXPECT_FALSE(holdDirectory(path));
  EXPECT_EQ(errno, EWOULDBLOCK);
  first.reset();
  ASSERT_EQ(::symlink("._avn_17", scratch.path("._avn_19").c_str()), 0);
  errno = 0;
  EXPECT_FALSE(holdDirectory(folder.get(), "._avn_19"));
  EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
}  // namespace brivok
