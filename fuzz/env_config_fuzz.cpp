// The option store fed with hostile input: the first byte chooses a JSON configuration file (the
// rest of the input, merged into a store holding a few options), a command line (the rest cut
// at NUL bytes into arguments) or the environment (the rest cut at NUL bytes into the values of
// VORLAN_WORK, VORLAN_NAME, VORLAN_A and VORLAN_X, which the store reads for options it does not
// hold). Every option is then read back through every typed lookup.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/env.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace {

void readBack(const brivok::Env& env, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    for (bool root : {true, false}) {
      for (int kind = 0; kind <= 12; ++kind) {
        (void)env.isType(root, static_cast<brivok::Env::type_t>(kind), key);
      }
      (void)env.get<bool>(root, key);
      (void)env.get<unsigned long>(root, key);
      (void)env.get<unsigned int>(root, key);
      (void)env.get<unsigned short>(root, key);
      (void)env.get<std::string>(root, key);
      (void)env.arr<std::string>(root, key);
      (void)env.arr<unsigned long>(root, key);
      (void)env.given(key);
      (void)env.is(root, key, "x");
    }
  }
}

// The text cut at NUL bytes.
std::vector<std::string> cut(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static brivok::Framework fmk;
  static brivok::Log log(&fmk, "");
  static const bool quiet = [] {
    log.mode({});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  brivok::Env env("VORLAN", "text", &fmk, &log);
  env.input(-1);
  std::vector<std::string> keys{"work", "nid", "name", "a", "x", ""};
  const std::vector<std::string> pieces = cut(rest);
  // Set only for this input's own mode, so that every input runs the same way on its own.
  static const char* const names[] = {"VORLAN_WORK", "VORLAN_NAME", "VORLAN_A", "VORLAN_X"};
  for (size_t i = 0; i < 4; ++i) {
    if (data[0] % 3 == 2 && i < pieces.size()) {
      ::setenv(names[i], pieces[i].c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  if (data[0] % 3 == 2) {
    std::string nid = "--nid=5";
    char* argv[] = {nid.data()};
    env.init(argv, 1);
  } else if (data[0] % 3 == 0) {
    static const std::string path = "/tmp/vorlan-env-fuzz-" + std::to_string(::getpid()) + ".json";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(rest.data(), 1, rest.size(), file);
    std::fclose(file);
    std::string nid = "--nid=5";
    std::string name = "-name";
    char* argv[] = {nid.data(), name.data()};
    env.init(argv, 2);
    env.filename(path);
  } else {
    std::vector<std::string> arguments = pieces;
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
      const brivok::Env::Argument parsed = brivok::Env::argument(argument);
      keys.push_back(parsed.key);
    }
    env.init(argv.data(), static_cast<int>(argv.size()));
  }
  readBack(env, keys);
  return 0;
}
