#pragma once
// Helpers of the tool's tests: an argument vector as writable as the process's own, a variable of
// the environment set for one test, and an option store over a log that keeps its messages.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/env.hpp"
#include "runtime/test_support.hpp"

namespace brivok::testing {

// argv built from texts, program name first; the strings are writable copies.
class Arguments {
 public:
  explicit Arguments(std::vector<std::string> texts) : storage(std::move(texts)) {
    for (std::string& text : storage) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  char** argv() { return pointers.data(); }
  int count() const { return static_cast<int>(storage.size()); }
  // The argument as it reads now (up to its first NUL).
  std::string at(size_t index) const { return std::string(storage[index].c_str()); }

 private:
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// Sets (or, with nothing, unsets) one environment variable and puts the old state back.
class Variable {
 public:
  Variable(std::string name, const std::optional<std::string>& value) : name(std::move(name)) {
    if (const char* old = std::getenv(this->name.c_str())) saved = old;
    if (value) {
      ::setenv(this->name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(this->name.c_str());
    }
  }
  ~Variable() {
    if (saved) {
      ::setenv(name.c_str(), saved->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  std::string name;
  std::optional<std::string> saved;
};

// A pipe whose read end stands in for standard input; what is written is closed at once.
class InputPipe {
 public:
  explicit InputPipe(const std::string& data) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    reader = ends[0];
    if (!data.empty() && ::write(ends[1], data.data(), data.size()) < 0) {
      throw std::runtime_error("write");
    }
    ::close(ends[1]);
  }
  ~InputPipe() { ::close(reader); }
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;
  int fd() const { return reader; }

 private:
  int reader = -1;
};

// Kept messages as "I: text", "W: text", "E: text" (or "P: text" for plain ones), so a failed
// comparison shows them.
inline std::vector<std::string> lines(const std::vector<Report>& reports) {
  std::vector<std::string> shown;
  for (const Report& report : reports) {
    static const char* const kinds[] = {"P: ", "I: ", "W: ", "E: "};
    const auto kind = static_cast<unsigned>(report.flag);
    shown.push_back((kind < 4 ? kinds[kind] : "?: ") + report.text);
  }
  return shown;
}

// An option store as the tool builds it, with standard input the null device unless a test
// says otherwise, over a log whose messages are kept.
struct Store {
  Store() : nullInput(::open("/dev/null", O_RDONLY | O_CLOEXEC)) { env.input(nullInput); }
  ~Store() { ::close(nullInput); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Env::init over the program name and the given arguments.
  void init(const std::vector<std::string>& arguments) {
    std::vector<std::string> texts{"vorlan"};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    Arguments argv(texts);
    env.init(argv.argv(), argv.count());
  }

  // The stored option as kind:text, e.g. "uint:7", "string:box", "array:[7,8]", "none".
  std::string describe(const std::string& key, bool root = false) const {
    using type_t = Env::type_t;
    if (!env.exist(root, key)) return "none";
    const std::string text = env.get<std::string>(root, key);
    if (env.isType(root, type_t::BOOL, key)) return "bool:" + text;
    if (env.isType(root, type_t::UINT64, key)) return "uint:" + text;
    if (env.isType(root, type_t::INT64, key)) return "int:" + text;
    if (env.isType(root, type_t::DOUBLE, key)) return "double:" + text;
    if (env.isType(root, type_t::STRING, key)) return "string:" + text;
    if (env.isType(root, type_t::ARRAY, key)) return "array:" + text;
    if (env.isType(root, type_t::OBJECT, key)) return "object:" + text;
    return "other:" + text;
  }

  KeptLog kept;
  int nullInput;
  Env env{"vorlan", "text", &kept.fmk, &kept.log};
};

}  // namespace brivok::testing
