// How much memory the process can still take: the kernel's estimate of what can be had without
// swapping, and the limits of the control groups the process runs in, which a container or a
// service manager sets well below the machine's memory and which the kernel enforces by killing.

#include <algorithm>
#include <charconv>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "runtime/os.hpp"

namespace brivok {

namespace {

// v1 writes "no limit" as the largest page-aligned signed 64-bit value; anything this large is
// no limit on any machine.
constexpr uint64_t unlimited = uint64_t{1} << 60;

std::optional<uint64_t> number(std::string_view text) noexcept {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The room under the limit of one group directory, when it has one.
std::optional<uint64_t> groupRoom(const std::string& directory) {
  for (const auto& [limit, usage] : {std::pair{"/memory.max", "/memory.current"},
                                     std::pair{"/memory.limit_in_bytes", "/memory.usage_in_bytes"}}) {
    const std::string limitText = fileText(directory + limit);
    if (limitText.empty()) continue;
    return OS::cgroupRoom(limitText, fileText(directory + usage), fileText(directory + "/memory.stat"));
  }
  return std::nullopt;
}

// What follows key on the first line that starts with it, spaces skipped; nothing when no line
// does. The key carries its separator ("MemAvailable:", "inactive_file "), so that one key is
// never taken for the start of a longer one.
std::optional<std::string_view> lineAfter(std::string_view text, std::string_view key) noexcept {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    return line;
  }
  return std::nullopt;
}

// The value of a "key value" line of a memory.stat text.
std::optional<uint64_t> statValue(std::string_view stat, std::string_view key) noexcept {
  const std::optional<std::string_view> value = lineAfter(stat, key);
  return value ? number(*value) : std::nullopt;
}

}  // namespace

uint64_t OS::memAvailable(std::string_view meminfo) noexcept {
  const std::optional<std::string_view> line = lineAfter(meminfo, "MemAvailable:");
  if (!line) return 0;
  uint64_t kib = 0;  // followed by " kB"
  const auto [stop, error] = std::from_chars(line->data(), line->data() + line->size(), kib);
  if (error != std::errc() || stop == line->data() || kib > (uint64_t{1} << 53)) return 0;
  return kib * 1024;
}

std::optional<uint64_t> OS::cgroupRoom(std::string_view limit, std::string_view usage,
                                       std::string_view stat) noexcept {
  const std::optional<uint64_t> most = number(limit);
  if (!most || *most >= unlimited) return std::nullopt;
  std::optional<uint64_t> used = number(usage);
  // A limit without a readable usage still bounds what can be had.
  if (!used) return *most;
  // The usage counts the group's page cache too; what of it is inactive the kernel takes back
  // before it kills anything (v2 names it inactive_file, v1 total_inactive_file).
  std::optional<uint64_t> cache = statValue(stat, "inactive_file ");
  if (!cache) cache = statValue(stat, "total_inactive_file ");
  if (cache) *used -= std::min(*used, *cache);
  return *used >= *most ? 0 : *most - *used;
}

std::vector<std::string> OS::cgroupDirectories(std::string_view self, const std::string& v2Root,
                                               const std::string& v1Root) {
  std::vector<std::string> directories;
  const auto addChain = [&directories](const std::string& root, std::string_view path) {
    // A path that climbs out of the hierarchy is not followed.
    if (path.empty() || path.front() != '/' || path.find("/..") != std::string_view::npos) return;
    std::string relative(path);
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    for (;;) {
      directories.push_back(root + relative);
      if (relative.empty()) break;
      relative.erase(relative.rfind('/'));
    }
  };
  size_t at = 0;
  while (at < self.size()) {
    const size_t end = std::min(self.find('\n', at), self.size());
    const std::string_view line = self.substr(at, end - at);
    at = end + 1;
    // "hierarchy-id:controllers:path"; the path may itself hold colons.
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      addChain(v2Root, path);
      continue;
    }
    size_t from = 0;
    while (from <= controllers.size()) {
      const size_t comma = std::min(controllers.find(',', from), controllers.size());
      if (controllers.substr(from, comma - from) == "memory") addChain(v1Root, path);
      from = comma + 1;
    }
  }
  return directories;
}

uint64_t OS::available() const noexcept {
  try {
    uint64_t room = memAvailable(fileText("/proc/meminfo"));
    if (room == 0) return 0;
    for (const std::string& directory :
         cgroupDirectories(fileText("/proc/self/cgroup"), "/sys/fs/cgroup", "/sys/fs/cgroup/memory")) {
      if (const std::optional<uint64_t> left = groupRoom(directory)) room = std::min(room, *left);
    }
    return room;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace brivok
