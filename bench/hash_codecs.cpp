// Throughput of every compression method at every level row through Hash, against the same
// library called directly with the same settings, on one buffer of real installed files.
//
// usage: bench_hash_codecs [FILE-OR-DIRECTORY [MiB]]
//   Without a path the buffer is cut from /usr/share/doc, /usr/share/man, /usr/share/locale,
//   /usr/include, /usr/share and /usr/lib, walked in name order (links skipped), 64 MiB by
//   default. The slowest settings run on a prefix of the buffer, named in the table.
//
// Decompression through Hash runs with the cap set to the result's size, as a caller that knows
// it does ("dec Hash"), and with the default cap ("no size"). "direct" gets what Hash gets: where the stream states or implies its length (LZMA, ZSTD, GZIP,
// Snappy) or Hash finds it from the stream's framing (LZ4, Lizard, Density) the direct call is
// handed the true length; BZIP2, Brotli and DEFLATE streams carry none, so the direct call grows
// its room the same way Hash does, and the "known" column shows those libraries handed the length.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <bzlib.h>
#include <lz4.h>
#include <malloc.h>
#include <lzma.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "container/hash.hpp"
#include "lib/density.hpp"
#include "lib/lizard.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace {

using brivok::Hash;
using Method = Hash::method_t;
using Row = Hash::level_t;
using Bytes = std::vector<char>;
namespace fs = std::filesystem;
namespace lib = brivok::lib;

// ---- the buffer ----

void appendFile(const fs::path& path, Bytes& buffer, size_t limit) {
  // Reads the file in 64 KiB pieces, each read asking for no more than the room left under limit,
  // so the buffer never grows past limit and a file larger than that room is cut short rather than
  // skipped; a file that cannot be opened adds nothing.
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  std::vector<char> chunk(1 << 16);
  while (buffer.size() < limit && file) {
    file.read(chunk.data(), static_cast<std::streamsize>(
                                std::min(chunk.size(), limit - buffer.size())));
    // gcount is what the last read really delivered, which is short at end of file or at the
    // limit, so only those bytes are appended.
    buffer.insert(buffer.end(), chunk.data(), chunk.data() + file.gcount());
  }
}

// symlink_status does not follow links, so a root that is a link is neither a regular file nor a
// directory here and adds nothing. Entries are sorted by full path, and files and subdirectories
// are taken in that one order, depth first.
void appendTree(const fs::path& root, Bytes& buffer, size_t limit) {
  std::error_code error;
  if (fs::is_regular_file(fs::symlink_status(root, error))) {
    appendFile(root, buffer, limit);
    return;
  }
  if (!fs::is_directory(fs::symlink_status(root, error))) return;
  std::vector<fs::path> entries;
  // skip_permission_denied lets a directory that cannot be read yield no entries instead of an
  // error.
  for (const auto& entry : fs::directory_iterator(root, fs::directory_options::skip_permission_denied, error)) {
    entries.push_back(entry.path());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    // Checked before each entry, so once the buffer is full no further entry is opened or
    // descended into.
    if (buffer.size() >= limit) return;
    if (fs::is_symlink(fs::symlink_status(entry, error))) continue;
    appendTree(entry, buffer, limit);
  }
}

// The size argument is in MiB and shifted into bytes: "16" gives 16 << 20 = 16777216. Text that is
// not a number reads as 0, which gives an empty buffer that main rejects.
Bytes makeBuffer(int argc, char** argv) {
  const size_t limit = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64) << 20;
  Bytes buffer;
  buffer.reserve(limit);
  if (argc > 1) {
    appendTree(argv[1], buffer, limit);
  } else {
    for (const char* root : {"/usr/share/doc", "/usr/share/man", "/usr/share/locale", "/usr/include",
                             "/usr/share", "/usr/lib"}) {
      appendTree(root, buffer, limit);
    }
  }
  return buffer;
}

// ---- the libraries called directly, with Hash's settings ----

struct Levels {
  int lz4;
  int zlib;
  int zstd;
  int lizard;
};
Levels levelsOf(Row row) {
  switch (row) {
    case Row::BEST: return {0, 9, 100, 49};
    case Row::SPEED: return {3, 1, 3, 10};
    case Row::NORMAL: return {1, -1, 22, 17};
  }
  // Reached only for a row value that is none of the three named above.
  return {1, -1, 3, 17};
}

// Sizes out to the library's room for the input, compresses, shrinks out to the bytes written, and
// returns whether the library reported success.
bool directCompress(Method method, Row row, const Bytes& in, Bytes& out) {
  const Levels levels = levelsOf(row);
  const size_t size = in.size();
  switch (method) {
    case Method::LZ4: {
      out.resize(LZ4_compressBound(static_cast<int>(size)));
      const int written = LZ4_compress_fast(in.data(), out.data(), static_cast<int>(size),
                                            static_cast<int>(out.size()), levels.lz4);
      // A result of zero or less leaves out empty.
      out.resize(written > 0 ? written : 0);
      return written > 0;
    }
    case Method::LZMA: {
      // Fixed LZMA2 options rather than a preset, with no integrity check. The room is one byte
      // short of the input, so a stream that would not be smaller than the input makes the encoder
      // fail and the call return false.
      lzma_options_lzma options{};
      options.dict_size = 1048576;
      options.lc = 3;
      options.pb = 2;
      options.mode = LZMA_MODE_FAST;
      options.nice_len = 128;
      options.mf = LZMA_MF_HC3;
      options.depth = 4;
      // liblzma reads the filter chain up to the LZMA_VLI_UNKNOWN entry.
      lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
      out.resize(size - 1);
      size_t written = 0;
      const bool done = lzma_stream_buffer_encode(filters, LZMA_CHECK_NONE, nullptr,
                                                  reinterpret_cast<const uint8_t*>(in.data()),
                                                  size, reinterpret_cast<uint8_t*>(out.data()),
                                                  &written, size - 1) == LZMA_OK;
      out.resize(written);
      return done;
    }
    case Method::ZSTD: {
      // A new context is made and freed inside every call, so that cost is part of the timed run.
      ZSTD_CCtx* context = ZSTD_createCCtx();
      out.resize(ZSTD_compressBound(size));
      const size_t written = ZSTD_compressCCtx(context, out.data(), out.size(), in.data(), size,
                                               std::min(levels.zstd, ZSTD_maxCLevel()));
      ZSTD_freeCCtx(context);
      out.resize(ZSTD_isError(written) ? 0 : written);
      return !out.empty();
    }
    case Method::GZIP:
    case Method::DEFLATE: {
      // Both go through zlib: window bits 31 write a gzip wrapper around a 15-bit window and -15
      // write raw deflate with no header; DEFLATE also uses a smaller memory level and Huffman
      // coding only.
      const bool gzip = method == Method::GZIP;
      z_stream stream{};
      deflateInit2(&stream, levels.zlib, Z_DEFLATED, gzip ? 31 : -15, gzip ? 9 : 4,
                   gzip ? Z_DEFAULT_STRATEGY : Z_HUFFMAN_ONLY);
      // GZIP gets only the input's size as room, so a stream that would not fit never reaches
      // Z_STREAM_END and the call fails; DEFLATE gets deflateBound plus 16 bytes.
      out.resize(gzip ? size : deflateBound(&stream, size) + 16);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      stream.avail_in = static_cast<uInt>(size);
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      // GZIP finishes its stream; DEFLATE only sync-flushes, so its stream ends on a byte boundary
      // with no final block, and Z_OK is its success. The decoder below relies on this when it
      // decides a raw stream is done.
      const int result = deflate(&stream, gzip ? Z_FINISH : Z_SYNC_FLUSH);
      // The bytes written are the room given minus the room left.
      out.resize(out.size() - stream.avail_out);
      deflateEnd(&stream);
      return gzip ? result == Z_STREAM_END : result == Z_OK;
    }
    case Method::BZIP2: {
      // Room equal to the input: a stream that does not fit fails and out is emptied. Block size
      // 5, no verbose output and the library's default work factor.
      out.resize(size);
      auto written = static_cast<unsigned>(size);
      const bool done = BZ2_bzBuffToBuffCompress(out.data(), &written, const_cast<char*>(in.data()),
                                                 static_cast<unsigned>(size), 5, 0, 0) == BZ_OK;
      out.resize(done ? written : 0);
      return done;
    }
    case Method::BROTLI: {
      // Default encoder parameters; the row does not change them.
      BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
      out.resize(BrotliEncoderMaxCompressedSize(size));
      size_t inLeft = size, outLeft = out.size();
      const auto* next = reinterpret_cast<const uint8_t*>(in.data());
      auto* write = reinterpret_cast<uint8_t*>(out.data());
      bool done = true;
      // Called until the encoder reports the stream finished or a call fails; with room at the
      // library's maximum size, one pass normally finishes.
      while (done && !BrotliEncoderIsFinished(state)) {
        done = BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &inLeft, &next,
                                           &outLeft, &write, nullptr);
      }
      BrotliEncoderDestroyInstance(state);
      out.resize(out.size() - outLeft);
      return done;
    }
    case Method::LIZARD: {
      out.resize(lib::Lizard_compressBound(static_cast<int>(size)));
      const int written = lib::Lizard_compress(in.data(), out.data(), static_cast<int>(size),
                                               static_cast<int>(out.size()), levels.lizard);
      out.resize(written > 0 ? written : 0);
      return written > 0;
    }
    case Method::SNAPPY: {
      // Holds the room before the call and the packed length after it.
      size_t written = snappy_max_compressed_length(size);
      out.resize(written);
      const bool done = snappy_compress(in.data(), size, out.data(), &written) == SNAPPY_OK;
      out.resize(written);
      return done;
    }
    case Method::DENSITY: {
      out.resize(lib::density_compress_safe_size(size));
      const auto result = lib::density_compress(in.data(), size, out.data(), out.size());
      // Shrunk to the bytes written even on failure; the returned state tells which.
      out.resize(result.bytesWritten);
      return result.state == lib::DensityState::Ok;
    }
    // NONE is not compressed here and returns false.
    case Method::NONE: break;
  }
  return false;
}

// Streaming decoders for the streams that state no length: the room starts where Hash starts it
// and doubles.
template <typename Step>
bool growing(Bytes& out, size_t first, Step step) {
  out.resize(std::max<size_t>(first, 1));
  size_t used = 0;
  for (;;) {
    // Grown only when every byte is used; otherwise the step is called again with the room it
    // left.
    if (used == out.size()) out.resize(out.size() * 2);
    const int state = step(out.data() + used, out.size() - used, used);
    if (state > 0) break;
    if (state < 0) return false;
  }
  out.resize(used);
  return true;
}

// original is the true length. known decides whether the decoders of length-less streams start
// their room at that length or at the multiple of the input size used as a first guess.
bool directDecompress(Method method, const Bytes& in, size_t original, bool known, Bytes& out) {
  const size_t size = in.size();
  switch (method) {
    case Method::LZ4:
      // An LZ4 block states no length, so it is decoded into exactly original bytes and must fill
      // them.
      out.resize(original);
      return LZ4_decompress_safe(in.data(), out.data(), static_cast<int>(size),
                                 static_cast<int>(original)) == static_cast<int>(original);
    case Method::LZMA: {
      out.resize(original);
      // The decoder's memory limit, passed by address as liblzma requires; flags 0.
      uint64_t memory = 134217728;
      size_t inPos = 0, outPos = 0;
      return lzma_stream_buffer_decode(&memory, 0, nullptr,
                                       reinterpret_cast<const uint8_t*>(in.data()), &inPos, size,
                                       reinterpret_cast<uint8_t*>(out.data()), &outPos,
                                       original) == LZMA_OK;
    }
    case Method::ZSTD: {
      // Sized from the length the ZSTD frame header states; success needs exactly original bytes.
      out.resize(ZSTD_getFrameContentSize(in.data(), size));
      ZSTD_DCtx* context = ZSTD_createDCtx();
      const size_t written = ZSTD_decompressDCtx(context, out.data(), out.size(), in.data(), size);
      ZSTD_freeDCtx(context);
      return written == original;
    }
    case Method::GZIP: {
      out.resize(original);
      z_stream stream{};
      inflateInit2(&stream, 31);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      stream.avail_in = static_cast<uInt>(size);
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(original);
      // Window bits 31 expect the gzip wrapper; one Z_FINISH call into exactly original bytes must
      // reach the stream's end.
      const int result = inflate(&stream, Z_FINISH);
      inflateEnd(&stream);
      return result == Z_STREAM_END;
    }
    case Method::DEFLATE: {
      z_stream stream{};
      inflateInit2(&stream, -15);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      stream.avail_in = static_cast<uInt>(size);
      // The raw stream has no final block, so decoding is taken as done when all input is used and
      // room is still left, meaning inflate stopped for want of input, not room.
      const bool done = growing(out, known ? original : 2 * size, [&](char* at, size_t room, size_t& used) {
        stream.next_out = reinterpret_cast<Bytef*>(at);
        stream.avail_out = static_cast<uInt>(room);
        const int result = inflate(&stream, Z_NO_FLUSH);
        used += room - stream.avail_out;
        if (result != Z_OK && result != Z_BUF_ERROR && result != Z_STREAM_END) return -1;
        // If the output fills exactly as the input runs out, avail_out is 0 and the step returns
        // 0; the room doubles, inflate writes nothing and returns Z_BUF_ERROR, which is accepted,
        // and avail_out is now nonzero, so the step returns 1.
        return stream.avail_in == 0 && stream.avail_out != 0 ? 1 : 0;
      });
      inflateEnd(&stream);
      return done;
    }
    case Method::BZIP2: {
      bz_stream stream{};
      BZ2_bzDecompressInit(&stream, 0, 0);
      stream.next_in = const_cast<char*>(in.data());
      stream.avail_in = static_cast<unsigned>(size);
      // bzip2 marks its end, so only BZ_STREAM_END finishes; BZ_OK means the room filled and more
      // is needed.
      const bool done = growing(out, known ? original : 2 * size, [&](char* at, size_t room, size_t& used) {
        stream.next_out = at;
        stream.avail_out = static_cast<unsigned>(room);
        const int result = BZ2_bzDecompress(&stream);
        used += room - stream.avail_out;
        if (result == BZ_STREAM_END) return 1;
        return result == BZ_OK ? 0 : -1;
      });
      BZ2_bzDecompressEnd(&stream);
      return done;
    }
    case Method::BROTLI: {
      BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
      size_t inLeft = size;
      const auto* next = reinterpret_cast<const uint8_t*>(in.data());
      // Starts at four times the input when the length is not known. All input is handed over at
      // once, so any result but success or a request for more output is a failure.
      const bool done = growing(out, known ? original : 4 * size, [&](char* at, size_t room, size_t& used) {
        size_t left = room;
        auto* write = reinterpret_cast<uint8_t*>(at);
        const auto result =
            BrotliDecoderDecompressStream(state, &inLeft, &next, &left, &write, nullptr);
        used += room - left;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return 1;
        return result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT ? 0 : -1;
      });
      BrotliDecoderDestroyInstance(state);
      return done;
    }
    case Method::LIZARD:
      // Like LZ4, the Lizard block is decoded into exactly original bytes and must fill them.
      out.resize(original);
      return lib::Lizard_decompress_safe(in.data(), out.data(), static_cast<int>(size),
                                         static_cast<int>(original)) ==
             static_cast<int>(original);
    case Method::SNAPPY: {
      // The Snappy stream states its length; it sizes out, then stated carries the room in and the
      // decoded length out.
      size_t stated = 0;
      snappy_uncompressed_length(in.data(), size, &stated);
      out.resize(stated);
      return snappy_uncompress(in.data(), size, out.data(), &stated) == SNAPPY_OK;
    }
    case Method::DENSITY: {
      // Decoded into exactly original bytes; success is judged by the returned state.
      out.resize(original);
      return lib::density_decompress(in.data(), size, out.data(), original).state ==
             lib::DensityState::Ok;
    }
    case Method::NONE: break;
  }
  return false;
}

// ---- timing ----

// The calling thread's processor time (user and system): other work on a shared machine moves
// wall-clock times by tens of percent, this far less.
double threadSeconds() {
  // Time spent in other threads and while this one waits is not counted.
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double seconds(const std::function<void()>& work) {
  const double start = threadSeconds();
  work();
  return threadSeconds() - start;
}

// The best of `rounds` runs of each, the two taking turns so that load on the machine falls on
// both alike.
std::pair<double, double> race(int rounds, const std::function<void()>& first,
                               const std::function<void()>& second) {
  // Start above any real time, so the first run of each sets its best.
  double a = 1e30, b = 1e30;
  for (int round = 0; round < rounds; ++round) {
    // Even rounds run first then second, odd rounds the reverse, so neither side always runs right
    // after the other.
    if (round % 2 == 0) {
      a = std::min(a, seconds(first));
      b = std::min(b, seconds(second));
    } else {
      b = std::min(b, seconds(second));
      a = std::min(a, seconds(first));
    }
  }
  return {a, b};
}

const char* methodName(Method method) {
  // Indexed by the method's numeric value, so this order must match that of Hash::method_t.
  static const char* const names[] = {"NONE",   "LZ4",    "LZMA",   "ZSTD",    "GZIP",   "BZIP2",
                                      "BROTLI", "LIZARD", "SNAPPY", "DEFLATE", "DENSITY"};
  return names[static_cast<size_t>(method)];
}
// Any row that is neither BEST nor SPEED is named NORMAL.
const char* rowName(Row row) {
  return row == Row::BEST ? "BEST" : row == Row::SPEED ? "SPEED" : "NORMAL";
}

// The prefix the slowest settings run on, in MiB.
size_t prefixFor(Method method, Row row, size_t whole) {
  // Worked in whole MiB and returned in bytes, at most whole: for a 64 MiB buffer ZSTD at BEST
  // gets 2 << 20 = 2097152 bytes and LZ4 the whole buffer; a buffer of 64.5 MiB gives LZ4 64 MiB,
  // dropping the tail.
  size_t mebibytes = whole >> 20;
  if (method == Method::BROTLI) mebibytes = 1;
  if (method == Method::ZSTD && row != Row::SPEED) mebibytes = 2;
  if (method == Method::LIZARD && row == Row::BEST) mebibytes = 2;
  // Applied last, so BZIP2 and LZMA get 4 MiB at every row.
  if (method == Method::BZIP2 || method == Method::LZMA) mebibytes = 4;
  return std::min(whole, mebibytes << 20);
}

}  // namespace

int main(int argc, char** argv) {
  // Freed results stay with the allocator, so that each run measures the codecs and not the
  // kernel handing out fresh pages (very slow on some virtual machines), for both sides alike.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  // With both thresholds at 1 GiB, blocks below that come from the heap rather than mappings of
  // their own, and freed memory is not handed back to the kernel.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const Bytes buffer = makeBuffer(argc, argv);
  // Also catches the empty buffer from an unreadable path or a size of 0.
  if (buffer.size() < (1 << 20)) {
    std::fprintf(stderr, "too little data\n");
    return 1;
  }
  brivok::Framework fmk;
  brivok::Log log(&fmk, "");
  log.mode({brivok::Log::mode_t::CONSOLE});
  std::printf("buffer: %.1f MiB of installed files; MB of uncompressed data per second of thread "
              "time, best of several runs\n",
              buffer.size() / 1048576.0);
  std::printf("%-8s %-6s %5s %6s | %9s %9s %7s %6s | %9s %9s %7s | %9s %7s %9s\n", "method",
              "row", "MiB", "ratio", "comp Hash", "direct", "over", "A/A", "dec Hash", "direct",
              "over", "no size", "over", "known");
  const Method methods[] = {Method::LZ4,    Method::LZMA,   Method::ZSTD,   Method::GZIP,
                            Method::BZIP2,  Method::BROTLI, Method::LIZARD, Method::SNAPPY,
                            Method::DEFLATE, Method::DENSITY};
  const Row rows[] = {Row::BEST, Row::SPEED, Row::NORMAL};
  double worst = 0;
  for (Method method : methods) {
    for (Row row : rows) {
      // A copy of the prefix, so every method and row starts from its own input.
      const Bytes input(buffer.begin(), buffer.begin() + prefixFor(method, row, buffer.size()));
      // Many runs of the small prefixes: a slow codec's few runs vary most with other load.
      const int rounds = input.size() >= (32u << 20) ? 7 : 15;
      // A fresh Hash per method and row, its level set before any call.
      Hash hash(&log);
      hash.level(row);
      // Every call gets a new, empty output, as the part-file writer and readers give it.
      Bytes viaHash, viaDirect;
      const auto [compressHash, compressDirect] = race(
          rounds,
          [&] {
            Bytes out;
            hash.compress(input.data(), input.size(), method, out);
            // The last result is kept for the checks below; the one it replaces is freed when out
            // goes out of scope, inside the timed run, on both sides alike.
            viaHash.swap(out);
          },
          [&] {
            Bytes out;
            directCompress(method, row, input, out);
            viaDirect.swap(out);
          });
      // Only Hash's output decides refusal; the row is then skipped with no decompression.
      if (viaHash.empty()) {
        std::printf("%-8s %-6s refused\n", methodName(method), rowName(row));
        continue;
      }
      // Decompression through Hash as the part-file reader calls it, with the frame's size as
      // the cap; and, in the "no size" column, with the default cap, knowing nothing.
      Bytes back, backDirect, backKnown, backUnsized;
      // The cap is the true size for this race and reset before the next one.
      hash.cap(input.size());
      const auto [decompressHash, decompressDirect] = race(
          rounds,
          [&] {
            Bytes out;
            hash.decompress(viaHash.data(), viaHash.size(), method, out);
            back.swap(out);
          },
          [&] {
            Bytes out;
            // Unsized direct decoders start at their guessed room here, matching how the header
            // describes the direct column.
            directDecompress(method, viaHash, input.size(), false, out);
            backDirect.swap(out);
          });
      hash.cap(0);
      // The empty first function only lets race give the best of rounds; the second time is the
      // one used.
      const double unsizedHash = race(rounds, [] {}, [&] {
                                   Bytes out;
                                   hash.decompress(viaHash.data(), viaHash.size(), method, out);
                                   backUnsized.swap(out);
                                 }).second;
      // The methods whose streams state no length, the only ones that get the "known" column.
      const bool unsized = method == Method::BZIP2 || method == Method::BROTLI ||
                           method == Method::DEFLATE;
      double known = 0;
      if (unsized) {
        known = race(rounds, [] {}, [&] {
                  Bytes out;
                  directDecompress(method, viaHash, input.size(), true, out);
                  backKnown.swap(out);
                }).second;
      }
      // Every decoded copy must equal the input; one mismatch ends the program with status 1
      // before the row is printed.
      if (back != input || backDirect != input || backUnsized != input ||
          (unsized && backKnown != input)) {
        std::printf("%-8s %-6s ROUND TRIP MISMATCH\n", methodName(method), rowName(row));
        return 1;
      }
      // The same direct compression raced against itself: how far two identical runs differ
      // on this machine now, the floor below which an overhead is not told apart.
      Bytes scratch;
      const auto [sameFirst, sameSecond] = race(
          rounds,
          [&] {
            Bytes out;
            directCompress(method, row, input, out);
            scratch.swap(out);
          },
          [&] {
            Bytes out;
            directCompress(method, row, input, out);
            scratch.swap(out);
          });
      // Percent apart of two identical runs: 0.101 s against 0.100 s gives 1.0.
      const double noise = 100 * std::abs(sameFirst / sameSecond - 1);
      const double megabytes = input.size() / 1e6;
      // Percent over the direct call: Hash at 0.11 s and direct at 0.10 s give 10.0; negative when
      // Hash is faster.
      const double compressOver = 100 * (compressHash / compressDirect - 1);
      const double decompressOver = 100 * (decompressHash / decompressDirect - 1);
      // Only the compression and capped decompression overheads count; worst starts at 0, so it is
      // never negative.
      worst = std::max({worst, compressOver, decompressOver});
      // Measured against the direct decode with its guessed room, the same figure as the capped
      // column.
      const double unsizedOver = 100 * (unsizedHash / decompressDirect - 1);
      // MiB is truncated by the shift; ratio is input size over the size Hash packed to.
      std::printf("%-8s %-6s %5zu %6.2f | %9.1f %9.1f %6.1f%% %5.1f%% | %9.1f %9.1f %6.1f%% | "
                  "%9.1f %6.1f%% ",
                  methodName(method), rowName(row), input.size() >> 20,
                  static_cast<double>(input.size()) / viaHash.size(), megabytes / compressHash,
                  megabytes / compressDirect, compressOver, noise, megabytes / decompressHash,
                  megabytes / decompressDirect, decompressOver, megabytes / unsizedHash,
                  unsizedOver);
      if (unsized) {
        std::printf("%9.1f\n", megabytes / known);
      } else {
        std::printf("%9s\n", "-");
      }
      // Each row is written out as soon as it is measured, even when output goes to a pipe or
      // file.
      std::fflush(stdout);
    }
  }
  std::printf("largest overhead of Hash: %.1f%%\n", worst);
  return 0;
}
