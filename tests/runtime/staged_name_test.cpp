// The names files take while they are written: each form made, then read back, and the names that
// only look like one of them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/staged_name.hpp"

namespace brivok {
namespace {

// The clock the cases of marks and readings take for now (2025-12-14), and a year of it.
constexpr uint64_t now = 1765750000000000000ULL;
constexpr uint64_t year = 366ULL * 24 * 3600 * 1000000000ULL;

TEST(StagedName, MadeAsWritten) {
  EXPECT_EQ(staged_name::temporary("box.avn", 1734567890123456789ULL), ".box.avn.1734567890123456789.tmp");
  EXPECT_EQ(staged_name::temporary("log.txt", 0), ".log.txt.0.tmp");
  EXPECT_EQ(staged_name::chunkDirectory(1734567890), "._avn_1734567890");
  EXPECT_EQ(staged_name::chunkDirectory(UINT64_MAX), "._avn_18446744073709551615");
  EXPECT_EQ(staged_name::marked("box", "17000004321", "avn"), ".box.17000004321.avn");
  EXPECT_EQ(staged_name::marked("box_2", "17000004321", "pvn"), ".box_2.17000004321.pvn");
  EXPECT_EQ(staged_name::runMark(1734567890123456789ULL, 4321), "17345678901234567894321");
  EXPECT_EQ(staged_name::chunkFile("12", "pvn"), "12.tmp.pvn");
  // The temporary of a run's file.
  EXPECT_EQ(staged_name::temporary(staged_name::marked("box", "5", "avn"), 9), "..box.5.avn.9.tmp");
}

TEST(StagedName, ReadBack) {
  struct Case {
    std::string name;
    std::string temporaryOf;  // the leaf; "-" when the name is no temporary
    std::string markedOf;     // target "|" mark; "-" when the name is no marked one
    bool chunkDirectory;
  };
  // Clock readings have 19 digits (20 after 2286); a run mark is one followed by a process id.
  const std::vector<Case> cases = {
      {".box.avn.1734567890123456789.tmp", "box.avn", "-", false},
      {"..box.17345678901234567895.avn.1734567890123456789.tmp", ".box.17345678901234567895.avn", "-", false},
      // Twenty digits read as a start after 2286: no run's yet (the clock's own table has them).
      {".a.18446744073709551610.tmp", "-", "-", false},
      // A user's dated copies: starts in 2034 and 2286, not a year from now.
      {".box.avn.20261215221500123456.tmp", "-", "-", false},
      {".box.avn.9999999999999999999.tmp", "-", "-", false},
      {"..1734567890123456789.tmp", "", "-", false},  // a temporary of the empty name
      {".box.avn.1734567890.tmp", "-", "-", false},   // too few digits for the clock
      // Too many digits for the clock; read as a marked name of "box.avn.tmp", which no caller owns.
      {".box.avn.173456789012345678912.tmp", "-", "box.avn.tmp|173456789012345678912", false},
      {".box.avn.0734567890123456789.tmp", "-", "-", false},  // a leading zero
      {".box.avn.tmp", "-", "-", false},
      {".box.avn.x1.tmp", "-", "-", false},
      {".box.avn..tmp", "-", "-", false},
      {"box.avn.1734567890123456789.tmp", "-", "-", false},  // not hidden
      {"..tmp", "-", "-", false},
      {".tmp", "-", "-", false},
      {".box.17345678901234567894321.avn", "-", "box.avn|17345678901234567894321", false},
      {".box_2.17345678901234567894321.pvn", "-", "box_2.pvn|17345678901234567894321", false},
      {".my.box.17345678901234567891.avn", "-", "my.box.avn|17345678901234567891",
       false},  // dots in the stem stay
      {".box.17345678901234567894194304.avn", "-", "box.avn|17345678901234567894194304", false},
      {".box.17345678901234567894194305.avn", "-", "-", false},      // past the largest process id
      {".box.173456789012345678912345678901.avn", "-", "-", false},  // more than a process id's digits
      {".box.20261215221500123456.avn", "-", "-", false},            // a user's dated copy
      {".box.31122025235959000001.avn", "-", "-", false},            // the container ".box.3112..."
      {".box.1734567890123456789.avn", "-", "-", false},             // the clock alone, no process id
      {".box.2024.avn", "-", "-", false},                            // a year
      {".box.1.avn", "-", "-", false},                               // the container ".box.1"
      {".box.07345678901234567894321.avn", "-", "-", false},
      {".box..avn", "-", "-", false},
      {".box.x1.avn", "-", "-", false},
      {".box.avn", "-", "-", false},
      {"box.17345678901234567894321.avn", "-", "-", false},
      {"._avn_1734567890123456789", "-", "-", true},
      {"._avn_18446744073709551615", "-", "-", false},
      {"._avn_20261215221500123456", "-", "-", false},
      {"._avn_0", "-", "-", false},
      {"._avn_7", "-", "-", false},
      {"._avn_1734567890", "-", "-", false},
      {"._avn_", "-", "-", false},
      {"._avn_12a", "-", "-", false},
      {"_avn_1734567890123456789", "-", "-", false},
      {"._AVN_1734567890123456789", "-", "-", false},
      {"", "-", "-", false},
      {".", "-", "-", false},
  };
  for (const Case& c : cases) {
    std::string leaf = "left over";
    EXPECT_EQ(staged_name::temporaryOf(c.name, leaf) ? leaf : "-", c.temporaryOf) << c.name;
    std::string target;
    std::string mark;
    EXPECT_EQ(staged_name::markedOf(c.name, target, mark) ? target + "|" + mark : "-", c.markedOf) << c.name;
    EXPECT_EQ(staged_name::isChunkDirectory(c.name), c.chunkDirectory) << c.name;
  }
}

// A run mark is what a run can have made: its start on the clock, not after a year from now (the
// clock may have been set back since), then its process id. A date's digits are a user's.
TEST(StagedName, RunMarks) {
  struct Case {
    std::string mark;
    uint64_t now;
    bool run;
  };
  const std::vector<Case> cases = {
      {staged_name::runMark(now, 4321), now, true},
      {staged_name::runMark(1000000000000000000ULL, 1), now, true},  // the first 19-digit reading, 2001
      {staged_name::runMark(now + year, 1), now, true},              // the clock set back a year since
      {staged_name::runMark(now + year + 1, 1), now, false},
      {staged_name::runMark(now, 4194304), now, true},  // the largest process id
      {staged_name::runMark(now, 4194305), now, false},
      {staged_name::runMark(now, 0), now, false},
      {"1765750000000000000"
       "01234",
       now, false},  // a process id of a leading 0
      {"1765750000000000000"
       "12345678",
       now, false},                         // eight digits of a process id
      {"1765750000000000000", now, false},  // the clock alone
      {"0765750000000000000"
       "1234",
       now, false},
      {"176575000000000000x"
       "1234",
       now, false},
      {"2024", now, false},
      {"", now, false},
      // Dates in digits read as starts years ahead: %Y%m%d%H%M%S%6N, %Y%m%d%H%M%S%N and %d%m%Y...
      {"20261215221500123456", now, false},
      {"20261215221500123456789", now, false},
      {"31122025235959000001", now, false},
      // ...until the clock reaches them.
      {"20261215221500123456", 2026121522150012345ULL, true},
      // After 2286 the clock has 20 digits.
      {staged_name::runMark(10000000000000000000ULL, 42), 10000000000000000000ULL, true},
      {staged_name::runMark(UINT64_MAX, 42), UINT64_MAX - 1, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(staged_name::isRunMark(c.mark, c.now), c.run) << c.mark << " at " << c.now;

  // On the wall clock: this run's mark is one, a dated copy's digits are none.
  EXPECT_TRUE(staged_name::isRunMark(
      staged_name::runMark(staged_name::clockNow(), static_cast<unsigned>(::getpid()))));
  EXPECT_FALSE(staged_name::isRunMark("20261215221500123456"));
  EXPECT_FALSE(staged_name::isRunMark("31122025235959000001"));
}

// The clock in temporaries' and chunk folders' names: a reading a run can have made, as for marks.
TEST(StagedName, ClockReadings) {
  struct Case {
    std::string text;
    uint64_t now;
    bool clock;
  };
  const std::vector<Case> cases = {
      {std::to_string(now), now, true},
      {"1000000000000000000", now, true},  // the first 19-digit reading, 2001
      {std::to_string(now + year), now, true},
      {std::to_string(now + year + 1), now, false},
      {"20261215221500123456", now, false},  // a date's digits
      {"9999999999999999999", now, false},
      {"18446744073709551610", UINT64_MAX - 1, true},  // after 2286 the clock has 20 digits
      {"18446744073709551616", UINT64_MAX - 1, false},  // past what the clock can hold
      {"999999999999999999", now, false},              // 18 digits
      {"0765750000000000000", now, false},
      {"176575000000000000x", now, false},
      {"", now, false},
  };
  for (const Case& c : cases) EXPECT_EQ(staged_name::isClock(c.text, c.now), c.clock) << c.text << " at " << c.now;
  EXPECT_TRUE(staged_name::isClock(std::to_string(staged_name::clockNow())));
  EXPECT_FALSE(staged_name::isClock("20261215221500123456"));
}

TEST(StagedName, ChunkFiles) {
  struct Case {
    std::string name;
    bool chunk;
  };
  const std::vector<Case> cases = {
      {"1.tmp.avn", true},   {"123456.tmp.pvn", true}, {"7.tmp.AVN", true},      {"7.tmp.Pvn", true},
      {".tmp.avn", false},   {"1.tmp.", false},        {"1.tmp.txt", false},     {"t.tex", false},
      {"1a.tmp.avn", false}, {"1.tmp.avn.x", false},   {"chunk.tmp.avn", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(staged_name::isChunkFile(c.name), c.chunk) << c.name;
}

TEST(StagedName, BegunAsWritten) {
  struct Case {
    std::string bytes;
    bool ours;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"", true},                         // made, nothing written yet
      {"VORLAN\x02\0\0\0rest", true},     // a whole head
      {"VOR", true},                      // the head cut short
      {"\0\0\0\0\0\0\0\0frames"s, true},  // the room kept for a head written last
      {"\0\0"s, true},
      {"thesis\n", false},
      {"VORLAM", false},
      {"\0\0\0VOR"s, false},
      {"%PDF-1.4", false},
  };
  char folder[] = "/tmp/staged-name-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/file";
  for (const Case& c : cases) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    EXPECT_EQ(staged_name::beginsAsWritten(fd, "VORLAN"), c.ours) << ::testing::PrintToString(c.bytes);
    ::close(fd);
  }
  ::unlink(path.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace brivok
