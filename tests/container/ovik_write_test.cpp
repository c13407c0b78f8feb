// The part-file writer: the bytes it lays down, its thresholds, framing, dump positions, rewrites
// and the key/value operations that feed it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "container/ovik.hpp"
#include "runtime/lock.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/part_parser.hpp"
#include "support/samples.hpp"
#include "support/scratch.hpp"
#include "vorlan_version.hpp"

namespace brivok {
namespace {

using namespace std::string_literals;
using testing::bytesOf;
using testing::noise;
using testing::ParsedPart;
using testing::ParsedSide;
using testing::parsePart;
using testing::pattern;
using testing::prose;
using testing::readBytes;
using testing::writeBytes;

// The info content without author, contacts, copyright and description: two dates, six text
// lengths, "Linux" and the version of this build (74 bytes for 3.0.3).
const size_t infoContentFixed = 8 + 8 + 6 * 8 + 5 + std::strlen(buildVersion);

// Fixture for every case below: each test gets a fresh scratch folder, a captured framework and
// log that the tests query for messages, and a Hash codec on the same log that the parser uses to
// unpack and decode what a part wrote.
class OvikWrite : public ::testing::Test {
 protected:
  std::unique_ptr<Ovik> open(const std::string& name) {
    // Parts are always opened by a name inside the scratch folder, so everything a part makes (its
    // file, its temporary folder, its chunks) can be listed through scratch.entries afterwards.
    return std::make_unique<Ovik>(scratch.path(name), &messages.fmk, &messages.log);
  }
  // Item 1 committed into part, then item 2 dumped into a chunk; the name of the part's temporary
  // folder below the scratch folder.
  std::string dumpedAfterCommit(Ovik& part) {
    // The commit turns the part into an opened one, so the later dump of item 2 is a rewrite's
    // dump and lands as a chunk in the temporary folder rather than in the part file itself.
    EXPECT_TRUE(part.set(1, std::string("stored")));
    EXPECT_TRUE(part.commit());
    EXPECT_TRUE(part.set(2, std::string("dumped")));
    EXPECT_GT(part.dump(0), 0u);
    // Only the folder's last path component is returned, because scratch.entries takes names
    // relative to the scratch folder.
    return std::filesystem::path(part.tempPath()).filename().string();
  }
  ParsedPart parse(const std::string& name) {
    // The parser works on the raw file bytes; a parse failure is reported through EXPECT and the
    // partly filled result is still returned, so callers must not rely on its fields when ok is
    // false.
    ParsedPart part = parsePart(readBytes(scratch.path(name)), codec);
    EXPECT_TRUE(part.ok) << part.error;
    return part;
  }
  std::string itemText(const ParsedPart& part, uint64_t id) {
    // An empty vector comes back when the item is absent or cannot be decoded, so itemText then
    // yields an empty string.
    const std::vector<char> bytes = part.item(id, codec);
    return std::string(bytes.begin(), bytes.end());
  }
  uint64_t now() const {
    // Milliseconds from the same framework the part uses, so the before/after bounds are in the
    // unit the info block stores its dates in.
    return messages.fmk.timestamp<unsigned long>(Framework::chrono_t::MILLISECONDS);
  }

  testing::ScratchDir scratch;
  testing::CapturedLog messages;
  Hash codec{&messages.log};
};

// ---- bytes on disk ----

TEST_F(OvikWrite, SmallPartIsLaidOutByteForByte) {
  // The method is set to LZ4 before anything is staged, so both the meta body and any frame large
  // enough would use it; the 11 raw bytes of the frame stay below the packing threshold and are
  // stored as they are.
  auto part = open("small.avn");
  *part = Hash::method_t::LZ4;
  ASSERT_TRUE(part->inject(bytesOf("INJ")));
  ASSERT_TRUE(part->set(1, "hello"s));
  ASSERT_TRUE(part->set(2, "world!"s));
  const uint64_t before = now();
  ASSERT_TRUE(part->commit());
  const uint64_t after = now();

  const std::vector<char> file = readBytes(scratch.path("small.avn"));
  // The meta body as the table lays it out: next frame id 1, one frame {id 0, 11 bytes, no
  // cipher, stored as is}, two side records sharing frame 0.
  const std::vector<unsigned char> body = {
      0x01, 0, 0, 0, 0, 0, 0, 0,                          // next
      0x01, 0, 0, 0, 0, 0, 0, 0,                          // frame count
      0x00, 0, 0, 0, 0, 0, 0, 0, 0x0b, 0, 0, 0, 0, 0, 0,  // frame 0: 11 bytes, cipher 0, method 0
      0x02, 0, 0, 0, 0, 0, 0, 0,                          // side count
      0x01, 0, 0, 0, 0, 0, 0, 0,                          // item 1
      0x00, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 0, 0, 0x05, 0, 0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0,
      0x02, 0, 0, 0, 0, 0, 0, 0,                          // item 2
      0x00, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0x06, 0, 0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0,
  };
  // The same body as LZ4 packs it (checked below to unpack to the table's body).
  const std::vector<unsigned char> packedBody = {
      0x22, 0x01, 0x00, 0x01, 0x00, 0x04, 0x08, 0x00, 0x04, 0x02, 0x00, 0x12, 0x0b, 0x09,
      0x00, 0x12, 0x02, 0x07, 0x00, 0x0d, 0x1f, 0x00, 0x00, 0x02, 0x00, 0x10, 0x05, 0x05,
      0x00, 0x03, 0x02, 0x00, 0x04, 0x28, 0x00, 0x04, 0x02, 0x00, 0x00, 0x1c, 0x00, 0xc0,
      0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  std::vector<char> unpacked;
  // The packed table is checked to unpack to the plain body first, so a mismatch further down
  // points at the layout, not at a stale packed table.
  codec.decompress(reinterpret_cast<const char*>(packedBody.data()), packedBody.size(),
                   Hash::method_t::LZ4, unpacked);
  ASSERT_EQ(unpacked, std::vector<char>(body.begin(), body.end()));

  // The fixed header: the six signature letters, then the four bytes and one byte after them,
  // exactly as the reader expects them; eleven bytes before the payload length.
  std::vector<unsigned char> expected = {'V', 'O', 'R', 'L', 'A', 'N', 0x02, 0, 0, 0, 0x00};
  // Meta length counts the 8-byte inject length, the 3 inject bytes, one byte that follows the
  // inject area and the packed body; here 8 + 3 + 1 + 56 = 68.
  const uint64_t metaLength = 8 + 3 + 1 + packedBody.size();
  const uint64_t infoLength = 1 + infoContentFixed;
  // 19 is the 11-byte header plus the 8-byte payload length; each 8 is a block's own length field.
  // The payload therefore ends where the first frame begins, and every frame byte follows it.
  const uint64_t payload = 19 + 8 + metaLength + 8 + infoLength;
  // Little-endian, least significant byte first, the order every 64-bit field in the part uses.
  const auto put64 = [&](uint64_t value) {
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<unsigned char>(value >> (8 * i)));
  };
  const auto putText = [&](const std::string& text) {
    put64(text.size());
    expected.insert(expected.end(), text.begin(), text.end());
  };
  put64(payload);
  put64(metaLength);
  put64(3);
  expected.insert(expected.end(), {'I', 'N', 'J', 0x01});
  expected.insert(expected.end(), packedBody.begin(), packedBody.end());
  put64(infoLength);
  // Below the 128-byte packing threshold, so the method byte is zero and the content follows
  // verbatim.
  expected.push_back(0x00);  // the info content (74 bytes with version 3.0.3): stored as is
  const size_t datesAt = expected.size();
  put64(0);  // date and update: the time of the write, checked apart
  put64(0);
  // The six texts in the order the reader indexes them: system, author, version, then the three
  // empty ones; each is a 64-bit length followed by its bytes.
  putText("Linux");
  putText("");
  putText(buildVersion);
  putText("");
  putText("");
  putText("");
  const std::string frame = "helloworld!";
  // Items 1 and 2 share frame 0, so the part ends with their bytes back to back and no separator.
  expected.insert(expected.end(), frame.begin(), frame.end());

  ASSERT_EQ(file.size(), expected.size());
  const uint64_t date = ParsedPart::le(file, datesAt, 8);
  EXPECT_EQ(ParsedPart::le(file, datesAt + 8, 8), date);
  EXPECT_GE(date, before);
  EXPECT_LE(date, after);
  // The two dates are copied from the file into the expectation, so the whole-file comparison
  // below checks every byte except the write time, which the bounds above already checked.
  for (size_t i = 0; i < 16; ++i) expected[datesAt + i] = static_cast<unsigned char>(file[datesAt + i]);
  EXPECT_EQ(file, std::vector<char>(expected.begin(), expected.end()));
}

TEST_F(OvikWrite, PartWithOnlyAnInjectAreaEndsWithItsInfoBlock) {
  auto part = open("inject.avn");
  ASSERT_TRUE(part->inject(bytesOf("metadata record")));
  ASSERT_TRUE(part->commit());
  const ParsedPart parsed = parse("inject.avn");
  // With no items there are no frames and no side records, so the payload length equals the whole
  // file length.
  EXPECT_TRUE(parsed.frames.empty());
  EXPECT_TRUE(parsed.sides.empty());
  EXPECT_EQ(parsed.payload, parsed.file.size());
  EXPECT_EQ(std::string(parsed.inject.begin(), parsed.inject.end()), "metadata record");
  // NONE as the part's method packs the meta body with BROTLI.
  EXPECT_EQ(parsed.metaMethod, static_cast<uint8_t>(Hash::method_t::BROTLI));
}

// Packed above 128 bytes, but kept as it is when it would shrink more than a reader lets a
// block expand (1,024 times).
TEST_F(OvikWrite, InfoContentIsPackedAbove128Bytes) {
  struct Case {
    size_t author;  // the content is infoContentFixed bytes plus the author's
    uint8_t method;
  };
  // With the fixed content added, the first author gives 128 bytes (kept as is), the second 129
  // (packed), and the third a megabyte of one letter, which packs far beyond a 1,024 times ratio
  // and is therefore stored raw.
  for (const Case& c : {Case{128 - infoContentFixed, 0},
                        Case{129 - infoContentFixed, static_cast<uint8_t>(Hash::method_t::BROTLI)},
                        Case{1 << 20, 0}}) {
    SCOPED_TRACE(c.author);
    const std::string name = "info" + std::to_string(c.author) + ".avn";
    auto part = open(name);
    Ovik::Info info;
    info.author = std::string(c.author, 'a');
    *part = info;
    ASSERT_TRUE(part->set(1, "x"s));
    ASSERT_TRUE(part->commit());
    const ParsedPart parsed = parse(name);
    EXPECT_EQ(parsed.content.size(), infoContentFixed + c.author);
    EXPECT_EQ(parsed.infoMethod, c.method);
    ASSERT_EQ(parsed.texts.size(), 6u);
    EXPECT_EQ(parsed.texts[1], info.author);
    EXPECT_EQ(parsed.texts[0], "Linux");
    EXPECT_EQ(parsed.texts[2], buildVersion);
    // Opening the file again and fetching proves the reader accepts both the packed and the raw
    // info block and returns the author unchanged.
    auto back = open(name);
    ASSERT_TRUE(back->fetch());
    EXPECT_EQ(static_cast<Ovik::Info>(*back).author, info.author);
  }
}

TEST_F(OvikWrite, FramesArePackedAbove256RawBytesWithTheItemsMethod) {
  struct Case {
    size_t size;
    Hash::method_t staged;
    uint8_t method;  // in the frame table
  };
  // The part's method is ZSTD. 256 bytes stay raw, 257 are packed with the part's method, an item
  // staged with LZ4 keeps LZ4 when it is above the threshold, and at 200 bytes it stays raw
  // whatever it was staged with.
  const Case cases[] = {
      {256, Hash::method_t::NONE, 0},
      {257, Hash::method_t::NONE, static_cast<uint8_t>(Hash::method_t::ZSTD)},
      {300, Hash::method_t::LZ4, static_cast<uint8_t>(Hash::method_t::LZ4)},
      {200, Hash::method_t::LZ4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string name = "frame" + std::to_string(c.size) + ".avn";
    auto part = open(name);
    *part = Hash::method_t::ZSTD;
    const std::vector<char> data = pattern(c.size);
    ASSERT_TRUE(part->set(1, data.data(), data.size(), c.staged));
    ASSERT_TRUE(part->commit());
    const ParsedPart parsed = parse(name);
    ASSERT_EQ(parsed.frames.size(), 1u);
    EXPECT_EQ(parsed.frames[0].method, c.method);
    // A raw frame keeps its exact size; a packed one must be smaller than the data, since pattern
    // output compresses.
    if (c.method == 0) {
      EXPECT_EQ(parsed.frames[0].size, c.size);
    } else {
      EXPECT_LT(parsed.frames[0].size, c.size);
    }
    // Whatever the method, the parser must give back the original bytes.
    EXPECT_EQ(parsed.item(1, codec), data);
  }
}

// ---- framing ----

TEST_F(OvikWrite, FramingFollowsTheLimits) {
  struct Piece {
    // Frames are addressed by their position in the parsed table, whose order follows frame ids,
    // so a case can name a frame without knowing its id.
    size_t frame;  // index in frame-id order
    uint32_t offset;
    uint32_t length;
  };
  struct Case {
    const char* name;
    std::vector<size_t> items;  // sizes of items 1, 2, ...
    std::vector<uint32_t> frames;
    std::vector<std::vector<Piece>> pieces;  // per item
    // The next frame id after the commit; a frame that is opened and then dropped still uses up an
    // id, which is why a single 100-byte frame leaves next at 2.
    uint64_t next;
  };
  // maxFrame 100, minFrame 10: a frame closes when it reaches 100 bytes or the next piece would
  // take it past 110.
  const Case cases[] = {
      {"two and a half frames", {250}, {100, 100, 50}, {{{0, 0, 100}, {1, 0, 100}, {2, 0, 50}}}, 3},
      {"a tail up to minFrame stays with its piece", {110}, {110}, {{{0, 0, 110}}}, 2},
      {"a longer tail is a piece of its own", {111}, {100, 11}, {{{0, 0, 100}, {1, 0, 11}}}, 2},
      {"small items share a frame", {30, 30, 30}, {90}, {{{0, 0, 30}}, {{0, 30, 30}}, {{0, 60, 30}}}, 1},
      {"a full frame closes at once and the empty one is dropped", {100}, {100}, {{{0, 0, 100}}}, 2},
      {"a piece without room opens a frame", {60, 60}, {60, 60}, {{{0, 0, 60}}, {{1, 0, 60}}}, 2},
      {"a piece within the tail joins the frame", {60, 50}, {110}, {{{0, 0, 60}}, {{0, 60, 50}}}, 2},
      {"a large item after a small one",
       {30, 250},
       {30, 100, 100, 50},
       {{{0, 0, 30}}, {{1, 0, 100}, {2, 0, 100}, {3, 0, 50}}},
       4},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "framing" + std::to_string(++n) + ".avn";
    auto part = open(name);
    // Only maxFrame and minFrame are set; zero for the other two keeps their defaults, as the
    // scale test below shows.
    ASSERT_TRUE(part->scale(0, 100, 10, 0));
    std::vector<std::vector<char>> items;
    for (size_t i = 0; i < c.items.size(); ++i) {
      // Noise with a different seed per item keeps the frames raw (method 0 is checked below) and
      // makes any mixed-up piece visible in the final comparison.
      items.push_back(noise(c.items[i], i + 1));
      ASSERT_TRUE(part->set(i + 1, items.back().data(), items.back().size()));
    }
    ASSERT_TRUE(part->commit());
    const ParsedPart parsed = parse(name);
    EXPECT_EQ(parsed.next, c.next);
    ASSERT_EQ(parsed.frames.size(), c.frames.size());
    std::vector<uint64_t> positions;
    uint64_t position = 0;
    for (size_t f = 0; f < c.frames.size(); ++f) {
      EXPECT_EQ(parsed.frames[f].size, c.frames[f]) << "frame " << f;
      EXPECT_EQ(parsed.frames[f].method, 0);
      // Each frame's position is the running sum of the sizes before it, which is what every side
      // record of that frame must carry.
      positions.push_back(position);
      position += parsed.frames[f].size;
    }
    for (size_t i = 0; i < c.items.size(); ++i) {
      const std::vector<ParsedSide> sides = parsed.sidesOf(i + 1);
      ASSERT_EQ(sides.size(), c.pieces[i].size()) << "item " << i + 1;
      for (size_t p = 0; p < sides.size(); ++p) {
        const Piece& piece = c.pieces[i][p];
        EXPECT_EQ(sides[p].frame, parsed.frames[piece.frame].id);
        EXPECT_EQ(sides[p].offset, piece.offset);
        EXPECT_EQ(sides[p].length, piece.length);
        EXPECT_EQ(sides[p].position, positions[piece.frame]);
      }
      EXPECT_EQ(parsed.item(i + 1, codec), items[i]);
    }
  }
}

TEST_F(OvikWrite, ScaleRefusesLimitsBeyondTheFileFields) {
  auto part = open("scale.avn");
  // 0xFFFFFF00 plus 0xFF is 0xFFFFFFFF, which fits in 32 bits, so this pair is accepted.
  EXPECT_TRUE(part->scale(0, 0xFFFFFF00u, 0xFFu, 0));
  EXPECT_EQ(part->maxFrame(), 0xFFFFFF00u);
  // 0xFFFFFF00 plus 0x100 is 0x100000000, one past 32 bits, so the call is refused, and nothing
  // from it is applied: neither the limits nor the maxBox of 20 passed alongside.
  EXPECT_FALSE(part->scale(20, 0xFFFFFF00u, 0x100u, 0));
  EXPECT_EQ(part->maxFrame(), 0xFFFFFF00u);
  EXPECT_EQ(part->minFrame(), 0xFFu);
  EXPECT_EQ(part->maxBox(), Ovik::defaultMaxBox);
  // Zero for a limit means its default, so this call resets the frame limits set above.
  EXPECT_TRUE(part->scale(0, 0, 0, 0));
  EXPECT_EQ(part->maxFrame(), Ovik::defaultMaxFrame);
  EXPECT_EQ(part->minFrame(), Ovik::defaultMinFrame);
}

// ---- dumps ----

TEST_F(OvikWrite, DumpedFramesFollowTheFramesCopiedFromTheFile) {
  auto part = open("positions.avn");
  const std::vector<char> first = noise(100, 1);
  ASSERT_TRUE(part->set(1, first.data(), first.size()));
  // The first commit writes item 1 as a 100-byte frame at position 0.
  ASSERT_TRUE(part->commit());

  // maxFrame 500 lets item 2 (300 bytes) and item 3 (500 bytes) each take one frame, giving three
  // frames in all.
  ASSERT_TRUE(part->scale(0, 500, 10, 0));
  const std::vector<char> second = noise(300, 2);
  const std::vector<char> third = noise(500, 3);
  ASSERT_TRUE(part->set(2, second.data(), second.size()));
  ASSERT_TRUE(part->set(3, third.data(), third.size()));
  // The dump returns the bytes it framed: 300 + 500 = 800.
  EXPECT_EQ(part->dump(7), 800u);
  ASSERT_TRUE(part->commit());

  const ParsedPart parsed = parse("positions.avn");
  ASSERT_EQ(parsed.frames.size(), 3u);
  EXPECT_EQ(parsed.sidesOf(1).at(0).position, 0u);
  EXPECT_EQ(parsed.sidesOf(2).at(0).position, 100u);
  // The frames copied from the file come first: 100 for item 1, then 300 for item 2, so item 3
  // begins at 400.
  EXPECT_EQ(parsed.sidesOf(3).at(0).position, 400u);
  EXPECT_EQ(parsed.item(1, codec), first);
  EXPECT_EQ(parsed.item(2, codec), second);
  EXPECT_EQ(parsed.item(3, codec), third);
}

// A sweep of the temporary directories ended runs left behind takes only those nobody holds.
TEST_F(OvikWrite, TheTemporaryDirectoryIsHeldWhileThePartUsesIt) {
  auto part = open("held.avn");
  const std::vector<char> stored = noise(16, 9);
  ASSERT_TRUE(part->set(9, stored.data(), stored.size()));
  // After a commit the part counts as opened, so the next dump makes a chunk in the temporary
  // directory.
  ASSERT_TRUE(part->commit());
  ASSERT_TRUE(part->set(1, stored.data(), stored.size()));
  EXPECT_EQ(part->dump(1), 16u);
  const std::string directory = part->tempPath();
  ASSERT_TRUE(std::filesystem::is_directory(directory));
  errno = 0;
  // While the part lives, its directory lock is held, so a second hold fails with EWOULDBLOCK
  // rather than waiting; this is what keeps a sweep off a live part.
  EXPECT_FALSE(holdDirectory(directory));
  EXPECT_EQ(errno, EWOULDBLOCK);
  // Destroying the part releases the lock and removes its temporary directory.
  part.reset();
  EXPECT_FALSE(std::filesystem::exists(directory));
}

// The chunks of a rewrite (a new part's dumps land in the part itself, below).
TEST_F(OvikWrite, ChunksAreLaidOutByKeyThenInTheOrderTheyWereMade) {
  auto part = open("keys.avn");
  // An empty dump returns zero and makes neither a chunk nor the temporary directory.
  EXPECT_EQ(part->dump(0), 0u);  // nothing staged: no chunk, no directory
  EXPECT_FALSE(std::filesystem::exists(part->tempPath()));
  const std::vector<char> stored = noise(16, 9);
  ASSERT_TRUE(part->set(9, stored.data(), stored.size()));
  ASSERT_TRUE(part->commit());

  const std::vector<char> a = noise(10, 1), b = noise(20, 2), c = noise(40, 3);
  ASSERT_TRUE(part->set(1, a.data(), a.size()));
  // Chunks made with key 5 (10 bytes, then 40) and key 2 (20 bytes) show that order in the file
  // comes from the key first and from creation order only within a key.
  EXPECT_EQ(part->dump(5), 10u);
  ASSERT_TRUE(part->set(2, b.data(), b.size()));
  EXPECT_EQ(part->dump(2), 20u);
  ASSERT_TRUE(part->set(3, c.data(), c.size()));
  EXPECT_EQ(part->dump(5), 40u);

  // Each chunk: private, made exclusively, named by its time and the part's extension.
  const std::vector<std::string> chunks = scratch.entries(
      std::filesystem::path(part->tempPath()).filename().string());
  ASSERT_EQ(chunks.size(), 3u);
  for (const std::string& chunk : chunks) {
    EXPECT_NE(chunk.find(".tmp.avn"), std::string::npos) << chunk;
    struct stat entry;
    ASSERT_EQ(::stat((part->tempPath() + "/" + chunk).c_str(), &entry), 0);
    // Only the owner may read or write a chunk.
    EXPECT_EQ(entry.st_mode & 0777, 0600u);
  }

  ASSERT_TRUE(part->commit());
  const ParsedPart parsed = parse("keys.avn");
  EXPECT_EQ(parsed.sidesOf(9).at(0).position, 0u);
  EXPECT_EQ(parsed.sidesOf(2).at(0).position, 16u);
  EXPECT_EQ(parsed.sidesOf(1).at(0).position, 36u);
  // Item 9 from the file takes 0 to 16, then key 2's chunk (item 2, 20 bytes) ends at 36, key 5's
  // first chunk (item 1, 10 bytes) ends at 46, and key 5's second chunk holds item 3.
  EXPECT_EQ(parsed.sidesOf(3).at(0).position, 46u);
  EXPECT_EQ(parsed.item(3, codec), c);
  // Copied chunks are gone.
  EXPECT_TRUE(scratch.entries(std::filesystem::path(part->tempPath()).filename().string()).empty());
}

TEST_F(OvikWrite, ItemsStagedAfterTheLastDumpAreWrittenToo) {
  auto part = open("tail.avn");
  const std::vector<char> a = noise(64, 1), b = noise(32, 2);
  ASSERT_TRUE(part->set(1, a.data(), a.size()));
  // The part is new here, so this dump lands in the part itself; item 2 is staged afterwards and
  // is framed by the commit.
  ASSERT_GT(part->dump(0), 0u);
  ASSERT_TRUE(part->set(2, b.data(), b.size()));
  ASSERT_TRUE(part->commit());
  const ParsedPart parsed = parse("tail.avn");
  EXPECT_EQ(parsed.item(1, codec), a);
  EXPECT_EQ(parsed.item(2, codec), b);
  // Item 2 starts right after the 64 bytes of the dumped item 1.
  EXPECT_EQ(parsed.sidesOf(2).at(0).position - parsed.sidesOf(1).at(0).position, 64u);
}

// A new part that nothing was dumped for is framed by the commit and written straight into the
// file: no temporary chunk is made, and the frames are those a dump would have made.
TEST_F(OvikWrite, NewPartWithoutADumpIsWrittenInPlace) {
  struct Case {
    const char* name;
    Hash::method_t method;
    bool encrypted;
  };
  const Case cases[] = {{"NONE", Hash::method_t::NONE, false},
                        {"LZ4", Hash::method_t::LZ4, false},
                        {"ZSTD AES-128", Hash::method_t::ZSTD, true}};
  for (const Case& row : cases) {
    std::vector<char> frameBytes[2];
    for (const bool dumped : {false, true}) {
      const std::string name = std::string(dumped ? "dumped " : "direct ") + row.name + ".avn";
      auto part = open(name);
      // maxFrame 4096 and minFrame 256 with forty items of a few kilobytes give several frames,
      // enough for any difference between the two paths to show.
      ASSERT_TRUE(part->scale(0, 4096, 256, 0));
      *part = row.method;
      // The same password and cipher for both variants; with an empty salt the frames come out
      // byte for byte alike, which the comparison at the end relies on.
      if (row.encrypted) part->crypto("pass", "", Hash::cipher_t::AES128);
      for (uint64_t id = 1; id <= 40; ++id) {
        // Even ids get noise, odd ids get prose, so with a packing method some frames shrink and
        // others do not.
        ASSERT_TRUE(part->set(id, id % 2 == 0 ? noise(100 + id * 37, id) : prose(100 + id * 53, id)));
      }
      if (dumped) {
        ASSERT_GT(part->dump(0), 0u);
      }
      ASSERT_TRUE(part->commit()) << row.name;
      // Neither path leaves a temporary directory behind after the commit.
      EXPECT_FALSE(std::filesystem::exists(part->tempPath())) << row.name;
      for (uint64_t id = 1; id <= 40; ++id) {
        EXPECT_EQ(part->get<std::vector<char>>(id),
                  id % 2 == 0 ? noise(100 + id * 37, id) : prose(100 + id * 53, id))
            << row.name << ", item " << id;
      }
      // The parser needs the password to read the encrypted meta.
      if (row.encrypted) codec.password("pass");
      const ParsedPart parsed = parse(name);
      EXPECT_GT(parsed.frames.size(), 3u);
      // A dumped part's frames may follow the room its header was given, which a filler takes up.
      const std::vector<testing::ParsedFrame> fillers = parsed.unnamed();
      ASSERT_EQ(fillers.size(), dumped && row.method == Hash::method_t::NONE ? 1u : 0u) << row.name;
      // The frame bytes are compared from the first real frame on: after the payload, and after
      // the filler when a dumped NONE part has one.
      const uint64_t first = parsed.payload + (fillers.empty() ? 0 : fillers[0].size);
      frameBytes[dumped ? 1 : 0].assign(parsed.file.begin() + static_cast<std::ptrdiff_t>(first),
                                        parsed.file.end());
    }
    // The direct write and the dump-then-commit path must produce the same frame bytes for every
    // method and cipher.
    EXPECT_EQ(frameBytes[0], frameBytes[1]) << row.name;
  }
}

// The memory of items a dump has written is handed out again for the next items; what comes back
// is sized as asked and stages like any vector.
TEST_F(OvikWrite, DumpedItemsGiveTheirMemoryToTheNextItems) {
  auto part = open("reuse.avn");
  std::vector<char> first = noise(5000, 1);
  // The buffer's address is kept so it can be compared with the memory handed out after the dump.
  const char* memory = first.data();
  // Moved in, so the part owns this very buffer and can hand it out again once the dump has
  // written it.
  ASSERT_TRUE(part->set(1, std::move(first)));
  ASSERT_GT(part->dump(0), 0u);
  std::vector<char> second = part->reusable(4000);
  EXPECT_EQ(second.size(), 4000u);
  // The same allocation comes back, resized to the 4000 bytes asked for, smaller than its 5000.
  EXPECT_EQ(second.data(), memory);
  const std::vector<char> bytes = noise(4000, 2);
  std::copy(bytes.begin(), bytes.end(), second.begin());
  ASSERT_TRUE(part->set(2, std::move(second)));
  // The only spare buffer was taken above, so this one is freshly allocated, yet still sized as
  // asked.
  EXPECT_EQ(part->reusable(10).size(), 10u);  // nothing spare: fresh memory
  ASSERT_TRUE(part->commit());
  const ParsedPart parsed = parse("reuse.avn");
  EXPECT_EQ(parsed.item(1, codec), noise(5000, 1));
  EXPECT_EQ(parsed.item(2, codec), bytes);
}

// ---- rewrites ----

TEST_F(OvikWrite, RewriteKeepsASharedFrameWholeAndDropsAFrameWithNothingLeft) {
  auto part = open("shared.avn");
  ASSERT_TRUE(part->inject(bytesOf("tree")));
  ASSERT_TRUE(part->set(1, "alpha"s));
  ASSERT_TRUE(part->set(2, "beta"s));
  ASSERT_TRUE(part->commit());

  // Deleting returns true only the first time; a repeated deletion of the same id is refused.
  EXPECT_TRUE(part->del(1));
  EXPECT_FALSE(part->del(1));
  EXPECT_TRUE(part->has(1));  // until the commit
  ASSERT_TRUE(part->commit());
  ParsedPart parsed = parse("shared.avn");
  ASSERT_EQ(parsed.frames.size(), 1u);
  // "alpha" and "beta" share one 9-byte frame; it is copied whole, so beta keeps its offset of 5
  // inside it.
  EXPECT_EQ(parsed.frames[0].size, 9u);  // copied whole, dead piece included
  ASSERT_EQ(parsed.sides.size(), 1u);
  EXPECT_EQ(parsed.sides[0].item, 2u);
  EXPECT_EQ(parsed.sides[0].offset, 5u);
  EXPECT_EQ(itemText(parsed, 2), "beta");
  EXPECT_FALSE(part->has(1));

  EXPECT_TRUE(part->del(2));
  ASSERT_TRUE(part->commit());
  parsed = parse("shared.avn");
  EXPECT_TRUE(parsed.frames.empty());
  EXPECT_TRUE(parsed.sides.empty());
  EXPECT_EQ(parsed.payload, parsed.file.size());
  // With every item deleted the frame table is empty, but the next frame id stays where it was and
  // is never reset to 0.
  EXPECT_EQ(parsed.next, 1u);  // ids are never reused
}

TEST_F(OvikWrite, RewriteOfAnOpenedFileDropsDeletedItems) {
  {
    auto part = open("reopen.avn");
    ASSERT_TRUE(part->set(1, "alpha"s));
    ASSERT_TRUE(part->set(2, "beta"s));
    // maxFrame 5 and minFrame 1 put "alpha" and "beta" into separate frames, so deleting item 1
    // leaves a frame with nothing in it, which the rewrite drops.
    ASSERT_TRUE(part->scale(0, 5, 1, 0));  // one frame per item
    ASSERT_TRUE(part->commit());
  }
  auto part = open("reopen.avn");
  ASSERT_TRUE(part->del(1));
  ASSERT_TRUE(part->commit());
  const ParsedPart parsed = parse("reopen.avn");
  EXPECT_EQ(parsed.frames.size(), 1u);
  EXPECT_EQ(itemText(parsed, 2), "beta");
  EXPECT_TRUE(parsed.sidesOf(1).empty());
  // A third opening reads the rewritten file from scratch, so it sees only what was written, with
  // nothing left over from the object above.
  auto again = open("reopen.avn");
  EXPECT_EQ(again->get<std::string>(2), "beta");
  EXPECT_FALSE(again->has(1));
}

TEST_F(OvikWrite, ReplacedItemsKeepOnlyTheirNewBytes) {
  auto part = open("replace.avn");
  ASSERT_TRUE(part->set(1, "old bytes"s));
  ASSERT_TRUE(part->set(2, "other"s));
  ASSERT_TRUE(part->commit());
  EXPECT_TRUE(part->set(1, "newer"s));
  // Two replacements before the commit: only the last is written, and item 1 ends up with a single
  // side record.
  EXPECT_TRUE(part->set(1, "newest"s));
  EXPECT_TRUE(part->has(1));
  ASSERT_TRUE(part->commit());
  const ParsedPart parsed = parse("replace.avn");
  EXPECT_EQ(itemText(parsed, 1), "newest");
  EXPECT_EQ(itemText(parsed, 2), "other");
  EXPECT_EQ(parsed.sidesOf(1).size(), 1u);
}

TEST_F(OvikWrite, RemovalMarkCoversOnlyThePiecesThatExistedWhenItWasMade) {
  struct Case {
    const char* name;
    bool storedFirst;  // the old bytes are in the file (opened part) or in a chunk (new part)
  };
  for (const Case& c : {Case{"opened part", true}, Case{"new part", false}}) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.storedFirst ? "opened" : "new") + "-mark.avn";
    auto part = open(name);
    ASSERT_TRUE(part->set(1, "first"s));
    ASSERT_TRUE(part->set(2, "kept"s));
    if (c.storedFirst) {
      ASSERT_TRUE(part->commit());
    } else {
      // For the new part the old bytes go into the part by a dump, so the second dump below frames
      // the replacement while the old piece is still present.
      ASSERT_GT(part->dump(0), 0u);
    }
    ASSERT_TRUE(part->set(1, "second"s));
    // The replacement is framed before the commit; a removal mark that covered it would delete the
    // new bytes along with the old.
    ASSERT_GT(part->dump(0), 0u);  // the new bytes are framed before the commit
    ASSERT_TRUE(part->commit());
    const ParsedPart parsed = parse(name);
    EXPECT_EQ(itemText(parsed, 1), "second");
    EXPECT_EQ(itemText(parsed, 2), "kept");
  }
}

TEST_F(OvikWrite, DeletionInAnOpenedPartLeavesAStagedOnlyItemStaged) {
  auto part = open("staged.avn");
  ASSERT_TRUE(part->set(1, "stored"s));
  ASSERT_TRUE(part->commit());
  ASSERT_TRUE(part->set(2, "staged"s));
  // In an opened part deletion only reaches items the file holds; an item that is staged only is
  // refused and stays staged.
  EXPECT_FALSE(part->del(2));
  EXPECT_TRUE(part->has(2));
  ASSERT_TRUE(part->commit());
  EXPECT_EQ(itemText(parse("staged.avn"), 2), "staged");
}

TEST_F(OvikWrite, DeletionInANewPartDropsTheStagedItem) {
  auto part = open("newdel.avn");
  ASSERT_TRUE(part->set(1, "a"s));
  ASSERT_TRUE(part->set(2, "b"s));
  // In a new part the staged item itself is dropped, so deleting it again is refused and has
  // reports it gone.
  EXPECT_TRUE(part->del(1));
  EXPECT_FALSE(part->del(1));
  EXPECT_FALSE(part->has(1));
  // An item already dumped into a chunk is still the part's to delete.
  ASSERT_TRUE(part->set(3, "c"s));
  ASSERT_GT(part->dump(0), 0u);
  EXPECT_TRUE(part->has(3));
  EXPECT_TRUE(part->del(3));
  ASSERT_TRUE(part->commit());
  const ParsedPart parsed = parse("newdel.avn");
  EXPECT_TRUE(parsed.sidesOf(1).empty());
  EXPECT_TRUE(parsed.sidesOf(3).empty());
  EXPECT_EQ(itemText(parsed, 2), "b");
}

TEST_F(OvikWrite, UnchangedOpenedPartIsRewrittenOnlyForItsInjectArea) {
  auto part = open("same.avn");
  ASSERT_TRUE(part->set(1, "content"s));
  ASSERT_TRUE(part->commit());
  const std::vector<char> before = readBytes(scratch.path("same.avn"));
  // An opened part with nothing changed is not rewritten: commit returns false and the file stays
  // byte for byte the same.
  EXPECT_FALSE(part->commit());
  EXPECT_EQ(readBytes(scratch.path("same.avn")), before);

  ASSERT_TRUE(part->inject(bytesOf("records")));
  ASSERT_TRUE(part->commit());
  ASSERT_TRUE(part->commit());  // committed twice: rewritten from its own frames
  const ParsedPart parsed = parse("same.avn");
  EXPECT_EQ(itemText(parsed, 1), "content");
  EXPECT_EQ(std::string(parsed.inject.begin(), parsed.inject.end()), "records");
  // Rewriting from its own frames keeps the single frame instead of adding a copy.
  EXPECT_EQ(parsed.frames.size(), 1u);
}

TEST_F(OvikWrite, NewPartWithNothingToWriteIsNotWritten) {
  auto part = open("empty.avn");
  // A part that was neither opened from a file nor given content has nothing loaded, and commit
  // logs that.
  EXPECT_FALSE(part->commit());  // not opened
  EXPECT_TRUE(messages.has("Cannot commit not loaded data"));
  ASSERT_TRUE(part->inject(std::vector<char>{}));  // makes the part new
  // An empty inject area still counts as nothing to write, so no file is made.
  EXPECT_FALSE(part->commit());
  EXPECT_FALSE(std::filesystem::exists(scratch.path("empty.avn")));
}

TEST_F(OvikWrite, RewriteKeepsThePermissionBits) {
  auto part = open("mode.avn");
  ASSERT_TRUE(part->set(1, "x"s));
  ASSERT_TRUE(part->commit());
  // The mode is changed behind the part's back, between two commits.
  ASSERT_EQ(::chmod(scratch.path("mode.avn").c_str(), 0640), 0);
  ASSERT_TRUE(part->set(2, "y"s));
  ASSERT_TRUE(part->commit());
  struct stat entry;
  ASSERT_EQ(::stat(scratch.path("mode.avn").c_str(), &entry), 0);
  // The rewrite replaces the file and applies the permission bits the old file had at that moment.
  EXPECT_EQ(entry.st_mode & 07777, 0640u);
  // Only the part and the temporary directory of the object are there: no leftovers.
  EXPECT_EQ(scratch.entries().size(), 2u);
}

TEST_F(OvikWrite, RewriteThroughALinkReplacesTheFileItNames) {
  ASSERT_EQ(::mkdir(scratch.path("real").c_str(), 0700), 0);
  {
    Ovik part(scratch.path("real/data.avn"), &messages.fmk, &messages.log);
    ASSERT_TRUE(part.set(1, "one"s));
    ASSERT_TRUE(part.commit());
  }
  // A relative link to the real file; the part is then opened through the link's name.
  ASSERT_EQ(::symlink("real/data.avn", scratch.path("link.avn").c_str()), 0);
  auto part = open("link.avn");
  ASSERT_TRUE(part->set(2, "two"s));
  ASSERT_TRUE(part->commit());
  struct stat entry;
  ASSERT_EQ(::lstat(scratch.path("link.avn").c_str(), &entry), 0);
  // The link itself survives the rewrite as a link; the new content goes into the file it names.
  EXPECT_TRUE(S_ISLNK(entry.st_mode));
  const ParsedPart parsed = parse("real/data.avn");
  EXPECT_EQ(itemText(parsed, 1), "one");
  EXPECT_EQ(itemText(parsed, 2), "two");
}

// ---- staging, limits, ciphers ----

TEST_F(OvikWrite, InvalidStagingIsRefusedQuietly) {
  auto part = open("invalid.avn");
  const char byte = 'x';
  // Each case is refused for a different reason: id 0, a null pointer, zero length, empty text, an
  // empty name, a typed value under id 0, an empty typed vector.
  EXPECT_FALSE(part->set(0, &byte, 1));
  EXPECT_FALSE(part->set(1, nullptr, 1));
  EXPECT_FALSE(part->set(1, &byte, 0));
  EXPECT_FALSE(part->set(1, ""s));
  EXPECT_FALSE(part->set(""s, "text"s));
  EXPECT_FALSE(part->set("name"s, ""s));
  EXPECT_FALSE(part->set<int>(0, 5));
  EXPECT_FALSE(part->set<int>(1, std::vector<int>{}));
  // None of these refusals logs anything.
  EXPECT_EQ(messages.all(), "");
}

TEST_F(OvikWrite, ItemsAboveMaxBoxAreRefusedWithTheLimitInFull) {
  auto part = open("big.avn");
  // maxBox above 32 bits, so a limit kept in 32 bits would show up in the message or let the item
  // through.
  ASSERT_TRUE(part->scale(0x2540BE401ULL, 0, 0, 0));  // 10000000001: above 32 bits
  // Not allocated: the size alone is refused.
  const char byte = 'x';
  // The pointer covers a single byte, so the size check must come before any copy; the refusal
  // happens on the size alone.
  EXPECT_FALSE(part->set(42, &byte, 0x2540BE402ULL));
  // The message quotes the id and the full 64-bit limit.
  EXPECT_TRUE(messages.has("OVIK: Data size [42] is too high and exceeds 10000000001 bytes"));
  // A named item gets the same check and quotes its name instead of an id.
  EXPECT_FALSE(part->set("movie.mkv"s, &byte, 0x2540BE402ULL));
  EXPECT_TRUE(messages.has("OVIK: Data size [movie.mkv] is too high and exceeds 10000000001 bytes"));
  EXPECT_FALSE(part->has(42));
}

TEST_F(OvikWrite, AnItemAboveALoweredLimitIsRefusedAlone) {
  auto part = open("lowered.avn");
  const std::vector<char> big = noise(600), small = noise(100, 3);
  ASSERT_TRUE(part->set(1, big.data(), big.size()));
  ASSERT_TRUE(part->set(2, small.data(), small.size()));
  // The limit is lowered after both items are staged, so the check happens at the commit, which
  // drops only the 600-byte item and writes the 100-byte one.
  ASSERT_TRUE(part->scale(500, 0, 0, 0));
  ASSERT_TRUE(part->commit());
  EXPECT_TRUE(messages.has("OVIK: Data size is too high and exceeds 500 bytes"));
  const ParsedPart parsed = parse("lowered.avn");
  EXPECT_TRUE(parsed.sidesOf(1).empty());
  EXPECT_EQ(parsed.item(2, codec), small);
}

TEST_F(OvikWrite, EncryptedFramesCarryTheirChecksum) {
  auto part = open("secret.avn");
  *part = Hash::method_t::ZSTD;
  // An empty salt; the case below shows that a short salt makes key derivation fail.
  part->crypto("secret", "", Hash::cipher_t::AES256);
  const std::vector<char> data = pattern(1000);
  ASSERT_TRUE(part->set(1, data.data(), data.size()));
  ASSERT_TRUE(part->commit());
  EXPECT_TRUE(part->encrypt());

  const ParsedPart parsed = parse("secret.avn");
  EXPECT_EQ(parsed.encrypt, 1);
  ASSERT_EQ(parsed.frames.size(), 1u);
  // The frame table carries the key width in bits, not an identifier of the cipher.
  EXPECT_EQ(parsed.frames[0].cipher, 256);
  EXPECT_EQ(parsed.frames[0].method, static_cast<uint8_t>(Hash::method_t::ZSTD));
  // Without the password nothing decodes; with it the checksum holds and the item comes back.
  EXPECT_TRUE(parsed.item(1, codec).empty());
  codec.password("secret");
  EXPECT_EQ(parsed.item(1, codec), data);
  // 16 bytes of checksum more than the compressed stream.
  std::vector<char> plain;
  // The stored bytes of item 1's only piece, as they lie in the frame.
  const std::vector<char> stored = parsed.stored(parsed.sides[0]);
  codec.decode(stored.data(), stored.size(), Hash::cipher_t::AES256, plain);
  EXPECT_EQ(plain.size(), stored.size());
  std::vector<char> packed;
  codec.compress(data.data(), data.size(), Hash::method_t::ZSTD, packed);
  EXPECT_GT(stored.size(), 16u);

  auto clear = open("clear.avn");
  ASSERT_TRUE(clear->set(1, "x"s));
  ASSERT_TRUE(clear->commit());
  // A part without crypto reports false, and its file flag is 0.
  EXPECT_FALSE(clear->encrypt());
  EXPECT_EQ(parse("clear.avn").encrypt, 0);
}

TEST_F(OvikWrite, EncryptionThatYieldsNothingFailsTheFrameAndKeepsTheItem) {
  auto part = open("refused.avn");
  // A salt of 1 to 7 bytes makes every key derivation fail.
  part->crypto("secret", "abc", Hash::cipher_t::AES256);
  ASSERT_TRUE(part->set(1, "must never be stored in the clear"s));
  // The only item cannot be encrypted, so the dump writes nothing and returns zero.
  EXPECT_EQ(part->dump(0), 0u);
  EXPECT_FALSE(part->commit());
  EXPECT_TRUE(messages.has("Payload frame could not be created"));
  // A failed commit leaves no file behind, not even one holding the item unencrypted.
  EXPECT_FALSE(std::filesystem::exists(scratch.path("refused.avn")));
  // The item stays staged, so a commit with a working key can still write it.
  EXPECT_TRUE(part->has(1));

  part->crypto("secret", "", Hash::cipher_t::AES256);
  // The same staged item commits once the salt is empty.
  ASSERT_TRUE(part->commit());
  codec.password("secret");
  EXPECT_EQ(itemText(parse("refused.avn"), 1), "must never be stored in the clear");
}

// ---- naming ----

TEST_F(OvikWrite, FileNamesThePartAndItsTemporaryFiles) {
  struct Case {
    std::string path;
    // An empty full path marks a name without an extension; the directory, name and temporary path
    // are still derived.
    std::string full;  // empty: no part path
    std::string directory;
    std::string name;
    std::string extension;
  };
  const Case cases[] = {
      {"/data/box/x.avn", "/data/box/x.avn", "/data/box", "x", "avn"},
      {"/data/box/x_1.y.pvn", "/data/box/x_1.y.pvn", "/data/box", "x_1.y", "pvn"},
      {"/data/box/noext", "", "/data/box", "noext", ""},
      {"/data.d/noext", "", "/data.d", "noext", ""},
      {"/root.avn", "/root.avn", "/", "root", "avn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Ovik::File file(&messages.fmk, &messages.log);
    file = c.path;
    EXPECT_EQ(static_cast<std::string>(file), c.full);
    EXPECT_EQ(file.directory(), c.directory);
    EXPECT_EQ(file.name(), c.name);
    EXPECT_EQ(file.extension(), c.extension);
    // The temporary path sits in the part's directory and starts with "._avn_"; for the root
    // directory no extra slash is added.
    const std::string prefix = (c.directory == "/" ? "" : c.directory) + "/._avn_";
    EXPECT_EQ(file.tempPath().rfind(prefix, 0), 0u) << file.tempPath();
  }
}

TEST_F(OvikWrite, BarePartNameLivesInTheWorkingDirectory) {
  const std::string saved = std::filesystem::current_path().string();
  // The working directory is changed, so the bare name resolves into the scratch folder.
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  {
    Ovik part("bare.avn", &messages.fmk, &messages.log);
    const std::string here = std::filesystem::current_path().string();
    // The temporary directory is placed in the working directory when the part name has no
    // directory.
    EXPECT_EQ(part.tempPath().rfind(here + "/._avn_", 0), 0u) << part.tempPath();
    ASSERT_TRUE(part.set(1, "x"s));
    ASSERT_GT(part.dump(0), 0u);
    ASSERT_TRUE(part.commit());
  }
  // The working directory is restored before the checks, so the other tests are not affected even
  // when one of them fails.
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(scratch.path("bare.avn")));
  // The dump's chunk and the temporary directory are gone, leaving only the part.
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"bare.avn"});
}

TEST_F(OvikWrite, TemporaryDirectoryIsNeverTakenOver) {
  // Something already at the name the object would use: a directory of someone else's, or a
  // link. Neither is used, followed or deleted.
  ASSERT_EQ(::mkdir(scratch.path("elsewhere").c_str(), 0700), 0);
  // A file kept outside, which the link case points at; it must survive untouched.
  testing::writeBytes(scratch.path("elsewhere/keep"), bytesOf("keep"));
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "directory");
    std::string squatted;
    {
      auto part = open(link ? "l.avn" : "d.avn");
      // Chunks are made by a rewrite's dumps.
      ASSERT_TRUE(part->set(2, "y"s));
      ASSERT_TRUE(part->commit());
      // The name the part would use for its temporary directory, taken before anything is put
      // there.
      squatted = part->tempPath();
      if (link) {
        ASSERT_EQ(::symlink(scratch.path("elsewhere").c_str(), squatted.c_str()), 0);
      } else {
        ASSERT_EQ(::mkdir(squatted.c_str(), 0700), 0);
        testing::writeBytes(squatted + "/keep", bytesOf("keep"));
      }
      ASSERT_TRUE(part->set(1, "x"s));
      ASSERT_GT(part->dump(0), 0u);
      // With the name already taken, the dump uses another directory.
      EXPECT_NE(part->tempPath(), squatted);
      ASSERT_TRUE(part->commit());
    }
    // The squatter's own file and the linked folder keep their contents: neither is written into
    // nor deleted.
    EXPECT_EQ(readBytes(squatted + "/keep"), bytesOf("keep"));
    EXPECT_EQ(scratch.entries("elsewhere"), std::vector<std::string>{"keep"});
  }
}

TEST_F(OvikWrite, ItemIdsComeFromNames) {
  auto part = open("ids.avn");
  // An empty name maps to id 0, the id every staging call refuses.
  EXPECT_EQ(part->idw(""), 0u);
  EXPECT_EQ(part->idw("nodes"), part->idw("nodes"));
  // Ids are case-sensitive.
  EXPECT_NE(part->idw("nodes"), part->idw("Nodes"));
  // CityHash64 of the SHA-1 hex text of the name.
  EXPECT_EQ(part->idw("abc"), lib::CityHash64("a9993e364706816aba3e25717850c26c9cd0d89d"));
  ASSERT_TRUE(part->set("record"s, "value"s));
  ASSERT_TRUE(part->commit());
  // A named item is stored under the id idw gives for its name, so the parser finds it by that
  // number.
  EXPECT_EQ(itemText(parse("ids.avn"), part->idw("record")), "value");
}

TEST_F(OvikWrite, TypedValuesAreStoredAsTheirBytes) {
  auto part = open("typed.avn");
  ASSERT_TRUE(part->set<int>(1, -5));
  ASSERT_TRUE(part->set<double>(2, 2.5));
  ASSERT_TRUE(part->set<unsigned short>(3, std::vector<unsigned short>{1, 0x0203}));
  ASSERT_TRUE(part->set<char>(4, std::vector<char>{'a', 'b'}));
  ASSERT_TRUE(part->set<long>("named"s, 7L));
  std::vector<char> moved = bytesOf("taken over");
  ASSERT_TRUE(part->set(5, std::move(moved)));
  EXPECT_FALSE(part->set(6, std::vector<char>{}));
  ASSERT_TRUE(part->commit());
  const ParsedPart parsed = parse("typed.avn");
  // -5 as a 4-byte int in little-endian order.
  EXPECT_EQ(parsed.item(1, codec), (std::vector<char>{char(0xFB), char(0xFF), char(0xFF), char(0xFF)}));
  // Each unsigned short becomes two bytes, low byte first: 1 gives 1,0 and 0x0203 gives 3,2.
  EXPECT_EQ(parsed.item(3, codec), (std::vector<char>{1, 0, 3, 2}));
  EXPECT_EQ(itemText(parsed, 4), "ab");
  EXPECT_EQ(itemText(parsed, 5), "taken over");
  EXPECT_EQ(part->get<int>(1), -5);
  EXPECT_EQ(part->get<double>(2), 2.5);
  EXPECT_EQ(part->get<long>("named"s), 7L);
  // A missing id reads as a value-initialised int, which is 0.
  EXPECT_EQ(part->get<int>(99), 0);
}

TEST_F(OvikWrite, DataCopiesWholeValuesAndLeavesTargetsOfEmptyBuffers) {
  int value = 17;
  // An empty buffer leaves the target as it was instead of zeroing it.
  Ovik::data(std::vector<char>{}, value);
  EXPECT_EQ(value, 17);
  // One byte on little-endian gives 1 with the upper bytes zero.
  Ovik::data(std::vector<char>{1}, value);  // shorter than an int: the rest is zero
  EXPECT_EQ(value, 1);
  std::vector<short> shorts{9};
  Ovik::data(std::vector<char>{}, shorts);
  EXPECT_EQ(shorts, std::vector<short>{9});
  // Five bytes hold two shorts and one stray byte; the stray byte is ignored, so the result is 1
  // and 2.
  Ovik::data(std::vector<char>{1, 0, 2, 0, 3}, shorts);  // a partial element is dropped
  EXPECT_EQ(shorts, (std::vector<short>{1, 2}));
  std::string text = "kept";
  Ovik::data(std::vector<char>{}, text);
  EXPECT_EQ(text, "kept");
  Ovik::data(bytesOf("new"), text);
  EXPECT_EQ(text, "new");
}

TEST_F(OvikWrite, EventsCountTheBytesWrittenAndCopied) {
  uint64_t written = 0, read = 0;
  auto part = open("events.avn");
  *part = [&](uint64_t bytes, Ovik::event_t kind) {
    (kind == Ovik::event_t::WRITE ? written : read) += bytes;
  };
  const std::vector<char> a = noise(300), b = noise(200, 2);
  ASSERT_TRUE(part->set(1, a.data(), a.size()));
  // A new part's dump writes the 300 bytes into the part itself; it counts as written.
  ASSERT_EQ(part->dump(0), 300u);
  EXPECT_EQ(written, 300u);
  ASSERT_TRUE(part->set(2, b.data(), b.size()));
  ASSERT_TRUE(part->commit());
  // The commit dumps item 2's 200 bytes, then writes both items into the part, so 300 + 200 + 300
  // + 200.
  EXPECT_EQ(written, 300u + 200u + 300u + 200u);  // two chunks, then both copied into the part
  EXPECT_EQ(read, 0u);
  ASSERT_TRUE(part->del(2));
  ASSERT_TRUE(part->commit());
  // Deleting item 2 leaves a frame that must be copied from the file, which counts as read: the
  // 300 bytes of item 1.
  EXPECT_EQ(read, 300u);  // the surviving frame copied from the file
}

// A chunk goes by its name once the commit has copied it, and only while the name holds the file
// the dump made: a copy put in its place (same bytes, so the commit reads it as the chunk) stays.
TEST_F(OvikWrite, ACommitRemovesOnlyTheChunksItsDumpsMade) {
  auto part = open("swapped.avn");
  // One chunk holds item 2; the test then swaps it for a copy.
  const std::string temp = dumpedAfterCommit(*part);
  const std::vector<std::string> chunks = scratch.entries(temp);
  ASSERT_EQ(chunks.size(), 1u);
  const std::string chunk = part->tempPath() + "/" + chunks.front();
  const std::string copy = part->tempPath() + "/copy";
  std::filesystem::copy_file(chunk, copy);
  // The copy replaces the chunk by name with the same bytes, so the commit still reads the right
  // content but no longer finds the file its dump made.
  ASSERT_EQ(::rename(copy.c_str(), chunk.c_str()), 0);
  ASSERT_TRUE(part->commit());
  // The copy was not made by the dump, so it is left where it is.
  EXPECT_EQ(scratch.entries(temp), chunks);
  EXPECT_EQ(itemText(parse("swapped.avn"), 2), "dumped");
}

TEST_F(OvikWrite, ClearForgetsContentAndRemovesChunks) {
  auto part = open("clear.avn");
  const std::string temp = dumpedAfterCommit(*part);
  ASSERT_EQ(scratch.entries(temp).size(), 1u);
  // Clear drops staged and dumped content and removes the chunks.
  part->clear();
  // The part then converts to false.
  EXPECT_FALSE(static_cast<bool>(*part));
  EXPECT_TRUE(scratch.entries(temp).empty());
  // Item 1 was committed before, so it is read again from the file; item 2 existed only in the
  // removed chunk.
  EXPECT_TRUE(part->has(1));  // read again from the file
  EXPECT_FALSE(part->has(2));
}

}  // namespace
}  // namespace brivok
