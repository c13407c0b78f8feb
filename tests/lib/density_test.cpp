#include "lib/density.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/vectors.hpp"

namespace {

using brivok::lib::density_compress;
using brivok::lib::density_compress_safe_size;
using brivok::lib::density_decompress;
using brivok::lib::density_decompress_bound;
using brivok::lib::density_decompress_length;
using brivok::lib::density_decompress_safe_size;
using brivok::lib::DensityAlgorithm;
using brivok::lib::DensityResult;
using brivok::lib::DensityState;
using namespace brivok::testing;

DensityResult compressInto(const Bytes& input, GuardedBuffer& out) {
    return density_compress(input.data(), input.size(), out.data(), out.room(), DensityAlgorithm::Chameleon);
}

DensityResult decompressInto(const Bytes& stream, GuardedBuffer& out) {
    return density_decompress(stream.data(), stream.size(), out.data(), out.room());
}

Bytes compress(const Bytes& input) {
    GuardedBuffer out(density_compress_safe_size(input.size()));
    const DensityResult result = compressInto(input, out);
    EXPECT_EQ(result.state, DensityState::Ok);
    EXPECT_TRUE(out.guardIntact());
    return out.first(result.bytesWritten);
}

// One row of density.tsv, with its input and the reference stream.
struct VectorRow {
    std::map<std::string, std::string> field;
    Bytes input;
    Bytes stream;

    std::uint64_t number(const std::string& name) const { return std::stoull(field.at(name)); }
};

std::vector<VectorRow> loadDensityVectors() {
    std::ifstream file(vectorPath("density/density.tsv"));
    std::string line;
    std::getline(file, line);
    std::vector<std::string> names;
    {
        std::istringstream header(line);
        for (std::string name; std::getline(header, name, '\t');) {
            names.push_back(name);
        }
    }
    std::vector<VectorRow> rows;
    while (std::getline(file, line)) {
        VectorRow row;
        std::istringstream fields(line);
        for (const std::string& name : names) {
            std::getline(fields, row.field[name], '\t');
        }
        row.input = readVectorInput(row.field.at("input"));
        row.stream = readVectorFile("density/" + row.field.at("file"));
        rows.push_back(std::move(row));
    }
    return rows;
}

const std::vector<VectorRow>& densityVectors() {
    static const std::vector<VectorRow> rows = loadDensityVectors();
    return rows;
}

TEST(Density, TextGeneratorMatchesTheVectorInput) {
    const Bytes text = textBytes(204800, 1);
    EXPECT_EQ(text, readVectorInput("text_204800"));
}

TEST(Density, VectorsLoaded) {
    EXPECT_EQ(densityVectors().size(), 16u);
}

// The encoder is deterministic and must give the reference stream byte for byte.
TEST(Density, EncoderReproducesEveryVector) {
    for (const VectorRow& row : densityVectors()) {
        SCOPED_TRACE(row.field.at("file"));
        ASSERT_EQ(row.input.size(), row.number("input_length"));
        GuardedBuffer out(row.number("compress_safe_size"));
        const DensityResult result = compressInto(row.input, out);
        EXPECT_EQ(result.state, DensityState::Ok);
        EXPECT_EQ(result.bytesRead, row.number("compress_bytesRead"));
        EXPECT_EQ(result.bytesWritten, row.number("compress_bytesWritten"));
        EXPECT_EQ(out.first(result.bytesWritten), row.stream);
        EXPECT_TRUE(out.guardIntact());
    }
}

TEST(Density, DecoderRestoresEveryVector) {
    for (const VectorRow& row : densityVectors()) {
        SCOPED_TRACE(row.field.at("file"));
        GuardedBuffer out(row.number("roomA"));
        const DensityResult result = decompressInto(row.stream, out);
        EXPECT_EQ(result.state, DensityState::Ok);
        EXPECT_EQ(result.bytesRead, row.number("A_bytesRead"));
        EXPECT_EQ(result.bytesWritten, row.number("A_bytesWritten"));
        EXPECT_EQ(out.first(result.bytesWritten), row.input);
        EXPECT_TRUE(out.guardIntact());
    }
}

TEST(Density, SafeSizesMatchTheLibrary) {
    std::ifstream file(vectorPath("density/density_safe_size.tsv"));
    std::string line;
    std::getline(file, line);
    int rows = 0;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::uint64_t n, compressRoom, decompressRoom;
        fields >> n >> compressRoom >> decompressRoom;
        EXPECT_EQ(density_compress_safe_size(n), compressRoom) << n;
        EXPECT_EQ(density_decompress_safe_size(n), decompressRoom) << n;
        ++rows;
    }
    EXPECT_EQ(rows, 15);
}

TEST(Density, SafeSizesThatDoNotFitIn64BitsAreZero) {
    EXPECT_EQ(density_compress_safe_size(UINT64_MAX), 0u);
    EXPECT_EQ(density_compress_safe_size(0xF000000000000000ULL), 0u);
    EXPECT_EQ(density_compress_safe_size(1ULL << 63), (1ULL << 63) + 288 + 8 * (7 * (1ULL << 55)));
    EXPECT_EQ(density_decompress_safe_size(UINT64_MAX - 255), 0u);
    EXPECT_EQ(density_decompress_safe_size(UINT64_MAX - 256), UINT64_MAX);
}

TEST(Density, EmptyInputIsHeaderAndAZeroSignature) {
    const Bytes expected = {0x00, 0x0e, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00,   // version 0.14.2, Chameleon
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // tail signature, end marker at bit 0
    GuardedBuffer out(16);
    const DensityResult result = density_compress(nullptr, 0, out.data(), out.room());
    ASSERT_EQ(result.state, DensityState::Ok);
    EXPECT_EQ(out.first(result.bytesWritten), expected);

    GuardedBuffer back(0);
    const DensityResult decoded = density_decompress(expected.data(), expected.size(), back.data(), 0);
    EXPECT_EQ(decoded.state, DensityState::Ok);
    EXPECT_EQ(decoded.bytesRead, 8u);
    EXPECT_EQ(decoded.bytesWritten, 0u);
    EXPECT_TRUE(back.guardIntact());
}

// A short input written out: "abcd" is new (plain), its repeat is found under its hash 0x0de8, the zero unit
// is found in the zero-filled dictionary from the start; bit 3 = 0 ends the stream and the last byte is raw.
TEST(Density, ThirteenBytesGolden) {
    const Bytes input = {'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 0, 0, 0, 0, 'z'};
    const Bytes expected = {0x00, 0x0e, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00,  // header
                            0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // signature 0b0110
                            'a',  'b',  'c',  'd',                           // plain
                            0xe8, 0x0d,                                      // mapped "abcd"
                            0x00, 0x00,                                      // mapped zero unit
                            'z'};
    EXPECT_EQ(compress(input), expected);

    GuardedBuffer out(input.size());
    const DensityResult decoded = decompressInto(expected, out);
    EXPECT_EQ(decoded.state, DensityState::Ok);
    EXPECT_EQ(out.first(decoded.bytesWritten), input);
}

// The copy penalty on data that never compresses: after two incompressible blocks in a row the next blocks are
// stored raw, each raw run one longer than the last, halved every 16 blocks (c = coded, C = copied).
TEST(Density, CopyPenaltyPatternOnRandomData) {
    const std::string expected = "ccCcCCcCCCcCCCCcCCCCCcCCCc";
    const Bytes input = randomBytes(expected.size() * 256);
    const Bytes packed = compress(input);
    std::size_t at = 8;
    for (std::size_t block = 0; block < expected.size(); ++block) {
        SCOPED_TRACE(::testing::Message() << "block " << block);
        ASSERT_LE(at + 256, packed.size());
        const auto raw = input.begin() + static_cast<std::ptrdiff_t>(block * 256);
        if (expected[block] == 'C') {
            EXPECT_TRUE(std::equal(raw, raw + 256, packed.begin() + static_cast<std::ptrdiff_t>(at)));
            at += 256;
        } else {
            std::uint64_t signature;
            std::memcpy(&signature, packed.data() + at, sizeof signature);
            EXPECT_LE(std::popcount(signature), 4);  // at most 4 units found: incompressible
            at += 264 - 2 * static_cast<std::size_t>(std::popcount(signature));
        }
    }
    // Only the tail signature, all zero, follows the last block.
    EXPECT_EQ(Bytes(packed.begin() + static_cast<std::ptrdiff_t>(at), packed.end()), Bytes(8, 0));
}

// The library overran tight rooms (lin_255 into a room of 264 came back OK with 271 bytes written) and refused a
// room of exactly the stream's size. Here every room of at least the stream's size works, and every smaller one
// fails without a byte past the room.
TEST(Density, EncoderStaysWithinTheRoomExactly) {
    for (const VectorRow& row : densityVectors()) {
        SCOPED_TRACE(row.field.at("file"));
        const std::size_t size = row.stream.size();
        for (std::size_t room : {size, size - 1, std::size_t{264}, std::size_t{8}, std::size_t{7}, std::size_t{0}}) {
            if (room > size) {
                continue;
            }
            GuardedBuffer out(room);
            const DensityResult result = compressInto(row.input, out);
            EXPECT_TRUE(out.guardIntact()) << room;
            if (room == size) {
                EXPECT_EQ(result.state, DensityState::Ok);
                EXPECT_EQ(out.first(result.bytesWritten), row.stream);
            } else {
                EXPECT_EQ(result.state, DensityState::OutputTooSmall) << room;
                EXPECT_LE(result.bytesWritten, room);
            }
        }
    }
}

// The library failed on rooms that would fit (lin_1000 into 1000) and overran others (zero_70147 into 70146
// came back OK with 70147 bytes). Here the output fits or the state says it does not.
TEST(Density, DecoderStaysWithinTheRoomExactly) {
    for (const VectorRow& row : densityVectors()) {
        SCOPED_TRACE(row.field.at("file"));
        const std::size_t size = row.input.size();
        for (std::size_t room : {size, size + 1, size - 1, size / 2, std::size_t{3}, std::size_t{0}}) {
            if (room > size + 1) {
                continue;
            }
            GuardedBuffer out(room);
            const DensityResult result = decompressInto(row.stream, out);
            EXPECT_TRUE(out.guardIntact()) << room;
            if (room >= size) {
                EXPECT_EQ(result.state, DensityState::Ok) << room;
                EXPECT_EQ(out.first(result.bytesWritten), row.input);
            } else {
                EXPECT_EQ(result.state, DensityState::OutputTooSmall) << room;
                EXPECT_LE(result.bytesWritten, room);
                EXPECT_EQ(out.first(result.bytesWritten), Bytes(row.input.begin(), row.input.begin() +
                                                                   static_cast<std::ptrdiff_t>(result.bytesWritten)));
            }
        }
    }
}

// The room the codec front end gives (stream length + 256) suffices exactly when the data is not more than 256
// bytes longer than the stream; otherwise the answer is "output too small" and a larger room decodes it.
TEST(Density, FrontEndRoomFailsOnlyWhenTheDataDoesNotFit) {
    for (const VectorRow& row : densityVectors()) {
        SCOPED_TRACE(row.field.at("file"));
        const std::uint64_t room = density_decompress_safe_size(row.stream.size());
        ASSERT_EQ(room, row.number("roomB"));
        GuardedBuffer out(room);
        const DensityResult result = decompressInto(row.stream, out);
        EXPECT_TRUE(out.guardIntact());
        EXPECT_EQ(result.state, row.input.size() <= room ? DensityState::Ok : DensityState::OutputTooSmall);

        GuardedBuffer enough(density_decompress_bound(row.stream.size()));
        const DensityResult retried = decompressInto(row.stream, enough);
        EXPECT_EQ(retried.state, DensityState::Ok);
        EXPECT_EQ(enough.first(retried.bytesWritten), row.input);
    }
}

// The library crashed on streams shorter than the header.
TEST(Density, StreamShorterThanItsHeaderIsRefused) {
    const Bytes header = {0x00, 0x0e, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00};
    for (std::size_t length = 0; length < header.size(); ++length) {
        GuardedBuffer out(512);
        const DensityResult result = density_decompress(length == 0 ? nullptr : header.data(), length, out.data(),
                                                        out.room());
        EXPECT_EQ(result.state, DensityState::InputTooSmall) << length;
        EXPECT_EQ(result.bytesWritten, 0u);
        EXPECT_TRUE(out.guardIntact());
    }
}

Bytes stream(std::initializer_list<std::uint8_t> body, std::uint8_t algorithm = 1) {
    const std::uint8_t header[8] = {0x00, 0x0e, 0x02, algorithm, 0x00, 0x00, 0x00, 0x00};
    Bytes out(sizeof header + body.size());
    std::copy(std::begin(header), std::end(header), out.begin());
    std::copy(body.begin(), body.end(), out.begin() + sizeof header);
    return out;
}

TEST(Density, HandMadeStreams) {
    struct Case {
        const char* what;
        Bytes stream;
        DensityState state;
        Bytes output;
    };
    const Case cases[] = {
        {"header alone: no signature", stream({}), DensityState::InputTooSmall, {}},
        {"signature cut short", stream({0, 0, 0, 0}), DensityState::InputTooSmall, {}},
        {"end marker and two raw bytes", stream({0, 0, 0, 0, 0, 0, 0, 0, 'o', 'k'}), DensityState::Ok, {'o', 'k'}},
        {"end marker and three raw bytes", stream({0, 0, 0, 0, 0, 0, 0, 0, 'y', 'e', 's'}), DensityState::Ok,
         {'y', 'e', 's'}},
        {"plain unit then the end", stream({0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd'}), DensityState::Ok,
         {'a', 'b', 'c', 'd'}},
        {"mapped code of the initial zero entry", stream({1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00}), DensityState::Ok,
         {0, 0, 0, 0}},
        {"mapped code of a never-set entry gives zeros", stream({1, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, '!'}),
         DensityState::Ok, {0, 0, 0, 0, '!'}},
        {"mapped flag with nothing left", stream({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
         DensityState::ProcessingError, {}},
        {"mapped flag with one byte left", stream({1, 0, 0, 0, 0, 0, 0, 0, 7}), DensityState::ProcessingError, {}},
        {"all 64 flags used, no further signature",
         [] {
             Bytes s = stream({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
             s.resize(s.size() + 128, 0);
             return s;
         }(),
         DensityState::InputTooSmall, Bytes(256, 0)},
        {"Cheetah stream", stream({0, 0, 0, 0, 0, 0, 0, 0}, 2), DensityState::InvalidAlgorithm, {}},
        {"Lion stream", stream({0, 0, 0, 0, 0, 0, 0, 0}, 3), DensityState::InvalidAlgorithm, {}},
        {"algorithm 0", stream({0, 0, 0, 0, 0, 0, 0, 0}, 0), DensityState::ProcessingError, {}},
        {"algorithm 4", stream({0, 0, 0, 0, 0, 0, 0, 0}, 4), DensityState::ProcessingError, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedBuffer out(1024);
        const DensityResult result = decompressInto(c.stream, out);
        EXPECT_EQ(result.state, c.state);
        EXPECT_EQ(out.first(result.bytesWritten), c.output);
        EXPECT_TRUE(out.guardIntact());
        const DensityResult measured = density_decompress_length(c.stream.data(), c.stream.size());
        EXPECT_EQ(measured.state, c.state);
        EXPECT_EQ(measured.bytesWritten, c.output.size());
    }
}

TEST(Density, VersionAndReservedBytesAreIgnored) {
    const VectorRow& row = densityVectors().at(1);  // lin_1000
    Bytes altered = row.stream;
    for (std::size_t i : {0u, 1u, 2u, 4u, 5u, 6u, 7u}) {
        altered[i] = 0x5A;
    }
    GuardedBuffer out(row.input.size());
    const DensityResult result = decompressInto(altered, out);
    EXPECT_EQ(result.state, DensityState::Ok);
    EXPECT_EQ(out.first(result.bytesWritten), row.input);
}

TEST(Density, CompressRefusesOtherAlgorithms) {
    const Bytes input(100, 'x');
    for (DensityAlgorithm algorithm : {DensityAlgorithm::Cheetah, DensityAlgorithm::Lion}) {
        GuardedBuffer out(density_compress_safe_size(input.size()));
        const DensityResult result =
            density_compress(input.data(), input.size(), out.data(), out.room(), algorithm);
        EXPECT_EQ(result.state, DensityState::InvalidAlgorithm);
        EXPECT_EQ(result.bytesWritten, 0u);
    }
}

// Round trips through our encoder and decoder across the block and tail edges and up to a few MiB, with rooms of
// exactly the needed size (and one byte less, which must fail cleanly).
TEST(Density, RoundTrips) {
    enum class Kind { Random, Text, Zero };
    const std::size_t sizes[] = {0,   1,    3,    4,    5,    7,    8,     63,    64,     255,      256,
                                 257, 259,  260,  263,  264,  511,  512,   520,   1000,   4096,     65536,
                                 65539, 100003, 1u << 20, (3u << 20) + 5};
    for (Kind kind : {Kind::Random, Kind::Text, Kind::Zero}) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << " size " << size);
            const Bytes input = kind == Kind::Random ? randomBytes(size, 0x0123456789ABCDEFULL + size)
                                : kind == Kind::Text ? textBytes(size, 42 + size)
                                                     : Bytes(size, 0);
            const Bytes packed = compress(input);
            EXPECT_LE(packed.size(), size + 16 + 8 * (size / 256));
            EXPECT_LE(size, density_decompress_bound(packed.size()));

            GuardedBuffer exact(size);
            DensityResult result = decompressInto(packed, exact);
            ASSERT_EQ(result.state, DensityState::Ok);
            EXPECT_EQ(result.bytesRead, packed.size() - 8);
            ASSERT_EQ(result.bytesWritten, size);
            EXPECT_TRUE(exact.first(size) == input);
            EXPECT_TRUE(exact.guardIntact());
            // The decoder's walk without output finds the same length, before any room is given.
            const DensityResult measured = density_decompress_length(packed.data(), packed.size());
            EXPECT_EQ(measured.state, DensityState::Ok);
            EXPECT_EQ(measured.bytesWritten, size);
            EXPECT_EQ(measured.bytesRead, result.bytesRead);

            if (size > 0) {
                GuardedBuffer tight(size - 1);
                result = decompressInto(packed, tight);
                EXPECT_EQ(result.state, DensityState::OutputTooSmall);
                EXPECT_TRUE(tight.guardIntact());
            }
        }
    }
}

// The most a stream can expand: all-zero data maps every unit after the first to a 2-byte code.
TEST(Density, DecompressBoundHoldsForTheMostCompressibleData) {
    for (std::size_t size : {256u, 4096u, 1u << 20}) {
        const Bytes packed = compress(Bytes(size, 0));
        EXPECT_GE(density_decompress_bound(packed.size()), size);
        EXPECT_LT(density_decompress_bound(packed.size()), 2 * size);
    }
    EXPECT_EQ(density_decompress_bound(7), 0u);
    EXPECT_EQ(density_decompress_bound(8), 0u);
    EXPECT_EQ(density_decompress_bound(108), 200u);
}

// Every prefix of a stream is handled: an error or a shorter output, never a read or write out of bounds. Every
// prefix of the small streams, where the header, block mode and unit mode all end; a spread of the large ones.
TEST(Density, TruncatedStreams) {
    for (const VectorRow& row : densityVectors()) {
        SCOPED_TRACE(row.field.at("file"));
        const std::size_t size = row.stream.size();
        const std::size_t step = size > 5000 ? size / 200 : 1;
        // One buffer for all: a write past the room shows in the guard at the cut that made it.
        GuardedBuffer out(row.input.size());
        for (std::size_t length = 0; length < size; length += step) {
            // An allocation of exactly the prefix, so that a read past it is caught by the sanitizer build.
            const Bytes prefix(row.stream.begin(), row.stream.begin() + static_cast<std::ptrdiff_t>(length));
            const DensityResult result = decompressInto(prefix, out);
            ASSERT_TRUE(out.guardIntact()) << length;
            EXPECT_LE(result.bytesWritten, row.input.size()) << length;
            if (length < 8) {
                EXPECT_EQ(result.state, DensityState::InputTooSmall) << length;
            }
            // Whatever block mode decoded before the cut is the start of the input. It runs while 264 body bytes
            // are left, and each block gives at least 256 output bytes for at most 264 read.
            const std::size_t blockModeBody = length > 8 + 264 ? length - 8 - 264 : 0;
            const std::size_t trusted = std::min<std::size_t>(result.bytesWritten, blockModeBody * 256 / 264);
            EXPECT_TRUE(std::equal(row.input.begin(), row.input.begin() + static_cast<std::ptrdiff_t>(trusted),
                                   out.data()))
                << length;
        }
    }
}

// Single-bit changes decode or fail cleanly. Every bit of the small streams, where the header, block mode and
// unit mode all lie within a few hundred bytes. In the larger ones: every bit of the header, the first
// signature and the last 16 bytes, one bit of every byte of the last 280 (unit mode reads them, each read
// checked), and a spread over the blocks before (each a signature and its units, or raw under the copy
// penalty). The fuzz target flips everywhere.
TEST(Density, BitFlippedStreams) {
    constexpr std::size_t kSmallStream = 600;
    constexpr std::size_t kTail = 280;
    std::uint64_t seed = 99;
    for (const VectorRow& row : densityVectors()) {
        SCOPED_TRACE(row.field.at("file"));
        const std::size_t size = row.stream.size();
        std::vector<std::size_t> bits;
        if (size <= kSmallStream) {
            for (std::size_t bit = 0; bit < 8 * size; ++bit) bits.push_back(bit);
        } else {
            for (std::size_t bit = 0; bit < 8 * 16; ++bit) bits.push_back(bit);
            for (std::size_t bit = 8 * (size - 16); bit < 8 * size; ++bit) bits.push_back(bit);
            for (std::size_t p = size - kTail; p < size - 16; ++p) bits.push_back(8 * p + p % 8);
            for (std::size_t bit : spreadPositions(8 * 16, 8 * (size - kTail), 256, seed++)) bits.push_back(bit);
        }
        // One buffer for all: a write past the room shows in the guard at the flip that made it.
        const std::uint64_t room = density_decompress_bound(size);
        GuardedBuffer out(room);
        Bytes damaged = row.stream;
        for (std::size_t bit : bits) {
            damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            const DensityResult result = decompressInto(damaged, out);
            // With room for any result, measuring gives the decoder's own answer.
            const DensityResult measured = density_decompress_length(damaged.data(), damaged.size());
            damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            ASSERT_TRUE(out.guardIntact()) << bit;
            EXPECT_EQ(measured.state, result.state) << bit;
            EXPECT_EQ(measured.bytesWritten, result.bytesWritten) << bit;
            EXPECT_LE(result.bytesWritten, room);
            EXPECT_LE(result.bytesRead, damaged.size() - 8);
        }
    }
}

}  // namespace
