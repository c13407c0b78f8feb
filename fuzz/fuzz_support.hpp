#pragma once
// What the fuzz targets over container bytes share: a quiet log, the check that aborts (so that
// libFuzzer keeps the input), scratch directories of the process, and the seed writer.
//
// Seeds: every target that reads a stored form can write sound forms of its own making. Run with
// VORLAN_FUZZ_SEEDS=<dir>, a target writes them into dir and exits before fuzzing; `make
// fuzz-seeds` keeps them under tests/data/fuzz/<target>/, where `make fuzz` and CI take them.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace brivok::fuzz {

inline void check(bool condition) {
  if (!condition) std::abort();
}

// One framework and one log for the whole run; the log delivers nothing.
struct Quiet {
  Framework fmk;
  Log log{&fmk, ""};
  Quiet() { log.mode({}); }
};

inline Quiet& quiet() {
  static Quiet* shared = new Quiet();
  return *shared;
}

// Part-file limits of the targets over files: small, so that a forged size cannot ask for
// gigabytes, while every check against them stays the one the defaults meet.
inline constexpr uint64_t kMaxBox = 8ULL << 20;
inline constexpr uint32_t kMaxFrame = 4U << 20;
inline constexpr uint32_t kMaxCache = 16U << 20;
// The password of the encrypted seeds, which the targets hold while reading.
inline constexpr const char* kPassword = "fuzz";

// Where the targets write files: in memory when /dev/shm is there (they write and sync files on
// every input), else the system's temporary directory.
inline std::filesystem::path scratchBase() {
  std::error_code error;
  return ::access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path(error);
}

// A directory of this process below scratchBase(), made once and removed when the process exits
// normally (an input that fails leaves it for a look). Held on the heap: it must outlive the
// static destructors that run before the exit handler.
inline const std::string& scratch() {
  static const std::string* path = [] {
    auto* made = new std::string((scratchBase() / ("vorlan-fuzz-" + std::to_string(::getpid()))).string());
    std::filesystem::remove_all(*made);
    std::filesystem::create_directories(*made);
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(scratch(), error);
    });
    return made;
  }();
  return *path;
}

inline bool writeFile(const std::string& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

inline std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One seed: its file name and bytes.
struct Seed {
  std::string name;
  std::vector<char> bytes;
};

// Called from LLVMFuzzerInitialize: with VORLAN_FUZZ_SEEDS set, writes the seeds made by make
// into that directory and ends the process.
inline void writeSeedsWhenAsked(const std::function<std::vector<Seed>()>& make) {
  const char* dir = std::getenv("VORLAN_FUZZ_SEEDS");
  if (dir == nullptr || *dir == '\0') return;
  std::filesystem::create_directories(dir);
  int status = 0;
  for (const Seed& seed : make()) {
    if (!writeFile(std::string(dir) + "/" + seed.name, seed.bytes.data(), seed.bytes.size())) status = 1;
  }
  std::filesystem::remove_all(scratch());
  std::exit(status);
}

inline std::vector<char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Text-like bytes that compress: words from a small list, picked by a xorshift generator.
inline std::string sampleText(size_t size, uint64_t seed) {
  static const char* const words[] = {"archive", "frame", "node", "part", "record", "side",
                                      "the",     "of",    "and",  "to",   "delta",  "7"};
  std::string text;
  uint64_t x = seed == 0 ? 0x9E3779B97F4A7C15ULL : seed;
  while (text.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    text += words[x % 12];
    text += (x >> 8) % 9 == 0 ? '\n' : ' ';
  }
  text.resize(size);
  return text;
}

}  // namespace brivok::fuzz
