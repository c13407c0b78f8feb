// The option store's lookups: presence and kind tests, typed reads and their converters.

#include <cmath>
#include <exception>

#include "app/env.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace brivok {

namespace {

using rapidjson::Value;

// Exact powers of two, so the comparisons in truncatedWithin test against the true edges of the
// 64-bit and 32-bit ranges.
constexpr double twoTo63 = 9223372036854775808.0;
constexpr double twoTo64 = 18446744073709551616.0;
constexpr double twoTo31 = 2147483648.0;
constexpr double floatMax = 3.4028234e38;

// The integers of a number as the converters read them: the 32-bit value when it fits either
// 32-bit range, else the 64 stored bits.
uint64_t integerBits(const Value& value) {
  // Tested first, so a negative int sign-extends through int64_t: -1 comes back as all ones,
  // 18446744073709551615. A small positive value passes here too, with the same bits it would have
  // as unsigned.
  if (value.IsInt()) return static_cast<uint64_t>(static_cast<int64_t>(value.GetInt()));
  if (value.IsUint()) return value.GetUint();
  if (value.IsInt64()) return static_cast<uint64_t>(value.GetInt64());
  // Reached only for a uint64 above the int64 range, since every caller first checks that one of
  // the four integer kinds holds.
  return value.GetUint64();
}

// A double truncated toward zero into [low, high); nothing when it is NaN or outside, so no
// conversion is ever undefined.
std::optional<double> truncatedWithin(double number, double low, double high) {
  // NaN and both infinities are turned away before trunc. For example, 3.9 gives 3 and -2.5 gives
  // -2.
  if (!std::isfinite(number)) return std::nullopt;
  const double whole = std::trunc(number);
  // The range is half-open: a whole equal to high is refused, so the caller's cast to the narrower
  // type always stays in range.
  if (whole < low || whole >= high) return std::nullopt;
  return whole;
}

}  // namespace

// Returns null both for a scope that is not an object and for a missing key. The name only refers
// to key's bytes with its length, so nothing is copied and a key holding a NUL still matches in
// full.
Value* Env::member(Value& object, const std::string& key) {
  if (!object.IsObject()) return nullptr;
  const Value name(rapidjson::StringRef(key.data(), static_cast<rapidjson::SizeType>(key.size())));
  auto found = object.FindMember(name);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

// The first key alone may come from the environment, and only outside the root and when asked. It
// is stored first and then looked up again, so that reached points into the store and not at the
// text. Empty keys return the scope itself, which is null when there is no "work".
const Value* Env::walk(bool root, const path_t& keys, bool environment) const {
  Value* scope = root ? static_cast<Value*>(&document) : member(document, "work");
  if (keys.empty()) return scope;
  Value* reached = scope == nullptr ? nullptr : member(*scope, keys.front());
  if (reached == nullptr && !root && environment) {
    const std::string fromEnvironment = env(keys.front());
    if (!fromEnvironment.empty()) {
      storeFrom(source_t::ENVIRONMENT, keys.front(), fromEnvironment, true);
      reached = member(work(), keys.front());
    }
  }
  for (size_t index = 1; reached != nullptr && index < keys.size(); ++index) {
    // A middle step that is a scalar or an empty object ends the walk. For example, keys {"a","b"}
    // with a = 5 give null.
    if (!reached->IsObject() || reached->MemberCount() == 0) return nullptr;
    reached = member(*reached, keys[index]);
  }
  return reached;
}

// Any exception from walk, such as one from storing an environment value, is logged and reported
// as absent.
bool Env::existPath(bool root, const path_t& keys) const noexcept {
  try {
    // While nothing is stored the environment is not asked: an empty store must stay empty.
    return !keys.empty() && walk(root, keys, member(document, "work") != nullptr) != nullptr;
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
  return false;
}

bool Env::isTypePath(bool root, type_t type, const path_t& keys) const noexcept {
  try {
    if (keys.empty()) return false;
    const Value* value = walk(root, keys, member(document, "work") != nullptr);
    if (value == nullptr) return false;
    switch (type) {
      case type_t::NUMBER:
        return value->IsNumber();
      case type_t::FLOAT:
        // A number stored as an integer is never FLOAT or DOUBLE, even when it is whole. A double
        // such as 1e39 is DOUBLE but not FLOAT. The integer kinds overlap: 5 is INT, UINT, INT64
        // and UINT64 at once.
        return value->IsDouble() && std::fabs(value->GetDouble()) <= floatMax;
      case type_t::DOUBLE:
        return value->IsDouble();
      case type_t::ARRAY:
        return value->IsArray();
      case type_t::OBJECT:
        return value->IsObject();
      case type_t::STRING:
        return value->IsString();
      case type_t::BOOL:
        return value->IsBool();
      case type_t::INT:
        return value->IsInt();
      case type_t::UINT:
        return value->IsUint();
      case type_t::INT64:
        return value->IsInt64();
      case type_t::UINT64:
        return value->IsUint64();
    }
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
  return false;
}

// Unlike the presence and kind tests, this always asks the environment, so it may store a value
// even into an empty store.
const Value* Env::reach(bool root, const path_t& keys) const noexcept {
  try {
    return walk(root, keys, true);
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
  return nullptr;
}

// Outside the root, a store with no "work" object, or with a "work" that is not an object, counts
// 0.
unsigned long Env::count(bool root) const noexcept {
  if (root) return document.MemberCount();
  const Value* options = member(document, "work");
  return options != nullptr && options->IsObject() ? options->MemberCount() : 0;
}

// An empty string read outside the root falls back to the environment without storing it. An empty
// value accepts any non-empty text. Otherwise fmk decides the match, and a null fmk means no
// match.
bool Env::is(bool root, const std::string& key, const std::string& value) const {
  try {
    if (key.empty()) return false;
    std::string found = get<std::string>(root, key);
    if (found.empty() && !root) found = env(key);
    if (found.empty()) return false;
    return value.empty() || (fmk != nullptr && fmk->compare(found, value));
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
  return false;
}

// Gives a copy of the text recorded for key, or nothing when none was recorded.
std::optional<std::string> Env::given(const std::string& key) const {
  try {
    auto found = givenTexts.find(key);
    if (found != givenTexts.end()) return found->second;
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
  return std::nullopt;
}

std::optional<std::string> Env::written(const std::string& key) const {
  const auto found = writtenTexts.find(key);
  if (found == writtenTexts.end()) return std::nullopt;
  return found->second;
}

// Outside the root, stored names come first in document order, then the blank options that are not
// stored, so no name is listed twice.
std::vector<std::string> Env::keys(bool root) const {
  std::vector<std::string> names;
  try {
    Value* scope = root ? static_cast<Value*>(&document) : member(document, "work");
    if (scope != nullptr && scope->IsObject()) {
      for (auto entry = scope->MemberBegin(); entry != scope->MemberEnd(); ++entry) {
        names.emplace_back(entry->name.GetString(), entry->name.GetStringLength());
      }
    }
    if (root) return names;
    // Named with an empty value, an option stores nothing but is still one of the run's.
    for (const std::string& name : blanks) {
      if (scope == nullptr || member(*scope, name) == nullptr) names.push_back(name);
    }
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
  return names;
}

// Nothing when no source was recorded for key.
std::optional<Env::source_t> Env::source(const std::string& key) const {
  const auto found = sources.find(key);
  if (found == sources.end()) return std::nullopt;
  return found->second;
}

// A set holds each key at most once, so the count is 0 or 1.
bool Env::blank(const std::string& key) const { return blanks.count(key) != 0; }

// ---- converters ----

void Env::convert(const Value& value, bool& out) const noexcept { out = value.IsTrue(); }

// Integers keep their bits. Doubles in [2^63, 2^64) are cast directly; those in the signed range
// go through int64_t, so -1.5 becomes -1 and then 18446744073709551615. NaN, values outside both
// ranges and non-numbers other than bools give 0.
void Env::convert(const Value& value, unsigned long& out) const noexcept {
  out = 0;
  if (value.IsInt() || value.IsUint() || value.IsInt64() || value.IsUint64()) {
    out = integerBits(value);
  } else if (value.IsDouble()) {
    const double number = value.GetDouble();
    // The high range is tried first, because a value of 2^63 or above cast through int64_t would
    // overflow.
    if (auto high = truncatedWithin(number, twoTo63, twoTo64)) {
      out = static_cast<unsigned long>(*high);
    } else if (auto low = truncatedWithin(number, -twoTo63, twoTo63)) {
      out = static_cast<unsigned long>(static_cast<int64_t>(*low));
    }
  } else if (value.IsBool()) {
    out = value.GetBool() ? 1 : 0;
  }
}

// Keeps the low 32 bits: the integer 4294967296 gives 0, and the double -1.0 gives 4294967295. A
// double outside ±2^63 gives 0.
void Env::convert(const Value& value, unsigned int& out) const noexcept {
  out = 0;
  if (value.IsInt() || value.IsUint() || value.IsInt64() || value.IsUint64()) {
    out = static_cast<unsigned int>(integerBits(value));
  } else if (value.IsDouble()) {
    if (auto whole = truncatedWithin(value.GetDouble(), -twoTo63, twoTo63)) {
      out = static_cast<unsigned int>(static_cast<uint64_t>(static_cast<int64_t>(*whole)));
    }
  } else if (value.IsBool()) {
    out = value.GetBool() ? 1 : 0;
  }
}

// Keeps the low 16 bits, with doubles limited to the int32 range: 70000.7 truncates to 70000 and
// gives 4464, while 3e9 gives 0.
void Env::convert(const Value& value, unsigned short& out) const noexcept {
  out = 0;
  if (value.IsInt() || value.IsUint() || value.IsInt64() || value.IsUint64()) {
    out = static_cast<unsigned short>(integerBits(value));
  } else if (value.IsDouble()) {
    if (auto whole = truncatedWithin(value.GetDouble(), -twoTo31, twoTo31)) {
      out = static_cast<unsigned short>(static_cast<uint32_t>(static_cast<int32_t>(*whole)));
    }
  } else if (value.IsBool()) {
    out = value.GetBool() ? 1 : 0;
  }
}

// Integers are written in decimal. A double goes through fmk's noexp, and stays empty when fmk is
// null. Arrays and objects are written as compact JSON. Null, and any failure, leave the text
// empty.
void Env::convert(const Value& value, std::string& out) const noexcept {
  try {
    out.clear();
    if (value.IsString()) {
      out = value.GetString();  // up to the first NUL
    } else if (value.IsInt()) {
      out = std::to_string(value.GetInt());
    } else if (value.IsUint()) {
      out = std::to_string(value.GetUint());
    } else if (value.IsInt64()) {
      out = std::to_string(value.GetInt64());
    } else if (value.IsUint64()) {
      out = std::to_string(value.GetUint64());
    } else if (value.IsDouble()) {
      if (fmk != nullptr) out = fmk->noexp(value.GetDouble(), true);
    } else if (value.IsBool()) {
      out = value.GetBool() ? "true" : "false";
    } else if (value.IsArray() || value.IsObject()) {
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      value.Accept(writer);
      out.assign(buffer.GetString(), buffer.GetSize());
    }
  } catch (const std::exception& error) {
    out.clear();
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
}

// Array elements are taken in order and object values with their names dropped. A lone scalar
// becomes one element and null adds none. The vector is appended to, not cleared, but a failure
// clears it entirely, including entries it held before.
template <typename T>
void Env::list(const Value& value, std::vector<T>& out) const noexcept {
  try {
    const auto add = [&](const Value& element) {
      T converted{};
      convert(element, converted);
      out.push_back(std::move(converted));
    };
    if (value.IsArray()) {
      for (const Value& element : value.GetArray()) add(element);
    } else if (value.IsObject()) {
      for (const auto& entry : value.GetObject()) add(entry.value);
    } else if (!value.IsNull()) {
      add(value);
    }
  } catch (const std::exception& error) {
    out.clear();
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
}

// This file instantiates only these two element types.
template void Env::list(const Value&, std::vector<std::string>&) const noexcept;
template void Env::list(const Value&, std::vector<unsigned long>&) const noexcept;

}  // namespace brivok
