/*
 * Checks CityHash64 and CityHash128 against a table of reference vectors, a few known values,
 * empty input with no buffer, unaligned input in tightly sized buffers, and single-byte changes.
 * loadVectors reads cityhash.tsv and rebuilds each row's input from the generators in
 * support/vectors.hpp. GeneratorsMatchTheVectorSet pins those generators to fixed bytes, so the
 * rebuilt inputs are the ones the reference hashes were taken from. The hash64 and hash128 helpers
 * pass a generated buffer's data and size to the library.
 */
#include "lib/cityhash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/vectors.hpp"

namespace {

using brivok::lib::CityHash128;
using brivok::lib::CityHash128Value;
using brivok::lib::CityHash64;
using namespace brivok::testing;

// The hashes of the bytes of a generated input.
std::uint64_t hash64(const Bytes& bytes) { return CityHash64(bytes.data(), bytes.size()); }
CityHash128Value hash128(const Bytes& bytes) { return CityHash128(bytes.data(), bytes.size()); }

std::uint64_t parseHex(const std::string& text) {
    // Base 16 also accepts a leading "0x"; empty or non-hex text throws std::invalid_argument and
    // values past 64 bits throw std::out_of_range.
    return std::stoull(text, nullptr, 16);
}

// The label is the row's input column, kept for failure messages.
struct VectorRow {
    std::string label;
    Bytes input;
    std::uint64_t hash64;
    CityHash128Value hash128;
};

std::vector<VectorRow> loadVectors() {
    std::ifstream file(vectorPath("cityhash.tsv"));
    std::vector<VectorRow> rows;
    std::string line;
    // Skips the header line; a missing file leaves no rows, which the count check in
    // EveryVectorRow reports.
    std::getline(file, line);  // column names
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string kind, length, input, h64, low, high;
        std::getline(fields, kind, '\t');
        std::getline(fields, length, '\t');
        std::getline(fields, input, '\t');
        std::getline(fields, h64, '\t');
        std::getline(fields, low, '\t');
        std::getline(fields, high, '\t');
        VectorRow row;
        row.label = input;
        // The length column is decimal, and every kind of input is checked against it below.
        const std::size_t size = std::stoull(length);
        if (kind == "lin") {
            row.input = linearBytes(size);
        } else if (kind == "xs") {
            const std::string prefix = "xs:";
            // The seed runs from after the three-character prefix to the next colon, so a label
            // "xs:1f:..." gives the seed 0x1f; with no further colon, npos minus 3 still reaches
            // the end of the text.
            const std::size_t colon = input.find(':', prefix.size());
            row.input = randomBytes(size, parseHex(input.substr(prefix.size(), colon - prefix.size())));
        } else if (kind == "str") {
            // The bytes are the label's text after its first four characters.
            row.input.assign(input.begin() + 4, input.end());
        } else {
            ADD_FAILURE() << "unknown kind " << kind;
            // An unknown kind drops the row, which also makes the row count in EveryVectorRow
            // fail.
            continue;
        }
        EXPECT_EQ(row.input.size(), size) << input;
        row.hash64 = parseHex(h64);
        // The low half comes before the high half, matching the column order.
        row.hash128 = {parseHex(low), parseHex(high)};
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(CityHash, GeneratorsMatchTheVectorSet) {
    EXPECT_EQ(linearBytes(8), (Bytes{0x07, 0x8a, 0x12, 0x95, 0x1d, 0xa0, 0x28, 0xab}));
    EXPECT_EQ(randomBytes(16, 0x9E3779B97F4A7C15ULL), (Bytes{0xad, 0x4d, 0xf3, 0x0b, 0xae, 0x77, 0x1b, 0xdc, 0x76,
                                                             0x60, 0x6e, 0x02, 0xb9, 0xee, 0xf0, 0x64}));
}

TEST(CityHash, EveryVectorRow) {
    const std::vector<VectorRow> rows = loadVectors();
    // An ASSERT here stops the test before the loop, so a partly read file does not pass as a
    // shorter table.
    ASSERT_EQ(rows.size(), 185u);
    for (const VectorRow& row : rows) {
        EXPECT_EQ(hash64(row.input), row.hash64) << row.label;
        const CityHash128Value wide = hash128(row.input);
        EXPECT_EQ(wide.low, row.hash128.low) << row.label;
        EXPECT_EQ(wide.high, row.hash128.high) << row.label;
    }
}

TEST(CityHash, KnownValues) {
    struct Case {
        std::string input;
        std::uint64_t hash64;
    };
    const Case cases[] = {
        {"", 0x9ae16a3b2f90404fULL},
        {"abc", 0x24a5b3a074e7f369ULL},
        // Item ids hash the 40-character SHA-1 text, always in the 33..64-byte bracket.
        {"a9993e364706816aba3e25717850c26c9cd0d89d", 0x36309d70fe9eb374ULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CityHash64(c.input), c.hash64) << c.input;
    }
    // The 128-bit hash of empty input is pinned here and reused by the null-buffer test below.
    EXPECT_EQ(CityHash128(""), (CityHash128Value{0x3df09dfc64c09a2bULL, 0x3cb540c392e51e29ULL}));
}

TEST(CityHash, EmptyInputMayComeWithoutABuffer) {
    // A null pointer with length 0 must give the same value as the empty string.
    EXPECT_EQ(CityHash64(nullptr, 0), 0x9ae16a3b2f90404fULL);
    EXPECT_EQ(CityHash128(nullptr, 0), (CityHash128Value{0x3df09dfc64c09a2bULL, 0x3cb540c392e51e29ULL}));
}

// The hash reads only the bytes it is given: the same bytes at any alignment, in a buffer that ends exactly where
// the input ends, give the same value (the sanitizer build catches a read past the end).
TEST(CityHash, ReadsOnlyItsInputAtAnyAlignment) {
    const Bytes source = randomBytes(700, 0x0123456789ABCDEFULL);
    for (std::size_t length : {0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 128u,
                               129u, 255u, 256u, 300u, 691u}) {
        const std::uint64_t expected64 = CityHash64(source.data(), length);
        const CityHash128Value expected128 = CityHash128(source.data(), length);
        for (std::size_t shift = 1; shift < 8; ++shift) {
            // A separate allocation of exactly length bytes, so a read past its end shows under
            // the sanitizers.
            std::vector<unsigned char> exact(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(length));
            // Sizing the buffer shift + length makes the input end exactly at the allocation's
            // end, while shifts 1 to 7 move its start through every misalignment within 8 bytes.
            std::vector<unsigned char> shifted(shift + length);
            std::copy(exact.begin(), exact.end(), shifted.begin() + static_cast<std::ptrdiff_t>(shift));
            EXPECT_EQ(CityHash64(exact.data(), length), expected64) << length;
            EXPECT_EQ(CityHash64(shifted.data() + shift, length), expected64) << length << " +" << shift;
            EXPECT_EQ(CityHash128(shifted.data() + shift, length), expected128) << length << " +" << shift;
        }
    }
}

// Every byte counts: changing any single byte changes both hashes (checked at lengths that exercise each
// bracket and the long forms' tail paths).
TEST(CityHash, EveryByteReachesTheResult) {
    for (std::size_t length : {1u, 5u, 12u, 20u, 40u, 100u, 150u, 300u}) {
        const Bytes base = linearBytes(length);
        const std::uint64_t base64 = hash64(base);
        const CityHash128Value base128 = hash128(base);
        for (std::size_t i = 0; i < length; ++i) {
            Bytes changed = base;
            // Flipping only the lowest bit is the smallest possible change to one byte.
            changed[i] ^= 0x01;
            EXPECT_NE(hash64(changed), base64) << length << " at " << i;
            EXPECT_NE(hash128(changed), base128) << length << " at " << i;
        }
    }
}

}  // namespace
