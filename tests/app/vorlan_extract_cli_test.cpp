// What extraction does to the files it meets and the folders and links it makes, through the
// built program: a damaged container or part file never costs an existing file, folders come back
// with their stored bits (also those made only to reach a node asked for), links come back naming
// the place they named (relative to their own folder when that place is in the tree), and
// packing names every link and special file it leaves out and fails on a folder it cannot read.
// An empty file replaces an existing target as any other file does, never emptying a file another
// name shares; an extraction ended by a signal, at whatever moment it comes, takes away what it had
// not finished; a chain of folders a thousand deep comes back whole.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "engine/container_builder.hpp"
#include "runtime/posix.hpp"

namespace brivok {
namespace {

using testing::blocks;
using testing::contentOf;
using testing::linkText;
using testing::makeDirectory;
using testing::makeLink;
using testing::modeOf;
using testing::OneProcessor;
using testing::present;
using testing::Ran;
using testing::ScratchDir;
using testing::writeText;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";

// The names below root that start with prefix, at any depth.
std::vector<std::string> namesStarting(const std::string& root, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) found.push_back(it->path().string());
  }
  return found;
}

// The regular files below root, by their path below it.
std::vector<std::string> filesBelow(const std::string& root) {
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file() && !it->is_symlink()) found.push_back(it->path().string().substr(root.size() + 1));
  }
  return found;
}

// Whether two files hold the same bytes, read a piece at a time: one of them may be hundreds of
// megabytes.
bool sameBytes(const std::string& first, const std::string& second) {
  std::ifstream a(first, std::ios::binary);
  std::ifstream b(second, std::ios::binary);
  if (!a || !b) return false;
  std::vector<char> left(1 << 20);
  std::vector<char> right(1 << 20);
  while (a && b) {
    a.read(left.data(), static_cast<std::streamsize>(left.size()));
    b.read(right.data(), static_cast<std::streamsize>(right.size()));
    if (a.gcount() != b.gcount() || !std::equal(left.begin(), left.begin() + a.gcount(), right.begin())) return false;
  }
  return !a && !b;
}

void setMode(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

class ExtractCli : public ::testing::Test {
 protected:
  void SetUp() override {
    source = scratch.path("src");
    makeDirectory(source);
    makeDirectory(source + "/docs");
    makeDirectory(source + "/odd");
    makeDirectory(source + "/odd/deep");
    makeDirectory(source + "/odd/hollow");
    writeText(source + "/docs/readme.md", "read me\n");
    writeText(source + "/odd/hard1", "the container's own hard1\n");
    writeText(source + "/odd/b.txt", "b\n");
    writeText(source + "/odd/deep/c.txt", "c\n");
    writeText(source + "/empty", "");
    writeText(scratch.path("outside.txt"), "outside\n");
    makeLink("docs/readme.md", source + "/rel-link");
    makeLink("../docs/readme.md", source + "/odd/up-link");
    makeLink("readme.md", source + "/docs/self");
    makeLink("docs", source + "/docs-link");
    makeLink(scratch.path("outside.txt"), source + "/abs-link");
    // Bits the umask would never give, so that each one shows where it came from.
    setMode(source, 0755);
    setMode(source + "/docs", 0755);
    setMode(source + "/odd", 0750);
    setMode(source + "/odd/deep", 0705);
    setMode(source + "/odd/hollow", 0701);
    makeDirectory(scratch.path("work"));
  }

  Ran run(const std::vector<std::string>& arguments) {
    return testing::runProgram(program, arguments, scratch.path("work"), scratch);
  }

  // Packs the source into work/<name>.avn; the run must succeed.
  std::string pack(const std::string& name, const std::vector<std::string>& extra = {}) {
    return testing::packTree(program, source, scratch.path("work"), name, scratch, extra);
  }

  Ran extract(const std::string& container, const std::string& dest, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"--method=EXTRACT", "--vorlan=" + container, "--dest=" + dest};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run(arguments);
  }

  // The nid of the node the exact search for leaf finds at path ("Folder: /odd/deep").
  uint64_t nidOf(const std::string& container, const std::string& leaf, const std::string& shown) {
    const Ran ran = run({"--method=SEARCH", "--vorlan=" + container, "--name=" + leaf, "--exact"});
    const auto found = blocks(ran.out);
    const auto block = found.find(shown);
    if (block == found.end() || block->second.count("ID") == 0) {
      ADD_FAILURE() << shown << " not found: " << ran.out;
      return 0;
    }
    return std::stoull(block->second.at("ID"));
  }

  ScratchDir scratch;
  std::string source;
};

// ---- existing files ----

TEST_F(ExtractCli, DamagedContainerLeavesExistingFilesAsTheyWere) {
  const std::string box = pack("box");
  const std::string out = scratch.path("out");
  ASSERT_EQ(extract(box, out).status, 0);
  writeText(out + "/odd/hard1", "PRECIOUS");
  writeText(out + "/docs/readme.md", "mine");
  setMode(out + "/odd/b.txt", 0400);

  const std::string cut = scratch.path("work/cut.avn");
  std::filesystem::copy_file(box, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 1);
  const Ran damaged = extract(cut, out);
  EXPECT_EQ(damaged.status, 1) << damaged.out << damaged.err;
  EXPECT_EQ(contentOf(out + "/odd/hard1"), "PRECIOUS");
  EXPECT_EQ(contentOf(out + "/docs/readme.md"), "mine");
  EXPECT_EQ(contentOf(out + "/odd/b.txt"), "b\n");
  EXPECT_EQ(modeOf(out + "/odd/b.txt") & 07777, 0400U);
  // Each file is named as damaged in the container file, and nothing claims it is not there.
  const std::string said = testing::plain(damaged.out + damaged.err);
  EXPECT_NE(said.find("\"" + out + "/odd/hard1\" is damaged in the container file \"" + cut + "\""), std::string::npos)
      << said;
  EXPECT_EQ(said.find("does not exist in the container"), std::string::npos) << said;
  EXPECT_EQ(namesStarting(out, ".vorlan."), std::vector<std::string>{});

  // Into an empty folder nothing is made of the files whose bytes failed: no empty stand-ins.
  const std::string fresh = scratch.path("fresh");
  EXPECT_EQ(extract(cut, fresh).status, 1);
  for (const std::string& file : filesBelow(fresh)) {
    EXPECT_EQ(contentOf(fresh + "/" + file), contentOf(source + "/" + file)) << file;
  }

  // The sound container still replaces what is there, the read-only file too; a file that is empty
  // in the container is made empty.
  writeText(out + "/empty", "older bytes");
  const Ran sound = extract(box, out);
  EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
  for (const char* file : {"odd/hard1", "docs/readme.md", "odd/b.txt", "empty"}) {
    EXPECT_EQ(contentOf(out + "/" + file), contentOf(source + "/" + file)) << file;
  }
  EXPECT_EQ(modeOf(out + "/odd/b.txt") & 07777, modeOf(source + "/odd/b.txt") & 07777);
  EXPECT_EQ(namesStarting(out, ".vorlan."), std::vector<std::string>{});
}

TEST_F(ExtractCli, TruncatedPartFileLeavesExistingFilesAsTheyWere) {
  // Part files are written above 500 MiB with more than one worker; a sparse file costs no disk to
  // read, and the large one is cut into pieces that land in both part files.
  for (int k = 1; k <= 4; ++k) writeText(source + "/odd/f" + std::to_string(k), std::string(70000 * k, 'a' + k));
  writeText(source + "/sparse.bin", "");
  std::filesystem::resize_file(source + "/sparse.bin", 530ULL << 20);
  const std::string box = pack("parts", {"--workers=2", "--frameSize=64mb", "--compress=lz4"});
  std::vector<std::string> partFiles;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path("work"))) {
    if (entry.path().extension() == ".pvn") partFiles.push_back(entry.path().string());
  }
  ASSERT_FALSE(partFiles.empty());
  for (const std::string& part : partFiles) std::filesystem::resize_file(part, std::filesystem::file_size(part) - 1);

  // The destination holds every file already, with bytes of its own.
  const std::string out = scratch.path("out");
  std::vector<std::string> files = filesBelow(source);
  for (const std::string& file : files) {
    std::filesystem::create_directories(std::filesystem::path(out + "/" + file).parent_path());
    writeText(out + "/" + file, "PRECIOUS " + file);
  }
  const Ran ran = extract(box, out, {"--workers=2"});
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_NE(testing::plain(ran.out + ran.err).find("is damaged in the container file"), std::string::npos);
  // Each file holds its own bytes or the container's whole: never a mix, never anything cut.
  unsigned kept = 0;
  for (const std::string& file : files) {
    const std::string own = "PRECIOUS " + file;
    if (std::filesystem::file_size(out + "/" + file) == own.size() && contentOf(out + "/" + file) == own) {
      ++kept;
    } else {
      EXPECT_TRUE(sameBytes(out + "/" + file, source + "/" + file)) << file;
    }
  }
  EXPECT_GT(kept, 0U);
  EXPECT_EQ(namesStarting(out, ".vorlan."), std::vector<std::string>{});
}

// ---- folders' bits ----

TEST_F(ExtractCli, AppendedFolderKeepsItsBits) {
  const std::string box = pack("box");
  const std::string added = scratch.path("add1");
  makeDirectory(added);
  makeDirectory(added + "/sub");
  writeText(added + "/sub/f.txt", "f\n");
  setMode(added, 0755);
  setMode(added + "/sub", 0750);
  const Ran append = run({"--method=APPEND", "--vorlan=" + box, "--src=" + added,
                          "--nid=" + std::to_string(nidOf(box, "docs", "Folder: /docs"))});
  ASSERT_EQ(append.status, 0) << append.out << append.err;

  const std::string whole = scratch.path("whole");
  ASSERT_EQ(extract(box, whole).status, 0);
  EXPECT_EQ(modeOf(whole + "/docs/add1") & 07777, 0755U);
  EXPECT_EQ(modeOf(whole + "/docs/add1/sub") & 07777, 0750U);

  // One file of it: the folders made to reach it take their stored bits.
  const std::string one = scratch.path("one");
  ASSERT_EQ(extract(box, one, {"--nid=" + std::to_string(nidOf(box, "f.txt", "File: /docs/add1/sub/f.txt"))}).status, 0);
  EXPECT_EQ(contentOf(one + "/docs/add1/sub/f.txt"), "f\n");
  EXPECT_EQ(modeOf(one + "/docs") & 07777, 0755U);
  EXPECT_EQ(modeOf(one + "/docs/add1") & 07777, 0755U);
  EXPECT_EQ(modeOf(one + "/docs/add1/sub") & 07777, 0750U);
}

TEST_F(ExtractCli, SelectedNodesComeOutUnderFoldersWithTheirStoredBits) {
  const std::string box = pack("box");
  const uint64_t odd = nidOf(box, "odd", "Folder: /odd");
  const uint64_t deep = nidOf(box, "deep", "Folder: /odd/deep");
  const uint64_t link = nidOf(box, "up-link", "Link: /odd/up-link");
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::map<std::string, unsigned> folders;  // path below the destination -> its bits
  };
  const std::vector<Case> cases = {
      {"a folder", {"--nid=" + std::to_string(odd)}, {{"odd", 0750}, {"odd/deep", 0705}}},
      {"a folder below one", {"--nid=" + std::to_string(deep)}, {{"odd", 0750}, {"odd/deep", 0705}}},
      {"a link", {"--nid=" + std::to_string(link)}, {{"odd", 0750}}},
      {"a file by name", {"--name=c.txt"}, {{"odd", 0750}, {"odd/deep", 0705}}},
      {"an empty folder by name", {"--name=hollow", "--exact"}, {{"odd", 0750}, {"odd/hollow", 0701}}},
      {"files by a name in several folders", {"--name=."}, {{"docs", 0755}, {"odd", 0750}, {"odd/deep", 0705}}},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = scratch.path("sel" + std::to_string(++serial));
    const Ran ran = extract(box, out, c.options);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    for (const auto& [folder, bits] : c.folders) {
      EXPECT_EQ(modeOf(out + "/" + folder) & 07777, bits) << folder;
    }
  }
}

TEST_F(ExtractCli, FoldersMadeToReachANodeWithoutStoredBitsFollowTheUmask) {
  testing::KeptLog kept;
  testing::ContainerBuilder crafted(&kept.fmk, &kept.log);
  crafted.folder(0, 1, "plain").head.mode = 0;  // no bits stored
  crafted.folder(1, 2, "inner").head.mode = 0711;
  crafted.file(2, 3, "a", "txt", "a\n").head.mode = 0640;
  const std::string box = scratch.path("work/crafted.avn");
  ASSERT_TRUE(crafted.write(box));

  const std::string out = scratch.path("out");
  const mode_t old = ::umask(027);  // the program inherits it
  const Ran ran = extract(box, out, {"--nid=3"});
  ::umask(old);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(modeOf(out + "/plain") & 07777, 0750U);
  EXPECT_EQ(modeOf(out + "/plain/inner") & 07777, 0711U);
  EXPECT_EQ(modeOf(out + "/plain/inner/a.txt") & 07777, 0640U);
}

// ---- links ----

TEST_F(ExtractCli, LinksInsideTheTreeComeBackRelativeToTheirOwnFolder) {
  const std::string box = pack("box");
  const std::string out = scratch.path("out");
  const Ran ran = extract(box, out);
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  const std::map<std::string, std::string> texts = {
      {"rel-link", "docs/readme.md"},
      {"odd/up-link", "../docs/readme.md"},
      {"docs/self", "readme.md"},
      {"docs-link", "docs"},
      {"abs-link", scratch.path("outside.txt")},  // outside the tree: as it was
  };
  for (const auto& [link, text] : texts) EXPECT_EQ(linkText(out + "/" + link), text) << link;

  // The tree moved elsewhere keeps every link.
  const std::string moved = scratch.path("moved");
  std::filesystem::rename(out, moved);
  EXPECT_EQ(contentOf(moved + "/rel-link"), "read me\n");
  EXPECT_EQ(contentOf(moved + "/odd/up-link"), "read me\n");
  EXPECT_EQ(contentOf(moved + "/docs/self"), "read me\n");
  EXPECT_EQ(contentOf(moved + "/docs-link/readme.md"), "read me\n");

  // A link taken alone is written from its own folder too.
  const std::string alone = scratch.path("alone");
  ASSERT_EQ(extract(box, alone, {"--nid=" + std::to_string(nidOf(box, "up-link", "Link: /odd/up-link"))}).status, 0);
  EXPECT_EQ(linkText(alone + "/odd/up-link"), "../docs/readme.md");
}

TEST_F(ExtractCli, LinksComeBackNamingThePlaceTheyNamedThemselves) {
  // Places outside the tree are kept as they are on disk: the scratch folder may be reached
  // through a link of its own.
  const std::string real = std::filesystem::canonical(scratch.path()).string();
  makeLink(real + "/outside.txt", real + "/alias");
  makeLink("docs/self", source + "/chain");
  makeLink(".", source + "/dot");
  makeLink("..", source + "/odd/up");
  makeLink("../..", source + "/odd/deep/top");
  makeLink("odd/deep", source + "/deep-link");
  makeLink("deep-link/../b.txt", source + "/through");
  makeLink(real + "/alias", source + "/abs-alias");
  makeLink("../../alias", source + "/odd/rel-alias");
  makeLink("/proc/mounts", source + "/mtab");
  const std::string box = pack("box");
  const std::string out = scratch.path("out");
  const Ran ran = extract(box, out);
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  struct Case {
    const char* link;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"chain", "docs/self"},              // a link to a link is not collapsed to the chain's end
      {"dot", "."},                        // the root, named from the link's own folder
      {"odd/up", ".."},                    //
      {"odd/deep/top", "../.."},           //
      {"through", "odd/b.txt"},            // ".." after a link: the parent of where it leads
      {"abs-alias", real + "/alias"},      // outside: the place named, not the chain's end
      {"odd/rel-alias", real + "/alias"},  // outside and relative: that place, absolute
      {"mtab", "/proc/mounts"},            // never the packing run's own /proc entry
  };
  for (const Case& link : cases) EXPECT_EQ(linkText(out + "/" + link.link), link.text) << link.link;

  // The tree moved elsewhere reaches itself, not the source it was packed from.
  const std::string moved = scratch.path("moved");
  std::filesystem::rename(out, moved);
  for (const char* way :
       {"chain", "dot/docs/readme.md", "odd/up/docs/readme.md", "odd/deep/top/docs/readme.md"}) {
    EXPECT_EQ(contentOf(moved + "/" + way), "read me\n") << way;
  }

  // The listings name the root and the inner link as the targets, from the container and from
  // the source alike; the diagnostic finds every link sound.
  for (const std::string& from : {"--vorlan=" + box, "--src=" + source}) {
    const auto detailed = blocks(run({"--method=DETAILED", from}).out);
    EXPECT_EQ(detailed.count("Link: /dot => /"), 1U) << from << ::testing::PrintToString(detailed);
    EXPECT_EQ(detailed.count("Link: /chain => /docs/self"), 1U) << from;
  }
  const Ran diagnosed = run({"--method=DIAGNOSTIC", "--vorlan=" + box});
  EXPECT_EQ(diagnosed.status, 0) << diagnosed.out << diagnosed.err;

  // Renamed and moved deeper, a link to the root still names the root.
  const std::string dot = std::to_string(nidOf(box, "dot", "Link: /dot"));
  const std::string deep = std::to_string(nidOf(box, "deep", "Folder: /odd/deep"));
  ASSERT_EQ(run({"--method=RENAME", "--vorlan=" + box, "--nid=" + dot, "--name=here"}).status, 0);
  ASSERT_EQ(run({"--method=MOVE", "--vorlan=" + box, "--nid=" + dot, "--dest=" + deep}).status, 0);
  const std::string edited = scratch.path("edited");
  ASSERT_EQ(extract(box, edited).status, 0);
  EXPECT_EQ(linkText(edited + "/odd/deep/here"), "../..");
  EXPECT_EQ(linkText(edited + "/chain"), "docs/self");
}

TEST_F(ExtractCli, PackingNamesEveryLinkItLeavesOut) {
  makeLink("nowhere", source + "/dangling");
  makeLink("../gone/x", source + "/odd/dead");
  const std::vector<std::string> arguments{"--method=INTRACT", "--name=box", "--src=" + source,
                                           "--dest=" + scratch.path("work")};
  const Ran ran = run(arguments);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  const std::string said = testing::plain(ran.out + ran.err);
  EXPECT_NE(said.find("Link \"" + source + "/dangling\" is left out: its target \"nowhere\" does not exist"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Link \"" + source + "/odd/dead\" is left out: its target \"../gone/x\" does not exist"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("2 links were left out: their target does not exist"), std::string::npos) << said;

  // Left out they are, and the rest is whole.
  const std::string out = scratch.path("out");
  ASSERT_EQ(extract(scratch.path("work/box.avn"), out).status, 0);
  EXPECT_FALSE(present(out + "/dangling"));
  EXPECT_FALSE(present(out + "/odd/dead"));
  EXPECT_EQ(contentOf(out + "/rel-link"), "read me\n");

  // A tree with none says nothing of the kind.
  std::filesystem::remove(source + "/dangling");
  std::filesystem::remove(source + "/odd/dead");
  const Ran clean = run({"--method=INTRACT", "--name=clean", "--src=" + source, "--dest=" + scratch.path("work")});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(testing::plain(clean.out + clean.err).find("left out"), std::string::npos);
}

TEST_F(ExtractCli, PackingNamesEverySpecialFileItLeavesOut) {
  // Each kind this system lets the test make; FIFOs always.
  std::vector<std::pair<std::string, std::string>> made = {{source + "/pipe", "a FIFO"},
                                                           {source + "/odd/queue", "a FIFO"}};
  for (const auto& [path, kind] : made) ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  const std::string socketPath = source + "/sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener >= 0 && socketPath.size() < sizeof address.sun_path) {
    socketPath.copy(address.sun_path, socketPath.size());
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      made.emplace_back(socketPath, "a socket");
    }
  }
  if (listener >= 0) ::close(listener);
  if (::mknod((source + "/null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) {
    made.emplace_back(source + "/null", "a character device");
  }
  if (::mknod((source + "/disk").c_str(), S_IFBLK | 0600, ::makedev(7, 0)) == 0) {
    made.emplace_back(source + "/disk", "a block device");
  }

  const Ran ran =
      run({"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + scratch.path("work")});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  const std::string said = testing::plain(ran.out + ran.err);
  for (const auto& [path, kind] : made) {
    EXPECT_NE(said.find("\"" + path + "\" is " + kind + " and is left out"), std::string::npos) << said;
  }
  EXPECT_NE(said.find(std::to_string(made.size()) + " special files were left out"), std::string::npos)
      << said;

  // Left out they are, and the rest is whole.
  const std::string out = scratch.path("out");
  ASSERT_EQ(extract(scratch.path("work/box.avn"), out).status, 0);
  for (const auto& [path, kind] : made) EXPECT_FALSE(present(out + path.substr(source.size()))) << path;
  EXPECT_EQ(contentOf(out + "/docs/readme.md"), "read me\n");

  // One is counted as one; a tree with none says nothing of the kind.
  for (size_t at = 1; at < made.size(); ++at) std::filesystem::remove(made[at].first);
  const Ran one =
      run({"--method=INTRACT", "--name=one", "--src=" + source, "--dest=" + scratch.path("work")});
  EXPECT_NE(testing::plain(one.out + one.err).find("1 special file was left out"), std::string::npos)
      << one.out;
  std::filesystem::remove(made[0].first);
  const Ran clean =
      run({"--method=INTRACT", "--name=clean", "--src=" + source, "--dest=" + scratch.path("work")});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(testing::plain(clean.out + clean.err).find("special"), std::string::npos) << clean.out;
}

TEST_F(ExtractCli, PackingAFolderWhoseEntriesCannotBeReadFailsNamingIt) {
  // A tree of its own, which the user nobody may walk but for the folder under test.
  const std::string tree = scratch.path("mine");
  makeDirectory(tree);
  writeText(tree + "/a.txt", "a\n");
  struct Case {
    const char* folder;
    mode_t mode;
    const char* named;  // what the failure names, below the tree
  };
  const std::vector<Case> cases = {
      {"locked", 0000, "/locked"},           // cannot be listed
      {"blind", 0444, "/blind/hidden.txt"},  // listed, but its entries cannot be looked at
  };
  for (const char* path : {"", "mine", "work"}) setMode(scratch.path(path), 0777);
  const testing::ProgramCopy& reachable = testing::programForAnyUser(program);
  if (reachable.path.empty()) GTEST_SKIP() << reachable.whyNot;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.folder);
    const std::string folder = tree + "/" + test.folder;
    makeDirectory(folder);
    writeText(folder + "/hidden.txt", "hidden\n");
    setMode(folder, test.mode);
    const std::string outcome = testing::outputAsNobody([&] {
      const Ran ran = testing::runProgram(
          reachable.path,
          {"--method=INTRACT", "--name=box", "--src=" + tree, "--dest=" + scratch.path("work")},
          scratch.path("work"), scratch);
      const std::string said = testing::plain(ran.out + ran.err);
      const bool named =
          said.find("Permission denied for filename " + tree + test.named) != std::string::npos;
      return std::to_string(ran.status) + (named ? " named" : " not named: " + said);
    });
    if (outcome.rfind("cannot become nobody", 0) == 0) GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, "1 named");
    EXPECT_FALSE(present(scratch.path("work/box.avn")));
    setMode(folder, 0755);
    std::filesystem::remove_all(folder);
  }
}

// ---- files replaced ----

// A snapshot tree made by "cp -al" shares its files with the tree it copies: extracting into it
// must replace the name, not empty the file both names hold.
TEST_F(ExtractCli, AnEmptyFileReplacesAHardLinkedTargetAndLeavesTheOtherNameAlone) {
  setMode(source + "/empty", 0600);
  const std::string container = pack("box");
  const uint64_t empty = nidOf(container, "empty", "File: /empty");
  struct Case {
    const char* label;
    std::vector<std::string> extra;
  };
  for (const Case& c : {Case{"whole", {}}, Case{"the node", {"--nid=" + std::to_string(empty)}}}) {
    SCOPED_TRACE(c.label);
    const std::string dest = scratch.path(std::string("snap-") + (c.extra.empty() ? "whole" : "node"));
    const std::string kept = dest + ".kept";
    makeDirectory(dest);
    writeText(kept, "the user's snapshot\n");
    setMode(kept, 0640);
    ASSERT_EQ(::link(kept.c_str(), (dest + "/empty").c_str()), 0);
    const Ran ran = extract(container, dest, c.extra);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(contentOf(kept), "the user's snapshot\n");
    EXPECT_EQ(modeOf(kept) & 07777, 0640U);
    struct stat other;
    struct stat target;
    ASSERT_EQ(::stat(kept.c_str(), &other), 0);
    ASSERT_EQ(::stat((dest + "/empty").c_str(), &target), 0);
    EXPECT_NE(target.st_ino, other.st_ino);
    EXPECT_EQ(target.st_size, 0);
    EXPECT_EQ(target.st_mode & 07777, 0600U);
    EXPECT_EQ(other.st_nlink, 1U);
  }
}

// ---- deep trees ----

// One level of a chain of folders: its name, its bits, and the file it holds (none when the
// text is empty).
struct Level {
  std::string name;
  mode_t bits = 0755;
  std::string file;
  std::string text;
};

// The chain made below root, each level from its parent's descriptor: its paths may be longer
// than the system takes in one piece.
void makeChain(const std::string& root, const std::vector<Level>& chain) {
  posix::Descriptor at(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const Level& level : chain) {
    ASSERT_TRUE(at.valid()) << level.name;
    ASSERT_EQ(::mkdirat(at.get(), level.name.c_str(), 0700), 0) << level.name;
    posix::Descriptor next(::openat(at.get(), level.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(next.valid()) << level.name;
    ASSERT_EQ(::fchmod(next.get(), level.bits), 0);
    if (!level.text.empty()) {
      const posix::Descriptor file(::openat(next.get(), level.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      ASSERT_TRUE(file.valid()) << level.file;
      ASSERT_EQ(::write(file.get(), level.text.data(), level.text.size()), static_cast<ssize_t>(level.text.size()));
    }
    at = std::move(next);
  }
}

// Whether the chain stands below root exactly: at each level the folder with its bits, holding
// only the next level and its own file with its text. Walked by descriptors, as it was made.
void expectChain(const std::string& root, const std::vector<Level>& chain) {
  posix::Descriptor at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(at.valid());
  const auto entriesOf = [](int fd) {
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::dup(fd));
    if (listing == nullptr) return names;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
  };
  for (size_t depth = 0; depth < chain.size(); ++depth) {
    const Level& level = chain[depth];
    SCOPED_TRACE("level " + std::to_string(depth + 1));
    std::vector<std::string> expected{level.name};
    if (depth > 0 && !chain[depth - 1].text.empty()) expected.push_back(chain[depth - 1].file);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(entriesOf(at.get()), expected);
    posix::Descriptor next(::openat(at.get(), level.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(next.valid());
    struct stat entry;
    ASSERT_EQ(::fstat(next.get(), &entry), 0);
    EXPECT_EQ(entry.st_mode & 07777, level.bits);
    if (!level.text.empty()) {
      const posix::Descriptor file(::openat(next.get(), level.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      ASSERT_TRUE(file.valid());
      char bytes[64] = {};
      const ssize_t got = ::read(file.get(), bytes, sizeof bytes);
      EXPECT_EQ(std::string(bytes, got > 0 ? static_cast<size_t>(got) : 0), level.text);
    }
    at = std::move(next);
  }
  EXPECT_EQ(entriesOf(at.get()), chain.empty() || chain.back().text.empty()
                                     ? std::vector<std::string>{}
                                     : std::vector<std::string>{chain.back().file});
}

// A chain a thousand folders deep, a file every hundred levels, comes back whole, with the bits
// of its folders: packed by the program from a tree on disk, and crafted with names whose paths
// run far past what the system takes in one piece. Each folder is entered from its parent, so
// the run ends in about the time of a shallow tree of as many entries; the run's own bound of
// two minutes ends a walk that goes back over the levels above every folder.
TEST_F(ExtractCli, AChainAThousandFoldersDeepComesBackWhole) {
  constexpr size_t depth = 1000;
  const auto chainOf = [&](const std::string& stem) {
    std::vector<Level> chain(depth);
    for (size_t k = 0; k < depth; ++k) {
      Level& level = chain[k];
      char number[8];
      std::snprintf(number, sizeof number, "%04zu", k + 1);
      level.name = stem.empty() ? "d" : stem + number;
      level.bits = (k + 1) % 100 == 50 ? 0750 : 0755;
      if ((k + 1) % 100 == 0) {
        level.file = std::string("file") + number + ".txt";
        level.text = std::string("at level ") + number + "\n";
      }
    }
    return chain;
  };
  // Packed: the source's paths stay below what packing reads.
  {
    SCOPED_TRACE("packed");
    const std::vector<Level> chain = chainOf("");
    const std::string deep = scratch.path("deep");
    makeDirectory(deep);
    makeChain(deep, chain);
    const std::string box = testing::packTree(program, deep, scratch.path("work"), "deep", scratch);
    const std::string out = scratch.path("deep-out");
    const Ran ran = extract(box, out);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    expectChain(out, chain);
  }
  {
    SCOPED_TRACE("crafted, paths of 20,000 bytes");
    const std::vector<Level> chain = chainOf("a-folder-at-level-");
    testing::KeptLog kept;
    testing::ContainerBuilder crafted(&kept.fmk, &kept.log);
    // The folders first, then the files: the walk goes down the whole chain, then back up it.
    for (size_t k = 0; k < depth; ++k) crafted.folder(k, k + 1, chain[k].name).head.mode = chain[k].bits;
    for (size_t k = 0; k < depth; ++k) {
      if (chain[k].text.empty()) continue;
      const std::string& file = chain[k].file;
      crafted.file(k + 1, depth + k + 1, file.substr(0, file.size() - 4), "txt", chain[k].text);
    }
    const std::string box = scratch.path("work/crafted.avn");
    ASSERT_TRUE(crafted.write(box));
    const std::string out = scratch.path("crafted-out");
    const Ran ran = extract(box, out);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    expectChain(out, chain);
  }
}

// Ctrl-C or a kill in the middle of a large file: the temporary beside an existing target goes and
// the target stays as it was; a new file not yet whole goes too.
TEST_F(ExtractCli, ASignalDuringExtractionTakesAwayWhatItHadNotFinished) {
  namespace fs = std::filesystem;
  const std::string big = scratch.path("big");
  makeDirectory(big);
  writeText(big + "/big.bin", testing::sample(48 << 20, 9, testing::sample_t::LETTERS));
  const std::string container = testing::packTree(program, big, scratch.path("work"), "big", scratch,
                                                  {"--compress=lzma", "--frameSize=4MB"});
  struct Case {
    int signal;
    bool existing;
  };
  for (const Case& c : {Case{SIGINT, true}, Case{SIGINT, false}, Case{SIGTERM, true}, Case{SIGTERM, false}}) {
    SCOPED_TRACE(std::to_string(c.signal) +
                 (c.existing ? " over an existing file" : " into an empty folder"));
    const std::string dest = scratch.path("dest" + std::to_string(c.signal) + (c.existing ? "old" : "new"));
    makeDirectory(dest);
    if (c.existing) writeText(dest + "/big.bin", "old\n");
    // Sent once the file is being written: its temporary beside the old one, or the new file.
    const auto interrupt = [&](pid_t child) {
      for (int polls = 0; polls < 60000 && ::kill(child, 0) == 0; ++polls) {
        bool started = false;
        for (const auto& entry : fs::directory_iterator(dest)) {
          const std::string leaf = entry.path().filename().string();
          started = started || (c.existing ? leaf.rfind(".vorlan.", 0) == 0 : leaf == "big.bin");
        }
        if (started) break;
        ::usleep(200);
      }
      ::kill(child, c.signal);
    };
    const Ran ran =
        testing::runProgram(program, {"--method=EXTRACT", "--vorlan=" + container, "--dest=" + dest},
                            scratch.path("work"), scratch, {}, interrupt);
    EXPECT_EQ(ran.status, c.signal) << ran.out << ran.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dest)) left.push_back(entry.path().filename().string());
    if (c.existing) {
      EXPECT_EQ(left, std::vector<std::string>{"big.bin"});
      EXPECT_EQ(contentOf(dest + "/big.bin"), "old\n");
    } else {
      EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
    }
  }
}

// Ctrl-C at any moment of an extraction, over files that are there and into an empty folder, on
// one thread and with workers asked for, of many small files and of one large one: whatever thread
// holds a file when the signal comes, no temporary stays, a file that was there holds its old
// bytes or all of its new ones, and a new file that is there is whole. Each signal lands at a
// random moment of the time the files are being written (the first try of each case, left to
// end, measures it); every other run keeps the program on one processor, where the thread that
// handles the signal stops the writing thread wherever that happens to be.
TEST_F(ExtractCli, SignalsAtRandomMomentsLeaveNoTemporaryAndNoPartialFile) {
  namespace fs = std::filesystem;
  // The small files: "d<k>/f<n>.txt", of lengths that differ.
  const std::string small = scratch.path("small");
  std::vector<std::string> smallFiles;
  makeDirectory(small);
  for (int d = 0; d < 6; ++d) {
    makeDirectory(small + "/d" + std::to_string(d));
    for (int f = 0; f < 50; ++f) {
      smallFiles.push_back("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt");
      const unsigned serial = static_cast<unsigned>(smallFiles.size());
      writeText(small + "/" + smallFiles.back(),
                testing::sample(1 + serial % 13 * 20, serial, testing::sample_t::LETTERS));
    }
  }
  const std::string large = scratch.path("large");
  makeDirectory(large);
  writeText(large + "/big.bin", testing::sample(16 << 20, 11, testing::sample_t::LETTERS));
  const std::string smallBox = testing::packTree(program, small, scratch.path("work"), "small", scratch);
  const std::string largeBox = testing::packTree(program, large, scratch.path("work"), "large", scratch,
                                                 {"--compress=lz4", "--frameSize=4MB"});
  const auto oldBytes = [](const std::string& file) { return "old " + file + "\n"; };

  struct Case {
    const std::string* source;
    const std::vector<std::string> files;
    const std::string* container;
    bool existing;
    std::vector<std::string> extra;
    int tries;
  };
  const std::vector<std::string> bigFile{"big.bin"};
  const std::vector<Case> cases{
      {&small, smallFiles, &smallBox, true, {}, 20},
      {&small, smallFiles, &smallBox, false, {}, 6},
      {&small, smallFiles, &smallBox, true, {"--workers=2"}, 20},
      {&small, smallFiles, &smallBox, false, {"--workers=2"}, 6},
      {&large, bigFile, &largeBox, true, {}, 2},
      {&large, bigFile, &largeBox, false, {}, 2},
  };
  std::mt19937 random(20240917);
  int serial = 0;
  for (const Case& c : cases) {
    const std::string label = fs::path(*c.container).stem().string() +
                              (c.existing ? " over existing files" : " into an empty folder") +
                              (c.extra.empty() ? "" : " with workers");
    SCOPED_TRACE(label);
    std::vector<std::string> temporaries;
    std::vector<std::string> spoilt;
    long span = 0;  // microseconds from the first file made to the end of a whole run
    for (int attempt = 0; attempt <= c.tries; ++attempt) {
      const std::string dest = scratch.path("storm" + std::to_string(++serial));
      makeDirectory(dest);
      for (const std::string& file : c.files) {
        if (!c.existing) break;
        fs::create_directories(fs::path(dest + "/" + file).parent_path());
        writeText(dest + "/" + file, oldBytes(file));
      }
      // The folders whose times change when the first file or folder is made, made old so that it
      // shows.
      std::set<std::string> watched{dest};
      for (const std::string& file : c.files) {
        if (c.existing) watched.insert(fs::path(dest + "/" + file).parent_path().string());
      }
      const struct timespec epoch[2] = {{0, 0}, {0, 0}};
      for (const std::string& folder : watched) ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), epoch, 0), 0);
      const auto started = [&watched] {
        struct stat seen {};
        return std::any_of(watched.begin(), watched.end(), [&seen](const std::string& folder) {
          return ::stat(folder.c_str(), &seen) != 0 || seen.st_mtim.tv_sec != 0;
        });
      };
      const long delay = attempt == 0 ? -1 : std::uniform_int_distribution<long>(0, span)(random);
      std::optional<OneProcessor> one;
      if (attempt % 2 == 1) one.emplace();
      std::chrono::steady_clock::time_point writing;
      const Ran ran =
          testing::runProgram(program, {"--method=EXTRACT", "--vorlan=" + *c.container, "--dest=" + dest},
                              scratch.path("work"), scratch, {}, [&](pid_t child) {
                                one.reset();  // the program keeps the one processor it started on
                                for (int polls = 0; polls < 20000 && !started(); ++polls) ::usleep(100);
                                writing = std::chrono::steady_clock::now();
                                if (delay < 0) return;
                                ::usleep(static_cast<useconds_t>(delay));
                                ::kill(child, SIGINT);
                              });
      if (attempt == 0) {
        ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
        span =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - writing)
                .count();
      }
      for (const std::string& leftover : namesStarting(dest, ".vorlan.")) temporaries.push_back(leftover);
      for (const std::string& file : c.files) {
        const std::string path = dest + "/" + file;
        if (!present(path)) {
          if (c.existing || attempt == 0) spoilt.push_back(path);
          continue;
        }
        const bool old =
            c.existing && fs::file_size(path) == oldBytes(file).size() && contentOf(path) == oldBytes(file);
        const std::string fresh = *c.source + "/" + file;
        const bool whole =
            fs::file_size(fresh) < (1 << 20) ? contentOf(path) == contentOf(fresh) : sameBytes(path, fresh);
        if (!old && !whole) spoilt.push_back(path);
      }
      fs::remove_all(dest);
    }
    EXPECT_EQ(temporaries, std::vector<std::string>{});
    EXPECT_EQ(spoilt, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace brivok
