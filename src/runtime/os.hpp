#pragma once
// Questions about the operating system and the running process: the family the build is for,
// memory, users and groups, a change of the process's identity, command output and kernel
// parameters. No state, no Framework, no Log: failures go to standard error as
// "ERROR! %s\n\n" and the operation returns 0, false, an empty text or an empty list.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace brivok {

class OS {
 public:
  // Stored as one byte in containers: the codes never change.
  enum class family_t : uint8_t {
    UNKNOWN = 0,
    UNIX = 1,
    LINUX = 2,
    WINDOWS = 3,
    WINDOWS_ALT = 4,
    MACOSX = 5,
    SOLARIS = 6,
    FREEBSD = 7,
  };

  enum class rss_t : uint8_t { CURRENT = 0, PEAK = 1 };

  // The family fixed when the system is built: LINUX on Linux.
  family_t family() const noexcept;
  // The effective user id is 0.
  bool isAdmin() const noexcept;
  // Resident size in bytes; 0 on failure and, without a line, for values other than the two.
  uint64_t rss(rss_t which) const noexcept;

  // Bytes of memory the process can still take before the kernel refuses it or kills it: the
  // kernel's MemAvailable, lowered to the room its control group and every group above it leave
  // under their limits (cgroup v2 memory.max less memory.current, v1 memory.limit_in_bytes less
  // memory.usage_in_bytes). 0 when MemAvailable cannot be read; silent, since callers then fall
  // back on not limiting anything.
  uint64_t available() const noexcept;
  // The pieces of available(), from the files' texts; exposed for tests.
  // MemAvailable of a /proc/meminfo text in bytes; 0 when the line is missing or malformed.
  static uint64_t memAvailable(std::string_view meminfo) noexcept;
  // The room a limit leaves above a usage, both as a cgroup file holds them (a decimal number and
  // a line break), the usage less the inactive page cache that the memory.stat text names;
  // nothing when there is no limit ("max", or v1's near 2^63) or the limit is not a number. A
  // usage past the limit leaves 0.
  static std::optional<uint64_t> cgroupRoom(std::string_view limit, std::string_view usage,
                                            std::string_view stat) noexcept;
  // The group directories of the process, nearest first and each up to its hierarchy's root,
  // from the text of /proc/self/cgroup: the v2 group under v2Root, the v1 memory group under
  // v1Root.
  static std::vector<std::string> cgroupDirectories(std::string_view self, const std::string& v2Root,
                                                    const std::string& v1Root);

  // Effective ids of the process.
  uint32_t user() const noexcept;
  uint32_t group() const noexcept;

  // Names of an id; empty (and one error line) when the look-up fails or finds nothing.
  std::string user(uint32_t uid) const;
  std::string group(uint32_t gid) const;

  // Look-ups by name. Success is told apart from the id: root's 0 is a found id, a name that is
  // not found gives nothing (with one error line), an empty name gives nothing silently.
  // The id of the group of that name, from the group database.
  std::optional<uint32_t> group(const std::string& name) const;
  // The id of the user account of that name.
  std::optional<uint32_t> uid(const std::string& name) const;
  // The primary group id of the user account of that name (not the group database).
  std::optional<uint32_t> gid(const std::string& name) const;

  // Ids of every group of the user account (its primary group included); empty on failure.
  std::vector<uint32_t> groups(const std::string& name) const;
  // The same for the effective user.
  std::vector<uint32_t> groups() const;

  // Changes the identity of the whole process, every thread, for the rest of its life. A
  // privileged process first replaces its supplementary groups by the one group it keeps; the
  // group is set before the user (setuid first would leave no right to change the group), and
  // the result is read back: every real, effective and saved id must be the one asked for, and
  // a process that left root must not be able to take root back. False (with one error line)
  // when any step fails; the process may then be left part-way, so a caller that gets false
  // must not go on with work meant for the new identity.
  // Only the user; the group stays the current effective group.
  bool chown(uint32_t uid) const;
  bool chown(uint32_t uid, uint32_t gid) const;
  // User from the user accounts, group from the group database; false when either is empty or
  // not found.
  bool chown(const std::string& user, const std::string& group) const;

  // Runs the command through the shell (popen) and returns its standard output: the first line
  // (at most 127 bytes, with its "\n" when it fits) or, with multiline, all of it. The exit
  // status is not looked at; an empty command or a shell that cannot start gives "".
  // FOR FIXED, TRUSTED COMMAND TEXTS ONLY: the text is handed to /bin/sh as it is, so nothing
  // that comes from outside (options, names, container contents) may ever become part of it.
  std::string exec(const std::string& command, bool multiline) const;

  // Kernel parameters, through the `sysctl` program found on PATH, started with an argument
  // vector (no shell). The name must be pieces of letters, digits, '_' and '-' joined by '.' or
  // '/', not beginning with '-'; any other name is refused (false, or the zero value).
  //
  // Writing: the value becomes text (numbers in their decimal form, floating point with six
  // decimals, lists joined with spaces) and `sysctl -w name=text` runs; true when its first
  // line of output is not empty. An empty value text gives false without running anything.
  template <typename V>
  bool sysctl(const std::string& name, const V& value) const;
  // Reading: `sysctl name` runs, the text after "=" of its output is kept, its words are
  // joined with single spaces (at most 127 bytes are looked at) and packed into a value buffer:
  // each number as a 4-byte little-endian value (8 bytes when it does not fit in 32 bits),
  // text as its bytes. A number type reads the first bytes of the buffer (zero-filled when the
  // buffer is shorter); a list of numbers reads consecutive elements (a partial one at the end
  // is dropped); a text reads the whole buffer; a list of texts gives the words of the output.
  // Floating-point types read raw bytes: a decimal text such as 0.5 gives no meaningful number.
  template <typename T>
  T sysctl(const std::string& name) const;

  // The name rule above; exposed for tests.
  static bool sysctlName(const std::string& name) noexcept;

 private:
  template <typename T>
  static constexpr bool isNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool> &&
                                   !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t>;

  template <typename T>
  struct isVector : std::false_type {};
  template <typename T>
  struct isVector<std::vector<T>> : std::true_type {
    using element = T;
  };

  template <typename T>
  static std::string numberText(T value);

  // The value line `sysctl name` gives after the cutting and joining; "" on any failure.
  std::string sysctlLine(const std::string& name) const;
  // Runs `sysctl -w name=text`; true when the first line of its output is not empty.
  bool sysctlWrite(const std::string& name, const std::string& text) const;
};

// Packs a value line into the value buffer of a kernel parameter (see OS::sysctl).
std::vector<char> sysctlPack(const std::string& line);

template <typename T>
std::string OS::numberText(T value) {
  char text[64];
  int length = 0;
  if constexpr (std::is_floating_point_v<T>) {
    length = std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, long>) {
    length = std::snprintf(text, sizeof text, "%ld", value);
  } else if constexpr (std::is_same_v<T, unsigned long>) {
    length = std::snprintf(text, sizeof text, "%lu", value);
  } else if constexpr (std::is_same_v<T, long long>) {
    length = std::snprintf(text, sizeof text, "%lld", value);
  } else if constexpr (std::is_same_v<T, unsigned long long>) {
    length = std::snprintf(text, sizeof text, "%llu", value);
  } else if constexpr (std::is_same_v<T, unsigned int>) {
    length = std::snprintf(text, sizeof text, "%u", value);
  } else {
    // The char and short types and int, signed or not, all fit in int.
    length = std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  }
  if (length <= 0) return {};
  return std::string(text, static_cast<size_t>(length));
}

template <typename V>
bool OS::sysctl(const std::string& name, const V& given) const {
  // A string literal arrives as an array and is taken as its pointer.
  using T = std::decay_t<const V&>;
  const T& value = given;
  std::string text;
  if constexpr (std::is_same_v<T, std::string>) {
    text = value;
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    if (value != nullptr) text = value;
  } else if constexpr (isNumber<T>) {
    text = numberText(value);
  } else if constexpr (isVector<T>::value) {
    using element = typename isVector<T>::element;
    bool first = true;
    for (const auto& item : value) {
      if constexpr (std::is_same_v<element, std::string>) {
        // A space goes in only once the text is not empty, so leading empty items add nothing.
        if (!first && !text.empty()) text += ' ';
        text += item;
      } else if constexpr (std::is_same_v<element, const char*> ||
                           std::is_same_v<element, char*>) {
        if (!first && !text.empty()) text += ' ';
        if (item != nullptr) text += item;
      } else {
        static_assert(isNumber<element>, "a kernel parameter list holds texts or numbers");
        if (!first) text += ' ';
        text += numberText(item);
      }
      first = false;
    }
  } else {
    static_assert(isNumber<T>, "a kernel parameter is a number, a text or a list of them");
  }
  if (text.empty()) return false;
  return sysctlWrite(name, text);
}

template <typename T>
T OS::sysctl(const std::string& name) const {
  if constexpr (std::is_same_v<T, std::string>) {
    const std::vector<char> buffer = sysctlPack(sysctlLine(name));
    return std::string(buffer.begin(), buffer.end());
  } else if constexpr (isNumber<T>) {
    const std::vector<char> buffer = sysctlPack(sysctlLine(name));
    T value{};
    if (!buffer.empty()) {
      std::memcpy(&value, buffer.data(), buffer.size() < sizeof(T) ? buffer.size() : sizeof(T));
    }
    return value;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    // Packed values hold no text boundaries, so the words of the value line are given instead.
    std::vector<std::string> words;
    std::string word;
    for (const char c : sysctlLine(name)) {
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      } else if (c != '\0') {
        word += c;
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
  } else {
    static_assert(isVector<T>::value, "a kernel parameter reads as a number, a text or a list");
    using element = typename isVector<T>::element;
    static_assert(isNumber<element>, "a kernel parameter list reads as texts or numbers");
    const std::vector<char> buffer = sysctlPack(sysctlLine(name));
    std::vector<element> values(buffer.size() / sizeof(element));
    if (!values.empty()) std::memcpy(values.data(), buffer.data(), values.size() * sizeof(element));
    return values;
  }
}

}  // namespace brivok
