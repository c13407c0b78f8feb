// Zone texts: "EST", "UTC+3", "GMT-05:30", "+0530", "3" (hours) or a user zone name.

#include <cstdio>
#include <exception>
#include <limits>

#include "chrono/chrono.hpp"
#include "chrono/chrono_text.hpp"

namespace brivok {

namespace {

// Groups of the ZONE_TEXT pattern (\w+)?((\+|\-)((\d{1,2})\:(\d{1,2})|\d{1,4}))?
enum zoneTextGroup : size_t { NAME = 1, SIGN = 3, AMOUNT = 4, COLON_HOURS = 5, COLON_MINUTES = 6 };

int32_t clampOffset(int64_t seconds) {
  constexpr int64_t low = std::numeric_limits<int32_t>::min();
  constexpr int64_t high = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(seconds < low ? low : (seconds > high ? high : seconds));
}

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Chrono::zone_t Chrono::matchTimeZone(const std::string& text) const {
  try {
    if (text.empty()) return zone_t::OWN;
    std::vector<MatchSpan> spans;
    if (!search(format_t::ZONE, text, 0, spans) || !spans[0].matched()) return zone_t::OWN;
    // Only the first word counts: "UTC+3" is UTC, "Europe/Moscow" names nothing.
    return zoneByName(text.substr(spans[0].begin, spans[0].end - spans[0].begin));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
    return zone_t::OWN;
  }
}

int Chrono::getTimeZone(const std::string& text) const {
  const int base = dt.offset;
  try {
    if (text.empty()) return base;
    std::vector<MatchSpan> spans;
    if (!search(format_t::ZONE_TEXT, text, 0, spans)) return base;
    const auto group = [&](size_t index) {
      if (index >= spans.size() || !spans[index].matched()) return std::string();
      return text.substr(spans[index].begin, spans[index].end - spans[index].begin);
    };

    // \w is ASCII, so the name is too; lowered on a copy, the caller's text stays.
    const std::string name = fmk != nullptr
                                 ? fmk->transform(group(NAME), Framework::transform_t::LOWER)
                                 : chrono_text::lower(group(NAME));
    int64_t result = base;
    if (!name.empty()) {
      {
        std::lock_guard<std::mutex> lock(zonesMutex);
        const auto user = userZones.find(name);
        // A user zone is taken as it is: an offset after its name is ignored.
        if (user != userZones.end()) return user->second;
      }
      if (allDigits(name)) {
        // A bare number is hours added to the base; nothing after it counts. std::stoul reports
        // a number beyond 64 bits as "stoul".
        const unsigned long hours = std::stoul(name);
        const int64_t capped = hours > static_cast<unsigned long>(std::numeric_limits<int32_t>::max())
                                   ? std::numeric_limits<int32_t>::max()
                                   : static_cast<int64_t>(hours);
        return clampOffset(result + capped * 3600);
      }
      const zone_t code = zoneByName(name);
      if (code != zone_t::OWN) result = getTimeZone(code);
    }

    const std::string amountText = group(AMOUNT);
    if (amountText.empty()) return clampOffset(result);
    int64_t amount = 0;
    if (!group(COLON_HOURS).empty()) {
      amount = static_cast<int64_t>(std::stoul(group(COLON_HOURS))) * 3600 +
               static_cast<int64_t>(std::stoul(group(COLON_MINUTES))) * 60;
    } else if (amountText.size() == 4) {
      // hhmm; minutes above 59 are taken at face value.
      amount = static_cast<int64_t>(std::stoul(amountText.substr(0, 2))) * 3600 +
               static_cast<int64_t>(std::stoul(amountText.substr(2, 2))) * 60;
    } else {
      // One to three digits are hours ("+530" is 530 hours).
      amount = static_cast<int64_t>(std::stoul(amountText)) * 3600;
    }
    result += group(SIGN) == "+" ? amount : -amount;
    return clampOffset(result);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
    return base;
  }
}

void Chrono::setTimeZone(const std::string& text) {
  try {
    std::lock_guard<std::mutex> lock(dateMutex);
    // Both read the present offset: a text without a zone name moves it, a name sets it.
    const zone_t zone = matchTimeZone(text);
    const int offset = getTimeZone(text);
    dt.zone = static_cast<uint8_t>(zone);
    dt.offset = offset;
    makeDate(makeDate(dt), dt);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
}

}  // namespace brivok
