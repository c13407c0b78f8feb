// libFuzzer target for the Density Chameleon decoder. Every input is taken as a stream and decoded into rooms
// of exactly the needed size, of less and of more, each an allocation of its own so that AddressSanitizer sees
// any byte written or read past it. It also checks what the decoder promises: "output too small" only when the
// output does not fit, the same output for every room that fits, and round trips of the input through the
// encoder.

#include "lib/density.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using brivok::lib::density_compress;
using brivok::lib::density_compress_safe_size;
using brivok::lib::density_decompress;
using brivok::lib::density_decompress_bound;
using brivok::lib::DensityResult;
using brivok::lib::DensityState;

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Decodes into a fresh heap block of exactly `room` bytes and returns the result and the bytes written.
DensityResult decodeInto(const std::uint8_t* data, std::size_t size, std::size_t room,
                         std::vector<std::uint8_t>& written) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[room == 0 ? 1 : room]);
    const DensityResult result = density_decompress(data, size, room == 0 ? nullptr : out.get(), room);
    check(result.bytesWritten <= room);
    check(size < 8 || result.bytesRead <= size - 8);
    written.assign(out.get(), out.get() + result.bytesWritten);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input as a stream, with a room that always suffices for a valid one.
    std::vector<std::uint8_t> full;
    const DensityResult wide = decodeInto(data, size, density_decompress_bound(size), full);
    check(wide.state != DensityState::OutputTooSmall);
    if (size < 8) {
        check(wide.state == DensityState::InputTooSmall);
    }

    if (wide.state == DensityState::Ok) {
        const std::size_t needed = full.size();
        std::vector<std::uint8_t> again;
        check(decodeInto(data, size, needed, again).state == DensityState::Ok && again == full);
        if (needed > 0) {
            const DensityResult tight = decodeInto(data, size, needed - 1, again);
            check(tight.state == DensityState::OutputTooSmall);
            check(std::memcmp(again.data(), full.data(), again.size()) == 0);
        }
        // A room picked by the input itself, anywhere below the need.
        if (needed > 1 && size >= 10) {
            const std::size_t room = (data[8] | (data[9] << 8)) % needed;
            check(decodeInto(data, size, room, again).state == DensityState::OutputTooSmall);
        }
    }

    // The input as data: encode it into a room of exactly the stream's size, and back.
    std::vector<std::uint8_t> stream(density_compress_safe_size(size));
    const DensityResult packed = density_compress(data, size, stream.data(), stream.size());
    check(packed.state == DensityState::Ok && packed.bytesRead == size);
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[packed.bytesWritten]);
    const DensityResult repacked = density_compress(data, size, exact.get(), packed.bytesWritten);
    check(repacked.state == DensityState::Ok && repacked.bytesWritten == packed.bytesWritten);
    check(std::memcmp(exact.get(), stream.data(), packed.bytesWritten) == 0);
    std::vector<std::uint8_t> back;
    const DensityResult unpacked = decodeInto(exact.get(), packed.bytesWritten, size, back);
    check(unpacked.state == DensityState::Ok && back.size() == size);
    check(size == 0 || std::memcmp(back.data(), data, size) == 0);
    return 0;
}
