// The codec object itself: construction, settings, the takeover streams, the deflate tail and the
// front end that runs a method and reports its failure once.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "container/hash.hpp"
#include "container/hash_compress_detail.hpp"
#include "runtime/budget.hpp"
#include "runtime/posix.hpp"

namespace brivok {

namespace {

// The last four bytes of every sync-flushed raw deflate stream: an empty stored block's lengths.
constexpr std::array<char, 4> deflateTail{'\x00', '\x00', '\xFF', '\xFF'};

// One row per method: its codecs and its warnings, indexed by the method byte. NONE never fails.
struct Row {
  Hash::method_t method;
  codec::codec_t encoder;
  codec::codec_t decoder;
  const char* tag;
  const char* compressText;
  const char* decompressText;  // vector output; text output always says "Decompress failed"
  codec::estimate_t encoderMemory;
};

using Method = Hash::method_t;
constexpr std::array<Row, 11> rows{{
    {Method::NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Method::LZ4, codec::lz4Encode, codec::lz4Decode, "Lz4: %s", "Compress failed",
     "decompress failed", codec::lz4EncodeMemory},
    {Method::LZMA, codec::lzmaEncode, codec::lzmaDecode, "LZma: %s", "Compress failed",
     "decompress failed", codec::lzmaEncodeMemory},
    {Method::ZSTD, codec::zstdEncode, codec::zstdDecode, "Zstandard: %s", "Compress failed",
     "decompress failed", codec::zstdEncodeMemory},
    {Method::GZIP, codec::gzipEncode, codec::gzipDecode, "GZip: %s", "Compress failed",
     "decompress failed", codec::gzipEncodeMemory},
    {Method::BZIP2, codec::bzip2Encode, codec::bzip2Decode, "BZip2: %s", "Compress failed",
     "decompress failed", codec::bzip2EncodeMemory},
    {Method::BROTLI, codec::brotliEncode, codec::brotliDecode, "Brotli: %s", "Compress failed",
     "decompress failed", codec::brotliEncodeMemory},
    {Method::LIZARD, codec::lizardEncode, codec::lizardDecode, "Lizard: %s", "Compress failed",
     "Decompress failed", codec::lizardEncodeMemory},
    {Method::SNAPPY, codec::snappyEncode, codec::snappyDecode, "Snappy: %s", "Compress failed",
     "Decompress failed", codec::snappyEncodeMemory},
    {Method::DEFLATE, codec::deflateEncode, codec::deflateDecode, "Deflate: %s", "Compress failed",
     "decompress failed", codec::deflateEncodeMemory},
    {Method::DENSITY, codec::densityEncode, codec::densityDecode, "Density: %s", "Compress failed",
     "Decompress failed", codec::densityEncodeMemory},
}};

constexpr bool rowsFollowTheMethodBytes() {
  for (size_t index = 0; index < rows.size(); ++index) {
    if (static_cast<size_t>(rows[index].method) != index) return false;
  }
  return true;
}
static_assert(rowsFollowTheMethodBytes());

// The method's warning: message, and with error ENOMEM the system's reason after it, for a run
// short of memory is not to be taken for a damaged stream.
void warn(const Log* log, const Row& row, const char* message, int error) noexcept {
  if (log == nullptr || row.tag == nullptr) return;
  if (error != ENOMEM) {
    log->print(row.tag, Log::flag_t::WARNING, message);
    return;
  }
  try {
    const std::string told = std::string(message) + ": " + posix::errorText(error);
    log->print(row.tag, Log::flag_t::WARNING, told.c_str());
  } catch (const std::exception&) {
    log->print(row.tag, Log::flag_t::WARNING, message);
  }
}

}  // namespace

namespace codec {

void decodeWarning(const Log* log, Hash::method_t method, int error) noexcept {
  const auto index = static_cast<size_t>(method);
  if (index >= rows.size()) return;
  warn(log, rows[index], rows[index].decompressText, error);
}

}  // namespace codec

struct Hash::Streams {
  z_stream inflater{};
  z_stream deflater{};
};

Hash::Hash(const Log* log) : log(log) {}

Hash::~Hash() {
  if (deflateTakeover) deflateEnd(&streams->deflater);
  if (inflateTakeover) inflateEnd(&streams->inflater);
}

void Hash::level(level_t row) noexcept {
  switch (row) {
    case level_t::BEST:
      lz4Acceleration = 0, zlibLevel = 9, zstdLevel = 100, lizardLevel = 49, brotliQuality = 0;
      break;
    case level_t::SPEED:
      lz4Acceleration = 3, zlibLevel = 1, zstdLevel = 3, lizardLevel = 10, brotliQuality = 5;
      break;
    case level_t::NORMAL:
      lz4Acceleration = 1, zlibLevel = -1, zstdLevel = 22, lizardLevel = 17, brotliQuality = 0;
      break;
  }
}

void Hash::wbit(short bits) noexcept { windowBits = bits; }

void Hash::cap(uint64_t bytes) noexcept {
  decodeCap.store(bytes == 0 ? defaultCap : bytes, std::memory_order_relaxed);
  capSized.store(true, std::memory_order_relaxed);
}

void Hash::bound(uint64_t bytes) noexcept {
  cap(bytes);
  capSized.store(false, std::memory_order_relaxed);
}

uint64_t Hash::cap() const noexcept { return decodeCap.load(std::memory_order_relaxed); }

// A stream that cannot be made leaves the run unable to write what it promised; the tool's
// signal handling ends it. The flag follows the request either way, so the destructor's end call
// meets either a live stream or a zeroed one, which zlib refuses harmlessly.
void Hash::takeoverCompress(bool mode) {
  if (mode && !streams) streams = std::make_unique<Streams>();
  if (deflateTakeover && !mode) {
    deflateEnd(&streams->deflater);
  } else if (!deflateTakeover && mode) {
    z_stream& deflater = streams->deflater;
    deflater = z_stream{};
    if (deflateInit2(&deflater, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -windowBits, 4, Z_HUFFMAN_ONLY) !=
        Z_OK) {
      deflater = z_stream{};
      if (log != nullptr) log->print("Deflate stream is not create", Log::flag_t::ERROR);
      std::raise(SIGINT);
    }
  }
  deflateTakeover = mode;
}

void Hash::takeoverDecompress(bool mode) {
  if (mode && !streams) streams = std::make_unique<Streams>();
  if (inflateTakeover && !mode) {
    inflateEnd(&streams->inflater);
  } else if (!inflateTakeover && mode) {
    z_stream& inflater = streams->inflater;
    inflater = z_stream{};
    if (inflateInit2(&inflater, -windowBits) != Z_OK) {
      inflater = z_stream{};
      if (log != nullptr) log->print("Inflate stream is not create", Log::flag_t::ERROR);
      std::raise(SIGINT);
    }
  }
  inflateTakeover = mode;
}

void Hash::setTail(std::vector<char>& buf) const {
  buf.insert(buf.end(), deflateTail.begin(), deflateTail.end());
}

void Hash::rmTail(std::vector<char>& buf) const {
  if (buf.size() <= deflateTail.size()) return;
  auto found = std::search(buf.begin(), buf.end(), deflateTail.begin(), deflateTail.end());
  if (found != buf.end()) buf.erase(found, buf.end());
}

uint64_t Hash::compressMemory(size_t size, method_t method) const noexcept {
  const auto index = static_cast<size_t>(method);
  if (size == 0 || index >= rows.size() || rows[index].encoderMemory == nullptr) return 0;
  return rows[index].encoderMemory(size, settings(event_t::ENCODE));
}

codec::Settings Hash::settings(event_t event) const noexcept {
  const bool encoding = event == event_t::ENCODE;
  return codec::Settings{
      lz4Acceleration,
      zlibLevel,
      zstdLevel,
      lizardLevel,
      brotliQuality,
      windowBits,
      cap(),
      capSized.load(std::memory_order_relaxed),
      encoding ? (deflateTakeover ? &streams->deflater : nullptr)
               : (inflateTakeover ? &streams->inflater : nullptr)};
}

// Both directions share one path: NONE copies, every other method runs its codec, and a failure
// leaves the output empty and logs the method's warning once.
bool Hash::codeAny(const char* buf, size_t size, method_t method, event_t event,
                   std::vector<char>& out, bool text) const noexcept {
  const auto index = static_cast<size_t>(method);
  if (buf == nullptr || size == 0 || index >= rows.size()) return false;
  if (method == method_t::NONE) {
    try {
      out.assign(buf, buf + size);
      return true;
    } catch (const std::exception&) {
      std::vector<char>().swap(out);
      return false;
    }
  }
  out.clear();
  const bool encoding = event == event_t::ENCODE;
  const codec::Settings settings = this->settings(event);
  const Row& row = rows[index];
  int error = EBADMSG;
  try {
    // A compression waits until its memory fits beside the others running in the process (at
    // once when its thread already holds a share, as the part-file writer's frames do).
    MemoryBudget::Ticket ticket;
    if (encoding) ticket = MemoryBudget::shared().admit(size + compressMemory(size, method));
    const codec::codec_t run = encoding ? row.encoder : row.decoder;
    if (run(buf, size, settings, out) && !out.empty()) return true;
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  } catch (const std::exception&) {
  }
  std::vector<char>().swap(out);
  const char* message = encoding ? row.compressText
                        : text   ? "Decompress failed"
                                 : row.decompressText;
  warn(log, row, message, error);
  errno = error;
  return false;
}

// Text results come out of the same codecs as vectors.
void Hash::codeText(const char* buf, size_t size, method_t method, event_t event,
                    std::string& out) const noexcept {
  if (buf == nullptr || size == 0 || static_cast<size_t>(method) >= rows.size()) return;
  std::vector<char> bytes;
  if (!codeAny(buf, size, method, event, bytes, true)) {
    std::string().swap(out);
    return;
  }
  try {
    out.assign(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    std::string().swap(out);
  }
}

void Hash::compress(const char* buf, size_t size, method_t method,
                    std::vector<char>& out) const noexcept {
  codeAny(buf, size, method, event_t::ENCODE, out, false);
}

void Hash::compress(const char* buf, size_t size, method_t method,
                    std::string& out) const noexcept {
  codeText(buf, size, method, event_t::ENCODE, out);
}

void Hash::decompress(const char* buf, size_t size, method_t method,
                      std::vector<char>& out) const noexcept {
  codeAny(buf, size, method, event_t::DECODE, out, false);
}

void Hash::decompress(const char* buf, size_t size, method_t method,
                      std::string& out) const noexcept {
  codeText(buf, size, method, event_t::DECODE, out);
}

}  // namespace brivok
