// Durations as short texts: a number and one unit letter ("90s", "1.5h", "2w").

#include <cstdio>
#include <exception>
#include <string_view>

#include "chrono/chrono.hpp"

namespace brivok {

namespace {

// Writing counts a month as a twelfth of 365 days, reading as a twelfth of 365.2425 days, so a
// month written and read back grows; both lengths are kept, as texts already written rely on
// each.
struct WrittenUnit {
  double seconds;
  char letter;
};
constexpr WrittenUnit writtenUnits[] = {
    {31536000, 'y'}, {2628000, 'M'}, {604800, 'w'}, {86400, 'd'}, {3600, 'h'}, {60, 'm'},
};

double readFactor(char letter) {
  switch (letter) {
    case 'y': return 31536000;
    case 'M': return 2629746;
    case 'w': return 604800;
    case 'd': return 86400;
    case 'h': return 3600;
    case 'm': return 60;
    case 's': return 1;
    default: return 0;
  }
}

constexpr std::string_view unitLetters = "smhdwMy";

// What \s matches without Unicode classes.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isNumberByte(char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; }

// A duration must end the text (or stand before a final line end, as "$" allows), so the only
// place a match can begin is the start of the run of digits, points and commas before the unit
// letter and its blanks. Searching from there finds what a search of the whole text finds,
// without retrying every position of a long run, which would cost its square.
size_t durationStart(const std::string& text) {
  size_t earliest = std::string::npos;
  const size_t ends[] = {text.size(),
                         !text.empty() && text.back() == '\n' ? text.size() - 1 : 0};
  for (const size_t end : ends) {
    if (end == 0 || unitLetters.find(text[end - 1]) == std::string_view::npos) continue;
    size_t cursor = end - 1;  // the unit letter
    while (cursor > 0 && isSpace(text[cursor - 1])) --cursor;
    const size_t runEnd = cursor;
    while (cursor > 0 && isNumberByte(text[cursor - 1])) --cursor;
    if (cursor < runEnd && cursor < earliest) earliest = cursor;
  }
  return earliest;
}

// The UTF-8 test the pattern library makes before it matches (shortest forms, no surrogates, at
// most U+10FFFF): a search that starts late must still refuse what a whole search refuses.
bool validUtf8(std::string_view text) {
  size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80) {
      ++index;
      continue;
    }
    size_t length = 0;
    uint32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07u;
    } else {
      return false;
    }
    if (text.size() - index < length) return false;
    for (size_t next = 1; next < length; ++next) {
      const auto byte = static_cast<unsigned char>(text[index + next]);
      if ((byte & 0xC0u) != 0x80u) return false;
      point = (point << 6) | (byte & 0x3Fu);
    }
    if (length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) return false;
    if (length == 4 && (point < 0x10000 || point > 0x10FFFF)) return false;
    index += length;
  }
  return true;
}

std::string plainNumber(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.6f", value);
  std::string text = buffer;
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::string Chrono::seconds(double value) const {
  std::string result = "0s";
  try {
    if (!(value > 0)) return result;
    double number = value;
    char letter = 's';
    for (const WrittenUnit& unit : writtenUnits) {
      if (value >= unit.seconds) {
        number = value / unit.seconds;
        letter = unit.letter;
        break;
      }
    }
    std::string text = fmk != nullptr ? fmk->noexp(number, true) : plainNumber(number);
    text += letter;
    result = std::move(text);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
  return result;
}

double Chrono::seconds(const std::string& text) const {
  try {
    if (text.empty()) return 0;
    std::lock_guard<std::recursive_mutex> lock(patternsMutex);
    const size_t start = durationStart(text);
    if (start == std::string::npos || !validUtf8(std::string_view(text).substr(0, start))) return 0;
    std::vector<MatchSpan> spans;
    if (!search(format_t::SECONDS, text, start, spans) || spans.size() < 3 || !spans[1].matched() ||
        !spans[2].matched()) {
      return 0;
    }
    // As std::stod reads it: a comma or a second point ends the number; "..." fails as "stod".
    const double number = std::stod(text.substr(spans[1].begin, spans[1].end - spans[1].begin));
    return number * readFactor(text[spans[2].begin]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
    return 0;
  }
}

}  // namespace brivok
