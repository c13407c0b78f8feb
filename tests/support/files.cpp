/*
 * Writes, reads and probes files for tests, sets inode flags through ioctl, writes and reads POSIX
 * ACLs as raw extended attributes, and counts a log's entries across its live file and
 * gzip-rotated copies. Writers and the link and directory makers throw on failure, while readers
 * and probes return an empty or zero value instead. ACL values are laid out with the little-endian
 * helpers: a four-byte version, then one eight-byte entry per tag.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/le_bytes.hpp"

namespace brivok::testing {

namespace {

void writeWhole(const std::string& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  // The stream's state after write catches both a file that could not be opened and a write that
  // failed.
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
  // A file that cannot be opened gives an empty result, since the stream iterator then starts at
  // its end.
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
  // readlink writes no closing null, so its returned length sizes the string; a path that is no
  // link gives -1 and so an empty result.
  const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
  return length < 0 ? std::string() : std::string(text, static_cast<size_t>(length));
}

mode_t modeOf(const std::string& path) {
  struct stat found;
  if (::stat(path.c_str(), &found) != 0) return 0;
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type: a regular
  // file at 0644 gives 0644.
  return found.st_mode & 07777;
}

namespace {

bool setFlag(const std::string& path, int flag, bool on) {
  // Read-only access is enough for these ioctls, and O_NONBLOCK keeps the open of a FIFO or device
  // from waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The flags are read, changed and written back so the file's other flags stay; if the read fails
  // the write is skipped.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | flag) : (flags & ~flag);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

}  // namespace

bool setImmutable(const std::string& path, bool on) { return setFlag(path, FS_IMMUTABLE_FL, on); }

bool setAppendOnly(const std::string& path, bool on) { return setFlag(path, FS_APPEND_FL, on); }

namespace {

// The system's attribute for a file's access ACL, and the version of its layout.
constexpr const char* accessAclName = "system.posix_acl_access";
constexpr uint32_t aclVersion = 2;
// Each entry is a u16 tag, a u16 bits and a u32 id.
constexpr size_t aclEntrySize = 8;

}  // namespace

namespace {

bool setAcl(const std::string& path, const char* name, const std::vector<AclEntry>& entries) {
  std::vector<char> value;
  putU32(value, aclVersion);
  for (const AclEntry& entry : entries) {
    putU16(value, entry.tag);
    putU16(value, entry.bits);
    // Only tags 2 and 8, a named user or group, carry an id; the others store 0xFFFFFFFF. Entry
    // {2, 6, 1000} becomes bytes 02 00 06 00 e8 03 00 00.
    putU32(value, (entry.tag & (2 | 8)) != 0 ? entry.id : 0xFFFFFFFFu);
  }
  // Entries go out in the given order, so the caller must already keep the system's order; flags 0
  // create or replace the attribute.
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

}  // namespace

bool setAccessAcl(const std::string& path, const std::vector<AclEntry>& entries) {
  return setAcl(path, accessAclName, entries);
}

bool setDefaultAcl(const std::string& path, const std::vector<AclEntry>& entries) {
  return setAcl(path, "system.posix_acl_default", entries);
}

std::string accessAclOf(const std::string& path) {
  std::vector<char> value(4096);
  const ssize_t got = ::getxattr(path.c_str(), accessAclName, value.data(), value.size());
  // A failed read, fewer than four bytes or another version gives an empty string; the 4096-byte
  // buffer has room for 511 entries.
  if (got < 4 || getLe(value, 0, 4) != aclVersion) return {};
  std::string text;
  // A trailing piece shorter than a whole entry is left out.
  for (size_t at = 4; at + aclEntrySize <= static_cast<size_t>(got); at += aclEntrySize) {
    const uint64_t tag = getLe(value, at, 2);
    const uint64_t bits = getLe(value, at + 2, 2);
    const std::string id = (tag & (2 | 8)) != 0 ? std::to_string(getLe(value, at + 4, 4)) : std::string();
    // Tags 1 and 4 print with an empty id, as user::rw-, while a named user with id 1 prints
    // user:1:rw-; any unknown tag shows as other.
    const char* kind = tag == 1 || tag == 2 ? "user" : tag == 4 || tag == 8 ? "group" : tag == 0x10 ? "mask" : "other";
    if (!text.empty()) text += " ";
    text += std::string(kind) + ":" + id + ":" + ((bits & 4) != 0 ? "r" : "-") + ((bits & 2) != 0 ? "w" : "-") +
            ((bits & 1) != 0 ? "x" : "-");
  }
  return text;
}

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
  // gzread gives 0 at a clean end and -1 on an error, so a cut-off archive gives the marker, not
  // partial text; a failing close does the same.
  const bool clean = got == 0 && gzclose(in) == Z_OK;
  return clean ? text : "<not gzip>";
}

std::map<std::string, int> logHistory(const std::string& directory, const std::string& logName) {
  // For app.log the stem is app_, so app_1.gz is read unzipped; a name with no dot keeps all of
  // it, since substr up to npos takes the whole.
  const std::string copyStem = logName.substr(0, logName.find('.')) + "_";
  std::string history;
  // The iterator throws when the directory cannot be opened, and gives entries in no set order, so
  // the history is good for counts, not for the order of lines.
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
    // Without a further separator end is the text's size, so the last piece counts; "a\n\nb"
    // counts a once (at 0 to 1), then b once (at 3 to 4).
    const size_t end = std::min(history.find("\n\n", at), history.size());
    ++seen[history.substr(at, end - at)];
    at = end + 2;
  }
  return seen;
}

}  // namespace brivok::testing
