// libFuzzer target for the keyed metadata record's parser, the reader of a container's whole
// node tree. The input's first byte tells whether the reader holds the password ("fuzz", AES-256)
// and whether the part the record comes from says it is encrypted; the rest is the stored form.
//
// What the parser promises: it returns, whatever it merged serialises again, and that form
// parses back, whole, to the same entries (the same form once more).
//
// Seeds: VORLAN_FUZZ_SEEDS=<dir> writes records in the clear, compressed with several methods,
// in Base64 and encrypted.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/exif.hpp"
#include "container/hash.hpp"
#include "fuzz_support.hpp"

namespace {

using brivok::Exif;
using brivok::Hash;
using brivok::fuzz::check;

constexpr uint8_t kPassword = 1;
constexpr uint8_t kEncryptedPart = 2;

void setUp(Exif& record, bool password) {
  if (password) record.crypto(brivok::fuzz::kPassword, "", Hash::cipher_t::AES256);
}

std::vector<brivok::fuzz::Seed> seeds() {
  struct Shape {
    const char* name;
    Hash::method_t method;
    Hash::cipher_t cipher;
    uint8_t flags;
  };
  const Shape shapes[] = {
      {"plain", Hash::method_t::NONE, Hash::cipher_t::NONE, 0},
      {"brotli", Hash::method_t::BROTLI, Hash::cipher_t::NONE, 0},
      {"zstd", Hash::method_t::ZSTD, Hash::cipher_t::NONE, 0},
      {"lz4", Hash::method_t::LZ4, Hash::cipher_t::NONE, 0},
      {"lzma", Hash::method_t::LZMA, Hash::cipher_t::NONE, 0},
      {"base64", Hash::method_t::NONE, Hash::cipher_t::BASE64, kPassword},
      {"aes256", Hash::method_t::BROTLI, Hash::cipher_t::AES256, kPassword | kEncryptedPart},
      {"aes128", Hash::method_t::NONE, Hash::cipher_t::AES128, kPassword},
  };
  std::vector<brivok::fuzz::Seed> made;
  auto& quiet = brivok::fuzz::quiet();
  for (const Shape& shape : shapes) {
    Exif record(&quiet.fmk, &quiet.log);
    record = shape.method;
    if (shape.cipher != Hash::cipher_t::NONE) record.crypto(brivok::fuzz::kPassword, "", shape.cipher);
    record.set("count", uint64_t{3});
    record.set("name_0_1", std::string("docs"));
    record.set("head_0_1", brivok::fuzz::sampleText(60, 5));
    record.set(uint64_t{77}, brivok::fuzz::sampleText(400, 6));
    std::vector<char> seed{static_cast<char>(shape.flags)};
    const auto form = static_cast<std::vector<char>>(record);
    seed.insert(seed.end(), form.begin(), form.end());
    made.push_back({shape.name, seed});
  }
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brivok::fuzz::writeSeedsWhenAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto& quiet = brivok::fuzz::quiet();
  const bool password = (data[0] & kPassword) != 0;
  const std::vector<char> form(data + 1, data + size);
  Exif record(&quiet.fmk, &quiet.log);
  setUp(record, password);
  record.parse(form, (data[0] & kEncryptedPart) != 0);

  const auto again = static_cast<std::vector<char>>(record);
  check(again.empty() == (record.size() == 0));
  if (again.empty()) return 0;
  Exif copy(&quiet.fmk, &quiet.log);
  setUp(copy, password);
  check(copy.parse(again, password));
  check(copy.size() == record.size());
  check(static_cast<std::vector<char>>(copy) == again);
  return 0;
}
