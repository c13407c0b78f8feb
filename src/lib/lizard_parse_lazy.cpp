// The middle levels: hash chains searched to a fixed depth, and a match deferred while the next position offers
// a clearly better one. With LIZv1 tokens the repeat offset is tried first at every position, since it costs no
// offset bytes.

#include "lib/lizard_encoder.hpp"

namespace brivok::lib::lizard {
namespace {

constexpr std::uint32_t kNoPosition = 0xFFFFFFFFu;

struct Candidate {
    std::uint32_t length = 0;
    std::uint32_t offset = 0;
    int score = 0;  // bytes saved, in quarter bytes
};

class LazyParser final : public Parser {
public:
    LazyParser(const LevelParams& params, std::size_t inputSize)
        : format_(params.format),
          depth_(params.searchDepth),
          lazySteps_(params.lazySteps),
          niceLength_(params.niceLength),
          hashLog_(std::min<unsigned>(params.hashLog, std::max<unsigned>(10, std::bit_width(inputSize) + 1))),
          head_(std::size_t(1) << hashLog_, kNoPosition),
          chain_(std::min(windowTableSize(params.maxOffset, inputSize), std::size_t(1) << params.chainLog), kNoPosition),
          chainMask_(chain_.size() - 1),
          maxDistance_(params.maxOffset) {}

    void parseBlock(const std::uint8_t* input, std::size_t start, std::size_t end,
                    std::vector<Sequence>& sequences) override {
        if (end - start <= kMatchStartMargin) return;
        const std::size_t startLimit = end - kMatchStartMargin;
        const std::uint8_t* const matchEnd = input + end - kLastLiterals;
        std::uint32_t repeatOffset = 0;  // the format resets it at every block
        std::size_t anchor = start;
        std::size_t ip = start;
        std::size_t misses = 0;
        while (ip < startLimit) {
            Candidate best = search(input, ip, matchEnd, repeatOffset, anchor);
            if (best.length == 0) {
                // Long stretches without matches are crossed in growing steps.
                ip += 1 + (misses++ >> 7);
                continue;
            }
            misses = 0;
            for (unsigned step = 0; step < lazySteps_ && ip + 1 < startLimit && best.length < niceLength_; ++step) {
                const Candidate next = search(input, ip + 1, matchEnd, repeatOffset, anchor);
                // The deferred byte becomes a literal: the next match must save more than it costs.
                if (next.score <= best.score + 4) break;
                best = next;
                ++ip;
            }
            while (ip > anchor && ip > best.offset && input[ip - 1] == input[ip - 1 - best.offset]) {
                --ip;
                ++best.length;
            }
            sequences.push_back(Sequence{std::uint32_t(ip - anchor), best.length, best.offset});
            repeatOffset = best.offset;
            ip += best.length;
            anchor = ip;
        }
    }

private:
    void insertUpTo(const std::uint8_t* input, std::size_t target) noexcept {
        for (std::size_t p = next_; p < target; ++p) {
            const std::uint32_t h = hash4(loadLE32(input + p), hashLog_);
            chain_[p & chainMask_] = head_[h];
            head_[h] = std::uint32_t(p);
        }
        if (target > next_) next_ = target;
    }

    // Quarter bytes saved by a match: its length less the token and offset bytes it needs.
    int score(std::uint32_t length, std::uint32_t offset, std::uint32_t repeatOffset, bool pendingLiterals) const {
        int cost;
        if (format_ == TokenFormat::FastLZ4)
            cost = 3 + (length - kMinMatch >= kFastMatchMax ? int(extensionBytes(length - kMinMatch - kFastMatchMax)) : 0);
        else if (offset == repeatOffset)
            cost = 1 + (length >= kLizMatchMax ? int(extensionBytes(length - kLizMatchMax)) : 0);
        else if (offset <= kMaxOffset16)
            cost = 3 + (length >= kLizMatchMax ? int(extensionBytes(length - kLizMatchMax)) : 0);
        else
            cost = 4 + (pendingLiterals ? 1 : 0) + (length >= kLizFarExtBase ? int(extensionBytes(length)) : 0);
        return int(length) * 4 - cost * 4 - (offset > 4096 ? 1 : 0);
    }

    bool usable(std::uint32_t length, std::uint32_t offset) const noexcept {
        if (length < kMinMatch) return false;
        return format_ == TokenFormat::FastLZ4 || offset <= kMaxOffset16 || length >= kMinFarMatch;
    }

    Candidate search(const std::uint8_t* input, std::size_t ip, const std::uint8_t* matchEnd,
                     std::uint32_t repeatOffset, std::size_t anchor) {
        insertUpTo(input, ip);
        Candidate best;
        const std::size_t available = std::size_t(matchEnd - (input + ip));
        const bool pending = ip > anchor;
        auto consider = [&](std::uint32_t offset, std::size_t length) {
            if (!usable(std::uint32_t(length), offset)) return;
            const int value = score(std::uint32_t(length), offset, repeatOffset, pending);
            if (value > best.score) best = Candidate{std::uint32_t(length), offset, value};
        };
        if (format_ == TokenFormat::LIZv1 && repeatOffset != 0 && repeatOffset <= ip)
            consider(repeatOffset, matchLength(input + ip - repeatOffset, input + ip, matchEnd));

        std::size_t longest = 0;
        std::uint32_t candidate = head_[hash4(loadLE32(input + ip), hashLog_)];
        for (unsigned probes = depth_; probes > 0 && candidate < ip; --probes) {
            const std::uint32_t delta = std::uint32_t(ip - candidate);
            if (delta > maxDistance_) break;
            std::uint32_t offset = delta;
            if (delta < kMinOffset) offset = widenShortOffset(delta);
            if (offset <= ip && (longest >= available || input[ip - offset + longest] == input[ip + longest])) {
                const std::size_t length = matchLength(input + ip - offset, input + ip, matchEnd);
                if (length > longest || (length == longest && offset < best.offset)) {
                    longest = std::max(longest, length);
                    consider(offset, length);
                    if (length >= available || length >= niceLength_) break;
                }
            }
            // Links are kept for the last chain-size positions only; an older slot may hold a newer link.
            if (delta > chainMask_) break;
            const std::uint32_t next = chain_[candidate & chainMask_];
            if (next >= candidate) break;
            candidate = next;
        }
        return best;
    }

    TokenFormat format_;
    unsigned depth_;
    unsigned lazySteps_;
    std::size_t niceLength_;  // a match this long ends the search and is taken at once
    unsigned hashLog_;
    std::vector<std::uint32_t> head_;
    std::vector<std::uint32_t> chain_;  // previous position with the same hash, for the most recent positions
    std::size_t chainMask_;
    std::uint32_t maxDistance_;
    std::size_t next_ = 0;  // positions below this are in the chains
};

}  // namespace

std::unique_ptr<Parser> makeLazyParser(const LevelParams& params, std::size_t inputSize) {
    return std::make_unique<LazyParser>(params, inputSize);
}

}  // namespace brivok::lib::lizard
