// Turns a block's sequences into its token, offset and literal streams, in either token format.

#include "lib/lizard_encoder.hpp"

namespace brivok::lib::lizard {
namespace {

// Appends bytes through a raw cursor into a buffer sized for the worst case beforehand.
class StreamCursor {
public:
    // Resets the stream to the worst-case capacity up front. No later write checks bounds, so the
    // capacity must cover everything written through this cursor.
    StreamCursor(ByteStream& stream, std::size_t capacity) : stream_(stream) {
        stream_.reset(capacity);
        position_ = stream_.data();
    }
    // Shrinks the stream to the bytes actually written, so each stream gets its final size only
    // when its cursor leaves scope.
    ~StreamCursor() { stream_.setSize(std::size_t(position_ - stream_.data())); }
    // A copy would set the same stream's size again from its own cursor.
    StreamCursor(const StreamCursor&) = delete;
    StreamCursor& operator=(const StreamCursor&) = delete;

    void byte(std::uint32_t value) noexcept { *position_++ = std::uint8_t(value); }
    void le16(std::uint32_t value) noexcept {
        storeLE16(position_, value);
        position_ += 2;
    }
    void le24(std::uint32_t value) noexcept {
        storeLE24(position_, value);
        position_ += 3;
    }
    // A value below kExt16Marker takes one byte. Up to 65535 it takes the kExt16Marker byte plus 2
    // bytes, and beyond that the kExt24Marker byte plus 3 bytes, so at most 4 bytes. For example,
    // 70000 takes kExt24Marker followed by three bytes.
    void extension(std::uint32_t value) noexcept {
        if (value < kExt16Marker) {
            byte(value);
        } else if (value < 65536) {
            byte(kExt16Marker);
            le16(value);
        } else {
            byte(kExt24Marker);
            le24(value);
        }
    }
    void copy(const std::uint8_t* source, std::size_t length) noexcept {
        std::memcpy(position_, source, length);
        position_ += length;
    }

private:
    ByteStream& stream_;
    std::uint8_t* position_;
};

}  // namespace

void writeSequences(TokenFormat format, const std::uint8_t* input, std::size_t start, std::size_t end,
                    const std::vector<Sequence>& sequences, EncodedStreams& streams) {
    const std::size_t count = sequences.size();
    // Per sequence at most: a literals-only token and a match token, 2 or 3 offset bytes, and two extensions.
    StreamCursor tokens(streams.tokens, 2 * count);
    // Besides the literal bytes, this stream also carries the extensions, and in FastLZ4 the
    // offsets.
    StreamCursor literals(streams.literals, end - start + 11 * count);
    StreamCursor offsets16(streams.offsets16, 2 * count);
    StreamCursor offsets24(streams.offsets24, 3 * count);
    const std::uint8_t* source = input + start;

    if (format == TokenFormat::FastLZ4) {
        for (const Sequence& sequence : sequences) {
            // The low four bits hold the literal count and the high four the match length beyond
            // kMinMatch, each capped. A capped field means an extension with the remainder
            // follows.
            const std::uint32_t literalField = std::min(sequence.literals, kFastLiteralMax);
            const std::uint32_t matchField = std::min(sequence.matchLength - kMinMatch, kFastMatchMax);
            tokens.byte(literalField | matchField << 4);
            if (literalField == kFastLiteralMax) literals.extension(sequence.literals - kFastLiteralMax);
            literals.copy(source, sequence.literals);
            // In this format the offset goes into the literals stream, between the literals and
            // the match extension.
            literals.le16(sequence.offset);
            if (matchField == kFastMatchMax) literals.extension(sequence.matchLength - kMinMatch - kFastMatchMax);
            // Moves past this sequence's literals and match, so the next sequence's literals start
            // at source.
            source += sequence.literals + sequence.matchLength;
        }
    } else {
        // Holds the previous sequence's offset. A sequence that reuses it sets kLizRepeatBit and
        // stores no offset.
        std::uint32_t repeatOffset = 0;
        for (const Sequence& sequence : sequences) {
            const bool repeat = sequence.offset == repeatOffset;
            if (repeat || sequence.offset <= kMaxOffset16) {
                const std::uint32_t literalField = std::min(sequence.literals, kLizLiteralMax);
                // Here the match field holds the full length, not the length beyond kMinMatch.
                const std::uint32_t matchField = std::min(sequence.matchLength, kLizMatchMax);
                tokens.byte(literalField | matchField << 3 | (repeat ? kLizRepeatBit : 0));
                if (literalField == kLizLiteralMax) literals.extension(sequence.literals - kLizLiteralMax);
                literals.copy(source, sequence.literals);
                if (matchField == kLizMatchMax) literals.extension(sequence.matchLength - kLizMatchMax);
                if (!repeat) offsets16.le16(sequence.offset);
            } else {
                // Offsets beyond 16 bits take two tokens: the literals, if any, under
                // kLizRepeatBit, then a token for the match length.
                if (sequence.literals > 0) {
                    const std::uint32_t literalField = std::min(sequence.literals, kLizLiteralMax);
                    tokens.byte(kLizRepeatBit | literalField);
                    if (literalField == kLizLiteralMax) literals.extension(sequence.literals - kLizLiteralMax);
                    literals.copy(source, sequence.literals);
                }
                if (sequence.matchLength < kLizFarExtBase) {
                    tokens.byte(sequence.matchLength - kMinFarMatch);
                } else {
                    tokens.byte(kLizFarExtToken);
                    literals.extension(sequence.matchLength - kLizFarExtBase);
                }
                offsets24.le24(sequence.offset);
            }
            // This is also set after a far match, so a following sequence with the same offset
            // goes out as a short repeat token.
            repeatOffset = sequence.offset;
            source += sequence.literals + sequence.matchLength;
        }
    }
    // The literals after the last match, up to end, finish the stream.
    literals.copy(source, std::size_t(input + end - source));
}

}  // namespace brivok::lib::lizard
