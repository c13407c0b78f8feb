// Read-only questions about the node tree, and the three about container files on disk.
//
// The tree and the parent map may come from a container, so no walk here recurses over them and
// every upward walk is bounded by the number of parents: a loop in the stored data ends a walk
// instead of the stack or the process.

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/vorlan.hpp"

namespace brivok {

namespace {

using party_t = Vorlan::party_t;

}  // namespace

std::vector<const Vorlan::Node*> Vorlan::nodes(uint64_t nid) const {
  std::vector<const Node*> out;
  if (tree.empty()) return out;
  const auto childrenOf = [&](uint64_t parent) {
    const auto children = tree.find(parent);
    if (children == tree.end()) return;
    out.reserve(children->second.size());
    for (const auto& [childNid, child] : children->second) out.push_back(&child);
  };
  if (nid == 0) {
    childrenOf(0);
    return out;
  }
  const auto found = nodeIndex.find(nid);
  if (found == nodeIndex.end() || found->second == nullptr) return out;
  const Node& node = *found->second;
  if (node.type == party_t::FOLDER) {
    childrenOf(nid);
  } else if (node.type == party_t::FILE || node.type == party_t::LINK) {
    out.push_back(&node);
  }
  return out;
}

std::string Vorlan::path(uint64_t nid, bool full) const {
  if (!full) {
    const auto cached = pathCache.find(nid);
    if (cached != pathCache.end()) return cached->second;
  }
  if (nid == 0) return "/";

  // Up from nid to the root, to an ancestor the maps do not know (its path is "", and the
  // nodes below it build on that), or, with full false, to a cached ancestor.
  std::vector<std::pair<uint64_t, const Node*>> chain;
  std::string answer;
  uint64_t current = nid;
  while (true) {
    const auto node = nodeIndex.find(current);
    const auto parent = parents.find(current);
    if (node == nodeIndex.end() || parent == parents.end() || node->second == nullptr) break;
    // More steps than parents: the map holds a loop.
    if (chain.size() >= parents.size()) return {};
    chain.emplace_back(current, node->second);
    current = parent->second;
    if (current == 0) break;
    if (!full) {
      const auto cached = pathCache.find(current);
      if (cached != pathCache.end()) {
        answer = cached->second;
        break;
      }
    }
  }
  if (chain.empty()) return {};

  for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
    const Node& node = *step->second;
    // Without full, a node that names no place of its own (a root made only to hold others)
    // adds nothing: its path is its parent's.
    if (full || !node.dislocation.empty()) answer += "/" + nameText(node);
    if (!full && !answer.empty()) pathCache.emplace(step->first, answer);
  }
  return answer;
}

uint64_t Vorlan::size(uint64_t nid) const {
  if (tree.empty()) return 0;
  if (tree.find(nid) == tree.end()) {
    const auto found = nodeIndex.find(nid);
    return found == nodeIndex.end() || found->second == nullptr ? 0 : found->second->length;
  }
  uint64_t total = 0;
  walkBelow(nid, [&](uint64_t, uint64_t childNid, const Node& child) {
    // A folder without children of its own counts its own length, as size() of it would.
    if (child.type == party_t::FILE || (child.type == party_t::FOLDER && tree.find(childNid) == tree.end())) {
      total += child.length;
    }
  });
  return total;
}

uint64_t Vorlan::count(uint64_t nid) const {
  if (tree.empty()) return 0;
  if (nid != 0) {
    const Node* node = this->node(nid).second;
    if (node == nullptr) return 0;
    if (node->type == party_t::LINK) return 1;
    if (node->type == party_t::FILE) return chunks(nid).size();
    if (node->type != party_t::FOLDER) return 0;
  }
  // Every stored piece of a split file counts once, like every link; folders count what they hold.
  uint64_t total = 0;
  walkBelow(nid, [&](uint64_t, uint64_t, const Node& child) {
    if (child.type == party_t::FILE || child.type == party_t::LINK) ++total;
  });
  return total;
}

std::pair<uint64_t, const Vorlan::Node*> Vorlan::node(uint64_t nid) const {
  if (nid == 0 || tree.empty() || parents.empty()) return {0, nullptr};
  const auto parent = parents.find(nid);
  if (parent == parents.end()) return {0, nullptr};
  const auto children = tree.find(parent->second);
  if (children == tree.end()) return {0, nullptr};
  const auto child = children->second.find(nid);
  if (child == children->second.end()) return {0, nullptr};
  return {parent->second, &child->second};
}

std::optional<uint64_t> Vorlan::climb(uint64_t nid, const std::function<bool(uint64_t)>& reached) const {
  uint64_t current = nid;
  // More steps than parents: the map holds a loop.
  for (size_t steps = 0; steps <= parents.size(); ++steps) {
    const auto parent = parents.find(current);
    if (parent == parents.end()) return std::nullopt;
    current = parent->second;
    if (reached(current)) return current;
  }
  return std::nullopt;
}

uint64_t Vorlan::folder(uint64_t nid) {
  if (nid == 0) return 0;
  const std::optional<uint64_t> stop = climb(nid, [this](uint64_t ancestor) {
    if (ancestor == 0) return true;
    const auto found = nodeIndex.find(ancestor);
    return found != nodeIndex.end() && found->second != nullptr && found->second->type != party_t::FOLDER;
  });
  if (!stop || *stop == 0) return nid;
  const auto above = parents.find(*stop);
  return above == parents.end() ? nid : above->second;
}

std::set<uint64_t> Vorlan::chunks(uint64_t nid) const {
  std::set<uint64_t> out;
  if (tree.empty() || nid == 0) return out;
  const auto [parent, node] = this->node(nid);
  if (node == nullptr || node->type != party_t::FILE) return out;
  // A later piece carries no count, yet no piece belongs to it: it has no pieces of its own.
  if (node->num != 0) return out;
  if (node->count < 2) {
    out.insert(nid);
    return out;
  }
  const auto siblings = tree.find(parent);
  if (siblings == tree.end()) return out;
  for (const auto& [siblingNid, sibling] : siblings->second) {
    if (sibling.fid != nid) continue;
    out.insert(siblingNid);
    if (out.size() >= node->count) break;
  }
  return out;
}

uint64_t Vorlan::parts() const {
  if (tree.empty()) return 0;
  if (nodeIndex.empty()) return 1;
  std::unordered_set<std::string> places;
  uint64_t sum = 0;
  for (const auto& [nid, node] : nodeIndex) {
    if (node == nullptr) continue;
    places.insert(node->dislocation);
    sum += node->length;
  }
  // Data already spread over files: the part files are what counts, the main file is not one.
  if (places.size() >= 2) {
    uint64_t partFiles = 0;
    for (const std::string& place : places) {
      if (place.find(".pvn") != std::string::npos) ++partFiles;
    }
    return partFiles;
  }
  // Packing writes part files only with more than one worker and more data than both the frame
  // size and the share that is packed in parallel; otherwise everything goes into the main file.
  const uint8_t threads = workerThreads();
  if (threads <= 1 || sum <= frameBytes || sum <= splitBytes) return 1;
  // The workers' queues as packing shares them out, each cut into part files where its bytes
  // reach the frame size. Packing weighs what it wrote after compression, so for data that
  // compress this is the most part files it writes, not always the count.
  const uint64_t per = (sum + threads - 1) / threads;
  uint64_t answer = 0;
  uint64_t queued = 0;
  uint64_t running = 0;
  const auto endQueue = [&]() {
    if (running > 0) ++answer;
    queued = 0;
    running = 0;
  };
  for (const auto& [nid, node] : nodeIndex) {
    if (node == nullptr) continue;
    if (queued > per) endQueue();
    queued += node->length;
    running += node->length;
    if (running >= frameBytes) {
      ++answer;
      running = 0;
    }
  }
  endQueue();
  return answer;
}

void Vorlan::walkBelow(uint64_t nid, const std::function<void(uint64_t, uint64_t, const Node&)>& visit) const {
  const auto first = tree.find(nid);
  if (first == tree.end()) return;
  // Depth-first pre-order with an explicit stack: a folder's subtree is visited right after the
  // folder itself, before its next sibling.
  using Iterator = std::map<uint64_t, Node>::const_iterator;
  struct Level {
    uint64_t parent;
    Iterator next;
    Iterator end;
  };
  std::vector<Level> stack{{nid, first->second.begin(), first->second.end()}};
  std::unordered_set<uint64_t> seen{nid};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.end) {
      stack.pop_back();
      continue;
    }
    const uint64_t parent = level.parent;
    const auto& [childNid, child] = *level.next;
    ++level.next;
    visit(parent, childNid, child);
    if (child.type != party_t::FOLDER) continue;
    const auto grandchildren = tree.find(childNid);
    if (grandchildren != tree.end() && seen.insert(childNid).second) {
      stack.push_back({childNid, grandchildren->second.begin(), grandchildren->second.end()});
    }
  }
}

void Vorlan::schema(std::multimap<uint64_t, const Node*>& out, uint64_t nid) const {
  walkBelow(nid, [&out](uint64_t parent, uint64_t, const Node& child) { out.emplace(parent, &child); });
}

bool Vorlan::isInFolder(uint64_t nid, uint64_t folderNid) const {
  if (nid == 0) return false;
  const std::optional<uint64_t> stop =
      climb(nid, [folderNid](uint64_t ancestor) { return ancestor == folderNid || ancestor == 0; });
  return stop && *stop == folderNid;
}

bool Vorlan::isInLinkFolder(uint64_t nid) const {
  if (nid == 0) return false;
  const std::optional<uint64_t> stop = climb(nid, [this](uint64_t ancestor) {
    if (ancestor == 0) return true;
    const auto found = nodeIndex.find(ancestor);
    return found != nodeIndex.end() && found->second != nullptr && found->second->type == party_t::LINK;
  });
  return stop && *stop != 0;
}

Ovik::Info Vorlan::author(const std::string& file) {
  if (file.empty()) return static_cast<Ovik::Info>(ovik);
  // The part file is read anew: what it held for another file, its author record included,
  // must not answer for this one.
  ovik.clear();
  ovik = Ovik::Info{};
  ovik = fs.realPath(file, true);
  addTemp(ovik);
  // The part file's version is the build's own whatever it reads, so only its state tells
  // whether the file was read as a container.
  if (ovik.state() == Ovik::state_t::CLOSED) ovik.fetch();
  if (ovik.state() != Ovik::state_t::OPENED) {
    log->print("Binary container at \"%s\" is damaged or is not a container", Log::flag_t::ERROR, file.c_str());
  }
  return static_cast<Ovik::Info>(ovik);
}

bool Vorlan::encrypt(const std::string& file) const {
  if (file.empty()) return false;
  const std::string real = fs.realPath(file, true);
  if (real.empty()) return false;
  if (!framework->compare(fs.components(real, true, false).second, "avn")) {
    log->print("File \"%s\" is not a binary container", Log::flag_t::ERROR, file.c_str());
    return false;
  }
  Ovik local(framework, log);
  local = real;
  return local.encrypt();
}

bool Vorlan::segmentation() const {
  return exif.has(vorlan_format::key::segmentation) && exif.get<bool>(vorlan_format::key::segmentation);
}

std::string Vorlan::version() const { return static_cast<Version>(ovik).str(3); }

}  // namespace brivok
