#pragma once
// One node of a container's tree as the engine holds it in memory.

#include <string>
#include <string_view>

#include "engine/vorlan_format.hpp"

namespace brivok {

// A node in memory: its stored head, then the texts that are stored beside it or only known in
// this run.
struct Node : vorlan_format::Head {
  std::string extension;    // without the dot; empty for folders
  std::string name;         // without the extension
  std::string src;          // the source root it was collected under; empty on later pieces
  std::string dislocation;  // NEW: the source base directory; else the file holding its data
  // NEW files: the file the scan found, which packing reads only when it is still that file.
  uint64_t device = 0;
  uint64_t inode = 0;
};

// "name.ext", or the bare name without an extension; each text up to a NUL it may hold, as
// "%s.%s" would print them.
std::string nameText(std::string_view name, std::string_view extension);
inline std::string nameText(const Node& node) { return nameText(node.name, node.extension); }

}  // namespace brivok
