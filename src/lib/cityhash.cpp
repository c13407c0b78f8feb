/*
 * Hashes a byte run to 64 or 128 bits by choosing a routine by length and mixing 64-bit words read
 * through loadLE64, so the result does not depend on the machine's byte order or on alignment.
 * CityHash64 splits at 16, 32 and 64 bytes. Its long form seeds a LongState from the last 64 bytes
 * and then runs the shared 64-byte round over the data. CityHash128 takes the first 16 bytes as
 * seeds when there are that many, and seeded128 then picks a short form below 128 bytes or a long
 * form built on the same round. Every helper is a pure function of its arguments, and no state
 * outlives a call.
 */
#include "lib/cityhash.hpp"

#include <bit>
#include <cstring>
#include <utility>

#include "lib/byte_order.hpp"

namespace brivok::lib {
namespace {

// These multipliers are fixed inputs of every hash; changing any of them changes every value
// produced.
constexpr std::uint64_t kSeed0 = 0xc3a5c85c97cb3127ULL;
constexpr std::uint64_t kSeed1 = 0xb492b66fbe98f273ULL;
constexpr std::uint64_t kSeed2 = 0x9ae16a3b2f90404fULL;
constexpr std::uint64_t kPairMul = 0x9ddfea08eb382d69ULL;

// The pair of words that weakMix returns and that LongState keeps as v and w.
struct Lanes {
    std::uint64_t first;
    std::uint64_t second;
};

inline std::uint64_t rotr(std::uint64_t value, int bits) noexcept {
    return std::rotr(value, bits);
}

inline std::uint64_t swapBytes(std::uint64_t value) noexcept {
    return __builtin_bswap64(value);
}

// Shifting by 47 brings the top 17 bits down into the low bits, so the high bits a multiply
// produces also reach the low ones.
inline std::uint64_t fold47(std::uint64_t value) noexcept {
    return value ^ (value >> 47);
}

// Mixes two words into one with two multiply-and-fold steps; the two-argument form below uses
// kPairMul as the multiplier.
inline std::uint64_t pairMix(std::uint64_t u, std::uint64_t v, std::uint64_t mul) noexcept {
    std::uint64_t a = fold47((u ^ v) * mul);
    std::uint64_t b = fold47((v ^ a) * mul);
    return b * mul;
}

inline std::uint64_t pairMix(std::uint64_t u, std::uint64_t v) noexcept {
    return pairMix(u, v, kPairMul);
}

// Uses only adds and rotates; the returned first lane is the starting a plus w, x, y and z, and
// the second is the rotated b plus the a+w saved in c.
inline Lanes weakMix(std::uint64_t w, std::uint64_t x, std::uint64_t y, std::uint64_t z, std::uint64_t a,
                     std::uint64_t b) noexcept {
    a += w;
    b = rotr(b + a + z, 21);
    const std::uint64_t c = a;
    a += x + y;
    b += rotr(a, 44);
    return {a + z, b + c};
}

// Takes the 32 bytes at at as four consecutive words.
inline Lanes weakMix32(const unsigned char* at, std::uint64_t a, std::uint64_t b) noexcept {
    return weakMix(loadLE64(at), loadLE64(at + 8), loadLE64(at + 16), loadLE64(at + 24), a, b);
}

// The 64-byte step shared by the long forms of both functions.
struct LongState {
    std::uint64_t x, y, z;
    Lanes v, w;

    // Takes in all 64 bytes at at, 32 of them through each weakMix32 call; the closing swap of x
    // and z is part of the mix, and both long forms depend on it.
    inline void round(const unsigned char* at) noexcept {
        x = rotr(x + y + v.first + loadLE64(at + 8), 37) * kSeed1;
        y = rotr(y + v.second + loadLE64(at + 48), 42) * kSeed1;
        x ^= w.second;
        y += v.first + loadLE64(at + 40);
        z = rotr(z + w.first, 33) * kSeed1;
        v = weakMix32(at, v.second * kSeed1, x + w.first);
        w = weakMix32(at + 32, z + w.second, y + loadLE64(at + 16));
        std::swap(x, z);
    }
};

// For 8 to 16 bytes the first and last words overlap when n is under 16 (n=12 reads 0-7 and 4-11).
// For 4 to 7 bytes the first and last 4 are read, and for 1 to 3 bytes bytes 0, n/2 and n-1. Empty
// input reads nothing and returns kSeed2.
std::uint64_t hashUpTo16(const unsigned char* s, std::size_t n) noexcept {
    if (n >= 8) {
        // The length enters the multiplier, so n=10 multiplies by kSeed2+20.
        const std::uint64_t mul = kSeed2 + n * 2;
        const std::uint64_t a = loadLE64(s) + kSeed2;
        const std::uint64_t b = loadLE64(s + n - 8);
        const std::uint64_t c = rotr(b, 37) * mul + a;
        const std::uint64_t d = (rotr(a, 25) + b) * mul;
        return pairMix(c, d, mul);
    }
    if (n >= 4) {
        const std::uint64_t mul = kSeed2 + n * 2;
        return pairMix(n + (std::uint64_t(loadLE32(s)) << 3), loadLE32(s + n - 4), mul);
    }
    if (n > 0) {
        const std::uint64_t a = s[0];
        const std::uint64_t b = s[n >> 1];
        const std::uint64_t c = s[n - 1];
        const std::uint64_t y = a + (b << 8);
        const std::uint64_t z = n + (c << 2);
        return fold47((y * kSeed2) ^ (z * kSeed0)) * kSeed2;
    }
    return kSeed2;
}

// Words at 0, 8, n-16 and n-8 cover every byte of 17 to 32, overlapping when n is under 32.
std::uint64_t hash17To32(const unsigned char* s, std::size_t n) noexcept {
    const std::uint64_t mul = kSeed2 + n * 2;
    const std::uint64_t a = loadLE64(s) * kSeed1;
    const std::uint64_t b = loadLE64(s + 8);
    const std::uint64_t c = loadLE64(s + n - 8) * mul;
    const std::uint64_t d = loadLE64(s + n - 16) * kSeed2;
    return pairMix(rotr(a + b, 43) + rotr(c, 30) + d, a + rotr(b + kSeed2, 18) + c, mul);
}

// Reads the first 32 and the last 32 bytes as eight words; they overlap when n is under 64.
std::uint64_t hash33To64(const unsigned char* s, std::size_t n) noexcept {
    const std::uint64_t mul = kSeed2 + n * 2;
    const std::uint64_t a = loadLE64(s) * kSeed2;
    const std::uint64_t b = loadLE64(s + 8);
    const std::uint64_t c = loadLE64(s + n - 24);
    const std::uint64_t d = loadLE64(s + n - 32);
    const std::uint64_t e = loadLE64(s + 16) * kSeed2;
    const std::uint64_t f = loadLE64(s + 24) * 9;
    const std::uint64_t g = loadLE64(s + n - 8);
    const std::uint64_t h = loadLE64(s + n - 16) * mul;
    const std::uint64_t u = rotr(a + g, 43) + (rotr(b, 30) + c) * 9;
    const std::uint64_t v = ((a + g) ^ d) + f + 1;
    const std::uint64_t w = swapBytes((u + v) * mul) + h;
    const std::uint64_t x = rotr(e + f, 42) + c;
    const std::uint64_t y = (swapBytes((v + w) * mul) + g) * mul;
    const std::uint64_t t = e + f + c;
    const std::uint64_t a2 = swapBytes((x + t) * mul + y) + b;
    const std::uint64_t b2 = fold47((t + a2) * mul + d + h) * mul;
    return b2 + x;
}

std::uint64_t hashLong(const unsigned char* s, std::size_t n) noexcept {
    // The last 64 bytes seed the state, so the loop never has to handle a partial round.
    LongState state;
    state.x = loadLE64(s + n - 40);
    state.y = loadLE64(s + n - 16) + loadLE64(s + n - 56);
    state.z = pairMix(loadLE64(s + n - 48) + n, loadLE64(s + n - 24));
    state.v = weakMix32(s + n - 64, n, state.z);
    state.w = weakMix32(s + n - 32, state.y + kSeed1, state.x);
    state.x = state.x * kSeed1 + loadLE64(s);

    // At n=65 one round covers bytes 0-63 and byte 64 enters only through the seeding. At n=128
    // there is also one round, because the last 64 bytes already went into the seed.
    const std::size_t rounds = (n - 1) / 64;
    for (std::size_t i = 0; i < rounds; ++i) {
        state.round(s + i * 64);
    }
    return pairMix(pairMix(state.v.first, state.w.first) + fold47(state.y) * kSeed1 + state.z,
                   pairMix(state.v.second, state.w.second) + state.x);
}

// Folds the four words into two halves; low is the XOR of the two mixed words.
CityHash128Value finish128(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) noexcept {
    a = pairMix(a, c);
    b = pairMix(d, b);
    return {a ^ b, pairMix(b, a)};
}

CityHash128Value seededShort(const unsigned char* s, std::size_t len, std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t c;
    std::uint64_t d;
    // At 16 bytes or fewer hashUpTo16 gives c, and d takes the first word only when at least 8
    // bytes exist, so short input is never read past its end.
    if (len <= 16) {
        a = fold47(a * kSeed1) * kSeed1;
        c = b * kSeed1 + hashUpTo16(s, len);
        d = fold47(a + (len >= 8 ? loadLE64(s) : c));
    } else {
        c = pairMix(loadLE64(s + len - 8) + kSeed1, a);
        d = pairMix(b + len, c + loadLE64(s + len - 16));
        a += d;
        std::size_t offset = 0;
        // Runs at least once, 16 bytes a pass, until 16 or fewer remain. With len=40 the passes
        // start at 0 and 16, and bytes 32-39 enter only through the reads at len-8 and len-16
        // above.
        do {
            a ^= fold47(loadLE64(s + offset) * kSeed1) * kSeed1;
            a *= kSeed1;
            b ^= a;
            c ^= fold47(loadLE64(s + offset + 8) * kSeed1) * kSeed1;
            c *= kSeed1;
            d ^= c;
            offset += 16;
        } while (len - offset > 16);
    }
    return finish128(a, b, c, d);
}

CityHash128Value seededLong(const unsigned char* s, std::size_t len, std::uint64_t seedLow,
                            std::uint64_t seedHigh) noexcept {
    LongState state;
    state.x = seedLow;
    state.y = seedHigh;
    state.z = len * kSeed1;
    state.v.first = rotr(state.y ^ kSeed1, 49) * kSeed1 + loadLE64(s);
    state.v.second = rotr(state.v.first, 42) * kSeed1 + loadLE64(s + 8);
    state.w.first = rotr(state.y + state.z, 35) * kSeed1 + state.x;
    // The read at 88 is within the data because seeded128 sends only lengths of 128 or more here.
    state.w.second = rotr(state.x + loadLE64(s + 88), 53) * kSeed1;

    std::size_t offset = 0;
    // Two rounds take 128 bytes a pass, and len ends as the 0 to 127 bytes not yet hashed; with
    // len=300, offset ends at 256 with 44 left.
    do {
        state.round(s + offset);
        state.round(s + offset + 64);
        offset += 128;
        len -= 128;
    } while (len >= 128);

    std::uint64_t& x = state.x;
    std::uint64_t& y = state.y;
    std::uint64_t& z = state.z;
    Lanes& v = state.v;
    Lanes& w = state.w;
    x += rotr(v.first + z, 49) * kSeed0;
    y = y * kSeed0 + rotr(w.second, 37);
    z = z * kSeed0 + rotr(w.first, 27);
    w.first *= 9;
    v.first *= kSeed0;

    // The tail walks backwards from the end in 32-byte steps and may reread bytes the rounds already took;
    // they always lie inside the data because at least 128 bytes were hashed above.
    for (std::size_t taken = 32; taken - 32 < len; taken += 32) {
        // With 44 bytes left after offset 256, the two steps read from 268 and 236, and the second
        // rereads 20 bytes the rounds took.
        const unsigned char* at = s + offset + len - taken;
        y = rotr(x + y, 42) * kSeed0 + v.second;
        w.first += loadLE64(at + 16);
        x = x * kSeed0 + w.first;
        z += w.second + loadLE64(at);
        w.second += v.first;
        v = weakMix32(at, v.first + z, v.second);
        v.first *= kSeed0;
    }

    x = pairMix(x, v.first);
    y = pairMix(y + z, w.first);
    return {pairMix(x + v.second, w.second) + y, pairMix(x + w.second, y + v.second)};
}

CityHash128Value seeded128(const unsigned char* s, std::size_t len, std::uint64_t seedLow,
                           std::uint64_t seedHigh) noexcept {
    // 128 is the only switch point between the two forms.
    return len < 128 ? seededShort(s, len, seedLow, seedHigh) : seededLong(s, len, seedLow, seedHigh);
}

}  // namespace

std::uint64_t CityHash64(const void* data, std::size_t length) noexcept {
    const auto* s = static_cast<const unsigned char*>(data);
    // Each bound is inclusive: 16 bytes go to hashUpTo16, 17 to hash17To32 and 65 to hashLong.
    if (length <= 16) {
        return hashUpTo16(s, length);
    }
    if (length <= 32) {
        return hash17To32(s, length);
    }
    if (length <= 64) {
        return hash33To64(s, length);
    }
    return hashLong(s, length);
}

CityHash128Value CityHash128(const void* data, std::size_t length) noexcept {
    const auto* s = static_cast<const unsigned char*>(data);
    if (length >= 16) {
        // The first 16 bytes become seeds and only the rest is hashed, so a 20-byte input hashes 4
        // bytes in seededShort. At exactly 16 bytes the rest is empty, and hashUpTo16 reads
        // nothing.
        return seeded128(s + 16, length - 16, loadLE64(s), loadLE64(s + 8) + kSeed0);
    }
    return seeded128(s, length, kSeed0, kSeed1);
}

}  // namespace brivok::lib
