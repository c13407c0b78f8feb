// Kinds of paths, their physical and logical forms, names and extensions, directory chains,
// deletion, permission bits and owners.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runtime/fs.hpp"
#include "runtime/log.hpp"
#include "support/child.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using testing::CapturedLog;
using testing::ScratchCwd;
using testing::makeDirectory;
using testing::makeLink;
using testing::present;
using testing::writeText;

// Each test runs with a fresh scratch directory as its working directory. Kept is declared before
// fs because fs is built with pointers into kept, and members are built in declaration order.
// Scratch comes last, so it is built after fs and destroyed before it.
class FSPathsTest : public ::testing::Test {
 protected:
  CapturedLog kept;
  FS fs{&kept.fmk, &kept.log};
  ScratchCwd scratch;
};

// A block device somewhere under /dev, or "" when the machine shows none.
std::string someBlockDevice() {
  // Returns the first entry, in readdir order, whose own type is a block device. It uses lstat, so
  // a link to a device does not count. It returns "" when /dev cannot be opened or holds no block
  // device.
  DIR* dir = ::opendir("/dev");
  if (dir == nullptr) return {};
  std::string found;
  while (const dirent* item = ::readdir(dir)) {
    const std::string path = std::string("/dev/") + item->d_name;
    struct stat entry;
    if (::lstat(path.c_str(), &entry) == 0 && S_ISBLK(entry.st_mode)) {
      found = path;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Each row gives the type seen through links and the entry's own type. isDir, isFile and isSock
// must agree with the followed type and isLink with the own type, so only isLink looks at the link
// itself.
TEST_F(FSPathsTest, KindsOfPaths) {
  writeText("file", "x");
  makeDirectory("dir");
  makeLink("dir", "linkdir");
  makeLink("file", "linkfile");
  makeLink("missing", "dangling");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The relative name binds the socket in the working directory, which is the scratch directory.
  // snprintf cuts the name to fit sun_path.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "sock");
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    std::string path;
    FS::type_t followed;  // actual true
    FS::type_t own;       // actual false
  };
  // "file/below" asks for something under a regular file, and that counts as nothing at all rather
  // than an error.
  std::vector<Case> cases = {
      {"", FS::type_t::NONE, FS::type_t::NONE},
      {"missing", FS::type_t::NONE, FS::type_t::NONE},
      {"file", FS::type_t::FILE, FS::type_t::FILE},
      {"dir", FS::type_t::DIR, FS::type_t::DIR},
      {"dir/", FS::type_t::DIR, FS::type_t::DIR},
      {"linkdir", FS::type_t::DIR, FS::type_t::LINK},
      {"linkfile", FS::type_t::FILE, FS::type_t::LINK},
      {"dangling", FS::type_t::NONE, FS::type_t::LINK},
      {"fifo", FS::type_t::FIFO, FS::type_t::FIFO},
      {"sock", FS::type_t::SOCK, FS::type_t::SOCK},
      {"/dev/null", FS::type_t::CHR, FS::type_t::CHR},
      {"file/below", FS::type_t::NONE, FS::type_t::NONE},
  };
  const std::string block = someBlockDevice();
  // The block-device row is added only when the machine has one, so the test does not depend on
  // the hardware.
  if (!block.empty()) cases.push_back({block, FS::type_t::BLK, FS::type_t::BLK});
  for (const Case& row : cases) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(fs.type(row.path, true), row.followed);
    EXPECT_EQ(fs.type(row.path, false), row.own);
    EXPECT_EQ(fs.isDir(row.path), row.followed == FS::type_t::DIR);
    EXPECT_EQ(fs.isFile(row.path), row.followed == FS::type_t::FILE);
    EXPECT_EQ(fs.isSock(row.path), row.followed == FS::type_t::SOCK);
    EXPECT_EQ(fs.isLink(row.path), row.own == FS::type_t::LINK);
  }
  ::close(sock);
  EXPECT_TRUE(kept.take().empty());
}

// In the physical form, an existing entry comes back absolute with every link and dot resolved:
// "dir/../file" becomes root + "/file". A missing path comes back exactly as given, still
// relative. A dangling link yields its stored text, which is not joined to the link's directory.
TEST_F(FSPathsTest, PhysicalForm) {
  const std::string& root = scratch.path();
  writeText("file", "x");
  makeDirectory("dir");
  makeLink("dir", "linkdir");
  makeLink("missing", "dangling");
  makeLink("../elsewhere/target", "dangling-relative");
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"x/y", "x/y"},  // does not exist: unchanged, still relative
      {"missing.txt", "missing.txt"},
      {"dangling", "missing"},  // the stored text
      {"dangling-relative", "../elsewhere/target"},
      {"file", root + "/file"},
      {"./file", root + "/file"},
      {"dir/../file", root + "/file"},
      {"dir", root + "/dir"},
      {"dir/", root + "/dir"},
      {"linkdir", root + "/dir"},
      {"linkdir/.", root + "/dir"},
      {root + "//dir", root + "/dir"},
      {"/", "/"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.path);
    // The second argument true asks for the physical form.
    EXPECT_EQ(fs.realPath(row.path, true), row.expected);
  }
}

// The logical form works on text alone. A relative path is put after the working directory, "."
// and empty components drop out, and ".." removes the previous component, stopping at "/". For
// example, "a/b/../c/./" becomes root/a, then root/a/c. Links are never read, so "linkdir/.." is
// root.
TEST_F(FSPathsTest, LogicalForm) {
  const std::string& root = scratch.path();
  // Everything before the last "/" of root: "/tmp/vorlan-fs-abc" gives "/tmp". If root sat
  // directly under "/", this would be "" and "../x" would still expect "/x".
  const std::string parent = root.substr(0, root.rfind('/'));
  makeDirectory("dir");
  makeLink("dir", "linkdir");
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a/b/../c/./", root + "/a/c"},
      {"", root},
      {".", root},
      {"/", "/"},
      {"/..", "/"},
      {"/../..", "/"},
      {"../x", parent + "/x"},
      {"a/b/..", root + "/a"},
      {"a/b/../", root + "/a"},
      {"//a//b/", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/../..", "/"},
      {"linkdir/..", root},  // the link's name goes, not its target's parent
      {"linkdir/x", root + "/linkdir/x"},
      {"a/..", root},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(fs.realPath(row.path, false), row.expected);
  }
}

// A relative path under the working directory "/" once came back with a doubled "//".
TEST_F(FSPathsTest, LogicalFormUnderTheRootDirectory) {
  // The checks here are EXPECTs, not ASSERTs, so control always reaches the chdir back into the
  // scratch directory, which the later cleanup and other tests rely on.
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(fs.realPath("a/b", false), "/a/b");
  EXPECT_EQ(fs.realPath("", false), "/");
  EXPECT_EQ(fs.realPath("..", false), "/");
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
}

// components splits the last component of the chosen form into name and extension. With before
// false it splits at the last dot, and with before true at the first: "x.tar.gz" gives x.tar/gz or
// x/tar.gz. A leading dot leaves the name empty, a trailing dot leaves the extension empty, and a
// directory has no extension.
TEST_F(FSPathsTest, NameAndExtension) {
  const std::string& root = scratch.path();
  makeDirectory("d.e");
  writeText("real.txt", "x");
  makeLink("real.txt", "alias");
  struct Case {
    std::string path;
    bool actual;
    bool before;
    std::string name;
    std::string extension;
  };
  const std::vector<Case> cases = {
      {root + "/x.tar.gz", false, false, "x.tar", "gz"},
      {root + "/x.tar.gz", false, true, "x", "tar.gz"},
      {root + "/x.tar.gz", true, false, "x.tar", "gz"},  // missing: the text as given
      {root + "/x.tar.gz", true, true, "x", "tar.gz"},
      {root + "/d.e", true, false, "d.e", ""},
      {root + "/d.e", false, true, "d.e", ""},
      {"d.e/", false, false, "d.e", ""},
      {"d.e", true, false, "d.e", ""},
      {root + "/.bashrc", false, false, "", "bashrc"},
      {root + "/a.", false, false, "a", ""},
      {root + "/noext", false, false, "noext", ""},
      {"bare.txt", true, false, "", ""},  // physical form of a missing bare name holds no "/"
      {"bare.txt", false, false, "bare", "txt"},
      {"alias", true, false, "real", "txt"},  // through the link
      {"alias", false, false, "alias", ""},
      {"", true, false, "", ""},
      {"", false, false, root.substr(root.rfind('/') + 1), ""},  // the working directory
      {"/", true, false, "", ""},
      {"/", false, false, "", ""},
  };
  for (const Case& row : cases) {
    // The trace shows the path, the form and whether the split is at the first dot.
    SCOPED_TRACE(row.path + (row.actual ? " actual" : " logical") + (row.before ? " first" : ""));
    const auto parts = fs.components(row.path, row.actual, row.before);
    EXPECT_EQ(parts.first, row.name);
    EXPECT_EQ(parts.second, row.extension);
  }
}

// makePath asks for 0700 and the umask masks it: 0700 & ~022 is 0700, and 0700 & ~0277 is 0500.
// The previous umask is saved and put back so later tests see the usual mask.
TEST_F(FSPathsTest, DirectoryChains) {
  const mode_t previous = ::umask(022);
  EXPECT_TRUE(fs.makePath("a/b/c/"));
  for (const char* made : {"a", "a/b", "a/b/c"}) {
    SCOPED_TRACE(made);
    EXPECT_TRUE(fs.isDir(made));
    EXPECT_EQ(testing::modeOf(made), 0700u);
  }
  // Again: nothing changes, nothing is reported.
  EXPECT_TRUE(fs.makePath("a/b/c/"));
  EXPECT_TRUE(fs.makePath(scratch.path("a/b")));
  ::umask(077);
  EXPECT_TRUE(fs.makePath(scratch.path("abs/x")));
  EXPECT_EQ(testing::modeOf("abs/x"), 0700u);
  ::umask(0277);
  EXPECT_TRUE(fs.makePath("masked"));
  EXPECT_EQ(testing::modeOf("masked"), 0500u);
  ::umask(previous);

  writeText("file", "x");
  // An empty path, an existing file and a chain through a file are all refused without any log
  // message.
  EXPECT_FALSE(fs.makePath(""));
  EXPECT_FALSE(fs.makePath("file"));
  EXPECT_FALSE(fs.makePath("file/sub"));
  EXPECT_TRUE(kept.take().empty());
}

// makeDir also makes the missing parent "owned". An existing directory gives false and keeps its
// owner. Empty owner names still leave the directory made, and the result is true.
TEST_F(FSPathsTest, DirectoryWithOwner) {
  if (!testing::isRoot()) GTEST_SKIP() << "owners can be given only by root";
  EXPECT_TRUE(fs.makeDir("owned/inner", "nobody", "nogroup"));
  struct stat entry;
  ASSERT_EQ(::stat("owned/inner", &entry), 0);
  EXPECT_EQ(entry.st_uid, 65534u);
  EXPECT_EQ(entry.st_gid, 65534u);
  // Existing: false and untouched.
  EXPECT_FALSE(fs.makeDir("owned/inner", "root", "root"));
  EXPECT_FALSE(fs.makeDir("", "nobody", "nogroup"));
  // Owner look-ups that fail do not undo the directory.
  EXPECT_TRUE(fs.makeDir("plain", "", ""));
  EXPECT_TRUE(fs.isDir("plain"));
}

// delPath returns 0 on success and -1 otherwise. A tree goes whole, including the links, dangling
// links and fifos inside it.
TEST_F(FSPathsTest, Deletion) {
  writeText("file", "x");
  EXPECT_EQ(fs.delPath("file", true), 0);
  EXPECT_FALSE(present("file"));

  EXPECT_EQ(fs.delPath("missing", true), -1);
  EXPECT_EQ(fs.delPath("", true), -1);
  EXPECT_EQ(fs.delPath("", false), -1);

  ASSERT_TRUE(fs.makePath("tree/a/b/c"));
  writeText("tree/top.txt", "1");
  writeText("tree/a/b/deep.bin", "22");
  makeLink("../top.txt", "tree/a/to-top");
  makeLink("nowhere", "tree/a/b/c/dangling");
  ASSERT_EQ(::mkfifo("tree/a/pipe", 0600), 0);
  EXPECT_EQ(fs.delPath("tree", true), 0);
  EXPECT_FALSE(present("tree"));

  // The logical form names the tree by text.
  ASSERT_TRUE(fs.makePath("other/x"));
  // By text, "other/x/.." is "other", so the whole chain goes.
  EXPECT_EQ(fs.delPath("other/x/..", false), 0);
  EXPECT_FALSE(present("other"));

  // Only files, links and directories are deleted when named directly.
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  EXPECT_EQ(fs.delPath("pipe", true), -1);
  EXPECT_TRUE(present("pipe"));
  EXPECT_TRUE(kept.take().empty());
}

// A tree far deeper than the descriptors a process may hold, and far longer than PATH_MAX when
// spelt out, is deleted all the same.
TEST_F(FSPathsTest, DeletionOfATreeDeeperThanTheDescriptorLimit) {
  // Each level is a directory "d" made with mkdirat from a descriptor of the level above, so no
  // long path is ever spelt out. Every thousandth level also gets a file "f", written through the
  // /proc/self/fd name of that level's descriptor.
  constexpr int depth = 10000;
  makeDirectory("deep");
  int at = ::open("deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(at, "d", 0700), 0) << level;
    if (level % 1000 == 0) writeText("/proc/self/fd/" + std::to_string(at) + "/f", "x");
    const int below = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = below;
    ASSERT_GE(at, 0) << level;
  }
  ::close(at);

  // Far below the depth, and below the limit many systems start with.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // Only the soft limit is lowered, to 64 at most. The hard limit is left as it was, so setrlimit
  // can raise the soft limit back afterwards.
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const int result = fs.delPath("deep", true);
  // The limit is restored before the result is checked, so a failed deletion does not leave later
  // tests with too few descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(present("deep"));
  EXPECT_TRUE(kept.take().empty());
}

// chmod with bits sets them and follows links. chmod without bits reads them back without the
// 04000, 02000 and 01000 bits, so 04755 reads 0755. A missing or empty path reads as 0 and cannot
// be set.
TEST_F(FSPathsTest, PermissionBits) {
  writeText("file", "x");
  makeLink("file", "alias");
  struct Case {
    unsigned int set;
    unsigned int read;
  };
  const std::vector<Case> cases = {
      {0640, 0640}, {0000, 0000}, {0777, 0777}, {04755, 0755}, {01700, 0700}, {02750, 0750},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.set);
    EXPECT_TRUE(fs.chmod("file", row.set));
    EXPECT_EQ(fs.chmod("file"), row.read);
    EXPECT_EQ(fs.chmod("alias"), row.read);  // through the link
  }
  EXPECT_TRUE(fs.chmod("alias", 0604));  // acts on the target
  EXPECT_EQ(testing::modeOf("file"), 0604u);

  EXPECT_EQ(fs.chmod("missing"), 0u);
  EXPECT_EQ(fs.chmod(""), 0u);
  EXPECT_FALSE(fs.chmod("missing", 0600));
  EXPECT_FALSE(fs.chmod("", 0600));
  EXPECT_TRUE(kept.take().empty());
}

// The user name is looked up as a user and the group name as a group. After each refused call, the
// file must keep the ids the test expects for nobody and nogroup.
TEST_F(FSPathsTest, Owners) {
  if (!testing::isRoot()) GTEST_SKIP() << "owners can be given only by root";
  writeText("file", "x");
  struct stat entry;
  // The group comes from the group database: there is no user account named nogroup.
  EXPECT_TRUE(fs.chown("file", "nobody", "nogroup"));
  ASSERT_EQ(::stat("file", &entry), 0);
  EXPECT_EQ(entry.st_uid, 65534u);
  EXPECT_EQ(entry.st_gid, 65534u);

  struct Case {
    std::string path;
    std::string user;
    std::string group;
  };
  // Each refused row changes one thing: root as owner, an empty name, an empty or missing path, or
  // an unknown name.
  const std::vector<Case> refused = {
      {"file", "root", "nogroup"},  // root is never set here
      {"file", "nobody", "root"},
      {"file", "", "nogroup"},
      {"file", "nobody", ""},
      {"", "nobody", "nogroup"},
      {"missing", "nobody", "nogroup"},
      {"file", "no-such-user-here", "nogroup"},
      {"file", "nobody", "no-such-group-here"},
  };
  for (const Case& row : refused) {
    SCOPED_TRACE(row.path + " " + row.user + ":" + row.group);
    EXPECT_FALSE(fs.chown(row.path, row.user, row.group));
    ASSERT_EQ(::stat("file", &entry), 0);
    EXPECT_EQ(entry.st_uid, 65534u);
    EXPECT_EQ(entry.st_gid, 65534u);
  }
  EXPECT_TRUE(kept.take().empty());
}

// What an unprivileged process meets: failures come back as results, with a warning where one
// is due, and nothing is half-deleted above the entry that could not go.
TEST_F(FSPathsTest, PermissionFailuresAsUnprivilegedUser) {
  // The scratch directory is made 0755 so that nobody can search it but not write to it. "closed"
  // stays 0700 under root, and "tree/locked" stays root's inside a tree that nobody owns.
  if (!testing::isRoot()) GTEST_SKIP() << "needs root to set the scene and drop to nobody";
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  writeText("rootfile", "x");
  ASSERT_EQ(::chmod("rootfile", 0644), 0);
  makeDirectory("closed", 0700);
  writeText("closed/inside", "x");
  // A tree nobody owns, holding a directory it may not change.
  makeDirectory("tree");
  makeDirectory("tree/locked");
  writeText("tree/locked/kept", "x");
  writeText("tree/own", "x");
  ASSERT_EQ(::chown("tree", 65534, 65534), 0);
  ASSERT_EQ(::chown("tree/own", 65534, 65534), 0);

  // The child returns the names of the checks that failed. Any non-empty text, including a note
  // that the child could not run, fails the test.
  const std::string failures = testing::asNobody([&]() {
    std::vector<std::string> failed;
    auto check = [&](bool held, const char* what) {
      if (!held) failed.emplace_back(what);
    };
    check(::geteuid() == 65534, "running as nobody");
    // The child has its own copy of kept after the fork, so this call empties only the child's
    // messages and the counts below start from zero.
    kept.take();
    check(!fs.chmod("rootfile", 0600), "chmod of a root file refused");
    auto messages = kept.take();
    check(messages.size() == 1 && messages[0].flag == Log::flag_t::WARNING &&
              messages[0].text == "Operation not permitted",
          "chmod failure reported once as a warning");
    check(testing::modeOf("rootfile") == 0644, "root file keeps its bits");

    // Behind a directory that nobody cannot search, the bits read as 0 and cannot be set.
    check(fs.chmod("closed/inside") == 0, "bits behind a closed directory read as 0");
    check(!fs.chmod("closed/inside", 0600), "bits behind a closed directory not set");

    check(!fs.chown("rootfile", "nobody", "nogroup"), "chown refused");
    messages = kept.take();
    check(messages.size() == 1 && messages[0].flag == Log::flag_t::WARNING,
          "chown failure reported as a warning");

    // The scratch directory belongs to root and is not writable by nobody, so not even the first
    // directory of the chain can be made.
    check(!fs.makePath("blocked/sub"), "no chain in a directory of root's");
    check(!present("blocked"), "nothing made");

    // "tree/locked/kept" cannot be unlinked, so its directory and "tree" stay. Exactly one warning
    // names the entry that could not go.
    check(fs.delPath("tree", true) == -1, "tree with a locked directory not deleted");
    check(present("tree") && present("tree/locked/kept"), "tree and locked entry stay");
    messages = kept.take();
    check(messages.size() == 1 && messages[0].flag == Log::flag_t::WARNING &&
              messages[0].text.find("tree/locked/kept") != std::string::npos,
          "the entry that could not go is reported");
    // Removing a file needs write access to its directory, and root's scratch directory denies
    // nobody that access.
    check(fs.delPath("rootfile", true) == -1, "root file in root's directory not deleted");
    return failed;
  });
  EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace brivok
