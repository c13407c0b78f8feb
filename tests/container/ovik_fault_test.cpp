// Failures of the part-file writer: whatever goes wrong (a directory that cannot be written, a
// file-size limit, a lost chunk, a process killed in the middle of a rewrite, a damaged or newer
// file at the part's name), a commit never reports success with a damaged file, and the old part
// file stays readable and unchanged byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/ovik.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/part_builder.hpp"
#include "support/part_parser.hpp"
#include "support/samples.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using namespace std::string_literals;
using testing::bytesOf;
using testing::noise;
using testing::ParsedPart;
using testing::parsePart;
using testing::readBytes;
using testing::writeBytes;

// Runs body in a child process and returns its wait status. The child ends with _exit, so
// nothing of the test program runs twice.
int inChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class OvikFault : public ::testing::Test {
 protected:
  std::unique_ptr<Ovik> open(const std::string& path) {
    return std::make_unique<Ovik>(path, &messages.fmk, &messages.log);
  }
  // A part of several frames: items 1..count of 4 KiB noise, one frame each.
  void makePart(const std::string& path, int count) {
    auto part = open(path);
    ASSERT_TRUE(part->scale(0, 4096, 16, 0));
    for (int id = 1; id <= count; ++id) {
      const std::vector<char> data = noise(4096, id);
      ASSERT_TRUE(part->set(id, data.data(), data.size()));
    }
    ASSERT_TRUE(part->commit());
  }
  // The part opens with a fresh object and every item 1..count holds what makePart put there.
  void expectOriginal(const std::string& path, int count) {
    auto part = open(path);
    for (int id = 1; id <= count; ++id) {
      EXPECT_EQ(part->get<std::vector<char>>(id), noise(4096, id)) << "item " << id;
    }
    const ParsedPart parsed = parsePart(readBytes(path), codec);
    EXPECT_TRUE(parsed.ok) << parsed.error;
  }
  // Names in a directory beginning with a dot: temporary files left behind.
  std::vector<std::string> leftovers(const std::string& directory) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".", 0) == 0 && name.find("._avn_") == std::string::npos) found.push_back(name);
    }
    return found;
  }

  testing::ScratchDir scratch;
  testing::CapturedLog messages;
  Hash codec{&messages.log};
};

TEST_F(OvikFault, DirectoryThatCannotBeWrittenLeavesThePartAlone) {
  // Root writes anywhere, so the child drops to an unprivileged user first.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(scratch.path("locked").c_str(), 0755), 0);
  const std::string path = scratch.path("locked/part.avn");
  makePart(path, 3);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(scratch.path("locked").c_str(), 0555), 0);
  const std::vector<char> before = readBytes(path);

  const int status = inChild([&]() {
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
        return 10;
      }
    }
    auto part = open(path);
    if (!part->has(1)) return 11;  // still readable
    // No temporary file beside the part...
    if (!part->del(1) || part->commit()) return 12;
    // ...and no temporary directory for a chunk.
    const std::vector<char> data = noise(1000, 99);
    if (!part->set(9, data.data(), data.size())) return 13;
    if (part->dump(0) != 0) return 14;
    if (part->commit()) return 15;
    return 0;
  });
  ::chmod(scratch.path("locked").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readBytes(path), before);
  EXPECT_EQ(scratch.entries("locked"), std::vector<std::string>{"part.avn"});
  expectOriginal(path, 3);
}

TEST_F(OvikFault, FileSizeLimitNeverYieldsADamagedPart) {
  struct Case {
    const char* name;
    rlim_t limit;
    bool ignoreSignal;  // else SIGXFSZ ends the child
    bool dumpFails;     // the limit already stops the chunk
  };
  // The part holds 16 KiB of frames; the new item adds 4 KiB.
  const Case cases[] = {
      {"the chunk cannot be written", 2048, true, true},
      {"the part cannot be written", 18 * 1024, true, false},
      {"the writer is killed by the limit", 18 * 1024, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.path("limit" + std::to_string(++n) + ".avn");
    makePart(path, 4);
    const std::vector<char> before = readBytes(path);
    const int status = inChild([&]() {
      ::signal(SIGXFSZ, c.ignoreSignal ? SIG_IGN : SIG_DFL);
      auto part = open(path);
      const std::vector<char> data = noise(4096, 50);
      if (!part->set(5, data.data(), data.size())) return 11;
      const rlimit limit{c.limit, c.limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 12;
      const uint64_t dumped = part->dump(0);
      if (c.dumpFails && (dumped != 0 || !part->has(5))) return 13;  // still staged
      if (part->commit()) return 14;
      // A failed dump is remembered: the commit keeps refusing.
      if (c.dumpFails && part->commit()) return 15;
      return 0;
    });
    if (c.ignoreSignal) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_TRUE(leftovers(scratch.path()).empty());
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    }
    EXPECT_EQ(readBytes(path), before);
    expectOriginal(path, 4);
  }
}

TEST_F(OvikFault, LostChunkFailsTheCommitBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    bool opened;  // a rewrite of an existing part, or a new part
    bool truncate;  // the chunk is cut short instead of deleted
  };
  // A new part's dumps land in the file beside it that is to become the part.
  const Case cases[] = {
      {"new part, landed frames cut short", false, true},
      {"opened part, chunk deleted", true, false},
      {"opened part, chunk cut short", true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.path("chunk" + std::to_string(++n) + ".avn");
    if (c.opened) makePart(path, 2);
    const std::vector<char> before = c.opened ? readBytes(path) : std::vector<char>{};
    auto part = open(path);
    const std::vector<char> data = noise(3000, 7);
    ASSERT_TRUE(part->set(7, data.data(), data.size()));
    ASSERT_EQ(part->dump(0), 3000u);
    const std::vector<std::string> chunks =
        c.opened ? scratch.entries(std::filesystem::path(part->tempPath()).filename().string())
                 : leftovers(scratch.path());
    ASSERT_EQ(chunks.size(), 1u);
    const std::string chunk = (c.opened ? part->tempPath() : scratch.path()) + "/" + chunks[0];
    if (c.truncate) {
      ASSERT_EQ(::truncate(chunk.c_str(), 100), 0);
    } else {
      ASSERT_EQ(::unlink(chunk.c_str()), 0);
    }
    EXPECT_FALSE(part->commit());
    EXPECT_TRUE(messages.has("Reading partition in file"));
    EXPECT_FALSE(part->commit());  // the frames are gone for good: never written as if there
    if (c.opened) {
      EXPECT_EQ(readBytes(path), before);
      expectOriginal(path, 2);
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_TRUE(leftovers(scratch.path()).empty());
  }
}

TEST_F(OvikFault, KilledRewriteLeavesTheOldPart) {
  struct Case {
    const char* name;
    Ovik::event_t kind;
    int count;  // the child is killed at this event of this kind
  };
  // Ten frames; item 3 deleted and one item added: nine frames copied from the file, then the
  // chunk of the new item.
  const Case cases[] = {
      {"at the first frame copied", Ovik::event_t::READ, 1},
      {"half way through the frames", Ovik::event_t::READ, 5},
      {"after the last frame, before the rename", Ovik::event_t::WRITE, 11},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.path("killed" + std::to_string(++n) + ".avn");
    makePart(path, 10);
    const std::vector<char> before = readBytes(path);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      auto part = open(path);
      int seen = 0;
      *part = [&](uint64_t, Ovik::event_t kind) {
        if (kind != c.kind || ++seen != c.count) return;
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(20);
        for (;;) ::pause();  // killed here
      };
      const std::vector<char> data = noise(4096, 11);
      if (!part->del(3) || !part->set(11, data.data(), data.size())) ::_exit(21);
      part->commit();
      ::_exit(22);  // the commit ran past the point it should have been killed at
    }
    ::close(ready[1]);
    char byte = 0;
    const bool reached = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(reached) << "child status " << status;
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readBytes(path), before);
    expectOriginal(path, 10);
  }
  // Not killed, the same rewrite lands whole.
  const std::string path = scratch.path("finished.avn");
  makePart(path, 10);
  auto part = open(path);
  const std::vector<char> data = noise(4096, 11);
  ASSERT_TRUE(part->del(3));
  ASSERT_TRUE(part->set(11, data.data(), data.size()));
  ASSERT_TRUE(part->commit());
  auto fresh = open(path);
  EXPECT_FALSE(fresh->has(3));
  EXPECT_EQ(fresh->get<std::vector<char>>(11), data);
  EXPECT_EQ(fresh->get<std::vector<char>>(10), noise(4096, 10));
}

TEST_F(OvikFault, FileThatIsNotAReadablePartIsNeverTreatedAsNew) {
  auto valid = [&](uint32_t version) {
    testing::PartBuilder builder(&messages.log);
    builder.version = version;
    builder.pack({{1, bytesOf("stored item")}});
    return builder.build();
  };
  std::vector<char> truncated = valid(2);
  truncated.resize(40);
  struct Case {
    const char* name;
    std::vector<char> bytes;
    uint64_t maxBox;  // 0: the default
    bool opens;
  };
  const Case cases[] = {
      {"version 00000000", valid(0), 0, true},
      {"version 02000000", valid(2), 0, true},
      {"version 02000001", valid(0x01000002), 0, false},
      {"version 03000000", valid(3), 0, false},
      {"not a part file", bytesOf("just some text, not a part file at all"), 0, false},
      {"empty file", {}, 0, false},
      {"truncated part", truncated, 0, false},
      {"blocks above a small maxBox", valid(2), 8, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.path("existing" + std::to_string(++n) + ".avn");
    writeBytes(path, c.bytes);
    auto part = open(path);
    if (c.maxBox != 0) {
      ASSERT_TRUE(part->scale(c.maxBox, 0, 0, 0));
    }
    EXPECT_EQ(part->set(2, "new item"s), c.opens);
    EXPECT_EQ(part->del(1), c.opens);
    EXPECT_EQ(part->inject(bytesOf("records")), c.opens);
    EXPECT_EQ(part->commit(), c.opens);
    if (c.opens) {
      auto fresh = open(path);
      EXPECT_EQ(fresh->get<std::string>(2), "new item");
      EXPECT_FALSE(fresh->has(1));
    } else {
      EXPECT_FALSE(static_cast<bool>(*part));
      EXPECT_TRUE(part->inject().empty());
      EXPECT_EQ(readBytes(path), c.bytes);
    }
  }
}

TEST_F(OvikFault, FileThatAppearsAfterStagingIsNotReplaced) {
  const std::string path = scratch.path("raced.avn");
  auto part = open(path);
  ASSERT_TRUE(part->set(1, "mine"s));
  writeBytes(path, bytesOf("someone else's file"));
  EXPECT_FALSE(part->commit());
  EXPECT_EQ(readBytes(path), bytesOf("someone else's file"));
}

TEST_F(OvikFault, PieceOfAnUnlistedFrameFailsTheCommitBeforeAnythingIsWritten) {
  testing::PartBuilder builder(&messages.log);
  builder.inject = bytesOf("records");
  builder.pack({{1, bytesOf("first")}});
  builder.pack({{2, bytesOf("second")}});
  builder.frames.back().listed = false;  // its piece names a frame the table does not hold
  const std::string path = scratch.path("unlisted.avn");
  writeBytes(path, builder.build());
  const std::vector<char> before = readBytes(path);

  auto part = open(path);
  ASSERT_TRUE(part->set(3, "third"s));
  EXPECT_FALSE(part->commit());
  EXPECT_TRUE(messages.has("Payload frame damaged"));
  EXPECT_EQ(readBytes(path), before);
  EXPECT_TRUE(leftovers(scratch.path()).empty());
}

TEST_F(OvikFault, RewriteOfABuiltPartKeepsEveryItemWhereverItsFrameLies) {
  // Frames listed in another order than they lie in the file, one frame shared by two items,
  // one item in two pieces, compressed and encrypted frames.
  testing::PartBuilder builder(&messages.log);
  builder.password = "pass";
  builder.inject = bytesOf("records");
  builder.pack({{5, bytesOf("five")}, {6, bytesOf("six")}}, Hash::method_t::NONE, Hash::cipher_t::NONE, 7);
  const std::vector<char> big = noise(3000, 4);
  builder.pack({{8, std::vector<char>(big.begin(), big.begin() + 1000)}}, Hash::method_t::ZSTD,
               Hash::cipher_t::AES256, 2);
  builder.pack({{8, std::vector<char>(big.begin() + 1000, big.end())}}, Hash::method_t::LZ4,
               Hash::cipher_t::NONE, 4);
  const std::string path = scratch.path("built.avn");
  writeBytes(path, builder.build());

  auto part = open(path);
  part->crypto("pass", "", Hash::cipher_t::AES256);
  ASSERT_TRUE(part->del(5));
  ASSERT_TRUE(part->set(9, "nine"s));
  ASSERT_TRUE(part->commit());

  codec.password("pass");
  const ParsedPart parsed = parsePart(readBytes(path), codec);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.next, 9u);  // above every id, the new frame's (8) included
  EXPECT_TRUE(parsed.sidesOf(5).empty());
  EXPECT_EQ(parsed.item(6, codec), bytesOf("six"));
  EXPECT_EQ(parsed.item(8, codec), big);
  EXPECT_EQ(parsed.item(9, codec), bytesOf("nine"));
  auto fresh = open(path);
  fresh->crypto("pass", "", Hash::cipher_t::AES256);
  EXPECT_EQ(fresh->get<std::vector<char>>(8), big);
  EXPECT_EQ(fresh->get<std::string>(6), "six");
}

}  // namespace
}  // namespace brivok
