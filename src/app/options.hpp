#pragma once
// How the tool reads its options out of the store: each kind of option has one rule (the kind
// of stored value it needs and how a mismatch is described), and a present option of another
// kind is reported with a warning naming it instead of being passed over in silence. Text
// options read the text that was given, whatever kind it was stored as, so a password of digits
// or a directory named 2024 is taken as written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/env.hpp"
#include "container/hash.hpp"

namespace brivok {

class Framework;
class Log;

class Options {
 public:
  // What an option must hold to be used.
  enum class kind_t : uint8_t {
    TEXT = 1,    // any text that was given (not a bare flag)
    FLAG = 2,    // true or false, in any case, or a bare flag
    LIST = 3,    // at least two values joined by "|"
    NUMBER = 4,  // an unsigned integer up to 4294967295
    ID = 5,      // a node id: an unsigned 64-bit integer
  };

  struct Rule {
    kind_t kind;
    Env::type_t stored;    // the store's kind test (unused for TEXT)
    const char* expected;  // what the warning says the option needs
  };
  static const std::array<Rule, 5> rules;

  // Compression names, tested in order without regard to case; any other text is NONE.
  struct CompressName {
    const char* text;
    Hash::method_t method;
  };
  static const std::array<CompressName, 11> compressNames;

  // Cipher names, without regard to case; any other text is AES128.
  struct CipherName {
    const char* text;
    Hash::cipher_t cipher;
  };
  static const std::array<CipherName, 3> cipherNames;

  // None of the pointers is owned; all must outlive the reader.
  Options(const Env* env, const Framework* fmk, const Log* log);

  // Each gives nothing when the option is missing, and nothing after a warning when it holds
  // another kind. Like the store's lookups, they ask the environment only once something is
  // stored, and keep what it gives.
  std::optional<std::string> text(const std::string& key) const;
  std::optional<bool> flag(const std::string& key) const;
  std::optional<std::vector<std::string>> list(const std::string& key) const;
  // A list of node ids; an element that is not a number reads as 0.
  std::optional<std::vector<uint64_t>> ids(const std::string& key) const;
  // Node ids given as one id or as several joined by "|"; nothing when the option is missing or
  // an element is not an unsigned integer (no warning: the caller refuses such a run).
  std::optional<std::vector<uint64_t>> nodeIds(const std::string& key) const;
  // Whether the option was given at all, whatever its kind.
  bool present(const std::string& key) const;
  std::optional<uint32_t> number(const std::string& key) const;
  std::optional<uint64_t> id(const std::string& key) const;
  // "workers" taken modulo 65536, the width of the engine's thread count.
  std::optional<uint16_t> workers() const;

  // The method named by "compress": nothing when the option is missing (the engine keeps its
  // default), NONE with a warning for a name outside the table.
  std::optional<Hash::method_t> compress() const;
  // The cipher named by "cipher": AES128 when the option is missing, and with a warning for a
  // name outside the table.
  Hash::cipher_t cipher() const;

  // The tables alone; nothing for a name they do not hold.
  static std::optional<Hash::method_t> compressMethod(const Framework& fmk, const std::string& name);
  static std::optional<Hash::cipher_t> cipherCode(const Framework& fmk, const std::string& name);

 private:
  // True when the option is present with the kind's stored value; a present option of another
  // kind is reported.
  bool usable(const std::string& key, kind_t kind) const;
  void mismatch(const std::string& key, kind_t kind) const;

  const Env* env;
  const Framework* fmk;
  const Log* log;
};

}  // namespace brivok
