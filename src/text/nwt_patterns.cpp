#include <iterator>
#include <string_view>

#include "text/nwt.hpp"

namespace brivok {

namespace {

// The three expressions, cut where the extra letters go: each of the pieces after the first
// follows the (escaped) extra letters. The texts are kept byte for byte, redundant escapes
// included: what they accept (and the group numbers parse() reads) is defined by these texts.
constexpr std::string_view emailPieces[] = {
    R"re(((?:([\w\-)re",
    R"re(]+)\@)(\[(?:\:\:ffff\:\d{1,3}(?:\.\d{1,3}){3}|(?:[a-f\d]{1,4}(?:(?:\:[a-f\d]{1,4})|\:){1,6}\:[a-f\d]{1,4})|(?:[a-f\d]{1,4}(?:(?:\:[a-f\d]{1,4}){7}|(?:\:[a-f\d]{1,4}){1,6}\:\:|\:\:)|\:\:))\]|(?:\d{1,3}(?:\.\d{1,3}){3})|(?:(?:xn\-\-[\w\d]+\.){0,100}(?:xn\-\-[\w\d]+)|(?:[\w\-)re",
    R"re(]+\.){0,100}[\w\-)re",
    R"re(]+)\.(xn\-\-[\w\d]+|[a-z)re",
    R"re(]+))))re",
};

constexpr std::string_view urlPieces[] = {
    R"re((?:(http[s]?)\:\/\/)?(?:([\w+\-]+)(?:\:([\w+\-]+))?\@)?(\[(?:\:\:ffff\:\d{1,3}(?:\.\d{1,3}){3}|(?:[a-f\d]{1,4}(?:(?:\:[a-f\d]{1,4})|\:){1,6}\:[a-f\d]{1,4})|(?:[a-f\d]{1,4}(?:(?:\:[a-f\d]{1,4}){7}|(?:\:[a-f\d]{1,4}){1,6}\:\:|\:\:)|\:\:))\]|(?:\d{1,3}(?:\.\d{1,3}){3})|(?:(?:xn\-\-[\w\d]+\.){0,100}(?:xn\-\-[\w\d]+)|(?:[\w\-)re",
    R"re(]+\.){0,100}[\w\-)re",
    R"re(]+)\.(xn\-\-[\w\d]+|[a-z)re",
    R"re(]+))(?:\:(\d+))?((?:\/[\w\-]+){0,100}(?:$|\/|\w+)|\/)?(?:\?([\w\-\.\~\:\[\]\@\!\$\&\'\(\)\*\+\,\;\=]+))?(?:\#([\w\-\_]+))?)re",
};

constexpr std::string_view networkPieces[] = {
    R"re((?:((?:\d{1,3}(?:\.\d{1,3}){3}|(?:[a-f\d]{1,4}(?:(?:\:[a-f\d]{1,4})|\:){1,6}\:[a-f\d]{1,4})|(?:[a-f\d]{1,4}(?:(?:\:[a-f\d]{1,4}){7}|(?:\:[a-f\d]{1,4}){1,6}[\:]{2}|[\:]{2})|[\:]{2}))\/(?:\d{1,3}(?:\.\d{1,3}){3}|\d+))|([a-f\d]{2}(?:\:[a-f\d]{2}){5})|(?:\[?(\:\:ffff\:\d{1,3}(?:\.\d{1,3}){3}|(?:\:\:[a-f\d]{1,4}(?:(?:\:[a-f\d]{1,4}){1,7})?)|(?:[a-f\d]{1,4}(?:(?:\:[a-f\d]{1,4})|\:){1,6}\:[a-f\d]{1,4})|(?:[a-f\d]{1,4}(?:(?:\:[a-f\d]{1,4}){7}|(?:\:[a-f\d]{1,4}){1,6}\:\:|\:\:)|\:\:))\]?)|(\d{1,3}(?:\.\d{1,3}){3})(?:\:\d+)?\/?))re",
};


std::string assemble(const std::string_view* pieces, size_t count, const std::string& letters) {
  std::string pattern(pieces[0]);
  for (size_t index = 1; index < count; ++index) {
    pattern += letters;
    pattern += pieces[index];
  }
  return pattern;
}

}  // namespace

std::string NWT::escapeClassLetters(const std::string& text) {
  // Inside a character class a backslash, ']' and '[' (which may open a POSIX class such as
  // "[:alpha:]") change the class, '^' negates it and '-' makes a range: each is taken
  // literally once escaped. Every other byte, UTF-8 sequences included, stands for itself.
  std::string escaped;
  escaped.reserve(text.size());
  for (const char letter : text) {
    switch (letter) {
      case '\\':
      case ']':
      case '[':
      case '^':
      case '-':
        escaped += '\\';
        break;
      default:
        break;
    }
    escaped += letter;
  }
  return escaped;
}

std::string NWT::emailPattern(const std::string& extraLetters) {
  return assemble(emailPieces, std::size(emailPieces), escapeClassLetters(extraLetters));
}

std::string NWT::urlPattern(const std::string& extraLetters) {
  return assemble(urlPieces, std::size(urlPieces), escapeClassLetters(extraLetters));
}

std::string NWT::networkPattern() { return std::string(networkPieces[0]); }

}  // namespace brivok
