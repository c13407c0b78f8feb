#pragma once
// Whole-file reads and writes and small probes of the file system, for checking what the code
// under test left on disk.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brivok::testing {

// Write a whole file (created or truncated); throw when it cannot be written.
void writeText(const std::string& path, const std::string& data);
void writeBytes(const std::string& path, const std::vector<char>& data);

// The whole content of a file; empty when it cannot be read.
std::string contentOf(const std::string& path);
std::vector<char> readBytes(const std::string& path);

inline std::vector<char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Throw when the link or directory cannot be made.
void makeLink(const std::string& target, const std::string& at);
void makeDirectory(const std::string& path, mode_t mode = 0755);

// Something (a dangling link included) is at the path itself.
bool present(const std::string& path);
// The target a link names; empty when the path is no link.
std::string linkText(const std::string& path);
// The permission bits of what the path leads to; 0 when nothing is there.
mode_t modeOf(const std::string& path);
// Sets or clears the flag that stops any change of a file, root's included; false where the file
// system has none.
bool setImmutable(const std::string& path, bool on);
// Sets or clears the flag that lets a file only grow: it may be written to its end, but never
// renamed nor removed, root's runs included; false where the file system has none.
bool setAppendOnly(const std::string& path, bool on);
// One entry of a file's access ACL: tag as the system numbers it (1 the owner, 2 a user, 4 the
// group, 8 a group, 0x10 the mask, 0x20 others), bits as 4 read, 2 write, 1 execute, and the id
// of the user or group an entry names (any for the others).
struct AclEntry {
  uint16_t tag;
  uint16_t bits;
  uint32_t id;
};
// Gives the file at path the access ACL entries (in the system's order: by tag, then id), through
// its extended attribute as the system stores it; false where the file system keeps none.
bool setAccessAcl(const std::string& path, const std::vector<AclEntry>& entries);
// The same for the default ACL of the folder at path: what a file made in it starts with.
bool setDefaultAcl(const std::string& path, const std::vector<AclEntry>& entries);
// The access ACL of the file at path as getfacl writes it, on one line ("user::rw- user:1:rw-
// group::--- mask::rw- other::---"); empty where it has none.
std::string accessAclOf(const std::string& path);
bool isRoot();

// The whole content of a gzip file; "<not gzip>" when it cannot be read back whole.
std::string gunzipped(const std::string& path);

// Every line the log file logName in directory holds, and its rotated copies beside it (named
// after the log's name up to its first dot, then "_"), with how often each appears. A line is the
// text before its closing empty line; a last piece without one counts as a line too.
std::map<std::string, int> logHistory(const std::string& directory, const std::string& logName);

}  // namespace brivok::testing
