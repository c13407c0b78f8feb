// The fastest levels: one hash probe per position, the first match taken, and a search step that grows while
// nothing matches so that incompressible data pass quickly.

#include "lib/lizard_encoder.hpp"

namespace brivok::lib::lizard {
namespace {

// Positions searched before the step grows by one.
constexpr unsigned kSkipTrigger = 6;

class GreedyParser final : public Parser {
public:
    GreedyParser(const LevelParams& params, std::size_t inputSize)
        : format_(params.format),
          maxOffset_(params.maxOffset),
          hashLog_(std::min<unsigned>(params.hashLog, std::max<unsigned>(10, std::bit_width(inputSize) + 1))),
          table_(std::size_t(1) << hashLog_, 0) {}

    void parseBlock(const std::uint8_t* input, std::size_t start, std::size_t end,
                    std::vector<Sequence>& sequences) override {
        if (format_ == TokenFormat::FastLZ4)
            parse<TokenFormat::FastLZ4>(input, start, end, sequences);
        else
            parse<TokenFormat::LIZv1>(input, start, end, sequences);
    }

private:
    std::uint32_t hashAt(const std::uint8_t* p) const noexcept { return hash5(loadLE64(p), hashLog_); }

    // The candidate's offset when it starts a usable match at `ip` (0 otherwise); `length` gets its length.
    template <TokenFormat Format>
    std::uint32_t tryCandidate(const std::uint8_t* input, std::size_t ip, std::uint32_t candidate,
                               const std::uint8_t* matchEnd, std::size_t& length) const noexcept {
        if (candidate >= ip) return 0;
        std::uint32_t offset = std::uint32_t(ip - candidate);
        if (offset > maxOffset_) return 0;
        const std::uint32_t head = loadLE32(input + ip);
        if (loadLE32(input + candidate) != head) return 0;
        if (offset < kMinOffset) {
            offset = widenShortOffset(offset);
            if (offset > ip || loadLE32(input + ip - offset) != head) return 0;
        }
        length = kMinMatch + matchLength(input + ip - offset + kMinMatch, input + ip + kMinMatch, matchEnd);
        if (Format == TokenFormat::LIZv1 && offset > kMaxOffset16 && length < kMinFarMatch) return 0;
        return offset;
    }

    template <TokenFormat Format>
    void parse(const std::uint8_t* input, std::size_t start, std::size_t end, std::vector<Sequence>& sequences) {
        if (end - start <= kMatchStartMargin) return;
        const std::size_t startLimit = end - kMatchStartMargin;  // no match starts at or after this
        const std::uint8_t* const matchEnd = input + end - kLastLiterals;
        std::uint32_t* const table = table_.data();
        std::size_t anchor = start;
        std::size_t ip = start;
        table[hashAt(input + ip)] = std::uint32_t(ip);
        ++ip;
        for (;;) {
            // Search forward, stepping further apart the longer nothing is found.
            std::size_t length = 0;
            std::uint32_t offset = 0;
            unsigned attempts = 1u << kSkipTrigger;
            std::size_t step = 1;
            for (;;) {
                if (ip >= startLimit) goto finished;
                const std::uint32_t h = hashAt(input + ip);
                const std::uint32_t candidate = table[h];
                table[h] = std::uint32_t(ip);
                offset = tryCandidate<Format>(input, ip, candidate, matchEnd, length);
                if (offset != 0) break;
                ip += step;
                step = attempts++ >> kSkipTrigger;
            }
            // Grow the match backwards over the pending literals.
            while (ip > anchor && ip > offset && input[ip - 1] == input[ip - 1 - offset]) {
                --ip;
                ++length;
            }
            for (;;) {
                sequences.push_back(Sequence{std::uint32_t(ip - anchor), std::uint32_t(length), offset});
                ip += length;
                anchor = ip;
                if (ip >= startLimit) goto finished;
                table[hashAt(input + ip - 2)] = std::uint32_t(ip - 2);
                // A match right after a match needs no literals.
                const std::uint32_t h = hashAt(input + ip);
                const std::uint32_t candidate = table[h];
                table[h] = std::uint32_t(ip);
                offset = tryCandidate<Format>(input, ip, candidate, matchEnd, length);
                if (offset == 0) break;
            }
            ++ip;
        }
    finished:;
    }

    TokenFormat format_;
    std::uint32_t maxOffset_;
    unsigned hashLog_;
    std::vector<std::uint32_t> table_;
};

}  // namespace

std::unique_ptr<Parser> makeGreedyParser(const LevelParams& params, std::size_t inputSize) {
    return std::make_unique<GreedyParser>(params, inputSize);
}

}  // namespace brivok::lib::lizard
