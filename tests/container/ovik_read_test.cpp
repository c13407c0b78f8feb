// Reading part files made by an independent builder: opening, the checks on the preamble and the
// blocks, frame decoding with every method and with AES, the cache, items of several pieces, and
// the faults a hostile or damaged file must not turn into crashes, wrong data or large
// allocations.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "container/ovik.hpp"
#include "runtime/log.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/part_builder.hpp"
#include "support/samples.hpp"
#include "support/scratch.hpp"
#include "text/fmk.hpp"

namespace brivok {
namespace {

using testing::bytesOf;
using testing::PartBuilder;
using testing::pattern;
using testing::prose;
using method_t = Hash::method_t;
using cipher_t = Hash::cipher_t;

class OvikRead : public ::testing::Test {
 protected:
  std::string write(const std::vector<char>& bytes, const std::string& name = "part.avn") {
    const std::string path = dir.path(name);
    testing::writeBytes(path, bytes);
    return path;
  }

  bool logged(const std::string& text, Log::flag_t flag) const { return captured.has(flag, text); }
  bool loggedPart(const std::string& part) const { return captured.has(part); }
  std::string dump() const {
    std::string all;
    for (const auto& entry : captured.reports()) {
      all += std::to_string(static_cast<int>(entry.flag)) + " " + entry.text + "\n";
    }
    return all;
  }

  testing::CapturedLog captured;
  Framework& fmk = captured.fmk;
  Log& log = captured.log;
  testing::ScratchDir dir;
};

// ---- opening ----

TEST_F(OvikRead, ItemsOfEveryMethodAndCipherReadBack) {
  struct Case {
    method_t method;
    cipher_t cipher;
  };
  const Case cases[] = {
      {method_t::NONE, cipher_t::NONE},    {method_t::LZ4, cipher_t::NONE},
      {method_t::LZMA, cipher_t::NONE},    {method_t::ZSTD, cipher_t::NONE},
      {method_t::GZIP, cipher_t::NONE},    {method_t::BZIP2, cipher_t::NONE},
      {method_t::BROTLI, cipher_t::NONE},  {method_t::LIZARD, cipher_t::NONE},
      {method_t::SNAPPY, cipher_t::NONE},  {method_t::DEFLATE, cipher_t::NONE},
      {method_t::DENSITY, cipher_t::NONE}, {method_t::NONE, cipher_t::AES128},
      {method_t::ZSTD, cipher_t::AES192},  {method_t::LZ4, cipher_t::AES256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "method " << int(c.method) << " cipher " << int(c.cipher));
    PartBuilder part(nullptr);
    part.password = c.cipher == cipher_t::NONE ? "" : "secret";
    part.metaMethod = c.method;
    part.infoMethod = c.method;
    part.description = std::string(300, 'd');  // long enough to be worth compressing
    const std::vector<char> first = pattern(1000, 1);
    const std::vector<char> second = pattern(3000, 2);
    const std::vector<char> third = pattern(70, 3);
    part.pack({{11, first}, {12, second}}, c.method, c.cipher);
    part.pack({{13, third}}, c.method, c.cipher);
    part.inject = bytesOf("engine record");
    const std::string path = write(part.build(), "m" + std::to_string(int(c.method)) + "c" +
                                                     std::to_string(int(c.cipher)) + ".avn");
    Ovik ovik(path, &fmk, &log);
    ovik.crypto(part.password, "", c.cipher);
    ASSERT_TRUE(ovik.fetch()) << dump();
    EXPECT_EQ(ovik.state(), Ovik::state_t::OPENED);
    EXPECT_EQ(ovik.inject(), bytesOf("engine record"));
    std::vector<char> out;
    EXPECT_TRUE(ovik.get(11, out));
    EXPECT_EQ(out, first);
    EXPECT_TRUE(ovik.get(12, out));
    EXPECT_EQ(out, second);
    EXPECT_TRUE(ovik.get(13, out));
    EXPECT_EQ(out, third);
    const Ovik::Info info = ovik;
    EXPECT_EQ(info.date, 1700000000000ULL);
    EXPECT_EQ(info.update, 1700000001000ULL);
    EXPECT_EQ(info.os, "Linux");
    EXPECT_EQ(info.author, "builder");
    EXPECT_EQ(info.version, "3.0.3");
    EXPECT_EQ(info.description, std::string(300, 'd'));
    EXPECT_TRUE(captured.reports().empty()) << dump();
    captured.clear();
  }
}

TEST_F(OvikRead, VersionAcceptance) {
  struct Case {
    uint32_t number;  // little-endian: the bytes major, minor, patch, build
    bool opens;
    const char* message;
  };
  const Case cases[] = {
      {0x00000000, true, nullptr},
      {0x00000002, true, nullptr},  // 02 00 00 00
      {0x00000001, true, nullptr},  // 01 00 00 00
      {0x01000002, false, "OVIK: Retrieving data requires container v2.0.0.1"},  // 02 00 00 01
      {0x00000003, false, "OVIK: Retrieving data requires container v3.0.0"},    // 03 00 00 00
      {0x00000102, false, "OVIK: Retrieving data requires container v2.1.0"},    // 02 01 00 00
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    captured.clear();
    PartBuilder part(nullptr);
    part.version = c.number;
    part.pack({{5, bytesOf("payload")}});
    Ovik ovik(write(part.build()), &fmk, &log);
    EXPECT_EQ(ovik.fetch(), c.opens);
    std::vector<char> out;
    if (c.opens) {
      EXPECT_TRUE(ovik.get(5, out));
      EXPECT_EQ(out, bytesOf("payload"));
      EXPECT_TRUE(captured.reports().empty()) << dump();
    } else {
      EXPECT_EQ(ovik.state(), Ovik::state_t::CLOSED);
      EXPECT_TRUE(logged(c.message, Log::flag_t::WARNING)) << dump();
      EXPECT_FALSE(ovik.get(5, out));
    }
  }
}

TEST_F(OvikRead, RefusedStartsAndLengths) {
  struct Case {
    const char* name;
    std::function<void(PartBuilder&)> damage;
    std::string message;  // empty: refused without a message
    Log::flag_t flag;
  };
  const Case cases[] = {
      {"magic", [](PartBuilder& p) { p.magic = "VORLAM"; },
       "OVIK: Container binary does not match container format", Log::flag_t::ERROR},
      {"meta length 0", [](PartBuilder& p) { p.metaLengthOverride = 0; }, "", Log::flag_t::PLAIN},
      {"meta length above maxBox", [](PartBuilder& p) { p.metaLengthOverride = 20000000000ULL; }, "",
       Log::flag_t::PLAIN},
      {"meta length past the end", [](PartBuilder& p) { p.metaLengthOverride = 1u << 30; },
       "OVIK: Reading record from file [PATH] is failed", Log::flag_t::WARNING},
      {"info length 0", [](PartBuilder& p) { p.infoLengthOverride = 0; }, "", Log::flag_t::PLAIN},
      {"info length above maxBox", [](PartBuilder& p) { p.infoLengthOverride = 20000000000ULL; },
       "OVIK: Data size is too high and exceeds 10737418240 bytes", Log::flag_t::WARNING},
      {"info length past the end", [](PartBuilder& p) { p.infoLengthOverride = 1u << 30; },
       "OVIK: Reading record from file [PATH] is failed", Log::flag_t::WARNING},
      {"frame count past the block", [](PartBuilder& p) { p.frameCountOverride = 1000000; },
       "OVIK: Container file [PATH] is damaged", Log::flag_t::ERROR},
      {"side count past the block", [](PartBuilder& p) { p.sideCountOverride = 1000000; },
       "OVIK: Container file [PATH] is damaged", Log::flag_t::ERROR},
      {"side count above maxBox", [](PartBuilder& p) { p.sideCountOverride = 20000000000ULL; },
       "OVIK: Metadata size is too high and exceeds 10737418240 bytes", Log::flag_t::WARNING},
      {"item id 0", [](PartBuilder& p) { p.pieces[0].item = 0; }, "OVIK: Container file [PATH] is damaged",
       Log::flag_t::ERROR},
      {"frame id at the top", [](PartBuilder& p) { p.frames[0].id = UINT64_MAX, p.pieces[0].frame = UINT64_MAX; },
       "OVIK: Container file [PATH] is damaged", Log::flag_t::ERROR},
      // Frame ids lie below 2^63, and the next one is at most that.
      {"frame id 2^63", [](PartBuilder& p) { p.frames[0].id = 1ULL << 63, p.pieces[0].frame = 1ULL << 63; },
       "OVIK: Container file [PATH] is damaged", Log::flag_t::ERROR},
      {"next id 2^64 - 1", [](PartBuilder& p) { p.next = UINT64_MAX; }, "OVIK: Container file [PATH] is damaged",
       Log::flag_t::ERROR},
      {"next id 2^64 - 2", [](PartBuilder& p) { p.next = UINT64_MAX - 1; }, "OVIK: Container file [PATH] is damaged",
       Log::flag_t::ERROR},
      {"next id 2^63 + 1", [](PartBuilder& p) { p.next = (1ULL << 63) + 1; },
       "OVIK: Container file [PATH] is damaged", Log::flag_t::ERROR},
      // Every record of a frame names the one place its bytes lie, and no two frames share bytes.
      {"records of one frame at two places",
       [](PartBuilder& p) {
         p.pack({{6, bytesOf("sixth item")}, {7, bytesOf("seventh item")}});
         p.pieces[2].position = 0;  // where the first frame lies
       },
       "OVIK: Container file [PATH] is damaged", Log::flag_t::ERROR},
      {"frame inside another",
       [](PartBuilder& p) {
         p.pack({{6, bytesOf("sixth")}});
         p.pieces[1].position = 1;
       },
       "OVIK: Container file [PATH] is damaged", Log::flag_t::ERROR},
      {"two frames at one place",
       [](PartBuilder& p) {
         p.pack({{6, bytesOf("sixth item")}});
         p.pieces[1].position = 0;
       },
       "OVIK: Container file [PATH] is damaged", Log::flag_t::ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    captured.clear();
    PartBuilder part(nullptr);
    part.pack({{5, bytesOf("payload")}});
    c.damage(part);
    const std::string path = write(part.build());
    Ovik ovik(path, &fmk, &log);
    EXPECT_FALSE(ovik.fetch());
    EXPECT_EQ(ovik.state(), Ovik::state_t::CLOSED);
    if (c.message.empty()) {
      EXPECT_TRUE(captured.reports().empty()) << dump();
    } else {
      std::string expected = c.message;
      if (const size_t at = expected.find("PATH"); at != std::string::npos) expected.replace(at, 4, path);
      EXPECT_TRUE(logged(expected, c.flag)) << dump();
    }
  }
}

TEST_F(OvikRead, MissingFileAndNoPathDoNotOpen) {
  Ovik missing(dir.path("nothing.avn"), &fmk, &log);
  EXPECT_FALSE(missing.fetch());
  std::vector<char> out;
  EXPECT_FALSE(missing.get(1, out));
  EXPECT_FALSE(missing.has(1));
  EXPECT_EQ(missing.state(), Ovik::state_t::CLOSED);
  Ovik unnamed(&fmk, &log);
  EXPECT_FALSE(unnamed.fetch());
  EXPECT_TRUE(captured.reports().empty()) << dump();
}

TEST_F(OvikRead, InjectOnlyPartOpensAndHasNoItems) {
  PartBuilder part(nullptr);
  part.inject = bytesOf("only the engine's record");
  const std::vector<char> bytes = part.build();
  EXPECT_EQ(part.layout.payload, bytes.size());
  Ovik ovik(write(bytes), &fmk, &log);
  ASSERT_TRUE(ovik.fetch());
  EXPECT_EQ(ovik.inject(), bytesOf("only the engine's record"));
  std::vector<char> out;
  EXPECT_FALSE(ovik.get(42, out));
  EXPECT_TRUE(logged("OVIK: [42] Most likely the container is damaged", Log::flag_t::ERROR)) << dump();
}

TEST_F(OvikRead, NothingStoredIsRefused) {
  PartBuilder part(nullptr);
  const std::string path = write(part.build());
  Ovik ovik(path, &fmk, &log);
  EXPECT_FALSE(ovik.fetch());
  EXPECT_TRUE(logged("OVIK: Payload side not found in container [" + path + "]", Log::flag_t::ERROR)) << dump();
}

TEST_F(OvikRead, FrameCountZeroEndsTheMetaBlock) {
  PartBuilder part(nullptr);
  part.inject = bytesOf("x");
  part.pack({{5, bytesOf("payload")}});
  part.frameCountOverride = 0;  // the frame entry and the pieces after it are not read
  Ovik ovik(write(part.build()), &fmk, &log);
  ASSERT_TRUE(ovik.fetch());
  EXPECT_EQ(ovik.sides(5), 0u);
}

TEST_F(OvikRead, UnknownIdIsNotFound) {
  PartBuilder part(nullptr);
  part.pack({{5, bytesOf("payload")}});
  Ovik ovik(write(part.build()), &fmk, &log);
  std::vector<char> out = bytesOf("stale");
  EXPECT_FALSE(ovik.get(6, out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(logged("OVIK: [6] Record is not found in container", Log::flag_t::WARNING)) << dump();
  EXPECT_FALSE(ovik.get(0, out));
}

TEST_F(OvikRead, InfoThatCannotBeDecodedLeavesTheRecordAndStillOpens) {
  PartBuilder part(nullptr);
  part.pack({{5, bytesOf("payload")}});
  part.os = std::string(40, 'o');
  part.build();
  std::vector<char> bytes = part.build();
  // Cut the last string short: its length now claims more than the block holds.
  bytes[part.layout.infoAt + part.layout.infoLength - 1 - 8 - part.description.size()] = 100;
  Ovik ovik(write(bytes), &fmk, &log);
  Ovik::Info before;
  before.author = "kept";
  ovik = before;
  ASSERT_TRUE(ovik.fetch());
  const Ovik::Info after = ovik;
  EXPECT_EQ(after.author, "kept");
  EXPECT_TRUE(logged("OVIK: Container information could not be obtained", Log::flag_t::ERROR)) << dump();
  std::vector<char> out;
  EXPECT_TRUE(ovik.get(5, out));
}

// ---- frames ----

TEST_F(OvikRead, SecondReadOfAFrameComesFromTheCacheWithoutAnEvent) {
  PartBuilder part(nullptr);
  part.pack({{5, pattern(500, 5)}, {6, pattern(600, 6)}}, method_t::ZSTD);
  Ovik ovik(write(part.build()), &fmk, &log);
  std::vector<std::pair<uint64_t, Ovik::event_t>> events;
  ovik = Ovik::handler_t([&](uint64_t bytes, Ovik::event_t kind) { events.push_back({bytes, kind}); });
  std::vector<char> out;
  ASSERT_TRUE(ovik.get(5, out));
  ASSERT_TRUE(ovik.get(6, out));
  ASSERT_TRUE(ovik.get(5, out));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 500u);
  EXPECT_EQ(events[0].second, Ovik::event_t::READ);
  EXPECT_EQ(ovik.side(6, 0), pattern(600, 6));
  EXPECT_TRUE(ovik.side(6, 1).empty());
}

// A frame stored as it is is not loaded whole: each piece is read from the file by its range, so
// every read of it goes to the file (and is announced), while the frame never enters the cache.
TEST_F(OvikRead, PiecesOfAClearFrameAreReadByTheirRange) {
  PartBuilder part(nullptr);
  part.pack({{5, pattern(500, 5)}, {6, pattern(600, 6)}, {7, pattern(70, 7)}}, method_t::NONE);
  const std::string path = write(part.build());
  Ovik ovik(path, &fmk, &log);
  std::vector<std::pair<uint64_t, Ovik::event_t>> events;
  ovik = Ovik::handler_t([&](uint64_t bytes, Ovik::event_t kind) { events.push_back({bytes, kind}); });
  std::vector<char> out;
  ASSERT_TRUE(ovik.get(6, out));
  EXPECT_EQ(out, pattern(600, 6));
  ASSERT_TRUE(ovik.get(5, out));
  EXPECT_EQ(out, pattern(500, 5));
  EXPECT_EQ(ovik.side(7, 0), pattern(70, 7));
  const std::vector<std::pair<uint64_t, Ovik::event_t>> expected{
      {600, Ovik::event_t::READ}, {500, Ovik::event_t::READ}, {70, Ovik::event_t::READ}};
  EXPECT_EQ(events, expected);
  EXPECT_TRUE(captured.reports().empty()) << dump();

  // The bytes of the other pieces are never read: overwriting them does not change item 6.
  std::vector<char> bytes = testing::readBytes(path);
  const std::vector<char> six = pattern(600, 6);
  const auto at = std::search(bytes.begin(), bytes.end(), six.begin(), six.end());
  ASSERT_NE(at, bytes.end());
  std::fill(bytes.begin() + (at - bytes.begin()) - 500, at, 'x');
  std::fill(at + 600, at + 670, 'y');
  testing::writeBytes(path, bytes);
  Ovik again(path, &fmk, &log);
  ASSERT_TRUE(again.get(6, out));
  EXPECT_EQ(out, six);
  ASSERT_TRUE(again.get(5, out));
  EXPECT_EQ(out, std::vector<char>(500, 'x'));
}

TEST_F(OvikRead, EncryptedFramesNeedTheRightPassword) {
  struct Case {
    std::string password;
    std::string message;
  };
  const Case cases[] = {
      {"", "OVIK: A password is required to decrypt data"},
      {"wrong", std::string("OVIK: ") + wrongPasswordOrDamage},
  };
  PartBuilder part(nullptr);
  part.password = "right";
  part.pack({{5, pattern(400, 5)}}, method_t::LZ4, cipher_t::AES256);
  const std::string path = write(part.build());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    captured.clear();
    Ovik ovik(path, &fmk, &log);
    ovik.crypto(c.password, "", cipher_t::AES256);
    uint64_t eventBytes = 99;
    int eventCount = 0;
    ovik = Ovik::handler_t([&](uint64_t bytes, Ovik::event_t) { eventBytes = bytes, ++eventCount; });
    std::vector<char> out;
    EXPECT_FALSE(ovik.get(5, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(logged(c.message, Log::flag_t::ERROR)) << dump();
    EXPECT_EQ(eventCount, 1);
    EXPECT_EQ(eventBytes, 0u);
    // Nothing was cached: with the right password the frame is read from the file.
    ovik.crypto("right", "", cipher_t::AES256);
    EXPECT_TRUE(ovik.get(5, out));
    EXPECT_EQ(out, pattern(400, 5));
    EXPECT_EQ(eventCount, 2);
  }
}

TEST_F(OvikRead, ClearFrameInAnEncryptedPartIsReadWithAWarning) {
  PartBuilder part(nullptr);
  part.password = "right";
  part.pack({{5, pattern(400, 5)}}, method_t::LZ4, cipher_t::AES128);
  part.pack({{6, pattern(300, 6)}}, method_t::LZ4, cipher_t::NONE);
  const std::string path = write(part.build());
  ASSERT_EQ(testing::readBytes(path)[10], 1);  // the preamble says encrypted
  Ovik ovik(path, &fmk, &log);
  ovik.crypto("right", "", cipher_t::AES128);
  std::vector<char> out;
  ASSERT_TRUE(ovik.get(5, out));
  EXPECT_TRUE(captured.reports().empty()) << dump();
  ASSERT_TRUE(ovik.get(6, out));
  EXPECT_EQ(out, pattern(300, 6));
  EXPECT_TRUE(logged("OVIK: Frame [1] is stored without encryption in an encrypted container [" + path + "]",
                     Log::flag_t::WARNING))
      << dump();
  // Without a password nothing was promised, so nothing is said.
  captured.clear();
  Ovik plain(path, &fmk, &log);
  ASSERT_TRUE(plain.get(6, out));
  EXPECT_TRUE(captured.reports().empty()) << dump();
}

// Base64 is an encoding, not a cipher: whoever can write the file can write such a frame with a
// fitting checksum. In a part that says it is encrypted, read with a password, it is refused as
// the keyed metadata record refuses it; elsewhere it reads as before.
TEST_F(OvikRead, UnkeyedFrameInAnEncryptedPartIsRefused) {
  struct Case {
    const char* name;
    cipher_t cipher;
    uint8_t flag;
    bool read;
  };
  const Case cases[] = {
      {"Base64, encrypted part", cipher_t::BASE64, 1, false},
      {"code 320, encrypted part", static_cast<cipher_t>(320), 1, false},
      {"Base64, part not marked encrypted", cipher_t::BASE64, 0, true},
      {"AES, encrypted part", cipher_t::AES192, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    captured.clear();
    PartBuilder part(nullptr);
    part.password = "right";
    part.encryptFlag = c.flag;
    part.pack({{5, pattern(400, 5)}}, method_t::LZ4, c.cipher);
    const std::string path = write(part.build());
    Ovik ovik(path, &fmk, &log);
    ovik.crypto("right", "", cipher_t::AES192);
    std::vector<char> out = bytesOf("stale");
    EXPECT_EQ(ovik.get(5, out), c.read);
    if (c.read) {
      EXPECT_EQ(out, pattern(400, 5));
      EXPECT_TRUE(captured.reports().empty()) << dump();
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_TRUE(logged("OVIK: Frame [0] of an encrypted container [" + path + "] is not encrypted",
                         Log::flag_t::ERROR))
          << dump();
    }
  }
}

TEST_F(OvikRead, DamagedFramesAndPieces) {
  struct Case {
    const char* name;
    std::function<void(PartBuilder&)> damage;
    std::string message;
    Log::flag_t flag;
  };
  const Case cases[] = {
      {"frame not listed", [](PartBuilder& p) { p.frames[0].listed = false; },
       "OVIK: Frame was not found in this container", Log::flag_t::ERROR},
      {"stored size 0", [](PartBuilder& p) { p.frames[0].sizeOverride = 0; },
       "OVIK: Data frame in this container is damaged", Log::flag_t::ERROR},
      // The last frame in the file, so that it runs past the end and over no other frame.
      {"stored size past the end",
       [](PartBuilder& p) {
         p.frames[0].sizeOverride = 0xFFFFFFF0u;
         std::swap(p.frames[0], p.frames[1]);
       },
       "OVIK: Read record from file [PATH] is failed", Log::flag_t::ERROR},
      {"position past the end", [](PartBuilder& p) { p.pieces[0].position = 1ULL << 40; },
       "OVIK: Read record from file [PATH] is failed", Log::flag_t::ERROR},
      {"position wrapping", [](PartBuilder& p) { p.pieces[0].position = UINT64_MAX - 3; },
       "OVIK: Read record from file [PATH] is failed", Log::flag_t::ERROR},
      {"payload offset 0", [](PartBuilder& p) { p.payloadOverride = 0; },
       "OVIK: Container file [PATH] is damaged", Log::flag_t::ERROR},
      {"payload offset past the end", [](PartBuilder& p) { p.payloadOverride = 1ULL << 33; },
       "OVIK: Container file [PATH] is damaged", Log::flag_t::ERROR},
      {"piece past its frame", [](PartBuilder& p) { p.pieces[0].length = 5000; },
       "OVIK: Incorrect index record in container [PATH]", Log::flag_t::ERROR},
      {"piece offset wrapping 32 bits", [](PartBuilder& p) { p.pieces[0].offset = 0xFFFFFFFFu; },
       "OVIK: Incorrect index record in container [PATH]", Log::flag_t::ERROR},
      {"wrong method", [](PartBuilder& p) { p.frames[0].methodOverride = 2; },
       "OVIK: Incorrect index record in container [PATH]", Log::flag_t::ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    captured.clear();
    PartBuilder part(nullptr);
    part.pack({{5, pattern(1000, 5)}}, method_t::ZSTD);
    part.pack({{6, bytesOf("a frame that stays listed")}});
    c.damage(part);
    const std::string path = write(part.build());
    Ovik ovik(path, &fmk, &log);
    std::vector<char> out = bytesOf("stale");
    EXPECT_FALSE(ovik.get(5, out));
    EXPECT_TRUE(out.empty());
    std::string expected = c.message;
    if (const size_t at = expected.find("PATH"); at != std::string::npos) expected.replace(at, 4, path);
    if (std::string(c.name) == "wrong method") {
      // The codec reports the cause; the piece is simply not there.
      EXPECT_FALSE(captured.reports().empty());
    } else {
      EXPECT_TRUE(logged(expected, c.flag)) << dump();
    }
  }
}

// A frame listed under the same low 32 bits as another one must not be served from the other's
// cache entry.
TEST_F(OvikRead, FramesWhoseIdsShareTheLow32BitsStayApart) {
  PartBuilder part(nullptr);
  part.pack({{5, bytesOf("first frame's bytes")}}, method_t::NONE, cipher_t::NONE, 7);
  part.pack({{6, bytesOf("other frame's bytes")}}, method_t::NONE, cipher_t::NONE, 7 + (1ULL << 32));
  Ovik ovik(write(part.build()), &fmk, &log);
  std::vector<char> out;
  ASSERT_TRUE(ovik.get(5, out));
  EXPECT_EQ(out, bytesOf("first frame's bytes"));
  ASSERT_TRUE(ovik.get(6, out));
  EXPECT_EQ(out, bytesOf("other frame's bytes"));
}

// The cache is only an optimisation: a frame larger than its capacity is still read.
TEST_F(OvikRead, FrameLargerThanTheCacheIsStillRead) {
  PartBuilder part(nullptr);
  const std::vector<char> big = pattern(64 * 1024, 9);
  part.pack({{5, big}, {6, bytesOf("tail")}}, method_t::LZ4);
  Ovik ovik(write(part.build()), &fmk, &log);
  ASSERT_TRUE(ovik.scale(0, 0, 0, 4096));
  std::vector<char> out;
  ASSERT_TRUE(ovik.get(5, out));
  EXPECT_EQ(out, big);
  ASSERT_TRUE(ovik.get(6, out));
  EXPECT_EQ(out, bytesOf("tail"));
  EXPECT_TRUE(captured.reports().empty()) << dump();
}

TEST_F(OvikRead, ItemsOfSeveralPiecesAreJoinedInPieceOrder) {
  const std::vector<char> data = pattern(10000, 4);
  PartBuilder part(nullptr);
  part.password = "pw";
  // Frames laid out in the file in an order other than their ids and the pieces' order.
  part.split(9, data, {3000, 4000, 3000}, method_t::ZSTD, cipher_t::AES256);
  std::swap(part.frames[0], part.frames[2]);
  part.pack({{3, bytesOf("small")}});
  Ovik ovik(write(part.build()), &fmk, &log);
  ovik.crypto("pw", "", cipher_t::AES256);
  std::vector<char> out;
  ASSERT_TRUE(ovik.get(9, out)) << dump();
  EXPECT_EQ(out, data);
  EXPECT_EQ(ovik.sides(9), 3u);
  EXPECT_EQ(ovik.side(9, 1), std::vector<char>(data.begin() + 3000, data.begin() + 7000));
}

// An opened part answers alike whether its tables are in id order (then looked up where they lie)
// or not (then taken into maps at the opening), and either way takes a change and a rewrite.
TEST_F(OvikRead, TablesInAnyOrderAnswerAlike) {
  const std::vector<char> split = pattern(10000, 4);
  const std::vector<char> small = pattern(700, 6);
  enum class order_t { SORTED, RECORDS_OUT_OF_ORDER, FRAMES_OUT_OF_ORDER, BOTH_OUT_OF_ORDER };
  for (const order_t order : {order_t::SORTED, order_t::RECORDS_OUT_OF_ORDER, order_t::FRAMES_OUT_OF_ORDER,
                              order_t::BOTH_OUT_OF_ORDER}) {
    SCOPED_TRACE(static_cast<int>(order));
    captured.clear();
    PartBuilder part(nullptr);
    part.tablesAsGiven = true;
    part.inject = pattern(5000, 8);  // most of the meta block
    part.split(9, split, {3000, 4000, 3000}, method_t::LZ4);
    part.pack({{5, small}, {6, bytesOf("sixth")}}, method_t::ZSTD);
    part.pack({{12, bytesOf("twelfth")}});
    if (order == order_t::RECORDS_OUT_OF_ORDER || order == order_t::BOTH_OUT_OF_ORDER) {
      // Item 12 first; item 9's pieces keep their order.
      std::rotate(part.pieces.begin(), part.pieces.end() - 1, part.pieces.end());
    }
    if (order == order_t::FRAMES_OUT_OF_ORDER || order == order_t::BOTH_OUT_OF_ORDER) {
      std::reverse(part.frames.begin(), part.frames.end());
    }
    const std::string path = write(part.build(), "order" + std::to_string(static_cast<int>(order)) + ".avn");
    {
      Ovik ovik(path, &fmk, &log);
      ASSERT_TRUE(ovik.fetch()) << dump();
      EXPECT_EQ(ovik.inject(), part.inject);
      std::vector<char> out;
      ASSERT_TRUE(ovik.get(9, out)) << dump();
      EXPECT_EQ(out, split);
      ASSERT_TRUE(ovik.get(5, out)) << dump();
      EXPECT_EQ(out, small);
      EXPECT_EQ(ovik.get<std::string>(6), "sixth");
      EXPECT_EQ(ovik.get<std::string>(12), "twelfth");
      EXPECT_EQ(ovik.sides(9), 3u);
      EXPECT_EQ(ovik.sides(12), 1u);
      EXPECT_EQ(ovik.side(9, 1), std::vector<char>(split.begin() + 3000, split.begin() + 7000));
      EXPECT_TRUE(ovik.side(9, 3).empty());
      EXPECT_TRUE(ovik.has(12));
      EXPECT_FALSE(ovik.has(11));
      std::map<uint64_t, std::vector<char>> streamed;
      EXPECT_TRUE(ovik.stream({9, 12}, [&](const Ovik::Stretch& stretch) {
        std::vector<char>& item = streamed[stretch.id];
        if (item.size() < stretch.at + stretch.size) item.resize(stretch.at + stretch.size);
        if (stretch.data != nullptr) {
          std::memcpy(item.data() + stretch.at, stretch.data, stretch.size);
        } else {
          EXPECT_EQ(::pread(stretch.fd, item.data() + stretch.at, stretch.size, static_cast<off_t>(stretch.position)),
                    static_cast<ssize_t>(stretch.size));
        }
        return true;
      }));
      EXPECT_EQ(streamed[9], split);
      EXPECT_EQ(streamed[12], bytesOf("twelfth"));
      EXPECT_TRUE(captured.reports().empty()) << dump();
      EXPECT_FALSE(ovik.get(11, out));
      EXPECT_TRUE(loggedPart("[11] Record is not found")) << dump();

      EXPECT_TRUE(ovik.del(5));
      EXPECT_FALSE(ovik.del(5));
      EXPECT_TRUE(ovik.set(20, std::string("twentieth")));
      EXPECT_TRUE(ovik.has(20));
      ASSERT_TRUE(ovik.commit()) << dump();
    }
    Ovik reopened(path, &fmk, &log);
    EXPECT_EQ(reopened.inject(), part.inject);
    std::vector<char> out;
    EXPECT_FALSE(reopened.get(5, out));
    EXPECT_EQ(reopened.get<std::string>(20), "twentieth");
    EXPECT_EQ(reopened.get<std::string>(6), "sixth");
    ASSERT_TRUE(reopened.get(9, out)) << dump();
    EXPECT_EQ(out, split);
  }
}

// A stream hands out every item's bytes as get() reads them, each frame read once, in the order
// the frames lie in the file: a clear frame as ranges of the file, the others decoded in
// stretches. Items of several pieces, pieces sharing bytes, an item the part does not hold and a
// reader that stops are all met.
TEST_F(OvikRead, StreamGivesEveryItemAsGetDoes) {
  const std::vector<char> big = prose<std::vector<char>>(3u << 20, 5);  // several stretches long
  const std::vector<char> split = pattern(10000, 4);
  const std::vector<char> small = pattern(700, 6);
  struct Case {
    method_t method;
    cipher_t cipher;
  };
  for (const Case c : {Case{method_t::NONE, cipher_t::NONE}, Case{method_t::LZ4, cipher_t::NONE},
                       Case{method_t::ZSTD, cipher_t::NONE}, Case{method_t::LZMA, cipher_t::NONE},
                       Case{method_t::GZIP, cipher_t::NONE}, Case{method_t::BZIP2, cipher_t::NONE},
                       Case{method_t::BROTLI, cipher_t::NONE}, Case{method_t::DEFLATE, cipher_t::NONE},
                       Case{method_t::ZSTD, cipher_t::AES256}, Case{method_t::LZ4, cipher_t::AES128},
                       Case{method_t::BZIP2, cipher_t::AES192}}) {
    SCOPED_TRACE(::testing::Message() << "method " << int(c.method) << " cipher " << int(c.cipher));
    PartBuilder part(nullptr);
    part.password = c.cipher == cipher_t::NONE ? "" : "pw";
    part.split(9, split, {3000, 4000, 3000}, c.method, c.cipher);
    std::swap(part.frames[0], part.frames[2]);
    const uint64_t frame = part.pack({{5, small}, {6, big}, {7, bytesOf("tail")}}, c.method, c.cipher);
    part.pieces.push_back({8, frame, 100, 300, std::nullopt});  // inside item 5's bytes
    Ovik ovik(write(part.build(), "s" + std::to_string(int(c.method)) + std::to_string(int(c.cipher)) + ".avn"),
              &fmk, &log);
    ovik.crypto(part.password, "", c.cipher);
    std::map<uint64_t, std::vector<char>> got;
    std::vector<uint64_t> order;
    const Ovik::reader_t reader = [&](const Ovik::Stretch& stretch) {
      std::vector<char>& item = got[stretch.id];
      if (item.size() < stretch.at + stretch.size) item.resize(stretch.at + stretch.size);
      if (stretch.data != nullptr) {
        std::memcpy(item.data() + stretch.at, stretch.data, stretch.size);
      } else {
        EXPECT_EQ(c.method, method_t::NONE);
        EXPECT_EQ(::pread(stretch.fd, item.data() + stretch.at, stretch.size, static_cast<off_t>(stretch.position)),
                  static_cast<ssize_t>(stretch.size));
      }
      if (order.empty() || order.back() != stretch.id) order.push_back(stretch.id);
      return true;
    };
    EXPECT_TRUE(ovik.stream({5, 6, 7, 8, 9}, reader)) << dump();
    EXPECT_EQ(got[5], small);
    EXPECT_TRUE(got[6] == big);
    EXPECT_EQ(got[7], bytesOf("tail"));
    EXPECT_EQ(got[8], std::vector<char>(small.begin() + 100, small.begin() + 400));
    EXPECT_EQ(got[9], split);
    EXPECT_TRUE(captured.reports().empty()) << dump();

    // An item the part does not hold is reported, the others still come.
    got.clear();
    EXPECT_FALSE(ovik.stream({5, 404}, reader));
    EXPECT_EQ(got[5], small);
    EXPECT_TRUE(loggedPart("Record is not found")) << dump();
    captured.clear();

    // A reader that says stop ends the stream at once.
    size_t calls = 0;
    EXPECT_FALSE(ovik.stream({5, 6, 7, 9}, [&](const Ovik::Stretch&) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2u);
  }
}

// A frame of a streaming method is decoded only as far as the wanted piece (and the stored stretch
// that holds its end): a piece near the start of a large frame is read even when the stored stream
// is cut short well after it, while the pieces past the cut are refused, by get and by stream.
// An encrypted frame is decrypted whole, its checksum covering all of it, so there the cut shows
// at once. Intact, a piece past a decoded prefix decodes the frame again, and an item with a piece
// there is read whole: the prefix is never taken for the frame's size.
TEST_F(OvikRead, LargeFramesAreDecodedOnlyAsFarAsTheWantedPiece) {
  // Stored in two stretches and more by every method: the cut below lies past the first.
  std::vector<char> big = prose<std::vector<char>>(512u << 10, 21);
  const std::vector<char> noisy = testing::noise<std::vector<char>>(1536u << 10, 22);
  big.insert(big.end(), noisy.begin(), noisy.end());
  const std::vector<char> small = pattern(700, 5);
  struct Case {
    method_t method;
    cipher_t cipher;
  };
  for (const Case c : {Case{method_t::ZSTD, cipher_t::NONE}, Case{method_t::LZMA, cipher_t::NONE},
                       Case{method_t::GZIP, cipher_t::NONE}, Case{method_t::BZIP2, cipher_t::NONE},
                       Case{method_t::BROTLI, cipher_t::NONE}, Case{method_t::DEFLATE, cipher_t::NONE},
                       Case{method_t::GZIP, cipher_t::AES256}}) {
    SCOPED_TRACE(::testing::Message() << "method " << int(c.method) << " cipher " << int(c.cipher));
    PartBuilder part(nullptr);
    part.password = c.cipher == cipher_t::NONE ? "" : "pw";
    const uint64_t frame = part.pack({{5, small}, {6, big}, {7, bytesOf("tail")}}, c.method, c.cipher);
    part.pack({{8, bytesOf("another frame")}});
    const uint32_t tailAt = static_cast<uint32_t>(small.size() + big.size());
    part.pieces.push_back({9, frame, tailAt, 4, std::nullopt});
    part.pieces.push_back({9, 1, 0, 7, std::nullopt});
    const std::string name = "l" + std::to_string(int(c.method)) + std::to_string(int(c.cipher));
    const std::vector<char> intact = part.build();
    ASSERT_GT(part.layout.frameStored[0] * 2 / 3, 1u << 20);
    part.frames[0].sizeOverride = static_cast<uint32_t>(part.layout.frameStored[0] * 2 / 3);
    const std::vector<char> cut = part.build();

    Ovik damaged(write(cut, name + "cut.avn"), &fmk, &log);
    damaged.crypto(part.password, "", c.cipher);
    std::vector<char> out;
    EXPECT_EQ(damaged.get(5, out), c.cipher == cipher_t::NONE) << dump();
    if (c.cipher == cipher_t::NONE) {
      EXPECT_EQ(out, small);
    }
    EXPECT_FALSE(damaged.get(6, out));
    EXPECT_FALSE(damaged.get(7, out));
    std::map<uint64_t, std::vector<char>> got;
    const Ovik::reader_t reader = [&](const Ovik::Stretch& stretch) {
      std::vector<char>& item = got[stretch.id];
      if (item.size() < stretch.at + stretch.size) item.resize(stretch.at + stretch.size);
      std::memcpy(item.data() + stretch.at, stretch.data, stretch.size);
      return true;
    };
    EXPECT_FALSE(damaged.stream({5, 7}, reader));
    if (c.cipher == cipher_t::NONE) {
      EXPECT_EQ(got[5], small);
    }
    EXPECT_FALSE(captured.reports().empty());
    captured.clear();

    Ovik ovik(write(intact, name + ".avn"), &fmk, &log);
    ovik.crypto(part.password, "", c.cipher);
    size_t loads = 0;
    ovik = Ovik::handler_t([&](uint64_t, Ovik::event_t) { ++loads; });
    ASSERT_TRUE(ovik.get(5, out)) << dump();
    EXPECT_EQ(out, small);
    ASSERT_TRUE(ovik.get(9, out)) << dump();
    EXPECT_EQ(out, bytesOf("tailanother"));
    ASSERT_TRUE(ovik.get(5, out));
    EXPECT_EQ(loads, 3u);  // item 9's two frames; item 5 again from the cache
    got.clear();
    EXPECT_TRUE(ovik.stream({5, 6, 7}, reader)) << dump();
    EXPECT_TRUE(got[6] == big);
    EXPECT_EQ(got[7], bytesOf("tail"));
    EXPECT_TRUE(captured.reports().empty()) << dump();
  }
}

// One get loads and decodes each compressed frame of the item once, however many of its pieces lie
// there and whether or not the cache can hold the frame: one read event per frame, and the events
// add up to the item's size. A frame stored as it is is never loaded whole: each piece is read by
// its range, with an event of its own.
TEST_F(OvikRead, EachFrameOfAnItemIsDecodedOnce) {
  const std::vector<char> filler = pattern(64 * 1024, 3);
  const std::vector<char> data = pattern(96 * 1024, 4);
  struct Case {
    const char* name;
    std::function<void(PartBuilder&, method_t)> build;
    std::vector<char> item;
    size_t frames;
  };
  std::vector<char> scattered;
  for (size_t k = 0; k < 12; ++k) scattered.push_back(filler[k * 5000]);
  const Case cases[] = {
      {"twelve one-byte pieces in one frame",
       [&](PartBuilder& p, method_t method) {
         const uint64_t frame = p.pack({{5, filler}}, method);
         for (uint32_t k = 0; k < 12; ++k) p.pieces.push_back({9, frame, k * 5000, 1, std::nullopt});
       },
       scattered, 1},
      {"six frames of 16 KiB",
       [&](PartBuilder& p, method_t method) { p.split(9, data, std::vector<size_t>(6, 16 * 1024), method); },
       data, 6},
  };
  for (const Case& c : cases) {
    for (method_t method : {method_t::NONE, method_t::ZSTD}) {
      for (uint32_t capacity : {4096u, 40960u, 0u}) {
        SCOPED_TRACE(std::string(c.name) + ", method " + std::to_string(static_cast<int>(method)) +
                     ", cache " + std::to_string(capacity));
        PartBuilder part(nullptr);
        c.build(part, method);
        Ovik ovik(write(part.build()), &fmk, &log);
        ASSERT_TRUE(ovik.scale(0, 0, 0, capacity));
        std::atomic<size_t> loads{0};
        std::atomic<uint64_t> bytes{0};
        ovik = Ovik::handler_t([&](uint64_t size, Ovik::event_t) { ++loads, bytes += size; });
        std::vector<char> out;
        ASSERT_TRUE(ovik.get(9, out)) << dump();
        EXPECT_TRUE(out == c.item);
        const auto pieces = static_cast<size_t>(std::count_if(
            part.pieces.begin(), part.pieces.end(), [](const PartBuilder::Piece& p) { return p.item == 9; }));
        EXPECT_EQ(loads.load(), method == method_t::NONE ? pieces : c.frames);
        EXPECT_EQ(bytes.load(), c.item.size());
      }
    }
  }
}

TEST_F(OvikRead, ItemWithOneDamagedPieceGivesNothing) {
  const std::vector<char> data = pattern(9000, 4);
  struct Case {
    const char* name;
    method_t method;
    std::function<void(PartBuilder&)> damage;
  };
  const Case cases[] = {
      {"raw frame, piece past its end", method_t::NONE, [](PartBuilder& p) { p.pieces[1].length = 3001; }},
      {"compressed frame, piece past its end", method_t::ZSTD, [](PartBuilder& p) { p.pieces[1].length = 3001; }},
      {"compressed frame, length far past it", method_t::ZSTD,
       [](PartBuilder& p) { p.pieces[2].length = 0xFFFFFF00u; }},
      {"frame missing", method_t::LZ4, [](PartBuilder& p) { p.frames[1].listed = false; }},
      {"frame bytes damaged", method_t::LZ4, [](PartBuilder& p) { p.frames[2].methodOverride = 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    captured.clear();
    PartBuilder part(nullptr);
    part.split(9, data, {3000, 3000, 3000}, c.method);
    c.damage(part);
    Ovik ovik(write(part.build()), &fmk, &log);
    std::vector<char> out = bytesOf("stale");
    EXPECT_FALSE(ovik.get(9, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(captured.reports().empty());
  }
}

// An item is never empty: pieces that hold nothing give false, one piece or several.
TEST_F(OvikRead, ItemWhosePiecesHoldNothingIsNotRead) {
  for (size_t count : {1, 2, 3}) {
    SCOPED_TRACE(count);
    PartBuilder part(nullptr);
    const uint64_t frame = part.pack({{5, bytesOf("the frame's bytes")}});
    for (size_t k = 0; k < count; ++k) part.pieces.push_back({9, frame, 3, 0, std::nullopt});
    Ovik ovik(write(part.build()), &fmk, &log);
    std::vector<char> out = bytesOf("stale");
    EXPECT_FALSE(ovik.get(9, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(ovik.get(5, out));
  }
}

TEST_F(OvikRead, ItemAboveMaxBoxIsRefusedBeforeItIsSized) {
  PartBuilder part(nullptr);
  part.split(9, pattern(3000, 1), {1500, 1500});
  Ovik ovik(write(part.build()), &fmk, &log);
  ASSERT_TRUE(ovik.scale(2000, 0, 0, 0));
  std::vector<char> out;
  EXPECT_FALSE(ovik.get(9, out));
  EXPECT_TRUE(logged("OVIK: Data size [9] is too high and exceeds 2000 bytes", Log::flag_t::ERROR)) << dump();
}

// Decompression is bounded by what the side records need: a frame that expands far beyond the
// pieces it is said to hold is not inflated without limit.
TEST_F(OvikRead, DecompressionIsCappedByTheSideRecords) {
  PartBuilder part(nullptr);
  std::vector<char> huge(4u << 20, 'z');  // 4 MiB of one byte: a few hundred compressed bytes
  part.pack({{5, huge}}, method_t::ZSTD);
  part.pieces[0].length = 100;  // the table says the frame holds 100 bytes
  const std::vector<char> bytes = part.build();
  ASSERT_LT(bytes.size(), 4096u);
  Ovik ovik(write(bytes), &fmk, &log);
  // With frames of at most 64 KiB + 1 KiB, nothing legitimate decodes to more.
  ASSERT_TRUE(ovik.scale(0, 65536, 1024, 0));
  std::vector<char> out;
  EXPECT_FALSE(ovik.get(5, out));
  EXPECT_TRUE(out.empty());
}

// A rewrite keeps a frame whole when some of its pieces were deleted, so the frame decodes to
// more than its remaining side records name; it must still read.
TEST_F(OvikRead, FrameWithDeletedTailPiecesStillReads) {
  for (method_t method : {method_t::LZ4, method_t::ZSTD, method_t::GZIP, method_t::BROTLI}) {
    SCOPED_TRACE(int(method));
    PartBuilder part(nullptr);
    part.pack({{5, pattern(700, 5)}, {6, pattern(5000, 6)}}, method);
    part.pieces.pop_back();  // item 6 deleted
    Ovik ovik(write(part.build()), &fmk, &log);
    std::vector<char> out;
    ASSERT_TRUE(ovik.get(5, out)) << dump();
    EXPECT_EQ(out, pattern(700, 5));
    EXPECT_TRUE(captured.reports().empty()) << dump();
    captured.clear();
  }
}

// A stored counter below the listed frame ids would hand a new frame an id that is taken.
TEST_F(OvikRead, NextFrameIdIsRaisedPastTheListedFrames) {
  PartBuilder part(nullptr);
  part.pack({{5, bytesOf("in frame zero")}});
  part.pack({{6, bytesOf("in frame one")}});
  part.next = 0;
  const std::string path = write(part.build());
  {
    Ovik ovik(path, &fmk, &log);
    ASSERT_TRUE(ovik.set(7, bytesOf("new item").data(), 8));
    ASSERT_TRUE(ovik.commit()) << dump();
  }
  Ovik reopened(path, &fmk, &log);
  std::vector<char> out;
  ASSERT_TRUE(reopened.get(5, out)) << dump();
  EXPECT_EQ(out, bytesOf("in frame zero"));
  ASSERT_TRUE(reopened.get(6, out)) << dump();
  EXPECT_EQ(out, bytesOf("in frame one"));
  ASSERT_TRUE(reopened.get(7, out)) << dump();
  EXPECT_EQ(out, bytesOf("new item"));
}

// The writer never hands out a frame id the reader refuses: once the last id is used, a commit
// that needs a new frame fails and the file stays as it was.
TEST_F(OvikRead, CommitNeedingAnIdPastTheLastFailsAndLeavesTheFile) {
  PartBuilder part(nullptr);
  part.pack({{5, bytesOf("stored")}});
  part.next = (1ULL << 63) - 1;  // one id left
  const std::string path = write(part.build());
  {
    Ovik ovik(path, &fmk, &log);
    ASSERT_TRUE(ovik.set(6, bytesOf("takes the last id")));
    ASSERT_TRUE(ovik.commit()) << dump();
  }
  const std::vector<char> before = testing::readBytes(path);
  {
    Ovik ovik(path, &fmk, &log);
    ASSERT_TRUE(ovik.set(7, bytesOf("finds no id")));
    EXPECT_FALSE(ovik.commit());
    EXPECT_TRUE(logged("OVIK: Frame ids of container [" + path + "] are used up", Log::flag_t::ERROR)) << dump();
  }
  EXPECT_EQ(testing::readBytes(path), before);
  Ovik reopened(path, &fmk, &log);
  std::vector<char> out;
  ASSERT_TRUE(reopened.get(6, out)) << dump();
  EXPECT_EQ(out, bytesOf("takes the last id"));
  EXPECT_FALSE(reopened.has(7));
}

// ---- staged items ----

TEST_F(OvikRead, NewPartServesStagedItemsWithoutAFile) {
  Ovik ovik(dir.path("fresh.avn"), &fmk, &log);
  ASSERT_TRUE(ovik.set(7, bytesOf("staged").data(), 6));
  EXPECT_EQ(ovik.state(), Ovik::state_t::CREATED);
  std::vector<char> out;
  ASSERT_TRUE(ovik.get(7, out));
  EXPECT_EQ(out, bytesOf("staged"));
  EXPECT_FALSE(ovik.get(8, out));
}

TEST_F(OvikRead, OpenedPartServesStoredBytesUntilTheNextCommit) {
  PartBuilder part(nullptr);
  part.pack({{5, bytesOf("stored")}});
  Ovik ovik(write(part.build()), &fmk, &log);
  ASSERT_TRUE(ovik.set(5, bytesOf("staged again").data(), 12));
  ASSERT_TRUE(ovik.set(6, bytesOf("only staged").data(), 11));
  std::vector<char> out;
  ASSERT_TRUE(ovik.get(5, out));
  EXPECT_EQ(out, bytesOf("stored"));
  ASSERT_TRUE(ovik.get(6, out));
  EXPECT_EQ(out, bytesOf("only staged"));
}

TEST_F(OvikRead, TypedReads) {
  PartBuilder part(nullptr);
  std::vector<char> number(4);
  const int value = -123456;
  std::memcpy(number.data(), &value, 4);
  part.pack({{5, number}, {6, bytesOf("text")}});
  Ovik ovik(write(part.build()), &fmk, &log);
  EXPECT_EQ(ovik.get<int>(5), -123456);
  EXPECT_EQ(ovik.get<std::string>(6), "text");
  EXPECT_EQ(ovik.get<int>(99), 0);
}

}  // namespace
}  // namespace brivok
