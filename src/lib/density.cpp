#include "lib/density.hpp"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "lib/byte_order.hpp"

namespace brivok::lib {
namespace {

// Stream layout: an 8-byte header, then the Chameleon body.
constexpr std::uint8_t kVersionMajor = 0;
constexpr std::uint8_t kVersionMinor = 14;
constexpr std::uint8_t kVersionRevision = 2;

// Body layout. The input is cut into 4-byte units; 64 of them make a full block, preceded by a 64-bit signature
// whose bit i says whether unit i is a 2-byte dictionary code (1) or the 4 plain bytes (0).
constexpr std::size_t kUnitSize = 4;
constexpr std::size_t kCodeSize = 2;
constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kUnitsPerBlock = 64;
constexpr std::size_t kBlockSize = kUnitsPerBlock * kUnitSize;                      // 256 input bytes
constexpr std::size_t kLargestCodedBlock = kSignatureSize + kBlockSize;             // 264: all plain
constexpr std::size_t kSmallestCodedBlock = kSignatureSize + kUnitsPerBlock * kCodeSize;  // 136: all mapped
static_assert(kLargestCodedBlock == 264 && kSmallestCodedBlock == 136);

constexpr std::size_t kDictionaryEntries = 1u << 16;

inline std::uint32_t unitHash(std::uint32_t unit) noexcept {
    return (unit * 0x9D6EF916u) >> 16;
}


// `ifSet` when `flag` is not zero, else `ifClear`, always without a branch. The flags of a mixed block are
// random to a branch predictor, and compilers turn a plain ?: there into a jump that mispredicts half the time,
// which made decoding take twice as long.
inline std::uint32_t pick(std::uint64_t flag, std::uint32_t ifSet, std::uint32_t ifClear) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __asm__("test %[flag], %[flag]\n\tcmovnz %[ifSet], %[result]"
            : [result] "+r"(ifClear)
            : [flag] "r"(flag), [ifSet] "r"(ifSet)
            : "cc");
    return ifClear;
#else
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(flag != 0);
    return (ifSet & mask) | (ifClear & ~mask);
#endif
}

// The unit dictionary, zero at the start of every stream. One slot more than the format's 65536: the decoder
// stores every unit somewhere without a branch, and a mapped unit goes to this sink slot instead of back into the
// entry it was just read from, which would chain each lookup behind the previous store.
//
// The storage is kept per thread and only cleared between streams: allocating 256 KiB for every call cost more
// than coding a small input, and no call runs inside another on the same thread.
class Dictionary {
public:
    static constexpr std::uint32_t kSink = kDictionaryEntries;

    // Null when the storage could not be allocated.
    static std::uint32_t* cleared() noexcept {
        thread_local std::unique_ptr<std::uint32_t[]> storage;
        if (!storage) {
            storage.reset(new (std::nothrow) std::uint32_t[kDictionaryEntries + 1]);
            if (!storage) {
                return nullptr;
            }
        }
        std::memset(storage.get(), 0, (kDictionaryEntries + 1) * sizeof(std::uint32_t));
        return storage.get();
    }
};

// Which full blocks are stored raw. Both sides run this identically, so it is part of the format: after two
// incompressible blocks in a row the next `penaltyStart` blocks are copied without coding, each completed
// penalty lengthens the next one, and every 16 blocks the length is halved.
class CopyPenalty {
public:
    // Called before each full block; true when the block is copied raw.
    bool nextBlockIsCopied() noexcept {
        if (counter_ % 16 == 0 && penaltyStart_ >= 2) {
            penaltyStart_ >>= 1;
        }
        ++counter_;
        if (penalty_ > 0) {
            if (--penalty_ == 0) {
                ++penaltyStart_;
            }
            return true;
        }
        return false;
    }

    // Called after each coded full block with its size, signature included.
    void blockCoded(std::size_t span) noexcept {
        if (span >= kBlockSize) {
            if (previousIncompressible_) {
                penalty_ = penaltyStart_;
            }
            previousIncompressible_ = true;
        } else {
            previousIncompressible_ = false;
        }
    }

private:
    std::uint64_t counter_ = 0;
    std::uint64_t penalty_ = 0;
    std::uint64_t penaltyStart_ = 1;
    bool previousIncompressible_ = false;
};

// Codes `units` units from `in` to `out` and returns the bytes of code written. Each code is stored as a full
// 4-byte word and the pointer then advances by 2 or 4, so `out` must have room for 4 x `units` bytes even when
// fewer are kept.
inline std::size_t encodeUnits(const std::uint8_t* in, std::size_t units, std::uint8_t* out,
                               std::uint32_t* dictionary, std::uint64_t& signature) noexcept {
    std::uint8_t* const start = out;
    std::uint64_t flags = 0;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t unit = loadLE32(in + i * kUnitSize);
        const std::uint32_t hash = unitHash(unit);
        const bool mapped = dictionary[hash] == unit;
        dictionary[hash] = unit;
        storeLE32(out, mapped ? hash : unit);
        out += mapped ? kCodeSize : kUnitSize;
        flags |= static_cast<std::uint64_t>(mapped) << i;
    }
    signature = flags;
    return static_cast<std::size_t>(out - start);
}

// Codes one full block (signature and 64 codes) at `out`, which must have room for kLargestCodedBlock bytes.
inline std::size_t encodeBlock(const std::uint8_t* in, std::uint8_t* out, std::uint32_t* dictionary) noexcept {
    std::uint64_t signature;
    const std::size_t codes = encodeUnits(in, kUnitsPerBlock, out + kSignatureSize, dictionary, signature);
    storeLE64(out, signature);
    return kSignatureSize + codes;
}

// Decodes one coded full block from `in`, which must hold kLargestCodedBlock readable bytes whatever the
// block's real size, into 256 bytes at `out`. Returns the block's size, signature included.
inline std::size_t decodeBlock(const std::uint8_t* in, std::uint8_t* out, std::uint32_t* dictionary) noexcept {
    const std::uint64_t signature = loadLE64(in);
    const std::uint8_t* p = in + kSignatureSize;
    // Blocks of one kind only are common (text that repeats, data that does not) and need half the work.
    if (signature == ~std::uint64_t{0}) {
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kUnitsPerBlock; ++i) {
            storeLE32(out + i * kUnitSize, dictionary[loadLE16(p + i * kCodeSize)]);
        }
        return kSmallestCodedBlock;
    }
    if (signature == 0) {
        std::memcpy(out, p, kBlockSize);
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kUnitsPerBlock; ++i) {
            const std::uint32_t unit = loadLE32(p + i * kUnitSize);
            dictionary[unitHash(unit)] = unit;
        }
        return kLargestCodedBlock;
    }
    // Mixed blocks: both readings of each unit are formed and one is picked without a branch. A mapped unit is
    // stored to the sink slot, a plain one under its hash.
    std::uint64_t flags = signature;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kUnitsPerBlock; ++i) {
        const std::uint64_t mapped = flags & 1;
        flags >>= 1;
        const std::uint32_t word = loadLE32(p);
        const std::uint32_t value = pick(mapped, dictionary[word & 0xFFFF], word);
        dictionary[pick(mapped, Dictionary::kSink, unitHash(word))] = value;
        storeLE32(out + i * kUnitSize, value);
        p += kUnitSize - kCodeSize * mapped;
    }
    return static_cast<std::size_t>(p - in);
}

void writeHeader(std::uint8_t* out) noexcept {
    const std::uint8_t header[kDensityHeaderSize] = {
        kVersionMajor, kVersionMinor, kVersionRevision, static_cast<std::uint8_t>(DensityAlgorithm::Chameleon),
        0, 0, 0, 0};
    std::memcpy(out, header, sizeof header);
}

}  // namespace

std::uint64_t density_compress_safe_size(std::uint64_t inputSize) noexcept {
    // floor(7n / 256) without forming 7n, which could wrap.
    const std::uint64_t blocksTerm = 7 * (inputSize / 256) + (7 * (inputSize % 256)) / 256;
    std::uint64_t size;
    if (__builtin_mul_overflow(blocksTerm, std::uint64_t{8}, &size) ||
        __builtin_add_overflow(size, inputSize, &size) || __builtin_add_overflow(size, std::uint64_t{288}, &size)) {
        return 0;
    }
    return size;
}

std::uint64_t density_decompress_safe_size(std::uint64_t inputSize) noexcept {
    std::uint64_t size;
    return __builtin_add_overflow(inputSize, std::uint64_t{256}, &size) ? 0 : size;
}

std::uint64_t density_decompress_bound(std::uint64_t streamSize) noexcept {
    // Nothing expands more than twice: a 2-byte code gives a 4-byte unit, everything else at most 1 for 1.
    if (streamSize < kDensityHeaderSize) {
        return 0;
    }
    const std::uint64_t body = streamSize - kDensityHeaderSize;
    return body > UINT64_MAX / 2 ? 0 : body * 2;
}

DensityResult density_compress(const void* input, std::uint64_t inputSize, void* output, std::uint64_t room,
                               DensityAlgorithm algorithm) noexcept {
    DensityResult result;
    if (algorithm != DensityAlgorithm::Chameleon) {
        result.state = DensityState::InvalidAlgorithm;
        return result;
    }
    if ((input == nullptr && inputSize > 0) || (output == nullptr && room > 0)) {
        result.state = DensityState::ProcessingError;
        return result;
    }
    if (room < kDensityHeaderSize) {
        result.state = DensityState::OutputTooSmall;
        return result;
    }
    std::uint32_t* const entries = Dictionary::cleared();
    if (entries == nullptr) {
        result.state = DensityState::ProcessingError;
        return result;
    }
    static constexpr std::uint8_t kNothing[1] = {0};
    const auto* in = input != nullptr ? static_cast<const std::uint8_t*>(input) : kNothing;
    const std::uint8_t* const inStart = in;
    auto* const outStart = static_cast<std::uint8_t*>(output);
    std::uint8_t* out = outStart;
    const std::uint64_t fullBlocks = inputSize / kBlockSize;
    const std::uint64_t tailSize = inputSize % kBlockSize;

    const auto fail = [&](const std::uint8_t* at) {
        result.state = DensityState::OutputTooSmall;
        result.bytesRead = static_cast<std::uint64_t>(at - inStart);
        result.bytesWritten = static_cast<std::uint64_t>(out - outStart);
        return result;
    };

    writeHeader(out);
    out += kDensityHeaderSize;

    // Blocks go straight to the output while the largest coded block fits; near the end of the room they are
    // coded aside first so that nothing lands past it.
    std::uint8_t scratch[kLargestCodedBlock];
    CopyPenalty penalty;
    for (std::uint64_t block = 0; block < fullBlocks; ++block, in += kBlockSize) {
        const std::uint64_t left = room - static_cast<std::uint64_t>(out - outStart);
        if (penalty.nextBlockIsCopied()) {
            if (left < kBlockSize) {
                return fail(in);
            }
            std::memcpy(out, in, kBlockSize);
            out += kBlockSize;
            continue;
        }
        std::size_t span;
        if (left >= kLargestCodedBlock) {
            span = encodeBlock(in, out, entries);
        } else {
            span = encodeBlock(in, scratch, entries);
            if (span > left) {
                return fail(in);
            }
            std::memcpy(out, scratch, span);
        }
        out += span;
        penalty.blockCoded(span);
    }

    // The tail: one signature (written even when no unit follows), the codes of the whole units, whose flags
    // are followed by a 0 bit that marks the end, then the last 0 to 3 bytes as they are.
    const std::size_t tailUnits = static_cast<std::size_t>(tailSize / kUnitSize);
    const std::size_t rawBytes = static_cast<std::size_t>(tailSize % kUnitSize);
    std::uint64_t signature = 0;
    const std::size_t codes = encodeUnits(in, tailUnits, scratch + kSignatureSize, entries, signature);
    storeLE64(scratch, signature);
    if (rawBytes > 0) {
        std::memcpy(scratch + kSignatureSize + codes, in + tailUnits * kUnitSize, rawBytes);
    }
    const std::size_t tailSpan = kSignatureSize + codes + rawBytes;
    if (tailSpan > room - static_cast<std::uint64_t>(out - outStart)) {
        return fail(in);
    }
    std::memcpy(out, scratch, tailSpan);
    out += tailSpan;

    result.bytesRead = inputSize;
    result.bytesWritten = static_cast<std::uint64_t>(out - outStart);
    return result;
}

namespace {

// The size of a coded full block, signature included, from its signature alone.
inline std::size_t codedBlockSize(std::uint64_t signature) noexcept {
    const auto mapped = static_cast<std::size_t>(std::popcount(signature));
    return kSignatureSize + mapped * kCodeSize + (kUnitsPerBlock - mapped) * kUnitSize;
}

// The decoder. Measuring, it follows the same walk over the stream without a dictionary or an output and
// reports the length the stream decodes to: the room a decode needs, found by the decoder's own rules.
template <bool kMeasure>
DensityResult decodeStream(const void* input, std::uint64_t inputSize, void* output, std::uint64_t room) noexcept {
    DensityResult result;
    if ((input == nullptr && inputSize > 0) || (!kMeasure && output == nullptr && room > 0)) {
        result.state = DensityState::ProcessingError;
        return result;
    }
    if (inputSize < kDensityHeaderSize) {
        result.state = DensityState::InputTooSmall;
        return result;
    }
    const auto* const header = static_cast<const std::uint8_t*>(input);
    // Only the algorithm byte is read: the library ignores the version and the reserved bytes.
    switch (header[3]) {
        case static_cast<std::uint8_t>(DensityAlgorithm::Chameleon):
            break;
        case static_cast<std::uint8_t>(DensityAlgorithm::Cheetah):
        case static_cast<std::uint8_t>(DensityAlgorithm::Lion):
            result.state = DensityState::InvalidAlgorithm;
            return result;
        default:
            result.state = DensityState::ProcessingError;
            return result;
    }
    std::uint32_t* entries = nullptr;
    if constexpr (!kMeasure) {
        entries = Dictionary::cleared();
        if (entries == nullptr) {
            result.state = DensityState::ProcessingError;
            return result;
        }
    }
    const std::uint8_t* const bodyStart = header + kDensityHeaderSize;
    const std::uint8_t* const bodyEnd = header + inputSize;
    const std::uint8_t* in = bodyStart;
    auto* const outStart = static_cast<std::uint8_t*>(output);
    std::uint64_t produced = 0;

    const auto finish = [&](DensityState state) {
        result.state = state;
        result.bytesRead = static_cast<std::uint64_t>(in - bodyStart);
        result.bytesWritten = produced;
        return result;
    };
    const auto roomLeft = [&] { return room - produced; };

    // Block mode, as the library reads it: while a whole coded block could still follow, the next 264 bytes
    // are a full block, copied or coded as the penalty rules say. Every full block the encoder writes before
    // a copied one is read here, so the rules are not needed afterwards.
    CopyPenalty penalty;
    while (static_cast<std::size_t>(bodyEnd - in) >= kLargestCodedBlock) {
        if (roomLeft() < kBlockSize) {
            return finish(DensityState::OutputTooSmall);
        }
        if (penalty.nextBlockIsCopied()) {
            if constexpr (!kMeasure) {
                std::memcpy(outStart + produced, in, kBlockSize);
            }
            in += kBlockSize;
        } else {
            std::size_t span;
            if constexpr (kMeasure) {
                span = codedBlockSize(loadLE64(in));
            } else {
                span = decodeBlock(in, outStart + produced, entries);
            }
            in += span;
            penalty.blockCoded(span);
        }
        produced += kBlockSize;
    }

    // Unit mode: the last few hundred bytes, a signature at a time, every read and write checked. The stream's
    // end is where the input runs out at a 0 flag; the 0 to 3 bytes left there are raw.
    for (;;) {
        if (static_cast<std::size_t>(bodyEnd - in) < kSignatureSize) {
            return finish(DensityState::InputTooSmall);
        }
        const std::uint64_t signature = loadLE64(in);
        in += kSignatureSize;
        for (std::size_t i = 0; i < kUnitsPerBlock; ++i) {
            const bool mapped = (signature >> i) & 1;
            const std::size_t left = static_cast<std::size_t>(bodyEnd - in);
            if (mapped ? left < kCodeSize : left < kUnitSize) {
                if (mapped) {
                    return finish(DensityState::ProcessingError);
                }
                if (roomLeft() < left) {
                    return finish(DensityState::OutputTooSmall);
                }
                if constexpr (!kMeasure) {
                    if (left > 0) {
                        std::memcpy(outStart + produced, in, left);
                    }
                }
                in += left;
                produced += left;
                return finish(DensityState::Ok);
            }
            if (roomLeft() < kUnitSize) {
                return finish(DensityState::OutputTooSmall);
            }
            if constexpr (kMeasure) {
                in += mapped ? kCodeSize : kUnitSize;
            } else {
                std::uint32_t value;
                if (mapped) {
                    value = entries[loadLE16(in)];
                    in += kCodeSize;
                } else {
                    value = loadLE32(in);
                    entries[unitHash(value)] = value;
                    in += kUnitSize;
                }
                storeLE32(outStart + produced, value);
            }
            produced += kUnitSize;
        }
    }
}

}  // namespace

DensityResult density_decompress(const void* input, std::uint64_t inputSize, void* output,
                                 std::uint64_t room) noexcept {
    return decodeStream<false>(input, inputSize, output, room);
}

DensityResult density_decompress_length(const void* input, std::uint64_t inputSize) noexcept {
    // Nothing is written, so no room limits the walk.
    return decodeStream<true>(input, inputSize, nullptr, UINT64_MAX);
}

}  // namespace brivok::lib
