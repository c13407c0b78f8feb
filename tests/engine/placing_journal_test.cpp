// The note of a placing: written as the format says, read back only when every byte is as it
// writes them, and told from every other file beside a container by its name.
#include "engine/placing_journal.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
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
  journal.entries.push_back({0, 2049, 131, true, 2049, 77});
  journal.entries.push_back({1, 2049, 132, true, 2049, 78});
  journal.entries.push_back({2, 2049, 133, false, 0, 0});
  return journal;
}

TEST(PlacingJournal, WritesTheFormatAndReadsItBack) {
  const std::string text = placing_journal::encode(sample());
  EXPECT_EQ(text, std::string("vorlan placing 1\nmarks ") + written + " " + aside +
                      "\n0 2049 131 2049 77\n1 2049 132 2049 78\n2 2049 133 - -\nend\n");
  placing_journal::Journal read;
  ASSERT_TRUE(placing_journal::decode(text, read));
  EXPECT_EQ(read, sample());
}

// An addition's note: its main file is known only as the old one it replaces.
TEST(PlacingJournal, AnAdditionsNewMainFileIsUnknown) {
  placing_journal::Journal journal;
  journal.writtenMark = written;
  journal.asideMark = aside;
  placing_journal::Entry main{0, 0, 0, true, 2049, 77};
  main.newKnown = false;
  journal.entries = {main, {3, 2049, 140, false, 0, 0}};
  const std::string text = placing_journal::encode(journal);
  EXPECT_EQ(text, std::string("vorlan placing 1\nmarks ") + written + " " + aside + "\n0 - - 2049 77\n3 2049 140 - -\nend\n");
  placing_journal::Journal read;
  ASSERT_TRUE(placing_journal::decode(text, read));
  EXPECT_EQ(read, journal);
}

// The device and inode of the file at path.
placing_journal::Entry fileAt(const std::string& path, uint32_t part) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return placing_journal::Entry{part, status.st_dev, status.st_ino};
}

// An addition killed while its part files held their names, the main file's commit replacing
// the old one or not yet: the old main file standing, the part files the note names go (only
// while each is the file it names, and only the name beside the container: a second name keeps
// the file) and nothing else does; the new one standing, the note just goes. A name holding
// neither main file resolves nothing.
TEST(PlacingJournal, AnAdditionCutShortIsFinishedByItsMainFile) {
  enum class main_t { OLD, NEW, NONE };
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
    main.newKnown = false;
    main.newDevice = 0;
    main.newInode = 0;
    journal.entries = {main, fileAt(at("box_2.pvn"), 2), fileAt(at("box_3.pvn"), 3)};
    if (test.main == main_t::OLD) {
      // A file that came to a free part file's name after the run's was removed is none of the run's.
      journal.entries.push_back(placing_journal::Entry{4, main.oldDevice, main.oldInode + 1000000});
      testing::writeText(at("box_4.pvn"), "someone's");
    } else if (test.main == main_t::NEW) {
      testing::writeText(at("box.avn.new"), "new main");
      ASSERT_EQ(::rename(at("box.avn.new").c_str(), at("box.avn").c_str()), 0);
    } else {
      ::unlink(at("box.avn").c_str());
    }
    if (test.secondName) {
      ASSERT_EQ(::link(at("box_2.pvn").c_str(), at("held").c_str()), 0);
    }
    const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::string leaf = placing_journal::leafOf("box");
    ASSERT_TRUE(placing_journal::write(folder, leaf, journal, {}));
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
  struct Case {
    const char* label;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"another head", "vorlan placing 2\n" + marks + "0 1 2 - -\nend\n"},
      {"no end", "vorlan placing 1\n" + marks + "0 1 2 - -\n"},
      {"no newline after the end", "vorlan placing 1\n" + marks + "0 1 2 - -\nend"},
      {"no main file", "vorlan placing 1\n" + marks + "1 1 2 - -\nend\n"},
      {"the main file not first", "vorlan placing 1\n" + marks + "1 1 2 - -\n0 1 2 - -\nend\n"},
      {"a part named twice", "vorlan placing 1\n" + marks + "0 1 2 - -\n1 1 3 - -\n1 1 4 - -\nend\n"},
      {"a leading zero", "vorlan placing 1\n" + marks + "0 01 2 - -\nend\n"},
      {"a sign", "vorlan placing 1\n" + marks + "0 +1 2 - -\nend\n"},
      {"a number past 64 bits", "vorlan placing 1\n" + marks + "0 18446744073709551616 2 - -\nend\n"},
      {"a part number past 32 bits", "vorlan placing 1\n" + marks + "0 1 2 - -\n4294967296 1 3 - -\nend\n"},
      {"half an old file", "vorlan placing 1\n" + marks + "0 1 2 5 -\nend\n"},
      {"half a new file", "vorlan placing 1\n" + marks + "0 - 2 5 6\nend\n"},
      {"an unknown new part file", "vorlan placing 1\n" + marks + "0 1 2 5 6\n1 - - - -\nend\n"},
      {"an unknown new main file in place of none", "vorlan placing 1\n" + marks + "0 - - - -\nend\n"},
      {"a field too many", "vorlan placing 1\n" + marks + "0 1 2 - - 3\nend\n"},
      {"two spaces", "vorlan placing 1\n" + marks + "0  1 2 - -\nend\n"},
      {"a mark of another shape", "vorlan placing 1\nmarks 12 " + std::string(aside) + "\n0 1 2 - -\nend\n"},
      {"a path for a mark", "vorlan placing 1\nmarks ../x " + std::string(aside) + "\n0 1 2 - -\nend\n"},
  };
  for (const Case& test : cases) {
    placing_journal::Journal read;
    EXPECT_FALSE(placing_journal::decode(test.text, read)) << test.label;
  }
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
