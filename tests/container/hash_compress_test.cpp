// The compression side of Hash: round trips of every method at every level row, the refusal rules
// and their warnings, the deflate tail and takeover streams, the decompression cap, and stream
// identity with the libraries and with their command-line tools in both directions.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>

#include <brotli/encode.h>

#include "hash_compress_support.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

// The process environment, handed to each spawned tool so the child inherits the test's
// environment.
extern char** environ;

namespace brivok::testing {
namespace {

using Line = Report;

// The empty stored block that a zlib sync flush ends with; Hash's DEFLATE streams end in it.
const std::vector<char> deflateTail{'\x00', '\x00', '\xFF', '\xFF'};

// Streams shorter than four bytes cannot hold the tail; otherwise only the last four bytes are
// compared.
bool endsWithTail(const std::vector<char>& stream) {
  return stream.size() >= 4 && std::equal(deflateTail.begin(), deflateTail.end(), stream.end() - 4);
}

// ---- the inputs of the matrix ----

enum class Input { ONE, B80, B81, B256, RUN300, RANDOM_1M, ZEROS_16M, TEXT_4M };
// The inputs that each method-row pair of the matrix runs on, ranging from one byte up to 16 MiB.
constexpr Input allInputs[] = {Input::ONE,       Input::B80,       Input::B81,
                               Input::B256,      Input::RUN300,    Input::RANDOM_1M,
                               Input::ZEROS_16M, Input::TEXT_4M};

// Used in the generated test names, so each name must be a distinct identifier.
const char* inputName(Input input) {
  switch (input) {
    case Input::ONE: return "Random1";
    case Input::B80: return "Random80";
    case Input::B81: return "Random81";
    case Input::B256: return "Text256";
    case Input::RUN300: return "Run300";
    case Input::RANDOM_1M: return "Random1MiB";
    case Input::ZEROS_16M: return "Zeros16MiB";
    case Input::TEXT_4M: return "Text4MiB";
  }
  return "";
}

// Builds each input once and returns a reference into the map. Map nodes never move on insertion,
// so references handed out earlier stay valid. The 264 matrix cases share eight inputs, so the 16
// MiB and 4 MiB ones are built only once.
const std::vector<char>& inputOf(Input input) {
  static std::map<Input, std::vector<char>> made;
  static std::mutex lock;
  // Serialises the lookup and the insertion into the shared cache.
  std::lock_guard<std::mutex> guard(lock);
  auto found = made.find(input);
  if (found != made.end()) return found->second;
  std::vector<char> bytes;
  switch (input) {
    case Input::ONE: bytes = noise(1, 1); break;
    case Input::B80: bytes = noise(80, 80); break;
    case Input::B81: bytes = noise(81, 81); break;
    case Input::B256: bytes = prose(256, 256); break;
    case Input::RUN300: bytes.assign(300, 'A'); break;
    case Input::RANDOM_1M: bytes = noise(1 << 20, 7); break;
    // 16 << 20 is 16 MiB, that is 16777216 zero bytes.
    case Input::ZEROS_16M: bytes.assign(16 << 20, '\0'); break;
    case Input::TEXT_4M: bytes = prose(4 << 20, 4); break;
  }
  return made.emplace(input, std::move(bytes)).first->second;
}

// ---- the refusal rules, from the libraries' own output lengths with Hash's settings ----

size_t lz4Length(const std::vector<char>& input, int acceleration) {
  // The LZ4 block length at the given acceleration, or 0 when LZ4 fails.
  std::vector<char> out(LZ4_compressBound(static_cast<int>(input.size())));
  return LZ4_compress_fast(input.data(), out.data(), static_cast<int>(input.size()),
                           static_cast<int>(out.size()), acceleration);
}

size_t xzLength(const std::vector<char>& input) {
  // LZMA2 options with a 1 MiB dictionary, fast mode and the HC3 match finder.
  lzma_options_lzma options{};
  options.dict_size = 1048576;
  options.lc = 3;
  options.pb = 2;
  options.mode = LZMA_MODE_FAST;
  options.nice_len = 128;
  options.mf = LZMA_MF_HC3;
  options.depth = 4;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> out(lzma_stream_buffer_bound(input.size()));
  size_t written = 0;
  // No integrity check is written, so the length is the xz framing plus the LZMA2 data. A failed
  // encode is recorded, but the count written is still returned.
  EXPECT_EQ(lzma_stream_buffer_encode(filters, LZMA_CHECK_NONE, nullptr,
                                      reinterpret_cast<const uint8_t*>(input.data()),
                                      input.size(), out.data(), &written, out.size()),
            LZMA_OK);
  return written;
}

size_t gzipLength(const std::vector<char>& input, int level) {
  z_stream stream{};
  // 31 adds the gzip wrapper; the memory level is 9.
  deflateInit2(&stream, level, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  std::vector<char> out(deflateBound(&stream, input.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // One Z_FINISH call with enough room must end the member.
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // total_out counts the header, the data and the trailer together.
  const size_t written = stream.total_out;
  deflateEnd(&stream);
  return written;
}

size_t bzip2Length(const std::vector<char>& input) {
  // Block size 5 is passed below, unlike directEncode's 9.
  std::vector<char> out(input.size() + input.size() / 100 + 601);
  auto written = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &written, const_cast<char*>(input.data()),
                                     static_cast<unsigned>(input.size()), 5, 0, 0),
            BZ_OK);
  return written;
}

// True when Hash must refuse to compress the input with this method and row.
bool refuses(Method method, Row row, const std::vector<char>& input) {
  // Mirrors the fit rules using the libraries' own lengths. For LZ4, a 10-byte input may take 10 +
  // 10/10 = 11 bytes, but a 9-byte one only 9 + 0 = 9. LZMA needs more than 80 bytes and a stream
  // of at most size - 1; gzip and bzip2 need a stream of at most size. The other methods never
  // refuse.
  const size_t size = input.size();
  switch (method) {
    case Method::LZ4: return lz4Length(input, levelsOf(row).lz4Acceleration) > size + size / 10;
    // size - 1 is evaluated only once size exceeds 80, so it cannot wrap.
    case Method::LZMA: return size <= 80 || xzLength(input) > size - 1;
    case Method::GZIP: return gzipLength(input, levelsOf(row).zlib) > size;
    case Method::BZIP2: return bzip2Length(input) > size;
    default: return false;
  }
}

// ---- the round-trip matrix ----

using MatrixCase = std::tuple<Method, Row, Input>;

class RoundTrip : public ::testing::TestWithParam<MatrixCase> {};

// For one method, row and input, expects one of two outcomes. Either a refusal with an empty
// output and exactly one warning, or a stream within the fit rule that the library alone, both
// output types and Hash's decoder all agree on.
TEST_P(RoundTrip, CompressesDecodesAndRefusesByTheRules) {
  const auto [method, row, which] = GetParam();
  const std::vector<char>& input = inputOf(which);
  CapturedLog log;
  Hash hash(log.get());
  // Each case sets its row on a fresh object.
  hash.level(row);

  std::vector<char> packed;
  hash.compress(input.data(), input.size(), method, packed);
  if (refuses(method, row, input)) {
    EXPECT_TRUE(packed.empty());
    // Requires exactly one warning, so a refusal that also logs anything else fails.
    EXPECT_EQ(log.take(), (std::vector<Line>{{Log::flag_t::WARNING, compressWarning(method)}}));
    return;
  }
  ASSERT_FALSE(packed.empty());
  // A kept stream logs nothing.
  EXPECT_TRUE(log.take().empty());
  // The same limits that refuses() checks, now required of the stream itself.
  if (method == Method::DEFLATE) {
    EXPECT_TRUE(endsWithTail(packed));
  } else if (method == Method::LZ4) {
    EXPECT_LE(packed.size(), input.size() + input.size() / 10);
  } else if (method == Method::LZMA) {
    EXPECT_LE(packed.size(), input.size() - 1);
  } else if (method == Method::GZIP || method == Method::BZIP2) {
    EXPECT_LE(packed.size(), input.size());
  }

  // The library alone reads the stream: nothing of Hash's own surrounds it.
  EXPECT_TRUE(directDecode(method, packed, input.size()) == input);

  // Text output carries the same bytes.
  EXPECT_TRUE(hash.compress<std::string>(input.data(), input.size(), method) ==
              std::string(packed.begin(), packed.end()));

  std::vector<char> unpacked;
  hash.decompress(packed.data(), packed.size(), method, unpacked);
  EXPECT_EQ(unpacked.size(), input.size());
  EXPECT_TRUE(unpacked == input);
  const auto text = hash.decompress<std::string>(packed.data(), packed.size(), method);
  EXPECT_TRUE(text == std::string(input.begin(), input.end()));
  // Neither output type logged anything while decoding.
  EXPECT_TRUE(log.take().empty());
}

// 11 methods times 3 rows times 8 inputs gives 264 cases.
std::vector<MatrixCase> matrix() {
  std::vector<MatrixCase> cases;
  for (Method method : allMethods) {
    for (Row row : allRows) {
      for (Input input : allInputs) cases.emplace_back(method, row, input);
    }
  }
  return cases;
}

// Names such as GZIP_BEST_Random80, built from the three name functions.
INSTANTIATE_TEST_SUITE_P(AllMethods, RoundTrip, ::testing::ValuesIn(matrix()),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) {
                           return std::string(methodName(std::get<0>(info.param))) + "_" +
                                  rowName(std::get<1>(info.param)) + "_" +
                                  inputName(std::get<2>(info.param));
                         });

// ---- refusal boundaries ----

TEST(HashRefusal, Lz4KeepsABlockUpToATenthLargerThanItsInput) {
  // Incompressible input below 15 bytes costs one token byte; up to 29 bytes one more for the
  // literal length.
  struct Case {
    // Input length; block is LZ4's length for it at acceleration 1, and kept is whether Hash must
    // return that block.
    size_t size;
    size_t block;
    bool kept;
  };
  const Case cases[] = {
      {1, 2, false},   // 1 + 0: one byte over
      {9, 10, false},  // 9 + 0: one byte over
      {10, 11, true},  // 10 + 1: exactly the limit
      {19, 21, false}, // 19 + 1: one byte over
      {20, 22, true},  // 20 + 2: exactly the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const auto input = noise(c.size, 1000 + static_cast<uint32_t>(c.size));
    // Pins the block length the cases assume before Hash is checked. For example, size 10 gives a
    // block of 11, which equals 10 + 1 and is kept.
    ASSERT_EQ(lz4Length(input, 1), c.block);
    // The same outcome is expected whatever the row.
    for (Row row : allRows) {
      CapturedLog log;
      Hash hash(log.get());
      hash.level(row);
      const auto packed = hash.compress<std::vector<char>>(input.data(), input.size(), Method::LZ4);
      if (c.kept) {
        // A kept block comes back at exactly the library's length.
        EXPECT_EQ(packed.size(), c.block);
        EXPECT_TRUE(log.take().empty());
      } else {
        EXPECT_TRUE(packed.empty());
        EXPECT_EQ(log.take(),
                  (std::vector<Line>{{Log::flag_t::WARNING, "Lz4: Compress failed"}}));
      }
    }
  }
}

TEST(HashRefusal, LzmaNeedsMoreThan80BytesAndAStreamShorterThanItsInput) {
  struct Case {
    std::vector<char> input;
    bool kept;
  };
  const Case cases[] = {
      {std::vector<char>(80, '\0'), false},  // too short, however well it compresses
      {noise(81, 81), false},                // the xz framing alone passes 80 bytes
      {std::vector<char>(300, 'x'), true},   // a run: the stream is shorter than 80 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    CapturedLog log;
    Hash hash(log.get());
    const auto packed =
        hash.compress<std::vector<char>>(c.input.data(), c.input.size(), Method::LZMA);
    if (!c.kept) {
      EXPECT_TRUE(packed.empty());
      EXPECT_EQ(log.take(), (std::vector<Line>{{Log::flag_t::WARNING, "LZma: Compress failed"}}));
      continue;
    }
    // Shows that the 80-byte floor applies to the input's length, not to the stream's.
    EXPECT_LT(packed.size(), 80u);
    EXPECT_TRUE(hash.decompress<std::vector<char>>(packed.data(), packed.size(), Method::LZMA) ==
                c.input);
    EXPECT_TRUE(log.take().empty());
  }
}

// Inputs of k zeros followed by 300 random bytes: the zeros cost the stream almost nothing, so
// as k grows the input overtakes the stream and passes through every length relation, unless the
// stream's length jumps there; a few random tails make sure both relations are met.
struct Boundary {
  // The method whose fit rule is probed.
  Method method;
  // Stream length of an input under Hash's settings, and the longest stream kept.
  size_t (*length)(const std::vector<char>&);
  size_t (*longestKept)(size_t size);
};

class RefusalBoundary : public ::testing::TestWithParam<Boundary> {};

// Searches seeds 0 to 49 and zero prefixes of 0 to 399 bytes for two inputs. One is the first
// whose stream lands exactly on the limit, the other the first whose stream is one byte over. Hash
// must keep the first and refuse the second.
TEST_P(RefusalBoundary, AStreamOfTheLongestKeptLengthIsKeptAndOneByteMoreIsRefused) {
  const Boundary boundary = GetParam();
  std::optional<std::vector<char>> atLimit, overLimit;
  for (uint32_t seed = 0; seed < 50 && !(atLimit && overLimit); ++seed) {
    const auto tail = noise(300, 300 + seed);
    // Both loops stop as soon as both inputs have been found.
    for (size_t zeros = 0; zeros < 400 && !(atLimit && overLimit); ++zeros) {
      std::vector<char> input(zeros, '\0');
      input.insert(input.end(), tail.begin(), tail.end());
      const size_t length = boundary.length(input);
      const size_t limit = boundary.longestKept(input.size());
      // Only the first input found for each relation is kept.
      if (length == limit && !atLimit) atLimit = input;
      if (length == limit + 1 && !overLimit) overLimit = input;
    }
  }
  // If the stream length skips over the limit for every tail tried, the case cannot run.
  ASSERT_TRUE(atLimit.has_value());
  ASSERT_TRUE(overLimit.has_value());

  CapturedLog log;
  Hash hash(log.get());
  const auto kept =
      hash.compress<std::vector<char>>(atLimit->data(), atLimit->size(), boundary.method);
  // Kept at exactly the longest allowed length.
  EXPECT_EQ(kept.size(), boundary.longestKept(atLimit->size()));
  EXPECT_TRUE(hash.decompress<std::vector<char>>(kept.data(), kept.size(), boundary.method) ==
              *atLimit);
  EXPECT_TRUE(log.take().empty());
  const auto refused =
      hash.compress<std::vector<char>>(overLimit->data(), overLimit->size(), boundary.method);
  EXPECT_TRUE(refused.empty());
  // The refused input logs exactly one warning.
  EXPECT_EQ(log.take(),
            (std::vector<Line>{{Log::flag_t::WARNING, compressWarning(boundary.method)}}));
}

// Each case uses a fresh Hash, so gzip is measured at -1, the zlib level a new object uses. Every
// probed input is at least 300 bytes long, so LZMA's 80-byte floor never decides the outcome here.
INSTANTIATE_TEST_SUITE_P(
    FitRules, RefusalBoundary,
    ::testing::Values(
        Boundary{Method::LZMA, [](const std::vector<char>& in) { return xzLength(in); },
                 [](size_t size) { return size - 1; }},
        Boundary{Method::GZIP, [](const std::vector<char>& in) { return gzipLength(in, -1); },
                 [](size_t size) { return size; }},
        Boundary{Method::BZIP2, [](const std::vector<char>& in) { return bzip2Length(in); },
                 [](size_t size) { return size; }}),
    [](const ::testing::TestParamInfo<Boundary>& info) {
      return std::string(methodName(info.param.method));
    });

TEST(HashRefusal, GzipAndBzip2RefuseIncompressibleInput) {
  // 4096 bytes that do not compress: the gzip and bzip2 streams come out longer than the input, so
  // both methods refuse.
  const auto input = noise(4096, 4096);
  for (Method method : {Method::GZIP, Method::BZIP2}) {
    CapturedLog log;
    Hash hash(log.get());
    EXPECT_TRUE(hash.compress<std::vector<char>>(input.data(), input.size(), method).empty());
    EXPECT_EQ(log.take(), (std::vector<Line>{{Log::flag_t::WARNING, compressWarning(method)}}));
  }
}

// ---- calls that do nothing ----

TEST(HashCompress, NullOrEmptyInputAndUnknownMethodsLeaveTheOutputAndLogNothing) {
  // Null data with a size, a zero size, and the method values 11 and 255, which lie past the last
  // method. All of them leave a prefilled output unchanged, return empty from the value-returning
  // forms, and log nothing.
  CapturedLog log;
  Hash hash(log.get());
  const std::vector<char> before{'k', 'e', 'e', 'p'};
  const char data[] = "payload";
  struct Case {
    const char* buf;
    size_t size;
    Method method;
  };
  const Case cases[] = {
      {nullptr, 7, Method::ZSTD},
      {data, 0, Method::ZSTD},
      {nullptr, 0, Method::NONE},
      {data, 7, static_cast<Method>(11)},
      {data, 7, static_cast<Method>(255)},
  };
  // Each case goes through every call form: vector and string, compress and decompress.
  for (const Case& c : cases) {
    std::vector<char> out = before;
    hash.compress(c.buf, c.size, c.method, out);
    EXPECT_EQ(out, before);
    hash.decompress(c.buf, c.size, c.method, out);
    EXPECT_EQ(out, before);
    std::string text = "keep";
    hash.compress(c.buf, c.size, c.method, text);
    hash.decompress(c.buf, c.size, c.method, text);
    EXPECT_EQ(text, "keep");
    EXPECT_TRUE(hash.compress<std::vector<char>>(c.buf, c.size, c.method).empty());
    EXPECT_TRUE(hash.decompress<std::string>(c.buf, c.size, c.method).empty());
  }
  EXPECT_TRUE(log.take().empty());
}

// Without a log object, failures must still return normally. Standard error is captured and
// discarded so that library messages stay out of the test output.
TEST(HashCompress, WithoutALogFailuresAreQuiet) {
  Hash hash(nullptr);
  const auto garbage = noise(100, 1);
  ::testing::internal::CaptureStderr();
  for (Method method : allMethods) {
    if (method == Method::NONE) continue;
    // LZ4 and Density may turn random bytes into output, so only the other methods must return
    // empty.
    EXPECT_TRUE(hash.decompress<std::vector<char>>(garbage.data(), garbage.size(), method).empty() ||
                method == Method::LZ4 || method == Method::DENSITY);
  }
  ::testing::internal::GetCapturedStderr();
  // Eighty bytes fall below the LZMA floor, so the input is refused with nowhere to log.
  EXPECT_TRUE(hash.compress<std::vector<char>>(garbage.data(), 80, Method::LZMA).empty());
}

// NONE replaces the four bytes already in the output rather than appending to them.
TEST(HashCompress, NoneCopiesTheInputAndReplacesTheOutput) {
  CapturedLog log;
  Hash hash(log.get());
  const std::vector<char> input{'a', 'b', 'c'};
  std::vector<char> out{'o', 'l', 'd', '!'};
  hash.compress(input.data(), input.size(), Method::NONE, out);
  EXPECT_EQ(out, input);
  out = {'o', 'l', 'd', '!'};
  hash.decompress(input.data(), input.size(), Method::NONE, out);
  EXPECT_EQ(out, input);
  EXPECT_TRUE(log.take().empty());
}

TEST(HashCompress, EveryMethodReplacesAFilledOutput) {
  CapturedLog log;
  Hash hash(log.get());
  const auto input = prose(5000, 5);
  for (Method method : allMethods) {
    SCOPED_TRACE(methodName(method));
    // Each output starts with ten 'x' bytes that the round trip must drop, so both directions
    // replace rather than append.
    std::vector<char> packed(10, 'x');
    hash.compress(input.data(), input.size(), method, packed);
    std::vector<char> unpacked(10, 'x');
    hash.decompress(packed.data(), packed.size(), method, unpacked);
    EXPECT_TRUE(unpacked == input);
  }
  EXPECT_TRUE(log.take().empty());
}

// ---- level rows ----

TEST(HashLevels, EachRowReachesTheLibrariesAndOtherValuesKeepTheRow) {
  // 200000 bytes of prose. For each row, gzip, LZ4, Lizard and zstd are checked against the
  // library called directly at that row's value.
  const auto input = prose(200000, 9);
  // zlib marks levels 9 and 1 in the gzip header's XFL byte (2 and 4) and the default with 0.
  const std::map<Row, int> xfl{{Row::BEST, 2}, {Row::SPEED, 4}, {Row::NORMAL, 0}};
  for (Row row : allRows) {
    SCOPED_TRACE(rowName(row));
    CapturedLog log;
    Hash hash(log.get());
    hash.level(row);
    const Levels levels = levelsOf(row);
    const auto gzip = hash.compress<std::vector<char>>(input.data(), input.size(), Method::GZIP);
    ASSERT_GT(gzip.size(), 10u);
    // Byte 8 of a gzip header is XFL.
    EXPECT_EQ(gzip[8], xfl.at(row));
    // The whole member has the same length as zlib's own at the row's level.
    EXPECT_EQ(gzip.size(), gzipLength(input, levels.zlib));
    const auto lz4 = hash.compress<std::vector<char>>(input.data(), input.size(), Method::LZ4);
    EXPECT_EQ(lz4.size(), lz4Length(input, levels.lz4Acceleration));
    // A Lizard stream starts with its level, clamped to 10..49.
    const auto lizard =
        hash.compress<std::vector<char>>(input.data(), input.size(), Method::LIZARD);
    ASSERT_FALSE(lizard.empty());
    EXPECT_EQ(lizard[0], levels.lizard);
    // zstd clamps 100 to its highest level.
    const auto zstd = hash.compress<std::vector<char>>(input.data(), input.size(), Method::ZSTD);
    std::vector<char> direct(ZSTD_compressBound(input.size()));
    direct.resize(ZSTD_compress(direct.data(), direct.size(), input.data(), input.size(),
                                std::min(levels.zstd, ZSTD_maxCLevel())));
    EXPECT_EQ(zstd.size(), direct.size());

    // Values 0 and 4 are none of the three rows. Setting them must leave the row just tested in
    // place, so the gzip and LZ4 output stays byte-identical.
    for (auto other : {static_cast<Row>(0), static_cast<Row>(4)}) {
      hash.level(other);
      EXPECT_TRUE(hash.compress<std::vector<char>>(input.data(), input.size(), Method::GZIP) ==
                  gzip);
      EXPECT_TRUE(hash.compress<std::vector<char>>(input.data(), input.size(), Method::LZ4) ==
                  lz4);
    }
  }
}

TEST(HashLevels, ANewObjectStartsWithItsOwnRow) {
  // {1, -1, 3, 17}: the default zlib level, and Lizard's level 17.
  const auto input = prose(100000, 10);
  CapturedLog log;
  Hash hash(log.get());
  const auto gzip = hash.compress<std::vector<char>>(input.data(), input.size(), Method::GZIP);
  EXPECT_EQ(gzip.size(), gzipLength(input, -1));
  const auto lizard = hash.compress<std::vector<char>>(input.data(), input.size(), Method::LIZARD);
  ASSERT_FALSE(lizard.empty());
  EXPECT_EQ(lizard[0], 17);
  const auto zstd = hash.compress<std::vector<char>>(input.data(), input.size(), Method::ZSTD);
  std::vector<char> direct(ZSTD_compressBound(input.size()));
  // Level 3, matching a Hash whose row was never set.
  direct.resize(ZSTD_compress(direct.data(), direct.size(), input.data(), input.size(), 3));
  EXPECT_EQ(zstd.size(), direct.size());
}

TEST(HashLevels, BrotliTakesQualityFiveOnTheSpeedRowAboveSixtyFourKibibytes) {
  // The encoder's own one-shot call at a known quality gives the same stream as the object.
  const auto direct = [](const std::string& input, int quality) {
    std::vector<char> out(BrotliEncoderMaxCompressedSize(input.size()));
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE,
                                      input.size(), reinterpret_cast<const uint8_t*>(input.data()),
                                      &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
  };
  // Exactly 64 KiB, that is 65536 bytes, takes quality 11 on every row, so the switch to 5 applies
  // only above that size.
  const auto small = prose<std::string>(64 << 10, 11);
  // 100000 bytes is above 64 KiB: quality 5 on SPEED and 11 on BEST and NORMAL.
  const auto large = prose<std::string>(100000, 12);
  for (Row row : allRows) {
    SCOPED_TRACE(rowName(row));
    CapturedLog log;
    Hash hash(log.get());
    hash.level(row);
    EXPECT_TRUE(hash.compress<std::vector<char>>(small.data(), small.size(), Method::BROTLI) ==
                direct(small, 11));
    const int quality = row == Row::SPEED ? 5 : 11;
    EXPECT_TRUE(hash.compress<std::vector<char>>(large.data(), large.size(), Method::BROTLI) ==
                direct(large, quality));
  }
}

// ---- the deflate tail and the takeover streams ----

TEST(HashDeflate, RmTailCutsAtTheFirstTailAndSetTailRestoresTheStream) {
  // First checks that a real stream survives rmTail followed by setTail. It then fixes rmTail's
  // rule on small buffers: a buffer of exactly the four tail bytes is kept, a longer one is cut
  // before the first full tail in it, and one without a full tail is left alone.
  CapturedLog log;
  Hash hash(log.get());
  const auto input = prose(3000, 11);
  auto stream = hash.compress<std::vector<char>>(input.data(), input.size(), Method::DEFLATE);
  ASSERT_TRUE(endsWithTail(stream));
  const auto whole = stream;
  const auto firstTail =
      std::search(stream.begin(), stream.end(), deflateTail.begin(), deflateTail.end());
  // With a single tail present, cutting at the first one removes exactly the last four bytes.
  ASSERT_EQ(firstTail, stream.end() - 4) << "the tail should occur once";
  hash.rmTail(stream);
  EXPECT_EQ(stream.size(), whole.size() - 4);
  hash.setTail(stream);
  EXPECT_EQ(stream, whole);
  EXPECT_TRUE(hash.decompress<std::vector<char>>(stream.data(), stream.size(), Method::DEFLATE) ==
              input);

  struct Case {
    std::vector<char> buffer;
    std::vector<char> expected;
  };
  const Case cases[] = {
      {{'\x00', '\x00', '\xFF', '\xFF'}, {'\x00', '\x00', '\xFF', '\xFF'}},  // 4 bytes: kept
      {{'a', '\x00', '\xFF', '\xFF'}, {'a', '\x00', '\xFF', '\xFF'}},
      {{}, {}},
      {{'a', '\x00', '\x00', '\xFF', '\xFF'}, {'a'}},
      {{'\x00', '\x00', '\xFF', '\xFF', 'b'}, {}},
      {{'a', '\x00', '\x00', '\xFF', '\xFF', 'b', '\x00', '\x00', '\xFF', '\xFF'}, {'a'}},
      {{'a', 'b', 'c', 'd', 'e'}, {'a', 'b', 'c', 'd', 'e'}},
  };
  for (const Case& c : cases) {
    auto buffer = c.buffer;
    hash.rmTail(buffer);
    EXPECT_EQ(buffer, c.expected);
  }
  std::vector<char> empty;
  // setTail appends the tail even to an empty buffer.
  hash.setTail(empty);
  EXPECT_EQ(empty, deflateTail);
  EXPECT_TRUE(log.take().empty());
}

TEST(HashDeflate, TakeoverStreamsCarryPiecesAcrossCalls) {
  // One writer and one reader each keep their stream from call to call. Five prose pieces and one
  // noise piece go through in order; each call's output ends in the sync tail and must decode on
  // the reader back to that piece.
  CapturedLog log;
  Hash writer(log.get());
  Hash reader(log.get());
  writer.takeoverCompress(true);
  reader.takeoverDecompress(true);
  std::vector<std::vector<char>> pieces;
  for (uint32_t seed = 0; seed < 5; ++seed) pieces.push_back(prose(7000 + seed * 1000, seed));
  pieces.push_back(noise(5000, 77));
  for (const auto& piece : pieces) {
    const auto stream =
        writer.compress<std::vector<char>>(piece.data(), piece.size(), Method::DEFLATE);
    ASSERT_TRUE(endsWithTail(stream));
    EXPECT_TRUE(
        reader.decompress<std::vector<char>>(stream.data(), stream.size(), Method::DEFLATE) ==
        piece);
  }
  // Switching off returns to streams made per call.
  writer.takeoverCompress(false);
  reader.takeoverDecompress(false);
  const auto stream =
      writer.compress<std::vector<char>>(pieces[0].data(), pieces[0].size(), Method::DEFLATE);
  // After switching off, a stream stands alone: zlib with no earlier state decodes it.
  EXPECT_TRUE(directDecode(Method::DEFLATE, stream, pieces[0].size()) == pieces[0]);
  EXPECT_TRUE(reader.decompress<std::vector<char>>(stream.data(), stream.size(),
                                                   Method::DEFLATE) == pieces[0]);
  EXPECT_TRUE(log.take().empty());
  // Setting a mode twice, or clearing a clear one, changes nothing.
  writer.takeoverCompress(false);
  reader.takeoverDecompress(true);
  reader.takeoverDecompress(true);
  EXPECT_TRUE(reader.decompress<std::vector<char>>(stream.data(), stream.size(),
                                                   Method::DEFLATE) == pieces[0]);
}

// Written from a signal handler, hence volatile std::sig_atomic_t.
volatile std::sig_atomic_t interrupts = 0;
void countInterrupt(int) { interrupts = interrupts + 1; }

// A window of 3 bits is outside zlib's range, so creating either takeover stream fails. The test
// expects Hash to log an error and raise SIGINT once per failure. A counting handler therefore
// replaces the default one, which would end the process, and the previous handler is restored
// afterwards.
TEST(HashDeflate, AStreamThatCannotBeMadeIsAnErrorAndAnInterrupt) {
  struct sigaction counting {}, previous{};
  counting.sa_handler = countInterrupt;
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &counting, &previous), 0);
  {
    CapturedLog log;
    Hash hash(log.get());
    hash.wbit(3);  // zlib takes 8 to 15
    // Reset after the handler is installed, so only this test's interrupts are counted.
    interrupts = 0;
    hash.takeoverCompress(true);
    EXPECT_EQ(interrupts, 1);
    hash.takeoverDecompress(true);
    EXPECT_EQ(interrupts, 2);
    EXPECT_EQ(log.take(), (std::vector<Line>{{Log::flag_t::ERROR, "Deflate stream is not create"},
                                             {Log::flag_t::ERROR, "Inflate stream is not create"}}));
    // The modes are on without a stream: DEFLATE calls fail and say so.
    const auto input = prose(1000, 1);
    EXPECT_TRUE(
        hash.compress<std::vector<char>>(input.data(), input.size(), Method::DEFLATE).empty());
    EXPECT_EQ(log.take(), (std::vector<Line>{{Log::flag_t::WARNING, "Deflate: Compress failed"}}));
  }
  // Restores whatever SIGINT handler was in place before the test.
  sigaction(SIGINT, &previous, nullptr);
}

TEST(HashDeflate, WindowBitsReachNewStreams) {
  CapturedLog log;
  Hash hash(log.get());
  // 9 bits gives a 512-byte window.
  hash.wbit(9);
  // A match 1000 bytes back lies outside a 512-byte window, so the stream must hold the second
  // half as literals; with the usual window it needs no literal for it.
  auto input = noise(1000, 5);
  // The second 1000 bytes repeat the first, 1000 bytes back.
  input.insert(input.end(), input.begin(), input.end());
  const auto small = hash.compress<std::vector<char>>(input.data(), input.size(), Method::GZIP);
  // 15 bits gives 32 KiB, enough to reach the repeat.
  hash.wbit(15);
  const auto usual = hash.compress<std::vector<char>>(input.data(), input.size(), Method::GZIP);
  // 2000 random-ish bytes do not fit in 2000 bytes with a small window: refused.
  EXPECT_TRUE(small.empty());
  ASSERT_FALSE(usual.empty());
  // The first half plus back-references for the second half stays well under 1100 bytes.
  EXPECT_LT(usual.size(), 1100u);
  // Drops the warning of the refused small-window stream.
  log.take();
}

// ---- decompression failures ----

TEST(HashDecompress, AStreamOfAnotherMethodIsRefusedWithThatMethodsWarning) {
  // Each codec reports the failure under its own tag, whatever produced the bytes.
  CapturedLog log;
  Hash hash(log.get());
  const auto input = prose(20000, 12);
  const auto gzip = hash.compress<std::vector<char>>(input.data(), input.size(), Method::GZIP);
  const auto zstd = hash.compress<std::vector<char>>(input.data(), input.size(), Method::ZSTD);

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(hash.decompress<std::vector<char>>(gzip.data(), gzip.size(), Method::ZSTD).empty());
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // The zstd failure also prints the library's error text, followed by an empty line, to standard
  // error.
  EXPECT_EQ(errors, "Zstandard: Unknown frame descriptor\n\n");
  EXPECT_EQ(log.take(),
            (std::vector<Line>{{Log::flag_t::WARNING, "Zstandard: decompress failed"}}));

  EXPECT_TRUE(hash.decompress<std::vector<char>>(zstd.data(), zstd.size(), Method::GZIP).empty());
  EXPECT_EQ(log.take(), (std::vector<Line>{{Log::flag_t::WARNING, "GZip: decompress failed"}}));
}

TEST(HashDecompress, TextOutputAlwaysSaysDecompressFailed) {
  CapturedLog log;
  Hash hash(log.get());
  // 500 bytes of noise must fail into both output types, with the lowercase or capitalised warning
  // that decompressWarning gives for each method.
  const auto garbage = noise(500, 500);
  for (Method method : allMethods) {
    if (method == Method::NONE) continue;
    SCOPED_TRACE(methodName(method));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(hash.decompress<std::vector<char>>(garbage.data(), garbage.size(), method).empty());
    EXPECT_EQ(log.take(),
              (std::vector<Line>{{Log::flag_t::WARNING, decompressWarning(method, false)}}));
    EXPECT_TRUE(hash.decompress<std::string>(garbage.data(), garbage.size(), method).empty());
    EXPECT_EQ(log.take(),
              (std::vector<Line>{{Log::flag_t::WARNING, decompressWarning(method, true)}}));
    ::testing::internal::GetCapturedStderr();
  }
}

// A cut stream is a failed read, never a shorter result passed off as the data.
TEST(HashDecompress, CutZstdAndBrotliStreamsFail) {
  CapturedLog log;
  Hash hash(log.get());
  const auto input = prose(300000, 13);
  for (Method method : {Method::ZSTD, Method::BROTLI}) {
    SCOPED_TRACE(methodName(method));
    const auto stream = hash.compress<std::vector<char>>(input.data(), input.size(), method);
    // Cuts the stream one byte short, at half its length, and down to six bytes.
    for (size_t cut : {stream.size() - 1, stream.size() / 2, size_t{6}}) {
      ::testing::internal::CaptureStderr();
      EXPECT_TRUE(hash.decompress<std::vector<char>>(stream.data(), cut, method).empty());
      ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(log.take(),
                (std::vector<Line>{{Log::flag_t::WARNING, decompressWarning(method)}}));
    }
  }
}

// Density streams state no length: a stream that shrank its data by far more than 256 bytes
// must still come back whole.
TEST(HashDecompress, DensityStreamsThatShrankALotDecodeBack) {
  CapturedLog log;
  Hash hash(log.get());
  // Zeros of 1000, 4096 and 70147 bytes and of 1 MiB.
  for (size_t size : {size_t{1000}, size_t{4096}, size_t{70147}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    const std::vector<char> input(size, '\0');
    const auto stream = hash.compress<std::vector<char>>(input.data(), input.size(), Method::DENSITY);
    // Guarantees that each case shrank by more than 256 bytes, which is the situation under test.
    ASSERT_LT(stream.size() + 256, input.size());
    EXPECT_TRUE(hash.decompress<std::vector<char>>(stream.data(), stream.size(),
                                                   Method::DENSITY) == input);
  }
  EXPECT_TRUE(log.take().empty());
}

// ---- the cap ----

// A cap near the stream's length is also the first room (text); far from it (zeros), only a
// bound: both must hold the exact boundary.
TEST(HashCap, ADecompressionLargerThanTheCapFailsWithTheMethodsWarning) {
  // 100000 bytes of prose and 3 MiB of zeros, that is 3145728 bytes.
  const std::vector<std::vector<char>> inputs{prose(100000, 14), std::vector<char>(3 << 20, '\0')};
  for (const auto& input : inputs) {
    for (Method method : allMethods) {
      if (method == Method::NONE) continue;
      SCOPED_TRACE(std::string(methodName(method)) + " " + std::to_string(input.size()));
      CapturedLog log;
      Hash hash(log.get());
      // A new object starts at defaultCap.
      EXPECT_EQ(hash.cap(), Hash::defaultCap);
      const auto stream = hash.compress<std::vector<char>>(input.data(), input.size(), method);
      ASSERT_FALSE(stream.empty());
      // A cap equal to the output length allows the read.
      hash.cap(input.size());
      EXPECT_TRUE(hash.decompress<std::vector<char>>(stream.data(), stream.size(), method) ==
                  input);
      EXPECT_TRUE(log.take().empty());
      // One byte less must fail; for the zeros that is a cap of 3145727.
      hash.cap(input.size() - 1);
      EXPECT_TRUE(
          hash.decompress<std::vector<char>>(stream.data(), stream.size(), method).empty());
      EXPECT_EQ(log.take(),
                (std::vector<Line>{{Log::flag_t::WARNING, decompressWarning(method)}}));
      // Cap 0 puts defaultCap back.
      hash.cap(0);
      EXPECT_EQ(hash.cap(), Hash::defaultCap);
      EXPECT_TRUE(hash.decompress<std::vector<char>>(stream.data(), stream.size(), method) ==
                  input);
    }
  }
}

// An LZ4 block whose end breaks the format's end rules (the last five bytes are literals, the
// last match starts twelve bytes before the end) decodes only into more room than it fills. The
// cap decides how the room is found, exact from the block's sequences or the cap itself: either
// way the block gets the answer the exact room gives.
TEST(HashCap, AnLz4BlockGetsOneAnswerWhateverTheCap) {
  const std::vector<char> text = prose(1000, 31);
  CapturedLog log;
  Hash hash(log.get());
  const auto valid = hash.compress<std::vector<char>>(text.data(), text.size(), Method::LZ4);
  ASSERT_FALSE(valid.empty());
  struct Case {
    const char* name;
    std::vector<char> block;
    std::vector<char> decoded;  // empty: refused
  };
  const Case cases[] = {
      // Five literals and a match of four, both within the last twelve of the fourteen bytes it
      // decodes to, then the last five literals.
      {"match too close to the end",
       {'\x50', 'a', 'b', 'c', 'd', 'e', '\x05', '\x00', '\x50', 'v', 'w', 'x', 'y', 'z'},
       {}},
      {"block from the encoder", valid, text},
  };
  for (const Case& c : cases) {
    // Cap 0 stands for the default cap; 5 and 64 are below the 1000-byte text, and the other caps
    // are at or above it.
    for (uint64_t cap : {uint64_t{0}, uint64_t{5}, uint64_t{64}, uint64_t{1000}, uint64_t{4096},
                         uint64_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", cap " + std::to_string(cap));
      hash.cap(cap);
      const auto out =
          hash.decompress<std::vector<char>>(c.block.data(), c.block.size(), Method::LZ4);
      // The first block is refused at every cap. The encoder's block is refused only under a
      // nonzero cap below 1000, that is at 5 and 64, and decodes at 0, 1000, 4096 and 1 MiB.
      if (c.decoded.empty() || (cap != 0 && cap < c.decoded.size())) {
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(log.take(),
                  (std::vector<Line>{{Log::flag_t::WARNING, decompressWarning(Method::LZ4)}}));
      } else {
        EXPECT_TRUE(out == c.decoded);
        EXPECT_TRUE(log.take().empty());
      }
    }
  }
}

// ---- stream identity with the libraries in the other direction ----

TEST(HashIdentity, StreamsTheLibrariesWriteThemselvesDecode) {
  // 1 MiB of prose, 70000 bytes of noise, 3 MiB of zeros and 1000 bytes of prose, each encoded by
  // directEncode.
  const std::vector<std::vector<char>> inputs{prose(1 << 20, 15), noise(70000, 16),
                                              std::vector<char>(3 << 20, '\0'), prose(1000, 17)};
  CapturedLog log;
  Hash hash(log.get());
  for (Method method : allMethods) {
    SCOPED_TRACE(methodName(method));
    for (const auto& input : inputs) {
      SCOPED_TRACE(input.size());
      const auto stream = directEncode(method, input);
      EXPECT_TRUE(hash.decompress<std::vector<char>>(stream.data(), stream.size(), method) ==
                  input);
    }
  }
  EXPECT_TRUE(log.take().empty());
}

// ---- stream identity with the command-line tools ----

// Runs a fixed command with standard input and output on files; its exit status.
int run(const std::vector<std::string>& command, const std::string& from, const std::string& to) {
  // posix_spawnp searches PATH for argv[0]. The output file is created with mode 0600 and
  // truncated. A failure to spawn or to wait, or a child ended by a signal, gives -1, which no
  // exit status can equal.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, from.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, to.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  // The pointers refer into command, which outlives the spawn.
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // Blocks until this child ends.
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// decode reads a stream on standard input and writes the raw data; each encodes entry writes a
// stream from raw input.
struct Tool {
  Method method;
  std::vector<std::string> decode;
  std::vector<std::vector<std::string>> encodes;
};

class CommandLine : public ::testing::TestWithParam<Tool> {};

// First, Hash encodes at every row and the tool decodes the result, skipping streams that Hash
// refuses. Then each encode command writes a stream, and one Hash at its default row must decode
// it.
TEST_P(CommandLine, ToolsReadOurStreamsAndWeReadTheirs) {
  const Tool tool = GetParam();
  ScratchDir scratch;
  const std::vector<std::vector<char>> inputs{prose(1 << 20, 18), noise(65536, 19),
                                              std::vector<char>(1 << 20, '\0'), prose(300, 20)};
  CapturedLog log;
  for (Row row : allRows) {
    Hash hash(log.get());
    hash.level(row);
    for (const auto& input : inputs) {
      SCOPED_TRACE(std::string(rowName(row)) + " " + std::to_string(input.size()));
      const auto stream =
          hash.compress<std::vector<char>>(input.data(), input.size(), tool.method);
      if (stream.empty()) continue;  // refused by the fit rules: nothing to hand over
      writeBytes(scratch.path("ours"), stream);
      ASSERT_EQ(run(tool.decode, scratch.path("ours"), scratch.path("decoded")), 0);
      EXPECT_TRUE(readBytes(scratch.path("decoded")) == input);
    }
  }
  // Discards the refusal warnings from the first half, so the final check covers only decoding.
  log.take();
  Hash hash(log.get());
  for (const auto& input : inputs) {
    writeBytes(scratch.path("input"), input);
    for (const auto& encode : tool.encodes) {
      SCOPED_TRACE(encode.back() + " " + std::to_string(input.size()));
      ASSERT_EQ(run(encode, scratch.path("input"), scratch.path("theirs")), 0);
      const auto stream = readBytes(scratch.path("theirs"));
      EXPECT_TRUE(hash.decompress<std::vector<char>>(stream.data(), stream.size(), tool.method) ==
                  input);
    }
  }
  EXPECT_TRUE(log.take().empty());
}

// xz, gzip, bzip2, zstd and brotli, each with its default encoding and one other setting.
INSTANTIATE_TEST_SUITE_P(
    Debian, CommandLine,
    ::testing::Values(
        Tool{Method::LZMA, {"xz", "-dc"}, {{"xz", "-c"}, {"xz", "-9e", "-c", "-C", "none"}}},
        Tool{Method::GZIP, {"gzip", "-dc"}, {{"gzip", "-c"}, {"gzip", "-1", "-c"}}},
        Tool{Method::BZIP2, {"bzip2", "-dc"}, {{"bzip2", "-c"}, {"bzip2", "-1", "-c"}}},
        // Read from standard input, zstd cannot state the length in the frame.
        Tool{Method::ZSTD, {"zstd", "-q", "-dc"}, {{"zstd", "-q", "-c"}, {"zstd", "-q", "-19", "-c"}}},
        Tool{Method::BROTLI, {"brotli", "-dc"}, {{"brotli", "-c"}, {"brotli", "-q", "1", "-c"}}}),
    [](const ::testing::TestParamInfo<Tool>& info) {
      return std::string(methodName(info.param.method));
    });

}  // namespace
}  // namespace brivok::testing
