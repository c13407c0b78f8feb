// The stretch-at-a-time decoders against the whole decoders of Hash: every prefix they give is the
// whole result's prefix, from memory or from a source read a stretch at a time, and a stream the
// whole decoder refuses never reads to its end here.

#include "container/hash_inflate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "container/hash.hpp"
#include "support/log_capture.hpp"
#include "support/samples.hpp"

namespace brivok {
namespace {

using method_t = Hash::method_t;
using state_t = Inflate::state_t;

constexpr method_t streaming[] = {method_t::ZSTD,  method_t::LZMA,   method_t::GZIP,
                                  method_t::BZIP2, method_t::BROTLI, method_t::DEFLATE};

const char* nameOf(method_t method) {
  switch (method) {
    case method_t::ZSTD: return "ZSTD";
    case method_t::LZMA: return "LZMA";
    case method_t::GZIP: return "GZIP";
    case method_t::BZIP2: return "BZIP2";
    case method_t::BROTLI: return "BROTLI";
    case method_t::DEFLATE: return "DEFLATE";
    default: return "other";
  }
}

// Prose, then bytes that do not compress: the stored stream spans several stretches, and the
// decoded bytes of one stretch end at no boundary of the other's.
std::vector<char> sample() {
  std::vector<char> data = testing::prose(3u << 20, 11);
  const std::vector<char> noise = testing::noise(1536u << 10, 12);
  data.insert(data.end(), noise.begin(), noise.end());
  return data;
}

// The two ways of handing the stored bytes over: in memory, or read a stretch at a time (each
// read checked to lie inside the stream).
bool startOn(Inflate& inflate, method_t method, const std::vector<char>& stored, bool fromMemory, uint64_t cap) {
  if (fromMemory) return inflate.start(method, stored.data(), stored.size(), cap);
  return inflate.start(
      method,
      [&stored](uint64_t offset, char* into, size_t size) {
        if (offset > stored.size() || size > stored.size() - offset) return false;
        std::memcpy(into, stored.data() + offset, size);
        return true;
      },
      stored.size(), cap);
}

// Reads want bytes in calls of uneven sizes; what came before a failure, if any.
std::vector<char> readUpTo(Inflate& inflate, size_t want) {
  std::vector<char> out(want);
  size_t got = 0;
  for (size_t call = 1; got < want && inflate.state() == state_t::MORE; call = call * 7 + 3) {
    const size_t room = std::min(want - got, call % 300000 + 1);
    got += inflate.read(out.data() + got, room);
  }
  out.resize(got);
  return out;
}

TEST(Inflate, EveryPrefixIsThePrefixOfTheWholeDecode) {
  const std::vector<char> data = sample();
  const Hash codec(nullptr);
  Inflate inflate;  // one object for every stream: the library states are reused
  for (const method_t method : streaming) {
    const std::vector<char> stored = codec.compress<std::vector<char>>(data.data(), data.size(), method);
    ASSERT_FALSE(stored.empty()) << nameOf(method);
    ASSERT_GT(stored.size(), Inflate::stretch) << nameOf(method);
    ASSERT_TRUE(codec.decompress<std::vector<char>>(stored.data(), stored.size(), method) == data);
    for (const bool fromMemory : {true, false}) {
      for (const size_t cut : {size_t{0}, size_t{1}, size_t{70000}, data.size() / 2, data.size() - 1, data.size()}) {
        SCOPED_TRACE(::testing::Message() << nameOf(method) << (fromMemory ? " in memory" : " read") << ", cut "
                                          << cut);
        ASSERT_TRUE(startOn(inflate, method, stored, fromMemory, data.size()));
        const std::vector<char> got = readUpTo(inflate, cut);
        EXPECT_NE(inflate.state(), state_t::FAILED);
        ASSERT_EQ(got.size(), cut);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
        EXPECT_EQ(inflate.produced(), cut);
        if (cut == data.size()) {
          // Asking past the end finds the end, and nothing more.
          char more[16];
          EXPECT_EQ(inflate.read(more, sizeof more), 0u);
          EXPECT_EQ(inflate.state(), state_t::DONE);
        }
      }
    }
  }
}

// What the stretch at hand gives is decoded without reading the next one; a stream of one stretch
// is then decoded to its end.
TEST(Inflate, ReadingAtHandStopsWhereTheStretchReadRunsOut) {
  const std::vector<char> data = sample();
  const std::vector<char> small = testing::prose(100000, 3);
  const Hash codec(nullptr);
  Inflate inflate;
  for (const method_t method : streaming) {
    SCOPED_TRACE(nameOf(method));
    const std::vector<char> stored = codec.compress<std::vector<char>>(data.data(), data.size(), method);
    size_t reads = 0;
    ASSERT_TRUE(inflate.start(
        method,
        [&](uint64_t offset, char* into, size_t size) {
          ++reads;
          std::memcpy(into, stored.data() + offset, size);
          return true;
        },
        stored.size(), data.size()));
    std::vector<char> out(data.size());
    size_t got = inflate.read(out.data(), 10);
    while (inflate.atHand() && got < out.size()) got += inflate.readAtHand(out.data() + got, out.size() - got);
    EXPECT_EQ(reads, 1u);
    EXPECT_EQ(inflate.state(), state_t::MORE);
    EXPECT_GT(got, 10u);
    EXPECT_LT(got, data.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got), data.begin()));

    const std::vector<char> one = codec.compress<std::vector<char>>(small.data(), small.size(), method);
    ASSERT_TRUE(inflate.start(method, one.data(), one.size(), small.size()));
    out.assign(small.size() + 1, 0);
    got = inflate.read(out.data(), 1);
    while (inflate.atHand()) got += inflate.readAtHand(out.data() + got, out.size() - got);
    EXPECT_EQ(inflate.state(), state_t::DONE);
    out.resize(got);
    EXPECT_EQ(out, small);
  }
}

// A stream the whole decoder refuses fails here too once read as far as it goes, and what a cut
// stream gave before failing is the true prefix; one the whole decoder takes (a flipped byte with
// no check to find it) gives the same bytes. A failure is logged once, as Hash logs it.
TEST(Inflate, DamagedStreamsGetTheWholeDecodersAnswer) {
  const std::vector<char> data = testing::prose(600000, 5);
  struct Damage {
    const char* name;
    bool cut;  // only bytes removed from the end: what comes out before the failure is sound
    void (*apply)(std::vector<char>&);
  };
  const Damage damages[] = {
      {"cut to half", true, [](std::vector<char>& s) { s.resize(s.size() / 2); }},
      {"last byte cut", true, [](std::vector<char>& s) { s.pop_back(); }},
      {"start overwritten", false, [](std::vector<char>& s) { std::fill(s.begin(), s.begin() + 8, '\x5A'); }},
      {"byte flipped in the middle", false, [](std::vector<char>& s) { s[s.size() / 2] ^= 0x21; }},
      {"garbage after the end", false, [](std::vector<char>& s) { s.insert(s.end(), 100, '\x7F'); }},
  };
  testing::CapturedLog captured;
  const Hash codec(nullptr);
  Inflate inflate(&captured.log);
  for (const method_t method : streaming) {
    const std::vector<char> sound = codec.compress<std::vector<char>>(data.data(), data.size(), method);
    for (const Damage& damage : damages) {
      for (const bool fromMemory : {true, false}) {
        SCOPED_TRACE(::testing::Message() << nameOf(method) << ", " << damage.name
                                          << (fromMemory ? " in memory" : " read"));
        std::vector<char> stored = sound;
        damage.apply(stored);
        const std::vector<char> whole = codec.decompress<std::vector<char>>(stored.data(), stored.size(), method);
        captured.clear();
        const bool started = startOn(inflate, method, stored, fromMemory, data.size());
        const std::vector<char> got = readUpTo(inflate, data.size() + 1);
        if (whole.empty()) {
          EXPECT_EQ(inflate.state(), state_t::FAILED);
          EXPECT_EQ(captured.size(), 1u) << captured.all();
          if (damage.cut) {
            EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
          }
        } else {
          EXPECT_TRUE(started);
          EXPECT_EQ(inflate.state(), state_t::DONE);
          EXPECT_TRUE(got == whole);
          EXPECT_EQ(captured.size(), 0u) << captured.all();
        }
      }
    }
  }
}

// The cap bounds what a stream may yield: a stream of exactly the cap ends soundly, one byte more
// fails at the end, and a zstd frame stating more than the cap is refused before it is decoded, as
// Hash refuses them.
TEST(Inflate, TheCapBoundsTheResult) {
  const std::vector<char> data = testing::pattern(200000, 8);
  const Hash codec(nullptr);
  Inflate inflate;
  for (const method_t method : streaming) {
    SCOPED_TRACE(nameOf(method));
    const std::vector<char> stored = codec.compress<std::vector<char>>(data.data(), data.size(), method);
    ASSERT_TRUE(inflate.start(method, stored.data(), stored.size(), data.size()));
    EXPECT_TRUE(readUpTo(inflate, data.size() + 1) == data);
    EXPECT_EQ(inflate.state(), state_t::DONE);

    ASSERT_TRUE(inflate.start(method, stored.data(), stored.size(), data.size() - 1));
    const std::vector<char> first = readUpTo(inflate, 1000);
    if (method == method_t::ZSTD) {
      EXPECT_TRUE(first.empty());
      EXPECT_EQ(inflate.state(), state_t::FAILED);
    } else {
      EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin()));
      EXPECT_EQ(first.size(), 1000u);
      readUpTo(inflate, data.size());
      EXPECT_EQ(inflate.state(), state_t::FAILED);
    }
    EXPECT_LE(inflate.produced(), data.size() - 1);
  }
}

TEST(Inflate, OtherMethodsAndEmptyStreamsAreNotStarted) {
  Inflate inflate;
  const std::vector<char> bytes = testing::pattern(100, 1);
  for (const method_t method : {method_t::NONE, method_t::LZ4, method_t::LIZARD, method_t::SNAPPY,
                                method_t::DENSITY, static_cast<method_t>(11)}) {
    EXPECT_FALSE(Inflate::streams(method));
    EXPECT_FALSE(inflate.start(method, bytes.data(), bytes.size(), 1000));
    EXPECT_EQ(inflate.state(), state_t::FAILED);
    char out[8];
    EXPECT_EQ(inflate.read(out, sizeof out), 0u);
  }
  EXPECT_FALSE(inflate.start(method_t::ZSTD, bytes.data(), 0, 1000));
  EXPECT_FALSE(inflate.start(method_t::ZSTD, nullptr, 100, 1000));
  for (const method_t method : streaming) EXPECT_TRUE(Inflate::streams(method));
}

}  // namespace
}  // namespace brivok
