// The bounded little-endian reader and the writer that every file format goes through.

#include "lib/byte_order.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace brivok::lib {
namespace {

// Builds a byte vector from int literals so that values above 127, such as 0xA1, can be listed;
// each is narrowed to char, keeping its low eight bits.
std::vector<char> bytesOf(std::initializer_list<int> values) {
    std::vector<char> out;
    for (const int value : values) out.push_back(static_cast<char>(value));
    return out;
}

TEST(ByteOrder, EveryWidthIsWrittenLowByteFirst) {
    std::vector<char> out;
    ByteWriter writer(out);
    writer.put<uint8_t>(0xA1);
    writer.put<uint16_t>(0xB2C3);
    writer.put<uint32_t>(0xD4E5F607u);
    writer.put<uint64_t>(0x0102030405060708ull);
    writer.put<int32_t>(-2);
    writer.put<double>(1.0);
    writer.put<float>(-0.5F);
    writer.bytes("xy", 2);
    // The size sums the widths: 1+2+4+8 for the unsigned values, 4 for the int32, 8 for the
    // double, 4 for the float and 2 raw bytes, 33 in all.
    EXPECT_EQ(writer.size(), 1u + 2 + 4 + 8 + 4 + 8 + 4 + 2);
    // Each value appears low byte first: -2 as a 32-bit two's complement is FE FF FF FF, and the
    // double and float are their standard IEEE bit patterns in the same order.
    EXPECT_EQ(out, bytesOf({0xA1,                                            //
                            0xC3, 0xB2,                                      //
                            0x07, 0xF6, 0xE5, 0xD4,                          //
                            0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  //
                            0xFE, 0xFF, 0xFF, 0xFF,                          //
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  //
                            0x00, 0x00, 0x00, 0xBF,                          //
                            'x',  'y'}));

    // Reading back with the same order and widths must give each value again and end with no bytes
    // left and ok() still true.
    ByteReader reader(out);
    EXPECT_EQ(reader.get<uint8_t>(), 0xA1);
    EXPECT_EQ(reader.get<uint16_t>(), 0xB2C3);
    EXPECT_EQ(reader.get<uint32_t>(), 0xD4E5F607u);
    EXPECT_EQ(reader.get<uint64_t>(), 0x0102030405060708ull);
    EXPECT_EQ(reader.get<int32_t>(), -2);
    EXPECT_EQ(reader.get<double>(), 1.0);
    EXPECT_EQ(reader.get<float>(), -0.5F);
    std::string text;
    EXPECT_TRUE(reader.bytes(2, text));
    EXPECT_EQ(text, "xy");
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_EQ(reader.position(), out.size());
}

TEST(ByteOrder, AReadPastTheEndFailsAndEveryLaterReadToo) {
    // Five bytes: a u32 fits, a u16 after it does not; the byte that is left is then refused as
    // well, so a run of reads is judged once by ok().
    const std::vector<char> five = bytesOf({1, 0, 0, 0, 9});
    ByteReader reader(five);
    uint32_t word = 0;
    EXPECT_TRUE(reader.get(word));
    EXPECT_EQ(word, 1u);
    uint16_t half = 7;
    // The u16 needs two bytes but only the fifth byte is left.
    EXPECT_FALSE(reader.get(half));
    EXPECT_EQ(half, 7u) << "a failed read leaves its target alone";
    EXPECT_EQ(reader.position(), 4u) << "a failed read moves nothing";
    EXPECT_FALSE(reader.ok());
    // Remaining is zero once a read has failed, even though one byte was never read.
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_EQ(reader.get<uint8_t>(), 0u);
    EXPECT_EQ(reader.bytes(0), nullptr);
}

TEST(ByteOrder, LengthsAreCheckedBeforeTheyAllocate) {
    struct Case {
        const char* name;
        uint64_t count;
        bool fits;
    };
    const std::vector<char> eight(8, 'a');
    const Case cases[] = {
        {"nothing", 0, true},
        {"all", 8, true},
        {"one more", 9, false},
        {"largest", std::numeric_limits<uint64_t>::max(), false},
    };
    // Copying, viewing and skipping each get a fresh reader over the same eight bytes; only counts
    // up to 8 are accepted, and the largest uint64 is refused just as 9 is.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteReader copying(eight);
        std::vector<char> out{'z'};
        EXPECT_EQ(copying.bytes(c.count, out), c.fits);
        // A refused copy leaves the target with its single 'z'; an accepted one replaces the
        // contents, so the size equals the count.
        EXPECT_EQ(out.size(), c.fits ? c.count : 1u);
        ByteReader viewing(eight);
        const char* at = viewing.bytes(c.count);
        EXPECT_EQ(at != nullptr, c.fits);
        ByteReader skipping(eight);
        EXPECT_EQ(skipping.skip(c.count), c.fits);
        // An accepted skip leaves 8 minus the count; a refused one leaves zero, as a failed read
        // does.
        EXPECT_EQ(skipping.remaining(), c.fits ? 8 - c.count : 0u);
    }
}

TEST(ByteOrder, AReaderOverNothingRefusesEveryRead) {
    ByteReader empty;
    EXPECT_EQ(empty.remaining(), 0u);
    EXPECT_TRUE(empty.skip(0));
    EXPECT_FALSE(empty.skip(1));
    // A null pointer with a length of 16 is treated as holding nothing, and the refused read puts
    // the reader in its failed state.
    ByteReader null(nullptr, 16);
    EXPECT_EQ(null.remaining(), 0u);
    EXPECT_EQ(null.get<uint8_t>(), 0u);
    EXPECT_FALSE(null.ok());
}

TEST(ByteOrder, FixedPositionLoadsAndStoresMatchTheReader) {
    char field[8];
    storeLE<uint64_t>(field, 0x1122334455667788ull);
    EXPECT_EQ(loadLE<uint64_t>(field), 0x1122334455667788ull);
    // Loading 32 bits from the start of the 64-bit field gives its low half, 0x55667788, because
    // the low bytes are stored first.
    EXPECT_EQ(loadLE<uint32_t>(field), 0x55667788u);
    EXPECT_EQ(loadLE64(reinterpret_cast<const uint8_t*>(field)), 0x1122334455667788ull);
    // -1 stored as int16 is two bytes of all ones, so reading them back as uint16 gives 0xFFFF.
    storeLE<int16_t>(field, -1);
    EXPECT_EQ(loadLE<uint16_t>(field), 0xFFFFu);
}

}  // namespace
}  // namespace brivok::lib
