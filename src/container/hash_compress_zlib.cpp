// The methods of zlib and libbzip2: GZIP, DEFLATE (raw, sync-flushed) and BZIP2. Both libraries
// count in 32-bit fields per call, so every size here is a size_t that is handed over in pieces
// of at most UINT_MAX bytes, and positions are taken from our own counts, never the library's.

#include <bzlib.h>
#include <zlib.h>

#include <climits>
#include <cstring>

#include "container/hash_compress_detail.hpp"

namespace brivok::codec {

namespace {

constexpr size_t piece = UINT_MAX;
constexpr size_t growStep = 64 * 1024;

struct DeflateEnd {
  z_stream* stream;
  ~DeflateEnd() { deflateEnd(stream); }
};
struct InflateEnd {
  z_stream* stream;
  ~InflateEnd() { inflateEnd(stream); }
};
struct BzCompressEnd {
  bz_stream* stream;
  ~BzCompressEnd() { BZ2_bzCompressEnd(stream); }
};
struct BzDecompressEnd {
  bz_stream* stream;
  ~BzDecompressEnd() { BZ2_bzDecompressEnd(stream); }
};

// Hands the next pieces of input and room to a zlib stream and returns {input, room} given.
std::pair<uInt, uInt> feed(z_stream& stream, const char* buf, size_t size, size_t inUsed,
                           std::vector<char>& out, size_t outUsed) {
  const auto input = static_cast<uInt>(std::min(size - inUsed, piece));
  const auto room = static_cast<uInt>(std::min(out.size() - outUsed, piece));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(buf + inUsed));
  stream.avail_in = input;
  stream.next_out = reinterpret_cast<Bytef*>(out.data() + outUsed);
  stream.avail_out = room;
  return {input, room};
}

// gzip's trailer keeps the length modulo 2^32; believed as the first room when a deflate stream
// of this length could hold it (deflate yields at most 1032 bytes per byte).
size_t gzipFirstRoom(const char* buf, size_t size, const Settings& settings) {
  uint64_t stated = 0;
  if (size >= 18) {
    const auto* tail = reinterpret_cast<const unsigned char*>(buf + size - 4);
    stated = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (uint64_t{tail[3]} << 24);
  }
  uint64_t room = 2 * uint64_t{size};
  if (stated > 0 && stated <= 1032 * uint64_t{size}) {
    room = stated;
  } else if (tightCap(settings, size)) {
    room = settings.cap + 1;  // past 4 GiB the trailer wraps; the caller's size holds
  }
  return static_cast<size_t>(std::min<uint64_t>(room, roomLimit(settings.cap)));
}

// Streams that state no length start with twice their length, or with a tight cap.
size_t firstRoom(size_t size, const Settings& settings) {
  const size_t limit = roomLimit(settings.cap);
  if (tightCap(settings, size)) return limit;
  return static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(2 * uint64_t{size}, 1), limit));
}

// A sync-flushed stream has no final block: it is whole when the inflater stopped between
// blocks (bit 128 of data_type) right after the empty stored block that a flush writes.
bool endsOnFlush(const z_stream& stream, const char* buf, size_t size) {
  static constexpr char tail[4] = {'\x00', '\x00', '\xFF', '\xFF'};
  return (stream.data_type & 128) != 0 && size >= 4 && std::memcmp(buf + size - 4, tail, 4) == 0;
}

// The same for a bzip2 stream, whose counts are unsigned.
std::pair<unsigned, unsigned> feed(bz_stream& stream, const char* buf, size_t size, size_t inUsed,
                                   std::vector<char>& out, size_t outUsed) {
  const auto input = static_cast<unsigned>(std::min(size - inUsed, piece));
  const auto room = static_cast<unsigned>(std::min(out.size() - outUsed, piece));
  stream.next_in = const_cast<char*>(buf + inUsed);
  stream.avail_in = input;
  stream.next_out = out.data() + outUsed;
  stream.avail_out = room;
  return {input, room};
}

}  // namespace

// zlib's deflate state: the window twice over and the hash chains, (1 << (bits + 2)) +
// (1 << (memLevel + 9)) bytes and some kilobytes, far below a MiB for every setting used.
constexpr uint64_t deflateState = uint64_t{1} << 20;

uint64_t gzipEncodeMemory(size_t size, const Settings&) { return deflateState + size; }

uint64_t deflateEncodeMemory(size_t size, const Settings&) {
  return deflateState + size + size / 1000 + growStep;
}

// bzip2 at block size 5: 400 KiB and 8 bytes per byte of the 500 KB block.
uint64_t bzip2EncodeMemory(size_t size, const Settings&) { return (uint64_t{8} << 20) + size; }

bool gzipEncode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  z_stream stream{};
  if (deflateInit2(&stream, settings.zlibLevel, Z_DEFLATED, settings.windowBits | 16, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  DeflateEnd end{&stream};
  // The member must fit in the input's length: a longer one is refused, never grown.
  out.resize(size);
  size_t inUsed = 0, outUsed = 0;
  for (;;) {
    if (outUsed == out.size()) return false;
    const auto [input, room] = feed(stream, buf, size, inUsed, out, outUsed);
    const int flush = size - inUsed <= piece ? Z_FINISH : Z_NO_FLUSH;
    const int result = deflate(&stream, flush);
    inUsed += input - stream.avail_in;
    outUsed += room - stream.avail_out;
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) return false;
  }
  out.resize(outUsed);
  return true;
}

bool gzipDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  z_stream stream{};
  if (memoryChecked(inflateInit2(&stream, settings.windowBits | 16), Z_MEM_ERROR) != Z_OK) return false;
  InflateEnd end{&stream};
  const size_t limit = roomLimit(settings.cap);
  // The trailer's length is taken only once the header has been read, so bytes that are no
  // member cost no more than a small first room.
  const size_t hinted = gzipFirstRoom(buf, size, settings);
  out.resize(std::max<size_t>(std::min(hinted, growStep), 1));
  size_t inUsed = 0, outUsed = 0;
  for (;;) {
    if (outUsed == out.size()) {
      if (out.size() < hinted) {
        out.resize(hinted);
      } else if (!growRoom(out, limit, growStep)) {
        return false;
      }
    }
    const auto [input, room] = feed(stream, buf, size, inUsed, out, outUsed);
    const int result = memoryChecked(inflate(&stream, Z_NO_FLUSH), Z_MEM_ERROR);
    inUsed += input - stream.avail_in;
    outUsed += room - stream.avail_out;
    if (result == Z_STREAM_END) break;
    // Z_BUF_ERROR here means the input ran out inside the member.
    if (result != Z_OK) return false;
  }
  if (outUsed > settings.cap) return false;
  out.resize(outUsed);
  return true;
}

bool deflateEncode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  z_stream* const persistent = settings.stream;
  z_stream own{};
  z_stream& stream = persistent != nullptr ? *persistent : own;
  if (persistent == nullptr && deflateInit2(&stream, settings.zlibLevel, Z_DEFLATED,
                                            -settings.windowBits, 4, Z_HUFFMAN_ONLY) != Z_OK) {
    return false;
  }
  DeflateEnd end{persistent == nullptr ? &stream : nullptr};
  // A persistent stream continues with a full flush, so each piece also decodes on its own.
  const int lastFlush = persistent != nullptr ? Z_FULL_FLUSH : Z_SYNC_FLUSH;
  out.resize(static_cast<size_t>(deflateBound(&stream, std::min(size, piece))) + 16);
  const size_t limit = std::numeric_limits<size_t>::max() / 2;
  size_t inUsed = 0, outUsed = 0;
  for (;;) {
    if (outUsed == out.size() && !growRoom(out, limit, growStep)) return false;
    const auto [input, room] = feed(stream, buf, size, inUsed, out, outUsed);
    const bool last = size - inUsed <= piece;
    const int result = deflate(&stream, last ? lastFlush : Z_NO_FLUSH);
    inUsed += input - stream.avail_in;
    outUsed += room - stream.avail_out;
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) return false;
    // With room left over after the flush call, the flush is complete.
    if (last && inUsed == size && stream.avail_out != 0) break;
  }
  out.resize(outUsed);
  return true;
}

bool deflateDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  z_stream* const persistent = settings.stream;
  z_stream own{};
  z_stream& stream = persistent != nullptr ? *persistent : own;
  if (persistent == nullptr && memoryChecked(inflateInit2(&stream, -settings.windowBits), Z_MEM_ERROR) != Z_OK) {
    return false;
  }
  InflateEnd end{persistent == nullptr ? &stream : nullptr};
  const int flush = persistent != nullptr ? Z_SYNC_FLUSH : Z_NO_FLUSH;
  const size_t limit = roomLimit(settings.cap);
  out.resize(firstRoom(size, settings));
  size_t inUsed = 0, outUsed = 0;
  for (;;) {
    if (outUsed == out.size() && !growRoom(out, limit, growStep)) return false;
    const auto [input, room] = feed(stream, buf, size, inUsed, out, outUsed);
    const int result = memoryChecked(inflate(&stream, flush), Z_MEM_ERROR);
    inUsed += input - stream.avail_in;
    outUsed += room - stream.avail_out;
    if (result == Z_STREAM_END) break;  // a stream with a final block, from another writer
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
    if (inUsed == size && stream.avail_out != 0) {
      // All input taken and room to spare: the stream is done, or it was cut short.
      if (!endsOnFlush(stream, buf, size)) return false;
      break;
    }
    if (result == Z_BUF_ERROR && stream.avail_out != 0) return false;
  }
  if (outUsed > settings.cap) return false;
  out.resize(outUsed);
  return true;
}

bool bzip2Encode(const char* buf, size_t size, const Settings&, std::vector<char>& out) {
  bz_stream stream{};
  if (BZ2_bzCompressInit(&stream, 5, 0, 0) != BZ_OK) return false;
  BzCompressEnd end{&stream};
  // The stream must fit in the input's length.
  out.resize(size);
  size_t inUsed = 0, outUsed = 0;
  for (;;) {
    if (outUsed == out.size()) return false;
    const auto [input, room] = feed(stream, buf, size, inUsed, out, outUsed);
    // Once finishing, the library expects exactly the rest of the input at every call.
    const int action = size - inUsed <= piece ? BZ_FINISH : BZ_RUN;
    const int result = BZ2_bzCompress(&stream, action);
    inUsed += input - stream.avail_in;
    outUsed += room - stream.avail_out;
    if (result == BZ_STREAM_END) break;
    if (result != BZ_RUN_OK && result != BZ_FINISH_OK) return false;
  }
  out.resize(outUsed);
  return true;
}

bool bzip2Decode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  bz_stream stream{};
  if (memoryChecked(BZ2_bzDecompressInit(&stream, 0, 0), BZ_MEM_ERROR) != BZ_OK) return false;
  BzDecompressEnd end{&stream};
  const size_t limit = roomLimit(settings.cap);
  out.resize(firstRoom(size, settings));
  size_t inUsed = 0, outUsed = 0;
  for (;;) {
    if (outUsed == out.size() && !growRoom(out, limit, growStep)) return false;
    const auto [input, room] = feed(stream, buf, size, inUsed, out, outUsed);
    const int result = memoryChecked(BZ2_bzDecompress(&stream), BZ_MEM_ERROR);
    inUsed += input - stream.avail_in;
    outUsed += room - stream.avail_out;
    if (result == BZ_STREAM_END) break;
    if (result != BZ_OK) return false;
    // The library answers BZ_OK without end once the input is used up inside the stream.
    if (inUsed == size && stream.avail_out != 0) return false;
  }
  if (outUsed > settings.cap) return false;
  out.resize(outUsed);
  return true;
}

}  // namespace brivok::codec
