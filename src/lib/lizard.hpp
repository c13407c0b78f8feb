#pragma once

// Lizard 1.0 blocks, format-compatible with the 1.0 library: streams written here decode with it, and every
// stream it writes decodes here. The compressor is our own (its bytes differ from the library's); the
// decompressor checks every length, offset and stream end against the bytes present and never writes past the
// room it is given.
//
// A stream is one level byte (10..49) followed by blocks of at most 128 KiB of input. Levels 10-19 and 30-39
// use the LZ4-like token format, 20-29 and 40-49 the one with repeat and 24-bit offsets; levels 30-49 also
// Huffman-code the literal and token streams where that pays.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace brivok::lib {

inline constexpr int kLizardMinLevel = 10;
inline constexpr int kLizardMaxLevel = 49;
inline constexpr int kLizardDefaultLevel = 17;
inline constexpr std::size_t kLizardBlockSize = 128 * 1024;
// The largest input the format's callers may hand over (the library's limit, kept for compatibility).
inline constexpr std::size_t kLizardMaxInputSize = 0x7E000000;

enum class LizardStatus : std::uint8_t {
    Ok = 0,
    OutputTooSmall = 1,  // the data do not fit in the room given (a larger room may succeed)
    Corrupt = 2,         // the bytes are not a stream of this format; no room will help
    InputTooLarge = 3,   // compression only: more than kLizardMaxInputSize bytes
    NoMemory = 4,        // working memory could not be allocated
};

struct LizardResult {
    LizardStatus status = LizardStatus::Ok;
    std::size_t size = 0;  // bytes written to the output; 0 unless status is Ok
};

// Levels above 49 become 49; levels below 10 (0 and negatives included) become the default, 17.
int lizardClampLevel(int level) noexcept;

// Room that always holds the stream of `inputSize` bytes: n + 2 + 4 x (floor(n / 128 KiB) + 1); 0 when n is
// over kLizardMaxInputSize.
std::size_t lizardCompressBound(std::size_t inputSize) noexcept;

// Writes the whole stream for `input` into `output`. Nothing is written at or past `output + room`. `input`
// may be null when `inputSize` is 0 (the stream is then the level byte alone).
LizardResult lizardCompress(const void* input, std::size_t inputSize, void* output, std::size_t room,
                            int level) noexcept;

// Decodes one whole stream. OutputTooSmall only when the decoded data do not fit in `room`.
LizardResult lizardDecompress(const void* input, std::size_t inputSize, void* output,
                              std::size_t room) noexcept;

// An upper bound of what a stream decodes to, read from its block framing without decoding: a stored block
// holds its bytes as they are, a coded one at most kLizardBlockSize. Nothing when the framing does not hold
// together (the decoder would refuse such a stream too).
std::optional<std::uint64_t> lizardDecodedBound(const void* input, std::size_t inputSize) noexcept;

// The library's entry points, with its signed 32-bit counts, for the codec front end.
// Lizard_compressBound: 0 for negative sizes and sizes over kLizardMaxInputSize.
// Lizard_compress: bytes written, or 0 on failure (room too small, bad sizes, no memory).
// Lizard_decompress_safe: bytes decoded (>= 0), or -1 for a damaged stream, -2 when the room is too small.
int Lizard_compressBound(int inputSize) noexcept;
int Lizard_compress(const char* source, char* dest, int sourceSize, int maxDestSize, int level) noexcept;
int Lizard_decompress_safe(const char* source, char* dest, int compressedSize, int maxDecompressedSize) noexcept;

}  // namespace brivok::lib
