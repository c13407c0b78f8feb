// The memory a compression is estimated to take before it may start, and the budget a machine's
// available memory gives: the estimates follow the libraries' own figures for the parameters the
// call really uses, cover what the encoder really held, and grow with the input.

#include <gtest/gtest.h>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include "container/hash.hpp"
#include "container/hash_inflate.hpp"
#include "runtime/budget.hpp"
#include "support/child.hpp"
#include "support/log_capture.hpp"
#include "support/samples.hpp"

namespace brivok {
namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;
using Method = Hash::method_t;

struct StreamFree {
  void operator()(ZSTD_CStream* stream) const { ZSTD_freeCStream(stream); }
};

TEST(HashMemoryTest, ZstdFollowsTheLibrarysEstimateForTheLevelAndLength) {
  testing::CapturedLog messages;
  Hash codec(&messages.log);
  struct Case {
    Hash::level_t row;
    int level;
    uint64_t size;
  };
  // The writer's rows: the highest level up to 1 GiB (BEST asks 100, which zstd takes as 22).
  const Case cases[] = {
      {Hash::level_t::BEST, 22, 64 * 1024},  {Hash::level_t::BEST, 22, 4 * MiB},
      {Hash::level_t::BEST, 22, 250 * MiB},  {Hash::level_t::NORMAL, 22, 512 * MiB},
      {Hash::level_t::SPEED, 3, 1536 * MiB},
  };
  for (const Case& c : cases) {
    codec.level(c.row);
    const uint64_t expected =
        ZSTD_estimateCStreamSize_usingCParams(ZSTD_getCParams(c.level, c.size, 0)) + ZSTD_compressBound(c.size);
    EXPECT_EQ(codec.compressMemory(c.size, Method::ZSTD), expected) << c.size;
  }
  // A frame of the writer's largest size at the highest level: the window of 128 MiB and its
  // tables, the better part of a GiB besides its output.
  codec.level(Hash::level_t::BEST);
  const uint64_t largest = codec.compressMemory(250 * MiB, Method::ZSTD);
  EXPECT_GT(largest, 250 * MiB + 512 * MiB);
  EXPECT_LT(largest, 250 * MiB + 2048 * MiB);
  // Short inputs shrink the window, so the estimate grows with the length.
  uint64_t before = 0;
  for (const uint64_t size : {uint64_t{1000}, 64 * 1024 * uint64_t{1}, MiB, 16 * MiB, 256 * MiB}) {
    const uint64_t now = codec.compressMemory(size, Method::ZSTD);
    EXPECT_GT(now, before) << size;
    before = now;
  }
}

// A stream made as Hash makes it, at the highest level, holds no more than the estimate says.
TEST(HashMemoryTest, ZstdEstimateCoversWhatTheStreamHeld) {
  testing::CapturedLog messages;
  Hash codec(&messages.log);
  codec.level(Hash::level_t::BEST);
  for (const size_t size : {size_t{4096}, size_t{300} * 1024}) {
    const std::vector<char> input = testing::prose(size, 7);
    std::unique_ptr<ZSTD_CStream, StreamFree> stream(ZSTD_createCStream());
    ASSERT_TRUE(stream);
    ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(stream.get(), ZSTD_c_compressionLevel, 100)));
    ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(stream.get(), size)));
    std::string out(ZSTD_compressBound(size), '\0');
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    ZSTD_outBuffer room{out.data(), out.size(), 0};
    ASSERT_EQ(ZSTD_compressStream2(stream.get(), &room, &in, ZSTD_e_end), 0u);
    const uint64_t held = ZSTD_sizeof_CStream(stream.get());
    const uint64_t estimate = codec.compressMemory(size, Method::ZSTD) - ZSTD_compressBound(size);
    EXPECT_LE(held, estimate) << size;
    EXPECT_GT(held, estimate / 4) << size << ": an estimate far above what is used starves the workers";
  }
}

TEST(HashMemoryTest, EveryMethodCountsItsOutputRoomAndState) {
  testing::CapturedLog messages;
  Hash codec(&messages.log);
  codec.level(Hash::level_t::NORMAL);
  struct Case {
    Method method;
    uint64_t leastState;  // at least this much besides the output room
    uint64_t mostState;   // and at most this much
  };
  const uint64_t size = 8 * MiB;
  const Case cases[] = {
      {Method::LZ4, 0, MiB},
      {Method::LZMA, 4 * MiB, 32 * MiB},  // the 1 MiB dictionary's match finder
      {Method::ZSTD, 64 * MiB, 512 * MiB},
      {Method::GZIP, 0, 2 * MiB},
      {Method::BZIP2, 4 * MiB, 16 * MiB},
      {Method::BROTLI, 32 * MiB, 128 * MiB},
      {Method::LIZARD, 0, 64 * MiB + 2 * size},
      {Method::SNAPPY, 0, 2 * MiB + size / 6},  // its bound: n + n / 6
      {Method::DEFLATE, 0, 2 * MiB},
      {Method::DENSITY, 0, 2 * MiB + size / 4},
  };
  for (const Case& c : cases) {
    const uint64_t estimate = codec.compressMemory(size, c.method);
    SCOPED_TRACE(static_cast<int>(c.method));
    EXPECT_GE(estimate, size + c.leastState);
    EXPECT_LE(estimate, size + size / 100 + c.mostState);
  }
  EXPECT_EQ(codec.compressMemory(size, Method::NONE), 0u);
  EXPECT_EQ(codec.compressMemory(0, Method::ZSTD), 0u);
  EXPECT_EQ(codec.compressMemory(size, static_cast<Method>(11)), 0u);
  // LZMA never compresses 80 bytes or fewer.
  EXPECT_EQ(codec.compressMemory(80, Method::LZMA), 0u);
}

TEST(HashMemoryTest, TheBudgetLeavesHeadroomOfTheAvailableMemory) {
  struct Case {
    uint64_t available;
    uint64_t budget;
  };
  const Case cases[] = {
      {0, std::numeric_limits<uint64_t>::max()},  // nothing known: no limit
      {20 * 1024 * MiB, 15 * 1024 * MiB},         // a quarter kept back
      {2048 * MiB, 1536 * MiB},
      {1024 * MiB, 768 * MiB},                    // at least 256 MiB kept back
      {512 * MiB, 256 * MiB},                     // but never more than half
      {300 * MiB, 150 * MiB},
      {1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(MemoryBudget::fromAvailable(c.available), c.budget) << c.available;
  MemoryBudget budget;
  EXPECT_GT(budget.limit(), 0u);  // derived from this machine
  budget.limit(12345);
  EXPECT_EQ(budget.limit(), 12345u);
}

// Limits this process's address space to what it holds now and room besides; false when the limit
// cannot be set (the caller is then a child that gives up).
bool roomOnly(uint64_t room) {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  if (!(statm >> pages)) return false;
  const uint64_t held = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const rlimit limit{held + room, held + room};
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// A sound stream whose decoder cannot get its memory fails with the system's reason, in errno
// and in the warning, so that its reader does not take it for damaged: whole, for every method
// (its result room cannot be had), and a stretch at a time (ZSTD's window, which the highest level
// makes as large as the frame).
TEST(HashMemoryTest, AStreamThatFindsNoMemoryFailsSayingSo) {
  if (testing::sanitizedBuild) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
  const std::vector<char> plain(32 * MiB, 'v');
  struct Case {
    Method method;
    const char* warning;  // with the system's reason after it
  };
  const Case cases[] = {
      {Method::LZMA, "LZma: decompress failed"},       {Method::ZSTD, "Zstandard: decompress failed"},
      {Method::GZIP, "GZip: decompress failed"},       {Method::BZIP2, "BZip2: decompress failed"},
      {Method::BROTLI, "Brotli: decompress failed"},   {Method::DEFLATE, "Deflate: decompress failed"},
      {Method::LZ4, "Lz4: decompress failed"},         {Method::SNAPPY, "Snappy: Decompress failed"},
      {Method::LIZARD, "Lizard: Decompress failed"},   {Method::DENSITY, "Density: Decompress failed"},
  };
  Hash packer(nullptr);
  packer.level(Hash::level_t::SPEED);
  Hash widest(nullptr);
  widest.level(Hash::level_t::BEST);
  std::vector<char> windowed;
  widest.compress(plain.data(), plain.size(), Method::ZSTD, windowed);
  ASSERT_FALSE(windowed.empty());
  for (const Case& c : cases) {
    std::vector<char> stream;
    packer.compress(plain.data(), plain.size(), c.method, stream);
    ASSERT_FALSE(stream.empty()) << c.warning;
    const std::string expected = std::string(c.warning) + ": Cannot allocate memory";
    const int code = testing::exitCodeOfChild([&] {
      testing::CapturedLog messages;
      Hash codec(messages.get());
      codec.bound(128 * MiB);
      if (!roomOnly(8 * MiB)) return 2;
      std::vector<char> out;
      errno = 0;
      codec.decompress(stream.data(), stream.size(), c.method, out);
      const int error = errno;
      if (!out.empty()) return 3;
      if (error != ENOMEM || !messages.has(Log::flag_t::WARNING, expected)) {
        std::fprintf(stderr, "errno %d, said: %s\n", error, messages.all().c_str());
        return 4;
      }
      if (c.method != Method::ZSTD) return 0;
      Inflate inflate(messages.get());
      char room[4096];
      if (inflate.start(c.method, windowed.data(), windowed.size(), 128 * MiB)) inflate.read(room, sizeof room);
      if (inflate.state() != Inflate::state_t::FAILED || inflate.error() != ENOMEM) return 5;
      return messages.texts(Log::flag_t::WARNING).size() == 2 ? 0 : 6;
    });
    EXPECT_EQ(code, 0) << expected;
  }
}

}  // namespace
}  // namespace brivok
