// The records of one node in a metadata record, and the whole record a packing writes for a
// small tree, read back by the key texts' CityHash64 values so that every key text is pinned.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vorlan.hpp"
#include "lib/cityhash.hpp"
#include "vorlan_support.hpp"

namespace brivok {
namespace {

using namespace brivok::testing;
using party_t = Vorlan::party_t;

class VorlanRecordsTest : public ::testing::Test {
 protected:
  VorlanRecordsTest() : engine(&kept.fmk, &kept.log), record(&kept.fmk, &kept.log) {}

  // Grafts a node under parent and fills the fields its head record carries: fid equals nid only
  // for files (links and folders get 0), length is 3 and mode 0640, so the encoded head compared
  // below holds these values.
  Vorlan::Node& add(uint64_t parent, uint64_t nid, party_t type, const std::string& name, const std::string& ext) {
    Vorlan::Node& node = graft(engine, parent, nid, type, name, ext, false);
    node.fid = type == party_t::FILE ? nid : 0;
    node.length = 3;
    node.mode = 0640;
    return node;
  }
  // Keys in an Exif record are CityHash64 values of key texts, so presence of a key text is
  // checked by hashing it first.
  bool has(const std::string& text) const { return record.has(lib::CityHash64(text)); }

  KeptLog kept;
  Vorlan engine;
  Exif record;
};

TEST_F(VorlanRecordsTest, RecordsOfOneNode) {
  struct Case {
    party_t type;
    std::string name, ext;
    bool extension;  // an extension record is written
  };
  // Only a FILE or LINK with a non-empty extension gets an extension record; the folder "dir" with
  // extension "d" gets none.
  const Case cases[] = {
      {party_t::FILE, "a", "txt", true},  {party_t::FILE, "README", "", false}, {party_t::LINK, "b", "", false},
      {party_t::LINK, "b", "lnk", true},  {party_t::FOLDER, "dir", "d", false},
  };
  // nid is incremented before each use, so the first case is node 11; i is the record position the
  // node is written at.
  uint64_t nid = 10;
  uint64_t i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "." + c.ext);
    const Vorlan::Node& node = add(5, ++nid, c.type, c.name, c.ext);
    // Only a finished node is recorded, and only once.
    EXPECT_FALSE(engine.emplaceMetadata(record, 5, &node, i));
    // Marking the nid as written is what lets emplaceMetadata accept the node.
    VorlanProbe::written(engine).insert(nid);
    EXPECT_TRUE(engine.emplaceMetadata(record, 5, &node, i));
    // A successful emplace removes the nid from the written set, which is why the next call for
    // the same node fails and leaves no index at position i + 100.
    EXPECT_TRUE(VorlanProbe::written(engine).empty());
    EXPECT_FALSE(engine.emplaceMetadata(record, 5, &node, i + 100));
    EXPECT_FALSE(has("index_" + std::to_string(i + 100)));

    // Keyed records use "parent_nid", for example "5_11" for the first case.
    const std::string pair = "5_" + std::to_string(nid);
    // The index record at a position holds the encoded Index of nid then parent.
    EXPECT_EQ(record.get<std::vector<char>>(lib::CityHash64("index_" + std::to_string(i))),
              vorlan_format::encode(Vorlan::Index{nid, 5}));
    EXPECT_EQ(record.get<std::vector<char>>(lib::CityHash64("head_" + pair)),
              vorlan_format::encode(static_cast<const Vorlan::Head&>(node)));
    EXPECT_EQ(record.get<std::string>(lib::CityHash64("name_" + pair)), c.name);
    EXPECT_EQ(has("extension_" + pair), c.extension);
    if (c.extension) {
      EXPECT_EQ(record.get<std::string>(lib::CityHash64("extension_" + pair)), c.ext);
    }

    // Erasing by position finds the node through its index record, then removes the head, name and
    // extension records as well as the index itself.
    EXPECT_TRUE(engine.eraseMetadata(record, i));
    for (const char* prefix : {"head_", "name_", "extension_"}) EXPECT_FALSE(has(prefix + pair));
    EXPECT_FALSE(has("index_" + std::to_string(i)));
    ++i;
  }
  // A null node is refused, and after every case was erased the record holds nothing.
  EXPECT_FALSE(engine.emplaceMetadata(record, 0, nullptr, 0));
  EXPECT_EQ(record.size(), 0U);
}

TEST_F(VorlanRecordsTest, ErasingAnEmptyPositionDeletesNothing) {
  const Vorlan::Node& node = add(0, 1, party_t::FILE, "kept", "txt");
  VorlanProbe::written(engine).insert(1);
  ASSERT_TRUE(engine.emplaceMetadata(record, 0, &node, 0));
  const size_t entries = record.size();
  // Position 1 was never written, so nothing is found to erase and the entry count is unchanged.
  EXPECT_FALSE(engine.eraseMetadata(record, 1));
  EXPECT_EQ(record.size(), entries);
  // An index record of the wrong width is not one of ours.
  ASSERT_TRUE(record.set(std::string("index_1"), std::string("short")));
  EXPECT_FALSE(engine.eraseMetadata(record, 1));
  // The stray "index_1" entry stays, which shows the erase refused it without deleting anything.
  EXPECT_EQ(record.size(), entries + 1);
}

TEST_F(VorlanRecordsTest, TreeOrderWithGapsForUnfinishedNodes) {
  add(0, 1, party_t::FOLDER, "dir", "");
  add(1, 2, party_t::FILE, "a", "txt");
  add(0, 3, party_t::FILE, "b", "");
  // Nodes 1 and 2 count as finished; node 3 does not.
  VorlanProbe::written(engine).insert({1, 2});
  // The return is the number of positions walked, 3, including the empty one left for node 3.
  EXPECT_EQ(VorlanProbe::emplaceTree(engine, record), 3U);
  // Parent 0 first: dir (1), then b (3, not finished: its position stays empty), then a under 1.
  EXPECT_EQ(record.get<std::vector<char>>(lib::CityHash64("index_0")), vorlan_format::encode(Vorlan::Index{1, 0}));
  EXPECT_FALSE(has("index_1"));
  EXPECT_EQ(record.get<std::vector<char>>(lib::CityHash64("index_2")), vorlan_format::encode(Vorlan::Index{2, 1}));
}

// A packed tree: a folder holding a.txt, and the links b and b.lnk beside it.
TEST_F(VorlanRecordsTest, RecordOfAPackedTree) {
  ScratchDir dir;
  makeDirectory(dir.path("src"));
  makeDirectory(dir.path("src/dir"));
  writeText(dir.path("src/dir/a.txt"), "abc");
  makeLink("dir/a.txt", dir.path("src/b"));
  makeLink("dir/a.txt", dir.path("src/b.lnk"));
  // Walks the source with parent 0; destination "out" with name "box" puts the main file at
  // out/box.avn.
  ASSERT_TRUE(engine.src(dir.path("src"), 0));
  engine.destination(dir.path("out"), "box");
  ASSERT_TRUE(engine.vor());

  StoredRecord stored(kept, dir.path("out/box.avn"));
  ASSERT_TRUE(stored.complete);
  const Exif& packed = stored.record;
  const auto value = [&packed](const std::string& text) { return packed.get<std::vector<char>>(lib::CityHash64(text)); };
  // Four nodes: the folder, a.txt and the two links.
  EXPECT_EQ(packed.get<uint64_t>(lib::CityHash64("count")), 4U);
  EXPECT_EQ(packed.get<uint64_t>(lib::CityHash64("idw")), 4U);
  EXPECT_EQ(value("os"), std::vector<char>{2});
  EXPECT_EQ(value("editable"), std::vector<char>{1});
  EXPECT_EQ(value("segmentation"), std::vector<char>{0});
  // No author password was set, so no copypass record is written.
  EXPECT_FALSE(packed.has(lib::CityHash64("copypass")));
  EXPECT_FALSE(value("hnsw").empty());

  const Vorlan::Node* folder = findNode(engine, "dir");
  const Vorlan::Node* file = findNode(engine, "a", "txt");
  const Vorlan::Node* plain = findNode(engine, "b");
  const Vorlan::Node* named = findNode(engine, "b", "lnk");
  ASSERT_TRUE(folder && file && plain && named);
  // Tree order: the root's children by nid, then the folder's.
  const std::vector<std::pair<uint64_t, uint64_t>> order = {
      {folder->nid, 0}, {plain->nid, 0}, {named->nid, 0}, {file->nid, folder->nid}};
  std::vector<std::pair<uint64_t, uint64_t>> sorted = order;
  // Only the first three entries, the root's children, are sorted by nid; the folder's child stays
  // last because parent 0 is written first.
  std::sort(sorted.begin(), sorted.begin() + 3, [](auto a, auto b) { return a.first < b.first; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(value("index_" + std::to_string(i)), vorlan_format::encode(Vorlan::Index{sorted[i].first, sorted[i].second}));
  }
  const auto pair = [](uint64_t parent, uint64_t nid) { return std::to_string(parent) + "_" + std::to_string(nid); };
  // Names are stored as raw bytes without a terminator.
  EXPECT_EQ(value("name_" + pair(0, folder->nid)), (std::vector<char>{'d', 'i', 'r'}));
  EXPECT_FALSE(packed.has(lib::CityHash64("extension_" + pair(0, folder->nid))));
  EXPECT_EQ(value("extension_" + pair(folder->nid, file->nid)), (std::vector<char>{'t', 'x', 't'}));
  EXPECT_FALSE(packed.has(lib::CityHash64("extension_" + pair(0, plain->nid))));
  EXPECT_EQ(value("extension_" + pair(0, named->nid)), (std::vector<char>{'l', 'n', 'k'}));

  Vorlan::Head head;
  ASSERT_TRUE(vorlan_format::decode(value("head_" + pair(folder->nid, file->nid)), head));
  EXPECT_EQ(head.nid, file->nid);
  EXPECT_EQ(head.fid, file->nid);
  EXPECT_EQ(head.size, 3U);
  EXPECT_EQ(head.length, 3U);
  // count 1 is the piece count of a three-byte file held in one piece.
  EXPECT_EQ(head.count, 1U);
  EXPECT_EQ(head.part, 1U);
  EXPECT_EQ(head.type, party_t::FILE);
  EXPECT_EQ(head.source, Vorlan::source_t::MAIN);
}

TEST_F(VorlanRecordsTest, CopyPasswordDigestIsStored) {
  ScratchDir dir;
  makeDirectory(dir.path("src"));
  writeText(dir.path("src/a"), "a");
  Ovik::Info info;
  info.author = "me";
  info.copyright = "mine";
  // Setting author info with a password stores its digest under "copypass" and, as checked at the
  // end, makes the record's editable byte 0 instead of the 1 seen in the unprotected packed tree.
  engine.author(info, "secret");
  ASSERT_TRUE(engine.src(dir.path("src"), 0));
  engine.destination(dir.path(""), "box");
  ASSERT_TRUE(engine.vor());
  StoredRecord stored(kept, dir.path("box.avn"));
  EXPECT_EQ(stored.record.get<std::string>(lib::CityHash64("copypass")), engine.copypass());
  // The stored digest is a 40-character text.
  EXPECT_EQ(stored.record.get<std::string>(lib::CityHash64("copypass")).size(), 40U);
  EXPECT_EQ(stored.record.get<std::vector<char>>(lib::CityHash64("editable")), std::vector<char>{0});
}

}  // namespace
}  // namespace brivok
