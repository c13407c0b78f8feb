// Modes and owners through the built program: a container keeps the sticky bit and never
// set-id bits, extraction gives folders it makes their stored bits and leaves the folders that are
// there as they are, a file that replaces one takes its owner, and a rewritten container (packed
// over, edited) keeps the mode and the owner of the files it replaces. Owners are given to nobody
// (65534) with chown, so those cases need root and are skipped without it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "engine/container_builder.hpp"

namespace brivok {
namespace {

using testing::contentOf;
using testing::makeDirectory;
using testing::modeOf;
using testing::Ran;
using testing::ScratchDir;
using testing::writeText;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

void setMode(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

void giveToNobody(const std::string& path) { ASSERT_EQ(::chown(path.c_str(), nobody, nogroup), 0) << path; }

// "uid:gid" of a path itself.
std::string ownerOf(const std::string& path) {
  struct stat entry;
  if (::lstat(path.c_str(), &entry) != 0) return "missing";
  return std::to_string(entry.st_uid) + ":" + std::to_string(entry.st_gid);
}

const std::string nobodyText = std::to_string(nobody) + ":" + std::to_string(nogroup);

class OwnerCli : public ::testing::Test {
 protected:
  void SetUp() override {
    source = scratch.path("src");
    work = scratch.path("work");
    makeDirectory(source);
    makeDirectory(work);
  }

  Ran run(const std::vector<std::string>& arguments) {
    return testing::runProgram(program, arguments, work, scratch);
  }

  Ran extract(const std::string& container, const std::string& dest,
              const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"--method=EXTRACT", "--vorlan=" + container, "--dest=" + dest};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run(arguments);
  }

  // The nid of the node the exact search for leaf finds at shown ("Folder: /odd").
  std::string nidOf(const std::string& container, const std::string& leaf, const std::string& shown) {
    const Ran ran = run({"--method=SEARCH", "--vorlan=" + container, "--name=" + leaf, "--exact"});
    const auto found = testing::blocks(ran.out);
    const auto block = found.find(shown);
    if (block == found.end() || block->second.count("ID") == 0) {
      ADD_FAILURE() << shown << " not found: " << ran.out;
      return "0";
    }
    return block->second.at("ID");
  }

  ScratchDir scratch;
  std::string source;
  std::string work;
};

// ---- bits a container keeps ----

TEST_F(OwnerCli, StickyBitComesBackAndSetIdBitsNever) {
  struct Case {
    std::string path;  // below the source
    bool folder;
    mode_t given;
    mode_t extracted;
  };
  const std::vector<Case> cases = {
      {"shared", true, 01777, 01777},  // a sticky folder keeps the protection of its entries
      {"shared/own.txt", false, 0644, 0644}, {"team", true, 02775, 0775},  // set-group-id: never restored
      {"team/tool", false, 04755, 0755},     {"team/gtool", false, 02711, 0711},
      {"team/both", false, 06750, 0750},     {"plain", true, 0750, 0750},
  };
  for (const Case& c : cases) {
    if (c.folder) {
      makeDirectory(source + "/" + c.path);
    } else {
      writeText(source + "/" + c.path, c.path + "\n");
    }
  }
  // Folders after their files, so that a folder's bits do not stop the files being made.
  for (auto c = cases.rbegin(); c != cases.rend(); ++c) setMode(source + "/" + c->path, c->given);
  const std::string box = testing::packTree(program, source, work, "box", scratch);

  // A folder added later keeps its sticky bit as well.
  const std::string drop = scratch.path("drop");
  makeDirectory(drop);
  writeText(drop + "/in.txt", "in\n");
  setMode(drop, 01733);
  const Ran appended = run({"--method=APPEND", "--vorlan=" + box, "--src=" + drop, "--nid=0"});
  ASSERT_EQ(appended.status, 0) << appended.out << appended.err;

  const std::string out = scratch.path("out");
  const Ran ran = extract(box, out);
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  for (const Case& c : cases) EXPECT_EQ(modeOf(out + "/" + c.path), c.extracted) << c.path;
  EXPECT_EQ(modeOf(out + "/drop"), 01733U);
}

TEST_F(OwnerCli, StoredSetIdBitsAreNeverRestoredAndOlderModesStillApply) {
  // Modes as another tool, or a damaged container, may store them; the oldest containers store
  // nine bits alone.
  testing::KeptLog kept;
  testing::ContainerBuilder crafted(&kept.fmk, &kept.log);
  struct Case {
    std::string name;
    bool folder;
    uint32_t stored;
    mode_t extracted;
  };
  const std::vector<Case> cases = {
      {"all", true, 07777, 01777},  {"older", true, 0777, 0777},     {"setid", false, 06755, 0755},
      {"suid", false, 04711, 0711}, {"sticky", false, 01640, 01640}, {"nine", false, 0604, 0604},
  };
  uint64_t nid = 0;
  for (const Case& c : cases) {
    ++nid;
    if (c.folder) {
      crafted.folder(0, nid, c.name).head.mode = c.stored;
    } else {
      crafted.file(0, nid, c.name, "", c.name + "\n").head.mode = c.stored;
    }
  }
  const std::string box = work + "/crafted.avn";
  ASSERT_TRUE(crafted.write(box));
  const std::string out = scratch.path("out");
  const Ran ran = extract(box, out);
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  for (const Case& c : cases) EXPECT_EQ(modeOf(out + "/" + c.name), c.extracted) << c.name;
}

// ---- folders at the destination ----

TEST_F(OwnerCli, FoldersThatAreThereKeepTheirBitsAndFoldersMadeTakeTheStoredOnes) {
  makeDirectory(source + "/odd");
  makeDirectory(source + "/odd/deep");
  writeText(source + "/odd/deep/c.txt", "c\n");
  writeText(source + "/odd/b.txt", "b\n");
  setMode(source + "/odd/deep", 0705);
  setMode(source + "/odd", 0750);
  const std::string box = testing::packTree(program, source, work, "box", scratch);
  const std::string odd = nidOf(box, "odd", "Folder: /odd");

  struct Case {
    const char* label;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"the whole container", {}},
      {"the folder by its nid", {"--nid=" + odd}},
      {"the folder by its name", {"--name=odd", "--exact"}},
      {"a file below it by its name", {"--name=c.txt", "--exact"}},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = scratch.path("out" + std::to_string(++serial));
    makeDirectory(out);
    makeDirectory(out + "/odd");
    setMode(out + "/odd", 0700);  // a private folder the extraction goes into
    const Ran ran = extract(box, out, c.options);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(modeOf(out + "/odd"), 0700U);
    EXPECT_EQ(modeOf(out + "/odd/deep"), 0705U);  // made by the run
    EXPECT_EQ(contentOf(out + "/odd/deep/c.txt"), "c\n");
  }
}

// ---- owners of replaced files ----

// Another user's file at a target never receives the data: it gives way to a new file of the
// runner's, with the stored bits, and keeps its own bytes under any other name it has. Whoever
// could put a file there would otherwise get what the container holds.
TEST_F(OwnerCli, AFileReplacedByExtractionIsTheRunnersWhoeverOwnedTheOneItReplaces) {
  if (!testing::isRoot()) GTEST_SKIP() << "giving a file to another user needs root";
  writeText(source + "/theirs.txt", "from the container\n");
  writeText(source + "/new.txt", "new\n");
  // Above half the frame: stored in two pieces, which are put in place when both are written.
  const std::string split(600000, 's');
  writeText(source + "/split.bin", split);
  setMode(source + "/theirs.txt", 0640);
  const std::string box = testing::packTree(program, source, work, "box", scratch, {"--frameSize=1mb"});

  const std::string out = scratch.path("out");
  const std::string kept = scratch.path("kept");
  makeDirectory(out);
  makeDirectory(kept);
  for (const char* name : {"theirs.txt", "split.bin"}) {
    writeText(out + "/" + name, "the user's old bytes\n");
    giveToNobody(out + "/" + name);
    ASSERT_EQ(::link((out + "/" + name).c_str(), (kept + "/" + name).c_str()), 0);
  }
  const Ran ran = extract(box, out);
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(contentOf(out + "/theirs.txt"), "from the container\n");
  EXPECT_EQ(ownerOf(out + "/theirs.txt"), "0:0");
  EXPECT_EQ(modeOf(out + "/theirs.txt"), 0640U);  // the stored bits, as before
  EXPECT_EQ(contentOf(out + "/split.bin"), split);
  EXPECT_EQ(ownerOf(out + "/split.bin"), "0:0");
  EXPECT_EQ(ownerOf(out + "/new.txt"), "0:0");
  for (const char* name : {"theirs.txt", "split.bin"}) {
    EXPECT_EQ(contentOf(kept + "/" + name), "the user's old bytes\n") << name;
    EXPECT_EQ(ownerOf(kept + "/" + name), nobodyText) << name;
  }
}

// ---- a container's own files ----

// A container closed to others by its owner stays so, and stays the owner's, whatever run rewrites
// it. The mode is kept for any user; the owner only where the run may set it.
TEST_F(OwnerCli, ARewrittenContainerKeepsTheModeAndOwnerOfTheFilesItReplaces) {
  writeText(source + "/a.txt", "alpha\n");
  makeDirectory(source + "/sub");
  writeText(source + "/sub/b.txt", "beta\n");
  const std::string extra = scratch.path("extra.txt");
  writeText(extra, "extra\n");
  const bool root = testing::isRoot();

  struct Case {
    const char* label;
    std::vector<std::string> arguments;  // run on work/box.avn
  };
  const std::string box = work + "/box.avn";
  const std::vector<Case> cases = {
      {"packed over itself", {"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + work}},
      {"APPEND", {"--method=APPEND", "--vorlan=" + box, "--src=" + extra, "--nid=0"}},
      {"RENAME", {"--method=RENAME", "--vorlan=" + box, "--nid=1", "--name=renamed.txt"}},
      {"DELETE", {"--method=DELETE", "--vorlan=" + box, "--nid=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(box);
    testing::packTree(program, source, work, "box", scratch);
    setMode(box, 0600);
    if (root) giveToNobody(box);
    const Ran ran = run(c.arguments);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(modeOf(box), 0600U);
    if (root) {
      EXPECT_EQ(ownerOf(box), nobodyText);
    }
  }

  // A new container keeps the mode it is made with.
  const mode_t old = ::umask(022);
  testing::packTree(program, source, work, "fresh", scratch);
  ::umask(old);
  EXPECT_EQ(modeOf(work + "/fresh.avn") & 0077, 0044U);
}

// A segmented container packed over itself: each part file takes the mode and owner of the one it
// replaces, and a part file the old container did not have those of its main file. Data above
// 500 MiB on two workers go into part files; a sparse file costs no disk.
TEST_F(OwnerCli, EveryPartFileOfARewrittenContainerKeepsItsModeAndOwner) {
  writeText(source + "/note.txt", "note\n");
  const bool root = testing::isRoot();
  const auto files = [this]() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(work)) {
      if (entry.path().filename().string().rfind("seg", 0) == 0) found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const auto closed = [&](const char* step) {
    SCOPED_TRACE(step);
    for (const std::string& file : files()) {
      EXPECT_EQ(modeOf(file), 0600U) << file;
      if (root) {
        EXPECT_EQ(ownerOf(file), nobodyText) << file;
      }
    }
  };
  // A container of one file, closed to others by its owner.
  testing::packTree(program, source, work, "seg", scratch);
  setMode(work + "/seg.avn", 0600);
  if (root) giveToNobody(work + "/seg.avn");

  writeText(source + "/sparse.bin", "");
  std::filesystem::resize_file(source + "/sparse.bin", 530ULL << 20);
  // Parts of the smallest frame size fill at once, so that the APPEND below needs parts of its own.
  const std::vector<std::string> options{"--workers=2", "--frameSize=1mb", "--compress=lz4"};
  testing::packTree(program, source, work, "seg", scratch, options);
  const std::vector<std::string> packed = files();
  ASSERT_GT(packed.size(), 1U) << "no part files were made";
  closed("new part files of a container packed over");

  testing::packTree(program, source, work, "seg", scratch, options);
  EXPECT_EQ(files(), packed);
  closed("part files packed over");

  // Part files an APPEND adds are the container's as much as the others.
  const std::string more = scratch.path("more");
  makeDirectory(more);
  writeText(more + "/sparse.bin", "");
  std::filesystem::resize_file(more + "/sparse.bin", 530ULL << 20);
  std::vector<std::string> append{"--method=APPEND", "--vorlan=" + work + "/seg.avn", "--src=" + more,
                                  "--nid=0"};
  append.insert(append.end(), options.begin(), options.end());
  const Ran added = run(append);
  ASSERT_EQ(added.status, 0) << added.out << added.err;
  EXPECT_GT(files().size(), packed.size());
  closed("part files an APPEND adds");
}

}  // namespace
}  // namespace brivok
