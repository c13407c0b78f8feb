/*
 * Gives the compression tests one shared set of methods and level rows to loop over, with
 * printable names for the generated test names. It also fixes the level values each row should
 * pass to the libraries and the exact warning texts Hash logs. The name and tag arrays are indexed
 * by a method's underlying value, so their order must follow the enum's numbering. A test hands
 * Hash's stream to directDecode together with the length it must produce, or hands directEncode's
 * stream to Hash. Either helper throws a std::runtime_error starting with "direct" when the
 * library rejects the work.
 */
#pragma once
// Shared by the compression tests of Hash: the methods and rows with their names, levels and
// warning texts, and each library called directly, without Hash, so a stream is checked by a
// decoder that shares no code with the one under test. The log capture and the sample inputs come
// from the support library.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <bzlib.h>
#include <lz4.h>
#include <lzma.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/hash.hpp"
#include "lib/density.hpp"
#include "lib/lizard.hpp"
#include "runtime/log.hpp"
#include "support/log_capture.hpp"
#include "support/samples.hpp"

namespace brivok::testing {

using Method = Hash::method_t;
using Row = Hash::level_t;

// Every method that the matrix and the per-method loops visit, NONE included; loops that need a
// real codec skip NONE themselves.
inline constexpr Method allMethods[] = {Method::NONE,   Method::LZ4,     Method::LZMA,
                                        Method::ZSTD,   Method::GZIP,    Method::BZIP2,
                                        Method::BROTLI, Method::LIZARD,  Method::SNAPPY,
                                        Method::DEFLATE, Method::DENSITY};
// The three rows, in the order that the matrix and the per-row loops take them.
inline constexpr Row allRows[] = {Row::BEST, Row::SPEED, Row::NORMAL};

inline const char* methodName(Method method) {
  static const char* const names[] = {"NONE",   "LZ4",    "LZMA",   "ZSTD",    "GZIP",   "BZIP2",
                                      "BROTLI", "LIZARD", "SNAPPY", "DEFLATE", "DENSITY"};
  // Indexes by the enum's underlying value; any value past the eleventh name yields "UNKNOWN"
  // instead of a read past the array.
  const auto index = static_cast<size_t>(method);
  return index < std::size(names) ? names[index] : "UNKNOWN";
}

// A value that matches none of the three cases falls out of the switch and is named "NONE".
inline const char* rowName(Row row) {
  switch (row) {
    case Row::BEST: return "BEST";
    case Row::SPEED: return "SPEED";
    case Row::NORMAL: return "NORMAL";
  }
  return "NONE";
}

// The level values of each row, as the libraries receive them.
struct Levels {
  // Acceleration for LZ4_compress_fast; lz4Length passes it on, so the LZ4 refusal rule depends on
  // the row.
  int lz4Acceleration;
  // zlib level for deflateInit2, where -1 is zlib's default level.
  int zlib;
  // zstd level; the test clamps it to ZSTD_maxCLevel before comparing, so 100 stands for the
  // highest level.
  int zstd;
  // Lizard level, which the test expects to find as the first byte of a Lizard stream.
  int lizard;
};
inline Levels levelsOf(Row row) {
  switch (row) {
    case Row::BEST: return {0, 9, 100, 49};
    case Row::SPEED: return {3, 1, 3, 10};
    case Row::NORMAL: return {1, -1, 22, 17};
  }
  // Reached only by a row outside the three cases; these are the values the test expects of a Hash
  // whose row was never set.
  return {1, -1, 3, 17};
}

// The warnings a method logs, as the log's subscriber receives them.
inline std::string compressWarning(Method method) {
  // Indexed by the method's value, so the order must match the enum; NONE has an empty tag.
  static const char* const tags[] = {"",        "Lz4",    "LZma",   "Zstandard", "GZip",  "BZip2",
                                     "Brotli",  "Lizard", "Snappy", "Deflate",   "Density"};
  // For example, GZIP gives "GZip: Compress failed".
  return std::string(tags[static_cast<size_t>(method)]) + ": Compress failed";
}
inline std::string decompressWarning(Method method, bool textOutput = false) {
  static const char* const tags[] = {"",        "Lz4",    "LZma",   "Zstandard", "GZip",  "BZip2",
                                     "Brotli",  "Lizard", "Snappy", "Deflate",   "Density"};
  // Vector output logs a lowercase "decompress" for most methods; text output, and LIZARD, SNAPPY
  // and DENSITY with either output, log the capitalised form. ZSTD therefore gives "Zstandard:
  // decompress failed" into a vector and "Zstandard: Decompress failed" into a string.
  const bool capital = textOutput || method == Method::LIZARD || method == Method::SNAPPY ||
                       method == Method::DENSITY;
  return std::string(tags[static_cast<size_t>(method)]) +
         (capital ? ": Decompress failed" : ": decompress failed");
}

// ---- the libraries called directly ----

// Decodes a stream with the library alone, given the length it must decode to; throws when the
// library refuses it.
inline std::vector<char> directDecode(Method method, const std::vector<char>& stream,
                                      size_t expected) {
  // Sized to exactly the expected length, so each library writes into fixed room and any other
  // count is treated as a failure.
  std::vector<char> out(expected);
  const char* in = stream.data();
  const size_t size = stream.size();
  // An exception thrown here surfaces in the calling test as a failure, so no result vector is
  // ever compared.
  auto fail = [&](const char* what) { throw std::runtime_error(std::string("direct ") + what); };
  switch (method) {
    // A NONE stream is the input itself, so no length check applies.
    case Method::NONE: return stream;
    case Method::LZ4: {
      // Returns the decoded byte count, or a negative number when the block is malformed or the
      // room is too small.
      const int written = LZ4_decompress_safe(in, out.data(), static_cast<int>(size),
                                              static_cast<int>(expected));
      if (written != static_cast<int>(expected)) fail("lz4");
      break;
    }
    case Method::LZMA: {
      // No memory limit, no flags and the default allocator. The whole xz stream, including its
      // index and footer, must be present and must decode to exactly expected bytes.
      uint64_t memory = UINT64_MAX;
      size_t inPos = 0, outPos = 0;
      if (lzma_stream_buffer_decode(&memory, 0, nullptr, reinterpret_cast<const uint8_t*>(in),
                                    &inPos, size, reinterpret_cast<uint8_t*>(out.data()),
                                    &outPos, expected) != LZMA_OK ||
          outPos != expected) {
        fail("lzma");
      }
      break;
    }
    case Method::ZSTD: {
      // Works whether or not the frame states its content size, provided the room is large enough.
      const size_t written = ZSTD_decompress(out.data(), expected, in, size);
      if (ZSTD_isError(written) || written != expected) fail("zstd");
      break;
    }
    case Method::GZIP:
    case Method::DEFLATE: {
      // Shadows the vector parameter; in and size were taken from it beforehand.
      z_stream stream{};
      // 31 reads a gzip wrapper with its header and CRC trailer; -15 reads raw deflate with no
      // wrapper.
      if (inflateInit2(&stream, method == Method::GZIP ? 31 : -15) != Z_OK) fail("inflateInit");
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
      stream.avail_in = static_cast<uInt>(size);
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(expected);
      // A single call covers the whole input and the whole room.
      const int result = inflate(&stream, Z_SYNC_FLUSH);
      // A gzip member must reach its end, which also checks the trailer. Hash's raw deflate is
      // sync-flushed with no final block, so inflate never reports an end; that stream counts as
      // whole once every input byte is consumed without an error.
      const bool whole = method == Method::GZIP ? result == Z_STREAM_END
                                                : (result == Z_OK || result == Z_BUF_ERROR) &&
                                                      stream.avail_in == 0;
      const size_t written = expected - stream.avail_out;
      // Freed before any throw, so a failing case does not leave the inflate state allocated.
      inflateEnd(&stream);
      if (!whole || written != expected) fail("zlib");
      break;
    }
    case Method::BZIP2: {
      // Holds the room on the way in and the bytes written on the way out.
      auto written = static_cast<unsigned>(expected);
      // The two trailing zeros select the normal decoder rather than the small-memory one, and no
      // verbose output.
      if (BZ2_bzBuffToBuffDecompress(out.data(), &written, const_cast<char*>(in),
                                     static_cast<unsigned>(size), 0, 0) != BZ_OK ||
          written != expected) {
        fail("bzip2");
      }
      break;
    }
    case Method::BROTLI: {
      // Holds the room on the way in and the bytes written on the way out.
      size_t written = expected;
      if (BrotliDecoderDecompress(size, reinterpret_cast<const uint8_t*>(in), &written,
                                  reinterpret_cast<uint8_t*>(out.data())) !=
              BROTLI_DECODER_RESULT_SUCCESS ||
          written != expected) {
        fail("brotli");
      }
      break;
    }
    case Method::LIZARD: {
      const int written = lib::Lizard_decompress_safe(in, out.data(), static_cast<int>(size),
                                                      static_cast<int>(expected));
      if (written != static_cast<int>(expected)) fail("lizard");
      break;
    }
    case Method::SNAPPY: {
      size_t written = expected;
      if (snappy_uncompress(in, size, out.data(), &written) != SNAPPY_OK || written != expected) {
        fail("snappy");
      }
      break;
    }
    case Method::DENSITY: {
      // Density reports a state and a count, and both must show that the whole output was
      // produced.
      const auto result = lib::density_decompress(in, size, out.data(), expected);
      if (result.state != lib::DensityState::Ok || result.bytesWritten != expected) {
        fail("density");
      }
      break;
    }
  }
  return out;
}

// Encodes with the library alone, in the library's own usual way (not necessarily Hash's
// settings): the other direction of stream identity.
inline std::vector<char> directEncode(Method method, const std::vector<char>& input) {
  const char* in = input.data();
  const size_t size = input.size();
  // Grown to each library's worst-case bound before encoding and cut back to the bytes written
  // afterwards.
  std::vector<char> out;
  auto fail = [&](const char* what) { throw std::runtime_error(std::string("direct ") + what); };
  switch (method) {
    case Method::NONE: return input;
    case Method::LZ4: {
      // LZ4's worst-case length for this input, so compression cannot run out of room.
      out.resize(LZ4_compressBound(static_cast<int>(size)));
      const int written = LZ4_compress_default(in, out.data(), static_cast<int>(size),
                                               static_cast<int>(out.size()));
      // LZ4 returns 0 when it fails.
      if (written <= 0) fail("lz4");
      out.resize(written);
      break;
    }
    case Method::LZMA: {
      out.resize(lzma_stream_buffer_bound(size));
      size_t written = 0;
      // Preset 6 with a CRC64 check, unlike the check-less LZMA2 options that the test's xzLength
      // rebuilds for Hash.
      if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                  reinterpret_cast<const uint8_t*>(in), size,
                                  reinterpret_cast<uint8_t*>(out.data()), &written,
                                  out.size()) != LZMA_OK) {
        fail("lzma");
      }
      out.resize(written);
      break;
    }
    case Method::ZSTD: {
      // Streamed without a pledged size, so the frame states no length.
      ZSTD_CStream* stream = ZSTD_createCStream();
      // Level 3.
      ZSTD_initCStream(stream, 3);
      // One output chunk of the recommended size, reused on every pass.
      std::vector<char> chunk(ZSTD_CStreamOutSize());
      ZSTD_inBuffer source{in, size, 0};
      for (;;) {
        ZSTD_outBuffer sink{chunk.data(), chunk.size(), 0};
        // With ZSTD_e_end, each call returns how many bytes the frame still has to flush; zero
        // means the frame is closed.
        const size_t left = ZSTD_compressStream2(stream, &sink, &source, ZSTD_e_end);
        if (ZSTD_isError(left)) fail("zstd");
        // Appends only what this pass wrote.
        out.insert(out.end(), chunk.data(), chunk.data() + sink.pos);
        if (left == 0) break;
      }
      ZSTD_freeCStream(stream);
      break;
    }
    case Method::GZIP:
    case Method::DEFLATE: {
      z_stream stream{};
      // Level 6 and memory level 8; 31 writes a gzip wrapper and -15 writes raw deflate, matching
      // what directDecode reads.
      deflateInit2(&stream, 6, Z_DEFLATED, method == Method::GZIP ? 31 : -15, 8,
                   Z_DEFAULT_STRATEGY);
      out.resize(deflateBound(&stream, size) + 16);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
      stream.avail_in = static_cast<uInt>(size);
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      // DEFLATE: sync-flushed and without a final block, as the container stores it.
      const int result = deflate(&stream, method == Method::GZIP ? Z_FINISH : Z_SYNC_FLUSH);
      // Z_FINISH ends with Z_STREAM_END, while a sync flush that fits ends with Z_OK.
      if (result != Z_STREAM_END && result != Z_OK) fail("zlib");
      // Drops the room that was not used.
      out.resize(out.size() - stream.avail_out);
      deflateEnd(&stream);
      break;
    }
    case Method::BZIP2: {
      // Room for the input plus one percent plus 601 bytes; the block size below is 9, where the
      // test's bzip2Length uses 5.
      out.resize(size + size / 100 + 601);
      auto written = static_cast<unsigned>(out.size());
      if (BZ2_bzBuffToBuffCompress(out.data(), &written, const_cast<char*>(in),
                                   static_cast<unsigned>(size), 9, 0, 0) != BZ_OK) {
        fail("bzip2");
      }
      out.resize(written);
      break;
    }
    case Method::BROTLI: {
      size_t written = BrotliEncoderMaxCompressedSize(size);
      out.resize(written);
      // Quality 5, the default window and text mode.
      if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, size,
                                 reinterpret_cast<const uint8_t*>(in), &written,
                                 reinterpret_cast<uint8_t*>(out.data()))) {
        fail("brotli");
      }
      out.resize(written);
      break;
    }
    case Method::LIZARD: {
      out.resize(lib::Lizard_compressBound(static_cast<int>(size)));
      // Lizard level 20.
      const int written = lib::Lizard_compress(in, out.data(), static_cast<int>(size),
                                               static_cast<int>(out.size()), 20);
      if (written <= 0) fail("lizard");
      out.resize(written);
      break;
    }
    case Method::SNAPPY: {
      size_t written = snappy_max_compressed_length(size);
      out.resize(written);
      if (snappy_compress(in, size, out.data(), &written) != SNAPPY_OK) fail("snappy");
      out.resize(written);
      break;
    }
    case Method::DENSITY: {
      // The room the Density library states as enough for this input.
      out.resize(lib::density_compress_safe_size(size));
      const auto result = lib::density_compress(in, size, out.data(), out.size());
      if (result.state != lib::DensityState::Ok) fail("density");
      out.resize(result.bytesWritten);
      break;
    }
  }
  return out;
}

}  // namespace brivok::testing
