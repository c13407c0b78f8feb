// Read-only questions about the node tree, and the three about container files on disk.
//
// The tree and the parent map may come from a container, so no walk here recurses over them and
// every upward walk is bounded by the number of parents: a loop in the stored data ends a walk
// instead of the stack or the process.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/vorlan.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

using party_t = Vorlan::party_t;

}  // namespace

std::vector<const Vorlan::Node*> Vorlan::nodes(uint64_t nid) const {
  std::vector<const Node*> out;
  if (tree.empty()) return out;
  const auto childrenOf = [&](uint64_t parent) {
    const Tree::Children* children = tree.children(parent);
    if (children == nullptr) return;
    out.reserve(children->size());
    for (const auto& [childNid, child] : *children) out.push_back(&child);
  };
  if (nid == 0) {
    childrenOf(0);
    return out;
  }
  const Node* found = tree.find(nid);
  if (found == nullptr) return out;
  const Node& node = *found;
  if (node.type == party_t::FOLDER) {
    childrenOf(nid);
  } else if (node.type == party_t::FILE || node.type == party_t::LINK) {
    out.push_back(&node);
  }
  return out;
}

std::string Vorlan::path(uint64_t nid, bool full) const { return tree.path(nid, full); }

uint64_t Vorlan::size(uint64_t nid) const {
  if (tree.empty()) return 0;
  if (tree.children(nid) == nullptr) {
    const Node* found = tree.find(nid);
    return found == nullptr ? 0 : found->length;
  }
  uint64_t total = 0;
  walkBelow(nid, [&](uint64_t, uint64_t childNid, const Node& child) {
    // A folder without children of its own counts its own length, as size() of it would.
    if (child.type == party_t::FILE || (child.type == party_t::FOLDER && tree.children(childNid) == nullptr)) {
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

std::pair<uint64_t, const Vorlan::Node*> Vorlan::node(uint64_t nid) const { return tree.locate(nid); }

std::optional<uint64_t> Vorlan::climb(uint64_t nid, const std::function<bool(uint64_t)>& reached) const {
  return tree.climb(nid, reached);
}

uint64_t Vorlan::folder(uint64_t nid) {
  if (nid == 0) return 0;
  const std::optional<uint64_t> stop = climb(nid, [this](uint64_t ancestor) {
    if (ancestor == 0) return true;
    const Node* found = tree.find(ancestor);
    return found != nullptr && found->type != party_t::FOLDER;
  });
  if (!stop || *stop == 0) return nid;
  return tree.parentOf(*stop).value_or(nid);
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
  const Tree::Children* siblings = tree.children(parent);
  if (siblings == nullptr) return out;
  for (const auto& [siblingNid, sibling] : *siblings) {
    if (sibling.fid != nid) continue;
    out.insert(siblingNid);
    if (out.size() >= node->count) break;
  }
  return out;
}

std::set<std::string> Vorlan::partFiles() const {
  std::set<std::string> files;
  for (const auto& [nid, node] : tree.index()) {
    if (node != nullptr && node->source == source_t::PART && !node->dislocation.empty()) {
      files.insert(node->dislocation);
    }
  }
  return files;
}

uint64_t Vorlan::parts() const {
  if (tree.empty()) return 0;
  if (tree.index().empty()) return 1;
  std::unordered_set<std::string> places;
  uint64_t sum = 0;
  for (const auto& [nid, node] : tree.index()) {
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
  for (const auto& [nid, node] : tree.index()) {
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
  tree.walkBelow(nid, visit);
}

void Vorlan::schema(std::multimap<uint64_t, const Node*>& out, uint64_t nid) const {
  walkBelow(nid, [&out](uint64_t parent, uint64_t, const Node& child) { out.emplace(parent, &child); });
}

bool Vorlan::isInFolder(uint64_t nid, uint64_t folderNid) const { return tree.isInFolder(nid, folderNid); }

bool Vorlan::isInLinkFolder(uint64_t nid) const {
  if (nid == 0) return false;
  const std::optional<uint64_t> stop = climb(nid, [this](uint64_t ancestor) {
    if (ancestor == 0) return true;
    const Node* found = tree.find(ancestor);
    return found != nullptr && found->type == party_t::LINK;
  });
  return stop && *stop != 0;
}

Ovik::Info Vorlan::author(const std::string& file) {
  if (file.empty()) return static_cast<Ovik::Info>(ovik);
  // The part file is read anew: what it held for another file, its author record included,
  // must not answer for this one.
  ovik.clear();
  ovik = Ovik::Info{};
  // A part file carries a record too, but it is no container: its record would pass for one.
  const std::string real = fs.realPath(file, true);
  if (!namesContainer(real, file)) return Ovik::Info{};
  ovik = real;
  addTemp(ovik);
  fetched(ovik, file);
  return static_cast<Ovik::Info>(ovik);
}

bool Vorlan::namesContainer(const std::string& real, const std::string& file) const {
  if (real.empty()) return false;
  if (framework->compare(fs.components(real, true, false).second, "avn")) return true;
  log->print("File \"%s\" is not a binary container", Log::flag_t::ERROR, printable(file).c_str());
  return false;
}

bool Vorlan::fetched(Ovik& part, const std::string& file) const {
  // The part file's version is the build's own whatever it reads, so only its state tells
  // whether the file was read as a container.
  if (part.state() == Ovik::state_t::CLOSED) part.fetch();
  if (part.state() == Ovik::state_t::OPENED) return true;
  log->print("Binary container at \"%s\" is damaged or is not a container", Log::flag_t::ERROR,
             printable(file).c_str());
  return false;
}

bool Vorlan::fetchedAt(Ovik& part, const std::string& file) const {
  if (file.empty()) return false;
  const std::string real = fs.realPath(file, true);
  if (!namesContainer(real, file)) return false;
  part = real;
  return fetched(part, file);
}

std::optional<bool> Vorlan::encrypt(const std::string& file) const {
  // The flag is read only from a file that reads as a container: anything else has none to tell.
  Ovik local(framework, log);
  if (!fetchedAt(local, file)) return std::nullopt;
  return local.encrypt();
}

std::optional<Hash::cipher_t> Vorlan::recordCipher(const std::string& file) const {
  Ovik local(framework, log);
  if (!fetchedAt(local, file)) return std::nullopt;
  return Exif::cipherOf(local.inject());
}

bool Vorlan::segmentation() const {
  return exif.has(vorlan_format::key::segmentation) && exif.get<bool>(vorlan_format::key::segmentation);
}

std::string Vorlan::version() const { return static_cast<Version>(ovik).str(3); }

}  // namespace brivok
