// libFuzzer target for the Lizard decoder (and the compressor). Every input is taken as a stream and decoded
// into rooms of a generous size, of exactly the decoded size and of one byte less, each an allocation of its
// own so that AddressSanitizer sees any byte read or written past it. It checks what the decoder promises: the
// same output for every room that fits, "output too small" exactly when it does not fit. Then a short input, as
// data, goes through the compressor at a level taken from its first byte and must come back unchanged.

#include "lib/lizard.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using brivok::lib::lizardCompress;
using brivok::lib::lizardCompressBound;
using brivok::lib::lizardDecompress;
using brivok::lib::LizardResult;
using brivok::lib::LizardStatus;

namespace {

constexpr std::size_t kWideRoom = 4 << 20;
constexpr std::size_t kMaxCompressed = 4096;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

LizardResult decodeInto(const std::uint8_t* data, std::size_t size, std::size_t room,
                        std::vector<std::uint8_t>& written) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[room == 0 ? 1 : room]);
    const LizardResult result = lizardDecompress(data, size, out.get(), room);
    check(result.size <= room);
    check(result.status == LizardStatus::Ok || result.size == 0);
    written.assign(out.get(), out.get() + result.size);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that reads past the stream are caught even when the fuzzer's buffer is larger.
    std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(stream.get(), data, size);

    std::vector<std::uint8_t> full;
    const LizardResult wide = decodeInto(stream.get(), size, std::min(kWideRoom, 2048 * size + 4096), full);
    if (size == 0 || data[0] < 10 || data[0] > 49) check(wide.status == LizardStatus::Corrupt);
    if (wide.status == LizardStatus::Ok) {
        std::vector<std::uint8_t> again;
        check(decodeInto(stream.get(), size, full.size(), again).status == LizardStatus::Ok && again == full);
        if (!full.empty()) check(decodeInto(stream.get(), size, full.size() - 1, again).status ==
                                 LizardStatus::OutputTooSmall);
    }

    // The input as data to compress; short inputs only, since the strongest levels are slow under the sanitizers
    // and the decoder is the target.
    if (size > 0 && size <= kMaxCompressed) {
        const int level = 10 + data[0] % 40;
        std::vector<std::uint8_t> packed(lizardCompressBound(size));
        const LizardResult result = lizardCompress(data, size, packed.data(), packed.size(), level);
        check(result.status == LizardStatus::Ok && result.size <= packed.size() && packed[0] == level);
        std::vector<std::uint8_t> back;
        check(decodeInto(packed.data(), result.size, size, back).status == LizardStatus::Ok);
        check(back.size() == size && std::memcmp(back.data(), data, size) == 0);
    }
    return 0;
}
