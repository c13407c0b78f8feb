// The option store's intake: the command line, standard input, the typing rule, the
// environment and the configuration file.

#include "app/env.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace brivok {

namespace {

using rapidjson::SizeType;
using rapidjson::Value;

// Forwards the parser's events to a document and refuses nesting beyond the limit, so neither
// the copy into the store nor the JSON writer of the lookups can recurse deeper than that.
class DepthGuard {
 public:
  DepthGuard(rapidjson::Document& target, unsigned limit) : target(target), limit(limit) {}

  bool Null() { return target.Null(); }
  bool Bool(bool b) { return target.Bool(b); }
  bool Int(int i) { return target.Int(i); }
  bool Uint(unsigned i) { return target.Uint(i); }
  bool Int64(int64_t i) { return target.Int64(i); }
  bool Uint64(uint64_t i) { return target.Uint64(i); }
  bool Double(double d) { return target.Double(d); }
  bool RawNumber(const char* str, SizeType length, bool copy) {
    return target.RawNumber(str, length, copy);
  }
  bool String(const char* str, SizeType length, bool copy) {
    return target.String(str, length, copy);
  }
  bool Key(const char* str, SizeType length, bool copy) {
    if (!open.empty()) {
      Level& level = open.back();
      level.key.assign(str, length);
      if (!level.names.insert(level.key).second) repeat();
    }
    return target.Key(str, length, copy);
  }
  bool StartObject() { return enter(true) && target.StartObject(); }
  bool EndObject(SizeType count) {
    leave();
    return target.EndObject(count);
  }
  bool StartArray() { return enter(false) && target.StartArray(); }
  bool EndArray(SizeType count) {
    leave();
    return target.EndArray(count);
  }

  bool tooDeep() const noexcept { return exceeded; }
  // The keys an object gave more than once, each by the keys leading to it, once.
  const std::vector<std::vector<std::string>>& repeated() const noexcept { return repeats; }

 private:
  // An object or array being read: the names an object gave so far, and its last one.
  struct Level {
    bool object = false;
    std::set<std::string> names;
    std::string key;
  };

  bool enter(bool object) {
    if (++depth > limit) {
      exceeded = true;
      return false;
    }
    open.push_back(Level{object, {}, {}});
    return true;
  }
  void leave() {
    --depth;
    if (!open.empty()) open.pop_back();
  }
  void repeat() {
    std::vector<std::string> keys;
    for (const Level& level : open) {
      if (level.object) keys.push_back(level.key);
    }
    // Told apart through a set: a file of many repeated names must not cost their square.
    if (reported.insert(keys).second) repeats.push_back(std::move(keys));
  }

  rapidjson::Document& target;
  const unsigned limit;
  unsigned depth = 0;
  bool exceeded = false;
  std::vector<Level> open;
  std::vector<std::vector<std::string>> repeats;
  std::set<std::vector<std::string>> reported;
};

bool startsWith(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

void overwrite(char* argument, size_t from) noexcept {
  if (argument == nullptr) return;
  for (char* byte = argument + from; *byte != '\0'; ++byte) *byte = 'x';
}

}  // namespace

Env::Env(const std::string& prefix, const std::string& text, const Framework* fmk, const Log* log)
    : fs(fmk, log), text(text), prefix(prefix), fmk(fmk), log(log) {
  document.SetObject();
  if (fmk != nullptr) fmk->transform(this->prefix, Framework::transform_t::UPPER);
}

void Env::secret(const std::string& key) {
  try {
    secrets.insert(key);
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
}

// ---- command line ----

Env::Argument Env::argument(std::string_view text) {
  Argument parsed;
  if (startsWith(text, "--")) {
    const size_t equals = text.find('=', 2);
    if (equals == std::string_view::npos) {
      parsed.form = form_t::LONG_FLAG;
      parsed.key = std::string(text.substr(2));
    } else {
      parsed.form = form_t::LONG_VALUE;
      parsed.key = std::string(text.substr(2, equals - 2));
      parsed.value = std::string(text.substr(equals + 1));
      parsed.valueOffset = equals + 1;
    }
  } else if (startsWith(text, "-")) {
    parsed.form = form_t::SHORT;
    parsed.key = std::string(text.substr(1));
  } else {
    parsed.form = form_t::WORD;
    parsed.value = std::string(text);
  }
  return parsed;
}

void Env::init(char** argv, int count) {
  try {
    // The option a single-dash argument named, waiting for its value in the next word.
    std::optional<std::string> pending;
    // The secret option the words from here on follow ("--password= two words"): they may be
    // the secret typed with a stray space. Empty once another option is named.
    std::string secretBefore;
    // Whether the argument before named a secret option without its value. The word after it is
    // that value (or, after the flag form, a stray part of it) whatever it begins with: read as an
    // option, a password such as "-x7" would be repeated in the refusal of an unknown option and
    // stay readable in the process list.
    bool secretNext = false;
    strays.clear();
    for (int index = 0; argv != nullptr && index < count; ++index) {
      char* raw = argv[index];
      const std::string_view text = raw == nullptr ? std::string_view() : std::string_view(raw);
      Argument parsed;
      if (secretNext) {
        parsed.value = std::string(text);
      } else {
        parsed = argument(text);
      }
      secretNext = (parsed.form == form_t::SHORT || parsed.form == form_t::LONG_FLAG) &&
                   secrets.count(parsed.key) != 0;
      switch (parsed.form) {
        case form_t::LONG_VALUE:
          pending.reset();
          if (parsed.key.empty()) break;
          storeFrom(source_t::ARGUMENT, parsed.key, parsed.value, true);
          if (parsed.value.empty()) {
            // Stores nothing, but the option was named: a missing value must not pass unseen.
            blanks.insert(parsed.key);
            sources.emplace(parsed.key, source_t::ARGUMENT);
          }
          if (secrets.count(parsed.key) != 0) overwrite(raw, parsed.valueOffset);
          break;
        case form_t::LONG_FLAG:
          pending.reset();
          if (!parsed.key.empty()) storeFrom(source_t::ARGUMENT, parsed.key, "true", false);
          break;
        case form_t::SHORT: {
          storeFrom(source_t::ARGUMENT, parsed.key, "true", false);
          pending = parsed.key;
          // "-password=x" is refused as an unknown option, and its value may still be the secret.
          const size_t equals = parsed.key.find('=');
          if (equals != std::string::npos && secrets.count(parsed.key.substr(0, equals)) != 0) {
            overwrite(raw, equals + 2);
          }
          break;
        }
        case form_t::WORD:
          if (pending && !pending->empty() && exist(false, *pending)) {
            storeFrom(source_t::ARGUMENT, *pending, parsed.value, true);
            if (secrets.count(*pending) != 0) overwrite(raw, 0);
          } else if (index > 0 && raw != nullptr) {
            // The first word is the program's name. Any other left over would be dropped
            // unseen, and a run would go on without what its user meant by it.
            if (secretBefore.empty()) {
              strays.push_back({parsed.value, {}});
            } else {
              strays.push_back({{}, secretBefore});
              overwrite(raw, 0);
            }
          }
          pending.reset();
          break;
      }
      if (parsed.form != form_t::WORD) {
        secretBefore = secrets.count(parsed.key) != 0 ? parsed.key : std::string();
      }
    }
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
  readInput();
}

// ---- standard input ----

void Env::readInput() {
  try {
    // A line is read only when the command line said nothing: with options given, a pipe or a
    // session that never closes its input must not hold the run up.
    if (text.empty() || count(true) != 0) return;
    if (::isatty(inputFd) != 0 && (!readTTY || !env(text).empty())) return;
    std::string line;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(inputFd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(got)));
      if (end != nullptr) {
        line.append(buffer, static_cast<size_t>(end - buffer));
        break;
      }
      line.append(buffer, static_cast<size_t>(got));
    }
    if (!line.empty()) storeFrom(source_t::INPUT, text, line, true);
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
}

// ---- typing ----

void Env::set(const std::string& key, const std::string& value) {
  try {
    storeFrom(source_t::ARGUMENT, key, value, true);
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
}

rapidjson::Value& Env::work() const {
  auto found = document.FindMember("work");
  if (found != document.MemberEnd()) return found->value;
  document.AddMember("work", Value(rapidjson::kObjectType), document.GetAllocator());
  return document.FindMember("work")->value;
}

void Env::storeFrom(source_t from, const std::string& key, const std::string& value, bool givenText) const {
  store(key, value, givenText);
  if (value.empty()) return;
  sources[key] = from;
  blanks.erase(key);
}

void Env::store(const std::string& key, const std::string& value, bool givenText) const {
  if (value.empty() || fmk == nullptr) return;
  auto& allocator = document.GetAllocator();
  Value stored;
  if (value.find('|') != std::string::npos) {
    std::vector<std::string> pieces;
    fmk->split(value, "|", pieces);
    stored.SetArray();
    for (const std::string& piece : pieces) stored.PushBack(typed(piece), allocator);
  } else {
    stored = typed(value);
  }
  Value& options = work();
  if (Value* present = member(options, key)) {
    *present = stored;
  } else {
    options.AddMember(Value(key.data(), static_cast<SizeType>(key.size()), allocator), stored,
                      allocator);
  }
  if (givenText) {
    std::string trimmed = value;
    fmk_detail::trim(trimmed);
    givenTexts[key] = std::move(trimmed);
    writtenTexts[key] = value;
  } else {
    givenTexts.erase(key);
    writtenTexts.erase(key);
  }
}

rapidjson::Value Env::typed(const std::string& piece) const {
  std::string t = piece;
  auto& allocator = document.GetAllocator();
  if (fmk->is(t, Framework::check_t::INTEGER)) {  // trims t
    errno = 0;
    if (t.front() == '-') {
      const long long number = std::strtoll(t.c_str(), nullptr, 10);
      if (errno != ERANGE) return Value(static_cast<int64_t>(number));
    } else {
      const unsigned long long number = std::strtoull(t.c_str(), nullptr, 10);
      if (errno != ERANGE) return Value(static_cast<uint64_t>(number));
    }
  } else if (fmk->is(t, Framework::check_t::DECIMAL)) {
    const double number = std::strtod(t.c_str(), nullptr);
    if (std::isfinite(number)) return Value(number);
  } else if (fmk->compare(t, "true")) {
    return Value(true);
  } else if (fmk->compare(t, "false")) {
    return Value(false);
  }
  return Value(t.data(), static_cast<SizeType>(t.size()), allocator);
}

// ---- environment ----

std::string Env::env(const std::string& key) const {
  try {
    if (key.empty() || prefix.empty() || fmk == nullptr) return {};
    std::string name = key;
    fmk->transform(name, Framework::transform_t::UPPER);
    const char* value = std::getenv(fmk->format("%s_%s", prefix.c_str(), name.c_str()).c_str());
    return value == nullptr ? std::string() : std::string(value);
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
  return {};
}

// ---- configuration file ----

bool Env::filename(const std::string& path) {
  try {
    repeats.clear();
    if (!fs.isFile(path)) return false;
    const uint64_t size = fs.size(path, "", false);
    if (size > configLimit) {
      if (log != nullptr) {
        log->print("\"Env:%s\": (size %llu): %s", Log::flag_t::ERROR, "filename",
                   static_cast<unsigned long long>(size), "The file is larger than 4 Mb.");
      }
      return false;
    }
    const std::vector<char> bytes = fs.read(path);
    // The file may have grown since it was measured.
    if (bytes.empty() || bytes.size() > configLimit) return false;
    rapidjson::Document file;
    if (!parse(bytes, file)) return false;
    // A key given twice leaves which value was meant unknown, and every value after the first
    // would go unchecked: the file is not taken.
    if (!repeats.empty()) return false;
    if (!file.IsObject()) return false;
    const auto fileWork = file.FindMember("work");
    if (fileWork != file.MemberEnd() && !fileWork->value.IsObject()) {
      if (log != nullptr) {
        log->print("\"Env:%s\": %s", Log::flag_t::ERROR, "filename", "Member \"work\" is not an object.");
      }
      return false;
    }
    if (file.MemberCount() != 0) merge(file);
    return true;
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s", Log::flag_t::ERROR, error.what());
  }
  return false;
}

bool Env::parse(const std::vector<char>& bytes, rapidjson::Document& into) {
  rapidjson::ParseResult result;
  bool tooDeep = false;
  // Iterative parsing keeps the parser's own stack use flat however deep the nesting.
  auto generator = [&](rapidjson::Document& handler) {
    rapidjson::MemoryStream memory(bytes.data(), bytes.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    DepthGuard guard(handler, depthLimit);
    rapidjson::Reader reader;
    result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, guard);
    tooDeep = guard.tooDeep();
    // A file that is no JSON is refused as such, whatever it repeated before its fault.
    if (!result.IsError()) repeats = guard.repeated();
    return !result.IsError();
  };
  into.Populate(generator);
  if (!result.IsError()) return true;
  if (log != nullptr) {
    const char* message = tooDeep ? "Arrays and objects are nested more than 128 levels deep."
                                  : rapidjson::GetParseError_En(result.Code());
    log->print("\"Env:%s\": (offset %d): %s", Log::flag_t::ERROR, "filename",
               static_cast<int>(result.Offset()), message);
  }
  return false;
}

void Env::merge(const rapidjson::Document& file) {
  auto& allocator = document.GetAllocator();
  const auto sameName = [](const Value& a, const Value& b) {
    return a.GetStringLength() == b.GetStringLength() &&
           std::memcmp(a.GetString(), b.GetString(), a.GetStringLength()) == 0;
  };
  const auto holds = [&](const Value& object, const Value& name) {
    for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
      if (sameName(member->name, name)) return true;
    }
    return false;
  };
  for (auto member = file.MemberBegin(); member != file.MemberEnd(); ++member) {
    const std::string name(member->name.GetString(), member->name.GetStringLength());
    // Only "work" itself holds options; a "Work" stays a root member, which no option reads.
    if (name == "work" || holds(document, member->name)) continue;
    document.AddMember(Value(member->name, allocator), Value(member->value, allocator),
                       allocator);
  }
  auto fileWork = file.FindMember("work");
  if (fileWork == file.MemberEnd() || !fileWork->value.IsObject()) return;
  Value& options = work();
  for (auto member = fileWork->value.MemberBegin(); member != fileWork->value.MemberEnd();
       ++member) {
    if (holds(options, member->name)) continue;
    const std::string key(member->name.GetString(), member->name.GetStringLength());
    const Value& value = member->value;
    if (value.IsString()) {
      // A text is taken as the same text on the command line would be: "5" is a node id.
      const std::string text(value.GetString(), value.GetStringLength());
      storeFrom(source_t::FILE, key, text, true);
      if (text.empty()) {
        blanks.insert(key);
        sources.emplace(key, source_t::FILE);
      }
      continue;
    }
    options.AddMember(Value(member->name, allocator), Value(value, allocator), allocator);
    sources[key] = source_t::FILE;
    if (value.IsNumber() || value.IsBool()) {
      std::string given;
      convert(value, given);
      fmk_detail::trim(given);
      givenTexts[key] = given;
    }
  }
}

}  // namespace brivok
