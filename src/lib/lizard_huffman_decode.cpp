// Huff0 decoding for Lizard streams: tree description (4-bit or FSE-compressed weights), then four backward
// bitstreams. Every read is checked against the bytes present; a stream must be used up exactly.

#include <array>
#include <bit>

#include "lib/lizard_format.hpp"
#include "lib/lizard_huffman.hpp"

namespace brivok::lib::lizard {
namespace {

constexpr unsigned kMaxTableLog = 12;
constexpr unsigned kMaxWeight = 11;  // a listed weight of 12 or more is corruption
constexpr std::size_t kMaxWeights = 255;
constexpr unsigned kMaxFseLog = 6;
constexpr unsigned kMinFseLog = 5;
constexpr std::size_t kMinFseDescription = 4;
constexpr std::size_t kJumpTableSize = 6;
constexpr std::size_t kMinStreamsSize = 10;

// Reads a bitstream from its end toward its start. The last byte's highest set bit marks where the data begin.
// Bits before the stream start read as zeros; `remaining` says how many real bits are left.
class BackwardBits {
public:
    bool init(const std::uint8_t* data, std::size_t size) noexcept {
        if (size == 0 || data[size - 1] == 0) return false;
        start_ = data;
        if (size >= 8) {
            pos_ = size - 8;
            window_ = loadLE64(data + pos_);
            padBits_ = 0;
        } else {
            pos_ = 0;
            window_ = 0;
            for (std::size_t i = 0; i < size; ++i) window_ |= std::uint64_t(data[i]) << (8 * (8 - size + i));
            padBits_ = unsigned(8 * (8 - size));
        }
        consumed_ = unsigned(std::countl_zero(data[size - 1])) + 1;
        return true;
    }

    std::int64_t remaining() const noexcept {
        return std::int64_t(pos_) * 8 + 64 - std::int64_t(consumed_) - std::int64_t(padBits_);
    }

    // The next `bits` (1..57) bits, most significant first, zero-padded past the stream start.
    std::uint32_t peek(unsigned bits) const noexcept {
        if (consumed_ >= 64) return 0;
        return std::uint32_t((window_ << consumed_) >> (64 - bits));
    }

    void skip(unsigned bits) noexcept { consumed_ += bits; }

    // After a reload with bytes left before the window, at most 7 bits of the window are consumed.
    bool windowFull() const noexcept { return pos_ > 0; }

    void reload() noexcept {
        if (pos_ == 0) return;
        const std::size_t bytes = consumed_ >> 3;
        if (bytes <= pos_) {
            pos_ -= bytes;
            consumed_ &= 7;
        } else {
            consumed_ -= unsigned(pos_ * 8);
            pos_ = 0;
        }
        window_ = loadLE64(start_ + pos_);
    }

    // Reads `bits` (0..kMaxFseLog) bits; false, consuming nothing, when fewer remain.
    bool read(unsigned bits, std::uint32_t& value) noexcept {
        if (std::int64_t(bits) > remaining()) return false;
        value = bits == 0 ? 0 : peek(bits);
        skip(bits);
        reload();
        return true;
    }

private:
    const std::uint8_t* start_ = nullptr;
    std::size_t pos_ = 0;  // byte index of the window's lowest byte
    std::uint64_t window_ = 0;
    unsigned consumed_ = 0;  // bits used from the top of the window
    unsigned padBits_ = 0;   // low window bits that lie before the stream (streams under 8 bytes)
};

// Little-endian bit string read from the lowest bit up; bits past the end read as zeros, and `used` tells
// whether more were taken than exist.
class ForwardBits {
public:
    ForwardBits(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

    std::uint32_t peek(unsigned bits) const noexcept {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < bits; ++i) {
            const std::size_t at = bitPos_ + i;
            const std::size_t byte = at >> 3;
            if (byte < size_) value |= std::uint32_t((data_[byte] >> (at & 7)) & 1) << i;
        }
        return value;
    }

    void skip(unsigned bits) noexcept { bitPos_ += bits; }
    std::size_t used() const noexcept { return bitPos_; }
    bool overrun() const noexcept { return bitPos_ > size_ * 8; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t bitPos_ = 0;
};

struct FseCell {
    std::uint8_t symbol;
    std::uint8_t bits;
    std::uint16_t base;
};

// The FSE table description at the start of the weights, then the table itself. Returns the description's size
// in bytes, or 0 when it is malformed.
std::size_t readFseTable(const std::uint8_t* data, std::size_t size, std::array<FseCell, 1u << kMaxFseLog>& table,
                         unsigned& accuracyLog) noexcept {
    ForwardBits bits(data, size);
    accuracyLog = bits.peek(4) + kMinFseLog;
    bits.skip(4);
    if (accuracyLog > kMaxFseLog) return 0;
    const int tableSize = 1 << accuracyLog;

    std::array<int, 256> counts{};
    int remaining = tableSize + 1;
    int threshold = tableSize;
    unsigned width = accuracyLog + 1;
    std::size_t symbol = 0;
    bool previousZero = false;
    while (remaining > 1) {
        if (previousZero) {
            std::uint32_t repeat;
            do {
                repeat = bits.peek(2);
                bits.skip(2);
                symbol += repeat;
                if (symbol > 255 || bits.overrun()) return 0;
            } while (repeat == 3);
        }
        const int max = 2 * threshold - 1 - remaining;
        int value;
        const std::uint32_t low = bits.peek(width - 1);
        if (int(low) < max) {
            value = int(low);
            bits.skip(width - 1);
        } else {
            value = int(bits.peek(width));
            if (value >= threshold) value -= max;
            bits.skip(width);
        }
        if (bits.overrun() || symbol > 255) return 0;
        const int count = value - 1;
        counts[symbol++] = count;
        remaining -= count < 0 ? -count : count;
        previousZero = count == 0;
        if (remaining < 1) return 0;
        while (remaining < threshold) {
            threshold >>= 1;
            --width;
        }
    }
    if (remaining != 1 || bits.overrun()) return 0;
    const std::size_t symbolCount = symbol;
    const std::size_t descriptionSize = (bits.used() + 7) / 8;

    // Spread the symbols: "less than one" symbols take cells from the top, the rest step through the table.
    std::array<std::uint8_t, 1u << kMaxFseLog> cellSymbol{};
    int high = tableSize - 1;
    for (std::size_t s = 0; s < symbolCount; ++s)
        if (counts[s] == -1) {
            if (high < 0) return 0;
            cellSymbol[std::size_t(high--)] = std::uint8_t(s);
        }
    const int step = (tableSize >> 1) + (tableSize >> 3) + 3;
    const int mask = tableSize - 1;
    int position = 0;
    for (std::size_t s = 0; s < symbolCount; ++s)
        for (int i = 0; i < counts[s]; ++i) {
            cellSymbol[std::size_t(position)] = std::uint8_t(s);
            do position = (position + step) & mask;
            while (position > high);
        }
    if (position != 0) return 0;

    std::array<int, 256> next{};
    for (std::size_t s = 0; s < symbolCount; ++s) next[s] = counts[s] == -1 ? 1 : counts[s];
    for (int cell = 0; cell < tableSize; ++cell) {
        const std::uint8_t s = cellSymbol[std::size_t(cell)];
        const int k = next[s]++;
        const unsigned cellBits = accuracyLog - unsigned(std::bit_width(unsigned(k)) - 1);
        table[std::size_t(cell)] = FseCell{s, std::uint8_t(cellBits), std::uint16_t((k << cellBits) - tableSize)};
    }
    return descriptionSize;
}

// Weights compressed with FSE, two interleaved states; decoding ends when a state update runs past the start.
bool readFseWeights(const std::uint8_t* data, std::size_t size, std::array<std::uint8_t, 256>& weights,
                    std::size_t& count) noexcept {
    std::array<FseCell, 1u << kMaxFseLog> table{};
    unsigned accuracyLog = 0;
    const std::size_t descriptionSize = readFseTable(data, size, table, accuracyLog);
    if (descriptionSize == 0 || descriptionSize >= size) return false;
    BackwardBits bits;
    if (!bits.init(data + descriptionSize, size - descriptionSize)) return false;
    std::uint32_t stateA = 0, stateB = 0;
    if (!bits.read(accuracyLog, stateA) || !bits.read(accuracyLog, stateB)) return false;
    count = 0;
    for (;;) {
        if (count >= kMaxWeights) return false;
        weights[count++] = table[stateA].symbol;
        std::uint32_t value;
        if (!bits.read(table[stateA].bits, value)) {
            if (count >= kMaxWeights) return false;
            weights[count++] = table[stateB].symbol;
            return true;
        }
        stateA = table[stateA].base + value;
        if (count >= kMaxWeights) return false;
        weights[count++] = table[stateB].symbol;
        if (!bits.read(table[stateB].bits, value)) {
            if (count >= kMaxWeights) return false;
            weights[count++] = table[stateA].symbol;
            return true;
        }
        stateB = table[stateB].base + value;
    }
}

struct DecodeTable {
    unsigned maxBits = 0;
    // symbol in the low byte, code length in the high byte
    std::array<std::uint16_t, 1u << kMaxTableLog> entries{};
};

// Reads the tree description; returns its size in bytes, or 0 when malformed.
std::size_t readTree(const std::uint8_t* data, std::size_t size, DecodeTable& table) noexcept {
    if (size == 0) return 0;
    const std::size_t header = data[0];
    std::array<std::uint8_t, 256> weights{};
    std::size_t count = 0;
    std::size_t descriptionSize;
    if (header >= 128) {
        count = header - 127;
        descriptionSize = 1 + (count + 1) / 2;
        if (descriptionSize > size) return 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t byte = data[1 + i / 2];
            weights[i] = (i % 2 == 0) ? byte >> 4 : byte & 15;
        }
    } else {
        if (header < kMinFseDescription || 1 + header > size) return 0;
        if (!readFseWeights(data + 1, header, weights, count)) return 0;
        descriptionSize = 1 + header;
    }

    std::uint32_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (weights[i] > kMaxWeight) return 0;
        if (weights[i] != 0) total += 1u << (weights[i] - 1);
    }
    if (total == 0) return 0;
    const unsigned maxBits = unsigned(std::bit_width(total));
    if (maxBits > kMaxTableLog) return 0;
    const std::uint32_t rest = (1u << maxBits) - total;
    if (!std::has_single_bit(rest)) return 0;
    // The symbol after the list takes what is left of the code space.
    if (count > 255) return 0;
    weights[count] = std::uint8_t(std::bit_width(rest));
    const std::size_t symbols = count + 1;

    table.maxBits = maxBits;
    std::size_t next = 0;
    for (unsigned weight = 1; weight <= maxBits; ++weight)
        for (std::size_t s = 0; s < symbols; ++s) {
            if (weights[s] != weight) continue;
            const std::size_t span = std::size_t(1) << (weight - 1);
            const std::uint16_t entry = std::uint16_t(s | (maxBits + 1 - weight) << 8);
            for (std::size_t i = 0; i < span; ++i) table.entries[next + i] = entry;
            next += span;
        }
    if (next != (std::size_t(1) << maxBits)) return 0;
    return descriptionSize;
}

bool decodeStream(const DecodeTable& table, const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                  std::size_t count) noexcept {
    BackwardBits bits;
    if (!bits.init(data, size)) return false;
    bits.reload();
    const unsigned maxBits = table.maxBits;
    const std::uint16_t* entries = table.entries.data();
    std::size_t n = 0;
    // Four symbols of at most 12 bits fit in a full window with up to 7 bits consumed.
    while (count - n >= 4 && bits.windowFull()) {
        for (int i = 0; i < 4; ++i) {
            const std::uint16_t entry = entries[bits.peek(maxBits)];
            out[n++] = std::uint8_t(entry);
            bits.skip(entry >> 8);
        }
        bits.reload();
    }
    while (n < count) {
        const std::uint16_t entry = entries[bits.peek(maxBits)];
        const unsigned length = entry >> 8;
        if (std::int64_t(length) > bits.remaining()) return false;
        out[n++] = std::uint8_t(entry);
        bits.skip(length);
        bits.reload();
    }
    return bits.remaining() == 0;
}

}  // namespace

bool huffmanDecode(const std::uint8_t* coded, std::size_t codedSize, std::uint8_t* out,
                   std::size_t decodedSize) noexcept {
    if (decodedSize == 0 || codedSize > decodedSize) return false;
    if (codedSize == decodedSize) {
        std::memcpy(out, coded, decodedSize);
        return true;
    }
    if (codedSize == 1) {
        std::memset(out, coded[0], decodedSize);
        return true;
    }
    DecodeTable table;
    const std::size_t treeSize = readTree(coded, codedSize, table);
    if (treeSize == 0 || codedSize - treeSize < kMinStreamsSize) return false;
    const std::uint8_t* jump = coded + treeSize;
    const std::size_t sizes[3] = {loadLE16(jump), loadLE16(jump + 2), loadLE16(jump + 4)};
    const std::size_t available = codedSize - treeSize - kJumpTableSize;
    if (sizes[0] + sizes[1] + sizes[2] > available) return false;
    const std::size_t lastSize = available - sizes[0] - sizes[1] - sizes[2];
    const std::size_t segment = (decodedSize + 3) / 4;
    if (3 * segment > decodedSize) return false;
    const std::size_t streamSizes[4] = {sizes[0], sizes[1], sizes[2], lastSize};
    const std::size_t symbolCounts[4] = {segment, segment, segment, decodedSize - 3 * segment};
    const std::uint8_t* stream = jump + kJumpTableSize;
    for (int i = 0; i < 4; ++i) {
        if (!decodeStream(table, stream, streamSizes[i], out, symbolCounts[i])) return false;
        stream += streamSizes[i];
        out += symbolCounts[i];
    }
    return true;
}

}  // namespace brivok::lib::lizard
