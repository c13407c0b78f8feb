// The block methods: LZ4, Lizard, Snappy and Density. Their streams state no length (Snappy
// states one), so each decompression first finds the room from the stream's own framing, which
// costs a small fraction of decoding and lets the result be allocated once, checked against the
// cap before any memory is taken.

#include <lz4.h>
#include <snappy-c.h>

#include <climits>

#include "container/hash_compress_detail.hpp"
#include "lib/density.hpp"
#include "lib/lizard.hpp"
#include "lib/lz4_block.hpp"

namespace brivok::codec {

uint64_t lz4EncodeMemory(size_t size, const Settings&) {
  if (size > LZ4_MAX_INPUT_SIZE) return 0;
  return static_cast<uint64_t>(LZ4_sizeofState()) +
         static_cast<uint64_t>(LZ4_compressBound(static_cast<int>(size)));
}

bool lz4Encode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  if (size > LZ4_MAX_INPUT_SIZE) return false;
  const int bound = LZ4_compressBound(static_cast<int>(size));
  if (bound <= 0) return false;
  out.resize(static_cast<size_t>(bound));
  const int written =
      LZ4_compress_fast(buf, out.data(), static_cast<int>(size), bound, settings.lz4Acceleration);
  // A block up to a tenth larger than its input is still kept.
  if (written <= 0 || static_cast<uint64_t>(written) > size + size / 10) return false;
  out.resize(static_cast<size_t>(written));
  return true;
}

bool lz4Decode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  if (size > INT_MAX) return false;
  if (tightCap(settings, size) && settings.cap <= INT_MAX) {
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
  const auto length = lib::lz4BlockLength(buf, size);
  if (!length || *length == 0 || *length > settings.cap || *length > INT_MAX) return false;
  out.resize(static_cast<size_t>(*length));
  const int written = LZ4_decompress_safe(buf, out.data(), static_cast<int>(size),
                                          static_cast<int>(*length));
  return written > 0 && static_cast<uint64_t>(written) == *length;
}

uint64_t lizardEncodeMemory(size_t size, const Settings&) {
  if (size > lib::kLizardMaxInputSize) return 0;
  // Hash and chain tables of at most 2^22 entries, and sequences and coded streams that grow
  // with the input.
  return (uint64_t{32} << 20) + 2 * uint64_t{size} +
         static_cast<uint64_t>(lib::Lizard_compressBound(static_cast<int>(size)));
}

bool lizardEncode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  if (size > lib::kLizardMaxInputSize) return false;
  const int bound = lib::Lizard_compressBound(static_cast<int>(size));
  if (bound <= 0) return false;
  out.resize(static_cast<size_t>(bound));
  const int written =
      lib::Lizard_compress(buf, out.data(), static_cast<int>(size), bound, settings.lizardLevel);
  if (written <= 0) return false;
  out.resize(static_cast<size_t>(written));
  return true;
}

bool lizardDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  if (size > INT_MAX) return false;
  // The room starts at what the framing promises (twice the input when it promises nothing or
  // too much for its size) and doubles only while the decoder says it is too small, up to the cap.
  const size_t limit = std::min<size_t>(roomLimit(settings.cap), INT_MAX);
  const auto promised = lib::lizardDecodedBound(buf, size);
  const uint64_t first =
      promised && plausibleSize(*promised, size) ? *promised : 2 * uint64_t{size};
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

uint64_t snappyEncodeMemory(size_t size, const Settings&) {
  // Snappy works through 64 KiB blocks with a table of its own.
  return (uint64_t{1} << 20) + snappy_max_compressed_length(size);
}

bool snappyEncode(const char* buf, size_t size, const Settings&, std::vector<char>& out) {
  size_t written = snappy_max_compressed_length(size);
  out.resize(written);
  if (snappy_compress(buf, size, out.data(), &written) != SNAPPY_OK) return false;
  out.resize(written);
  return true;
}

bool snappyDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  size_t stated = 0;
  if (snappy_uncompressed_length(buf, size, &stated) != SNAPPY_OK) return false;
  // No Snappy element yields more than 64 bytes from 3, so a larger stated length is a lie and
  // is refused before it sizes anything.
  if (stated == 0 || stated > settings.cap || stated / 22 > size) return false;
  out.resize(stated);
  size_t written = stated;
  return snappy_uncompress(buf, size, out.data(), &written) == SNAPPY_OK && written == stated;
}

uint64_t densityEncodeMemory(size_t size, const Settings&) {
  // Chameleon's dictionary is small; the room is the library's safe size at worst.
  return (uint64_t{1} << 20) + lib::density_compress_safe_size(size);
}

bool densityEncode(const char* buf, size_t size, const Settings&, std::vector<char>& out) {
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

bool densityDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  // The stream states no length; the decoder's own walk gives it, and the room still grows while
  // the decoder reports it too small, up to what any stream of this length can hold.
  const size_t limit = static_cast<size_t>(
      std::min<uint64_t>(roomLimit(settings.cap), lib::density_decompress_bound(size) + 1));
  // The walk reads the whole stream once more, as costly as decoding it: a tight cap spares it.
  size_t room = limit;
  if (!tightCap(settings, size)) {
    const auto walked = lib::density_decompress_length(buf, size);
    room = static_cast<size_t>(std::min<uint64_t>(walked.state == lib::DensityState::Ok
                                                      ? walked.bytesWritten
                                                      : lib::density_decompress_safe_size(size),
                                                  limit));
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

}  // namespace brivok::codec
