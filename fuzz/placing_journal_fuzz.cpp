// libFuzzer target for the note of a placing (".<name>.avn.place"), which any user who may write
// the folder can have written: the input is the note's text.
//
// What the reader promises: it returns; a note it accepts, of either version, names the main file
// first and once, and is the one text encode writes for what it read, so no two texts read alike.
//
// Seeds: VORLAN_FUZZ_SEEDS=<dir> writes notes of both versions: a pack's over an old container, an
// addition's (its new main file unknown), and one with an old part file the new container does
// not use.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/placing_journal.hpp"
#include "fuzz_support.hpp"

namespace {

namespace journal = brivok::placing_journal;
using brivok::fuzz::check;

std::vector<brivok::fuzz::Seed> seeds() {
  journal::Journal pack{"17657500000000000004242", "17657500000000000004343", {}};
  pack.entries.push_back({0, 2049, 131, true, 2049, 77, true, {4096, 1765750000, 123}, {4000, 1765740000, 999999999}});
  pack.entries.push_back({1, 2049, 132, true, 2049, 78, true, {9, 1765750001, 0}, {9, -2, 500000000}});
  pack.entries.push_back({2, 2049, 133, false, 0, 0, true, {0, 0, 0}, {}});
  pack.entries.push_back({3, 0, 0, true, 2049, 79, false, {}, {7, 1765740000, 1}});
  journal::Journal addition{"17657500000000000004242", "17657500000000000004343", {}};
  addition.entries.push_back({0, 0, 0, true, 2049, 77, false, {}, {4000, 1765740000, 5}});
  addition.entries.push_back({4, 2049, 140, false, 0, 0, true, {512, 1765750002, 6}, {}});
  std::vector<brivok::fuzz::Seed> made;
  for (const bool stamped : {true, false}) {
    const std::string version = stamped ? "-2" : "-1";
    pack.stamped = addition.stamped = stamped;
    made.push_back({"pack" + version, brivok::fuzz::bytes(journal::encode(pack))});
    made.push_back({"addition" + version, brivok::fuzz::bytes(journal::encode(addition))});
  }
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brivok::fuzz::writeSeedsWhenAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  journal::Journal read;
  if (!journal::decode(text, read)) return 0;
  check(!read.entries.empty() && read.entries.front().part == 0);
  check(journal::encode(read) == text);
  return 0;
}
