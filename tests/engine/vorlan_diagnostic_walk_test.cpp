// Diagnostic reads each stored file once, by file, where it once opened a part file per node. The
// node-by-node walk is kept here as the reference: on sound, damaged and partly missing
// containers, segmented or not, compressed, stored as they are or encrypted, both walks must give
// the same rate, the same messages, the same announced nodes and the same progress.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/callbacks.hpp"
#include "engine/symlink.hpp"
#include "engine/vorlan.hpp"
#include "support/all.hpp"
#include "vorlan_support.hpp"

namespace brivok {

// The walk as it was: nodes in nid order, and a part file opened anew for every node it holds.
uint8_t VorlanProbe::nodeByNode(Vorlan& e) {
  using party_t = Vorlan::party_t;
  using source_t = Vorlan::source_t;
  // Without complete records no node can be checked. The message is chosen by whether the
  // container is encrypted, and the rate is 0.
  if (!e.metadataComplete) {
    e.log->print(e.ovik.encrypt() ? "Diagnostic not possible: the container's records do not open with the password given"
                                  : "Diagnostic not possible: the container's records are damaged",
                 Log::flag_t::ERROR);
    return 0;
  }
  // An empty tree gives 0 with no message, and this also keeps the node count used as the rate's
  // divisor above zero.
  if (e.tree.empty() || e.tree.index().empty()) return 0;
  uint64_t total = 0;
  // The sum of all node lengths is the whole that percent() measures progress against.
  for (const auto& [nid, node] : e.tree.index()) {
    if (node != nullptr) total += node->length;
  }
  // This counts every index entry, the null ones included, while a null entry is never counted
  // sound. Null entries therefore lower the rate.
  const uint64_t nodes = e.tree.index().size();
  uint64_t sound = 0;
  // The rate is recomputed only when a node turns out sound, so it ends as sound * 100 / nodes
  // after the last sound node.
  uint8_t rate = 0;
  const auto damaged = [&e](const std::string& text) {
    e.log->print("\"%s\" damaged node", Log::flag_t::ERROR, text.c_str());
  };
  const auto missing = [&e](const std::string& text) {
    e.log->print("\"%s\" does not exist in the container", Log::flag_t::WARNING, text.c_str());
  };
  for (const auto& [nid, node] : e.tree.index()) {
    if (node == nullptr) continue;
    bool good = false;
    bool fire = false;
    std::string shown;
    const bool file = node->type == party_t::FILE;
    const bool link = node->type == party_t::LINK;
    // Folders and any other node that is neither file nor link count as sound unread, and are
    // never announced.
    if (!file && !link) {
      good = true;
    } else if (file && node->length == 0 && node->source != source_t::PART) {
      good = true;
      fire = node->source == source_t::MAIN;
      shown = e.framework->format("%s%s", e.destinationDir.c_str(), e.path(nid, false).c_str());
    } else if (node->source == source_t::MAIN) {
      shown = e.framework->format("%s%s", e.destinationDir.c_str(), e.path(nid, false).c_str());
      fire = true;
      // A main-file node is missing when the main file holds no entry for it, and damaged and
      // missing when the entry reads back empty. Otherwise it is sound only if the read size
      // equals the recorded length.
      if (!e.ovik.has(nid)) {
        missing(shown);
      } else if (file) {
        const std::vector<char> data = e.ovik.get<std::vector<char>>(nid);
        if (data.empty()) {
          damaged(shown);
          missing(shown);
        } else {
          e.percent(data.size(), total);
          good = data.size() == node->length;
          if (!good) damaged(shown);
        }
      } else {
        Symlink record(e.framework);
        record = e.ovik.get<std::vector<char>>(nid);
        const std::string text(record);
        if (text.empty()) {
          damaged(shown);
          missing(shown);
        } else {
          // A link counts as sound when its record tests true, or when the filesystem finds
          // something at the text it holds.
          good = static_cast<bool>(record) || e.fs.type(text, true) != FS::type_t::NONE;
          if (!good) damaged(shown);
        }
      }
    } else if (node->source == source_t::PART) {
      shown = e.framework->format("%s%s", e.destinationDir.c_str(), e.path(nid, false).c_str());
      // A node in a part file names that file in dislocation. An empty name or an absent file
      // means nothing can be read for it.
      const std::string& where = node->dislocation;
      const bool present = !where.empty() && e.fs.isFile(where);
      // A zero-length part node is sound exactly when its part file exists; no data is read.
      if (node->length == 0) {
        good = present;
        if (!good) missing(shown);
      } else if (!present) {
        e.log->print("\"%s\" container does not exist", Log::flag_t::ERROR, where.c_str());
        missing(shown);
      } else {
        // A fresh reader opens the whole part file again for every node it holds; this is the cost
        // the by-file walk avoids. Here empty data is reported as damaged only, not also as
        // missing as in the main-file branch.
        Ovik part(e.framework, e.log);
        const std::vector<char> data =
            e.partReader(part, where) ? part.get<std::vector<char>>(nid) : std::vector<char>();
        if (data.empty()) {
          damaged(shown);
        } else {
          e.percent(data.size(), total);
          fire = true;
          // Any nonempty data counts a link as sound, while a file must match its recorded length.
          good = link || data.size() == node->length;
          if (!good) damaged(shown);
        }
      }
    }
    if (!good) continue;
    ++sound;
    // Example: 2 sound of 3 nodes gives 200 / 3 = 66.
    rate = static_cast<uint8_t>(sound * 100 / nodes);
    // Only sound nodes are announced, and only after the rate has counted them.
    if (fire) e.announce(shown);
  }
  return rate;
}

namespace {

using namespace brivok::testing;

void segmentSmall(Vorlan& engine) {
  // A split of 100 KiB is far below the several hundred KiB the test tree holds, so a segmented
  // pack spreads it over more than one part file.
  VorlanProbe::frame(engine, 64 * 1024);
  VorlanProbe::split(engine, 100 * 1024);
}

constexpr size_t KiB = 1024;

// Everything a walk tells: the rate, the messages and announced nodes (sorted: the walks visit in
// different orders), the count of progress reports and the bytes counted.
struct Told {
  unsigned rate = 0;
  std::vector<std::string> messages;
  std::vector<std::string> announced;
  // The count of progress reports and the last share reported must match too, so both walks must
  // report progress at the same steps.
  size_t progress = 0;
  unsigned last = 0;

  bool operator==(const Told&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Told& told) {
  out << "rate " << told.rate << ", " << told.progress << " progress reports to " << told.last << "%\n";
  for (const std::string& text : told.messages) out << "  says " << text << "\n";
  for (const std::string& text : told.announced) out << "  names " << text << "\n";
  return out;
}

// Flips count bytes of a file from the place at share of its size on (as far as its end).
void flipAt(const std::string& path, double share, size_t count = 1) {
  const auto size = std::filesystem::file_size(path);
  // The start is (size - 1) * share, so share 1.0 hits the last byte and 0.0 the first: for a
  // 1000-byte file, 0.6 gives byte 599. Flipping stops at the file's end even when count reaches
  // past it.
  const auto at = static_cast<std::streamoff>(static_cast<double>(size - 1) * share);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  for (std::streamoff k = at; k < at + static_cast<std::streamoff>(count) && k < static_cast<std::streamoff>(size); ++k) {
    file.seekg(k);
    const char byte = static_cast<char>(file.get());
    file.seekp(k);
    file.put(static_cast<char>(byte ^ 0x5A));
  }
}

struct Case {
  const char* name;
  bool segmented;
  Hash::method_t method;
  bool encrypted;
  // Bends the container's files (main file, then its part files) after packing.
  std::function<void(const std::string& main, const std::vector<std::string>& parts)> damage;
};

class DiagnosticWalkTest : public ::testing::Test {
 protected:
  // A name in the folder of the case at hand.
  std::string at(const std::string& name) const { return dir.path(folder + name); }

  void tree() {
    makeDirectory(at(""));
    makeDirectory(at("src"));
    makeDirectory(at("src/docs"));
    makeDirectory(at("src/docs/deep"));
    makeDirectory(at("src/media"));
    makeDirectory(at("out"));
    // Seeds run on across all three loops (1 to 9 for docs, 10 to 39 for media), so no two files
    // share content. The inner link points inside the source, and the outer one to "/" outside it.
    unsigned seed = 1;
    for (const size_t size : {3 * KiB, 17 * KiB, 40 * KiB, size_t{5}, 70 * KiB}) {
      writeText(at("src/docs/t" + std::to_string(seed) + ".txt"), prose<std::string>(size, seed));
      ++seed;
    }
    for (const size_t size : {9 * KiB, 33 * KiB, 150 * KiB, 1 * KiB}) {
      writeText(at("src/docs/deep/n" + std::to_string(seed) + ".bin"), noise<std::string>(size, seed));
      ++seed;
    }
    for (int i = 0; i < 30; ++i) {
      writeText(at("src/media/m" + std::to_string(i) + ".dat"), pattern<std::string>(2 * KiB + 97 * i, seed++));
    }
    writeText(at("src/docs/empty"), "");
    makeLink(at("src/docs/t1.txt"), at("src/docs/inner"));
    makeLink("/", at("src/docs/outer"));
  }

  // The files of the container packed as the case says: the main file, then the part files.
  std::pair<std::string, std::vector<std::string>> pack(const Case& c) {
    // EXPECT is used here rather than ASSERT because gtest's ASSERT macros can only return from
    // functions that return void.
    Vorlan packer(&kept.fmk, &kept.log);
    packer.threads(c.segmented ? 2 : 1);
    segmentSmall(packer);
    packer.methodCompress(c.method);
    if (c.encrypted) packer.crypto("pass word", "", Hash::cipher_t::AES256);
    EXPECT_TRUE(packer.src(at("src"), 0));
    packer.destination(at("out"), "box");
    EXPECT_TRUE(packer.vor());
    std::vector<std::string> parts;
    for (const auto& entry : std::filesystem::directory_iterator(at("out"))) {
      if (entry.path().extension() == ".pvn") parts.push_back(entry.path().string());
    }
    // The part files are sorted so that "lost" and "cut short" always pick the same first and last
    // part of a case.
    std::sort(parts.begin(), parts.end());
    // take() drops the packing messages, so they do not count as messages of the walk.
    kept.take();
    return {at("out/box.avn"), parts};
  }

  Told walk(const Case& c, const std::function<uint8_t(Vorlan&)>& run) {
    KeptLog seen;
    // Each walk opens the container in its own engine and log, so both walks start from the same
    // opened state over the same damaged files.
    Vorlan engine(&seen.fmk, &seen.log);
    if (c.encrypted) engine.crypto("pass word", "", Hash::cipher_t::AES256);
    engine.vorlan(at("out/box.avn"));
    // Messages from opening are dropped before the handlers are set, so only what the walk itself
    // reports is compared.
    seen.take();
    Told told;
    engine.handlers().set<handler::nodes_t>(handler::nodes,
                                            [&](const std::string& text) { told.announced.push_back(text); });
    engine.handlers().set<handler::progress_t>(handler::progress, [&](uint8_t share, const std::string&) {
      ++told.progress;
      told.last = share;
    });
    told.rate = run(engine);
    for (const Report& report : seen.take()) {
      // The numeric flag is put before the text, so a message differing only in severity still
      // fails the comparison after sorting.
      told.messages.push_back(std::to_string(static_cast<int>(report.flag)) + " " + report.text);
    }
    std::sort(told.messages.begin(), told.messages.end());
    std::sort(told.announced.begin(), told.announced.end());
    return told;
  }

  KeptLog kept;
  ScratchDir dir;
  std::string folder;
};

TEST_F(DiagnosticWalkTest, ByFileTellsWhatNodeByNodeTold) {
  using method_t = Hash::method_t;
  const auto none = [](const std::string&, const std::vector<std::string>&) {};
  const auto flipParts = [](double share, size_t count = 1) {
    return [share, count](const std::string&, const std::vector<std::string>& parts) {
      for (const std::string& part : parts) flipAt(part, share, count);
    };
  };
  const auto flipMain = [](double share) {
    return [share](const std::string& main, const std::vector<std::string>&) { flipAt(main, share); };
  };
  // Removing the first part file loses every node stored in it, which exercises the "container
  // does not exist" path.
  const auto lose = [](const std::string&, const std::vector<std::string>& parts) {
    ASSERT_FALSE(parts.empty());
    std::filesystem::remove(parts.front());
  };
  const auto cut = [](const std::string&, const std::vector<std::string>& parts) {
    ASSERT_FALSE(parts.empty());
    // Truncating the last part to 70 percent of its size cuts frames at its end, so reads of the
    // nodes stored there come back short or fail.
    std::filesystem::resize_file(parts.back(), std::filesystem::file_size(parts.back()) * 7 / 10);
  };
  const Case cases[] = {
      {"segmented sound", true, method_t::LZ4, false, none},
      {"segmented sound, stored as is", true, method_t::NONE, false, none},
      {"segmented sound, encrypted", true, method_t::ZSTD, true, none},
      {"segmented, last frames flipped", true, method_t::LZ4, false, flipParts(1.0)},
      {"segmented, middle frames flipped", true, method_t::ZSTD, false, flipParts(0.6)},
      {"segmented, compressed frames scribbled over", true, method_t::LZ4, false, flipParts(0.5, 300)},
      {"segmented, other compressed frames scribbled over", true, method_t::ZSTD, false, flipParts(0.4, 300)},
      {"segmented, encrypted frames flipped", true, method_t::LZ4, true, flipParts(0.7)},
      {"segmented, a part file lost", true, method_t::LZ4, false, lose},
      {"segmented, a part file cut short", true, method_t::NONE, false, cut},
      {"segmented, a part file cut short, compressed", true, method_t::LZMA, false, cut},
      {"one file sound", false, method_t::LZ4, false, none},
      {"one file sound, encrypted", false, method_t::NONE, true, none},
      {"one file, last frame flipped", false, method_t::ZSTD, false, flipMain(1.0)},
      {"one file, encrypted frame flipped", false, method_t::LZ4, true, flipMain(1.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder = std::string("case ") + c.name + "/";
    tree();
    const auto [main, parts] = pack(c);
    if (c.segmented) {
      ASSERT_GE(parts.size(), 2U);
    }
    // Damage is applied once, before both walks, so they read identical files.
    c.damage(main, parts);
    const Told byFile = walk(c, [](Vorlan& engine) { return engine.diagnostic(); });
    const Told byNode = walk(c, [](Vorlan& engine) { return VorlanProbe::nodeByNode(engine); });
    EXPECT_EQ(byFile, byNode);
    // A walk that announced nothing would make the comparison say little; sound nodes must be
    // named in every case.
    EXPECT_FALSE(byFile.announced.empty());
  }
}

}  // namespace
}  // namespace brivok
