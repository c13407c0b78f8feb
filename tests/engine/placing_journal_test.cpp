// The note of a placing: written as the format says, read back only when every byte is as it
// writes them, and told from every other file beside a container by its name.
#include "engine/placing_journal.hpp"

#include <gtest/gtest.h>

#include <string>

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
  const std::string leaf = placing_journal::leafOf("box", written);
  EXPECT_EQ(leaf, std::string(".box.") + written + ".place");
  EXPECT_TRUE(placing_journal::isJournal(leaf, "box"));
  EXPECT_FALSE(placing_journal::isJournal(leaf, "bo"));
  EXPECT_FALSE(placing_journal::isJournal(".box.2024.place", "box"));
  EXPECT_FALSE(placing_journal::isJournal("box.place", "box"));
  const placing_journal::Names names = placing_journal::namesOf("box", 2, sample());
  EXPECT_EQ(names.own, "box_2.pvn");
  EXPECT_EQ(names.written, std::string(".box_2.") + written + ".pvn");
  EXPECT_EQ(names.aside, std::string(".box_2.") + aside + ".pvn");
  EXPECT_EQ(placing_journal::namesOf("box", 0, sample()).own, "box.avn");
}

}  // namespace
}  // namespace brivok
