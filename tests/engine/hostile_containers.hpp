#pragma once
// Crafted containers that try to reach outside the destination they are extracted into: names
// that are no path component, nodes under links, a link and a file of one name, link texts that
// leave the destination, links standing in the destination already, set-id modes, a huge count,
// parent cycles and pieces beyond their file. Both the engine's extraction and the built program
// extract the same table, in a scratch root laid out by plant(): canary files and directories
// around the destination "dest", the container in "box".

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/container_builder.hpp"
#include "engine/tree_snapshot.hpp"
#include "support/all.hpp"

namespace brivok::testing::hostile {

using Tree = std::map<std::string, TreeEntry>;

inline TreeEntry dirOf(unsigned mode) { return {'d', mode, 0, 0, ""}; }
inline TreeEntry fileOf(const std::string& bytes, unsigned mode) {
  return {'f', mode, bytes.size(), lib::CityHash64(bytes), ""};
}
inline TreeEntry linkOf(const std::string& text) { return {'l', 0, 0, 0, text}; }

// The scratch directory as the canaries see it: the destination and the container left out.
inline Tree around(const std::string& root) {
  Tree tree = snapshot(root);
  std::erase_if(tree, [](const auto& entry) {
    const std::string& path = entry.first;
    return path == "dest" || path.rfind("dest/", 0) == 0 || path == "box" || path.rfind("box/", 0) == 0;
  });
  return tree;
}

struct Places {
  std::string outside;  // a directory beside the destination
  std::string canary;   // a file in it
  std::string dest;
};

struct Case {
  const char* label;
  // Crafts the container's nodes.
  std::function<void(ContainerBuilder&, const Places&)> craft;
  bool result;     // what the extraction of the whole container gives
  Tree expected;   // the destination afterwards (modes left out unless withModes)
  bool withModes = false;
  // Runs before the extraction: entries already standing in the destination.
  std::function<void(const Places&)> prepare = nullptr;
};

inline void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

inline std::string named(const char* text, size_t size) { return std::string(text, size); }

inline const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"dot_dot_folder",
       [](ContainerBuilder& c, const Places&) {
         c.folder(0, 1, "..");
         c.file(1, 2, "x", "", "escaped");
         c.folder(1, 3, "..");
         c.file(3, 4, "y", "", "escaped");
       },
       false,
       {}},
      {"names_that_are_no_component",
       [](ContainerBuilder& c, const Places&) {
         c.file(0, 1, "a/../../x", "", "escaped");
         c.file(0, 2, "", "", "nameless");
         c.file(0, 3, ".", "", "dot");
         c.file(0, 4, "/", "", "slash");
         c.file(0, 5, named("a\0/../x", 7), "", "nul");
         c.file(0, 6, "a", "/../../x", "extension");
         c.folder(0, 7, "..");
         c.folder(0, 8, "sub/../..");
         c.file(8, 9, "z", "", "escaped");
         c.file(0, 10, "ok", "", "fine");
       },
       false,
       {{"ok", fileOf("fine", 0)}}},
      {"file_under_a_link",
       [](ContainerBuilder& c, const Places& p) {
         c.link(0, 1, "d", "", c.outsideLink(p.outside));
         c.file(1, 2, "x", "", "escaped");
         c.folder(1, 3, "sub");
         c.file(3, 4, "y", "", "escaped");
       },
       true,  // opening leaves out what does not hang from the root by folders
       {{"d", linkOf("/OUTSIDE")}}},
      {"link_and_file_of_one_name",
       [](ContainerBuilder& c, const Places& p) {
         c.link(0, 1, "x", "", c.outsideLink(p.canary));
         c.file(0, 2, "x", "", "inside");
       },
       false,
       {{"x", fileOf("inside", 0)}}},
      {"link_and_folder_of_one_name",
       [](ContainerBuilder& c, const Places& p) {
         c.link(0, 1, "d", "", c.outsideLink(p.outside));
         c.folder(0, 2, "d");
         c.file(2, 3, "x", "", "inside");
       },
       false,
       {{"d", dirOf(0)}, {"d/x", fileOf("inside", 0)}}},
      {"relative_links_leaving_the_destination",
       [](ContainerBuilder& c, const Places&) {
         c.link(0, 1, "up", "", c.insideLink("../..", 0));
         c.link(0, 2, "up2", "", c.insideLink("a/../../outside", 0));
         c.link(0, 3, "inner", "", c.insideLink("a/../ok", 4));
         c.file(0, 4, "ok", "", "fine");
       },
       false,
       {{"inner", linkOf("@/ok")}, {"ok", fileOf("fine", 0)}}},
      {"folder_where_a_link_stands",
       [](ContainerBuilder& c, const Places&) {
         c.folder(0, 1, "d");
         c.file(1, 2, "x", "", "escaped");
       },
       false,
       {{"d", linkOf("/OUTSIDE")}},
       false,
       [](const Places& p) { makeLink(p.outside, p.dest + "/d"); }},
      {"file_where_a_link_stands",
       [](ContainerBuilder& c, const Places&) {
         c.file(0, 1, "f", "", "escaped");
         c.pieces(0, 2, "g", "", {"escaped ", "twice"});
       },
       false,
       {{"f", linkOf("/CANARY")}, {"g", linkOf("/CANARY")}},
       false,
       [](const Places& p) {
         makeLink(p.canary, p.dest + "/f");
         makeLink(p.canary, p.dest + "/g");
       }},
      {"set_id_modes_and_a_link_with_a_mode",
       [](ContainerBuilder& c, const Places& p) {
         c.file(0, 1, "m", "", "m").head.mode = 04777;
         c.folder(0, 2, "dm").head.mode = 07777;
         c.link(0, 3, "l", "", c.outsideLink(p.canary)).head.mode = 0777;
       },
       true,
       // Set-id bits never come back; a folder's sticky bit, which guards its entries, does.
       {{"m", fileOf("m", 0777)}, {"dm", dirOf(01777)}, {"l", linkOf("/CANARY")}},
       true},
      {"huge_count",
       [](ContainerBuilder& c, const Places&) {
         c.file(0, 1, "ok", "", "fine");
         c.count = 1ULL << 62;
       },
       true,
       {{"ok", fileOf("fine", 0)}}},
      {"parent_cycles",
       [](ContainerBuilder& c, const Places&) {
         c.folder(2, 1, "a");
         c.folder(1, 2, "b");
         c.file(1, 3, "x", "", "lost");
         c.folder(4, 4, "self");
         c.file(4, 5, "y", "", "lost");
         c.file(0, 6, "ok", "", "fine");
       },
       true,
       {{"ok", fileOf("fine", 0)}}},
      {"pieces_beyond_their_file",
       [](ContainerBuilder& c, const Places&) {
         ContainerBuilder::Entry& lone = c.file(0, 1, "lone", "", "four");
         lone.head.size = 2;
         std::vector<ContainerBuilder::Entry*> split = c.pieces(0, 2, "split", "", {"AAAA", "BBBB"});
         split[1]->head.offset = 1ULL << 40;
         ContainerBuilder::Entry& wrap = c.file(0, 4, "wrap", "", "data");
         wrap.head.offset = ~0ULL - 1;
         wrap.head.size = ~0ULL;
       },
       false,
       // A file whose pieces cannot all be written is left out whole.
       {}},
      {"absolute_link_to_nothing",
       [](ContainerBuilder& c, const Places& p) { c.link(0, 1, "l", "", c.outsideLink(p.outside + "/missing")); },
       false,
       {}},
  };
  return table;
}

// Lays out the scratch root: a directory with a canary file and a subdirectory beside the
// destination, a sibling file, the empty destination and the container's directory.
inline Places plant(const std::string& root) {
  const Places places{root + "/outside", root + "/outside/canary.txt", root + "/dest"};
  makeDirectory(places.outside, 0755);
  makeDirectory(places.outside + "/sub", 0755);
  writeText(places.canary, "canary");
  ::chmod(places.canary.c_str(), 0644);
  writeText(root + "/sibling.txt", "sibling");
  makeDirectory(places.dest);
  makeDirectory(root + "/box");
  return places;
}

// Writes the case's container at box and lays out what stands in the destination beforehand;
// names, when given, receives the names of the container's nodes, each once.
inline bool craft(const Case& c, const Places& places, const std::string& box,
                  std::vector<std::string>* names = nullptr) {
  KeptLog kept;
  ContainerBuilder crafted(&kept.fmk, &kept.log);
  c.craft(crafted, places);
  if (!crafted.write(box)) return false;
  if (c.prepare) c.prepare(places);
  for (const ContainerBuilder::Entry& entry : crafted.nodes) {
    if (names != nullptr && std::find(names->begin(), names->end(), entry.name) == names->end()) {
      names->push_back(entry.name);
    }
  }
  return true;
}

// The destination the case must leave, the canaries' paths put in.
inline Tree expected(const Case& c, const Places& places) {
  Tree tree = c.expected;
  for (auto& [path, entry] : tree) {
    if (entry.link == "/OUTSIDE") entry.link = places.outside;
    if (entry.link == "/CANARY") entry.link = places.canary;
  }
  return tree;
}

}  // namespace brivok::testing::hostile
