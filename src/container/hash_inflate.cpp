// Streams of the six methods decoded a stretch at a time. Each library is driven by the same
// loop: stored bytes at hand (all of them, or a stretch read into kept memory), room from the
// caller, one library call at a time; what ends a stream and what shows it cut short follow the
// whole decoders of hash_compress_stream.cpp and hash_compress_zlib.cpp call for call.

#include "container/hash_inflate.hpp"

#include <brotli/decode.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <new>

#include "container/hash_compress_detail.hpp"

namespace brivok {

namespace {

using method_t = Hash::method_t;
using state_t = Inflate::state_t;

constexpr uint64_t lzmaMemoryLimit = 134217728;  // as the whole decoder: 128 MiB
// zlib and libbzip2 count in 32-bit fields: input and room go to them in pieces of this much.
constexpr size_t piece = UINT_MAX;
// Calls in a row that take nothing and give nothing before a stream is given up as stuck.
constexpr int stallLimit = 4;

}  // namespace

// The library states, made on first use and kept for the next stream where the library can be
// reset instead of made again.
struct Inflate::Codecs {
  ZSTD_DStream* zstd = nullptr;
  lzma_stream lzma = LZMA_STREAM_INIT;
  bool lzmaLive = false;
  z_stream zlib{};
  bool zlibLive = false;
  bool zlibBetween = false;  // the inflater stopped between blocks
  bz_stream bzip2{};
  bool bzip2Live = false;
  BrotliDecoderState* brotli = nullptr;
  int stalls = 0;

  ~Codecs() {
    ZSTD_freeDStream(zstd);
    if (lzmaLive) lzma_end(&lzma);
    if (zlibLive) inflateEnd(&zlib);
    endBzip2();
    BrotliDecoderDestroyInstance(brotli);
  }
  void endBzip2() {
    if (bzip2Live) BZ2_bzDecompressEnd(&bzip2);
    bzip2Live = false;
  }
};

bool Inflate::streams(Hash::method_t method) noexcept {
  switch (method) {
    case method_t::ZSTD:
    case method_t::LZMA:
    case method_t::GZIP:
    case method_t::BZIP2:
    case method_t::BROTLI:
    case method_t::DEFLATE:
      return true;
    default:
      return false;
  }
}

Inflate::Inflate(const Log* log) : codecs(std::make_unique<Codecs>()), log(log) {}

Inflate::~Inflate() = default;

bool Inflate::start(Hash::method_t method, const char* data, size_t size, uint64_t cap, short windowBits) {
  memory = data;
  source = nullptr;
  return begin(method, data != nullptr ? size : 0, cap, windowBits);
}

bool Inflate::start(Hash::method_t method, read_t read, uint64_t size, uint64_t cap, short windowBits) {
  memory = nullptr;
  source = std::move(read);
  return begin(method, source ? size : 0, cap, windowBits);
}

bool Inflate::begin(Hash::method_t method, uint64_t size, uint64_t cap, short windowBits) {
  this->method = method;
  this->cap = cap;
  storedSize = size;
  fed = 0;
  dry = false;
  next = nullptr;
  left = 0;
  std::memset(tail, 0, sizeof tail);
  total = 0;
  sizeChecked = false;
  status = state_t::FAILED;
  why = EBADMSG;
  Codecs& c = *codecs;
  c.stalls = 0;
  c.zlibBetween = false;
  if (size == 0 || !streams(method)) return false;
  try {
    switch (method) {
      case method_t::ZSTD: {
        if (c.zstd == nullptr) codec::throwIfOutOfMemory((c.zstd = ZSTD_createDStream()) == nullptr);
        // The window may reach as far as the cap: a frame states it no larger than its content.
        const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
        int windowLog = 27;
        while (windowLog < bounds.upperBound && (uint64_t{1} << windowLog) < cap) ++windowLog;
        if (ZSTD_isError(ZSTD_DCtx_reset(c.zstd, ZSTD_reset_session_only)) ||
            ZSTD_isError(ZSTD_DCtx_setParameter(c.zstd, ZSTD_d_windowLogMax, windowLog))) {
          return false;
        }
        break;
      }
      case method_t::LZMA:
        // A live stream is set up again in place, keeping the decoder's memory.
        if (codec::memoryChecked(lzma_stream_decoder(&c.lzma, lzmaMemoryLimit, 0), LZMA_MEM_ERROR) != LZMA_OK) {
          return false;
        }
        c.lzmaLive = true;
        break;
      case method_t::GZIP:
      case method_t::DEFLATE: {
        const int bits = method == method_t::GZIP ? windowBits | 16 : -windowBits;
        if (c.zlibLive) {
          if (codec::memoryChecked(inflateReset2(&c.zlib, bits), Z_MEM_ERROR) != Z_OK) return false;
        } else {
          c.zlib = z_stream{};
          if (codec::memoryChecked(inflateInit2(&c.zlib, bits), Z_MEM_ERROR) != Z_OK) return false;
          c.zlibLive = true;
        }
        break;
      }
      case method_t::BZIP2:
        c.endBzip2();
        c.bzip2 = bz_stream{};
        if (codec::memoryChecked(BZ2_bzDecompressInit(&c.bzip2, 0, 0), BZ_MEM_ERROR) != BZ_OK) return false;
        c.bzip2Live = true;
        break;
      case method_t::BROTLI:
        BrotliDecoderDestroyInstance(c.brotli);
        c.brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        codec::throwIfOutOfMemory(c.brotli == nullptr);
        break;
      default:
        return false;
    }
  } catch (const std::bad_alloc&) {
    // The stream itself was not looked at: whatever it holds, the run is short of memory.
    why = ENOMEM;
    codec::decodeWarning(log, method, why);
    return false;
  } catch (const std::exception&) {
    return false;
  }
  status = state_t::MORE;
  return true;
}

bool Inflate::refill() {
  const size_t take = static_cast<size_t>(std::min<uint64_t>(stretch, storedSize - fed));
  if (memory != nullptr) {
    next = memory + fed;
  } else {
    // Never more than the stream holds: a small frame costs no stretch of memory.
    if (input.size() < take) input.resize(take);
    if (!source(fed, input.data(), take)) return false;
    next = input.data();
  }
  fed += take;
  left = take;
  dry = false;
  if (take >= sizeof tail) {
    std::memcpy(tail, next + take - sizeof tail, sizeof tail);
  } else {
    std::memmove(tail, tail + take, sizeof tail - take);
    std::memcpy(tail + sizeof tail - take, next, take);
  }
  return true;
}

void Inflate::fail(int error) {
  if (status != state_t::FAILED) {
    why = error;
    codec::decodeWarning(log, method, error);
  }
  status = state_t::FAILED;
}

size_t Inflate::read(char* out, size_t room) { return decode(out, room, true); }

size_t Inflate::readAtHand(char* out, size_t room) { return decode(out, room, false); }

size_t Inflate::decode(char* out, size_t room, bool further) {
  size_t written = 0;
  try {
    while (status == state_t::MORE && written < room) {
      // Without further stored bytes, a call still gives what the library holds decoded or taken
      // (a whole bzip2 block, Brotli's input); a call that gives nothing ends it.
      bool draining = false;
      if (left == 0 && fed < storedSize) {
        if (!further && fed != 0) {
          if (dry) break;
          draining = true;
        } else if (!refill()) {
          fail();
          break;
        }
      }
      if (method == method_t::ZSTD && !sizeChecked) {
        // A frame that states more than the cap is refused before it is decoded, as whole.
        sizeChecked = true;
        const unsigned long long stated = ZSTD_getFrameContentSize(next, left);
        if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != ZSTD_CONTENTSIZE_ERROR && stated > cap) {
          fail();
          break;
        }
      }
      // At the cap, one byte of room of our own: a stream that still yields goes past it.
      const uint64_t allowed = std::min<uint64_t>(room - written, cap - total);
      char probe = 0;
      char* const into = allowed != 0 ? out + written : &probe;
      const size_t space = allowed != 0 ? static_cast<size_t>(allowed) : 1;
      const size_t before = left;
      size_t made = 0;
      const state_t after = step(into, space, made);
      if (allowed == 0 && made != 0) {
        fail();
        break;
      }
      if (draining && made == 0 && after != state_t::FAILED) {
        dry = true;
        break;
      }
      written += made;
      total += made;
      codecs->stalls = made == 0 && left == before ? codecs->stalls + 1 : 0;
      if (after == state_t::FAILED || codecs->stalls >= stallLimit) {
        fail();
      } else if (after == state_t::DONE && total == 0) {
        // A stream that decodes to nothing is refused, as Hash refuses an empty result.
        fail();
      } else {
        status = after;
      }
    }
  } catch (const std::bad_alloc&) {
    fail(ENOMEM);
  } catch (const std::exception&) {
    fail();
  }
  return written;
}

state_t Inflate::step(char* out, size_t room, size_t& written) {
  Codecs& c = *codecs;
  // Whether the bytes at hand reach the end of the stored stream.
  const bool last = fed == storedSize;
  switch (method) {
    case method_t::ZSTD: {
      ZSTD_inBuffer in{next, left, 0};
      ZSTD_outBuffer to{out, room, 0};
      const size_t hint = ZSTD_decompressStream(c.zstd, &to, &in);
      next += in.pos, left -= in.pos, written = to.pos;
      if (ZSTD_isError(hint)) {
        codec::throwIfOutOfMemory(ZSTD_getErrorCode(hint) == ZSTD_error_memory_allocation);
        return state_t::FAILED;
      }
      if (left == 0 && last) {
        if (hint == 0) return state_t::DONE;  // the last frame is complete
        // Room to spare and nothing more to give: the frame was cut short.
        if (to.pos < to.size) return state_t::FAILED;
      }
      return state_t::MORE;
    }
    case method_t::LZMA: {
      c.lzma.next_in = reinterpret_cast<const uint8_t*>(next);
      c.lzma.avail_in = left;
      c.lzma.next_out = reinterpret_cast<uint8_t*>(out);
      c.lzma.avail_out = room;
      const lzma_ret result = codec::memoryChecked(lzma_code(&c.lzma, last ? LZMA_FINISH : LZMA_RUN), LZMA_MEM_ERROR);
      next += left - c.lzma.avail_in, left = c.lzma.avail_in, written = room - c.lzma.avail_out;
      // The index and footer close the stream; bytes after them are none of it (the whole
      // decoder finds its footer at the very end).
      if (result == LZMA_STREAM_END) return left == 0 && last ? state_t::DONE : state_t::FAILED;
      // LZMA_BUF_ERROR: no progress with everything given, the stream was cut short.
      return result == LZMA_OK ? state_t::MORE : state_t::FAILED;
    }
    case method_t::GZIP:
    case method_t::DEFLATE: {
      const size_t input = std::min(left, piece);
      const size_t space = std::min(room, piece);
      c.zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
      c.zlib.avail_in = static_cast<uInt>(input);
      c.zlib.next_out = reinterpret_cast<Bytef*>(out);
      c.zlib.avail_out = static_cast<uInt>(space);
      const int result = codec::memoryChecked(inflate(&c.zlib, Z_NO_FLUSH), Z_MEM_ERROR);
      next += input - c.zlib.avail_in, left -= input - c.zlib.avail_in, written = space - c.zlib.avail_out;
      // A call that can do nothing no longer says where the last one stopped: the mark of the
      // last call that did something stands.
      if (result != Z_BUF_ERROR) c.zlibBetween = (c.zlib.data_type & 128) != 0;
      if (result == Z_STREAM_END) return state_t::DONE;  // for DEFLATE, a final block from another writer
      if (result != Z_OK && result != Z_BUF_ERROR) return state_t::FAILED;
      if (left == 0 && last && c.zlib.avail_out != 0) {
        // Everything taken and room to spare: a sync-flushed raw stream is whole when the inflater
        // stopped between blocks right after the empty stored block a flush writes; anything else
        // was cut short.
        static constexpr char flushed[4] = {'\x00', '\x00', '\xFF', '\xFF'};
        const bool whole = method == method_t::DEFLATE && c.zlibBetween &&
                           storedSize >= sizeof flushed && std::memcmp(tail, flushed, sizeof flushed) == 0;
        return whole ? state_t::DONE : state_t::FAILED;
      }
      // No progress with input and room at hand.
      if (result == Z_BUF_ERROR && left != 0 && c.zlib.avail_out != 0) return state_t::FAILED;
      return state_t::MORE;
    }
    case method_t::BZIP2: {
      const size_t input = std::min(left, piece);
      const size_t space = std::min(room, piece);
      c.bzip2.next_in = const_cast<char*>(next);
      c.bzip2.avail_in = static_cast<unsigned>(input);
      c.bzip2.next_out = out;
      c.bzip2.avail_out = static_cast<unsigned>(space);
      const int result = codec::memoryChecked(BZ2_bzDecompress(&c.bzip2), BZ_MEM_ERROR);
      next += input - c.bzip2.avail_in, left -= input - c.bzip2.avail_in, written = space - c.bzip2.avail_out;
      if (result == BZ_STREAM_END) return state_t::DONE;
      if (result != BZ_OK) return state_t::FAILED;
      // The library answers BZ_OK without end once the input is used up inside the stream.
      if (left == 0 && last && c.bzip2.avail_out != 0) return state_t::FAILED;
      return state_t::MORE;
    }
    case method_t::BROTLI: {
      size_t inLeft = left, outLeft = room;
      const auto* from = reinterpret_cast<const uint8_t*>(next);
      auto* to = reinterpret_cast<uint8_t*>(out);
      const BrotliDecoderResult result = BrotliDecoderDecompressStream(c.brotli, &inLeft, &from, &outLeft, &to, nullptr);
      next += left - inLeft, left = inLeft, written = room - outLeft;
      if (result == BROTLI_DECODER_RESULT_SUCCESS) return state_t::DONE;
      if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return state_t::MORE;
      // Needing more input with all of it taken means the stream was cut short.
      if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && !last) return state_t::MORE;
      codec::throwIfOutOfMemory(result == BROTLI_DECODER_RESULT_ERROR && codec::brotliOutOfMemory(c.brotli));
      return state_t::FAILED;
    }
    default:
      return state_t::FAILED;
  }
}

}  // namespace brivok
