// The codec object itself: construction, settings, the takeover streams, the deflate tail and the
// front end that runs a method and reports its failure once.

#include <algorithm>
#include <array>
#include <csignal>
#include <exception>

#include "container/hash.hpp"
#include "container/hash_compress_detail.hpp"

namespace brivok {

namespace {

// The last four bytes of every sync-flushed raw deflate stream: an empty stored block's lengths.
constexpr std::array<char, 4> deflateTail{'\x00', '\x00', '\xFF', '\xFF'};

struct Warning {
  const char* tag;
  const char* compressText;
  const char* decompressText;  // vector output; text output always says "Decompress failed"
};

// Indexed by the method byte; NONE never fails.
constexpr std::array<Warning, 11> warnings{{
    {nullptr, nullptr, nullptr},
    {"Lz4: %s", "Compress failed", "decompress failed"},
    {"LZma: %s", "Compress failed", "decompress failed"},
    {"Zstandard: %s", "Compress failed", "decompress failed"},
    {"GZip: %s", "Compress failed", "decompress failed"},
    {"BZip2: %s", "Compress failed", "decompress failed"},
    {"Brotli: %s", "Compress failed", "decompress failed"},
    {"Lizard: %s", "Compress failed", "Decompress failed"},
    {"Snappy: %s", "Compress failed", "Decompress failed"},
    {"Deflate: %s", "Compress failed", "decompress failed"},
    {"Density: %s", "Compress failed", "Decompress failed"},
}};

// Runs one codec; false for a failure, an exception included.
template <typename T>
bool runCodec(Hash::method_t method, const char* buf, size_t size, Hash::event_t event,
              const codec::Settings& settings, z_stream* takeover, T& out) noexcept {
  try {
    switch (method) {
      case Hash::method_t::LZ4: return lz4Compressor(buf, size, event, settings, out);
      case Hash::method_t::LZMA: return lzmaCompressor(buf, size, event, settings, out);
      case Hash::method_t::ZSTD: return zstdCompressor(buf, size, event, settings, out);
      case Hash::method_t::GZIP: return gzipCompressor(buf, size, event, settings, out);
      case Hash::method_t::BZIP2: return bzip2Compressor(buf, size, event, settings, out);
      case Hash::method_t::BROTLI: return brotliCompressor(buf, size, event, settings, out);
      case Hash::method_t::LIZARD: return lizardCompressor(buf, size, event, settings, out);
      case Hash::method_t::SNAPPY: return snappyCompressor(buf, size, event, settings, out);
      case Hash::method_t::DEFLATE:
        return deflateCompressor(buf, size, event, settings, takeover, out);
      case Hash::method_t::DENSITY: return densityCompressor(buf, size, event, settings, out);
      case Hash::method_t::NONE: break;
    }
  } catch (const std::exception&) {
    return false;
  }
  return false;
}

}  // namespace

Hash::Hash(const Log* log) : log(log) {}

Hash::~Hash() {
  if (deflateTakeover) deflateEnd(&deflater);
  if (inflateTakeover) inflateEnd(&inflater);
}

void Hash::level(level_t row) noexcept {
  switch (row) {
    case level_t::BEST:
      lz4Acceleration = 0, zlibLevel = 9, zstdLevel = 100, lizardLevel = 49;
      break;
    case level_t::SPEED:
      lz4Acceleration = 3, zlibLevel = 1, zstdLevel = 3, lizardLevel = 10;
      break;
    case level_t::NORMAL:
      lz4Acceleration = 1, zlibLevel = -1, zstdLevel = 22, lizardLevel = 17;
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
  if (deflateTakeover && !mode) {
    deflateEnd(&deflater);
  } else if (!deflateTakeover && mode) {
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
  if (inflateTakeover && !mode) {
    inflateEnd(&inflater);
  } else if (!inflateTakeover && mode) {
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

// Both directions share one path: NONE copies, every other method runs its codec, and a failure
// leaves the output empty and logs the method's warning once.
template <typename T>
void Hash::codeAny(const char* buf, size_t size, method_t method, event_t event,
                   T& out) const noexcept {
  const auto index = static_cast<size_t>(method);
  if (buf == nullptr || size == 0 || index >= warnings.size()) return;
  if (method == method_t::NONE) {
    try {
      out.assign(buf, buf + size);
    } catch (const std::exception&) {
      T().swap(out);
    }
    return;
  }
  out.clear();
  const codec::Settings settings{lz4Acceleration, zlibLevel, zstdLevel, lizardLevel, windowBits,
                                 cap(), capSized.load(std::memory_order_relaxed)};
  const bool encoding = event == event_t::ENCODE;
  z_stream* stream = encoding ? (deflateTakeover ? &deflater : nullptr)
                              : (inflateTakeover ? &inflater : nullptr);
  if (runCodec(method, buf, size, event, settings, stream, out) && !out.empty()) return;
  T().swap(out);
  if (log == nullptr) return;
  constexpr bool text = std::is_same_v<T, std::string>;
  const char* message = encoding ? warnings[index].compressText
                        : text   ? "Decompress failed"
                                 : warnings[index].decompressText;
  log->print(warnings[index].tag, Log::flag_t::WARNING, message);
}

void Hash::compress(const char* buf, size_t size, method_t method,
                    std::vector<char>& out) const noexcept {
  codeAny(buf, size, method, event_t::ENCODE, out);
}

void Hash::compress(const char* buf, size_t size, method_t method,
                    std::string& out) const noexcept {
  codeAny(buf, size, method, event_t::ENCODE, out);
}

void Hash::decompress(const char* buf, size_t size, method_t method,
                      std::vector<char>& out) const noexcept {
  codeAny(buf, size, method, event_t::DECODE, out);
}

void Hash::decompress(const char* buf, size_t size, method_t method,
                      std::string& out) const noexcept {
  codeAny(buf, size, method, event_t::DECODE, out);
}

}  // namespace brivok
