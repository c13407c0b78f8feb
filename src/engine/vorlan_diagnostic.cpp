// Diagnostic: every file piece and link record of an opened container read back and compared with
// its node, and the share of sound nodes reported. Nothing is written.

#include "engine/symlink.hpp"
#include "engine/vorlan.hpp"

namespace brivok {

using party_t = Vorlan::party_t;
using source_t = Vorlan::source_t;

uint8_t Vorlan::diagnostic() {
  if (!metadataComplete) {
    // Without its whole record a container cannot be called sound, whatever part of it loaded.
    log->print(ovik.encrypt() ? "Diagnostic not possible: the container's records do not open with the password given"
                              : "Diagnostic not possible: the container's records are damaged",
               Log::flag_t::ERROR);
    return 0;
  }
  if (tree.empty() || nodeIndex.empty()) return 0;

  uint64_t total = 0;
  for (const auto& [nid, node] : nodeIndex) {
    if (stopProcess()) return 0;
    if (node != nullptr) total += node->length;
  }

  const uint64_t nodes = nodeIndex.size();
  uint64_t sound = 0;
  uint8_t rate = 0;
  const auto damaged = [this](const std::string& text) {
    log->print("\"%s\" damaged node", Log::flag_t::ERROR, text.c_str());
  };
  const auto missing = [this](const std::string& text) {
    log->print("\"%s\" does not exist in the container", Log::flag_t::WARNING, text.c_str());
  };

  for (const auto& [nid, node] : nodeIndex) {
    if (stopProcess()) return rate;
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
      shown = framework->format("%s%s", destinationDir.c_str(), path(nid, false).c_str());
    } else if (node->source == source_t::MAIN) {
      shown = framework->format("%s%s", destinationDir.c_str(), path(nid, false).c_str());
      fire = true;
      if (!ovik.has(nid)) {
        missing(shown);
      } else if (file) {
        const std::vector<char> data = ovik.get<std::vector<char>>(nid);
        if (data.empty()) {
          damaged(shown);
          missing(shown);
        } else {
          if (stopProcess()) return rate;
          percent(data.size(), total);
          good = data.size() == node->length;
          if (!good) damaged(shown);
        }
      } else {
        Symlink record(framework);
        record = ovik.get<std::vector<char>>(nid);
        const std::string text(record);
        if (text.empty()) {
          damaged(shown);
          missing(shown);
        } else {
          if (stopProcess()) return rate;
          good = static_cast<bool>(record) || fs.type(text, true) != FS::type_t::NONE;
          if (!good) damaged(shown);
        }
      }
    } else if (node->source == source_t::PART) {
      shown = framework->format("%s%s", destinationDir.c_str(), path(nid, false).c_str());
      const std::string& where = node->dislocation;
      const bool present = !where.empty() && fs.isFile(where);
      if (node->length == 0) {
        good = present;
        if (!good) missing(shown);
      } else if (!present) {
        log->print("\"%s\" container does not exist", Log::flag_t::ERROR, where.c_str());
        missing(shown);
      } else {
        Ovik part(framework, log);
        const std::vector<char> data = partReader(part, where) ? part.get<std::vector<char>>(nid) : std::vector<char>();
        if (data.empty()) {
          damaged(shown);
        } else {
          if (stopProcess()) return rate;
          percent(data.size(), total);
          fire = true;
          good = link || data.size() == node->length;
          if (!good) damaged(shown);
        }
      }
    } else if (node->source == source_t::NEW) {
      const std::string& where = node->dislocation;
      if (where.empty() || !fs.isDir(where)) {
        log->print("\"%s\" directory does not exist", Log::flag_t::WARNING, where.c_str());
      } else {
        shown = addr.addr(nid);
        fire = true;
        if (file) {
          std::vector<char> buffer;
          read(node, shown, buffer);
          if (!buffer.empty()) {
            if (stopProcess()) return rate;
            percent(buffer.size(), total);
            good = buffer.size() == node->length;
          }
        } else {
          if (stopProcess()) return rate;
          good = !fs.realPath(shown, true).empty();
        }
        if (!good) damaged(shown);
      }
    }

    if (!good) continue;
    ++sound;
    // Whole numbers: a float product of a share such as 29/100 can land just below the percent.
    rate = static_cast<uint8_t>(sound * 100 / nodes);
    if (fire) announce(shown);
  }
  return rate;
}

}  // namespace brivok
