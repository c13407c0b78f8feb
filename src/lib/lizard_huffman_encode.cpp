// Huff0 encoding for Lizard streams: a length-limited canonical code (package-merge), its weights written as
// 4-bit values or FSE-compressed (whichever is shorter), and four backward bitstreams.

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "lib/lizard_format.hpp"
#include "lib/lizard_huffman.hpp"

namespace brivok::lib::lizard {
namespace {

constexpr unsigned kMaxCodeLength = 11;
constexpr std::size_t kMaxFseDescription = 127;
constexpr std::size_t kMinFseDescription = 4;
constexpr std::size_t kMaxRawWeights = 128;
constexpr std::size_t kJumpTableSize = 6;
// Room for an FSE weight description while it is built: 255 weights of up to 6 bits, header and slack.
constexpr std::size_t kFseScratch = 512;

// Writes bits from the lowest position up; the decoder reads them back from the top down.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) noexcept : start_(out), out_(out) {}

    // At most 56 bits may be pending before a flush.
    void put(std::uint32_t value, unsigned bits) noexcept {
        pending_ |= std::uint64_t(value) << count_;
        count_ += bits;
    }

    // Needs 8 bytes of room past the current position.
    void flush() noexcept {
        storeLE64(out_, pending_);
        out_ += count_ >> 3;
        pending_ = (count_ & ~7u) == 64 ? 0 : pending_ >> (count_ & ~7u);
        count_ &= 7;
    }

    // Adds the end marker and returns the size written.
    std::size_t close() noexcept {
        put(1, 1);
        flush();
        if (count_ > 0) *out_++ = std::uint8_t(pending_);
        return std::size_t(out_ - start_);
    }

private:
    std::uint8_t* start_;
    std::uint8_t* out_;
    std::uint64_t pending_ = 0;
    unsigned count_ = 0;
};

// Optimal code lengths no longer than `limit` (package-merge). `symbols` lists the present symbols, at least two.
void codeLengths(const std::array<std::uint32_t, 256>& counts, const std::vector<std::uint8_t>& symbols,
                 unsigned limit, std::array<std::uint8_t, 256>& lengths) {
    struct Item {
        std::uint64_t weight;
        int leaf;  // symbol, or -1 for a package of items `first` and `first + 1` of the previous list
        std::uint32_t first;
    };
    std::vector<Item> leaves;
    leaves.reserve(symbols.size());
    for (std::uint8_t s : symbols) leaves.push_back(Item{counts[s], s, 0});
    std::stable_sort(leaves.begin(), leaves.end(), [](const Item& a, const Item& b) { return a.weight < b.weight; });

    std::vector<std::vector<Item>> lists(limit);
    lists[0] = leaves;
    for (unsigned level = 1; level < limit; ++level) {
        const std::vector<Item>& previous = lists[level - 1];
        std::vector<Item>& current = lists[level];
        current.reserve(leaves.size() + previous.size() / 2);
        std::size_t leaf = 0, pair = 0;
        while (leaf < leaves.size() || pair + 1 < previous.size()) {
            const bool havePair = pair + 1 < previous.size();
            const std::uint64_t pairWeight = havePair ? previous[pair].weight + previous[pair + 1].weight : 0;
            if (leaf < leaves.size() && (!havePair || leaves[leaf].weight <= pairWeight)) {
                current.push_back(leaves[leaf++]);
            } else {
                current.push_back(Item{pairWeight, -1, std::uint32_t(pair)});
                pair += 2;
            }
        }
    }

    // Each chosen item adds one to the length of every leaf it holds.
    lengths.fill(0);
    std::size_t take = 2 * symbols.size() - 2;
    std::vector<std::uint8_t> chosen(lists[limit - 1].size(), 0);
    std::fill(chosen.begin(), chosen.begin() + std::ptrdiff_t(std::min(take, chosen.size())), 1);
    for (unsigned level = limit; level-- > 0;) {
        const std::vector<Item>& list = lists[level];
        std::vector<std::uint8_t> below(level > 0 ? lists[level - 1].size() : 0, 0);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!chosen[i]) continue;
            if (list[i].leaf >= 0) {
                ++lengths[std::size_t(list[i].leaf)];
            } else {
                below[list[i].first] = 1;
                below[list[i].first + 1] = 1;
            }
        }
        chosen.swap(below);
    }
}

struct Code {
    std::array<std::uint16_t, 256> value{};
    std::array<std::uint8_t, 256> length{};
};

// Weights (maxBits + 1 - length) of symbols 0..lastSymbol, and the canonical codes the decoder derives from them.
unsigned weightsAndCodes(const std::array<std::uint8_t, 256>& lengths, unsigned lastSymbol,
                         std::array<std::uint8_t, 256>& weights, Code& code) {
    unsigned maxBits = 0;
    for (unsigned s = 0; s <= lastSymbol; ++s) maxBits = std::max<unsigned>(maxBits, lengths[s]);
    for (unsigned s = 0; s <= lastSymbol; ++s)
        weights[s] = lengths[s] == 0 ? 0 : std::uint8_t(maxBits + 1 - lengths[s]);
    std::uint32_t next = 0;
    for (unsigned weight = 1; weight <= maxBits; ++weight)
        for (unsigned s = 0; s <= lastSymbol; ++s) {
            if (weights[s] != weight) continue;
            code.value[s] = std::uint16_t(next >> (weight - 1));
            code.length[s] = std::uint8_t(maxBits + 1 - weight);
            next += 1u << (weight - 1);
        }
    return maxBits;
}

// FSE-compresses `count` weights (each 0..11) into `out` (kFseScratch bytes of room).
// Returns the size, or 0 when FSE cannot describe them (a single distinct value) or they do not fit.
std::size_t writeFseWeights(const std::uint8_t* weights, std::size_t count, unsigned accuracyLog,
                            std::uint8_t* out) {
    constexpr unsigned kSymbols = 12;
    std::array<std::uint32_t, kSymbols> histogram{};
    for (std::size_t i = 0; i < count; ++i) ++histogram[weights[i]];
    unsigned distinct = 0, lastSymbol = 0, largest = 0;
    for (unsigned s = 0; s < kSymbols; ++s)
        if (histogram[s] != 0) {
            ++distinct;
            lastSymbol = s;
            if (histogram[s] > histogram[largest]) largest = s;
        }
    if (distinct < 2 || count < 2) return 0;

    const int tableSize = 1 << accuracyLog;
    std::array<int, kSymbols> normalized{};
    int sum = 0;
    for (unsigned s = 0; s <= lastSymbol; ++s) {
        if (histogram[s] == 0) continue;
        normalized[s] = std::max(1, int(std::uint64_t(histogram[s]) * unsigned(tableSize) / count));
        sum += normalized[s];
    }
    normalized[largest] += tableSize - sum;
    if (normalized[largest] < 1) return 0;

    // Table description, read by the decoder from the lowest bit up.
    std::uint64_t headerBits = 0;
    unsigned headerCount = 0;
    std::vector<std::uint8_t> header;
    auto putHeader = [&](std::uint32_t value, unsigned bits) {
        headerBits |= std::uint64_t(value) << headerCount;
        headerCount += bits;
        while (headerCount >= 8) {
            header.push_back(std::uint8_t(headerBits));
            headerBits >>= 8;
            headerCount -= 8;
        }
    };
    putHeader(accuracyLog - 5, 4);
    int remaining = tableSize + 1;
    int threshold = tableSize;
    unsigned width = accuracyLog + 1;
    unsigned symbol = 0;
    bool previousZero = false;
    while (remaining > 1) {
        if (previousZero) {
            unsigned run = 0;
            while (normalized[symbol + run] == 0) ++run;
            symbol += run;
            while (run >= 3) {
                putHeader(3, 2);
                run -= 3;
            }
            putHeader(run, 2);
        }
        const int countValue = normalized[symbol++];
        const int max = 2 * threshold - 1 - remaining;
        remaining -= countValue;
        int value = countValue + 1;
        if (value >= threshold) value += max;
        putHeader(std::uint32_t(value), value < max ? width - 1 : width);
        previousZero = countValue == 0;
        while (remaining < threshold) {
            threshold >>= 1;
            --width;
        }
    }
    if (headerCount > 0) header.push_back(std::uint8_t(headerBits));
    if (header.size() >= kMaxFseDescription) return 0;

    // The same cells the decoder builds: for each, its symbol, bit count and base state.
    std::array<std::uint8_t, 64> cellSymbol{};
    const int step = (tableSize >> 1) + (tableSize >> 3) + 3;
    int position = 0;
    for (unsigned s = 0; s <= lastSymbol; ++s)
        for (int i = 0; i < normalized[s]; ++i) {
            cellSymbol[std::size_t(position)] = std::uint8_t(s);
            position = (position + step) & (tableSize - 1);
        }
    std::array<std::uint8_t, 64> cellBits{};
    std::array<int, 64> cellBase{};
    std::array<int, kSymbols> next{};
    std::array<int, kSymbols> firstCell{};
    firstCell.fill(-1);
    for (unsigned s = 0; s < kSymbols; ++s) next[s] = normalized[s];
    // For each symbol and each state the decoder may need next, the cell of that symbol leading to it.
    std::array<std::array<std::uint8_t, 64>, kSymbols> cellTo{};
    for (int cell = 0; cell < tableSize; ++cell) {
        const unsigned s = cellSymbol[std::size_t(cell)];
        const int k = next[s]++;
        const unsigned bits = accuracyLog - unsigned(std::bit_width(unsigned(k)) - 1);
        cellBits[std::size_t(cell)] = std::uint8_t(bits);
        cellBase[std::size_t(cell)] = (k << bits) - tableSize;
        if (firstCell[s] < 0) firstCell[s] = cell;
        for (int target = cellBase[std::size_t(cell)]; target < cellBase[std::size_t(cell)] + (1 << bits); ++target)
            cellTo[s][std::size_t(target)] = std::uint8_t(cell);
    }

    // States per decoded symbol: symbol j is read from state j, the next state of its chain is state j + 2.
    // The second-to-last state's update must run past the start, so it takes the cell with the most bits.
    std::vector<std::uint8_t> states(count);
    states[count - 1] = std::uint8_t(firstCell[weights[count - 1]]);
    states[count - 2] = std::uint8_t(firstCell[weights[count - 2]]);
    for (std::size_t j = count - 2; j-- > 0;) states[j] = cellTo[weights[j]][states[j + 2]];

    std::uint8_t* stream = out + 1 + header.size();
    BitWriter writer(stream);
    for (std::size_t j = count - 2; j-- > 0;) {
        const std::uint8_t cell = states[j];
        writer.put(std::uint32_t(states[j + 2] - cellBase[cell]), cellBits[cell]);
        writer.flush();
    }
    writer.put(states[1], accuracyLog);
    writer.put(states[0], accuracyLog);
    const std::size_t streamSize = writer.close();
    const std::size_t total = header.size() + streamSize;
    if (total > kMaxFseDescription || total < kMinFseDescription) return 0;
    out[0] = std::uint8_t(total);
    std::memcpy(out + 1, header.data(), header.size());
    return 1 + total;
}

// Writes the tree description (weights of symbols 0..lastSymbol-1; the last one is implied). Returns its size,
// or 0 when neither form can hold it.
std::size_t writeTree(const std::array<std::uint8_t, 256>& weights, unsigned lastSymbol, std::uint8_t* out) {
    std::size_t best = 0;
    std::array<std::uint8_t, kFseScratch> fse{};
    for (unsigned accuracyLog = 5; accuracyLog <= 6; ++accuracyLog) {
        std::array<std::uint8_t, kFseScratch> attempt{};
        const std::size_t size = writeFseWeights(weights.data(), lastSymbol, accuracyLog, attempt.data());
        if (size != 0 && (best == 0 || size < best)) {
            best = size;
            fse = attempt;
        }
    }
    const std::size_t rawSize = lastSymbol <= kMaxRawWeights ? 1 + (lastSymbol + 1) / 2 : 0;
    if (rawSize != 0 && (best == 0 || rawSize <= best)) {
        out[0] = std::uint8_t(127 + lastSymbol);
        for (unsigned i = 0; i < lastSymbol; i += 2) {
            const unsigned low = i + 1 < lastSymbol ? weights[i + 1] : 0;
            out[1 + i / 2] = std::uint8_t(weights[i] << 4 | low);
        }
        return rawSize;
    }
    if (best != 0) std::memcpy(out, fse.data(), best);
    return best;
}

std::size_t encodeStream(const Code& code, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    BitWriter writer(out);
    std::size_t i = count;
    // Four codes of at most 11 bits on top of at most 7 pending bits stay below 56.
    while (i % 4 != 0) {
        --i;
        writer.put(code.value[in[i]], code.length[in[i]]);
    }
    writer.flush();
    while (i > 0) {
        i -= 4;
        writer.put(code.value[in[i + 3]], code.length[in[i + 3]]);
        writer.put(code.value[in[i + 2]], code.length[in[i + 2]]);
        writer.put(code.value[in[i + 1]], code.length[in[i + 1]]);
        writer.put(code.value[in[i]], code.length[in[i]]);
        writer.flush();
    }
    return writer.close();
}

}  // namespace

std::size_t huffmanEncodeBound(std::size_t size) noexcept {
    return size * kMaxCodeLength / 8 + 1 + kMaxFseDescription + kJumpTableSize + 4 * 16 + 64;
}

std::size_t huffmanEncode(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
    if (size == 0 || size > kMaxHuffmanStream) return 0;
    std::array<std::uint32_t, 256> counts{};
    for (std::size_t i = 0; i < size; ++i) ++counts[in[i]];
    std::vector<std::uint8_t> symbols;
    std::uint32_t most = 0;
    unsigned lastSymbol = 0;
    for (unsigned s = 0; s < 256; ++s)
        if (counts[s] != 0) {
            symbols.push_back(std::uint8_t(s));
            most = std::max(most, counts[s]);
            lastSymbol = s;
        }
    if (most == size) {
        out[0] = in[0];
        return 1;
    }
    // A flat histogram gains nothing worth the table.
    if (most <= size / 128 + 1) return 0;

    try {
        std::array<std::uint8_t, 256> lengths{};
        codeLengths(counts, symbols, kMaxCodeLength, lengths);
        std::uint64_t bits = 0;
        for (std::uint8_t s : symbols) bits += std::uint64_t(counts[s]) * lengths[s];
        if (bits / 8 + kJumpTableSize + 4 >= size) return 0;

        std::array<std::uint8_t, 256> weights{};
        Code code;
        weightsAndCodes(lengths, lastSymbol, weights, code);
        const std::size_t treeSize = writeTree(weights, lastSymbol, out);
        if (treeSize == 0) return 0;

        const std::size_t segment = (size + 3) / 4;
        std::uint8_t* jump = out + treeSize;
        std::uint8_t* stream = jump + kJumpTableSize;
        for (int i = 0; i < 4; ++i) {
            const std::size_t first = segment * std::size_t(i);
            const std::size_t count = i < 3 ? segment : size - 3 * segment;
            const std::size_t written = encodeStream(code, in + first, count, stream);
            if (i < 3) storeLE16(jump + 2 * i, std::uint32_t(written));
            stream += written;
        }
        const std::size_t total = std::size_t(stream - out);
        return total < size ? total : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace brivok::lib::lizard
