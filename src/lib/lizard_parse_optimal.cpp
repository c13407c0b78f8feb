// The strongest levels: a binary-tree match finder lists every useful match at every position, and a forward
// shortest-path search over the block picks the sequence of literals and matches with the lowest price. The
// price of a byte is 8 bits in plain streams; where streams are Huffman-coded it is the byte's information
// content in the streams of the previous parse of the same block, so later passes settle on what the Huffman
// coder will reward. With LIZv1 tokens each path carries its own repeat offset.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "lib/lizard_encoder.hpp"

namespace brivok::lib::lizard {
namespace {

constexpr std::uint32_t kNoPosition = 0xFFFFFFFFu;
constexpr int kBit = 16;  // prices are in sixteenths of a bit
constexpr int kUnreached = std::numeric_limits<int>::max();
// Tree updates inside a long match only keep the tree usable; they look at a few nodes.
constexpr unsigned kSkipDepth = 4;
// Match lengths above this are only tried whole: shorter cuts of a long match rarely pay.
constexpr std::uint32_t kAllLengthsUpTo = 32;

struct Match {
    std::uint32_t length;
    std::uint32_t offset;
};

// Suffixes of the input in a binary search tree per hash bucket, ordered by their bytes. Walking down toward
// a new position meets its longest earlier matches; the walk also re-hangs the nodes so the new position
// becomes the bucket's root.
class BinaryTree {
public:
    BinaryTree(unsigned hashLog, std::uint32_t maxOffset, std::size_t inputSize)
        : hashLog_(hashLog),
          head_(std::size_t(1) << hashLog, kNoPosition),
          nodes_(2 * windowTableSize(maxOffset, inputSize), kNoPosition),
          mask_(nodes_.size() / 2 - 1),
          maxDistance_(std::min<std::uint32_t>(maxOffset, std::uint32_t(mask_))) {}

    // Inserts `pos`. When `out` is given, appends the matches found: increasing lengths (cut at `matchEnd`),
    // each with the nearest offset found for it, offsets of at least 8, far LIZv1 offsets only from 16 bytes.
    // Suffixes are compared over at most `niceLength` bytes: a candidate equal that far is replaced by `pos`,
    // which keeps the cost per position bounded in long repeats.
    void insert(const std::uint8_t* input, std::size_t pos, std::size_t inputSize, const std::uint8_t* matchEnd,
                unsigned depth, std::size_t niceLength, TokenFormat format, std::vector<Match>* out) {
        const std::uint32_t h = hash4(loadLE32(input + pos), hashLog_);
        std::uint32_t candidate = head_[h];
        head_[h] = std::uint32_t(pos);
        std::uint32_t* smallerSlot = &nodes_[2 * (pos & mask_)];
        std::uint32_t* largerSlot = &nodes_[2 * (pos & mask_) + 1];
        std::size_t smallerLength = 0, largerLength = 0;
        const std::uint8_t* const current = input + pos;
        const std::uint8_t* const compareEnd = input + std::min(inputSize, pos + niceLength);
        const std::size_t reportable = matchEnd > current ? std::size_t(matchEnd - current) : 0;
        std::size_t recorded = kMinMatch - 1;
        auto record = [&](std::uint32_t offset, std::size_t length) {
            length = std::min(length, reportable);
            if (length <= recorded) return;
            if (format == TokenFormat::LIZv1 && offset > kMaxOffset16 && length < kMinFarMatch) return;
            out->push_back(Match{std::uint32_t(length), offset});
            recorded = length;
        };
        while (depth-- > 0 && candidate < pos && pos - candidate <= maxDistance_) {
            std::size_t length = std::min(smallerLength, largerLength);
            length += matchLength(input + candidate + length, current + length, compareEnd);
            const bool equal = current + length == compareEnd;
            if (out != nullptr && length >= kMinMatch) {
                const std::uint32_t delta = std::uint32_t(pos - candidate);
                if (delta >= kMinOffset) {
                    std::size_t full = length;
                    if (equal && current + full < matchEnd)
                        full += matchLength(input + candidate + full, current + full, matchEnd);
                    record(delta, full);
                } else if (const std::uint32_t offset = widenShortOffset(delta); offset <= pos) {
                    record(offset, matchLength(current - offset, current, matchEnd));
                }
            }
            std::uint32_t* node = &nodes_[2 * (candidate & mask_)];
            if (equal) {
                // As far as compared the two are one string: `pos` takes the candidate's place.
                *smallerSlot = node[0];
                *largerSlot = node[1];
                return;
            }
            if (input[candidate + length] < current[length]) {
                *smallerSlot = candidate;
                smallerSlot = node + 1;
                smallerLength = length;
                candidate = node[1];
            } else {
                *largerSlot = candidate;
                largerSlot = node;
                largerLength = length;
                candidate = node[0];
            }
        }
        *smallerSlot = kNoPosition;
        *largerSlot = kNoPosition;
    }

private:
    unsigned hashLog_;
    std::vector<std::uint32_t> head_;
    std::vector<std::uint32_t> nodes_;  // two children per window position
    std::size_t mask_;
    std::uint32_t maxDistance_;
};

struct Prices {
    std::array<int, 256> literal;
    std::array<int, 256> token;
    int extensionByte;
    bool codedLiterals;  // fastLZ4 offsets travel in the literal stream and share its prices

    void flat() {
        literal.fill(8 * kBit);
        token.fill(8 * kBit);
        extensionByte = 8 * kBit;
        codedLiterals = false;
    }
};

// The information content of each byte value under a histogram, capped to what a Huffman code can give: at
// least one bit and at most the longest code. Absent values are priced as if seen half a time.
void pricesFromHistogram(const std::array<std::uint32_t, 256>& counts, std::array<int, 256>& prices) {
    std::uint64_t total = 0;
    for (std::uint32_t c : counts) total += c;
    if (total == 0) {
        prices.fill(8 * kBit);
        return;
    }
    const double logTotal = std::log2(double(total));
    for (std::size_t s = 0; s < 256; ++s) {
        const double frequency = counts[s] == 0 ? 0.5 : double(counts[s]);
        const double bits = std::clamp(logTotal - std::log2(frequency), 1.0, 12.0);
        prices[s] = int(bits * kBit + 0.5);
    }
}

class OptimalParser final : public Parser {
public:
    OptimalParser(const LevelParams& params, std::size_t inputSize)
        : params_(params),
          inputSize_(inputSize),
          tree_(std::min<unsigned>(params.hashLog, std::max<unsigned>(10, std::bit_width(inputSize) + 1)),
                params.maxOffset, inputSize) {}

    void parseBlock(const std::uint8_t* input, std::size_t start, std::size_t end,
                    std::vector<Sequence>& sequences) override {
        findMatches(input, start, end);
        if (end - start <= kMatchStartMargin) return;
        Prices prices;
        prices.flat();
        if (params_.huffman) {
            std::array<std::uint32_t, 256> counts{};
            for (std::size_t i = start; i < end; ++i) ++counts[input[i]];
            pricesFromHistogram(counts, prices.literal);
            prices.codedLiterals = true;
            prices.extensionByte = 9 * kBit;
        }
        for (unsigned pass = 0;; ++pass) {
            path_.clear();
            shortestPath(input, start, end, prices);
            if (pass + 1 >= params_.passes || !params_.huffman) break;
            // Price the next pass with the streams this one would write.
            writeSequences(params_.format, input, start, end, path_, trial_);
            std::array<std::uint32_t, 256> counts{};
            for (std::size_t i = 0; i < trial_.literals.size(); ++i) ++counts[trial_.literals.data()[i]];
            pricesFromHistogram(counts, prices.literal);
            counts.fill(0);
            for (std::size_t i = 0; i < trial_.tokens.size(); ++i) ++counts[trial_.tokens.data()[i]];
            pricesFromHistogram(counts, prices.token);
        }
        sequences.insert(sequences.end(), path_.begin(), path_.end());
    }

private:
    void findMatches(const std::uint8_t* input, std::size_t start, std::size_t end) {
        const std::size_t length = end - start;
        const std::size_t startLimit = length > kMatchStartMargin ? end - kMatchStartMargin : start;
        const std::uint8_t* const matchEnd = input + end - kLastLiterals;
        matchIndex_.assign(length + 1, 0);
        matches_.clear();
        std::size_t skipUntil = start;
        for (std::size_t pos = start; pos < end; ++pos) {
            matchIndex_[pos - start] = std::uint32_t(matches_.size());
            if (inputSize_ - pos < 8) continue;  // too close to the end to hash; nothing can match there
            if (pos < skipUntil) {
                // Inside a long match only its last positions enter the tree, so that what follows it is found.
                if (skipUntil - pos <= 8)
                    tree_.insert(input, pos, inputSize_, matchEnd, kSkipDepth, params_.niceLength, params_.format,
                                 nullptr);
                continue;
            }
            const bool search = pos < startLimit;
            const std::size_t before = matches_.size();
            tree_.insert(input, pos, inputSize_, matchEnd, search ? params_.searchDepth : kSkipDepth,
                         params_.niceLength, params_.format, search ? &matches_ : nullptr);
            if (search && matches_.size() > before && matches_.back().length >= params_.niceLength)
                skipUntil = pos + matches_.back().length;
        }
        matchIndex_[length] = std::uint32_t(matches_.size());
    }

    int extensionPrice(std::uint32_t value, const Prices& prices) const {
        return int(extensionBytes(value)) * prices.extensionByte;
    }

    // Price of the literal-run extension growing from `run - 1` to `run` literals.
    int literalRunStep(std::uint32_t run, const Prices& prices) const {
        const std::uint32_t fieldMax = params_.format == TokenFormat::FastLZ4 ? kFastLiteralMax : kLizLiteralMax;
        if (run < fieldMax) return 0;
        const int now = extensionPrice(run - fieldMax, prices);
        const int before = run - 1 >= fieldMax ? extensionPrice(run - 1 - fieldMax, prices) : 0;
        return now - before;
    }

    int sequencePrice(std::uint32_t literals, std::uint32_t length, std::uint32_t offset, std::uint32_t repeat,
                      const Prices& prices) const {
        if (params_.format == TokenFormat::FastLZ4) {
            const std::uint32_t matchField = std::min(length - kMinMatch, kFastMatchMax);
            int price = prices.token[std::min(literals, kFastLiteralMax) | matchField << 4];
            price += prices.codedLiterals ? prices.literal[offset & 255] + prices.literal[offset >> 8] : 16 * kBit;
            if (matchField == kFastMatchMax) price += extensionPrice(length - kMinMatch - kFastMatchMax, prices);
            return price;
        }
        if (offset == repeat || offset <= kMaxOffset16) {
            const std::uint32_t matchField = std::min(length, kLizMatchMax);
            const std::uint32_t token = std::min(literals, kLizLiteralMax) | matchField << 3;
            int price = offset == repeat ? prices.token[token | kLizRepeatBit] : prices.token[token] + 16 * kBit;
            if (matchField == kLizMatchMax) price += extensionPrice(length - kLizMatchMax, prices);
            return price;
        }
        int price = 24 * kBit;
        if (literals > 0) price += prices.token[kLizRepeatBit | std::min(literals, kLizLiteralMax)];
        if (length < kLizFarExtBase)
            price += prices.token[length - kMinFarMatch];
        else
            price += prices.token[kLizFarExtToken] + extensionPrice(length - kLizFarExtBase, prices);
        return price;
    }

    void shortestPath(const std::uint8_t* input, std::size_t start, std::size_t end, const Prices& prices) {
        const std::size_t length = end - start;
        const std::size_t startLimit = length - kMatchStartMargin;  // relative; no match starts at or after it
        const std::uint8_t* const matchEnd = input + end - kLastLiterals;
        cost_.assign(length + 1, kUnreached);
        run_.resize(length + 1);
        matchLength_.resize(length + 1);
        offset_.resize(length + 1);
        repeat_.resize(length + 1);
        cost_[0] = 0;
        run_[0] = 0;
        repeat_[0] = 0;
        const bool liz = params_.format == TokenFormat::LIZv1;

        std::size_t skipUntil = 0;  // positions inside a long match already taken are not expanded
        for (std::size_t i = 0; i < length; ++i) {
            if (i < skipUntil) continue;
            const int base = cost_[i];
            const std::uint32_t run = run_[i];
            const std::uint32_t repeat = repeat_[i];
            {
                const int price = base + prices.literal[input[start + i]] + literalRunStep(run + 1, prices);
                if (price < cost_[i + 1]) {
                    cost_[i + 1] = price;
                    run_[i + 1] = run + 1;
                    repeat_[i + 1] = repeat;
                }
            }
            if (i >= startLimit) continue;
            auto relax = [&](std::uint32_t matchLen, std::uint32_t offset) {
                const int price = base + sequencePrice(run, matchLen, offset, repeat, prices);
                const std::size_t target = i + matchLen;
                if (price < cost_[target]) {
                    cost_[target] = price;
                    run_[target] = 0;
                    matchLength_[target] = matchLen;
                    offset_[target] = offset;
                    repeat_[target] = offset;
                }
            };
            auto relaxRange = [&](std::uint32_t from, std::uint32_t to, std::uint32_t offset) {
                if (to >= params_.niceLength) from = std::max(from, to);
                const std::uint32_t last = std::min(to, std::max(from, kAllLengthsUpTo));
                for (std::uint32_t l = from; l <= last; ++l) relax(l, offset);
                if (to > last) relax(to, offset);
            };
            const std::size_t pos = start + i;
            std::uint32_t longest = 0;
            if (liz && repeat != 0 && repeat <= pos) {
                const std::uint32_t repeatLength =
                    std::uint32_t(matchLength(input + pos - repeat, input + pos, matchEnd));
                if (repeatLength >= kMinMatch) relaxRange(kMinMatch, repeatLength, repeat);
                longest = repeatLength;
            }
            std::uint32_t previous = kMinMatch - 1;
            for (std::uint32_t k = matchIndex_[i]; k < matchIndex_[i + 1]; ++k) {
                const Match match = matches_[k];
                std::uint32_t from = previous + 1;
                if (liz && match.offset > kMaxOffset16 && match.offset != repeat) from = std::max(from, kMinFarMatch);
                if (from <= match.length) relaxRange(from, match.length, match.offset);
                previous = match.length;
            }
            longest = std::max(longest, previous);
            if (longest >= params_.niceLength) skipUntil = i + longest;
        }

        // Walk back from the end, then emit the matches in order.
        chosen_.clear();
        for (std::size_t i = length; i > 0;) {
            if (run_[i] > 0) {
                --i;
                continue;
            }
            const std::uint32_t matchLen = matchLength_[i];
            const std::uint32_t offset = offset_[i];
            i -= matchLen;
            chosen_.push_back(Step{std::uint32_t(i), matchLen, offset});
        }
        std::size_t anchor = 0;
        for (std::size_t k = chosen_.size(); k-- > 0;) {
            const Step& step = chosen_[k];
            path_.push_back(Sequence{std::uint32_t(step.start - anchor), step.length, step.offset});
            anchor = step.start + step.length;
        }
    }

    LevelParams params_;
    std::size_t inputSize_;
    BinaryTree tree_;
    std::vector<Match> matches_;
    std::vector<std::uint32_t> matchIndex_;  // matches of block position i: [matchIndex_[i], matchIndex_[i + 1])
    std::vector<int> cost_;
    std::vector<std::uint32_t> run_;  // literals since the last match on the best path; 0 after a match
    std::vector<std::uint32_t> matchLength_;
    std::vector<std::uint32_t> offset_;
    std::vector<std::uint32_t> repeat_;
    struct Step {
        std::uint32_t start;  // block-relative
        std::uint32_t length;
        std::uint32_t offset;
    };
    std::vector<Step> chosen_;  // the best path's matches, last first
    std::vector<Sequence> path_;
    EncodedStreams trial_;
};

}  // namespace

std::unique_ptr<Parser> makeOptimalParser(const LevelParams& params, std::size_t inputSize) {
    return std::make_unique<OptimalParser>(params, inputSize);
}

}  // namespace brivok::lib::lizard
