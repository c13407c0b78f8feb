// The codec object itself: construction, settings, the takeover streams and the deflate tail.

#include <csignal>
#include <cstring>

#include "container/hash.hpp"

namespace brivok {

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
}

uint64_t Hash::cap() const noexcept { return decodeCap.load(std::memory_order_relaxed); }

}  // namespace brivok
