// libFuzzer target for every decoder a frame or a metadata record passes through: the input's
// first byte chooses a compression method by its stored value (unknown values included), or, with
// the high bit set, a cipher; the second the limit on the result; the rest is the stream.
//
// What the codec promises: a result never exceeds the limit it was given (NONE copies its input
// whole), a failure leaves the output empty, and bytes the codec itself encoded come back unchanged.
// The stretch-at-a-time decoder of the streaming methods (Inflate), fed the stream in stretches of
// uneven sizes, never passes the limit either, and every byte it gives before it fails is the
// whole decoder's byte there; when both take the stream, they give the same bytes. For the ciphers: AES-CFB
// keeps the length and inverts exactly; Base64 decodes its own encoding to the same bytes.
//
// Seeds: VORLAN_FUZZ_SEEDS=<dir> writes a stream of every method and cipher (fuzz_support.hpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "container/hash.hpp"
#include "container/hash_inflate.hpp"
#include "fuzz_support.hpp"

namespace {

using brivok::Hash;
using brivok::fuzz::check;

constexpr uint8_t kCipherFlag = 0x80;
constexpr size_t kRoundTripUpTo = 1024;
const Hash::cipher_t kCiphers[] = {Hash::cipher_t::BASE64, Hash::cipher_t::AES128,
                                   Hash::cipher_t::AES192, Hash::cipher_t::AES256};

// The limit a second byte chooses: 256 KiB for 0 and 1, else a size of a few bytes to ~64 KiB.
uint64_t limitOf(uint8_t chooser) { return chooser < 2 ? 1ULL << 18 : (chooser >> 1) * 509ULL; }

Hash& codec() {
  static Hash* shared = [] {
    auto* made = new Hash(&brivok::fuzz::quiet().log);
    made->password(brivok::fuzz::kPassword);
    return made;
  }();
  return *shared;
}

void ciphers(const char* data, size_t size, Hash::cipher_t cipher) {
  const Hash& hash = codec();
  std::vector<char> plain;
  hash.decode(data, size, cipher, plain);
  if (cipher != Hash::cipher_t::BASE64) {
    check(size == 0 || plain.size() == size);
    std::vector<char> back;
    hash.encode(plain.data(), plain.size(), cipher, back);
    check(back == std::vector<char>(data, data + size));
    return;
  }
  if (plain.empty()) return;
  std::vector<char> text;
  hash.encode(plain.data(), plain.size(), cipher, text);
  std::vector<char> again;
  hash.decode(text.data(), text.size(), cipher, again);
  check(again == plain);
}

// The stream through Inflate, read in stretches whose sizes the stream's own bytes choose, against
// the whole decoder's result (empty when it refused).
void inflateAlike(const std::vector<char>& stream, Hash::method_t method, uint64_t limit, const std::vector<char>& whole) {
  static brivok::Inflate inflate;  // kept from input to input, as extraction keeps it from frame to frame
  if (!brivok::Inflate::streams(method)) return;
  const bool started = inflate.start(method, stream.data(), stream.size(), limit);
  check(started || stream.empty());
  std::vector<char> got;
  size_t call = 0;
  while (inflate.state() == brivok::Inflate::state_t::MORE) {
    const size_t room = 1 + static_cast<unsigned char>(stream[call++ % stream.size()]) * 37;
    const size_t at = got.size();
    got.resize(at + room);
    const size_t count = inflate.read(got.data() + at, room);
    // Bytes of a call that failed are not sound.
    got.resize(inflate.state() == brivok::Inflate::state_t::FAILED ? at : at + count);
    check(count == room || inflate.state() != brivok::Inflate::state_t::MORE);
  }
  check(got.size() <= limit && inflate.produced() <= limit);
  if (whole.empty()) return;
  check(got.size() <= whole.size() && std::equal(got.begin(), got.end(), whole.begin()));
  if (inflate.state() == brivok::Inflate::state_t::DONE) check(got == whole);
}

std::vector<brivok::fuzz::Seed> seeds() {
  std::vector<brivok::fuzz::Seed> made;
  Hash& hash = codec();
  const std::string text = brivok::fuzz::sampleText(3000, 1);
  for (uint8_t method = 1; method <= 10; ++method) {
    std::vector<char> stream;
    hash.compress(text.data(), text.size(), static_cast<Hash::method_t>(method), stream);
    std::vector<char> seed{static_cast<char>(method), 0};
    seed.insert(seed.end(), stream.begin(), stream.end());
    made.push_back({"method-" + std::to_string(method), seed});
  }
  for (uint8_t k = 0; k < 4; ++k) {
    std::vector<char> stream;
    hash.encode(text.data(), 200, kCiphers[k], stream);
    std::vector<char> seed{static_cast<char>(kCipherFlag | k), 0};
    seed.insert(seed.end(), stream.begin(), stream.end());
    made.push_back({"cipher-" + std::to_string(k), seed});
  }
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brivok::fuzz::writeSeedsWhenAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const auto* data = reinterpret_cast<const char*>(bytes + 2);
  const size_t length = size - 2;
  if ((bytes[0] & kCipherFlag) != 0) {
    ciphers(data, length, kCiphers[bytes[0] & 3]);
    return 0;
  }
  // A copy of exactly the stream's length, so that a read past it is seen.
  const std::vector<char> stream(data, data + length);
  const auto method = static_cast<Hash::method_t>(bytes[0]);
  const uint64_t limit = limitOf(bytes[1]);
  Hash& hash = codec();
  if ((bytes[1] & 1) == 0) {
    hash.cap(limit);
  } else {
    hash.bound(limit);
  }
  std::vector<char> out{'x'};
  hash.decompress(stream.data(), stream.size(), method, out);
  const bool known = bytes[0] >= 1 && bytes[0] <= 10;
  if (method == Hash::method_t::NONE) {
    // NONE copies whatever it is given: the bytes are in memory already, so no limit applies.
    check(length == 0 ? out.size() == 1 : out == stream);
  } else {
    check(out.size() <= limit || (!known && out.size() == 1));
    inflateAlike(stream, method, limit, known ? out : std::vector<char>());
  }

  // The stream as data: what the codec encodes it must decode back.
  if (known && length > 0 && length <= kRoundTripUpTo) {
    std::vector<char> packed;
    hash.compress(stream.data(), stream.size(), method, packed);
    if (!packed.empty()) {
      hash.cap(length);
      std::vector<char> back;
      hash.decompress(packed.data(), packed.size(), method, back);
      check(back == stream);
    }
  }
  return 0;
}
