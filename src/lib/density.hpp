#pragma once

// Density 0.14 streams with the Chameleon algorithm, format-compatible with the 0.14.x library: the encoder
// writes the same bytes, the decoder reads every stream that library writes. Unlike that library, neither side
// ever writes past the room it is given, and a stream shorter than its header is refused.

#include <cstddef>
#include <cstdint>

namespace brivok::lib {

// The algorithm byte of the stream header. Only Chameleon is implemented; streams of the other two are refused
// with `DensityState::InvalidAlgorithm`.
enum class DensityAlgorithm : std::uint8_t {
    Chameleon = 1,
    Cheetah = 2,
    Lion = 3,
};

// The values are the library's state numbers, so a logged number means the same for either implementation.
enum class DensityState : std::uint8_t {
    Ok = 0,
    InputTooSmall = 1,     // the stream ends before its header or inside a unit it announces
    OutputTooSmall = 2,    // the result does not fit in the room given
    ProcessingError = 3,   // the bytes are not a stream
    InvalidContext = 4,    // not produced here; kept so the numbering stays the library's
    InvalidAlgorithm = 5,  // an algorithm this implementation does not provide
};

struct DensityResult {
    DensityState state = DensityState::Ok;
    // Compression: input bytes consumed and stream bytes written, header included.
    // Decompression: stream bytes consumed after the 8-byte header, and output bytes written.
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
};

inline constexpr std::size_t kDensityHeaderSize = 8;

// The room the library asks callers to give `density_compress`: n + 288 + 8 x floor(7n / 256), the largest
// worst case of its three algorithms. 0 when that does not fit in 64 bits.
std::uint64_t density_compress_safe_size(std::uint64_t inputSize) noexcept;

// The library's room for decompression: n + 256 (0 when that does not fit in 64 bits). It is a room for an
// output of n bytes, not for the output of an n-byte stream: a stream that shrank its data by more than 256
// bytes needs more. `density_decompress_bound` gives a room that always suffices for a stream.
std::uint64_t density_decompress_safe_size(std::uint64_t inputSize) noexcept;

// The largest output a Chameleon stream of `streamSize` bytes can decode to (0 when shorter than the header).
std::uint64_t density_decompress_bound(std::uint64_t streamSize) noexcept;

// Writes the header and the body for `input` into `output`. `OutputTooSmall` only when the stream does not fit
// in `room`; nothing is ever written at or past `output + room`. `input` may be null when `inputSize` is 0.
DensityResult density_compress(const void* input, std::uint64_t inputSize, void* output, std::uint64_t room,
                               DensityAlgorithm algorithm = DensityAlgorithm::Chameleon) noexcept;

// Decodes one whole stream. `OutputTooSmall` only when the decoded data does not fit in `room`; nothing is ever
// written at or past `output + room`. Truncated or damaged streams give `InputTooSmall` or `ProcessingError`.
DensityResult density_decompress(const void* input, std::uint64_t inputSize, void* output,
                                 std::uint64_t room) noexcept;

// The decoder's walk over one whole stream without producing anything: `bytesWritten` is the exact length the
// stream decodes to, the room `density_decompress` needs. Costs about as much as decoding, without the memory.
// The state is the one decoding would give with room enough.
DensityResult density_decompress_length(const void* input, std::uint64_t inputSize) noexcept;

}  // namespace brivok::lib
