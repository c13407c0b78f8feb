// Construction of the Framework and the process locale it applies.

#include "text/fmk.hpp"

#include <clocale>
#include <cstdio>

namespace brivok {

namespace {

constexpr const char* defaultLocale = "en_US.UTF-8";
// Tried in this order when a name cannot be applied: the UTF-8 one keeps case folding of
// non-ASCII letters working on machines that lack the English locale.
constexpr const char* fallbackLocales[] = {"C.UTF-8", "C"};

}  // namespace

void fmk_detail::report(const char* text) noexcept { std::fprintf(stderr, "ERROR! %s\n\n", text); }

Framework::Framework() : Framework(std::string(defaultLocale)) {}

Framework::Framework(const std::string& locale) : nwt(std::string()) {
  setLocale(locale);
  // Compiled once here and reused by every size and speed conversion; a pattern that fails
  // leaves an empty pointer, and the parsers then find no match.
  speedExpression = reg.build(R"re(([\d\.\,]+)\s*(bps|kbps|Mbps|Gbps)$)re",
                              {RegExp::option_t::UTF8});
  sizeExpression = reg.build(R"re(([\d\.\,]+)\s*(bytes|b|Kb|Mb|Gb|Tb)$)re",
                             {RegExp::option_t::UTF8, RegExp::option_t::ICASE});
}

Framework::~Framework() = default;

bool Framework::applyLocale(const std::string& name, std::string& reason) noexcept {
  // The C library keeps its previous setting for a category it cannot apply, so the results
  // are not examined: std::locale below is the judge of whether the name exists.
  std::setlocale(LC_ALL, name.c_str());
  std::setlocale(LC_CTYPE, name.c_str());
  std::setlocale(LC_COLLATE, name.c_str());
  try {
    locale = std::locale(name);
    return true;
  } catch (const std::exception& error) {
    reason = error.what();
  } catch (...) {
    reason = "unknown locale error";
  }
  return false;
}

void Framework::setLocale(const std::string& name) {
  if (name.empty()) return;
  std::string reason;
  if (applyLocale(name, reason)) return;
  if (name != "C") {
    for (const char* fallback : fallbackLocales) {
      std::string ignored;
      if (name != fallback && applyLocale(fallback, ignored)) break;
    }
  }
  std::fprintf(stderr, "ERROR! %s (%s)\n\n", reason.c_str(), name.c_str());
}

}  // namespace brivok
