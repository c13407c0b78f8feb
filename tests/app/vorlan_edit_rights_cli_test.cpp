// Who may change a container, through the built program run as root and as two other users: A
// (nobody, given the group users for the run) and C (daemon). An edit, or a pack over a container,
// rewrites the container's files by putting new ones in their place, which takes no more than the
// right to write the folder: the run must ask for the right to write the files themselves, as the
// system grants it to its user, and refuse before anything is written when it lacks it. Owners
// are set with chown, so the cases need root and are skipped without it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app_support.hpp"

namespace brivok {
namespace {

using testing::Ran;
using testing::ScratchDir;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";

// The accounts of the cases. The group users is given to A by the run itself, whatever the
// machine's group list says: the system grants a file's group bits to the groups a process holds.
struct User {
  const char* name;
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};
constexpr gid_t users = 100;
const User root{"root", 0, 0, {}};
const User userA{"A", 65534, 65534, {65534, users}};
const User userC{"C", 1, 1, {1}};
// Two who only ever use containers: D, of no group the cases name, and E, a member of users.
const User userD{"D", 2, 2, {2}};
const User userE{"E", 3, 3, {3, users}};

// What each user but root may do with the file at path, as the system grants it: "A:rw C:r- ...".
std::string rightsOfUsers(const std::string& path) {
  std::string rights;
  for (const User* user : {&userA, &userC, &userD, &userE}) {
    rights += std::string(rights.empty() ? "" : " ") + user->name + ":" +
              testing::outputAs(user->name, user->uid, user->gid, user->groups, [&path] {
                std::string may;
                for (const int access : {O_RDONLY, O_WRONLY}) {
                  const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                  may += fd >= 0 ? (access == O_RDONLY ? "r" : "w") : "-";
                  if (fd >= 0) ::close(fd);
                }
                return may;
              });
  }
  return rights;
}

// The regular files of folder that user may open for reading, as the system grants it.
std::string readableBy(const User& user, const std::string& folder) {
  return testing::outputAs(user.name, user.uid, user.gid, user.groups, [&folder] {
    std::string opened;
    for (const auto& each : std::filesystem::directory_iterator(folder)) {
      const int fd = ::open(each.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      opened += each.path().filename().string() + " ";
      ::close(fd);
    }
    return opened;
  });
}

// Every entry of a folder as it stands: kind and bits, owner, and its bytes.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> found;
  for (const auto& each : std::filesystem::directory_iterator(folder)) {
    const std::string path = each.path().string();
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) continue;
    std::string state = std::to_string(entry.st_mode) + " " + std::to_string(entry.st_uid) + ":" +
                        std::to_string(entry.st_gid);
    if (S_ISREG(entry.st_mode)) state += " " + testing::contentOf(path);
    found[each.path().filename().string()] = state;
  }
  return found;
}

// "mode uid:gid" of a file, as the cases state what a container is left as.
std::string stateOf(const std::string& path) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return "missing";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(entry.st_mode & 07777));
  return std::string(mode) + " " + std::to_string(entry.st_uid) + ":" + std::to_string(entry.st_gid);
}

class EditRights : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::isRoot()) GTEST_SKIP() << "the owners of the cases can only be given by root";
    // Every user must reach the folders below the scratch directory.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    source = scratch.path("src");
    testing::makeDirectory(source);
    testing::writeText(source + "/a.txt", "alpha\n");
    testing::makeDirectory(source + "/sub");
    testing::writeText(source + "/sub/b.txt", "beta\n");
    extra = scratch.path("extra.txt");
    testing::writeText(extra, "extra\n");
    ASSERT_EQ(::chmod(extra.c_str(), 0644), 0);
    const testing::ProgramCopy& reachable = testing::programForAnyUser(program);
    ASSERT_FALSE(reachable.path.empty()) << reachable.whyNot;
    anyUser = reachable.path;
  }

  // Runs the program as user in directory.
  Ran runAs(const User& user, const std::vector<std::string>& arguments, const std::string& directory) {
    // The build may lie where only root can enter: other users run a copy they can reach.
    return testing::runProgram(user.uid == 0 ? program : anyUser, arguments, directory, scratch, {}, nullptr,
                               120, becoming(user));
  }

  // What the child of a run as user does before the program starts, with the umask mask.
  static std::function<void()> becoming(const User& user, mode_t mask = 022) {
    return [&user, mask] {
      ::umask(mask);
      if (user.uid == 0) return;
      if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
          ::setuid(user.uid) != 0) {
        ::_exit(125);
      }
    };
  }

  // A fresh folder of that owner and mode holding box.avn, packed by root from the source with
  // the options given, then given owner and mode; the container's path.
  std::string folderWithBox(const std::string& name, uid_t uid, gid_t gid, mode_t mode, uid_t boxUid,
                            gid_t boxGid, mode_t boxMode, const std::vector<std::string>& options = {}) {
    const std::string folder = scratch.path(name);
    std::filesystem::remove_all(folder);
    testing::makeDirectory(folder);
    const std::string box = testing::packTree(program, source, folder, "box", scratch, options);
    for (const auto& each : std::filesystem::directory_iterator(folder)) {
      const std::string path = each.path().string();
      EXPECT_EQ(::chown(path.c_str(), boxUid, boxGid), 0) << path;
      EXPECT_EQ(::chmod(path.c_str(), boxMode), 0) << path;
    }
    EXPECT_EQ(::chown(folder.c_str(), uid, gid), 0);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    return box;
  }

  // The node id INFO lists for the entry shown as name ("File: /a.txt").
  std::string id(const std::string& box, const std::string& name) {
    const auto listed =
        testing::blocks(runAs(root, {"--method=INFO", "--vorlan=" + box}, scratch.path()).out);
    const auto found = listed.find(name);
    return found == listed.end() ? std::string("none") : found->second.at("ID");
  }

  // Every method that changes the container at box, as a command line.
  std::map<std::string, std::vector<std::string>> edits(const std::string& box) {
    const std::string file = id(box, "File: /a.txt");
    const std::string folder = id(box, "Folder: /sub");
    const std::string dest = std::filesystem::path(box).parent_path().string();
    return {
        {"APPEND", {"--method=APPEND", "--vorlan=" + box, "--src=" + extra, "--nid=0"}},
        {"DELETE", {"--method=DELETE", "--vorlan=" + box, "--nid=" + file}},
        {"RENAME", {"--method=RENAME", "--vorlan=" + box, "--nid=" + file, "--name=renamed.txt"}},
        {"MKLINK", {"--method=MKLINK", "--vorlan=" + box, "--nid=" + file, "--name=link"}},
        {"MOVE", {"--method=MOVE", "--vorlan=" + box, "--nid=" + file, "--dest=" + folder}},
        {"INTRACT", {"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + dest}},
    };
  }

  ScratchDir scratch;
  std::string source;
  std::string extra;
  std::string anyUser;  // the program, where every user can start it
};

// A run that may not write the container's files is refused before anything is written, naming
// the file and the reason, with exit 1; the folder stays as it was, byte for byte, owners and
// modes included, with no staged or lock file left. Where it may, the edit is made and the
// container keeps its mode (and its owner, where the run may give it).
TEST_F(EditRights, AnEditNeedsTheRightToWriteTheContainersFiles) {
  struct Case {
    const char* label;
    const User& user;
    const char* folder;
    uid_t folderUid;
    gid_t folderGid;
    mode_t folderMode;
    uid_t boxUid;
    gid_t boxGid;
    mode_t boxMode;
    std::vector<std::string> methods;
    int status;
    // The line that must appear, after the container's quoted path ("" for a case that succeeds).
    std::string said;
    // The state of box.avn after a run that succeeds ("mode uid:gid").
    std::string after;
  };
  const std::vector<std::string> all{"APPEND", "DELETE", "RENAME", "MKLINK", "MOVE", "INTRACT"};
  const std::vector<std::string> edits{"APPEND", "DELETE", "RENAME", "MKLINK", "MOVE"};
  const std::vector<Case> cases = {
      // A closed the container in A's own folder.
      {"A's 0444 container in A's folder", userA, "own", 65534, 65534, 0755, 65534, 65534, 0444, all, 1,
       " cannot be written: Permission denied; nothing was changed", ""},
      // C's container in a folder of the group users, which A belongs to.
      {"C's 0644 container in a group folder", userA, "group", 0, users, 0775, 1, users, 0644, all, 1,
       " cannot be written: Permission denied; nothing was changed", ""},
      // C's container in a folder anyone may write.
      {"C's 0644 container in a 1777 folder", userA, "sticky", 0, 0, 01777, 1, 1, 0644, all, 1,
       " cannot be written: Permission denied; nothing was changed", ""},
      {"C's 0666 container in a 1777 folder", userA, "sticky", 0, 0, 01777, 1, 1, 0666, edits, 1,
       " cannot be replaced: it is user daemon's, in a folder whose sticky bit lets only its owner replace "
       "it; "
       "nothing was changed",
       ""},
      {"C's own 0444 container in a 1777 folder", userC, "sticky", 0, 0, 01777, 1, 1, 0444, edits, 1,
       " cannot be written: Permission denied; nothing was changed", ""},
      // A may write the container but not the folder that holds it and its lock file.
      {"A's 0666 container in root's 0755 folder", userA, "roots", 0, 0, 0755, 65534, 65534, 0666, edits, 1,
       " cannot be replaced: the folder holding it cannot be written: Permission denied; nothing was changed", ""},
      // Root may write anything, but A's file in a folder every user may write may be anyone's
      // plant: root's output never lands in it.
      {"root and A's 0644 container in root's 1777 folder", root, "sticky", 0, 0, 01777, 65534, 65534, 0644, edits,
       1, ", a file of user nobody in a folder others may write: it is not replaced, and nothing was changed", ""},
      // What may still be done.
      {"A's 0644 container in A's folder", userA, "own", 65534, 65534, 0755, 65534, 65534, 0644, all, 0, "",
       "0644 65534:65534"},
      {"root and A's 0444 container in A's folder", root, "own", 65534, 65534, 0755, 65534, 65534, 0444, all,
       0, "", "0444 65534:65534"},
      // The group may write C's container, and A puts a new file in its place. A cannot give a
      // file away: the container becomes A's, in C's group, with C's bits, and an access list lets
      // C go on reading and writing it.
      {"C's 0664 container in a group folder", userA, "group", 0, users, 0775, 1, users, 0664, edits, 0, "",
       "0664 65534:100"},
      // So does a pack over it, in a folder of C's where C's files are not taken for planted ones.
      {"C's 0664 container in C's group folder", userA, "theirs", 1, users, 0775, 1, users, 0664, all, 0, "",
       "0664 65534:100"},
  };
  for (const Case& c : cases) {
    for (const std::string& method : c.methods) {
      SCOPED_TRACE(std::string(c.label) + ", " + c.user.name + ": " + method);
      const std::string box =
          folderWithBox(c.folder, c.folderUid, c.folderGid, c.folderMode, c.boxUid, c.boxGid, c.boxMode);
      const std::vector<std::string> arguments = this->edits(box).at(method);
      const std::string folder = scratch.path(c.folder);
      const std::map<std::string, std::string> before = snapshot(folder);
      const std::string rights = rightsOfUsers(box);
      const Ran ran = runAs(c.user, arguments, folder);
      const std::string output = testing::plain(ran.out + ran.err);
      EXPECT_EQ(ran.status, c.status) << output;
      if (c.status != 0) {
        EXPECT_NE(output.find("\"" + box + "\"" + c.said), std::string::npos) << output;
        EXPECT_EQ(snapshot(folder), before) << output;
      } else {
        EXPECT_EQ(stateOf(box), c.after) << output;
        EXPECT_NE(snapshot(folder).at("box.avn"), before.at("box.avn")) << "the container was not changed";
        EXPECT_EQ(snapshot(folder).size(), before.size()) << output;
        // The owner, whom the run could not give the file, the group and the others alike.
        EXPECT_EQ(rightsOfUsers(box), rights) << output;
      }
    }
  }
}

// A part file the run may not write refuses an edit as its main file does: the edit may rewrite
// or remove any of them (here a link's record goes into its target's part file, and a deletion
// rewrites or removes the part files of the file deleted). So does one it may write but not read:
// rewritten, it would lose what it holds, or keep the data deleted with the deletion said done;
// and a renaming or move reads the records of the links stored there, to give them the new path
// (here one root made to the file before). A segmented container in A's folder, whose part files A
// closed.
TEST_F(EditRights, AnEditNeedsTheRightToWriteThePartFilesToo) {
  // Data above 500 MiB on two workers go into part files; a sparse file costs no disk.
  testing::writeText(source + "/big.bin", "");
  std::filesystem::resize_file(source + "/big.bin", 530ULL << 20);
  const std::vector<std::string> options{"--workers=2", "--frameSize=1mb", "--compress=lz4"};
  const std::vector<std::pair<mode_t, std::string>> closings{
      {0444, " of the container cannot be written: Permission denied; nothing was changed"},
      {0200, " of the container cannot be read: Permission denied; nothing was changed"},
  };
  for (const auto& [mode, said] : closings) {
    for (const std::string method : {"MKLINK", "DELETE", "RENAME", "MOVE"}) {
      SCOPED_TRACE(std::to_string(mode) + ": " + method);
      const std::string box = folderWithBox("own", 65534, 65534, 0755, 65534, 65534, 0644, options);
      const std::string folder = scratch.path("own");
      const std::string big = id(box, "File: /big.bin");
      const std::map<std::string, std::vector<std::string>> arguments{
          {"MKLINK", {"--nid=" + big, "--name=link"}},
          {"DELETE", {"--nid=" + big}},
          {"RENAME", {"--nid=" + big, "--name=renamed.bin"}},
          {"MOVE", {"--nid=" + big, "--dest=" + id(box, "Folder: /sub")}},
      };
      if (method == "RENAME" || method == "MOVE") {
        ASSERT_EQ(runAs(root, {"--method=MKLINK", "--vorlan=" + box, "--nid=" + big, "--name=first"}, folder).status,
                  0);
      }
      std::string part;
      for (const auto& each : std::filesystem::directory_iterator(folder)) {
        if (each.path().extension() == ".pvn") {
          part = each.path().string();
          ASSERT_EQ(::chmod(part.c_str(), mode), 0);
        }
      }
      ASSERT_FALSE(part.empty()) << "no part files were made";
      const std::map<std::string, std::string> before = snapshot(folder);
      std::vector<std::string> command{"--method=" + method, "--vorlan=" + box};
      command.insert(command.end(), arguments.at(method).begin(), arguments.at(method).end());
      const Ran ran = runAs(userA, command, folder);
      const std::string output = testing::plain(ran.out + ran.err);
      EXPECT_EQ(ran.status, 1) << output;
      EXPECT_NE(output.find(said), std::string::npos) << output;
      EXPECT_EQ(snapshot(folder), before) << output;
    }
  }
}

// A part file moved to another disk and left behind the runner's own link is reached through it
// by an edit as by the readers: the DELETE of a file with data there works, and the container
// reads whole afterwards.
TEST_F(EditRights, APartFileBehindTheRunnersOwnLinkIsEditedThroughIt) {
  testing::writeText(source + "/big.bin", "");
  std::filesystem::resize_file(source + "/big.bin", 530ULL << 20);
  const std::vector<std::string> options{"--workers=2", "--frameSize=1mb", "--compress=lz4"};
  const std::string box = folderWithBox("own", 0, 0, 0755, 0, 0, 0644, options);
  const std::string folder = scratch.path("own");
  const std::string away = scratch.path("away");
  testing::makeDirectory(away);
  std::vector<std::string> parts;
  for (const auto& each : std::filesystem::directory_iterator(folder)) {
    if (each.path().extension() == ".pvn") parts.push_back(each.path().filename().string());
  }
  ASSERT_FALSE(parts.empty()) << "no part files were made";
  for (const std::string& part : parts) {
    std::filesystem::rename(folder + "/" + part, away + "/" + part);
    testing::makeLink(away + "/" + part, folder + "/" + part);
  }
  const std::string big = id(box, "File: /big.bin");
  const Ran ran = runAs(root, {"--method=DELETE", "--vorlan=" + box, "--nid=" + big}, folder);
  const std::string output = testing::plain(ran.out + ran.err);
  EXPECT_EQ(ran.status, 0) << output;
  EXPECT_EQ(output.find("does not exist"), std::string::npos) << output;
  EXPECT_EQ(id(box, "File: /big.bin"), "none");
  const Ran checked = runAs(root, {"--method=DIAGNOSTIC", "--vorlan=" + box}, folder);
  EXPECT_NE(testing::plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
}

// A run over a segmented container replaces or removes its part files too: a pack over it (with
// part files of its own, or all in one main file), an APPEND that adds part files beside them, a
// DELETE that rewrites or drops them. Before anything is written it asks for the right to replace
// or remove every part file it would, and for the folder it writes them in; where it has them all
// the container's files take the owner the run may give and keep their group and bits. A part
// file's look-alike that no record names is never touched.
TEST_F(EditRights, ARunNeedsTheRightToReplaceOrRemoveEveryPartFile) {
  // Data above 500 MiB on two workers go into part files (two of them with frames of 300 MiB); a
  // sparse file costs no disk.
  testing::writeText(source + "/big.bin", "");
  std::filesystem::resize_file(source + "/big.bin", 530ULL << 20);
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=300mb", "--compress=lz4"};
  struct Part {
    const char* leaf;
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };
  struct Case {
    const char* label;
    const User& user;
    uid_t folderUid;
    gid_t folderGid;
    mode_t folderMode;
    uid_t boxUid;  // of every file of the container, before the changes below
    gid_t boxGid;
    mode_t boxMode;
    std::vector<std::string> packing;  // more options of the container's packing
    std::vector<Part> changed;         // files of the container given another owner or mode
    const char* planted;               // a copy of box_1.pvn that user C puts beside it ("" for none)
    const char* lockFile;              // the lock file is there already, A's, as a run killed leaves it
    std::vector<std::string> methods;  // REPACK (with part files), PACK (into one file), APPEND, DELETE
    int status;
    std::string said;   // the line that must appear, "@" for the folder ("" for a case that succeeds)
    std::string after;  // the state of every file the run wrote, after a run that succeeds
  };
  const std::vector<std::string> packs{"REPACK", "PACK"};
  const std::string deniedPart = "Part file \"@/box_2.pvn\" of the container cannot be written: Permission denied; "
                                 "nothing was changed";
  const std::vector<Case> cases = {
      // The new pack would replace it, or remove it.
      {"A's container whose part file A closed", userA, 65534, 65534, 0755, 65534, 65534, 0644, {},
       {{"box_2.pvn", 65534, 65534, 0444}}, "", "", packs, 1, deniedPart, ""},
      // In a folder A may write, another user's file A may not write is not A's to remove.
      {"A's container with a part file of C in a group folder", userA, 0, users, 0775, 65534, 65534, 0644, {},
       {{"box_2.pvn", 1, users, 0644}}, "", "", {"PACK"}, 1, deniedPart, ""},
      // A deletion rewrites the part files that keep other data: one the group may write but not
      // read would keep what was deleted.
      {"A's container with a part file of C the group may write, not read", userA, 0, users, 0775, 65534, 65534,
       0644, {}, {{"box_2.pvn", 1, users, 0620}}, "", "", {"DELETE"}, 1,
       "Part file \"@/box_2.pvn\" of the container cannot be read: Permission denied; nothing was changed", ""},
      {"A's container with a part file of C in a 1777 folder", userA, 0, 0, 01777, 65534, 65534, 0644, {},
       {{"box_2.pvn", 1, 1, 0666}}, "", "", {"PACK"}, 1,
       "Part file \"@/box_2.pvn\" of the container cannot be replaced: it is user daemon's, in a folder whose "
       "sticky bit lets only its owner replace it; nothing was changed",
       ""},
      // The record cannot be read without the password: the files at the new part files' names that
      // pass for the old ones are replaced, and need the right as the named ones do.
      {"A's encrypted container whose part file A closed", userA, 65534, 65534, 0755, 65534, 65534, 0644,
       {"--password=secret"}, {{"box_2.pvn", 65534, 65534, 0444}}, "", "", {"REPACK"}, 1, deniedPart, ""},
      // The lock file lets the run as far as its first write.
      {"A's 0666 container in root's 0755 folder", userA, 0, 0, 0755, 65534, 65534, 0666, {}, {}, "", "lock",
       {"APPEND", "DELETE"}, 1,
       "Container file \"@/box.avn\" cannot be replaced: the folder holding it cannot be written: Permission "
       "denied; nothing was changed",
       ""},
      // What may still be done: a look-alike no record names stays as C left it.
      {"A's container beside C's look-alike in a 1777 folder", userA, 0, 0, 01777, 65534, 65534, 0640, {}, {},
       "box_3.pvn", "", packs, 0, "", "0640 65534:65534"},
      // The group may write C's container in C's folder: it becomes A's, in C's group, with C's bits,
      // the part files an APPEND adds too.
      {"C's 0664 container in C's group folder", userA, 1, users, 0775, 1, users, 0664, {}, {}, "", "",
       {"REPACK", "PACK", "APPEND", "DELETE"}, 0, "", "0664 65534:100"},
  };
  for (const Case& c : cases) {
    for (const std::string& method : c.methods) {
      SCOPED_TRACE(std::string(c.label) + ", " + c.user.name + ": " + method);
      std::vector<std::string> packing = segmented;
      packing.insert(packing.end(), c.packing.begin(), c.packing.end());
      const std::string box =
          folderWithBox("parts", c.folderUid, c.folderGid, c.folderMode, c.boxUid, c.boxGid, c.boxMode, packing);
      const std::string folder = scratch.path("parts");
      ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
      for (const Part& part : c.changed) {
        const std::string path = folder + "/" + part.leaf;
        ASSERT_EQ(::chown(path.c_str(), part.uid, part.gid), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), part.mode), 0) << path;
      }
      if (*c.planted != '\0') {
        const std::string path = folder + "/" + c.planted;
        std::filesystem::copy_file(folder + "/box_1.pvn", path);
        ASSERT_EQ(::chown(path.c_str(), userC.uid, userC.gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
      }
      if (*c.lockFile != '\0') {
        const std::string path = folder + "/.box.avn.lock";
        testing::writeText(path, "");
        ASSERT_EQ(::chown(path.c_str(), userA.uid, userA.gid), 0);
        // As A's run makes it beside a container its group may write: a run narrows a wider one.
        ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
      }
      std::vector<std::string> arguments;
      if (method == "REPACK" || method == "PACK") {
        arguments = {"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + folder, "--compress=lz4"};
        if (method == "REPACK") arguments.insert(arguments.end(), segmented.begin(), segmented.end());
      } else if (method == "APPEND") {
        // More than 500 MiB at once, as a segmented container takes new data.
        arguments = {"--method=APPEND", "--vorlan=" + box, "--src=" + source, "--nid=0"};
        arguments.insert(arguments.end(), segmented.begin(), segmented.end());
      } else {
        arguments = {"--method=DELETE", "--vorlan=" + box, "--nid=" + id(box, "File: /big.bin")};
      }
      const std::map<std::string, std::string> before = snapshot(folder);
      const Ran ran = runAs(c.user, arguments, folder);
      const std::string output = testing::plain(ran.out + ran.err);
      EXPECT_EQ(ran.status, c.status) << output;
      if (c.status != 0) {
        std::string said = c.said;
        said.replace(said.find('@'), 1, folder);
        EXPECT_NE(output.find(said), std::string::npos) << output;
        EXPECT_EQ(snapshot(folder), before) << output;
        continue;
      }
      const std::map<std::string, std::string> after = snapshot(folder);
      EXPECT_NE(after.at("box.avn"), before.at("box.avn")) << "the container was not changed";
      if (method == "APPEND") {
        EXPECT_GT(after.size(), before.size()) << "no part files were added";
      }
      for (const auto& [leaf, state] : after) {
        // An APPEND adds part files and leaves the old ones as they are.
        const bool kept = leaf == c.planted || (method == "APPEND" && leaf != "box.avn" && before.count(leaf) != 0);
        if (kept) {
          EXPECT_EQ(state, before.at(leaf)) << leaf;
        } else {
          EXPECT_EQ(stateOf(folder + "/" + leaf), c.after) << leaf;
        }
      }
      const Ran checked = runAs(root, {"--method=DIAGNOSTIC", "--vorlan=" + box}, folder);
      EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    }
  }
}

// Root keeps root's rights over the bits, but not over a file the system keeps from any change.
TEST_F(EditRights, AnImmutableContainerIsRefusedToRootToo) {
  const std::string box = folderWithBox("own", 0, 0, 0755, 0, 0, 0644);
  if (!testing::setImmutable(box, true)) GTEST_SKIP() << "the file system has no immutable flag";
  const std::string folder = scratch.path("own");
  const std::map<std::string, std::string> before = snapshot(folder);
  const Ran ran = runAs(root, edits(box).at("DELETE"), folder);
  testing::setImmutable(box, false);
  const std::string output = testing::plain(ran.out + ran.err);
  EXPECT_EQ(ran.status, 1) << output;
  EXPECT_NE(output.find("\"" + box + "\" cannot be written: Operation not permitted; nothing was changed"),
            std::string::npos)
      << output;
  EXPECT_EQ(snapshot(folder), before) << output;
}

// Sets the append-only attribute on a path for as long as it lives: a file may then be written to
// its end but neither replaced nor removed, and a folder take new names but give up none, root's
// runs included.
class AppendOnly {
 public:
  explicit AppendOnly(std::string path) : path(std::move(path)), set(testing::setAppendOnly(this->path, true)) {}
  ~AppendOnly() {
    if (set) testing::setAppendOnly(path, false);
  }
  AppendOnly(const AppendOnly&) = delete;
  AppendOnly& operator=(const AppendOnly&) = delete;
  explicit operator bool() const { return set; }

 private:
  std::string path;
  bool set;
};

// The append-only attribute on the main file, on a part file, or on the folder holding them keeps
// any run from replacing or removing them, as the immutable one does: an edit or a pack over the
// container is refused before anything is written, naming the file and the reason, exit 1, and the
// folder stays as it was with nothing staged or locked left in it.
TEST_F(EditRights, AnAppendOnlyFileOrFolderIsRefusedToRootToo) {
  // Data above 500 MiB on two workers go into part files; a sparse file costs no disk.
  testing::writeText(source + "/big.bin", "");
  std::filesystem::resize_file(source + "/big.bin", 530ULL << 20);
  const std::vector<std::string> options{"--workers=2", "--frameSize=64MB", "--compress=lz4"};
  struct Case {
    const char* kept;  // the leaf given the attribute, "" for the folder
    std::vector<std::string> methods;
    std::string said;  // "@" for the folder
  };
  const std::vector<Case> cases = {
      {"box.avn", {"RENAME", "DELETE", "INTRACT"},
       "Container file \"@/box.avn\" cannot be written: Operation not permitted; nothing was changed"},
      {"", {"RENAME", "DELETE", "INTRACT"},
       "Container file \"@/box.avn\" cannot be replaced: the folder holding it cannot be written: Operation not "
       "permitted; nothing was changed"},
      // It holds big.bin's pieces alone: the deletion removes it, and so does a pack over the
      // container into one file.
      {"box_2.pvn", {"DELETE", "INTRACT"},
       "Part file \"@/box_2.pvn\" of the container cannot be written: Operation not permitted; nothing was changed"},
  };
  for (const Case& c : cases) {
    for (const std::string& method : c.methods) {
      SCOPED_TRACE(std::string(*c.kept != '\0' ? c.kept : "the folder") + ": " + method);
      const std::string box = folderWithBox("kept", 0, 0, 0755, 0, 0, 0644, options);
      const std::string folder = scratch.path("kept");
      ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
      std::vector<std::string> arguments = edits(box).at(method);
      if (method == "DELETE") arguments.back() = "--nid=" + id(box, "File: /big.bin");
      const AppendOnly kept(*c.kept != '\0' ? folder + "/" + c.kept : folder);
      if (!kept) GTEST_SKIP() << "the file system has no append-only attribute";
      const std::map<std::string, std::string> before = snapshot(folder);
      const Ran ran = runAs(root, arguments, folder);
      const std::string output = testing::plain(ran.out + ran.err);
      EXPECT_EQ(ran.status, 1) << output;
      std::string said = c.said;
      said.replace(said.find('@'), 1, folder);
      EXPECT_NE(output.find(said), std::string::npos) << output;
      EXPECT_EQ(snapshot(folder), before) << output;
    }
  }
  // Nor can a new container come into such a folder: its temporary is never renamed, and neither
  // it nor the lock file could go again.
  const std::string empty = scratch.path("empty");
  testing::makeDirectory(empty);
  const AppendOnly kept(empty);
  const Ran ran = runAs(root, {"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + empty}, empty);
  const std::string output = testing::plain(ran.out + ran.err);
  EXPECT_EQ(ran.status, 1) << output;
  EXPECT_NE(output.find("Container file \"" + empty + "/box.avn\" cannot be made: the folder holding it cannot be "
                        "written: Operation not permitted; nothing was changed"),
            std::string::npos)
      << output;
  EXPECT_TRUE(std::filesystem::is_empty(empty)) << output;
  // Nor over a link left at the name, which a pack elsewhere would replace.
  const std::string linked = scratch.path("linked");
  testing::makeDirectory(linked);
  std::filesystem::create_symlink("gone.avn", linked + "/box.avn");
  const AppendOnly keptToo(linked);
  const Ran over = runAs(root, {"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + linked}, linked);
  EXPECT_EQ(over.status, 1) << testing::plain(over.out + over.err);
  EXPECT_EQ(snapshot(linked).size(), 1u) << testing::plain(over.out + over.err);
}

// Where the run cannot tell that an old part file may not be removed (A may write it, not read
// it, and so cannot read its attributes) the rights let a pack over the container go on, and the
// part file the new container no longer uses stays, with the old data in it: the run says so,
// naming it and the reason, and ends with 1, the new container whole and in place.
TEST_F(EditRights, AnOldPartFileThatCannotBeRemovedIsSaid) {
  const std::string small = source;
  source = scratch.path("big");
  testing::makeDirectory(source);
  testing::writeText(source + "/big.bin", "");
  std::filesystem::resize_file(source + "/big.bin", 520ULL << 20);
  testing::writeText(source + "/small.txt", "x\n");
  const std::string box = folderWithBox("own", 65534, 65534, 0755, 65534, 65534, 0644,
                                        {"--workers=2", "--frameSize=64MB", "--compress=lz4"});
  const std::string folder = scratch.path("own");
  const std::string part = folder + "/box_2.pvn";
  ASSERT_TRUE(testing::present(part)) << "no part files were made";
  ASSERT_EQ(::chmod(part.c_str(), 0200), 0);
  const AppendOnly kept(part);
  if (!kept) GTEST_SKIP() << "the file system has no append-only attribute";
  // Packed into one file: every old part file goes.
  const Ran ran = runAs(userA, {"--method=INTRACT", "--name=box", "--src=" + small, "--dest=" + folder}, folder);
  const std::string output = testing::plain(ran.out + ran.err);
  EXPECT_EQ(ran.status, 1) << output;
  EXPECT_NE(output.find("\"" + part + "\", a file of the container replaced, could not be removed: Operation not "
                        "permitted; the new container does not use it"),
            std::string::npos)
      << output;
  EXPECT_TRUE(testing::present(part));
  EXPECT_FALSE(testing::present(folder + "/box_1.pvn"));
  const Ran checked = runAs(root, {"--method=DIAGNOSTIC", "--vorlan=" + box}, folder);
  EXPECT_NE(testing::plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
  EXPECT_EQ(id(box, "File: /big.bin"), "none");
  EXPECT_NE(id(box, "File: /a.txt"), "none");
}

// A file with an access ACL shows the ACL's mask as its group bits: a file in its place that took
// the bits alone would open to the whole group and shut out the users the ACL names. Every file
// of the container a run puts in place of another keeps that file's ACL: an edit's new main file,
// and the part files of a pack over a segmented container.
TEST_F(EditRights, TheFilesOfAContainerKeepTheirAccessLists) {
  testing::writeText(source + "/big.bin", "");
  std::filesystem::resize_file(source + "/big.bin", 530ULL << 20);
  const std::vector<std::string> options{"--workers=2", "--frameSize=300mb", "--compress=lz4"};
  // 0600 root's, group users, which may not read it; C may read and write it.
  const std::vector<testing::AclEntry> acl{{1, 6, 0}, {2, 6, userC.uid}, {4, 0, 0}, {0x10, 6, 0}, {0x20, 0, 0}};
  const std::string shown = "user::rw- user:1:rw- group::--- mask::rw- other::---";
  for (const std::string method : {"RENAME", "DELETE", "REPACK"}) {
    SCOPED_TRACE(method);
    const std::string box = folderWithBox("acl", 0, 0, 0755, 0, users, 0600, options);
    const std::string folder = scratch.path("acl");
    ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
    std::vector<std::string> files;
    for (const auto& each : std::filesystem::directory_iterator(folder)) {
      files.push_back(each.path().string());
      if (!testing::setAccessAcl(files.back(), acl)) GTEST_SKIP() << "the file system keeps no ACL";
    }
    ASSERT_EQ(testing::accessAclOf(box), shown);
    std::vector<std::string> arguments = edits(box).at(method == "REPACK" ? "INTRACT" : method);
    if (method == "REPACK") arguments.insert(arguments.end(), options.begin(), options.end());
    const std::map<std::string, std::string> before = snapshot(folder);
    const Ran ran = runAs(root, arguments, folder);
    EXPECT_EQ(ran.status, 0) << testing::plain(ran.out + ran.err);
    EXPECT_NE(snapshot(folder), before) << "nothing was changed";
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      EXPECT_EQ(stateOf(file), "0660 0:100");
      EXPECT_EQ(testing::accessAclOf(file), shown);
    }
    // A member of users, not named, still may not read it; C, named, still may.
    EXPECT_NE(runAs(userA, {"--method=COUNT", "--vorlan=" + box}, folder).status, 0);
    EXPECT_EQ(runAs(userC, {"--method=COUNT", "--vorlan=" + box}, folder).status, 0);
  }
}

// What the file replaced did not grant, its replacement does not either: a default ACL of the
// folder, which a new file there starts with, goes where the old file had no ACL; and where the
// run may not give the old file's group (C is no member of nogroup), the bits meant for that group
// go to no other.
TEST_F(EditRights, AReplacedFileGrantsNoOneTheOldOneDidNot) {
  {
    SCOPED_TRACE("a default ACL of the folder");
    const std::string box = folderWithBox("default", 0, 0, 0755, 0, 0, 0640);
    const std::string folder = scratch.path("default");
    // A (nobody) may read and write whatever is made in the folder.
    if (!testing::setDefaultAcl(folder, {{1, 6, 0}, {2, 6, userA.uid}, {4, 4, 0}, {0x10, 6, 0}, {0x20, 0, 0}})) {
      GTEST_SKIP() << "the file system keeps no ACL";
    }
    const Ran ran = runAs(root, edits(box).at("RENAME"), folder);
    EXPECT_EQ(ran.status, 0) << testing::plain(ran.out + ran.err);
    EXPECT_EQ(testing::accessAclOf(box), "");
    EXPECT_EQ(stateOf(box), "0640 0:0");
    EXPECT_NE(runAs(userA, {"--method=COUNT", "--vorlan=" + box}, folder).status, 0);
  }
  // The old group's members now count among the others: they get no more than the group had.
  for (const auto& [before, after] : std::vector<std::pair<mode_t, std::string>>{
           {0640, "0600 1:1"}, {0604, "0600 1:1"}, {02755, "0705 1:1"}}) {
    SCOPED_TRACE("a group the run may not give, mode " + std::to_string(before));
    const std::string box = folderWithBox("group", userC.uid, userC.gid, 0755, userC.uid, 65534, before);
    const Ran ran = runAs(userC, edits(box).at("RENAME"), scratch.path("group"));
    EXPECT_EQ(ran.status, 0) << testing::plain(ran.out + ran.err);
    EXPECT_EQ(stateOf(box), after);
  }
}


// A run of a user who may write another user's container by its access list or its group puts a
// file of its own in the container's place, which it cannot give away: an access list on the new
// file keeps every user's rights as they were, the owner's first. Where no list can (a group of
// the runner's would gain what the others may do), the run is refused before anything is written.
TEST_F(EditRights, AnotherUsersRunKeepsEveryUsersRights) {
  struct Case {
    const char* label;
    const User& user;
    const char* folder;
    uid_t folderUid;
    gid_t folderGid;
    std::vector<testing::AclEntry> folderAcl;  // over the bits 0755 or 0775 of folderMode
    mode_t folderMode;
    uid_t boxUid;
    gid_t boxGid;
    mode_t boxMode;
    std::vector<testing::AclEntry> boxAcl;  // none: the bits alone
    int status;
    std::string said;  // after the container's quoted path, for a refusal
    std::string acl;   // the container's access list after a run that succeeds
  };
  // The folder's owner, and C or A by name, may write it.
  const auto folderFor = [](uid_t named) {
    return std::vector<testing::AclEntry>{{1, 7, 0}, {2, 7, named}, {4, 5, 0}, {0x10, 7, 0}, {0x20, 5, 0}};
  };
  const std::vector<Case> cases = {
      {"A's 0644 container C may write by its access list", userC, "own", userA.uid, userA.gid,
       folderFor(userC.uid), 0755, userA.uid, userA.gid, 0644,
       {{1, 6, 0}, {2, 6, userC.uid}, {4, 4, 0}, {0x10, 6, 0}, {0x20, 4, 0}}, 0, "",
       "user::rw- user:65534:rw- group::r-- group:65534:r-- mask::rw- other::r--"},
      {"C's 0660 container of the group users", userA, "theirs", userC.uid, users, {}, 0775, userC.uid, users, 0660,
       {}, 0, "", "user::rw- user:1:rw- group::rw- mask::rw- other::---"},
      // A holds no group of C's: the new file would be in A's, whose members would read it.
      {"C's container A may write by its access list, closed to C's group", userA, "theirs", userC.uid, userC.gid,
       folderFor(userA.uid), 0755, userC.uid, userC.gid, 0640,
       {{1, 6, 0}, {2, 6, userA.uid}, {4, 0, 0}, {0x10, 6, 0}, {0x20, 4, 0}}, 1,
       " cannot be replaced: it is user daemon's, and this run cannot give a new file away, nor the group daemon: in "
       "the group ",
       ""},
  };
  for (const Case& c : cases) {
    for (const std::string method : {"APPEND", "DELETE", "RENAME", "MKLINK", "MOVE", "INTRACT"}) {
      SCOPED_TRACE(std::string(c.label) + ", " + c.user.name + ": " + method);
      const std::string box =
          folderWithBox(c.folder, c.folderUid, c.folderGid, c.folderMode, c.boxUid, c.boxGid, c.boxMode);
      const std::string folder = scratch.path(c.folder);
      if ((!c.folderAcl.empty() && !testing::setAccessAcl(folder, c.folderAcl)) ||
          (!c.boxAcl.empty() && !testing::setAccessAcl(box, c.boxAcl))) {
        GTEST_SKIP() << "the file system keeps no ACL";
      }
      const std::map<std::string, std::string> before = snapshot(folder);
      const std::string rights = rightsOfUsers(box);
      const Ran ran = runAs(c.user, this->edits(box).at(method), folder);
      const std::string output = testing::plain(ran.out + ran.err);
      EXPECT_EQ(ran.status, c.status) << output;
      if (c.status != 0) {
        EXPECT_NE(output.find("\"" + box + "\"" + c.said), std::string::npos) << output;
        EXPECT_NE(output.find(" it would give some users rights they do not have; nothing was changed"),
                  std::string::npos)
            << output;
        EXPECT_EQ(snapshot(folder), before) << output;
        continue;
      }
      EXPECT_NE(snapshot(folder).at("box.avn"), before.at("box.avn")) << "the container was not changed";
      EXPECT_EQ(snapshot(folder).size(), before.size()) << output;
      EXPECT_EQ(testing::accessAclOf(box), c.acl);
      EXPECT_EQ(rightsOfUsers(box), rights) << output;
      // The owner goes on using it: a read and an edit of its own.
      EXPECT_EQ(runAs(c.user.uid == userA.uid ? userC : userA, {"--method=COUNT", "--vorlan=" + box}, folder).status,
                0);
    }
  }
}

// A pack over a container closed to others writes its files closed from the moment they are made,
// whatever the umask: another user who looks at the folder while the run puts them in place (held
// at its first rename) opens none of them, neither the one-file container's nor the part files.
// A new container opens only once it is whole, as any file made with the umask.
TEST_F(EditRights, ARepackIsClosedToOthersWhileItIsWritten) {
  testing::writeText(source + "/big.bin", "");
  std::filesystem::resize_file(source + "/big.bin", 530ULL << 20);
  const std::vector<std::pair<const char*, std::vector<std::string>>> packings{
      {"one file", {"--compress=lz4"}},
      {"segmented", {"--workers=2", "--frameSize=300mb", "--compress=lz4"}},
  };
  for (const auto& [label, options] : packings) {
    SCOPED_TRACE(label);
    const std::string folder = scratch.path("own");
    std::filesystem::remove_all(folder);
    testing::makeDirectory(folder);
    ASSERT_EQ(::chown(folder.c_str(), userA.uid, userA.gid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    std::vector<std::string> arguments{"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + folder};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const std::string box = folder + "/box.avn";
    const Ran packed = testing::runProgram(anyUser, arguments, folder, scratch, {}, nullptr, 120,
                                           becoming(userA, 077));
    ASSERT_EQ(packed.status, 0) << testing::plain(packed.out + packed.err);
    EXPECT_EQ(stateOf(box), "0600 65534:65534");
    if (std::string(label) == "segmented") {
      ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
    }
    std::string opened;
    Ran ran;
    const bool held = testing::runHoldingRename(
        anyUser, arguments, folder, scratch, [](const std::string&) { return true; },
        [&](pid_t) { opened = readableBy(userC, folder); }, ran, 0, becoming(userA));
    if (!held) GTEST_SKIP() << "the system cannot hold a call of the program";
    EXPECT_EQ(ran.status, 0) << testing::plain(ran.out + ran.err);
    EXPECT_EQ(opened, "") << "C opened these while the pack was written";
    EXPECT_EQ(stateOf(box), "0600 65534:65534");
    EXPECT_EQ(readableBy(userC, folder), "");
  }
  // A new container takes the umask's bits once it is in place.
  const std::string fresh = scratch.path("fresh");
  testing::makeDirectory(fresh);
  ASSERT_EQ(::chown(fresh.c_str(), userA.uid, userA.gid), 0);
  const Ran made = testing::runProgram(
      anyUser, {"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + fresh, "--compress=lz4"}, fresh,
      scratch, {}, nullptr, 120, becoming(userA));
  ASSERT_EQ(made.status, 0) << testing::plain(made.out + made.err);
  EXPECT_EQ(stateOf(fresh + "/box.avn"), "0644 65534:65534");
}

// The users of a team as the system's group list makes them: nobody owns the container, in the
// group daemon; daemon is a member of that group by its own; bin may write only where an access
// list names it; sys, of no group the cases name, may never change the container.
const User owner{"nobody", 65534, 65534, {65534}};
const User member{"daemon", 1, 1, {1}};
const User listed{"bin", 2, 2, {2}};
const User outsider{"sys", 3, 3, {3}};

// A folder of the cases below: its owner and bits, and whether an access list lets bin write it
// and the container.
struct TeamFolder {
  const char* label;
  uid_t uid;
  mode_t mode;
  bool binListed = false;
};
const TeamFolder rootsGroup{"root's 2775 group folder", 0, 02775};
const TeamFolder rootsSticky{"root's 3775 group folder", 0, 03775};
const TeamFolder ownersGroup{"the owner's 2775 group folder", 65534, 02775};
const TeamFolder ownersSticky{"the owner's 3775 group folder", 65534, 03775};
const TeamFolder ownersListed{"the owner's 0755 folder whose access list lets bin write", 65534, 0755, true};
const TeamFolder ownersHome{"the owner's 0711 home", 65534, 0711};

class TeamRights : public EditRights {
 protected:
  // The folder "team" as folder is, holding whose container box (packed with options) of the group
  // daemon (0664, or 0644 with bin named in the access list of each of its files); the container's
  // path, empty where no list can be set.
  std::string teamBox(const TeamFolder& folder, const User& whose = owner,
                      const std::vector<std::string>& options = {}) {
    const std::string box = folderWithBox("team", folder.uid, member.gid, folder.mode, whose.uid, member.gid,
                                          folder.binListed ? 0644 : 0664, options);
    if (!folder.binListed) return box;
    if (!testing::setAccessAcl(scratch.path("team"),
                               {{1, 7, 0}, {2, 7, listed.uid}, {4, 5, 0}, {0x10, 7, 0}, {0x20, 5, 0}})) {
      return {};
    }
    for (const auto& each : std::filesystem::directory_iterator(scratch.path("team"))) {
      if (!testing::setAccessAcl(each.path().string(),
                                 {{1, 6, 0}, {2, 6, listed.uid}, {4, 4, 0}, {0x10, 6, 0}, {0x20, 4, 0}})) {
        return {};
      }
    }
    return box;
  }
};

// A pack over a container is open to everyone an edit is: its owner, the folder's owner, root and
// whoever may write it. After another such user's edit the container's files are that user's (the
// owner named in their access list), and they are the container still, not a file planted at its
// name, part files too: a pack of one file over a segmented container removes them. Where the
// kernel keeps a file from being replaced (a sticky folder), the pack is refused as an edit is.
TEST_F(TeamRights, APackOverIsOpenToEveryoneWhoMayChangeTheContainer) {
  // Data above 500 MiB on two workers go into part files; a sparse file costs no disk.
  const std::string big = scratch.path("big");
  testing::makeDirectory(big);
  testing::writeText(big + "/a.txt", "alpha\n");
  testing::writeText(big + "/big.bin", "");
  std::filesystem::resize_file(big + "/big.bin", 530ULL << 20);
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=1mb", "--compress=lz4"};
  const std::string sticky =
      " cannot be replaced: it is user nobody's, in a folder whose sticky bit lets only its owner replace it";
  // The owner is no member of the group: root's group folder is closed to its runs.
  const std::string closed = " cannot be replaced: the folder holding it cannot be written: Permission denied";
  struct Case {
    const TeamFolder& folder;
    const User& editor;  // whose edit comes first, leaving the files theirs where it may
    const User& packer;
    int status;
    std::string said;  // for a refusal, after the container's quoted path
    bool parts = false;  // the container is segmented
  };
  const std::vector<Case> cases = {
      {rootsGroup, member, owner, 1, closed},
      {rootsGroup, member, member, 0, ""},
      {rootsGroup, member, root, 0, ""},
      {ownersGroup, member, owner, 0, ""},
      {ownersGroup, member, member, 0, ""},
      {ownersGroup, member, root, 0, ""},
      {ownersListed, listed, owner, 0, ""},
      {ownersListed, listed, listed, 0, ""},
      {ownersListed, listed, root, 0, ""},
      {rootsGroup, member, root, 0, "", true},
      {ownersGroup, member, member, 0, "", true},
      {ownersListed, listed, owner, 0, "", true},
      // Only the owner, the folder's owner and root may replace a file in a sticky folder: the
      // member's edit is refused, and the container stays the owner's.
      {rootsSticky, root, owner, 1, closed},
      {rootsSticky, root, root, 0, ""},
      {rootsSticky, root, member, 1, sticky},
      {ownersSticky, root, owner, 0, ""},
      {ownersSticky, root, root, 0, ""},
      {ownersSticky, root, member, 1, sticky},
      {ownersHome, root, owner, 0, ""},
      {ownersHome, root, root, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder.label) + ", after " + c.editor.name + "'s edit, " + c.packer.name + "'s pack" +
                 (c.parts ? ", segmented" : ""));
    // Packed anew from the small source, in one file.
    const std::string small = source;
    if (c.parts) source = big;
    const std::string box = teamBox(c.folder, owner, c.parts ? segmented : std::vector<std::string>());
    source = small;
    if (box.empty()) GTEST_SKIP() << "the file system keeps no ACL";
    if (c.parts) {
      ASSERT_TRUE(testing::present(scratch.path("team") + "/box_2.pvn")) << "no part files were made";
    }
    const std::string folder = scratch.path("team");
    const Ran edited = runAs(c.editor, edits(box).at("RENAME"), folder);
    ASSERT_EQ(edited.status, 0) << testing::plain(edited.out + edited.err);
    const std::map<std::string, std::string> before = snapshot(folder);
    const Ran packed = runAs(c.packer, edits(box).at("INTRACT"), folder);
    const std::string output = testing::plain(packed.out + packed.err);
    EXPECT_EQ(packed.status, c.status) << output;
    if (c.status != 0) {
      EXPECT_NE(output.find("\"" + box + "\"" + c.said), std::string::npos) << output;
      EXPECT_EQ(snapshot(folder), before) << output;
      continue;
    }
    EXPECT_EQ(snapshot(folder).size(), 1U) << output;
    EXPECT_NE(snapshot(folder).at("box.avn"), before.at("box.avn")) << "the container was not packed anew";
    // Every one of them goes on changing it, the owner too where it may write the folder.
    std::set<const User*> users{&c.editor, &c.packer};
    if (c.folder.uid == owner.uid) users.insert(&owner);
    for (const User* user : users) {
      const Ran linked = runAs(*user, {"--method=MKLINK", "--vorlan=" + box, "--nid=" + id(box, "File: /a.txt"),
                                       "--name=link-" + std::string(user->name)},
                               folder);
      EXPECT_EQ(linked.status, 0) << user->name << ": " << testing::plain(linked.out + linked.err);
    }
  }
}

// What a run is cut short by leaves (a staged main file and part file's temporary, an edit's
// temporary, a folder of chunks) the next change of the container clears, whoever of those who
// may change it left it and whoever runs, though it cannot read them. What the system keeps the
// run from removing (another user's file in a sticky folder, another user's chunk folder, closed
// to others) stays, said in one line with who may remove it. A file of one who may not change the
// container, and one the run can read that is no file of the tool's, stay whatever their names.
TEST_F(TeamRights, AChangeClearsWhatRunsOfAnyoneWhoMayChangeTheContainerLeft) {
  const std::string mark = "17345678901234567894321";
  const std::string clock = "1734567890123456789";
  const std::string head = "VORLAN" + std::string(58, '\0');
  const std::string staged = ".box." + mark + ".avn";
  const std::string partTemporary = "..box_2." + mark + ".pvn." + clock + ".tmp";
  const std::string editTemporary = ".box.avn." + clock + ".tmp";
  const std::string chunks = "._avn_" + clock;
  const std::string notes = ".box.17345678901234567891234.avn";  // a user's notes under a run's name
  const std::string plantedByOutsider = ".box_3." + mark + ".pvn";
  struct Case {
    const TeamFolder& folder;
    const User& whose;   // the container's
    const User& leaver;  // whose killed run left the files
    const User& runner;  // whose change comes next
    std::vector<std::string> stay;  // of the leftovers
    std::string said;               // the line on what stays, from the first entry it names (the last
                                    // part of its name, where more stay) on
  };
  const std::vector<Case> cases = {
      {rootsGroup, owner, owner, member, {chunks}, chunks + "\"; a change of the container by user nobody or root"},
      {rootsGroup, owner, member, root, {}, ""},
      {ownersGroup, owner, owner, member, {chunks}, chunks + "\"; a change of the container by user nobody or root"},
      {ownersGroup, owner, member, owner, {chunks}, chunks + "\"; a change of the container by user daemon or root"},
      {ownersListed, owner, owner, listed, {chunks}, chunks + "\"; a change of the container by user nobody or root"},
      {ownersListed, owner, listed, owner, {chunks}, chunks + "\"; a change of the container by user bin or root"},
      // In a sticky folder only a file's owner, the folder's owner and root remove it.
      {rootsSticky, member, root, member, {staged, partTemporary, editTemporary, chunks},
       "\" and 3 more; a change of the container by root"},
      {ownersSticky, owner, member, owner, {chunks}, chunks + "\"; a change of the container by user daemon or root"},
      {ownersHome, owner, root, owner, {chunks}, chunks + "\"; a change of the container by root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder.label) + ", left by " + c.leaver.name + ", " + c.runner.name + "'s change");
    const std::string box = teamBox(c.folder, c.whose);
    if (box.empty()) GTEST_SKIP() << "the file system keeps no ACL";
    const std::string folder = scratch.path("team");
    const auto make = [&](const std::string& leaf, const std::string& bytes, const User& whose, mode_t mode) {
      testing::writeText(folder + "/" + leaf, bytes);
      ASSERT_EQ(::chown((folder + "/" + leaf).c_str(), whose.uid, whose.gid), 0);
      ASSERT_EQ(::chmod((folder + "/" + leaf).c_str(), mode), 0);
    };
    make(staged, head, c.leaver, 0600);
    make(partTemporary, std::string(64, '\0'), c.leaver, 0600);
    make(editTemporary, head, c.leaver, 0600);
    testing::makeDirectory(folder + "/" + chunks, 0700);
    make(chunks + "/1.tmp.avn", head, c.leaver, 0600);
    ASSERT_EQ(::chown((folder + "/" + chunks).c_str(), c.leaver.uid, c.leaver.gid), 0);
    make(notes, "notes\n", c.leaver, 0644);
    make(plantedByOutsider, head, outsider, 0600);

    const Ran ran = runAs(c.runner, edits(box).at("RENAME"), folder);
    const std::string output = testing::plain(ran.out + ran.err);
    EXPECT_EQ(ran.status, 0) << output;
    for (const std::string& leaf : {staged, partTemporary, editTemporary, chunks}) {
      const bool stays = std::find(c.stay.begin(), c.stay.end(), leaf) != c.stay.end();
      EXPECT_EQ(testing::present(folder + "/" + leaf), stays) << leaf << "\n" << output;
    }
    EXPECT_EQ(testing::contentOf(folder + "/" + notes), "notes\n");
    EXPECT_EQ(testing::contentOf(folder + "/" + plantedByOutsider), head);
    const std::string line = "What ended runs left beside container " + box +
                             " stays, as the system lets this run remove none of it: \"" + folder + "/";
    if (c.said.empty()) {
      EXPECT_EQ(output.find(line), std::string::npos) << output;
      continue;
    }
    const size_t at = output.find(line);
    EXPECT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(line, at + 1), std::string::npos) << "said more than once: " << output;
    EXPECT_NE(output.find(c.said + " removes it"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace brivok
