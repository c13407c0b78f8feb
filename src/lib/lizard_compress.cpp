// Lizard stream writing: the level byte, then the input cut into 128 KiB blocks, each parsed into sequences,
// written as streams (Huffman-coded where that pays, at levels 30-49) and stored as it is when coding would
// not shrink it.

#include <new>

#include "lib/lizard.hpp"
#include "lib/lizard_encoder.hpp"
#include "lib/lizard_huffman.hpp"

namespace brivok::lib {
namespace lizard {
namespace {

// Streams shorter than this are not worth a Huffman table.
constexpr std::size_t kMinHuffmanStream = 64;

// One of the five streams as it goes into the block: plain, or Huffman-coded into `coded`.
struct StreamChoice {
    // Points at one of the encoder's plain streams; `size()` compares it with its Huffman form by
    // header plus body, and these are exactly the bytes `putStream` advances by, so `block` can
    // check the room before writing anything.
    const ByteStream* plain = nullptr;
    ByteStream* coded = nullptr;  // empty: written plain
    // A null `coded` pointer, or one that `chooseHuffman` left empty, means the stream is written
    // plain.
    bool huffman() const noexcept { return coded != nullptr && !coded->empty(); }
    std::size_t size() const noexcept {
        return huffman() ? kHuffmanHeaderSize + coded->size() : kStreamHeaderSize + plain->size();
    }
};

// `coded` is attached and emptied first, so a stream that is not worth coding stays plain. Only
// streams of 64 bytes up to kMaxHuffmanStream are tried. The coded form is kept only when it is
// strictly smaller even with its longer header: a 100-byte stream coded to 97 bytes is refused (97
// + 3 is not below 100), while 96 bytes is kept and saves one byte. An encoder result of 0 counts
// as not coded.
void chooseHuffman(StreamChoice& choice, ByteStream& coded) {
    const ByteStream& plain = *choice.plain;
    coded.reset(0);
    choice.coded = &coded;
    if (plain.size() < kMinHuffmanStream || plain.size() > kMaxHuffmanStream) return;
    // The buffer is grown to the encoder's bound before it writes into it; `setSize` trims it to
    // the real length only once the coded form has been accepted.
    coded.reset(huffmanEncodeBound(plain.size()));
    const std::size_t codedSize = huffmanEncode(plain.data(), plain.size(), coded.data());
    // A Huffman header is 3 bytes longer than a plain one.
    if (codedSize == 0 || codedSize + 3 >= plain.size()) return;
    coded.setSize(codedSize);
}

// A coded stream's header gives the decoded size and then the coded size, the order `readStream`
// reads them in. A plain stream's header gives only its size. The copy is skipped for an empty
// plain stream, whose data pointer need not point anywhere. Returns the position just past the
// stream.
std::uint8_t* putStream(std::uint8_t* out, const StreamChoice& choice) {
    if (choice.huffman()) {
        storeLE24(out, std::uint32_t(choice.plain->size()));
        storeLE24(out + 3, std::uint32_t(choice.coded->size()));
        std::memcpy(out + kHuffmanHeaderSize, choice.coded->data(), choice.coded->size());
        return out + kHuffmanHeaderSize + choice.coded->size();
    }
    storeLE24(out, std::uint32_t(choice.plain->size()));
    if (!choice.plain->empty()) std::memcpy(out + kStreamHeaderSize, choice.plain->data(), choice.plain->size());
    return out + kStreamHeaderSize + choice.plain->size();
}

// One writer serves every block of a call. The parser is built once for the whole input size, and
// the sequence list and coded buffers are reused from block to block; `reserve` keeps room for
// 16384 sequences.
class StreamWriter {
public:
    StreamWriter(const LevelParams& params, std::size_t inputSize)
        : params_(params), parser_(makeParser(params, inputSize)) {
        sequences_.reserve(kLizardBlockSize / 8);
    }

    // Writes the block [start, end) at `out`; returns its size, or 0 when it does not fit in `room`.
    std::size_t block(const std::uint8_t* input, std::size_t start, std::size_t end, std::uint8_t* out,
                      std::size_t room) {
        const std::size_t length = end - start;
        sequences_.clear();
        parser_->parseBlock(input, start, end, sequences_);
        // With no sequences, `codedSize` stays at length + 1, so the `codedSize >= length` test
        // below stores the block.
        std::size_t codedSize = length + 1;  // larger than any stored block gains
        StreamChoice offsets16, offsets24, tokens, literals;
        if (!sequences_.empty()) {
            writeSequences(params_.format, input, start, end, sequences_, streams_);
            offsets16.plain = &streams_.offsets16;
            offsets24.plain = &streams_.offsets24;
            tokens.plain = &streams_.tokens;
            literals.plain = &streams_.literals;
            // Only the token and literal streams are ever Huffman-coded here; both offset streams
            // are always written plain.
            if (params_.huffman) {
                chooseHuffman(tokens, codedTokens_);
                chooseHuffman(literals, codedLiterals_);
            }
            codedSize = 1 + kStreamHeaderSize + offsets16.size() + offsets24.size() + tokens.size() + literals.size();
        }
        // A block is coded only when that makes it strictly shorter than its input, so no block
        // ever takes more than kStoredHeaderSize + length bytes. `lizardCompressBound` relies on
        // this.
        if (codedSize >= length) {
            if (room < kStoredHeaderSize + length) return 0;
            out[0] = kStoredBlock;
            storeLE24(out + 1, std::uint32_t(length));
            std::memcpy(out + kStoredHeaderSize, input + start, length);
            return kStoredHeaderSize + length;
        }
        // Checked before the first byte is written, so a block that does not fit leaves the room
        // past `out` untouched.
        if (room < codedSize) return 0;
        out[0] = std::uint8_t((tokens.huffman() ? kHuffTokens : 0) | (literals.huffman() ? kHuffLiterals : 0));
        storeLE24(out + 1, 0);  // the lengths stream is always empty
        std::uint8_t* p = out + 1 + kStreamHeaderSize;
        p = putStream(p, offsets16);
        p = putStream(p, offsets24);
        p = putStream(p, tokens);
        p = putStream(p, literals);
        return std::size_t(p - out);
    }

private:
    LevelParams params_;
    std::unique_ptr<Parser> parser_;
    std::vector<Sequence> sequences_;
    EncodedStreams streams_;
    ByteStream codedTokens_;
    ByteStream codedLiterals_;
};

}  // namespace

// The tens digit of the level gives the format and the Huffman choice, and the units digit picks a
// row of search settings. The row replaces every field of the first initializer except format,
// huffman and maxOffset. Level 17, for example, uses FastLZ4 with kFastRows[7] (lazy, hashLog 17,
// depth 256) and 16-bit offsets. Level 49 uses LIZv1 with kLizRows[9] and kMaxOffset24. Other
// LIZv1 levels keep offsets below 2^22. `lizardCompress` clamps the level first, so `step` is
// always 0..9.
LevelParams levelParams(int level) noexcept {
    using Strategy = LevelParams::Strategy;
    const TokenFormat format = formatOfLevel(level);
    const bool huffman = levelUsesHuffman(level);
    const int step = level % 10;
    LevelParams p{Strategy::Greedy, format, huffman, 14, 16, 1, 0, 0, 1,
                  format == TokenFormat::FastLZ4 ? kMaxOffset16 : (1u << 22) - 1};
    if (format == TokenFormat::LIZv1 && step == 9) p.maxOffset = kMaxOffset24;
    struct Row {
        Strategy strategy;
        unsigned hashLog, chainLog, depth, lazy, nice, passes;
    };
    // fastLZ4 levels keep the lazy search longer; LIZv1 levels turn to the optimal parser earlier, where the
    // repeat offset and far matches reward weighing alternatives.
    static constexpr Row kFastRows[10] = {
        {Strategy::Greedy, 14, 0, 1, 0, 0, 1},       {Strategy::Greedy, 16, 0, 1, 0, 0, 1},
        {Strategy::Lazy, 16, 16, 4, 1, 32, 1},       {Strategy::Lazy, 16, 16, 8, 1, 48, 1},
        {Strategy::Lazy, 17, 16, 16, 1, 64, 1},      {Strategy::Lazy, 17, 16, 32, 2, 96, 1},
        {Strategy::Lazy, 17, 16, 64, 2, 128, 1},     {Strategy::Lazy, 17, 16, 256, 2, 256, 1},
        {Strategy::Optimal, 18, 0, 64, 0, 128, 2},   {Strategy::Optimal, 18, 0, 256, 0, 256, 3},
    };
    static constexpr Row kLizRows[10] = {
        {Strategy::Greedy, 14, 0, 1, 0, 0, 1},       {Strategy::Greedy, 16, 0, 1, 0, 0, 1},
        {Strategy::Lazy, 17, 16, 8, 1, 32, 1},       {Strategy::Lazy, 18, 17, 16, 1, 64, 1},
        {Strategy::Lazy, 18, 17, 32, 2, 96, 1},      {Strategy::Lazy, 18, 18, 64, 2, 128, 1},
        {Strategy::Optimal, 20, 0, 16, 0, 64, 2},    {Strategy::Optimal, 20, 0, 32, 0, 96, 2},
        {Strategy::Optimal, 22, 0, 64, 0, 128, 2},   {Strategy::Optimal, 22, 0, 256, 0, 256, 3},
    };
    const Row& row = format == TokenFormat::FastLZ4 ? kFastRows[step] : kLizRows[step];
    p.strategy = row.strategy;
    p.hashLog = row.hashLog;
    p.chainLog = row.chainLog;
    p.searchDepth = row.depth;
    p.lazySteps = row.lazy;
    p.niceLength = row.nice;
    p.passes = row.passes;
    return p;
}

std::unique_ptr<Parser> makeParser(const LevelParams& params, std::size_t inputSize) {
    switch (params.strategy) {
        case LevelParams::Strategy::Greedy: return makeGreedyParser(params, inputSize);
        case LevelParams::Strategy::Lazy: return makeLazyParser(params, inputSize);
        case LevelParams::Strategy::Optimal: return makeOptimalParser(params, inputSize);
    }
    // Reached only for a strategy value outside the three enumerators.
    return makeLazyParser(params, inputSize);
}

}  // namespace lizard

// For example, 60 gives 49, while 5, 0 and -3 all give 17.
int lizardClampLevel(int level) noexcept {
    if (level > kLizardMaxLevel) return kLizardMaxLevel;
    if (level < kLizardMinLevel) return kLizardDefaultLevel;
    return level;
}

// The count allows one level byte, slack, and a 4-byte stored header for each block. It holds
// because no block grows past its input plus that header. For 300000 bytes: 300000 + 2 + 4 x (2 +
// 1) = 300014.
std::size_t lizardCompressBound(std::size_t inputSize) noexcept {
    if (inputSize > kLizardMaxInputSize) return 0;
    return inputSize + 2 + 4 * (inputSize / kLizardBlockSize + 1);
}

LizardResult lizardCompress(const void* input, std::size_t inputSize, void* output, std::size_t room,
                            int level) noexcept {
    using namespace lizard;
    if (inputSize > kLizardMaxInputSize) return {LizardStatus::InputTooLarge, 0};
    // A null or zero-sized output is reported as too small, which also makes sure the level byte
    // at `out[0]` has room.
    if ((input == nullptr && inputSize != 0) || output == nullptr || room == 0)
        return {LizardStatus::OutputTooSmall, 0};
    level = lizardClampLevel(level);
    auto* out = static_cast<std::uint8_t*>(output);
    const auto* source = static_cast<const std::uint8_t*>(input);
    out[0] = std::uint8_t(level);
    std::size_t written = 1;
    if (inputSize == 0) return {LizardStatus::Ok, written};
    try {
        StreamWriter writer(levelParams(level), inputSize);
        for (std::size_t start = 0; start < inputSize; start += kLizardBlockSize) {
            const std::size_t end = std::min(inputSize, start + kLizardBlockSize);
            // `room - written` cannot wrap: `block` never returns more than the room it was given.
            // On failure the bytes already written stay in `output`, but the size reported is 0.
            const std::size_t size = writer.block(source, start, end, out + written, room - written);
            if (size == 0) return {LizardStatus::OutputTooSmall, 0};
            written += size;
        }
    } catch (const std::bad_alloc&) {
        return {LizardStatus::NoMemory, 0};
    }
    return {LizardStatus::Ok, written};
}

int Lizard_compressBound(int inputSize) noexcept {
    if (inputSize < 0) return 0;
    // The largest bound, for kLizardMaxInputSize, is 2113993734, which still fits in an int.
    return int(lizardCompressBound(std::size_t(inputSize)));
}

// Every failure, including InputTooLarge and NoMemory, comes back as 0.
int Lizard_compress(const char* source, char* dest, int sourceSize, int maxDestSize, int level) noexcept {
    if (sourceSize < 0 || maxDestSize < 0) return 0;
    const LizardResult result =
        lizardCompress(source, std::size_t(sourceSize), dest, std::size_t(maxDestSize), level);
    return result.status == LizardStatus::Ok ? int(result.size) : 0;
}

}  // namespace brivok::lib
