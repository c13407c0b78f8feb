/*
 * Parses a text for the first URL, e-mail address or network address by trying three compiled
 * expressions in a fixed order: URL, then e-mail, then network. The constructor copies the two
 * built-in zone tables into sets and calls letters(), which compiles the expressions through the
 * RegExp cache. parse() reads capture groups by number, so it depends on the group layout of the
 * pattern texts. User zones are a separate set: zone() refuses built-in names, and every non-empty
 * parse() empties the set.
 */
#include "text/nwt.hpp"

#include <charconv>
#include <iterator>
#include <vector>

namespace brivok {

namespace {

// The twelve Cyrillic zones are UTF-8; zones compare byte for byte, without case folding.
const char* const nationalZoneNames[] = {
    "ac",  "ad",  "ae",  "af",  "ag",  "ai",  "al",  "am",  "an",   "ao", "aq", "ar", "as", "at",
    "au",  "aw",  "ax",  "az",  "ba",  "bb",  "bd",  "be",  "bf",   "bg", "bh", "bi", "bj", "bm",
    "bn",  "bo",  "br",  "bs",  "bt",  "bv",  "bw",  "by",  "bz",   "ca", "cc", "cd", "cf", "cg",
    "ch",  "ci",  "ck",  "cl",  "cm",  "cn",  "co",  "cr",  "cu",   "cv", "cx", "cy", "cz", "dd",
    "de",  "dj",  "dk",  "dm",  "do",  "dz",  "ec",  "ee",  "eg",   "er", "es", "et", "eu", "fi",
    "fj",  "fk",  "fm",  "fo",  "fr",  "ga",  "gb",  "gd",  "ge",   "gf", "gg", "gh", "gi", "gl",
    "gm",  "gn",  "gp",  "gq",  "gr",  "gs",  "gt",  "gu",  "gw",   "gy", "hk", "hm", "hn", "hr",
    "ht",  "hu",  "id",  "ie",  "il",  "im",  "in",  "io",  "iq",   "ir", "is", "it", "je", "jm",
    "jo",  "jp",  "ke",  "kg",  "kh",  "ki",  "km",  "kn",  "kp",   "kr", "kw", "ky", "kz", "la",
    "lb",  "lc",  "li",  "lk",  "lr",  "ls",  "lt",  "lu",  "lv",   "ly", "ma", "mc", "md", "me",
    "mg",  "mh",  "mk",  "ml",  "mm",  "mn",  "mo",  "mp",  "mq",   "mr", "ms", "mt", "mu", "mv",
    "mw",  "mx",  "my",  "mz",  "na",  "nc",  "ne",  "nf",  "ng",   "ni", "nl", "no", "np", "nr",
    "nu",  "nz",  "om",  "pa",  "pe",  "pf",  "pg",  "ph",  "pk",   "pl", "pm", "pn", "pr", "ps",
    "pt",  "pw",  "py",  "qa",  "re",  "ro",  "rs",  "ru",  "рф",   "ру", "су", "rw", "sa", "sb",
    "sc",  "sd",  "se",  "sg",  "sh",  "si",  "sj",  "sk",  "sl",   "sm", "sn", "so", "sr", "st",
    "su",  "sv",  "sy",  "sz",  "tc",  "td",  "tf",  "tg",  "th",   "tj", "tk", "tl", "tm", "tn",
    "to",  "tp",  "tr",  "tt",  "tv",  "tw",  "tz",  "ua",  "ug",   "uk", "us", "uy", "uz", "va",
    "vc",  "ve",  "vg",  "vi",  "vn",  "vu",  "wf",  "ws",  "ye",   "yt", "za", "zm", "zw", "krd",
    "укр", "срб", "мон", "бел", "ком", "нет", "биз", "орг", "инфо",
};

// zone() checks names against these and the national names to refuse built-in zones as user zones.
const char* const genericZoneNames[] = {
    "app",        "biz",        "cat",         "com",         "edu",         "eus",
    "gov",        "int",        "mil",         "net",         "one",         "ong",
    "onl",        "ooo",        "org",         "pro",         "red",         "ren",
    "tel",        "xxx",        "xyz",         "gold",        "rent",        "name",
    "aero",       "mobi",       "jobs",        "info",        "coop",        "asia",
    "army",       "pics",       "pink",        "plus",        "porn",        "post",
    "prof",       "qpon",       "rest",        "rich",        "site",        "yoga",
    "zone",       "local",      "rehab",       "press",       "poker",       "parts",
    "party",      "audio",      "archi",       "dance",       "actor",       "adult",
    "photo",      "pizza",      "place",       "travel",      "review",      "report",
    "racing",     "photos",     "physio",      "online",      "museum",      "agency",
    "active",     "reviews",    "rentals",     "recipes",     "organic",     "academy",
    "auction",    "plumbing",   "pharmacy",    "airforce",    "attorney",    "partners",
    "pictures",   "feedback",   "property",    "republican",  "associates",  "apartments",
    "accountant", "properties", "photography", "accountants", "productions",
};

// ICASE lets the lowercase classes in the patterns, such as [a-f\d] and [a-z], match uppercase
// text as well.
const std::vector<RegExp::option_t> patternOptions = {RegExp::option_t::UTF8,
                                                      RegExp::option_t::ICASE};

// Group `index` of a match, or "" when the match has fewer groups.
const std::string& group(const std::vector<std::string>& groups, size_t index) {
  // A function-local static, so the returned reference stays valid after the call.
  static const std::string none;
  return index < groups.size() ? groups[index] : none;
}

// A decimal port; 0 when it does not fit an int.
int32_t portOf(const std::string& digits) {
  int value = 0;
  // Overflow or trailing non-digits give 0. For example, "8080" gives 8080, and "99999999999" is
  // out of range for an int and gives 0.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

}  // namespace

NWT::NWT(const std::string& extraLetters)
    : genericZones(std::begin(genericZoneNames), std::end(genericZoneNames)),
      nationalZones(std::begin(nationalZoneNames), std::end(nationalZoneNames)) {
  // An empty argument leaves extraLetters empty, so the expressions accept only the ASCII word
  // characters.
  letters(extraLetters);
}

void NWT::letters(const std::string& text) {
  // An empty text keeps the letters already stored; letters cannot be reset to none this way.
  if (!text.empty()) extraLetters = text;
  // With unchanged letters all three are still alive in the cache and nothing is compiled.
  emailExpression = regexp.build(emailPattern(extraLetters), patternOptions);
  urlExpression = regexp.build(urlPattern(extraLetters), patternOptions);
  // If a build fails, its handle is null, exec() returns nothing and parse() skips that kind.
  // regExp().error() holds the reason.
  networkExpression = regexp.build(networkPattern(), patternOptions);
}

NWT::URL NWT::parse(const std::string& text) {
  URL result;
  if (text.empty()) return result;
  // Runs only for a non-empty text; an empty one returns NONE with the user zones kept.
  clear();

  // A URL counts only with something a bare domain, user name or zone cannot give.
  const std::vector<std::string> url = regexp.exec(text, urlExpression);
  if (!url.empty()) {
    URL found;
    found.type = type_t::URL;
    found.uri = group(url, 0);
    found.protocol = group(url, 1);
    found.user = group(url, 2);
    found.pass = group(url, 3);
    found.domain = group(url, 4);
    found.zone = group(url, 5);
    // An explicit ":0" or an overflowing port leaves port at 0, which the test below treats as no
    // port.
    if (!group(url, 6).empty()) found.port = portOf(group(url, 6));
    found.path = group(url, 7);
    found.params = group(url, 8);
    found.anchor = group(url, 9);
    if (found.port != 0 || !found.pass.empty() || !found.path.empty() || !found.anchor.empty() ||
        !found.params.empty() || !found.protocol.empty()) {
      return found;
    }
  }

  const std::vector<std::string> email = regexp.exec(text, emailExpression);
  if (!email.empty()) {
    result.type = type_t::EMAIL;
    // Group 1 is the outer group around the whole address, so uri and group 0 hold the same text.
    result.uri = group(email, 1);
    result.user = group(email, 2);
    result.domain = group(email, 3);
    result.zone = group(email, 4);
    return result;
  }

  const std::vector<std::string> network = regexp.exec(text, networkExpression);
  if (!network.empty()) {
    // Checked in this order: a MAC, then IPv4, IPv6 and last an address with a mask.
    static constexpr struct {
      size_t index;
      type_t type;
    } kinds[] = {{2, type_t::MAC}, {4, type_t::IPV4}, {3, type_t::IPV6}, {1, type_t::NETWORK}};
    for (const auto& kind : kinds) {
      if (!group(network, kind.index).empty()) {
        result.type = kind.type;
        result.uri = group(network, 0);
        result.domain = group(network, kind.index);
        return result;
      }
    }
  }
  // Nothing matched: type NONE and every field empty.
  return result;
}

void NWT::zone(const std::string& name) {
  // A repeated name is ignored by the set.
  if (name.empty() || nationalZones.count(name) != 0 || genericZones.count(name) != 0) return;
  userZones.insert(name);
}

void NWT::zones(const std::set<std::string>& names) {
  // An empty set cannot clear the user zones; clear() does that.
  if (!names.empty()) userZones = names;
}

}  // namespace brivok
