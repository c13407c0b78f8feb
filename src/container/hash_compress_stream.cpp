// The streaming methods: LZMA (.xz without check), ZSTD (one frame) and Brotli. They write and
// read through the libraries' stream interfaces straight into the result, which grows while a
// decoder asks for room, up to the cap; a stated size is used only where the stream carries one.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <lzma.h>
// For the estimate of a stream's memory from the parameters a level and a length give.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "container/hash_compress_detail.hpp"

namespace brivok::codec {

namespace {

constexpr size_t growStep = 64 * 1024;
constexpr uint64_t lzmaMemoryLimit = 134217728;  // 128 MiB for index and decoder
constexpr size_t lzmaShortest = 80;               // shorter inputs never pay for the xz framing

struct IndexEnd {
  lzma_index* index = nullptr;
  ~IndexEnd() { lzma_index_end(index, nullptr); }
};
struct LzmaEnd {
  lzma_stream* stream;
  ~LzmaEnd() { lzma_end(stream); }
};
struct CStreamFree {
  void operator()(ZSTD_CStream* stream) const { ZSTD_freeCStream(stream); }
};
struct DStreamFree {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};
struct EncoderFree {
  void operator()(BrotliEncoderState* state) const { BrotliEncoderDestroyInstance(state); }
};
struct DecoderFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// zstd's own name of an error goes to standard error; it names the fault, never the data. A
// decoder that could not get its memory throws instead (see throwIfOutOfMemory).
bool zstdFailed(size_t code) {
  if (!ZSTD_isError(code)) return false;
  throwIfOutOfMemory(ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation);
  std::fprintf(stderr, "Zstandard: %s\n\n", ZSTD_getErrorName(code));
  return true;
}

// The length an .xz stream states in its index, read from the footer back; nothing when the
// framing does not hold together.
std::optional<uint64_t> xzStatedLength(const char* buf, size_t size) {
  if (size < LZMA_STREAM_HEADER_SIZE) return std::nullopt;
  const auto* bytes = reinterpret_cast<const uint8_t*>(buf);
  lzma_stream_flags footer{};
  if (lzma_stream_footer_decode(&footer, bytes + size - LZMA_STREAM_HEADER_SIZE) != LZMA_OK) {
    return std::nullopt;
  }
  if (footer.backward_size > size - LZMA_STREAM_HEADER_SIZE) return std::nullopt;
  const size_t indexStart = size - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
  IndexEnd index;
  uint64_t memoryLimit = lzmaMemoryLimit;
  size_t position = indexStart;
  if (memoryChecked(lzma_index_buffer_decode(&index.index, &memoryLimit, nullptr, bytes, &position,
                                             size - LZMA_STREAM_HEADER_SIZE),
                    LZMA_MEM_ERROR) != LZMA_OK) {
    return std::nullopt;
  }
  return lzma_index_uncompressed_size(index.index);
}

}  // namespace

namespace {

lzma_options_lzma lzmaOptions() noexcept {
  lzma_options_lzma options{};
  options.dict_size = 1048576;
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  options.mode = LZMA_MODE_FAST;
  options.nice_len = 128;
  options.mf = LZMA_MF_HC3;
  options.depth = 4;
  return options;
}

}  // namespace

uint64_t lzmaEncodeMemory(size_t size, const Settings&) {
  if (size <= lzmaShortest) return 0;
  lzma_options_lzma options = lzmaOptions();
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint64_t state = lzma_raw_encoder_memusage(filters);
  if (state == UINT64_MAX) state = uint64_t{16} << 20;  // some 9 MiB with these options
  return state + size;
}

bool lzmaEncode(const char* buf, size_t size, const Settings&, std::vector<char>& out) {
  if (size <= lzmaShortest) return false;
  lzma_options_lzma options = lzmaOptions();
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Kept only when it saves at least one byte.
  out.resize(size - 1);
  size_t written = 0;
  if (lzma_stream_buffer_encode(const_cast<lzma_filter*>(filters), LZMA_CHECK_NONE, nullptr,
                                reinterpret_cast<const uint8_t*>(buf), size,
                                reinterpret_cast<uint8_t*>(out.data()), &written,
                                size - 1) != LZMA_OK) {
    return false;
  }
  out.resize(written);
  return true;
}

bool lzmaDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  const auto stated = xzStatedLength(buf, size);
  if (!stated || *stated == 0 || *stated > settings.cap) return false;
  const auto* input = reinterpret_cast<const uint8_t*>(buf);
  if (trustedSize(*stated, size, settings.cap)) {
    out.resize(static_cast<size_t>(*stated));
    uint64_t memoryLimit = lzmaMemoryLimit;
    size_t inUsed = 0, written = 0;
    return memoryChecked(lzma_stream_buffer_decode(&memoryLimit, 0, nullptr, input, &inUsed, size,
                                                   reinterpret_cast<uint8_t*>(out.data()), &written,
                                                   out.size()),
                         LZMA_MEM_ERROR) == LZMA_OK &&
           written == *stated;
  }
  // A stated length far beyond what the stream's size suggests is only believed as the data
  // really come out; the decoder checks every block against the index on its way.
  lzma_stream stream = LZMA_STREAM_INIT;
  if (memoryChecked(lzma_stream_decoder(&stream, lzmaMemoryLimit, 0), LZMA_MEM_ERROR) != LZMA_OK) return false;
  LzmaEnd end{&stream};
  const size_t limit = static_cast<size_t>(*stated);
  out.resize(std::min<size_t>(limit, 2 * size));
  stream.next_in = input;
  stream.avail_in = size;
  size_t outUsed = 0;
  for (;;) {
    if (outUsed == out.size() && !growRoom(out, limit, growStep)) return false;
    stream.next_out = reinterpret_cast<uint8_t*>(out.data() + outUsed);
    stream.avail_out = out.size() - outUsed;
    const size_t room = stream.avail_out;
    const lzma_ret result = memoryChecked(lzma_code(&stream, LZMA_FINISH), LZMA_MEM_ERROR);
    outUsed += room - stream.avail_out;
    if (result == LZMA_STREAM_END) break;
    if (result != LZMA_OK) return false;
  }
  if (outUsed != *stated) return false;
  out.resize(outUsed);
  return true;
}

uint64_t zstdEncodeMemory(size_t size, const Settings& settings) {
  // The parameters the stream takes for this level and pledged length: a short input makes the
  // window and tables of even the highest levels small. Levels above the highest are the highest.
  const ZSTD_compressionParameters params = ZSTD_getCParams(settings.zstdLevel, size, 0);
  return ZSTD_estimateCStreamSize_usingCParams(params) + ZSTD_compressBound(size);
}

bool zstdEncode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  std::unique_ptr<ZSTD_CStream, CStreamFree> stream(ZSTD_createCStream());
  if (!stream) return false;
  // The length is pledged, so the frame states it and its reader can size the result at once.
  if (zstdFailed(
          ZSTD_CCtx_setParameter(stream.get(), ZSTD_c_compressionLevel, settings.zstdLevel)) ||
      zstdFailed(ZSTD_CCtx_setPledgedSrcSize(stream.get(), size))) {
    return false;
  }
  out.resize(ZSTD_compressBound(size));
  ZSTD_inBuffer input{buf, size, 0};
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  for (;;) {
    const size_t left = ZSTD_compressStream2(stream.get(), &output, &input, ZSTD_e_end);
    if (zstdFailed(left)) return false;
    if (left == 0) break;
    if (output.pos == output.size) {
      // The bound holds for one whole frame; grow in case a library differs.
      out.resize(out.size() + std::max(left, growStep));
      output.dst = out.data();
      output.size = out.size();
    }
  }
  out.resize(output.pos);
  return true;
}

bool zstdDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  std::unique_ptr<ZSTD_DStream, DStreamFree> stream(ZSTD_createDStream());
  throwIfOutOfMemory(!stream);
  if (zstdFailed(ZSTD_initDStream(stream.get()))) return false;
  const size_t limit = roomLimit(settings.cap);
  // The first frame's stated size; more frames, should there be any, grow the room.
  const uint64_t stated = ZSTD_getFrameContentSize(buf, size);
  const bool known = stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != ZSTD_CONTENTSIZE_ERROR;
  if (known && stated > settings.cap) return false;
  const bool trusted = known && stated > 0 && trustedSize(stated, size, settings.cap);
  if (trusted) {
    // One pass straight into a room of the stated size.
    out.resize(static_cast<size_t>(stated));
    const size_t written = ZSTD_decompressDCtx(stream.get(), out.data(), out.size(), buf, size);
    if (!ZSTD_isError(written)) {
      out.resize(written);
      return written <= settings.cap;
    }
    // More frames follow than the first one states: stream them below.
    if (ZSTD_getErrorCode(written) != ZSTD_error_dstSize_tooSmall) {
      zstdFailed(written);
      return false;
    }
    if (zstdFailed(ZSTD_DCtx_reset(stream.get(), ZSTD_reset_session_only))) return false;
  }
  out.resize(tightCap(settings, size)
                 ? limit
                 : static_cast<size_t>(std::min<uint64_t>(
                       std::max<uint64_t>(2 * uint64_t{size}, trusted ? 2 * stated : 0), limit)));
  ZSTD_inBuffer input{buf, size, 0};
  size_t outUsed = 0;
  for (;;) {
    if (outUsed == out.size() && !growRoom(out, limit, growStep)) return false;
    ZSTD_outBuffer output{out.data(), out.size(), outUsed};
    const size_t hint = ZSTD_decompressStream(stream.get(), &output, &input);
    outUsed = output.pos;
    if (zstdFailed(hint)) return false;
    if (input.pos == input.size) {
      if (hint == 0) break;  // the last frame is complete
      // Room to spare and no input: the frame was cut short.
      if (output.pos < output.size) return false;
    }
  }
  if (outUsed > settings.cap) return false;
  out.resize(outUsed);
  return true;
}

bool brotliOutOfMemory(const BrotliDecoderState* decoder) {
  // The library's allocation failures are the codes from ALLOC_CONTEXT_MODES down to
  // ALLOC_BLOCK_TYPE_TREES; every other error is the stream's.
  const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(decoder);
  return code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES && code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES;
}

constexpr size_t brotliDefaultQualityLimit = size_t{1} << 20;
constexpr uint32_t brotliLargeQuality = 9;
constexpr size_t brotliSmallBlock = size_t{64} << 10;
constexpr uint64_t brotliRoomRatio = 32;
constexpr uint64_t brotliRoomMost = (uint64_t{1} << 30) - (uint64_t{1} << 20);

namespace {

uint32_t brotliQualityFor(size_t size, const Settings& settings) noexcept {
  // The encoder's defaults (quality 11, window 22, generic mode) up to 1 MiB. Above it quality
  // 11 costs some twenty times the time of quality 9 for well under one percent of the bytes.
  // The SPEED row asks for quality 5 above 64 KiB: half the time of 9 again for some 4% more
  // bytes, for the metadata a container compresses although its own method is NONE, which would
  // otherwise dominate a whole packing. Every quality decodes the same way.
  if (size <= brotliSmallBlock) return BROTLI_DEFAULT_QUALITY;
  if (settings.brotliQuality > 0 && settings.brotliQuality <= BROTLI_MAX_QUALITY)
    return static_cast<uint32_t>(settings.brotliQuality);
  return size > brotliDefaultQualityLimit ? brotliLargeQuality : BROTLI_DEFAULT_QUALITY;
}

}  // namespace

uint64_t brotliEncodeMemory(size_t size, const Settings& settings) {
  // The library states no estimate. Measured with window 22 whatever the input's length: some
  // 62 MiB at quality 9 and at 11 (which runs only up to 1 MiB), 19 MiB at quality 5.
  const uint64_t state = brotliQualityFor(size, settings) >= brotliLargeQuality ? uint64_t{96} << 20
                                                                                 : uint64_t{32} << 20;
  const size_t bound = BrotliEncoderMaxCompressedSize(size);
  return state + (bound != 0 ? bound : size + growStep);
}

bool brotliEncode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  std::unique_ptr<BrotliEncoderState, EncoderFree> encoder(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  if (!encoder) return false;
  const uint32_t quality = brotliQualityFor(size, settings);
  if (quality != BROTLI_DEFAULT_QUALITY &&
      !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, quality)) {
    return false;
  }
  const size_t bound = BrotliEncoderMaxCompressedSize(size);
  out.resize(bound != 0 ? bound : size + growStep);
  size_t inLeft = size, outUsed = 0;
  const auto* next = reinterpret_cast<const uint8_t*>(buf);
  const size_t limit = std::numeric_limits<size_t>::max() / 2;
  while (!BrotliEncoderIsFinished(encoder.get())) {
    if (outUsed == out.size() && !growRoom(out, limit, growStep)) return false;
    size_t room = out.size() - outUsed;
    auto* write = reinterpret_cast<uint8_t*>(out.data() + outUsed);
    if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &inLeft, &next, &room,
                                     &write, nullptr)) {
      return false;
    }
    outUsed = out.size() - room;
  }
  out.resize(outUsed);
  return true;
}

bool brotliDecode(const char* buf, size_t size, const Settings& settings, std::vector<char>& out) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  throwIfOutOfMemory(!decoder);
  // The result is taken from the decoder's own window as it fills, so its room is written once:
  // room given to the decoder had to be zero-filled first, and a large metadata record spent as
  // long on that as on decoding.
  out.clear();
  if (tightCap(settings, size)) {
    out.reserve(static_cast<size_t>(settings.cap));
  } else {
    // Of a result of unknown length only the address room is taken here: no page of it is touched
    // before the decoder's output lands in it. A large metadata record (its name graph shrinks to
    // a small fraction) outgrew four times the stream, and each growth copied it all into fresh
    // memory beside the old: a good part of opening a large container, and of its peak. Kept below
    // the size at which the allocator reports an allocation as large.
    const uint64_t room = std::min<uint64_t>({brotliRoomRatio * uint64_t{size}, settings.cap, brotliRoomMost});
    try {
      out.reserve(static_cast<size_t>(room));
    } catch (const std::bad_alloc&) {
      out.reserve(static_cast<size_t>(std::min<uint64_t>(4 * uint64_t{size}, settings.cap)));
    }
  }
  size_t inLeft = size;
  const auto* next = reinterpret_cast<const uint8_t*>(buf);
  for (;;) {
    size_t room = 0;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &inLeft, &next, &room, nullptr, nullptr);
    const size_t before = out.size();
    while (BrotliDecoderHasMoreOutput(decoder.get())) {
      size_t taken = 0;  // as much as the window holds
      const auto* chunk = reinterpret_cast<const char*>(BrotliDecoderTakeOutput(decoder.get(), &taken));
      if (taken > settings.cap - std::min<uint64_t>(out.size(), settings.cap)) return false;
      if (taken > out.capacity() - out.size()) {
        // Past the reservation the room doubles, as it would grow by appending.
        out.reserve(static_cast<size_t>(
            std::min<uint64_t>(std::max(out.size() + taken, 2 * out.capacity()), settings.cap)));
      }
      out.insert(out.end(), chunk, chunk + taken);
    }
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return true;
    throwIfOutOfMemory(result == BROTLI_DECODER_RESULT_ERROR && brotliOutOfMemory(decoder.get()));
    // Needing more input with all of it taken means the stream was cut short; asking for room
    // while handing nothing out would never end.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || out.size() == before) return false;
  }
}

}  // namespace brivok::codec
