// Lizard block decoding. Unlike the library's decoder, which trusts its streams and copies in 8- and 16-byte
// steps, every length, offset and stream end here is checked before use, and wide copies are taken only where
// the room for them is known to exist; everywhere else bytes are copied exactly.

#include <memory>
#include <new>
#include <optional>

#include "lib/lizard.hpp"
#include "lib/lizard_format.hpp"
#include "lib/lizard_huffman.hpp"

namespace brivok::lib {
namespace lizard {
namespace {

struct Span {
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
    // Assumes `end` is never before `begin`.
    std::size_t size() const noexcept { return std::size_t(end - begin); }
};

// The four streams a block's tokens are decoded from (the lengths stream is never read).
struct BlockStreams {
    Span offsets16;
    Span offsets24;
    Span tokens;
    Span literals;
};

// Huffman-decoded streams land here, one slot per stream kind, each allocated when first needed and grown to
// the largest decoded size met (at most 128 KiB).
class Scratch {
public:
    // A slot only ever grows. Growing it discards its old bytes, which is harmless because each
    // stream is decoded afresh. If allocation fails, the capacity drops to 0 and null comes back,
    // which `readStream` reports as NoMemory. Since each stream kind has its own slot, the four
    // spans of one block never overlap.
    std::uint8_t* slot(int index, std::size_t size) noexcept {
        Slot& slot = slots_[index];
        if (size > slot.capacity) {
            slot.memory.reset(new (std::nothrow) std::uint8_t[size]);
            slot.capacity = slot.memory ? size : 0;
        }
        return slot.memory.get();
    }

private:
    struct Slot {
        std::unique_ptr<std::uint8_t[]> memory;
        std::size_t capacity = 0;
    };
    Slot slots_[4];
};

// `position` stays between `start` and `end`. `produced()` counts the output of every block so
// far, which is how far back a match may reach.
struct Output {
    std::uint8_t* const start;
    std::uint8_t* const end;
    std::uint8_t* position;
    std::size_t room() const noexcept { return std::size_t(end - position); }
    std::size_t produced() const noexcept { return std::size_t(position - start); }
};

// A first byte below kExt16Marker is the value itself. The marker is followed by a 16-bit value,
// and any larger byte by a 24-bit one. Returns false when the bytes run out; `p` may then have
// moved.
inline bool readExtension(const std::uint8_t*& p, const std::uint8_t* end, std::size_t& value) noexcept {
    if (p >= end) return false;
    const std::uint32_t first = *p++;
    if (first < kExt16Marker) {
        value = first;
    } else if (first == kExt16Marker) {
        if (end - p < 2) return false;
        value = loadLE16(p);
        p += 2;
    } else {
        if (end - p < 3) return false;
        value = loadLE24(p);
        p += 3;
    }
    return true;
}

// Copies `length` literals (already checked against both ends). Short runs take one 16-byte copy when both
// sides have the slack for it, which is nearly always: every block ends with at least 16 literals.
inline void copyLiterals(Output& out, const std::uint8_t*& literal, const std::uint8_t* literalEnd,
                         std::size_t length) noexcept {
    std::uint8_t* op = out.position;
    // The 16-byte copy may write past the new position, but only inside the room; later output
    // overwrites those bytes.
    if (length <= 16 && literalEnd - literal >= 16 && out.room() >= 16) {
        std::memcpy(op, literal, 16);
    } else if (std::size_t(literalEnd - literal) >= length + 16 && out.room() >= length + 16) {
        // Copies ceil(length / 16) x 16 bytes, at most length + 15, which the checks above allow
        // on both sides. A 40-byte run copies 48 bytes and needs a room of at least 56.
        for (std::size_t i = 0; i < length; i += 16) std::memcpy(op + i, literal + i, 16);
    } else {
        std::memcpy(op, literal, length);
    }
    out.position = op + length;
    literal += length;
}

// Copies a match whose offset and length are already checked. Wide copies need 16 bytes of slack in the room,
// and an offset of at least the copy width so that every source byte is written before it is read.
inline void copyMatch(Output& out, std::size_t offset, std::size_t length) noexcept {
    std::uint8_t* op = out.position;
    const std::uint8_t* match = op - offset;
    if (out.room() >= length + 16) {
        if (offset >= 16) {
            // For offset 20 and length 30, the second copy reads from op - 4 to op + 11. The first
            // copy has already written op..op + 15.
            for (std::size_t i = 0; i < length; i += 16) std::memcpy(op + i, match + i, 16);
            out.position = op + length;
            return;
        }
        if (offset >= 8) {
            for (std::size_t i = 0; i < length; i += 8) std::memcpy(op + i, match + i, 8);
            out.position = op + length;
            return;
        }
    }
    // Offsets below 8 take this path and repeat a short pattern. With offset 1 and length 5, one
    // byte is written five times.
    for (std::size_t i = 0; i < length; ++i) op[i] = match[i];
    out.position = op + length;
}

LizardStatus takeLiterals(Output& out, const std::uint8_t*& literal, const std::uint8_t* literalEnd,
                          std::size_t length) noexcept {
    // Running out of literals is checked before the room, so a truncated stream reads as Corrupt
    // whatever room is given.
    if (length > std::size_t(literalEnd - literal)) return LizardStatus::Corrupt;
    if (length > out.room()) return LizardStatus::OutputTooSmall;
    copyLiterals(out, literal, literalEnd, length);
    return LizardStatus::Ok;
}

LizardStatus takeMatch(Output& out, std::size_t offset, std::size_t length) noexcept {
    // An offset of 0, or one reaching before the start of the output, is Corrupt. Offsets are
    // measured against all the output so far, so matches may reach into earlier blocks.
    if (offset == 0 || offset > out.produced()) return LizardStatus::Corrupt;
    if (length > out.room()) return LizardStatus::OutputTooSmall;
    copyMatch(out, offset, length);
    return LizardStatus::Ok;
}

LizardStatus decodeFastLZ4(const BlockStreams& streams, Output& out) noexcept {
    const std::uint8_t* token = streams.tokens.begin;
    const std::uint8_t* const tokenEnd = streams.tokens.end;
    const std::uint8_t* literal = streams.literals.begin;
    const std::uint8_t* const literalEnd = streams.literals.end;
    // Each token byte splits into a literal count (its low bits) and a match length (its high
    // nibble plus kMinMatch). A field at its maximum takes an extension. The extensions and the
    // 16-bit offset are read from the literals stream, right after that token's literals. Every
    // token carries a match.
    while (token < tokenEnd) {
        const std::uint32_t value = *token++;
        std::size_t literals = value & kFastLiteralMax;
        if (literals == kFastLiteralMax) {
            std::size_t extension;
            if (!readExtension(literal, literalEnd, extension)) return LizardStatus::Corrupt;
            literals += extension;
        }
        if (const LizardStatus status = takeLiterals(out, literal, literalEnd, literals); status != LizardStatus::Ok)
            return status;
        if (literalEnd - literal < 2) return LizardStatus::Corrupt;
        const std::size_t offset = loadLE16(literal);
        literal += 2;
        std::size_t length = (value >> 4) + kMinMatch;
        if ((value >> 4) == kFastMatchMax) {
            std::size_t extension;
            if (!readExtension(literal, literalEnd, extension)) return LizardStatus::Corrupt;
            length += extension;
        }
        if (const LizardStatus status = takeMatch(out, offset, length); status != LizardStatus::Ok) return status;
    }
    // Whatever literals are left after the last token are the block's tail.
    return takeLiterals(out, literal, literalEnd, std::size_t(literalEnd - literal));
}

LizardStatus decodeLIZv1(const BlockStreams& streams, Output& out) noexcept {
    const std::uint8_t* token = streams.tokens.begin;
    const std::uint8_t* const tokenEnd = streams.tokens.end;
    const std::uint8_t* literal = streams.literals.begin;
    const std::uint8_t* const literalEnd = streams.literals.end;
    const std::uint8_t* offset16 = streams.offsets16.begin;
    const std::uint8_t* offset24 = streams.offsets24.begin;
    std::size_t repeatOffset = 0;  // reset at every block
    while (token < tokenEnd) {
        const std::uint32_t value = *token++;
        std::size_t length;
        // Short tokens hold a literal count, a match length in bits 3 and up, and a repeat bit.
        // With the bit clear, a new 16-bit offset is read. With it set, the previous offset is
        // used again, and a match length of 0 means the token carries only literals. Tokens below
        // kLizFirstShortToken are far matches with a 24-bit offset.
        if (value >= kLizFirstShortToken) {
            std::size_t literals = value & kLizLiteralMax;
            if (literals == kLizLiteralMax) {
                std::size_t extension;
                if (!readExtension(literal, literalEnd, extension)) return LizardStatus::Corrupt;
                literals += extension;
            }
            if (const LizardStatus status = takeLiterals(out, literal, literalEnd, literals);
                status != LizardStatus::Ok)
                return status;
            length = (value >> 3) & kLizMatchMax;
            if (length == kLizMatchMax) {
                std::size_t extension;
                if (!readExtension(literal, literalEnd, extension)) return LizardStatus::Corrupt;
                length += extension;
            }
            if ((value & kLizRepeatBit) == 0) {
                if (streams.offsets16.end - offset16 < 2) return LizardStatus::Corrupt;
                repeatOffset = loadLE16(offset16);
                offset16 += 2;
            } else if (length == 0) {
                // Because `repeatOffset` starts at 0 in each block, a repeat before any offset
                // reaches `takeMatch` with 0 and is refused as Corrupt.
                continue;  // literals only
            }
        } else {
            length = value + kMinFarMatch;
            if (value == kLizFarExtToken) {
                std::size_t extension;
                if (!readExtension(literal, literalEnd, extension)) return LizardStatus::Corrupt;
                length = kLizFarExtBase + extension;
            }
            if (streams.offsets24.end - offset24 < 3) return LizardStatus::Corrupt;
            repeatOffset = loadLE24(offset24);
            offset24 += 3;
        }
        if (const LizardStatus status = takeMatch(out, repeatOffset, length); status != LizardStatus::Ok)
            return status;
    }
    return takeLiterals(out, literal, literalEnd, std::size_t(literalEnd - literal));
}

// Reads one stream header and body at `pos`, decoding it into `scratch` when Huffman-coded.
LizardStatus readStream(const std::uint8_t* input, std::size_t inputSize, std::size_t& pos, bool huffman,
                        Scratch& scratch, int slot, Span& stream) noexcept {
    // `inputSize - pos` cannot wrap, since `pos` never passes `inputSize`. A plain stream points
    // straight into the input; nothing is copied.
    if (!huffman) {
        if (inputSize - pos < kStreamHeaderSize) return LizardStatus::Corrupt;
        const std::size_t size = loadLE24(input + pos);
        pos += kStreamHeaderSize;
        if (inputSize - pos < size) return LizardStatus::Corrupt;
        stream = Span{input + pos, input + pos + size};
        pos += size;
        return LizardStatus::Ok;
    }
    if (inputSize - pos < kHuffmanHeaderSize) return LizardStatus::Corrupt;
    const std::size_t decodedSize = loadLE24(input + pos);
    const std::size_t codedSize = loadLE24(input + pos + 3);
    pos += kHuffmanHeaderSize;
    if (inputSize - pos < codedSize || decodedSize > kMaxHuffmanStream) return LizardStatus::Corrupt;
    // The encoder never Huffman-codes a stream shorter than 64 bytes, so an empty decoded size
    // cannot come from it.
    if (decodedSize == 0) return LizardStatus::Corrupt;
    std::uint8_t* target = scratch.slot(slot, decodedSize);
    if (target == nullptr) return LizardStatus::NoMemory;
    if (!huffmanDecode(input + pos, codedSize, target, decodedSize)) return LizardStatus::Corrupt;
    // The span points into the scratch slot and stays valid until that slot is grown, which
    // happens at the earliest in the next block.
    stream = Span{target, target + decodedSize};
    pos += codedSize;
    return LizardStatus::Ok;
}

LizardStatus decodeBlocks(const std::uint8_t* input, std::size_t inputSize, Output& out) noexcept {
    // The level byte was range-checked by `lizardDecompress`, so `formatOfLevel` sees 10..49.
    // `scratch` lives for this one call.
    const TokenFormat format = formatOfLevel(input[0]);
    Scratch scratch;
    std::size_t pos = 1;
    while (pos < inputSize) {
        const std::uint8_t flags = input[pos++];
        // A stored block is the flag byte, a 24-bit size and that many bytes, copied to the output
        // unchanged.
        if (flags == kStoredBlock) {
            if (inputSize - pos < 3) return LizardStatus::Corrupt;
            const std::size_t size = loadLE24(input + pos);
            pos += 3;
            if (inputSize - pos < size) return LizardStatus::Corrupt;
            if (size > out.room()) return LizardStatus::OutputTooSmall;
            std::memcpy(out.position, input + pos, size);
            out.position += size;
            pos += size;
            continue;
        }
        // A Huffman-coded lengths stream is refused. The plain lengths stream is read only to step
        // past it; its bytes are not used.
        if ((flags & kHuffLengths) != 0) return LizardStatus::Corrupt;
        BlockStreams streams;
        Span lengths;
        LizardStatus status = readStream(input, inputSize, pos, false, scratch, 0, lengths);
        if (status == LizardStatus::Ok)
            status = readStream(input, inputSize, pos, flags & kHuffOffset16, scratch, 0, streams.offsets16);
        if (status == LizardStatus::Ok)
            status = readStream(input, inputSize, pos, flags & kHuffOffset24, scratch, 1, streams.offsets24);
        if (status == LizardStatus::Ok)
            status = readStream(input, inputSize, pos, flags & kHuffTokens, scratch, 2, streams.tokens);
        if (status == LizardStatus::Ok)
            status = readStream(input, inputSize, pos, flags & kHuffLiterals, scratch, 3, streams.literals);
        if (status != LizardStatus::Ok) return status;
        // Each block's output follows the previous block's in `out`, so its matches may refer back
        // across blocks.
        status = format == TokenFormat::FastLZ4 ? decodeFastLZ4(streams, out) : decodeLIZv1(streams, out);
        if (status != LizardStatus::Ok) return status;
    }
    return LizardStatus::Ok;
}

}  // namespace
}  // namespace lizard

LizardResult lizardDecompress(const void* input, std::size_t inputSize, void* output, std::size_t room) noexcept {
    using namespace lizard;
    if (input == nullptr || inputSize == 0) return {LizardStatus::Corrupt, 0};
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    if (bytes[0] < kLizardMinLevel || bytes[0] > kLizardMaxLevel) return {LizardStatus::Corrupt, 0};
    // With no output buffer, any stream that decodes to at least one byte gives OutputTooSmall. A
    // stream of only the level byte still decodes to 0 bytes, Ok.
    if (output == nullptr) room = 0;
    auto* start = static_cast<std::uint8_t*>(output);
    Output out{start, start + room, start};
    const LizardStatus status = decodeBlocks(bytes, inputSize, out);
    if (status != LizardStatus::Ok) return {status, 0};
    return {LizardStatus::Ok, out.produced()};
}

std::optional<std::uint64_t> lizardDecodedBound(const void* input, std::size_t inputSize) noexcept {
    using namespace lizard;
    if (input == nullptr || inputSize == 0) return std::nullopt;
    const auto* at = static_cast<const std::uint8_t*>(input) + 1;  // after the level byte
    const auto* const end = static_cast<const std::uint8_t*>(input) + inputSize;
    const auto skip = [&](std::uint64_t count) {
        if (std::uint64_t(end - at) < count) return false;
        at += count;
        return true;
    };
    // Follows the same framing as `decodeBlocks`. For a stream holding a stored block of 1000
    // bytes and one coded block, the bound is 1000 + 131072 = 132072.
    std::uint64_t bound = 0;
    while (at < end) {
        const std::uint8_t flags = *at++;
        if (flags == kStoredBlock) {
            if (end - at < 3) return std::nullopt;
            const std::uint32_t size = loadLE24(at);
            if (!skip(3 + std::uint64_t{size})) return std::nullopt;
            bound += size;
            continue;
        }
        // The five streams in their order; a Huffman-coded one states its decoded size before its coded size.
        for (const std::uint8_t huffman : {kHuffLengths, kHuffOffset16, kHuffOffset24, kHuffTokens, kHuffLiterals}) {
            const std::size_t header = (flags & huffman) != 0 ? kHuffmanHeaderSize : kStreamHeaderSize;
            if (std::size_t(end - at) < header) return std::nullopt;
            // The last 3 bytes of either header give the size of what follows in the stream: the
            // body of a plain stream, the coded size of a Huffman one.
            const std::uint32_t stored = loadLE24(at + header - 3);
            at += header;
            if (!skip(stored)) return std::nullopt;
        }
        bound += kLizardBlockSize;
    }
    return bound;
}

int Lizard_decompress_safe(const char* source, char* dest, int compressedSize, int maxDecompressedSize) noexcept {
    if (compressedSize < 0 || maxDecompressedSize < 0) return -1;
    const LizardResult result =
        lizardDecompress(source, std::size_t(compressedSize), dest, std::size_t(maxDecompressedSize));
    // NoMemory and every other failure except a too-small room give -1.
    switch (result.status) {
        case LizardStatus::Ok: return int(result.size);
        case LizardStatus::OutputTooSmall: return -2;
        default: return -1;
    }
}

}  // namespace brivok::lib
