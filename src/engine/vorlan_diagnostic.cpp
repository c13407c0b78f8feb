// Diagnostic: every file piece and link record of an opened container read back and compared with
// its node, and the share of sound nodes reported. Nothing is written.
//
// The nodes whose items a stored file holds are read by file: each file is opened once and its
// frames streamed in the order they lie, as extraction reads them, so that checking costs what
// extracting costs. Whatever the stream cannot give soundly is read again item by item, the way a
// node alone is read, so that a damaged container gets the same verdicts and messages either way.

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/symlink.hpp"
#include "engine/vorlan.hpp"
#include "runtime/posix.hpp"
#include "text/printable.hpp"

namespace brivok {

using party_t = Vorlan::party_t;
using source_t = Vorlan::source_t;

// What diagnostic's steps share: the tally of sound nodes behind the percentage, and the stored
// files still to be read with the nodes each holds.
struct Vorlan::Diagnosis {
  explicit Diagnosis(const Vorlan& vorlan) : vorlan(vorlan) {}

  // Each verdict against the container is asked of it first: read while a change replaced its
  // files, a sound container can look damaged, and then the run only says it changed.
  void damaged(const std::string& text) const {
    if (vorlan.changedUnderRead()) return;
    vorlan.log->print("\"%s\" damaged node", Log::flag_t::ERROR, printable(text).c_str());
  }
  // A node the run could not read for want of memory or descriptors: no verdict on it.
  void unread(const std::string& text, int error) const {
    if (vorlan.changedUnderRead()) return;
    vorlan.log->print("\"%s\" cannot be read: %s", Log::flag_t::ERROR, printable(text).c_str(),
                      posix::errorText(error).c_str());
  }
  void missing(const std::string& text) const {
    if (vorlan.changedUnderRead()) return;
    vorlan.log->print("\"%s\" does not exist in the container", Log::flag_t::WARNING,
                      printable(text).c_str());
  }
  // Joined here, not formatted: a formatter that finds no memory gives an empty name, and a
  // shortage must reach the run as one.
  std::string shownOf(uint64_t nid) const { return vorlan.destinationDir + vorlan.path(nid, false); }
  // Counts a node found sound; false for one that was not.
  bool counted(bool good) {
    if (!good) return false;
    ++sound;
    // Whole numbers: a float product of a share such as 29/100 can land just below the percent.
    rate = static_cast<uint8_t>(sound * 100 / nodes);
    return true;
  }
  // The node waits for the stored file that holds it (the main file keyed by its path with main
  // set), the files kept in the order their first node comes.
  void wait(bool main, const std::string& file, const Node* node) {
    const auto [at, added] = heldAt[main ? 1 : 0].try_emplace(file, held.size());
    if (added) held.push_back(Held{main, file, {}});
    held[at->second].nodes.push_back(node);
  }

  const Vorlan& vorlan;
  uint64_t total = 0;  // the bytes of every node, what the progress counts toward
  uint64_t nodes = 0;
  uint64_t sound = 0;
  uint8_t rate = 0;
  struct Held {
    bool main = false;
    std::string file;
    std::vector<const Node*> nodes;
  };
  std::vector<Held> held;
  std::unordered_map<std::string, size_t> heldAt[2];
};

uint8_t Vorlan::diagnostic() {
  if (!metadataComplete) {
    if (changedUnderRead()) return 0;
    // Without its whole record a container cannot be called sound, whatever part of it loaded;
    // nor damaged, when it was the run that ran short.
    if (metadataShortage != 0) {
      log->print("Diagnostic not possible: the container's records could not be read: %s", Log::flag_t::ERROR,
                 posix::errorText(metadataShortage).c_str());
      return 0;
    }
    log->print(ovik.encrypt() ? "Diagnostic not possible: the container's records do not open with the password given"
                              : "Diagnostic not possible: the container's records are damaged",
               Log::flag_t::ERROR);
    return 0;
  }
  if (tree.empty() || tree.index().empty()) return 0;

  Diagnosis diagnosis(*this);
  uint64_t& total = diagnosis.total;
  for (const auto& [nid, node] : tree.index()) {
    if (stopProcess()) return 0;
    if (node != nullptr) total += node->length;
  }
  diagnosis.nodes = tree.index().size();
  if (!diagnoseNodes(diagnosis)) return diagnosis.rate;

  // Each stored file once: its items streamed by a part opened on a log of its own, which only
  // tells whether anything went wrong. An item the stream gave whole while nothing was said is
  // judged on those bytes; any other is read again alone and reported as that read reports it.
  // The main file's items are read again through the container's own part.
  OpenedParts alone;
  std::atomic<bool> heard{false};
  Log quiet(framework, "");
  quiet.mode({Log::mode_t::SUBSCRIBER});
  quiet.subscribe([&heard](Log::flag_t, const std::string&) { heard.store(true); });
  for (const Diagnosis::Held& stored : diagnosis.held) {
    if (!diagnoseFile(diagnosis, stored.file, stored.nodes, alone, quiet, heard)) {
      return diagnosis.rate;
    }
    alone.files.clear();  // the part file closes before the next one opens
  }
  return diagnosis.rate;
}

bool Vorlan::diagnoseNodes(Diagnosis& diagnosis) {
  const uint64_t total = diagnosis.total;
  for (const auto& [nid, node] : tree.index()) {
    if (stopProcess()) return false;
    if (node == nullptr) continue;
    bool good = false;
    bool fire = false;
    std::string shown;
    const bool file = node->type == party_t::FILE;
    const bool link = node->type == party_t::LINK;

    if (!file && !link) {
      good = true;  // folders hold nothing to read
    } else if (file && node->length == 0 && node->source != source_t::PART) {
      // An empty file stores no bytes: nothing to read, nothing that can be damaged.
      good = true;
      fire = node->source == source_t::MAIN;
      shown = diagnosis.shownOf(nid);
    } else if (node->source == source_t::MAIN) {
      if (!ovik.has(nid)) {
        diagnosis.missing(diagnosis.shownOf(nid));
      } else {
        diagnosis.wait(true, node->dislocation, node);
      }
    } else if (node->source == source_t::PART) {
      shown = diagnosis.shownOf(nid);
      const std::string& where = node->dislocation;
      const bool present = !where.empty() && fs.isFile(where);
      if (node->length == 0) {
        good = present;
        if (!good) diagnosis.missing(shown);
      } else if (!present) {
        if (changedUnderRead()) return false;
        log->print("\"%s\" container does not exist", Log::flag_t::ERROR, printable(where).c_str());
        diagnosis.missing(shown);
      } else {
        diagnosis.wait(false, where, node);
      }
    } else if (node->source == source_t::NEW) {
      const std::string& where = node->dislocation;
      if (where.empty() || !fs.isDir(where)) {
        log->print("\"%s\" directory does not exist", Log::flag_t::WARNING,
                   printable(where).c_str());
      } else {
        shown = addr.addr(nid);
        fire = true;
        if (file) {
          std::vector<char> buffer;
          read(node, shown, buffer);
          if (!buffer.empty()) {
            if (stopProcess()) return false;
            percent(buffer.size(), total);
            good = buffer.size() == node->length;
          }
        } else {
          if (stopProcess()) return false;
          good = !fs.realPath(shown, true).empty();
        }
        if (!good) diagnosis.damaged(shown);
      }
    }
    if (diagnosis.counted(good) && fire) announce(shown);
  }
  return true;
}

bool Vorlan::judgeStored(Diagnosis& diagnosis, const Node& node, uint64_t size,
                         const std::vector<char>& record) {
  const std::string shown = diagnosis.shownOf(node.nid);
  const bool link = node.type == party_t::LINK;
  bool good = false;
  if (node.source == source_t::MAIN && link) {
    Symlink parsed(framework);
    parsed = record;
    const std::string text(parsed);
    if (text.empty()) {
      diagnosis.damaged(shown);
      diagnosis.missing(shown);
    } else {
      if (stopProcess()) return false;
      good = static_cast<bool>(parsed) || fs.type(text, true) != FS::type_t::NONE;
      if (!good) diagnosis.damaged(shown);
    }
  } else if (size == 0) {
    diagnosis.damaged(shown);
    if (node.source == source_t::MAIN) diagnosis.missing(shown);
  } else {
    if (stopProcess()) return false;
    percent(size, diagnosis.total);
    good = link || size == node.length;
    if (!good) diagnosis.damaged(shown);
  }
  if (diagnosis.counted(good)) announce(shown);
  return true;
}

bool Vorlan::diagnoseFile(Diagnosis& diagnosis, const std::string& file,
                          const std::vector<const Node*>& nodes, OpenedParts& alone, Log& quiet,
                          std::atomic<bool>& heard) {
  struct Got {
    uint64_t size = 0;
    std::vector<char> record;  // links only
  };
  std::unordered_map<uint64_t, const Node*> wanted;
  std::vector<uint64_t> ids;
  wanted.reserve(nodes.size());
  ids.reserve(nodes.size());
  for (const Node* node : nodes) {
    if (wanted.emplace(node->nid, node).second) ids.push_back(node->nid);
  }
  std::unordered_map<uint64_t, Got> got;
  bool stopped = false;
  // A judgement that found no memory: the stream would take it for a read of the part that ran
  // short, on a log no one sees, and the node would go without a verdict or a word.
  bool shortOfMemory = false;
  // Read alone only what the stream could not give soundly: asked first whether the container
  // changed, as the part file then reports what a read of another version met.
  const auto readAlone = [&](const Node& node) {
    if (changedUnderRead()) return false;
    std::vector<char> data;
    int shortage = 0;
    storedItem(node, "", data, &alone, &shortage);
    if (data.empty() && shortage != 0) {
      diagnosis.unread(diagnosis.shownOf(node.nid), shortage);
      return !stopProcess();
    }
    return judgeStored(diagnosis, node, data.size(), data);
  };
  const Ovik::reader_t take = [&](const Ovik::Stretch& stretch) {
    const auto node = wanted.find(stretch.id);
    if (node == wanted.end()) return true;
    Got& item = got[stretch.id];
    item.size += stretch.size;
    if (node->second->type != party_t::LINK) return true;
    // A link record is small: kept whole until the item is done.
    if (stretch.copyInto(item.record) != 0) {
      item.record.clear();
      item.size = 0;
      heard.store(true);  // judged again alone, which reports what it finds
    }
    return true;
  };
  const Ovik::done_t judge = [&](uint64_t id, bool whole) {
    if (stopProcess()) {
      stopped = true;
      return false;
    }
    const auto node = wanted.find(id);
    if (node == wanted.end()) return true;
    const Node& item = *node->second;
    wanted.erase(node);
    Got bytes;
    if (const auto found = got.find(id); found != got.end()) {
      bytes = std::move(found->second);
      got.erase(found);
    }
    const bool judgedNow = whole && !heard.load()
                               ? judgeStored(diagnosis, item, bytes.size, bytes.record)
                               : readAlone(item);
    if (!judgedNow) stopped = true;
    return judgedNow;
  };
  const auto guarded = [&](const auto& step) {
    try {
      return step();
    } catch (const std::bad_alloc&) {
      shortOfMemory = true;
      return false;
    }
  };
  const Ovik::reader_t reader = [&](const Ovik::Stretch& stretch) { return guarded([&] { return take(stretch); }); };
  const Ovik::done_t done = [&](uint64_t id, bool whole) { return guarded([&] { return judge(id, whole); }); };
  heard.store(false);
  Ovik part(framework, &quiet);
  if (partReader(part, file)) part.stream(ids, reader, done);
  // Said by the run, which names the container.
  if (shortOfMemory) throw std::bad_alloc();
  if (stopped) return false;
  // What the stream never finished (a file that would not open, say), in node order.
  for (const uint64_t id : ids) {
    const auto node = wanted.find(id);
    if (node == wanted.end()) continue;
    if (stopProcess() || !readAlone(*node->second)) return false;
  }
  return true;
}

}  // namespace brivok
