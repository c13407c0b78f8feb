#pragma once
// Helpers shared by the log tests: a scratch directory, capture of a standard stream by its file
// descriptor, a fixed clock and the whole content of a file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace brivok::testing {

// 2026-12-01 10:20:30 UTC in nanoseconds since 1970.
constexpr int64_t fixedNanoseconds = 1796120430000000000LL;
inline int64_t fixedClock() { return fixedNanoseconds; }

// Dates in the tests are UTC whatever the machine's zone is.
inline void useUtc() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlan-log-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path(const std::string& name) const { return (root / name).string(); }
  const std::filesystem::path& dir() const { return root; }
  // Names of the entries, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path root;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Sends standard output (fd 1) or standard error (fd 2) into a temporary file until take().
class Capture {
 public:
  explicit Capture(int target) : fd(target) {
    std::fflush(fd == 1 ? stdout : stderr);
    saved = ::dup(fd);
    std::FILE* temporary = std::tmpfile();
    if (saved < 0 || temporary == nullptr) throw std::runtime_error("cannot capture");
    file = temporary;
    ::dup2(::fileno(file), fd);
  }
  ~Capture() {
    restore();
    if (file != nullptr) std::fclose(file);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Everything written since construction; the stream goes back to where it was.
  std::string take() {
    restore();
    std::string text;
    if (file != nullptr) {
      std::rewind(file);
      char buffer[4096];
      size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
      std::fclose(file);
      file = nullptr;
    }
    return text;
  }

 private:
  void restore() {
    if (saved >= 0) {
      std::fflush(fd == 1 ? stdout : stderr);
      ::dup2(saved, fd);
      ::close(saved);
      saved = -1;
    }
  }

  int fd;
  int saved = -1;
  std::FILE* file = nullptr;
};

}  // namespace brivok::testing
