// What one node holds, wherever its bytes lie: the main container file, a part file, or the
// source on disk for nodes not packed yet.

#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/symlink.hpp"
#include "engine/vorlan.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

using party_t = Vorlan::party_t;
using source_t = Vorlan::source_t;

// The text a symbolic link holds, not what it leads to; empty when it cannot be read.
std::string linkText(const std::string& path) {
  char text[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return {};
  return std::string(text, static_cast<size_t>(length));
}

}  // namespace

bool Vorlan::partReader(Ovik& part, const std::string& file) const {
  part.seal(sealing);
  part.gate(&writing);
  part = file;
  part = static_cast<Ovik::Info>(ovik);
  // The handler only reads the registry; buffers() is not const because the part files' handler
  // type binds a plain member.
  Vorlan* self = const_cast<Vorlan*>(this);
  part = Ovik::handler_t([self](uint64_t bytes, Ovik::event_t event) { self->buffers(bytes, event); });
  return part.scale(limits.maxBox, limits.maxFrame, limits.minFrame, limits.maxCache);
}

bool Vorlan::storedItem(const Node& node, const char* missing, std::vector<char>& out, OpenedParts* opened,
                        int* shortage) const {
  out.clear();
  if (shortage != nullptr) *shortage = 0;
  const auto read = [&](Ovik& part) {
    const bool got = part.get(node.nid, out);
    if (!got && shortage != nullptr) *shortage = part.shortage(node.nid);
    return got;
  };
  if (node.source == source_t::MAIN) {
    if (!ovik.has(node.nid)) {
      log->print("%s", Log::flag_t::ERROR, missing);
      return false;
    }
    return read(ovik);
  }
  if (node.source == source_t::PART) {
    if (node.dislocation.empty() || !fs.isFile(node.dislocation)) {
      log->print("%s container does not exist", Log::flag_t::ERROR,
                 printable(node.dislocation).c_str());
      return false;
    }
    if (opened == nullptr) {
      Ovik part(framework, log);
      if (!partReader(part, node.dislocation)) return false;
      return read(part);
    }
    std::unique_ptr<OpenedParts::Opened>& slot = opened->files[node.dislocation];
    if (!slot) {
      slot = std::make_unique<OpenedParts::Opened>(framework, log);
      slot->usable = partReader(slot->part, node.dislocation);
    }
    return slot->usable && read(slot->part);
  }
  return false;
}

std::vector<char> Vorlan::data(uint64_t nid) {
  std::vector<char> out;
  const Node* found = tree.find(nid);
  if (found == nullptr) return out;
  const Node& node = *found;

  if (node.type == party_t::FILE) {
    // The head comes from a container: a piece that does not lie inside its file would drive a
    // seek and an allocation from nothing but those numbers.
    if (node.offset > node.size || node.length > node.size - node.offset) {
      log->print("Piece %llu lies outside its file: offset %llu, length %llu, file size %llu", Log::flag_t::ERROR,
                 static_cast<unsigned long long>(nid), static_cast<unsigned long long>(node.offset),
                 static_cast<unsigned long long>(node.length), static_cast<unsigned long long>(node.size));
      return out;
    }
    // An empty file has no bytes anywhere: packing stores no item for it.
    if (node.length == 0) return out;
    if (node.source == source_t::MAIN || node.source == source_t::PART) {
      storedItem(node, "Requested data does not exist in the container", out);
      return out;
    }
    if (node.source != source_t::NEW) return out;
    if (!fs.isDir(node.dislocation)) {
      log->print("%s directory does not exist", Log::flag_t::ERROR,
                 printable(node.dislocation).c_str());
      return out;
    }
    const std::string source = addr.addr(nid);
    if (!fs.isFile(source)) return out;
    read(&node, source, out);
    return out;
  }

  if (node.type == party_t::LINK) {
    // The target is handed back as the container or the disk holds it: a text from a container
    // is not looked up on this machine.
    if (node.source == source_t::NEW) {
      if (node.dislocation.empty() || !fs.isDir(node.dislocation)) {
        log->print("%s directory does not exist", Log::flag_t::ERROR,
                   printable(node.dislocation).c_str());
        return out;
      }
      const std::string source = addr.addr(nid);
      if (!fs.isLink(source)) return out;
      const std::string text = linkText(source);
      out.assign(text.begin(), text.end());
      return out;
    }
    std::vector<char> record;
    if (!storedItem(node, "Requested symlink does not exist in the container", record)) return out;
    Symlink link(framework);
    link = record;
    const std::string text = static_cast<std::string>(link);
    out.assign(text.begin(), text.end());
  }
  return out;
}

std::string Vorlan::base64(uint64_t nid) {
  if (nid == 0) return {};
  const std::set<uint64_t> pieces = chunks(nid);
  if (pieces.empty()) return {};
  std::vector<char> whole;
  for (const uint64_t piece : pieces) {
    const std::vector<char> bytes = data(piece);
    whole.insert(whole.end(), bytes.begin(), bytes.end());
  }
  if (whole.empty()) return {};
  std::string text;
  hash.encode(whole.data(), whole.size(), Hash::cipher_t::BASE64, text);
  return text;
}

uint64_t Vorlan::symlink(uint64_t nid) const { return linked(nid).value_or(0); }

bool Vorlan::readLink(uint64_t nid, std::vector<char>& record) const {
  const auto waiting = linkRecords.find(nid);
  if (waiting != linkRecords.end()) {
    record = waiting->second;
    return true;
  }
  const Node* found = tree.find(nid);
  if (found == nullptr || found->type != party_t::LINK) return false;
  const Node& node = *found;
  if (node.source == source_t::NEW) {
    // A link still on disk reads as the record packing would store for it.
    if (node.dislocation.empty() || !fs.isDir(node.dislocation)) {
      log->print("%s directory does not exist", Log::flag_t::ERROR, printable(node.dislocation).c_str());
      return false;
    }
    const std::string source = addr.addr(nid);
    if (!fs.isLink(source)) return false;
    record = linkRecord(&node, source);
    return true;
  }
  if (node.source != source_t::MAIN && node.source != source_t::PART) return false;
  return storedItem(node, "Requested symlink does not exist in the container", record);
}

std::optional<uint64_t> Vorlan::linked(uint64_t nid) const {
  std::vector<char> record;
  if (!readLink(nid, record)) return std::nullopt;

  Symlink link(framework);
  link = record;
  if (static_cast<bool>(link)) return link.node();
  const std::string text = static_cast<std::string>(link);
  if (!text.empty() && fs.type(text, true) == FS::type_t::NONE) {
    log->print("It is impossible to get a symlink because [%s] address does not exist",
               Log::flag_t::WARNING, printable(text).c_str());
  }
  return std::nullopt;
}

}  // namespace brivok
