#pragma once
// Crafts containers for the engine's tests from the records alone, without packing: the metadata
// record written key by key through Exif (the key texts of vorlan_format.hpp), the node data as
// part-file items under their nids, in the main file or in the part files <dir>/<stem>_<n>.pvn.
// Every record can be bent, left out or added, so tests can also make the damaged containers
// the engine must refuse.
//
//   ContainerBuilder crafted(&fmk, &log);
//   crafted.folder(0, 1, "docs");
//   crafted.file(1, 2, "a", "txt", "hello");
//   crafted.pieces(1, 3, "big", "bin", {"first half", "second half"});   // nids 3 and 4
//   crafted.link(1, 5, "to-a", "", crafted.insideLink("docs/a.txt", 2));
//   crafted.at(5).head.nid = 9;                          // bend any record before writing
//   crafted.write(dir + "/box.avn");                     // false when a file could not be made

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "container/exif.hpp"
#include "container/hash.hpp"
#include "container/ovik.hpp"
#include "engine/symlink.hpp"
#include "engine/vorlan.hpp"
#include "engine/vorlan_format.hpp"

namespace brivok::testing {

class ContainerBuilder {
 public:
  // One index position and the records it leads to.
  struct Entry {
    Vorlan::Index index;  // the value of "index_<i>"
    Vorlan::Head head;    // the value of "head_<index.parent>_<index.nid>"
    std::string name;     // "name_..." (not written when empty: the record refuses empty values)
    std::string extension;
    std::vector<char> data;  // the node's item, stored under head.nid when not empty
    bool writeIndex = true;  // false: the position is a gap
    bool writeHead = true;
  };

  ContainerBuilder(const Framework* fmk, const Log* log) : fmk(fmk), log(log) {}

  // Nodes, at the next index position each. The heads are what packing leaves: data in the
  // main file (MAIN, part 1), or in part file n with part(n).
  Entry& folder(uint64_t parent, uint64_t nid, const std::string& name) {
    Entry& entry = add(parent, nid, name, "");
    entry.head.type = Vorlan::party_t::FOLDER;
    return entry;
  }
  Entry& file(uint64_t parent, uint64_t nid, const std::string& name, const std::string& extension,
              const std::string& data) {
    Entry& entry = add(parent, nid, name, extension);
    entry.head.type = Vorlan::party_t::FILE;
    entry.head.fid = nid;
    entry.head.size = data.size();
    entry.head.length = data.size();
    entry.head.count = 1;
    entry.head.mode = 0644;
    entry.data.assign(data.begin(), data.end());
    return entry;
  }
  // A file cut into pieces with the nids first, first + 1, ...; the first piece carries the count.
  std::vector<Entry*> pieces(uint64_t parent, uint64_t first, const std::string& name, const std::string& extension,
                             const std::vector<std::string>& parts) {
    std::vector<Entry*> made;
    uint64_t size = 0;
    for (const std::string& part : parts) size += part.size();
    uint64_t offset = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
      Entry& entry = file(parent, first + k, name, extension, parts[k]);
      entry.head.fid = first;
      entry.head.size = size;
      entry.head.offset = offset;
      entry.head.num = static_cast<uint32_t>(k);
      entry.head.count = k == 0 ? static_cast<uint32_t>(parts.size()) : 0;
      offset += parts[k].size();
      made.push_back(&entry);
    }
    return made;
  }
  // record: the bytes of a Symlink (insideLink, outsideLink).
  Entry& link(uint64_t parent, uint64_t nid, const std::string& name, const std::string& extension,
              const std::vector<char>& record) {
    Entry& entry = add(parent, nid, name, extension);
    entry.head.type = Vorlan::party_t::LINK;
    entry.head.size = 1;
    entry.head.length = 1;
    entry.data = record;
    return entry;
  }
  // The entry of a nid, to bend it (the first one naming it).
  Entry& at(uint64_t nid) {
    for (Entry& entry : nodes) {
      if (entry.index.nid == nid) return entry;
    }
    throw std::out_of_range("no entry for nid " + std::to_string(nid));
  }
  // An index position without records.
  void gap() {
    Entry& entry = nodes.emplace_back();
    entry.writeIndex = false;
    entry.writeHead = false;
  }

  // Link records as packing stores them: a node of the container (the relative flag, its nid,
  // its container path without the leading "/"), or a path outside it.
  std::vector<char> insideLink(const std::string& path, uint64_t target) const {
    Symlink record(fmk);
    record.inside(path, target);
    return static_cast<std::vector<char>>(record);
  }
  std::vector<char> outsideLink(const std::string& path) const {
    Symlink record(fmk);
    record = path;
    return static_cast<std::vector<char>>(record);
  }

  // The "hnsw" value of the nodes written: their nid -> parent pairs, without a name index.
  std::vector<char> catalog() const {
    std::map<uint64_t, uint64_t> pairs;
    for (const Entry& entry : nodes) {
      if (entry.writeIndex && entry.index.nid != 0) pairs.emplace(entry.index.nid, entry.index.parent);
    }
    vorlan_format::Catalog value;
    for (const auto& [nid, parent] : pairs) value.indexes.push_back({nid, parent});
    return vorlan_format::encode(value);
  }

  // The part file n of a main file: <dir>/<stem>_<n>.pvn, the stem cut at the last '.'.
  static std::string partPath(const std::string& main, uint32_t n) {
    const size_t slash = main.rfind('/');
    const size_t dot = main.rfind('.');
    const std::string stem = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                 ? main
                                 : main.substr(0, dot);
    return stem + "_" + std::to_string(n) + ".pvn";
  }

  // Writes the main file at path and a part file for every part number a PART node names.
  // False when a record or a file could not be made.
  bool write(const std::string& path) const {
    Exif record(fmk, log);
    record = recordMethod;
    record.crypto(password, salt, cipher);
    uint64_t largest = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const Entry& entry = nodes[i];
      if (entry.writeIndex) {
        if (!record.set(vorlan_format::indexKey(i), bytes(vorlan_format::encode(entry.index)))) return false;
        largest = std::max(largest, entry.index.nid);
      }
      const uint64_t parent = entry.index.parent;
      const uint64_t nid = entry.index.nid;
      if (entry.writeHead && !record.set(vorlan_format::headKey(parent, nid), bytes(vorlan_format::encode(entry.head)))) {
        return false;
      }
      if (!entry.name.empty() && !record.set(vorlan_format::nameKey(parent, nid), entry.name)) return false;
      if (!entry.extension.empty() && !record.set(vorlan_format::extensionKey(parent, nid), entry.extension)) {
        return false;
      }
    }
    if (!record.set<uint64_t>(vorlan_format::key::count, count.value_or(nodes.size()))) return false;
    if (!record.set<uint64_t>(vorlan_format::key::idw, idw.value_or(largest))) return false;
    if (!record.set<uint8_t>(vorlan_format::key::os, 2)) return false;
    if (!record.set<bool>(vorlan_format::key::segmentation, segmentation)) return false;
    if (editable && !record.set<bool>(vorlan_format::key::editable, *editable)) return false;
    if (!copypass.empty() && !record.set(vorlan_format::key::copypass, copypass)) return false;
    if (!hnsw.empty() && !record.set(vorlan_format::key::hnsw, hnsw.data(), hnsw.size())) return false;
    if (edit) edit(record);
    const std::vector<char> form = static_cast<std::vector<char>>(record);
    if (form.empty()) return false;

    std::map<uint32_t, std::vector<const Entry*>> partFiles;
    Ovik main(path, fmk, log);
    setUp(main);
    if (!main.inject(form)) return false;
    for (const Entry& entry : nodes) {
      // A bent head naming nid 0 has no item: a part file takes no id 0.
      if (entry.data.empty() || !entry.writeHead || entry.head.nid == 0) continue;
      if (entry.head.source == Vorlan::source_t::PART) {
        partFiles[entry.head.part].push_back(&entry);
      } else if (!main.set(entry.head.nid, std::vector<char>(entry.data))) {
        return false;
      }
    }
    for (const auto& [id, item] : items) {
      if (!main.set(id, std::vector<char>(item))) return false;
    }
    if (!main.commit()) return false;
    for (const auto& [n, entries] : partFiles) {
      Ovik part(partPath(path, n), fmk, log);
      setUp(part);
      for (const Entry* entry : entries) {
        if (!part.set(entry->head.nid, std::vector<char>(entry->data))) return false;
      }
      if (!part.commit()) return false;
    }
    return true;
  }

  // Positions in order; bend any field before write().
  std::deque<Entry> nodes;
  // Global records; count and idw default to the positions written and the largest nid.
  std::optional<uint64_t> count;
  std::optional<uint64_t> idw;
  bool segmentation = false;
  std::optional<bool> editable;
  std::string copypass;
  std::vector<char> hnsw;
  // Extra items of the main file, by id.
  std::map<uint64_t, std::vector<char>> items;
  // Runs on the finished record right before it is serialised: delete or replace any entry.
  std::function<void(Exif&)> edit;
  // The container's method, the record's, the cipher (both files and record) and the author record.
  Hash::method_t method = Hash::method_t::NONE;
  Hash::method_t recordMethod = Hash::method_t::BROTLI;
  std::string password;
  std::string salt;
  Hash::cipher_t cipher = Hash::cipher_t::NONE;
  Ovik::Info info;

 private:
  Entry& add(uint64_t parent, uint64_t nid, const std::string& name, const std::string& extension) {
    Entry& entry = nodes.emplace_back();
    entry.index = {nid, parent};
    entry.head.nid = nid;
    entry.head.date = 1796120430000ULL;
    entry.head.mode = 0755;
    entry.head.part = 1;
    entry.head.source = Vorlan::source_t::MAIN;
    entry.name = name;
    entry.extension = extension;
    return entry;
  }

  void setUp(Ovik& part) const {
    part = method;
    part = info;
    part.crypto(password, salt, cipher);
  }

  static std::string bytes(const std::vector<char>& value) { return std::string(value.begin(), value.end()); }

  const Framework* fmk;
  const Log* log;
};

}  // namespace brivok::testing
