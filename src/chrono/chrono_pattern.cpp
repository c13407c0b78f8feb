// The directive patterns: compiled once per object, matched one thread at a time.

#include "chrono/chrono_pattern.hpp"

#include <cstdio>
#include <exception>
#include <limits>
#include <new>

namespace brivok {

namespace {

// Every pattern in compile order; each backslash belongs to the pattern. SECONDS is the
// duration text ("1.5h"), not a date directive; ZONE_TEXT reads zone texts.
struct PatternSource {
  Chrono::format_t key;
  const char* text;
};

constexpr PatternSource patternSources[] = {
    {Chrono::format_t::MILLISECONDS, R"(\d+)"},
    {Chrono::format_t::ZONE, R"(\w+)"},
    {Chrono::format_t::YDAY, R"(\d{3})"},
    {Chrono::format_t::WEEKDAY, R"(\d{1})"},
    {Chrono::format_t::YEAR, R"(\d{4})"},
    {Chrono::format_t::YEAR_SHORT, R"(\d{1,2})"},
    {Chrono::format_t::AMPM, R"([A-Za-z]{2})"},
    {Chrono::format_t::WEEKDAY_SHORT, R"([A-Z][a-z]{2})"},
    {Chrono::format_t::WEEKDAY_LONG, R"([A-Z][a-z]{2,})"},
    {Chrono::format_t::TIME_SHORT, R"((\d{1,2})\:(\d{1,2}))"},
    {Chrono::format_t::SECONDS, R"(([\d\.\,]+)\s*(s|m|h|d|w|M|y)$)"},
    {Chrono::format_t::DATE_SHORT, R"((\d{1,2})\/(\d{1,2})\/(\d{2}))"},
    {Chrono::format_t::DATE, R"((\d{4})\-(\d{1,2})\-(\d{1,2}))"},
    {Chrono::format_t::TIME, R"((\d{1,2})\:(\d{1,2})\:(\d{1,2}))"},
    {Chrono::format_t::OFFSET, R"((\+|\-)((\d{1,2})\:(\d{1,2})|(\d{1,4})))"},
    {Chrono::format_t::ZONE_TEXT, R"((\w+)?((\+|\-)((\d{1,2})\:(\d{1,2})|\d{1,4}))?)"},
    {Chrono::format_t::TIME12, R"((\d{1,2})\:(\d{1,2})\:(\d{1,2})\s+([A-Za-z]{2}))"},
    {Chrono::format_t::DATETIME,
     R"(([A-Z][a-z]{2})\s+([A-Z][a-z]{2})\s+(\d{1,2})\s+(\d{1,2})\:(\d{1,2})\:(\d{1,2})\s+(\d{4}))"},
};

}  // namespace

void Chrono::PatternRelease::operator()(CompiledPattern* pattern) const noexcept {
  if (pattern == nullptr) return;
  regfree(&pattern->regex);
  delete pattern;
}

void Chrono::compilePatterns() {
  for (const PatternSource& source : patternSources) compile(source.text, source.key);
}

void Chrono::releasePatterns() {
  // Key order, one at a time: nothing may match while the object is destroyed.
  while (!patterns.empty()) patterns.erase(patterns.begin());
}

void Chrono::compile(const std::string& pattern, format_t key) {
  try {
    if (pattern.empty() || patterns.count(key) != 0) return;
    // Plain ownership until regcomp succeeds: a failed regcomp leaves nothing for regfree.
    auto fresh = std::make_unique<CompiledPattern>();
    // \d, \s and \w stay ASCII: REG_UTF without REG_UCP.
    const int code = regcomp(&fresh->regex, pattern.c_str(), REG_UTF);
    if (code != 0) {
      char message[256] = {};
      regerror(code, &fresh->regex, message, sizeof(message));
      if (message[0] != '\0') std::fprintf(stderr, "ERROR! %s\n", message);
      return;
    }
    patterns.emplace(key, std::unique_ptr<CompiledPattern, PatternRelease>(fresh.release()));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
}

bool Chrono::search(format_t key, const std::string& text, size_t position,
                    std::vector<MatchSpan>& spans) const {
  spans.clear();
  try {
    if (position >= text.size()) return false;
    const auto found = patterns.find(key);
    if (found == patterns.end() || !found->second) return false;
    // regexec offsets are int: refuse what they cannot address.
    if (text.size() - position > static_cast<size_t>(std::numeric_limits<regoff_t>::max())) {
      return false;
    }
    const regex_t& regex = found->second->regex;
    std::vector<regmatch_t> slots(regex.re_nsub + 1);
    // REG_STARTEND bounds the search by the string's length, so a NUL byte inside the text ends
    // nothing early and nothing past the end is read.
    slots[0].rm_so = 0;
    slots[0].rm_eo = static_cast<regoff_t>(text.size() - position);
    int code;
    {
      std::lock_guard<std::recursive_mutex> lock(patternsMutex);
      code = regexec(&regex, text.data() + position, slots.size(), slots.data(),
                     REG_NOTEMPTY | REG_STARTEND);
    }
    if (code != 0) return false;
    spans.resize(slots.size());
    for (size_t group = 0; group < slots.size(); ++group) {
      if (slots[group].rm_so < 0 || slots[group].rm_eo < slots[group].rm_so) continue;
      spans[group].begin = position + static_cast<size_t>(slots[group].rm_so);
      spans[group].end = position + static_cast<size_t>(slots[group].rm_eo);
    }
    return true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
    spans.clear();
    return false;
  }
}

}  // namespace brivok
