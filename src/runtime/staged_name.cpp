#include "runtime/staged_name.hpp"

namespace brivok::staged_name {

namespace {

bool digitsOnly(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

constexpr std::string_view temporaryTail = ".tmp";

}  // namespace

std::string temporary(const std::string& leaf, uint64_t number) {
  return "." + leaf + "." + std::to_string(number) + std::string(temporaryTail);
}

bool temporaryOf(const std::string& name, std::string& leaf) {
  // The dot that opens the name does not count towards the tail: "..tmp" holds no leaf.
  if (name.size() < 1 + temporaryTail.size() || name.front() != '.' ||
      std::string_view(name).substr(name.size() - temporaryTail.size()) != temporaryTail) {
    return false;
  }
  const std::string_view inner = std::string_view(name).substr(1, name.size() - 1 - temporaryTail.size());
  const size_t dot = inner.rfind('.');
  if (dot == std::string_view::npos || !digitsOnly(inner.substr(dot + 1))) return false;
  leaf.assign(inner.substr(0, dot));
  return true;
}

std::string chunkDirectory(uint64_t number) { return std::string(chunkPrefix) + std::to_string(number); }

bool isChunkDirectory(const std::string& name) noexcept {
  return name.size() > chunkPrefix.size() && std::string_view(name).substr(0, chunkPrefix.size()) == chunkPrefix &&
         digitsOnly(std::string_view(name).substr(chunkPrefix.size()));
}

std::string marked(const std::string& stem, const std::string& mark, const std::string& extension) {
  return "." + stem + "." + mark + "." + extension;
}

bool markedOf(const std::string& name, std::string& target, std::string& mark) {
  if (name.empty() || name.front() != '.') return false;
  const std::string_view inner = std::string_view(name).substr(1);
  const size_t extension = inner.rfind('.');
  if (extension == std::string_view::npos) return false;
  const std::string_view body = inner.substr(0, extension);
  const size_t dot = body.rfind('.');
  if (dot == std::string_view::npos || !digitsOnly(body.substr(dot + 1))) return false;
  target.assign(body.substr(0, dot));
  target.append(inner.substr(extension));
  mark.assign(body.substr(dot + 1));
  return true;
}

}  // namespace brivok::staged_name
