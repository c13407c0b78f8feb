#pragma once

// Pieces of the Lizard compressor shared by its files: the sequences a parser finds, the streams they are
// written into, the match-finding helpers, and the parsers behind each level. Not part of the public interface.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/lizard_format.hpp"

namespace brivok::lib::lizard {

// `literals` bytes copied as they are, then `matchLength` bytes from `offset` back.
struct Sequence {
    std::uint32_t literals;
    std::uint32_t matchLength;
    std::uint32_t offset;
};

// A growable byte buffer that is not cleared when it grows: every byte is written before it is read.
class ByteStream {
public:
    std::uint8_t* data() noexcept { return buffer_.get(); }
    const std::uint8_t* data() const noexcept { return buffer_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Makes room for `capacity` bytes, discarding the contents; throws std::bad_alloc.
    void reset(std::size_t capacity) {
        if (capacity > capacity_) {
            buffer_.reset(new std::uint8_t[capacity]);
            capacity_ = capacity;
        }
        size_ = 0;
    }
    void setSize(std::size_t size) noexcept { size_ = size; }

private:
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// The four streams of one compressed block as plain bytes (the lengths stream is always empty).
struct EncodedStreams {
    ByteStream offsets16;
    ByteStream offsets24;
    ByteStream tokens;
    ByteStream literals;
};

// Writes the tokens, offsets and literals of `sequences` for the block [start, end) of `input`; the bytes after
// the last match are the block's final literals. Each sequence must obey the format's rules (offsets 8..max,
// far LIZv1 matches at least 16 long, the last 16 bytes left as literals).
void writeSequences(TokenFormat format, const std::uint8_t* input, std::size_t start, std::size_t end,
                    const std::vector<Sequence>& sequences, EncodedStreams& streams);

// Finds the sequences of one block. A parser keeps its tables from block to block, so that matches reach back
// into earlier blocks of the same input.
class Parser {
public:
    virtual ~Parser() = default;
    // `input` is the whole input; appends the sequences of [start, end) to `sequences`.
    virtual void parseBlock(const std::uint8_t* input, std::size_t start, std::size_t end,
                            std::vector<Sequence>& sequences) = 0;
};

// How a level searches. Everything here is our own choice; only the token format is fixed by the level.
struct LevelParams {
    enum class Strategy : std::uint8_t { Greedy, Lazy, Optimal };
    Strategy strategy;
    TokenFormat format;
    bool huffman;
    unsigned hashLog;
    unsigned chainLog;      // lazy: chain links kept for the last 2^chainLog positions (older ones by hash only)
    unsigned searchDepth;   // chain or tree candidates examined per position
    unsigned lazySteps;     // lazy: positions looked ahead (1 or 2)
    unsigned niceLength;    // a match this long ends the search and is taken without weighing alternatives
    unsigned passes;        // optimal: parses per block, each priced with the statistics of the one before
    std::uint32_t maxOffset;
};

LevelParams levelParams(int level) noexcept;

// Each throws std::bad_alloc when its tables cannot be allocated.
std::unique_ptr<Parser> makeParser(const LevelParams& params, std::size_t inputSize);
std::unique_ptr<Parser> makeGreedyParser(const LevelParams& params, std::size_t inputSize);
std::unique_ptr<Parser> makeLazyParser(const LevelParams& params, std::size_t inputSize);
std::unique_ptr<Parser> makeOptimalParser(const LevelParams& params, std::size_t inputSize);

// Size of a chain or tree table for a window of `maxOffset` over `inputSize` bytes: a power of two.
inline std::size_t windowTableSize(std::uint32_t maxOffset, std::size_t inputSize) noexcept {
    const std::size_t wanted = std::min<std::size_t>(std::size_t(maxOffset) + 1, std::max<std::size_t>(inputSize, 64));
    return std::bit_ceil(wanted);
}

// --- match-finding helpers ---

// Number of equal bytes at `a` and `b`, not reading at or past `limit` on the `b` side (a < b).
inline std::size_t matchLength(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* limit) noexcept {
    const std::uint8_t* const start = b;
    while (limit - b >= 8) {
        const std::uint64_t diff = loadLE64(a) ^ loadLE64(b);
        if (diff != 0) return std::size_t(b - start) + std::size_t(std::countr_zero(diff) >> 3);
        a += 8;
        b += 8;
    }
    while (b < limit && *a == *b) {
        ++a;
        ++b;
    }
    return std::size_t(b - start);
}

// Offsets below 8 are not allowed; a match at such a distance `delta` repeats a period that also matches at
// the smallest multiple of `delta` that is at least 8.
inline std::uint32_t widenShortOffset(std::uint32_t delta) noexcept {
    return delta * ((kMinOffset + delta - 1) / delta);
}

inline std::uint32_t hash4(std::uint32_t value, unsigned hashLog) noexcept {
    return (value * 2654435761u) >> (32 - hashLog);
}

inline std::uint32_t hash5(std::uint64_t value, unsigned hashLog) noexcept {
    return std::uint32_t(((value << 24) * 889523592379ull) >> (64 - hashLog));
}

inline unsigned extensionBytes(std::uint32_t value) noexcept {
    return value < kExt16Marker ? 1 : value < 65536 ? 3 : 4;
}

}  // namespace brivok::lib::lizard
