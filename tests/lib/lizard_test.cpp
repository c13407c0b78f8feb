#include "lib/lizard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/lizard_encoder.hpp"
#include "lib/lizard_format.hpp"
#include "lib/lizard_huffman.hpp"
#include "support/vectors.hpp"

namespace {

using brivok::lib::loadLE16;
using brivok::lib::loadLE24;
using brivok::lib::Lizard_compress;
using brivok::lib::Lizard_compressBound;
using brivok::lib::Lizard_decompress_safe;
using brivok::lib::lizardClampLevel;
using brivok::lib::lizardCompress;
using brivok::lib::lizardCompressBound;
using brivok::lib::lizardDecodedBound;
using brivok::lib::lizardDecompress;
using brivok::lib::LizardResult;
using brivok::lib::LizardStatus;
namespace lz = brivok::lib::lizard;
using namespace brivok::testing;

constexpr std::size_t kBlock = 128 * 1024;

Bytes compress(const Bytes& input, int level) {
    GuardedBuffer out(lizardCompressBound(input.size()));
    const LizardResult result = lizardCompress(input.data(), input.size(), out.data(), out.room(), level);
    EXPECT_EQ(result.status, LizardStatus::Ok);
    EXPECT_TRUE(out.guardIntact());
    return out.first(result.size);
}

// Decodes from an exact-size copy of the stream into an exact-size heap block, so that any read or write past
// either end is a sanitizer error.
LizardResult decompressExact(const Bytes& stream, std::size_t room, Bytes* output = nullptr) {
    const std::unique_ptr<std::uint8_t[]> source(new std::uint8_t[std::max<std::size_t>(stream.size(), 1)]);
    if (!stream.empty()) std::memcpy(source.get(), stream.data(), stream.size());
    const std::unique_ptr<std::uint8_t[]> target(new std::uint8_t[std::max<std::size_t>(room, 1)]);
    const LizardResult result = lizardDecompress(source.get(), stream.size(), target.get(), room);
    if (output != nullptr && result.status == LizardStatus::Ok)
        output->assign(target.get(), target.get() + result.size);
    return result;
}

// The same for many streams into one room, reusing its blocks while the stream length stays the same (the
// sanitizer build pays for every page of a fresh large allocation).
class ExactDecoder {
public:
    explicit ExactDecoder(std::size_t room) : room_(room), target_(new std::uint8_t[std::max<std::size_t>(room, 1)]) {}

    // Decodes the first `length` bytes of `stream`.
    LizardResult decode(const Bytes& stream, std::size_t length) {
        if (source_ == nullptr || length != sourceSize_) {
            source_.reset(new std::uint8_t[std::max<std::size_t>(length, 1)]);
            sourceSize_ = length;
        }
        if (length > 0) std::memcpy(source_.get(), stream.data(), length);
        return lizardDecompress(source_.get(), length, target_.get(), room_);
    }

    Bytes output(const LizardResult& result) const { return Bytes(target_.get(), target_.get() + result.size); }

private:
    std::size_t room_;
    std::unique_ptr<std::uint8_t[]> target_;
    std::unique_ptr<std::uint8_t[]> source_;
    std::size_t sourceSize_ = 0;
};

// --- a checker for the rules every writer of the format must obey ---
//
// Our decoder accepts more than the library's (offsets below 8, short final literals), so a round trip alone
// would not show a stream the library misreads. This walks a stream we wrote, block by block, and checks the
// library's obligations against the input: block sizes, offsets of at least 8 within the format's range, no
// match starting in a block's last 20 bytes or reaching into its last 16, the literal-stream slack its wide
// copies need, far LIZv1 matches of at least 16, and every matched byte equal to the input.
class RuleChecker {
public:
    RuleChecker(const Bytes& stream, const Bytes& input) : stream_(stream), input_(input) {}

    ::testing::AssertionResult check() {
        if (stream_.empty()) return fail("empty stream");
        const int level = stream_[0];
        if (level < 10 || level > 49) return fail("level byte");
        format_ = lz::formatOfLevel(level);
        huffmanAllowed_ = level >= 30;
        std::size_t blockStart = 0;
        pos_ = 1;
        while (pos_ < stream_.size()) {
            const std::size_t blockEnd = std::min(input_.size(), blockStart + kBlock);
            if (blockStart >= input_.size()) return fail("block past the end of the input");
            const std::size_t blockSize = pos_;
            if (!checkBlock(blockStart, blockEnd)) return fail(error_ + " in block at " + std::to_string(blockStart));
            if (stream_[blockSize] != lz::kStoredBlock && pos_ - blockSize >= blockEnd - blockStart)
                return fail("compressed block not smaller than its input");
            blockStart = blockEnd;
        }
        if (blockStart != input_.size()) return fail("blocks do not cover the input");
        return ::testing::AssertionSuccess();
    }

private:
    ::testing::AssertionResult fail(const std::string& why) { return ::testing::AssertionFailure() << why; }

    bool error(const std::string& why) {
        error_ = why;
        return false;
    }

    bool take(std::size_t count) {
        if (stream_.size() - pos_ < count) return false;
        pos_ += count;
        return true;
    }

    bool readStream(bool huffman, Bytes& out) {
        if (huffman) {
            if (stream_.size() - pos_ < 6) return false;
            const std::size_t decoded = loadLE24(&stream_[pos_]);
            const std::size_t coded = loadLE24(&stream_[pos_ + 3]);
            pos_ += 6;
            if (stream_.size() - pos_ < coded) return false;
            out.assign(decoded, 0);
            if (!lz::huffmanDecode(&stream_[pos_], coded, out.data(), decoded)) return false;
            pos_ += coded;
            return true;
        }
        if (stream_.size() - pos_ < 3) return false;
        const std::size_t size = loadLE24(&stream_[pos_]);
        pos_ += 3;
        if (stream_.size() - pos_ < size) return false;
        out.assign(stream_.begin() + std::ptrdiff_t(pos_), stream_.begin() + std::ptrdiff_t(pos_ + size));
        pos_ += size;
        return true;
    }

    bool checkBlock(std::size_t start, std::size_t end) {
        const std::uint8_t flags = stream_[pos_++];
        if (flags == lz::kStoredBlock) {
            if (stream_.size() - pos_ < 3) return error("stored header");
            const std::size_t size = loadLE24(&stream_[pos_]);
            pos_ += 3;
            if (size != end - start) return error("stored block of the wrong size");
            if (!take(size)) return error("stored block truncated");
            return std::equal(input_.begin() + std::ptrdiff_t(start), input_.begin() + std::ptrdiff_t(end),
                              stream_.begin() + std::ptrdiff_t(pos_ - size))
                       ? true
                       : error("stored bytes differ");
        }
        if ((flags & ~(lz::kHuffLiterals | lz::kHuffTokens)) != 0) return error("unexpected flag bits");
        if (flags != 0 && !huffmanAllowed_) return error("Huffman stream below level 30");
        Bytes lengths, offsets16, offsets24, tokens, literals;
        if (!readStream(false, lengths) || !readStream(false, offsets16) || !readStream(false, offsets24) ||
            !readStream(flags & lz::kHuffTokens, tokens) || !readStream(flags & lz::kHuffLiterals, literals))
            return error("streams do not parse");
        if (!lengths.empty()) return error("lengths stream not empty");
        if (literals.size() < 16) return error("literal stream under 16 bytes");
        if (format_ == lz::TokenFormat::FastLZ4 && (!offsets16.empty() || !offsets24.empty()))
            return error("offset streams in a fastLZ4 block");

        std::size_t op = start;
        std::size_t lit = 0, o16 = 0, o24 = 0;
        std::uint32_t repeat = 0;
        auto extension = [&](std::size_t& value) {
            if (lit >= literals.size()) return false;
            const std::uint8_t first = literals[lit++];
            if (first < 254) {
                value = first;
                return true;
            }
            const std::size_t width = first == 254 ? 2 : 3;
            if (literals.size() - lit < width) return false;
            value = width == 2 ? loadLE16(&literals[lit]) : loadLE24(&literals[lit]);
            lit += width;
            return true;
        };
        auto copyLiterals = [&](std::size_t count) {
            if (literals.size() - lit < count || end - op < count) return false;
            if (!std::equal(literals.begin() + std::ptrdiff_t(lit), literals.begin() + std::ptrdiff_t(lit + count),
                            input_.begin() + std::ptrdiff_t(op)))
                return false;
            lit += count;
            op += count;
            return true;
        };
        auto match = [&](std::size_t offset, std::size_t length) {
            if (offset < 8 || offset > op) return error("offset " + std::to_string(offset));
            if (op + 20 >= end) return error("match starts in the last 20 bytes");
            if (length < 4 || op + length > end - 16) return error("match reaches the last 16 bytes");
            for (std::size_t i = 0; i < length; ++i)
                if (input_[op + i] != input_[op + i - offset]) return error("match bytes differ");
            op += length;
            return true;
        };
        for (std::uint8_t token : tokens) {
            if (format_ == lz::TokenFormat::FastLZ4) {
                std::size_t literalCount = token & 15;
                if (literalCount == 15) {
                    std::size_t more;
                    if (literals.size() - lit < 5 || !extension(more)) return error("literal extension");
                    literalCount += more;
                }
                if (!copyLiterals(literalCount)) return error("literals");
                if (literals.size() - lit < 18) return error("under 18 literal-stream bytes after literals");
                const std::size_t offset = loadLE16(&literals[lit]);
                lit += 2;
                std::size_t length = (token >> 4) + 4;
                if ((token >> 4) == 15) {
                    std::size_t more;
                    if (literals.size() - lit < 5 || !extension(more)) return error("match extension");
                    length += more;
                }
                if (!match(offset, length)) return false;
            } else if (token >= 32) {
                std::size_t literalCount = token & 7;
                if (literalCount == 7) {
                    std::size_t more;
                    if (!extension(more)) return error("literal extension");
                    literalCount += more;
                }
                if (literals.size() - lit < 16) return error("under 16 literal-stream bytes before literals");
                if (!copyLiterals(literalCount)) return error("literals");
                std::size_t length = (token >> 3) & 15;
                if (length == 15) {
                    std::size_t more;
                    if (!extension(more)) return error("match extension");
                    length += more;
                }
                if ((token & 0x80) == 0) {
                    if (offsets16.size() - o16 < 2) return error("16-bit offsets run out");
                    repeat = loadLE16(&offsets16[o16]);
                    o16 += 2;
                } else if (length == 0) {
                    continue;
                } else if (repeat == 0) {
                    return error("repeat offset used while 0");
                }
                if (!match(repeat, length)) return false;
            } else {
                std::size_t length = token + 16u;
                if (token == 31) {
                    std::size_t more;
                    if (!extension(more)) return error("far match extension");
                    length = 47 + more;
                }
                if (offsets24.size() - o24 < 3) return error("24-bit offsets run out");
                repeat = loadLE24(&offsets24[o24]);
                o24 += 3;
                if (repeat <= 65535) return error("24-bit token for a 16-bit offset");
                if (!match(repeat, length)) return false;
            }
        }
        if (o16 != offsets16.size() || o24 != offsets24.size()) return error("offsets left over");
        if (literals.size() - lit != end - op) return error("final literals do not end the block");
        if (end - op < 16) return error("under 16 final literals");
        return copyLiterals(end - op) ? true : error("final literals differ");
    }

    const Bytes& stream_;
    const Bytes& input_;
    lz::TokenFormat format_ = lz::TokenFormat::FastLZ4;
    bool huffmanAllowed_ = false;
    std::size_t pos_ = 0;
    std::string error_;
};

// Compresses at `level`, checks the format's rules, and decodes with a room of exactly the input's length
// (and fails with one byte less). The stream is left in `written` when one is given.
void roundTrip(const Bytes& input, int level, const std::string& what, Bytes* written = nullptr) {
    SCOPED_TRACE(what + " at level " + std::to_string(level));
    const Bytes stream = compress(input, level);
    if (written != nullptr) *written = stream;
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(stream[0], lizardClampLevel(level));
    EXPECT_LE(stream.size(), lizardCompressBound(input.size()));
    EXPECT_TRUE(RuleChecker(stream, input).check());
    Bytes output;
    const LizardResult result = decompressExact(stream, input.size(), &output);
    ASSERT_EQ(result.status, LizardStatus::Ok);
    EXPECT_TRUE(output == input);
    if (!input.empty()) {
        EXPECT_EQ(decompressExact(stream, input.size() - 1).status, LizardStatus::OutputTooSmall);
    }
}

// --- vectors ---

struct VectorRow {
    std::string file;
    std::string input;
    std::size_t inputLength;
    int level;
    std::size_t bound;
    std::size_t compressedLength;
    std::string blocks;
};

std::vector<VectorRow> vectorRows() {
    std::ifstream tsv(vectorPath("lizard/lizard.tsv"));
    EXPECT_TRUE(tsv.good());
    std::vector<VectorRow> rows;
    std::string line;
    std::getline(tsv, line);  // header
    while (std::getline(tsv, line)) {
        std::istringstream fields(line);
        VectorRow row;
        std::string format, decodes;
        fields >> row.file >> row.input >> row.inputLength >> row.level >> format >> row.bound >>
            row.compressedLength >> row.blocks >> decodes;
        rows.push_back(row);
    }
    return rows;
}

TEST(LizardVectors, EveryStreamDecodesWithExactRoomAndFailsWithOneByteLess) {
    const std::vector<VectorRow> rows = vectorRows();
    ASSERT_EQ(rows.size(), 72u);
    for (const VectorRow& row : rows) {
        SCOPED_TRACE(row.file);
        const Bytes input = readVectorInput(row.input);
        const Bytes stream = readVectorFile("lizard/" + row.file);
        ASSERT_EQ(input.size(), row.inputLength);
        ASSERT_EQ(stream.size(), row.compressedLength);
        EXPECT_EQ(stream[0], row.level);

        Bytes output;
        const LizardResult exact = decompressExact(stream, input.size(), &output);
        ASSERT_EQ(exact.status, LizardStatus::Ok);
        EXPECT_TRUE(output == input);

        const LizardResult large = decompressExact(stream, 2 * input.size() + 64, &output);
        ASSERT_EQ(large.status, LizardStatus::Ok);
        EXPECT_TRUE(output == input);

        EXPECT_EQ(decompressExact(stream, input.size() - 1).status, LizardStatus::OutputTooSmall);

        // The library's entry point, with its signed counts.
        std::vector<char> room(input.size());
        EXPECT_EQ(Lizard_decompress_safe(reinterpret_cast<const char*>(stream.data()), room.data(),
                                         int(stream.size()), int(room.size())),
                  int(input.size()));
        EXPECT_LT(Lizard_decompress_safe(reinterpret_cast<const char*>(stream.data()), room.data(),
                                         int(stream.size()), int(room.size()) - 1),
                  0);
        EXPECT_EQ(std::size_t(Lizard_compressBound(int(input.size()))), row.bound);
    }
}

TEST(LizardVectors, InputsMatchTheirGenerators) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"rand_3000", randomBytes(3000)},
        {"text_204800", textBytes(204800)},
        {"skew_6000", skewBytes(6000)},
        {"zero_70147", zeroBytes(70147)},
    };
    for (const Case& c : cases) EXPECT_TRUE(readVectorInput(c.name) == c.bytes) << c.name;
}

// Our own output for each vector input at each vector level: valid for the library and decodable here.
TEST(LizardVectors, OurStreamsForEveryVectorInput) {
    for (const VectorRow& row : vectorRows()) {
        const Bytes input = readVectorInput(row.input);
        roundTrip(input, row.level, row.input);
    }
}

// The two worked examples of the format: 70147 zero bytes at levels 10 and 20.
TEST(LizardVectors, WorkedExamplesDecode) {
    Bytes fast = {0x0a, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0xf8, 0x1e, 0, 0};
    fast.insert(fast.end(), 8, 0);
    fast.insert(fast.end(), {0x08, 0x00, 0xff, 0xd8, 0x11, 0x01});
    fast.insert(fast.end(), 16, 0);
    Bytes liz = {0x14, 0x00, 0, 0, 0, 0x02, 0, 0, 0x08, 0x00, 0, 0, 0, 0x01, 0, 0, 0x7f, 0x1d, 0, 0, 0x01};
    liz.insert(liz.end(), 8, 0);
    liz.insert(liz.end(), {0xff, 0xdc, 0x11, 0x01});
    liz.insert(liz.end(), 16, 0);
    ASSERT_EQ(fast.size(), 48u);
    ASSERT_EQ(liz.size(), 49u);
    EXPECT_TRUE(fast == readVectorFile("lizard/zero_70147.L10.lz"));
    EXPECT_TRUE(liz == readVectorFile("lizard/zero_70147.L20.lz"));
    for (const Bytes* stream : {&fast, &liz}) {
        Bytes output;
        ASSERT_EQ(decompressExact(*stream, 70147, &output).status, LizardStatus::Ok);
        EXPECT_TRUE(output == zeroBytes(70147));
    }
}

// --- sizes and levels ---

TEST(LizardBound, FollowsTheLibraryFormula) {
    struct Case {
        std::size_t size;
        std::size_t bound;
    };
    const Case cases[] = {
        {0, 6},
        {1, 7},
        {131071, 131071 + 6},
        {131072, 131072 + 2 + 8},
        {0x7E000000, 0x7E000000 + 2 + 4 * (0x7E000000 / 131072 + 1)},
        {0x7E000001, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(lizardCompressBound(c.size), c.bound) << c.size;
    EXPECT_EQ(Lizard_compressBound(-1), 0);
    EXPECT_EQ(Lizard_compressBound(0x7E000001), 0);
    EXPECT_EQ(Lizard_compressBound(1000), 1006);
}

TEST(LizardLevels, LevelByteIsTheClampedLevel) {
    struct Case {
        int requested;
        int written;
    };
    const Case cases[] = {{-7, 17}, {0, 17}, {9, 17}, {10, 10}, {17, 17}, {29, 29}, {30, 30}, {49, 49}, {50, 49},
                          {1000, 49}};
    const Bytes input = textBytes(2000);
    for (const Case& c : cases) {
        EXPECT_EQ(lizardClampLevel(c.requested), c.written);
        const Bytes stream = compress(input, c.requested);
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(stream[0], c.written) << c.requested;
        const Bytes empty = compress(Bytes{}, c.requested);
        EXPECT_TRUE(empty == Bytes{std::uint8_t(c.written)}) << c.requested;
    }
}

// Every level writes valid blocks in its token format, with Huffman streams at levels 30-49 only; with text
// they must appear there. The round trips further down take one level of each kind.
TEST(LizardLevels, EveryLevelWritesValidBlocksWithHuffmanStreamsFrom30) {
    const Bytes input = textBytes(30000);
    for (int level = 10; level <= 49; ++level) {
        Bytes stream;
        roundTrip(input, level, "text", &stream);
        ASSERT_GT(stream.size(), 1u);
        if (level < 30)
            EXPECT_EQ(stream[1], 0) << level;
        else
            EXPECT_NE(stream[1] & (lz::kHuffLiterals | lz::kHuffTokens), 0) << level;
    }
}

// --- round trips ---

// One level for each way of parsing in each token format (greedy, lazy looking one and two positions ahead,
// optimal), and the levels on both sides of the boundaries 19/20, 29/30 and 39/40, which bring Huffman streams
// to each format and the 24-bit window to LIZv1. The levels in between differ from these only in table sizes,
// search depths and the number of optimal passes, which change how hard a parser looks, not the code it runs;
// Huffman streams are written the same way after any parser, and only the optimal parser prices them. The fuzz
// target compresses at every level.
constexpr int kParserLevels[] = {10, 12, 15, 19, 20, 22, 24, 29, 30, 39, 40, 49};

bool optimalLevel(int level) { return lz::levelParams(level).strategy == lz::LevelParams::Strategy::Optimal; }

TEST(LizardRoundTrip, SmallAndBlockEdgeSizesAtEachParserLevel) {
    // Around the 16 final literals and the 20-byte match margin, and a few short blocks.
    const std::size_t smallSizes[] = {0, 1, 15, 16, 20, 21, 36, 37, 64, 100, 600, 5000};
    // One byte short of a block, one block exactly, and a block followed by a block of one byte.
    const std::size_t edgeSizes[] = {kBlock - 1, kBlock, kBlock + 1};
    for (int level : kParserLevels) {
        for (std::size_t size : smallSizes) {
            roundTrip(randomBytes(size), level, "random " + std::to_string(size));
            roundTrip(textBytes(size), level, "text " + std::to_string(size));
            roundTrip(zeroBytes(size), level, "zeros " + std::to_string(size));
        }
        // Full blocks of text and random bytes cost the optimal parser close to a second each under the sanitizers.
        // At its levels they come from the vectors (text_204800 is a full block of text and a partial one, and
        // far_70000 passes the 64 KiB fastLZ4 window, where its match tree wraps) and from the large inputs
        // below; zeros still meet each block edge.
        const bool fullBlocksOfText = !optimalLevel(level);
        for (std::size_t size : edgeSizes) {
            roundTrip(zeroBytes(size), level, "zeros " + std::to_string(size));
            if (fullBlocksOfText) roundTrip(textBytes(size), level, "text " + std::to_string(size));
            // Random bytes give stored blocks, whichever parser ran: one level per format, with and without
            // Huffman streams (a literal stream of over 128 KiB must stay plain).
            if (level % 10 == 0) roundTrip(randomBytes(size), level, "random " + std::to_string(size));
        }
        // Past the 64 KiB window of fastLZ4, where the hash and chain tables wrap.
        if (fullBlocksOfText) roundTrip(textBytes(70000), level, "text 70000");
    }
}

TEST(LizardRoundTrip, LargeInputsAtRepresentativeLevels) {
    // Each input crosses the 128 KiB block boundary and repeats data from more than 64 KiB back, beyond the
    // fastLZ4 window, so LIZv1 levels write 24-bit offsets that reach into the previous block.
    // Text, random bytes, and the same text again 105000 bytes later, into the second block.
    const Bytes head = textBytes(30000, 5);
    Bytes farText = head;
    const Bytes filler = randomBytes(75000, 11);
    farText.insert(farText.end(), filler.begin(), filler.end());
    farText.insert(farText.end(), head.begin(), head.end());
    const Bytes more = textBytes(20000, 9);
    farText.insert(farText.end(), more.begin(), more.end());
    // A stored block of random bytes, then its start again and text: a compressed block matching into a
    // stored one.
    Bytes farRandom = randomBytes(140000, 3);
    farRandom.insert(farRandom.end(), farRandom.begin(), farRandom.begin() + 30000);
    farRandom.insert(farRandom.end(), more.begin(), more.end());
    // Matches as long as a block allows, block after block.
    const Bytes zeros = zeroBytes(2 * kBlock + 5000);
    // Each parser in each format (greedy 10 and 20, lazy 17 and 24, optimal 19 and 29), and with Huffman streams
    // (30, 40, 49).
    for (int level : {10, 17, 19, 20, 24, 29, 30, 40, 49}) {
        roundTrip(farText, level, "text with a far repeat");
        roundTrip(farRandom, level, "random data with a far repeat");
        roundTrip(zeros, level, "zeros over three blocks");
    }
    // A few MiB of each kind at the fastest level of each format: many blocks in a row, each parsed with the
    // tables the blocks before it left. The sanitizer build makes do with 1 MiB (eight blocks): it pays for
    // every page these buffers touch.
#ifdef VORLAN_SANITIZE
    const std::size_t few = 1u << 20;
#else
    const std::size_t few = 3u << 20;
#endif
    for (int level : {10, 20}) {
        roundTrip(randomBytes(few, 7), level, "MiBs of random bytes");
        roundTrip(textBytes(few, 7), level, "MiBs of text");
        roundTrip(zeroBytes(few), level, "MiBs of zeros");
    }
}

TEST(LizardRoundTrip, PeriodicDataWithShortPeriods) {
    // Periods below the minimum offset of 8 must be found at a multiple of the period instead. 4096 bytes hold
    // runs far longer than any level's nice length, so every parser also meets its long-repeat path.
    for (std::size_t period = 1; period <= 17; ++period) {
        Bytes input(4096);
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::uint8_t(i % period * 37 + 1);
        for (int level : kParserLevels) roundTrip(input, level, "period " + std::to_string(period));
    }
}

// --- compression room ---

TEST(LizardCompress, FailsCleanlyWhenTheRoomIsShort) {
    // A compressed block, a stored one, and two blocks: a compressed one (text, then random bytes) and a stored
    // one, so that the room runs out inside the first block or only at the second.
    Bytes twoBlocks = textBytes(20000);
    const Bytes random = randomBytes(kBlock - 20000 + 3000, 5);
    twoBlocks.insert(twoBlocks.end(), random.begin(), random.end());
    // The room is checked block by block after parsing, the same way at every level; the levels differ in the
    // streams they size (plain or Huffman-coded, 16- or 24-bit offsets). The two-block input skips the optimal
    // parser, which takes long over a full block under the sanitizers.
    struct Case {
        Bytes input;
        std::vector<int> levels;
    };
    const Case cases[] = {
        {textBytes(5000), {10, 29, 49}},
        {randomBytes(3000), {10, 29, 49}},
        {twoBlocks, {10, 20, 40}},
    };
    for (const auto& [input, levels] : cases)
        for (int level : levels) {
            const Bytes stream = compress(input, level);
            for (std::size_t room : {stream.size(), stream.size() - 1, stream.size() / 2, std::size_t(1)}) {
                GuardedBuffer out(room);
                const LizardResult result = lizardCompress(input.data(), input.size(), out.data(), room, level);
                EXPECT_TRUE(out.guardIntact()) << room;
                if (room >= stream.size()) {
                    ASSERT_EQ(result.status, LizardStatus::Ok);
                    EXPECT_TRUE(out.first(result.size) == stream);
                } else {
                    EXPECT_EQ(result.status, LizardStatus::OutputTooSmall) << room;
                    EXPECT_EQ(result.size, 0u);
                }
            }
        }
}

TEST(LizardCompress, LibraryEntryPointRefusesBadCounts) {
    const Bytes input = textBytes(1000);
    std::vector<char> out(2000);
    const char* source = reinterpret_cast<const char*>(input.data());
    EXPECT_EQ(Lizard_compress(source, out.data(), -1, int(out.size()), 10), 0);
    EXPECT_EQ(Lizard_compress(source, out.data(), int(input.size()), -1, 10), 0);
    EXPECT_EQ(Lizard_compress(source, out.data(), int(input.size()), 0, 10), 0);
    EXPECT_EQ(Lizard_compress(source, out.data(), 0, 1, 10), 1);
    const int size = Lizard_compress(source, out.data(), int(input.size()), int(out.size()), 10);
    ASSERT_GT(size, 0);
    std::vector<char> back(input.size());
    EXPECT_EQ(Lizard_decompress_safe(out.data(), back.data(), size, int(back.size())), int(input.size()));
    EXPECT_EQ(Lizard_decompress_safe(out.data(), back.data(), -1, int(back.size())), -1);
    EXPECT_EQ(Lizard_decompress_safe(out.data(), back.data(), size, -1), -1);
}

// --- crafted streams ---

Bytes le24(std::size_t value) { return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16)}; }

// A compressed block with plain streams.
Bytes plainBlock(const Bytes& offsets16, const Bytes& offsets24, const Bytes& tokens, const Bytes& literals,
                 std::uint8_t flags = 0) {
    Bytes block = {flags, 0, 0, 0};
    for (const Bytes* stream : {&offsets16, &offsets24, &tokens, &literals}) {
        const Bytes size = le24(stream->size());
        block.insert(block.end(), size.begin(), size.end());
        block.insert(block.end(), stream->begin(), stream->end());
    }
    return block;
}

Bytes withLevel(int level, const Bytes& blocks) {
    Bytes stream = {std::uint8_t(level)};
    stream.insert(stream.end(), blocks.begin(), blocks.end());
    return stream;
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST(LizardDecompress, CraftedStreams) {
    struct Case {
        const char* name;
        Bytes stream;
        std::size_t room;
        LizardStatus status;
        Bytes output;
    };
    const Bytes huffmanRun = [] {
        // Literal stream Huffman-coded as a run: decoded size 20, coded size 1, byte 'x'.
        Bytes block = {lz::kHuffLiterals, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const Bytes decoded = le24(20), coded = le24(1);
        block.insert(block.end(), decoded.begin(), decoded.end());
        block.insert(block.end(), coded.begin(), coded.end());
        block.push_back('x');
        return withLevel(40, block);
    }();
    const Case cases[] = {
        {"empty input", {}, 10, LizardStatus::Corrupt, {}},
        {"level 9", {9}, 10, LizardStatus::Corrupt, {}},
        {"level 50", {50}, 10, LizardStatus::Corrupt, {}},
        {"level byte alone", {10}, 0, LizardStatus::Ok, {}},
        {"level 49 alone", {49}, 10, LizardStatus::Ok, {}},
        {"stored block", {10, 0x80, 3, 0, 0, 'a', 'b', 'c'}, 3, LizardStatus::Ok, text("abc")},
        {"stored block, room short", {10, 0x80, 3, 0, 0, 'a', 'b', 'c'}, 2, LizardStatus::OutputTooSmall, {}},
        {"stored block longer than the input", {10, 0x80, 5, 0, 0, 'a'}, 10, LizardStatus::Corrupt, {}},
        {"stored header cut", {10, 0x80, 1}, 10, LizardStatus::Corrupt, {}},
        {"two stored blocks", {12, 0x80, 1, 0, 0, 'a', 0x80, 2, 0, 0, 'b', 'c'}, 3, LizardStatus::Ok, text("abc")},
        {"Huffman lengths stream", [] {
             Bytes s = withLevel(10, Bytes(16, 0));
             s[1] = lz::kHuffLengths;
             return s;
         }(),
         10, LizardStatus::Corrupt, {}},
        {"block headers cut", {10, 0x00, 0, 0, 0, 0, 0, 0}, 10, LizardStatus::Corrupt, {}},
        {"empty compressed block", withLevel(10, plainBlock({}, {}, {}, {})), 10, LizardStatus::Ok, {}},
        {"fastLZ4 literals only", withLevel(10, plainBlock({}, {}, {}, text("hello"))), 5, LizardStatus::Ok,
         text("hello")},
        {"fastLZ4 offset 0", withLevel(10, plainBlock({}, {}, {0x01}, {'a', 0, 0, 'z', 'z', 'z', 'z'})), 100,
         LizardStatus::Corrupt, {}},
        {"fastLZ4 offset before the start", withLevel(10, plainBlock({}, {}, {0x01}, {'a', 2, 0, 'z'})), 100,
         LizardStatus::Corrupt, {}},
        {"fastLZ4 offset missing", withLevel(10, plainBlock({}, {}, {0x01}, text("a\x01"))), 100,
         LizardStatus::Corrupt, {}},
        // The library would misdecode offsets under 8; ours copies byte by byte.
        {"fastLZ4 offset 1", withLevel(10, plainBlock({}, {}, {0x01}, {'a', 1, 0, 'b'})), 6, LizardStatus::Ok,
         text("aaaaab")},
        {"fastLZ4 match past the room", withLevel(10, plainBlock({}, {}, {0x01}, {'a', 1, 0})), 4,
         LizardStatus::OutputTooSmall, {}},
        {"fastLZ4 literal extension cut", withLevel(10, plainBlock({}, {}, {0x0f}, {0xff, 1})), 100,
         LizardStatus::Corrupt, {}},
        {"fastLZ4 literals past the stream", withLevel(10, plainBlock({}, {}, {0x05}, text("abc"))), 100,
         LizardStatus::Corrupt, {}},
        {"fastLZ4 match extension 254 form", withLevel(10, plainBlock({}, {}, {0xf8}, [] {
             Bytes l(8, 'q');
             l.insert(l.end(), {8, 0, 254, 0x2c, 0x01});  // 300 + 19
             return l;
         }())),
         327, LizardStatus::Ok, Bytes(327, 'q')},
        {"LIZv1 repeat offset while 0", withLevel(20, plainBlock({}, {}, {0xa0}, {})), 100, LizardStatus::Corrupt,
         {}},
        {"LIZv1 literals-only token", withLevel(20, plainBlock({}, {}, {0x81}, text("ab"))), 2, LizardStatus::Ok,
         text("ab")},
        {"LIZv1 16-bit offsets run out", withLevel(20, plainBlock({8}, {}, {0x21}, text("a"))), 100,
         LizardStatus::Corrupt, {}},
        {"LIZv1 24-bit offsets run out", withLevel(20, plainBlock({}, {1, 0}, {0x00}, {})), 100,
         LizardStatus::Corrupt, {}},
        {"LIZv1 far token", withLevel(20, plainBlock({}, {8, 0, 0}, {0x87, 0x00}, text("\x01" "abcdefgh"))), 24,
         LizardStatus::Ok, text("abcdefghabcdefghabcdefgh")},
        {"LIZv1 repeat after a far token",
         withLevel(20, plainBlock({}, {8, 0, 0}, {0x87, 0x00, 0xa0}, text("\x01" "abcdefgh"))), 28,
         LizardStatus::Ok, text("abcdefghabcdefghabcdefghabcd")},
        {"Huffman run", huffmanRun, 20, LizardStatus::Ok, Bytes(20, 'x')},
        {"Huffman decoded size 0", withLevel(40, [] {
             Bytes b = {lz::kHuffLiterals, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 'x'};
             return b;
         }()),
         20, LizardStatus::Corrupt, {}},
        {"Huffman coded larger than decoded", withLevel(40, [] {
             Bytes b = {lz::kHuffLiterals, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 'x', 'y'};
             return b;
         }()),
         20, LizardStatus::Corrupt, {}},
        {"Huffman stored as is", withLevel(40, [] {
             Bytes b = {lz::kHuffLiterals, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 'x', 'y'};
             return b;
         }()),
         2, LizardStatus::Ok, text("xy")},
        {"Huffman decoded size over 128 KiB", withLevel(40, [] {
             Bytes b = {lz::kHuffLiterals, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 1, 0, 0, 'x'};
             return b;
         }()),
         200000, LizardStatus::Corrupt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes output;
        const LizardResult result = decompressExact(c.stream, c.room, &output);
        EXPECT_EQ(result.status, c.status);
        if (c.status == LizardStatus::Ok) {
            EXPECT_TRUE(output == c.output) << std::string(output.begin(), output.end());
        }
    }
}

// --- damaged streams ---

// Where the structure of a valid stream lies: the level byte; each block's flag byte and stream headers; for a
// Huffman-coded stream its two sizes, its weights and jump table, and the last byte of each of its four
// bitstreams (where the bits begin). Apart from those, the data of every stream.
struct StreamLayout {
    std::vector<std::size_t> headers;                         // size fields: every bit of them matters
    std::vector<std::size_t> tables;                          // Huffman descriptions and bitstream ends
    std::vector<std::pair<std::size_t, std::size_t>> data;    // [begin, end) of each stream's data
    std::vector<std::size_t> blockEnds;
};

StreamLayout mapStream(const Bytes& stream) {
    StreamLayout layout;
    auto add = [](std::vector<std::size_t>& to, std::size_t begin, std::size_t count) {
        for (std::size_t i = begin; i < begin + count; ++i) to.push_back(i);
    };
    auto addData = [&](std::size_t begin, std::size_t end) {
        if (end > begin) layout.data.emplace_back(begin, end);
    };
    add(layout.headers, 0, 1);
    std::size_t pos = 1;
    while (pos < stream.size()) {
        const std::uint8_t flags = stream[pos];
        if (flags == lz::kStoredBlock) {
            const std::size_t size = loadLE24(&stream[pos + 1]);
            add(layout.headers, pos, lz::kStoredHeaderSize);
            addData(pos + lz::kStoredHeaderSize, pos + lz::kStoredHeaderSize + size);
            pos += lz::kStoredHeaderSize + size;
            layout.blockEnds.push_back(pos);
            continue;
        }
        add(layout.headers, pos++, 1);
        for (std::uint8_t huffman : {lz::kHuffLengths, lz::kHuffOffset16, lz::kHuffOffset24, lz::kHuffTokens,
                                     lz::kHuffLiterals}) {
            if ((flags & huffman) == 0) {
                const std::size_t size = loadLE24(&stream[pos]);
                add(layout.headers, pos, lz::kStreamHeaderSize);
                addData(pos + lz::kStreamHeaderSize, pos + lz::kStreamHeaderSize + size);
                pos += lz::kStreamHeaderSize + size;
                continue;
            }
            const std::size_t decoded = loadLE24(&stream[pos]);
            const std::size_t coded = loadLE24(&stream[pos + 3]);
            add(layout.headers, pos, lz::kHuffmanHeaderSize);
            pos += lz::kHuffmanHeaderSize;
            const std::size_t end = pos + coded;
            if (coded == 1 || coded == decoded) {  // a run of one byte, or the bytes as they are
                addData(pos, end);
                pos = end;
                continue;
            }
            const std::uint8_t header = stream[pos];
            const std::size_t description = header >= 128 ? 1 + (header - 127 + 1) / 2 : 1 + header;
            const std::size_t jump = pos + description;
            add(layout.tables, pos, description + 6);
            std::size_t at = jump + 6;
            const std::size_t first3 = loadLE16(&stream[jump]) + loadLE16(&stream[jump + 2]) +
                                       loadLE16(&stream[jump + 4]);
            for (std::size_t size : {std::size_t(loadLE16(&stream[jump])), std::size_t(loadLE16(&stream[jump + 2])),
                                     std::size_t(loadLE16(&stream[jump + 4])), end - at - first3}) {
                if (size > 0) {
                    addData(at, at + size - 1);
                    add(layout.tables, at + size - 1, 1);
                }
                at += size;
            }
            pos = end;
        }
        layout.blockEnds.push_back(pos);
    }
    return layout;
}

// Streams of every kind: the library's (both token formats, 24-bit offsets, Huffman weights in both forms, two
// blocks, a stored block) and ours (our Huffman tables are built differently; a stored block before a
// compressed one).
std::vector<Bytes> damageSources() {
    std::vector<Bytes> streams;
    for (const char* name : {"text_204800.L49.lz", "far_70000.L29.lz", "skew_6000.L49.lz", "fox_1800.L10.lz",
                             "far_70000.L40.lz", "text_204800.L39.lz", "rand_3000.L10.lz"})
        streams.push_back(readVectorFile(std::string("lizard/") + name));
    streams.push_back(compress(textBytes(60000, 4), 49));
    streams.push_back(compress(skewBytes(20000, 8), 30));
    Bytes storedThenCoded = randomBytes(kBlock, 21);
    const Bytes text = textBytes(6000, 22);
    storedThenCoded.insert(storedThenCoded.end(), text.begin(), text.end());
    streams.push_back(compress(storedThenCoded, 40));
    return streams;
}

// A cut anywhere inside a block's data fails on the same check of the stream sizes against the bytes present,
// so the cuts are taken where the structure changes: inside and on both sides of every header, table and block
// end, at both ends of each stream's data and at a few places within it.
TEST(LizardDamage, TruncatedStreamsFailOrGiveAPrefix) {
    std::uint64_t seed = 777;
    for (const Bytes& stream : damageSources()) {
        Bytes full;
        ASSERT_EQ(decompressExact(stream, 1 << 20, &full).status, LizardStatus::Ok);
        const StreamLayout layout = mapStream(stream);
        std::set<std::size_t> lengths;
        for (const std::vector<std::size_t>* positions : {&layout.headers, &layout.tables, &layout.blockEnds})
            for (std::size_t p : *positions) lengths.insert({p, p + 1});
        for (const auto& [begin, end] : layout.data) {
            lengths.insert({begin + 1, end - 1});
            for (std::size_t p : spreadPositions(begin, end, 4, seed++)) lengths.insert(p);
        }
        ExactDecoder decoder(full.size());
        for (std::size_t n : lengths) {
            if (n >= stream.size()) continue;
            const LizardResult result = decoder.decode(stream, n);
            const bool betweenBlocks =
                n == 1 || std::find(layout.blockEnds.begin(), layout.blockEnds.end(), n) != layout.blockEnds.end();
            // Only a cut between blocks decodes, and then to the blocks before it.
            EXPECT_EQ(result.status == LizardStatus::Ok, betweenBlocks) << n;
            if (result.status == LizardStatus::Ok) {
                ASSERT_LE(result.size, full.size());
                const Bytes output = decoder.output(result);
                EXPECT_TRUE(std::equal(output.begin(), output.end(), full.begin())) << n;
            }
        }
    }
}

// Flips in the size fields (every bit), in the Huffman tables (every byte) and at spread places in the data of
// every stream. Any stream, however damaged, decodes within its buffers; the fuzz target flips everywhere.
TEST(LizardDamage, BitFlipsNeverReachOutsideTheBuffers) {
    std::uint64_t seed = 12345;
    for (const Bytes& stream : damageSources()) {
        Bytes full;
        ASSERT_EQ(decompressExact(stream, 1 << 20, &full).status, LizardStatus::Ok);
        const StreamLayout layout = mapStream(stream);
        std::vector<std::size_t> bits;
        for (std::size_t p : layout.headers)
            for (std::size_t bit = 0; bit < 8; ++bit) bits.push_back(8 * p + bit);
        for (std::size_t p : layout.tables) bits.push_back(8 * p + p % 8);
        for (const auto& [begin, end] : layout.data)
            for (std::size_t bit : spreadPositions(8 * begin, 8 * end, 12, seed++)) bits.push_back(bit);
        ExactDecoder decoder(full.size());
        Bytes damaged = stream;
        for (std::size_t bit : bits) {
            damaged[bit / 8] ^= std::uint8_t(1u << (bit % 8));
            const LizardResult result = decoder.decode(damaged, damaged.size());
            damaged[bit / 8] ^= std::uint8_t(1u << (bit % 8));
            if (result.status == LizardStatus::Ok) {
                EXPECT_LE(result.size, full.size());
            }
        }
    }
}

// --- Huffman coding on its own ---

TEST(LizardHuffman, RoundTripsAndRefusals) {
    struct Case {
        const char* name;
        Bytes input;
        bool coded;  // expect a code smaller than the input (not a run, not refused)
    };
    Bytes fibonacci;  // frequencies that would give codes far longer than 11 bits without a limit
    {
        std::uint64_t a = 1, b = 1;
        for (int symbol = 0; symbol < 30; ++symbol) {
            for (std::uint64_t i = 0; i < a && fibonacci.size() < 120000; ++i) fibonacci.push_back(std::uint8_t(symbol));
            const std::uint64_t c = a + b;
            a = b;
            b = c;
        }
        XorShift random{7};
        for (std::size_t i = fibonacci.size(); i > 1; --i) std::swap(fibonacci[i - 1], fibonacci[random.next() % i]);
    }
    Bytes high(5000);  // symbols above 128: only FSE-compressed weights can describe them
    for (std::size_t i = 0; i < high.size(); ++i) high[i] = std::uint8_t(200 + skewBytes(1, i + 1)[0]);
    Bytes twoSymbols(3000);
    for (std::size_t i = 0; i < twoSymbols.size(); ++i) twoSymbols[i] = (i % 7 == 0) ? 'b' : 'a';
    const Case cases[] = {
        {"text", textBytes(100000), true},
        {"skewed, 4-bit weights", skewBytes(6000), true},
        {"length-limited", fibonacci, true},
        {"high symbols", high, true},
        {"two symbols", twoSymbols, true},
        {"random", randomBytes(50000), false},
        {"one symbol", Bytes(1000, 'z'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes coded(lz::huffmanEncodeBound(c.input.size()));
        const std::size_t size = lz::huffmanEncode(c.input.data(), c.input.size(), coded.data());
        if (!c.coded) {
            EXPECT_LE(size, 1u);
            continue;
        }
        ASSERT_GT(size, 1u);
        ASSERT_LT(size, c.input.size());
        Bytes decoded(c.input.size());
        ASSERT_TRUE(lz::huffmanDecode(coded.data(), size, decoded.data(), decoded.size()));
        EXPECT_TRUE(decoded == c.input);
        // The coded bytes describe exactly this many symbols.
        if (decoded.size() > 8) {
            EXPECT_FALSE(lz::huffmanDecode(coded.data(), size, decoded.data(), decoded.size() - 4));
        }
    }
}

// --- the room a stream promises ---

// The bound read from the framing alone: a stored block's size, the block size for a coded one, nothing when the
// framing does not hold together.
TEST(LizardDecodedBound, FramingGivesABoundOrNothing) {
    struct Case {
        const char* name;
        Bytes stream;
        std::optional<std::uint64_t> bound;
    };
    // Four empty plain streams, then literals Huffman-coded: decoded size 20, coded size 1, one byte.
    const Bytes huffmanLiterals = {40, lz::kHuffLiterals, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 1, 0, 0, 'x'};
    Bytes storedThenCoded = {10, 0x80, 2, 0, 0, 'h', 'i'};
    const Bytes coded = plainBlock({}, {}, {}, text("hello"));
    storedThenCoded.insert(storedThenCoded.end(), coded.begin(), coded.end());
    const Case cases[] = {
        {"empty input", {}, std::nullopt},
        {"level byte alone", {10}, 0},
        {"stored block", {10, 0x80, 3, 0, 0, 'a', 'b', 'c'}, 3},
        {"two stored blocks", {12, 0x80, 1, 0, 0, 'a', 0x80, 2, 0, 0, 'b', 'c'}, 3},
        {"stored block longer than the input", {10, 0x80, 5, 0, 0, 'a'}, std::nullopt},
        {"stored header cut", {10, 0x80, 1}, std::nullopt},
        {"coded block", withLevel(10, plainBlock({}, {}, {}, text("hello"))), kBlock},
        {"coded block with a Huffman-coded stream", huffmanLiterals, kBlock},
        {"stored then coded", storedThenCoded, 2 + kBlock},
        {"block headers cut", {10, 0x00, 0, 0, 0, 0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lizardDecodedBound(c.stream.data(), c.stream.size()), c.bound);
    }
    // Real streams: the bound holds what they decode to, at every token format.
    for (const int level : {10, 20, 30, 49}) {
        for (const std::size_t size : {std::size_t{1}, kBlock, 3 * kBlock + 5}) {
            SCOPED_TRACE(::testing::Message() << "level " << level << " size " << size);
            const Bytes stream = compress(textBytes(size, 7), level);
            const auto bound = lizardDecodedBound(stream.data(), stream.size());
            ASSERT_TRUE(bound.has_value());
            EXPECT_GE(*bound, size);
            EXPECT_LE(*bound, (size / kBlock + 1) * kBlock);
        }
    }
}

}  // namespace
