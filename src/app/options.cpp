/*
 * Reads the tool's options from an Env store, comparing words through a Framework and warning
 * through a Log; any of the three may be null. Each typed getter first asks usable(), which checks
 * that the key exists and holds what its kind_t needs, and lets mismatch() warn in the rule's
 * wording when it does not. Only after that does the getter read the store. The static helpers
 * match text against the fixed tables and are shared by flag(), compress() and cipher().
 */
#include "app/options.hpp"

#include <exception>

#include "runtime/log.hpp"
#include "text/fmk.hpp"
#include "text/printable.hpp"

namespace brivok {

using method_t = code::method_t;
using cipher_t = code::cipher_t;

// One rule per kind_t, searched by kind in usable() and mismatch(); the third field follows "it
// needs" in the warning, so it must read as a noun phrase.
const std::array<Options::Rule, 5> Options::rules = {{
    {kind_t::TEXT, Env::type_t::STRING, "a text"},
    {kind_t::FLAG, Env::type_t::BOOL, "true or false (or on, off, yes, no)"},
    {kind_t::LIST, Env::type_t::ARRAY, "a value or a list of values joined by \"|\""},
    {kind_t::NUMBER, Env::type_t::UINT, "an unsigned integer up to 4294967295"},
    {kind_t::ID, Env::type_t::UINT64, "a node id (an unsigned integer)"},
}};

// SNAPPY is tested before BROTLI: the order in which the names were always matched.
const std::array<Options::CompressName, 11> Options::compressNames = {{
    {"LZ4", method_t::LZ4},
    {"LZMA", method_t::LZMA},
    {"ZSTD", method_t::ZSTD},
    {"GZIP", method_t::GZIP},
    {"BZIP2", method_t::BZIP2},
    {"SNAPPY", method_t::SNAPPY},
    {"BROTLI", method_t::BROTLI},
    {"LIZARD", method_t::LIZARD},
    {"DEFLATE", method_t::DEFLATE},
    {"DENSITY", method_t::DENSITY},
    {"NONE", method_t::NONE},
}};

const std::array<Options::CipherName, 3> Options::cipherNames = {{
    {"AES128", cipher_t::AES128},
    {"AES192", cipher_t::AES192},
    {"AES256", cipher_t::AES256},
}};

Options::Options(const Env* env, const Framework* fmk, const Log* log)
    : env(env), fmk(fmk), log(log) {}

// Linear scan in table order: the first entry that fmk.compare accepts decides the method, which
// is why the order of compressNames matters.
std::optional<method_t> Options::compressMethod(const Framework& fmk, const std::string& name) {
  for (const CompressName& entry : compressNames) {
    if (fmk.compare(name, entry.text)) return entry.method;
  }
  return std::nullopt;
}

std::optional<double> Options::sizeBytes(const Framework& fmk, const std::string& text) {
  // Longer numbers are no frame size anyway, and the engine's reading would fail on them aloud.
  constexpr size_t longestNumber = 24;
  // at is the cursor that run() advances; digits gathers the integer and fraction digits without
  // the dot, so the value is digits / 10^fraction, e.g. "1.5 GB" gives "15" with fraction 1.
  size_t at = 0;
  std::string digits;  // those of the whole number and of its fraction
  const auto run = [&text, &at, &digits] {
    const size_t from = at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) digits += text[at];
    return at - from;
  };
  // An integer part is required: ".5KB" is rejected here, and "1.KB" just below because its
  // fraction is empty.
  if (run() == 0) return std::nullopt;
  size_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    fraction = run();
    if (fraction == 0) return std::nullopt;
  }
  if (at > longestNumber) return std::nullopt;
  // Only one space is skipped; with two, the unit text starts with a space and matches no word.
  if (at < text.size() && text[at] == ' ') ++at;
  const std::string unit = text.substr(at);
  struct Unit {
    const char* word;
    unsigned power;  // of 1024
  };
  const Unit* found = nullptr;
  static constexpr Unit units[] = {{"B", 0},  {"bytes", 0}, {"KB", 1},
                                   {"MB", 2}, {"GB", 3},    {"TB", 4}};
  for (const Unit& candidate : units) {
    if (fmk.compare(unit, candidate.word)) found = &candidate;
  }
  if (found == nullptr) return std::nullopt;
  // A fraction must make whole bytes, else the size would silently become another one: the
  // digits times 2^(10 * power) must divide by 10^fraction, that is by 5^fraction and by the
  // 2s the power does not bring. Remainders digit by digit, as the digits may pass 64 bits.
  const auto remainder = [&digits](uint64_t modulus) {
    uint64_t left = 0;
    for (const char digit : digits) {
      // left stays below modulus, and since at most 24 characters leave a fraction of at most 22
      // digits, 5^22 times 10 still fits in 64 bits.
      left = (left * 10 + static_cast<uint64_t>(digit - '0')) % modulus;
    }
    return left;
  };
  uint64_t fives = 1;
  for (size_t index = 0; index < fraction; ++index) fives *= 5;
  // Each power of 1024 supplies ten factors of 2, so only the fraction's excess over them must
  // come from the digits.
  const size_t twos = fraction > 10 * found->power ? fraction - 10 * found->power : 0;
  if (remainder(fives) != 0 || remainder(uint64_t{1} << twos) != 0) return std::nullopt;
  // The engine reads the same text upper-cased: the number is the one it will use.
  std::string upper = text;
  fmk.transform(upper, Framework::transform_t::UPPER);
  return fmk.bytes(upper);
}

std::optional<cipher_t> Options::cipherCode(const Framework& fmk, const std::string& name) {
  for (const CipherName& entry : cipherNames) {
    if (fmk.compare(name, entry.text)) return entry.cipher;
  }
  return std::nullopt;
}

// Silent without a log; the kind's rule gives the wording, and the key goes through printable() so
// control bytes in it never reach the terminal.
void Options::mismatch(const std::string& key, kind_t kind) const {
  if (log == nullptr) return;
  for (const Rule& rule : rules) {
    if (rule.kind == kind) {
      log->print("Option \"%s\" is ignored: it needs %s", Log::flag_t::WARNING,
                 printable(key).c_str(), rule.expected);
      return;
    }
  }
}

// The true words are tried first; a text matching none of the six gives nothing rather than false.
std::optional<bool> Options::flagWord(const Framework& fmk, const std::string& text) {
  for (const char* word : {"true", "on", "yes"}) {
    if (fmk.compare(text, word)) return true;
  }
  for (const char* word : {"false", "off", "no"}) {
    if (fmk.compare(text, word)) return false;
  }
  return std::nullopt;
}

// A missing key or a null env gives false without a warning; only a present option of the wrong
// kind is reported.
bool Options::usable(const std::string& key, kind_t kind) const {
  if (env == nullptr || !env->exist(false, key)) return false;
  bool fits = false;
  const std::optional<std::string> given = env->given(key);
  // TEXT fits whenever the store gives text, whatever kind it stored; FLAG fits on a flag word and
  // LIST on any single non-array value, and every other case falls to its rule's stored-kind test.
  if (kind == kind_t::TEXT) {
    fits = given.has_value();
  } else if (kind == kind_t::FLAG && given && fmk != nullptr && flagWord(*fmk, *given)) {
    fits = true;
  } else if (kind == kind_t::LIST && given && !env->isType(false, Env::type_t::ARRAY, key)) {
    // A single value is a list of one.
    fits = true;
  } else {
    for (const Rule& rule : rules) {
      if (rule.kind == kind) fits = env->isType(false, rule.stored, key);
    }
  }
  if (!fits) mismatch(key, kind);
  return fits;
}

std::optional<std::string> Options::text(const std::string& key) const {
  if (!usable(key, kind_t::TEXT)) return std::nullopt;
  return env->given(key);
}

std::optional<bool> Options::flag(const std::string& key) const {
  if (!usable(key, kind_t::FLAG)) return std::nullopt;
  // A value stored as a bool wins; otherwise usable() has already accepted the given text as a
  // flag word.
  if (env->isType(false, Env::type_t::BOOL, key)) return env->get<bool>(false, key);
  return flagWord(*fmk, env->given(key).value_or(""));
}

std::optional<std::vector<std::string>> Options::list(const std::string& key) const {
  if (!usable(key, kind_t::LIST)) return std::nullopt;
  // Here usable() passed through its single-value branch, so given(key) has a value to wrap into a
  // list of one.
  if (!env->isType(false, Env::type_t::ARRAY, key)) return std::vector<std::string>{*env->given(key)};
  return env->arr<std::string>(false, key);
}

std::optional<std::vector<uint64_t>> Options::ids(const std::string& key) const {
  if (env == nullptr || !env->exist(false, key)) return std::nullopt;
  // ids() bypasses usable(): a single UINT64 becomes a list of one, and an array is checked
  // element by element.
  if (env->isType(false, Env::type_t::UINT64, key)) return std::vector<uint64_t>{env->get<unsigned long>(false, key)};
  bool whole = env->isType(false, Env::type_t::ARRAY, key);
  if (whole) {
    // Each element must be an id by itself: a word or a negative number reads as no node.
    const std::vector<std::string> texts = env->arr<std::string>(false, key);
    for (const std::string& text : texts) {
      // Digits only, and at most 20 of them; at exactly 20 the string compare matches the numeric
      // one, so "18446744073709551616" fails while 18446744073709551615 passes.
      whole = whole && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
              (text.size() < 20 || (text.size() == 20 && text <= "18446744073709551615"));
    }
  }
  if (!whole) {
    if (log != nullptr) {
      log->print("Option \"%s\" is ignored: it needs %s", Log::flag_t::WARNING, printable(key).c_str(),
                 "node ids (unsigned integers joined by \"|\")");
    }
    return std::nullopt;
  }
  return env->arr<unsigned long>(false, key);
}

bool Options::present(const std::string& key) const { return env != nullptr && env->exist(false, key); }

std::optional<uint32_t> Options::number(const std::string& key) const {
  if (!usable(key, kind_t::NUMBER)) return std::nullopt;
  return env->get<unsigned int>(false, key);
}

std::optional<uint64_t> Options::id(const std::string& key) const {
  if (!usable(key, kind_t::ID)) return std::nullopt;
  return env->get<unsigned long>(false, key);
}

std::optional<uint16_t> Options::workers() const {
  if (!usable("workers", kind_t::NUMBER)) return std::nullopt;
  return env->get<unsigned short>(false, "workers");
}

// text() has already warned when the option holds no text; a null fmk gives nothing without a
// warning.
std::optional<method_t> Options::compress() const {
  const std::optional<std::string> name = text("compress");
  if (!name || fmk == nullptr) return std::nullopt;
  if (auto method = compressMethod(*fmk, *name)) return method;
  if (log != nullptr) {
    log->print("Option \"compress\": unknown method \"%s\"", Log::flag_t::WARNING, printable(*name).c_str());
  }
  return std::nullopt;
}

std::optional<cipher_t> Options::cipher() const {
  // Only an absent option defaults to AES128; a present one of another kind gives nothing after
  // text()'s warning.
  if (env == nullptr || !env->exist(false, "cipher")) return cipher_t::AES128;
  const std::optional<std::string> name = text("cipher");
  if (!name || fmk == nullptr) return std::nullopt;
  if (auto code = cipherCode(*fmk, *name)) return *code;
  if (log != nullptr) {
    log->print("Option \"cipher\": unknown cipher \"%s\"", Log::flag_t::WARNING, printable(*name).c_str());
  }
  return std::nullopt;
}

}  // namespace brivok
