// The note of a placing: written as the format says, read back only when every byte is as it
// writes them, and told from every other file beside a container by its name.
#include "engine/placing_journal.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

constexpr const char* written = "17345678901234567891234";
constexpr const char* aside = "17345678901234567991234";

placing_journal::Journal sample() {
  placing_journal::Journal journal;
  journal.writtenMark = written;
  journal.asideMark = aside;
  journal.entries.push_back({0, 2049, 131, true, 2049, 77, true, {4096, 1765750000, 123}, {4000, 1765740000, 999999999}});
  journal.entries.push_back({1, 2049, 132, true, 2049, 78, true, {9, 1765750001, 0}, {9, -2, 500000000}});
  journal.entries.push_back({2, 2049, 133, false, 0, 0, true, {0, 0, 0}, {}});
  return journal;
}

TEST(PlacingJournal, WritesTheFormatAndReadsItBack) {
  const std::string text = placing_journal::encode(sample());
  EXPECT_EQ(text, std::string("vorlan placing 2\nmarks ") + written + " " + aside +
                      "\n0 2049 131 4096 1765750000.000000123 2049 77 4000 1765740000.999999999"
                      "\n1 2049 132 9 1765750001.000000000 2049 78 9 -2.500000000"
                      "\n2 2049 133 0 0.000000000 - - - -\nend\n");
  placing_journal::Journal read;
  ASSERT_TRUE(placing_journal::decode(text, read));
  EXPECT_EQ(read, sample());
}

// A note of the first version names files by device and inode alone: it is read as such.
TEST(PlacingJournal, ANoteOfTheFirstVersionIsRead) {
  const std::string text = std::string("vorlan placing 1\nmarks ") + written + " " + aside +
                           "\n0 2049 131 2049 77\n1 2049 132 2049 78\n2 2049 133 - -\nend\n";
  placing_journal::Journal read;
  ASSERT_TRUE(placing_journal::decode(text, read));
  placing_journal::Journal expected = sample();
  expected.stamped = false;
  for (placing_journal::Entry& entry : expected.entries) entry.newStamp = entry.oldStamp = {};
  EXPECT_EQ(read, expected);
  EXPECT_EQ(placing_journal::encode(read), text);
}

// An addition's note: its main file is known only as the old one it replaces.
TEST(PlacingJournal, AnAdditionsNewMainFileIsUnknown) {
  placing_journal::Journal journal;
  journal.writtenMark = written;
  journal.asideMark = aside;
  placing_journal::Entry main{0, 0, 0, true, 2049, 77};
  main.newKnown = false;
  main.oldStamp = {10, 20, 30};
  placing_journal::Entry part{3, 2049, 140, false, 0, 0};
  part.newStamp = {40, 50, 60};
  journal.entries = {main, part};
  const std::string text = placing_journal::encode(journal);
  EXPECT_EQ(text, std::string("vorlan placing 2\nmarks ") + written + " " + aside +
                      "\n0 - - - - 2049 77 10 20.000000030\n3 2049 140 40 50.000000060 - - - -\nend\n");
  placing_journal::Journal read;
  ASSERT_TRUE(placing_journal::decode(text, read));
  EXPECT_EQ(read, journal);
}

// The file at path as a note names a new file.
placing_journal::Entry fileAt(const std::string& path, uint32_t part) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  placing_journal::Entry entry{part, status.st_dev, status.st_ino};
  entry.newStamp = placing_journal::stampOf(status);
  return entry;
}

// An addition killed while its part files held their names, the main file's commit replacing
// the old one or not yet: the old main file standing, the part files the note names go (only
// while each is the file it names, and only the name beside the container: a second name keeps
// the file) and nothing else does; the new one standing, the note just goes. A name holding
// neither main file resolves nothing.
TEST(PlacingJournal, AnAdditionCutShortIsFinishedByItsMainFile) {
  enum class main_t { OLD, NEW, RESTORED, NONE };
  struct Case {
    const char* label;
    main_t main;
    bool secondName;  // the first part file has a second name
    placing_journal::finish_t expected;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"the old main file stands", main_t::OLD, false, placing_journal::finish_t::PUT_BACK,
       {"box.avn", "box_1.pvn", "box_3.pvn.bak", "box_4.pvn"}},
      {"a part file has a second name", main_t::OLD, true, placing_journal::finish_t::PUT_BACK,
       {"box.avn", "box_1.pvn", "box_3.pvn.bak", "box_4.pvn", "held"}},
      {"the new main file stands", main_t::NEW, false, placing_journal::finish_t::CARRIED,
       {"box.avn", "box_1.pvn", "box_2.pvn", "box_3.pvn", "box_3.pvn.bak"}},
      {"a main file older than the note, renamed in", main_t::RESTORED, false, placing_journal::finish_t::UNRESOLVED,
       {".box.avn.place", "box.avn", "box_1.pvn", "box_2.pvn", "box_3.pvn", "box_3.pvn.bak"}},
      {"no main file", main_t::NONE, false, placing_journal::finish_t::UNRESOLVED,
       {".box.avn.place", "box_1.pvn", "box_2.pvn", "box_3.pvn", "box_3.pvn.bak"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const testing::ScratchDir scratch;
    const auto at = [&](const std::string& leaf) { return scratch.path(leaf); };
    for (const char* leaf : {"box.avn", "box_1.pvn", "box_2.pvn", "box_3.pvn", "box_3.pvn.bak"}) {
      testing::writeText(at(leaf), leaf);
    }
    placing_journal::Journal journal;
    journal.writtenMark = written;
    journal.asideMark = aside;
    placing_journal::Entry main = fileAt(at("box.avn"), 0);
    main.hadOld = true;
    main.oldDevice = main.newDevice;
    main.oldInode = main.newInode;
    main.oldStamp = main.newStamp;
    main.newKnown = false;
    main.newDevice = 0;
    main.newInode = 0;
    journal.entries = {main, fileAt(at("box_2.pvn"), 2), fileAt(at("box_3.pvn"), 3)};
    if (test.main == main_t::OLD) {
      // A file that came to a free part file's name after the run's was removed is none of the run's.
      journal.entries.push_back(placing_journal::Entry{4, main.oldDevice, main.oldInode + 1000000});
      testing::writeText(at("box_4.pvn"), "someone's");
    } else if (test.main == main_t::NONE) {
      ::unlink(at("box.avn").c_str());
    }
    if (test.secondName) {
      ASSERT_EQ(::link(at("box_2.pvn").c_str(), at("held").c_str()), 0);
    }
    const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::string leaf = placing_journal::leafOf("box");
    ASSERT_TRUE(placing_journal::write(folder, leaf, journal, {}));
    // The addition's commit writes its main file after the note; a restore's is as old as its backup.
    if (test.main == main_t::NEW || test.main == main_t::RESTORED) {
      testing::writeText(at("box.avn.new"), "new main");
      if (test.main == main_t::RESTORED) {
        const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, at("box.avn.new").c_str(), times, 0), 0);
      }
      ASSERT_EQ(::rename(at("box.avn.new").c_str(), at("box.avn").c_str()), 0);
    }
    const uid_t runner = ::geteuid();
    std::string unresolved;
    EXPECT_EQ(placing_journal::finish(folder, "box", leaf, [runner](uid_t uid) { return uid == runner; }, unresolved),
              test.expected);
    ::close(folder);
    EXPECT_EQ(scratch.entries(), test.left);
    if (test.secondName) {
      EXPECT_EQ(testing::contentOf(at("held")), "box_2.pvn");
    }
  }
}

// Sets the modification time of the file at path.
void setTime(const std::string& path, time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A placing cut short after its first part file took its place, in the folder itself, in a copy
// of it, and after a restore from a backup wrote other bytes into its files. A file is known by
// its size and time: the very file, or a copy that keeps them, is put back; one a restore wrote
// into is neither file of its name, and nothing is changed, at that name or any other. A note of the first version knows
// inodes alone, and puts back only where the old main file is as it was when the note was written.
TEST(PlacingJournal, AFileIsKnownByWhatACopyKeepsAndARestoreChanges) {
  enum class after_t { NOTHING, COPY, COPY_WITHOUT_TIMES, RESTORE, RESTORE_OF_A_PART };
  struct Case {
    const char* label;
    bool stamped;
    bool placed;  // every new file took its place, the main file's last: the placing is carried on
    after_t after;
    placing_journal::finish_t expected;
    const char* unresolved;  // the name that could not be resolved
    const char* main;        // what box.avn, box_1.pvn and box_2.pvn hold afterwards
    const char* part1;
    const char* part2;
  };
  using placing_journal::finish_t;
  const Case cases[] = {
      {"the folder itself", true, false, after_t::NOTHING, finish_t::PUT_BACK, "", "old main", "old part 1",
       "old part 2"},
      {"a copy", true, false, after_t::COPY, finish_t::PUT_BACK, "", "old main", "old part 1", "old part 2"},
      {"a copy without times", true, false, after_t::COPY_WITHOUT_TIMES, finish_t::UNRESOLVED, "box.avn", "old main",
       "new part 1", "old part 2"},
      {"a restore", true, false, after_t::RESTORE, finish_t::UNRESOLVED, "box.avn", "backup main", "backup part 1",
       "backup part 2"},
      {"a restore of the last part file", true, false, after_t::RESTORE_OF_A_PART, finish_t::UNRESOLVED, "box_2.pvn",
       "old main", "new part 1", "backup part 2"},
      {"placed, the folder itself", true, true, after_t::NOTHING, finish_t::CARRIED, "", "new main", "new part 1",
       "new part 2"},
      {"placed, a copy", true, true, after_t::COPY, finish_t::CARRIED, "", "new main", "new part 1", "new part 2"},
      {"placed, a restore", true, true, after_t::RESTORE, finish_t::UNRESOLVED, "box.avn", "backup main",
       "backup part 1", "backup part 2"},
      {"the folder itself, a note of the first version", false, false, after_t::NOTHING, finish_t::PUT_BACK, "",
       "old main", "old part 1", "old part 2"},
      {"a restore, a note of the first version", false, false, after_t::RESTORE, finish_t::UNRESOLVED, "box.avn",
       "backup main", "backup part 1", "backup part 2"},
  };
  const std::string newMain = std::string(".box.") + written + ".avn";
  const std::string newPart2 = std::string(".box_2.") + written + ".pvn";
  const std::string oldPart1 = std::string(".box_1.") + written + ".pvn";
  const uid_t runner = ::geteuid();
  const placing_journal::Admit admit = [runner](uid_t uid) { return uid == runner; };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const testing::ScratchDir scratch;
    const std::string live = scratch.path("live");
    ASSERT_EQ(::mkdir(live.c_str(), 0755), 0);
    const auto at = [&](const std::string& leaf) { return live + "/" + leaf; };
    // The old files of one pack, the new ones of the next, which differ in time.
    for (const auto& [leaf, text, seconds] :
         std::vector<std::tuple<std::string, std::string, time_t>>{{"box.avn", "old main", 1700000000},
                                                                    {oldPart1, "old part 1", 1700000000},
                                                                    {"box_2.pvn", "old part 2", 1700000000},
                                                                    {newMain, "new main", 1700000100},
                                                                    {"box_1.pvn", "new part 1", 1700000100},
                                                                    {newPart2, "new part 2", 1700000100}}) {
      testing::writeText(at(leaf), text);
      setTime(at(leaf), seconds, 123456789);
    }
    placing_journal::Journal journal;
    journal.writtenMark = written;
    journal.asideMark = aside;
    journal.stamped = test.stamped;
    const auto entry = [&](uint32_t part, const std::string& made, const std::string& old) {
      placing_journal::Entry noted = fileAt(at(made), part);
      const placing_journal::Entry was = fileAt(at(old), part);
      noted.hadOld = true;
      noted.oldDevice = was.newDevice;
      noted.oldInode = was.newInode;
      noted.oldStamp = was.newStamp;
      if (!test.stamped) noted.newStamp = noted.oldStamp = {};
      return noted;
    };
    journal.entries = {entry(0, newMain, "box.avn"), entry(1, "box_1.pvn", oldPart1), entry(2, newPart2, "box_2.pvn")};
    {
      const int folder = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(folder, 0);
      ASSERT_TRUE(placing_journal::write(folder, placing_journal::leafOf("box"), journal, {}));
      ::close(folder);
    }
    if (test.placed) {
      // Each new file exchanged with the old one, the main file last, as the run does.
      for (const auto& [staged, own] : std::vector<std::pair<std::string, std::string>>{
               {newPart2, "box_2.pvn"}, {newMain, "box.avn"}}) {
        ASSERT_EQ(::rename(at(own).c_str(), at("swap").c_str()), 0);
        ASSERT_EQ(::rename(at(staged).c_str(), at(own).c_str()), 0);
        ASSERT_EQ(::rename(at("swap").c_str(), at(staged).c_str()), 0);
      }
    }
    // What comes after the note comes at a later time than the note's, as it does outside a test.
    struct stat note {};
    ASSERT_EQ(::lstat(at(".box.avn.place").c_str(), &note), 0);
    for (struct timespec now {}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
                                std::make_pair(now.tv_sec, now.tv_nsec) <=
                                    std::make_pair(note.st_mtim.tv_sec, note.st_mtim.tv_nsec);) {
      ::usleep(1000);
    }
    std::string folderAt = live;
    if (test.after == after_t::COPY || test.after == after_t::COPY_WITHOUT_TIMES) {
      folderAt = scratch.path("copy");
      ASSERT_EQ(::mkdir(folderAt.c_str(), 0755), 0);
      for (const std::string& leaf : scratch.entries("live")) {
        testing::writeText(folderAt + "/" + leaf, testing::contentOf(at(leaf)));
        struct stat status {};
        ASSERT_EQ(::lstat(at(leaf).c_str(), &status), 0);
        if (test.after == after_t::COPY) setTime(folderAt + "/" + leaf, status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
      }
    } else if (test.after != after_t::NOTHING) {
      // Written into the files that stand at the names, which take the backup's time.
      std::vector<std::pair<std::string, std::string>> restored{{"box_2.pvn", "backup part 2"}};
      if (test.after == after_t::RESTORE) {
        restored.insert(restored.end(), {{"box.avn", "backup main"}, {"box_1.pvn", "backup part 1"}});
      }
      for (const auto& [leaf, text] : restored) {
        struct stat before {};
        struct stat after {};
        ASSERT_EQ(::lstat(at(leaf).c_str(), &before), 0);
        testing::writeText(at(leaf), text);
        setTime(at(leaf), 1600000000, 5);
        ASSERT_EQ(::lstat(at(leaf).c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);
      }
    }
    const int folder = ::open(folderAt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string unresolved;
    EXPECT_EQ(placing_journal::finish(folder, "box", placing_journal::leafOf("box"), admit, unresolved), test.expected);
    ::close(folder);
    EXPECT_EQ(unresolved, test.unresolved);
    EXPECT_EQ(testing::contentOf(folderAt + "/box.avn"), test.main);
    EXPECT_EQ(testing::contentOf(folderAt + "/box_1.pvn"), test.part1);
    EXPECT_EQ(testing::contentOf(folderAt + "/box_2.pvn"), test.part2);
    EXPECT_EQ(testing::present(folderAt + "/.box.avn.place"), test.expected == finish_t::UNRESOLVED);
    // Carried on, the old files go from the names they waited under; put back, the new ones stay
    // there for the sweep of leftovers.
    EXPECT_EQ(testing::present(folderAt + "/" + oldPart1), test.expected != finish_t::CARRIED);
  }
}

// The note holds its name whole or not at all: written, it is the only entry it made, and it reads
// back as written; a name already taken is left as it was.
TEST(PlacingJournal, TheNoteTakesItsNameWhole) {
  const testing::ScratchDir scratch;
  const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::string leaf = placing_journal::leafOf("box");
  EXPECT_EQ(leaf, ".box.avn.place");
  ASSERT_TRUE(placing_journal::write(folder, leaf, sample(), {}));
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{leaf});
  struct stat status {};
  ASSERT_EQ(::lstat(scratch.path(leaf).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  placing_journal::Journal read;
  EXPECT_TRUE(placing_journal::decode(testing::contentOf(scratch.path(leaf)), read));
  EXPECT_EQ(read, sample());

  errno = 0;
  placing_journal::Journal other = sample();
  other.entries.pop_back();
  EXPECT_FALSE(placing_journal::write(folder, leaf, other, {}));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testing::contentOf(scratch.path(leaf)), placing_journal::encode(sample()));
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{leaf});
  ::close(folder);
}

// The note opens to exactly those who may read the container: it takes the main file's read and
// write bits, and no execute bit.
TEST(PlacingJournal, TheNoteOpensToTheContainersReaders) {
  const testing::ScratchDir scratch;
  testing::writeText(scratch.path("box.avn"), "main");
  ASSERT_EQ(::chmod(scratch.path("box.avn").c_str(), 0754), 0);
  struct stat main {};
  ASSERT_EQ(::lstat(scratch.path("box.avn").c_str(), &main), 0);
  const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_TRUE(placing_journal::write(folder, placing_journal::leafOf("box"), sample(), {&main, "", true}));
  struct stat note {};
  ASSERT_EQ(::lstat(scratch.path(".box.avn.place").c_str(), &note), 0);
  EXPECT_EQ(note.st_mode & 07777, 0644U);
  EXPECT_EQ(note.st_uid, main.st_uid);
  ::close(folder);
}

// An empty note, as a run killed between making a note under its name and writing it left it,
// tells of no placing: readers do not count it, and the run that finishes placings drops it. One
// that holds anything but a note is still refused, and stays.
TEST(PlacingJournal, AnEmptyNoteIsNoPlacing) {
  struct Case {
    const char* label;
    std::string text;
    bool counted;
    placing_journal::finish_t expected;
    bool left;
  };
  const Case cases[] = {
      {"empty", "", false, placing_journal::finish_t::NONE, false},
      {"cut short", "vorlan placing 1\nmarks", true, placing_journal::finish_t::UNRESOLVED, true},
      {"zeros", std::string(40, '\0'), true, placing_journal::finish_t::UNRESOLVED, true},
  };
  const uid_t runner = ::geteuid();
  const placing_journal::Admit admit = [runner](uid_t uid) { return uid == runner; };
  // The note's name, and the form an earlier version wrote.
  for (const std::string& leaf : {placing_journal::leafOf("box"), placing_journal::leafOf("box", written)}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(test.label) + " " + leaf);
      const testing::ScratchDir scratch;
      testing::writeText(scratch.path("box.avn"), "old");
      testing::writeText(scratch.path(leaf), test.text);
      const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(folder, 0);
      EXPECT_EQ(placing_journal::present(folder, "box", admit).size(), test.counted ? 1U : 0U);
      std::string unresolved;
      EXPECT_EQ(placing_journal::finish(folder, "box", leaf, admit, unresolved), test.expected);
      EXPECT_EQ(testing::present(scratch.path(leaf)), test.left);
      // The same through the sweep of every empty note of the container.
      testing::writeText(scratch.path(leaf), test.text);
      placing_journal::dropEmpty(folder, "boxes", admit);
      EXPECT_TRUE(testing::present(scratch.path(leaf)));
      placing_journal::dropEmpty(folder, "box", admit);
      EXPECT_EQ(testing::present(scratch.path(leaf)), test.left);
      ::close(folder);
    }
  }
}

TEST(PlacingJournal, AnythingElseIsRefused) {
  const std::string marks = std::string("marks ") + written + " " + aside + "\n";
  const std::string first = "vorlan placing 1\n" + marks;
  const std::string second = "vorlan placing 2\n" + marks;
  const std::string file = "1 2 3 4.000000005";
  struct Case {
    const char* label;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"another head", "vorlan placing 3\n" + marks + "0 " + file + " - - - -\nend\n"},
      {"no end", first + "0 1 2 - -\n"},
      {"no newline after the end", first + "0 1 2 - -\nend"},
      {"no main file", first + "1 1 2 - -\nend\n"},
      {"the main file not first", first + "1 1 2 - -\n0 1 2 - -\nend\n"},
      {"a part named twice", first + "0 1 2 - -\n1 1 3 - -\n1 1 4 - -\nend\n"},
      {"a leading zero", first + "0 01 2 - -\nend\n"},
      {"a sign", first + "0 +1 2 - -\nend\n"},
      {"a number past 64 bits", first + "0 18446744073709551616 2 - -\nend\n"},
      {"a part number past 32 bits", first + "0 1 2 - -\n4294967296 1 3 - -\nend\n"},
      {"half an old file", first + "0 1 2 5 -\nend\n"},
      {"half a new file", first + "0 - 2 5 6\nend\n"},
      {"an unknown new part file", first + "0 1 2 5 6\n1 - - - -\nend\n"},
      {"an unknown new main file in place of none", first + "0 - - - -\nend\n"},
      {"a field too many", first + "0 1 2 - - 3\nend\n"},
      {"two spaces", first + "0  1 2 - -\nend\n"},
      {"a mark of another shape", "vorlan placing 1\nmarks 12 " + std::string(aside) + "\n0 1 2 - -\nend\n"},
      {"a path for a mark", "vorlan placing 1\nmarks ../x " + std::string(aside) + "\n0 1 2 - -\nend\n"},
      // The second version: every file of four words, its time as encode writes it.
      {"a line of the first version", second + "0 1 2 - -\nend\n"},
      {"a line of the second in the first", first + "0 " + file + " - - - -\nend\n"},
      {"an unknown new main file in place of none, stamped", second + "0 - - - - - - - -\nend\n"},
      {"half a stamp", second + "0 1 2 3 - - - - -\nend\n"},
      {"a stamp without a file", second + "0 - - 3 4.000000005 - - - -\nend\n"},
      {"a time of whole seconds", second + "0 1 2 3 4 - - - -\nend\n"},
      {"a time of eight digits", second + "0 1 2 3 4.00000005 - - - -\nend\n"},
      {"a time of ten digits", second + "0 1 2 3 4.0000000050 - - - -\nend\n"},
      {"a time of two dots", second + "0 1 2 3 4.000.00005 - - - -\nend\n"},
      {"a time with no seconds", second + "0 1 2 3 .000000005 - - - -\nend\n"},
      {"a time of a leading zero", second + "0 1 2 3 04.000000005 - - - -\nend\n"},
      {"a time of a plus", second + "0 1 2 3 +4.000000005 - - - -\nend\n"},
      {"a time before zero of zero", second + "0 1 2 3 -0.000000005 - - - -\nend\n"},
      {"a time of two minuses", second + "0 1 2 3 --4.000000005 - - - -\nend\n"},
      {"a time of a letter", second + "0 1 2 3 4.00000000x - - - -\nend\n"},
      {"a time past 63 bits", second + "0 1 2 3 9223372036854775808.000000000 - - - -\nend\n"},
      {"a time before 63 bits", second + "0 1 2 3 -9223372036854775808.000000000 - - - -\nend\n"},
      {"a size past 64 bits", second + "0 1 2 18446744073709551616 4.000000005 - - - -\nend\n"},
      {"a size of a sign", second + "0 1 2 -3 4.000000005 - - - -\nend\n"},
  };
  for (const Case& test : cases) {
    placing_journal::Journal read;
    EXPECT_FALSE(placing_journal::decode(test.text, read)) << test.label;
  }
  // The edges that are still times.
  placing_journal::Journal read;
  EXPECT_TRUE(placing_journal::decode(
      second + "0 1 2 0 9223372036854775807.999999999 3 4 18446744073709551615 -9223372036854775807.000000000\nend\n",
      read));
  ASSERT_EQ(read.entries.size(), 1U);
  EXPECT_EQ(read.entries[0].newStamp, (placing_journal::Stamp{0, 9223372036854775807, 999999999}));
  EXPECT_EQ(read.entries[0].oldStamp, (placing_journal::Stamp{18446744073709551615ULL, -9223372036854775807, 0}));
}

TEST(PlacingJournal, NamesAreTheContainersOwn) {
  EXPECT_TRUE(placing_journal::isJournal(".box.avn.place", "box"));
  EXPECT_FALSE(placing_journal::isJournal(".box.avn.place", "bo"));
  EXPECT_FALSE(placing_journal::isJournal(".bo.avn.place", "box"));
  EXPECT_TRUE(placing_journal::isTemporary("..box.avn.place.1765750000000000000.tmp"));
  EXPECT_FALSE(placing_journal::isTemporary(".box.avn.place"));
  // The form an earlier version wrote is still a note of the container.
  const std::string leaf = placing_journal::leafOf("box", written);
  EXPECT_EQ(leaf, std::string(".box.") + written + ".place");
  EXPECT_TRUE(placing_journal::isJournal(leaf, "box"));
  EXPECT_FALSE(placing_journal::isJournal(leaf, "bo"));
  EXPECT_FALSE(placing_journal::isJournal(".box.2024.place", "box"));
  EXPECT_FALSE(placing_journal::isJournal("box.place", "box"));
  EXPECT_TRUE(placing_journal::isTemporary("." + leaf + ".1765750000000000000.tmp"));
  EXPECT_FALSE(placing_journal::isTemporary(leaf));
  EXPECT_FALSE(placing_journal::isTemporary("..box_1." + std::string(written) + ".pvn.1765750000000000000.tmp"));
  const placing_journal::Names names = placing_journal::namesOf("box", 2, sample());
  EXPECT_EQ(names.own, "box_2.pvn");
  EXPECT_EQ(names.written, std::string(".box_2.") + written + ".pvn");
  EXPECT_EQ(names.aside, std::string(".box_2.") + aside + ".pvn");
  EXPECT_EQ(placing_journal::namesOf("box", 0, sample()).own, "box.avn");
}

}  // namespace
}  // namespace brivok
