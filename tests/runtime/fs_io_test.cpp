// Reading whole files and lines, storing bytes, and what each does with failures: directories,
// missing files, links at the name being written, permissions, files truncated while read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/fs.hpp"
#include "runtime/log.hpp"
#include "support/child.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/scratch.hpp"
#include "text/fmk.hpp"

namespace brivok {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::contentOf;
using testing::Report;

class FsIo : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) const { return scratch.path(relative); }
  std::string make(const std::string& relative, const std::string& data) const {
    testing::writeText(at(relative), data);
    return at(relative);
  }

  using reader_t = void (FS::*)(const std::string&, const FS::line_t&) const noexcept;
  std::vector<std::string> lines(reader_t reader, const std::string& path) const {
    std::vector<std::string> got;
    (fs.*reader)(path, [&](const std::string& text) { got.push_back(text); });
    return got;
  }

  testing::ScratchDir scratch;
  const std::string& root = scratch.path();
  testing::CapturedLog kept;
  FS fs{&kept.fmk, &kept.log};
};

struct LineCase {
  std::string name;
  std::string content;
  std::vector<std::string> cut;       // readFile and readFile2
  std::vector<std::string> streamed;  // readFile3
};

TEST_F(FsIo, LineReaders) {
  const std::string longLine(200000, 'q');
  // "\r" as the last byte of a 64 KiB piece and its "\n" as the first of the next.
  const std::string boundary(65535, 'b');
  const std::vector<LineCase> cases = {
      {"empty line inside", "a\n\nb", {"a", "", "b"}, {"a", "", "b"}},
      {"crlf", "x\r\ny\r\n", {"x", "y"}, {"x\r", "y\r"}},
      {"no final line end", "a\nb", {"a", "b"}, {"a", "b"}},
      {"one byte", "z", {"z"}, {"z"}},
      {"only a line end", "\n", {""}, {""}},
      {"only crlf", "\r\n", {""}, {"\r"}},
      {"cr kept on the last line", "a\nb\r", {"a", "b\r"}, {"a", "b\r"}},
      {"lone cr inside", "a\rb\n", {"a\rb"}, {"a\rb"}},
      {"empty file", "", {}, {}},
      {"long line", longLine + "\r\nend", {longLine, "end"}, {longLine + "\r", "end"}},
      {"split crlf", boundary + "\r\nnext\n", {boundary, "next"}, {boundary + "\r", "next"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make("lines", c.content);
    EXPECT_EQ(lines(&FS::readFile, path), c.cut);
    EXPECT_EQ(lines(&FS::readFile2, path), c.cut);
    EXPECT_EQ(lines(&FS::readFile3, path), c.streamed);
  }
  EXPECT_THAT(kept.take(), IsEmpty());
}

TEST_F(FsIo, LineReadersOnWhatIsNotAFile) {
  std::filesystem::create_directory(at("dir"));
  const std::vector<std::string> paths = {at("dir"), at("missing"), ""};
  for (const reader_t reader : {&FS::readFile, &FS::readFile2, &FS::readFile3}) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      EXPECT_THAT(lines(reader, path), IsEmpty());
      EXPECT_THAT(kept.take(), ElementsAre(Report{Log::flag_t::WARNING,
                                              "Filename: \"" + path + "\" is not found"}));
    }
  }
}

TEST_F(FsIo, LineFunctionThatThrowsEndsTheFileWithOneReport) {
  const std::string path = make("three", "1\n2\n3\n");
  for (const reader_t reader : {&FS::readFile, &FS::readFile2, &FS::readFile3}) {
    std::vector<std::string> got;
    (fs.*reader)(path, [&](const std::string& text) {
      got.push_back(text);
      if (text == "2") throw std::runtime_error("line refused");
    });
    EXPECT_THAT(got, ElementsAre("1", "2"));
    EXPECT_THAT(kept.take(), ElementsAre(Report{Log::flag_t::ERROR, "line refused"}));
  }
}

TEST_F(FsIo, ReadPathSkipsEmptyLinesAndNamesTheFile) {
  std::filesystem::create_directories(at("tree/sub"));
  make("tree/a.txt", "a\n\nb");
  make("tree/skip.bin", "never\n");
  make("tree/sub/c.TXT", "c\r\n");
  struct Got {
    std::string line;
    std::string file;
    bool operator==(const Got&) const = default;
  };
  std::vector<Got> got;
  const FS::fileLine_t collect = [&](const std::string& line, const std::string& file) {
    got.push_back({line, file});
  };
  fs.readPath(at("tree"), "txt", true, collect, false);
  EXPECT_THAT(got, ::testing::UnorderedElementsAre(Got{"a", at("tree/a.txt")},
                                                   Got{"b", at("tree/a.txt")},
                                                   Got{"c", at("tree/sub/c.TXT")}));
  EXPECT_THAT(kept.take(), IsEmpty());

  // Without recursion the subdirectory is delivered too, and refused by the line reader.
  got.clear();
  fs.readPath(at("tree"), "txt", false, collect, false);
  EXPECT_THAT(got, ::testing::UnorderedElementsAre(Got{"a", at("tree/a.txt")},
                                                   Got{"b", at("tree/a.txt")}));
  EXPECT_THAT(kept.take(), ElementsAre(Report{Log::flag_t::WARNING,
                                          "Filename: \"" + at("tree/sub") + "\" is not found"}));

  fs.readPath(at("tree/a.txt"), "", true, collect, false);
  EXPECT_THAT(kept.take(), ElementsAre(Report{Log::flag_t::WARNING,
                                          "Path name: \"" + at("tree/a.txt") + "\" is not found"}));
}

TEST_F(FsIo, ReadWholeFiles) {
  std::string binary;
  for (int i = 0; i < 65536 + 3; ++i) binary += static_cast<char>(i * 7);
  struct Case {
    std::string name;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"empty", ""}, {"one byte", "z"}, {"zeros", std::string(5, '\0')}, {"binary", binary}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make("whole", c.content);
    const std::vector<char> got = fs.read(path);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.content);
  }
  // Through a link to the file.
  ASSERT_EQ(::symlink(at("whole").c_str(), at("link").c_str()), 0);
  EXPECT_EQ(fs.read(at("link")).size(), binary.size());

  // What is not a regular file is empty without a report.
  std::filesystem::create_directory(at("dir"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(at("gone").c_str(), at("dangling").c_str()), 0);
  for (const std::string& path : {at("dir"), at("missing"), at("fifo"), at("dangling"),
                                  std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(fs.read(path), IsEmpty());
  }
  EXPECT_THAT(kept.take(), IsEmpty());
}

TEST_F(FsIo, ReadTakesWhatAFileHoldsBelowItsStatedSize) {
  // Kernel attribute files state a size of a page but hold a few bytes, and cannot be mapped.
  const std::string path = "/sys/devices/system/cpu/online";
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || status.st_size <= 0) {
    GTEST_SKIP() << path << " is not there";
  }
  const std::vector<char> got = fs.read(path);
  const std::string expected = contentOf(path);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(std::string(got.begin(), got.end()), expected);
  // Every line reader sees the bytes that are there, never the rest of a buffer sized by the
  // stated size.
  for (const reader_t reader : {&FS::readFile, &FS::readFile2, &FS::readFile3}) {
    EXPECT_THAT(lines(reader, path), ElementsAre(expected.substr(0, expected.find('\n'))));
  }
  EXPECT_THAT(kept.take(), IsEmpty());
}

// A file cut short by another writer while it is being read must never bring the process down
// (a mapped file would raise SIGBUS); it runs in a child so that such a signal fails the test
// instead of ending the run.
TEST_F(FsIo, FilesTruncatedWhileReadDoNotCrash) {
  const std::string path = at("shrinking");
  constexpr off_t big = off_t{8} << 20;
  {
    std::ofstream(path, std::ios::binary) << "start";
  }
  ASSERT_EQ(::truncate(path.c_str(), big), 0);
  const int code = testing::exitCodeOfChild([&] {
    std::atomic<bool> done{false};
    std::thread cutter([&] {
      while (!done.load()) {
        ::truncate(path.c_str(), 0);
        ::truncate(path.c_str(), big);
      }
    });
    bool sane = true;
    for (int round = 0; round < 300; ++round) {
      const std::vector<char> got = fs.read(path);
      if (got.size() > static_cast<size_t>(big)) sane = false;
      size_t lines = 0;
      fs.readFile(path, [&](const std::string&) { ++lines; });
    }
    done = true;
    cutter.join();
    return sane ? 0 : 3;
  });
  EXPECT_EQ(code, 0) << "128 and more: ended by signal " << code - 128;
}

// A fifo where a file is expected: nothing here may wait for its other end, which may never
// come. Each case runs in a child with a time limit, so that a wait fails the test instead of
// holding up the run.
TEST_F(FsIo, FifoWhereAFileIsExpectedNeverHoldsUpACall) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  // Storing: a fifo that nobody reads takes nothing, and says so.
  const int storing = testing::exitCodeOfChild([&] {
    const bool written = fs.write(at("fifo"), "xyz", 3);
    const bool appended = fs.append(at("fifo"), "xyz", 3);
    return written || appended ? 1 : 0;
  }, 10);
  EXPECT_EQ(storing, 0) << "142: a store waited for a reader";

  // Reading: the name is turned into a fifo and back while the readers run, so some of them
  // see a file and open the fifo.
  make("file", "line\n");
  const int reading = testing::exitCodeOfChild([&] {
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      for (bool toFifo = true; !done.load(); toFifo = !toFifo) {
        ::unlink(at("next").c_str());
        ::symlink(at(toFifo ? "fifo" : "file").c_str(), at("next").c_str());
        ::rename(at("next").c_str(), at("name").c_str());
      }
    });
    size_t lines = 0;
    const FS::line_t count = [&](const std::string&) { ++lines; };
    for (int round = 0; round < 2000; ++round) {
      fs.read(at("name"));
      fs.readFile(at("name"), count);
      fs.readFile2(at("name"), count);
      fs.readFile3(at("name"), count);
    }
    done = true;
    swapper.join();
    return 0;
  }, 20);
  EXPECT_EQ(reading, 0) << "142: a reader waited for a writer";
}

struct StoreCase {
  std::string name;
  bool append;
  std::string before;  // "" and missing: the file does not exist
  bool missing;
  std::string data;
  bool result;
  std::string after;
};

TEST_F(FsIo, WriteAndAppend) {
  const std::vector<StoreCase> cases = {
      {"write shortens", false, "0123456789", false, "abc", true, "abc"},
      {"append adds", true, "0123456789", false, "abc", true, "0123456789abc"},
      {"write creates", false, "", true, "new", true, "new"},
      {"append creates", true, "", true, "new", true, "new"},
      {"write of nothing", false, "keep", false, "", false, "keep"},
      {"append of nothing", true, "keep", false, "", false, "keep"},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = at("store");
    std::filesystem::remove(path);
    if (!c.missing) make("store", c.before);
    const bool stored = c.append ? fs.append(path, c.data.data(), c.data.size())
                                 : fs.write(path, c.data.data(), c.data.size());
    EXPECT_EQ(stored, c.result);
    EXPECT_EQ(contentOf(path), c.after);
  }
  // Nothing is created for no data.
  EXPECT_FALSE(fs.append(at("absent"), nullptr, 3));
  EXPECT_FALSE(fs.write(at("absent"), "abc", 0));
  EXPECT_FALSE(std::filesystem::exists(at("absent")));
  EXPECT_FALSE(fs.write("", "abc", 3));
  EXPECT_THAT(kept.take(), IsEmpty());
}

TEST_F(FsIo, WriteAndAppendFailures) {
  std::filesystem::create_directory(at("dir"));
  const std::string outside = make("outside", "untouched");
  ASSERT_EQ(::symlink(outside.c_str(), at("link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink(at("created-through-link").c_str(), at("dangling").c_str()), 0);
  struct Case {
    std::string path;
  };
  const std::vector<Case> cases = {
      {at("dir")},                  // a directory
      {at("no/such/dir/file")},     // a missing directory
      {at("link-to-file")},         // a link at the name: never followed
      {at("dangling")},             // a dangling link: nothing created at its target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(fs.write(c.path, "xyz", 3));
    EXPECT_FALSE(fs.append(c.path, "xyz", 3));
  }
  EXPECT_EQ(contentOf(outside), "untouched");
  EXPECT_FALSE(std::filesystem::exists(at("created-through-link")));
  EXPECT_TRUE(std::filesystem::is_symlink(at("link-to-file")));
  EXPECT_FALSE(std::filesystem::exists(at("no")));
  EXPECT_THAT(kept.take(), IsEmpty());

  // A link among the directories above the name is followed: only the last component is kept.
  ASSERT_EQ(::symlink(at("dir").c_str(), at("dir-link").c_str()), 0);
  EXPECT_TRUE(fs.write(at("dir-link/inner"), "in", 2));
  EXPECT_EQ(contentOf(at("dir/inner")), "in");
}

TEST_F(FsIo, PermissionFailures) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  std::filesystem::permissions(root, std::filesystem::perms::all);
  const std::string secret = make("secret", "hidden\n");
  const std::string readOnly = make("read-only", "fixed");
  std::filesystem::create_directory(at("locked"));
  ::chmod(secret.c_str(), 0000);
  ::chmod(readOnly.c_str(), 0444);
  ::chmod(at("locked").c_str(), 0555);

  const std::string result = brivok::testing::outputAsNobody([&] {
    std::string text;
    auto note = [&](const std::string& what, bool value) {
      text += what + "=" + (value ? "true" : "false") + "\n";
    };
    note("read empty", fs.read(secret).empty());
    size_t lines = 0;
    const FS::line_t count = [&](const std::string&) { ++lines; };
    fs.readFile(secret, count);
    fs.readFile2(secret, count);
    fs.readFile3(secret, count);
    note("no lines", lines == 0);
    note("write read-only", fs.write(readOnly, "x", 1));
    note("append read-only", fs.append(readOnly, "x", 1));
    note("write in locked", fs.write(at("locked/new"), "x", 1));
    note("append in locked", fs.append(at("locked/new"), "x", 1));
    for (const Report& report : kept.take()) {
      text += std::to_string(static_cast<int>(report.flag)) + " " + report.text + "\n";
    }
    return text;
  });
  // Only the readers that open with open(2) report; the stream readers stay silent.
  EXPECT_EQ(result, "read empty=true\nno lines=true\nwrite read-only=false\n"
                    "append read-only=false\nwrite in locked=false\nappend in locked=false\n"
                    "2 Filename: \"" + secret + "\" is broken\n"
                    "2 Filename: \"" + secret + "\" is broken\n");
  EXPECT_EQ(contentOf(readOnly), "fixed");
  EXPECT_FALSE(std::filesystem::exists(at("locked/new")));
}

}  // namespace
}  // namespace brivok
