// Key/value text: "key=value&key=~quoted value~" cut into a map, with backslash escapes.

#include <exception>
#include <string>
#include <string_view>

#include "text/fmk.hpp"

namespace brivok {

namespace {

// Where the quoted value that starts at `begin` ends: the first occurrence of `mark` whose run
// of backslashes (counted from `begin` on) is even. A value that never closes runs to the end
// of the text. One pass over the text, so crafted runs of backslashes or marks stay linear.
template <typename Text>
size_t closingMark(const Text& text, const Text& mark, size_t begin) {
  using Char = typename Text::value_type;
  size_t backslashes = 0;
  for (size_t at = begin; at + mark.size() <= text.size(); ++at) {
    if (backslashes % 2 == 0 && text[at] == mark[0] && text.compare(at, mark.size(), mark) == 0) {
      return at;
    }
    backslashes = text[at] == Char('\\') ? backslashes + 1 : 0;
  }
  return text.size();
}

// The first separator at or after a position that is not directly preceded by a backslash.
// Positions asked for only grow from pass to pass, and the answer for any position up to the
// last one found is that same one, so the escaped separators passed over are scanned once for
// the whole text instead of once per pass (a text of escaped separators between delimiters
// would otherwise cost time quadratic in its length).
template <typename Text>
class UnescapedSeparators {
 public:
  UnescapedSeparators(const Text& text, const Text& separator) : text(text), separator(separator) {}

  // `from` >= 1, so the character before a separator found exists.
  size_t from(size_t position) {
    using Char = typename Text::value_type;
    if (scanned && position >= askedFrom && (found == Text::npos || position <= found)) {
      return found;
    }
    askedFrom = position;
    scanned = true;
    found = Text::npos;
    for (size_t at = position; at < text.size();) {
      const size_t next = text.find(separator, at);
      if (next == Text::npos) break;
      if (text[next - 1] != Char('\\')) {
        found = next;
        break;
      }
      at = next + 1;
    }
    return found;
  }

 private:
  const Text& text;
  const Text& separator;
  bool scanned = false;
  size_t askedFrom = 0;
  size_t found = Text::npos;
};

// Where the unquoted value that starts at `value` ends. It reaches up to the last delimiter
// before the next key, which is found by the next separator not directly escaped; without a
// next key, or with no delimiter before it, it ends at the first delimiter (or the text's end).
template <typename Text>
size_t unquotedEnd(const Text& text, const Text& delimiter, UnescapedSeparators<Text>& separators,
                   size_t value) {
  using Char = typename Text::value_type;
  const size_t next = separators.from(value + 1);
  if (next != Text::npos) {
    // The last delimiter that begins in [value, next]; searched in that stretch only, so the
    // backward scan never runs over the pairs already cut.
    const std::basic_string_view<Char> stretch =
        std::basic_string_view<Char>(text).substr(value, next - value + delimiter.size());
    const size_t last = stretch.rfind(delimiter);
    if (last != std::basic_string_view<Char>::npos) return value + last;
  }
  const size_t first = text.find(delimiter, value);
  return first == Text::npos ? text.size() : first;
}

// Every pass starts past the previous one's separator, so the loop ends after at most one pass
// per separator in the text.
template <typename Text>
void cutPairs(const Text& text, const Text& delimiter, const Text& separator,
              const std::vector<Text>& quotes, std::unordered_map<Text, Text>& pairs) {
  const size_t size = text.size();
  UnescapedSeparators<Text> separators(text, separator);
  size_t start = 0;
  while (start < size) {
    const size_t keyEnd = text.find(separator, start);
    if (keyEnd == Text::npos) return;
    const size_t value = keyEnd + separator.size();

    const Text* mark = nullptr;
    for (const Text& quote : quotes) {
      // A mark that would reach the last character of the text opens nothing.
      if (!quote.empty() && value + quote.size() < size &&
          text.compare(value, quote.size(), quote) == 0) {
        mark = &quote;
        break;
      }
    }

    size_t begin = value;
    size_t end = 0;
    size_t next = 0;
    if (mark != nullptr) {
      begin = value + mark->size();
      end = closingMark(text, *mark, begin);
      next = end < size ? end + mark->size() : size;
    } else {
      end = unquotedEnd(text, delimiter, separators, value);
      next = end;
    }

    if (begin < end) {
      Text key = text.substr(start, keyEnd - start);
      if (pairs.find(key) == pairs.end()) pairs.emplace(std::move(key), text.substr(begin, end - begin));
    }

    // A delimiter that ends exactly at the end of the text is not passed over.
    while (next + delimiter.size() < size && text.compare(next, delimiter.size(), delimiter) == 0) {
      next += delimiter.size();
    }
    start = next;
  }
}

template <typename Text>
std::unordered_map<Text, Text> keyValues(const Text& text, const Text& delimiter,
                                         const Text& separator, const std::vector<Text>& quotes) {
  std::unordered_map<Text, Text> pairs;
  if (text.empty() || delimiter.empty() || separator.empty() || quotes.empty()) return pairs;
  try {
    cutPairs(text, delimiter, separator, quotes, pairs);
  } catch (const std::exception& error) {
    // What was cut before the failure is kept.
    fmk_detail::report(error);
  }
  return pairs;
}

}  // namespace

std::unordered_map<std::string, std::string> Framework::kv(
    const std::string& text, const std::string& delimiter, const std::string& separator,
    const std::vector<std::string>& quotes) const {
  return keyValues(text, delimiter, separator, quotes);
}

std::unordered_map<std::wstring, std::wstring> Framework::kv(
    const std::wstring& text, const std::wstring& delimiter, const std::wstring& separator,
    const std::vector<std::wstring>& quotes) const {
  return keyValues(text, delimiter, separator, quotes);
}

}  // namespace brivok
