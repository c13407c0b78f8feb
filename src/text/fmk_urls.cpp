// Positions of the URLs, e-mail and network addresses in a text, and the parser's user zones.

#include <exception>
#include <string>

#include "text/fmk.hpp"

namespace brivok {

std::map<size_t, size_t> Framework::urls(const std::string& text) const {
  std::map<size_t, size_t> positions;
  if (text.empty()) return positions;
  try {
    size_t position = 0;
    while (position < text.size()) {
      // The parser reports the first item of the rest of the text by its text alone; the item
      // is then located in the whole text to get its position.
      const NWT::URL item = nwt.parse(text.substr(position));
      // An empty item would not move the search on.
      if (item.type == NWT::type_t::NONE || item.uri.empty()) break;
      const size_t found = text.find(item.uri, position);
      if (found == std::string::npos) break;
      positions.emplace(found, found + item.uri.size());
      position = found + item.uri.size();
    }
  } catch (const std::exception& error) {
    fmk_detail::report(error);
  }
  return positions;
}

void Framework::domainZone(const std::string& zone) {
  if (!zone.empty()) nwt.zone(zone);
}

void Framework::domainZones(const std::set<std::string>& zones) {
  if (!zones.empty()) nwt.zones(zones);
}

const std::set<std::string>& Framework::domainZones() const noexcept { return nwt.zones(); }

}  // namespace brivok
