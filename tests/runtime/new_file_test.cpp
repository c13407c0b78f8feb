// Exclusive creation under a free name, and the atomic replacement of a file.

#include "runtime/new_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using testing::contentOf;
using testing::linkText;
using testing::makeDirectory;
using testing::makeLink;
using testing::modeOf;
using testing::present;
using testing::ScratchDir;
using testing::writeText;

TEST(CreateExclusive, TakesTheFirstFreeNameAndStopsAtOtherFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> taken;  // made before the search: files, or "link:" + name
    std::vector<std::string> names;  // what the generator offers, attempt by attempt
    int chosen;                      // index of the name made, -1 for none
    int error;                       // errno when none is made
    unsigned asked;                  // how many names the search asks for
  };
  const Case cases[] = {
      {"first free", {}, {"a", "b"}, 0, 0, 1},
      {"taken names are passed over", {"a", "b"}, {"a", "b", "c"}, 2, 0, 3},
      {"a link counts as taken and is never followed", {"link:a"}, {"a", "b"}, 1, 0, 2},
      {"every name taken", {"a", "b"}, {"a", "b"}, -1, EEXIST, 2},
      {"a missing directory ends the search", {}, {"none/a", "b"}, -1, ENOENT, 1},
      {"an empty name ends the search", {"a"}, {"a", "", "c"}, -1, EINVAL, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    for (const std::string& name : c.taken) {
      if (name.rfind("link:", 0) == 0) {
        makeLink(scratch.path("aim"), scratch.path(name.substr(5)));
      } else {
        writeText(scratch.path(name), "old");
      }
    }
    unsigned asked = 0;
    NewFile made = createExclusive(
        [&](unsigned attempt) {
          ++asked;
          const std::string& name = c.names.at(attempt);
          return name.empty() ? name : scratch.path(name);
        },
        static_cast<unsigned>(c.names.size()), 0600);
    const int error = errno;
    EXPECT_EQ(asked, c.asked);
    if (c.chosen < 0) {
      EXPECT_FALSE(made);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(made);
    EXPECT_EQ(made.path(), scratch.path(c.names[static_cast<size_t>(c.chosen)]));
    EXPECT_FALSE(present(scratch.path("aim"))) << "a link at a taken name was followed";
    for (const std::string& name : c.taken) {
      if (name.rfind("link:", 0) != 0) {
        EXPECT_EQ(contentOf(scratch.path(name)), "old");
      }
    }
  }
}

TEST(CreateExclusive, TheFileGoesAgainUnlessKept) {
  ScratchDir scratch;
  const auto one = [&](unsigned) { return scratch.path("one"); };
  {
    NewFile made = createExclusive(one, 1, 0600);
    ASSERT_TRUE(made);
    ASSERT_TRUE(posix::writeAll(made.get(), "abc", 3));
  }
  EXPECT_FALSE(present(scratch.path("one")));
  {
    NewFile made = createExclusive(one, 1, 0640);
    ASSERT_TRUE(made);
    ASSERT_TRUE(posix::writeAll(made.get(), "abc", 3));
    EXPECT_TRUE(made.descriptor().close());
    made.keep();
  }
  EXPECT_EQ(contentOf(scratch.path("one")), "abc");
  EXPECT_EQ(modeOf(scratch.path("one")) & 0600, 0600u);
}

TEST(Replacement, ANewFileIsMadeWithTheModeLessTheUmask) {
  ScratchDir scratch;
  const std::string target = scratch.path("part.avn");
  Replacement out;
  ASSERT_TRUE(out.open(target, 0644));
  EXPECT_FALSE(present(target)) << "nothing shows at the target before the commit";
  ASSERT_TRUE(out.write("new bytes", 9));
  EXPECT_EQ(out.commit(), Replacement::outcome_t::REPLACED);
  EXPECT_EQ(contentOf(target), "new bytes");
  EXPECT_EQ(modeOf(target) & 0600, 0600u);
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"part.avn"});
}

TEST(Replacement, AnExistingFileIsReplacedWholeAndKeepsItsPermissions) {
  ScratchDir scratch;
  const std::string target = scratch.path("part.avn");
  writeText(target, "old bytes, longer than the new ones");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  Replacement out;
  ASSERT_TRUE(out.open(target));
  // Until the commit nobody but the owner reads the new bytes.
  EXPECT_EQ(modeOf(out.temporaryPath()), 0600u);
  EXPECT_EQ(out.temporaryPath().rfind(scratch.path(".part.avn."), 0), 0u) << out.temporaryPath();
  ASSERT_TRUE(out.write("new", 3));
  EXPECT_EQ(contentOf(target), "old bytes, longer than the new ones");
  EXPECT_EQ(out.commit(), Replacement::outcome_t::REPLACED);
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"part.avn"});
}

// A file in another's place takes its ACL with its bits; where the ACL cannot be given (here one
// the system refuses, or one that could not be read), the group and others keep no bit, so that
// the mask shown as the group's bits opens the file to nobody new.
TEST(GiveAccess, TheAccessListGoesWithTheBitsOrNobodyNewGetsIn) {
  ScratchDir scratch;
  const std::string old = scratch.path("old");
  writeText(old, "old");
  ASSERT_EQ(::chmod(old.c_str(), 0600), 0);
  if (!testing::setAccessAcl(old, {{1, 6, 0}, {2, 6, 1}, {4, 0, 0}, {0x10, 6, 0}, {0x20, 0, 0}})) {
    GTEST_SKIP() << "the file system keeps no ACL";
  }
  const int held = ::open(old.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const Access access = accessOf(held);
  ::close(held);
  ASSERT_TRUE(access.known);
  struct Case {
    const char* label;
    Access given;
    mode_t mode;
    std::string acl;
  };
  const std::vector<Case> cases = {
      {"read", access, 0660, "user::rw- user:1:rw- group::--- mask::rw- other::---"},
      {"refused", Access{"not an ACL", true}, 0600, ""},
      {"unread", Access{"", false}, 0600, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string made = scratch.path(std::string("new-") + c.label);
    writeText(made, "new");
    ASSERT_EQ(::chmod(made.c_str(), 0600), 0);
    const int fd = ::open(made.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(giveAccess(fd, 0660, c.given));
    ::close(fd);
    EXPECT_EQ(modeOf(made), c.mode);
    EXPECT_EQ(testing::accessAclOf(made), c.acl);
  }
}

TEST(Replacement, ALinkStaysAndTheFileItNamesIsReplaced) {
  ScratchDir scratch;
  makeDirectory(scratch.path("real"));
  writeText(scratch.path("real/part.avn"), "old");
  makeLink("real/part.avn", scratch.path("part.avn"));
  Replacement out;
  ASSERT_TRUE(out.open(scratch.path("part.avn")));
  EXPECT_EQ(out.target(), scratch.path("real/part.avn"));
  ASSERT_TRUE(out.write("new", 3));
  EXPECT_EQ(out.commit(), Replacement::outcome_t::REPLACED);
  EXPECT_EQ(linkText(scratch.path("part.avn")), "real/part.avn");
  EXPECT_EQ(contentOf(scratch.path("real/part.avn")), "new");
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"part.avn", "real"}));
}

// A fresh name is the run's own: a link already there is refused, not followed, and an entry that
// comes to the name before the commit keeps it.
TEST(Replacement, AFreshNameIsNeverFollowedNorTakenFromAnother) {
  ScratchDir scratch;
  writeText(scratch.path("theirs"), "theirs");
  makeLink("theirs", scratch.path("staged.pvn"));
  {
    Replacement out;
    errno = 0;
    EXPECT_FALSE(out.open(scratch.path("staged.pvn"), 0666, true));
    EXPECT_EQ(errno, EEXIST);
  }
  {
    Replacement out;
    ASSERT_TRUE(out.open(scratch.path("later.pvn"), 0666, true));
    ASSERT_TRUE(out.write("new", 3));
    makeLink("theirs", scratch.path("later.pvn"));
    EXPECT_EQ(out.commit(), Replacement::outcome_t::NOT_RENAMED);
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(linkText(scratch.path("later.pvn")), "theirs");
  EXPECT_EQ(contentOf(scratch.path("theirs")), "theirs");
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"later.pvn", "staged.pvn", "theirs"}));
}

// Opened in a folder held open, the replacement keeps to it when the folder's path is renamed away
// and a link to another folder takes its place: the new file lands in the folder held, and one
// given up leaves no temporary there; the other folder is never touched.
TEST(Replacement, InAFolderHeldOpenTheFolderSwappedForALinkChangesNothing) {
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "given up");
    ScratchDir scratch;
    makeDirectory(scratch.path("c"));
    makeDirectory(scratch.path("other"));
    const posix::Descriptor folder(::open(scratch.path("c").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    {
      Replacement out;
      ASSERT_TRUE(out.open(folder.get(), scratch.path("c/part.pvn"), 0666, true));
      ASSERT_TRUE(out.write("new", 3));
      ASSERT_EQ(::rename(scratch.path("c").c_str(), scratch.path("c.real").c_str()), 0);
      makeLink(scratch.path("other"), scratch.path("c"));
      if (committed) {
        EXPECT_EQ(out.commit(), Replacement::outcome_t::REPLACED);
      }
    }
    EXPECT_EQ(scratch.entries("other"), std::vector<std::string>{});
    EXPECT_EQ(scratch.entries("c.real"),
              committed ? std::vector<std::string>{"part.pvn"} : std::vector<std::string>{});
    if (committed) {
      EXPECT_EQ(contentOf(scratch.path("c.real/part.pvn")), "new");
    }
  }
}

TEST(Replacement, AFailureLeavesTheTargetAndNoTemporary) {
  ScratchDir scratch;
  const std::string target = scratch.path("part.avn");
  writeText(target, "old");
  {
    // Given up before the commit.
    Replacement out;
    ASSERT_TRUE(out.open(target));
    ASSERT_TRUE(out.write("new", 3));
  }
  EXPECT_EQ(contentOf(target), "old");
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"part.avn"});
  {
    // A copy from a source that ends early spoils the whole replacement.
    writeText(scratch.path("source"), "12345");
    const posix::Descriptor source(::open(scratch.path("source").c_str(), O_RDONLY | O_CLOEXEC));
    Replacement out;
    ASSERT_TRUE(out.open(target));
    EXPECT_FALSE(out.copy(source.get(), 2, 10));
    EXPECT_FALSE(out.write("more", 4));
    EXPECT_EQ(out.commit(), Replacement::outcome_t::NOT_WRITTEN);
  }
  EXPECT_EQ(contentOf(target), "old");
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"part.avn", "source"}));
  {
    // A directory at the name cannot be renamed over.
    makeDirectory(scratch.path("folder"));
    writeText(scratch.path("folder/inside"), "kept");
    Replacement out;
    ASSERT_TRUE(out.open(scratch.path("folder")));
    ASSERT_TRUE(out.write("new", 3));
    EXPECT_EQ(out.commit(), Replacement::outcome_t::NOT_RENAMED);
  }
  EXPECT_EQ(contentOf(scratch.path("folder/inside")), "kept");
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"folder", "part.avn", "source"}));
}

// Whole blocks put in or taken out at the start move what follows without copying it; where the
// file system cannot, or the run is not whole blocks, the file is left as it was.
TEST(Replacement, ShiftMovesTheBytesAfterItByWholeBlocks) {
  ScratchDir scratch;
  Replacement out;
  ASSERT_TRUE(out.open(scratch.path("moved")));
  const uint64_t block = out.block();
  ASSERT_GT(block, 0u);
  const std::string tail = "the bytes after the room";
  ASSERT_TRUE(out.writeAt(2 * block, tail.data(), tail.size()));
  const auto bytesAt = [&](uint64_t at) {
    std::string got(tail.size(), '\0');
    return ::pread(out.get(), got.data(), got.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(got.size()) ? got : "";
  };
  if (!out.shift(0, static_cast<int64_t>(block))) {
    EXPECT_TRUE(errno == EOPNOTSUPP || errno == EINVAL) << errno;
    GTEST_SKIP() << "the file system cannot move ranges";
  }
  EXPECT_EQ(bytesAt(3 * block), tail);
  ASSERT_TRUE(out.shift(0, -2 * static_cast<int64_t>(block)));
  EXPECT_EQ(bytesAt(block), tail);
  EXPECT_FALSE(out.shift(0, static_cast<int64_t>(block) / 2));  // not a whole block
  EXPECT_EQ(bytesAt(block), tail);
  const std::string head = "head";
  ASSERT_TRUE(out.writeAt(0, head.data(), head.size()));
  ASSERT_EQ(out.commit(), Replacement::outcome_t::REPLACED);
  const std::string whole = contentOf(scratch.path("moved"));
  ASSERT_EQ(whole.size(), block + tail.size());
  EXPECT_EQ(whole.substr(0, head.size()), head);
  EXPECT_EQ(whole.substr(block), tail);
}

}  // namespace

// Starting the writeback early is a hint only: the bytes, later writes over them and the commit
// are as without it, and it asks nothing of a replacement that holds no file.
TEST(Replacement, WritebackStartedEarlyChangesNothingWritten) {
  ScratchDir scratch;
  const std::string target = scratch.path("part.avn");
  Replacement idle;
  idle.writeBack(0, 4096);
  Replacement out;
  ASSERT_TRUE(out.open(target));
  const std::string first(8192, 'a');
  ASSERT_TRUE(out.write(first.data(), first.size()));
  out.writeBack(0, first.size());
  out.writeBack(first.size(), 1 << 20);  // past the end
  ASSERT_TRUE(out.writeAt(100, "bb", 2));
  out.writeBack(0, 0);
  ASSERT_TRUE(out.write("tail", 4));
  ASSERT_EQ(out.commit(), Replacement::outcome_t::REPLACED);
  std::string expected = first + "tail";
  expected.replace(100, 2, "bb");
  EXPECT_EQ(contentOf(target), expected);
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"part.avn"});
}

}  // namespace brivok
