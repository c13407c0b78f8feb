#pragma once
// Shared by the CityHash, Lizard and Density tests: the files of the shared vector set, its input generators
// (as its README defines them, so inputs of any size can be made), a deterministic spread of sample positions
// for damaged-stream tests, and an output buffer with guard bytes behind it.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace brivok::testing {

using Bytes = std::vector<std::uint8_t>;

inline const std::string kVectorDir = VORLAN_SHARED_DIR "/vectors";

// A file of the vector set, by its path under vectors/. A missing file throws, which fails the test loudly.
inline Bytes readVectorFile(const std::string& relativePath) {
    const std::string path = kVectorDir + "/" + relativePath;
    std::ifstream file(path, std::ios::binary);
    if (!file.good()) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline Bytes readVectorInput(const std::string& name) { return readVectorFile("inputs/" + name + ".bin"); }

// --- the generators of the vector set ---

// xorshift64 with shifts 13, 7, 17.
struct XorShift {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

inline constexpr std::uint64_t kRandomSeed = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t kSkewSeed = 0x2545F4914F6CDD1Dull;

// lin(n): byte i = (i * 131 + 7) mod 251.
inline Bytes linearBytes(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t((i * 131 + 7) % 251);
    return out;
}

// xs(seed, n): the generator's values, each 8 bytes little-endian, cut to n bytes.
inline Bytes randomBytes(std::size_t n, std::uint64_t seed = kRandomSeed) {
    XorShift generator{seed};
    Bytes out;
    out.reserve(n + 8);
    while (out.size() < n) {
        const std::uint64_t value = generator.next();
        for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
    }
    out.resize(n);
    return out;
}

// text(n, seed): words of a fixed list of 64, some followed by a number, separated by spaces and line feeds.
inline Bytes textBytes(std::size_t n, std::uint64_t seed = 1) {
    static const char* const kWords[64] = {
        "the", "of", "and", "to", "in", "is", "that", "for", "it", "with", "as", "was", "on", "be", "by", "this",
        "are", "from", "at", "or", "an", "which", "not", "have", "one", "had", "but", "all", "were", "when",
        "there", "can", "data", "file", "block", "frame", "stream", "header", "record", "value", "index", "table",
        "node", "tree", "write", "read", "open", "close", "part", "container", "packed", "offset", "length",
        "size", "level", "method", "cipher", "key", "name", "path", "time", "list", "word", "byte"};
    XorShift generator{seed};
    std::string out;
    while (out.size() < n) {
        const std::uint64_t r = generator.next();
        out += kWords[r & 63];
        if (((r >> 6) & 7) == 0) out += std::to_string((r >> 16) % 1000);
        out += ((r >> 9) & 15) == 0 ? '\n' : ' ';
    }
    out.resize(n);
    return Bytes(out.begin(), out.end());
}

// skew(n, seed): byte j = min(trailing zero bits of the j-th value, 15); a steeply skewed distribution.
inline Bytes skewBytes(std::size_t n, std::uint64_t seed = kSkewSeed) {
    XorShift generator{seed};
    Bytes out(n);
    for (auto& b : out) b = std::uint8_t(std::min(std::countr_zero(generator.next()), 15));
    return out;
}

inline Bytes zeroBytes(std::size_t n) { return Bytes(n, 0); }

// --- sampling ---

// `count` positions spread over [begin, end): the range cut into `count` equal slices, one position drawn from
// each, so that every part of the range is visited and the same seed always gives the same positions. Every
// position when the range is not longer than `count`.
inline std::vector<std::size_t> spreadPositions(std::size_t begin, std::size_t end, std::size_t count,
                                                std::uint64_t seed) {
    std::vector<std::size_t> positions;
    if (end <= begin || count == 0) return positions;
    const std::size_t length = end - begin;
    if (length <= count) {
        for (std::size_t p = begin; p < end; ++p) positions.push_back(p);
        return positions;
    }
    XorShift generator{seed | 1};
    for (std::size_t slice = 0; slice < count; ++slice) {
        const std::size_t first = begin + length * slice / count;
        const std::size_t next = begin + length * (slice + 1) / count;
        positions.push_back(first + generator.next() % (next - first));
    }
    return positions;
}

// --- output rooms ---

// A buffer of `room` bytes followed by guard bytes: whatever an operation wrote past the room shows up there.
// In the sanitizer build the buffer is also a heap block of its own, so reads past the guard are caught too.
class GuardedBuffer {
public:
    static constexpr std::uint8_t kGuardByte = 0xA5;
    static constexpr std::size_t kGuardSize = 64;

    explicit GuardedBuffer(std::size_t room) : room_(room), bytes_(room + kGuardSize, kGuardByte) {}
    std::uint8_t* data() { return bytes_.data(); }
    std::size_t room() const { return room_; }
    bool guardIntact() const {
        return std::all_of(bytes_.begin() + std::ptrdiff_t(room_), bytes_.end(),
                           [](std::uint8_t b) { return b == kGuardByte; });
    }
    Bytes first(std::uint64_t count) const { return Bytes(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(count)); }

private:
    std::size_t room_;
    Bytes bytes_;
};

}  // namespace brivok::testing
