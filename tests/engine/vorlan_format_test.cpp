// The engine's stored records byte for byte, records of the wrong width, damaged catalogs, and the
// key texts values are filed under.

#include "engine/vorlan_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace brivok::vorlan_format {
namespace {

// Turns a list of ints into raw chars; values above 127 such as 0xED keep their bit pattern
// through the cast, and -1 gives 0xFF, so golden tables can be written as plain byte values.
std::vector<char> bytes(std::initializer_list<int> values) {
  std::vector<char> out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// Concatenates more onto the end of out, so a golden catalog can be assembled section by section.
void append(std::vector<char>& out, const std::vector<char>& more) { out.insert(out.end(), more.begin(), more.end()); }

// The golden table stores each field least significant byte first, in declaration order: six
// 8-byte fields, four 4-byte fields, then one byte each for type and source, so 6×8 + 4×4 + 1 + 1
// = 66. Every field gets its own byte pattern, so a swapped, shifted or wrongly sized field breaks
// the comparison at a visible spot.
TEST(VorlanFormatTest, HeadIsSixtySixLittleEndianBytes) {
  Head head;
  head.nid = 0x0102030405060708ULL;
  head.fid = 0x1112131415161718ULL;
  head.size = 0x2122232425262728ULL;
  head.offset = 0x3132333435363738ULL;
  head.date = 0x4142434445464748ULL;
  head.length = 0x5152535455565758ULL;
  head.num = 0x61626364;
  head.count = 0x71727374;
  // 0x1ED is 0755 in octal, which is why the table labels this field mode 0755.
  head.mode = 0x000001ED;
  head.part = 0x81828384;
  head.type = party_t::LINK;
  head.source = source_t::PART;

  const std::vector<char> golden = bytes({
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // nid
      0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // fid
      0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21,  // size
      0x38, 0x37, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31,  // offset
      0x48, 0x47, 0x46, 0x45, 0x44, 0x43, 0x42, 0x41,  // date
      0x58, 0x57, 0x56, 0x55, 0x54, 0x53, 0x52, 0x51,  // length
      0x64, 0x63, 0x62, 0x61,                          // num
      0x74, 0x73, 0x72, 0x71,                          // count
      0xED, 0x01, 0x00, 0x00,                          // mode 0755
      0x84, 0x83, 0x82, 0x81,                          // part
      0x03,                                            // type LINK
      0x03,                                            // source PART
  });
  // Checking the table's length first means a mistyped table fails here instead of showing up as
  // an encoding mismatch.
  ASSERT_EQ(golden.size(), 66u);
  EXPECT_EQ(encode(head), golden);

  Head read;
  // Decoding the golden bytes must give back the head that produced them, so encode and decode
  // agree field for field.
  ASSERT_TRUE(decode(golden, read));
  EXPECT_EQ(read, head);
}

TEST(VorlanFormatTest, IndexIsSixteenLittleEndianBytes) {
  // An index is two 64-bit values, 16 bytes; the second one shows its low byte 0x10 first and its
  // high byte 0xA0 last.
  const Index index{0x0000000000000102ULL, 0xA0B0C0D0E0F00010ULL};
  const std::vector<char> golden = bytes({0x02, 0x01, 0, 0, 0, 0, 0, 0,  //
                                          0x10, 0x00, 0xF0, 0xE0, 0xD0, 0xC0, 0xB0, 0xA0});
  EXPECT_EQ(encode(index), golden);
  Index read;
  ASSERT_TRUE(decode(golden, read));
  EXPECT_EQ(read, index);
}

// Each width is one short of, one over, or far from 66 and 16; decode returns false and the target
// keeps every field it had before the call.
TEST(VorlanFormatTest, RecordsOfAnotherWidthAreRefusedAndLeaveTheRecord) {
  const Head kept{.nid = 7, .type = party_t::FILE};
  for (size_t size : {size_t{0}, size_t{65}, size_t{67}, size_t{72}}) {
    Head head = kept;
    EXPECT_FALSE(decode(std::vector<char>(size, '\x01'), head)) << size;
    EXPECT_EQ(head, kept);
  }
  for (size_t size : {size_t{0}, size_t{8}, size_t{15}, size_t{17}}) {
    Index index{3, 4};
    EXPECT_FALSE(decode(std::vector<char>(size, '\x01'), index)) << size;
    EXPECT_EQ(index, (Index{3, 4}));
  }
  Head head;
  // A null buffer is refused even when the stated size is exactly headSize.
  EXPECT_FALSE(decode(nullptr, headSize, head));
}

// The type and source bytes are copied as they are stored: 0xFE is not one of the enum values
// shown, yet it comes back unchanged instead of being refused.
TEST(VorlanFormatTest, AnyTypeAndSourceByteIsReadAsStored) {
  std::vector<char> stored(headSize, 0);
  stored[head::type] = static_cast<char>(0xFE);
  stored[head::source] = 0x00;
  Head read;
  ASSERT_TRUE(decode(stored, read));
  EXPECT_EQ(static_cast<uint8_t>(read.type), 0xFE);
  EXPECT_EQ(static_cast<uint8_t>(read.source), 0x00);
}

// The layout is an 8-byte pair count, then 16 bytes per pair, then an 8-byte element count, then
// the graph bytes as they are.
TEST(VorlanFormatTest, CatalogHoldsPairsThenElementsAndGraph) {
  Catalog catalog;
  catalog.indexes = {{1, 0}, {2, 1}};
  catalog.elements = 2;
  catalog.graph = bytes({'G', 'R', 'A', 'P', 'H'});

  std::vector<char> golden = bytes({2, 0, 0, 0, 0, 0, 0, 0});
  append(golden, bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  append(golden, bytes({2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  append(golden, bytes({2, 0, 0, 0, 0, 0, 0, 0}));
  append(golden, bytes({'G', 'R', 'A', 'P', 'H'}));
  EXPECT_EQ(encode(catalog), golden);

  Catalog read;
  ASSERT_TRUE(decode(golden, read));
  EXPECT_EQ(read, catalog);
}

// With no elements and no graph, encoding stops after the pairs: 8 bytes of count plus one 16-byte
// pair gives 24 bytes. A catalog with nothing in it encodes to zero bytes.
TEST(VorlanFormatTest, CatalogWithoutVectorsEndsAfterItsPairsAndAnEmptyTreeStoresNothing) {
  Catalog catalog;
  catalog.indexes = {{5, 0}};
  const std::vector<char> golden = bytes({1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(encode(catalog), golden);
  Catalog read;
  ASSERT_TRUE(decode(golden, read));
  EXPECT_EQ(read, catalog);

  EXPECT_TRUE(encode(Catalog{}).empty());
}

TEST(VorlanFormatTest, DamagedCatalogsAreRefusedBeforeAnythingIsSized) {
  const Catalog kept{{{9, 0}}, 0, {}};
  struct Case {
    const char* what;
    std::vector<char> stored;
  };
  // A count of 2 needs 2×16 = 32 bytes of pairs, but only 31 follow.
  std::vector<char> oneShort = bytes({2, 0, 0, 0, 0, 0, 0, 0});
  append(oneShort, std::vector<char>(31, 0));
  std::vector<char> countOnly = bytes({1, 0, 0, 0, 0, 0, 0, 0});
  append(countOnly, std::vector<char>(16, 0));
  append(countOnly, bytes({1, 2, 3}));  // less than an element count after the pairs
  // The huge count is 2^64−1, and 16 bytes per pair for that many wraps past 64 bits. Every case
  // must return false and leave the catalog as it was.
  const Case cases[] = {
      {"empty", {}},
      {"short count", bytes({1, 0, 0})},
      {"huge count", bytes({-1, -1, -1, -1, -1, -1, -1, -1})},
      {"count past the pairs present", oneShort},
      {"a torn element count", countOnly},
  };
  for (const Case& c : cases) {
    Catalog catalog = kept;
    EXPECT_FALSE(decode(c.stored, catalog)) << c.what;
    EXPECT_EQ(catalog, kept) << c.what;
  }
}

// Key texts are a prefix plus decimal numbers joined by underscores. The largest uint64 is written
// out in full, with no sign and no wrap.
TEST(VorlanFormatTest, KeyTexts) {
  EXPECT_EQ(indexKey(0), "index_0");
  EXPECT_EQ(indexKey(18446744073709551615ULL), "index_18446744073709551615");
  EXPECT_EQ(headKey(0, 12), "head_0_12");
  EXPECT_EQ(nameKey(3, 40), "name_3_40");
  EXPECT_EQ(extensionKey(1234567890123ULL, 5), "extension_1234567890123_5");
  EXPECT_STREQ(key::count, "count");
  EXPECT_STREQ(key::os, "os");
  EXPECT_STREQ(key::editable, "editable");
  EXPECT_STREQ(key::copypass, "copypass");
  EXPECT_STREQ(key::idw, "idw");
  EXPECT_STREQ(key::segmentation, "segmentation");
  EXPECT_STREQ(key::hnsw, "hnsw");
}

}  // namespace
}  // namespace brivok::vorlan_format
