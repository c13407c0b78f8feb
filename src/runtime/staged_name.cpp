#include "runtime/staged_name.hpp"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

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
constexpr std::string_view chunkMiddle = ".tmp.";
// The clock has 19 digits from 2001 to 2286; a uint64_t holds at most 20.
constexpr size_t clockDigits = 19;
constexpr size_t clockDigitsMost = 20;
// No kernel lets pid_max go past 4194304 (seven digits), whatever the machine.
constexpr uint64_t pidMost = 4194304;
constexpr size_t pidDigitsMost = 7;
// How far the clock may have been set back since a run began: a mark read as a later start is a
// user's name made of other digits, a date's (20261215221500123456 would start in 2034).
constexpr uint64_t clockSetBack = 366ULL * 24 * 3600 * 1000000000ULL;

bool leadingDigitsOnly(std::string_view text) noexcept {
  return digitsOnly(text) && text.front() != '0';
}

// The value of text, digits only, the first not 0, that no uint64_t overflows; whether it is one.
bool valueOf(std::string_view text, uint64_t& value) noexcept {
  if (!leadingDigitsOnly(text) || text.size() > clockDigitsMost) return false;
  value = 0;
  for (const char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// The latest clock reading a run could have started at, the clock reading now.
uint64_t latestStart(uint64_t now) noexcept {
  return now > std::numeric_limits<uint64_t>::max() - clockSetBack ? std::numeric_limits<uint64_t>::max()
                                                                    : now + clockSetBack;
}

bool lowerEquals(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

uint64_t clockNow() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

bool isClock(std::string_view text, uint64_t now) noexcept {
  uint64_t clock = 0;
  return text.size() >= clockDigits && valueOf(text, clock) && clock <= latestStart(now);
}

bool isClock(std::string_view text) noexcept { return isClock(text, clockNow()); }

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
  if (dot == std::string_view::npos || !isClock(inner.substr(dot + 1))) return false;
  leaf.assign(inner.substr(0, dot));
  return true;
}

std::string chunkDirectory(uint64_t number) { return std::string(chunkPrefix) + std::to_string(number); }

bool isChunkDirectory(const std::string& name) noexcept {
  return name.size() > chunkPrefix.size() &&
         std::string_view(name).substr(0, chunkPrefix.size()) == chunkPrefix &&
         isClock(std::string_view(name).substr(chunkPrefix.size()));
}

std::string chunkFile(const std::string& key, const std::string& extension) {
  return key + std::string(chunkMiddle) + extension;
}

bool isChunkFile(const std::string& name) noexcept {
  const size_t middle = name.find(chunkMiddle);
  if (middle == std::string::npos || !digitsOnly(std::string_view(name).substr(0, middle)))
    return false;
  const std::string_view extension = std::string_view(name).substr(middle + chunkMiddle.size());
  return lowerEquals(extension, "avn") || lowerEquals(extension, "pvn");
}

std::string runMark(uint64_t nanoseconds, unsigned pid) {
  return std::to_string(nanoseconds) + std::to_string(pid);
}

bool isRunMark(std::string_view mark, uint64_t now) noexcept {
  const uint64_t latest = latestStart(now);
  // Where the clock part ends shows only in its value: 19 digits until 2286, 20 after.
  for (size_t digits = clockDigits; digits <= clockDigitsMost && digits < mark.size(); ++digits) {
    uint64_t clock = 0;
    uint64_t pid = 0;
    const std::string_view pidPart = mark.substr(digits);
    if (valueOf(mark.substr(0, digits), clock) && clock <= latest &&
        pidPart.size() <= pidDigitsMost && valueOf(pidPart, pid) && pid <= pidMost) {
      return true;
    }
  }
  return false;
}

bool isRunMark(std::string_view mark) noexcept { return isRunMark(mark, clockNow()); }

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
  if (dot == std::string_view::npos || !isRunMark(body.substr(dot + 1))) return false;
  target.assign(body.substr(0, dot));
  target.append(inner.substr(extension));
  mark.assign(body.substr(dot + 1));
  return true;
}

bool beginsAsWritten(int fd, std::string_view magic) noexcept {
  std::vector<char> head(magic.size());
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t read = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return false;
    if (read == 0) break;
    got += static_cast<size_t>(read);
  }
  const std::string_view bytes(head.data(), got);
  if (bytes == magic.substr(0, got)) return true;
  for (const char c : bytes) {
    if (c != '\0') return false;
  }
  return true;
}

}  // namespace brivok::staged_name
