#pragma once
// Finds the first URL, e-mail address, MAC address, IPv4/IPv6 address or network in a text.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "text/reg.hpp"

namespace brivok {

class NWT {
 public:
  enum class type_t : uint8_t {
    MAC = 0,
    URL = 1,
    IPV4 = 2,
    IPV6 = 3,
    NONE = 4,
    EMAIL = 5,
    WRONG = 6,  // working state of parse: the URL expression found nothing; never returned
    NETWORK = 7,
  };

  // One parse result.
  struct URL {
    type_t type = type_t::NONE;
    int32_t port = 0;    // 0 when absent or not convertible
    std::string uri;     // the whole recognised text
    std::string domain;  // host or domain; the address itself for the address kinds
    std::string path;
    std::string user;
    std::string pass;
    std::string anchor;    // after "#"
    std::string zone;      // last label of a domain
    std::string params;    // query, after "?"
    std::string protocol;  // "http" or "https", in the case written

    bool operator==(const URL& other) const = default;
  };

  explicit NWT(const std::string& extraLetters = std::string());
  NWT(const NWT&) = delete;
  NWT& operator=(const NWT&) = delete;

  // Stores non-empty letters and rebuilds the three expressions with them. Each letter is
  // accepted in user names, domain labels and zones besides the ASCII word characters.
  void letters(const std::string& text);
  // Not const: empties the user zones of a non-empty text.
  URL parse(const std::string& text);

  void zone(const std::string& name);              // adds a user zone unless built in
  void zones(const std::set<std::string>& names);  // replaces the user zones unless empty
  const std::set<std::string>& zones() const noexcept { return userZones; }
  void clear() noexcept { userZones.clear(); }

  // The pattern texts for the given (already stored) extra letters, as compiled by letters().
  static std::string emailPattern(const std::string& extraLetters);
  static std::string urlPattern(const std::string& extraLetters);
  static std::string networkPattern();
  // The letters made safe to stand inside a character class.
  static std::string escapeClassLetters(const std::string& text);

  // The expression compiler; its error() tells why an expression failed to compile.
  const RegExp& regExp() const noexcept { return regexp; }

 private:
  std::string extraLetters;
  RegExp regexp;
  std::shared_ptr<RegExp::Expression> networkExpression;
  std::shared_ptr<RegExp::Expression> urlExpression;
  std::shared_ptr<RegExp::Expression> emailExpression;
  std::set<std::string> userZones;  // no lock: one NWT serves one thread at a time
  std::set<std::string> genericZones;
  std::set<std::string> nationalZones;
};

}  // namespace brivok
