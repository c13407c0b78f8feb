#include "text/reg.hpp"

#include <pcre2posix.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace brivok {

namespace {

int flagOf(RegExp::option_t option) {
  switch (option) {
    case RegExp::option_t::UTF8:
      return REG_UTF;
    case RegExp::option_t::NOSUB:
      return REG_NOSUB;
    case RegExp::option_t::DOTALL:
      return REG_DOTALL;
    case RegExp::option_t::UNGREEDY:
      return REG_UNGREEDY;
    case RegExp::option_t::ICASE:
      return REG_ICASE;
    case RegExp::option_t::NOTEMPTY:
      return REG_NOTEMPTY;
    case RegExp::option_t::MULTILINE:
      return REG_NEWLINE;
  }
  return 0;  // values outside the table add nothing
}

// Compiling and capturing are guarded allocations: running out of memory there ends the run.
[[noreturn]] void outOfMemory() {
  std::fprintf(stderr, "%s\n\n", "Memory allocation error");
  std::exit(1);
}

void report(const std::exception& error) { std::fprintf(stderr, "%s\n\n", error.what()); }

bool usable(const std::shared_ptr<RegExp::Expression>& expression) {
  return expression && expression->compiled;
}

}  // namespace

struct RegExp::Expression::Compiled {
  regex_t regex{};
};

namespace {

bool capturesNothing(const RegExp::Expression& expression) {
  return (expression.regex->regex.re_cflags & REG_NOSUB) != 0;
}

// A slot that names a real, non-empty-ended stretch of the text inside its bounds.
bool filled(const regmatch_t& slot, size_t length) {
  return slot.rm_so >= 0 && slot.rm_eo > 0 && slot.rm_so <= slot.rm_eo &&
         static_cast<size_t>(slot.rm_eo) <= length;
}

// Runs regexec over at most `length` bytes (up to the first NUL) with `count` >= 1 result slots.
// Returns regexec's code; on a match every slot holds offsets or -1. Caller holds matchMutex.
int run(const char* text, size_t length, const RegExp::Expression& expression, regmatch_t* slots,
        size_t count) {
  // PCRE2 writes no slot for an expression compiled with NOSUB; pre-filled slots then read
  // as groups that took no part instead of stack garbage.
  for (size_t index = 0; index < count; ++index) slots[index].rm_so = slots[index].rm_eo = -1;
  // The subject ends at the first NUL or at `length`, whichever comes first, and PCRE2 is told
  // so through REG_STARTEND: it never looks at a byte past `length`. Offsets are ints in the
  // POSIX interface, so a longer text is matched over its first INT_MAX bytes.
  size_t end = strnlen(text, length);
  if (end > static_cast<size_t>(INT_MAX)) end = static_cast<size_t>(INT_MAX);
  slots[0].rm_so = 0;
  slots[0].rm_eo = static_cast<regoff_t>(end);
  const int code =
      regexec(&expression.regex->regex, text, count, slots, REG_NOTEMPTY | REG_STARTEND);
  if (code != 0 || capturesNothing(expression)) slots[0].rm_so = slots[0].rm_eo = -1;
  return code;
}

}  // namespace

RegExp::Expression::Expression() : regex(std::make_unique<Compiled>()) {}

RegExp::Expression::~Expression() {
  if (compiled) {
    compiled = false;
    regfree(&regex->regex);
  }
}

size_t RegExp::Expression::groups() const noexcept { return regex->regex.re_nsub; }

void RegExp::setError(int code, const Expression& expression) const {
  char buffer[256];
  std::memset(buffer, 0, sizeof(buffer));
  regerror(code, &expression.regex->regex, buffer, sizeof(buffer) - 1);
  // PCRE2 pads the offset of a compile error with blanks; the message ends with the offset.
  size_t length = std::strlen(buffer);
  while (length > 0 && buffer[length - 1] == ' ') --length;
  lastError.assign(buffer, length);
}

std::shared_ptr<RegExp::Expression> RegExp::build(const std::string& pattern,
                                                  const std::vector<option_t>& options) const {
  std::shared_ptr<Expression> result;
  if (pattern.empty()) return result;
  try {
    int flags = 0;
    for (const option_t option : options) flags |= flagOf(option);
    auto key = std::make_pair(flags, pattern);
    {
      std::lock_guard<std::mutex> lock(cacheMutex);
      const auto found = cache.find(key);
      if (found != cache.end()) {
        if (auto existing = found->second.lock()) return existing;
        cache.erase(found);
      }
    }
    // Compiled outside both mutexes: two threads building one key may both compile, and the
    // one that inserts second keeps a private expression that works the same way.
    auto expression = std::make_shared<Expression>();
    const int code = regcomp(&expression->regex->regex, pattern.c_str(), flags);
    if (code == 0) {
      *expression = true;
      {
        std::lock_guard<std::mutex> lock(cacheMutex);
        auto [entry, inserted] = cache.try_emplace(std::move(key), expression);
        if (!inserted && entry->second.expired()) entry->second = expression;
      }
      result = std::move(expression);
    } else {
      std::lock_guard<std::mutex> lock(matchMutex);
      setError(code, *expression);
    }
  } catch (const std::bad_alloc&) {
    outOfMemory();
  } catch (const std::exception& error) {
    report(error);
  }
  return result;
}

bool RegExp::test(const char* text, size_t length,
                  const std::shared_ptr<Expression>& expression) const {
  try {
    std::lock_guard<std::mutex> lock(matchMutex);
    if (text == nullptr || length == 0 || !usable(expression)) return false;
    regmatch_t slot;
    const int code = run(text, length, *expression, &slot, 1);
    if (code != 0) {
      setError(code, *expression);
      return false;
    }
    // Without captured offsets a successful return is the answer: REG_NOTEMPTY already
    // refused every empty match.
    return capturesNothing(*expression) || slot.rm_eo > 0;
  } catch (const std::exception& error) {
    report(error);
  }
  return false;
}

bool RegExp::test(const std::string& text, const std::shared_ptr<Expression>& expression) const {
  if (text.empty() || !expression) return false;
  return test(text.data(), text.size(), expression);
}

std::vector<std::string> RegExp::exec(const char* text, size_t length,
                                      const std::shared_ptr<Expression>& expression) const {
  std::vector<std::string> result;
  try {
    std::lock_guard<std::mutex> lock(matchMutex);
    if (text == nullptr || length == 0 || !usable(expression)) return result;
    std::vector<regmatch_t> slots(expression->groups() + 1);
    const int code = run(text, length, *expression, slots.data(), slots.size());
    if (code != 0) {
      setError(code, *expression);
      return result;
    }
    // With NOSUB the entries stay empty: a match without positions.
    result.resize(slots.size());
    for (size_t index = 0; index < slots.size(); ++index) {
      const regmatch_t& slot = slots[index];
      if (filled(slot, length)) {
        result[index].assign(text + slot.rm_so, static_cast<size_t>(slot.rm_eo - slot.rm_so));
      }
    }
  } catch (const std::bad_alloc&) {
    outOfMemory();
  } catch (const std::exception& error) {
    report(error);
  }
  return result;
}

std::vector<std::string> RegExp::exec(const std::string& text,
                                      const std::shared_ptr<Expression>& expression) const {
  if (text.empty() || !expression) return {};
  return exec(text.data(), text.size(), expression);
}

std::vector<std::pair<size_t, size_t>> RegExp::match(
    const char* text, size_t length, const std::shared_ptr<Expression>& expression) const {
  std::vector<std::pair<size_t, size_t>> result;
  try {
    std::lock_guard<std::mutex> lock(matchMutex);
    if (text == nullptr || length == 0 || !usable(expression)) return result;
    std::vector<regmatch_t> slots(expression->groups() + 1);
    const int code = run(text, length, *expression, slots.data(), slots.size());
    if (code != 0) {
      setError(code, *expression);
      return result;
    }
    result.resize(slots.size(), {0, 0});
    for (size_t index = 0; index < slots.size(); ++index) {
      const regmatch_t& slot = slots[index];
      if (filled(slot, length)) {
        result[index] = {static_cast<size_t>(slot.rm_so),
                         static_cast<size_t>(slot.rm_eo - slot.rm_so)};
      }
    }
  } catch (const std::bad_alloc&) {
    outOfMemory();
  } catch (const std::exception& error) {
    report(error);
  }
  return result;
}

std::vector<std::pair<size_t, size_t>> RegExp::match(
    const std::string& text, const std::shared_ptr<Expression>& expression) const {
  if (text.empty() || !expression) return {};
  return match(text.data(), text.size(), expression);
}

}  // namespace brivok
