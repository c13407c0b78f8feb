// libFuzzer target for LZ4 blocks as frames store them: the length read from the sequence headers
// (lz4BlockLength), the library's decoder, the codec's LZ4 path with a cap taken as the result's
// size and with a loose bound, and the decoder that reads and writes a stretch at a time
// (lz4StreamLength, lz4StreamBlock).
//
// What they promise together: a block the decoder accepts decodes to exactly the length the
// headers give, and a block whose headers do not parse is refused; the codec answers the same
// for a tight cap as for a loose bound, and its result is the decoder's; the stretch decoder
// finds the same length, and what it decodes the library decodes to the same bytes with exactly
// that room.
//
// Seeds: VORLAN_FUZZ_SEEDS=<dir> writes blocks of text, of repeats and of incompressible bytes.

#include <lz4.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "container/hash.hpp"
#include "fuzz_support.hpp"
#include "lib/lz4_block.hpp"
#include "lib/lz4_stream.hpp"

namespace {

using brivok::Hash;
using brivok::fuzz::check;

// Large enough for every seed; a tight cap all the same (the codec takes caps up to 1 MiB as the
// result's size).
constexpr int kRoom = 1 << 16;

Hash& codec() {
  static Hash* shared = new Hash(&brivok::fuzz::quiet().log);
  return *shared;
}

std::vector<brivok::fuzz::Seed> seeds() {
  std::vector<brivok::fuzz::Seed> made;
  const std::string inputs[] = {brivok::fuzz::sampleText(5000, 3), std::string(3000, 'a'),
                                std::string("x"), brivok::fuzz::sampleText(40, 9)};
  int n = 0;
  for (const std::string& input : inputs) {
    std::vector<char> block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
    const int written = LZ4_compress_default(input.data(), block.data(), static_cast<int>(input.size()),
                                             static_cast<int>(block.size()));
    block.resize(static_cast<size_t>(written));
    made.push_back({"block-" + std::to_string(n++), block});
  }
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brivok::fuzz::writeSeedsWhenAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(kRoom)) return 0;
  const std::vector<char> block(data, data + size);
  const auto length = brivok::lib::lz4BlockLength(block.data(), block.size());

  std::unique_ptr<char[]> room(new char[kRoom]);
  const int decoded = LZ4_decompress_safe(block.data(), room.get(), static_cast<int>(size), kRoom);
  if (decoded >= 0 && size > 0) {
    check(length.has_value() && *length == static_cast<uint64_t>(decoded));
  }
  if (!length) check(decoded < 0 || size == 0);

  // The codec: a tight cap of the room's size and a loose bound agree with the decoder when it
  // decodes into exactly its length.
  Hash& hash = codec();
  std::vector<char> tight;
  hash.cap(kRoom);
  hash.decompress(block.data(), block.size(), Hash::method_t::LZ4, tight);
  std::vector<char> loose;
  hash.bound(kRoom);
  hash.decompress(block.data(), block.size(), Hash::method_t::LZ4, loose);
  check(tight == loose);
  if (!tight.empty()) {
    std::unique_ptr<char[]> exact(new char[tight.size()]);
    check(LZ4_decompress_safe(block.data(), exact.get(), static_cast<int>(size),
                              static_cast<int>(tight.size())) == static_cast<int>(tight.size()));
    check(std::memcmp(exact.get(), tight.data(), tight.size()) == 0);
  }

  // The stretch decoder, reading the block as extraction reads a part file.
  const brivok::lib::lz4_read_t read = [&block](uint64_t offset, char* into, size_t want) {
    if (offset > block.size() || want > block.size() - offset) return false;
    if (want > 0) std::memcpy(into, block.data() + offset, want);
    return true;
  };
  static brivok::lib::Lz4Buffers buffers;  // kept from run to run, as extraction keeps them
  const auto streamed = brivok::lib::lz4StreamLength(read, block.size(), buffers);
  check(streamed == length);
  if (streamed && *streamed > 0 && *streamed <= static_cast<uint64_t>(kRoom)) {
    std::vector<char> out;
    const bool whole = brivok::lib::lz4StreamBlock(read, block.size(), *streamed, *streamed, buffers,
                                                   [&out](const char* bytes, size_t n) {
                                                     out.insert(out.end(), bytes, bytes + n);
                                                     return true;
                                                   });
    std::unique_ptr<char[]> exact(new char[*streamed + 1]);
    const int library = LZ4_decompress_safe(block.data(), exact.get(), static_cast<int>(size),
                                            static_cast<int>(*streamed));
    // Stricter than the library on one point only: a match at offset 0, which the format calls
    // damage and the library copies from bytes not yet written, is refused.
    if (whole) {
      check(library >= 0 && static_cast<uint64_t>(library) == *streamed);
      check(out.size() == *streamed);
      check(out.empty() || std::memcmp(out.data(), exact.get(), out.size()) == 0);
    }
  }
  return 0;
}
