// libFuzzer target for the engine's stored forms that carry counts: a link node's record (Symlink)
// and the catalog of the "hnsw" key. The input's first byte chooses the form (even: link record,
// odd: catalog); the rest is the stored value.
//
// What the readers promise: they return; a link record read serialises to a form that reads back
// to the same record; a catalog read encodes to a value that decodes to the same catalog (its
// graph left out when it counts no elements: readers ignore it then).
//
// Seeds: VORLAN_FUZZ_SEEDS=<dir> writes inside and outside links and catalogs with and without a
// graph.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/symlink.hpp"
#include "engine/vorlan_format.hpp"
#include "fuzz_support.hpp"

namespace {

using brivok::Symlink;
using brivok::fuzz::check;
namespace format = brivok::vorlan_format;

void link(const std::vector<char>& form) {
  const auto& fmk = brivok::fuzz::quiet().fmk;
  Symlink record(&fmk);
  record = form;
  const auto again = static_cast<std::vector<char>>(record);
  const auto path = static_cast<std::string>(record);
  Symlink copy(&fmk);
  copy = again;
  check(static_cast<std::vector<char>>(copy) == again);
  check(static_cast<std::string>(copy) == path);
  check(static_cast<bool>(copy) == static_cast<bool>(record) || again.empty());
  check(static_cast<uint64_t>(copy) == static_cast<uint64_t>(record) || again.empty());
}

void catalog(const std::vector<char>& value) {
  format::Catalog read;
  if (!format::decode(value, read)) return;
  const auto again = format::encode(read);
  if (read.indexes.empty()) return;  // a catalog without pairs is never stored
  // Graph bytes behind an element count of 0 are never looked at, and not written again.
  if (read.elements == 0) read.graph.clear();
  format::Catalog copy;
  check(format::decode(again, copy) && copy == read);
}

std::vector<char> tagged(char tag, const std::vector<char>& value) {
  std::vector<char> seed{tag};
  seed.insert(seed.end(), value.begin(), value.end());
  return seed;
}

std::vector<brivok::fuzz::Seed> seeds() {
  const auto& fmk = brivok::fuzz::quiet().fmk;
  std::vector<brivok::fuzz::Seed> made;
  Symlink inside(&fmk);
  inside.inside("docs/deep/notes.md", 7);
  made.push_back({"link-inside", tagged(0, static_cast<std::vector<char>>(inside))});
  Symlink outside(&fmk);
  outside = std::string("/usr/share/doc/../doc");
  made.push_back({"link-outside", tagged(0, static_cast<std::vector<char>>(outside))});
  format::Catalog pairs;
  pairs.indexes = {{1, 0}, {2, 1}, {3, 1}, {9, 2}};
  made.push_back({"catalog-pairs", tagged(1, format::encode(pairs))});
  pairs.elements = 2;
  pairs.graph = brivok::fuzz::bytes(brivok::fuzz::sampleText(80, 2));
  made.push_back({"catalog-graph", tagged(1, format::encode(pairs))});
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brivok::fuzz::writeSeedsWhenAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<char> value(data + 1, data + size);
  if (data[0] % 2 == 0) {
    link(value);
  } else {
    catalog(value);
  }
  return 0;
}
