// Kernel parameters through the sysctl program, started with an argument vector: no shell ever
// sees the name or the value. The cutting and joining a shell pipeline once did happen here.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runtime/posix.hpp"
#include "runtime/os.hpp"

extern char** environ;

namespace {

// Output beyond this is read and dropped, so the program never blocks on a full pipe.
constexpr size_t outputLimit = size_t{1} << 20;
// Only the first 127 bytes of the value line have ever been looked at.
constexpr size_t valueLineLimit = 127;

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  bool ready = false;
  SpawnActions() { ready = ::posix_spawn_file_actions_init(&actions) == 0; }
  ~SpawnActions() {
    if (ready) ::posix_spawn_file_actions_destroy(&actions);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// Runs the program named by arguments[0] (searched on PATH) with standard input from
// /dev/null and returns its standard output; nothing when it cannot be started. Standard error
// is left to the process's own.
std::optional<std::string> run(const std::vector<std::string>& arguments) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  brivok::posix::Descriptor readEnd(ends[0]);
  brivok::posix::Descriptor writeEnd(ends[1]);

  SpawnActions spawn;
  if (!spawn.ready ||
      ::posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), STDOUT_FILENO) != 0 ||
      ::posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                         0) != 0) {
    return std::nullopt;
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  if (::posix_spawnp(&child, argv[0], &spawn.actions, nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  writeEnd.reset();

  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
    if (got > 0) {
      if (output.size() < outputLimit) output.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  readEnd.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The value line: per output line the text after its first "=" (up to a second one; a line
// without "=" whole), then all words joined by single spaces and ended by "\n", cut to the
// bytes a 128-byte line buffer held.
std::string valueLine(const std::string& output) {
  std::string joined;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    size_t from = start;
    size_t to = end;
    const size_t equals = output.find('=', start);
    if (equals != std::string::npos && equals < end) {
      from = equals + 1;
      const size_t second = output.find('=', from);
      if (second != std::string::npos && second < end) to = second;
    }
    size_t i = from;
    while (i < to) {
      while (i < to && isSpace(output[i])) ++i;
      const size_t wordStart = i;
      while (i < to && !isSpace(output[i])) ++i;
      if (i > wordStart) {
        if (!joined.empty()) joined += ' ';
        joined.append(output, wordStart, i - wordStart);
      }
    }
    start = end + 1;
  }
  if (joined.empty()) return joined;
  joined += '\n';
  if (joined.size() > valueLineLimit) joined.resize(valueLineLimit);
  return joined;
}

}  // namespace

namespace brivok {

bool OS::sysctlName(const std::string& name) noexcept {
  if (name.empty() || name.front() == '-') return false;
  bool pieceEmpty = true;
  for (const char c : name) {
    if (c == '.' || c == '/') {
      if (pieceEmpty) return false;
      pieceEmpty = true;
    } else if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-') {
      pieceEmpty = false;
    } else {
      return false;
    }
  }
  return !pieceEmpty;
}

std::string OS::sysctlLine(const std::string& name) const {
  if (!sysctlName(name)) return {};
  const std::optional<std::string> output = run({"sysctl", name});
  if (!output) return {};
  return valueLine(*output);
}

bool OS::sysctlWrite(const std::string& name, const std::string& text) const {
  if (!sysctlName(name) || text.empty()) return false;
  const std::optional<std::string> output = run({"sysctl", "-w", name + "=" + text});
  return output && !output->empty();
}

std::vector<char> sysctlPack(const std::string& line) {
  struct Token {
    std::string text;
    bool number;
  };
  std::vector<Token> tokens;
  for (const char c : line) {
    if (isSpace(c)) {
      if (tokens.empty()) continue;
      if (tokens.back().number) {
        tokens.push_back({std::string(), true});
      } else {
        tokens.back().text += ' ';
      }
    } else if (c >= '0' && c <= '9') {
      if (tokens.empty()) {
        tokens.push_back({std::string(1, c), true});
      } else {
        tokens.back().text += c;
      }
    } else if (c == '-') {
      if (tokens.empty()) {
        tokens.push_back({"-", true});
      } else if (tokens.back().text.empty()) {
        tokens.back().text += c;
      } else {
        tokens.back().number = false;
        tokens.back().text += c;
      }
    } else if (c == '\0') {
      continue;
    } else if (tokens.empty()) {
      tokens.push_back({std::string(1, c), false});
    } else {
      tokens.back().number = false;
      tokens.back().text += c;
    }
  }

  std::vector<char> buffer;
  for (Token& token : tokens) {
    if (token.text.empty()) continue;
    if (token.number) {
      const bool negative = token.text.front() == '-';
      const char* digits = token.text.c_str() + (negative ? 1 : 0);
      uint64_t value = 0;
      bool parsed = false;
      if (*digits >= '0' && *digits <= '9') {
        errno = 0;
        char* end = nullptr;
        value = std::strtoull(digits, &end, 10);
        parsed = errno != ERANGE && end != digits && *end == '\0';
      }
      if (!parsed) value = 0;
      if (negative) value = uint64_t{0} - value;
      const size_t width = value <= 0xFFFFFFFFu ? 4 : 8;
      for (size_t i = 0; i < width; ++i) buffer.push_back(static_cast<char>(value >> (8 * i)));
    } else {
      std::string& text = token.text;
      if (!text.empty() && isSpace(text.back())) text.pop_back();
      buffer.insert(buffer.end(), text.begin(), text.end());
    }
  }
  return buffer;
}

}  // namespace brivok
