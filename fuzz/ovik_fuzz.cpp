// libFuzzer target for one part file read through the part-file object: the input is the whole
// file. It is fetched (with the password "fuzz" when its preamble says it is encrypted), its items
// are listed from its own meta block, and every item is read: each piece on its own, then whole.
// An opened file is then rewritten once (an item dropped, one added) and the result must open and
// read back.
//
// What the reader promises: it returns, no item is longer than the largest item allowed, and a
// part it wrote itself from a crafted one is sound.
//
// Seeds: VORLAN_FUZZ_SEEDS=<dir> writes parts of every method, encrypted ones, parts of several
// frames and items cut into pieces, and a part with an inject area only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "container/hash.hpp"
#include "container/ovik.hpp"
#include "container/ovik_format.hpp"
#include "fuzz_support.hpp"
#include "lib/byte_order.hpp"

namespace {

using brivok::Hash;
using brivok::Ovik;
using brivok::fuzz::check;
namespace format = brivok::ovik_format;

using brivok::fuzz::kMaxBox;
using brivok::fuzz::kPassword;
constexpr uint64_t kMostPieces = 64;
constexpr uint64_t kAddedItem = 0x5EED;

void setUp(Ovik& part, bool encrypted) {
  part.scale(kMaxBox, brivok::fuzz::kMaxFrame, 0, brivok::fuzz::kMaxCache);
  if (encrypted) part.crypto(kPassword, "", Hash::cipher_t::AES256);
}

// The item ids the meta block of the file lists, as its own decoder reads them.
std::set<uint64_t> listed(const uint8_t* data, size_t size) {
  std::set<uint64_t> ids;
  if (size < format::metaOffset) return ids;
  const auto length = brivok::lib::loadLE<uint64_t>(reinterpret_cast<const char*>(data) + format::metaLengthOffset);
  if (length == 0 || length > size - format::metaOffset) return ids;
  format::Meta meta;
  const auto& quiet = brivok::fuzz::quiet();
  if (format::decodeMeta(reinterpret_cast<const char*>(data) + format::metaOffset, length, kMaxBox, &quiet.log,
                         meta) != format::meta_t::DONE) {
    return ids;
  }
  for (const auto& [id, side] : meta.sides) ids.insert(id);
  return ids;
}

// Reads every item: its pieces one by one, then whole. The ids that read whole.
std::set<uint64_t> readAll(Ovik& part, const std::set<uint64_t>& ids) {
  std::set<uint64_t> read;
  for (const uint64_t id : ids) {
    const uint64_t pieces = part.sides(id);
    for (uint64_t n = 0; n < pieces && n < kMostPieces; ++n) check(part.side(id, n).size() <= kMaxBox);
    (void)part.has(id);
    std::vector<char> item;
    if (part.get(id, item)) read.insert(id);
    check(item.size() <= kMaxBox);
  }
  return read;
}

std::vector<brivok::fuzz::Seed> seeds() {
  struct Shape {
    const char* name;
    Hash::method_t method;
    bool encrypted;
    std::vector<size_t> items;  // sizes of the items, ids 1, 2, ...
    uint32_t maxFrame;          // 0: the default; small ones cut items into pieces
  };
  const Shape shapes[] = {
      {"none", Hash::method_t::NONE, false, {40, 300, 2}, 0},
      {"lz4", Hash::method_t::LZ4, false, {900, 10}, 0},
      {"zstd", Hash::method_t::ZSTD, false, {2000}, 0},
      {"lzma", Hash::method_t::LZMA, false, {700}, 0},
      {"brotli", Hash::method_t::BROTLI, false, {700, 30}, 0},
      {"gzip", Hash::method_t::GZIP, false, {500}, 0},
      {"bzip2", Hash::method_t::BZIP2, false, {500}, 0},
      {"lizard", Hash::method_t::LIZARD, false, {800}, 0},
      {"snappy", Hash::method_t::SNAPPY, false, {800}, 0},
      {"deflate", Hash::method_t::DEFLATE, false, {800}, 0},
      {"density", Hash::method_t::DENSITY, false, {800}, 0},
      {"aes-none", Hash::method_t::NONE, true, {100, 200}, 0},
      {"aes-zstd", Hash::method_t::ZSTD, true, {1500}, 0},
      {"pieces", Hash::method_t::NONE, false, {3000, 500}, 1024},
      {"pieces-lz4", Hash::method_t::LZ4, false, {5000}, 1024},
  };
  auto& quiet = brivok::fuzz::quiet();
  std::vector<brivok::fuzz::Seed> made;
  const std::string dir = brivok::fuzz::scratch();
  for (const Shape& shape : shapes) {
    const std::string path = dir + "/" + shape.name + ".pvn";
    {
      Ovik part(path, &quiet.fmk, &quiet.log);
      part.scale(0, shape.maxFrame, 0, 0);
      part = shape.method;
      if (shape.encrypted) part.crypto(kPassword, "", Hash::cipher_t::AES256);
      uint64_t id = 1;
      for (const size_t size : shape.items) part.set(id, brivok::fuzz::sampleText(size, id + 10), shape.method), ++id;
      part.inject(brivok::fuzz::bytes("an inject area"));
      if (!part.commit()) continue;
    }
    made.push_back({shape.name, brivok::fuzz::readFile(path)});
  }
  {
    const std::string path = dir + "/inject.pvn";
    Ovik part(path, &quiet.fmk, &quiet.log);
    part.inject(brivok::fuzz::bytes("only the inject area"));
    if (part.commit()) made.push_back({"inject", brivok::fuzz::readFile(path)});
  }
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brivok::fuzz::writeSeedsWhenAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& quiet = brivok::fuzz::quiet();
  const std::string path = brivok::fuzz::scratch() + "/part.pvn";
  std::filesystem::remove_all(path);
  brivok::fuzz::writeFile(path, reinterpret_cast<const char*>(data), size);
  const bool encrypted = size > format::encryptOffset && data[format::encryptOffset] != 0;

  std::set<uint64_t> ids = listed(data, size);
  std::set<uint64_t> kept;
  {
    Ovik part(path, &quiet.fmk, &quiet.log);
    setUp(part, encrypted);
    if (!part.fetch()) return 0;
    (void)part.inject();
    (void)static_cast<Ovik::Info>(part);
    (void)part.encrypt();
    ids.insert(1);  // an id the meta block need not list
    kept = readAll(part, ids);

    // A rewrite of the crafted part: it must give a file that opens and reads.
    if (!kept.empty()) part.del(*kept.begin());
    part.set(kAddedItem, std::string("added"));
    if (!part.commit()) return 0;
  }
  Ovik again(path, &quiet.fmk, &quiet.log);
  setUp(again, encrypted);
  check(again.fetch());
  std::vector<char> added;
  check(again.get(kAddedItem, added) && std::string(added.begin(), added.end()) == "added");
  if (!kept.empty()) kept.erase(kept.begin());
  const std::set<uint64_t> back = readAll(again, kept);
  check(back == kept);
  return 0;
}
