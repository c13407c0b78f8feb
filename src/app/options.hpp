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
#include "container/codes.hpp"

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

  // What a known option's value must be; every option the tool reads has one.
  enum class value_t : uint8_t {
    ANY = 1,       // presence alone counts (info, H, ...)
    TEXT = 2,      // a text that is not empty
    FLAG = 3,      // true or false, on or off, yes or no, in any case, or a bare flag
    LIST = 4,      // one value, or several joined by "|"
    NUMBER = 5,    // an unsigned integer up to 4294967295
    THREADS = 6,   // an unsigned integer up to 65535
    ID = 7,        // a node id
    IDS = 8,       // one node id, or several joined by "|"
    CIPHER = 9,    // a name of cipherNames
    COMPRESS = 10, // a name of compressNames
    SIZE = 11,     // a frame size the engine takes ("64MB")
    METHOD = 12,   // a text that is not empty; the dispatch tells whether it names a method
  };
  struct Known {
    const char* key;
    value_t value;
    bool secret;  // its value is never repeated in a message
  };
  static const std::vector<Known>& known();
  // The known option of that exact name; null for any other.
  static const Known* find(const std::string& key);
  // The known option nearest to a name that is not one, when it is near enough to be the one
  // meant; "" otherwise. Case is not counted.
  static std::string nearest(const std::string& name);

  // Every problem of the run's options, one message each, in the order the options were given:
  // a name that is no known option (command line, standard input or configuration file; a
  // member of the configuration file's root other than "work" too), and a known option whose
  // value is missing or not usable. Empty when the options can run.
  std::vector<std::string> problems() const;

  // Compression names, tested in order without regard to case.
  struct CompressName {
    const char* text;
    code::method_t method;
  };
  static const std::array<CompressName, 11> compressNames;

  // Cipher names, without regard to case.
  struct CipherName {
    const char* text;
    code::cipher_t cipher;
  };
  static const std::array<CipherName, 3> cipherNames;

  // None of the pointers is owned; all must outlive the reader.
  Options(const Env* env, const Framework* fmk, const Log* log);

  // Each gives nothing when the option is missing, and nothing after a warning when it holds
  // another kind. Like the store's lookups, they ask the environment only once something is
  // stored, and keep what it gives.
  std::optional<std::string> text(const std::string& key) const;
  // true, on and yes, or false, off and no, in any case; a bare flag is true.
  std::optional<bool> flag(const std::string& key) const;
  // One value or a list.
  std::optional<std::vector<std::string>> list(const std::string& key) const;
  // One node id or a list of them; nothing, after a warning, when an element is not one.
  std::optional<std::vector<uint64_t>> ids(const std::string& key) const;
  // Whether the option was given at all, whatever its kind.
  bool present(const std::string& key) const;
  std::optional<uint32_t> number(const std::string& key) const;
  std::optional<uint64_t> id(const std::string& key) const;
  // "workers" taken modulo 65536, the width of the engine's thread count.
  std::optional<uint16_t> workers() const;

  // The method named by "compress": nothing when the option is missing (the engine keeps its
  // default), and nothing after a warning for a name outside the table: no other method stands
  // in for the one asked for.
  std::optional<code::method_t> compress() const;
  // The cipher named by "cipher": AES128 when the option is missing, nothing after a warning
  // for a name outside the table.
  std::optional<code::cipher_t> cipher() const;
  // The text of a flag option as flag() reads it; nothing for any other text.
  static std::optional<bool> flagWord(const Framework& fmk, const std::string& text);

  // A size as an option gives it: a whole or decimal number ("." before the fraction), one space
  // or none, then one unit of B, bytes, KB, MB, GB and TB in any case, steps of 1024 ("64MB",
  // "1.5 GB", "1048576B"), making a whole number of bytes. Nothing for any other text (a sign, a
  // comma, a number without a unit, "64M", more blanks or a tab, blanks or words around it, a
  // fraction of a byte), which the engine's reading would take for another size or none.
  static std::optional<double> sizeBytes(const Framework& fmk, const std::string& text);

  // The tables alone; nothing for a name they do not hold.
  static std::optional<code::method_t> compressMethod(const Framework& fmk, const std::string& name);
  static std::optional<code::cipher_t> cipherCode(const Framework& fmk, const std::string& name);

 private:
  // True when the option is present with the kind's stored value; a present option of another
  // kind is reported.
  bool usable(const std::string& key, kind_t kind) const;
  void mismatch(const std::string& key, kind_t kind) const;
  // The problem of one present known option; "" when its value is usable.
  std::string problem(const Known& option) const;
  // The problems of options each usable alone that together ask for what the run cannot do.
  std::vector<std::string> together() const;

  const Env* env;
  const Framework* fmk;
  const Log* log;
};

}  // namespace brivok
