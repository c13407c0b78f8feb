// The block methods: LZ4, Lizard, Snappy and Density. Their streams state no length (Snappy
// states one), so each decompression first finds the room from the stream's own framing, which
// costs a small fraction of decoding and lets the result be allocated once, checked against the
// cap before any memory is taken.

#include <lz4.h>
#include <snappy-c.h>

#include <bit>
#include <climits>
#include <cstring>
#include <optional>

#include "container/hash_compress_detail.hpp"
#include "lib/density.hpp"
#include "lib/lizard.hpp"

namespace {

using brivok::Hash;
using brivok::codec::Settings;

// The exact length an LZ4 block decodes to, read from its sequence headers without decoding;
// nothing when the bytes do not parse as a block (the decoder would refuse them as well, since
// it follows the same parse and needs the last literals to end exactly at the input's end).
std::optional<uint64_t> lz4BlockLength(const unsigned char* at, size_t size) {
  const unsigned char* end = at + size;
  uint64_t length = 0;
  auto extension = [&](uint64_t& value) {
    unsigned char byte = 0;
    do {
      if (at == end) return false;
      byte = *at++;
      value += byte;
    } while (byte == 255);
    return true;
  };
  while (at < end) {
    const unsigned token = *at++;
    uint64_t literals = token >> 4;
    if (literals == 15 && !extension(literals)) return std::nullopt;
    if (static_cast<uint64_t>(end - at) < literals) return std::nullopt;
    at += literals;
    length += literals;
    if (at == end) return length;  // the last sequence holds literals only
    if (end - at < 2) return std::nullopt;
    at += 2;
    uint64_t match = (token & 15u) + 4;
    if ((token & 15u) == 15 && !extension(match)) return std::nullopt;
    length += match;
  }
  return std::nullopt;  // a block always ends with a literals-only sequence
}

uint32_t readLe24(const unsigned char* at) { return at[0] | (at[1] << 8) | (at[2] << 16); }

// An upper bound of what a Lizard stream decodes to, from its block framing: the writer cuts its
// input into 128 KiB blocks, a stored block holds its bytes as they are. Nothing when the framing
// does not hold together.
std::optional<uint64_t> lizardRoom(const unsigned char* at, size_t size) {
  const unsigned char* end = at + size;
  ++at;  // level byte
  uint64_t room = 0;
  auto skip = [&](uint64_t count) {
    if (static_cast<uint64_t>(end - at) < count) return false;
    at += count;
    return true;
  };
  while (at < end) {
    const unsigned flags = *at++;
    if (flags == 0x80) {
      if (end - at < 3) return std::nullopt;
      const uint32_t stored = readLe24(at);
      if (!skip(3 + uint64_t{stored})) return std::nullopt;
      room += stored;
      continue;
    }
    // lengths, 16-bit offsets, 24-bit offsets, tokens, literals; Huffman-coded ones carry both
    // their decoded and their coded size
    for (unsigned bit : {0x10u, 0x04u, 0x08u, 0x02u, 0x01u}) {
      if (end - at < 3) return std::nullopt;
      uint64_t stored = readLe24(at);
      at += 3;
      if ((flags & bit) != 0) {
        if (end - at < 3) return std::nullopt;
        stored = readLe24(at);
        at += 3;
      }
      if (!skip(stored)) return std::nullopt;
    }
    room += brivok::lib::kLizardBlockSize;
  }
  return room;
}

// The exact length a Density Chameleon stream decodes to, following the decoder's walk over
// signatures and copied blocks without producing anything; nothing when the walk fails.
std::optional<uint64_t> densityLength(const unsigned char* at, size_t size) {
  if (size < brivok::lib::kDensityHeaderSize) return std::nullopt;
  at += brivok::lib::kDensityHeaderSize;
  uint64_t left = size - brivok::lib::kDensityHeaderSize;
  uint64_t length = 0;
  auto signature = [&]() {
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | at[i];
    at += 8;
    left -= 8;
    return word;
  };
  // Full blocks while a whole coded block surely fits; a copied block is decided by the same
  // state the writer kept.
  uint64_t counter = 0, penalty = 0, penaltyStart = 1;
  bool previousIncompressible = false;
  while (left >= 264) {
    if (counter % 16 == 0 && penaltyStart >= 2) penaltyStart /= 2;
    ++counter;
    length += 256;
    if (penalty > 0) {
      at += 256;
      left -= 256;
      if (--penalty == 0) ++penaltyStart;
      continue;
    }
    const int mapped = std::popcount(signature());
    const uint64_t codes = 2 * mapped + 4 * (64 - mapped);
    at += codes;
    left -= codes;
    if (8 + codes >= 256) {
      if (previousIncompressible) penalty = penaltyStart;
      previousIncompressible = true;
    } else {
      previousIncompressible = false;
    }
  }
  // Unit by unit to the end marker.
  for (;;) {
    if (left < 8) return std::nullopt;
    const uint64_t flags = signature();
    for (int unit = 0; unit < 64; ++unit) {
      const bool isMapped = ((flags >> unit) & 1) != 0;
      if (left >= 4 || (left >= 2 && isMapped)) {
        const uint64_t width = isMapped ? 2 : 4;
        at += width;
        left -= width;
        length += 4;
      } else if (!isMapped) {
        return length + left;
      } else {
        return std::nullopt;
      }
    }
  }
}

}  // namespace

template <typename T>
bool lz4Compressor(const char* buf, size_t size, Hash::event_t event, const Settings& settings,
                   T& out) {
  if (event == Hash::event_t::ENCODE) {
    if (size > LZ4_MAX_INPUT_SIZE) return false;
    const int bound = LZ4_compressBound(static_cast<int>(size));
    if (bound <= 0) return false;
    out.resize(static_cast<size_t>(bound));
    const int written = LZ4_compress_fast(buf, out.data(), static_cast<int>(size), bound,
                                          settings.lz4Acceleration);
    // A block up to a tenth larger than its input is still kept.
    if (written <= 0 || static_cast<uint64_t>(written) > size + size / 10) return false;
    out.resize(static_cast<size_t>(written));
    return true;
  }
  if (size > INT_MAX) return false;
  if (brivok::codec::tightCap(settings, size) && settings.cap <= INT_MAX) {
    out.resize(static_cast<size_t>(settings.cap));
    const int written = LZ4_decompress_safe(buf, out.data(), static_cast<int>(size),
                                            static_cast<int>(settings.cap));
    if (written <= 0) return false;  // damaged, or more than the cap
    // The decoder applies the format's end rules to the room's end, not to the result's: a
    // block that broke them would pass here and fail below, when the cap is loose. Decoded again
    // into exactly its length, it gets the answer the other path gives.
    if (static_cast<uint64_t>(written) < settings.cap &&
        LZ4_decompress_safe(buf, out.data(), static_cast<int>(size), written) != written) {
      return false;
    }
    out.resize(static_cast<size_t>(written));
    return true;
  }
  const auto length = lz4BlockLength(reinterpret_cast<const unsigned char*>(buf), size);
  if (!length || *length == 0 || *length > settings.cap || *length > INT_MAX) return false;
  out.resize(static_cast<size_t>(*length));
  const int written = LZ4_decompress_safe(buf, out.data(), static_cast<int>(size),
                                          static_cast<int>(*length));
  return written > 0 && static_cast<uint64_t>(written) == *length;
}

template <typename T>
bool lizardCompressor(const char* buf, size_t size, Hash::event_t event, const Settings& settings,
                      T& out) {
  namespace lib = brivok::lib;
  if (event == Hash::event_t::ENCODE) {
    if (size > lib::kLizardMaxInputSize) return false;
    const int bound = lib::Lizard_compressBound(static_cast<int>(size));
    if (bound <= 0) return false;
    out.resize(static_cast<size_t>(bound));
    const int written = lib::Lizard_compress(buf, out.data(), static_cast<int>(size), bound,
                                             settings.lizardLevel);
    if (written <= 0) return false;
    out.resize(static_cast<size_t>(written));
    return true;
  }
  if (size > INT_MAX) return false;
  // The room starts at what the framing promises (twice the input when it promises nothing or
  // too much for its size) and doubles only while the decoder says it is too small, up to the cap.
  const size_t limit = std::min<size_t>(brivok::codec::roomLimit(settings.cap), INT_MAX);
  const auto promised = lizardRoom(reinterpret_cast<const unsigned char*>(buf), size);
  const uint64_t first = promised && brivok::codec::plausibleSize(*promised, size)
                             ? *promised
                             : 2 * uint64_t{size};
  size_t room = static_cast<size_t>(std::min<uint64_t>(first, limit));
  room = std::max<size_t>(room, 1);
  for (;;) {
    out.resize(room);
    const int written = lib::Lizard_decompress_safe(buf, out.data(), static_cast<int>(size),
                                                    static_cast<int>(room));
    if (written > 0) {
      if (static_cast<uint64_t>(written) > settings.cap) return false;
      out.resize(static_cast<size_t>(written));
      return true;
    }
    if (written != -2 || room >= limit) return false;
    room = room > limit / 2 ? limit : room * 2;
  }
}

template <typename T>
bool snappyCompressor(const char* buf, size_t size, Hash::event_t event, const Settings& settings,
                      T& out) {
  if (event == Hash::event_t::ENCODE) {
    size_t written = snappy_max_compressed_length(size);
    out.resize(written);
    if (snappy_compress(buf, size, out.data(), &written) != SNAPPY_OK) return false;
    out.resize(written);
    return true;
  }
  size_t stated = 0;
  if (snappy_uncompressed_length(buf, size, &stated) != SNAPPY_OK) return false;
  // No Snappy element yields more than 64 bytes from 3, so a larger stated length is a lie and
  // is refused before it sizes anything.
  if (stated == 0 || stated > settings.cap || stated / 22 > size) return false;
  out.resize(stated);
  size_t written = stated;
  return snappy_uncompress(buf, size, out.data(), &written) == SNAPPY_OK && written == stated;
}

template <typename T>
bool densityCompressor(const char* buf, size_t size, Hash::event_t event, const Settings& settings,
                       T& out) {
  namespace lib = brivok::lib;
  if (event == Hash::event_t::ENCODE) {
    // Chameleon never needs more than n + 16 + 8 per 256 bytes; the library's safe size (a fifth
    // more) is the fallback should that ever fall short.
    const uint64_t tight = size + 16 + 8 * (uint64_t{size} / 256);
    for (uint64_t room : {tight, lib::density_compress_safe_size(size)}) {
      if (room == 0) return false;
      out.resize(static_cast<size_t>(room));
      const auto result = lib::density_compress(buf, size, out.data(), room);
      if (result.state == lib::DensityState::Ok) {
        out.resize(static_cast<size_t>(result.bytesWritten));
        return true;
      }
      if (result.state != lib::DensityState::OutputTooSmall) return false;
    }
    return false;
  }
  // The stream states no length; the walk over its framing gives it, and the room still grows
  // while the decoder reports it too small, up to what any stream of this length can hold.
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(
      brivok::codec::roomLimit(settings.cap), lib::density_decompress_bound(size) + 1));
  // The walk reads the whole stream once more, as costly as decoding it: a tight cap spares it.
  size_t room = limit;
  if (!brivok::codec::tightCap(settings, size)) {
    const auto walked = densityLength(reinterpret_cast<const unsigned char*>(buf), size);
    room = static_cast<size_t>(std::min<uint64_t>(
        walked ? *walked : lib::density_decompress_safe_size(size), limit));
  }
  for (;;) {
    out.resize(room);
    const auto result = lib::density_decompress(buf, size, out.data(), room);
    if (result.state == lib::DensityState::Ok) {
      if (result.bytesWritten > settings.cap) return false;
      out.resize(static_cast<size_t>(result.bytesWritten));
      return true;
    }
    if (result.state != lib::DensityState::OutputTooSmall || room >= limit) return false;
    room = room > limit / 2 ? limit : std::max<size_t>(room * 2, 256);
  }
}

#define VORLAN_CODEC_INSTANCES(name)                                                           \
  template bool name<std::vector<char>>(const char*, size_t, Hash::event_t, const Settings&,   \
                                        std::vector<char>&);                                   \
  template bool name<std::string>(const char*, size_t, Hash::event_t, const Settings&,         \
                                  std::string&);
VORLAN_CODEC_INSTANCES(lz4Compressor)
VORLAN_CODEC_INSTANCES(lizardCompressor)
VORLAN_CODEC_INSTANCES(snappyCompressor)
VORLAN_CODEC_INSTANCES(densityCompressor)
#undef VORLAN_CODEC_INSTANCES
