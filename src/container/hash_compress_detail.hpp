#pragma once
// Shared by the codec files of Hash: the settings a call reads, the output room rules and the codec
// functions. Each codec returns true with the whole result in `out`, or false; the front end then
// empties the output and logs the method's warning, so codecs never log. Codecs write vectors;
// the front end converts for the other output types.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "container/hash.hpp"

// zlib's stream (its z_stream), named by its tag so that only the files that drive zlib take in its
// header.
struct z_stream_s;
// Brotli's decoder state, by its tag for the same reason.
struct BrotliDecoderStateStruct;

namespace brivok::codec {

// What one call reads from the object, copied before the codec runs.
struct Settings {
  int32_t lz4Acceleration = 1;
  int32_t zlibLevel = -1;
  int32_t zstdLevel = 3;
  int32_t lizardLevel = 17;
  // Brotli quality for inputs above 64 KiB; 0 lets the size decide (see brotliEncode).
  int32_t brotliQuality = 0;
  short windowBits = 15;
  // Largest result a decompression may produce.
  uint64_t cap = Hash::defaultCap;
  // The cap was set by a caller that knows the result's size (Hash::cap), not only a bound on it.
  bool sized = false;
  // DEFLATE only: the object's persistent stream of the call's direction while its takeover mode
  // is on, else null (the call then makes and ends a stream of its own).
  z_stream_s* stream = nullptr;
};

// The room a decompression may grow to: one byte past the cap, so that going past it shows.
inline size_t roomLimit(uint64_t cap) noexcept {
  constexpr uint64_t largest = std::numeric_limits<size_t>::max() / 2;
  return static_cast<size_t>(std::min<uint64_t>(cap, largest) + 1);
}

// Grows the room `out` offers, never past `limit`. False once the room has reached the limit:
// more results would pass the cap. Room is zero-filled, and each page of it first touched costs
// more than the decoding that writes it: so memory is reserved well ahead (untouched, it costs
// nothing), the room grows inside it by a quarter at a time (at least by `step`) without moving
// what was written, and only where the reservation runs out is the room doubled and moved.
template <typename T>
bool growRoom(T& out, size_t limit, size_t step) {
  constexpr size_t reserveFactor = 8;
  constexpr size_t mostAhead = size_t{256} << 20;
  const size_t room = out.size();
  if (room >= limit) return false;
  if (out.capacity() <= room) {
    size_t ahead = room > limit / reserveFactor ? limit : room * reserveFactor;
    if (ahead - room > mostAhead) ahead = room + mostAhead;
    try {
      out.reserve(std::max(ahead, std::min(room + step, limit)));
    } catch (const std::exception&) {
      // Without the reservation the room doubles below, as it always could.
    }
  }
  size_t next = std::max(room + room / 4, room + step);
  if (next > out.capacity()) next = std::max(room * 2, room + step);
  if (next < room || next > limit) next = limit;  // past the limit or wrapped
  out.resize(next);
  return true;
}

// A cap set within the usual reach of a stream of this length is the caller telling the size of
// the result (the part-file reader knows each frame's): it becomes the first room, so the result
// is written in one pass without finding or growing its room. A looser cap, or one set as a
// bound, is only a bound.
inline constexpr uint64_t tightRatio = 8;
inline bool tightCap(const Settings& settings, size_t streamSize) noexcept {
  return settings.sized && settings.cap < Hash::defaultCap &&
         settings.cap <= std::max<uint64_t>(uint64_t{1} << 20, tightRatio * streamSize);
}

// A stated size is believed for a one-time allocation only up to this factor of the stream's
// length (and the cap); past it the result is grown as it is produced, so a forged size in a
// short stream costs no more memory than the stream really decodes to.
inline constexpr uint64_t trustedRatio = 256;
inline bool plausibleSize(uint64_t stated, size_t streamSize) noexcept {
  return stated <= std::max<uint64_t>(uint64_t{1} << 20, trustedRatio * streamSize);
}
inline bool trustedSize(uint64_t stated, size_t streamSize, uint64_t cap) noexcept {
  return stated <= cap && plausibleSize(stated, streamSize);
}

// A library that could not get its memory says so in a code of its own; a decoder turns that into
// std::bad_alloc, as an allocation of ours does, so that the front end tells a run short of memory
// from a stream it refuses: the stream may well be sound.
inline void throwIfOutOfMemory(bool met) {
  if (met) throw std::bad_alloc();
}
template <typename Code>
Code memoryChecked(Code result, Code outOfMemory) {
  throwIfOutOfMemory(result == outOfMemory);
  return result;
}

// Whether the error a Brotli decoder stopped on is one of the library's allocation failures.
bool brotliOutOfMemory(const BrotliDecoderStateStruct* decoder);

// The codecs, an encoder and a decoder per method, all of one type so that the front end keeps
// them in one table.
using codec_t = bool (*)(const char* buf, size_t size, const Settings& settings,
                         std::vector<char>& out);

bool lz4Encode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool lz4Decode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool lizardEncode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool lizardDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool snappyEncode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool snappyDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool densityEncode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool densityDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool lzmaEncode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool lzmaDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool zstdEncode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool zstdDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool brotliEncode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool brotliDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool gzipEncode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool gzipDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool bzip2Encode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool bzip2Decode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool deflateEncode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);
bool deflateDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out);

// What an encoder takes besides its input for size bytes with these settings: the library's
// working state and the output room the encoder sizes (see Hash::compressMemory).
using estimate_t = uint64_t (*)(size_t size, const Settings& settings);

uint64_t lz4EncodeMemory(size_t size, const Settings& settings);
uint64_t lizardEncodeMemory(size_t size, const Settings& settings);
uint64_t snappyEncodeMemory(size_t size, const Settings& settings);
uint64_t densityEncodeMemory(size_t size, const Settings& settings);
uint64_t lzmaEncodeMemory(size_t size, const Settings& settings);
uint64_t zstdEncodeMemory(size_t size, const Settings& settings);
uint64_t brotliEncodeMemory(size_t size, const Settings& settings);
uint64_t gzipEncodeMemory(size_t size, const Settings& settings);
uint64_t bzip2EncodeMemory(size_t size, const Settings& settings);
uint64_t deflateEncodeMemory(size_t size, const Settings& settings);

// Logs, when log is not null, the warning Hash::decompress gives when method fails with vector
// output: for the decoders that work outside it (Inflate) to report as it does. With error ENOMEM
// the warning says that memory ran out, which is no verdict on the stream.
void decodeWarning(const Log* log, Hash::method_t method, int error = 0) noexcept;

}  // namespace brivok::codec
