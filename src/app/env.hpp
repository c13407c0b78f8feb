#pragma once
// The option store of the tool: every option of one run in one JSON document, fed from the
// command line, one line of standard input, the environment (VORLAN_<KEY>) and a JSON
// configuration file, and read back through kind tests and typed lookups.
//
// Options live in the root member "work"; a configuration file may add other root members.
// Every text passes one typing rule (integers, decimals, true/false, lists joined by "|",
// everything else text), and beside the typed value the store keeps the trimmed text that was
// given for each option, so an option meant as text (a password of digits, a directory named
// 2024) can be read as the text it was given whatever kind it was stored as.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "runtime/fs.hpp"

namespace brivok {

class Framework;
class Log;

class Env {
 public:
  // The kind asked for by isType(); 0 and values from 12 up are never true.
  enum class type_t : uint8_t {
    NUMBER = 1,   // any number
    FLOAT = 2,    // a double within the float range
    DOUBLE = 3,   // a double (an integer never is one)
    ARRAY = 4,
    OBJECT = 5,
    STRING = 6,
    BOOL = 7,
    INT = 8,      // an integer within the signed 32-bit range
    UINT = 9,     // an integer within 0 .. 4294967295
    INT64 = 10,
    UINT64 = 11,
  };

  // Where an option of the run came from.
  enum class source_t : uint8_t {
    ARGUMENT = 1,     // the command line (or set())
    INPUT = 2,        // the line of standard input
    ENVIRONMENT = 3,  // a VORLAN_<KEY> variable
    FILE = 4,         // the configuration file
  };

  // How one command-line argument reads.
  enum class form_t : uint8_t {
    LONG_VALUE = 1,  // --key=value
    LONG_FLAG = 2,   // --key
    SHORT = 3,       // -key (the key may hold "=": -k=v names the option "k=v")
    WORD = 4,        // anything else: the value of a pending -key
  };
  struct Argument {
    form_t form = form_t::WORD;
    std::string key;
    std::string value;
    size_t valueOffset = 0;  // where the value starts in the argument
  };

  // A configuration file larger than this is not read.
  static constexpr uint64_t configLimit = uint64_t{4} << 20;
  // Arrays and objects nested deeper than this make a configuration file invalid: the values
  // are copied and printed by recursive code, whose depth this bounds.
  static constexpr unsigned depthLimit = 128;

  // prefix names the environment variables (upper-cased here), text the option under which a
  // line of standard input is stored. Neither pointer is owned; both must outlive the store.
  Env(const std::string& prefix, const std::string& text, const Framework* fmk, const Log* log);
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // ==== intake ====

  // Reads argv[0] .. argv[count - 1] by the grammar of argument() (a null entry counts as an
  // empty word), then one line of standard input when the arguments stored nothing and the
  // input is not a terminal. The argument after a secret option named without a value is read
  // as a word whatever it begins with. The values of secret options are overwritten in argv once
  // read, so they no longer show in the process list.
  void init(char** argv, int count);
  // Types value and stores it under "work"[key], replacing what was there; the trimmed value is
  // kept as the key's given text. An empty value does nothing.
  void set(const std::string& key, const std::string& value);
  // The value of the environment variable PREFIX_KEY; "" when it is unset or empty.
  std::string env(const std::string& key) const;
  // Merges a JSON configuration file: root members and members of its "work" object that the
  // store does not hold yet are added; nothing present is overwritten. A text member of "work"
  // is typed like a command-line value, other members keep their JSON kinds. False, and nothing
  // merged, when the file is missing, too large, empty or not valid JSON, or when an object of
  // it gives a key more than once (repeatedKeys() names them).
  bool filename(const std::string& path);
  // The keys the last configuration file read gave more than once in one object, each as the
  // keys leading to it from the root ({"work", "maxBox"}), in the order they were met.
  const std::vector<std::vector<std::string>>& repeatedKeys() const noexcept { return repeats; }

  // An option whose value is overwritten in argv once read (password and copypass from the
  // start).
  void secret(const std::string& key);
  // Whether a terminal on standard input may be read (only when the environment has no text
  // for the standard-input key); off by default.
  void readTerminal(bool enabled) noexcept { readTTY = enabled; }
  // The descriptor read as standard input (0 unless a test says otherwise).
  void input(int fd) noexcept { inputFd = fd; }

  // How one argument reads by itself.
  static Argument argument(std::string_view text);

  // ==== lookups ====
  // root true reads the document root, false the run's options ("work") with the environment
  // as a fallback for a missing first key. Each further key is looked up inside the object the
  // previous one reached. Lookups with root false may store what the environment gives.

  template <typename... Keys>
  bool exist(bool root, const Keys&... keys) const {
    return existPath(root, path(keys...));
  }
  template <typename... Keys>
  bool isType(bool root, type_t type, const Keys&... keys) const {
    return isTypePath(root, type, path(keys...));
  }
  // T is bool, unsigned long, unsigned int, unsigned short or std::string; a missing path gives
  // false, 0 or "".
  template <typename T, typename... Keys>
  T get(bool root, const Keys&... keys) const {
    T out{};
    const rapidjson::Value* value = reach(root, path(keys...));
    if (value != nullptr) convert(*value, out);
    return out;
  }
  // T is std::string or unsigned long: a scalar gives one element, an array one per element,
  // an object one per member value.
  template <typename T, typename... Keys>
  std::vector<T> arr(bool root, const Keys&... keys) const {
    std::vector<T> out;
    const rapidjson::Value* value = reach(root, path(keys...));
    if (value != nullptr) list(*value, out);
    return out;
  }
  // Members of the root (true) or of "work" (false); no environment look-up.
  unsigned long count(bool root) const noexcept;
  // The option has a non-empty text and, unless value is empty, that text equals value
  // without regard to case.
  bool is(bool root, const std::string& key, const std::string& value) const;
  // The trimmed text given for an option of the run, whatever kind it was stored as; nothing
  // when the option is missing or was given no text (a bare flag, a list or object from a
  // configuration file). No environment look-up: ask exist() first.
  std::optional<std::string> given(const std::string& key) const;
  // The text of given() as it was written, before the blanks around it were trimmed: the forms
  // a number or a size may take are told by it.
  std::optional<std::string> written(const std::string& key) const;

  // The names of the members of the root (true) or of the run's options (false), in the order
  // they were stored. No environment look-up.
  std::vector<std::string> keys(bool root) const;
  // Where an option of the run came from; nothing for one that is not stored.
  std::optional<source_t> source(const std::string& key) const;
  // Whether the last word about an option gave it an empty value (--name= on the command line,
  // "" in the configuration file), which stores nothing.
  bool blank(const std::string& key) const;
  // A word of the command line that is neither an option nor the value of a "-key value" pair.
  // One that follows a secret option (up to the next option) may be part of the secret: its text
  // is not kept, only the option's name.
  struct Stray {
    std::string word;      // empty when secretOf is set
    std::string secretOf;  // the secret option it follows, or empty
  };
  // The stray words, in their order.
  const std::vector<Stray>& strayWords() const noexcept { return strays; }

  // The converters of the typed lookups.
  void convert(const rapidjson::Value& value, bool& out) const noexcept;
  void convert(const rapidjson::Value& value, unsigned long& out) const noexcept;
  void convert(const rapidjson::Value& value, unsigned int& out) const noexcept;
  void convert(const rapidjson::Value& value, unsigned short& out) const noexcept;
  void convert(const rapidjson::Value& value, std::string& out) const noexcept;

 private:
  using path_t = std::vector<std::string>;

  template <typename... Keys>
  static path_t path(const Keys&... keys) {
    return path_t{std::string(keys)...};
  }

  bool existPath(bool root, const path_t& keys) const noexcept;
  bool isTypePath(bool root, type_t type, const path_t& keys) const noexcept;
  // The value a path leads to, with the environment fallback of get() and arr(); null when
  // missing.
  const rapidjson::Value* reach(bool root, const path_t& keys) const noexcept;
  // The walk itself; environment says whether a missing first key may come from the
  // environment.
  const rapidjson::Value* walk(bool root, const path_t& keys, bool environment) const;
  template <typename T>
  void list(const rapidjson::Value& value, std::vector<T>& out) const noexcept;

  // set() and the bare-flag forms: the flag forms store true but record no given text.
  // Const because the lookups' environment fallback stores too; it changes only the document
  // and the given texts, which are mutable for that reason.
  void store(const std::string& key, const std::string& value, bool givenText) const;
  // The typed value of one text, trimmed.
  rapidjson::Value typed(const std::string& text) const;
  // The run's options, made an empty object when missing.
  rapidjson::Value& work() const;
  // The member of an object named exactly key (NUL bytes included); null when missing.
  static rapidjson::Value* member(rapidjson::Value& object, const std::string& key);
  // Reads the standard-input line after the arguments.
  void readInput();
  bool parse(const std::vector<char>& bytes, rapidjson::Document& into);
  void merge(const rapidjson::Document& file);
  // store() for one source.
  void storeFrom(source_t from, const std::string& key, const std::string& value, bool givenText) const;

  FS fs;
  mutable rapidjson::Document document;
  // The trimmed text given for each option of "work".
  mutable std::map<std::string, std::string> givenTexts;
  // The same texts as they were written, blanks around them kept.
  mutable std::map<std::string, std::string> writtenTexts;
  // The keys the last configuration file gave more than once.
  std::vector<std::vector<std::string>> repeats;
  // Where each option of "work" came from.
  mutable std::map<std::string, source_t> sources;
  // Options whose last word was an empty value.
  mutable std::set<std::string> blanks;
  std::set<std::string> secrets{"password", "copypass"};
  std::vector<Stray> strays;
  bool readTTY = false;
  int inputFd = 0;
  std::string text;    // the standard-input key
  std::string prefix;  // upper-cased
  const Framework* fmk;
  const Log* log;
};

}  // namespace brivok
