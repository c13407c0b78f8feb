// Streams from outside: garbage, cut and damaged streams, decompression bombs, forged lengths and
// a gzip member that inflates past 4 GiB. Each gives an empty result and one warning (or, for the
// formats that cannot tell a cut stream from a shorter one, a shorter result), never a crash, and
// no stream makes Hash ask for much more memory than the cap or the data it really holds.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>

#include "hash_compress_support.hpp"

// The largest single allocation while probing, to show what a stream made Hash ask for.
namespace {
std::atomic<bool> probing{false};
std::atomic<size_t> largestRequest{0};

void* allocate(size_t size) {
  if (probing.load(std::memory_order_relaxed)) {
    size_t seen = largestRequest.load(std::memory_order_relaxed);
    while (size > seen && !largestRequest.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }

namespace brivok::testing {
namespace {

using Line = Report;

class Probe {
 public:
  Probe() {
    largestRequest = 0;
    probing = true;
  }
  ~Probe() { probing = false; }
  size_t largest() const { return largestRequest.load(); }
};

std::vector<Method> codecs() {
  return {Method::LZ4,    Method::LZMA,   Method::ZSTD,    Method::GZIP,
          Method::BZIP2,  Method::BROTLI, Method::LIZARD,  Method::SNAPPY,
          Method::DEFLATE, Method::DENSITY};
}

// Formats whose stream carries no end mark or length: a stream cut at the right place, or bytes
// that happen to parse, are a valid shorter stream to any reader.
bool cannotTellACut(Method method) {
  return method == Method::LZ4 || method == Method::LIZARD || method == Method::DENSITY;
}

struct Outcome {
  std::vector<char> out;
  std::vector<Line> lines;
};

Outcome decode(Hash& hash, CapturedLog& log, const std::vector<char>& stream, size_t size,
               Method method) {
  Outcome outcome;
  ::testing::internal::CaptureStderr();  // zstd names its errors there
  hash.decompress(stream.data(), size, method, outcome.out);
  ::testing::internal::GetCapturedStderr();
  outcome.lines = log.take();
  return outcome;
}

void expectRefused(const Outcome& outcome, Method method) {
  EXPECT_TRUE(outcome.out.empty());
  EXPECT_EQ(outcome.lines,
            (std::vector<Line>{{Log::flag_t::WARNING, decompressWarning(method)}}));
}

// Either refused with one warning, or a result no longer than `longest` and no warning.
void expectRefusedOrShorter(const Outcome& outcome, Method method, size_t longest) {
  if (outcome.out.empty()) {
    expectRefused(outcome, method);
  } else {
    EXPECT_LE(outcome.out.size(), longest);
    EXPECT_TRUE(outcome.lines.empty());
  }
}

class Hostile : public ::testing::TestWithParam<Method> {};

TEST_P(Hostile, GarbageIsRefused) {
  const Method method = GetParam();
  CapturedLog log;
  Hash hash(log.get());
  for (size_t size : {1, 2, 7, 8, 12, 100, 4096, 100000}) {
    for (uint32_t seed = 0; seed < 8; ++seed) {
      SCOPED_TRACE(std::to_string(size) + " bytes, seed " + std::to_string(seed));
      const auto garbage = noise(size, seed * 7919 + static_cast<uint32_t>(size));
      Probe probe;
      const Outcome outcome = decode(hash, log, garbage, garbage.size(), method);
      // Short LZ4 garbage can be a block of literals; Density streams have no check at all.
      if (method == Method::DENSITY || method == Method::LZ4) {
        expectRefusedOrShorter(outcome, method, 255 * size);
      } else {
        expectRefused(outcome, method);
      }
      EXPECT_LE(probe.largest(), std::max<size_t>(64 * size, 4 << 20));
    }
  }
}

TEST_P(Hostile, CutStreamsAreRefused) {
  const Method method = GetParam();
  CapturedLog log;
  Hash hash(log.get());
  const auto input = prose(65536, 21);
  const auto stream = hash.compress<std::vector<char>>(input.data(), input.size(), method);
  ASSERT_FALSE(stream.empty());
  for (size_t cut : {stream.size() - 1, stream.size() - 2, stream.size() - 5, stream.size() / 2,
                     stream.size() / 3, size_t{13}, size_t{5}, size_t{1}}) {
    SCOPED_TRACE(cut);
    const Outcome outcome = decode(hash, log, stream, cut, method);
    if (cannotTellACut(method)) {
      expectRefusedOrShorter(outcome, method, input.size());
      EXPECT_FALSE(outcome.out == input);
    } else {
      expectRefused(outcome, method);
    }
  }
}

TEST_P(Hostile, DamagedStreamsNeverCrash) {
  const Method method = GetParam();
  CapturedLog log;
  Hash hash(log.get());
  const auto input = prose(20000, 22);
  const auto stream = hash.compress<std::vector<char>>(input.data(), input.size(), method);
  ASSERT_FALSE(stream.empty());
  std::mt19937 engine(static_cast<uint32_t>(method));
  for (int round = 0; round < 300; ++round) {
    auto damaged = stream;
    const int flips = 1 + static_cast<int>(engine() % 4);
    for (int flip = 0; flip < flips; ++flip) {
      damaged[engine() % damaged.size()] ^= static_cast<char>(1 + engine() % 255);
    }
    const Outcome outcome = decode(hash, log, damaged, damaged.size(), method);
    if (outcome.out.empty()) {
      expectRefused(outcome, method);
    } else {
      // Formats without a check may decode damage into other bytes, but never past the cap
      // and never with a warning.
      EXPECT_TRUE(outcome.lines.empty());
      EXPECT_LE(outcome.out.size(), hash.cap());
    }
  }
}

TEST_P(Hostile, ABombStopsAtTheCapWithoutTakingMoreMemory) {
  const Method method = GetParam();
  CapturedLog log;
  Hash hash(log.get());
  const std::vector<char> zeros(32 << 20, '\0');
  const auto bomb = hash.compress<std::vector<char>>(zeros.data(), zeros.size(), method);
  ASSERT_FALSE(bomb.empty());
  // Huffman-only deflate and Density shrink zeros the least: 8 and about 1.9 times.
  ASSERT_LT(bomb.size(), zeros.size() / 1.8);
  constexpr size_t cap = 1 << 20;
  hash.cap(cap);
  Probe probe;
  expectRefused(decode(hash, log, bomb, bomb.size(), method), method);
  EXPECT_LE(probe.largest(), 2 * cap + (1 << 20));
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, Hostile, ::testing::ValuesIn(codecs()),
                         [](const ::testing::TestParamInfo<Method>& info) {
                           return std::string(methodName(info.param));
                         });

// ---- forged lengths: a short stream that states a huge result ----

// A bound is a limit only: unlike a cap, which callers set to the size they know, it never
// becomes the first room, so a short block under a loose bound takes what it yields.
TEST(HostileLength, ABoundIsNeverTakenAsTheResultsSize) {
  const auto input = prose(1000, 23);
  for (Method method : codecs()) {
    SCOPED_TRACE(methodName(method));
    CapturedLog log;
    Hash hash(log.get());
    const auto stream = hash.compress<std::vector<char>>(input.data(), input.size(), method);
    ASSERT_FALSE(stream.empty());
    hash.bound(1 << 20);
    {
      Probe probe;
      EXPECT_TRUE(decode(hash, log, stream, stream.size(), method).out == input);
      EXPECT_LT(probe.largest(), size_t{256} << 10);
    }
    hash.bound(input.size() - 1);
    expectRefused(decode(hash, log, stream, stream.size(), method), method);
  }
}

TEST(HostileLength, SnappyStatedLengthIsCheckedBeforeAllocating) {
  CapturedLog log;
  Hash hash(log.get());
  struct Case {
    std::vector<char> stream;
  };
  // Varint lengths of 4294967295, 10 MiB and 1 GiB, each followed by a short literal.
  const Case cases[] = {
      {{'\xFF', '\xFF', '\xFF', '\xFF', '\x0F', '\x08', 'a', 'b', 'c'}},
      {{'\x80', '\x80', '\x80', '\x05', '\x08', 'a', 'b', 'c'}},
      {{'\x80', '\x80', '\x80', '\x80', '\x04', '\x08', 'a', 'b', 'c'}},
  };
  for (const Case& c : cases) {
    Probe probe;
    expectRefused(decode(hash, log, c.stream, c.stream.size(), Method::SNAPPY), Method::SNAPPY);
    EXPECT_LT(probe.largest(), 1u << 20);
  }
}

TEST(HostileLength, ZstdFrameStatingEightGibibytesAllocatesLittle) {
  // Magic; a descriptor with an 8-byte content size, not single-segment; a 1 MiB window; 2^33 as
  // the content size; then the header of one raw last block of 10 bytes.
  std::vector<char> frame{'\x28', '\xB5', '\x2F', '\xFD', '\xC0', '\x50', '\x00', '\x00',
                          '\x00', '\x00', '\x02', '\x00', '\x00', '\x00', '\x51', '\x00',
                          '\x00'};
  const auto payload = noise(10, 3);
  frame.insert(frame.end(), payload.begin(), payload.end());
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), uint64_t{1} << 33);
  CapturedLog log;
  Hash hash(log.get());
  Probe probe;
  expectRefused(decode(hash, log, frame, frame.size(), Method::ZSTD), Method::ZSTD);
  EXPECT_LT(probe.largest(), 1u << 20);
}

TEST(HostileLength, XzIndexStatingEightGibibytesAllocatesLittle) {
  // A stream header, no block, and an index with one record of 8 GiB.
  std::vector<uint8_t> stream(LZMA_STREAM_HEADER_SIZE);
  lzma_stream_flags flags{};
  flags.version = 0;
  flags.check = LZMA_CHECK_NONE;
  ASSERT_EQ(lzma_stream_header_encode(&flags, stream.data()), LZMA_OK);
  lzma_index* index = lzma_index_init(nullptr);
  ASSERT_EQ(lzma_index_append(index, nullptr, 64, uint64_t{1} << 33), LZMA_OK);
  std::vector<uint8_t> encoded(lzma_index_size(index));
  size_t written = 0;
  ASSERT_EQ(lzma_index_buffer_encode(index, encoded.data(), &written, encoded.size()), LZMA_OK);
  flags.backward_size = lzma_index_size(index);
  lzma_index_end(index, nullptr);
  stream.insert(stream.end(), encoded.begin(), encoded.begin() + written);
  std::vector<uint8_t> footer(LZMA_STREAM_HEADER_SIZE);
  ASSERT_EQ(lzma_stream_footer_encode(&flags, footer.data()), LZMA_OK);
  stream.insert(stream.end(), footer.begin(), footer.end());
  const std::vector<char> bytes(stream.begin(), stream.end());

  CapturedLog log;
  Hash hash(log.get());
  Probe probe;
  expectRefused(decode(hash, log, bytes, bytes.size(), Method::LZMA), Method::LZMA);
  EXPECT_LT(probe.largest(), 1u << 20);
  // Past the cap it is refused at once.
  hash.cap(1 << 30);
  expectRefused(decode(hash, log, bytes, bytes.size(), Method::LZMA), Method::LZMA);
}

TEST(HostileLength, GzipTrailerStatingFourGibibytesAllocatesLittle) {
  CapturedLog log;
  Hash hash(log.get());
  const auto input = prose(1000, 23);
  auto member = hash.compress<std::vector<char>>(input.data(), input.size(), Method::GZIP);
  ASSERT_FALSE(member.empty());
  for (size_t i = member.size() - 4; i < member.size(); ++i) member[i] = '\xFF';
  Probe probe;
  expectRefused(decode(hash, log, member, member.size(), Method::GZIP), Method::GZIP);
  EXPECT_LT(probe.largest(), 1u << 20);
}

TEST(HostileLength, LizardBlocksPromisingMoreThanTheyHoldAllocateLittle) {
  // Thousands of empty compressed blocks: each would be 128 KiB by the writer's cut, but none
  // holds a byte.
  std::vector<char> stream{'\x11'};
  for (int block = 0; block < 4000; ++block) {
    stream.push_back('\x00');
    for (int part = 0; part < 5; ++part) stream.insert(stream.end(), {'\x00', '\x00', '\x00'});
  }
  CapturedLog log;
  Hash hash(log.get());
  Probe probe;
  expectRefused(decode(hash, log, stream, stream.size(), Method::LIZARD), Method::LIZARD);
  EXPECT_LT(probe.largest(), 64 * stream.size());
}

// ---- a gzip member that inflates past 4 GiB ----

// Deflates one mebibyte of zeros to a flushed, byte-aligned stretch and repeats it: past the
// first mebibyte every back reference lands on zeros, so each copy inflates to another mebibyte.
// The member is made in milliseconds instead of deflating gigabytes. The trailer is the one
// gzip writes for the whole length: its CRC and the length modulo 2^32.
std::vector<char> gzipOfZeros(uint64_t length) {
  constexpr size_t piece = size_t{1} << 20;
  EXPECT_EQ(length % piece, 0u);
  const uint64_t pieces = length / piece;
  EXPECT_GE(pieces, 3u);
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_RLE), Z_OK);
  const std::vector<char> zeros(piece, '\0');
  std::vector<char> chunk(piece);
  auto deflateOne = [&](int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    EXPECT_EQ(deflate(&stream, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
    EXPECT_EQ(stream.avail_in, 0u);
    return std::vector<char>(chunk.data(), chunk.data() + chunk.size() - stream.avail_out);
  };
  std::vector<char> member = deflateOne(Z_SYNC_FLUSH);
  const std::vector<char> stretch = deflateOne(Z_SYNC_FLUSH);
  for (uint64_t copy = 1; copy + 1 < pieces; ++copy) {
    member.insert(member.end(), stretch.begin(), stretch.end());
  }
  const std::vector<char> last = deflateOne(Z_FINISH);
  deflateEnd(&stream);
  member.insert(member.end(), last.begin(), last.end());

  const uLong pieceCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), piece);
  uLong crc = pieceCrc;
  for (uint64_t copy = 1; copy < pieces; ++copy) crc = crc32_combine(crc, pieceCrc, piece);
  const uint32_t fields[2] = {static_cast<uint32_t>(crc), static_cast<uint32_t>(length)};
  size_t at = member.size() - 8;
  for (uint32_t field : fields) {
    for (int shift = 0; shift < 32; shift += 8) member[at++] = static_cast<char>(field >> shift);
  }
  return member;
}

constexpr uint64_t pastFourGibibytes = (uint64_t{4} << 30) + (1 << 20);

const std::vector<char>& hugeMember() {
  static const std::vector<char> member = gzipOfZeros(pastFourGibibytes);
  return member;
}

// The room once doubled in 32 bits, wrapping to nothing past 2 GiB and writing out of bounds.
TEST(HostileGzip, AMemberPastFourGibibytesStopsAtTheCap) {
  const auto& member = hugeMember();
  // The trailer keeps the length modulo 2^32.
  ASSERT_EQ(static_cast<unsigned char>(member[member.size() - 2]), 0x10);
  CapturedLog log;
  Hash hash(log.get());
  hash.cap((uint64_t{2} << 30) + (1 << 20));
  expectRefused(decode(hash, log, member, member.size(), Method::GZIP), Method::GZIP);
}

uint64_t availableMemory() {
  std::ifstream info("/proc/meminfo");
  std::string key;
  uint64_t kibibytes = 0;
  std::string unit;
  while (info >> key >> kibibytes >> unit) {
    if (key == "MemAvailable:") return kibibytes << 10;
  }
  return 0;
}

// Holds the whole result and, while it grows, a second copy: only on request, since it takes
// some 9 GiB on a machine that others share.
TEST(HostileGzip, AMemberPastFourGibibytesDecodesWhole) {
  if (std::getenv("VORLAN_HUGE_TESTS") == nullptr) {
    GTEST_SKIP() << "set VORLAN_HUGE_TESTS=1 to decode 4 GiB in memory";
  }
  if (availableMemory() < (uint64_t{12} << 30)) GTEST_SKIP() << "less than 12 GiB available";
  const auto& member = hugeMember();
  CapturedLog log;
  Hash hash(log.get());
  std::vector<char> out;
  hash.decompress(member.data(), member.size(), Method::GZIP, out);
  ASSERT_EQ(out.size(), pastFourGibibytes);
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(std::count(out.begin(), out.end(), '\0'), static_cast<ptrdiff_t>(out.size()));
}

}  // namespace
}  // namespace brivok::testing
