// The part file's preamble, meta block, side records and info block as bytes: golden layouts,
// round trips and the refusals of the decoders, without any file.

#include "container/ovik_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/le_bytes.hpp"
#include "support/log_capture.hpp"

namespace brivok {
namespace {

using namespace ovik_format;
using testing::putBytes;
using testing::putU16;
using testing::putU32;
using testing::putU64;
using testing::putU8;

using Method = Hash::method_t;
using Cipher = Hash::cipher_t;

// Passed wherever the format functions take a limit. It is far above every inject length, record
// count and body size built in this file, so only cases that pass a small limit, such as 1 or 2,
// can reach the *_TOO_* refusals.
constexpr uint64_t noLimit = 10737418240ULL;

// Each int is narrowed to char, so golden layouts can be written as small numbers and compared
// byte for byte with the std::vector<char> the encoders fill.
std::vector<char> bytes(std::initializer_list<int> values) {
  std::vector<char> out;
  for (const int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// Copies the characters with no terminator, so text("VORL") is exactly four bytes.
std::vector<char> text(const std::string& value) { return {value.begin(), value.end()}; }

// ---- preamble ----

TEST(OvikFormatPreamble, GoldenBytesAndRoundTrip) {
  // The fields are version, encrypt flag and payload offset, as the checks below read them back.
  // All eight bytes of the offset differ, so the golden bytes show the field is little-endian:
  // 0x08 comes first.
  const Preamble written{2, 1, 0x0102030405060708ULL};
  const std::vector<char> head = encodePreamble("VORLAN", written);
  EXPECT_EQ(head, bytes({'V', 'O', 'R', 'L', 'A', 'N',                       // magic
                         0x02, 0x00, 0x00, 0x00,                             // version 2.0.0
                         0x01,                                               // encrypted
                         0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));  // payload offset
  // 6 bytes of magic + 4 of version + 1 flag + 8 of offset gives 19, and the encoder writes
  // nothing beyond that.
  ASSERT_EQ(head.size(), preambleSize);
  Preamble read;
  // The decoder is handed the same magic the encoder wrote, so DONE is the only acceptable answer
  // here.
  ASSERT_EQ(decodePreamble(head.data(), head.size(), "VORLAN", read), preamble_t::DONE);
  EXPECT_EQ(read.version, 2u);
  EXPECT_EQ(read.encrypt, 1u);
  EXPECT_EQ(read.payload, 0x0102030405060708ULL);
}

TEST(OvikFormatPreamble, ShortAndForeignStartsAreTold) {
  const std::vector<char> head = encodePreamble("VORLAN", Preamble{2, 0, 27});
  struct Case {
    const char* name;
    std::vector<char> data;
    preamble_t expected;
  };
  // Changing the last magic byte keeps the length whole, so the refusal can come only from the
  // magic comparison.
  std::vector<char> foreign = head;
  foreign[5] = 'X';
  // Shortness is told apart from a foreign start. "VORL" is a prefix of the magic, so more bytes
  // could still make it valid, and it gives SHORT. "VORLAX" has the magic's full length but
  // differs, so it is FOREIGN. Bytes after a complete preamble are ignored and still give DONE.
  const Case cases[] = {
      {"nothing", {}, preamble_t::SHORT},
      {"part of the magic", text("VORL"), preamble_t::SHORT},
      {"another magic, however short", text("VORLAX"), preamble_t::FOREIGN},
      {"another magic", foreign, preamble_t::FOREIGN},
      {"the magic and part of the fields", std::vector<char>(head.begin(), head.end() - 1),
       preamble_t::SHORT},
      {"the preamble and more",
       [&] {
         std::vector<char> longer = head;
         longer.push_back(0x55);
         return longer;
       }(),
       preamble_t::DONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every field starts at 9 so a refused decode can be shown to assign nothing; only version is
    // checked.
    Preamble read{9, 9, 9};
    EXPECT_EQ(decodePreamble(c.data.data(), c.data.size(), "VORLAN", read), c.expected);
    if (c.expected != preamble_t::DONE) {
      EXPECT_EQ(read.version, 9u) << "a refused preamble leaves the record alone";
    }
  }
}

// ---- frame table entries and side records ----

TEST(OvikFormatRecords, GoldenBytesAndRoundTrip) {
  std::vector<char> out;
  // The writer appends to out, so both records below land back to back in one vector.
  lib::ByteWriter writer(out);
  // encodeFrame and encodeSide report whether the values fit their fields; here they all do.
  ASSERT_TRUE(encodeFrame(writer, Frame{0x1122, 0x33445566, Cipher::AES256, Method::ZSTD}));
  ASSERT_TRUE(encodeSide(writer, 7, Side{9, 0x10, 0x20, 0x30}));
  // A frame record is 8 id + 4 size + 2 cipher + 1 method = 15 bytes. A side record is 8 item + 8
  // frame + 4 offset + 4 length + 8 position = 32 bytes. The cipher is a little-endian u16, hence
  // 0x00 then 0x01.
  EXPECT_EQ(out, bytes({0x22, 0x11, 0,    0,    0, 0, 0, 0,     // frame id
                        0x66, 0x55, 0x44, 0x33,                 // stored size
                        0x00, 0x01,                             // cipher 256
                        0x03,                                   // method ZSTD
                        7,    0,    0,    0,    0, 0, 0, 0,     // item id
                        9,    0,    0,    0,    0, 0, 0, 0,     // frame id
                        0x10, 0,    0,    0,                    // offset in the decoded frame
                        0x20, 0,    0,    0,                    // length
                        0x30, 0,    0,    0,    0, 0, 0, 0}));  // position from the payload offset
  // 15 + 32 = 47, so no padding or separator lies between records.
  ASSERT_EQ(out.size(), frameRecordSize + sideRecordSize);

  // The reader walks the same bytes in order, so the decodes must run in the order the records
  // were written.
  lib::ByteReader reader(out);
  Frame frame;
  uint64_t item = 0;
  Side side;
  ASSERT_TRUE(decodeFrame(reader, frame));
  ASSERT_TRUE(decodeSide(reader, item, side));
  EXPECT_EQ(frame.id, 0x1122u);
  EXPECT_EQ(frame.size, 0x33445566u);
  EXPECT_EQ(frame.cipher, Cipher::AES256);
  EXPECT_EQ(frame.method, Method::ZSTD);
  EXPECT_EQ(item, 7u);
  EXPECT_EQ(side.frame, 9u);
  EXPECT_EQ(side.offset, 0x10u);
  EXPECT_EQ(side.length, 0x20u);
  EXPECT_EQ(side.position, 0x30u);
  // The reader stands at the end, and a record that cannot be read whole is refused rather than
  // read partly.
  EXPECT_FALSE(decodeFrame(reader, frame)) << "nothing is left";
}

// Size, offset and length go in 4-byte fields; fieldLimit is the largest value they take.
TEST(OvikFormatRecords, ValuesBeyondTheirFieldsAreNotWritten) {
  constexpr uint64_t tooWide = fieldLimit + 1;
  std::vector<char> out;
  lib::ByteWriter writer(out);
  EXPECT_FALSE(encodeFrame(writer, Frame{1, tooWide, Cipher::NONE, Method::NONE}));
  EXPECT_FALSE(encodeSide(writer, 1, Side{1, tooWide, 1, 0}));
  EXPECT_FALSE(encodeSide(writer, 1, Side{1, 0, tooWide, 0}));
  // A refused record writes nothing, not even its leading id, so the caller's buffer stays
  // consistent.
  EXPECT_TRUE(out.empty());
  // fieldLimit itself is accepted, so the bound is inclusive.
  EXPECT_TRUE(encodeFrame(writer, Frame{1, fieldLimit, Cipher::NONE, Method::NONE}));
}

// ---- meta block ----

// A meta body laid out field by field, independently of the encoder.
struct Body {
  uint64_t next = 0;
  std::vector<Frame> frames;
  std::vector<std::pair<uint64_t, Side>> sides;
  // Turning this off builds a body that stops after the frame table, for the refusals that need a
  // body with no side count.
  bool countSides = true;  // false: the body ends after the frames

  // Writes the body with the test's own little-endian helpers rather than the encoder. The casts
  // narrow to the field widths shown in the golden record test: 4-byte size, offset and length,
  // 2-byte cipher, 1-byte method.
  std::vector<char> bytes() const {
    std::vector<char> out;
    putU64(out, next);
    putU64(out, frames.size());
    for (const Frame& frame : frames) {
      putU64(out, frame.id);
      putU32(out, static_cast<uint32_t>(frame.size));
      putU16(out, static_cast<uint16_t>(frame.cipher));
      putU8(out, static_cast<uint8_t>(frame.method));
    }
    if (!countSides) return out;
    putU64(out, sides.size());
    for (const auto& [item, side] : sides) {
      putU64(out, item);
      putU64(out, side.frame);
      putU32(out, static_cast<uint32_t>(side.offset));
      putU32(out, static_cast<uint32_t>(side.length));
      putU64(out, side.position);
    }
    return out;
  }
};

// The meta block without its length: inject, method byte 0, the body as it is.
std::vector<char> plainBlock(const std::vector<char>& inject, const std::vector<char>& body) {
  // The leading meta length is left off because decodeMeta takes the bytes after it. Tests that
  // start from encodeMeta output skip lengthSize for the same reason.
  std::vector<char> out;
  putU64(out, inject.size());
  putBytes(out, inject);
  putU8(out, 0);
  putBytes(out, body);
  return out;
}

TEST(OvikFormatMeta, GoldenBytesOfAStoredBody) {
  Hash codec(nullptr);
  std::vector<char> block;
  // NONE gives the body back as it is, which is stored with method byte 0.
  ASSERT_TRUE(encodeMeta(text("ab"), 5, {{4, Frame{4, 10, Cipher::NONE, Method::LZ4}}},
                         {{7, Side{4, 0, 10, 0}}}, Method::NONE, codec, noLimit, block));
  // The body is 8 next + 8 frame count + 15 frame + 8 side count + 32 side = 71. The block is 8 +
  // 2 + 1 + 71 = 82 bytes, as the first field says.
  EXPECT_EQ(block, bytes({82,  0,   0, 0, 0, 0, 0, 0,     // meta length: 8 + 2 + 1 + 71
                          2,   0,   0, 0, 0, 0, 0, 0,     // inject length
                          'a', 'b',                       // inject
                          0,                              // body stored as it is
                          5,   0,   0, 0, 0, 0, 0, 0,     // next frame id
                          1,   0,   0, 0, 0, 0, 0, 0,     // frame count
                          4,   0,   0, 0, 0, 0, 0, 0,     //   id
                          10,  0,   0, 0,                 //   stored size
                          0,   0,                         //   cipher
                          1,                              //   method LZ4
                          1,   0,   0, 0, 0, 0, 0, 0,     // side count
                          7,   0,   0, 0, 0, 0, 0, 0,     //   item id
                          4,   0,   0, 0, 0, 0, 0, 0,     //   frame
                          0,   0,   0, 0,                 //   offset
                          10,  0,   0, 0,                 //   length
                          0,   0,   0, 0, 0, 0, 0, 0}));  //   position
}

TEST(OvikFormatMeta, RoundTripsThroughACompressedBody) {
  Hash codec(nullptr);
  std::map<uint64_t, Frame> frames;
  std::multimap<uint64_t, Side> sides;
  for (uint64_t id = 0; id < 40; ++id) {
    // Odd ids take AES128 and even ids NONE, so the cipher field must survive the round trip in
    // both values.
    frames[id] = Frame{id, 1000 + id, id % 2 == 0 ? Cipher::NONE : Cipher::AES128, Method::ZSTD};
    // id / 2 gives items 100..119. Each item gets frames 2k and 2k+1 with two pieces each: four
    // pieces per item, 80 in all. The multimap keeps them in insertion order.
    sides.emplace(100 + id / 2, Side{id, id % 3, 50, id * 2000});
    sides.emplace(100 + id / 2, Side{id, 60, 70, id * 2000});
  }
  std::vector<char> block;
  ASSERT_TRUE(encodeMeta(text("inject"), 40, frames, sides, Method::BROTLI, codec, noLimit, block));
  // The leading u64 counts every byte after itself.
  ASSERT_EQ(testing::getU64(block, 0), block.size() - lengthSize);
  // The method byte follows the 8-byte inject length and the 6 bytes of "inject".
  ASSERT_EQ(block[lengthSize + 8 + 6], static_cast<char>(Method::BROTLI)) << "the body is compressed";
  // The bound is the stored size: 8 length + 8 inject length + 6 + 1 method + three 8-byte
  // counters + 40·15 + 80·32 = 3207 bytes.
  EXPECT_LT(block.size(), 8 + 8 + 6 + 1 + 3 * 8 + 40 * frameRecordSize + 80 * sideRecordSize);

  testing::CapturedLog log;
  Meta read;
  // The decoder is given the block after its length field.
  ASSERT_EQ(decodeMeta(block.data() + lengthSize, block.size() - lengthSize, noLimit, log.get(), read),
            meta_t::DONE);
  EXPECT_EQ(read.inject, text("inject"));
  EXPECT_EQ(read.next, 40u);
  ASSERT_EQ(read.frames.size(), frames.size());
  for (const auto& [id, frame] : frames) {
    EXPECT_EQ(read.frames[id].size, frame.size);
    EXPECT_EQ(read.frames[id].cipher, frame.cipher);
    EXPECT_EQ(read.frames[id].method, frame.method);
  }
  ASSERT_EQ(read.sides.size(), sides.size());
  // Walking both multimaps in step checks that pieces of one item come back in the order they were
  // written, not just as a set.
  for (auto written = sides.begin(), got = read.sides.begin(); written != sides.end(); ++written, ++got) {
    EXPECT_EQ(got->first, written->first);
    EXPECT_EQ(got->second.frame, written->second.frame);
    EXPECT_EQ(got->second.offset, written->second.offset) << "pieces keep their order";
    EXPECT_EQ(got->second.length, written->second.length);
    EXPECT_EQ(got->second.position, written->second.position);
  }
  // A successful decode writes nothing to the log.
  EXPECT_TRUE(log.take().empty());
}

TEST(OvikFormatMeta, ABodyThatWouldShrinkPastTheReadersCapIsStoredAsItIs) {
  // Side records that repeat shrink far beyond 1,024 times: a reader would refuse that.
  Hash codec(nullptr);
  std::multimap<uint64_t, Side> sides;
  // 200000 identical pieces of item 1, all in frame 0, make a body that compresses extremely well.
  for (int k = 0; k < 200000; ++k) sides.emplace(1, Side{0, 0, 1, 0});
  std::vector<char> block;
  ASSERT_TRUE(encodeMeta({}, 1, {{0, Frame{0, 1, Cipher::NONE, Method::NONE}}}, sides, Method::LZMA, codec,
                         noLimit, block));
  // The inject is empty, so the method byte comes right after its 8-byte length. Byte 0 means the
  // body was stored although LZMA was asked for.
  EXPECT_EQ(block[lengthSize + 8], 0) << "method byte";
  // The size is exactly the uncompressed layout: length, inject length, method byte, three
  // counters, one frame record and 200000 side records.
  EXPECT_EQ(block.size(), lengthSize + 8 + 1 + 3 * 8 + frameRecordSize + 200000 * sideRecordSize);
  // The method itself does shrink it that far.
  const size_t bodyAt = lengthSize + 8 + 1;
  const auto packed =
      codec.compress<std::vector<char>>(block.data() + bodyAt, block.size() - bodyAt, Method::LZMA);
  ASSERT_FALSE(packed.empty());
  // The body compresses by more than Hash::blockExpansion times, so storing it is what keeps a
  // reader that caps expansion able to open it.
  EXPECT_GT(block.size() - bodyAt, Hash::blockExpansion * packed.size());
}

TEST(OvikFormatMeta, RefusedBlocks) {
  const Frame frame4{4, 10, Cipher::NONE, Method::NONE};
  const Frame frame5{5, 10, Cipher::NONE, Method::NONE};
  // Frames 4 and 5 are 10 bytes each and lie at positions 0 and 10, back to back without overlap.
  // Every mutation below starts from this layout.
  const Body sound{6, {frame4, frame5}, {{1, Side{4, 0, 10, 0}}, {2, Side{5, 0, 10, 10}}}};
  struct Case {
    const char* name;
    std::vector<char> block;
    uint64_t limit;
    meta_t expected;
  };
  // The 2-byte inject "in" is why limit 2 passes the inject check in the count cases.
  const auto withBody = [](const Body& body) { return plainBlock(text("in"), body.bytes()); };
  const auto changed = [&](auto change) {
    Body body = sound;
    change(body);
    return withBody(body);
  };
  const std::vector<char> whole = withBody(sound);
  const Case cases[] = {
      {"sound", whole, noLimit, meta_t::DONE},
      {"cut inside the side records", std::vector<char>(whole.begin(), whole.end() - 1), noLimit,
       meta_t::DAMAGED},
      {"cut inside the inject area", bytes({9, 0, 0, 0, 0, 0, 0, 0, 'a'}), noLimit, meta_t::DAMAGED},
      {"no method byte", bytes({0, 0, 0, 0, 0, 0, 0, 0}), noLimit, meta_t::DAMAGED},
      {"an inject length above the limit", whole, 1, meta_t::INJECT_TOO_LARGE},
      {"a frame count above a limit the inject fits", changed([](Body& b) {
         // With limit 2, the inject length of 2 passes but three frames do not. No side count is
         // needed because the count is refused first.
         b.frames.assign(3, Frame{});
         b.countSides = false;
       }),
       2, meta_t::FRAMES_TOO_MANY},
      {"a side count above the limit", changed([](Body& b) {
         // Two frames fit the limit of 2, three pieces do not.
         b.sides.resize(3, {1, Side{4, 0, 1, 0}});
       }),
       2, meta_t::SIDES_TOO_MANY},
      {"cut inside the frame table", std::vector<char>(whole.begin(), whole.begin() + 8 + 2 + 1 + 16 + 20),
       noLimit, meta_t::DAMAGED},
      {"no side count", changed([](Body& b) { b.countSides = false; }), noLimit, meta_t::DAMAGED},
      {"item id 0", changed([](Body& b) { b.sides[0].first = 0; }), noLimit, meta_t::DAMAGED},
      {"one frame at two positions", changed([](Body& b) {
         // Frame 4 already lies at position 0; placing it at 10 as well is refused.
         b.sides.push_back({3, Side{4, 0, 1, 10}});
       }),
       noLimit, meta_t::DAMAGED},
      {"one frame at two positions in adjacent records", changed([](Body& b) {
         // The same clash with the records adjacent, so the check does not depend on where the
         // records sit in the table.
         b.sides.insert(b.sides.begin() + 1, {3, Side{4, 0, 1, 10}});
       }),
       noLimit, meta_t::DAMAGED},
      {"overlapping frames", changed([](Body& b) { b.sides[1].second.position = 9; }), noLimit,
       meta_t::DAMAGED},
      // The same checks whatever order the tables are in.
      {"one frame at two positions, the frame table out of order", changed([](Body& b) {
         // Swapping puts id 5 before id 4, so the checks cannot lean on an ascending frame table.
         std::swap(b.frames[0], b.frames[1]);
         b.sides.push_back({3, Side{4, 0, 1, 10}});
       }),
       noLimit, meta_t::DAMAGED},
      {"one frame at two positions, the records out of order", changed([](Body& b) {
         b.sides.insert(b.sides.begin(), {3, Side{4, 0, 1, 10}});
       }),
       noLimit, meta_t::DAMAGED},
      {"overlapping frames, the frame table out of order", changed([](Body& b) {
         std::swap(b.frames[0], b.frames[1]);
         // Frame 4 covers [0, 10); starting frame 5 at 9 overlaps one byte.
         b.sides[1].second.position = 9;
       }),
       noLimit, meta_t::DAMAGED},
      {"an unlisted frame at two positions", changed([](Body& b) {
         // Frame 8 is not in the frame table, yet its pieces are still held to one position: 30
         // and 40 conflict.
         b.sides.push_back({3, Side{8, 0, 1, 30}});
         b.sides.push_back({4, Side{5, 0, 1, 10}});
         b.sides.push_back({4, Side{8, 0, 1, 40}});
       }),
       noLimit, meta_t::DAMAGED},
      {"an unlisted frame at one position", changed([](Body& b) {
         // The same unlisted frame named twice at one position, 30, is consistent and accepted.
         b.sides.push_back({3, Side{8, 0, 1, 30}});
         b.sides.push_back({4, Side{5, 0, 1, 10}});
         b.sides.push_back({4, Side{8, 0, 1, 30}});
       }),
       noLimit, meta_t::DONE},
      {"a frame id at the limit", changed([](Body& b) { b.frames[1].id = frameIdLimit; }), noLimit,
       meta_t::DAMAGED},
      {"a next frame id past the limit", changed([](Body& b) { b.next = frameIdLimit + 1; }), noLimit,
       meta_t::DAMAGED},
      {"a body no method decodes",
       [&] {
         std::vector<char> block = whole;
         // The method byte sits after the 8-byte inject length and "in", at offset 10. An unknown
         // value gives NOT_DECODED rather than DAMAGED.
         block[8 + 2] = 99;
         return block;
       }(),
       noLimit, meta_t::NOT_DECODED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Meta read;
    // No log is passed, so every refusal path must cope with a null log.
    EXPECT_EQ(decodeMeta(c.block.data(), c.block.size(), c.limit, nullptr, read), c.expected);
  }
}

// Tables in id order are looked up where they lie, as the maps decodeMeta fills would answer;
// tables in another order are told apart.
TEST(OvikFormatMeta, TablesAreFoundWhereTheyLie) {
  const Frame first4{4, 10, Cipher::NONE, Method::NONE};
  // Id 4 is listed twice with different sizes and methods; lookups must return the first entry.
  const Frame second4{4, 99, Cipher::NONE, Method::LZ4};
  const Frame frame7{7, 20, Cipher::NONE, Method::ZSTD};
  // The frame ids run 4, 4, 7 and the items run 1, 2, 2, 2, 9, both ascending, so scanMeta can
  // mark the tables sorted. Item 2's pieces alternate between frames in piece order.
  const Body sorted{8,
                    {first4, second4, frame7},
                    {{1, Side{4, 0, 5, 0}},
                     {2, Side{7, 0, 3, 10}},
                     {2, Side{4, 5, 5, 0}},
                     {2, Side{7, 3, 4, 10}},
                     {9, Side{7, 7, 1, 10}}}};
  const std::vector<char> block = plainBlock(text("in"), sorted.bytes());
  Meta read;
  std::vector<char> expanded;
  Tables tables;
  // scanMeta leaves the tables in place and records counts and order, instead of filling the maps
  // decodeMeta builds.
  ASSERT_EQ(scanMeta(block.data(), block.size(), noLimit, nullptr, read, expanded, tables), meta_t::DONE);
  EXPECT_TRUE(tables.sorted);
  EXPECT_EQ(tables.frameCount, 3u);
  EXPECT_EQ(tables.sideCount, 5u);
  EXPECT_EQ(read.next, 8u);
  Meta decoded;
  ASSERT_EQ(decodeMeta(block.data(), block.size(), noLimit, nullptr, decoded), meta_t::DONE);

  // The ids mix listed ones with absent ids below, between and above them, up to UINT64_MAX.
  for (const uint64_t id : std::vector<uint64_t>{0, 3, 4, 5, 7, 8, UINT64_MAX}) {
    SCOPED_TRACE(id);
    Frame found;
    const auto listed = decoded.frames.find(id);
    // findFrame must answer exactly when the decoded map holds the id.
    ASSERT_EQ(findFrame(tables, id, found), listed != decoded.frames.end());
    if (listed == decoded.frames.end()) continue;
    EXPECT_EQ(found.size, listed->second.size);  // the first entry of an id listed twice
    EXPECT_EQ(found.method, listed->second.method);
  }
  for (const uint64_t item : std::vector<uint64_t>{0, 1, 2, 3, 9, 10, UINT64_MAX}) {
    SCOPED_TRACE(item);
    uint64_t from = 0;
    uint64_t to = 0;
    // findItem gives a half-open record range [from, to); for an absent item it is empty.
    findItem(tables, item, from, to);
    const auto [begin, end] = decoded.sides.equal_range(item);
    ASSERT_EQ(to - from, static_cast<uint64_t>(std::distance(begin, end)));
    uint64_t k = from;
    for (auto piece = begin; piece != end; ++piece, ++k) {
      uint64_t at = 0;
      Side side;
      // sideRecord reads record k straight from the table, so k running from `from` must meet the
      // pieces in their multimap order.
      sideRecord(tables, k, at, side);
      EXPECT_EQ(at, item);
      EXPECT_EQ(side.frame, piece->second.frame);  // in piece order
      EXPECT_EQ(side.offset, piece->second.offset);
    }
  }

  for (const bool framesOutOfOrder : {false, true}) {
    SCOPED_TRACE(framesOutOfOrder);
    Body body = sorted;
    if (framesOutOfOrder) {
      // This yields 4, 7, 4: no longer ascending, though the first id 4 entry keeps its meaning.
      std::swap(body.frames[1], body.frames[2]);  // the first entry of id 4 stays first
    } else {
      // This moves item 9 ahead of item 1.
      std::swap(body.sides[0], body.sides[4]);
    }
    const std::vector<char> other = plainBlock(text("in"), body.bytes());
    ASSERT_EQ(scanMeta(other.data(), other.size(), noLimit, nullptr, read, expanded, tables), meta_t::DONE);
    EXPECT_FALSE(tables.sorted);
  }
}

TEST(OvikFormatMeta, WhatARefusalStillGives) {
  // A frame count of 0 ends the block: records after it are not read, whatever they hold.
  std::vector<char> block = plainBlock(text("keep"), Body{3, {}, {}}.bytes());
  // Five bytes of 0xFF appended after the body still leave the decode DONE.
  block.resize(block.size() + 5, '\xFF');
  Meta read;
  ASSERT_EQ(decodeMeta(block.data(), block.size(), noLimit, nullptr, read), meta_t::DONE);
  EXPECT_EQ(read.inject, text("keep"));
  EXPECT_EQ(read.next, 3u);
  EXPECT_TRUE(read.sides.empty());

  // Too many frames: the inject area and the counter are known, nothing else.
  Body body{1, {Frame{0, 1, Cipher::NONE, Method::NONE}, Frame{1, 1, Cipher::NONE, Method::NONE}}, {}, false};
  block = plainBlock(text("x"), body.bytes());
  // A limit of 1 refuses two frames after the inject and the next id have been read; frames stays
  // empty.
  ASSERT_EQ(decodeMeta(block.data(), block.size(), 1, nullptr, read), meta_t::FRAMES_TOO_MANY);
  EXPECT_EQ(read.inject, text("x"));
  EXPECT_EQ(read.next, 1u);
  EXPECT_TRUE(read.frames.empty());

  // Too many pieces: the counter covers every listed frame id, so no id is handed out twice.
  body = Body{0, {Frame{7, 1, Cipher::NONE, Method::NONE}}, {{1, Side{7, 0, 1, 0}}, {1, Side{7, 1, 1, 0}}}};
  block = plainBlock({}, body.bytes());
  ASSERT_EQ(decodeMeta(block.data(), block.size(), 1, nullptr, read), meta_t::SIDES_TOO_MANY);
  // next is raised to one above the highest listed id, 7 + 1 = 8, even though the pieces were
  // refused.
  EXPECT_EQ(read.next, 8u);
}

TEST(OvikFormatMeta, ACompressedBodyDecodesToAtMostAThousandTimesItsLength) {
  // 200 KB of zeros behind a valid body compresses to some dozens of bytes.
  Hash codec(nullptr);
  std::vector<char> body = Body{1, {}, {}}.bytes();
  // Zeros are padded after a valid body up to 200000 bytes, so only the expansion ratio can cause
  // a refusal.
  body.resize(200000, 0);
  std::vector<char> packed;
  codec.compress(body.data(), body.size(), Method::ZSTD, packed);
  ASSERT_FALSE(packed.empty());
  // The ratio exceeds 1024, which is the point of the case.
  ASSERT_GT(body.size(), 1024 * packed.size());
  std::vector<char> block;
  // Inject length 0, then the ZSTD method byte and the packed body, with no length prefix.
  putU64(block, 0);
  putU8(block, static_cast<uint8_t>(Method::ZSTD));
  putBytes(block, packed);
  Meta read;
  // The body would be valid once expanded; NOT_DECODED comes from the cap alone.
  EXPECT_EQ(decodeMeta(block.data(), block.size(), noLimit, nullptr, read), meta_t::NOT_DECODED);
}

// ---- info block ----

TEST(OvikFormatInfo, GoldenBytesOfAStoredRecord) {
  Hash codec(nullptr);
  Info info;
  info.date = 1;
  info.update = 2;
  info.os = "Linux";
  info.version = "3.0.3";
  // BROTLI is asked for, but a record this short comes out with method byte 0.
  const std::vector<char> block = encodeInfo(info, Method::BROTLI, codec, noLimit);
  // The length counts the method byte plus 74 record bytes: two 8-byte dates, then 8-byte-length
  // texts, empty texts taking 8 zero bytes each.
  std::vector<char> expected =
      bytes({75, 0, 0, 0, 0, 0, 0, 0,  // info length: 1 + 74
             0,                        // stored as it is: 128 bytes or fewer
             1,  0, 0, 0, 0, 0, 0, 0,  // date
             2,  0, 0, 0, 0, 0, 0, 0,  // update
             5,  0, 0, 0, 0, 0, 0, 0, 'L', 'i', 'n', 'u', 'x', 0, 0, 0, 0, 0, 0, 0, 0,  // author
             5,  0, 0, 0, 0, 0, 0, 0, '3', '.', '0', '.', '3', 0, 0, 0, 0, 0, 0, 0, 0,  // contacts
             0,  0, 0, 0, 0, 0, 0, 0,                                                   // copyright
             0,  0, 0, 0, 0, 0, 0, 0});                                                 // description
  EXPECT_EQ(block, expected);
}

TEST(OvikFormatInfo, RoundTripsCompressedAndKeepsFieldsThatAreStoredEmpty) {
  Hash codec(nullptr);
  Info info;
  info.date = 1700000000000;
  info.update = 1700000000001;
  info.os = "Linux";
  // A 200-character field makes the record long enough to be compressed, as the method byte check
  // below shows.
  info.author = std::string(200, 'a');
  info.description = "a description";
  const std::vector<char> block = encodeInfo(info, Method::BROTLI, codec, noLimit);
  ASSERT_EQ(block[lengthSize], static_cast<char>(Method::BROTLI));

  Info read;
  read.copyright = "kept";  // stored empty: the reader's text stays
  // decodeInfo takes the block after its length field, starting at the method byte.
  ASSERT_TRUE(decodeInfo(block.data() + lengthSize, block.size() - lengthSize, noLimit, nullptr, read));
  EXPECT_EQ(read.date, info.date);
  EXPECT_EQ(read.update, info.update);
  EXPECT_EQ(read.os, info.os);
  EXPECT_EQ(read.author, info.author);
  EXPECT_EQ(read.description, info.description);
  EXPECT_EQ(read.copyright, "kept");
}

TEST(OvikFormatInfo, ADamagedBlockChangesNothing) {
  Hash codec(nullptr);
  Info info;
  info.os = "Linux";
  const std::vector<char> block = encodeInfo(info, Method::NONE, codec, noLimit);
  struct Case {
    const char* name;
    std::vector<char> data;
    bool taken;
  };
  // Empty input is accepted yet assigns nothing. Input that is cut short or uses an unknown method
  // is refused, also without assigning.
  const Case cases[] = {
      {"empty", {}, true},
      {"cut inside a text", std::vector<char>(block.begin() + lengthSize, block.end() - 1), false},
      {"cut inside the dates", bytes({0, 1, 0, 0}), false},
      {"a method that decodes nothing", bytes({99, 1, 2, 3}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Info read;
    // os is preset so the check below shows no field was written in any of these cases.
    read.os = "before";
    EXPECT_EQ(decodeInfo(c.data.data(), c.data.size(), noLimit, nullptr, read), c.taken);
    EXPECT_EQ(read.os, "before");
  }
}

}  // namespace
}  // namespace brivok
