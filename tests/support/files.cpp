#include "support/files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace brivok::testing {

namespace {

void writeWhole(const std::string& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

void writeText(const std::string& path, const std::string& data) {
  writeWhole(path, data.data(), data.size());
}

void writeBytes(const std::string& path, const std::vector<char>& data) {
  writeWhole(path, data.data(), data.size());
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void makeLink(const std::string& target, const std::string& at) {
  if (::symlink(target.c_str(), at.c_str()) != 0) throw std::runtime_error("symlink " + at);
}

void makeDirectory(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) throw std::runtime_error("mkdir " + path);
}

bool present(const std::string& path) {
  struct stat own;
  return ::lstat(path.c_str(), &own) == 0;
}

std::string linkText(const std::string& path) {
  char text[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
  return length < 0 ? std::string() : std::string(text, static_cast<size_t>(length));
}

mode_t modeOf(const std::string& path) {
  struct stat found;
  if (::stat(path.c_str(), &found) != 0) return 0;
  return found.st_mode & 07777;
}

namespace {

bool setFlag(const std::string& path, int flag, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | flag) : (flags & ~flag);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

}  // namespace

bool setImmutable(const std::string& path, bool on) { return setFlag(path, FS_IMMUTABLE_FL, on); }

bool setAppendOnly(const std::string& path, bool on) { return setFlag(path, FS_APPEND_FL, on); }

bool isRoot() { return ::geteuid() == 0; }

std::string gunzipped(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return "<not gzip>";
  std::string text;
  std::vector<char> buffer(65536);
  int got = 0;
  while ((got = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
    text.append(buffer.data(), static_cast<size_t>(got));
  }
  const bool clean = got == 0 && gzclose(in) == Z_OK;
  return clean ? text : "<not gzip>";
}

std::map<std::string, int> logHistory(const std::string& directory, const std::string& logName) {
  const std::string copyStem = logName.substr(0, logName.find('.')) + "_";
  std::string history;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name == logName) {
      history += contentOf(entry.path().string());
    } else if (name.rfind(copyStem, 0) == 0) {
      history += gunzipped(entry.path().string());
    }
  }
  std::map<std::string, int> seen;
  for (size_t at = 0; at < history.size();) {
    const size_t end = std::min(history.find("\n\n", at), history.size());
    ++seen[history.substr(at, end - at)];
    at = end + 2;
  }
  return seen;
}

}  // namespace brivok::testing
